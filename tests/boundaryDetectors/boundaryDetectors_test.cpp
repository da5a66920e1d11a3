// The boundary detectors' one form: the progress it tells through the run's events (and nothing
// printed), its refusals thrown as polarcut::Error, and the brightness combination that the
// library and the programs' pbBG share.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "base/error.h"
#include "boundaryDetectors/orientedPb.h"
#include "boundaryDetectors/pbDetectors.h"
#include "boundaryDetectors/sobelCanny.h"
#include "edgeDetection/pbBG.h"
#include "fixtures.h"
#include "gradients/orientedGradients.h"
#include "texture/textons.h"

namespace {

using gradients::Stage;

// Appends every stage in the order it is told, repeats included, so comparing the vector checks
// order, number and the absence of extra stages at once. The run holds only a pointer to the
// recorder, which must therefore outlive the detector call.
struct StageRecorder final : gradients::GradientEvents
{
    std::vector<Stage> stages;
    void stageBegun(Stage stage) override { stages.push_back(stage); }
};

// 48 columns by 40 rows. With radius 12 round (22, 21) the disc spans columns 10 to 34 and rows 9
// to 33, so its whole boundary lies inside the image.
cv::Mat disc() { return testutil::texturedDisc(48, 40, cv::Point2d(22, 21), 12); }

// ---- progress: the stages, in order, and nothing on the standard streams ----

struct StageCase
{
    const char* name;
    // One signature for all detectors: the lambdas of the table bind what differs, such as the
    // thinning flag and the texture bank.
    std::function<void(const cv::Mat& im, cv::Mat& grad, cv::Mat& ori, const gradients::GradientRun& run)> detect;
    std::vector<Stage> stages;
};
// gtest finds this by argument-dependent lookup and prints the case's name in reports instead of
// the raw bytes of the struct.
void PrintTo(const StageCase& c, std::ostream* os) { *os << c.name; }

class DetectorStages : public ::testing::TestWithParam<StageCase>
{
};

// Runs one detector under a recorder with both standard streams captured, then checks the stages
// told and the range of the strength map.
TEST_P(DetectorStages, AreToldInOrderAndNothingIsPrinted)
{
    const StageCase& c = GetParam();
    StageRecorder recorder;
    gradients::GradientRun run;
    run.events = &recorder;
    cv::Mat grad, ori;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    c.detect(disc(), grad, ori, run);
    // Both captures end before the first expectation, because gtest writes its failure messages to
    // standard output and an open capture would swallow them.
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    EXPECT_EQ(recorder.stages, c.stages);
    // cv::Size takes the width first, so this asks for 48 columns and 40 rows. A wrong size ends
    // the test before the values are read.
    ASSERT_EQ(grad.size(), cv::Size(48, 40));
    double lo = 0, hi = 0;
    cv::minMaxLoc(grad, &lo, &hi);
    EXPECT_GE(lo, 0.0);
    EXPECT_LE(hi, 1.0);
    // Without this an all-zero map would satisfy the two range checks above.
    EXPECT_GT(hi, 0.0) << "the disc's boundary gives no strength";
}

// Expected with and without thinning alike: thinning tells no stage of its own.
const std::vector<Stage> kColourTexture = {Stage::ColourCue, Stage::ColourL,    Stage::ColourA, Stage::ColourB,
                                           Stage::TextureCue, Stage::Texture, Stage::CuesDone};

// The last argument turns each case's name into the test's suffix, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    BoundaryDetectors, DetectorStages,
    ::testing::Values(
        StageCase{"colourTexture_thinned",
                  [](const cv::Mat& im, cv::Mat& g, cv::Mat& o, const gradients::GradientRun& run) {
                      boundary::colourTexturePb(im, g, o, true, run, builtinTextureBank());
                  },
                  kColourTexture},
        StageCase{"colourTexture_unthinned",
                  [](const cv::Mat& im, cv::Mat& g, cv::Mat& o, const gradients::GradientRun& run) {
                      boundary::colourTexturePb(im, g, o, false, run, builtinTextureBank());
                  },
                  kColourTexture},
        StageCase{"brightness",
                  [](const cv::Mat& im, cv::Mat& g, cv::Mat& o, const gradients::GradientRun& run) {
                      boundary::brightnessPb(im, g, o, run);
                  },
                  {Stage::Brightness}}),
    [](const auto& info) { return std::string(info.param.name); });

// The texture step given to the detector runs between the texture cue and the end of the cues.
TEST(ColourTexturePb, CallsItsTextureStepBetweenTextureCueAndCuesDone)
{
    StageRecorder recorder;
    gradients::GradientRun run;
    run.events = &recorder;
    std::vector<Stage> seenByTexture;
    // Stands in for the texture step and captures by reference, so the recorder and the snapshot
    // must live until the detector returns.
    const boundary::TextureGradients texture = [&](const cv::Mat& im, int norient, double* gtheta,
                                                   std::vector<cv::Mat> buffers) {
        // A copy taken on entry: it keeps the stages told so far, while the recorder goes on
        // growing after the step returns.
        seenByTexture = recorder.stages;
        // The fresh GradientRun carries no events, so the inner gradient's Stage::Texture does not
        // reach the recorder. That is why the full list expected below goes from TextureCue
        // straight to CuesDone.
        return boundary::textureGradients(im, norient, gtheta, gradients::GradientRun{}, builtinTextureBank(),
                                          std::move(buffers));
    };
    cv::Mat grad, ori, want, wantOri;
    boundary::colourTexturePb(disc(), grad, ori, true, run, texture);
    const std::vector<Stage> before = {Stage::ColourCue, Stage::ColourL, Stage::ColourA, Stage::ColourB,
                                       Stage::TextureCue};
    EXPECT_EQ(seenByTexture, before);
    EXPECT_EQ(recorder.stages, (std::vector<Stage>{Stage::ColourCue, Stage::ColourL, Stage::ColourA, Stage::ColourB,
                                                   Stage::TextureCue, Stage::CuesDone}));
    // the same maps as with the bank's own texture step
    boundary::colourTexturePb(disc(), want, wantOri, true, gradients::GradientRun{}, builtinTextureBank());
    // NORM_INF is the largest absolute difference of any pixel, so 0 demands equal values and not
    // merely close ones.
    EXPECT_EQ(cv::norm(grad, want, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(ori, wantOri, cv::NORM_INF), 0.0);
}

// ---- the texture gradient of a label map ----

// Two labels side by side (3 left of column 24, 7 from it on): the gradient tells only its stage,
// prints nothing, is zero wherever the disc sees one label and positive across the seam, and is
// what the bank's texture gradient gives for the labels of an image.
TEST(TextonGradients, OfTwoLabelsIsZeroInsideEachAndPositiveAcrossTheSeam)
{
    cv::Mat tmap(40, 48, CV_32FC1, cv::Scalar(3));
    // colRange excludes its end and shares the pixels of tmap, so this writes 7 into columns 24 to
    // 47 and leaves columns 0 to 23 at 3.
    tmap.colRange(24, 48).setTo(7);
    StageRecorder recorder;
    gradients::GradientRun run;
    run.events = &recorder;
    double gtheta[8] = {};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const std::vector<cv::Mat> tg = boundary::textonGradients(tmap, 8, gtheta, run);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(recorder.stages, std::vector<Stage>{Stage::Texture});
    ASSERT_EQ(tg.size(), 8u);
    float seam = 0;
    for (int o = 0; o < 8; ++o) {
        // The angles divide half a turn evenly and leave out pi itself: orientation 2 of 8 is pi *
        // 2 / 8 = pi / 4.
        EXPECT_DOUBLE_EQ(gtheta[o], CV_PI * o / 8) << "orientation " << o;
        ASSERT_EQ(tg[o].size(), tmap.size());
        ASSERT_EQ(tg[o].type(), CV_32FC1);
        // The points keep at least 12 columns away from the other label: x = 12 is 12 columns from
        // column 24, and x = 36 is 13 from column 23. The last two also have just five rows
        // between them and the top or bottom border, so the border must not raise the gradient
        // either.
        for (const cv::Point p : {cv::Point(6, 20), cv::Point(40, 20), cv::Point(12, 5), cv::Point(36, 34)})
            EXPECT_EQ(tg[o].at<float>(p), 0.0f) << "orientation " << o << " at " << p;
        // Columns 23 and 24 lie on either side of the seam. An orientation that splits the disc
        // across the seam can find the same mixture in both halves, so only the largest value over
        // all orientations has to be positive.
        seam = std::max({seam, tg[o].at<float>(20, 23), tg[o].at<float>(20, 24)});
    }
    EXPECT_GT(seam, 0.0f) << "no orientation sees the seam";

    // the bank's form is this gradient of the image's labels
    const cv::Mat im = disc();
    // Separate angle arrays let the loop below compare the angles of the two forms as well as
    // their maps.
    double thetaA[8] = {}, thetaB[8] = {};
    const std::vector<cv::Mat> fromLabels = boundary::textonGradients(
        assignTextons(gradients::greyUnit(im), builtinTextureBank()), 8, thetaA, gradients::GradientRun{});
    const std::vector<cv::Mat> fromImage =
        boundary::textureGradients(im, 8, thetaB, gradients::GradientRun{}, builtinTextureBank());
    // Has to stop the test on a mismatch, since the loop indexes both vectors with one counter.
    ASSERT_EQ(fromLabels.size(), fromImage.size());
    for (size_t o = 0; o < fromLabels.size(); ++o) {
        EXPECT_EQ(thetaA[o], thetaB[o]);
        EXPECT_EQ(cv::norm(fromLabels[o], fromImage[o], cv::NORM_INF), 0.0) << "orientation " << o;
    }
}

// The maps are written into the memory of the buffers the caller gives up.
TEST(TextonGradients, TakesTheMemoryOfTheBuffersGiven)
{
    cv::Mat tmap(40, 48, CV_32FC1, cv::Scalar(3));
    tmap.colRange(24, 48).setTo(7);
    double gtheta[8] = {}, wantTheta[8] = {};
    const std::vector<cv::Mat> want = boundary::textonGradients(tmap, 8, wantTheta, gradients::GradientRun{});
    std::vector<cv::Mat> buffers;
    std::set<const uchar*> memory;
    for (int o = 0; o < 8; ++o) {
        // The fill of -1 makes pixels that the gradient fails to write stand out in the comparison
        // with the expected maps.
        buffers.emplace_back(40, 48, CV_32FC1, cv::Scalar(-1));
        // The addresses are noted before the vector is moved from, as its contents cannot be
        // relied on afterwards. All eight buffers are alive together, so the set holds eight
        // different addresses.
        memory.insert(buffers.back().datastart);
    }
    const std::vector<cv::Mat> tg = boundary::textonGradients(tmap, 8, gtheta, gradients::GradientRun{}, std::move(buffers));
    ASSERT_EQ(tg.size(), want.size());
    std::set<const uchar*> used;
    for (size_t o = 0; o < tg.size(); ++o) {
        used.insert(tg[o].datastart);
        EXPECT_EQ(cv::norm(tg[o], want[o], cv::NORM_INF), 0.0) << "orientation " << o;
    }
    // Comparing sets leaves open which orientation takes which buffer. It still fails if a map was
    // allocated anew, or if two maps share one buffer, which would leave fewer than eight
    // addresses.
    EXPECT_EQ(used, memory);
}

// ---- refusals ----

struct RefusalCase
{
    const char* name;
    std::function<void()> call;
    // Compared with what() as a whole, so any change of wording in the library must be made here
    // too.
    const char* message;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusal : public ::testing::TestWithParam<RefusalCase>
{
};

// Expects a polarcut::Error with exactly the case's message, and nothing on standard output before
// it.
TEST_P(Refusal, IsThrownAsTheLibrarysError)
{
    const RefusalCase& c = GetParam();
    testing::internal::CaptureStdout();
    try {
        c.call();
        // Ends the capture before FAIL leaves the test: the failure message would otherwise be
        // swallowed, and gtest aborts when a later test starts a second capture of the same
        // stream.
        testing::internal::GetCapturedStdout();
        FAIL() << "nothing thrown";
    } catch (const polarcut::Error& e) {
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(std::string(e.what()), c.message);
    }
}

// Each case breaks one precondition and meets the others, so that the message can only come from
// the check it names.
INSTANTIATE_TEST_SUITE_P(
    BoundaryDetectors, Refusal,
    ::testing::Values(
        RefusalCase{"thinning_byte_map", [] { boundary::nonMaxSuppression(cv::Mat(8, 6, CV_8UC1, cv::Scalar(1)), 0.0); },
                    "non-maximum suppression: the map is not 1-channel 32-bit float"},
        RefusalCase{"oriented_thinning_other_size",
                    [] {
                        // 8 x 6 against 6 x 8: both maps hold 48 pixels, so a check of the pixel
                        // count alone would let this pair through.
                        boundary::nonMaxSuppressionOriented(cv::Mat(8, 6, CV_32FC1, cv::Scalar(1)),
                                                            cv::Mat(6, 8, CV_32FC1, cv::Scalar(0)));
                    },
                    "non-maximum suppression: the map and the orientations are not 1-channel 32-bit float maps of "
                    "one size"},
        RefusalCase{"sobel_colour_input",
                    [] {
                        // Three channels despite the variable's name. Both maps are valid, so the
                        // refusal must be about the image.
                        cv::Mat grey(8, 6, CV_8UC3, cv::Scalar(9, 9, 9));
                        cv::Mat g(8, 6, CV_32FC1), o(8, 6, CV_32FC1);
                        boundary::sobelCannyEdges(grey, g, o);
                    },
                    "Sobel edges: the grey image is not 1-channel 8-bit"},
        RefusalCase{"sobel_maps_other_size",
                    [] {
                        cv::Mat grey(8, 6, CV_8UC1, cv::Scalar(9));
                        // Only the second map is transposed, which shows that each of the two is
                        // checked and not just the first.
                        cv::Mat g(8, 6, CV_32FC1), o(6, 8, CV_32FC1);
                        boundary::sobelCannyEdges(grey, g, o);
                    },
                    "Sobel edges: the maps are not 1-channel 32-bit float maps of the grey image's size"},
        RefusalCase{"colourTexture_grey_image",
                    [] {
                        cv::Mat g, o;
                        boundary::colourTexturePb(cv::Mat(8, 6, CV_32FC1, cv::Scalar(100)), g, o, true,
                                                  gradients::GradientRun{}, builtinTextureBank());
                    },
                    "This is currently working with color images only."}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused Sobel call leaves the caller's image and maps as they were.
TEST(SobelCannyEdges, RefusalWritesNothing)
{
    cv::Mat grey(8, 6, CV_8UC1);
    // Random values from 0 to 254, the upper bound being excluded. A constant image would look the
    // same after smoothing in place and hide such a write.
    cv::randu(grey, 0, 255);
    // A plain copy of a cv::Mat shares its pixels and would change along with the original, hence
    // the clone.
    const cv::Mat greyBefore = grey.clone();
    // The first map is valid and the second is one column short, so the refusal has to come before
    // anything is written to the valid one.
    cv::Mat g(8, 6, CV_32FC1, cv::Scalar(7)), o(8, 5, CV_32FC1, cv::Scalar(3));
    EXPECT_THROW(boundary::sobelCannyEdges(grey, g, o), polarcut::Error);
    EXPECT_EQ(cv::norm(grey, greyBefore, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(g, cv::Mat(8, 6, CV_32FC1, cv::Scalar(7)), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(o, cv::Mat(8, 5, CV_32FC1, cv::Scalar(3)), cv::NORM_INF), 0.0);
}

// ---- the shared brightness combination ----

// The library's brightnessPb (the combination with the gradients' own steps) and the programs'
// pbBG (the same template with detBG, fitparab and nonmaxsup) give the same maps, bit for bit,
// also into outputs larger than the image, whose pixels outside its extent are kept.
TEST(BrightnessPb, EqualsThePrograms)
{
    const cv::Mat im = disc();
    cv::Mat grad, ori;
    boundary::brightnessPb(im, grad, ori, gradients::GradientRun{});
    // Four rows and four columns larger than the image, with fills that differ from each other, so
    // writes outside the extent can be seen in either map.
    cv::Mat pGrad(44, 52, CV_32FC1, cv::Scalar(5)), pOri(44, 52, CV_32FC1, cv::Scalar(6));
    testing::internal::CaptureStdout();
    pbBG(im, pGrad, pOri);
    const std::string out = testing::internal::GetCapturedStdout();
    // rfind with position 0 tests for a prefix: the result is 0 only when the output begins with
    // this text.
    EXPECT_EQ(out.rfind("\nCalculating Brightness gradient", 0), 0u) << out;
    const cv::Rect extent(0, 0, 48, 40);
    EXPECT_EQ(cv::norm(grad, pGrad(extent), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(ori, pOri(extent), cv::NORM_INF), 0.0);
    EXPECT_EQ(pGrad.at<float>(43, 51), 5.0f);
    // Just right of the image in the first row. Writing the 48 * 40 = 1920 values one after
    // another without regard to the 52-column rows would overwrite this pixel, while the corner
    // tested above would stay as it was.
    EXPECT_EQ(pOri.at<float>(0, 50), 6.0f);
    double hi = 0;
    cv::minMaxLoc(grad, nullptr, &hi);
    // Two maps of zeros would be equal too, so the shared result must contain some strength.
    EXPECT_GT(hi, 0.0);
}

}  // namespace
