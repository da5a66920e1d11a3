// The oriented parabola fit (fitparab, savgolFilter) and the module's rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "edgeDetection/savgol.h"

namespace {

// Checks a least-squares parabola fit over an oriented elliptical window, which the tests treat as
// a correlation with one fixed kernel per window and angle. Kernel weights are read from the
// response to an impulse and compared with hand-computed fractions, while whole maps are compared
// with a slow double-precision reference written out here. Further tests rely on properties that
// hold without a reference: parabolas come back unchanged, a half turn changes nothing, and pixels
// outside the map count as 0. Inputs come from seeded generators, so each run sees the same maps.
// The last test covers the rounding helper on its own.
constexpr double kPi = 3.141592653589793;

// Values are uniform in [0, 1), so the absolute tolerances used below are also relative to a map
// of about unit scale. Equal size and seed give the same map again.
cv::Mat randomMap(int rows, int cols, unsigned seed = 1)
{
    cv::Mat m(rows, cols, CV_32FC1);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0.0, 1.0);
    return m;
}

// Response of the fit to a unit impulse at the centre of a (2 n + 1)-square map. For a
// correlation, the response at (centre - v, centre - u) is the weight of offset (u, v).
cv::Mat impulseResponse(int n, double ra, double rb, double theta)
{
    // n must be at least the window's radius, or the outer weights fall off the map. The result is
    // the kernel turned by 180 degrees, which is why callers index it with n - v and n - u.
    cv::Mat z = cv::Mat::zeros(2 * n + 1, 2 * n + 1, CV_32FC1);
    z.at<float>(n, n) = 1.0f;
    return fitparab(z, ra, rb, theta);
}

// Independent reference: the window and the closed-form weight of a symmetric window,
// (m4 - m2 a^2) / (m0 m4 - m2^2), correlated in double with the map taken as 0 outside.
cv::Mat referenceFit(const cv::Mat& z, double ra, double rb, double theta)
{
    // The reference has to raise the semi-axes as fitparab does, or the small windows would
    // differ. A disc of radius 0.5 would hold the centre alone, leaving m2 = m4 = 0 and a zero
    // denominator in the weight.
    ra = std::max(ra, 1.5);
    rb = std::max(rb, 1.5);
    // No whole-pixel offset inside the ellipse can exceed the longer semi-axis, so its floor
    // bounds the search: 2.5 gives 2, a 5 x 5 box.
    const int wr = static_cast<int>(std::floor(std::max(ra, rb)));
    struct Tap { int u, v; double a; };
    std::vector<Tap> taps;
    double m0 = 0, m2 = 0, m4 = 0;
    for (int u = -wr; u <= wr; ++u)
        for (int v = -wr; v <= wr; ++v) {
            // a is the coordinate the parabola is fitted along, with semi-axis ra; b is the
            // perpendicular one, with semi-axis rb. At theta = 0 they are the row offset and the
            // column offset.
            const double a = -u * std::sin(theta) + v * std::cos(theta);
            const double b = u * std::cos(theta) + v * std::sin(theta);
            if (a * a / (ra * ra) + b * b / (rb * rb) <= 1.0) {
                taps.push_back({u, v, a});
                // Even moments are enough: the window contains (-u, -v) whenever it contains (u,
                // v), so the sums of a and a^3 cancel and the linear term drops out of the value
                // at the centre.
                m0 += 1;
                m2 += a * a;
                m4 += a * a * a * a;
            }
        }
    cv::Mat out(z.size(), CV_32FC1);
    for (int y = 0; y < z.rows; ++y)
        for (int x = 0; x < z.cols; ++x) {
            double s = 0;
            for (const Tap& t : taps) {
                const int yy = y + t.v, xx = x + t.u;
                // Skipping a tap equals reading 0 there. The weights are not rescaled for the lost
                // taps, so a constant map does not stay constant near the border.
                if (yy < 0 || xx < 0 || yy >= z.rows || xx >= z.cols)
                    continue;
                s += (m4 - m2 * t.a * t.a) / (m0 * m4 - m2 * m2) * z.at<float>(yy, xx);
            }
            out.at<float>(y, x) = static_cast<float>(s);
        }
    return out;
}

std::string angleName(double theta)
{
    // Test names may hold only letters, digits and underscores, so the angle is written in
    // thousandths of a radian with the sign spelled out: -0.9 becomes minus900.
    std::string s = std::to_string(static_cast<int>(std::lround(theta * 1000)));
    return s[0] == '-' ? "minus" + s.substr(1) : s;
}

// ---- the kernel ------------------------------------------------------------------------------

struct WeightCase
{
    int u, v;      // column and row offset
    int weight;    // in units of 1/1070
};

TEST(Fitparab, DiscKernelWeightsAtThetaZero)
{
    // The disc holds 5 offsets in each of rows -1, 0 and 1 and 3 in each of rows -2 and 2, so m0 =
    // 21, m2 = 10 + 6 * 4 = 34 and m4 = 10 + 6 * 16 = 106. The denominator is 21 * 106 - 34 * 34 =
    // 1070, and the numerators 106 - 34 v^2 are 106, 72 and -30.
    const std::vector<WeightCase> cases = {
        {-2, 0, 106}, {-1, 0, 106}, {0, 0, 106}, {1, 0, 106}, {2, 0, 106},
        {-2, -1, 72}, {-1, -1, 72}, {0, -1, 72}, {1, -1, 72}, {2, -1, 72},
        {-2, 1, 72},  {-1, 1, 72},  {0, 1, 72},  {1, 1, 72},  {2, 1, 72},
        {-1, -2, -30}, {0, -2, -30}, {1, -2, -30},
        {-1, 2, -30},  {0, 2, -30},  {1, 2, -30},
        {-2, -2, 0}, {2, -2, 0}, {-2, 2, 0}, {2, 2, 0},
    };
    // A 9 x 9 map leaves a margin of two pixels around the 5 x 5 kernel, so stray weights outside
    // it would show up in the count of nonzero pixels.
    constexpr int n = 4;
    const cv::Mat r = impulseResponse(n, 2.5, 2.5, 0.0);
    for (const WeightCase& c : cases)
        EXPECT_NEAR(r.at<float>(n - c.v, n - c.u), c.weight / 1070.0, 1e-6)
            << "offset u=" << c.u << " v=" << c.v;
    // nothing beyond the 5 x 5 kernel, and the weights sum to 1
    EXPECT_EQ(cv::countNonZero(r), 21);
    EXPECT_NEAR(cv::sum(r)[0], 1.0, 1e-6);
}

TEST(Fitparab, SemiAxesBelowOneAndAHalfAreRaised)
{
    const cv::Mat z = randomMap(20, 24);
    const cv::Mat small = fitparab(z, 1.0, 1.0, 0.0);
    EXPECT_EQ(cv::norm(small, fitparab(z, 1.5, 1.5, 0.0), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(small, savgolFilter(z, 1.0, 1.0, 0.0), cv::NORM_INF), 0.0);
    // Each semi-axis is raised on its own: 0.2 becomes 1.5 while 3.0 stays.
    EXPECT_EQ(cv::norm(fitparab(z, 0.2, 3.0, 0.7), fitparab(z, 1.5, 3.0, 0.7), cv::NORM_INF), 0.0);

    // The 3 x 3 window holds all nine offsets; at theta = 0 the fit coordinate is the row offset
    // and the weights are 1/3 on the centre row and 0 on the rows above and below.
    const cv::Mat r = impulseResponse(3, 1.0, 1.0, 0.0);
    // The corners belong to the window because 1 + 1 = 2 is below 1.5 * 1.5 = 2.25. With m0 = 9
    // and m2 = m4 = 6 the denominator is 18, giving 6 / 18 = 1/3 on the centre row and (6 - 6) /
    // 18 = 0 beside it.
    for (int y = 0; y < r.rows; ++y)
        for (int x = 0; x < r.cols; ++x) {
            const bool centreRow = y == 3 && std::abs(x - 3) <= 1;
            EXPECT_NEAR(r.at<float>(y, x), centreRow ? 1.0 / 3.0 : 0.0, 1e-6) << y << "," << x;
        }
}

// ---- the border ------------------------------------------------------------------------------

TEST(Fitparab, ConstantMapAndZeroBorder)
{
    constexpr float c = 3.0f;
    const cv::Mat z(16, 20, CV_32FC1, cv::Scalar(c));
    const cv::Mat r = fitparab(z, 2.5, 2.5, 0.0);
    ASSERT_EQ(r.size(), z.size());
    ASSERT_EQ(r.type(), CV_32FC1);
    // Starting two columns in keeps the window whole sideways, so only missing rows matter. Row 0
    // keeps 530 + 360 - 90 = 800 of the 1070 units. Row 1 loses just one outer row of weight -90
    // and so rises to 1160, above the constant itself.
    for (int x = 2; x < z.cols - 2; ++x) {
        EXPECT_NEAR(r.at<float>(0, x), c * 800.0 / 1070.0, 1e-5) << x;
        EXPECT_NEAR(r.at<float>(15, x), c * 800.0 / 1070.0, 1e-5) << x;
        EXPECT_NEAR(r.at<float>(1, x), c * 1160.0 / 1070.0, 1e-5) << x;
        EXPECT_NEAR(r.at<float>(14, x), c * 1160.0 / 1070.0, 1e-5) << x;
        for (int y = 2; y < z.rows - 2; ++y)
            EXPECT_NEAR(r.at<float>(y, x), c, 1e-5) << y << "," << x;
    }
    // the corner loses the left half of the window and the two rows above it
    EXPECT_NEAR(r.at<float>(0, 0), c * (3 * 106 + 3 * 72 - 2 * 30) / 1070.0, 1e-5);
}

TEST(Fitparab, ViewIntoLargerMatrixSeesZeroBorderNotItsParent)
{
    // The surrounding 9s are far above the view's values below 1, so any read past the view's edge
    // would break the tolerance. OpenCV's own filters do read the parent's pixels around a view
    // unless the border is isolated.
    cv::Mat parent(40, 50, CV_32FC1, cv::Scalar(9.0f));
    cv::Mat view = parent(cv::Rect(10, 8, 24, 18));
    // Size and type match, so copyTo writes into the parent's memory and view stays a view; a
    // reallocation would detach it and void the test.
    randomMap(18, 24, 3).copyTo(view);
    for (double theta : {0.0, 0.3}) {
        const cv::Mat expected = fitparab(view.clone(), 16.0, 4.0, theta);
        EXPECT_LT(cv::norm(fitparab(view, 16.0, 4.0, theta), expected, cv::NORM_INF), 1e-6);
        EXPECT_LT(cv::norm(fitparab(view, 2.5, 2.5, theta), fitparab(view.clone(), 2.5, 2.5, theta),
                           cv::NORM_INF), 1e-6);
    }
}

// ---- against an independent computation ------------------------------------------------------

struct FitCase
{
    const char* name;
    double ra, rb, theta;
};

class FitparabReference : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitparabReference, MatchesDirectZeroBorderCorrelation)
{
    const FitCase& c = GetParam();
    const cv::Mat z = randomMap(30, 37, 7);
    const cv::Mat r = fitparab(z, c.ra, c.rb, c.theta);
    ASSERT_EQ(r.size(), z.size());
    // The tolerance leaves room for single-precision output against a reference summed in double.
    EXPECT_LT(cv::norm(r, referenceFit(z, c.ra, c.rb, c.theta), cv::NORM_INF), 2e-5);
}

INSTANTIATE_TEST_SUITE_P(Windows, FitparabReference,
    ::testing::Values(FitCase{"disc25_theta0", 2.5, 2.5, 0.0},
                      FitCase{"disc25_theta3pi8", 2.5, 2.5, 3 * kPi / 8},
                      FitCase{"ellipse16x4_theta0p3", 16.0, 4.0, 0.3},
                      FitCase{"ellipse3x1_theta2", 3.0, 1.0, 2.0},
                      FitCase{"ellipse2x7_thetaMinus1", 2.0, 7.0, -1.0},
                      FitCase{"tiny_theta1", 0.5, 0.5, 1.0}),
    [](const ::testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

// Widths around the blocks of lanes the correlation takes at once (16 and 64 floats), and maps
// shorter than the window: every pixel matches the direct correlation.
struct WidthCase
{
    int rows, cols;
};

class FitparabWidths : public ::testing::TestWithParam<WidthCase> {};

TEST_P(FitparabWidths, MatchDirectZeroBorderCorrelation)
{
    const WidthCase& c = GetParam();
    const cv::Mat z = randomMap(c.rows, c.cols, static_cast<unsigned>(c.cols * 7 + c.rows));
    // The long ellipse has radius 16 and overhangs most of these maps at top and bottom, while the
    // disc of radius 2 fits inside most of them, so both cut-off and complete windows meet each
    // width.
    for (const FitCase& f : {FitCase{"ellipse", 16.0, 4.0, 5 * kPi / 8}, FitCase{"disc", 2.5, 2.5, kPi / 8}}) {
        const cv::Mat r = fitparab(z, f.ra, f.rb, f.theta);
        ASSERT_EQ(r.size(), z.size());
        EXPECT_LT(cv::norm(r, referenceFit(z, f.ra, f.rb, f.theta), cv::NORM_INF), 2e-5) << f.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FitparabWidths,
    ::testing::Values(WidthCase{9, 15}, WidthCase{9, 16}, WidthCase{9, 17}, WidthCase{5, 63},
                      WidthCase{5, 64}, WidthCase{5, 65}, WidthCase{4, 128}, WidthCase{40, 129}, WidthCase{3, 200}),
    [](const ::testing::TestParamInfo<WidthCase>& info) {
        return std::to_string(info.param.rows) + "x" + std::to_string(info.param.cols);
    });

TEST(Fitparab, OutputHasInputSizeForTinyMaps)
{
    for (cv::Size s : {cv::Size(1, 1), cv::Size(7, 3), cv::Size(1, 9), cv::Size(5, 5)}) {
        const cv::Mat z = randomMap(s.height, s.width, 11);
        const cv::Mat r = fitparab(z, 16.0, 4.0, 0.4);
        ASSERT_EQ(r.size(), s);
        EXPECT_LT(cv::norm(r, referenceFit(z, 16.0, 4.0, 0.4), cv::NORM_INF), 2e-5) << s;
    }
    // With one pixel just the centre tap lands on the map, leaving its weight 106/1070 times the
    // value 2. An empty map must give an empty result rather than an error.
    const cv::Mat one(1, 1, CV_32FC1, cv::Scalar(2.0f));
    EXPECT_NEAR(fitparab(one, 2.5, 2.5, 0.0).at<float>(0, 0), 2.0 * 106 / 1070, 1e-6);
    EXPECT_TRUE(fitparab(cv::Mat(0, 0, CV_32FC1), 2.5, 2.5, 0.0).empty());
}

// ---- reproduction of parabolas -----------------------------------------------------------------

struct ParabolaCase
{
    double ra, rb, theta;
};

class FitparabParabola : public ::testing::TestWithParam<ParabolaCase> {};

TEST_P(FitparabParabola, QuadraticAcrossThetaIsReproducedAwayFromTheBorder)
{
    const ParabolaCase& c = GetParam();
    constexpr int rows = 48, cols = 64;
    cv::Mat z(rows, cols, CV_32FC1);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            // The origin (30, 20) is arbitrary: a quadratic in a stays quadratic when seen from
            // any pixel, so the fit at each pixel should return the pixel's own value.
            const double a = -(x - 30) * std::sin(c.theta) + (y - 20) * std::cos(c.theta);
            z.at<float>(y, x) = static_cast<float>(0.5 + 0.03 * a - 0.002 * a * a);
        }
    const cv::Mat r = fitparab(z, c.ra, c.rb, c.theta);
    // The inner rectangle holds the pixels whose whole window lies on the map. The map must be
    // larger than 2 * wr each way for it to be non-empty; with wr = 16 it is 32 x 16.
    const int wr = static_cast<int>(std::floor(std::max({c.ra, c.rb, 1.5})));
    const cv::Rect inner(wr, wr, cols - 2 * wr, rows - 2 * wr);
    EXPECT_LT(cv::norm(r(inner), z(inner), cv::NORM_INF), 1e-4);
    // and the border rows do differ: the zero border is really used
    EXPECT_GT(cv::norm(r, z, cv::NORM_INF), 1e-2);
}

INSTANTIATE_TEST_SUITE_P(Angles, FitparabParabola,
    ::testing::Values(ParabolaCase{2.5, 2.5, 0.0}, ParabolaCase{2.5, 2.5, kPi / 8},
                      ParabolaCase{2.5, 2.5, kPi / 4}, ParabolaCase{2.5, 2.5, kPi / 2},
                      ParabolaCase{2.5, 2.5, 7 * kPi / 8}, ParabolaCase{6.0, 2.0, 0.3},
                      ParabolaCase{6.0, 1.5, 2.0}, ParabolaCase{16.0, 4.0, 5 * kPi / 8},
                      ParabolaCase{16.0, 4.0, -0.9}),
    [](const ::testing::TestParamInfo<ParabolaCase>& info) {
        const ParabolaCase& c = info.param;
        return "ra" + std::to_string(static_cast<int>(c.ra * 10)) + "_rb" +
               std::to_string(static_cast<int>(c.rb * 10)) + "_theta" + angleName(c.theta);
    });

TEST(Fitparab, ThetaAndThetaPlusPiGiveTheSameFit)
{
    // Semi-axes chosen so that no offset lies on the window's boundary, where rounding could
    // decide differently for the two angles.
    const cv::Mat z = randomMap(24, 30, 5);
    // Adding pi negates both a and b, which leaves the ellipse test and the weights, even in a,
    // unchanged. A small tolerance remains because sine and cosine of the two angles round
    // differently.
    for (double theta : {0.0, 0.4, kPi / 4, 2.2}) {
        EXPECT_LT(cv::norm(fitparab(z, 2.5, 2.5, theta), fitparab(z, 2.5, 2.5, theta + kPi),
                           cv::NORM_INF), 1e-5) << theta;
        EXPECT_LT(cv::norm(fitparab(z, 7.3, 2.2, theta), fitparab(z, 7.3, 2.2, theta + kPi),
                           cv::NORM_INF), 1e-5) << theta;
    }
}

TEST(Fitparab, ConcurrentCallsAgreeWithSerialOnes)
{
    constexpr int kThreads = 8;
    // parallel gets its full size up front so that each thread assigns its own element and the
    // vector never reallocates under them.
    std::vector<cv::Mat> inputs, serial, parallel(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        inputs.push_back(randomMap(60, 80, 100 + t));
        serial.push_back(fitparab(inputs[t], 8.0, 2.0, kPi * t / kThreads));
    }
    std::vector<std::thread> workers;
    // t is captured by value, since the loop goes on changing it while the workers run. Each
    // thread uses a different angle, so state shared between calls could mix up their kernels.
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back(
            [&, t] { parallel[t] = fitparab(inputs[t], 8.0, 2.0, kPi * t / kThreads); });
    for (std::thread& w : workers)
        w.join();
    // Compared after all joins, and exactly: the same input and angle must give the same floats
    // whichever thread computes them.
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(cv::norm(serial[t], parallel[t], cv::NORM_INF), 0.0) << t;
}

// ---- rounding ----------------------------------------------------------------------------------

TEST(SavgolRound, HalvesGoTowardsMinusInfinity)
{
    // The expected values follow ceil(x - 0.5): 2.5 gives 2 and -2.5 gives -3. std::round moves
    // halves away from zero and would give 3 for 2.5 and 1 for 0.5, so it cannot stand in here.
    const struct { double x, expected; } cases[] = {
        {2.5, 2.0}, {2.6, 3.0}, {-2.5, -3.0}, {2.4, 2.0}, {-2.4, -2.0}, {-2.6, -3.0},
        {0.5, 0.0}, {-0.5, -1.0}, {3.0, 3.0}, {-3.0, -3.0}, {0.0, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(savgol::round(c.x), c.expected) << c.x;
}

}  // namespace
