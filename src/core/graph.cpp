// graph: construction, reset and array growth of the min-cut solver (the algorithm itself is in
// maxflow.cpp).
//
// The node and arc arrays grow by half their capacity when full. Records link to each other by
// pointers, so a grown array is copied to its new place and every link into it is shifted by
// the distance it moved, while the old array is still valid: heads of arcs for the node array;
// first-arc links of nodes, next-arc links and sisters of arcs for the arc array. Search-tree
// parents are not shifted (arcs must not be added between two maxflow calls that reuse trees).
#include "core/graph.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMinReserve = 16;  ///< least number of nodes and of edges reserved up front

}  // namespace

template <typename captype, typename tcaptype, typename flowtype>
Graph<captype, tcaptype, flowtype>::Graph(int node_num_max, int edge_num_max,
                                          void (*err_function)(char*))
    : node_num(0),
      nodeptr_pool(nullptr),
      error_function(err_function),
      total_flow(0),
      maxflow_calls(0),
      changed_list(nullptr),
      queue_front{nullptr, nullptr},
      queue_last{nullptr, nullptr},
      orphan_head(nullptr),
      orphan_tail(nullptr),
      time_counter(0)
{
    std::size_t node_cap = node_num_max < kMinReserve ? kMinReserve : std::size_t(node_num_max);
    std::size_t arc_cap = 2 * (edge_num_max < kMinReserve ? kMinReserve : std::size_t(edge_num_max));

    nodes = static_cast<node*>(std::malloc(node_cap * sizeof(node)));
    arcs = static_cast<arc*>(std::malloc(arc_cap * sizeof(arc)));
    if (!nodes || !arcs)
        fatal(blockdetail::kNoMemory);

    node_end = nodes;
    node_cap_end = nodes + node_cap;
    arc_last = arcs;
    arc_cap_end = arcs + arc_cap;
}

template <typename captype, typename tcaptype, typename flowtype>
Graph<captype, tcaptype, flowtype>::~Graph()
{
    delete nodeptr_pool;
    std::free(nodes);
    std::free(arcs);
}

template <typename captype, typename tcaptype, typename flowtype>
void Graph<captype, tcaptype, flowtype>::reset()
{
    node_end = nodes;
    arc_last = arcs;
    node_num = 0;

    delete nodeptr_pool;
    nodeptr_pool = nullptr;

    maxflow_calls = 0;
    total_flow = 0;
}

template <typename captype, typename tcaptype, typename flowtype>
void Graph<captype, tcaptype, flowtype>::reallocate_nodes(int num)
{
    std::size_t old_cap = std::size_t(node_cap_end - nodes);
    std::size_t new_cap = old_cap + old_cap / 2;
    if (new_cap < std::size_t(node_num) + std::size_t(num))
        new_cap = std::size_t(node_num) + std::size_t(num);

    node* moved = static_cast<node*>(std::malloc(new_cap * sizeof(node)));
    if (!moved)
        fatal(blockdetail::kNoMemory);
    if (node_num > 0)
        std::memcpy(static_cast<void*>(moved), nodes, std::size_t(node_num) * sizeof(node));

    // Shift the arc heads into the new array.
    for (arc* a = arcs; a < arc_last; ++a)
        a->head = moved + (a->head - nodes);

    std::free(nodes);
    nodes = moved;
    node_end = nodes + node_num;
    node_cap_end = nodes + new_cap;
}

template <typename captype, typename tcaptype, typename flowtype>
void Graph<captype, tcaptype, flowtype>::reallocate_arcs()
{
    std::size_t old_cap = std::size_t(arc_cap_end - arcs);
    std::size_t used = std::size_t(arc_last - arcs);
    std::size_t new_cap = old_cap + old_cap / 2;
    if (new_cap & 1)
        ++new_cap;  // arc pairs stay whole

    arc* moved = static_cast<arc*>(std::malloc(new_cap * sizeof(arc)));
    if (!moved)
        fatal(blockdetail::kNoMemory);
    if (used > 0)
        std::memcpy(static_cast<void*>(moved), arcs, used * sizeof(arc));

    // Shift every link into the arc array: first arcs of nodes, next arcs and sisters.
    for (node* i = nodes; i < node_end; ++i)
        if (i->first_out)
            i->first_out = moved + (i->first_out - arcs);
    for (arc* a = moved; a < moved + used; ++a) {
        if (a->next_out)
            a->next_out = moved + (a->next_out - arcs);
        a->sister = moved + (a->sister - arcs);
    }

    std::free(arcs);
    arcs = moved;
    arc_last = arcs + used;
    arc_cap_end = arcs + new_cap;
}

// The four capacity combinations the library offers.
template class Graph<int, int, int>;
template class Graph<short, int, int>;
template class Graph<float, float, float>;
template class Graph<double, double, double>;
