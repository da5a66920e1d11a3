/*
 * Turns a B, G, R image into three arctangent ratios per pixel; c1c2c3Of prepares float input and
 * allocates the output that toC1C2C3 checks and fills.
 */
#include "cues/c1c2c3.h"

#include <algorithm>
#include <cmath>

#include "base/error.h"

namespace cues {

namespace {

// Keeps a black pixel's ratios finite: 0 / (0 + kRatioGuard) gives atan(0) = 0.
constexpr double kRatioGuard = 1e-12;

}  // namespace

void toC1C2C3(const cv::Mat& bgr_float, cv::Mat& c1c2c3_float)
{
    if (bgr_float.type() != CV_32FC3 || c1c2c3_float.type() != CV_32FC3)
        throw polarcut::Error("the c1c2c3 conversion needs 3-channel 32-bit float images");
    if (bgr_float.size() != c1c2c3_float.size())
        throw polarcut::Error("the c1c2c3 image must have the colour image's size");
    for (int y = 0; y < bgr_float.rows; ++y) {
        // Row pointers are fetched anew because a view's rows need not be contiguous.
        const float* in = bgr_float.ptr<float>(y);
        float* out = c1c2c3_float.ptr<float>(y);
        for (int x = 0; x < bgr_float.cols; ++x, in += 3, out += 3) {
            // All three are read before any write, so input and output may share pixels. B=50,
            // G=100, R=100 gives about 0.785, 0.785, 0.464.
            const double b = in[0], g = in[1], r = in[2];
            out[0] = static_cast<float>(std::atan(r / (std::max(g, b) + kRatioGuard)));
            out[1] = static_cast<float>(std::atan(g / (std::max(r, b) + kRatioGuard)));
            out[2] = static_cast<float>(std::atan(b / (std::max(g, r) + kRatioGuard)));
        }
    }
}

cv::Mat c1c2c3Of(const cv::Mat& bgr)
{
    if (bgr.channels() != 3)
        throw polarcut::Error("the c1c2c3 conversion needs a 3-channel B, G, R image");
    cv::Mat bgr_float;
    // Keeps the channel count and applies no scaling: 8-bit 200 becomes 200.0.
    bgr.convertTo(bgr_float, CV_32F);
    cv::Mat c1c2c3_float(bgr_float.size(), CV_32FC3);
    toC1C2C3(bgr_float, c1c2c3_float);
    return c1c2c3_float;
}

}  // namespace cues
