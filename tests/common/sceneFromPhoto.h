// Test scenes made from a photograph of OpenCV's sample data (the sky of "The Starry Night"): a
// textured background and a disc cut from the same texture elsewhere, so that colour and texture
// hardly tell the disc from its surroundings, shown in two frames (or two views) where the disc
// and the background move by different amounts.
#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace frametest {

/// The sky of the painting (582 x 330, B, G, R), or an empty image when opencv-doc is missing.
cv::Mat skyTexture();

/// A `size` window of `texture` whose top-left corner is `background`, with a disc of radius
/// `radius` round `centre` whose pixel p shows the texture at `object` + p.
cv::Mat camouflageFrame(const cv::Mat& texture, cv::Size size, cv::Point background, cv::Point centre,
                        int radius, cv::Point object);

/// Filled disc (255 inside, 0 outside) as camouflageFrame draws it.
cv::Mat discMask(cv::Size size, cv::Point centre, int radius);

/// Intersection over union of two masks (non-zero = inside).
double iou(const cv::Mat& a, const cv::Mat& b);

}  // namespace frametest
