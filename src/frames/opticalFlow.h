// opticalFlow: dense optical flow between two frames, with OpenCV's DIS optical flow.
//
// Dense Inverse Search (Kroeger et al., ECCV 2016) matches small patches from coarse to fine
// scales by inverse-compositional gradient descent, densifies the patch displacements by
// weighted averaging and refines the field variationally. It runs on 8-bit grey images; other
// frames are converted first (framePair.h).
//
//   flow(x, y) = (u, v): the pixel (x, y) of `frame` is seen at (x + u, y + v) in `next`,
//   in pixels, x the column (to the right) and y the row (downwards).
//
// This is the convention of the Middlebury .flo files and of cv::writeOpticalFlow, and the one the
// layer's flowU/flowV and the flow cue read. Every pixel gets a finite vector: DIS has no notion of
// an invalid match, so no filling is needed.
//
// Settings (chosen by measurement, see kFlowPreset in the source): the FAST preset, whose search
// stops at a quarter of the image's resolution, except that for images narrower than 640 pixels it
// goes on to a finer scale, so that the finest scale is at least 160 pixels wide (full resolution
// below 320 pixels).
#pragma once

#include <opencv2/core.hpp>

namespace polarcut {

/// Dense flow from `frame` to `next` (grey, B, G, R or B, G, R, A; 8-bit, 16-bit or float; the
/// same size). Returns a new 2-channel 32-bit float map of the frames' size, channel 0 the
/// horizontal component u, channel 1 the vertical component v. Throws FrameCueError (framePair.h) for an empty or unusable
/// frame or frames of different sizes; the message names "the image" and "the next frame".
/// The library API (polarcut/polarcut.h) declares the same function for its callers.
cv::Mat opticalFlowFromFrames(const cv::Mat& frame, const cv::Mat& next);

}  // namespace polarcut
