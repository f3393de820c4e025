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
