// Synthetic images shared by several test programs.
#pragma once

#include <opencv2/core.hpp>

namespace testutil {

/// A textured disc on a differently textured background of the same mean colour: the background
/// is horizontal stripes two pixels high, the disc a checkerboard of one-pixel squares, both
/// alternating the same two colours in equal parts. 3-channel 32-bit float, values 0..255; the
/// disc holds the pixels within `radius` of `centre`.
cv::Mat texturedDisc(int width, int height, cv::Point2d centre, double radius);

}  // namespace testutil
