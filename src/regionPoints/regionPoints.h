// regionPoints: the points a region is asked for with, besides its fixation, and what they
// demand of it.
//
// An inside point belongs to the region with its 3 x 3 neighbourhood (the part of it within the
// image); an outside point does not belong to it; the region is one 4-connected piece, without
// holes, that holds the fixation. checkPoints refuses points that cannot be met; meetPoints
// mends a region a cut found into the nearest one that meets them:
//
// - the inside points' neighbourhoods are added and the outside points taken away;
// - of what is left, the 4-connected piece of the fixation is kept; an inside point outside it is
//   joined to it along the path that crosses the least boundary evidence (a path through the
//   region's other pieces costs little), three pixels wide, kept off the outside points;
// - the piece's holes are filled, except that an outside point in a hole is let out by a channel
//   three pixels wide to the outside, along the strongest boundary evidence;
// - repeated until every point is met.
//
// Nothing here prints, ends the process or keeps state; refusals are thrown as polarcut::Error.
#pragma once

#include <functional>
#include <vector>

#include <opencv2/core.hpp>

namespace regionpoints {

/// The length, in pixels, of a step across boundary evidence 1 in the paths and distances here (a
/// step across none is one pixel long).
constexpr float kStepPerEvidence = 100.0f;
/// How far a point's correction reaches, in multiples of its distance to the region's outline.
constexpr double kPointReach = 2.0;
/// Rounds of colour modelling of colourSettled.
constexpr int kColourRounds = 2;
/// Sure background of colourSettled beyond this many times the root of the region's area.
constexpr double kSureBackground = 0.15;
/// Longer side of the image colourSettled works on.
constexpr int kColourSide = 320;
/// The sure object (background) about an inside (outside) point in colourSettled: a disc of this
/// many times the point's distance to the region's outline (at least 3 pixels), what the point
/// itself decided.
constexpr double kPointCore = 0.8;

/// A region's fixation and its points (x column, y row).
struct RegionPoints
{
    cv::Point fixation;
    std::vector<cv::Point> inside;
    std::vector<cv::Point> outside;

    bool any() const { return !inside.empty() || !outside.empty(); }
};

/// Refuses (polarcut::Error) points that cannot be met in an image of `size`: an inside or
/// outside point outside it, an outside point on the fixation, a point given both inside and
/// outside, an outside point in the 3 x 3 neighbourhood of an inside point. The fixation itself
/// is the caller's to check.
void checkPoints(cv::Size size, const RegionPoints& points);

/// True when `region` (8-bit, nonzero inside) is one 4-connected piece holding the fixation and
/// the inside points' neighbourhoods, no outside point, and no hole.
bool meetsPoints(const cv::Mat& region, const RegionPoints& points);

/// The region `region` (8-bit, the image's size, nonzero inside) mended to meet `points` (see the
/// file comment), as 0 / 255, with `boundary` (CV_32FC1 in [0, 1], the same size) the evidence
/// the joins and channels follow. Throws polarcut::Error when the points cannot all be met.
cv::Mat meetPoints(const cv::Mat& region, const cv::Mat& boundary, const RegionPoints& points);

/// A region cut about `centre` that keeps the points `keptOut` out (the polar cut about the point),
/// 0 / 255 of the image's size.
using PointCut = std::function<cv::Mat(cv::Point centre, const std::vector<cv::Point>& keptOut)>;

/// `base` (0 / 255, the region from the fixation alone) corrected by the points, before
/// meetPoints: each point flips the pixels of the other side that are geodesically nearer to it
/// than to any point of the side they are on (distance: kStepPerEvidence per unit of `boundary`'s
/// 3 x 3 maximum crossed, one per pixel; the image frame counts as an outside point for what an
/// inside point gains), within the point's own cut (`cutAbout`, keeping out the points of the
/// other side, the fixation among the inside ones) and within kPointReach times the point's
/// distance to `base`'s outline. Where an inside and an outside point would both flip a pixel,
/// the inside point wins.
cv::Mat correctedRegion(const cv::Mat& base, const cv::Mat& boundary, const RegionPoints& points,
                        const PointCut& cutAbout);

/// `region` (0 / 255) settled by colour models of it and its surroundings (OpenCV's GrabCut,
/// kColourRounds rounds, from `region` as probable object, the pixels farther from it than
/// kSureBackground times the square root of its area as sure background, a disc of radius 3 at
/// the fixation and discs of kPointCore times their distance to the outline (at least 3) at the
/// inside points as sure object and at the outside points as sure background),
/// worked at a longer side of at most kColourSide pixels. `bgr` is the 8-bit colour image.
/// Returns `region` itself when either side is too small to model.
cv::Mat colourSettled(const cv::Mat& bgr, const cv::Mat& region, const RegionPoints& points);

/// The pixels of `domain` (nonzero) geodesically nearer to a pixel of `positive` than to one of
/// `negative` (both nonzero masks; only their pixels within the domain count), as 0 / 255: the
/// distance is the least sum, along a 4-connected path within the domain, of `step` (CV_32FC1,
/// positive) of the pixels entered. Pixels that no seed reaches are not taken.
cv::Mat geodesicallyNearer(const cv::Mat& domain, const cv::Mat& step, const cv::Mat& positive, const cv::Mat& negative);

}  // namespace regionpoints
