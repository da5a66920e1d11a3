// cycleSearch: the searches of the shortest closed path of the polar graph's dual
// (polarCut/shortestCycleCut.h): the strip of faces, its radix heap and one A* search.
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
// Internal to the cut (shortestCycleCut.cpp, cycleSearch.cpp and their tests): the heap is
// inline here, since every step of a search goes through it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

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
           int rimFirst, int seam, long long work);

    /// A second search of the same plot for the interval searches, run beside `first` once
    /// its first search is done: its own strip, queue and work, the first search's bound shared
    /// (read only by both from here on).
    Search(SearchMemory& memory, Search& first, long long work);

    /// Starts over from plot row `seam` (strip row 0): a search that runs next is a first search.
    void setSeam(int seam);

    /// Makes this (second) search one of the same seam as `first`, whose first search is done.
    void follow(Search& first);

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
                     std::vector<CutEdge>& cut);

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
    PathLength priority(int f, int t, PathLength len) const;
    // Turns the first search's distances into the later searches' lower bound of the rest, face
    // by face (see priority()).
    void makeBackwardBound();
    /// The plot row of strip row t.
    int wrap(int t) const { return (((t + seam_) % height_) + height_) % height_; }

    // The start column of the path that ends at face `f`.
    int startOf(int f) const;

    // The edges crossed by the path that ends at face `f`, back to its start.
    void trace(int f, std::vector<CutEdge>& cut) const;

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

}  // namespace shortestcycle
