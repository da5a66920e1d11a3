// shortestCycleCut: the minimum cut of the polar graph as the shortest closed path of its dual
// (see polarCut/shortestCycleCut.h): the branch and bound over the start columns, from one start
// row and then maybe a second, and the fixation side of the path found.
#include "polarCut/shortestCycleCut.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "polarCut/cycleSearch.h"

#ifndef POLARCUT_CUT_WITHOUT_OPENCV
#include <opencv2/core/utility.hpp>
#endif

namespace shortestcycle {

void bothHalvesOf(void (*half)(const void* context, int k), const void* context)
{
#ifndef POLARCUT_CUT_WITHOUT_OPENCV
    cv::parallel_for_(cv::Range(0, 2), [&](const cv::Range& range) {
        for (int k = range.start; k < range.end; ++k)
            half(context, k);
    }, 2);
#else
    half(context, 0);
    half(context, 1);
#endif
}

namespace {

struct Interval
{
    PathLength bound;
    int a, b;
    int split;  ///< last column of the first half: between the start and end of its open path
};

bool intervalAfter(const Interval& x, const Interval& y)
{
    return y.bound < x.bound;
}

/// A thread keeps the memory of its last cut where the strip takes up to this size (plots of up
/// to about 970 columns at 360 rows: a fixation anywhere in a 640 x 480 image, or at the centre
/// of one of up to 1280 x 960): about 40 MiB at most.
constexpr std::size_t kKeptStripBytes = std::size_t(16) << 20;

/// A start row for a second try: among the rows the path `edges` crosses radially once, and there
/// at the row's cheapest edge, the one where every edge of the row more than two columns away
/// costs the most above it; -1 if there is none.
int seamAcross(const std::vector<CutEdge>& edges, const float* radial, int width, int height,
               int rimFirst)
{
    std::vector<int> crossings(std::size_t(height), 0), column(std::size_t(height), -1);
    for (const CutEdge& e : edges)
        if (e.radial) {
            const int t = e.cell / width;
            ++crossings[std::size_t(t)];
            column[std::size_t(t)] = e.cell % width;
        }
    int row = -1;
    float widest = 0;
    for (int t = 0; t < height; ++t) {
        const int c = column[std::size_t(t)];
        if (crossings[std::size_t(t)] != 1 || c >= rimFirst)
            continue;
        const float* r = radial + std::size_t(t) * width;
        const float here = r[c];
        float elsewhere = std::numeric_limits<float>::infinity();
        bool cheapest = true;
        for (int k = 0; k < rimFirst && cheapest; ++k) {
            cheapest = !(r[k] < here);
            if (k < c - 2 || k > c + 2)
                elsewhere = std::min(elsewhere, r[k]);
        }
        if (cheapest && elsewhere - here > widest) {
            widest = elsewhere - here;
            row = t;
        }
    }
    return row;
}

}  // namespace

}  // namespace shortestcycle

bool cutAlongShortestCycle(const float* radial, const float* angular, int width, int height,
                           int rimFirst, unsigned char* labels, double workLimit,
                           CycleSearchStats* stats, std::size_t sideBySideBytes, double firstTryWork)
{
    using namespace shortestcycle;
    constexpr int kMinRows = 8;
    constexpr unsigned char kInside = 255, kOutside = 0;
    if (height < kMinRows || width < 2 || rimFirst < 1 || rimFirst >= width)
        return false;
    if ((3.0 * height + 1) * rimFirst * 16 > double(std::numeric_limits<int>::max()))
        return false;  // face indices (and start columns * 8) are ints
    const std::size_t cells = std::size_t(width) * height;

    // every capacity the paths may cross must be positive and finite (Dijkstra's premise)
    for (int t = 0; t < height; ++t) {
        const float* r = radial + std::size_t(t) * width;
        const float* g = angular + std::size_t(t) * width;
        for (int c = 0; c < rimFirst; ++c)
            if (!(r[c] > 0 && r[c] <= 1e30f) || (c > 0 && !(g[c] > 0 && g[c] <= 1e30f)))
                return false;
    }

    // Start where the cut has the fewest places to cross: the row with the fewest runs of radial
    // edges cheaper than its dearest one (then the fewest such edges). A closed contour crossing
    // it there leaves the search little choice of the start column, so the first search mostly
    // ends where it started.
    std::pair<long long, int> seam{std::numeric_limits<long long>::max(), 0};  // (key, row)
    for (int t = 0; t < height; ++t) {
        const float* r = radial + std::size_t(t) * width;
        const float dearest = *std::max_element(r, r + rimFirst);
        long long runs = 0, places = 0;
        for (int c = 0; c < rimFirst; ++c)
            if (r[c] < dearest) {
                ++places;
                runs += c == 0 || !(r[c - 1] < dearest);
            }
        if (runs > 0)
            seam = std::min(seam, std::make_pair(runs * (rimFirst + 1) + places, t));
    }

    std::vector<CutEdge> best, cut;
    bool haveBest = false;
    PathLength bestLen{0, 0};
    const long long work = (long long)(workLimit * double(height) * double(rimFirst));
    {
        // The memory of the searches is kept by the thread for its next cut where the strip
        // takes at most kKeptStripBytes (see the file comment); a cut made while the thread's
        // memory is in use (not done by the cut itself) takes memory of its own.
#ifndef POLARCUT_CUT_WITHOUT_OPENCV
        static thread_local CutMemory kept;
#else
        CutMemory kept;  // (the relocatable object leaves no thread storage to the program)
#endif
        std::unique_ptr<CutMemory> own;
        if (kept.inUse || Search::stripFaces(height, rimFirst) * sizeof(Face) > kKeptStripBytes) {
            own.reset(new (std::nothrow) CutMemory);
            if (!own)
                return false;
        }
        CutMemory& memory = own ? *own : kept;
        struct Using
        {
            CutMemory& memory;
            explicit Using(CutMemory& m) : memory(m) { memory.inUse = true; }
            ~Using() { memory.inUse = false; }
        } using_(memory);

        Search search(memory.search, radial, angular, width, height, rimFirst, seam.second, work);
        if (!search.ready())
            return false;

        // branch and bound over the start columns
        std::vector<Interval> queue;
        // Takes what the search of a..b found; false when it gave up.
        auto take = [&](int a, int b, SearchResult result, const PathLength& len,
                        std::vector<CutEdge>& path, const Search& from) {
            if (stats)
                ++stats->searches;
            switch (result) {
            case SearchResult::GiveUp:
                return false;
            case SearchResult::Closed:
                // (a search run beside another one may not know the other's closed path)
                if (!haveBest || len < bestLen) {
                    haveBest = true;
                    bestLen = len;
                    best.swap(path);
                }
                break;
            case SearchResult::Open:
                // halves that part the open path's two ends: its length bounds neither any more
                queue.push_back({len, a, b, (from.openStart() + from.openEnd()) / 2});
                std::push_heap(queue.begin(), queue.end(), intervalAfter);
                break;
            case SearchResult::Nothing:
                break;
            }
            return true;
        };
        long long held = 0;  // work held back from the first try for a second one
        auto settled = [&]() {
            if (stats)
                stats->settled = work - held - std::max(0LL, search.workLeft());
        };
        // Searches a..b with the one search, bounded by the best closed path so far.
        auto explore = [&](int a, int b) {
            PathLength len{0, 0};
            const SearchResult result = search.run(a, b, haveBest, bestLen, len, cut);
            settled();
            return take(a, b, result, len, cut, search);
        };

        // The two halves of an interval are searched side by side, by a second search with a
        // strip of its own, both bounded by the best closed path known before them; their
        // results are taken in order, so the cut does not depend on which one finishes first.
        // Where the strip is large (plots of large images), the memory of a second one is not
        // spent: the halves are searched in turn, the second bounded by the first's closed path.
        const bool sideBySide = search.stripBytes() <= sideBySideBytes;
        std::unique_ptr<Search> twin;
        int twinTry = 0;  // the try whose first search the second one follows
        std::vector<CutEdge> cut2;
        int tryNo = 0;
        int secondSeam = -1;
        // The first search, then the interval searches; false when they gave up.
        auto branchAndBound = [&]() {
            if (!explore(0, rimFirst - 1))
                return false;
            if (!queue.empty()) {
                search.setFullTurn(queue.front().bound.cap);
                if (tryNo == 0) {
                    secondSeam = seamAcross(cut, radial, width, height, rimFirst);
                    if (secondSeam == seam.second)
                        secondSeam = -1;
                    if (secondSeam >= 0) {
                        const long long allowed =
                            (long long)(firstTryWork * double(height) * double(rimFirst));
                        held = std::max(0LL, search.workLeft() - allowed);
                        search.setWorkLeft(search.workLeft() - held);
                    }
                }
            }
            while (!queue.empty()) {
                std::pop_heap(queue.begin(), queue.end(), intervalAfter);
                const Interval iv = queue.back();
                queue.pop_back();
                if (haveBest && !(iv.bound < bestLen))
                    break;  // no interval left can hold a shorter closed path
                if (!sideBySide) {
                    if (!explore(iv.a, iv.split) || !explore(iv.split + 1, iv.b))
                        return false;
                    continue;
                }
                if (!twin) {
                    twin.reset(new (std::nothrow) Search(memory.twin, search, 0));
                    if (!twin || !twin->ready())
                        return false;
                    twinTry = tryNo;
                } else if (twinTry != tryNo) {
                    twin->follow(search);
                    twinTry = tryNo;
                }
                const long long budget = search.workLeft();
                twin->setWorkLeft(budget);
                const bool bounded = haveBest;
                const PathLength bound = bestLen;
                PathLength lenA{0, 0}, lenB{0, 0};
                SearchResult resA = SearchResult::GiveUp, resB = SearchResult::GiveUp;
                bothHalves([&](int k) {
                    if (k == 0)
                        resA = search.run(iv.a, iv.split, bounded, bound, lenA, cut);
                    else
                        resB = twin->run(iv.split + 1, iv.b, bounded, bound, lenB, cut2);
                });
                // both searches spend the one budget
                search.setWorkLeft(search.workLeft() - (budget - std::max(-1LL, twin->workLeft())));
                settled();
                if (!take(iv.a, iv.split, resA, lenA, cut, search) ||
                    !take(iv.split + 1, iv.b, resB, lenB, cut2, *twin) || search.workLeft() < 0)
                    return false;
            }
            return true;
        };
        if (stats)
            stats->startRows = 1;
        if (!branchAndBound()) {
            // Past kFirstTryWork (or where the first try gave up otherwise), start over from a
            // row the first search's path crossed sharply, with the work left and held back.
            if (secondSeam < 0)
                return false;
            search.setWorkLeft(std::max(0LL, search.workLeft()) + held);
            held = 0;
            queue.clear();
            haveBest = false;
            best.clear();
            search.setSeam(secondSeam);
            tryNo = 1;
            if (stats)
                stats->startRows = 2;
            if (!branchAndBound())
                return false;
        }
    }
    if (!haveBest)
        return false;

    // the crossed edges (an edge crossed twice is not cut)
    std::vector<unsigned char> cutRadial(cells, 0), cutAngular(cells, 0);
    for (const CutEdge& e : best)
        (e.radial ? cutRadial : cutAngular)[std::size_t(e.cell)] ^= 1;

    // the fixation side: everything column 0 reaches without crossing the cut
    std::fill(labels, labels + cells, kOutside);
    std::vector<int> stack;
    stack.reserve(std::size_t(height) * 2);
    for (int t = 0; t < height; ++t) {
        labels[std::size_t(t) * width] = kInside;
        stack.push_back(t * width);
    }
    while (!stack.empty()) {
        const int k = stack.back();
        stack.pop_back();
        const int t = k / width, c = k % width;
        if (c >= rimFirst)
            return false;  // not a cut: cannot happen with a closed path around the annulus
        const int up = (t + 1 < height ? t + 1 : 0) * width + c;
        const int down = (t > 0 ? t - 1 : height - 1) * width + c;
        auto visit = [&](int j, bool blocked) {
            if (!blocked && labels[j] != kInside) {
                labels[j] = kInside;
                stack.push_back(j);
            }
        };
        visit(k + 1, cutRadial[std::size_t(k)] != 0);
        if (c > 0)
            visit(k - 1, cutRadial[std::size_t(k) - 1] != 0);
        visit(up, cutAngular[std::size_t(k)] != 0);
        visit(down, cutAngular[std::size_t(down)] != 0);
    }
    return true;
}
