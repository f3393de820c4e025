// How many bytes of a row lie below a level.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/avx512.h"
#include "simd/cpu.h"

namespace zsimd {

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx512f,avx512bw,popcnt"))) inline size_t CountBelowAvx512(const uint8_t *p, size_t n,
                                                                                  uint8_t level, size_t *done) {
    const __m512i lv = _mm512_set1_epi8(char(level));
    size_t i = 0, count = 0;
    for (; i + 64 <= n; i += 64) count += size_t(_mm_popcnt_u64(_mm512_cmplt_epu8_mask(_mm512_loadu_si512(p + i), lv)));
    *done = i;
    return count;
}
#endif

inline size_t CountBelow(const uint8_t *p, size_t n, uint8_t level) {
    size_t i = 0, count = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (HaveAvx512bw()) count = CountBelowAvx512(p, n, level, &i);
#endif
    // Byte-wide sums a block at a time vectorise without widening every sample.
    while (i < n) {
        const size_t end = i + 255 < n ? i + 255 : n;
        uint8_t block = 0;
        for (; i < end; ++i) block = uint8_t(block + (p[i] < level));
        count += block;
    }
    return count;
}

}  // namespace zsimd
