// pixelScale: factors and verdicts of the 0..255 scale (see pixelScale.h).
#include "image/pixelScale.h"

namespace polarcut {

namespace {

// Puts image values on the 0..255 scale through one fixed factor per depth. byteScale reads the
// values and gives a verdict without changing them; onByteScale converts without giving one. A
// caller that must refuse bad floats therefore has to ask for the verdict before converting.
constexpr double kSixteenBitFactor = 1.0 / kSixteenBitDivisor;
constexpr double kUnitFactor = 255.0;

bool isFloatDepth(int depth) { return depth == CV_32F || depth == CV_64F; }

}  // namespace

double byteScaleFactor(int depth)
{
    if (depth == CV_16U)
        return kSixteenBitFactor;
    if (isFloatDepth(depth))
        return kUnitFactor;
    return 1.0;
}

ByteScale byteScale(const cv::Mat& img)
{
    const int depth = img.depth();
    ByteScale s{byteScaleFactor(depth), PixelValues::onScale};
    if (depth == CV_8U || depth == CV_16U || img.empty())
        return s;
    if (!isFloatDepth(depth)) {
        s.values = PixelValues::unscaledDepth;
        return s;
    }
    // Finiteness is tested before the range, because a NaN makes a comparison false and could pass
    // the limits below.
    if (!cv::checkRange(img, true)) {
        s.values = PixelValues::notFinite;
        return s;
    }
    double lo = 0, hi = 0;
    cv::minMaxIdx(img.reshape(1), &lo, &hi);
    if (lo < -kUnitRangeTolerance || hi > 1.0 + kUnitRangeTolerance)
        s.values = PixelValues::outsideUnitRange;
    return s;
}

cv::Mat onByteScale(const cv::Mat& img, int depth)
{
    cv::Mat out;
    if (isFloatDepth(img.depth())) {
        // values a little outside [0, 1] (see kUnitRangeTolerance) are taken as its ends
        cv::Mat clamped;
        // Clamping has to come before scaling: in a CV_32F result nothing else would stop 1.02
        // from becoming 260.1.
        cv::max(img, 0.0, clamped);
        cv::min(clamped, 1.0, clamped);
        clamped.convertTo(out, CV_MAKETYPE(depth, img.channels()), kUnitFactor);
        return out;
    }
    img.convertTo(out, CV_MAKETYPE(depth, img.channels()), byteScaleFactor(img.depth()));
    return out;
}

}  // namespace polarcut
