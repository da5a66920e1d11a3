// reducedResolution: the fast path for large images (see reducedResolution.h).
#include "layer/reducedResolution.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace reduced {

cv::Size workingSize(int w, int h, long long maxPixels)
{
    // Multiplied in 64 bits, since a 50000 x 50000 image would overflow int.
    const long long pixels = static_cast<long long>(w) * h;
    if (maxPixels <= 0 || pixels <= maxPixels || w < 1 || h < 1)
        return cv::Size(w, h);
    // The square root spreads the area ratio over both sides: 4000 x 3000 with a budget of 3000000
    // gives 0.5, hence 2000 x 1500.
    const double scale = std::sqrt(static_cast<double>(maxPixels) / static_cast<double>(pixels));
    int ws = std::max(1, static_cast<int>(std::floor(w * scale)));
    // Keeping a side at 1 can exceed the budget: 10000 x 1 for 100 pixels gives 1000 x 1, which
    // the loop below cuts to 100 x 1.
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
    // For full 10 and working 4 the bounds are 0, 2, 5, 7, 10: blocks differ by at most one pixel
    // and leave no gap. Blocks are non-empty only while working <= full.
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
        // Allocated per stripe, so threads share no scratch space and write only their own output
        // rows.
        std::vector<float> best(static_cast<size_t>(working.width)), bestOri(best.size());
        for (int ys = rows.start; ys < rows.end; ++ys) {
            // Starts below 0 so that a block of zeros still takes its first pixel's orientation.
            std::fill(best.begin(), best.end(), -1.0f);
            std::fill(bestOri.begin(), bestOri.end(), 0.0f);
            for (int y = by[ys]; y < by[ys + 1]; ++y) {
                const float* p = pb.ptr<float>(y);
                const float* o = ori.ptr<float>(y);
                for (int xs = 0; xs < working.width; ++xs)
                    for (int x = bx[xs]; x < bx[xs + 1]; ++x)
                        if (p[x] > best[xs]) {
                            // The strict comparison keeps the earlier pixel on a tie.
                            best[xs] = p[x];
                            bestOri[xs] = o[x];
                        }
            }
            float* ps = pbSmall.ptr<float>(ys);
            float* os = oriSmall.ptr<float>(ys);
            for (int xs = 0; xs < working.width; ++xs) {
                // Turns the -1 start value into 0 when no pixel exceeded it.
                ps[xs] = std::max(best[xs], 0.0f);
                os[xs] = bestOri[xs];
            }
        }
    });
}

namespace {

// The two neighbours (row and column offsets a and b) between which the strength is interpolated
// on one side of a pixel, for the four sectors of the direction across the edge line.
struct ThinSide
{
    int aRow, aCol, bRow, bCol;
};

constexpr double kPi = 3.141592653589793;

// The sector (0..3, a quarter turn each) of the direction across an edge line of angle `theta`,
// and the interpolation weight of the b neighbour in it.
int thinSector(double theta, double& weight)
{
    double phi = std::fmod(theta + kPi / 2, kPi);
    if (phi < 0)
        phi += kPi;
    const int sector = phi < kPi / 4 ? 0 : phi < kPi / 2 ? 1 : phi < 3 * kPi / 4 ? 2 : 3;
    switch (sector) {
    case 0: weight = std::tan(phi); break;
    case 1: weight = std::tan(kPi / 2 - phi); break;
    case 2: weight = std::tan(phi - kPi / 2); break;
    default: weight = std::tan(kPi - phi); break;
    }
    return sector;
}

const ThinSide kThinSides[4][2] = {
    {{0, 1, 1, 1}, {0, -1, -1, -1}},
    {{1, 0, 1, 1}, {-1, 0, -1, -1}},
    {{1, 0, 1, -1}, {-1, 0, -1, 1}},
    {{0, -1, 1, -1}, {0, 1, -1, 1}},
};

}  // namespace

cv::Mat thinAcrossEdges(const cv::Mat& strength, const cv::Mat& orientation)
{
    CV_Assert(strength.type() == CV_32FC1 && orientation.type() == CV_32FC1 &&
              strength.size() == orientation.size());
    cv::Mat thinned = strength.clone();
    const int h = strength.rows, w = strength.cols;
    cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const float* p = strength.ptr<float>(y);
            const float* o = orientation.ptr<float>(y);
            float* out = thinned.ptr<float>(y);
            // orientations come in runs: the sector and weight are found again only when it changes
            float lastTheta = std::numeric_limits<float>::quiet_NaN();
            int sector = 0;
            double weight = 0;
            for (int x = 0; x < w; ++x) {
                if (!std::isfinite(o[x]))
                    continue;
                if (!(o[x] == lastTheta)) {
                    lastTheta = o[x];
                    sector = thinSector(o[x], weight);
                }
                for (const ThinSide& s : kThinSides[sector]) {
                    const int ya = y + s.aRow, xa = x + s.aCol, yb = y + s.bRow, xb = x + s.bCol;
                    if (ya < 0 || ya >= h || yb < 0 || yb >= h || xa < 0 || xa >= w || xb < 0 || xb >= w)
                        continue;
                    const double a = strength.ptr<float>(ya)[xa];
                    const double b = strength.ptr<float>(yb)[xb];
                    if (p[x] < a + (b - a) * weight) {
                        out[x] = 0.0f;
                        break;
                    }
                }
            }
        }
    });
    return thinned;
}

cv::Point workingPoint(cv::Point p, cv::Size full, cv::Size working)
{
    const int x = static_cast<int>(static_cast<long long>(p.x) * working.width / std::max(1, full.width));
    const int y = static_cast<int>(static_cast<long long>(p.y) * working.height / std::max(1, full.height));
    // A point on or past the far border is pulled in: x = full.width gives working.width, then
    // working.width - 1.
    return cv::Point(std::min(std::max(x, 0), working.width - 1), std::min(std::max(y, 0), working.height - 1));
}

cv::Mat enlargeMask(const cv::Mat& small, cv::Size full)
{
    cv::Mat big;
    cv::resize(small, big, full, 0, 0, cv::INTER_LINEAR);
    // Interpolation leaves grey values along the region's edge; 127 becomes 0 and 128 becomes 255.
    cv::threshold(big, big, 127, 255, cv::THRESH_BINARY);
    return big;
}

}  // namespace reduced
