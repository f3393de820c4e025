// Block transfer with raster operations, alpha blending and inversion.
#define PXO_MODULE "pxo_bitblt"
#include <algorithm>
#include <cstring>

#include "pxo_internal.h"

namespace {

// Copies, combines and blends rectangles between two images, and inverts whole images. The block
// functions drop a request that starts past a right or bottom edge, report unsupported channel
// counts, and then cut the request to a Block that lies inside both images. The row loops index
// without further checks, so they may run only on a clipped Block. Blending at full weight from a
// source without a fourth channel is passed on to the plain copy.
struct Block {
    int sx, sy, dx, dy, w, h;
};

// Looks at the right and bottom edges only; negative starts pass and are cut by Clip.
bool StartsInside(const PxoImage *s, int sx, int sy, const PxoImage *d, int dx, int dy) {
    return sx < s->width && sy < s->height && dx < d->width && dy < d->height;
}

// Cuts the block at negative starts and at the right and bottom edges of both images.
bool Clip(const PxoImage *s, int sx, int sy, int w, int h, const PxoImage *d, int dx, int dy, Block &b) {
    // The sums are 64-bit so that extreme starts cannot wrap. cw counts from the requested start
    // and ex is the part skipped at the left, taken off once both images are known. With source
    // width 100, sx -10, w 50, destination width 30 and dx -5: cw is 50, ex is 10, then cw is
    // min(50, 35) - 10 = 25, giving sx 0, dx 5 and a block ending exactly at 30.
    int64_t cw = std::min<int64_t>(w, int64_t(s->width) - sx);
    int64_t ex = std::max<int64_t>(0, -int64_t(sx));
    if (cw - ex < 1) return false;
    int64_t ch = std::min<int64_t>(h, int64_t(s->height) - sy);
    int64_t ey = std::max<int64_t>(0, -int64_t(sy));
    if (ch - ey < 1) return false;
    ex = std::max<int64_t>(ex, -int64_t(dx));
    cw = std::min<int64_t>(cw, int64_t(d->width) - dx) - ex;
    if (cw < 1) return false;
    ey = std::max<int64_t>(ey, -int64_t(dy));
    ch = std::min<int64_t>(ch, int64_t(d->height) - dy) - ey;
    if (ch < 1) return false;
    b = Block{int(sx + ex), int(sy + ey), int(dx + ex), int(dy + ey), int(cw), int(ch)};
    return true;
}

template <class Op>
void CombineRows(const PxoImage *s, PxoImage *d, const Block &b, Op op) {
    // The source count serves both rows, so callers use this only when the channel counts are
    // equal.
    const int n = b.w * s->channels;
    for (int y = 0; y < b.h; ++y) {
        const unsigned char *sp = pxo::Row(s, b.sy + y) + b.sx * s->channels;
        unsigned char *dp = pxo::Row(d, b.dy + y) + b.dx * d->channels;
        for (int i = 0; i < n; ++i) dp[i] = op(dp[i], sp[i]);
    }
}

// The weight is out of 256, so 255 does not quite reach a brighter source: d 0, s 255 and a 255
// give 65025 >> 8 = 254.
inline unsigned char BlendSmall(int d, int s, int a) { return (unsigned char)(d + (((s - d) * a) >> 8)); }

struct BlendTable {
    unsigned char v[256];
    explicit BlendTable(int a) {
        for (int i = 0; i < 256; ++i) v[i] = (unsigned char)((i * a) >> 8);
    }
};

// Each product is rounded down separately, so the result equals BlendSmall or is one higher: d 1,
// s 2 and a 128 give 2 here and 1 there. It cannot pass 255, since the part taken from d offsets
// the largest part added from s.
inline unsigned char BlendLarge(const BlendTable &t, int d, int s) { return (unsigned char)(d - t.v[d] + t.v[s]); }

}  // namespace

extern "C" {

void pxo_BitBlt(const PxoImage *src, int sx, int sy, int w, int h, PxoImage *dst, int dx, int dy, int rop) {
    if (!src || !dst) return;
    if (!StartsInside(src, sx, sy, dst, dx, dy)) return;
    const int sc = src->channels, dc = dst->channels;
    // Equal counts accept operations 1 to 5 with any number of channels; unequal counts accept
    // only 4, the plain copy, into three or four channels.
    if (sc == dc) {
        if (rop < 1 || rop > 5) {
            PXO_FAIL(PXO_StsUnsupportedFormat, "");
            return;
        }
    } else if ((dc != 3 && dc != 4) || rop != 4 || (sc != 1 && sc != 3 && sc != 4)) {
        PXO_FAIL(PXO_StsUnsupportedFormat, "");
        return;
    }
    Block b;
    if (!Clip(src, sx, sy, w, h, dst, dx, dy, b)) return;
    if (sc == dc) {
        switch (rop) {
            case 1: CombineRows(src, dst, b, [](unsigned char d, unsigned char s) { return (unsigned char)(d & s); }); break;
            case 2: CombineRows(src, dst, b, [](unsigned char d, unsigned char s) { return (unsigned char)(d | s); }); break;
            case 3: CombineRows(src, dst, b, [](unsigned char d, unsigned char s) { return (unsigned char)(d ^ s); }); break;
            case 4:
                for (int y = 0; y < b.h; ++y)
                    std::memcpy(pxo::Row(dst, b.dy + y) + b.dx * dc, pxo::Row(src, b.sy + y) + b.sx * sc, size_t(b.w) * sc);
                break;
            default: CombineRows(src, dst, b, [](unsigned char, unsigned char s) { return (unsigned char)~s; }); break;
        }
        return;
    }
    // Different channel counts: colour channels only; a fourth destination channel stays.
    for (int y = 0; y < b.h; ++y) {
        const unsigned char *sp = pxo::Row(src, b.sy + y) + b.sx * sc;
        unsigned char *dp = pxo::Row(dst, b.dy + y) + b.dx * dc;
        for (int x = 0; x < b.w; ++x, sp += sc, dp += dc) {
            if (sc == 1) {
                dp[0] = dp[1] = dp[2] = sp[0];
            } else {
                dp[0] = sp[0];
                dp[1] = sp[1];
                dp[2] = sp[2];
            }
        }
    }
}

void pxo_AlphaBlend(const PxoImage *src, int sx, int sy, int w, int h, PxoImage *dst, int dx, int dy,
                    unsigned alpha) {
    if (!src || !dst) return;
    const int sc = src->channels, dc = dst->channels;
    // alpha is unsigned, so a negative value passed by a caller also arrives here as a large one
    // and means a plain copy.
    if (sc != 4 && alpha > 254) {
        pxo_BitBlt(src, sx, sy, w, h, dst, dx, dy, 4);
        return;
    }
    if (!StartsInside(src, sx, sy, dst, dx, dy)) return;
    if (dc != 3 && dc != sc) {
        PXO_FAIL(PXO_StsUnsupportedFormat, "");
        return;
    }
    Block b;
    if (!Clip(src, sx, sy, w, h, dst, dx, dy, b)) return;
    if (sc == 4) {
        const int a = int(std::min(alpha, 255u));
        // A value with the top bit set selects the pixel's own fourth sample unscaled. Otherwise
        // both weights multiply, and even 255 with 255 gives only 254.
        const bool own = int(alpha) < 0;
        for (int y = 0; y < b.h; ++y) {
            const unsigned char *sp = pxo::Row(src, b.sy + y) + b.sx * 4;
            unsigned char *dp = pxo::Row(dst, b.dy + y) + b.dx * dc;
            for (int x = 0; x < b.w; ++x, sp += 4, dp += dc) {
                const int wgt = own ? sp[3] : (sp[3] * a) >> 8;
                for (int k = 0; k < 3; ++k) dp[k] = BlendSmall(dp[k], sp[k], wgt);
            }
        }
        return;
    }
    const int a = int(alpha);
    if (sc == dc) {
        const int n = b.w * sc;
        // The limit counts samples, not pixels. Because the two formulas round differently, the
        // same pixel may come out one higher in a large block than in a small one.
        if (int64_t(b.h) * n < 1024) {
            CombineRows(src, dst, b, [a](unsigned char d, unsigned char s) { return BlendSmall(d, s, a); });
        } else {
            const BlendTable t(a);
            CombineRows(src, dst, b, [&t](unsigned char d, unsigned char s) { return BlendLarge(t, d, s); });
        }
        return;
    }
    // Grey source into a three-channel destination.
    const bool small = int64_t(b.h) * b.w < 1024;
    // Here the limit counts pixels, and the table is built even when the small formula is used.
    const BlendTable t(a);
    for (int y = 0; y < b.h; ++y) {
        const unsigned char *sp = pxo::Row(src, b.sy + y) + b.sx;
        unsigned char *dp = pxo::Row(dst, b.dy + y) + b.dx * 3;
        for (int x = 0; x < b.w; ++x, dp += 3)
            for (int k = 0; k < 3; ++k) dp[k] = small ? BlendSmall(dp[k], sp[x], a) : BlendLarge(t, dp[k], sp[x]);
    }
}

void pxo_Not(const PxoImage *src, PxoImage *dst) {
    if (!src || !dst) {
        PXO_FAIL(PXO_StsNullPtr, "");
        return;
    }
    if (!PXO_SAME_LAYOUT(src, dst)) return;
    const int n = pxo::RowBytes(src);
    for (int y = 0; y < src->height; ++y) {
        const unsigned char *sp = pxo::Row(src, y);
        unsigned char *dp = pxo::Row(dst, y);
        // Each byte is read before its own position is written, so src and dst may be the same
        // image.
        for (int i = 0; i < n; ++i) dp[i] = (unsigned char)~sp[i];
    }
}

}  // extern "C"
