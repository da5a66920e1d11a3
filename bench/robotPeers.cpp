/*
 * Both methods turn a list of clicks into a 0/255 object mask by painting the clicks as labelled
 * discs and letting an algorithm fill the rest. The watershed class computes its relief once, on
 * construction, and each call floods it afresh from all the clicks given. The GrabCut function
 * keeps no state and builds its label mask anew each time.
 */
#include "robotPeers.h"

#include <algorithm>
#include <queue>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

namespace robotuser {

namespace {

constexpr int kSeedRadius = 3;       // the discs at the clicks
constexpr int kGrabCutIterations = 5;
constexpr int kProbableFraction = 8;  // the probable-object disc's radius is min(w, h) / 8

}  // namespace

WatershedPeer::WatershedPeer(const cv::Mat& img_bgr)
{
    CV_Assert(img_bgr.type() == CV_8UC3);
    cv::Mat grey_uchar, dx_float, dy_float, mag_float;
    cv::cvtColor(img_bgr, grey_uchar, cv::COLOR_BGR2GRAY);
    cv::Sobel(grey_uchar, dx_float, CV_32F, 1, 0);
    cv::Sobel(grey_uchar, dy_float, CV_32F, 0, 1);
    cv::magnitude(dx_float, dy_float, mag_float);
    cv::normalize(mag_float, relief_, 0, 255, cv::NORM_MINMAX, CV_8U);
}

cv::Mat WatershedPeer::operator()(const std::vector<Click>& clicks) const
{
    constexpr int kBackground = 1, kObject = 2;
    const int w = relief_.cols, h = relief_.rows;

    // the markers: the frame and the negative discs background, the positive discs object
    cv::Mat labels(relief_.size(), CV_32S, cv::Scalar(kBackground));
    // An image at most two pixels wide or high has no interior, so it starts as background
    // throughout.
    if (w > 2 && h > 2)
        labels(cv::Rect(1, 1, w - 2, h - 2)).setTo(0);
    for (const Click& c : clicks)
        if (!c.positive)
            cv::circle(labels, c.at, kSeedRadius, cv::Scalar(kBackground), cv::FILLED);
    // Drawn last, so that object wins where a positive disc overlaps a negative one or the frame.
    for (const Click& c : clicks)
        if (c.positive)
            cv::circle(labels, c.at, kSeedRadius, cv::Scalar(kObject), cv::FILLED);

    // flood: lowest relief first, first come first served among equals
    struct Entry
    {
        uchar relief;
        long long age;
        int index;
        // std::priority_queue pops its greatest entry, so the comparison is inverted: relief 3
        // leaves before relief 7, and among equals the smaller age leaves first.
        bool operator<(const Entry& o) const { return relief > o.relief || (relief == o.relief && age > o.age); }
    };
    std::priority_queue<Entry> queue;
    long long age = 0;
    int* label = labels.ptr<int>(0);
    const uchar* relief = relief_.ptr<uchar>(0);
    std::vector<int> reached(static_cast<size_t>(w) * h, 0);  // the label that reached a queued pixel
    auto visit = [&](int from, int x, int y) {
        if (x < 0 || y < 0 || x >= w || y >= h)
            return;
        const int j = y * w + x;
        // A pixel enters the queue at most once, so the first neighbour to reach it fixes its
        // label.
        if (label[j] == 0 && reached[j] == 0) {
            reached[j] = label[from];
            queue.push({relief[j], age++, j});
        }
    };
    auto visitNeighbours = [&](int i) {
        const int x = i % w, y = i / w;
        visit(i, x + 1, y);
        visit(i, x - 1, y);
        visit(i, x, y + 1);
        visit(i, x, y - 1);
    };
    for (int i = 0; i < w * h; ++i)
        if (label[i] != 0)
            visitNeighbours(i);
    while (!queue.empty()) {
        const int i = queue.top().index;
        queue.pop();
        // Must precede the visit, which passes this label on to the neighbours.
        label[i] = reached[i];
        visitNeighbours(i);
    }
    return labels == kObject;
}

cv::Mat grabCutFromClicks(const cv::Mat& img_bgr, const std::vector<Click>& clicks)
{
    CV_Assert(img_bgr.type() == CV_8UC3);
    const int radius = std::min(img_bgr.cols, img_bgr.rows) / kProbableFraction;
    cv::Mat mask(img_bgr.size(), CV_8UC1, cv::Scalar(cv::GC_PR_BGD));
    // Later drawing overrides earlier: the frame and negative discs cut into these wide discs
    // (radius 60 at 640 x 480), and the small positive discs overwrite both.
    for (const Click& c : clicks)
        if (c.positive)
            cv::circle(mask, c.at, radius, cv::Scalar(cv::GC_PR_FGD), cv::FILLED);
    cv::rectangle(mask, cv::Rect(0, 0, img_bgr.cols, img_bgr.rows), cv::Scalar(cv::GC_BGD), 1);
    for (const Click& c : clicks)
        if (!c.positive)
            cv::circle(mask, c.at, kSeedRadius, cv::Scalar(cv::GC_BGD), cv::FILLED);
    for (const Click& c : clicks)
        if (c.positive)
            cv::circle(mask, c.at, kSeedRadius, cv::Scalar(cv::GC_FGD), cv::FILLED);
    cv::Mat bgdModel, fgdModel;
    cv::setRNGSeed(0);
    // The mask is rewritten in place; the empty rectangle is ignored in mask mode.
    cv::grabCut(img_bgr, mask, cv::Rect(), bgdModel, fgdModel, kGrabCutIterations, cv::GC_INIT_WITH_MASK);
    return (mask == cv::GC_FGD) | (mask == cv::GC_PR_FGD);
}

}  // namespace robotuser
