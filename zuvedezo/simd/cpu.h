// Run-time CPU checks and a small vector helper shared by the row loops.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace zsimd {

#if defined(__x86_64__) || defined(__i386__)
inline bool HaveSsse3() {
    static const bool yes = __builtin_cpu_supports("ssse3");
    return yes;
}

inline bool HaveAvx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

// Four bytes from one 4-byte load, as four doubles.
__attribute__((target("avx2"))) inline __m256d FourBytesAsDoubles(const uint8_t *p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(v)));
}

// Sixteen per-pixel bytes, each repeated over its pixel's three bytes: the
// three 16-byte blocks of 16 packed 24-bit pixels.
struct PixelBlocks {
    __m128i b[3];
};

__attribute__((target("ssse3"))) inline PixelBlocks SpreadOverPixels(__m128i v) {
    const __m128i s0 = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m128i s1 = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    const __m128i s2 = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
    return {{_mm_shuffle_epi8(v, s0), _mm_shuffle_epi8(v, s1), _mm_shuffle_epi8(v, s2)}};
}

// Eight 32-bit lanes (each within 0..255 or saturated to it) as eight bytes at d.
__attribute__((target("avx2"))) inline void StoreLaneBytes(uint8_t *d, __m256i v) {
    const __m256i w16 = _mm256_packus_epi32(v, v);
    const __m128i b = _mm_packus_epi16(_mm256_castsi256_si128(w16), _mm256_extracti128_si256(w16, 1));
    const uint32_t lo = uint32_t(_mm_cvtsi128_si32(b)), hi = uint32_t(_mm_extract_epi32(b, 2));
    std::memcpy(d, &lo, 4);
    std::memcpy(d + 4, &hi, 4);
}
#else
inline bool HaveSsse3() { return false; }
inline bool HaveAvx2() { return false; }
#endif

}  // namespace zsimd
