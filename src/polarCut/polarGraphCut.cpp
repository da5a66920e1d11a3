// polarGraphCut: the polar graph's minimum cut, by the shortest closed path of its dual or by the
// min-cut solver (see polarGraphCut.h).
//
// The graph is announced to the solver with its final size (width * height nodes,
// 2 * width * height edges), so its arrays never grow while it is built. Node indices equal the
// cells' row-major indices.
#include "polarCut/polarGraphCut.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// The solver's operations keep the default visibility wherever this file is compiled: their
// out-of-line part is the program's (graph.cpp, maxflow.cpp), never this object's.
#pragma GCC visibility push(default)
#include "core/graph.h"
#pragma GCC visibility pop
#include "polarCut/shortestCycleCut.h"

namespace polarplot {

namespace {

typedef Graph<float, float, float> PolarGraph;

constexpr float kTerminalCap = 100;                ///< ties of the centre and the rim
constexpr int kRimColumns = 9;                     ///< columns > width - 10 go to the sink
constexpr unsigned char kInside = 255;
constexpr unsigned char kOutside = 0;
// Faces settled per face of the graph after which the shortest closed path search hands over to
// the flow solver. A plot with a clear closed contour is mostly cut by the first search, which
// settles a fraction of the faces; a textured photo's plot can need the first search to settle
// most of the strip and then a dozen interval searches guided by its distances (measured on
// 640 x 480 photos: up to 4.5 faces per face in all; a plot of noise 801 columns wide: 2.4, in
// a quarter of the time of the flow solver). Beyond this the flow solver is the better bet.
constexpr double kCycleSearchWork = 6.0;

}  // namespace

void cutPlot(const double* plot, int width, int height, unsigned char* labels,
             void (*solverError)(char*), const PolarCell* outside, int outsideCount)
{
    const int rimFirst = std::max(1, width - kRimColumns);  // first column tied to the sink

    // Capacities to the next radius (radial[row * width + col], col < width - 1) and to the
    // next angle (angular[row * width + col]), as polarGraphCut.h gives them (e^(-20 m) is
    // evaluated as exp(-20 m): the same value up to rounding).
    const std::size_t cells = std::size_t(width) * height;
    std::vector<float> radial(cells, 0.0f), angular(cells, 0.0f);
    {
        auto capacities = [&](const double* a, const double* b, int n, float* out) {
            for (int c = 0; c < n; ++c) {
                double m = (a[c] + b[c]) / 2;
                // not a number counts as no evidence
                out[c] = !(m >= kEvidenceThreshold) ? float(kNoEvidenceCap)
                                                    : float(std::exp(kEvidenceDecay * m));
            }
        };
        // the two halves of the rows side by side (each value is computed alone: the same
        // arrays as row by row)
        shortestcycle::bothHalves([&](int half) {
            const int rowEnd = int(std::int64_t(height) * (half + 1) / 2);
            for (int row = int(std::int64_t(height) * half / 2); row < rowEnd; ++row) {
                const double* here = plot + std::size_t(row) * width;
                capacities(here, here + 1, width - 1, radial.data() + std::size_t(row) * width);
                if (height > 1) {
                    const double* next = plot + std::size_t(row + 1 < height ? row + 1 : 0) * width;
                    capacities(here, next, width, angular.data() + std::size_t(row) * width);
                }
            }
        });
    }

    // cells kept outside: the radial edges from each outwards cannot be cut
    for (int k = 0; k < outsideCount; ++k) {
        const PolarCell& cell = outside[k];
        if (cell.row < 0 || cell.row >= height || cell.col < 1)
            continue;
        float* r = radial.data() + std::size_t(cell.row) * width;
        for (int col = cell.col; col < width - 1; ++col)
            r[col] = kKeptOutsideCap;
    }

    // The shortest closed path of the dual graph is the cut; where it gives up, a maximum flow.
    if (cutAlongShortestCycle(radial.data(), angular.data(), width, height, rimFirst, labels,
                              kCycleSearchWork))
        return;

    // An initial flow: every row on its own is a path from the centre to the first rim column;
    // push its bottleneck along it. The solver then only has to find the flow that changes
    // rows, and the residual network (hence the cut) is the one of the plain problem.
    std::vector<float> rowFlow(std::size_t(height), 0.0f);
    if (width > 1)
        for (int row = 0; row < height; ++row) {
            const float* r = radial.data() + std::size_t(row) * width;
            float f = kTerminalCap;
            for (int col = 0; col < rimFirst; ++col)
                f = std::min(f, r[col]);
            rowFlow[row] = f;
        }

    // one node per cell, row-major
    PolarGraph g(width * height, 2 * width * height, solverError);
    g.add_node(width * height);

    // tie the centre to the source and the rim to the sink (less what the rows carry already)
    for (int row = 0; row < height; ++row) {
        const int base = row * width;
        const float f = rowFlow[row];
        g.add_tweights(base, kTerminalCap - f, 0);
        for (int col = rimFirst; col < width; ++col)
            g.add_tweights(base + col, 0, col == rimFirst ? kTerminalCap - f : kTerminalCap);
    }

    // join each cell to its next radius and its next angle (the last row to the first)
    for (int row = 0; row < height; ++row) {
        const int base = row * width;
        const int nextBase = (row + 1 < height ? row + 1 : 0) * width;
        const float* r = radial.data() + std::size_t(base);
        const float* a = angular.data() + std::size_t(base);
        const float f = rowFlow[row];
        for (int col = 0; col < width; ++col) {
            if (col + 1 < width) {
                const float carried = col < rimFirst ? f : 0.0f;
                g.add_edge(base + col, base + col + 1, r[col] - carried, r[col] + carried);
            }
            if (nextBase != base)
                g.add_edge(base + col, nextBase + col, a[col], a[col]);
        }
    }

    g.maxflow();

    // label the fixation side; free nodes count as inside
    for (int k = 0; k < width * height; ++k)
        labels[k] = g.what_segment(k, PolarGraph::SOURCE_SIDE) == PolarGraph::SOURCE_SIDE ? kInside
                                                                                      : kOutside;
}

}  // namespace polarplot
