/* Local contrast: each channel value pushed away from the mean of its window.
 *
 *   IL_LocalContrastFast   running window sums (constant cost per pixel)
 *   IL_LocalContrast       direct window sums, or the fast road
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "processing/proc_internal.h"
#include "zuvedezo/il_tone.h"

using namespace zproc;

namespace {

// Visits every pixel and byte with the count N and sum S of its clipped window.
template <class F>
bool ForEachWindow(IL_IMAGE img, int bpp, int n, F f) {
    const int w = int(Width(img)), h = int(Height(img)), cols = w * bpp;
    std::vector<int64_t> colsum;
    try {
        colsum.assign(size_t(cols), 0);
    } catch (const std::bad_alloc &) {
        return false;
    }
    auto add_row = [&](int y, int sign) {
        const uint8_t *row = StoredRow(img, uint32_t(y));
        for (int i = 0; i < cols; ++i) colsum[size_t(i)] += sign * int64_t(row[i]);
    };
    for (int y = 0; y <= std::min(n, h - 1); ++y) add_row(y, 1);
    for (int y = 0; y < h; ++y) {
        if (y > 0) {
            if (y + n < h) add_row(y + n, 1);
            if (y - n - 1 >= 0) add_row(y - n - 1, -1);
        }
        const int64_t rows_in = std::min(h - 1, y + n) - std::max(0, y - n) + 1;
        for (int k = 0; k < bpp; ++k) {
            int64_t S = 0;
            for (int x = 0; x <= std::min(n, w - 1); ++x) S += colsum[size_t(x) * bpp + size_t(k)];
            for (int x = 0; x < w; ++x) {
                if (x > 0) {
                    if (x + n < w) S += colsum[size_t(x + n) * bpp + size_t(k)];
                    if (x - n - 1 >= 0) S -= colsum[size_t(x - n - 1) * bpp + size_t(k)];
                }
                const int64_t N = (std::min(w - 1, x + n) - std::max(0, x - n) + 1) * rows_in;
                f(y, x * bpp + k, N, S);
            }
        }
    }
    return true;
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
        const bool ok = ForEachWindow(image, bpp, n, [&](int y, int i, int64_t N, int64_t S) {
            const int64_t u = StoredRow(image, uint32_t(y))[i];
            const int64_t d = N * u - S;
            const int64_t v = d >= 0 ? u + int64_t(double(d) * double(a) / 100.0 + 0.5)
                                     : u - int64_t(double(-d) * double(a) / 100.0 + 0.5);
            StoredRow(result.get(), uint32_t(y))[i] = uint8_t(std::clamp<int64_t>(v, 0, 255));
        });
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
