// The colour-and-texture detector on a textured disc lying on a differently textured background
// of the same mean colour: the boundary it finds is the circle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include <opencv2/imgproc.hpp>

#include "edgeDetection/pbCGTG.h"
#include "fixtures.h"
#include "layer/segmentationLayer.h"

namespace {

constexpr int kWidth = 200;
constexpr int kHeight = 150;
constexpr double kRadius = 40.0;
const cv::Point2d kCentre(100.0, 75.0);

// The shared fixture: a checkerboard disc on a striped background of the same mean colour.
cv::Mat texturedDisc() { return testutil::texturedDisc(kWidth, kHeight, kCentre, kRadius); }

TEST(TexturedDisc, BoundaryStrengthLiesOnTheCircle)
{
    const cv::Mat im = texturedDisc();
    cv::Mat grad(kHeight, kWidth, CV_32FC1), ori(kHeight, kWidth, CV_32FC1);
    testing::internal::CaptureStdout();
    pbCGTG(im, grad, ori);
    testing::internal::GetCapturedStdout();

    // Boundary strength: values above a quarter of the strongest, away from the image frame
    // where the half discs reach outside the image and see a texture edge of their own.
    constexpr int kFrame = 10;
    double maxVal = 0.0;
    cv::minMaxLoc(grad, nullptr, &maxVal);
    const double threshold = 0.25 * maxVal;
    double near = 0.0, total = 0.0;
    int ringPixels = 0, ringFound = 0;
    for (int y = kFrame; y < kHeight - kFrame; ++y)
        for (int x = kFrame; x < kWidth - kFrame; ++x) {
            const double v = grad.at<float>(y, x);
            const double dist = std::abs(std::hypot(x - kCentre.x, y - kCentre.y) - kRadius);
            if (v > threshold) {
                total += v;
                if (dist <= 2.0)
                    near += v;
            }
            if (dist <= 0.5) {
                ++ringPixels;
                // a strong edge within 2 px of this point of the circle
                float best = 0.0f;
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx)
                        best = std::max(best, grad.at<float>(y + dy, x + dx));
                if (best > 0.5 * maxVal)
                    ++ringFound;
            }
        }
    ASSERT_GT(total, 0.0);
    std::printf("strength within 2 px of the circle: %.3f; circle points with an edge: %d of %d\n",
                near / total, ringFound, ringPixels);
    EXPECT_GT(near / total, 0.9);
    EXPECT_GT(ringFound, 0.9 * ringPixels);
}

// Reads the kept contours of the layer.
class ContourLayer : public segLayer
{
public:
    size_t numContours() const { return allContours.size(); }
    const std::vector<cv::Point>& latest() const { return *allContours.back(); }
};

TEST(TexturedDisc, LayerSegmentationRecoversTheDisc)
{
    cv::Mat img;
    texturedDisc().convertTo(img, CV_8UC3);
    ContourLayer layer;
    layer.setImage(img);
    testing::internal::CaptureStdout();
    layer.edgeCGTG();
    layer.generatePbBoundary();
    layer.allocateMemForContours();
    layer.assignFixPt(static_cast<int>(kCentre.x), static_cast<int>(kCentre.y));
    const int status = layer.segmentCurrFix();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, 0);
    ASSERT_EQ(layer.numContours(), 1u);

    cv::Mat region(kHeight, kWidth, CV_8UC1, cv::Scalar(0)), disc(kHeight, kWidth, CV_8UC1, cv::Scalar(0));
    cv::drawContours(region, std::vector<std::vector<cv::Point>>{layer.latest()}, 0, cv::Scalar(255), cv::FILLED);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            disc.at<uchar>(y, x) = std::hypot(x - kCentre.x, y - kCentre.y) <= kRadius ? 255 : 0;
    const double inter = cv::countNonZero(region & disc);
    const double uni = cv::countNonZero(region | disc);
    const double iou = inter / uni;
    std::printf("IoU of the segmented region with the disc: %.3f\n", iou);
    EXPECT_GE(iou, 0.9);
    layer.deallocateMemForContours();
}

}  // namespace
