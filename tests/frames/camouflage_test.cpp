// Camouflage: a disc cut from the same painted texture as its background, which colour and texture
// alone cannot separate, segmented with and without the cue computed from a second image. In the
// following frame the disc moves by 5 to 8 pixels and the background by at most 1; in the right
// view the disc has a larger disparity than the background. With the colour-and-texture detector
// alone the region found round the disc's centre overlaps the disc poorly; with the flow or the
// disparity computed by the layer it matches the disc.
//
// Measured when the test was written (IoU with the disc; the test prints them): scene "left" 0.066
// without a cue, 0.950 with the flow, 0.955 with the disparity; scene "up-right" 0.085, 0.955, 0.961.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <opencv2/imgproc.hpp>

#include "frames/framePair.h"
#include "layer/segmentationLayer.h"
#include "polarcut/polarcut.h"
#include "sceneFromPhoto.h"

namespace {

// A layer that shows its cue state and the latest region.
class InspectLayer : public segLayer
{
public:
    bool flowSet() const { return flowFLAG; }
    bool disparitySet() const { return disparityFLAG; }
    const cv::Mat& u() const { return flowU; }
    const cv::Mat& v() const { return flowV; }
    const cv::Mat& disparity() const { return dispMap; }
    cv::Mat region() const
    {
        cv::Mat m(height, width, CV_8UC1, cv::Scalar(0));
        if (!allContours.empty()) {
            const std::vector<std::vector<cv::Point>> one{*allContours.back()};
            cv::drawContours(m, one, 0, cv::Scalar(255), cv::FILLED, cv::LINE_8);
        }
        return m;
    }
};

constexpr int kW = 240;
constexpr int kH = 180;
constexpr int kRadius = kH / 4;

struct Scene
{
    const char* name;
    cv::Point centre;      // of the disc in the first frame / the left view
    cv::Point background;  // texture offset of the background in the first frame
    cv::Point object;      // texture offset of the disc's content in the first frame
    cv::Point discMotion, backgroundMotion;
    int discDisparity, backgroundDisparity;
};

const Scene kScenes[] = {
    {"left", {132, 75}, {115, 33}, {214, 80}, {-7, 0}, {0, -1}, 9, 3},
    {"up-right", {120, 87}, {219, 132}, {20, 108}, {4, -4}, {0, -1}, 8, 3},
};

struct Frames
{
    cv::Mat first, next, right, disc;
};

Frames makeFrames(const cv::Mat& sky, const Scene& s)
{
    const cv::Size size(kW, kH);
    Frames f;
    f.first = frametest::camouflageFrame(sky, size, s.background, s.centre, kRadius, s.object);
    // everything seen at p in the first frame is seen at p + motion in the next
    f.next = frametest::camouflageFrame(sky, size, s.background - s.backgroundMotion,
                                        s.centre + s.discMotion, kRadius, s.object - s.discMotion);
    // everything seen at x in the left view is seen at x - disparity in the right view
    const cv::Point db(s.backgroundDisparity, 0), dd(s.discDisparity, 0);
    f.right = frametest::camouflageFrame(sky, size, s.background + db, s.centre - dd, kRadius, s.object + dd);
    f.disc = frametest::discMask(size, s.centre, kRadius);
    return f;
}

enum class Cue { none, flow, disparity };

// The region round the disc's centre with the edge maps `grad`, `ori` of the first frame and `cue`.
double regionIoU(const Frames& f, const Scene& s, const cv::Mat& grad, const cv::Mat& ori, Cue cue)
{
    InspectLayer layer;
    layer.setImage(f.first);
    EXPECT_EQ(layer.copyToEdgeGrad(grad), 0);
    EXPECT_EQ(layer.copyToEdgeOri(ori), 0);
    if (cue == Cue::flow)
        layer.flowFromFrame(f.next);
    if (cue == Cue::disparity)
        layer.disparityFromRight(f.right);
    EXPECT_EQ(layer.generatePbBoundary(), 0);
    layer.allocateMemForContours();
    layer.assignFixPt(s.centre.x, s.centre.y);
    layer.segmentCurrFix();
    return frametest::iou(layer.region(), f.disc);
}

TEST(Camouflage, TheComputedCueFindsTheDiscThatColourAndTextureMiss)
{
    const cv::Mat sky = frametest::skyTexture();
    ASSERT_FALSE(sky.empty()) << "opencv-doc's starry_night.jpg is missing";
    for (const Scene& s : kScenes) {
        SCOPED_TRACE(s.name);
        const Frames f = makeFrames(sky, s);

        // the colour-and-texture edges of the first frame, shared by the three runs
        segLayer edges;
        edges.setImage(f.first);
        edges.edgeCGTG();
        cv::Mat grad(kH, kW, CV_32FC1), ori(kH, kW, CV_32FC1);
        ASSERT_EQ(edges.copyEdgeGrad(grad), 0);
        ASSERT_EQ(edges.copyEdgeOri(ori), 0);

        const double none = regionIoU(f, s, grad, ori, Cue::none);
        const double flow = regionIoU(f, s, grad, ori, Cue::flow);
        const double depth = regionIoU(f, s, grad, ori, Cue::disparity);
        std::fprintf(stderr, "scene %s: IoU with the disc %.3f without a cue, %.3f with flow, %.3f with disparity\n",
                     s.name, none, flow, depth);
        EXPECT_LT(none, 0.6);
        EXPECT_GE(flow, 0.9);
        EXPECT_GE(depth, 0.9);
    }
}

TEST(Camouflage, ComputedMapsHoldTheSceneMotionAndDepth)
{
    // away from the disc's rim, the maps hold the motions and disparities the scene was made with
    const cv::Mat sky = frametest::skyTexture();
    ASSERT_FALSE(sky.empty()) << "opencv-doc's starry_night.jpg is missing";
    const Scene& s = kScenes[0];
    const Frames f = makeFrames(sky, s);
    InspectLayer layer;
    layer.setImage(f.first);
    layer.flowFromFrame(f.next);
    layer.disparityFromRight(f.right);
    ASSERT_TRUE(layer.flowSet());
    ASSERT_TRUE(layer.disparitySet());
    ASSERT_EQ(layer.u().type(), CV_32FC1);
    ASSERT_EQ(layer.disparity().type(), CV_32FC1);
    const cv::Mat inside = frametest::discMask(f.disc.size(), s.centre, kRadius - 10);
    cv::Mat outside = ~frametest::discMask(f.disc.size(), s.centre, kRadius + 10);
    outside.colRange(0, 48).setTo(0);  // the left band the right view does not see
    EXPECT_NEAR(cv::mean(layer.u(), inside)[0], s.discMotion.x, 0.5);
    EXPECT_NEAR(cv::mean(layer.v(), inside)[0], s.discMotion.y, 0.5);
    EXPECT_NEAR(cv::mean(layer.u(), outside)[0], s.backgroundMotion.x, 0.5);
    EXPECT_NEAR(cv::mean(layer.v(), outside)[0], s.backgroundMotion.y, 0.5);
    EXPECT_NEAR(cv::mean(layer.disparity(), inside)[0], s.discDisparity, 0.5);
    EXPECT_NEAR(cv::mean(layer.disparity(), outside)[0], s.backgroundDisparity, 0.5);
}

TEST(Camouflage, RefusedSecondImagesLeaveTheLayerAsItWas)
{
    const cv::Mat sky = frametest::skyTexture();
    ASSERT_FALSE(sky.empty()) << "opencv-doc's starry_night.jpg is missing";
    const cv::Mat image = sky(cv::Rect(0, 0, 64, 48)).clone();
    const cv::Mat wrongSize = sky(cv::Rect(0, 0, 48, 64)).clone();
    {
        InspectLayer noImage;
        EXPECT_THROW(noImage.flowFromFrame(image), polarcut::FrameCueError);
        EXPECT_THROW(noImage.disparityFromRight(image), polarcut::FrameCueError);
        EXPECT_FALSE(noImage.flowSet());
        EXPECT_FALSE(noImage.disparitySet());
    }
    InspectLayer layer;
    layer.setImage(image);
    for (const cv::Mat& bad : {wrongSize, cv::Mat()}) {
        EXPECT_THROW(layer.flowFromFrame(bad), polarcut::FrameCueError);
        EXPECT_THROW(layer.disparityFromRight(bad), polarcut::FrameCueError);
    }
    EXPECT_FALSE(layer.flowSet());
    EXPECT_FALSE(layer.disparitySet());
    EXPECT_TRUE(layer.u().empty());
    EXPECT_TRUE(layer.disparity().empty());
}

// The library's boundary call computes the cue itself from the second image it is handed, as the
// command's --next-frame and --right do: the same map as the frame functions give, the disc found.
TEST(Camouflage, TheLibraryComputesTheCueFromTheSecondImage)
{
    const cv::Mat sky = frametest::skyTexture();
    ASSERT_FALSE(sky.empty()) << "opencv-doc's starry_night.jpg is missing";
    const Scene& s = kScenes[1];
    const Frames f = makeFrames(sky, s);
    const polarcut::EdgeMaps edges = polarcut::edges(f.first);
    for (const Cue cue : {Cue::flow, Cue::disparity}) {
        SCOPED_TRACE(cue == Cue::flow ? "flow" : "disparity");
        polarcut::Cues cues;
        if (cue == Cue::flow)
            cues.nextFrame = f.next;
        else
            cues.right = f.right;
        const polarcut::Boundary b = polarcut::boundary(edges, cues);
        const cv::Mat& computed = cue == Cue::flow ? b.flow : b.disparity;
        const cv::Mat expected = cue == Cue::flow ? polarcut::opticalFlowFromFrames(f.first, f.next)
                                                  : polarcut::disparityFromStereo(f.first, f.right);
        ASSERT_EQ(computed.type(), expected.type());
        EXPECT_EQ(cv::norm(computed, expected, cv::NORM_INF), 0.0);
        EXPECT_TRUE((cue == Cue::flow ? b.disparity : b.flow).empty());
        const polarcut::Region r = polarcut::segment(b, s.centre);
        EXPECT_GE(frametest::iou(r.mask, f.disc), 0.9);
        // the refined method keeps the region the cue found: its colour and texture models cannot
        // tell the disc from its background
        EXPECT_TRUE(b.motionOrDepthCue);
        polarcut::SegmentOptions refined;
        refined.method = polarcut::Method::Refined;
        EXPECT_EQ(cv::countNonZero(polarcut::segment(b, s.centre, refined).mask != r.mask), 0);
    }
}

}  // namespace
