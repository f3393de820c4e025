// Bytes mapped through a 256-entry table, 64 at a time where the CPU has
// byte permutes (AVX-512 VBMI), else one by one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/avx512.h"
#include "simd/cpu.h"

namespace zsimd {

#if defined(__x86_64__) || defined(__i386__)
// d[i] = table[s[i]] for i < n, 64 bytes a step; the tail one by one.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline void LookupBytesVbmi(const uint8_t *s, uint8_t *d,
                                                                                   size_t n, const uint8_t *table) {
    const __m512i t0 = _mm512_loadu_si512(table), t1 = _mm512_loadu_si512(table + 64),
                  t2 = _mm512_loadu_si512(table + 128), t3 = _mm512_loadu_si512(table + 192);
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m512i v = _mm512_loadu_si512(s + i);
        // Low seven bits pick within each half of the table, the top bit the half.
        const __m512i lo = _mm512_permutex2var_epi8(t0, v, t1), hi = _mm512_permutex2var_epi8(t2, v, t3);
        _mm512_storeu_si512(d + i, _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), lo, hi));
    }
    for (; i < n; ++i) d[i] = table[s[i]];
}
#endif

inline void LookupBytes(const uint8_t *s, uint8_t *d, size_t n, const uint8_t *table) {
#if defined(__x86_64__) || defined(__i386__)
    if (HaveVbmi()) return LookupBytesVbmi(s, d, n, table);
#endif
    for (size_t i = 0; i < n; ++i) d[i] = table[s[i]];
}

}  // namespace zsimd
