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
// Component rectangles of an 8-bit gray image sorted by left; those with a
// side of at least m appended. 0, -32765, -32767 (no component too).
int IL_GetComponentRects(IL_IMAGE image, int32_t m, RectList &out);
// Rows of components (the list filled from the image when empty), appended in row order.
int IL_FindComponentRows(IL_IMAGE image, RectList &in, RectList &out, int32_t m, int32_t gap);
// Mode 1 width <= height, 0 width >= height, others all.
void IL_FilterRectsByShape(const RectList &in, RectList &out, int32_t mode);
void IL_FilterRectsByRelation(const RectList &in, const IL_RECT &ref, RectList &out);
void IL_MergeOverlappingRects(const RectList &in, RectList &out);
void IL_UniqueRects(const RectList &in, RectList &out);
// By top, then left; a repeated top-left is dropped.
void IL_SortRectsByRow(const RectList &in, RectList &out);
int IL_TightenContentBox(IL_IMAGE image, const IL_RECT *region, IL_RECT *out, int32_t margin, double s);
// Two-level image of the text-row searches: IL_ThresholdEx mode 1, window 40, weight 20.
int TextRowMask(IL_IMAGE image, IL_IMAGE *out);
// Column order (left across columns, then top, then taller first), equal
// ones dropped; appended to `out`. The array form skips entry 0 (the background).
void IL_SortRectsByColumn(const RectList &in, RectList &out);
void IL_SortRectArrayByColumn(const IL_RECT *array, int32_t count, RectList &out);
// Moves one text row out of `list` (sorted by left first) into the empty `chain`.
int IL_ChainComponents(IL_IMAGE image, RectList &list, RectList &chain);

}  // namespace zrects
