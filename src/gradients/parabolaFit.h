// parabolaFit: the oriented parabola fit (Savitzky-Golay smoothing) that the oriented gradients
// apply across each orientation's line.
//
// The fit replaces every pixel of a map by the value, at the pixel, of the least-squares parabola
// p0 + p1*a + p2*a^2 fitted to the pixel's neighbourhood, where a is the coordinate across the
// edge direction theta; the parabola is constant along the edge. The neighbourhood is an ellipse
// with semi-axis ra across the edge and rb along it (semi-axes below 1.5 are raised to 1.5). The
// map is taken as 0 outside itself; a view into a larger matrix is treated on its own. Angles are
// measured from +x (columns) towards +y (rows, downwards).
#pragma once

#include <opencv2/core.hpp>

namespace gradients {

/// The fit of `z` (1-channel 32-bit float, not changed): a new float map of z's size.
/// Reentrant.
cv::Mat parabolaFit(const cv::Mat& z, double ra, double rb, double theta);

/// The same values written over `z` (1-channel 32-bit float, held by the caller).
void parabolaFitInPlace(cv::Mat& z, double ra, double rb, double theta);

}  // namespace gradients
