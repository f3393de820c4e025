/* Field and anchor-mark operations of the customer analyses.
 *
 *   IL_SplitFieldImages    line mask and black-and-white page of a colour form
 *   IL_FindLineRects       the form's line rectangles
 *   IL_FindAnchorBox       the band of the second tall text row
 *   IL_FindSquareMark      a solid square mark near its template place
 *   IL_FindAnchorOffset    shift of a mark sheet against its template, and its side
 *   IL_CheckSquareMarks    which side of the sheet was scanned
 */
#include <algorithm>

#include "analysis/cust_internal.h"
#include "analysis/cust_ops.h"
#include "zuvedezo/il_analysis.h"
#include "zuvedezo/il_cleanup.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_measure.h"
#include "zuvedezo/il_threshold.h"

using namespace zproc;
using zcust::Scaled;
using zcust::Word;

namespace {

// Rectangle k of a template, read only within its count.
bool TemplateRect(const IL_CUST_MARK_TEMPLATE *t, int32_t k, IL_RECT *r) {
    // On failure `r` is left untouched, so a caller that ignores the result keeps the zero
    // rectangle it started with.
    if (!t || !t->regions || t->regionCount <= k) return false;
    *r = t->regions[k];
    return true;
}

bool IsZero(const IL_RECT &r) { return !r.left && !r.top && !r.right && !r.bottom; }

// Share of pixels below 128 in the inclusive box cut from `crop`, above `limit`.
int DarkEnough(IL_IMAGE crop, const IL_RECT &c, double limit, bool *yes) {
    *yes = false;
    Image cut(zcust::Crop(crop, c));
    if (!cut) return IL_ERR_FAIL;
    // A box whose right equals its left, or bottom its top, has area 0 and is answered with no;
    // the test on area comes first and prevents a division by zero.
    const double area = (double(c.right) - c.left) * (double(c.bottom) - c.top);
    *yes = area > 0 && IL_CountDarkPixels(cut.get(), 1) / area > limit;
    return IL_OK;
}

// The shorter side over the longer must exceed `ratio`, and both sides must be more than half the
// template's. With w = h = 40 and ratio 0.9, a 30 x 28 box passes (0.933), while 20 x 20 fails
// because 20 is not above 20. There is no upper size limit.
bool Squareish(const IL_RECT &c, double ratio, int64_t w, int64_t h) {
    const int64_t cw = int64_t(c.right) - c.left, ch = int64_t(c.bottom) - c.top;
    if (cw <= 0 || ch <= 0) return false;
    return double(std::min(cw, ch)) / double(std::max(cw, ch)) > ratio && cw > w / 2 && ch > h / 2;
}

// The minor number counts only when the majors are equal: for (1, 100), version 2.0 passes and
// 1.99 does not.
bool VersionAtLeast(int major, int minor) {
    uint16_t a = 0, b = 0;
    RegisteredVersion(&a, &b);
    return a > major || (a == major && b >= minor);
}

}  // namespace

// The mask comes from the second and third channels alone, the black-and-white page from a
// separate gray image of `page`. Both output slots must hold null on entry.
IL_API int IL_SplitFieldImages(IL_IMAGE page, IL_IMAGE *lineMask, IL_IMAGE *bwPage, double s) {
    if (!Valid(page) || !lineMask || !bwPage || *lineMask || *bwPage) return IL_ERR_PARAM;
    KeepInput keep(page);
    Image c1, c2, c3;
    {
        IL_IMAGE a = nullptr, b = nullptr, c = nullptr;
        const int rc = IL_SplitChannels(page, &a, &b, &c);
        // The handles get their owners before the result is tested, so channels made by a split
        // that then fails are still released.
        c1.reset(a), c2.reset(b), c3.reset(c);
        // A failed split also returns IL_OK, so callers must test the outputs for null and not
        // rely on the return code.
        if (rc != IL_OK || !c2 || !c3) return IL_OK;  // not splittable: no outputs
    }
    c1.reset();
    IL_IMAGE t = nullptr;
    int rc = IL_CombineImages(c3.get(), c2.get(), &t, 3);
    Image comb(t);
    if (rc != IL_OK) return rc;
    if (!comb) return IL_ERR_FAIL;
    c2.reset();
    Image inv1(Cleared(IL_Invert(comb.get(), 0, nullptr, nullptr)));
    comb.reset();
    Image inv2(Cleared(IL_Invert(c3.get(), 0, nullptr, nullptr)));
    c3.reset();
    if (!inv1 || !inv2) return IL_ERR_FAIL;
    t = nullptr;
    IL_CombineImages(inv1.get(), inv2.get(), &t, 3);
    Image both(t);
    inv1.reset(), inv2.reset();
    IL_IMAGE th = nullptr;
    // A negative bound is raised to 0 before the cast, which would otherwise turn it into a huge
    // unsigned value.
    if (both) IL_ThresholdRange(both.get(), &th, 30, uint32_t(std::max(0, Scaled(11, s))));
    Image thr(th);
    both.reset();
    Image mask;
    rc = zcust::Denoise(thr.get(), 1, 3, 5, mask);
    if (rc != IL_OK) return rc;
    thr.reset();
    // Gaps are closed in two rounds, the wider one after the left-edge components are erased.
    // Closing widely first could join a field line to a border component, and both would be erased
    // together.
    IL_CloseHorizontalGaps(mask.get(), Scaled(5, s));
    zrects::RectList rects;
    if (zrects::IL_GetComponentRects(mask.get(), Scaled(5, s), rects) != IL_OK) return IL_ERR_MEMORY;
    // Components touching the left edge are scan borders, not field lines.
    for (const IL_RECT &r : rects)
        if (r.left == 0) IL_FillRect(mask.get(), Word(r.left, r.top), Word(r.right, r.bottom), 0xFFFFFF);
    rc = IL_CloseHorizontalGaps(mask.get(), Scaled(10, s));
    if (rc != IL_OK) return rc;
    Image gray;
    rc = zcust::Gray(page, 1, gray);
    if (rc != IL_OK) return rc;
    uint8_t level = 128;
    rc = IL_GrayHistogramThreshold(gray.get(), &level);
    if (rc != IL_OK) return rc;
    rc = IL_ThresholdReplace(gray.get(), level, 0, 255, 0);
    // This is the last step that can fail. Ownership passes to the caller only after it, so an
    // error leaves both outputs null.
    if (rc != IL_OK) return rc;
    *lineMask = mask.release();
    *bwPage = gray.release();
    return IL_OK;
}

namespace zcust {

// Components are grouped into rows, filtered by size, merged where they overlap, then chosen by
// position and mean level. `out` is appended to, not cleared.
int IL_FindLineRects(IL_IMAGE lineMask, IL_IMAGE page, zrects::RectList &out, double s) {
    if (!Valid(lineMask) || !Valid(page)) return IL_ERR_PARAM;
    zrects::RectList all, kept, rows, sized, merged;
    if (zrects::IL_GetComponentRects(lineMask, Scaled(5, s), all) != IL_OK || all.empty()) return IL_ERR_MEMORY;
    for (const IL_RECT &r : all)
        if (r.left != 0) kept.push_back(r);
    if (kept.empty()) return IL_ERR_MEMORY;
    const int rc = zrects::IL_FindComponentRows(lineMask, kept, rows, Scaled(5, s), Scaled(70, s));
    zrects::IL_FilterRectsBySize(rows, sized, Scaled(50, s), Scaled(20, s), 0, 0, 0, 0);
    zrects::IL_MergeOverlappingRects(sized, merged);
    if (merged.empty()) return IL_ERR_MEMORY;
    // Only the left edge is compared with the middle of the page, so a long line that starts in
    // the left half and crosses it is kept.
    const int64_t half = Scaled(Width(lineMask) * 0.5, 1.0);
    for (const IL_RECT &r : merged)
        if (r.left <= half && IL_MeanLevel(page, 5, &r) <= 230) out.push_back(r);
    // Here IL_ERR_MEMORY means too few rectangles. Entries already in `out` count towards the
    // five, and those added stay there on error.
    return out.size() < 5 ? IL_ERR_MEMORY : rc;
}

}  // namespace zcust

IL_API int IL_FindAnchorBox(IL_IMAGE page, IL_RECT *out, double s) {
    if (!Valid(page) || !out) return IL_ERR_PARAM;
    const int64_t W = Width(page), H = Height(page);
    const int32_t b = Scaled(W * 0.25, 1.0);
    // The bottom margin is a quarter of the width, not of the height: a 1600 x 2200 page is
    // searched from x = 400 to 1200 and down to y = 1800.
    const IL_RECT area{b, Scaled(10, s), int32_t(W - b), int32_t(H - b)};
    Image crop(zcust::Crop(page, area));
    if (!crop) return IL_ERR_FAIL;
    zrects::RectList none, rows;
    const int rc = zrects::IL_FindComponentRows(crop.get(), none, rows, Scaled(4, s), Scaled(50, s));
    if (rc != IL_OK) return rc;
    int counted = 0;
    for (const IL_RECT &r : rows) {
        if (int64_t(r.bottom) - r.top <= Scaled(30, s)) continue;
        // Rows are measured within the crop, so its top margin is added back to get page
        // coordinates.
        if (++counted == 2) {
            *out = {0, r.top + Scaled(10, s), int32_t(W), r.bottom + Scaled(10, s)};
            break;
        }
    }
    // With fewer than two tall rows the result is still IL_OK and `out` is unchanged, so the
    // caller should preset it.
    return IL_OK;
}

IL_API int IL_FindSquareMark(IL_IMAGE page, IL_POINT32 offset, IL_RECT mark, int32_t *found) {
    if (!Valid(page) || !found) return IL_ERR_PARAM;
    *found = 0;
    // Capping before the cast keeps a size above INT32_MAX from turning negative.
    const int32_t W = int32_t(std::min<uint32_t>(Width(page), INT32_MAX));
    const int32_t H = int32_t(std::min<uint32_t>(Height(page), INT32_MAX));
    const IL_RECT moved = IL_OffsetRectClipped(mark, offset, W, H);
    IL_RECT area;
    // The search covers both the template place and the shifted one: a mark at x 100 to 140 with
    // an offset of 15 is sought from 100 to 155.
    IL_RectUnion(mark, moved, &area);
    Image crop(zcust::Crop(page, area));
    if (!crop) return IL_ERR_FAIL;
    zrects::RectList comps;
    const int rc = zrects::IL_GetComponentRects(crop.get(), 0, comps);
    if (rc != IL_OK) return rc;
    const int64_t mw = int64_t(mark.right) - mark.left, mh = int64_t(mark.bottom) - mark.top;
    for (const IL_RECT &c : comps) {
        if (!Squareish(c, 0.9, mw, mh)) continue;
        bool dark = false;
        if (DarkEnough(crop.get(), c, 0.8, &dark) != IL_OK) return IL_ERR_FAIL;
        if (dark) {
            *found = 1;
            break;
        }
    }
    return IL_OK;
}

IL_API int IL_CheckSquareMarks(IL_IMAGE page, IL_POINT32 offset, const IL_CUST_MARK_PARAM *param, int32_t *side) {
    if (!Valid(page) || !param || !side) return IL_ERR_PARAM;
    *side = 1;
    IL_RECT a2{}, a1{}, a0{};
    // A missing or short side-A template reads as an all-zero mark 2.
    if (!TemplateRect(param->sideA, 2, &a2) || IsZero(a2)) return IL_OK;
    // These two results need no test: index 2 was within the count, so 1 and 0 are as well.
    TemplateRect(param->sideA, 1, &a1);
    TemplateRect(param->sideA, 0, &a0);
    int32_t f2 = 0, f1 = 0, f0 = 0;
    int rc = IL_FindSquareMark(page, offset, a2, &f2);
    // Without mark 2 the answer stays 1, and side B's template is not consulted.
    if (rc == IL_OK && !f2) return IL_OK;
    if (rc == IL_OK) {
        rc = IL_FindSquareMark(page, offset, a1, &f1);
        if (rc == IL_OK && f1) rc = IL_FindSquareMark(page, offset, a0, &f0);
        if (rc == IL_OK && f1 && f0) {
            *side = 0;
            return IL_OK;
        }
    }
    // Reached when mark 2 was found but mark 1 or 0 was not, or when a side A search returned an
    // error.
    IL_RECT b0{}, b1{};
    if (!TemplateRect(param->sideB, 0, &b0) || !TemplateRect(param->sideB, 1, &b1)) return IL_ERR_PARAM;
    int32_t g0 = 0, g1 = 0;
    rc = IL_FindSquareMark(page, offset, b0, &g0);
    if (rc != IL_OK) return rc;
    rc = IL_FindSquareMark(page, offset, b1, &g1);
    if (rc != IL_OK) return rc;
    if (!g0 || !g1) return IL_ERR_MEMORY;
    *side = 1;
    return IL_OK;
}

// The shift is the centre of the first dark, nearly square component minus the template anchor's
// centre. If components exist but none qualifies, the shift stays (0, 0) and the side is still
// determined.
IL_API int IL_FindAnchorOffset(IL_IMAGE page, const IL_CUST_MARK_PARAM *param, IL_POINT32 *offset, int32_t *side) {
    if (!Valid(page) || !param || !offset || !side) return IL_ERR_PARAM;
    IL_RECT A{};
    if (!TemplateRect(param->anchor, 0, &A)) return IL_ERR_PARAM;
    const int64_t w = int64_t(A.right) - A.left, h = int64_t(A.bottom) - A.top;
    if (w <= 0 || h <= 0) return IL_ERR_PARAM;
    const int64_t W = Width(page), H = Height(page);
    // The margin is 1.5 anchor sizes on each side, so a 40 wide anchor is sought in a 160 wide
    // strip, less at the page edges.
    const int64_t gx = int64_t(1.5 * double(w)), gy = int64_t(1.5 * double(h));
    const IL_RECT area{int32_t(std::clamp<int64_t>(A.left - gx, 0, W - 1)),
                       int32_t(std::clamp<int64_t>(A.top - gy, 0, H - 1)),
                       int32_t(std::clamp<int64_t>(A.right + gx, 0, W - 1)),
                       int32_t(std::clamp<int64_t>(A.bottom + gy, 0, H - 1))};
    IL_POINT32 d{0, 0};
    {
        Image crop(zcust::Crop(page, area));
        if (!crop) return IL_ERR_FAIL;
        zrects::RectList comps;
        const int rc = zrects::IL_GetComponentRects(crop.get(), 0, comps);
        if (rc != IL_OK) return rc;
        if (comps.empty()) return IL_ERR_MEMORY;
        for (const IL_RECT &c : comps) {
            if (!Squareish(c, 0.93, w, h)) continue;
            bool dark = false;
            if (DarkEnough(crop.get(), c, 0.8, &dark) != IL_OK) return IL_ERR_FAIL;
            if (!dark) continue;
            // Component boxes are relative to the crop; adding its origin gives page coordinates.
            const int64_t fl = int64_t(c.left) + area.left, ft = int64_t(c.top) + area.top;
            const int64_t fw = int64_t(c.right) - c.left, fh = int64_t(c.bottom) - c.top;
            // Half sizes are rounded before subtracting. With A.left = 100, w = 40 and a box at fl
            // = 107 with fw = 38, the shift is 107 + 19 - 20 - 100 = 6.
            d.x = int32_t(fl + int64_t(fw * 0.5 + 0.5) - int64_t(w * 0.5 + 0.5) - A.left);
            d.y = int32_t(ft + int64_t(fh * 0.5 + 0.5) - int64_t(h * 0.5 + 0.5) - A.top);
            break;
        }
    }
    *offset = d;
    // `offset` is already stored here, so it holds the measured shift even if the side check below
    // fails.
    if (param->forceSideA == 1 && VersionAtLeast(1, 100)) {
        *side = 1;
        return IL_OK;
    }
    return IL_CheckSquareMarks(page, d, param, side);
}
