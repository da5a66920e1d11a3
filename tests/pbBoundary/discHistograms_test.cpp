// The building blocks of the cues: c1c2c3 colour, colour histograms, half-disc filters, the
// chi-square distance and the logistic sigmoid.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "misc/misc.h"
#include "pbBoundary/pbBoundary.h"

namespace {

constexpr int kBins = 16;

cv::Vec3f c1c2c3Of(float b, float g, float r)
{
    cv::Mat in(1, 1, CV_32FC3, cv::Scalar(b, g, r));
    cv::Mat out(1, 1, CV_32FC3, cv::Scalar::all(-7));
    bgrToc1c2c3(in, out);
    return out.at<cv::Vec3f>(0, 0);
}

// Index of the only non-zero bin of a one-pixel image's histogram (-1 if not exactly one).
int singleBin(const cv::Vec3f& c)
{
    cv::Mat img(1, 1, CV_32FC3, cv::Scalar(c[0], c[1], c[2]));
    std::vector<double> hist(kBins * kBins * kBins, -1.0);
    getColorHist({img}, 1, hist.data(), kBins, kBins, kBins);
    int found = -1;
    for (int i = 0; i < static_cast<int>(hist.size()); ++i) {
        if (hist[i] != 0) {
            if (found >= 0 || hist[i] != 1.0)
                return -1;
            found = i;
        }
    }
    return found;
}

struct ColourCase
{
    const char* name;
    float b, g, r;
    double c1, c2, c3;  // expected c1c2c3
    int bin1, bin2, bin3;  // expected bins of 16
};

void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

class C1c2c3Colour : public ::testing::TestWithParam<ColourCase>
{
};

TEST_P(C1c2c3Colour, ValuesAndBins)
{
    const ColourCase& c = GetParam();
    const cv::Vec3f v = c1c2c3Of(c.b, c.g, c.r);
    EXPECT_NEAR(v[0], c.c1, 1e-6);
    EXPECT_NEAR(v[1], c.c2, 1e-6);
    EXPECT_NEAR(v[2], c.c3, 1e-6);
    EXPECT_EQ(singleBin(v), c.bin1 + kBins * c.bin2 + kBins * kBins * c.bin3);
}

INSTANTIATE_TEST_SUITE_P(
    Pixels, C1c2c3Colour,
    ::testing::Values(ColourCase{"pureRed", 0, 0, 255, CV_PI / 2, 0, 0, 15, 0, 0},
                      ColourCase{"pureBlue", 200, 0, 0, 0, 0, CV_PI / 2, 0, 0, 15},
                      ColourCase{"grey", 128, 128, 128, CV_PI / 4, CV_PI / 4, CV_PI / 4, 7, 7, 7},
                      ColourCase{"black", 0, 0, 0, 0, 0, 0, 0, 0, 0},
                      // only ratios count: a dark grey is the same colour as a light one
                      ColourCase{"darkGrey", 3, 3, 3, CV_PI / 4, CV_PI / 4, CV_PI / 4, 7, 7, 7}),
    [](const ::testing::TestParamInfo<ColourCase>& info) { return std::string(info.param.name); });

TEST(C1c2c3, WritesEveryPixelOfALargerImage)
{
    cv::Mat in(5, 7, CV_32FC3);
    cv::randu(in, 0, 255);
    cv::Mat out(5, 7, CV_32FC3, cv::Scalar::all(-1));
    bgrToc1c2c3(in, out);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) {
            const cv::Vec3f p = in.at<cv::Vec3f>(y, x);
            const cv::Vec3f q = out.at<cv::Vec3f>(y, x);
            EXPECT_NEAR(q[0], std::atan(p[2] / (std::max(p[1], p[0]) + 1e-12)), 1e-6);
            EXPECT_NEAR(q[1], std::atan(p[1] / (std::max(p[2], p[0]) + 1e-12)), 1e-6);
            EXPECT_NEAR(q[2], std::atan(p[0] / (std::max(p[1], p[2]) + 1e-12)), 1e-6);
        }
}

TEST(ColourHistogram, CountsPixelsOfAllImagesAndNormalises)
{
    // 6 red pixels in one image, 2 grey pixels in another
    cv::Mat red(2, 3, CV_32FC3), grey(1, 2, CV_32FC3);
    bgrToc1c2c3(cv::Mat(2, 3, CV_32FC3, cv::Scalar(0, 0, 255)), red);
    bgrToc1c2c3(cv::Mat(1, 2, CV_32FC3, cv::Scalar(9, 9, 9)), grey);
    std::vector<double> hist(kBins * kBins * kBins, 5.0);
    getColorHist({red, grey}, 2, hist.data(), kBins, kBins, kBins);
    EXPECT_DOUBLE_EQ(hist[15], 0.75);
    EXPECT_DOUBLE_EQ(hist[7 + 16 * 7 + 256 * 7], 0.25);
    double sum = 0;
    for (double h : hist)
        sum += h;
    EXPECT_DOUBLE_EQ(sum, 1.0);
}

TEST(ColourHistogram, UsesOnlyTheFirstNumImgImages)
{
    cv::Mat red(1, 1, CV_32FC3), grey(1, 1, CV_32FC3);
    bgrToc1c2c3(cv::Mat(1, 1, CV_32FC3, cv::Scalar(0, 0, 255)), red);
    bgrToc1c2c3(cv::Mat(1, 1, CV_32FC3, cv::Scalar(9, 9, 9)), grey);
    std::vector<double> hist(8, 0.0);
    getColorHist({red, grey}, 1, hist.data(), 2, 2, 2);
    EXPECT_DOUBLE_EQ(hist[1], 1.0);  // c1 in the upper of 2 bins, c2 and c3 in the lower
    EXPECT_DOUBLE_EQ(hist[0], 0.0);  // where the grey pixel of the second image would go
}

// ---- half-disc filters ------------------------------------------------------------------------

struct DiscCase
{
    int wr;
    int perHalf;
};

void PrintTo(const DiscCase& c, std::ostream* os) { *os << "radius " << c.wr; }

class DiscFilterCounts : public ::testing::TestWithParam<DiscCase>
{
};

TEST_P(DiscFilterCounts, EveryOrientationSplitsEvenlyWithEqualWeights)
{
    const DiscCase& c = GetParam();
    std::vector<cv::Mat> left, right;
    createDiscFilters(8, c.wr, 0, left, right);
    ASSERT_EQ(left.size(), 8u);
    ASSERT_EQ(right.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(left[i].size(), cv::Size(2 * c.wr + 1, 2 * c.wr + 1));
        EXPECT_EQ(cv::countNonZero(left[i]), c.perHalf);
        EXPECT_EQ(cv::countNonZero(right[i]), c.perHalf);
        EXPECT_NEAR(cv::sum(left[i])[0], 1.0, 1e-5);
        EXPECT_NEAR(cv::sum(right[i])[0], 1.0, 1e-5);
        double mn, mx;
        cv::minMaxLoc(left[i], &mn, &mx, nullptr, nullptr, left[i] > 0);
        EXPECT_FLOAT_EQ(static_cast<float>(mn), 1.0f / c.perHalf);
        EXPECT_FLOAT_EQ(static_cast<float>(mx), 1.0f / c.perHalf);
        // the halves never share a pixel, and the centre belongs to neither
        EXPECT_EQ(cv::countNonZero((left[i] > 0) & (right[i] > 0)), 0);
        EXPECT_EQ(left[i].at<float>(c.wr, c.wr), 0.0f);
        EXPECT_EQ(right[i].at<float>(c.wr, c.wr), 0.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(Radii, DiscFilterCounts,
                         ::testing::Values(DiscCase{8, 98}, DiscCase{12, 220}, DiscCase{16, 398}),
                         [](const ::testing::TestParamInfo<DiscCase>& info) {
                             return "radius" + std::to_string(info.param.wr);
                         });

TEST(DiscFilters, HorizontalLineSplitsBelowFromAbove)
{
    std::vector<cv::Mat> left, right;
    createDiscFilters(8, 4, 0, left, right);
    const int c = 4;
    // below the centre row and the centre row's right part: left half
    EXPECT_GT(left[0].at<float>(c + 2, c - 1), 0);
    EXPECT_GT(left[0].at<float>(c, c + 3), 0);
    EXPECT_GT(right[0].at<float>(c - 2, c + 1), 0);
    EXPECT_GT(right[0].at<float>(c, c - 3), 0);
    // for a vertical line (index 4 of 8) the left half is the image's left side
    EXPECT_GT(left[4].at<float>(c + 1, c - 2), 0);
    EXPECT_GT(right[4].at<float>(c - 1, c + 2), 0);
}

TEST(DiscFilters, GapWeighsNearPixelsAHundredth)
{
    std::vector<cv::Mat> left, right;
    constexpr int wr = 8, gap = 3;
    createDiscFilters(8, wr, gap, left, right);
    // horizontal line: rows within 2 of the centre are near, rows 3 and more away count fully
    const float nearL = left[0].at<float>(wr + 2, wr + 1);
    const float farL = left[0].at<float>(wr + 3, wr + 1);
    const float nearR = right[0].at<float>(wr - 1, wr - 4);
    const float farR = right[0].at<float>(wr - 3, wr + 4);
    EXPECT_NEAR(nearL / farL, 0.01, 1e-6);
    EXPECT_NEAR(nearR / farR, 0.01, 1e-6);
    // pixels exactly `gap` from the line count fully on both sides of it
    for (int x = -5; x <= 5; ++x) {
        EXPECT_FLOAT_EQ(left[0].at<float>(wr + 3, wr + x), farL) << x;
        EXPECT_FLOAT_EQ(right[0].at<float>(wr - 3, wr + x), farR) << x;
    }
    EXPECT_NEAR(cv::sum(left[0])[0], 1.0, 1e-5);
    EXPECT_NEAR(cv::sum(right[0])[0], 1.0, 1e-5);
}

TEST(DiscFilters, RadiusZeroGivesEmptyFiniteDiscs)
{
    std::vector<cv::Mat> left, right;
    createDiscFilters(8, 0, 0, left, right);
    ASSERT_EQ(left.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(left[i].size(), cv::Size(1, 1));
        EXPECT_EQ(left[i].at<float>(0, 0), 0.0f);
        EXPECT_EQ(right[i].at<float>(0, 0), 0.0f);
    }
}

TEST(DiscFilters, HistogramOfDiscSeparatesTwoColouredHalves)
{
    // top half red, bottom half (from the centre row down) grey; horizontal line disc
    constexpr int wr = 4;
    cv::Mat bgr(20, 20, CV_32FC3, cv::Scalar(0, 0, 255));
    bgr.rowRange(10, 20).setTo(cv::Scalar(50, 50, 50));
    cv::Mat c123(bgr.size(), CV_32FC3);
    bgrToc1c2c3(bgr, c123);
    std::vector<cv::Mat> left, right;
    createDiscFilters(8, wr, 0, left, right);
    std::vector<double> lh(4096, 3.0), rh(4096, 3.0);
    // window centred on row 10: the left half (below, and the centre row's right part) is grey
    calcHistOfDisc(c123, cv::Rect(10 - wr, 10 - wr, 2 * wr + 1, 2 * wr + 1), left[0], right[0],
                   lh.data(), rh.data(), 16, 16, 16);
    const int greyBin = 7 + 16 * 7 + 256 * 7, redBin = 15;
    EXPECT_NEAR(lh[greyBin], 1.0, 1e-6);
    EXPECT_EQ(lh[redBin], 0.0);
    // the right half holds the red rows above and the grey centre row's left part
    const double centreRowShare = 4.0 * right[0].at<float>(wr, 0);
    EXPECT_NEAR(rh[greyBin], centreRowShare, 1e-6);
    EXPECT_NEAR(rh[redBin], 1.0 - centreRowShare, 1e-6);
    const double s = centreRowShare;
    EXPECT_NEAR(chiSquareDist(lh.data(), rh.data(), 4096), ((1 - s) * (1 - s) / (1 + s) + (1 - s)) / 2,
                1e-6);
}

// ---- chi-square distance and sigmoid ----------------------------------------------------------

TEST(ChiSquare, IdenticalIsZeroDisjointIsOneEmptyBinsSkipped)
{
    const double a[] = {0.5, 0.0, 0.25, 0.25, 0.0};
    const double b[] = {0.0, 0.5, 0.0, 0.0, 0.5};
    EXPECT_EQ(chiSquareDist(a, a, 5), 0.0);
    EXPECT_DOUBLE_EQ(chiSquareDist(a, b, 5), 1.0);
    // (0.5-0.25)^2/0.75 + 0.25 + 0.25 over 2
    const double c[] = {0.25, 0.0, 0.0, 0.0, 0.75};
    EXPECT_DOUBLE_EQ(chiSquareDist(a, c, 5), (0.0625 / 0.75 + 0.25 + 0.25 + 0.75) / 2);
    const double zeros[] = {0, 0, 0};
    EXPECT_EQ(chiSquareDist(zeros, zeros, 3), 0.0);
}

TEST(Sigmoid, Values)
{
    EXPECT_DOUBLE_EQ(sigmoid(0.3, 8, 0.3), 0.5);
    EXPECT_NEAR(sigmoid(0, 8, 0.3), 0.0831726, 1e-6);
    EXPECT_NEAR(sigmoid(0, 10, 0.3), 0.0474259, 1e-6);
    EXPECT_NEAR(sigmoid(0, 10, 0.1), 0.2689414, 1e-6);
    EXPECT_NEAR(sigmoid(0, 10, 0.6), 0.0024726, 1e-6);
    EXPECT_GT(sigmoid(1, 10, 0.6), 0.98);
}

}  // namespace
