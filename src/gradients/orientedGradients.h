// orientedGradients: the smoothed oriented half-disc gradients of a label map, of an image's
// colour channels and of its brightness, one worker thread per orientation.
//
// The gradient of one orientation is the half-disc gradient (halfDiscGradient.h) smoothed across
// its line by the parabola fit (radii sigma, sigma/4, parabolaFit.h) and clipped at 0. For
// several orientations the unsmoothed gradients are computed in one pass over the rows, then one
// worker per orientation, all started before any is joined, smooths its own.
//
// Colour and brightness: each channel is quantised into 32 bins (bin max(1, ceil(32 v)) for a
// channel value v in [0, 1]) and its gradients taken on the similarity path with the bin
// similarity colorsim(32, 0.1). The colour gradient uses CIE L*a*b* of the image after a gamma of
// 2.5 (L scaled by 0.01, a and b mapped by (x + 73)/168 and clamped to [0, 1]), with disc radii
// 0.01, 0.02 and 0.02 of the image diagonal; the brightness gradient uses the grey level / 255
// with radius 0.01 of the diagonal (discRadii.h).
//
// Everything here prints nothing, keeps no state between calls and may run on several threads at
// once; a refusal is thrown as polarcut::Error (on the calling thread, never in a worker), a lack
// of memory as std::bad_alloc. What happens along the way is told to the run's events.
#pragma once

#include <pthread.h>

#include <functional>
#include <vector>

#include <opencv2/core.hpp>

#include "base/error.h"

namespace gradients {

/// The stages of the detectors' gradients, in the order the colour, brightness and texture cues
/// begin. The colour-and-texture detector (boundaryDetectors/pbDetectors.h) also tells when its
/// colour cue begins (before ColourL), when its texture cue begins (before the labels, and so
/// before Texture) and when both cues are done (before they are combined).
enum class Stage
{
    ColourL,
    ColourA,
    ColourB,
    Brightness,
    Texture,
    ColourCue,
    TextureCue,
    CuesDone
};

/// What a computation of oriented gradients tells as it goes. Every event does nothing unless
/// overridden. An event must not throw, except orientationJoined (see below).
class GradientEvents
{
public:
    virtual ~GradientEvents();
    /// A stage begins (the colour channels, each before its orientations; the brightness; the
    /// texture, once its labels are made). On the calling thread.
    virtual void stageBegun(Stage stage);
    /// Orientation `o`'s worker has finished its map: sent from that worker, right after, so
    /// calls for different orientations may come at the same time from different threads.
    virtual void orientationDone(int o);
    /// Orientation `o`'s worker, which finished its map, has been joined: on the calling thread,
    /// in orientation order. An exception it throws is thrown once every worker is joined.
    virtual void orientationJoined(int o);
    /// The disc of radius `sigma` at angle `theta` has sides of different counts (it never
    /// happens with this geometry: the event points at a fault in it). From the worker.
    virtual void discImbalance(double sigma, double theta);
    /// The colour gradient's `nbins` bins are coarse for the bin similarity `sigmaSim`
    /// (nbins < 1/sigmaSim). On the calling thread, once for each of the three channels.
    virtual void coarseBins(int nbins, double sigmaSim);
};

/// Starts a worker thread, with the signature and the result of pthread_create.
using WorkerStart = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

/// How one computation runs: who hears its events (null: nobody) and how its workers start.
struct GradientRun
{
    GradientEvents* events = nullptr;
    WorkerStart startWorker = pthread_create;
};

/// The refusal of a run whose orientation worker `o` left no map (it could not be started):
/// "outside thread Fn: thead <o> did not assign the pointer right".
class WorkerError : public polarcut::Error
{
public:
    explicit WorkerError(int o);
};

/// The smoothed gradient of one orientation of `tmap` (labels 1..ntex, checked: a label that is
/// not an integer in 1..ntex throws, see checkLabels): a new h x w float matrix (left unset when
/// the map is empty). `tsim` (ntex x ntex float) is read only when `useChi2` != 1. When `raw` is
/// given it holds the unsmoothed gradient of this orientation, which is smoothed in place and
/// handed back, and `tmap` is not read. Tells discImbalance.
cv::Mat orientationGradient(const cv::Mat& tmap, int ntex, double sigma, double theta, const cv::Mat& tsim,
                            int useChi2, const GradientRun& run, cv::Mat* raw = nullptr);

/// The smoothed gradients of `norient` angles pi*o/norient (norient < 1 counts as 1, sigma < 1
/// as 1), written into `theta` (room for max(1, norient) doubles): one h x w float matrix per
/// orientation, index o. The labels are checked first; one worker per orientation is started
/// through run.startWorker, all before any join. A worker that cannot be started throws
/// WorkerError for the first such orientation, after every started worker has been joined. The
/// results may take the memory of `buffers`: h x w float maps the caller gives up (one of another
/// size or type, or shared with another matrix, is not used).
std::vector<cv::Mat> orientedGradients(const cv::Mat& tmap, int ntex, double sigma, double* theta, int norient,
                                       const cv::Mat& tsim, int useChi2, const GradientRun& run,
                                       std::vector<cv::Mat> buffers = {});

/// The colour gradients of `im` (3 channels B, G, R, 0..255), channel by channel: `consume`
/// receives the channel (0, 1, 2 for L, a, b) and its norient maps as soon as they are made; the
/// maps it leaves in the vector (h x w float, held by it alone) give their memory to the next
/// channel's. Fills `theta` as orientedGradients. An image without 3 channels throws "This is
/// currently working with color images only.", a channel outside [0, 1] "error -- pixel values
/// out of range [0,1]", both before any call of `consume`. Tells stageBegun before each channel.
void colourGradients(const cv::Mat& im, int norient, double* theta, const GradientRun& run,
                     const std::function<void(int channel, std::vector<cv::Mat>& maps)>& consume);
/// The same, as 3*norient maps, index channel*norient + o.
std::vector<cv::Mat> colourGradients(const cv::Mat& im, int norient, double* theta, const GradientRun& run);

/// The brightness gradients of `im` (B, G, R, 0..255): norient maps, index o; `theta` as in
/// orientedGradients. Tells stageBegun(Stage::Brightness) first.
std::vector<cv::Mat> brightnessGradients(const cv::Mat& im, int norient, double* theta, const GradientRun& run);

/// The three channels of `im` (3 channels B, G, R, 0..255) on [0, 1]: L*a*b* after the gamma,
/// L * 0.01, a and b mapped by (x + 73)/168 and clamped to [0, 1]. New h x w float matrices.
std::vector<cv::Mat> labUnitChannels(const cv::Mat& im);
/// Length of the diagonal of `im`, sqrt(rows^2 + cols^2): the unit of the disc radii (discRadii.h).
double imageDiagonal(const cv::Mat& im);
/// Grey level of `im` (B, G, R, 0..255; one channel is taken as grey) divided by 255, as a new
/// h x w float matrix, not clamped.
cv::Mat greyUnit(const cv::Mat& im);
/// Bin map of a [0, 1] channel: max(1, ceil(v * nbins)) as a new float matrix.
cv::Mat binMap(const cv::Mat& channel, int nbins);
/// Bin-similarity matrix: nbins x nbins floats, entry (i, j) = 1 - exp(-(c_i - c_j)^2 /
/// (2 sigma^2)) with bin centres c_k = (k + 0.5)/nbins. Owned by the caller.
cv::Mat colorsim(int nbins, double sigma);

/// Tells `stage` to the run's events, if any.
void tellStage(const GradientRun& run, Stage stage);

}  // namespace gradients
