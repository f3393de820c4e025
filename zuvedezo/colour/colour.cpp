/* Colour and channel operations.
 *
 *   IL_SetChannelValue                  one channel set to a constant, in place
 *   IL_RecolorRange, IL_RecolorRangeEx  pixels of a colour range recoloured (Ex: not isolated ones)
 *   IL_ColorKeyFilter                   pixels near a key colour pulled to a target colour
 *   IL_ConvertToGray                    ten ways from colour to gray
 *   IL_ExportPixels, IL_FreePixelBuffer three-byte pixel buffers handed out
 *   IL_ToPlainBuffer                    copy in a wanted row order, channel order and padding
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "simd/gray_rows.h"
#include "tone/tone_internal.h"

using namespace ztone;

namespace {

bool Gray8OrRgb24(const IL_IMAGE_OBJECT *img) { return Type(img) == IL_TYPE_GRAY8 || Type(img) == IL_TYPE_RGB24; }

// Colour in the image's memory order from a packed red-green-blue value.
void Unpack(const IL_IMAGE_OBJECT *img, uint32_t packed, uint8_t c[3]) {
    // Red sits in the low byte of the packed value and blue in the third, so 0x0000FF is pure red
    // and lands in c[0] or c[2], whichever Pos gives for red. The top byte is ignored.
    for (int k = 0; k < 3; ++k) c[Pos(img, k)] = uint8_t(packed >> (8 * k));
}

// Inverse of Unpack. Green is read at index 1 directly because only red and blue trade places
// between the two channel orders.
uint32_t PackedAt(const IL_IMAGE_OBJECT *img, const uint8_t *p) {
    return uint32_t(p[Pos(img, 0)]) | uint32_t(p[1]) << 8 | uint32_t(p[Pos(img, 2)]) << 16;
}

// In-range test of one pixel (gray: the red bounds only).
bool InRange(const IL_IMAGE_OBJECT *img, const uint8_t *p, const IL_COLOR_RANGE &r) {
    // Both bounds are inclusive, here and for colour, so low equal to high matches exactly one
    // value and low above high matches nothing.
    if (Type(img) == IL_TYPE_GRAY8) return p[0] >= r.low[0] && p[0] <= r.high[0];
    for (int k = 0; k < 3; ++k) {
        const uint8_t v = p[Pos(img, k)];
        if (v < r.low[k] || v > r.high[k]) return false;
    }
    return true;
}

// A gray pixel takes the low (red) byte of the colour with no weighting of the channels: 0xFF8040
// paints 64.
void Paint(const IL_IMAGE_OBJECT *img, uint8_t *p, uint32_t colour) {
    if (Type(img) == IL_TYPE_GRAY8) {
        p[0] = uint8_t(colour);
        return;
    }
    Unpack(img, colour, p);
}

// For r, g, b = 10, 200, 60: kind 1 gives the largest, 200; kind 2 the middle one, 270 - 10 - 200
// = 60; kind 3 the rounded mean, 90; kind 4 the midpoint of the extremes, 105; the default gives
// the smallest, 10. Kind 9 stretches L* from 0..100 to 0..255.
uint8_t GrayOfKind(int kind, int r, int g, int b) {
    const int lo = std::min({r, g, b}), hi = std::max({r, g, b});
    switch (kind) {
    case 1: return uint8_t(hi);
    case 2: return uint8_t(r + g + b - lo - hi);
    case 3: return uint8_t(float(r + g + b) / 3.0f + 0.5f);
    case 4: return uint8_t((lo + hi) / 2);
    case 9: {
        double L, a, bb;
        IL_RGBToLab(uint8_t(r), uint8_t(g), uint8_t(b), &L, &a, &bb);
        return uint8_t(std::clamp(L * 2.55 + 0.5, 0.0, 255.0));
    }
    default: return uint8_t(lo);
    }
}

// Gray from a 24-bit image for the kinds computed here.
IL_IMAGE GrayByKind(IL_IMAGE src, int kind) {
    // The result keeps the source's bottom-up flag, so stored row y means the same line in both
    // images and the loop needs no flipping.
    IL_IMAGE g = IL_CreateImage(IL_TYPE_GRAY8, nullptr, Width(src), 0, Height(src), src->block->xres,
                                src->block->yres, IL_FLAG_PAD4 | (src->flags & IL_FLAG_BOTTOMUP), 0);
    if (!g) return nullptr;
    const uint32_t w = Width(src), h = Height(src);
    const int ri = Pos(src, 0), bi = Pos(src, 2);
    // The caller handles 5 to 8 itself, so only kind 9 reaches the per-pixel loop. It needs to
    // know which byte is red and which is blue; GrayRow gets no channel order, and the formulas of
    // kinds 0 to 4 don't depend on it.
    const bool rowKind = kind <= 4 || kind > 9;
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t *s = Stored(src, y);
        uint8_t *d = Stored(g, y);
        if (rowKind) {
            // Any kind outside 0..9 is treated as 0.
            zsimd::GrayRow(kind < 0 || kind > 9 ? 0 : kind, s, d, w);
            continue;
        }
        for (uint32_t x = 0; x < w; ++x, s += 3) d[x] = GrayOfKind(kind, s[ri], s[1], s[bi]);
    }
    return g;
}

}  // namespace

IL_API int IL_SetChannelValue(IL_IMAGE image, uint32_t mask, uint32_t value) {
    if (!Valid(image) || (Type(image) != IL_TYPE_RGB24 && Type(image) != IL_TYPE_RGB48)) return IL_ERR_PARAM;
    const uint32_t w = Width(image), h = Height(image);
    // Only the low byte of value counts: 300 is stored as 44.
    const uint8_t v = uint8_t(value);
    const bool wide = Type(image) == IL_TYPE_RGB48;
    for (int k = 0; k < 3; ++k) {
        // Mask bits 0, 1 and 2 stand for red, green and blue whatever the memory order, since Pos
        // does the mapping: mask 5 sets red and blue. Higher bits are ignored.
        if (!(mask & (1u << k))) continue;
        const int pos = Pos(image, k);
        for (uint32_t y = 0; y < h; ++y) {
            uint8_t *row = Stored(image, y);
            for (uint32_t x = 0; x < w; ++x) {
                if (wide)
                    reinterpret_cast<uint16_t *>(row)[3 * size_t(x) + pos] = v;
                else
                    row[3 * size_t(x) + pos] = v;
            }
        }
    }
    return IL_OK;
}

IL_API int IL_RecolorRange(IL_IMAGE image, IL_IMAGE *out, IL_COLOR_RANGE range, uint32_t colour) {
    if (BadArgs(image, out) || !Gray8OrRgb24(image)) return IL_ERR_PARAM;
    // After this call only the copy is used. Each pixel is tested before it is painted and not
    // visited again, so the test sees original colours.
    IL_IMAGE work = WholeCopy(image);
    if (!work) return IL_ERR_FAIL;
    const int K = IL_ChannelCount(work);
    for (uint32_t y = 0; y < Height(work); ++y) {
        uint8_t *p = Stored(work, y);
        for (uint32_t x = 0; x < Width(work); ++x, p += K)
            if (InRange(work, p, range)) Paint(work, p, colour);
    }
    *out = work;
    return IL_OK;
}

IL_API int IL_RecolorRangeEx(IL_IMAGE image, IL_IMAGE *out, IL_COLOR_RANGE range, uint32_t colour, int32_t mode) {
    // Any mode other than 0 selects the variant that leaves isolated pixels alone.
    if (mode == 0) return IL_RecolorRange(image, out, range, colour);
    if (BadArgs(image, out) || !Gray8OrRgb24(image)) return IL_ERR_PARAM;
    const uint32_t w = Width(image), h = Height(image);
    const int K = IL_ChannelCount(image);
    std::vector<uint8_t> mask;
    try {
        // A border one cell wide stays zero around the mask, so the 3x3 sum below needs no edge
        // tests. For a 4x3 image the mask has 6x5 cells and pixel (0,0) is cell 7.
        mask.assign((size_t(w) + 2) * (size_t(h) + 2), 0);
    } catch (const std::bad_alloc &) {
        return IL_ERR_FAIL;
    }
    const size_t mw = size_t(w) + 2;
    // The mask is completed from the original before painting starts; otherwise freshly painted
    // pixels would change the neighbour count of later ones.
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t *p = Stored(image, y);
        for (uint32_t x = 0; x < w; ++x, p += K)
            if (InRange(image, p, range)) mask[(y + 1) * mw + x + 1] = 255;
    }
    IL_IMAGE work = WholeCopy(image);
    if (!work) return IL_ERR_FAIL;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t *p = Stored(work, y);
        for (uint32_t x = 0; x < w; ++x, p += K) {
            const size_t c = (y + 1) * mw + x + 1;
            if (!mask[c]) continue;
            unsigned sum = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) sum += mask[size_t(ptrdiff_t(c) + dy * ptrdiff_t(mw) + dx)];
            // The sum includes the pixel's own 255, so more than 255 means at least one of the
            // eight neighbours, diagonals included, is in range too.
            if (sum > 255) Paint(work, p, colour);
        }
    }
    *out = work;
    return IL_OK;
}

IL_API int IL_ColorKeyFilter(IL_IMAGE image, IL_IMAGE *out, uintptr_t key, uint32_t target, double tolerance) {
    if (BadArgs(image, out) || !Gray8OrRgb24(image)) return IL_ERR_PARAM;
    IL_IMAGE work = WholeCopy(image);
    if (!work) return IL_ERR_FAIL;
    *out = work;
    // Gray input succeeds with an unchanged copy.
    if (Type(work) == IL_TYPE_GRAY8) return IL_OK;
    const uint32_t k = uint32_t(key & 0xFFFFFF);
    uint8_t tc[3];
    // The target is put into the image's memory order once, so the blend can run over byte index c
    // without asking for channel positions.
    Unpack(work, target, tc);
    for (uint32_t y = 0; y < Height(work); ++y) {
        uint8_t *p = Stored(work, y);
        for (uint32_t x = 0; x < Width(work); ++x, p += 3) {
            double dh = 0, ds = 0, dv = 0;
            IL_HSVDifference(k, PackedAt(work, p), &dh, &ds, &dv);
            // A hue more than about a third of a turn away gets 2.0, above anything the formula
            // yields (at most about 0.86). Otherwise, with equal hue and saturation and dv = 0.25,
            // the distance is sqrt(0.25^2.5 / 3), about 0.10.
            const double dist =
                std::fabs(dh) > 0.334
                    ? 2.0
                    : std::sqrt((std::pow(std::pow(std::fabs(dh), 0.75), 2) + std::pow(std::pow(std::fabs(ds), 1.25), 2) +
                                 std::pow(std::pow(std::fabs(dv), 1.25), 2)) /
                                3.0);
            // This form also skips a NaN, and a tolerance of zero or less lets no pixel through,
            // so the division below has a positive divisor.
            if (!(dist < tolerance)) continue;
            // The weight falls from 1 at the key to 0 at the tolerance, as a square: at half the
            // tolerance it is 0.25, which moves a channel of 100 with target 200 to 125.
            const double wgt = (1.0 - dist / tolerance) * (1.0 - dist / tolerance);
            for (int c = 0; c < 3; ++c) p[c] = uint8_t(std::clamp(p[c] * (1.0 - wgt) + tc[c] * wgt + 0.5, 0.0, 255.0));
        }
    }
    return IL_OK;
}

IL_API int IL_ConvertToGray(IL_IMAGE image, IL_IMAGE *out, int32_t kind) {
    if (BadArgs(image, out) || (Type(image) != IL_TYPE_RGB24 && Type(image) != IL_TYPE_RGB48)) return IL_ERR_PARAM;
    const bool deep = Type(image) == IL_TYPE_RGB48;
    IL_IMAGE src = image;
    Image narrowed;
    if (deep) {
        IL_CONVERT_OPTIONS opt = {image->flags & 7u, nullptr};
        src = IL_Convert48To24(image, &opt, 0, nullptr, nullptr);
        if (!src) return IL_ERR_FAIL;
        // The narrowed copy belongs to the local holder, so its hand-over flag is cleared to keep
        // a callee from taking it as well.
        src->flags &= ~uint32_t(IL_FLAG_HANDOVER);
        narrowed.reset(src);
    }
    // Kinds 5 to 8 become 0 to 3 for the library's own gray conversion.
    if (kind >= 5 && kind <= 8) {
        IL_GRAY_PARAM gp = {kind - 5, 0, 0};
        IL_CONVERT_OPTIONS opt = {src->flags & 7u, &gp};
        // Here the converter is meant to take over the narrowed copy, so the flag goes back on and
        // the holder lets go after the call, whether or not it succeeded. Dropping only one of the
        // two steps would free the copy twice or not at all.
        if (deep) src->flags |= IL_FLAG_HANDOVER;
        IL_IMAGE g = IL_Convert24To8Gray(src, &opt, 0, nullptr, nullptr);
        if (deep) narrowed.release();
        if (!g) return deep ? IL_ERR_MEMORY : IL_ERR_FAIL;
        g->flags &= ~uint32_t(IL_FLAG_HANDOVER);
        *out = g;
        return IL_OK;
    }
    IL_IMAGE g = GrayByKind(src, kind);
    if (!g) return IL_ERR_MEMORY;
    // A 24-bit input is let go only once the gray image exists. A 48-bit input already went
    // through IL_Convert48To24 and is not touched here again.
    if (!deep) FreeIfHanded(image);
    *out = g;
    return IL_OK;
}

IL_API int IL_ExportPixels(IL_IMAGE image, uint8_t **buffer, int32_t blue_first, int32_t bottom_up, int32_t pad4) {
    // The caller's pointer must be null on entry, so an earlier buffer can't be overwritten and
    // lost.
    if (!Valid(image) || !buffer || *buffer || !Gray8OrRgb24(image)) return IL_ERR_PARAM;
    const uint32_t w = Width(image), h = Height(image);
    uint64_t row = uint64_t(w) * 3;
    // Rounds up to a multiple of four: 5 pixels take 15 bytes, padded to 16.
    if (pad4) row = (row + 3) & ~uint64_t(3);
    const uint64_t size = row * h;
    // The size is computed in 64 bits and checked before it is narrowed to 32 for the allocation.
    if (size > 0xFFFFFFF0ull) return IL_ERR_FAIL;
    uint8_t *buf = static_cast<uint8_t *>(IL_Calloc(uint32_t(std::max<uint64_t>(size, 1)), 0, 0));
    if (!buf) return IL_ERR_FAIL;
    const bool same_order = (bottom_up != 0) == ((image->flags & IL_FLAG_BOTTOMUP) != 0);
    const bool colour = Type(image) == IL_TYPE_RGB24;
    // Red and blue trade places only if the wanted order differs from the stored one; gray is
    // simply written three times.
    const bool swap = colour && ((blue_first != 0) != Bgr(image));
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t *s = Stored(image, same_order ? y : h - 1 - y);
        uint8_t *d = buf + size_t(row) * y;
        for (uint32_t x = 0; x < w; ++x, d += 3) {
            if (!colour) {
                d[0] = d[1] = d[2] = s[x];
            } else {
                d[0] = s[3 * x + (swap ? 2 : 0)];
                d[1] = s[3 * x + 1];
                d[2] = s[3 * x + (swap ? 0 : 2)];
            }
        }
    }
    *buffer = buf;
    return IL_OK;
}

// The pointer is nulled after freeing, so a second call returns a parameter error, and the
// variable can be passed to IL_ExportPixels again.
IL_API int IL_FreePixelBuffer(uint8_t **buffer) {
    if (!buffer || !*buffer) return IL_ERR_PARAM;
    IL_Free(*buffer);
    *buffer = nullptr;
    return IL_OK;
}

IL_API int IL_ToPlainBuffer(IL_IMAGE image, IL_IMAGE *out, uint32_t flags) {
    if (BadArgs(image, out)) return IL_ERR_PARAM;
    const int t = Type(image);
    if (t != IL_TYPE_BW && t != IL_TYPE_GRAY8 && t != IL_TYPE_RGB24 && t != IL_TYPE_RGB48) return IL_ERR_PARAM;
    flags &= IL_FLAG_PAD4 | IL_FLAG_BGR | IL_FLAG_BOTTOMUP;
    // A set bit in the exclusive or means the present and wanted layouts differ, so a matching
    // request moves nothing.
    const bool flip = ((image->flags ^ flags) & IL_FLAG_BOTTOMUP) != 0;
    const bool swap = (t == IL_TYPE_RGB24 || t == IL_TYPE_RGB48) && ((image->flags ^ flags) & IL_FLAG_BGR);
    const uint32_t w = Width(image), h = Height(image);
    // 48-bit images are rearranged inside a full copy, and the padding flag has no effect on them.
    if (t == IL_TYPE_RGB48) {
        IL_IMAGE c = WholeCopy(image);
        if (!c) return IL_ERR_FAIL;
        // Rows are exchanged from the outside in; with 5 rows, 0 and 4 then 1 and 3 swap and row 2
        // stays.
        if (flip)
            for (uint32_t y = 0; y < h / 2; ++y)
                std::swap_ranges(Stored(c, y), Stored(c, y) + size_t(w) * 6, Stored(c, h - 1 - y));
        if (swap)
            for (uint32_t y = 0; y < h; ++y) {
                uint16_t *p = reinterpret_cast<uint16_t *>(Stored(c, y));
                for (uint32_t x = 0; x < w; ++x) std::swap(p[3 * x], p[3 * x + 2]);
            }
        // The flags must follow the moved data, or later readers would undo the flip or swap.
        c->flags = (c->flags & ~uint32_t(IL_FLAG_BGR | IL_FLAG_BOTTOMUP)) | (flags & (IL_FLAG_BGR | IL_FLAG_BOTTOMUP));
        *out = c;
        return IL_OK;
    }
    IL_IMAGE c = IL_CreateImage(t, image->block->palette, w, 0, h, image->block->xres, image->block->yres, flags, 0);
    if (!c) return IL_ERR_FAIL;
    // Only pixel bytes are copied, because row padding may differ between the images.
    // Black-and-white rows hold 8 pixels a byte, so 10 pixels need 2 bytes.
    const size_t n = t == IL_TYPE_BW ? (size_t(w) + 7) / 8 : size_t(w) * IL_BytesPerPixel(t);
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t *d = Stored(c, flip ? h - 1 - y : y);
        std::memcpy(d, Stored(image, y), n);
        if (swap)
            for (uint32_t x = 0; x < w; ++x) std::swap(d[3 * x], d[3 * x + 2]);
    }
    // Comes after the last read of the image's rows and palette.
    FreeIfHanded(image);
    *out = c;
    return IL_OK;
}
