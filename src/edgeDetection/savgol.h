// savgol: the oriented parabola fit (Savitzky-Golay smoothing) and the oriented half-disc
// gradients of labels, colour and brightness, with their worker threads.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

// ---- parabola fit ----------------------------------------------------------------------------
//
// The parabola fit replaces every pixel of a map by the value, at the pixel, of the least-squares
// parabola p0 + p1*a + p2*a^2 fitted to the pixel's neighbourhood, where a is the coordinate across
// the edge direction theta; the parabola is constant along the edge (a cylindrical parabola). The
// neighbourhood is an ellipse with semi-axis ra across the edge and rb along it. Since the fit is
// linear in the data, the value p0 is one fixed weighted sum per (ra, rb, theta):
//
//   weight(u, v) = [A^-1 (1, a, a^2)]_0,   A(r, s) = sum over the window of a^(r+s),
//
// with a = -u sin(theta) + v cos(theta) for the column offset u and row offset v. The weights
// sum to 1, and in exact arithmetic theta and theta + pi give the same kernel.
//
// Angles follow the edge orientation map: theta is the direction of the edge line, measured from
// the +x axis (columns, to the right) towards the +y axis (rows, downwards).
//
// Border: the map is taken as 0 outside itself, so within floor(max(ra, rb)) pixels of the border
// the result is pulled towards 0 (a constant map is not preserved there). The filter is a
// correlation (the kernel is not flipped); a map that is a view into a larger matrix is treated
// on its own, its parent's pixels are never read.

/// Parabola fit of `z` (1-channel 32-bit float, not changed) over the elliptical window with
/// semi-axes `ra` across and `rb` along the edge direction `theta` (radians); semi-axes below
/// 1.5 are raised to 1.5. Returns a new 32-bit float map of `z`'s size holding the fitted
/// parabola's value at every pixel. Safe to call from several threads at once.
cv::Mat fitparab(const cv::Mat& z, double ra, double rb, double theta);

/// The Savitzky-Golay filter behind fitparab (polynomial degree 2, constant term): the same
/// arguments, the same lower bound of 1.5 on the semi-axes and the same result.
cv::Mat savgolFilter(const cv::Mat& z, double ra, double rb, double theta);

namespace savgol {

/// Rounds `x` to the nearest integer with halves going towards minus infinity: ceil(x) when
/// x + 0.5 > ceil(x), floor(x) otherwise (2.5 gives 2, 2.6 gives 3, -2.5 gives -3). It lives in
/// this namespace because its halves differ from the C library's ::round (halves away from 0).
double round(double x);

}  // namespace savgol


// ---- oriented half-disc gradients ------------------------------------------------------------

// ---- colour and brightness gradients ---------------------------------------------------------
