// Gray of 24-bit rows from each pixel's three bytes (channel order does not
// matter): kind 0 the smallest, 1 the largest, 2 the middle one, 3 the mean
// to the nearest ((a + b + c + 1) / 3, cut), 4 the mean of smallest and largest.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/cpu.h"
#include "simd/rgb_rows.h"

namespace zsimd {

template <int Kind>
inline uint8_t GrayOfPixel(uint8_t a, uint8_t b, uint8_t c) {
    const uint8_t lo = a < b ? (a < c ? a : c) : (b < c ? b : c);
    const uint8_t hi = a > b ? (a > c ? a : c) : (b > c ? b : c);
    if constexpr (Kind == 0) return lo;
    else if constexpr (Kind == 1) return hi;
    else if constexpr (Kind == 2) return uint8_t(a + b + c - lo - hi);
    else if constexpr (Kind == 3) return uint8_t(((uint32_t(a) + b + c + 1) * 21846u) >> 16);
    else return uint8_t((unsigned(lo) + hi) >> 1);
}

#if defined(__x86_64__) || defined(__i386__)
// 16 pixels a step; returns the pixels done.
template <int Kind>
__attribute__((target("ssse3"))) inline size_t GrayRowSsse3(const uint8_t *s, uint8_t *d, size_t n) {
    const detail::SplitMasks &k = detail::Split();
    const __m128i Z = _mm_setzero_si128(), one = _mm_set1_epi16(1), third = _mm_set1_epi16(21846);
    const __m128i lsb = _mm_set1_epi8(1);
    size_t x = 0;
    for (; x + 16 <= n; x += 16) {
        const __m128i *p = reinterpret_cast<const __m128i *>(s + 3 * x);
        const __m128i a = _mm_loadu_si128(p), b = _mm_loadu_si128(p + 1), c = _mm_loadu_si128(p + 2);
        const __m128i r = detail::Channel(k, 0, a, b, c), g = detail::Channel(k, 1, a, b, c),
                      u = detail::Channel(k, 2, a, b, c);
        __m128i v;
        if constexpr (Kind == 0) {
            v = _mm_min_epu8(_mm_min_epu8(r, g), u);
        } else if constexpr (Kind == 1) {
            v = _mm_max_epu8(_mm_max_epu8(r, g), u);
        } else if constexpr (Kind == 2) {
            v = _mm_max_epu8(_mm_min_epu8(r, g), _mm_min_epu8(_mm_max_epu8(r, g), u));
        } else if constexpr (Kind == 3) {
            auto mean = [&](__m128i x0, __m128i x1, __m128i x2) {
                const __m128i sum = _mm_add_epi16(_mm_add_epi16(x0, x1), _mm_add_epi16(x2, one));
                return _mm_mulhi_epu16(sum, third);
            };
            const __m128i lo = mean(_mm_unpacklo_epi8(r, Z), _mm_unpacklo_epi8(g, Z), _mm_unpacklo_epi8(u, Z));
            const __m128i hi = mean(_mm_unpackhi_epi8(r, Z), _mm_unpackhi_epi8(g, Z), _mm_unpackhi_epi8(u, Z));
            v = _mm_packus_epi16(lo, hi);
        } else {
            const __m128i lo = _mm_min_epu8(_mm_min_epu8(r, g), u), hi = _mm_max_epu8(_mm_max_epu8(r, g), u);
            // (lo + hi) >> 1 without the carry: the rounding-up average less the odd bit.
            v = _mm_sub_epi8(_mm_avg_epu8(lo, hi), _mm_and_si128(_mm_xor_si128(lo, hi), lsb));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + x), v);
    }
    return x;
}
#endif

#if defined(__x86_64__) || defined(__i386__)
// Kinds 3 and 1 of the same pixels, 16 a step; returns the pixels done.
__attribute__((target("ssse3"))) inline size_t GrayMeanAndMaxSsse3(const uint8_t *s, uint8_t *mean, uint8_t *max,
                                                                   size_t n) {
    const detail::SplitMasks &k = detail::Split();
    const __m128i Z = _mm_setzero_si128(), one = _mm_set1_epi16(1), third = _mm_set1_epi16(21846);
    size_t x = 0;
    for (; x + 16 <= n; x += 16) {
        const __m128i *p = reinterpret_cast<const __m128i *>(s + 3 * x);
        const __m128i a = _mm_loadu_si128(p), b = _mm_loadu_si128(p + 1), c = _mm_loadu_si128(p + 2);
        const __m128i r = detail::Channel(k, 0, a, b, c), g = detail::Channel(k, 1, a, b, c),
                      u = detail::Channel(k, 2, a, b, c);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(max + x), _mm_max_epu8(_mm_max_epu8(r, g), u));
        const __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(r, Z), _mm_unpacklo_epi8(g, Z)),
                                         _mm_add_epi16(_mm_unpacklo_epi8(u, Z), one));
        const __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(r, Z), _mm_unpackhi_epi8(g, Z)),
                                         _mm_add_epi16(_mm_unpackhi_epi8(u, Z), one));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(mean + x),
                         _mm_packus_epi16(_mm_mulhi_epu16(lo, third), _mm_mulhi_epu16(hi, third)));
    }
    return x;
}
#endif

// Kind 3 into mean and kind 1 into max from one read of the row.
inline void GrayMeanAndMaxRow(const uint8_t *s, uint8_t *mean, uint8_t *max, size_t n) {
    size_t x = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (HaveSsse3()) x = GrayMeanAndMaxSsse3(s, mean, max, n);
#endif
    for (; x < n; ++x) {
        mean[x] = GrayOfPixel<3>(s[3 * x], s[3 * x + 1], s[3 * x + 2]);
        max[x] = GrayOfPixel<1>(s[3 * x], s[3 * x + 1], s[3 * x + 2]);
    }
}

template <int Kind>
inline void GrayRowOfKind(const uint8_t *s, uint8_t *d, size_t n) {
    size_t x = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (HaveSsse3()) x = GrayRowSsse3<Kind>(s, d, n);
#endif
    for (; x < n; ++x) d[x] = GrayOfPixel<Kind>(s[3 * x], s[3 * x + 1], s[3 * x + 2]);
}

// Kinds 0 to 4; any other counts as 0.
inline void GrayRow(int kind, const uint8_t *s, uint8_t *d, size_t n) {
    switch (kind) {
    case 1: return GrayRowOfKind<1>(s, d, n);
    case 2: return GrayRowOfKind<2>(s, d, n);
    case 3: return GrayRowOfKind<3>(s, d, n);
    case 4: return GrayRowOfKind<4>(s, d, n);
    default: return GrayRowOfKind<0>(s, d, n);
    }
}

}  // namespace zsimd
