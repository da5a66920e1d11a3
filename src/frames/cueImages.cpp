// cueImages: colour pictures of flow and disparity, and disparity in SGBM's fixed point.
#include "frames/cueImages.h"

#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>

namespace polarcut {

namespace {

// Fixed point of SGBM and of the 16-bit disparity files: 1/16 pixel.
constexpr double kFixedPointScale = 16.0;

// `m` with every value that is not finite replaced by 0.
cv::Mat finiteOnly(const cv::Mat& m)
{
    cv::Mat out = m.clone();
    cv::patchNaNs(out, 0.0);  // NaN; infinities below
    out.setTo(0.0, ~(cv::abs(out) <= std::numeric_limits<float>::max()));
    return out;
}

}  // namespace

cv::Mat flowPicture(const cv::Mat& flow)
{
    CV_Assert(flow.type() == CV_32FC2);
    cv::Mat uv[2];
    cv::split(finiteOnly(flow.reshape(1)).reshape(2), uv);

    // direction as hue (OpenCV's 8-bit hue is degrees / 2), length as saturation
    cv::Mat magnitude, angle;
    cv::cartToPolar(uv[0], uv[1], magnitude, angle, true);
    double maxMagnitude = 0;
    cv::minMaxLoc(magnitude, nullptr, &maxMagnitude);
    cv::Mat hsv[3];
    angle.convertTo(hsv[0], CV_8U, 0.5);
    magnitude.convertTo(hsv[1], CV_8U, maxMagnitude > 0 ? 255.0 / maxMagnitude : 0.0);
    hsv[2] = cv::Mat(flow.size(), CV_8UC1, cv::Scalar(255));
    cv::Mat hsvImage, bgr;
    cv::merge(hsv, 3, hsvImage);
    cv::cvtColor(hsvImage, bgr, cv::COLOR_HSV2BGR);
    return bgr;
}

cv::Mat disparityPicture(const cv::Mat& disparity)
{
    CV_Assert(disparity.type() == CV_32FC1);
    const cv::Mat d = finiteOnly(disparity);
    double maxDisparity = 0;
    cv::minMaxLoc(d, nullptr, &maxDisparity);
    cv::Mat d_uchar, bgr;
    d.convertTo(d_uchar, CV_8U, maxDisparity > 0 ? 255.0 / maxDisparity : 0.0);
    cv::applyColorMap(d_uchar, bgr, cv::COLORMAP_TURBO);
    return bgr;
}

cv::Mat disparityFixedPoint(const cv::Mat& disparity)
{
    CV_Assert(disparity.type() == CV_32FC1);
    cv::Mat fixed;
    finiteOnly(disparity).convertTo(fixed, CV_16U, kFixedPointScale);  // rounds and saturates
    return fixed;
}

}  // namespace polarcut
