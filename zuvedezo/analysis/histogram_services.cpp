/* Gray-level services of the analysis area used by the threshold finders.
 *
 *   IL_ThresholdReplace, IL_ThresholdBinarize     in-place two-level replacement
 *   IL_GrayHistogramThreshold                     maximum-entropy threshold
 */
#include <algorithm>
#include <cmath>

#include "processing/proc_internal.h"
#include "zuvedezo/il_cleanup.h"
#include "zuvedezo/il_threshold.h"

using namespace zproc;

namespace {

// Shared two-level pass; `dark_of` decides a pixel from its bytes.
template <class DarkOf>
int TwoLevels(IL_IMAGE image, int32_t level, int32_t below, int32_t above, DarkOf dark_of) {
    if (!Valid(image) || (Type(image) != IL_TYPE_GRAY8 && Type(image) != IL_TYPE_RGB24)) return IL_ERR_PARAM;
    // Read as unsigned: a negative level is out of range as well.
    if (uint32_t(level) > 255) return IL_ERR_MEMORY;
    const int K = Type(image) == IL_TYPE_RGB24 ? 3 : 1;
    if (K == 1) {
        // The width is read once: a byte store could alias it, and the loop would not vectorise.
        const uint32_t W = Width(image);
        if (below >= 0 && above >= 0) {
            const uint8_t lo = uint8_t(below), hi = uint8_t(above), lv = uint8_t(level);
            for (uint32_t y = 0; y < Height(image); ++y) {
                uint8_t *p = StoredRow(image, y);
                for (uint32_t x = 0; x < W; ++x) p[x] = p[x] < lv ? lo : hi;
            }
            return IL_OK;
        }
        // A negative value keeps the pixel.
        uint8_t map[256];
        for (int i = 0; i < 256; ++i) {
            const int v = i < level ? below : above;
            map[i] = v < 0 ? uint8_t(i) : uint8_t(v);
        }
        for (uint32_t y = 0; y < Height(image); ++y) {
            uint8_t *p = StoredRow(image, y);
            for (uint32_t x = 0; x < W; ++x) p[x] = map[p[x]];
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
    return TwoLevels(image, level, below, above, [&](const uint8_t *p) {
        const int dark = (p[0] < level) + (p[1] < level) + (p[2] < level);
        return mode == 1 ? dark == 3 : dark > 0;
    });
}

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
