// Row loops over 24-bit pixels judged by their three channels together.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/cpu.h"

namespace zsimd {

namespace detail {

inline uint8_t Max3(const uint8_t *p) {
    const uint8_t a = p[0] > p[1] ? p[0] : p[1];
    return a > p[2] ? a : p[2];
}

inline uint8_t Min3(const uint8_t *p) {
    const uint8_t a = p[0] < p[1] ? p[0] : p[1];
    return a < p[2] ? a : p[2];
}

#if defined(__x86_64__) || defined(__i386__)
// Byte shuffles taking channel c of 16 pixels out of their three 16-byte blocks.
struct SplitMasks {
    __m128i m[3][3];  // [channel][block]
};

__attribute__((target("ssse3"))) inline const SplitMasks &Split() {
    static const SplitMasks k = [] {
        SplitMasks s;
        for (int c = 0; c < 3; ++c)
            for (int b = 0; b < 3; ++b) {
                alignas(16) int8_t v[16];
                for (int i = 0; i < 16; ++i) {
                    const int at = 3 * i + c - 16 * b;
                    v[i] = at >= 0 && at < 16 ? int8_t(at) : int8_t(-128);
                }
                s.m[c][b] = _mm_load_si128(reinterpret_cast<const __m128i *>(v));
            }
        return s;
    }();
    return k;
}

__attribute__((target("ssse3"))) inline __m128i Channel(const SplitMasks &k, int c, __m128i a, __m128i b, __m128i d) {
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, k.m[c][0]), _mm_shuffle_epi8(b, k.m[c][1])),
                        _mm_shuffle_epi8(d, k.m[c][2]));
}

struct Channels128 {
    __m128i r, g, b;
};

// The three channels of the 16 pixels at s.
__attribute__((target("ssse3"))) inline Channels128 Split16(const SplitMasks &k, const uint8_t *s) {
    const __m128i *p = reinterpret_cast<const __m128i *>(s);
    const __m128i a = _mm_loadu_si128(p), b = _mm_loadu_si128(p + 1), d = _mm_loadu_si128(p + 2);
    return {Channel(k, 0, a, b, d), Channel(k, 1, a, b, d), Channel(k, 2, a, b, d)};
}

// True as soon as a pixel spreads more than t; *done: the pixels checked otherwise.
__attribute__((target("ssse3"))) inline bool AnySpreadAboveSsse3(const uint8_t *s, size_t n, uint8_t t, size_t *done) {
    const SplitMasks &k = Split();
    const __m128i T = _mm_set1_epi8(char(t)), Z = _mm_setzero_si128();
    size_t x = 0;
    for (; x + 16 <= n; x += 16) {
        const Channels128 c = Split16(k, s + 3 * x);
        const __m128i hi = _mm_max_epu8(_mm_max_epu8(c.r, c.g), c.b), lo = _mm_min_epu8(_mm_min_epu8(c.r, c.g), c.b);
        const __m128i over = _mm_subs_epu8(_mm_subs_epu8(hi, lo), T);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(over, Z)) != 0xFFFF) {
            *done = x;
            return true;
        }
    }
    *done = x;
    return false;
}

// Sixteen pixels a step: all three channels below `below` makes the pixel white.
__attribute__((target("ssse3"))) inline size_t WhiteWhereDarkSsse3(const uint8_t *s, uint8_t below, uint8_t *d,
                                                                  size_t n) {
    const SplitMasks &k = Split();
    const __m128i B = _mm_set1_epi8(char(below - 1));
    size_t x = 0;
    for (; x + 16 <= n; x += 16) {
        const Channels128 c = Split16(k, s + 3 * x);
        const __m128i hi = _mm_max_epu8(_mm_max_epu8(c.r, c.g), c.b);
        const PixelBlocks dark = SpreadOverPixels(_mm_cmpeq_epi8(_mm_min_epu8(hi, B), hi));
        __m128i *q = reinterpret_cast<__m128i *>(d + 3 * x);
        _mm_storeu_si128(q, _mm_or_si128(_mm_loadu_si128(q), dark.b[0]));
        _mm_storeu_si128(q + 1, _mm_or_si128(_mm_loadu_si128(q + 1), dark.b[1]));
        _mm_storeu_si128(q + 2, _mm_or_si128(_mm_loadu_si128(q + 2), dark.b[2]));
    }
    return x;
}
#endif

}  // namespace detail

// True when some pixel of the n has max(channel) - min(channel) > t.
inline bool AnySpreadAbove(const uint8_t *s, size_t n, uint8_t t) {
    size_t x = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (HaveSsse3() && detail::AnySpreadAboveSsse3(s, n, t, &x)) return true;
#endif
    for (; x < n; ++x)
        if (detail::Max3(s + 3 * x) - detail::Min3(s + 3 * x) > t) return true;
    return false;
}

// d's pixel set to white where all three channels of s's pixel are below
// `below` (1..255); n pixels of 3 bytes. d may be s.
inline void WhiteWhereDark(const uint8_t *s, uint8_t below, uint8_t *d, size_t n) {
    size_t x = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (HaveSsse3()) x = detail::WhiteWhereDarkSsse3(s, below, d, n);
#endif
    for (; x < n; ++x)
        if (detail::Max3(s + 3 * x) < below) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = 255;
}

}  // namespace zsimd
