// ContrastToMinimum with the byte histogram of what it writes, counted as
// CountBytesNearTop counts while the bytes are still in registers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/avx512.h"
#include "simd/count_near_top.h"
#include "simd/cpu.h"
#include "simd/window_rows.h"

namespace zsimd {

#if defined(__x86_64__) || defined(__i386__)
// Returns the bytes done.
__attribute__((target("avx512f,avx512bw,popcnt"))) inline size_t ContrastCountedAvx512(const uint8_t *g,
                                                                                        const uint8_t *const r[5],
                                                                                        uint8_t *d, size_t n,
                                                                                        uint64_t (*t)[256]) {
    const __m512i full = _mm512_set1_epi8(char(255));
    size_t x = 0;
    for (; x + 64 <= n; x += 64) {
        const __m512i m = _mm512_min_epu8(
            _mm512_min_epu8(_mm512_min_epu8(_mm512_loadu_si512(r[0] + x), _mm512_loadu_si512(r[1] + x)),
                            _mm512_min_epu8(_mm512_loadu_si512(r[2] + x), _mm512_loadu_si512(r[3] + x))),
            _mm512_loadu_si512(r[4] + x));
        const __m512i v = _mm512_add_epi8(_mm512_sub_epi8(full, _mm512_loadu_si512(g + x)), m);
        _mm512_storeu_si512(d + x, v);
        CountNearTop64(v, d + x, t);
    }
    return x;
}
#endif

inline void ContrastCounted(const uint8_t *g, const uint8_t *const r[5], uint8_t *d, size_t n, uint64_t (*t)[256]) {
    size_t x = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (HaveAvx512bw()) x = ContrastCountedAvx512(g, r, d, n, t);
#endif
    const uint8_t *rx[5] = {r[0] + x, r[1] + x, r[2] + x, r[3] + x, r[4] + x};
    ContrastToMinimum(g + x, rx, d + x, n - x);
    CountBytesNearTop(d + x, n - x, t);
}

}  // namespace zsimd
