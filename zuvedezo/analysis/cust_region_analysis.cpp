/* Region analyses of the customer dispatch.
 *
 *   IL_CustRegionAnalysis, IL_LocateFieldBand, IL_LocateSideFields   kind 2
 *   IL_CustFieldsLandscape, IL_OrientLandscapePage, IL_LocateLandscapeFields,
 *   IL_FindFirstWideRow, IL_FindSideFieldRects      landscape pages of kind 3
 *   IL_MeasureLineFields, IL_BuildFieldImageAlt     the second field image of kind 0
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "analysis/cust_internal.h"
#include "analysis/rect_lists.h"
#include "zuvedezo/il_analysis.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_measure.h"
#include "zuvedezo/il_threshold.h"

using namespace zproc;
using zcust::Scaled;
using zcust::Word;
using zrects::RectList;

namespace {

int64_t W(IL_IMAGE i) { return Width(i); }
int64_t H(IL_IMAGE i) { return Height(i); }
int32_t Half(int64_t v) { return Scaled(double(v) * 0.5, 1.0); }
int32_t Trunc(double v) { return int32_t(v); }

// r grown by g on every side, left and top at least 0, right and bottom at
// most width - 1 and height - 1 of `img`.
IL_RECT GrownClamped(const IL_RECT &r, int64_t g, IL_IMAGE img) {
    // The sums are made in 64 bits before the clamp, so a box near the int32 limits cannot
    // overflow. With g = 2 a left of 1 becomes 0, and on a page 100 wide a right of 99 stays 99.
    return {int32_t(std::clamp<int64_t>(int64_t(r.left) - g, 0, W(img) - 1)),
            int32_t(std::clamp<int64_t>(int64_t(r.top) - g, 0, H(img) - 1)),
            int32_t(std::clamp<int64_t>(int64_t(r.right) + g, 0, W(img) - 1)),
            int32_t(std::clamp<int64_t>(int64_t(r.bottom) + g, 0, H(img) - 1))};
}

// Right and bottom are exclusive edges: the size is the plain difference, without + 1, and an
// inverted box gives a negative value.
int64_t Wd(const IL_RECT &r) { return int64_t(r.right) - r.left; }
int64_t Ht(const IL_RECT &r) { return int64_t(r.bottom) - r.top; }
// The half height is rounded up: top 10 and bottom 15 give 10 + int(2.5 + 0.5) = 13.
int32_t CentreY(const IL_RECT &r) { return int32_t(r.top + int64_t(Ht(r) * 0.5 + 0.5)); }
int32_t CentreX(const IL_RECT &r) { return int32_t(r.left + int64_t(Wd(r) * 0.5 + 0.5)); }

// A box that is crossed or reaches outside the page fails before any crop.
bool BadBox(const IL_RECT &r, IL_IMAGE img) {
    // An empty box (left equal to right) fails too, while right may equal the page width because
    // the edge is exclusive.
    return r.left < 0 || r.top < 0 || r.left >= r.right || r.top >= r.bottom || r.right > W(img) || r.bottom > H(img);
}

// Labelled boxes start at index 1, so entry 0 is skipped. The sort is stable, so boxes with the
// same left keep their label order, and a count of 0 or less gives an empty list.
RectList SortedByLeft(const IL_RECT *rects, int32_t count) {
    RectList l(rects + 1, rects + 1 + std::max(0, count));
    std::stable_sort(l.begin(), l.end(), [](const IL_RECT &a, const IL_RECT &b) { return a.left < b.left; });
    return l;
}

IL_IMAGE Turned180(IL_IMAGE img) {
    KeepInput keep(img);
    return Cleared(IL_Rotate_2(img, 0xFFFFFF, 0, nullptr, nullptr, 180.0));
}

}  // namespace

// Needs rectB and rotated already set in the result, as IL_LocateFieldBand does. It sorts the
// components beside the band into a near side (for rectA) and a far side (for rectC). A field that
// is not found leaves its rectangle as it was, and the call still returns IL_OK.
IL_API int IL_LocateSideFields(IL_IMAGE mask, const IL_RECT *rects, int32_t count, IL_CUST_DISPATCH_RESULT *result,
                               double x) {
    if (!Valid(mask) || !rects || !result) return IL_ERR_MEMORY;
    const IL_RECT b = result->rectB;
    const int64_t h = Ht(b);
    const bool rot = result->rotated == 1;
    // The searched rows are the band plus one band height, below it on an upright page and above
    // it on a rotated one. A band from 300 to 400 gives 300 to 500 upright and 200 to 400 rotated.
    const int64_t vt = rot ? b.top - h : b.top, vb = rot ? b.bottom : b.bottom + h;
    // The near side is right of the band on an upright page and left of it on a rotated one, which
    // is the same side seen after a half turn.
    const int64_t hs = rot ? 0 : b.right, he = rot ? b.left : W(mask);
    RectList near, far;
    for (const IL_RECT &r : SortedByLeft(rects, count)) {
        // The row limits are strict, so a component that starts exactly at vt or ends exactly at
        // vb is dropped.
        if (std::max(Wd(r), Ht(r)) <= Scaled(20, x) || r.top <= vt || r.bottom >= vb || Wd(r) <= Scaled(10, x))
            continue;
        // Strict limits here also drop a near-side component that touches the page's outer edge.
        // It does not fall into the far list either, since that needs the opposite side of the
        // band.
        if (r.left > hs && r.right < he)
            near.push_back(r);
        else if (rot ? r.left > b.right : r.right < b.left)
            far.push_back(r);
    }
    RectList unique, groups, rows;
    zrects::IL_UniqueRects(near, unique);
    zrects::IL_GroupNearbyRects(unique, groups, 0, Scaled(5, x), 0, 1);
    zrects::IL_SortRectsByRow(groups, rows);
    // The second row is the wanted one, and it is taken only when at least three rows were found;
    // with fewer, rectA is not touched.
    if (rows.size() >= 3) result->rectA = GrownClamped(rows[1], Scaled(2, x), mask);
    RectList farGroups;
    zrects::IL_GroupNearbyRects(far, farGroups, 0, 1, 0, 1);
    if (!farGroups.empty()) result->rectC = GrownClamped(farGroups.front(), Scaled(2, x), mask);
    return IL_OK;
}

// Finds the band as the flat, wide component with the most black and white changes, derives the
// page's orientation from where it lies, and then passes the same labels on to the side field
// search.
IL_API int IL_LocateFieldBand(IL_IMAGE mask, IL_CUST_DISPATCH_RESULT *result, double x) {
    if (!Valid(mask) || !result) return IL_ERR_PARAM;
    ComponentLabels labels;
    if (labels.Label(mask) != IL_OK || labels.count <= 0) return IL_ERR_MEMORY;
    int32_t best = 0, bestChanges = 0;
    for (int32_t i = 1; i <= labels.count; ++i) {
        const IL_RECT &r = labels.rects[i];
        const int64_t w = Wd(r), h = Ht(r);
        // Both shape and size must fit: more than three times as wide as high, so a height of 100
        // needs a width of at least 301, yet narrower than half the page. These cheap tests come
        // before the crop and the counting.
        if (std::min(w, h) <= Scaled(5, x) || w <= 3 * h || h <= Scaled(80, x) || w >= Half(W(mask))) continue;
        Image cut(zcust::Crop(mask, r));
        if (!cut) continue;
        const int32_t changes = IL_CountTransitions(cut.get());
        // The strict comparison keeps the earliest label on a tie, and a component without any
        // change is never chosen.
        if (changes > bestChanges) best = i, bestChanges = changes;
    }
    result->rectB = GrownClamped(labels.rects[best], 1, mask);
    // A band whose bottom edge reaches the lower half of the page marks the page as upside down.
    // This must be set before the side fields are searched, because it decides which sides are
    // looked at.
    result->rotated = result->rectB.bottom >= Half(H(mask)) ? 1 : 0;
    return IL_LocateSideFields(mask, labels.rects, labels.count, result, x);
}

// Takes a top-down 24-bit page and needs at least one of the two outputs requested. The mask made
// here serves both the search and the building of the outputs, and the rectangles found pass
// between those steps in `result`.
IL_API int IL_CustRegionAnalysis(IL_IMAGE page, const IL_CUST_DISPATCH_PARAM *param, IL_CUST_DISPATCH_RESULT *result) {
    if (!Valid(page) || !param || !result || Type(page) != IL_TYPE_RGB24 || (page->flags & kBottomUp) ||
        (!result->pageOut && !result->fieldOut))
        return IL_ERR_PARAM;
    // Sizes are given for 300 dots per inch: 150 gives 0.5 and 600 gives 2.0. A resolution of 100
    // or less is not used for scaling, and 1.0 is taken instead.
    const double x = page->block->xres > 100 ? page->block->xres / 300.0 : 1.0;
    IL_IMAGE m = nullptr;
    if (IL_PrepareRegionMask(page, &m, x) != IL_OK || !m) {
        IL_FreeImage(m);
        return IL_ERR_MEMORY;
    }
    Image mask(m);
    int rc = IL_LocateFieldBand(mask.get(), result, x);
    if (rc != IL_OK) return rc;
    // Each level step lifts by 10, held at the largest byte value: level 3 gives 30, level 26
    // gives 255.
    const int32_t lift = std::min(param->level * 10, 255);
    return IL_BuildRegionOutputs(page, mask.get(), lift, result, x);
}

// Joins the larger components of maskB into rows and returns the first one, in row order, that is
// wide enough. `out` is zeroed up front, so it holds an empty box when no row qualifies.
IL_API int IL_FindFirstWideRow(IL_IMAGE page, IL_IMAGE maskB, IL_RECT *out, double x) {
    if (!Valid(page) || !Valid(maskB) || !out) return IL_ERR_PARAM;
    *out = {0, 0, 0, 0};
    ComponentLabels labels;
    const int rc = labels.Label(maskB);
    if (rc != IL_OK) return rc;
    RectList big, unique, upright, groups, rows;
    const int32_t k = Scaled(10, x);
    for (const IL_RECT &r : SortedByLeft(labels.rects, labels.count))
        if (Wd(r) >= k && Ht(r) >= k) big.push_back(r);
    zrects::IL_UniqueRects(big, unique);
    zrects::IL_FilterRectsByShape(unique, upright, 1);
    zrects::IL_GroupNearbyRects(upright, groups, Scaled(30, x), 0, 0, 1);
    zrects::IL_SortRectsByRow(groups, rows);
    // Rows come sorted, so the first wide one ends the search. Its margin of 10 is in pixels and
    // does not grow with x.
    for (const IL_RECT &r : rows)
        if (Wd(r) > Scaled(30, x)) {
            *out = GrownClamped(r, 10, maskB);
            return IL_OK;
        }
    return IL_ERR_MEMORY;
}

// Looks on both sides of rectB for the other two fields, in the components of the filtered maskB
// combined with maskA. rectB must already be known and lie in the same orientation as the masks.
IL_API int IL_FindSideFieldRects(IL_IMAGE maskA, IL_IMAGE maskB, IL_RECT rectB, IL_RECT *rectC, IL_RECT *rectA,
                                 double x) {
    if (!Valid(maskA) || !Valid(maskB) || !rectC || !rectA) return IL_ERR_PARAM;
    Image thin;
    if (zcust::MinFilter(maskB, 3, thin) != IL_OK) return IL_ERR_MEMORY;
    IL_IMAGE c = nullptr;
    if (IL_CombineImages(thin.get(), maskA, &c, 3) != IL_OK || !c) {
        IL_FreeImage(c);
        return IL_ERR_MEMORY;
    }
    Image comb(c);
    thin.reset();
    ComponentLabels labels;
    const int rc = labels.Label(comb.get());
    if (rc != IL_OK) return rc;
    const int32_t k5 = Scaled(5, x), k10 = Scaled(10, x);
    RectList some, unique, sized, groups, rows;
    // One side of at least k5 is enough here, so thin strokes stay in the list, unlike in
    // IL_FindFirstWideRow, which asks for both sides.
    for (const IL_RECT &r : SortedByLeft(labels.rects, labels.count))
        if (Wd(r) >= k5 || Ht(r) >= k5) some.push_back(r);
    zrects::IL_UniqueRects(some, unique);
    // The area limit is half the mask width times x times k10, rounded: a width of 2000 with x = 1
    // and k10 = 10 gives 10000.
    const int64_t maxArea = int64_t(double(W(maskB)) * 0.5 * x * k10 + 0.5);
    zrects::IL_FilterRectsBySize(unique, sized, k10, 0, Scaled(100, x), 0, 0, maxArea);
    zrects::IL_GroupNearbyRects(sized, groups, Scaled(35, x), 0, 0, 1);
    zrects::IL_SortRectsByRow(groups, rows);
    for (const IL_RECT &g : rows) {
        // No break here: a later group left of rectB replaces an earlier one, so the last match
        // before the walk ends is kept. The group's centre must lie above rectB's bottom.
        if (g.right < rectB.left && CentreY(g) < rectB.bottom) *rectC = GrownClamped(g, 5, maskB);
        // The first wide group right of rectB settles rectA and ends the walk, so rows after it
        // can no longer change rectC.
        if (Wd(g) > Scaled(250, x) && g.left > rectB.right) {
            *rectA = GrownClamped(g, 1, maskB);
            break;
        }
    }
    // rc is IL_OK here even when a group was missing; that rectangle then keeps the value the
    // caller passed in.
    return rc;
}

IL_API int IL_LocateLandscapeFields(IL_IMAGE page, IL_IMAGE maskA, IL_IMAGE maskB, IL_CUST_DISPATCH_RESULT *result,
                                    double x) {
    if (!Valid(page) || !Valid(maskA) || !Valid(maskB) || !result) return IL_ERR_PARAM;
    // rectB has to be found first, as the side search measures left and right from it. Without it
    // the side fields are not looked for.
    if (IL_FindFirstWideRow(page, maskB, &result->rectB, x) != IL_OK) return IL_ERR_MEMORY;
    return IL_FindSideFieldRects(maskA, maskB, result->rectB, &result->rectC, &result->rectA, x);
}

// Decides from the first large component of the first mask whether the page is upside down, and
// hands out the page and both masks in upright position. The three outputs must be null on entry
// and are set together at the end, so a failure leaves them null.
IL_API int IL_OrientLandscapePage(IL_IMAGE page, IL_IMAGE *outPage, IL_IMAGE *outA, IL_IMAGE *outB,
                                  IL_CUST_DISPATCH_RESULT *result, double x) {
    if (!Valid(page) || !outPage || !outA || !outB || !result || *outPage || *outA || *outB) return IL_ERR_PARAM;
    IL_IMAGE a = nullptr, b = nullptr;
    int rc = IL_PrepareLandscapeMasks(page, &a, &b, x);
    // The masks get their owners before rc is tested, so one that was made before a failure is
    // released on the early return.
    Image A(a), B(b);
    if (rc != IL_OK) return rc;
    if (!A || !B) return IL_ERR_MEMORY;
    ComponentLabels labels;
    rc = labels.Label(A.get());
    if (rc != IL_OK) return rc;
    const int32_t k = Scaled(200, x);
    RectList big, unique, kept;
    for (int32_t i = 1; i <= labels.count; ++i)
        if (Wd(labels.rects[i]) >= k && Ht(labels.rects[i]) >= k) big.push_back(labels.rects[i]);
    zrects::IL_UniqueRects(big, unique);
    zrects::IL_FilterRectsBySize(unique, kept, Scaled(300, x), 0, 0, 0, Scaled(300, x), 0);
    if (kept.empty()) return IL_ERR_MEMORY;
    // Turned only when the centre lies strictly below the middle: on a page 2000 high a centre at
    // 1000 stays and one at 1001 turns.
    const bool turn = double(CentreY(kept.front())) > double(H(page)) * 0.5;
    // An upright page is copied too, so the caller gets images of its own in either case and the
    // input page stays as it is. The masks must turn with the page, or boxes found in them would
    // not fit it.
    Image p(turn ? Turned180(page) : CopyOf(page));
    Image ta(turn ? Turned180(A.get()) : CopyOf(A.get()));
    Image tb(turn ? Turned180(B.get()) : CopyOf(B.get()));
    if (!p || !ta || !tb) return IL_ERR_FAIL;
    result->rotated = turn ? 1 : 0;
    *outPage = p.release();
    *outA = ta.release();
    *outB = tb.release();
    return IL_OK;
}

// Runs orientation, search and output building on the upright copies. The rectangles left in the
// result therefore refer to the turned page when `rotated` is 1, not to the page passed in.
IL_API int IL_CustFieldsLandscape(IL_IMAGE page, const IL_CUST_DISPATCH_PARAM *param, IL_CUST_DISPATCH_RESULT *result) {
    (void)param;
    if (!Valid(page) || !result) return IL_ERR_PARAM;
    const double x = zcust::ScaleOf(page);
    IL_IMAGE p = nullptr, a = nullptr, b = nullptr;
    int rc = IL_OrientLandscapePage(page, &p, &a, &b, result, x);
    Image P(p), A(a), B(b);
    if (rc != IL_OK) return rc;
    rc = IL_LocateLandscapeFields(P.get(), A.get(), B.get(), result, x);
    if (rc == IL_OK) rc = IL_BuildLandscapeOutputs(P.get(), A.get(), B.get(), result);
    return rc;
}

// Takes an ink level from the strip just above the line, binarises the rows above the line with
// it, chains neighbouring components into text rows and returns the topmost wide one. Without a
// chain it returns a default area above the line.
IL_API int IL_MeasureLineFields(IL_IMAGE page, IL_RECT line, int32_t minLeft, IL_RECT *out, double x) {
    if (!Valid(page) || !out) return IL_ERR_PARAM;
    const int64_t h = Ht(line);
    // The strip is as high as the line box and ends at its top, cut off at the page edge: a line
    // from 50 to 130 gives rows 0 to 50. A line at row 0 leaves an empty strip, which BadBox
    // rejects.
    const IL_RECT strip{line.left, int32_t(std::max<int64_t>(0, line.top - h)), line.right, line.top};
    if (BadBox(strip, page)) return IL_ERR_MEMORY;
    uint8_t level = 128;
    {
        Image cut(zcust::Crop(page, strip));
        if (!cut) return IL_ERR_MEMORY;
        Image g;
        int rc = zcust::Gray(cut.get(), 0, g);
        if (rc != IL_OK) return rc;
        rc = IL_OtsuThresholdValue(g.get(), &level);
        if (rc != IL_OK) return rc;
    }
    const int64_t pw = W(page), ph = H(page), e = Trunc(20 * x);
    // The mask is white within e of the edges and from the line down: only
    // the rows above the line can hold components.
    const int64_t rows = std::clamp<int64_t>(line.top, 0, ph);
    RectList comps;
    // When the margins leave nothing to look at, the list stays empty and the default area below
    // is returned instead of an error.
    if (rows > e && pw > 2 * e) {
        Image above(zcust::Crop(page, {0, 0, int32_t(pw), int32_t(rows)}));
        if (!above) return IL_ERR_MEMORY;
        Image mask;
        int rc = zcust::Gray(above.get(), 0, mask);
        if (rc != IL_OK) return rc;
        above.reset();
        for (int64_t y = 0; y < rows; ++y) {
            uint8_t *row = IL_Row(mask.get(), uint32_t(y));
            if (y < e) {
                std::memset(row, 255, size_t(pw));
                continue;
            }
            std::memset(row, 255, size_t(e));
            // Otsu's level is the last of the dark class: ink is at or below it.
            for (int64_t c = e; c < pw - e; ++c) row[c] = row[c] > level ? 255 : 0;
            std::memset(row + pw - e, 255, size_t(e));
        }
        ComponentLabels labels;
        rc = labels.Label(mask.get());
        if (rc != IL_OK) return rc;
        comps = SortedByLeft(labels.rects, labels.count);
    }
    std::vector<char> used(comps.size(), 0);
    const int64_t k = int64_t(double(h) / 3.0 + 0.5), halfW = Half(pw);
    RectList chains;
    // Components run from left to right and each start looks only at later ones. `used` marks the
    // members already joined, so they neither start a chain nor enter a second one.
    for (size_t i = 0; i < comps.size(); ++i) {
        if (used[i]) continue;
        const IL_RECT &P = comps[i];
        // A start must be wider than k, lower than the line and narrower than half the page. The
        // last component has nothing after it to join and is passed over.
        if (Wd(P) <= k || Ht(P) >= h || Wd(P) >= halfW || i + 1 >= comps.size()) continue;
        IL_RECT box = P;
        int64_t cy = CentreY(P), cx = CentreX(P);
        bool joined = false;
        for (size_t j = i + 1; j < comps.size(); ++j) {
            if (used[j]) continue;
            const IL_RECT &Q = comps[j];
            // With h = 30 and k = 10 a follower must be 11 to 29 high, wider than 10 and start
            // right of minLeft. The start itself is not held to minLeft.
            if (Ht(Q) <= h - 2 * k || Ht(Q) >= h || Wd(Q) <= k || Q.left <= minLeft) continue;
            if (!(Q.top < cy && cy < Q.bottom)) continue;
            const int64_t qx = CentreX(Q), qy = CentreY(Q);
            // For h = 30 the centres must be less than 90 apart across and less than 10 apart in
            // height.
            if (std::llabs(cx - qx) >= 3 * h || std::llabs(cy - qy) >= k) continue;
            IL_RectUnion(box, Q, &box);
            used[j] = 1;
            // Distances are measured from the member joined last, not from the start, so a long or
            // slightly sloping row can be followed across the page.
            cx = qx, cy = qy;
            joined = true;
        }
        // A component that found no partner is no chain, which keeps single specks out of the
        // result.
        if (joined) chains.push_back(box);
    }
    if (chains.empty()) {
        // The default is the area above the line with a margin of 10 * x: x = 1, a page 2000 wide
        // and a line at 400 give {10, 10, 1990, 390}.
        const int32_t m = Trunc(10 * x);
        *out = {m, m, int32_t(pw - m), line.top - m};
        return IL_OK;
    }
    // Among chains wider than half the page the topmost wins, the earlier one on a tie. If none is
    // that wide, the chain with the leftmost start is taken.
    const IL_RECT *pick = nullptr;
    for (const IL_RECT &c : chains)
        if (Wd(c) > halfW && c.top < line.top && (!pick || c.top < pick->top)) pick = &c;
    *out = pick ? *pick : chains.front();
    return IL_OK;
}

namespace {

// Cut of a gray image binarised at `level` (darker 0, others 255).
int CutAtLevel(IL_IMAGE gray, const IL_RECT &r, uint8_t level, Image &out) {
    out.reset(zcust::Crop(gray, r));
    if (!out) return IL_ERR_MEMORY;
    return IL_ThresholdReplace(out.get(), level, 0, 255, 0) == IL_OK ? IL_OK : IL_ERR_MEMORY;
}

IL_RECT Clip(const IL_RECT &r, int64_t l, int64_t t, int64_t rr, int64_t b, int64_t w, int64_t h) {
    // Grows the box by a separate amount per side and holds it within 0 to w and 0 to h; the
    // callers choose whether those limits are the last pixel or the exclusive edge.
    return {int32_t(std::clamp<int64_t>(r.left - l, 0, w)), int32_t(std::clamp<int64_t>(r.top - t, 0, h)),
            int32_t(std::clamp<int64_t>(r.right + rr, 0, w)), int32_t(std::clamp<int64_t>(r.bottom + b, 0, h))};
}

// Side part: each group of the binarised cut pasted after its own local threshold.
int SidePart(IL_IMAGE gray, const IL_RECT &side, uint8_t level, double x, Image &out) {
    Image work;
    int rc = CutAtLevel(gray, side, level, work);
    if (rc != IL_OK) return rc;
    // Two cuts of the same area: the binarised one only shows where the components are, while the
    // gray one is kept for the local threshold.
    Image plain(zcust::Crop(gray, side));
    if (!plain) return IL_ERR_MEMORY;
    const int64_t cw = W(work.get()), ch = H(work.get());
    RectList comps, groups;
    {
        ComponentLabels labels;
        rc = labels.Label(work.get());
        if (rc != IL_OK) return rc;
        const int32_t k = Scaled(2, x);
        for (int32_t i = 1; i <= labels.count; ++i) {
            const IL_RECT &r = labels.rects[i];
            // Boxes grow by 3 pixels to the left and right but not in height, which brings
            // neighbours on one row closer before grouping.
            if (Wd(r) >= k && Ht(r) >= k) comps.push_back(Clip(r, 3, 0, 3, 0, cw - 1, ch - 1));
        }
    }
    zrects::IL_GroupNearbyRects(comps, groups, 1, 5, 0, 1);
    if (groups.empty()) {
        out = std::move(work);
        return IL_OK;
    }
    Image canvas(NewGray8Like(work.get(), work->flags));
    if (!canvas) return IL_ERR_FAIL;
    for (uint32_t y = 0; y < Height(canvas.get()); ++y) std::memset(IL_Row(canvas.get(), y), 255, size_t(cw));
    for (const IL_RECT &g : groups) {
        // g5 is the area that is thresholded and g3 the part that is pasted, so pixels at the rim
        // of g3 still have neighbours around them for the local threshold.
        const IL_RECT g5 = Clip(g, 5, 5, 5, 5, cw, ch), g3 = Clip(g, 3, 3, 3, 3, cw, ch);
        if (g5.right <= g5.left || g5.bottom <= g5.top || g3.right <= g3.left || g3.bottom <= g3.top) continue;
        Image piece(zcust::Crop(plain.get(), g5));
        if (!piece) return IL_ERR_FAIL;
        IL_THRESHOLD_PARAM tp{};
        tp.radius = 30;
        tp.weight = 15;
        tp.mode = 1;
        IL_IMAGE t = nullptr;
        rc = IL_ThresholdEx(piece.get(), &t, tp);
        Image bin(t);
        if (rc != IL_OK) return rc;
        if (!bin) return IL_ERR_FAIL;
        // Trim the extra margin back to the 3-pixel one of the paste.
        const IL_RECT trim{g3.left - g5.left, g3.top - g5.top, int32_t(W(bin.get())) - (g5.right - g3.right),
                           int32_t(H(bin.get())) - (g5.bottom - g3.bottom)};
        // The cut must match g3 in size for the paste. A group starting at 100 has g5 at 95 and g3
        // at 97, so 2 columns go; one starting at 1 has both clamped to 0 and loses none.
        Image trimmed(zcust::Crop(bin.get(), trim));
        if (!trimmed) return IL_ERR_FAIL;
        rc = IL_PasteRect(canvas.get(), Word(g3.left, g3.top), Word(g3.right, g3.bottom), trimmed.get());
        if (rc != IL_OK) return rc;
    }
    out = std::move(canvas);
    return IL_OK;
}

}  // namespace

// Builds a white gray page with three parts pasted in: the side field, the line box and the area,
// each binarised in its own way. `lineBox` is also an output: it comes back grown and stays grown
// if a later step fails.
IL_API int IL_BuildFieldImageAlt(IL_IMAGE page, IL_RECT area, IL_RECT *lineBox, IL_RECT side, IL_IMAGE *out,
                                 double x) {
    if (!Valid(page) || !lineBox || !out || *out) return IL_ERR_PARAM;
    if (BadBox(area, page) || BadBox(side, page)) return IL_ERR_MEMORY;
    Image gray;
    if (zcust::Gray(page, 0, gray) != IL_OK) return IL_ERR_MEMORY;
    const int64_t pw = W(page), ph = H(page), g = Scaled(3, x);
    // Here the limits are the full width and height, not one less, since right and bottom are
    // exclusive.
    IL_RECT grown{int32_t(std::max<int64_t>(0, lineBox->left - g)), int32_t(std::max<int64_t>(0, lineBox->top - g)),
                  int32_t(std::min<int64_t>(pw, lineBox->right + g)), int32_t(std::min<int64_t>(ph, lineBox->bottom + g))};
    if (BadBox(grown, page)) return IL_ERR_MEMORY;
    *lineBox = grown;
    uint8_t level = 128;
    {
        Image cut(zcust::Crop(gray.get(), grown));
        if (!cut) return IL_ERR_MEMORY;
        level = zcust::OtsuOr128(cut.get());
    }
    Image lineBin;
    int rc = CutAtLevel(gray.get(), grown, level, lineBin);
    if (rc != IL_OK) return rc;
    Image sidePart;
    // The side field is first split at the level measured in the line box; its own groups then get
    // local thresholds.
    rc = SidePart(gray.get(), side, level, x, sidePart);
    if (rc != IL_OK) return rc;
    gray.reset();
    Image canvas(NewImage(IL_TYPE_GRAY8, nullptr, uint64_t(pw), uint64_t(ph), page->block->xres, page->block->yres,
                          page->flags & (IL_FLAG_BGR | IL_FLAG_PAD4), 0));
    if (!canvas) return IL_ERR_FAIL;
    for (int64_t y = 0; y < ph; ++y) std::memset(IL_Row(canvas.get(), uint32_t(y)), 255, size_t(pw));
    // The order of the pastes matters where the boxes overlap: side first, then line, then area,
    // so the later part is the one laid on top.
    rc = IL_PasteRect(canvas.get(), Word(side.left, side.top), Word(side.right, side.bottom), sidePart.get());
    if (rc == IL_OK)
        rc = IL_PasteRect(canvas.get(), Word(grown.left, grown.top), Word(grown.right, grown.bottom), lineBin.get());
    if (rc != IL_OK) return rc;
    Image areaCut(zcust::Crop(page, area));
    if (!areaCut) return IL_ERR_MEMORY;
    Image areaGray, areaMin;
    // The area is made gray from the page itself with kind 1, not taken from the kind 0 gray used
    // for the other two parts, and it gets its own level after the minimum filter.
    rc = zcust::Gray(areaCut.get(), 1, areaGray);
    if (rc == IL_OK) rc = zcust::MinFilter(areaGray.get(), 1, areaMin);
    if (rc != IL_OK) return rc;
    // The result code of the level search is not looked at, so 128 is the level used whenever the
    // call leaves `t` alone.
    uint8_t t = 128;
    IL_IntermodesThresholdValue(areaMin.get(), &t);
    rc = IL_ThresholdReplace(areaMin.get(), t, 0, 255, 1);
    if (rc == IL_OK) rc = IL_PasteRect(canvas.get(), Word(area.left, area.top), Word(area.right, area.bottom), areaMin.get());
    if (rc != IL_OK) return rc;
    *out = canvas.release();
    return IL_OK;
}
