#include "boundaryDetectors/sobelCanny.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "base/error.h"

namespace boundary {

namespace {

// Canny's hysteresis thresholds and aperture.
constexpr double kCannyLow = 30.0;
constexpr double kCannyHigh = 60.0;
constexpr int kCannyAperture = 3;

// Gaussian smoothing of the grey image before the derivatives: kernel size and sigma.
constexpr int kSmoothSize = 5;
constexpr double kSmoothSigma = 0.5;

// Stands in for a zero vertical derivative, so that atan(-dx / dy) of a vertical edge is +-pi/2.
constexpr double kTinyDy = 1e-11;

constexpr double kPi = 3.141592653589793;

}  // namespace

void sobelCannyEdges(cv::Mat& imgGray_uchar, cv::Mat& edgeGrad_float, cv::Mat& edgeOri_float)
{
    if (imgGray_uchar.type() != CV_8UC1)
        throw polarcut::Error("Sobel edges: the grey image is not 1-channel 8-bit");
    if (edgeGrad_float.type() != CV_32FC1 || edgeOri_float.type() != CV_32FC1 ||
        edgeGrad_float.size() != imgGray_uchar.size() || edgeOri_float.size() != imgGray_uchar.size())
        throw polarcut::Error("Sobel edges: the maps are not 1-channel 32-bit float maps of the grey image's size");

    const int height = imgGray_uchar.rows;
    const int width = imgGray_uchar.cols;
    edgeGrad_float.setTo(0);
    edgeOri_float.setTo(0);
    if (imgGray_uchar.empty())
        return;

    // edge pixels: Canny on the image as given
    cv::Mat cannyEdge_uchar;
    cv::Canny(imgGray_uchar, cannyEdge_uchar, kCannyLow, kCannyHigh, kCannyAperture);

    // smooth the grey image in place
    cv::GaussianBlur(imgGray_uchar, imgGray_uchar, cv::Size(kSmoothSize, kSmoothSize),
                     kSmoothSigma, 0.0, cv::BORDER_REPLICATE);

    // Scharr derivatives of the smoothed image
    cv::Mat tmp, gx, gy;
    cv::Sobel(imgGray_uchar, tmp, CV_16S, 1, 0, cv::FILTER_SCHARR, 1.0, 0.0, cv::BORDER_REPLICATE);
    tmp.convertTo(gx, CV_32F);
    cv::Sobel(imgGray_uchar, tmp, CV_16S, 0, 1, cv::FILTER_SCHARR, 1.0, 0.0, cv::BORDER_REPLICATE);
    tmp.convertTo(gy, CV_32F);

    // magnitude and edge direction at the edge pixels
    for (int i = 0; i < height; ++i) {
        const uchar* canny = cannyEdge_uchar.ptr<uchar>(i);
        const float* gxRow = gx.ptr<float>(i);
        const float* gyRow = gy.ptr<float>(i);
        float* grad = edgeGrad_float.ptr<float>(i);
        float* ori = edgeOri_float.ptr<float>(i);
        for (int j = 0; j < width; ++j) {
            if (canny[j] == 0)
                continue;
            const float dx = gxRow[j];
            const float dy = gyRow[j];
            grad[j] = static_cast<float>(
                std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));
            float theta = static_cast<float>(dy != 0.0f ? std::atan(-dx / dy)
                                                        : std::atan(-dx / kTinyDy));
            if (theta < 0.0f)
                theta = static_cast<float>(theta + kPi);
            // dx = dy = 0 gives -0; store a plain 0
            ori[j] = theta == 0.0f ? 0.0f : theta;
        }
    }

    // normalise the strongest pixel to 1; with no positive strength the map stays all zero
    double maxVal = 0.0;
    cv::minMaxLoc(edgeGrad_float, nullptr, &maxVal);
    if (maxVal > 0.0)
        edgeGrad_float.convertTo(edgeGrad_float, CV_32F, 1.0 / maxVal, 0.0);
}

}  // namespace boundary
