// Hostile and extreme inputs through the layer: every image size from one pixel up, with every
// edge detector and every cue; edge maps with values that are not finite; image files the decoder
// refuses by throwing; and the one exit of fatal errors, with status 1. A program of its
// own: the detectors start worker threads, and fork-style death tests want a process without them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "layer/segmentationLayer.h"
#include "misc/misc.h"
#include "testUtil.h"

namespace {

using testutil::TempDir;

// A layer that shows its contours and maps.
class OpenLayer : public segLayer
{
public:
    size_t numContours() const { return allContours.size(); }
    const std::vector<cv::Point>& contour(size_t i) const { return *allContours[i]; }
    const cv::Mat& boundary() const { return pbBoundary; }
    const cv::Mat& grad() const { return edgeGrad; }
};

// A dark image with a bright square over its middle third (for sides of 3 and more).
cv::Mat squareScene(int width, int height)
{
    cv::Mat img(height, width, CV_8UC3, cv::Scalar(30, 40, 50));
    const cv::Rect square(width / 3, height / 3, std::max(1, width / 3), std::max(1, height / 3));
    img(square).setTo(cv::Scalar(200, 210, 220));
    return img;
}

// ---- every size, detector and cue ----------------------------------------------------------

enum class Cue { None, Flow, FlowText, Disparity, Table, Mask };
const char* cueName(Cue c)
{
    switch (c) {
    case Cue::None: return "none";
    case Cue::Flow: return "flow";
    case Cue::FlowText: return "flowText";
    case Cue::Disparity: return "disparity";
    case Cue::Table: return "table";
    default: return "mask";
    }
}

struct SizeCase
{
    const char* name;
    int width, height;
};
const SizeCase kSizes[] = {{"1x1", 1, 1}, {"2x2", 2, 2}, {"3x3", 3, 3},
                           {"1x9", 1, 9}, {"9x1", 9, 1}, {"5x5", 5, 5}};
const char* const kDetectors[] = {"cgtg", "bg", "sobel"};
const Cue kCues[] = {Cue::None, Cue::Flow, Cue::FlowText, Cue::Disparity, Cue::Table, Cue::Mask};

using PipelineCase = std::tuple<SizeCase, const char*, Cue>;

class LayerEdgeSizes : public ::testing::TestWithParam<PipelineCase>
{
};

// Writes a .flo file of the flow (u, v) = (x - cx, 0): the square moves against the rest.
void writeFlo(const std::string& path, int width, int height)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const float tag = 202021.25f;
    std::fwrite(&tag, 4, 1, f);
    std::fwrite(&width, 4, 1, f);
    std::fwrite(&height, 4, 1, f);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float uv[2] = {static_cast<float>(x) - width / 2.0f, 0.0f};
            std::fwrite(uv, 4, 2, f);
        }
    std::fclose(f);
}

void writeLines(const std::string& path, int count, const std::string& line)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += line + "\n";
    testutil::writeFile(path, text);
}

// The whole calling order of a program: image, edges, cue, boundary, one fixation in the middle.
// Every step succeeds; the fixation gives at most one region, which lies inside the image and
// holds the fixation.
TEST_P(LayerEdgeSizes, WholeCallingOrderEndsWithAtMostOneRegionInside)
{
    const auto& [size, detector, cue] = GetParam();
    const int w = size.width, h = size.height;
    TempDir dir;
    OpenLayer layer;
    ASSERT_EQ(layer.setImage(squareScene(w, h)), 0);

    testing::internal::CaptureStdout();
    const std::string det = detector;
    const int edges = det == "cgtg" ? layer.edgeCGTG() : det == "bg" ? layer.edgeBG() : layer.edgeSobel();
    ASSERT_EQ(edges, 0);
    int boundary = 1;
    switch (cue) {
    case Cue::Flow:
        writeFlo(dir.file("f.flo"), w, h);
        layer.readFlow_flo(dir.file("f.flo").c_str());
        break;
    case Cue::FlowText:
        writeLines(dir.file("f.txt"), w * h, "1.5 -0.5");
        layer.readFlow(dir.file("f.txt").c_str());
        break;
    case Cue::Disparity:
        writeLines(dir.file("d.txt"), w * h, "3");
        layer.readDisparity(dir.file("d.txt").c_str());
        break;
    case Cue::Table:
        layer.learnTableSurface(cv::Mat(4, 4, CV_8UC3, cv::Scalar(30, 40, 50)), 16, 16, 16);
        break;
    default: break;
    }
    if (cue == Cue::Mask) {
        cv::Mat mask(h, w, CV_32FC1, cv::Scalar(0));
        mask(cv::Rect(w / 3, h / 3, std::max(1, w / 3), std::max(1, h / 3))).setTo(1);
        boundary = layer.generatePbBoundary(mask);
    } else {
        boundary = layer.generatePbBoundary();
    }
    ASSERT_EQ(boundary, 0);
    EXPECT_EQ(layer.boundary().size(), cv::Size(w, h));
    EXPECT_TRUE(cv::checkRange(layer.boundary(), true)) << "the boundary map holds a value that is not finite";

    const cv::Point fix(w / 2, h / 2);
    layer.allocateMemForContours();
    ASSERT_EQ(layer.assignFixPt(fix.x, fix.y), 0);
    const int seg = layer.segmentCurrFix();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(seg, 0);
    ASSERT_LE(layer.numContours(), 1u);
    if (layer.numContours() == 1) {
        const auto& c = layer.contour(0);
        ASSERT_FALSE(c.empty());
        for (const cv::Point& p : c)
            EXPECT_TRUE(p.x >= 0 && p.y >= 0 && p.x < w && p.y < h) << p;
        EXPECT_GE(cv::pointPolygonTest(c, cv::Point2f(fix), false), 0) << "the region misses the fixation";
    }
}

INSTANTIATE_TEST_SUITE_P(
    AllSizes, LayerEdgeSizes,
    ::testing::Combine(::testing::ValuesIn(kSizes), ::testing::ValuesIn(kDetectors), ::testing::ValuesIn(kCues)),
    [](const ::testing::TestParamInfo<PipelineCase>& info) {
        return std::string(std::get<0>(info.param).name).replace(1, 1, "by") + "_" + std::get<1>(info.param) +
               "_" + cueName(std::get<2>(info.param));
    });

// ---- edge maps that are not finite ----------------------------------------------------------

struct NonFiniteCase
{
    const char* name;
    float value;
    cv::Point at;
};

class NonFiniteEdgeMaps : public ::testing::TestWithParam<NonFiniteCase>
{
};

// A map with one value that is not finite is refused, the layer keeps what it had, and no
// boundary map (and so no segmentation) can come from it.
TEST_P(NonFiniteEdgeMaps, AreRefusedAndNeverReachTheSolver)
{
    const NonFiniteCase& c = GetParam();
    OpenLayer layer;
    layer.setImage(squareScene(32, 24));
    cv::Mat bad(24, 32, CV_32FC1, cv::Scalar(0.25f));
    bad.at<float>(c.at) = c.value;

    EXPECT_EQ(layer.copyToEdgeGrad(bad), 1);
    EXPECT_EQ(layer.copyToEdgeOri(bad), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(layer.generatePbBoundary(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n generatePbBoundary(): the edge maps are missing");

    // finite maps in place stay untouched by a refused copy
    const cv::Mat good(24, 32, CV_32FC1, cv::Scalar(0.5f));
    ASSERT_EQ(layer.copyToEdgeGrad(good), 0);
    ASSERT_EQ(layer.copyToEdgeOri(good), 0);
    EXPECT_EQ(layer.copyToEdgeGrad(bad), 1);
    EXPECT_EQ(layer.copyToEdgeOri(bad), 1);
    EXPECT_EQ(cv::norm(layer.grad(), good, cv::NORM_INF), 0.0);
    cv::Mat ori(24, 32, CV_32FC1);
    ASSERT_EQ(layer.copyEdgeOri(ori), 0);
    EXPECT_EQ(cv::norm(ori, good, cv::NORM_INF), 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Values, NonFiniteEdgeMaps,
    ::testing::Values(NonFiniteCase{"nanInTheMiddle", std::numeric_limits<float>::quiet_NaN(), {16, 12}},
                      NonFiniteCase{"nanInACorner", std::numeric_limits<float>::quiet_NaN(), {31, 23}},
                      NonFiniteCase{"plusInfinity", std::numeric_limits<float>::infinity(), {0, 0}},
                      NonFiniteCase{"minusInfinity", -std::numeric_limits<float>::infinity(), {5, 7}}),
    [](const ::testing::TestParamInfo<NonFiniteCase>& info) { return std::string(info.param.name); });

// ---- image files a decoder refuses by throwing or by stopping the process --------------------

// A BMP header whose sizes make OpenCV's decoder throw (found by the image fuzzer): the layer's
// readers take it for an unreadable file instead of ending in an uncaught exception.
const std::string kThrowingBmp = testutil::sourcePath("fuzz/regressions/bmp-decoder-throws.bmp");
// A malformed DICOM file (also found by the image fuzzer): OpenCV's DICOM library stops the
// process on it with an assertion, so the layer takes every DICOM file for an unreadable one.
const std::string kAbortingDicom = testutil::sourcePath("fuzz/regressions/dicom-decoder-aborts.dcm");

struct UnreadableCase
{
    const char* name;
    std::string path;
};

class UnreadableImageFile : public ::testing::TestWithParam<UnreadableCase>
{
};

TEST_P(UnreadableImageFile, ReadImageReportsAnUnreadableFile)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string path = GetParam().path;
    EXPECT_EXIT(
        {
            segLayer layer;
            layer.readImage(path.c_str());
        },
        ::testing::ExitedWithCode(1), "^\n unable to read " + path + "$");
}

INSTANTIATE_TEST_SUITE_P(Files, UnreadableImageFile,
                         ::testing::Values(UnreadableCase{"bmpDecoderThrows", kThrowingBmp},
                                           UnreadableCase{"dicomDecoderAborts", kAbortingDicom}),
                         [](const ::testing::TestParamInfo<UnreadableCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(DecoderThrows, TableImageIsRefused)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            segLayer layer;
            layer.setImage(squareScene(8, 8));
            layer.learnTableSurface(kThrowingBmp.c_str(), 16, 16, 16);
        },
        ::testing::ExitedWithCode(1), "^error: table image should be uint8 and 3-channels$");
}

// ---- the one exit of fatal errors --------------------------------------------------------------

TEST(FatalExit, TheProcessEndsWithStatusOne)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(fatalExit(), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(
        {
            segLayer layer;
            layer.readImage(nullptr);
        },
        ::testing::ExitedWithCode(1), "^\n unable to read \\(null\\)$");
}

}  // namespace
