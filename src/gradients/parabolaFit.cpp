// parabolaFit: the oriented parabola fit (Savitzky-Golay smoothing) of a map; see parabolaFit.h.
#include "gradients/parabolaFit.h"
#include "base/tapCorrelation.h"

// ---- parabola fit ----------------------------------------------------------------------------

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

namespace {

// Semi-axes below this are raised to it: from 1.5 on, the window holds the centre and its four
// direct neighbours, which give three distinct values of the fit coordinate, so the normal
// matrix of the parabola fit is always invertible.
constexpr double kParabMinSemiAxis = 1.5;

// Degree of the fitted polynomial (a parabola) and the number of its coefficients.
constexpr int kParabDegree = 2;
constexpr int kParabNumCoeffs = kParabDegree + 1;

// The filter returns coefficient 0 of the fit, the constant term: the parabola's value at the
// window's centre.
constexpr int kParabReturnedCoeff = 0;

// Raises a semi-axis to the minimum.
double boundedSemiAxis(double r) { return r < kParabMinSemiAxis ? kParabMinSemiAxis : r; }

// Builds the (2 wr + 1) x (2 wr + 1) correlation kernel of the fit; `wr` receives its half-size.
cv::Mat parabolaKernel(double ra, double rb, double theta, int& wr)
{
    const double ira2 = 1.0 / (ra * ra);
    const double irb2 = 1.0 / (rb * rb);
    wr = static_cast<int>(std::floor(std::max(ra, rb)));
    const int wd = 2 * wr + 1;
    const double sint = std::sin(theta);
    const double cost = std::cos(theta);

    // the window: offsets whose (across, along) coordinates lie in the ellipse, boundary included
    struct Offset { int u, v; double ai; };
    std::vector<Offset> window;
    window.reserve(static_cast<size_t>(wd) * wd);
    for (int u = -wr; u <= wr; ++u) {
        for (int v = -wr; v <= wr; ++v) {
            const double ai = -u * sint + v * cost;
            const double bi = u * cost + v * sint;
            if (ai * ai * ira2 + bi * bi * irb2 <= 1.0)
                window.push_back({u, v, ai});
        }
    }

    // moments of the fit coordinate: xx[p] = sum of ai^p, p = 0 .. 2 kParabDegree
    double xx[2 * kParabDegree + 1] = {};
    for (const Offset& o : window) {
        double power = 1.0;
        for (double& m : xx) {
            m += power;
            power *= o.ai;
        }
    }

    // normal matrix A(r, s) = xx[r + s], inverted by LU
    cv::Mat A(kParabNumCoeffs, kParabNumCoeffs, CV_64FC1);
    for (int r = 0; r < kParabNumCoeffs; ++r)
        for (int c = 0; c < kParabNumCoeffs; ++c)
            A.at<double>(r, c) = xx[r + c];
    cv::Mat Ainv;
    cv::invert(A, Ainv, cv::DECOMP_LU);

    // kernel: the weight of each window offset in the returned coefficient
    cv::Mat filt = cv::Mat::zeros(wd, wd, CV_32FC1);
    const double* coeffRow = Ainv.ptr<double>(kParabReturnedCoeff);
    for (const Offset& o : window) {
        double weight = 0.0;
        double power = 1.0;
        for (int c = 0; c < kParabNumCoeffs; ++c) {
            weight += coeffRow[c] * power;
            power *= o.ai;
        }
        filt.at<float>(o.v + wr, o.u + wr) = static_cast<float>(weight);
    }
    return filt;
}

// ---- correlation with the window's taps ----
//
// The window is an ellipse, so most of its square kernel is 0: the fit correlates with the
// non-zero taps only. Each output row reads 2 wr + 1 source rows, each extended by wr zeros on
// both sides (rows outside the map are all zeros); they are kept in a ring of rows, so the map is
// copied once and the copy stays in cache. Every output pixel sums weight * sample over the taps
// in kernel order (row by row), a multiply and an add per tap (never fused), so every lane width
// gives the same bits.

using Tap = KernelTap;

void correlateRowPlain(const float* const* rows, const Tap* taps, int ntaps, float* out, int x, int w)
{
    for (; x < w; ++x) {
        float acc = 0.0f;
        for (int t = 0; t < ntaps; ++t) {
            const float prod = taps[t].weight * rows[taps[t].row][taps[t].column + x];
            acc = acc + prod;
        }
        out[x] = acc;
    }
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define POLARCUT_FIT_X86 1

void correlateRowAvx512(const float* const* rows, const Tap* taps, int ntaps, float* out, int x, int w)
{
    correlateTapsAvx512<TapSum::Separate>(rows, taps, ntaps, out, x, w);
}

__attribute__((target("avx2"))) void correlateRowAvx2(const float* const* rows, const Tap* taps, int ntaps,
                                                      float* out, int x, int w)
{
    constexpr int kBlock = 32;
    for (; x + kBlock <= w; x += kBlock) {
        __m256 acc[4];
        for (int i = 0; i < 4; ++i)
            acc[i] = _mm256_setzero_ps();
        for (int t = 0; t < ntaps; ++t) {
            const __m256 k = _mm256_set1_ps(taps[t].weight);
            const float* s = rows[taps[t].row] + taps[t].column + x;
            for (int i = 0; i < 4; ++i)
                acc[i] = _mm256_add_ps(acc[i], _mm256_mul_ps(k, _mm256_loadu_ps(s + 8 * i)));
        }
        for (int i = 0; i < 4; ++i)
            _mm256_storeu_ps(out + x + 8 * i, acc[i]);
    }
    correlateRowPlain(rows, taps, ntaps, out, x, w);
}
#endif

using CorrelateRowFn = void (*)(const float* const*, const Tap*, int, float*, int, int);

CorrelateRowFn pickCorrelateRow()
{
#if defined(POLARCUT_FIT_X86)
    if (cv::checkHardwareSupport(CV_CPU_AVX_512F))
        return correlateRowAvx512;
    if (cv::checkHardwareSupport(CV_CPU_AVX2))
        return correlateRowAvx2;
#endif
    return correlateRowPlain;
}

// Correlation of `z` (0 outside itself) with `filt` ((2 wr + 1)^2, anchored at its centre) into
// `result`, which is made z's size; it may be `z` itself: an output row is written only after
// every source row it reads, and the row of its own place, are in the ring.
void correlateTaps(const cv::Mat& z, const cv::Mat& filt, int wr, cv::Mat& result)
{
    static const CorrelateRowFn correlateRow = pickCorrelateRow();
    const int h = z.rows, w = z.cols, wd = 2 * wr + 1;
    std::vector<Tap> taps;
    for (int r = 0; r < wd; ++r)
        for (int c = 0; c < wd; ++c)
            if (filt.at<float>(r, c) != 0.0f)
                taps.push_back(Tap{r, c, filt.at<float>(r, c)});

    // the ring: slot y % wd holds extended source row y; one more row of zeros serves every row
    // outside the map
    const std::size_t extended = static_cast<std::size_t>(w) + 2 * wr;
    std::vector<float> ring((wd + 1) * extended, 0.0f);
    const float* zeros = ring.data() + wd * extended;
    auto load = [&](int y) {
        float* slot = ring.data() + (y % wd) * extended;
        std::copy(z.ptr<float>(y), z.ptr<float>(y) + w, slot + wr);
    };
    for (int y = 0; y < std::min(h, wr); ++y)
        load(y);

    std::vector<const float*> rows(wd);
    result.create(z.size(), CV_32FC1);
    for (int y = 0; y < h; ++y) {
        if (y + wr < h)
            load(y + wr);  // its slot held row y - wr - 1, no longer read
        for (int r = 0; r < wd; ++r) {
            const int sy = y + r - wr;
            rows[r] = sy < 0 || sy >= h ? zeros : ring.data() + (sy % wd) * extended;
        }
        correlateRow(rows.data(), taps.data(), static_cast<int>(taps.size()), result.ptr<float>(y), 0, w);
    }
}

}  // namespace

namespace gradients {

void parabolaFitInPlace(cv::Mat& z, double ra, double rb, double theta)
{
    CV_Assert(z.type() == CV_32FC1);
    CV_Assert(std::isfinite(ra) && std::isfinite(rb) && std::isfinite(theta));
    if (z.empty())
        return;
    int wr = 0;
    const cv::Mat filt = parabolaKernel(boundedSemiAxis(ra), boundedSemiAxis(rb), theta, wr);
    correlateTaps(z, filt, wr, z);
}

cv::Mat parabolaFit(const cv::Mat& z, double ra, double rb, double theta)
{
    CV_Assert(z.type() == CV_32FC1);
    CV_Assert(std::isfinite(ra) && std::isfinite(rb) && std::isfinite(theta));

    int wr = 0;
    const cv::Mat filt = parabolaKernel(boundedSemiAxis(ra), boundedSemiAxis(rb), theta, wr);

    // Correlate with the map taken as 0 outside itself. BORDER_ISOLATED keeps a view into a
    // larger matrix from reading its parent's pixels as the border.
    cv::Mat result(z.size(), CV_32FC1);
    if (z.empty())
        return result;
    correlateTaps(z, filt, wr, result);
    return result;
}

}  // namespace gradients
