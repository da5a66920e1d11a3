#include "edgeDetection/pbCGTG.h"

// ---- non-maximum suppression -----------------------------------------------------------------

#include <algorithm>
#include <cmath>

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

}  // namespace

cv::Mat nonmaxsup(const cv::Mat& prob, double theta)
{
    CV_Assert(prob.type() == CV_32FC1);
    cv::Mat probThinned = prob.clone();

    // the direction across the edge, in [0, pi) for every theta >= -pi/2
    const double phi = std::fmod(theta + kNmsHalfPi, kNmsPi);
    const auto sector = std::find_if(std::begin(kNmsSectors), std::end(kNmsSectors),
        [phi](const NmsSector& s) { return phi >= s.lower && phi < s.upper; });
    if (sector == std::end(kNmsSectors))
        return probThinned;

    const double d = sector->fraction(phi);
    for (const NmsSide& side : sector->sides)
        suppressSide(prob, d, side, probThinned);
    return probThinned;
}

// ---- probability of boundary -----------------------------------------------------------------
