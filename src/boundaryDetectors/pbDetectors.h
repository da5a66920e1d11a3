// pbDetectors: the probability-of-boundary detectors, colour and texture, and brightness.
//
// The colour-and-texture detector combines, per orientation o (angle o*pi/8, 8 orientations),
// the oriented gradients of L, a, b and of the texton labels in a logistic model
//     pb_o = 1 / (1 + exp(-(-4.5016 + 1.6921 L + 0.9562 a + 1.0045 b + 2.8116 T))),
// the brightness detector the brightness gradient B in pb_o = 1 / (1 + exp(-(-3.6945 + 2.743 B)))
// (brightnessCombination.h). Both then go through assembleOrientedPb (orientedPb.h): the
// orientation with the largest pb_o at every pixel, a parabola fit of radius 2.5, the thinning
// (unless it is left out) and the value of each pixel's own orientation, clamped to [0, 1].
//
// Everything here prints nothing, keeps no state between calls and may run on several threads at
// once when the run's events may; a refusal is thrown as polarcut::Error, a lack of memory as
// std::bad_alloc. Progress is told to the run's events: Stage::ColourCue, the colour channels'
// stages and orientations, Stage::TextureCue, the texture's, then Stage::CuesDone.
#pragma once

#include <functional>
#include <vector>

#include <opencv2/core.hpp>

#include "gradients/orientedGradients.h"

struct TextureBank;

namespace boundary {

/// Number of orientations of both detectors.
constexpr int kPbOrientations = 8;

/// A texture gradient: norient maps of `im`'s texture, index o for the angle pi*o/norient written
/// into `gtheta`; the maps may take the memory of `buffers` (see gradients::orientedGradients).
using TextureGradients =
    std::function<std::vector<cv::Mat>(const cv::Mat& im, int norient, double* gtheta, std::vector<cv::Mat> buffers)>;

/// The texture gradient of a texton map `tmap` (h x w float, labels 1..64) under `run`: first tells
/// Stage::Texture, then gradients::orientedGradients of the 64 labels on the chi-squared path with
/// a disc radius of 0.02 of the map's diagonal (the image's, for the map of an image). Throws as
/// orientedGradients does.
std::vector<cv::Mat> textonGradients(const cv::Mat& tmap, int norient, double* gtheta, const gradients::GradientRun& run,
                                     std::vector<cv::Mat> buffers = {});

/// The texture gradient of `im` (3 channels B, G, R, 0..255) under `run`: its grey level / 255
/// labelled with `bank`'s 64 textons, then textonGradients of the labels (Stage::Texture is told
/// once they exist).
std::vector<cv::Mat> textureGradients(const cv::Mat& im, int norient, double* gtheta, const gradients::GradientRun& run,
                                      const TextureBank& bank, std::vector<cv::Mat> buffers = {});

/// Colour-and-texture boundary probability of `im` (3 channels B, G, R, 32-bit float, 0..255),
/// with the texture gradient `texture`. Writes strengths in [0, 1] into `grad` and angles k*pi/8
/// into `ori` for every pixel of im's extent; both are 1-channel 32-bit float and at least im's
/// size (otherwise they are (re)allocated to it). `thin` false leaves out the thinning. The colour
/// gradient's refusals are thrown; `texture` is called between Stage::TextureCue and
/// Stage::CuesDone.
void colourTexturePb(const cv::Mat& im, cv::Mat& grad, cv::Mat& ori, bool thin, const gradients::GradientRun& run,
                     const TextureGradients& texture);
/// The same with textureGradients under `run` and `bank`.
void colourTexturePb(const cv::Mat& im, cv::Mat& grad, cv::Mat& ori, bool thin, const gradients::GradientRun& run,
                     const TextureBank& bank);

/// Brightness boundary probability of `im` (3 channels B, G, R, 32-bit float, 0..255) under
/// `run`, thinned: the brightness combination (brightnessCombination.h) with the gradients'
/// brightness, the parabola fit and nonMaxSuppression. `grad` and `ori` as colourTexturePb.
void brightnessPb(const cv::Mat& im, cv::Mat& grad, cv::Mat& ori, const gradients::GradientRun& run);

}  // namespace boundary
