// reducedResolution: the fast path for large images (see reducedResolution.h).
#include "image/reducedResolution.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace reduced {

// Handles the geometry of working at a smaller size: it picks that size, shrinks the boundary maps
// to it, moves a point into it and brings a mask back. The functions share no state, so the caller
// has to pass the same full and working sizes throughout for map, point and mask to agree. A size
// picked here is never larger than the image, which the block division relies on.
cv::Size workingSize(int w, int h, long long maxPixels)
{
    const long long pixels = static_cast<long long>(w) * h;
    if (maxPixels <= 0 || pixels <= maxPixels || w < 1 || h < 1)
        return cv::Size(w, h);
    // The factor applies to both sides, hence the root: 4000 x 3000 with a budget of 3000000 gives
    // 0.5, so 2000 x 1500.
    const double scale = std::sqrt(static_cast<double>(maxPixels) / static_cast<double>(pixels));
    int ws = std::max(1, static_cast<int>(std::floor(w * scale)));
    // Lifting a side to 1 can break the budget: 10000 x 1 for 100 pixels gives 1000 x 1 here, and
    // the loop cuts it to 100 x 1.
    int hs = std::max(1, static_cast<int>(std::floor(h * scale)));
    // rounding can only shrink the product, but keep the promise whatever the sides
    while (static_cast<long long>(ws) * hs > maxPixels && (ws > 1 || hs > 1)) {
        if (ws >= hs)
            --ws;
        else
            --hs;
    }
    return cv::Size(ws, hs);
}

namespace {

// First image index of each working index along one axis (and one past the last at the end):
// block k covers [bounds[k], bounds[k + 1]), never empty.
std::vector<int> blockBounds(int full, int working)
{
    std::vector<int> b(static_cast<size_t>(working) + 1);
    // Blocks differ by at most one pixel: 10 into 4 gives bounds 0, 2, 5, 7, 10. None is empty as
    // long as working <= full.
    for (int k = 0; k <= working; ++k)
        b[k] = static_cast<int>(static_cast<long long>(k) * full / working);
    return b;
}

}  // namespace

void shrinkBoundary(const cv::Mat& pb, const cv::Mat& ori, cv::Size working, cv::Mat& pbSmall,
                    cv::Mat& oriSmall)
{
    CV_Assert(pb.type() == CV_32FC1 && ori.type() == CV_32FC1 && pb.size() == ori.size());
    const std::vector<int> bx = blockBounds(pb.cols, working.width);
    const std::vector<int> by = blockBounds(pb.rows, working.height);
    pbSmall.create(working, CV_32FC1);
    oriSmall.create(working, CV_32FC1);
    cv::parallel_for_(cv::Range(0, working.height), [&](const cv::Range& rows) {
        std::vector<float> best(static_cast<size_t>(working.width)), bestOri(best.size());
        for (int ys = rows.start; ys < rows.end; ++ys) {
            // Starting below 0 lets a block of zero strength still take its first pixel's
            // orientation.
            std::fill(best.begin(), best.end(), -1.0f);
            std::fill(bestOri.begin(), bestOri.end(), 0.0f);
            for (int y = by[ys]; y < by[ys + 1]; ++y) {
                const float* p = pb.ptr<float>(y);
                const float* o = ori.ptr<float>(y);
                for (int xs = 0; xs < working.width; ++xs)
                    for (int x = bx[xs]; x < bx[xs + 1]; ++x)
                        if (p[x] > best[xs]) {
                            best[xs] = p[x];
                            bestOri[xs] = o[x];
                        }
            }
            float* ps = pbSmall.ptr<float>(ys);
            float* os = oriSmall.ptr<float>(ys);
            for (int xs = 0; xs < working.width; ++xs) {
                ps[xs] = std::max(best[xs], 0.0f);
                os[xs] = bestOri[xs];
            }
        }
    });
}

cv::Point workingPoint(cv::Point p, cv::Size full, cv::Size working)
{
    const int x = static_cast<int>(static_cast<long long>(p.x) * working.width / std::max(1, full.width));
    const int y = static_cast<int>(static_cast<long long>(p.y) * working.height / std::max(1, full.height));
    return cv::Point(std::min(std::max(x, 0), working.width - 1), std::min(std::max(y, 0), working.height - 1));
}

cv::Mat enlargeMask(const cv::Mat& small, cv::Size full)
{
    cv::Mat big;
    cv::resize(small, big, full, 0, 0, cv::INTER_LINEAR);
    // Interpolation leaves greys along the outline; 128 and above become 255, the rest 0.
    cv::threshold(big, big, 127, 255, cv::THRESH_BINARY);
    return big;
}

}  // namespace reduced
