// The boundary detectors on a 640x480 photograph: pbCGTG, pbBG, detTG and detCG, pbCGTG also in
// units of a filter measured in the same run; the unsmoothed half-disc gradients of eight
// orientations in the library's sliding form and in the tests' straightforward form (the oracle,
// tests/detectors/halfDiscOracle), with the ratio of the two measured in the same run. Progress
// marks are sent to /dev/null while timing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>

#include "edgeDetection/pbBG.h"
#include "edgeDetection/pbCGTG.h"
#include "edgeDetection/savgol.h"
#include "edgeDetection/textureGradient.h"
#include "filterUnit.h"
#include "halfDiscOracle.h"
#include "quietStdout.h"

namespace {

constexpr const char* kPhoto = "/usr/share/doc/opencv-doc/examples/data/stuff.jpg";

const cv::Mat& photo()
{
    static const cv::Mat im = [] {
        cv::Mat img = cv::imread(kPhoto, cv::IMREAD_COLOR);
        if (img.empty()) {
            std::fprintf(stderr, "cannot read %s\n", kPhoto);
            std::exit(1);
        }
        cv::Mat f;
        img.convertTo(f, CV_32FC3);
        return f;
    }();
    return im;
}

void runPbCGTG()
{
    cv::Mat grad(photo().size(), CV_32FC1), ori(photo().size(), CV_32FC1);
    pbCGTG(photo(), grad, ori);
}

void runPbBG()
{
    cv::Mat grad(photo().size(), CV_32FC1), ori(photo().size(), CV_32FC1);
    pbBG(photo(), grad, ori);
}

void runDetTG()
{
    double theta[8];
    benchmark::DoNotOptimize(detTG(photo(), 8, theta));
}

void runDetCG()
{
    double theta[8];
    benchmark::DoNotOptimize(detCG(photo(), 8, theta));
}

template <void (*Fn)()>
void BM_Detector(benchmark::State& state)
{
    photo();
    QuietStdout quiet;
    for (auto _ : state)
        Fn();
}

// pbCGTG on the photo resized to 640 x 480, in units of the filter measured in the same run
// (wall-clock; the process CPU time is the benchmark's "CPU" column).
void BM_PbCGTG_Units(benchmark::State& state)
{
    static const cv::Mat im = [] {
        cv::Mat f;
        cv::resize(photo(), f, cv::Size(640, 480), 0, 0, cv::INTER_AREA);
        return f;
    }();
    QuietStdout quiet;
    double unit = 0.0, pb = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        unit += filterUnitSeconds();
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        cv::Mat grad(im.size(), CV_32FC1), ori(im.size(), CV_32FC1);
        pbCGTG(im, grad, ori);
        pb += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["unit_ms"] = 1000 * unit / state.iterations();
    state.counters["pbCGTG_ms"] = 1000 * pb / state.iterations();
    state.counters["units"] = pb / unit;
}

// The labels of the half-disc benchmarks, on the photo at 640 x 480: the texture labels (64,
// chi-squared, radius 16) or the bins of the a* channel (32, similarity, radius 16).
struct HalfDiscCase
{
    cv::Mat labels;
    int ntex;
    int useChi2;
    double sigma = 16.0;
};

const HalfDiscCase& halfDiscCase(bool texture)
{
    static const cv::Mat im = [] {
        cv::Mat f;
        cv::resize(photo(), f, cv::Size(640, 480), 0, 0, cv::INTER_AREA);
        return f;
    }();
    static const HalfDiscCase textureCase{assignTextons(greyUnit(im)), 64, 1};
    static const HalfDiscCase colourCase{binMap(labUnitChannels(im)[1], 32), 32, 0};
    return texture ? textureCase : colourCase;
}

// The library's unsmoothed gradients of the eight orientations in one pass, and the oracle's, one
// orientation after another.
void sliding(const HalfDiscCase& c, const cv::Mat& sim, const double* theta)
{
    benchmark::DoNotOptimize(gradients::halfDiscGradients(c.labels, c.ntex, c.sigma, theta, 8, sim, c.useChi2));
}

void oracle(const HalfDiscCase& c, const cv::Mat& sim, const double* theta)
{
    for (int o = 0; o < 8; ++o)
        benchmark::DoNotOptimize(halfDiscGradientReference(c.labels, c.ntex, c.sigma, theta[o], sim, c.useChi2));
}

// The unsmoothed half-disc gradients of eight orientations on one thread: arg 0 the texture
// labels, arg 1 the a* bins; `Fn` the library's form or the oracle's. The CPU column is the figure
// to compare: it hardly moves when other programs share the machine.
template <void (*Fn)(const HalfDiscCase&, const cv::Mat&, const double*)>
void BM_HalfDiscRows(benchmark::State& state)
{
    const HalfDiscCase& c = halfDiscCase(state.range(0) == 0);
    const cv::Mat sim = colorsim(32, 0.1);
    double theta[8];
    for (int o = 0; o < 8; ++o)
        theta[o] = o * M_PI / 8;
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    for (auto _ : state)
        Fn(c, sim, theta);
    cv::setNumThreads(threads);
}

// Both forms on the texture labels in one iteration, on one thread; the counters hold their
// processor times and the ratio.
void BM_HalfDiscReferenceOverFast(benchmark::State& state)
{
    const HalfDiscCase& c = halfDiscCase(true);
    const cv::Mat sim = colorsim(32, 0.1);
    double theta[8];
    for (int o = 0; o < 8; ++o)
        theta[o] = o * M_PI / 8;
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    double ref = 0.0, fast = 0.0;
    for (auto _ : state) {
        auto t0 = std::clock();
        oracle(c, sim, theta);
        ref += double(std::clock() - t0) / CLOCKS_PER_SEC;
        t0 = std::clock();
        sliding(c, sim, theta);
        fast += double(std::clock() - t0) / CLOCKS_PER_SEC;
    }
    cv::setNumThreads(threads);
    state.counters["reference_s"] = ref / state.iterations();
    state.counters["fast_s"] = fast / state.iterations();
    state.counters["ratio"] = ref / fast;
}

}  // namespace

BENCHMARK_TEMPLATE(BM_HalfDiscRows, sliding)->Name("halfDiscRows/texture_chi2")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_HalfDiscRows, sliding)->Name("halfDiscRows/colour_similarity")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Detector, runPbCGTG)->Name("pbCGTG/fast")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Detector, runPbBG)->Name("pbBG/fast")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Detector, runDetTG)->Name("detTG/fast")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Detector, runDetCG)->Name("detCG/fast")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_HalfDiscRows, oracle)->Name("halfDiscRows/texture_chi2/reference")->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_TEMPLATE(BM_HalfDiscRows, oracle)->Name("halfDiscRows/colour_similarity/reference")->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PbCGTG_Units)->Name("pbCGTG/units_640x480")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3);
BENCHMARK(BM_HalfDiscReferenceOverFast)->Name("halfDiscRows/reference_over_fast")->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
