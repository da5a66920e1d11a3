#include "boundaryDetectors/orientedPb.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/error.h"
#include "gradients/parabolaFit.h"

namespace boundary {

namespace {

// Sector bounds of the direction across the edge, and pi.
constexpr double kNmsQuarterPi = 0.7853981633974483;
constexpr double kNmsHalfPi = 1.5707963267948966;
constexpr double kNmsThreeQuarterPi = 2.356194490192345;
constexpr double kNmsPi = 3.141592653589793;

// One side of the comparison: A is the neighbour straight across the edge, B the diagonal one,
// as (row, column) offsets from the tested pixel.
struct NmsSide
{
    int aRow, aCol, bRow, bCol;
};

// A range [lower, upper) of the direction across the edge, phi, with the distance d of the
// interpolated point from A and the two sides compared.
struct NmsSector
{
    double lower, upper;
    double (*fraction)(double phi);
    NmsSide sides[2];
};

const NmsSector kNmsSectors[] = {
    {0.0, kNmsQuarterPi, [](double phi) { return std::tan(phi); },
     {{0, 1, 1, 1}, {0, -1, -1, -1}}},
    {kNmsQuarterPi, kNmsHalfPi, [](double phi) { return std::tan(kNmsHalfPi - phi); },
     {{1, 0, 1, 1}, {-1, 0, -1, -1}}},
    {kNmsHalfPi, kNmsThreeQuarterPi, [](double phi) { return std::tan(phi - kNmsHalfPi); },
     {{1, 0, 1, -1}, {-1, 0, -1, 1}}},
    {kNmsThreeQuarterPi, kNmsPi, [](double phi) { return std::tan(kNmsPi - phi); },
     {{0, -1, 1, -1}, {0, 1, -1, 1}}},
};

// Zeroes in `thinned` every pixel of `prob` that is strictly smaller than the value interpolated
// at distance `d` from A towards B on `side`. Only pixels for which both neighbours exist are
// tested.
void suppressSide(const cv::Mat& prob, double d, const NmsSide& side, cv::Mat& thinned)
{
    const int rowBegin = std::max(0, -std::min(side.aRow, side.bRow));
    const int rowEnd = prob.rows - std::max(0, std::max(side.aRow, side.bRow));
    const int colBegin = std::max(0, -std::min(side.aCol, side.bCol));
    const int colEnd = prob.cols - std::max(0, std::max(side.aCol, side.bCol));
    for (int i = rowBegin; i < rowEnd; ++i) {
        const float* p = prob.ptr<float>(i);
        const float* aRow = prob.ptr<float>(i + side.aRow);
        const float* bRow = prob.ptr<float>(i + side.bRow);
        float* out = thinned.ptr<float>(i);
        for (int j = colBegin; j < colEnd; ++j) {
            const double a = aRow[j + side.aCol];
            const double b = bRow[j + side.bCol];
            // equal neighbours give their common value exactly
            const double v = a + (b - a) * d;
            if (p[j] < v)
                out[j] = 0.0f;
        }
    }
}

// The sector of the edge direction `theta` (null when theta selects none) and its distance d.
const NmsSector* nmsSector(double theta, double& d)
{
    // the direction across the edge, in [0, pi) for every theta >= -pi/2
    const double phi = std::fmod(theta + kNmsHalfPi, kNmsPi);
    const auto sector = std::find_if(std::begin(kNmsSectors), std::end(kNmsSectors),
        [phi](const NmsSector& s) { return phi >= s.lower && phi < s.upper; });
    if (sector == std::end(kNmsSectors))
        return nullptr;
    d = sector->fraction(phi);
    return &*sector;
}

// The value of nonMaxSuppression(prob, theta) at one pixel, for the sector and distance of theta (no
// sector: the pixel's own value): the same tests as suppressSide, on the same values.
float thinnedValue(const cv::Mat& prob, int y, int x, const NmsSector* sector, double d)
{
    const float p = prob.ptr<float>(y)[x];
    if (sector == nullptr)
        return p;
    for (const NmsSide& side : sector->sides) {
        const int ia = y + side.aRow, ja = x + side.aCol, ib = y + side.bRow, jb = x + side.bCol;
        if (ia < 0 || ia >= prob.rows || ib < 0 || ib >= prob.rows || ja < 0 || ja >= prob.cols || jb < 0 ||
            jb >= prob.cols)
            continue;
        const double a = prob.ptr<float>(ia)[ja];
        const double b = prob.ptr<float>(ib)[jb];
        const double v = a + (b - a) * d;
        if (p < v)
            return 0.0f;
    }
    return p;
}

// The radius of the parabola fit applied to each orientation.
constexpr double kFitRadius = 2.5;

// assembleOrientedPb; when `fitInPlace`, each map is fitted over itself (the caller gives them
// up), otherwise into a new map. Each pixel is thinned where it is taken, with nonMaxSuppression's
// own test, so no thinned copy of a whole map is made.
void assemble(const std::vector<cv::Mat>& orientedPb, bool fitInPlace, const double* gtheta, bool thin, cv::Mat& pb,
              cv::Mat& theta)
{
    const int norient = static_cast<int>(orientedPb.size());
    const int h = norient > 0 ? orientedPb[0].rows : 0;
    const int w = norient > 0 ? orientedPb[0].cols : 0;

    // the winning orientation of every pixel, on the raw probabilities
    cv::Mat maxOri(h, w, CV_32FC1, cv::Scalar(0));
    cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            float* best = maxOri.ptr<float>(y);
            for (int x = 0; x < w; ++x) {
                int bi = 0;
                float bv = orientedPb[0].ptr<float>(y)[x];
                for (int i = 1; i < norient; ++i) {
                    const float v = orientedPb[i].ptr<float>(y)[x];
                    if (v > bv) {
                        bv = v;
                        bi = i;
                    }
                }
                best[x] = static_cast<float>(bi);
            }
        }
    });

    // smooth and thin every orientation; each pixel keeps its own orientation's value (the
    // orientations write disjoint sets of pixels, so they run in parallel)
    pb.create(h, w, CV_32FC1);
    pb.setTo(0);
    theta.create(h, w, CV_32FC1);
    theta.setTo(0);
    cv::parallel_for_(cv::Range(0, norient), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            cv::Mat fitted;
            if (fitInPlace) {
                fitted = orientedPb[i];
                gradients::parabolaFitInPlace(fitted, kFitRadius, kFitRadius, gtheta[i]);
            } else {
                fitted = gradients::parabolaFit(orientedPb[i], kFitRadius, kFitRadius, gtheta[i]);
            }
            double d = 0.0;
            const NmsSector* sector = thin ? nmsSector(gtheta[i], d) : nullptr;
            const float angle = static_cast<float>(gtheta[i]);
            for (int y = 0; y < h; ++y) {
                const float* mo = maxOri.ptr<float>(y);
                const float* p = fitted.ptr<float>(y);
                float* dst = pb.ptr<float>(y);
                float* th = theta.ptr<float>(y);
                for (int x = 0; x < w; ++x) {
                    if (mo[x] != static_cast<float>(i))
                        continue;
                    const float v = sector != nullptr ? thinnedValue(fitted, y, x, sector, d) : p[x];
                    if (v > dst[x])
                        dst[x] = v;
                    th[x] = angle;
                }
            }
        }
    });

    // clamp to [0, 1]
    cv::min(pb, 1.0, pb);
    cv::max(pb, 0.0, pb);
}

}  // namespace

cv::Mat nonMaxSuppression(const cv::Mat& prob, double theta)
{
    if (prob.type() != CV_32FC1)
        throw polarcut::Error("non-maximum suppression: the map is not 1-channel 32-bit float");
    cv::Mat probThinned = prob.clone();

    double d = 0.0;
    const NmsSector* sector = nmsSector(theta, d);
    if (sector == nullptr)
        return probThinned;
    for (const NmsSide& side : sector->sides)
        suppressSide(prob, d, side, probThinned);
    return probThinned;
}

cv::Mat nonMaxSuppressionOriented(const cv::Mat& prob, const cv::Mat& theta)
{
    if (prob.type() != CV_32FC1 || theta.type() != CV_32FC1 || prob.size() != theta.size())
        throw polarcut::Error("non-maximum suppression: the map and the orientations are not 1-channel 32-bit float "
                              "maps of one size");
    cv::Mat probThinned = prob.clone();
    const int w = prob.cols;
    cv::parallel_for_(cv::Range(0, prob.rows), [&](const cv::Range& rows) {
        for (int i = rows.start; i < rows.end; ++i) {
            const float* t = theta.ptr<float>(i);
            float* out = probThinned.ptr<float>(i);
            // orientations come in runs: the sector is looked up again only when it changes
            float lastTheta = std::numeric_limits<float>::quiet_NaN();
            const NmsSector* sector = nullptr;
            double d = 0;
            for (int j = 0; j < w; ++j) {
                if (!(t[j] == lastTheta)) {
                    lastTheta = t[j];
                    sector = nmsSector(t[j], d);
                }
                if (sector != nullptr)
                    out[j] = thinnedValue(prob, i, j, sector, d);
            }
        }
    });
    return probThinned;
}

void assembleOrientedPb(const std::vector<cv::Mat>& orientedPb, const double* gtheta, bool thin, cv::Mat& pb,
                        cv::Mat& theta)
{
    assemble(orientedPb, false, gtheta, thin, pb, theta);
}

void assembleOrientedPbInPlace(const std::vector<cv::Mat>& orientedPb, const double* gtheta, bool thin,
                               cv::Mat& pb, cv::Mat& theta)
{
    assemble(orientedPb, true, gtheta, thin, pb, theta);
}

}  // namespace boundary
