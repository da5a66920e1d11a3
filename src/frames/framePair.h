// framePair: the checks and the grey conversion shared by the cues computed from two images.
//
// Optical flow takes two frames of a sequence, disparity the left and the right view of a
// rectified stereo pair. Both matchers work on 8-bit grey images of one size, so each input is
// checked and brought to grey here, once, with the same messages for both cues:
//
//   - an empty image, or one with other than 1, 3 (B, G, R) or 4 (B, G, R, A) channels, is
//     refused;
//   - pixel values are seen on the 0..255 scale of image/pixelScale.h, as the layer sees them,
//     rounded and saturated to 8 bits; signed integer images, and float images with a value
//     outside [0, 1], a NaN or an infinity, are refused;
//   - two images of different sizes are refused (the cue is a per-pixel map of the first one);
//   - colour is converted with OpenCV's BGR-to-grey weights (0.114 B + 0.587 G + 0.299 R), alpha
//     is dropped, a grey image is used as it is (no copy).
//
// A refusal throws FrameCueError with the message the user should read; nothing else is thrown for
// bad input.
#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "base/error.h"

namespace polarcut {

/// The error the frame cues throw for unusable input images: the library's one error type
/// (base/error.h), whose what() is the message for the user.
using FrameCueError = Error;

/// Grey 8-bit version of `image` (8-bit, 16-bit or float; 1, 3 or 4 channels). `what` names the
/// image in the message of the FrameCueError thrown for an empty or unusable one ("the next
/// frame", say).
cv::Mat greyForMatching(const cv::Mat& image, const std::string& what);

/// Throws FrameCueError unless `second` has the size of `first`; the message names both, e.g.
/// "the next frame is 100x80, the image 160x120".
void checkSameSize(const cv::Mat& first, const std::string& firstName, const cv::Mat& second,
                   const std::string& secondName);

}  // namespace polarcut
