// The oriented half-disc gradient: disc geometry, label checks, the chi-squared and similarity
// distances, the orientation workers, and the agreement of the sliding form with the oracle's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "edgeDetection/savgol.h"
#include "gradients/halfDiscGradient.h"
#include "halfDiscOracle.h"
#include "testUtil.h"

using gradients::halfDiscGradient;
using gradients::halfDiscGradients;
namespace halfDiscChi2 = gradients::halfDiscChi2;

namespace {

// The two forms of the unsmoothed half-disc gradient: the oracle's and the library's.
using RawGradientFn = cv::Mat (*)(const cv::Mat&, int, double, double, const cv::Mat&, int);
// Tests whose expected value is worked out by hand loop over both, so the oracle is itself held to
// arithmetic before it is used to judge the library.
constexpr RawGradientFn kBothForms[] = {halfDiscGradientReference, halfDiscGradient};

// Death tests re-run the program, since the workers are threads.
class HalfDiscDeath : public ::testing::Test
{
protected:
    // The "threadsafe" style starts the test program afresh for the child process, where the
    // default one merely forks and would carry over a process that already has threads. GoogleTest
    // restores its flags after each test, so this has to be set per test.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Sends standard output to standard error, where death tests look for messages.
void stdoutToStderr()
{
    // Text still in the buffer would otherwise be written after the switch and end up in the
    // output that the death test matches. The function is called inside the EXPECT_EXIT
    // statements, so only the child process loses its standard output.
    std::fflush(stdout);
    dup2(2, 1);
}

// Offsets (dx, dy) with a non-zero weight in `mask`, and that weight.
std::vector<cv::Point> maskOffsets(const cv::Mat& mask, std::vector<float>* weights = nullptr)
{
    // Masks have an odd side, so this index is the centre and subtracting it turns (column, row)
    // into a signed offset. Weights are appended in the same order as the points.
    const int wr = mask.rows / 2;
    std::vector<cv::Point> pts;
    for (int r = 0; r < mask.rows; ++r)
        for (int c = 0; c < mask.cols; ++c)
            if (mask.at<float>(r, c) != 0.0f) {
                pts.emplace_back(c - wr, r - wr);
                if (weights)
                    weights->push_back(mask.at<float>(r, c));
            }
    return pts;
}

cv::Mat randomLabels(int h, int w, int ntex, unsigned seed)
{
    // A fixed seed gives the same map on every run. The upper bound of cv::RNG::uniform is
    // exclusive for integers, hence ntex + 1 to reach label ntex.
    cv::RNG rng(seed);
    cv::Mat m(h, w, CV_32FC1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m.at<float>(y, x) = static_cast<float>(rng.uniform(1, ntex + 1));
    return m;
}

// ---- disc geometry ----

struct DiscCase
{
    const char* name;
    double sigma;
    double theta;
    // Number of offsets in one half. The weight is its reciprocal, 0.5 for 2 offsets or 2/196 for
    // 98, so each half sums to 1 and acts as a normalized histogram.
    int perSide;
    float weight;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
// failure messages instead of the bytes of the struct.
void PrintTo(const DiscCase& c, std::ostream* os) { *os << c.name; }

class HalfDiscGeometry : public ::testing::TestWithParam<DiscCase>
{
};

TEST_P(HalfDiscGeometry, SidesBalanceWithEqualWeights)
{
    const DiscCase& c = GetParam();
    cv::Mat left, right;
    int n1 = 0, n2 = 0;
    {
        // The disc goes out of scope before the checks, so they run on masks that have outlived
        // the struct that delivered them.
        const gradients::HalfDisc disc = gradients::halfDisc(c.sigma, c.theta);
        left = disc.rlmask;
        right = disc.rrmask;
        n1 = disc.count1;
        n2 = disc.count2;
    }
    // The radius is rounded down to whole pixels: 2.5 gives a mask of side 5, 8.0 one of side 17.
    EXPECT_EQ(left.rows, 2 * static_cast<int>(std::floor(c.sigma)) + 1);
    EXPECT_EQ(n1, c.perSide);
    EXPECT_EQ(n2, c.perSide);
    std::vector<float> wl, wrt;
    const auto pl = maskOffsets(left, &wl), pr = maskOffsets(right, &wrt);
    EXPECT_EQ(static_cast<int>(pl.size()), c.perSide);
    EXPECT_EQ(static_cast<int>(pr.size()), c.perSide);
    for (float v : wl)
        EXPECT_FLOAT_EQ(v, c.weight);
    for (float v : wrt)
        EXPECT_FLOAT_EQ(v, c.weight);
    // every offset of one side mirrors one of the other, the centre is in neither
    for (const cv::Point& p : pl) {
        EXPECT_NE(p, cv::Point(0, 0));
        // Testing one direction is enough: both lists hold perSide distinct offsets and negation
        // is one-to-one, so if every left offset has its mirror on the right, no right offset is
        // left over.
        EXPECT_NE(std::find(pr.begin(), pr.end(), -p), pr.end()) << p;
    }
}

// The counts follow from the grid points within the radius, less the centre: 4 for radius 1, 5 * 5
// - 4 - 1 = 20 for 2.5 and 196 for 8, half of them on each side. Test name suffixes may not
// contain a dot, hence "2p5".
INSTANTIATE_TEST_SUITE_P(
    Radii, HalfDiscGeometry,
    ::testing::Values(DiscCase{"radius1_theta0", 1.0, 0.0, 2, 0.5f},
                      DiscCase{"radius2p5_theta0", 2.5, 0.0, 10, 0.1f},
                      DiscCase{"radius2p5_theta3pi8", 2.5, 3 * M_PI / 8, 10, 0.1f},
                      DiscCase{"radius8_thetaPi4", 8.0, M_PI / 4, 98, 2.0f / 196}),
    [](const ::testing::TestParamInfo<DiscCase>& info) { return std::string(info.param.name); });

TEST(HalfDiscGeometryRule, RadiusOneAtThetaZeroSplitsTheFourNeighbours)
{
    const gradients::HalfDisc disc = gradients::halfDisc(1.0, 0.0);
    const cv::Mat& left = disc.rlmask;
    const cv::Mat& right = disc.rrmask;
    // side 2: right and lower neighbours; side 1: left and upper
    EXPECT_FLOAT_EQ(right.at<float>(1, 2), 0.5f);
    // Indices are (row, column) around the centre (1, 1) with y pointing down, so (2, 1) is the
    // offset dx = 0, dy = +1.
    EXPECT_FLOAT_EQ(right.at<float>(2, 1), 0.5f);
    EXPECT_FLOAT_EQ(left.at<float>(1, 0), 0.5f);
    EXPECT_FLOAT_EQ(left.at<float>(0, 1), 0.5f);
    // With the two expected weights found on each side, a count of 2 shows that nothing else is
    // set, neither the centre nor a diagonal neighbour.
    EXPECT_EQ(cv::countNonZero(left), 2);
    EXPECT_EQ(cv::countNonZero(right), 2);
}

TEST(HalfDiscGeometryRule, RadiusTwoPointFiveLeavesOutTheCorners)
{
    const gradients::HalfDisc disc = gradients::halfDisc(2.5, 0.0);
    const cv::Mat& left = disc.rlmask;
    const cv::Mat& right = disc.rrmask;
    cv::Mat both = left + right;
    // A corner lies at squared distance 2 * 2 + 2 * 2 = 8, beyond 2.5 * 2.5 = 6.25, while an
    // offset such as (2, 1) at 5 stays inside.
    for (const cv::Point corner : {cv::Point(0, 0), cv::Point(4, 0), cv::Point(0, 4), cv::Point(4, 4)})
        EXPECT_EQ(both.at<float>(corner), 0.0f);
    EXPECT_EQ(both.at<float>(2, 2), 0.0f);
    EXPECT_EQ(cv::countNonZero(both), 20);
    // lower half and the right ray are side 2
    EXPECT_GT(right.at<float>(3, 0), 0.0f);
    EXPECT_GT(right.at<float>(2, 3), 0.0f);
    // The horizontal line through the centre is shared out: its left ray goes to side 1 and its
    // right ray to side 2. Giving the whole line to one side would make the halves 12 and 8
    // instead of 10 and 10.
    EXPECT_GT(left.at<float>(2, 1), 0.0f);
    EXPECT_GT(left.at<float>(1, 4), 0.0f);
}

TEST(HalfDiscGeometryRule, RadiusBelowOneGivenToTgmoActsAsOne)
{
    const cv::Mat labels = randomLabels(12, 14, 5, 7);
    // Separate angle arrays, since tgmo writes the angles it used into the one it is given.
    double thLow[2], thOne[2];
    const std::vector<cv::Mat> low = tgmo(labels, 5, 0.3, thLow, 2, cv::Mat(), 1);
    const std::vector<cv::Mat> one = tgmo(labels, 5, 1.0, thOne, 2, cv::Mat(), 1);
    ASSERT_EQ(low.size(), 2u);
    for (int o = 0; o < 2; ++o) {
        EXPECT_EQ(cv::norm(low[o], one[o], cv::NORM_INF), 0.0) << o;
        // Two all-zero maps would also be equal, so this makes sure that the comparison above had
        // a real gradient to compare.
        EXPECT_GT(cv::norm(low[o], cv::NORM_INF), 0.0) << o;
    }
}

// ---- label checks ----

struct BadLabelCase
{
    const char* name;
    float value;
    // A regular expression, not plain text: the brackets of the range are escaped, and its upper
    // end 8 is the ntex that the test passes.
    const char* message;
};
void PrintTo(const BadLabelCase& c, std::ostream* os) { *os << c.name; }

class HalfDiscBadLabels : public HalfDiscDeath, public ::testing::WithParamInterface<BadLabelCase>
{
};

TEST_P(HalfDiscBadLabels, EndBeforeAnyHistogram)
{
    const BadLabelCase& c = GetParam();
    cv::Mat labels(10, 10, CV_32FC1, cv::Scalar(3));
    // A single bad pixel away from the edges of an otherwise valid map, so a check that looks only
    // at the first pixel or at the border would miss it.
    labels.at<float>(4, 6) = c.value;
    // Anchored at both ends, so the message must be the whole output of the child process.
    const std::string pattern = std::string("^") + c.message + "$";
    // Should tgso return, the printf would add text that breaks the anchored pattern, and the
    // child would not have exited with code 1 either.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            tgso(labels, 8, 2.0, 0.0, cv::Mat(), 1);
            std::printf("histograms built");
        },
        ::testing::ExitedWithCode(1), pattern);
    // For tgmo the message is only searched for within the output, so other text around it is
    // accepted.
    double theta[4];
    EXPECT_EXIT(
        {
            stdoutToStderr();
            tgmo(labels, 8, 2.0, theta, 4, cv::Mat(), 1);
        },
        ::testing::ExitedWithCode(1), c.message);
}

// 0 and 9 are the nearest integers outside 1..8, one for each end of the range. 2.5 lies inside
// the range and so needs the integrality check. NaN compares false with any bound, and it is
// expected to be reported as not integral.
INSTANTIATE_TEST_SUITE_P(
    Labels, HalfDiscBadLabels,
    ::testing::Values(BadLabelCase{"zero", 0.0f, "texton labels out of range \\[1,8\\]"},
                      BadLabelCase{"aboveNtex", 9.0f, "texton labels out of range \\[1,8\\]"},
                      BadLabelCase{"half", 2.5f, "texton labels not integral"},
                      BadLabelCase{"notANumber", NAN, "texton labels not integral"}),
    [](const ::testing::TestParamInfo<BadLabelCase>& info) { return std::string(info.param.name); });

// ---- distances ----

TEST(HalfDiscGradient, SingleLabelIsZeroAwayFromTheBorderAndEverywhereOnTheSimilarityPath)
{
    const cv::Mat labels(40, 44, CV_32FC1, cv::Scalar(2));
    const cv::Mat sim = colorsim(4, 0.1);
    constexpr double kSigma = 5.0;
    // The disc of a pixel closer than 5 to the border hangs over it and sees positions without a
    // label. The parabola fit, also of radius sigma, carries that difference further inwards, so
    // twice the radius is left out.
    const int margin = 2 * static_cast<int>(kSigma);
    for (int o = 0; o < 8; ++o) {
        const double theta = o * M_PI / 8;
        const cv::Mat chi = tgso(labels, 4, kSigma, theta, sim, 1);
        const cv::Mat interior = chi(cv::Rect(margin, margin, 44 - 2 * margin, 40 - 2 * margin));
        EXPECT_EQ(cv::norm(interior, cv::NORM_INF), 0.0) << o;
        EXPECT_GT(cv::norm(chi, cv::NORM_INF), 0.0) << o;  // the border does see a difference
        // At the border d has one non-zero entry, that of label 2, so the quadratic form reduces
        // to d_2 * d_2 * sim(2, 2). The result can be 0 there only because colorsim has 0 for a
        // label against itself.
        EXPECT_EQ(cv::norm(tgso(labels, 4, kSigma, theta, sim, 0), cv::NORM_INF), 0.0) << o;
    }
}

struct LineCase
{
    const char* name;
    int orient;  // the split line's angle is orient * pi / 8
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class HalfDiscLine : public ::testing::TestWithParam<LineCase>
{
};

// Two labels split by a line through the centre at the angle of orientation `orient`: the raw
// chi-squared gradient at that angle is close to 1 on the line and 0 where the disc lies in one
// region.
TEST_P(HalfDiscLine, ChiSquaredNearOneAlongTheLine)
{
    constexpr int kSize = 61;
    constexpr double kSigma = 6.0;
    const double theta = GetParam().orient * M_PI / 8;
    // The line runs along (cos, sin), so the dot product of this normal with a pixel's offset from
    // the centre is the signed distance to the line.
    const double nx = -std::sin(theta), ny = std::cos(theta);  // normal of the line
    const double c0 = (kSize - 1) / 2.0;
    // The small threshold keeps pixels on the line in label 1 whatever the rounding of the sine
    // and cosine. At theta 0 the normal is (0, 1), so rows 0 to 30 get label 1 and rows 31 to 60
    // label 2.
    cv::Mat labels(kSize, kSize, CV_32FC1);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            labels.at<float>(y, x) = ((x - c0) * nx + (y - c0) * ny > 0.01) ? 2.0f : 1.0f;

    for (RawGradientFn gradient : kBothForms) {
        const cv::Mat g = gradient(labels, 2, kSigma, theta, cv::Mat(), 1);
        double onLine = 0.0;
        int n = 0;
        for (int t = -10; t <= 10; ++t) {
            const int x = cvRound(c0 + t * std::cos(theta)), y = cvRound(c0 + t * std::sin(theta));
            const double dist = std::abs((x - c0) * nx + (y - c0) * ny);
            // Rounding to whole pixels can step off a slanted line. Such a pixel's disc is split
            // off its centre and gives a lower value, so it is left out of the mean.
            if (dist > 0.3)
                continue;
            onLine += g.at<float>(y, x);
            ++n;
        }
        // Guards the mean below against resting on a few pixels or dividing by zero, should the
        // distance filter reject nearly all of them.
        ASSERT_GT(n, 3);
        // The bound is below 1 because pixels on the line have label 1 and some of them fall in
        // side 2. At theta 0 each half has 56 offsets, and the 6 of the right ray carry label 1:
        // 0.5 * (50 * 50 / (56 * 62) + 50 / 56) is about 0.81.
        EXPECT_GT(onLine / n, 0.75);
        // Starting 12 pixels in keeps the disc of radius 6 wholly inside the map, so unlabelled
        // positions cannot add a difference. Beyond a distance of 7 from the line, the disc lies
        // in one region.
        for (int y = 12; y < kSize - 12; ++y)
            for (int x = 12; x < kSize - 12; ++x)
                if (std::abs((x - c0) * nx + (y - c0) * ny) > kSigma + 1) {
                    ASSERT_NEAR(g.at<float>(y, x), 0.0f, 1e-6) << x << "," << y;
                }
    }
}

// Multiples 0, 2 and 4 give lines that pass exactly through pixel centres. 3 and 7 give slanted
// ones that mostly miss them, with the cosine positive for 3 and negative for 7.
INSTANTIATE_TEST_SUITE_P(Angles, HalfDiscLine,
                         ::testing::Values(LineCase{"horizontal", 0}, LineCase{"diagonal", 2},
                                           LineCase{"vertical", 4}, LineCase{"angle3pi8", 3},
                                           LineCase{"angle7pi8", 7}),
                         [](const ::testing::TestParamInfo<LineCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(HalfDiscGradient, SimilarityPathIsTheQuadraticFormOfTheBinDistances)
{
    // Label 1 above row 15, label `other` from row 15 down; at (15, 15) with radius 4 and theta 0
    // the disc holds 48 offsets (weight 1/24): side 2 all `other`, side 1 twenty of label 1 and
    // the four of the left ray `other`. So d_1 = d_other = 20/24 and the form is
    // 2 (20/24)^2 sim(1, other).
    const cv::Mat sim = colorsim(8, 0.1);
    for (int other : {2, 5, 8}) {
        cv::Mat labels(30, 30, CV_32FC1, cv::Scalar(1));
        // The end of rowRange is exclusive, so rows 15 to 29 change. The row of the tested pixel
        // belongs to `other`, which is why the left ray counts as `other` on side 1.
        labels.rowRange(15, 30).setTo(other);
        // Label v sits at index v - 1 of the matrix. The factor 2 comes from the two cross terms
        // (1, other) and (other, 1), and the diagonal terms vanish, so the value is about 1.389
        // times the matrix entry.
        const double expected = 2.0 * (20.0 / 24) * (20.0 / 24) * sim.at<float>(0, other - 1);
        for (RawGradientFn gradient : kBothForms) {
            const cv::Mat g = gradient(labels, 8, 4.0, 0.0, sim, 0);
            EXPECT_NEAR(g.at<float>(15, 15), expected, 1e-5) << other;
        }
    }
}

// ---- orientations and workers ----

TEST(HalfDiscWorkers, OrientationCountBelowOneGivesOneOrientation)
{
    const cv::Mat labels = randomLabels(10, 12, 4, 3);
    for (int norient : {0, -3}) {
        // A value that tgmo would not produce, so finding 0.0 afterwards proves that the angle was
        // written.
        double theta[1] = {42.0};
        // Captures must not be nested: each has to be ended by GetCapturedStdout before the next
        // one starts. Here the captured text is itself checked, one " ." per orientation.
        testing::internal::CaptureStdout();
        const std::vector<cv::Mat> tg = tgmo(labels, 4, 2.0, theta, norient, cv::Mat(), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), " .");
        ASSERT_EQ(tg.size(), 1u);
        EXPECT_EQ(theta[0], 0.0);
        EXPECT_EQ(tg[0].size(), labels.size());
        EXPECT_EQ(cv::norm(tg[0], tgso(labels, 4, 2.0, 0.0, cv::Mat(), 1), cv::NORM_INF), 0.0);
    }
}

TEST(HalfDiscWorkers, EightOrientationsMatchOneWorkerEach)
{
    const cv::Mat labels = randomLabels(20, 24, 6, 11);
    const cv::Mat sim = colorsim(6, 0.1);
    double theta[8];
    testing::internal::CaptureStdout();
    const std::vector<cv::Mat> tg = tgmo(labels, 6, 3.0, theta, 8, sim, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " . . . . . . . .");
    ASSERT_EQ(tg.size(), 8u);
    for (int o = 0; o < 8; ++o) {
        EXPECT_DOUBLE_EQ(theta[o], o * M_PI / 8);
        EXPECT_EQ(tg[o].type(), CV_32FC1);
        double minVal = 0.0;
        cv::minMaxLoc(tg[o], &minVal);
        EXPECT_GE(minVal, 0.0);
        // Exact equality is asked for, not a tolerance: running beside seven other workers must
        // not change a single value compared with a lone tgso call.
        EXPECT_EQ(cv::norm(tg[o], tgso(labels, 6, 3.0, theta[o], sim, 0), cv::NORM_INF), 0.0);
    }
}

TEST_F(HalfDiscDeath, WorkerWithoutLabelMapEndsTheProcess)
{
    // The record is left as constructed, and the worker function is called directly on this
    // thread, so the exit comes from its own check of the label map and no thread has to be
    // started.
    threadArg rec;
    EXPECT_EXIT(
        {
            stdoutToStderr();
            threadFn_tgso(&rec);
        },
        ::testing::ExitedWithCode(1), "^\n tmap not loaded properly..$");
}

TEST_F(HalfDiscDeath, WorkerThatCannotStartIsReportedAndNotJoined)
{
    // Label 1 with ntex 1 is valid, so the run gets past the label checks and stops where worker 0
    // is to be started.
    const cv::Mat labels(6, 6, CV_32FC1, cv::Scalar(1));
    double theta[2];
    EXPECT_EXIT(
        {
            stdoutToStderr();
            // OpenCV's own worker threads have all started before the limit
            testutil::fillThreadPool(4);
            testutil::leaveNoRoomForThreadStacks();
            tgmo(labels, 1, 1.0, theta, 2, cv::Mat(), 1);
        },
        ::testing::ExitedWithCode(1), "^\n outside thread Fn: thead 0 did not assign the pointer right$");
}

// ---- the sliding form against the oracle ----

struct AgreeCase
{
    const char* name;
    int rows, cols;
    double sigma;
    int kind;  // 0 random, 1 blocks, 2 stripes, 3 smooth ramp
};
void PrintTo(const AgreeCase& c, std::ostream* os) { *os << c.name; }

cv::Mat labelsOfKind(const AgreeCase& c, int ntex)
{
    cv::Mat m(c.rows, c.cols, CV_32FC1);
    // The seed depends on the size alone, so a case yields the same map each time it is built for
    // the same ntex.
    cv::RNG rng(c.rows * 131 + c.cols);
    for (int y = 0; y < c.rows; ++y)
        for (int x = 0; x < c.cols; ++x) {
            // Every formula stays within 1..ntex. Blocks are 7 wide and 5 high: x = 14, y = 5 with
            // 64 labels gives 1 + (2 * 5 + 1 * 3) % 64 = 14. The ramp reaches 1 + 63 * 32 / 64 =
            // 32 in the last of 64 columns, and the min caps it at ntex.
            int v = 1;
            switch (c.kind) {
            case 0: v = rng.uniform(1, ntex + 1); break;
            case 1: v = 1 + ((x / 7) * 5 + (y / 5) * 3) % ntex; break;
            case 2: v = 1 + ((x + 2 * y) / 3) % ntex; break;
            default: v = 1 + std::min(ntex - 1, (x * ntex) / std::max(1, c.cols)); break;
            }
            m.at<float>(y, x) = static_cast<float>(v);
        }
    return m;
}

class HalfDiscFastForm : public ::testing::TestWithParam<AgreeCase>
{
};

TEST_P(HalfDiscFastForm, AgreesWithTheReferenceOnBothPaths)
{
    const AgreeCase& c = GetParam();
    struct Path
    {
        int ntex;
        int useChi2;
    };
    // One label count per distance: 64 labels for chi-squared and 32 for the similarity form.
    for (const Path path : {Path{64, 1}, Path{32, 0}}) {
        const cv::Mat labels = labelsOfKind(c, path.ntex);
        const cv::Mat sim = colorsim(path.ntex, 0.1);
        // the workers of tgmo share the whole-disc counts
        double angles[8];
        testing::internal::CaptureStdout();
        const std::vector<cv::Mat> many = tgmo(labels, path.ntex, c.sigma, angles, 8, sim, path.useChi2);
        // Ends the capture and drops the progress dots, which would otherwise clutter the test
        // log.
        testing::internal::GetCapturedStdout();
        for (int o = 0; o < 8; ++o) {
            // Uses the angles that tgmo reported, whereas the loop further down computes its own
            // and calls the single-orientation functions.
            const cv::Mat ref = tgsoReference(labels, path.ntex, c.sigma, angles[o], sim, path.useChi2);
            EXPECT_LE(cv::norm(ref, many[o], cv::NORM_INF), 1e-4) << "tgmo, orientation " << o;
        }
        for (int o = 0; o < 8; ++o) {
            const double theta = o * M_PI / 8;
            const cv::Mat rawRef = halfDiscGradientReference(labels, path.ntex, c.sigma, theta, sim, path.useChi2);
            const cv::Mat rawFast = halfDiscGradient(labels, path.ntex, c.sigma, theta, sim, path.useChi2);
            // Compared before smoothing as well, so a failure shows whether the histograms differ
            // or only the result after the parabola fit.
            EXPECT_LE(cv::norm(rawRef, rawFast, cv::NORM_INF), 1e-4) << "raw, orientation " << o;
            const cv::Mat ref = tgsoReference(labels, path.ntex, c.sigma, theta, sim, path.useChi2);
            const cv::Mat fast = tgso(labels, path.ntex, c.sigma, theta, sim, path.useChi2);
            EXPECT_LE(cv::norm(ref, fast, cv::NORM_INF), 1e-4) << "orientation " << o;
        }
    }
}

// The last two are limiting shapes: a 5 x 7 map under a mask of side 17, where every disc hangs
// over the border, and a single row, where the disc reaches past the map above and below at every
// pixel.
INSTANTIATE_TEST_SUITE_P(
    Images, HalfDiscFastForm,
    ::testing::Values(AgreeCase{"random", 37, 45, 6.0, 0}, AgreeCase{"blocks", 40, 52, 8.0, 1},
                      AgreeCase{"stripes", 33, 29, 4.5, 2}, AgreeCase{"ramp", 24, 64, 16.0, 3},
                      AgreeCase{"smallerThanDisc", 5, 7, 8.0, 0},
                      AgreeCase{"oneRow", 1, 30, 3.0, 0}),
    [](const ::testing::TestParamInfo<AgreeCase>& info) { return std::string(info.param.name); });

// ---- the chi-squared distance in lanes ----

struct LaneCase
{
    int lanes;
    int bins;
};
void PrintTo(const LaneCase& c, std::ostream* os) { *os << c.lanes << "lanes_" << c.bins << "bins"; }

class HalfDiscChi2Lanes : public ::testing::TestWithParam<LaneCase>
{
};

// Random counts, given as entries minus exits like the sliding form keeps them, with bins empty on
// both sides, bins split evenly and bins on one side only: the lanes agree with the plain double
// form, whatever the number of bins left over after the last full lane.
TEST_P(HalfDiscChi2Lanes, AgreeWithThePlainForm)
{
    const LaneCase& c = GetParam();
    // A processor without this width is skipped, since running another width under this name would
    // report a form as tested that never ran.
    if (halfDiscChi2::usableLanes(c.lanes) != c.lanes)
        GTEST_SKIP() << "this processor has no " << c.lanes << "-float lanes";
    cv::RNG rng(static_cast<uint64_t>(c.bins) * 977 + c.lanes);
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<int> total(c.bins), side1(c.bins), entered(c.bins), left(c.bins);
        int count = 0;
        for (int v = 0; v < c.bins; ++v) {
            // Case 2 multiplies by 0 or 1, which puts the whole bin on one side. In every case
            // side1 stays within 0..total, as it must for a part of the disc.
            switch (rng.uniform(0, 4)) {
            case 0: total[v] = 0; side1[v] = 0; break;                                  // empty
            case 1: side1[v] = rng.uniform(1, 40); total[v] = 2 * side1[v]; break;     // even
            case 2: total[v] = rng.uniform(1, 40); side1[v] = rng.uniform(0, 2) * total[v]; break;
            default: total[v] = rng.uniform(1, 200); side1[v] = rng.uniform(0, total[v] + 1); break;
            }
            count += total[v];
        }
        // With few bins all of them can come out empty, and the weight below would then divide by
        // zero.
        count = std::max(count, 1);
        // The total covers both halves, so 2 / count is the weight of one offset, as in the disc
        // masks: 196 offsets give 2/196.
        const float weight = static_cast<float>(2.0 / count);
        std::vector<int> totalIn(c.bins), totalOut(c.bins);
        for (int v = 0; v < c.bins; ++v) {
            const int gone = rng.uniform(0, 1000);  // the exits so far, the same added to the entries
            entered[v] = side1[v] + gone;
            left[v] = gone;
            const int goneT = rng.uniform(0, 1000);
            totalIn[v] = total[v] + goneT;
            totalOut[v] = goneT;
        }
        std::vector<float> t(c.bins), q(c.bins);
        halfDiscChi2::prepare(totalIn.data(), totalOut.data(), c.bins, weight, t.data(), q.data(), c.lanes);
        // The difference of entries and exits is a small integer, which a float holds exactly, so
        // equality is the right check.
        for (int v = 0; v < c.bins; ++v)
            ASSERT_EQ(t[v], static_cast<float>(total[v])) << v;
        // sum leaves out the factor 0.5 of the chi-squared distance, while plain includes it.
        const double lanes =
            0.5 * halfDiscChi2::sum(t.data(), q.data(), entered.data(), left.data(), c.bins, c.lanes);
        const double plain = halfDiscChi2::plain(total.data(), side1.data(), c.bins, weight);
        EXPECT_NEAR(lanes, plain, 1e-5 * std::max(1.0, plain)) << "trial " << trial;
        // and a disc that is the same on both sides is at distance 0
        for (int v = 0; v < c.bins; ++v) {
            // Integer halving makes both sides equal even for odd totals: 7 becomes 3 on each side
            // and 6 in all.
            entered[v] = total[v] / 2 + left[v];
            totalIn[v] = 2 * (total[v] / 2) + totalOut[v];
        }
        // t and q derive from the totals, which have just changed, so they must be prepared again
        // before sum. The old weight can stay, because the distance of equal sides is 0 at any
        // scale.
        halfDiscChi2::prepare(totalIn.data(), totalOut.data(), c.bins, weight, t.data(), q.data(), c.lanes);
        EXPECT_EQ(halfDiscChi2::sum(t.data(), q.data(), entered.data(), left.data(), c.bins, c.lanes), 0.0f);
    }
}

// The side-1 counts formed as a sum of regions: the new counts are the base's plus the block's
// (or the block's alone), and the distance is bit for bit the one of sum on those counts.
TEST_P(HalfDiscChi2Lanes, RunningCountsGiveTheDistanceOfTheCountsTheyForm)
{
    const LaneCase& c = GetParam();
    if (halfDiscChi2::usableLanes(c.lanes) != c.lanes)
        GTEST_SKIP() << "this processor has no " << c.lanes << "-float lanes";
    cv::RNG rng(static_cast<uint64_t>(c.bins) * 131 + c.lanes);
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<int> total(c.bins), totalOut(c.bins), base(c.bins), entered(c.bins), left(c.bins);
        std::vector<int> none(c.bins, 0);
        int count = 0;
        for (int v = 0; v < c.bins; ++v) {
            total[v] = rng.uniform(0, 3) == 0 ? 0 : rng.uniform(1, 60);
            count += total[v];
            base[v] = rng.uniform(0, total[v] + 1);
            const int side1 = rng.uniform(0, total[v] + 1);  // the counts the block brings base to
            const int gone = rng.uniform(0, 500);
            // Chosen so that base + entered - left equals side1. With base 10, side1 4 and gone
            // 100, entered is 94 and the running count is 10 + 94 - 100 = 4.
            entered[v] = side1 - base[v] + gone;
            left[v] = gone;
            totalOut[v] = rng.uniform(0, 500);
        }
        const float weight = static_cast<float>(2.0 / std::max(count, 1));
        std::vector<int> totalIn(c.bins);
        for (int v = 0; v < c.bins; ++v)
            totalIn[v] = total[v] + totalOut[v];
        std::vector<float> t(c.bins), q(c.bins);
        halfDiscChi2::prepare(totalIn.data(), totalOut.data(), c.bins, weight, t.data(), q.data(), c.lanes);

        for (const bool withBase : {true, false}) {
            // The filler differs from any count formed here, so a bin that sumRunning skips, or
            // adds to instead of setting, shows up in the check below.
            std::vector<int> running(c.bins, -77);
            const float d = halfDiscChi2::sumRunning(t.data(), q.data(), withBase ? base.data() : nullptr,
                                                     running.data(), entered.data(), left.data(), c.bins, c.lanes);
            for (int v = 0; v < c.bins; ++v)
                ASSERT_EQ(running[v], (withBase ? base[v] : 0) + entered[v] - left[v]) << v;
            // Passing the finished counts as entries with zero exits makes sum work on the same
            // numbers, so even the rounding has to agree.
            EXPECT_EQ(d, halfDiscChi2::sum(t.data(), q.data(), running.data(), none.data(), c.bins, c.lanes))
                << "trial " << trial;
            // Without the base the block alone may be negative, -6 for a base of 10 brought to 4.
            // That is no count of a half-disc, so the comparison with the plain form applies only
            // with the base.
            if (withBase) {
                std::vector<int> side1(c.bins);
                for (int v = 0; v < c.bins; ++v)
                    side1[v] = running[v];
                const double plain = halfDiscChi2::plain(total.data(), side1.data(), c.bins, weight);
                EXPECT_NEAR(0.5 * d, plain, 1e-5 * std::max(1.0, plain)) << "trial " << trial;
            }
        }
    }
}

std::vector<LaneCase> laneCases()
{
    std::vector<LaneCase> cases;
    // The bin counts sit just below, at and just above multiples of 8 and 16, so that the
    // remainder after the last full lane is empty, one bin or nearly a full lane. 100 leaves 4
    // bins at either width.
    for (int lanes : {1, 8, 16})
        for (int bins : {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 64, 65, 100})
            cases.push_back({lanes, bins});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Widths, HalfDiscChi2Lanes, ::testing::ValuesIn(laneCases()),
                         [](const ::testing::TestParamInfo<LaneCase>& info) {
                             return std::to_string(info.param.lanes) + "lanes_" + std::to_string(info.param.bins) +
                                    "bins";
                         });

// ---- all orientations in one pass ----

struct PassCase
{
    const char* name;
    int rows, cols;
    int ntex;
    int useChi2;
    double sigma;
};
void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

class HalfDiscOnePass : public ::testing::TestWithParam<PassCase>
{
};

// The one pass over the rows gives, for every orientation, the oracle's map within 1e-4 and
// exactly the map of the sliding form computed for that orientation alone; its smoothed
// maps (made in place) are exactly the parabola fit of the unsmoothed ones, clipped at 0.
TEST_P(HalfDiscOnePass, MatchesEveryOrientationAlone)
{
    const PassCase& c = GetParam();
    const cv::Mat labels = randomLabels(c.rows, c.cols, c.ntex, static_cast<unsigned>(c.rows * 31 + c.ntex));
    const cv::Mat sim = colorsim(c.ntex, 0.1);
    double theta[8];
    for (int o = 0; o < 8; ++o)
        theta[o] = o * M_PI / 8;
    const std::vector<cv::Mat> all = halfDiscGradients(labels, c.ntex, c.sigma, theta, 8, sim, c.useChi2);
    ASSERT_EQ(all.size(), 8u);
    for (int o = 0; o < 8; ++o) {
        ASSERT_EQ(all[o].size(), labels.size());
        ASSERT_EQ(all[o].type(), CV_32FC1);
        const cv::Mat ref = halfDiscGradientReference(labels, c.ntex, c.sigma, theta[o], sim, c.useChi2);
        EXPECT_LE(cv::norm(ref, all[o], cv::NORM_INF), 1e-4) << "orientation " << o;
        // Keeps the agreement above from being met by two maps that are zero everywhere.
        EXPECT_GT(cv::norm(ref, cv::NORM_INF), 0.0) << "orientation " << o;
        const cv::Mat alone = halfDiscGradient(labels, c.ntex, c.sigma, theta[o], sim, c.useChi2);
        EXPECT_EQ(cv::norm(alone, all[o], cv::NORM_INF), 0.0) << "orientation " << o;

        // Rebuilds by hand what tgso does: the fit with radii sigma and sigma / 4, then the
        // clipping. The clipping has to come last, as the fit can turn non-negative values into
        // negative ones.
        cv::Mat smoothed = fitparab(all[o], c.sigma, c.sigma / 4.0, theta[o]);
        cv::max(smoothed, 0.0, smoothed);
        testing::internal::CaptureStdout();
        const cv::Mat viaWorker = tgso(labels, c.ntex, c.sigma, theta[o], sim, c.useChi2);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(cv::norm(smoothed, viaWorker, cv::NORM_INF), 0.0) << "orientation " << o;
    }
}

// 300 labels are more than a byte can number. 20 and 40 labels are not multiples of 16, so full
// lanes of that width leave bins over. The last two maps are smaller than the disc in one
// direction, 4 rows under a mask of side 15 and a single column.
INSTANTIATE_TEST_SUITE_P(
    Maps, HalfDiscOnePass,
    ::testing::Values(PassCase{"textureChi2", 21, 37, 64, 1, 5.0},
                      PassCase{"colourSimilarity", 19, 33, 32, 0, 4.5},
                      PassCase{"twentyLabelsChi2", 18, 29, 20, 1, 4.0},
                      PassCase{"fortyLabelsChi2", 23, 31, 40, 1, 5.5},
                      PassCase{"manyLabelsChi2", 17, 23, 300, 1, 3.0},
                      PassCase{"manyLabelsSimilarity", 13, 18, 300, 0, 2.5},
                      PassCase{"shorterThanTheDisc", 4, 40, 16, 1, 7.0},
                      PassCase{"oneColumn", 25, 1, 8, 0, 3.0}),
    [](const ::testing::TestParamInfo<PassCase>& info) { return std::string(info.param.name); });

}  // namespace
