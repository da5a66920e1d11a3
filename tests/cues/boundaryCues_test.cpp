// The cue-weighted boundary's silent form: its refusals are polarcut::Error (the programs'
// entries raise the same faults as cv::Exception), the combination of the cues into one map, and
// maps made at once on several threads equal to the one made alone, with nothing printed.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "base/error.h"
#include "cues/boundaryCues.h"
#include "cues/c1c2c3.h"
#include "pbBoundary/pbBoundary.h"

namespace {

constexpr int W = 64;
constexpr int H = 48;
constexpr int kNumOri = 8;
// Bins per channel, so a full colour table holds 8 * 8 * 8 = 512 entries.
constexpr int kBins = 8;

// Takes the width first, while the cv::Mat constructor takes the rows first: filled(0, W, H - 1)
// is one row short.
cv::Mat filled(float v, int w = W, int h = H) { return cv::Mat(h, w, CV_32FC1, cv::Scalar(v)); }

// A scene with an edge along a vertical line at x = 32 that every cue sees change.
struct Scene
{
    // The maps start without any change; the constructor body then adds the step at column 32 to
    // each cue.
    cv::Mat edge = filled(0);
    cv::Mat ori = filled(static_cast<float>(CV_PI / 2));
    cv::Mat colour = cv::Mat(H, W, CV_8UC3, cv::Scalar(40, 90, 160));
    cv::Mat disparity = filled(0);
    cv::Mat flowU = filled(0);
    cv::Mat flowV = filled(0);
    std::vector<double> table;

    Scene()
    {
        // Covers columns 31 and 32, the last before the change and the first after it.
        edge.colRange(31, 33).setTo(0.7);
        edge.at<float>(10, 5) = 0.4f;  // an edge far from every change
        colour.colRange(32, W).setTo(cv::Scalar(200, 30, 20));
        disparity.colRange(32, W).setTo(2.0);
        // The two flow components step on opposite sides, u to 3 on the right and v to -1 on the
        // left, so both change at column 32.
        flowU.colRange(32, W).setTo(3.0);
        flowV.colRange(0, 32).setTo(-1.0);
        // Learned from the 16 leftmost columns, which hold only the left colour, so the table
        // knows nothing of the colour on the right. The clone gives the window its own continuous
        // memory.
        table = cues::learnSurfaceHistogram(colour.colRange(0, 16).clone(), kBins, kBins, kBins);
    }
};

// The order matters: cv::norm throws for images of different size or type, so both are compared
// first and && stops before it.
bool same(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// One fault with its two calls, which pass the same arguments, so a difference in outcome can only
// come from the entry used.
struct Refusal
{
    const char* name;
    std::function<void()> oneForm;   // throws polarcut::Error
    std::function<void()> programs;  // the programs' entry: throws cv::Exception
};

// Puts the name into gtest's reports, since the generated tests are numbered only.
std::ostream& operator<<(std::ostream& os, const Refusal& r) { return os << r.name; }

std::vector<Refusal> refusals()
{
    // Static because the lambdas run long after this function has returned; being static, the
    // images can also be used without a capture. All cases share them, so a call that wrote to one
    // before refusing would alter the input of later cases.
    static cv::Mat own = filled(0), wrongOwn = filled(0, W, H - 1), edge = filled(1), ori = filled(0);
    static cv::Mat byteEdge(H, W, CV_8UC1, cv::Scalar(1)), shortOri = filled(0, W - 1, H);
    // The byte disparity is left unfilled, as only its type matters to the refusal.
    static cv::Mat colourMask(H, W, CV_32FC3, cv::Scalar(1, 1, 1)), byteDisparity(H, W, CV_8UC1);
    static cv::Mat shortFlow = filled(0, W, H - 2), c123(H, W, CV_32FC3, cv::Scalar(0, 0, 0));
    static cv::Mat mask5 = filled(0.2f, 5, 5), mask3 = filled(0.2f, 3, 3);
    static std::vector<double> hist(kBins * kBins * kBins, 0.0), left(hist), right(hist);
    // Holds a single image, so asking for two below goes past its end.
    static std::vector<cv::Mat> images = {c123};
    return {
        {"edge map of bytes", [] { cues::weightByDisparity(byteEdge, ori, edge, kNumOri); },
         [] { calcPbBoundaryWtDisparity(byteEdge, ori, edge, kNumOri); }},
        {"orientations of another size", [] { cues::weightByMask(edge, shortOri, edge, own, kNumOri); },
         [] { calcPbBoundaryWtObjMask(edge, shortOri, edge, own, kNumOri); }},
        {"no orientation bins", [] { cues::weightByFlow(edge, ori, own, edge, edge, 0); },
         [] { calcPbBoundaryWtFlow(edge, ori, own, edge, edge, 0); }},
        {"ownership of another size", [] { cues::weightByMask(edge, ori, edge, wrongOwn, kNumOri); },
         [] { calcPbBoundaryWtObjMask(edge, ori, edge, wrongOwn, kNumOri); }},
        {"mask of three channels", [] { cues::weightByMask(edge, ori, colourMask, own, kNumOri); },
         [] { calcPbBoundaryWtObjMask(edge, ori, colourMask, own, kNumOri); }},
        {"disparity of bytes", [] { cues::weightByDisparity(edge, ori, byteDisparity, kNumOri); },
         [] { calcPbBoundaryWtDisparity(edge, ori, byteDisparity, kNumOri); }},
        {"flow of another size", [] { cues::weightByFlow(edge, ori, own, shortFlow, shortFlow, kNumOri); },
         [] { calcPbBoundaryWtFlow(edge, ori, own, shortFlow, shortFlow, kNumOri); }},
        {"surface image of one channel",
         [] { cues::weightBySurface(edge, edge, ori, own, hist.data(), kNumOri, kBins, kBins, kBins); },
         [] { calcPbBoundaryWtSurface(edge, edge, ori, own, hist.data(), kNumOri, kBins, kBins, kBins); }},
        {"histogram of no bins", [] { cues::colourHistogram(images, 1, hist.data(), 0, kBins, kBins); },
         [] { getColorHist(images, 1, hist.data(), 0, kBins, kBins); }},
        {"more images than given", [] { cues::colourHistogram(images, 2, hist.data(), kBins, kBins, kBins); },
         [] { getColorHist(images, 2, hist.data(), kBins, kBins, kBins); }},
        {"window outside the image",
         [] {
             // The window covers columns 61 to 65, two past the last column 63. The 5 x 5 masks
             // fit it, so its position is the only fault.
             cues::discHistograms(c123, cv::Rect(W - 3, 0, 5, 5), mask5, mask5, left.data(), right.data(), kBins,
                                  kBins, kBins);
         },
         [] {
             calcHistOfDisc(c123, cv::Rect(W - 3, 0, 5, 5), mask5, mask5, left.data(), right.data(), kBins, kBins,
                            kBins);
         }},
        {"masks of another size than the window",
         [] {
             // Here the window lies inside the image and only the 3 x 3 masks fail to match its 5
             // x 5 size.
             cues::discHistograms(c123, cv::Rect(0, 0, 5, 5), mask3, mask3, left.data(), right.data(), kBins, kBins,
                                  kBins);
         },
         [] {
             calcHistOfDisc(c123, cv::Rect(0, 0, 5, 5), mask3, mask3, left.data(), right.data(), kBins, kBins,
                            kBins);
         }},
    };
}

class CueRefusals : public ::testing::TestWithParam<Refusal>
{
};

TEST_P(CueRefusals, OneFormThrowsTheLibraryErrorAndTheProgramsEntryAnOpenCvError)
{
    EXPECT_THROW(GetParam().oneForm(), polarcut::Error);
    EXPECT_THROW(GetParam().programs(), cv::Exception);
}

// The list is copied into the generator, while the images its lambdas use stay in the static
// storage of refusals.
INSTANTIATE_TEST_SUITE_P(Cases, CueRefusals, ::testing::ValuesIn(refusals()));

TEST(C1c2c3, RefusesImagesItCannotConvert)
{
    // A valid output, so the two conversions below fail for their input alone: one has a single
    // channel, the other is one column narrower than this.
    cv::Mat out(H, W, CV_32FC3);
    EXPECT_THROW(cues::toC1C2C3(filled(1), out), polarcut::Error);
    EXPECT_THROW(cues::toC1C2C3(cv::Mat(H, W - 1, CV_32FC3, cv::Scalar(1, 1, 1)), out), polarcut::Error);
    EXPECT_THROW(cues::c1c2c3Of(filled(1)), polarcut::Error);
    EXPECT_THROW(cues::learnSurfaceHistogram(filled(1), kBins, kBins, kBins), polarcut::Error);
}

TEST(C1c2c3, AnyDepthGivesTheFloatConversion)
{
    const cv::Mat bytes(3, 4, CV_8UC3, cv::Scalar(10, 200, 90));
    // Allocated beforehand because toC1C2C3 is given an output of the image's size and type, while
    // c1c2c3Of returns its own.
    cv::Mat f, expected(3, 4, CV_32FC3);
    bytes.convertTo(f, CV_32F);
    cues::toC1C2C3(f, expected);
    EXPECT_TRUE(same(cues::c1c2c3Of(bytes), expected));
    // The pixel is B 10, G 200, R 90, and each value is the arctangent of one channel over the
    // larger of the other two. R gives atan(90 / 200), about 0.423, G gives atan(200 / 90), about
    // 1.148, and B gives atan(10 / 200), about 0.050. The 1e-12 keeps the division defined when
    // both other channels are 0.
    const cv::Vec3f px = expected.at<cv::Vec3f>(1, 2);
    EXPECT_FLOAT_EQ(px[0], static_cast<float>(std::atan(90.0 / (200.0 + 1e-12))));
    EXPECT_FLOAT_EQ(px[1], static_cast<float>(std::atan(200.0 / (90.0 + 1e-12))));
    EXPECT_FLOAT_EQ(px[2], static_cast<float>(std::atan(10.0 / (200.0 + 1e-12))));
}

TEST(DiscImbalance, IsTheLibraryErrorWithBothCounts)
{
    const cues::DiscImbalance e(12, 14);
    // Reads the message through the base class, as a handler that catches polarcut::Error would.
    const polarcut::Error& asError = e;
    EXPECT_EQ(e.count1, 12);
    EXPECT_EQ(e.count2, 14);
    EXPECT_NE(std::string(asError.what()).find("12 and 14"), std::string::npos) << asError.what();
}

// What each cue alone makes of the scene's edge map.
struct Weighted
{
    cv::Mat surface, disparity, flow;
};

Weighted eachCue(const Scene& s)
{
    // Each cue weights its map in place, so each gets its own clone of the edge map and none
    // builds on the result of another.
    Weighted w{s.edge.clone(), s.edge.clone(), s.edge.clone()};
    cv::Mat own = filled(0);
    cues::weightBySurface(cues::c1c2c3Of(s.colour), w.surface, s.ori, own, s.table.data(), kNumOri, kBins, kBins,
                          kBins);
    cues::weightByDisparity(w.disparity, s.ori, s.disparity, kNumOri);
    // Starts the flow from zero ownership again, since the surface step was handed the same map
    // and may have written to it.
    own = filled(0);
    cues::weightByFlow(w.flow, s.ori, own, s.flowU, s.flowV, kNumOri);
    return w;
}

// Builds the expected map of each choice of cues from the single-cue results and compares it with
// what cueWeightedBoundary returns.
TEST(CueWeightedBoundary, CombinesTheCuesItIsGiven)
{
    const Scene s;
    const Weighted w = eachCue(s);
    // every cue changes the map, so that a wrong choice shows
    ASSERT_FALSE(same(w.surface, s.edge));
    ASSERT_FALSE(same(w.disparity, s.edge));
    ASSERT_FALSE(same(w.flow, s.edge));
    // If flow and disparity gave equal maps, the cases holding both could not show which one was
    // used.
    ASSERT_FALSE(same(w.flow, w.disparity));
    cv::Mat surfaceAndFlow, surfaceAndDisparity;
    // Surface combines with the motion cue by the larger value at each pixel, so a pixel of 0.2
    // and 0.5 is expected to give 0.5.
    cv::max(w.surface, w.flow, surfaceAndFlow);
    cv::max(w.surface, w.disparity, surfaceAndDisparity);

    struct Case
    {
        const char* name;
        bool surface, disparity, flow;
        cv::Mat expected;
    };
    // Where flow and disparity are both given, the expected map ignores disparity: "all three"
    // therefore expects the same map as "surface and flow".
    const std::vector<Case> cases = {
        {"none", false, false, false, s.edge},
        {"surface", true, false, false, w.surface},
        {"disparity", false, true, false, w.disparity},
        {"flow", false, false, true, w.flow},
        {"flow before disparity", false, true, true, w.flow},
        {"surface and flow", true, false, true, surfaceAndFlow},
        {"surface and disparity", true, true, false, surfaceAndDisparity},
        {"all three", true, true, true, surfaceAndFlow},
    };
    for (const Case& c : cases) {
        // New for each case, so a cue left out keeps its default and nothing carries over from the
        // case before.
        cues::CueMaps maps;
        if (c.surface) {
            // Stored as a pointer, so the scene must outlive the maps.
            maps.surfaceHist = &s.table;
            maps.nL = maps.na = maps.nb = kBins;
            maps.image = s.colour;
        }
        if (c.disparity)
            maps.disparity = s.disparity;
        if (c.flow) {
            maps.flowU = s.flowU;
            maps.flowV = s.flowV;
        }
        // A const cv::Mat still shares writable pixels, so constness alone would not reveal a
        // change; the clone does.
        const cv::Mat edgeBefore = s.edge.clone();
        const cv::Mat map = cues::cueWeightedBoundary(s.edge, s.ori, maps, kNumOri);
        EXPECT_TRUE(same(map, c.expected)) << c.name;
        EXPECT_TRUE(same(s.edge, edgeBefore)) << c.name << ": the edge map was changed";
    }
}

TEST(CueWeightedBoundary, MapsMadeAtOnceOnSeveralThreadsEqualTheOneMadeAlone)
{
    const Scene s;
    cues::CueMaps maps;
    maps.surfaceHist = &s.table;
    maps.nL = maps.na = maps.nb = kBins;
    maps.image = s.colour;
    maps.flowU = s.flowU;
    maps.flowV = s.flowV;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const cv::Mat alone = cues::cueWeightedBoundary(s.edge, s.ori, maps, kNumOri);
    // Sized before the threads start and not resized after, because each thread writes through a
    // reference to its own element.
    std::vector<cv::Mat> results(4);
    std::vector<std::thread> threads;
    for (cv::Mat& r : results)
        threads.emplace_back([&] { r = cues::cueWeightedBoundary(s.edge, s.ori, maps, kNumOri); });
    // All threads must end before the captures are read and the results compared; destroying a
    // thread that was not joined would also terminate the program.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Makes sure the cues had an effect, as several unchanged copies of the edge map would agree
    // as well.
    ASSERT_FALSE(same(alone, s.edge));
    for (const cv::Mat& r : results)
        EXPECT_TRUE(same(r, alone));
}

}  // namespace
