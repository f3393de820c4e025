// How many 24-bit pixels of a row have all three bytes below a level (their
// largest byte lies below it), from byte compare masks: no channel split.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/avx512.h"
#include "simd/cpu.h"

namespace zsimd {

#if defined(__x86_64__) || defined(__i386__)
namespace detail {

// 64 pixels a step; returns the pixels done.
__attribute__((target("avx512f,avx512bw,popcnt"))) inline size_t DarkPixelsAvx512(const uint8_t *p, size_t n,
                                                                                  uint8_t t, size_t *count) {
    const __m512i lv = _mm512_set1_epi8(char(t));
    // The bit of each pixel's first byte in the three 64-byte masks.
    constexpr uint64_t kFirst[3] = {0x9249249249249249ull, 0x4924924924924924ull, 0x2492492492492492ull};
    size_t x = 0, c = 0;
    for (; x + 64 <= n; x += 64) {
        const uint8_t *q = p + 3 * x;
        const uint64_t m[4] = {_mm512_cmplt_epu8_mask(_mm512_loadu_si512(q), lv),
                               _mm512_cmplt_epu8_mask(_mm512_loadu_si512(q + 64), lv),
                               _mm512_cmplt_epu8_mask(_mm512_loadu_si512(q + 128), lv), 0};
        for (int w = 0; w < 3; ++w) {
            // Bit j set when bytes j, j + 1 and j + 2 are all below t.
            const uint64_t all = m[w] & ((m[w] >> 1) | (m[w + 1] << 63)) & ((m[w] >> 2) | (m[w + 1] << 62));
            c += size_t(_mm_popcnt_u64(all & kFirst[w]));
        }
    }
    *count = c;
    return x;
}

}  // namespace detail
#endif

inline size_t DarkPixels(const uint8_t *p, size_t n, uint8_t t) {
    size_t x = 0, count = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (HaveAvx512bw()) x = detail::DarkPixelsAvx512(p, n, t, &count);
#endif
    for (; x < n; ++x) count += p[3 * x] < t && p[3 * x + 1] < t && p[3 * x + 2] < t;
    return count;
}

}  // namespace zsimd
