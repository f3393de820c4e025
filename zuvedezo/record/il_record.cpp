/* The image record: creation, destruction, creation from caller rows,
 * versioned parameter records, area fills and the shared small routines.
 *
 *   IL_CreateImage, IL_CreateImageAlt, IL_DestroyImage, IL_FreeImage
 *   IL_CreateImageFromBuffer, IL_CreateImageFromBufferAlt
 *   IL_CopyVersionedRecord
 *   IL_FillArea, IL_FillAreaPhysical
 *   IL_ProgressStep, IL_DiffuseErrorForward, IL_DiffuseErrorBackward, IL_Clamp
 *   IL_BuiltinPalette, IL_BlockSize
 */
#include <cmath>
#include <cstring>
#include <mutex>

#include "record/il_units.h"
#include "zuvedezo/il_record.h"

namespace ilrec {

// Rounds to the nearest whole pixel per metre by adding a half before the cast cuts the fraction:
// 96 dpi gives 3779.53 + 0.5, so 3780. The negated test also sends NaN to 0, and large values stop
// at the int32 maximum because casting them would be undefined.
int32_t dpi_to_ppm(double dpi) {
    const double v = dpi * 100.0 / 2.54 + 0.5;
    if (!(v > 0)) return 0;
    return v >= 2147483647.0 ? 2147483647 : (int32_t)v;
}

}  // namespace ilrec

namespace {

// Each table has 256 entries even where fewer are used, so the 256-entry copy made for an 8-bit
// image stays inside whichever table was picked.
struct Palettes {
    IL_RGBQUAD cube[256];    // codes 1 and 3
    IL_RGBQUAD rgb884[256];  // code 2
    IL_RGBQUAD p676[256];    // code 4
    IL_RGBQUAD vga16[256];   // code 5 (16 used)
    IL_RGBQUAD zero[256];    // code 255
};

// Takes red, green, blue but stores blue first, the member order of IL_RGBQUAD; the reserved byte
// is zero.
IL_RGBQUAD rgbq(int r, int g, int b) {
    return IL_RGBQUAD{(uint8_t)b, (uint8_t)g, (uint8_t)r, 0};
}

// Built on the first call and shared from then on. C++ runs the initialiser of a local static once
// even when threads race, so no lock is needed, and pointers into the tables stay valid after the
// call returns.
const Palettes &palettes() {
    static const Palettes p = [] {
        Palettes t{};
        // White is laid down first because the loops below leave a tail: the cube sets 216 entries
        // and p676 sets 252.
        for (int i = 0; i < 256; ++i) t.cube[i] = t.p676[i] = rgbq(255, 255, 255);
        // Red varies fastest: r=1, g=2, b=3 lands at 3*36 + 2*6 + 1 = 121 and holds (51, 102,
        // 153).
        for (int b = 0; b < 6; ++b)
            for (int g = 0; g < 6; ++g)
                for (int r = 0; r < 6; ++r) t.cube[b * 36 + g * 6 + r] = rgbq(r * 51, g * 51, b * 51);
        const int rg8[8] = {0, 36, 73, 109, 146, 182, 219, 255};
        const int b4[4] = {0, 85, 170, 255};
        // Here blue varies fastest, and 8*8*4 fills all 256 entries. Pure red (r=7) is entry 224.
        for (int r = 0; r < 8; ++r)
            for (int g = 0; g < 8; ++g)
                for (int b = 0; b < 4; ++b) t.rgb884[r * 32 + g * 4 + b] = rgbq(rg8[r], rg8[g], b4[b]);
        const int g7[7] = {0, 43, 85, 128, 170, 213, 255};
        // Same order as the cube, but seven green levels make the blue step 42, so entries 252 to
        // 255 stay white.
        for (int b = 0; b < 6; ++b)
            for (int g = 0; g < 7; ++g)
                for (int r = 0; r < 6; ++r) t.p676[b * 42 + g * 6 + r] = rgbq(r * 51, g7[g], b * 51);
        // (blue, green, red) as listed for the standard 16-colour palette.
        const uint8_t v[16][3] = {{0, 0, 0},       {0, 0, 128},   {0, 128, 0},   {0, 128, 128},
                                  {128, 0, 0},     {128, 0, 128}, {128, 128, 0}, {128, 128, 128},
                                  {192, 192, 192}, {0, 0, 255},   {0, 255, 0},   {0, 255, 255},
                                  {255, 0, 0},     {255, 0, 255}, {255, 255, 0}, {255, 255, 255}};
        for (int i = 0; i < 16; ++i) t.vga16[i] = IL_RGBQUAD{v[i][0], v[i][1], v[i][2], 0};
        return t;
    }();
    return p;
}

// Palette arguments carry either a real address or a small built-in code cast to a pointer. Null
// counts as code 0, so the result must be checked before the pointer is read.
bool is_code(const IL_RGBQUAD *p) { return (uintptr_t)p < 256; }

/* Builds an image; `bw_always` forces the black/white palette for bilevel images. */
IL_IMAGE create(int type, const IL_RGBQUAD *palette, uint32_t width, uint32_t stride, uint32_t height,
                uint32_t xdpi, uint32_t ydpi, uint32_t flags, uint32_t tag, bool bw_always, bool clear = true) {
    if (type < 0 || type > 8) return nullptr;
    const Palettes &pal = palettes();
    const IL_RGBQUAD *src = nullptr;  // entries to copy, or null
    // From here on -1 means a real palette address; 0 to 255 is a code, with null as 0.
    int code = is_code(palette) ? (int)(uintptr_t)palette : -1;
    // Accepted for every type and tested first, so the per-type code checks below do not refuse
    // it.
    if (code == IL_PAL_ZERO) {
        src = pal.zero;
    } else if (type == IL_TYPE_PAL4) {
        if (code == IL_PAL_VGA16)
            src = pal.vga16;
        else if (code >= 0)
            return nullptr;  // null or a code that does not belong to this type
        else
            src = palette;
    } else if (type == IL_TYPE_PAL8) {
        // For 8-bit palette images null is refused like an unknown code: they have no default
        // palette to fall back on.
        if (code == 1 || code == 3)
            src = pal.cube;
        else if (code == 2)
            src = pal.rgb884;
        else if (code == 4)
            src = pal.p676;
        else if (code >= 0)
            return nullptr;
        else
            src = palette;
    } else if (type == IL_TYPE_BW && code < 0 && !bw_always) {
        src = palette;
    }
    // Also drops the zero palette chosen above, so the Alt calls give black and white whatever
    // palette argument they receive.
    if (bw_always && type == IL_TYPE_BW) src = nullptr;

    const int bpp = IL_BitsPerPixel(type);
    // Whole bytes per row, computed in 64 bits so that a wide image cannot wrap. Ten 24-bit pixels
    // need 30 bytes, and IL_FLAG_PAD4 then raises a computed stride to 32. A stride given by the
    // caller is used as it is, unpadded.
    const uint64_t min_stride = ((uint64_t)bpp * width + 7) / 8;
    uint64_t s = stride;
    if (s == 0) {
        s = min_stride;
        if (flags & IL_FLAG_PAD4) s = (s + 3) & ~(uint64_t)3;
    } else if (s < min_stride) {
        return nullptr;  // rows would overlap
    }
    // Must come before the cast below, which would cut a longer stride down to a small wrong one:
    // at 48 bits per pixel the largest widths need more than 32 bits.
    if (s > 0xFFFFFFFFull) return nullptr;
    const uint64_t size = IL_BlockSize((uint32_t)s, height);
    if (size == 0) return nullptr;

    // An image is two allocations, this object and the block with header and rows. If the second
    // fails, the first is freed before returning.
    auto *img = static_cast<IL_IMAGE_OBJECT *>(IL_Calloc(sizeof(IL_IMAGE_OBJECT), tag, 0));
    if (!img) return nullptr;
    // Flags are stored as given, IL_FLAG_HANDOVER included; internal callers that must not set it
    // mask it out before calling.
    img->flags = flags;
    if (type != IL_TYPE_RGB24 && type != IL_TYPE_RGB48) img->flags &= ~(uint32_t)IL_FLAG_BGR;
    auto *blk = static_cast<IL_IMAGE_BLOCK *>(clear ? IL_Calloc((uint32_t)size, tag, 0)
                                                    : ilrec::alloc_uncleared((uint32_t)size));
    if (!blk) {
        IL_Free(img);
        return nullptr;
    }
    if (!clear) {
        // Header and the two bytes after the rows as a cleared block has them.
        std::memset(blk, 0, IL_BLOCK_HEADER_SIZE);
        // The size includes these two bytes on top of header and rows, so this stays inside the
        // block even when the height is 0.
        std::memset(reinterpret_cast<uint8_t *>(blk) + size - 2, 0, 2);
    }
    img->block = blk;
    blk->type = (uint32_t)type;
    blk->width = width;
    blk->stride = (uint32_t)s;
    blk->height = height;
    blk->xres = xdpi;
    blk->yres = ydpi;
    // These types keep a zeroed bitmap header and palette; their size and resolution are found in
    // the block fields set above.
    if (type == IL_TYPE_RGB16 || type == IL_TYPE_GRAY16 || type == IL_TYPE_RGB48) return img;

    IL_BITMAPINFOHEADER &h = blk->bih;
    // 40 is the size of a standard BITMAPINFOHEADER. Members not set here stay zero from the
    // clearing above. IL_FLAG_BOTTOMUP does not change the sign of biHeight.
    h.biSize = 40;
    h.biWidth = (int32_t)width;
    h.biHeight = (int32_t)height;
    h.biPlanes = 1;
    h.biBitCount = (uint16_t)bpp;
    h.biXPelsPerMeter = ilrec::dpi_to_ppm(xdpi);
    h.biYPelsPerMeter = ilrec::dpi_to_ppm(ydpi);

    switch (type) {
    case IL_TYPE_BW:
        if (src) {
            // Two entries are enough for one bit per pixel. Their reserved bytes are forced to
            // zero, whereas the palette copies for the 4-bit and 8-bit types keep what the source
            // holds.
            for (int i = 0; i < 2; ++i) {
                blk->palette[i] = src[i];
                blk->palette[i].reserved = 0;
            }
        } else {
            blk->palette[0] = rgbq(0, 0, 0);
            blk->palette[1] = rgbq(255, 255, 255);
        }
        break;
    case IL_TYPE_GRAY4:
        // Steps of 16 make the last entry 240, not 255.
        for (int i = 0; i < 16; ++i) blk->palette[i] = rgbq(i * 16, i * 16, i * 16);
        break;
    case IL_TYPE_PAL4:
        if (src) std::memcpy(blk->palette, src, 16 * sizeof(IL_RGBQUAD));  // null was refused above
        break;
    case IL_TYPE_GRAY8:
        for (int i = 0; i < 256; ++i) blk->palette[i] = rgbq(i, i, i);
        break;
    case IL_TYPE_PAL8:
        if (src) std::memcpy(blk->palette, src, 256 * sizeof(IL_RGBQUAD));  // null was refused above
        break;
    default:
        break;
    }
    return img;
}

// Creates the image with a stride of its own, copies the caller's rows in, then swaps red and blue
// if the two sides differ in channel order. With null rows the result is a cleared image.
IL_IMAGE from_buffer(bool alt, const void *rows, int type, const IL_RGBQUAD *palette, uint32_t width,
                     uint32_t src_stride, uint32_t height, uint32_t xdpi, uint32_t ydpi, int src_bgr,
                     int src_bottomup, uint32_t flags, uint32_t tag) {
    IL_IMAGE img = create(type, palette, width, 0, height, xdpi, ydpi, flags & ~(uint32_t)IL_FLAG_HANDOVER, tag,
                          alt);
    if (!img || !rows) return img;
    IL_IMAGE_BLOCK *b = img->block;
    // A source stride of 0 means the source is laid out like the new image, padding included. For
    // ten 24-bit pixels with IL_FLAG_PAD4, a stride of 30 copies 30 bytes and leaves the last two
    // zero, while 0 reads 32 bytes per row.
    const size_t src_len = src_stride ? src_stride : b->stride;
    // Never read past the end of a caller's row.
    const size_t n = src_len < b->stride ? src_len : b->stride;
    const auto *src = static_cast<const uint8_t *>(rows);
    for (uint32_t y = 0; y < height; ++y) {
        // Here y counts from the top of the picture. A bottom-up source of height 3 gives its row
        // 2 for y = 0.
        const uint8_t *s = src + (size_t)(src_bottomup ? height - 1 - y : y) * src_len;
        std::memcpy(IL_Row(img, y), s, n);
    }
    const bool img_bgr = (img->flags & IL_FLAG_BGR) != 0;
    // Runs after the copy, on the image's own rows, so the caller's buffer is not changed. Stored
    // order is good enough because every row gets the same swap.
    if ((type == IL_TYPE_RGB24 || type == IL_TYPE_RGB48) && (src_bgr != 0) != img_bgr) {
        for (uint32_t y = 0; y < height; ++y) {
            uint8_t *r = b->rows + (size_t)y * b->stride;
            if (type == IL_TYPE_RGB24) {
                for (uint32_t x = 0; x < width; ++x) std::swap(r[3 * x], r[3 * x + 2]);
            } else {
                // The stride is even here: create derived it from 6 bytes per pixel, with or
                // without padding to 4. Each row therefore starts at an even offset from the
                // first.
                auto *w = reinterpret_cast<uint16_t *>(r);
                for (uint32_t x = 0; x < width; ++x) std::swap(w[3 * x], w[3 * x + 2]);
            }
        }
    }
    return img;
}

/* The image an area fill writes into: a flagged input without a callback is
 * used in place, anything else is copied. Returned images never carry 0x08. */
IL_IMAGE fill_work_image(IL_IMAGE image, IL_PROGRESS_CALLBACK progress, uint32_t tag) {
    // The flag alone decides; a callback makes no difference. The caller's image then becomes the
    // result, and a cancelled fill destroys it. Clearing the flag also means that
    // release_if_flagged does nothing for this image afterwards.
    if (image->flags & IL_FLAG_HANDOVER) {
        image->flags &= ~(uint32_t)IL_FLAG_HANDOVER;
        return image;
    }
    const IL_IMAGE_BLOCK *b = image->block;
    uint64_t size = IL_BlockSize(b->stride, b->height);
    auto *img = static_cast<IL_IMAGE_OBJECT *>(IL_Calloc(sizeof(IL_IMAGE_OBJECT), tag, 0));
    // IL_Free accepts null, so one branch covers both a failed allocation and a size that does not
    // fit.
    if (!img || size == 0) {
        IL_Free(img);
        return nullptr;
    }
    // Every byte is copied below: no need to clear first.
    img->block = static_cast<IL_IMAGE_BLOCK *>(ilrec::alloc_uncleared((uint32_t)size));
    if (!img->block) {
        IL_Free(img);
        return nullptr;
    }
    // Header, palette and padding are copied with the rows, so the copy keeps the stride and row
    // order of the source.
    std::memcpy(img->block, b, size);
    img->flags = image->flags & ~(uint32_t)IL_FLAG_HANDOVER;
    return img;
}

// Used on the failure paths of both fills: an image handed over with the flag is consumed even
// when nothing is filled, while an unflagged one remains the caller's.
void release_if_flagged(IL_IMAGE image) {
    if (image && (image->flags & IL_FLAG_HANDOVER)) IL_DestroyImage(image);
}

/* One row's worth of fill pixels for the multi-byte types; false for types that cannot be filled. */
bool fill_pixel(const IL_IMAGE_OBJECT *img, const IL_FILL_COLOR *c, uint8_t px[6], int *bytes) {
    // Colour bytes arrive as red, green, blue and are turned round here for BGR images, so the
    // span fill can copy the pattern blindly.
    const uint8_t *v = c->bytes;
    const bool bgr = (img->flags & IL_FLAG_BGR) != 0;
    switch (img->block->type) {
    case IL_TYPE_GRAY8:
        px[0] = v[0];
        *bytes = 1;
        return true;
    case IL_TYPE_RGB24:
        px[0] = bgr ? v[2] : v[0];
        px[1] = v[1];
        px[2] = bgr ? v[0] : v[2];
        *bytes = 3;
        return true;
    case IL_TYPE_GRAY16:
    case IL_TYPE_RGB16:
        // Two-byte pixels are taken as already packed; IL_FLAG_BGR has no effect on them.
        std::memcpy(px, v, 2);
        *bytes = 2;
        return true;
    case IL_TYPE_RGB48: {
        uint16_t w[3];
        // Copied through a local array because the colour bytes need not be aligned for 16-bit
        // access. The swap exchanges whole samples and leaves the byte order within each alone.
        std::memcpy(w, v, 6);
        if (bgr) std::swap(w[0], w[2]);
        std::memcpy(px, w, 6);
        *bytes = 6;
        return true;
    }
    // Bilevel images also end up here, so callers test for them first and write bits instead. The
    // 4-bit types and 8-bit palette images are refused.
    default:
        return false;
    }
}

// The highest bit of a byte is its leftmost pixel: x = 10 is byte 1, mask 0x20. The range is half
// open, and an empty one writes nothing.
void set_bits(uint8_t *row, int64_t from, int64_t to, bool one) {
    for (int64_t x = from; x < to; ++x) {
        uint8_t m = (uint8_t)(0x80u >> (x & 7));
        if (one)
            row[x >> 3] |= m;
        else
            row[x >> 3] &= (uint8_t)~m;
    }
}

/* Fills columns [from, to) of a stored row with a prepared pixel pattern. */
void fill_span(uint8_t *row, int64_t from, int64_t to, const uint8_t *pattern, int bytes) {
    // An empty span is normal, for instance a margin of zero width.
    if (to <= from) return;
    if (bytes == 1) {
        std::memset(row + from, pattern[0], (size_t)(to - from));
        return;
    }
    uint8_t *p = row + from * bytes;
    for (int64_t x = from; x < to; ++x, p += bytes) std::memcpy(p, pattern, (size_t)bytes);
}

}  // namespace

// Returns a pointer into the shared tables, which the caller must not free. Codes are not matched
// to an image type here, as they are on creation; an unknown code gives null.
IL_API const IL_RGBQUAD *IL_BuiltinPalette(int code) {
    const Palettes &p = palettes();
    switch (code) {
    case 1:
    case 3: return p.cube;
    case 2: return p.rgb884;
    case 4: return p.p676;
    case 5: return p.vga16;
    case 255: return p.zero;
    default: return nullptr;
    }
}

// Zero is the failure value and cannot be a real size, since even an empty image counts header and
// trailing bytes. The 32-bit limit matches the size argument of the allocation hooks.
IL_API uint64_t IL_BlockSize(uint32_t stride, uint32_t height) {
    uint64_t size = (uint64_t)stride * height + IL_BLOCK_HEADER_SIZE + 2;
    return size > 0xFFFFFFFFull ? 0 : size;
}

// Rows may hold whatever the memory held before, so the caller must write every byte it later
// relies on. The null palette gives bilevel images black and white, and makes the 4-bit and 8-bit
// palette types fail.
IL_IMAGE ilrec::create_uncleared(int type, uint32_t width, uint32_t height, uint32_t xdpi, uint32_t ydpi,
                                uint32_t flags) {
    return create(type, nullptr, width, 0, height, xdpi, ydpi, flags & ~(uint32_t)IL_FLAG_HANDOVER, 0, false, false);
}

IL_IMAGE ilrec::create_padding_cleared(int type, uint32_t width, uint32_t height, uint32_t xdpi, uint32_t ydpi,
                                      uint32_t flags) {
    IL_IMAGE img = create_uncleared(type, width, height, xdpi, ydpi, flags);
    if (!img) return nullptr;
    // Ten 24-bit pixels use 30 bytes, so with a stride of 32 two bytes per row are cleared.
    // Counting is in whole bytes: spare bits inside the last used byte of a bilevel or 4-bit row
    // are left for the caller to write.
    const size_t used = (size_t(IL_BitsPerPixel(type)) * width + 7) / 8, stride = img->block->stride;
    if (stride > used)
        for (uint32_t y = 0; y < height; ++y) std::memset(img->block->rows + size_t(y) * stride + used, 0, stride - used);
    return img;
}

// A bilevel image takes its two colours from a real palette pointer; null gives black and white.
IL_API IL_IMAGE IL_CreateImage(int type, const IL_RGBQUAD *palette, uint32_t width, uint32_t stride,
                               uint32_t height, uint32_t xdpi, uint32_t ydpi, uint32_t flags, uint32_t tag) {
    return create(type, palette, width, stride, height, xdpi, ydpi, flags, tag, false);
}

// Differs from IL_CreateImage for bilevel images alone, where the palette argument is ignored.
IL_API IL_IMAGE IL_CreateImageAlt(int type, const IL_RGBQUAD *palette, uint32_t width, uint32_t stride,
                                  uint32_t height, uint32_t xdpi, uint32_t ydpi, uint32_t flags, uint32_t tag) {
    return create(type, palette, width, stride, height, xdpi, ydpi, flags, tag, true);
}

// The block goes first because its address is held in the object. Large blocks may be kept by
// IL_Free for reuse instead of returning to the system.
IL_API void IL_DestroyImage(IL_IMAGE image) {
    if (!image || !image->block) return;
    IL_Free(image->block);
    image->block = nullptr;
    IL_Free(image);
}

IL_API void IL_FreeImage(IL_IMAGE image) { IL_DestroyImage(image); }

// Palette rules are those of IL_CreateImage, and IL_FLAG_HANDOVER is removed from the flags.
IL_API IL_IMAGE IL_CreateImageFromBuffer(const void *rows, int type, const IL_RGBQUAD *palette, uint32_t width,
                                         uint32_t src_stride, uint32_t height, uint32_t xdpi, uint32_t ydpi,
                                         int src_bgr, int src_bottomup, uint32_t flags, uint32_t tag) {
    return from_buffer(false, rows, type, palette, width, src_stride, height, xdpi, ydpi, src_bgr, src_bottomup,
                       flags, tag);
}

// As above, with the palette rules of IL_CreateImageAlt.
IL_API IL_IMAGE IL_CreateImageFromBufferAlt(const void *rows, int type, const IL_RGBQUAD *palette,
                                            uint32_t width, uint32_t src_stride, uint32_t height, uint32_t xdpi,
                                            uint32_t ydpi, int src_bgr, int src_bottomup, uint32_t flags,
                                            uint32_t tag) {
    return from_buffer(true, rows, type, palette, width, src_stride, height, xdpi, ydpi, src_bgr, src_bottomup,
                       flags, tag);
}

// Lets caller and library be built with different lengths of the same record. With dst_size 16,
// known_size 12 and a 20-byte source, bytes 12 to 19 of the source must be zero, 12 bytes are
// copied and the last 4 of the destination are cleared.
IL_API int IL_CopyVersionedRecord(void *dst, int dst_size, const void *src, int src_size, int null_ok,
                                  int min_size, int known_size, int max_size) {
    // The destination is left untouched, so whatever the caller put there beforehand stands.
    if (!src && null_ok && dst) return IL_OK;
    if (!dst || !src || dst_size < 0 || src_size < 0 || src_size < min_size) return IL_ERR_PARAM;
    if (src_size > max_size) return IL_ERR_VERSION;
    int copy_len = dst_size < known_size ? dst_size : known_size;
    if (copy_len < 0) copy_len = 0;
    const auto *s = static_cast<const uint8_t *>(src);
    // A non-zero byte past the part that is copied means the caller set a field that would be
    // silently lost, so the record is refused.
    for (int i = copy_len; i < src_size; ++i)
        if (s[i] != 0) return IL_ERR_VERSION;
    // A shorter, older source gives fewer bytes; the fields it lacks become zero in the
    // destination.
    int n = copy_len < src_size ? copy_len : src_size;
    std::memcpy(dst, src, (size_t)n);
    std::memset(static_cast<uint8_t *>(dst) + n, 0, (size_t)(dst_size - n));
    return IL_OK;
}

// Returns 0 when the callback asks to stop, otherwise 1. The callback runs when the whole
// percentage rises above the last one: with a total of 200 and a last value of 0, step 1 is silent
// and step 2 reports 1 percent.
IL_API int IL_ProgressStep(int *last_percent, int done, int total, IL_PROGRESS_CALLBACK progress, void *user) {
    if (!progress) return 1;
    // The 64-bit product matters once done passes about 21 million, where done * 100 no longer
    // fits an int. A total of zero or less counts as finished.
    int percent = total > 0 ? (int)((int64_t)done * 100 / total) : 100;
    // With no place to remember the last value, every call with a non-negative percentage reports.
    int last = last_percent ? *last_percent : -1;
    if (percent > last) {
        if (last_percent) *last_percent = percent;
        if (progress(total, done, user) == 0) return 0;
    }
    return 1;
}

// Fills a half-open rectangle given in picture coordinates, or the whole image when rect is null.
// A flagged input is used up whatever the outcome; an unflagged one is copied and left unchanged.
IL_API IL_IMAGE IL_FillArea(IL_IMAGE image, const IL_RECT *rect, const IL_FILL_COLOR *color, uint32_t tag,
                            IL_PROGRESS_CALLBACK progress, void *user) {
    if (!image || !image->block || !color) {
        release_if_flagged(image);
        return nullptr;
    }
    const IL_IMAGE_BLOCK *b = image->block;
    IL_RECT r{0, 0, (int32_t)b->width, (int32_t)b->height};
    if (rect) {
        r = *rect;
        // A rectangle reaching outside the image is refused, not clipped. The comparison is made
        // in 64 bits because the right edge is signed and the width is not.
        if (r.left < 0 || r.top < 0 || !(r.left < r.right) || !(r.top < r.bottom) || (int64_t)r.right > b->width ||
            (int64_t)r.bottom > b->height) {
            release_if_flagged(image);
            return nullptr;
        }
    }
    const uint32_t type = b->type;
    uint8_t px[6] = {0};
    int bytes = 0;
    // Two-byte RGB pixels are refused here, although fill_pixel can build them for
    // IL_FillAreaPhysical.
    if (type != IL_TYPE_BW && (type == IL_TYPE_RGB16 || !fill_pixel(image, color, px, &bytes))) {
        release_if_flagged(image);
        return nullptr;
    }
    // Must follow the checks above: taking over a flagged image clears its flag, after which
    // release_if_flagged would no longer free it.
    IL_IMAGE work = fill_work_image(image, progress, tag);
    if (!work) {
        // Only the copying path can fail, and there the input is unflagged, so it stays with the
        // caller.
        release_if_flagged(image);
        return nullptr;
    }
    IL_IMAGE_BLOCK *w = work->block;
    const int rows = r.bottom - r.top;
    // Bottom-up images store the last picture row first. With height 100, rows 10 to 29 are stored
    // at 70 to 89, so the start is 100 - 30 = 70; the column range needs no change.
    const int first = (work->flags & IL_FLAG_BOTTOMUP) ? (int)w->height - r.bottom : r.top;
    int last_percent = 0;
    for (int i = 0; i < rows; ++i) {
        uint8_t *row = w->rows + (size_t)(first + i) * w->stride;
        // Any non-zero first colour byte sets the bits, whereas IL_FillAreaPhysical looks at its
        // top bit alone: 0x01 sets bits here and clears them there.
        if (type == IL_TYPE_BW)
            set_bits(row, r.left, r.right, color->bytes[0] != 0);
        else
            fill_span(row, r.left, r.right, px, bytes);
        if (progress && !IL_ProgressStep(&last_percent, i + 1, rows, progress, user)) {
            IL_DestroyImage(work);
            return nullptr;
        }
    }
    return work;
}

// Fills the margins around an inner rectangle and keeps the pixels inside it. Ownership of the
// input follows IL_FillArea.
IL_API IL_IMAGE IL_FillAreaPhysical(IL_IMAGE image, const IL_MARGINS *margins, const IL_FILL_COLOR *color,
                                    uint32_t tag, IL_PROGRESS_CALLBACK progress, void *user) {
    if (!image || !image->block || !margins || !color) {
        release_if_flagged(image);
        return nullptr;
    }
    const IL_IMAGE_BLOCK *b = image->block;
    const uint32_t type = b->type;
    if (type == IL_TYPE_GRAY4 || type == IL_TYPE_PAL4 || type == IL_TYPE_PAL8 || type > 8) {
        release_if_flagged(image);
        return nullptr;
    }
    // Units 0 and 1 scale with the resolution of the matching axis: 2.54 in unit 1 at 300 dpi is
    // 300 pixels. Units 3 and 4 use fixed factors, and any other unit is taken as pixels with the
    // fraction cut off.
    auto to_px = [&](double v, bool horizontal) -> int64_t {
        double dpi = horizontal ? b->xres : b->yres;
        double p;
        switch (margins->unit) {
        case 0: p = v * dpi; break;
        case 1: p = v * dpi / 2.54; break;
        case 3: p = v * 72.0; break;
        case 4: p = v * 864.0; break;
        default: return (int64_t)v;
        }
        // Floor after adding a half rounds halves upwards for negative values too: -1.5 becomes
        // -1, where a plain cast would give 0.
        return (int64_t)std::floor(p + 0.5);
    };
    int64_t left = to_px(margins->left, true), right = to_px(margins->right, true);
    int64_t top = to_px(margins->top, false), bottom = to_px(margins->bottom, false);
    const int64_t inner_right = (int64_t)b->width - right, inner_bottom = (int64_t)b->height - bottom;
    if (!(right >= 0 && bottom >= 0 && left < inner_right && top < inner_bottom)) {
        release_if_flagged(image);
        return nullptr;
    }
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    uint8_t px[6] = {0};
    int bytes = 0;
    if (type != IL_TYPE_BW && !fill_pixel(image, color, px, &bytes)) {
        release_if_flagged(image);
        return nullptr;
    }
    IL_IMAGE work = fill_work_image(image, progress, tag);
    if (!work) {
        release_if_flagged(image);
        return nullptr;
    }
    IL_IMAGE_BLOCK *w = work->block;
    const bool bu = (work->flags & IL_FLAG_BOTTOMUP) != 0;
    // Bands in stored-row order: for bottom-up images the top band is at the end.
    const int64_t band_top = bu ? (int64_t)w->height - inner_bottom : top;
    // For a bottom-up image of height 100 with margins of 10 at the top and 20 at the bottom, the
    // kept band is stored rows 20 to 89; rows 0 to 19 and 90 to 99 are filled whole.
    const int64_t band_bottom = bu ? (int64_t)w->height - top : inner_bottom;
    const bool one = (color->bytes[0] & 0x80) != 0;
    const int64_t width = w->width;
    int last_percent = 0;
    for (int64_t y = 0; y < (int64_t)w->height; ++y) {
        uint8_t *row = w->rows + (size_t)y * w->stride;
        const bool whole = y < band_top || y >= band_bottom;
        if (type == IL_TYPE_BW) {
            if (whole) {
                // Whole bytes first, then the rest through a mask so the padding bits after the
                // last pixel survive. Width 10 gives one full byte and the mask 0xC0.
                const int64_t full = width / 8;
                std::memset(row, one ? 0xFF : 0x00, (size_t)full);
                if (width % 8) {
                    uint8_t m = (uint8_t)(0xFF00u >> (width % 8));
                    row[full] = one ? (uint8_t)(row[full] | m) : (uint8_t)(row[full] & ~m);
                }
            } else {
                set_bits(row, 0, left, one);
                set_bits(row, inner_right, width, one);
            }
        } else if (whole) {
            fill_span(row, 0, width, px, bytes);
        } else {
            fill_span(row, 0, left, px, bytes);
            fill_span(row, inner_right, width, px, bytes);
        }
        if (progress && !IL_ProgressStep(&last_percent, (int)(y + 1), (int)w->height, progress, user)) {
            IL_DestroyImage(work);
            return nullptr;
        }
    }
    return work;
}

namespace {
// Saturates at 0 and 255, so error beyond the range of a sample is lost, not wrapped round.
inline void add_share(uint8_t *p, int share) {
    int v = *p + share;
    *p = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}
// A weight in sixteenths, rounded down. Error 10 with weight 7 gives 4, and error -10 gives -5, so
// the four shares need not add up to the error: for 10 they are 4, 1, 3 and 0.
inline int share_of(int error, int weight) { return ((error * weight * 256 + 15) / 16) >> 8; }

// Spreads the error of one sample with the Floyd-Steinberg weights: 7 ahead, then 3 behind, 5
// below and 1 ahead in the next row. dir mirrors the pattern for rows scanned right to left.
// Shares falling outside the width are dropped.
void diffuse(int dir, int error, uint8_t *pos, int stride, int x, int y, int width, int height, int bpp,
             int *error_row) {
    if (!pos || bpp <= 0) return;
    const int ahead = x + dir, behind = x - dir;
    if (ahead >= 0 && ahead < width) add_share(pos + dir * bpp, share_of(error, 7));
    const bool last_row = y + 1 >= height;
    const int cols[3] = {behind, x, ahead};
    const int weights[3] = {3, 5, 1};
    for (int i = 0; i < 3; ++i) {
        int c = cols[i];
        if (c < 0 || c >= width) continue;
        int s = share_of(error, weights[i]);
        if (last_row) {
            // There is no next row to write to, so the shares add up unclamped in error_row, where
            // a caller can pick them up later. The index is column times bpp, with no channel
            // offset.
            if (error_row) error_row[c * bpp] += s;
        } else {
            add_share(pos + stride + (c - x) * bpp, s);
        }
    }
}
}  // namespace

// For rows scanned left to right; pos must point at the sample whose error is being spread.
IL_API void IL_DiffuseErrorForward(int error, uint8_t *pos, int stride, int x, int y, int width, int height,
                                   int bpp, int *error_row) {
    diffuse(1, error, pos, stride, x, y, width, height, bpp, error_row);
}

// For rows scanned right to left, where the pixel still to come is at x - 1.
IL_API void IL_DiffuseErrorBackward(int error, uint8_t *pos, int stride, int x, int y, int width, int height,
                                    int bpp, int *error_row) {
    diffuse(-1, error, pos, stride, x, y, width, height, bpp, error_row);
}

// The upper bound comes before the lower one in the arguments: IL_Clamp(300, 255, 0) is 255. The
// lower bound is tested first and wins if the two are crossed.
IL_API int IL_Clamp(int value, int high, int low) { return value < low ? low : value > high ? high : value; }
