// Lift of 24-bit pixels whose own mean gray (kind 3 of gray_rows.h) is
// light, the gray computed on the way: no gray row is stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "simd/band_rows.h"
#include "simd/gray_rows.h"

namespace zsimd {

namespace detail {

inline void LiftWhereMeanLightScalar(const uint8_t *s, uint8_t level, uint8_t add, uint8_t *d, uint8_t *d2,
                                     size_t n) {
    for (size_t x = 0; x < n; ++x, s += 3, d += 3) {
        const unsigned a = GrayOfPixel<3>(s[0], s[1], s[2]) >= level ? add : 0;
        for (int c = 0; c < 3; ++c) {
            const unsigned v = s[c] + a;
            d[c] = uint8_t(v > 255 ? 255 : v);
        }
        if (d2) d2[3 * x] = d[0], d2[3 * x + 1] = d[1], d2[3 * x + 2] = d[2];
    }
}

#if defined(__x86_64__) || defined(__i386__)
// 64 pixels a step; returns the pixels done.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline size_t LiftWhereMeanLightVbmi(
    const uint8_t *s, uint8_t level, uint8_t add, uint8_t *d, uint8_t *d2, size_t n) {
    const SplitVbmi &k = SplitOf64();
    const SpreadPermutes &sp = Permutes();
    const __m512i L = _mm512_set1_epi8(char(level)), A = _mm512_set1_epi8(char(add));
    const __m512i i0 = sp.spread[0], i1 = sp.spread[1], i2 = sp.spread[2];
    // The masked permute: GCC 12 reads the plain one's undefined source as uninitialised.
    const __mmask64 all = ~__mmask64(0);
    size_t x = 0;
    for (; x + 64 <= n; x += 64) {
        const uint8_t *p = s + 3 * x;
        const Channels512 c = Split64(k, p);
        const __m512i a = _mm512_maskz_mov_epi8(_mm512_cmpge_epu8_mask(Mean512(c.r, c.g, c.b), L), A);
        const __m512i o0 = _mm512_adds_epu8(_mm512_loadu_si512(p), _mm512_maskz_permutexvar_epi8(all, i0, a));
        const __m512i o1 = _mm512_adds_epu8(_mm512_loadu_si512(p + 64), _mm512_maskz_permutexvar_epi8(all, i1, a));
        const __m512i o2 = _mm512_adds_epu8(_mm512_loadu_si512(p + 128), _mm512_maskz_permutexvar_epi8(all, i2, a));
        uint8_t *q = d + 3 * x;
        _mm512_storeu_si512(q, o0);
        _mm512_storeu_si512(q + 64, o1);
        _mm512_storeu_si512(q + 128, o2);
        if (d2) {
            uint8_t *r = d2 + 3 * x;
            _mm512_storeu_si512(r, o0);
            _mm512_storeu_si512(r + 64, o1);
            _mm512_storeu_si512(r + 128, o2);
        }
    }
    return x;
}
#endif

}  // namespace detail

// d = s with `add` added to each channel (saturating at 255) of the pixels
// whose mean gray ((a + b + c + 1) / 3) is at least `level`; n pixels of 3
// bytes. d2, when not null, receives the same bytes. d may be s.
inline void LiftWhereMeanLight(const uint8_t *s, uint8_t level, uint8_t add, uint8_t *d, uint8_t *d2, size_t n) {
    size_t x = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (HaveVbmi()) {
        x = detail::LiftWhereMeanLightVbmi(s, level, add, d, d2, n);
        // The last pixels through a block of 64 on the stack.
        if (const size_t r = n - x; r >= 8) {
            alignas(64) uint8_t in[192] = {}, out[192];
            std::memcpy(in, s + 3 * x, 3 * r);
            detail::LiftWhereMeanLightVbmi(in, level, add, out, nullptr, 64);
            std::memcpy(d + 3 * x, out, 3 * r);
            if (d2) std::memcpy(d2 + 3 * x, out, 3 * r);
            x = n;
        }
    }
#endif
    detail::LiftWhereMeanLightScalar(s + 3 * x, level, add, d + 3 * x, d2 ? d2 + 3 * x : nullptr, n - x);
}

}  // namespace zsimd
