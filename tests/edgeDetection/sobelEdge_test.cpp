// The Sobel/Canny edge detector (calcSobelEdge) and the layer's edgeSobel.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "edgeDetection/sobelEdge.h"
#include "layer/segmentationLayer.h"

namespace {

constexpr double kPi = 3.141592653589793;
// Width and height differ, so code that swaps rows and columns gives maps of the wrong shape.
constexpr int kW = 64, kH = 48;

// Grey image of kW x kH whose pixel (x, y) is 200 where `bright(x, y)` holds and 50 elsewhere.
cv::Mat stepImage(const std::function<bool(int, int)>& bright)
{
    cv::Mat m(kH, kW, CV_8UC1);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            m.at<uchar>(y, x) = bright(x, y) ? 200 : 50;
    return m;
}

// Uniform noise blurred with sigma 1.5 and stretched to the full 0..255 range, which gives edges
// in many directions. The same seed repeats the same picture, so a test can rebuild its input.
cv::Mat texturedImage(unsigned seed = 2)
{
    cv::Mat noise(kH, kW, CV_8UC1);
    cv::RNG rng(seed);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::Mat img;
    cv::GaussianBlur(noise, img, cv::Size(0, 0), 1.5);
    cv::normalize(img, img, 0, 255, cv::NORM_MINMAX);
    return img;
}

// Output maps filled with rubbish, as a previous detector might have left them.
void dirtyMaps(cv::Mat& grad, cv::Mat& ori, cv::Size size = cv::Size(kW, kH))
{
    // create() reallocates only when size or type differ. Neither filler can pass for a result: 7
    // lies above the 0..1 range of magnitudes, and a NaN left in the orientation map fails every
    // comparison.
    grad.create(size, CV_32FC1);
    ori.create(size, CV_32FC1);
    grad.setTo(7.0f);
    ori.setTo(std::numeric_limits<float>::quiet_NaN());
}

// What one detector run left behind, next to `canny`, the edge mask computed separately as the
// reference. `smoothed` is the detector's input after the call, which changes it.
struct Result
{
    cv::Mat canny, grad, ori, smoothed;
};

Result detect(const cv::Mat& grey)
{
    Result r;
    // The mask is taken from the grey image before any smoothing.
    cv::Canny(grey, r.canny, 30.0, 60.0, 3);
    // The detector smooths its first argument in place, and cv::Mat copies share pixels, so
    // without the clone the caller's image would change too.
    r.smoothed = grey.clone();
    dirtyMaps(r.grad, r.ori, grey.size());
    calcSobelEdge(r.smoothed, r.grad, r.ori);
    return r;
}

// ---- which pixels carry values ------------------------------------------------------------------

TEST(CalcSobelEdge, OnlyCannyPixelsCarryValues)
{
    const Result r = detect(texturedImage());
    // Without a fair number of edge pixels the checks in the loop would prove little.
    ASSERT_GT(cv::countNonZero(r.canny), 20);
    int zeroInside = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const float g = r.grad.at<float>(y, x), o = r.ori.at<float>(y, x);
            if (r.canny.at<uchar>(y, x) == 0) {
                EXPECT_EQ(g, 0.0f) << x << "," << y;
                EXPECT_EQ(o, 0.0f) << x << "," << y;
            } else {
                // The mask comes from the unsmoothed image and the magnitude from the smoothed
                // one, so a gradient may vanish at an edge pixel; at most two such pixels are
                // tolerated.
                zeroInside += g == 0.0f;
                EXPECT_GE(g, 0.0f);
                EXPECT_LE(g, 1.0f);
                EXPECT_GE(o, 0.0f);
                // The bound is pi rounded to float, which is slightly above the double, so an
                // angle of exactly that float still passes.
                EXPECT_LE(o, static_cast<float>(kPi));
            }
        }
    EXPECT_LT(zeroInside, 3);
    double maxVal = 0;
    cv::minMaxLoc(r.grad, nullptr, &maxVal);
    // Magnitudes are divided by the largest one found on an edge pixel, so that pixel holds 1.
    EXPECT_NEAR(maxVal, 1.0, 1e-6);
}

TEST(CalcSobelEdge, MagnitudeIsScharrOfTheSmoothedImage)
{
    const cv::Mat grey = texturedImage(3);
    const Result r = detect(grey);

    // derivatives of the Gaussian-smoothed image, formed here without the detector
    cv::Mat smooth, dx, dy;
    cv::GaussianBlur(grey, smooth, cv::Size(5, 5), 0.5, 0.5, cv::BORDER_REPLICATE);
    EXPECT_EQ(cv::norm(smooth, r.smoothed, cv::NORM_INF), 0.0) << "the input is left smoothed";
    cv::Scharr(smooth, dx, CV_32F, 1, 0, 1.0, 0.0, cv::BORDER_REPLICATE);
    cv::Scharr(smooth, dy, CV_32F, 0, 1, 1.0, 0.0, cv::BORDER_REPLICATE);
    cv::Mat mag;
    cv::magnitude(dx, dy, mag);
    // A masked copy leaves the other pixels of an existing map untouched, so they must start at
    // zero. The maximum taken below then covers edge pixels only, as the detector's does.
    cv::Mat onEdges = cv::Mat::zeros(mag.size(), CV_32FC1);
    mag.copyTo(onEdges, r.canny);
    double maxVal = 0;
    cv::minMaxLoc(onEdges, nullptr, &maxVal);
    ASSERT_GT(maxVal, 0.0);
    EXPECT_LT(cv::norm(onEdges / maxVal, r.grad, cv::NORM_INF), 1e-5);

    // and the magnitude of the unsmoothed image would differ
    cv::Mat rawDx, rawDy, rawMag, rawOnEdges = cv::Mat::zeros(mag.size(), CV_32FC1);
    cv::Scharr(grey, rawDx, CV_32F, 1, 0);
    cv::Scharr(grey, rawDy, CV_32F, 0, 1);
    cv::magnitude(rawDx, rawDy, rawMag);
    rawMag.copyTo(rawOnEdges, r.canny);
    cv::minMaxLoc(rawOnEdges, nullptr, &maxVal);
    // Both maps are scaled to a maximum of 1, so this difference lies in the pattern of magnitudes
    // and not in their overall size.
    EXPECT_GT(cv::norm(rawOnEdges / maxVal, r.grad, cv::NORM_INF), 1e-3);
}

// ---- orientation --------------------------------------------------------------------------------

struct StepCase
{
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::function<bool(int, int)> bright;
    double orientation;  // expected at every edge pixel (for the diagonals, away from the border)
    // Also selects the pixels tested: above 1e-3 the case counts as a diagonal and a four-pixel
    // border is skipped.
    double tolerance;
};

class CalcSobelEdgeStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(CalcSobelEdgeStep, EdgeLineDirection)
{
    const StepCase& c = GetParam();
    const Result r = detect(stepImage(c.bright));
    int checked = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // For the 64 x 48 image this keeps x from 4 to 59 and y from 4 to 43.
            const bool inner = x >= 4 && y >= 4 && x < kW - 4 && y < kH - 4;
            if (!inner && c.tolerance > 1e-3)
                continue;  // the diagonals bend near the image border
            if (r.canny.at<uchar>(y, x) == 0)
                continue;
            ++checked;
            EXPECT_NEAR(r.ori.at<float>(y, x), c.orientation, c.tolerance) << x << "," << y;
            EXPECT_GT(r.grad.at<float>(y, x), 0.5f) << x << "," << y;
        }
    EXPECT_GT(checked, 10);
}

// The angle is that of the edge line, at right angles to the gradient. Swapping bright and dark
// reverses the gradient but not the line, so both versions of a step expect the same value.
INSTANTIATE_TEST_SUITE_P(Steps, CalcSobelEdgeStep,
    ::testing::Values(
        // intensity changes only from column to column: dy = 0 exactly, pi/2 to float precision
        // (the angle is rounded to float before pi is added, so it may be one step off)
        StepCase{"verticalEdge", [](int x, int) { return x >= kW / 2; }, kPi / 2, 2.4e-7},
        StepCase{"verticalEdgeDarkRight", [](int x, int) { return x < kW / 2; }, kPi / 2, 2.4e-7},
        // intensity changes only from row to row: dx = 0, exactly 0
        StepCase{"horizontalEdge", [](int, int y) { return y >= kH / 2; }, 0.0, 0.0},
        StepCase{"horizontalEdgeDarkBelow", [](int, int y) { return y < kH / 2; }, 0.0, 0.0},
        // the main diagonal runs right and down: pi/4; the other diagonal 3 pi/4
        StepCase{"mainDiagonal", [](int x, int y) { return x > y; }, kPi / 4, 0.05},
        StepCase{"antiDiagonal", [](int x, int y) { return x + y > kW / 2; }, 3 * kPi / 4, 0.05}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

// ---- nothing to normalise -----------------------------------------------------------------------

TEST(CalcSobelEdge, UniformImageGivesAllZeroMaps)
{
    // With no edge pixel the largest magnitude is 0, and dividing by it would fill the maps with
    // NaN; checkRange fails on NaN and infinity.
    for (uchar value : {uchar(0), uchar(128), uchar(255)}) {
        const Result r = detect(cv::Mat(kH, kW, CV_8UC1, cv::Scalar(value)));
        EXPECT_EQ(cv::countNonZero(r.canny), 0);
        EXPECT_EQ(cv::countNonZero(r.grad), 0) << int(value);
        EXPECT_EQ(cv::countNonZero(r.ori), 0) << int(value);
        EXPECT_TRUE(cv::checkRange(r.grad) && cv::checkRange(r.ori));
    }
}

TEST(CalcSobelEdge, OutputViewsInsideLargerMapsAreWrittenInPlace)
{
    cv::Mat grey = texturedImage(5);
    // The parents are four pixels wider and higher than the views, so the views' rows are not
    // contiguous in memory and must be addressed by row.
    cv::Mat gradParent(kH + 4, kW + 4, CV_32FC1, cv::Scalar(-5.0f));
    cv::Mat oriParent(kH + 4, kW + 4, CV_32FC1, cv::Scalar(-5.0f));
    cv::Mat grad = gradParent(cv::Rect(2, 2, kW, kH)), ori = oriParent(cv::Rect(2, 2, kW, kH));
    // This must run before the direct call, which smooths `grey` in place; in the reverse order
    // the reference would be smoothed twice.
    const Result r = detect(grey);
    calcSobelEdge(grey, grad, ori);
    // The view starts at row 2, column 2 of its parent. Had the detector reallocated its output,
    // the pointer would differ and the parent would miss the result.
    EXPECT_EQ(grad.data, gradParent.ptr<uchar>(2) + 2 * sizeof(float));
    EXPECT_EQ(cv::norm(grad, r.grad, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(ori, r.ori, cv::NORM_INF), 0.0);
    EXPECT_EQ(gradParent.at<float>(0, 0), -5.0f);
}

// ---- the layer's entry point --------------------------------------------------------------------

class SobelLayer : public segLayer
{
public:
    const cv::Mat& edgeGradMap() const { return edgeGrad; }
    const cv::Mat& edgeOriMap() const { return edgeOri; }
};

// The rectangle covers x 20..49 and y 10..34. In grey the background is about 66 and the rectangle
// about 140, a step of some 74 levels.
cv::Mat colourSteps()
{
    cv::Mat img(kH, kW, CV_8UC3, cv::Scalar(30, 60, 90));
    img(cv::Rect(20, 10, 30, 25)).setTo(cv::Scalar(200, 180, 40));
    return img;
}

// Reference for the layer tests: the same detector on a BGR-to-grey conversion made here, so a
// difference points to the layer's own preparation of the image or maps.
Result detectColour(const cv::Mat& colour)
{
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    return detect(grey);
}

TEST(EdgeSobel, CreatesBothMapsFromTheGreyImage)
{
    SobelLayer layer;
    const cv::Mat img = colourSteps();
    layer.setImage(img);
    EXPECT_EQ(layer.edgeSobel(), 0);
    const Result r = detectColour(img);
    ASSERT_EQ(layer.edgeGradMap().size(), img.size());
    ASSERT_EQ(layer.edgeGradMap().type(), CV_32FC1);
    ASSERT_EQ(layer.edgeOriMap().type(), CV_32FC1);
    EXPECT_EQ(cv::norm(layer.edgeGradMap(), r.grad, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(layer.edgeOriMap(), r.ori, cv::NORM_INF), 0.0);
    EXPECT_GT(cv::countNonZero(r.grad), 20);
}

TEST(EdgeSobel, OverwritesMapsSuppliedWithCopyTo)
{
    SobelLayer layer;
    const cv::Mat img = colourSteps();
    layer.setImage(img);
    ASSERT_EQ(layer.copyToEdgeGrad(cv::Mat(kH, kW, CV_32FC1, cv::Scalar(0.5f))), 0);
    ASSERT_EQ(layer.copyToEdgeOri(cv::Mat(kH, kW, CV_32FC1, cv::Scalar(3.0f))), 0);
    // Taken after the maps are supplied and before the detector runs, so equal pointers later mean
    // that no new buffer was allocated.
    const uchar* gradData = layer.edgeGradMap().data;
    const uchar* oriData = layer.edgeOriMap().data;

    EXPECT_EQ(layer.edgeSobel(), 0);
    EXPECT_EQ(layer.edgeGradMap().data, gradData) << "the supplied map is reused";
    EXPECT_EQ(layer.edgeOriMap().data, oriData);
    const Result r = detectColour(img);
    cv::Mat grad(kH, kW, CV_32FC1), ori(kH, kW, CV_32FC1);
    ASSERT_EQ(layer.copyEdgeGrad(grad), 0);
    ASSERT_EQ(layer.copyEdgeOri(ori), 0);
    EXPECT_EQ(cv::norm(grad, r.grad, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(ori, r.ori, cv::NORM_INF), 0.0);
}

TEST(EdgeSobel, SecondCallGivesTheSameMaps)
{
    SobelLayer layer;
    layer.setImage(colourSteps());
    ASSERT_EQ(layer.edgeSobel(), 0);
    // The clone is needed because the second call may write into the same buffer, and the map
    // would then be compared with itself. Equality also shows that the in-place smoothing does not
    // build up from call to call.
    const cv::Mat first = layer.edgeGradMap().clone();
    ASSERT_EQ(layer.edgeSobel(), 0);
    EXPECT_EQ(cv::norm(first, layer.edgeGradMap(), cv::NORM_INF), 0.0);
}

TEST(EdgeSobel, SixteenBitImageIsBroughtToEightBits)
{
    SobelLayer layer;
    cv::Mat img16;
    // 257 maps 0..255 onto the whole 16-bit range: 200 becomes 51400 and 255 would become 65535.
    // The expected maps come from the 8-bit original.
    colourSteps().convertTo(img16, CV_16U, 257.0);
    layer.setImage(img16);
    EXPECT_EQ(layer.edgeSobel(), 0);
    const Result r = detectColour(colourSteps());
    EXPECT_EQ(cv::norm(layer.edgeGradMap(), r.grad, cv::NORM_INF), 0.0);
}

TEST(EdgeSobel, RefusesWithoutAnImage)
{
    SobelLayer layer;
    // Without an image the call returns 1 instead of 0 and allocates neither map.
    EXPECT_EQ(layer.edgeSobel(), 1);
    EXPECT_TRUE(layer.edgeGradMap().empty());
    EXPECT_TRUE(layer.edgeOriMap().empty());
}

}  // namespace
