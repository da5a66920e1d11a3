// cues/boundaryCues.h: half-disc filters, c1c2c3 colour histograms and the cue-weighted boundary
// maps, silent and reentrant; refusals throw polarcut::Error (a disc whose halves differ throws
// DiscImbalance, one of them), running out of memory std::bad_alloc.
//
// At every edge pixel a cue function lays a disc of radius w across the edge, split by a line
// that follows the pixel's edge orientation, and compares a cue (the table surface's colour, a
// disparity map, an object mask, an optical-flow field) on the two halves. The edge value is
// replaced by the probability that the cue really changes across the edge,
//
//     logistic(d, beta1, beta2) = 1 / (1 + exp(-beta1 (d - beta2))),
//
// where d measures the difference of the two sides (a chi-square distance of colour histograms,
// or the difference of weighted means). Three functions also mark in a border-ownership map which
// side owns the boundary: +1 the left half-disc, -1 the right one.
//
// Conventions:
// - Offsets (x, y) from a disc centre have x to the right and y downwards. For orientation index
//   i of numOri the dividing line runs at theta = i pi / numOri from +x towards +y; an offset is
//   on the left half when it lies on the positive side of the line (gradients::onPositiveSide):
//   atan2(y, x) - theta, brought into [0, 2 pi), is below pi. For theta = 0 the left half is the
//   part below the centre row plus the centre row right of the centre.
// - Pixels closer to the dividing line than `gap` weigh 0.01, all others 1; each half is then
//   normalised to sum 1, so a half-disc's weighted mean or histogram is a proper average.
// - A 3-D colour histogram of nL x na x nb bins keeps bin (iL, ia, ib) at iL + nL ia + nL na ib;
//   a channel value v in [0, pi/2] falls into bin floor(n v 1.9999 / pi) of n (1.9999 rather than 2
//   puts v = pi/2 into the last bin).
// - Disc radii are fractions of the image diagonal, truncated to integers. An image so small that
//   a radius truncates to 0 uses radius 1 (the four direct neighbours), so that every half-disc
//   holds weight and every result stays finite.
// - Edge orientations are expected in [0, pi); a value outside wraps by multiples of pi (lines
//   that differ by pi are the same line). A pixel whose orientation is not finite keeps its value.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "base/error.h"

namespace cues {

// ---- colour histograms and disc filters -------------------------------------------------------

/// Thrown when the two halves of a disc hold different numbers of non-zero pixels.
class DiscImbalance : public polarcut::Error
{
public:
    DiscImbalance(int count1, int count2);
    int count1;  ///< non-zero pixels of the left half
    int count2;  ///< non-zero pixels of the right half
};

/// Histogram of the c1c2c3 images `images[0 .. numImg-1]` (3-channel 32-bit float) into `hist`
/// (nL * na * nb doubles, cleared first), normalised by the total number of pixels so that it sums
/// to 1. With no pixels at all the histogram stays 0.
void colourHistogram(const std::vector<cv::Mat>& images, int numImg, double* hist, int nL, int na, int nb);

/// Creates `numOri` half-disc filter pairs of radius `wr`: `leftDisc[i]` and `rightDisc[i]` become
/// (2 wr + 1)^2 1-channel 32-bit float images (centre at column and row wr) whose weights each sum
/// to 1; pixels nearer the dividing line than `gap` weigh a hundredth before normalisation. The
/// vectors are resized to `numOri`. Throws DiscImbalance when the two halves of a disc have
/// different numbers of non-zero pixels. A radius below 1 gives all-zero discs.
void halfDiscFilters(int numOri, int wr, int gap, std::vector<cv::Mat>& leftDisc, std::vector<cv::Mat>& rightDisc);

/// Weighted colour histograms of the two halves of a disc laid over the window `box` of the
/// c1c2c3 image `c1c2c3_float`: each pixel adds its mask weight from `leftMask_float` (or
/// `rightMask_float`, both of the window's size) to the bin of its colour in `leftHist` (or
/// `rightHist`, nL * na * nb doubles each, cleared first). The window must lie inside the image.
void discHistograms(const cv::Mat& c1c2c3_float, cv::Rect box, const cv::Mat& leftMask_float,
                    const cv::Mat& rightMask_float, double* leftHist, double* rightHist, int nL, int na, int nb);

/// Chi-square distance 0.5 * sum (h1 - h2)^2 / (h1 + h2) over the bins where h1 + h2 > 0. Two
/// histograms that each sum to 1 give a value in [0, 1].
double chiSquare(const double* h1, const double* h2, int len);

/// Logistic function 1 / (1 + exp(-beta1 (x - beta2))): 0.5 at x = beta2, rising with slope beta1.
double logistic(double x, double beta1, double beta2);

// ---- cue-weighted boundary maps -----------------------------------------------------------------
//
// All four take the edge map (1-channel 32-bit float, read and overwritten in place; only pixels
// above 0 are processed, all others keep their value), the edge orientation map (1-channel 32-bit
// float, same size) and the number of orientation bins `numOri`. Cue images have the edge map's
// size; the ownership map (1-channel 32-bit float, same size, zeroed by the caller) receives +1 or
// -1 at some processed pixels and is left alone everywhere else.

/// Surface cue: the probability that exactly one side of the edge is table surface. `c1c2c3_float`
/// is the c1c2c3 image (3-channel 32-bit float), `surfaceHist` the table's nL * na * nb histogram.
/// Disc radius 0.01 diag, no gap; only pixels with w <= x < W - w - 1 and w <= y < H - w - 1 are
/// processed. New value |leftProb - rightProb| with sideProb = 1 - logistic(chi-square(surfaceHist,
/// sideHist), 8, 0.3); ownership -1 when the left side is surface-like by more than 0.5, +1 when
/// the right side is.
void weightBySurface(const cv::Mat& c1c2c3_float, cv::Mat& edgeMap, const cv::Mat& edgeOri, cv::Mat& ownership,
                     const double* surfaceHist, int numOri, int nL, int na, int nb);

/// Disparity cue: logistic(|mean disparity left - right|, 10, 0.3), at least 50/255. Disc radius
/// 0.015 diag, gap w / 2.5; only pixels with w <= x < W - w and w <= y < H - w are processed.
/// `disparity` is 1-channel 32-bit float.
void weightByDisparity(cv::Mat& edgeMap, const cv::Mat& edgeOri, const cv::Mat& disparity, int numOri);

/// Object-mask cue: logistic(|mean mask left - right|, 10, 0.1), at least 50/255, at every edge
/// pixel (the mask is extended by replicating its border). Disc radius 0.02 diag, gap w / 3.
/// Ownership +1 where the left side holds more mask, else -1. `objMask` has 1 channel; its values
/// are used as numbers (a 0/1 mask gives means between 0 and 1), whatever its depth.
void weightByMask(cv::Mat& edgeMap, const cv::Mat& edgeOri, const cv::Mat& objMask, cv::Mat& ownership, int numOri);

/// Flow cue: logistic(|mean flow left - mean flow right|, 10, 0.6), at least 50/255, at every edge
/// pixel (the flow is extended by replicating its border). Disc radius 0.02 diag, gap w / 2.5.
/// Where the probability exceeds 0.5, ownership goes to the side with the larger mean motion.
/// `flowU` and `flowV` are the horizontal and vertical components, 1 channel each.
void weightByFlow(cv::Mat& edgeMap, const cv::Mat& edgeOri, cv::Mat& ownership, const cv::Mat& flowU,
                  const cv::Mat& flowV, int numOri);

// ---- the boundary map from the cues ---------------------------------------------------------------
//
// Each cue weights its own copy of the edge map; the result is the surface-weighted map, the
// flow-weighted map (or, without flow, the disparity-weighted map), or the pixel-wise maximum of
// the two; with no cue it is a copy of the edge map.

/// The cues of one boundary map; an empty matrix (or null histogram) is a cue not given.
struct CueMaps
{
    cv::Mat flowU, flowV;                       ///< 1-channel 32-bit float each, or both empty
    cv::Mat disparity;                          ///< 1-channel 32-bit float
    const std::vector<double>* surfaceHist = nullptr;  ///< nL * na * nb table histogram
    int nL = 0, na = 0, nb = 0;
    cv::Mat image;                              ///< 3 channels B, G, R (any scale), for the surface cue
};

/// The boundary map of `edgeGrad` and `edgeOri` (1-channel 32-bit float, same size) under `cues`,
/// with `numOri` orientation bins. The inputs are not changed.
cv::Mat cueWeightedBoundary(const cv::Mat& edgeGrad, const cv::Mat& edgeOri, const CueMaps& cues, int numOri);

/// Table-surface histogram of `table` (3 channels B, G, R, any depth; its values are used as
/// numbers): nL * na * nb doubles in c1c2c3 space summing to 1.
std::vector<double> learnSurfaceHistogram(const cv::Mat& table, int nL, int na, int nb);

}  // namespace cues
