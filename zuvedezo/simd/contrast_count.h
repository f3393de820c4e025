// ContrastToMinimum with the byte histogram of what it writes, counted as
// CountBytesNearTop counts while the bytes are still in registers; on request
// only the 64-byte blocks holding a level below that top band are kept,
// packed one after another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "simd/avx512.h"
#include "simd/count_near_top.h"
#include "simd/cpu.h"
#include "simd/window_rows.h"

namespace zsimd {

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx512f,avx512bw,popcnt"))) inline size_t ContrastRowAvx512(const uint8_t *g,
                                                                                 const uint8_t *const r[5],
                                                                                 uint8_t *d, size_t W, size_t lo,
                                                                                 size_t hi, uint64_t (*t)[256],
                                                                                 uint64_t *stored, uint8_t *packed) {
    size_t kept = 0;
    const __m512i full = _mm512_set1_epi8(char(255)), floor = _mm512_set1_epi8(char(256 - kNearTopBand));
    for (size_t x = lo & ~size_t(63); x <= hi; x += 64) {
        // Lanes outside lo..hi load 0 and come out 255: counted, then taken off again.
        uint64_t live = ~uint64_t(0);
        if (x < lo) live <<= lo - x;
        if (hi - x < 63) live &= (uint64_t(1) << (hi - x + 1)) - 1;
        const __m512i m = _mm512_min_epu8(
            _mm512_min_epu8(_mm512_min_epu8(_mm512_maskz_loadu_epi8(live, r[0] + x), _mm512_maskz_loadu_epi8(live, r[1] + x)),
                            _mm512_min_epu8(_mm512_maskz_loadu_epi8(live, r[2] + x), _mm512_maskz_loadu_epi8(live, r[3] + x))),
            _mm512_maskz_loadu_epi8(live, r[4] + x));
        const __m512i v = _mm512_add_epi8(_mm512_sub_epi8(full, _mm512_maskz_loadu_epi8(live, g + x)), m);
        alignas(64) uint8_t b[64];
        _mm512_store_si512(b, v);
        CountNearTop64(v, b, t);
        t[0][255] -= uint64_t(64 - __builtin_popcountll(live));
        if (!stored) {
            _mm512_mask_storeu_epi8(d + x, live, v);
        } else if (_mm512_cmplt_epu8_mask(v, floor)) {
            _mm512_storeu_si512(packed + 64 * kept++, v);
            stored[x >> 12] |= uint64_t(1) << ((x >> 6) & 63);
        }
    }
    return kept;
}
#endif

// Row of a W-wide map from column 0 of g, r[0..4] and d: columns lo..hi
// (lo <= hi < W) take 255 - (g - m), m the minimum of r[0..4] (never above
// g), and are counted into t; only lo..hi are written. With `stored` (the
// row's block marks, cleared by the caller) the row goes to `packed` instead,
// which has room for the row's (W + 63) / 64 blocks: block b (bytes
// [64 b, 64 b + 64), 255 outside lo..hi) only when it holds a level below
// 256 - kNearTopBand, marked and packed in order. Returns the blocks packed.
inline size_t ContrastRow(const uint8_t *g, const uint8_t *const r[5], uint8_t *d, size_t W, size_t lo, size_t hi,
                          uint64_t (*t)[256], uint64_t *stored, uint8_t *packed) {
#if defined(__x86_64__) || defined(__i386__)
    if (HaveAvx512bw()) return ContrastRowAvx512(g, r, d, W, lo, hi, t, stored, packed);
#endif
    const uint8_t *rx[5] = {r[0] + lo, r[1] + lo, r[2] + lo, r[3] + lo, r[4] + lo};
    ContrastToMinimum(g + lo, rx, d + lo, hi - lo + 1);
    CountBytes(d + lo, hi - lo + 1, t);
    if (!stored) return 0;
    // Every block packed and marked.
    const size_t blocks = (W + 63) / 64;
    std::memset(packed, 255, 64 * blocks);
    std::memcpy(packed + lo, d + lo, hi - lo + 1);
    for (size_t b = 0; b < blocks; ++b) stored[b >> 6] |= uint64_t(1) << (b & 63);
    return blocks;
}

}  // namespace zsimd
