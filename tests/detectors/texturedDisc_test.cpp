// The colour-and-texture detector on a textured disc lying on a differently textured background
// of the same mean colour: the boundary it finds is the circle; the library's reduced-resolution
// path finds it in a large version of the same image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "boundaryDetectors/orientedPb.h"
#include "edgeDetection/pbCGTG.h"
#include "fixtures.h"
#include "layer/segmentationLayer.h"
#include "polarcut/polarcut.h"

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

// ---- the reduced-resolution path ----------------------------------------------------------

// The fixture made at a quarter of `size` and enlarged four times (nearest neighbour): checks
// four pixels wide on stripes eight pixels high, a texture at the scale of the texture filters
// (13 and 19 pixels), which the full-resolution path finds too (IoU 0.993 at 2000x1500). Checks
// ten pixels wide are coarser than the filters: each check's own sides are found as edges, and
// the full path itself closes the disc with IoU 0.87 at best, so such a disc could not show that the
// fast path finds what the full path finds.
cv::Mat texturedDiscEnlarged(cv::Size size, cv::Point2d centre, double radius)
{
    constexpr int kEnlarge = 4;
    cv::Mat small, big;
    testutil::texturedDisc(size.width / kEnlarge, size.height / kEnlarge, centre / kEnlarge, radius / kEnlarge)
        .convertTo(small, CV_8UC3);
    cv::resize(small, big, size, 0, 0, cv::INTER_NEAREST);
    return big;
}

TEST(TexturedDisc, ReducedPathFindsTheDiscIn2000x1500)
{
    const cv::Point2d discCentre(1000.0, 750.0);
    constexpr double kDiscRadius = 400.0;
    const cv::Mat img = texturedDiscEnlarged(cv::Size(2000, 1500), discCentre, kDiscRadius);
    ASSERT_EQ(img.size(), cv::Size(2000, 1500));
    // the budgets the command's default (--resolution auto) gives it
    const polarcut::WorkingPixels budget = polarcut::workingPixelsFor(img.size(), polarcut::Resolution::Auto);
    EXPECT_EQ(polarcut::workingSize(img.size(), budget.edges), cv::Size(1095, 821));
    EXPECT_EQ(polarcut::workingSize(img.size(), budget.cut), img.size());  // cut at full size

    polarcut::EdgeOptions edgeOptions;
    edgeOptions.workingPixels = budget.edges;
    const polarcut::EdgeMaps e = polarcut::edges(img, edgeOptions);
    ASSERT_EQ(e.strength.size(), img.size());
    ASSERT_EQ(e.orientation.size(), img.size());
    polarcut::SegmentOptions segmentOptions;
    segmentOptions.workingPixels = budget.cut;
    const cv::Point centre(discCentre);
    const polarcut::Region r = polarcut::segment(polarcut::boundary(e), centre, segmentOptions);
    ASSERT_TRUE(r.found);
    ASSERT_EQ(r.mask.size(), img.size());

    cv::Mat disc(img.size(), CV_8UC1, cv::Scalar(0));
    cv::circle(disc, centre, static_cast<int>(kDiscRadius), cv::Scalar(255), cv::FILLED);
    const double iou = double(cv::countNonZero(r.mask & disc)) / cv::countNonZero(r.mask | disc);
    std::printf("IoU of the reduced path's region with the disc: %.3f\n", iou);
    EXPECT_GE(iou, 0.95);
    // the contour is the mask's outer outline (the cut is made at full size, so the mask is the
    // cut's own, and may hold a few pixels of holes as the full path's does)
    cv::Mat filled(img.size(), CV_8UC1, cv::Scalar(0));
    cv::drawContours(filled, std::vector<std::vector<cv::Point>>{r.contour}, 0, cv::Scalar(255), cv::FILLED);
    EXPECT_EQ(cv::countNonZero(r.mask & ~filled), 0);
    EXPECT_LT(cv::countNonZero(filled & ~r.mask), cv::countNonZero(r.mask) / 1000);
}

// Thinning with one orientation for the whole map is the detectors' non-maximum suppression; with
// an orientation map, each pixel is thinned across its own edge line.
TEST(ThinAcrossEdges, IsTheDetectorsSuppressionPerPixel)
{
    cv::Mat strength(30, 40, CV_32FC1);
    cv::RNG rng(7);
    rng.fill(strength, cv::RNG::UNIFORM, 0.0, 1.0);
    strength.at<float>(5, 5) = strength.at<float>(5, 6);  // a tie is kept, as the detectors keep it
    for (double theta : {0.0, M_PI / 8, M_PI / 4, 3 * M_PI / 8, M_PI / 2, 5 * M_PI / 8, 3 * M_PI / 4,
                         7 * M_PI / 8, 0.3, 2.9}) {
        const cv::Mat ori(strength.size(), CV_32FC1, cv::Scalar(static_cast<float>(theta)));
        const cv::Mat want = nonmaxsup(strength, static_cast<float>(theta));
        EXPECT_EQ(cv::norm(boundary::nonMaxSuppressionOriented(strength, ori), want, cv::NORM_INF), 0.0) << theta;
    }

    // left half thinned across vertical edge lines, right half across horizontal ones; a pixel of
    // unknown orientation is kept
    cv::Mat ori(strength.size(), CV_32FC1, cv::Scalar(0.0f));
    ori.colRange(20, 40).setTo(static_cast<float>(M_PI / 2));
    ori.at<float>(10, 3) = std::numeric_limits<float>::quiet_NaN();
    const cv::Mat thinned = boundary::nonMaxSuppressionOriented(strength, ori);
    const cv::Mat acrossRows = nonmaxsup(strength, 0.0f), acrossCols = nonmaxsup(strength, static_cast<float>(M_PI / 2));
    for (int y = 0; y < strength.rows; ++y)
        for (int x = 0; x < strength.cols; ++x) {
            const float want = (y == 10 && x == 3) ? strength.at<float>(y, x)
                               : x < 20                ? acrossRows.at<float>(y, x)
                                                       : acrossCols.at<float>(y, x);
            ASSERT_EQ(thinned.at<float>(y, x), want) << y << "," << x;
        }
    EXPECT_GT(cv::countNonZero(thinned == 0), strength.rows * strength.cols / 3);
}

// The budget decides the path: none, or one the image fits, gives the detector's and the cut's
// own results bit for bit; a smaller one gives the maps of the shrunk image brought back, and the
// cut of the shrunk boundary brought back.
TEST(TexturedDisc, ReducedResolutionOptionIsHonoured)
{
    cv::Mat img;
    texturedDisc().convertTo(img, CV_8UC3);
    const polarcut::EdgeMaps full = polarcut::edges(img);
    const cv::Size working = polarcut::workingSize(img.size(), 7500);
    ASSERT_EQ(working, cv::Size(100, 75));
    cv::Mat shrunk;
    cv::resize(img, shrunk, working, 0, 0, cv::INTER_AREA);
    const polarcut::EdgeMaps small = polarcut::edges(shrunk);
    cv::Mat widened, expectedOri;
    cv::resize(small.strength, widened, img.size(), 0, 0, cv::INTER_LINEAR);
    cv::resize(small.orientation, expectedOri, img.size(), 0, 0, cv::INTER_NEAREST);
    const cv::Mat expectedStrength = boundary::nonMaxSuppressionOriented(widened, expectedOri);
    // thinning keeps the ridge lines only: the edges are as thin as the full path's again
    EXPECT_LT(cv::countNonZero(expectedStrength > 0.1), cv::countNonZero(widened > 0.1) * 2 / 3);
    EXPECT_LT(cv::countNonZero(expectedStrength > 0.1), cv::countNonZero(full.strength > 0.1) * 3 / 2);

    const cv::Point centre(static_cast<int>(kCentre.x), static_cast<int>(kCentre.y));
    const polarcut::Region fullRegion = polarcut::segment(polarcut::boundary(full), centre);
    ASSERT_TRUE(fullRegion.found);

    struct Case
    {
        long long budget;
        bool reducedPath;
    } cases[] = {{0, false}, {static_cast<long long>(kWidth) * kHeight, false}, {7500, true}};
    for (const Case& c : cases) {
        polarcut::EdgeOptions edgeOptions;
        edgeOptions.workingPixels = c.budget;
        const polarcut::EdgeMaps e = polarcut::edges(img, edgeOptions);
        const cv::Mat& wantStrength = c.reducedPath ? expectedStrength : full.strength;
        const cv::Mat& wantOri = c.reducedPath ? expectedOri : full.orientation;
        ASSERT_EQ(e.strength.size(), img.size());
        EXPECT_EQ(cv::norm(e.strength, wantStrength, cv::NORM_INF), 0.0) << c.budget;
        EXPECT_EQ(cv::norm(e.orientation, wantOri, cv::NORM_INF), 0.0) << c.budget;
        EXPECT_EQ(cv::norm(e.image, full.image, cv::NORM_INF), 0.0) << c.budget;

        // the cut, on the full path's boundary
        polarcut::SegmentOptions segmentOptions;
        segmentOptions.workingPixels = c.budget;
        const polarcut::Region r = polarcut::segment(polarcut::boundary(full), centre, segmentOptions);
        ASSERT_EQ(r.mask.size(), img.size());
        if (!c.reducedPath) {
            EXPECT_EQ(cv::countNonZero(r.mask != fullRegion.mask), 0) << c.budget;
        } else {
            // the boundary shrunk by its blocks' maxima, cut at the working size, enlarged
            const cv::Mat b = polarcut::boundary(full).map;
            cv::Mat bSmall(working, CV_32FC1), oSmall(working, CV_32FC1);
            for (int y = 0; y < working.height; ++y)
                for (int x = 0; x < working.width; ++x) {
                    const cv::Rect block(x * kWidth / working.width, y * kHeight / working.height,
                                         (x + 1) * kWidth / working.width - x * kWidth / working.width,
                                         (y + 1) * kHeight / working.height - y * kHeight / working.height);
                    cv::Point at;
                    double best = 0;
                    cv::minMaxLoc(b(block), nullptr, &best, nullptr, &at);
                    bSmall.at<float>(y, x) = static_cast<float>(best);
                    oSmall.at<float>(y, x) = full.orientation.at<float>(block.y + at.y, block.x + at.x);
                }
            const polarcut::Region s = polarcut::segment(
                bSmall, oSmall, cv::Point(centre.x * working.width / kWidth, centre.y * working.height / kHeight));
            cv::Mat want;
            cv::resize(s.mask, want, img.size(), 0, 0, cv::INTER_LINEAR);
            cv::threshold(want, want, 127, 255, cv::THRESH_BINARY);
            EXPECT_EQ(cv::countNonZero(r.mask != want), 0);
            EXPECT_NE(cv::countNonZero(r.mask != fullRegion.mask), 0);  // not the full path's cut
        }
    }
}

// The resolution rule the command, the server, the batch runner and Python share: auto takes the
// fast path's budgets only above the threshold, full never; names round-trip, others are refused.
TEST(Resolution, AutoTakesTheFastPathAboveTheThresholdOnly)
{
    const polarcut::WorkingPixels fast{polarcut::kFastPathWorkingPixels, polarcut::kFastPathCutPixels};
    struct Case
    {
        cv::Size size;
        polarcut::Resolution resolution;
        polarcut::WorkingPixels budget;
    } cases[] = {
        {{1920, 1040}, polarcut::Resolution::Auto, {}},  // 1996800 pixels
        {{2000, 1000}, polarcut::Resolution::Auto, {}},  // exactly the threshold
        {{2000, 1001}, polarcut::Resolution::Auto, fast},
        {{1920, 1080}, polarcut::Resolution::Auto, fast},
        {{4000, 3000}, polarcut::Resolution::Auto, fast},
        {{4000, 3000}, polarcut::Resolution::Full, {}},
        {{64, 48}, polarcut::Resolution::Full, {}},
    };
    for (const Case& c : cases) {
        const polarcut::WorkingPixels b = polarcut::workingPixelsFor(c.size, c.resolution);
        EXPECT_EQ(b.edges, c.budget.edges) << c.size;
        EXPECT_EQ(b.cut, c.budget.cut) << c.size;
        EXPECT_EQ(polarcut::resolutionNamed(polarcut::resolutionName(c.resolution)), c.resolution);
    }
    // a fast-path image is shrunk for the detector; the cut is made at full size up to 25 million
    // pixels (the command's default --max-pixels) and on a shrunk copy above
    const polarcut::WorkingPixels camera = polarcut::workingPixelsFor({4000, 3000}, polarcut::Resolution::Auto);
    EXPECT_EQ(polarcut::workingSize({4000, 3000}, camera.edges), cv::Size(1095, 821));
    EXPECT_EQ(polarcut::workingSize({4000, 3000}, camera.cut), cv::Size(4000, 3000));
    EXPECT_EQ(polarcut::workingSize({5000, 5000}, camera.cut), cv::Size(5000, 5000));
    const polarcut::WorkingPixels huge = polarcut::workingPixelsFor({8000, 6000}, polarcut::Resolution::Auto);
    EXPECT_EQ(polarcut::workingSize({8000, 6000}, huge.cut), cv::Size(5773, 4330));
    for (const char* bad : {"half", "", "Auto", "FULL"}) {
        try {
            polarcut::resolutionNamed(bad);
            ADD_FAILURE() << bad << " accepted";
        } catch (const polarcut::Error& e) {
            EXPECT_EQ(std::string(e.what()), "unknown resolution '" + std::string(bad) + "': use auto or full");
        }
    }
}

}  // namespace
