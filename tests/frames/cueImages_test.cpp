// Pictures and the fixed-point form of the computed cues: colours of known motions, the colour map
// of disparity, and the rounding and clamping of disparity x 16.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "frames/cueImages.h"

namespace {

cv::Vec3b at(const cv::Mat& m, int x, int y) { return m.at<cv::Vec3b>(y, x); }

TEST(CueImages, FlowColourShowsDirectionAndRelativeLength)
{
    // four pixels: still, full length right, full length down, half length left
    cv::Mat flow(1, 4, CV_32FC2);
    flow.at<cv::Vec2f>(0, 0) = {0, 0};
    flow.at<cv::Vec2f>(0, 1) = {4, 0};
    flow.at<cv::Vec2f>(0, 2) = {0, 4};
    flow.at<cv::Vec2f>(0, 3) = {-2, 0};
    const cv::Mat pic = polarcut::flowPicture(flow);
    ASSERT_EQ(pic.type(), CV_8UC3);
    ASSERT_EQ(pic.size(), flow.size());
    EXPECT_EQ(at(pic, 0, 0), cv::Vec3b(255, 255, 255));  // still: white
    EXPECT_EQ(at(pic, 1, 0), cv::Vec3b(0, 0, 255));      // right, longest: pure red (B, G, R)
    const cv::Vec3b down = at(pic, 2, 0);                 // 90 degrees: green-yellow, no blue
    EXPECT_EQ(down[0], 0);
    EXPECT_EQ(down[1], 255);
    EXPECT_LT(down[2], 255);
    const cv::Vec3b left = at(pic, 3, 0);                 // 180 degrees, half length: pale cyan
    EXPECT_EQ(left[0], 255);
    EXPECT_EQ(left[1], 255);
    EXPECT_NEAR(left[2], 128, 1);
}

TEST(CueImages, StillOrBrokenFlowIsWhite)
{
    cv::Mat flow(3, 5, CV_32FC2, cv::Scalar(0, 0));
    flow.at<cv::Vec2f>(1, 1) = {std::numeric_limits<float>::quiet_NaN(), 0};
    flow.at<cv::Vec2f>(2, 3) = {std::numeric_limits<float>::infinity(), 0};
    const cv::Mat pic = polarcut::flowPicture(flow);
    EXPECT_EQ(cv::countNonZero(pic.reshape(1) != 255), 0);
}

TEST(CueImages, DisparityColourRunsFromFarToNear)
{
    const cv::Mat d = (cv::Mat_<float>(1, 3) << 0, 5, 10);
    const cv::Mat pic = polarcut::disparityPicture(d);
    ASSERT_EQ(pic.type(), CV_8UC3);
    const cv::Vec3b far = at(pic, 0, 0), near = at(pic, 2, 0);
    EXPECT_GT(far[0], far[2]);    // blue over red
    EXPECT_GT(near[2], near[0]);  // red over blue
    // no disparity at all is uniformly the map's far end
    const cv::Mat flat = polarcut::disparityPicture(cv::Mat(2, 2, CV_32FC1, cv::Scalar(0)));
    EXPECT_EQ(at(flat, 1, 1), far);
}

TEST(CueImages, FixedPointIsSixteenthsRoundedAndClamped)
{
    const float N = std::numeric_limits<float>::quiet_NaN();
    const cv::Mat d = (cv::Mat_<float>(1, 7) << 0, 1, 2.53f, 0.03f, -3, 5000, N);
    const cv::Mat fixed = polarcut::disparityFixedPoint(d);
    ASSERT_EQ(fixed.type(), CV_16UC1);
    const int expected[] = {0, 16, 40, 0, 0, 65535, 0};
    for (int x = 0; x < 7; ++x)
        EXPECT_EQ(fixed.at<uint16_t>(0, x), expected[x]) << "at " << x;
}

}  // namespace
