// One correction point added to a region with the maps already computed, against the region's
// first cut: OpenCV's fruits.jpg resized to 640 x 480, the cgtg boundary map made once, a
// fixation at the centre of each cell of a 5 x 5 grid, and one inside point 12 pixels to its right
// (as a user clicks beside a region that stopped short). Each benchmark is one fixation (its
// argument: the cell, row-major), so the median and the slowest over the grid come from the
// per-benchmark times:
//
//   taskset -c 2,3 build/bin/bench_points --benchmark_repetitions=3 --benchmark_format=csv
//
// BM_FirstCut/method/cell: the region from the fixation alone; BM_AddedPoint/method/cell: the
// same fixation with the point, the first cut's Region::fixationRegion passed on (what a caller
// that keeps it pays); BM_AddedPointRecut/method/cell: the same without it (the fixation's region
// cut again); method 1 is the refined one (the front ends' default), 0 polar.
#include <benchmark/benchmark.h>

#include <algorithm>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "polarcut/polarcut.h"

namespace {

constexpr const char* kPhoto = "/usr/share/doc/opencv-doc/examples/data/fruits.jpg";
constexpr int kGrid = 5;
constexpr int kPointOffset = 12;

const polarcut::Boundary& fruits()
{
    static const polarcut::Boundary b = [] {
        cv::Mat img = cv::imread(kPhoto, cv::IMREAD_COLOR);
        if (img.empty())
            img = cv::Mat(480, 640, CV_8UC3, cv::Scalar(90, 120, 150));
        cv::resize(img, img, cv::Size(640, 480), 0, 0, cv::INTER_AREA);
        return polarcut::boundary(polarcut::edges(img));
    }();
    return b;
}

cv::Point fixationOf(int cell)
{
    const int w = 640, h = 480;
    return {(2 * (cell % kGrid) + 1) * w / (2 * kGrid), (2 * (cell / kGrid) + 1) * h / (2 * kGrid)};
}

polarcut::SegmentOptions optionsFor(const benchmark::State& state, bool withPoint)
{
    polarcut::SegmentOptions o;
    o.method = state.range(0) == 1 ? polarcut::Method::Refined : polarcut::Method::Polar;
    if (withPoint) {
        const cv::Point f = fixationOf(static_cast<int>(state.range(1)));
        o.inside.emplace_back(std::min(639, f.x + kPointOffset), f.y);
    }
    return o;
}

void run(benchmark::State& state, bool withPoint, bool keepFixationRegion)
{
    const polarcut::Boundary& b = fruits();
    const cv::Point f = fixationOf(static_cast<int>(state.range(1)));
    polarcut::SegmentOptions o = optionsFor(state, withPoint);
    const polarcut::Region first = polarcut::segment(b, f, optionsFor(state, false));  // and warm-up
    if (keepFixationRegion)
        o.fixationRegion = first.fixationRegion;
    for (auto _ : state)
        benchmark::DoNotOptimize(polarcut::segment(b, f, o).area);
}

void BM_FirstCut(benchmark::State& state) { run(state, false, false); }
void BM_AddedPoint(benchmark::State& state) { run(state, true, true); }
void BM_AddedPointRecut(benchmark::State& state) { run(state, true, false); }

void grid(benchmark::internal::Benchmark* b)
{
    for (int method : {1, 0})
        for (int cell = 0; cell < kGrid * kGrid; ++cell)
            b->Args({method, cell});
    b->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_FirstCut)->Apply(grid);
BENCHMARK(BM_AddedPoint)->Apply(grid);
BENCHMARK(BM_AddedPointRecut)->Apply(grid);

BENCHMARK_MAIN();
