// Byte histogram of rows that are mostly at or just below 255 (a contrast
// map's paper): a 64-byte block whose bytes all lie in the top band is
// counted by comparing it with each level from 255 down until every byte is
// accounted for; other blocks go through CountBytes's tables. Counts equal
// CountBytes's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/avx512.h"
#include "simd/cpu.h"
#include "simd/histogram.h"

namespace zsimd {

constexpr int kNearTopBand = 16;  // levels 240..255

#if defined(__x86_64__) || defined(__i386__)
// The 64 bytes of v (also stored at p) counted into t.
__attribute__((target("avx512f,avx512bw,popcnt"))) inline void CountNearTop64(__m512i v, const uint8_t *p,
                                                                              uint64_t (*t)[256]) {
    if (_mm512_cmplt_epu8_mask(v, _mm512_set1_epi8(char(256 - kNearTopBand)))) return CountBytesMixed(p, 64, t);
    int left = 64;
    for (int level = 255; left; --level) {
        const int c = __builtin_popcountll(_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(char(level))));
        t[0][level] += uint64_t(c);
        left -= c;
    }
}

__attribute__((target("avx512f,avx512bw,popcnt"))) inline size_t CountBytesNearTopAvx512(const uint8_t *p, size_t n,
                                                                                          uint64_t (*t)[256]) {
    size_t i = 0;
    for (; i + 64 <= n; i += 64) CountNearTop64(_mm512_loadu_si512(p + i), p + i, t);
    return i;
}
#endif

inline void CountBytesNearTop(const uint8_t *p, size_t n, uint64_t (*t)[256]) {
    size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (HaveAvx512bw()) i = CountBytesNearTopAvx512(p, n, t);
#endif
    CountBytes(p + i, n - i, t);
}

}  // namespace zsimd
