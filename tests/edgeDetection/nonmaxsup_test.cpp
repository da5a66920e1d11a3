// Oriented non-maximum suppression (nonmaxsup).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "edgeDetection/pbCGTG.h"

namespace {

constexpr double kPi = 3.141592653589793;

cv::Mat fromRows(const std::vector<std::vector<float>>& rows)
{
    cv::Mat m(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()), CV_32FC1);
    for (int i = 0; i < m.rows; ++i)
        for (int j = 0; j < m.cols; ++j)
            m.at<float>(i, j) = rows[i][j];
    return m;
}

// Pixels of `out` that hold `in`'s value bit for bit.
cv::Mat sameBits(const cv::Mat& in, const cv::Mat& out)
{
    cv::Mat same(in.size(), CV_8UC1);
    for (int i = 0; i < in.rows; ++i)
        for (int j = 0; j < in.cols; ++j)
            same.at<uchar>(i, j) = std::memcmp(&in.at<float>(i, j), &out.at<float>(i, j),
                                               sizeof(float)) == 0;
    return same;
}

bool bitEqual(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() &&
           cv::countNonZero(sameBits(a, b)) == static_cast<int>(a.total());
}

std::string angleName(double theta)
{
    std::string s = std::to_string(static_cast<int>(std::lround(theta * 1000)));
    return s[0] == '-' ? "minus" + s.substr(1) : s;
}

const std::vector<double> kEightOrientations = {0.0,         kPi / 8,     kPi / 4,
                                                3 * kPi / 8, kPi / 2,     5 * kPi / 8,
                                                3 * kPi / 4, 7 * kPi / 8};

// ---- which neighbours are compared --------------------------------------------------------------

struct RidgeCase
{
    const char* name;
    double theta;
    bool rowProfile;                        // map varies by row (else by column)
    // (x, y) border pixels off the ridge that survive: the side that would suppress them lacks
    // one of its two neighbours
    std::vector<cv::Point> borderSurvivors;
};

class NonmaxsupRidge : public ::testing::TestWithParam<RidgeCase> {};

// A ridge on the middle row (or column) of a 5 x 5 map survives; everything else is suppressed
// except the border pixels that are never compared with a larger neighbour.
TEST_P(NonmaxsupRidge, KeepsTheRidgeAcrossTheEdgeDirection)
{
    const RidgeCase& c = GetParam();
    const float profile[5] = {0.2f, 0.5f, 0.9f, 0.5f, 0.2f};
    cv::Mat prob(5, 5, CV_32FC1);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j)
            prob.at<float>(i, j) = profile[c.rowProfile ? i : j];

    const cv::Mat out = nonmaxsup(prob, c.theta);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) {
            bool keep = (c.rowProfile ? i : j) == 2;
            for (const cv::Point& p : c.borderSurvivors)
                keep = keep || (p.x == j && p.y == i);
            EXPECT_EQ(out.at<float>(i, j), keep ? prob.at<float>(i, j) : 0.0f)
                << "row " << i << " column " << j;
        }
}

INSTANTIATE_TEST_SUITE_P(Orientations, NonmaxsupRidge,
    ::testing::Values(
        // Horizontal edges: below (with the lower-left pixel, so not in the first column) and
        // above (with the upper-right pixel, so not in the last column). Rows 0 and 1 of the
        // first column are compared only upwards, rows 3 and 4 of the last only downwards.
        RidgeCase{"horizontalEdge", 0.0, true, {{0, 0}, {0, 1}, {4, 3}, {4, 4}}},
        // Vertical edges: right (not in the last row) and left (not in the first row).
        RidgeCase{"verticalEdge", kPi / 2, false, {{0, 4}, {1, 4}, {3, 0}, {4, 0}}},
        RidgeCase{"verticalEdgeFromMinusHalfPi", -kPi / 2, false,
                  {{0, 4}, {1, 4}, {3, 0}, {4, 0}}}),
    [](const ::testing::TestParamInfo<RidgeCase>& info) { return std::string(info.param.name); });

TEST(Nonmaxsup, ComparesWithInterpolatedNeighboursAtTanPiOver8)
{
    // theta = 5 pi / 8: the centre is compared with (1 - d) right + d lower right and
    // (1 - d) left + d upper left, d = tan(pi / 8). The other two corners hold 1 so that the
    // wrong diagonal would suppress the centre.
    const double d = std::tan(kPi / 8);
    const struct { float centre; bool survives; } cases[] = {
        {0.58f, false},  // below 1 - d = 0.5858
        {0.59f, true},   // above both 1 - d and d
        {0.40f, false},
    };
    for (const auto& c : cases) {
        const cv::Mat prob = fromRows({{1, 0, 1}, {0, c.centre, 1}, {1, 0, 0}});
        const float got = nonmaxsup(prob, 5 * kPi / 8).at<float>(1, 1);
        EXPECT_EQ(got, c.survives ? c.centre : 0.0f) << c.centre << " d=" << d;
    }
}

TEST(Nonmaxsup, HandComputedDiagonalEdge)
{
    // theta = pi / 4: the edge runs along the main diagonal, and every pixel is compared with
    // its lower-left and upper-right neighbours (d = tan(pi / 4) in double, just below 1).
    const cv::Mat prob = fromRows({{20, 3, 5, 11, 2},
                                   {4, 22, 6, 1, 12},
                                   {10, 7, 24, 8, 3},
                                   {13, 2, 9, 21, 5},
                                   {6, 14, 1, 4, 18}});
    const cv::Mat expected = fromRows({{20, 0, 0, 11, 2},
                                       {4, 22, 0, 0, 12},
                                       {0, 0, 24, 0, 0},
                                       {13, 0, 0, 21, 5},
                                       {6, 14, 0, 0, 18}});
    EXPECT_TRUE(bitEqual(nonmaxsup(prob, kPi / 4), expected));
}

TEST(Nonmaxsup, DiagonalFractionIsJustBelowOne)
{
    // tan(pi / 4) in double is just below 1, so the straight neighbour keeps a tiny weight: a
    // pixel equal to its diagonal neighbour is suppressed when the straight one is larger.
    const cv::Mat prob = fromRows({{9, 1}, {1, 0}});
    const cv::Mat out = nonmaxsup(prob, kPi / 4);
    EXPECT_EQ(out.at<float>(0, 1), 0.0f);
    // the other pixel 1 meets 0 straight across and 1 diagonally: v = d < 1, it survives
    EXPECT_EQ(out.at<float>(1, 0), 1.0f);
}

// ---- plateaus and exact values ------------------------------------------------------------------

class NonmaxsupPlateau : public ::testing::TestWithParam<double> {};

TEST_P(NonmaxsupPlateau, FlatMapAndRaisedPlateauSurviveWhole)
{
    const double theta = GetParam();
    for (float value : {0.1f, 0.7f, 1.0f / 3.0f, -0.3f, 123.456f, 47.335811614990234f}) {
        const cv::Mat flat(6, 7, CV_32FC1, cv::Scalar(value));
        EXPECT_TRUE(bitEqual(nonmaxsup(flat, theta), flat)) << value;

        cv::Mat raised = cv::Mat::zeros(9, 9, CV_32FC1);
        raised(cv::Rect(3, 3, 3, 3)).setTo(std::abs(value));
        const cv::Mat out = nonmaxsup(raised, theta);
        EXPECT_TRUE(bitEqual(out(cv::Rect(3, 3, 3, 3)), raised(cv::Rect(3, 3, 3, 3)))) << value;
    }
}

// The eight orientations of the detectors and a few others, among them one with d = 0.3
INSTANTIATE_TEST_SUITE_P(Orientations, NonmaxsupPlateau,
    ::testing::Values(0.0, kPi / 8, kPi / 4, 3 * kPi / 8, kPi / 2, 5 * kPi / 8, 3 * kPi / 4,
                      7 * kPi / 8, 0.1, 1.0, 2.9, std::atan(0.3) + kPi / 2, kPi),
    [](const ::testing::TestParamInfo<double>& info) { return "theta" + angleName(info.param); });

TEST(Nonmaxsup, SurvivorsKeepTheirBitsAndOthersBecomeZero)
{
    cv::Mat prob(24, 31, CV_32FC1);
    cv::RNG rng(4);
    rng.fill(prob, cv::RNG::UNIFORM, -1.0, 1.0);
    for (double theta : kEightOrientations) {
        const cv::Mat out = nonmaxsup(prob, theta);
        ASSERT_EQ(out.size(), prob.size());
        ASSERT_EQ(out.type(), CV_32FC1);
        const cv::Mat same = sameBits(prob, out);
        int suppressed = 0, negativeSurvivors = 0;
        for (int i = 0; i < prob.rows; ++i)
            for (int j = 0; j < prob.cols; ++j) {
                if (same.at<uchar>(i, j)) {
                    negativeSurvivors += prob.at<float>(i, j) < 0;
                    continue;
                }
                ++suppressed;
                const float v = out.at<float>(i, j);
                EXPECT_TRUE(v == 0.0f && !std::signbit(v)) << theta << " " << i << "," << j;
            }
        EXPECT_GT(suppressed, static_cast<int>(prob.total()) / 3) << theta;
        EXPECT_GT(negativeSurvivors, 0) << theta;
    }
}

TEST(Nonmaxsup, ReadsOnlyTheInput)
{
    // Rows falling from 5 to 1, horizontal edges: each row is compared with the rows above and
    // below. Were the thinned map read back while being written, row 2 would meet an already
    // zeroed row 1 above it and survive.
    const cv::Mat prob = fromRows({{5, 5, 5}, {4, 4, 4}, {3, 3, 3}, {2, 2, 2}, {1, 1, 1}});
    const cv::Mat before = prob.clone();
    const cv::Mat out = nonmaxsup(prob, 0.0);
    const float expected[5] = {5, 0, 0, 0, 0};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(out.at<float>(i, 1), expected[i]) << "row " << i;
    EXPECT_TRUE(bitEqual(prob, before));
}

// ---- borders and degenerate input ---------------------------------------------------------------

TEST(Nonmaxsup, OneRowAndOneColumnMapsSurviveWhole)
{
    cv::Mat row(1, 9, CV_32FC1), column(9, 1, CV_32FC1);
    cv::RNG rng(8);
    rng.fill(row, cv::RNG::UNIFORM, 0.0, 1.0);
    rng.fill(column, cv::RNG::UNIFORM, 0.0, 1.0);
    for (double theta : kEightOrientations) {
        EXPECT_TRUE(bitEqual(nonmaxsup(row, theta), row)) << theta;
        EXPECT_TRUE(bitEqual(nonmaxsup(column, theta), column)) << theta;
    }
}

TEST(Nonmaxsup, LastRowFirstColumnIsNeverTestedForVerticalEdges)
{
    // theta = pi / 2 (sector [0, pi/4)): the pixel in the last row and first column has neither
    // its right-and-lower-right nor its left-and-upper-left pair, and survives however small.
    cv::Mat prob(4, 4, CV_32FC1, cv::Scalar(1.0f));
    prob.at<float>(3, 0) = 0.01f;
    prob.at<float>(0, 3) = 0.02f;
    prob.at<float>(1, 1) = 0.03f;
    const cv::Mat out = nonmaxsup(prob, kPi / 2);
    EXPECT_EQ(out.at<float>(3, 0), 0.01f);
    EXPECT_EQ(out.at<float>(0, 3), 0.02f);
    EXPECT_EQ(out.at<float>(1, 1), 0.0f);
}

TEST(Nonmaxsup, ThetaBelowMinusHalfPiReturnsTheInput)
{
    cv::Mat prob(12, 10, CV_32FC1);
    cv::RNG rng(9);
    rng.fill(prob, cv::RNG::UNIFORM, -1.0, 1.0);
    for (double theta : {-kPi / 2 - 1e-9, -2.0, -3.0, -10.0, std::nan("")}) {
        const cv::Mat out = nonmaxsup(prob, theta);
        EXPECT_TRUE(bitEqual(out, prob)) << theta;
        EXPECT_NE(out.data, prob.data);
    }
}

TEST(Nonmaxsup, ViewIntoLargerMatrixIsHandledOnItsOwn)
{
    cv::Mat parent(20, 20, CV_32FC1, cv::Scalar(100.0f));
    cv::Mat view = parent(cv::Rect(5, 5, 6, 6));
    cv::RNG rng(10);
    rng.fill(view, cv::RNG::UNIFORM, 0.0, 1.0);
    for (double theta : kEightOrientations)
        EXPECT_TRUE(bitEqual(nonmaxsup(view, theta), nonmaxsup(view.clone(), theta))) << theta;
}

}  // namespace
