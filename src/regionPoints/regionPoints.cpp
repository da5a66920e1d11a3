// regionPoints: checking the points and mending a region to meet them (see regionPoints.h).
#include "regionPoints/regionPoints.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <queue>
#include <string>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "base/error.h"

namespace regionpoints {

namespace {

constexpr int kMendRounds = 8;       ///< joins and channels tried before the points count as unmet
constexpr float kCostInRegion = 0.05f;  ///< a join's cost of a step through the region
constexpr float kCostBase = 1.0f;       ///< ... of a step outside it, across no evidence
constexpr float kCostPerEvidence = kStepPerEvidence;  ///< ... and per unit of boundary evidence crossed

std::string pointText(cv::Point p) { return "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")"; }

std::string sizeText(cv::Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

// The 3 x 3 neighbourhood of `p` within `size`.
cv::Rect block(cv::Point p, cv::Size size) { return cv::Rect(p.x - 1, p.y - 1, 3, 3) & cv::Rect(cv::Point(), size); }

// The 4-connected piece of `mask` (nonzero inside) that holds `seed`, as 0 / 255 (all 0 when
// `seed` is not inside).
cv::Mat pieceOf(const cv::Mat& mask, cv::Point seed)
{
    cv::Mat piece = cv::Mat::zeros(mask.size(), CV_8UC1);
    if (!mask.at<uchar>(seed))
        return piece;
    cv::Mat labels;
    cv::connectedComponents(mask, labels, 4, CV_32S);
    piece = labels == labels.at<int>(seed);
    return piece;
}

// `mask` with its holes filled: the region inside its outer contour (outline included), as the
// programs save a region. `mask` is one piece.
cv::Mat withHolesFilled(const cv::Mat& mask)
{
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    cv::Mat filled = cv::Mat::zeros(mask.size(), CV_8UC1);
    cv::drawContours(filled, contours, -1, cv::Scalar(255), cv::FILLED, cv::LINE_8);
    cv::drawContours(filled, contours, -1, cv::Scalar(255), 1, cv::LINE_8);
    return filled | mask;
}

// The cheapest 4-connected path from any pixel of `from` (nonzero) to the nearest pixel of `to`
// (nonzero), each step costing `cost` of the pixel entered (negative: not passable), as the
// pixels of the path after its start; empty when none reaches `to` or it starts there.
std::vector<cv::Point> cheapestPath(const cv::Mat& from, const cv::Mat& to, const cv::Mat& cost)
{
    const int w = cost.cols, h = cost.rows;
    std::vector<float> dist(static_cast<size_t>(w) * h, std::numeric_limits<float>::infinity());
    std::vector<int> previous(dist.size(), -1);
    using Entry = std::pair<float, int>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
    for (int y = 0; y < h; ++y) {
        const uchar* f = from.ptr<uchar>(y);
        for (int x = 0; x < w; ++x)
            if (f[x]) {
                dist[static_cast<size_t>(y) * w + x] = 0;
                queue.push({0.0f, y * w + x});
            }
    }
    int target = -1;
    while (!queue.empty()) {
        const auto [d, i] = queue.top();
        queue.pop();
        if (d > dist[i])
            continue;
        if (to.at<uchar>(i / w, i % w)) {
            target = i;
            break;
        }
        const int x = i % w, y = i / w;
        const int next[4][2] = {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}};
        for (const auto& n : next) {
            if (n[0] < 0 || n[1] < 0 || n[0] >= w || n[1] >= h)
                continue;
            const float c = cost.at<float>(n[1], n[0]);
            if (c < 0)
                continue;
            const int j = n[1] * w + n[0];
            if (d + c < dist[j]) {
                dist[j] = d + c;
                previous[j] = i;
                queue.push({d + c, j});
            }
        }
    }
    std::vector<cv::Point> path;
    for (int i = target; i >= 0 && previous[i] >= 0; i = previous[i])
        path.emplace_back(i % w, i / w);
    return path;
}

// Boundary evidence a join's widening may add to that of the path pixel it widens.
constexpr float kWideningRise = 0.1f;

// The pixels of `path` with those of their 3 x 3 neighbourhoods whose `boundary` evidence is
// little more than theirs (a path along a boundary line is not widened onto the line), as 0 / 255
// of `size`.
cv::Mat widened(const std::vector<cv::Point>& path, const cv::Mat& boundary)
{
    const cv::Size size = boundary.size();
    cv::Mat m = cv::Mat::zeros(size, CV_8UC1);
    for (const cv::Point& p : path) {
        const float limit = boundary.at<float>(p) + kWideningRise;
        const cv::Rect b = block(p, size);
        for (int y = b.y; y < b.y + b.height; ++y)
            for (int x = b.x; x < b.x + b.width; ++x)
                if (boundary.at<float>(y, x) <= limit)
                    m.at<uchar>(y, x) = 255;
    }
    return m;
}

}  // namespace

void checkPoints(cv::Size size, const RegionPoints& points)
{
    const cv::Rect image(cv::Point(), size);
    for (const cv::Point& p : points.inside)
        if (!image.contains(p))
            throw polarcut::Error("inside point " + pointText(p) + " lies outside the " + sizeText(size) + " image");
    for (const cv::Point& p : points.outside) {
        if (!image.contains(p))
            throw polarcut::Error("outside point " + pointText(p) + " lies outside the " + sizeText(size) + " image");
        if (p == points.fixation)
            throw polarcut::Error("outside point " + pointText(p) + " is the fixation");
    }
    // the inside points by place, each with its first position in the list: the outside point
    // named is the first one that fails, with the first inside point it meets
    std::map<std::pair<int, int>, size_t> insideAt;
    for (size_t k = 0; k < points.inside.size(); ++k)
        insideAt.emplace(std::make_pair(points.inside[k].x, points.inside[k].y), k);
    for (const cv::Point& o : points.outside)
        if (insideAt.count({o.x, o.y}) != 0)
            throw polarcut::Error("point " + pointText(o) + " is given both inside and outside");
    for (const cv::Point& o : points.outside) {
        size_t first = points.inside.size();
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const auto at = insideAt.find({o.x + dx, o.y + dy});  // o is in the image: no overflow
                if (at != insideAt.end())
                    first = std::min(first, at->second);
            }
        if (first < points.inside.size())
            throw polarcut::Error("outside point " + pointText(o) + " touches inside point " +
                                  pointText(points.inside[first]));
    }
}

bool meetsPoints(const cv::Mat& region, const RegionPoints& points)
{
    const cv::Rect image(cv::Point(), region.size());
    if (!image.contains(points.fixation))
        return false;
    cv::Mat inside = region != 0;
    const cv::Mat piece = pieceOf(inside, points.fixation);
    if (cv::countNonZero(piece) != cv::countNonZero(inside))
        return false;
    for (const cv::Point& p : points.inside)
        if (!image.contains(p) || cv::countNonZero(piece(block(p, region.size()))) != block(p, region.size()).area())
            return false;
    for (const cv::Point& p : points.outside)
        if (image.contains(p) && inside.at<uchar>(p))
            return false;
    return cv::countNonZero(withHolesFilled(piece) != piece) == 0;
}

cv::Mat meetPoints(const cv::Mat& region, const cv::Mat& boundary, const RegionPoints& points)
{
    const cv::Size size = region.size();
    checkPoints(size, points);
    CV_Assert(region.type() == CV_8UC1 && boundary.type() == CV_32FC1 && boundary.size() == size);

    // what the region must hold, and the pixels it must not
    cv::Mat held = cv::Mat::zeros(size, CV_8UC1), barred = cv::Mat::zeros(size, CV_8UC1);
    held.at<uchar>(points.fixation) = 255;
    for (const cv::Point& p : points.inside)
        held(block(p, size)).setTo(255);
    for (const cv::Point& p : points.outside)
        barred.at<uchar>(p) = 255;
    // a join is drawn three pixels wide: its middle keeps two pixels off the outside points where
    // it can, one where it must
    cv::Mat nearBarred, veryNearBarred;
    cv::dilate(barred, nearBarred, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5)));
    cv::dilate(barred, veryNearBarred, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    cv::Mat nearHeld;
    cv::dilate(held, nearHeld, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));

    cv::Mat m = region != 0;
    for (int round = 0; round < kMendRounds; ++round) {
        m |= held;
        m.setTo(0, barred);

        // join each inside point the fixation's piece does not reach
        cv::Mat piece = pieceOf(m, points.fixation);
        for (const cv::Point& p : points.inside) {
            const cv::Rect b = block(p, size);
            if (cv::countNonZero(piece(b)) == b.area())
                continue;
            for (const cv::Mat* keepOff : {&nearBarred, &veryNearBarred}) {
                cv::Mat cost(size, CV_32FC1);
                for (int y = 0; y < size.height; ++y) {
                    const float* e = boundary.ptr<float>(y);
                    const uchar* in = m.ptr<uchar>(y);
                    const uchar* off = keepOff->ptr<uchar>(y);
                    float* c = cost.ptr<float>(y);
                    for (int x = 0; x < size.width; ++x)
                        c[x] = off[x] ? -1.0f : in[x] ? kCostInRegion : kCostBase + kCostPerEvidence * e[x];
                }
                cv::Mat target = cv::Mat::zeros(size, CV_8UC1);
                target.at<uchar>(p) = 255;
                const std::vector<cv::Point> path = cheapestPath(piece, target, cost);
                if (path.empty() && piece.at<uchar>(p) == 0)
                    continue;
                cv::Mat join = widened(path, boundary);
                join.setTo(0, barred);
                m |= join;
                m |= held;
                break;
            }
            piece = pieceOf(m, points.fixation);
        }
        m = piece;

        // fill the holes, and let out an outside point a hole holds
        cv::Mat filled = withHolesFilled(m);
        for (const cv::Point& o : points.outside) {
            if (!filled.at<uchar>(o))
                continue;
            cv::Mat cost(size, CV_32FC1);
            for (int y = 0; y < size.height; ++y) {
                const float* e = boundary.ptr<float>(y);
                const uchar* f = filled.ptr<uchar>(y);
                const uchar* h = nearHeld.ptr<uchar>(y);
                float* c = cost.ptr<float>(y);
                for (int x = 0; x < size.width; ++x)
                    c[x] = h[x] ? -1.0f : f[x] ? 0.2f + (1.0f - e[x]) : 0.0f;
            }
            // from the outside point to the nearest pixel beyond the region or on the image's edge
            cv::Mat start = cv::Mat::zeros(size, CV_8UC1);
            start.at<uchar>(o) = 255;
            cv::Mat beyond = filled == 0;
            beyond.row(0).setTo(255);
            beyond.row(size.height - 1).setTo(255);
            beyond.col(0).setTo(255);
            beyond.col(size.width - 1).setTo(255);
            std::vector<cv::Point> best = cheapestPath(start, beyond, cost);
            best.push_back(o);
            cv::Mat channel = widened(best, cv::Mat::zeros(size, CV_32FC1));  // three wide everywhere
            channel.setTo(0, held);
            filled.setTo(0, channel);
        }
        m = pieceOf(filled, points.fixation);
        if (meetsPoints(m, points))
            return m;
    }
    throw polarcut::Error("the inside and outside points cannot all be met: an outside point is enclosed by "
                          "inside points, or an inside point cannot be reached from the fixation");
}

cv::Mat correctedRegion(const cv::Mat& base, const cv::Mat& boundary, const RegionPoints& points, const PointCut& cutAbout)
{
    const cv::Size size = base.size();
    // the step of the geodesic distance: a pixel, and more across boundary evidence (its 3 x 3
    // maximum, which closes gaps of a pixel in a line)
    cv::Mat near, step;
    cv::dilate(boundary, near, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    near.convertTo(step, CV_32F, kStepPerEvidence, 1.0);

    cv::Mat pos = cv::Mat::zeros(size, CV_8UC1), neg = cv::Mat::zeros(size, CV_8UC1);
    pos.at<uchar>(points.fixation) = 255;
    for (const cv::Point& p : points.inside)
        pos.at<uchar>(p) = 255;
    for (const cv::Point& p : points.outside)
        neg.at<uchar>(p) = 255;
    cv::Mat negOrFrame = neg.clone();
    negOrFrame.row(0).setTo(255);
    negOrFrame.row(size.height - 1).setTo(255);
    negOrFrame.col(0).setTo(255);
    negOrFrame.col(size.width - 1).setTo(255);
    negOrFrame.setTo(0, pos);

    // each point reaches no farther than a few times its distance to the region's outline (the
    // robot and the user click in the middle of what is wrong)
    const cv::Mat beyond = base == 0;
    cv::Mat toOutlineIn, toOutlineOut;
    cv::distanceTransform(base, toOutlineIn, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    cv::distanceTransform(beyond, toOutlineOut, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    cv::Mat reachIn = cv::Mat::zeros(size, CV_8UC1), reachOut = cv::Mat::zeros(size, CV_8UC1);
    for (const cv::Point& p : points.inside)
        cv::circle(reachIn, p, int(kPointReach * toOutlineOut.at<float>(p) + 2), cv::Scalar(255), cv::FILLED);
    for (const cv::Point& p : points.outside)
        cv::circle(reachOut, p, int(kPointReach * toOutlineIn.at<float>(p) + 2), cv::Scalar(255), cv::FILLED);

    // the points' own cuts
    std::vector<cv::Point> held = points.inside;
    held.push_back(points.fixation);
    cv::Mat cutsIn = cv::Mat::zeros(size, CV_8UC1), cutsOut = cv::Mat::zeros(size, CV_8UC1);
    for (const cv::Point& p : points.inside)
        cutsIn |= cutAbout(p, points.outside);
    for (const cv::Point& p : points.outside)
        cutsOut |= cutAbout(p, held);

    // what the region missed, and what it took wrongly (the two searches side by side)
    cv::Mat nearerIn[2];
    cv::parallel_for_(cv::Range(0, 2), [&](const cv::Range& r) {
        for (int k = r.start; k < r.end; ++k)
            nearerIn[k] = k == 0 ? geodesicallyNearer(beyond, step, pos, negOrFrame) : geodesicallyNearer(base, step, pos, neg);
    });
    const cv::Mat gained = nearerIn[0] & cutsIn & reachIn;
    const cv::Mat lost = base & ~nearerIn[1] & cutsOut & reachOut;
    cv::Mat m = base.clone();
    m.setTo(0, lost & ~gained);
    m |= gained;
    return m;
}

cv::Mat colourSettled(const cv::Mat& bgr, const cv::Mat& region, const RegionPoints& points)
{
    constexpr int kSeedRadius = 3;
    const cv::Size size = region.size();
    CV_Assert(bgr.type() == CV_8UC3 && bgr.size() == size && region.type() == CV_8UC1);
    cv::Mat labels(size, CV_8UC1, cv::Scalar(cv::GC_PR_BGD));
    labels.setTo(cv::GC_PR_FGD, region);
    cv::Mat nearRegion;
    const int r = std::max(kSeedRadius, int(kSureBackground * std::sqrt(double(cv::countNonZero(region)))));
    cv::dilate(region, nearRegion, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * r + 1, 2 * r + 1)));
    labels.setTo(cv::GC_BGD, nearRegion == 0);
    // the points' own decisions: discs as far as each is from the outline, or nearly
    cv::Mat toOutlineIn, toOutlineOut;
    cv::distanceTransform(region, toOutlineIn, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    cv::distanceTransform(region == 0, toOutlineOut, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    auto core = [&](cv::Point p, const cv::Mat& toOutline) {
        return std::max(kSeedRadius, int(kPointCore * toOutline.at<float>(p)));
    };
    for (const cv::Point& p : points.outside)
        cv::circle(labels, p, core(p, toOutlineOut), cv::Scalar(cv::GC_BGD), cv::FILLED);
    cv::circle(labels, points.fixation, kSeedRadius, cv::Scalar(cv::GC_FGD), cv::FILLED);
    for (const cv::Point& p : points.inside)
        cv::circle(labels, p, core(p, toOutlineIn), cv::Scalar(cv::GC_FGD), cv::FILLED);

    // each side needs pixels enough for its colour model
    constexpr int kFewest = 64;
    const int object = cv::countNonZero((labels == cv::GC_FGD) | (labels == cv::GC_PR_FGD));
    if (object < kFewest || static_cast<int>(labels.total()) - object < kFewest)
        return region;

    cv::Mat backgroundModel, objectModel;
    cv::setRNGSeed(0);  // the models' k-means starts: the same region for the same points
    const double f = kColourSide > 0 ? std::min(1.0, double(kColourSide) / std::max(size.width, size.height)) : 1.0;
    if (f >= 1.0) {
        cv::grabCut(bgr, labels, cv::Rect(), backgroundModel, objectModel, kColourRounds, cv::GC_INIT_WITH_MASK);
        return (labels == cv::GC_FGD) | (labels == cv::GC_PR_FGD);
    }
    cv::Mat smallImage, smallLabels;
    cv::resize(bgr, smallImage, cv::Size(), f, f, cv::INTER_AREA);
    cv::resize(labels, smallLabels, smallImage.size(), 0, 0, cv::INTER_NEAREST);
    cv::grabCut(smallImage, smallLabels, cv::Rect(), backgroundModel, objectModel, kColourRounds, cv::GC_INIT_WITH_MASK);
    cv::Mat object8 = (smallLabels == cv::GC_FGD) | (smallLabels == cv::GC_PR_FGD), enlarged;
    cv::resize(object8, enlarged, size, 0, 0, cv::INTER_LINEAR);
    return enlarged >= 128;
}

cv::Mat geodesicallyNearer(const cv::Mat& domain, const cv::Mat& step, const cv::Mat& positive, const cv::Mat& negative)
{
    const int w = domain.cols, h = domain.rows;
    std::vector<float> dist(static_cast<size_t>(w) * h, std::numeric_limits<float>::infinity());
    std::vector<uchar> label(dist.size(), 0);  // 1 positive, 2 negative
    using Entry = std::pair<float, int>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
    for (int y = 0; y < h; ++y) {
        const uchar* d = domain.ptr<uchar>(y);
        const uchar* p = positive.ptr<uchar>(y);
        const uchar* n = negative.ptr<uchar>(y);
        for (int x = 0; x < w; ++x) {
            if (!d[x] || !(p[x] || n[x]))
                continue;
            const int i = y * w + x;
            dist[i] = 0;
            label[i] = n[x] ? 2 : 1;  // a pixel of both sides is negative
            queue.push({0.0f, i});
        }
    }
    while (!queue.empty()) {
        const auto [dd, i] = queue.top();
        queue.pop();
        if (dd > dist[i])
            continue;
        const int x = i % w, y = i / w;
        const int next[4][2] = {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}};
        for (const auto& nb : next) {
            if (nb[0] < 0 || nb[1] < 0 || nb[0] >= w || nb[1] >= h || !domain.at<uchar>(nb[1], nb[0]))
                continue;
            const int j = nb[1] * w + nb[0];
            const float c = dd + step.at<float>(nb[1], nb[0]);
            if (c < dist[j]) {
                dist[j] = c;
                label[j] = label[i];
                queue.push({c, j});
            }
        }
    }
    cv::Mat out(domain.size(), CV_8UC1);
    for (int y = 0; y < h; ++y) {
        uchar* o = out.ptr<uchar>(y);
        for (int x = 0; x < w; ++x)
            o[x] = label[static_cast<size_t>(y) * w + x] == 1 ? 255 : 0;
    }
    return out;
}

}  // namespace regionpoints
