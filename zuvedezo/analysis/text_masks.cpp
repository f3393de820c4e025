/* Text masks and the background estimate of the preprocessing chains.
 *
 *   IL_PrepareTextMask, IL_PrepareTextMaskByKind   gray page and its adaptive-threshold mask
 *   IL_ClassifyTextLayout                          text blocks (2), one wide framed element (1), else 0
 *   IL_FillSmallGaps                               small white regions of a mask made black
 *   IL_FinishTextMask                              a canvas kept only inside solid text blocks
 *   IL_EraseLeftBand                               band up to a tall element of the left half whitened
 *   IL_EstimateBackground, IL_FlattenAgainstBackground   uneven paper flattened to white
 *   IL_HasTallSideElement                          tall dark element at a side edge
 */
#include <algorithm>
#include <cmath>

#include "analysis/preprocess_internal.h"

using namespace zproc;
using namespace zprep;

namespace {

// The two windows differ in their first value, 30 against 15; the narrow one serves kind 0 of
// IL_PrepareTextMaskByKind.
const IL_THRESHOLD_PARAM kMaskWindow = {30, -20, 30, 1, 0, 0, {}};
const IL_THRESHOLD_PARAM kNarrowMaskWindow = {15, -20, 30, 1, 0, 0, {}};

// Mask of `gray` by the adaptive window, despeckled for colour pages.
int MaskOf(IL_IMAGE gray, const IL_THRESHOLD_PARAM &window, bool despeckle, Image &mask) {
    IL_IMAGE raw = nullptr;
    if (IL_ThresholdEx(gray, &raw, window) != IL_OK || !raw) {
        IL_FreeImage(raw);
        return IL_ERR_MEMORY;
    }
    mask.reset(Cleared(raw));
    if (!despeckle) return IL_OK;
    raw = nullptr;
    // If despeckling yields no image, the plain mask stays in place and the error code is still
    // returned. Callers therefore test the mask, not the code, to see whether there is a result.
    const int rc = IL_Denoise(mask.get(), &raw, 1, 3, 5);
    if (raw) mask.reset(Cleared(raw));
    return rc;
}

// Passes ownership of both images to the caller together with rc, so a despeckling error can
// arrive with both outputs set.
int Hand(Image &gray, Image &mask, IL_IMAGE *g, IL_IMAGE *m, int rc) {
    *g = gray.release();
    *m = mask.release();
    return rc;
}

// Whitens components smaller than c in both directions, with a 2-pixel frame.
int WhitenSmall(IL_IMAGE img, int32_t c) {
    // Components are labelled once, before any filling, so the whitening does not change the boxes
    // being visited.
    ComponentLabels labels;
    if (labels.Label(img) != IL_OK) return IL_ERR_MEMORY;
    const int32_t W = int32_t(Width(img)), H = int32_t(Height(img));
    for (int32_t i = 1; i <= labels.count; ++i) {
        const IL_RECT &r = labels.rects[i];
        // Both sides must be below c. With c = 4 a 3 x 3 dot goes, while a stroke 2 wide and 40
        // high stays.
        if (r.right - r.left < c && r.bottom - r.top < c)
            if (int rc = FillClipped(img, r.left - 2, r.top - 2, r.right + 2, r.bottom + 2, W, H, 255)) return rc;
    }
    return IL_OK;
}

}  // namespace

// Delivers a gray version of the page and the mask made from it, both new images owned by the
// caller. A page that is not 24-bit colour is copied as it is, and its mask is not despeckled.
IL_API int IL_PrepareTextMask(IL_IMAGE image, IL_IMAGE *gray, IL_IMAGE *mask, int32_t mode) {
    if (!Valid(image) || !gray || !mask || *gray || *mask) return IL_ERR_PARAM;
    return Guarded([&] {
        KeepInput keep(image);
        const bool colour = Type(image) == IL_TYPE_RGB24;
        Image g, m;
        if (colour) {
            IL_IMAGE raw = nullptr;
            if (IL_ConvertToGray(image, &raw, mode) != IL_OK || !raw) {
                IL_FreeImage(raw);
                return int(IL_ERR_MEMORY);
            }
            g.reset(Cleared(raw));
        } else {
            g.reset(CopyOf(image));
            if (!g) return int(IL_ERR_FAIL);
        }
        const int rc = MaskOf(g.get(), kMaskWindow, colour, m);
        // Without a mask neither output is written; the gray page is released on return.
        if (!m) return rc;
        return Hand(g, m, gray, mask, rc);
    });
}

IL_API int IL_PrepareTextMaskByKind(IL_IMAGE image, int32_t kind, IL_IMAGE *gray, IL_IMAGE *mask) {
    if (!Valid(image) || !gray || !mask || *gray || *mask) return IL_ERR_PARAM;
    return Guarded([&] {
        KeepInput keep(image);
        const bool colour = Type(image) == IL_TYPE_RGB24;
        Image g, m;
        // An empty Image stands for failure here, which the callers below turn into IL_ERR_MEMORY.
        auto gray_of = [&](int32_t mode) {
            IL_IMAGE raw = nullptr;
            if (IL_ConvertToGray(image, &raw, mode) != IL_OK || !raw) {
                IL_FreeImage(raw);
                return Image();
            }
            return Image(Cleared(raw));
        };
        if (!colour) {
            g.reset(CopyOf(image));
            if (!g) return int(IL_ERR_FAIL);
        } else if (kind == 0 || kind == 2) {
            g = gray_of(1);
            if (!g) return int(IL_ERR_MEMORY);
        } else {
            // Dark print of any colour: 255 - max(0, (255 - mode 7) - mode 5).
            Image x = gray_of(7), z = gray_of(5);
            if (!x || !z) return int(IL_ERR_MEMORY);
            // By the formula above, a pixel with 60 in mode 7 and 40 in mode 5 goes 255 - 60 =
            // 195, 195 - 40 = 155, 255 - 155 = 100. White in mode 7 stays 255 whatever mode 5
            // holds.
            Image y(Cleared(IL_Invert(x.get(), 0, nullptr, nullptr)));
            if (!y) return int(IL_ERR_MEMORY);
            IL_IMAGE raw = nullptr;
            const int rc = IL_CombineImages(y.get(), z.get(), &raw, 3);
            g.reset(raw);
            if (rc != IL_OK) return rc;
            if (!g) return int(IL_ERR_FAIL);
        }
        // Kind 0 takes the narrow window. Despeckling is limited to colour pages of kinds 0 and 2,
        // so the combined gray of the other kinds keeps its specks.
        const int rc = MaskOf(g.get(), kind == 0 ? kNarrowMaskWindow : kMaskWindow, colour && (kind == 0 || kind == 2), m);
        if (!m) return rc;
        return Hand(g, m, gray, mask, rc);
    });
}

// Looks for text blocks first and stops there if one is found. Otherwise the largest dark element
// of a 100 dpi copy decides between 1 and 0. On an error kind may be left unset.
IL_API int IL_ClassifyTextLayout(IL_IMAGE image, int32_t *kind, double s) {
    if (!Valid(image) || !kind) return IL_ERR_PARAM;
    return Guarded([&] {
        KeepInput keep(image);
        IL_TEXT_BLOCKS blocks = {sizeof(IL_TEXT_BLOCKS), 0, nullptr, nullptr};
        if (int rc = IL_DetectTextBlocks(image, IL_TEXTBLOCK_PAIR{12, 0.4f}, 40, &blocks)) return rc;
        if (blocks.count >= 1) {
            // Just the presence of blocks matters, so the arrays are released at once.
            IL_FreeTextBlocks(&blocks);
            *kind = 2;
            return int(IL_OK);
        }
        // A margin of scaled 10 pixels is cut off so that marks at the page border cannot become
        // the largest element.
        const int32_t W = int32_t(Width(image)), H = int32_t(Height(image)), m = Scaled(10, s);
        const IL_RECT inner = IL_RectDeflateClipped(IL_RECT{0, 0, W, H}, m, m, W, H);
        if (inner.right <= inner.left || inner.bottom <= inner.top) return int(IL_ERR_PARAM);  // no page inside the margin
        Image crop(Cleared(IL_CopyRect(image, &inner, 0, nullptr, nullptr)));
        if (!crop) return int(IL_ERR_FAIL);
        Image small(ReduceTo(crop.get(), 100));
        if (!small) return int(IL_ERR_FAIL);
        int rc = IL_OK;
        Image gray(GrayByKind(small.get(), 3, &rc));
        if (!gray) return rc ? rc : int(IL_ERR_FAIL);
        uint8_t t = 128;
        if ((rc = IL_IsoDataThresholdValue(gray.get(), &t)) != IL_OK) return rc;
        if ((rc = IL_ThresholdReplace(gray.get(), t, 0, 255, 0)) != IL_OK) return rc;
        // Closing the gaps joins broken horizontal lines into one component; the maximum filter
        // after it thins the dark shapes and removes faint links between them.
        if ((rc = IL_CloseHorizontalGaps(gray.get(), 5)) != IL_OK) return rc;
        IL_IMAGE raw = nullptr;
        rc = IL_MaxFilter(gray.get(), &raw, 1, 0, nullptr, nullptr);
        Image grown(raw);
        if (rc != IL_OK) return rc;
        if (!grown) return int(IL_ERR_FAIL);
        ComponentLabels labels;
        if (labels.Label(grown.get()) != IL_OK) return int(IL_ERR_MEMORY);
        const IL_RECT *best = LargestByArea(labels);
        const double w100 = Width(grown.get()), h100 = Height(grown.get());
        *kind = 0;
        // An empty page has no largest element and keeps kind 0.
        if (best) {
            // The element must be wider than half the page, higher than a sixth of it, and wider
            // than high. On a copy of 827 x 1169 pixels that means at least 415 wide and 196 high.
            const int32_t bw = best->right - best->left, bh = best->bottom - best->top;
            if (bw > 0.5 * w100 + 0.5 && bh > h100 / 6 + 0.5 && bh < bw) *kind = 1;
        }
        return int(IL_OK);
    });
}

IL_API int IL_FillSmallGaps(IL_IMAGE mask, int32_t wLimit, int32_t hLimit, IL_IMAGE *out) {
    if (!Valid(mask) || !out || *out || Type(mask) != IL_TYPE_GRAY8) return IL_ERR_PARAM;
    return Guarded([&] {
        KeepInput keep(mask);
        // A limit of -1 means unused; with both unused the result is a plain copy.
        if (wLimit == -1 && hLimit == -1) {
            IL_IMAGE copy = CopyOf(mask);
            if (!copy) return int(IL_ERR_FAIL);
            *out = copy;
            return int(IL_OK);
        }
        // The labelling follows dark pixels, so the mask is inverted to make its white gaps the
        // components. Whitening one here makes it black after the second inversion.
        Image inv(Cleared(IL_Invert(mask, 0, nullptr, nullptr)));
        if (!inv) return int(IL_ERR_FAIL);
        ComponentLabels labels;
        if (labels.Label(inv.get()) != IL_OK) return int(IL_ERR_MEMORY);
        int rc = IL_OK;
        for (int32_t i = 1; i <= labels.count; ++i) {
            const IL_RECT &r = labels.rects[i];
            // hLimit takes precedence, and wLimit counts when hLimit is -1. A gap below the height
            // limit is filled however wide it is.
            const bool small = hLimit != -1 ? r.bottom - r.top < hLimit : r.right - r.left < wLimit;
            // The whole bounding box is filled, not just the pixels of the gap, so other white
            // spots inside the box turn black too.
            if (small) rc = IL_FillRect(inv.get(), Packed(r.left, r.top), Packed(r.right, r.bottom), 0xFFFFFF);
        }
        IL_IMAGE res = Cleared(IL_Invert(inv.get(), 0, nullptr, nullptr));
        if (!res) return int(IL_ERR_FAIL);
        *out = res;
        return rc;
    });
}

// Two copies share the work: r keeps the actual strokes, while w and then t are smeared into solid
// blocks that say where text lies. At the end r is whitened wherever t is white.
IL_API int IL_FinishTextMask(IL_IMAGE canvas, int32_t kind, IL_IMAGE *out, double s) {
    if (!Valid(canvas) || !out || *out || Type(canvas) != IL_TYPE_GRAY8) return IL_ERR_PARAM;
    return Guarded([&] {
        KeepInput keep(canvas);
        const int32_t W = int32_t(Width(canvas)), H = int32_t(Height(canvas)), c = Scaled(2, s);
        Image r(CopyOf(canvas));
        if (!r) return int(IL_ERR_FAIL);
        // Specks go before the smearing, which would otherwise join them to nearby text and make
        // them part of a block.
        if (int rc = WhitenSmall(r.get(), c)) return rc;
        Image w(CopyOf(r.get()));
        if (!w) return int(IL_ERR_FAIL);
        IL_CloseHorizontalGaps(w.get(), kind ? Scaled(20, s) : Scaled(15, s));
        if (int rc = IL_CloseHorizontalGaps(w.get(), 20)) return rc;
        IL_IMAGE raw = nullptr;
        // With the width limit off, white gaps lower than scaled 8 pixels are closed, which ties
        // neighbouring rows together.
        int rc = IL_FillSmallGaps(w.get(), -1, Scaled(8, s), &raw);
        Image t(raw);
        w.reset();
        if (rc != IL_OK) return rc;
        if (!t) return int(IL_ERR_FAIL);
        // Kind 0 thins the blocks by one more filter pass, so weak links break before the blocks
        // are measured.
        if (kind == 0) {
            raw = nullptr;
            rc = IL_MaxFilter(t.get(), &raw, 1, 0, nullptr, nullptr);
            Image m(raw);
            if (rc != IL_OK) return rc;
            if (!m) return int(IL_ERR_FAIL);
            t = std::move(m);
        }
        {
            ComponentLabels labels;
            if (labels.Label(t.get()) != IL_OK) return int(IL_ERR_MEMORY);
            const int32_t minH = Scaled(10, s), minW = Scaled(11, s);
            for (int32_t i = 1; i <= labels.count; ++i) {
                const IL_RECT &b = labels.rects[i];
                // Blocks too low or too narrow are whitened with a small frame, the others become
                // solid black with 5 pixels more at the sides and 3 above and below, so strokes at
                // a block's rim are not cut off.
                if (b.bottom - b.top < minH || b.right - b.left < minW)
                    rc = FillClipped(t.get(), b.left - 2, b.top - 2, b.right + 2, b.bottom + 2, W, H, 255);
                else
                    rc = FillClipped(t.get(), b.left - 5, b.top - 3, b.right + 5, b.bottom + 3, W, H, 0);
                if (rc != IL_OK) return rc;
            }
        }
        // Pixels under the black part of t are left as they are, so the gray values of the canvas
        // survive inside the blocks.
        for (int32_t y = 0; y < H; ++y) {
            const uint8_t *m = StoredRow(t.get(), uint32_t(y));
            uint8_t *d = StoredRow(r.get(), uint32_t(y));
            for (int32_t x = 0; x < W; ++x)
                if (m[x] == 255) d[x] = 255;
        }
        t.reset();
        // Cutting along block edges can leave small remnants of components, so kind 0 is cleaned a
        // second time.
        if (kind == 0)
            if (int e = WhitenSmall(r.get(), c)) return e;
        *out = r.release();
        return int(IL_OK);
    });
}

// Works in place on the mask; the filtered copy serves to find the element and is then dropped.
IL_API int IL_EraseLeftBand(IL_IMAGE mask) {
    if (!Valid(mask) || Type(mask) != IL_TYPE_GRAY8) return IL_ERR_PARAM;
    return Guarded([&] {
        IL_IMAGE raw = nullptr;
        // The minimum filter thickens dark strokes, so a broken vertical line is labelled as one
        // tall component.
        int rc = IL_MinFilter(mask, &raw, 2, 0, nullptr, nullptr);
        Image m(raw);
        if (rc != IL_OK) return rc;
        if (!m) return int(IL_ERR_FAIL);
        // If no element qualifies, both stay 0 and the fill below covers just column 0, since
        // IL_FillRect includes its edges.
        int32_t R = 0, T = 0;
        {
            ComponentLabels labels;
            if (labels.Label(m.get()) != IL_OK) return int(IL_ERR_MEMORY);
            const double half = 0.5 * Width(mask);
            // 70 pixels at 100 dpi, so 210 at 300 dpi.
            const int32_t tall = int32_t(std::trunc(mask->block->xres / 100.0 * 70 + 0.5));
            for (int32_t i = 1; i <= labels.count; ++i) {
                const IL_RECT &r = labels.rects[i];
                // The last match in label order wins, not the tallest or the rightmost. Its top
                // row also becomes the top of the band, which runs down to the bottom of the page.
                if (r.right < half && r.bottom - r.top > tall) R = r.right, T = r.top;
            }
        }
        return IL_FillRect(mask, Packed(0, T), Packed(R, int32_t(Height(mask)) - 1), 0xFFFFFF);
    });
}

// Removes the print from a 100 dpi copy and enlarges what is left to the full size, giving an
// image of the paper alone.
IL_API int IL_EstimateBackground(IL_IMAGE image, IL_IMAGE *out) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    return Guarded([&] {
        KeepInput keep(image);
        Image small(ReduceTo(image, 100));
        if (!small) return int(IL_ERR_FAIL);
        IL_IMAGE raw = nullptr;
        // The maximum filter lets the paper close over dark strokes narrower than its window; the
        // minimum filter of the same size then returns larger dark areas to their former extent.
        int rc = IL_MaxFilter(small.get(), &raw, 8, 0, nullptr, nullptr);
        Image a(raw);
        if (rc != IL_OK) return rc;
        if (!a) return int(IL_ERR_FAIL);
        raw = nullptr;
        rc = IL_MinFilter(a.get(), &raw, 8, 0, nullptr, nullptr);
        Image b(raw);
        if (rc != IL_OK) return rc;
        if (!b) return int(IL_ERR_FAIL);
        raw = nullptr;
        // The estimate is raised by 25 in each channel, so a paper value of 200 becomes 225 and
        // lies above the page itself.
        rc = IL_AddChannels(b.get(), 25, 25, 25, &raw);
        Image c(raw);
        if (rc != IL_OK) return rc;
        if (!c) return int(IL_ERR_FAIL);
        // Enlarging to the exact width and height makes the estimate match the page pixel for
        // pixel, as the later combination needs.
        IL_IMAGE full = Cleared(IL_Resize(c.get(), int(Width(image)), int(Height(image)), 0, nullptr, nullptr));
        if (!full) return int(IL_ERR_FAIL);
        full->block->xres = image->block->xres;
        full->block->yres = image->block->yres;
        *out = full;
        return int(IL_OK);
    });
}

IL_API int IL_FlattenAgainstBackground(IL_IMAGE image, IL_IMAGE background, IL_IMAGE *out) {
    if (!Valid(image) || !Valid(background) || !out || *out) return IL_ERR_PARAM;
    return Guarded([&] {
        // Both inputs are kept, so the caller still owns the page and the background afterwards.
        KeepInput keep(image), keep_bg(background);
        IL_IMAGE raw = nullptr;
        int rc = IL_CombineImages(background, image, &raw, 3);
        Image a(raw);
        if (rc != IL_OK) return rc;
        raw = nullptr;
        rc = IL_CombineImages(a.get(), image, &raw, 5);
        Image b(raw);
        if (rc != IL_OK) return rc;
        raw = nullptr;
        rc = IL_StretchDark(b.get(), &raw, 5, 5, 5);
        Image c(raw);
        if (rc != IL_OK) return rc;
        if (!c) return int(IL_ERR_FAIL);
        const uint32_t dpi = image->block->xres;
        // The margins are 15 and 5 pixels at 300 dpi and follow the resolution: 200 dpi gives 10
        // and 3, 600 dpi gives 30 and 10. Below 76 dpi the fixed values are used.
        const double mx = dpi >= 76 ? std::trunc(15.0 * dpi / 300 + 0.5) : 15;
        const double my = dpi >= 76 ? std::trunc(5.0 * dpi / 300 + 0.5) : 5;
        const IL_MARGINS margins{2, mx, my, mx, my};
        const IL_FILL_COLOR white{{255, 255, 255, 255, 255, 255}};
        Image f(Cleared(IL_FillAreaPhysical(c.get(), &margins, &white, 0, nullptr, nullptr)));
        if (!f) return int(IL_ERR_FAIL);
        raw = nullptr;
        rc = IL_Denoise(f.get(), &raw, 3, 3, 5);
        // An image from the denoiser is handed over even when rc reports an error, so the caller
        // has to free it in that case as well.
        if (raw) *out = Cleared(raw);
        return rc;
    });
}

// Errors and exceptions also come back as 0, so that answer can mean that the test could not be
// made.
IL_API int IL_HasTallSideElement(IL_IMAGE image, double s) {
    if (!Valid(image)) return 0;
    try {
        KeepInput keep(image);
        int rc = IL_OK;
        Image gray(GrayByKind(image, 3, &rc));
        if (!gray) return 0;
        // 128 is the threshold that stands if the histogram call writes none.
        uint8_t t = 128;
        IL_GrayHistogramThreshold(gray.get(), &t);
        if (IL_ThresholdReplace(gray.get(), t, 0, 255, 0) != IL_OK) return 0;
        ComponentLabels labels;
        if (labels.Label(gray.get()) != IL_OK) return 0;
        const int32_t W = int32_t(Width(image)), H = int32_t(Height(image));
        // With s = 1 and a page 2000 pixels high, an element must be more than 1000 high.
        const int32_t tall = int32_t(std::trunc(0.5 * H * s + 0.5)), edge = Scaled(10, s);
        for (int32_t i = 1; i <= labels.count; ++i) {
            const IL_RECT &r = labels.rects[i];
            // Being near one side is enough: the box has to start less than edge pixels from the
            // left or end less than edge pixels from the right.
            if (r.bottom - r.top > tall && (r.left < edge || r.right > W - edge)) return 1;
        }
        return 0;
    } catch (...) {
        return 0;
    }
}
