/*
 * Simulates a user who corrects a segmenter click by click, and scores the result. The protocol
 * loop calls the segmenter with all clicks so far, scores its mask against the truth, and asks for
 * the next click, which lies deep inside the largest error region. Each run ends with a score list
 * of fixed length, which the click counts and the means over many runs rely on.
 */
#include "robotUser.h"

#include <limits>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

namespace robotuser {

namespace {

struct Region
{
    long long area = 0;
    long long firstPixel = std::numeric_limits<long long>::max();  // row-major index of its first pixel
    cv::Mat mask;                                                  // CV_8UC1, 255 on the region
    bool positive = false;
};

// The largest 4-connected component of `errors` (CV_8UC1, 0/255); ties to the first in row-major order.
Region largestComponent(const cv::Mat& errors)
{
    // With no error pixels this is returned as it stands: area 0 and an empty mask.
    Region best;
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(errors, labels, stats, centroids, 4, CV_32S);
    int bestLabel = 0;
    for (int l = 1; l < n; ++l) {
        const long long area = stats.at<int>(l, cv::CC_STAT_AREA);
        const int top = stats.at<int>(l, cv::CC_STAT_TOP);
        const int* row = labels.ptr<int>(top);
        int x = stats.at<int>(l, cv::CC_STAT_LEFT);
        // The bounding box's left column need not belong to the component in its top row, so scan
        // right to its first pixel there. The scan ends because the top row holds at least one.
        while (row[x] != l)
            ++x;
        const long long first = static_cast<long long>(top) * errors.cols + x;
        if (area > best.area || (area == best.area && first < best.firstPixel)) {
            best.area = area;
            best.firstPixel = first;
            bestLabel = l;
        }
    }
    if (bestLabel > 0)
        best.mask = labels == bestLabel;
    return best;
}

}  // namespace

double iou(const cv::Mat& pred, const cv::Mat& truth)
{
    CV_Assert(pred.type() == CV_8UC1 && truth.type() == CV_8UC1 && pred.size() == truth.size());
    const cv::Mat p = pred >= 128, t = truth >= 128;
    const double inter = cv::countNonZero(p & t), uni = cv::countNonZero(p | t);
    // Two empty masks score 0, not 1, so an empty truth never counts as reached.
    return uni > 0 ? inter / uni : 0;
}

bool nextClick(const cv::Mat& pred, const cv::Mat& truth, Click& click)
{
    CV_Assert(pred.type() == CV_8UC1 && truth.type() == CV_8UC1 && pred.size() == truth.size());
    const cv::Mat p = pred >= 128, t = truth >= 128;

    // the largest error region, of either kind
    Region missed = largestComponent(t & ~p);
    missed.positive = true;
    const Region taken = largestComponent(p & ~t);
    // The two kinds are disjoint, so non-empty regions never share a first pixel and the tie is
    // always decided. If both are empty, the area test below ends the search.
    const bool takeMissed = missed.area > taken.area || (missed.area == taken.area && missed.firstPixel < taken.firstPixel);
    const Region& region = takeMissed ? missed : taken;
    if (region.area == 0)
        return false;

    // exact Euclidean distance to the nearest pixel outside the region, the image's outside
    // counting as outside: a frame of zeros around it
    cv::Mat framed, dist;
    cv::copyMakeBorder(region.mask, framed, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::distanceTransform(framed, dist, cv::DIST_L2, cv::DIST_MASK_PRECISE, CV_32F);

    // the first maximum in row-major order
    float bestD = 0;
    cv::Point at(-1, -1);
    for (int y = 0; y < pred.rows; ++y) {
        // Skips the added frame, so that x and y are image coordinates. In a 3 x 3 square region
        // the centre has distance 2 and the other eight pixels 1.
        const float* d = dist.ptr<float>(y + 1) + 1;
        for (int x = 0; x < pred.cols; ++x)
            if (d[x] > bestD) {
                // Strictly greater keeps the first maximum. Region pixels are at least 1 from the
                // outside, so a point is always found.
                bestD = d[x];
                at = cv::Point(x, y);
            }
    }
    click.at = at;
    click.positive = region.positive;
    return true;
}

Run runProtocol(const cv::Mat& truth, cv::Point fixation, const Segmenter& segment, const Options& options)
{
    CV_Assert(truth.type() == CV_8UC1 && options.maxClicks >= 1);
    Run run;
    run.clicks.push_back({fixation, true});
    for (int k = 1; k <= options.maxClicks; ++k) {
        const cv::Mat mask = segment(run.clicks);
        if (mask.type() != CV_8UC1 || mask.size() != truth.size())
            throw std::invalid_argument("robot user: the segmenter's mask is not CV_8UC1 of the truth's size");
        run.iou.push_back(iou(mask, truth));
        // Stopping before the next click is chosen keeps one click per segmenter call.
        if (run.iou.back() >= options.stopIoU || k == options.maxClicks)
            break;
        Click next{};
        // Reached without an error when the stop value was not met, as with an empty mask for an
        // empty truth.
        if (!nextClick(mask, truth, next))
            break;
        run.clicks.push_back(next);
    }
    // a photo that stopped keeps its last value
    run.iou.resize(static_cast<size_t>(options.maxClicks), run.iou.back());
    return run;
}

int clicksToReach(const Run& run, double threshold)
{
    // Scores {0.5, 0.86, 0.91} give 2 for 0.85 and 3 for 0.90; 0.95 also gives 3, the budget.
    for (size_t k = 0; k < run.iou.size(); ++k)
        if (run.iou[k] >= threshold)
            return static_cast<int>(k + 1);
    return static_cast<int>(run.iou.size());
}

Summary summarise(const std::vector<const Run*>& runs)
{
    Summary s;
    s.n = runs.size();
    if (runs.empty())
        return s;
    for (const Run* r : runs) {
        // The fifth score is read below, so shorter runs are rejected.
        CV_Assert(r->iou.size() >= 5);
        s.iouAt1 += r->iou[0];
        s.iouAt3 += r->iou[2];
        s.iouAt5 += r->iou[4];
        s.noc85 += clicksToReach(*r, 0.85);
        // A run stopped early at 0.87 repeats that value, so it counts its whole budget here.
        s.noc90 += clicksToReach(*r, 0.90);
    }
    const double n = static_cast<double>(s.n);
    s.iouAt1 /= n;
    s.iouAt3 /= n;
    s.iouAt5 /= n;
    s.noc85 /= n;
    s.noc90 /= n;
    return s;
}

}  // namespace robotuser
