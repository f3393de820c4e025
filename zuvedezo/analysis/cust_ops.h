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
// IL_BinarizePageUpright; *topLevel (when given) receives the Otsu level of
// the page's own gray over its first `topRows` stored rows, as it comes on
// the way, or -1.
int BinarizePageUpright(IL_IMAGE page, IL_IMAGE *out, uint32_t *rotated, double s, uint32_t topRows, int *topLevel);
// IL_CustCleanPageAndField; a `level` of 0 to 255 stands for the Otsu level
// of the top rows' gray, already known.
int CleanPageAndField(IL_IMAGE image, int32_t lift, const IL_CUST_DISPATCH_PARAM *param,
                      IL_CUST_DISPATCH_RESULT *result, double s, int level);

}  // namespace zcust
