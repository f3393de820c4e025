// Customer-analysis operations that hand rectangle lists (not exported).
#pragma once

#include "analysis/rect_lists.h"
#include "zuvedezo/il_cust.h"

namespace zcust {

// Line rectangles of a field form from its line mask; 0, -32765, -32767.
int IL_FindLineRects(IL_IMAGE lineMask, IL_IMAGE page, zrects::RectList &out, double s);
// The four cross marks of a page: top left, top right, bottom left, bottom right.
int IL_FindPageMarks(IL_IMAGE page, zrects::RectList &marks);

}  // namespace zcust
