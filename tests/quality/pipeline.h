// The plain pipeline of the headless command (colour-and-texture edges, no cue, the filled outer
// contour when the region has exactly one) and its refinement, for the quality tests.
#pragma once

#include <opencv2/core.hpp>

namespace qualitytest {

struct Segmentation
{
    cv::Mat polar;     ///< the plain polar cut's region, 0/255 (all 0 when it gave none)
    cv::Mat refined;   ///< the refined method's region, 0/255
    cv::Mat boundary;  ///< the boundary map it was cut from
    cv::Mat orientation;
};

/// Segments `bgr` (8-bit colour) around `fix` with both methods, through the library API as one
/// run of the headless command does.
Segmentation polarCut(const cv::Mat& bgr, cv::Point fix);

/// Precision/recall F-measure and IoU of `pred` against `truth` (foreground >= 128); an empty
/// prediction scores 0.
struct Scores
{
    double F = 0, IoU = 0;
};
Scores score(const cv::Mat& pred, const cv::Mat& truth);

}  // namespace qualitytest
