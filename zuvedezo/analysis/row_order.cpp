/* Copies in a chosen row order.
 *
 *   IL_CopyWithRowOrder   copy stored top-down (0) or bottom-up (1); never consumes the input
 */
#include "processing/proc_internal.h"
#include "zuvedezo/il_analysis.h"
#include "zuvedezo/il_colour.h"

using namespace zproc;

IL_API int IL_CopyWithRowOrder(IL_IMAGE image, int32_t order, IL_IMAGE *out) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    const bool bottom_up = order & 1;
    // The hand-over flag is cleared while copying on both roads, so the input is never freed.
    KeepInput keep(image);
    if (bottom_up != bool(image->flags & kBottomUp)) {
        const uint32_t flags = (image->flags & (IL_FLAG_PAD4 | IL_FLAG_BGR)) | (bottom_up ? kBottomUp : 0);
        IL_IMAGE c = nullptr;
        if (IL_ToPlainBuffer(image, &c, flags) != 0 || !c) {
            IL_FreeImage(c);
            return IL_ERR_MEMORY;
        }
        *out = c;
        return IL_OK;
    }
    IL_IMAGE c = IL_CopyRect(image, nullptr, 0, nullptr, nullptr);
    if (!c) return IL_ERR_MEMORY;
    *out = c;
    return IL_OK;
}
