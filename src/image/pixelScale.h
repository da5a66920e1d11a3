// pixelScale: the one scale on which polarcut sees an image's values.
//
// The detectors, the cue maps and the pictures the programs write work on the 0..255 scale of an
// 8-bit image. An image of another depth is brought onto it by one factor per depth:
//
//     8 bits                 v                        (unchanged)
//     16 bits                v / kSixteenBitDivisor   (65535 -> 255)
//     float (32 or 64 bits)  v * 255                  (1 -> 255), for values in [0, 1]
//
// Only a float image whose values are all finite and within [0, 1] (give or take a small tolerance,
// clamped) has that meaning. Signed
// integer and half-float depths have no stated scale: their factor is 1 and the verdict says so.
// byteScale() reports what it found and each caller words its own refusal (the library API and
// the frame cues refuse both kinds; the segmentation layer refuses bad float values with a
// message of its own and takes other depths as they are; the image readers of the front ends
// refuse bad float values when they load a file).
//
// Conversions onto the scale go through onByteScale() (or take byteScaleFactor() for a derived
// image, such as the grey version of a colour one), so that a rule about which values are taken
// (a tolerance, say) has this one place to live.
#pragma once

#include <opencv2/core.hpp>

namespace polarcut {

/// 16-bit values are divided by this to reach 0..255 (65535 / 257 = 255).
constexpr int kSixteenBitDivisor = 257;

/// Float values within this of [0, 1] count as on the scale and are clamped to it: lossy float
/// formats stray a little outside the range of the image they were made from (OpenCV writes
/// 3-channel float TIFFs with LogLuv compression, whose values come back up to about 0.02 below 0
/// and above 1). A value farther out means another scale (floats on 0..255, say) and is refused.
constexpr double kUnitRangeTolerance = 0.05;

/// What byteScale() found in an image's values.
enum class PixelValues
{
    onScale,           ///< 8 or 16 bits, or float with every value finite and within [0, 1] (give or
                       ///< take kUnitRangeTolerance)
    notFinite,         ///< float holding a NaN or an infinity
    outsideUnitRange,  ///< float, finite, with a value more than kUnitRangeTolerance below 0 or above 1
    unscaledDepth,     ///< signed integers or half floats: no scale is stated for them
};

struct ByteScale
{
    double factor;       ///< the values times this are on the 0..255 scale
    PixelValues values;  ///< whether the values have the scale's meaning
};

/// The factor for an image of `depth` (a CV_8U.. depth), without looking at any value: 1/257 for
/// CV_16U, 255 for CV_32F and CV_64F, 1 for every other depth.
double byteScaleFactor(int depth);

/// The factor for `img` and the verdict on its values; a float image's values are all read.
ByteScale byteScale(const cv::Mat& img);

/// `img` on the 0..255 scale at `depth` (CV_8U: rounded and saturated; CV_32F: as computed), with
/// its channels; a new matrix. Float values are clamped to [0, 1] first.
cv::Mat onByteScale(const cv::Mat& img, int depth);

}  // namespace polarcut
