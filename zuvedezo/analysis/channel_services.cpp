/* Channel and mask services of the analysis area used by the colour cleaning.
 *
 *   IL_SplitChannels, IL_MergeChannels         one gray image per sample position and back
 *   IL_SubtractChannels, IL_ScaleChannels      per-channel offset and factor, clamped
 *   IL_AddChannels, IL_StretchDark             per-channel brightening, darkness stretched
 *   IL_ApplyMask                               brighten where a mask is 255 or near the border
 *   IL_MaskComponents                          whiten by the dark components of a reference
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "processing/proc_internal.h"
#include "simd/lut.h"
#include "zuvedezo/il_analysis.h"
#include "zuvedezo/il_colour.h"

using namespace zproc;

namespace {

bool GrayOrRgb(const IL_IMAGE_OBJECT *img) { return Type(img) == IL_TYPE_GRAY8 || Type(img) == IL_TYPE_RGB24; }

template <class F>
int PerSample(IL_IMAGE image, IL_IMAGE *out, F f) {
    if (!Valid(image) || !out || *out || !GrayOrRgb(image)) return IL_ERR_PARAM;
    // CopyOf's image, each sample mapped on its way over (every pixel byte is written)
    Image res(NewUnclearedLike(image, Height(image)));
    if (!res) return IL_ERR_FAIL;
    const int K = IL_ChannelCount(image);
    // f depends only on the channel and the sample: one table per channel.
    uint8_t table[3][256];
    for (int k = 0; k < K; ++k)
        for (int v = 0; v < 256; ++v) table[k][v] = f(k, v);
    // Sizes read once: a byte store could alias them and every sample would reload them.
    const uint32_t w = Width(image), h = Height(image);
    // The same table for every channel: a colour row is one run of samples.
    const bool one = K == 1 || (std::memcmp(table[0], table[1], 256) == 0 && std::memcmp(table[0], table[2], 256) == 0);
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t *s = StoredRow(image, y);
        uint8_t *d = StoredRow(res.get(), y);
        if (one)
            zsimd::LookupBytes(s, d, size_t(w) * size_t(K), table[0]);
        else
            for (uint32_t x = 0; x < w; ++x, d += K, s += K)
                for (int k = 0; k < K; ++k) d[k] = table[k][s[k]];
    }
    *out = res.release();
    return IL_OK;
}

}  // namespace

IL_API int IL_SplitChannels(IL_IMAGE image, IL_IMAGE *a, IL_IMAGE *b, IL_IMAGE *c) {
    if (!Valid(image) || !a || !b || !c) return IL_ERR_PARAM;
    IL_IMAGE *outs[3] = {a, b, c};
    KeepInput keep(image);
    for (int k = 0; k < 3; ++k) {
        *outs[k] = nullptr;
        if (IL_ConvertToGray(image, outs[k], 5 + k) != 0 || !*outs[k]) {
            for (int j = 0; j < k; ++j) {
                IL_FreeImage(*outs[j]);
                *outs[j] = nullptr;
            }
            return IL_ERR_MEMORY;
        }
    }
    return IL_OK;
}

IL_API int IL_MergeChannels(IL_IMAGE a, IL_IMAGE b, IL_IMAGE c, IL_IMAGE *out) {
    if (!Valid(a) || !Valid(b) || !Valid(c) || !out || *out) return IL_ERR_PARAM;
    for (IL_IMAGE g : {a, b, c})
        if (Type(g) != IL_TYPE_GRAY8 || Width(g) != Width(a) || Height(g) != Height(a)) return IL_ERR_PARAM;
    Image res(NewImage(IL_TYPE_RGB24, nullptr, Width(a), Height(a), a->block->xres, a->block->yres, a->flags, 0));
    if (!res) return IL_ERR_FAIL;
    for (uint32_t y = 0; y < Height(a); ++y) {
        const uint8_t *s[3] = {IL_Row(a, y), IL_Row(b, y), IL_Row(c, y)};
        uint8_t *d = IL_Row(res.get(), y);
        for (uint32_t x = 0; x < Width(a); ++x)
            for (int k = 0; k < 3; ++k) d[3 * x + k] = s[k][x];
    }
    *out = res.release();
    return IL_OK;
}

IL_API int IL_SubtractChannels(IL_IMAGE image, int32_t v0, int32_t v1, int32_t v2, IL_IMAGE *out) {
    const int32_t v[3] = {v0, v1, v2};
    return PerSample(image, out, [&](int k, int s) { return uint8_t(std::max(0, s - v[k])); });
}

IL_API int IL_ScaleChannels(IL_IMAGE image, IL_IMAGE *out, double f0, double f1, double f2) {
    const double f[3] = {f0, f1, f2};
    return PerSample(image, out, [&](int k, int s) { return uint8_t(std::clamp(s * f[k], 0.0, 255.0)); });
}

IL_API int IL_AddChannels(IL_IMAGE image, uint32_t a, uint32_t b, uint32_t c, IL_IMAGE *out) {
    const int v[3] = {int(a & 0xFF), int(b & 0xFF), int(c & 0xFF)};
    return PerSample(image, out, [&](int k, int s) { return uint8_t(std::min(255, s + v[k])); });
}

IL_API int IL_StretchDark(IL_IMAGE image, IL_IMAGE *out, double f0, double f1, double f2) {
    const double f[3] = {f0, f1, f2};
    return PerSample(image, out, [&](int k, int s) {
        const double e = (255 - s) * f[k];
        if (e >= 255) return uint8_t(0);
        if (e <= 0) return uint8_t(254);  // white stays just below white
        return uint8_t(int(254.5 - e));
    });
}

IL_API int IL_ApplyMask(IL_IMAGE image, IL_IMAGE mask, IL_IMAGE *out, int32_t add, int32_t border) {
    if (!Valid(image) || !Valid(mask) || !out || *out || !GrayOrRgb(image)) return IL_ERR_PARAM;
    if (Type(mask) != IL_TYPE_GRAY8 || Width(mask) != Width(image) || Height(mask) != Height(image))
        return IL_ERR_PARAM;
    Image res(CopyOf(image));
    if (!res) return IL_ERR_FAIL;
    const int K = IL_ChannelCount(image);
    const int64_t W = Width(image), H = Height(image);
    uint8_t lift[256];
    for (int v = 0; v < 256; ++v) lift[v] = uint8_t(std::clamp<int64_t>(int64_t(v) + add, 0, 255));
    // Columns [x0, x1) lie inside the border; outside it every pixel is lifted.
    // The frame is x < border or x > W - border: one column narrower on the right.
    const int64_t x0 = std::clamp<int64_t>(border, 0, W),
                  x1 = std::max<int64_t>(x0, std::min<int64_t>(W, W - int64_t(border) + 1));
    for (uint32_t y = 0; y < H; ++y) {
        const uint8_t *m = IL_Row(mask, y);
        uint8_t *d = IL_Row(res.get(), y);
        const bool edgeRow = int64_t(y) < border || int64_t(y) > H - int64_t(border);
        const int64_t a = edgeRow ? W : x0, b = edgeRow ? W : x1;
        for (int64_t x = 0; x < a; ++x)
            for (int k = 0; k < K; ++k) d[x * K + k] = lift[d[x * K + k]];
        if (K == 1) {
            // Arithmetic, not the table: the same values, and the loop vectorises.
            const int16_t up = int16_t(std::clamp<int64_t>(add, -255, 255));
            for (int64_t x = a; x < b; ++x) {
                const int16_t v = int16_t(std::clamp<int16_t>(int16_t(d[x] + up), 0, 255));
                d[x] = m[x] == 255 ? uint8_t(v) : d[x];
            }
        } else {
            for (int64_t x = a; x < b; ++x)
                if (m[x] == 255)
                    for (int k = 0; k < K; ++k) d[x * K + k] = lift[d[x * K + k]];
        }
        for (int64_t x = b; x < W; ++x)
            for (int k = 0; k < K; ++k) d[x * K + k] = lift[d[x * K + k]];
    }
    *out = res.release();
    return IL_OK;
}

IL_API int IL_MaskComponents(IL_IMAGE image, IL_IMAGE reference, IL_IMAGE *out, int32_t flag, int32_t size) {
    if (!Valid(image) || !Valid(reference) || !out || *out || !GrayOrRgb(image) || !GrayOrRgb(reference))
        return IL_ERR_PARAM;
    if (Width(reference) != Width(image) || Height(reference) != Height(image)) return IL_ERR_PARAM;
    // Dark pixels of the reference (0 objects for the labelling).
    Image dark(NewImage(IL_TYPE_GRAY8, nullptr, Width(image), Height(image), reference->block->xres,
                        reference->block->yres, reference->flags & ~kBottomUp, 0));
    if (!dark) return IL_ERR_FAIL;
    const int K = IL_ChannelCount(reference);
    for (uint32_t y = 0; y < Height(image); ++y) {
        const uint8_t *s = IL_Row(reference, y);
        uint8_t *d = IL_Row(dark.get(), y);
        for (uint32_t x = 0; x < Width(image); ++x, s += K) d[x] = *std::min_element(s, s + K) < 255 ? 0 : 255;
    }
    uint32_t *labels = nullptr;
    IL_RECT *rects = nullptr;
    int32_t n = 0;
    if (IL_LabelConnectedComponents(dark.get(), &labels, &rects, nullptr, &n) != 0) return IL_ERR_MEMORY;
    const uint32_t dpi = reference->block->xres;
    const double limit = dpi > 75 ? size * double(dpi) / 75.0 : double(size);
    std::vector<char> small(size_t(n) + 1, 0);
    for (int32_t i = 1; i <= n; ++i)
        small[size_t(i)] = rects[i].right - rects[i].left + 1 <= limit && rects[i].bottom - rects[i].top + 1 <= limit;
    Image res(CopyOf(image));
    if (!res) {
        IL_FreeComponentLabels(&labels, &rects, nullptr);
        return IL_ERR_FAIL;
    }
    const int KI = IL_ChannelCount(image);
    // flag 0: keep the small dark components, whiten the rest; else whiten them.
    for (uint32_t y = 0; y < Height(image); ++y) {
        uint8_t *d = IL_Row(res.get(), y);
        for (uint32_t x = 0; x < Width(image); ++x, d += KI) {
            const uint32_t l = labels[size_t(y) * Width(image) + x];
            const bool found = l && small[l];
            if (found == (flag != 0)) std::memset(d, 255, size_t(KI));
        }
    }
    IL_FreeComponentLabels(&labels, &rects, nullptr);
    *out = res.release();
    return IL_OK;
}
