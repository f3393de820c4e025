/* Gray-level services of the analysis area used by the threshold finders.
 *
 *   IL_ThresholdReplace, IL_ThresholdBinarize     in-place two-level replacement
 *   IL_GrayHistogramThreshold                     maximum-entropy threshold
 *   zcust::ThresholdedCopy                        mode 0 of the first into a new image
 */
#include <algorithm>
#include <cmath>

#include "analysis/cust_internal.h"
#include "processing/proc_internal.h"
#include "simd/two_level.h"
#include "zuvedezo/il_cleanup.h"
#include "zuvedezo/il_threshold.h"

using namespace zproc;

namespace {

// Gray rows of src to lo below lv and hi from it, written to dst (src itself or one of its size).
void ReplaceGrayRows(const IL_IMAGE_OBJECT *src, IL_IMAGE dst, uint8_t lv, uint8_t lo, uint8_t hi) {
    // Sizes read once: a byte store could alias them, and the loops would not vectorise.
    const uint32_t w = Width(src), h = Height(src);
    const bool fresh = dst != src;
    for (uint32_t y = 0; y < h; ++y) zsimd::TwoLevelBytes(StoredRow(src, y), StoredRow(dst, y), w, lv, lo, hi, fresh);
    if (fresh) zsimd::StreamFence();
}

// Shared two-level pass; `dark_of` decides a pixel from its bytes.
template <class DarkOf>
int TwoLevels(IL_IMAGE image, int32_t level, int32_t below, int32_t above, DarkOf dark_of) {
    if (!Valid(image) || (Type(image) != IL_TYPE_GRAY8 && Type(image) != IL_TYPE_RGB24)) return IL_ERR_PARAM;
    // Read as unsigned: a negative level is out of range as well.
    if (uint32_t(level) > 255) return IL_ERR_MEMORY;
    const int K = Type(image) == IL_TYPE_RGB24 ? 3 : 1;
    // Sizes read once: a byte store could alias them, and the loops would not vectorise.
    const uint32_t w = Width(image), h = Height(image);
    if (K == 1) {
        if (below >= 0 && above >= 0) {
            ReplaceGrayRows(image, image, uint8_t(level), uint8_t(below), uint8_t(above));
            return IL_OK;
        }
        // A negative value keeps the pixel.
        uint8_t map[256];
        for (int i = 0; i < 256; ++i) {
            const int v = i < level ? below : above;
            map[i] = v < 0 ? uint8_t(i) : uint8_t(v);
        }
        for (uint32_t y = 0; y < h; ++y) {
            uint8_t *p = StoredRow(image, y);
            for (uint32_t x = 0; x < w; ++x) p[x] = map[p[x]];
        }
        return IL_OK;
    }
    if (below >= 0 && above >= 0) {
        const uint8_t lo = uint8_t(below), hi = uint8_t(above);
        const uint32_t n = w * 3;
        for (uint32_t y = 0; y < h; ++y) {
            uint8_t *p = StoredRow(image, y);
            for (uint32_t x = 0; x < n; x += 3) {
                const uint8_t v = dark_of(p + x) ? lo : hi;
                p[x] = v, p[x + 1] = v, p[x + 2] = v;
            }
        }
        return IL_OK;
    }
    for (uint32_t y = 0; y < Height(image); ++y) {
        uint8_t *p = StoredRow(image, y);
        for (uint32_t x = 0; x < Width(image); ++x, p += K) {
            const bool is_below = dark_of(p);
            const int v = is_below ? below : above;
            if (v < 0) continue;
            for (int k = 0; k < K; ++k) p[k] = uint8_t(v);
        }
    }
    return IL_OK;
}

}  // namespace

IL_API int IL_ThresholdReplace(IL_IMAGE image, int32_t level, int32_t below, int32_t above, int32_t mode) {
    if (mode == 1)
        return TwoLevels(image, level, below, above,
                         [&](const uint8_t *p) { return (p[0] < level) & (p[1] < level) & (p[2] < level); });
    return TwoLevels(image, level, below, above,
                     [&](const uint8_t *p) { return (p[0] < level) | (p[1] < level) | (p[2] < level); });
}

namespace zcust {

IL_IMAGE ThresholdedCopy(IL_IMAGE gray, uint8_t level) {
    if (!Valid(gray) || Type(gray) != IL_TYPE_GRAY8) return nullptr;
    IL_IMAGE out = NewUnclearedLike(gray, Height(gray));
    if (!out) return nullptr;
    ReplaceGrayRows(gray, out, level, 0, 255);
    return out;
}

}  // namespace zcust

IL_API int IL_ThresholdBinarize(IL_IMAGE image, int32_t level, int32_t dark, int32_t light) {
    return TwoLevels(image, level, dark, light,
                     [&](const uint8_t *p) { return ((38 * p[0] + 75 * p[1] + 15 * p[2]) >> 7) < level; });
}

IL_API int IL_GrayHistogramThreshold(IL_IMAGE gray, uint8_t *threshold) {
    if (!Valid(gray) || !threshold || Type(gray) != IL_TYPE_GRAY8) return IL_ERR_PARAM;
    uint64_t hist[256] = {};
    for (uint32_t y = 0; y < Height(gray); ++y) {
        const uint8_t *s = StoredRow(gray, y);
        for (uint32_t x = 0; x < Width(gray); ++x) ++hist[s[x]];
    }
    const double n = double(Width(gray)) * double(Height(gray));
    if (n <= 0) {
        *threshold = 0;
        return IL_OK;
    }
    double p[256], P[256], acc = 0;
    for (int i = 0; i < 256; ++i) {
        p[i] = double(hist[i]) / n;
        acc += p[i];
        P[i] = acc;
    }
    // Maximum entropy: the first t with the largest sum of both classes' entropies.
    int best_t = 0;
    double best = -1;
    for (int t = 0; t < 256; ++t) {
        double hb = 0, hw = 0;
        if (P[t] > 0)
            for (int i = 0; i <= t; ++i)
                if (p[i] > 0) hb -= p[i] / P[t] * std::log(p[i] / P[t]);
        const double rest = 1.0 - P[t];
        if (rest > 0 && t < 255)
            for (int i = t + 1; i < 256; ++i)
                if (p[i] > 0) hw -= p[i] / rest * std::log(p[i] / rest);
        if (hb + hw > best) {
            best = hb + hw;
            best_t = t;
        }
    }
    *threshold = uint8_t(best_t);
    return IL_OK;
}
