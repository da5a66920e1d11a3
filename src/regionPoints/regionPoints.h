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

#include <vector>

#include <opencv2/core.hpp>

namespace regionpoints {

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

}  // namespace regionpoints
