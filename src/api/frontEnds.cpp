// What the front ends share: the detectors' disc radii as they report them, the region they save
// for a contour, and the allocator's setting for a process that segments and ends.
#include <cmath>  // first: it defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <opencv2/imgproc.hpp>

#include "gradients/discRadii.h"
#include "polarcut/polarcut.h"

namespace polarcut {

std::vector<DiscRadius> discRadii(Detector d, cv::Size size)
{
    const double diag = std::hypot(size.width, size.height);
    switch (d) {
    case Detector::CGTG:
        return {{"colour_L", kColourRadius[0] * diag},
                {"colour_a", kColourRadius[1] * diag},
                {"colour_b", kColourRadius[2] * diag},
                {"texture", kTextureRadius * diag}};
    case Detector::BG:
        return {{"brightness", kBrightnessRadius * diag}};
    case Detector::Sobel:
        break;
    }
    return {};
}

cv::Mat filledRegion(const std::vector<cv::Point>& contour, cv::Size size)
{
    if (contour.empty())
        return cv::Mat();
    cv::Mat region(size, CV_8UC1, cv::Scalar(0));
    cv::drawContours(region, std::vector<std::vector<cv::Point>>{contour}, 0, cv::Scalar(255), cv::FILLED, cv::LINE_8);
    // a contour that encloses nothing (a point, a line) is no region
    if (cv::contourArea(contour) <= 0.0 || cv::countNonZero(region) == 0)
        return cv::Mat();
    return region;
}

void keepFreedMemoryForReuse()
{
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 32 << 20);  // glibc's largest
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
}

}  // namespace polarcut
