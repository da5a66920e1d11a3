// pbCGTG: the colour-and-texture probability-of-boundary detector and the oriented non-maximum
// suppression it thins its maps with.
#pragma once

#include <opencv2/core.hpp>

// ---- non-maximum suppression (boundaryDetectors/orientedPb.h) -------------------------------
//
// Oriented non-maximum suppression thins one orientation's boundary map to ridges one pixel wide:
// a pixel survives when its value is not smaller than the map's values interpolated across the
// edge direction theta (the edge line's angle from +x, columns, towards +y, rows downwards) on
// both sides; border pixels are compared on the inner side only.

/// Thins `prob` (1-channel 32-bit float, not changed) across the edge direction `theta`
/// (radians). Returns a new map of `prob`'s size: `prob`'s value, bit for bit, where the pixel
/// survives and 0 where a neighbour value across the edge is strictly larger. A theta below
/// -pi/2 (or not a number) selects no direction and returns an unsuppressed copy.
cv::Mat nonmaxsup(const cv::Mat& prob, double theta);


// ---- probability of boundary -----------------------------------------------------------------

#include <vector>

// pbCGTG combines, per orientation o (angle o*pi/8, 8 orientations), the oriented gradients of
// L, a, b (detCG) and texture (detTG) in a logistic model
//     pb_o = 1 / (1 + exp(-(-4.5016 + 1.6921 L + 0.9562 a + 1.0045 b + 2.8116 T))),
// picks at every pixel the orientation with the largest pb_o (before any smoothing; ties to the
// lowest index), fits a parabola of radius 2.5 to every orientation's map, thins it with
// nonmaxsup, and keeps at every pixel the value of its own winning orientation, clamped to
// [0, 1]. The orientation map holds the winning angle at every pixel (boundaryDetectors/
// pbDetectors.h).

/// Colour-and-texture boundary probability of `im` (3 channels B, G, R, 32-bit float, 0..255).
/// Writes strengths in [0, 1] into `grad` and angles k*pi/8 into `ori` for every pixel of im's
/// extent; both are 1-channel 32-bit float and at least im's size (otherwise they are
/// (re)allocated to it). Prints its progress on standard output.
void pbCGTG(const cv::Mat& im, cv::Mat& grad, cv::Mat& ori);
/// pbCGTG without the thinning: the strengths are the fitted maps of the winning orientation.
void pbCGTG_NoMaxSup(const cv::Mat& im, cv::Mat& grad, cv::Mat& ori);
