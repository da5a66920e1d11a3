// The colour image's pixel scale: an 8-bit image, its 16-bit version (x257) and its float version
// (/255) are the same picture and must give the same region; a float image outside [0, 1] or with
// a NaN or an infinity is refused; pictures the layer writes are 8-bit whatever the input depth.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "layer/segmentationLayer.h"
#include "testUtil.h"

namespace {

// Derives from segLayer to reach its contours and image size, which the tests turn into a mask
// they can compare.
class ContourLayer : public segLayer
{
public:
    // Filled mask of the latest kept contour, or an empty mask when none was kept.
    cv::Mat regionMask() const
    {
        cv::Mat m(height, width, CV_8UC1, cv::Scalar(0));
        // drawContours takes a list of contours, so the latest one is copied into a list of one
        // and drawn as index 0. With no contour the mask stays all zero but keeps the image's
        // size, so it can still be compared.
        if (!allContours.empty())
            cv::drawContours(m, std::vector<std::vector<cv::Point>>{*allContours.back()}, 0, cv::Scalar(255),
                             cv::FILLED);
        return m;
    }
};

// A 64x48 scene: a reddish disc on a mottled blue-grey background.
cv::Mat discScene()
{
    cv::Mat img(48, 64, CV_8UC3);
    // The fixed seed makes each call return the same scene; the file test depends on this, as it
    // writes one call's image and compares with another's.
    cv::RNG rng(7);
    // The bounds are per channel in BGR order with the upper one exclusive: blue 90..129, green
    // 100..129, red 100..119. The disc's red of 200 stands well clear of them.
    rng.fill(img, cv::RNG::UNIFORM, cv::Scalar(90, 100, 100), cv::Scalar(130, 130, 120));
    cv::circle(img, cv::Point(30, 24), 13, cv::Scalar(40, 50, 200), cv::FILLED, cv::LINE_8);
    return img;
}

enum class Detector { cgtg, bg, sobel };

// Runs the whole chain on a fresh layer, so no state passes from one image to the next. Each step
// builds on the one before: the image, an edge map from the chosen detector, the boundary map, the
// contour storage, the fixation point, then the segmentation. The point (30, 24) is the centre of
// the disc in discScene.
cv::Mat regionThroughLayer(const cv::Mat& img, Detector d)
{
    ContourLayer layer;
    layer.setImage(img);
    // Keeps the layer's progress output out of the test log. Only one capture of stdout may be
    // open at a time, so a caller must close its own before calling this function.
    testing::internal::CaptureStdout();
    if (d == Detector::cgtg)
        layer.edgeCGTG();
    else if (d == Detector::bg)
        layer.edgeBG();
    else
        layer.edgeSobel();
    layer.generatePbBoundary();
    layer.allocateMemForContours();
    layer.assignFixPt(30, 24);
    layer.segmentCurrFix();
    testing::internal::GetCapturedStdout();
    return layer.regionMask();
}

// Overlap of two masks of equal size: shared pixels over pixels set in either. With 500 shared and
// 505 in the union it is about 0.990, just enough for the tests below.
double iou(const cv::Mat& a, const cv::Mat& b)
{
    const double both = cv::countNonZero(a & b), either = cv::countNonZero(a | b);
    // Two empty masks count as 0, not 1, so two segmentations that both found nothing cannot pass
    // as equal.
    return either == 0 ? 0.0 : both / either;
}

// The instantiation's prefix makes this suite Detectors/PixelScale, apart from the plain
// PixelScale tests below.
class PixelScale : public ::testing::TestWithParam<Detector>
{
};

TEST_P(PixelScale, SixteenBitAndFloatVersionsGiveTheEightBitRegion)
{
    const cv::Mat img8 = discScene();
    cv::Mat img16, imgF;
    // 255 * 257 = 65535, so the 8-bit range fills the 16-bit one exactly.
    img8.convertTo(img16, CV_16UC3, 257.0);
    img8.convertTo(imgF, CV_32FC3, 1.0 / 255.0);

    const cv::Mat region8 = regionThroughLayer(img8, GetParam());
    // A disc of radius 13 covers about 530 pixels; more than 300 shows a real region, without
    // which the comparisons below would mean little.
    ASSERT_GT(cv::countNonZero(region8), 300) << "the 8-bit image gives no disc";
    // at takes row then column, so this is the fixation point (30, 24), which must lie inside the
    // region.
    EXPECT_EQ(region8.at<uchar>(24, 30), 255);
    EXPECT_GE(iou(region8, regionThroughLayer(img16, GetParam())), 0.99);
    EXPECT_GE(iou(region8, regionThroughLayer(imgF, GetParam())), 0.99);
}

INSTANTIATE_TEST_SUITE_P(Detectors, PixelScale, ::testing::Values(Detector::cgtg, Detector::bg, Detector::sobel),
                         [](const auto& info) {
                             return std::string(info.param == Detector::cgtg ? "cgtg"
                                                : info.param == Detector::bg ? "bg"
                                                                             : "sobel");
                         });

TEST(PixelScale, SixteenBitFileReadGivesTheEightBitRegion)
{
    testutil::TempDir dir;
    cv::Mat img16;
    discScene().convertTo(img16, CV_16UC3, 257.0);
    // PNG holds 16 bits per channel without loss, so readImage meets the same values that setImage
    // gets in the test above.
    ASSERT_TRUE(cv::imwrite(dir.file("disc16.png"), img16));
    ContourLayer layer;
    layer.readImage(dir.file("disc16.png").c_str());
    testing::internal::CaptureStdout();
    layer.edgeBG();
    layer.generatePbBoundary();
    layer.allocateMemForContours();
    layer.assignFixPt(30, 24);
    layer.segmentCurrFix();
    // The capture must end here, since regionThroughLayer opens its own.
    testing::internal::GetCapturedStdout();
    EXPECT_GE(iou(layer.regionMask(), regionThroughLayer(discScene(), Detector::bg)), 0.99);
}

TEST(PixelScale, FixationPictureIsWrittenAsEightBit)
{
    testutil::TempDir dir;
    const cv::Mat img8 = discScene();
    cv::Mat img16, imgF;
    img8.convertTo(img16, CV_16UC3, 257.0);
    img8.convertTo(imgF, CV_32FC3, 1.0 / 255.0);
    for (const cv::Mat* img : {&img16, &imgF}) {
        segLayer layer;
        layer.setImage(*img);
        layer.assignFixPt(5, 5);
        // A prefix for each depth, so that the second round cannot read the picture left by the
        // first.
        const std::string prefix = dir.file(img->depth() == CV_16U ? "d16" : "dF");
        testing::internal::CaptureStdout();
        EXPECT_EQ(layer.saveFixPtsImage(prefix.c_str()), 0);
        testing::internal::GetCapturedStdout();
        // IMREAD_UNCHANGED keeps the file's own depth; the default flag would turn a 16-bit file
        // into 8 bits and hide the difference this test looks for.
        const cv::Mat saved = cv::imread(prefix + "_fixPts.png", cv::IMREAD_UNCHANGED);
        ASSERT_EQ(saved.type(), CV_8UC3) << prefix;
        EXPECT_EQ(saved.at<cv::Vec3b>(5, 5), cv::Vec3b(0, 255, 0)) << prefix;  // the green dot
        // The disc's centre is far from the dot at (5, 5), so it must come back exactly: red 200
        // is 51400 in 16 bits, and 51400 / 257 = 200.
        EXPECT_EQ(saved.at<cv::Vec3b>(24, 30), img8.at<cv::Vec3b>(24, 30)) << prefix;
    }
}

struct BadFloat
{
    const char* name;
    float value;
};

// GoogleTest finds this by argument type, so it must stay in the namespace of BadFloat; failures
// then show the case's name.
void PrintTo(const BadFloat& c, std::ostream* os) { *os << c.name; }

class FloatImageRefused : public ::testing::TestWithParam<BadFloat>
{
};

TEST_P(FloatImageRefused, SetImageEndsWithStatus1)
{
    cv::Mat img(8, 8, CV_32FC3, cv::Scalar::all(0.5));
    // One channel of one pixel is bad and the rest hold 0.5, so the check has to look at every
    // value.
    img.at<cv::Vec3f>(3, 4)[1] = GetParam().value;
    // The statement runs in a child process, so the exit ends only that child; the pattern is
    // matched against its stderr.
    EXPECT_EXIT(
        {
            segLayer layer;
            layer.setImage(img);
        },
        ::testing::ExitedWithCode(1), "^\nerror: a floating-point image must hold finite values in \\[0, 1\\]$");
}

INSTANTIATE_TEST_SUITE_P(Values, FloatImageRefused,
                         ::testing::Values(BadFloat{"above1", 1.5f}, BadFloat{"below0", -0.1f},
                                           BadFloat{"byteScale", 255.0f},
                                           BadFloat{"nan", std::numeric_limits<float>::quiet_NaN()},
                                           BadFloat{"inf", std::numeric_limits<float>::infinity()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PixelScale, FloatImageOnItsBoundsIsAccepted)
{
    // Both ends of the range occur in one image, so both must count as inside.
    cv::Mat img(8, 8, CV_32FC3, cv::Scalar::all(0.0));
    img.at<cv::Vec3f>(1, 1) = cv::Vec3f(1, 1, 1);
    segLayer layer;
    EXPECT_EQ(layer.setImage(img), 0);
}

}  // namespace
