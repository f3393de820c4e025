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

namespace {

constexpr int64_t kNoLimit = INT64_MAX;

// The largest gap each axis allows (kNoLimit: any).
int64_t GapLimit(int32_t max_gap, int32_t overlap) {
    int64_t l = overlap == 1 ? 0 : kNoLimit;
    if (max_gap != 0) l = std::min<int64_t>(l, max_gap);
    return l;
}

inline bool Near(const IL_RECT &g, const IL_RECT &r, int64_t hl, int64_t vl) {
    const int64_t hgap = int64_t(std::max(g.left, r.left)) - std::min(g.right, r.right);
    const int64_t vgap = int64_t(std::max(g.top, r.top)) - std::min(g.bottom, r.bottom);
    return hgap <= hl && vgap <= vl;
}

inline IL_RECT Union(const IL_RECT &g, const IL_RECT &r) {
    return {std::min(g.left, r.left), std::min(g.top, r.top), std::max(g.right, r.right), std::max(g.bottom, r.bottom)};
}

// Every rectangle against every group, as the rule reads.
void GroupPlain(const RectList &in, RectList &groups, int64_t hl, int64_t vl) {
    groups.assign(1, in.front());
    for (size_t i = 1; i < in.size(); ++i) {
        const IL_RECT &r = in[i];
        bool near_any = false;
        for (IL_RECT &g : groups)
            if (Near(g, r, hl, vl)) {
                g = Union(g, r);
                near_any = true;
            }
        if (!near_any) groups.push_back(r);
    }
}

// The same result with the groups indexed in a grid of cells: a group near a
// rectangle meets the rectangle grown by the gap limits, so only the groups
// registered in the cells under that box are tested. Groups only grow, so a
// grown group is added to its new cells and stays in its old ones.
void GroupGridded(const RectList &in, RectList &groups, int64_t hl, int64_t vl) {
    int64_t x0 = in[0].left, y0 = in[0].top, x1 = in[0].right, y1 = in[0].bottom;
    for (const IL_RECT &q : in) {
        x0 = std::min<int64_t>(x0, q.left), y0 = std::min<int64_t>(y0, q.top);
        x1 = std::max<int64_t>(x1, q.right), y1 = std::max<int64_t>(y1, q.bottom);
    }
    // Cells of about four times the box a rectangle searches (powers of two),
    // at most 1024 an axis and 4n + 64 in all; one cell on an axis without a limit.
    double mean_w = 0, mean_h = 0;
    for (const IL_RECT &q : in) mean_w += double(q.right) - q.left, mean_h += double(q.bottom) - q.top;
    mean_w /= double(in.size()), mean_h /= double(in.size());
    auto shift_for = [](int64_t span, int64_t limit, double mean) {
        if (limit == kNoLimit) return 62;
        int s = 3;
        while (s < 40 && (double(int64_t(1) << s) < 4 * (mean + 2 * double(limit) + 1) || (span >> s) >= 1024)) ++s;
        return s;
    };
    int sx = shift_for(x1 - x0, hl, mean_w), sy = shift_for(y1 - y0, vl, mean_h);
    const int64_t most = 4 * int64_t(in.size()) + 64;
    while ((((x1 - x0) >> sx) + 1) * (((y1 - y0) >> sy) + 1) > most) {
        if (((x1 - x0) >> sx) >= ((y1 - y0) >> sy))
            ++sx;
        else
            ++sy;
    }
    const int64_t gw = ((x1 - x0) >> sx) + 1, gh = ((y1 - y0) >> sy) + 1;
    auto cx = [&](int64_t x) { return int32_t(std::clamp<int64_t>((x - x0) >> sx, 0, gw - 1)); };
    auto cy = [&](int64_t y) { return int32_t(std::clamp<int64_t>((y - y0) >> sy, 0, gh - 1)); };
    // A group, and the cells it is registered in: every cell of that range.
    struct Group {
        IL_RECT box;
        int32_t x0, y0, x1, y1;
    };
    std::vector<Group> gs;
    gs.reserve(in.size());
    // Each cell a chain through `entries` (group, next entry), newest first.
    constexpr uint32_t kEnd = UINT32_MAX;
    std::vector<uint32_t> head(size_t(gw * gh), kEnd);
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    entries.reserve(in.size() * 2);
    auto add = [&](uint32_t id, int32_t x, int32_t y) {
        uint32_t &h = head[size_t(y * gw + x)];
        entries.push_back({id, h});
        h = uint32_t(entries.size() - 1);
    };
    // Registers group id in the cells of its range that lie outside old.
    auto enter = [&](uint32_t id, int32_t ox0, int32_t oy0, int32_t ox1, int32_t oy1) {
        const Group c = gs[id];
        for (int32_t y = c.y0; y <= c.y1; ++y) {
            if (y < oy0 || y > oy1) {
                for (int32_t x = c.x0; x <= c.x1; ++x) add(id, x, y);
                continue;
            }
            for (int32_t x = c.x0; x < ox0; ++x) add(id, x, y);
            for (int32_t x = ox1 + 1; x <= c.x1; ++x) add(id, x, y);
        }
    };
    auto start = [&](const IL_RECT &r) {
        gs.push_back({r, cx(r.left), cy(r.top), cx(r.right), cy(r.bottom)});
        enter(uint32_t(gs.size() - 1), 1, 1, 0, 0);
    };
    start(in.front());
    for (size_t i = 1; i < in.size(); ++i) {
        const IL_RECT r = in[i];
        const int32_t qx0 = cx(int64_t(r.left) - (hl == kNoLimit ? 0 : hl));
        const int32_t qx1 = hl == kNoLimit ? int32_t(gw - 1) : cx(int64_t(r.right) + hl);
        const int32_t qy0 = cy(int64_t(r.top) - (vl == kNoLimit ? 0 : vl));
        const int32_t qy1 = vl == kNoLimit ? int32_t(gh - 1) : cy(int64_t(r.bottom) + vl);
        bool near_any = false;
        for (int32_t y = qy0; y <= qy1; ++y)
            for (int32_t x = qx0; x <= qx1; ++x)
                for (uint32_t e = head[size_t(y * gw + x)]; e != kEnd; e = entries[e].second) {
                    const uint32_t id = entries[e].first;
                    Group &g = gs[id];
                    // Each group once: in the top-left cell it shares with the query.
                    // A group grown here only gains cells up and left of this one.
                    if (x != std::max(g.x0, qx0) || y != std::max(g.y0, qy0)) continue;
                    // Branch-free: near or not is a coin toss on a crowded page.
                    const bool near = Near(g.box, r, hl, vl);
                    near_any |= near;
                    const IL_RECT u = {near ? std::min(g.box.left, r.left) : g.box.left,
                                       near ? std::min(g.box.top, r.top) : g.box.top,
                                       near ? std::max(g.box.right, r.right) : g.box.right,
                                       near ? std::max(g.box.bottom, r.bottom) : g.box.bottom};
                    if (((u.left ^ g.box.left) | (u.top ^ g.box.top) | (u.right ^ g.box.right) |
                         (u.bottom ^ g.box.bottom)) == 0)
                        continue;
                    g.box = u;
                    const int32_t ox0 = g.x0, oy0 = g.y0, ox1 = g.x1, oy1 = g.y1;
                    g.x0 = cx(u.left), g.y0 = cy(u.top), g.x1 = cx(u.right), g.y1 = cy(u.bottom);
                    if (g.x0 != ox0 || g.y0 != oy0 || g.x1 != ox1 || g.y1 != oy1) enter(id, ox0, oy0, ox1, oy1);
                }
        if (!near_any) start(r);
    }
    groups.resize(gs.size());
    for (size_t k = 0; k < gs.size(); ++k) groups[k] = gs[k].box;
}

}  // namespace

void IL_GroupNearbyRects(const RectList &in, RectList &out, int32_t max_hgap, int32_t max_vgap,
                         int32_t hoverlap, int32_t voverlap) {
    if (in.empty()) return;
    const int64_t hl = GapLimit(max_hgap, hoverlap), vl = GapLimit(max_vgap, voverlap);
    // The grid needs upright rectangles (groups then only grow) and limits of
    // 0 or more (every rectangle is then near its own box).
    bool upright = hl >= 0 && vl >= 0;
    for (size_t i = 0; upright && i < in.size(); ++i) upright = in[i].left <= in[i].right && in[i].top <= in[i].bottom;
    RectList groups;
    if (upright && in.size() > 32)
        GroupGridded(in, groups, hl, vl);
    else
        GroupPlain(in, groups, hl, vl);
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
    if (labels.Boxes(image) != IL_OK || labels.count <= 0) return IL_ERR_MEMORY;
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
    const int rc = labels.Boxes(crop.get());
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
    auto before = [](const IL_RECT &a, const IL_RECT &b) {
        const int c = IL_CompareInt(&a.left, &b.left);
        return c != 0 ? c < 0 : a.top < b.top;
    };
    // The rest handed back keeps this order, so the callers' repeated calls
    // sort only once: a stable sort leaves a sorted list as it is.
    if (!std::is_sorted(list.begin(), list.end(), before)) std::stable_sort(list.begin(), list.end(), before);
    chain.push_back(list.front());
    IL_RECT R = list.front();
    double hR = R.bottom - R.top;
    int32_t cyR = IL_RectCenterY(R);
    size_t kept = 0;  // the rest moves to the front of the list, in order
    for (size_t i = 1; i < list.size(); ++i) {
        const IL_RECT p = list[i];
        const double hp = p.bottom - p.top;
        // The height test first: most of the list fails it, and the rest costs more.
        bool joins = hR * 1.5 > hp && hp > hR * 0.7;
        if (joins) {
            int32_t gx = 0;
            IL_RectGap(R, p, &gx, nullptr);
            const int32_t cyP = IL_RectCenterY(p);
            joins = gx < (R.right - R.left) * 3 &&
                    ((R.top <= cyP && cyP <= R.bottom) || (p.top <= cyR && cyR <= p.bottom));
        }
        if (joins) {
            chain.push_back(p);
            R = p;
            hR = R.bottom - R.top;
            cyR = IL_RectCenterY(R);
        } else {
            list[kept++] = p;
        }
    }
    list.resize(kept);
    return IL_OK;
}

}  // namespace zrects
