// Input checks shared by the flow and the disparity from a second image: refusals (empty images,
// sizes that differ, depths, float values and channel counts the matchers cannot use) with the message the user
// reads, and the image kinds that are accepted (grey, B, G, R and B, G, R, A, also mixed).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "frames/framePair.h"
#include "frames/opticalFlow.h"
#include "frames/stereoDisparity.h"
#include "polarcut/polarcut.h"

namespace {

using polarcut::FrameCueError;

// A textured 8-bit image of `channels` channels.
cv::Mat textured(int w, int h, int channels, int depth = CV_8U)
{
    cv::Mat m(h, w, CV_MAKETYPE(depth, channels));
    // The fixed seed makes the picture a function of the arguments alone: two calls with the same
    // size, channels and depth give identical pixels.
    cv::RNG rng(5);
    // The upper bound is exclusive, so integer pixels run from 0 to 199. A float image filled here
    // also reaches far beyond 1, which is what the case on the 0..255 scale relies on.
    rng.fill(m, cv::RNG::UNIFORM, 0, 200);
    return m;
}

// `m` with a NaN at its centre.
cv::Mat withNaN(cv::Mat m)
{
    // The element access fits only a single-channel CV_64F matrix. `m` is a new header over the
    // caller's pixels, so the NaN is written into shared data; the call in the table passes a
    // temporary.
    m.at<double>(m.rows / 2, m.cols / 2) = std::nan("");
    return m;
}

using Cue = std::function<cv::Mat(const cv::Mat&, const cv::Mat&)>;
// Wrapping both functions in one two-argument signature lets the table drive them alike; the
// lambda for disparity leaves its range argument at the default.
const Cue kFlow = [](const cv::Mat& a, const cv::Mat& b) { return polarcut::opticalFlowFromFrames(a, b); };
const Cue kDisparity = [](const cv::Mat& a, const cv::Mat& b) { return polarcut::disparityFromStereo(a, b); };

// The message of the FrameCueError that `fn` throws, or "" when it throws none.
std::string refusal(const std::function<void()>& fn)
{
    // Another exception type is not caught here and fails the test through GoogleTest. A call that
    // goes through yields "", which matches none of the expected messages.
    try {
        fn();
    } catch (const FrameCueError& e) {
        return e.what();
    }
    return "";
}

// One pair of images with the message expected from each function. The texts differ where the
// second image is at fault, as it is called the next frame or the right view; a fault in the first
// reads the same in both.
struct RefusalCase
{
    const char* name;
    cv::Mat first, second;
    const char* flowMessage;
    const char* disparityMessage;
};

TEST(FramePair, UnusableInputIsRefusedWithAMessageNamingTheImage)
{
    const cv::Mat ok = textured(64, 48, 3);
    // Each row pairs `ok` with one unusable image. 48x64 has as many pixels as 64x48, so comparing
    // areas would not be enough. The NaN picture is divided by 255 first, leaving its other values
    // at most 199 / 255 = 0.78, so that the NaN alone breaks the [0, 1] rule.
    const RefusalCase cases[] = {
        {"empty second", ok, cv::Mat(), "the next frame is empty", "the right view is empty"},
        {"empty first", cv::Mat(), ok, "the image is empty", "the image is empty"},
        {"sizes differ", ok, textured(48, 64, 3),
         "the next frame is 48x64, the image 64x48; both must have the same size",
         "the right view is 48x64, the image 64x48; both must have the same size"},
        {"one column less", ok, textured(63, 48, 1),
         "the next frame is 63x48, the image 64x48; both must have the same size",
         "the right view is 63x48, the image 64x48; both must have the same size"},
        {"signed 16-bit", ok, textured(64, 48, 3, CV_16S),
         "the next frame has signed integer pixels; 8-bit, 16-bit or float expected",
         "the right view has signed integer pixels; 8-bit, 16-bit or float expected"},
        {"signed 32-bit", textured(64, 48, 1, CV_32S), ok,
         "the image has signed integer pixels; 8-bit, 16-bit or float expected",
         "the image has signed integer pixels; 8-bit, 16-bit or float expected"},
        {"float on the 0..255 scale", ok, textured(64, 48, 3, CV_32F),
         "the next frame: a float image needs finite values in [0, 1]",
         "the right view: a float image needs finite values in [0, 1]"},
        {"float with a NaN", withNaN(textured(64, 48, 1, CV_64F) / 255.0), ok,
         "the image: a float image needs finite values in [0, 1]",
         "the image: a float image needs finite values in [0, 1]"},
        {"two channels", ok, textured(64, 48, 2),
         "the next frame has 2 channels; grey, colour or colour with alpha expected",
         "the right view has 2 channels; grey, colour or colour with alpha expected"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal([&] { kFlow(c.first, c.second); }), c.flowMessage);
        EXPECT_EQ(refusal([&] { kDisparity(c.first, c.second); }), c.disparityMessage);
    }
}

TEST(FramePair, NegativeDisparityRangeIsRefused)
{
    const cv::Mat a = textured(64, 48, 1);
    // The same valid image on both sides leaves the range as the only reason to refuse.
    EXPECT_EQ(refusal([&] { polarcut::disparityFromStereo(a, a, -16); }),
              "the disparity range must not be negative");
}

TEST(FramePair, GreyColourAndAlphaGiveMapsOfTheFirstImagesSize)
{
    const cv::Mat colour = textured(64, 48, 3);
    // Channel counts of the first and the second image. Equal counts give two identical pictures,
    // so the checks below concern type, size and range, not particular motions.
    const int kinds[][2] = {{3, 3}, {1, 1}, {3, 1}, {1, 3}, {4, 3}, {3, 4}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(std::to_string(k[0]) + " and " + std::to_string(k[1]) + " channels");
        const cv::Mat a = textured(64, 48, k[0]), b = textured(64, 48, k[1]);
        const cv::Mat flow = polarcut::opticalFlowFromFrames(a, b);
        EXPECT_EQ(flow.type(), CV_32FC2);
        EXPECT_EQ(flow.size(), a.size());
        EXPECT_TRUE(cv::checkRange(flow));
        const cv::Mat disparity = polarcut::disparityFromStereo(a, b);
        EXPECT_EQ(disparity.type(), CV_32FC1);
        EXPECT_EQ(disparity.size(), a.size());
        // Beyond being finite, disparities must be at least 0 and below 1e6; a negative marker for
        // unmatched pixels would fail here.
        EXPECT_TRUE(cv::checkRange(disparity, true, nullptr, 0.0, 1e6));
    }
}

TEST(FramePair, ColourIsMatchedThroughItsGreyVersion)
{
    // a colour pair and its grey version give the same maps: the conversion is the only difference
    const cv::Mat a = textured(80, 60, 3);
    cv::Mat b;
    // `b` is `a` moved right by 3 pixels: columns 0 to 76 land on 3 to 79, and the three new
    // columns on the left repeat column 0, which keeps the width at 80.
    cv::copyMakeBorder(a(cv::Rect(0, 0, 77, 60)), b, 0, 0, 3, 0, cv::BORDER_REPLICATE);
    const cv::Mat ag = polarcut::greyForMatching(a, "a"), bg = polarcut::greyForMatching(b, "b");
    EXPECT_EQ(cv::norm(polarcut::opticalFlowFromFrames(a, b), polarcut::opticalFlowFromFrames(ag, bg),
                       cv::NORM_INF),
              0.0);
    EXPECT_EQ(cv::norm(polarcut::disparityFromStereo(a, b), polarcut::disparityFromStereo(ag, bg),
                       cv::NORM_INF),
              0.0);
}

TEST(FramePair, SixteenBitAndFloatImagesAreSeenOnThe0To255Scale)
{
    // the same pictures at 16 bits (x 257) and as floats (/ 255) give the 8-bit results
    const cv::Mat a = textured(80, 60, 3);
    cv::Mat b;
    cv::copyMakeBorder(a(cv::Rect(0, 0, 76, 60)), b, 0, 0, 4, 0, cv::BORDER_REPLICATE);
    cv::Mat a16, b16, aF, bF;
    // 257 maps 255 to 65535, the full 16-bit range, so the largest pixel here, 199, becomes 51143.
    a.convertTo(a16, CV_16U, 257.0);
    b.convertTo(b16, CV_16U, 257.0);
    a.convertTo(aF, CV_32F, 1.0 / 255.0);
    b.convertTo(bF, CV_32F, 1.0 / 255.0);
    const cv::Mat flow = polarcut::opticalFlowFromFrames(a, b);
    const cv::Mat disparity = polarcut::disparityFromStereo(a, b);
    // Mixing the depths within a pair shows that each image is scaled by its own type. Between
    // them the two calls put both depths in the first and the second place. A maximum difference
    // of 0 demands exact equality, so scaling back has to recover the 8-bit values without
    // rounding drift.
    EXPECT_EQ(cv::norm(polarcut::opticalFlowFromFrames(a16, bF), flow, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(polarcut::disparityFromStereo(aF, b16), disparity, cv::NORM_INF), 0.0);
}

TEST(FramePair, TinyImagesGiveFiniteMaps)
{
    // smaller than the matchers' patches and blocks, down to a single pixel
    const cv::Size sizes[] = {{1, 1}, {2, 3}, {7, 5}, {16, 2}, {3, 40}};
    for (const cv::Size s : sizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        // Both calls have the same arguments, so the pair is identical; only the size of the maps
        // and their finiteness are checked.
        const cv::Mat a = textured(s.width, s.height, 3), b = textured(s.width, s.height, 3);
        const cv::Mat flow = polarcut::opticalFlowFromFrames(a, b);
        EXPECT_EQ(flow.size(), s);
        EXPECT_TRUE(cv::checkRange(flow));
        const cv::Mat disparity = polarcut::disparityFromStereo(a, b);
        EXPECT_EQ(disparity.size(), s);
        EXPECT_TRUE(cv::checkRange(disparity));
    }
}

}  // namespace
