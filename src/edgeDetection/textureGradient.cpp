#include "edgeDetection/textureGradient.h"
#include "base/error.h"
#include "misc/misc.h"
#include "misc/programFolder.h"
#include "edgeDetection/tapCorrelation.h"

// ---- texton assignment -----------------------------------------------------------------------
//
// The data files are read with "%f", one number at a time, so their layout carries no meaning.
// Every response comes from cv::filter2D, anchored at the kernel's centre, run on the h x w
// interior of the image extended by m replicated pixels on every side: the filter reads the
// extension as the interior's neighbours, which gives exactly the correlation of the header.
// Filtering a part of a larger matrix also keeps filter2D on its direct (spatial) path, which for
// these kernel sizes is faster than the Fourier path it takes for a whole image. The image is
// filtered and labelled in bands of rows, the bands in parallel: a band is again a part of the
// extended image, so its responses are those of the whole image.
// Where the processor allows it, the same floats are computed by a correlation of our own that
// does filter2D's arithmetic (see "the filter responses of a band" below).
//
// The nearest-texton search (64 textons x 24 components for every pixel) is the hot loop. It
// runs over rows in parallel and, on x86, over 16 (AVX-512) or 8 (AVX) neighbouring pixels at
// once, four textons at a time so that the additions of independent sums overlap; the pixels
// left at the end of a row take the plain loop. Each lane does the plain loop's own operations in
// its order (subtract, multiply, add, filter by filter, never a fused multiply-add) and textons
// are compared in increasing order with a strict "<", so the labels are bit for bit those of the
// plain loop, ties included.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define POLARCUT_TEXTONS_X86 1
#endif

char filterBin_dirLoc[kFilterDirBufSize];

namespace {

constexpr int kNumFilters = 24;
constexpr int kNumSmallFilters = 12;  // filters 0..11 are 13x13, filters 12..23 are 19x19
constexpr int kSmallSize = 13;
constexpr int kLargeSize = 19;
constexpr int kNumTextons = 64;
constexpr int kTextonsPerPass = 4;    // independent sums kept in flight by the vector search
static_assert(kNumTextons % kTextonsPerPass == 0, "the vector search takes textons in fours");
static_assert(kNumFilters == 2 * kNumSmallFilters, "as many large filters as small ones");

constexpr const char* kSmallBankFile = "texture_filterbank_13.txt";
constexpr const char* kLargeBankFile = "texture_filterbank_19.txt";
constexpr const char* kTextonFile = "textons.txt";

/// A data file read one "%f" number at a time; a file that runs out of numbers (or meets text
/// that is not a number) before the last one needed ends the process.
class NumberFile
{
public:
    NumberFile(const char* name, int needed) : name_(name), needed_(needed) {}
    ~NumberFile() { close(); }
    NumberFile(const NumberFile&) = delete;
    NumberFile& operator=(const NumberFile&) = delete;

    /// Opens the file of this name in filterBin_dirLoc; false if it cannot be opened.
    bool open();
    void close()
    {
        if (file_ != nullptr)
            std::fclose(file_);
        file_ = nullptr;
    }
    /// Reads the next `n` numbers into `dst`.
    void read(float* dst, int n);

private:
    const char* name_;
    int needed_;  // how many numbers the whole file must hold, for the message
    int done_ = 0;
    FILE* file_ = nullptr;
};

bool NumberFile::open()
{
    char filterBankFileName[kFilterDirBufSize];
    int len = std::snprintf(filterBankFileName, sizeof filterBankFileName, "%s/%s", filterBin_dirLoc, name_);
    if (len < 0 || len >= static_cast<int>(sizeof filterBankFileName)) {
        std::fprintf(stderr, "the path of %s beside the running program is too long\n", name_);
        fatalExit();
    }
    file_ = std::fopen(filterBankFileName, "r");
    return file_ != nullptr;
}

void NumberFile::read(float* dst, int n)
{
    for (int j = 0; j < n; ++j, ++done_) {
        if (std::fscanf(file_, "%f", &dst[j]) != 1) {
            std::fprintf(stderr, "%s: only %d of its %d numbers could be read\n", name_, done_, needed_);
            fatalExit();
        }
    }
}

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

}  // namespace

void findWorkDir()
{
    std::string dir;
    try {
        dir = programFolder();
    } catch (const polarcut::Error&) {
        // the link of this process by its number, as the process file system also names it
        std::fprintf(stderr, "cannot read /proc/%d/exe to find the folder of the running program\n",
                     static_cast<int>(getpid()));
        fatalExit();
    }
    if (dir.size() >= sizeof filterBin_dirLoc) {
        std::fprintf(stderr, "the folder of the running program has too long a path\n");
        fatalExit();
    }
    dir.copy(filterBin_dirLoc, dir.size());
    filterBin_dirLoc[dir.size()] = '\0';
}

namespace {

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

// Rows filtered and labelled together: the responses of a band stay in cache, and the whole
// image's 24 responses are never held at once.
constexpr int kBandRows = 16;

// Texton labels of every pixel: the image extended by m replicated pixels on every side, each
// band of rows filtered inside it (a band is a part of the extended image, so the filter reads
// its true neighbours above and below), then every pixel of the band labelled with its nearest
// texton. Bands run in parallel.
cv::Mat labelPixels(const cv::Mat& grayImg, const std::vector<cv::Mat>& filters, const cv::Mat& textons)
{
    cv::Mat tmap(grayImg.size(), CV_32FC1);
    if (grayImg.empty())
        return tmap;
    const int h = grayImg.rows, w = grayImg.cols;
    constexpr int m13 = kSmallSize / 2, m19 = kLargeSize / 2;
    cv::Mat padded13, padded19;
    cv::copyMakeBorder(grayImg, padded13, m13, m13, m13, m13, cv::BORDER_REPLICATE);
    cv::copyMakeBorder(grayImg, padded19, m19, m19, m19, m19, cv::BORDER_REPLICATE);
    const float* tex = textons.ptr<float>();
    const int nbands = (h + kBandRows - 1) / kBandRows;
    bool fused = useFusedFilter();
    for (int i = 0; i < kNumFilters; ++i) {
        const int size = i < kNumSmallFilters ? kSmallSize : kLargeSize;
        fused = fused && filters[i].type() == CV_32FC1 && filters[i].rows == size && filters[i].cols == size;
    }
    std::vector<std::vector<FilterTap>> taps(kNumFilters);
    std::vector<float> bank[2];  // the two sizes' filters together, when they have no zero
    if (fused) {
        for (int i = 0; i < kNumFilters; ++i)
            taps[i] = filterTaps(filters[i]);
        bank[0] = bankWeights(filters, 0, kSmallSize);
        bank[1] = bankWeights(filters, kNumSmallFilters, kLargeSize);
    }
    cv::parallel_for_(cv::Range(0, nbands), [&](const cv::Range& bands) {
        std::vector<cv::Mat> response(kNumFilters);
        const float* resp[kNumFilters];
        for (int b = bands.start; b < bands.end; ++b) {
            const int y0 = b * kBandRows, rows = std::min(kBandRows, h - y0);
            for (int i = 0; i < kNumFilters; ++i) {
                const bool small = i < kNumSmallFilters;
                const cv::Mat& padded = small ? padded13 : padded19;
                const int m = small ? m13 : m19;
                const std::vector<float>& together = bank[small ? 0 : 1];
                if (!together.empty()) {
                    if (i % kNumSmallFilters == 0)
                        correlateBank(padded, m, y0, rows, w, together, &response[i]);
                } else if (fused)
                    correlateFused(padded, m, y0, rows, w, taps[i], response[i]);
                else
                    correlateFilter2D(padded, m, y0, rows, w, filters[i], response[i]);
            }
            for (int y = 0; y < rows; ++y) {
                for (int i = 0; i < kNumFilters; ++i)
                    resp[i] = response[i].ptr<float>(y);
                nearestTextonRow(resp, tex, tmap.ptr<float>(y0 + y), w);
            }
        }
    });
    return tmap;
}

// Reads `count` numbers as "%f" reads them from `text`; false when it holds fewer. `done`
// receives how many were read.
bool parseNumbers(const std::string& text, float* dst, int count, int& done)
{
    const char* p = text.c_str();
    for (done = 0; done < count; ++done) {
        // strtof skips white space and takes what "%f" takes
        char* end = nullptr;
        const float v = std::strtof(p, &end);
        if (end == p)
            return false;
        dst[done] = v;
        p = end;
    }
    return true;
}

// The whole contents of the file `path`; false when it cannot be opened.
bool slurp(const std::string& path, std::string& text)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    std::fclose(f);
    return true;
}

// Builds the bank from the texts of its three files; throws with the file readers' messages.
TextureBank bankFromText(const std::string& text13, const std::string& text19, const std::string& textTextons)
{
    TextureBank bank;
    bank.filters.resize(kNumFilters);
    std::vector<float> numbers13(kNumSmallFilters * kSmallSize * kSmallSize);
    std::vector<float> numbers19((kNumFilters - kNumSmallFilters) * kLargeSize * kLargeSize);
    int done = 0;
    if (!parseNumbers(text13, numbers13.data(), static_cast<int>(numbers13.size()), done))
        throw polarcut::Error(std::string(kSmallBankFile) + ": only " + std::to_string(done) + " of its " +
                              std::to_string(numbers13.size()) + " numbers could be read");
    if (!parseNumbers(text19, numbers19.data(), static_cast<int>(numbers19.size()), done))
        throw polarcut::Error(std::string(kLargeBankFile) + ": only " + std::to_string(done) + " of its " +
                              std::to_string(numbers19.size()) + " numbers could be read");
    for (int i = 0; i < kNumFilters; ++i) {
        const bool small = i < kNumSmallFilters;
        const int size = small ? kSmallSize : kLargeSize;
        const float* src = small ? numbers13.data() + i * size * size
                                 : numbers19.data() + (i - kNumSmallFilters) * size * size;
        bank.filters[i] = cv::Mat(size, size, CV_32FC1, const_cast<float*>(src)).clone();
    }
    bank.textons.create(kNumTextons, kNumFilters, CV_32FC1);
    if (!parseNumbers(textTextons, bank.textons.ptr<float>(), kNumTextons * kNumFilters, done))
        throw polarcut::Error(std::string(kTextonFile) + ": only " + std::to_string(done) + " of its " +
                              std::to_string(kNumTextons * kNumFilters) + " numbers could be read");
    return bank;
}

}  // namespace

cv::Mat assignTextons(const cv::Mat& grayImg)
{
    CV_Assert(grayImg.empty() || grayImg.type() == CV_32FC1);

    // open the filter bank beside the executable
    findWorkDir();
    NumberFile bank13(kSmallBankFile, kNumSmallFilters * kSmallSize * kSmallSize);
    NumberFile bank19(kLargeBankFile, (kNumFilters - kNumSmallFilters) * kLargeSize * kLargeSize);
    bool opened13 = bank13.open();
    bool opened19 = bank19.open();
    if (!opened13 || !opened19) {
        std::fputs("either texture_filterbank_19.txt or texture_filterbank_13.txt or both not found\n", stderr);
        fatalExit();
    }

    // the whole bank, both files to their end, before any filtering
    std::vector<cv::Mat> filters(kNumFilters);
    for (int i = 0; i < kNumFilters; ++i) {
        const bool small = i < kNumSmallFilters;
        const int size = small ? kSmallSize : kLargeSize;
        filters[i].create(size, size, CV_32FC1);
        (small ? bank13 : bank19).read(filters[i].ptr<float>(), size * size);
    }
    bank13.close();
    bank19.close();

    // the texton table
    NumberFile textonFile(kTextonFile, kNumTextons * kNumFilters);
    if (!textonFile.open()) {
        std::fputs("textons.txt not found", stderr);
        fatalExit();
    }
    cv::Mat textons(kNumTextons, kNumFilters, CV_32FC1);
    textonFile.read(textons.ptr<float>(), kNumTextons * kNumFilters);
    textonFile.close();

    return labelPixels(grayImg, filters, textons);
}

cv::Mat assignTextons(const cv::Mat& grayImg, const TextureBank& bank)
{
    CV_Assert(grayImg.empty() || grayImg.type() == CV_32FC1);
    CV_Assert(bank.filters.size() == static_cast<size_t>(kNumFilters) && bank.textons.rows == kNumTextons &&
              bank.textons.cols == kNumFilters && bank.textons.type() == CV_32FC1);
    return labelPixels(grayImg, bank.filters, bank.textons);
}

TextureBank loadTextureBank(const std::string& folder)
{
    const std::string dir = folder.empty() ? "." : folder;
    std::string text13, text19, textTextons;
    const bool opened13 = slurp(dir + "/" + kSmallBankFile, text13);
    const bool opened19 = slurp(dir + "/" + kLargeBankFile, text19);
    if (!opened13 || !opened19)
        throw polarcut::Error("either texture_filterbank_19.txt or texture_filterbank_13.txt or both not found");
    if (!slurp(dir + "/" + kTextonFile, textTextons))
        throw polarcut::Error("textons.txt not found");
    return bankFromText(text13, text19, textTextons);
}

const TextureBank& builtinTextureBank()
{
    // made once, on first use, from the data compiled into the library; never changed after
    static const TextureBank bank = bankFromText(builtinTextureText(kSmallBankFile),
                                                 builtinTextureText(kLargeBankFile),
                                                 builtinTextureText(kTextonFile));
    return bank;
}

// ---- texture gradient ------------------------------------------------------------------------

#include <cmath>
#include <cstdio>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "edgeDetection/discRadii.h"
#include "edgeDetection/savgol.h"

namespace {

// Number of texton labels.
constexpr int kTextureLabels = 64;

}  // namespace

std::vector<cv::Mat> detTG(const cv::Mat& im, int norient, double* gtheta)
{
    return detTGRun(im, norient, gtheta, programRun(), nullptr);
}

std::vector<cv::Mat> detTGRun(const cv::Mat& im, int norient, double* gtheta, const GradientRun& run,
                              const TextureBank* bank)
{
    return detTGRunInto(im, norient, gtheta, run, bank, {});
}

std::vector<cv::Mat> detTGRunInto(const cv::Mat& im, int norient, double* gtheta, const GradientRun& run,
                                  const TextureBank* bank, std::vector<cv::Mat> buffers)
{
    const double imDiag =
        std::sqrt(static_cast<double>(im.rows) * im.rows + static_cast<double>(im.cols) * im.cols);

    // grey level in [0, 1]
    cv::Mat grey = greyUnit(im);

    // texton labels 1..64
    const cv::Mat tmap = bank != nullptr ? assignTextons(grey, *bank) : assignTextons(grey);
    grey.release();

    const cv::Mat noSimilarity;  // the chi-squared path never reads it
    if (!run.printProgress)
        return tgmoRunInto(tmap, kTextureLabels, kTextureRadius * imDiag, gtheta, norient, noSimilarity, 1, run,
                           std::move(buffers));
    std::printf("\n\ttexture:");
    return tgmoInto(tmap, kTextureLabels, kTextureRadius * imDiag, gtheta, norient, noSimilarity, 1,
                    std::move(buffers));
}
