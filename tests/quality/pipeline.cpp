/*
 * Builds the two masks the quality tests compare and scores a mask against the true one. One
 * boundary map is computed and then cut twice, plainly and refined, so a difference between the
 * masks comes from the method alone.
 */
#include "pipeline.h"

#include <opencv2/imgproc.hpp>

#include "polarcut/polarcut.h"

namespace qualitytest {

Segmentation polarCut(const cv::Mat& bgr, cv::Point fix)
{
    const polarcut::Boundary b = polarcut::boundary(polarcut::edges(bgr));
    const polarcut::Region polar = polarcut::segment(b, fix);
    Segmentation s;
    s.polar = cv::Mat(bgr.size(), CV_8UC1, cv::Scalar(0));
    if (polar.found)
        cv::drawContours(s.polar, std::vector<std::vector<cv::Point>>{polar.contour}, 0, cv::Scalar(255), cv::FILLED,
                         cv::LINE_8);
    polarcut::SegmentOptions refined;
    refined.method = polarcut::Method::Refined;
    s.refined = polarcut::segment(b, fix, refined).mask;
    s.boundary = b.map;
    s.orientation = b.orientation;
    return s;
}

Scores score(const cv::Mat& pred, const cv::Mat& truth)
{
    const cv::Mat p = pred >= 128, t = truth >= 128;
    const double tp = cv::countNonZero(p & t), np = cv::countNonZero(p), nt = cv::countNonZero(t);
    const double precision = np > 0 ? tp / np : 0, recall = nt > 0 ? tp / nt : 0;
    Scores s;
    s.F = precision + recall > 0 ? 2 * precision * recall / (precision + recall) : 0;
    // With 80 pixels shared by a prediction of 100 and a truth of 120, F is 0.727 and IoU is 80 /
    // 140 = 0.571.
    s.IoU = np + nt - tp > 0 ? tp / (np + nt - tp) : 0;
    return s;
}

}  // namespace qualitytest
