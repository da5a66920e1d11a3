// polarcut/polarcut.h: the polarcut library, for programs of your own.
//
// polarcut segments, from one colour image and one fixation point, the region that contains the
// point. Three calls, each a function of values:
//
//     polarcut::EdgeMaps e = polarcut::edges(image, polarcut::Detector::CGTG);   // edge detector
//     polarcut::Boundary b = polarcut::boundary(e, cues);                        // cue-weighted map
//     polarcut::Region   r = polarcut::segment(b, {x, y});                       // polar min-cut
//
// `edges` gives per pixel the probability of an object boundary (the edge map) and the direction
// of the edge line (radians in [0, pi), from +x towards +y, rows downwards); `boundary` weights
// the edge map by how much the optional cues (optical flow, disparity, a table-top colour, an
// object mask) differ across each edge; `segment` finds, in polar co-ordinates around the point,
// the closed contour along the strongest boundary evidence and returns the region inside it.
//
// Images: 3-channel B, G, R (OpenCV's order) of 8 bits, 16 bits or float/double in [0, 1]; every
// computation sees them on the 0..255 scale of image/pixelScale.h, so an 8-bit image and its
// 16-bit or float version (exactly representable) give the same maps.
//
// Errors: bad input throws polarcut::Error (a std::runtime_error whose message is the one the
// programs print for the same fault); exhausted memory throws std::bad_alloc. Nothing here ends
// the process, prints, or keeps state between calls: the functions may be called from several
// threads at once. The only state across calls is what the caller keeps: a TextureData value (the
// texture detector's filter bank, loaded once) and, if wanted, a PolarScale object.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "polarcut/error.h"

struct TextureBank;

namespace polarcut {

/// Progress of a long call: `stage` names the step ("edges", "boundary", "polar conversion",
/// "cut"), `fraction` in [0, 1] how much of the call is done. Called on the calling thread only.
using Progress = std::function<void(const std::string& stage, double fraction)>;

/// The edge detectors: colour and texture gradients (the default, slowest and best), brightness
/// gradient, Sobel/Canny (fast).
enum class Detector { CGTG, BG, Sobel };

// Names of the choices: each of Detector, Method and Resolution has one table of names (in the
// order of the enum), which the headless command, the server, the Python module and the batch
// runner all read; messages list the choices from it.

/// `names` as messages list them: "a, b or c".
std::string choiceList(const std::vector<std::string>& names);

/// The detectors' names: "cgtg", "bg", "sobel".
const std::vector<std::string>& detectorNames();
/// The detector called `name` (one of detectorNames()); throws polarcut::Error for any other.
Detector detectorNamed(const std::string& name);
/// The name of `d`, as detectorNamed takes it.
std::string detectorName(Detector d);

/// The texture detector's filter bank and textons, loaded once and shared by copies of the value.
/// The default value is the data compiled into the library.
class TextureData
{
public:
    /// The compiled-in data.
    TextureData();
    /// The three files "texture_filterbank_13.txt", "texture_filterbank_19.txt", "textons.txt"
    /// of `folder`; throws polarcut::Error when one is missing or short.
    static TextureData fromFolder(const std::string& folder);

    /// The filter bank and textons (the library's internal form).
    const ::TextureBank& bank() const;

private:
    std::shared_ptr<const ::TextureBank> bank_;
};

struct EdgeOptions
{
    Detector detector = Detector::CGTG;
    TextureData texture;  ///< used by Detector::CGTG
    Progress progress;    ///< optional
    /// The fast path for large images: with a value > 0, an image of more pixels than this has
    /// its edges found on a copy shrunk (area averaging) to at most this many pixels (same aspect
    /// ratio, see workingSize), and the maps brought back to the image's size (strength bilinear,
    /// orientation nearest). Not the detector's own arithmetic: the maps differ from the full
    /// path's. 0 (the default): the detector sees the image itself.
    long long workingPixels = 0;
};

/// The size a `workingPixels` budget (EdgeOptions, SegmentOptions) gives an image of `size`:
/// `size` itself when it has no more pixels or the budget is 0, else the largest size of the
/// same aspect ratio within the budget.
cv::Size workingSize(cv::Size size, long long workingPixels);

/// The budget the headless command gives the fast path (about 1095 x 821 for a 4:3 image).
constexpr long long kFastPathWorkingPixels = 900000;

/// The budget the fast path gives the cut (SegmentOptions::workingPixels): the polar cut's region
/// depends on the resolution it is cut at far more than the edge maps do (its plot has a column
/// per pixel of radius), so every image the headless command takes by default (its --max-pixels,
/// 25 million pixels) is cut at its own size; only larger ones are cut on a shrunk copy.
constexpr long long kFastPathCutPixels = 25000000;

/// Which path an image takes: Full always the full-resolution path; Auto the fast path (edges
/// found within kFastPathWorkingPixels, the cut made within kFastPathCutPixels) for an image of
/// more than kAutoReducedAbovePixels pixels, the full-resolution path for smaller ones. The
/// headless command, the server and the batch runner default to Auto; the library's options
/// default to the full path (workingPixels 0).
enum class Resolution { Auto, Full };

/// Above this many pixels (1920 x 1080 and up) Resolution::Auto takes the fast path: the full
/// path's cost grows as pixels^1.5 (11.5 s at 2000 x 1500 on two cores, the fast path 2.3 s),
/// while the fast path's regions score as well against true masks (they are not the same
/// segmentation: see the README).
constexpr long long kAutoReducedAbovePixels = 2000000;

/// The resolutions' names: "auto", "full".
const std::vector<std::string>& resolutionNames();
/// The resolution called `name` (one of resolutionNames()); throws polarcut::Error for any other.
Resolution resolutionNamed(const std::string& name);
/// The name of `r`, as resolutionNamed takes it.
std::string resolutionName(Resolution r);

/// The working budgets of one path: `edges` for EdgeOptions::workingPixels, `cut` for
/// SegmentOptions::workingPixels (0: full resolution).
struct WorkingPixels
{
    long long edges = 0;
    long long cut = 0;
};
/// The budgets `r` gives an image of `size`.
WorkingPixels workingPixelsFor(cv::Size size, Resolution r);

/// The image (as 3-channel float B, G, R, 0..255) with its edge map and edge orientation map.
struct EdgeMaps
{
    cv::Mat image;        ///< CV_32FC3, B, G, R on 0..255: the image every later step sees
    cv::Mat strength;     ///< CV_32FC1 in [0, 1]: probability of a boundary
    cv::Mat orientation;  ///< CV_32FC1, radians in [0, pi): direction of the edge line
    Detector detector = Detector::CGTG;
};

/// Edge maps of `bgr` (see the image rules above; throws polarcut::Error for an empty image, one
/// without 3 channels, of another depth, or a float image with a value outside [0, 1] or not finite).
EdgeMaps edges(const cv::Mat& bgr, const EdgeOptions& options);
EdgeMaps edges(const cv::Mat& bgr, Detector detector = Detector::CGTG);

/// The optional cues of a boundary map; an empty matrix is a cue not given. Each has the image's
/// width and height (the table image excepted) and only finite values.
struct Cues
{
    cv::Mat flow;       ///< optical flow to the next frame: CV_32FC2 (u, v) as cv::readOpticalFlow gives
    cv::Mat disparity;  ///< stereo disparity: 1 channel, 32-bit float (other depths converted)
    cv::Mat table;      ///< a picture of the table surface: B, G, R like the image, any size
    /// Object mask, 1 channel: 8-bit (above 127 is the object) or float/double in [0, 1]. With a
    /// mask the other cues play no part.
    cv::Mat mask;
    Progress progress;  ///< optional
    /// The following frame of a sequence (an image like the segmented one, of its size): the flow
    /// is computed from the image to it with opticalFlowFromFrames. Excludes `flow`.
    cv::Mat nextFrame;
    /// The right view of a rectified stereo pair whose left view is the segmented image (of its
    /// size): the disparity is computed with disparityFromStereo. Excludes `disparity`.
    cv::Mat right;
};

/// The boundary map with the orientation map it was made with (segment needs both).
struct Boundary
{
    cv::Mat map;          ///< CV_32FC1 in [0, 1]
    cv::Mat orientation;  ///< CV_32FC1, the edge orientation map
    cv::Mat image;        ///< CV_8UC3, the image on the 8-bit scale (Method::Refined learns from it)
    /// The map was weighted by a flow, disparity or mask cue: evidence that colour and texture do
    /// not show, so Method::Refined keeps the polar cut's region for it (see segment).
    bool motionOrDepthCue = false;
    cv::Mat flow;         ///< the flow computed from Cues::nextFrame (CV_32FC2), else empty
    cv::Mat disparity;    ///< the disparity computed from Cues::right (CV_32FC1), else empty
};

/// Boundary map of `edges` weighted by `cues`; throws polarcut::Error for a cue of the wrong
/// size, channel count or depth, or with a value that is not finite, and for a cue given twice
/// (`flow` with `nextFrame`, `disparity` with `right`).
Boundary boundary(const EdgeMaps& edges, const Cues& cues = Cues());

// ---- cues computed from frames ------------------------------------------------------------------
//
// Both take images like `edges` does (grey, B, G, R or B, G, R, A; 8-bit, 16-bit or float in
// [0, 1]) of one size, and throw polarcut::Error for an empty or unusable image or a size mismatch.

/// Dense optical flow from `frame` to `next` with OpenCV's DIS optical flow (FAST preset):
/// CV_32FC2, (u, v) per pixel of `frame`, as .flo files hold it.
cv::Mat opticalFlowFromFrames(const cv::Mat& frame, const cv::Mat& next);
/// Dense disparity of the rectified pair `left`, `right` with OpenCV's semi-global block matching
/// (3-way), searched in [0, range) pixels (0: width / 8 rounded up to a multiple of 16), invalid
/// matches filled along the rows from the farther neighbour. CV_32FC1, in pixels.
cv::Mat disparityFromStereo(const cv::Mat& left, const cv::Mat& right, int range = 0);

/// The running normalisation of the polar plots of several segmentations, as the interactive
/// programs keep it for their whole run: every plot is divided by the largest plot value seen so
/// far. Without one, each segmentation scales its plot by its own maximum. One object must not be
/// used by two threads at once.
class PolarScale
{
public:
    double maximum() const { return maximum_; }
    double* data() { return &maximum_; }

private:
    double maximum_ = 0;
};

/// How the region is found: the polar cut's region as it is, or that region refined with colour
/// and texture models of the region and its surroundings and the boundary map in a minimum cut on
/// the pixel grid (src/refine/refineRegion.h). Refined finds the object better where its own
/// texture has inner edges stronger than its outline, or where the polar region leaks; it needs
/// the image, and costs a few per cent more at 640 x 480.
enum class Method { Polar, Refined };

/// The methods' names: "polar", "refined".
const std::vector<std::string>& methodNames();
/// The method called `name` (one of methodNames()); throws polarcut::Error for any other.
Method methodNamed(const std::string& name);
/// The name of `m`, as methodNamed takes it.
std::string methodName(Method m);

struct SegmentOptions
{
    /// Cross-call normalisation (see PolarScale); null: each call on its own.
    PolarScale* scale = nullptr;
    Progress progress;  ///< optional
    Method method = Method::Polar;
    /// For Method::Refined: the image the maps were made from, 8-bit B, G, R of the maps' size.
    /// segment(const Boundary&, ...) takes Boundary::image when this is empty.
    cv::Mat image;
    /// The fast path for large images: with a value > 0, a map of more pixels than this is cut on
    /// a copy shrunk to at most this many pixels (each working pixel the strongest boundary of
    /// its block, with its orientation), and the region brought back to the map's size
    /// (bilinear, halfway inside); Method::Refined refines at the working size too, on `image`
    /// shrunk (area averaging). 0 (the default): the cut sees the map itself.
    long long workingPixels = 0;
    /// Points (x column, y row) that belong to the region, each with its 3 x 3 neighbourhood, and
    /// points that do not: corrections of a region found from the fixation alone. The region is
    /// then one 4-connected piece without holes that holds the fixation and every inside point's
    /// neighbourhood and no outside point (every method, both paths). The fixation's polar cut
    /// keeps the outside points out of its star-shaped region, and the method's region from it
    /// is corrected: each point takes over what is geodesically nearer to it, across the boundary
    /// map, than to any point of the other side, within its own polar cut and a few times its
    /// distance to the outline; the refined method then settles the colours (GrabCut's models);
    /// what is left unmet is mended on the pixel grid along the boundary evidence
    /// (src/regionPoints/regionPoints.h). A point outside the image, an outside point on
    /// the fixation or in an inside point's neighbourhood, and a point given on both sides are
    /// refused. Adding a point is a new call with the maps already computed.
    std::vector<cv::Point> inside;
    std::vector<cv::Point> outside;
    /// The fixation's own region, as Region::fixationRegion reported it for a call with the same
    /// maps, fixation, method, scale and outside points: given (8-bit, the maps' size), it is not
    /// cut again, and an inside point added costs only what it changes (the full-resolution path;
    /// the fast path cuts it again). Empty: the call cuts it.
    cv::Mat fixationRegion;
};

/// Seconds spent in the stages of one segmentation.
struct Timings
{
    double polarConversion = 0;
    double cut = 0;
    double refinement = 0;  ///< Method::Refined only
};

/// A segmented region.
struct Region
{
    cv::Mat mask;                     ///< CV_8UC1, the image's size: 255 inside, 0 outside
    std::vector<cv::Point> contour;   ///< outer contour of the region when it is one piece, else empty
    bool found = false;               ///< the region is one closed piece (contour is set) of at least one pixel
    long long area = 0;               ///< pixels of the region the programs save, filledRegion(contour) (0 when not found)
    double contourArea = 0;           ///< area inside the contour polygon, square pixels (0 when not found)
    Timings timings;
    std::vector<cv::Point> inside;    ///< the inside points it was cut with (SegmentOptions::inside)
    std::vector<cv::Point> outside;   ///< the outside points it was cut with (SegmentOptions::outside)
    /// The fixation's own region, before the points' corrections: the method's region about the
    /// fixation, its polar cut keeping the outside points out of their rays (0 / 255, the image's
    /// size; the full-resolution path): SegmentOptions::fixationRegion of a next call that adds
    /// inside points.
    cv::Mat fixationRegion;
};

/// Segments the region around `fixation` (x column, y row) in `boundaryMap` (CV_32FC1 in [0, 1],
/// finite) with `orientation` (CV_32FC1, finite, same size). Throws polarcut::Error for maps of
/// the wrong type or size, for a fixation outside them, for points it refuses (SegmentOptions::inside),
/// and for Method::Refined without an image of their size.
Region segment(const cv::Mat& boundaryMap, const cv::Mat& orientation, cv::Point fixation,
               const SegmentOptions& options = SegmentOptions());
/// The same on a Boundary. Method::Refined refines with Boundary::image, except on a map weighted by
/// a flow, disparity or mask cue (Boundary::motionOrDepthCue): there the cue is what separates the
/// object, which the refinement's colour and texture models cannot see (on camouflaged objects they
/// undo what the cue found), so the polar cut's region is returned as Method::Polar gives it.
Region segment(const Boundary& boundary, cv::Point fixation, const SegmentOptions& options = SegmentOptions());

// ---- cue files ----------------------------------------------------------------------------------
//
// Strict readers of the cue files, the ones the headless command reads its --flow, --flow-text and
// --disparity files with. They throw polarcut::Error instead of ending the process, and refuse
// what the layer's readers let through: a path that is not a readable file, values that are not
// finite, fewer or more lines than pixels, anything but spaces or tabs around the numbers of a
// line, a .flo file of another length than its header says. Every message names the file ("flow
// file '<path>' ...", "cannot read disparity file '<path>': ...") and, for text, the line.

/// A Middlebury .flo file (its tag, int32 width and height, then u, v float pairs row by row, as
/// misc/floFormat.h decodes it) as CV_32FC2. With width and height > 0, the file must have that size.
cv::Mat readFlo(const std::string& path, int width = 0, int height = 0);
/// A text flow file: one line "u v" per pixel, rows top to bottom, width * height lines. CV_32FC2.
cv::Mat readFlowText(const std::string& path, int width, int height);
/// A text disparity file: one number per line and pixel, width * height lines. CV_32FC1.
cv::Mat readDisparityText(const std::string& path, int width, int height);

// ---- what the front ends share ------------------------------------------------------------------
//
// The headless command, the server, Python and the batch runner describe and write a segmentation
// the same way through these.

/// One half-disc radius of a detector: the gradient it belongs to ("colour_L", "colour_a",
/// "colour_b", "texture", "brightness") and its length in pixels.
struct DiscRadius
{
    std::string name;
    double pixels = 0;
};
/// The disc radii `d` uses on an image of `size` (fractions of its diagonal): the colour channels'
/// and the texture's for CGTG, the brightness's for BG, none for Sobel.
std::vector<DiscRadius> discRadii(Detector d, cv::Size size);

/// The region the programs save for `contour`: the contour filled (its outline included, 8-connected)
/// in an image of `size`, CV_8UC1 with 255 inside. Empty when the contour encloses nothing (no
/// contour, a point or a line), which the programs count as no region.
cv::Mat filledRegion(const std::vector<cv::Point>& contour, cv::Size size);

/// Makes glibc's malloc keep freed blocks of up to 32 MB in this process for reuse, instead of
/// mapping them afresh for each map of a segmentation and unmapping them when freed: the detector's
/// maps and the polar cut's search memory are then pages already touched (on virtual machines the
/// first touch of a page can cost more than the work on it; at a corner of a 640 x 480 photo the
/// cut takes about a third less time). For a process that segments and ends (the command, a batch
/// worker); a long-lived server should give its memory back. Does nothing without glibc.
void keepFreedMemoryForReuse();

}  // namespace polarcut
