// savgol: the oriented parabola fit (Savitzky-Golay smoothing) and the oriented half-disc
// gradients of labels, colour and brightness, with their worker threads.
#pragma once

#include <exception>
#include <vector>

#include <opencv2/core.hpp>

#include "gradients/halfDiscGradient.h"
#include "gradients/orientedGradients.h"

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
// The programs' oriented half-disc gradients (orientedGradients.h, halfDiscGradient.h): the same
// maps, with the programs' progress on standard output (a heading per cue or channel, " ." as
// each orientation's worker finishes, "Bug: imbalance" for a disc whose sides differ) and their
// refusals printed there before the process ends with status 1.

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
/// has no label map, tgso refuses the labels (its message) or gives no matrix. The end is the
/// worker's own: it prints and calls endProcess, with no lock between workers, so when several
/// workers started by a caller fail at once each may print its message before the process is
/// gone (endProcess leaves through _exit, safe from any number of threads).
void* threadFn_tgso(void* arg);

/// The programs' run: its events print the progress on standard output ("\n\tChannel L:",
/// "\n\tBrightness: ", "\n\ttexture:", " ." from each worker as it finishes, "Bug: imbalance",
/// "warning -- nbins < 1/sigmaSim is suspect", and pbCGTG's "\nCalculating Color gradient",
/// "\nCalculating texture gradient" and the line end after its cues); its workers start with
/// pthread_create.
const gradients::GradientRun& programRun();

/// Ends the process with status 1 after the programs' message for a refusal `e` that a run of the
/// oriented gradients threw, on standard output: an orientation worker that left no result as
/// "\n outside thread Fn: thead %d did not assign the pointer right", whichever gradient it
/// belonged to; any other refusal as its message followed by `lineEnd` (the colour gradient's
/// "This is currently working with color images only." ends its line, the label checks do not).
/// Called on the thread that ran the gradients; it ends through fatalExit.
[[noreturn]] void endOnGradientError(const std::exception& e, const char* lineEnd);

/// Oriented gradients of `norient` angles pi*o/norient (norient < 1 counts as 1, sigma < 1 as 1),
/// one POSIX thread per orientation, all started before any is joined. Writes the angles into
/// `theta` (room for max(1, norient) doubles) and returns one new h x w float matrix per
/// orientation, index o for orientation o. A worker that cannot be started, or that stored no
/// result, ends the process with status 1 after the message
/// "\n outside thread Fn: thead %d did not assign the pointer right".
std::vector<cv::Mat> tgmo(const cv::Mat& tmap, int ntex, double sigma, double* theta,
                          int norient, const cv::Mat& tsim, int useChi2);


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
/// The pieces of the colour and brightness gradients, for callers of the programs' functions.
using gradients::binMap;
using gradients::colorsim;
using gradients::greyUnit;
using gradients::labUnitChannels;
