// The cues computed from a second image, on 640 x 480 pairs from OpenCV's sample data: DIS optical
// flow (RubberWhale in colour, Basketball in grey) and semi-global stereo matching (Aloe, half
// size, cropped to 640 x 480) with the filling of invalid matches. Beside them, the raw OpenCV
// matchers with the settings they were chosen from: the three DIS presets at their own finest
// scales, and the SGBM modes.
//
//   build/bin/bench_frames            (report the load average with the figures: the CPU is shared)
//
// Every benchmark reports as CPU time that of the whole process, all of OpenCV's worker threads
// included: on a loaded machine it is the steadier figure.
#include <benchmark/benchmark.h>

#include <string>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "frames/opticalFlow.h"
#include "frames/stereoDisparity.h"
#include "polarcut/polarcut.h"

namespace {

const std::string kData = "/usr/share/doc/opencv-doc/examples/data/";
const cv::Size kSize(640, 480);

// `name` from the sample data at 640 x 480 (resized), as stored (colour or grey).
cv::Mat sample640(const std::string& name)
{
    cv::Mat m = cv::imread(kData + name, cv::IMREAD_UNCHANGED);
    if (m.empty())
        return m;
    cv::Mat r;
    cv::resize(m, r, kSize, 0, 0, cv::INTER_AREA);
    return r;
}

// One view of the Aloe pair at half size (641 x 555), its middle 640 x 480: rows stay aligned.
cv::Mat aloe640(const std::string& name)
{
    cv::Mat m = cv::imread(kData + name, cv::IMREAD_COLOR);
    if (m.empty())
        return m;
    cv::Mat half;
    cv::resize(m, half, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
    return half(cv::Rect(0, (half.rows - kSize.height) / 2, kSize.width, kSize.height)).clone();
}

bool haveBoth(benchmark::State& state, const cv::Mat& a, const cv::Mat& b)
{
    if (a.empty() || b.empty()) {
        state.SkipWithError("opencv-doc's sample images are missing");
        return false;
    }
    return true;
}

void BM_FlowFromFrames(benchmark::State& state, const std::string& first, const std::string& second)
{
    const cv::Mat a = sample640(first), b = sample640(second);
    if (!haveBoth(state, a, b))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(polarcut::opticalFlowFromFrames(a, b));
}
BENCHMARK_CAPTURE(BM_FlowFromFrames, rubberwhale_colour, "rubberwhale1.png", "rubberwhale2.png")
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_FlowFromFrames, basketball_grey, "basketball1.png", "basketball2.png")
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_DisparityFromStereo(benchmark::State& state)
{
    const cv::Mat l = aloe640("aloeL.jpg"), r = aloe640("aloeR.jpg");
    if (!haveBoth(state, l, r))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(polarcut::disparityFromStereo(l, r));
}
BENCHMARK(BM_DisparityFromStereo)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The filling alone, on Aloe's raw SGBM output.
void BM_FillInvalidDisparities(benchmark::State& state)
{
    const cv::Mat l = aloe640("aloeL.jpg"), r = aloe640("aloeR.jpg");
    if (!haveBoth(state, l, r))
        return;
    cv::Mat lg, rg, fixed, raw;
    cv::cvtColor(l, lg, cv::COLOR_BGR2GRAY);
    cv::cvtColor(r, rg, cv::COLOR_BGR2GRAY);
    cv::StereoSGBM::create(0, polarcut::defaultDisparityRange(kSize.width), 5, 200, 800, 1, 0, 10, 100, 2,
                           cv::StereoSGBM::MODE_SGBM_3WAY)
        ->compute(lg, rg, fixed);
    fixed.convertTo(raw, CV_32F, 1.0 / 16);
    for (auto _ : state) {
        cv::Mat d = raw.clone();
        polarcut::fillInvalidDisparities(d, 0.0f);
        benchmark::DoNotOptimize(d.data);
    }
}
BENCHMARK(BM_FillInvalidDisparities)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The DIS presets as OpenCV defines them (0 ULTRAFAST, 1 FAST, 2 MEDIUM), on RubberWhale in grey.
void BM_DisPreset(benchmark::State& state)
{
    cv::Mat a = sample640("rubberwhale1.png"), b = sample640("rubberwhale2.png");
    if (!haveBoth(state, a, b))
        return;
    cv::cvtColor(a, a, cv::COLOR_BGR2GRAY);
    cv::cvtColor(b, b, cv::COLOR_BGR2GRAY);
    for (auto _ : state) {
        cv::Mat flow;
        cv::DISOpticalFlow::create(static_cast<int>(state.range(0)))->calc(a, b, flow);
        benchmark::DoNotOptimize(flow.data);
    }
}
BENCHMARK(BM_DisPreset)->Arg(cv::DISOpticalFlow::PRESET_ULTRAFAST)->Arg(cv::DISOpticalFlow::PRESET_FAST)
    ->Arg(cv::DISOpticalFlow::PRESET_MEDIUM)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// SGBM's modes (0 SGBM, 1 HH, 2 SGBM_3WAY, 3 HH4) with the library's other settings, on Aloe in grey.
void BM_SgbmMode(benchmark::State& state)
{
    cv::Mat l = aloe640("aloeL.jpg"), r = aloe640("aloeR.jpg");
    if (!haveBoth(state, l, r))
        return;
    cv::cvtColor(l, l, cv::COLOR_BGR2GRAY);
    cv::cvtColor(r, r, cv::COLOR_BGR2GRAY);
    for (auto _ : state) {
        cv::Mat d;
        cv::StereoSGBM::create(0, polarcut::defaultDisparityRange(kSize.width), 5, 200, 800, 1, 0, 10, 100, 2,
                               static_cast<int>(state.range(0)))
            ->compute(l, r, d);
        benchmark::DoNotOptimize(d.data);
    }
}
BENCHMARK(BM_SgbmMode)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
