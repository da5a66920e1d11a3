// Texton assignment of a 640x480 grey image: reading the data files, 24 filter passes and the
// 64 x 24 nearest-texton search per pixel. Target: under 150 ms per call. Beside the programs'
// form, the library's: the compiled-in bank, its two steps taken one after the other (all 24
// responses held) and together (band by band).
#include <benchmark/benchmark.h>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "edgeDetection/textureGradient.h"
#include "texture/textons.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

/// A natural photograph from opencv-doc when it is installed, else smoothed noise.
cv::Mat benchGrey()
{
    cv::Mat bgr = cv::imread("/usr/share/doc/opencv-doc/examples/data/fruits.jpg", cv::IMREAD_COLOR);
    cv::Mat grey(kHeight, kWidth, CV_32FC1);
    if (bgr.empty()) {
        cv::randu(grey, 0.f, 1.f);
        cv::GaussianBlur(grey, grey, cv::Size(5, 5), 1.0);
        return grey;
    }
    cv::Mat bgr_float;
    cv::resize(bgr, bgr, cv::Size(kWidth, kHeight));
    bgr.convertTo(bgr_float, CV_32FC3);
    cv::cvtColor(bgr_float, grey, cv::COLOR_BGR2GRAY);
    return grey * (1.0 / 255.0);
}

void BM_AssignTextons640x480(benchmark::State& state)
{
    cv::setNumThreads(static_cast<int>(state.range(0)));
    cv::Mat grey = benchGrey();
    for (auto _ : state) {
        cv::Mat tmap = assignTextons(grey);
        benchmark::DoNotOptimize(tmap.data);
    }
    cv::setNumThreads(-1);
}
// Argument: OpenCV's thread count (1 = single-threaded, 0 would also mean one thread; -1 all).
BENCHMARK(BM_AssignTextons640x480)->Arg(1)->Arg(-1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AssignTextonsBank640x480(benchmark::State& state)
{
    cv::setNumThreads(static_cast<int>(state.range(0)));
    const cv::Mat grey = benchGrey();
    const TextureBank& bank = builtinTextureBank();
    for (auto _ : state) {
        cv::Mat tmap = assignTextons(grey, bank);
        benchmark::DoNotOptimize(tmap.data);
    }
    cv::setNumThreads(-1);
}
BENCHMARK(BM_AssignTextonsBank640x480)->Arg(1)->Arg(-1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TextonSteps640x480(benchmark::State& state)
{
    cv::setNumThreads(static_cast<int>(state.range(0)));
    const cv::Mat grey = benchGrey();
    const TextureBank& bank = builtinTextureBank();
    for (auto _ : state) {
        cv::Mat tmap = nearestTextons(filterResponses(grey, bank.filters), bank.textons);
        benchmark::DoNotOptimize(tmap.data);
    }
    cv::setNumThreads(-1);
}
BENCHMARK(BM_TextonSteps640x480)->Arg(1)->Arg(-1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
