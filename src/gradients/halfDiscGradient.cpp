// halfDiscGradient: the half-disc geometry, the chi-squared distances of label counts and the
// one-pass sliding gradient of every orientation; see halfDiscGradient.h.
#include "gradients/halfDiscGradient.h"
#include "gradients/halfPlaneSide.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>

#include <opencv2/imgproc.hpp>

#include "base/error.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define POLARCUT_HALFDISC_X86 1
#endif

namespace gradients {

namespace {

// Added to the chi-squared denominator so that bins empty on both sides contribute 0.
constexpr double kChi2Eps = 1e-10;

}  // namespace

HalfDisc halfDisc(double sigma, double theta)
{
    HalfDisc d;
    // (a radius that is not a finite non-negative number gives an empty disc)
    if (!(std::isfinite(sigma) && sigma >= 0.0))
        sigma = 0.0;
    d.wr = static_cast<int>(std::floor(sigma));
    const int wd = 2 * d.wr + 1;

    // mark the offsets inside the real radius (the centre never counts) and give each a side
    cv::Mat side(wd, wd, CV_8UC1, cv::Scalar(0));  // 0 outside, 1 or 2 inside
    const double sigma2 = sigma * sigma;
    for (int dy = -d.wr; dy <= d.wr; ++dy) {
        uchar* row = side.ptr<uchar>(dy + d.wr);
        for (int dx = -d.wr; dx <= d.wr; ++dx) {
            const double r2 = static_cast<double>(dx) * dx + static_cast<double>(dy) * dy;
            if ((dx == 0 && dy == 0) || r2 > sigma2)
                continue;
            // the positive side of the line is side 2 (the right mask), the other side 1 (the left)
            const bool positive = onPositiveSide(dx, dy, theta);
            row[dx + d.wr] = positive ? 2 : 1;
            ++d.count;
            if (positive)
                ++d.count2;
            else
                ++d.count1;
        }
    }

    // half-disc masks, weight 2/count on their side
    const float weight = d.count > 0 ? static_cast<float>(2.0 / d.count) : 0.0f;
    d.rlmask = cv::Mat::zeros(wd, wd, CV_32FC1);
    d.rrmask = cv::Mat::zeros(wd, wd, CV_32FC1);
    for (int r = 0; r < wd; ++r) {
        const uchar* s = side.ptr<uchar>(r);
        float* l = d.rlmask.ptr<float>(r);
        float* rr = d.rrmask.ptr<float>(r);
        for (int c = 0; c < wd; ++c) {
            if (s[c] == 1)
                l[c] = weight;
            else if (s[c] == 2)
                rr[c] = weight;
        }
    }
    return d;
}

namespace {

// A stretch of consecutive offsets of one disc row, as pointer offsets from the centre of the
// label buffer: the pixel that leaves it and the one that enters it when the disc moves one
// column to the right.
struct Run
{
    std::ptrdiff_t leave;
    std::ptrdiff_t enter;
};

// Runs of non-zero entries of `m` (wd x wd), row by row, and the offsets of all its entries.
void collectRuns(const cv::Mat& m, int wr, std::ptrdiff_t stride, std::vector<Run>& runs,
                 std::vector<std::ptrdiff_t>& offsets)
{
    const int wd = 2 * wr + 1;
    for (int r = 0; r < wd; ++r) {
        const float* row = m.ptr<float>(r);
        const std::ptrdiff_t dyOff = static_cast<std::ptrdiff_t>(r - wr) * stride;
        int c = 0;
        while (c < wd) {
            if (row[c] == 0.0f) {
                ++c;
                continue;
            }
            const int a = c;
            while (c < wd && row[c] != 0.0f) {
                offsets.push_back(dyOff + (c - wr));
                ++c;
            }
            runs.push_back(Run{dyOff + (a - wr), dyOff + (c - wr)});  // c is one past the run
        }
    }
}

// Labels 0..ntex-1 of a label map in a buffer extended by wr on every side, where ntex marks
// "no label" (outside the map, or a value that is not a label). The narrowest type that holds
// ntex keeps the rows under the disc in the fastest cache.
template <typename Label>
struct LabelBuffer
{
    int wr = 0;
    std::ptrdiff_t stride = 0;
    std::vector<Label> lab;
    const Label* centre(int y) const { return lab.data() + (y + wr) * stride + wr; }
};

template <typename Label>
LabelBuffer<Label> makeLabelBuffer(const cv::Mat& tmap, int ntex, int wr)
{
    LabelBuffer<Label> b;
    b.wr = wr;
    b.stride = tmap.cols + 2 * wr;
    // (room for 4 bytes read from the last label)
    b.lab.assign(static_cast<size_t>(tmap.rows + 2 * wr) * b.stride + 4, static_cast<Label>(ntex));
    cv::parallel_for_(cv::Range(0, tmap.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const float* src = tmap.ptr<float>(y);
            Label* dst = b.lab.data() + (y + wr) * b.stride + wr;
            for (int x = 0; x < tmap.cols; ++x) {
                const float v = src[x];
                dst[x] = static_cast<Label>((v >= 1.0f && v <= static_cast<float>(ntex))
                                                ? static_cast<int>(std::lround(v)) - 1
                                                : ntex);
            }
        }
    });
    return b;
}

}  // namespace

// ---- chi-squared distance of label counts, in float lanes ----


namespace halfDiscChi2 {

namespace {

#if defined(POLARCUT_HALFDISC_X86)
// GCC 12 takes the "undefined" pass-through operand inside some AVX-512 intrinsics for an
// uninitialised variable; the operand is never read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
__attribute__((target("avx512f"))) void prepareAvx512(const int* entered, const int* left, int n, float weight,
                                                      float* t, float* q)
{
    const __m512 w = _mm512_set1_ps(weight);
    const __m512 w2 = _mm512_set1_ps(weight * weight);
    const __m512 eps = _mm512_set1_ps(static_cast<float>(kChi2Eps));
    for (int v = 0; v < n; v += 16) {
        const __mmask16 m = n - v >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (n - v)) - 1);
        const __m512 tv = _mm512_cvtepi32_ps(
            _mm512_sub_epi32(_mm512_maskz_loadu_epi32(m, entered + v), _mm512_maskz_loadu_epi32(m, left + v)));
        const __m512 qv = _mm512_div_ps(w2, _mm512_add_ps(_mm512_mul_ps(w, tv), eps));
        _mm512_mask_storeu_ps(t + v, m, tv);
        _mm512_mask_storeu_ps(q + v, m, qv);
    }
}

// Bins beyond n are loaded as zeros and add nothing.
__attribute__((target("avx512f"))) float sumAvx512(const float* t, const float* q, const int* entered,
                                                  const int* left, int n)
{
    __m512 acc = _mm512_setzero_ps();
    for (int v = 0; v < n; v += 16) {
        const __mmask16 m = n - v >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (n - v)) - 1);
        const __m512 l = _mm512_cvtepi32_ps(
            _mm512_sub_epi32(_mm512_maskz_loadu_epi32(m, entered + v), _mm512_maskz_loadu_epi32(m, left + v)));
        const __m512 d = _mm512_sub_ps(_mm512_add_ps(l, l), _mm512_maskz_loadu_ps(m, t + v));
        acc = _mm512_add_ps(acc, _mm512_mul_ps(_mm512_mul_ps(d, d), _mm512_maskz_loadu_ps(m, q + v)));
    }
    return _mm512_reduce_add_ps(acc);
}

__attribute__((target("avx512f"))) float sumRunningAvx512(const float* t, const float* q, const int* base,
                                                         int* running, const int* entered, const int* left, int n)
{
    __m512 acc = _mm512_setzero_ps();
    for (int v = 0; v < n; v += 16) {
        const __mmask16 m = n - v >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (n - v)) - 1);
        __m512i r = base != nullptr ? _mm512_maskz_loadu_epi32(m, base + v) : _mm512_setzero_si512();
        r = _mm512_add_epi32(r, _mm512_sub_epi32(_mm512_maskz_loadu_epi32(m, entered + v),
                                                 _mm512_maskz_loadu_epi32(m, left + v)));
        _mm512_mask_storeu_epi32(running + v, m, r);
        const __m512 l = _mm512_cvtepi32_ps(r);
        const __m512 d = _mm512_sub_ps(_mm512_add_ps(l, l), _mm512_maskz_loadu_ps(m, t + v));
        acc = _mm512_add_ps(acc, _mm512_mul_ps(_mm512_mul_ps(d, d), _mm512_maskz_loadu_ps(m, q + v)));
    }
    return _mm512_reduce_add_ps(acc);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

__attribute__((target("avx2"))) void prepareAvx2(const int* entered, const int* left, int n, float weight,
                                                 float* t, float* q)
{
    const __m256 w = _mm256_set1_ps(weight);
    const __m256 w2 = _mm256_set1_ps(weight * weight);
    const __m256 eps = _mm256_set1_ps(static_cast<float>(kChi2Eps));
    int v = 0;
    for (; v + 8 <= n; v += 8) {
        const __m256 tv = _mm256_cvtepi32_ps(
            _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(entered + v)),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(left + v))));
        _mm256_storeu_ps(t + v, tv);
        _mm256_storeu_ps(q + v, _mm256_div_ps(w2, _mm256_add_ps(_mm256_mul_ps(w, tv), eps)));
    }
    for (; v < n; ++v) {
        t[v] = static_cast<float>(entered[v] - left[v]);
        q[v] = (weight * weight) / (weight * t[v] + static_cast<float>(kChi2Eps));
    }
}

// The eight lanes of `acc` added pairwise.
__attribute__((target("avx2"))) inline float addLanesAvx2(__m256 acc)
{
    const __m128 s4 = _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1));
    const __m128 s2 = _mm_add_ps(s4, _mm_movehl_ps(s4, s4));
    return _mm_cvtss_f32(_mm_add_ss(s2, _mm_shuffle_ps(s2, s2, 1)));
}

__attribute__((target("avx2"))) float sumAvx2(const float* t, const float* q, const int* entered,
                                             const int* left, int n)
{
    __m256 acc = _mm256_setzero_ps();
    int v = 0;
    for (; v + 8 <= n; v += 8) {
        const __m256 l = _mm256_cvtepi32_ps(
            _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(entered + v)),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(left + v))));
        const __m256 d = _mm256_sub_ps(_mm256_add_ps(l, l), _mm256_loadu_ps(t + v));
        acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_mul_ps(d, d), _mm256_loadu_ps(q + v)));
    }
    float sum = addLanesAvx2(acc);
    for (; v < n; ++v) {
        const float d = 2.0f * static_cast<float>(entered[v] - left[v]) - t[v];
        sum += d * d * q[v];
    }
    return sum;
}

__attribute__((target("avx2"))) float sumRunningAvx2(const float* t, const float* q, const int* base,
                                                    int* running, const int* entered, const int* left, int n)
{
    __m256 acc = _mm256_setzero_ps();
    int v = 0;
    for (; v + 8 <= n; v += 8) {
        __m256i r = base != nullptr ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + v))
                                    : _mm256_setzero_si256();
        r = _mm256_add_epi32(r, _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(entered + v)),
                                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(left + v))));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(running + v), r);
        const __m256 l = _mm256_cvtepi32_ps(r);
        const __m256 d = _mm256_sub_ps(_mm256_add_ps(l, l), _mm256_loadu_ps(t + v));
        acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_mul_ps(d, d), _mm256_loadu_ps(q + v)));
    }
    float sum = addLanesAvx2(acc);
    for (; v < n; ++v) {
        running[v] = (base != nullptr ? base[v] : 0) + entered[v] - left[v];
        const float d = 2.0f * static_cast<float>(running[v]) - t[v];
        sum += d * d * q[v];
    }
    return sum;
}

int detectLanes()
{
    if (cv::checkHardwareSupport(CV_CPU_AVX_512F))
        return 16;
    if (cv::checkHardwareSupport(CV_CPU_AVX2))
        return 8;
    return 1;
}
#else
int detectLanes() { return 1; }
#endif

}  // namespace

int widestLanes()
{
    static const int lanes = detectLanes();
    return lanes;
}

int usableLanes(int lanes)
{
    if (lanes >= 16 && widestLanes() >= 16)
        return 16;
    if (lanes >= 8 && widestLanes() >= 8)
        return 8;
    return 1;
}

void prepare(const int* entered, const int* left, int n, float weight, float* t, float* q, int lanes)
{
#if defined(POLARCUT_HALFDISC_X86)
    switch (usableLanes(lanes)) {
    case 16: prepareAvx512(entered, left, n, weight, t, q); return;
    case 8: prepareAvx2(entered, left, n, weight, t, q); return;
    default: break;
    }
#endif
    for (int v = 0; v < n; ++v) {
        t[v] = static_cast<float>(entered[v] - left[v]);
        q[v] = (weight * weight) / (weight * t[v] + static_cast<float>(kChi2Eps));
    }
}

float sum(const float* t, const float* q, const int* entered, const int* left, int n, int lanes)
{
#if defined(POLARCUT_HALFDISC_X86)
    switch (usableLanes(lanes)) {
    case 16: return sumAvx512(t, q, entered, left, n);
    case 8: return sumAvx2(t, q, entered, left, n);
    default: break;
    }
#endif
    float acc = 0.0f;
    for (int v = 0; v < n; ++v) {
        const float d = 2.0f * static_cast<float>(entered[v] - left[v]) - t[v];
        acc += d * d * q[v];
    }
    return acc;
}

float sumRunning(const float* t, const float* q, const int* base, int* running, const int* entered, const int* left,
                 int n, int lanes)
{
#if defined(POLARCUT_HALFDISC_X86)
    switch (usableLanes(lanes)) {
    case 16: return sumRunningAvx512(t, q, base, running, entered, left, n);
    case 8: return sumRunningAvx2(t, q, base, running, entered, left, n);
    default: break;
    }
#endif
    float acc = 0.0f;
    for (int v = 0; v < n; ++v) {
        running[v] = (base != nullptr ? base[v] : 0) + entered[v] - left[v];
        const float d = 2.0f * static_cast<float>(running[v]) - t[v];
        acc += d * d * q[v];
    }
    return acc;
}

double plain(const int* total, const int* side1, int n, double weight)
{
    double chi2 = 0.0;
    for (int v = 0; v < n; ++v) {
        const int cl = side1[v];
        const int cr = total[v] - cl;
        if (cl == cr)
            continue;
        const double d = weight * (cl - cr);
        chi2 += d * d / (weight * (cl + cr) + kChi2Eps);
    }
    return 0.5 * chi2;
}

}  // namespace halfDiscChi2

namespace {

// ---- the chi-squared distances of every orientation at one pixel ----
//
// With 16 lanes and at most 64 labels, the whole disc's t and q stay in registers while the
// distances of all orientations are summed, and no call is made per orientation. Each lane does
// the operations of prepare and sumRunning in their order, so the distances are the same.

constexpr int kPixelChi2MaxBlocks = 4;  // of 16 labels

#if defined(POLARCUT_HALFDISC_X86)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The counts of block b are entered[b stride + v] - left[b stride + v]; the whole disc is block
// `root` plus block `whole`. Orientation order[i] (i < norient) adds its block to the running
// side-1 counts of base[order[i]] (none when negative), keeps them in running[order[i] ntex + v]
// and writes half its distance into out[order[i]][x].
template <int Blocks>
__attribute__((target("avx512f"))) void pixelChi2Avx512(const int* entered, const int* left, std::size_t stride,
                                                       int root, int whole, int ntex, float weight,
                                                       const int* order, const int* base, int norient,
                                                       int* running, float* const* out, int x)
{
    __mmask16 m[Blocks];
    __m512 t[Blocks], q[Blocks];
    const __m512 w = _mm512_set1_ps(weight);
    const __m512 w2 = _mm512_set1_ps(weight * weight);
    const __m512 eps = _mm512_set1_ps(static_cast<float>(kChi2Eps));
    const int* rootEntered = entered + root * stride;
    const int* rootLeft = left + root * stride;
    const int* wholeEntered = entered + whole * stride;
    const int* wholeLeft = left + whole * stride;
    for (int k = 0; k < Blocks; ++k) {
        const int v = 16 * k;
        m[k] = ntex - v >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (ntex - v)) - 1);
        const __m512i total = _mm512_add_epi32(
            _mm512_sub_epi32(_mm512_maskz_loadu_epi32(m[k], rootEntered + v), _mm512_maskz_loadu_epi32(m[k], rootLeft + v)),
            _mm512_sub_epi32(_mm512_maskz_loadu_epi32(m[k], wholeEntered + v),
                             _mm512_maskz_loadu_epi32(m[k], wholeLeft + v)));
        t[k] = _mm512_cvtepi32_ps(total);
        q[k] = _mm512_maskz_div_ps(m[k], w2, _mm512_add_ps(_mm512_mul_ps(w, t[k]), eps));
    }
    for (int i = 0; i < norient; ++i) {
        const int o = order[i];
        const int b = base[o];
        const int* blockEntered = entered + o * stride;
        const int* blockLeft = left + o * stride;
        int* mine = running + static_cast<std::size_t>(o) * ntex;
        const int* from = b >= 0 ? running + static_cast<std::size_t>(b) * ntex : nullptr;
        __m512 acc = _mm512_setzero_ps();
        for (int k = 0; k < Blocks; ++k) {
            const int v = 16 * k;
            __m512i r = from != nullptr ? _mm512_maskz_loadu_epi32(m[k], from + v) : _mm512_setzero_si512();
            r = _mm512_add_epi32(r, _mm512_sub_epi32(_mm512_maskz_loadu_epi32(m[k], blockEntered + v),
                                                     _mm512_maskz_loadu_epi32(m[k], blockLeft + v)));
            _mm512_mask_storeu_epi32(mine + v, m[k], r);
            const __m512 l = _mm512_cvtepi32_ps(r);
            const __m512 d = _mm512_sub_ps(_mm512_add_ps(l, l), t[k]);
            acc = _mm512_add_ps(acc, _mm512_mul_ps(_mm512_mul_ps(d, d), q[k]));
        }
        out[o][x] = 0.5f * _mm512_reduce_add_ps(acc);
    }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

using PixelChi2Fn = void (*)(const int*, const int*, std::size_t, int, int, int, float, const int*, const int*, int,
                             int*, float* const*, int);

// The one-pixel form for `ntex` labels, or null when there is none for them on this processor.
PixelChi2Fn pixelChi2For(int ntex)
{
#if defined(POLARCUT_HALFDISC_X86)
    if (halfDiscChi2::usableLanes(16) == 16 && ntex >= 1) {
        switch ((ntex + 15) / 16) {
        case 1: return pixelChi2Avx512<1>;
        case 2: return pixelChi2Avx512<2>;
        case 3: return pixelChi2Avx512<3>;
        case kPixelChi2MaxBlocks: return pixelChi2Avx512<kPixelChi2MaxBlocks>;
        default: break;
        }
    }
#endif
    (void)ntex;
    return nullptr;
}

}  // namespace

namespace {

// The similarity distance between the two halves at one pixel, over the labels present in the
// disc: `cntT` holds the whole-disc counts; those of side 1 are given as entered - left.
class SimilarityDistance
{
public:
    SimilarityDistance(int ntex, int norient, int count, const cv::Mat& tsim)
        : ntex_(ntex), weight_(2.0 / count), cntT_(ntex), running_(static_cast<size_t>(ntex) * norient),
          presentBin_(ntex), nzBin_(ntex), nzDiff_(ntex)
    {
        tsim.convertTo(sim_, CV_64F);
        symmetric_ = cv::countNonZero(sim_ != sim_.t()) == 0;
    }

    /// Takes the whole-disc counts T[v] = entered[v] - left[v] and the labels present in the
    /// disc (in increasing order); they hold for every orientation at this pixel.
    void setDisc(const int* entered, const int* left)
    {
        npresent_ = 0;
        for (int v = 0; v < ntex_; ++v) {
            const int t = entered[v] - left[v];
            cntT_[v] = t;
            presentBin_[npresent_] = v;
            npresent_ += t > 0 ? 1 : 0;
        }
    }

    /// The distance with the labels of the last setDisc; the side-1 counts are
    /// entered - left.
    float operator()(const int* entered, const int* left)
    {
        return distance([&](int v) { return entered[v] - left[v]; });
    }

    /// The distance with the side-1 counts kept as sums over regions: those of orientation o,
    /// running o, are (base >= 0 ? running base : 0) + entered - left for the labels present in
    /// the disc (the others are 0 in every region of the disc).
    float advance(const int* entered, const int* left, int o, int base)
    {
        int* running = running_.data() + static_cast<size_t>(o) * ntex_;
        const int* from = base >= 0 ? running_.data() + static_cast<size_t>(base) * ntex_ : nullptr;
        return distance([&](int v) {
            const int cl = (from != nullptr ? from[v] : 0) + entered[v] - left[v];
            running[v] = cl;
            return cl;
        });
    }

private:
    // The distance with the side-1 count of label v given by side1(v), called once per present
    // label in increasing order.
    template <typename Side1>
    float distance(Side1 side1)
    {
        int nz = 0;
        for (int i = 0; i < npresent_; ++i) {
            const int v = presentBin_[i];
            const int cl = side1(v);
            const int cr = cntT_[v] - cl;
            if (cl == cr)
                continue;
            nzBin_[nz] = v;
            nzDiff_[nz] = weight_ * std::abs(cl - cr);
            ++nz;
        }

        double q = 0.0;
        if (symmetric_) {
            // each pair once, doubled
            for (int i = 0; i < nz; ++i) {
                const double* srow = sim_.ptr<double>(nzBin_[i]);
                double acc = 0.0;
                for (int j = 0; j < i; ++j)
                    acc += srow[nzBin_[j]] * nzDiff_[j];
                q += nzDiff_[i] * (2.0 * acc + srow[nzBin_[i]] * nzDiff_[i]);
            }
        } else {
            for (int i = 0; i < nz; ++i) {
                const double* srow = sim_.ptr<double>(nzBin_[i]);
                double acc = 0.0;
                for (int j = 0; j < nz; ++j)
                    acc += srow[nzBin_[j]] * nzDiff_[j];
                q += nzDiff_[i] * acc;
            }
        }
        return static_cast<float>(q);
    }

    int ntex_;
    double weight_;
    bool symmetric_ = false;
    cv::Mat sim_;
    std::vector<int> cntT_;
    std::vector<int> running_;
    int npresent_ = 0;
    std::vector<int> presentBin_;
    std::vector<int> nzBin_;
    std::vector<double> nzDiff_;
};

// One run of a counted region (the side 1 of an orientation, or the whole disc), with the offset
// of that region's counts.
struct CountRun
{
    std::ptrdiff_t leave;
    std::ptrdiff_t enter;
    std::ptrdiff_t counts;
};

// The runs of all regions, interleaved (run 0 of every region, then run 1, ...): neighbouring
// disc rows mostly hold the same labels, so the runs of one region often update the same
// counter one after the other, and each update would wait for the previous one; interleaved,
// updates of other regions fill that wait.
std::vector<CountRun> interleaveRuns(const std::vector<std::vector<Run>>& runs, int nbits)
{
    std::vector<CountRun> merged;
    std::size_t longest = 0;
    for (const std::vector<Run>& r : runs)
        longest = std::max(longest, r.size());
    for (std::size_t i = 0; i < longest; ++i)
        for (std::size_t o = 0; o < runs.size(); ++o)
            if (i < runs[o].size())
                merged.push_back(CountRun{runs[o][i].leave, runs[o][i].enter,
                                         static_cast<std::ptrdiff_t>(o) * nbits});
    return merged;
}

// Moves the counts of every region one column to the right.
template <typename Label>
inline void slideRuns(const std::vector<CountRun>& runs, const Label* c, int* entered, int* left)
{
    for (const CountRun& r : runs) {
        ++left[r.counts + c[r.leave]];
        ++entered[r.counts + c[r.enter]];
    }
}

// A run packed into one 64-bit word, so that a slide loads one word per run instead of three:
// the offset of the counts in bits 0-15, the pixel that leaves in bits 16-39 and the one that
// enters in bits 40-63 (both signed).
constexpr int kPackedCountsBits = 16;
constexpr int kPackedOffsetBits = 24;
constexpr std::ptrdiff_t kPackedOffsetMax = (std::ptrdiff_t{1} << (kPackedOffsetBits - 1)) - 1;

// The runs packed, or nothing when an offset does not fit.
std::vector<std::uint64_t> packRuns(const std::vector<CountRun>& runs)
{
    std::vector<std::uint64_t> packed;
    for (const CountRun& r : runs) {
        if (r.counts < 0 || r.counts >= (std::ptrdiff_t{1} << kPackedCountsBits) || r.leave < -kPackedOffsetMax ||
            r.leave > kPackedOffsetMax || r.enter < -kPackedOffsetMax || r.enter > kPackedOffsetMax)
            return {};
        const std::uint64_t mask = (std::uint64_t{1} << kPackedOffsetBits) - 1;
        packed.push_back(static_cast<std::uint64_t>(r.counts) |
                         ((static_cast<std::uint64_t>(r.leave) & mask) << kPackedCountsBits) |
                         ((static_cast<std::uint64_t>(r.enter) & mask) << (kPackedCountsBits + kPackedOffsetBits)));
    }
    return packed;
}

// slideRuns with the runs packed.
template <typename Label>
inline void slidePackedRuns(const std::vector<std::uint64_t>& runs, const Label* c, int* entered, int* left)
{
    constexpr int kLeaveShift = 64 - kPackedCountsBits - kPackedOffsetBits;
    constexpr int kOffsetShift = 64 - kPackedOffsetBits;
    for (const std::uint64_t word : runs) {
        const std::ptrdiff_t counts = static_cast<std::ptrdiff_t>(word & ((1u << kPackedCountsBits) - 1));
        const std::ptrdiff_t leave = static_cast<std::int64_t>(word << kLeaveShift) >> kOffsetShift;
        const std::ptrdiff_t enter = static_cast<std::int64_t>(word) >> kOffsetShift;
        ++left[counts + c[leave]];
        ++entered[counts + c[enter]];
    }
}

// The runs as three arrays of 32-bit offsets, for the gathering slide.
struct RunArrays
{
    std::vector<std::int32_t> leave, enter, counts;
};

RunArrays runArrays(const std::vector<CountRun>& runs)
{
    RunArrays a;
    for (const CountRun& r : runs) {
        if (r.leave < INT32_MIN || r.leave > INT32_MAX || r.enter < INT32_MIN || r.enter > INT32_MAX ||
            r.counts < 0 || r.counts > INT32_MAX)
            return RunArrays{};
        a.leave.push_back(static_cast<std::int32_t>(r.leave));
        a.enter.push_back(static_cast<std::int32_t>(r.enter));
        a.counts.push_back(static_cast<std::int32_t>(r.counts));
    }
    return a;
}

#if defined(POLARCUT_HALFDISC_X86)
// slideRuns for byte labels, 16 runs at a time: the labels at both ends of the runs are gathered
// and compared, and only the runs whose ends differ are counted. A run that leaves and enters
// the same label adds 1 to both its entered and its left count, which leaves every count
// (entered - left) as it is, so it is skipped. (Each gather reads 4 bytes from a label; the
// label buffer has room behind its last one.)
__attribute__((target("avx512f"))) void slideDifferingAvx512(const RunArrays& runs, const std::uint8_t* c,
                                                            int* entered, int* left, std::int32_t* leaving,
                                                            std::int32_t* entering)
{
    const int n = static_cast<int>(runs.leave.size());
    const __m512i byteMask = _mm512_set1_epi32(0xFF);
    int differing = 0;
    for (int i = 0; i < n; i += 16) {
        const __mmask16 m = n - i >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (n - i)) - 1);
        const __m512i lo = _mm512_maskz_loadu_epi32(m, runs.leave.data() + i);
        const __m512i eo = _mm512_maskz_loadu_epi32(m, runs.enter.data() + i);
        const __m512i lv =
            _mm512_and_si512(_mm512_mask_i32gather_epi32(_mm512_setzero_si512(), m, lo, c, 1), byteMask);
        const __m512i ev =
            _mm512_and_si512(_mm512_mask_i32gather_epi32(_mm512_setzero_si512(), m, eo, c, 1), byteMask);
        const __mmask16 differ = _mm512_mask_cmpneq_epi32_mask(m, lv, ev);
        const __m512i co = _mm512_maskz_loadu_epi32(m, runs.counts.data() + i);
        _mm512_mask_compressstoreu_epi32(leaving + differing, differ, _mm512_add_epi32(lv, co));
        _mm512_mask_compressstoreu_epi32(entering + differing, differ, _mm512_add_epi32(ev, co));
        differing += __builtin_popcount(differ);
    }
    // the differing runs, gathered in one list so that the loop ends once
    for (int k = 0; k < differing; ++k) {
        ++left[leaving[k]];
        ++entered[entering[k]];
    }
}
#endif

// The counted regions of one orientation: the pixels counted in (runs and offsets as they are)
// and those counted out (their runs with entering and leaving swapped), so that its block's
// entered - left is the region's count of "in" minus that of "out".
struct Region
{
    std::vector<Run> runs;
    std::vector<std::ptrdiff_t> in, out;
    int base = -1;  // the orientation whose side-1 counts the block adds to (-1: none)
};

// Adds the runs and offsets of the 8-bit mask `m` (wd x wd) to `region`, counted in or out.
void addToRegion(const cv::Mat& m, int wr, std::ptrdiff_t stride, bool counted, Region& region)
{
    cv::Mat f;
    m.convertTo(f, CV_32F);
    std::vector<Run> runs;
    collectRuns(f, wr, stride, runs, counted ? region.in : region.out);
    for (const Run& r : runs)
        region.runs.push_back(counted ? r : Run{r.enter, r.leave});
}

// What side 1 `to` gains over side 1 `from` (counted in) and what it loses (counted out).
Region changeRegion(const cv::Mat& from, const cv::Mat& to, int base, int wr, std::ptrdiff_t stride)
{
    Region change;
    change.base = base;
    addToRegion(to & ~from, wr, stride, true, change);
    addToRegion(from & ~to, wr, stride, false, change);
    return change;
}

// The blocks of `norient` orientations: each side 1 either as it is, or as its change from the
// side 1 of another orientation, chosen so that the runs to slide are fewest: the orientations
// are taken in the order of a minimum spanning tree grown from "nothing counted" (Prim), each
// one's base taken before it. Neighbouring angles share most of their side 1, so a change is two
// thin wedges. `order` receives the orientations in the order their counts are to be formed.
std::vector<Region> side1Regions(double sigma, const double* theta, int norient, int wr, std::ptrdiff_t stride,
                                 std::vector<int>& order)
{
    std::vector<cv::Mat> side1(norient);
    for (int o = 0; o < norient; ++o)
        side1[o] = halfDisc(sigma, theta[o]).rlmask != 0;

    std::vector<Region> regions(norient);
    for (int o = 0; o < norient; ++o)
        addToRegion(side1[o], wr, stride, true, regions[o]);
    std::vector<char> taken(norient, 0);
    order.clear();
    for (int step = 0; step < norient; ++step) {
        int next = -1;
        for (int o = 0; o < norient; ++o)
            if (!taken[o] && (next < 0 || regions[o].runs.size() < regions[next].runs.size()))
                next = o;
        taken[next] = 1;
        order.push_back(next);
        for (int o = 0; o < norient; ++o) {
            if (taken[o])
                continue;
            Region change = changeRegion(side1[next], side1[o], next, wr, stride);
            if (change.runs.size() < regions[o].runs.size())
                regions[o] = std::move(change);
        }
    }
    return regions;
}

}  // namespace

// All orientations in one pass: the disc slides along every row, keeping the label
// counts L of side 1 of every orientation (as the sums of the regions of side1Regions) and
// those T of the whole disc (as L of the first orientation plus its side 2), each region updated
// only where pixels enter or leave; side 2 is T - L. Rows run in parallel. `raw` receives one h x w float map per angle of `theta`.
void halfDiscGradientsInto(const cv::Mat& tmap, int ntex, double sigma, const double* theta, int norient,
                           const cv::Mat& tsim, int useChi2, std::vector<cv::Mat>& raw)
{
    const int h = tmap.rows, w = tmap.cols;
    raw.resize(norient);
    for (cv::Mat& r : raw) {
        // a map of the right kind held by this call alone is written over, any other replaced
        if (!(r.u != nullptr && r.u->refcount == 1 && r.isContinuous() && r.rows == h && r.cols == w &&
              r.type() == CV_32FC1))
            r.release();
        r.create(h, w, CV_32FC1);  // every pixel is written below
    }

    const HalfDisc disc = halfDisc(sigma, 0.0);
    if (disc.count == 0 || ntex < 1 || norient < 1 || tmap.empty()) {
        for (cv::Mat& r : raw)
            r.setTo(0);
        return;
    }
    const int wr = disc.wr;

    const std::ptrdiff_t stride = w + 2 * wr;  // of the label buffer
    std::vector<int> order;
    std::vector<Region> regions = side1Regions(sigma, theta, norient, wr, stride, order);
    // the whole disc is the first orientation's side 1 (counted alone) plus its side 2, which
    // slides with them as block norient
    const int root = order[0];
    Region side2;
    side2.base = root;
    addToRegion(((disc.rlmask + disc.rrmask) != 0) & ~(halfDisc(sigma, theta[root]).rlmask != 0), wr, stride,
                true, side2);
    regions.push_back(std::move(side2));
    const std::vector<std::ptrdiff_t>& discOffsets = regions.back().in;
    std::vector<std::vector<Run>> blockRuns;
    for (const Region& r : regions)
        blockRuns.push_back(r.runs);

    const bool chi2 = useChi2 == 1;
    const int nbits = ntex + 1;  // the labels and the "no label" marker
    const std::vector<CountRun> allRuns = interleaveRuns(blockRuns, nbits);
    const std::vector<std::uint64_t> packedRuns = packRuns(allRuns);
    const RunArrays runs = ntex <= 255 && halfDiscChi2::widestLanes() >= 16 ? runArrays(allRuns) : RunArrays{};
    const bool gatherSlide = !runs.leave.empty();
    const PixelChi2Fn pixelChi2 = chi2 ? pixelChi2For(ntex) : nullptr;
    std::vector<int> bases(norient);
    for (int o = 0; o < norient; ++o)
        bases[o] = regions[o].base;
    const float weight = static_cast<float>(2.0 / disc.count);

    auto rowPass = [&](const auto& lb) {
    using Label = std::decay_t<decltype(*lb.centre(0))>;
    cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& rows) {
        // counts of block b (a region of orientation b < norient; for b = norient, side 2 of the
        // first one): entered[b nbits + v] - left[b nbits + v], kept apart so that the two updates
        // of a run never wait for each other
        const size_t wholeAt = static_cast<size_t>(norient) * nbits;
        std::vector<int> entered(wholeAt + nbits), left(entered.size());
        std::vector<std::int32_t> leavingAt(gatherSlide ? runs.leave.size() : 0), enteringAt(leavingAt.size());
        std::vector<float> t(chi2 ? ntex : 0), q(chi2 ? ntex : 0);
        std::vector<int> running(chi2 ? static_cast<size_t>(ntex) * norient : 0);
        std::vector<int> wholeCounts(ntex), none(ntex, 0);
        std::unique_ptr<SimilarityDistance> similarity;
        if (!chi2)
            similarity = std::make_unique<SimilarityDistance>(ntex, norient, disc.count, tsim);
        std::vector<float*> out(norient);

        for (int y = rows.start; y < rows.end; ++y) {
            const auto* centre = lb.centre(y);
            for (int o = 0; o < norient; ++o)
                out[o] = raw[o].ptr<float>(y);

            // the counts at the row's first pixel
            std::fill(entered.begin(), entered.end(), 0);
            std::fill(left.begin(), left.end(), 0);
            for (std::ptrdiff_t off : discOffsets)
                ++entered[wholeAt + centre[off]];
            for (int o = 0; o < norient; ++o) {
                const size_t at = static_cast<size_t>(o) * nbits;
                for (std::ptrdiff_t off : regions[o].in)
                    ++entered[at + centre[off]];
                for (std::ptrdiff_t off : regions[o].out)
                    ++left[at + centre[off]];
            }

            const size_t rootAt = static_cast<size_t>(root) * nbits;
            for (int x = 0; x < w; ++x) {
                if (pixelChi2 != nullptr) {
                    pixelChi2(entered.data(), left.data(), nbits, root, norient, ntex, weight, order.data(),
                              bases.data(), norient, running.data(), out.data(), x);
                } else {
                    // the whole disc: side 1 of the root plus its side 2
                    for (int v = 0; v < ntex; ++v)
                        wholeCounts[v] =
                            entered[rootAt + v] - left[rootAt + v] + entered[wholeAt + v] - left[wholeAt + v];
                    if (chi2) {
                        halfDiscChi2::prepare(wholeCounts.data(), none.data(), ntex, weight, t.data(), q.data());
                        for (int o : order) {
                            const size_t at = static_cast<size_t>(o) * nbits;
                            const int b = regions[o].base;
                            out[o][x] = 0.5f * halfDiscChi2::sumRunning(
                                                   t.data(), q.data(),
                                                   b >= 0 ? running.data() + static_cast<size_t>(b) * ntex : nullptr,
                                                   running.data() + static_cast<size_t>(o) * ntex,
                                                   entered.data() + at, left.data() + at, ntex);
                        }
                    } else {
                        similarity->setDisc(wholeCounts.data(), none.data());
                        for (int o : order) {
                            const size_t at = static_cast<size_t>(o) * nbits;
                            out[o][x] =
                                similarity->advance(entered.data() + at, left.data() + at, o, regions[o].base);
                        }
                    }
                }
                if (x + 1 == w)
                    break;
                // slide one column to the right
#if defined(POLARCUT_HALFDISC_X86)
                if constexpr (std::is_same_v<Label, std::uint8_t>) {
                    if (gatherSlide) {
                        slideDifferingAvx512(runs, centre + x, entered.data(), left.data(), leavingAt.data(),
                                             enteringAt.data());
                        continue;
                    }
                }
#endif
                if (!packedRuns.empty())
                    slidePackedRuns(packedRuns, centre + x, entered.data(), left.data());
                else
                    slideRuns(allRuns, centre + x, entered.data(), left.data());
            }
        }
    });
    };
    if (ntex <= 255)
        rowPass(makeLabelBuffer<std::uint8_t>(tmap, ntex, wr));
    else if (ntex <= 65535)
        rowPass(makeLabelBuffer<std::uint16_t>(tmap, ntex, wr));
    else
        rowPass(makeLabelBuffer<int>(tmap, ntex, wr));
}

// The label map as floats, shared when it is float already.
cv::Mat floatLabels(const cv::Mat& tmap)
{
    if (tmap.type() == CV_32FC1)
        return tmap;
    cv::Mat labels;
    tmap.convertTo(labels, CV_32F);
    return labels;
}

// Throws polarcut::Error when `tmap` holds a label that is not an integer in 1..ntex.
// (Rows are checked in parallel; a label that is not an integer anywhere is reported before
// any range.)
void checkLabels(const cv::Mat& tmap, int ntex)
{
    std::atomic<bool> notIntegral{false}, outOfRange{false};
    cv::parallel_for_(cv::Range(0, tmap.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const float* row = tmap.ptr<float>(y);
            for (int x = 0; x < tmap.cols; ++x) {
                const double v = row[x];
                if (v != std::nearbyint(v)) {
                    notIntegral = true;
                    return;
                }
                if (v < 1 || v > ntex)
                    outOfRange = true;
            }
        }
    });
    if (notIntegral)
        throw polarcut::Error("texton labels not integral");
    if (outOfRange)
        throw polarcut::Error("texton labels out of range [1," + std::to_string(ntex) + "]");
}

cv::Mat halfDiscGradient(const cv::Mat& tmap, int ntex, double sigma, double theta,
                         const cv::Mat& tsim, int useChi2)
{
    const cv::Mat labels = floatLabels(tmap);
    if (labels.empty())
        return cv::Mat(labels.size(), CV_32FC1);
    std::vector<cv::Mat> raw;
    halfDiscGradientsInto(labels, ntex, sigma, &theta, 1, tsim, useChi2, raw);
    return raw[0];
}

std::vector<cv::Mat> halfDiscGradients(const cv::Mat& tmap, int ntex, double sigma, const double* theta,
                                       int norient, const cv::Mat& tsim, int useChi2)
{
    const cv::Mat labels = floatLabels(tmap);
    std::vector<cv::Mat> raw;
    halfDiscGradientsInto(labels, ntex, sigma, theta, std::max(0, norient), tsim, useChi2, raw);
    return raw;
}

}  // namespace gradients
