// The polar plot with the caller's running maximum: the same votes as pixel-by-pixel voting,
// scaled by the maximum it raises, with no program-wide state, several plots at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "core/createPolarPlot.h"
#include "core/segFixatedRegion.h"
#include "polarCut/polarPlot.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr int kRows = 360;
constexpr int kWidth = 64, kHeight = 48;

struct Maps
{
    std::vector<double> pb, ori;
};

// Sparse random boundary strengths (a quarter of them at or below the vote threshold).
Maps randomMaps(int seed)
{
    cv::RNG rng(seed);
    Maps m{std::vector<double>(std::size_t(kWidth) * kHeight, 0.0),
           std::vector<double>(std::size_t(kWidth) * kHeight, 0.0)};
    for (double& v : m.pb)
        v = rng.uniform(0, 3) == 0 ? rng.uniform(0.0, 1.0) : rng.uniform(0.0, 4.0 / 255);
    for (double& v : m.ori)
        v = rng.uniform(0.0, 2 * kPi);
    return m;
}

// The unscaled plot, voted pixel by pixel in the order of the plot (x outer, y inner). The
// plot's Gaussians are taken in vectorised batches of other shapes, so it agrees up to rounding.
std::vector<double> votedPixelByPixel(const Maps& m, int fixX, int fixY, int widthPolar, double& largest)
{
    std::vector<double> plot(std::size_t(widthPolar) * kRows, 0.0);
    largest = 0;
    for (int x = 0; x < kWidth; ++x)
        for (int y = 0; y < kHeight; ++y) {
            const std::size_t k = std::size_t(x) + std::size_t(kWidth) * y;
            if (m.pb[k] > 5.0 / 255)
                largest = std::max(largest, polarplot::addPixelVote(fixX, fixY, x, y, m.pb[k], m.ori[k],
                                                                    widthPolar, kRows, plot.data()));
        }
    return plot;
}

struct ScaleCase
{
    const char* name;
    double entryOverPlotMax;  ///< the running maximum on entry, over the plot's own maximum
};

class PolarPlotScale : public ::testing::TestWithParam<ScaleCase>
{
protected:
    void SetUp() override { resetMaxIntensityForTesting(); }
};

TEST_P(PolarPlotScale, VotesOfEveryPixelOverTheRaisedMaximum)
{
    const Maps m = randomMaps(11);
    const int fixX = 30, fixY = 20, widthPolar = largestRadius(fixX, fixY, kWidth, kHeight);
    double plotMax = 0;
    const std::vector<double> raw = votedPixelByPixel(m, fixX, fixY, widthPolar, plotMax);
    ASSERT_GT(plotMax, 0);
    const double entry = GetParam().entryOverPlotMax * plotMax;

    double runningMax = entry;
    std::vector<double> plot(raw.size(), -1.0);
    polarplot::makePlot(m.pb.data(), m.ori.data(), plot.data(), fixX, fixY, widthPolar, kRows, kWidth,
                        kHeight, runningMax);
    const double expectedMax = std::max(entry, plotMax);
    EXPECT_NEAR(runningMax, expectedMax, 1e-12 * expectedMax);
    for (std::size_t k = 0; k < plot.size(); ++k)
        ASSERT_NEAR(plot[k], raw[k] / expectedMax, 1e-12) << "element " << k;
    EXPECT_EQ(getMaxIntensity(), 0.0) << "the program-wide maximum was touched";
}

INSTANTIATE_TEST_SUITE_P(PolarCut, PolarPlotScale,
                         ::testing::Values(ScaleCase{"ownMaximum", 0.0}, ScaleCase{"belowThePlot", 0.5},
                                           ScaleCase{"aboveThePlot", 3.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PolarPlot, PlotsWithTheirOwnMaximaOnTwoThreadsAtOnce)
{
    resetMaxIntensityForTesting();
    const Maps a = randomMaps(1), b = randomMaps(2);
    const int widthPolar = largestRadius(10, 40, kWidth, kHeight);
    auto make = [&](const Maps& m, std::vector<double>& plot, double& runningMax) {
        plot.assign(std::size_t(widthPolar) * kRows, 0.0);
        runningMax = 0;
        polarplot::makePlot(m.pb.data(), m.ori.data(), plot.data(), 10, 40, widthPolar, kRows, kWidth,
                            kHeight, runningMax);
    };
    std::vector<double> aloneA, aloneB, bothA, bothB;
    double maxA = 0, maxB = 0, bothMaxA = 0, bothMaxB = 0;
    make(a, aloneA, maxA);
    make(b, aloneB, maxB);
    std::thread other([&] { make(b, bothB, bothMaxB); });
    make(a, bothA, bothMaxA);
    other.join();
    EXPECT_EQ(bothA, aloneA);
    EXPECT_EQ(bothB, aloneB);
    EXPECT_EQ(bothMaxA, maxA);
    EXPECT_EQ(bothMaxB, maxB);
    EXPECT_NE(aloneA, aloneB);
    EXPECT_EQ(getMaxIntensity(), 0.0);
}

}  // namespace
