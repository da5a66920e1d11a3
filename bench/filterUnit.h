// filterUnitSeconds: the unit of the speed figures, one single-threaded 33 x 33 cv::filter2D of a
// 640 x 480 float image (the best of five), so that a figure is comparable across machines, and
// a run on a machine that is slow for the moment shows as such.
#pragma once

#include <algorithm>
#include <chrono>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

inline double filterUnitSeconds()
{
    cv::Mat src(480, 640, CV_32FC1), dst;
    cv::randu(src, 0.0, 1.0);
    cv::Mat kernel(33, 33, CV_32FC1);
    cv::randu(kernel, -1.0, 1.0);
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    double best = 1e9;
    for (int k = 0; k < 5; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        cv::filter2D(src, dst, CV_32F, kernel);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    cv::setNumThreads(threads);
    return best;
}
