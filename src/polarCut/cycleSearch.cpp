// cycleSearch: one A* search of the strip of faces (see polarCut/cycleSearch.h).
#include "polarCut/cycleSearch.h"

#include <algorithm>
#include <limits>

namespace shortestcycle {

// The helpers of run() come first and are inline, so that run() takes them in (out of line,
// priority() alone would be a call for every face reached).
inline PathLength Search::priority(int f, int t, PathLength len) const
{
    if (!backward_) {
        const long long rowsToGo = t < height_ ? height_ - t : 0;
        return PathLength{len.cap + toGo_[std::size_t(t + margin_)],
                          len.lessInside - rowsToGo * cols_};
    }
    const long long rowsToGo = t > 0 ? t : 0;
    return PathLength{len.cap + firstDist_[std::size_t(f)], len.lessInside - rowsToGo * cols_};
}

inline void Search::makeBackwardBound()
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

inline int Search::startOf(int f) const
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

inline void Search::trace(int f, std::vector<CutEdge>& cut) const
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

Search::Search(SearchMemory& memory, const float* radial, const float* angular, int width, int height,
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

Search::Search(SearchMemory& memory, Search& first, long long work)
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

void Search::setSeam(int seam)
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

void Search::follow(Search& first)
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

SearchResult Search::run(int a, int b, bool bounded, PathLength bound, PathLength& found,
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

}  // namespace shortestcycle
