// The polar cut as the shortest closed path of the dual graph, against the maximum-flow solver
// on the same polar graph (itself checked against Edmonds-Karp in core/graph_test.cpp): the same
// capacity always, the same cells where the minimum is unique, the largest fixation side among
// equal cuts, and the cases in which the search hands over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <opencv2/core/utility.hpp>

#include "core/graph.h"
#include "core/segPolarPlot.h"
#include "polarCut/cycleSearch.h"
#include "polarCut/shortestCycleCut.h"

namespace {

constexpr double kLargeWork = 1e6;  ///< faces per face: never the reason to give up here

// Capacities of a polar graph, radial[t * width + c] (to the next column) and
// angular[t * width + c] (to the next row, the last to the first).
struct PolarCaps
{
    int width, height, rimFirst;
    std::vector<float> radial, angular;
    PolarCaps(int w, int h)
        : width(w), height(h), rimFirst(std::max(1, w - 9)), radial(std::size_t(w) * h, 50.0f),
          angular(std::size_t(w) * h, 50.0f)
    {
    }
};

// The capacity the polar cut gives two cells of mean plot value m.
float capacityOf(double m)
{
    return m >= 5.0 / 255 ? float(std::exp(-20 * m)) : 50.0f;
}

// The capacities the polar cut gives a plot (width * height values, row-major).
PolarCaps capsOfPlot(const std::vector<double>& plot, int width, int height)
{
    PolarCaps caps(width, height);
    for (int t = 0; t < height; ++t)
        for (int c = 0; c < width; ++c) {
            const std::size_t k = std::size_t(t) * width + c;
            const std::size_t next = std::size_t((t + 1) % height) * width + c;
            if (c + 1 < width)
                caps.radial[k] = capacityOf((plot[k] + plot[k + 1]) / 2);
            caps.angular[k] = capacityOf((plot[k] + plot[next]) / 2);
        }
    return caps;
}

// Random plot values (a share of the cells, the rest 0) turned into capacities.
PolarCaps randomCaps(std::mt19937& rng, int width, int height, double share)
{
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> plot(std::size_t(width) * height, 0.0);
    for (double& v : plot)
        v = u(rng) < share ? u(rng) : 0.0;
    return capsOfPlot(plot, width, height);
}

// The reference: the plain polar graph cut by the maximum-flow solver; everything that cannot
// reach the sink is the fixation side.
std::vector<unsigned char> flowCut(const PolarCaps& p)
{
    typedef Graph<double, double, double> G;
    G g(p.width * p.height, 2 * p.width * p.height);
    g.add_node(p.width * p.height);
    for (int t = 0; t < p.height; ++t) {
        g.add_tweights(t * p.width, 100, 0);
        for (int c = p.rimFirst; c < p.width; ++c)
            g.add_tweights(t * p.width + c, 0, 100);
        for (int c = 0; c < p.width; ++c) {
            const int k = t * p.width + c;
            if (c + 1 < p.width)
                g.add_edge(k, k + 1, p.radial[std::size_t(k)], p.radial[std::size_t(k)]);
            if (p.height > 1)
                g.add_edge(k, ((t + 1) % p.height) * p.width + c, p.angular[std::size_t(k)],
                           p.angular[std::size_t(k)]);
        }
    }
    g.maxflow();
    std::vector<unsigned char> labels(std::size_t(p.width) * p.height);
    for (int k = 0; k < p.width * p.height; ++k)
        labels[std::size_t(k)] = g.what_segment(k) == G::SOURCE_SIDE ? 255 : 0;
    return labels;
}

// Capacity of the cut given by `labels` (255 = fixation side).
double cutCapacity(const PolarCaps& p, const std::vector<unsigned char>& labels)
{
    double sum = 0;
    for (int t = 0; t < p.height; ++t)
        for (int c = 0; c < p.width; ++c) {
            const std::size_t k = std::size_t(t) * p.width + c;
            const bool in = labels[k] == 255;
            if (c == 0 && !in)
                sum += 100;
            if (c >= p.rimFirst && in)
                sum += 100;
            if (c + 1 < p.width && in != (labels[k + 1] == 255))
                sum += p.radial[k];
            if (in != (labels[std::size_t((t + 1) % p.height) * p.width + c] == 255))
                sum += p.angular[k];
        }
    return sum;
}

int insideCount(const std::vector<unsigned char>& labels)
{
    int n = 0;
    for (unsigned char l : labels)
        n += l == 255;
    return n;
}

struct RandomCase
{
    const char* name;
    int width, height;
    double share;     ///< share of cells with a plot value
    bool uniqueCut;   ///< continuous values everywhere: the minimum is unique
};

class ShortestCycleRandom : public ::testing::TestWithParam<RandomCase>
{};

TEST_P(ShortestCycleRandom, IsTheFlowSolversMinimumCut)
{
    const RandomCase& rc = GetParam();
    std::mt19937 rng(77 + rc.width * 31 + rc.height);
    for (int trial = 0; trial < 4; ++trial) {
        const PolarCaps caps = randomCaps(rng, rc.width, rc.height, rc.share);
        std::vector<unsigned char> labels(std::size_t(rc.width) * rc.height, 7);
        ASSERT_TRUE(cutAlongShortestCycle(caps.radial.data(), caps.angular.data(), rc.width, rc.height,
                                          caps.rimFirst, labels.data(), kLargeWork))
            << "trial " << trial;
        const std::vector<unsigned char> expected = flowCut(caps);
        for (unsigned char l : labels)
            ASSERT_TRUE(l == 0 || l == 255);
        const double best = cutCapacity(caps, expected);
        EXPECT_NEAR(cutCapacity(caps, labels), best, 1e-9 * best) << "trial " << trial;
        if (rc.uniqueCut) {
            EXPECT_EQ(labels, expected) << "trial " << trial;
        } else {
            // among cuts of equal capacity the largest fixation side
            EXPECT_GE(insideCount(labels), insideCount(expected)) << "trial " << trial;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Core, ShortestCycleRandom,
    ::testing::Values(RandomCase{"Noise", 40, 360, 1.0, true},
                      RandomCase{"NoiseNarrowRim", 11, 360, 1.0, true},
                      RandomCase{"NoiseFewRows", 30, 12, 1.0, true},
                      RandomCase{"SparseEvidence", 40, 360, 0.3, false},
                      RandomCase{"DenseEvidence", 60, 120, 0.8, false}),
    [](const ::testing::TestParamInfo<RandomCase>& i) { return std::string(i.param.name); });

// A textured plot as a photo gives one: noise blurred into patches of a few cells (`blur` box
// passes of radius 2 along both axes, wrapping over the angle), scaled to [0, 1], and the cells
// below `empty` set to 0 (smooth background: no evidence).
std::vector<double> texturedPlot(std::mt19937& rng, int width, int height, int blur, double empty)
{
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> plot(std::size_t(width) * height), tmp(plot.size());
    for (double& v : plot)
        v = u(rng);
    for (int pass = 0; pass < blur; ++pass) {
        for (int t = 0; t < height; ++t)
            for (int c = 0; c < width; ++c) {
                double sum = 0;
                int n = 0;
                for (int d = -2; d <= 2; ++d)
                    if (c + d >= 0 && c + d < width) {
                        sum += plot[std::size_t(t) * width + c + d];
                        ++n;
                    }
                tmp[std::size_t(t) * width + c] = sum / n;
            }
        for (int t = 0; t < height; ++t)
            for (int c = 0; c < width; ++c) {
                double sum = 0;
                for (int d = -2; d <= 2; ++d)
                    sum += tmp[std::size_t((t + d + height) % height) * width + c];
                plot[std::size_t(t) * width + c] = sum / 5;
            }
    }
    const auto range = std::minmax_element(plot.begin(), plot.end());
    const double lo = *range.first, span = std::max(1e-12, *range.second - lo);
    for (double& v : plot) {
        v = (v - lo) / span;
        if (v < empty)
            v = 0;
    }
    for (int t = 0; t < height; ++t)
        plot[std::size_t(t) * width] = 0;  // the centre column receives no votes
    return plot;
}

struct TexturedCase
{
    const char* name;
    int width, height;
    int blur;
    double empty;  ///< plot values below this: no evidence
    unsigned seed;
};

class ShortestCycleTextured : public ::testing::TestWithParam<TexturedCase>
{};

// Textured plots make the first search end away from its start column, so the interval
// searches (from the end row back, guided by the first search's distances) decide the cut.
// Where the plot has no evidence the capacities are all 50 and equal cuts abound.
TEST_P(ShortestCycleTextured, IntervalSearchesFindTheFlowSolversMinimumCut)
{
    const TexturedCase& tc = GetParam();
    std::mt19937 rng(tc.seed);
    int intervalCases = 0, secondRows = 0;
    for (int trial = 0; trial < 3; ++trial) {
        const PolarCaps caps = capsOfPlot(texturedPlot(rng, tc.width, tc.height, tc.blur, tc.empty),
                                          tc.width, tc.height);
        std::vector<unsigned char> labels(std::size_t(tc.width) * tc.height, 7);
        CycleSearchStats stats;
        ASSERT_TRUE(cutAlongShortestCycle(caps.radial.data(), caps.angular.data(), tc.width,
                                          tc.height, caps.rimFirst, labels.data(), kLargeWork, &stats))
            << "trial " << trial;
        intervalCases += stats.searches > 1;
        {
            // the halves of an interval, searched side by side or one after the other, give
            // the same cut after the same work
            const int threads = cv::getNumThreads();
            cv::setNumThreads(1);
            std::vector<unsigned char> alone(labels.size(), 7);
            CycleSearchStats aloneStats;
            const bool found = cutAlongShortestCycle(caps.radial.data(), caps.angular.data(),
                                                     tc.width, tc.height, caps.rimFirst,
                                                     alone.data(), kLargeWork, &aloneStats);
            cv::setNumThreads(threads);
            ASSERT_TRUE(found) << "trial " << trial;
            EXPECT_EQ(alone, labels) << "trial " << trial;
            EXPECT_EQ(aloneStats.searches, stats.searches) << "trial " << trial;
            EXPECT_EQ(aloneStats.settled, stats.settled) << "trial " << trial;
            // searched in turn by one search, as large plots are, the second half bounded by
            // the first's closed path: the same cut
            std::vector<unsigned char> inTurn(labels.size(), 7);
            ASSERT_TRUE(cutAlongShortestCycle(caps.radial.data(), caps.angular.data(), tc.width,
                                              tc.height, caps.rimFirst, inTurn.data(), kLargeWork,
                                              nullptr, 0))
                << "trial " << trial;
            EXPECT_EQ(inTurn, labels) << "trial " << trial;
            // started over from a second row as soon as the first row's interval searches begin
            // (where the first search's path gives one): the same cut
            std::vector<unsigned char> restarted(labels.size(), 7);
            CycleSearchStats restartStats;
            ASSERT_TRUE(cutAlongShortestCycle(caps.radial.data(), caps.angular.data(), tc.width,
                                              tc.height, caps.rimFirst, restarted.data(),
                                              kLargeWork, &restartStats,
                                              shortestcycle::kSideBySideStripBytes, 0.0))
                << "trial " << trial;
            EXPECT_EQ(restarted, labels) << "trial " << trial;
            secondRows += restartStats.startRows == 2;
        }
        const std::vector<unsigned char> expected = flowCut(caps);
        const double best = cutCapacity(caps, expected);
        EXPECT_NEAR(cutCapacity(caps, labels), best, 1e-9 * best) << "trial " << trial;
        EXPECT_GE(insideCount(labels), insideCount(expected)) << "trial " << trial;
        if (insideCount(labels) == insideCount(expected)) {
            EXPECT_EQ(labels, expected) << "trial " << trial;
        }
    }
    EXPECT_GE(intervalCases, 2) << "the plots should need interval searches";
    EXPECT_GE(secondRows, 1) << "some plots should have been cut from a second start row";
}

INSTANTIATE_TEST_SUITE_P(
    Core, ShortestCycleTextured,
    ::testing::Values(TexturedCase{"FinePatches", 120, 360, 1, 0.3, 11},
                      TexturedCase{"CoarsePatches", 120, 360, 3, 0.4, 12},
                      TexturedCase{"MostlyTexture", 80, 360, 2, 0.1, 13},
                      TexturedCase{"MostlyEmpty", 100, 240, 2, 0.6, 14},
                      TexturedCase{"FewRowsWide", 200, 24, 1, 0.3, 15}),
    [](const ::testing::TestParamInfo<TexturedCase>& i) { return std::string(i.param.name); });

// The work limit counts every face settled by every search: with exactly what a textured plot
// needs the cut is found, with one face less the search gives up.
TEST(ShortestCycle, WorkLimitCountsTheIntervalSearches)
{
    const int width = 120, height = 360;
    std::mt19937 rng(11);
    std::vector<unsigned char> labels(std::size_t(width) * height);
    // the first of a few plots that needs interval searches
    PolarCaps caps(width, height);
    CycleSearchStats needed;
    for (int k = 0; k < 5 && needed.searches < 2; ++k) {
        caps = capsOfPlot(texturedPlot(rng, width, height, 1, 0.3), width, height);
        needed = CycleSearchStats();
        ASSERT_TRUE(cutAlongShortestCycle(caps.radial.data(), caps.angular.data(), width, height,
                                          caps.rimFirst, labels.data(), kLargeWork, &needed));
    }
    ASSERT_GT(needed.searches, 1);
    const double faces = double(height) * caps.rimFirst;
    CycleSearchStats enough;
    EXPECT_TRUE(cutAlongShortestCycle(caps.radial.data(), caps.angular.data(), width, height,
                                      caps.rimFirst, labels.data(),
                                      (double(needed.settled) + 0.5) / faces, &enough));
    EXPECT_EQ(enough.settled, needed.settled);
    EXPECT_EQ(enough.searches, needed.searches);
    EXPECT_FALSE(cutAlongShortestCycle(caps.radial.data(), caps.angular.data(), width, height,
                                       caps.rimFirst, labels.data(),
                                       (double(needed.settled) - 0.5) / faces));
}

// A thread keeps the memory of its last cut for the next one: faces marked by the searches of an
// earlier cut, of a larger or a smaller plot, must count as not reached. Each cut of a sequence
// of plots of several sizes, made on one thread, is the cut made on a thread of its own.
TEST(ShortestCycle, MemoryKeptFromCutToCutGivesTheSameCuts)
{
    std::mt19937 rng(21);
    std::vector<PolarCaps> plots;
    for (int width : {90, 160, 60, 160, 90}) {
        const unsigned seed = unsigned(rng());
        std::mt19937 plotRng(width == 90 ? 5u : seed);  // the first plot comes back at the end
        plots.push_back(capsOfPlot(texturedPlot(plotRng, width, 360, 1, 0.3), width, 360));
    }
    auto cut = [](const PolarCaps& caps, std::vector<unsigned char>& labels) {
        labels.assign(std::size_t(caps.width) * caps.height, 7);
        return cutAlongShortestCycle(caps.radial.data(), caps.angular.data(), caps.width,
                                     caps.height, caps.rimFirst, labels.data(), kLargeWork);
    };
    std::vector<std::vector<unsigned char>> inTurn(plots.size()), alone(plots.size());
    std::vector<int> foundInTurn(plots.size(), 0), foundAlone(plots.size(), 0);
    std::thread([&]() {
        for (std::size_t k = 0; k < plots.size(); ++k)
            foundInTurn[k] = cut(plots[k], inTurn[k]);
    }).join();
    for (std::size_t k = 0; k < plots.size(); ++k)
        std::thread([&, k]() { foundAlone[k] = cut(plots[k], alone[k]); }).join();
    for (std::size_t k = 0; k < plots.size(); ++k) {
        ASSERT_TRUE(foundAlone[k]) << "plot " << k;
        ASSERT_TRUE(foundInTurn[k]) << "plot " << k;
        EXPECT_EQ(inTurn[k], alone[k]) << "plot " << k;
        const double best = cutCapacity(plots[k], flowCut(plots[k]));
        EXPECT_NEAR(cutCapacity(plots[k], inTurn[k]), best, 1e-9 * best) << "plot " << k;
    }
    EXPECT_EQ(inTurn.front(), inTurn.back());
}

// Without evidence every cut around the centre along one column costs the same; the largest
// fixation side is everything short of the rim, as the flow solver labels it.
TEST(ShortestCycle, EqualCutsGiveTheLargestFixationSide)
{
    for (int width : {12, 40}) {
        PolarCaps caps(width, 360);
        std::vector<unsigned char> labels(std::size_t(width) * 360, 7);
        ASSERT_TRUE(cutAlongShortestCycle(caps.radial.data(), caps.angular.data(), width, 360,
                                          caps.rimFirst, labels.data(), kLargeWork));
        for (int t = 0; t < 360; ++t)
            for (int c = 0; c < width; ++c)
                ASSERT_EQ(labels[std::size_t(t) * width + c], c < caps.rimFirst ? 255 : 0)
                    << width << ": " << t << "," << c;
        EXPECT_EQ(labels, flowCut(caps)) << width;
    }
}

// A contour that spirals once around the centre and is closed only by a step across weaker
// evidence: the first search can follow the spiral from one column to another, so the cut
// needs the intervals of start columns; it still is the flow solver's.
TEST(ShortestCycle, SpiralContourIsClosedAtItsCheapestStep)
{
    const int width = 60, height = 360;
    PolarCaps caps(width, height);
    for (int t = 0; t < height; ++t) {
        const int c = 15 + t * 30 / height;  // the contour's column in row t, 15 .. 44
        caps.radial[std::size_t(t) * width + c] = 0.01f;
        if (t + 1 < height) {
            const int next = 15 + (t + 1) * 30 / height;
            for (int k = std::min(c, next) + 1; k <= std::max(c, next); ++k)
                caps.angular[std::size_t(t) * width + k] = 0.01f;
        } else {
            for (int k = 16; k <= c; ++k)  // back to column 15: weaker evidence
                caps.angular[std::size_t(t) * width + k] = 0.5f;
        }
    }
    std::vector<unsigned char> labels(std::size_t(width) * height);
    ASSERT_TRUE(cutAlongShortestCycle(caps.radial.data(), caps.angular.data(), width, height,
                                      caps.rimFirst, labels.data(), kLargeWork));
    EXPECT_EQ(labels, flowCut(caps));
    EXPECT_EQ(labels[std::size_t(100) * width + 15], 255);
    EXPECT_EQ(labels[std::size_t(100) * width + 30], 0);
}

struct GiveUpCase
{
    const char* name;
    int height;
    float badCap;  ///< written to one radial edge (50 = none)
    double work;
};

class ShortestCycleGivesUp : public ::testing::TestWithParam<GiveUpCase>
{};

TEST_P(ShortestCycleGivesUp, AndSaysSo)
{
    const GiveUpCase& gc = GetParam();
    const int width = 30;
    std::mt19937 rng(5);
    PolarCaps caps = randomCaps(rng, width, gc.height, 1.0);
    caps.radial[std::size_t(gc.height / 2) * width + 10] = gc.badCap;
    std::vector<unsigned char> labels(std::size_t(width) * gc.height);
    EXPECT_FALSE(cutAlongShortestCycle(caps.radial.data(), caps.angular.data(), width, gc.height,
                                       caps.rimFirst, labels.data(), gc.work));
}

INSTANTIATE_TEST_SUITE_P(
    Core, ShortestCycleGivesUp,
    ::testing::Values(GiveUpCase{"TooFewRows", 7, 0.5f, kLargeWork},
                      GiveUpCase{"ZeroCapacity", 360, 0.0f, kLargeWork},
                      GiveUpCase{"NaNCapacity", 360, std::numeric_limits<float>::quiet_NaN(), kLargeWork},
                      GiveUpCase{"InfiniteCapacity", 360, std::numeric_limits<float>::infinity(), kLargeWork},
                      GiveUpCase{"NoWork", 360, 0.5f, 0.0},
                      GiveUpCase{"LittleWorkOnNoise", 360, 0.5f, 0.05}),
    [](const ::testing::TestParamInfo<GiveUpCase>& i) { return std::string(i.param.name); });

// Where the search gives up (capacities that underflow to 0 here), findTheCut still returns the
// flow solver's cut.
// The searches' radix heap against a sorted reference: every pop is the least key held, with
// keys that part from the last one popped in the capacity's exponent, in its low mantissa bits,
// in lessInside only, or not at all (the searches raise a key below the last pop to it).
TEST(ShortestCycle, RadixHeapPopsTheLeastKey)
{
    using shortestcycle::EntryHeap;
    using shortestcycle::HeapEntry;
    using shortestcycle::PathLength;
    std::mt19937 rng(20261214);
    const double steps[] = {0, 1e-300, 1e-12, 3e-7, 0.4, 50, 1e9};
    std::uniform_int_distribution<int> stepOf(0, int(std::size(steps)) - 1);
    std::uniform_int_distribution<long long> inside(-2000000, 2000000);
    std::uniform_real_distribution<double> unit(0, 1);
    auto keyOf = [](const HeapEntry& e) { return std::make_pair(e.hi, e.lo); };

    EntryHeap heap;
    for (int round = 0; round < 3; ++round) {  // cleared between rounds, as between searches
        heap.clear();
        std::multiset<std::pair<std::uint64_t, std::uint64_t>> held;
        PathLength last{0, 0};
        int face = 0;
        for (int op = 0; op < 20000; ++op) {
            if (held.empty() || unit(rng) < 0.55) {
                const int pushes = 1 + int(unit(rng) * 4);
                for (int k = 0; k < pushes; ++k) {
                    // mostly above the last pop, now and then a rounding below it
                    const double step = steps[stepOf(rng)] * unit(rng);
                    const PathLength len{unit(rng) < 0.05 ? last.cap * (1 - 1e-15) : last.cap + step,
                                         step == 0 ? last.lessInside + inside(rng) % 3 : inside(rng)};
                    const HeapEntry e = heap.floorOf(HeapEntry::of(len, face++, 0));
                    heap.push(e);
                    held.insert(keyOf(e));
                }
            } else {
                ASSERT_EQ(heap.size(), held.size());
                const HeapEntry top = heap.pop();
                ASSERT_EQ(keyOf(top), *held.begin()) << "pop " << op << " of round " << round;
                held.erase(held.begin());
                last = top.len();
            }
        }
        while (!held.empty()) {
            ASSERT_EQ(keyOf(heap.pop()), *held.begin());
            held.erase(held.begin());
        }
        EXPECT_TRUE(heap.empty());
    }
}

TEST(ShortestCycle, FindTheCutFallsBackToTheFlowSolver)
{
    const int width = 30, height = 360;
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> plot(std::size_t(width) * height);
    for (double& v : plot)
        v = u(rng);
    for (int t = 0; t < height; ++t)
        plot[std::size_t(t) * width + 12] = 100;  // e^(-20 * 50) is 0 in floating point
    const PolarCaps caps = capsOfPlot(plot, width, height);
    std::vector<unsigned char> scratch(plot.size());
    ASSERT_FALSE(cutAlongShortestCycle(caps.radial.data(), caps.angular.data(), width, height,
                                       caps.rimFirst, scratch.data(), kLargeWork));
    std::vector<unsigned char> labels(plot.size(), 7);
    findTheCutIn(plot.data(), width, height, labels.data(), nullptr);
    const std::vector<unsigned char> expected = flowCut(caps);
    EXPECT_NEAR(cutCapacity(caps, labels), cutCapacity(caps, expected), 1e-6);
    for (int t = 0; t < height; ++t)
        EXPECT_EQ(labels[std::size_t(t) * width + 12], 255) << t;  // the cut runs beyond column 12
}

}  // namespace
