// maxflow: the two-search-tree augmenting-path algorithm of the min-cut solver.
//
// State between the steps (see graph.h for the records; links are indices, NONE = -1):
// - Every node is free (parent NONE) or in the source tree (is_sink 0) or the sink tree
//   (is_sink 1); its parent is a real arc, AT_TERMINAL (hung directly from the terminal) or,
//   during adoption, ORPHANED. A source-tree node's parent arc has residual capacity from the
//   parent to the node (the sister of `parent`); a sink-tree node's from the node to the parent.
// - Active nodes (those that may still grow their tree) wait in two FIFO queues: queue 0 is
//   consumed, queue 1 receives; when queue 0 runs dry, queue 1 takes its place. A queued node's
//   `next_queued` is its successor, or itself when it is the last one.
// - `time_counter` grows by one per growth step. A node whose `TS` equals it has a `DIST` known
//   to be its current distance to its terminal, which lets the origin search of an orphan stop
//   early.
//
// One round: take an active node (or keep the current one while it still finds connections),
// grow its tree over arcs with residual capacity; when it touches the other tree, push the
// bottleneck along the source-to-sink path; arcs that become saturated orphan the nodes below
// them; each orphan looks among its neighbours for a new parent whose path still reaches the
// terminal (preferring the shortest), or becomes free and re-activates its neighbours.
#include "core/graph.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <vector>

namespace {

constexpr int kInfiniteDist = INT_MAX;    ///< distance of a node whose path ends in an orphan
constexpr int kOrphanCellsPerBlock = 128; ///< cells per block of the orphan-list pool
constexpr int kPoolLifetime = 64;         ///< the reused pool is dropped every this many calls

constexpr const char* kReuseFirstCall = "reuse_trees cannot be used in the first call to maxflow()!";
constexpr const char* kChangedWithoutReuse = "changed_list cannot be used without reuse_trees!";

// Check of test_consistency: always active, unlike assert, since it is called explicitly.
[[noreturn]] void consistencyFailure(const char* what)
{
    std::fprintf(stderr, "Graph::test_consistency: %s\n", what);
    std::abort();
}

}  // namespace


#define GRAPH_TEMPLATE template <typename captype, typename tcaptype, typename flowtype>
#define GRAPH Graph<captype, tcaptype, flowtype>

// ---- active-node queues --------------------------------------------------------------------

GRAPH_TEMPLATE
inline void GRAPH::set_active(int i)
{
    if (nodes[i].next_queued == NONE) {
        if (queue_last[1] != NONE)
            nodes[queue_last[1]].next_queued = i;
        else
            queue_front[1] = i;
        queue_last[1] = i;
        nodes[i].next_queued = i;
    }
}

GRAPH_TEMPLATE
inline int GRAPH::next_active()
{
    for (;;) {
        int i = queue_front[0];
        if (i == NONE) {
            queue_front[0] = i = queue_front[1];
            queue_last[0] = queue_last[1];
            queue_front[1] = NONE;
            queue_last[1] = NONE;
            if (i == NONE)
                return NONE;
        }

        // Pop the front; the last node of a queue points to itself.
        node& n = nodes[i];
        if (n.next_queued == i)
            queue_front[0] = queue_last[0] = NONE;
        else
            queue_front[0] = n.next_queued;
        n.next_queued = NONE;

        // A node that became free while it waited is skipped.
        if (n.parent != NONE)
            return i;
    }
}

// ---- orphan list and changed list ----------------------------------------------------------

GRAPH_TEMPLATE
inline void GRAPH::set_orphan_front(int i)
{
    nodes[i].parent = ORPHANED;
    nodeptr* np = nodeptr_pool->New();
    np->target = i;
    np->link = orphan_head;
    orphan_head = np;
}

GRAPH_TEMPLATE
inline void GRAPH::set_orphan_rear(int i)
{
    nodes[i].parent = ORPHANED;
    nodeptr* np = nodeptr_pool->New();
    np->target = i;
    np->link = nullptr;
    if (orphan_tail)
        orphan_tail->link = np;
    else
        orphan_head = np;
    orphan_tail = np;
}

GRAPH_TEMPLATE
inline void GRAPH::add_to_changed_list(int i)
{
    if (changed_list && !nodes[i].is_in_changed_list) {
        node_id* index = changed_list->New(1);
        *index = i;
        nodes[i].is_in_changed_list = 1;
    }
}

// ---- initialisation ------------------------------------------------------------------------

GRAPH_TEMPLATE
void GRAPH::maxflow_init()
{
    queue_front[0] = queue_last[0] = NONE;
    queue_front[1] = queue_last[1] = NONE;
    orphan_head = orphan_tail = nullptr;
    time_counter = 0;

    for (int i = 0; i < node_num; ++i) {
        node& n = nodes[i];
        n.next_queued = NONE;
        n.marked = 0;
        n.is_in_changed_list = 0;
        n.TS = time_counter;
        if (n.tr_cap > 0) {
            // hung from the source
            n.is_sink = 0;
            n.parent = AT_TERMINAL;
            set_active(i);
            n.DIST = 1;
        } else if (n.tr_cap < 0) {
            // hung from the sink
            n.is_sink = 1;
            n.parent = AT_TERMINAL;
            set_active(i);
            n.DIST = 1;
        } else {
            n.parent = NONE;
        }
    }
}

GRAPH_TEMPLATE
void GRAPH::maxflow_reuse_trees_init()
{
    // The nodes marked since the previous call wait in queue 1.
    int queue_start = queue_front[1];

    queue_front[0] = queue_last[0] = NONE;
    queue_front[1] = queue_last[1] = NONE;
    orphan_head = orphan_tail = nullptr;
    ++time_counter;

    int i;
    while ((i = queue_start) != NONE) {
        node& n = nodes[i];
        queue_start = n.next_queued;
        if (queue_start == i)
            queue_start = NONE;
        n.next_queued = NONE;
        n.marked = 0;
        set_active(i);

        if (n.tr_cap == 0) {
            if (n.parent != NONE)
                set_orphan_rear(i);
            continue;
        }

        if (n.tr_cap > 0) {
            if (n.parent == NONE || n.is_sink) {
                // moves into the source tree: its former children lose their parent
                n.is_sink = 0;
                for (int a = n.first_out; a != NONE; a = arcs[a].next_out) {
                    int j = arcs[a].head;
                    node& m = nodes[j];
                    if (!m.marked) {
                        if (m.parent == sister(a))
                            set_orphan_rear(j);
                        if (m.parent != NONE && m.is_sink && arcs[a].r_cap > 0)
                            set_active(j);
                    }
                }
                add_to_changed_list(i);
            }
        } else {
            if (n.parent == NONE || !n.is_sink) {
                // moves into the sink tree
                n.is_sink = 1;
                for (int a = n.first_out; a != NONE; a = arcs[a].next_out) {
                    int j = arcs[a].head;
                    node& m = nodes[j];
                    if (!m.marked) {
                        if (m.parent == sister(a))
                            set_orphan_rear(j);
                        if (m.parent != NONE && !m.is_sink && arcs[sister(a)].r_cap > 0)
                            set_active(j);
                    }
                }
                add_to_changed_list(i);
            }
        }
        n.parent = AT_TERMINAL;
        n.TS = time_counter;
        n.DIST = 1;
    }

    process_orphans();
}

// ---- augmentation --------------------------------------------------------------------------

GRAPH_TEMPLATE
void GRAPH::augment(int middle_arc)
{
    node* const N = nodes;
    arc* const A = arcs;
    int i, a;
    tcaptype bottleneck;

    // find the bottleneck: the bridge, the source-tree path, the sink-tree path; the steps of
    // both paths are remembered, so that the push does not have to chase the parents again
    path_step* const P = path.data();  // room for every node (maxflow sized it)
    std::size_t steps = 0;
    bottleneck = A[middle_arc].r_cap;
    for (i = A[sister(middle_arc)].head;; i = N[i].parent_node) {
        a = N[i].parent;
        if (a == AT_TERMINAL)
            break;
        P[steps++] = {i, a};
        if (bottleneck > A[sister(a)].r_cap)
            bottleneck = A[sister(a)].r_cap;
    }
    const int source_root = i;
    const std::size_t source_steps = steps;
    if (bottleneck > N[i].tr_cap)
        bottleneck = N[i].tr_cap;
    for (i = A[middle_arc].head;; i = N[i].parent_node) {
        a = N[i].parent;
        if (a == AT_TERMINAL)
            break;
        P[steps++] = {i, a};
        if (bottleneck > A[a].r_cap)
            bottleneck = A[a].r_cap;
    }
    const int sink_root = i;
    work += (long long)steps;
    if (bottleneck > -N[i].tr_cap)
        bottleneck = -N[i].tr_cap;

    // push it along the bridge
    A[sister(middle_arc)].r_cap += bottleneck;
    A[middle_arc].r_cap -= bottleneck;

    // push it up the source tree, orphaning the nodes whose tree arc saturates
    for (std::size_t k = 0; k < source_steps; ++k) {
        i = P[k].node;
        a = P[k].parent;
        A[a].r_cap += bottleneck;
        A[sister(a)].r_cap -= bottleneck;
        if (!A[sister(a)].r_cap)
            set_orphan_front(i);
    }
    N[source_root].tr_cap -= bottleneck;
    if (!N[source_root].tr_cap)
        set_orphan_front(source_root);

    // and down the sink tree
    for (std::size_t k = source_steps; k < steps; ++k) {
        i = P[k].node;
        a = P[k].parent;
        A[sister(a)].r_cap += bottleneck;
        A[a].r_cap -= bottleneck;
        if (!A[a].r_cap)
            set_orphan_front(i);
    }
    N[sink_root].tr_cap += bottleneck;
    if (!N[sink_root].tr_cap)
        set_orphan_front(sink_root);

    total_flow += bottleneck;
}

// ---- adoption ------------------------------------------------------------------------------

// The source and sink versions differ only in the tree they search and in the direction of
// the residual capacity they need (neighbour -> orphan in the source tree, orphan ->
// neighbour in the sink tree).

GRAPH_TEMPLATE
void GRAPH::process_source_orphan(int i)
{
    node* const N = nodes;
    arc* const A = arcs;
    int a0_min = NONE;
    int d_min = kInfiniteDist;

    // look for the candidate parent whose path to the source is shortest
    for (int a0 = N[i].first_out; a0 != NONE; a0 = A[a0].next_out) {
        if (!A[sister(a0)].r_cap)
            continue;
        int j = A[a0].head;
        if (N[j].is_sink || N[j].parent == NONE)
            continue;

        // origin of j: walk up until a stamped node, the terminal or an orphan
        int d = 0;
        for (;;) {
            if (N[j].TS == time_counter) {
                d += N[j].DIST;
                break;
            }
            int a = N[j].parent;
            d++;
            if (a == AT_TERMINAL) {
                N[j].TS = time_counter;
                N[j].DIST = 1;
                break;
            }
            if (a == ORPHANED) {
                d = kInfiniteDist;
                break;
            }
            j = N[j].parent_node;
        }
        work += d < kInfiniteDist ? d : 8;
        if (d < kInfiniteDist) {
            if (d < d_min) {
                a0_min = a0;
                d_min = d;
            }
            // stamp the distances along the path just walked
            for (j = A[a0].head; N[j].TS != time_counter; j = N[j].parent_node) {
                N[j].TS = time_counter;
                N[j].DIST = d--;
            }
        }
    }

    if ((N[i].parent = a0_min) != NONE) {
        N[i].parent_node = A[a0_min].head;
        N[i].TS = time_counter;
        N[i].DIST = d_min + 1;
        return;
    }

    // no parent found: i becomes free; its neighbours may reach it again, its children orphan
    add_to_changed_list(i);
    for (int a0 = N[i].first_out; a0 != NONE; a0 = A[a0].next_out) {
        int j = A[a0].head;
        int a = N[j].parent;
        if (N[j].is_sink || a == NONE)
            continue;
        if (A[sister(a0)].r_cap)
            set_active(j);
        if (a >= 0 && N[j].parent_node == i)
            set_orphan_rear(j);
    }
}

GRAPH_TEMPLATE
void GRAPH::process_sink_orphan(int i)
{
    node* const N = nodes;
    arc* const A = arcs;
    int a0_min = NONE;
    int d_min = kInfiniteDist;

    // look for the candidate parent whose path to the sink is shortest
    for (int a0 = N[i].first_out; a0 != NONE; a0 = A[a0].next_out) {
        if (!A[a0].r_cap)
            continue;
        int j = A[a0].head;
        if (!N[j].is_sink || N[j].parent == NONE)
            continue;

        int d = 0;
        for (;;) {
            if (N[j].TS == time_counter) {
                d += N[j].DIST;
                break;
            }
            int a = N[j].parent;
            d++;
            if (a == AT_TERMINAL) {
                N[j].TS = time_counter;
                N[j].DIST = 1;
                break;
            }
            if (a == ORPHANED) {
                d = kInfiniteDist;
                break;
            }
            j = N[j].parent_node;
        }
        work += d < kInfiniteDist ? d : 8;
        if (d < kInfiniteDist) {
            if (d < d_min) {
                a0_min = a0;
                d_min = d;
            }
            for (j = A[a0].head; N[j].TS != time_counter; j = N[j].parent_node) {
                N[j].TS = time_counter;
                N[j].DIST = d--;
            }
        }
    }

    if ((N[i].parent = a0_min) != NONE) {
        N[i].parent_node = A[a0_min].head;
        N[i].TS = time_counter;
        N[i].DIST = d_min + 1;
        return;
    }

    add_to_changed_list(i);
    for (int a0 = N[i].first_out; a0 != NONE; a0 = A[a0].next_out) {
        int j = A[a0].head;
        int a = N[j].parent;
        if (!N[j].is_sink || a == NONE)
            continue;
        if (A[a0].r_cap)
            set_active(j);
        if (a >= 0 && N[j].parent_node == i)
            set_orphan_rear(j);
    }
}

// Processes the orphan list until it is empty, including the orphans appended meanwhile.
GRAPH_TEMPLATE
void GRAPH::process_orphans()
{
    nodeptr* np;
    while ((np = orphan_head)) {
        orphan_head = np->link;
        int i = np->target;
        nodeptr_pool->Delete(np);
        if (!orphan_head)
            orphan_tail = nullptr;
        work += 4;
        if (nodes[i].is_sink)
            process_sink_orphan(i);
        else
            process_source_orphan(i);
    }
}

// ---- main loop -----------------------------------------------------------------------------

// ---- push-relabel -------------------------------------------------------------------------

// Highest-label push-relabel with exact distance labels from time to time (a breadth-first
// search back from the sink) and the gap rule, run from the flow the residual capacities hold.
// It stops with a maximum preflow: the excess left on nodes that cannot reach the sink any
// more is handed back to their source ties (tr_cap), which keeps every cut's capacity and the
// set of nodes that reach the sink, so the residual network then holds a maximum flow.
GRAPH_TEMPLATE
void GRAPH::push_relabel()
{
    node* const N = nodes;
    arc* const A = arcs;
    const int n = node_num;
    const int dead = n;  // label of a node that cannot reach the sink

    const std::size_t count = std::size_t(n);
    std::vector<int> d(count, dead), cur(count);
    std::vector<int> allNext(count), allPrev(count), activeNext(count);
    std::vector<int> allHead(count + 1, NONE), activeHead(count + 1, NONE);
    std::vector<flowtype> ex(count, 0);
    std::vector<int> bfs(count);
    int maxActive = 0, maxLabel = 0;

    // the source ties are saturated: their capacity becomes excess
    for (int i = 0; i < n; ++i)
        if (N[i].tr_cap > 0) {
            ex[i] = N[i].tr_cap;
            N[i].tr_cap = 0;
        }

    auto addAll = [&](int i) {
        const int l = d[i];
        allPrev[i] = NONE;
        allNext[i] = allHead[l];
        if (allHead[l] != NONE)
            allPrev[allHead[l]] = i;
        allHead[l] = i;
        if (l > maxLabel)
            maxLabel = l;
    };
    auto removeAll = [&](int i) {
        const int l = d[i];
        if (allPrev[i] != NONE)
            allNext[allPrev[i]] = allNext[i];
        else
            allHead[l] = allNext[i];
        if (allNext[i] != NONE)
            allPrev[allNext[i]] = allPrev[i];
    };
    auto addActive = [&](int i) {
        const int l = d[i];
        activeNext[i] = activeHead[l];
        activeHead[l] = i;
        if (l > maxActive)
            maxActive = l;
    };

    // exact distances to the sink over residual arcs; nodes that cannot reach it are dead
    auto globalRelabel = [&]() {
        std::fill(allHead.begin(), allHead.end(), NONE);
        std::fill(activeHead.begin(), activeHead.end(), NONE);
        std::fill(d.begin(), d.end(), dead);
        maxActive = maxLabel = 0;
        std::size_t qHead = 0, qTail = 0;
        for (int i = 0; i < n; ++i)
            if (N[i].tr_cap < 0) {
                d[i] = 1;
                bfs[qTail++] = i;
            }
        while (qHead < qTail) {
            const int i = bfs[qHead++];
            const int next = d[i] + 1;
            for (int a = N[i].first_out; a != NONE; a = A[a].next_out) {
                const int j = A[a].head;
                if (d[j] == dead && A[sister(a)].r_cap > 0) {
                    d[j] = next;
                    bfs[qTail++] = j;
                }
            }
        }
        for (std::size_t k = 0; k < qTail; ++k) {
            const int i = bfs[k];
            cur[i] = N[i].first_out;
            addAll(i);
            if (ex[i] > 0)
                addActive(i);
        }
    };

    globalRelabel();
    long long relabelWork = 0;
    const long long globalEvery = 6 * (long long)n + arc_num / 2;

    while (maxActive > 0) {
        const int i = activeHead[maxActive];
        if (i == NONE) {
            --maxActive;
            continue;
        }
        activeHead[maxActive] = activeNext[i];
        if (d[i] != maxActive || ex[i] <= 0)
            continue;  // relabelled or emptied since it was queued

        // discharge i
        for (;;) {
            if (N[i].tr_cap < 0) {
                flowtype delta = ex[i] < -N[i].tr_cap ? ex[i] : flowtype(-N[i].tr_cap);
                N[i].tr_cap += delta;
                ex[i] -= delta;
                total_flow += delta;
                if (!(ex[i] > 0))
                    break;
            }
            const int lower = d[i] - 1;
            int a = cur[i];
            for (; a != NONE; a = A[a].next_out) {
                if (!(A[a].r_cap > 0))
                    continue;
                const int j = A[a].head;
                if (d[j] != lower)
                    continue;
                captype delta = ex[i] < A[a].r_cap ? captype(ex[i]) : A[a].r_cap;
                A[a].r_cap -= delta;
                A[sister(a)].r_cap += delta;
                ex[i] -= delta;
                if (!(ex[j] > 0))
                    addActive(j);
                ex[j] += delta;
                if (!(ex[i] > 0))
                    break;
            }
            cur[i] = a;
            if (!(ex[i] > 0))
                break;

            // relabel, or close a gap
            const int old = d[i];
            removeAll(i);
            if (allHead[old] == NONE) {
                // nothing is left at this label: every node above it is cut off from the sink
                for (int l = old + 1; l <= maxLabel; ++l) {
                    for (int j = allHead[l]; j != NONE; j = allNext[j])
                        d[j] = dead;
                    allHead[l] = NONE;
                    activeHead[l] = NONE;
                }
                maxLabel = old - 1;
                d[i] = dead;
                break;
            }
            int lowest = dead;
            for (int b = N[i].first_out; b != NONE; b = A[b].next_out) {
                ++relabelWork;
                if (A[b].r_cap > 0 && d[A[b].head] < lowest)
                    lowest = d[A[b].head];
            }
            relabelWork += 12;
            if (lowest >= dead - 1) {
                d[i] = dead;
                break;
            }
            d[i] = lowest + 1;
            cur[i] = N[i].first_out;
            addAll(i);
            if (relabelWork > globalEvery) {
                relabelWork = 0;
                if (!(ex[i] > 0))
                    break;
                addActive(i);
                globalRelabel();
                break;
            }
        }
    }

    // hand the excess that cannot reach the sink back to the source ties
    for (int i = 0; i < n; ++i)
        if (ex[i] > 0)
            N[i].tr_cap += tcaptype(ex[i]);
}

// The two-tree search until the trees cannot touch any more (true), or until the path and
// adoption steps pass `budget` (false; the residual capacities then hold a valid flow).
GRAPH_TEMPLATE
bool GRAPH::grow_and_augment(long long budget)
{
    node* const N = nodes;
    arc* const A = arcs;
    int current_node = NONE;
    for (;;) {
        int i = current_node;
        if (i != NONE) {
            N[i].next_queued = NONE;  // it may be queued again
            if (N[i].parent == NONE)
                i = NONE;
        }
        if (i == NONE) {
            i = next_active();
            if (i == NONE)
                break;
        }

        // growth
        int a = NONE;
        if (!N[i].is_sink) {
            for (a = N[i].first_out; a != NONE; a = A[a].next_out) {
                if (!A[a].r_cap)
                    continue;
                int j = A[a].head;
                node& m = N[j];
                if (m.parent == NONE) {
                    m.is_sink = 0;
                    m.parent = sister(a);
                    m.parent_node = i;
                    m.TS = N[i].TS;
                    m.DIST = N[i].DIST + 1;
                    set_active(j);
                    add_to_changed_list(j);
                } else if (m.is_sink) {
                    break;
                } else if (m.TS <= N[i].TS && m.DIST > N[i].DIST) {
                    // a shorter path through i
                    m.parent = sister(a);
                    m.parent_node = i;
                    m.TS = N[i].TS;
                    m.DIST = N[i].DIST + 1;
                }
            }
        } else {
            for (a = N[i].first_out; a != NONE; a = A[a].next_out) {
                if (!A[sister(a)].r_cap)
                    continue;
                int j = A[a].head;
                node& m = N[j];
                if (m.parent == NONE) {
                    m.is_sink = 1;
                    m.parent = sister(a);
                    m.parent_node = i;
                    m.TS = N[i].TS;
                    m.DIST = N[i].DIST + 1;
                    set_active(j);
                    add_to_changed_list(j);
                } else if (!m.is_sink) {
                    a = sister(a);  // the bridge runs from the source tree to the sink tree
                    break;
                } else if (m.TS <= N[i].TS && m.DIST > N[i].DIST) {
                    m.parent = sister(a);
                    m.parent_node = i;
                    m.TS = N[i].TS;
                    m.DIST = N[i].DIST + 1;
                }
            }
        }

        ++time_counter;

        if (a != NONE) {
            // keep i current (and unqueueable) while it still finds bridges
            N[i].next_queued = i;
            current_node = i;

            augment(a);

            // adoption: each orphan of the augmentation, followed by the orphans it makes
            nodeptr* np;
            while ((np = orphan_head)) {
                nodeptr* np_next = np->link;
                np->link = nullptr;
                process_orphans();
                orphan_head = np_next;
            }
            if (work > budget)
                return false;
        } else {
            current_node = NONE;
        }
    }

    return true;
}

GRAPH_TEMPLATE
flowtype GRAPH::maxflow(bool reuse_trees, Block<node_id>* _changed_list)
{
    if (!nodeptr_pool)
        nodeptr_pool = new DBlock<nodeptr>(kOrphanCellsPerBlock, error_function);

    changed_list = _changed_list;
    if (maxflow_calls == 0 && reuse_trees)
        fatal(kReuseFirstCall);
    if (changed_list && !reuse_trees)
        fatal(kChangedWithoutReuse);

    // an augmenting path holds each node at most once
    if (path.size() < std::size_t(node_num))
        path.resize(std::size_t(node_num));

    if (reuse_trees)
        maxflow_reuse_trees_init();
    else
        maxflow_init();

    // A fresh solve that takes far more path steps than the graph has nodes and arcs is on a
    // graph where augmenting paths are long and many (no clear cut, as on noise): the rest of the
    // flow is then found by push-relabel, and the search trees are grown once more on its result.
    const bool may_switch = !reuse_trees && !changed_list && switch_work >= 0;
    const long long budget =
        may_switch ? switch_work * ((long long)node_num + arc_num) : LLONG_MAX;
    work = 0;
    if (!grow_and_augment(budget)) {
        push_relabel();
        maxflow_init();
        grow_and_augment(LLONG_MAX);
    }

    if (!reuse_trees || (maxflow_calls % kPoolLifetime) == 0) {
        delete nodeptr_pool;
        nodeptr_pool = nullptr;
    }
    maxflow_calls++;
    return total_flow;
}

// ---- self-check ----------------------------------------------------------------------------

GRAPH_TEMPLATE
void GRAPH::test_consistency(node_id current_node)
{
    node* const N = nodes;
    arc* const A = arcs;

    // every node with a queue link is in exactly one queue (or is the current node)
    int queued = 0;
    for (int r = 0; r < 2; ++r) {
        int i = queue_front[r];
        if (i == NONE)
            continue;
        for (;; i = N[i].next_queued) {
            ++queued;
            if (N[i].next_queued == i) {
                if (queue_last[r] != i)
                    consistencyFailure("queue_last is not the end of its queue");
                break;
            }
        }
    }
    if (current_node != NONE && N[current_node].next_queued != NONE)
        ++queued;
    int with_link = 0;
    for (int i = 0; i < node_num; ++i)
        if (N[i].next_queued != NONE)
            ++with_link;
    if (queued != with_link)
        consistencyFailure("a node with a queue link is in no queue");

    for (int i = 0; i < node_num; ++i) {
        const node& n = N[i];
        if (n.parent == NONE)
            continue;
        if (n.parent == ORPHANED)
            consistencyFailure("orphan outside adoption");
        if (n.parent == AT_TERMINAL) {
            if (!n.is_sink && !(n.tr_cap > 0))
                consistencyFailure("source root without source capacity");
            if (n.is_sink && !(n.tr_cap < 0))
                consistencyFailure("sink root without sink capacity");
        } else {
            if (!n.is_sink && !(A[sister(n.parent)].r_cap > 0))
                consistencyFailure("saturated source-tree arc");
            if (n.is_sink && !(A[n.parent].r_cap > 0))
                consistencyFailure("saturated sink-tree arc");
            if (n.parent_node != A[n.parent].head)
                consistencyFailure("parent node is not the head of the parent arc");
            const node& p = N[n.parent_node];
            if (p.TS < n.TS || (p.TS == n.TS && !(n.DIST > p.DIST)))
                consistencyFailure("time stamps or distances out of order");
        }
        if (n.next_queued != NONE)
            continue;
        // a node that is not active cannot grow its tree any further
        if (!n.is_sink) {
            if (n.tr_cap < 0)
                consistencyFailure("passive source-tree node with sink capacity");
            for (int a = n.first_out; a != NONE; a = A[a].next_out)
                if (A[a].r_cap > 0 && (N[A[a].head].parent == NONE || N[A[a].head].is_sink))
                    consistencyFailure("passive source-tree node with a residual exit");
        } else {
            if (n.tr_cap > 0)
                consistencyFailure("passive sink-tree node with source capacity");
            for (int a = n.first_out; a != NONE; a = A[a].next_out)
                if (A[sister(a)].r_cap > 0 && (N[A[a].head].parent == NONE || !N[A[a].head].is_sink))
                    consistencyFailure("passive sink-tree node with a residual entry");
        }
    }
}

// The operations of this file for the four capacity combinations of graph.cpp.
#define GRAPH_INSTANTIATE(C, T, F)                                                             \
    template F Graph<C, T, F>::maxflow(bool, Block<int>*);                                     \
    template void Graph<C, T, F>::test_consistency(int);

GRAPH_INSTANTIATE(int, int, int)
GRAPH_INSTANTIATE(short, int, int)
GRAPH_INSTANTIATE(float, float, float)
GRAPH_INSTANTIATE(double, double, double)
