// The 0..255 scale: the factor and the verdict for each depth and kind of float values, and the
// conversion that brings an 8-bit image's 16-bit and float versions back to the same values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "image/pixelScale.h"

namespace {

using polarcut::PixelValues;

// A 4-row, 5-column image with the same value in each channel. The value is converted to the
// depth, so it must fit it: 65535 fills a 16-bit image to its top.
cv::Mat filled(int depth, double value, int channels = 3)
{
    return cv::Mat(4, 5, CV_MAKETYPE(depth, channels), cv::Scalar::all(value));
}

// `m` with `value` at one pixel of its last channel.
cv::Mat withValue(cv::Mat m, double value)
{
    // reshape(1) gives a one-channel view of the same pixels, so writing through it changes m
    // itself. A 5-column, 3-channel image becomes 15 columns wide, and column 14 is the last
    // channel of the last pixel in row 2. A check that looked only at the first pixel or the first
    // channel would miss the value.
    cv::Mat one = m.reshape(1);
    // Any depth but CV_32F is written as double, so m must be CV_32F or CV_64F; a narrower type
    // would be overrun.
    if (m.depth() == CV_32F)
        one.at<float>(2, one.cols - 1) = static_cast<float>(value);
    else
        one.at<double>(2, one.cols - 1) = value;
    return m;
}

// One image with the factor that brings its depth to 0..255 and the verdict on its values.
struct ScaleCase
{
    const char* name;
    cv::Mat img;
    double factor;
    PixelValues values;
};

TEST(PixelScale, FactorAndVerdictForEachDepthAndKindOfValues)
{
    const double inf = std::numeric_limits<double>::infinity();
    // The factor follows from the depth alone: float images that are out of range or not finite
    // still expect 255, and only the verdict tells them apart. For 16 bits, 65535 / 257 = 255.
    // Depths without a scale of their own expect factor 1 and unscaledDepth, whatever they hold.
    const ScaleCase cases[] = {
        {"8 bits", filled(CV_8U, 200), 1.0, PixelValues::onScale},
        {"16 bits", filled(CV_16U, 65535), 1.0 / 257, PixelValues::onScale},
        {"float in [0, 1]", withValue(filled(CV_32F, 0.0), 1.0), 255.0, PixelValues::onScale},
        {"double in [0, 1], grey", filled(CV_64F, 0.5, 1), 255.0, PixelValues::onScale},
        {"float a little above 1", withValue(filled(CV_32F, 0.5), 1.02), 255.0, PixelValues::onScale},
        {"double a little below 0", withValue(filled(CV_64F, 0.5), -0.02), 255.0, PixelValues::onScale},
        {"float above 1", withValue(filled(CV_32F, 0.5), 1.0 + polarcut::kUnitRangeTolerance + 1e-4), 255.0,
         PixelValues::outsideUnitRange},
        {"double below 0", withValue(filled(CV_64F, 0.5), -polarcut::kUnitRangeTolerance - 1e-9), 255.0,
         PixelValues::outsideUnitRange},
        {"float on 0..255", filled(CV_32F, 128.0), 255.0, PixelValues::outsideUnitRange},
        {"float with a NaN", withValue(filled(CV_32F, 0.5), std::nan("")), 255.0, PixelValues::notFinite},
        {"double with an infinity", withValue(filled(CV_64F, 0.5), -inf), 255.0, PixelValues::notFinite},
        {"signed 8 bits", filled(CV_8S, 5), 1.0, PixelValues::unscaledDepth},
        {"signed 16 bits", filled(CV_16S, -5), 1.0, PixelValues::unscaledDepth},
        {"signed 32 bits", filled(CV_32S, 70000), 1.0, PixelValues::unscaledDepth},
        {"half float", filled(CV_16F, 0.5), 1.0, PixelValues::unscaledDepth},
    };
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(c.name);
        const polarcut::ByteScale s = polarcut::byteScale(c.img);
        EXPECT_DOUBLE_EQ(s.factor, c.factor);
        // byteScaleFactor sees only the depth, so it must agree with byteScale even for images
        // whose values are refused.
        EXPECT_DOUBLE_EQ(polarcut::byteScaleFactor(c.img.depth()), c.factor);
        EXPECT_EQ(s.values, c.values);
    }
}

TEST(PixelScale, SixteenBitAndFloatVersionsComeBackToTheEightBitValues)
{
    cv::Mat img_uchar(7, 9, CV_8UC3);
    // The upper bound is exclusive, so the values run over 0..255; the fixed seed gives the same
    // picture on each run.
    cv::RNG(3).fill(img_uchar, cv::RNG::UNIFORM, 0, 256);
    // Both ends of the scale and a middle value are set by hand, so they are covered whatever the
    // generator draws.
    img_uchar.at<cv::Vec3b>(0, 0) = cv::Vec3b(0, 255, 128);
    cv::Mat img_16u, img_float, img_double, expected_float;
    img_uchar.convertTo(img_16u, CV_16U, polarcut::kSixteenBitDivisor);
    // Most n / 255 have no exact binary form, so the way back relies on rounding for 8 bits and on
    // the 1e-4 allowance for float.
    img_uchar.convertTo(img_float, CV_32F, 1.0 / 255);
    img_uchar.convertTo(img_double, CV_64F, 1.0 / 255);
    img_uchar.convertTo(expected_float, CV_32F);
    // The 8-bit image is in the list too: its conversion to 8 bits must change nothing.
    for (const cv::Mat& version : {img_uchar, img_16u, img_float, img_double}) {
        SCOPED_TRACE(version.depth());
        const cv::Mat as_uchar = polarcut::onByteScale(version, CV_8U);
        ASSERT_EQ(as_uchar.type(), CV_8UC3);
        EXPECT_EQ(cv::norm(as_uchar, img_uchar, cv::NORM_INF), 0.0);
        const cv::Mat as_float = polarcut::onByteScale(version, CV_32F);
        ASSERT_EQ(as_float.type(), CV_32FC3);
        EXPECT_LE(cv::norm(as_float, expected_float, cv::NORM_INF), 1e-4);
    }
}

// Float values within the tolerance of [0, 1] are taken as its ends, at either depth.
TEST(PixelScale, FloatValuesJustOutsideTheUnitRangeAreClamped)
{
    // On the scale, -0.02 is -5.1 and 1.02 is 260.1, which become 0 and 255; 0.5 is 127.5 and
    // rounds to 128 in 8 bits.
    const cv::Mat img_float = (cv::Mat_<float>(1, 4) << -0.02f, 0.5f, 1.02f, 1.0f);
    const cv::Mat expected_uchar = (cv::Mat_<uint8_t>(1, 4) << 0, 128, 255, 255);
    const cv::Mat expected_float = (cv::Mat_<float>(1, 4) << 0.0f, 127.5f, 255.0f, 255.0f);
    EXPECT_EQ(cv::norm(polarcut::onByteScale(img_float, CV_8U), expected_uchar, cv::NORM_INF), 0.0);
    // The float output is the telling one: a conversion to 8 bits saturates by itself, while a
    // float result would keep -5.1 and 260.1 without an explicit clamp.
    EXPECT_LE(cv::norm(polarcut::onByteScale(img_float, CV_32F), expected_float, cv::NORM_INF), 1e-4);
    cv::Mat img_double;
    img_float.convertTo(img_double, CV_64F);
    EXPECT_LE(cv::norm(polarcut::onByteScale(img_double, CV_32F), expected_float, cv::NORM_INF), 1e-4);
}

TEST(PixelScale, EightBitPicturesAreRoundedAndSaturated)
{
    // 16-bit 385 is 1.498 on the scale, 386 is 1.502; signed values keep theirs, clamped to 0..255
    const cv::Mat img_16u = (cv::Mat_<uint16_t>(1, 3) << 385, 386, 65535);
    const cv::Mat expected_16u = (cv::Mat_<uint8_t>(1, 3) << 1, 2, 255);
    EXPECT_EQ(cv::norm(polarcut::onByteScale(img_16u, CV_8U), expected_16u, cv::NORM_INF), 0.0);
    // Signed 16-bit has the verdict unscaledDepth, yet onByteScale still converts it, with factor
    // 1.
    const cv::Mat img_16s = (cv::Mat_<int16_t>(1, 3) << -4, 100, 300);
    const cv::Mat expected_16s = (cv::Mat_<uint8_t>(1, 3) << 0, 100, 255);
    EXPECT_EQ(cv::norm(polarcut::onByteScale(img_16s, CV_8U), expected_16s, cv::NORM_INF), 0.0);
}

}  // namespace
