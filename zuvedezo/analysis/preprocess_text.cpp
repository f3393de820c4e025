/* Preprocessing chains of types 3 and 5 and the text-block binarisation they share.
 *
 *   IL_PreprocessWhitenBackground(Ex)   all but dark text-like structure whitened (type 3, and its variant)
 *   IL_BinarizeTextBlocks(Ex)           text mask: adaptive mask, gaps closed, blocks thresholded
 *   IL_BinarizeRegionsLocally(Ex)       each text block with its own threshold on a white canvas
 *   IL_PreprocessLowerHalf              the lower half cleaned on a white page (type 5)
 *   IL_PreprocessSmoothWhiten           smoothed, flattened and binarised (type 5's tall-element road)
 */
#include <cstring>
#include <vector>

#include "analysis/preprocess_internal.h"
#include "zuvedezo/il_geometry.h"

using namespace zproc;
using namespace zprep;

namespace {

struct Variant {
    bool ex;       // the variant without a table slot
    int32_t kind;  // its layout kind
};

// Finds blocks in the mask and thresholds the same places of the gray image, so both must share
// size and row order. When no block qualifies, it returns IL_OK with *out still null, and
// TextBlocks relies on that to fall back to its mask.
int RegionsLocally(IL_IMAGE mask, IL_IMAGE gray, IL_IMAGE *out, double f, Variant v) {
    if (!Valid(mask) || !Valid(gray) || !out || *out) return IL_ERR_PARAM;
    KeepInput keep_mask(mask), keep_gray(gray);
    // The smallest accepted extent, 2 pixels at scale 1. It is compared with right - left, so a
    // box must be at least 3 pixels wide and high there.
    const int32_t W = int32_t(Width(mask)), H = int32_t(Height(mask)), m = Scaled(2, f);
    std::vector<IL_RECT> blocks;
    {
        ComponentLabels labels;
        if (labels.Label(mask) != IL_OK) return IL_ERR_MEMORY;
        for (int32_t i = 1; i <= labels.count; ++i) {
            const IL_RECT &r = labels.rects[i];
            if (r.right - r.left < m || r.bottom - r.top < m) continue;
            // The variant also drops blocks that touch the edge of the page.
            if (v.ex && (r.left == 0 || r.top == 0 || r.right == W - 1 || r.bottom == H - 1)) continue;
            // Widened by 3 columns on each side but not in height, then held within the page;
            // right and bottom are inclusive, so their limits are W - 1 and H - 1.
            IL_RECT b = {std::max(r.left - 3, 0), std::max(r.top, 0), r.right + 3, r.bottom};
            if (b.right >= W) b.right = W - 1;
            if (b.bottom >= H) b.bottom = H - 1;
            blocks.push_back(b);
        }
    }
    if (blocks.empty()) return IL_OK;
    Image canvas(NewGray8Like(mask, mask->flags & (IL_FLAG_PAD4 | kBottomUp | kBgr)));
    if (!canvas) return IL_ERR_FAIL;
    // Everything outside the pasted blocks stays white, because the canvas is filled before any
    // block is written.
    for (uint32_t y = 0; y < uint32_t(H); ++y) std::memset(StoredRow(canvas.get(), y), 255, size_t(W));
    const IL_UNSHARP_PARAM usm{0.7, 12, 0};
    for (const IL_RECT &b : blocks) {
        // Cut with 5 extra pixels on each side, so that sharpening has real neighbours at the
        // block's edges. Part of this margin is trimmed again below.
        const IL_RECT crop = {std::max(b.left - 5, 0), std::max(b.top - 5, 0), std::min(b.right + 5, W - 1),
                              std::min(b.bottom + 5, H - 1)};
        if (crop.right <= crop.left || crop.bottom <= crop.top) continue;  // a block on the last row or column
        Image cut(Cleared(IL_CopyRect(gray, &crop, 0, nullptr, nullptr)));
        if (!cut) return IL_ERR_FAIL;
        IL_IMAGE raw = nullptr;
        int rc = IL_UnsharpMask(cut.get(), &raw, &usm);
        Image sharp(raw);
        cut.reset();
        if (rc != IL_OK) return rc;
        if (!sharp) return IL_ERR_FAIL;
        uint8_t t = 128;
        // The level is found in this block alone, so a faint block is not judged by the darkness
        // of another. 128 stands if the call sets nothing.
        IL_IntermodesThresholdValue(sharp.get(), &t);
        // For layout kind 0 of the variant, a level of 61 or more is replaced by 30, while 60 and
        // below are kept.
        if (v.ex && v.kind == 0 && t >= 61) t = 30;
        // Leaves up to 3 pixels of margin: a block starting at column 100 is cut from 95, trimmed
        // by 2 and pasted from 97. Near the page edge the margin may be 2 or less, and then
        // nothing is trimmed.
        auto trim = [](int32_t d) { return d <= 2 ? 0 : d - 3; };
        const int32_t tl = trim(b.left - crop.left), tt = trim(b.top - crop.top);
        const int32_t tr = trim(crop.right - b.right), tb = trim(crop.bottom - b.bottom);
        Image cell;
        if (tl || tt || tr || tb) {
            IL_BORDER border;
            std::memset(&border, 0, sizeof border);
            border.nUnit = 2;
            border.dLeft = tl, border.dTop = tt, border.dRight = tr, border.dBottom = tb;
            raw = nullptr;
            rc = IL_ReduceBorder(sharp.get(), &raw, border);
            cell.reset(raw);
            if (rc != IL_OK) return rc;
            if (!cell) return IL_ERR_FAIL;
        } else {
            cell = std::move(sharp);
        }
        sharp.reset();
        // Thresholded after trimming but with the level found on the untrimmed cut, so the margin
        // has had its say in the level.
        if ((rc = IL_ThresholdReplace(cell.get(), t, 0, 255, 0)) != IL_OK) return rc;
        // Where the block was trimmed to: its edges grown by 3, inside the canvas.
        const int32_t l = crop.left + tl, tp = crop.top + tt;
        // The far corner is derived from the cell's real size, so the target always fits what is
        // pasted.
        rc = IL_PasteRect(canvas.get(), Packed(l, tp), Packed(l + int32_t(Width(cell.get())), tp + int32_t(Height(cell.get()))),
                          cell.get());
        if (rc != IL_OK) return rc;
    }
    *out = canvas.release();
    return IL_OK;
}

// A gray image takes a short road of its own. Others get a gray version and a base mask, whose
// gaps are closed to form blocks; RegionsLocally then thresholds each block. The variant differs
// in how the mask is prepared and may stop early by layout kind.
int TextBlocks(IL_IMAGE image, IL_IMAGE *out, int32_t mode, bool ex) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    KeepInput keep(image);
    // On this road neither mode nor the variant plays a part: a range threshold and the removal of
    // isolated dots are the whole treatment.
    if (Type(image) == IL_TYPE_GRAY8) {
        IL_IMAGE raw = nullptr;
        int rc = IL_ThresholdRange(image, &raw, 40, 15);
        Image mid(raw);
        if (rc != IL_OK) return rc;
        if (!mid) return IL_ERR_FAIL;
        return IL_RemoveIsolatedDots(mid.get(), out);
    }
    const double f = ScaleOf(image, 75);
    // Stays 2 outside the variant; only the variant classifies the layout.
    int32_t kind = 2;
    IL_IMAGE g = nullptr, m = nullptr;
    if (!ex) {
        const int rc = IL_PrepareTextMask(image, &g, &m, mode);
        if (rc != IL_OK || !g || !m) {
            // Either image may have been delivered although the call as a whole failed, so both
            // are freed.
            IL_FreeImage(g), IL_FreeImage(m);
            return IL_ERR_MEMORY;
        }
    } else {
        if (IL_ClassifyTextLayout(image, &kind, f) != IL_OK) return IL_ERR_MEMORY;
        const int rc = IL_PrepareTextMaskByKind(image, kind, &g, &m);
        if (rc != IL_OK || !g || !m) {
            IL_FreeImage(g), IL_FreeImage(m);
            return IL_ERR_MEMORY;
        }
    }
    Image gray(g), base(m);
    // For this kind the prepared mask is already the answer; the gray version is freed on return.
    if (ex && kind == 2) {
        *out = base.release();
        return IL_OK;
    }
    if (ex && IL_EraseLeftBand(base.get()) != IL_OK) return IL_ERR_MEMORY;
    // Closing works on the base mask in place, so the fallback at the end returns the mask with
    // its gaps closed. At 200 dpi the length is 11 pixels, and the one for the small gaps below is
    // 4.
    if (int rc = IL_CloseHorizontalGaps(base.get(), Scaled(16, f))) return rc;
    IL_IMAGE raw = nullptr;
    int rc = IL_FillSmallGaps(base.get(), -1, Scaled(6, f), &raw);
    Image filtered(raw);
    if (rc != IL_OK) return rc;
    if (!filtered) return IL_ERR_FAIL;
    if (ex && kind == 0) {
        raw = nullptr;
        rc = IL_MaxFilter(filtered.get(), &raw, 1, 0, nullptr, nullptr);
        Image grown(raw);
        if (rc != IL_OK) return rc;
        if (!grown) return IL_ERR_FAIL;
        filtered = std::move(grown);
    }
    raw = nullptr;
    rc = RegionsLocally(filtered.get(), gray.get(), &raw, f, {ex, kind});
    Image canvas(raw);
    // The large images are dropped before the finishing step to keep the peak memory low; base has
    // to stay for the fallback.
    gray.reset();
    filtered.reset();
    if (rc != IL_OK) return rc;
    // A canvas exists only if at least one block was accepted; otherwise the base mask is
    // returned.
    if (canvas) {
        IL_IMAGE done = nullptr;
        rc = IL_FinishTextMask(canvas.get(), ex ? kind : 2, &done, f);
        if (rc == IL_OK)
            *out = done;
        else
            IL_FreeImage(done);
        return rc;
    }
    IL_IMAGE copy = CopyOf(base.get());
    if (!copy) return IL_ERR_FAIL;
    *out = copy;
    return IL_OK;
}

// Builds a text mask and applies it to the untouched input. The mask must have the input's row
// order when it is applied, which is why a bottom-up page is turned before the mask is made and
// the mask turned back afterwards.
int WhitenBackground(IL_IMAGE image, IL_IMAGE *out, bool ex) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    KeepInput keep(image);
    const bool bottom_up = image->flags & kBottomUp;
    // The variant has no turning step, so it refuses bottom-up pages.
    if (ex && bottom_up) return IL_ERR_MEMORY;
    IL_IMAGE raw = nullptr;
    Image mask;
    if (ex) {
        if (IL_BinarizeTextBlocksEx(image, &raw) != IL_OK || !raw) {
            IL_FreeImage(raw);
            return IL_ERR_MEMORY;
        }
        mask.reset(raw);
    } else {
        // The mask is made from a separate copy, so that the input still has its own levels for
        // IL_ApplyMask.
        Image work;
        if (bottom_up) {
            if (int rc = IL_ToPlainBuffer(image, &raw, image->flags & 0x0B)) {
                IL_FreeImage(raw);
                return rc;
            }
            work.reset(Cleared(raw));
        } else {
            work.reset(CopyOf(image));
        }
        if (!work) return IL_ERR_FAIL;
        raw = nullptr;
        int rc = IL_BinarizeTextBlocks(work.get(), &raw, 1);
        mask.reset(raw);
        if (rc != IL_OK) return rc;
        if (!mask) return IL_ERR_FAIL;
        if (bottom_up) {
            raw = nullptr;
            // Given the input's own flags, so that mask and image agree row by row; the handover
            // flag is left out.
            rc = IL_ToPlainBuffer(mask.get(), &raw, image->flags & ~kHandover);
            Image turned(Cleared(raw));
            if (rc != IL_OK) return rc;
            if (!turned) return IL_ERR_FAIL;
            mask = std::move(turned);
        }
    }
    return IL_ApplyMask(image, mask.get(), out, 255, ex ? 15 : 0);
}

}  // namespace

IL_API int IL_BinarizeRegionsLocally(IL_IMAGE mask, IL_IMAGE gray, IL_IMAGE *out, double f) {
    // Guarded because the block list and the labels allocate memory, and an exception must not
    // leave a function of the C interface.
    return Guarded([&] { return RegionsLocally(mask, gray, out, f, {false, 2}); });
}

// The caller passes the layout kind; it matters only for kind 0, where high block levels are
// replaced.
IL_API int IL_BinarizeRegionsLocallyEx(IL_IMAGE mask, IL_IMAGE gray, int32_t kind, IL_IMAGE *out, double f) {
    return Guarded([&] { return RegionsLocally(mask, gray, out, f, {true, kind}); });
}

IL_API int IL_BinarizeTextBlocks(IL_IMAGE image, IL_IMAGE *out, int32_t mode) {
    return Guarded([&] { return TextBlocks(image, out, mode, false); });
}

IL_API int IL_BinarizeTextBlocksEx(IL_IMAGE image, IL_IMAGE *out) {
    // The mode of 1 is only a filler, since the variant does not read it.
    return Guarded([&] { return TextBlocks(image, out, 1, true); });
}

IL_API int IL_PreprocessWhitenBackground(IL_IMAGE image, IL_IMAGE *out) {
    return Guarded([&] { return WhitenBackground(image, out, false); });
}

IL_API int IL_PreprocessWhitenBackgroundEx(IL_IMAGE image, IL_IMAGE *out) {
    return Guarded([&] { return WhitenBackground(image, out, true); });
}

// Smooths the page, estimates the background from the smoothed page and flattens that same page
// against it, so that uneven light is gone before the text is binarised.
IL_API int IL_PreprocessSmoothWhiten(IL_IMAGE image, IL_IMAGE *out) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    return Guarded([&] {
        KeepInput keep(image);
        IL_IMAGE raw = nullptr;
        int rc = IL_ApplySmooth(image, &raw, 5, 0, nullptr, nullptr);
        Image smooth(Cleared(raw));
        if (rc != IL_OK) return rc;
        if (!smooth) return int(IL_ERR_FAIL);
        raw = nullptr;
        rc = IL_EstimateBackground(smooth.get(), &raw);
        Image bg(raw);
        if (rc != IL_OK) return rc;
        raw = nullptr;
        rc = IL_FlattenAgainstBackground(smooth.get(), bg.get(), &raw);
        Image flat(raw);
        if (rc != IL_OK) return rc;
        if (!flat) return int(IL_ERR_FAIL);
        return IL_BinarizeTextBlocks(flat.get(), out, 3);
    });
}

// The lower half is cut out without its side margins, cleaned by one of two roads and pasted at
// its old place on a white page of the input's size. The upper half and the margins therefore come
// out white.
IL_API int IL_PreprocessLowerHalf(IL_IMAGE image, IL_IMAGE *out) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    return Guarded([&] {
        KeepInput keep(image);
        IL_IMAGE raw = nullptr;
        // Brought to top-down order first, so that the rows from H / 2 on are the lower half
        // however the input is stored.
        if (IL_CopyWithRowOrder(image, 0, &raw) != IL_OK || !raw) {
            IL_FreeImage(raw);
            return int(IL_ERR_MEMORY);
        }
        Image td(raw);
        const double s = ScaleOf(image, 100);
        const int32_t W = int32_t(Width(image)), H = int32_t(Height(image)), b = Scaled(10, s);
        // A page narrower than its two side margins, or without a lower half, has no band.
        if (W <= 2 * b || H < 2) return int(IL_ERR_PARAM);
        // On a page of 2480 by 3301 at 300 dpi the band runs from column 10 to 2470 and from row
        // 1650 to 3301; with an odd height the middle row belongs to it.
        const IL_RECT band_rect = {b, H / 2, W - b, H};
        Image band(Cleared(IL_CopyRect(td.get(), &band_rect, 0, nullptr, nullptr)));
        td.reset();
        if (!band) return int(IL_ERR_FAIL);
        raw = nullptr;
        int rc;
        // Only an answer of exactly 1 selects the smoothing road; any other value, an error code
        // included, takes the ordinary one.
        if (IL_HasTallSideElement(band.get(), s) == 1) {
            rc = IL_PreprocessSmoothWhiten(band.get(), &raw);
        } else {
            rc = IL_PreprocessWhitenBackground(band.get(), &raw);
            // Whitening leaves the kept pixels at their own levels, so this road needs a
            // threshold: below 200 becomes 0, the rest 255. The other road ends in a binarisation
            // already.
            if (rc == IL_OK && raw) rc = IL_ThresholdReplace(raw, 200, 0, 255, 0);
        }
        Image result(raw);
        band.reset();
        if (rc != IL_OK) return rc;
        if (!result) return int(IL_ERR_FAIL);
        // Takes its row order from the cleaned band, so that both agree when the band is pasted.
        Image page(NewGray8Like(image, result->flags & (IL_FLAG_PAD4 | kBottomUp | kBgr)));
        if (!page) return int(IL_ERR_FAIL);
        for (uint32_t y = 0; y < uint32_t(H); ++y) std::memset(StoredRow(page.get(), y), 255, size_t(W));
        if ((rc = IL_PasteRect(page.get(), Packed(band_rect.left, band_rect.top),
                               Packed(band_rect.right, band_rect.bottom), result.get())) != IL_OK)
            return rc;
        result.reset();
        raw = nullptr;
        // Returns the page in the row order of the input, undoing the turn made at the start.
        if (IL_CopyWithRowOrder(page.get(), (image->flags & kBottomUp) ? 1 : 0, &raw) != IL_OK || !raw) {
            IL_FreeImage(raw);
            return int(IL_ERR_MEMORY);
        }
        *out = raw;
        return int(IL_OK);
    });
}
