// The four cue-weighted boundary maps on a 640 x 480 edge map with about 15% edge pixels, the
// programs' image size. BM_SurfacePlainReference does the surface cue's work the plain way (full
// histograms and chi-square over all 4096 bins) for comparison.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "cues/boundaryCues.h"
#include "cues/c1c2c3.h"

namespace {

// Both sizes must stay multiples of 40, because the colour blocks below are laid out as whole 40 x
// 40 rectangles (16 across, 12 down) and one reaching past the image would make OpenCV throw. The
// height must also exceed 320, the first row of the table.
constexpr int kW = 640;
constexpr int kH = 480;
constexpr int kNumOri = 8;
constexpr int kBins = 16;
constexpr double kEdgeShare = 0.15;

struct Inputs
{
    cv::Mat edge, ori, c1c2c3, disparity, objMask, flowU, flowV;
    std::vector<double> table;
    int edgePixels = 0;
    int tableBins = 0;

    Inputs()
    {
        // The fixed seed gives the same inputs on every run. All random fields draw from this one
        // generator in turn, so adding or moving a draw changes everything generated after it.
        cv::RNG rng(2024);
        // colour: blocks of random colour with noise, a one-coloured "table" in the lower third
        cv::Mat colour(kH, kW, CV_8UC3);
        for (int by = 0; by < kH; by += 40)
            for (int bx = 0; bx < kW; bx += 40)
                colour(cv::Rect(bx, by, 40, 40))
                    .setTo(cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256)));
        cv::Mat noise(kH, kW, CV_8UC3);
        rng.fill(noise, cv::RNG::NORMAL, 0, 12);
        colour += noise;
        // a mottled table: a base colour with strong independent variation of each channel
        colour.rowRange(320, kH).setTo(cv::Scalar(40, 60, 90));
        cv::Mat tableNoise(kH - 320, kW, CV_8UC3);
        // The upper bound is exclusive, so the channels span 40..199, 60..219 and 90..249 after
        // the addition and none saturates at 255.
        rng.fill(tableNoise, cv::RNG::UNIFORM, 0, 160);
        colour.rowRange(320, kH) += tableNoise;
        cv::Mat colour_float;
        colour.convertTo(colour_float, CV_32F);
        c1c2c3.create(kH, kW, CV_32FC3);
        cues::toC1C2C3(colour_float, c1c2c3);
        // The histogram is written through a raw pointer, so the 16 * 16 * 16 = 4096 bins must be
        // allocated first.
        table.assign(kBins * kBins * kBins, 0.0);
        cues::colourHistogram({c1c2c3.rowRange(320, kH).clone()}, 1, table.data(), kBins, kBins, kBins);
        for (double t : table)
            tableBins += t > 0;

        // edges: about 15% of the pixels, orientations in [0, pi)
        edge = cv::Mat::zeros(kH, kW, CV_32FC1);
        ori.create(kH, kW, CV_32FC1);
        rng.fill(ori, cv::RNG::UNIFORM, 0.0, CV_PI);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                if (rng.uniform(0.0, 1.0) < kEdgeShare) {
                    // Strengths start at 0.05, so a value above zero marks exactly the pixels
                    // counted in edgePixels, about 46,000 of 307,200.
                    edge.at<float>(y, x) = static_cast<float>(rng.uniform(0.05, 1.0));
                    ++edgePixels;
                }

        // cues: smooth fields with a few steps
        disparity.create(kH, kW, CV_32FC1);
        flowU.create(kH, kW, CV_32FC1);
        flowV.create(kH, kW, CV_32FC1);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                disparity.at<float>(y, x) = 0.002f * x + (x > 300 && y > 200 ? 1.5f : 0.0f);
                flowU.at<float>(y, x) = std::sin(0.01f * x) + (x > 200 && x < 400 ? 2.0f : 0.0f);
                flowV.at<float>(y, x) = 0.001f * y;
            }
        objMask = cv::Mat::zeros(kH, kW, CV_32FC1);
        objMask(cv::Rect(200, 150, 240, 180)).setTo(1);
    }
};

// Built on the first call and then shared by all benchmarks. Each one calls this before its timing
// loop, which keeps the construction out of the measured time.
const Inputs& inputs()
{
    static const Inputs in;
    return in;
}

void report(benchmark::State& state)
{
    state.counters["edgePixels"] = inputs().edgePixels;
    state.counters["tableBins"] = inputs().tableBins;
}

}  // namespace

static void BM_Surface(benchmark::State& state)
{
    const Inputs& in = inputs();
    for (auto _ : state) {
        // The weighting changes the edge map in place, and a plain cv::Mat copy would share its
        // pixels even with const inputs, so every iteration clones it. The clone and the zeroed
        // map are part of the measured time.
        cv::Mat edge = in.edge.clone(), own = cv::Mat::zeros(kH, kW, CV_32FC1);
        cues::weightBySurface(in.c1c2c3, edge, in.ori, own, in.table.data(), kNumOri, kBins, kBins, kBins);
        benchmark::DoNotOptimize(edge.data);
    }
    report(state);
}
BENCHMARK(BM_Surface)->Unit(benchmark::kMillisecond);

static void BM_Disparity(benchmark::State& state)
{
    const Inputs& in = inputs();
    for (auto _ : state) {
        cv::Mat edge = in.edge.clone();
        cues::weightByDisparity(edge, in.ori, in.disparity, kNumOri);
        benchmark::DoNotOptimize(edge.data);
    }
    report(state);
}
BENCHMARK(BM_Disparity)->Unit(benchmark::kMillisecond);

static void BM_ObjMask(benchmark::State& state)
{
    const Inputs& in = inputs();
    for (auto _ : state) {
        cv::Mat edge = in.edge.clone(), own = cv::Mat::zeros(kH, kW, CV_32FC1);
        cues::weightByMask(edge, in.ori, in.objMask, own, kNumOri);
        benchmark::DoNotOptimize(edge.data);
    }
    report(state);
}
BENCHMARK(BM_ObjMask)->Unit(benchmark::kMillisecond);

static void BM_Flow(benchmark::State& state)
{
    const Inputs& in = inputs();
    for (auto _ : state) {
        cv::Mat edge = in.edge.clone(), own = cv::Mat::zeros(kH, kW, CV_32FC1);
        cues::weightByFlow(edge, in.ori, own, in.flowU, in.flowV, kNumOri);
        benchmark::DoNotOptimize(edge.data);
    }
    report(state);
}
BENCHMARK(BM_Flow)->Unit(benchmark::kMillisecond);

// The surface cue's work done plainly: full disc histograms and chi-square over every bin.
static void BM_SurfacePlainReference(benchmark::State& state)
{
    const Inputs& in = inputs();
    constexpr int w = 8;  // 0.01 of the diagonal 800
    const int len = kBins * kBins * kBins;
    for (auto _ : state) {
        std::vector<cv::Mat> left, right;
        cues::halfDiscFilters(kNumOri, w, 0, left, right);
        std::vector<double> lh(len), rh(len);
        cv::Mat edge = in.edge.clone();
        const float binSize = static_cast<float>(CV_PI / kNumOri);
        // The margins keep the 17 x 17 patch inside the image: y runs from 8 to 470, so the patch
        // ends at row 478 at most. Edge pixels in the margin keep their original strength.
        for (int y = w; y < kH - w - 1; ++y)
            for (int x = w; x < kW - w - 1; ++x) {
                if (edge.at<float>(y, x) <= 0)
                    continue;
                // Orientation to filter index: 3.0 / 0.3927 = 7.64 gives 7. The fmod wraps an
                // angle that rounds up to pi from 8 back to 0, which keeps the index within the
                // eight filters.
                const int i = static_cast<int>(std::floor(std::fmod(in.ori.at<float>(y, x) / binSize, kNumOri)));
                cues::discHistograms(in.c1c2c3, cv::Rect(x - w, y - w, 2 * w + 1, 2 * w + 1), left[i], right[i],
                               lh.data(), rh.data(), kBins, kBins, kBins);
                const double lp = 1 - cues::logistic(cues::chiSquare(in.table.data(), lh.data(), len), 8.0, 0.3);
                const double rp = 1 - cues::logistic(cues::chiSquare(in.table.data(), rh.data(), len), 8.0, 0.3);
                // Two sides that match the table equally well give 0, while scores of 0.9 and 0.2
                // give 0.7. Overwriting in place is harmless here, since later pixels read only
                // their own edge value.
                edge.at<float>(y, x) = static_cast<float>(std::fabs(lp - rp));
            }
        benchmark::DoNotOptimize(edge.data);
    }
    report(state);
}
// One fixed iteration, as the full 4096-bin comparison runs twice for each edge pixel inside the
// margins.
BENCHMARK(BM_SurfacePlainReference)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
