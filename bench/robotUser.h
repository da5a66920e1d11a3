// robotUser: the "robot user" of the interactive-segmentation literature, which measures a
// click-to-segment method by the correction clicks it needs.
//
// Click 1 is the fixation (a positive click). After each result the robot compares the mask with
// the truth and clicks once more, at the pixel farthest from the boundary of the largest error
// region: a positive click where object was missed, a negative click where background was taken.
// It stops after `maxClicks` clicks or as soon as IoU >= `stopIoU`. Per photo it records the IoU
// after every click k = 1..maxClicks; a photo that stopped keeps its last value for the clicks it
// did not need. Over a set it reports IoU@k (mean IoU after k clicks) and NoC@t (mean number of
// clicks to reach IoU t; maxClicks where never reached).
//
// Conventions, as the published figures were made:
// - masks are CV_8UC1, foreground >= 128; IoU = |pred & true| / |pred | true|, 0 when both are empty;
// - error regions are the 4-connected components of missed object (true and not predicted) and of
//   taken background (predicted and not true), each kind labelled on its own; the largest by pixel
//   count wins, of either kind; on a tie the one whose first pixel comes first in row-major order;
// - the farthest pixel is the maximum of the exact Euclidean distance transform of the region,
//   distance to the nearest pixel outside it, the image border counting as its boundary (a pixel
//   on the border is at distance 1); on a tie the first maximum in row-major order.
#pragma once

#include <functional>
#include <vector>

#include <opencv2/core.hpp>

namespace robotuser {

struct Click
{
    cv::Point at;   // x is the column, 0-based
    bool positive;  // true: "this belongs to the object"; false: "this does not"
};

// A method under test: the clicks so far (the first is the fixation) -> a CV_8UC1 mask of the
// image's size.
using Segmenter = std::function<cv::Mat(const std::vector<Click>&)>;

struct Options
{
    int maxClicks = 20;
    double stopIoU = 0.90;
};

// IoU of two CV_8UC1 masks of one size (foreground >= 128).
double iou(const cv::Mat& pred, const cv::Mat& truth);

// The robot's next click for `pred` against `truth`. Returns false (and leaves `click` alone) when
// the mask has no error.
bool nextClick(const cv::Mat& pred, const cv::Mat& truth, Click& click);

struct Run
{
    std::vector<Click> clicks;  // the clicks given, the fixation first
    std::vector<double> iou;    // iou[k-1]: IoU after k clicks, k = 1..maxClicks (kept after a stop)
};

// Runs the protocol on one photo: `fixation` is click 1.
Run runProtocol(const cv::Mat& truth, cv::Point fixation, const Segmenter& segment, const Options& options = {});

// Clicks needed to reach IoU >= threshold: the first k with iou[k-1] >= threshold, or
// iou.size() (the click budget) where never reached.
int clicksToReach(const Run& run, double threshold);

struct Summary
{
    size_t n = 0;
    double iouAt1 = 0, iouAt3 = 0, iouAt5 = 0, noc85 = 0, noc90 = 0;
};

// Means over the runs (all with the same click budget, at least 5).
Summary summarise(const std::vector<const Run*>& runs);

}  // namespace robotuser
