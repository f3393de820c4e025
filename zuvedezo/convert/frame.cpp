/* Images from packed YUV 4:2:2 camera frames.
 *
 *   IL_YUV422ToBuffer    frame rows -> gray or RGB rows (lookup tables)
 *   IL_ImageFromFrame    frame record -> image of the target type
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "processing/proc_internal.h"
#include "simd/cpu.h"
#include "record/il_units.h"
#include "zuvedezo/il_convert.h"
#include "zuvedezo/il_frame.h"
#include "zuvedezo/il_record.h"

using namespace zproc;

namespace {

// Byte positions of first luma, U, second luma, V in a 4-byte group.
constexpr int kPos[4][4] = {{0, 1, 2, 3}, {0, 3, 2, 1}, {1, 0, 3, 2}, {1, 2, 3, 0}};

struct Coefficients {
    double kr, kgu, kgv, kb;
};
constexpr Coefficients kMatrix[2] = {{1.596, -0.391, -0.813, 2.018}, {1.793, -0.213, -0.534, 2.115}};

// Integer parts precomputed once per matrix; the green term depends on both
// chroma values, so it is a full 64 Ki table (kept as int16).
struct Tables {
    int16_t y[256], r[256], b[256];
    int16_t g[65536];
    // The same integer parts without tables, checked against them entry by
    // entry: the one-dimensional terms as n·|x| + (|x|·frac >> 16) with the
    // sign restored; the green term as the thousandths sum over 1000, where
    // the double products of the table land a hair off a whole number in a
    // few entries, kept as exceptions.
    uint16_t whole_y, frac_y, whole_r, frac_r, whole_b, frac_b;
    int16_t milli_gu, milli_gv;
    // A hair above 1/1000: whole thousandths stay whole, the rest are far
    // enough from the next whole number for these sums.
    static constexpr float kPerMille = float(0.001 * (1.0 + 1.0 / 1048576.0));
    static constexpr int kMaxOdd = 4;
    int n_odd = 0;
    uint16_t odd_index[kMaxOdd];
    int16_t odd_delta[kMaxOdd];
    bool fixed_ok = true;
    explicit Tables(const Coefficients &c) {
        for (int i = 0; i < 256; ++i) {
            y[i] = int16_t(int((i - 16) * 1.164));
            r[i] = int16_t(int(c.kr * (i - 128)));
            b[i] = int16_t(int(c.kb * (i - 128)));
        }
        for (int u = 0; u < 256; ++u)
            for (int v = 0; v < 256; ++v) g[u << 8 | v] = int16_t(int(c.kgu * (u - 128) + c.kgv * (v - 128)));
        Split(1.164, &whole_y, &frac_y);
        Split(c.kr, &whole_r, &frac_r);
        Split(c.kb, &whole_b, &frac_b);
        for (int i = 0; i < 256; ++i)
            fixed_ok = fixed_ok && Fixed(i - 16, whole_y, frac_y) == y[i] && Fixed(i - 128, whole_r, frac_r) == r[i] &&
                       Fixed(i - 128, whole_b, frac_b) == b[i];
        milli_gu = int16_t(std::lround(c.kgu * 1000.0));
        milli_gv = int16_t(std::lround(c.kgv * 1000.0));
        fixed_ok = fixed_ok && std::fabs(c.kgu * 1000.0 - milli_gu) < 1e-9 && std::fabs(c.kgv * 1000.0 - milli_gv) < 1e-9;
        for (int i = 0; i < 65536 && fixed_ok; ++i) {
            const int d = g[i] - Green(i >> 8, i & 255);
            if (d == 0) continue;
            if (n_odd == kMaxOdd) fixed_ok = false;
            else {
                odd_index[n_odd] = uint16_t(i);
                odd_delta[n_odd++] = int16_t(d);
            }
        }
    }
    int Green(int u, int v) const {
        return int(float(milli_gu * (u - 128) + milli_gv * (v - 128)) * kPerMille);
    }
    static void Split(double k, uint16_t *whole, uint16_t *frac) {
        *whole = uint16_t(k);
        *frac = uint16_t(std::lround((k - *whole) * 65536.0));
    }
    static int Fixed(int x, int whole, int frac) {
        const int a = x < 0 ? -x : x;
        const int q = whole * a + int((uint32_t(a) * uint32_t(frac)) >> 16);
        return x < 0 ? -q : q;
    }
};

const Tables &TablesFor(int matrix) {
    static const Tables t601(kMatrix[0]);
    static const Tables t709(kMatrix[1]);
    return matrix ? t709 : t601;
}

// Scalar pairs [from, pairs) of a colour row; clamps without branches.
template <int Order>
void ColourPairs(const uint8_t *src, uint8_t *dst, int from, int pairs, const Tables &t) {
    constexpr int Y0 = kPos[Order][0], U = kPos[Order][1], Y1 = kPos[Order][2], V = kPos[Order][3];
    src += 4 * from;
    dst += 6 * from;
    for (int i = from; i < pairs; ++i, src += 4, dst += 6) {
        const int r = t.r[src[V]], g = t.g[src[U] << 8 | src[V]], b = t.b[src[U]];
        const int y0 = t.y[src[Y0]], y1 = t.y[src[Y1]];
        const int px[6] = {y0 + r, y0 + g, y0 + b, y1 + r, y1 + g, y1 + b};
        for (int k = 0; k < 6; ++k) dst[k] = uint8_t(std::min(255, std::max(0, px[k])));
    }
}

#if defined(__x86_64__) || defined(__i386__)
#define QVX_FRAME_SIMD 1

// Per 16 source bytes: the 8 luma bytes in pixel order, then U of the 4 pairs, then V.
__attribute__((target("ssse3"))) inline __m128i SplitMask(const int *pos) {
    alignas(16) int8_t split[16];
    for (int j = 0; j < 8; ++j) split[j] = int8_t(4 * (j / 2) + pos[j % 2 ? 2 : 0]);
    for (int k = 0; k < 4; ++k) {
        split[8 + k] = int8_t(4 * k + pos[1]);
        split[12 + k] = int8_t(4 * k + pos[3]);
    }
    return _mm_load_si128(reinterpret_cast<const __m128i *>(split));
}

// The term n·|x| + (|x|·frac >> 16) of 16-bit lanes, with x's sign; n and
// frac already spread over the lanes.
__attribute__((target("avx2"))) inline __m256i Term2(__m256i x, __m256i whole, __m256i frac) {
    const __m256i a = _mm256_abs_epi16(x);
    const __m256i q = _mm256_add_epi16(_mm256_mulhi_epu16(a, frac), _mm256_mullo_epi16(a, whole));
    return _mm256_sign_epi16(q, x);
}

// Green terms: the thousandths sum in single precision, then the table's few
// differences.
__attribute__((target("avx2"))) inline __m256i GreenTerm2(__m256i u, __m256i v, __m256i index, __m256i k,
                                                          __m256 per_mille, int n_odd, const __m256i *odd_index,
                                                          const __m256i *odd_delta) {
    const __m256i s0 = _mm256_madd_epi16(_mm256_unpacklo_epi16(u, v), k);
    const __m256i s1 = _mm256_madd_epi16(_mm256_unpackhi_epi16(u, v), k);
    __m256i g = _mm256_packs_epi32(_mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(s0), per_mille)),
                                   _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(s1), per_mille)));
    for (int e = 0; e < n_odd; ++e)
        g = _mm256_add_epi16(g, _mm256_and_si256(_mm256_cmpeq_epi16(index, odd_index[e]), odd_delta[e]));
    return g;
}

__attribute__((target("avx2"))) inline __m256i Lanes(const uint8_t *lo, const uint8_t *hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(lo))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i *>(hi)), 1);
}

// What the colour loop keeps in registers, made once a frame rather than a row.
struct ColourConsts {
    __m256i mask, m[3][3], odd_index[Tables::kMaxOdd], odd_delta[Tables::kMaxOdd], k, wy, fy, wr, fr, wb, fb;
    __m256 per_mille;
    int n_odd;
};

__attribute__((target("avx2"))) void MakeColourConsts(ColourConsts *c, int order, const Tables &t) {
    c->mask = _mm256_broadcastsi128_si256(SplitMask(kPos[order]));
    alignas(16) int8_t pick[3][3][16];
    for (int o = 0; o < 3; ++o)
        for (int ch = 0; ch < 3; ++ch)
            for (int j = 0; j < 16; ++j) {
                const int b = 16 * o + j;
                pick[o][ch][j] = int8_t(b % 3 == ch ? b / 3 : -1);
            }
    for (int o = 0; o < 3; ++o)
        for (int ch = 0; ch < 3; ++ch)
            c->m[o][ch] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(pick[o][ch])));
    c->n_odd = t.n_odd;
    for (int e = 0; e < t.n_odd; ++e) {
        c->odd_index[e] = _mm256_set1_epi16(int16_t(t.odd_index[e]));
        c->odd_delta[e] = _mm256_set1_epi16(t.odd_delta[e]);
    }
    c->k = _mm256_set1_epi32(int32_t(uint32_t(uint16_t(t.milli_gv)) << 16 | uint16_t(t.milli_gu)));
    c->per_mille = _mm256_set1_ps(Tables::kPerMille);
    c->wy = _mm256_set1_epi16(int16_t(t.whole_y)), c->fy = _mm256_set1_epi16(int16_t(t.frac_y));
    c->wr = _mm256_set1_epi16(int16_t(t.whole_r)), c->fr = _mm256_set1_epi16(int16_t(t.frac_r));
    c->wb = _mm256_set1_epi16(int16_t(t.whole_b)), c->fb = _mm256_set1_epi16(int16_t(t.frac_b));
}

// Thirty-two pixels (sixteen pairs) at a time, a block of sixteen in each
// 128-bit lane; returns the pairs done.
__attribute__((target("avx2"))) int ColourPairsAvx(const uint8_t *src, uint8_t *dst, int pairs,
                                                    const ColourConsts &c) {
    // Locals, not the record: stores through dst could alias it.
    const __m256i mask = c.mask, k = c.k, wy = c.wy, fy = c.fy, wr = c.wr, fr = c.fr, wb = c.wb, fb = c.fb;
    const __m256 per_mille = c.per_mille;
    const int n_odd = c.n_odd;
    __m256i m[3][3], odd_index[Tables::kMaxOdd], odd_delta[Tables::kMaxOdd];
    for (int o = 0; o < 3; ++o)
        for (int ch = 0; ch < 3; ++ch) m[o][ch] = c.m[o][ch];
    for (int e = 0; e < n_odd; ++e) odd_index[e] = c.odd_index[e], odd_delta[e] = c.odd_delta[e];
    const __m256i zero = _mm256_setzero_si256(), c16 = _mm256_set1_epi16(16), c128 = _mm256_set1_epi16(128);
    int i = 0;
    for (; i + 16 <= pairs; i += 16, src += 64, dst += 96) {
        const __m256i a = _mm256_shuffle_epi8(Lanes(src, src + 32), mask);
        const __m256i b = _mm256_shuffle_epi8(Lanes(src + 16, src + 48), mask);
        const __m256i luma = _mm256_unpacklo_epi64(a, b);
        const __m256i uv = _mm256_shuffle_epi32(_mm256_unpackhi_epi64(a, b), _MM_SHUFFLE(3, 1, 2, 0));
        const __m256i u8 = _mm256_unpacklo_epi8(uv, zero), v8 = _mm256_unpackhi_epi8(uv, zero);
        const __m256i u = _mm256_sub_epi16(u8, c128), v = _mm256_sub_epi16(v8, c128);
        const __m256i gt =
            GreenTerm2(u, v, _mm256_or_si256(_mm256_slli_epi16(u8, 8), v8), k, per_mille, n_odd, odd_index, odd_delta);
        const __m256i rt = Term2(v, wr, fr), bt = Term2(u, wb, fb);
        const __m256i ylo = Term2(_mm256_sub_epi16(_mm256_unpacklo_epi8(luma, zero), c16), wy, fy);
        const __m256i yhi = Term2(_mm256_sub_epi16(_mm256_unpackhi_epi8(luma, zero), c16), wy, fy);
        const __m256i R = _mm256_packus_epi16(_mm256_add_epi16(ylo, _mm256_unpacklo_epi16(rt, rt)),
                                              _mm256_add_epi16(yhi, _mm256_unpackhi_epi16(rt, rt)));
        const __m256i G = _mm256_packus_epi16(_mm256_add_epi16(ylo, _mm256_unpacklo_epi16(gt, gt)),
                                              _mm256_add_epi16(yhi, _mm256_unpackhi_epi16(gt, gt)));
        const __m256i B = _mm256_packus_epi16(_mm256_add_epi16(ylo, _mm256_unpacklo_epi16(bt, bt)),
                                              _mm256_add_epi16(yhi, _mm256_unpackhi_epi16(bt, bt)));
        for (int o = 0; o < 3; ++o) {
            const __m256i w = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(R, m[o][0]),
                                                              _mm256_shuffle_epi8(G, m[o][1])),
                                              _mm256_shuffle_epi8(B, m[o][2]));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 16 * o), _mm256_castsi256_si128(w));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 48 + 16 * o), _mm256_extracti128_si256(w, 1));
        }
    }
    return i;
}

// Gray: the luma bytes of sixteen pixels at a time.
__attribute__((target("ssse3"))) int GrayPairsSimd(const uint8_t *src, uint8_t *dst, int order, int pairs) {
    const __m128i mask = SplitMask(kPos[order]);
    int i = 0;
    for (; i + 8 <= pairs; i += 8, src += 32, dst += 16) {
        const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src)), mask);
        const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 16)), mask);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_unpacklo_epi64(a, b));
    }
    return i;
}

#endif

// `fast`: the colour loop's constants when it may run (else null).
void ConvertRow(const uint8_t *src, uint8_t *dst, int order, int gray, int width, const Tables &t,
                const void *fast) {
    const int *pos = kPos[order];
    const int pairs = width / 2;
    int done = 0;
#ifdef QVX_FRAME_SIMD
    if (gray && zsimd::HaveSsse3()) done = GrayPairsSimd(src, dst, order, pairs);
    if (!gray && fast) done = ColourPairsAvx(src, dst, pairs, *static_cast<const ColourConsts *>(fast));
#endif
    if (gray) {
        for (int i = done; i < pairs; ++i) {
            dst[2 * i] = src[4 * i + pos[0]];
            dst[2 * i + 1] = src[4 * i + pos[2]];
        }
    } else {
        switch (order) {
        case 0: ColourPairs<0>(src, dst, done, pairs, t); break;
        case 1: ColourPairs<1>(src, dst, done, pairs, t); break;
        case 2: ColourPairs<2>(src, dst, done, pairs, t); break;
        default: ColourPairs<3>(src, dst, done, pairs, t); break;
        }
    }
    if (width & 1) {
        // The last pixel of an odd row has only two bytes in the row: the
        // missing ones count as neutral chroma rather than read past it.
        uint8_t q[4] = {128, 128, 128, 128};
        std::memcpy(q, src + 4 * pairs, 2);
        uint8_t px[6];
        if (gray) {
            dst[width - 1] = q[pos[0]];
        } else {
            ConvertRow(q, px, order, 0, 2, t, nullptr);
            std::memcpy(dst + 3 * (width - 1), px, 3);
        }
    }
}

// Converts every row into `out` (row bytes apart) and clears each row's padding.
void ConvertFrame(const uint8_t *frame, int order, int matrix, int gray, int width, int height, uint8_t *out,
                  size_t row_bytes) {
    const Tables &t = TablesFor(matrix);
    const size_t src_stride = size_t(width) * 2, used = size_t(width) * (gray ? 1 : 3);
    const void *fast = nullptr;
#ifdef QVX_FRAME_SIMD
    ColourConsts consts;
    if (!gray && t.fixed_ok && zsimd::HaveAvx2()) MakeColourConsts(&consts, order, t), fast = &consts;
#endif
    for (int y = 0; y < height; ++y) {
        uint8_t *row = out + row_bytes * size_t(y);
        ConvertRow(frame + src_stride * size_t(y), row, order, gray, width, t, fast);
        std::memset(row + used, 0, row_bytes - used);
    }
}

}  // namespace

IL_API int IL_YUV422ToBuffer(const uint8_t *frame, uint8_t **buffer, int32_t byte_order, int32_t matrix,
                             int32_t gray, int32_t width, int32_t row_bytes, int32_t height) {
    if (!frame || !buffer || *buffer || (matrix != 0 && matrix != 1)) return IL_ERR_PARAM;
    if (byte_order < 0 || byte_order > 3 || width <= 0 || height <= 0) return IL_ERR_PARAM;
    if (uint64_t(row_bytes) < uint64_t(width) * (gray ? 1 : 3) || row_bytes <= 0) return IL_ERR_PARAM;
    const uint64_t total = uint64_t(row_bytes) * uint64_t(height);
    if (total > 0x7FFFFFFFull) return IL_ERR_FAIL;
    auto *out = static_cast<uint8_t *>(std::malloc(size_t(total)));
    if (!out) return IL_ERR_FAIL;
    ConvertFrame(frame, byte_order, matrix, gray, width, height, out, size_t(row_bytes));
    *buffer = out;
    return IL_OK;
}

IL_API int IL_ImageFromFrame(const IL_FRAME_INFO *info, IL_FRAME_RESULT *result) {
    if (!info || !result || result->image || !info->frame || !info->frame->data) return IL_ERR_PARAM;
    const int target = info->targetType;
    if (info->width <= 0 || info->height <= 0 || info->xdpi <= 0 || info->ydpi <= 0) return IL_ERR_PARAM;
    if (target != 0 && target != 3 && target != 6 && target != 8) return IL_ERR_PARAM;
    if (info->byteOrder < 0 || info->byteOrder > 3) return IL_ERR_PARAM;
    if (info->matrix != 0 && info->matrix != 1) return IL_ERR_PARAM;
    const bool gray = target == 0 || target == 3;
    const uint64_t row = uint64_t(info->width) * (gray ? 1 : 3);
    if (row > 0x7FFFFFFF) return IL_ERR_PARAM;
    if (uint64_t(row) * uint64_t(info->height) > 0x7FFFFFFFull) return IL_ERR_FAIL;
    // Same rows as IL_YUV422ToBuffer gives, written straight into the image.
    const int made = gray ? IL_TYPE_GRAY8 : IL_TYPE_RGB24;
    IL_IMAGE img = ilrec::create_uncleared(made, uint32_t(info->width), uint32_t(info->height), uint32_t(info->xdpi),
                                           uint32_t(info->ydpi), IL_FLAG_PAD4);
    if (!img) return IL_ERR_MEMORY;
    ConvertFrame(info->frame->data, info->byteOrder, info->matrix, gray, info->width, info->height,
                 img->block->rows, img->block->stride);
    Cleared(img);
    if (target == made) {
        result->image = img;
        return IL_OK;
    }
    IL_GRAY_PARAM gp = {3, 128, 0};
    IL_CONVERT_OPTIONS opt = {img->flags & ~kHandover, &gp};
    img->flags |= kHandover;
    IL_IMAGE conv = Cleared(IL_Convert(img, target, &opt, 0, nullptr, nullptr));
    if (!conv) return IL_ERR_PARAM;
    result->image = conv;
    return IL_OK;
}
