/* Local contrast: each channel value pushed away from the mean of its window.
 *
 *   IL_LocalContrastFast   running column sums and row prefix sums (constant cost per pixel)
 *   IL_LocalContrast       direct window sums, or the fast road
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "simd/cpu.h"
#include "processing/proc_internal.h"
#include "zuvedezo/il_tone.h"

using namespace zproc;
using zsimd::HaveAvx2;

namespace {

// Visits every row with what gives the count N and sum S of the clipped
// window of each of its bytes: f(y, rows, pre), N = rows x the columns of the
// window, S = the difference of two prefix sums of column sums (per channel).
template <class T, class F>
bool ForEachWindowRow(IL_IMAGE img, int bpp, int n, F f) {
    const int w = int(Width(img)), h = int(Height(img)), cols = w * bpp;
    std::vector<T> colsum, pre;
    try {
        colsum.assign(size_t(cols), 0);
        pre.assign(size_t(cols + bpp), 0);
    } catch (const std::bad_alloc &) {
        return false;
    }
    auto add_row = [&](int y, int sign) {
        const uint8_t *row = StoredRow(img, uint32_t(y));
        for (int i = 0; i < cols; ++i) colsum[size_t(i)] += T(sign * int32_t(row[i]));
    };
    for (int y = 0; y <= std::min(n, h - 1); ++y) add_row(y, 1);
    for (int y = 0; y < h; ++y) {
        if (y > 0) {
            if (y + n < h) add_row(y + n, 1);
            if (y - n - 1 >= 0) add_row(y - n - 1, -1);
        }
        const T rows_in = T(std::min(h - 1, y + n) - std::max(0, y - n) + 1);
        for (int k = 0; k < bpp; ++k) {  // the running total in a register, not read back from memory
            T run = 0;
            for (int i = k; i < cols; i += bpp) pre[size_t(i + bpp)] = run += colsum[size_t(i)];
        }
        f(y, rows_in, pre.data());
    }
    return true;
}

#if defined(__x86_64__) || defined(__i386__)
// The 32-bit form of Contrast's formula for samples [from, to) of a row whose
// windows are all whole (the same N): eight samples at a time, the division
// by 100 as the multiply and shift exact for every 32-bit value. Returns the
// first sample not done.
__attribute__((target("avx2"))) int ContrastInteriorAvx2(const uint8_t *src, uint8_t *dst, const int32_t *pre, int up,
                                                         int down, int from, int to, int32_t N, int32_t a) {
    const __m256i vn = _mm256_set1_epi32(N), va = _mm256_set1_epi32(a), half = _mm256_set1_epi32(50);
    const __m256i magic = _mm256_set1_epi32(int32_t(0x51EB851F));
    const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi32(255);
    int i = from;
    for (; i + 8 <= to; i += 8) {
        const __m256i u = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(src + i)));
        const __m256i S = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(pre + i + up)),
                                           _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pre + i - down)));
        const __m256i d = _mm256_sub_epi32(_mm256_mullo_epi32(vn, u), S);
        const __m256i neg = _mm256_srai_epi32(d, 31);
        const __m256i t = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(_mm256_xor_si256(d, neg), neg), va), half);
        // t / 100 = (t * 0x51EB851F) >> 37, even and odd lanes apart
        const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(t, magic), 37);
        const __m256i odd = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(t, 32), magic), 37);
        const __m256i q = _mm256_or_si256(even, _mm256_slli_epi64(odd, 32));
        const __m256i v = _mm256_min_epi32(
            _mm256_max_epi32(_mm256_add_epi32(u, _mm256_sub_epi32(_mm256_xor_si256(q, neg), neg)), zero), top);
        zsimd::StoreLaneBytes(dst + i, v);
    }
    return i;
}
#else
int ContrastInteriorAvx2(const uint8_t *, uint8_t *, const int32_t *, int, int, int from, int, int32_t, int32_t) {
    return from;
}
#endif

// u pushed away from the window mean: u + trunc(|N u - S| a / 100 + 0.5) with
// the sign of N u - S, as (|d| a + 50) / 100 in whole numbers, clamped.
template <class T>
bool Contrast(IL_IMAGE image, IL_IMAGE result, int bpp, int n, T a) {
    const int w = int(Width(image));
    const bool vector = sizeof(T) == 4 && HaveAvx2() && w > 2 * n;
    return ForEachWindowRow<T>(image, bpp, n, [&](int y, T rows, const T *pre) {
        const uint8_t *src = StoredRow(image, uint32_t(y));
        uint8_t *dst = StoredRow(result, uint32_t(y));
        // Pixels n .. w - 1 - n have whole windows: S of sample i is
        // pre[i + (n + 1) bpp] - pre[i - n bpp].
        int skip_from = w, skip_to = w;
        if constexpr (sizeof(T) == 4)
            if (vector) {
                const int first = n * bpp, last = (w - n) * bpp;
                const int done = ContrastInteriorAvx2(src, dst, pre, (n + 1) * bpp, n * bpp, first, last,
                                                      int32_t(2 * n + 1) * rows, int32_t(a));
                skip_from = n, skip_to = done / bpp;  // whole pixels done; a part pixel is done again below
            }
        for (int x = 0; x < w; ++x) {
            if (x >= skip_from && x < skip_to) x = skip_to;
            if (x >= w) break;
            const int lo = std::max(0, x - n), hi = std::min(w - 1, x + n);
            const T N = T(hi - lo + 1) * rows;
            const T *top = pre + (hi + 1) * bpp, *bottom = pre + lo * bpp;
            for (int k = 0; k < bpp; ++k) {
                const int i = x * bpp + k;
                const T u = src[i], d = N * u - (top[k] - bottom[k]);
                const T neg = d < 0 ? T(-1) : T(0);  // all ones for a negative d
                const T q = T(std::make_unsigned_t<T>(((d ^ neg) - neg) * a + 50) / 100u);
                const T v = u + ((q ^ neg) - neg);
                dst[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    });
}

}  // namespace

IL_API int IL_LocalContrastFast(IL_IMAGE image, IL_IMAGE *out, int32_t strength, int32_t radius) {
    if (!image || !out || *out || !Valid(image)) return IL_ERR_PARAM;
    if (Type(image) == IL_TYPE_BW || Type(image) == IL_TYPE_RGB48) return IL_ERR_UNSUPPORTED;
    KeepInput keep(image);
    Image result(Cleared(IL_CopyRect(image, nullptr, 0, nullptr, nullptr)));
    if (!result) return IL_ERR_MEMORY;
    const int bpp = int(IL_BitsPerPixel(Type(image)) / 8);
    if (bpp > 0) {
        const int n = radius & 0xFF;
        const int64_t a = strength & 0xFF;
        const int w = int(Width(image));
        // 32-bit sums where every sum and scaled difference fits
        const int64_t side = 2 * int64_t(n) + 1;
        const bool narrow = int64_t(w) * bpp * 255 * side < (int64_t(1) << 30) &&
                            side * side * 255 * a + 50 < (int64_t(1) << 30);
        const bool ok = narrow ? Contrast<int32_t>(image, result.get(), bpp, n, int32_t(a))
                               : Contrast<int64_t>(image, result.get(), bpp, n, a);
        if (!ok) return IL_ERR_MEMORY;
    }
    keep.Consume();
    *out = result.release();
    return IL_OK;
}

IL_API int IL_LocalContrast(IL_IMAGE image, IL_IMAGE *out, int32_t strength, int32_t radius, int32_t mode) {
    if (mode == 1) return IL_LocalContrastFast(image, out, strength, radius);
    if (mode != 0 || !image || !out || *out || !Valid(image)) return IL_ERR_PARAM;
    if (Type(image) != IL_TYPE_GRAY8 && Type(image) != IL_TYPE_RGB24) return IL_ERR_UNSUPPORTED;
    if (strength > 100) return IL_ERR_PARAM;
    Image result(NewLike(image));
    if (!result) return IL_ERR_FAIL;
    const int bpp = Type(image) == IL_TYPE_RGB24 ? 3 : 1;
    const int w = int(Width(image)), h = int(Height(image)), n = std::max(0, radius);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < bpp; ++k) {
                int64_t S = 0, N = 0;
                for (int j = std::max(0, y - n); j <= std::min(h - 1, y + n); ++j) {
                    const uint8_t *row = StoredRow(image, uint32_t(j));
                    for (int i = std::max(0, x - n); i <= std::min(w - 1, x + n); ++i, ++N) S += row[i * bpp + k];
                }
                const int64_t u = StoredRow(image, uint32_t(y))[x * bpp + k];
                const int64_t v = u + int64_t(std::trunc(double(N * u - S) * strength / 100.0 + 0.5));
                StoredRow(result.get(), uint32_t(y))[x * bpp + k] = uint8_t(std::clamp<int64_t>(v, 0, 255));
            }
    *out = result.release();
    return IL_OK;
}
