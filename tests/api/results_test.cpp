// The library API computes what the programs compute: the same edge maps as the layer, the same
// boundary maps with each cue, the same region as the layer's first segmentation of a run; every
// image depth on the same scale; each call independent of the others unless a PolarScale joins
// them; nothing printed; progress reported.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "apiScenes.h"
#include "core/createPolarPlot.h"
#include "layer/segmentationLayer.h"
#include "polarcut/polarcut.h"
#include "testUtil.h"

namespace {

using apitest::inside;
using apitest::scene;

// A layer whose maps and contours the tests can read.
class OpenLayer : public segLayer
{
public:
    const cv::Mat& grad() const { return edgeGrad; }
    const cv::Mat& ori() const { return edgeOri; }
    const cv::Mat& boundary() const { return pbBoundary; }
    size_t numContours() const { return allContours.size(); }
    const std::vector<cv::Point>& contour(size_t i) const { return *allContours[i]; }
};

bool same(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

struct DetectorCase
{
    const char* name;
    polarcut::Detector detector;
    int (segLayer::*layerOp)();
};
void PrintTo(const DetectorCase& c, std::ostream* os) { *os << c.name; }

class ApiEdges : public ::testing::TestWithParam<DetectorCase>
{
};

TEST_P(ApiEdges, SameMapsAsTheLayer)
{
    const DetectorCase& c = GetParam();
    const cv::Mat img = scene(1);
    OpenLayer layer;
    layer.setImage(img);
    testing::internal::CaptureStdout();
    (layer.*c.layerOp)();
    testing::internal::GetCapturedStdout();

    const polarcut::EdgeMaps e = polarcut::edges(img, c.detector);
    EXPECT_TRUE(same(e.strength, layer.grad()));
    EXPECT_TRUE(same(e.orientation, layer.ori()));
    EXPECT_GT(cv::norm(e.strength, cv::NORM_INF), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Detectors, ApiEdges,
                         ::testing::Values(DetectorCase{"cgtg", polarcut::Detector::CGTG, &segLayer::edgeCGTG},
                                           DetectorCase{"bg", polarcut::Detector::BG, &segLayer::edgeBG},
                                           DetectorCase{"sobel", polarcut::Detector::Sobel, &segLayer::edgeSobel}),
                         [](const auto& info) { return std::string(info.param.name); });

// 16-bit (x 257) and double ([0, 1]) versions of an 8-bit image give its maps bit for bit; a
// float version (x / 255 rounded to float) comes back onto 0..255 within float rounding.
TEST(ApiImageDepths, SixteenBitAndFloatOnTheEightBitScale)
{
    const cv::Mat img = scene(3);
    cv::Mat img16, img64, img32;
    img.convertTo(img16, CV_16U, 257);
    img.convertTo(img64, CV_64F, 1.0 / 255);
    img.convertTo(img32, CV_32F, 1.0 / 255);
    const polarcut::EdgeMaps ref = polarcut::edges(img, polarcut::Detector::BG);
    const polarcut::EdgeMaps e32 = polarcut::edges(img32, polarcut::Detector::BG);
    EXPECT_LT(cv::norm(e32.image, ref.image, cv::NORM_INF), 1e-4);
    for (const cv::Mat& other : {img16, img64}) {
        const polarcut::EdgeMaps e = polarcut::edges(other, polarcut::Detector::BG);
        EXPECT_TRUE(same(e.image, ref.image)) << "depth " << other.depth();
        EXPECT_TRUE(same(e.strength, ref.strength)) << "depth " << other.depth();
        EXPECT_TRUE(same(e.orientation, ref.orientation)) << "depth " << other.depth();
    }
}

// The texture data read from the data folder is the compiled-in data.
TEST(ApiTextureData, FolderDataEqualsCompiledIn)
{
    const cv::Mat img = scene(2);
    polarcut::EdgeOptions fromFiles;
    fromFiles.texture = polarcut::TextureData::fromFolder(testutil::sourcePath("data"));
    const polarcut::EdgeMaps a = polarcut::edges(img, fromFiles);
    const polarcut::EdgeMaps b = polarcut::edges(img);
    EXPECT_TRUE(same(a.strength, b.strength));
    EXPECT_TRUE(same(a.orientation, b.orientation));
}

// Each cue weights the boundary map as the layer's generatePbBoundary does.
polarcut::Cues cuesOf(const cv::Mat& flow, const cv::Mat& disparity, const cv::Mat& table, const cv::Mat& mask)
{
    polarcut::Cues c;
    c.flow = flow;
    c.disparity = disparity;
    c.table = table;
    c.mask = mask;
    return c;
}

TEST(ApiBoundary, CuesAsTheLayer)
{
    const cv::Mat img = scene(0);
    cv::Mat flow(img.size(), CV_32FC2, cv::Scalar(0, 0));
    flow(cv::Rect(18, 12, 26, 20)).setTo(cv::Scalar(2.5, -1));
    cv::Mat uv[2];
    cv::split(flow, uv);
    cv::Mat disparity(img.size(), CV_32FC1, cv::Scalar(1));
    disparity(cv::Rect(18, 12, 26, 20)).setTo(4);
    const cv::Mat table(16, 16, CV_8UC3, cv::Scalar(40, 90, 160));
    cv::Mat mask_uchar(img.size(), CV_8UC1, cv::Scalar(0));
    mask_uchar(cv::Rect(18, 12, 26, 20)).setTo(255);
    cv::Mat mask_float;
    mask_uchar.convertTo(mask_float, CV_32F, 1.0 / 255);

    const polarcut::EdgeMaps e = polarcut::edges(img, polarcut::Detector::Sobel);
    struct Case
    {
        const char* name;
        polarcut::Cues cues;
        std::function<void(OpenLayer&)> layerCues;
    };
    std::vector<Case> cases = {
        {"none", {}, [](OpenLayer& l) { l.generatePbBoundary(); }},
        {"flow", cuesOf(flow, {}, {}, {}), [&](OpenLayer& l) { l.setU(uv[0]); l.setV(uv[1]); l.generatePbBoundary(); }},
        {"disparity", cuesOf({}, disparity, {}, {}), [&](OpenLayer& l) { l.setDisparity(disparity); l.generatePbBoundary(); }},
        {"table", cuesOf({}, {}, table, {}),
         [&](OpenLayer& l) { l.learnTableSurface(table, 16, 16, 16); l.generatePbBoundary(); }},
        {"flowAndTable", cuesOf(flow, {}, table, {}),
         [&](OpenLayer& l) { l.setU(uv[0]); l.setV(uv[1]); l.learnTableSurface(table, 16, 16, 16); l.generatePbBoundary(); }},
        {"mask", cuesOf({}, {}, {}, mask_uchar), [&](OpenLayer& l) { l.generatePbBoundary(mask_float); }},
    };
    for (const Case& c : cases) {
        OpenLayer layer;
        layer.setImage(img);
        layer.edgeSobel();
        c.layerCues(layer);
        const polarcut::Boundary b = polarcut::boundary(e, c.cues);
        EXPECT_TRUE(same(b.map, layer.boundary())) << c.name;
        EXPECT_TRUE(same(b.orientation, e.orientation)) << c.name;
    }
}

// Without a PolarScale a region does not depend on earlier calls; its first call equals the
// layer's first segmentation of a run, and a PolarScale carries the layer's running maximum.
TEST(ApiSegment, IndependentCallsAndTheLayersRunningScale)
{
    const cv::Mat img = scene(0);
    const polarcut::Boundary b = polarcut::boundary(polarcut::edges(img, polarcut::Detector::Sobel));
    const cv::Point a(30, 22), far(4, 4);

    const polarcut::Region alone = polarcut::segment(b, a);
    polarcut::segment(b, far);
    const polarcut::Region after = polarcut::segment(b, a);
    ASSERT_TRUE(alone.found);
    EXPECT_TRUE(same(alone.mask, after.mask));
    EXPECT_EQ(alone.contour, after.contour);
    EXPECT_GT(alone.area, 200);
    EXPECT_LT(alone.area, 26 * 20 + 100);

    // the layer, from a fresh running maximum, for the points far then a
    resetMaxIntensityForTesting();
    OpenLayer layer;
    layer.setImage(img);
    layer.edgeSobel();
    layer.generatePbBoundary();
    layer.allocateMemForContours();
    testing::internal::CaptureStdout();
    layer.assignFixPt(far.x, far.y);
    layer.segmentCurrFix();
    const size_t before = layer.numContours();
    layer.assignFixPt(a.x, a.y);
    layer.segmentCurrFix();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(layer.numContours(), before + 1);

    polarcut::PolarScale scale;
    polarcut::SegmentOptions opt;
    opt.scale = &scale;
    const polarcut::Region first = polarcut::segment(b, far, opt);
    EXPECT_GT(scale.maximum(), 0.0);
    const polarcut::Region second = polarcut::segment(b, a, opt);
    EXPECT_EQ(second.contour, layer.contour(layer.numContours() - 1));
    if (first.found) {
        EXPECT_EQ(first.contour, layer.contour(0));
    }
}

// A whole job prints nothing and reports its progress, ending at 1 for each call.
// A region's area is the pixel count of the region the programs save (its contour filled), its
// contourArea the polygon's; a contour that encloses no pixel is no region, whatever the method.
TEST(ApiSegment, AreaIsTheSavedRegionsPixelCountAndAnEmptyContourIsNoRegion)
{
    const cv::Mat img = scene(0);
    const polarcut::Boundary b = polarcut::boundary(polarcut::edges(img, polarcut::Detector::Sobel));
    for (const polarcut::Method m : {polarcut::Method::Polar, polarcut::Method::Refined}) {
        polarcut::SegmentOptions o;
        o.method = m;
        const polarcut::Region r = polarcut::segment(b, inside(0), o);
        ASSERT_TRUE(r.found) << polarcut::methodName(m);
        const cv::Mat saved = polarcut::filledRegion(r.contour, img.size());
        EXPECT_EQ(r.area, cv::countNonZero(saved)) << polarcut::methodName(m);
        EXPECT_DOUBLE_EQ(r.contourArea, cv::contourArea(r.contour)) << polarcut::methodName(m);
        EXPECT_LT(r.contourArea, static_cast<double>(r.area)) << "the polygon runs through the outline's pixel centres";
    }
    // one pixel: the cut's contour is a point
    const cv::Mat one(1, 1, CV_8UC3, cv::Scalar(10, 20, 30));
    for (const polarcut::Method m : {polarcut::Method::Polar, polarcut::Method::Refined}) {
        polarcut::SegmentOptions o;
        o.method = m;
        const polarcut::Region r =
            polarcut::segment(polarcut::boundary(polarcut::edges(one, polarcut::Detector::Sobel)), {0, 0}, o);
        EXPECT_FALSE(r.found) << polarcut::methodName(m);
        EXPECT_EQ(r.area, 0) << polarcut::methodName(m);
        EXPECT_TRUE(r.contour.empty()) << polarcut::methodName(m);
    }
}

TEST(ApiQuiet, NothingPrintedAndProgressReported)
{
    std::vector<std::pair<std::string, double>> seen;
    auto note = [&](const std::string& stage, double f) { seen.emplace_back(stage, f); };
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    polarcut::EdgeOptions eo;
    eo.progress = note;
    const polarcut::EdgeMaps e = polarcut::edges(scene(2), eo);
    polarcut::Cues cues;
    cues.progress = note;
    const polarcut::Boundary b = polarcut::boundary(e, cues);
    polarcut::SegmentOptions so;
    so.progress = note;
    const polarcut::Region r = polarcut::segment(b, inside(2), so);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(r.found);
    EXPECT_GE(r.timings.polarConversion, 0.0);
    EXPECT_GE(r.timings.cut, 0.0);

    // 32 orientation workers for the edges, then the boundary, then the two stages of the cut
    ASSERT_EQ(seen.size(), 32u + 1 + 2);
    for (size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(seen[i].first, "edges");
        EXPECT_DOUBLE_EQ(seen[i].second, (i + 1) / 32.0);
    }
    EXPECT_EQ(seen[32], std::make_pair(std::string("boundary"), 1.0));
    EXPECT_EQ(seen[33], std::make_pair(std::string("polar conversion"), 0.5));
    EXPECT_EQ(seen[34], std::make_pair(std::string("cut"), 1.0));
}

}  // namespace
