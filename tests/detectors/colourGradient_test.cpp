// Colour and brightness gradients: bin maps, the bin-similarity matrix, orientations, headings,
// and the colour-only check.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "edgeDetection/savgol.h"

namespace {

// Builds small synthetic images and checks, stage by stage, what the colour and brightness
// gradients make of them. labUnitChannels and greyUnit scale pixels to the unit range, binMap
// turns those values into labels from 1 to 32, and tgso compares the labels on the two halves of a
// disc using the matrix from colorsim. The gradient tests run that chain through detCG, cgmo and
// detBG, which print progress, so standard output is captured around the calls.
cv::Mat floatColour(int h, int w, const cv::Scalar& bgr) { return cv::Mat(h, w, CV_32FC3, bgr); }

// ---- bin-similarity matrix ----

TEST(ColourSimilarity, ThirtyTwoBinsAtSigmaOneTenth)
{
    // Bins i and j lie d = (j - i) / 32 apart on the unit scale, and the entry is 1 - exp(-d^2 /
    // (2 * 0.1^2)), hence the 0.02 below. For neighbours d^2 is 0.000977, the exponent is -0.0488
    // and the entry 0.0477. The matrix holds distances: 0 means the same bin, values near 1 mean
    // bins far apart.
    const cv::Mat sim = colorsim(32, 0.1);
    ASSERT_EQ(sim.rows, 32);
    ASSERT_EQ(sim.cols, 32);
    ASSERT_EQ(sim.type(), CV_32FC1);
    for (int i = 0; i < 32; ++i)
        for (int j = 0; j < 32; ++j) {
            const double d = (j - i) / 32.0;
            EXPECT_NEAR(sim.at<float>(i, j), 1.0 - std::exp(-d * d / 0.02), 1e-6) << i << "," << j;
            EXPECT_EQ(sim.at<float>(i, j), sim.at<float>(j, i));
        }
    EXPECT_EQ(sim.at<float>(5, 5), 0.0f);
    EXPECT_NEAR(sim.at<float>(0, 1), 0.0477, 1e-3);
    EXPECT_NEAR(sim.at<float>(0, 2), 0.1774, 1e-3);
    EXPECT_NEAR(sim.at<float>(0, 31), 1.0, 1e-6);
}

// ---- bin maps ----

struct BinCase
{
    const char* name;
    cv::Scalar bgr;
    // Bin labels start at 1, which leaves 0 free as the marker.
    float lBin, aBin, bBin, greyBin;  // 0: not checked
};
void PrintTo(const BinCase& c, std::ostream* os) { *os << c.name; }

class ColourBins : public ::testing::TestWithParam<BinCase>
{
};

TEST_P(ColourBins, PixelFallsIntoItsBins)
{
    const BinCase& c = GetParam();
    const cv::Mat im = floatColour(2, 3, c.bgr);
    const std::vector<cv::Mat> lab = labUnitChannels(im);
    ASSERT_EQ(lab.size(), 3u);
    const float expected[3] = {c.lBin, c.aBin, c.bBin};
    for (int ch = 0; ch < 3; ++ch) {
        if (expected[ch] == 0)
            continue;
        const cv::Mat bins = binMap(lab[ch], 32);
        EXPECT_EQ(bins.at<float>(1, 2), expected[ch]) << "channel " << ch;
    }
    if (c.greyBin != 0) {
        EXPECT_EQ(binMap(greyUnit(im), 32).at<float>(0, 0), c.greyBin);
    }
}

// Black and white both have a and b at 0. On a unit scale running from -73 to 95 that is 73 / 168
// = 0.4345, times 32 is 13.9, and rounding up gives bin 14. Values outside the range are expected
// in the end bins 1 and 32.
INSTANTIATE_TEST_SUITE_P(
    Pixels, ColourBins,
    ::testing::Values(BinCase{"black", cv::Scalar(0, 0, 0), 1, 14, 14, 1},
                      BinCase{"white", cv::Scalar(255, 255, 255), 32, 14, 14, 32},
                      // green's a and blue's b lie below -73, magenta's a above 95
                      BinCase{"green", cv::Scalar(0, 255, 0), 0, 1, 0, 0},
                      BinCase{"blue", cv::Scalar(255, 0, 0), 0, 0, 1, 0},
                      BinCase{"magenta", cv::Scalar(255, 0, 255), 0, 32, 0, 0}),
    [](const ::testing::TestParamInfo<BinCase>& info) { return std::string(info.param.name); });

TEST(ColourBins, BinEdgesBelongToTheLowerBin)
{
    cv::Mat v(1, 5, CV_32FC1);
    v.at<float>(0, 0) = 0.0f;
    // 1/32 and 2/32 are exact in binary, so scaling by 32 gives whole numbers that rounding up
    // leaves in bins 1 and 2, while 1.5 goes up to 2. Zero needs its own rule, since rounding up
    // alone would give label 0.
    v.at<float>(0, 1) = 1.0f / 32;
    v.at<float>(0, 2) = 1.5f / 32;
    v.at<float>(0, 3) = 2.0f / 32;
    v.at<float>(0, 4) = 1.0f;
    const cv::Mat b = binMap(v, 32);
    EXPECT_EQ(b.at<float>(0, 0), 1.0f);
    EXPECT_EQ(b.at<float>(0, 1), 1.0f);
    EXPECT_EQ(b.at<float>(0, 2), 2.0f);
    EXPECT_EQ(b.at<float>(0, 3), 2.0f);
    EXPECT_EQ(b.at<float>(0, 4), 32.0f);
}

TEST(ColourBins, EveryColourStaysInsideTheUnitRange)
{
    // all grey levels and the saturated corners of the colour cube
    cv::Mat im(1, 256 + 8, CV_32FC3);
    for (int g = 0; g < 256; ++g)
        im.at<cv::Vec3f>(0, g) = cv::Vec3f(g, g, g);
    // The bits of k switch blue, green and red in that order, so k = 5 is magenta.
    for (int k = 0; k < 8; ++k)
        im.at<cv::Vec3f>(0, 256 + k) = cv::Vec3f(k & 1 ? 255 : 0, k & 2 ? 255 : 0, k & 4 ? 255 : 0);
    for (const cv::Mat& ch : labUnitChannels(im)) {
        double lo = 0, hi = 0;
        cv::minMaxLoc(ch, &lo, &hi);
        EXPECT_GE(lo, 0.0);
        EXPECT_LE(hi, 1.0);
    }
    double lo = 0, hi = 0;
    cv::minMaxLoc(greyUnit(im), &lo, &hi);
    EXPECT_GE(lo, 0.0);
    EXPECT_LE(hi, 1.0);
}

// ---- gradients ----

TEST(ColourGradient, ConstantColourGivesZeroGradients)
{
    // With one colour both half discs hold the same single bin, whose distance to itself is 0. The
    // zero is therefore exact up to the border, where part of the disc lies outside the image.
    const cv::Mat im = floatColour(30, 40, cv::Scalar(40, 120, 200));
    double theta[8];
    testing::internal::CaptureStdout();
    const std::vector<cv::Mat> cg = detCG(im, 8, theta);
    const std::vector<cv::Mat> bg = detBG(im, 8, theta);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(cg.size(), 24u);
    ASSERT_EQ(bg.size(), 8u);
    for (const cv::Mat& m : cg) {
        EXPECT_EQ(m.size(), im.size());
        EXPECT_EQ(cv::norm(m, cv::NORM_INF), 0.0);
    }
    for (const cv::Mat& m : bg)
        EXPECT_EQ(cv::norm(m, cv::NORM_INF), 0.0);
}

cv::Mat twoColourImage()
{
    cv::Mat im = floatColour(36, 44, cv::Scalar(30, 60, 200));
    // Rows 18 to 35 take the second colour, so the only edge runs horizontally between rows 17 and
    // 18.
    im(cv::Rect(0, 18, 44, 18)).setTo(cv::Scalar(200, 90, 20));
    return im;
}

TEST(ColourGradient, LayoutIsChannelMajorWithTheOrientationAngles)
{
    const cv::Mat im = twoColourImage();
    double theta[8];
    testing::internal::CaptureStdout();
    const std::vector<cv::Mat> cg = detCG(im, 8, theta);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "\n\tChannel L: . . . . . . . .\n\tChannel A: . . . . . . . ."
                   "\n\tChannel B: . . . . . . . .");
    ASSERT_EQ(cg.size(), 24u);
    for (int o = 0; o < 8; ++o)
        EXPECT_DOUBLE_EQ(theta[o], o * M_PI / 8);

    // entry 8 + 3 is channel a at 3pi/8
    const std::vector<cv::Mat> lab = labUnitChannels(im);
    // The diagonal is 56.85 pixels, which makes the disc radius 0.02 * 56.85 = 1.14.
    const double diag = std::sqrt(36.0 * 36 + 44.0 * 44);
    const cv::Mat expected = tgso(binMap(lab[1], 32), 32, 0.02 * diag, 3 * M_PI / 8, colorsim(32, 0.1), 0);
    EXPECT_EQ(cv::norm(cg[8 + 3], expected, cv::NORM_INF), 0.0);

    // the horizontal colour edge is strongest at angle 0 in every channel
    for (int ch = 0; ch < 3; ++ch) {
        // Row 18 is the first row of the lower colour. At angle 0 the disc is split along the
        // edge; entry 4 is pi/2, where the split crosses the edge and both halves see nearly the
        // same mixture.
        const float at0 = cg[ch * 8].at<float>(18, 22);
        EXPECT_GT(at0, 0.0f) << ch;
        EXPECT_GT(at0, cg[ch * 8 + 4].at<float>(18, 22)) << ch;
    }
}

TEST(ColourGradient, OrientationCountBelowOneIsOne)
{
    const cv::Mat im = twoColourImage();
    // There is room for one angle only, so a count of 0 or -2 must be raised to 1 and write
    // nothing past theta[0].
    double theta[1] = {5.0};
    testing::internal::CaptureStdout();
    const std::vector<cv::Mat> cg = cgmo(im, 0, theta);
    // Setting 5.0 again makes the final check depend on detBG's own write, not on the 0 left by
    // cgmo.
    theta[0] = 5.0;
    const std::vector<cv::Mat> bg = detBG(im, -2, theta);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(cg.size(), 3u);
    EXPECT_EQ(bg.size(), 1u);
    EXPECT_EQ(theta[0], 0.0);
}

TEST(BrightnessGradient, HeadingAndHorizontalEdge)
{
    const cv::Mat im = twoColourImage();
    double theta[8];
    testing::internal::CaptureStdout();
    const std::vector<cv::Mat> bg = detBG(im, 8, theta);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n\tBrightness:  . . . . . . . .");
    ASSERT_EQ(bg.size(), 8u);
    EXPECT_GT(bg[0].at<float>(18, 22), bg[4].at<float>(18, 22));
    // Row 2 is 16 rows above the colour change, too far for the edge to be felt.
    EXPECT_EQ(bg[0].at<float>(2, 22), 0.0f);
}

TEST(ColourGradientDeath, OneChannelImageIsRefusedBeforeAnyGradient)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const cv::Mat grey(20, 20, CV_32FC1, cv::Scalar(100));
    double theta[8];
    // Death tests match standard error, so the child points descriptor 1 at it after flushing what
    // was already buffered. The anchored pattern fails if a progress heading is printed before the
    // refusal.
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            dup2(2, 1);
            detCG(grey, 8, theta);
        },
        ::testing::ExitedWithCode(1), "^This is currently working with color images only.\n$");
}

}  // namespace
