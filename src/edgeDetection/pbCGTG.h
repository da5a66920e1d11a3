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

/// nonmaxsup with an edge direction per pixel: `theta` (1-channel 32-bit float, `prob`'s size)
/// holds each pixel's own theta; a pixel whose theta selects no direction is kept.
cv::Mat nonmaxsupOriented(const cv::Mat& prob, const cv::Mat& theta);


// ---- probability of boundary -----------------------------------------------------------------

#include <vector>

// pbCGTG combines, per orientation o (angle o*pi/8, 8 orientations), the oriented gradients of
// L, a, b (detCG) and texture (detTG) in a logistic model
//     pb_o = 1 / (1 + exp(-(-4.5016 + 1.6921 L + 0.9562 a + 1.0045 b + 2.8116 T))),
// picks at every pixel the orientation with the largest pb_o (before any smoothing; ties to the
// lowest index), fits a parabola of radius 2.5 to every orientation's map, thins it with
// nonmaxsup, and keeps at every pixel the value of its own winning orientation, clamped to
// [0, 1]. The orientation map holds the winning angle at every pixel.

/// Orientation choice, smoothing, thinning and assembly of the detectors: `orientedPb` holds one
/// h x w float probability map per orientation, `gtheta` their angles. Every pixel takes the
/// orientation with the largest raw probability (ties to the lowest index); each orientation's
/// map is fitted with a parabola of radius 2.5 and, when `thin`, thinned with nonmaxsup; `pb`
/// receives at every pixel max(0, its own orientation's value) clamped to at most 1, `theta`
/// that orientation's angle. Both are (re)created as h x w float matrices.
void assembleOrientedPb(const std::vector<cv::Mat>& orientedPb, const double* gtheta, bool thin,
                        cv::Mat& pb, cv::Mat& theta);
/// Colour-and-texture boundary probability of `im` (3 channels B, G, R, 32-bit float, 0..255).
/// Writes strengths in [0, 1] into `grad` and angles k*pi/8 into `ori` for every pixel of im's
/// extent; both are 1-channel 32-bit float and at least im's size (otherwise they are
/// (re)allocated to it). Prints its progress on standard output.
void pbCGTG(const cv::Mat& im, cv::Mat& grad, cv::Mat& ori);
/// pbCGTG without the thinning: the strengths are the fitted maps of the winning orientation.
void pbCGTG_NoMaxSup(const cv::Mat& im, cv::Mat& grad, cv::Mat& ori);

// ---- the detectors under a run (see gradients/orientedGradients.h) -----------------------------
//
// The library API's entry points: the same maps as pbCGTG and pbBG, computed under `run` (no
// output when it prints nothing, refusals thrown as polarcut::Error) and, for the texture, with a
// TextureBank value instead of the files beside the executable. `grad` and `ori` are (re)created
// at im's size. Reentrant when the run's events are.

namespace gradients {
struct GradientRun;
}
struct TextureBank;

/// pbCGTG under `run`, with the texture bank `bank`.
void pbCGTGRun(const cv::Mat& im, cv::Mat& grad, cv::Mat& ori, const gradients::GradientRun& run,
               const TextureBank& bank);
/// pbBG under `run`: detBG, the brightness logistic model, assembleOrientedPb with thinning.
void pbBGRun(const cv::Mat& im, cv::Mat& grad, cv::Mat& ori, const gradients::GradientRun& run);
