#include "edgeDetection/pbCGTG.h"

// ---- non-maximum suppression -----------------------------------------------------------------

#include <algorithm>
#include <cmath>

namespace {

constexpr double kQuarterPi = 0.7853981633974483;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kThreeQuarterPi = 2.356194490192345;
constexpr double kPi = 3.141592653589793;

// One side of the comparison: A is the neighbour straight across the edge, B the diagonal one,
// as (row, column) offsets from the tested pixel.
struct Side
{
    int aRow, aCol, bRow, bCol;
};

// A range [lower, upper) of the direction across the edge, phi, with the distance d of the
// interpolated point from A and the two sides compared.
struct Sector
{
    double lower, upper;
    double (*fraction)(double phi);
    Side sides[2];
};

const Sector kSectors[] = {
    {0.0, kQuarterPi, [](double phi) { return std::tan(phi); },
     {{0, 1, 1, 1}, {0, -1, -1, -1}}},
    {kQuarterPi, kHalfPi, [](double phi) { return std::tan(kHalfPi - phi); },
     {{1, 0, 1, 1}, {-1, 0, -1, -1}}},
    {kHalfPi, kThreeQuarterPi, [](double phi) { return std::tan(phi - kHalfPi); },
     {{1, 0, 1, -1}, {-1, 0, -1, 1}}},
    {kThreeQuarterPi, kPi, [](double phi) { return std::tan(kPi - phi); },
     {{0, -1, 1, -1}, {0, 1, -1, 1}}},
};

// Zeroes in `thinned` every pixel of `prob` that is strictly smaller than the value interpolated
// at distance `d` from A towards B on `side`. Only pixels for which both neighbours exist are
// tested.
void suppressSide(const cv::Mat& prob, double d, const Side& side, cv::Mat& thinned)
{
    const int rowBegin = std::max(0, -std::min(side.aRow, side.bRow));
    const int rowEnd = prob.rows - std::max(0, std::max(side.aRow, side.bRow));
    const int colBegin = std::max(0, -std::min(side.aCol, side.bCol));
    const int colEnd = prob.cols - std::max(0, std::max(side.aCol, side.bCol));
    for (int i = rowBegin; i < rowEnd; ++i) {
        const float* p = prob.ptr<float>(i);
        const float* a = prob.ptr<float>(i + side.aRow) + side.aCol;
        const float* b = prob.ptr<float>(i + side.bRow) + side.bCol;
        float* out = thinned.ptr<float>(i);
        for (int j = colBegin; j < colEnd; ++j) {
            // equal neighbours give their common value exactly
            const double v = a[j] + (static_cast<double>(b[j]) - a[j]) * d;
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
    const double phi = std::fmod(theta + kHalfPi, kPi);
    const auto sector = std::find_if(std::begin(kSectors), std::end(kSectors),
        [phi](const Sector& s) { return phi >= s.lower && phi < s.upper; });
    if (sector == std::end(kSectors))
        return probThinned;

    const double d = sector->fraction(phi);
    for (const Side& side : sector->sides)
        suppressSide(prob, d, side, probThinned);
    return probThinned;
}


// ---- probability of boundary -----------------------------------------------------------------
