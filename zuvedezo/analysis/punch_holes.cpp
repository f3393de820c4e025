/* Punch holes: round dark spots in the edge bands, found at 150 dpi or less
 * and painted at the page's resolution with the paper colour around them.
 *
 *   IL_CountDarkPixels    pixels below (mode 1) or above (mode 0) 128
 *   IL_FindPunchHoles     hole rectangles of a top-down page (slot 166)
 *   IL_FillPunchHoles     holes of the search image painted on the full page
 *   IL_PunchHoleRemoval   cleaned copy of a page in its own row order (slot 167)
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "analysis/punch_internal.h"
#include "processing/proc_internal.h"
#include "zuvedezo/il_analysis.h"
#include "zuvedezo/il_cleanup.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_threshold.h"

using namespace zproc;

namespace ilc {
IL_IMAGE ResizeBandsByResolution(IL_IMAGE src, uint32_t xdpi, uint32_t ydpi, uint32_t (*depth)(uint32_t, uint32_t));
IL_IMAGE ResizeBandsDarkOnly(IL_IMAGE src, uint32_t xdpi, uint32_t ydpi, uint32_t (*depth)(uint32_t, uint32_t),
                             uint8_t floor, void (*visit)(void *, uint32_t, uint32_t), void *ctx, bool *visited);
}

namespace {

int Round(double v) { return int(std::floor(v + 0.5)); }

// Gray below this (after the light areas are widened) is dark in the search mask.
constexpr uint8_t kDark = 50;

uint64_t Packed(int32_t x, int32_t y) { return (uint64_t(uint32_t(y)) << 32) | uint32_t(x); }

// Share of pixels above 128 in [x0, x1) x [y0, y1) of a gray image.
double LightShare(const IL_IMAGE_OBJECT *g, int x0, int y0, int x1, int y1) {
    int light = 0, all = 0;
    for (int y = y0; y < y1; ++y) {
        const uint8_t *s = StoredRow(g, uint32_t(y));
        for (int x = x0; x < x1; ++x, ++all) light += s[x] > 128;
    }
    return all ? double(light) / all : 1.0;
}

bool IsHole(const IL_IMAGE_OBJECT *mask, const IL_RECT &rc, int min_size, int max_size) {
    const int W = int(Width(mask)), H = int(Height(mask));
    const int l = rc.left, t = rc.top;
    const int w = std::min(rc.right + 1, W) - l, h = std::min(rc.bottom + 1, H) - t;
    if (w <= 0 || h <= 0) return false;
    if (std::min(w, h) <= min_size || std::max(w, h) >= max_size) return false;
    if (double(std::min(w, h)) / std::max(w, h) <= 0.5) return false;
    int black = 0;
    for (int y = t; y < t + h; ++y) {
        const uint8_t *s = StoredRow(mask, uint32_t(y));
        for (int x = l; x < l + w; ++x) black += s[x] < 128;
    }
    const double ellipse = Round(M_PI * (w / 2.0) * (h / 2.0));
    if (black <= 0 || ellipse <= 0) return false;
    if (std::min<double>(black, ellipse) / std::max<double>(black, ellipse) <= 0.8) return false;
    // The corners of a disc's box are paper.
    const int bw = std::max(1, Round(w / 10.0)), bh = std::max(1, Round(h / 10.0));
    const int xs[2] = {l, l + w - bw}, ys[2] = {t, t + h - bh};
    for (int yi = 0; yi < 2; ++yi)
        for (int xi = 0; xi < 2; ++xi)
            if (LightShare(mask, xs[xi], ys[yi], xs[xi] + bw, ys[yi] + bh) <= 0.9) return false;
    return true;
}

// The rectangle [l, t, r, b) of `img` as a new gray image; clipped to it.
Image Window(IL_IMAGE img, int l, int t, int r, int b) {
    l = std::max(l, 0);
    t = std::max(t, 0);
    r = std::min(r, int(Width(img)));
    b = std::min(b, int(Height(img)));
    if (r <= l || b <= t) return nullptr;
    const IL_RECT rc = {l, t, r, b};
    return Image(Cleared(IL_CopyRect(img, &rc, 0, nullptr, nullptr)));
}

// Median (above 40) of each channel of the search image where the grown
// mask is paper, around one hole; red, green, blue. False when it fails.
int PaperMargin(uint32_t dpi) { return dpi <= 75 ? 20 : Round(dpi / 300.0 * 20); }

bool PaperColour(IL_IMAGE search, IL_IMAGE mask, const IL_RECT &rc, uint8_t rgb[3]) {
    const int e = PaperMargin(search->block->xres);
    const int W = int(Width(search)), H = int(Height(search));
    const int l = std::max(rc.left - e, 0), t = std::max(rc.top - e, 0);
    const int r = std::min(rc.right + e, W), b = std::min(rc.bottom + e, H);
    // The grown mask of this window only: the dark areas of the mask widened by 4.
    const int gl = std::max(l - 4, 0), gt = std::max(t - 4, 0);
    Image cut = Window(mask, gl, gt, r + 4, b + 4);
    if (!cut) return false;
    IL_IMAGE grown = nullptr;
    if (IL_MinFilter(cut.get(), &grown, 4, 0, nullptr, nullptr) != 0 || !grown) {
        IL_FreeImage(grown);
        return false;
    }
    Image g(grown);
    const bool colour = Type(search) == IL_TYPE_RGB24;
    const int K = colour ? 3 : 1;
    uint32_t hist[3][256] = {};
    uint32_t total[3] = {};
    for (int y = t; y < b; ++y) {
        const uint8_t *s = StoredRow(search, uint32_t(y));
        const uint8_t *m = StoredRow(g.get(), uint32_t(y - gt));
        for (int x = l; x < r; ++x) {
            if (m[x - gl] == 0) continue;
            for (int k = 0; k < K; ++k) {
                const uint8_t v = s[size_t(x) * K + k];
                if (v > 40) {
                    ++hist[k][v];
                    ++total[k];
                }
            }
        }
    }
    uint8_t med[3] = {255, 255, 255};
    for (int k = 0; k < K; ++k) {
        if (!total[k]) continue;
        const uint32_t half = uint32_t(std::lround(total[k] / 2.0));
        uint32_t acc = 0;
        for (int v = 40; v < 256; ++v) {
            acc += hist[k][v];
            if (acc > half) {
                med[k] = uint8_t(v);
                break;
            }
        }
    }
    if (!colour) {
        rgb[0] = rgb[1] = rgb[2] = med[0];
    } else if (search->flags & kBgr) {
        rgb[0] = med[2], rgb[1] = med[1], rgb[2] = med[0];
    } else {
        rgb[0] = med[0], rgb[1] = med[1], rgb[2] = med[2];
    }
    return true;
}

// The hole's own component in the mask (its box equals the hole rectangle),
// grown by 4 pixels: a window of the search image with 0 on the hole.
// Dark pixels of other components (text beside the hole) stay out.
Image HoleOnly(IL_IMAGE mask, const IL_RECT &rc, int margin, int *ox, int *oy) {
    const int l = std::max(rc.left - margin, 0), t = std::max(rc.top - margin, 0);
    Image cut = Window(mask, l, t, rc.right + 1 + margin, rc.bottom + 1 + margin);
    if (!cut) return nullptr;
    ComponentLabels labels;
    if (labels.Label(cut.get()) != 0) return nullptr;
    const IL_RECT want = {rc.left - l, rc.top - t, rc.right - l, rc.bottom - t};
    int pick = 0;
    for (int i = 1; i <= labels.count; ++i) {
        const IL_RECT &b = labels.rects[i];
        if (b.left == want.left && b.top == want.top && b.right == want.right && b.bottom == want.bottom &&
            (!pick || labels.counts[i] > labels.counts[pick]))
            pick = i;
    }
    const uint32_t W = Width(cut.get()), H = Height(cut.get());
    for (uint32_t y = 0; y < H; ++y) {
        uint8_t *s = StoredRow(cut.get(), y);
        for (uint32_t x = 0; x < W; ++x) s[x] = pick && labels.map[size_t(y) * W + x] == uint32_t(pick) ? 0 : 255;
    }
    IL_IMAGE grown = nullptr;
    if (IL_MinFilter(cut.get(), &grown, 4, 0, nullptr, nullptr) != 0 || !grown) {
        IL_FreeImage(grown);
        return nullptr;
    }
    *ox = l;
    *oy = t;
    return Image(grown);
}

// Paints one hole: full-page pixels of the scaled region whose resampled hole
// mask is 199 or below take the colour. All windows are clipped to both images.
bool PaintHole(IL_IMAGE out, IL_IMAGE mask, const IL_RECT &rc, double f, const uint8_t rgb[3]) {
    int ox = 0, oy = 0;
    Image hole = HoleOnly(mask, rc, 6, &ox, &oy);
    if (!hole) return false;
    hole->block->xres = hole->block->yres = mask->block->xres;
    const uint32_t dpi = out->block->xres;
    Image large(Cleared(IL_ResizeByResolution(hole.get(), dpi, out->block->yres, 0, nullptr, nullptr)));
    if (!large) return false;
    const int g = dpi <= 75 ? 5 : Round(dpi / 300.0 * 15);
    const int W = int(Width(out)), H = int(Height(out));
    const int sl = Round(rc.left * f), st = Round(rc.top * f), sr = Round(rc.right * f), sb = Round(rc.bottom * f);
    const int l = std::max(sl - g, 0), t = std::max(st - g, 0), r = std::min(sr + g, W), b = std::min(sb + g, H);
    const int lx = Round(ox * f), ly = Round(oy * f);
    const int LW = int(Width(large.get())), LH = int(Height(large.get()));
    const bool colour = Type(out) == IL_TYPE_RGB24;
    uint8_t px[3] = {rgb[0], rgb[1], rgb[2]};
    if (colour && (out->flags & kBgr)) std::swap(px[0], px[2]);
    for (int y = t; y < b; ++y) {
        const int my = y - ly;
        if (my < 0 || my >= LH) continue;
        uint8_t *d = StoredRow(out, uint32_t(y));
        const uint8_t *m = StoredRow(large.get(), uint32_t(my));
        for (int x = l; x < r; ++x) {
            const int mx = x - lx;
            if (mx < 0 || mx >= LW || m[mx] > 199) continue;
            if (colour)
                std::memcpy(d + size_t(x) * 3, px, 3);
            else
                d[x] = rgb[2];
        }
    }
    return true;
}

// Gray of `img`, light areas widened by one pixel, split at 50: the search
// mask of an image whose middle is already paper.
int LiftedMask(IL_IMAGE img, Image *out) {
    int made;
    Image gray(GrayByKind(img, 3, &made));
    if (!gray) return IL_ERR_MEMORY;
    IL_IMAGE lifted = nullptr;
    if (int rc = IL_MaxFilter(gray.get(), &lifted, 1, 0, nullptr, nullptr)) {
        IL_FreeImage(lifted);
        return rc;
    }
    out->reset(Cleared(lifted));
    if (!*out) return IL_ERR_MEMORY;
    return IL_ThresholdReplace(out->get(), kDark, 0, 255, 0);
}

// The search mask of the whole image: gray, the middle painted white (m to
// W - m, m to H - m, inclusive), then LiftedMask. The middle and the ring
// around it come out white whatever the page holds there, so where it has
// room only the four edge bands are converted and filtered, each with one
// row or column of the neighbours the filter reads: the same mask.
int SearchMask(IL_IMAGE image, Image *out) {
    const int W = int(Width(image)), H = int(Height(image));
    const int m = Round(std::min(W, H) / 6.0);
    const int a = m, A = W - m + 1, b = m, B = H - m + 1;  // the middle, right and bottom exclusive
    if (m < 3 || A <= a || B <= b) {
        int made;
        Image gray(GrayByKind(image, 3, &made));
        if (!gray) return IL_ERR_MEMORY;
        if (W - 2 * m > 0 && H - 2 * m > 0) IL_FillRect(gray.get(), Packed(m, m), Packed(W - m, H - m), 0xFFFFFF);
        return LiftedMask(gray.get(), out);
    }
    struct Band {
        int l, t, r, b;      // window of the image
        int kl, kt, kr, kb;  // the part of it kept, in image coordinates
    } const bands[4] = {
        {0, 0, W, b, 0, 0, W, b - 1},
        {0, B, W, H, 0, B + 1, W, H},
        {0, b - 2, a, B + 2, 0, b - 1, a - 1, B + 1},
        {A, b - 2, W, B + 2, A + 1, b - 1, W, B + 1},
    };
    Image mask;
    for (const Band &band : bands) {
        Image win = Window(image, band.l, band.t, band.r, band.b);
        if (!win) return IL_ERR_MEMORY;
        Image part;
        if (int rc = LiftedMask(win.get(), &part)) return rc;
        if (!mask) {
            // Shaped as the whole image's mask would be: the band's own flags and resolution.
            mask.reset(NewImage(IL_TYPE_GRAY8, nullptr, uint32_t(W), uint32_t(H), part->block->xres,
                                part->block->yres, part->flags, 0));
            if (!mask) return IL_ERR_MEMORY;
            for (int y = b - 1; y < B + 1; ++y)
                std::memset(StoredRow(mask.get(), uint32_t(y)) + a - 1, 255, size_t(A - a + 2));
        }
        for (int y = band.kt; y < band.kb; ++y)
            std::memcpy(StoredRow(mask.get(), uint32_t(y)) + band.kl,
                        StoredRow(part.get(), uint32_t(y - band.t)) + (band.kl - band.l), size_t(band.kr - band.kl));
    }
    *out = std::move(mask);
    return IL_OK;
}

// Depth of the edge bands the search mask reads: a sixth of the shorter side.
uint32_t SearchDepth(uint32_t w, uint32_t h) { return uint32_t(Round(std::min(w, h) / 6.0)); }

// Whether the paper colour of some hole would be read from the middle of a
// search image made only in its edge bands.
bool ReadsTheMiddle(IL_IMAGE search, const IL_RECT *rects, int32_t count) {
    const int W = int(Width(search)), H = int(Height(search)), d = int(SearchDepth(uint32_t(W), uint32_t(H)));
    const int e = PaperMargin(search->block->xres);
    for (int32_t i = 0; i < count; ++i) {
        const IL_RECT &rc = rects[i];
        const int l = rc.left - e, t = rc.top - e, r = rc.right + e, b = rc.bottom + e;  // right, bottom exclusive
        if (l < W - d && r > d && t < H - d && b > d) return true;
    }
    return false;
}

int FindBody(IL_IMAGE image, IL_IMAGE *workOut, IL_RECT **rects, int32_t *count) {
    const uint32_t dpi = image->block->xres;
    const double s = dpi > 75 ? dpi / 300.0 : 1.0;
    Image mask;
    if (int rc = SearchMask(image, &mask)) return rc;
    ComponentLabels labels;  // rectangles only: no label map
    if (int rc = labels.Boxes(mask.get())) return rc;
    const int min_size = Round(10 * s), max_size = Round(100 * s);
    std::vector<IL_RECT> holes;
    for (int i = 1; i <= labels.count; ++i)
        if (IsHole(mask.get(), labels.rects[i], min_size, max_size)) holes.push_back(labels.rects[i]);
    if (count) *count = int32_t(holes.size());
    if (rects && !holes.empty()) {
        auto *a = static_cast<IL_RECT *>(std::calloc(holes.size(), sizeof(IL_RECT)));
        if (!a) return IL_ERR_MEMORY;
        std::copy(holes.begin(), holes.end(), a);
        *rects = a;
    }
    if (workOut && !*workOut) *workOut = mask.release();
    return IL_OK;
}

}  // namespace

IL_API int IL_CountDarkPixels(IL_IMAGE image, int32_t mode) {
    if (!Valid(image) || Type(image) != IL_TYPE_GRAY8 || (mode != 0 && mode != 1)) return 0;
    int n = 0;
    // Sizes read once and one comparison per loop: the loops vectorise.
    const uint32_t w = Width(image), h = Height(image);
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t *s = StoredRow(image, y);
        if (mode == 1)
            for (uint32_t x = 0; x < w; ++x) n += s[x] < 128;
        else
            for (uint32_t x = 0; x < w; ++x) n += s[x] > 128;
    }
    return n;
}

IL_API int IL_FindPunchHoles(IL_IMAGE image, IL_IMAGE *workOut, IL_RECT **rects, int32_t *count) {
    if (!Valid(image) || (image->flags & kBottomUp)) return IL_ERR_PARAM;
    if (Type(image) != IL_TYPE_GRAY8 && Type(image) != IL_TYPE_RGB24) return IL_ERR_MEMORY;
    try {
        return FindBody(image, workOut, rects, count);
    } catch (const std::bad_alloc &) {
        return IL_ERR_MEMORY;
    }
}

IL_API int IL_FillPunchHoles(IL_IMAGE page, IL_IMAGE search, IL_IMAGE mask, const IL_RECT *rects, int32_t count,
                             const IL_PUNCHHOLE_PARAM *param, IL_IMAGE *out) {
    if (!Valid(page) || !Valid(search) || !Valid(mask) || !out || *out || (count > 0 && !rects) ||
        (Type(page) != IL_TYPE_GRAY8 && Type(page) != IL_TYPE_RGB24) || Type(mask) != IL_TYPE_GRAY8 ||
        Width(mask) != Width(search) || Height(mask) != Height(search) || !mask->block->xres)
        return IL_ERR_PARAM;
    try {
        const double f = double(page->block->xres) / mask->block->xres;
        KeepInput keep(page);
        Image result(CopyOf(page));
        if (!result) return IL_ERR_MEMORY;
        const bool measure = !param || param->iFillMode == 1;
        for (int32_t i = 0; i < count; ++i) {
            uint8_t rgb[3];
            if (measure) {
                if (!PaperColour(search, mask, rects[i], rgb)) return IL_ERR_MEMORY;
            } else {
                std::memcpy(rgb, param->rgbFill, 3);
            }
            if (!PaintHole(result.get(), mask, rects[i], f, rgb)) return IL_ERR_MEMORY;
        }
        *out = result.release();
        return IL_OK;
    } catch (const std::bad_alloc &) {
        return IL_ERR_MEMORY;
    }
}

int zclean::RemovePunchHoles(IL_IMAGE image, IL_IMAGE *out, const IL_PUNCHHOLE_PARAM *param, bool copyWhenNone,
                             PageRows *rows) {
    if (rows) rows->seen = false;
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    try {
        KeepInput keep(image);
        // A top-down page is read where it is: only a bottom-up one needs its
        // top-down copy (and its order back at the end).
        const bool bottom_up = image->flags & kBottomUp;
        Image upright;
        if (bottom_up) {
            IL_IMAGE c = nullptr;
            if (IL_CopyWithRowOrder(image, 0, &c) != 0) return IL_ERR_MEMORY;
            upright.reset(c);
        }
        IL_IMAGE page = bottom_up ? upright.get() : image;
        if (bottom_up) rows = nullptr;
        Image search;
        const bool reduced = image->block->xres > 150;
        // The mask only tells gray below kDark: a pixel whose samples all reach
        // it is light whatever its colour, so it is left white. The colours
        // are made when a hole's paper is to be measured.
        if (reduced)
            search.reset(Cleared(ilc::ResizeBandsDarkOnly(page, 150, 150, SearchDepth, kDark, rows ? rows->fn : nullptr,
                                                          rows ? rows->ctx : nullptr, rows ? &rows->seen : nullptr)));
        else
            search.reset(CopyOf(page));
        if (!search) return IL_ERR_MEMORY;
        IL_IMAGE m = nullptr;
        IL_RECT *r = nullptr;
        int32_t n = 0;
        const int rc = IL_FindPunchHoles(search.get(), &m, &r, &n);
        Image mask(m);
        std::unique_ptr<IL_RECT, decltype(&std::free)> holes(r, &std::free);
        if (rc) return IL_ERR_MEMORY;
        if (n == 0) {
            if (!copyWhenNone) return IL_OK;
            IL_IMAGE copy = CopyOf(image);
            if (!copy) return IL_ERR_MEMORY;
            *out = copy;
            return IL_OK;
        }
        // A hole reaching in from the bands: its paper needs the whole reduction.
        if (reduced) {
            search.reset(Cleared(ReadsTheMiddle(search.get(), holes.get(), n)
                                     ? IL_ResizeByResolution(page, 150, 150, 0, nullptr, nullptr)
                                     : ilc::ResizeBandsByResolution(page, 150, 150, SearchDepth)));
            if (!search) return IL_ERR_MEMORY;
        }
        IL_IMAGE filled = nullptr;
        if (IL_FillPunchHoles(page, search.get(), mask.get(), holes.get(), n, param, &filled) != 0)
            return IL_ERR_MEMORY;
        Image done(filled);
        if (!bottom_up) {
            *out = done.release();
            return IL_OK;
        }
        holes.reset();
        upright.reset();
        search.reset();
        mask.reset();
        IL_IMAGE back = nullptr;
        if (IL_CopyWithRowOrder(done.get(), 1, &back) != 0) return IL_ERR_MEMORY;
        *out = back;
        return IL_OK;
    } catch (const std::bad_alloc &) {
        return IL_ERR_MEMORY;
    }
}

IL_API int IL_PunchHoleRemoval(IL_IMAGE image, IL_IMAGE *out, const IL_PUNCHHOLE_PARAM *param) {
    return zclean::RemovePunchHoles(image, out, param, true);
}
