// graph: minimum s-t cut / maximum flow on graphs with two terminals.
//
// A `Graph` holds nodes, each with a capacity from the source and a capacity to the sink, and
// pairs of arcs between nodes (an arc and its reverse, each with its own capacity). `maxflow`
// computes the maximum flow from source to sink; afterwards `what_segment` tells, for every
// node, on which side of a minimum cut it lies.
//
// The algorithm grows two search trees, one from the source and one from the sink, until they
// touch; the path through the touching arc is augmented; the nodes that lose their tree arc
// (orphans) are re-attached or freed (adoption) instead of regrowing the trees; the process
// repeats until the trees cannot touch any more. Time stamps (`TS`) and distances (`DIST`)
// make the origin test of an orphan's candidate parents cheap. This is fast on the grid-like
// graphs of image segmentation. Reference: Y. Boykov, V. Kolmogorov, "An experimental
// comparison of min-cut/max-flow algorithms for energy minimization in vision", PAMI 2004.
//
// Usage:
//   Graph<float,float,float> g(expected_nodes, expected_edges);
//   g.add_node(n);
//   g.add_tweights(i, from_source, to_sink);
//   g.add_edge(i, j, cap_ij, cap_ji);
//   float flow = g.maxflow();
//   if (g.what_segment(i) == Graph<float,float,float>::SOURCE_SIDE) ...
//
// Capacities may be changed between two `maxflow` calls (`set_trcap`, `set_rcap`,
// `add_tweights`); after marking the touched nodes with `mark_node`, `maxflow(true)` reuses the
// search trees of the previous call. `changed_list`, given with `reuse_trees`, collects the
// indices of nodes whose tree membership may have changed (read it with `Block::ScanFirst`).
//
// Details:
// - The template is instantiated for <int,int,int>, <short,int,int>, <float,float,float> and
//   <double,double,double> (graph.cpp, maxflow.cpp).
// - Terminal capacities are folded as they are added: the common part of the source and sink
//   capacity of a node is counted as flow at once and only the difference is kept (`tr_cap`:
//   positive = residual source->node, negative = residual node->sink).
// - Nodes and arcs live in two arrays that grow by half when they are full. Records link to
//   each other by 32-bit indices into these arrays, not pointers: the records stay small (most
//   of the solver's time goes into walking tree paths), and a grown array needs no rebasing, so
//   no link dangles when arcs are added between two maxflow calls (mark both ends of a new arc
//   before `maxflow(true)`). The sister of arc slot k is slot k ^ 1 and is not stored. Beside
//   its parent arc a tree node keeps the parent node (the arc's head), so that the walks up a
//   tree (augmentation, origin search) follow one chain of node records instead of alternating
//   between nodes and arcs: the walks are bound by the latency of these dependent loads.
// - Misuse ends the process with status 1 after passing the message to the error handler (if
//   one was given): "Not enough memory!", "reuse_trees cannot be used in the first call to
//   maxflow()!", "changed_list cannot be used without reuse_trees!". Index and capacity
//   preconditions are assertions.
// - A fresh maxflow call (no reuse_trees) whose augmenting paths grow long and many (a graph
//   without a clear cut, e.g. noise: the tree search then costs far more than the graph's
//   size) finishes with highest-label push-relabel from the flow found so far, and grows the
//   search trees once more on the result, so what_segment and later calls work as usual. The
//   excess push-relabel leaves on nodes cut off from the sink is handed back to their source
//   capacity (get_trcap), as if returned to the source directly: a node's residual source
//   capacity can then exceed what was given to it; the flow value, the cuts and the sides
//   are those of the given network.
// - A graph is used by one thread at a time.
#pragma once

#include <cassert>
#include <vector>

#include "core/block.h"

/// Directed graph with two terminals and a min-cut/max-flow solver (see the file comment).
template <typename captype, typename tcaptype, typename flowtype>
class Graph
{
public:
    /// Side of the minimum cut a node lies on.
    enum termtype
    {
        SOURCE_SIDE = 0,
        SINK_SIDE = 1
    };
    typedef int node_id;

    struct node;
    struct arc;
    typedef arc* arc_id;

    /// An empty graph with room for `node_num_max` nodes and `edge_num_max` edges (each at
    /// least 16); `err_function` receives the message of a fatal error before the process ends.
    Graph(int node_num_max, int edge_num_max, void (*err_function)(char*) = nullptr);

    /// Frees the orphan pool and both arrays.
    ~Graph();

    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;

    /// Adds `num` nodes without arcs or terminal capacities; returns the index of the first.
    node_id add_node(int num = 1)
    {
        assert(num > 0);
        if (node_num + num > node_cap)
            reallocate_nodes(num);

        // New records start free, unqueued, without arcs or terminal capacity.
        node_id i = node_num;
        for (node* n = nodes + node_num; n < nodes + node_num + num; ++n) {
            *n = node();
            n->first_out = NONE;
            n->parent = NONE;
            n->next_queued = NONE;
        }
        node_num += num;
        return i;
    }

    /// Adds an arc `_i` -> `_j` of capacity `cap` and its reverse of capacity `rev_cap`.
    void add_edge(node_id _i, node_id _j, captype cap, captype rev_cap)
    {
        assert(_i >= 0 && _i < node_num);
        assert(_j >= 0 && _j < node_num);
        assert(_i != _j);
        assert(cap >= 0);
        assert(rev_cap >= 0);

        if (arc_num == arc_cap)
            reallocate_arcs();

        int a = arc_num;  // even: its sister is a + 1
        int a_rev = arc_num + 1;
        arc_num += 2;

        arcs[a].next_out = nodes[_i].first_out;
        nodes[_i].first_out = a;
        arcs[a_rev].next_out = nodes[_j].first_out;
        nodes[_j].first_out = a_rev;
        arcs[a].head = _j;
        arcs[a_rev].head = _i;
        arcs[a].r_cap = cap;
        arcs[a_rev].r_cap = rev_cap;
    }

    /// Adds the capacities source -> `i` and `i` -> sink; the part they have in common is
    /// counted as flow at once. May be called several times for one node.
    void add_tweights(node_id i, tcaptype cap_source, tcaptype cap_sink)
    {
        assert(i >= 0 && i < node_num);

        tcaptype delta = nodes[i].tr_cap;
        if (delta > 0)
            cap_source += delta;
        else
            cap_sink -= delta;
        total_flow += (cap_source < cap_sink) ? cap_source : cap_sink;
        nodes[i].tr_cap = cap_source - cap_sink;
    }

    /// Computes the maximum flow and returns its value (including the flow folded in by
    /// `add_tweights`). `reuse_trees` keeps the search trees of the previous call (not allowed
    /// on the first call); `changed_list` (only with `reuse_trees`) receives the indices of the
    /// nodes whose tree membership may have changed.
    flowtype maxflow(bool reuse_trees = false, Block<node_id>* changed_list = nullptr);

    /// Side of node `i` after `maxflow`; a node in neither search tree gets `fallback`.
    termtype what_segment(node_id i, termtype fallback = SOURCE_SIDE)
    {
        if (nodes[i].parent != NONE)
            return nodes[i].is_sink ? SINK_SIDE : SOURCE_SIDE;
        return fallback;
    }

    /// Work (path and adoption steps per node and arc) after which a maxflow call without
    /// reuse_trees leaves the search trees and finishes with push-relabel; 0 switches at once,
    /// a negative value never. The default keeps the two-tree search on graphs with a clear cut.
    void set_push_relabel_after(long long steps_per_element) { switch_work = steps_per_element; }

    /// Forgets all nodes and arcs (keeping the allocations) and the flow.
    void reset();

    int get_node_num() { return node_num; }
    int get_arc_num() { return arc_num; }

    /// Iteration over the arc array in slot order (arcs 2k and 2k + 1 are sisters).
    arc_id get_first_arc() { return arcs; }
    arc_id get_next_arc(arc_id a) { return a + 1; }

    /// Tail and head node indices of arc `a`.
    void get_arc_ends(arc_id a, node_id& i, node_id& j)
    {
        assert(a >= arcs && a < arcs + arc_num);
        i = arcs[sister(int(a - arcs))].head;
        j = a->head;
    }

    /// Residual terminal capacity: positive towards the source side, negative towards the sink.
    tcaptype get_trcap(node_id i)
    {
        assert(i>=0 && i<node_num);
        return nodes[i].tr_cap;
    }
    captype get_rcap(arc* a)
    {
        assert(a >= arcs && a < arcs + arc_num);
        return a->r_cap;
    }
    void set_trcap(node_id i, tcaptype trcap)
    {
        assert(i>=0 && i<node_num);
        nodes[i].tr_cap = trcap;
    }
    void set_rcap(arc* a, captype rcap)
    {
        assert(a >= arcs && a < arcs + arc_num);
        a->r_cap = rcap;
    }

    /// Queues node `i` for the next `maxflow(true)`: call it for every node whose terminal
    /// capacity or arc capacities were changed since the previous call.
    void mark_node(node_id i)
    {
        if (nodes[i].next_queued == NONE) {
            // Append to the receiving queue, as set_active does.
            if (queue_last[1] != NONE)
                nodes[queue_last[1]].next_queued = i;
            else
                queue_front[1] = i;
            queue_last[1] = i;
            nodes[i].next_queued = i;
        }
        nodes[i].marked = 1;
    }

    /// Clears the changed-list bit of node `i` (after the caller has read the changed list).
    void remove_from_changed_list(node_id i)
    {
        assert(i>=0 && i<node_num && nodes[i].is_in_changed_list);
        nodes[i].is_in_changed_list = 0;
    }

    /// Self-check of the search-tree invariants between steps of `maxflow` (or after it);
    /// `current_node` is the node being grown, or -1. Ends the process with a message on
    /// standard error when an invariant is broken. Not used by the segmentation itself.
    void test_consistency(node_id current_node = -1);

    // ---- records (public so that arc_id can be handed out; fields are the solver's) ----------

    /// Links are indices: of arcs for first_out and parent, of nodes for next_queued and head.
    struct node
    {
        int first_out;     ///< first outgoing arc (NONE if none)
        int parent;        ///< tree arc towards the parent; or AT_TERMINAL, ORPHANED, NONE (free)
        int parent_node;   ///< head of `parent` when it is an arc (kept so tree walks touch nodes only)
        int next_queued;   ///< active-queue link; NONE if not queued; the last points to itself
        int TS;            ///< time stamp of DIST
        int DIST;          ///< distance to the tree's terminal
        unsigned is_sink : 1;            ///< 0: source tree, 1: sink tree
        unsigned marked : 1;             ///< set by mark_node
        unsigned is_in_changed_list : 1; ///< index appended to the changed list
        tcaptype tr_cap;   ///< residual terminal capacity (sign gives the terminal)
    };

    struct arc
    {
        int head;       ///< node the arc points to
        int next_out;   ///< next arc leaving the same node (NONE at the end)
        captype r_cap;  ///< residual capacity
    };

private:
    struct nodeptr
    {
        int target;
        nodeptr* link;
    };

    // Link values that are not indices.
    static constexpr int NONE = -1;         ///< no arc / node; a free node's parent
    static constexpr int AT_TERMINAL = -2;  ///< parent marker: hung from the terminal
    static constexpr int ORPHANED = -3;     ///< parent marker: lost its parent

    static int sister(int a) { return a ^ 1; }

    node* nodes;
    int node_num;
    int node_cap;
    arc* arcs;
    int arc_num;
    int arc_cap;

    DBlock<nodeptr>* nodeptr_pool;
    void (*error_function)(char*);

    flowtype total_flow;
    int maxflow_calls;
    Block<node_id>* changed_list;

    int queue_front[2];
    int queue_last[2];
    nodeptr* orphan_head;
    nodeptr* orphan_tail;
    int time_counter;

    struct path_step
    {
        int node;    ///< a node of the augmenting path
        int parent;  ///< its tree arc
    };
    std::vector<path_step> path;  ///< scratch of augment: room for node_num steps

    [[noreturn]] void fatal(const char* msg) { blockdetail::fatal(error_function, msg); }

    void reallocate_nodes(int num);
    void reallocate_arcs();

    void set_active(int i);
    int next_active();
    void set_orphan_front(int i);
    void set_orphan_rear(int i);
    void add_to_changed_list(int i);
    void maxflow_init();
    void maxflow_reuse_trees_init();
    void augment(int middle_arc);
    void process_source_orphan(int i);
    void process_sink_orphan(int i);
    void process_orphans();

    long long work;         ///< path and adoption steps of the current maxflow call
    long long switch_work;  ///< steps per node and arc before push-relabel takes over
    bool grow_and_augment(long long budget);
    void push_relabel();
};
