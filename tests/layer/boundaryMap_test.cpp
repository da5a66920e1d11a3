// Assembly of the boundary map from the edge maps and the cues the layer holds, and from an
// object mask.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "layer/segmentationLayer.h"
#include "misc/misc.h"
#include "pbBoundary/pbBoundary.h"

namespace {

// 120 x 90 (diagonal 150): every cue has a disc of its own size (radii 1, 2, 3 and 3).
constexpr int W = 120;
constexpr int H = 90;
// Bins per colour channel, so a histogram has 16 * 16 * 16 = 4096 entries. The layer and the
// expected maps must use the same number, or their surface weights would differ.
constexpr int kBins = 16;

// The accessors return references to the layer's own members, so a later call of
// generatePbBoundary shows through them. Copying the returned cv::Mat copies only the header and
// still shares the pixels.
class BoundaryLayer : public segLayer
{
public:
    const cv::Mat& boundary() const { return pbBoundary; }
    const cv::Mat& grad() const { return edgeGrad; }
    const std::vector<double>& table() const { return groundColorHist_3D; }
};

// A scene whose cues all change somewhere along its edges, each in its own place.
struct Scene
{
    cv::Mat colour, edge, ori, u, v, disparity, table;

    Scene()
    {
        // The fixed seed makes each Scene identical. The draws run in sequence, so adding or
        // moving one changes all the random data after it.
        cv::RNG rng(5);
        colour.create(H, W, CV_8UC3);
        rng.fill(colour, cv::RNG::UNIFORM, 0, 256);
        // The left half has exactly the table's colour and the right half is noise, so the surface
        // cue changes at column 60.
        colour(cv::Rect(0, 0, 60, H)).setTo(cv::Scalar(20, 160, 90));
        table = cv::Mat(6, 6, CV_8UC3, cv::Scalar(20, 160, 90));
        edge = cv::Mat::zeros(H, W, CV_32FC1);
        ori.create(H, W, CV_32FC1);
        rng.fill(ori, cv::RNG::UNIFORM, 0.0, CV_PI);
        // About a fifth of the 10800 pixels become edges, with strengths from 0.05 up to 1; the
        // rest stay 0. Strengths are drawn only for the chosen pixels.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (rng.uniform(0.0, 1.0) < 0.2)
                    edge.at<float>(y, x) = static_cast<float>(rng.uniform(0.05, 1.0));
        // Flow is (2.5, -1) in columns 30 to 69 and rows 20 to 49, and zero elsewhere. The
        // disparity patch covers columns 50 to 99 and rows 40 to 79, so the two cues have
        // different outlines and weight different edges.
        u = cv::Mat::zeros(H, W, CV_32FC1);
        u(cv::Rect(30, 20, 40, 30)).setTo(2.5);
        v = cv::Mat::zeros(H, W, CV_32FC1);
        v(cv::Rect(30, 20, 40, 30)).setTo(-1);
        disparity = cv::Mat::zeros(H, W, CV_32FC1);
        disparity(cv::Rect(50, 40, 50, 40)).setTo(1.5);
    }

    // A layer holding the image, the edge maps and the chosen cues.
    void load(BoundaryLayer& layer, bool flow, bool surface, bool disp) const
    {
        // The ASSERT macros return from the enclosing function, which is why load has to be void.
        layer.setImage(colour.clone());
        ASSERT_EQ(layer.copyToEdgeGrad(edge), 0);
        ASSERT_EQ(layer.copyToEdgeOri(ori), 0);
        // Both components are needed: a layer given only u is refused by generatePbBoundary, as
        // the flowWithoutV case shows.
        if (flow) {
            layer.setU(u.clone());
            layer.setV(v.clone());
        }
        if (surface)
            layer.learnTableSurface(table, kBins, kBins, kBins);
        if (disp) {
            ASSERT_EQ(layer.setDisparity(disparity), 0);
        }
    }

    // Each cue's weighted map, made with the cue functions directly.
    cv::Mat flowMap() const
    {
        // The cue functions change the map they are given, so each expected map starts from a
        // fresh clone of the edge strengths. Their arguments must match what the layer passes,
        // because the results are compared for exact equality.
        cv::Mat m = edge.clone(), own = cv::Mat::zeros(H, W, CV_32FC1);
        calcPbBoundaryWtFlow(m, ori, own, u, v, 8);
        return m;
    }
    cv::Mat surfaceMap(const std::vector<double>& hist) const
    {
        // The colours are converted to float before bgrToc1c2c3, and the result image is allocated
        // beforehand. The test repeats these steps for the table picture, so that image and
        // histogram lie in the same colour space.
        cv::Mat f, c123(H, W, CV_32FC3);
        colour.convertTo(f, CV_32F);
        bgrToc1c2c3(f, c123);
        cv::Mat m = edge.clone(), own = cv::Mat::zeros(H, W, CV_32FC1);
        calcPbBoundaryWtSurface(c123, m, ori, own, hist.data(), 8, kBins, kBins, kBins);
        return m;
    }
    cv::Mat disparityMap() const
    {
        cv::Mat m = edge.clone();
        calcPbBoundaryWtDisparity(m, ori, disparity, 8);
        return m;
    }
};

bool sameMap(const cv::Mat& a, const cv::Mat& b)
{
    // Size and type are compared first because cv::norm throws when they differ. The match must be
    // exact, with no tolerance.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// ---- the combination table ----------------------------------------------------------------------

enum class Expect { EdgeGrad, Flow, Surface, Disparity, MaxSurfaceFlow, MaxSurfaceDisparity };

// The three flags say which cues the layer is loaded with, and the last member which map must come
// out of them.
struct CombinationCase
{
    const char* name;
    bool flow, surface, disp;
    Expect expect;
};

void PrintTo(const CombinationCase& c, std::ostream* os) { *os << c.name; }

class BoundaryCombination : public ::testing::TestWithParam<CombinationCase>
{
};

TEST_P(BoundaryCombination, FollowsTheCueTable)
{
    const CombinationCase& c = GetParam();
    Scene scene;
    BoundaryLayer layer;
    scene.load(layer, c.flow, c.surface, c.disp);
    ASSERT_EQ(layer.generatePbBoundary(), 0);

    // The expected histogram is built here from the table picture instead of being read from the
    // layer, so a wrong histogram in the layer shows up as a differing map.
    std::vector<double> hist(kBins * kBins * kBins);
    // The lambda is called on the spot and yields the converted table as the only picture of the
    // list, matching the count of 1 passed after it.
    getColorHist({[&] {
                     cv::Mat f, c123(scene.table.size(), CV_32FC3);
                     scene.table.convertTo(f, CV_32F);
                     bgrToc1c2c3(f, c123);
                     return c123;
                 }()},
                 1, hist.data(), kBins, kBins, kBins);
    cv::Mat expected;
    // Where two cues combine, the larger of the two separately weighted values is expected at each
    // pixel; the second weighting is not applied on top of the first.
    switch (c.expect) {
    case Expect::EdgeGrad: expected = scene.edge; break;
    case Expect::Flow: expected = scene.flowMap(); break;
    case Expect::Surface: expected = scene.surfaceMap(hist); break;
    case Expect::Disparity: expected = scene.disparityMap(); break;
    case Expect::MaxSurfaceFlow: cv::max(scene.surfaceMap(hist), scene.flowMap(), expected); break;
    case Expect::MaxSurfaceDisparity: cv::max(scene.surfaceMap(hist), scene.disparityMap(), expected); break;
    }
    EXPECT_TRUE(sameMap(layer.boundary(), expected));
    // the cues do change the map, so the cases tell the combinations apart
    if (c.expect != Expect::EdgeGrad) {
        // The comparison gives a mask that is non-zero wherever a pixel differs from the plain
        // edge map. Without more than 100 such pixels, a layer that ignored its cues could pass.
        EXPECT_GT(cv::countNonZero(layer.boundary() != scene.edge), 100);
    }
}

// All eight combinations of the three flags are listed. Flow takes precedence over disparity, so
// disparity counts only when there is no flow; the surface cue is combined with whichever of the
// two is used.
INSTANTIATE_TEST_SUITE_P(
    Flags, BoundaryCombination,
    ::testing::Values(CombinationCase{"none", false, false, false, Expect::EdgeGrad},
                      CombinationCase{"flow", true, false, false, Expect::Flow},
                      CombinationCase{"surface", false, true, false, Expect::Surface},
                      CombinationCase{"disparity", false, false, true, Expect::Disparity},
                      CombinationCase{"flowSurface", true, true, false, Expect::MaxSurfaceFlow},
                      CombinationCase{"surfaceDisparity", false, true, true, Expect::MaxSurfaceDisparity},
                      CombinationCase{"flowDisparity", true, false, true, Expect::Flow},
                      CombinationCase{"all", true, true, true, Expect::MaxSurfaceFlow}),
    [](const ::testing::TestParamInfo<CombinationCase>& info) { return std::string(info.param.name); });

TEST(BoundaryMap, WithoutCuesIsASeparateCopyOfTheEdgeMap)
{
    Scene scene;
    BoundaryLayer layer;
    scene.load(layer, false, false, false);
    ASSERT_EQ(layer.generatePbBoundary(), 0);
    ASSERT_TRUE(sameMap(layer.boundary(), layer.grad()));
    // Equal contents would not reveal shared memory, so the data pointers are compared too.
    EXPECT_NE(layer.boundary().data, layer.grad().data);
    // A header copy that shares the layer's pixels: setTo therefore writes into the layer's
    // boundary map, and the gradient map must not change with it.
    cv::Mat shown = layer.boundary();
    shown.setTo(0.75);
    EXPECT_TRUE(sameMap(layer.grad(), scene.edge));
}

TEST(BoundaryMap, FlowDisparityAndAllThreeMatchTheirFlowOnlyAndFlowSurfaceLayers)
{
    Scene scene;
    BoundaryLayer flowOnly, flowDisp, flowSurface, all;
    scene.load(flowOnly, true, false, false);
    scene.load(flowDisp, true, false, true);
    scene.load(flowSurface, true, true, false);
    scene.load(all, true, true, true);
    for (BoundaryLayer* l : {&flowOnly, &flowDisp, &flowSurface, &all})
        ASSERT_EQ(l->generatePbBoundary(), 0);
    EXPECT_TRUE(sameMap(flowDisp.boundary(), flowOnly.boundary()));
    EXPECT_TRUE(sameMap(all.boundary(), flowSurface.boundary()));
    // Shows that the surface cue matters in this scene; otherwise the equality above would hold
    // even for a layer that dropped it.
    EXPECT_FALSE(sameMap(all.boundary(), flowOnly.boundary()));
}

TEST(BoundaryMap, NextCallReplacesTheMapAndTakesInNewCues)
{
    Scene scene;
    BoundaryLayer layer;
    scene.load(layer, false, false, false);
    layer.generatePbBoundary();
    // Shares its pixels with the layer's first map. The last check of the test thus fails if the
    // second call writes into the old buffer instead of giving the layer a new one.
    const cv::Mat first = layer.boundary();
    layer.setU(scene.u.clone());
    layer.setV(scene.v.clone());
    EXPECT_TRUE(sameMap(layer.boundary(), scene.edge));  // not updated until asked
    layer.generatePbBoundary();
    EXPECT_TRUE(sameMap(layer.boundary(), scene.flowMap()));
    EXPECT_TRUE(sameMap(first, scene.edge));
}

// The first two flags choose which edge maps the layer receives; setUOnly adds a flow without its
// v component.
struct RefusalCase
{
    const char* name;
    bool grad, ori, setUOnly;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class BoundaryRefused : public ::testing::TestWithParam<RefusalCase>
{
};

TEST_P(BoundaryRefused, PrintsAndReturnsOneLeavingTheMapAlone)
{
    const RefusalCase& c = GetParam();
    Scene scene;
    BoundaryLayer layer;
    layer.setImage(scene.colour.clone());
    if (c.grad)
        layer.copyToEdgeGrad(scene.edge);
    if (c.ori)
        layer.copyToEdgeOri(scene.ori);
    if (c.setUOnly)
        layer.setU(scene.u.clone());
    // Standard output is captured only around the call, so the comparison covers the whole text it
    // prints, including the leading line break and the lack of one at the end.
    testing::internal::CaptureStdout();
    EXPECT_EQ(layer.generatePbBoundary(), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, c.setUOnly ? "\n generatePbBoundary(): the data of a cue is missing"
                              : "\n generatePbBoundary(): the edge maps are missing");
    // No earlier call has filled the map, so it must still be empty after the refusal.
    EXPECT_TRUE(layer.boundary().empty());
}

// flowWithoutV has both edge maps, so that the call gets past the check for them and reports the
// missing cue; the other three cases set no cue at all.
INSTANTIATE_TEST_SUITE_P(States, BoundaryRefused,
                         ::testing::Values(RefusalCase{"noEdgeMaps", false, false, false},
                                           RefusalCase{"noOrientation", true, false, false},
                                           RefusalCase{"noGradient", false, true, false},
                                           RefusalCase{"flowWithoutV", true, true, true}),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- the object-mask overload -------------------------------------------------------------------

TEST(BoundaryFromMask, WeightsWithTheMaskAloneAndLeavesItUntouched)
{
    Scene scene;
    BoundaryLayer layer;
    // All three cues are loaded, yet the expected map below is weighted by the mask alone, so any
    // influence of a cue would make the comparison fail.
    scene.load(layer, true, true, true);  // the flags play no part
    cv::Mat objMask = cv::Mat::zeros(H, W, CV_32FC1);
    cv::circle(objMask, cv::Point(60, 45), 25, cv::Scalar(1), cv::FILLED);
    // A deep copy: a plain assignment would share the pixels and could not reveal a change to the
    // mask.
    const cv::Mat before = objMask.clone();
    ASSERT_EQ(layer.generatePbBoundary(objMask), 0);

    cv::Mat expected = scene.edge.clone(), own = cv::Mat::zeros(H, W, CV_32FC1);
    calcPbBoundaryWtObjMask(expected, scene.ori, objMask, own, 8);
    EXPECT_TRUE(sameMap(layer.boundary(), expected));
    EXPECT_TRUE(sameMap(objMask, before));
    EXPECT_TRUE(sameMap(layer.grad(), scene.edge));
}

struct MaskFatalCase
{
    const char* name;
    int type;
    cv::Size size;  // empty: no mask
    const char* message;
};

void PrintTo(const MaskFatalCase& c, std::ostream* os) { *os << c.name; }

class BoundaryFromMaskFatal : public ::testing::TestWithParam<MaskFatalCase>
{
};

TEST_P(BoundaryFromMaskFatal, ReportsAndEndsWithStatus1)
{
    const MaskFatalCase& c = GetParam();
    Scene scene;
    cv::Mat objMask;
    // cv::Size() is 0x0 and counts as empty, so the mask stays an empty Mat and the type of that
    // case is not used.
    if (!c.size.empty())
        objMask = cv::Mat(c.size, c.type, cv::Scalar::all(1));
    // EXPECT_EXIT runs the block in a child process, so the exit ends only that child. The pattern
    // is matched against the child's standard error; its anchors demand that nothing else is
    // printed there.
    EXPECT_EXIT(
        {
            BoundaryLayer layer;
            scene.load(layer, false, false, false);
            layer.generatePbBoundary(objMask);
        },
        ::testing::ExitedWithCode(1), std::string("^") + c.message + "$");
}

// Each mask that is present breaks one rule only: the two- and three-channel masks have the right
// size, and the 120x89 mask has one channel and is a single row short.
INSTANTIATE_TEST_SUITE_P(
    Masks, BoundaryFromMaskFatal,
    ::testing::Values(MaskFatalCase{"missing", CV_32FC1, cv::Size(), "mask is empty or is not a gray image"},
                      MaskFatalCase{"threeChannels", CV_32FC3, cv::Size(W, H), "mask is empty or is not a gray image"},
                      MaskFatalCase{"twoChannels", CV_32FC2, cv::Size(W, H), "mask is empty or is not a gray image"},
                      MaskFatalCase{"wrongSize", CV_32FC1, cv::Size(W, H - 1), "mask size does not match the image size"}),
    [](const ::testing::TestParamInfo<MaskFatalCase>& info) { return std::string(info.param.name); });

}  // namespace
