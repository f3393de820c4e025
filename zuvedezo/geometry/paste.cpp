/* A picture put into or over another.
 *
 *   IL_PasteImage     a rectangle of a source pasted into a destination in place,
 *                     after matching the source's resolution and colour type
 *   IL_AddWatermark   a picture file blended into a new copy of an image at one
 *                     of five places
 *
 * Positions and rectangles are picture coordinates (top-left first) whatever
 * the row order of either image.
 */
#include <algorithm>
#include <cstring>

#include "geometry/pixels.h"
#include "processing/proc_internal.h"
#include "zuvedezo/il_file.h"
#include "zuvedezo/il_geometry.h"

using namespace zproc;

namespace {

bool HasPalette(int t) { return t == IL_TYPE_BW || t == IL_TYPE_PAL4 || t == IL_TYPE_PAL8; }

int PaletteEntries(int t) { return t == IL_TYPE_BW ? 2 : t == IL_TYPE_PAL4 ? 16 : 256; }

// True when the source's pixels already mean the same in the destination.
bool SameStorage(const IL_IMAGE_OBJECT *a, const IL_IMAGE_OBJECT *b) {
    if (Type(a) != Type(b)) return false;
    if (!HasPalette(Type(a))) return true;
    // Only the entries the type can address are compared: 2 for 1-bit, 16 for 4-bit, 256 for
    // 8-bit. Differences beyond them don't force a conversion.
    return std::memcmp(a->block->palette, b->block->palette, PaletteEntries(Type(a)) * sizeof(IL_RGBQUAD)) == 0;
}

// The result follows the flags of like, except the handover mark. For 4-bit and 8-bit palette
// targets, its palette is passed as well.
IL_IMAGE To(IL_IMAGE img, int target, const IL_IMAGE_OBJECT *like) {
    IL_PALETTE_SELECTOR sel = IL_PALETTE_SELECTOR(uintptr_t(like->block->palette));
    const bool pal = target == IL_TYPE_PAL4 || target == IL_TYPE_PAL8;
    IL_CONVERT_OPTIONS opt = {like->flags & ~kHandover, pal ? &sel : nullptr};
    return Cleared(IL_Convert(img, target, &opt, 0, nullptr, nullptr));
}

void SwapRun(uint8_t *p, int64_t n) {
    for (int64_t i = 0; i < n; ++i, p += 3) std::swap(p[0], p[2]);
}

int Paste(IL_IMAGE source, const IL_RECT *rect, IL_IMAGE dst, const IL_PASTE_POS *pos) {
    if (!Valid(source) || !Valid(dst)) return IL_ERR_PARAM;
    // The source stays with the caller, so its handover mark is removed before any library call
    // sees it.
    source->flags &= ~kHandover;
    const int dt = Type(dst);
    if (dt == IL_TYPE_RGB48) return IL_ERR_PARAM;
    const int work = (dt == IL_TYPE_BW || dt == IL_TYPE_GRAY4 || dt == IL_TYPE_GRAY8 || dt == IL_TYPE_GRAY16)
                         ? IL_TYPE_GRAY8
                         : IL_TYPE_RGB24;
    Image held;
    IL_IMAGE c = source;
    // c is the picture in use and held owns it once it is no longer the caller's source. The next
    // image is made before held drops the previous one, so a conversion can still read c.
    auto take = [&](IL_IMAGE next) {
        held.reset(next);
        c = next;
        return next != nullptr;
    };
    if (source->block->xres != dst->block->xres || source->block->yres != dst->block->yres) {
        if (!take(Cleared(IL_ResizeByResolution(source, dst->block->xres, dst->block->yres, 0, nullptr, nullptr))))
            return IL_ERR_FAIL;
    }
    // Through the working type, then into the destination's own type, so the
    // destination keeps its record and every pixel outside the rectangle.
    if (!SameStorage(c, dst)) {
        // A palette picture going into a page with another palette becomes RGB24 here and is then
        // mapped to the destination's palette below. A picture already in the working type skips
        // this step.
        if (Type(c) != work && !take(To(c, work, dst))) return IL_ERR_FAIL;
        if (dt != work && !take(To(c, dt, dst))) return IL_ERR_FAIL;
    }
    const int64_t x = pos ? pos->x : 0, y = pos ? pos->y : 0;
    const int64_t cw = Width(c), ch = Height(c);
    // The whole converted picture must fit at x, y, not just the rectangle. At x = 30, a width of
    // 80 in a 100-pixel destination leaves it untouched and still returns IL_OK.
    if (x < 0 || y < 0 || x + cw > int64_t(Width(dst)) || y + ch > int64_t(Height(dst))) return IL_OK;
    IL_RECT r = rect ? *rect : IL_RECT{0, 0, int32_t(Width(source)), int32_t(Height(source))};
    const int64_t l = std::max<int64_t>(r.left, 0), t = std::max<int64_t>(r.top, 0);
    const int64_t rr = std::min<int64_t>(r.right, cw), b = std::min<int64_t>(r.bottom, ch);
    if (rr <= l || b <= t) return IL_OK;
    const int bits = IL_BitsPerPixel(dt);
    // SameStorage doesn't compare channel order, so an unconverted RGB24 source can still differ
    // from the destination in kBgr.
    const bool swap = dt == IL_TYPE_RGB24 && ((c->flags ^ dst->flags) & kBgr);
    for (int64_t row = t; row < b; ++row) {
        uint8_t *d = IL_Row(dst, uint32_t(y + row - t));
        zgeom::CopyPixels(d, x, IL_Row(c, uint32_t(row)), l, rr - l, bits);
        if (swap) SwapRun(d + x * 3, rr - l);
    }
    return IL_OK;
}

int Watermark(IL_IMAGE image, const char *path, int32_t position, uint32_t weight, IL_IMAGE *out) {
    if (!Valid(image) || (Type(image) != IL_TYPE_GRAY8 && Type(image) != IL_TYPE_RGB24) || !path || !out || *out)
        return IL_ERR_PARAM;
    // Only the low byte counts, as a percentage: 0x132 is read as 0x32, which is 50.
    const uint32_t pw = weight & 0xFF;
    if (pw > 100) return IL_ERR_PARAM;
    int format = IL_FormatFromExtension(path);
    if (format >= 5) return IL_ERR_PARAM;
    IL_IMAGE read = nullptr;
    const int rc = IL_ReadImage(&read, path, &format, 1, image->flags & ~kHandover, 0, nullptr, nullptr);
    // Taken over before rc is checked, so an image left by a failed read is released too.
    Image wm(Cleared(read));
    if (rc != IL_OK) return rc;
    if (!wm) return IL_ERR_FAIL;
    if (Type(wm.get()) != Type(image)) {
        wm.reset(To(wm.get(), Type(image), image));
        if (!wm) return IL_ERR_FAIL;
    }
    const int64_t W = Width(image), H = Height(image);
    if (int64_t(Width(wm.get())) > W || int64_t(Height(wm.get())) > H) {
        // Each side is limited separately, so proportions can change: 400 by 50 on a 200 by 100
        // image becomes 200 by 50.
        const int64_t nw = std::min<int64_t>(W, Width(wm.get())), nh = std::min<int64_t>(H, Height(wm.get()));
        wm.reset(Cleared(IL_Resize(wm.get(), int(nw), int(nh), 0, nullptr, nullptr)));
        if (!wm) return IL_ERR_FAIL;
    }
    const int64_t w = Width(wm.get()), h = Height(wm.get());
    const bool bu = image->flags & kBottomUp;
    // Area: first column and top picture row; the centred rows are counted in stored rows.
    int64_t left = (W - w) / 2, top = 0;
    // The two row orders differ when H - h is odd. For H = 101 and h = 50, midStored is 25, so the
    // top picture row is 25 top-down but 26 bottom-up.
    const int64_t midStored = (H - h) / 2, mid = bu ? H - midStored - h : midStored;
    bool area = true;
    switch (position) {
        case 0: top = mid; break;
        case 1: top = 0; break;
        case 2: top = H - h; break;
        case 3: left = 0, top = mid; break;
        case 4: left = W - w, top = mid; break;
        // Other positions blend nothing, and the result is a plain copy of the image.
        default: area = false;
    }
    Image res(NewImage(Type(image), nullptr, W, H, image->block->xres, image->block->yres, image->flags, 0,
                       image->block->stride));
    if (!res) return IL_ERR_FAIL;
    std::memcpy(res->block->palette, image->block->palette, sizeof image->block->palette);
    // One block copy is enough because the new image was requested with the same size, flags and
    // stride.
    std::memcpy(res->block->rows, image->block->rows, size_t(image->block->stride) * image->block->height);
    if (area) {
        const int bpp = IL_BytesPerPixel(Type(image));
        const bool swap = bpp == 3 && ((wm->flags ^ image->flags) & kBgr);
        // The weight belongs to the image, not the mark. At 30, a mark sample of 200 over 100
        // gives (200 * 70 + 100 * 30) / 100 = 170; at 100 the mark vanishes.
        const uint32_t keep = pw, mark = 100 - pw;
        for (int64_t i = 0; i < h; ++i) {
            uint8_t *d = IL_Row(res.get(), uint32_t(top + i)) + left * bpp;
            const uint8_t *s = IL_Row(wm.get(), uint32_t(i));
            for (int64_t k = 0; k < w * bpp; ++k) {
                // Mirrors the index within each pixel: 0, 1, 2 read 2, 1, 0, and 3 reads 5.
                const int64_t sk = swap ? (k - k % 3) + (2 - k % 3) : k;
                d[k] = uint8_t((s[sk] * mark + d[k] * keep) / 100);
            }
        }
    }
    *out = Cleared(res.release());
    return IL_OK;
}

}  // namespace

IL_API int IL_PasteImage(IL_IMAGE source, const IL_RECT *rect, IL_IMAGE destination, const IL_PASTE_POS *pos) {
    // Exceptions stop here and become IL_ERR_MEMORY, whatever their type.
    try {
        return Paste(source, rect, destination, pos);
    } catch (...) {
        return IL_ERR_MEMORY;
    }
}

IL_API int IL_AddWatermark(IL_IMAGE image, const char *path, int32_t position, uint32_t weight, IL_IMAGE *out) {
    try {
        return Watermark(image, path, position, weight, out);
    } catch (...) {
        return IL_ERR_MEMORY;
    }
}
