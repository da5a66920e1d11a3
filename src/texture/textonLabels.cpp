// textonLabels: the filter responses of a grey image and the nearest texton of every pixel (see
// textons.h).
//
// Every response comes from cv::filter2D, anchored at the kernel's centre, run on the h x w
// interior of the image extended by m replicated pixels on every side: the filter reads the
// extension as the interior's neighbours, which gives exactly the correlation of the header.
// Filtering a part of a larger matrix also keeps filter2D on its direct (spatial) path, which for
// these kernel sizes is faster than the Fourier path it takes for a whole image. The image is
// filtered in bands of rows, the bands in parallel: a band is again a part of the extended image,
// so its responses are those of the whole image. assignTextons labels each band as soon as it is
// filtered; filterResponses keeps every band's responses and nearestTextons labels them after.
// Where the processor allows it, the same floats are computed by a correlation of our own that
// does filter2D's arithmetic (see "the filter responses of a band" below).
//
// The nearest-texton search (64 textons x 24 components for every pixel) is the hot loop. It
// runs over rows in parallel and, on x86, over 16 (AVX-512) or 8 (AVX) neighbouring pixels at
// once, four textons at a time so that the additions of independent sums overlap; the pixels
// left at the end of a row take the plain loop. Each lane does the plain loop's own operations in
#include "texture/textons.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "base/error.h"
#include "base/tapCorrelation.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define POLARCUT_TEXTONS_X86 1
#endif

namespace {

constexpr int kNumFilters = kTextureFilters;
constexpr int kNumSmallFilters = kTextureFiltersPerSize;  // filters 0..11 are 13x13, filters 12..23 are 19x19
constexpr int kSmallSize = 13;
constexpr int kLargeSize = 19;
constexpr int kNumTextons = kTextureTextons;
constexpr int kTextonsPerPass = 4;    // independent sums kept in flight by the vector search
static_assert(kNumTextons % kTextonsPerPass == 0, "the vector search takes textons in fours");
static_assert(kNumFilters == 2 * kNumSmallFilters, "as many large filters as small ones");

// ---- nearest texton of a run of pixels ----
//
// Each function labels the pixels x..w-1 of one row that it can take whole and returns the first
// pixel it left; `resp` holds the 24 response rows, `tex` the 64 x 24 texton table, row-major.

#if defined(__GNUC__) && !defined(__clang__)
#define POLARCUT_NO_FP_CONTRACT __attribute__((optimize("fp-contract=off")))
#else
#define POLARCUT_NO_FP_CONTRACT
#endif

POLARCUT_NO_FP_CONTRACT
int nearestScalar(const float* const* resp, const float* tex, float* labels, int x, int w)
{
#if defined(__clang__)
#pragma clang fp contract(off)
#endif
    for (; x < w; ++x) {
        float best = std::numeric_limits<float>::infinity();
        int bestK = 0;
        for (int k = 0; k < kNumTextons; ++k) {
            const float* t = tex + k * kNumFilters;
            float d = 0.f;
            for (int i = 0; i < kNumFilters; ++i) {
                float e = t[i] - resp[i][x];
                d += e * e;
            }
            if (d < best) {
                best = d;
                bestK = k;
            }
        }
        labels[x] = static_cast<float>(bestK + 1);
    }
    return x;
}

#if defined(POLARCUT_TEXTONS_X86)
__attribute__((target("avx"))) int nearestAvx(const float* const* resp, const float* tex, float* labels,
                                              int x, int w)
{
    constexpr int kLanes = 8;
    for (; x + kLanes <= w; x += kLanes) {
        __m256 r[kNumFilters];
        for (int i = 0; i < kNumFilters; ++i)
            r[i] = _mm256_loadu_ps(resp[i] + x);
        __m256 best = _mm256_set1_ps(std::numeric_limits<float>::infinity());
        __m256 bestK = _mm256_setzero_ps();
        for (int k = 0; k < kNumTextons; k += kTextonsPerPass) {
            const float* t = tex + k * kNumFilters;
            __m256 d[kTextonsPerPass];
            for (int j = 0; j < kTextonsPerPass; ++j)
                d[j] = _mm256_setzero_ps();
            for (int i = 0; i < kNumFilters; ++i) {
                for (int j = 0; j < kTextonsPerPass; ++j) {
                    __m256 e = _mm256_sub_ps(_mm256_broadcast_ss(t + j * kNumFilters + i), r[i]);
                    d[j] = _mm256_add_ps(d[j], _mm256_mul_ps(e, e));
                }
            }
            // in increasing texton order, so an equal distance keeps the lower texton
            for (int j = 0; j < kTextonsPerPass; ++j) {
                __m256 nearer = _mm256_cmp_ps(d[j], best, _CMP_LT_OQ);
                best = _mm256_blendv_ps(best, d[j], nearer);
                bestK = _mm256_blendv_ps(bestK, _mm256_set1_ps(static_cast<float>(k + j)), nearer);
            }
        }
        _mm256_storeu_ps(labels + x, _mm256_add_ps(bestK, _mm256_set1_ps(1.f)));
    }
    return x;
}

__attribute__((target("avx512f"))) int nearestAvx512(const float* const* resp, const float* tex, float* labels,
                                                     int x, int w)
{
    constexpr int kLanes = 16;
    for (; x + kLanes <= w; x += kLanes) {
        __m512 r[kNumFilters];
        for (int i = 0; i < kNumFilters; ++i)
            r[i] = _mm512_loadu_ps(resp[i] + x);
        __m512 best = _mm512_set1_ps(std::numeric_limits<float>::infinity());
        __m512 bestK = _mm512_setzero_ps();
        for (int k = 0; k < kNumTextons; k += kTextonsPerPass) {
            const float* t = tex + k * kNumFilters;
            __m512 d[kTextonsPerPass];
            for (int j = 0; j < kTextonsPerPass; ++j)
                d[j] = _mm512_setzero_ps();
            for (int i = 0; i < kNumFilters; ++i) {
                for (int j = 0; j < kTextonsPerPass; ++j) {
                    __m512 e = _mm512_sub_ps(_mm512_set1_ps(t[j * kNumFilters + i]), r[i]);
                    d[j] = _mm512_add_ps(d[j], _mm512_mul_ps(e, e));
                }
            }
            for (int j = 0; j < kTextonsPerPass; ++j) {
                __mmask16 nearer = _mm512_cmp_ps_mask(d[j], best, _CMP_LT_OQ);
                best = _mm512_mask_blend_ps(nearer, best, d[j]);
                bestK = _mm512_mask_blend_ps(nearer, bestK, _mm512_set1_ps(static_cast<float>(k + j)));
            }
        }
        _mm512_storeu_ps(labels + x, _mm512_add_ps(bestK, _mm512_set1_ps(1.f)));
    }
    return x;
}
#endif

/// Labels the w pixels of one row (`labels`) with 1 + the index of their nearest texton, from
/// the 24 response rows `resp`.
void nearestTextonRow(const float* const* resp, const float* tex, float* labels, int w)
{
#if defined(POLARCUT_TEXTONS_X86)
    static const bool haveAvx512 = cv::checkHardwareSupport(CV_CPU_AVX_512F);
    static const bool haveAvx = cv::checkHardwareSupport(CV_CPU_AVX);
#endif
    int x = 0;
#if defined(POLARCUT_TEXTONS_X86)
    if (haveAvx512)
        x = nearestAvx512(resp, tex, labels, x, w);
    if (haveAvx)
        x = nearestAvx(resp, tex, labels, x, w);
#endif
    nearestScalar(resp, tex, labels, x, w);
}

// ---- the filter responses of a band ----
//
// cv::filter2D correlates in float with a fused multiply-add per non-zero coefficient, in the
// kernel's row-major order, starting from 0: r = fma(s_k, f_k, r). Where the processor has
// AVX-512, a band's responses are computed here the same way, 16 pixels to a register and 128
// at a time, which gives the same floats in far less time. Whether they are the same is checked
// once against filter2D itself on a random image (with a zero coefficient and a row tail); when
// they are not (an OpenCV that does not fuse, say), filter2D serves.

using FilterTap = KernelTap;

std::vector<FilterTap> filterTaps(const cv::Mat& filter)
{
    std::vector<FilterTap> taps;
    for (int r = 0; r < filter.rows; ++r)
        for (int c = 0; c < filter.cols; ++c)
            if (filter.at<float>(r, c) != 0.0f)
                taps.push_back(FilterTap{r, c, filter.at<float>(r, c)});
    return taps;
}

// The responses of `rows` rows from row `y0` of an image of width `w` that `padded` holds with
// a margin of `m` on every side, to the filter whose taps are `taps` (a (2m + 1)^2 kernel), into
// `response` (rows x w).
void correlateFused(const cv::Mat& padded, int m, int y0, int rows, int w, const std::vector<FilterTap>& taps,
                    cv::Mat& response)
{
#if defined(POLARCUT_TEXTONS_X86)
    response.create(rows, w, CV_32FC1);
    const float* src[kLargeSize];
    for (int y = 0; y < rows; ++y) {
        for (int r = 0; r <= 2 * m; ++r)
            src[r] = padded.ptr<float>(y0 + y + r);
        correlateTapsAvx512<TapSum::Fused>(src, taps.data(), static_cast<int>(taps.size()), response.ptr<float>(y), 0, w);
    }
#else
    (void)padded, (void)m, (void)y0, (void)rows, (void)w, (void)taps, (void)response;
#endif
}

#if defined(POLARCUT_TEXTONS_X86)
// All filters of one size at once, when none of them has a zero coefficient: every source
// vector is loaded once and used by each filter, whose taps still come in its own row-major
// order, so each response gets the same fused operations as correlateTapsAvx512 gives it.
// `weights` holds, tap by tap (row-major), the coefficient of every filter; out[i] is the row of
// filter i.
__attribute__((target("avx512f"))) void correlateBankAvx512(const float* const* rows, int size, const float* weights,
                                                           float* const* out, int w)
{
    constexpr int kFilters = kNumSmallFilters;
    int x = 0;
    for (; x + 32 <= w; x += 32) {
        __m512 acc[kFilters][2];
        for (int i = 0; i < kFilters; ++i)
            acc[i][0] = acc[i][1] = _mm512_setzero_ps();
        const float* wt = weights;
        for (int r = 0; r < size; ++r) {
            for (int c = 0; c < size; ++c, wt += kFilters) {
                const float* s = rows[r] + c + x;
                const __m512 a = _mm512_loadu_ps(s);
                const __m512 b = _mm512_loadu_ps(s + 16);
                for (int i = 0; i < kFilters; ++i) {
                    const __m512 k = _mm512_set1_ps(wt[i]);
                    acc[i][0] = _mm512_fmadd_ps(a, k, acc[i][0]);
                    acc[i][1] = _mm512_fmadd_ps(b, k, acc[i][1]);
                }
            }
        }
        for (int i = 0; i < kFilters; ++i) {
            _mm512_storeu_ps(out[i] + x, acc[i][0]);
            _mm512_storeu_ps(out[i] + x + 16, acc[i][1]);
        }
    }
    for (; x < w; x += 16) {
        const int left = w - x;
        const __mmask16 m = left >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << left) - 1);
        __m512 acc[kFilters];
        for (int i = 0; i < kFilters; ++i)
            acc[i] = _mm512_setzero_ps();
        const float* wt = weights;
        for (int r = 0; r < size; ++r) {
            for (int c = 0; c < size; ++c, wt += kFilters) {
                const __m512 a = _mm512_maskz_loadu_ps(m, rows[r] + c + x);
                for (int i = 0; i < kFilters; ++i)
                    acc[i] = _mm512_fmadd_ps(a, _mm512_set1_ps(wt[i]), acc[i]);
            }
        }
        for (int i = 0; i < kFilters; ++i)
            _mm512_mask_storeu_ps(out[i] + x, m, acc[i]);
    }
}
#endif

// The coefficients of the filters first .. first + 11 (all `size` x `size`), tap by tap, or
// nothing when one of them has a zero coefficient (which filter2D would skip).
std::vector<float> bankWeights(const std::vector<cv::Mat>& filters, int first, int size)
{
    std::vector<float> weights;
    weights.reserve(static_cast<size_t>(size) * size * kNumSmallFilters);
    for (int r = 0; r < size; ++r)
        for (int c = 0; c < size; ++c)
            for (int i = first; i < first + kNumSmallFilters; ++i) {
                const float v = filters[i].at<float>(r, c);
                if (v == 0.0f)
                    return {};
                weights.push_back(v);
            }
    return weights;
}

// The responses of `rows` rows from row `y0` to the 12 filters of one size, whose coefficients
// `weights` holds tap by tap, into response[0 .. 11].
void correlateBank(const cv::Mat& padded, int m, int y0, int rows, int w, const std::vector<float>& weights,
                   cv::Mat* response)
{
#if defined(POLARCUT_TEXTONS_X86)
    const float* src[kLargeSize];
    float* out[kNumSmallFilters];
    for (int i = 0; i < kNumSmallFilters; ++i)
        response[i].create(rows, w, CV_32FC1);
    for (int y = 0; y < rows; ++y) {
        for (int r = 0; r <= 2 * m; ++r)
            src[r] = padded.ptr<float>(y0 + y + r);
        for (int i = 0; i < kNumSmallFilters; ++i)
            out[i] = response[i].ptr<float>(y);
        correlateBankAvx512(src, 2 * m + 1, weights.data(), out, w);
    }
#else
    (void)padded, (void)m, (void)y0, (void)rows, (void)w, (void)weights, (void)response;
#endif
}

// The band's response to one filter as filter2D gives it.
void correlateFilter2D(const cv::Mat& padded, int m, int y0, int rows, int w, const cv::Mat& filter,
                       cv::Mat& response)
{
    cv::filter2D(padded(cv::Rect(m, m + y0, w, rows)), response, CV_32F, filter, cv::Point(-1, -1), 0,
                 cv::BORDER_REPLICATE);
}

// True when correlateFused gives filter2D's floats on this machine.
bool fusedFilterAgrees()
{
#if defined(POLARCUT_TEXTONS_X86)
    if (!cv::checkHardwareSupport(CV_CPU_AVX_512F))
        return false;
    cv::RNG rng(0x5eed);
    for (int size : {kSmallSize, kLargeSize}) {
        const int m = size / 2, w = 150, h = 3;  // 150: a whole block of 128, then a tail
        cv::Mat filter(size, size, CV_32FC1), grey(h, w, CV_32FC1), padded, expected, got;
        rng.fill(filter, cv::RNG::UNIFORM, -1.0, 1.0);
        filter.at<float>(1, 2) = 0.0f;
        rng.fill(grey, cv::RNG::UNIFORM, 0.0, 1.0);
        cv::copyMakeBorder(grey, padded, m, m, m, m, cv::BORDER_REPLICATE);
        correlateFilter2D(padded, m, 0, h, w, filter, expected);
        correlateFused(padded, m, 0, h, w, filterTaps(filter), got);
        if (std::memcmp(expected.ptr(), got.ptr(), expected.total() * expected.elemSize()) != 0)
            return false;
    }
    return true;
#else
    return false;
#endif
}

bool useFusedFilter()
{
    static const bool agrees = fusedFilterAgrees();
    return agrees;
}

// Rows filtered (and labelled) together: in assignTextons the responses of a band stay in cache,
// and the whole image's 24 responses are never held at once.
constexpr int kBandRows = 16;

// How the 24 responses of one image are computed: the image extended by m replicated pixels on
// every side (m = 6 and 9), and the fastest of the ways above that gives filter2D's floats.
class BandFilter
{
public:
    BandFilter(const cv::Mat& grey, const std::vector<cv::Mat>& filters);

    /// The responses of rows y0 .. y0 + rows - 1 to every filter, into response[0 .. 23]
    /// ((re)created rows x w, or filled where they already are rows x w CV_32FC1).
    void band(int y0, int rows, cv::Mat* response) const;

private:
    static constexpr int m13 = kSmallSize / 2, m19 = kLargeSize / 2;
    const std::vector<cv::Mat>& filters_;
    int w_;
    cv::Mat padded13_, padded19_;
    bool fused_;
    std::vector<std::vector<FilterTap>> taps_;
    std::vector<float> bank_[2];  // the two sizes' filters together, when they have no zero
};

BandFilter::BandFilter(const cv::Mat& grey, const std::vector<cv::Mat>& filters)
    : filters_(filters), w_(grey.cols), fused_(useFusedFilter()), taps_(kNumFilters)
{
    cv::copyMakeBorder(grey, padded13_, m13, m13, m13, m13, cv::BORDER_REPLICATE);
    cv::copyMakeBorder(grey, padded19_, m19, m19, m19, m19, cv::BORDER_REPLICATE);
    if (fused_) {
        for (int i = 0; i < kNumFilters; ++i)
            taps_[i] = filterTaps(filters[i]);
        bank_[0] = bankWeights(filters, 0, kSmallSize);
        bank_[1] = bankWeights(filters, kNumSmallFilters, kLargeSize);
    }
}

void BandFilter::band(int y0, int rows, cv::Mat* response) const
{
    for (int i = 0; i < kNumFilters; ++i) {
        const bool small = i < kNumSmallFilters;
        const cv::Mat& padded = small ? padded13_ : padded19_;
        const int m = small ? m13 : m19;
        const std::vector<float>& together = bank_[small ? 0 : 1];
        if (!together.empty()) {
            if (i % kNumSmallFilters == 0)
                correlateBank(padded, m, y0, rows, w_, together, &response[i]);
        } else if (fused_)
            correlateFused(padded, m, y0, rows, w_, taps_[i], response[i]);
        else
            correlateFilter2D(padded, m, y0, rows, w_, filters_[i], response[i]);
    }
}

// Labels rows y0 .. y0 + rows - 1 of `tmap`; resp(i, y) is the row of response i that belongs to
// row y0 + y.
template <class ResponseRow>
void labelBand(int y0, int rows, const float* tex, cv::Mat& tmap, ResponseRow resp)
{
    const float* rowResp[kNumFilters];
    for (int y = 0; y < rows; ++y) {
        for (int i = 0; i < kNumFilters; ++i)
            rowResp[i] = resp(i, y);
        nearestTextonRow(rowResp, tex, tmap.ptr<float>(y0 + y), tmap.cols);
    }
}

void requireGrey(const cv::Mat& grey)
{
    if (!grey.empty() && grey.type() != CV_32FC1)
        throw polarcut::Error("the texton assignment takes a one-channel 32-bit float grey image");
}

void requireFilters(const std::vector<cv::Mat>& filters)
{
    bool ok = filters.size() == static_cast<size_t>(kNumFilters);
    for (int i = 0; ok && i < kNumFilters; ++i) {
        const int size = i < kNumSmallFilters ? kSmallSize : kLargeSize;
        ok = filters[i].type() == CV_32FC1 && filters[i].rows == size && filters[i].cols == size;
    }
    if (!ok)
        throw polarcut::Error("a texture bank holds twelve 13x13 and twelve 19x19 float filters");
}

void requireTextons(const cv::Mat& textons)
{
    if (textons.rows != kNumTextons || textons.cols != kNumFilters || textons.type() != CV_32FC1 ||
        !textons.isContinuous())
        throw polarcut::Error("a texton table holds 64 textons of 24 float components");
}

int bandCount(int h) { return (h + kBandRows - 1) / kBandRows; }

}  // namespace

std::vector<cv::Mat> filterResponses(const cv::Mat& grey, const std::vector<cv::Mat>& filters,
                                     TextonObserver* observer)
{
    requireGrey(grey);
    requireFilters(filters);
    const int h = grey.rows, w = grey.cols;
    // one block for all 24: freed and asked for again at the next image of the same size, one
    // block is handed back by the allocator as it stands, where 24 would go back to the system
    cv::Mat block(kNumFilters * h, w, CV_32FC1);
    std::vector<cv::Mat> responses(kNumFilters);
    for (int i = 0; i < kNumFilters; ++i)
        responses[i] = block.rowRange(i * h, (i + 1) * h);
    if (!grey.empty()) {
        // each band is filtered straight into its rows of the whole responses
        const BandFilter filter(grey, filters);
        cv::parallel_for_(cv::Range(0, bandCount(h)), [&](const cv::Range& bands) {
            cv::Mat part[kNumFilters];
            for (int b = bands.start; b < bands.end; ++b) {
                const int y0 = b * kBandRows, rows = std::min(kBandRows, h - y0);
                for (int i = 0; i < kNumFilters; ++i)
                    part[i] = responses[i].rowRange(y0, y0 + rows);
                filter.band(y0, rows, part);
            }
        });
    }
    if (observer != nullptr)
        observer->responsesComputed(responses);
    return responses;
}

cv::Mat nearestTextons(const std::vector<cv::Mat>& responses, const cv::Mat& textons)
{
    requireTextons(textons);
    bool ok = responses.size() == static_cast<size_t>(kNumFilters);
    for (int i = 0; ok && i < kNumFilters; ++i)
        ok = responses[i].type() == CV_32FC1 && responses[i].size() == responses[0].size();
    if (!ok)
        throw polarcut::Error("the nearest textons need 24 float responses of one size");
    cv::Mat tmap(responses[0].size(), CV_32FC1);
    const float* tex = textons.ptr<float>();
    cv::parallel_for_(cv::Range(0, bandCount(tmap.rows)), [&](const cv::Range& bands) {
        for (int b = bands.start; b < bands.end; ++b) {
            const int y0 = b * kBandRows, rows = std::min(kBandRows, tmap.rows - y0);
            labelBand(y0, rows, tex, tmap,
                      [&](int i, int y) { return responses[i].ptr<float>(y0 + y); });
        }
    });
    return tmap;
}

cv::Mat assignTextons(const cv::Mat& grey, const TextureBank& bank)
{
    requireGrey(grey);
    requireFilters(bank.filters);
    requireTextons(bank.textons);
    cv::Mat tmap(grey.size(), CV_32FC1);
    if (grey.empty())
        return tmap;
    // every band filtered, then labelled while its responses are in cache
    const int h = grey.rows;
    const BandFilter filter(grey, bank.filters);
    const float* tex = bank.textons.ptr<float>();
    cv::parallel_for_(cv::Range(0, bandCount(h)), [&](const cv::Range& bands) {
        cv::Mat response[kNumFilters];
        for (int b = bands.start; b < bands.end; ++b) {
            const int y0 = b * kBandRows, rows = std::min(kBandRows, h - y0);
            filter.band(y0, rows, response);
            labelBand(y0, rows, tex, tmap, [&](int i, int y) { return response[i].ptr<float>(y); });
        }
    });
    return tmap;
}
