// misc: small helpers shared by the segmentation layer and the boundary cues.
//
// selectFixPt is the mouse callback with which the layer records a clicked fixation point.
#pragma once

#include <opencv2/core.hpp>

/// Mouse callback for the fixation window. `fixPt` is the address of a cv::Point; on a
/// left-button press (cv::EVENT_LBUTTONDOWN) the click position is stored into it. Every other
/// event, and `flags`, is ignored.
void selectFixPt(int event, int x, int y, int flags, void* fixPt);
