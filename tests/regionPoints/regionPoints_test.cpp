// The points a region must meet: their refusals, the mending of a region to meet them, and the
// geodesic split the corrections are made with.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "base/error.h"
#include "polarcut/polarcut.h"
#include "regionPoints/regionPoints.h"

namespace {

using regionpoints::RegionPoints;

const cv::Size kSize(64, 48);

struct Refusal
{
    const char* name;
    RegionPoints points;
    const char* message;  // nullptr: accepted
};

TEST(CheckPoints, RefusesWhatCannotBeMetAndAcceptsTheRest)
{
    const Refusal cases[] = {
        {"none", {{10, 10}, {}, {}}, nullptr},
        {"inside beyond the right edge", {{10, 10}, {{64, 5}}, {}}, "inside point (64,5) lies outside the 64x48 image"},
        {"inside above the image", {{10, 10}, {{5, -1}}, {}}, "inside point (5,-1) lies outside the 64x48 image"},
        {"outside below the image", {{10, 10}, {}, {{3, 48}}}, "outside point (3,48) lies outside the 64x48 image"},
        {"outside on the fixation", {{10, 10}, {}, {{10, 10}}}, "outside point (10,10) is the fixation"},
        {"outside beside the fixation", {{10, 10}, {}, {{11, 10}}}, nullptr},
        {"both sides", {{10, 10}, {{30, 30}}, {{30, 30}}}, "point (30,30) is given both inside and outside"},
        {"outside touching inside diagonally", {{10, 10}, {{30, 30}}, {{31, 29}}},
         "outside point (31,29) touches inside point (30,30)"},
        {"outside two away from inside", {{10, 10}, {{30, 30}}, {{32, 30}}}, nullptr},
        {"inside on the fixation, twice", {{10, 10}, {{10, 10}, {10, 10}}, {}}, nullptr},
        {"points on the image's corners", {{10, 10}, {{0, 0}}, {{63, 47}}}, nullptr},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.message == nullptr) {
            EXPECT_NO_THROW(regionpoints::checkPoints(kSize, c.points));
            continue;
        }
        try {
            regionpoints::checkPoints(kSize, c.points);
            ADD_FAILURE() << "accepted";
        } catch (const polarcut::Error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

cv::Mat blank() { return cv::Mat::zeros(kSize, CV_8UC1); }

cv::Mat evidence(float value = 0.0f) { return cv::Mat(kSize, CV_32FC1, cv::Scalar(value)); }

TEST(MeetPoints, LeavesARegionThatMeetsThemAsItIs)
{
    cv::Mat region = blank();
    cv::rectangle(region, cv::Rect(10, 10, 20, 15), cv::Scalar(255), cv::FILLED);
    const RegionPoints points{{15, 15}, {{25, 20}}, {{40, 20}}};
    ASSERT_TRUE(regionpoints::meetsPoints(region, points));
    const cv::Mat met = regionpoints::meetPoints(region, evidence(), points);
    EXPECT_EQ(cv::countNonZero(met != region), 0);
}

TEST(MeetPoints, JoinsAnInsidePointThroughTheGapInABoundary)
{
    // the fixation's square on the left, the inside point's on the right, a strong boundary line
    // between them with a gap at rows 30..34: the join goes through the gap, more than a pixel wide,
// and is not widened onto the line where it runs along it
    cv::Mat region = blank();
    cv::rectangle(region, cv::Rect(4, 10, 16, 16), cv::Scalar(255), cv::FILLED);
    cv::Mat pb = evidence();
    pb.col(32).setTo(0.9f);
    pb(cv::Rect(32, 30, 1, 5)).setTo(0.0f);
    const RegionPoints points{{10, 16}, {{50, 16}}, {}};
    const cv::Mat met = regionpoints::meetPoints(region, pb, points);
    EXPECT_TRUE(regionpoints::meetsPoints(met, points));
    EXPECT_GE(cv::countNonZero(met(cv::Rect(32, 30, 1, 5))), 2) << "not through the gap, or a pixel wide";
    EXPECT_EQ(cv::countNonZero(met(cv::Rect(32, 0, 1, 30))), 0) << "widened onto the line";
    // closing the gap parts the two sides: the join crosses the line nowhere else
    cv::Mat closed = met.clone();
    closed(cv::Rect(32, 27, 1, 11)).setTo(0);
    cv::Mat labels;
    cv::connectedComponents(closed, labels, 4, CV_32S);
    EXPECT_NE(labels.at<int>(16, 10), labels.at<int>(16, 50)) << "crossed the boundary line";
    // the region before is kept
    EXPECT_EQ(cv::countNonZero(region & ~met), 0);
}

TEST(MeetPoints, LetsAnOutsidePointOutOfAHoleAlongTheBoundary)
{
    // a ring around the outside point; the region the programs save (its outline filled) must not
    // hold the point
    cv::Mat region = blank();
    cv::circle(region, cv::Point(32, 24), 16, cv::Scalar(255), cv::FILLED);
    cv::circle(region, cv::Point(32, 24), 5, cv::Scalar(0), cv::FILLED);
    const RegionPoints points{{32, 12}, {}, {{32, 24}}};
    const cv::Mat met = regionpoints::meetPoints(region, evidence(0.2f), points);
    EXPECT_TRUE(regionpoints::meetsPoints(met, points));
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(met.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    ASSERT_EQ(contours.size(), 1u);
    const cv::Mat saved = polarcut::filledRegion(contours[0], kSize);
    EXPECT_EQ(saved.at<uchar>(24, 32), 0);
    // the channel is narrow: most of the ring stays
    EXPECT_GT(cv::countNonZero(met), 0.8 * cv::countNonZero(region));
}

TEST(MeetPoints, TakesAnOutsidePointAwayAndKeepsOnePiece)
{
    cv::Mat region = blank();
    cv::rectangle(region, cv::Rect(10, 10, 30, 3), cv::Scalar(255), cv::FILLED);
    // an outside point on the middle row of a bar three pixels high
    const RegionPoints points{{12, 11}, {{36, 11}}, {{24, 11}}};
    const cv::Mat met = regionpoints::meetPoints(region, evidence(), points);
    EXPECT_TRUE(regionpoints::meetsPoints(met, points));
    EXPECT_EQ(met.at<uchar>(11, 24), 0);
}

TEST(MeetPoints, RefusesAnOutsidePointTheInsidePointsEnclose)
{
    // inside points all round an outside point: their neighbourhoods close a ring about it
    std::vector<cv::Point> ring;
    for (int dx = -3; dx <= 3; dx += 3)
        for (int dy = -3; dy <= 3; dy += 3)
            if (dx != 0 || dy != 0)
                ring.emplace_back(30 + dx, 24 + dy);
    const RegionPoints points{{10, 10}, ring, {{30, 24}}};
    EXPECT_THROW(regionpoints::meetPoints(blank(), evidence(), points), polarcut::Error);
}

TEST(GeodesicallyNearer, AStrongBoundaryOutweighsStraightLineDistance)
{
    // a wall of evidence at column 40: the pixels just right of it are nearer the positive seed
    // in a straight line, but beyond the wall, so they go to the negative one
    cv::Mat step(kSize, CV_32FC1, cv::Scalar(1.0f));
    step.col(40).setTo(200.0f);
    cv::Mat domain(kSize, CV_8UC1, cv::Scalar(255)), pos = blank(), neg = blank();
    pos.at<uchar>(24, 30) = 255;
    neg.at<uchar>(24, 62) = 255;
    const cv::Mat near = regionpoints::geodesicallyNearer(domain, step, pos, neg);
    EXPECT_EQ(near.at<uchar>(24, 39), 255);
    EXPECT_EQ(near.at<uchar>(24, 42), 0);
    EXPECT_EQ(near.at<uchar>(24, 5), 255);
    // without the wall, the split lies halfway
    step.col(40).setTo(1.0f);
    const cv::Mat plain = regionpoints::geodesicallyNearer(domain, step, pos, neg);
    EXPECT_EQ(plain.at<uchar>(24, 42), 255);
    EXPECT_EQ(plain.at<uchar>(24, 50), 0);
    // outside the domain nothing is taken, and a seed outside it does not count
    domain.colRange(0, 20).setTo(0);
    const cv::Mat within = regionpoints::geodesicallyNearer(domain, step, pos, neg);
    EXPECT_EQ(cv::countNonZero(within.colRange(0, 20)), 0);
}

}  // namespace
