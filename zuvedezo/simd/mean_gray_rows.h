// Kind-3 gray (GrayOfPixel<3>, the rounded mean of the three bytes) of 24-bit
// rows with fewer byte shuffles than the channel split: each pixel's first two
// bytes go to one 16-bit lane and are summed by a multiply-add, the third is
// zero-extended beside them, and one two-source permute gathers the results.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/avx512.h"
#include "simd/gray_rows.h"

namespace zsimd {

#if defined(__x86_64__) || defined(__i386__)
namespace detail {

struct MeanVbmi {
    alignas(64) uint8_t first_two[2][64];  // pixels 0..31 from blocks 0 and 1, 32..63 from blocks 1 and 2
    alignas(64) uint8_t third[2][64];
    alignas(64) uint8_t gather[64];  // low byte of each 16-bit result, pixels in order
};

inline const MeanVbmi &MeanOf64() {
    static const MeanVbmi k = [] {
        MeanVbmi m{};
        for (int h = 0; h < 2; ++h)
            for (int i = 0; i < 32; ++i) {
                const int at = 3 * (32 * h + i) - 64 * h;  // within the two blocks read
                m.first_two[h][2 * i] = uint8_t(at);
                m.first_two[h][2 * i + 1] = uint8_t(at + 1);
                m.third[h][2 * i] = uint8_t(at + 2);
                m.third[h][2 * i + 1] = 0;  // zeroed by the mask
            }
        for (int j = 0; j < 64; ++j) m.gather[j] = uint8_t(j < 32 ? 2 * j : 64 + 2 * (j - 32));
        return m;
    }();
    return k;
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i MeanOfHalf(const MeanVbmi &k, int h, __m512i x,
                                                                                 __m512i y) {
    const __m512i ones = _mm512_set1_epi8(1), one = _mm512_set1_epi16(1), third = _mm512_set1_epi16(21846);
    const __m512i two = _mm512_permutex2var_epi8(x, _mm512_load_si512(k.first_two[h]), y);
    const __m512i last = _mm512_maskz_permutex2var_epi8(0x5555555555555555ull, x, _mm512_load_si512(k.third[h]), y);
    const __m512i sum = _mm512_add_epi16(_mm512_add_epi16(_mm512_maddubs_epi16(two, ones), last), one);
    return _mm512_mulhi_epu16(sum, third);
}

// 64 pixels a step; returns the pixels done.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline size_t MeanGrayRowVbmi(const uint8_t *s, uint8_t *d,
                                                                                     size_t n) {
    const MeanVbmi &k = MeanOf64();
    const __m512i gather = _mm512_load_si512(k.gather);
    size_t x = 0;
    for (; x + 64 <= n; x += 64) {
        const uint8_t *q = s + 3 * x;
        // Ahead by a few kilobytes, into the next row near the end: the work
        // between rows would otherwise leave the reads waiting.
        for (int k = 0; k < 3; ++k) _mm_prefetch(reinterpret_cast<const char *>(q + 3072 + 64 * k), _MM_HINT_T0);
        const __m512i a = _mm512_loadu_si512(q), b = _mm512_loadu_si512(q + 64), c = _mm512_loadu_si512(q + 128);
        _mm512_storeu_si512(d + x, _mm512_permutex2var_epi8(MeanOfHalf(k, 0, a, b), gather, MeanOfHalf(k, 1, b, c)));
    }
    return x;
}

}  // namespace detail
#endif

// GrayRow (3, s, d, n).
inline void MeanGrayRow(const uint8_t *s, uint8_t *d, size_t n) {
    size_t x = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (HaveVbmi()) x = detail::MeanGrayRowVbmi(s, d, n);
#endif
    GrayRow(3, s + 3 * x, d + x, n - x);
}

}  // namespace zsimd
