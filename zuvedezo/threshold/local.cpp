/* Local thresholds over square windows and threshold maps.
 *
 *   IL_BuildIntegralImages, IL_FreeIntegralImages, IL_IntegralRectSum   64-bit window sums
 *   (the local methods below take the same sums row by row from running column sums)
 *   IL_LocalThreshold                    local mean with offset
 *   IL_CombinedLocalBinarize             local mean and a fixed level, black where either is
 *   IL_LocalDeviationLevel, IL_ThresholdToMask, IL_ThresholdRange,
 *   IL_ThresholdRangeEx                  mean and deviation (one window or two compared)
 *   IL_WindowMinMax, IL_LocalMinMaxThreshold   min and max of the window
 *   IL_ThresholdEx                       choice among the local methods
 *   IL_ThresholdByRegionMean             level from a reference rectangle, dark growth pass
 *   IL_JumpPointThreshold                level from rising steps
 *   IL_NeighborDifferenceMap             change map against the first row
 */
#include <algorithm>
#include <type_traits>
#include <utility>
#include <vector>
#include <cmath>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QVX_AVX2_PATHS 1
#endif

#include "record/il_units.h"
#include "simd/avx512.h"
#include "simd/cpu.h"
#include "threshold/threshold_internal.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_orient.h"

using namespace zthr;
using zsimd::HaveAvx2;
using zsimd::HaveAvx512bw;

namespace zthr {

IL_IMAGE GrayWork(IL_IMAGE img, uint32_t flags) {
    if (Type(img) == IL_TYPE_GRAY8) return CopyOf(img);
    KeepInput keep(img);
    IL_CONVERT_OPTIONS opt = {flags & ~kHandover, nullptr};
    return Cleared(IL_Convert(img, IL_TYPE_GRAY8, &opt, 0, nullptr, nullptr));
}

}  // namespace zthr

namespace {

constexpr double kDeviationScale = 1638400.0, kDeviationRef = 16384.0;

// Bitwise forms keep the per-pixel test free of branches.
inline bool MaskWhite(int v, double T) { return ((v > T) & (v >= 25)) | ((v < T) & (v > 230)); }

double DeviationLevel(double s1, double s2, double n, double e, double R) {
    const double m = s1 / n;
    const double sd = std::sqrt(std::fabs(s2 / n - m * m));
    return m * (1.0 + e * (sd - R));
}

// An 8-bit result shaped as `like` for a caller that writes every pixel:
// only the row padding is cleared.
IL_IMAGE MaskImage(const IL_IMAGE_OBJECT *like, uint32_t flags) {
    const uint32_t w = Width(like), h = Height(like);
    uint64_t stride = w;
    if (flags & IL_FLAG_PAD4) stride = (stride + 3) & ~uint64_t(3);
    if (stride * h + IL_BLOCK_HEADER_SIZE + 16 > 0xFFFFFFF0ull) return nullptr;
    return ilrec::create_padding_cleared(IL_TYPE_GRAY8, w, h, like->block->xres, like->block->yres, flags);
}

// Gray source (the image itself when 8-bit gray) and result of the deviation
// masks.
struct MaskWork {
    Image made, res;
    IL_IMAGE gray = nullptr;
    int Prepare(IL_IMAGE image) {
        gray = image;
        if (Type(image) != IL_TYPE_GRAY8) {
            made.reset(GrayWork(image, image->flags));
            if (!made) return IL_ERR_FAIL;
            gray = made.get();
        }
        res.reset(MaskImage(gray, image->flags));
        if (!res) return IL_ERR_FAIL;
        return IL_OK;
    }
};

#ifdef __SSE2__
// DeviationLevel of two windows: the same rounded operations.
inline __m128d DeviationLevel2(__m128d s1, __m128d s2, __m128d N, __m128d E) {
    const __m128d m = _mm_div_pd(s1, N);
    const __m128d v = _mm_sub_pd(_mm_div_pd(s2, N), _mm_mul_pd(m, m));
    const __m128d sd = _mm_sqrt_pd(_mm_andnot_pd(_mm_set1_pd(-0.0), v));
    return _mm_mul_pd(m, _mm_add_pd(_mm_set1_pd(1.0), _mm_mul_pd(E, _mm_sub_pd(sd, _mm_set1_pd(kDeviationRef)))));
}
// Exact doubles of two 64-bit counts below 2^52.
inline __m128d Exact2(__m128i v) {
    return _mm_sub_pd(_mm_castsi128_pd(_mm_or_si128(v, _mm_set1_epi64x(0x4330000000000000ll))),
                      _mm_set1_pd(4503599627370496.0));
}
#endif

#ifdef QVX_AVX2_PATHS
// Four exact doubles of four 64-bit counts below 2^52.
__attribute__((target("avx2"))) inline __m256d Exact4(__m256i v) {
    return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(v, _mm256_set1_epi64x(0x4330000000000000ll))),
                         _mm256_set1_pd(4503599627370496.0));
}

__attribute__((target("avx2"))) inline __m256i Load4(const uint64_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// The four 64-bit lanes of a comparison as four 32-bit lanes.
__attribute__((target("avx2"))) inline __m128i Lanes32(__m256d m) {
    const __m256i even = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(m), even));
}

// Unclipped windows x..hi-1 (x >= r) four at a time, each lane the rounded
// operations of DeviationLevel; returns the first column not done.
__attribute__((target("avx2"))) uint32_t MiddleLevelsAvx2(const uint64_t *S, const uint64_t *Q, double *level,
                                                        uint32_t r, uint32_t x, uint32_t hi, double n, double e) {
    const __m256d N = _mm256_set1_pd(n), E = _mm256_set1_pd(e), one = _mm256_set1_pd(1.0);
    const __m256d ref = _mm256_set1_pd(kDeviationRef), sign = _mm256_set1_pd(-0.0);
    for (; x + 4 <= hi; x += 4) {
        const __m256d s1 = Exact4(_mm256_sub_epi64(Load4(S + x + r + 1), Load4(S + x - r)));
        const __m256d s2 = Exact4(_mm256_sub_epi64(Load4(Q + x + r + 1), Load4(Q + x - r)));
        const __m256d m = _mm256_div_pd(s1, N);
        const __m256d v = _mm256_sub_pd(_mm256_div_pd(s2, N), _mm256_mul_pd(m, m));
        const __m256d sd = _mm256_sqrt_pd(_mm256_andnot_pd(sign, v));
        _mm256_storeu_pd(level + x, _mm256_mul_pd(m, _mm256_add_pd(one, _mm256_mul_pd(E, _mm256_sub_pd(sd, ref)))));
    }
    return x;
}

// MiddleLevelsAvx2 from 32-bit running sums whose window differences stay
// below 2^31: the same doubles of the same sums. With `skip`, four samples of
// `src` with none in 25..230 keep their old levels. With `near` the levels come from
// products with 1 / n, off the exact ones by less than 4e-6 (weights up to
// 1e-3: the deviation's error is below 1.3e-5); four samples one of which
// lies within 1e-3 of its level take the exact ones, so every comparison
// with a sample comes out as with the exact level.
__attribute__((target("avx2"))) uint32_t MiddleLevels32Avx2(const uint32_t *S, const uint32_t *Q, double *level,
                                                          const uint8_t *src, uint32_t r, uint32_t x, uint32_t hi,
                                                          double n, double e, bool near, bool skip) {
    const __m256d N = _mm256_set1_pd(n), E = _mm256_set1_pd(e), one = _mm256_set1_pd(1.0);
    const __m256d ref = _mm256_set1_pd(kDeviationRef), sign = _mm256_set1_pd(-0.0);
    const __m256d inv = _mm256_set1_pd(1.0 / n), margin = _mm256_set1_pd(1e-3);
    const __m128i low = _mm_set1_epi8(25), span = _mm_set1_epi8(char(205));
    auto load = [](const uint32_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); };
    for (; x + 4 <= hi; x += 4) {
        int32_t four;
        std::memcpy(&four, src + x, 4);
        const __m128i b = _mm_sub_epi8(_mm_cvtsi32_si128(four), low);
        if (skip && (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(b, span), b)) & 0xF) == 0) continue;
        const __m256d s1 = _mm256_cvtepi32_pd(_mm_sub_epi32(load(S + x + r + 1), load(S + x - r)));
        const __m256d s2 = _mm256_cvtepi32_pd(_mm_sub_epi32(load(Q + x + r + 1), load(Q + x - r)));
        if (near) {
            const __m256d m = _mm256_mul_pd(s1, inv);
            const __m256d v = _mm256_sub_pd(_mm256_mul_pd(s2, inv), _mm256_mul_pd(m, m));
            const __m256d sd = _mm256_sqrt_pd(_mm256_andnot_pd(sign, v));
            const __m256d t = _mm256_mul_pd(m, _mm256_add_pd(one, _mm256_mul_pd(E, _mm256_sub_pd(sd, ref))));
            const __m256d samples = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(four)));
            const __m256d gap = _mm256_andnot_pd(sign, _mm256_sub_pd(t, samples));
            if (_mm256_movemask_pd(_mm256_cmp_pd(gap, margin, _CMP_LT_OQ)) == 0) {
                _mm256_storeu_pd(level + x, t);
                continue;
            }
        }
        const __m256d m = _mm256_div_pd(s1, N);
        const __m256d v = _mm256_sub_pd(_mm256_div_pd(s2, N), _mm256_mul_pd(m, m));
        const __m256d sd = _mm256_sqrt_pd(_mm256_andnot_pd(sign, v));
        _mm256_storeu_pd(level + x, _mm256_mul_pd(m, _mm256_add_pd(one, _mm256_mul_pd(E, _mm256_sub_pd(sd, ref)))));
    }
    return x;
}

// Running sums of eight 32-bit columns: sums inside each 128-bit half, the
// low half's total carried into the high half, then `carry`.
__attribute__((target("avx2"))) inline __m256i Running8(const uint32_t *c, __m256i carry) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(c));
    v = _mm256_add_epi32(v, _mm256_slli_si256(v, 4));
    v = _mm256_add_epi32(v, _mm256_slli_si256(v, 8));
    const __m256i low_total = _mm256_shuffle_epi32(v, 0xFF);
    v = _mm256_add_epi32(v, _mm256_permute2x128_si256(low_total, low_total, 0x08));
    return _mm256_add_epi32(v, carry);
}

// RunningSums32 of two rows of columns at once, eight columns a step.
__attribute__((target("avx2"))) uint32_t RunningSums32Avx2(const uint32_t *c, uint32_t *p, const uint32_t *c2,
                                                         uint32_t *p2, uint32_t w) {
    __m256i carry = _mm256_setzero_si256(), carry2 = carry;
    const __m256i last = _mm256_set1_epi32(7);
    uint32_t x = 0;
    for (; x + 8 <= w; x += 8) {
        const __m256i v = Running8(c + x, carry), v2 = Running8(c2 + x, carry2);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p + x + 1), v);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p2 + x + 1), v2);
        carry = _mm256_permutevar8x32_epi32(v, last);
        carry2 = _mm256_permutevar8x32_epi32(v2, last);
    }
    return x;
}

// MaskWhite of four samples against their levels: 255 or 0 a sample; returns
// the first column not done.
__attribute__((target("avx2"))) uint32_t MaskRowAvx2(const uint8_t *s, const double *T, uint8_t *d, uint32_t w) {
    const __m128i lowest = _mm_set1_epi32(24), highest = _mm_set1_epi32(230);
    uint32_t x = 0;
    for (; x + 4 <= w; x += 4) {
        int32_t four;
        std::memcpy(&four, s + x, 4);
        const __m128i vi = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(four));
        const __m256d v = _mm256_cvtepi32_pd(vi), t = _mm256_loadu_pd(T + x);
        const __m128i above = Lanes32(_mm256_cmp_pd(v, t, _CMP_GT_OQ));
        const __m128i below = Lanes32(_mm256_cmp_pd(v, t, _CMP_LT_OQ));
        const __m128i white = _mm_or_si128(_mm_and_si128(above, _mm_cmpgt_epi32(vi, lowest)),
                                           _mm_and_si128(below, _mm_cmpgt_epi32(vi, highest)));
        const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(white, white), _mm_setzero_si128());
        const int32_t out = _mm_cvtsi128_si32(bytes);
        std::memcpy(d + x, &out, 4);
    }
    return x;
}
#endif

#ifdef QVX_AVX2_PATHS
// GCC 12 reads the undefined upper lanes inside its AVX-512 conversion
// intrinsics as uninitialised values.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#define QVX_AVX512 __attribute__((target("avx2,avx512f,avx512bw")))
QVX_AVX512 inline __m256i Load8(const uint32_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// MiddleLevels32Avx2 eight windows a step: each lane the same operations, and
// the same choice of exact levels for eight samples one of which lies near.
QVX_AVX512 uint32_t MiddleLevels32Avx512(const uint32_t *S, const uint32_t *Q, double *level, const uint8_t *src,
                                         uint32_t r, uint32_t x, uint32_t hi, double n, double e, bool near,
                                         bool skip) {
    const __m512d N = _mm512_set1_pd(n), E = _mm512_set1_pd(e), one = _mm512_set1_pd(1.0);
    const __m512d ref = _mm512_set1_pd(kDeviationRef), margin = _mm512_set1_pd(1e-3);
    const __m512d inv = _mm512_set1_pd(1.0 / n);
    const __m128i low = _mm_set1_epi8(25), span = _mm_set1_epi8(char(205));
    for (; x + 8 <= hi; x += 8) {
        int64_t eight;
        std::memcpy(&eight, src + x, 8);
        const __m128i raw = _mm_cvtsi64_si128(eight);
        const __m128i b = _mm_sub_epi8(raw, low);
        if (skip && (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(b, span), b)) & 0xFF) == 0) continue;
        const __m512d s1 = _mm512_cvtepi32_pd(_mm256_sub_epi32(Load8(S + x + r + 1), Load8(S + x - r)));
        const __m512d s2 = _mm512_cvtepi32_pd(_mm256_sub_epi32(Load8(Q + x + r + 1), Load8(Q + x - r)));
        if (near) {
            const __m512d m = _mm512_mul_pd(s1, inv);
            const __m512d v = _mm512_sub_pd(_mm512_mul_pd(s2, inv), _mm512_mul_pd(m, m));
            const __m512d sd = _mm512_sqrt_pd(_mm512_abs_pd(v));
            const __m512d t = _mm512_mul_pd(m, _mm512_add_pd(one, _mm512_mul_pd(E, _mm512_sub_pd(sd, ref))));
            const __m512d samples = _mm512_cvtepi32_pd(_mm256_cvtepu8_epi32(raw));
            const __m512d gap = _mm512_abs_pd(_mm512_sub_pd(t, samples));
            if (_mm512_cmp_pd_mask(gap, margin, _CMP_LT_OQ) == 0) {
                _mm512_storeu_pd(level + x, t);
                continue;
            }
        }
        const __m512d m = _mm512_div_pd(s1, N);
        const __m512d v = _mm512_sub_pd(_mm512_div_pd(s2, N), _mm512_mul_pd(m, m));
        const __m512d sd = _mm512_sqrt_pd(_mm512_abs_pd(v));
        _mm512_storeu_pd(level + x, _mm512_mul_pd(m, _mm512_add_pd(one, _mm512_mul_pd(E, _mm512_sub_pd(sd, ref)))));
    }
    return x;
}

// Eight mask bytes of eight bits: 255 a set bit.
struct MaskBytes {
    uint64_t of[256];
    MaskBytes() {
        for (int m = 0; m < 256; ++m) {
            of[m] = 0;
            for (int k = 0; k < 8; ++k)
                if (m >> k & 1) of[m] |= uint64_t(0xFF) << (8 * k);
        }
    }
};
const MaskBytes kMaskBytes;

// MaskRowAvx2 eight samples a step.
QVX_AVX512 uint32_t MaskRowAvx512(const uint8_t *s, const double *T, uint8_t *d, uint32_t w) {
    const __m512d lowest = _mm512_set1_pd(24.0), highest = _mm512_set1_pd(230.0);
    uint32_t x = 0;
    for (; x + 8 <= w; x += 8) {
        int64_t eight;
        std::memcpy(&eight, s + x, 8);
        const __m512d v = _mm512_cvtepi32_pd(_mm256_cvtepu8_epi32(_mm_cvtsi64_si128(eight)));
        const __m512d t = _mm512_loadu_pd(T + x);
        const __mmask8 above = _mm512_cmp_pd_mask(v, t, _CMP_GT_OQ), below = _mm512_cmp_pd_mask(v, t, _CMP_LT_OQ);
        const __mmask8 white = (above & _mm512_cmp_pd_mask(v, lowest, _CMP_GT_OQ)) |
                               (below & _mm512_cmp_pd_mask(v, highest, _CMP_GT_OQ));
        std::memcpy(d + x, &kMaskBytes.of[white], 8);
    }
    return x;
}

// SlideSquares32Avx2 sixteen lanes a step.
QVX_AVX512 uint32_t SlideSquares32Avx512(const uint8_t *in, const uint8_t *out, uint32_t *cs, uint32_t *cq,
                                         uint32_t w) {
    uint32_t x = 0;
    for (; x + 16 <= w; x += 16) {
        const __m512i a = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + x)));
        const __m512i b = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(out + x)));
        _mm512_storeu_si512(cs + x, _mm512_add_epi32(_mm512_loadu_si512(cs + x), _mm512_sub_epi32(a, b)));
        const __m512i dq = _mm512_sub_epi32(_mm512_mullo_epi32(a, a), _mm512_mullo_epi32(b, b));
        _mm512_storeu_si512(cq + x, _mm512_add_epi32(_mm512_loadu_si512(cq + x), dq));
    }
    return x;
}
#undef QVX_AVX512
#pragma GCC diagnostic pop
#endif

#ifdef QVX_AVX2_PATHS
// The plain form's unsigned 32-bit operations, eight lanes at a time.
__attribute__((target("avx2"))) uint32_t SlideSquares32Avx2(const uint8_t *in, const uint8_t *out, uint32_t *cs,
                                                          uint32_t *cq, uint32_t w) {
    uint32_t x = 0;
    for (; x + 8 <= w; x += 8) {
        int64_t pi, po;
        std::memcpy(&pi, in + x, 8);
        std::memcpy(&po, out + x, 8);
        const __m256i a = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(pi)), b = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(po));
        __m256i *s = reinterpret_cast<__m256i *>(cs + x), *q = reinterpret_cast<__m256i *>(cq + x);
        _mm256_storeu_si256(s, _mm256_add_epi32(_mm256_loadu_si256(s), _mm256_sub_epi32(a, b)));
        const __m256i d = _mm256_sub_epi32(_mm256_mullo_epi32(a, a), _mm256_mullo_epi32(b, b));
        _mm256_storeu_si256(q, _mm256_add_epi32(_mm256_loadu_si256(q), d));
    }
    return x;
}
#endif

}  // namespace

uint32_t zthr::SlideSquares32(const uint8_t *in, const uint8_t *out, uint32_t *cs, uint32_t *cq, uint32_t w) {
#ifdef QVX_AVX2_PATHS
    if (HaveAvx512bw()) {
        const uint32_t x = SlideSquares32Avx512(in, out, cs, cq, w);
        return x + SlideSquares32Avx2(in + x, out + x, cs + x, cq + x, w - x);
    }
    if (HaveAvx2()) return SlideSquares32Avx2(in, out, cs, cq, w);
#endif
    return 0;
}

void zthr::RunningSums32(const uint32_t *c, uint32_t *p, const uint32_t *c2, uint32_t *p2, uint32_t w) {
    p[0] = p2[0] = 0;
    uint32_t x = 0;
#ifdef QVX_AVX2_PATHS
    if (HaveAvx2()) x = RunningSums32Avx2(c, p, c2, p2, w);
#endif
    for (; x < w; ++x) {
        p[x + 1] = p[x] + c[x];
        p2[x + 1] = p2[x] + c2[x];
    }
}

namespace {

// Columns lo..hi-1 of a row w wide whose windows of radius r are not clipped
// at either side.
std::pair<uint32_t, uint32_t> UnclippedColumns(uint32_t r, uint32_t w) {
    const uint32_t lo = uint32_t(std::min<uint64_t>(uint64_t(r) + 1, w));
    return {lo, uint64_t(r) >= w ? lo : std::max(lo, w - r)};
}

// From this weight on every level stays below 230.2 (the mean times at most
// 1 - e (16384 - 127.5), or at most 0), so MaskWhite makes samples above 230
// white and below 25 black whatever the level: only the samples between need
// theirs, and a row without such samples needs no window sums.
constexpr double kSparseWeight = 6e-6;
constexpr uint32_t kSpan = 16;
// Up to this weight levels may be taken near (MiddleLevels32Avx2).
constexpr double kNearWeight = 1e-3;

// Deviation levels of one row for windows of radius r.
template <class C>
struct LevelRow {
    WindowRows<C> win;
    uint32_t r = 0, w = 0;
    double e = 0;
    std::vector<double> level;
    bool Init(const IL_IMAGE_OBJECT *gray, uint32_t radius, double weight) {
        r = radius;
        e = weight;
        w = Width(gray);
        if (!win.Init(gray, r, true)) return false;
        level.assign(w, 0.0);
        return true;
    }
    void Row(uint32_t y) {
        win.Row(y);
        Levels(0, w);
    }
    // Level of column x from running sums S, Q (64- or 32-bit) of the window
    // columns x0..x1; the differences, taken signed, are exact as doubles.
    template <class T>
    void At(const T *S, const T *Q, double rows, uint32_t x, uint32_t x0, uint32_t x1) {
        using D = std::make_signed_t<T>;
        level[x] = DeviationLevel(double(D(S[x1 + 1] - S[x0])), double(D(Q[x1 + 1] - Q[x0])),
                                  double(x1 - x0 + 1) * rows, e, kDeviationRef);
    }
    // Levels of the windows clipped on either side within [a, b); gives the
    // unclipped middle run left to the caller.
    template <class T>
    std::pair<uint32_t, uint32_t> ClippedLevels(const T *S, const T *Q, double rows, uint32_t a, uint32_t b) {
        const auto run = UnclippedColumns(r, w);
        const uint32_t lo = run.first, hi = run.second;
        for (uint32_t x = a; x < std::min(b, lo); ++x) At(S, Q, rows, x, 0, uint64_t(x) + r >= w ? w - 1 : x + r);
        for (uint32_t x = std::max(a, hi); x < b; ++x) At(S, Q, rows, x, x > r ? x - r : 0, w - 1);
        return {std::max(a, lo), std::min(b, hi)};
    }
    // Levels of columns [a, b) of the row the window is on (its sums made).
    void Levels(uint32_t a, uint32_t b) {
        const uint64_t *S = win.Sums(), *Q = win.Squares();
        const double rows = double(win.Y1() - win.Y0() + 1);
        const auto middle = ClippedLevels(S, Q, rows, a, b);
        uint32_t x = middle.first;
        const uint32_t end = middle.second;
        if (x >= end) return;
#ifdef QVX_AVX2_PATHS
        if (HaveAvx2()) x = MiddleLevelsAvx2(S, Q, level.data(), r, x, end, double(2 * uint64_t(r) + 1) * rows, e);
#endif
#ifdef __SSE2__
        const __m128d N = _mm_set1_pd(double(2 * uint64_t(r) + 1) * rows), E = _mm_set1_pd(e);
        auto load = [](const uint64_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); };
        for (; x + 2 <= end; x += 2) {
            const __m128d s1 = Exact2(_mm_sub_epi64(load(S + x + r + 1), load(S + x - r)));
            const __m128d s2 = Exact2(_mm_sub_epi64(load(Q + x + r + 1), load(Q + x - r)));
            _mm_storeu_pd(level.data() + x, DeviationLevel2(s1, s2, N, E));
        }
#endif
        for (; x < end; ++x) At(S, Q, rows, x, x - r, x + r);
    }
    // Levels(a, b) from the window's Sum32() sums (windows below 2^31); with
    // `skip`, in the middle, four samples of `src` outside 25..230 keep their old levels.
    void Levels32(uint32_t a, uint32_t b, const uint8_t *src, bool skip) {
        const uint32_t *S = win.Sums32(), *Q = win.Squares32();
        const double rows = double(win.Y1() - win.Y0() + 1);
        const auto middle = ClippedLevels(S, Q, rows, a, b);
        uint32_t x = middle.first;
        const uint32_t end = middle.second;
        if (x >= end) return;
#ifdef QVX_AVX2_PATHS
        const double n = double(2 * uint64_t(r) + 1) * rows;
        if (HaveAvx512bw()) x = MiddleLevels32Avx512(S, Q, level.data(), src, r, x, end, n, e, e <= kNearWeight, skip);
        if (HaveAvx2()) x = MiddleLevels32Avx2(S, Q, level.data(), src, r, x, end, n, e, e <= kNearWeight, skip);
#endif
        for (; x < end; ++x) At(S, Q, rows, x, x - r, x + r);
    }
};

// True when every window of radius r sums its squares below 2^31.
inline bool SmallWindows(uint32_t r) {
    const uint64_t side = 2 * uint64_t(r) + 1;
    return side * side * 255 * 255 < (uint64_t(1) << 31);
}


// True when some sample of s[0, n) lies in 25..230.
inline bool NeedsLevel(const uint8_t *s, uint32_t n) {
#ifdef __SSE2__
    if (n == 16) {
        const __m128i v = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s)), _mm_set1_epi8(25));
        return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(char(205))), v)) != 0;
    }
#endif
    uint8_t any = 0;
    for (uint32_t k = 0; k < n; ++k) any |= uint8_t(s[k] - 25) <= 205;
    return any;
}

// MaskWhite of samples outside 25..230 against a level below 214: white above 230.
inline void MaskWithoutLevel(const uint8_t *s, uint8_t *d, uint32_t n) {
    uint32_t k = 0;
#ifdef __SSE2__
    if (n == 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
        const __m128i hi = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(char(231))), v);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d), hi);
        return;
    }
#endif
    for (; k < n; ++k) d[k] = s[k] > 230 ? 255 : 0;
}

// Radii up to this may take window sums straight from the column sums.
constexpr uint32_t kDirectRadius = 8;
// Above every deviation of samples 0..255 (at most 127.5).
constexpr double kBoundDeviation = 128.0;

// The mask byte of column x from 32-bit column sums of a window `rows` high:
// the exact level of the window's columns, clipped at the sides.
inline uint8_t ExactMaskAt(const uint32_t *cs, const uint32_t *cq, const uint8_t *s, uint32_t x, uint32_t r,
                           uint32_t w, double rows, double e) {
    const uint32_t x0 = x > r ? x - r : 0, x1 = uint64_t(x) + r >= w ? w - 1 : x + r;
    uint64_t a = 0, b = 0;
    for (uint32_t k = x0; k <= x1; ++k) a += cs[k], b += cq[k];
    const double T = DeviationLevel(double(a), double(b), double(x1 - x0 + 1) * rows, e, kDeviationRef);
    return MaskWhite(s[x], T) ? 255 : 0;
}

#ifdef QVX_AVX2_PATHS
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// Unclipped windows x..hi-1 (r <= x, hi + r <= w), sixteen a step, for
// weights 0 <= e < kSparseWeight: the level lies between the mean times
// 1 - e R and times 1 + e (128 - R), so a sample more than 1e-3 beyond both
// (the float bounds are off by less than 1e-4) is decided by the mean alone;
// the others take ExactMaskAt. Returns the first column not done.
// R > 0: the radius fixed at compile time (the column loop unrolled), else r.
template <int R>
__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) uint32_t BoundedMaskAvx512(
    const uint32_t *cs, const uint32_t *cq, const uint8_t *s, uint8_t *d, uint32_t r, uint32_t x, uint32_t hi,
    uint32_t w, double rows, double e) {
    if constexpr (R > 0) r = R;
    const __m512 inv = _mm512_set1_ps(float(1.0 / (double(2 * r + 1) * rows)));
    const __m512 flo = _mm512_set1_ps(float(1.0 - e * kDeviationRef));
    const __m512 fhi = _mm512_set1_ps(float(1.0 + e * (kBoundDeviation - kDeviationRef)));
    const __m512 margin = _mm512_set1_ps(1e-3f), lowest = _mm512_set1_ps(24.5f), highest = _mm512_set1_ps(230.5f);
    for (; x + 16 <= hi; x += 16) {
        const uint32_t *c = cs + x - r;
        __m512i acc = _mm512_loadu_si512(c);
        for (uint32_t k = 1; k <= 2 * r; ++k) acc = _mm512_add_epi32(acc, _mm512_loadu_si512(c + k));
        const __m512 m = _mm512_mul_ps(_mm512_cvtepi32_ps(acc), inv);
        const __m512 v = _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + x))));
        const __mmask16 above = _mm512_cmp_ps_mask(v, _mm512_add_ps(_mm512_mul_ps(m, fhi), margin), _CMP_GT_OQ);
        const __mmask16 below = _mm512_cmp_ps_mask(v, _mm512_sub_ps(_mm512_mul_ps(m, flo), margin), _CMP_LT_OQ);
        const __mmask16 white = (above & _mm512_cmp_ps_mask(v, lowest, _CMP_GT_OQ)) |
                                (below & _mm512_cmp_ps_mask(v, highest, _CMP_GT_OQ));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + x), _mm_movm_epi8(white));
        for (unsigned near = uint16_t(~(above | below)); near; near &= near - 1) {
            const uint32_t at = x + uint32_t(__builtin_ctz(near));
            d[at] = ExactMaskAt(cs, cq, s, at, r, w, rows, e);
        }
    }
    return x;
}
#pragma GCC diagnostic pop

inline bool HaveAvx512vl() {
    static const bool yes = HaveAvx512bw() && __builtin_cpu_supports("avx512vl");
    return yes;
}
#endif

// One row of the mask from the window's 32-bit column sums, for small radii
// and weights 0 <= e < kSparseWeight; false where the vector form is missing.
bool BoundedMaskRow(const WindowRows<uint32_t> &win, const uint8_t *s, uint8_t *d, uint32_t r, uint32_t w, double e) {
#ifdef QVX_AVX2_PATHS
    if (!HaveAvx512vl()) return false;
    const uint32_t *cs = win.Columns(), *cq = win.SquareColumns();
    const double rows = double(win.Y1() - win.Y0() + 1);
    const uint32_t lo = std::min(r, w), hi = uint64_t(w) > 2 * uint64_t(r) ? w - r : lo;
    uint32_t x = 0;
    for (; x < lo; ++x) d[x] = ExactMaskAt(cs, cq, s, x, r, w, rows, e);
    // The radius of the page cleaners' text masks.
    x = r == 3 ? BoundedMaskAvx512<3>(cs, cq, s, d, r, x, hi, w, rows, e)
               : BoundedMaskAvx512<0>(cs, cq, s, d, r, x, hi, w, rows, e);
    for (; x < w; ++x) d[x] = ExactMaskAt(cs, cq, s, x, r, w, rows, e);
    return true;
#else
    (void)win, (void)s, (void)d, (void)r, (void)w, (void)e;
    return false;
#endif
}

// The mask byte of stored (x, y) from the samples of its window rows y0..y1:
// the same integer sums as the column sums give, so the same level.
uint8_t ExactMaskOfSamples(const IL_IMAGE_OBJECT *gray, const uint8_t *s, uint32_t x, uint32_t y0, uint32_t y1,
                           uint32_t r, uint32_t w, double e) {
    // Below 25 a sample is black whatever its level.
    if (s[x] < 25) return 0;
    const uint32_t x0 = x > r ? x - r : 0, x1 = uint64_t(x) + r >= w ? w - 1 : x + r;
    uint64_t a = 0, b = 0;
    for (uint32_t y = y0; y <= y1; ++y) {
        const uint8_t *p = StoredRow(gray, y);
        for (uint32_t k = x0; k <= x1; ++k) a += p[k], b += uint32_t(p[k]) * p[k];
    }
    const double T = DeviationLevel(double(a), double(b), double(x1 - x0 + 1) * double(y1 - y0 + 1), e, kDeviationRef);
    return MaskWhite(s[x], T) ? 255 : 0;
}

// ExactMaskOfSamples of a window clipped at a side, first bounded as
// BoundedMask16Avx512 bounds it, from its 16-bit column sums.
uint8_t ClippedMaskOfSums(const IL_IMAGE_OBJECT *gray, const uint16_t *cs, const uint8_t *s, uint32_t x, uint32_t y0,
                          uint32_t y1, uint32_t r, uint32_t w, double e) {
    if (s[x] < 25) return 0;
    const uint32_t x0 = x > r ? x - r : 0, x1 = uint64_t(x) + r >= w ? w - 1 : x + r;
    uint32_t a = 0;
    for (uint32_t k = x0; k <= x1; ++k) a += cs[k];
    const float m = float(a) * float(1.0 / (double(x1 - x0 + 1) * double(y1 - y0 + 1))), v = float(s[x]);
    if (v > m * float(1.0 + e * (kBoundDeviation - kDeviationRef)) + 1e-3f) return 255;
    if (v < m * float(1.0 - e * kDeviationRef) - 1e-3f) return v > 230.5f ? 255 : 0;
    return ExactMaskOfSamples(gray, s, x, y0, y1, r, w, e);
}

// Windows whose whole sum fits 16 bits (15 x 15 samples of 255).
constexpr uint32_t kWord16Radius = 7;

#ifdef QVX_AVX2_PATHS
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#define QVX_AVX512VL __attribute__((target("avx2,avx512f,avx512bw,avx512vl")))
// cs += in - out over 16-bit column sums (the wrap cancels: true sums fit).
QVX_AVX512VL void Slide16(const uint8_t *in, const uint8_t *out, uint16_t *cs, uint32_t w) {
    uint32_t x = 0;
    for (; x + 32 <= w; x += 32) {
        const __m512i a = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + x)));
        const __m512i b = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(out + x)));
        _mm512_storeu_si512(cs + x, _mm512_add_epi16(_mm512_loadu_si512(cs + x), _mm512_sub_epi16(a, b)));
    }
    for (; x < w; ++x) cs[x] = uint16_t(cs[x] + in[x] - out[x]);
}

// BoundedMaskAvx512 from 16-bit column sums, 32 windows a step (x >= r,
// hi + r <= w, hi - x >= 32): the same float bounds of the same sums; the
// samples near them take ExactMaskOfSamples. The last step may overlap the
// one before. R > 0: the radius fixed at compile time, else r.
template <int R>
QVX_AVX512VL void BoundedMask16Avx512(const IL_IMAGE_OBJECT *gray, const uint16_t *cs, const uint8_t *s, uint8_t *d,
                                      uint32_t r, uint32_t x, uint32_t hi, uint32_t w, uint32_t y0, uint32_t y1,
                                      double e) {
    if constexpr (R > 0) r = R;
    const double rows = double(y1 - y0 + 1);
    const __m512 inv = _mm512_set1_ps(float(1.0 / (double(2 * r + 1) * rows)));
    const __m512 flo = _mm512_set1_ps(float(1.0 - e * kDeviationRef));
    const __m512 fhi = _mm512_set1_ps(float(1.0 + e * (kBoundDeviation - kDeviationRef)));
    const __m512 margin = _mm512_set1_ps(1e-3f), lowest = _mm512_set1_ps(24.5f), highest = _mm512_set1_ps(230.5f);
    for (;;) {
        const uint16_t *c = cs + x - r;
        __m512i acc = _mm512_loadu_si512(c);
        for (uint32_t k = 1; k <= 2 * r; ++k) acc = _mm512_add_epi16(acc, _mm512_loadu_si512(c + k));
        for (uint32_t half = 0; half < 2; ++half) {
            const uint32_t at = x + 16 * half;
            const __m256i part = half ? _mm512_extracti64x4_epi64(acc, 1) : _mm512_castsi512_si256(acc);
            const __m512 m = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(part)), inv);
            const __m512 v =
                _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + at))));
            const __mmask16 above = _mm512_cmp_ps_mask(v, _mm512_add_ps(_mm512_mul_ps(m, fhi), margin), _CMP_GT_OQ);
            const __mmask16 below = _mm512_cmp_ps_mask(v, _mm512_sub_ps(_mm512_mul_ps(m, flo), margin), _CMP_LT_OQ);
            const __mmask16 light = _mm512_cmp_ps_mask(v, lowest, _CMP_GT_OQ);
            const __mmask16 white = (above & light) | (below & _mm512_cmp_ps_mask(v, highest, _CMP_GT_OQ));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d + at), _mm_movm_epi8(white));
            // Samples below 25 are black whatever the level: only the light ones near it need theirs.
            for (unsigned near = uint16_t(~(above | below) & light); near; near &= near - 1) {
                const uint32_t k = at + uint32_t(__builtin_ctz(near));
                d[k] = ExactMaskOfSamples(gray, s, k, y0, y1, r, w, e);
            }
        }
        if (x + 32 == hi) return;
        x = x + 64 <= hi ? x + 32 : hi - 32;
    }
}
// Fixed-point bounds of the level against the window sum (weights
// 9.4e-10 <= e < kSparseWeight): hi > 65536 (1 + e (128 - R)), lo <=
// 65536 (1 - e R), both in 16 bits.
struct SumBounds {
    uint16_t hi = 0, lo = 0;
    bool ok = false;
    explicit SumBounds(double e) {
        const double h = 65536.0 * (1.0 + e * (kBoundDeviation - kDeviationRef));
        const double l = 65536.0 * (1.0 - e * kDeviationRef);
        if (!(e > 0) || !(h + 1 < 65535.0) || !(l >= 2.0)) return;
        hi = uint16_t(std::floor(h) + 1);
        lo = uint16_t(std::floor(l) - 1);
        ok = true;
    }
};

// BoundedMask16Avx512 in 16-bit integers, 32 windows a step: with n samples
// a window, v n above sum hi / 65536 + 1 lies above every level and v n + 1
// below sum lo / 65536 below every level, by more than 1 / n (the level's
// rounding is far smaller); the others take ExactMaskOfSamples.
template <int R>
QVX_AVX512VL void BoundedMaskWordsAvx512(const IL_IMAGE_OBJECT *gray, const uint16_t *cs, const uint8_t *s,
                                         uint8_t *d, uint32_t r, uint32_t x, uint32_t hi, uint32_t w, uint32_t y0,
                                         uint32_t y1, double e, SumBounds b) {
    if constexpr (R > 0) r = R;
    const __m512i n = _mm512_set1_epi16(short((2 * r + 1) * (y1 - y0 + 1)));
    const __m512i up = _mm512_set1_epi16(short(b.hi)), down = _mm512_set1_epi16(short(b.lo));
    const __m512i one = _mm512_set1_epi16(1), lowest = _mm512_set1_epi16(24), highest = _mm512_set1_epi16(230);
    for (;;) {
        const uint16_t *c = cs + x - r;
        __m512i acc = _mm512_loadu_si512(c);
        for (uint32_t k = 1; k <= 2 * r; ++k) acc = _mm512_add_epi16(acc, _mm512_loadu_si512(c + k));
        const __m512i v = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + x)));
        const __m512i vn = _mm512_mullo_epi16(v, n);
        const __mmask32 above =
            _mm512_cmpgt_epu16_mask(vn, _mm512_add_epi16(_mm512_mulhi_epu16(acc, up), one));
        const __mmask32 below =
            _mm512_cmplt_epu16_mask(_mm512_add_epi16(vn, one), _mm512_mulhi_epu16(acc, down));
        const __mmask32 light = _mm512_cmpgt_epu16_mask(v, lowest);
        const __mmask32 white = (above & light) | (below & _mm512_cmpgt_epu16_mask(v, highest));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + x), _mm256_movm_epi8(white));
        for (uint32_t near = ~(above | below) & light; near; near &= near - 1) {
            const uint32_t k = x + uint32_t(__builtin_ctz(near));
            d[k] = ExactMaskOfSamples(gray, s, k, y0, y1, r, w, e);
        }
        if (x + 32 == hi) return;
        x = x + 64 <= hi ? x + 32 : hi - 32;
    }
}
#undef QVX_AVX512VL
#pragma GCC diagnostic pop
#endif

// The whole mask for radii up to kWord16Radius and weights 0 <= e <
// kSparseWeight: 16-bit column sums of the samples only, no squares (the
// few samples near their bounds sum their windows). False, nothing
// written, where the vector form is missing.
bool BoundedMask16(const IL_IMAGE_OBJECT *gray, IL_IMAGE res, uint32_t r, double e) {
#ifdef QVX_AVX2_PATHS
    if (r > kWord16Radius || !HaveAvx512vl()) return false;
    const uint32_t w = Width(gray), h = Height(gray);
    std::vector<uint16_t> cs(w, 0);
    const std::vector<uint8_t> none(w, 0);
    const uint32_t lo = std::min(r, w), hi = uint64_t(w) > 2 * uint64_t(r) ? w - r : lo;
    uint32_t next = 0, first = 0;
    // Integer bounds where the weight allows them (not at 0).
    const SumBounds bounds(e);
    for (uint32_t y = 0; y < h; ++y) {
        const uint32_t y0 = y > r ? y - r : 0, y1 = uint64_t(y) + r >= h ? h - 1 : y + r;
        for (; next <= y1 && first < y0; ++next, ++first) Slide16(StoredRow(gray, next), StoredRow(gray, first), cs.data(), w);
        for (; next <= y1; ++next) Slide16(StoredRow(gray, next), none.data(), cs.data(), w);
        for (; first < y0; ++first) Slide16(none.data(), StoredRow(gray, first), cs.data(), w);
        const uint8_t *s = StoredRow(gray, y);
        uint8_t *d = StoredRow(res, y);
        uint32_t x = 0;
        for (; x < lo; ++x) d[x] = ClippedMaskOfSums(gray, cs.data(), s, x, y0, y1, r, w, e);
        if (hi - x >= 32) {
            // The page cleaners' text masks take radius 3.
            if (bounds.ok && r == 3) BoundedMaskWordsAvx512<3>(gray, cs.data(), s, d, r, x, hi, w, y0, y1, e, bounds);
            else if (bounds.ok) BoundedMaskWordsAvx512<0>(gray, cs.data(), s, d, r, x, hi, w, y0, y1, e, bounds);
            else if (r == 3) BoundedMask16Avx512<3>(gray, cs.data(), s, d, r, x, hi, w, y0, y1, e);
            else BoundedMask16Avx512<0>(gray, cs.data(), s, d, r, x, hi, w, y0, y1, e);
            x = hi;
        }
        for (; x < w; ++x) d[x] = ClippedMaskOfSums(gray, cs.data(), s, x, y0, y1, r, w, e);
    }
    return true;
#else
    (void)gray, (void)res, (void)r, (void)e;
    return false;
#endif
}

template <class C>
int DeviationMask(const IL_IMAGE_OBJECT *gray, IL_IMAGE res, uint32_t r, double e) {
    LevelRow<C> lv;
    if (!lv.Init(gray, r, e)) return IL_ERR_FAIL;
    const bool sparse = e >= kSparseWeight;
    bool small = false;
    if constexpr (sizeof(C) == 4) small = SmallWindows(r);
    const bool bounded = small && r <= kDirectRadius && e >= 0 && !sparse;
    if (bounded && BoundedMask16(gray, res, r, e)) return IL_OK;
    const double *T = lv.level.data();
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    auto mask = [&](const uint8_t *s, uint8_t *d, uint32_t a, uint32_t b) {
        uint32_t x = a;
#ifdef QVX_AVX2_PATHS
        if (HaveAvx512bw()) x = a + MaskRowAvx512(s + a, T + a, d + a, b - a);
        if (HaveAvx2()) x += MaskRowAvx2(s + x, T + x, d + x, b - x);
#endif
        for (; x < b; ++x) d[x] = MaskWhite(s[x], T[x]) ? 255 : 0;
    };
    for (uint32_t y = 0; y < Height(gray); ++y) {
        const uint8_t *s = StoredRow(gray, y);
        uint8_t *d = StoredRow(res, y);
        if (!sparse) {
            if (small) {
                lv.win.Row(y, false);
                if constexpr (sizeof(C) == 4)
                    if (bounded && BoundedMaskRow(lv.win, s, d, r, lv.w, e)) continue;
                // Every level, from 32-bit running sums.
                lv.win.Sum32(0, lv.w);
                lv.Levels32(0, lv.w, s, false);
            } else {
                lv.Row(y);
            }
            mask(s, d, 0, lv.w);
            continue;
        }
        lv.win.Row(y, false);
        // Runs of spans that need levels; the others are done here.
        runs.clear();
        for (uint32_t x = 0; x < lv.w;) {
            const uint32_t n = std::min(kSpan, lv.w - x);
            if (NeedsLevel(s + x, n)) {
                if (!runs.empty() && runs.back().second == x)
                    runs.back().second = x + n;
                else
                    runs.push_back({x, x + n});
            } else {
                MaskWithoutLevel(s + x, d + x, n);
            }
            x += n;
        }
        if (runs.empty()) continue;
        if (small) {
            // The windows of the runs read sums from their first column - r to their last + r + 1.
            lv.win.Sum32(runs.front().first > r ? runs.front().first - r : 0,
                         uint32_t(std::min<uint64_t>(lv.w, uint64_t(runs.back().second) + r)));
        } else {
            lv.win.Sum();
        }
        for (const auto &[a, b] : runs) {
            if (small)
                lv.Levels32(a, b, s, true);
            else
                lv.Levels(a, b);
            mask(s, d, a, b);
        }
    }
    return IL_OK;
}

// On an image of only 0 and 255 with a finite weight of at least 1e-12 every
// level lies below 255 (below the mean, or at 0 when the mean is 0), so
// MaskWhite keeps each sample as it is: the mask is the image. Copies the
// rows and returns true in that case; false (the result partly written)
// as soon as another value turns up.
bool CopyTwoLevel(const IL_IMAGE_OBJECT *gray, IL_IMAGE res, double e) {
    if (!(e >= 1e-12) || !std::isfinite(e)) return false;
    const uint32_t w = Width(gray);
    for (uint32_t y = 0; y < Height(gray); ++y) {
        const uint8_t *s = StoredRow(gray, y);
        uint8_t odd = 0;
        for (uint32_t x = 0; x < w; ++x) odd |= uint8_t(uint8_t(s[x] + 1) > 1);
        if (odd) return false;
        std::memcpy(StoredRow(res, y), s, w);
    }
    return true;
}

template <class C1, class C2>
int DeviationMaskPair(const IL_IMAGE_OBJECT *gray, IL_IMAGE res, uint32_t r1, double e1, uint32_t r2, double e2) {
    LevelRow<C1> a;
    LevelRow<C2> b;
    if (!a.Init(gray, r1, e1) || !b.Init(gray, r2, e2)) return IL_ERR_FAIL;
    for (uint32_t y = 0; y < Height(gray); ++y) {
        a.Row(y);
        b.Row(y);
        const uint8_t *s = StoredRow(gray, y);
        uint8_t *d = StoredRow(res, y);
        for (uint32_t x = 0; x < a.w; ++x)
            d[x] = MaskWhite(s[x], a.level[x]) != MaskWhite(s[x], b.level[x]) ? 255 : 0;
    }
    return IL_OK;
}

#ifdef QVX_AVX2_PATHS
// The mean test of MeanThreshold for the unclipped windows x..hi-1 (x >= r),
// four at a time: the same division, the same rounding (the truncation of
// mean + 0.5) and an exact comparison; returns the first column not done.
__attribute__((target("avx2"))) uint32_t MeanRowAvx2(const uint64_t *S, const uint8_t *s, uint8_t *d, uint32_t r,
                                                   uint32_t x, uint32_t hi, double n, int32_t offset) {
    const __m256d N = _mm256_set1_pd(n), half = _mm256_set1_pd(0.5), off = _mm256_set1_pd(double(offset));
    for (; x + 4 <= hi; x += 4) {
        const __m256d sum = Exact4(_mm256_sub_epi64(Load4(S + x + r + 1), Load4(S + x - r)));
        const __m256d level = _mm256_round_pd(_mm256_add_pd(_mm256_div_pd(sum, N), half),
                                              _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __m256d light = _mm256_cmp_pd(_mm256_sub_pd(level, off), zsimd::FourBytesAsDoubles(s + x), _CMP_LT_OQ);
        const __m128i w32 = Lanes32(light);
        const int32_t out = _mm_cvtsi128_si32(_mm_packs_epi16(_mm_packs_epi32(w32, w32), _mm_setzero_si128()));
        std::memcpy(d + x, &out, 4);
    }
    return x;
}
#endif

template <class C>
int MeanThreshold(const IL_IMAGE_OBJECT *gray, IL_IMAGE res, uint32_t r, int32_t offset) {
    WindowRows<C> win;
    if (!win.Init(gray, r, false)) return IL_ERR_FAIL;
    const uint32_t w = Width(gray);
    // Plain copies of the bounds: the byte stores of the loops could alias a pair.
    const auto run = UnclippedColumns(r, w);
    const uint32_t lo = run.first, hi = run.second;
    for (uint32_t y = 0; y < Height(gray); ++y) {
        win.Row(y);
        const uint64_t *S = win.Sums();
        const double rows = double(win.Y1() - win.Y0() + 1);
        const uint8_t *s = StoredRow(gray, y);
        uint8_t *d = StoredRow(res, y);
        auto at = [&](uint32_t x) {
            const uint32_t x0 = x > r ? x - r : 0, x1 = uint64_t(x) + r >= w ? w - 1 : x + r;
            const double mean = double(S[x1 + 1] - S[x0]) / (double(x1 - x0 + 1) * rows);
            d[x] = Round(mean) - offset < s[x] ? 255 : 0;
        };
        uint32_t x = 0;
        for (; x < lo; ++x) at(x);
#ifdef QVX_AVX2_PATHS
        if (HaveAvx2()) x = MeanRowAvx2(S, s, d, r, x, hi, double(2 * uint64_t(r) + 1) * rows, offset);
#endif
        for (; x < w; ++x) at(x);
    }
    return IL_OK;
}

}  // namespace

IL_API int IL_BuildIntegralImages(IL_IMAGE image, uint64_t ***sums, uint64_t ***squares) {
    if (!Valid(image) || !sums || !squares || Type(image) != IL_TYPE_GRAY8) return IL_ERR_PARAM;
    *sums = *squares = nullptr;
    const uint32_t w = Width(image), h = Height(image);
    if (uint64_t(w) * 8 > 0xFFFFFFF0ull || uint64_t(h) * 8 > 0xFFFFFFF0ull) return IL_ERR_FAIL;
    auto **S = static_cast<uint64_t **>(IL_Calloc(std::max<uint32_t>(h, 1) * 8, 0, 0));
    auto **Q = static_cast<uint64_t **>(IL_Calloc(std::max<uint32_t>(h, 1) * 8, 0, 0));
    if (!S || !Q) {
        IL_Free(S);
        IL_Free(Q);
        return IL_ERR_FAIL;
    }
    for (uint32_t y = 0; y < h; ++y) {
        S[y] = static_cast<uint64_t *>(IL_Calloc(std::max<uint32_t>(w, 1) * 8, 0, 0));
        Q[y] = static_cast<uint64_t *>(IL_Calloc(std::max<uint32_t>(w, 1) * 8, 0, 0));
        if (!S[y] || !Q[y]) {
            IL_FreeIntegralImages(S, Q, y + 1);
            return IL_ERR_FAIL;
        }
        const uint8_t *p = StoredRow(image, y);
        uint64_t rs = 0, rq = 0;
        const uint64_t *us = y ? S[y - 1] : nullptr, *uq = y ? Q[y - 1] : nullptr;
        for (uint32_t x = 0; x < w; ++x) {
            rs += p[x];
            rq += uint64_t(p[x]) * p[x];
            S[y][x] = rs + (us ? us[x] : 0);
            Q[y][x] = rq + (uq ? uq[x] : 0);
        }
    }
    *sums = S;
    *squares = Q;
    return IL_OK;
}

IL_API void IL_FreeIntegralImages(uint64_t **sums, uint64_t **squares, uint32_t rows) {
    for (uint64_t **t : {sums, squares}) {
        if (!t) continue;
        for (uint32_t y = 0; y < rows; ++y) IL_Free(t[y]);
        IL_Free(t);
    }
}

IL_API int IL_IntegralRectSum(uint64_t *const *table, uint64_t top_left, uint64_t bottom_right, uint64_t *sum) {
    if (!table || !sum) return IL_ERR_PARAM;
    const uint32_t x0 = uint32_t(top_left), y0 = uint32_t(top_left >> 32);
    const uint32_t x1 = uint32_t(bottom_right), y1 = uint32_t(bottom_right >> 32);
    if (x1 < x0 || y1 < y0) return IL_ERR_PARAM;
    *sum = IntegralSum(table, x0, y0, x1, y1);
    return IL_OK;
}

IL_API double IL_LocalDeviationLevel(uint64_t sum, uint64_t square_sum, uint64_t top_left, uint64_t bottom_right,
                                     double weight, double reference) {
    const double n = double(uint32_t(bottom_right) - uint32_t(top_left) + 1) *
                     double(uint32_t(bottom_right >> 32) - uint32_t(top_left >> 32) + 1);
    return DeviationLevel(double(sum), double(square_sum), n, weight, reference);
}

IL_API int IL_LocalThreshold(IL_IMAGE image, IL_IMAGE *out, uint32_t radius, int32_t offset) {
    if (BadArgs(image, out) || radius == 0) return IL_ERR_PARAM;
    KeepInput keep(image);
    // A gray page is only read: no copy of it.
    Image made;
    IL_IMAGE gray = image;
    if (Type(image) != IL_TYPE_GRAY8) {
        made.reset(GrayWork(image, image->flags & 0x0F));
        if (!made) return IL_ERR_FAIL;
        gray = made.get();
    }
    Image res(MaskImage(gray, gray->flags));
    if (!res) return IL_ERR_FAIL;
    const int rc = NarrowColumns(gray, radius, false) ? MeanThreshold<uint32_t>(gray, res.get(), radius, offset)
                                                      : MeanThreshold<uint64_t>(gray, res.get(), radius, offset);
    if (rc) return rc;
    *out = res.release();
    keep.Consume();
    return IL_OK;
}

IL_API int IL_CombinedLocalBinarize(IL_IMAGE image, IL_IMAGE *out) {
    if (BadArgs(image, out)) return IL_ERR_PARAM;
    KeepInput keep(image);
    Image copy(Cleared(IL_CopyRect(image, nullptr, 0, nullptr, nullptr)));
    if (!copy) return IL_ERR_MEMORY;
    if (Type(copy.get()) != IL_TYPE_GRAY8 && Type(copy.get()) != IL_TYPE_RGB24) {
        IL_CONVERT_OPTIONS opt = {copy->flags, nullptr};
        copy.reset(Cleared(IL_Convert(copy.get(), IL_TYPE_RGB24, &opt, 0, nullptr, nullptr)));
        if (!copy) return IL_ERR_FAIL;
    }
    Image gray;
    if (Type(copy.get()) == IL_TYPE_GRAY8) {
        gray = std::move(copy);
    } else {
        gray.reset(NewGray8Like(copy.get(), copy->flags));
        if (!gray) return IL_ERR_FAIL;
        const bool bgr = copy->flags & kBgr;
        for (uint32_t y = 0; y < Height(copy.get()); ++y) {
            const uint8_t *s = StoredRow(copy.get(), y);
            uint8_t *d = StoredRow(gray.get(), y);
            for (uint32_t x = 0; x < Width(copy.get()); ++x, s += 3) {
                const int r = bgr ? s[2] : s[0], b = bgr ? s[0] : s[2];
                d[x] = uint8_t(Round(0.3 * r + 0.6 * s[1] + 0.1 * b));
            }
        }
        copy.reset();
    }
    IL_IMAGE l = nullptr;
    if (int rc = IL_LocalThreshold(gray.get(), &l, 15, 18)) return rc;
    Image local(l);
    IL_ThresholdReplace(gray.get(), 150, 0, 255, 0);
    const int rc = IL_CombineImages(local.get(), gray.get(), out, 1);
    keep.Consume();
    return rc;
}

IL_API int IL_ThresholdToMask(IL_IMAGE image, IL_IMAGE *out, uint8_t radius, double weight) {
    if (BadArgs(image, out)) return IL_ERR_PARAM;
    if (Type(image) == IL_TYPE_BW) return IL_ERR_UNSUPPORTED;
    KeepInput keep(image);
    MaskWork m;
    if (int rc = m.Prepare(image)) return rc;
    const double e = weight / kDeviationScale;
    if (!CopyTwoLevel(m.gray, m.res.get(), e)) {
        const int rc = NarrowColumns(m.gray, radius, true) ? DeviationMask<uint32_t>(m.gray, m.res.get(), radius, e)
                                                           : DeviationMask<uint64_t>(m.gray, m.res.get(), radius, e);
        if (rc) return rc;
    }
    *out = m.res.release();
    keep.Consume();
    return IL_OK;
}

IL_API int IL_ThresholdRange(IL_IMAGE image, IL_IMAGE *out, uint32_t weight, uint32_t radius) {
    return IL_ThresholdToMask(image, out, uint8_t(radius & 0xFF), double(weight & 0xFF));
}

IL_API int IL_ThresholdRangeEx(IL_IMAGE image, IL_IMAGE *out, uint32_t radius1, uint32_t radius2, double weight1,
                               double weight2) {
    if (BadArgs(image, out)) return IL_ERR_PARAM;
    if (Type(image) == IL_TYPE_BW || Type(image) == IL_TYPE_RGB48) return IL_ERR_UNSUPPORTED;
    KeepInput keep(image);
    MaskWork m;
    if (int rc = m.Prepare(image)) return rc;
    const double e1 = weight1 / kDeviationScale, e2 = weight2 / kDeviationScale;
    const bool n1 = NarrowColumns(m.gray, radius1, true), n2 = NarrowColumns(m.gray, radius2, true);
    int rc;
    if (n1 && n2) rc = DeviationMaskPair<uint32_t, uint32_t>(m.gray, m.res.get(), radius1, e1, radius2, e2);
    else if (n1) rc = DeviationMaskPair<uint32_t, uint64_t>(m.gray, m.res.get(), radius1, e1, radius2, e2);
    else if (n2) rc = DeviationMaskPair<uint64_t, uint32_t>(m.gray, m.res.get(), radius1, e1, radius2, e2);
    else rc = DeviationMaskPair<uint64_t, uint64_t>(m.gray, m.res.get(), radius1, e1, radius2, e2);
    if (rc) return rc;
    *out = m.res.release();
    keep.Consume();
    return IL_OK;
}

IL_API int IL_WindowMinMax(IL_IMAGE gray, uint64_t top_left, uint64_t bottom_right, uint32_t *max, uint32_t *min) {
    if (!Valid(gray) || !max || !min || Type(gray) != IL_TYPE_GRAY8) return IL_ERR_PARAM;
    const uint32_t x0 = uint32_t(top_left), y0 = uint32_t(top_left >> 32);
    const uint32_t x1 = uint32_t(bottom_right), y1 = uint32_t(bottom_right >> 32);
    if (x1 < x0 || y1 < y0 || x1 >= Width(gray) || y1 >= Height(gray)) return IL_ERR_PARAM;
    uint8_t hi = 0, lo = 255;
    for (uint32_t y = y0; y <= y1; ++y) {
        const uint8_t *p = StoredRow(gray, y);
        for (uint32_t x = x0; x <= x1; ++x) {
            hi = std::max(hi, p[x]);
            lo = std::min(lo, p[x]);
        }
    }
    *max = hi;
    *min = lo;
    return IL_OK;
}

IL_API int IL_LocalMinMaxThreshold(IL_IMAGE image, IL_IMAGE *out, uint32_t radius, uint8_t contrast_limit,
                                   uint8_t fallback_level) {
    if (BadArgs(image, out) || radius == 0) return IL_ERR_PARAM;
    KeepInput keep(image);
    Image gray(GrayWork(image, image->flags & 0x0F));
    if (!gray) return IL_ERR_FAIL;
    Image res(NewGray8Like(gray.get(), gray->flags));
    if (!res) return IL_ERR_FAIL;
    const uint32_t w = Width(gray.get()), h = Height(gray.get());
    ForEachPixel(gray.get(), res.get(), [&](uint32_t x, uint32_t y, int v) -> uint8_t {
        const Window win(x, y, radius, w, h);
        uint32_t mx = 0, mn = 0;
        IL_WindowMinMax(gray.get(), Point(win.x0, win.y0), Point(win.x1, win.y1), &mx, &mn);
        const double mid = (mx + mn) * 0.5;
        if (mx - mn > contrast_limit) return v <= mid ? 255 : 0;
        return mid <= fallback_level ? 255 : 0;
    });
    *out = res.release();
    keep.Consume();
    return IL_OK;
}

IL_API int IL_ThresholdEx(IL_IMAGE image, IL_IMAGE *out, IL_THRESHOLD_PARAM p) {
    switch (p.mode) {
        case 0: return IL_LocalThreshold(image, out, uint32_t(p.radius), p.offset);
        case 1: return IL_ThresholdToMask(image, out, uint8_t(p.radius & 0xFF), double(p.weight & 0xFF));
        case 2: return IL_LocalMinMaxThreshold(image, out, uint32_t(p.radius), p.contrast_limit, p.fallback_level);
        case 3: return IL_NNImageTransform(image, out);
        default: return IL_ERR_PARAM;
    }
}

IL_API int IL_ThresholdByRegionMean(IL_IMAGE image, IL_IMAGE *out, const IL_REGION_THRESHOLD_PARAM *p) {
    if (BadArgs(image, out) || !p || !GrayOrRgb(image)) return IL_ERR_PARAM;
    const IL_RECT *r = p->rect;
    if (r && (r->top > r->bottom || r->top < 0 || r->left < 0 || r->right < r->left ||
              int64_t(r->right) > int64_t(Width(image)) || int64_t(r->bottom) > int64_t(Height(image))))
        return IL_ERR_MEMORY;
    KeepInput keep(image);
    Image ref(Cleared(IL_CopyRect(image, r, 0, nullptr, nullptr)));
    if (!ref) return IL_ERR_MEMORY;
    const bool colour = Type(image) == IL_TYPE_RGB24;
    double means[3] = {0, 0, 0};
    IL_ChannelMeans(ref.get(), means);
    ref.reset();
    const int64_t b = colour ? Round(double(Round(means[0]) + Round(means[1]) + Round(means[2])) / 3) : Round(means[0]);
    const int64_t h = Round(p->factor * double(b));
    const uint32_t W = Width(image), H = Height(image);
    Image first(NewGray8Like(image, image->flags));
    if (!first) return IL_ERR_FAIL;
    for (uint32_t y = 0; y < H; ++y) {
        const uint8_t *s = StoredRow(image, y);
        uint8_t *d = StoredRow(first.get(), y);
        for (uint32_t x = 0; x < W; ++x) {
            if (!colour) {
                d[x] = s[x] >= h ? 255 : 0;
                continue;
            }
            const uint8_t *c = s + 3 * size_t(x);
            const int hi = std::max({c[0], c[1], c[2]}), lo = std::min({c[0], c[1], c[2]});
            const bool dark = hi < h && (p->chroma_limit == 0 || hi - lo < p->chroma_limit);
            d[x] = dark ? 0 : 255;
        }
    }
    Image res(CopyOf(first.get()));
    if (!res) return IL_ERR_MEMORY;
    if (p->grow == 1) {
        Image G;
        if (colour) {
            IL_IMAGE g = nullptr;
            if (int rc = IL_ConvertToGray(image, &g, p->gray_mode)) return rc;
            G.reset(g);
        } else {
            G.reset(CopyOf(image));
            if (!G) return IL_ERR_MEMORY;
        }
        const int64_t v = Round(double(b) * p->grow_factor);
        for (uint32_t y = 1; y + 1 < H; ++y) {
            const uint8_t *f = StoredRow(first.get(), y);
            for (uint32_t x = 1; x + 1 < W; ++x) {
                if (f[x]) continue;
                const uint32_t nx[4] = {x, x, x - 1, x + 1}, ny[4] = {y - 1, y + 1, y, y};
                for (int k = 0; k < 4; ++k)
                    if (StoredRow(G.get(), ny[k])[nx[k]] < v) StoredRow(res.get(), ny[k])[nx[k]] = 0;
            }
        }
    }
    *out = res.release();
    keep.Consume();
    return IL_OK;
}

IL_API int IL_JumpPointThreshold(IL_IMAGE image, IL_IMAGE *out) {
    if (BadArgs(image, out) || Type(image) != IL_TYPE_RGB24) return IL_ERR_PARAM;
    KeepInput keep(image);
    IL_IMAGE a = nullptr, b = nullptr;
    if (IL_ConvertToGray(image, &a, 3) != 0 || !a) return IL_ERR_MEMORY;
    Image A(a);
    if (int rc = IL_ConvertToGray(image, &b, 5)) return rc;
    Image B(b);
    double mean = 0;
    IL_ChannelMeans(A.get(), &mean);
    const int64_t mu = Round(mean);
    uint64_t cnt[256] = {0};
    for (uint32_t y = 0; y < Height(B.get()); ++y) {
        const uint8_t *s = StoredRow(B.get(), y);
        for (uint32_t x = 1; x < Width(B.get()); ++x) {
            const int pv = s[x - 1], n = s[x];
            if (n > 59 && n <= mu && std::abs(n - pv) > 39) ++cnt[Round((n + pv) * 0.5)];
        }
    }
    B.reset();
    const int T = LastLargest(cnt);
    IL_ThresholdReplace(A.get(), T, 0, 255, 0);
    *out = A.release();
    keep.Consume();
    return IL_OK;
}

namespace {
// The first row shows the backing only where no paper reaches it: where a
// tilted sheet cuts the row, the frame's backing (the median of its four
// edges) stands in for it.
void FrameReference(IL_IMAGE img, int K, int t, std::vector<uint8_t> &ref) {
    const uint32_t w = Width(img), h = Height(img);
    std::vector<uint8_t> med(size_t(K), 0);
    for (int k = 0; k < K; ++k) {
        uint32_t hist[256] = {0};
        uint64_t n = 0;
        for (uint32_t x = 0; x < w; ++x) {
            ++hist[StoredRow(img, 0)[size_t(x) * K + k]];
            ++hist[StoredRow(img, h - 1)[size_t(x) * K + k]];
            n += 2;
        }
        for (uint32_t y = 0; y < h; ++y) {
            ++hist[StoredRow(img, y)[size_t(k)]];
            ++hist[StoredRow(img, y)[size_t(w - 1) * K + k]];
            n += 2;
        }
        uint64_t acc = 0;
        int v = 0;
        while (v < 255 && (acc += hist[v]) * 2 < n) ++v;
        med[size_t(k)] = uint8_t(v);
    }
    for (uint32_t x = 0; x < w; ++x) {
        int sum = 0;
        for (int k = 0; k < K; ++k) sum += std::abs(int(ref[size_t(x) * K + k]) - int(med[size_t(k)]));
        if (sum > t) std::copy(med.begin(), med.end(), ref.begin() + ptrdiff_t(x) * K);
    }
}

// One row against the reference row, 255 or 0 in every channel.
template <int K, bool kBothWays>
void DifferenceRow(uint8_t *d, const uint8_t *first, uint32_t w, int t) {
    for (uint32_t x = 0; x < w; ++x, d += K, first += K) {
        int sum = 0;
        for (int k = 0; k < K; ++k) {
            const int v = int(d[k]) - int(first[k]);
            sum += kBothWays ? std::abs(v) : std::max(0, v);
        }
        const uint8_t m = uint8_t(-uint8_t(sum > t));
        for (int k = 0; k < K; ++k) d[k] = m;
    }
}
}  // namespace

IL_API int IL_NeighborDifferenceMap(IL_IMAGE image, uint64_t step_word, uint64_t filter_word, IL_IMAGE *out) {
    if (BadArgs(image, out)) return IL_ERR_PARAM;
    const uint32_t in_flags = image->flags;
    KeepInput keep(image);
    Image work;
    if (Type(image) == IL_TYPE_GRAY16 || Type(image) == IL_TYPE_RGB48) {
        IL_CONVERT_OPTIONS opt = {in_flags & (IL_FLAG_PAD4 | kBgr | kBottomUp), nullptr};
        work.reset(Cleared(IL_Convert(image, IL_TYPE_RGB24, &opt, 0, nullptr, nullptr)));
    } else {
        work.reset(CopyOf(image));
    }
    if (!work) return IL_ERR_FAIL;
    if (!GrayOrRgb(work.get())) return IL_ERR_PARAM;
    if (work->flags & kBottomUp) {
        IL_IMAGE td = nullptr;
        if (int rc = IL_ToPlainBuffer(work.get(), &td, work->flags & ~kBottomUp)) return rc;
        work.reset(Cleared(td));
    }
    const int K = IL_ChannelCount(work.get());
    const int t = uint8_t(uint32_t(K) * uint32_t(step_word >> 32));
    const uint32_t w = Width(work.get()), h = Height(work.get());
    const bool both_ways = step_word & IL_DIFFMAP_BOTH_WAYS;
    if (h > 0) {
        std::vector<uint8_t> ref(StoredRow(work.get(), 0), StoredRow(work.get(), 0) + size_t(w) * K);
        if (step_word & IL_DIFFMAP_FRAME_REFERENCE) FrameReference(work.get(), K, t, ref);
        const uint8_t *first = ref.data();
        for (uint32_t y = 1; y < h; ++y) {
            uint8_t *d = StoredRow(work.get(), y);
            if (K == 3 || K == 1) {
                if (K == 3)
                    both_ways ? DifferenceRow<3, true>(d, first, w, t) : DifferenceRow<3, false>(d, first, w, t);
                else
                    both_ways ? DifferenceRow<1, true>(d, first, w, t) : DifferenceRow<1, false>(d, first, w, t);
                continue;
            }
            for (uint32_t x = 0; x < w; ++x) {
                int sum = 0;
                for (int k = 0; k < K; ++k) {
                    const int v = int(d[x * K + k]) - int(first[x * K + k]);
                    sum += both_ways ? std::abs(v) : std::max(0, v);
                }
                std::memset(d + size_t(x) * K, sum > t ? 255 : 0, size_t(K));
            }
        }
    }
    const int dilate = int(uint32_t(filter_word)), erode = int(uint32_t(filter_word >> 32));
    for (int pass = 0; pass < 2; ++pass) {
        const int r = pass == 0 ? dilate : erode;
        if (!r) continue;
        IL_IMAGE f = nullptr;
        const int rc = pass == 0 ? IL_MaxFilter(work.get(), &f, r, 0, nullptr, nullptr)
                                 : IL_MinFilter(work.get(), &f, r, 0, nullptr, nullptr);
        if (rc) return rc;
        work.reset(Cleared(f));
    }
    if (in_flags & kBottomUp) {
        IL_IMAGE back = nullptr;
        if (int rc = IL_ToPlainBuffer(work.get(), &back, in_flags & (IL_FLAG_PAD4 | kBgr | kBottomUp))) return rc;
        work.reset(Cleared(back));
    }
    IL_IMAGE res = nullptr;
    if (K == 1) res = work.release();
    else if (IL_ConvertToGray(work.get(), &res, 1) != 0) res = nullptr;
    if (!res) return IL_ERR_FAIL;
    *out = Cleared(res);
    keep.Consume();
    return IL_OK;
}
