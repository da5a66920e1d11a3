// The cue-weighted boundary maps and what they are built of.
//
// Speed: the disc filters are built once per call and reduced to their non-zero weights (row by
// row in runs of neighbouring pixels for the weighted means; column by column, the order in which
// discHistograms accumulates, for the histograms), so a window costs one pass over the half-disc
// instead of a product over the whole (2w + 1)^2 square.
//
// The surface cue keeps two full-size histograms that it clears only at the bins it touched, and
// sums its chi-square distance over the union of the table's non-zero bins and the touched bins,
// in increasing bin order: the same additions, in the same order, as a sum over every bin, so the
// result is equal to the plain chiSquare of the two histograms bit for bit, at a fraction of
// the cost when only a few hundred of the 4096 bins are non-zero.
#include "cues/boundaryCues.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <opencv2/core.hpp>

#include "cues/c1c2c3.h"
#include "gradients/halfPlaneSide.h"

namespace cues {

namespace {

// Bin of a c1c2c3 value v with n bins: floor(n v kBinStretch / pi). kBinStretch is a hair below 2
// so that v = pi/2, the top of the range, still falls into bin n - 1.
constexpr double kBinStretch = 1.9999;

// Weight, before normalisation, of disc pixels nearer the dividing line than the gap.
constexpr double kGapWeight = 0.01;

// Distances from the dividing line this close to a whole number are taken as that number.
constexpr double kDistanceSnap = 1e-9;

// Lower bound of the disparity, mask and flow probabilities: a weak cue never erases an edge.
constexpr double kProbFloor = 50.0 / 255.0;

// Disc radius (fraction of the image diagonal), gap divisor (gap = w / divisor, 0 for no gap)
// and logistic parameters of each cue.
constexpr double kSurfaceRadius = 0.01;
constexpr double kSurfaceBeta1 = 8.0;
constexpr double kSurfaceBeta2 = 0.3;
// Ownership goes to a side only when the two sides' surface probabilities differ by more.
constexpr double kSurfaceOwnershipMargin = 0.5;

constexpr double kDisparityRadius = 0.015;
constexpr double kDisparityGapDivisor = 2.5;
constexpr double kDisparityBeta1 = 10.0;
constexpr double kDisparityBeta2 = 0.3;

constexpr double kMaskRadius = 0.02;
constexpr double kMaskGapDivisor = 3.0;
constexpr double kMaskBeta1 = 10.0;
constexpr double kMaskBeta2 = 0.1;

constexpr double kFlowRadius = 0.02;
constexpr double kFlowGapDivisor = 2.5;
constexpr double kFlowBeta1 = 10.0;
constexpr double kFlowBeta2 = 0.6;
// Ownership is written only where the motion boundary is more likely than not.
constexpr double kFlowOwnershipProb = 0.5;

// A refusal of the arguments.
inline void require(bool ok, const char* what)
{
    if (!ok)
        throw polarcut::Error(what);
}

inline int channelBin(double v, int n)
{
    const double b = std::floor(n * v * kBinStretch / CV_PI);
    // Values outside [0, pi/2] (or NaN) have no bin of their own; keep them in range.
    if (!(b >= 0))
        return 0;
    return b > n - 1 ? n - 1 : static_cast<int>(b);
}

// Histogram index of one c1c2c3 pixel.
inline int colourBin(const float* px, int nL, int na, int nb)
{
    return channelBin(px[0], nL) + nL * channelBin(px[1], na) + nL * na * channelBin(px[2], nb);
}

// One addend of the chi-square sum; shared by the full and the sparse sum so both round alike.
inline void addChiTerm(double a, double b, double& sum)
{
    const double s = a + b;
    if (s > 0) {
        const double d = a - b;
        sum += d * d / s;
    }
}

// Radius and gap of a cue's discs for a W x H image. A radius that truncates to 0 is raised to 1:
// a disc of radius 0 holds no weighted pixel and could not be normalised.
struct DiscSize
{
    int w;
    int gap;
};

DiscSize discSize(int W, int H, double radiusFraction, double gapDivisor)
{
    const long long sq = static_cast<long long>(W) * W + static_cast<long long>(H) * H;
    const double diag = std::sqrt(static_cast<double>(sq));
    int w = static_cast<int>(radiusFraction * diag);
    if (w < 1)
        w = 1;
    const int gap = gapDivisor > 0 ? static_cast<int>(w / gapDivisor) : 0;
    return {w, gap};
}

// A non-zero disc weight at column dx, row dy of the window.
struct DiscTap
{
    int dx;
    int dy;
    float wt;
};

// The non-zero weights of one half-disc column by column (x outer, y inner), the order in which
// its colour histogram is accumulated.
using DiscTaps = std::vector<DiscTap>;

// The non-zero weights of one half-disc row by row, as runs of neighbouring pixels: the fast way
// to take weighted means.
struct DiscRun
{
    int dy;
    int dx;
    int len;
    int first;  // index of the run's first weight in `wts`
};

struct DiscRows
{
    std::vector<DiscRun> runs;
    std::vector<float> wts;
};

// Both halves of every orientation's disc, in one of the two layouts.
template <typename Half>
struct DiscPairs
{
    std::vector<Half> left;
    std::vector<Half> right;
};

DiscTaps columnTaps(const cv::Mat& disc)
{
    DiscTaps taps;
    for (int dx = 0; dx < disc.cols; ++dx)
        for (int dy = 0; dy < disc.rows; ++dy) {
            const float wt = disc.at<float>(dy, dx);
            if (wt > 0)
                taps.push_back({dx, dy, wt});
        }
    return taps;
}

DiscRows rowRuns(const cv::Mat& disc)
{
    DiscRows rows;
    for (int dy = 0; dy < disc.rows; ++dy) {
        const float* row = disc.ptr<float>(dy);
        for (int dx = 0; dx < disc.cols;) {
            if (!(row[dx] > 0)) {
                ++dx;
                continue;
            }
            DiscRun run{dy, dx, 0, static_cast<int>(rows.wts.size())};
            for (; dx < disc.cols && row[dx] > 0; ++dx, ++run.len)
                rows.wts.push_back(row[dx]);
            rows.runs.push_back(run);
        }
    }
    return rows;
}

// Creates the disc pairs of one call and lays them out with `layout`.
template <typename Half>
DiscPairs<Half> buildDiscs(int numOri, int w, int gap, Half (*layout)(const cv::Mat&))
{
    std::vector<cv::Mat> leftDisc, rightDisc;
    halfDiscFilters(numOri, w, gap, leftDisc, rightDisc);
    DiscPairs<Half> pairs;
    for (int i = 0; i < numOri; ++i) {
        pairs.left.push_back(layout(leftDisc[i]));
        pairs.right.push_back(layout(rightDisc[i]));
    }
    return pairs;
}

// Orientation bin of an edge direction: truncation of ori / binSize, wrapped into 0..numOri-1 (a
// direction outside [0, pi) names the same line as its value modulo pi). -1 when not finite.
inline int orientationBin(float ori, float oriBinSize, int numOri)
{
    const float q = ori / oriBinSize;
    if (!std::isfinite(q))
        return -1;
    int ind = static_cast<int>(std::floor(std::fmod(static_cast<double>(q), numOri)));
    if (ind < 0)
        ind += numOri;
    return ind < numOri ? ind : numOri - 1;
}

// Sum of the window's values times the half-disc's weights; each product is rounded to float as
// an element-wise product image would hold it. `base` is the window's top-left pixel.
// Four partial sums keep the additions independent of one another, so they can overlap.
inline double weightedSum(const float* base, size_t stride, const DiscRows& half)
{
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (const DiscRun& run : half.runs) {
        const float* px = base + run.dy * stride + run.dx;
        const float* wt = half.wts.data() + run.first;
        int k = 0;
        for (; k + 4 <= run.len; k += 4) {
            s0 += static_cast<float>(px[k] * wt[k]);
            s1 += static_cast<float>(px[k + 1] * wt[k + 1]);
            s2 += static_cast<float>(px[k + 2] * wt[k + 2]);
            s3 += static_cast<float>(px[k + 3] * wt[k + 3]);
        }
        for (; k < run.len; ++k)
            s0 += static_cast<float>(px[k] * wt[k]);
    }
    return (s0 + s1) + (s2 + s3);
}

// Runs `body(y0, y1)` over the rows [y0, y1). Every pixel's result depends only on the inputs,
// never on another pixel's result, so the rows could be split into stripes; the cue functions run
// on the calling thread, as the rest of the layer does.
template <typename Body>
void forRows(int y0, int y1, const Body& body)
{
    if (y1 > y0)
        body(y0, y1);
}

// The pixels of the edge map a cue weighs: those inside the border (`lead` pixels from the left and
// top, `trail` from the right and bottom) with a positive edge and a finite orientation. For each
// one, in row order, `body(x, y, oriInd, edge)` is called with its orientation bin and its edge
// value to rewrite. Each stripe of rows works on its own copy of `body`, so state that a mutable
// body holds (scratch histograms) is never shared.
struct EdgeBorder
{
    int lead;
    int trail;
};

template <typename Body>
void forEachEdgePixel(cv::Mat& edgeMap, const cv::Mat& edgeOri, int numOri, EdgeBorder border, const Body& body)
{
    const int W = edgeMap.cols, H = edgeMap.rows;
    const float oriBinSize = static_cast<float>(CV_PI / numOri);
    forRows(border.lead, H - border.trail, [&](int y0, int y1) {
        Body stripe = body;
        for (int y = y0; y < y1; ++y) {
            float* edge = edgeMap.ptr<float>(y);
            const float* ori = edgeOri.ptr<float>(y);
            for (int x = border.lead; x < W - border.trail; ++x) {
                if (!(edge[x] > 0))
                    continue;
                const int oriInd = orientationBin(ori[x], oriBinSize, numOri);
                if (oriInd < 0)
                    continue;
                stripe(x, y, oriInd, edge[x]);
            }
        }
    });
}

// Checks the shared arguments of the cue functions.
void checkEdgeMaps(const cv::Mat& edgeMap, const cv::Mat& edgeOri, int numOri)
{
    require(edgeMap.type() == CV_32FC1 && edgeOri.type() == CV_32FC1,
            "the edge map and the edge orientations must be 1-channel 32-bit float");
    require(edgeMap.size() == edgeOri.size(), "the edge orientations must have the edge map's size");
    require(numOri > 0, "the number of orientations must be at least 1");
}

void checkOwnership(const cv::Mat& edgeMap, const cv::Mat& bdOwnership)
{
    require(bdOwnership.type() == CV_32FC1 && bdOwnership.size() == edgeMap.size(),
            "the ownership map must be 1-channel 32-bit float of the edge map's size");
}

// A 1-channel cue as 32-bit float, extended by replicating its border: w pixels on the left and
// top, w + 1 on the right and bottom, so that the window of pixel (x, y) starts at (x, y).
cv::Mat paddedCue(const cv::Mat& cue, const cv::Size& size, int w)
{
    require(cue.channels() == 1 && cue.size() == size, "a cue map must have 1 channel and the edge map's size");
    cv::Mat cue_float;
    if (cue.depth() == CV_32F)
        cue_float = cue;
    else
        cue.convertTo(cue_float, CV_32F);
    cv::Mat padded;
    cv::copyMakeBorder(cue_float, padded, w, w + 1, w, w + 1, cv::BORDER_REPLICATE);
    return padded;
}

// The new value of an edge under the disparity, mask and flow cues.
inline float flooredProb(float prob)
{
    return prob > kProbFloor ? prob : static_cast<float>(kProbFloor);
}

// Chi-square distance of `surface` and `side` summed over the sorted bin lists `a` and `b`, which
// together hold every bin where either histogram is non-zero; bins in both lists count once.
double sparseChiSquare(const double* surface, const double* side, const std::vector<int>& a,
                       const std::vector<int>& b)
{
    double sum = 0;
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        int k;
        if (j == b.size() || (i < a.size() && a[i] < b[j]))
            k = a[i++];
        else if (i == a.size() || b[j] < a[i])
            k = b[j++];
        else {
            k = a[i++];
            ++j;
        }
        addChiTerm(surface[k], side[k], sum);
    }
    return sum / 2;
}

}  // namespace

// ---- colour histograms and disc filters -------------------------------------------------------

DiscImbalance::DiscImbalance(int count1_, int count2_)
    : polarcut::Error("the two halves of a disc differ: " + std::to_string(count1_) + " and " +
                      std::to_string(count2_) + " pixels"),
      count1(count1_), count2(count2_)
{
}

void colourHistogram(const std::vector<cv::Mat>& imgc1c2c3_float, const int numImg, double* hist_c1c2c3,
                  const int nbins_L, const int nbins_a, const int nbins_b)
{
    require(numImg >= 0 && static_cast<size_t>(numImg) <= imgc1c2c3_float.size(),
            "the number of images must be between 0 and the images given");
    require(nbins_L > 0 && nbins_a > 0 && nbins_b > 0, "every histogram channel needs at least 1 bin");
    const int len = nbins_L * nbins_a * nbins_b;
    std::fill(hist_c1c2c3, hist_c1c2c3 + len, 0.0);

    // count every pixel of every image
    double total = 0;
    for (int k = 0; k < numImg; ++k) {
        const cv::Mat& img = imgc1c2c3_float[k];
        require(img.type() == CV_32FC3, "a c1c2c3 image must be 3-channel 32-bit float");
        for (int x = 0; x < img.cols; ++x)
            for (int y = 0; y < img.rows; ++y)
                hist_c1c2c3[colourBin(img.ptr<float>(y) + 3 * x, nbins_L, nbins_a, nbins_b)] += 1;
        total += static_cast<double>(img.cols) * img.rows;
    }

    // normalise to sum 1
    if (total > 0)
        for (int i = 0; i < len; ++i)
            hist_c1c2c3[i] /= total;
}

void halfDiscFilters(int numOri, int wr, int gap, std::vector<cv::Mat>& leftDisc,
                       std::vector<cv::Mat>& rightDisc)
{
    if (wr < 0)
        wr = 0;
    const int side = 2 * wr + 1;
    leftDisc.assign(numOri, cv::Mat());
    rightDisc.assign(numOri, cv::Mat());
    for (int i = 0; i < numOri; ++i) {
        cv::Mat& left = leftDisc[i];
        cv::Mat& right = rightDisc[i];
        left.create(side, side, CV_32FC1);
        right.create(side, side, CV_32FC1);
        const double theta = i * (CV_PI / numOri);
        const double nx = std::cos(theta + CV_PI / 2);
        const double ny = std::sin(theta + CV_PI / 2);

        // weigh each pixel of the disc and give it to its half
        double leftTotal = 0, rightTotal = 0;
        for (int y = -wr; y <= wr; ++y) {
            float* lrow = left.ptr<float>(wr + y);
            float* rrow = right.ptr<float>(wr + y);
            for (int x = -wr; x <= wr; ++x) {
                if (std::sqrt(static_cast<double>(x * x + y * y)) > wr || (x == 0 && y == 0)) {
                    lrow[wr + x] = 0;
                    rrow[wr + x] = 0;
                    continue;
                }
                double proj = std::fabs(x * nx + y * ny);
                // cos(pi/2) is not exactly 0 in floating point: a pixel exactly `gap` from an
                // axis-aligned line would otherwise count as nearer on one side only
                const double whole = std::nearbyint(proj);
                if (std::fabs(proj - whole) < kDistanceSnap)
                    proj = whole;
                const double value = proj < gap ? kGapWeight : 1.0;
                // the positive side of the line is the left disc, the other the right
                if (gradients::onPositiveSide(x, y, theta)) {
                    lrow[wr + x] = static_cast<float>(value);
                    rrow[wr + x] = 0;
                    leftTotal += value;
                } else {
                    rrow[wr + x] = static_cast<float>(value);
                    lrow[wr + x] = 0;
                    rightTotal += value;
                }
            }
        }

        // both halves must hold the same number of pixels
        const int count1 = cv::countNonZero(left);
        const int count2 = cv::countNonZero(right);
        if (count1 != count2)
            throw DiscImbalance(count1, count2);

        // normalise each half to sum 1 (an empty disc of radius 0 stays 0)
        if (leftTotal > 0)
            left.convertTo(left, CV_32F, 1.0 / leftTotal);
        if (rightTotal > 0)
            right.convertTo(right, CV_32F, 1.0 / rightTotal);
    }
}

void discHistograms(const cv::Mat& imgc1c2c3_float, cv::Rect bdBox, const cv::Mat& leftMask_float,
                    const cv::Mat& rightMask_float, double* leftHist, double* rightHist, int nL,
                    int na, int nb)
{
    require(imgc1c2c3_float.type() == CV_32FC3, "a c1c2c3 image must be 3-channel 32-bit float");
    require((bdBox & cv::Rect(0, 0, imgc1c2c3_float.cols, imgc1c2c3_float.rows)) == bdBox,
            "the disc's window must lie inside the image");
    require(leftMask_float.type() == CV_32FC1 && rightMask_float.type() == CV_32FC1,
            "the half-disc masks must be 1-channel 32-bit float");
    require(leftMask_float.size() == bdBox.size() && rightMask_float.size() == bdBox.size(),
            "the half-disc masks must have the window's size");
    const int len = nL * na * nb;
    std::fill(leftHist, leftHist + len, 0.0);
    std::fill(rightHist, rightHist + len, 0.0);
    for (int x = bdBox.x; x < bdBox.x + bdBox.width; ++x) {
        for (int y = bdBox.y; y < bdBox.y + bdBox.height; ++y) {
            const float l = leftMask_float.ptr<float>(y - bdBox.y)[x - bdBox.x];
            const float r = rightMask_float.ptr<float>(y - bdBox.y)[x - bdBox.x];
            const int bin = colourBin(imgc1c2c3_float.ptr<float>(y) + 3 * x, nL, na, nb);
            if (l > 0)
                leftHist[bin] += l;
            if (r > 0)
                rightHist[bin] += r;
        }
    }
}

double chiSquare(const double* h1, const double* h2, const int len)
{
    double sum = 0;
    for (int i = 0; i < len; ++i)
        addChiTerm(h1[i], h2[i], sum);
    return sum / 2;
}

double logistic(double x, double beta1, double beta2)
{
    return 1.0 / (1.0 + std::exp(-beta1 * (x - beta2)));
}

// ---- cue-weighted boundary maps -----------------------------------------------------------------

void weightBySurface(const cv::Mat& imgLab_uchar, cv::Mat& edgeMap_float,
                             const cv::Mat& edgeOri_float, cv::Mat& bdOwnership_float,
                             const double* surfaceHist, const int numOri, const int nL,
                             const int na, const int nb)
{
    checkEdgeMaps(edgeMap_float, edgeOri_float, numOri);
    checkOwnership(edgeMap_float, bdOwnership_float);
    require(imgLab_uchar.type() == CV_32FC3 && imgLab_uchar.size() == edgeMap_float.size(),
            "the c1c2c3 image must be 3-channel 32-bit float of the edge map's size");
    require(nL > 0 && na > 0 && nb > 0, "every histogram channel needs at least 1 bin");
    require(surfaceHist != nullptr, "the surface cue needs the table's histogram");
    const int W = edgeMap_float.cols, H = edgeMap_float.rows;
    const int len = nL * na * nb;

    // discs and the colour bin of every pixel
    const DiscSize ds = discSize(W, H, kSurfaceRadius, 0);
    const int w = ds.w;
    const DiscPairs<DiscTaps> discs = buildDiscs(numOri, w, ds.gap, columnTaps);
    cv::Mat bins_int(H, W, CV_32SC1);
    for (int y = 0; y < H; ++y) {
        const float* px = imgLab_uchar.ptr<float>(y);
        int* out = bins_int.ptr<int>(y);
        for (int x = 0; x < W; ++x)
            out[x] = colourBin(px + 3 * x, nL, na, nb);
    }
    const size_t binStride = bins_int.step1();

    // the table's non-zero bins, in increasing order
    std::vector<int> surfaceBins;
    for (int i = 0; i < len; ++i)
        if (surfaceHist[i] != 0)
            surfaceBins.push_back(i);

    // compare each side's histogram with the table's; the histograms are scratch of the stripe
    forEachEdgePixel(edgeMap_float, edgeOri_float, numOri, EdgeBorder{w, w + 1},
                     [&, leftHist = std::vector<double>(len, 0.0), rightHist = std::vector<double>(len, 0.0),
                      leftBins = std::vector<int>(), rightBins = std::vector<int>()](
                         int x, int y, int oriInd, float& edge) mutable {
                         const int* window = bins_int.ptr<int>(y - w) + (x - w);

                         // accumulate both half-disc histograms, noting the bins they touch
                         for (const DiscTap& t : discs.left[oriInd]) {
                             const int bin = window[t.dy * binStride + t.dx];
                             if (leftHist[bin] == 0)
                                 leftBins.push_back(bin);
                             leftHist[bin] += t.wt;
                         }
                         for (const DiscTap& t : discs.right[oriInd]) {
                             const int bin = window[t.dy * binStride + t.dx];
                             if (rightHist[bin] == 0)
                                 rightBins.push_back(bin);
                             rightHist[bin] += t.wt;
                         }
                         std::sort(leftBins.begin(), leftBins.end());
                         std::sort(rightBins.begin(), rightBins.end());
                         const double dLeft = sparseChiSquare(surfaceHist, leftHist.data(), surfaceBins, leftBins);
                         const double dRight = sparseChiSquare(surfaceHist, rightHist.data(), surfaceBins, rightBins);

                         // the probability that exactly one side is table surface
                         const double leftProb = 1 - logistic(dLeft, kSurfaceBeta1, kSurfaceBeta2);
                         const double rightProb = 1 - logistic(dRight, kSurfaceBeta1, kSurfaceBeta2);
                         edge = static_cast<float>(std::fabs(leftProb - rightProb));
                         float& own = bdOwnership_float.ptr<float>(y)[x];
                         if (leftProb - rightProb > kSurfaceOwnershipMargin)
                             own = -1;
                         else if (rightProb - leftProb > kSurfaceOwnershipMargin)
                             own = 1;

                         // clear only what was touched
                         for (int bin : leftBins)
                             leftHist[bin] = 0;
                         for (int bin : rightBins)
                             rightHist[bin] = 0;
                         leftBins.clear();
                         rightBins.clear();
                     });
}

void weightByDisparity(cv::Mat& edgeMap, const cv::Mat& edgeOri, const cv::Mat& disparity,
                               int numOri)
{
    checkEdgeMaps(edgeMap, edgeOri, numOri);
    require(disparity.type() == CV_32FC1 && disparity.size() == edgeMap.size(),
            "the disparity map must be 1-channel 32-bit float of the edge map's size");
    const int W = edgeMap.cols, H = edgeMap.rows;
    const DiscSize ds = discSize(W, H, kDisparityRadius, kDisparityGapDivisor);
    const int w = ds.w;
    const DiscPairs<DiscRows> discs = buildDiscs(numOri, w, ds.gap, rowRuns);
    const size_t stride = disparity.step1();

    // the window stays inside the map, so only pixels at least w from the border are visited
    forEachEdgePixel(edgeMap, edgeOri, numOri, EdgeBorder{w, w}, [&](int x, int y, int oriInd, float& edge) {
        const float* window = disparity.ptr<float>(y - w) + (x - w);
        const double leftSum = weightedSum(window, stride, discs.left[oriInd]);
        const double rightSum = weightedSum(window, stride, discs.right[oriInd]);
        const double prob = logistic(std::fabs(leftSum - rightSum), kDisparityBeta1, kDisparityBeta2);
        edge = prob > kProbFloor ? static_cast<float>(prob) : static_cast<float>(kProbFloor);
    });
}

void weightByMask(cv::Mat& edgeMap, const cv::Mat& edgeOri, const cv::Mat& objMask,
                             cv::Mat& bdOwnership_float, int numOri)
{
    checkEdgeMaps(edgeMap, edgeOri, numOri);
    checkOwnership(edgeMap, bdOwnership_float);
    const int W = edgeMap.cols, H = edgeMap.rows;
    const DiscSize ds = discSize(W, H, kMaskRadius, kMaskGapDivisor);
    const DiscPairs<DiscRows> discs = buildDiscs(numOri, ds.w, ds.gap, rowRuns);
    const cv::Mat objMask_padded = paddedCue(objMask, edgeMap.size(), ds.w);
    const size_t stride = objMask_padded.step1();

    forEachEdgePixel(edgeMap, edgeOri, numOri, EdgeBorder{0, 0}, [&](int x, int y, int oriInd, float& edge) {
        const float* window = objMask_padded.ptr<float>(y) + x;
        const double leftSum = weightedSum(window, stride, discs.left[oriInd]);
        const double rightSum = weightedSum(window, stride, discs.right[oriInd]);
        const float prob = static_cast<float>(logistic(std::fabs(leftSum - rightSum), kMaskBeta1, kMaskBeta2));
        edge = flooredProb(prob);
        bdOwnership_float.ptr<float>(y)[x] = leftSum > rightSum ? 1.0f : -1.0f;
    });
}

void weightByFlow(cv::Mat& edgeMap, const cv::Mat& edgeOri, cv::Mat& bdOwnership_float,
                          const cv::Mat& flow_u, const cv::Mat& flow_v, int numOri)
{
    checkEdgeMaps(edgeMap, edgeOri, numOri);
    checkOwnership(edgeMap, bdOwnership_float);
    const int W = edgeMap.cols, H = edgeMap.rows;
    const DiscSize ds = discSize(W, H, kFlowRadius, kFlowGapDivisor);
    const DiscPairs<DiscRows> discs = buildDiscs(numOri, ds.w, ds.gap, rowRuns);
    const cv::Mat flow_u_padded = paddedCue(flow_u, edgeMap.size(), ds.w);
    const cv::Mat flow_v_padded = paddedCue(flow_v, edgeMap.size(), ds.w);
    const size_t strideU = flow_u_padded.step1();
    const size_t strideV = flow_v_padded.step1();

    forEachEdgePixel(edgeMap, edgeOri, numOri, EdgeBorder{0, 0}, [&](int x, int y, int oriInd, float& edge) {
        const DiscRows& left = discs.left[oriInd];
        const DiscRows& right = discs.right[oriInd];
        const float* windowU = flow_u_padded.ptr<float>(y) + x;
        const float* windowV = flow_v_padded.ptr<float>(y) + x;

        // mean motion of each side and the size of its difference
        const double leftSum_u = weightedSum(windowU, strideU, left);
        const double leftSum_v = weightedSum(windowV, strideV, left);
        const double rightSum_u = weightedSum(windowU, strideU, right);
        const double rightSum_v = weightedSum(windowV, strideV, right);
        const double du = leftSum_u - rightSum_u, dv = leftSum_v - rightSum_v;
        const double vecDiff = std::sqrt(du * du + dv * dv);
        const float prob = static_cast<float>(logistic(vecDiff, kFlowBeta1, kFlowBeta2));
        edge = flooredProb(prob);

        // the side that moves more owns the boundary
        const double leftMag = std::sqrt(leftSum_u * leftSum_u + leftSum_v * leftSum_v);
        const double rightMag = std::sqrt(rightSum_u * rightSum_u + rightSum_v * rightSum_v);
        float& own = bdOwnership_float.ptr<float>(y)[x];
        if (leftMag > rightMag && prob > kFlowOwnershipProb)
            own = 1;
        else if (leftMag < rightMag && prob > kFlowOwnershipProb)
            own = -1;
    });
}

// ---- the boundary map from the cues ---------------------------------------------------------------

cv::Mat cueWeightedBoundary(const cv::Mat& edgeGrad, const cv::Mat& edgeOri, const CueMaps& cues,
                            int numOri)
{
    const bool flow = !cues.flowU.empty() && !cues.flowV.empty();
    const bool surface = cues.surfaceHist != nullptr && !cues.surfaceHist->empty();
    const bool disparity = !cues.disparity.empty();

    // flow
    cv::Mat flowWeighted;
    if (flow) {
        flowWeighted = edgeGrad.clone();
        cv::Mat bdOwnership_float = cv::Mat::zeros(edgeGrad.size(), CV_32FC1);
        weightByFlow(flowWeighted, edgeOri, bdOwnership_float, cues.flowU, cues.flowV, numOri);
    }

    // table surface, compared in c1c2c3 colour
    cv::Mat surfaceWeighted;
    if (surface) {
        const cv::Mat imgc1c2c3_float = c1c2c3Of(cues.image);
        surfaceWeighted = edgeGrad.clone();
        cv::Mat bdOwnership_float = cv::Mat::zeros(edgeGrad.size(), CV_32FC1);
        weightBySurface(imgc1c2c3_float, surfaceWeighted, edgeOri, bdOwnership_float,
                                cues.surfaceHist->data(), numOri, cues.nL, cues.na, cues.nb);
    }

    // disparity: flow takes precedence, so with flow its map would go unused and is not made
    cv::Mat dispWeighted;
    if (disparity && !flow) {
        dispWeighted = edgeGrad.clone();
        weightByDisparity(dispWeighted, edgeOri, cues.disparity, numOri);
    }

    // combine
    const cv::Mat& motionOrDepth = flow ? flowWeighted : dispWeighted;
    cv::Mat result;
    if (!surfaceWeighted.empty() && !motionOrDepth.empty())
        cv::max(surfaceWeighted, motionOrDepth, result);
    else if (!surfaceWeighted.empty())
        result = surfaceWeighted;
    else if (!motionOrDepth.empty())
        result = motionOrDepth;
    else
        result = edgeGrad.clone();
    return result;
}

std::vector<double> learnSurfaceHistogram(const cv::Mat& table, int nL, int na, int nb)
{
    std::vector<double> hist(static_cast<size_t>(nL) * na * nb, 0.0);

    // to c1c2c3 colour, through floats
    const cv::Mat c1c2c3_float = c1c2c3Of(table);

    colourHistogram({c1c2c3_float}, 1, hist.data(), nL, na, nb);
    return hist;
}

}  // namespace cues
