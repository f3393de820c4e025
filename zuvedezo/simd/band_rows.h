// Row loop whitening 24-bit pixels whose smallest channel lies outside a
// band chosen by their largest channel (a saturation range, for one).
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/avx512.h"
#include "simd/cpu.h"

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
// Byte permutes for 64 pixels a step: channels out of the three 64-byte
// blocks, the band ends looked up by the largest channel, the verdict spread
// back over each pixel's three bytes.
struct BandPermutes {
    __m512i lowPart[3], highPart[3];  // channel c of pixel i: byte 3i + c of blocks 0-1, of block 2
    __mmask64 fromLast[3];            // pixels whose channel c lies in block 2
    __m512i spread[3];                // byte j of block k: pixel (64k + j) / 3
};

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline BandPermutes MakeBandPermutes() {
    BandPermutes t;
    alignas(64) uint8_t v[64], w[64];
    for (int c = 0; c < 3; ++c) {
        uint64_t last = 0;
        for (int i = 0; i < 64; ++i) {
            const int at = 3 * i + c;
            v[i] = uint8_t(at < 128 ? at : 0);
            w[i] = uint8_t(at >= 128 ? at - 128 : 0);
            if (at >= 128) last |= uint64_t(1) << i;
        }
        t.lowPart[c] = _mm512_load_si512(v);
        t.highPart[c] = _mm512_load_si512(w);
        t.fromLast[c] = last;
        for (int j = 0; j < 64; ++j) v[j] = uint8_t((64 * c + j) / 3);
        t.spread[c] = _mm512_load_si512(v);
    }
    return t;
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline const BandPermutes &Permutes() {
    static const BandPermutes k = MakeBandPermutes();
    return k;
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i Lookup256(const __m512i t[4], __m512i i) {
    const __m512i a = _mm512_permutex2var_epi8(t[0], i, t[1]), b = _mm512_permutex2var_epi8(t[2], i, t[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(i), a, b);
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline size_t WhiteOutsideBandsVbmi(uint8_t *p, size_t n,
                                                                                          const ChannelBands &b) {
    const BandPermutes &k = Permutes();
    __m512i lowT[4], highT[4];
    for (int i = 0; i < 4; ++i) {
        lowT[i] = _mm512_loadu_si512(b.low + 64 * i);
        highT[i] = _mm512_loadu_si512(b.high + 64 * i);
    }
    size_t x = 0;
    for (; x + 64 <= n; x += 64) {
        uint8_t *q = p + 3 * x;
        const __m512i v0 = _mm512_loadu_si512(q), v1 = _mm512_loadu_si512(q + 64), v2 = _mm512_loadu_si512(q + 128);
        __m512i ch[3];
        for (int c = 0; c < 3; ++c)
            ch[c] = _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(v0, k.lowPart[c], v1), k.fromLast[c],
                                                 k.highPart[c], v2);
        const __m512i hi = _mm512_max_epu8(_mm512_max_epu8(ch[0], ch[1]), ch[2]);
        const __m512i lo = _mm512_min_epu8(_mm512_min_epu8(ch[0], ch[1]), ch[2]);
        const __mmask64 kept =
            _mm512_cmpge_epu8_mask(lo, Lookup256(lowT, hi)) & _mm512_cmple_epu8_mask(lo, Lookup256(highT, hi));
        if (kept == ~__mmask64(0)) continue;
        // (The zero-masked permute keeps this compiler from warning of an undefined source.)
        const __m512i white = _mm512_movm_epi8(~kept);
        const __mmask64 all = ~__mmask64(0);
        _mm512_storeu_si512(q, _mm512_or_si512(v0, _mm512_maskz_permutexvar_epi8(all, k.spread[0], white)));
        _mm512_storeu_si512(q + 64, _mm512_or_si512(v1, _mm512_maskz_permutexvar_epi8(all, k.spread[1], white)));
        _mm512_storeu_si512(q + 128, _mm512_or_si512(v2, _mm512_maskz_permutexvar_epi8(all, k.spread[2], white)));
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
