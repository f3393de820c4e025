// Bytes to one of two values by a level: lo below it, hi from it. Into a new
// buffer the stores bypass the cache (AVX-512), so a page-sized result does
// not first read the memory it overwrites.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/avx512.h"
#include "simd/cpu.h"

namespace zsimd {

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx512f,avx512bw"))) inline void TwoLevelBytesStream(const uint8_t *s, uint8_t *d, size_t n,
                                                                            uint8_t level, uint8_t lo, uint8_t hi) {
    size_t i = 0;
    // Up to the first 64-byte boundary of d one by one, then whole blocks streamed.
    for (; i < n && (reinterpret_cast<uintptr_t>(d + i) & 63); ++i) d[i] = s[i] < level ? lo : hi;
    const __m512i lv = _mm512_set1_epi8(char(level)), vl = _mm512_set1_epi8(char(lo)), vh = _mm512_set1_epi8(char(hi));
    for (; i + 64 <= n; i += 64) {
        const __mmask64 below = _mm512_cmplt_epu8_mask(_mm512_loadu_si512(s + i), lv);
        _mm512_stream_si512(reinterpret_cast<__m512i *>(d + i), _mm512_mask_blend_epi8(below, vh, vl));
    }
    for (; i < n; ++i) d[i] = s[i] < level ? lo : hi;
}

// Streamed stores are weakly ordered: fence them before the result is handed on.
inline void StreamFence() { _mm_sfence(); }
#else
inline void StreamFence() {}
#endif

inline void TwoLevelBytes(const uint8_t *s, uint8_t *d, size_t n, uint8_t level, uint8_t lo, uint8_t hi,
                          bool stream) {
#if defined(__x86_64__) || defined(__i386__)
    if (stream && HaveAvx512bw()) return TwoLevelBytesStream(s, d, n, level, lo, hi);
#endif
    if (s == d) {
        // One pointer: the loop vectorises without an overlap check that in place would fail.
        for (size_t i = 0; i < n; ++i) d[i] = d[i] < level ? lo : hi;
        return;
    }
    for (size_t i = 0; i < n; ++i) d[i] = s[i] < level ? lo : hi;
}

}  // namespace zsimd
