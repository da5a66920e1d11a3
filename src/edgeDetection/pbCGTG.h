// pbCGTG: the colour-and-texture probability-of-boundary detector and the oriented non-maximum
// suppression it thins its maps with.
#pragma once

#include <opencv2/core.hpp>

// ---- non-maximum suppression -----------------------------------------------------------------
//
// Oriented non-maximum suppression thins one orientation's boundary map to ridges one pixel wide.
// A pixel survives when its value is not smaller than the map's value at the two points where the
// line across the edge direction leaves its 3 x 3 neighbourhood; each of those values is
// interpolated linearly between the straight neighbour A and the diagonal neighbour B that bracket
// the line, at distance d from A: v = A + (B - A) d. Evaluated in this form, v is exactly A when
// A and B are equal, so a flat plateau survives whole whatever d is.
//
// One edge direction holds for the whole map. theta follows the edge orientation map (the edge
// line's angle from the +x axis, columns to the right, towards +y, rows downwards), so theta = 0
// compares each pixel with the pixels above and below it and theta = pi/2 with those left and
// right. A side is tested only where both of its neighbours exist: border pixels are compared on
// the inner side only. All values are read from the input, so no decision depends on another.

/// Thins `prob` (1-channel 32-bit float, not changed) across the edge direction `theta`
/// (radians). Returns a new map of `prob`'s size: `prob`'s value, bit for bit, where the pixel
/// survives and 0 where a neighbour value across the edge is strictly larger. A theta below
/// -pi/2 (or not a number) selects no direction and returns an unsuppressed copy.
cv::Mat nonmaxsup(const cv::Mat& prob, double theta);


// ---- probability of boundary -----------------------------------------------------------------
