// One pass over a 24-bit row for the region-pair lightening: lift where the
// mask is set, white where the source is dark, an optional saturation band
// test and a second lift.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "simd/avx512.h"
#include "simd/band_rows.h"
#include "simd/gray_rows.h"
#include "simd/rgb_rows.h"

namespace zsimd {

struct LightenRowSpec {
    uint8_t light = 255;                  // mask bytes from this on are lit
    uint8_t lift = 0;                     // added to lit pixels
    uint8_t below = 50;                   // all three channels below it: white (0: never)
    bool belowLifted = false;             // that test on the lifted pixel, else on the source
    const ChannelBands *bands = nullptr;  // kept saturation bands of the lifted pixel, or none
    uint8_t second = 0;                   // added again to lit pixels
    bool ownMask = false;                 // the mask byte is the pixel's smallest byte (m not read)
};

namespace detail {

inline uint8_t SatAdd(unsigned a, unsigned b) { return uint8_t(a + b > 255 ? 255 : a + b); }

inline void LightenRowScalar(const uint8_t *s, const uint8_t *m, const LightenRowSpec &k, uint8_t *d, size_t n) {
    for (size_t x = 0; x < n; ++x, s += 3) {
        const uint8_t hi = Max3(s), lo = Min3(s);
        const bool lit = (k.ownMask ? lo : m[x]) >= k.light;
        const uint8_t a = lit ? k.lift : 0, h = SatAdd(hi, a), l = SatAdd(lo, a);
        bool white = (k.belowLifted ? h : hi) < k.below;
        if (k.bands) white |= l < k.bands->low[h] || l > k.bands->high[h];
        // Both lifts saturate: one add of their saturated sum.
        const uint8_t add = lit ? SatAdd(k.lift, k.second) : 0;
        for (int c = 0; c < 3; ++c) d[3 * x + c] = white ? 255 : SatAdd(s[c], add);
    }
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline size_t LightenRowVbmi(const uint8_t *s,
                                                                                   const uint8_t *m,
                                                                                   const LightenRowSpec &k,
                                                                                   uint8_t *d, size_t n,
                                                                                   uint8_t *d2 = nullptr) {
    const SplitVbmi &split = SplitOf64();
    const SpreadPermutes &spread = Permutes();
    __m512i lowT[4], highT[4];
    if (k.bands)
        for (int i = 0; i < 4; ++i) {
            lowT[i] = _mm512_loadu_si512(k.bands->low + 64 * i);
            highT[i] = _mm512_loadu_si512(k.bands->high + 64 * i);
        }
    const __m512i L = _mm512_set1_epi8(char(k.lift)), C = _mm512_set1_epi8(char(SatAdd(k.lift, k.second)));
    const __m512i B = _mm512_set1_epi8(char(k.below)), light = _mm512_set1_epi8(char(k.light));
    size_t x = 0;
    for (; x + 64 <= n; x += 64) {
        const uint8_t *p = s + 3 * x;
        const Channels512 ch = Split64(split, p);
        const __m512i hi = _mm512_max_epu8(_mm512_max_epu8(ch.r, ch.g), ch.b);
        const __m512i lo = _mm512_min_epu8(_mm512_min_epu8(ch.r, ch.g), ch.b);
        const __mmask64 lit = _mm512_cmpge_epu8_mask(k.ownMask ? lo : _mm512_loadu_si512(m + x), light);
        const __m512i h = _mm512_adds_epu8(hi, _mm512_maskz_mov_epi8(lit, L));
        __mmask64 white = _mm512_cmplt_epu8_mask(k.belowLifted ? h : hi, B);
        if (k.bands) {
            const __m512i l = _mm512_adds_epu8(lo, _mm512_maskz_mov_epi8(lit, L));
            white |= ~(_mm512_cmpge_epu8_mask(l, Lookup256(lowT, h)) & _mm512_cmple_epu8_mask(l, Lookup256(highT, h)));
        }
        const __m512i add = _mm512_maskz_mov_epi8(lit, C), wv = _mm512_movm_epi8(white);
        const __mmask64 all = ~__mmask64(0);
        for (int j = 0; j < 3; ++j) {
            const __m512i v = _mm512_or_si512(
                _mm512_adds_epu8(_mm512_loadu_si512(p + 64 * j), _mm512_maskz_permutexvar_epi8(all, spread.spread[j], add)),
                _mm512_maskz_permutexvar_epi8(all, spread.spread[j], wv));
            _mm512_storeu_si512(d + 3 * x + 64 * j, v);
            if (d2) _mm512_storeu_si512(d2 + 3 * x + 64 * j, v);
        }
    }
    return x;
}

// True as soon as one of 64 pixels a step spreads more than t; *done: the
// pixels checked otherwise.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline bool SpreadAboveVbmi(const uint8_t *s, size_t n,
                                                                                   uint8_t t, size_t *done) {
    const SplitVbmi &split = SplitOf64();
    const __m512i T = _mm512_set1_epi8(char(t));
    size_t x = 0;
    for (; x + 64 <= n; x += 64) {
        const Channels512 ch = Split64(split, s + 3 * x);
        const __m512i hi = _mm512_max_epu8(_mm512_max_epu8(ch.r, ch.g), ch.b);
        const __m512i lo = _mm512_min_epu8(_mm512_min_epu8(ch.r, ch.g), ch.b);
        if (_mm512_cmpgt_epu8_mask(_mm512_sub_epi8(hi, lo), T)) {
            *done = x;
            return true;
        }
    }
    *done = x;
    return false;
}
#endif

}  // namespace detail

// AnySpreadAbove, 64 pixels a step where the machine allows.
inline bool SpreadAbove(const uint8_t *s, size_t n, uint8_t t) {
    size_t x = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (HaveVbmi() && detail::SpreadAboveVbmi(s, n, t, &x)) return true;
#endif
    return AnySpreadAbove(s + 3 * x, n - x, t);
}

// True when LightenRow runs vector-wide here.
inline bool HaveLightenRow() { return HaveVbmi(); }

// For each of n pixels of s (3 bytes), lit when its mask byte m[x] (its
// smallest byte with k.ownMask) is at least k.light: the lifted pixel is s
// plus k.lift where lit (saturating). White when all three channels of s
// (of the lifted pixel with k.belowLifted) are below k.below, or when k.bands
// is given and the lifted pixel's smallest channel lies outside the band of
// its largest; else the lifted pixel plus k.second where lit, saturating. Written to d, and to d2
// as well when given (from the same registers: the row is not read back).
inline void LightenRow(const uint8_t *s, const uint8_t *m, const LightenRowSpec &k, uint8_t *d, size_t n,
                       uint8_t *d2 = nullptr) {
    size_t x = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (HaveVbmi()) x = detail::LightenRowVbmi(s, m, k, d, n, d2);
#endif
    detail::LightenRowScalar(s + 3 * x, k.ownMask ? nullptr : m + x, k, d + 3 * x, n - x);
    if (d2 && n > x) std::memcpy(d2 + 3 * x, d + 3 * x, 3 * (n - x));
}

}  // namespace zsimd
