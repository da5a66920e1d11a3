// orientedPb: the boundary detectors' common last steps, oriented non-maximum suppression and the
// assembly of per-orientation probability maps into one strength map and one orientation map.
//
// Oriented non-maximum suppression thins one orientation's boundary map to ridges one pixel wide.
// A pixel survives when its value is not smaller than the map's value at the two points where the
// line across the edge direction leaves its 3 x 3 neighbourhood; each of those values is
// interpolated linearly between the straight neighbour A and the diagonal neighbour B that bracket
// the line, at distance d from A: v = A + (B - A) d. Evaluated in this form, v is exactly A when
// A and B are equal, so a flat plateau survives whole whatever d is.
//
// theta follows the edge orientation map (the edge line's angle from the +x axis, columns to the
// right, towards +y, rows downwards), so theta = 0 compares each pixel with the pixels above and
// below it and theta = pi/2 with those left and right. A side is tested only where both of its
// neighbours exist: border pixels are compared on the inner side only. All values are read from
// the input, so no decision depends on another.
//
// Everything here prints nothing, keeps no state between calls and may run on several threads at
// once; a refusal is thrown as polarcut::Error, a lack of memory as std::bad_alloc.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace boundary {

/// Thins `prob` (1-channel 32-bit float, not changed; another type throws polarcut::Error)
/// across the edge direction `theta` (radians). Returns a new map of `prob`'s size: `prob`'s
/// value, bit for bit, where the pixel survives and 0 where a neighbour value across the edge is
/// strictly larger. A theta below -pi/2 (or not a number) selects no direction and returns an
/// unsuppressed copy.
cv::Mat nonMaxSuppression(const cv::Mat& prob, double theta);

/// nonMaxSuppression with an edge direction per pixel: `theta` (1-channel 32-bit float, `prob`'s
/// size, else polarcut::Error) holds each pixel's own theta; a pixel whose theta selects no
/// direction is kept.
cv::Mat nonMaxSuppressionOriented(const cv::Mat& prob, const cv::Mat& theta);

/// Orientation choice, smoothing, thinning and assembly: `orientedPb` holds one h x w float
/// probability map per orientation, `gtheta` their angles. Every pixel takes the orientation with
/// the largest raw probability (ties to the lowest index); each orientation's map is fitted with a
/// parabola of radius 2.5 and, when `thin`, thinned with nonMaxSuppression; `pb` receives at
/// every pixel max(0, its own orientation's value) clamped to at most 1, `theta` that
/// orientation's angle. Both are (re)created as h x w float matrices. The maps are not changed.
void assembleOrientedPb(const std::vector<cv::Mat>& orientedPb, const double* gtheta, bool thin, cv::Mat& pb,
                        cv::Mat& theta);

/// The same, fitting each map over itself: the caller gives up the maps' contents.
void assembleOrientedPbInPlace(const std::vector<cv::Mat>& orientedPb, const double* gtheta, bool thin,
                               cv::Mat& pb, cv::Mat& theta);

}  // namespace boundary
