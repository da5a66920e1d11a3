// cuesFromFrames: the layer's flow and disparity computed from a second image (src/frames),
// stored where the file readers store theirs, so that the boundary map reads them the same way.
#include "frames/framePair.h"
#include "frames/opticalFlow.h"
#include "frames/stereoDisparity.h"
#include "layer/segmentationLayer.h"

int segLayer::flowFromFrame(const cv::Mat& next)
{
    if (img.empty())
        throw polarcut::FrameCueError("no image is loaded to compute the flow from");
    const cv::Mat flow = polarcut::opticalFlowFromFrames(img, next);
    cv::Mat uv[2];
    cv::split(flow, uv);
    flowU = uv[0];
    flowV = uv[1];
    flowFLAG = true;
    return 0;
}

int segLayer::disparityFromRight(const cv::Mat& right)
{
    if (img.empty())
        throw polarcut::FrameCueError("no image is loaded to compute the disparity for");
    dispMap = polarcut::disparityFromStereo(img, right, 0);
    disparityFLAG = true;
    return 0;
}
