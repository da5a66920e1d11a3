// The boundary detectors on a 640x480 photograph: pbCGTG, pbBG, detTG and detCG in the fast form,
// the reference form of detCG, detTG and pbCGTG, and the ratio of the two forms of pbCGTG measured
// in the same run. Progress marks are sent to /dev/null while timing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>

#include "edgeDetection/pbBG.h"
#include "edgeDetection/pbCGTG.h"
#include "edgeDetection/savgol.h"
#include "edgeDetection/textureGradient.h"
#include "filterUnit.h"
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

template <void (*Fn)(), HalfDiscForm Form>
void BM_Detector(benchmark::State& state)
{
    photo();
    QuietStdout quiet;
    setHalfDiscForm(Form);
    for (auto _ : state)
        Fn();
    setHalfDiscForm(HalfDiscForm::Fast);
}

double secondsOf(void (*fn)())
{
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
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

// Both forms of pbCGTG in one iteration; the counters hold their times and the ratio.
void BM_PbCGTG_ReferenceOverFast(benchmark::State& state)
{
    photo();
    QuietStdout quiet;
    double ref = 0.0, fast = 0.0;
    for (auto _ : state) {
        setHalfDiscForm(HalfDiscForm::Reference);
        ref += secondsOf(runPbCGTG);
        setHalfDiscForm(HalfDiscForm::Fast);
        fast += secondsOf(runPbCGTG);
    }
    state.counters["reference_s"] = ref / state.iterations();
    state.counters["fast_s"] = fast / state.iterations();
    state.counters["ratio"] = ref / fast;
}

// The unsmoothed half-disc gradients of eight orientations on one thread, on the photo at
// 640 x 480: arg 0 the texture labels (64, chi-squared, radius 16), arg 1 the bins of the a*
// channel (32, similarity, radius 16). The CPU column is the figure to compare: it hardly moves
// when other programs share the machine.
void BM_HalfDiscRows(benchmark::State& state)
{
    const bool texture = state.range(0) == 0;
    static const cv::Mat im = [] {
        cv::Mat f;
        cv::resize(photo(), f, cv::Size(640, 480), 0, 0, cv::INTER_AREA);
        return f;
    }();
    const cv::Mat labels = texture ? assignTextons(greyUnit(im)) : binMap(labUnitChannels(im)[1], 32);
    const cv::Mat sim = colorsim(32, 0.1);
    double theta[8];
    for (int o = 0; o < 8; ++o)
        theta[o] = o * M_PI / 8;
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(halfDiscGradients(labels, texture ? 64 : 32, 16.0, theta, 8, sim, texture ? 1 : 0));
    cv::setNumThreads(threads);
}

}  // namespace

BENCHMARK(BM_HalfDiscRows)->Name("halfDiscRows/texture_chi2")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HalfDiscRows)->Name("halfDiscRows/colour_similarity")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Detector, runPbCGTG, HalfDiscForm::Fast)->Name("pbCGTG/fast")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Detector, runPbBG, HalfDiscForm::Fast)->Name("pbBG/fast")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Detector, runDetTG, HalfDiscForm::Fast)->Name("detTG/fast")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Detector, runDetCG, HalfDiscForm::Fast)->Name("detCG/fast")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Detector, runDetCG, HalfDiscForm::Reference)->Name("detCG/reference")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_TEMPLATE(BM_Detector, runDetTG, HalfDiscForm::Reference)->Name("detTG/reference")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_TEMPLATE(BM_Detector, runPbBG, HalfDiscForm::Reference)->Name("pbBG/reference")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_PbCGTG_Units)->Name("pbCGTG/units_640x480")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3);
BENCHMARK(BM_PbCGTG_ReferenceOverFast)->Name("pbCGTG/reference_over_fast")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
