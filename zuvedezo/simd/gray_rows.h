// Gray of 24-bit rows from each pixel's three bytes (channel order does not
// matter): kind 0 the smallest, 1 the largest, 2 the middle one, 3 the mean
// to the nearest ((a + b + c + 1) / 3, cut), 4 the mean of smallest and largest.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/avx512.h"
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
namespace detail {

// Byte permutes taking channel c of 64 pixels out of their three 64-byte
// blocks: from the first two blocks, then (under the mask) from the third.
struct SplitVbmi {
    alignas(64) uint8_t ab[3][64];
    alignas(64) uint8_t c[3][64];
    uint64_t from_c[3];
};

inline const SplitVbmi &SplitOf64() {
    static const SplitVbmi k = [] {
        SplitVbmi s{};
        for (int ch = 0; ch < 3; ++ch) {
            s.from_c[ch] = 0;
            for (int i = 0; i < 64; ++i) {
                const int at = 3 * i + ch;
                s.ab[ch][i] = uint8_t(at & 127);
                s.c[ch][i] = uint8_t(at >= 128 ? at - 128 : 0);
                if (at >= 128) s.from_c[ch] |= uint64_t(1) << i;
            }
        }
        return s;
    }();
    return k;
}

struct Channels512 {
    __m512i r, g, b;
};

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline Channels512 Split64(const SplitVbmi &k,
                                                                                  const uint8_t *s) {
    const __m512i a = _mm512_loadu_si512(s), b = _mm512_loadu_si512(s + 64), c = _mm512_loadu_si512(s + 128);
    __m512i ch[3];
    for (int i = 0; i < 3; ++i) {
        const __m512i lo = _mm512_permutex2var_epi8(a, _mm512_load_si512(k.ab[i]), b);
        ch[i] = _mm512_mask_permutexvar_epi8(lo, k.from_c[i], _mm512_load_si512(k.c[i]), c);
    }
    return {ch[0], ch[1], ch[2]};
}

// (x0 + x1 + x2 + 1) / 3 of 64 byte lanes.
__attribute__((target("avx512f,avx512bw"))) inline __m512i Mean512(__m512i x0, __m512i x1, __m512i x2) {
    const __m512i Z = _mm512_setzero_si512(), one = _mm512_set1_epi16(1), third = _mm512_set1_epi16(21846);
    const __m512i lo = _mm512_add_epi16(_mm512_add_epi16(_mm512_unpacklo_epi8(x0, Z), _mm512_unpacklo_epi8(x1, Z)),
                                        _mm512_add_epi16(_mm512_unpacklo_epi8(x2, Z), one));
    const __m512i hi = _mm512_add_epi16(_mm512_add_epi16(_mm512_unpackhi_epi8(x0, Z), _mm512_unpackhi_epi8(x1, Z)),
                                        _mm512_add_epi16(_mm512_unpackhi_epi8(x2, Z), one));
    // Unpacking and packing both work within 128-bit lanes: the order comes back.
    return _mm512_packus_epi16(_mm512_mulhi_epu16(lo, third), _mm512_mulhi_epu16(hi, third));
}

// (x0 + x1 + x2 + 1) / 3 of 16 byte lanes.
__attribute__((target("ssse3"))) inline __m128i Mean128(__m128i x0, __m128i x1, __m128i x2) {
    const __m128i Z = _mm_setzero_si128(), one = _mm_set1_epi16(1), third = _mm_set1_epi16(21846);
    const __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(x0, Z), _mm_unpacklo_epi8(x1, Z)),
                                     _mm_add_epi16(_mm_unpacklo_epi8(x2, Z), one));
    const __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(x0, Z), _mm_unpackhi_epi8(x1, Z)),
                                     _mm_add_epi16(_mm_unpackhi_epi8(x2, Z), one));
    return _mm_packus_epi16(_mm_mulhi_epu16(lo, third), _mm_mulhi_epu16(hi, third));
}

// Kind 3 with fewer byte shuffles than the channel split: each pixel's
// first two bytes go to one 16-bit lane and are summed by a multiply-add, the
// third is zero-extended beside them, and one two-source permute gathers the
// results.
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
        for (int i = 0; i < 3; ++i) _mm_prefetch(reinterpret_cast<const char *>(q + 3072 + 64 * i), _MM_HINT_T0);
        const __m512i a = _mm512_loadu_si512(q), b = _mm512_loadu_si512(q + 64), c = _mm512_loadu_si512(q + 128);
        _mm512_storeu_si512(d + x, _mm512_permutex2var_epi8(MeanOfHalf(k, 0, a, b), gather, MeanOfHalf(k, 1, b, c)));
    }
    return x;
}

}  // namespace detail

template <int Kind>
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline size_t GrayRowVbmi(const uint8_t *s, uint8_t *d,
                                                                                  size_t n) {
    const detail::SplitVbmi &k = detail::SplitOf64();
    const __m512i lsb = _mm512_set1_epi8(1);
    size_t x = 0;
    for (; x + 64 <= n; x += 64) {
        const detail::Channels512 c = detail::Split64(k, s + 3 * x);
        __m512i v;
        if constexpr (Kind == 0) {
            v = _mm512_min_epu8(_mm512_min_epu8(c.r, c.g), c.b);
        } else if constexpr (Kind == 1) {
            v = _mm512_max_epu8(_mm512_max_epu8(c.r, c.g), c.b);
        } else if constexpr (Kind == 2) {
            v = _mm512_max_epu8(_mm512_min_epu8(c.r, c.g), _mm512_min_epu8(_mm512_max_epu8(c.r, c.g), c.b));
        } else {
            static_assert(Kind != 3, "kind 3 has its own row (MeanGrayRowVbmi)");
            const __m512i lo = _mm512_min_epu8(_mm512_min_epu8(c.r, c.g), c.b);
            const __m512i hi = _mm512_max_epu8(_mm512_max_epu8(c.r, c.g), c.b);
            v = _mm512_sub_epi8(_mm512_avg_epu8(lo, hi), _mm512_and_si512(_mm512_xor_si512(lo, hi), lsb));
        }
        _mm512_storeu_si512(d + x, v);
    }
    return x;
}

// 16 pixels a step; returns the pixels done.
template <int Kind>
__attribute__((target("ssse3"))) inline size_t GrayRowSsse3(const uint8_t *s, uint8_t *d, size_t n) {
    const detail::SplitMasks &k = detail::Split();
    const __m128i lsb = _mm_set1_epi8(1);
    size_t x = 0;
    for (; x + 16 <= n; x += 16) {
        const detail::Channels128 c = detail::Split16(k, s + 3 * x);
        __m128i v;
        if constexpr (Kind == 0) {
            v = _mm_min_epu8(_mm_min_epu8(c.r, c.g), c.b);
        } else if constexpr (Kind == 1) {
            v = _mm_max_epu8(_mm_max_epu8(c.r, c.g), c.b);
        } else if constexpr (Kind == 2) {
            v = _mm_max_epu8(_mm_min_epu8(c.r, c.g), _mm_min_epu8(_mm_max_epu8(c.r, c.g), c.b));
        } else if constexpr (Kind == 3) {
            v = detail::Mean128(c.r, c.g, c.b);
        } else {
            const __m128i lo = _mm_min_epu8(_mm_min_epu8(c.r, c.g), c.b), hi = _mm_max_epu8(_mm_max_epu8(c.r, c.g), c.b);
            // (lo + hi) >> 1 without the carry: the rounding-up average less the odd bit.
            v = _mm_sub_epi8(_mm_avg_epu8(lo, hi), _mm_and_si128(_mm_xor_si128(lo, hi), lsb));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + x), v);
    }
    return x;
}

#endif

template <int Kind>
inline void GrayRowOfKind(const uint8_t *s, uint8_t *d, size_t n) {
    size_t x = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (HaveVbmi()) {
        if constexpr (Kind == 3) x = detail::MeanGrayRowVbmi(s, d, n);
        else x = GrayRowVbmi<Kind>(s, d, n);
    }
    if (HaveSsse3()) x += GrayRowSsse3<Kind>(s + 3 * x, d + x, n - x);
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
