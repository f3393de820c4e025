// Customer-analysis operations that hand rectangle lists (not exported).
#pragma once

#include "analysis/cust_internal.h"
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
// What the upright binarisation hands on of a 24-bit page as it reads it:
// the Otsu level of the page's own gray over its first `topRows` stored rows
// (or -1), and, once that is known, the page's rows [first, end) in order
// from row 0 to `fn` (when given), while they are at hand.
struct TopLevelRows {
    uint32_t topRows = 0;
    void (*fn)(void *ctx, uint8_t level, uint32_t first, uint32_t end) = nullptr;
    void *ctx = nullptr;
    int level = -1;
};
// IL_BinarizePageUpright, handing on `top` when given.
int BinarizePageUpright(IL_IMAGE page, IL_IMAGE *out, uint32_t *rotated, double s, TopLevelRows *top);

// The cleaned page of IL_CustCleanPageAndField, written row by row: white
// within `m` of every edge, lifted by `add` where the mean gray reaches
// `level`; `kept`, when not null, receives the same rows.
void CleanRows(IL_IMAGE image, uint8_t level, uint8_t add, int64_t m, IL_IMAGE page, IL_IMAGE kept, uint32_t first,
               uint32_t end);
// The cleaned page (and its second copy) made ahead, and the level it was made at.
struct CleanedAhead {
    zproc::Image page, kept;
    uint8_t level = 0;
    uint32_t rows = 0;  // rows made, from the top
};
// IL_CustCleanPageAndField; a `level` of 0 to 255 stands for the Otsu level
// of the top rows' gray, already known; `ahead`, when complete at that level,
// holds the cleaned page already made.
int CleanPageAndField(IL_IMAGE image, int32_t lift, const IL_CUST_DISPATCH_PARAM *param,
                      IL_CUST_DISPATCH_RESULT *result, double s, int level, CleanedAhead *ahead);

}  // namespace zcust
