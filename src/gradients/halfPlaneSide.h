// halfPlaneSide: which half of a disc an offset lies in, for a line through the disc's centre.
//
// Angles follow the edge-orientation convention: from the +x axis (columns, to the right) towards
// the +y axis (rows, downwards). The offset (dx, dy) lies on the line's positive side when its
// direction atan2(dy, dx), less the line's angle theta and reduced to [0, 2 pi), is below pi: the
// half turn swept from the line's direction towards +y. At theta = 0 that is the lower half of
// the disc plus the ray to the right on the centre row; the ray to the left (at pi) is on the
// other side.
//
// Both half-disc definitions use this one test, and name the halves differently:
//   - the oriented gradients' discs of real radius (halfDiscGradient.h) call the positive side
//     "side 2", the right mask (rrmask), and the other one side 1, the left mask (rlmask);
//   - the cue-weighted boundary's integer discs (cues/boundaryCues.cpp, halfDiscFilters) call
//     the positive side the left disc and the other one the right disc.
#pragma once

#include <cmath>

namespace gradients {

/// True when the offset (dx, dy) lies on the positive side of the line at angle `theta` through
/// the centre (see above). The reduction of the angle is the same, bit for bit, for any theta.
inline bool onPositiveSide(int dx, int dy, double theta)
{
    const double twoPi = 2.0 * M_PI;
    double n = std::atan2(static_cast<double>(dy), static_cast<double>(dx)) - theta;
    n = n - twoPi * std::floor(n / twoPi);
    return n < M_PI;
}

}  // namespace gradients
