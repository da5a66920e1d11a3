// The layer's state: loading and adopting the colour image, the edge-map and mask copies and the
// fixation-point list.
#include <gtest/gtest.h>

#include <cstdio>

#include <opencv2/imgcodecs.hpp>

#include "layer/segmentationLayer.h"
#include "testUtil.h"

namespace {

// Exposes the protected state for inspection.
class InspectLayer : public segLayer
{
public:
    // The maps, mask and image are returned by reference, so tests see the layer's live state and
    // can compare data pointers to tell sharing from copying.
    const cv::Mat& edgeGradMap() const { return edgeGrad; }
    const cv::Mat& edgeOriMap() const { return edgeOri; }
    const cv::Mat& maskImg() const { return mask; }
    const cv::Mat& image() const { return img; }
    cv::Point current() const { return currFixPt; }
};

// Takes width before height, while cv::Mat takes rows first. The random values stay below 255 at
// any depth, so a 16-bit image from here tests the type, not the range.
cv::Mat colourImage(int w = 64, int h = 48, int type = CV_8UC3)
{
    cv::Mat m(h, w, type);
    cv::randu(m, 0, 255);
    return m;
}

// Writes m under the directory and returns its path; the extension in the name picks the format. A
// failed write is reported but does not stop the test, so the path comes back either way.
std::string saved(const testutil::TempDir& dir, const std::string& name, const cv::Mat& m)
{
    std::string path = dir.file(name);
    EXPECT_TRUE(cv::imwrite(path, m));
    return path;
}

TEST(SegLayerImage, ReadsColourImageAndSize)
{
    testutil::TempDir dir;
    cv::Mat m = colourImage(64, 48);
    InspectLayer layer;
    // The temporary path string lives until the end of the full expression, so the pointer from
    // c_str() holds for the whole call.
    EXPECT_EQ(layer.readImage(saved(dir, "c.png", m).c_str()), 0);
    EXPECT_EQ(layer.getImgWidth(), 64);
    EXPECT_EQ(layer.getImgHeight(), 48);
    // PNG is lossless, so the pixels must match exactly, channel order included.
    EXPECT_EQ(cv::norm(layer.image(), m, cv::NORM_INF), 0);
}

TEST(SegLayerImage, Accepts16BitColourImage)
{
    testutil::TempDir dir;
    cv::Mat m = colourImage(20, 10, CV_16UC3);
    InspectLayer layer;
    EXPECT_EQ(layer.readImage(saved(dir, "c16.png", m).c_str()), 0);
    // The depth must survive the reading: the image is not reduced to 8 bits on the way in.
    EXPECT_EQ(layer.image().type(), CV_16UC3);
    EXPECT_EQ(layer.getImgWidth(), 20);
}

// The name serves as file name, printed label and, cut short, test name, so it needs an image
// extension.
struct FatalImageCase
{
    const char* name;
    int type;
};

void PrintTo(const FatalImageCase& c, std::ostream* os) { *os << c.name; }

class SegLayerReadRefused : public ::testing::TestWithParam<FatalImageCase>
{
};

TEST_P(SegLayerReadRefused, EndsWithColourOnlyMessage)
{
    testutil::TempDir dir;
    // The file is written outside the death test statement, so the child only has to read it.
    std::string path = saved(dir, GetParam().name, colourImage(16, 8, GetParam().type));
    EXPECT_EXIT(
        {
            segLayer layer;
            layer.readImage(path.c_str());
        },
        ::testing::ExitedWithCode(1), "^\nerror: program accepts color images only$");
}

// Test names may hold no dot, so the first four characters are taken: grey.png gives grey. A new
// case needs a name whose first four characters are unique and valid.
INSTANTIATE_TEST_SUITE_P(Channels, SegLayerReadRefused,
                         ::testing::Values(FatalImageCase{"grey.png", CV_8UC1},
                                           FatalImageCase{"rgba.png", CV_8UC4}),
                         [](const auto& info) { return std::string(info.param.name).substr(0, 4); });

TEST(SegLayerImage, UnreadableFileEnds)
{
    EXPECT_EXIT(
        {
            segLayer layer;
            layer.readImage("/nonexistent/x.png");
        },
        ::testing::ExitedWithCode(1), "^\n unable to read /nonexistent/x.png$");
}

TEST(SegLayerImage, SetImageAdoptsWithoutCopy)
{
    cv::Mat m = colourImage(30, 20);
    InspectLayer layer;
    EXPECT_EQ(layer.setImage(m), 0);
    // Equal data pointers mean that layer and caller share the pixels: a later write to m would
    // show in the layer's image.
    EXPECT_EQ(layer.image().data, m.data);
    EXPECT_EQ(layer.getImgWidth(), 30);
    EXPECT_EQ(layer.getImgHeight(), 20);
}

// An empty image and a one-channel image end the process with different messages, so each gets its
// own child.
TEST(SegLayerImage, SetImageRefusals)
{
    EXPECT_EXIT(
        {
            segLayer layer;
            layer.setImage(cv::Mat());
        },
        ::testing::ExitedWithCode(1), "^\n image is null$");
    EXPECT_EXIT(
        {
            segLayer layer;
            layer.setImage(cv::Mat(4, 4, CV_8UC1, cv::Scalar(0)));
        },
        ::testing::ExitedWithCode(1), "^\nerror: program accepts color images only$");
}

// ---- edge-map copies -----------------------------------------------------------------------

struct CopyRefusal
{
    // Label shown when a check on this case fails.
    const char* what;
    cv::Mat tmp;
};

TEST(SegLayerEdgeCopies, RefusalsLeaveMapsUntouched)
{
    InspectLayer layer;
    layer.setImage(colourImage(64, 48));
    // The layer's image is 64 wide and 48 high. Each filled map departs from a valid one, 48 rows
    // by 64 columns of CV_32FC1, in one respect only, so each condition is tested by itself.
    const CopyRefusal cases[] = {
        {"empty", cv::Mat()},
        {"one narrower", cv::Mat(48, 63, CV_32FC1, cv::Scalar(0.5))},
        {"one shorter", cv::Mat(47, 64, CV_32FC1, cv::Scalar(0.5))},
        {"wrong depth", cv::Mat(48, 64, CV_8UC1, cv::Scalar(1))},
        {"wrong channels", cv::Mat(48, 64, CV_32FC3, cv::Scalar(1))},
    };
    // absent maps stay absent
    for (const auto& c : cases) {
        // These copies return 1 for a refusal and 0 for success.
        EXPECT_EQ(layer.copyToEdgeGrad(c.tmp), 1) << c.what;
        EXPECT_EQ(layer.copyToEdgeOri(c.tmp), 1) << c.what;
        EXPECT_TRUE(layer.edgeGradMap().empty()) << c.what;
        EXPECT_TRUE(layer.edgeOriMap().empty()) << c.what;
    }
    // existing maps keep their values
    cv::Mat grad(48, 64, CV_32FC1, cv::Scalar(0.25));
    ASSERT_EQ(layer.copyToEdgeGrad(grad), 0);
    ASSERT_EQ(layer.copyToEdgeOri(grad), 0);
    for (const auto& c : cases) {
        EXPECT_EQ(layer.copyToEdgeGrad(c.tmp), 1) << c.what;
        // The stored 0.25 differs from the 0.5 and 1 in the refused maps, so even a partial write
        // would show here.
        EXPECT_EQ(cv::norm(layer.edgeGradMap(), grad, cv::NORM_INF), 0) << c.what;
        EXPECT_EQ(layer.copyToEdgeOri(c.tmp), 1) << c.what;
        EXPECT_EQ(cv::norm(layer.edgeOriMap(), grad, cv::NORM_INF), 0) << c.what;
    }
}

TEST(SegLayerEdgeCopies, RoundTripIsAnIndependentCopy)
{
    InspectLayer layer;
    layer.setImage(colourImage(64, 48));
    cv::Mat grad(48, 64, CV_32FC1), ori(48, 64, CV_32FC1);
    cv::randu(grad, 0, 1);
    cv::randu(ori, 0, CV_PI);
    ASSERT_EQ(layer.copyToEdgeGrad(grad), 0);
    ASSERT_EQ(layer.copyToEdgeOri(ori), 0);
    // A separate buffer is needed, as the caller may go on using its own matrix.
    EXPECT_NE(layer.edgeGradMap().data, grad.data);
    grad.setTo(0);  // the layer keeps its own copy

    // The outputs are allocated at the image's size and type beforehand and start at zero, so
    // whatever they hold afterwards came from the layer.
    cv::Mat outG(48, 64, CV_32FC1, cv::Scalar(0)), outO(48, 64, CV_32FC1, cv::Scalar(0));
    EXPECT_EQ(layer.copyEdgeGrad(outG), 0);
    EXPECT_EQ(layer.copyEdgeOri(outO), 0);
    // grad has been cleared by now, so there is nothing left to compare with; values above zero
    // show that the layer's map was not cleared along with it. The orientation map was left alone
    // and can be compared in full.
    EXPECT_GT(cv::norm(outG, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(outO, ori, cv::NORM_INF), 0);

    // One column short: the copy is refused and the caller's matrix keeps its 7s, neither resized
    // nor partly filled.
    cv::Mat small(48, 63, CV_32FC1, cv::Scalar(7));
    EXPECT_EQ(layer.copyEdgeGrad(small), 1);
    EXPECT_EQ(small.at<float>(0, 0), 7.0f);
}

TEST(SegLayerEdgeCopies, CopyOutBeforeMapsExistRefuses)
{
    InspectLayer layer;
    layer.setImage(colourImage(8, 6));
    cv::Mat out(6, 8, CV_32FC1, cv::Scalar(3));
    // With an image but no edge maps yet, copying out returns 1 and leaves the output at 3.
    EXPECT_EQ(layer.copyEdgeGrad(out), 1);
    EXPECT_EQ(layer.copyEdgeOri(out), 1);
    EXPECT_EQ(out.at<float>(2, 2), 3.0f);
}

// ---- object mask ---------------------------------------------------------------------------

TEST(SegLayerMask, ThresholdBetween100And101)
{
    InspectLayer layer;
    // The image comes first because a mask is accepted only at the image's size, here 4 wide and 2
    // high.
    layer.setImage(colourImage(4, 2));
    // grey (BGR-to-grey of equal channels is the channel value)
    cv::Mat m3(2, 4, CV_8UC3, cv::Scalar(0, 0, 0));
    // at takes row then column. The values sit on both sides of the threshold: 100 becomes 0 and
    // 101 becomes 255, so the stored mask holds only the two extremes.
    m3.at<cv::Vec3b>(0, 0) = cv::Vec3b(100, 100, 100);
    m3.at<cv::Vec3b>(0, 1) = cv::Vec3b(101, 101, 101);
    m3.at<cv::Vec3b>(1, 3) = cv::Vec3b(255, 255, 255);
    ASSERT_EQ(layer.copyToMask(m3), 0);
    EXPECT_EQ(layer.maskImg().type(), CV_8UC1);
    EXPECT_EQ(layer.maskImg().at<uchar>(0, 0), 0);
    EXPECT_EQ(layer.maskImg().at<uchar>(0, 1), 255);
    EXPECT_EQ(layer.maskImg().at<uchar>(1, 3), 255);
    EXPECT_EQ(layer.maskImg().at<uchar>(1, 0), 0);

    // A one-channel mask meets the same threshold as a colour one. The copy also replaces the
    // earlier mask: pixel (1, 1) was 0 and must now be 255.
    cv::Mat m1(2, 4, CV_8UC1, cv::Scalar(100));
    m1.at<uchar>(1, 1) = 101;
    ASSERT_EQ(layer.copyToMask(m1), 0);
    EXPECT_EQ(layer.maskImg().at<uchar>(0, 0), 0);
    EXPECT_EQ(layer.maskImg().at<uchar>(1, 1), 255);
}

TEST(SegLayerMask, Refusals)
{
    InspectLayer layer;
    layer.setImage(colourImage(4, 2));
    // An empty mask is refused as well; its output is not checked here.
    EXPECT_EQ(layer.copyToMask(cv::Mat()), 1);

    // One column too many, then two masks of the right size with the wrong depth; 16-bit masks are
    // not scaled down but refused.
    const cv::Mat bad[] = {cv::Mat(2, 5, CV_8UC1, cv::Scalar(0)), cv::Mat(2, 4, CV_32FC1, cv::Scalar(0)),
                           cv::Mat(2, 4, CV_16UC1, cv::Scalar(0))};
    for (const auto& m : bad) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(layer.copyToMask(m), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "\n in setMask: either the mask is of wrong size or it is not uchar \n");
        // No mask was ever accepted on this layer, so it must still be empty after each refusal.
        EXPECT_TRUE(layer.maskImg().empty());
    }
}

// ---- fixation points -----------------------------------------------------------------------

TEST(SegLayerFixPts, AssignAppendsAndSetsCurrent)
{
    InspectLayer layer;
    EXPECT_EQ(layer.getNumFixPts(), 0);
    layer.assignFixPt(10, 20);
    // The same point again is not merged with the first: the list keeps both, in order of
    // assignment.
    layer.assignFixPt(10, 20);
    EXPECT_EQ(layer.getNumFixPts(), 2);
    EXPECT_EQ(layer.getFixPt(0), cv::Point(10, 20));
    EXPECT_EQ(layer.getFixPt(1), cv::Point(10, 20));
    layer.assignFixPt(-3, 7);  // no range test
    EXPECT_EQ(layer.current(), cv::Point(-3, 7));
    cv::Point p;
    // The form with an output argument writes the point into p and returns 0.
    EXPECT_EQ(layer.getFixPt(p, 2), 0);
    EXPECT_EQ(p, cv::Point(-3, 7));
}

TEST(SegLayerFixPts, OutOfRangeIndices)
{
    InspectLayer layer;
    layer.assignFixPt(1, 2);
    const std::string msg = "\n getFixPt(): error index out of the range of possible fixation points";
    // With one point stored only index 0 is valid, so 1 is the first index past the end; the large
    // negative value covers the far end of int.
    for (int ind : {-1, 1, 2, -2147483647}) {
        cv::Point p(42, 43);
        testing::internal::CaptureStderr();
        // The return value is 0 here too. A bad index shows in the message on stderr and in p,
        // which keeps the (42, 43) it was given.
        EXPECT_EQ(layer.getFixPt(p, ind), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), msg) << ind;
        EXPECT_EQ(p, cv::Point(42, 43)) << ind;

        testing::internal::CaptureStderr();
        // The form that returns the point has no earlier value to keep, so it gives (-1, -1) with
        // the same message.
        EXPECT_EQ(layer.getFixPt(ind), cv::Point(-1, -1)) << ind;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), msg) << ind;
    }
}

TEST(SegLayerFixPts, InitialPointIsOutsideAnyImage)
{
    InspectLayer layer;
    layer.setImage(colourImage(64, 48));
    // Only the upper bounds are compared, so the starting point must reach the width or the
    // height; a negative point such as (-1, -1) would fail this check.
    EXPECT_FALSE(layer.current().x < layer.getImgWidth() && layer.current().y < layer.getImgHeight());
    EXPECT_EQ(layer.readFixPts("anything.txt"), 0);
    EXPECT_EQ(layer.getNumFixPts(), 0);
}

}  // namespace
