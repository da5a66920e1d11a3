// pbBG: the brightness-only probability-of-boundary detector.
//
// Per orientation o (angle o*pi/8, 8 orientations) the brightness gradient of detBG goes through
// the logistic model pb_o = 1 / (1 + exp(-(-3.6945 + 2.743 B))). Every pixel takes the
// orientation with the largest pb_o (before smoothing; ties to the lowest index); every
// orientation's map is fitted with a parabola of radius 2.5 and thinned with nonmaxsup, and each
// pixel keeps the value of its own winning orientation, clamped to [0, 1].
#pragma once

#include <opencv2/core.hpp>

/// Brightness boundary probability of `im` (3 channels B, G, R, 32-bit float, 0..255). Writes
/// strengths in [0, 1] into `grad` and angles k*pi/8 into `ori` for every pixel of im's extent;
/// both are 1-channel 32-bit float and at least im's size (otherwise they are (re)allocated to
/// it). Prints "\nCalculating Brightness gradient" and detBG's progress on standard output.
void pbBG(const cv::Mat& im, cv::Mat& grad, cv::Mat& ori);
