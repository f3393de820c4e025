// Row loop whitening 24-bit pixels whose smallest channel lies outside a
// band chosen by their largest channel (a saturation range, for one).
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/avx512.h"
#include "simd/cpu.h"
#include "simd/gray_rows.h"

namespace zsimd {

// Per largest channel hi, the smallest channels lo kept: low[hi] <= lo <= high[hi]
// (an empty band has low above high).
struct ChannelBands {
    uint8_t low[256];
    uint8_t high[256];
};

namespace detail {

inline void WhiteOutsideBandsScalar(uint8_t *p, size_t n, const ChannelBands &b) {
    for (size_t x = 0; x < n; ++x, p += 3) {
        const uint8_t a = p[0], c = p[1], d = p[2];
        const uint8_t hi = a > c ? (a > d ? a : d) : (c > d ? c : d);
        const uint8_t lo = a < c ? (a < d ? a : d) : (c < d ? c : d);
        if (lo < b.low[hi] || lo > b.high[hi]) p[0] = p[1] = p[2] = 255;
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Byte permutes spreading the verdict of 64 pixels back over their three
// bytes: byte j of block k takes pixel (64k + j) / 3.
struct SpreadPermutes {
    __m512i spread[3];
};

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline SpreadPermutes MakeSpreadPermutes() {
    SpreadPermutes t;
    alignas(64) uint8_t v[64];
    for (int c = 0; c < 3; ++c) {
        for (int j = 0; j < 64; ++j) v[j] = uint8_t((64 * c + j) / 3);
        t.spread[c] = _mm512_load_si512(v);
    }
    return t;
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline const SpreadPermutes &Permutes() {
    static const SpreadPermutes k = MakeSpreadPermutes();
    return k;
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i Lookup256(const __m512i t[4], __m512i i) {
    const __m512i a = _mm512_permutex2var_epi8(t[0], i, t[1]), b = _mm512_permutex2var_epi8(t[2], i, t[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(i), a, b);
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline size_t WhiteOutsideBandsVbmi(uint8_t *p, size_t n,
                                                                                          const ChannelBands &b) {
    const SplitVbmi &split = SplitOf64();
    const SpreadPermutes &k = Permutes();
    __m512i lowT[4], highT[4];
    for (int i = 0; i < 4; ++i) {
        lowT[i] = _mm512_loadu_si512(b.low + 64 * i);
        highT[i] = _mm512_loadu_si512(b.high + 64 * i);
    }
    size_t x = 0;
    for (; x + 64 <= n; x += 64) {
        uint8_t *q = p + 3 * x;
        const Channels512 ch = Split64(split, q);
        const __m512i hi = _mm512_max_epu8(_mm512_max_epu8(ch.r, ch.g), ch.b);
        const __m512i lo = _mm512_min_epu8(_mm512_min_epu8(ch.r, ch.g), ch.b);
        const __mmask64 kept =
            _mm512_cmpge_epu8_mask(lo, Lookup256(lowT, hi)) & _mm512_cmple_epu8_mask(lo, Lookup256(highT, hi));
        if (kept == ~__mmask64(0)) continue;
        // (The zero-masked permute keeps this compiler from warning of an undefined source.)
        const __m512i white = _mm512_movm_epi8(~kept);
        const __mmask64 all = ~__mmask64(0);
        for (int j = 0; j < 3; ++j)
            _mm512_storeu_si512(q + 64 * j, _mm512_or_si512(_mm512_loadu_si512(q + 64 * j),
                                                            _mm512_maskz_permutexvar_epi8(all, k.spread[j], white)));
    }
    return x;
}
#endif

}  // namespace detail

// Pixels whose smallest channel lies outside the band of their largest made
// white, in place; n pixels of 3 bytes.
inline void WhiteOutsideBands(uint8_t *p, size_t n, const ChannelBands &b) {
    size_t x = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (HaveVbmi()) x = detail::WhiteOutsideBandsVbmi(p, n, b);
#endif
    detail::WhiteOutsideBandsScalar(p + 3 * x, n - x, b);
}

}  // namespace zsimd
