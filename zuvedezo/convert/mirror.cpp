/* Mirror and storage order.
 *
 *   IL_Mirror            left-right, top-bottom or both (a half turn)
 *   IL_MirrorLeftRight   one pass; sub-byte types through 8-bit gray or 24-bit colour
 *   IL_MirrorTopBottom   one pass of whole-row copies
 *   IL_FlipInPlace       reverse stored rows and/or swap red and blue, same picture
 */
#include <algorithm>
#include <cstring>

#include "convert/convert_internal.h"

using namespace ilc;

namespace {

// Builds a mirrored copy of an image row by row, or reorders the stored rows and channels of an
// existing one. LeftRight and TopBottom each supply a function for one row; MirrorFrame creates
// the result, fetches source rows through a RowSource, reports progress and cleans up on failure.
// Pass carries the callback with a base and a total, so that two passes can report as one run. The
// kHandover flag marks an image that the next step may consume, so sizes, flags and palettes are
// read before an image is passed on.
struct Pass {
    IL_PROGRESS_CALLBACK cb;
    void *user;
    uint32_t base, total;
};

// Shared frame of the two passes; row(dst_row, src_row, stored_index).
template <class RowFn>
IL_IMAGE MirrorFrame(IL_IMAGE src, uint32_t flags, uint32_t hint, const Pass &pass, bool reverse_rows, RowFn &&row) {
    // Parking consumes the source, so its size, type and palette are taken now and serve both
    // attempts at Create.
    SrcInfo info(src);
    RowSource rs;
    rs.img = src;
    IL_IMAGE dst = Create(info.type, info.palette, info.width, info.height, info.xres, info.yres, flags, hint);
    if (!dst) {
        // Only a handed-over source may be parked to retry the creation; an image the caller still
        // owns ends the call here.
        if (!Flagged(src)) return nullptr;
        if (info.height == 0) {
            IL_DestroyImage(src);
            return nullptr;
        }
        if (!rs.Park(src, 1, pass.cb, pass.user)) return nullptr;
        dst = Create(info.type, info.palette, info.width, info.height, info.xres, info.yres, flags, hint);
        if (!dst) {
            rs.Finish();
            return nullptr;
        }
    }
    std::memcpy(dst->block->palette, info.palette, sizeof info.palette);
    const uint32_t h = info.height;
    uint32_t last = 0;
    for (uint32_t r = 0; r < h; ++r) {
        const uint32_t sr = reverse_rows ? h - 1 - r : r;
        const uint8_t *s = rs.Row(sr);
        if (!s) {
            IL_DestroyImage(dst);
            rs.Finish();
            return nullptr;
        }
        row(dst->block->rows + size_t(r) * dst->block->stride, s, r);
        if (pass.cb && pass.total) {
            const uint32_t rows = r + 1;
            // The percentage only limits how often the callback runs, and 64 bits keep the product
            // from overflowing. In a half turn of 200 rows the total is 400, so the second pass
            // begins at 201 * 100 / 400 = 50.
            const uint32_t p = uint32_t((uint64_t(pass.base) + rows) * 100 / pass.total);
            if (p > last) {
                last = p;
                // With a parked source the reported count starts half way through the pass: for h
                // = 200 and 100 rows written it is base + 100 + 50.
                const uint32_t done = rs.cached ? pass.base + h / 2 + rows / 2 : pass.base + rows;
                if (pass.cb(int(pass.total), int(done), pass.user) == 0) {
                    IL_DestroyImage(dst);
                    rs.Finish();
                    return nullptr;
                }
            }
        }
    }
    rs.Finish();
    return Cleared(dst);
}

IL_IMAGE LeftRight(IL_IMAGE src, uint32_t flags, uint32_t hint, const Pass &pass) {
    if (!Valid(src)) return nullptr;
    const int type = int(src->block->type);
    // Taken before any conversion, because src is replaced by the widened image below.
    const uint32_t start_flags = src->flags & ~kHandover;
    IL_RGBQUAD pal16[16];
    std::memcpy(pal16, src->block->palette, sizeof pal16);
    const bool narrow = type == IL_TYPE_BW || type == IL_TYPE_GRAY4 || type == IL_TYPE_PAL4;
    // Pixels smaller than a byte cannot be moved by byte copies, so these types are widened,
    // mirrored and converted back.
    if (narrow) {
        IL_CONVERT_OPTIONS opt = {src->flags, nullptr};
        IL_IMAGE wide = type == IL_TYPE_BW      ? IL_Convert1To8(src, &opt, 0, nullptr, nullptr)
                        : type == IL_TYPE_GRAY4 ? IL_Convert4GrayTo8(src, &opt, 0, nullptr, nullptr)
                                                : IL_Palette4ToRgb24(src, &opt, 0, nullptr, nullptr);
        if (!wide) return nullptr;
        wide->flags |= kHandover;
        src = wide;
    }
    const int wtype = int(src->block->type);
    const uint32_t w = src->block->width;
    // Despite the name this is bytes per pixel. Pixels move whole, so the channel order inside
    // them is kept.
    const int bpp = IL_BitsPerPixel(wtype) / 8;
    IL_IMAGE out = MirrorFrame(src, flags, hint, pass, false, [&](uint8_t *d, const uint8_t *s, uint32_t) {
        if (bpp == 1) {
            for (uint32_t x = 0; x < w; ++x) d[x] = s[w - 1 - x];
        } else {
            for (uint32_t x = 0; x < w; ++x) std::memcpy(d + size_t(x) * bpp, s + size_t(w - 1 - x) * bpp, bpp);
        }
    });
    if (!out || !narrow) return out;
    out->flags |= kHandover;
    // The way back uses the source's own flags; out was created with the caller's flags and now
    // carries the handover bit too.
    IL_CONVERT_OPTIONS back = {start_flags, nullptr};
    if (type == IL_TYPE_BW) return Cleared(IL_Convert8GrayToBilevel(out, &back, 0, nullptr, nullptr));
    if (type == IL_TYPE_GRAY4) return Cleared(IL_Convert8GrayTo4Gray(out, &back, 0, nullptr, nullptr));
    IL_RGBQUAD pal[256] = {};
    std::memcpy(pal, pal16, sizeof pal16);
    // The selector is the address of this local array as an integer, so it is good only until the
    // function returns. Entries 16 to 255 are zero.
    IL_PALETTE_SELECTOR sel = reinterpret_cast<uintptr_t>(pal);
    IL_CONVERT_OPTIONS popt = {start_flags, &sel};
    return Cleared(IL_Convert24ToPalette(out, IL_TYPE_PAL4, &popt, 0, nullptr, nullptr));
}

IL_IMAGE TopBottom(IL_IMAGE src, uint32_t hint, const Pass &pass) {
    if (!Valid(src)) return nullptr;
    // Read before the frame can consume src. Rows are copied with their padding, so the result
    // needs an equal stride; it is created with the same type, width and flags.
    const size_t n = src->block->stride;
    return MirrorFrame(src, src->flags, hint, pass, true,
                       [n](uint8_t *d, const uint8_t *s, uint32_t) { std::memcpy(d, s, n); });
}

}  // namespace

IL_API IL_IMAGE IL_Mirror(IL_IMAGE image, int mode, uint32_t flags, uint32_t hint, IL_PROGRESS_CALLBACK cb,
                          void *user) {
    // Any other mode hands back the input itself, not a copy.
    if (mode < 1 || mode > 3) return image;
    if (!Valid(image)) return nullptr;
    Pass pass{cb, user, 0, image->block->height * (mode == 3 ? 2u : 1u)};
    if (mode == 2) return TopBottom(image, hint, pass);
    IL_IMAGE lr = LeftRight(image, flags, hint, pass);
    if (!lr || mode == 1) return lr;
    // The second pass counts on from the first, and the flag lets it consume the intermediate
    // image, which nobody else holds.
    pass.base = lr->block->height;
    lr->flags |= kHandover;
    return TopBottom(lr, hint, pass);
}

IL_API IL_IMAGE IL_MirrorLeftRight(IL_IMAGE image, uint32_t flags, uint32_t hint, IL_PROGRESS_CALLBACK cb,
                                   void *user) {
    if (!Valid(image)) return nullptr;
    return LeftRight(image, flags, hint, Pass{cb, user, 0, image->block->height});
}

IL_API IL_IMAGE IL_MirrorTopBottom(IL_IMAGE image, uint32_t, uint32_t hint, IL_PROGRESS_CALLBACK cb, void *user) {
    if (!Valid(image)) return nullptr;
    return TopBottom(image, hint, Pass{cb, user, 0, image->block->height});
}

IL_API int IL_FlipInPlace(IL_IMAGE image, int swapChannels, int flipRows) {
    if (!Valid(image)) return IL_ERR_PARAM;
    IL_IMAGE_BLOCK *b = image->block;
    if (flipRows == 1) {
        Buf tmp;
        if (!tmp.Alloc(b->stride ? b->stride : 1)) return IL_ERR_FAIL;
        // An odd height leaves the middle row alone: with 5 rows, 0 swaps with 4 and 1 with 3.
        for (uint32_t i = 0; i < b->height / 2; ++i) {
            uint8_t *a = b->rows + size_t(i) * b->stride, *z = b->rows + size_t(b->height - 1 - i) * b->stride;
            std::memcpy(tmp.p, a, b->stride);
            std::memcpy(a, z, b->stride);
            std::memcpy(z, tmp.p, b->stride);
        }
        // Toggling the orientation flag along with the rows keeps the picture the same, and a
        // second call undoes the first.
        image->flags ^= IL_FLAG_BOTTOMUP;
    }
    // Other types skip the swap without an error, and their flag stays as it was.
    if (swapChannels == 1 && b->type == IL_TYPE_RGB24) {
        for (uint32_t y = 0; y < b->height; ++y) {
            uint8_t *p = b->rows + size_t(y) * b->stride;
            for (uint32_t x = 0; x < b->width; ++x, p += 3) std::swap(p[0], p[2]);
        }
        image->flags ^= IL_FLAG_BGR;
    }
    return IL_OK;
}
