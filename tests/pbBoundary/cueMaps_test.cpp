// The four cue-weighted boundary maps: values for edges without a cue difference, untouched
// pixels, visited ranges, border handling, border ownership, orientation bins and tiny images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "misc/misc.h"
#include "pbBoundary/pbBoundary.h"

namespace {

// 200 x 150 has diagonal 250: surface radius 2, disparity 3 (gap 1), mask 5 (gap 1), flow 5 (gap 2).
constexpr int W = 200;
constexpr int H = 150;
constexpr int kSurfaceW = 2;
constexpr int kDisparityW = 3;
constexpr int kNumOri = 8;
constexpr int kBins = 16;
constexpr int kHistLen = kBins * kBins * kBins;
const float kFloor = static_cast<float>(50.0 / 255.0);
const float kVertical = static_cast<float>(CV_PI / 2);

cv::Mat filled(float v, int w = W, int h = H) { return cv::Mat(h, w, CV_32FC1, cv::Scalar(v)); }

// c1c2c3 image of a uniform colour, and that colour's histogram.
cv::Mat c1c2c3Image(const cv::Mat& bgr_uchar)
{
    cv::Mat f, out(bgr_uchar.size(), CV_32FC3);
    bgr_uchar.convertTo(f, CV_32F);
    bgrToc1c2c3(f, out);
    return out;
}

std::vector<double> histogramOf(const cv::Mat& bgr_uchar)
{
    std::vector<double> hist(kHistLen);
    getColorHist({c1c2c3Image(bgr_uchar)}, 1, hist.data(), kBins, kBins, kBins);
    return hist;
}

// Everything a cue function needs, with the cue itself uniform unless a test changes it.
struct CueScene
{
    cv::Mat edge = filled(0);
    cv::Mat ori = filled(kVertical);
    cv::Mat own = filled(0);
    cv::Mat colour = cv::Mat(H, W, CV_8UC3, cv::Scalar(40, 90, 160));
    std::vector<double> table = histogramOf(cv::Mat(4, 4, CV_8UC3, cv::Scalar(40, 90, 160)));
    cv::Mat disparity = filled(2.5f);
    cv::Mat objMask = filled(0);
    cv::Mat flowU = filled(4);
    cv::Mat flowV = filled(-3);
};

enum class Cue { Surface, Disparity, ObjMask, Flow };

void runCue(Cue cue, CueScene& s)
{
    switch (cue) {
    case Cue::Surface:
        calcPbBoundaryWtSurface(c1c2c3Image(s.colour), s.edge, s.ori, s.own, s.table.data(), kNumOri,
                                kBins, kBins, kBins);
        break;
    case Cue::Disparity:
        calcPbBoundaryWtDisparity(s.edge, s.ori, s.disparity, kNumOri);
        break;
    case Cue::ObjMask:
        calcPbBoundaryWtObjMask(s.edge, s.ori, s.objMask, s.own, kNumOri);
        break;
    case Cue::Flow:
        calcPbBoundaryWtFlow(s.edge, s.ori, s.own, s.flowU, s.flowV, kNumOri);
        break;
    }
}

const char* cueName(Cue cue)
{
    switch (cue) {
    case Cue::Surface: return "surface";
    case Cue::Disparity: return "disparity";
    case Cue::ObjMask: return "objMask";
    case Cue::Flow: return "flow";
    }
    return "?";
}

void PrintTo(Cue cue, std::ostream* os) { *os << cueName(cue); }

// ---- an edge with the same cue on both sides -------------------------------------------------

struct SameCueCase
{
    Cue cue;
    float value;      // new edge value
    float ownership;  // what the ownership map holds afterwards
};

void PrintTo(const SameCueCase& c, std::ostream* os) { *os << cueName(c.cue); }

class SameCueBothSides : public ::testing::TestWithParam<SameCueCase>
{
};

TEST_P(SameCueBothSides, GivesTheNoDifferenceValue)
{
    const SameCueCase& c = GetParam();
    CueScene s;
    s.edge.at<float>(75, 100) = 0.8f;
    s.edge.at<float>(40, 30) = 0.3f;
    s.ori.at<float>(40, 30) = 0.1f;
    runCue(c.cue, s);
    EXPECT_EQ(s.edge.at<float>(75, 100), c.value);
    EXPECT_EQ(s.edge.at<float>(40, 30), c.value);
    EXPECT_EQ(s.own.at<float>(75, 100), c.ownership);
    EXPECT_EQ(cv::countNonZero(s.edge), c.value == 0 ? 0 : 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cues, SameCueBothSides,
    ::testing::Values(SameCueCase{Cue::Surface, 0.0f, 0.0f}, SameCueCase{Cue::Disparity, kFloor, 0.0f},
                      // sigmoid(0, 10, 0.1) = 1 / (1 + e) is above the floor; ties give -1
                      SameCueCase{Cue::ObjMask, static_cast<float>(1 / (1 + std::exp(1.0))), -1.0f},
                      SameCueCase{Cue::Flow, kFloor, 0.0f}),
    [](const ::testing::TestParamInfo<SameCueCase>& info) { return std::string(cueName(info.param.cue)); });

// ---- pixels whose edge value is 0 ------------------------------------------------------------

class ZeroEdge : public ::testing::TestWithParam<Cue>
{
};

TEST_P(ZeroEdge, KeepsZeroAndOwnershipUntouched)
{
    CueScene s;
    // a strong cue step at column 100 and edges only on every other pixel of that column
    s.colour.colRange(0, 100).setTo(cv::Scalar(0, 0, 255));
    s.disparity.colRange(0, 100).setTo(9);
    s.objMask.colRange(0, 100).setTo(1);
    s.flowU.colRange(0, 100).setTo(-6);
    for (int y = 20; y < 130; y += 2)
        s.edge.at<float>(y, 100) = 0.5f;
    runCue(GetParam(), s);
    for (int y = 21; y < 130; y += 2) {
        EXPECT_EQ(s.edge.at<float>(y, 100), 0.0f) << y;
        EXPECT_EQ(s.own.at<float>(y, 100), 0.0f) << y;
    }
    EXPECT_GT(s.edge.at<float>(76, 100), 0.5f);  // an edge pixel does see the step
}

INSTANTIATE_TEST_SUITE_P(Cues, ZeroEdge,
                         ::testing::Values(Cue::Surface, Cue::Disparity, Cue::ObjMask, Cue::Flow),
                         [](const ::testing::TestParamInfo<Cue>& info) { return std::string(cueName(info.param)); });

// ---- visited ranges ---------------------------------------------------------------------------

struct RangeCase
{
    Cue cue;
    int w;
    int lastOffset;  // last processed x is W - w - lastOffset (likewise y)
    float processed;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << cueName(c.cue); }

class VisitedRange : public ::testing::TestWithParam<RangeCase>
{
};

TEST_P(VisitedRange, EdgesNearTheBorderKeepTheirValue)
{
    const RangeCase& c = GetParam();
    CueScene s;
    s.edge = filled(1);
    runCue(c.cue, s);
    const int lastX = W - c.w - c.lastOffset, lastY = H - c.w - c.lastOffset;
    for (int x : {0, c.w - 1, lastX + 1, W - 1}) {
        EXPECT_EQ(s.edge.at<float>(H / 2, x), 1.0f) << "x " << x;
    }
    for (int y : {0, c.w - 1, lastY + 1, H - 1}) {
        EXPECT_EQ(s.edge.at<float>(y, W / 2), 1.0f) << "y " << y;
    }
    for (int x : {c.w, lastX})
        EXPECT_EQ(s.edge.at<float>(H / 2, x), c.processed) << "x " << x;
    for (int y : {c.w, lastY})
        EXPECT_EQ(s.edge.at<float>(y, W / 2), c.processed) << "y " << y;
    // the processed block is exactly the rectangle between them
    const cv::Rect inside(c.w, c.w, lastX - c.w + 1, lastY - c.w + 1);
    EXPECT_EQ(cv::countNonZero(s.edge != 1.0f), inside.area());
    EXPECT_EQ(cv::countNonZero(s.edge(inside) != c.processed), 0);
}

INSTANTIATE_TEST_SUITE_P(Cues, VisitedRange,
                         ::testing::Values(RangeCase{Cue::Surface, kSurfaceW, 2, 0.0f},
                                           RangeCase{Cue::Disparity, kDisparityW, 1, kFloor}),
                         [](const ::testing::TestParamInfo<RangeCase>& info) {
                             return std::string(cueName(info.param.cue));
                         });

// ---- mask and flow see replicated border pixels -----------------------------------------------

struct BorderCase
{
    Cue cue;
    float value;
};

void PrintTo(const BorderCase& c, std::ostream* os) { *os << cueName(c.cue); }

class ReplicatedBorder : public ::testing::TestWithParam<BorderCase>
{
};

TEST_P(ReplicatedBorder, EveryPixelUpToTheCornersIsProcessedWithoutADifference)
{
    CueScene s;
    s.edge = filled(1);
    runCue(GetParam().cue, s);
    // a border of zeros would make the border pixels' two halves differ
    EXPECT_EQ(cv::countNonZero(s.edge != GetParam().value), 0);
}

INSTANTIATE_TEST_SUITE_P(Cues, ReplicatedBorder,
                         ::testing::Values(BorderCase{Cue::ObjMask, static_cast<float>(1 / (1 + std::exp(1.0)))},
                                           BorderCase{Cue::Flow, kFloor}),
                         [](const ::testing::TestParamInfo<BorderCase>& info) {
                             return std::string(cueName(info.param.cue));
                         });

// ---- border ownership -------------------------------------------------------------------------

struct OwnershipCase
{
    const char* name;
    Cue cue;
    bool cueOnLeft;   // the image's left part (x <= 100) holds the cue, else the right (x >= 100)
    float expected;   // ownership at the edge
};

void PrintTo(const OwnershipCase& c, std::ostream* os) { *os << c.name; }

class Ownership : public ::testing::TestWithParam<OwnershipCase>
{
};

TEST_P(Ownership, SignFollowsTheSideThatHoldsTheCue)
{
    const OwnershipCase& c = GetParam();
    CueScene s;
    const cv::Range cueCols = c.cueOnLeft ? cv::Range(0, 101) : cv::Range(100, W);
    const cv::Range otherCols = c.cueOnLeft ? cv::Range(101, W) : cv::Range(0, 100);
    // flow: the cue side moves; mask: the cue side is object; surface: the cue side is table
    s.flowU.setTo(0);
    s.flowV.setTo(0);
    s.flowU.colRange(cueCols).setTo(2);
    s.flowV.colRange(cueCols).setTo(-2);
    s.objMask.setTo(0);
    s.objMask.colRange(cueCols).setTo(1);
    s.colour.colRange(otherCols).setTo(cv::Scalar(128, 128, 128));
    // a vertical edge: its left half-disc lies on the image's left
    for (int y = 30; y < 120; ++y)
        s.edge.at<float>(y, 100) = 0.4f;
    runCue(c.cue, s);
    EXPECT_EQ(s.own.at<float>(75, 100), c.expected);
    EXPECT_GT(s.edge.at<float>(75, 100), 0.6f);
    EXPECT_EQ(cv::countNonZero(s.own), 90);
}

INSTANTIATE_TEST_SUITE_P(
    Sides, Ownership,
    ::testing::Values(OwnershipCase{"flowLeftMoves", Cue::Flow, true, 1.0f},
                      OwnershipCase{"flowRightMoves", Cue::Flow, false, -1.0f},
                      OwnershipCase{"maskOnLeft", Cue::ObjMask, true, 1.0f},
                      OwnershipCase{"maskOnRight", Cue::ObjMask, false, -1.0f},
                      // the side unlike the table owns the boundary
                      OwnershipCase{"tableOnLeft", Cue::Surface, true, -1.0f},
                      OwnershipCase{"tableOnRight", Cue::Surface, false, 1.0f}),
    [](const ::testing::TestParamInfo<OwnershipCase>& info) { return std::string(info.param.name); });

TEST(FlowOwnership, EqualMagnitudesOrAWeakDifferenceLeaveItUnchanged)
{
    CueScene s;
    // opposite motions of equal size: a strong boundary, but neither side moves more
    s.flowU.setTo(3);
    s.flowU.colRange(0, 100).setTo(-3);
    s.flowU.col(100).setTo(0);
    s.flowV.setTo(0);
    s.edge.at<float>(75, 100) = 0.4f;
    // a weak difference (0.1 px) at another edge: probability below 0.5
    s.flowU(cv::Rect(0, 0, 60, 40)).setTo(0.1f);
    s.flowU(cv::Rect(30, 0, 30, 40)).setTo(0.0f);
    s.edge.at<float>(20, 30) = 0.4f;
    runCue(Cue::Flow, s);
    EXPECT_GT(s.edge.at<float>(75, 100), 0.99f);
    EXPECT_EQ(s.edge.at<float>(20, 30), kFloor);
    EXPECT_EQ(cv::countNonZero(s.own), 0);
}

// ---- the surface cue against a plain per-pixel computation -----------------------------------

TEST(SurfaceCue, EqualsHistogramsAndChiSquareOverEveryBin)
{
    // random colours right of a one-coloured part; the table, learned from that part and some of
    // the random colours, has hundreds of non-zero bins; random edges and orientations
    cv::RNG rng(7);
    cv::Mat colour(H, W, CV_8UC3);
    rng.fill(colour, cv::RNG::UNIFORM, 0, 256);
    colour.colRange(0, 100).setTo(cv::Scalar(30, 140, 60));
    cv::Mat c123 = c1c2c3Image(colour);
    std::vector<double> table = histogramOf(colour(cv::Rect(0, 0, 120, H)));
    EXPECT_GT(std::count_if(table.begin(), table.end(), [](double v) { return v > 0; }), 200);
    cv::Mat edge = filled(0), ori(H, W, CV_32FC1), own = filled(0);
    rng.fill(ori, cv::RNG::UNIFORM, 0.0, CV_PI);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (rng.uniform(0.0, 1.0) < 0.15)
                edge.at<float>(y, x) = static_cast<float>(rng.uniform(0.01, 1.0));
    const cv::Mat before = edge.clone();
    calcPbBoundaryWtSurface(c123, edge, ori, own, table.data(), kNumOri, kBins, kBins, kBins);

    std::vector<cv::Mat> left, right;
    createDiscFilters(kNumOri, kSurfaceW, 0, left, right);
    std::vector<double> lh(kHistLen), rh(kHistLen);
    const float binSize = static_cast<float>(CV_PI / kNumOri);
    int checked = 0, owned = 0;
    for (int y = kSurfaceW; y < H - kSurfaceW - 1; ++y) {
        for (int x = kSurfaceW; x < W - kSurfaceW - 1; ++x) {
            if (before.at<float>(y, x) <= 0)
                continue;
            const int i = static_cast<int>(std::floor(std::fmod(ori.at<float>(y, x) / binSize, kNumOri)));
            calcHistOfDisc(c123, cv::Rect(x - kSurfaceW, y - kSurfaceW, 2 * kSurfaceW + 1, 2 * kSurfaceW + 1),
                           left[i], right[i], lh.data(), rh.data(), kBins, kBins, kBins);
            const double lp = 1 - sigmoid(chiSquareDist(table.data(), lh.data(), kHistLen), 8.0, 0.3);
            const double rp = 1 - sigmoid(chiSquareDist(table.data(), rh.data(), kHistLen), 8.0, 0.3);
            ASSERT_EQ(edge.at<float>(y, x), static_cast<float>(std::fabs(lp - rp))) << x << "," << y;
            const float expectOwn = lp - rp > 0.5 ? -1.0f : (rp - lp > 0.5 ? 1.0f : 0.0f);
            ASSERT_EQ(own.at<float>(y, x), expectOwn) << x << "," << y;
            ++checked;
            owned += expectOwn != 0;
        }
    }
    EXPECT_GT(checked, 3000);
    EXPECT_GT(owned, 0);
}

// ---- orientation bins -------------------------------------------------------------------------

// Disparity weighting of pixel (x, y) with disc pair i, summing the whole window.
float disparityReference(const cv::Mat& disp, int x, int y, int i)
{
    std::vector<cv::Mat> left, right;
    createDiscFilters(kNumOri, kDisparityW, 1, left, right);
    double ls = 0, rs = 0;
    for (int dy = -kDisparityW; dy <= kDisparityW; ++dy)
        for (int dx = -kDisparityW; dx <= kDisparityW; ++dx) {
            const float d = disp.at<float>(y + dy, x + dx);
            ls += static_cast<float>(d * left[i].at<float>(dy + kDisparityW, dx + kDisparityW));
            rs += static_cast<float>(d * right[i].at<float>(dy + kDisparityW, dx + kDisparityW));
        }
    const double p = sigmoid(std::fabs(ls - rs), 10, 0.3);
    return p > 50.0 / 255 ? static_cast<float>(p) : kFloor;
}

TEST(OrientationBin, TruncatesAndWrapsByPi)
{
    // a diagonal disparity ramp, so that every disc orientation gives a different value
    cv::Mat disp(H, W, CV_32FC1);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            disp.at<float>(y, x) = 0.05f * x + 0.11f * y + ((x + 2 * y) % 7 == 0 ? 0.3f : 0.0f);
    struct OriCase
    {
        float ori;
        int disc;  // -1: the pixel keeps its value
    };
    const OriCase cases[] = {{0.0f, 0}, {0.39f, 0}, {0.40f, 1}, {1.6f, 4}, {3.1f, 7},
                             {-0.1f, 7}, {static_cast<float>(CV_PI) + 0.1f, 0},
                             {std::numeric_limits<float>::quiet_NaN(), -1}};
    cv::Mat edge = filled(0), ori = filled(0);
    int x = 20;
    for (const OriCase& c : cases) {
        edge.at<float>(50, x) = 0.5f;
        ori.at<float>(50, x) = c.ori;
        x += 20;
    }
    calcPbBoundaryWtDisparity(edge, ori, disp, kNumOri);
    x = 20;
    for (const OriCase& c : cases) {
        const float expected = c.disc < 0 ? 0.5f : disparityReference(disp, x, 50, c.disc);
        EXPECT_NEAR(edge.at<float>(50, x), expected, 1e-6) << "orientation " << c.ori;
        x += 20;
    }
    EXPECT_NE(disparityReference(disp, 40, 50, 0), disparityReference(disp, 40, 50, 1));
}

// ---- images too small for the nominal disc radius ---------------------------------------------

class TinyImage : public ::testing::TestWithParam<Cue>
{
};

TEST_P(TinyImage, RadiusZeroStillGivesFiniteValuesInRange)
{
    // diagonal 36: every cue's radius truncates to 0
    constexpr int w = 30, h = 20;
    CueScene s;
    cv::RNG rng(3);
    s.edge = filled(1, w, h);
    s.ori = filled(0, w, h);
    rng.fill(s.ori, cv::RNG::UNIFORM, 0.0, CV_PI);
    s.own = filled(0, w, h);
    s.colour = cv::Mat(h, w, CV_8UC3);
    rng.fill(s.colour, cv::RNG::UNIFORM, 0, 256);
    s.disparity = filled(0, w, h);
    rng.fill(s.disparity, cv::RNG::UNIFORM, 0.0, 3.0);
    s.objMask = filled(0, w, h);
    s.objMask.colRange(0, 15).setTo(1);
    s.flowU = s.disparity.clone();
    s.flowV = filled(1, w, h);
    runCue(GetParam(), s);
    // checkRange's upper bound is exclusive
    EXPECT_TRUE(cv::checkRange(s.edge, true, nullptr, 0.0, 1.0001));
    EXPECT_TRUE(cv::checkRange(s.own, true, nullptr, -1.0, 1.0001));
    // something was weighted: not every pixel kept its 1
    EXPECT_GT(cv::countNonZero(s.edge != 1.0f), 0);
}

INSTANTIATE_TEST_SUITE_P(Cues, TinyImage,
                         ::testing::Values(Cue::Surface, Cue::Disparity, Cue::ObjMask, Cue::Flow),
                         [](const ::testing::TestParamInfo<Cue>& info) { return std::string(cueName(info.param)); });

TEST(ObjMaskCue, AcceptsAnEightBitMaskAsNumbers)
{
    CueScene a, b;
    a.objMask.setTo(0);
    a.objMask.colRange(0, 101).setTo(1);
    cv::Mat mask_uchar;
    a.objMask.convertTo(mask_uchar, CV_8U);
    a.edge.at<float>(75, 100) = 0.5f;
    b.edge.at<float>(75, 100) = 0.5f;
    runCue(Cue::ObjMask, a);
    calcPbBoundaryWtObjMask(b.edge, b.ori, mask_uchar, b.own, kNumOri);
    EXPECT_EQ(cv::norm(a.edge, b.edge, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(a.own, b.own, cv::NORM_INF), 0);
}

}  // namespace
