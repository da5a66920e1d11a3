// reducedResolution: the fast path for large images.
//
// The detectors' cost grows faster than the pixel count (their half discs are a fixed share of
// the image diagonal), and so does the polar cut's (its plot is as wide as the image diagonal).
// The reduced-resolution path (polarcut::EdgeOptions::workingPixels and
// SegmentOptions::workingPixels) runs both on a copy shrunk to a working size:
// - edge maps: the detector runs on the image shrunk with area averaging; its strength map comes
//   back to the image's size by bilinear interpolation, its orientation map by nearest neighbour,
//   and the strength is thinned again across the edges by nonMaxSuppressionOriented
//   (boundaryDetectors/orientedPb.h; interpolation widens a one-pixel edge of the shrunk map to a
//   ridge as wide as the shrink factor, where the full path's edges are one pixel wide: the polar
//   cut, which collects the strength along rays, would see every boundary several times stronger
//   than the full path does);
// - regions: the boundary map (at the image's size, cues included) is shrunk by taking, in each
//   working pixel's block of image pixels, the strongest pixel with its orientation; the region
//   is cut at the working size around the fixation point's working pixel and brought back to the
//   image's size by bilinear interpolation of the 0/255 mask, halfway being inside.
// The working size keeps the image's aspect ratio and has at most the given number of pixels;
// an image that has no more pixels than that takes the full-resolution path unchanged.
#pragma once

#include <opencv2/core.hpp>

namespace reduced {

/// Working size of a w x h image for at most `maxPixels` pixels: w x h itself when it has no more
/// (or when `maxPixels` <= 0), otherwise the largest size of the same aspect ratio within the
/// budget (each side at least 1).
cv::Size workingSize(int w, int h, long long maxPixels);

/// The boundary map `pb` and orientation map `ori` (CV_32FC1, same size) shrunk to `working`:
/// in each working pixel's block, the largest `pb` value and the orientation of the first pixel
/// (in row order) that holds it.
void shrinkBoundary(const cv::Mat& pb, const cv::Mat& ori, cv::Size working, cv::Mat& pbSmall,
                    cv::Mat& oriSmall);

/// The working pixel of the image point `p` of an image of `full` size.
cv::Point workingPoint(cv::Point p, cv::Size full, cv::Size working);

/// A 0/255 region mask of the working size brought to `full` size (CV_8UC1, 0/255).
cv::Mat enlargeMask(const cv::Mat& small, cv::Size full);

}  // namespace reduced
