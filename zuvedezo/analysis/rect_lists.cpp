/* Rectangle-list operations.
 *
 *   IL_GroupNearbyRects    nearby rectangles grouped in one pass
 *   IL_FilterRectsBySize   rectangles within width, height and area limits
 *   IL_GetComponentRects, IL_FindComponentRows   component rectangles and their rows
 *   IL_FilterRectsByShape, IL_FilterRectsByRelation, IL_MergeOverlappingRects,
 *   IL_UniqueRects, IL_SortRectsByRow, IL_TightenContentBox
 *   IL_ChainComponents     one text row chained from left to right
 */
#include "analysis/rect_lists.h"

#include <algorithm>

#include "processing/proc_internal.h"
#include "zuvedezo/il_measure.h"
#include "zuvedezo/il_threshold.h"

using namespace zproc;

namespace zrects {

void IL_GroupNearbyRects(const RectList &in, RectList &out, int32_t max_hgap, int32_t max_vgap,
                         int32_t hoverlap, int32_t voverlap) {
    if (in.empty()) return;
    RectList groups{in.front()};
    for (size_t i = 1; i < in.size(); ++i) {
        const IL_RECT &r = in[i];
        bool near_any = false;
        for (IL_RECT &g : groups) {
            const int64_t hgap = int64_t(std::max(g.left, r.left)) - std::min(g.right, r.right);
            const int64_t vgap = int64_t(std::max(g.top, r.top)) - std::min(g.bottom, r.bottom);
            if (hoverlap == 1 && hgap > 0) continue;
            if (voverlap == 1 && vgap > 0) continue;
            if (max_hgap != 0 && hgap > max_hgap) continue;
            if (max_vgap != 0 && vgap > max_vgap) continue;
            g = {std::min(g.left, r.left), std::min(g.top, r.top), std::max(g.right, r.right),
                 std::max(g.bottom, r.bottom)};
            near_any = true;
        }
        if (!near_any) groups.push_back(r);
    }
    out = std::move(groups);
}

void IL_FilterRectsBySize(const RectList &in, RectList &out, int32_t min_w, int32_t min_h, int64_t min_area,
                          int32_t max_w, int32_t max_h, int64_t max_area) {
    for (const IL_RECT &r : in) {
        const int64_t w = int64_t(r.right) - r.left, h = int64_t(r.bottom) - r.top, a = w * h;
        if ((min_w && w < min_w) || (min_h && h < min_h) || (min_area && a < min_area)) continue;
        if ((max_w && w > max_w) || (max_h && h > max_h) || (max_area && a > max_area)) continue;
        out.push_back(r);
    }
}

int IL_GetComponentRects(IL_IMAGE image, int32_t m, RectList &out) {
    if (!Valid(image) || Type(image) != IL_TYPE_GRAY8) return IL_ERR_PARAM;
    ComponentLabels labels;
    if (labels.Label(image) != IL_OK || labels.count <= 0) return IL_ERR_MEMORY;
    RectList sorted(labels.rects + 1, labels.rects + 1 + labels.count);
    std::stable_sort(sorted.begin(), sorted.end(), [](const IL_RECT &a, const IL_RECT &b) { return a.left < b.left; });
    for (const IL_RECT &r : sorted)
        if (m == 0 || r.right - r.left >= m || r.bottom - r.top >= m) out.push_back(r);
    return IL_OK;
}

int IL_FindComponentRows(IL_IMAGE image, RectList &in, RectList &out, int32_t m, int32_t gap) {
    if (in.empty()) {
        const int rc = IL_GetComponentRects(image, m, in);
        if (rc != IL_OK) return rc;
    }
    RectList groups;
    IL_GroupNearbyRects(in, groups, gap, 0, 0, 1);
    IL_SortRectsByRow(groups, out);
    return IL_OK;
}

void IL_FilterRectsByShape(const RectList &in, RectList &out, int32_t mode) {
    for (const IL_RECT &r : in) {
        const int64_t w = int64_t(r.right) - r.left, h = int64_t(r.bottom) - r.top;
        if ((mode == 1 && w > h) || (mode == 0 && w < h)) continue;
        out.push_back(r);
    }
}

void IL_FilterRectsByRelation(const RectList &in, const IL_RECT &ref, RectList &out) {
    for (const IL_RECT &r : in)
        if (IL_RectContainment(&r, &ref) == 1) out.push_back(r);
}

void IL_MergeOverlappingRects(const RectList &in, RectList &out) {
    if (in.empty()) return;
    const size_t start = out.size();
    out.push_back(in.front());
    for (size_t i = 1; i < in.size(); ++i) {
        bool merged = false;
        for (size_t k = start; k < out.size(); ++k) {
            if (IL_RectIntersects(&in[i], &out[k])) {
                IL_RectUnion(out[k], in[i], &out[k]);
                merged = true;
                break;
            }
        }
        if (!merged) out.push_back(in[i]);
    }
}

void IL_UniqueRects(const RectList &in, RectList &out) {
    if (in.empty()) return;
    const size_t start = out.size();
    out.push_back(in.front());
    for (size_t i = 1; i < in.size(); ++i) {
        bool nested = false;
        for (size_t k = start; k < out.size() && !nested; ++k) nested = IL_RectContainment(&in[i], &out[k]) != 0;
        if (!nested) out.push_back(in[i]);
    }
}

void IL_SortRectsByRow(const RectList &in, RectList &out) {
    RectList sorted = in;
    std::stable_sort(sorted.begin(), sorted.end(), [](const IL_RECT &a, const IL_RECT &b) {
        return a.top != b.top ? a.top < b.top : a.left < b.left;
    });
    for (size_t i = 0; i < sorted.size(); ++i) {
        if (i > 0 && sorted[i].top == sorted[i - 1].top && sorted[i].left == sorted[i - 1].left) continue;
        out.push_back(sorted[i]);
    }
}

int IL_TightenContentBox(IL_IMAGE image, const IL_RECT *region, IL_RECT *out, int32_t margin, double s) {
    if (!Valid(image) || !out) return IL_ERR_PARAM;
    Image crop;
    {
        KeepInput keep(image);
        crop.reset(Cleared(IL_CopyRect(image, region, 0, nullptr, nullptr)));
    }
    if (!crop) return IL_ERR_FAIL;
    if (Type(crop.get()) != IL_TYPE_GRAY8) {
        IL_IMAGE bw = nullptr;
        const int rc = IL_Binarize(crop.get(), &bw, 2);
        Image b(bw);
        if (rc != IL_OK) return rc;
        crop.reset(GrayCopy(b.get()));
        if (!crop) return IL_ERR_FAIL;
    }
    ComponentLabels labels;
    const int rc = labels.Label(crop.get());
    if (rc != IL_OK) return rc;
    if (labels.count <= 0) return IL_ERR_MEMORY;
    RectList rects(labels.rects + 1, labels.rects + 1 + labels.count), kept, groups;
    std::stable_sort(rects.begin(), rects.end(), [](const IL_RECT &a, const IL_RECT &b) { return a.left < b.left; });
    const int32_t k = int32_t(3 * s + 0.5);
    for (const IL_RECT &r : rects)
        if (r.right - r.left >= k || r.bottom - r.top >= k) kept.push_back(r);
    if (kept.empty()) return IL_ERR_MEMORY;
    IL_GroupNearbyRects(kept, groups, int32_t(15 * s + 0.5), 0, 0, 1);
    if (groups.empty()) return IL_ERR_MEMORY;
    IL_RECT best = groups.front();
    for (const IL_RECT &g : groups)
        if (g.bottom - g.top > best.bottom - best.top) best = g;
    if (region) best = IL_RectOffset(*region, best);
    const int64_t W = Width(image), H = Height(image);
    out->left = std::max(0, best.left - margin);
    out->top = std::max(0, best.top - margin);
    out->right = int32_t(std::min<int64_t>(int64_t(best.right) + margin, W - 1));
    out->bottom = int32_t(std::min<int64_t>(int64_t(best.bottom) + margin, H - 1));
    return IL_OK;
}

int IL_ChainComponents(IL_IMAGE, RectList &list, RectList &chain) {
    if (list.empty()) return IL_OK;
    // Equal left edges go by top, then by their place in the list (label order).
    std::stable_sort(list.begin(), list.end(), [](const IL_RECT &a, const IL_RECT &b) {
        const int c = IL_CompareInt(&a.left, &b.left);
        return c != 0 ? c < 0 : a.top < b.top;
    });
    chain.push_back(list.front());
    IL_RECT R = list.front();
    RectList rest;
    rest.reserve(list.size());
    for (size_t i = 1; i < list.size(); ++i) {
        const IL_RECT &p = list[i];
        const double hR = R.bottom - R.top, hp = p.bottom - p.top;
        int32_t gx = 0;
        IL_RectGap(R, p, &gx, nullptr);
        const int32_t cyP = IL_RectCenterY(p), cyR = IL_RectCenterY(R);
        const bool joins = hR * 1.5 > hp && hp > hR * 0.7 && gx < (R.right - R.left) * 3 &&
                           ((R.top <= cyP && cyP <= R.bottom) || (p.top <= cyR && cyR <= p.bottom));
        if (joins) {
            chain.push_back(p);
            R = p;
        } else {
            rest.push_back(p);
        }
    }
    list.swap(rest);
    return IL_OK;
}

}  // namespace zrects
