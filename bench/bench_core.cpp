// The segmentation core on a 640 x 480 boundary map of a natural photo: polar conversion, graph
// construction, maxflow, the whole cut, and our solver against Boost.Graph's push-relabel on the
// same polar graphs (ratio of the two solve times measured in the same run, and both flows).
//
// BM_SolverVsPushRelabel also times the whole polar cut (findTheCutIn: capacities, the dual
// shortest closed path, and the graph and its flow where that search hands over) on the same
// plot, against the same push-relabel solve.
//
// The boundary map is the Scharr gradient magnitude (scaled to [0, 1]) at the Canny edge pixels
// of OpenCV's sample "fruits.jpg" resized to 640 x 480, with the edge-line direction as
// orientation; the frame is marked as the entry point marks it. Fixations: the centre (320, 240)
// and the corner (0, 0).
//
// Run: build/bin/bench_core [--benchmark_filter=...]
// "Time" is wall-clock time, "CPU" the CPU time of the whole process (the polar conversion runs on
// worker threads); on a busy machine the CPU time is the steadier figure.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

// Boost.Graph's adjacency-list iterators trip GCC's maybe-uninitialized analysis.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/push_relabel_max_flow.hpp>
#pragma GCC diagnostic pop
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/createPolarPlot.h"
#include "core/graph.h"
#include "core/segFixatedRegion.h"
#include "core/segPolarPlot.h"

namespace {

constexpr int kWidth = 640, kHeight = 480, kRows = 360;
constexpr double kPi = 3.141592653589793;
const char* const kPhoto = "/usr/share/doc/opencv-doc/examples/data/fruits.jpg";

typedef Graph<float, float, float> PolarGraph;

struct Maps
{
    std::vector<double> pb, ori;
};

// Edge strength and edge-line direction of the photo, with the frame marked.
const Maps& boundaryMaps()
{
    static Maps maps = [] {
        cv::Mat img = cv::imread(kPhoto, cv::IMREAD_GRAYSCALE);
        if (img.empty()) {
            std::fprintf(stderr, "cannot read %s\n", kPhoto);
            std::exit(1);
        }
        cv::resize(img, img, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_AREA);
        cv::GaussianBlur(img, img, cv::Size(5, 5), 1.2);
        cv::Mat edges, gx, gy, mag, dir;
        cv::Canny(img, edges, 40, 120);
        cv::Scharr(img, gx, CV_32F, 1, 0);
        cv::Scharr(img, gy, CV_32F, 0, 1);
        cv::magnitude(gx, gy, mag);
        double maxMag = 0;
        cv::minMaxLoc(mag, nullptr, &maxMag);

        Maps m;
        m.pb.assign(std::size_t(kWidth) * kHeight, 0.0);
        m.ori.assign(m.pb.size(), 0.0);
        for (int y = 0; y < kHeight; ++y) {
            const uchar* e = edges.ptr<uchar>(y);
            const float* mg = mag.ptr<float>(y);
            const float* dx = gx.ptr<float>(y);
            const float* dy = gy.ptr<float>(y);
            for (int x = 0; x < kWidth; ++x) {
                if (!e[x])
                    continue;
                std::size_t k = std::size_t(x) + std::size_t(kWidth) * y;
                m.pb[k] = mg[x] / maxMag;
                double line = std::atan2(double(dy[x]), double(dx[x])) + kPi / 2;  // across the gradient
                m.ori[k] = line - kPi * std::floor(line / kPi);
            }
        }
        // the frame, as segFixatedRegion marks it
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
        return m;
    }();
    return maps;
}

struct Fixation
{
    int x, y;
};
const Fixation kFixations[] = {{320, 240}, {0, 0}};

Fixation fixationOf(const benchmark::State& state)
{
    return kFixations[state.range(0)];
}

void label(benchmark::State& state)
{
    static const char* const names[] = {"centre", "corner", "noise W=801"};
    state.SetLabel(names[state.range(0)]);
}

// The polar plot of the photo around `f`, as the first segmentation of a run builds it (the
// running maximum starts from 0, so that the graph does not depend on the benchmarks run before).
std::vector<double> polarPlot(Fixation f, int& widthPolar)
{
    resetMaxIntensityForTesting();
    Maps m = boundaryMaps();
    widthPolar = largestRadius(f.x, f.y, kWidth, kHeight);
    std::vector<double> plot(std::size_t(widthPolar) * kRows);
    genRThetaPlot(m.pb.data(), m.ori.data(), plot.data(), f.x, f.y, widthPolar, kRows, kWidth,
                  kHeight);
    return plot;
}

// The polar graph of `plot`, built the way findTheCut builds it.
void buildPolarGraph(PolarGraph& g, std::vector<double>& plot, int width)
{
    // FindB reads the plot width of the latest findTheCut call: set it with a one-row call
    std::vector<unsigned char> scratch(width);
    std::vector<double> row(width, 0.0);
    findTheCut(row.data(), width, 1, scratch.data());

    g.add_node(width * kRows);
    for (int t = 0; t < kRows; ++t)
        for (int c = 0; c < width; ++c) {
            int i = t * width + c;
            if (c == 0)
                g.add_tweights(i, 100, 0);
            else if (c > width - 10)
                g.add_tweights(i, 0, 100);
            else
                g.add_tweights(i, 0, 0);
        }
    for (int t = 0; t < kRows; ++t)
        for (int c = 0; c < width; ++c) {
            double cap;
            if (c + 1 < width) {
                FindB(plot.data(), t, c, t, c + 1, &cap);
                g.add_edge(t * width + c, t * width + c + 1, float(cap), float(cap));
            }
            int next = (t + 1) % kRows;
            FindB(plot.data(), t, c, next, c, &cap);
            g.add_edge(t * width + c, next * width + c, float(cap), float(cap));
        }
}

// ---- the stages -------------------------------------------------------------------------------

void BM_PolarConversion(benchmark::State& state)
{
    resetMaxIntensityForTesting();
    Fixation f = fixationOf(state);
    Maps m = boundaryMaps();
    int wp = largestRadius(f.x, f.y, kWidth, kHeight);
    std::vector<double> plot(std::size_t(wp) * kRows);
    for (auto _ : state) {
        genRThetaPlot(m.pb.data(), m.ori.data(), plot.data(), f.x, f.y, wp, kRows, kWidth,
                      kHeight);
        benchmark::ClobberMemory();
    }
    label(state);
}
BENCHMARK(BM_PolarConversion)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_GraphConstruction(benchmark::State& state)
{
    int wp = 0;
    std::vector<double> plot = polarPlot(fixationOf(state), wp);
    for (auto _ : state) {
        PolarGraph g(wp * kRows, 2 * wp * kRows);
        buildPolarGraph(g, plot, wp);
        benchmark::DoNotOptimize(g.get_arc_num());
    }
    label(state);
}
BENCHMARK(BM_GraphConstruction)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_Maxflow(benchmark::State& state)
{
    int wp = 0;
    std::vector<double> plot = polarPlot(fixationOf(state), wp);
    for (auto _ : state) {
        state.PauseTiming();
        PolarGraph* g = new PolarGraph(wp * kRows, 2 * wp * kRows);
        buildPolarGraph(*g, plot, wp);
        state.ResumeTiming();
        benchmark::DoNotOptimize(g->maxflow());
        state.PauseTiming();
        delete g;
        state.ResumeTiming();
    }
    label(state);
}
BENCHMARK(BM_Maxflow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_FindTheCut(benchmark::State& state)
{
    int wp = 0;
    std::vector<double> plot = polarPlot(fixationOf(state), wp);
    std::vector<unsigned char> labels(plot.size());
    for (auto _ : state) {
        findTheCut(plot.data(), wp, kRows, labels.data());
        benchmark::ClobberMemory();
    }
    label(state);
}
BENCHMARK(BM_FindTheCut)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The target: polar conversion plus cut, as segFixatedRegion runs them.
void BM_ConversionPlusCut(benchmark::State& state)
{
    resetMaxIntensityForTesting();
    Fixation f = fixationOf(state);
    Maps m = boundaryMaps();
    int wp = largestRadius(f.x, f.y, kWidth, kHeight);
    std::vector<double> plot(std::size_t(wp) * kRows);
    std::vector<unsigned char> labels(plot.size());
    for (auto _ : state) {
        genRThetaPlot(m.pb.data(), m.ori.data(), plot.data(), f.x, f.y, wp, kRows, kWidth,
                      kHeight);
        findTheCut(plot.data(), wp, kRows, labels.data());
        benchmark::ClobberMemory();
    }
    label(state);
}
BENCHMARK(BM_ConversionPlusCut)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The whole entry point, including the mapping back to the image (its two timing lines go to
// standard output, which is silenced while it runs).
void BM_SegFixatedRegion(benchmark::State& state)
{
    resetMaxIntensityForTesting();
    Fixation f = fixationOf(state);
    Maps m = boundaryMaps();
    std::vector<unsigned char> mask(std::size_t(kWidth) * kHeight);
    std::fflush(stdout);
    int savedOut = dup(1);
    int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 1);
    for (auto _ : state)
        segFixatedRegion(m.pb.data(), m.ori.data(), f.x, f.y, kWidth, kHeight, mask.data());
    std::fflush(stdout);
    dup2(savedOut, 1);
    close(savedOut);
    close(devNull);
    label(state);
}
BENCHMARK(BM_SegFixatedRegion)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// ---- our solver against push-relabel on the same graph ----------------------------------------

typedef boost::adjacency_list_traits<boost::vecS, boost::vecS, boost::directedS> Traits;
typedef boost::adjacency_list<
    boost::vecS, boost::vecS, boost::directedS, boost::no_property,
    boost::property<boost::edge_capacity_t, float,
                    boost::property<boost::edge_residual_capacity_t, float,
                                    boost::property<boost::edge_reverse_t, Traits::edge_descriptor>>>>
    BoostGraph;

// The same polar graph for Boost: one vertex per cell plus source and sink; every arc pair of
// ours becomes an edge pair that are each other's reverse.
struct BoostPolar
{
    BoostGraph g;
    int source, sink;
};

void buildBoost(BoostPolar& b, PolarGraph& ours, int nodes)
{
    b.g = BoostGraph(nodes + 2);
    b.source = nodes;
    b.sink = nodes + 1;
    auto cap = boost::get(boost::edge_capacity, b.g);
    auto rev = boost::get(boost::edge_reverse, b.g);
    auto addPair = [&](int u, int v, float c, float rc) {
        auto e = boost::add_edge(u, v, b.g).first;
        auto er = boost::add_edge(v, u, b.g).first;
        cap[e] = c;
        cap[er] = rc;
        rev[e] = er;
        rev[er] = e;
    };
    for (int i = 0; i < nodes; ++i) {
        float tr = ours.get_trcap(i);
        if (tr > 0)
            addPair(b.source, i, tr, 0);
        else if (tr < 0)
            addPair(i, b.sink, -tr, 0);
    }
    int k = 0;
    for (auto a = ours.get_first_arc(); k < ours.get_arc_num(); k += 2) {
        auto sister = ours.get_next_arc(a);  // arcs 2k and 2k + 1 are sisters
        int i, j;
        ours.get_arc_ends(a, i, j);
        addPair(i, j, ours.get_rcap(a), ours.get_rcap(sister));
        a = ours.get_next_arc(sister);
    }
}

// A polar plot of pure noise, 801 columns wide (as for a corner fixation in 640 x 480): every
// cell uniform in [0, 1], so there is no closed contour anywhere and the cut has to push flow
// through a maze of random small capacities.
std::vector<double> noisePlot(int& widthPolar)
{
    widthPolar = 801;
    std::vector<double> plot(std::size_t(widthPolar) * kRows);
    std::mt19937 rng(18);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (double& v : plot)
        v = u(rng);
    for (int t = 0; t < kRows; ++t)
        plot[std::size_t(t) * widthPolar] = 0;  // the centre column receives no votes
    return plot;
}

void BM_SolverVsPushRelabel(benchmark::State& state)
{
    int wp = 0;
    std::vector<double> plot = state.range(0) == 2 ? noisePlot(wp) : polarPlot(fixationOf(state), wp);
    const int nodes = wp * kRows;
    double oursSec = 0, boostSec = 0, treesSec = 0, cutSec = 0, oursFlow = 0, boostFlow = 0;
    std::vector<unsigned char> labels(plot.size());
    for (auto _ : state) {
        state.PauseTiming();
        PolarGraph* g = new PolarGraph(nodes, 2 * nodes);
        buildPolarGraph(*g, plot, wp);
        BoostPolar* b = new BoostPolar;
        buildBoost(*b, *g, nodes);
        state.ResumeTiming();

        auto t0 = std::chrono::steady_clock::now();
        oursFlow = g->maxflow();
        auto t1 = std::chrono::steady_clock::now();
        boostFlow = boost::push_relabel_max_flow(b->g, b->source, b->sink);
        auto t2 = std::chrono::steady_clock::now();
        oursSec += std::chrono::duration<double>(t1 - t0).count();
        boostSec += std::chrono::duration<double>(t2 - t1).count();

        // the two-tree search alone, never handing over to push-relabel
        state.PauseTiming();
        delete g;
        g = new PolarGraph(nodes, 2 * nodes);
        buildPolarGraph(*g, plot, wp);
        g->set_push_relabel_after(-1);
        state.ResumeTiming();
        auto t3 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(g->maxflow());
        treesSec += std::chrono::duration<double>(std::chrono::steady_clock::now() - t3).count();

        // the whole polar cut as findTheCut runs it (capacities, the dual search, and the
        // graph and its flow where that search hands over)
        auto t4 = std::chrono::steady_clock::now();
        findTheCutIn(plot.data(), wp, kRows, labels.data(), nullptr);
        cutSec += std::chrono::duration<double>(std::chrono::steady_clock::now() - t4).count();

        state.PauseTiming();
        delete b;
        delete g;
        state.ResumeTiming();
    }
    double n = double(state.iterations());
    state.counters["trees_only_ms"] = 1000 * treesSec / n;
    state.counters["ours_ms"] = 1000 * oursSec / n;
    state.counters["pushrelabel_ms"] = 1000 * boostSec / n;
    state.counters["speedup"] = boostSec / oursSec;
    state.counters["findTheCut_ms"] = 1000 * cutSec / n;
    state.counters["findTheCut_speedup"] = boostSec / cutSec;
    state.counters["flow_ours"] = oursFlow;
    state.counters["flow_pushrelabel"] = boostFlow;
    state.counters["flow_rel_diff"] = std::fabs(oursFlow - boostFlow) / std::max(1e-30, std::fabs(boostFlow));
    label(state);
}
BENCHMARK(BM_SolverVsPushRelabel)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
