/* Gray-level jumps as black marks, and the reserved slot beside them.
 *
 *   IL_GradientEdgeMap   0 where the level differs from two columns left or two rows up
 *   IL_ReservedSlot124   reserved, -32767
 */
#include <cstdlib>
#include <cstring>

#include "processing/proc_internal.h"
#include "zuvedezo/il_colour.h"

using namespace zproc;

IL_API int IL_GradientEdgeMap(IL_IMAGE image, int32_t grayMode, uint32_t t1, uint32_t t2, IL_IMAGE *out) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    if (Type(image) != IL_TYPE_GRAY8 && Type(image) != IL_TYPE_RGB24) return IL_ERR_PARAM;
    KeepInput keep(image);
    Image gray;
    if (Type(image) == IL_TYPE_RGB24) {
        IL_IMAGE g = nullptr;
        if (IL_ConvertToGray(image, &g, grayMode) != IL_OK || !g) return IL_ERR_FAIL;
        gray.reset(Cleared(g));
    } else {
        gray.reset(CopyOf(image));
        if (!gray) return IL_ERR_FAIL;
    }
    const IL_IMAGE_OBJECT *g = gray.get();
    Image r(NewImage(IL_TYPE_GRAY8, nullptr, Width(g), Height(g), g->block->xres, g->block->yres, g->flags, 0,
                     g->block->stride));
    if (!r) return IL_ERR_FAIL;
    std::memset(r->block->rows, 255, size_t(r->block->stride) * r->block->height);
    const int a = int(t1 & 0xFF), b = int(t2 & 0xFF);
    const uint32_t W = Width(g), H = Height(g);
    for (uint32_t y = 0; y < H; ++y) {
        const uint8_t *s = StoredRow(g, y);
        uint8_t *d = StoredRow(r.get(), y);
        if (a)
            for (uint32_t x = 2; x < W; ++x)
                if (std::abs(int(s[x]) - int(s[x - 2])) > a) d[x] = 0;
        if (b && y >= 2) {
            const uint8_t *up = StoredRow(g, y - 2);
            for (uint32_t x = 0; x < W; ++x)
                if (std::abs(int(s[x]) - int(up[x])) > b) d[x] = 0;
        }
    }
    *out = r.release();
    return IL_OK;
}

IL_API int IL_ReservedSlot124(void) { return IL_ERR_MEMORY; }
