// Row loops of square-window minima and maxima taken row by row: a byte row
// folded into another, the minimum of five neighbouring bytes of a row, and
// the contrast 255 - (g - m) of a row against the minimum of five rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/avx512.h"
#include "simd/cpu.h"

namespace zsimd {

namespace detail {

inline uint8_t Min2(uint8_t a, uint8_t b) { return a < b ? a : b; }

#if defined(__x86_64__) || defined(__i386__)
// Unaligned load: the callers read one row at several neighbouring offsets, so the addresses
// cannot all fall on a 32-byte boundary.
__attribute__((target("avx2"))) inline __m256i Load32(const uint8_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// d[x] = min(s[x - 2 .. x + 2]) for x in [2, n - 2); returns the first x not done.
__attribute__((target("avx512f,avx512bw"))) inline size_t MinOfFiveAvx512(const uint8_t *s, uint8_t *d, size_t n) {
    size_t x = 2;
    // The furthest load starts at s + x + 2 and ends at s[x + 65], hence the extra 2 in the bound.
    // With n = 70 one step does 2..65 and returns 66, leaving 66 and 67 to the caller's byte loop.
    for (; x + 64 + 2 <= n; x += 64) {
        const __m512i a = _mm512_min_epu8(_mm512_loadu_si512(s + x - 2), _mm512_loadu_si512(s + x - 1));
        const __m512i b = _mm512_min_epu8(_mm512_loadu_si512(s + x), _mm512_loadu_si512(s + x + 1));
        _mm512_storeu_si512(d + x, _mm512_min_epu8(_mm512_min_epu8(a, b), _mm512_loadu_si512(s + x + 2)));
    }
    return x;
}

// Same contract in 32-byte steps. As in the wider form, d must not overlap s: a step reads s from
// x - 2, and the step before it has already stored d at those two places.
__attribute__((target("avx2"))) inline size_t MinOfFiveAvx2(const uint8_t *s, uint8_t *d, size_t n) {
    size_t x = 2;
    for (; x + 32 + 2 <= n; x += 32) {
        const __m256i a = _mm256_min_epu8(Load32(s + x - 2), Load32(s + x - 1));
        const __m256i b = _mm256_min_epu8(Load32(s + x), Load32(s + x + 1));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + x), _mm256_min_epu8(_mm256_min_epu8(a, b), Load32(s + x + 2)));
    }
    return x;
}

__attribute__((target("avx512f,avx512bw"))) inline size_t ContrastAvx512(const uint8_t *g, const uint8_t *const r[5],
                                                                         uint8_t *d, size_t n) {
    size_t x = 0;
    const __m512i full = _mm512_set1_epi8(char(255));
    for (; x + 64 <= n; x += 64) {
        const __m512i m = _mm512_min_epu8(
            _mm512_min_epu8(_mm512_min_epu8(_mm512_loadu_si512(r[0] + x), _mm512_loadu_si512(r[1] + x)),
                            _mm512_min_epu8(_mm512_loadu_si512(r[2] + x), _mm512_loadu_si512(r[3] + x))),
            _mm512_loadu_si512(r[4] + x));
        const __m512i v = _mm512_loadu_si512(g + x);
        // While m <= g nothing overflows the byte: g = 200 and m = 50 give 255 - 200 = 55, then 55
        // + 50 = 105, which is 255 - 150. A larger m would wrap modulo 256, as the cast in the
        // caller's byte loop also does.
        _mm512_storeu_si512(d + x, _mm512_add_epi8(_mm512_sub_epi8(full, v), m));
    }
    return x;
}

// A step loads from all six rows before it stores at the same offset, so d may be exactly g or one
// of the r rows, but not a shifted overlap of them.
__attribute__((target("avx2"))) inline size_t ContrastAvx2(const uint8_t *g, const uint8_t *const r[5], uint8_t *d,
                                                           size_t n) {
    size_t x = 0;
    const __m256i full = _mm256_set1_epi8(char(255));
    for (; x + 32 <= n; x += 32) {
        const __m256i m = _mm256_min_epu8(_mm256_min_epu8(_mm256_min_epu8(Load32(r[0] + x), Load32(r[1] + x)),
                                                          _mm256_min_epu8(Load32(r[2] + x), Load32(r[3] + x))),
                                          Load32(r[4] + x));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + x), _mm256_add_epi8(_mm256_sub_epi8(full, Load32(g + x)), m));
    }
    return x;
}
// Max is a template argument, so the choice between the two operations is fixed at compile time
// and costs the loop no branch.
template <bool Max>
__attribute__((target("avx512f,avx512bw"))) inline size_t FoldAvx512(uint8_t *d, const uint8_t *s, size_t n) {
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m512i a = _mm512_loadu_si512(d + i), b = _mm512_loadu_si512(s + i);
        _mm512_storeu_si512(d + i, Max ? _mm512_max_epu8(a, b) : _mm512_min_epu8(a, b));
    }
    return i;
}

template <bool Max>
__attribute__((target("avx2"))) inline size_t FoldAvx2(uint8_t *d, const uint8_t *s, size_t n) {
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i a = Load32(d + i), b = Load32(s + i);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + i), Max ? _mm256_max_epu8(a, b) : _mm256_min_epu8(a, b));
    }
    return i;
}
#endif

}  // namespace detail

// d[i] = min(d[i], s[i]) over n bytes (with Max, the larger).
template <bool Max>
inline void FoldBytes(uint8_t *d, const uint8_t *s, size_t n) {
    // Counts the bytes already folded. For n = 200 the AVX-512 helper does 192 and the byte loop
    // the last 8; with that helper a row shorter than 64 goes wholly through the byte loop.
    size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (HaveAvx512bw()) i = detail::FoldAvx512<Max>(d, s, n);
    else if (HaveAvx2()) i = detail::FoldAvx2<Max>(d, s, n);
#endif
    for (; i < n; ++i) d[i] = Max ? (d[i] < s[i] ? s[i] : d[i]) : (s[i] < d[i] ? s[i] : d[i]);
}

// d[x] = minimum of s over the window x - 2 .. x + 2 clipped to [0, n).
inline void MinOfFive(const uint8_t *s, uint8_t *d, size_t n) {
    using detail::Min2;
    // With fewer than four bytes the edge formulas at the end would read s[3] or s[n - 4] outside
    // the row, so short rows take this clipped loop. n = 0 writes nothing.
    if (n <= 4) {
        for (size_t x = 0; x < n; ++x) {
            uint8_t v = 255;
            // x is unsigned, so x - 2 would wrap to a huge index for x of 0 or 1; the window
            // starts at 0 there.
            for (size_t q = x >= 2 ? x - 2 : 0; q < n && q <= x + 2; ++q) v = Min2(v, s[q]);
            d[x] = v;
        }
        return;
    }
    size_t x = 2;
#if defined(__x86_64__) || defined(__i386__)
    if (HaveAvx512bw()) x = detail::MinOfFiveAvx512(s, d, n);
    else if (HaveAvx2()) x = detail::MinOfFiveAvx2(s, d, n);
#endif
    // Finishes the inner positions up to n - 3, from wherever the vector helper stopped, or from 2
    // without one.
    for (; x + 2 < n; ++x) d[x] = Min2(Min2(Min2(s[x - 2], s[x - 1]), Min2(s[x], s[x + 1])), s[x + 2]);
    d[0] = Min2(Min2(s[0], s[1]), s[2]);
    // The window of d[1] is that of d[0] plus s[3], so d[0] must be written first; d[n - 2] leans
    // on d[n - 1] the same way. For 9 4 7 2 8 6, d[0] = 4 and d[1] = min(4, 2) = 2.
    d[1] = Min2(d[0], s[3]);
    d[n - 1] = Min2(Min2(s[n - 3], s[n - 2]), s[n - 1]);
    d[n - 2] = Min2(d[n - 1], s[n - 4]);
}

// d[x] = 255 - (g[x] - m) with m the minimum of r[0..4][x]; every m <= g[x].
inline void ContrastToMinimum(const uint8_t *g, const uint8_t *const r[5], uint8_t *d, size_t n) {
    using detail::Min2;
    size_t x = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (HaveAvx512bw()) x = detail::ContrastAvx512(g, r, d, n);
    else if (HaveAvx2()) x = detail::ContrastAvx2(g, r, d, n);
#endif
    for (; x < n; ++x) {
        const uint8_t m = Min2(Min2(Min2(r[0][x], r[1][x]), Min2(r[2][x], r[3][x])), r[4][x]);
        d[x] = uint8_t(255 - (g[x] - m));
    }
}

}  // namespace zsimd
