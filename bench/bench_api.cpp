// The library API's whole job on a 640 x 480 photograph (OpenCV's fruits.jpg, resized): edges
// (cgtg) + boundary + segment at the centre. bench/api_python_vs_cpp.py runs it beside the same
// job from Python and compares the medians.
//
//   build/bin/bench_api --benchmark_repetitions=10 [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "polarcut/polarcut.h"

namespace {

constexpr const char* kPhoto = "/usr/share/doc/opencv-doc/examples/data/fruits.jpg";

cv::Mat photo()
{
    cv::Mat img = cv::imread(kPhoto, cv::IMREAD_COLOR);
    if (img.empty())
        return cv::Mat(480, 640, CV_8UC3, cv::Scalar(90, 120, 150));
    cv::resize(img, img, cv::Size(640, 480), 0, 0, cv::INTER_AREA);
    return img;
}

void BM_ApiJob(benchmark::State& state)
{
    const cv::Mat img = photo();
    const polarcut::Detector detector = static_cast<polarcut::Detector>(state.range(0));
    auto job = [&]() {
        const polarcut::EdgeMaps e = polarcut::edges(img, detector);
        const polarcut::Boundary b = polarcut::boundary(e);
        return polarcut::segment(b, cv::Point(320, 240)).area;
    };
    job();  // warm-up: first use of the texture data, OpenCV's thread pool, the allocator
    for (auto _ : state)
        benchmark::DoNotOptimize(job());
    state.SetLabel(polarcut::detectorName(detector));
}

}  // namespace

BENCHMARK(BM_ApiJob)
    ->Arg(static_cast<int>(polarcut::Detector::CGTG))
    ->Arg(static_cast<int>(polarcut::Detector::Sobel))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// "--dump-photo" writes the resized photograph's B, G, R bytes (480 x 640 x 3) to standard output,
// so that the Python side times the very same image.
int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == "--dump-photo") {
        const cv::Mat img = photo();
        std::fwrite(img.data, 1, img.total() * img.elemSize(), stdout);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
