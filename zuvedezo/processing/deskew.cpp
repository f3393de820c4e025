/* Automatic deskew: the page found on a small working copy, its edge angle
 * measured, the full-resolution page turned upright and trimmed.
 *
 *   IL_AutoDeskewEx            angle, rotation and crop (or crop only)
 *   IL_InitAutoDeskewParam     defaults of the deskew record and its background
 *   IL_EstimateEdgeSkewAngle   angle of a page rectangle from its four corner triangles
 */
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "processing/proc_internal.h"
#include "zuvedezo/il_threshold.h"

using namespace zproc;

namespace {

struct Regions {
    IL_CROP_REGION *p = nullptr;
    ~Regions() { IL_Free(p); }
};

void DefaultParam(IL_DESKEW_PARAM *p) {
    IL_BACKGROUND *bg = p->pBackground;
    std::memset(p, 0, sizeof *p);
    p->pBackground = bg;
    p->nReserved1 = 1;
    p->nSize = int32_t(sizeof(IL_DESKEW_PARAM));
    p->nMinSize = 5;
    p->nReserved4 = 5;
    p->bDeskew = 1;
    p->nMarginH = 10;
    p->nMarginV = 10;
    p->nReserved6[0] = 10;
    p->nReserved6[1] = 10;
    p->nReserved6[2] = 1;
    for (int i = 0; i < 3; ++i) p->dReserved[i] = 0.005;
    p->dMaxAngle = 15.0;
    p->byFillColor[0] = p->byFillColor[1] = p->byFillColor[2] = 255;
    std::memset(bg, 0, sizeof *bg);
    bg->nCount = 1;
    for (int k = 0; k < 3; ++k) bg->ranges[0].high[k] = 30;
}

IL_AUTOCROP_PARAM ToCropParam(const IL_DESKEW_PARAM &p) {
    IL_AUTOCROP_PARAM c{};
    c.nMinSize = p.nMinSize;
    c.nReserved = p.nReserved5;
    c.nMargin = p.nMarginH;
    c.range = p.pBackground->ranges[0];
    c.bDeskew = p.bDeskew;
    c.bBackgroundMap = (p.bBackgroundMap == 0 || p.bBackgroundMap == 1) ? p.bBackgroundMap : 0;
    c.nMethod = (p.nCropMethod >= 0 && p.nCropMethod <= 2) ? p.nCropMethod : 0;
    return c;
}

uint64_t LowColourWord(const IL_COLOR_RANGE &r) {
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&r);
    uint64_t v = 0;
    for (int i = 0; i < 6; ++i) v |= uint64_t(b[i]) << (8 * i);
    return v;
}

// The image the content search runs on.
int MakeSearchImage(IL_IMAGE img, const IL_AUTOCROP_PARAM &crop, Image &out) {
    if (crop.bBackgroundMap != 1) {
        out.reset(CopyOf(img));
        return out ? IL_OK : IL_ERR_FAIL;
    }
    const int radius = crop.nMethod != 2 ? 1 : 0;
    IL_IMAGE m = nullptr;
    {
        KeepInput keep(img);
        if (int rc = IL_NeighborDifferenceMap(img, uint64_t(7) << 32, uint64_t(radius) | (uint64_t(radius) << 32), &m))
            return rc;
    }
    Image map(m);
    Image inv(Cleared(IL_Invert(map.get(), 0, nullptr, nullptr)));
    if (!inv) return IL_ERR_FAIL;
    IL_IMAGE clean = nullptr;
    const int size = int(crop.nMinSize * double(img->block->xres) / 254.0 + 0.5);
    if (int rc = IL_Denoise(inv.get(), &clean, size, 30, 30)) return rc;
    Image c(clean);
    out.reset(Cleared(IL_Invert(c.get(), 0, nullptr, nullptr)));
    return out ? IL_OK : IL_ERR_FAIL;
}

IL_RECT Inflate(IL_RECT r, int m, int w, int h) {
    r.left = std::max(0, r.left - m);
    r.top = std::max(0, r.top - m);
    r.right = r.right + m;
    r.bottom = r.bottom + m;
    if (w) r.right = std::min(r.right, w - 1);
    if (h) r.bottom = std::min(r.bottom, h - 1);
    return r;
}

IL_RECT Scale(const IL_RECT &r, double sx, double sy, int hm, int vm) {
    return {int(r.left * sx + 0.5) + hm, int(r.top * sy + 0.5) + vm, int(r.right * sx + 0.5) - hm,
            int(r.bottom * sy + 0.5) - vm};
}

IL_IMAGE CutKeep(IL_IMAGE img, const IL_RECT &r) {
    KeepInput keep(img);
    return Cleared(IL_CopyRect(img, &r, 0, nullptr, nullptr));
}

int CropOnly(IL_IMAGE input, IL_IMAGE S, IL_IMAGE *out, const IL_DESKEW_PARAM &p, IL_AUTOCROP_PARAM crop, double sx,
             double sy) {
    Image search;
    if (int rc = MakeSearchImage(S, crop, search)) return rc;
    Regions regs;
    int32_t n = 0;
    IL_AUTOCROP_RESULT res = {nullptr, &regs.p, &n};
    // The count stays 0 when the search finds nothing or fails: both are "no region".
    const int rc = IL_AutoCropEx(search.get(), nullptr, crop.nMethod, &crop, &res);
    if (n == 0) return IL_ERR_NOT_FOUND;
    if (!regs.p) return IL_ERR_MEMORY;
    if (rc) return rc;
    const int hm = int(int64_t(input->block->xres) * p.nMarginH / 254);
    const int vm = int(int64_t(input->block->yres) * p.nMarginV / 254);
    IL_IMAGE cut = CutKeep(input, Scale(regs.p->rect, sx, sy, hm, vm));
    if (!cut) return IL_ERR_FAIL;
    *out = cut;
    return IL_OK;
}

struct Estimate {
    IL_RECT r1{}, r2{};
    double angle = 0;
};

int EstimateAngle(IL_IMAGE A, IL_IMAGE B, bool want_image, const IL_DESKEW_PARAM &p, IL_AUTOCROP_PARAM &crop,
                  Estimate &est, double *angle_out) {
    const bool erode = p.bErodeSearch == 1;
    Image M;
    if (int rc = MakeSearchImage(erode ? B : A, crop, M)) return rc;
    crop.nMargin = 0;
    IL_IMAGE X = nullptr;
    Regions L;
    int32_t n = 0;
    IL_AUTOCROP_RESULT res = {&X, &L.p, &n};
    int rc = IL_AutoCropEx(M.get(), nullptr, crop.nMethod, &crop, &res);
    Image mask(X);
    if (n == 0) return IL_ERR_NOT_FOUND;  // nothing found, or a search that failed before counting
    if (rc) return IL_ERR_MEMORY;
    if (p.nCropMethod == 0 && n != 1) return IL_ERR_MEMORY;
    if (!L.p || !mask) return IL_ERR_MEMORY;
    IL_RECT R0 = L.p->rect;
    int mode;
    if (crop.nMethod == 2 || erode) {
        L.p->rect = Inflate(L.p->rect, 5, int(Width(M.get())), int(Height(M.get())));
        mode = 0;
    } else {
        mode = crop.nMethod == 0 ? 1 : 0;
    }
    est.r1 = L.p->rect;
    IL_IMAGE xm = mask.get();
    IL_EstimateEdgeSkewAngle(&xm, L.p, mode, p.dMaxAngle);
    mask.reset();
    est.angle = L.p->angle;
    if (angle_out) *angle_out = est.angle;
    if (!want_image) return IL_OK;
    if (erode && MakeSearchImage(A, crop, M)) return IL_ERR_FAIL;
    if (est.angle == 0) {
        if (crop.nMethod == 2 || erode) est.r1 = est.r2 = R0;
        return IL_OK;
    }
    Image cut(CutKeep(M.get(), est.r1));
    if (!cut) return IL_ERR_FAIL;
    Image turned(IL_Rotate_2(cut.get(), LowColourWord(p.pBackground->ranges[0]), 0, nullptr, nullptr, est.angle));
    if (!turned) return IL_ERR_FAIL;
    Regions L2;
    int32_t n2 = 0;
    IL_AUTOCROP_RESULT res2 = {nullptr, &L2.p, &n2};
    if (int rc2 = IL_AutoCropEx(turned.get(), nullptr, p.nCropMethod, &crop, &res2)) return rc2;
    if (!L2.p) return IL_ERR_NOT_FOUND;
    est.r2 = L2.p->rect;
    return IL_OK;
}

int ApplyDeskew(IL_IMAGE input, IL_IMAGE *out, bool bottomup, const IL_DESKEW_PARAM &p, const Estimate &est,
                double sx, double sy) {
    const int hm = int(int64_t(input->block->xres) * p.nMarginH / 254);
    const int vm = int(int64_t(input->block->yres) * p.nMarginV / 254);
    Image res;
    if (est.angle == 0) {
        res.reset(CutKeep(input, Scale(est.r1, sx, sy, hm, vm)));
        if (!res) return IL_ERR_FAIL;
    } else {
        uint64_t fill;
        if (p.bUseFillColor == 1) {
            const uint8_t *f = p.byFillColor;
            fill = (input->flags & kBgr) ? (uint64_t(f[0]) | uint64_t(f[1]) << 8 | uint64_t(f[2]) << 16)
                                         : (uint64_t(f[2]) | uint64_t(f[1]) << 8 | uint64_t(f[0]) << 16);
        } else {
            fill = LowColourWord(p.pBackground->ranges[0]);
        }
        Image cut(CutKeep(input, Scale(est.r1, sx, sy, 0, 0)));
        if (!cut) return IL_ERR_FAIL;
        Image turned(IL_Rotate_2(cut.get(), fill, 0, nullptr, nullptr, est.angle));
        if (!turned) return IL_ERR_FAIL;
        cut.reset();
        res.reset(CutKeep(turned.get(), Scale(est.r2, sx, sy, hm, vm)));
        if (!res) return IL_ERR_FAIL;
    }
    if (bottomup && !(res->flags & kBottomUp)) {
        Image bu(PlainCopy(res.get(), (res->flags & (IL_FLAG_PAD4 | kBgr)) | kBottomUp));
        if (!bu) return IL_ERR_FAIL;
        res = std::move(bu);
    }
    *out = res.release();
    return IL_OK;
}

int DeskewBody(IL_IMAGE image, IL_IMAGE *out, const IL_DESKEW_PARAM *param, double *angle_out) {
    IL_DESKEW_PARAM p;
    IL_BACKGROUND local_bg;
    if (param) {
        std::memcpy(&p, param, sizeof p);
        if (!p.pBackground) return IL_ERR_PARAM;
    } else {
        p.pBackground = &local_bg;
        DefaultParam(&p);
    }
    if (p.bDeskew == 0 && !out) return IL_ERR_PARAM;
    IL_AUTOCROP_PARAM crop = ToCropParam(p);

    // Working copy A (24-bit for 48-bit pages), reduced and top-down.
    uint16_t major, minor;
    RegisteredVersion(&major, &minor);
    const bool fast = p.bFast == 1 && (major > 1 || (major == 1 && minor > 73));
    const uint32_t wr = fast ? 75 : 150;
    double sx = 1, sy = 1;
    Image A;
    {
        KeepInput keep(image);
        IL_IMAGE src = image;
        Image deep;
        if (Type(image) == IL_TYPE_RGB48) {
            IL_CONVERT_OPTIONS opt = {image->flags & (IL_FLAG_PAD4 | kBgr | kBottomUp), nullptr};
            deep.reset(Cleared(IL_Convert(image, IL_TYPE_RGB24, &opt, 0, nullptr, nullptr)));
            if (!deep) return IL_ERR_FAIL;
            src = deep.get();
        }
        if (src->block->xres > wr) {
            // Reduced straight from the page: the same as reducing a whole copy.
            A.reset(ReduceTo(src, wr));
            if (!A || !Width(A.get()) || !Height(A.get())) return IL_ERR_FAIL;
            sx = double(Width(src)) / Width(A.get());
            sy = double(Height(src)) / Height(A.get());
        } else {
            A.reset(deep ? deep.release() : CopyOf(src));
            if (!A) return IL_ERR_FAIL;
        }
    }
    const bool bottomup = A->flags & kBottomUp;
    if (bottomup) {
        Image td(PlainCopy(A.get(), A->flags & ~kBottomUp));
        if (!td) return IL_ERR_FAIL;
        A = std::move(td);
    }
    Image B;
    if (p.bErodeSearch == 1) {
        IL_IMAGE b = nullptr;
        if (int rc = IL_MinFilter(A.get(), &b, 2, 0, nullptr, nullptr)) return rc;
        B.reset(b);
    }
    if (p.bDeskew == 0)
        return CropOnly(image, p.bErodeSearch == 1 ? B.get() : A.get(), out, p, crop, sx, sy);
    if (angle_out) *angle_out = 0;
    Estimate est;
    if (int rc = EstimateAngle(A.get(), B.get(), out != nullptr, p, crop, est, angle_out)) return rc;
    if (!out) return IL_OK;
    return ApplyDeskew(image, out, image->flags & kBottomUp, p, est, sx, sy);
}

// One corner's edge samples (see IL_EstimateEdgeSkewAngle).
struct Mask {
    const IL_IMAGE_OBJECT *img;
    int w, h;
    bool On(int x, int y) const {
        return x >= 0 && y >= 0 && x < w && y < h && StoredRow(img, uint32_t(y))[x] != 0;
    }
};

// Scans along one axis from `from` towards `to` (inclusive) for the first
// page pixel; `horizontal` scans columns of row `line`, else rows of column `line`.
int ScanHit(const Mask &m, bool horizontal, int line, int from, int to) {
    const int step = to >= from ? 1 : -1;
    for (int v = from;; v += step) {
        if (horizontal ? m.On(v, line) : m.On(line, v)) return v;
        if (v == to) break;
    }
    return to + step;
}

void Measure(const Mask &m, IL_EDGE_SAMPLE *out, int n, int size, bool side_edge, int lo, int hi, int from, int to) {
    if (n <= 0) return;
    const int s = size / n;
    const int first = lo + ((hi - lo - n * s) >> 1);
    for (int k = 0; k < n; ++k) {
        IL_EDGE_SAMPLE &e = out[k];
        e = IL_EDGE_SAMPLE{0, 0, 0, 0, 0};
        if (s <= 1) continue;
        const int p1 = first + k * s, p2 = p1 + s - 1;
        const int h1 = ScanHit(m, side_edge, p1, from, to), h2 = ScanHit(m, side_edge, p2, from, to);
        if (side_edge) {
            e.angle = std::atan2(double(h2 - h1), double(s - 1));
            e = {e.angle, h1, p1, h2, p2};
        } else {
            e.angle = std::atan2(double(h1 - h2), double(s - 1));
            e = {e.angle, p1, h1, p2, h2};
        }
    }
}

}  // namespace

IL_API int IL_InitAutoDeskewParam(IL_DESKEW_PARAM *param) {
    if (!param || !param->pBackground) return 0;
    DefaultParam(param);
    return 1;
}

IL_API int IL_AutoDeskewEx(IL_IMAGE image, IL_IMAGE *out, const IL_DESKEW_PARAM *param, double *angle) {
    if (!Valid(image) || (!out && !angle) || !image->block->xres || !image->block->yres || (out && *out))
        return IL_ERR_PARAM;
    try {
        return DeskewBody(image, out, param, angle);
    } catch (const std::bad_alloc &) {
        return IL_ERR_FAIL;
    }
}

IL_API int IL_EstimateEdgeSkewAngle(IL_IMAGE *mask, IL_CROP_REGION *region, int mode, double max_angle) {
    if (!mask || !Valid(*mask) || !region) return IL_ERR_PARAM;
    const Mask m{*mask, int(Width(*mask)), int(Height(*mask))};
    const int x0 = region->rect.left, y0 = region->rect.top, X = region->rect.right - 1, Y = region->rect.bottom - 1;
    if (X < x0 || Y < y0) {
        region->angle = 0;
        return IL_OK;
    }
    // Side scans; a scan without a hit stops at the far end.
    auto scan = [&](bool horizontal, int line, int from, int to) {
        const int step = to >= from ? 1 : -1;
        for (int v = from;; v += step) {
            if (horizontal ? m.On(v, line) : m.On(line, v)) return v;
            if (v == to) return to;
        }
    };
    auto backing = [&](bool horizontal, int line, int from, int to) {
        const int step = to >= from ? 1 : -1;
        for (int v = from;; v += step) {
            if (!(horizontal ? m.On(v, line) : m.On(line, v))) return v;
            if (v == to) return to;
        }
    };
    auto pair = [&](bool horizontal, int line, int start, int end, int &a, int &b) {
        a = scan(horizontal, line, start, end);
        b = scan(horizontal, line, end, start);
        if (mode != 1) return;
        const int mid = (a + b) / 2;
        if (mid - start > end - mid)
            a = backing(horizontal, line, b, start);
        else
            b = backing(horizontal, line, a, end);
    };
    int tL, bL, lT, rT, tR, bR, lB, rB;
    pair(false, x0, y0, Y, tL, bL);
    pair(true, y0, x0, X, lT, rT);
    pair(false, X, y0, Y, tR, bR);
    pair(true, Y, x0, X, lB, rB);
    const int TL = std::max(lT - x0, tL - y0), TR = std::max(X - rT, tR - y0);
    const int BR = std::max(X - rB, Y - bR), BL = std::max(lB - x0, Y - bL);
    const int H = TL + TR + BR + BL;
    if (H <= 0) {
        region->angle = 0;
        return IL_OK;
    }
    const int sizes[4] = {TL, TR, BR, BL};
    int c[5] = {0, 0, 0, 0, 20};
    int acc = 0;
    for (int k = 1; k <= 3; ++k) {
        acc += sizes[k - 1];
        c[k] = int(20.0 * acc / H + 0.5);
    }
    IL_EDGE_SAMPLE sm[20] = {};
    auto n = [&](int k) { return c[k + 1] - c[k]; };
    // TL
    if (lT - x0 >= tL - y0) Measure(m, sm + c[0], n(0), TL, false, x0, lT, y0, tL);
    else Measure(m, sm + c[0], n(0), TL, true, y0, tL, x0, lT);
    // TR
    if (tR - y0 > X - rT) Measure(m, sm + c[1], n(1), TR, true, y0, tR, X, rT);
    else Measure(m, sm + c[1], n(1), TR, false, rT, X, y0, tR);
    // BR
    if (X - rB >= Y - bR) Measure(m, sm + c[2], n(2), BR, false, rB, X, Y, bR);
    else Measure(m, sm + c[2], n(2), BR, true, bR, Y, X, rB);
    // BL
    if (lB - x0 >= Y - bL) Measure(m, sm + c[3], n(3), BL, false, x0, lB, Y, bL);
    else Measure(m, sm + c[3], n(3), BL, true, bL, Y, x0, lB);
    double a[20];
    for (int i = 0; i < 20; ++i) a[i] = sm[i].angle;
    std::sort(a, a + 20);
    double est = (a[8] + a[9] + a[10] + a[11]) * 0.25 * 57.29577951308232;
    if (est > 45) est -= 90;
    else if (est < -45) est += 90;
    if (est > max_angle || est < -max_angle) est = 0;
    region->angle = est;
    return IL_OK;
}
