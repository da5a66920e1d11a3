// The probability-of-boundary detectors: logistic models, orientation choice, assembly, output.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "fixtures.h"
#include "boundaryDetectors/orientedPb.h"
#include "boundaryDetectors/pbDetectors.h"
#include "edgeDetection/pbBG.h"
#include "edgeDetection/pbCGTG.h"
#include "edgeDetection/savgol.h"
#include "edgeDetection/textureGradient.h"
#include "texture/textons.h"

namespace {

using Detector = void (*)(const cv::Mat&, cv::Mat&, cv::Mat&);

struct ConstantCase
{
    const char* name;
    Detector detector;
    double offset;  // the model's offset: with no gradient the probability is 1/(1 + e^-offset)
};
void PrintTo(const ConstantCase& c, std::ostream* os) { *os << c.name; }

class PbConstantImage : public ::testing::TestWithParam<ConstantCase>
{
};

TEST_P(PbConstantImage, NoGradientGivesTheModelOffsetAndOrientationZero)
{
    const ConstantCase& c = GetParam();
    const cv::Mat im(60, 70, CV_32FC3, cv::Scalar(90, 140, 60));
    cv::Mat grad(60, 70, CV_32FC1, cv::Scalar(-7)), ori(60, 70, CV_32FC1, cv::Scalar(-7));
    testing::internal::CaptureStdout();
    c.detector(im, grad, ori);
    testing::internal::GetCapturedStdout();
    const float expected = static_cast<float>(1.0 / (1.0 + std::exp(-c.offset)));
    // away from the border, where discs and fits reach outside the image
    constexpr int kMargin = 8;
    for (int y = kMargin; y < 60 - kMargin; ++y)
        for (int x = kMargin; x < 70 - kMargin; ++x)
            ASSERT_NEAR(grad.at<float>(y, x), expected, 1e-6) << x << "," << y;
    // the texture gradient sees the image border (half discs reaching outside); inside, every
    // orientation ties and the pixel goes to orientation 0
    EXPECT_EQ(cv::countNonZero(ori(cv::Rect(kMargin, kMargin, 70 - 2 * kMargin, 60 - 2 * kMargin))), 0);
    double lo = 0, hi = 0;
    cv::minMaxLoc(grad, &lo, &hi);
    EXPECT_GE(lo, 0.0);
    EXPECT_LE(hi, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Detectors, PbConstantImage,
    ::testing::Values(ConstantCase{"pbCGTG", pbCGTG, -4.5016},
                      ConstantCase{"pbCGTG_NoMaxSup", pbCGTG_NoMaxSup, -4.5016},
                      ConstantCase{"pbBG", pbBG, -3.6945}),
    [](const ::testing::TestParamInfo<ConstantCase>& info) { return std::string(info.param.name); });

// ---- assembly ----

std::vector<double> eightAngles()
{
    std::vector<double> a(8);
    for (int i = 0; i < 8; ++i)
        a[i] = i * M_PI / 8;
    return a;
}

TEST(PbAssembly, EqualProbabilitiesGoToOrientationZero)
{
    const float p0 = static_cast<float>(1.0 / (1.0 + std::exp(4.5016)));
    std::vector<cv::Mat> maps(8);
    for (cv::Mat& m : maps)
        m = cv::Mat(24, 24, CV_32FC1, cv::Scalar(p0));
    const std::vector<double> angles = eightAngles();
    cv::Mat pb, theta;
    boundary::assembleOrientedPb(maps, angles.data(), true, pb, theta);
    EXPECT_EQ(cv::countNonZero(theta), 0);
    EXPECT_NEAR(pb.at<float>(12, 12), p0, 1e-6);
}

// Orientation 0 has a horizontal ridge on row 10 and wins at row 11 too; orientation 4 has a
// vertical ridge on column 16, weaker. At (11, 16) orientation 0 wins, its ridge lies beside the
// pixel, so thinning leaves 0 there even though orientation 4's ridge passes through it.
TEST(PbAssembly, WinnerRidgeBesideThePixelLeavesZero)
{
    constexpr int kSize = 32;
    std::vector<cv::Mat> maps(8);
    for (int i = 0; i < 8; ++i)
        maps[i] = cv::Mat(kSize, kSize, CV_32FC1, cv::Scalar(0.1));
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            maps[0].at<float>(y, x) = static_cast<float>(0.8 - 0.01 * (y - 10) * (y - 10));
            maps[4].at<float>(y, x) = static_cast<float>(0.5 - 0.01 * (x - 16) * (x - 16));
        }
    const std::vector<double> angles = eightAngles();

    cv::Mat pb, theta, pbAll, thetaAll;
    boundary::assembleOrientedPb(maps, angles.data(), true, pb, theta);
    EXPECT_EQ(pb.at<float>(11, 16), 0.0f);
    EXPECT_EQ(theta.at<float>(11, 16), 0.0f);
    EXPECT_NEAR(pb.at<float>(10, 16), 0.8f, 1e-4);

    // orientation 4 alone keeps its ridge at (11, 16)
    std::vector<cv::Mat> only4(8);
    for (int i = 0; i < 8; ++i)
        only4[i] = i == 4 ? maps[4] : cv::Mat(kSize, kSize, CV_32FC1, cv::Scalar(0.0));
    boundary::assembleOrientedPb(only4, angles.data(), true, pbAll, thetaAll);
    EXPECT_GT(pbAll.at<float>(11, 16), 0.4f);
    EXPECT_FLOAT_EQ(thetaAll.at<float>(11, 16), static_cast<float>(M_PI / 2));

    // without thinning the pixel keeps its own fitted value
    boundary::assembleOrientedPb(maps, angles.data(), false, pb, theta);
    EXPECT_NEAR(pb.at<float>(11, 16), 0.79f, 1e-4);
}

TEST(PbAssembly, NegativeWinnerGivesZeroAndLargeValuesClampToOne)
{
    std::vector<cv::Mat> maps(8);
    for (int i = 0; i < 8; ++i)
        maps[i] = cv::Mat(20, 20, CV_32FC1, cv::Scalar(-1.0));
    maps[2].setTo(3.0);
    maps[2](cv::Rect(0, 0, 20, 10)).setTo(-0.5);
    const std::vector<double> angles = eightAngles();
    cv::Mat pb, theta;
    boundary::assembleOrientedPb(maps, angles.data(), false, pb, theta);
    EXPECT_EQ(pb.at<float>(3, 10), 0.0f);  // winner 2 is -0.5 there
    EXPECT_FLOAT_EQ(theta.at<float>(3, 10), static_cast<float>(2 * M_PI / 8));
    EXPECT_EQ(pb.at<float>(17, 10), 1.0f);
}

// The assembly against its plain composition: every map fitted with fitparab and thinned with
// nonmaxsup, every pixel taking its winner's value (at least 0, at most 1) and angle. Smooth
// random maps give ridges to thin in every direction; the maps given are left as they were.
struct AssemblyCase
{
    const char* name;
    int rows, cols;
    bool thin;
};
void PrintTo(const AssemblyCase& c, std::ostream* os) { *os << c.name; }

class PbAssemblyPlain : public ::testing::TestWithParam<AssemblyCase>
{
};

TEST_P(PbAssemblyPlain, EqualsFitThinAndPick)
{
    const AssemblyCase& c = GetParam();
    const std::vector<double> angles = eightAngles();
    cv::RNG rng(c.rows * 97 + c.cols);
    std::vector<cv::Mat> maps(8), copies(8);
    for (int i = 0; i < 8; ++i) {
        maps[i].create(c.rows, c.cols, CV_32FC1);
        rng.fill(maps[i], cv::RNG::UNIFORM, -0.2, 1.3);
        cv::GaussianBlur(maps[i], maps[i], cv::Size(5, 5), 1.2);
        copies[i] = maps[i].clone();
    }

    cv::Mat pb, theta;
    boundary::assembleOrientedPb(maps, angles.data(), c.thin, pb, theta);

    cv::Mat expectedPb(c.rows, c.cols, CV_32FC1), expectedTheta(c.rows, c.cols, CV_32FC1);
    std::vector<cv::Mat> done(8);
    for (int i = 0; i < 8; ++i) {
        done[i] = fitparab(maps[i], 2.5, 2.5, angles[i]);
        if (c.thin)
            done[i] = nonmaxsup(done[i], angles[i]);
    }
    int suppressed = 0;
    for (int y = 0; y < c.rows; ++y)
        for (int x = 0; x < c.cols; ++x) {
            int best = 0;
            for (int i = 1; i < 8; ++i)
                if (maps[i].at<float>(y, x) > maps[best].at<float>(y, x))
                    best = i;
            const float v = done[best].at<float>(y, x);
            suppressed += v == 0.0f ? 1 : 0;
            expectedPb.at<float>(y, x) = std::min(1.0f, std::max(0.0f, v));
            expectedTheta.at<float>(y, x) = static_cast<float>(angles[best]);
        }

    ASSERT_EQ(pb.size(), expectedPb.size());
    EXPECT_EQ(cv::norm(pb, expectedPb, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(theta, expectedTheta, cv::NORM_INF), 0.0);
    if (c.thin && c.rows * c.cols > 100) {
        EXPECT_GT(suppressed, 0) << "thinning should remove pixels of smooth random maps";
    }
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(cv::norm(maps[i], copies[i], cv::NORM_INF), 0.0) << "map " << i << " was changed";
}

INSTANTIATE_TEST_SUITE_P(Maps, PbAssemblyPlain,
                         ::testing::Values(AssemblyCase{"thin64x48", 48, 64, true},
                                           AssemblyCase{"notThin64x48", 48, 64, false},
                                           AssemblyCase{"thinOdd37x29", 29, 37, true},
                                           AssemblyCase{"thinOneRow", 1, 23, true},
                                           AssemblyCase{"thinOneColumn", 19, 1, true}),
                         [](const ::testing::TestParamInfo<AssemblyCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- output ----

TEST(PbOutput, ConsoleOutputOfBothDetectors)
{
    const cv::Mat im(30, 40, CV_32FC3, cv::Scalar(10, 200, 100));
    cv::Mat grad(30, 40, CV_32FC1), ori(30, 40, CV_32FC1);
    testing::internal::CaptureStdout();
    pbCGTG(im, grad, ori);
    const std::string marks = " . . . . . . . .";
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nCalculating Color gradient\n\tChannel L:" + marks + "\n\tChannel A:" + marks +
                  "\n\tChannel B:" + marks + "\nCalculating texture gradient\n\ttexture:" + marks +
                  "\n");
    testing::internal::CaptureStdout();
    pbBG(im, grad, ori);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nCalculating Brightness gradient\n\tBrightness: " + marks);
}

TEST(PbOutput, LargerMapsAreWrittenOnlyInTheImageExtent)
{
    const cv::Mat im(20, 30, CV_32FC3, cv::Scalar(10, 200, 100));
    cv::Mat grad(25, 36, CV_32FC1, cv::Scalar(-3)), ori(25, 36, CV_32FC1, cv::Scalar(-3));
    testing::internal::CaptureStdout();
    pbBG(im, grad, ori);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(grad.size(), cv::Size(36, 25));
    EXPECT_EQ(cv::countNonZero(grad(cv::Rect(0, 0, 30, 20)) < 0), 0);
    EXPECT_EQ(cv::countNonZero(grad(cv::Rect(30, 0, 6, 25)) == -3), 6 * 25);
    EXPECT_EQ(cv::countNonZero(ori(cv::Rect(0, 20, 36, 5)) == -3), 36 * 5);
}

// pbCGTG writes into outputs of its own or larger size, or into one matrix given for both, the
// maps it makes on new ones: larger outputs keep their pixels beyond the image, and a matrix
// given for both ends with the orientations.
TEST(PbOutput, ColourTextureMapsInGivenOutputs)
{
    const cv::Mat im = testutil::texturedDisc(37, 29, cv::Point2d(17, 15), 9);
    cv::Mat grad0, ori0;
    cv::Mat grad(33, 41, CV_32FC1, cv::Scalar(-3)), ori(33, 41, CV_32FC1, cv::Scalar(-5));
    cv::Mat same(29, 37, CV_32FC1, cv::Scalar(-7));
    testing::internal::CaptureStdout();
    pbCGTG(im, grad0, ori0);
    pbCGTG(im, grad, ori);
    pbCGTG(im, same, same);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(grad0.size(), im.size());
    EXPECT_GT(cv::norm(grad0, cv::NORM_INF), 0.2);
    EXPECT_GT(cv::norm(ori0, cv::NORM_INF), 0.3);
    const cv::Rect extent(0, 0, 37, 29);
    EXPECT_EQ(cv::norm(grad(extent), grad0, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(ori(extent), ori0, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::countNonZero(grad(cv::Rect(37, 0, 4, 33)) == -3) + cv::countNonZero(grad(cv::Rect(0, 29, 37, 4)) == -3),
              4 * 33 + 37 * 4);
    EXPECT_EQ(cv::countNonZero(ori(cv::Rect(37, 0, 4, 33)) == -5) + cv::countNonZero(ori(cv::Rect(0, 29, 37, 4)) == -5),
              4 * 33 + 37 * 4);
    EXPECT_EQ(cv::norm(same, ori0, cv::NORM_INF), 0.0);
}

// A strong vertical colour and brightness edge is found on its column at angle pi/2, well above
// the no-gradient level of the model.
TEST(PbOutput, VerticalEdgeIsFoundAndOriented)
{
    cv::Mat im(48, 64, CV_32FC3, cv::Scalar(30, 40, 50));
    im(cv::Rect(32, 0, 32, 48)).setTo(cv::Scalar(220, 200, 180));
    const ConstantCase cases[] = {{"pbCGTG", pbCGTG, -4.5016}, {"pbBG", pbBG, -3.6945}};
    for (const ConstantCase& c : cases) {
        cv::Mat grad(48, 64, CV_32FC1), ori(48, 64, CV_32FC1);
        testing::internal::CaptureStdout();
        c.detector(im, grad, ori);
        testing::internal::GetCapturedStdout();
        const double flat = 1.0 / (1.0 + std::exp(-c.offset));
        for (int y = 12; y < 36; ++y) {
            int peak = 0;
            for (int x = 1; x < 64; ++x)
                if (grad.at<float>(y, x) > grad.at<float>(y, peak))
                    peak = x;
            EXPECT_NEAR(peak, 31.5, 1.0) << c.name << " row " << y;
            EXPECT_GT(grad.at<float>(y, peak), 2 * flat) << c.name << " row " << y;
            EXPECT_FLOAT_EQ(ori.at<float>(y, peak), static_cast<float>(M_PI / 2)) << c.name;
        }
    }
}

// ---- the combination, made channel by channel ----

struct CombinationCase
{
    const char* name;
    int width, height;
    bool thin;
    bool libraryRun;  // boundary::colourTexturePb with the built-in bank instead of the programs' pbCGTG
};
void PrintTo(const CombinationCase& c, std::ostream* os) { *os << c.name; }

class PbCombination : public ::testing::TestWithParam<CombinationCase>
{
};

// The detector adds each cue to the model's sums as soon as the cue is made; its maps are exactly
// those of the model evaluated on the four cues computed apart, orientation by orientation, then
// assembled. The library's run reports every orientation of every cue once.
TEST_P(PbCombination, EqualsTheModelOnTheCuesMadeApart)
{
    const CombinationCase& c = GetParam();
    const cv::Mat im = testutil::texturedDisc(c.width, c.height, cv::Point2d(c.width * 0.45, c.height * 0.55), c.height * 0.3);
    ASSERT_EQ(im.type(), CV_32FC3);

    cv::Mat grad, ori;
    int reports = 0;
    testing::internal::CaptureStdout();
    struct CountJoined final : gradients::GradientEvents
    {
        int* reports;
        explicit CountJoined(int* r) : reports(r) {}
        void orientationJoined(int) override { ++*reports; }
    } counter(&reports);
    if (c.libraryRun) {
        gradients::GradientRun run;
        run.events = &counter;
        boundary::colourTexturePb(im, grad, ori, true, run, builtinTextureBank());
    } else if (c.thin) {
        pbCGTG(im, grad, ori);
    } else {
        pbCGTG_NoMaxSup(im, grad, ori);
    }

    // the cues apart, the model, the assembly
    double theta[8], thetaT[8];
    const gradients::GradientRun quiet;
    const std::vector<cv::Mat> cg = c.libraryRun ? gradients::colourGradients(im, 8, theta, quiet) : detCG(im, 8, theta);
    const std::vector<cv::Mat> tg =
        c.libraryRun ? boundary::textureGradients(im, 8, thetaT, quiet, builtinTextureBank()) : detTG(im, 8, thetaT);
    testing::internal::GetCapturedStdout();
    const double beta[5] = {-4.5016, 1.6921, 0.9562, 1.0045, 2.8116};
    std::vector<cv::Mat> orientedPb(8);
    for (int o = 0; o < 8; ++o) {
        orientedPb[o].create(c.height, c.width, CV_32FC1);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                double sum = beta[0];
                sum += beta[1] * cg[o].at<float>(y, x);
                sum += beta[2] * cg[8 + o].at<float>(y, x);
                sum += beta[3] * cg[16 + o].at<float>(y, x);
                sum += beta[4] * tg[o].at<float>(y, x);
                orientedPb[o].at<float>(y, x) = static_cast<float>(1.0 / (1.0 + std::exp(-sum)));
            }
    }
    cv::Mat pb, pbTheta;
    boundary::assembleOrientedPb(orientedPb, theta, c.thin, pb, pbTheta);

    ASSERT_EQ(grad.size(), pb.size());
    ASSERT_EQ(ori.size(), pb.size());
    EXPECT_EQ(cv::norm(grad, pb, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(ori, pbTheta, cv::NORM_INF), 0.0);
    EXPECT_GT(cv::norm(pb, cv::NORM_INF), 0.2);  // the disc's rim stands well above the offset (0.011)
    if (c.libraryRun) {
        EXPECT_EQ(reports, 32);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PbCombination,
                         ::testing::Values(CombinationCase{"thin64x48", 64, 48, true, false},
                                           CombinationCase{"notThin64x48", 64, 48, false, false},
                                           CombinationCase{"oddTails37x29", 37, 29, true, false},
                                           CombinationCase{"libraryRun53x41", 53, 41, true, true}),
                         [](const ::testing::TestParamInfo<CombinationCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
