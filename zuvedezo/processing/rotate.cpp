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
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <vector>

#include "processing/proc_internal.h"
#include "record/il_units.h"
#include "simd/cpu.h"

using namespace zproc;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Floor of a coordinate well inside the int range (no library call).
inline int IFloor(double x) {
    const int t = int(x);
    return t - (x < t);
}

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

#ifdef __SSE2__
// 16 x 16 bytes turned over: out row j holds byte j of in rows 0..15. Each
// step takes row index and column index as one 8-bit number and turns it
// left by one bit; four steps swap row and column.
inline void Transpose16(const uint8_t *const in[16], uint8_t *const out[16]) {
    __m128i a[16], b[16];
    for (int i = 0; i < 16; ++i) a[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in[i]));
    for (int step = 0; step < 4; ++step) {
        for (int i = 0; i < 8; ++i) {
            b[2 * i] = _mm_unpacklo_epi8(a[i], a[i + 8]);
            b[2 * i + 1] = _mm_unpackhi_epi8(a[i], a[i + 8]);
        }
        for (int i = 0; i < 16; ++i) a[i] = b[i];
    }
    for (int i = 0; i < 16; ++i) _mm_storeu_si128(reinterpret_cast<__m128i *>(out[i]), a[i]);
}

// Quarter turn (1 or 3) of the whole 16 x 16 blocks of an 8-bit tile whose
// source columns x0..x1 - 1 land on target rows `rows`; returns the first
// source row not done (the columns past the last whole block are left).
template <int Q>
uint32_t Transpose16Blocks(const uint8_t *s, size_t sstride, uint8_t *const *rows, uint32_t W, uint32_t x0,
                           uint32_t x1, uint32_t y0, uint32_t y1) {
    uint32_t y = y0;
    for (; y + 16 <= y1; y += 16) {
        // Quarter 1 puts source row y at target column W - 1 - y: rows taken bottom first.
        const uint8_t *in[16];
        for (int i = 0; i < 16; ++i) in[i] = s + size_t(Q == 1 ? y + 15 - uint32_t(i) : y + uint32_t(i)) * sstride;
        const size_t dx = Q == 1 ? W - 16 - y : y;
        for (uint32_t x = x0; x + 16 <= x1; x += 16) {
            const uint8_t *src[16];
            uint8_t *dst[16];
            for (int i = 0; i < 16; ++i) {
                src[i] = in[i] + x;
                dst[i] = rows[x - x0 + uint32_t(i)] + dx;
            }
            Transpose16(src, dst);
        }
    }
    return y;
}
#endif

// Quarter turns of sw x sh rows in tiles of 64 x 64 pixels, so the rows
// written stay in cache: source column x goes to target row `row_of(x)`
// (quarters 1 and 3, at position W - 1 - y or y), source row y to target
// row `row_of(y)` reversed (quarter 2).
template <int BPP, int Q, class RowOf>
void TurnTiles(const uint8_t *s, size_t sstride, uint32_t sw, uint32_t sh, uint32_t W, RowOf row_of) {
    constexpr uint32_t B = 64;
    uint8_t *rows[B];  // target rows of the tile's source columns (quarters 1 and 3)
    for (uint32_t y0 = 0; y0 < sh; y0 += B)
        for (uint32_t x0 = 0; x0 < sw; x0 += B) {
            const uint32_t y1 = std::min(sh, y0 + B), x1 = std::min(sw, x0 + B);
            if (Q != 2)
                for (uint32_t x = x0; x < x1; ++x) rows[x - x0] = row_of(x);
            uint32_t ys = y0;
#ifdef __SSE2__
            if constexpr (BPP == 1 && Q != 2) ys = Transpose16Blocks<Q>(s, sstride, rows, W, x0, x1, y0, y1);
#endif
            for (uint32_t y = y0; y < y1; ++y) {
                const uint8_t *src = s + size_t(y) * sstride;
                if constexpr (BPP == 1 && Q != 2)
                    if (y < ys) {  // the columns of whole 16 x 16 blocks are done
                        const size_t dx = Q == 1 ? W - 1 - y : y;
                        for (uint32_t x = x0 + (x1 - x0) / 16 * 16; x < x1; ++x) rows[x - x0][dx] = src[x];
                        continue;
                    }
                if (Q == 2) {
                    uint8_t *dst = row_of(y);
                    for (uint32_t x = x0; x < x1; ++x)
                        std::memcpy(dst + size_t(W - 1 - x) * BPP, src + size_t(x) * BPP, BPP);
                    continue;
                }
                const size_t dx = Q == 1 ? W - 1 - y : y;
                for (uint32_t x = x0; x < x1; ++x) std::memcpy(rows[x - x0] + dx * BPP, src + size_t(x) * BPP, BPP);
            }
        }
}

// The same pixel moves as Transpose.
template <int BPP, int Q>
void TransposeTiles(const IL_IMAGE_OBJECT *s, IL_IMAGE d) {
    const uint32_t W = Width(d), H = Height(d);
    TurnTiles<BPP, Q>(StoredRow(s, 0), s->block->stride, Width(s), Height(s), W,
                      [&](uint32_t i) { return StoredRow(d, Q == 1 ? i : H - 1 - i); });
}

template <int BPP>
void TransposeTiles(const IL_IMAGE_OBJECT *s, IL_IMAGE d, int quarter) {
    if (quarter == 1) TransposeTiles<BPP, 1>(s, d);
    else if (quarter == 2) TransposeTiles<BPP, 2>(s, d);
    else TransposeTiles<BPP, 3>(s, d);
}

// Right angles as pure copies (90, 180, 270).
bool Transpose(const IL_IMAGE_OBJECT *s, IL_IMAGE d, int quarter, bool report, IL_PROGRESS_CALLBACK cb, void *user) {
    const uint32_t sw = Width(s), sh = Height(s), W = Width(d), H = Height(d);
    const int bpp = IL_BytesPerPixel(Type(s));
    if (!report || !cb) {  // no progress to report row by row
        switch (bpp) {
        case 1: TransposeTiles<1>(s, d, quarter); return true;
        case 2: TransposeTiles<2>(s, d, quarter); return true;
        case 3: TransposeTiles<3>(s, d, quarter); return true;
        case 6: TransposeTiles<6>(s, d, quarter); return true;
        default: break;
        }
    }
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

// Size and anchor of the general-angle result of IL_Rotate and IL_RotateAlt.
// Result pixel (u, v) samples x = X0 + u c + v s, y = Y0 - u s + v c, the
// anchor being the smallest forward-turned source corner. The corners are
// rounded half up (floor(v + 0.5)); truncating toward zero would put a
// negative corner up to 1.5 pixels off the canvas and lose it.
struct Geometry {
    uint64_t W = 0, H = 0;
    double c = 1, s = 0, X0 = 0, Y0 = 0;
};

Geometry GeneralGeometry(uint32_t w, uint32_t h, double angle) {
    Geometry g;
    const double rad = angle * kPi / 180.0;
    g.s = std::sin(rad);
    g.c = std::cos(rad);
    const double hw = w / 2.0, hh = h / 2.0, c = g.c, s = g.s;
    g.W = uint64_t(std::ceil(2 * std::max(std::fabs(c * hw - s * hh), std::fabs(c * hw + s * hh))));
    g.H = uint64_t(std::ceil(2 * std::max(std::fabs(s * hw + c * hh), std::fabs(s * hw - c * hh))));
    const double cx[4] = {0, double(w) - 1, double(w) - 1, 0}, cy[4] = {0, 0, double(h) - 1, double(h) - 1};
    double xmin = 0, ymin = 0;
    for (int k = 0; k < 4; ++k) {
        xmin = std::min(xmin, std::floor(cx[k] * c - cy[k] * s + 0.5));
        ymin = std::min(ymin, std::floor(cx[k] * s + cy[k] * c + 0.5));
    }
    g.X0 = xmin * c + ymin * s;
    g.Y0 = ymin * c - xmin * s;
    return g;
}

// Source rows straight from memory.
struct MemoryRows {
    const IL_IMAGE_OBJECT *img;
    const uint8_t *Row(int i) { return StoredRow(img, uint32_t(i)); }
    bool Pair(int i, int h, const uint8_t *&r0, const uint8_t *&r1) {
        r0 = i >= 0 && i < h ? Row(i) : nullptr;
        r1 = i + 1 >= 0 && i + 1 < h ? Row(i + 1) : nullptr;
        return true;
    }
};

// Source rows parked in the disk-backed row cache (one-row window): the
// low-memory road. A row pointer stays valid only until the next fetch, so
// the upper row of a bilinear pair is held in a copy of our own.
struct CachedSource {
    IL_ROW_CACHE cache{};
    uint32_t w = 0, h = 0, row_bytes = 0;
    bool open = false;
    std::vector<uint8_t> held;
    int held_row = -1;
    // Moves a flagged image into the cache; the image is consumed either way.
    bool Park(IL_IMAGE img, IL_PROGRESS_CALLBACK cb, void *user) {
        w = Width(img);
        h = Height(img);
        row_bytes = uint32_t(RowBytes(img));
        std::memset(&cache, 0, sizeof cache);
        open = IL_RowCacheOpen(&cache, img, 1, cb, user, 2) != 0;
        return open;
    }
    const uint8_t *Row(int i) { return IL_RowCacheGetRow(&cache, uint32_t(i), 0); }
    bool Pair(int i, int hh, const uint8_t *&r0, const uint8_t *&r1) {
        r0 = r1 = nullptr;
        if (i >= 0 && i < hh) {
            if (held_row != i) {
                const uint8_t *r = Row(i);
                if (!r) return false;
                held.resize(row_bytes);
                std::memcpy(held.data(), r, row_bytes);
                held_row = i;
            }
            r0 = held.data();
        }
        if (i + 1 >= 0 && i + 1 < hh) {
            r1 = Row(i + 1);
            if (!r1) return false;
        }
        return true;
    }
    ~CachedSource() {
        if (open) IL_RowCacheClose(&cache);
    }
};

// How a sampling loop reports: not at all, on each new percentage of the rows
// done, on each new percentage of the second half (the cache fill took the
// first), or after every row.
struct Reports {
    enum Kind { None, Percent, SecondHalf, EveryRow } kind = None;
    IL_PROGRESS_CALLBACK cb = nullptr;
    void *user = nullptr;
    int last = 0;
    bool Row(int rows, int H) {
        if (!cb || kind == None) return true;
        if (kind == EveryRow) return cb(H, rows, user) != 0;
        return IL_ProgressStep(&last, kind == SecondHalf ? H / 2 + rows / 2 : rows, H, cb, user) != 0;
    }
};

// General angle of IL_Rotate (bilinear) and IL_RotateAlt (nearest), stepped
// along the rows and from row to row.
template <class T, int K, bool Bilinear, class Src>
bool SampleGeneral(Src &src, int sw, int sh, IL_IMAGE d, const Geometry &g, const T *fill, Reports &rep) {
    const uint32_t W = Width(d), H = Height(d);
    const double c = g.c, s = g.s;
    double xs = g.X0, ys = g.Y0;
    for (uint32_t v = 0; v < H; ++v, xs += s, ys += c) {
        T *out = reinterpret_cast<T *>(StoredRow(d, v));
        double x = xs, y = ys;
        for (uint32_t u = 0; u < W; ++u, x += c, y -= s) {
            const int j = IFloor(x), i = IFloor(y);
            if (!Bilinear) {
                const T *p = fill;
                if (j >= 0 && j < sw && i >= 0 && i < sh) {
                    const uint8_t *r = src.Row(i);
                    if (!r) return false;
                    p = reinterpret_cast<const T *>(r) + size_t(j) * K;
                }
                for (int k = 0; k < K; ++k) out[u * K + k] = p[k];
                continue;
            }
            if (j < -1 || i < -1 || j >= sw || i >= sh) {
                for (int k = 0; k < K; ++k) out[u * K + k] = fill[k];
                continue;
            }
            const uint8_t *r0, *r1;
            if (!src.Pair(i, sh, r0, r1)) return false;
            auto at = [&](const uint8_t *row, int jj) -> const T * {
                return (!row || jj < 0 || jj >= sw) ? fill : reinterpret_cast<const T *>(row) + size_t(jj) * K;
            };
            const double fx = x - j, fy = y - i;
            const T *p00 = at(r0, j), *p10 = at(r0, j + 1), *p01 = at(r1, j), *p11 = at(r1, j + 1);
            for (int k = 0; k < K; ++k) {
                const double top = (1 - fx) * p00[k] + fx * p10[k];
                const double bot = (1 - fx) * p01[k] + fx * p11[k];
                out[u * K + k] = T(top * (1 - fy) + bot * fy + 0.5);
            }
        }
        if (!rep.Row(int(v + 1), int(H))) return false;
    }
    return true;
}

// Runs SampleGeneral for the working type.
template <class Src>
bool SampleByType(Src &src, int type, bool bilinear, int sw, int sh, IL_IMAGE d, const Geometry &g,
                  const uint8_t *fb, Reports &rep) {
    uint16_t f16[3];
    std::memcpy(f16, fb, 6);
    switch (type) {
    case IL_TYPE_GRAY8:
        return bilinear ? SampleGeneral<uint8_t, 1, true>(src, sw, sh, d, g, fb, rep)
                        : SampleGeneral<uint8_t, 1, false>(src, sw, sh, d, g, fb, rep);
    case IL_TYPE_RGB24:
        return bilinear ? SampleGeneral<uint8_t, 3, true>(src, sw, sh, d, g, fb, rep)
                        : SampleGeneral<uint8_t, 3, false>(src, sw, sh, d, g, fb, rep);
    case IL_TYPE_GRAY16:
        return bilinear ? SampleGeneral<uint16_t, 1, true>(src, sw, sh, d, g, f16, rep)
                        : SampleGeneral<uint16_t, 1, false>(src, sw, sh, d, g, f16, rep);
    default:
        return bilinear ? SampleGeneral<uint16_t, 3, true>(src, sw, sh, d, g, f16, rep)
                        : SampleGeneral<uint16_t, 3, false>(src, sw, sh, d, g, f16, rep);
    }
}

bool TransposeCached(CachedSource &cs, IL_IMAGE d, int quarter, int bpp) {
    const uint32_t W = Width(d), H = Height(d);
    for (uint32_t y = 0; y < cs.h; ++y) {
        const uint8_t *src = cs.Row(int(y));
        if (!src) return false;
        for (uint32_t x = 0; x < cs.w; ++x) {
            const uint32_t dx = quarter == 1 ? W - 1 - y : quarter == 2 ? W - 1 - x : y;
            const uint32_t dy = quarter == 1 ? x : quarter == 2 ? H - 1 - y : H - 1 - x;
            std::memcpy(StoredRow(d, dy) + size_t(dx) * bpp, src + size_t(x) * bpp, size_t(bpp));
        }
    }
    return true;
}

// The result of IL_Rotate / IL_RotateAlt through the row cache; consumes `src`.
// `of_rotate`: IL_Rotate's reports (the cache fill takes the first half of
// the scale); otherwise IL_Rotate_2's (one report after every row).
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
    const Geometry g = GeneralGeometry(sw, sh, angle);
    Image res(NewImage(type, nullptr, g.W, g.H, xres, yres, rflags, hint));
    if (!res) return nullptr;
    uint8_t fb[8] = {};
    FillPixel(fill, type, bgr, fb);
    Reports rep;
    rep.cb = cb;
    rep.user = user;
    rep.kind = !bilinear ? Reports::None : of_rotate ? Reports::SecondHalf : Reports::EveryRow;
    if (!SampleByType(cs, type, bilinear, int(sw), int(sh), res.get(), g, fb, rep)) return nullptr;
    return res.release();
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
        const Geometry g = GeneralGeometry(sw, sh, angle);
        res = NewImage(type, nullptr, g.W, g.H, src->block->xres, src->block->yres, rflags, hint);
        if (res) {
            uint8_t fb[8] = {};
            FillPixel(fill, type, bgr, fb);
            Reports rep;
            rep.kind = bilinear ? Reports::Percent : Reports::None;
            rep.cb = cb;
            rep.user = user;
            MemoryRows rows{src};
            ok = SampleByType(rows, type, bilinear, int(sw), int(sh), res, g, fb, rep);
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

#if defined(__x86_64__) || defined(__i386__)
// The kernel's inner run for 24-bit rows: the three samples of a pixel in one
// vector, each lane the same double operations in the same order (no fused
// multiply-add), rounded to nearest even as the scalar body does. Pixels are
// read 4 bytes at a time (the run keeps j + 2 inside the row) and written 4
// bytes at a time while another pixel of the run follows. Returns the end.
__attribute__((target("avx2"))) int InnerRun3Avx2(const uint8_t *src, int sstride, uint8_t *out, int u, int ub,
                                                  double &x_io, double &y_io, double dc, double ds) {
    double x = x_io, y = y_io;  // in registers: the steps are one chain
    for (; u < ub; ++u, x += dc, y -= ds) {
        const int j = int(x), i = int(y);
        const uint8_t *p0 = src + size_t(i) * sstride + size_t(j) * 3, *p1 = p0 + sstride;
        const __m256d fx = _mm256_set1_pd(x - j), fy = _mm256_set1_pd(y - i);
        // Lane 3 is the next pixel's first sample, computed and dropped.
        const __m256d a = zsimd::FourBytesAsDoubles(p0), b = zsimd::FourBytesAsDoubles(p0 + 3);
        const __m256d e = zsimd::FourBytesAsDoubles(p1), f = zsimd::FourBytesAsDoubles(p1 + 3);
        const __m256d top = _mm256_add_pd(a, _mm256_mul_pd(fx, _mm256_sub_pd(b, a)));
        const __m256d bot = _mm256_add_pd(e, _mm256_mul_pd(fx, _mm256_sub_pd(f, e)));
        const __m128i v = _mm256_cvtpd_epi32(_mm256_add_pd(top, _mm256_mul_pd(fy, _mm256_sub_pd(bot, top))));
        const uint32_t px = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(v, v), v)));
        uint8_t *o = out + size_t(u) * 3;
        if (u + 1 < ub) {
            std::memcpy(o, &px, 4);
        } else {
            o[0] = uint8_t(px);
            o[1] = uint8_t(px >> 8);
            o[2] = uint8_t(px >> 16);
        }
    }
    x_io = x;
    y_io = y;
    return u;
}
#endif

// Row kernel body. Result pixel (u, v) samples x = sw/2 + (u - (W-1)/2) c +
// (v - (H-1)/2) s, y = sh/2 - (u - (W-1)/2) s + (v - (H-1)/2) c, with s and c
// in single precision, stepped along the row. The source's outermost frame is
// read as the fill colour (the caller's rows are never painted), so clamped
// coordinates outside the source come out in the fill colour.
// Only the window of columns u0..u0+wn-1 and rows v0..v0+hn-1 is written, at
// dst's origin; positions still step from column 0, so a window holds the
// very bytes of the whole result.
template <int K>
bool KernelRows(const uint8_t *src, int sw, int sh, int sstride, uint8_t *dst, int W, int H, int dstride, float s,
                float c, const uint8_t *fill, IL_PROGRESS_CALLBACK cb, void *user, int u0, int v0, int wn, int hn) {
    static const struct Table {
        double v[256];
        Table() {
            for (int i = 0; i < 256; ++i) v[i] = double(i);
        }
    } tab;
    const double scx = sw / 2.0, scy = sh / 2.0, dcx = (W - 1) / 2.0, dcy = (H - 1) / 2.0;
    const double dc = c, ds = s;
    auto px = [&](int j, int i) -> const uint8_t * {
        if (i <= 0 || i >= sh - 1 || j <= 0 || j >= sw - 1) return fill;
        return src + size_t(i) * sstride + size_t(j) * K;
    };
    // Nearest integer, ties to even: adding 1.5 x 2^52 leaves it in the low
    // mantissa bits (blends stay within 0..255).
    auto round_even = [](double v) -> uint8_t {
        const double t = v + 6755399441055744.0;
        uint64_t bits;
        std::memcpy(&bits, &t, sizeof bits);
        return uint8_t(bits);
    };
    auto blend = [&](const uint8_t *a, const uint8_t *b, const uint8_t *e, const uint8_t *f, double fx, double fy,
                     uint8_t *o) {
        for (int k = 0; k < K; ++k) {
            const double top = tab.v[a[k]] + fx * (tab.v[b[k]] - tab.v[a[k]]);
            const double bot = tab.v[e[k]] + fx * (tab.v[f[k]] - tab.v[e[k]]);
            o[k] = round_even(top + fy * (bot - top));
        }
    };
    for (int v = v0; v < v0 + hn; ++v) {
        uint8_t *out = dst + size_t(v - v0) * dstride - size_t(u0) * K;
        const double dv = v - dcy;
        const double x0 = scx + (0 - dcx) * dc + dv * ds, y0 = scy - (0 - dcx) * ds + dv * dc;
        // Positions u whose four neighbours lie well inside the source (frame
        // excluded): the whole row when both of its ends do, else the run
        // between the edges, found with a small guard against rounding.
        double lo = 0, hi = W - 1;
        auto keep = [&](double a0, double b, double L, double R) {
            if (R < L) {
                hi = -1;
                return;
            }
            if (std::fabs(b) < 1e-12) {
                if (!(a0 >= L && a0 <= R)) hi = -1;
                return;
            }
            double u0 = (L - a0) / b, u1 = (R - a0) / b;
            if (u0 > u1) std::swap(u0, u1);
            lo = std::max(lo, u0);
            hi = std::min(hi, u1);
        };
        constexpr double kGuard = 1e-7;
        keep(x0, dc, 1 + kGuard, sw - 2 - kGuard);
        keep(y0, -ds, 1 + kGuard, sh - 2 - kGuard);
        int ua = 0, ub = 0;
        if (lo <= hi) {
            ua = int(std::ceil(lo));
            ub = int(std::floor(hi)) + 1;
            if (ub <= ua) ua = ub = 0;
        }
        double x = x0, y = y0;
        auto edge = [&](int u) {
            const int j = IFloor(x), i = IFloor(y);
            const double fx = x - j, fy = y - i;
            int i0 = i, i1 = i + 1, j0 = j, j1 = j + 1;
            if (i < 0) i0 = i1 = 0;
            else if (i > sh - 2) i0 = i1 = sh - 1;
            if (j < 0) j0 = j1 = 0;
            else if (j > sw - 2) j0 = j1 = sw - 1;
            blend(px(j0, i0), px(j1, i0), px(j0, i1), px(j1, i1), fx, fy, out + size_t(u) * K);
        };
        const int ue = u0 + wn;
        ua = std::min(std::max(ua, u0), ue);
        ub = std::min(std::max(ub, ua), ue);
        int u = 0;
        for (; u < u0; ++u) x += dc, y -= ds;
        for (; u < ua; ++u, x += dc, y -= ds) edge(u);
#if defined(__x86_64__) || defined(__i386__)
        if (K == 3 && zsimd::HaveAvx2()) u = InnerRun3Avx2(src, sstride, out, u, ub, x, y, dc, ds);
#endif
        for (; u < ub; ++u, x += dc, y -= ds) {
            const int j = int(x), i = int(y);
            const uint8_t *p0 = src + size_t(i) * sstride + size_t(j) * K, *p1 = p0 + sstride;
            blend(p0, p0 + K, p1, p1 + K, x - j, y - i, out + size_t(u) * K);
        }
        for (; u < ue; ++u, x += dc, y -= ds) edge(u);
        if (cb && cb(H, v, user) == 0) return false;
    }
    return true;
}

int KernelEntry(const uint8_t *src, int sw, int sh, int sstride, uint8_t *dst, int W, double angle, int H,
                int dstride, int mode, uint64_t fill, IL_PROGRESS_CALLBACK cb, void *user, bool *stopped,
                const IL_RECT *window = nullptr) {
    const double rad = angle * kPi / 180.0;
    const float s = float(std::sin(rad)), c = float(std::cos(rad));
    uint8_t fb[3] = {uint8_t(fill), uint8_t(fill >> 8), uint8_t(fill >> 16)};
    const IL_RECT all = {0, 0, W, H}, &w = window ? *window : all;
    const int u0 = w.left, v0 = w.top, wn = w.right - w.left, hn = w.bottom - w.top;
    bool ok = mode == 1 ? KernelRows<1>(src, sw, sh, sstride, dst, W, H, dstride, s, c, fb, cb, user, u0, v0, wn, hn)
                        : KernelRows<3>(src, sw, sh, sstride, dst, W, H, dstride, s, c, fb, cb, user, u0, v0, wn, hn);
    if (stopped) *stopped = !ok;
    return 0;
}

}  // namespace

void zproc::TransposeBytes(const uint8_t *src, size_t sstride, uint32_t w, uint32_t h, uint8_t *dst, size_t dstride) {
    // A quarter turn of 3 whose target rows are taken top first.
    TurnTiles<1, 3>(src, sstride, w, h, h, [&](uint32_t x) { return dst + size_t(x) * dstride; });
}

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
        uint8_t fb[6] = {};  // FillPixel writes up to 6 bytes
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

IL_IMAGE TurnedWindow(IL_IMAGE img, const IL_RECT &from, uint64_t fill, double angle, const IL_RECT &win,
                      bool *taken) {
    *taken = false;
    if (!Valid(img) || (img->flags & (kBottomUp | kHandover))) return nullptr;
    const int type = Type(img);
    if (type != IL_TYPE_GRAY8 && type != IL_TYPE_RGB24) return nullptr;
    if (from.left < 0 || from.top < 0 || from.left >= from.right || from.top >= from.bottom ||
        uint32_t(from.right) > Width(img) || uint32_t(from.bottom) > Height(img))
        return nullptr;
    if (angle == 90.0 || angle == -90.0 || angle == 180.0 || angle == -180.0 || angle == 270.0) return nullptr;
    angle = Normalise(angle);
    if (angle == 0.0 || angle == 180.0) return nullptr;
    // Size of IL_Rotate_2's result on the cut.
    const uint32_t sw = uint32_t(from.right - from.left), sh = uint32_t(from.bottom - from.top);
    const double rad = angle * kPi / 180.0, s = std::fabs(std::sin(rad)), c = std::fabs(std::cos(rad));
    const uint64_t W = uint64_t(sw * c + sh * s + 0.5), H = uint64_t(sw * s + sh * c + 0.5);
    if (!W || !H || W > 0x7FFFFFFF || H > 0x7FFFFFFF || win.left < 0 || win.top < 0 || win.left >= win.right ||
        win.top >= win.bottom || uint64_t(win.right) > W || uint64_t(win.bottom) > H)
        return nullptr;
    *taken = true;
    // Every pixel byte is written below; the row padding is cleared.
    IL_IMAGE res = ilrec::create_uncleared(type, uint32_t(win.right - win.left), uint32_t(win.bottom - win.top),
                                           img->block->xres, img->block->yres, img->flags & ~(kBottomUp | kHandover));
    if (!res) return nullptr;
    uint8_t fb[6] = {};
    FillPixel(fill, type, img->flags & kBgr, fb);
    const uint64_t fill_stored = uint64_t(fb[0]) | uint64_t(fb[1]) << 8 | uint64_t(fb[2]) << 16;
    const int K = type == IL_TYPE_GRAY8 ? 1 : 3;
    const uint8_t *src = StoredRow(img, uint32_t(from.top)) + size_t(from.left) * K;
    bool stopped = false;
    KernelEntry(src, int(sw), int(sh), int(img->block->stride), res->block->rows, int(W), angle, int(H),
                int(res->block->stride), K, fill_stored, nullptr, nullptr, &stopped, &win);
    const size_t used = RowBytes(res), stride = res->block->stride;
    if (stride > used)
        for (uint32_t y = 0; y < Height(res); ++y) std::memset(StoredRow(res, y) + used, 0, stride - used);
    return res;
}

}  // namespace zproc
