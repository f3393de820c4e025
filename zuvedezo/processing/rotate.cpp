/* Rotation by any angle.
 *
 *   IL_Rotate               bilinear, every type but 16-bit colour (16-bit samples included)
 *   IL_RotateAlt            the same geometry with nearest-pixel sampling
 *   IL_Rotate_2             cheapest road per angle; its own bilinear row kernel otherwise
 *   IL_RotateRowsBilinear   that row kernel; IL_RotateRowsChecked checks its mode
 *
 * Sub-byte and palette types are rotated through 8-bit gray or 24-bit colour
 * and converted back. The row kernel reads the source's outermost frame as the
 * fill colour instead of painting it, so the caller's image is never written.
 */
#include <cmath>
#include <vector>

#include "processing/proc_internal.h"

using namespace zproc;

namespace {

constexpr double kPi = 3.14159265358979323846;

double Normalise(double a) {
    while (a >= 360.0) a -= 360.0;
    while (a < 0.0) a += 360.0;
    return a;
}

// Fill word as one pixel in the image's storage order (working types only).
void FillPixel(uint64_t fill, int type, bool bgr, uint8_t *px) {
    if (type == IL_TYPE_GRAY8) {
        px[0] = uint8_t(fill);
    } else if (type == IL_TYPE_RGB24) {
        uint8_t r = uint8_t(fill), g = uint8_t(fill >> 8), b = uint8_t(fill >> 16);
        px[0] = bgr ? b : r;
        px[1] = g;
        px[2] = bgr ? r : b;
    } else if (type == IL_TYPE_GRAY16) {
        uint16_t v = uint16_t(fill);
        std::memcpy(px, &v, 2);
    } else {
        uint16_t r = uint16_t(fill), g = uint16_t(fill >> 16), b = uint16_t(fill >> 32);
        uint16_t v[3] = {bgr ? b : r, g, bgr ? r : b};
        std::memcpy(px, v, 6);
    }
}

// The working form of an image: itself, or a converted temporary (flagged).
struct Working {
    IL_IMAGE img = nullptr;
    bool converted = false;
    int orig_type = 0;
    IL_RGBQUAD palette[256];
};

// Converts sub-byte and palette types; consumes a flagged input as the converters do.
bool ToWorking(IL_IMAGE img, Working &w) {
    w.orig_type = Type(img);
    std::memcpy(w.palette, img->block->palette, sizeof w.palette);
    IL_CONVERT_OPTIONS opt = {img->flags & (IL_FLAG_PAD4 | kBgr), nullptr};
    IL_IMAGE c = nullptr;
    switch (w.orig_type) {
    case IL_TYPE_BW: c = IL_Convert1To8(img, &opt, 0, nullptr, nullptr); break;
    case IL_TYPE_GRAY4: c = IL_Convert4GrayTo8(img, &opt, 0, nullptr, nullptr); break;
    case IL_TYPE_PAL4: c = IL_Palette4ToRgb24(img, &opt, 0, nullptr, nullptr); break;
    case IL_TYPE_PAL8: c = IL_Convert8PaletteTo24(img, &opt, 0, nullptr, nullptr); break;
    case IL_TYPE_RGB16:
        if (img->flags & kHandover) IL_FreeImage(img);
        return false;
    default: w.img = img; return true;
    }
    if (!c) return false;
    c->flags |= kHandover;
    w.img = c;
    w.converted = true;
    return true;
}

// Converts a rotated working image back to the source's type (consumes it).
IL_IMAGE FromWorking(IL_IMAGE r, const Working &w, uint32_t hint) {
    if (!w.converted) return Cleared(r);
    r->flags |= kHandover;
    IL_CONVERT_OPTIONS opt = {r->flags & (IL_FLAG_PAD4 | kBgr | kBottomUp), nullptr};
    IL_IMAGE out = nullptr;
    IL_PALETTE_SELECTOR sel = reinterpret_cast<uintptr_t>(w.palette);
    IL_CONVERT_OPTIONS popt = {opt.flags, &sel};
    switch (w.orig_type) {
    case IL_TYPE_BW: out = IL_Convert8GrayToBilevel(r, &opt, hint, nullptr, nullptr); break;
    case IL_TYPE_GRAY4: out = IL_Convert8GrayTo4Gray(r, &opt, hint, nullptr, nullptr); break;
    case IL_TYPE_PAL4: out = IL_Convert24ToPalette(r, IL_TYPE_PAL4, &popt, hint, nullptr, nullptr); break;
    case IL_TYPE_PAL8: out = IL_Convert24ToPalette(r, IL_TYPE_PAL8, &popt, hint, nullptr, nullptr); break;
    default: out = r; break;
    }
    return Cleared(out);
}

// Right angles as pure copies (90, 180, 270).
bool Transpose(const IL_IMAGE_OBJECT *s, IL_IMAGE d, int quarter, bool report, IL_PROGRESS_CALLBACK cb, void *user) {
    const uint32_t sw = Width(s), sh = Height(s), W = Width(d), H = Height(d);
    const int bpp = IL_BytesPerPixel(Type(s));
    int last = 0;
    for (uint32_t y = 0; y < sh; ++y) {
        const uint8_t *src = StoredRow(s, y);
        for (uint32_t x = 0; x < sw; ++x) {
            uint32_t dx, dy;
            if (quarter == 1) {
                dx = W - 1 - y;
                dy = x;
            } else if (quarter == 2) {
                dx = W - 1 - x;
                dy = H - 1 - y;
            } else {
                dx = y;
                dy = H - 1 - x;
            }
            std::memcpy(StoredRow(d, dy) + size_t(dx) * bpp, src + size_t(x) * bpp, size_t(bpp));
        }
        if (report && !IL_ProgressStep(&last, int(y + 1), int(sh), cb, user)) return false;
    }
    return true;
}

// General angle of IL_Rotate (bilinear) and IL_RotateAlt (nearest).
template <class T, int K, bool Bilinear>
bool SampleGeneral(const IL_IMAGE_OBJECT *s, IL_IMAGE d, double c, double sn, double X0, double Y0,
                   const T *fill, IL_PROGRESS_CALLBACK cb, void *user) {
    const int sw = int(Width(s)), sh = int(Height(s));
    const uint32_t W = Width(d), H = Height(d);
    int last = 0;
    for (uint32_t v = 0; v < H; ++v) {
        T *out = reinterpret_cast<T *>(StoredRow(d, v));
        double x = X0 + v * sn, y = Y0 + v * c;
        for (uint32_t u = 0; u < W; ++u, x += c, y -= sn) {
            const double fj = std::floor(x), fi = std::floor(y);
            const int j = int(fj), i = int(fi);
            if (!Bilinear) {
                const T *p = (j >= 0 && j < sw && i >= 0 && i < sh)
                                 ? reinterpret_cast<const T *>(StoredRow(s, uint32_t(i))) + size_t(j) * K
                                 : fill;
                for (int k = 0; k < K; ++k) out[u * K + k] = p[k];
                continue;
            }
            if (j < -1 || i < -1 || j >= sw || i >= sh) {
                for (int k = 0; k < K; ++k) out[u * K + k] = fill[k];
                continue;
            }
            const double fx = x - fj, fy = y - fi;
            auto at = [&](int jj, int ii) -> const T * {
                if (jj < 0 || ii < 0 || jj >= sw || ii >= sh) return fill;
                return reinterpret_cast<const T *>(StoredRow(s, uint32_t(ii))) + size_t(jj) * K;
            };
            const T *p00 = at(j, i), *p10 = at(j + 1, i), *p01 = at(j, i + 1), *p11 = at(j + 1, i + 1);
            for (int k = 0; k < K; ++k) {
                double top = (1 - fx) * p00[k] + fx * p10[k];
                double bot = (1 - fx) * p01[k] + fx * p11[k];
                out[u * K + k] = T(top * (1 - fy) + bot * fy + 0.5);
            }
        }
        if (!IL_ProgressStep(&last, int(v + 1), int(H), Bilinear ? cb : nullptr, user)) return false;
    }
    return true;
}

// Source rows parked in the disk-backed row cache (one-row window): the
// low-memory road. A row pointer stays valid only until the next fetch.
struct CachedSource {
    IL_ROW_CACHE cache{};
    uint32_t w = 0, h = 0, row_bytes = 0;
    bool open = false;
    std::vector<uint8_t> held;  // the first row of a bilinear pair
    // Moves a flagged image into the cache; the image is consumed either way.
    bool Park(IL_IMAGE img, IL_PROGRESS_CALLBACK cb, void *user) {
        w = Width(img);
        h = Height(img);
        row_bytes = uint32_t(RowBytes(img));
        std::memset(&cache, 0, sizeof cache);
        open = IL_RowCacheOpen(&cache, img, 1, cb, user, 2) != 0;
        return open;
    }
    const uint8_t *Row(uint32_t r) { return IL_RowCacheGetRow(&cache, r, 0); }
    ~CachedSource() {
        if (open) IL_RowCacheClose(&cache);
    }
};

template <class T, int K, bool Bilinear>
bool SampleCached(CachedSource &cs, IL_IMAGE d, double c, double sn, double X0, double Y0, const T *fill, bool half,
                  IL_PROGRESS_CALLBACK cb, void *user) {
    const int sw = int(cs.w), sh = int(cs.h);
    const uint32_t W = Width(d), H = Height(d);
    cs.held.resize(size_t(cs.row_bytes) + 16);
    int last = 0;
    for (uint32_t v = 0; v < H; ++v) {
        T *out = reinterpret_cast<T *>(StoredRow(d, v));
        for (uint32_t u = 0; u < W; ++u) {
            const double x = X0 + u * c + v * sn, y = Y0 - u * sn + v * c;
            const double fj = std::floor(x), fi = std::floor(y);
            const int j = int(fj), i = int(fi);
            if (!Bilinear) {
                const T *p = fill;
                if (j >= 0 && j < sw && i >= 0 && i < sh) {
                    const uint8_t *r = cs.Row(uint32_t(i));
                    if (!r) return false;
                    p = reinterpret_cast<const T *>(r) + size_t(j) * K;
                }
                for (int k = 0; k < K; ++k) out[u * K + k] = p[k];
                continue;
            }
            const T *r0 = nullptr, *r1 = nullptr;
            if (i >= 0 && i < sh) {
                const uint8_t *r = cs.Row(uint32_t(i));
                if (!r) return false;
                std::memcpy(cs.held.data(), r, cs.row_bytes);
                r0 = reinterpret_cast<const T *>(cs.held.data());
            }
            if (i + 1 >= 0 && i + 1 < sh) {
                const uint8_t *r = cs.Row(uint32_t(i + 1));
                if (!r) return false;
                r1 = reinterpret_cast<const T *>(r);
            }
            auto at = [&](const T *row, int jj) { return (!row || jj < 0 || jj >= sw) ? fill : row + size_t(jj) * K; };
            const double fx = x - fj, fy = y - fi;
            const T *p00 = at(r0, j), *p10 = at(r0, j + 1), *p01 = at(r1, j), *p11 = at(r1, j + 1);
            for (int k = 0; k < K; ++k) {
                double top = (1 - fx) * p00[k] + fx * p10[k];
                double bot = (1 - fx) * p01[k] + fx * p11[k];
                out[u * K + k] = T(top * (1 - fy) + bot * fy + 0.5);
            }
        }
        const int done = half ? int(H / 2 + (v + 1) / 2) : int(v + 1);
        if (!IL_ProgressStep(&last, done, int(H), Bilinear ? cb : nullptr, user)) return false;
    }
    return true;
}

bool TransposeCached(CachedSource &cs, IL_IMAGE d, int quarter, int bpp) {
    const uint32_t W = Width(d), H = Height(d);
    for (uint32_t y = 0; y < cs.h; ++y) {
        const uint8_t *src = cs.Row(y);
        if (!src) return false;
        for (uint32_t x = 0; x < cs.w; ++x) {
            const uint32_t dx = quarter == 1 ? W - 1 - y : quarter == 2 ? W - 1 - x : y;
            const uint32_t dy = quarter == 1 ? x : quarter == 2 ? H - 1 - y : H - 1 - x;
            std::memcpy(StoredRow(d, dy) + size_t(dx) * bpp, src + size_t(x) * bpp, size_t(bpp));
        }
    }
    return true;
}

// The general-angle result of IL_Rotate through the row cache; consumes `src`.
// `of_rotate`: IL_Rotate's reports (the cache fill takes the first half of the scale).
IL_IMAGE RotateLowMemory(IL_IMAGE src, uint64_t fill, uint32_t hint, IL_PROGRESS_CALLBACK cb, void *user,
                         double angle, bool bilinear, int quarter, bool of_rotate) {
    const int type = Type(src);
    const uint32_t sw = Width(src), sh = Height(src), xres = src->block->xres, yres = src->block->yres;
    const uint32_t rflags = src->flags & ~(kBottomUp | kHandover);
    const bool bgr = src->flags & kBgr;
    CachedSource cs;
    if (!cs.Park(src, of_rotate && bilinear ? cb : nullptr, user)) return nullptr;
    if (quarter) {
        const bool swap = quarter != 2;
        Image res(NewImage(type, nullptr, swap ? sh : sw, swap ? sw : sh, xres, yres, rflags, hint));
        if (!res || !TransposeCached(cs, res.get(), quarter, IL_BytesPerPixel(type))) return nullptr;
        return res.release();
    }
    const double rad = angle * kPi / 180.0, s = std::sin(rad), c = std::cos(rad);
    const uint64_t W = uint64_t(std::ceil(sw * std::fabs(c) + sh * std::fabs(s) - 1e-9));
    const uint64_t H = uint64_t(std::ceil(sw * std::fabs(s) + sh * std::fabs(c) - 1e-9));
    Image res(NewImage(type, nullptr, W, H, xres, yres, rflags, hint));
    if (!res) return nullptr;
    const double scx = (sw - 1) / 2.0, scy = (sh - 1) / 2.0, dcx = (W - 1) / 2.0, dcy = (H - 1) / 2.0;
    const double X0 = scx - dcx * c - dcy * s, Y0 = scy + dcx * s - dcy * c;
    uint8_t fb[8] = {};
    FillPixel(fill, type, bgr, fb);
    uint16_t f16[3];
    std::memcpy(f16, fb, 6);
    bool ok;
    switch (type) {
    case IL_TYPE_GRAY8:
        ok = bilinear ? SampleCached<uint8_t, 1, true>(cs, res.get(), c, s, X0, Y0, fb, of_rotate, cb, user)
                      : SampleCached<uint8_t, 1, false>(cs, res.get(), c, s, X0, Y0, fb, of_rotate, cb, user);
        break;
    case IL_TYPE_RGB24:
        ok = bilinear ? SampleCached<uint8_t, 3, true>(cs, res.get(), c, s, X0, Y0, fb, of_rotate, cb, user)
                      : SampleCached<uint8_t, 3, false>(cs, res.get(), c, s, X0, Y0, fb, of_rotate, cb, user);
        break;
    case IL_TYPE_GRAY16:
        ok = bilinear ? SampleCached<uint16_t, 1, true>(cs, res.get(), c, s, X0, Y0, f16, of_rotate, cb, user)
                      : SampleCached<uint16_t, 1, false>(cs, res.get(), c, s, X0, Y0, f16, of_rotate, cb, user);
        break;
    default:
        ok = bilinear ? SampleCached<uint16_t, 3, true>(cs, res.get(), c, s, X0, Y0, f16, of_rotate, cb, user)
                      : SampleCached<uint16_t, 3, false>(cs, res.get(), c, s, X0, Y0, f16, of_rotate, cb, user);
        break;
    }
    return ok ? res.release() : nullptr;
}

// Shared body of IL_Rotate and IL_RotateAlt.
IL_IMAGE RotateCommon(IL_IMAGE img, uint64_t fill, uint32_t hint, IL_PROGRESS_CALLBACK cb, void *user, double angle,
                      bool bilinear) {
    if (!Valid(img)) return nullptr;
    const bool bottomup = img->flags & kBottomUp;
    if (bottomup) {
        img->flags &= ~kBottomUp;
        angle = -angle;
    }
    angle = Normalise(angle);
    if (angle == 0.0) {
        if (bottomup) img->flags |= kBottomUp;
        return IL_CopyRect(img, nullptr, hint, cb, user);
    }
    const bool input_flagged = img->flags & kHandover;
    Working w;
    if (!ToWorking(img, w)) {
        if (bottomup && !input_flagged) img->flags |= kBottomUp;
        return nullptr;
    }
    IL_IMAGE src = w.img;
    const int type = Type(src);
    const uint32_t sw = Width(src), sh = Height(src);
    const bool bgr = src->flags & kBgr;
    const uint32_t rflags = src->flags & ~(kBottomUp | kHandover);
    IL_IMAGE res = nullptr;
    bool ok = false;
    const int quarter = angle == 90.0 ? 1 : angle == 180.0 ? 2 : angle == 270.0 ? 3 : 0;
    if (quarter) {
        const bool swap = quarter != 2;
        res = NewImage(type, nullptr, swap ? sh : sw, swap ? sw : sh, src->block->xres, src->block->yres, rflags, hint);
        if (res) ok = Transpose(src, res, quarter, bilinear, cb, user);
    } else {
        const double rad = angle * kPi / 180.0, s = std::sin(rad), c = std::cos(rad);
        const double hw = sw / 2.0, hh = sh / 2.0;
        const double W = 2 * std::max(std::fabs(c * hw - s * hh), std::fabs(c * hw + s * hh));
        const double H = 2 * std::max(std::fabs(s * hw + c * hh), std::fabs(s * hw - c * hh));
        res = NewImage(type, nullptr, uint64_t(std::ceil(W - 1e-9)), uint64_t(std::ceil(H - 1e-9)), src->block->xres,
                       src->block->yres, rflags, hint);
        if (res) {
            // The turned picture is centred in the canvas, so no corner of the
            // source falls off it and both row orders turn alike.
            const double scx = (sw - 1) / 2.0, scy = (sh - 1) / 2.0;
            const double dcx = (Width(res) - 1) / 2.0, dcy = (Height(res) - 1) / 2.0;
            const double X0 = scx - dcx * c - dcy * s, Y0 = scy + dcx * s - dcy * c;
            uint8_t fb[8] = {};
            FillPixel(fill, type, bgr, fb);
            IL_PROGRESS_CALLBACK pc = bilinear ? cb : nullptr;
            switch (type) {
            case IL_TYPE_GRAY8:
                ok = bilinear ? SampleGeneral<uint8_t, 1, true>(src, res, c, s, X0, Y0, fb, pc, user)
                              : SampleGeneral<uint8_t, 1, false>(src, res, c, s, X0, Y0, fb, pc, user);
                break;
            case IL_TYPE_RGB24:
                ok = bilinear ? SampleGeneral<uint8_t, 3, true>(src, res, c, s, X0, Y0, fb, pc, user)
                              : SampleGeneral<uint8_t, 3, false>(src, res, c, s, X0, Y0, fb, pc, user);
                break;
            case IL_TYPE_GRAY16: {
                uint16_t f16[3];
                std::memcpy(f16, fb, 6);
                ok = bilinear ? SampleGeneral<uint16_t, 1, true>(src, res, c, s, X0, Y0, f16, pc, user)
                              : SampleGeneral<uint16_t, 1, false>(src, res, c, s, X0, Y0, f16, pc, user);
                break;
            }
            default: {
                uint16_t f16[3];
                std::memcpy(f16, fb, 6);
                ok = bilinear ? SampleGeneral<uint16_t, 3, true>(src, res, c, s, X0, Y0, f16, pc, user)
                              : SampleGeneral<uint16_t, 3, false>(src, res, c, s, X0, Y0, f16, pc, user);
                break;
            }
            }
        }
    }
    if (!res && (src->flags & kHandover)) {
        // Low-memory road: the (flagged) source moves into the row cache.
        res = RotateLowMemory(src, fill, hint, cb, user, angle, bilinear, quarter, true);
        src = nullptr;
        ok = res != nullptr;
    }
    // Release the source as the conventions say, then restore the input's flag.
    if (w.converted || input_flagged) IL_FreeImage(src);
    if (!input_flagged && bottomup) img->flags |= kBottomUp;
    if (!ok) {
        IL_FreeImage(res);
        return nullptr;
    }
    if (bottomup) res->flags |= kBottomUp;
    return FromWorking(res, w, hint);
}

// Part of the turned image a kernel run fills: the full turned size and the
// window's top-left corner inside it.
struct Window {
    int fullW, fullH, u0, v0;
};

// Row kernel body: fill bytes in storage order, the source frame read as fill.
template <int K>
bool KernelRows(const uint8_t *src, int sw, int sh, int sstride, uint8_t *dst, int W, int H, int dstride, float s,
                float c, const uint8_t *fill, IL_PROGRESS_CALLBACK cb, void *user, const Window &win) {
    static const struct Table {
        float v[256];
        Table() {
            for (int i = 0; i < 256; ++i) v[i] = float(i);
        }
    } tab;
    // Source centre at the true middle of the pixel grid so right angles map exactly.
    const double scx = (sw - 1) / 2.0, scy = (sh - 1) / 2.0;
    const double dcx = (win.fullW - 1) / 2.0, dcy = (win.fullH - 1) / 2.0;
    auto px = [&](int j, int i) -> const uint8_t * {
        if (i <= 0 || i >= sh - 1 || j <= 0 || j >= sw - 1) return fill;
        return src + size_t(i) * sstride + size_t(j) * K;
    };
    // Round half to even through the float mantissa (values stay in 0..255).
    auto round_even = [](float v) -> uint8_t {
        float r = (v + 12582912.0f) - 12582912.0f;
        return uint8_t(r < 0 ? 0 : r > 255 ? 255 : r);
    };
    for (int v = 0; v < H; ++v) {
        uint8_t *out = dst + size_t(v) * dstride;
        const double dv = v + win.v0 - dcy;
        double x0 = scx + (win.u0 - dcx) * c + dv * s, y0 = scy - (win.u0 - dcx) * s + dv * c;
        const double dc = c, ds = s;
        // Span of u whose four neighbours lie well inside the source (frame excluded).
        double lo = 0, hi = W;
        auto clip = [&](double a0, double b, double L, double R) {
            if (std::fabs(b) < 1e-12) {
                if (!(a0 >= L && a0 < R)) hi = lo;
                return;
            }
            double u0 = (L - a0) / b, u1 = (R - a0) / b;
            if (u0 > u1) std::swap(u0, u1);
            lo = std::max(lo, u0 + 1);
            hi = std::min(hi, u1 - 1);
        };
        clip(x0, dc, 1.05, sw - 2.05);
        clip(y0, -ds, 1.05, sh - 2.05);
        int ua = lo < hi ? int(std::ceil(std::max(lo, 0.0))) : 0;
        int ub = lo < hi ? int(std::floor(std::min(hi, double(W)))) : 0;
        if (ub < ua) ua = ub = 0;
        auto slow = [&](int u) {
            const double x = x0 + u * dc, y = y0 - u * ds;
            const double ffx = std::floor(x), ffy = std::floor(y);
            int j = int(ffx), i = int(ffy);
            float fx = float(x - ffx), fy = float(y - ffy);
            int i0 = i, i1 = i + 1, j0 = j, j1 = j + 1;
            if (i < 0) i0 = i1 = 0;
            else if (i > sh - 2) i0 = i1 = sh - 1;
            if (j < 0) j0 = j1 = 0;
            else if (j > sw - 2) j0 = j1 = sw - 1;
            const uint8_t *a = px(j0, i0), *b = px(j1, i0), *cc = px(j0, i1), *d = px(j1, i1);
            for (int k = 0; k < K; ++k) {
                float top = tab.v[a[k]] + fx * (tab.v[b[k]] - tab.v[a[k]]);
                float bot = tab.v[cc[k]] + fx * (tab.v[d[k]] - tab.v[cc[k]]);
                out[u * K + k] = round_even(top + fy * (bot - top));
            }
        };
        for (int u = 0; u < ua; ++u) slow(u);
        // Inside the span the coordinates step in 16.16 fixed point.
        int64_t X = std::llround((x0 + ua * dc) * 65536.0), Y = std::llround((y0 - ua * ds) * 65536.0);
        const int64_t DX = std::llround(dc * 65536.0), DY = std::llround(-ds * 65536.0);
        constexpr float kFrac = 1.0f / 65536.0f;
        for (int u = ua; u < ub; ++u, X += DX, Y += DY) {
            const int j = int(X >> 16), i = int(Y >> 16);
            const float fx = float(X & 0xFFFF) * kFrac, fy = float(Y & 0xFFFF) * kFrac;
            const uint8_t *p0 = src + size_t(i) * sstride + size_t(j) * K, *p1 = p0 + sstride;
            for (int k = 0; k < K; ++k) {
                float top = tab.v[p0[k]] + fx * (tab.v[p0[K + k]] - tab.v[p0[k]]);
                float bot = tab.v[p1[k]] + fx * (tab.v[p1[K + k]] - tab.v[p1[k]]);
                out[u * K + k] = round_even(top + fy * (bot - top));
            }
        }
        for (int u = std::max(ub, ua); u < W; ++u) slow(u);
        if (cb && cb(H, v, user) == 0) return false;
    }
    return true;
}

int KernelEntry(const uint8_t *src, int sw, int sh, int sstride, uint8_t *dst, int W, double angle, int H,
                int dstride, int mode, uint64_t fill, IL_PROGRESS_CALLBACK cb, void *user, bool *stopped) {
    const double rad = angle * kPi / 180.0;
    const float s = float(std::sin(rad)), c = float(std::cos(rad));
    uint8_t fb[3] = {uint8_t(fill), uint8_t(fill >> 8), uint8_t(fill >> 16)};
    const Window win = {W, H, 0, 0};
    bool ok = mode == 1 ? KernelRows<1>(src, sw, sh, sstride, dst, W, H, dstride, s, c, fb, cb, user, win)
                        : KernelRows<3>(src, sw, sh, sstride, dst, W, H, dstride, s, c, fb, cb, user, win);
    if (stopped) *stopped = !ok;
    return 0;
}

}  // namespace

IL_API IL_IMAGE IL_Rotate(IL_IMAGE image, uint64_t fill, uint32_t hint, IL_PROGRESS_CALLBACK progress, void *user,
                          double angle) {
    return RotateCommon(image, fill, hint, progress, user, angle, true);
}

IL_API IL_IMAGE IL_RotateAlt(IL_IMAGE image, uint64_t fill, uint32_t hint, IL_PROGRESS_CALLBACK progress,
                             void *user, double angle) {
    return RotateCommon(image, fill, hint, progress, user, angle, false);
}

IL_API int IL_RotateRowsBilinear(const uint8_t *src, int src_width, int src_height, int src_stride, uint8_t *dst,
                                 int dst_width, double angle, int dst_height, int dst_stride, int mode,
                                 uint64_t fill, IL_PROGRESS_CALLBACK progress, void *user) {
    if (!src || !dst || src_width <= 0 || src_height <= 0 || dst_width <= 0 || dst_height <= 0) return 0;
    return KernelEntry(src, src_width, src_height, src_stride, dst, dst_width, angle, dst_height, dst_stride,
                       mode == 3 ? 3 : 1, fill, progress, user, nullptr);
}

IL_API int IL_RotateRowsChecked(const uint8_t *src, int src_width, int src_height, int src_stride, uint8_t *dst,
                                int dst_width, double angle, int dst_height, int dst_stride, int mode,
                                uint64_t fill, IL_PROGRESS_CALLBACK progress, void *user) {
    if (mode != 1 && mode != 3) return 1;
    return IL_RotateRowsBilinear(src, src_width, src_height, src_stride, dst, dst_width, angle, dst_height,
                                 dst_stride, mode, fill, progress, user);
}

IL_API IL_IMAGE IL_Rotate_2(IL_IMAGE image, uint64_t fill, uint32_t hint, IL_PROGRESS_CALLBACK progress, void *user,
                            double angle) {
    if (!Valid(image)) return nullptr;
    if (angle == 90.0 || angle == -90.0 || angle == 180.0 || angle == -180.0 || angle == 270.0)
        return IL_RotateAlt(image, fill, 0, nullptr, nullptr, angle);
    if (Type(image) == IL_TYPE_GRAY16 || Type(image) == IL_TYPE_RGB48)
        return IL_Rotate(image, fill, hint, progress, user, angle);
    const bool bottomup = image->flags & kBottomUp;
    if (bottomup) {
        image->flags &= ~kBottomUp;
        angle = -angle;
    }
    angle = Normalise(angle);
    if (angle == 180.0) {
        if (bottomup) image->flags |= kBottomUp;
        return IL_Mirror(image, 3, image->flags & ~kHandover, hint, progress, user);
    }
    if (angle == 0.0) {
        if (bottomup) image->flags |= kBottomUp;
        return IL_CopyRect(image, nullptr, hint, progress, user);
    }
    const bool input_flagged = image->flags & kHandover;
    Working w;
    if (!ToWorking(image, w)) {
        if (bottomup && !input_flagged) image->flags |= kBottomUp;
        return nullptr;
    }
    IL_IMAGE src = w.img;
    const int type = Type(src);
    const uint32_t sw = Width(src), sh = Height(src);
    const double rad = angle * kPi / 180.0, s = std::fabs(std::sin(rad)), c = std::fabs(std::cos(rad));
    const uint64_t W = uint64_t(sw * c + sh * s + 0.5), H = uint64_t(sw * s + sh * c + 0.5);
    const int bits = type == IL_TYPE_GRAY8 ? 8 : 24;
    const uint64_t stride = ((W * bits + 31) / 32) * 4;
    IL_IMAGE res = nullptr;
    bool ok = false;
    if (W && H && stride <= 0x7FFFFFFF)
        res = NewImage(type, nullptr, W, H, src->block->xres, src->block->yres, src->flags & ~(kBottomUp | kHandover),
                       hint, uint32_t(stride));
    if (res && sw && sh) {
        uint8_t fb[3];
        FillPixel(fill, type, src->flags & kBgr, fb);
        const uint64_t fill_stored = uint64_t(fb[0]) | uint64_t(fb[1]) << 8 | uint64_t(fb[2]) << 16;
        bool stopped = false;
        KernelEntry(src->block->rows, int(sw), int(sh), int(src->block->stride), res->block->rows, int(W), angle,
                    int(H), int(res->block->stride), type == IL_TYPE_GRAY8 ? 1 : 3, fill_stored, progress, user,
                    &stopped);
        ok = !stopped;
    }
    if (!res && (src->flags & kHandover)) {
        // Low-memory road: sizes, fill and samples as IL_Rotate computes them.
        res = RotateLowMemory(src, fill, hint, progress, user, angle, true, 0, false);
        src = nullptr;
        ok = res != nullptr;
    }
    if (w.converted || input_flagged) IL_FreeImage(src);
    if (!input_flagged && bottomup) image->flags |= kBottomUp;
    if (!ok) {
        IL_FreeImage(res);
        return nullptr;
    }
    if (bottomup) res->flags |= kBottomUp;
    return FromWorking(res, w, hint);
}

namespace zproc {

int RotateRegion(const IL_IMAGE_OBJECT *img, const IL_RECT &cut, double angle, uint64_t fill, const IL_RECT &keep,
                 IL_IMAGE *out) {
    const int type = Type(img);
    if (cut.left < 0 || cut.top < 0 || cut.left >= cut.right || cut.top >= cut.bottom ||
        uint32_t(cut.right) > Width(img) || uint32_t(cut.bottom) > Height(img))
        return IL_ERR_FAIL;
    const int sw = cut.right - cut.left, sh = cut.bottom - cut.top;
    const double rad = Normalise(angle) * kPi / 180.0, as = std::fabs(std::sin(rad)), ac = std::fabs(std::cos(rad));
    const int W = int(sw * ac + sh * as + 0.5), H = int(sw * as + sh * ac + 0.5);
    if (keep.left < 0 || keep.top < 0 || keep.left >= keep.right || keep.top >= keep.bottom || keep.right > W ||
        keep.bottom > H)
        return IL_ERR_FAIL;
    IL_IMAGE res = NewImage(type, nullptr, uint32_t(keep.right - keep.left), uint32_t(keep.bottom - keep.top),
                            img->block->xres, img->block->yres, img->flags & ~kHandover, 0);
    if (!res) return IL_ERR_FAIL;
    const int K = type == IL_TYPE_GRAY8 ? 1 : 3;
    uint8_t fb[3];
    FillPixel(fill, type, img->flags & kBgr, fb);
    const uint8_t *src = StoredRow(img, uint32_t(cut.top)) + size_t(cut.left) * K;
    const Window win = {W, H, keep.left, keep.top};
    const float s = float(std::sin(Normalise(angle) * kPi / 180.0)), c = float(std::cos(Normalise(angle) * kPi / 180.0));
    const int stride = int(img->block->stride);
    if (K == 1)
        KernelRows<1>(src, sw, sh, stride, res->block->rows, int(Width(res)), int(Height(res)), int(res->block->stride),
                      s, c, fb, nullptr, nullptr, win);
    else
        KernelRows<3>(src, sw, sh, stride, res->block->rows, int(Width(res)), int(Height(res)), int(res->block->stride),
                      s, c, fb, nullptr, nullptr, win);
    *out = res;
    return IL_OK;
}

}  // namespace zproc
