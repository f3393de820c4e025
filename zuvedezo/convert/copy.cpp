/* Copies and crops.
 *
 *   IL_CopyRect   whole image or rectangle; in-place crop of a handed-over image;
 *                 sub-byte left edges through a wider type; row-cache fallback
 */
#include <cstring>

#include "convert/convert_internal.h"
#include "record/il_units.h"

using namespace ilc;

namespace {

// Crops a handed-over image to full-width rows top..bottom-1 inside its own block.
IL_IMAGE CropInPlace(IL_IMAGE img, uint32_t top, uint32_t bottom) {
    // The record is reused rather than copied, so the caller gets the same image back; img->block
    // may point to a different address afterwards.
    IL_IMAGE_BLOCK *b = img->block;
    const uint32_t h = b->height, n = bottom - top;
    if (top == 0 && bottom >= h) return Cleared(img);
    // The rectangle counts rows from the top of the picture, while bottom-up images store the last
    // row first. With height 10, top 2 and bottom 5, the kept rows are stored at 5 to 7, so first
    // is 10 - 5 = 5.
    const uint32_t first = (img->flags & IL_FLAG_BOTTOMUP) ? h - bottom : top;
    // Source and target ranges can overlap, which rules out memcpy.
    std::memmove(b->rows, b->rows + size_t(first) * b->stride, size_t(n) * b->stride);
    b->height = n;
    if (b->bih.biSize) {
        b->bih.biHeight = int32_t(n);
        b->bih.biYPelsPerMeter = ilrec::dpi_to_ppm(b->yres);
    }
    // Keep the two spare bytes after the last row zero, as at creation.
    uint8_t *end = b->rows + size_t(n) * b->stride;
    end[0] = end[1] = 0;
    uint64_t size = uint64_t(n) * b->stride + IL_BLOCK_HEADER_SIZE + 2;
    // The block may move, so b must not be used after this; on a null result img->block keeps its
    // old pointer.
    if (void *p = IL_Realloc(b, uint32_t(size))) img->block = static_cast<IL_IMAGE_BLOCK *>(p);
    return Cleared(img);
}

// Left edge inside a byte: copy through 8-bit gray (types 0, 1) or 24-bit colour (type 2).
IL_IMAGE CopyWide(IL_IMAGE img, const IL_RECT &rc, uint32_t hint, IL_PROGRESS_CALLBACK cb, void *user) {
    const int type = int(img->block->type);
    const uint32_t flags = img->flags & 0x0F;
    IL_RGBQUAD pal[256];
    // Taken before the first conversion, which may free a flagged img; the 4-bit palette is needed
    // again for the last step.
    std::memcpy(pal, img->block->palette, sizeof pal);
    IL_CONVERT_OPTIONS opt = {flags, nullptr};
    IL_IMAGE wide = type == IL_TYPE_PAL4 ? IL_Palette4ToRgb24(img, &opt, 0, nullptr, nullptr)
                    : type == IL_TYPE_BW ? IL_Convert1To8(img, &opt, 0, nullptr, nullptr)
                                         : IL_Convert4GrayTo8(img, &opt, 0, nullptr, nullptr);
    if (!wide) return nullptr;
    // Flagging each intermediate image hands it to the next call, so nothing is freed here. The
    // nested IL_CopyRect cannot come back to this function, because 8-bit and 24-bit pixels start
    // on whole bytes.
    wide->flags |= kHandover;
    IL_IMAGE part = IL_CopyRect(wide, &rc, 0, nullptr, nullptr);
    if (!part) return nullptr;
    part->flags |= kHandover;
    IL_IMAGE out;
    if (type == IL_TYPE_BW) {
        out = IL_Convert8GrayToBilevel(part, &opt, hint, cb, user);
    } else if (type == IL_TYPE_GRAY4) {
        out = IL_Convert8GrayTo4Gray(part, &opt, hint, cb, user);
    } else {
        // The selector carries the address of the local palette, so pal has to outlive the
        // conversion call.
        IL_PALETTE_SELECTOR sel = reinterpret_cast<uintptr_t>(pal);
        IL_CONVERT_OPTIONS popt = {flags, &sel};
        out = IL_Convert24ToPalette(part, IL_TYPE_PAL4, &popt, hint, cb, user);
    }
    return Cleared(out);
}

// The copy's image: every row's pixel bytes are copied in, so only types
// without a palette skip the clearing (their padding is cleared).
IL_IMAGE Target(int type, const IL_RGBQUAD *pal, uint32_t w, uint32_t h, uint32_t xres, uint32_t yres, uint32_t flags,
                uint32_t hint) {
    if (type == IL_TYPE_BW || type == IL_TYPE_PAL4 || type == IL_TYPE_PAL8 || w > 0x7FFFFFFF || h > 0x7FFFFFFF)
        return Create(type, pal, w, h, xres, yres, flags, hint);
    const uint32_t stride = ComputedStride(type, w, flags & ~kHandover);
    // This path bypasses Create, so the same size limits are applied here before the 32-bit sizes
    // are used.
    if (!stride || IL_BlockSize(stride, h) == 0 || uint64_t(stride) * h + IL_BLOCK_HEADER_SIZE + 2 > 0xFFFFFFF0ull)
        return nullptr;
    return ilrec::create_padding_cleared(type, w, h, xres, yres, flags);
}

}  // namespace

// A flagged source is used up: it is either returned itself, possibly cropped, or released, even
// when the copy fails. An unflagged source stays with the caller.
IL_API IL_IMAGE IL_CopyRect(IL_IMAGE img, const IL_RECT *rect, uint32_t hint, IL_PROGRESS_CALLBACK cb, void *user) {
    if (!Valid(img)) return nullptr;
    IL_IMAGE_BLOCK *b = img->block;
    IL_RECT rc;
    if (rect) {
        rc = *rect;
        // Right and bottom are exclusive, and empty rectangles are refused. The sign tests come
        // before the casts, so a negative edge cannot pass as a large unsigned value.
        if (rc.left >= rc.right || rc.top >= rc.bottom || rc.left < 0 || rc.top < 0 || uint32_t(rc.right) > b->width ||
            uint32_t(rc.bottom) > b->height) {
            FreeIfFlagged(img);
            return nullptr;
        }
    } else {
        if (Flagged(img)) return Cleared(img);
        rc = {0, 0, int32_t(b->width), int32_t(b->height)};
        if (b->width > 0x7FFFFFFF || b->height > 0x7FFFFFFF) return nullptr;
    }
    if (Flagged(img) && rc.left == 0 && uint32_t(rc.right) == b->width)
        return CropInPlace(img, uint32_t(rc.top), uint32_t(rc.bottom));
    const int type = int(b->type);
    // The row loop copies whole bytes. A 1-bit crop from column 16 starts at byte 2 and can go on,
    // while one from column 19 starts inside a byte and takes the wider route.
    if ((type == IL_TYPE_BW && (rc.left & 7)) || ((type == IL_TYPE_GRAY4 || type == IL_TYPE_PAL4) && (rc.left & 1)))
        return CopyWide(img, rc, hint, cb, user);

    const uint32_t nw = uint32_t(rc.right - rc.left), nh = uint32_t(rc.bottom - rc.top);
    const int bpp = IL_BitsPerPixel(type);
    const size_t left_byte = size_t(uint64_t(rc.left) * bpp / 8);
    const size_t row_bytes = size_t((uint64_t(bpp) * nw + 7) / 8);
    // Parking may release the record, so after it only this copy is read, not b.
    SrcInfo info(img);
    RowSource rs;
    rs.img = img;
    IL_IMAGE dst = Target(type, b->palette, nw, nh, b->xres, b->yres, img->flags, hint);
    if (!dst) {
        // Only a flagged image may be moved to the row cache to make room for a second attempt;
        // the caller still owns any other.
        if (!Flagged(img)) return nullptr;
        if (!rs.Park(img, 1, cb, user)) return nullptr;
        dst = Target(type, info.palette, nw, nh, info.xres, info.yres, info.flags, hint);
        if (!dst) {
            rs.Finish();
            return nullptr;
        }
    }
    // 1-bit palettes come from the source, whatever IL_CreateImage chose.
    std::memcpy(dst->block->palette, info.palette, sizeof info.palette);
    const bool bottomup = info.flags & IL_FLAG_BOTTOMUP;
    Progress pr(cb, user);
    for (uint32_t k = 0; k < nh; ++k) {
        // The copy keeps the source's row order, so rows are taken in stored order. For height
        // 100, top 10 and bottom 30, a bottom-up source is read from stored row 70 to 89.
        uint32_t sr = bottomup ? info.height - uint32_t(rc.bottom) + k : uint32_t(rc.top) + k;
        const uint8_t *s = rs.Row(sr);
        if (!s) {
            IL_DestroyImage(dst);
            rs.Finish();
            return nullptr;
        }
        std::memcpy(dst->block->rows + size_t(k) * dst->block->stride, s + left_byte, row_bytes);
        // Parking was given the same callback, so copying from the cache reports only the second
        // half: with 10 rows, done runs from 5 to 10.
        uint64_t done = rs.cached ? nh / 2 + (k + 1) / 2 : k + 1;
        if (!pr.Step(done, nh)) {
            IL_DestroyImage(dst);
            rs.Finish();
            return nullptr;
        }
    }
    rs.Finish();
    return Cleared(dst);
}
