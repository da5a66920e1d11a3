#include "pipeline.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "core/createPolarPlot.h"
#include "layer/segmentationLayer.h"

namespace qualitytest {
namespace {

class ReadableLayer : public segLayer
{
public:
    size_t numContours() const { return allContours.size(); }
    const std::vector<cv::Point>& contour(size_t i) const { return *allContours[i]; }
    const cv::Mat& boundary() const { return pbBoundary; }
    const cv::Mat& orientation() const { return edgeOri; }
};

}  // namespace

Segmentation polarCut(const cv::Mat& bgr, cv::Point fix)
{
    // each segmentation starts from a fresh process's state, as one run of the command does
    resetMaxIntensityForTesting();
    ReadableLayer layer;
    testing::internal::CaptureStdout();
    layer.setImage(bgr);
    layer.edgeCGTG();
    layer.generatePbBoundary();
    layer.allocateMemForContours();
    layer.assignFixPt(fix.x, fix.y);
    layer.segmentCurrFix();
    testing::internal::GetCapturedStdout();
    Segmentation s;
    s.polar = cv::Mat(bgr.size(), CV_8UC1, cv::Scalar(0));
    if (layer.numContours() == 1)
        cv::drawContours(s.polar, std::vector<std::vector<cv::Point>>{layer.contour(0)}, 0, cv::Scalar(255), cv::FILLED,
                         cv::LINE_8);
    s.boundary = layer.boundary().clone();
    s.orientation = layer.orientation().clone();
    return s;
}

Scores score(const cv::Mat& pred, const cv::Mat& truth)
{
    const cv::Mat p = pred >= 128, t = truth >= 128;
    const double tp = cv::countNonZero(p & t), np = cv::countNonZero(p), nt = cv::countNonZero(t);
    const double precision = np > 0 ? tp / np : 0, recall = nt > 0 ? tp / nt : 0;
    Scores s;
    s.F = precision + recall > 0 ? 2 * precision * recall / (precision + recall) : 0;
    s.IoU = np + nt - tp > 0 ? tp / (np + nt - tp) : 0;
    return s;
}

}  // namespace qualitytest
