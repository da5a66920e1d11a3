// savgol: the oriented parabola fit (Savitzky-Golay smoothing) and the oriented half-disc
// gradients of labels, colour and brightness, with their worker threads.
#pragma once

#include <exception>
#include <functional>
#include <vector>

#include <opencv2/core.hpp>

// ---- parabola fit ----------------------------------------------------------------------------
//
// The parabola fit replaces every pixel of a map by the value, at the pixel, of the least-squares
// parabola p0 + p1*a + p2*a^2 fitted to the pixel's neighbourhood, where a is the coordinate across
// the edge direction theta; the parabola is constant along the edge (a cylindrical parabola). The
// neighbourhood is an ellipse with semi-axis ra across the edge and rb along it. Since the fit is
// linear in the data, the value p0 is one fixed weighted sum per (ra, rb, theta):
//
//   weight(u, v) = [A^-1 (1, a, a^2)]_0,   A(r, s) = sum over the window of a^(r+s),
//
// with a = -u sin(theta) + v cos(theta) for the column offset u and row offset v. The weights
// sum to 1, and in exact arithmetic theta and theta + pi give the same kernel.
//
// Angles follow the edge orientation map: theta is the direction of the edge line, measured from
// the +x axis (columns, to the right) towards the +y axis (rows, downwards).
//
// Border: the map is taken as 0 outside itself, so within floor(max(ra, rb)) pixels of the border
// the result is pulled towards 0 (a constant map is not preserved there). The filter is a
// correlation (the kernel is not flipped); a map that is a view into a larger matrix is treated
// on its own, its parent's pixels are never read.

/// Parabola fit of `z` (1-channel 32-bit float, not changed) over the elliptical window with
/// semi-axes `ra` across and `rb` along the edge direction `theta` (radians); semi-axes below
/// 1.5 are raised to 1.5. Returns a new 32-bit float map of `z`'s size holding the fitted
/// parabola's value at every pixel. Safe to call from several threads at once.
cv::Mat fitparab(const cv::Mat& z, double ra, double rb, double theta);

/// fitparab written over `z` itself (1-channel 32-bit float, held by the caller): the same values
/// without a new map.
void fitparabInPlace(cv::Mat& z, double ra, double rb, double theta);

/// The Savitzky-Golay filter behind fitparab (polynomial degree 2, constant term): the same
/// arguments, the same lower bound of 1.5 on the semi-axes and the same result.
cv::Mat savgolFilter(const cv::Mat& z, double ra, double rb, double theta);

namespace savgol {

/// Rounds `x` to the nearest integer with halves going towards minus infinity: ceil(x) when
/// x + 0.5 > ceil(x), floor(x) otherwise (2.5 gives 2, 2.6 gives 3, -2.5 gives -3). It lives in
/// this namespace because its halves differ from the C library's ::round (halves away from 0).
double round(double x);

}  // namespace savgol


// ---- oriented half-disc gradients ------------------------------------------------------------
//
// Oriented half-disc gradient of a label map. At every pixel p a disc of radius sigma is split
// by the line through p at angle theta; L_v(p) and R_v(p) are the weighted label histograms of
// the two halves, each offset inside the disc (the centre excluded) weighted 2/count, pixels
// outside the map carrying no label. The gradient is
//     chi-squared:  0.5 * sum_v (L_v - R_v)^2 / (L_v + R_v + 1e-10)
//     similarity:   sum_u sum_v |L_u - R_u| * tsim(u-1, v-1) * |L_v - R_v|
// then smoothed across the line with the parabola fit (radii sigma, sigma/4) and clipped at 0.
//
// Angles follow the edge-orientation convention (from +x towards +y, rows downwards). An offset
// (dx, dy) lies on side 2 (right mask) when atan2(dy, dx) - theta, reduced to [0, 2pi), is below
// pi, otherwise on side 1 (left mask): for theta = 0 side 2 is the lower half plus the ray to
// the right on the centre row.
//
// The histograms are computed by sliding the disc along each row, keeping integer label counts
// of the whole disc and, for every orientation at once, of side 1, and updating only the pixels
// that enter or leave; rows run in parallel. The tests check it against the straightforward form
// (one indicator image per label correlated with each half-disc mask), which it matches up to
// float rounding.

/// Half-disc masks of radius `sigma` at angle `theta`: (2*floor(sigma)+1)^2 float matrices,
/// weight 2/count on the offsets of side 1 (`rlmask`) and side 2 (`rrmask`), 0 elsewhere.
/// `count1` and `count2` receive the number of offsets on each side.
void halfDiscMasks(double sigma, double theta, cv::Mat& rlmask, cv::Mat& rrmask, int& count1,
                   int& count2);

/// The unsmoothed half-disc gradient of `tmap` (labels 1..ntex, not checked): a new h x w float
/// matrix. `tsim` (ntex x ntex float) is read only when `useChi2` != 1.
cv::Mat halfDiscGradient(const cv::Mat& tmap, int ntex, double sigma, double theta,
                         const cv::Mat& tsim, int useChi2);

/// The unsmoothed half-disc gradients of `norient` angles `theta`, computed in one pass: one new
/// h x w float matrix per angle, each equal to halfDiscGradient's.
std::vector<cv::Mat> halfDiscGradients(const cv::Mat& tmap, int ntex, double sigma, const double* theta,
                                       int norient, const cv::Mat& tsim, int useChi2);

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

/// Smoothed oriented gradient of one orientation: checks that `tmap` holds integers 1..ntex
/// (otherwise prints "texton labels not integral" or "texton labels out of range [1,ntex]" on
/// standard output and ends the process with status 1), computes the half-disc gradient, fits the
/// parabola (sigma, sigma/4, theta) and sets negatives to 0. Returns a new h x w float matrix.
cv::Mat tgso(const cv::Mat& tmap, int ntex, double sigma, double theta, const cv::Mat& tsim,
             int useChi2);

/// Record of one orientation worker of tgmo.
struct threadArg
{
    const cv::Mat* tmap = nullptr;  ///< label map, shared by all workers, read only
    int ntex = 0;                   ///< number of labels
    double sigma = 1.0;             ///< disc radius in pixels (at least 1)
    double ori = 0.0;               ///< the worker's angle in radians
    const cv::Mat* tsim = nullptr;  ///< bin-similarity matrix, shared, read only
    int useChi2 = 1;                ///< 1 for the chi-squared distance
    cv::Mat tg;                     ///< the worker's result; empty until the worker stores it
    int thread_num = 0;             ///< orientation index, used in messages
    /// The unsmoothed gradient of this orientation, computed by tgmo for all orientations at once,
    /// or null: the worker then computes it itself. The worker smooths it in place.
    cv::Mat* rawGradient = nullptr;
};

/// Thread entry: runs tgso on the record `arg` (a threadArg*; when the record holds its raw
/// gradient, only tgso's smoothing and clipping of it), stores the result in its `tg`,
/// writes " ." to standard output and flushes it. Ends the process with status 1 when the record
/// has no label map or tgso gives no matrix.
void* threadFn_tgso(void* arg);

/// How one computation of oriented gradients runs. The programs' run (programRun) prints the
/// progress on standard output, and the public functions that take no run turn a refusal into a
/// message and the end of the process. The library API's run prints nothing and receives the
/// refusal as polarcut::Error (thrown on the calling thread, never in a worker);
/// `orientationDone`, if set, is called on the calling thread after each orientation's worker has
/// been joined.
struct GradientRun
{
    bool printProgress = false;
    std::function<void()> orientationDone;
};

/// The programs' run: progress on standard output.
GradientRun programRun();

/// Ends the process with status 1 after the programs' message for a refusal `e` that a run of the
/// oriented gradients threw, on standard output: an orientation worker that left no result as
/// "\n outside thread Fn: thead %d did not assign the pointer right", whichever gradient it
/// belonged to; any other refusal as its message followed by `lineEnd` (the colour gradient's
/// "This is currently working with color images only." ends its line, the label checks do not).
/// Called on the thread that ran the gradients; it ends through fatalExit.
[[noreturn]] void endOnGradientError(const std::exception& e, const char* lineEnd);

/// tgmo under `run`: the same workers and results; labels that are not integers in 1..ntex
/// ("texton labels not integral", "texton labels out of range [1,ntex]") and a worker that cannot
/// be started throw polarcut::Error after every started worker has been joined. Reentrant when
/// `run` prints nothing.
std::vector<cv::Mat> tgmoRun(const cv::Mat& tmap, int ntex, double sigma, double* theta, int norient,
                             const cv::Mat& tsim, int useChi2, const GradientRun& run);

/// tgmoRun whose results may take the memory of `buffers`: h x w float maps the caller gives up
/// (one of another size or type, or shared with another matrix, is not used).
std::vector<cv::Mat> tgmoRunInto(const cv::Mat& tmap, int ntex, double sigma, double* theta, int norient,
                                 const cv::Mat& tsim, int useChi2, const GradientRun& run,
                                 std::vector<cv::Mat> buffers);

/// Oriented gradients of `norient` angles pi*o/norient (norient < 1 counts as 1, sigma < 1 as 1),
/// one POSIX thread per orientation, all started before any is joined. Writes the angles into
/// `theta` (room for max(1, norient) doubles) and returns one new h x w float matrix per
/// orientation, index o for orientation o. A worker that cannot be started, or that stored no
/// result, ends the process with status 1 after the message
/// "\n outside thread Fn: thead %d did not assign the pointer right".
std::vector<cv::Mat> tgmo(const cv::Mat& tmap, int ntex, double sigma, double* theta,
                          int norient, const cv::Mat& tsim, int useChi2);
/// tgmo whose results may take the memory of `buffers`, as in tgmoRunInto.
std::vector<cv::Mat> tgmoInto(const cv::Mat& tmap, int ntex, double sigma, double* theta, int norient,
                              const cv::Mat& tsim, int useChi2, std::vector<cv::Mat> buffers);


// ---- colour and brightness gradients ---------------------------------------------------------
//
// Colour and brightness gradients: each channel is quantised into 32 bins (bin max(1,
// ceil(32 v)) for a channel value v in [0, 1]) and handed to tgmo with the bin-similarity matrix
// colorsim(32, 0.1) on the similarity path. The colour gradient uses CIE L*a*b* of the image
// after a gamma of 2.5 (L scaled by 0.01, a and b mapped by (x + 73)/168 and clamped to [0, 1]),
// with disc radii 0.01, 0.02 and 0.02 of the image diagonal; the brightness gradient uses the
// grey level / 255 with radius 0.01 of the diagonal.

/// Colour gradient: the result of cgmo, unchanged.
std::vector<cv::Mat> detCG(const cv::Mat& im, int norient, double* gtheta);
/// Colour gradient of `im` (3 channels B, G, R, 32-bit float, 0..255): 3*norient new h x w float
/// matrices, index channel*norient + o with channels L, a, b. Fills `theta` with pi*o/norient.
/// An image without exactly 3 channels prints "This is currently working with color images
/// only." and a line end on standard output and ends the process with status 1.
std::vector<cv::Mat> cgmo(const cv::Mat& im, int norient, double* theta);
/// Brightness gradient of `im` (3 channels B, G, R, 32-bit float, 0..255): norient new h x w float
/// matrices, index o. Fills `gtheta` with pi*o/norient.
std::vector<cv::Mat> detBG(const cv::Mat& im, int norient, double* gtheta);
/// cgmo under `run`: the two refusals throw polarcut::Error with cgmo's message (no line end).
std::vector<cv::Mat> cgmoRun(const cv::Mat& im, int norient, double* theta, const GradientRun& run);
/// cgmoRun handing over each channel's norient maps as soon as they are made: `consume` receives
/// the channel (0, 1, 2 for L, a, b) and its maps; the maps it leaves in the vector (h x w float,
/// held by it alone) give their memory to the next channel's. The same refusals, before any call.
void cgmoEach(const cv::Mat& im, int norient, double* theta, const GradientRun& run,
              const std::function<void(int channel, std::vector<cv::Mat>& maps)>& consume);
/// detBG under `run`.
std::vector<cv::Mat> detBGRun(const cv::Mat& im, int norient, double* gtheta, const GradientRun& run);
/// The three channels of `im` (3 channels B, G, R, 0..255) on [0, 1]: L*a*b* after the gamma,
/// L * 0.01, a and b mapped by (x + 73)/168 and clamped to [0, 1]. New h x w float matrices.
std::vector<cv::Mat> labUnitChannels(const cv::Mat& im);
/// Grey level of `im` (B, G, R, 0..255; one channel is taken as grey) divided by 255, as a new
/// h x w float matrix, not clamped.
cv::Mat greyUnit(const cv::Mat& im);
/// Bin map of a [0, 1] channel: max(1, ceil(v * nbins)) as a new float matrix.
cv::Mat binMap(const cv::Mat& channel, int nbins);
/// Bin-similarity matrix: nbins x nbins floats, entry (i, j) = 1 - exp(-(c_i - c_j)^2 /
/// (2 sigma^2)) with bin centres c_k = (k + 0.5)/nbins. Owned by the caller.
cv::Mat colorsim(int nbins, double sigma);
