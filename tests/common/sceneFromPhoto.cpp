/*
 * Builds camouflage scenes by pasting a disc from one window of a texture over another window of
 * it, and measures how well two masks overlap.
 */
#include "sceneFromPhoto.h"

#include <algorithm>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace frametest {

cv::Mat skyTexture()
{
    const cv::Mat painting =
        cv::imread("/usr/share/doc/opencv-doc/examples/data/starry_night.jpg", cv::IMREAD_COLOR);
    // 752 is 170 + 582, the crop's right edge. An unreadable file loads as an empty Mat and ends
    // here too.
    if (painting.cols < 752 || painting.rows < 330)
        return cv::Mat();
    return painting(cv::Rect(170, 0, 582, 330)).clone();
}

cv::Mat discMask(cv::Size size, cv::Point centre, int radius)
{
    cv::Mat mask(size, CV_8UC1, cv::Scalar(0));
    cv::circle(mask, centre, radius, cv::Scalar(255), cv::FILLED, cv::LINE_8);
    return mask;
}

cv::Mat camouflageFrame(const cv::Mat& texture, cv::Size size, cv::Point background, cv::Point centre,
                        int radius, cv::Point object)
{
    // Cloned so the disc isn't drawn into the caller's texture.
    cv::Mat frame = texture(cv::Rect(background, size)).clone();
    texture(cv::Rect(object, size)).copyTo(frame, discMask(size, centre, radius));
    return frame;
}

double iou(const cv::Mat& a, const cv::Mat& b)
{
    const int both = cv::countNonZero((a != 0) & (b != 0));
    const int either = cv::countNonZero((a != 0) | (b != 0));
    // Two empty masks score 0, avoiding 0/0.
    return either == 0 ? 0.0 : static_cast<double>(both) / either;
}

}  // namespace frametest
