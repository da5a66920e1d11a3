// textureGradient: texton assignment and the texture gradient.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

// ---- texton assignment -----------------------------------------------------------------------

// ---- texture gradient ------------------------------------------------------------------------
//
// Texture gradient: the grey level of the image (scaled to [0, 1]) is labelled with its 64
// textons and the label map goes through the oriented half-disc gradient (tgmo, chi-squared
// distance) with a disc radius of 0.02 of the image diagonal.

/// Texture gradient of `im` (3 channels B, G, R, 32-bit float, 0..255): norient new h x w float
/// matrices, index o for the angle pi*o/norient, which is written into `gtheta`. Prints
/// "\n\ttexture:" and one " ." per finished orientation.
std::vector<cv::Mat> detTG(const cv::Mat& im, int norient, double* gtheta);
