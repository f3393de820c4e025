/* The tone engine and its table fronts.
 *
 *   IL_AdjustTone                          filter, saturation, contrast, vignette,
 *                                          brightness and gammas from one record
 *   IL_AdjustToneVignette, IL_AdjustToneFilter(2, 3), IL_AdjustToneBasic,
 *   IL_AdjustSaturationGamma, IL_AdjustToneEx   fronts filling that record
 *   IL_Vignette                            corners darkened or lightened by a radial mask
 *   IL_ScaleRectBrightness(16)             samples of a rectangle doubled or halved
 */
#include <cmath>
#include <cstddef>
#include <vector>

#include "processing/proc_internal.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_enhance.h"
#include "zuvedezo/il_threshold.h"
#include "zuvedezo/il_tone.h"

using namespace zproc;

// The records are pinned to fixed byte sizes, so a changed field or packing stops the build
// instead of shifting the fields that callers fill.
static_assert(sizeof(IL_ADJUST_PARAM) == 80 && sizeof(IL_VIGNETTE_PARAM) == 24, "record layout");
static_assert(sizeof(IL_TONE_VIGNETTE_REC) == 60 && sizeof(IL_TONE_FILTER_REC) == 56 &&
                  sizeof(IL_TONE_BASIC_REC) == 32 && sizeof(IL_TONE_SATGAMMA_REC) == 20 &&
                  sizeof(IL_TONE_AUTO_REC) == 56,
              "record layout");

namespace {

// Both ends are included. A NaN fails both comparisons and therefore counts as out of range.
bool In(double v, double lo, double hi) { return v >= lo && v <= hi; }

// Signed amounts run from -1 to 1, vignette values from 0 to 1, and gammas may not be negative. A
// NaN in any of these fields makes the record invalid too.
bool InRange(const IL_ADJUST_PARAM &p) {
    return In(p.dSaturation, -1, 1) && In(p.dContrast, -1, 1) && In(p.dVignetteRadius, 0, 1) &&
           In(p.dVignetteAmount, 0, 1) && In(p.dBrightness, -1, 1) && p.dRedGamma >= 0 && p.dGreenGamma >= 0 &&
           p.dBlueGamma >= 0 && p.dGamma >= 0;
}

// Zero amounts, filter 0 and gammas of 1 are the values at which IL_AdjustTone skips its steps, so
// this record alone yields a plain copy. The fronts start from it and set just the fields they
// offer.
IL_ADJUST_PARAM Neutral() {
    IL_ADJUST_PARAM p{};
    p.dRedGamma = p.dGreenGamma = p.dBlueGamma = p.dGamma = 1.0;
    return p;
}

// A neutral record with the filter and the three signed amounts set.
IL_ADJUST_PARAM Amounts(int32_t filter, double saturation, double contrast, double brightness) {
    IL_ADJUST_PARAM p = Neutral();
    p.nFilter = filter;
    p.dSaturation = saturation;
    p.dContrast = contrast;
    p.dBrightness = brightness;
    return p;
}

// The overall dGamma is left alone and stays at the 1 given by Neutral.
void ChannelGammas(IL_ADJUST_PARAM *p, double red, double green, double blue) {
    p->dRedGamma = red;
    p->dGreenGamma = green;
    p->dBlueGamma = blue;
}

// Filter number handed to IL_ApplyFilter, 0 for none.
int FilterOf(int n) {
    if (n == 1 || n == 2 || n == 6) return n;
    // Numbers 7 to 10 share filter 2. Numbers outside the listed ones, such as 3, give 0 and skip
    // the filter step without an error.
    if (n >= 7 && n <= 10) return 2;
    return 0;
}

// Per cent of an amount: truncation toward zero of amount x 100 + 0.5.
int32_t Percent(double v) { return int32_t(v * 100 + 0.5); }

IL_LEVEL_PARAM Levels(double v, int type) {
    // 0.256 becomes int(26.1) = 26, while -0.25 becomes int(-24.5) = -24, because the added half
    // moves negative amounts toward zero.
    const int32_t m = Percent(v);
    // The fourth value carries the amount for the two gray types and is 0 for the others.
    return {m, m, m, (type == IL_TYPE_GRAY8 || type == IL_TYPE_GRAY16) ? m : 0};
}

// Replaces the working image by a step's result; false when the step gave none.
bool Take(Image &work, IL_IMAGE next) {
    // A null result leaves the working image in place, so the caller can return an error and the
    // image is still released by its owner.
    if (!next) return false;
    work.reset(next);
    return true;
}

// Mask of the vignette: 0 inside the radius, rising toward the corners.
IL_IMAGE IL_MakeVignetteMask(IL_IMAGE image, double R, double A) {
    const uint32_t W = Width(image), H = Height(image);
    // The mask takes over size, resolution, padding, channel order and row order from the image,
    // so that the two can be combined row by row.
    IL_IMAGE mask = NewImage(IL_TYPE_GRAY8, nullptr, W, H, image->block->xres, image->block->yres,
                             image->flags & (IL_FLAG_PAD4 | kBgr | kBottomUp), 0);
    if (!mask) return nullptr;
    std::memcpy(mask->block->palette, image->block->palette, sizeof mask->block->palette);
    // One quarter is computed and mirrored later. Rounding up puts the middle row or column of an
    // odd size into the quarter: H = 5 gives m = 3.
    const uint32_t m = (H + 1) / 2, n = (W + 1) / 2;
    std::vector<uint8_t> quad;
    try {
        quad.assign(size_t(m) * n, 0);
    } catch (const std::bad_alloc &) {
        // The mask is still a bare handle here, so it has to be freed by hand.
        IL_FreeImage(mask);
        return nullptr;
    }
    for (uint32_t i = 0; i < m; ++i) {
        const double dy = double(m - i) / m;
        for (uint32_t j = 0; j < n; ++j) {
            const double dx = double(n - j) / n;
            // Distances run from the centre, with dx and dy both 1 at the corner. Dividing by the
            // square root of 2 makes the corner exactly 1, and the middle of an edge comes to
            // about 0.71.
            const double d = std::sqrt(dx * dx + dy * dy) / 1.4142135623730951;
            double p = 1;
            if (d > R) {
                // t goes from 0 at the radius to 1 at the corner. With R = 1 no distance exceeds
                // R, so the division by 1 - R is not reached.
                const double t = (d - R) / (1 - R);
                p = (1 - A * t) * (1 - A * t);
            }
            // The mask holds the missing share of brightness. At the corner with A = 0.5, p is
            // 0.25, int(64.25) is 64 and the mask value is 191.
            quad[size_t(i) * n + j] = p == 1 ? 0 : uint8_t(255 - int(255 * p + 0.5));
        }
    }
    for (uint32_t y = 0; y < H; ++y) {
        // The smaller distance to either border picks the quarter's row, so five rows use 0, 1, 2,
        // 1, 0. Columns are mirrored in the same way below.
        const uint8_t *q = &quad[size_t(std::min(y, H - 1 - y)) * n];
        uint8_t *d = StoredRow(mask, y);
        for (uint32_t x = 0; x < W; ++x) d[x] = q[std::min(x, W - 1 - x)];
    }
    return mask;
}

// Entry check shared by the record fronts, made before any field of rec is read. The values
// themselves are checked later by InRange inside IL_AdjustTone.
bool BadFront(const IL_IMAGE_OBJECT *image, const IL_IMAGE *out, const void *rec) {
    return !Valid(image) || !out || *out || !rec;
}

// Scales samples of type T in a private copy, so the input stays as it was. T must match the
// sample width of the image; the two public entries choose it by image type.
template <class T>
int ScaleRect(IL_IMAGE image, IL_IMAGE *out, uint64_t top_left, uint64_t bottom_right, int32_t mode) {
    Image res(IL_CopyRect(image, nullptr, 0, nullptr, nullptr));
    if (!res) return IL_ERR_FAIL;
    const int K = IL_ChannelCount(res.get());
    // Each corner is packed into 64 bits, x in the low half and y in the high half, both signed.
    // 0x0000000500000003 means x = 3, y = 5.
    const int64_t l = int32_t(top_left), t = int32_t(top_left >> 32);
    // The right and bottom edges are inclusive and are cut to the last column and row. Negative
    // starts are raised to 0 in the loops, and a rectangle wholly outside leaves the copy
    // unchanged.
    const int64_t r = std::min<int64_t>(int32_t(bottom_right), int64_t(Width(res.get())) - 1);
    const int64_t b = std::min<int64_t>(int32_t(bottom_right >> 32), int64_t(Height(res.get())) - 1);
    // Mode 0 doubles and mode 1 halves; any other mode returns the plain copy.
    if (mode == 0 || mode == 1)
        for (int64_t y = std::max<int64_t>(t, 0); y <= b; ++y) {
            T *row = reinterpret_cast<T *>(IL_Row(res.get(), uint32_t(y)));
            // The index counts samples, not pixels, so the inclusive column r ends just before
            // sample (r + 1) * K.
            for (int64_t i = std::max<int64_t>(l, 0) * K; i < (r + 1) * K; ++i)
                row[i] = mode == 0 ? T(row[i] << 1) : T(row[i] >> 1);
        }
    *out = res.release();
    return IL_OK;
}

}  // namespace

IL_API int IL_AdjustTone(IL_IMAGE image, IL_IMAGE *out, const IL_ADJUST_PARAM *param) {
    if (!Valid(image) || !out || *out || !param || !InRange(*param)) return IL_ERR_PARAM;
    const IL_ADJUST_PARAM p = *param;
    // Each step below reads the working image and replaces it with its result. An early return
    // releases it, and *out is set only after the last step has succeeded.
    Image work(IL_CopyRect(image, nullptr, 0, nullptr, nullptr));
    if (!work) return IL_ERR_FAIL;
    if (const int f = FilterOf(p.nFilter)) {
        IL_IMAGE next = nullptr;
        const int rc = IL_ApplyFilter(work.get(), &next, f);
        if (rc != 0) {
            // The step's result does not belong to the working image yet, so whatever a failed
            // call left behind is freed here.
            IL_FreeImage(next);
            return rc;
        }
        Take(work, next);
    }
    // Read after the filter, so that the later steps go by the type of the filtered image.
    const int type = Type(work.get());
    // Black-and-white and gray images have no saturation to change; the amount is ignored for them
    // instead of being refused.
    if (p.dSaturation != 0 && type != IL_TYPE_BW && type != IL_TYPE_GRAY8 && type != IL_TYPE_GRAY16) {
        IL_IMAGE cur = work.get(), next = nullptr;
        const int rc = IL_AdjustHueSaturation(&cur, &next, 0, Percent(p.dSaturation), 0, 0, nullptr, nullptr);
        if (rc != 0) return rc;
        if (!Take(work, next)) return IL_ERR_FAIL;
    }
    // From here the order is contrast, vignette, brightness, gamma. Each step starts from the
    // rounded samples of the one before, so swapping them changes the result.
    if (p.dContrast != 0) {
        const IL_LEVEL_PARAM lp = Levels(p.dContrast, type);
        if (!Take(work, IL_ApplyContrast(work.get(), &lp, 0, nullptr, nullptr))) return IL_ERR_FAIL;
    }
    // Either value starts the step. A radius with amount 0 still runs it, but p then stays 1 and
    // the mask is 0 everywhere.
    if (p.dVignetteAmount != 0 || p.dVignetteRadius != 0) {
        const IL_VIGNETTE_PARAM vp = {24, p.dVignetteRadius, p.dVignetteAmount, 1};
        IL_IMAGE next = nullptr;
        const int rc = IL_Vignette(work.get(), &next, &vp);
        if (rc != 0) {
            IL_FreeImage(next);
            return rc;
        }
        if (!Take(work, next)) return IL_ERR_FAIL;
    }
    if (p.dBrightness != 0) {
        const IL_LEVEL_PARAM lp = Levels(p.dBrightness, type);
        if (!Take(work, IL_ApplyBrightness(work.get(), &lp, 0, nullptr, nullptr))) return IL_ERR_FAIL;
    }
    // An exact comparison is enough here, because Neutral stores the literal 1.0 and fields a
    // front does not set keep it.
    if (p.dRedGamma != 1.0 || p.dGreenGamma != 1.0 || p.dBlueGamma != 1.0 || p.dGamma != 1.0) {
        const IL_GAMMA_PARAM g = {p.dRedGamma, p.dGreenGamma, p.dBlueGamma, p.dGamma};
        if (!Take(work, IL_ApplyGamma(work.get(), &g, 0, nullptr, nullptr))) return IL_ERR_FAIL;
    }
    // The working image is already a private copy: it is the result.
    *out = Cleared(work.release());
    return IL_OK;
}

IL_API int IL_AdjustToneVignette(IL_IMAGE image, IL_IMAGE *out, const IL_TONE_VIGNETTE_REC *rec) {
    if (BadFront(image, out, rec)) return IL_ERR_PARAM;
    // Filter and brightness are passed as 0, so those two steps are skipped for this record.
    IL_ADJUST_PARAM p = Amounts(0, rec->dSaturation, rec->dContrast, 0);
    p.dVignetteRadius = rec->dVignetteRadius;
    p.dVignetteAmount = rec->dVignetteAmount;
    ChannelGammas(&p, rec->dRedGamma, rec->dGreenGamma, rec->dBlueGamma);
    return IL_AdjustTone(image, out, &p);
}

IL_API int IL_AdjustToneFilter(IL_IMAGE image, IL_IMAGE *out, const IL_TONE_FILTER_REC *rec) {
    if (BadFront(image, out, rec)) return IL_ERR_PARAM;
    // The record has no vignette or overall gamma, so these keep their neutral values.
    IL_ADJUST_PARAM p = Amounts(rec->nFilter, rec->dSaturation, rec->dContrast, rec->dBrightness);
    ChannelGammas(&p, rec->dRedGamma, rec->dGreenGamma, rec->dBlueGamma);
    return IL_AdjustTone(image, out, &p);
}

IL_API int IL_AdjustToneFilter2(IL_IMAGE image, IL_IMAGE *out, const IL_TONE_FILTER_REC *rec) {
    // Same record and same behaviour as IL_AdjustToneFilter, so a change there reaches this entry
    // and IL_AdjustToneFilter3 too.
    return IL_AdjustToneFilter(image, out, rec);
}

IL_API int IL_AdjustToneFilter3(IL_IMAGE image, IL_IMAGE *out, const IL_TONE_FILTER_REC *rec) {
    return IL_AdjustToneFilter(image, out, rec);
}

IL_API int IL_AdjustToneBasic(IL_IMAGE image, IL_IMAGE *out, const IL_TONE_BASIC_REC *rec) {
    if (BadFront(image, out, rec)) return IL_ERR_PARAM;
    // No gamma is set from this record, which leaves the gamma step out.
    const IL_ADJUST_PARAM p = Amounts(rec->nFilter, rec->dSaturation, rec->dContrast, rec->dBrightness);
    return IL_AdjustTone(image, out, &p);
}

IL_API int IL_AdjustSaturationGamma(IL_IMAGE image, IL_IMAGE *out, const IL_TONE_SATGAMMA_REC *rec) {
    if (BadFront(image, out, rec)) return IL_ERR_PARAM;
    IL_ADJUST_PARAM p = Amounts(0, rec->dSaturation, 0, 0);
    // Sets the overall gamma alone; the three channel gammas stay at 1.
    p.dGamma = rec->dGamma;
    return IL_AdjustTone(image, out, &p);
}

IL_API int IL_AdjustToneEx(IL_IMAGE image, IL_IMAGE *out, const IL_TONE_AUTO_REC *rec) {
    if (BadFront(image, out, rec)) return IL_ERR_PARAM;
    IL_IMAGE lev = nullptr;
    int rc = IL_AutoLevelClipPerChannel(image, &lev, 0, 0, nullptr, 0, rec->dClip);
    // The result is wrapped before rc is looked at, so an image is released on the error paths as
    // well. The density result below is handled in the same way.
    Image levelled(lev);
    if (rc != 0) return rc;
    if (!levelled) return IL_ERR_FAIL;
    // The two routes use different fields. With bDensity set, density comes first and then
    // saturation and contrast, and the gammas are ignored; without it the gammas apply and
    // saturation and contrast are ignored.
    if (rec->bDensity) {
        IL_IMAGE den = nullptr;
        rc = IL_ApplyDensity(levelled.get(), &den, 1, 0.0);
        Image dense(den);
        if (rc != 0) return rc;
        if (!dense) return IL_ERR_FAIL;
        const IL_ADJUST_PARAM p = Amounts(0, rec->dSaturation, rec->dContrast, 0);
        return IL_AdjustTone(dense.get(), out, &p);
    }
    IL_ADJUST_PARAM p = Neutral();
    ChannelGammas(&p, rec->dRedGamma, rec->dGreenGamma, rec->dBlueGamma);
    return IL_AdjustTone(levelled.get(), out, &p);
}

IL_API int IL_Vignette(IL_IMAGE image, IL_IMAGE *out, const IL_VIGNETTE_PARAM *param) {
    if (!Valid(image) || !out || *out || !param || Type(image) == IL_TYPE_BW) return IL_ERR_PARAM;
    const double R = param->dRadius, A = param->dAmount;
    if (!In(R, 0, 1) || !In(A, 0, 1)) return IL_ERR_PARAM;
    Image mask(IL_MakeVignetteMask(image, R, A));
    if (!mask) return IL_ERR_FAIL;
    // The mask is built as 8-bit gray and converted to the image's type, so that both inputs of
    // the combination have the same layout.
    if (Type(image) != IL_TYPE_GRAY8) {
        const IL_CONVERT_OPTIONS opt = {mask->flags, nullptr};
        if (!Take(mask, IL_Convert(mask.get(), Type(image), &opt, 0, nullptr, nullptr))) return IL_ERR_FAIL;
    }
    // Mode 1 selects operation 6 of IL_CombineImages and every other mode operation 5.
    // IL_AdjustTone goes through this same call.
    return IL_CombineImages(image, mask.get(), out, param->nMode == 1 ? 6 : 5);
}

IL_API int IL_ScaleRectBrightness(IL_IMAGE image, IL_IMAGE *out, uint64_t top_left, uint64_t bottom_right,
                                  int32_t mode) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    // The 16-bit types are passed on, so callers may use this entry for both sample widths.
    if (Type(image) == IL_TYPE_GRAY16 || Type(image) == IL_TYPE_RGB48)
        return IL_ScaleRectBrightness16(image, out, top_left, bottom_right, mode);
    // Samples narrower than a byte have no byte of their own to scale.
    if (IL_BytesPerPixel(Type(image)) == 0 || Type(image) == IL_TYPE_RGB16) return IL_ERR_UNSUPPORTED;
    return ScaleRect<uint8_t>(image, out, top_left, bottom_right, mode);
}

IL_API int IL_ScaleRectBrightness16(IL_IMAGE image, IL_IMAGE *out, uint64_t top_left, uint64_t bottom_right,
                                    int32_t mode) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    // There is no forwarding in this direction: an 8-bit image handed to this entry is refused.
    if (Type(image) != IL_TYPE_GRAY16 && Type(image) != IL_TYPE_RGB48) return IL_ERR_UNSUPPORTED;
    return ScaleRect<uint16_t>(image, out, top_left, bottom_right, mode);
}
