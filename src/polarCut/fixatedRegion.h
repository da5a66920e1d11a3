// fixatedRegion: the region around a fixation point, segmented in polar co-ordinates from a
// boundary map and its edge orientations.
//
// The image frame is marked as a weak closed boundary (20/255) in the maps; the polar plot
// (polarCut/polarPlot.h) is built around the fixation point with 360 rows of whole degrees and
// polarSize() columns of radius and scaled by the caller's running maximum; the plot is cut
// (polarCut/polarGraphCut.h, or the caller's cut) and the cut's labels are carried back to the
// image pixel by pixel: each pixel takes the label of the polar cell of its angle (whole degrees,
// rounded down, counter-clockwise on the screen from +x) and radius (rounded down). Nothing here
// keeps state from one call to the next, prints or ends the process; the two stages' durations
// are told to the caller's callback. With its own running maximum (and the plain cut), several
// threads may segment at once.
//
// Usage:
//   double runningMax = 0;  // 0: the plot scaled by its own maximum
//   polarplot::FixatedRegionRun run;
//   run.runningMax = &runningMax;
//   polarplot::segmentFixatedRegion(pb, ori, fixX, fixY, width, height, mask.data(), run);
//
// Details: `pb` (boundary strength in [0, 1]) and `ori` (edge-line direction in radians from +x
// towards +y, image rows down) are width * height doubles, index x + width * y; the frame
// marking is left in them. The caller passes a fixation point inside the image.
#pragma once

#include <functional>
#include <vector>

namespace polarplot {

/// The two timed stages of a segmentation.
enum class PolarStage { Conversion, Cut };

/// How segmentFixatedRegion runs.
struct FixatedRegionRun
{
    /// The running maximum the plot is divided by, raised to the plot's own largest element when
    /// smaller (0: this plot alone). Must be set.
    double* runningMax = nullptr;
    /// Receives the solver's fatal message (may be null; one that throws leaves the segmentation).
    void (*solverError)(char*) = nullptr;
    /// The cut of the plot; null: cutPlot with solverError.
    void (*cut)(double* plot, int width, int height, unsigned char* labels) = nullptr;
    /// Called after each stage with its wall-clock duration in seconds.
    std::function<void(PolarStage, double)> stageDone;
    /// Image points (x, y) the region must not hold: the cut keeps each one's polar cell, and the
    /// cells beyond it on its ray, outside (polarGraphCut.h). Only with the plain cut (`cut`
    /// null: std::invalid_argument otherwise); a point on the fixation is ignored.
    std::vector<std::pair<int, int>> outside;
};

/// Number of polar columns for a fixation point: ceil of the largest distance to the four
/// corners (0, 0), (width, 0), (0, height), (width, height), plus 1.
int polarSize(int fixX, int fixY, int width, int height);

/// The polar cell (row: angle in whole degrees, rounded down, counter-clockwise on the screen from
/// +x; column: radius, truncated) pixel (x, y) falls into around (fixX, fixY).
void polarCellOf(int x, int y, int fixX, int fixY, int& row, int& col);

/// Fills `out` (width_cart * height_cart bytes) with the label of the polar cell each pixel
/// falls into (angle rounded down to whole degrees, radius truncated).
void polarToImage(const unsigned char* labels, unsigned char* out, int fixX, int fixY,
                  int width_cart, int height_cart, int width_polar);

/// Segments the region containing (fixX, fixY): fills `out` (width * height bytes, index
/// x + width * y) with 255 inside and 0 outside. Marks the image frame in `pb` (20/255) and
/// `ori` (0 on the first and last row, pi/2 on the first and last column).
void segmentFixatedRegion(double* pb, double* ori, int fixX, int fixY, int width, int height,
                          unsigned char* out, const FixatedRegionRun& run);

}  // namespace polarplot
