// halfDiscGradient: the oriented half-disc geometry and the unsmoothed half-disc gradient of a
// label map, computed for every orientation in one sliding pass.
//
// At every pixel p a disc of radius sigma is split by the line through p at angle theta; L_v(p)
// and R_v(p) are the weighted label histograms of the two halves, each offset inside the disc
// (the centre excluded) weighted 2/count, pixels outside the map carrying no label. The gradient
// is
//     chi-squared:  0.5 * sum_v (L_v - R_v)^2 / (L_v + R_v + 1e-10)
//     similarity:   sum_u sum_v |L_u - R_u| * tsim(u-1, v-1) * |L_v - R_v|
// (the oriented gradients then smooth it across the line and clip it at 0; orientedGradients.h).
// Labels are 1..ntex.
//
// Angles follow the edge-orientation convention (from +x towards +y, rows downwards). An offset
// (dx, dy) lies on side 2 (right mask) when it lies on the positive side of the line
// (halfPlaneSide.h), otherwise on side 1 (left mask): for theta = 0 side 2 is the lower half
// plus the ray to the right on the centre row.
//
// The histograms are computed by sliding the disc along each row, keeping integer label counts
// of the whole disc and, for every orientation at once, of side 1, and updating only the pixels
// that enter or leave; rows run in parallel. The tests check it against the straightforward form
// (one indicator image per label correlated with each half-disc mask), which it matches up to
// float rounding. Everything here is reentrant, prints nothing and throws polarcut::Error (or
// std::bad_alloc).
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace gradients {

/// The disc of radius `sigma` at angle `theta`: (2*floor(sigma)+1)^2 float masks, weight 2/count
/// on the offsets of side 1 (`rlmask`) and side 2 (`rrmask`), 0 elsewhere, and the number of
/// offsets inside the disc and on each side. A radius that is not a finite non-negative number
/// gives an empty disc.
struct HalfDisc
{
    int wr = 0;
    int count = 0;
    int count1 = 0;
    int count2 = 0;
    cv::Mat rlmask;  // side 1
    cv::Mat rrmask;  // side 2
};
HalfDisc halfDisc(double sigma, double theta);

/// The unsmoothed half-disc gradient of `tmap` (labels 1..ntex, not checked): a new h x w float
/// matrix. `tsim` (ntex x ntex float) is read only when `useChi2` != 1.
cv::Mat halfDiscGradient(const cv::Mat& tmap, int ntex, double sigma, double theta, const cv::Mat& tsim,
                         int useChi2);

/// The unsmoothed half-disc gradients of `norient` angles `theta`, computed in one pass: one new
/// h x w float matrix per angle, each equal to halfDiscGradient's.
std::vector<cv::Mat> halfDiscGradients(const cv::Mat& tmap, int ntex, double sigma, const double* theta,
                                       int norient, const cv::Mat& tsim, int useChi2);

/// halfDiscGradients of a float label map into `raw`: a map of `raw` of the right kind held by it
/// alone is written over, any other is replaced.
void halfDiscGradientsInto(const cv::Mat& labels, int ntex, double sigma, const double* theta, int norient,
                           const cv::Mat& tsim, int useChi2, std::vector<cv::Mat>& raw);

/// The label map as floats, shared when it is float already.
cv::Mat floatLabels(const cv::Mat& tmap);

/// Throws polarcut::Error ("texton labels not integral", "texton labels out of range [1,ntex]")
/// when `tmap` (float) holds a label that is not an integer in 1..ntex. (Rows are checked in
/// parallel; a label that is not an integer anywhere is reported before any range.)
void checkLabels(const cv::Mat& tmap, int ntex);

/// The chi-squared distance of the sliding form, from integer label counts: those of the whole
/// disc, T, and those of side 1, L (side 2 holds the rest), every offset weighing `weight`. The
/// sliding form keeps each count as the number of pixels that entered minus the number that
/// left, so both are given that way. The distance is 0.5 * sum(t, q, ...) after prepare(...),
/// in float lanes of the given width (16, 8 or 1; a width the processor lacks falls back to the
/// next).
namespace halfDiscChi2 {
/// t[v] = T[v] = entered[v] - left[v] and q[v] = weight^2 / (weight * T[v] + 1e-10) for v < n.
void prepare(const int* entered, const int* left, int n, float weight, float* t, float* q, int lanes = 16);
/// sum over v < n of (2 L[v] - t[v])^2 q[v] with L[v] = entered[v] - left[v]; a bin empty on
/// both sides adds 0.
float sum(const float* t, const float* q, const int* entered, const int* left, int n, int lanes = 16);
/// The side-1 counts kept as sums over regions: running[v] = (base ? base[v] : 0) + entered[v] -
/// left[v] for v < n (base null: 0), then sum(...) with L[v] = running[v], the same value, bit for
/// bit, as sum given counts equal to the new running ones.
float sumRunning(const float* t, const float* q, const int* base, int* running, const int* entered, const int* left,
                 int n, int lanes = 16);
/// The widest lanes of this processor (16, 8 or 1), and the width a request for `lanes` uses.
int widestLanes();
int usableLanes(int lanes);
/// The plain form in double over the bins that differ:
/// 0.5 * sum_v (weight (L_v - R_v))^2 / (weight (L_v + R_v) + 1e-10).
double plain(const int* total, const int* side1, int n, double weight);
}  // namespace halfDiscChi2

}  // namespace gradients
