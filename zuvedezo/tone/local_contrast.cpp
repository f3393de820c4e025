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

#include "processing/proc_internal.h"
#include "zuvedezo/il_tone.h"

using namespace zproc;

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

// u pushed away from the window mean: u + trunc(|N u - S| a / 100 + 0.5) with
// the sign of N u - S, as (|d| a + 50) / 100 in whole numbers, clamped.
template <class T>
bool Contrast(IL_IMAGE image, IL_IMAGE result, int bpp, int n, T a) {
    const int w = int(Width(image));
    return ForEachWindowRow<T>(image, bpp, n, [&](int y, T rows, const T *pre) {
        const uint8_t *src = StoredRow(image, uint32_t(y));
        uint8_t *dst = StoredRow(result, uint32_t(y));
        for (int x = 0; x < w; ++x) {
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
