// The polar cut (polar conversion + findTheCut) over a 5 x 5 grid of fixations, corners
// included, on 640 x 480 versions of three OpenCV sample photos, with the boundary of the default
// detector (pbCGTG) as the layer hands it to the core (no cues: the detector's own maps).
//
// Each benchmark iteration segments all 25 fixations once; the counters give the slowest and
// the mean fixation (polar conversion plus cut, wall-clock, as segFixatedRegion runs them, each
// as the first segmentation of a run) and where the slowest one was. max_ms is the slowest single
// run of any fixation; median_max_ms takes each fixation's median over the iterations first, a
// figure that a stray slow run on a busy machine does not move; best_max_ms takes each fixation's
// fastest run, which a slow stretch of the machine moves only if it lasts the whole benchmark.
// unit_ms and unit_max_ms are the mean and the largest of the filter unit (see filterUnit.h),
// timed before each iteration: a unit well above its usual value says the machine was slow for
// the moment.
//
// Run: build/bin/bench_polarcut [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/createPolarPlot.h"
#include "core/segFixatedRegion.h"
#include "core/segPolarPlot.h"
#include "edgeDetection/pbCGTG.h"
#include "filterUnit.h"
#include "quietStdout.h"

namespace {

constexpr int kWidth = 640, kHeight = 480, kRows = 360, kGrid = 5;
constexpr double kPi = 3.141592653589793;
const char* const kPhotos[] = {"fruits.jpg", "baboon.jpg", "building.jpg"};

struct Maps
{
    std::vector<double> pb, ori;
};

// The default detector's maps of the photo resized to 640 x 480, with the frame marked as the
// entry point marks it.
const Maps& mapsOf(int photo)
{
    static Maps cache[3];
    static bool made[3] = {false, false, false};
    if (made[photo])
        return cache[photo];
    std::string path = std::string("/usr/share/doc/opencv-doc/examples/data/") + kPhotos[photo];
    cv::Mat img = cv::imread(path, cv::IMREAD_COLOR);
    if (img.empty()) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(1);
    }
    cv::resize(img, img, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_AREA);
    cv::Mat f, grad, ori;
    img.convertTo(f, CV_32FC3);
    {
        QuietStdout quiet;
        pbCGTG(f, grad, ori);
    }
    Maps& m = cache[photo];
    m.pb.resize(std::size_t(kWidth) * kHeight);
    m.ori.resize(m.pb.size());
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            m.pb[std::size_t(y) * kWidth + x] = grad.at<float>(y, x);
            m.ori[std::size_t(y) * kWidth + x] = ori.at<float>(y, x);
        }
    for (int x = 0; x < kWidth; ++x)
        for (int y : {0, kHeight - 1}) {
            m.pb[x + std::size_t(kWidth) * y] = 20.0 / 255;
            m.ori[x + std::size_t(kWidth) * y] = 0;
        }
    for (int y = 1; y < kHeight - 1; ++y)
        for (int x : {0, kWidth - 1}) {
            m.pb[x + std::size_t(kWidth) * y] = 20.0 / 255;
            m.ori[x + std::size_t(kWidth) * y] = kPi / 2;
        }
    made[photo] = true;
    return m;
}

void BM_PolarCutGrid(benchmark::State& state)
{
    const int photo = int(state.range(0));
    const Maps& maps = mapsOf(photo);
    std::vector<std::vector<double>> runs(kGrid * kGrid);  ///< ms of each run, per fixation
    double conv = 0, unit = 0, unitMax = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const double u = filterUnitSeconds();
        unit += u;
        unitMax = std::max(unitMax, u);
        state.ResumeTiming();
        for (int gy = 0; gy < kGrid; ++gy)
            for (int gx = 0; gx < kGrid; ++gx) {
                const int fx = gx * (kWidth - 1) / (kGrid - 1);
                const int fy = gy * (kHeight - 1) / (kGrid - 1);
                std::vector<double> pb = maps.pb, ori = maps.ori;
                const int wp = largestRadius(fx, fy, kWidth, kHeight);
                auto t0 = std::chrono::steady_clock::now();
                resetMaxIntensityForTesting();
                std::vector<double> plot(std::size_t(wp) * kRows);
                genRThetaPlot(pb.data(), ori.data(), plot.data(), fx, fy, wp, kRows, kWidth, kHeight);
                auto tc = std::chrono::steady_clock::now();
                conv += std::chrono::duration<double>(tc - t0).count();
                std::vector<unsigned char> labels(plot.size());
                findTheCut(plot.data(), wp, kRows, labels.data());
                double ms = 1000 * std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                benchmark::DoNotOptimize(labels.data());
                runs[std::size_t(gy * kGrid + gx)].push_back(ms);
            }
    }
    int slowest = 0;
    double worst = 0, total = 0, medianMax = 0, bestMax = 0;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        std::vector<double>& r = runs[k];
        const double most = *std::max_element(r.begin(), r.end());
        if (most > worst) {
            worst = most;
            slowest = int(k);
        }
        for (double ms : r)
            total += ms;
        bestMax = std::max(bestMax, *std::min_element(r.begin(), r.end()));
        std::nth_element(r.begin(), r.begin() + r.size() / 2, r.end());
        medianMax = std::max(medianMax, r[r.size() / 2]);
    }
    state.counters["max_ms"] = worst;
    state.counters["median_max_ms"] = medianMax;
    state.counters["best_max_ms"] = bestMax;
    state.counters["unit_ms"] = 1000 * unit / double(state.iterations());
    state.counters["unit_max_ms"] = 1000 * unitMax;
    state.counters["conversion_mean_ms"] = 1000 * conv / (kGrid * kGrid * double(state.iterations()));
    state.counters["mean_ms"] = total / (kGrid * kGrid * double(state.iterations()));
    state.counters["slowest_x"] = (slowest % kGrid) * (kWidth - 1) / (kGrid - 1);
    state.counters["slowest_y"] = (slowest / kGrid) * (kHeight - 1) / (kGrid - 1);
    state.SetLabel(kPhotos[photo]);
}
BENCHMARK(BM_PolarCutGrid)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
