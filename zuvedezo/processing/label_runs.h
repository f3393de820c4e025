// Components of IL_LabelConnectedComponents kept as the label of each run of
// 0 bytes, for callers that would only read the map run by run.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "simd/avx512.h"
#include "simd/cpu.h"
#include "zuvedezo/il_process.h"

namespace zproc {

// The next run of 0 bytes of src[0, n) at or after x: its first and last column.
inline bool NextZeroRun(const uint8_t *src, uint64_t n, uint64_t x, uint64_t *first, uint64_t *last) {
    if (x >= n) return false;
    const void *z = std::memchr(src + x, 0, n - x);
    if (!z) return false;
    uint64_t e = uint64_t(static_cast<const uint8_t *>(z) - src);
    *first = e;
    for (uint64_t v; e + 8 <= n; e += 8) {
        std::memcpy(&v, src + e, 8);
        if (v) break;
    }
    while (e < n && src[e] == 0) ++e;
    *last = e - 1;
    return true;
}

#if defined(__x86_64__) || defined(__i386__)
// The first of src[x, n) whose test against `level` is `below`, 64 a step; n when none.
__attribute__((target("avx512f,avx512bw,bmi"))) inline uint64_t FindBelowAvx512(const uint8_t *src, uint64_t n,
                                                                               uint64_t x, uint8_t level, bool below) {
    const __m512i lv = _mm512_set1_epi8(char(level));
    for (; x + 64 <= n; x += 64) {
        uint64_t m = _mm512_cmplt_epu8_mask(_mm512_loadu_si512(src + x), lv);
        if (!below) m = ~m;
        if (m) return x + uint64_t(__builtin_ctzll(m));
    }
    for (; x < n; ++x)
        if ((src[x] < level) == below) return x;
    return n;
}
#endif

// The next run of bytes below `level` of src[0, n) at or after x (level 1: NextZeroRun).
inline bool NextRunBelow(const uint8_t *src, uint64_t n, uint64_t x, uint8_t level, uint64_t *first,
                         uint64_t *last) {
    if (x >= n) return false;
    uint64_t s = x, e;
#if defined(__x86_64__) || defined(__i386__)
    if (zsimd::HaveAvx512bw()) {
        s = FindBelowAvx512(src, n, x, level, true);
        if (s >= n) return false;
        e = FindBelowAvx512(src, n, s + 1, level, false);
        *first = s;
        *last = e - 1;
        return true;
    }
#endif
    while (s < n && src[s] >= level) ++s;
    if (s >= n) return false;
    for (e = s + 1; e < n && src[e] < level; ++e) {
    }
    *first = s;
    *last = e - 1;
    return true;
}

// Every run of bytes below `level` of src[0, n) in order: spans[2i] its first
// column, spans[2i + 1] one past its last; returns the number of runs.
// spans holds n + 1 entries at least.
inline size_t RowRunsBelowPlain(const uint8_t *src, uint64_t n, uint8_t level, uint32_t *spans) {
    size_t k = 0;
    bool in = false;
    for (uint64_t x = 0; x < n; ++x)
        if ((src[x] < level) != in) {
            spans[k++] = uint32_t(x);
            in = !in;
        }
    if (in) spans[k++] = uint32_t(n);
    return k / 2;
}

#if defined(__x86_64__) || defined(__i386__)
// 64 bytes a step, the run edges taken from the bit mask.
__attribute__((target("avx512f,avx512bw,bmi"))) inline size_t RowRunsBelowAvx512(const uint8_t *src, uint64_t n,
                                                                                uint8_t level, uint32_t *spans) {
    const __m512i lv = _mm512_set1_epi8(char(level));
    size_t k = 0;
    uint64_t in = 0, x = 0;
    for (; x + 64 <= n; x += 64) {
        const uint64_t m = _mm512_cmplt_epu8_mask(_mm512_loadu_si512(src + x), lv);
        // A set bit where a byte differs from the one before it: a run starts or ends there.
        for (uint64_t b = m ^ ((m << 1) | in); b; b &= b - 1) spans[k++] = uint32_t(x + uint64_t(__builtin_ctzll(b)));
        in = m >> 63;
    }
    if (x < n) {
        // The tail under a mask: no byte past n is read.
        const uint64_t live = (uint64_t(1) << (n - x)) - 1;
        const uint64_t m = _mm512_mask_cmplt_epu8_mask(live, _mm512_maskz_loadu_epi8(live, src + x), lv);
        for (uint64_t b = (m ^ ((m << 1) | in)) & live; b; b &= b - 1)
            spans[k++] = uint32_t(x + uint64_t(__builtin_ctzll(b)));
        in = (m >> (n - x - 1)) & 1;
    }
    if (in) spans[k++] = uint32_t(n);
    return k / 2;
}
#endif

inline size_t RowRunsBelow(const uint8_t *src, uint64_t n, uint8_t level, uint32_t *spans) {
#if defined(__x86_64__) || defined(__i386__)
    if (zsimd::HaveAvx512bw()) return RowRunsBelowAvx512(src, n, level, spans);
#endif
    return RowRunsBelowPlain(src, n, level, spans);
}

// RowRunsBelow of a row of which only some 64-byte blocks are kept: bit b
// of `stored` (bit b % 64 of word b / 64) marks bytes [64 b, 64 b + 64),
// packed in order from `packed`; the others hold nothing below `level`.
inline size_t RowRunsBelowInBlocksPlain(const uint8_t *packed, uint64_t n, uint8_t level, uint32_t *spans,
                                        const uint64_t *stored) {
    size_t k = 0, at = 0;
    bool in = false;
    for (uint64_t x = 0; x < n; ++x) {
        const bool kept = stored[x >> 12] >> ((x >> 6) & 63) & 1;
        const bool below = kept && packed[64 * at + (x & 63)] < level;
        if (kept && ((x & 63) == 63 || x + 1 == n)) ++at;
        if (below != in) {
            spans[k++] = uint32_t(x);
            in = !in;
        }
    }
    if (in) spans[k++] = uint32_t(n);
    return k / 2;
}

#if defined(__x86_64__) || defined(__i386__)
// Only the kept blocks are visited; a run open at a block not kept ends there.
__attribute__((target("avx512f,avx512bw,bmi"))) inline size_t RowRunsBelowInBlocksAvx512(const uint8_t *packed,
                                                                                        uint64_t n, uint8_t level,
                                                                                        uint32_t *spans,
                                                                                        const uint64_t *stored) {
    const __m512i lv = _mm512_set1_epi8(char(level));
    size_t k = 0;
    uint64_t in = 0, end = 0;  // end: one past the block last visited
    const uint64_t blocks = (n + 63) >> 6;
    for (uint64_t w = 0; w < (blocks + 63) >> 6; ++w)
        for (uint64_t bits = stored[w]; bits; bits &= bits - 1, packed += 64) {
            const uint64_t x = (w * 64 + uint64_t(__builtin_ctzll(bits))) * 64;
            if (x >= n) break;
            if (in && x != end) spans[k++] = uint32_t(end), in = 0;
            const uint64_t left = n - x, live = left >= 64 ? ~uint64_t(0) : (uint64_t(1) << left) - 1;
            const uint64_t m = _mm512_mask_cmplt_epu8_mask(live, _mm512_loadu_si512(packed), lv);
            for (uint64_t b = (m ^ ((m << 1) | in)) & live; b; b &= b - 1)
                spans[k++] = uint32_t(x + uint64_t(__builtin_ctzll(b)));
            in = (m >> (left >= 64 ? 63 : left - 1)) & 1;
            end = x + (left >= 64 ? 64 : left);
        }
    if (in) spans[k++] = uint32_t(end);
    return k / 2;
}
#endif

inline size_t RowRunsBelowInBlocks(const uint8_t *packed, uint64_t n, uint8_t level, uint32_t *spans,
                                   const uint64_t *stored) {
#if defined(__x86_64__) || defined(__i386__)
    if (zsimd::HaveAvx512bw()) return RowRunsBelowInBlocksAvx512(packed, n, level, spans, stored);
#endif
    return RowRunsBelowInBlocksPlain(packed, n, level, spans, stored);
}

// Words of a row's block marks for RowRunsBelowInBlocks.
inline size_t BlockWords(uint64_t n) { return size_t((((n + 63) >> 6) + 63) >> 6); }

// IL_LabelConnectedComponents of the image thresholded at `level` (bytes
// below it taken as 0, the others as paper) without making that image:
// rectangles and counts, freed with IL_FreeComponentLabels.
int LabelBoxesBelow(IL_IMAGE image, uint8_t level, IL_RECT **rects, int32_t **counts, int32_t *count);
// The same of a width x height image of which only the 64-byte blocks marked
// in `stored` are kept, packed in raster order from `packed`
// (RowRunsBelowInBlocks; row y's marks are the BlockWords (width) words from
// stored + y * BlockWords (width)); `frame` gives the size.
int LabelBoxesBelowInBlocks(IL_IMAGE frame, uint8_t level, const uint64_t *stored, const uint8_t *packed,
                            IL_RECT **rects, int32_t **counts, int32_t *count);

// IL_LabelConnectedComponents without the map: `runs` takes the label of
// every run of 0 bytes (NextZeroRun over each row's readable bytes, rows in
// order); rectangles and counts as that call gives them, freed with
// IL_FreeComponentLabels.
int LabelRuns(IL_IMAGE image, std::vector<uint32_t> &runs, IL_RECT **rects, int32_t **counts, int32_t *count);

// LabelRuns of the image thresholded at `level` (NextRunBelow over each
// row's readable bytes), without making that image; `rows` takes where each
// row's runs start in `runs` (height + 1 entries, the last the run count).
int LabelRunsBelow(IL_IMAGE image, uint8_t level, std::vector<uint32_t> &runs, std::vector<uint32_t> &rows,
                   IL_RECT **rects, int32_t **counts, int32_t *count);

}  // namespace zproc
