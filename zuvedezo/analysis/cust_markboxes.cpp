/* Marked-box readers of the customer table.
 *
 *   IL_CustFindMarkedBoxes    a column of boxes at the left: each box and whether
 *                             its centre holds ink, and the text blocks beside it (slot 22)
 *   IL_CustReadMarkTemplate   a mark sheet read against a template shifted by its
 *                             anchor mark: filled, empty or unreadable per box (slot 24)
 *   IL_ReadTemplateMarks      the per-region loop of slot 24
 *   IL_ReadMarkRow            the boxes of one region and their fill
 *   IL_CustAnalyze, IL_CustMeasure   the customer list's names of slots 22 and 24
 *
 * The caller's expected counts size the allocations, so they are checked
 * against the regions before anything is allocated.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "analysis/cust_internal.h"
#include "analysis/rect_lists.h"
#include "zuvedezo/il_analysis.h"
#include "zuvedezo/il_cleanup.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_cust.h"
#include "zuvedezo/il_measure.h"
#include "zuvedezo/il_threshold.h"

using namespace zproc;
using zrects::RectList;

namespace {

int32_t Round(double v) { return int32_t(std::floor(v + 0.5)); }

double ScaleOf(IL_IMAGE image, bool lowerLimit) {
    const double dpi = image->block->xres;
    return lowerLimit && dpi <= 75 ? 1.0 : dpi / 300.0;
}

bool Version105() {
    uint16_t major = 0, minor = 0;
    RegisteredVersion(&major, &minor);
    return major > 1 || (major == 1 && minor >= 105);
}

// A cut of an inclusive rectangle; null when it does not lie in the image.
IL_IMAGE Cut(IL_IMAGE image, const IL_RECT &r) {
    return zcust::Crop(image, IL_RECT{r.left, r.top, r.right + 1, r.bottom + 1});
}

// A top-down copy of an 8-bit image (the image itself when already top-down).
int TopDown(Image &img) {
    if (!(img->flags & IL_FLAG_BOTTOMUP)) return IL_OK;
    IL_IMAGE plain = nullptr;
    const int rc = zcust::PlainOrCopy(img.get(), true, img->flags & ~uint32_t(IL_FLAG_BOTTOMUP), &plain);
    if (rc != IL_OK) return rc;
    img.reset(plain);
    return IL_OK;
}

IL_RECT Grown(const IL_RECT &r, int32_t pad, int32_t W, int32_t H) {
    return {int32_t(std::max<int64_t>(int64_t(r.left) - pad, 0)), int32_t(std::max<int64_t>(int64_t(r.top) - pad, 0)),
            int32_t(std::min<int64_t>(int64_t(r.right) + pad, W - 1)),
            int32_t(std::min<int64_t>(int64_t(r.bottom) + pad, H - 1))};
}

template <class T>
T *HeapCopy(const std::vector<T> &v) {
    if (v.empty()) return nullptr;
    T *p = static_cast<T *>(std::malloc(v.size() * sizeof(T)));
    if (p) std::memcpy(p, v.data(), v.size() * sizeof(T));
    return p;
}

int64_t Area(const IL_RECT &r) { return (int64_t(r.right) - r.left + 1) * (int64_t(r.bottom) - r.top + 1); }

}  // namespace

IL_API int IL_CustFindMarkedBoxes(IL_IMAGE image, const IL_CUST_BOX_PARAM *param, IL_CUST_BOX_RESULT *result) {
    if (!Valid(image) || !param || !result) return IL_ERR_PARAM;
    try {
        const double s = ScaleOf(image, true);
        Image bin;
        int rc = zcust::Gray(image, 0, bin);
        if (rc != IL_OK) return rc;
        if ((rc = IL_ThresholdReplace(bin.get(), 110, 0, 255, 0)) != IL_OK) return rc;
        if ((rc = TopDown(bin)) != IL_OK) return rc;
        const int32_t W = int32_t(Width(bin.get())), H = int32_t(Height(bin.get()));
        RectList comps;
        rc = zrects::IL_GetComponentRects(bin.get(), 0, comps);
        if (rc != IL_OK) return rc;
        if (comps.empty()) return IL_ERR_MEMORY;
        RectList columns;
        zrects::IL_GroupNearbyRects(comps, columns, 5, 0, 0, 0);
        if (columns.size() < 2) return IL_ERR_MEMORY;
        const IL_RECT F = *std::min_element(columns.begin(), columns.end(),
                                            [](const IL_RECT &a, const IL_RECT &b) { return a.left < b.left; });
        const int32_t d = Round(10 * s);
        RectList candidates, right;
        for (const IL_RECT &c : comps) {
            if (IL_RectContainment(&c, &F) != 0 && c.right - c.left > d && c.bottom - c.top > d) candidates.push_back(c);
            if (c.left > F.right) right.push_back(c);
        }
        // A mark lying inside a box is that box's ink, not a box of its own.
        RectList boxes;
        for (const IL_RECT &c : candidates) {
            bool inner = false;
            for (const IL_RECT &o : candidates)
                inner |= &o != &c && o.left < c.left && o.top < c.top && c.right < o.right && c.bottom < o.bottom;
            if (!inner) boxes.push_back(c);
        }
        RectList sorted, blocks, blocksSorted;
        zrects::IL_SortRectsByRow(boxes, sorted);
        zrects::IL_GroupNearbyRects(right, blocks, 20, 10, 0, 0);
        zrects::IL_SortRectsByRow(blocks, blocksSorted);
        std::vector<int32_t> marked;
        std::vector<IL_RECT> outBoxes, outBlocks;
        for (const IL_RECT &b : sorted) {
            const int32_t w = b.right - b.left, h = b.bottom - b.top;
            const int32_t cx = b.left + Round(w / 2.0), cy = b.top + Round(h / 2.0), rx = Round(w / 5.0),
                          ry = Round(h / 5.0);
            Image centre(Cut(bin.get(), IL_RECT{cx - rx, cy - ry, cx + rx, cy + ry}));
            if (!centre) return IL_ERR_FAIL;
            marked.push_back(IL_CountTransitions(centre.get()) > 0 ? 1 : 0);
            outBoxes.push_back(Grown(b, param->padBoxes, W, H));
        }
        for (const IL_RECT &b : blocksSorted) outBlocks.push_back(Grown(b, param->padBlocks, W, H));
        IL_RECT *pb = HeapCopy(outBoxes), *pk = HeapCopy(outBlocks);
        int32_t *pm = HeapCopy(marked);
        if ((!outBoxes.empty() && (!pb || !pm)) || (!outBlocks.empty() && !pk)) {
            std::free(pb), std::free(pk), std::free(pm);
            return IL_ERR_FAIL;
        }
        result->boxCount = int32_t(outBoxes.size());
        result->boxes = pb;
        result->marked = pm;
        result->blockCount = int32_t(outBlocks.size());
        result->blocks = pk;
        return IL_OK;
    } catch (...) {
        return IL_ERR_FAIL;
    }
}

// The boxes of one region and whether each is filled: 0, or -8 when the
// boxes found do not come to `expected`. The region's binary cut is read in
// the binary page at `origin`, the cut's place there: no copy of it is made.
int IL_ReadMarkRow(IL_IMAGE grayCut, IL_IMAGE binaryPage, IL_POINT32 origin, int32_t expected,
                   std::vector<int32_t> &values, RectList &boxes, double ratio) {
    constexpr int kFail = IL_ERR_NOT_FOUND;
    values.clear();
    boxes.clear();
    const double s = ScaleOf(grayCut, false);
    IL_IMAGE dark = nullptr, mask = nullptr;
    if (IL_StretchDark(grayCut, &dark, 1.25, 1.25, 1.25) != IL_OK || !dark) {
        IL_FreeImage(dark);
        return kFail;
    }
    Image darkened(dark);
    if (IL_ThresholdRange(darkened.get(), &mask, 40, 15) != IL_OK || !mask) {
        IL_FreeImage(mask);
        return kFail;
    }
    const IL_MARGINS border{2, double(Round(2 * s)), double(Round(s)), double(Round(2 * s)), double(Round(s))};
    const IL_FILL_COLOR white{{255, 255, 255, 255, 255, 255}};
    // The mask is handed over: its border is painted in place, on failure it is freed.
    mask->flags |= IL_FLAG_HANDOVER;
    Image filled(IL_FillAreaPhysical(mask, &border, &white, 0, nullptr, nullptr));
    if (!filled) return kFail;
    const int32_t W = int32_t(Width(filled.get())), H = int32_t(Height(filled.get()));
    RectList comps, sized;
    if (zrects::IL_GetComponentRects(filled.get(), 0, comps) != IL_OK) return kFail;
    for (const IL_RECT &c : comps)
        if (c.right - c.left >= Round(5 * s) && c.bottom - c.top >= Round(10 * s) && c.right - c.left <= Round(W / 2.0))
            sized.push_back(c);
    RectList merged;
    zrects::IL_MergeOverlappingRects(sized, merged);
    if (merged.empty()) return kFail;
    // Reference width: the largest box's among three or more, else the first's.
    IL_RECT refBox = merged.front();
    if (merged.size() >= 3)
        refBox = *std::max_element(merged.begin(), merged.end(),
                                   [](const IL_RECT &a, const IL_RECT &b) { return Area(a) < Area(b); });
    const int32_t ref = refBox.right - refBox.left;
    RectList kept;
    for (const IL_RECT &c : merged) {
        const int32_t w = c.right - c.left;
        if (c.bottom >= H / 2 && w > 0.5 * ref && w < 1.5 * ref) kept.push_back(c);
    }
    RectList ordered;
    zrects::IL_SortRectsByColumn(kept, ordered);
    if (ordered.empty()) return kFail;
    std::stable_sort(ordered.begin(), ordered.end(), [](const IL_RECT &a, const IL_RECT &b) { return Area(a) < Area(b); });
    const IL_RECT first = ordered.front();
    const int32_t firstW = first.right - first.left, firstH = first.bottom - first.top;
    for (IL_RECT &c : ordered)
        if (c.bottom - c.top > 2 * firstH) c.top = first.top;
    if (int64_t(ordered.size()) < expected) {
        if (ordered.size() <= 1) return kFail;
        const size_t n = ordered.size();
        for (size_t i = 1; i < n; ++i) {
            IL_RECT &c = ordered[i];
            if (c.right - c.left > 2 * firstW) {
                const IL_RECT split{c.right - firstW, c.top, c.right, c.bottom};
                c.right = c.left + firstW;
                ordered.push_back(split);
            }
        }
    }
    if (int64_t(ordered.size()) != expected) return kFail;
    RectList final;
    zrects::IL_SortRectsByColumn(ordered, final);
    if (int64_t(final.size()) != expected) return kFail;
    for (const IL_RECT &c : final) {
        const IL_RECT onPage{c.left + origin.x, c.top + origin.y, c.right + origin.x, c.bottom + origin.y};
        Image cut(Cut(binaryPage, onPage));
        if (!cut) return kFail;
        const double area = double(c.right - c.left) * double(c.bottom - c.top);
        const int32_t darkCount = IL_CountDarkPixels(cut.get(), 1);
        const bool on = area > 0 && darkCount / area > ratio;
        values.push_back(on ? 1 : 0);
        boxes.push_back(c);
    }
    return IL_OK;
}

// Every region of the template read on the page shifted by `offset`.
int IL_ReadTemplateMarks(IL_IMAGE grayCopy, IL_IMAGE binaryCopy, IL_POINT32 offset, const IL_CUST_MARK_TEMPLATE &t,
                         double ratio, IL_CUST_MARK_RESULT **out) {
    const int32_t n = t.regionCount;
    if (n == 0) return IL_OK;  // nothing to read, nothing allocated
    IL_CUST_MARK_RESULT *results = IL_CustAllocResultArray(n);
    if (!results) return IL_ERR_FAIL;
    const int32_t W = int32_t(Width(grayCopy)), H = int32_t(Height(grayCopy));
    for (int32_t i = 0; i < n; ++i) {
        const int32_t expected = t.boxCounts[i];
        results[i].count = expected;
        if (expected <= 0) continue;
        results[i].values = static_cast<int32_t *>(std::malloc(size_t(expected) * sizeof(int32_t)));
        if (!results[i].values) {
            IL_CustFreeResultArray(&results, n);
            return IL_ERR_FAIL;
        }
        const IL_RECT r = IL_OffsetRectClipped(t.regions[i], offset, W, H);
        Image g(Cut(grayCopy, r));
        std::vector<int32_t> values;
        RectList boxes;
        const IL_POINT32 origin{r.left, r.top};
        const bool read = g && IL_ReadMarkRow(g.get(), binaryCopy, origin, expected, values, boxes, ratio) == IL_OK &&
                          int32_t(values.size()) == expected;
        for (int32_t k = 0; k < expected; ++k) results[i].values[k] = read ? values[size_t(k)] : -1;
    }
    *out = results;
    return IL_OK;
}

IL_API int IL_CustReadMarkTemplate(IL_IMAGE image, const IL_CUST_MARK_PARAM *param, int32_t *side,
                                   IL_CUST_MARK_RESULT **results) {
    if (!Valid(image) || !param || !side || !results || *results) return IL_ERR_PARAM;
    try {
        const bool v105 = Version105();
        if (v105 && (param->binarizePercent < 0 || param->binarizePercent > 100 || param->fillPercent < 0 ||
                     param->fillPercent > 100))
            return IL_ERR_PARAM;
        // The untouched gray copy is only read: a top-down gray page serves as it is.
        Image converted;
        IL_IMAGE gray = image;
        int rc = IL_OK;
        if (Type(image) != IL_TYPE_GRAY8 || (image->flags & IL_FLAG_BOTTOMUP)) {
            if ((rc = zcust::Gray(image, 6, converted)) != IL_OK) return rc;
            if ((rc = TopDown(converted)) != IL_OK) return rc;
            gray = converted.get();
        }
        int32_t level = v105 && param->binarizePercent != 0 ? Round(param->binarizePercent * 2.55) : 0;
        // Otsu's level is the last one of the dark class, and the threshold
        // darkens only levels below its value: one more keeps that class ink
        // (a two-level sheet would otherwise come out all white).
        if (level == 0) level = std::min(zcust::OtsuOr128(gray) + 1, 255);
        // IL_ThresholdReplace on a copy of the gray page, in one pass.
        Image bin(zcust::ThresholdedCopy(gray, uint8_t(level)));
        if (!bin) return IL_ERR_FAIL;
        IL_POINT32 offset{};
        int32_t found = 0;
        if ((rc = IL_FindAnchorOffset(bin.get(), param, &offset, &found)) != IL_OK) return rc;
        const IL_CUST_MARK_TEMPLATE *t = found == 1 ? param->templateA : param->templateB;
        if (!t || t->regionCount < 0 || (t->regionCount > 0 && (!t->regions || !t->boxCounts))) return IL_ERR_PARAM;
        // Expected counts size the value arrays: no region can hold more boxes than pixels across.
        for (int32_t i = 0; i < t->regionCount; ++i)
            if (t->boxCounts[i] > int64_t(t->regions[i].right) - t->regions[i].left + 1) return IL_ERR_PARAM;
        const double ratio = v105 && param->fillPercent != 0 ? param->fillPercent / 100.0 : 0.55;
        IL_CUST_MARK_RESULT *out = nullptr;
        if ((rc = IL_ReadTemplateMarks(gray, bin.get(), offset, *t, ratio, &out)) != IL_OK) return rc;
        *side = found;
        if (out) {
            out[0].anchorOffset[0] = offset.x;
            out[0].anchorOffset[1] = offset.y;
        }
        *results = out;
        return IL_OK;
    } catch (...) {
        return IL_ERR_FAIL;
    }
}

// The names the customer table's first listing gave these slots.
extern "C" {
IL_API int IL_CustAnalyze(IL_IMAGE, const IL_CUST_BOX_PARAM *, IL_CUST_BOX_RESULT *)
    __attribute__((alias("IL_CustFindMarkedBoxes")));
IL_API int IL_CustMeasure(IL_IMAGE, const IL_CUST_MARK_PARAM *, int32_t *, IL_CUST_MARK_RESULT **)
    __attribute__((alias("IL_CustReadMarkTemplate")));
}
