// Segments a ring through the installed library: exit status 0 when one contour is kept and its
// region holds the centre but not the corner.
#include <cmath>
#include <cstdio>

#include <opencv2/imgproc.hpp>

#include "layer/segmentationLayer.h"

// Exposes the inherited contour list so that main can count the kept contours and test points
// against the newest one.
class Layer : public segLayer
{
public:
    size_t kept() const { return allContours.size(); }
    // Needs at least one contour, since back() on an empty vector is undefined; main checks kept()
    // == 1 first.
    const std::vector<cv::Point>& latest() const { return *allContours.back(); }
};

int main()
{
    const int w = 64, h = 48;
    cv::Mat grad(h, w, CV_32FC1, cv::Scalar(0)), ori(h, w, CV_32FC1, cv::Scalar(0));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (std::abs(std::hypot(x - 32.0, y - 24.0) - 12) <= 0.5) {
                grad.at<float>(y, x) = 1;
                // Tangent direction, folded into [0, pi): adding 1.5 pi keeps fmod's input
                // positive. At (44, 24) atan2 gives 0, so the result is pi/2, a vertical edge.
                ori.at<float>(y, x) = static_cast<float>(std::fmod(std::atan2(y - 24.0, x - 32.0) + 1.5 * CV_PI, CV_PI));
            }
    Layer layer;
    layer.setImage(cv::Mat(h, w, CV_8UC3, cv::Scalar(1, 2, 3)));
    layer.copyToEdgeGrad(grad);
    layer.copyToEdgeOri(ori);
    layer.generatePbBoundary();
    layer.allocateMemForContours();
    layer.assignFixPt(32, 24);
    layer.segmentCurrFix();
    const bool ok = layer.kept() == 1 && cv::pointPolygonTest(layer.latest(), cv::Point2f(32, 24), false) > 0 &&
                    cv::pointPolygonTest(layer.latest(), cv::Point2f(2, 2), false) < 0;
    // Comes after the checks because latest() refers to a contour the layer holds.
    layer.deallocateMemForContours();
    std::printf("\noutside: %s\n", ok ? "ring segmented" : "wrong region");
    return ok ? 0 : 1;
}
