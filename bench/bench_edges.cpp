// Edge-detection building blocks at the programs' image size (640 x 480): the parabola fit with
// the detectors' 2.5 disc and a 16 x 4 ellipse as the texture gradient uses, oriented
// non-maximum suppression, and the Sobel/Canny detector.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "edgeDetection/pbCGTG.h"
#include "edgeDetection/savgol.h"
#include "edgeDetection/sobelEdge.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr double kPi = 3.141592653589793;

// A smooth random map in [0, 1], like a boundary probability.
cv::Mat boundaryMap()
{
    cv::Mat noise(kHeight, kWidth, CV_32FC1);
    cv::RNG rng(1);
    rng.fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::Mat map;
    cv::GaussianBlur(noise, map, cv::Size(0, 0), 2.0);
    cv::normalize(map, map, 0.0, 1.0, cv::NORM_MINMAX);
    return map;
}

// A grey image with smooth structure and a few step edges.
cv::Mat greyScene()
{
    cv::Mat noise(kHeight, kWidth, CV_8UC1);
    cv::RNG rng(2);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::Mat img;
    cv::GaussianBlur(noise, img, cv::Size(0, 0), 3.0);
    cv::normalize(img, img, 0, 255, cv::NORM_MINMAX);
    cv::rectangle(img, cv::Rect(100, 80, 300, 200), cv::Scalar(230), cv::FILLED);
    cv::circle(img, cv::Point(450, 300), 90, cv::Scalar(20), cv::FILLED);
    return img;
}

void BM_FitparabDisc(benchmark::State& state)
{
    const cv::Mat z = boundaryMap();
    for (auto _ : state)
        benchmark::DoNotOptimize(fitparab(z, 2.5, 2.5, kPi / 8).data);
}

void BM_FitparabEllipse16x4(benchmark::State& state)
{
    const cv::Mat z = boundaryMap();
    for (auto _ : state)
        benchmark::DoNotOptimize(fitparab(z, 16.0, 4.0, kPi / 8).data);
}

void BM_Nonmaxsup(benchmark::State& state)
{
    const cv::Mat prob = boundaryMap();
    const double theta = kPi * state.range(0) / 8;
    for (auto _ : state)
        benchmark::DoNotOptimize(nonmaxsup(prob, theta).data);
}

// Includes the copy of the grey image that the detector smooths in place.
void BM_CalcSobelEdge(benchmark::State& state)
{
    const cv::Mat scene = greyScene();
    cv::Mat grey(kHeight, kWidth, CV_8UC1);
    cv::Mat grad(kHeight, kWidth, CV_32FC1), ori(kHeight, kWidth, CV_32FC1);
    for (auto _ : state) {
        scene.copyTo(grey);
        calcSobelEdge(grey, grad, ori);
        benchmark::DoNotOptimize(grad.data);
    }
}

}  // namespace

BENCHMARK(BM_FitparabDisc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitparabEllipse16x4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nonmaxsup)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalcSobelEdge)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
