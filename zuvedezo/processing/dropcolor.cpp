// Red and magenta drop-out: the red sample of matching pixels is lowered to
// the smaller of green and blue, inside rectangles or over the red region
// around a seed point.
//   IL_DropColorInRect, IL_DropColorAtPoint, IL_DropColorEx   the drop-outs
//   IL_ReservedColorCheck                                      the family's stub
//   IL_RgbToHsv, IL_HsvToRgb                                   HSV in degrees
//   IL_Morph3x3, IL_Morph3x3_16                                3 x 3 max/min by element
//   IL_SeedFill                                                scan-line seed fill
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "processing/detect_internal.h"
#include "zuvedezo/il_colour.h"

using namespace zdetect;

namespace {

// Works on a clipped ellipse-like area around each rectangle's centre rather than on the whole
// rectangle, editing img in place. T must match the sample width, and red must be the first sample
// of a pixel because RedMatch reads p[0] as red.
template <typename T>
void DropInRects(const IL_RECT *rects, int count, IL_IMAGE img) {
    const int W = int(Width(img)), H = int(Height(img));
    for (int i = 0; i < count; ++i) {
        const IL_RECT &r = rects[i];
        const int64_t dx = int64_t(r.right) - r.left, dy = int64_t(r.bottom) - r.top;
        // The divisions are integer ones, so a 100 x 60 rectangle gives rx = 50 * 0.8 = 40 and ry
        // = 20 * 0.6 = 12.
        const int64_t rx = int64_t(double(dx / 2) * 0.8), ry = int64_t(double(dy / 3) * 0.6);
        const int64_t cx = r.left + int64_t(double(dx) * 0.5), cy = r.top + int64_t(double(dy) * 0.5);
        // The squared radius is twice the square of the averaged half extents. With rx = 40 and ry
        // = 12, half is 26 and limit 1352, so the circle reaches about 36 pixels from the centre
        // and cuts the ends off the 40 x 12 box.
        const float half = float(rx + ry) * 0.5f;
        const float limit = 2.0f * half * half;
        // A rectangle inverted far enough to give a negative half extent is skipped; the others
        // are still processed.
        if (rx < 0 || ry < 0) continue;
        // Clamping both loops to the image keeps Px within the stored rows when a rectangle lies
        // partly or wholly outside.
        for (int64_t y = std::max<int64_t>(cy - ry, 0); y <= std::min<int64_t>(cy + ry, H - 1); ++y)
            for (int64_t x = std::max<int64_t>(cx - rx, 0); x <= std::min<int64_t>(cx + rx, W - 1); ++x) {
                const int64_t k = y - cy, j = x - cx;
                if (float(k * k + j * j) > limit) continue;
                T *p = Px<T>(img, int(x), int(y));
                if (RedMatch(p[0], p[1], p[2])) DropRed(p);
            }
    }
}

// Kind 0 takes the maximum and any other kind the minimum, for each channel separately. The
// outermost rows and columns keep their values because they lack a full neighbourhood, and an
// image under 3 pixels in either direction is left as it is.
template <typename T>
void Morph(IL_IMAGE img, const int32_t e[9], int kind, int samples) {
    const int W = int(Width(img)), H = int(Height(img));
    if (W < 3 || H < 3) return;
    const size_t n = size_t(W) * samples;
    std::vector<T> prev(n), cur(n), next(n);
    auto load = [&](std::vector<T> &v, int y) {
        const T *s = reinterpret_cast<const T *>(StoredRow(img, uint32_t(y)));
        std::copy(s, s + n, v.begin());
    };
    load(prev, 0);
    load(cur, 1);
    for (int y = 1; y < H - 1; ++y) {
        load(next, y + 1);
        // Results go straight into the image, so neighbours are read from these row copies;
        // reading the image would mix finished output into later pixels.
        const std::vector<T> *rows[3] = {&prev, &cur, &next};
        T *d = reinterpret_cast<T *>(StoredRow(img, uint32_t(y)));
        for (int x = 1; x < W - 1; ++x)
            for (int c = 0; c < samples; ++c) {
                bool any = false;
                T best = 0;
                for (int i = 0; i < 9; ++i) {
                    if (!e[i]) continue;
                    // Element index i selects row i / 3 and column offset i % 3 - 1: i = 5 is the
                    // current row, one pixel to the right.
                    const T v = (*rows[i / 3])[size_t(x + i % 3 - 1) * samples + c];
                    // The first selected sample is taken unconditionally. Comparing against the
                    // initial 0 would make every minimum 0.
                    if (!any || (kind == 0 ? v > best : v < best)) best = v;
                    any = true;
                }
                if (any) d[size_t(x) * samples + c] = best;
            }
        // After both swaps prev and cur hold the next two unmodified rows, and next holds the
        // oldest one, which the following load overwrites.
        std::swap(prev, cur);
        std::swap(cur, next);
    }
}

int MorphChecked(IL_IMAGE image, const int32_t e[9], int kind, bool wide) {
    if (!zproc::Valid(image) || !e || (kind != 0 && kind != 1)) return IL_ERR_PARAM;
    const int t = Type(image);
    if (wide) {
        if (t != IL_TYPE_RGB48 && t != IL_TYPE_GRAY16) return IL_ERR_PARAM;
        Morph<uint16_t>(image, e, kind, t == IL_TYPE_RGB48 ? 3 : 1);
    } else {
        if (t != IL_TYPE_RGB24 && t != IL_TYPE_GRAY8) return IL_ERR_PARAM;
        Morph<uint8_t>(image, e, kind, t == IL_TYPE_RGB24 ? 3 : 1);
    }
    return IL_OK;
}

// A filled run xl..xr on row y whose neighbouring row y + dy is still to be scanned; dy is 1 or
// -1.
struct Span {
    int y, xl, xr, dy;
};

// Scan-line fill over the window; the region is every pixel not 255.
void Fill(int x, int y, IL_IMAGE m, int x0, int y0, int x1, int y1, std::vector<IL_POINT32> &pts) {
    constexpr size_t kMaxSpans = 10000;
    if (x < x0 || x > x1 || y < y0 || y > y1) return;
    auto at = [&](int px, int py) -> uint8_t & { return StoredRow(m, uint32_t(py))[px]; };
    auto inside = [&](int px, int py) { return at(px, py) != 255; };
    // Writing 255 takes the pixel out of the region, so it is listed once and the fill terminates.
    auto set = [&](int px, int py) {
        at(px, py) = 255;
        pts.push_back(IL_POINT32{px, py});
    };
    if (!inside(x, y)) return;
    std::vector<Span> st;
    st.reserve(256);
    // The target row is checked here, so a popped span can be scanned without another test of its
    // row.
    auto push = [&](int py, int l, int r, int d) {
        if (st.size() < kMaxSpans && py + d >= y0 && py + d <= y1) st.push_back(Span{py, l, r, d});
    };
    // The second span starts from row y + 1 going up, so it scans the seed row itself. It is
    // popped first, and the span for the row below follows later.
    push(y, x, x, 1);
    push(y + 1, x, x, -1);
    while (!st.empty()) {
        const Span s = st.back();
        st.pop_back();
        const int dy = s.dy, xa = s.xl, xb = s.xr;
        const int yy = s.y + dy;
        int px = xa;
        for (; px >= x0 && inside(px, yy); --px) set(px, yy);
        int l = 0;
        // When the pixel at xa is blocked there is no run to extend yet, and the loop below goes
        // straight to searching for the next open pixel.
        bool skip = px >= xa;
        if (!skip) {
            l = px + 1;
            // The part reaching left of the parent run may open back into the parent's row, so it
            // is also queued in the opposite direction.
            if (l < xa) push(yy, l, xa - 1, -dy);
            px = xa + 1;
        }
        // Example: parent run 5..8 over an open run 3..10. The left scan fills 5, 4, 3 and queues
        // 3..4 backwards; this loop fills 6..10, queues 3..10 onwards and 9..10 backwards, then
        // ends because px has passed 8.
        do {
            if (!skip) {
                for (; px <= x1 && inside(px, yy); ++px) set(px, yy);
                push(yy, l, px - 1, dy);
                if (px > xb + 1) push(yy, xb + 1, px - 1, -dy);
            }
            skip = false;
            for (++px; px <= xb && !inside(px, yy); ++px) {
            }
            l = px;
        } while (px <= xb);
    }
}

// Region mask of the red-only image: mean gray, smoothed, 255 above 254.
int RegionMask(IL_IMAGE b, IL_IMAGE *mask) {
    Image gray;
    if (const int rc = MeanGray(b, &gray)) return rc;
    IL_IMAGE s = nullptr;
    const int rc = IL_ApplySmooth(gray.get(), &s, 5, 0, nullptr, nullptr);
    if (rc) return rc;
    // Fill treats 255 alone as a barrier, so a pixel the smoothing leaves at 254 or lower joins
    // the region as 0.
    for (uint32_t y = 0; y < Height(s); ++y) {
        uint8_t *p = StoredRow(s, y);
        for (uint32_t x = 0; x < Width(s); ++x) p[x] = p[x] > 254 ? 255 : 0;
    }
    *mask = s;
    return IL_OK;
}

// Detection happens on b, which is whitened and filtered, while the drop is applied to res, a
// separate copy of img, so the filtering never shows in the result.
template <typename T>
int DropAtPoint(IL_POINT32 pt, IL_IMAGE img, IL_IMAGE *out) {
    const int W = int(Width(img)), H = int(Height(img));
    // The outer cast is needed because ~ promotes to int; it yields 255 or 65535.
    const T white = T(~T(0));
    Image b(zproc::CopyOf(img));
    if (!b) return IL_ERR_FAIL;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            T *p = Px<T>(b.get(), x, y);
            if (!RedMatch(p[0], p[1], p[2])) p[0] = p[1] = p[2] = white;
        }
    // Maximum before minimum wipes out thin red specks: a lone red pixel off the border turns
    // white in the first pass, and its white neighbours keep it white in the second. The reverse
    // order would preserve it.
    Morph<T>(b.get(), kCross, 0, 3);
    Morph<T>(b.get(), kCross, 1, 3);
    IL_IMAGE m = nullptr;
    int rc = RegionMask(b.get(), &m);
    if (rc) return rc;
    Image mask(m);
    Image res(zproc::CopyOf(img));
    if (!res) return IL_ERR_FAIL;
    int sx = -1, sy = -1;
    // Looks for a surviving red pixel in the 3 x 3 area around the point, so a near miss still
    // hits. With no match the result is an unchanged copy and IL_OK.
    for (int y = std::max(pt.y - 1, 0); y <= std::min(pt.y + 1, H - 1); ++y)
        for (int x = std::max(pt.x - 1, 0); x <= std::min(pt.x + 1, W - 1); ++x) {
            const T *p = Px<T>(b.get(), x, y);
            if (p[0] != white || p[1] != white || p[2] != white) {
                sx = x, sy = y;
                break;
            }
        }
    if (sx >= 0) {
        std::vector<IL_POINT32> pts;
        Fill(sx, sy, mask.get(), 0, 0, W - 1, H - 1, pts);
        for (const IL_POINT32 &q : pts) {
            T *p = Px<T>(res.get(), q.x, q.y);
            // Smoothing can bring pixels into the region that are not red themselves, so each is
            // tested again on its original colour.
            if (RedMatch(p[0], p[1], p[2])) DropRed(p);
        }
    }
    *out = res.release();
    return IL_OK;
}

}  // namespace

namespace zdetect {

// On success *gray takes ownership of the new image; on failure it keeps what it held.
int MeanGray(IL_IMAGE img, Image *gray) {
    IL_IMAGE g = nullptr;
    if (Type(img) == IL_TYPE_RGB24) {
        const int rc = IL_ConvertToGray(img, &g, 3);
        if (rc) return rc;
    } else {
        IL_CONVERT_OPTIONS opt = {img->flags & 7u, nullptr};
        g = Cleared(IL_Convert(img, IL_TYPE_GRAY8, &opt, 0, nullptr, nullptr));
        if (!g) return IL_ERR_FAIL;
    }
    gray->reset(g);
    return IL_OK;
}

// Edits plain in place. Any type other than RGB24 is handled as 16-bit samples, so callers check
// with Colour first.
int DropInRectPlain(const IL_RECT *rects, int count, IL_IMAGE plain) {
    if (Type(plain) == IL_TYPE_RGB24)
        DropInRects<uint8_t>(rects, count, plain);
    else
        DropInRects<uint16_t>(rects, count, plain);
    return IL_OK;
}

// Delivers its result as a new image through out, which the caller owns, unlike the in-place
// rectangle form.
int DropAtPointPlain(IL_POINT32 pt, IL_IMAGE plain, IL_IMAGE *out) {
    return Type(plain) == IL_TYPE_RGB24 ? DropAtPoint<uint8_t>(pt, plain, out) : DropAtPoint<uint16_t>(pt, plain, out);
}

}  // namespace zdetect

IL_API int IL_DropColorInRect(const IL_RECT *rects, int count, IL_IMAGE image, IL_IMAGE *out) {
    if (count <= 0 || !rects || !Colour(image) || !out) return IL_ERR_PARAM;
    Image w(Plain(image));
    if (!w) return IL_ERR_FAIL;
    DropInRectPlain(rects, count, w.get());
    return Restore(w.get(), image, out);
}

// A point more than one pixel outside the image finds no seed and yields an unchanged copy, not an
// error.
IL_API int IL_DropColorAtPoint(IL_POINT32 point, IL_IMAGE image, IL_IMAGE *out) {
    if (!Colour(image) || !out) return IL_ERR_PARAM;
    Image w(Plain(image));
    if (!w) return IL_ERR_FAIL;
    IL_IMAGE r = nullptr;
    const int rc = DropAtPointPlain(point, w.get(), &r);
    if (rc) return rc;
    Image res(r);
    return Restore(res.get(), image, out);
}

// Unlike the other two entry points, this one requires *out to be null on entry. Positions in
// param are fractions of the image size.
IL_API int IL_DropColorEx(IL_IMAGE image, IL_IMAGE *out, const IL_DROPCOLOR_PARAM *param) {
    if (!zproc::Valid(image) || !out || *out || !param) return IL_ERR_PARAM;
    if (!Colour(image)) return IL_ERR_PARAM;
    const int W = int(Width(image)), H = int(Height(image));
    Image w(Plain(image));
    if (!w) return IL_ERR_FAIL;
    IL_IMAGE r = nullptr;
    if (param->mode == 0) {
        // With W = 200, x = 0.5 gives column 100, while 1.0 gives 200 and is rejected.
        const int x = int(double(W) * param->x), y = int(double(H) * param->y);
        if (x < 0 || x >= W || y < 0 || y >= H) return IL_ERR_PARAM;
        const int rc = DropAtPointPlain(IL_POINT32{x, y}, w.get(), &r);
        if (rc) return rc;
    } else if (param->mode == 1) {
        const IL_RECT rc = {int(double(W) * param->left), int(double(H) * param->top), int(double(W) * param->right),
                            int(double(H) * param->bottom)};
        if (rc.top < 0 || rc.bottom >= H || rc.left < 0 || rc.right >= W) return IL_ERR_PARAM;
        DropInRectPlain(&rc, 1, w.get());
        // The rectangle was handled in place, so w itself becomes the result and both modes share
        // the final Restore.
        r = w.release();
    } else {
        return IL_ERR_PARAM;
    }
    Image res(r);
    return Restore(res.get(), image, out);
}

IL_API int IL_ReservedColorCheck(IL_IMAGE image, IL_IMAGE *out) {
    return Colour(image) && out ? IL_ERR_VERSION : IL_ERR_PARAM;
}

IL_API void IL_RgbToHsv(double r, double g, double b, double *h, double *s, double *v) {
    double hh, ss, vv;
    zcolour::HsvdFromRgb(r, g, b, &hh, &ss, &vv);
    if (h) *h = hh;
    if (s) *s = ss;
    if (v) *v = vv;
}

// A saturation of 0 or less gives gray, with v in all three channels. Otherwise hue becomes a
// sector position, 120 degrees being 2.0, and 360 or more is treated as 0.
IL_API void IL_HsvToRgb(double h, double s, double v, double *r, double *g, double *b) {
    double rr = v, gg = v, bb = v;
    if (h >= 360) h = 0;
    if (s > 0) zcolour::Sectors(h / 60, s, v, &rr, &gg, &bb);
    if (r) *r = rr;
    if (g) *g = gg;
    if (b) *b = bb;
}

IL_API int IL_Morph3x3(IL_IMAGE image, const int32_t element[9], int kind) {
    return MorphChecked(image, element, kind, false);
}

IL_API int IL_Morph3x3_16(IL_IMAGE image, const int32_t element[9], int kind) {
    return MorphChecked(image, element, kind, true);
}

// Marks the filled pixels in mask as 255, so the caller's mask is changed. The window is inclusive
// and is cut to the image first.
IL_API int IL_SeedFill(int32_t x, int32_t y, IL_POINT32 **points, int32_t *count, IL_IMAGE mask, int32_t xMax,
                       int32_t yMax, int32_t xMin, int32_t yMin) {
    // Cleared before validation, so every failure leaves a null list and a zero count.
    if (points) *points = nullptr;
    if (count) *count = 0;
    if (!zproc::Valid(mask) || Type(mask) != IL_TYPE_GRAY8 || !points || !count) return IL_ERR_PARAM;
    xMin = std::max(xMin, 0);
    yMin = std::max(yMin, 0);
    xMax = std::min(xMax, int32_t(Width(mask)) - 1);
    yMax = std::min(yMax, int32_t(Height(mask)) - 1);
    std::vector<IL_POINT32> pts;
    Fill(x, y, mask, xMin, yMin, xMax, yMax, pts);
    // A seed outside the window or on a 255 pixel is not an error; the list stays null.
    if (pts.empty()) return IL_OK;
    // The array comes from malloc and belongs to the caller, who releases it with the matching
    // free.
    auto *p = static_cast<IL_POINT32 *>(std::malloc(pts.size() * sizeof(IL_POINT32)));
    if (!p) return IL_ERR_FAIL;
    std::copy(pts.begin(), pts.end(), p);
    *points = p;
    *count = int32_t(pts.size());
    return IL_OK;
}
