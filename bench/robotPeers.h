// robotPeers: two click-to-segment methods of OpenCV that the robot user measures beside ours,
// each following its own errors with its own clicks.
//
// Seeds are discs of radius 3 at the clicks. The image frame is background for both.
// - Watershed: flooding (Meyer's) of the Sobel magnitude of the grey image (3x3 Sobel, scaled so
//   that its maximum is 255, to 8 bits); markers: positive discs are object, negative discs and
//   the image's outermost pixels background. Unlabelled pixels are flooded in order of relief,
//   then of arrival (4-connected), each taking the label of the neighbour that reached it first;
//   no watershed lines, every pixel gets a label. (cv::watershed grows by the relief's own
//   differences between neighbours, a gradient of the gradient, and needs 2.8 more clicks for
//   0.90 on the horse set than the published figures; flooding the magnitude itself gives them.)
// - GrabCut: OpenCV's, 5 iterations from a mask: probably background everywhere, a probable-object
//   disc of radius min(w,h)/8 around each positive click, the frame (outermost pixels) and the
//   negative discs background, the positive discs object; cv::setRNGSeed(0) before each call so
//   that its k-means starts alike on every run. The region is object or probable object.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "robotUser.h"

namespace robotuser {

class WatershedPeer
{
public:
    explicit WatershedPeer(const cv::Mat& img_bgr);  // 8-bit BGR
    cv::Mat operator()(const std::vector<Click>& clicks) const;

private:
    cv::Mat relief_;  // CV_8UC1, the scaled magnitude
};

// GrabCut seeded from the clicks on an 8-bit BGR image: a CV_8UC1 0/255 mask.
cv::Mat grabCutFromClicks(const cv::Mat& img_bgr, const std::vector<Click>& clicks);

}  // namespace robotuser
