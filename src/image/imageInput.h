// imageInput: reading an image file the way the front ends see it: the command, the server, the
// batch runner and Python's read_image all read their images here. (segLayer::readImage, which
// loads an image as stored, is another reader, with messages of its own.)
//
//  - Size cap: a PNG's or JPEG's width and height are read from its header and an image of more
//    than `maxPixels` pixels is refused before it is decoded; other formats are checked right
//    after decoding.
//  - Strict decoding: JPEG files are decoded here with libjpeg, and any warning of the decoder (a
//    file cut short, damaged entropy-coded data, extraneous bytes) refuses the file; the decoder's
//    own messages never reach the terminal. Other formats go through OpenCV with its log silenced.
//  - Orientation: the EXIF orientation of a JPEG (APP1) or PNG (eXIf chunk) is applied, so the
//    image comes out upright as an image viewer shows it, and points given by the user are in
//    upright co-ordinates.
//  - Pixel values: 8-bit, 16-bit and float images are kept at their depth; a float image must
//    hold values that image/pixelScale.h takes (finite, in [0, 1]).
//  - Channels: on request, grey, grey+alpha and 4-channel images become 3-channel B, G, R (grey
//    copied into three equal channels, alpha dropped), with one sentence saying what was done.
//
// Every refusal throws polarcut::Error with the line the user reads.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace polarcut {

/// Largest image, in pixels, that the front ends work on unless told otherwise (--max-pixels,
/// Python's max_pixels). The full-resolution path needs about 270 bytes per pixel plus 150 MB
/// (measured peak resident memory with the cgtg detector: 0.22 GB at 0.3 Mpx, 0.46 GB at 1.2 Mpx,
/// 1.14 GB at 4.9 Mpx), so 25 million pixels fit in 8 GB.
constexpr long long kDefaultMaxPixels = 25000000;

/// Width and height stated in the header of a PNG or JPEG held in `bytes`, or an empty size when
/// the format is another or the header cannot be read.
cv::Size headerSize(const std::vector<unsigned char>& bytes);

/// EXIF orientation (1..8) stated by a JPEG's APP1 segment or a PNG's eXIf chunk in `bytes`; 1
/// (upright) when there is none or it cannot be read.
int exifOrientation(const std::vector<unsigned char>& bytes);

/// `img` turned upright according to EXIF `orientation` (1..8; other values change nothing).
cv::Mat applyOrientation(const cv::Mat& img, int orientation);

/// What to do with an image that is not 3-channel.
enum class ChannelPolicy
{
    keep,       ///< hand the channels back as decoded
    toColour,   ///< grey, grey+alpha and 4-channel images become 3-channel B, G, R
};

struct LoadedImage
{
    cv::Mat pixels;          ///< the upright image
    std::string conversion;  ///< what toColour did ("grey: ..."), empty when nothing
};

/// Reads the image file `path`; `what` names it in messages ("image", "table image", "mask").
/// Throws polarcut::Error when it cannot be read or decoded, is larger than `maxPixels`, is a float image
/// with values outside [0, 1] or not finite, or (with toColour) has a channel count other than
/// 1 to 4.
LoadedImage loadImage(const std::string& what, const std::string& path, long long maxPixels,
                      ChannelPolicy channels);

/// The same for the bytes of an image file already in memory; `path` names it in messages.
LoadedImage decodeImage(const std::string& what, const std::string& path, const std::vector<unsigned char>& bytes,
                        long long maxPixels, ChannelPolicy channels);

}  // namespace polarcut
