// Copy, tiling, mirroring, planes, table lookup, fills.
#define PXO_MODULE "pxo_copy"
#include <algorithm>
#include <cstring>
#include <vector>

#include "pxo_internal.h"

namespace pxo {

// Channels are compared before size, so when both differ just the format error is raised. The
// module and line come in as arguments, so the report carries the caller's position instead of
// this helper's.
bool SameLayout(const PxoImage *a, const PxoImage *b, const char *module, int line) {
    if (a->channels != b->channels) {
        pxo_Error(PXO_StsUnmatchedFormats, "", "", module, line);
        return false;
    }
    if (!SameSize(a, b)) {
        pxo_Error(PXO_StsUnmatchedSizes, "", "", module, line);
        return false;
    }
    return true;
}

// Clamps the rectangle in place, so the caller's x, y, w and h change even when the result is
// false. A start outside the image moves to the nearest edge pixel and the length is then cut to
// fit. A negative start does not shorten the length: with size 50, start -3 and length 10 become 0
// and 10, while start 100 and length 10 become 49 and 1. A zero or negative length gives false.
bool PlaceRect(const PxoImage *img, int &x, int &y, int &w, int &h) {
    if (img->width < 1 || img->height < 1) return false;
    auto place = [](int &p, int &len, int size) {
        p = p < 0 ? 0 : p;
        p = p >= size ? size - 1 : p;
        // The sum is taken in 64 bits because a start plus a length near the int limit would
        // overflow.
        len = (int64_t(p) + len < size) ? len : size - p;
        return len >= 1;
    };
    return place(x, w, img->width) && place(y, h, img->height);
}

// The header is copied but the pixels are shared, so writes through the view land in img and img
// must outlive it. The caller has to pass a rectangle that already fits, as PlaceRect leaves it;
// nothing is checked here.
PxoImage View(const PxoImage *img, int x, int y, int w, int h) {
    PxoImage v = *img;
    v.width = w;
    v.height = h;
    v.data = Row(img, y) + int64_t(x) * img->channels;
    // The view borrows its pixels, so it must not be marked as their owner.
    v.ownsData = 0;
    v.imageSize = int(int64_t(v.widthStep) * h);
    return v;
}

}  // namespace pxo

namespace {

bool MaskFits(const PxoImage *mask, const PxoImage *img) {
    if (mask->channels != 1) {
        PXO_FAIL(PXO_StsBadMask, "");
        return false;
    }
    if (!pxo::SameSize(mask, img)) {
        PXO_FAIL(PXO_StsUnmatchedSizes, "");
        return false;
    }
    return true;
}

// Packed colour: bits 16-23 channel 0, 8-15 channel 1, 0-7 channel 2, 24-31 channel 3.
void Unpack(int colour, unsigned char px[4]) {
    const auto c = uint32_t(colour);
    px[0] = (unsigned char)(c >> 16);
    px[1] = (unsigned char)(c >> 8);
    px[2] = (unsigned char)c;
    px[3] = (unsigned char)(c >> 24);
}

// Reverses the order of pixels but keeps the channel order inside each one. The same row may be
// passed twice, which selects the swapping loop; a plain copy there would overwrite pixels before
// they were read. Rows that overlap in part are not handled, because memcpy needs separate ranges.
void MirrorRow(const unsigned char *s, unsigned char *d, int w, int ch) {
    if (s == d) {
        for (int i = 0, j = w - 1; i < j; ++i, --j)
            for (int k = 0; k < ch; ++k) std::swap(d[i * ch + k], d[j * ch + k]);
        return;
    }
    for (int i = 0; i < w; ++i) std::memcpy(d + int64_t(i) * ch, s + int64_t(w - 1 - i) * ch, size_t(ch));
}

// The plane arguments in their original positions, null where the caller gave none. CheckPlanes
// fills in given, the number of non-null planes, and last, the index of the final one;
// PlanChannels reads both, so it must run second.
struct Planes {
    const PxoImage *p[4];
    int given = 0;
    int last = -1;
};

// Checks the given planes against the image and against each other.
bool CheckPlanes(Planes &pl, const PxoImage *img) {
    const PxoImage *prev = nullptr;
    for (int k = 0; k < 4; ++k) {
        const PxoImage *p = pl.p[k];
        if (!p) continue;
        if (p->channels != 1) {
            PXO_FAIL(PXO_BadNumChannels, "");
            return false;
        }
        if (!pxo::SameSize(p, img)) {
            PXO_FAIL(PXO_StsUnmatchedSizes, "");
            return false;
        }
        // Each plane is compared with the one given before it, which makes all the steps equal
        // once the loop ends.
        if (prev && prev->widthStep != p->widthStep) {
            PXO_FAIL(PXO_BadStep, "");
            return false;
        }
        prev = p;
        ++pl.given;
        pl.last = k;
    }
    return true;
}

// Which channel each given plane takes: all n planes in argument order, or a
// single plane at its own position.
bool PlanChannels(const Planes &pl, int n, const char *msg, int chan[4]) {
    for (int k = 0; k < 4; ++k) chan[k] = -1;
    if (pl.given == n) {
        for (int k = 0, c = 0; k < 4; ++k)
            if (pl.p[k]) chan[k] = c++;
        return true;
    }
    if (pl.given == 1) {
        if (pl.last >= n) {
            PXO_FAIL(PXO_BadNumChannels, "");
            return false;
        }
        chan[pl.last] = pl.last;
        return true;
    }
    PXO_FAIL(PXO_StsBadArg, msg);
    return false;
}

}  // namespace

extern "C" {

// A null mask copies whole rows; otherwise a pixel is copied where its mask byte is nonzero, and
// the rest of dst keeps its old content. The metadata is copied before the mask is checked, so it
// has changed even when the mask is then refused.
void pxo_Copy(const PxoImage *src, PxoImage *dst, const PxoImage *mask) {
    if (!src || !dst) return;
    if (!PXO_SAME_LAYOUT(src, dst)) return;
    pxo::CopyMeta(src, dst);
    const int ch = src->channels;
    if (!mask) {
        // Both images share one buffer, so there is nothing to move, and memcpy may not be given a
        // source and destination that overlap.
        if (src->data == dst->data) return;
        for (int y = 0; y < src->height; ++y)
            std::memcpy(pxo::Row(dst, y), pxo::Row(src, y), size_t(pxo::RowBytes(src)));
        return;
    }
    if (!MaskFits(mask, src)) return;
    if (ch != 1 && ch != 3 && ch != 4) {
        PXO_FAIL(PXO_StsUnsupportedFormat, "");
        return;
    }
    for (int y = 0; y < src->height; ++y) {
        const unsigned char *sp = pxo::Row(src, y), *mp = pxo::Row(mask, y);
        unsigned char *dp = pxo::Row(dst, y);
        for (int x = 0; x < src->width; ++x)
            if (mp[x]) std::memcpy(dp + x * ch, sp + x * ch, size_t(ch));
    }
}

void pxo_Repeat(const PxoImage *src, PxoImage *dst) {
    if (!src || !dst) return;
    if (src->channels != dst->channels) {
        PXO_FAIL(PXO_StsUnmatchedFormats, "");
        return;
    }
    if (dst->width < 1 || dst->height < 1) return;
    // An empty source has nothing to tile with: y % src->height would divide by zero, and a zero
    // srow would keep the inner loop from advancing.
    if (src->width < 1 || src->height < 1) {
        PXO_FAIL(PXO_StsBadArg, "");
        return;
    }
    const int64_t srow = pxo::RowBytes(src), drow = pxo::RowBytes(dst);
    for (int y = 0; y < dst->height; ++y) {
        const unsigned char *sp = pxo::Row(src, y % src->height);
        unsigned char *dp = pxo::Row(dst, y);
        // The last tile in a row is cut to what is left. With srow 30 and drow 70 the copies are
        // 30, 30 and 10 bytes.
        for (int64_t x = 0; x < drow; x += srow) std::memcpy(dp + x, sp, size_t(std::min(srow, drow - x)));
    }
}

// The tiling starts at the corner of the clamped rectangle, not at the origin of dst, since
// pxo_Repeat sees the view as a whole image.
void pxo_RepeatRect(const PxoImage *src, PxoImage *dst, int x, int y, int w, int h) {
    if (!src || !dst) return;
    if (!pxo::PlaceRect(dst, x, y, w, h)) return;
    PxoImage view = pxo::View(dst, x, y, w, h);
    pxo_Repeat(src, &view);
}

// Mode 0 swaps rows top to bottom, a positive mode mirrors each row, and a negative mode does
// both. A null dst flips src itself, despite its const type.
void pxo_Flip(const PxoImage *src, PxoImage *dst, int mode) {
    if (!src) return;
    if (!dst) dst = const_cast<PxoImage *>(src);
    if (!PXO_SAME_LAYOUT(src, dst)) return;
    pxo::CopyMeta(src, dst);
    const int ch = src->channels, h = src->height;
    const size_t n = size_t(pxo::RowBytes(src));
    const bool inPlace = src->data == dst->data;
    if (mode != 0) {
        if (ch != 1 && ch != 3 && ch != 4) {
            PXO_FAIL(PXO_StsUnsupportedFormat, "");
            return;
        }
        // With separate buffers a negative mode is done in one pass, by writing each mirrored row
        // to its opposite position. In place that would destroy rows not yet read, so the rows are
        // mirrored where they are and the swap below finishes the job.
        const bool both = mode < 0 && !inPlace;
        for (int y = 0; y < h; ++y) MirrorRow(pxo::Row(src, y), pxo::Row(dst, both ? h - 1 - y : y), src->width, ch);
        if (mode > 0 || !inPlace) return;
        src = dst;
    }
    std::vector<unsigned char> tmp(n);
    // Rounding up includes the middle row of an odd height, which a separate dst still needs. With
    // h = 5, i runs 0, 1, 2 and the last step has j = 2.
    for (int i = 0; i < (h + 1) / 2; ++i) {
        const int j = h - 1 - i;
        // Row i is saved first because in place the next line overwrites it. That line uses
        // memmove since in place the middle row is copied onto itself.
        std::memcpy(tmp.data(), pxo::Row(src, i), n);
        std::memmove(pxo::Row(dst, i), pxo::Row(src, j), n);
        std::memcpy(pxo::Row(dst, j), tmp.data(), n);
    }
}

// Accepts either as many planes as src has channels or a single plane. With no planes it returns
// without raising an error. The given planes receive the metadata before the combination is
// judged, so a refused combination has already changed it.
void pxo_Split(const PxoImage *src, PxoImage *p0, PxoImage *p1, PxoImage *p2, PxoImage *p3) {
    if (!src) return;
    const int n = src->channels;
    if (n == 1) {
        PXO_FAIL(PXO_BadNumChannels, "");
        return;
    }
    Planes pl{{p0, p1, p2, p3}};
    PxoImage *out[4] = {p0, p1, p2, p3};
    if (!CheckPlanes(pl, src)) return;
    for (PxoImage *p : out)
        if (p) pxo::CopyMeta(src, p);
    int chan[4];
    if (pl.given == 0 || !PlanChannels(pl, n, "Either all output planes or only one output plane should be non zero", chan))
        return;
    for (int k = 0; k < 4; ++k) {
        if (chan[k] < 0) continue;
        for (int y = 0; y < src->height; ++y) {
            // Starting at the wanted channel and stepping by n picks out that one channel. With n
            // = 3 and channel 2, the bytes read are 2, 5, 8 and so on.
            const unsigned char *sp = pxo::Row(src, y) + chan[k];
            unsigned char *dp = pxo::Row(out[k], y);
            for (int x = 0; x < src->width; ++x) dp[x] = sp[int64_t(x) * n];
        }
    }
}

// The reverse of pxo_Split, with the same rules for which planes may be given. A single plane
// changes its own channel and leaves the other channels of dst as they were.
void pxo_Merge(const PxoImage *p0, const PxoImage *p1, const PxoImage *p2, const PxoImage *p3, PxoImage *dst) {
    if (!dst) return;
    const int n = dst->channels;
    if (n == 1) {
        PXO_FAIL(PXO_BadNumChannels, "");
        return;
    }
    Planes pl{{p0, p1, p2, p3}};
    if (!CheckPlanes(pl, dst)) return;
    // The copies run in argument order, so where planes carry different metadata the last one
    // given has the final say.
    for (const PxoImage *p : pl.p)
        if (p) pxo::CopyMeta(p, dst);
    int chan[4];
    if (pl.given == 0 || !PlanChannels(pl, n, "Either all input planes or only one input plane should be non zero", chan))
        return;
    // This has to follow the CopyMeta loop so that a copy cannot replace the value. A merge of a
    // single plane does not set it.
    if (pl.given == n) dst->bits = n;  // the plane count, as callers have always read it
    for (int k = 0; k < 4; ++k) {
        if (chan[k] < 0) continue;
        for (int y = 0; y < dst->height; ++y) {
            const unsigned char *sp = pxo::Row(pl.p[k], y);
            unsigned char *dp = pxo::Row(dst, y) + chan[k];
            for (int x = 0; x < dst->width; ++x) dp[int64_t(x) * n] = sp[x];
        }
    }
}

// The table holds 256 entries for one channel, or 256 groups of ch bytes when tableCount equals
// ch. Its real length cannot be checked here, so the caller must supply all of it.
void pxo_LUT(const PxoImage *src, PxoImage *dst, const unsigned char *table, int tableCount) {
    if (!src || !dst) return;
    if (!pxo::SameSize(src, dst)) {
        PXO_FAIL(PXO_StsUnmatchedSizes, "");
        return;
    }
    if (src->channels != dst->channels) {
        PXO_FAIL(PXO_StsUnmatchedFormats, "");
        return;
    }
    const int ch = src->channels;
    if (!table || (tableCount != 1 && tableCount != ch)) {
        PXO_FAIL(PXO_StsBadArg, "The LUT must be continuous array \nwith 256 elements of the same type as destination");
        return;
    }
    pxo::CopyMeta(src, dst);
    const int n = pxo::RowBytes(src);
    for (int y = 0; y < src->height; ++y) {
        const unsigned char *sp = pxo::Row(src, y);
        unsigned char *dp = pxo::Row(dst, y);
        if (tableCount == 1) {
            for (int i = 0; i < n; ++i) dp[i] = table[sp[i]];
        } else {
            // The tables are interleaved by channel. With ch = 3, value 10 in channel 2 is looked
            // up at 10 * 3 + 2 = 32.
            for (int i = 0; i < n; i += ch)
                for (int k = 0; k < ch; ++k) dp[i + k] = table[sp[i + k] * ch + k];
        }
    }
}

// With a mask, pixels whose mask byte is zero keep their value. A 3-channel image ignores the top
// byte of colour, while a 4-channel one stores it as its fourth channel.
void pxo_Fill(PxoImage *image, int colour, const PxoImage *mask) {
    if (!image) return;
    const int ch = image->channels;
    if (mask && !MaskFits(mask, image)) return;
    if (ch != 1 && ch != 3 && ch != 4) {
        PXO_FAIL(PXO_StsUnsupportedFormat, "");
        return;
    }
    unsigned char px[4];
    Unpack(colour, px);
    // A grey image takes the middle byte unmasked and the upper byte masked.
    if (ch == 1) px[0] = mask ? px[0] : px[1];
    for (int y = 0; y < image->height; ++y) {
        unsigned char *dp = pxo::Row(image, y);
        const unsigned char *mp = mask ? pxo::Row(mask, y) : nullptr;
        if (ch == 1 && !mp) {
            std::memset(dp, px[0], size_t(image->width));
            continue;
        }
        for (int x = 0; x < image->width; ++x)
            if (!mp || mp[x]) std::memcpy(dp + x * ch, px, size_t(ch));
    }
}

// pxo_Fill compares the mask with the view, so the mask must have the size of the clamped
// rectangle and its first pixel belongs to the rectangle's corner.
void pxo_FillRect(PxoImage *image, int x, int y, int w, int h, int colour, const PxoImage *mask) {
    if (!image) return;
    if (!pxo::PlaceRect(image, x, y, w, h)) return;
    PxoImage view = pxo::View(image, x, y, w, h);
    pxo_Fill(&view, colour, mask);
}

void pxo_SetZero(PxoImage *image) {
    if (!image || !image->data) return;
    // Clears the padding at the row ends along with the pixels. A negative step would turn the
    // size negative, so those images are cleared row by row below, using the step's magnitude.
    if (image->widthStep >= 0) {
        std::memset(image->data, 0, size_t(int64_t(image->widthStep) * image->height));
        return;
    }
    for (int y = 0; y < image->height; ++y) std::memset(pxo::Row(image, y), 0, size_t(-int64_t(image->widthStep)));
}

}  // extern "C"
