// The polar core: polar size, voting (thresholds, angles, wrap, the running maximum), the polar
// cut, the way back to the image, and whole segmentations of synthetic boundary maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "core/createPolarPlot.h"
#include "core/graph.h"
#include "core/segFixatedRegion.h"
#include "core/segPolarPlot.h"

namespace {

constexpr double kPi = 3.141592653589793;
// One row for each degree; a plot is stored row by row, with the radius as the column.
constexpr int kRows = 360;

// Boundary and orientation maps as the core takes them (index x + width * y).
struct Maps
{
    // `pb` must be declared before `ori`, whose size is taken from it.
    int width, height;
    std::vector<double> pb, ori;
    Maps(int w, int h) : width(w), height(h), pb(std::size_t(w) * h, 0.0), ori(pb.size(), 0.0) {}
    double& pbAt(int x, int y) { return pb[std::size_t(x) + std::size_t(width) * y]; }
    double& oriAt(int x, int y) { return ori[std::size_t(x) + std::size_t(width) * y]; }
};

// Each test starts from a fresh running maximum, as a new process would.
class Polar : public ::testing::Test
{
protected:
    // The running maximum lives outside the fixture and scales every later plot, so without this
    // reset a test would depend on those run before it.
    void SetUp() override { resetMaxIntensityForTesting(); }
};

// The plot of `m` around (fx, fy), normalised.
std::vector<double> plotOf(Maps& m, int fx, int fy, int* widthPolar = nullptr)
{
    int wp = largestRadius(fx, fy, m.width, m.height);
    if (widthPolar)
        *widthPolar = wp;
    // Cells start at -1, a value no vote gives, so one that genRThetaPlot leaves unwritten would
    // fail the comparisons. The running maximum is not reset here; tests that need a fresh scale
    // do that themselves.
    std::vector<double> plot(std::size_t(wp) * kRows, -1.0);
    genRThetaPlot(m.pb.data(), m.ori.data(), plot.data(), fx, fy, wp, kRows, m.width, m.height);
    return plot;
}

// Collects the angle rows with at least one non-zero cell, which shows where a vote landed without
// looking at its size.
std::set<int> nonZeroRows(const std::vector<double>& plot, int wp)
{
    std::set<int> rows;
    for (int t = 0; t < kRows; ++t)
        for (int r = 0; r < wp; ++r)
            if (plot[std::size_t(t) * wp + r] != 0)
                rows.insert(t);
    return rows;
}

std::set<int> rowRange(int from, int to)  // inclusive
{
    std::set<int> s;
    for (int t = from; t <= to; ++t)
        s.insert(t);
    return s;
}

// ---- polar size -----------------------------------------------------------------------------

struct RadiusCase
{
    const char* name;
    int fx, fy, w, h, expected;
};

class LargestRadius : public ::testing::TestWithParam<RadiusCase>
{};

TEST_P(LargestRadius, CoversEveryPixel)
{
    const RadiusCase& c = GetParam();
    EXPECT_EQ(largestRadius(c.fx, c.fy, c.w, c.h), c.expected);
}

// The expected values are the distance from the fixation point to the farthest corner of the
// rectangle (0, 0) to (w, h), rounded up, plus one. The centre has hypot(320, 240) = 400, hence
// 401; the last pixel has 798.6, hence 799 + 1; a single pixel has 1.41, hence 2 + 1.
INSTANTIATE_TEST_SUITE_P(
    Core, LargestRadius,
    ::testing::Values(RadiusCase{"TopLeftCorner", 0, 0, 640, 480, 801},
                      RadiusCase{"Centre", 320, 240, 640, 480, 401},
                      RadiusCase{"BottomRightPixel", 639, 479, 640, 480, 800},
                      RadiusCase{"SinglePixel", 0, 0, 1, 1, 3}),
    [](const ::testing::TestParamInfo<RadiusCase>& i) { return std::string(i.param.name); });

// ---- a reference vote, written straight from the formula --------------------------------------

void referenceVote(int fx, int fy, int x, int y, double strength, double orientation, int wp,
                   std::vector<double>& plot)
{
    // Spreads one edge pixel over the polar cells around it, as a Gaussian that is stretched along
    // the edge. It only adds to `plot`; the caller finds the maximum and divides.
    double dx = x - fx, dy = y - fy;
    double r = std::sqrt(dx * dx + dy * dy);
    if (r == 0 || std::ceil(r) >= wp - 5)
        return;
    // Image y grows downwards, so -dy makes angles grow counter-clockwise. atan2 gives -180 to
    // 180, which becomes 0 to 360: the pixel below the fixation point has -90, hence 270.
    double theta = std::atan2(-dy, dx) * 57.29577951308232;
    if (theta < 0)
        theta += 360;
    // The half-window shrinks with distance but not below 4. r = 10 gives 90 / 5.01 = 17.96, cut
    // to 17; r = 100 gives 3.6, raised to 4.
    double s = 90 / std::pow(r, 0.7);
    int w = s < 4 ? 4 : int(s);
    int tc = int(std::ceil(theta)), rc = int(std::ceil(r));
    // Column 0 gets no votes, and the radius is clipped at the last column. The angle window is
    // half open, so it covers 2w rows: tc = 180 and w = 17 give rows 163 to 196.
    for (int rho = std::max(1, rc - w); rho <= std::min(rc + w, wp - 1); ++rho)
        for (int t = tc - w; t < tc + w; ++t) {
            // One step of 360 is enough, as w is at most 90 for r >= 1 and tc lies between 0 and
            // 360. Row 362 becomes 2.
            int tw = t < 0 ? t + 360 : (t > 359 ? t - 360 : t);
            double phi = tw <= 180 ? tw * kPi / 180 : (tw - 360) * kPi / 180;
            // The orientation is an angle with y downwards and `phi` one with y upwards; pi -
            // orientation brings both to the same sense. The difference is then folded into 0 to
            // pi, since a line has no direction.
            double delta = (kPi - orientation) - phi;
            if (delta < 0)
                delta += kPi;
            if (delta >= kPi)
                delta -= kPi;
            double alpha = std::cos(delta) == 0 ? kPi / 2 : std::atan(std::sin(delta) / std::cos(delta));
            double px = rho * std::cos(tw * kPi / 180) - dx;
            double py = rho * std::sin(tw * kPi / 180) + dy;
            // `u` is the distance along the edge and `v` the one across it. Across, the spread is
            // fixed. Along, it is 1 when the edge runs along the cell's ray (alpha = 0), and 91 /
            // 5.01 = 18.2 when it lies square to that ray at r = 10.
            double u = px * std::cos(orientation) - py * std::sin(orientation);
            double v = px * std::sin(orientation) + py * std::cos(orientation);
            double sigma = (std::fabs(alpha) * 180 / kPi + 1) / std::pow(r, 0.7 * std::fabs(std::sin(alpha)));
            plot[std::size_t(tw) * wp + rho] +=
                strength * std::exp(-(u * u / (2 * sigma * sigma) + v * v / 4));
        }
}

TEST_F(Polar, PlotMatchesTheReferenceVotes)
{
    cv::RNG rng(5);
    Maps m(48, 36);
    for (double& v : m.pb)
        v = rng.uniform(0, 4) == 0 ? rng.uniform(0.0, 1.0) : 0.0;
    for (double& v : m.ori)
        v = rng.uniform(0.0, kPi);
    struct Fix { int x, y; } fixes[] = {{24, 18}, {0, 0}, {47, 3}, {5, 35}};
    for (const Fix& f : fixes) {
        SCOPED_TRACE("fixation " + std::to_string(f.x) + "," + std::to_string(f.y));
        resetMaxIntensityForTesting();
        int wp = 0;
        std::vector<double> plot = plotOf(m, f.x, f.y, &wp);

        std::vector<double> ref(std::size_t(wp) * kRows, 0.0);
        for (int x = 0; x < m.width; ++x)
            for (int y = 0; y < m.height; ++y)
                if (m.pbAt(x, y) > 5.0 / 255)
                    referenceVote(f.x, f.y, x, y, m.pbAt(x, y), m.oriAt(x, y), wp, ref);
        double refMax = *std::max_element(ref.begin(), ref.end());
        ASSERT_GT(refMax, 0);
        EXPECT_NEAR(getMaxIntensity(), refMax, 1e-12 * refMax);
        for (std::size_t k = 0; k < ref.size(); ++k)
            ASSERT_NEAR(plot[k], ref[k] / refMax, 1e-12) << "row " << k / wp << " col " << k % wp;
        for (int t = 0; t < kRows; ++t)
            EXPECT_EQ(plot[std::size_t(t) * wp], 0.0) << "column 0, row " << t;

        // single calc2DHist votes add up to the same unnormalised plot
        resetMaxIntensityForTesting();
        // calc2DHist adds to the caller's array and raises the running maximum but does not
        // divide, so `single` is compared with the undivided sums.
        std::vector<double> single(ref.size(), 0.0);
        for (int x = 0; x < m.width; ++x)
            for (int y = 0; y < m.height; ++y)
                if (m.pbAt(x, y) > 5.0 / 255)
                    calc2DHist(f.x, f.y, x, y, m.pbAt(x, y), m.oriAt(x, y), wp, kRows, single.data());
        EXPECT_NEAR(getMaxIntensity(), refMax, 1e-12 * refMax);
        for (std::size_t k = 0; k < ref.size(); ++k)
            ASSERT_NEAR(single[k], ref[k], 1e-12 * refMax);
    }
}

TEST_F(Polar, PlotDoesNotDependOnTheThreadCount)
{
    cv::RNG rng(9);
    Maps m(64, 48);
    for (double& v : m.pb)
        v = rng.uniform(0, 3) == 0 ? rng.uniform(0.0, 1.0) : 0.0;
    for (double& v : m.ori)
        v = rng.uniform(0.0, kPi);
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    std::vector<double> single = plotOf(m, 20, 30);
    cv::setNumThreads(4);
    resetMaxIntensityForTesting();
    std::vector<double> several = plotOf(m, 20, 30);
    cv::setNumThreads(threads);
    // Exact equality is meant: floating sums depend on their order, so the order of the votes for
    // a cell must not change with the number of threads.
    EXPECT_TRUE(single == several) << "plots differ between 1 and 4 threads";
}

// ---- who votes, and where ------------------------------------------------------------------

struct VoteCase
{
    // Boundary strengths run from 0 to 1 here, while the limit is written as 5 of 255. The cases
    // sit directly on it and one representable step above, which tells `>` from `>=`.
    const char* name;
    double strength;
    bool votes;
};

class VoteThreshold : public ::testing::TestWithParam<VoteCase>
{
protected:
    void SetUp() override { resetMaxIntensityForTesting(); }
};

TEST_P(VoteThreshold, OnlyStrengthsAboveFiveVote)
{
    const VoteCase& c = GetParam();
    Maps m(40, 30);
    m.pbAt(30, 15) = c.strength;
    int wp = 0;
    std::vector<double> plot = plotOf(m, 20, 15, &wp);
    EXPECT_EQ(nonZeroRows(plot, wp).empty(), !c.votes);
    EXPECT_EQ(getMaxIntensity() > 0, c.votes);
    // With no votes the maximum stays 0, and dividing by it would leave NaN in the plot.
    for (double v : plot)
        ASSERT_TRUE(std::isfinite(v));
}

INSTANTIATE_TEST_SUITE_P(
    Core, VoteThreshold,
    ::testing::Values(VoteCase{"Zero", 0.0, false}, VoteCase{"ExactlyFive", 5.0 / 255, false},
                      VoteCase{"JustAboveFive", std::nextafter(5.0 / 255, 1.0), true},
                      VoteCase{"FrameTwenty", 20.0 / 255, true}, VoteCase{"Full", 1.0, true}),
    [](const ::testing::TestParamInfo<VoteCase>& i) { return std::string(i.param.name); });

struct RowsCase
{
    const char* name;
    int dx, dy;         // offset of the only edge pixel from the fixation point (100, 100)
    int first, last;    // rows the vote must cover exactly (first > last: wrapped)
};

class VoteRows : public ::testing::TestWithParam<RowsCase>
{
protected:
    void SetUp() override { resetMaxIntensityForTesting(); }
};

TEST_P(VoteRows, CoverTheWindowAroundThePixelsAngle)
{
    const RowsCase& c = GetParam();
    Maps m(220, 210);
    m.pbAt(100 + c.dx, 100 + c.dy) = 1;
    m.oriAt(100 + c.dx, 100 + c.dy) = 0.3;
    int wp = 0;
    std::vector<double> plot = plotOf(m, 100, 100, &wp);
    // A window across the seam is the union of two ranges: rows 343 to 16 mean 343 to 359 and 0 to
    // 16. The offset (100, 1) has 359.4 degrees, rounded up to 360, and with w = 4 it covers 356
    // to 363, that is 356 to 3.
    std::set<int> expected = c.first <= c.last ? rowRange(c.first, c.last) : rowRange(c.first, 359);
    if (c.first > c.last)
        for (int t : rowRange(0, c.last))
            expected.insert(t);
    EXPECT_EQ(nonZeroRows(plot, wp), expected);
}

// At r = 10 the half-window is 17; at r = 100 it is 4.
INSTANTIATE_TEST_SUITE_P(
    Core, VoteRows,
    ::testing::Values(RowsCase{"Left180", -10, 0, 163, 196}, RowsCase{"Above90", 0, -10, 73, 106},
                      RowsCase{"Below270", 0, 10, 253, 286}, RowsCase{"Right0", 10, 0, 343, 16},
                      RowsCase{"WrapsAt359_4", 100, 1, 356, 3}),
    [](const ::testing::TestParamInfo<RowsCase>& i) { return std::string(i.param.name); });

TEST_F(Polar, FixationPixelAndRimDoNotVote)
{
    Maps m(40, 30);
    int wp = largestRadius(0, 0, m.width, m.height);  // 51
    ASSERT_EQ(wp, 51);
    m.pbAt(0, 0) = 1;    // the fixation pixel
    m.pbAt(39, 29) = 1;  // r = 48.6
    m.pbAt(36, 28) = 1;  // r = 45.6: ceil 46 = wp - 5
    m.pbAt(37, 26) = 1;  // r = 45.2: ceil 46
    std::vector<double> plot = plotOf(m, 0, 0);
    // A pixel votes while ceil(r) < wp - 5. The plot must still be empty before the one pixel
    // inside that limit is added, so whatever appears then is its vote.
    EXPECT_TRUE(nonZeroRows(plot, wp).empty());
    m.pbAt(36, 26) = 1;  // r = 44.4: ceil 45 = wp - 6 votes
    plot = plotOf(m, 0, 0);
    EXPECT_FALSE(nonZeroRows(plot, wp).empty());
}

// ---- the running maximum --------------------------------------------------------------------

TEST_F(Polar, RunningMaximumScalesLaterWeakerPlots)
{
    // A vote is proportional to the strength, so half the strength gives half the plot. Alone it
    // is stretched to 1; after the strong map it is divided by twice its own maximum and ends at
    // 0.5.
    Maps strong(40, 30), weak(40, 30);
    strong.pbAt(30, 15) = 1;
    weak.pbAt(30, 15) = 0.5;

    // weak alone: its own maximum becomes 1
    std::vector<double> alone = plotOf(weak, 20, 15);
    EXPECT_DOUBLE_EQ(*std::max_element(alone.begin(), alone.end()), 1.0);

    // strong first, then weak: weak is divided by strong's larger maximum
    resetMaxIntensityForTesting();
    plotOf(strong, 20, 15);
    double strongMax = getMaxIntensity();
    std::vector<double> after = plotOf(weak, 20, 15);
    EXPECT_DOUBLE_EQ(getMaxIntensity(), strongMax);
    EXPECT_DOUBLE_EQ(*std::max_element(after.begin(), after.end()), 0.5);
}

TEST_F(Polar, NothingVotingLeavesAZeroPlotAndAFiniteCut)
{
    // a 5 x 5 image: even the frame lies entirely in the outer five radius units
    Maps m(5, 5);
    // The plot is ceil(hypot(3, 3)) + 1 = 6 wide, so votes need ceil(r) < 1 and no pixel but the
    // fixation point itself comes that close. The 7s show any mask pixel left unwritten.
    std::vector<unsigned char> mask(25, 7);
    testing::internal::CaptureStdout();
    segFixatedRegion(m.pb.data(), m.ori.data(), 2, 2, 5, 5, mask.data());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(getMaxIntensity(), 0.0);

    std::vector<double> plot = plotOf(m, 2, 2);
    for (double v : plot)
        ASSERT_EQ(v, 0.0);
    // without evidence the polar columns tied to the rim win: only the fixation pixel is inside
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(mask[x + 5 * y], (x == 2 && y == 2) ? 255 : 0) << x << "," << y;
}

// ---- the polar cut --------------------------------------------------------------------------

TEST_F(Polar, FindBThresholdAndWrap)
{
    const int width = 4;
    std::vector<double> plot(std::size_t(width) * kRows, 0.0);
    std::vector<unsigned char> labels(plot.size());
    findTheCut(plot.data(), width, kRows, labels.data());  // sets the layout width

    // The cost depends on the mean of the two cells: below 5 / 255 it is 50, from there on e^(-20
    // mean). Cells 0 and 10 / 255 have the mean 5 / 255 and cost e^-0.392 = 0.6756. NaN fails the
    // comparison and costs 50.
    struct { double a, b, expected; } cases[] = {
        {0, 0, 50},
        {5.0 / 255, 5.0 / 255, std::pow(2.718281828459045, -20 * 5.0 / 255)},
        {0, 10.0 / 255, std::pow(2.718281828459045, -20 * 5.0 / 255)},
        {std::nextafter(5.0 / 255, 0.0), std::nextafter(5.0 / 255, 0.0), 50},
        {1, 1, std::pow(2.718281828459045, -20.0)},
        {NAN, 1, 50},
    };
    for (const auto& c : cases) {
        plot[359 * width + 2] = c.a;  // row 359 and row 0: the edge that closes the circle
        plot[0 * width + 2] = c.b;
        double cap = -1;
        FindB(plot.data(), 359, 2, 0, 2, &cap);
        EXPECT_DOUBLE_EQ(cap, c.expected) << c.a << " " << c.b;
    }
    EXPECT_NEAR(std::pow(2.718281828459045, -20 * 5.0 / 255), 0.6756, 1e-4);
}

struct NarrowCase
{
    const char* name;
    int width;
};

class NarrowPlot : public ::testing::TestWithParam<NarrowCase>
{};

TEST_P(NarrowPlot, CentreColumnInsideEverythingElseTiedToTheRim)
{
    // Columns above width - 10 are tied to the sink. At width 10 these are columns 1 to 9, so this
    // is the widest plot in which column 0 is alone; it stays inside even when it is the whole
    // plot.
    const int width = GetParam().width;
    std::vector<double> plot(std::size_t(width) * kRows, 0.0);
    std::vector<unsigned char> labels(plot.size(), 7);
    findTheCut(plot.data(), width, kRows, labels.data());
    for (int t = 0; t < kRows; ++t)
        for (int c = 0; c < width; ++c)
            ASSERT_EQ(labels[std::size_t(t) * width + c], c == 0 ? 255 : 0) << t << "," << c;
}

INSTANTIATE_TEST_SUITE_P(Core, NarrowPlot,
                         ::testing::Values(NarrowCase{"One", 1}, NarrowCase{"Two", 2},
                                           NarrowCase{"Ten", 10}),
                         [](const ::testing::TestParamInfo<NarrowCase>& i) {
                             return std::string(i.param.name);
                         });

TEST_F(Polar, RingInThePlotIsTheCut)
{
    const int width = 60, ringCol = 23;
    std::vector<double> plot(std::size_t(width) * kRows, 0.0);
    // A ring cell next to an empty one has the mean 0.5 and costs e^-10, about 0.00005, against 50
    // between empty cells. The full circle costs 360 times that, some 0.016.
    for (int t = 0; t < kRows; ++t)
        plot[std::size_t(t) * width + ringCol] = 1;
    std::vector<unsigned char> labels(plot.size(), 7);
    findTheCut(plot.data(), width, kRows, labels.data());
    for (int t = 0; t < kRows; ++t)
        for (int c = 0; c < width; ++c) {
            // The ring column itself is not checked: cutting on its left or its right costs the
            // same.
            if (c < ringCol) {
                ASSERT_EQ(labels[std::size_t(t) * width + c], 255) << t << "," << c;
            } else if (c > ringCol) {
                ASSERT_EQ(labels[std::size_t(t) * width + c], 0) << t << "," << c;
            }
        }
}

TEST_F(Polar, RingAlongTheWrapFollowsEvidenceAcrossRowZero)
{
    // evidence at column 25 for rows 340..359 and 0..19 and at column 20 elsewhere: the cut
    // follows both, through the seam between row 359 and row 0
    const int width = 60;
    std::vector<double> plot(std::size_t(width) * kRows, 0.0);
    for (int t = 0; t < kRows; ++t) {
        bool nearZero = t >= 340 || t < 20;
        plot[std::size_t(t) * width + (nearZero ? 25 : 20)] = 1;
    }
    std::vector<unsigned char> labels(plot.size());
    findTheCut(plot.data(), width, kRows, labels.data());
    // The rows lie on both sides of the seam; row 180 below stands for the rest of the circle.
    // Columns next to the evidence are checked, not the evidence itself.
    for (int t : {345, 359, 0, 15}) {
        EXPECT_EQ(labels[std::size_t(t) * width + 24], 255) << t;
        EXPECT_EQ(labels[std::size_t(t) * width + 26], 0) << t;
    }
    EXPECT_EQ(labels[180 * width + 19], 255);
    EXPECT_EQ(labels[180 * width + 21], 0);
}

// The cut as the plain graph gives it: every edge from FindB, terminal ties of 100, no initial
// flow; the fixation side is everything that cannot reach the sink.
std::vector<unsigned char> plainCut(std::vector<double>& plot, int width)
{
    std::vector<unsigned char> scratch(plot.size());
    findTheCut(plot.data(), width, kRows, scratch.data());  // sets FindB's layout width
    // Nodes are numbered as the cells of the plot, row times width plus column, so node k and
    // label k are the same cell.
    Graph<float, float, float> g(width * kRows, 2 * width * kRows);
    g.add_node(width * kRows);
    for (int t = 0; t < kRows; ++t)
        for (int c = 0; c < width; ++c) {
            if (c == 0)
                g.add_tweights(t * width, 100, 0);
            else if (c > width - 10)
                g.add_tweights(t * width + c, 0, 100);
        }
    for (int t = 0; t < kRows; ++t)
        for (int c = 0; c < width; ++c) {
            double cap;
            if (c + 1 < width) {
                FindB(plot.data(), t, c, t, c + 1, &cap);
                g.add_edge(t * width + c, t * width + c + 1, float(cap), float(cap));
            }
            // The modulo joins row 359 to row 0, so the plot is a closed ring. Each cell adds the
            // edge to its right and to the next row, which gives every edge once.
            int next = (t + 1) % kRows;
            FindB(plot.data(), t, c, next, c, &cap);
            g.add_edge(t * width + c, next * width + c, float(cap), float(cap));
        }
    g.maxflow();
    std::vector<unsigned char> labels(plot.size());
    for (int k = 0; k < width * kRows; ++k)
        labels[k] = g.what_segment(k) == Graph<float, float, float>::SOURCE_SIDE ? 255 : 0;
    return labels;
}

// Capacity of the cut given by `labels` (255 = fixation side), in double precision.
double cutCost(std::vector<double>& plot, int width, const std::vector<unsigned char>& labels)
{
    // Adds what the labelling breaks: ties to the terminals at 100 each, and edges between cells
    // with different labels. Each edge is looked at from one of its two cells only.
    double cost = 0;
    for (int t = 0; t < kRows; ++t)
        for (int c = 0; c < width; ++c) {
            const bool in = labels[std::size_t(t) * width + c] == 255;
            if (c == 0 && !in)
                cost += 100;
            if (c > width - 10 && c != 0 && in)
                cost += 100;
            double cap;
            if (c + 1 < width && in != (labels[std::size_t(t) * width + c + 1] == 255)) {
                FindB(plot.data(), t, c, t, c + 1, &cap);
                // Rounded to float first, because the plain graph holds its capacities as float;
                // both labellings are then priced with the same numbers.
                cost += double(float(cap));
            }
            int next = (t + 1) % kRows;
            if (in != (labels[std::size_t(next) * width + c] == 255)) {
                FindB(plot.data(), t, c, next, c, &cap);
                cost += double(float(cap));
            }
        }
    return cost;
}

struct RandomPlotCase
{
    const char* name;
    int width;
    double evidenceShare;  ///< share of cells with a random value (the rest are 0)
    bool uniqueCut;        ///< continuous values everywhere: the minimum is unique
};

class RandomPlot : public ::testing::TestWithParam<RandomPlotCase>
{};

TEST_P(RandomPlot, CutIsThePlainGraphsCut)
{
    const RandomPlotCase& rc = GetParam();
    std::mt19937 rng(1234 + rc.width);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int trial = 0; trial < 4; ++trial) {
        std::vector<double> plot(std::size_t(rc.width) * kRows, 0.0);
        for (double& v : plot)
            v = u(rng) < rc.evidenceShare ? u(rng) : 0.0;
        // Column 0 is cleared because genRThetaPlot leaves it at 0.
        for (int t = 0; t < kRows; ++t)
            plot[std::size_t(t) * rc.width] = 0;
        std::vector<unsigned char> expected = plainCut(plot, rc.width);
        std::vector<unsigned char> labels(plot.size(), 7);
        findTheCut(plot.data(), rc.width, kRows, labels.data());
        // always a minimum cut; where the minimum is unique, the same one (with cells of no
        // evidence, cuts of equal capacity exist and rounding may pick another of them)
        const double plain = cutCost(plot, rc.width, expected);
        EXPECT_NEAR(cutCost(plot, rc.width, labels), plain, 1e-5 * plain) << "trial " << trial;
        if (rc.uniqueCut) {
            int differing = 0;
            for (std::size_t k = 0; k < labels.size(); ++k)
                differing += labels[k] != expected[k];
            EXPECT_EQ(differing, 0) << "trial " << trial;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Core, RandomPlot,
                         ::testing::Values(RandomPlotCase{"NoiseNarrow", 12, 1.0, true},
                                           RandomPlotCase{"Noise", 40, 1.0, true},
                                           RandomPlotCase{"SparseEvidence", 40, 0.3, false},
                                           RandomPlotCase{"DenseEvidence", 60, 0.8, false}),
                         [](const ::testing::TestParamInfo<RandomPlotCase>& i) {
                             return std::string(i.param.name);
                         });

// ---- back to the image ----------------------------------------------------------------------

TEST_F(Polar, PolarToCartReadsTheCellOfAngleAndRadius)
{
    const int w = 41, h = 31, fx = 20, fy = 15;
    const int wp = largestRadius(fx, fy, w, h);
    // label = angle row / 2 in the cells of radius 5, 100 + radius in row 45
    std::vector<unsigned char> labels(std::size_t(wp) * kRows, 0);
    // Angles are halved to fit a byte: 359 / 2 = 179. Row 45 is written afterwards and its cell of
    // radius 5 becomes 105.
    for (int t = 0; t < kRows; ++t)
        labels[std::size_t(t) * wp + 5] = (unsigned char)(t / 2);
    for (int r = 0; r < wp; ++r)
        labels[45 * wp + r] = (unsigned char)(100 + r);
    labels[0] = 250;
    std::vector<unsigned char> out(std::size_t(w) * h, 1);
    // Each pixel reads one cell, with angle and radius cut down to whole numbers: the offset (3,
    // -4) has 53.13 degrees and reads row 53, label 26. Radius 8.49 reads column 8.
    polarToCart(labels.data(), out.data(), fx, fy, w, h, wp, kRows);

    auto at = [&](int x, int y) { return int(out[std::size_t(x) + std::size_t(w) * y]); };
    EXPECT_EQ(at(fx, fy), 250);          // the fixation pixel reads cell (0, 0)
    EXPECT_EQ(at(fx + 5, fy), 0 / 2);    // right: 0 degrees
    EXPECT_EQ(at(fx, fy - 5), 90 / 2);   // up: 90
    EXPECT_EQ(at(fx - 5, fy), 180 / 2);  // left: 180
    EXPECT_EQ(at(fx, fy + 5), 270 / 2);  // down: 270
    EXPECT_EQ(at(fx + 3, fy - 4), 53 / 2);   // 53.13 degrees, radius 5
    EXPECT_EQ(at(fx + 4, fy + 3), 323 / 2);  // -36.87 + 360 = 323.13
    EXPECT_EQ(at(fx + 6, fy - 6), 100 + 8);  // 45 degrees up to rounding, radius 8.49
}

// ---- whole segmentations --------------------------------------------------------------------

// Runs segFixatedRegion and returns the mask as an image; checks the two timing lines.
cv::Mat segment(Maps& m, int fx, int fy)
{
    // The new image has no gaps between its rows, so its data can be passed as a plain width x
    // height array. The 7s show unwritten pixels.
    cv::Mat mask(m.height, m.width, CV_8UC1, cv::Scalar(7));
    testing::internal::CaptureStdout();
    segFixatedRegion(m.pb.data(), m.ori.data(), fx, fy, m.width, m.height, mask.data);
    std::string out = testing::internal::GetCapturedStdout();
    // exactly the two timing lines: reprinting the parsed times gives the same text
    double conversion = -1, cut = -1;
    // sscanf reads the two times but does not see what follows them; printing them again with the
    // same format and comparing the whole text also catches extra or missing characters at the
    // end.
    EXPECT_EQ(std::sscanf(out.c_str(), "\n polar conversion took %lf seconds\n polar segmentation took %lf",
                          &conversion, &cut), 2) << out;
    char expected[160];
    std::snprintf(expected, sizeof expected,
                  "\n polar conversion took %f seconds\n polar segmentation took %f seconds", conversion, cut);
    EXPECT_EQ(out, expected);
    EXPECT_GE(conversion, 0);
    EXPECT_GE(cut, 0);
    return mask;
}

TEST_F(Polar, FrameIsMarkedInTheCallersArrays)
{
    Maps m(64, 48);
    for (double& v : m.pb)
        v = 0.5;
    for (double& v : m.ori)
        v = 1.0;
    // segment() passes the arrays of `m` itself, so the frame that is written into them can be
    // read back here. Corners belong to the top and bottom rows and have orientation 0, not pi /
    // 2.
    segment(m, 10, 30);
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x) {
            bool rowEdge = y == 0 || y == m.height - 1;
            bool colEdge = x == 0 || x == m.width - 1;
            double pb = m.pbAt(x, y), ori = m.oriAt(x, y);
            if (rowEdge) {
                ASSERT_EQ(pb, 20.0 / 255) << x << "," << y;
                ASSERT_EQ(ori, 0.0) << x << "," << y;
            } else if (colEdge) {
                ASSERT_EQ(pb, 20.0 / 255) << x << "," << y;
                ASSERT_EQ(ori, kPi / 2) << x << "," << y;
            } else {
                ASSERT_EQ(pb, 0.5);
                ASSERT_EQ(ori, 1.0);
            }
        }
}

struct EmptyCase
{
    const char* name;
    int fx, fy;
};

class NoBoundary : public ::testing::TestWithParam<EmptyCase>
{
protected:
    void SetUp() override { resetMaxIntensityForTesting(); }
};

// Only the marked frame carries evidence, so the cut runs along the frame (either side of it)
// except where the frame lies in the rim columns (beyond width_polar - 10), which are always
// outside: every other pixel is inside.
TEST_P(NoBoundary, MaskIsTheWholeImageWithinTheRim)
{
    const int w = 64, h = 48, fx = GetParam().fx, fy = GetParam().fy;
    Maps m(w, h);
    cv::Mat mask = segment(m, fx, fy);
    const int wp = largestRadius(fx, fy, w, h);
    int checked = 0;
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            // The radius is cut to a whole number as in the lookup, so the skipped pixels are
            // those that read a rim column. At the centre the plot is 41 wide and radii up to 31
            // are checked.
            if (int(std::hypot(x - fx, y - fy)) > wp - 10)
                continue;
            ++checked;
            ASSERT_EQ(mask.at<unsigned char>(y, x), 255) << x << "," << y;
        }
    // Guards against passing with nothing compared: about 80 percent of the 62 x 46 inner pixels,
    // more than 2281, must have been looked at.
    EXPECT_GT(checked, (w - 2) * (h - 2) * 8 / 10);
    EXPECT_EQ(cv::countNonZero((mask != 0) & (mask != 255)), 0);
}

INSTANTIATE_TEST_SUITE_P(Core, NoBoundary,
                         ::testing::Values(EmptyCase{"Centre", 32, 24}, EmptyCase{"NearCorner", 3, 3},
                                           EmptyCase{"NearRightEdge", 60, 10}),
                         [](const ::testing::TestParamInfo<EmptyCase>& i) {
                             return std::string(i.param.name);
                         });

// A closed outline of strength 1 with the tangent direction as orientation.
struct ShapeCase
{
    const char* name;
    int fx, fy;  // fixation point inside the shape
    cv::Mat (*fill)(cv::Size);                           // the shape's inside, 255
    double (*tangent)(double x, double y);               // edge-line direction at an outline pixel
};

constexpr int kW = 160, kH = 120;
const cv::Point kCentre(80, 60);

cv::Mat circleInside(cv::Size s)
{
    cv::Mat m(s, CV_8UC1, cv::Scalar(0));
    cv::circle(m, kCentre, 35, cv::Scalar(255), cv::FILLED);
    return m;
}
double circleTangent(double x, double y)
{
    // The tangent is the radius turned by 90 degrees, measured with y downwards. At the rightmost
    // point it is atan2(35, 0) = pi / 2, a vertical line; at the top atan2(0, 35) = 0.
    return std::atan2(x - kCentre.x, -(y - kCentre.y));
}

cv::Mat ellipseInside(cv::Size s)
{
    cv::Mat m(s, CV_8UC1, cv::Scalar(0));
    cv::ellipse(m, kCentre, cv::Size(55, 30), 0, 0, 360, cv::Scalar(255), cv::FILLED);
    return m;
}
double ellipseTangent(double x, double y)
{
    double gx = (x - kCentre.x) / (55.0 * 55.0), gy = (y - kCentre.y) / (30.0 * 30.0);
    return std::atan2(gx, -gy);
}

cv::Mat squareInside(cv::Size s)
{
    cv::Mat m(s, CV_8UC1, cv::Scalar(0));
    cv::rectangle(m, cv::Point(50, 30), cv::Point(110, 90), cv::Scalar(255), cv::FILLED);
    return m;
}
double squareTangent(double x, double y)
{
    // The larger offset tells the side: top and bottom have 0, left and right pi / 2. Corners,
    // where both are equal, count as top or bottom.
    double ax = std::fabs(x - kCentre.x), ay = std::fabs(y - kCentre.y);
    return ay >= ax ? 0.0 : kPi / 2;
}

class ClosedShape : public ::testing::TestWithParam<ShapeCase>
{
protected:
    void SetUp() override { resetMaxIntensityForTesting(); }
};

TEST_P(ClosedShape, MaskIsTheInsideUpToOnePixel)
{
    const ShapeCase& c = GetParam();
    cv::Mat inside = c.fill(cv::Size(kW, kH));
    cv::Mat outline;
    cv::morphologyEx(inside, outline, cv::MORPH_GRADIENT, cv::Mat(), cv::Point(-1, -1), 1,
                     cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::Mat inner;
    cv::erode(inside, inner, cv::Mat());
    outline = inside & ~inner;  // the one-pixel outline on the inside's border

    Maps m(kW, kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            if (outline.at<unsigned char>(y, x)) {
                m.pbAt(x, y) = 1;
                double t = c.tangent(x, y);
                // atan2 gives -pi to pi, while a line needs only half of it. Taking off whole
                // multiples of pi brings it into 0 to pi: -pi/2 becomes pi/2.
                m.oriAt(x, y) = t - kPi * std::floor(t / kPi);
            }
    cv::Mat mask = segment(m, c.fx, c.fy);

    // The mask border may be off by one pixel either way: the mask must hold the shape shrunk by
    // one pixel and stay within the shape grown by one.
    cv::Mat innerBand, outerBand;
    cv::erode(inside, innerBand, cv::Mat());
    cv::dilate(inside, outerBand, cv::Mat());
    EXPECT_EQ(cv::countNonZero(innerBand & ~mask), 0) << "inside pixels outside the mask";
    EXPECT_EQ(cv::countNonZero(mask & ~outerBand), 0) << "mask pixels beyond the shape";
}

INSTANTIATE_TEST_SUITE_P(
    Core, ClosedShape,
    ::testing::Values(ShapeCase{"CircleCentred", 80, 60, circleInside, circleTangent},
                      ShapeCase{"CircleOffCentre", 95, 50, circleInside, circleTangent},
                      ShapeCase{"EllipseCentred", 80, 60, ellipseInside, ellipseTangent},
                      ShapeCase{"EllipseOffCentre", 60, 65, ellipseInside, ellipseTangent},
                      ShapeCase{"SquareCentred", 80, 60, squareInside, squareTangent},
                      ShapeCase{"SquareOffCentre", 70, 75, squareInside, squareTangent}),
    [](const ::testing::TestParamInfo<ShapeCase>& i) { return std::string(i.param.name); });

TEST_F(Polar, RepeatingAFixationGivesTheSameMask)
{
    Maps m(kW, kH);
    cv::Mat inside = circleInside(cv::Size(kW, kH));
    // The outline is the part of the circle beyond radius 33, about two pixels thick. Its
    // orientations are shifted by pi and not folded, so some of them exceed pi.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            if (inside.at<unsigned char>(y, x) && std::hypot(x - 80, y - 60) > 33) {
                m.pbAt(x, y) = 0.3;
                m.oriAt(x, y) = circleTangent(x, y) + kPi;
            }
    // The copy is taken before the first call, because that call writes the frame into `m`. The
    // running maximum is left from the first run; the second has the same largest sum, so the
    // scale stays.
    Maps copy = m;
    cv::Mat first = segment(m, 70, 55);
    cv::Mat second = segment(copy, 70, 55);
    EXPECT_EQ(cv::norm(first, second, cv::NORM_INF), 0);
    // Two empty masks would be equal as well.
    EXPECT_GT(cv::countNonZero(first), 0);
}

}  // namespace
