// The smallest byte of each 24-bit pixel (gray kind 0) and, from the same
// read of the row, whether any pixel's largest and smallest bytes differ by
// more than a bound.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/avx512.h"
#include "simd/gray_rows.h"
#include "simd/rgb_rows.h"

namespace zsimd {

#if defined(__x86_64__) || defined(__i386__)
namespace detail {

// 64 pixels a step; *spread set when one of them spreads more than t.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline size_t GrayMinSpreadVbmi(const uint8_t *s, uint8_t *d,
                                                                                       size_t n, uint8_t t,
                                                                                       bool *spread) {
    const SplitVbmi &k = SplitOf64();
    const __m512i T = _mm512_set1_epi8(char(t));
    __mmask64 over = 0;
    size_t x = 0;
    for (; x + 64 <= n; x += 64) {
        const Channels512 c = Split64(k, s + 3 * x);
        const __m512i lo = _mm512_min_epu8(_mm512_min_epu8(c.r, c.g), c.b);
        const __m512i hi = _mm512_max_epu8(_mm512_max_epu8(c.r, c.g), c.b);
        over |= _mm512_cmpgt_epu8_mask(_mm512_sub_epi8(hi, lo), T);
        _mm512_storeu_si512(d + x, lo);
    }
    *spread = over != 0;
    return x;
}

}  // namespace detail
#endif

// d[x] = smallest byte of pixel x of s; true when some pixel's largest byte
// exceeds its smallest by more than t.
inline bool GrayMinRowSpread(const uint8_t *s, uint8_t *d, size_t n, uint8_t t) {
    size_t x = 0;
    bool spread = false;
#if defined(__x86_64__) || defined(__i386__)
    if (HaveVbmi()) x = detail::GrayMinSpreadVbmi(s, d, n, t, &spread);
#endif
    GrayRow(0, s + 3 * x, d + x, n - x);
    return AnySpreadAbove(s + 3 * x, n - x, t) || spread;
}

}  // namespace zsimd
