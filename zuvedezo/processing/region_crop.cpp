/* Region cut-out.
 *
 *   IL_CropRegion   any rectangle of a one- or three-byte image, the outside filled with a colour
 */
#include <utility>

#include "processing/proc_internal.h"
#include "zuvedezo/il_page.h"

using namespace zproc;

// Weak: where the geometry area's definition is linked too, that one is used.
IL_API __attribute__((weak)) int IL_CropRegion(IL_IMAGE image, IL_IMAGE *out, uint64_t first, uint64_t end,
                                                uint32_t fill) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    const int bpp = IL_BitsPerPixel(Type(image));
    if (bpp != 8 && bpp != 24) return IL_ERR_PARAM;
    // Each corner packs x in the low and y in the high 32 bits, both signed: 0x0000000AFFFFFFFB is
    // x -5, y 10. Widening to 64 bits keeps the size subtraction from overflowing.
    const int64_t x0 = int32_t(uint32_t(first)), y0 = int32_t(uint32_t(first >> 32));
    const int64_t x1 = int32_t(uint32_t(end)), y1 = int32_t(uint32_t(end >> 32));
    // The end corner is exclusive, so equal coordinates mean an empty region and are refused.
    if (x1 <= x0 || y1 <= y0) return IL_ERR_PARAM;
    const int K = bpp / 8;
    Image res(NewImage(Type(image), image->block->palette, uint64_t(x1 - x0), uint64_t(y1 - y0), image->block->xres,
                       image->block->yres, image->flags | IL_FLAG_PAD4, 0));
    if (!res) {
        // A handed-over input is consumed on this failure as well as on success, but the argument
        // errors above leave it with the caller.
        if (image->flags & kHandover) IL_FreeImage(image);
        return IL_ERR_FAIL;
    }
    std::memcpy(res->block->palette, image->block->palette, sizeof image->block->palette);
    uint8_t colour[3] = {uint8_t(fill), uint8_t(fill >> 8), uint8_t(fill >> 16)};
    // The fill has its first channel in the lowest byte. The result inherits the input's channel
    // order, so blue-first images need the ends exchanged.
    if (K == 3 && (image->flags & kBgr)) std::swap(colour[0], colour[2]);
    const int64_t w = Width(image), h = Height(image);
    for (int64_t y = y0; y < y1; ++y) {
        uint8_t *d = IL_Row(res.get(), uint32_t(y - y0));
        // Null marks a row wholly outside the image, which is then filled with the colour.
        const uint8_t *s = (y >= 0 && y < h) ? IL_Row(image, uint32_t(y)) : nullptr;
        for (int64_t x = x0; x < x1; ++x, d += K) {
            if (s && x >= 0 && x < w)
                std::memcpy(d, s + size_t(x) * K, size_t(K));
            else
                std::memcpy(d, colour, size_t(K));
        }
    }
    *out = res.release();
    // Freed only now, because the loop reads its rows.
    if (image->flags & kHandover) IL_FreeImage(image);
    return IL_OK;
}
