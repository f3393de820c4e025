/* Two scans of one form brought to the same geometry by printed cross marks.
 *
 *   IL_AlignPagePair        the four marks of each page, then IL_AlignByMarks
 *   IL_FindPageMarks        two marks in the top and two in the bottom band
 *   IL_FindCrossMarkPair    exactly two plus-shaped marks in a band
 *   IL_AlignByMarks         both pages deskewed, scaled across and padded alike
 *   IL_SetAlignDeskewParams the deskew record of the alignment
 *   IL_ImagesAlike          two images differing in at most a tenth of their inner area
 */
#include <algorithm>
#include <cstring>

#include "analysis/cust_internal.h"
#include "analysis/cust_ops.h"
#include "zuvedezo/il_analysis.h"
#include "zuvedezo/il_cleanup.h"
#include "zuvedezo/il_geometry.h"
#include "zuvedezo/il_measure.h"

using namespace zproc;
using zcust::Scaled;
using zcust::Word;

namespace {

// Goes through Scaled with a factor of 1, so that lengths rounded here follow the same rule as the
// dpi-scaled ones.
int32_t Round(double v) { return Scaled(v, 1.0); }

// Plus shape: the middle and the four edge-centre cells filled, no corner.
int IsCross(IL_IMAGE band, const IL_RECT &c, int64_t w, int64_t h, bool *cross) {
    *cross = false;
    // The box is split into a grid of 3 by 3 equal cells; a box of 81 by 90 gives cells of 27 by
    // 30.
    const int64_t cw = Round(w / 3.0), chh = Round(h / 3.0);
    // A box too small to split is answered as no cross, not as an error, so the caller's search
    // goes on.
    if (cw <= 0 || chh <= 0) return IL_OK;
    // Read row by row: k % 3 is the column and k / 3 the row, so the odd entries and the middle
    // one (k = 4) must be filled.
    static const bool want[9] = {false, true, false, true, true, true, false, true, false};
    for (int k = 0; k < 9; ++k) {
        const int64_t l = c.left + (k % 3) * cw, t = c.top + (k / 3) * chh;
        // Three cells rounded up can reach past the box, and at the band's edge past the band
        // itself, hence the clipping.
        const IL_RECT cell{int32_t(l), int32_t(t), int32_t(std::min<int64_t>(l + cw, Width(band))),
                           int32_t(std::min<int64_t>(t + chh, Height(band)))};
        Image cut(zcust::Crop(band, cell));
        if (!cut) return IL_ERR_FAIL;
        const double area = double(Width(cut.get())) * Height(cut.get());
        // The area comes from the cut itself, since clipping may have made it smaller than cw by
        // chh. A full cell of 27 by 30 has 810 pixels and counts as filled from 649 dark ones.
        const bool filled = IL_CountDarkPixels(cut.get(), 1) / area > 0.8;
        if (filled != want[k]) return IL_OK;
    }
    *cross = true;
    return IL_OK;
}

// Horizontal centre only: a mark from 100 to 180 gives 140. The subtraction is done in double, so
// extreme coordinates cannot overflow.
int32_t MarkCentre(const IL_RECT &r) { return r.left + Round((double(r.right) - r.left) / 2.0); }

IL_BORDER Pixels(double l, double t, double r, double b) {
    IL_BORDER br{};
    br.nUnit = 2;
    br.dLeft = l, br.dTop = t, br.dRight = r, br.dBottom = b;
    return br;
}

// On IL_OK, out holds an image of its own, even when there is no border to add; callers may
// therefore move or release it without touching img.
int Border(IL_IMAGE img, double l, double t, double r, double b, Image &out) {
    if (l == 0 && t == 0 && r == 0 && b == 0) {
        out.reset(CopyOf(img));
        return out ? IL_OK : IL_ERR_FAIL;
    }
    IL_IMAGE o = nullptr;
    // The result is handed to out before rc is examined, so an image delivered together with an
    // error still has an owner.
    const int rc = IL_AddBorder(img, &o, 0, Pixels(l, t, r, b));
    out.reset(o);
    if (rc != IL_OK) return rc;
    return out ? IL_OK : IL_ERR_FAIL;
}

}  // namespace

// Resets the whole record for the two passes of IL_AlignByMarks. The caller supplies the
// background record through pBackground and must keep it alive as long as param is used, because
// only the pointer is kept.
IL_API int IL_SetAlignDeskewParams(IL_DESKEW_PARAM *param) {
    if (!param || !param->pBackground) return 1;
    // Saved first, because the memset below would wipe the pointer along with the other fields.
    IL_BACKGROUND *bg = param->pBackground;
    std::memset(param, 0, sizeof *param);
    param->pBackground = bg;
    param->nSize = int32_t(sizeof *param);
    param->bDeskew = 1;
    param->nMinSize = 5;
    param->dMaxAngle = 5.0;
    param->nCropMethod = 2;  // edge projection: the sheet's edges give angle and box
    param->byFillColor[0] = param->byFillColor[1] = param->byFillColor[2] = 255;
    param->bUseFillColor = 1;
    // The dark backing round the sheet; the blackened marks lie well inside
    // it. Margins stay 0 so both passes are cut at the sheet's own edges.
    std::memset(bg, 0, sizeof *bg);
    bg->nCount = 1;
    for (int k = 0; k < 3; ++k) bg->ranges[0].low[k] = 0, bg->ranges[0].high[k] = 80;
    return 1;
}

// Filters the labelled components by size, then by shape with IsCross, and orders the two
// survivors by their left edge. The outputs are written only on success.
IL_API int IL_FindCrossMarkPair(IL_IMAGE band, IL_RECT *left, IL_RECT *right) {
    if (!Valid(band) || !left || !right) return IL_ERR_PARAM;
    const uint32_t dpi = band->block->xres;
    // The size limits are given for 300 dpi: 150 dpi halves them to 30 and 50. A resolution of 75
    // or less, including an unset 0, is treated as 300.
    const double s = dpi > 75 ? dpi / 300.0 : 1.0;
    const int64_t lo = Scaled(60, s), hi = Scaled(100, s);
    ComponentLabels labels;
    const int rc = labels.Label(band);
    if (rc != IL_OK) return rc;
    const int64_t bw = Width(band), bh = Height(band);
    IL_RECT found[2];
    int n = 0;
    for (int32_t i = 1; i <= labels.count; ++i) {
        const IL_RECT &c = labels.rects[i];
        // Component rectangles include their right and bottom pixel, hence the + 1; the minimum
        // keeps the box inside the band.
        const int64_t w = std::min<int64_t>(int64_t(c.right) + 1, bw) - c.left;
        const int64_t h = std::min<int64_t>(int64_t(c.bottom) + 1, bh) - c.top;
        const int64_t mn = std::min(w, h), mx = std::max(w, h);
        // Both limits are exclusive: at 300 dpi the sides must lie between 61 and 99 pixels.
        if (mn <= lo || mx >= hi || double(mn) / double(mx) <= 0.5) continue;
        bool cross = false;
        if (IsCross(band, c, w, h, &cross) != IL_OK) return IL_ERR_FAIL;
        if (!cross) continue;
        // Counting goes on after two are stored, so that a third cross is noticed without writing
        // past the array.
        if (n < 2) found[n] = c;
        ++n;
    }
    if (n != 2) return IL_ERR_MEMORY;
    // Components need not be labelled from left to right, so the order is settled here.
    const bool firstLeft = found[0].left < found[1].left;
    *left = firstLeft ? found[0] : found[1];
    *right = firstLeft ? found[1] : found[0];
    return IL_OK;
}

namespace zcust {

// Appends top left, top right, bottom left, bottom right, in page coordinates. IL_AlignByMarks
// depends on this order, and the list must start empty. If the bottom band fails, the two top
// marks are already in it.
int IL_FindPageMarks(IL_IMAGE page, zrects::RectList &marks) {
    if (!Valid(page)) return IL_ERR_PARAM;
    // Each band is a tenth of the height, rounded down: on a page of 3300 rows the bands are rows
    // 0 to 330 and 2970 to 3300.
    const int64_t W = Width(page), H = Height(page), b = H / 10;
    for (int band = 0; band < 2; ++band) {
        const int64_t top = band == 0 ? 0 : H - b, bottom = band == 0 ? b : H;
        IL_IMAGE c = nullptr;
        int rc = IL_CropBand(page, Word(0, top), Word(W, bottom), &c);
        Image cut(c);
        if (rc != IL_OK) return rc;
        if (!cut) return IL_ERR_FAIL;
        IL_IMAGE m = nullptr;
        rc = IL_MarkMaskOfBand(cut.get(), &m);
        Image mask(m);
        if (rc != IL_OK) return rc;
        // The mark mask holds ink as 255; the marks are searched as ink 0.
        Image ink(Cleared(IL_Invert(mask.get(), 0, nullptr, nullptr)));
        if (!ink) return IL_ERR_FAIL;
        IL_RECT l{}, r{};
        rc = IL_FindCrossMarkPair(ink.get(), &l, &r);
        if (rc != IL_OK) return rc;
        // The marks were found in band coordinates. Only the rows need moving, because both bands
        // start at column 0.
        for (IL_RECT *x : {&l, &r}) x->top += int32_t(top), x->bottom += int32_t(top);
        marks.push_back(l);
        marks.push_back(r);
    }
    return IL_OK;
}

}  // namespace zcust

// Each mark array must hold four rectangles in the order of IL_FindPageMarks. Both output slots
// must be null on entry, and they stay null on every error.
IL_API int IL_AlignByMarks(IL_IMAGE first, IL_IMAGE second, const IL_RECT *marks1, const IL_RECT *marks2,
                           IL_POINT32 shift, IL_IMAGE *out1, IL_IMAGE *out2) {
    if (!Valid(first) || !Valid(second) || !marks1 || !marks2 || !out1 || !out2 || *out1 || *out2)
        return IL_ERR_PARAM;
    IL_BACKGROUND bg{};
    IL_DESKEW_PARAM dp{};
    dp.pBackground = &bg;
    IL_SetAlignDeskewParams(&dp);
    Image straight[2];
    IL_IMAGE pages[2] = {first, second};
    const IL_RECT *marks[2] = {marks1, marks2};
    for (int p = 0; p < 2; ++p) {
        KeepInput keep(pages[p]);
        Image copy(CopyOf(pages[p]));
        if (!copy) return IL_ERR_FAIL;
        // The marks are blackened on a copy, so the caller's pages are unchanged. The deskewed
        // copies go on to the output, which therefore shows solid black boxes where the crosses
        // were.
        for (int k = 0; k < 4; ++k)
            IL_FillRect(copy.get(), Word(marks[p][k].left, marks[p][k].top), Word(marks[p][k].right, marks[p][k].bottom),
                        0);
        IL_IMAGE d = nullptr;
        double angle = 0;
        const int rc = IL_AutoDeskewEx(copy.get(), &d, &dp, &angle);
        straight[p].reset(d);
        if (rc != IL_OK) return rc;
        if (!straight[p]) return IL_ERR_FAIL;
    }
    // The scale rests on the two top marks alone, measured in the pages as given, before
    // deskewing. The bottom marks serve only for the blackening.
    const int64_t d1 = int64_t(MarkCentre(marks1[1])) - MarkCentre(marks1[0]);
    const int64_t d2 = int64_t(MarkCentre(marks2[1])) - MarkCentre(marks2[0]);
    if (d1 <= 0 || d2 <= 0) return IL_ERR_MEMORY;  // no distance to scale by
    const int big = d1 > d2 ? 0 : 1;  // equal: the second page is the one resampled
    const int64_t small = std::min(d1, d2), large = std::max(d1, d2);
    IL_IMAGE bp = straight[big].get();
    const int64_t bw = Width(bp), bh = Height(bp);
    // A shift as large as the page leaves nothing of it.
    if (std::llabs(int64_t(shift.x)) >= bw || std::llabs(int64_t(shift.y)) >= bh) return IL_ERR_PARAM;
    // Only the width is scaled; the height stays. With distances of 2000 and 1900, a page 2480
    // wide becomes 2356. The lower limit of 1 keeps a very narrow page from vanishing.
    const int64_t nw = std::max<int64_t>(1, int64_t(double(bw) * double(small) / double(large)));
    Image scaled(Cleared(IL_Resize(bp, int(nw), int(bh), 0, nullptr, nullptr)));
    if (!scaled) return IL_ERR_FAIL;
    Image moved;
    // The shift acts on the resampled page, whichever of the two that is, and adds a border
    // instead of cutting: (10, -4) adds 10 columns on the left and 4 rows at the bottom.
    int rc = Border(scaled.get(), shift.x > 0 ? shift.x : 0, shift.y > 0 ? shift.y : 0, shift.x < 0 ? -double(shift.x) : 0,
                    shift.y < 0 ? -double(shift.y) : 0, moved);
    if (rc != IL_OK) return rc;
    Image done[2];
    done[big] = std::move(moved);
    done[1 - big].reset(CopyOf(straight[1 - big].get()));
    if (!done[1 - big]) return IL_ERR_FAIL;
    const int64_t W = std::max(Width(done[0].get()), Width(done[1].get()));
    const int64_t H = std::max(Height(done[0].get()), Height(done[1].get()));
    // Both pages are padded before either output is set, so a failure on the second cannot leave
    // the caller with half a pair.
    Image padded[2];
    for (int p = 0; p < 2; ++p) {
        const int64_t dw = W - Width(done[p].get()), dh = H - Height(done[p].get());
        // The smaller page is centred, with an odd pixel going to the left or top: 5 missing
        // columns become 3 on the left and 2 on the right.
        const int64_t l = (dw + 1) / 2, t = (dh + 1) / 2;
        rc = Border(done[p].get(), double(l), double(t), double(dw - l), double(dh - t), padded[p]);
        if (rc != IL_OK) return rc;
    }
    *out1 = padded[0].release();
    *out2 = padded[1].release();
    return IL_OK;
}

// The result record carries pointers to the caller's two image slots; both slots must exist and be
// empty. No page is changed until the marks of both have been found.
IL_API int IL_AlignPagePair(IL_IMAGE first, IL_IMAGE second, const IL_ALIGN_PARAM *param, IL_ALIGN_RESULT *result) {
    if (!Valid(first) || !Valid(second) || !param || !result) return IL_ERR_PARAM;
    IL_IMAGE *o1 = nullptr, *o2 = nullptr;
    o1 = result->firstOut;
    o2 = result->secondOut;
    if (!o1 || !o2 || *o1 || *o2) return IL_ERR_PARAM;
    IL_POINT32 shift{};
    shift.x = param->dx;
    shift.y = param->dy;
    zrects::RectList m1, m2;
    int rc = zcust::IL_FindPageMarks(first, m1);
    if (rc != IL_OK) return rc;
    rc = zcust::IL_FindPageMarks(second, m2);
    if (rc != IL_OK) return rc;
    // IL_AlignByMarks reads four entries from each array without a count, so the count is settled
    // here.
    if (m1.size() != 4 || m2.size() != 4) return IL_ERR_MEMORY;
    return IL_AlignByMarks(first, second, m1.data(), m2.data(), shift, o1, o2);
}

// A difference in type or size is an answer, flag 0 with IL_OK, not an error. Tolerance applies
// per byte and only to images of 8 or more bits per pixel; packed pixels must match exactly.
IL_API int IL_ImagesAlike(IL_IMAGE a, IL_IMAGE b, int32_t tolerance, int32_t *flag) {
    if (!Valid(a) || !Valid(b) || !flag) return IL_ERR_PARAM;
    *flag = 0;
    if (Type(a) != Type(b) || Width(a) != Width(b) || Height(a) != Height(b)) return IL_OK;
    *flag = 1;
    const int64_t w = Width(a), h = Height(a), mx = Round(w / 40.0), bb = Round(h / 10.0);
    const int bpp = IL_BitsPerPixel(Type(a));
    const int64_t bytes = bpp >= 8 ? bpp / 8 : 1;
    int64_t differ = 0;
    // The margins are left out of the comparison: for 1000 by 2000 pixels, rows 200 to 1599 and
    // columns 26 to 974 are read.
    for (int64_t y = bb; y < h - 2 * bb; ++y) {
        const uint8_t *ra = IL_Row(a, uint32_t(y)), *rb = IL_Row(b, uint32_t(y));
        for (int64_t x = mx + 1; x < w - mx; ++x) {
            if (bpp < 8) {
                const int64_t bit = x * bpp;
                // Packed pixels start at the high bit of each byte. With 1 bit per pixel, x = 10
                // is in byte 1 and is shifted down by 5.
                differ += ((ra[bit / 8] ^ rb[bit / 8]) >> (8 - bpp - bit % 8) & ((1 << bpp) - 1)) != 0;
                continue;
            }
            for (int64_t k = 0; k < bytes; ++k)
                if (std::abs(int(ra[x * bytes + k]) - int(rb[x * bytes + k])) > tolerance) {
                    // A pixel counts once, however many of its channels differ.
                    ++differ;
                    break;
                }
        }
    }
    if (differ > Round(double(w - 2 * mx) * double(h - 3 * mx) / 10.0)) *flag = 0;
    return IL_OK;
}


