// The colour-and-texture detector on a textured disc lying on a differently textured background
// of the same mean colour: the boundary it finds is the circle; the reduced-resolution path of
// the layer finds it in a large version of the same image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include <opencv2/imgproc.hpp>

#include "edgeDetection/pbCGTG.h"
#include "layer/reducedResolution.h"
#include "layer/segmentationLayer.h"

namespace {

constexpr int kWidth = 200;
constexpr int kHeight = 150;
constexpr double kRadius = 40.0;
const cv::Point2d kCentre(100.0, 75.0);

// Background: horizontal stripes two pixels high; disc: a checkerboard of one-pixel squares. Both
// alternate the same two colours in equal parts, so their mean colour is the same.
cv::Mat texturedDisc()
{
    const cv::Vec3f dark(60, 70, 80), light(180, 170, 160);
    cv::Mat im(kHeight, kWidth, CV_32FC3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const bool inside = std::hypot(x - kCentre.x, y - kCentre.y) <= kRadius;
            const bool isLight = inside ? ((x + y) % 2 == 0) : ((y / 2) % 2 == 0);
            im.at<cv::Vec3f>(y, x) = isLight ? light : dark;
        }
    return im;
}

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

// ---- the reduced-resolution path ----------------------------------------------------------

// The fixture enlarged `scale` times (nearest neighbour): checks and stripes `scale` pixels wide.
cv::Mat texturedDiscEnlarged(int scale)
{
    cv::Mat small, big;
    texturedDisc().convertTo(small, CV_8UC3);
    cv::resize(small, big, cv::Size(kWidth * scale, kHeight * scale), 0, 0, cv::INTER_NEAREST);
    return big;
}

TEST(TexturedDisc, ReducedPathFindsTheDiscIn2000x1500)
{
    constexpr int kScale = 10;
    const cv::Mat img = texturedDiscEnlarged(kScale);
    ContourLayer layer;
    layer.setImage(img);
    layer.setReducedResolution(reduced::kDefaultWorkingPixels);
    ASSERT_TRUE(layer.usesReducedResolution());
    testing::internal::CaptureStdout();
    layer.edgeCGTG();
    layer.generatePbBoundary();
    layer.allocateMemForContours();
    layer.assignFixPt(static_cast<int>(kCentre.x * kScale), static_cast<int>(kCentre.y * kScale));
    const int status = layer.segmentCurrFix();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, 0);
    ASSERT_EQ(layer.numContours(), 1u);

    const cv::Size size = img.size();
    cv::Mat region(size, CV_8UC1, cv::Scalar(0)), disc(size, CV_8UC1, cv::Scalar(0));
    cv::drawContours(region, std::vector<std::vector<cv::Point>>{layer.latest()}, 0, cv::Scalar(255), cv::FILLED);
    cv::circle(disc, cv::Point(static_cast<int>(kCentre.x * kScale), static_cast<int>(kCentre.y * kScale)),
               static_cast<int>(kRadius * kScale), cv::Scalar(255), cv::FILLED);
    const double iou = double(cv::countNonZero(region & disc)) / cv::countNonZero(region | disc);
    std::printf("IoU of the reduced path's region with the disc: %.3f\n", iou);
    EXPECT_GE(iou, 0.95);
    layer.deallocateMemForContours();
}

// The option decides the path: no budget, or a budget the image fits, keeps the detector's own
// maps bit for bit; a smaller budget gives the maps of the shrunk image brought back.
TEST(TexturedDisc, ReducedResolutionOptionIsHonoured)
{
    cv::Mat img;
    texturedDisc().convertTo(img, CV_8UC3);
    cv::Mat imgFloat;
    img.convertTo(imgFloat, CV_32FC3);
    cv::Mat fullGrad(kHeight, kWidth, CV_32FC1), fullOri(kHeight, kWidth, CV_32FC1);
    testing::internal::CaptureStdout();
    pbCGTG(imgFloat, fullGrad, fullOri);

    const cv::Size working = reduced::workingSize(kWidth, kHeight, 7500);
    EXPECT_EQ(working, cv::Size(100, 75));
    cv::Mat shrunk, shrunkFloat;
    cv::resize(img, shrunk, working, 0, 0, cv::INTER_AREA);
    shrunk.convertTo(shrunkFloat, CV_32FC3);
    cv::Mat smallGrad(working, CV_32FC1), smallOri(working, CV_32FC1), expectedGrad, expectedOri;
    pbCGTG(shrunkFloat, smallGrad, smallOri);
    cv::resize(smallGrad, expectedGrad, img.size(), 0, 0, cv::INTER_LINEAR);
    cv::resize(smallOri, expectedOri, img.size(), 0, 0, cv::INTER_NEAREST);

    struct Case
    {
        long long budget;
        bool reducedPath;
    } cases[] = {{0, false}, {static_cast<long long>(kWidth) * kHeight, false}, {7500, true}};
    for (const Case& c : cases) {
        segLayer layer;
        layer.setImage(img);
        layer.setReducedResolution(c.budget);
        EXPECT_EQ(layer.usesReducedResolution(), c.reducedPath) << c.budget;
        layer.edgeCGTG();
        cv::Mat grad(kHeight, kWidth, CV_32FC1), ori(kHeight, kWidth, CV_32FC1);
        ASSERT_EQ(layer.copyEdgeGrad(grad), 0);
        ASSERT_EQ(layer.copyEdgeOri(ori), 0);
        const cv::Mat& wantGrad = c.reducedPath ? expectedGrad : fullGrad;
        const cv::Mat& wantOri = c.reducedPath ? expectedOri : fullOri;
        EXPECT_EQ(cv::norm(grad, wantGrad, cv::NORM_INF), 0.0) << c.budget;
        EXPECT_EQ(cv::norm(ori, wantOri, cv::NORM_INF), 0.0) << c.budget;
    }
    testing::internal::GetCapturedStdout();
}

}  // namespace
