// cues/c1c2c3.h: the colour space in which the boundary cues compare colours.
//
//     c1 = atan(R / max(G, B)),  c2 = atan(G / max(R, B)),  c3 = atan(B / max(G, R))
//
// with each denominator raised by 1e-12 so that black gives 0. Only ratios of the channels enter,
// so the result does not depend on the input's scale or on the brightness of the light; for
// non-negative input every value lies in [0, pi/2]. Silent; refusals throw polarcut::Error.
#pragma once

#include <opencv2/core.hpp>

namespace cues {

/// Converts `bgr_float` (3-channel 32-bit float, channel order B, G, R, any scale) into the
/// caller's `c1c2c3_float` (3-channel 32-bit float, same size): channel 0 holds c1, 1 holds c2 and
/// 2 holds c3. Every pixel of the output is written.
void toC1C2C3(const cv::Mat& bgr_float, cv::Mat& c1c2c3_float);

/// The c1c2c3 image of `bgr` (3 channels B, G, R, any depth; its values are used as numbers), as a
/// new 3-channel 32-bit float image.
cv::Mat c1c2c3Of(const cv::Mat& bgr);

}  // namespace cues
