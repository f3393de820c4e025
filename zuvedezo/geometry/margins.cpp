/* Margins and region crops.
 *
 *   IL_AddBorder        margins of a colour around the page, optionally rounded corners
 *   IL_ReduceBorder     margins trimmed off, or painted over with rounded corners
 *   IL_CropRegion       any rectangle, the part outside the image in a fill colour
 *   IL_CropRectRotated  a rectangle of the page turned about the rectangle's centre
 *   IL_GetPixel8        one byte of an 8-bit image's stored row
 *
 * Margins mean the sides as displayed: rows are addressed in picture order,
 * so a page stored bottom-up gets its top margin at the displayed top.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/geometry_internal.h"
#include "processing/proc_internal.h"
#include "zuvedezo/il_geometry.h"

using namespace zproc;

namespace {

// Pixel margins on the displayed sides. CheckBorder fills them through MarginPixels, which refuses
// negative values, so the painting and trimming code uses the fields as plain offsets.
struct Margins {
    int64_t l = 0, t = 0, r = 0, b = 0;
};

// Left and right use the horizontal resolution, top and bottom the vertical one, so equal lengths
// can give different pixel counts. On IL_ERR_PARAM, m may already be partly filled.
int MarginPixels(const IL_IMAGE_OBJECT *img, const IL_BORDER &bd, Margins *m) {
    const uint32_t xr = img->block->xres, yr = img->block->yres;
    if (zgeom::IL_LengthToPixels(&m->l, bd.nUnit, xr, bd.dLeft) || zgeom::IL_LengthToPixels(&m->r, bd.nUnit, xr, bd.dRight) ||
        zgeom::IL_LengthToPixels(&m->t, bd.nUnit, yr, bd.dTop) || zgeom::IL_LengthToPixels(&m->b, bd.nUnit, yr, bd.dBottom))
        return IL_ERR_PARAM;
    if (m->l < 0 || m->t < 0 || m->r < 0 || m->b < 0) return IL_ERR_PARAM;
    return IL_OK;
}

bool Deep(int t) { return t == IL_TYPE_GRAY16 || t == IL_TYPE_RGB48; }
bool Supported(int t) {
    return t == IL_TYPE_BW || t == IL_TYPE_GRAY8 || t == IL_TYPE_PAL8 || t == IL_TYPE_RGB24 || Deep(t);
}

// The fill colour as one pixel's bytes in the image's storage order.
void ColourPixel(const IL_IMAGE_OBJECT *img, uint32_t rgb, const uint16_t *rgb16, uint8_t px[6]) {
    const int t = Type(img);
    const bool bgr = img->flags & kBgr;
    uint16_t c[3];
    // The lowest byte of rgb is the first channel: 0x030201 gives 1, 2, 3. rgb16 is read only for
    // 16-bit types, so a caller that has excluded them may pass null.
    for (int k = 0; k < 3; ++k) c[k] = Deep(t) ? rgb16[k] : uint16_t((rgb >> (8 * k)) & 0xFF);
    // With kBgr set, 1, 2, 3 becomes 3, 2, 1. Single-channel types are left out because they store
    // c[0] alone.
    if (bgr && (t == IL_TYPE_RGB24 || t == IL_TYPE_RGB48)) std::swap(c[0], c[2]);
    const int K = IL_ChannelCount(img);
    for (int k = 0; k < K; ++k) {
        if (Deep(t))
            std::memcpy(px + 2 * k, &c[k], 2);
        else
            px[k] = uint8_t(c[k]);
    }
}

void FillPixels(uint8_t *d, const uint8_t *px, int bpp, int64_t n) {
    for (int64_t i = 0; i < n; ++i, d += bpp) std::memcpy(d, px, size_t(bpp));
}

// Softening of the pixels on the edge of the painted area: each sample
// becomes (above + below + 3 x itself) / 5, rounded, from the unsoftened rows.
template <class T>
void Soften(IL_IMAGE dst, const uint8_t *map, int64_t x0, int64_t x1, int64_t y0, int64_t y1) {
    const int64_t W = Width(dst), H = Height(dst);
    const int K = IL_ChannelCount(dst);
    // The filter reads one pixel to each side in both rows and map, so the outermost rows and
    // columns are kept out.
    x0 = std::max<int64_t>(x0, 1), y0 = std::max<int64_t>(y0, 1);
    x1 = std::min<int64_t>(x1, W - 1), y1 = std::min<int64_t>(y1, H - 1);
    if (x0 >= x1 || y0 >= y1) return;
    const size_t row = size_t(W) * K * sizeof(T);
    // Rows change in place, so above and here keep unsoftened copies of the previous and the
    // current row. The row below hasn't been reached yet and is read directly.
    std::vector<uint8_t> above(row), here(row);
    std::memcpy(above.data(), IL_Row(dst, uint32_t(y0 - 1)), row);
    for (int64_t y = y0; y < y1; ++y) {
        std::memcpy(here.data(), IL_Row(dst, uint32_t(y)), row);
        T *d = reinterpret_cast<T *>(IL_Row(dst, uint32_t(y)));
        const T *up = reinterpret_cast<const T *>(above.data());
        const T *cur = reinterpret_cast<const T *>(here.data());
        const T *down = reinterpret_cast<const T *>(IL_Row(dst, uint32_t(y + 1)));
        const uint8_t *m = map + size_t(y) * W;
        for (int64_t x = x0; x < x1; ++x) {
            // A pixel counts as edge when the map differs between its left and right neighbours,
            // or between the ones above and below. Other pixels keep their value.
            if (m[x - 1] == m[x + 1] && m[x - W] == m[x + W]) continue;
            for (int k = 0; k < K; ++k) {
                const size_t i = size_t(x) * K + k;
                // With 255 above, 10 below and 10 here, (255 + 10 + 30) / 5 gives 59. The weights
                // add up to 5, so the result stays within T.
                d[i] = T(int((double(up[i]) + down[i] + 3.0 * cur[i]) / 5 + 0.5));
            }
        }
        std::swap(above, here);
    }
}

// Paints dst: the page area inside the margins holds src (its column 0 at
// dst column ox, row 0 at dst row oy), the rest the colour; with a radius the
// corners outside the roundings are painted too and the edge is softened.
int PaintPage(IL_IMAGE dst, IL_IMAGE src, int64_t ox, int64_t oy, const Margins &m, int32_t radius,
              const IL_BORDER &bd, const uint8_t *px) {
    const int64_t W = Width(dst), H = Height(dst);
    const int bpp = IL_BytesPerPixel(Type(dst));
    const int64_t pw = W - m.l - m.r;
    for (int64_t y = 0; y < H; ++y) {
        uint8_t *d = IL_Row(dst, uint32_t(y));
        if (y < m.t || y >= H - m.b) {
            FillPixels(d, px, bpp, W);
            continue;
        }
        FillPixels(d, px, bpp, m.l);
        // When a border is added, ox equals m.l and copying starts at source column 0. When
        // margins are painted over, ox is 0 and copying starts at column m.l, skipping what the
        // colour replaces.
        std::memcpy(d + m.l * bpp, IL_Row(src, uint32_t(y - oy)) + (m.l - ox) * bpp, size_t(pw * bpp));
        FillPixels(d + (W - m.r) * bpp, px, bpp, m.r);
    }
    if (radius <= 0) return IL_OK;
    // The map takes one byte per pixel and its size is passed as 32 bits, so larger pages are
    // refused before the cast.
    if (uint64_t(W) * H > 0xFFFFFFF0ull) return IL_ERR_FAIL;
    std::unique_ptr<uint8_t, decltype(&IL_Free)> held(
        static_cast<uint8_t *>(IL_Calloc(uint32_t(std::max<int64_t>(W * H, 1)), 0, 0)), &IL_Free);
    uint8_t *map = held.get();
    if (!map) return IL_ERR_FAIL;
    // Painted pixels are marked 1. Only ones are ever written to the map, so the page area depends
    // on the allocation being zeroed.
    for (int64_t y = 0; y < H; ++y)
        for (int64_t x = 0; x < W; ++x)
            if (y < m.t || y >= H - m.b || x < m.l || x >= W - m.r) map[y * W + x] = 1;
    const int64_t R = radius;
    // Centres of the corner roundings. With W = 100, side margins of 10 and R = 5, the page covers
    // columns 10 to 89 and the centre columns are 15 and 84. Rows and columns between the centres
    // belong to no corner and are skipped.
    const int64_t cxl = m.l + R, cxr = W - m.r - R - 1, cyt = m.t + R, cyb = H - m.b - R - 1;
    for (int64_t y = m.t; y < H - m.b; ++y) {
        if (y >= cyt && y <= cyb) continue;
        const int64_t dy = y < cyt ? cyt - y : y - cyb;
        uint8_t *d = IL_Row(dst, uint32_t(y));
        for (int64_t x = m.l; x < W - m.r; ++x) {
            if (x >= cxl && x <= cxr) continue;
            const int64_t dx = x < cxl ? cxl - x : x - cxr;
            // With R = 5, dx = 3 and dy = 3 give 18, below 25, and the pixel stays; dx = 3 and dy
            // = 4 give 25 and it is painted. The map is set too, so Soften follows the same
            // outline.
            if (int64_t(double(dx * dx + dy * dy) + 0.5) < R * R) continue;
            std::memcpy(d + x * bpp, px, size_t(bpp));
            map[y * W + x] = 1;
        }
    }
    if (bd.dLeft > 1 && bd.dTop > 1 && bd.dRight > 1 && bd.dBottom > 1) {
        auto n = [](double v) { return int64_t(std::fmin(v, 4e12)); };
        if (Deep(Type(dst)))
            Soften<uint16_t>(dst, map, n(bd.dLeft), W - n(bd.dRight), n(bd.dTop), H - n(bd.dBottom));
        else
            Soften<uint8_t>(dst, map, n(bd.dLeft), W - n(bd.dRight), n(bd.dTop), H - n(bd.dBottom));
    }
    return IL_OK;
}

// Takes only channel order and row order from the flags of src. Returns null for an empty size or
// a failed allocation, which callers report as IL_ERR_FAIL.
IL_IMAGE NewFor(const IL_IMAGE_OBJECT *src, int64_t w, int64_t h) {
    const int t = Type(src);
    const IL_RGBQUAD *pal = t == IL_TYPE_PAL8 ? src->block->palette : nullptr;
    if (w <= 0 || h <= 0) return nullptr;
    IL_IMAGE r = NewImage(t, pal, uint64_t(w), uint64_t(h), src->block->xres, src->block->yres,
                          (src->flags & (kBgr | kBottomUp)) | IL_FLAG_PAD4, 0);
    if (r) std::memcpy(r->block->palette, src->block->palette, sizeof src->block->palette);
    return r;
}

// 1-bit pages are worked on as 8-bit gray and turned back at the end.
IL_IMAGE ToGray8(IL_IMAGE img) {
    IL_CONVERT_OPTIONS opt = {img->flags & (IL_FLAG_PAD4 | kBottomUp), nullptr};
    return Cleared(IL_Convert(img, IL_TYPE_GRAY8, &opt, 0, nullptr, nullptr));
}
IL_IMAGE ToBilevel(IL_IMAGE gray) {
    IL_CONVERT_OPTIONS opt = {gray->flags & (IL_FLAG_PAD4 | kBottomUp), nullptr};
    return Cleared(IL_Convert(gray, IL_TYPE_BW, &opt, 0, nullptr, nullptr));
}

// A 1-bit page through an 8-bit gray working copy and back.
template <class F>
int ThroughGray(IL_IMAGE img, IL_IMAGE *out, F f) {
    Image gray(ToGray8(img));
    if (!gray) return IL_ERR_FAIL;
    IL_IMAGE r = nullptr;
    // A failure in f is passed on with *out still null. On IL_OK, f must have stored an image in
    // r, which is freed here once converted.
    if (const int rc = f(gray.get(), &r)) return rc;
    *out = ToBilevel(r);
    IL_FreeImage(r);
    return *out ? IL_OK : IL_ERR_FAIL;
}

// Checks shared by both margin functions.
int CheckBorder(IL_IMAGE image, IL_IMAGE *out, const IL_BORDER &bd, Margins *m, bool *round) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    if (MarginPixels(image, bd, m) != IL_OK || !Supported(Type(image))) return IL_ERR_PARAM;
    *round = bd.bRoundCorners == 1;
    // Twice the radius must be less than either side: for a width of 100, 49 passes and 50 is
    // refused. This keeps opposite roundings from overlapping.
    if (*round && (int64_t(2) * bd.nRadius >= Width(image) || int64_t(2) * bd.nRadius >= Height(image)))
        return IL_ERR_PARAM;
    return IL_OK;
}

// IL_AddBorder and its 16-bit twin: the same rules, the colour from the word or from wColor16.
int AddBorderWith(IL_IMAGE img, IL_IMAGE *out, uint32_t colour, const IL_BORDER &bd, const Margins &m, bool round) {
    uint8_t px[6] = {0};
    ColourPixel(img, colour, bd.wColor16, px);
    Image r(NewFor(img, m.l + Width(img) + m.r, m.t + Height(img) + m.b));
    if (!r) return IL_ERR_FAIL;
    const int rc = PaintPage(r.get(), img, m.l, m.t, m, round ? bd.nRadius : 0, bd, px);
    if (rc != IL_OK) return rc;
    *out = r.release();
    return IL_OK;
}

// The packed colour is 0 because ColourPixel reads bd.wColor16 for 16-bit samples and ignores the
// word.
int IL_AddBorder16(IL_IMAGE img, IL_IMAGE *out, const IL_BORDER &bd, const Margins &m, bool round) {
    return AddBorderWith(img, out, 0, bd, m, round);
}

// Keeps the input's size: the origin 0, 0 leaves page pixels where they were while margins and
// corners are painted over. The caller must have checked that a page area remains.
int ReduceRounded(IL_IMAGE img, IL_IMAGE *out, uint32_t colour, const IL_BORDER &bd, const Margins &m) {
    uint8_t px[6] = {0};
    ColourPixel(img, colour, bd.wColor16, px);
    Image r(NewFor(img, Width(img), Height(img)));
    if (!r) return IL_ERR_FAIL;
    const int rc = PaintPage(r.get(), img, 0, 0, m, bd.nRadius, bd, px);
    if (rc != IL_OK) return rc;
    *out = r.release();
    return IL_OK;
}

// Images with 8-bit samples come here too when nothing is rounded, since trimming needs no colour.
// With round set, only 16-bit images fit, as the packed colour is passed as 0.
int IL_ReduceBorder16(IL_IMAGE img, IL_IMAGE *out, const IL_BORDER &bd, const Margins &m, bool round) {
    if (round) return ReduceRounded(img, out, 0, bd, m);
    const IL_RECT rc = {int32_t(m.l), int32_t(m.t), int32_t(Width(img) - m.r), int32_t(Height(img) - m.b)};
    IL_IMAGE r = Cleared(IL_CopyRect(img, &rc, 0, nullptr, nullptr));
    if (!r) return IL_ERR_FAIL;
    *out = r;
    return IL_OK;
}

uint32_t Rgb(const uint8_t c[3]) { return uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16; }

// Packed points hold x in the low half and y in the high half, both signed: a low half of
// 0xFFFFFFFF means x = -1.
int32_t Lo(uint64_t v) { return int32_t(uint32_t(v & 0xFFFFFFFFu)); }
int32_t Hi(uint64_t v) { return int32_t(uint32_t(v >> 32)); }

}  // namespace

IL_API int IL_AddBorder(IL_IMAGE image, IL_IMAGE *out, uint32_t colour, IL_BORDER border) {
    Margins m;
    bool round = false;
    int rc = CheckBorder(image, out, border, &m, &round);
    if (rc != IL_OK) return rc;
    // Refused parameters return before this point. Once past it, Consume runs whether the work
    // succeeded or not.
    KeepInput keep(image);
    if (Deep(Type(image))) {
        rc = IL_AddBorder16(image, out, border, m, round);
    } else if (Type(image) == IL_TYPE_BW) {
        rc = ThroughGray(image, out, [&](IL_IMAGE g, IL_IMAGE *r) { return AddBorderWith(g, r, colour, border, m, round); });
    } else {
        rc = AddBorderWith(image, out, colour, border, m, round);
    }
    keep.Consume();
    return rc;
}

IL_API int IL_ReduceBorder(IL_IMAGE image, IL_IMAGE *out, IL_BORDER border) {
    Margins m;
    bool round = false;
    int rc = CheckBorder(image, out, border, &m, &round);
    if (rc != IL_OK) return rc;
    const int64_t extra = round ? 2 * int64_t(border.nRadius) : 0;
    // With a width of 100 and side margins of 20 each, radius 30 adds up to 100 and is refused,
    // while 29 gives 98 and passes.
    if (m.l + m.r + extra >= Width(image) || m.t + m.b + extra >= Height(image)) return IL_ERR_PARAM;
    KeepInput keep(image);
    if (Deep(Type(image))) {
        rc = IL_ReduceBorder16(image, out, border, m, round);
    } else if (Type(image) == IL_TYPE_BW) {
        rc = ThroughGray(image, out, [&](IL_IMAGE g, IL_IMAGE *r) {
            return round ? ReduceRounded(g, r, Rgb(border.byColor), border, m) : IL_ReduceBorder16(g, r, border, m, false);
        });
    } else {
        rc = round ? ReduceRounded(image, out, Rgb(border.byColor), border, m)
                   : IL_ReduceBorder16(image, out, border, m, false);
    }
    keep.Consume();
    return rc;
}

IL_API int IL_CropRegion(IL_IMAGE image, IL_IMAGE *out, uint64_t first, uint64_t end, uint32_t colour) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    const int t = Type(image);
    if (t != IL_TYPE_GRAY8 && t != IL_TYPE_PAL8 && t != IL_TYPE_RGB24) return IL_ERR_PARAM;
    const int64_t x0 = Lo(first), y0 = Hi(first), x1 = Lo(end), y1 = Hi(end);
    if (x1 <= x0 || y1 <= y0) return IL_ERR_PARAM;
    // The checks above return without freeing the input. From here on, a kHandover image is freed
    // on failure and on success alike.
    Image r(NewFor(image, x1 - x0, y1 - y0));
    if (!r) {
        if (image->flags & kHandover) IL_FreeImage(image);
        return IL_ERR_FAIL;
    }
    uint8_t px[6] = {0};
    ColourPixel(image, colour, nullptr, px);
    const int bpp = IL_BytesPerPixel(t);
    const int64_t W = Width(image), H = Height(image);
    // Columns of the result that come from the source.
    const int64_t c0 = std::clamp<int64_t>(-x0, 0, x1 - x0), c1 = std::clamp<int64_t>(W - x0, c0, x1 - x0);
    // For W = 100 and columns -10 to 120, c0 is 10 and c1 is 110: ten columns of fill, a hundred
    // copied, twenty of fill. A region wholly beside the image makes c0 equal c1, so nothing is
    // copied.
    for (int64_t y = y0; y < y1; ++y) {
        uint8_t *d = IL_Row(r.get(), uint32_t(y - y0));
        if (y < 0 || y >= H) {
            FillPixels(d, px, bpp, x1 - x0);
            continue;
        }
        FillPixels(d, px, bpp, c0);
        if (c1 > c0) std::memcpy(d + c0 * bpp, IL_Row(image, uint32_t(y)) + (x0 + c0) * bpp, size_t((c1 - c0) * bpp));
        FillPixels(d + c1 * bpp, px, bpp, x1 - x0 - c1);
    }
    if (image->flags & kHandover) IL_FreeImage(image);
    *out = r.release();
    return IL_OK;
}

IL_API int IL_CropRectRotated(IL_IMAGE image, IL_IMAGE *out, uint64_t first, const uint64_t *end, double angle) {
    if (!Valid(image) || !out || *out || !end) return IL_ERR_PARAM;
    const int64_t x0 = Lo(first), y0 = Hi(first), x1 = Lo(*end), y1 = Hi(*end);
    if (x0 < 0 || y0 < 0 || y0 >= y1 || y1 > Height(image) || x0 >= x1 || x1 > Width(image) || !std::isfinite(angle))
        return IL_ERR_PARAM;
    KeepInput keep(image);
    int rc = IL_OK;
    if (angle == 0) {
        const IL_RECT r = {int32_t(x0), int32_t(y0), int32_t(x1), int32_t(y1)};
        *out = Cleared(IL_CopyRect(image, &r, 0, nullptr, nullptr));
        if (!*out) rc = IL_ERR_FAIL;
    } else {
        const int64_t w = x1 - x0, h = y1 - y0;
        const double a = std::fabs(angle) * 3.14159265358979323846 / 180.0, c = std::cos(a), s = std::sin(a);
        // The turned rectangle's bounding box; at steep angles it can be
        // narrower than the rectangle, and then no growth is needed that way.
        const int64_t wt = int64_t(std::fabs(c * w + s * h)), ht = int64_t(std::fabs(c * h + s * w));
        // A 100 by 50 rectangle at 90 degrees has a 50 by 100 box, so gx is 0 + 3 and gy is 25 +
        // 3. The 3 is more than truncating and halving can lose.
        const int64_t gx = std::max<int64_t>(wt - w, 0) / 2 + 3, gy = std::max<int64_t>(ht - h, 0) / 2 + 3;
        IL_IMAGE wide = nullptr;
        // This call accepts only 8-bit gray, 8-bit palette and RGB24 images, so other types end in
        // IL_ERR_FAIL unless the angle is zero.
        rc = IL_CropRegion(image, &wide, IL_PACK_POINT(x0 - gx, y0 - gy), IL_PACK_POINT(x1 + gx, y1 + gy), 0);
        if (rc == IL_OK) {
            Image turned(Cleared(IL_Rotate(wide, 0, 0, nullptr, nullptr, angle)));
            IL_FreeImage(wide);
            if (turned && Width(turned.get()) >= w && Height(turned.get()) >= h) {
                const int32_t l = int32_t((Width(turned.get()) - w) >> 1), t = int32_t((Height(turned.get()) - h) >> 1);
                const IL_RECT r = {l, t, l + int32_t(w), t + int32_t(h)};
                *out = Cleared(IL_CopyRect(turned.get(), &r, 0, nullptr, nullptr));
            }
            // *out is still null if the rotation failed or its result was smaller than the
            // rectangle, and that is reported here.
            rc = *out ? IL_OK : IL_ERR_FAIL;
        } else {
            rc = IL_ERR_FAIL;
        }
    }
    keep.Consume();
    return rc;
}

// y counts stored rows, not picture rows as with IL_Row. The image, x and y are not checked, so
// the caller must pass valid ones.
IL_API uint8_t IL_GetPixel8(IL_IMAGE image, uint32_t x, uint32_t y) { return StoredRow(image, y)[x]; }
