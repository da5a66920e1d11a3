// The robot user's protocol on hand-made masks: where the next click goes, when the run stops,
// and the figures over a run.
#include <gtest/gtest.h>

#include <vector>

#include <opencv2/imgproc.hpp>

#include "robotUser.h"

namespace {

using robotuser::Click;

cv::Mat blank(int w = 64, int h = 48)
{
    return cv::Mat(h, w, CV_8UC1, cv::Scalar(0));
}

cv::Mat withRect(cv::Mat m, const cv::Rect& r, int value = 255)
{
    m(r).setTo(value);
    return m;
}

struct NextClickCase
{
    const char* name;
    cv::Mat pred, truth;
    cv::Point at;
    bool positive;
};

class NextClick : public ::testing::TestWithParam<NextClickCase>
{
};

TEST_P(NextClick, GoesToTheFarthestPixelOfTheLargestErrorRegion)
{
    const auto& c = GetParam();
    Click click{};
    ASSERT_TRUE(robotuser::nextClick(c.pred, c.truth, click));
    EXPECT_EQ(click.at, c.at);
    EXPECT_EQ(click.positive, c.positive);
}

std::vector<NextClickCase> nextClickCases()
{
    const cv::Rect object(10, 8, 40, 30);
    std::vector<NextClickCase> cases;
    // the object with a 9x9 hole at (21..29, 15..23) missed: positive at the hole's centre
    cases.push_back({"missedSquare", withRect(withRect(blank(), object), {21, 15, 9, 9}, 0), withRect(blank(), object),
                     {25, 19}, true});
    // the object plus a 7x7 leak at (52..58, 20..26): negative at the leak's centre
    cases.push_back({"leak", withRect(withRect(blank(), object), {52, 20, 7, 7}), withRect(blank(), object), {55, 23}, false});
    // two missed squares, 5x5 and 7x7: the larger one's centre, though the smaller comes first
    cases.push_back({"largerOfTwo", withRect(withRect(withRect(blank(), object), {12, 10, 5, 5}, 0), {30, 20, 7, 7}, 0),
                     withRect(blank(), object), {33, 23}, true});
    // a 5x5 leak (25 pixels) beats a missed 1x20 line (20 pixels)
    cases.push_back({"largerAcrossKinds", withRect(withRect(withRect(blank(), object), {20, 12, 20, 1}, 0), {54, 30, 5, 5}),
                     withRect(blank(), object), {56, 32}, false});
    // two missed 5x5 squares of one size: the first in row-major order (the upper one, though
    // further right)
    cases.push_back({"tieFirstInRowMajorOrder",
                     withRect(withRect(withRect(blank(), object), {40, 10, 5, 5}, 0), {12, 25, 5, 5}, 0),
                     withRect(blank(), object), {42, 12}, true});
    // a leak of one size as a missed square, the leak first in row-major order
    cases.push_back({"tieAcrossKinds", withRect(withRect(withRect(blank(), object), {52, 2, 5, 5}), {20, 20, 5, 5}, 0),
                     withRect(blank(), object), {54, 4}, false});
    // a 4x4 square has four centre pixels at one distance: the first in row-major order
    cases.push_back({"evenSquareFirstMaximum", withRect(withRect(blank(), object), {20, 20, 4, 4}, 0),
                     withRect(blank(), object), {21, 21}, true});
    // an object missed whole in the top-left corner: the border counts as the region's boundary,
    // so the click is at the square's centre, not in the corner farthest from its inner edges
    cases.push_back({"borderIsBoundary", blank(), withRect(blank(), {0, 0, 9, 9}), {4, 4}, true});
    // diagonal neighbours are not connected: two 3x3 squares that touch at a corner are two
    // regions of 9 pixels, not one of 18, and lose to a 4x4 square
    cases.push_back({"fourConnected",
                     withRect(withRect(withRect(withRect(blank(), object), {12, 10, 3, 3}, 0), {15, 13, 3, 3}, 0), {40, 28, 4, 4}, 0),
                     withRect(blank(), object), {41, 29}, true});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(HandMade, NextClick, ::testing::ValuesIn(nextClickCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NextClick, NoErrorNoClick)
{
    const cv::Mat m = withRect(blank(), {10, 10, 20, 20});
    Click click{{-7, -7}, true};
    EXPECT_FALSE(robotuser::nextClick(m, m, click));
    EXPECT_EQ(click.at, cv::Point(-7, -7));
}

TEST(Iou, OfOverlappingSquares)
{
    // 10x10 and 10x10 shifted by 5 columns: 50 / 150
    EXPECT_DOUBLE_EQ(robotuser::iou(withRect(blank(), {0, 0, 10, 10}), withRect(blank(), {5, 0, 10, 10})), 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(robotuser::iou(blank(), blank()), 0.0);
}

// A segmenter that fills, click by click, one more of the truth's four quadrant squares (each
// 25% of the object): IoU 0.25, 0.5, 0.75, 1 after 1..4 clicks, and records what it was given.
struct QuarterSegmenter
{
    cv::Rect object{8, 8, 40, 32};
    std::vector<std::vector<Click>>* calls;
    cv::Mat operator()(const std::vector<Click>& clicks) const
    {
        calls->push_back(clicks);
        cv::Mat m = blank();
        const int w = object.width / 2, h = object.height / 2;
        const cv::Rect quarters[] = {{object.x, object.y, w, h},
                                     {object.x + w, object.y, w, h},
                                     {object.x, object.y + h, w, h},
                                     {object.x + w, object.y + h, w, h}};
        for (size_t i = 0; i < clicks.size() && i < 4; ++i)
            m(quarters[i]).setTo(255);
        return m;
    }
};

TEST(RunProtocol, StopsOnceIouReachesTheGoalAndKeepsTheLastValue)
{
    std::vector<std::vector<Click>> calls;
    const QuarterSegmenter seg{{8, 8, 40, 32}, &calls};
    const cv::Mat truth = withRect(blank(), seg.object);
    const auto run = robotuser::runProtocol(truth, {20, 20}, seg, {20, 0.90});
    ASSERT_EQ(run.iou.size(), 20u);
    EXPECT_DOUBLE_EQ(run.iou[0], 0.25);
    EXPECT_DOUBLE_EQ(run.iou[1], 0.5);
    EXPECT_DOUBLE_EQ(run.iou[2], 0.75);
    for (size_t k = 3; k < 20; ++k)
        EXPECT_DOUBLE_EQ(run.iou[k], 1.0) << "after " << k + 1 << " clicks";
    EXPECT_EQ(calls.size(), 4u);  // no segmentation after the goal was reached
    ASSERT_EQ(run.clicks.size(), 4u);
    EXPECT_EQ(run.clicks[0].at, cv::Point(20, 20));  // click 1 is the fixation, positive
    EXPECT_TRUE(run.clicks[0].positive);
    // after click 1 the three missing quarters are one L-shaped region (4-connected); no pixel
    // of it is further than 11 from the object's right edge, its bottom edge and the found
    // quarter's corner (27, 23) at once, and (37, 28) is the first at 11 in row-major order
    EXPECT_EQ(run.clicks[1].at, cv::Point(37, 28));
    EXPECT_TRUE(run.clicks[1].positive);
    // the segmenter got every earlier click again with the new one
    EXPECT_EQ(calls[3].size(), 4u);
    EXPECT_EQ(calls[3][1].at, run.clicks[1].at);
    EXPECT_EQ(robotuser::clicksToReach(run, 0.85), 4);
    EXPECT_EQ(robotuser::clicksToReach(run, 0.70), 3);
}

TEST(RunProtocol, NeverReachingCountsTheWholeBudget)
{
    // a segmenter that always answers the same half of the object
    const cv::Mat truth = withRect(blank(), {8, 8, 40, 32});
    const cv::Mat half = withRect(blank(), {8, 8, 20, 32});
    int calls = 0;
    const auto run = robotuser::runProtocol(truth, {20, 20}, [&](const std::vector<Click>&) {
        ++calls;
        return half.clone();
    });
    EXPECT_EQ(calls, 20);
    ASSERT_EQ(run.iou.size(), 20u);
    EXPECT_EQ(run.clicks.size(), 20u);
    EXPECT_EQ(robotuser::clicksToReach(run, 0.90), 20);
    EXPECT_EQ(robotuser::clicksToReach(run, 0.85), 20);
    // every correction click went to the missed half (columns 28..47, rows 8..39), positive: its
    // farthest pixels (distance 10) are columns 37-38 of rows 17..30, the first of them (37, 17)
    for (size_t k = 1; k < run.clicks.size(); ++k) {
        EXPECT_EQ(run.clicks[k].at, cv::Point(37, 17));
        EXPECT_TRUE(run.clicks[k].positive);
    }
}

TEST(RunProtocol, RefusesAMaskOfAnotherSize)
{
    const cv::Mat truth = withRect(blank(), {8, 8, 40, 32});
    EXPECT_THROW(robotuser::runProtocol(truth, {20, 20}, [](const std::vector<Click>&) { return blank(32, 24); }),
                 std::invalid_argument);
}

TEST(Summarise, MeansOverRuns)
{
    robotuser::Run a, b;
    a.iou = {0.5, 0.8, 0.86, 0.95, 0.95, 0.95};  // reaches 0.85 at 3, 0.90 at 4
    b.iou = {0.2, 0.4, 0.6, 0.7, 0.8, 0.8};      // never: the budget, 6
    const auto s = robotuser::summarise({&a, &b});
    EXPECT_EQ(s.n, 2u);
    EXPECT_DOUBLE_EQ(s.iouAt1, 0.35);
    EXPECT_DOUBLE_EQ(s.iouAt3, 0.73);
    EXPECT_DOUBLE_EQ(s.iouAt5, 0.875);
    EXPECT_DOUBLE_EQ(s.noc85, 4.5);
    EXPECT_DOUBLE_EQ(s.noc90, 5.0);
}

}  // namespace
