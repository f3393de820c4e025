// Customer-analysis operations that hand rectangle lists (not exported).
#pragma once

#include "analysis/rect_lists.h"
#include "zuvedezo/il_cust.h"

namespace zcust {

// Line rectangles of a field form from its line mask; 0, -32765, -32767.
int IL_FindLineRects(IL_IMAGE lineMask, IL_IMAGE page, zrects::RectList &out, double s);
// The four cross marks of a page: top left, top right, bottom left, bottom right.
int IL_FindPageMarks(IL_IMAGE page, zrects::RectList &marks);
// Level of the valley rule on the whole of an 8-bit gray image; the
// three-peak choice from `threePeakFrom` levels on (6, or 5 for kind 3's field).
uint8_t ValleyLevel(IL_IMAGE gray, size_t threePeakFrom, double s);

}  // namespace zcust
