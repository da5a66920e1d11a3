// The refinement of the polar cut's region: its guarantees (the fixation inside, the whole frame
// for a uniform image, refused arguments) and the shapes it is for (a textured object on a
// background of the same mean colour, an object that is not star-shaped about the point).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "base/error.h"
#include "fixtures.h"
#include "pipeline.h"
#include "refine/refineRegion.h"
#include "testUtil.h"

namespace {

using polarcut::refineRegion;
using qualitytest::polarCut;
using qualitytest::score;

// ---- the fixation is always inside ----------------------------------------------------------

struct InsideCase
{
    const char* name;
    cv::Point fix;
    int polar;     // 0: empty region, 1: a disc holding the point, 2: a disc away from the point
    bool noise;    // noise image and boundary map instead of flat ones
};

class FixationInside : public testing::TestWithParam<InsideCase>
{
};

TEST_P(FixationInside, ResultHoldsThePoint)
{
    const InsideCase c = GetParam();
    constexpr int w = 64, h = 48;
    cv::Mat img(h, w, CV_8UC3, cv::Scalar(90, 120, 150)), boundary(h, w, CV_32FC1, cv::Scalar(0));
    if (c.noise) {
        cv::RNG rng(7);
        rng.fill(img, cv::RNG::UNIFORM, 0, 256);
        rng.fill(boundary, cv::RNG::UNIFORM, 0.0, 1.0);
    }
    const cv::Mat ori(h, w, CV_32FC1, cv::Scalar(0));
    cv::Mat polar(h, w, CV_8UC1, cv::Scalar(0));
    if (c.polar == 1)
        cv::circle(polar, c.fix, 10, cv::Scalar(255), cv::FILLED);
    if (c.polar == 2)
        cv::circle(polar, cv::Point(w - 1 - c.fix.x, h - 1 - c.fix.y), 6, cv::Scalar(255), cv::FILLED);
    const cv::Mat out = refineRegion(img, boundary, ori, c.fix, polar);
    ASSERT_EQ(out.size(), img.size());
    ASSERT_EQ(out.type(), CV_8UC1);
    EXPECT_EQ(out.at<uchar>(c.fix), 255);
    // 0 and 255 only
    EXPECT_EQ(cv::countNonZero(out == 0) + cv::countNonZero(out == 255), w * h);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FixationInside,
    testing::Values(InsideCase{"EmptyRegionFlat", {30, 20}, 0, false}, InsideCase{"EmptyRegionNoise", {30, 20}, 0, true},
                    InsideCase{"DiscNoise", {32, 24}, 1, true}, InsideCase{"DiscElsewhereNoise", {10, 10}, 2, true},
                    InsideCase{"TopLeftCorner", {0, 0}, 1, true}, InsideCase{"BottomRightCorner", {63, 47}, 1, true},
                    InsideCase{"BottomRightCornerEmpty", {63, 47}, 0, false}),
    [](const testing::TestParamInfo<InsideCase>& i) { return std::string(i.param.name); });

// ---- a uniform image ---------------------------------------------------------------------------

TEST(RefineRegion, UniformImageGivesTheWholeFrameLikeThePolarCut)
{
    const cv::Mat img(48, 64, CV_8UC3, cv::Scalar(40, 160, 200));
    const cv::Point fix(20, 30);
    const auto s = polarCut(img, fix);
    // the plain cut closes along the frame (all but a few pixels at the corners)
    ASSERT_GE(cv::countNonZero(s.polar), 0.97 * 64 * 48);
    const cv::Mat out = refineRegion(img, s.boundary, s.orientation, fix, s.polar);
    EXPECT_EQ(cv::countNonZero(out != s.polar), 0) << "the refinement keeps the plain cut's region";
}

// ---- a textured disc on a background of the same mean colour ------------------------------------

TEST(RefineRegion, FindsATexturedDiscOnABackgroundOfTheSameMeanColour)
{
    constexpr int w = 200, h = 150;
    const cv::Point2d centre(100, 75);
    constexpr double radius = 40;
    cv::Mat img;
    testutil::texturedDisc(w, h, centre, radius).convertTo(img, CV_8UC3);
    cv::Mat disc(h, w, CV_8UC1, cv::Scalar(0));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            disc.at<uchar>(y, x) = std::hypot(x - centre.x, y - centre.y) <= radius ? 255 : 0;
    for (const cv::Point fix : {cv::Point(100, 75), cv::Point(125, 60)}) {
        const auto s = polarCut(img, fix);
        const cv::Mat out = refineRegion(img, s.boundary, s.orientation, fix, s.polar);
        const double iou = score(out, disc).IoU;
        std::printf("fixation (%d,%d): IoU plain %.3f, refined %.3f\n", fix.x, fix.y, score(s.polar, disc).IoU, iou);
        EXPECT_GE(iou, 0.95) << "fixation (" << fix.x << "," << fix.y << ")";
    }
}

// ---- an object that is not star-shaped about the point ------------------------------------------

// An "L" with long thin arms, in one colour with mild noise, on a background of grey noise.
void lShape(cv::Mat& img, cv::Mat& truth)
{
    constexpr int w = 240, h = 180;
    cv::RNG rng(11);
    cv::Mat noise(h, w, CV_8UC1);
    rng.fill(noise, cv::RNG::UNIFORM, 60, 190);
    cv::GaussianBlur(noise, noise, cv::Size(), 1.5);
    cv::cvtColor(noise, img, cv::COLOR_GRAY2BGR);
    truth = cv::Mat(h, w, CV_8UC1, cv::Scalar(0));
    truth(cv::Rect(30, 20, 10, 140)).setTo(255);  // the upright arm
    truth(cv::Rect(30, 150, 180, 10)).setTo(255); // the foot
    cv::Mat object(h, w, CV_8UC3);
    rng.fill(object, cv::RNG::NORMAL, cv::Scalar(40, 120, 210), cv::Scalar(12, 12, 12));
    object.copyTo(img, truth);
}

TEST(RefineRegion, FindsAnLShapeFromAPointInOneArm)
{
    cv::Mat img, truth;
    lShape(img, truth);
    const cv::Point fix(200, 155);  // near the end of the foot (the command test uses it too)
    ASSERT_EQ(truth.at<uchar>(fix), 255);
    const auto s = polarCut(img, fix);
    const cv::Mat out = refineRegion(img, s.boundary, s.orientation, fix, s.polar);
    const double plain = score(s.polar, truth).IoU, refined = score(out, truth).IoU;
    std::printf("L shape: IoU plain %.3f, refined %.3f\n", plain, refined);

    EXPECT_LT(plain, 0.7) << "from the top of one arm the plain cut cannot follow the other";
    EXPECT_GE(refined, 0.9);
    EXPECT_EQ(cv::countNonZero(out != s.refined), 0) << "the library's refined method is this refinement";
}

// ---- an object on a background of its own colour beyond a clear outline --------------------------

// A brown disc with a dark outline, on a brown floor that does not reach the image frame, on an
// olive ground: the colours of the frame say nothing against the floor, only the outline does.
void discOnAFloorOfItsColour(cv::Mat& img, cv::Mat& truth)
{
    constexpr int w = 128, h = 96;
    const cv::Point centre(64, 48);
    constexpr int radius = 18;
    cv::RNG rng(5);
    img.create(h, w, CV_8UC3);
    rng.fill(img, cv::RNG::NORMAL, cv::Scalar(60, 130, 110), cv::Scalar(8, 8, 8));
    cv::Mat brown(h, w, CV_8UC3);
    rng.fill(brown, cv::RNG::NORMAL, cv::Scalar(40, 80, 140), cv::Scalar(8, 8, 8));
    cv::Mat floor(h, w, CV_8UC1, cv::Scalar(0));
    cv::rectangle(floor, cv::Rect(16, 12, 96, 72), cv::Scalar(255), cv::FILLED);
    brown.copyTo(img, floor);
    cv::circle(img, centre, radius, cv::Scalar(20, 20, 30), 2, cv::LINE_8);
    truth = cv::Mat(h, w, CV_8UC1, cv::Scalar(0));
    cv::circle(truth, centre, radius, cv::Scalar(255), cv::FILLED, cv::LINE_8);
}

TEST(RefineRegion, StopsAtAClearOutlineBeyondWhichTheBackgroundHasTheObjectsColour)
{
    cv::Mat img, truth;
    discOnAFloorOfItsColour(img, truth);
    const cv::Point fix(64, 48);
    const auto s = polarCut(img, fix);
    const double plain = score(s.polar, truth).IoU, refined = score(s.refined, truth).IoU;
    std::printf("disc on a floor of its colour: IoU plain %.3f, refined %.3f\n", plain, refined);
    // nothing beyond the dark outline (2 pixels wide) and a pixel
    cv::Mat beyond;
    cv::dilate(truth, beyond, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(7, 7)));
    beyond = beyond == 0;
    ASSERT_GE(plain, 0.8) << "the plain cut follows the outline";
    ASSERT_EQ(cv::countNonZero(s.polar & beyond), 0);
    EXPECT_GE(refined, 0.8);
    EXPECT_EQ(cv::countNonZero(s.refined & beyond), 0) << "the refinement stops at the outline";
}

// ---- the headless command's method choice -------------------------------------------------------

TEST(RefineRegion, HeadlessCommandRefinesByDefaultAndKeepsThePlainCutOnRequest)
{
    cv::Mat img, truth;
    lShape(img, truth);
    testutil::TempDir dir;
    ASSERT_TRUE(cv::imwrite(dir.file("l.png"), img));
    auto run = [&](const std::vector<std::string>& extra, const std::string& out) {
        std::vector<std::string> argv{testutil::binPath("polarcut"), dir.file("l.png"), "--fix", "200,155",
                                      "--out", dir.file(out), "--quiet"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return testutil::runProcess(argv);
    };
    const auto byDefault = run({}, "default"), polar = run({"--method", "polar"}, "polar");
    ASSERT_EQ(byDefault.status, 0) << byDefault.err;
    ASSERT_EQ(polar.status, 0) << polar.err;
    const auto json = nlohmann::json::parse(testutil::readFile(dir.file("default/l_result.json")));
    EXPECT_EQ(json["parameters"]["method"], "refined");
    EXPECT_EQ(nlohmann::json::parse(testutil::readFile(dir.file("polar/l_result.json")))["parameters"]["method"],
              "polar");
    const cv::Mat d = cv::imread(dir.file("default/l_region_1.png"), cv::IMREAD_GRAYSCALE),
                  p = cv::imread(dir.file("polar/l_region_1.png"), cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(d.empty());
    ASSERT_FALSE(p.empty());
    EXPECT_LT(score(p, truth).IoU, 0.7) << "--method polar is the plain cut";
    EXPECT_GE(score(d, truth).IoU, 0.9) << "the default refines it";
    // the contour in the JSON outlines the mask written beside it
    EXPECT_EQ(json["fixations"][0]["area"].get<int>(), cv::countNonZero(d));

    const auto bad = run({"--method", "grabcut"}, "bad");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("unknown method 'grabcut': use polar or refined"), std::string::npos) << bad.err;
}

// ---- refused arguments --------------------------------------------------------------------------

TEST(RefineRegion, RefusesArgumentsOfTheWrongKind)
{
    const cv::Mat img(48, 64, CV_8UC3, cv::Scalar(1, 2, 3)), b(48, 64, CV_32FC1, cv::Scalar(0)),
        o(48, 64, CV_32FC1, cv::Scalar(0)), m(48, 64, CV_8UC1, cv::Scalar(0));
    const cv::Point p(5, 5);
    EXPECT_THROW(refineRegion(cv::Mat(), b, o, p, m), polarcut::Error);
    EXPECT_THROW(refineRegion(cv::Mat(48, 64, CV_8UC1), b, o, p, m), polarcut::Error);
    EXPECT_THROW(refineRegion(img, cv::Mat(48, 63, CV_32FC1), o, p, m), polarcut::Error);
    EXPECT_THROW(refineRegion(img, cv::Mat(48, 64, CV_64FC1), o, p, m), polarcut::Error);
    EXPECT_THROW(refineRegion(img, b, cv::Mat(47, 64, CV_32FC1), p, m), polarcut::Error);
    EXPECT_THROW(refineRegion(img, b, o, p, cv::Mat(48, 64, CV_8UC3)), polarcut::Error);
    EXPECT_THROW(refineRegion(img, b, o, cv::Point(64, 0), m), polarcut::Error);
    EXPECT_THROW(refineRegion(img, b, o, cv::Point(0, -1), m), polarcut::Error);
    polarcut::RefineOptions bad;
    bad.iterations = 0;
    EXPECT_THROW(refineRegion(img, b, o, p, m, bad), polarcut::Error);
}

}  // namespace
