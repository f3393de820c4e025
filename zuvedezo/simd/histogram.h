// Byte histogram of a row into eight tables taken in turn (runs of one level
// and the few levels of paper noise do not wait on one counter). Paper is
// mostly one level: a block of equal samples is counted at once, 64 bytes a
// test with AVX-512, else 32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "simd/avx512.h"
#include "simd/cpu.h"

namespace zsimd {

constexpr int kHistogramTables = 8;

inline void CountBytesMixed(const uint8_t *p, size_t n, uint64_t (*t)[256]) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) ++t[k][(w >> (8 * k)) & 0xFF];
    }
    for (; i < n; ++i) ++t[0][p[i]];
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx512f,avx512bw"))) inline size_t CountBytesAvx512(const uint8_t *p, size_t n,
                                                                           uint64_t (*t)[256]) {
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m512i v = _mm512_loadu_si512(p + i);
        if (_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(char(p[i]))) == ~uint64_t(0))
            t[0][p[i]] += 64;
        else
            CountBytesMixed(p + i, 64, t);
    }
    return i;
}
#endif

inline void CountBytes(const uint8_t *p, size_t n, uint64_t (*t)[256]) {
    size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (HaveAvx512bw()) i = CountBytesAvx512(p, n, t);
#endif
    for (; i + 32 <= n; i += 32) {
        uint64_t w[4];
        std::memcpy(w, p + i, sizeof w);
        const uint64_t same = uint64_t(p[i]) * 0x0101010101010101ull;
        if (((w[0] ^ same) | (w[1] ^ same) | (w[2] ^ same) | (w[3] ^ same)) == 0)
            t[0][p[i]] += 32;
        else
            CountBytesMixed(p + i, 32, t);
    }
    CountBytesMixed(p + i, n - i, t);
}

}  // namespace zsimd
