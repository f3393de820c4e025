/* Preprocessing chains of types 4, 6 and 7 of the customer table.
 *
 *   IL_GrayOtsuBinarize, IL_PreprocessTypeFour   Otsu binarisation of the gray page (type 4)
 *   IL_HasDarkBorder, IL_PreprocessTypeSix       light document on a dark surround: the surround darkened (type 6)
 *   IL_NormalizeBackground, IL_ConvertToDepth,
 *   IL_PreprocessTypeSeven                       sharpened, background removed, 1-bit (type 7)
 */
#include <cstring>

#include "analysis/preprocess_internal.h"

using namespace zproc;
using namespace zprep;

namespace {

// Levels below the Otsu level of `img` 0, the others 255 (128 when none is found).
int OtsuTwoLevels(IL_IMAGE img) {
    uint8_t t = 128;
    // The return code is left unread on purpose: when no level is found, the preset 128 is used.
    IL_OtsuThresholdValueEx(img, &t);
    return IL_ThresholdReplace(img, t, 0, 255, 0);
}

// `raw` is read after the call that fills it has run.
int Step(int rc, IL_IMAGE *raw, Image &into) {
    // Takes ownership before looking at rc, so an image delivered with an error is freed on
    // return. `into` changes only on success.
    Image n(*raw);
    *raw = nullptr;
    if (rc != IL_OK) return rc;
    if (!n) return IL_ERR_FAIL;
    into = std::move(n);
    return IL_OK;
}

}  // namespace

// Makes a gray version and thresholds it in place at its own Otsu level, so that darker pixels
// become 0 and the rest 255.
IL_API int IL_GrayOtsuBinarize(IL_IMAGE image, IL_IMAGE *out) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    // The lambda has no declared return type, so all its returns must have the same type; that is
    // why the codes are cast to int.
    return Guarded([&] {
        KeepInput keep(image);
        int rc = IL_OK;
        Image g(GrayByKind(image, 5, &rc));
        if (!g) return int(IL_ERR_FAIL);
        uint8_t t = 128;
        // Unlike in OtsuTwoLevels, a failed level search ends the call here instead of falling
        // back to 128.
        if ((rc = IL_OtsuThresholdValueEx(g.get(), &t)) != IL_OK) return rc;
        if ((rc = IL_ThresholdReplace(g.get(), t, 0, 255, 0)) != IL_OK) return rc;
        *out = g.release();
        return int(IL_OK);
    });
}

// Reports whatever went wrong in the binarisation as IL_ERR_MEMORY, so callers cannot tell the
// causes apart by the code.
IL_API int IL_PreprocessTypeFour(IL_IMAGE image, IL_IMAGE *out) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    IL_IMAGE raw = nullptr;
    if (IL_GrayOtsuBinarize(image, &raw) != IL_OK || !raw) {
        IL_FreeImage(raw);
        return IL_ERR_MEMORY;
    }
    *out = raw;
    return IL_OK;
}

// A band wider than the image has no inside: refused.
IL_API int IL_HasDarkBorder(IL_IMAGE image, int32_t *flag, double s) {
    if (!Valid(image) || !flag) return IL_ERR_PARAM;
    // The band is 20 pixels at scale 1; at 200 dpi the scale is 0.667 and the band 13 pixels.
    const int32_t W = int32_t(Width(image)), H = int32_t(Height(image)), a = Scaled(20, s);
    if (a <= 0 || a >= W || a >= H) return IL_ERR_PARAM;
    const IL_RECT bands[4] = {{0, 0, W, a}, {0, 0, a, H}, {W - a, 0, W, H}, {0, H - a, W, H}};
    KeepInput keep(image);
    double sum = 0;
    for (const IL_RECT &b : bands) {
        const double m = IL_MeanLevel(image, 1, &b);
        // A mean that is not a number would fail both comparisons with 240 and pass for a light
        // border, so it is refused.
        if (!std::isfinite(m)) return IL_ERR_MEMORY;
        sum += m;
        // The limit of 240 is for the sum of the four means, an average of 60. Levels are not
        // negative, so a sum beyond it cannot come back: 90, 80 and 75 give 245 and the fourth
        // band is not read.
        if (sum > 240) break;
    }
    *flag = sum <= 240 ? 1 : 0;
    return IL_OK;
}

// The levelled, stretched and filtered copies serve only to locate the document; the darkening is
// done on a fresh copy of the input. Without a dark border the call ends with IL_ERR_NOT_FOUND.
IL_API int IL_PreprocessTypeSix(IL_IMAGE image, IL_IMAGE *out) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    return Guarded([&] {
        KeepInput keep(image);
        Image a, b, c;
        IL_IMAGE raw = nullptr;
        if (int rc = Step(IL_AutoLevel(image, &raw, 0, 0.007), &raw, a)) return rc;
        raw = nullptr;
        if (int rc = Step(IL_StretchDark(a.get(), &raw, 1.5, 1.5, 1.5), &raw, b)) return rc;
        raw = nullptr;
        if (int rc = Step(IL_MinFilter(b.get(), &raw, 1, 0, nullptr, nullptr), &raw, c)) return rc;
        int32_t flag = 0;
        // The scale is taken from the input's resolution, not from that of the filtered copy.
        if (int rc = IL_HasDarkBorder(c.get(), &flag, ScaleOf(image, 100))) return rc;
        if (!flag) return int(IL_ERR_NOT_FOUND);
        int rc = IL_OK;
        Image g(GrayByKind(c.get(), 1, &rc));
        if (!g) return rc ? rc : int(IL_ERR_FAIL);
        // The light document becomes the 0-valued foreground.
        if ((rc = IL_ThresholdReplace(g.get(), 80, 255, 0, 0)) != IL_OK) return rc;
        ComponentLabels labels;
        if ((rc = labels.Label(g.get())) != IL_OK) return rc;
        const IL_RECT *best = LargestByArea(labels);
        // No component at all gives IL_OK with *out still null, so callers must test the image as
        // well as the code.
        if (!best) return int(IL_OK);
        // A document narrower than half the page is not accepted: on a page 2480 wide it must span
        // at least 1240.
        if (best->right - best->left < Width(image) / 2.0) return int(IL_ERR_MEMORY);
        const IL_RECT keepRect = *best;
        Image res(CopyOf(image));
        if (!res) return int(IL_ERR_FAIL);
        const uint32_t K = uint32_t(IL_ChannelCount(image));
        // Components are found on stored rows, in the input's own layout.
        for (uint32_t sy = 0; sy < Height(res.get()); ++sy) {
            const int32_t y = int32_t(sy);
            uint8_t *d = StoredRow(res.get(), sy);
            // The rectangle includes its right and bottom pixel, so only rows and columns strictly
            // beyond it are darkened.
            const bool row_out = y < keepRect.top || y > keepRect.bottom;
            for (int32_t x = 0; x < int32_t(Width(res.get())); ++x) {
                if (!row_out && x >= keepRect.left && x <= keepRect.right) continue;
                for (uint32_t k = 0; k < K; ++k) {
                    uint8_t &v = d[size_t(x) * K + k];
                    // Computed in int and held at 0, because a byte would wrap round: 180 becomes
                    // 80, and 60 becomes 0 instead of 216.
                    v = uint8_t(std::max(int(v) - 100, 0));
                }
            }
        }
        *out = res.release();
        return int(IL_OK);
    });
}

// Estimates the background by shrinking the page to a third, spreading the light levels with a
// maximum filter so that thin dark strokes disappear, and enlarging again. The small size makes
// the filter reach further on the page at less cost.
IL_API int IL_NormalizeBackground(IL_IMAGE image, IL_IMAGE *out) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    return Guarded([&] {
        KeepInput keep(image);
        const uint32_t W = Width(image), H = Height(image);
        // Rounded to nearest: 2480 gives 827. A side of 2 still gives 1, while a side of 1 gives 0
        // and is refused below.
        const int w3 = int(std::trunc(W / 3.0 + 0.5)), h3 = int(std::trunc(H / 3.0 + 0.5));
        if (w3 < 1 || h3 < 1) return int(IL_ERR_PARAM);
        Image r(Cleared(IL_Resize(image, w3, h3, 0, nullptr, nullptr)));
        if (!r) return int(IL_ERR_FAIL);
        Image v;
        IL_IMAGE raw = nullptr;
        if (int rc = Step(IL_MaxFilter(r.get(), &raw, 3, 0, nullptr, nullptr), &raw, v)) return rc;
        // Brought back to the exact page size, since it is combined with the page itself.
        Image p(Cleared(IL_Resize(v.get(), int(W), int(H), 0, nullptr, nullptr)));
        if (!p) return int(IL_ERR_FAIL);
        return IL_CombineImages(p.get(), image, out, 3);
    });
}

// Depth 0 gives a 1-bit image and depth 3 a gray one; other depths are refused. Mode selects the
// gray conversion and has no effect at depth 0.
IL_API int IL_ConvertToDepth(IL_IMAGE image, int32_t depth, int32_t mode, IL_IMAGE *out) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    KeepInput keep(image);
    if (depth == 0) {
        const IL_GRAY_PARAM fixed = {3, 128, 0};
        const IL_CONVERT_OPTIONS opt = {image->flags & ~kHandover, &fixed};
        IL_IMAGE bw = Cleared(IL_Convert(image, IL_TYPE_BW, &opt, 0, nullptr, nullptr));
        if (!bw) return IL_ERR_FAIL;
        *out = bw;
        return IL_OK;
    }
    if (depth != 3) return IL_ERR_PARAM;
    int rc = IL_OK;
    IL_IMAGE g = GrayByKind(image, mode, &rc);
    if (!g) return rc ? rc : IL_ERR_FAIL;
    *out = Cleared(g);
    return IL_OK;
}

// Two results are built from the sharpened page: r, its plain two-level form, and d, which comes
// from the background-normalised page. The mean of d decides whether d takes part in the final
// image.
IL_API int IL_PreprocessTypeSeven(IL_IMAGE image, IL_IMAGE *out) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    return Guarded([&] {
        KeepInput keep(image);
        Image g, u, n, d, result;
        IL_IMAGE raw = nullptr;
        // A gray page is its own gray version: the mask reads it where it is.
        if (Type(image) != IL_TYPE_GRAY8)
            if (int rc = Step(IL_ConvertToDepth(image, 3, 3, &raw), &raw, g)) return rc;
        const IL_UNSHARP_PARAM usm{0.7, 12, 0};
        raw = nullptr;
        // g is empty for a gray input, in which case the input itself is sharpened.
        if (int rc = Step(IL_UnsharpMask(g ? g.get() : image, &raw, &usm), &raw, u)) return rc;
        g.reset();
        raw = nullptr;
        if (int rc = Step(IL_NormalizeBackground(u.get(), &raw), &raw, n)) return rc;
        // The sharpened page is not read again: its two-level form is made in place.
        Image r(std::move(u));
        // Must come after IL_NormalizeBackground, which needs the gray levels that this
        // overwrites.
        if (int rc = OtsuTwoLevels(r.get())) return rc;
        // The threshold works in place, and the normalised page is needed once more with its
        // levels for the combination below, hence the copy.
        Image nb(CopyOf(n.get()));
        if (!nb) return int(IL_ERR_FAIL);
        uint8_t t2 = 128;
        IL_IntermodesThresholdValue(nb.get(), &t2);
        if (int rc = IL_ThresholdReplace(nb.get(), t2, 0, 255, 0)) return rc;
        raw = nullptr;
        if (int rc = Step(IL_CombineImages(nb.get(), n.get(), &raw, 3), &raw, d)) return rc;
        nb.reset();
        n.reset();
        const double mean = IL_MeanLevel(d.get(), 0, nullptr);
        if (!std::isfinite(mean)) return int(IL_ERR_MEMORY);
        // When d is this light on average, the sharpened two-level page is used alone; otherwise d
        // is binarised, denoised and combined with it.
        if (mean > 220) {
            result = std::move(r);
        } else {
            if (int rc = OtsuTwoLevels(d.get())) return rc;
            Image e;
            raw = nullptr;
            if (int rc = Step(IL_Denoise(d.get(), &raw, 1, 3, 5), &raw, e)) return rc;
            raw = nullptr;
            if (int rc = Step(IL_CombineImages(r.get(), e.get(), &raw, 1), &raw, result)) return rc;
        }
        raw = nullptr;
        // Both roads end in a gray-type image with two levels, and this turns it into the 1-bit
        // result.
        const int rc = IL_ConvertToDepth(result.get(), 0, 3, &raw);
        if (!raw) return int(IL_ERR_FAIL);
        *out = raw;
        return rc;
    });
}
