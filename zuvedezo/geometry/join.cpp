/* Two images put together into one.
 *
 *   IL_StitchImages, IL_StitchImagesKeep   side by side or stacked, aligned, with gap,
 *                                          border and fill colour
 *   IL_StitchPadRect                       the padding region of the smaller image
 *   IL_JoinImages                          parts trimmed from each, joined on white
 *
 * Both place picture rows (top first) whatever the row order, and size rows
 * from the pixel size, so every colour type keeps its pixels.
 */
#include <algorithm>
#include <cstring>
#include <new>

#include "geometry/pixels.h"
#include "processing/proc_internal.h"
#include "zuvedezo/il_geometry.h"

using namespace zproc;
using zgeom::CopyPixels;
using zgeom::FillPixelRun;

namespace {

// Builds one image out of two. For stitching, StitchKeep brings both inputs to a common pixel
// type, Compose lays them out on the fill colour, and the result is converted back where the first
// image's type calls for it. Compose takes the smaller image's offset from IL_StitchPadRect, so
// the rectangle callers can ask for agrees with the actual placement. Joining is handled by Join,
// which refuses inputs of different types instead of converting them. The outer functions turn
// exceptions into error results and free hand-over inputs once the work is done, whether it
// succeeded or not.
bool FitsInt32(int64_t v) { return v >= -0x7FFFFFFFll && v <= 0x7FFFFFFFll; }

bool IsPalette(int t) { return t == IL_TYPE_PAL4 || t == IL_TYPE_PAL8; }

// Compares the entries that the type can address, 16 or 256. The size comes from the first image
// alone, so both must have the same type.
bool SamePalette(const IL_IMAGE_OBJECT *a, const IL_IMAGE_OBJECT *b) {
    const size_t n = (Type(a) == IL_TYPE_PAL4 ? 16 : 256) * sizeof(IL_RGBQUAD);
    return std::memcmp(a->block->palette, b->block->palette, n) == 0;
}

// Smallest squared distance over the usable entries; on a tie the lower index wins. The largest
// possible distance, 3 * 255 * 255 = 195075, is below the starting value, so some entry is found
// for each colour.
uint8_t NearestEntry(const IL_IMAGE_OBJECT *img, const uint8_t rgb[3]) {
    const int n = Type(img) == IL_TYPE_PAL4 ? 16 : 256;
    int best = 0;
    long bestd = 1L << 30;
    for (int i = 0; i < n; ++i) {
        const IL_RGBQUAD &q = img->block->palette[i];
        const long dr = q.red - rgb[0], dg = q.green - rgb[1], db = q.blue - rgb[2];
        const long d = dr * dr + dg * dg + db * db;
        if (d < bestd) bestd = d, best = i;
    }
    return uint8_t(best);
}

// The fill colour as one pixel of `img` in its storage order.
void FillPixel(const IL_IMAGE_OBJECT *img, const uint8_t rgb[3], uint8_t px[6]) {
    const bool bgr = img->flags & kBgr;
    const uint8_t r = rgb[0], g = rgb[1], b = rgb[2];
    std::memset(px, 0, 6);
    switch (Type(img)) {
        // The black and white and gray types take the red component alone as the fill's
        // brightness; a black and white pixel is 1, white, from 128 up.
        case IL_TYPE_BW: px[0] = r >= 128; break;
        // Rounded to the nearest of 16 levels: 128 gives (1920 + 127) / 255 = 8.
        case IL_TYPE_GRAY4: px[0] = uint8_t((r * 15 + 127) / 255); break;
        case IL_TYPE_PAL4:
        case IL_TYPE_PAL8: px[0] = NearestEntry(img, rgb); break;
        case IL_TYPE_GRAY8: px[0] = r; break;
        case IL_TYPE_GRAY16: {
            // The factor 257 maps 0..255 exactly onto 0..65535.
            const uint16_t v = uint16_t(r * 257);
            std::memcpy(px, &v, 2);
            break;
        }
        case IL_TYPE_RGB16: {
            // Red takes the top 5 bits, green the middle 6 and blue the low 5, so pure red is
            // 0xF800.
            const uint16_t v = uint16_t(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
            std::memcpy(px, &v, 2);
            break;
        }
        case IL_TYPE_RGB24:
            px[0] = bgr ? b : r, px[1] = g, px[2] = bgr ? r : b;
            break;
        case IL_TYPE_RGB48: {
            const uint16_t w[3] = {uint16_t((bgr ? b : r) * 257), uint16_t(g * 257), uint16_t((bgr ? r : b) * 257)};
            std::memcpy(px, w, 6);
            break;
        }
    }
}

// The hand-over mark is taken out of the requested flags: the functions here free inputs and
// intermediate images themselves.
IL_IMAGE ConvertKeeping(IL_IMAGE img, int target, uint32_t flags, const void *params) {
    IL_CONVERT_OPTIONS opt = {flags & ~kHandover, params};
    return IL_Convert(img, target, &opt, 0, nullptr, nullptr);
}

// Does not own the image. The position counts from the top left of the picture, whatever the
// stored row order.
struct Placed {
    const IL_IMAGE_OBJECT *img;
    int64_t x, y;  // picture position in the result, before the border
};

// Both images (same type and row order) placed in a new image filled with `fill`.
int Compose(const IL_IMAGE_OBJECT *a, const IL_IMAGE_OBJECT *b, const IL_STITCH_PARAM *p, IL_IMAGE *out) {
    // Sums are done in 64 bits and checked before they are narrowed, so large sizes, gaps and
    // borders cannot wrap.
    const int64_t w1 = Width(a), h1 = Height(a), w2 = Width(b), h2 = Height(b);
    const int64_t gap = p->gap, B = p->border;
    int64_t W, H;
    Placed pa{a, 0, 0}, pb{b, 0, 0};
    IL_RECT rc;
    if (p->mode == 0) {
        W = w1 + gap + w2, H = std::max(h1, h2);
        pb.x = w1 + gap;
        if (h1 != h2) {
            // A reference to whichever image is shorter, so the offset set below lands in pa or pb
            // itself.
            Placed &s = h1 < h2 ? pa : pb;
            const int64_t hs = h1 < h2 ? h1 : h2;
            if (!FitsInt32(W) || !FitsInt32(H)) return IL_ERR_FAIL;
            // Example with H = 100, hs = 60 and alignment to the top: a top-down image gets top 0
            // and so y = 0; a bottom-up one gets top -40 and y = 100 - 40 - 60 = 0. Both end up at
            // the same place in the picture.
            const int r = IL_StitchPadRect(const_cast<IL_IMAGE>(s.img), &s == &pb, p, int32_t(H), int32_t(W),
                                           int32_t(hs), &rc);
            if (r != IL_OK) return r;
            // rc.top is in stored rows; turn it into the picture row of the image's top.
            s.y = (s.img->flags & kBottomUp) ? H + rc.top - hs : -int64_t(rc.top);
        }
    } else {
        W = std::max(w1, w2), H = h1 + gap + h2;
        pb.y = h1 + gap;
        if (w1 != w2) {
            Placed &s = w1 < w2 ? pa : pb;
            const int64_t ws = w1 < w2 ? w1 : w2;
            if (!FitsInt32(W) || !FitsInt32(H)) return IL_ERR_FAIL;
            const int r = IL_StitchPadRect(const_cast<IL_IMAGE>(s.img), &s == &pb, p, int32_t(H), int32_t(W),
                                           int32_t(ws), &rc);
            if (r != IL_OK) return r;
            // Columns have no stored order to undo: 60 columns centred in 100 give left -20 and so
            // x = 20.
            s.x = -int64_t(rc.left);
        }
    }
    const int64_t RW = W + 2 * B, RH = H + 2 * B;
    if (!FitsInt32(RW) || !FitsInt32(RH)) return IL_ERR_FAIL;
    const int T = Type(a);
    const IL_RGBQUAD *pal = (IsPalette(T) || T == IL_TYPE_BW) ? a->block->palette : nullptr;
    const int bits = IL_BitsPerPixel(T);
    // The result belongs to the caller and must not carry a hand-over mark inherited from the
    // input.
    const uint32_t flags = (a->flags | IL_FLAG_PAD4) & ~kHandover;
    // Whole-byte pixels without a palette: every row is written below, so
    // only its padding is cleared there.
    const bool whole = bits % 8 == 0 && !IsPalette(T) && (uint64_t(RW) * (bits / 8) + 3) * uint64_t(RH) < 0xF0000000ull;
    Image r(whole ? ilrec::create_uncleared(T, uint32_t(RW), uint32_t(RH), a->block->xres, a->block->yres, flags)
                  : NewImage(T, pal, uint64_t(RW), uint64_t(RH), a->block->xres, a->block->yres, flags, 0));
    if (!r) return IL_ERR_FAIL;
    // Copied for each type, since the creation above receives a palette only for palette and black
    // and white images.
    std::memcpy(r->block->palette, a->block->palette, sizeof a->block->palette);
    // For images cleared on creation pad is 0, which makes the memset at the end of each row do
    // nothing.
    const size_t used = size_t(RW) * size_t(bits / 8), pad = whole ? r->block->stride - used : 0;
    uint8_t px[6];
    FillPixel(a, p->fill, px);
    const Placed parts[2] = {pa, pb};
    for (int64_t y = 0; y < RH; ++y) {
        uint8_t *d = IL_Row(r.get(), uint32_t(y));
        int64_t x = 0;  // first column not written yet
        // Negative in the top border and past both parts in the bottom one; no part matches there
        // and the row becomes pure fill.
        const int64_t py = y - B;
        // The two parts never share columns of a row in a stack, so the row
        // is written left to right once: fill, part, fill, part, fill.
        for (int k = 0; k < 2; ++k) {
            const Placed &s = parts[k];
            const int64_t sh = Height(s.img), sw = Width(s.img);
            if (py < s.y || py >= s.y + sh) continue;
            const int64_t x0 = B + s.x;
            FillPixelRun(d, x, x0 - x, bits, px);
            CopyPixels(d, x0, IL_Row(s.img, uint32_t(py - s.y)), 0, sw, bits);
            // The next fill starts where this part ended. With border 5, widths 100 and 50 and gap
            // 10, a row is fill 0-4, first 5-104, fill 105-114, second 115-164, fill 165-169. This
            // relies on the first part lying to the left.
            x = x0 + sw;
        }
        FillPixelRun(d, x, RW - x, bits, px);
        std::memset(d + used, 0, pad);
    }
    *out = r.release();
    return IL_OK;
}

// Leaves both inputs to the caller and sets *out on success alone; *out must be null on entry so
// that no image is overwritten.
int StitchKeep(IL_IMAGE first, IL_IMAGE second, const IL_STITCH_PARAM *p, IL_IMAGE *out) {
    if (!Valid(first) || !Valid(second) || !p || !out || *out) return IL_ERR_PARAM;
    // Compose copies the images' flags into the result, so one row order has to hold for both.
    if ((first->flags ^ second->flags) & kBottomUp) return IL_ERR_PARAM;
    if ((p->mode != 0 && p->mode != 1) || p->gap < 0 || p->border < 0) return IL_ERR_PARAM;
    KeepInput k1(first);
    // When the same image is passed twice it gets a single guard.
    KeepInput k2(second == first ? nullptr : second);
    const int t1 = Type(first), t2 = Type(second);
    Image c1, c2;
    IL_IMAGE a = first, b = second;
    int back = -1;  // type the result is converted back to
    const IL_GRAY_PARAM luminance = {3, 128, 0};
    // Images of different types meet in 8-bit gray, and the result stays gray unless the first was
    // black and white. Two black and white images take this way too, so the fill colour is handled
    // as gray until the final conversion.
    if (t1 == IL_TYPE_BW || t1 != t2) {
        if (t1 != IL_TYPE_GRAY8) {
            c1.reset(ConvertKeeping(first, IL_TYPE_GRAY8, first->flags, &luminance));
            a = c1.get();
        }
        if (t2 != IL_TYPE_GRAY8) {
            // The first image's flags are used for the second as well, which gives both copies the
            // same layout.
            c2.reset(ConvertKeeping(second, IL_TYPE_GRAY8, first->flags, &luminance));
            b = c2.get();
        }
        if (!a || !b) return IL_ERR_FAIL;
        if (t1 == IL_TYPE_BW) back = IL_TYPE_BW;
    } else if (IsPalette(t1) && !SamePalette(first, second)) {
        // Indices of two palettes do not mix: through colour, back to the first's palette.
        c1.reset(ConvertKeeping(first, IL_TYPE_RGB24, first->flags, nullptr));
        c2.reset(ConvertKeeping(second, IL_TYPE_RGB24, first->flags, nullptr));
        a = c1.get(), b = c2.get();
        if (!a || !b) return IL_ERR_FAIL;
        back = t1;
    }
    IL_IMAGE r = nullptr;
    // The fill colour is matched to the type of the images handed over, so in the palette case it
    // is placed as true colour and reduced along with the picture.
    const int rc = Compose(a, b, p, &r);
    if (rc != IL_OK) return rc;
    if (back >= 0) {
        // The selector holds the address of the first image's palette, so that image must stay
        // alive until the conversion is done.
        IL_PALETTE_SELECTOR sel = IL_PALETTE_SELECTOR(uintptr_t(first->block->palette));
        IL_IMAGE conv = ConvertKeeping(r, back, first->flags, back == IL_TYPE_BW ? nullptr : &sel);
        // The intermediate image is no longer needed whether or not the conversion worked, so it
        // goes before the check.
        IL_FreeImage(r);
        if (!conv) return IL_ERR_FAIL;
        r = conv;
    }
    *out = Cleared(r);
    return IL_OK;
}

}  // namespace

// The rectangle is in the image's own stored coordinates, with the image at 0..w by 0..h; edges
// outside that range are the area to pad. extentA is the joint height, used side by side, extentB
// the joint width, used in a stack, and size the image's own length in that direction. *rect is
// written only when all four edges fit.
IL_API int IL_StitchPadRect(IL_IMAGE image, int32_t secondIsPadded, const IL_STITCH_PARAM *param, int32_t extentA,
                            int32_t extentB, int32_t size, IL_RECT *rect) {
    if (!Valid(image) || !param || !rect) return IL_ERR_PARAM;
    const int64_t gap = param->gap, w = Width(image), h = Height(image);
    const bool bu = image->flags & kBottomUp;
    int64_t l, t, r, b;
    int align = param->align;
    if (param->mode == 0) {
        // The gap belongs to the side facing the other image: left of the second, right of the
        // first.
        l = secondIsPadded ? -gap : 0;
        r = secondIsPadded ? w : w + gap;
        // Stored row 0 is the bottom of a bottom-up picture, so top and bottom change roles while
        // centre stays.
        if (bu && (align == 0 || align == 2)) align = 2 - align;
        const int64_t E = extentA, S = size;
        switch (align) {
            case 0: t = 0, b = E; break;
            // Aligned to the far end, the padding lies before row 0: a size of 60 in an extent of
            // 100 gives -40 to 60.
            case 2: t = S - E, b = S; break;
            case 1: {
                // Centred in the picture: the odd row goes below in both row orders.
                const int64_t d = bu ? (E - S) - (E - S) / 2 : (E - S) / 2;
                // Size 10 in extent 15 gives -2 to 13 top-down and -3 to 12 bottom-up: 2 rows
                // above and 3 below in either picture.
                t = -d, b = E - d;
                break;
            }
            default: return IL_ERR_PARAM;
        }
    } else if (param->mode == 1) {
        // The gap lies between the two images in the picture whatever the row order.
        const bool gapBefore = (secondIsPadded != 0) != bu;
        t = gapBefore ? -gap : 0;
        b = gapBefore ? h : h + gap;
        const int64_t E = extentB, S = size;
        switch (align) {
            case 0: l = 0, r = E; break;
            case 2: l = S - E, r = S; break;
            case 1: {
                // An odd column goes to the right: 5 spare columns are split into 2 on the left
                // and 3 on the right.
                const int64_t d = (E - S) / 2;
                l = -d, r = E - d;
                break;
            }
            default: return IL_ERR_PARAM;
        }
    } else {
        return IL_ERR_PARAM;
    }
    if (!FitsInt32(l) || !FitsInt32(t) || !FitsInt32(r) || !FitsInt32(b)) return IL_ERR_PARAM;
    *rect = IL_RECT{int32_t(l), int32_t(t), int32_t(r), int32_t(b)};
    return IL_OK;
}

IL_API int IL_StitchImagesKeep(IL_IMAGE first, IL_IMAGE second, const IL_STITCH_PARAM *param, IL_IMAGE *out) {
    try {
        return StitchKeep(first, second, param, out);
    } catch (...) {
        // Exceptions stop here and do not cross the C interface.
        return IL_ERR_MEMORY;
    }
}

IL_API int IL_StitchImages(IL_IMAGE first, IL_IMAGE second, const IL_STITCH_PARAM *param, IL_IMAGE *out) {
    // Noted before the guards below are set up, and the second is left out when it is the same
    // image, so that nothing is freed twice.
    const bool f1 = first && (first->flags & kHandover);
    const bool f2 = second && second != first && (second->flags & kHandover);
    int rc;
    {
        // The block ends the guards' lifetime before the images they refer to are freed.
        KeepInput k1(first);
        KeepInput k2(second == first ? nullptr : second);
        rc = IL_StitchImagesKeep(first, second, param, out);
    }
    if (f1) IL_FreeImage(first);
    if (f2) IL_FreeImage(second);
    return rc;
}

// ---------------------------------------------------------------------------

namespace {

// Source rectangle and target position both count picture rows from the top.
struct Part {
    const IL_IMAGE_OBJECT *img;
    int64_t sx, sy, w, h;  // picture rectangle taken from the image
    int64_t dx, dy;        // its place in the result
};

// Returns null for refused parameters as well as for failed allocation. Freeing the inputs is left
// to the caller.
IL_IMAGE Join(IL_IMAGE first, IL_IMAGE second, const IL_JOIN_PARAM *p, uint32_t hint) {
    if (!Valid(first) || !Valid(second) || !p) return nullptr;
    if (Type(first) != Type(second) || ((first->flags ^ second->flags) & (kBgr | kBottomUp))) return nullptr;
    if (p->offsetFirst < 0 || p->offsetSecond < 0 || p->marginX < 0 || p->marginY < 0) return nullptr;
    int64_t space = 0, trim1 = 0, trim2 = 0;
    if ((p->spacing >> 16) == 0) {
        space = p->spacing;
    } else {
        // Otherwise each half is a value offset by 32768, the high one for the first image and the
        // low one for the second. Positive values add to the space between, negative ones trim
        // that image: 0x7FFE is -2 and trims 2 from the first, 0x8005 adds 5 to the space.
        const int64_t a1 = int64_t(p->spacing >> 16) - 32768, a2 = int64_t(p->spacing & 0xFFFF) - 32768;
        (a1 > 0 ? space : trim1) += a1 > 0 ? a1 : -a1;
        (a2 > 0 ? space : trim2) += a2 > 0 ? a2 : -a2;
    }
    const int64_t w1 = Width(first), h1 = Height(first), w2 = Width(second), h2 = Height(second);
    const int64_t mx = p->marginX, my = p->marginY, o1 = p->offsetFirst, o2 = p->offsetSecond;
    Part a{first, 0, 0, 0, 0, 0, 0}, b{second, 0, 0, 0, 0, 0, 0};
    int64_t W, H;
    const bool stacked = p->mode == 1;
    if (!stacked) {
        // The offset drops rows at the top on top of the margins: 100 rows with offset 10 and
        // margin 5 leave rows 15 to 94. Margin columns come off the outer sides and trim columns
        // off the inner ones.
        a.sx = mx, a.w = w1 - trim1 - mx, a.sy = my + o1, a.h = h1 - o1 - 2 * my;
        b.sx = trim2, b.w = w2 - trim2 - mx, b.sy = my + o2, b.h = h2 - o2 - 2 * my;
        b.dx = a.w + space;
        // Both parts start at the top, so the shorter one has white below it.
        W = a.w + space + b.w, H = std::max(a.h, b.h);
    } else {
        W = std::max(w1 - o1, w2 - o2) - 2 * mx;
        const bool firstWider = w1 - o1 >= w2 - o2;
        a.sx = o1 + mx, b.sx = o2 + mx;
        // The narrower image may use its columns up to its right edge, limited to W. Widths 100
        // and 80 with margin 5 give W = 90, and the second contributes columns 5 to 79, 75 in all,
        // with white to their right.
        a.w = firstWider ? W : std::min(w1 - o1 - mx, W);
        b.w = firstWider ? std::min(w2 - o2 - mx, W) : W;
        // Each loses trim rows on the side facing the other, margin rows on its outer side.
        a.sy = my, a.h = h1 - trim1 - my;
        b.sy = trim2, b.h = h2 - trim2 - my;
        b.dy = a.h + space;
        H = a.h + space + b.h;
    }
    // Margins, offsets or trims that leave nothing of either image are refused here, before any
    // row is addressed.
    if (a.w <= 0 || a.h <= 0 || b.w <= 0 || b.h <= 0 || !FitsInt32(W) || !FitsInt32(H)) return nullptr;
    const int T = Type(first);
    const IL_RGBQUAD *pal = (IsPalette(T) || T == IL_TYPE_BW) ? first->block->palette : nullptr;
    const IL_IMAGE_OBJECT *res = (stacked && (first->flags & kBottomUp)) ? second : first;
    // Row and channel order of the result come from the parameters; the remaining flags come from
    // the first image.
    const uint32_t flags = ((first->flags | IL_FLAG_PAD4) & ~(kHandover | kBgr | kBottomUp)) | (p->flags & (kBgr | kBottomUp));
    // Rounds a row up to 4 bytes in 64-bit arithmetic: 10 pixels of 24 bits take 30 bytes and so
    // 32. The test below then refuses a block whose size would not fit in 32 bits.
    const uint64_t stride = ((uint64_t(IL_BitsPerPixel(T)) * uint64_t(W) + 7) / 8 + 3) & ~uint64_t(3);
    if (stride * uint64_t(H) + IL_BLOCK_HEADER_SIZE + 16 > 0xFFFFFFF0ull) return nullptr;
    IL_IMAGE r = IL_CreateImage(T, pal, uint32_t(W), 0, uint32_t(H), res->block->xres, res->block->yres, flags, hint);
    if (!r) return nullptr;
    r->flags &= ~kHandover;
    if (pal) std::memcpy(r->block->palette, pal, sizeof first->block->palette);
    // All bits set is white in the gray, colour and black and white types; in palette images it is
    // the last index.
    std::memset(r->block->rows, 0xFF, size_t(r->block->stride) * r->block->height);
    const int bits = IL_BitsPerPixel(T);
    // Needed when the channel order asked for differs from that of the inputs, which were checked
    // to agree with each other.
    const bool swap = ((r->flags ^ first->flags) & kBgr) && (T == IL_TYPE_RGB24 || T == IL_TYPE_RGB48);
    for (const Part &s : {a, b}) {
        for (int64_t y = 0; y < s.h; ++y) {
            uint8_t *d = IL_Row(r, uint32_t(s.dy + y));
            CopyPixels(d, s.dx, IL_Row(s.img, uint32_t(s.sy + y)), s.sx, s.w, bits);
            if (!swap) continue;
            if (T == IL_TYPE_RGB24) {
                // Runs over the pixels just copied; the white around them reads the same in either
                // order.
                for (uint8_t *q = d + s.dx * 3, *e = q + s.w * 3; q < e; q += 3) std::swap(q[0], q[2]);
            } else {
                for (uint8_t *q = d + s.dx * 6, *e = q + s.w * 6; q < e; q += 6) {
                    // Each sample has two bytes, so red and blue are exchanged as bytes 0 and 1
                    // with 4 and 5.
                    std::swap(q[0], q[4]);
                    std::swap(q[1], q[5]);
                }
            }
        }
    }
    return r;
}

}  // namespace

// Hand-over inputs are used up even when null is returned, so the caller must not touch them
// afterwards; an image passed twice is freed once.
IL_API IL_IMAGE IL_JoinImages(IL_IMAGE first, IL_IMAGE second, const IL_JOIN_PARAM *param, uint32_t hint) {
    const bool f1 = first && (first->flags & kHandover);
    const bool f2 = second && second != first && (second->flags & kHandover);
    IL_IMAGE r = nullptr;
    try {
        r = Join(first, second, param, hint);
    } catch (...) {
        r = nullptr;
    }
    if (f1) IL_FreeImage(first);
    if (f2) IL_FreeImage(second);
    return r;
}
