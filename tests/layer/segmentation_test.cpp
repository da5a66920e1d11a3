// Segmentation through the layer: contour storage, the refusals, the one-contour rule, segmenting
// every fixation point, and the files the layer writes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "layer/segmentationLayer.h"
#include "testUtil.h"

namespace {

using testutil::TempDir;

// Runs the segmentation layer on synthetic images and checks its status codes, its exact console
// text and the PNG files it writes. Tests that segment start from ringLayer, which sets the image,
// copies both edge maps and builds the boundary map. They then need allocateMemForContours and a
// fixation point before a segment call can succeed. InspectLayer opens the layer's inner state, so
// a test can count contours or plant a boundary map directly, while captureStdout and inDir
// isolate the printed text and the relative file names.
class InspectLayer : public segLayer
{
public:
    size_t numContours() const { return allContours.size(); }
    bool hasStorage() const { return storage != nullptr; }
    void keep(std::vector<std::vector<cv::Point>> contours) { keepIfSingle(contours); }
    // The clone keeps the layer's map independent of the caller's matrix. Setting it here lets
    // savePbBoundary be tested with chosen values, without running generatePbBoundary.
    void setBoundary(const cv::Mat& pb) { pbBoundary = pb.clone(); }
};

// Edge maps of a circle of radius `r` around `c`: strength 1 on the ring, orientation tangent.
void ringMaps(int w, int h, cv::Point c, double r, cv::Mat& grad, cv::Mat& ori)
{
    grad = cv::Mat(h, w, CV_32FC1, cv::Scalar(0));
    ori = cv::Mat(h, w, CV_32FC1, cv::Scalar(0));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double dx = x - c.x, dy = y - c.y;
            // Half a pixel either way gives a ring about one pixel thick. With r = 12, the offset
            // (12, 0) is on it and (12, 3) too, at 12.37, while (11, 0) and (13, 0) are off.
            if (std::abs(std::hypot(dx, dy) - r) <= 0.5) {
                grad.at<float>(y, x) = 1.0f;
                double t = std::atan2(dy, dx) + CV_PI / 2;  // tangent of the circle
                // fmod keeps the sign of its first argument and t can be as low as -pi/2, so a
                // full turn is added first to land in [0, pi). The rightmost ring pixel gets pi/2,
                // a vertical edge, and the topmost gets 0, a horizontal one.
                t = std::fmod(t + 2 * CV_PI, CV_PI);
                ori.at<float>(y, x) = static_cast<float>(t);
            }
        }
}

// A layer with a 64x48 image, a ring of radius 12 round (32, 24) as its edge maps, and its
// boundary map built from them.
void ringLayer(InspectLayer& layer, int w = 64, int h = 48, cv::Point c = {32, 24}, double r = 12)
{
    layer.setImage(cv::Mat(h, w, CV_8UC3, cv::Scalar(90, 120, 150)));
    cv::Mat grad, ori;
    ringMaps(w, h, c, r, grad, ori);
    // A failed ASSERT leaves only this helper, not the test that called it, so the test would go
    // on with a half-prepared layer.
    ASSERT_EQ(layer.copyToEdgeGrad(grad), 0);
    ASSERT_EQ(layer.copyToEdgeOri(ori), 0);
    ASSERT_EQ(layer.generatePbBoundary(), 0);
}

std::string captureStdout(const std::function<void()>& fn)
{
    // GoogleTest allows one stdout capture at a time, so calls must not be nested. A failing
    // EXPECT inside `fn` prints to stdout as well, so its text ends up in the returned string.
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

TEST(SegLayerSegment, RingGivesOneContourWhoseMaskIsTheInside)
{
    InspectLayer layer;
    ringLayer(layer);
    layer.allocateMemForContours();
    layer.assignFixPt(32, 24);
    std::string out = captureStdout([&] { EXPECT_EQ(layer.segmentCurrFix(), 0); });
    // rfind with position 0 can match only at the start, so this is a prefix test and whatever is
    // printed afterwards is left open.
    EXPECT_EQ(out.rfind("\n segmenting for the fixation point = (32, 24)\n", 0), 0u) << out;
    ASSERT_EQ(layer.numContours(), 1u);

    TempDir dir;
    const std::string prefix = dir.file("ring");
    EXPECT_EQ(layer.saveRegions(prefix.c_str()), 0);
    // IMREAD_UNCHANGED keeps the stored channel count and depth; the default mode would convert to
    // three channels and defeat the type check below.
    cv::Mat region = cv::imread(prefix + "_region_1.png", cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(region.empty());
    ASSERT_EQ(region.type(), CV_8UC1);
    int wrong = 0;
    for (int y = 0; y < region.rows; ++y)
        for (int x = 0; x < region.cols; ++x) {
            const double d = std::hypot(x - 32.0, y - 24.0);
            // Distances from 10.5 to 13.5 are not judged, since the outline may fall on either
            // side of the ring. A pixel at distance 10 must be 255 and one at 14 must be 0.
            if (std::abs(d - 12) <= 1.5)
                continue;  // the one-pixel band around the ring
            const bool insideRing = d < 12;
            wrong += (region.at<uchar>(y, x) == 255) != insideRing;
            EXPECT_TRUE(region.at<uchar>(y, x) == 0 || region.at<uchar>(y, x) == 255);
        }
    EXPECT_EQ(wrong, 0);
    // access returns -1 for a file that does not exist: one contour must give exactly one numbered
    // file.
    EXPECT_EQ(access((prefix + "_region_2.png").c_str(), F_OK), -1);
}

TEST(SegLayerSegment, RefusalsChangeNothing)
{
    InspectLayer layer;
    ringLayer(layer);
    layer.assignFixPt(32, 24);
    // The boundary map and the point are ready here, so the missing contour storage is the sole
    // reason for the refusal.
    std::string out = captureStdout([&] { EXPECT_EQ(layer.segmentCurrFix(), 1); });
    EXPECT_EQ(out, "\n allocate memory before segmenting");
    out = captureStdout([&] { EXPECT_EQ(layer.segmentAllFixs(), 1); });
    EXPECT_EQ(out, "\n allocate memory before segmenting");
    EXPECT_EQ(layer.numContours(), 0u);

    layer.allocateMemForContours();
    struct Case
    {
        cv::Point p;
        int status;
    };
    // In a 64x48 image x runs from 0 to 63 and y from 0 to 47. The first four points lie one step
    // beyond each side; the last is the far corner, still legal.
    const Case cases[] = {{{64, 24}, 1}, {{-1, 24}, 1}, {{32, 48}, 1}, {{32, -1}, 1}, {{63, 47}, 0}};
    for (const Case& c : cases) {
        // Points add up in the layer over the loop, and segmentCurrFix must judge the newest one.
        // The final case therefore succeeds despite the four bad points assigned before it.
        layer.assignFixPt(c.p.x, c.p.y);
        out = captureStdout([&] { EXPECT_EQ(layer.segmentCurrFix(), c.status) << c.p; });
        if (c.status == 1)
            EXPECT_EQ(out, "\n the fixation point outside of the image!") << c.p;
        else
            EXPECT_NE(out.find("segmenting for the fixation point = (63, 47)"), std::string::npos);
    }
}

TEST(SegLayerSegment, OnlyASingleOuterContourIsKept)
{
    InspectLayer layer;
    layer.setImage(cv::Mat(48, 64, CV_8UC3, cv::Scalar(0)));
    layer.allocateMemForContours();
    cv::Mat blobs(48, 64, CV_8UC1, cv::Scalar(0));
    cv::rectangle(blobs, cv::Rect(5, 5, 10, 10), 255, cv::FILLED);
    cv::rectangle(blobs, cv::Rect(30, 20, 10, 10), 255, cv::FILLED);
    std::vector<std::vector<cv::Point>> two;
    // RETR_EXTERNAL returns outer outlines only, and the two squares do not touch, so this yields
    // exactly two contours.
    cv::findContours(blobs, two, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    ASSERT_EQ(two.size(), 2u);
    // Two contours or none leave the layer's list as it was; only a list of exactly one is added.
    layer.keep(two);
    EXPECT_EQ(layer.numContours(), 0u);
    layer.keep({});
    EXPECT_EQ(layer.numContours(), 0u);
    layer.keep({two[0]});
    EXPECT_EQ(layer.numContours(), 1u);
}

TEST(SegLayerSegment, AllFixationsInTurn)
{
    InspectLayer layer;
    ringLayer(layer, 100, 100, {50, 50}, 20);
    layer.allocateMemForContours();
    layer.assignFixPt(5, 5);
    // A point outside the image is accepted when assigned and is refused only once segmentation
    // reaches it.
    layer.assignFixPt(-1, 3);
    layer.assignFixPt(7, 7);
    // The status is 0 although the second point is skipped: one bad point does not fail the whole
    // run.
    const std::string out = captureStdout([&] { EXPECT_EQ(layer.segmentAllFixs(), 0); });
    const size_t first = out.find("\n segmenting fixNo.1");
    const size_t second = out.find("\n 2th fixation point outside of the image!");
    // Numbers are 1-based positions in the point list, so the skipped point still uses up number 2
    // and the next one is 3.
    const size_t third = out.find("\n segmenting fixNo.3");
    ASSERT_NE(first, std::string::npos) << out;
    ASSERT_NE(second, std::string::npos) << out;
    ASSERT_NE(third, std::string::npos) << out;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    // Both usable points lie outside the ring, and each adds a contour only if its result is a
    // single outline, so just the upper bound is checked.
    EXPECT_LE(layer.numContours(), 2u);
    // getFixPt counts from 0, unlike the printed numbers, so index 2 is the third point.
    EXPECT_EQ(layer.getFixPt(2), cv::Point(7, 7));
}

TEST(SegLayerContours, StorageLifecycle)
{
    InspectLayer layer;
    ringLayer(layer);
    layer.allocateMemForContours();
    layer.assignFixPt(32, 24);
    captureStdout([&] { layer.segmentCurrFix(); });
    ASSERT_EQ(layer.numContours(), 1u);
    layer.allocateMemForContours();  // an existing storage is kept with its contours
    EXPECT_TRUE(layer.hasStorage());
    EXPECT_EQ(layer.numContours(), 1u);
    layer.clearAllContours();
    EXPECT_EQ(layer.numContours(), 0u);
    EXPECT_TRUE(layer.hasStorage());
    // Clearing drops the contours but not the storage, so segmenting works again without another
    // allocation.
    captureStdout([&] { layer.segmentCurrFix(); });
    EXPECT_EQ(layer.numContours(), 1u);
    // Deallocation drops the contours together with the storage, so the count must fall to 0 too.
    layer.deallocateMemForContours();
    EXPECT_FALSE(layer.hasStorage());
    EXPECT_EQ(layer.numContours(), 0u);
    layer.deallocateMemForContours();  // twice is harmless
}

// ---- saved files ---------------------------------------------------------------------------

// Runs `fn` with the working directory set to `dir`.
void inDir(const std::string& dir, const std::function<void()>& fn)
{
    char old[4096];
    // The working directory belongs to the whole process, so the old one is recorded before the
    // change and restored after `fn`. A failed ASSERT inside `fn` returns from `fn` alone and the
    // restore still runs; an exception would skip it.
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    fn();
    ASSERT_EQ(chdir(old), 0);
}

TEST(SegLayerSave, RegionsNamedByPrefixAndNumber)
{
    InspectLayer layer;
    ringLayer(layer, 100, 100, {50, 50}, 20);
    layer.allocateMemForContours();
    TempDir dir;
    // Having no contours is not an error: the call returns 0 and writes no file.
    inDir(dir.path(), [&] { EXPECT_EQ(layer.saveRegions("out"), 0); });
    EXPECT_EQ(access(dir.file("out_region_1.png").c_str(), F_OK), -1) << "nothing kept, nothing written";

    layer.assignFixPt(50, 50);
    captureStdout([&] { layer.segmentCurrFix(); });
    // This point is about 5.4 from the centre, well inside the radius of 20. Its contour joins the
    // first instead of replacing it, which gives the two numbered files below.
    layer.assignFixPt(45, 52);
    captureStdout([&] { layer.segmentCurrFix(); });
    ASSERT_EQ(layer.numContours(), 2u);
    // With "_region_2.png" the name is 163 characters long, so a prefix cut short would show up as
    // a missing file.
    const std::string longPrefix(150, 'p');
    inDir(dir.path(), [&] {
        layer.saveRegions("out");
        // A null prefix drops the joining underscore as well, giving "region_1.png".
        layer.saveRegions(nullptr);
        layer.saveRegions(longPrefix.c_str());
    });
    for (const std::string name : {"out_region_1.png", "out_region_2.png", "region_1.png", "region_2.png"}) {
        cv::Mat m = cv::imread(dir.file(name), cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(m.empty()) << name;
        EXPECT_EQ(m.at<uchar>(50, 50), 255) << name;
        EXPECT_EQ(m.at<uchar>(0, 0), 0) << name;
    }
    EXPECT_EQ(access(dir.file(longPrefix + "_region_2.png").c_str(), F_OK), 0);
}

TEST(SegLayerSave, EdgeAndBoundaryMapsAs8Bit)
{
    InspectLayer layer;
    layer.setImage(cv::Mat(2, 3, CV_8UC3, cv::Scalar(0)));
    cv::Mat grad = (cv::Mat_<float>(2, 3) << 0.25f, 1.0f, 1.7f, 0.0f, -0.3f, 0.5f);
    ASSERT_EQ(layer.copyToEdgeGrad(grad), 0);
    layer.setBoundary(grad);
    TempDir dir;
    inDir(dir.path(), [&] {
        EXPECT_EQ(layer.saveEdgeMap(nullptr), 0);
        EXPECT_EQ(layer.saveEdgeMap("a"), 0);
        EXPECT_EQ(layer.savePbBoundary(nullptr), 0);
        EXPECT_EQ(layer.savePbBoundary("a"), 0);
    });
    // Values are scaled by 255, rounded and clamped: 0.25 gives 63.75 and so 64, 0.5 gives 127.5
    // and so 128, 1.7 stops at 255 and -0.3 at 0.
    const cv::Mat expected = (cv::Mat_<uchar>(2, 3) << 64, 255, 255, 0, 0, 128);
    for (const std::string name : {"gradientMap.png", "a_gradientMap.png", "pbBoundary.png", "a_pbBoundary.png"}) {
        cv::Mat m = cv::imread(dir.file(name), cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(m.empty()) << name;
        ASSERT_EQ(m.type(), CV_8UC1) << name;
        // The infinity norm is the largest difference at any pixel, so 0 means the images are
        // identical.
        EXPECT_EQ(cv::norm(m, expected, cv::NORM_INF), 0) << name;
    }
}

TEST(SegLayerSave, MissingMapsAreRefused)
{
    InspectLayer layer;
    // With an image present, the refusals below can come only from the missing maps.
    layer.setImage(cv::Mat(2, 3, CV_8UC3, cv::Scalar(0)));
    TempDir dir;
    inDir(dir.path(), [&] {
        std::string out = captureStdout([&] { EXPECT_EQ(layer.saveEdgeMap(nullptr), 1); });
        EXPECT_EQ(out, "\nWarning: no edge assigned yet");
        out = captureStdout([&] { EXPECT_EQ(layer.savePbBoundary(nullptr), 1); });
        EXPECT_EQ(out, "\nWarning: probabilistic boundary not calculated yet");
    });
    EXPECT_EQ(access(dir.file("gradientMap.png").c_str(), F_OK), -1);
}

TEST(SegLayerSave, FixationImageWithDots)
{
    InspectLayer layer;
    layer.setImage(cv::Mat(48, 64, CV_8UC3, cv::Scalar(200, 10, 10)));
    const cv::Point pts[] = {{10, 10}, {40, 30}, {60, 5}};
    for (const auto& p : pts)
        layer.assignFixPt(p.x, p.y);
    TempDir dir;
    const std::string prefix = dir.file("f");
    const std::string out = captureStdout([&] { EXPECT_EQ(layer.saveFixPtsImage(prefix.c_str()), 0); });
    EXPECT_EQ(out, "\n inside saveFixPtsImage function : number of fixation points= 3");
    cv::Mat m = cv::imread(prefix + "_fixPts.png");
    ASSERT_FALSE(m.empty());
    for (const auto& p : pts) {
        EXPECT_EQ(m.at<cv::Vec3b>(p), cv::Vec3b(0, 255, 0)) << p;
        // at takes row then column here, whereas the Point form above takes x then y. Five pixels
        // left of the centre is the edge of the dot.
        EXPECT_EQ(m.at<cv::Vec3b>(p.y, p.x - 5), cv::Vec3b(0, 255, 0)) << p;  // radius 5
    }
    // (25, 25) is over 15 pixels from the nearest dot, so it must keep the image colour; PNG is
    // lossless, which makes the exact comparison valid.
    EXPECT_EQ(m.at<cv::Vec3b>(25, 25), cv::Vec3b(200, 10, 10));
}

TEST(SegLayerDisplay, RefusalsPrintTheirWarnings)
{
    struct Case
    {
        const char* what;
        std::function<int(segLayer&)> call;
        const char* message;
    };
    const Case cases[] = {
        {"displayImg", [](segLayer& l) { return l.displayImg(1); }, "\nWarning: no image assigned yet"},
        {"displayMask", [](segLayer& l) { return l.displayMask(1); }, "\nWarning: no mask assigned yet"},
        {"displayEdge", [](segLayer& l) { return l.displayEdge(1); }, "\nWarning: no edge assigned yet"},
        {"displayPbBoundary", [](segLayer& l) { return l.displayPbBoundary(1); },
         "\nWarning: probabilistic boundary not calculated yet"},
        {"displayFlowMag", [](segLayer& l) { return l.displayFlowMag(1); }, "\nWarning: no flow assigned yet"},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh layer. All but displayImg also get an image, so that the warning
        // is about the item named and not about a missing image.
        segLayer layer;
        if (std::string(c.what) != "displayImg")
            layer.setImage(cv::Mat(4, 4, CV_8UC3, cv::Scalar(0)));
        const std::string out = captureStdout([&] { EXPECT_EQ(c.call(layer), 1) << c.what; });
        EXPECT_EQ(out, c.message) << c.what;
    }
}

}  // namespace
