// The fixated region's one form: a ring's inside with the caller's running maximum, the stages
// told in order and nothing printed, the caller's cut, the same masks as the programs' entry
// point, and several segmentations at once.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <utility>
#include <vector>

#include "core/createPolarPlot.h"
#include "core/segFixatedRegion.h"
#include "polarCut/fixatedRegion.h"

namespace {

// Segments a synthetic ring of boundary around a fixation point and checks the resulting mask, the
// running maximum and the stage reports. The ring maps go into the segmentation with a run object
// carrying the caller's maximum and, optionally, a stage callback or a cut of the caller's own.
// Expected masks follow from each pixel's distance to the fixation point, or from a second run
// compared element by element. Since a segmentation writes into its input maps, each one starts
// from a newly built ring.
constexpr double kPi = 3.141592653589793;
constexpr int kWidth = 64, kHeight = 48;
constexpr int kFixX = 30, kFixY = 22;
constexpr double kRingRadius = 12;

// Row-major images, pixel (x, y) at x + kWidth * y: boundary strength in pb, edge direction in
// radians in ori.
struct Maps
{
    std::vector<double> pb, ori;
};

// A closed ring of strong boundary around the fixation point, its edges along the ring.
Maps ring()
{
    Maps m{std::vector<double>(std::size_t(kWidth) * kHeight, 0.0),
           std::vector<double>(std::size_t(kWidth) * kHeight, 0.0)};
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const double dx = x - kFixX, dy = y - kFixY;
            const std::size_t k = std::size_t(x) + std::size_t(kWidth) * y;
            // The band is 1.5 pixels wide, so the ring has no gaps. Pixel (42, 22) has dx = 12 and
            // dy = 0: its distance is 12, it is marked, and its direction is 0 + kPi / 2, the
            // tangent there.
            if (std::fabs(std::sqrt(dx * dx + dy * dy) - kRingRadius) < 0.75) {
                m.pb[k] = 1.0;
                m.ori[k] = std::atan2(dy, dx) + kPi / 2;
            }
        }
    return m;
}

double radiusOf(int x, int y) { return std::hypot(double(x - kFixX), double(y - kFixY)); }

// Takes the maps by value because the segmentation marks the frame in them. runningMax is read and
// raised in place, so a caller wanting an independent result passes 0.
std::vector<unsigned char> segment(Maps m, double& runningMax)
{
    // 7 is neither label, so a pixel left unwritten shows up in the comparisons.
    std::vector<unsigned char> mask(std::size_t(kWidth) * kHeight, 7);
    polarplot::FixatedRegionRun run;
    run.runningMax = &runningMax;
    polarplot::segmentFixatedRegion(m.pb.data(), m.ori.data(), kFixX, kFixY, kWidth, kHeight, mask.data(), run);
    return mask;
}

TEST(FixatedRegion, RingInsideWithStagesInOrderAndNothingPrinted)
{
    Maps m = ring();
    std::vector<unsigned char> mask(std::size_t(kWidth) * kHeight, 7);
    std::vector<std::pair<polarplot::PolarStage, double>> stages;
    double runningMax = 0;
    polarplot::FixatedRegionRun run;
    run.runningMax = &runningMax;
    run.stageDone = [&](polarplot::PolarStage stage, double seconds) { stages.emplace_back(stage, seconds); };
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    polarplot::segmentFixatedRegion(m.pb.data(), m.ori.data(), kFixX, kFixY, kWidth, kHeight, mask.data(), run);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // Fatal on a wrong count, because the next lines index both elements.
    ASSERT_EQ(stages.size(), 2u);
    EXPECT_EQ(stages[0].first, polarplot::PolarStage::Conversion);
    EXPECT_EQ(stages[1].first, polarplot::PolarStage::Cut);
    EXPECT_GE(stages[0].second, 0.0);
    EXPECT_GE(stages[1].second, 0.0);
    EXPECT_GT(runningMax, 0.0);  // raised to the plot's own maximum

    // The ring is thick and passes through polar cells, so the exact edge is left open: radius up
    // to 10 must be inside, from 14 on outside, and between them either label will do.
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const unsigned char v = mask[std::size_t(x) + std::size_t(kWidth) * y];
            if (radiusOf(x, y) <= kRingRadius - 2)
                EXPECT_EQ(v, 255) << x << "," << y;
            else if (radiusOf(x, y) >= kRingRadius + 2)
                EXPECT_EQ(v, 0) << x << "," << y;
            else
                EXPECT_TRUE(v == 0 || v == 255) << x << "," << y;
        }
    // the frame is marked in the caller's maps
    EXPECT_DOUBLE_EQ(m.pb[0], 20.0 / 255);
    EXPECT_DOUBLE_EQ(m.ori[std::size_t(kWidth) * 5], kPi / 2);
}

TEST(FixatedRegion, LargerRunningMaximumIsKeptAndScalesThePlot)
{
    double own = 0;
    const std::vector<unsigned char> byItself = segment(ring(), own);
    // With a plot maximum of own, the scaled values reach at most 0.001, below the 5/255 (about
    // 0.0196) at which the cut starts to count evidence.
    double larger = own * 1000;  // the ring's evidence scaled down to almost none
    const std::vector<unsigned char> scaled = segment(ring(), larger);
    EXPECT_EQ(larger, own * 1000);
    EXPECT_NE(scaled, byItself);
    // no evidence left: the region is everything short of the rim's nine columns
    const int rimFirst = polarplot::polarSize(kFixX, kFixY, kWidth, kHeight) - 9;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            EXPECT_EQ(scaled[std::size_t(x) + std::size_t(kWidth) * y], int(radiusOf(x, y)) < rimFirst ? 255 : 0)
                << x << "," << y;
}

// The caller's cut, told the polar size; its labels are carried back to the image.
int gCutWidth = 0, gCutHeight = 0;
// Columns are radii and rows are angles. A pixel at radius 4.9 falls in column 4 and becomes 255,
// one at 5.0 falls in column 5 and becomes 0.
void insideBelowRadiusFive(double*, int width, int height, unsigned char* labels)
{
    gCutWidth = width;
    gCutHeight = height;
    for (int t = 0; t < height; ++t)
        for (int c = 0; c < width; ++c)
            labels[std::size_t(t) * width + c] = c < 5 ? 255 : 0;
}

TEST(FixatedRegion, CallersCutIsUsedAndCarriedBack)
{
    Maps m = ring();
    std::vector<unsigned char> mask(std::size_t(kWidth) * kHeight, 7);
    double runningMax = 0;
    polarplot::FixatedRegionRun run;
    run.runningMax = &runningMax;
    run.cut = insideBelowRadiusFive;
    polarplot::segmentFixatedRegion(m.pb.data(), m.ori.data(), kFixX, kFixY, kWidth, kHeight, mask.data(), run);
    EXPECT_EQ(gCutWidth, polarplot::polarSize(kFixX, kFixY, kWidth, kHeight));
    EXPECT_EQ(gCutHeight, 360);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            EXPECT_EQ(mask[std::size_t(x) + std::size_t(kWidth) * y], radiusOf(x, y) < 5 ? 255 : 0)
                << x << "," << y;
}

TEST(FixatedRegion, SameMaskAsTheProgramsEntryPointFromAFreshProcess)
{
    // The programs' entry point keeps its maximum program-wide. Clearing it matches the 0 that own
    // starts from, and the reset at the end keeps this run out of later tests.
    resetMaxIntensityForTesting();
    Maps m = ring();
    std::vector<unsigned char> programs(std::size_t(kWidth) * kHeight, 7);
    testing::internal::CaptureStdout();
    segFixatedRegion(m.pb.data(), m.ori.data(), kFixX, kFixY, kWidth, kHeight, programs.data());
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("\n polar conversion took "), std::string::npos) << printed;
    EXPECT_NE(printed.find("\n polar segmentation took "), std::string::npos) << printed;
    double own = 0;
    EXPECT_EQ(segment(ring(), own), programs);
    EXPECT_EQ(own, getMaxIntensity());
    resetMaxIntensityForTesting();
}

TEST(FixatedRegion, SeveralSegmentationsAtOnceGiveTheSingleMask)
{
    double single = 0;
    const std::vector<unsigned char> expected = segment(ring(), single);
    std::vector<std::vector<unsigned char>> masks(4);
    std::vector<double> maxima(masks.size(), 0.0);
    std::vector<std::thread> threads;
    // k is captured by value because the loop goes on changing it. Each thread writes only its own
    // element of two vectors that are already at full size, and the results are read after the
    // joins.
    for (std::size_t k = 0; k < masks.size(); ++k)
        threads.emplace_back([&, k] { masks[k] = segment(ring(), maxima[k]); });
    for (std::thread& t : threads)
        t.join();
    for (std::size_t k = 0; k < masks.size(); ++k) {
        EXPECT_EQ(masks[k], expected) << k;
        EXPECT_EQ(maxima[k], single) << k;
    }
}

}  // namespace
