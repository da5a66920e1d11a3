// shortestCycleCut: the minimum cut of the polar graph as the shortest closed path of its dual.
//
// The polar graph is a grid on a cylinder: cells (row t, column c), each joined to its next
// column by a radial edge and to the same column of the next row (the last row to the first) by
// an angular edge, both with symmetric capacities; column 0 is tied to the source and the columns
// c >= rimFirst to the sink, with ties stronger than any edge (100 against at most 50). A tie
// stronger than every edge is never cut by a minimum cut: moving the cells of a cut tie to their
// terminal's side saves the tie and cuts at most one edge per such cell instead. So column 0 lies
// on the source side and the rim on the sink side, and a minimum cut cuts edges between columns
// 0..rimFirst only. That graph is planar, with the source on the inner and the sink on the outer
// boundary of the annulus, and its cuts are the closed paths of the dual graph that go around the
// annulus once: the minimum cut is the shortest such path (edge lengths = capacities).
//
// Dual nodes are the faces (t, c) between the rows t, t + 1 and the columns c, c + 1, for
// c in 0..rimFirst-1. Stepping from (t, c) to (t + 1, c) crosses the radial edge of row t + 1 at
// column c; stepping from (t, c) to (t, c + 1) crosses the angular edge of row t at column c + 1.
// A closed path around the annulus passes through a face of the start row s (any row); unrolled
// over the angle, it is a path from (s, c) to (s + H, c) (H = number of rows) in the strip of
// faces repeated over the rows; the search runs in a strip reaching H rows beyond either end.
// The start column is found by branch and bound over intervals of columns (after Appleton and
// Sun, "Circular shortest paths by branch and bound", Pattern Recognition 2003): one search from
// all columns of an interval to their copies H rows on gives a lower bound for the interval, and
// is the interval's best path when it ends in the column it started from; otherwise the interval
// is split between the two ends of its path. The first interval taken from the queue whose path
// is closed holds the shortest closed path. Each search is an A* search. The first one, from all
// columns, takes as the lower bound of the rest the cheapest radial edge of every row still to
// cross, and leaves in its strip the distance of every face it settles from the nearest start
// face (read from there once it ends open, without a second copy kept as it goes). The
// interval searches run the other way, from the end row back to the start row, with those
// distances as their lower bound: on a textured plot, where the first search has to settle most
// of the strip, they then follow the few paths that can still be shorter than the bound. (The
// first search stays at and above its start row, where its shortest paths run; below it, the
// interval searches, which seldom go there, fall back on the sum of the rows' cheapest edges.)
// The searches take faces from a radix heap: their priorities rise (up to rounding, and the few
// that would not are raised to the last one taken), so a face waits in a bucket of the highest
// 8-bit digit in which its priority differs from the last one taken (and of its value there)
// instead of climbing a comparison heap; a face is gone on from once per length it is reached
// with, whichever of its entries comes first.
// The start row is one where the cut has few places to cross (few runs of radial edges with
// boundary evidence): there the first search mostly ends where it started. Where it does not, the
// interval searches can settle the strip several times over, one narrow interval after another:
// so once those of the first start row have settled kFirstTryWork faces per face of the graph,
// the cut starts over from a second row, one where the first search's path crossed sharply: once,
// at the row's cheapest radial edge, and cheaper than every edge of the row more than two columns
// away by the widest margin. Any start row gives the same shortest closed path; on the plots of
// photographs, the second row takes the slowest cuts from 4-5 faces settled per face to 2-3.
//
// Among cuts of equal capacity the one with the largest fixation side is taken (path lengths are
// compared by capacity first, then by the number of cells inside, which a path changes by c + 1
// at each crossing of a radial edge at column c), as a maximum-flow solver does when it labels
// everything that cannot reach the sink as the fixation side.
//
// Usage: cutAlongShortestCycle(radial, angular, width, height, rimFirst, labels, workLimit);
// radial[t * width + c] is the capacity of (t, c)-(t, c + 1), angular[t * width + c] that of
// (t, c)-(t + 1, c) (row height - 1 to row 0).
//
// Details: the search gives up (returns false, labels unspecified) when a capacity it would use
// is not positive and finite, when fewer than 8 rows are given, when a path shorter than the
// one found may leave the strip (from the first start row, the cut then starts over from the
// second), or when it has settled more than workLimit faces per face of the graph, both start
// rows counted (plots without a clear closed contour, such as noise); the caller then cuts with
// a maximum-flow solver. Capacity sums that differ by less than their rounding (1e-12 relative)
// count as equal when the number of cells inside decides. Memory is
// taken with calloc (or left uninitialised where a flag says what is valid), whose pages are
// not touched until used, so a search that settles few faces costs little. A thread keeps the
// memory of its last cut of a plot of up to about 970 columns for its next one (about 33 MiB
// for the corner of a 640 x 480 image; see kKeptStripBytes): a face stays marked with the number
// of the search that reached it, which grows from cut to cut, so nothing needs clearing, and
// cutting fixation after fixation reuses pages already touched instead of taking fresh ones,
// whose page faults can cost more than the search itself (11 us a page on the virtual machine
// measured). Several threads may cut at once, each with its own memory.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

// The two halves of an interval are searched side by side by OpenCV's parallel loop; a build
// without OpenCV (the relocatable object of the polar cut) defines POLARCUT_CUT_WITHOUT_OPENCV and
// searches them one after the other, with the same results; it also keeps no memory from one cut
// to the next.
#ifndef POLARCUT_CUT_WITHOUT_OPENCV
#include <opencv2/core/utility.hpp>
#endif

namespace shortestcycle {

/// Length of a dual path: the capacity it cuts, then minus the cells it puts inside.
struct PathLength
{
    double cap;
    long long lessInside;
};

inline bool operator<(const PathLength& a, const PathLength& b)
{
    return a.cap < b.cap || (a.cap == b.cap && a.lessInside < b.lessInside);
}

/// One face of the strip (calloc'd: all zero means not yet reached in any search).
struct Face
{
    double cap;               ///< its length: the capacity crossed ...
    std::int32_t lessInside;  ///< ... and minus the cells put inside
    std::uint32_t mark;       ///< the search that reached it last * 16 + kDone if gone on from + step
    PathLength len() const { return PathLength{cap, lessInside}; }
};

constexpr unsigned kFromBelow = 0;  ///< from (t - 1, c)
constexpr unsigned kFromAbove = 1;  ///< from (t + 1, c)
constexpr unsigned kFromLeft = 2;   ///< from (t, c - 1)
constexpr unsigned kFromRight = 3;  ///< from (t, c + 1)
constexpr unsigned kFromStart = 4;  ///< a start face
constexpr unsigned kDone = 8;       ///< flag: the search went on from the face at its length

/// A heap entry: the priority (length so far plus the lower bound of the rest) packed into two
/// words that compare as the lengths do, the face and its strip row.
struct HeapEntry
{
    std::uint64_t hi;  ///< bits of the capacity (not negative: they order as the values do)
    std::uint64_t lo;  ///< lessInside, offset so that unsigned order is signed order
    int face;
    int t;

    static HeapEntry of(const PathLength& len, int face, int t)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &len.cap, sizeof bits);
        return HeapEntry{bits, std::uint64_t(len.lessInside) ^ kSignBit, face, t};
    }
    PathLength len() const
    {
        double cap;
        std::memcpy(&cap, &hi, sizeof cap);
        return PathLength{cap, (long long)(lo ^ kSignBit)};
    }
    bool operator<(const HeapEntry& o) const
    {
        return hi < o.hi || (hi == o.hi && lo < o.lo);
    }

    static constexpr std::uint64_t kSignBit = std::uint64_t(1) << 63;
};

/// A radix heap of entries: a monotone priority queue (no entry is pushed below the last one
/// popped; the search raises the few that would be to that). The 128-bit keys are read as 16
/// digits of 8 bits: an entry waits in the bucket of the highest digit in which it differs from
/// the last key popped and of its own value of that digit, so it moves to a lower digit at most
/// 16 times before it is popped (two or three times on average on the plots of photographs).
class EntryHeap
{
public:
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    void clear()
    {
        for (int d = 0; d < kDigits; ++d)
            for (int w = 0; w < 4; ++w)
                for (std::uint64_t m = used_[d][w]; m; m &= m - 1)
                    bucket(d, w * 64 + __builtin_ctzll(m)).clear();
        std::memset(used_, 0, sizeof used_);
        digits_ = 0;
        equal_.clear();
        size_ = 0;
        lastHi_ = lastLo_ = 0;
    }
    /// The least key a push may have now.
    HeapEntry floorOf(HeapEntry e) const
    {
        if (e.hi < lastHi_ || (e.hi == lastHi_ && e.lo < lastLo_)) {
            e.hi = lastHi_;
            e.lo = lastLo_;
        }
        return e;
    }
    void push(const HeapEntry& e)
    {
        place(e);
        ++size_;
    }
    HeapEntry pop()
    {
        if (equal_.empty()) {
            const int d = __builtin_ctz(digits_);
            int v = 0;
            for (int w = 0;; ++w)
                if (used_[d][w]) {
                    v = w * 64 + __builtin_ctzll(used_[d][w]);
                    break;
                }
            used_[d][v >> 6] &= ~(std::uint64_t(1) << (v & 63));
            if (!(used_[d][0] | used_[d][1] | used_[d][2] | used_[d][3]))
                digits_ &= ~(1u << d);
            std::vector<HeapEntry>& b = bucket(d, v);
            std::size_t best = 0;
            for (std::size_t k = 1; k < b.size(); ++k)
                if (b[k] < b[best])
                    best = k;
            lastHi_ = b[best].hi;
            lastLo_ = b[best].lo;
            for (const HeapEntry& e : b)
                place(e);
            b.clear();
        }
        const HeapEntry top = equal_.back();
        equal_.pop_back();
        --size_;
        return top;
    }

private:
    static constexpr int kDigits = 16;
    void place(const HeapEntry& e)
    {
        int d, v;
        if (const std::uint64_t x = e.hi ^ lastHi_) {
            const int bit = 63 - __builtin_clzll(x);
            d = 8 + (bit >> 3);
            v = int(e.hi >> (bit & ~7)) & 255;
        } else if (const std::uint64_t y = e.lo ^ lastLo_) {
            const int bit = 63 - __builtin_clzll(y);
            d = bit >> 3;
            v = int(e.lo >> (bit & ~7)) & 255;
        } else {
            equal_.push_back(e);
            return;
        }
        bucket(d, v).push_back(e);
        used_[d][v >> 6] |= std::uint64_t(1) << (v & 63);
        digits_ |= 1u << d;
    }
    std::vector<HeapEntry>& bucket(int d, int v) { return buckets_[std::size_t(d * 256 + v)]; }
    /// (on the heap: a search may be made on a thread with a small stack)
    std::unique_ptr<std::vector<HeapEntry>[]> buckets_{new std::vector<HeapEntry>[kDigits * 256]};
    std::vector<HeapEntry> equal_;  ///< entries with the last key popped
    std::uint64_t used_[kDigits][4] = {};  ///< bit v of digit d: that bucket holds entries
    unsigned digits_ = 0;  ///< bit d: a bucket of digit d holds entries
    std::size_t size_ = 0;
    std::uint64_t lastHi_ = 0, lastLo_ = 0;
};

/// The memory of one search: its strip of faces (calloc'd), the bound the first search's
/// distances give the later ones, and its queue. It may serve one cut after another: a face
/// marked by an earlier search counts as not reached, since search numbers only grow.
struct SearchMemory
{
    Face* faces = nullptr;
    std::size_t faceCount = 0;
    unsigned lastSearch = 0;  ///< the highest search number the faces may be marked with
    double* dist = nullptr;
    std::size_t firstCount = 0;
    EntryHeap heap;

    SearchMemory() = default;
    SearchMemory(const SearchMemory&) = delete;
    SearchMemory& operator=(const SearchMemory&) = delete;
    ~SearchMemory()
    {
        std::free(faces);
        std::free(dist);
    }
    /// A strip of at least n faces; false if there is no memory for one.
    bool fitFaces(std::size_t n)
    {
        if (faces && n <= faceCount)
            return true;
        std::free(faces);
        faces = static_cast<Face*>(std::calloc(n, sizeof(Face)));
        faceCount = faces ? n : 0;
        lastSearch = 0;
        return faces != nullptr;
    }
    /// The bound of n faces; false if there is no memory for it.
    bool fitFirst(std::size_t n)
    {
        if (dist && n <= firstCount)
            return true;
        std::free(dist);
        dist = static_cast<double*>(std::malloc(n * sizeof(double)));
        firstCount = dist ? n : 0;
        return firstCount != 0;
    }
};

/// The memory of a cut: its search and the second one that searches half intervals beside it.
struct CutMemory
{
    SearchMemory search, twin;
    bool inUse = false;
};

/// A cut edge: radial (true) or angular, at cell index t * width + c.
struct CutEdge
{
    bool radial;
    int cell;
};

enum class SearchResult
{
    Closed,   ///< the interval's shortest path, which is closed
    Open,     ///< a lower bound only (the path ends in another column)
    Nothing,  ///< no path shorter than the bound
    GiveUp
};

class Search
{
public:
    Search(SearchMemory& memory, const float* radial, const float* angular, int width, int height,
           int rimFirst, int seam, long long work)
        : seam_(seam),
          radial_(radial),
          angular_(angular),
          width_(width),
          height_(height),
          cols_(rimFirst),
          margin_(height),
          rows_(3 * height + 1),
          stripSize_(stripFaces(height, rimFirst)),
          mem_(memory),
          workLeft_(work),
          toGo_(std::size_t(rows_), 0.0),
          toGoBack_(std::size_t(rows_), 0.0),
          rowOf_(std::size_t(rows_), 0)
    {
        if (mem_.fitFaces(stripSize_) && mem_.fitFirst(stripSize_))
            firstDist_ = mem_.dist;
        setSeam(seam);
    }

    /// A second search of the same plot for the interval searches, run beside `first` once
    /// its first search is done: its own strip, queue and work, the first search's bound shared
    /// (read only by both from here on).
    Search(SearchMemory& memory, Search& first, long long work)
        : seam_(first.seam_),
          radial_(first.radial_),
          angular_(first.angular_),
          width_(first.width_),
          height_(first.height_),
          cols_(first.cols_),
          margin_(first.margin_),
          rows_(first.rows_),
          stripSize_(first.stripSize_),
          mem_(memory),
          workLeft_(work)
    {
        if (!mem_.fitFaces(stripSize_))
            return;  // not ready()
        follow(first);
    }

    /// Starts over from plot row `seam` (strip row 0): a search that runs next is a first search.
    void setSeam(int seam)
    {
        seam_ = seam;
        haveFirst_ = false;
        boundMade_ = false;
        firstLen_ = 0;
        fullTurn_ = 0;
        for (int t = -margin_; t <= height_ + margin_; ++t)
            rowOf_[std::size_t(t + margin_)] = wrap(t);
        // cheapest radial edge of each row, then the sums of those still to cross from each row
        std::vector<double> cheapest(std::size_t(height_), 0.0);
        for (int t = 0; t < height_; ++t) {
            const float* r = radial_ + std::size_t(t) * width_;
            cheapest[std::size_t(t)] = *std::min_element(r, r + cols_);
        }
        toGo_[std::size_t(height_ + margin_)] = 0;
        for (int t = height_ - 1; t >= -margin_; --t)  // below: rows t + 1 .. height to cross upwards
            toGo_[std::size_t(t + margin_)] =
                toGo_[std::size_t(t + 1 + margin_)] + cheapest[std::size_t(wrap(t + 1))];
        for (int t = height_ + 1; t <= height_ + margin_; ++t)  // above: rows height + 1 .. t downwards
            toGo_[std::size_t(t + margin_)] =
                toGo_[std::size_t(t - 1 + margin_)] + cheapest[std::size_t(wrap(t))];
        // the same towards row 0, for the searches from the end row back to the start row
        toGoBack_[std::size_t(margin_)] = 0;
        for (int t = 1; t <= height_ + margin_; ++t)  // above: rows t .. 1 downwards
            toGoBack_[std::size_t(t + margin_)] =
                toGoBack_[std::size_t(t - 1 + margin_)] + cheapest[std::size_t(wrap(t))];
        for (int t = -1; t >= -margin_; --t)  // below: rows t + 1 .. 0 upwards
            toGoBack_[std::size_t(t + margin_)] =
                toGoBack_[std::size_t(t + 1 + margin_)] + cheapest[std::size_t(wrap(t + 1))];
    }

    /// Makes this (second) search one of the same seam as `first`, whose first search is done.
    void follow(Search& first)
    {
        seam_ = first.seam_;
        toGo_ = first.toGo_;
        toGoBack_ = first.toGoBack_;
        rowOf_ = first.rowOf_;
        first.makeBackwardBound();
        firstDist_ = first.firstDist_;
        haveFirst_ = first.haveFirst_;
        boundMade_ = true;
        firstLen_ = first.firstLen_;
        fullTurn_ = first.fullTurn_;
    }

    bool ready() const { return mem_.faces != nullptr && firstDist_ != nullptr; }

    /// Faces of the strip of a plot of `height` rows whose faces span `cols` columns: the
    /// plot's rows and `height` more on either side, and one.
    static std::size_t stripFaces(int height, int cols)
    {
        return (3 * std::size_t(height) + 1) * std::size_t(cols);
    }

    /// Bytes of the strip of faces.
    std::size_t stripBytes() const { return stripSize_ * sizeof(Face); }

    /// Faces the search may still settle before it gives up.
    long long workLeft() const { return workLeft_; }
    void setWorkLeft(long long work) { workLeft_ = work; }

    /// Start and end column of the path of the latest Open result.
    int openStart() const { return openStart_; }
    int openEnd() const { return openEnd_; }

    /// Declares `len` the shortest path across `height` rows over all start and end columns
    /// (the first search's result): a lower bound of every path across that many rows.
    void setFullTurn(double len) { fullTurn_ = len; }

    /// Shortest path from the faces (0, a..b) to (height, a..b) shorter than `bound` (if
    /// `bounded`); on Closed, and on Open in a first search, `cut` receives the edges it crosses.
    SearchResult run(int a, int b, bool bounded, PathLength bound, PathLength& found,
                     std::vector<CutEdge>& cut)
    {
        // The first search runs from the start row to the end row and leaves in the strip the
        // distance of every face it settles from the nearest start face; the later ones run
        // from the end row back to the start row, with those distances as their lower bound of
        // the rest (taken from the strip before the marks are cleared or overwritten).
        if (haveFirst_)
            makeBackwardBound();
        Face* F = mem_.faces;
        if (mem_.lastSearch + 1 >= kMaxSearches) {  // (a mark holds the number in 28 bits)
            std::memset(F, 0, mem_.faceCount * sizeof(Face));
            mem_.lastSearch = 0;
        }
        const unsigned reached = ++mem_.lastSearch;
        const bool record = !haveFirst_;
        if (record)
            firstSearch_ = reached;
        backward_ = haveFirst_;
        const int fromRow = backward_ ? height_ : 0;
        const int toRow = backward_ ? 0 : height_;
        const long long sign = backward_ ? -1 : 1;  // lessInside counts the forward direction
        mem_.heap.clear();
        bool overflow = false;         // a step left the strip ...
        PathLength overflowPrio{0, 0}; // ... with this priority at the least
        bool haveEnd = false;          // the best path to an end face so far
        PathLength endLen{0, 0};
        int endFace = 0;

        for (int c = a; c <= b; ++c) {
            const int f = faceIndex(fromRow, c);
            F[f].cap = 0;
            F[f].lessInside = 0;
            F[f].mark = reached * 16 + kFromStart;
            mem_.heap.push(mem_.heap.floorOf(HeapEntry::of(priority(f, fromRow, F[f].len()), f, fromRow)));
        }

        bool tooMany = false;  // cells inside beyond 32 bits (not on a plot the strip can hold)
        auto relax = [&](int g, int t, PathLength len, unsigned step) {
            const PathLength prio = priority(g, t, len);
            if (bounded && !(prio < bound))
                return;
            Face& m = F[g];
            if (m.mark / 16 == reached && !(len < m.len()))
                return;
            m.cap = len.cap;
            m.lessInside = std::int32_t(len.lessInside);
            tooMany |= m.lessInside != len.lessInside;
            m.mark = reached * 16 + step;
            mem_.heap.push(mem_.heap.floorOf(HeapEntry::of(prio, g, t)));
        };
        auto leave = [&](int t, PathLength len) {  // a step to row t, outside the strip
            // the rest crosses two full turns towards the far end row, one towards the near one
            const std::vector<double>& toGo = backward_ ? toGoBack_ : toGo_;
            const bool far = (t < 0) != backward_;
            const double rest = std::max(toGo[std::size_t(t < 0 ? 0 : rows_ - 1)],
                                         (far ? 2 : 1) * fullTurn_);
            const PathLength prio{len.cap + rest, std::numeric_limits<long long>::min() / 2};
            if (!overflow || prio < overflowPrio)
                overflowPrio = prio;
            overflow = true;
        };

        while (!mem_.heap.empty()) {
            const HeapEntry e = mem_.heap.pop();
            Face& n = F[e.face];
            const int t = e.t;
            if (n.mark & kDone)
                continue;  // done with its present length
            n.mark |= kDone;
            const PathLength eLen = e.len();
            // Paths of the same capacity as the best end so far may still put more cells
            // inside: the search ends once the capacities passed it (by more than rounding).
            if (haveEnd && eLen.cap > endLen.cap + kRounding * (1 + endLen.cap))
                break;
            if (bounded && !(eLen < bound))
                break;
            if (overflow && !(eLen < overflowPrio))
                return SearchResult::GiveUp;  // a shorter path may run outside the strip
            if (--workLeft_ < 0 || tooMany)
                return SearchResult::GiveUp;

            const int c = e.face - (t + margin_) * cols_;
            // The faces two rows on either side (and their bounds) are asked of memory now, so
            // that they are at hand when the next row's faces reach them (about 5% less time).
            if (t + kLookahead <= height_ + margin_) {
                prefetch(&F[e.face + kLookahead * cols_]);
                if (backward_)
                    prefetch(&firstDist_[std::size_t(e.face + kLookahead * cols_)]);
            }
            if (t - kLookahead >= -margin_) {
                prefetch(&F[e.face - kLookahead * cols_]);
                if (backward_)
                    prefetch(&firstDist_[std::size_t(e.face - kLookahead * cols_)]);
            }
            // the step that reached it: the way back to the face it came from is no shorter than
            // that face's length (capacities are positive), so that neighbour is not read
            const unsigned came = n.mark % 8;
            const PathLength len = n.len();
            if (t == toRow && c >= a && c <= b) {
                if (!haveEnd || len < endLen) {
                    haveEnd = true;
                    endLen = len;
                    endFace = e.face;
                }
            }

            const int row = rowOf_[std::size_t(t + margin_)];
            const int nextRow = row + 1 < height_ ? row + 1 : 0;
            // across the radial edge of row t + 1, then of row t
            const PathLength up{len.cap + radial_[std::size_t(nextRow) * width_ + c],
                                len.lessInside - sign * (c + 1)};
            if (t + 1 > height_ + margin_)
                leave(t + 1, up);
            else if (came != kFromAbove)
                relax(e.face + cols_, t + 1, up, kFromBelow);
            const PathLength down{len.cap + radial_[std::size_t(row) * width_ + c],
                                  len.lessInside + sign * (c + 1)};
            if (t - 1 < -margin_)
                leave(t - 1, down);
            else if (record && t == 0)
                ;  // (see priority(): the first search has no shorter path below its start row)
            else if (came != kFromBelow)
                relax(e.face - cols_, t - 1, down, kFromAbove);
            // across the angular edges of row t at columns c + 1 and c
            if (c + 1 < cols_ && came != kFromRight)
                relax(e.face + 1, t,
                      PathLength{len.cap + angular_[std::size_t(row) * width_ + c + 1], len.lessInside},
                      kFromLeft);
            if (c > 0 && came != kFromLeft)
                relax(e.face - 1, t,
                      PathLength{len.cap + angular_[std::size_t(row) * width_ + c], len.lessInside},
                      kFromRight);
        }
        if (tooMany)
            return SearchResult::GiveUp;
        if (record) {
            haveFirst_ = true;
            firstLen_ = haveEnd ? endLen.cap : std::numeric_limits<double>::infinity();
        }
        if (!haveEnd) {
            if (overflow && (!bounded || overflowPrio < bound))
                return SearchResult::GiveUp;
            return SearchResult::Nothing;
        }
        if (overflow && !(endLen < overflowPrio))
            return SearchResult::GiveUp;
        found = endLen;
        const int start = startOf(endFace);
        const int end = endFace % cols_;
        if (start != end) {
            openStart_ = start;
            openEnd_ = end;
            if (record)
                trace(endFace, cut);  // where the first search's path runs (see cutAlongShortestCycle)
            return SearchResult::Open;
        }
        trace(endFace, cut);
        return SearchResult::Closed;
    }

private:
    static constexpr double kRounding = 1e-12;  ///< relative rounding of summed capacities
    static constexpr double kShrink = 1 - 1e-9;  ///< of the distances a search bound comes from
    static constexpr unsigned kMaxSearches = 1u << 28;
    static constexpr int kLookahead = 2;  ///< rows ahead whose faces are fetched early

    static void prefetch(const void* p)
    {
#if defined(__GNUC__)
        __builtin_prefetch(p);
#else
        (void)p;
#endif
    }

    int faceIndex(int t, int c) const { return (t + margin_) * cols_ + c; }

    // The length so far plus a lower bound of the rest (A* search): every row still to cross
    // costs at least its cheapest radial edge and puts at most `cols_` cells inside. In the
    // first search this bound never drops by more than a step costs, so a face's first settled
    // length is its shortest. The first search does not go below its start row: a path from
    // the start row that dips below it comes back to a start face, and the rest from there alone
    // is shorter (on the plots of photographs, nearly half of the faces it used to settle lay
    // there). The later searches, from the end row back, also know the distance of a face from
    // the nearest start face: exact for the faces the first search settled, and for the others
    // up to the end row at least the first search's result less their forward bound (it settled
    // every face there below that); above the end row, the first search's result plus the bound
    // of the face a turn below (see makeBackwardBound()); below the start row, the rows' bound.
    // Both shrunk by far more than their rounding, so that they stay below the true rest; where
    // the two bounds meet a face may be settled again, shorter.
    PathLength priority(int f, int t, PathLength len) const
    {
        if (!backward_) {
            const long long rowsToGo = t < height_ ? height_ - t : 0;
            return PathLength{len.cap + toGo_[std::size_t(t + margin_)],
                              len.lessInside - rowsToGo * cols_};
        }
        const long long rowsToGo = t > 0 ? t : 0;
        return PathLength{len.cap + firstDist_[std::size_t(f)], len.lessInside - rowsToGo * cols_};
    }
    // Turns the first search's distances into the later searches' lower bound of the rest, face
    // by face (see priority()).
    void makeBackwardBound()
    {
        if (boundMade_)
            return;
        boundMade_ = true;
        double* d = firstDist_;
        const Face* F = mem_.faces;
        for (int t = -margin_; t <= height_ + margin_; ++t) {
            const std::size_t base = std::size_t(t + margin_) * std::size_t(cols_);
            const double rowBound = toGoBack_[std::size_t(t + margin_)];
            if (t < 0) {  // (not searched by the first search)
                std::fill(d + base, d + base + std::size_t(cols_), rowBound);
                continue;
            }
            if (t > height_) {
                // A path from here crosses the end row, from which the rest is no shorter than
                // the first search's result; down to the end row it is no shorter than from
                // the face a turn below down to the start row (the same plot cells), whose
                // bound is made by now.
                const double* turnBelow = d + (base - std::size_t(height_) * std::size_t(cols_));
                const double endRow = firstLen_ * kShrink;
                for (std::size_t k = 0; k < std::size_t(cols_); ++k)
                    d[base + k] = std::max(rowBound, endRow + turnBelow[k]);
                continue;
            }
            const double unsettled = firstLen_ - toGo_[std::size_t(t + margin_)];
            for (std::size_t k = base; k < base + std::size_t(cols_); ++k) {
                const Face& f = F[k];
                const bool settled = f.mark / 16 == firstSearch_ && (f.mark & kDone);
                d[k] = std::max(rowBound, (settled ? f.cap : unsettled) * kShrink);
            }
        }
    }
    /// The plot row of strip row t.
    int wrap(int t) const { return (((t + seam_) % height_) + height_) % height_; }

    // The start column of the path that ends at face `f`.
    int startOf(int f) const
    {
        const Face* F = mem_.faces;
        for (;;) {
            switch (F[f].mark % 8) {
            case kFromBelow:
                f -= cols_;
                break;
            case kFromAbove:
                f += cols_;
                break;
            case kFromLeft:
                f -= 1;
                break;
            case kFromRight:
                f += 1;
                break;
            default:
                return f % cols_;
            }
        }
    }

    // The edges crossed by the path that ends at face `f`, back to its start.
    void trace(int f, std::vector<CutEdge>& cut) const
    {
        const Face* F = mem_.faces;
        cut.clear();
        for (;;) {
            const unsigned step = F[f].mark % 8;
            if (step == kFromStart)
                return;
            const int t = f / cols_ - margin_;
            const int c = f % cols_;
            const int row = wrap(t);
            switch (step) {
            case kFromBelow:  // crossed the radial edge of row t
                cut.push_back({true, row * width_ + c});
                f -= cols_;
                break;
            case kFromAbove:  // crossed the radial edge of row t + 1
                cut.push_back({true, wrap(t + 1) * width_ + c});
                f += cols_;
                break;
            case kFromLeft:  // crossed the angular edge of row t at column c
                cut.push_back({false, row * width_ + c});
                f -= 1;
                break;
            default:  // from the right: the angular edge at column c + 1
                cut.push_back({false, row * width_ + c + 1});
                f += 1;
                break;
            }
        }
    }

    int seam_;  ///< plot row of strip row 0
    const float* radial_;
    const float* angular_;
    int width_, height_, cols_, margin_, rows_;
    std::size_t stripSize_;  ///< faces of the strip
    SearchMemory& mem_;
    long long workLeft_;
    std::vector<double> toGo_;  ///< lower bound of the capacity still to cross, per strip row
    std::vector<double> toGoBack_;  ///< the same towards the start row
    std::vector<int> rowOf_;  ///< the plot row of each strip row
    /// the later searches' bound, made from the first search's distances (of the first search;
    /// a second search reads that one's, which outlives it)
    double* firstDist_ = nullptr;
    unsigned firstSearch_ = 0;  ///< the number of the first search, whose marks stay in the strip
    bool haveFirst_ = false;
    bool boundMade_ = false;
    double firstLen_ = 0;  ///< the first search's result (infinite: it reached no end)
    bool backward_ = false;
    double fullTurn_ = 0;       ///< lower bound of a path across `height` rows
    int openStart_ = 0, openEnd_ = 0;
};

struct Interval
{
    PathLength bound;
    int a, b;
    int split;  ///< last column of the first half: between the start and end of its open path
};

inline bool intervalAfter(const Interval& x, const Interval& y)
{
    return y.bound < x.bound;
}

/// Strips up to this size (a plot of up to about 3900 columns) get a second one, for searching
/// the halves of an interval side by side.
constexpr std::size_t kSideBySideStripBytes = std::size_t(64) << 20;

/// A thread keeps the memory of its last cut where the strip takes up to this size (plots of up
/// to about 970 columns at 360 rows: a fixation anywhere in a 640 x 480 image, or at the centre
/// of one of up to 1280 x 960): about 40 MiB at most.
constexpr std::size_t kKeptStripBytes = std::size_t(16) << 20;

/// Calls half(0) and half(1), side by side where OpenCV's parallel loop is at hand.
template <class Half>
void bothHalves(const Half& half)
{
#ifndef POLARCUT_CUT_WITHOUT_OPENCV
    cv::parallel_for_(cv::Range(0, 2), [&](const cv::Range& range) {
        for (int k = range.start; k < range.end; ++k)
            half(k);
    }, 2);
#else
    half(0);
    half(1);
#endif
}

/// Faces per face of the graph the interval searches from the first start row may settle before
/// the cut starts over from another row (see the file comment).
constexpr double kFirstTryWork = 0.25;

/// A start row for a second try: among the rows the path `edges` crosses radially once, and there
/// at the row's cheapest edge, the one where every edge of the row more than two columns away
/// costs the most above it; -1 if there is none.
inline int seamAcross(const std::vector<CutEdge>& edges, const float* radial, int width, int height,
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

}  // namespace shortestcycle

/// What one cut took: the searches run (the first one included) and the faces they settled.
struct CycleSearchStats
{
    int searches = 0;
    long long settled = 0;
    int startRows = 0;  ///< start rows tried: 2 when the cut started over from a second one
};

/// Labels `labels[t * width + c]` 255 on the fixation side of the minimum cut of the polar graph
/// described in the file comment and 0 elsewhere; false (labels unspecified) when the search
/// gives up, see the file comment. `stats`, if given, receives what the search took. The halves
/// of an interval are searched side by side when the strip of faces takes at most
/// `sideBySideBytes`, else in turn.
inline bool cutAlongShortestCycle(const float* radial, const float* angular, int width, int height,
                                  int rimFirst, unsigned char* labels, double workLimit,
                                  CycleSearchStats* stats = nullptr,
                                  std::size_t sideBySideBytes = shortestcycle::kSideBySideStripBytes,
                                  double firstTryWork = shortestcycle::kFirstTryWork)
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
