// tapCorrelation: a row of a correlation with a kernel given as its non-zero taps, 16 pixels to
// an AVX-512 register (used by the parabola fit and the texton filters).
//
// Each output pixel sums weight * sample over the taps in the order given, starting from 0: as a
// multiply and an add (TapSum::Separate, the same bits as the plain loop) or as one fused
// multiply-add (TapSum::Fused, the arithmetic of cv::filter2D). Whole blocks of 128 pixels are
// read without masks, then what is left in masked blocks of 64 (masked lanes read nothing).
#pragma once

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define POLARCUT_TAPS_X86 1
#endif

/// A non-zero coefficient of a kernel and its place.
struct KernelTap
{
    int row;     ///< kernel row
    int column;  ///< kernel column, also the offset in an extended source row
    float weight;
};

enum class TapSum
{
    Separate,  ///< acc + weight * sample, rounded twice
    Fused      ///< fma(sample, weight, acc)
};

#if defined(POLARCUT_TAPS_X86)
/// out[x..w-1]: tap (row, column) reads rows[row][x + column].
template <TapSum Sum>
__attribute__((target("avx512f"))) inline void correlateTapsAvx512(const float* const* rows, const KernelTap* taps,
                                                                   int ntaps, float* out, int x, int w)
{
    constexpr int kWide = 128;
    for (; x + kWide <= w; x += kWide) {
        __m512 acc[8];
        for (int i = 0; i < 8; ++i)
            acc[i] = _mm512_setzero_ps();
        for (int t = 0; t < ntaps; ++t) {
            const __m512 k = _mm512_set1_ps(taps[t].weight);
            const float* s = rows[taps[t].row] + taps[t].column + x;
            for (int i = 0; i < 8; ++i) {
                const __m512 v = _mm512_loadu_ps(s + 16 * i);
                if constexpr (Sum == TapSum::Fused)
                    acc[i] = _mm512_fmadd_ps(v, k, acc[i]);
                else
                    acc[i] = _mm512_add_ps(acc[i], _mm512_mul_ps(k, v));
            }
        }
        for (int i = 0; i < 8; ++i)
            _mm512_storeu_ps(out + x + 16 * i, acc[i]);
    }
    constexpr int kBlock = 64;
    for (; x < w; x += kBlock) {
        __mmask16 m[4];
        for (int i = 0; i < 4; ++i) {
            const int left = w - (x + 16 * i);
            m[i] = left >= 16 ? __mmask16(0xFFFF) : left <= 0 ? __mmask16(0) : __mmask16((1u << left) - 1);
        }
        __m512 acc[4];
        for (int i = 0; i < 4; ++i)
            acc[i] = _mm512_setzero_ps();
        for (int t = 0; t < ntaps; ++t) {
            const __m512 k = _mm512_set1_ps(taps[t].weight);
            const float* s = rows[taps[t].row] + taps[t].column + x;
            for (int i = 0; i < 4; ++i) {
                const __m512 v = _mm512_maskz_loadu_ps(m[i], s + 16 * i);
                if constexpr (Sum == TapSum::Fused)
                    acc[i] = _mm512_fmadd_ps(v, k, acc[i]);
                else
                    acc[i] = _mm512_add_ps(acc[i], _mm512_mul_ps(k, v));
            }
        }
        for (int i = 0; i < 4; ++i)
            _mm512_mask_storeu_ps(out + x + 16 * i, m[i], acc[i]);
    }
}
#endif
