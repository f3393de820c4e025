/* Automatic global binarisation.
 *
 *   IL_AutoThreshold   threshold at 49 % of the way from the darkest 2.5 % mean to the brightest 5 % mean
 */
#include <algorithm>

#include "threshold/threshold_internal.h"
#include "zuvedezo/il_page.h"

using namespace zthr;

namespace {

// Mean of the `count` most extreme samples of a histogram, walked from `from` by `step`.
double ExtremeMean(const uint64_t *h, uint64_t count, int from, int step) {
    // At least one sample is taken, so a small image still yields a level: 9 pixels round to a
    // count of 0 and use the single brightest one.
    if (count == 0) count = 1;
    uint64_t taken = 0;
    double sum = 0;
    for (int v = from; v >= 0 && v < 256 && taken < count; v += step) {
        // The last level may be used in part, so the mean covers exactly count samples when there
        // are that many.
        const uint64_t k = std::min<uint64_t>(h[v], count - taken);
        taken += k;
        sum += double(k) * v;
    }
    return taken ? sum / double(taken) : double(from);
}

}  // namespace

// The result has the type of the input, except that 48-bit colour comes back as 24-bit. The
// histogram is taken from src while the pixels are rewritten in a copy.
IL_API int IL_AutoThreshold(IL_IMAGE image, IL_IMAGE *out) {
    if (BadArgs(image, out)) return IL_ERR_PARAM;
    KeepInput keep(image);
    Image narrowed;
    IL_IMAGE src = image;
    if (Type(image) == IL_TYPE_RGB48) {
        IL_CONVERT_OPTIONS opt = {image->flags & (IL_FLAG_PAD4 | kBgr | kBottomUp), nullptr};
        narrowed.reset(Cleared(IL_Convert(image, IL_TYPE_RGB24, &opt, 0, nullptr, nullptr)));
        if (!narrowed) return IL_ERR_FAIL;
        src = narrowed.get();
    }
    if (!GrayOrRgb(src)) return IL_ERR_PARAM;
    Image res(CopyOf(src));
    if (!res) return IL_ERR_FAIL;
    const int K = Type(src) == IL_TYPE_RGB24 ? 3 : 1;
    const uint32_t w = Width(src), h = Height(src);
    uint64_t hist[256] = {};
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t *p = StoredRow(src, y);
        // Colour pixels are judged by their first stored sample alone, here and when the result is
        // written.
        for (uint32_t x = 0; x < w; ++x) ++hist[p[size_t(x) * K]];
    }
    const double n = double(w) * double(h);
    const uint64_t bright_n = uint64_t(0.05 * n + 0.5), dark_n = uint64_t(0.025 * n + 0.5);
    const double bright = ExtremeMean(hist, bright_n, 255, -1);
    // When level 0 alone fills the dark share its mean is 0. That includes a share of 0, which
    // occurs below 20 pixels.
    const double dark = hist[0] >= dark_n ? 0.0 : ExtremeMean(hist, dark_n, 0, 1);
    // With dark 10 and bright 200 the level is 103.1, rounded up to 104, so 104 turns black and
    // 105 white.
    const int t = Ceil(dark + (bright - dark) * 0.5 * 0.98);
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t *p = StoredRow(res.get(), y);
        for (uint32_t x = 0; x < w; ++x, p += K) {
            const uint8_t v = p[0] > t ? 255 : 0;
            for (int k = 0; k < K; ++k) p[k] = v;
        }
    }
    *out = res.release();
    return IL_OK;
}
