/*
 * Draws a two-colour test image pixel by pixel, its disc set apart by pattern alone.
 */
#include "fixtures.h"

#include <cmath>

namespace testutil {

cv::Mat texturedDisc(int width, int height, cv::Point2d centre, double radius)
{
    const cv::Vec3f dark(60, 70, 80), light(180, 170, 160);
    cv::Mat im(height, width, CV_32FC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool inside = std::hypot(x - centre.x, y - centre.y) <= radius;
            // Background rows 0 and 1 are light, 2 and 3 dark.
            const bool isLight = inside ? ((x + y) % 2 == 0) : ((y / 2) % 2 == 0);
            im.at<cv::Vec3f>(y, x) = isLight ? light : dark;
        }
    return im;
}

}  // namespace testutil
