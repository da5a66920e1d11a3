// opticalFlow: DIS optical flow between two frames.
#include "frames/opticalFlow.h"

#include <algorithm>

#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>

#include "frames/framePair.h"

namespace polarcut {

namespace {

// The DIS preset: FAST (8 x 8 patches, stride 4, 16 gradient-descent iterations per patch, 5
// variational refinement iterations per scale). Measured (README, "Cues from a second image"):
// on 640 x 480 pairs ULTRAFAST is about twice as fast but its fields are coarser, MEDIUM (finer
// finest scale, 12 x 12 patches, stride 3, 25 iterations) costs about ten times as much; FAST
// keeps 640 x 480 well under 60 ms.
constexpr int kFlowPreset = cv::DISOpticalFlow::PRESET_FAST;
// FAST stops its coarse-to-fine search at scale 2 (a quarter of the image's width), too coarse for
// small images: objects of a few tens of pixels vanish there and their motion bleeds into the
// background. The finest scale is lowered until it is at least this many pixels wide.
constexpr int kMinFinestWidth = 160;
constexpr int kPresetFinestScale = 2;
// DIS refuses frames below 12 pixels in both directions, and its 8 x 8 patches need room: smaller
// frames are extended to this size by replicating their border, and the field is cut back.
constexpr int kMinSide = 16;

// The finest scale for an image `width` pixels wide: the coarsest one, up to the preset's, that
// still keeps kMinFinestWidth pixels; 0 (full resolution) for images narrower than that.
int finestScaleFor(int width)
{
    int scale = kPresetFinestScale;
    while (scale > 0 && (width >> scale) < kMinFinestWidth)
        --scale;
    return scale;
}

}  // namespace

cv::Mat opticalFlowFromFrames(const cv::Mat& frame, const cv::Mat& next)
{
    // both frames as 8-bit grey of one size
    const cv::Mat frame_grey = greyForMatching(frame, "the image");
    const cv::Mat next_grey = greyForMatching(next, "the next frame");
    checkSameSize(frame, "the image", next, "the next frame");

    // room for DIS's patches
    cv::Mat a = frame_grey, b = next_grey;
    const int padRight = std::max(0, kMinSide - a.cols), padBottom = std::max(0, kMinSide - a.rows);
    if (padRight > 0 || padBottom > 0) {
        cv::copyMakeBorder(frame_grey, a, 0, padBottom, 0, padRight, cv::BORDER_REPLICATE);
        cv::copyMakeBorder(next_grey, b, 0, padBottom, 0, padRight, cv::BORDER_REPLICATE);
    }

    // a matcher per call: DIS keeps state between calls, and the caller may call from several threads
    cv::Ptr<cv::DISOpticalFlow> dis = cv::DISOpticalFlow::create(kFlowPreset);
    dis->setFinestScale(finestScaleFor(frame.cols));
    cv::Mat flow;
    dis->calc(a, b, flow);
    if (padRight > 0 || padBottom > 0)
        flow = flow(cv::Rect(0, 0, frame.cols, frame.rows)).clone();
    return flow;
}

}  // namespace polarcut
