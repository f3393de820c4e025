/* Gray-level jumps as black marks, and the reserved slot beside them.
 *
 *   IL_GradientEdgeMap   0 where the level differs from two columns left or two rows up
 *   IL_ReservedSlot124   reserved, -32767
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "processing/proc_internal.h"
#include "zuvedezo/il_colour.h"

using namespace zproc;

IL_API int IL_GradientEdgeMap(IL_IMAGE image, int32_t grayMode, uint32_t t1, uint32_t t2, IL_IMAGE *out) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    if (Type(image) != IL_TYPE_GRAY8 && Type(image) != IL_TYPE_RGB24) return IL_ERR_PARAM;
    KeepInput keep(image);
    // A gray input is read in place: the map never writes to it.
    Image gray;
    const IL_IMAGE_OBJECT *g = image;
    uint32_t stride = 0;
    if (Type(image) == IL_TYPE_RGB24) {
        IL_IMAGE c = nullptr;
        if (IL_ConvertToGray(image, &c, grayMode) != IL_OK || !c) return IL_ERR_FAIL;
        gray.reset(Cleared(c));
        g = gray.get();
        stride = g->block->stride;
    }
    Image r(NewImage(IL_TYPE_GRAY8, nullptr, Width(g), Height(g), g->block->xres, g->block->yres, g->flags, 0,
                     stride));
    if (!r) return IL_ERR_FAIL;
    const uint8_t a = uint8_t(t1 & 0xFF), b = uint8_t(t2 & 0xFF);
    const uint32_t W = Width(g), H = Height(g);
    const size_t pad = size_t(r->block->stride) - W;
    // Branch-free byte loops: the compiler runs them 32 pixels at a time.
    for (uint32_t y = 0; y < H; ++y) {
        const uint8_t *s = StoredRow(g, y);
        const uint8_t *up = b && y >= 2 ? StoredRow(g, y - 2) : nullptr;
        uint8_t *d = StoredRow(r.get(), y);
        std::memset(d, 255, a ? std::min<uint32_t>(W, 2) : W);
        if (pad) std::memset(d + W, 255, pad);
        if (a)
            for (uint32_t x = 2; x < W; ++x) {
                const uint8_t p = s[x], q = s[x - 2];
                d[x] = uint8_t(p > q ? p - q : q - p) > a ? 0 : 255;
            }
        if (up)
            for (uint32_t x = 0; x < W; ++x) {
                const uint8_t p = s[x], q = up[x];
                d[x] = uint8_t(p > q ? p - q : q - p) > b ? 0 : d[x];
            }
    }
    *out = r.release();
    return IL_OK;
}

IL_API int IL_ReservedSlot124(void) { return IL_ERR_MEMORY; }
