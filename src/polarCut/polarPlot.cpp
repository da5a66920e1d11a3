// polarPlot: oriented votes of the edge pixels into the polar boundary plot (see polarPlot.h).
//
// The vote of one pixel is evaluated row by row of its window: everything that depends only on
// the pixel (radius, angle, window, cos/sin of the orientation, log of the radius) is computed
// once per pixel, everything that depends on the angle row (the spread sigma) once per row, and
// only the Gaussian itself per cell, several window rows at a time through OpenCV's vectorised
// exp. The trigonometry of the whole-degree rows comes from tables.
// Three identities replace per-row calls with the same values up to rounding:
// - alpha = atan(sin delta / cos delta) with delta folded into [0, pi) is delta itself below
//   pi/2 and delta - pi above, so |alpha| = min(delta, pi - delta);
// - delta is pi - orientation - phi up to whole half turns, so |sin alpha| = |sin delta| =
//   |sin(orientation + phi)| = |sin o cos phi + cos o sin phi|, from the pixel's cos and sin of
//   its orientation and the row's from the tables;
// - r^(0.7 |sin alpha|) = exp(0.7 |sin alpha| ln r), with ln r computed once per pixel and the
//   exponentials of all the rows a task casts in one vectorised call.
//
// makePlot first lists the voting pixels in pixel order (each column's voters kept apart,
// the image read along its rows), then lets worker threads fill disjoint bands of angle rows,
// each going in order through the voters whose window reaches it: every element sums its votes
// in the same order as a single thread would, so the plot is the same bit for bit.
#include "polarCut/polarPlot.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/hal/hal.hpp>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kRadToDeg = 57.29577951308232;  ///< 180 / pi, for the angle of a pixel
constexpr double kVoteThreshold = 5.0 / 255.0;   ///< pixels at or below this do not vote
constexpr int kRimNoVote = 5;        ///< pixels with ceil(r) >= width_polar - this do not vote
constexpr int kMinHalfWindow = 4;    ///< least half-size of a vote window
constexpr double kWindowScale = 90;  ///< half-size 90 / r^0.7 ...
constexpr double kWindowPower = 0.7; ///< ... shrinking with the radius
constexpr double kSpreadPower = 0.7; ///< sigma = (|alpha| deg + 1) / r^(0.7 |sin alpha|)
constexpr double kAcrossInv = 0.25;  ///< 1 / (2 * variance 2) across the edge
constexpr int kDegrees = 360;
constexpr int kAngleBands = 24;      ///< bands of rows handed to the worker threads
constexpr int kMaxWindowCells = 2 * 90 + 1; ///< radius columns of the widest window (w = 90 at r = 1)
constexpr int kMaxWindowRows = 2 * 90;      ///< angle rows of the widest window
constexpr int kBatchCells = 1024;           ///< cells whose Gaussians are taken in one call
static_assert(kBatchCells >= kMaxWindowCells, "a window row must fit the batch");

// Trigonometry of the whole-degree rows.
struct AngleTables
{
    double cosT[kDegrees];  ///< cos(t pi / 180): x of the sample point per unit radius
    double sinT[kDegrees];  ///< sin(t pi / 180): y (upwards) of the sample point
    double phi[kDegrees];   ///< the row's angle in radians, in (-pi, pi]

    AngleTables()
    {
        for (int t = 0; t < kDegrees; ++t) {
            double rad = t * kPi / 180;
            cosT[t] = std::cos(rad);
            sinT[t] = std::sin(rad);
            phi[t] = t <= 180 ? rad : (t - 360) * kPi / 180;
        }
    }
};

const AngleTables& angleTables()
{
    static const AngleTables tables;
    return tables;
}

// Everything about one voting pixel that does not depend on the window cell.
struct Voter
{
    double dx, dy;      ///< offset from the fixation point (y downwards)
    double strength;
    double cosO, sinO;  ///< of the orientation
    double edgeTerm;    ///< pi - orientation, orientation folded into [0, pi)
    double logR;        ///< ln r
    int tCentre;        ///< ceil(theta in degrees)
    int rhoLo, rhoHi;   ///< radius columns of the window, inclusive
    int w;              ///< half-size of the window
};

// Fills `v` for the pixel (x, y); false when the pixel casts no vote (fixation pixel, rim).
bool makeVoter(int fixX, int fixY, int x, int y, double strength, double orientation,
               int width_polar, Voter& v)
{
    v.dx = double(x - fixX);
    v.dy = double(y - fixY);
    double r = std::sqrt(v.dx * v.dx + v.dy * v.dy);
    if (r == 0)
        return false;
    int rCeil = int(std::ceil(r));
    if (rCeil >= width_polar - kRimNoVote)
        return false;

    double theta = std::atan2(-v.dy, v.dx) * kRadToDeg;
    if (theta < 0)
        theta += 360;
    double s = kWindowScale / std::pow(r, kWindowPower);
    v.w = s < kMinHalfWindow ? kMinHalfWindow : int(s);
    v.tCentre = int(std::ceil(theta));
    v.rhoLo = std::max(1, rCeil - v.w);
    v.rhoHi = std::min(rCeil + v.w, width_polar - 1);

    v.strength = strength;
    v.cosO = std::cos(orientation);
    v.sinO = std::sin(orientation);
    double folded = orientation - kPi * std::floor(orientation / kPi);
    v.edgeTerm = kPi - folded;
    v.logR = std::log(r);
    return true;
}

// The exponents of the Gaussians of the cells of `v`'s window in plot row `tw`, where the
// spread along the edge gives `alongInv` = 1 / (2 sigma^2).
void rowExponents(const Voter& v, int tw, double alongInv, double* exponent)
{
    const AngleTables& tab = angleTables();
    const double ct = tab.cosT[tw];
    const double st = tab.sinT[tw];
    for (int rho = v.rhoLo; rho <= v.rhoHi; ++rho) {
        double px = rho * ct - v.dx;
        double py = rho * st + v.dy;  // upwards
        double along = px * v.cosO - py * v.sinO;
        double across = px * v.sinO + py * v.cosO;
        *exponent++ = -(along * along * alongInv + across * across * kAcrossInv);
    }
}

// Adds the vote of `v` to the rows rowBegin..rowEnd-1 of `plot`; raises `*touchedMax`, if
// given, to the largest element it touched. (Taken in a loop of its own: a running maximum in the
// loop that adds keeps that loop from being vectorised.)
void castVote(const Voter& v, double* plot, int width_polar, int rowBegin, int rowEnd,
              double* touchedMax = nullptr)
{
    const AngleTables& tab = angleTables();
    // The window's rows t = tCentre - w .. tCentre + w - 1 are the plot rows t mod 360 (one
    // wrap at most, w <= 90): the parts of the window that land in rowBegin..rowEnd-1, taken
    // a turn below, at and a turn above.
    int rows[kMaxWindowRows];
    int n = 0;
    for (int turn = -kDegrees; turn <= kDegrees; turn += kDegrees) {
        const int first = std::max(v.tCentre - v.w, rowBegin + turn);
        const int last = std::min(v.tCentre + v.w, rowEnd + turn);
        for (int t = first; t < last; ++t)
            rows[n++] = t - turn;
    }

    // the spread along the edge of each row, sigma = (|alpha| deg + 1) / r^(0.7 |sin alpha|),
    // the powers of all rows in one vectorised call
    double absAlpha[kMaxWindowRows], power[kMaxWindowRows], rPower[kMaxWindowRows];
    for (int k = 0; k < n; ++k) {
        const int tw = rows[k];
        // angle between the edge line and the ray, folded into a half turn
        double delta = v.edgeTerm - tab.phi[tw];
        if (delta < 0)
            delta += kPi;
        if (delta >= kPi)
            delta -= kPi;
        absAlpha[k] = delta <= kHalfPi ? delta : kPi - delta;
        // |sin alpha| = |sin(orientation + row angle)|, from the cos and sin already at hand
        const double sinAlpha = std::fabs(v.sinO * tab.cosT[tw] + v.cosO * tab.sinT[tw]);
        power[k] = kSpreadPower * sinAlpha * v.logR;
    }
    cv::hal::exp64f(power, rPower, n);

    // the Gaussians of the cells, as many rows per vectorised call as fit the buffer
    const int cells = v.rhoHi - v.rhoLo + 1;
    const int rowsPerCall = kBatchCells / cells;
    double exponent[kBatchCells], gauss[kBatchCells];
    for (int k0 = 0; k0 < n; k0 += rowsPerCall) {
        const int k1 = std::min(n, k0 + rowsPerCall);
        for (int k = k0; k < k1; ++k) {
            const double sigma = (absAlpha[k] * kRadToDeg + 1) / rPower[k];
            rowExponents(v, rows[k], 1 / (2 * sigma * sigma), exponent + (k - k0) * cells);
        }
        cv::hal::exp64f(exponent, gauss, (k1 - k0) * cells);
        for (int k = k0; k < k1; ++k) {
            double* cell = plot + std::size_t(rows[k]) * width_polar + v.rhoLo;
            const double* g = gauss + (k - k0) * cells;
            for (int c = 0; c < cells; ++c)
                cell[c] += v.strength * g[c];
            if (touchedMax)
                for (int c = 0; c < cells; ++c)
                    *touchedMax = std::max(*touchedMax, cell[c]);
        }
    }
}

}  // namespace

namespace polarplot {

double addPixelVote(int fixX, int fixY, int x, int y, double strength, double orientation,
                    int width_polar, int height_polar, double* plot)
{
    Voter v;
    if (!makeVoter(fixX, fixY, x, y, strength, orientation, width_polar, v))
        return 0;
    double touchedMax = 0;
    castVote(v, plot, width_polar, 0, height_polar, &touchedMax);
    return touchedMax;
}

void makePlot(const double* pb, const double* ori, double* plot, int fixX, int fixY,
              int width_polar, int height_polar, int width_cart, int height_cart,
              double& runningMax)
{
    const std::size_t plotSize = std::size_t(width_polar) * height_polar;
    std::fill(plot, plot + plotSize, 0.0);
    angleTables();  // build the tables before the workers read them

    // list the voting pixels, x outer and y inner: each column's voters kept apart (bands of
    // columns side by side, each read along the image rows, in memory order), then joined in
    // order
    const int columnBands = std::max(1, std::min(kAngleBands, width_cart));
    std::vector<std::vector<Voter>> ofColumn(static_cast<std::size_t>(width_cart));
    cv::parallel_for_(cv::Range(0, columnBands), [&](const cv::Range& range) {
        for (int b = range.start; b < range.end; ++b) {
            const int xBegin = int(std::int64_t(width_cart) * b / columnBands);
            const int xEnd = int(std::int64_t(width_cart) * (b + 1) / columnBands);
            for (int y = 0; y < height_cart; ++y) {
                const double* pbRow = pb + std::size_t(width_cart) * y;
                const double* oriRow = ori + std::size_t(width_cart) * y;
                for (int x = xBegin; x < xEnd; ++x) {
                    Voter v;
                    if (pbRow[x] > kVoteThreshold &&
                        makeVoter(fixX, fixY, x, y, pbRow[x], oriRow[x], width_polar, v))
                        ofColumn[std::size_t(x)].push_back(v);
                }
            }
        }
    }, columnBands);
    std::vector<Voter> voters;
    std::size_t count = 0;
    for (const std::vector<Voter>& c : ofColumn)
        count += c.size();
    voters.reserve(count);
    for (const std::vector<Voter>& c : ofColumn)
        voters.insert(voters.end(), c.begin(), c.end());

    // accumulate the votes, one band of angle rows per task; each band goes through the voters
    // whose window reaches it, listed beforehand in pixel order
    const int bands = std::min(kAngleBands, height_polar);
    auto rowBegin = [&](int b) { return int(std::int64_t(height_polar) * b / bands); };
    std::vector<int> bandOfRow(static_cast<std::size_t>(height_polar));
    for (int b = 0; b < bands; ++b)
        for (int t = rowBegin(b); t < rowBegin(b + 1); ++t)
            bandOfRow[std::size_t(t)] = b;
    std::vector<std::vector<int>> ofBand(static_cast<std::size_t>(bands));
    for (int i = 0; i < int(voters.size()); ++i) {
        const Voter& v = voters[std::size_t(i)];
        // the window's rows tCentre - w .. tCentre + w - 1, a turn below, at and a turn above
        // the plot's rows, as castVote takes them
        for (int turn = -kDegrees; turn <= kDegrees; turn += kDegrees) {
            const int first = std::max(v.tCentre - v.w, turn);
            const int last = std::min(v.tCentre + v.w, height_polar + turn);
            if (first >= last)
                continue;
            const int bandFirst = bandOfRow[std::size_t(first - turn)];
            const int bandLast = bandOfRow[std::size_t(last - 1 - turn)];
            for (int b = bandFirst; b <= bandLast; ++b) {
                std::vector<int>& list = ofBand[std::size_t(b)];
                if (list.empty() || list.back() != i)
                    list.push_back(i);
            }
        }
    }
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        for (int b = range.start; b < range.end; ++b)
            for (int i : ofBand[std::size_t(b)])
                castVote(voters[std::size_t(i)], plot, width_polar, rowBegin(b), rowBegin(b + 1));
    }, bands);

    // Votes only add, so the largest element reached during the accumulation is the largest
    // element of the finished plot.
    double plotMax = 0;
    for (std::size_t k = 0; k < plotSize; ++k)
        plotMax = std::max(plotMax, plot[k]);
    if (plotMax > runningMax)
        runningMax = plotMax;

    // normalise; with no vote ever cast the plot stays 0
    if (runningMax > 0)
        for (std::size_t k = 0; k < plotSize; ++k)
            plot[k] /= runningMax;
}

}  // namespace polarplot
