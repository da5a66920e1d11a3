// maxflow: the two-search-tree augmenting-path algorithm of the min-cut solver.
//
// State between the steps (see graph.h for the records):
// - Every node is free (parent null) or in the source tree (is_sink 0) or the sink tree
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
inline void GRAPH::set_active(node* i)
{
    if (!i->next_queued) {
        if (queue_last[1])
            queue_last[1]->next_queued = i;
        else
            queue_front[1] = i;
        queue_last[1] = i;
        i->next_queued = i;
    }
}

GRAPH_TEMPLATE
inline typename GRAPH::node* GRAPH::next_active()
{
    for (;;) {
        node* i = queue_front[0];
        if (!i) {
            queue_front[0] = i = queue_front[1];
            queue_last[0] = queue_last[1];
            queue_front[1] = nullptr;
            queue_last[1] = nullptr;
            if (!i)
                return nullptr;
        }

        // Pop the front; the last node of a queue points to itself.
        if (i->next_queued == i)
            queue_front[0] = queue_last[0] = nullptr;
        else
            queue_front[0] = i->next_queued;
        i->next_queued = nullptr;

        // A node that became free while it waited is skipped.
        if (i->parent)
            return i;
    }
}

// ---- orphan list and changed list ----------------------------------------------------------

GRAPH_TEMPLATE
inline void GRAPH::set_orphan_front(node* i)
{
    i->parent = ORPHANED();
    nodeptr* np = nodeptr_pool->New();
    np->target = i;
    np->link = orphan_head;
    orphan_head = np;
}

GRAPH_TEMPLATE
inline void GRAPH::set_orphan_rear(node* i)
{
    i->parent = ORPHANED();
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
inline void GRAPH::add_to_changed_list(node* i)
{
    if (changed_list && !i->is_in_changed_list) {
        node_id* index = changed_list->New(1);
        *index = static_cast<node_id>(i - nodes);
        i->is_in_changed_list = 1;
    }
}

// ---- initialisation ------------------------------------------------------------------------

GRAPH_TEMPLATE
void GRAPH::maxflow_init()
{
    queue_front[0] = queue_last[0] = nullptr;
    queue_front[1] = queue_last[1] = nullptr;
    orphan_head = orphan_tail = nullptr;
    time_counter = 0;

    for (node* i = nodes; i < node_end; ++i) {
        i->next_queued = nullptr;
        i->marked = 0;
        i->is_in_changed_list = 0;
        i->TS = time_counter;
        if (i->tr_cap > 0) {
            // hung from the source
            i->is_sink = 0;
            i->parent = AT_TERMINAL();
            set_active(i);
            i->DIST = 1;
        } else if (i->tr_cap < 0) {
            // hung from the sink
            i->is_sink = 1;
            i->parent = AT_TERMINAL();
            set_active(i);
            i->DIST = 1;
        } else {
            i->parent = nullptr;
        }
    }
}

GRAPH_TEMPLATE
void GRAPH::maxflow_reuse_trees_init()
{
    // The nodes marked since the previous call wait in queue 1.
    node* queue_start = queue_front[1];

    queue_front[0] = queue_last[0] = nullptr;
    queue_front[1] = queue_last[1] = nullptr;
    orphan_head = orphan_tail = nullptr;
    ++time_counter;

    node* i;
    while ((i = queue_start)) {
        queue_start = i->next_queued;
        if (queue_start == i)
            queue_start = nullptr;
        i->next_queued = nullptr;
        i->marked = 0;
        set_active(i);

        if (i->tr_cap == 0) {
            if (i->parent)
                set_orphan_rear(i);
            continue;
        }

        if (i->tr_cap > 0) {
            if (!i->parent || i->is_sink) {
                // moves into the source tree: its former children lose their parent
                i->is_sink = 0;
                for (arc* a = i->first_out; a; a = a->next_out) {
                    node* j = a->head;
                    if (!j->marked) {
                        if (j->parent == a->sister)
                            set_orphan_rear(j);
                        if (j->parent && j->is_sink && a->r_cap > 0)
                            set_active(j);
                    }
                }
                add_to_changed_list(i);
            }
        } else {
            if (!i->parent || !i->is_sink) {
                // moves into the sink tree
                i->is_sink = 1;
                for (arc* a = i->first_out; a; a = a->next_out) {
                    node* j = a->head;
                    if (!j->marked) {
                        if (j->parent == a->sister)
                            set_orphan_rear(j);
                        if (j->parent && !j->is_sink && a->sister->r_cap > 0)
                            set_active(j);
                    }
                }
                add_to_changed_list(i);
            }
        }
        i->parent = AT_TERMINAL();
        i->TS = time_counter;
        i->DIST = 1;
    }

    process_orphans();
}

// ---- augmentation --------------------------------------------------------------------------

GRAPH_TEMPLATE
void GRAPH::augment(arc* middle_arc)
{
    node* i;
    arc* a;
    tcaptype bottleneck;

    // find the bottleneck: the bridge, the source-tree path, the sink-tree path
    bottleneck = middle_arc->r_cap;
    for (i = middle_arc->sister->head;; i = a->head) {
        a = i->parent;
        if (a == AT_TERMINAL())
            break;
        if (bottleneck > a->sister->r_cap)
            bottleneck = a->sister->r_cap;
    }
    if (bottleneck > i->tr_cap)
        bottleneck = i->tr_cap;
    for (i = middle_arc->head;; i = a->head) {
        a = i->parent;
        if (a == AT_TERMINAL())
            break;
        if (bottleneck > a->r_cap)
            bottleneck = a->r_cap;
    }
    if (bottleneck > -i->tr_cap)
        bottleneck = -i->tr_cap;

    // push it along the bridge
    middle_arc->sister->r_cap += bottleneck;
    middle_arc->r_cap -= bottleneck;

    // push it up the source tree, orphaning the nodes whose tree arc saturates
    for (i = middle_arc->sister->head;; i = a->head) {
        a = i->parent;
        if (a == AT_TERMINAL())
            break;
        a->r_cap += bottleneck;
        a->sister->r_cap -= bottleneck;
        if (!a->sister->r_cap)
            set_orphan_front(i);
    }
    i->tr_cap -= bottleneck;
    if (!i->tr_cap)
        set_orphan_front(i);

    // and down the sink tree
    for (i = middle_arc->head;; i = a->head) {
        a = i->parent;
        if (a == AT_TERMINAL())
            break;
        a->sister->r_cap += bottleneck;
        a->r_cap -= bottleneck;
        if (!a->r_cap)
            set_orphan_front(i);
    }
    i->tr_cap += bottleneck;
    if (!i->tr_cap)
        set_orphan_front(i);

    total_flow += bottleneck;
}

// ---- adoption ------------------------------------------------------------------------------

GRAPH_TEMPLATE
void GRAPH::process_source_orphan(node* i)
{
    arc* a0_min = nullptr;
    int d_min = kInfiniteDist;

    // look for the candidate parent whose path to the source is shortest
    for (arc* a0 = i->first_out; a0; a0 = a0->next_out) {
        if (!a0->sister->r_cap)
            continue;
        node* j = a0->head;
        if (j->is_sink || !j->parent)
            continue;

        // origin of j: walk up until a stamped node, the terminal or an orphan
        int d = 0;
        for (;;) {
            if (j->TS == time_counter) {
                d += j->DIST;
                break;
            }
            arc* a = j->parent;
            d++;
            if (a == AT_TERMINAL()) {
                j->TS = time_counter;
                j->DIST = 1;
                break;
            }
            if (a == ORPHANED()) {
                d = kInfiniteDist;
                break;
            }
            j = a->head;
        }
        if (d < kInfiniteDist) {
            if (d < d_min) {
                a0_min = a0;
                d_min = d;
            }
            // stamp the distances along the path just walked
            for (j = a0->head; j->TS != time_counter; j = j->parent->head) {
                j->TS = time_counter;
                j->DIST = d--;
            }
        }
    }

    if ((i->parent = a0_min)) {
        i->TS = time_counter;
        i->DIST = d_min + 1;
        return;
    }

    // no parent found: i becomes free; its neighbours may reach it again, its children orphan
    add_to_changed_list(i);
    for (arc* a0 = i->first_out; a0; a0 = a0->next_out) {
        node* j = a0->head;
        arc* a = j->parent;
        if (j->is_sink || !a)
            continue;
        if (a0->sister->r_cap)
            set_active(j);
        if (is_real_arc(a) && a->head == i)
            set_orphan_rear(j);
    }
}

GRAPH_TEMPLATE
void GRAPH::process_sink_orphan(node* i)
{
    arc* a0_min = nullptr;
    int d_min = kInfiniteDist;

    // look for the candidate parent whose path to the sink is shortest
    for (arc* a0 = i->first_out; a0; a0 = a0->next_out) {
        if (!a0->r_cap)
            continue;
        node* j = a0->head;
        if (!j->is_sink || !j->parent)
            continue;

        int d = 0;
        for (;;) {
            if (j->TS == time_counter) {
                d += j->DIST;
                break;
            }
            arc* a = j->parent;
            d++;
            if (a == AT_TERMINAL()) {
                j->TS = time_counter;
                j->DIST = 1;
                break;
            }
            if (a == ORPHANED()) {
                d = kInfiniteDist;
                break;
            }
            j = a->head;
        }
        if (d < kInfiniteDist) {
            if (d < d_min) {
                a0_min = a0;
                d_min = d;
            }
            for (j = a0->head; j->TS != time_counter; j = j->parent->head) {
                j->TS = time_counter;
                j->DIST = d--;
            }
        }
    }

    if ((i->parent = a0_min)) {
        i->TS = time_counter;
        i->DIST = d_min + 1;
        return;
    }

    add_to_changed_list(i);
    for (arc* a0 = i->first_out; a0; a0 = a0->next_out) {
        node* j = a0->head;
        arc* a = j->parent;
        if (!j->is_sink || !a)
            continue;
        if (a0->r_cap)
            set_active(j);
        if (is_real_arc(a) && a->head == i)
            set_orphan_rear(j);
    }
}

GRAPH_TEMPLATE
void GRAPH::process_orphans()
{
    nodeptr* np;
    while ((np = orphan_head)) {
        orphan_head = np->link;
        node* i = np->target;
        nodeptr_pool->Delete(np);
        if (!orphan_head)
            orphan_tail = nullptr;
        if (i->is_sink)
            process_sink_orphan(i);
        else
            process_source_orphan(i);
    }
}

// ---- main loop -----------------------------------------------------------------------------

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

    if (reuse_trees)
        maxflow_reuse_trees_init();
    else
        maxflow_init();

    node* current_node = nullptr;
    for (;;) {
        node* i = current_node;
        if (i) {
            i->next_queued = nullptr;  // it may be queued again
            if (!i->parent)
                i = nullptr;
        }
        if (!i) {
            i = next_active();
            if (!i)
                break;
        }

        // growth
        arc* a = nullptr;
        if (!i->is_sink) {
            for (a = i->first_out; a; a = a->next_out) {
                if (!a->r_cap)
                    continue;
                node* j = a->head;
                if (!j->parent) {
                    j->is_sink = 0;
                    j->parent = a->sister;
                    j->TS = i->TS;
                    j->DIST = i->DIST + 1;
                    set_active(j);
                    add_to_changed_list(j);
                } else if (j->is_sink) {
                    break;
                } else if (j->TS <= i->TS && j->DIST > i->DIST) {
                    // a shorter path through i
                    j->parent = a->sister;
                    j->TS = i->TS;
                    j->DIST = i->DIST + 1;
                }
            }
        } else {
            for (a = i->first_out; a; a = a->next_out) {
                if (!a->sister->r_cap)
                    continue;
                node* j = a->head;
                if (!j->parent) {
                    j->is_sink = 1;
                    j->parent = a->sister;
                    j->TS = i->TS;
                    j->DIST = i->DIST + 1;
                    set_active(j);
                    add_to_changed_list(j);
                } else if (!j->is_sink) {
                    a = a->sister;  // the bridge runs from the source tree to the sink tree
                    break;
                } else if (j->TS <= i->TS && j->DIST > i->DIST) {
                    j->parent = a->sister;
                    j->TS = i->TS;
                    j->DIST = i->DIST + 1;
                }
            }
        }

        ++time_counter;

        if (a) {
            // keep i current (and unqueueable) while it still finds bridges
            i->next_queued = i;
            current_node = i;

            augment(a);

            // adoption: each orphan of the augmentation, followed by the orphans it makes
            nodeptr* np;
            while ((np = orphan_head)) {
                nodeptr* np_next = np->link;
                np->link = nullptr;

                while ((np = orphan_head)) {
                    orphan_head = np->link;
                    node* o = np->target;
                    nodeptr_pool->Delete(np);
                    if (!orphan_head)
                        orphan_tail = nullptr;
                    if (o->is_sink)
                        process_sink_orphan(o);
                    else
                        process_source_orphan(o);
                }

                orphan_head = np_next;
            }
        } else {
            current_node = nullptr;
        }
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
void GRAPH::test_consistency(node* current_node)
{
    int queued = 0;
    for (int r = 0; r < 3; ++r) {
        node* i = (r == 2) ? current_node : queue_front[r];
        if (r == 2) {
            if (i && i->next_queued)
                ++queued;
            break;
        }
        if (i)
            for (;; i = i->next_queued) {
                ++queued;
                if (i->next_queued == i) {
                    if (queue_last[r] != i)
                        consistencyFailure("queue_last is not the end of its queue");
                    break;
                }
            }
    }

    int with_link = 0;
    for (node* i = nodes; i < node_end; ++i)
        if (i->next_queued)
            ++with_link;
    if (queued != with_link)
        consistencyFailure("a node with a queue link is in no queue");

    for (node* i = nodes; i < node_end; ++i) {
        if (!i->parent)
            continue;
        if (i->parent == ORPHANED())
            consistencyFailure("orphan outside adoption");
        if (i->parent == AT_TERMINAL()) {
            if (!i->is_sink && !(i->tr_cap > 0))
                consistencyFailure("source root without source capacity");
            if (i->is_sink && !(i->tr_cap < 0))
                consistencyFailure("sink root without sink capacity");
        } else {
            if (!i->is_sink && !(i->parent->sister->r_cap > 0))
                consistencyFailure("saturated source-tree arc");
            if (i->is_sink && !(i->parent->r_cap > 0))
                consistencyFailure("saturated sink-tree arc");
        }
        if (is_real_arc(i->parent)) {
            node* p = i->parent->head;
            if (p->TS < i->TS || (p->TS == i->TS && !(i->DIST > p->DIST)))
                consistencyFailure("time stamps or distances out of order");
        }
        if (i->next_queued)
            continue;
        // a node that is not active cannot grow its tree any further
        if (!i->is_sink) {
            if (i->tr_cap < 0)
                consistencyFailure("passive source-tree node with sink capacity");
            for (arc* a = i->first_out; a; a = a->next_out)
                if (a->r_cap > 0 && (!a->head->parent || a->head->is_sink))
                    consistencyFailure("passive source-tree node with a residual exit");
        } else {
            if (i->tr_cap > 0)
                consistencyFailure("passive sink-tree node with source capacity");
            for (arc* a = i->first_out; a; a = a->next_out)
                if (a->sister->r_cap > 0 && (!a->head->parent || !a->head->is_sink))
                    consistencyFailure("passive sink-tree node with a residual entry");
        }
    }
}

// The operations of this file for the four capacity combinations of graph.cpp.
#define GRAPH_INSTANTIATE(C, T, F)                                                             \
    template F Graph<C, T, F>::maxflow(bool, Block<int>*);                                     \
    template void Graph<C, T, F>::test_consistency(Graph<C, T, F>::node*);

GRAPH_INSTANTIATE(int, int, int)
GRAPH_INSTANTIATE(short, int, int)
GRAPH_INSTANTIATE(float, float, float)
GRAPH_INSTANTIATE(double, double, double)
