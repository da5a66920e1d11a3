// shortestCycleCut: the minimum cut of the polar graph as the shortest closed path of its dual.
//
// The polar graph is a grid on a cylinder: cells (row t, column c), each joined to its next
// column by a radial edge and to the same column of the next row (the last row to the first) by
// an angular edge, both with symmetric capacities; column 0 is tied to the source and the columns
// c >= rimFirst to the sink, with ties stronger than any edge (100 against at most 50). A tie
// stronger than every edge is never cut by a minimum cut: moving the cells of a cut tie to their
// terminal's side saves the tie and cuts at most one edge per such cell instead. So column 0 lies
// on the source side and the rim on the sink side, and a minimum cut cuts edges between columns
// 0..rimFirst only. That graph is planar, with the source on the inner and the sink on the outer
// boundary of the annulus, and its cuts are the closed paths of the dual graph that go around the
// annulus once: the minimum cut is the shortest such path (edge lengths = capacities).
// (How the path is found: polarCut/cycleSearch.h and shortestCycleCut.cpp.)
//
// Usage: cutAlongShortestCycle(radial, angular, width, height, rimFirst, labels, workLimit);
// radial[t * width + c] is the capacity of (t, c)-(t, c + 1), angular[t * width + c] that of
// (t, c)-(t + 1, c) (row height - 1 to row 0).
//
// Details: the search gives up (returns false, labels unspecified) when a capacity it would use
// is not positive and finite, when fewer than 8 rows are given, when a path shorter than the
// one found may leave the strip (from the first start row, the cut then starts over from the
// second), or when it has settled more than workLimit faces per face of the graph, both start
// rows counted (plots without a clear closed contour, such as noise); the caller then cuts with
// a maximum-flow solver. Capacity sums that differ by less than their rounding (1e-12 relative)
// count as equal when the number of cells inside decides. Memory is
// taken with calloc (or left uninitialised where a flag says what is valid), whose pages are
// not touched until used, so a search that settles few faces costs little. A thread keeps the
// memory of its last cut of a plot of up to about 970 columns for its next one (about 33 MiB
// for the corner of a 640 x 480 image; see kKeptStripBytes in shortestCycleCut.cpp): a face
// stays marked with the number of the search that reached it, which grows from cut to cut, so
// nothing needs clearing, and
// cutting fixation after fixation reuses pages already touched instead of taking fresh ones,
// whose page faults can cost more than the search itself (11 us a page on the virtual machine
// measured). Several threads may cut at once, each with its own memory.
//
// The cut includes no OpenCV header: its sources use OpenCV's parallel loop only in the library
// (the relocatable object of the polar cut defines POLARCUT_CUT_WITHOUT_OPENCV, and then the
// halves are searched one after the other, with the same results, and no memory is kept from one
// cut to the next).
#pragma once

#include <cstddef>

namespace shortestcycle {

/// Strips up to this size (a plot of up to about 3900 columns) get a second one, for searching
/// the halves of an interval side by side.
constexpr std::size_t kSideBySideStripBytes = std::size_t(64) << 20;

/// Faces per face of the graph the interval searches from the first start row may settle before
/// the cut starts over from another row (see polarCut/cycleSearch.h).
constexpr double kFirstTryWork = 0.25;

/// Calls half(context, 0) and half(context, 1), side by side where OpenCV's parallel loop is at
/// hand (in the library), else one after the other.
void bothHalvesOf(void (*half)(const void* context, int k), const void* context);

/// Calls half(0) and half(1), side by side where OpenCV's parallel loop is at hand.
template <class Half>
void bothHalves(const Half& half)
{
    bothHalvesOf([](const void* context, int k) { (*static_cast<const Half*>(context))(k); }, &half);
}

}  // namespace shortestcycle

/// What one cut took: the searches run (the first one included) and the faces they settled.
struct CycleSearchStats
{
    int searches = 0;
    long long settled = 0;
    int startRows = 0;  ///< start rows tried: 2 when the cut started over from a second one
};

/// Labels `labels[t * width + c]` 255 on the fixation side of the minimum cut of the polar graph
/// described in the file comment and 0 elsewhere; false (labels unspecified) when the search
/// gives up, see the file comment. `stats`, if given, receives what the search took. The halves
/// of an interval are searched side by side when the strip of faces takes at most
/// `sideBySideBytes`, else in turn.
bool cutAlongShortestCycle(const float* radial, const float* angular, int width, int height,
                           int rimFirst, unsigned char* labels, double workLimit,
                           CycleSearchStats* stats = nullptr,
                           std::size_t sideBySideBytes = shortestcycle::kSideBySideStripBytes,
                           double firstTryWork = shortestcycle::kFirstTryWork);
