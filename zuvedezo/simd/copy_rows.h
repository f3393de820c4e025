// A row copied with stores that bypass the cache (AVX-512), for a page-sized
// copy that is handed out and not read again: the destination is not first
// read into the cache. Call StreamFence (simd/two_level.h) before the copy is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "simd/avx512.h"
#include "simd/cpu.h"

namespace zsimd {

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx512f,avx512bw"))) inline void CopyStreamAvx512(uint8_t *d, const uint8_t *s, size_t n) {
    size_t i = (64 - (reinterpret_cast<uintptr_t>(d) & 63)) & 63;
    if (i > n) i = n;
    std::memcpy(d, s, i);
    for (; i + 64 <= n; i += 64)
        _mm512_stream_si512(reinterpret_cast<__m512i *>(d + i), _mm512_loadu_si512(s + i));
    std::memcpy(d + i, s + i, n - i);
}
#endif

inline void CopyStream(uint8_t *d, const uint8_t *s, size_t n) {
#if defined(__x86_64__) || defined(__i386__)
    if (HaveAvx512bw()) return CopyStreamAvx512(d, s, n);
#endif
    std::memcpy(d, s, n);
}

}  // namespace zsimd
