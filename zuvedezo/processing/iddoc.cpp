// Identity cards and passport pages: the card's corners are found on a
// smoothed low-resolution mask, and the quadrilateral they span is resampled
// into an upright image of a fixed size.
//   IL_CropIdCardArea      corners of the card inside a search area
//   IL_DetectIdDocument    the straightened document
//   IL_DrawLine, IL_SetPixel   line and pixel painting
#include <algorithm>
#include <cmath>

#include "processing/detect_internal.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_cust.h"
#include "zuvedezo/il_threshold.h"

using namespace zdetect;

namespace {

// Adds a half and truncates toward zero, so halves round up for non-negative input: 50.5 gives 51
// and 0.4 gives 0.
int64_t RoundI(double v) { return int64_t(v + 0.5); }

// Top-down copy in the image's own channel order.
IL_IMAGE TopDown(const IL_IMAGE_OBJECT *img) {
    // Keeping only these two flags drops IL_FLAG_BOTTOMUP. The callers need that because the code
    // below treats StoredRow y as the y-th row from the top.
    return zproc::PlainCopy(img, img->flags & (IL_FLAG_PAD4 | IL_FLAG_BGR));
}

// Local threshold (mode 1): marks 0, background 255.
int LocalMarks(IL_IMAGE img, int radius, int strength, Image *marks) {
    IL_THRESHOLD_PARAM tp = {};
    tp.radius = radius;
    tp.weight = strength;
    tp.mode = 1;
    IL_IMAGE t = nullptr;
    const int rc = IL_ThresholdEx(img, &t, tp);
    if (rc) return rc;
    // The caller's holder takes ownership only on success; after an error `marks` is left as it
    // was.
    marks->reset(t);
    return IL_OK;
}

// Card mask: local threshold, denoise, then box filter and dilation at a
// tenth of the size, grown back and inverted (content light on dark).
int MakeIdCardMask(IL_IMAGE img, Image *mask) {
    Image bin;
    int rc = LocalMarks(img, 30, 5, &bin);
    if (rc) return rc;
    IL_IMAGE d = nullptr;
    rc = IL_Denoise(bin.get(), &d, 2, 3, 5);
    if (rc) return rc;
    Image clean(d);
    const int w = int(Width(clean.get())), h = int(Height(clean.get()));
    // Working at a tenth of the size makes the small filters below act over a wide area of the
    // page. A width of 1012 becomes int(101.2 + 0.5) = 101, and the lower bound of 1 keeps a tiny
    // image from getting a zero dimension.
    Image small(Cleared(IL_Resize(clean.get(), std::max(1, int(w / 10.0 + 0.5)), std::max(1, int(h / 10.0 + 0.5)), 0,
                                  nullptr, nullptr)));
    if (!small) return IL_ERR_FAIL;
    // A 5 x 5 kernel of ones divided by 25 is a plain mean. The mask is two-level before this, so
    // the mean turns isolated marks into faint gray and leaves dense areas strong.
    IL_KERNEL k = {};
    k.sizeFlag = 1;
    k.divisor = 25;
    for (int &c : k.coeff) c = 1;
    Image boxed(Cleared(IL_ApplyFilterKernel(small.get(), &k, 0, nullptr, nullptr)));
    if (!boxed) return IL_ERR_FAIL;
    IL_IMAGE m = nullptr;
    rc = IL_MaxFilter(boxed.get(), &m, 1, 0, nullptr, nullptr);
    if (rc) return rc;
    Image dil(m);
    // Growing back to exactly w x h, not to ten times the small size, keeps mask coordinates equal
    // to image coordinates despite the rounding above.
    Image big(Cleared(IL_Resize(dil.get(), w, h, 0, nullptr, nullptr)));
    if (!big) return IL_ERR_FAIL;
    Image inv(Cleared(IL_Invert(big.get(), 0, nullptr, nullptr)));
    if (!inv) return IL_ERR_FAIL;
    *mask = std::move(inv);
    return IL_OK;
}

// Nearest 255 pixel of a quadrant to its outer corner (ox, oy).
IL_POINT32 FindCornerPoint(IL_IMAGE mask, int l, int t, int r, int b, int ox, int oy, int64_t limit) {
    // This is also the answer when no 255 pixel lies closer than `limit`, so the caller can't tell
    // a miss from a hit on that pixel.
    IL_POINT32 best = {l, t};
    int64_t bd = limit;
    for (int y = t; y <= b; ++y) {
        const uint8_t *p = StoredRow(mask, uint32_t(y));
        for (int x = l; x <= r; ++x) {
            if (p[x] != 255) continue;
            const int64_t d = int64_t(x - ox) * (x - ox) + int64_t(y - oy) * (y - oy);
            // The strict comparison keeps the first pixel found on a tie, which is the topmost
            // one, then the leftmost. It also rejects a pixel exactly at `limit`.
            if (d < bd) bd = d, best = IL_POINT32{x, y};
        }
    }
    return best;
}

// Splits the rectangle at its middle and searches each quadrant toward its own outer corner. Both
// edges are inclusive, so right may be at most W - 1. The quadrants share the middle row and
// column.
int FindCornerPoints(IL_IMAGE mask, const IL_RECT &r, IL_IDCARD_CORNERS *c) {
    const int W = int(Width(mask)), H = int(Height(mask));
    if (r.left < 0 || r.top < 0 || r.right >= W || r.bottom >= H || r.right < r.left || r.bottom < r.top)
        return IL_ERR_PARAM;
    const int mx = r.left + int(RoundI((r.right - r.left) / 2.0)), my = r.top + int(RoundI((r.bottom - r.top) / 2.0));
    const int64_t cx = RoundI((r.right - r.left) / 2.0), cy = RoundI((r.bottom - r.top) / 2.0);
    // The limit is the squared half diagonal. For a rectangle 0..100 by 0..60 the middle is (50,
    // 30) and the limit is 2500 + 900 = 3400.
    const int64_t lim = cx * cx + cy * cy;
    c->ptTopLeft = FindCornerPoint(mask, r.left, r.top, mx, my, r.left, r.top, lim);
    c->ptBottomLeft = FindCornerPoint(mask, r.left, my, mx, r.bottom, r.left, r.bottom, lim);
    c->ptTopRight = FindCornerPoint(mask, mx, r.top, r.right, my, r.right, r.top, lim);
    c->ptBottomRight = FindCornerPoint(mask, mx, my, r.right, r.bottom, r.right, r.bottom, lim);
    return IL_OK;
}

// Finds the corners in the coordinates of the top-down page. The mask is built for the search area
// alone, its outer region is found, and the corner nearest each outer corner is then checked
// against that region's box. `out` is written only on success.
int CropIdCardArea(IL_IMAGE page, const IL_RECT &area, IL_IDCARD_CORNERS *out) {
    // Only read: a top-down page serves as it is.
    Image td;
    if (page->flags & IL_FLAG_BOTTOMUP) {
        td.reset(TopDown(page));
        if (!td) return IL_ERR_MEMORY;
    }
    IL_IMAGE work = td ? td.get() : page;
    const int W = int(Width(work)), H = int(Height(work));
    Image part;
    int ox = 0, oy = 0;
    // An area of four zeros means the whole page. Otherwise the area grows by a twentieth of its
    // size on each side: 200..800 gives a margin of 30 and becomes 170..830, cut off at the page
    // edges.
    if (area.left || area.top || area.right || area.bottom) {
        const int64_t gx = RoundI((double(area.right) - area.left) / 20.0),
                      gy = RoundI((double(area.bottom) - area.top) / 20.0);
        const IL_RECT r = {int(std::max<int64_t>(area.left - gx, 0)), int(std::max<int64_t>(area.top - gy, 0)),
                           int(std::min<int64_t>(area.right + gx, W - 1)), int(std::min<int64_t>(area.bottom + gy, H - 1))};
        if (r.right <= r.left || r.bottom <= r.top) return IL_ERR_FAIL;
        part.reset(Cleared(IL_CopyRect(work, &r, 0, nullptr, nullptr)));
        if (!part) return IL_ERR_FAIL;
        work = part.get();
        // Everything from here on is measured inside the cut-out part. This offset is added back
        // to the corners at the end and stays 0 for a whole page.
        ox = r.left, oy = r.top;
    }
    Image mask;
    int rc = MakeIdCardMask(work, &mask);
    if (rc) return rc;
    IL_AUTOCROP_PARAM ap = {};
    ap.nMinSize = 5;
    for (int k = 0; k < 3; ++k) ap.range.low[k] = 0, ap.range.high[k] = 30;
    IL_IMAGE pm = nullptr;
    IL_CROP_REGION *regions = nullptr;
    int32_t count = 0;
    IL_AUTOCROP_RESULT res = {&pm, &regions, &count};
    rc = IL_AutoCropEx(mask.get(), nullptr, 2, &ap, &res);
    // Takes ownership before `rc` is looked at, so the mask is released on the error paths too.
    // `regions` has no such holder and must be freed by hand on each path.
    Image pageMask(pm);
    if (rc) {
        IL_Free(regions);
        return rc;
    }
    // Finding no region is also reported as IL_ERR_MEMORY, so that code doesn't always mean a
    // failed allocation.
    if (!regions || count < 1 || !pageMask) {
        IL_Free(regions);
        return IL_ERR_MEMORY;
    }
    // Copied out first, because the list is freed on the next line and the box is still needed for
    // the corner checks.
    const IL_RECT box = regions[0].rect;
    IL_Free(regions);
    IL_IDCARD_CORNERS c = *out;
    const IL_RECT all = {0, 0, int(Width(pageMask.get())) - 1, int(Height(pageMask.get())) - 1};
    rc = FindCornerPoints(pageMask.get(), all, &c);
    if (rc) return rc;
    // A corner outside the box in either coordinate is replaced whole, not clamped per axis: with
    // a box starting at (40, 50), a top-left corner of (35, 60) becomes (40, 50), not (40, 60).
    // This must come before the offset is added, as the box is still relative to the part.
    if (c.ptTopLeft.x < box.left || c.ptTopLeft.y < box.top) c.ptTopLeft = {box.left, box.top};
    if (c.ptBottomLeft.x < box.left || c.ptBottomLeft.y > box.bottom) c.ptBottomLeft = {box.left, box.bottom};
    if (c.ptTopRight.x > box.right || c.ptTopRight.y < box.top) c.ptTopRight = {box.right, box.top};
    if (c.ptBottomRight.x > box.right || c.ptBottomRight.y > box.bottom) c.ptBottomRight = {box.right, box.bottom};
    for (IL_POINT32 *p : {&c.ptTopLeft, &c.ptBottomLeft, &c.ptTopRight, &c.ptBottomRight}) p->x += ox, p->y += oy;
    *out = c;
    return IL_OK;
}

// A page whose top or right strip is detailed is the document already.
bool HasSharpEdgeStrip(IL_IMAGE page) {
    const int W = int(Width(page)), H = int(Height(page));
    // The gray of a strip is the strip of the gray page.
    auto sharp = [&](const IL_RECT &r) {
        // A strip that is empty, can't be cut or can't be measured counts as 0, meaning not sharp,
        // so such a failure leads on to the normal search. An image 7 pixels high has an empty top
        // strip, since RoundI(7 / 15.0) is 0.
        if (r.right <= r.left || r.bottom <= r.top) return 0u;
        Image strip(Cleared(IL_CopyRect(page, &r, 0, nullptr, nullptr)));
        if (!strip) return 0u;
        Image gray;
        if (Type(page) == IL_TYPE_GRAY8) {
            gray = std::move(strip);
        } else {
            IL_IMAGE g = nullptr;
            if (IL_ConvertToGray(strip.get(), &g, 3) != 0) return 0u;
            gray.reset(g);
        }
        uint32_t s = 0;
        return IL_MeasureSharpness(gray.get(), &s) == 0 ? s : 0u;
    };
    if (sharp(IL_RECT{0, 0, W, int(RoundI(H / 15.0))}) > 15) return true;
    return sharp(IL_RECT{W - int(RoundI(W / 15.0)), 0, W, H}) > 15;
}

// Coefficients a0..a3, b0..b3 of x = a0 i + a1 j + a2 ij + a3, y = b0 i + ...
int SolveBilinearMap(const IL_IDCARD_CORNERS &c, int W, int H, double coef[8]) {
    // i is the output row and j the output column. The four output corners are paired with the
    // source corners in the order top left, bottom left, top right, bottom right; both arrays and
    // P must keep that order.
    const double I[4] = {0, double(H - 1), 0, double(H - 1)}, J[4] = {0, 0, double(W - 1), double(W - 1)};
    const IL_POINT32 P[4] = {c.ptTopLeft, c.ptBottomLeft, c.ptTopRight, c.ptBottomRight};
    double m[8][9] = {};
    for (int k = 0; k < 4; ++k) {
        const double row[4] = {I[k], J[k], I[k] * J[k], 1};
        // The x and y equations share one 8 x 8 matrix as two separate 4 x 4 blocks; column 8
        // holds the right-hand side.
        for (int q = 0; q < 4; ++q) m[k][q] = row[q], m[4 + k][4 + q] = row[q];
        m[k][8] = P[k].x;
        m[4 + k][8] = P[k].y;
    }
    for (int col = 0; col < 8; ++col) {
        // Row swaps are essential here, not just good for precision: the top-left equation is (0,
        // 0, 0, 1), so the very first pivot would be 0.
        int piv = col;
        for (int r = col + 1; r < 8; ++r)
            if (std::fabs(m[r][col]) > std::fabs(m[piv][col])) piv = r;
        if (piv != col)
            for (int q = 0; q < 9; ++q) std::swap(m[piv][q], m[col][q]);
        // The matrix depends only on W and H, so a failure comes from the output size and not from
        // the corners. With H = 1, for example, each i is 0 and the first column has no pivot.
        if (m[col][col] == 0 || (col == 7 && std::fabs(m[col][col]) < 1e-4)) return IL_ERR_MEMORY;
        for (int r = col + 1; r < 8; ++r) {
            const double f = m[r][col] / m[col][col];
            if (f == 0) continue;
            for (int q = col; q < 9; ++q) m[r][q] -= f * m[col][q];
        }
    }
    // Runs from the last unknown upward, since each row needs the coefficients after it.
    for (int r = 7; r >= 0; --r) {
        double s = m[r][8];
        for (int q = r + 1; q < 8; ++q) s -= m[r][q] * coef[q];
        coef[r] = s / m[r][r];
    }
    return IL_OK;
}

// Splits a sample position into its clamped integer part and fraction; a
// position within rounding noise of a whole pixel is taken as that pixel.
inline void Split(double v, int size, int *i0, int *i1, double *f) {
    const double r = std::round(v);
    if (std::fabs(v - r) < 1e-7) v = r;
    // A position beyond the edge repeats the border pixel: 12.4 in a size of 10 becomes 9, with
    // both indices 9 and fraction 0.
    v = std::clamp(v, 0.0, double(size - 1));
    *i0 = int(v);
    *i1 = std::min(*i0 + 1, size - 1);
    *f = v - *i0;
}

// Walks the output and samples the source bilinearly, so no output pixel is left unset. Both
// images must be top-down with three bytes per pixel and the same channel order, as byte k is
// copied to byte k.
void Resample(IL_IMAGE src, IL_IMAGE dst, const double c[8]) {
    const int SW = int(Width(src)), SH = int(Height(src)), W = int(Width(dst)), H = int(Height(dst));
    for (int i = 0; i < H; ++i) {
        uint8_t *d = StoredRow(dst, uint32_t(i));
        for (int j = 0; j < W; ++j) {
            const double x = c[0] * i + c[1] * j + c[2] * i * j + c[3];
            const double y = c[4] * i + c[5] * j + c[6] * i * j + c[7];
            int x0, x1, y0, y1;
            double fx, fy;
            Split(x, SW, &x0, &x1, &fx);
            Split(y, SH, &y0, &y1, &fy);
            const uint8_t *r0 = StoredRow(src, uint32_t(y0)), *r1 = StoredRow(src, uint32_t(y1));
            for (int k = 0; k < 3; ++k) {
                const double v = (1 - fy) * (1 - fx) * r0[3 * x0 + k] + (1 - fx) * fy * r1[3 * x0 + k] +
                                 (1 - fy) * fx * r0[3 * x1 + k] + fx * fy * r1[3 * x1 + k];
                // The cast truncates. The small addend keeps a sum such as 199.9999999999, which
                // is really 200, from dropping to 199, and the minimum keeps it from passing 255.
                d[3 * j + k] = uint8_t(std::min(255.0, v + 1e-9));
            }
        }
    }
}

// Keeps the half of a passport page that holds more character-sized components.
int SelectTextHalf(IL_IMAGE img, Image *half) {
    Image bin;
    int rc = LocalMarks(img, 40, 20, &bin);
    if (rc) return rc;
    IL_IMAGE a = nullptr, b = nullptr;
    // A maximum followed by a minimum closes the light background over thin dark specks, so that
    // they don't count as components.
    rc = IL_MaxFilter(bin.get(), &a, 1, 0, nullptr, nullptr);
    if (rc) return rc;
    Image dil(a);
    rc = IL_MinFilter(dil.get(), &b, 1, 0, nullptr, nullptr);
    if (rc) return rc;
    Image closed(b);
    IL_RECT *rects = nullptr;
    int32_t n = 0;
    if (IL_LabelConnectedComponents(closed.get(), nullptr, &rects, nullptr, &n) != 0) return IL_ERR_MEMORY;
    if (n <= 0) {
        IL_FreeComponentLabels(nullptr, &rects, nullptr);
        return IL_ERR_MEMORY;
    }
    const int W = int(Width(img)), H = int(Height(img)), mid = int(H * 0.5 + 0.5);
    int upper = 0, lower = 0;
    // Labels run from 1 to n, so rects[0] is not counted.
    for (int32_t l = 1; l <= n; ++l) {
        const int w = rects[l].right - rects[l].left + 1, h = rects[l].bottom - rects[l].top + 1;
        // On a 1040 x 1476 page a component counts if one side exceeds 7 and it is at most 104
        // wide and 147 high. Its top edge alone decides the half, so one that crosses the middle
        // row 738 belongs to the upper half.
        if ((w > 7 || h > 7) && w <= W / 10 && h <= H / 10) ++(rects[l].top < mid ? upper : lower);
    }
    IL_FreeComponentLabels(nullptr, &rects, nullptr);
    // A tie goes to the lower half.
    const IL_RECT r = upper > lower ? IL_RECT{0, 0, W, mid} : IL_RECT{0, mid, W, H};
    half->reset(Cleared(IL_CopyRect(img, &r, 0, nullptr, nullptr)));
    return *half ? IL_OK : IL_ERR_FAIL;
}

}  // namespace

// An all-zero area searches the whole image. The corners are in top-down pixel coordinates of the
// full image, whichever way its rows are stored.
IL_API int IL_CropIdCardArea(IL_IMAGE image, const IL_IDCARD_AREA *area, IL_IDCARD_CORNERS *corners) {
    if (!zproc::Valid(image) || !area || !corners) return IL_ERR_PARAM;
    zproc::KeepInput keep(image);
    return CropIdCardArea(image, area->rcArea, corners);
}

// Tries the cheapest answer first: a page already sharp at its edge is copied at its own size,
// then kind 2 tries the code lines, and only then are corners used and resampled. `*out` must be
// null on entry and is set only on success.
IL_API int IL_DetectIdDocument(IL_IMAGE image, const IL_IDDOC_PARAM *param, IL_IMAGE *out) {
    if (!zproc::Valid(image) || !param || !out || *out) return IL_ERR_PARAM;
    int W = 0, H = 0;
    if (param->nKind == 1)
        W = 1012, H = 638;
    else if (param->nKind == 2)
        W = 1040, H = 1476;
    else if (param->nWidth <= 0 || param->nHeight <= 0)
        return IL_ERR_PARAM;
    else
        W = param->nWidth, H = param->nHeight;
    // Resample addresses three bytes per pixel, so no other type may get past this point.
    if (Type(image) != IL_TYPE_RGB24) return IL_ERR_UNSUPPORTED;
    zproc::KeepInput keep(image);
    if (HasSharpEdgeStrip(image)) {
        IL_IMAGE c = zproc::CopyOf(image);
        if (!c) return IL_ERR_FAIL;
        *out = c;
        return IL_OK;
    }
    Image td;
    if (image->flags & IL_FLAG_BOTTOMUP) {
        td.reset(TopDown(image));
        if (!td) return IL_ERR_MEMORY;
    }
    IL_IMAGE src = td ? td.get() : image;
    if (param->nKind == 2 && param->bAuto == 1) {
        // A passport page found by its code lines needs no corners.
        IL_IMAGE d = nullptr;
        // A failure here is not an error; control falls through to the corner search below.
        if (IL_CropAndDeskewDocument(src, 1040, 738, &d) == IL_OK && d) {
            Image doc(d);
            IL_IMAGE r = zproc::PlainCopy(doc.get(), image->flags);
            if (!r) return IL_ERR_FAIL;
            *out = r;
            return IL_OK;
        }
    }
    // Made top-down because Resample writes row 0 as the top, while the other flags keep the
    // channel order of the source. The final PlainCopy applies the caller's flags again.
    Image dst(zproc::NewImage(IL_TYPE_RGB24, nullptr, uint32_t(W), uint32_t(H), image->block->xres,
                              image->block->yres, image->flags & ~IL_FLAG_BOTTOMUP, 0));
    if (!dst) return IL_ERR_FAIL;
    // Cards and passport pages alike are found by their corners.
    IL_IDCARD_CORNERS c = param->corners;
    // With any other value the corners given by the caller are used as they are, in top-down
    // coordinates. With 1 all four are replaced.
    if (param->bAuto == 1) {
        const int rc = CropIdCardArea(src, param->rcSearch, &c);
        if (rc) return rc;
    }
    double coef[8];
    if (SolveBilinearMap(c, W, H, coef) != 0) return IL_ERR_MEMORY;
    Resample(src, dst.get(), coef);
    if (param->nKind == 2) {
        dst->block->xres = dst->block->yres = 300;
        Image half;
        const int rc = SelectTextHalf(dst.get(), &half);
        if (rc) return rc;
        // Releases the full page and leaves only the chosen half to be returned.
        dst = std::move(half);
    }
    IL_IMAGE r = zproc::PlainCopy(dst.get(), image->flags);
    if (!r) return IL_ERR_FAIL;
    *out = r;
    return IL_OK;
}

// Writes the bytes of `value` from the lowest up, without regard to the channel order flag:
// 0x123456 stores 0x56, 0x34, 0x12 in an RGB24 pixel. Gray and palette images take the second
// byte, here 0x34. Other types are left unchanged and still return IL_OK.
IL_API int IL_SetPixel(IL_IMAGE image, int32_t x, int32_t y, int32_t value) {
    if (!zproc::Valid(image) || x < 0 || y < 0 || uint32_t(x) >= Width(image) || uint32_t(y) >= Height(image))
        return IL_ERR_PARAM;
    uint8_t *row = IL_Row(image, uint32_t(y));
    const uint32_t v = uint32_t(value);
    if (Type(image) == IL_TYPE_GRAY8 || Type(image) == IL_TYPE_PAL8) {
        row[x] = uint8_t(v >> 8);
    } else if (Type(image) == IL_TYPE_RGB24) {
        for (int k = 0; k < 3; ++k) row[3 * x + k] = uint8_t(v >> (8 * k));
    }
    return IL_OK;
}

// Steps one pixel at a time along the longer axis, with an integer error term deciding when the
// other axis moves. Points outside the image are dropped because IL_SetPixel refuses them and its
// result is ignored. The 64-bit arithmetic keeps extreme coordinates from overflowing and lets the
// loops end at INT32_MAX.
IL_API int IL_DrawLine(IL_IMAGE image, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t value) {
    if (!zproc::Valid(image)) return IL_ERR_PARAM;
    const int64_t dx = std::llabs(int64_t(x1) - x0), dy = std::llabs(int64_t(y1) - y0);
    // Both loops run upward along their main axis, whichever end was given first, so only the
    // relative direction of the two axes matters.
    const int step = ((x1 >= x0) == (y1 >= y0)) ? 1 : -1;
    if (dy > dx) {
        int64_t y = std::min(y0, y1), x = y0 <= y1 ? x0 : x1;
        const int64_t ye = std::max(y0, y1);
        int64_t e = 2 * dx - dy;
        for (; y <= ye; ++y) {
            if (x >= INT32_MIN && x <= INT32_MAX) IL_SetPixel(image, int32_t(x), int32_t(y), value);
            if (e > 0) {
                x += step;
                e += 2 * (dx - dy);
            } else {
                e += 2 * dx;
            }
        }
    } else {
        int64_t x = std::min(x0, x1), y = x0 <= x1 ? y0 : y1;
        const int64_t xe = std::max(x0, x1);
        int64_t e = 2 * dy - dx;
        for (; x <= xe; ++x) {
            if (y >= INT32_MIN && y <= INT32_MAX) IL_SetPixel(image, int32_t(x), int32_t(y), value);
            // An error of 0 moves y here, while the steep branch holds x on 0. From (0, 0) to (4,
            // 2) the error starts at 0 and the pixels are (0, 0), (1, 1), (2, 1), (3, 2), (4, 2).
            if (e < 0) {
                e += 2 * dy;
            } else {
                y += step;
                e += 2 * (dy - dx);
            }
        }
    }
    return IL_OK;
}
