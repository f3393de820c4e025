// Whether any byte of a short span lies below a level.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/avx512.h"
#include "simd/cpu.h"

namespace zsimd {

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx512f,avx512bw"))) inline bool AnyBelowAvx512(const uint8_t *p, size_t n, uint8_t level) {
    const __m512i lv = _mm512_set1_epi8(char(level));
    size_t i = 0;
    for (; i + 64 <= n; i += 64)
        if (_mm512_cmplt_epu8_mask(_mm512_loadu_si512(p + i), lv)) return true;
    // The rest by a masked load: nothing past the span is read.
    const __mmask64 rest = n > i ? ~__mmask64(0) >> (64 - (n - i)) : 0;
    return _mm512_mask_cmplt_epu8_mask(rest, _mm512_maskz_loadu_epi8(rest, p + i), lv) != 0;
}
#endif

inline bool AnyBelow(const uint8_t *p, size_t n, uint8_t level) {
#if defined(__x86_64__) || defined(__i386__)
    if (HaveAvx512bw()) return AnyBelowAvx512(p, n, level);
#endif
    for (size_t i = 0; i < n; ++i)
        if (p[i] < level) return true;
    return false;
}

}  // namespace zsimd
