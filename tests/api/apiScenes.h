// Small scenes for the library API's tests.
#pragma once

#include <opencv2/imgproc.hpp>

namespace apitest {

/// A 64 x 48 scene: a plain background with one filled shape, `kind` 0..3 choosing its form and
/// colours, so that several threads can work on different images.
inline cv::Mat scene(int kind = 0)
{
    const cv::Scalar backgrounds[4] = {{40, 90, 160}, {170, 160, 150}, {30, 30, 30}, {200, 120, 60}};
    const cv::Scalar objects[4] = {{200, 180, 30}, {20, 40, 200}, {230, 230, 230}, {60, 200, 90}};
    cv::Mat im(48, 64, CV_8UC3, backgrounds[kind % 4]);
    switch (kind % 4) {
    case 0:
        cv::rectangle(im, cv::Rect(18, 12, 26, 20), objects[0], cv::FILLED);
        break;
    case 1:
        cv::circle(im, cv::Point(30, 24), 12, objects[1], cv::FILLED);
        break;
    case 2:
        cv::ellipse(im, cv::Point(34, 22), cv::Size(16, 9), 20, 0, 360, objects[2], cv::FILLED);
        break;
    default:
        cv::fillConvexPoly(im, std::vector<cv::Point>{{14, 36}, {32, 8}, {50, 36}}, objects[3]);
        break;
    }
    return im;
}

/// A point inside the shape of scene(kind).
inline cv::Point inside(int kind)
{
    const cv::Point points[4] = {{30, 22}, {30, 24}, {34, 22}, {32, 28}};
    return points[kind % 4];
}

}  // namespace apitest
