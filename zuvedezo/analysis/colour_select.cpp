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
#include <cstring>
#include <vector>

#include "analysis/saturation_rule.h"
#include "processing/proc_internal.h"
#include "zuvedezo/il_analysis.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_process.h"
#include "zuvedezo/il_threshold.h"

using namespace zproc;

namespace {

// A result pointer that already holds an image is refused, so these functions neither leak nor
// overwrite a caller's image. Callers must set *out to null first.
bool BadArgs(const IL_IMAGE_OBJECT *img, IL_IMAGE *out) { return !Valid(img) || !out || *out; }

struct Rgb {
    int r, g, b;
};
// Red, green and blue of a pixel by the channel-order flag.
inline Rgb At(const uint8_t *p, bool bgr) { return bgr ? Rgb{p[2], p[1], p[0]} : Rgb{p[0], p[1], p[2]}; }
// The inverse of At. Green is the middle sample in both orders, so only the outer two swap.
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
    // The flag is read once from the source and used to write the result as well, so the new image
    // must keep the source's channel order.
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

// Hue lies on a circle from 0 to 1, so lo > hi means a range passing through 0: with lo 0.9 and hi
// 0.1, both 0.95 and 0.05 match and 0.5 does not. The bounds themselves are excluded, and equal
// bounds match nothing.
inline bool InWrappedRange(double h, double lo, double hi) {
    return lo > hi ? ((h > lo && h <= 1) || (h >= 0 && h < hi)) : (h > lo && h < hi);
}

// Neutral means that the three samples lie close together; dark means each one is strictly below
// the page mean at its own position. Samples 60, 70, 85 differ by 10, 25 and 15, so they pass as
// neutral, and count as dark if the means are 120. The pixel and the mean must use the same stored
// sample order.
bool DarkNeutral(const uint8_t *p, const uint8_t *mean) {
    const int a = std::abs(p[1] - p[0]), b = std::abs(p[0] - p[2]), c = std::abs(p[2] - p[1]);
    const int lo = std::min({a, b, c}), hi = std::max({a, b, c});
    return lo <= 19 && hi <= 29 && p[0] < mean[0] && p[1] < mean[1] && p[2] < mean[2];
}

}  // namespace

// Saturation depends only on the largest and smallest sample, so one colour (hi, lo, lo) answers
// for each pixel with that pair. The pair 200 and 100 sits at index 200 * 256 + 100 = 51300.
// Entries with lo > hi stay 0 and cannot be reached by a pixel's maximum and minimum.
std::vector<uint8_t> zsel::SaturationReplaceTable(const IL_COLOR_REPLACE_PARAM &p) {
    // The answer for each pair, from the same division IL_RGBToHSV256 makes.
    std::vector<uint8_t> replace(256 * 256, 0);
    for (int hi = 0; hi < 256; ++hi)
        for (int lo = 0; lo <= hi; ++lo) {
            double h = 0, s = 0, v = 0;
            IL_RGBToHSV256(uint8_t(hi), uint8_t(lo), uint8_t(lo), &h, &s, &v);
            // With outside 0 the pixels strictly between the bounds are replaced; otherwise the
            // complement is, and that includes saturations equal to a bound.
            replace[size_t(hi) * 256 + size_t(lo)] = (p.sat_low < s && s < p.sat_high) == (p.outside == 0);
        }
    return replace;
}

IL_API int IL_ReplaceHueRange(IL_IMAGE image, IL_IMAGE *out, IL_COLOR_REPLACE_PARAM p) {
    if (BadArgs(image, out) || Type(image) != IL_TYPE_RGB24) return IL_ERR_PARAM;
    return Recolour(image, out, p.red, p.green, p.blue, [&](Rgb c) {
        double h = 0, s = 0, v = 0;
        IL_RGBToHSV256(uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), &h, &s, &v);
        // The comparison flips the choice: outside 0 recolours hues within the range, any other
        // value recolours the rest.
        return InWrappedRange(h, p.hue_low, p.hue_high) == (p.outside == 0);
    });
}

IL_API int IL_ReplaceSaturationRange(IL_IMAGE image, IL_IMAGE *out, IL_COLOR_REPLACE_PARAM p) {
    if (BadArgs(image, out) || Type(image) != IL_TYPE_RGB24) return IL_ERR_PARAM;
    const std::vector<uint8_t> replace = zsel::SaturationReplaceTable(p);
    Image res(NewLike(image));
    if (!res) return IL_ERR_FAIL;
    const bool bgr = image->flags & kBgr;
    uint8_t colour[3];
    // The replacement is laid out in stored order once, so the pixel loop needs no channel-order
    // test. Nor does the lookup, since maximum and minimum are the same in either order.
    Put(colour, bgr, p.red, p.green, p.blue);
    const size_t n = size_t(Width(image)) * 3;
    for (uint32_t y = 0; y < Height(image); ++y) {
        const uint8_t *s = StoredRow(image, y);
        uint8_t *d = StoredRow(res.get(), y);
        std::memcpy(d, s, n);
        for (size_t x = 0; x < n; x += 3) {
            const uint8_t a = s[x], b = s[x + 1], c = s[x + 2];
            const uint8_t hi = std::max({a, b, c}), lo = std::min({a, b, c});
            if (replace[size_t(hi) * 256 + lo]) d[x] = colour[0], d[x + 1] = colour[1], d[x + 2] = colour[2];
        }
    }
    *out = res.release();
    return IL_OK;
}

IL_API int IL_KeepLightnessRange(IL_IMAGE image, IL_IMAGE *out, IL_COLOR_REPLACE_PARAM p) {
    if (BadArgs(image, out) || Type(image) != IL_TYPE_RGB24) return IL_ERR_PARAM;
    // Pixels outside the range turn white here; the colour and the outside field of p are not
    // used.
    return Recolour(image, out, 255, 255, 255, [&](Rgb c) {
        // Dividing by 256 keeps L below 1: white gives 255 / 256, about 0.996, so an upper limit
        // of 1 includes it. A lower limit of 0 excludes black, because the comparison is strict. A
        // pixel 200, 100, 50 gives 250 / 2 / 256, about 0.488.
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
    // A test that is switched off gets the limits -1 and 2, which a component between 0 and 1
    // always passes, so the selection below needs no extra branches.
    const double vl = p->use_value ? p->value_low : -1, vh = p->use_value ? p->value_high : 2;
    const double hl = p->use_hue ? p->hue_low : -1.0, hh = p->use_hue ? p->hue_high : 2.0;
    const double sl = p->use_saturation ? p->sat_low : -1, sh = p->use_saturation ? p->sat_high : 2;
    auto selected = [&](Rgb c) {
        double h = 0, s = 0, v = 0;
        IL_RGBToHSV256(uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), &h, &s, &v);
        // The range wraps through 0 unless the upper limit is greater. Equal limits therefore
        // select every hue but that one, unlike InWrappedRange, where they select none.
        const bool hue = hh > hl ? (hl < h && h < hh) : (h > hl || h < hh);
        return hue && sl < s && s < sh && vl < v && v < vh;
    };
    // Form 0 recolours the selected pixels and form 1 the others. Form 2 leaves the page alone and
    // returns a gray mask with 0 at selected pixels and 255 elsewhere.
    if (p->form != 2)
        return Recolour(image, out, p->red, p->green, p->blue,
                        [&](Rgb c) { return selected(c) == (p->form == 0); });
    // The mask takes the page's flags so that both have the same row order, which the loop relies
    // on when it pairs their stored rows.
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

// The means are by stored sample position, not by red, green and blue. DarkNeutral compares them
// position by position, so a colour given as red, green, blue has to be put in stored order first.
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
    // The division drops the fraction: a sum of 301 over 2 pixels gives 150. The earlier test for
    // n == 0 protects it.
    for (int k = 0; k < 3; ++k) mean[k] = uint8_t(sum[k] / n);
    return IL_OK;
}

// The keep argument works against its name: 0 keeps the dark neutral pixels and whitens everything
// else, while any other value whitens the dark neutral ones. Darkness is judged against this
// page's own mean, so the same pixel can count as dark on one page and not on another.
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
            // Marks 255 where the pixel is coloured or light, and 0 where it is neutral and dark.
            // With limits 15 and 135, samples 100, 90, 95 have spread 10 and maximum 100 and give
            // 0; samples 100, 80, 90 have spread 20 and give 255.
            d[x] = (hi - lo >= chroma_limit || hi >= level_limit) ? 255 : 0;
        }
    }
    // A minimum filter spreads the 0 areas, so the dark neutral strokes gain a margin and their
    // lighter edge pixels are covered too.
    if (erode == 1) {
        IL_IMAGE e = nullptr;
        if (int rc = IL_MinFilter(mask.get(), &e, 1, 0, nullptr, nullptr)) return rc;
        mask.reset(Cleared(e));
    }
    *out = CopyOf(mask.get());
    return *out ? IL_OK : IL_ERR_FAIL;
}

// ---------------------------------------------------------------------------
// Document colour cleaning.

namespace {

// Runs a step that writes a new image through its out-parameter; the image
// replaces `into`.
template <class Step>
int Replace(Image &into, Step step) {
    IL_IMAGE img = nullptr;
    const int rc = step(&img);
    if (rc) {
        IL_FreeImage(img);
        return rc;
    }
    if (!img) return IL_ERR_FAIL;
    into.reset(Cleared(img));
    return IL_OK;
}

}  // namespace

// A reference colour with no component above 70 uses the per-pixel rule. Otherwise the page is
// first reduced to its dark neutral pixels, and the components of that reference decide by their
// size. Size 0 stands for 45, which IL_MaskComponents scales above 75 dpi: at 300 dpi the limit is
// 45 * 300 / 75 = 180 pixels in each direction.
IL_API int IL_KeepDarkNeutralEx(IL_IMAGE image, IL_IMAGE *out, const IL_COLOR_CLEAN_PARAM *p) {
    if (BadArgs(image, out) || !p) return IL_ERR_PARAM;
    if (p->red <= 70 && p->green <= 70 && p->blue <= 70) return IL_KeepDarkNeutral(image, out, p->keep);
    IL_IMAGE r = nullptr;
    if (int rc = IL_KeepDarkNeutral(image, &r, 0)) return rc;
    Image ref(r);
    return IL_MaskComponents(image, ref.get(), out, p->keep, p->size ? p->size : 45);
}

// Builds a mask that is 0 where the hue, saturation and lightness match the reference colour, then
// whitens the page wherever the final mask is 0. With keep nonzero the matching pixels are
// whitened; keep 0 inverts the mask, so only they survive. A nearly white reference returns a
// plain copy, and a dark neutral one is handed to IL_KeepDarkNeutralEx.
IL_API int IL_RemoveHueRange(IL_IMAGE image, IL_IMAGE *out, int32_t erode, const IL_COLOR_CLEAN_PARAM *p) {
    if (BadArgs(image, out) || !p) return IL_ERR_PARAM;
    if (Type(image) != IL_TYPE_RGB24) return IL_ERR_UNSUPPORTED;
    KeepInput keep(image);
    if (p->red > 249 && p->green > 249 && p->blue > 249) {
        *out = CopyOf(image);
        return *out ? IL_OK : IL_ERR_FAIL;
    }
    double H = 0, S = 0, L = 0;
    IL_RGBToHSL256(p->red, p->green, p->blue, &H, &S, &L);
    uint8_t mean[3];
    if (IL_MeanColor(image, mean) != 0) return IL_ERR_MEMORY;
    const bool bgr = image->flags & kBgr;
    // The mean is by stored position, so the reference colour must be put in the same order before
    // DarkNeutral compares them.
    const uint8_t ref_mem[3] = {bgr ? p->blue : p->red, p->green, bgr ? p->red : p->blue};
    if (DarkNeutral(ref_mem, mean)) return IL_KeepDarkNeutralEx(image, out, p);
    // Replaces H, S and L together, so a reference near red, green or blue also takes its
    // saturation and lightness limits from the pure colour. Hues between the three bands, such as
    // 0.12, keep their own values.
    auto snap = [&](uint8_t r, uint8_t g, uint8_t b) { IL_RGBToHSL256(r, g, b, &H, &S, &L); };
    if ((H >= 0 && H <= 0.083) || (H >= 0.861 && H <= 1)) snap(255, 0, 0);
    else if (H >= 0.18 && H <= 0.408) snap(0, 255, 0);
    else if (H >= 0.555 && H <= 0.742) snap(0, 0, 255);
    // Limits that leave 0 to 1 are brought round the circle. Hue 0 with tolerance 0.1 gives lower
    // 0.9 and upper 0.1, and lower > upper then tells the pixel test to accept both ends.
    double lower = H - p->hue_tolerance, upper = H + p->hue_tolerance;
    if (lower < 0) lower += 1;
    if (upper > 1) upper -= 1;
    const double l_lo = std::max(0.0, L - p->lightness_tolerance), l_hi = std::min(1.0, L + p->lightness_tolerance);
    Image mask(NewLike(image));
    if (!mask) return IL_ERR_FAIL;
    IL_IMAGE x = nullptr;
    // Colours are judged on this derived image, while the pixels written to the result come from
    // the page itself.
    const int xrc = IL_ChromaSubsamplingDeviation(image, &x, 1, 5, 0, 0, 0);
    Image X(x);
    if (xrc) return xrc;
    if (!X) return IL_ERR_FAIL;
    for (uint32_t y = 0; y < Height(image); ++y) {
        const uint8_t *s = StoredRow(X.get(), y);
        uint8_t *m = StoredRow(mask.get(), y);
        // The row starts as unmatched, which the white pixels skipped below depend on. All three
        // samples of a mask pixel get the same value, so channel order does not matter here.
        std::memset(m, 255, size_t(Width(image)) * 3);
        for (uint32_t i = 0; i < Width(image); ++i, s += 3) {
            if (s[0] == 255 && s[1] == 255 && s[2] == 255) continue;
            const Rgb c = At(s, bgr);
            double h = 0, sat = 0, l = 0;
            IL_RGBToHSL256(uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), &h, &sat, &l);
            const bool in_hue = lower <= upper ? (lower < h && h < upper) : ((lower < h && h <= 1) || (h >= 0 && h < upper));
            if (sat > S / 5 && l_lo < l && l < l_hi && in_hue) std::memset(m + 3 * size_t(i), 0, 3);
        }
    }
    X.reset();
    // This comes before the optional minimum filter, which would widen stray 0 pixels along with
    // the real matches.
    if (int rc = Replace(mask, [&](IL_IMAGE *o) { return IL_Denoise(mask.get(), o, 1, 3, 5); })) return rc;
    if (erode == 1)
        if (int rc = Replace(mask, [&](IL_IMAGE *o) { return IL_MinFilter(mask.get(), o, 1, 0, nullptr, nullptr); }))
            return rc;
    if (p->keep == 0) {
        mask.reset(Cleared(IL_Invert(mask.get(), 0, nullptr, nullptr)));
        if (!mask) return IL_ERR_FAIL;
    }
    Image res(CopyOf(image));
    if (!res) return IL_ERR_FAIL;
    // Read from the final mask, since the steps above may have replaced the image. One sample per
    // pixel is enough to decide.
    const int KM = IL_ChannelCount(mask.get());
    for (uint32_t y = 0; y < Height(image); ++y) {
        const uint8_t *m = IL_Row(mask.get(), y);
        uint8_t *o = IL_Row(res.get(), y);
        for (uint32_t i = 0; i < Width(image); ++i)
            if (m[size_t(i) * KM] == 0) std::memset(o + 3 * size_t(i), 255, 3);
    }
    *out = res.release();
    return IL_OK;
}

// The argument order matters: b and c are combined with each other first, and a is then combined
// with that result.
IL_API int IL_ChannelExcessMap(IL_IMAGE a, IL_IMAGE b, IL_IMAGE c, IL_IMAGE *out) {
    IL_IMAGE avg = nullptr;
    if (int rc = IL_CombineImages(b, c, &avg, 4)) return rc;
    Image m(avg);
    return IL_CombineImages(a, m.get(), out, 3);
}

IL_API int IL_ChannelExcessMask(IL_IMAGE a, IL_IMAGE b, IL_IMAGE c, IL_IMAGE *out) {
    if (!out || *out) return IL_ERR_PARAM;
    IL_IMAGE m = nullptr;
    if (int rc = IL_ChannelExcessMap(a, b, c, &m)) return rc;
    // A starting value of 128 leaves a usable threshold even if the call below writes none.
    uint8_t T = 128;
    IL_OtsuThresholdValue(m, &T);
    IL_ThresholdReplace(m, T, 0, 255, 0);
    *out = m;
    return IL_OK;
}

// Bits 0x02, 0x04 and 0x08 of steps pick sample positions 0, 1 and 2, each measured against the
// other two; steps 0x06 uses positions 0 and 1. The first mask is taken as it is and later ones
// are combined into it. With none of these bits set there is no mask, and the call returns an
// error.
IL_API int IL_DominantChannelMask(IL_IMAGE image, IL_IMAGE *out, int32_t steps, int32_t invert) {
    if (BadArgs(image, out)) return IL_ERR_PARAM;
    IL_IMAGE ch[3] = {nullptr, nullptr, nullptr};
    if (IL_SplitChannels(image, &ch[0], &ch[1], &ch[2]) != 0) return IL_ERR_MEMORY;
    // These own the three channels; ch keeps plain handles for indexing, valid until the function
    // returns.
    Image c0(ch[0]), c1(ch[1]), c2(ch[2]);
    Image combined;
    const int order[3][3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}};
    for (int k = 0; k < 3; ++k) {
        if (!(steps & (0x02 << k))) continue;
        IL_IMAGE m = nullptr;
        if (IL_ChannelExcessMask(ch[order[k][0]], ch[order[k][1]], ch[order[k][2]], &m) != 0) return IL_ERR_MEMORY;
        Image mask(m);
        if (!combined) {
            combined = std::move(mask);
            continue;
        }
        IL_IMAGE both = nullptr;
        if (IL_CombineImages(combined.get(), mask.get(), &both, 1) != 0) return IL_ERR_MEMORY;
        combined.reset(both);
    }
    if (!combined) return IL_ERR_MEMORY;
    IL_IMAGE e = nullptr;
    if (IL_MinFilter(combined.get(), &e, 1, 0, nullptr, nullptr) != 0) return IL_ERR_MEMORY;
    combined.reset(Cleared(e));
    if (invert == 1) {
        combined.reset(Cleared(IL_Invert(combined.get(), 0, nullptr, nullptr)));
        if (!combined) return IL_ERR_MEMORY;
    }
    *out = combined.release();
    return IL_OK;
}

IL_API int IL_ColorDropOut(IL_IMAGE image, IL_IMAGE *out, IL_COLOR_CLEAN_PARAM p) {
    if (BadArgs(image, out) || p.steps == 0) return IL_ERR_PARAM;
    if (Type(image) != IL_TYPE_RGB24) return IL_ERR_UNSUPPORTED;
    // Hue removal runs only when 0x20 is the whole value. In 0x21 that bit has no effect and just
    // the 0x01 step runs.
    if (p.steps == 0x20) return IL_RemoveHueRange(image, out, 1, &p);
    if (!(p.steps & 0x1F)) return IL_ERR_MEMORY;
    Image A, R;
    if (p.steps & 0x01) {
        IL_IMAGE a = nullptr;
        if (int rc = IL_KeepDarkNeutral(image, &a, p.keep)) return rc;
        A.reset(a);
    }
    // The component step needs a reference image. It takes the result of the 0x01 step if there is
    // one, made with p.keep, and otherwise makes its own with keep 0. Its output then takes the
    // place of A.
    if (p.steps & 0x10) {
        if (A) {
            R = std::move(A);
        } else {
            IL_IMAGE r = nullptr;
            if (int rc = IL_KeepDarkNeutral(image, &r, 0)) return rc;
            R.reset(r);
        }
        IL_IMAGE a = nullptr;
        if (int rc = IL_MaskComponents(image, R.get(), &a, p.keep, p.size)) return rc;
        A.reset(a);
        R.reset();
    }
    if (p.steps & 0x0E) {
        IL_IMAGE m = nullptr, w = nullptr;
        if (int rc = IL_DominantChannelMask(image, &m, p.steps, p.keep)) return rc;
        Image M(m);
        // Adding 255 turns a sample of any value into 255, so pixels under a 255 mask become
        // white; border 0 means that no frame is whitened.
        if (int rc = IL_ApplyMask(image, M.get(), &w, 255, 0)) return rc;
        Image W(w);
        M.reset();
        if (!A) {
            *out = W.release();
            return IL_OK;
        }
        return IL_CombineImages(W.get(), A.get(), out, 1);
    }
    if (!A) return IL_ERR_MEMORY;
    *out = A.release();
    return IL_OK;
}

IL_API int IL_NormalizeGrayLevels(IL_IMAGE gray, IL_IMAGE *out) {
    if (BadArgs(gray, out) || Type(gray) != IL_TYPE_GRAY8) return IL_ERR_PARAM;
    uint64_t h[256] = {0};
    for (uint32_t y = 0; y < Height(gray); ++y) {
        const uint8_t *s = StoredRow(gray, y);
        for (uint32_t x = 0; x < Width(gray); ++x) ++h[s[x]];
    }
    // Finds the level at which the darkest 0.1 percent of pixels is used up. For a million pixels
    // left starts at 1000.5; if levels 0 to 11 hold 900 and level 12 holds 300, b is 12.
    double left = 0.001 * Width(gray) * Height(gray) + 0.5;
    int b = 0;
    for (int i = 0; i < 256 && left > 0; ++i)
        if (h[i]) {
            left -= double(h[i]);
            b = i;
        }
    IL_IMAGE s = nullptr;
    // The shift makes that level black and clamps darker ones to 0. The cap of 128 limits the loss
    // on a light page: with b at 200, level 200 becomes 72 and not 0.
    if (IL_SubtractChannels(gray, std::min(b, 128), 0, 0, &s) != 0) return IL_ERR_MEMORY;
    Image shifted(s);
    IL_HIST_ANALYSIS a = {};
    a.nSize = 52;
    if (int rc = IL_AnalyzeHistogram(shifted.get(), 0, &a)) return rc;
    // The level found becomes 255: 200 gives a factor of 1.275. Without a positive level the
    // factor is 1, which also avoids dividing by zero.
    const double W = a.nMaxLevel > 0 ? a.nMaxLevel : 255;
    return IL_ScaleChannels(shifted.get(), out, 255.0 / W, 1, 1);
}

// Each sample position is stretched by its own histogram, which evens out a colour cast of the
// paper but can change the balance between channels.
IL_API int IL_NormalizeChannels(IL_IMAGE image, IL_IMAGE *out) {
    if (BadArgs(image, out) || Type(image) != IL_TYPE_RGB24) return IL_ERR_PARAM;
    IL_IMAGE ch[3] = {nullptr, nullptr, nullptr};
    if (IL_SplitChannels(image, &ch[0], &ch[1], &ch[2]) != 0) return IL_ERR_MEMORY;
    Image c[3] = {Image(ch[0]), Image(ch[1]), Image(ch[2])};
    Image n[3];
    for (int k = 2; k >= 0; --k) {
        IL_IMAGE r = nullptr;
        if (int rc = IL_NormalizeGrayLevels(c[k].get(), &r)) return rc;
        n[k].reset(r);
    }
    return IL_MergeChannels(n[0].get(), n[1].get(), n[2].get(), out);
}

// The cleaned copies serve only to build a mask; the result is the original page with the masked
// pixels whitened, so the surviving pixels keep their own colours. The mask joins two sources: the
// dark neutral mask, and a thresholded gray image made after blue has been removed.
IL_API int IL_AutoCleanDocument(IL_IMAGE image, IL_IMAGE *out) {
    if (BadArgs(image, out) || Type(image) != IL_TYPE_RGB24) return IL_ERR_PARAM;
    IL_IMAGE t = nullptr;
    if (int rc = IL_NormalizeChannels(image, &t)) return rc;
    Image N(t);
    t = nullptr;
    // Pushes light paper to full white: a sample at position 0 or 1 reaches 255 from 232 upwards,
    // and one at position 2 from 197 upwards.
    if (int rc = IL_ScaleChannels(N.get(), &t, 1.1, 1.1, 1.3)) return rc;
    Image S(t);
    N.reset();
    t = nullptr;
    if (int rc = IL_DarkNeutralMask(S.get(), 15, 135, 1, &t)) return rc;
    Image M(t);
    IL_COLOR_CLEAN_PARAM blue = {};
    // A nonzero keep makes IL_RemoveHueRange whiten the blue pixels. Red and green stay 0 from the
    // initialisation, so the reference is pure blue.
    blue.keep = 1;
    blue.size = 45;
    blue.blue = 255;
    blue.hue_tolerance = 0.1;
    blue.lightness_tolerance = 0.35;
    t = nullptr;
    if (int rc = IL_RemoveHueRange(S.get(), &t, 0, &blue)) return rc;
    Image D(t);
    S.reset();
    t = nullptr;
    if (int rc = IL_ConvertToGray(D.get(), &t, 7)) return rc;
    Image G(t);
    D.reset();
    uint8_t T = 128;
    IL_IntermodesThresholdValue(G.get(), &T);
    IL_ThresholdReplace(G.get(), T, 0, 255, 1);
    t = nullptr;
    if (int rc = IL_CombineImages(G.get(), M.get(), &t, 1)) return rc;
    Image Y(t);
    G.reset();
    M.reset();
    return IL_ApplyMask(image, Y.get(), out, 255, 0);
}

IL_API int IL_ChromaCorrectEx(IL_IMAGE image, IL_IMAGE *out, IL_COLOR_CLEAN_PARAM p) {
    if (BadArgs(image, out)) return IL_ERR_PARAM;
    if (Type(image) != IL_TYPE_RGB24) return IL_ERR_UNSUPPORTED;
    switch (p.mode) {
        case 0: return IL_ChromaSubsamplingDeviationRgb(image, out);
        // Uses a fixed 0, whatever p.keep holds: the dark neutral pixels stay and the rest turns
        // white.
        case 1: return IL_KeepDarkNeutral(image, out, 0);
        case 2: return IL_ColorDropOut(image, out, p);
        case 3: return IL_AutoCleanDocument(image, out);
        default: return IL_ERR_PARAM;
    }
}
