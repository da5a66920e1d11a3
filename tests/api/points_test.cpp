// Inside and outside points through the library: every case of the shared table meets its points
// or is refused in the library's words, with both methods and on the fast path; a point on a thin
// part the fixation's cut misses is taken, a leak is pulled back from an outside point, and a
// point taken back gives the region before it.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "pointCases.h"
#include "polarcut/polarcut.h"
#include "regionPoints/regionPoints.h"

namespace {

using testutil::PointCase;

const polarcut::Boundary& sceneBoundary()
{
    static const polarcut::Boundary b = polarcut::boundary(polarcut::edges(testutil::pointScene()));
    return b;
}

polarcut::SegmentOptions withPoints(const PointCase& c, polarcut::Method method)
{
    polarcut::SegmentOptions o;
    o.method = method;
    o.inside = c.inside;
    o.outside = c.outside;
    return o;
}

struct Path
{
    const char* name;
    polarcut::Method method;
    long long workingPixels;  // 0: the full path; else the fast path's budget
};

const Path kPaths[] = {{"polar", polarcut::Method::Polar, 0},
                       {"refined", polarcut::Method::Refined, 0},
                       {"polar, fast path", polarcut::Method::Polar, 1800},
                       {"refined, fast path", polarcut::Method::Refined, 1800}};

TEST(RegionPoints, EveryCaseIsMetOrRefusedOnEveryPath)
{
    const std::vector<PointCase> cases = testutil::readPointCases();
    for (const Path& path : kPaths)
        for (const PointCase& c : cases) {
            SCOPED_TRACE(std::string(path.name) + ": " + c.name);
            polarcut::SegmentOptions o = withPoints(c, path.method);
            o.workingPixels = path.workingPixels;
            if (!c.error.empty()) {
                try {
                    polarcut::segment(sceneBoundary(), c.fixation, o);
                    ADD_FAILURE() << "accepted";
                } catch (const polarcut::Error& e) {
                    EXPECT_EQ(e.what(), c.error);
                }
                continue;
            }
            const polarcut::Region r = polarcut::segment(sceneBoundary(), c.fixation, o);
            EXPECT_EQ(r.inside, c.inside);
            EXPECT_EQ(r.outside, c.outside);
            ASSERT_TRUE(r.found);
            if (c.inside.empty() && c.outside.empty())
                continue;
            EXPECT_TRUE(regionpoints::meetsPoints(r.mask, {c.fixation, c.inside, c.outside}));
            // the mask is the region the programs save
            EXPECT_EQ(cv::countNonZero(r.mask != polarcut::filledRegion(r.contour, r.mask.size())), 0);
            EXPECT_EQ(r.area, cv::countNonZero(r.mask));
        }
}

PointCase caseNamed(const std::string& name)
{
    for (const PointCase& c : testutil::readPointCases())
        if (c.name == name)
            return c;
    throw std::runtime_error("no case " + name);
}

TEST(RegionPoints, AnInsidePointOnTheThinArmTheFixationsCutMisses)
{
    const PointCase arm = caseNamed("arm");
    ASSERT_EQ(arm.inside.size(), 1u);
    const cv::Point tip = arm.inside[0];
    for (polarcut::Method m : {polarcut::Method::Polar, polarcut::Method::Refined}) {
        polarcut::SegmentOptions alone;
        alone.method = m;
        const polarcut::Region before = polarcut::segment(sceneBoundary(), arm.fixation, alone);
        // (the refinement finds the arm from the fixation alone; the polar cut stops short of it)
        if (m == polarcut::Method::Polar) {
            ASSERT_EQ(before.mask.at<uchar>(tip), 0) << "the fixation alone reaches the arm's tip";
        }
        const polarcut::Region after = polarcut::segment(sceneBoundary(), arm.fixation, withPoints(arm, m));
        EXPECT_EQ(after.mask.at<uchar>(tip), 255);
        // the arm is taken along its length, not by a corridor of three pixels: its rows 22..25
        // are inside from the body to the tip
        EXPECT_GE(cv::countNonZero(after.mask(cv::Rect(40, 22, tip.x - 40, 4))), 0.9 * 4 * (tip.x - 40));
        // and the background above and below the arm is not
        EXPECT_EQ(cv::countNonZero(after.mask(cv::Rect(50, 8, 30, 8))), 0);
        EXPECT_EQ(cv::countNonZero(after.mask(cv::Rect(50, 32, 30, 8))), 0);
    }
}

TEST(RegionPoints, AnOutsidePointInTheLeakPullsTheRegionBack)
{
    const PointCase leak = caseNamed("leak");
    ASSERT_EQ(leak.outside.size(), 1u);
    for (polarcut::Method m : {polarcut::Method::Polar, polarcut::Method::Refined}) {
        polarcut::SegmentOptions alone;
        alone.method = m;
        const polarcut::Region before = polarcut::segment(sceneBoundary(), leak.fixation, alone);
        ASSERT_EQ(before.mask.at<uchar>(leak.outside[0]), 255) << "the fixation alone does not leak";
        const polarcut::Region after = polarcut::segment(sceneBoundary(), leak.fixation, withPoints(leak, m));
        EXPECT_EQ(after.mask.at<uchar>(leak.outside[0]), 0);
        EXPECT_LT(after.area, before.area);
        // the block itself stays
        EXPECT_GE(cv::countNonZero(after.mask(cv::Rect(32, 48, 20, 16))), 0.95 * 20 * 16);
    }
}

TEST(RegionPoints, TakingAPointBackGivesTheRegionBeforeIt)
{
    const PointCase c = caseNamed("leak-and-arm");
    for (polarcut::Method m : {polarcut::Method::Polar, polarcut::Method::Refined}) {
        polarcut::SegmentOptions o;
        o.method = m;
        const polarcut::Region none = polarcut::segment(sceneBoundary(), c.fixation, o);
        o.outside = c.outside;
        const polarcut::Region one = polarcut::segment(sceneBoundary(), c.fixation, o);
        o.inside = c.inside;
        const polarcut::Region two = polarcut::segment(sceneBoundary(), c.fixation, o);
        EXPECT_NE(cv::countNonZero(one.mask != two.mask), 0) << "the inside point changed nothing";
        o.inside.clear();
        const polarcut::Region oneAgain = polarcut::segment(sceneBoundary(), c.fixation, o);
        EXPECT_EQ(cv::countNonZero(oneAgain.mask != one.mask), 0);
        o.outside.clear();
        const polarcut::Region noneAgain = polarcut::segment(sceneBoundary(), c.fixation, o);
        EXPECT_EQ(cv::countNonZero(noneAgain.mask != none.mask), 0);
        EXPECT_EQ(noneAgain.contour, none.contour);
    }
}

}  // namespace

namespace {

TEST(RegionPoints, TheFixationsRegionCutBeforeGivesTheSameCorrections)
{
    for (polarcut::Method m : {polarcut::Method::Polar, polarcut::Method::Refined})
        for (const PointCase& c : testutil::readPointCases()) {
            if (!c.error.empty())
                continue;
            SCOPED_TRACE(c.name);
            // the call before: the same outside points, no inside point yet
            polarcut::SegmentOptions before;
            before.method = m;
            before.outside = c.outside;
            const polarcut::Region first = polarcut::segment(sceneBoundary(), c.fixation, before);
            ASSERT_EQ(first.fixationRegion.size(), first.mask.size());
            polarcut::SegmentOptions o = withPoints(c, m);
            const polarcut::Region fresh = polarcut::segment(sceneBoundary(), c.fixation, o);
            o.fixationRegion = first.fixationRegion;
            const polarcut::Region reused = polarcut::segment(sceneBoundary(), c.fixation, o);
            EXPECT_EQ(cv::countNonZero(fresh.mask != reused.mask), 0);
            EXPECT_EQ(fresh.contour, reused.contour);
            EXPECT_EQ(reused.timings.refinement, 0.0) << "the fixation's region was refined again";
        }
    polarcut::SegmentOptions bad;
    bad.fixationRegion = cv::Mat::zeros(10, 10, CV_8UC1);
    try {
        polarcut::segment(sceneBoundary(), {24, 24}, bad);
        ADD_FAILURE() << "accepted";
    } catch (const polarcut::Error& e) {
        EXPECT_STREQ(e.what(), "the fixation's region must be an 8-bit mask of the maps' size");
    }
}

}  // namespace
