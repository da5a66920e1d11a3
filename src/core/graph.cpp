// graph: construction, reset and array growth of the min-cut solver (the algorithm itself is in
// maxflow.cpp).
//
// The node and arc arrays grow by half their capacity when full (at least to what a bulk
// add_node needs; the arc capacity stays even so that arc pairs stay whole). Records link to
// each other by indices, so a moved array needs no rebasing of any link, search-tree parents
// included.
#include "core/graph.h"

#include <climits>
#include <cstdlib>

namespace {

constexpr int kMinReserve = 16;  ///< least number of nodes and of edges reserved up front
// Path and adoption steps per node and arc before push-relabel takes over: measured on polar
// graphs of photos (at most about 60) and of noise (about 800).
constexpr long long kDefaultSwitchWork = 64;

}  // namespace

template <typename captype, typename tcaptype, typename flowtype>
Graph<captype, tcaptype, flowtype>::Graph(int node_num_max, int edge_num_max,
                                          void (*err_function)(char*))
    : nodes(nullptr),
      node_num(0),
      node_cap(node_num_max < kMinReserve ? kMinReserve : node_num_max),
      arcs(nullptr),
      arc_num(0),
      arc_cap(0),
      nodeptr_pool(nullptr),
      error_function(err_function),
      total_flow(0),
      maxflow_calls(0),
      changed_list(nullptr),
      queue_front{NONE, NONE},
      queue_last{NONE, NONE},
      orphan_head(nullptr),
      orphan_tail(nullptr),
      time_counter(0),
      work(0),
      switch_work(kDefaultSwitchWork)
{
    std::size_t arcs_wanted = 2 * std::size_t(edge_num_max < kMinReserve ? kMinReserve : edge_num_max);
    if (arcs_wanted > std::size_t(INT_MAX))
        fatal(blockdetail::kNoMemory);  // arc indices are ints
    arc_cap = int(arcs_wanted);

    nodes = static_cast<node*>(std::malloc(std::size_t(node_cap) * sizeof(node)));
    arcs = static_cast<arc*>(std::malloc(std::size_t(arc_cap) * sizeof(arc)));
    if (!nodes || !arcs) {
        // a handler that throws leaves the constructor: nothing may stay allocated
        std::free(nodes);
        std::free(arcs);
        nodes = nullptr;
        arcs = nullptr;
        fatal(blockdetail::kNoMemory);
    }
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
    node_num = 0;
    arc_num = 0;

    delete nodeptr_pool;
    nodeptr_pool = nullptr;

    maxflow_calls = 0;
    total_flow = 0;
}

template <typename captype, typename tcaptype, typename flowtype>
void Graph<captype, tcaptype, flowtype>::reallocate_nodes(int num)
{
    std::size_t new_cap = std::size_t(node_cap) + std::size_t(node_cap) / 2;
    if (new_cap < std::size_t(node_num) + std::size_t(num))
        new_cap = std::size_t(node_num) + std::size_t(num);
    if (new_cap > std::size_t(INT_MAX))
        fatal(blockdetail::kNoMemory);

    node* moved = static_cast<node*>(std::realloc(nodes, new_cap * sizeof(node)));
    if (!moved)
        fatal(blockdetail::kNoMemory);
    nodes = moved;
    node_cap = int(new_cap);
}

template <typename captype, typename tcaptype, typename flowtype>
void Graph<captype, tcaptype, flowtype>::reallocate_arcs()
{
    std::size_t new_cap = std::size_t(arc_cap) + std::size_t(arc_cap) / 2;
    if (new_cap & 1)
        ++new_cap;  // arc pairs stay whole
    if (new_cap > std::size_t(INT_MAX))
        fatal(blockdetail::kNoMemory);

    arc* moved = static_cast<arc*>(std::realloc(arcs, new_cap * sizeof(arc)));
    if (!moved)
        fatal(blockdetail::kNoMemory);
    arcs = moved;
    arc_cap = int(new_cap);
}

// The four capacity combinations the library offers.
template class Graph<int, int, int>;
template class Graph<short, int, int>;
template class Graph<float, float, float>;
template class Graph<double, double, double>;
