/* Customer-table primitives of the region-fill family.
 *
 *   IL_CustPasteImage        an image pasted into a rectangle of a copy of the page (slot 27)
 *   IL_CustDeskewSizeRatio   deskewed page and a rectangle's size per mille of it (slot 2)
 */
#include <cmath>

#include "processing/proc_internal.h"
#include "zuvedezo/il_analysis.h"
#include "zuvedezo/il_cleanup.h"
#include "zuvedezo/il_colour.h"

using namespace zproc;

namespace {

uint64_t Packed(int32_t x, int32_t y) { return (uint64_t(uint32_t(y)) << 32) | uint32_t(x); }

}  // namespace

IL_API int IL_CustPasteImage(IL_IMAGE image, IL_IMAGE *out, const IL_CUST_PASTE_PARAM *param) {
    if (!Valid(image) || !out || *out || !param || !Valid(param->pImage)) return IL_ERR_PARAM;
    // Both work top-down, so the paste lands at the same visual place for either row order.
    const uint32_t work_flags = image->flags & (IL_FLAG_PAD4 | kBgr);
    const uint32_t own_flags = image->flags & (IL_FLAG_PAD4 | kBgr | kBottomUp);
    KeepInput keep(image);
    IL_IMAGE w = nullptr, p = nullptr;
    int rc = IL_ToPlainBuffer(image, &w, work_flags);
    Image work(w);
    if (rc) return rc;
    {
        KeepInput keep_paste(param->pImage);
        rc = IL_ToPlainBuffer(param->pImage, &p, work_flags);
    }
    Image paste(p);
    if (rc) return rc;
    const IL_RECT &r = param->rcTarget;
    rc = IL_PasteRect(work.get(), Packed(r.left, r.top), Packed(r.right, r.bottom), paste.get());
    if (rc) return rc;
    paste.reset();
    rc = IL_ToPlainBuffer(work.get(), out, own_flags);
    // A handed-over page is this call's to free once the result stands.
    if (rc == IL_OK) keep.Consume();
    return rc;
}

IL_API int IL_CustDeskewSizeRatio(IL_IMAGE image, IL_IMAGE *out, double *ratios, IL_PHYSICAL_RECT rect) {
    if (!Valid(image) || !out || !ratios || rect.dRight <= 0 || rect.dBottom <= 0 || rect.dLeft > rect.dRight ||
        rect.dTop > rect.dBottom)
        return IL_ERR_PARAM;
    IL_BACKGROUND background = {};
    background.nCount = 1;
    for (int k = 0; k < 3; ++k) background.ranges[0].high[k] = 30;
    IL_DESKEW_PARAM param = {};
    param.bDeskew = 1;
    param.dMaxAngle = 15.0;
    param.nCropMethod = 1;
    param.pBackground = &background;
    if (*out) return IL_ERR_MEMORY;
    double angle = 0;
    if (IL_AutoDeskewEx(image, out, &param, &angle) != 0 || !Valid(*out)) {
        IL_FreeImage(*out);
        *out = nullptr;
        return IL_ERR_MEMORY;
    }
    double w = rect.dRight - rect.dLeft, h = rect.dBottom - rect.dTop;
    const IL_IMAGE_OBJECT *o = *out;
    if (rect.uiUnit == 0) {
        w *= o->block->xres;
        h *= o->block->yres;
    } else if (rect.uiUnit == 1) {
        w *= o->block->xres / 2.54;
        h *= o->block->yres / 2.54;
    }
    ratios[0] = std::trunc(w / Width(o) * 1000.0);
    ratios[1] = std::trunc(h / Height(o) * 1000.0);
    return IL_OK;
}
