// stereoDisparity: disparity of a rectified stereo pair, with OpenCV's semi-global matching.
//
// Semi-global block matching (Hirschmueller, PAMI 2008, in OpenCV's StereoSGBM form) matches
// small blocks along the rows of the left view and the right view, with the smoothness costs P1
// (disparity changes of 1) and P2 (larger changes) summed along several directions. It runs here
// on 8-bit grey images; other views are converted first (framePair.h).
//
//   disparity(x, y) = d >= 0: the pixel (x, y) of the left view is seen at (x - d, y) in the
//   right view, in pixels; nearer surfaces have larger disparities.
//
// Invalid matches (the band at the left border that the right view does not see, occlusions,
// blocks without texture, matches that fail the uniqueness or speckle tests) are filled so that
// the map is dense and the disparity cue can read it as it reads a map from a file:
//   - along each row, a run of invalid pixels takes the smaller (farther) of the two valid values
//     that bound it, or the one that exists at the row's ends; the left view's occlusions lie
//     beside nearer surfaces and belong to the farther one, whose disparity is the smaller;
//   - a row without any valid pixel takes the filled row nearest to it (the one above on a tie);
//   - a map without any valid pixel is all 0.
//
// Settings (see the constants in the source): MODE_SGBM_3WAY, 5 x 5 blocks, P1 = 8 * 25,
// P2 = 32 * 25, uniqueness 10 %, speckle window 100 with range 2, left-right check of 1 pixel.
#pragma once

#include <opencv2/core.hpp>

namespace polarcut {

/// Disparity search range (in pixels, a multiple of 16) that disparityFromStereo uses for an
/// image `width` pixels wide when none is given: width / 8 rounded up to a multiple of 16, at least
/// 16 (64 for 512 pixels, 80 for 640).
int defaultDisparityRange(int width);

/// Dense disparity of the rectified pair `left`, `right` (grey, B, G, R or B, G, R, A; 8-bit,
/// 16-bit or float; the same size), searched in [0, `range`) pixels; `range` 0 takes
/// defaultDisparityRange, any other value is cut to the image's width and rounded up to a multiple
/// of 16 (at least 16). Returns a new 1-channel 32-bit float map of the left view's size, in pixels (SGBM's 1/16-pixel steps), with invalid matches filled as described
/// above. Throws FrameCueError (framePair.h) for an empty or unusable view, views of different
/// sizes or a negative range; the messages name "the image" (the left view) and "the right view".
/// The library API (polarcut/polarcut.h) declares the same function for its callers, with `range`
/// 0 as its default; a declaration may give a default argument only once, so this one gives none.
cv::Mat disparityFromStereo(const cv::Mat& left, const cv::Mat& right, int range);

/// Fills, in place, the pixels of `disparity` (1-channel 32-bit float) that are below
/// `invalidBelow`, as described above. Exposed for the tests.
void fillInvalidDisparities(cv::Mat& disparity, float invalidBelow);

}  // namespace polarcut
