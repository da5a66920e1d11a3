// The whole job on large photos, end to end, with the full-resolution path and with the
// reduced-resolution path of the library (polarcut::EdgeOptions / SegmentOptions::workingPixels
// 0, or the command's budgets polarcut::kFastPathWorkingPixels and kFastPathCutPixels), as the
// headless command runs them: read
// the image, the default detector (cgtg), the boundary map, the region around the centre with the
// default method (refined), and
// the outputs the command writes (region mask, overlay of the contour, boundary map). Sizes 640x480, 2000x1500 and 4000x3000, made by enlarging OpenCV's
// sample "fruits.jpg" (cubic interpolation, written as JPEG of quality 95).
//
// Every job runs in a process of its own (this program started again with --job), so that its
// peak memory (VmHWM of /proc/self/status) is the job's own. The counters give the job's wall
// time from process start to outputs written (wall_s), its CPU time (cpu_s) and peak memory
// (peak_MB); "Time" is the wall time seen from outside, process start-up included.
//
// Run: build/bin/bench_largeImages [--benchmark_filter=...]; the full-resolution 4000x3000 job
// takes minutes.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "polarcut/polarcut.h"

namespace {

const char* const kPhoto = "/usr/share/doc/opencv-doc/examples/data/fruits.jpg";

struct Size
{
    int w, h;
};
const Size kSizes[] = {{640, 480}, {2000, 1500}, {4000, 3000}};

std::string workDir()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp ? tmp : "/tmp") + "/polarcut-bench-large";
    mkdir(dir.c_str(), 0755);
    return dir;
}

std::string imagePath(const Size& s)
{
    return workDir() + "/fruits_" + std::to_string(s.w) + "x" + std::to_string(s.h) + ".jpg";
}

// The enlarged photo, made once.
void makeImage(const Size& s)
{
    const std::string path = imagePath(s);
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        return;
    cv::Mat img = cv::imread(kPhoto, cv::IMREAD_COLOR);
    if (img.empty()) {
        std::fprintf(stderr, "cannot read %s\n", kPhoto);
        std::exit(1);
    }
    cv::Mat big;
    cv::resize(img, big, cv::Size(s.w, s.h), 0, 0, cv::INTER_CUBIC);
    cv::imwrite(path, big, {cv::IMWRITE_JPEG_QUALITY, 95});
}

long peakKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

double cpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// One job, in this process: prints "wall cpu peakKiB" on standard error's last line.
int runJob(const std::string& image, bool reducedPath, const std::string& outPrefix,
           std::chrono::steady_clock::time_point start)
{
    const cv::Mat img = cv::imread(image, cv::IMREAD_COLOR);
    if (img.empty())
        return 1;
    const polarcut::WorkingPixels budget =
        reducedPath ? polarcut::WorkingPixels{polarcut::kFastPathWorkingPixels, polarcut::kFastPathCutPixels}
                    : polarcut::WorkingPixels{};
    polarcut::EdgeOptions edgeOptions;
    edgeOptions.workingPixels = budget.edges;
    const polarcut::Boundary boundary = polarcut::boundary(polarcut::edges(img, edgeOptions));
    polarcut::SegmentOptions segmentOptions;
    segmentOptions.workingPixels = budget.cut;
    segmentOptions.method = polarcut::Method::Refined;  // the command's default
    const polarcut::Region region = polarcut::segment(boundary, cv::Point(img.cols / 2, img.rows / 2), segmentOptions);
    cv::Mat mask(img.size(), CV_8UC1, cv::Scalar(0)), overlay = img.clone();
    if (region.found) {
        const std::vector<std::vector<cv::Point>> contours{region.contour};
        cv::drawContours(mask, contours, 0, cv::Scalar(255), cv::FILLED);
        cv::drawContours(overlay, contours, 0, cv::Scalar(0, 255, 0), 2);
    }
    cv::Mat boundary8;
    boundary.map.convertTo(boundary8, CV_8U, 255.0);
    cv::imwrite(outPrefix + "_region_1.png", mask);
    cv::imwrite(outPrefix + "_pbBoundary.png", boundary8);
    cv::imwrite(outPrefix + "_overlay.png", overlay);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "\n%f %f %ld\n", wall, cpuSeconds(), peakKiB());
    return 0;
}

void BM_EndToEnd(benchmark::State& state)
{
    const Size s = kSizes[state.range(0)];
    const bool reducedPath = state.range(1) != 0;
    makeImage(s);
    const std::string prefix = workDir() + "/out_" + std::to_string(s.w) + (reducedPath ? "_reduced" : "_full");
    const std::string cmd = "/proc/" + std::to_string(getpid()) + "/exe --job " +
                            (reducedPath ? "reduced " : "full ") + imagePath(s) + " " + prefix + " 2>&1 >/dev/null";
    double wall = 0, cpu = 0, peak = 0;
    for (auto _ : state) {
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) {
            state.SkipWithError("cannot start the job");
            return;
        }
        char line[512];
        std::string last;
        while (std::fgets(line, sizeof line, p))
            if (line[0] != '\n')
                last = line;
        if (pclose(p) != 0 || std::sscanf(last.c_str(), "%lf %lf %lf", &wall, &cpu, &peak) != 3) {
            state.SkipWithError("the job failed");
            return;
        }
    }
    state.counters["wall_s"] = wall;
    state.counters["cpu_s"] = cpu;
    state.counters["peak_MB"] = peak / 1024.0;
    state.SetLabel(std::to_string(s.w) + "x" + std::to_string(s.h) + (reducedPath ? " reduced" : " full"));
}
BENCHMARK(BM_EndToEnd)
    ->ArgsProduct({{0, 1, 2}, {1, 0}})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    const auto start = std::chrono::steady_clock::now();
    if (argc == 5 && std::strcmp(argv[1], "--job") == 0)
        return runJob(argv[3], std::strcmp(argv[2], "reduced") == 0, argv[4], start);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
