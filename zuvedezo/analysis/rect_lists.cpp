/* Rectangle-list operations.
 *
 *   IL_GroupNearbyRects    nearby rectangles grouped in one pass
 *   IL_FilterRectsBySize   rectangles within width, height and area limits
 */
#include "analysis/rect_lists.h"

#include <algorithm>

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

}  // namespace zrects
