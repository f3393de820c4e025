/* Colour selection and replacement of 24-bit pages, and dark neutral pixels.
 *
 *   IL_ColorReplaceByMode       hue, saturation or lightness range (slot 125)
 *   IL_ReplaceHueRange, IL_ReplaceSaturationRange, IL_KeepLightnessRange
 *   IL_ColorAdjustEx            hue/saturation/value box: recolour or mask
 *   IL_MeanColor                mean of each sample position
 *   IL_KeepDarkNeutral          keep (or whiten) the dark neutral pixels
 *   IL_DarkNeutralMask          mask of coloured or light pixels
 */
#include <algorithm>
#include <cstdlib>

#include "processing/proc_internal.h"
#include "zuvedezo/il_analysis.h"
#include "zuvedezo/il_colour.h"

using namespace zproc;

namespace {

bool BadArgs(const IL_IMAGE_OBJECT *img, IL_IMAGE *out) { return !Valid(img) || !out || *out; }

struct Rgb {
    int r, g, b;
};
// Red, green and blue of a pixel by the channel-order flag.
inline Rgb At(const uint8_t *p, bool bgr) { return bgr ? Rgb{p[2], p[1], p[0]} : Rgb{p[0], p[1], p[2]}; }
inline void Put(uint8_t *p, bool bgr, uint8_t r, uint8_t g, uint8_t b) {
    p[0] = bgr ? b : r;
    p[1] = g;
    p[2] = bgr ? r : b;
}

// Copies or recolours every pixel of a 24-bit image: f(rgb) says whether to
// write (r, g, b) in place of the pixel.
template <class F>
int Recolour(IL_IMAGE image, IL_IMAGE *out, uint8_t r, uint8_t g, uint8_t b, F replace) {
    Image res(NewLike(image));
    if (!res) return IL_ERR_FAIL;
    const bool bgr = image->flags & kBgr;
    for (uint32_t y = 0; y < Height(image); ++y) {
        const uint8_t *s = StoredRow(image, y);
        uint8_t *d = StoredRow(res.get(), y);
        for (uint32_t x = 0; x < Width(image); ++x, s += 3, d += 3) {
            std::memcpy(d, s, 3);
            if (replace(At(s, bgr))) Put(d, bgr, r, g, b);
        }
    }
    *out = res.release();
    return IL_OK;
}

inline bool InWrappedRange(double h, double lo, double hi) {
    return lo > hi ? ((h > lo && h <= 1) || (h >= 0 && h < hi)) : (h > lo && h < hi);
}

bool DarkNeutral(const uint8_t *p, const uint8_t *mean) {
    const int a = std::abs(p[1] - p[0]), b = std::abs(p[0] - p[2]), c = std::abs(p[2] - p[1]);
    const int lo = std::min({a, b, c}), hi = std::max({a, b, c});
    return lo <= 19 && hi <= 29 && p[0] < mean[0] && p[1] < mean[1] && p[2] < mean[2];
}

}  // namespace

IL_API int IL_ReplaceHueRange(IL_IMAGE image, IL_IMAGE *out, IL_COLOR_REPLACE_PARAM p) {
    if (BadArgs(image, out) || Type(image) != IL_TYPE_RGB24) return IL_ERR_PARAM;
    return Recolour(image, out, p.red, p.green, p.blue, [&](Rgb c) {
        double h = 0, s = 0, v = 0;
        IL_RGBToHSV256(uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), &h, &s, &v);
        return InWrappedRange(h, p.hue_low, p.hue_high) == (p.outside == 0);
    });
}

IL_API int IL_ReplaceSaturationRange(IL_IMAGE image, IL_IMAGE *out, IL_COLOR_REPLACE_PARAM p) {
    if (BadArgs(image, out) || Type(image) != IL_TYPE_RGB24) return IL_ERR_PARAM;
    return Recolour(image, out, p.red, p.green, p.blue, [&](Rgb c) {
        double h = 0, s = 0, v = 0;
        IL_RGBToHSV256(uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), &h, &s, &v);
        return (p.sat_low < s && s < p.sat_high) == (p.outside == 0);
    });
}

IL_API int IL_KeepLightnessRange(IL_IMAGE image, IL_IMAGE *out, IL_COLOR_REPLACE_PARAM p) {
    if (BadArgs(image, out) || Type(image) != IL_TYPE_RGB24) return IL_ERR_PARAM;
    return Recolour(image, out, 255, 255, 255, [&](Rgb c) {
        const double L = (std::max({c.r, c.g, c.b}) + std::min({c.r, c.g, c.b})) / 2.0 / 256.0;
        return !(p.light_low < L && L < p.light_high);
    });
}

IL_API int IL_ColorReplaceByMode(IL_IMAGE image, IL_IMAGE *out, int32_t kind, IL_COLOR_REPLACE_PARAM p) {
    switch (kind) {
        case 0: return IL_ReplaceHueRange(image, out, p);
        case 1: return IL_ReplaceSaturationRange(image, out, p);
        case 2: return IL_KeepLightnessRange(image, out, p);
        default: return IL_ERR_PARAM;
    }
}

IL_API int IL_ColorAdjustEx(IL_IMAGE image, IL_IMAGE *out, const IL_COLOR_SELECT_PARAM *p) {
    if (BadArgs(image, out) || !p || p->size != 76) return IL_ERR_PARAM;
    if (Type(image) != IL_TYPE_RGB24) return IL_ERR_UNSUPPORTED;
    if (p->form < 0 || p->form > 2) return IL_ERR_PARAM;
    const double vl = p->use_value ? p->value_low : -1, vh = p->use_value ? p->value_high : 2;
    const double hl = p->use_hue ? p->hue_low : -1.0, hh = p->use_hue ? p->hue_high : 2.0;
    const double sl = p->use_saturation ? p->sat_low : -1, sh = p->use_saturation ? p->sat_high : 2;
    auto selected = [&](Rgb c) {
        double h = 0, s = 0, v = 0;
        IL_RGBToHSV256(uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), &h, &s, &v);
        const bool hue = hh > hl ? (hl < h && h < hh) : (h > hl || h < hh);
        return hue && sl < s && s < sh && vl < v && v < vh;
    };
    if (p->form != 2)
        return Recolour(image, out, p->red, p->green, p->blue,
                        [&](Rgb c) { return selected(c) == (p->form == 0); });
    Image mask(NewImage(IL_TYPE_GRAY8, nullptr, Width(image), Height(image), image->block->xres,
                        image->block->yres, image->flags, 0));
    if (!mask) return IL_ERR_FAIL;
    const bool bgr = image->flags & kBgr;
    for (uint32_t y = 0; y < Height(image); ++y) {
        const uint8_t *s = StoredRow(image, y);
        uint8_t *d = StoredRow(mask.get(), y);
        for (uint32_t x = 0; x < Width(image); ++x, s += 3) d[x] = selected(At(s, bgr)) ? 0 : 255;
    }
    *out = mask.release();
    return IL_OK;
}

IL_API int IL_MeanColor(IL_IMAGE image, uint8_t *mean) {
    if (!Valid(image) || !mean || Type(image) != IL_TYPE_RGB24) return IL_ERR_PARAM;
    const uint64_t n = uint64_t(Width(image)) * Height(image);
    if (n == 0) return IL_ERR_MEMORY;
    uint64_t sum[3] = {0, 0, 0};
    for (uint32_t y = 0; y < Height(image); ++y) {
        const uint8_t *s = StoredRow(image, y);
        for (uint32_t x = 0; x < Width(image); ++x, s += 3)
            for (int k = 0; k < 3; ++k) sum[k] += s[k];
    }
    for (int k = 0; k < 3; ++k) mean[k] = uint8_t(sum[k] / n);
    return IL_OK;
}

IL_API int IL_KeepDarkNeutral(IL_IMAGE image, IL_IMAGE *out, int32_t keep) {
    if (BadArgs(image, out)) return IL_ERR_PARAM;
    if (Type(image) != IL_TYPE_RGB24) return IL_ERR_UNSUPPORTED;
    uint8_t mean[3];
    if (IL_MeanColor(image, mean) != 0) return IL_ERR_MEMORY;
    Image res(CopyOf(image));
    if (!res) return IL_ERR_FAIL;
    for (uint32_t y = 0; y < Height(image); ++y) {
        uint8_t *d = StoredRow(res.get(), y);
        for (uint32_t x = 0; x < Width(image); ++x, d += 3)
            if (DarkNeutral(d, mean) == (keep != 0)) std::memset(d, 255, 3);
    }
    *out = res.release();
    return IL_OK;
}

IL_API int IL_DarkNeutralMask(IL_IMAGE image, int32_t chroma_limit, int32_t level_limit, int32_t erode, IL_IMAGE *out) {
    if (BadArgs(image, out) || Type(image) != IL_TYPE_RGB24) return IL_ERR_PARAM;
    Image mask(NewImage(IL_TYPE_GRAY8, nullptr, Width(image), Height(image), image->block->xres,
                        image->block->yres, image->flags, 0));
    if (!mask) return IL_ERR_FAIL;
    for (uint32_t y = 0; y < Height(image); ++y) {
        const uint8_t *s = StoredRow(image, y);
        uint8_t *d = StoredRow(mask.get(), y);
        for (uint32_t x = 0; x < Width(image); ++x, s += 3) {
            const int hi = std::max({s[0], s[1], s[2]}), lo = std::min({s[0], s[1], s[2]});
            d[x] = (hi - lo >= chroma_limit || hi >= level_limit) ? 255 : 0;
        }
    }
    if (erode == 1) {
        IL_IMAGE e = nullptr;
        if (int rc = IL_MinFilter(mask.get(), &e, 1, 0, nullptr, nullptr)) return rc;
        mask.reset(Cleared(e));
    }
    *out = CopyOf(mask.get());
    return *out ? IL_OK : IL_ERR_FAIL;
}
