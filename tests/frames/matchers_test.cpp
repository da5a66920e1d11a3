// The flow and the disparity on pairs whose answer is known: a textured photograph moved by a
// whole number of pixels, and the rules by which invalid disparities are filled.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "frames/opticalFlow.h"
#include "frames/stereoDisparity.h"
#include "polarcut/polarcut.h"
#include "sceneFromPhoto.h"

namespace {

// `img` moved by (dx, dy): the result's pixel p shows img(p - (dx, dy)), the border replicated.
cv::Mat moved(const cv::Mat& img, int dx, int dy)
{
    // Without WARP_INVERSE_MAP, warpAffine reads this matrix as the map from source to result, so
    // a positive dx moves the content to the right. Whole-number shifts with INTER_NEAREST copy
    // pixel values unblended.
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy);
    cv::Mat out;
    cv::warpAffine(img, out, shift, img.size(), cv::INTER_NEAREST, cv::BORDER_REPLICATE);
    return out;
}

// Median of a 1-channel float map inside a margin of `m` pixels.
float innerMedian(const cv::Mat& map, int m)
{
    // Both sides of the map must be longer than 2 * m, or the rectangle is empty or illegal.
    cv::Mat inner = map(cv::Rect(m, m, map.cols - 2 * m, map.rows - 2 * m)).clone();
    std::vector<float> v(inner.begin<float>(), inner.end<float>());
    // Only the middle element needs its sorted place. For an even count this is the upper of the
    // two middle values: a 160 x 120 map with m = 12 leaves 13056 values and index 6528 is read.
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

TEST(OpticalFlow, WholeImageShiftIsRecovered)
{
    const cv::Mat sky = frametest::skyTexture();
    ASSERT_FALSE(sky.empty()) << "opencv-doc's starry_night.jpg is missing";
    const cv::Mat frame = sky(cv::Rect(100, 40, 160, 120));
    // A zero component also checks that motion along one axis does not leak into the other.
    const int shifts[][2] = {{3, -2}, {-6, 0}, {0, 5}};
    for (const auto& s : shifts) {
        SCOPED_TRACE(std::to_string(s[0]) + "," + std::to_string(s[1]));
        const cv::Mat flow = polarcut::opticalFlowFromFrames(frame, moved(frame, s[0], s[1]));
        cv::Mat uv[2];
        cv::split(flow, uv);
        // The replicated border has no true match in a strip at most 6 pixels wide here, which the
        // margin of 12 leaves out.
        EXPECT_NEAR(innerMedian(uv[0], 12), s[0], 0.25);
        EXPECT_NEAR(innerMedian(uv[1], 12), s[1], 0.25);
    }
}

TEST(StereoDisparity, WholeImageShiftIsRecoveredAndTheMapIsDense)
{
    const cv::Mat sky = frametest::skyTexture();
    ASSERT_FALSE(sky.empty()) << "opencv-doc's starry_night.jpg is missing";
    const cv::Mat left = sky(cv::Rect(100, 40, 160, 120));
    // Both disparities lie inside the default range, which is 32 for a width of 160, and both are
    // smaller than the margin of 12.
    for (int d : {4, 9}) {
        SCOPED_TRACE(d);
        // the right view sees the left view's pixel x at x - d
        const cv::Mat disparity = polarcut::disparityFromStereo(left, moved(left, -d, 0));
        EXPECT_NEAR(innerMedian(disparity, 12), d, 0.25);
        // Unlike the median, the extremes cover the whole map, including the border columns that
        // have no true match.
        double lo = 0, hi = 0;
        cv::minMaxLoc(disparity, &lo, &hi);
        EXPECT_GE(lo, 0.0);  // every invalid match was filled
        EXPECT_LT(hi, polarcut::defaultDisparityRange(left.cols));
    }
}

TEST(StereoDisparity, RangeDefaultsToAnEighthOfTheWidthInStepsOf16)
{
    // The eighth is rounded up, not truncated: 129 / 8 = 16.125 gives 32, and 1282 / 8 = 160.25
    // gives 176.
    const int cases[][2] = {{1, 16}, {128, 16}, {129, 32}, {240, 32}, {512, 64}, {640, 80}, {1282, 176}};
    for (const auto& c : cases)
        EXPECT_EQ(polarcut::defaultDisparityRange(c[0]), c[1]) << c[0];
}

TEST(StereoDisparity, RangeWiderThanTheImageIsCutToIt)
{
    cv::Mat a(30, 40, CV_8UC1);
    cv::randu(a, 0, 255);
    const cv::Mat d = polarcut::disparityFromStereo(a, moved(a, -3, 0), 100000);
    EXPECT_EQ(d.size(), a.size());
    // The upper bound is exclusive and NaN fails too. 48 is the width of 40 rounded up to a
    // multiple of 16; the shift of 3 itself is not checked on this noise.
    EXPECT_TRUE(cv::checkRange(d, true, nullptr, 0.0, 48.0));
}

// `in` and `out` must have the same shape, with at least one row and rows of equal length, since
// the loops take the column count from the first row.
struct FillCase
{
    const char* name;
    std::vector<std::vector<float>> in;   // rows; values below 0 are invalid
    std::vector<std::vector<float>> out;
};

// A smaller disparity means a farther surface, so 5, X, X, 2 is filled with 2. A row with nothing
// valid copies the nearest row that has something; on a tie the upper one wins, as in the middle
// row of the five-row case.
TEST(StereoDisparity, InvalidMatchesAreFilledFromTheFartherNeighbourAlongTheRow)
{
    const float X = -1, N = std::numeric_limits<float>::quiet_NaN();
    const FillCase cases[] = {
        {"inner run takes the smaller bound", {{5, X, X, 2, 2}}, {{5, 2, 2, 2, 2}}},
        {"the same from the other side", {{1, X, 7}}, {{1, 1, 7}}},
        {"left band takes its right bound", {{X, X, X, 4, 6}}, {{4, 4, 4, 4, 6}}},
        {"right end takes its left bound", {{3, 8, X}}, {{3, 8, 8}}},
        {"0 is valid", {{0, X, 3}}, {{0, 0, 3}}},
        {"NaN is invalid", {{2, N, 6}}, {{2, 2, 6}}},
        {"several runs", {{X, 3, X, 9, X, X, 1, X}}, {{3, 3, 3, 9, 1, 1, 1, 1}}},
        {"empty row copies the nearer row", {{1, 2}, {X, X}, {X, X}, {X, X}, {7, 8}},
         {{1, 2}, {1, 2}, {1, 2}, {7, 8}, {7, 8}}},
        {"leading empty rows copy the first filled row", {{X, X}, {X, 4}}, {{4, 4}, {4, 4}}},
        {"nothing valid gives 0", {{X, X, X}, {N, X, X}}, {{0, 0, 0}, {0, 0, 0}}},
    };
    for (const FillCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int rows = static_cast<int>(c.in.size()), cols = static_cast<int>(c.in[0].size());
        cv::Mat map(rows, cols, CV_32FC1);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x)
                map.at<float>(y, x) = c.in[y][x];
        // The map is filled in place. Exact comparison works below because filled pixels are
        // expected to be copies of valid ones, or 0, never blends.
        polarcut::fillInvalidDisparities(map, 0.0f);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x)
                EXPECT_EQ(map.at<float>(y, x), c.out[y][x]) << "at (" << x << ", " << y << ")";
    }
}

}  // namespace
