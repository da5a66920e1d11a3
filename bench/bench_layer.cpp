// Layer bookkeeping: copying edge maps in and out at the programs' image size.
#include <benchmark/benchmark.h>

#include "layer/segmentationLayer.h"

static void BM_CopyToEdgeGrad(benchmark::State& state)
{
    segLayer layer;
    layer.setImage(cv::Mat(480, 640, CV_8UC3, cv::Scalar(1, 2, 3)));
    cv::Mat grad(480, 640, CV_32FC1, cv::Scalar(0.5));
    for (auto _ : state)
        benchmark::DoNotOptimize(layer.copyToEdgeGrad(grad));
}
BENCHMARK(BM_CopyToEdgeGrad);

BENCHMARK_MAIN();
