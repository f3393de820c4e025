// Row loops that lift 24-bit pixels where a gray companion row is light.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/cpu.h"

namespace zsimd {

namespace detail {

inline void LiftWhereLightScalar(const uint8_t *s, const uint8_t *g, uint8_t level, uint8_t add, uint8_t *d,
                                 size_t n) {
    for (size_t x = 0; x < n; ++x) {
        const unsigned a = g[x] >= level ? add : 0;
        for (int c = 0; c < 3; ++c) {
            const unsigned v = s[3 * x + c] + a;
            d[3 * x + c] = uint8_t(v > 255 ? 255 : v);
        }
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Sixteen pixels a step: the gray bytes' light mask spread over their three channels.
__attribute__((target("ssse3"))) inline size_t LiftWhereLightSsse3(const uint8_t *s, const uint8_t *g,
                                                                     uint8_t level, uint8_t add, uint8_t *d,
                                                                     size_t n) {
    const __m128i L = _mm_set1_epi8(char(level)), A = _mm_set1_epi8(char(add));
    size_t x = 0;
    for (; x + 16 <= n; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(g + x));
        const PixelBlocks light = SpreadOverPixels(_mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, L), v), A));
        const __m128i *p = reinterpret_cast<const __m128i *>(s + 3 * x);
        __m128i *q = reinterpret_cast<__m128i *>(d + 3 * x);
        _mm_storeu_si128(q, _mm_adds_epu8(_mm_loadu_si128(p), light.b[0]));
        _mm_storeu_si128(q + 1, _mm_adds_epu8(_mm_loadu_si128(p + 1), light.b[1]));
        _mm_storeu_si128(q + 2, _mm_adds_epu8(_mm_loadu_si128(p + 2), light.b[2]));
    }
    return x;
}
#endif

}  // namespace detail

// d = s with `add` added to each channel (saturating at 255) of the pixels
// whose gray g[x] is at least `level`; n pixels of 3 bytes. d may be s.
inline void LiftWhereLight(const uint8_t *s, const uint8_t *g, uint8_t level, uint8_t add, uint8_t *d, size_t n) {
    size_t x = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (HaveSsse3()) x = detail::LiftWhereLightSsse3(s, g, level, add, d, n);
#endif
    detail::LiftWhereLightScalar(s + 3 * x, g + x, level, add, d + 3 * x, n - x);
}

}  // namespace zsimd
