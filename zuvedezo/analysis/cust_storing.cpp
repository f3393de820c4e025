/* Binarisation and storing operations of the customer analyses.
 *
 *   IL_ThresholdLevelInRect    Intermodes or Otsu level inside a rectangle
 *   IL_PrepareRegionMask       page mask at the inner rectangle's Otsu level
 *   IL_BinarizeAtValley        threshold at the deepest valley between two levels
 *   IL_PrepareLandscapeMasks   the two masks of the landscape analysis
 *   IL_BuildRegionOutputs, IL_BuildLandscapeOutputs   cleaned page and field image stored
 *   IL_MarkMaskOfBand          inverted ink mask (ink 255)
 *   IL_CropBand                top-down crop
 */
#include <algorithm>

#include "analysis/cust_internal.h"
#include "zuvedezo/il_analysis.h"
#include "zuvedezo/il_process.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_threshold.h"

using namespace zproc;
using namespace zcust;

// The level is found on a cropped copy, so pixels outside the rectangle have no influence on it.
// Each corner arrives packed in one 64-bit word, x in the low half and y in the high half. Method
// 1 takes the Intermodes level, method 2 the Otsu level, and other values give a fixed 128. Only
// method 1 ever writes to out.
IL_API int IL_ThresholdLevelInRect(IL_IMAGE image, int32_t mode, int32_t method, uint64_t left_top,
                                   uint64_t right_bottom, int32_t sharpen, uint8_t *level, IL_IMAGE *out) {
    if (!Valid(image) || !level) return IL_ERR_MEMORY;
    const IL_RECT r{Low(left_top), High(left_top), Low(right_bottom), High(right_bottom)};
    Image crop(Crop(image, r));
    if (!crop) return IL_ERR_MEMORY;
    // mode matters only for a crop that is not yet 8-bit grey; a grey one is used as it is.
    if (Type(crop.get()) != IL_TYPE_GRAY8) {
        Image g;
        if (Gray(crop.get(), mode, g) != IL_OK) return IL_ERR_MEMORY;
        crop = std::move(g);
    }
    if (method == 1) {
        if (sharpen) {
            const IL_UNSHARP_PARAM p{0.7, 12, 0};
            IL_IMAGE sh = nullptr;
            // Sharpening is optional: if it fails, the level is taken from the unsharpened crop
            // instead of the call failing.
            if (IL_UnsharpMask(crop.get(), &sh, &p) == IL_OK && sh) crop.reset(sh);
            else IL_FreeImage(sh);
        }
        IL_IntermodesThresholdValue(crop.get(), level);
        if (out && !*out) {
            // The image handed out has the size of the crop, not of the input, and carries the
            // sharpening if that was done. It is handed over whatever rc is, so the caller owns it
            // even on an error.
            const int rc = IL_ThresholdReplace(crop.get(), *level, 0, 255, 0);
            *out = crop.release();
            return rc;
        }
    } else if (method == 2) {
        IL_OtsuThresholdValue(crop.get(), level);
    } else {
        *level = 128;
    }
    return IL_OK;
}

// The Otsu level comes from the page without its border, but is then applied to the whole page
// before denoising. This keeps dark page edges from shifting the level.
IL_API int IL_PrepareRegionMask(IL_IMAGE image, IL_IMAGE *out, double s) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    IL_IMAGE gr = nullptr;
    int grc;
    {
        KeepInput keep(image);
        grc = IL_ConvertToGray(image, &gr, 0);
    }
    Image g(gr);
    if (grc != IL_OK) return IL_ERR_MEMORY;
    if (!g) return IL_ERR_FAIL;
    const int32_t c = Scaled(15, s), W = int32_t(Width(g.get())), H = int32_t(Height(g.get()));
    uint8_t level = 128;
    // With W = 1000, H = 600 and c = 15 the level is measured from (15, 15) to (985, 585). If that
    // rectangle cannot be cropped, level keeps its preset 128.
    IL_ThresholdLevelInRect(g.get(), 0, 2, Word(c, c), Word(W - c, H - c), 0, &level, nullptr);
    const int rc = IL_ThresholdReplace(g.get(), level, 0, 255, 0);
    if (rc != IL_OK) return rc;
    Image d;
    const int dr = Denoise(g.get(), 1, 3, 5, d);
    if (dr != IL_OK) return dr;
    *out = d.release();
    return IL_OK;
}

// Three grey levels steer the choice: the first peak, the last peak and the highest peak between
// them. The threshold is the lowest valley strictly between the smallest and the middle of these
// levels. With peaks at 30, 120 and 220, only valleys from 31 to 119 are considered.
IL_API int IL_BinarizeAtValley(IL_IMAGE image, IL_IMAGE *out, void *, double) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    Image g;
    if (Gray(image, 3, g) != IL_OK) return IL_ERR_MEMORY;
    IL_HIST_ANALYSIS h{};
    IL_HIST_ENTRY ask{};
    h.nSize = 52;
    h.pPeaks = &ask;
    h.pValleys = &ask;
    int rc = IL_AnalyzeHistogram(g.get(), 4, &h);
    if (rc != IL_OK) return rc;
    struct Lists {
        IL_HIST_ANALYSIS *h;
        // The guard is set up only after the analysis succeeded: before that, the list pointers
        // may still refer to the local entry ask, which must not be freed. From here on, every
        // return releases the lists.
        ~Lists() { IL_FreeHistogramAnalysis(h); }
    } lists{&h};
    const int32_t n = h.nPeakCount;
    // Three peaks are the minimum, so the loop below has at least one inner peak to pick and best
    // is always set.
    if (n < 3 || !h.pPeaks) return IL_ERR_MEMORY;
    const IL_HIST_ENTRY *P = h.pPeaks;
    int32_t best = -1, best_value = 0;
    for (int32_t i = 1; i + 1 < n; ++i)
        if (best < 0 || P[i].nPixelCount > best_value) best = i, best_value = P[i].nPixelCount;
    const int32_t highest = best < 0 ? 0 : P[best].nGrayLevel;
    const int32_t levels[3] = {P[0].nGrayLevel, P[n - 1].nGrayLevel, highest};
    int32_t sorted[3] = {0, 0, 0}, unused = 0;
    rc = IL_NthLargestValue(levels, sorted, 3, 0, &unused);
    if (rc != IL_OK) return rc;
    const int32_t mid = sorted[1], low = sorted[2];
    // If no valley qualifies, the threshold stays at the highest inner peak's own level. A valley
    // must hold fewer pixels than that peak to count, and of equally deep ones the first wins.
    int32_t threshold = highest, deepest = best_value;
    for (int32_t i = 0; h.pValleys && i < h.nValleyCount; ++i) {
        const IL_HIST_ENTRY &v = h.pValleys[i];
        if (v.nGrayLevel > low && v.nGrayLevel < mid && v.nPixelCount < deepest) {
            deepest = v.nPixelCount;
            threshold = v.nGrayLevel;
        }
    }
    rc = IL_ThresholdReplace(g.get(), threshold, 0, 255, 1);
    if (rc != IL_OK) return rc;
    Image d, m;
    if ((rc = Denoise(g.get(), 1, 3, 5, d)) != IL_OK) return rc;
    if ((rc = MinFilter(d.get(), 1, m)) != IL_OK) return rc;
    IL_IMAGE c = CopyOf(m.get());
    if (!c) return IL_ERR_FAIL;
    *out = c;
    return IL_OK;
}

// Each mask is optional: a null pointer or an already filled slot skips that mask without an
// error.
IL_API int IL_PrepareLandscapeMasks(IL_IMAGE image, IL_IMAGE *first, IL_IMAGE *second, double s) {
    if (!Valid(image)) return IL_ERR_PARAM;
    if (first && !*first) {
        Image g;
        if (Gray(image, 3, g) != IL_OK) return IL_ERR_MEMORY;
        const int32_t a = Scaled(15, s), W = int32_t(Width(g.get())), H = int32_t(Height(g.get()));
        uint8_t level = 128;
        IL_ThresholdLevelInRect(g.get(), 3, 2, Word(a, a), Word(W - a, H - a), 0, &level, nullptr);
        const int rc = IL_ThresholdReplace(g.get(), level, 0, 255, 0);
        if (rc != IL_OK) return rc;
        *first = g.release();
    }
    if (!second || *second) return IL_OK;
    Image g2;
    if (Gray(image, 1, g2) != IL_OK) return IL_ERR_MEMORY;
    uint8_t level = 128;
    // Unlike the first mask, this level is taken from the whole image, borders included.
    IL_GrayHistogramThreshold(g2.get(), &level);
    int rc = IL_ThresholdReplace(g2.get(), level, 0, 255, 0);
    if (rc != IL_OK) return rc;
    ComponentLabels labels;
    if (labels.Boxes(g2.get()) != IL_OK) return IL_ERR_MEMORY;
    const int32_t f = Scaled(3, s), W = int32_t(Width(g2.get())), H = int32_t(Height(g2.get()));
    rc = IL_OK;
    for (int32_t i = 1; i <= labels.count; ++i) {
        const IL_RECT &r = labels.rects[i];
        // A component stays only if both extents reach f. With f = 3, a box with right - left = 2
        // is cleared even if it is 40 high, so thin strokes go as well as dots.
        if (r.right - r.left >= f && r.bottom - r.top >= f) continue;
        // The box is widened by 2 pixels and clamped to the image; a box starting at x = 1 is
        // filled from 0.
        rc = IL_FillRect(g2.get(), Word(std::max(0, r.left - 2), std::max(0, r.top - 2)),
                         Word(std::min(W - 1, r.right + 2), std::min(H - 1, r.bottom + 2)), 255);
    }
    *second = g2.release();
    return rc;
}

// The field image is the masked page with rectB replaced by a separately binarised version. If a
// later step fails, a pageOut already written stays set and belongs to the caller.
IL_API int IL_BuildRegionOutputs(IL_IMAGE page, IL_IMAGE mask, int32_t add, IL_CUST_DISPATCH_RESULT *result,
                                 double) {
    if (!Valid(page) || !Valid(mask) || !result) return IL_ERR_PARAM;
    if ((result->pageOut && *result->pageOut) || (result->fieldOut && *result->fieldOut)) return IL_ERR_PARAM;
    KeepInput keep(page), keep_mask(mask);
    IL_IMAGE vr = nullptr;
    if (IL_ApplyMask(page, mask, &vr, add, 0) != IL_OK || !vr) {
        IL_FreeImage(vr);
        return IL_ERR_MEMORY;
    }
    Image v(vr);
    if (result->pageOut) {
        IL_IMAGE c = CopyOf(v.get());
        if (!c) return IL_ERR_FAIL;
        *result->pageOut = c;
    }
    if (!result->fieldOut) return IL_OK;
    const IL_RECT &rb = result->rectB;
    // Cropped from the unmasked page, so the valley search sees the original grey levels.
    Image crop(Crop(page, rb));
    if (!crop) return IL_ERR_FAIL;
    IL_IMAGE value_raw = nullptr;
    IL_BinarizeAtValley(crop.get(), &value_raw, nullptr, 0);
    Image value(value_raw);
    Image q(CopyOf(v.get()));
    if (!q) return IL_ERR_FAIL;
    const int rc = IL_PasteRect(q.get(), Word(rb.left, rb.top), Word(rb.right, rb.bottom), value.get());
    if (rc != IL_OK) return rc;
    IL_IMAGE c = CopyOf(q.get());
    if (!c) return IL_ERR_FAIL;
    *result->fieldOut = c;
    // The rectangles are turned last because the crop and paste above need rectB in page
    // coordinates. This is reached only when fieldOut was requested.
    if (result->rotated == 1) {
        const int32_t W = int32_t(Width(page)), H = int32_t(Height(page));
        result->rectC = Turned(result->rectC, W, H);
        result->rectA = Turned(result->rectA, W, H);
        result->rectB = Turned(result->rectB, W, H);
    }
    return IL_OK;
}

namespace {

// The caller must check for null and owns the turned image.
IL_IMAGE Turned180(IL_IMAGE img) {
    KeepInput keep(img);
    return Cleared(IL_Rotate_2(img, 0xFFFFFFu, 0, nullptr, nullptr, 180.0));
}

}  // namespace

// Two masked versions of the page are combined: pageMask gives the background, fieldMask the
// content of rectB. The rectangles in result are left unturned here, even when the images are
// turned.
IL_API int IL_BuildLandscapeOutputs(IL_IMAGE page, IL_IMAGE pageMask, IL_IMAGE fieldMask,
                                    IL_CUST_DISPATCH_RESULT *result) {
    if (!Valid(page) || !Valid(pageMask) || !Valid(fieldMask) || !result) return IL_ERR_PARAM;
    if ((result->pageOut && *result->pageOut) || (result->fieldOut && *result->fieldOut)) return IL_ERR_PARAM;
    KeepInput keep(page), keep_p(pageMask), keep_f(fieldMask);
    IL_IMAGE vr = nullptr;
    if (IL_ApplyMask(page, pageMask, &vr, 255, 3) != IL_OK || !vr) {
        IL_FreeImage(vr);
        return IL_ERR_MEMORY;
    }
    Image v(vr);
    if (result->pageOut) {
        IL_IMAGE c = result->rotated == 1 ? Turned180(v.get()) : CopyOf(v.get());
        if (!c) return IL_ERR_FAIL;
        *result->pageOut = c;
    }
    if (!result->fieldOut) return IL_OK;
    IL_IMAGE wr = nullptr;
    if (IL_ApplyMask(page, fieldMask, &wr, 255, 3) != IL_OK || !wr) {
        IL_FreeImage(wr);
        return IL_ERR_MEMORY;
    }
    Image w(wr);
    const IL_RECT &rb = result->rectB;
    Image crop(Crop(w.get(), rb));
    if (!crop) return IL_ERR_FAIL;
    Image narrowed;
    int rc = MinFilter(crop.get(), 1, narrowed);
    if (rc != IL_OK) return rc;
    // This changes v in place, so pageOut had to be copied from it earlier. The half turn follows
    // the paste because rectB refers to the unturned page.
    rc = IL_PasteRect(v.get(), Word(rb.left, rb.top), Word(rb.right, rb.bottom), narrowed.get());
    if (rc != IL_OK) return rc;
    IL_IMAGE c = result->rotated == 1 ? Turned180(v.get()) : CopyOf(v.get());
    if (!c) return IL_ERR_FAIL;
    *result->fieldOut = c;
    return IL_OK;
}

IL_API int IL_MarkMaskOfBand(IL_IMAGE image, IL_IMAGE *out) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    Image g;
    int rc = Gray(image, 7, g);
    if (rc != IL_OK) return rc;
    uint8_t t = 128;
    if ((rc = IL_OtsuThresholdValue(g.get(), &t)) != IL_OK) return rc;
    if ((rc = IL_ThresholdReplace(g.get(), t, 0, 255, 0)) != IL_OK) return rc;
    // Thresholding leaves ink at 0; the inversion makes it 255 on a 0 background.
    IL_IMAGE inv = Cleared(IL_Invert(g.get(), 0, nullptr, nullptr));
    if (!inv) return IL_ERR_FAIL;
    *out = inv;
    return IL_OK;
}

IL_API int IL_CropBand(IL_IMAGE image, uint64_t left_top, uint64_t right_bottom, IL_IMAGE *out) {
    if (!Valid(image) || !out || *out) return IL_ERR_FAIL;
    const IL_RECT r{Low(left_top), High(left_top), Low(right_bottom), High(right_bottom)};
    Image crop(Crop(image, r));
    if (!crop) return IL_ERR_FAIL;
    // The row order is read from the crop, while the flag bits selected by 0x0B are taken from the
    // source image.
    return PlainOrCopy(crop.get(), crop->flags & kBottomUp, image->flags & 0x0B, out);
}
