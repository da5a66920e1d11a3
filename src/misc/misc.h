// misc: small helpers shared by the segmentation layer and the boundary cues.
//
// selectFixPt is the mouse callback with which the layer records a clicked fixation point.
#pragma once

#include <opencv2/core.hpp>

/// Mouse callback for the fixation window. `fixPt` is the address of a cv::Point; on a
/// left-button press (cv::EVENT_LBUTTONDOWN) the click position is stored into it. Every other
/// event, and `flags`, is ignored.
void selectFixPt(int event, int x, int y, int flags, void* fixPt);

// ---- c1c2c3 colour space ---------------------------------------------------------------------
//
// The boundary cues compare colours in the c1c2c3 space:
//
//     c1 = atan(R / max(G, B)),  c2 = atan(G / max(R, B)),  c3 = atan(B / max(G, R))
//
// with each denominator raised by 1e-12 so that black gives 0. Only ratios of the channels enter,
// so the result does not depend on the input's scale or on the brightness of the light; for
// non-negative input every value lies in [0, pi/2].

/// Converts `bgrImg_float` (3-channel 32-bit float, channel order B, G, R, any scale) into the
/// caller's `c1c2c3Img_float` (3-channel 32-bit float, same size): channel 0 holds c1, 1 holds c2
/// and 2 holds c3. Every pixel of the output is written.
void bgrToc1c2c3(const cv::Mat& bgrImg_float, cv::Mat& c1c2c3Img_float);

// ---- fatal ends ------------------------------------------------------------------------------
//
// Errors the segmentation layer and the interactive programs cannot recover from (unreadable input
// files, images they cannot work on) are reported with a message and end the process with exit
// status 1 through fatalExit. The library's own functions never end the process: they throw
// polarcut::Error.

/// Ends the process with exit status 1 (endProcess(1)); the caller has written the message.
[[noreturn]] void fatalExit();

/// Flushes standard output and standard error (and every other open C stream) and ends the
/// process at once with `status`, running no destructors of static objects and no exit handlers.
/// A fatal end may come while other threads still run: OpenCV's thread pool (one worker per core)
/// or the orientation workers. std::exit would destroy the process-wide objects those threads use
/// under their feet (the pool's own bookkeeping among them); this end stops every thread with the
/// process instead. Safe to call from any thread.
[[noreturn]] void endProcess(int status);
