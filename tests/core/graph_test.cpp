// The min-cut solver: terminal folding, free nodes, array growth, the fatal misuse messages, a
// randomized comparison with a plain Edmonds-Karp max-flow, and tree reuse against a fresh solve.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <queue>
#include <random>
#include <set>
#include <vector>

#include "core/block.h"
#include "core/graph.h"

namespace {

// ---- an independent reference: Edmonds-Karp on a dense capacity matrix ---------------------

struct Edge
{
    int i, j;
    double cap, revCap;
};

struct Problem
{
    // Kept beside the graph under test: every change made to the graph is repeated here, so that
    // the reference can solve the same problem.
    int n = 0;
    std::vector<double> source, sink;  // terminal capacities per node (summed over calls)
    std::vector<Edge> edges;
};

// Maximum flow of `p` (node n is the source, n + 1 the sink); parallel edges add up.
double edmondsKarp(const Problem& p)
{
    // Repeats a breadth-first search for the shortest path with capacity left and fills that path,
    // until the sink cannot be reached. `res` holds what is left in each direction. Filling a path
    // lowers it forwards and raises it backwards, so a later path can take flow back.
    const int n = p.n + 2, s = p.n, t = p.n + 1;
    std::vector<std::vector<double>> res(n, std::vector<double>(n, 0.0));
    for (int i = 0; i < p.n; ++i) {
        res[s][i] += p.source[i];
        res[i][t] += p.sink[i];
    }
    for (const Edge& e : p.edges) {
        res[e.i][e.j] += e.cap;
        res[e.j][e.i] += e.revCap;
    }
    double flow = 0;
    for (;;) {
        std::vector<int> prev(n, -1);
        // The source is its own predecessor, which marks it as visited; -1 means not reached yet.
        prev[s] = s;
        std::queue<int> q;
        q.push(s);
        while (!q.empty() && prev[t] < 0) {
            int u = q.front();
            q.pop();
            for (int v = 0; v < n; ++v)
                if (prev[v] < 0 && res[u][v] > 0) {
                    prev[v] = u;
                    q.push(v);
                }
        }
        if (prev[t] < 0)
            return flow;
        // The bottleneck starts above any capacity in use and drops to the smallest one on the
        // path: 3, 0.25, 2 gives 0.25.
        double b = 1e300;
        for (int v = t; v != s; v = prev[v])
            b = std::min(b, res[prev[v]][v]);
        for (int v = t; v != s; v = prev[v]) {
            res[prev[v]][v] -= b;
            res[v][prev[v]] += b;
        }
        flow += b;
    }
}

// Capacity of the cut that puts the nodes with inSource[i] on the source side.
double cutCapacity(const Problem& p, const std::vector<bool>& inSource)
{
    // A node pays for the terminal link that the cut breaks. With source 5 and sink 3 it costs 3
    // on the source side and 5 on the sink side. An edge counts only in the direction from the
    // source side to the sink side.
    double c = 0;
    for (int i = 0; i < p.n; ++i)
        c += inSource[i] ? p.sink[i] : p.source[i];
    for (const Edge& e : p.edges) {
        if (inSource[e.i] && !inSource[e.j])
            c += e.cap;
        if (inSource[e.j] && !inSource[e.i])
            c += e.revCap;
    }
    return c;
}

// Random small problem: zero, fractional (for floating capacities) and parallel edges, nodes
// with both terminal capacities, isolated nodes.
Problem randomProblem(std::mt19937& rng, bool integral)
{
    std::uniform_int_distribution<int> nodeCount(2, 12);
    std::uniform_int_distribution<int> pick(0, 9);
    auto capacity = [&]() -> double {
        // Two of ten picks give zero; the others give 1 to 12, or 0.25 to 3 in floating problems.
        // Sums of so few quarters are exact in float and double, which lets the tests compare
        // flows with EXPECT_EQ.
        int k = pick(rng);
        if (k < 2)
            return 0;  // zero capacities are frequent
        std::uniform_int_distribution<int> units(1, 12);
        return integral ? units(rng) : units(rng) / 4.0;  // quarter steps stay exact
    };
    Problem p;
    p.n = nodeCount(rng);
    p.source.assign(p.n, 0);
    p.sink.assign(p.n, 0);
    for (int i = 0; i < p.n; ++i) {
        if (pick(rng) < 4)
            p.source[i] = capacity();
        if (pick(rng) < 4)
            p.sink[i] = capacity();
    }
    std::uniform_int_distribution<int> edgeCount(0, 3 * p.n);
    std::uniform_int_distribution<int> node(0, p.n - 1);
    int m = edgeCount(rng);
    for (int k = 0; k < m; ++k) {
        // Braces evaluate the four draws from left to right, so their order for a seed is fixed. A
        // self-loop is dropped because it can carry no flow across a cut.
        Edge e{node(rng), node(rng), capacity(), capacity()};
        if (e.i == e.j)
            continue;
        p.edges.push_back(e);
        if (pick(rng) == 0)
            p.edges.push_back(e);  // a parallel copy
    }
    return p;
}

// Builds `p` into a graph (expected counts deliberately small so that the arrays grow).
template <class G>
void build(G& g, const Problem& p)
{
    // Edges go in by their order in `p.edges`, so edge k owns arcs 2k and 2k + 1. The reuse tests
    // count on this when they widen arcs.
    g.add_node(p.n);
    for (int i = 0; i < p.n; ++i)
        g.add_tweights(i, p.source[i], p.sink[i]);
    for (const Edge& e : p.edges)
        g.add_edge(e.i, e.j, e.cap, e.revCap);
}

// Labels all nodes after a solve. `fallback` decides for free nodes, so calling it with either
// side gives two labellings to check.
template <class G>
std::vector<bool> sourceSide(G& g, int n, typename G::termtype fallback)
{
    std::vector<bool> s(n);
    for (int i = 0; i < n; ++i)
        s[i] = g.what_segment(i, fallback) == G::SOURCE_SIDE;
    return s;
}

// Error handler for the death tests: the prefix on standard error shows that the message came
// through the handler.
void printToStderr(char* msg)
{
    std::fprintf(stderr, "handler: %s", msg);
}

// ---- typed over the four capacity combinations ----------------------------------------------

template <class G>
class GraphTyped : public ::testing::Test
{};

struct GraphTypeNames
{
    template <class G>
    static std::string GetName(int)
    {
        if (std::is_same<G, Graph<int, int, int>>::value)
            return "IntIntInt";
        if (std::is_same<G, Graph<short, int, int>>::value)
            return "ShortIntInt";
        if (std::is_same<G, Graph<float, float, float>>::value)
            return "Float";
        return "Double";
    }
};

using GraphTypes = ::testing::Types<Graph<int, int, int>, Graph<short, int, int>,
                                    Graph<float, float, float>, Graph<double, double, double>>;
TYPED_TEST_SUITE(GraphTyped, GraphTypes, GraphTypeNames);

TYPED_TEST(GraphTyped, RandomGraphsMatchEdmondsKarpAndGiveMinimumCuts)
{
    using G = TypeParam;
    // Integer graphs cannot hold quarters, so they get whole capacities; otherwise the reference
    // would solve another problem.
    const bool integral = std::is_integral<decltype(std::declval<G>().get_trcap(0))>::value;
    std::mt19937 rng(12345);
    // the tree search alone, and push-relabel taking over after the first path or a few paths
    const long long switchAfter[] = {-1, 0, 1};
    for (int trial = 0; trial < 900; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        Problem p = randomProblem(rng, integral || std::is_same<G, Graph<short, int, int>>::value);
        G g(1, 1);
        g.set_push_relabel_after(switchAfter[trial % 3]);
        build(g, p);
        double flow = double(g.maxflow());
        g.test_consistency();

        double expected = edmondsKarp(p);
        // A flow can never exceed the capacity of a cut. A labelling whose cut equals the
        // reference flow is therefore a minimum cut, and no particular labelling has to be
        // expected.
        EXPECT_EQ(flow, expected);
        // free nodes may go to either side: both labellings are minimum cuts
        EXPECT_EQ(cutCapacity(p, sourceSide(g, p.n, G::SOURCE_SIDE)), expected);
        EXPECT_EQ(cutCapacity(p, sourceSide(g, p.n, G::SINK_SIDE)), expected);
    }
}

TYPED_TEST(GraphTyped, ReusedTreesGiveTheFreshSolution)
{
    using G = TypeParam;
    const bool integral = !std::is_floating_point<decltype(std::declval<G>().get_trcap(0))>::value;
    std::mt19937 rng(777);
    std::uniform_int_distribution<int> coin(0, 2);
    std::uniform_int_distribution<int> units(1, 8);
    auto amount = [&]() { return integral ? double(units(rng)) : units(rng) / 4.0; };

    for (int trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        Problem p = randomProblem(rng, integral);
        G g(p.n, int(p.edges.size()));
        build(g, p);
        // This first solve builds the trees that maxflow(true) reuses below; reuse without it ends
        // the program.
        g.maxflow();

        // raise some terminal capacities, lower some residual ones, widen some arcs
        Block<int> changed(4);
        // Taken with the same fallback as `after`, so a node that stays free is not counted as
        // changed.
        std::vector<bool> before = sourceSide(g, p.n, G::SOURCE_SIDE);
        for (int i = 0; i < p.n; ++i) {
            // 0 leaves the node alone, 1 adds terminal capacity, 2 takes unused source capacity
            // away or, where there is none, adds sink capacity.
            int what = coin(rng);
            if (what == 0)
                continue;
            if (what == 1) {
                double s = amount(), t = coin(rng) == 0 ? amount() : 0;
                g.add_tweights(i, s, t);
                p.source[i] += s;
                p.sink[i] += t;
            } else {
                double tr = double(g.get_trcap(i));
                if (tr > 0) {  // give back part of the unused source capacity
                    // Taking at most `tr` removes only capacity that no flow uses, so the flow
                    // found so far stays valid. Source 5 and sink 3 leave tr = 2; taking 1 leaves
                    // 1, and the reference gets source 4.
                    double d = std::min(tr, amount());
                    g.set_trcap(i, tr - d);
                    p.source[i] -= d;
                } else {
                    double t = amount();
                    g.add_tweights(i, 0, t);
                    p.sink[i] += t;
                }
            }
            g.mark_node(i);
        }
        int k = 0;
        for (auto a = g.get_first_arc(); k < g.get_arc_num(); a = g.get_next_arc(a), ++k) {
            if (coin(rng) != 0)
                continue;
            // Adding `d` to the residual capacity leaves the flow in place and raises the full
            // capacity by `d`, so the reference adds the same amount. Arc k belongs to edge k / 2,
            // odd arcs being the reverse: arc 5 is edges[2].revCap. Both ends are marked.
            double d = amount();
            g.set_rcap(a, decltype(g.get_rcap(a))(double(g.get_rcap(a)) + d));
            int i, j;
            g.get_arc_ends(a, i, j);
            Edge& e = p.edges[k / 2];
            (k % 2 == 0 ? e.cap : e.revCap) += d;
            g.mark_node(i);
            g.mark_node(j);
        }

        double flow = double(g.maxflow(true, &changed));
        g.test_consistency();
        double expected = edmondsKarp(p);
        EXPECT_EQ(flow, expected);
        std::vector<bool> after = sourceSide(g, p.n, G::SOURCE_SIDE);
        EXPECT_EQ(cutCapacity(p, after), expected);

        // every node that changed sides is in the changed list (once)
        std::set<int> listed;
        // A second insert of the same index fails, which exposes a double entry. Nodes may be
        // listed without having changed sides; only the opposite is an error.
        for (int* idx = changed.ScanFirst(); idx; idx = changed.ScanNext()) {
            EXPECT_TRUE(listed.insert(*idx).second) << "node " << *idx << " listed twice";
            g.remove_from_changed_list(*idx);
        }
        for (int i = 0; i < p.n; ++i) {
            if (before[i] != after[i]) {
                EXPECT_TRUE(listed.count(i)) << "node " << i << " changed sides unlisted";
            }
        }

        // and a fresh solve of the changed problem agrees
        G fresh(p.n, int(p.edges.size()));
        build(fresh, p);
        EXPECT_EQ(double(fresh.maxflow()), flow);
    }
}

// A solve finished by push-relabel leaves search trees that later calls reuse: raising
// capacities and solving again gives the fresh solution.
TYPED_TEST(GraphTyped, ReuseAfterPushRelabelGivesTheFreshSolution)
{
    using G = TypeParam;
    const bool integral = !std::is_floating_point<decltype(std::declval<G>().get_trcap(0))>::value;
    std::mt19937 rng(4242);
    std::uniform_int_distribution<int> coin(0, 2);
    std::uniform_int_distribution<int> units(1, 8);
    auto amount = [&]() { return integral ? double(units(rng)) : units(rng) / 4.0; };
    for (int trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        Problem p = randomProblem(rng, integral);
        G g(p.n, int(p.edges.size()));
        // Switches after no path or after one, in turn, so the trees reused below come from a
        // solve that push-relabel could take over.
        g.set_push_relabel_after(trial % 2);
        build(g, p);
        EXPECT_EQ(double(g.maxflow()), edmondsKarp(p));
        g.test_consistency();

        for (int i = 0; i < p.n; ++i) {
            if (coin(rng) != 0)
                continue;
            // Unlike the test above, capacities only grow here. Both amounts may be 0, and the
            // node is marked all the same.
            double s = coin(rng) == 0 ? amount() : 0, t = coin(rng) == 0 ? amount() : 0;
            g.add_tweights(i, s, t);
            p.source[i] += s;
            p.sink[i] += t;
            g.mark_node(i);
        }
        int k = 0;
        for (auto a = g.get_first_arc(); k < g.get_arc_num(); a = g.get_next_arc(a), ++k) {
            if (coin(rng) != 0)
                continue;
            double d = amount();
            g.set_rcap(a, decltype(g.get_rcap(a))(double(g.get_rcap(a)) + d));
            int i, j;
            g.get_arc_ends(a, i, j);
            Edge& e = p.edges[k / 2];
            (k % 2 == 0 ? e.cap : e.revCap) += d;
            g.mark_node(i);
            g.mark_node(j);
        }
        double flow = double(g.maxflow(true));
        g.test_consistency();
        double expected = edmondsKarp(p);
        EXPECT_EQ(flow, expected);
        EXPECT_EQ(cutCapacity(p, sourceSide(g, p.n, G::SOURCE_SIDE)), expected);
        EXPECT_EQ(cutCapacity(p, sourceSide(g, p.n, G::SINK_SIDE)), expected);
    }
}

// ---- single behaviours ----------------------------------------------------------------------

typedef Graph<double, double, double> GraphD;

TEST(Graph, TerminalWeightsFold)
{
    // Opposite terminal capacities cancel at once and count as flow. What is left is positive for
    // the source and negative for the sink: 5 - 3 = 2, then 2 - 4 = -2.
    GraphD g(1, 1);
    int i = g.add_node();
    g.add_tweights(i, 5, 3);
    EXPECT_EQ(g.get_trcap(i), 2);
    g.add_tweights(i, 0, 4);
    EXPECT_EQ(g.get_trcap(i), -2);
    EXPECT_EQ(g.maxflow(), 5);  // 3 folded by the first call, 2 by the second
    EXPECT_EQ(g.what_segment(i), GraphD::SINK_SIDE);
}

TEST(Graph, OnlySourceCapacitiesGiveNoFlow)
{
    GraphD g(4, 4);
    g.add_node(4);
    // Node 3 has no terminal link and is reached only through the edge from node 2. The fallback
    // is the sink side, so an answer of source side cannot come from it.
    for (int i = 0; i < 3; ++i)
        g.add_tweights(i, 1 + i, 0);
    g.add_edge(0, 1, 2, 2);
    g.add_edge(2, 3, 1, 0);
    EXPECT_EQ(g.maxflow(), 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(g.what_segment(i, GraphD::SINK_SIDE), GraphD::SOURCE_SIDE) << i;
}

TEST(Graph, FreeNodeTakesTheFallback)
{
    GraphD g(3, 1);
    g.add_node(3);
    // Node 2 has neither links nor edges. Nodes 0 and 1 keep their sides even when the fallback
    // names the other one.
    g.add_tweights(0, 1, 0);
    g.add_tweights(1, 0, 1);
    g.maxflow();
    EXPECT_EQ(g.what_segment(2, GraphD::SOURCE_SIDE), GraphD::SOURCE_SIDE);
    EXPECT_EQ(g.what_segment(2, GraphD::SINK_SIDE), GraphD::SINK_SIDE);
    EXPECT_EQ(g.what_segment(0, GraphD::SINK_SIDE), GraphD::SOURCE_SIDE);
    EXPECT_EQ(g.what_segment(1, GraphD::SOURCE_SIDE), GraphD::SINK_SIDE);
}

TEST(Graph, ArraysGrowPastTheExpectedCountsWithArcsIntact)
{
    // expect 2 nodes and 1 edge (16 and 32 arc slots reserved), then add far more, singly
    // and in bulk, in the middle of adding edges
    GraphD g(2, 1);
    std::vector<std::pair<int, int>> ends;
    int first = g.add_node(5);
    EXPECT_EQ(first, 0);
    // Capacities k and k + 0.5 differ for every arc, so one that moved to a wrong slot would show:
    // edge 4 has 4 and 4.5. A bulk add returns the index of its first node, so `b` is new in every
    // seventh round and the node before `a` otherwise.
    for (int k = 0; k < 300; ++k) {
        int a = g.add_node();
        int b = (k % 7 == 0) ? g.add_node(13) : a - 1;
        g.add_edge(a, b, k, k + 0.5);
        ends.push_back({a, b});
    }
    ASSERT_EQ(g.get_arc_num(), 600);
    int k = 0;
    for (auto a = g.get_first_arc(); k < g.get_arc_num(); a = g.get_next_arc(a), ++k) {
        int i, j;
        g.get_arc_ends(a, i, j);
        const auto& e = ends[k / 2];
        if (k % 2 == 0) {  // the arc as added, then its sister in the next slot
            EXPECT_EQ(i, e.first);
            EXPECT_EQ(j, e.second);
            EXPECT_EQ(g.get_rcap(a), k / 2);
        } else {
            EXPECT_EQ(i, e.second);
            EXPECT_EQ(j, e.first);
            EXPECT_EQ(g.get_rcap(a), k / 2 + 0.5);
        }
    }

    // a chain source -> 0 -> ... -> sink through grown arrays carries its bottleneck
    GraphD chain(1, 1);
    const int n = 1000;
    chain.add_node(1);
    for (int i = 1; i < n; ++i) {
        chain.add_node();
        // Only the edge from node 499 to node 500 has 0.25, the others 3 and the terminals 10, so
        // the minimum cut is unique and both labels beside it are certain.
        chain.add_edge(i - 1, i, i == n / 2 ? 0.25 : 3, 0);
    }
    chain.add_tweights(0, 10, 0);
    chain.add_tweights(n - 1, 0, 10);
    EXPECT_EQ(chain.maxflow(), 0.25);
    EXPECT_EQ(chain.what_segment(n / 2 - 1), GraphD::SOURCE_SIDE);
    EXPECT_EQ(chain.what_segment(n / 2), GraphD::SINK_SIDE);
}

TEST(Graph, ResetForgetsNodesArcsAndFlow)
{
    GraphD g(4, 4);
    g.add_node(2);
    g.add_tweights(0, 3, 0);
    g.add_tweights(1, 0, 3);
    g.add_edge(0, 1, 1, 1);
    EXPECT_EQ(g.maxflow(), 1);
    g.reset();
    EXPECT_EQ(g.get_node_num(), 0);
    EXPECT_EQ(g.get_arc_num(), 0);
    // The second problem carries less, so flow or arcs left from the first would raise the result
    // above 0.5.
    g.add_node(2);
    g.add_tweights(0, 2, 0);
    g.add_tweights(1, 0, 2);
    g.add_edge(0, 1, 0.5, 0);
    EXPECT_EQ(g.maxflow(), 0.5);
}

TEST(GraphDeath, ReuseTreesOnFirstCallEndsWithStatusOne)
{
    // EXPECT_EXIT runs the block in a child process and matches its standard error; the anchors
    // require the message to be the whole output.
    EXPECT_EXIT(
        {
            GraphD g(2, 1, printToStderr);
            g.add_node(2);
            g.maxflow(true);
        },
        ::testing::ExitedWithCode(1),
        "^handler: reuse_trees cannot be used in the first call to maxflow\\(\\)!$");
}

TEST(GraphDeath, ChangedListWithoutReuseEndsWithStatusOne)
{
    EXPECT_EXIT(
        {
            GraphD g(2, 1, printToStderr);
            g.add_node(2);
            g.maxflow();
            Block<int> changed(8);
            g.maxflow(false, &changed);
        },
        ::testing::ExitedWithCode(1), "^handler: changed_list cannot be used without reuse_trees!$");
}

TEST(GraphDeath, MisuseWithoutHandlerEndsSilently)
{
    EXPECT_EXIT(
        {
            GraphD g(2, 1);
            g.add_node(2);
            g.maxflow(true);
        },
        ::testing::ExitedWithCode(1), "^$");
}

// More arcs than 32-bit arc indices can address count as exhausted memory.
TEST(GraphDeath, ImpossibleArcCountEndsWithStatusOne)
{
    // INT_MAX edges need twice as many arcs, 4294967294, while a signed 32-bit index ends at
    // 2147483647.
    EXPECT_EXIT(
        {
            GraphD g(16, INT_MAX, printToStderr);
            g.add_node();
        },
        ::testing::ExitedWithCode(1), "^handler: Not enough memory!$");
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer by a macro, Clang by __has_feature. The inner test stands on
// its own line because compilers without __has_feature could not parse it.
#define POLARCUT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define POLARCUT_ASAN 1
#endif
#endif

// A node array larger than the machine's memory cannot be allocated (where the kernel refuses
// such requests, i.e. unless it overcommits unconditionally).
TEST(GraphDeath, FailedAllocationEndsWithStatusOne)
{
#ifdef POLARCUT_ASAN
    GTEST_SKIP() << "the sanitizer's allocator reports impossible allocations itself";
#else
    std::FILE* f = std::fopen("/proc/sys/vm/overcommit_memory", "r");
    int mode = -1;
    if (f) {
        if (std::fscanf(f, "%d", &mode) != 1)
            mode = -1;
        std::fclose(f);
    }
    if (mode == 1)
        GTEST_SKIP() << "the kernel overcommits unconditionally";
    EXPECT_EXIT(
        {
            GraphD g(INT_MAX / 2, 16, printToStderr);  // some 60 GB of nodes
            g.add_node();
        },
        ::testing::ExitedWithCode(1), "^handler: Not enough memory!$");
#endif
}

// ---- the pools ------------------------------------------------------------------------------

TEST(Block, HandsOutRunsAcrossBlocksAndScansThemInOrder)
{
    // Run lengths repeat 1, 2, 3, which makes 19 items in ten runs. Their values tell run and
    // place, so 502 is the third item of run 5, and the scan must return them in the order they
    // were handed out.
    Block<int> b(3);
    std::vector<int> expected;
    for (int k = 0; k < 10; ++k) {
        int num = 1 + k % 3;
        int* p = b.New(num);
        for (int m = 0; m < num; ++m) {
            p[m] = 100 * k + m;
            expected.push_back(p[m]);
        }
    }
    std::vector<int> seen;
    for (int* p = b.ScanFirst(); p; p = b.ScanNext())
        seen.push_back(*p);
    EXPECT_EQ(seen, expected);

    b.Reset();
    EXPECT_EQ(b.ScanFirst(), nullptr);
    *b.New(1) = 42;
    ASSERT_NE(b.ScanFirst(), nullptr);
    EXPECT_EQ(*b.ScanFirst(), 42);
}

TEST(DBlock, ReusesDeletedItemsFirst)
{
    DBlock<double> d(2);
    double* a = d.New();
    double* b = d.New();
    double* c = d.New();  // from a second block
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    d.Delete(b);
    EXPECT_EQ(d.New(), b);
    d.Delete(a);
    d.Delete(c);
    EXPECT_EQ(d.New(), c);
    EXPECT_EQ(d.New(), a);
}

}  // namespace
