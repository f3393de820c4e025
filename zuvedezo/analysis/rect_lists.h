// Operations on lists of rectangles (inclusive component rectangles: width is
// right - left, height bottom - top).
#pragma once

#include <cstdint>
#include <vector>

#include "zuvedezo/il_types.h"

namespace zrects {

using RectList = std::vector<IL_RECT>;

// One pass: each rectangle joins every group it is near (gap limits 0: none;
// overlap switches 1: the gap must be 0 or less); the groups replace `out`.
void IL_GroupNearbyRects(const RectList &in, RectList &out, int32_t max_hgap, int32_t max_vgap,
                         int32_t hoverlap, int32_t voverlap);
// Appends the rectangles within the limits (a limit of 0 does not apply).
void IL_FilterRectsBySize(const RectList &in, RectList &out, int32_t min_w, int32_t min_h, int64_t min_area,
                          int32_t max_w, int32_t max_h, int64_t max_area);

}  // namespace zrects
