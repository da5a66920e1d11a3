// The straightforward form of the oriented half-disc gradient, the oracle of the library's sliding
// form (src/gradients/halfDiscGradient.h): one indicator image per label, correlated with each of
// the two half-disc masks of gradients::halfDisc, 2 * ntex correlations per orientation. At every pixel the two
// correlations of label v are the weighted histograms L_v and R_v of the disc's halves (pixels
// outside the map carry no label), and the gradient is
//     chi-squared:  0.5 * sum_v (L_v - R_v)^2 / (L_v + R_v + 1e-10)
//     similarity:   d' * tsim * d with d_v = |L_v - R_v|.
// It shares only the disc's geometry with the library; the sliding form matches it up to float
// rounding. The test programs and the detectors' benchmark link it.
#pragma once

#include <opencv2/core.hpp>

/// The unsmoothed half-disc gradient of `tmap` (labels 1..ntex, any type that converts to float)
/// at radius `sigma` and angle `theta`: a new h x w float matrix. `tsim` (ntex x ntex) is read only
/// when `useChi2` != 1. Safe to call from several threads at once.
cv::Mat halfDiscGradientReference(const cv::Mat& tmap, int ntex, double sigma, double theta,
                                  const cv::Mat& tsim, int useChi2);

/// tgso's smoothed gradient from the oracle's histograms: halfDiscGradientReference, then the
/// library's parabola fit (sigma, sigma/4, theta) with negatives set to 0. The labels must be
/// integers in 1..ntex (not checked).
cv::Mat tgsoReference(const cv::Mat& tmap, int ntex, double sigma, double theta,
                      const cv::Mat& tsim, int useChi2);
