// polarGraphCut: the minimum cut of the polar boundary plot's graph, labelled cell by cell.
//
// Every cell of the plot (rows = degrees of angle, columns = pixels of radius) is a node; column
// 0 is tied to the source and the last nine columns to the sink (capacity 100); each cell is
// joined to its next radius and its next angle (the last row to the first) with the capacity
// 50 where the mean m of the two cells' values is below 5/255 (or not a number), else e^(-20 m).
// The cut is first sought as the shortest closed path of the dual graph (polarCut/shortestCycleCut.h),
// which is the same minimum cut; where that search gives up, the graph is cut by the min-cut
// solver (core/graph.h). Nothing here keeps state from one call to the next, prints or ends the
// process: several threads may cut at once.
//
// Usage:
//   polarplot::cutPlot(plot, width_polar, 360, labels, solverError);
//
// Details: `plot` and `labels` hold width * height elements, index row * width + col; the plot
// is not changed. Cells on the fixation side are labelled 255, the others 0; cells in neither
// search tree after the flow (free nodes) count as inside. `solverError` (may be null) receives
// the solver's fatal message before the solver would end the process; one that throws leaves the
// cut by its exception instead.
#pragma once

namespace polarplot {

constexpr double kEvidenceThreshold = 5.0 / 255.0; ///< mean plot value below this: no evidence
constexpr double kNoEvidenceCap = 50;              ///< capacity of an edge without evidence
constexpr double kEvidenceDecay = -20;             ///< capacity e^(-20 m) across evidence

/// A cell of the plot: its row (angle) and column (radius).
struct PolarCell
{
    int row = 0;
    int col = 0;
};

/// Capacity of the radial edges that keep a cell outside (more than any cut of the plain graph,
/// whose edges are at most 50 on 360 rows).
constexpr float kKeptOutsideCap = 1e6f;

/// Labels `labels[row * width + col]` 255 on the fixation side of the minimum cut of `plot`
/// (height rows by width columns, values in [0, 1]) and 0 elsewhere. Each of the `outsideCount`
/// cells `outside` (may be null when the count is 0) and every cell beyond it on its row is kept
/// on the rim's side: the radial edges from it outwards get kKeptOutsideCap, so the cut crosses
/// its row nearer the centre (the region stays star-shaped about the fixation).
void cutPlot(const double* plot, int width, int height, unsigned char* labels,
             void (*solverError)(char*), const PolarCell* outside = nullptr, int outsideCount = 0);

}  // namespace polarplot
