// refineRegion: a second look at the region the polar cut found around a fixation point.
//
// The polar cut closes the strongest contour around the point. It stops short on an object whose
// own texture has inner edges stronger than its outline, and it leaks where the outline fades or
// where the object is not star-shaped about the point. The refinement starts from that region and
// re-labels every pixel of the image with a minimum cut on the pixel grid:
//
// - region models: joint colour (Lab) and texton histograms of the current region against a
//   background sample (the image frame and a band around the region); every pixel's evidence is
//   the log ratio of the two models, averaged over a small neighbourhood so that a texture counts
//   as a whole and not pixel by pixel; the texture words are learnt from the image itself
//   (k-means over local derivative energies at two scales);
// - a weak prior for the polar cut's own answer, where the models do not decide;
// - boundary evidence: the cost of separating two neighbouring pixels falls with the boundary map
//   between them, so the cut follows the outline where there is one;
// - the fixation point (a small disc around it) is kept inside as a hard constraint, and the
//   result is the connected part that holds it, with its holes filled;
// - the models are learnt anew from each result, while the region still changes;
// - the background sample is the image frame alone, or the frame and a band around the region: a
//   band guards against leaks but, around a region that is only an inner part of the object, lies
//   on the object itself. Both are settled, once with the models as they are and once with
//   cautious ones (a pixel the models cannot tell apart stays outside, colour counts more than
//   texture), which keeps a region from spreading over a background of the object's colours;
// - the answer is one of these four regions or the polar cut's own, chosen by the evidence each
//   shows without the truth (RegionFeature): how strong the boundary is along its outline and
//   inside it, how much of the outline is the image frame, its shape and size against the polar
//   cut's, and how its colours and textures differ from a ring around it and from the frame. The
//   weights of that evidence are learnt by tools/learnRegionChoice from development images (see
//   regionChoiceWeights.h); the choice takes the candidate of the highest weighted sum.
//
// Everything is computed from the arguments; the function keeps no state between calls and may
// run in several threads at once. Large images are worked on at a reduced size (see
// RefineOptions::workingSize) and the result is brought back to the image's size.
#pragma once

#include <array>
#include <vector>

#include <opencv2/core.hpp>

namespace polarcut {

/// Settings of refineRegion. The defaults are those measured best on the development images.
struct RefineOptions
{
    /// Longer side of the image the cut works on (images larger than this are reduced).
    int workingSize = 320;
    /// Rounds of model learning and cutting at most; fewer when the region stops changing.
    int iterations = 6;
    /// Weight of the region evidence against the boundary term.
    double regionWeight = 1.0;
    /// Weight of the neighbour term (cost of a cut between two pixels without a boundary).
    double smoothness = 2.0;
    /// Boundary strength at which the neighbour cost has fallen to 1/e.
    double boundaryScale = 0.08;
    /// Radius (pixels at working size) over which the region evidence is averaged.
    double evidenceRadius = 3.0;
    /// Radius of the averaging in one last cut with the settled models (negative: no last cut).
    double finalRadius = -1.0;
    /// Weight of the texton histograms against the colour histograms.
    double textureWeight = 1.5;
    /// Width of the image frame taken as background sample, as a fraction of the shorter side.
    double frameFraction = 0.06;
    /// Weight, in the background model, of the frame pixels the region holds (0: the region's
    /// pixels are never background samples). A region that reaches the frame has mostly leaked.
    double frameInside = 1.0;
    /// Width of the band around the region taken as background sample, as a fraction of the
    /// square root of the region's area (0: no band).
    double bandFraction = 0.2;
    /// Weight of one band pixel in the background model against one frame pixel.
    double bandWeight = 0.2;
    /// Evidence added inside the polar cut's region and taken away outside it: where the models
    /// do not decide, the polar cut's answer stands.
    double polarPrior = 0.3;
    /// Evidence taken away everywhere: a pixel the models cannot tell apart stays outside.
    double bias = 0.0;
    /// Boundary strength that stops the refinement: it goes no further from the polar cut's
    /// region than a path that crosses no boundary this strong reaches (1: no limit).
    double barrier = 0.3;
    /// bias and textureWeight of the cautious candidates.
    double cautiousBias = 0.5;
    double cautiousTexture = 0.7;
    /// When the refined region and the polar cut's region overlap at least this much (IoU), the
    /// polar cut's region is returned as it is.
    double keepPolar = 0.9;
    /// Settle the four candidates and choose between them and the polar cut's region by their
    /// evidence; when false, settle once with the band's weight and the models as they are.
    bool choose = true;
};

/// The evidence measured for every candidate region, at working size.
enum RegionFeature {
    OutlineStrength,      ///< log(0.01 + mean boundary strength along the outline), the image
                          ///< frame counting as a weak boundary
    InnerStrength,        ///< log(0.01 + mean boundary strength inside, 2 pixels or more from
                          ///< the outline)
    FrameShare,           ///< share of the outline on the image frame
    Compactness,          ///< log(perimeter^2 / (4 pi area)), 0 for a disc
    AreaShare,            ///< log of the share of the image the region covers
    GrowthOverPolar,      ///< log of the region's area over the polar cut's
    PolarOverlap,         ///< IoU with the polar cut's region
    ColourAgainstRing,    ///< 1 - Bhattacharyya coefficient of the Lab histograms: region vs a ring
    TextureAgainstRing,   ///<   around it (width as the band), and the same for the texture words
    ColourAgainstFrame,   ///< the same against the image frame outside the region
    TextureAgainstFrame,
    kRegionFeatures
};

/// The short name of a feature (a column name of the learning tool's tables).
const char* regionFeatureName(int feature);

/// One region refineRegion may return, and its evidence.
struct RegionCandidate
{
    const char* name = "";
    cv::Mat mask;  ///< 8-bit, the image's size, 255 inside: what refineRegion returns when it chooses it
    std::array<double, kRegionFeatures> features{};
};

/// The candidates refineRegion chooses from, the polar cut's region first (arguments and
/// exceptions as refineRegion). Only the polar cut's region when there is nothing to learn from;
/// a refinement that kept less than 2% of the polar cut's area (it shrank onto the fixation) is
/// left out.
std::vector<RegionCandidate> refineCandidates(const cv::Mat& bgr, const cv::Mat& boundary, const cv::Mat& orientation,
                                              cv::Point fixation, const cv::Mat& polarMask,
                                              const RefineOptions& options = {});

/// The weighted sum of a candidate's evidence the choice ranks by (regionChoiceWeights.h).
double regionChoiceScore(const RegionCandidate& candidate);

/// Refines the region `polarMask` (8-bit, 1 channel, the image's size, inside > 0) found around
/// `fixation` in the colour image `bgr` (8-bit B, G, R). `boundary` and `orientation` are the
/// boundary map (32-bit float in [0, 1]) and edge orientation map the region was cut from, of the
/// image's size. Returns an 8-bit mask of the image's size, 255 inside and 0 outside, that always
/// holds the fixation point. When the input gives no background to learn from (the region covers
/// the whole frame, or the image is narrower than 8 pixels at the working size) the region comes
/// back unchanged. Throws polarcut::Error for arguments of the wrong type or size, or a fixation
/// outside the image.
cv::Mat refineRegion(const cv::Mat& bgr, const cv::Mat& boundary, const cv::Mat& orientation,
                     cv::Point fixation, const cv::Mat& polarMask, const RefineOptions& options = {});

}  // namespace polarcut
