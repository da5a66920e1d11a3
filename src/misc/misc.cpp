#include "misc/misc.h"

#include <algorithm>
#include <cmath>

#include <opencv2/highgui.hpp>

void selectFixPt(int event, int x, int y, int /*flags*/, void* fixPt)
{
    if (event != cv::EVENT_LBUTTONDOWN || fixPt == nullptr)
        return;
    cv::Point* pt = static_cast<cv::Point*>(fixPt);
    pt->x = x;
    pt->y = y;
}

namespace {

// Keeps a black pixel's ratios finite: 0 / (0 + kRatioGuard) gives atan(0) = 0.
constexpr double kRatioGuard = 1e-12;

}  // namespace

void bgrToc1c2c3(const cv::Mat& bgrImg_float, cv::Mat& c1c2c3Img_float)
{
    CV_Assert(bgrImg_float.type() == CV_32FC3 && c1c2c3Img_float.type() == CV_32FC3 &&
              bgrImg_float.size() == c1c2c3Img_float.size());
    for (int y = 0; y < bgrImg_float.rows; ++y) {
        const float* in = bgrImg_float.ptr<float>(y);
        float* out = c1c2c3Img_float.ptr<float>(y);
        for (int x = 0; x < bgrImg_float.cols; ++x, in += 3, out += 3) {
            const double b = in[0], g = in[1], r = in[2];
            out[0] = static_cast<float>(std::atan(r / (std::max(g, b) + kRatioGuard)));
            out[1] = static_cast<float>(std::atan(g / (std::max(r, b) + kRatioGuard)));
            out[2] = static_cast<float>(std::atan(b / (std::max(g, r) + kRatioGuard)));
        }
    }
}

// ---- fatal ends ------------------------------------------------------------------------------

#include <unistd.h>

#include <cstdio>
#include <iostream>

void fatalExit() { endProcess(1); }

void endProcess(int status)
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    _exit(status);
}
