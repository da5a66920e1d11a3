// cueImages: the computed flow and disparity as images a user can look at or store.
//
//   flowPicture: the usual colour coding of optical flow: the hue gives the direction of motion
//     (0 degrees, red, to the right; then round through yellow and green downwards, since y points
//     down), the saturation its length relative to the longest vector of the field; still pixels
//     are white. A field without motion is all white.
//   disparityPicture: OpenCV's TURBO colour map over [0, largest disparity]: far (small
//     disparity) blue, near (large) red. An all-zero map is uniformly dark blue.
//   disparityFixedPoint: disparity x 16, rounded, as 16-bit unsigned integers (SGBM's own fixed
//     point, 1/16 pixel; disparities up to 4095.9 pixels), the form written to a 16-bit PNG.
//
// Every function returns a new image of its input's size; NaN or infinite input values are
// treated as 0 motion or 0 disparity.
#pragma once

#include <opencv2/core.hpp>

namespace polarcut {

/// Colour picture (8-bit B, G, R) of a 2-channel 32-bit float flow field (u, v).
cv::Mat flowPicture(const cv::Mat& flow);

/// Colour picture (8-bit B, G, R) of a 1-channel 32-bit float disparity map.
cv::Mat disparityPicture(const cv::Mat& disparity);

/// 16-bit unsigned fixed-point version (value / 16 = disparity in pixels) of a 1-channel 32-bit
/// float disparity map; negative values become 0, values beyond the range 65535.
cv::Mat disparityFixedPoint(const cv::Mat& disparity);

}  // namespace polarcut
