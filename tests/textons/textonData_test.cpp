// The texture data committed in data/ (made by tools/makeTextons): the shape of the filter bank
// and of the textons, and whether the textons tell natural textures apart.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "edgeDetection/textureGradient.h"
#include "textonProbe.h"

using namespace textontest;

namespace {

constexpr int kOrientations = 6;

cv::Mat filterOf(TextonData& data, int i)
{
    const int n = i < 12 ? 13 : 19;
    return cv::Mat(n, n, CV_32FC1, &data.coef(i, 0, 0)).clone();
}

}  // namespace

// ---- the filter bank ----

TEST(TextonData, FiltersAreZeroMeanWithUnitL1Norm)
{
    TextonData data = installedData();
    for (int i = 0; i < kNumFilters; ++i) {
        cv::Mat f = filterOf(data, i);
        EXPECT_NEAR(cv::sum(f)[0], 0.0, 1e-6) << "filter " << i;
        EXPECT_NEAR(cv::norm(f, cv::NORM_L1), 1.0, 1e-5) << "filter " << i;
    }
}

TEST(TextonData, EvenFiltersSymmetricOddFiltersAntisymmetric)
{
    // filters 2o (+12) are even, 2o + 1 (+12) odd: turning the kernel by 180 degrees keeps the even
    // ones and negates the odd ones
    TextonData data = installedData();
    for (int i = 0; i < kNumFilters; ++i) {
        cv::Mat f = filterOf(data, i), turned;
        cv::flip(f, turned, -1);
        const bool odd = i % 2 == 1;
        cv::Mat expected = odd ? cv::Mat(-turned) : turned;
        EXPECT_LT(cv::norm(f, expected, cv::NORM_INF), 1e-6) << "filter " << i;
        // and neither is trivially zero
        EXPECT_GT(cv::norm(f, cv::NORM_INF), 0.01) << "filter " << i;
    }
}

TEST(TextonData, FilterAnswersMostToBarsAtItsOwnAngle)
{
    // a thin line through the centre at angle a excites the even filter of that angle more than
    // the even filter of any other angle
    TextonData data = installedData();
    for (int scale = 0; scale < 2; ++scale) {
        const int n = scale == 0 ? 13 : 19;
        for (int o = 0; o < kOrientations; ++o) {
            const double a = o * CV_PI / kOrientations;
            cv::Mat bar = cv::Mat::zeros(n, n, CV_32FC1);
            const cv::Point2d c(n / 2, n / 2), d(std::cos(a) * n, std::sin(a) * n);
            cv::line(bar, cv::Point(cvRound(c.x - d.x), cvRound(c.y - d.y)),
                     cv::Point(cvRound(c.x + d.x), cvRound(c.y + d.y)), cv::Scalar(1.0), 1, cv::LINE_AA);
            int bestO = -1;
            double best = -1.0;
            for (int q = 0; q < kOrientations; ++q) {
                double answer = std::fabs(bar.dot(filterOf(data, scale * 12 + 2 * q)));
                if (answer > best) {
                    best = answer;
                    bestO = q;
                }
            }
            EXPECT_EQ(bestO, o) << "scale " << scale;
        }
    }
}

// ---- the textons ----

TEST(TextonData, TextonsAreDistinctFiniteAndOrderedByLength)
{
    TextonData data = installedData();
    cv::Mat t(kNumTextons, kNumFilters, CV_32FC1, data.textons.data());
    ASSERT_TRUE(cv::checkRange(t));
    for (int k = 1; k < kNumTextons; ++k)
        EXPECT_LE(cv::norm(t.row(k - 1)), cv::norm(t.row(k))) << "texton " << k;
    for (int k = 0; k < kNumTextons; ++k)
        for (int j = k + 1; j < kNumTextons; ++j)
            EXPECT_GT(cv::norm(t.row(k), t.row(j)), 0.0) << k << " " << j;
}

// ---- telling textures apart ----
//
// Photographs of textures from python3-skimage that the textons were not made from (see
// tools/README.md). The histogram distance is chi2(g, h) = 1/2 sum_v (g_v - h_v)^2 / (g_v + h_v)
// over the 64 normalised texton histograms, 0 for equal histograms and 1 for disjoint ones.
//
// grass.png and gravel.png are not paired: at the scales of the filters they are alike (the same
// grey-level spread, every filter's RMS response within 20% of the other's), and their halves
// differ by a chi-square of only about 0.02.

namespace {

const std::string kTextureDir = "/usr/lib/python3/dist-packages/skimage/data/";
constexpr int kHalfWidth = 256;
constexpr int kHeight = 384;

cv::Mat greyPhoto(const std::string& name)
{
    cv::Mat bgr = cv::imread(kTextureDir + name, cv::IMREAD_COLOR), bgr_float, grey;
    if (bgr.empty())
        return bgr;
    bgr.convertTo(bgr_float, CV_32FC3);
    cv::cvtColor(bgr_float, grey, cv::COLOR_BGR2GRAY);
    return grey * (1.0 / 255.0);
}

cv::Mat histogramOf(const cv::Mat& tmap)
{
    cv::Mat h = cv::Mat::zeros(1, kNumTextons, CV_64FC1);
    for (int y = 0; y < tmap.rows; ++y)
        for (int x = 0; x < tmap.cols; ++x)
            h.at<double>(0, static_cast<int>(tmap.at<float>(y, x)) - 1) += 1.0;
    return h / static_cast<double>(tmap.total());
}

double chiSquare(const cv::Mat& g, const cv::Mat& h)
{
    double chi = 0.0;
    for (int v = 0; v < kNumTextons; ++v) {
        const double s = g.at<double>(0, v) + h.at<double>(0, v);
        if (s > 0.0)
            chi += 0.5 * (g.at<double>(0, v) - h.at<double>(0, v)) * (g.at<double>(0, v) - h.at<double>(0, v)) / s;
    }
    return chi;
}

struct TextureCase
{
    const char* name;
    const char* left;    // photograph for the left half (its left part)
    const char* right;   // photograph for the right half (its right part)
    bool differ;         // two textures (chi2 >= 0.3) or one (chi2 <= 0.1)
};

void PrintTo(const TextureCase& c, std::ostream* os) { *os << c.name; }

constexpr double kMinDifferent = 0.3;
constexpr double kMaxSame = 0.1;

}  // namespace

class TextonTextures : public ::testing::TestWithParam<TextureCase>
{
};

TEST_P(TextonTextures, HalvesDifferOnlyAcrossTextures)
{
    const TextureCase& c = GetParam();
    cv::Mat left = greyPhoto(c.left), right = greyPhoto(c.right);
    if (left.empty() || right.empty())
        GTEST_SKIP() << "python3-skimage's texture photographs are not installed";
    ASSERT_GE(left.cols, 2 * kHalfWidth);
    ASSERT_GE(left.rows, kHeight);
    // side by side: the left part of one photograph and the right part of the other
    cv::Mat composite(kHeight, 2 * kHalfWidth, CV_32FC1);
    left(cv::Rect(0, 0, kHalfWidth, kHeight)).copyTo(composite(cv::Rect(0, 0, kHalfWidth, kHeight)));
    right(cv::Rect(right.cols - kHalfWidth, 0, kHalfWidth, kHeight))
        .copyTo(composite(cv::Rect(kHalfWidth, 0, kHalfWidth, kHeight)));
    cv::Mat tmap = assignTextons(composite);
    const double chi = chiSquare(histogramOf(tmap.colRange(0, kHalfWidth)),
                                 histogramOf(tmap.colRange(kHalfWidth, 2 * kHalfWidth)));
    std::printf("chi-square of the halves, %s: %.3f\n", c.name, chi);
    RecordProperty("chi2", std::to_string(chi));
    if (c.differ)
        EXPECT_GE(chi, kMinDifferent);
    else
        EXPECT_LE(chi, kMaxSame);
}

INSTANTIATE_TEST_SUITE_P(
    Photos, TextonTextures,
    ::testing::Values(TextureCase{"GrassBrick", "grass.png", "brick.png", true},
                      TextureCase{"GravelBrick", "gravel.png", "brick.png", true},
                      TextureCase{"GrassGrass", "grass.png", "grass.png", false},
                      TextureCase{"GravelGravel", "gravel.png", "gravel.png", false},
                      TextureCase{"BrickBrick", "brick.png", "brick.png", false}),
    [](const ::testing::TestParamInfo<TextureCase>& info) { return std::string(info.param.name); });
