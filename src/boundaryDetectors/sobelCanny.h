// sobelCanny: the fast Sobel/Canny edge detector.
//
// A Canny edge map of the grey image chooses the pixels that carry an edge at all. At exactly those
// pixels the detector writes the gradient magnitude of the lightly smoothed image into the edge
// gradient map and the direction of the edge line into the edge orientation map; every other pixel
// of both maps is 0. The gradient map is then scaled so that its strongest pixel is 1.
//
//   Canny:       thresholds 30 (linking) and 60 (seeds), 3 x 3 aperture, on the unsmoothed image
//   smoothing:   5 x 5 Gaussian, sigma 0.5, in place on the grey image
//   derivatives: 3 x 3 Scharr kernels, dx along the columns, dy along the rows (downwards)
//   magnitude:   sqrt(dx^2 + dy^2)
//   orientation: atan(-dx / dy) folded into [0, pi) (dy = 0 is replaced by 1e-11)
//
// Orientation convention (shared with the other detectors): the angle of the edge line, i.e. of
// the vector (dy, -dx) perpendicular to the intensity gradient, measured from the +x axis
// (columns, to the right) towards the +y axis (rows, downwards). A horizontal edge (intensity
// changing from row to row only) gets 0, a vertical edge pi/2. An edge pixel with no gradient at
// all gets 0.
//
// Smoothing and derivatives extend the image by replicating its outermost pixels. When no pixel
// carries a positive strength (Canny marks nothing, as on a uniform image, or every marked pixel
// has zero magnitude), there is nothing to normalise by and both maps stay all zero.
//
// It prints nothing, keeps no state and may run on several threads at once; a refusal is thrown
// as polarcut::Error, a lack of memory as std::bad_alloc.
#pragma once

#include <opencv2/core.hpp>

namespace boundary {

/// Sobel/Canny edge detector. `grey` (8-bit, 1 channel) is the grey input; on return it holds its
/// 5 x 5, sigma 0.5 Gaussian-smoothed version. `strength` and `orientation` (32-bit float,
/// 1 channel, the grey image's size) are allocated by the caller and may hold anything on entry;
/// every pixel of both is written: the normalised strength in [0, 1] and the edge direction in
/// radians in [0, pi] at Canny's edge pixels, 0 everywhere else. Other types or sizes throw
/// polarcut::Error before anything is written.
void sobelCannyEdges(cv::Mat& grey, cv::Mat& strength, cv::Mat& orientation);

}  // namespace boundary
