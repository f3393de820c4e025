/* Automatic colour detection.
 *
 *   IL_AutoColorDetect   24-bit colour, 8-bit gray or 1-bit for a scanned page
 *
 * The page is reduced, cut free of a margin and lightened; a block whose mean
 * chroma passes the limits makes it colour. A page with a block of mostly
 * mid-tones stays gray only when it holds a large solid dark area; otherwise
 * it is black and white.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "processing/page_internal.h"
#include "processing/proc_internal.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_page.h"
#include "zuvedezo/il_threshold.h"

using namespace zproc;

namespace {

// Limits for IL_BlockColorTest. nLightnessStep is a divisor and must not be 0; the block sizes
// must be positive. Detect fills the members by position, so their order matters.
struct BlockTestParam {
    int32_t nSize, nLightnessStep, nAThreshold, nBThreshold, nBlockWidth, nBlockHeight;
};

struct Lab {
    int32_t L, a, b;
};

// Solid-region list; rectangles inclusive, array from the library's allocator.
struct SolidRegionList {
    int32_t nSize = 32;
    int32_t nCount = 0;
    int32_t reserved = 0;
    IL_RECT *pRects = nullptr;
    void *pUnused = nullptr;
    // The list owns pRects, so hand it on by pointer: a plain copy would free the same array
    // twice.
    ~SolidRegionList() { IL_Free(pRects); }
};

// Each result pixel is the mean of a kx by ky box, the scale with its fraction dropped. Reducing
// 10 columns to 4 gives sx 2.5 and kx 2, so the boxes start at 0, 2, 5 and 7, and columns 4 and 9
// are not sampled.
int IL_ReduceByBoxMean(IL_IMAGE img, uint32_t nw, uint32_t nh, IL_IMAGE *out) {
    if (!Valid(img) || !out || nw == 0 || nh == 0 || Type(img) != IL_TYPE_RGB24) return IL_ERR_PARAM;
    const uint32_t W = Width(img), H = Height(img);
    if (W == 0 || H == 0 || img->block->stride == 0) return IL_ERR_PARAM;
    // A page that would not shrink in both directions is copied instead. A target larger than the
    // source would make kx or ky 0, and the division by n below would fail.
    if (nw >= W || nh >= H) {
        KeepInput keep(img);
        *out = Cleared(IL_CopyRect(img, nullptr, 0, nullptr, nullptr));
        return *out ? IL_OK : IL_ERR_FAIL;
    }
    const float sx = float(W) / float(nw), sy = float(H) / float(nh);
    const uint32_t kx = uint32_t(sx), ky = uint32_t(sy);
    Image res(NewImage(IL_TYPE_RGB24, img->block->palette, nw, nh, img->block->xres, img->block->yres, img->flags, 0));
    if (!res) return IL_ERR_FAIL;
    // The 32-bit sums hold as long as a box has no more than 16,843,009 pixels of value 255.
    const uint32_t n = kx * ky;
    std::vector<uint32_t> col(nw);
    // The limit W - kx keeps the last box inside the row even if the float product rounds up.
    for (uint32_t i = 0; i < nw; ++i) col[i] = std::min(uint32_t(float(i) * sx), W - kx);
    std::vector<uint32_t> acc(size_t(nw) * 3);
    for (uint32_t j = 0; j < nh; ++j) {
        const uint32_t row = std::min(uint32_t(float(j) * sy), H - ky);
        std::fill(acc.begin(), acc.end(), 0);
        for (uint32_t r = row; r < row + ky; ++r) {
            const uint8_t *s = StoredRow(img, r);
            for (uint32_t i = 0; i < nw; ++i) {
                const uint8_t *p = s + size_t(col[i]) * 3;
                uint32_t *a = &acc[size_t(i) * 3];
                for (uint32_t k = 0; k < kx; ++k, p += 3) {
                    a[0] += p[0];
                    a[1] += p[1];
                    a[2] += p[2];
                }
            }
        }
        // Rows are read and written in storage order, and the result takes the source's flags, so
        // the row order carries over unchanged.
        uint8_t *d = StoredRow(res.get(), j);
        for (size_t i = 0; i < size_t(nw) * 3; ++i) d[i] = uint8_t(acc[i] / n);
    }
    *out = res.release();
    return IL_OK;
}

// The straight line replaces the cube root near zero, where the root is too steep. Both give about
// 0.2069 at the switch point, so there is no jump.
double LabF(double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; }

int32_t Rounded(double v) { return int32_t(v + 0.5); }

// Linear bytes to L*a*b* (D65 white), each component rounded.
int IL_RgbBytesToLab(uint8_t r8, uint8_t g8, uint8_t b8, Lab *lab) {
    if (!lab) return IL_ERR_PARAM;
    const double R = r8, G = g8, B = b8;
    // The divisors are the sums of each row's weights times 255, so white gives X = Y = Z = 1,
    // hence L 100 and a = b = 0. Equal r, g and b likewise give a = b = 0.
    const double X = (0.412453 * R + 0.357580 * G + 0.180423 * B) / 242.36628;
    const double Y = (0.212671 * R + 0.715160 * G + 0.072169 * B) / 255.0;
    const double Z = (0.019334 * R + 0.119193 * G + 0.950227 * B) / 277.63227;
    const double fx = LabF(X), fy = LabF(Y), fz = LabF(Z);
    lab->L = Rounded(Y > 0.008856 ? 116.0 * fy - 16.0 : 903.3 * Y);
    lab->a = Rounded(500.0 * (fx - fy));
    lab->b = Rounded(200.0 * (fy - fz));
    return IL_OK;
}

// Averages L, a and b over each block and stops at the first one with enough chroma. Without such
// a block the answer is gray if some block was mostly mid-tones, otherwise black and white.
int IL_BlockColorTest(IL_IMAGE img, const BlockTestParam *p, uint32_t *result) {
    if (!Valid(img) || !p || !result || p->nBlockWidth <= 0 || p->nBlockHeight <= 0) return IL_ERR_PARAM;
    if (Type(img) != IL_TYPE_GRAY8 && Type(img) != IL_TYPE_RGB24) return IL_ERR_PARAM;
    if (p->nLightnessStep == 0) return IL_ERR_PARAM;
    *result = uint32_t(Type(img));
    const int64_t w = Width(img), h = Height(img), bw = p->nBlockWidth, bh = p->nBlockHeight;
    // A block exactly as high as the image leaves no row of blocks to test and is answered with 0.
    // A still higher block skips the loops and ends as IL_TYPE_BW.
    if (bh == h) {
        *result = 0;
        return IL_OK;
    }
    const int K = Type(img) == IL_TYPE_RGB24 ? 3 : 1;
    const int64_t n = bw * bh;
    // Conversions are kept in a small direct-mapped cache: pages repeat few colours.
    constexpr uint32_t kCache = 4096;
    // Real keys use 24 bits, so this start value matches no pixel and each slot is filled before
    // its first use.
    std::vector<uint32_t> keys(kCache, 0xFFFFFFFFu);
    std::vector<Lab> values(kCache);
    bool noted = false;
    // A block that would touch or pass an edge is not tested.
    for (int64_t y = 0; y < h - bh; y += bh) {
        // With a width of 100 and blocks of 20, x takes 0, 20, 40 and 60; the block at 80 would
        // touch the edge and is left out.
        for (int64_t x = 0; x < w - bw; x += bw) {
            int64_t sl = 0, sa = 0, sb = 0, mid = 0;
            for (int64_t yy = y; yy < y + bh; ++yy) {
                const uint8_t *s = StoredRow(img, uint32_t(yy)) + size_t(x) * K;
                for (int64_t xx = 0; xx < bw; ++xx, s += K) {
                    // A gray pixel stands for all three channels, so its a and b are 0 and a gray
                    // page cannot exceed non-negative limits when the lightness step is positive.
                    const uint8_t r = s[0], g = s[K > 1 ? 1 : 0], b = s[K > 1 ? 2 : 0];
                    const uint32_t key = uint32_t(r) << 16 | uint32_t(g) << 8 | b;
                    // The shift keeps the top 12 bits of the 32-bit product, a slot from 0 to
                    // 4095. It must change together with kCache. Key 1, for instance, lands in
                    // slot 2531.
                    const uint32_t slot = (key * 2654435761u) >> 20;
                    // Two colours sharing a slot just replace each other; that costs a new
                    // conversion but never gives a wrong value.
                    if (keys[slot] != key) {
                        keys[slot] = key;
                        IL_RgbBytesToLab(r, g, b, &values[slot]);
                    }
                    const Lab &lab = values[slot];
                    sl += lab.L;
                    sa += lab.a;
                    sb += lab.b;
                    // All three channels must agree for light or dark, so a strong colour such as
                    // 255, 0, 0 counts as a mid-tone.
                    const bool light = r > 195 && g > 195 && b > 195;
                    const bool dark = r <= 54 && g <= 54 && b <= 54;
                    if (!light && !dark) ++mid;
                }
            }
            // The sign is dropped only after averaging, so opposite tints within a block cancel
            // out and scattered colour noise counts for little.
            const int64_t meanL = sl / n, meanA = std::llabs(sa / n), meanB = std::llabs(sb / n);
            // Lighter blocks need more chroma. With a step of 20, a mean L of 85 gives u = 5, so
            // an nAThreshold of 3 asks for a mean a above 15; at a mean L of 10 the limit is 3.
            const int64_t u = meanL / p->nLightnessStep + 1;
            if (int64_t(p->nAThreshold) * u < meanA || int64_t(p->nBThreshold) * u < meanB) {
                *result = IL_TYPE_RGB24;
                return IL_OK;
            }
            // One block is enough, but the scan goes on because a later block may still prove
            // colour. In a block of 100 pixels, 66 mid-tones pass and 65 do not.
            if (!noted && double(mid) / double(n) > 0.65) noted = true;
        }
    }
    *result = noted ? IL_TYPE_GRAY8 : IL_TYPE_BW;
    return IL_OK;
}

// Paints every cell with enough dark pixels solid black on a white mask, then labels the connected
// areas, so strokes in neighbouring cells merge into one component. A mask passed in is reused and
// must match the gray image in size. The caller frees the rectangles with IL_FreeComponentLabels.
int IL_MarkDarkCells(IL_IMAGE gray, uint8_t t, Image *mask, IL_RECT **rects, int32_t *count) {
    if (!Valid(gray) || !mask || !rects || !count || Type(gray) != IL_TYPE_GRAY8) return IL_ERR_PARAM;
    const int64_t w = Width(gray), h = Height(gray);
    const int64_t cw = (w > 2700 || h > 2700) ? 9 : 6, ch = 4;
    if (!*mask) {
        mask->reset(NewGray8Like(gray, gray->flags));
        if (!*mask) return IL_ERR_FAIL;
        std::memset((*mask)->block->palette, 0, sizeof (*mask)->block->palette);
    }
    IL_IMAGE m = mask->get();
    for (int64_t y = 0; y < h; ++y) std::memset(StoredRow(m, uint32_t(y)), 255, size_t(w));
    // Cells that would touch the right or bottom edge are not examined and stay white from the
    // fill above.
    for (int64_t y = 0; y < h - ch; y += ch) {
        for (int64_t x = 0; x < w - cw; x += cw) {
            int dark = 0;
            for (int64_t yy = y; yy < y + ch; ++yy) {
                const uint8_t *s = StoredRow(gray, uint32_t(yy)) + x;
                for (int64_t xx = 0; xx < cw; ++xx) dark += s[xx] < t;
            }
            // Four dark pixels, out of 24 or 36, mark the cell; fewer are treated as specks.
            if (dark <= 3) continue;
            for (int64_t yy = y; yy < y + ch; ++yy) std::memset(StoredRow(m, uint32_t(yy)) + x, 0, size_t(cw));
        }
    }
    return IL_LabelConnectedComponents(m, nullptr, rects, nullptr, count);
}

// Counts the pixels below t per row and per column of the inclusive rectangle, which must lie
// inside the image. It also destroys what it reads.
int IL_CountDarkProfiles(IL_IMAGE gray, uint8_t t, const IL_RECT &r, std::vector<uint32_t> *rows,
                         std::vector<uint32_t> *cols) {
    if (Type(gray) != IL_TYPE_GRAY8) return IL_ERR_PARAM;
    try {
        rows->assign(size_t(r.bottom - r.top + 1), 0);
        cols->assign(size_t(r.right - r.left + 1), 0);
    } catch (const std::bad_alloc &) {
        return IL_ERR_FAIL;
    }
    for (int32_t y = r.top; y <= r.bottom; ++y) {
        uint8_t *s = StoredRow(gray, uint32_t(y));
        for (int32_t x = r.left; x <= r.right; ++x) {
            if (s[x] < t) {
                ++(*rows)[size_t(y - r.top)];
                ++(*cols)[size_t(x - r.left)];
            }
            // The rectangle is overwritten with 128, so a later overlapping rectangle no longer
            // sees the original pixels. Callers must pass an image they can spare.
            s[x] = 128;
        }
    }
    return IL_OK;
}

// Counts stretches of non-zero entries: 0, 3, 5, 0, 2 has two. A gap in a region's profile
// therefore shows up as an extra run.
int Runs(const std::vector<uint32_t> &v) {
    int runs = 0;
    bool in = false;
    for (uint32_t c : v) {
        if (c && !in) ++runs;
        in = c != 0;
    }
    return runs;
}

// A rejected region still returns IL_OK, with accepted false. R is the typical component height
// worked out by IL_SelectSolidRegions.
int IL_TestSolidRegion(IL_IMAGE gray, uint8_t t, const IL_RECT &r, int32_t R, int32_t mean_width, bool *accepted) {
    if (!Valid(gray) || !accepted || R <= 0 || mean_width <= 0) return IL_ERR_PARAM;
    *accepted = false;
    const int64_t columns = int64_t(r.right) - r.left + 1, rows = int64_t(r.bottom) - r.top + 1;
    // Small rectangles leave before the profile count, so their pixels are not overwritten.
    if (columns <= 100 && rows <= 50) return IL_OK;
    std::vector<uint32_t> rp, cp;
    if (int rc = IL_CountDarkProfiles(gray, t, r, &rp, &cp)) return rc;
    const int k = Runs(cp) + Runs(rp);
    // One unbroken run each way gives k = 2; a single empty row or column between dark parts gives
    // 3 and rejects the region. With R = 12, a region that gets this far then needs at least 60
    // rows.
    if (k > 2 || R > columns) return IL_OK;
    *accepted = double(rows) / double(R) >= 5.0;
    return IL_OK;
}

// Finds the usual component height first, then tests the components that stand out against it.
// Entries 1 to N of rects are used; entry 0 is skipped.
int IL_SelectSolidRegions(IL_IMAGE gray, uint8_t t, const IL_RECT *rects, int32_t N, SolidRegionList *list) {
    if (!Valid(gray) || !rects || !list || N < 0) return IL_ERR_PARAM;
    int64_t count[4] = {0, 0, 0, 0}, sum[4] = {0, 0, 0, 0}, width_sum = 0;
    for (int32_t i = 1; i <= N; ++i) {
        const int64_t hs = std::llabs(int64_t(rects[i].bottom) - rects[i].top);
        width_sum += std::llabs(int64_t(rects[i].right) - rects[i].left);
        // Heights are sorted into four classes, 4 to 49, 50 to 99, 100 to 149 and 150 up. Flatter
        // components join no class, though their widths still count in width_sum.
        const int c = hs < 4 ? -1 : hs < 50 ? 0 : hs < 100 ? 1 : hs < 150 ? 2 : 3;
        if (c < 0) continue;
        ++count[c];
        sum[c] += hs;
    }
    int dom = -1;
    for (int c = 0; c < 4; ++c)
        if (count[c] && (dom < 0 || count[c] > count[dom])) dom = c;
    if (dom < 0) return IL_OK;
    // R is the mean height of the fullest class, the lower class winning a tie. Heights 10, 12, 14
    // and 200 give R = 12 and half = 6, so one tall outlier does not shift it.
    const int32_t R = int32_t(sum[dom] / count[dom]), half = R / 2;
    const int32_t mean_width = N ? int32_t(width_sum / N) : 0;
    std::vector<IL_RECT> kept;
    for (int32_t i = 1; i <= N; ++i) {
        const IL_RECT &r = rects[i];
        const int64_t hs = int64_t(r.bottom) - r.top, ws = int64_t(r.right) - r.left;
        if (hs <= 4 || !(ws > R || hs > half)) continue;
        bool ok = false;
        if (int rc = IL_TestSolidRegion(gray, t, r, R, mean_width, &ok)) return rc;
        if (ok) kept.push_back(r);
    }
    if (kept.empty()) return IL_OK;
    // The array must come from the library's allocator because the list's destructor releases it
    // with IL_Free. The list is filled only after this succeeds, so an error leaves it empty.
    auto *arr = static_cast<IL_RECT *>(IL_Calloc(uint32_t(kept.size() * sizeof(IL_RECT)), 0, 0));
    if (!arr) return IL_ERR_FAIL;
    std::copy(kept.begin(), kept.end(), arr);
    list->pRects = arr;
    list->nCount = int32_t(kept.size());
    return IL_OK;
}

int IL_FindSolidRegions(IL_IMAGE img, SolidRegionList *list) {
    // The list must be fresh: an array it already held would be lost when the selection stores a
    // new one.
    if (!Valid(img) || !list || list->pRects || list->pUnused) return IL_ERR_PARAM;
    list->nCount = 0;
    Image first, second;
    if (Type(img) == IL_TYPE_GRAY8) {
        // Two gray images are made: the first is searched and overwritten by the region tests, the
        // second serves only to find the threshold.
        first.reset(CopyOf(img));
        second.reset(CopyOf(img));
        if (!first || !second) return IL_ERR_FAIL;
    } else {
        IL_IMAGE a = nullptr, b = nullptr;
        if (int rc = IL_ConvertToGray(img, &a, 3)) return rc;
        first.reset(a);
        if (int rc = IL_ConvertToGray(img, &b, 0)) return rc;
        second.reset(b);
    }
    uint8_t t = 127;
    // A failed or extreme threshold, up to 10 or from 250, falls back to the middle value 127.
    if (IL_OtsuThresholdValue(second.get(), &t) != IL_OK || t <= 10 || t >= 250) t = 127;
    Image mask;
    IL_RECT *rects = nullptr;
    int32_t n = 0;
    if (int rc = IL_MarkDarkCells(first.get(), t, &mask, &rects, &n)) {
        IL_FreeComponentLabels(nullptr, &rects, nullptr);
        return rc;
    }
    // Whatever the selection stored stands.
    if (rects) IL_SelectSolidRegions(first.get(), t, rects, n, list);
    // The list holds its own copies of the chosen rectangles, so the component array can go.
    IL_FreeComponentLabels(nullptr, &rects, nullptr);
    return IL_OK;
}

int Detect(IL_IMAGE image, const IL_COLORDETECT_PARAM *p, uint32_t *mode) {
    const uint32_t W = Width(image), H = Height(image);
    if (W == 0 || H == 0) return IL_ERR_FAIL;
    const uint32_t rw = uint32_t(p->nReducedWidth);
    // Keeps the page's proportions: 2480 by 3508 at a reduced width of 400 gives a height of 565.
    const uint32_t rh = uint32_t(float(p->nReducedWidth) / float(W) * float(H));
    // The page itself is never written, so only a 48-bit page needs a working
    // copy (its 24-bit conversion); the others are reduced straight from it.
    Image deep;
    IL_IMAGE work = image;
    KeepInput keep(image);
    if (Type(image) == IL_TYPE_RGB48) {
        IL_CONVERT_OPTIONS opt = {image->flags & ~kHandover, nullptr};
        deep.reset(Cleared(IL_Convert(image, IL_TYPE_RGB24, &opt, 0, nullptr, nullptr)));
        if (!deep) return IL_ERR_FAIL;
        work = deep.get();
    }
    // A very wide, flat page can round down to a height of 0: 3000 by 5 at width 400 does, and
    // fails here.
    if (rw == 0 || rh == 0) return IL_ERR_FAIL;
    Image reduced;
    // The box reduction accepts only 24-bit colour, so gray pages take the resize route.
    if (Type(work) == IL_TYPE_GRAY8) {
        reduced.reset(Cleared(IL_Resize(work, int(rw), int(rh), 0, nullptr, nullptr)));
    } else {
        IL_IMAGE r = nullptr;
        if (IL_ReduceByBoxMean(work, rw, rh, &r) == IL_OK) reduced.reset(r);
    }
    // For a 48-bit page work points into deep, so it must not be used after this.
    deep.reset();
    if (!reduced) return IL_ERR_FAIL;
    const uint32_t d = uint32_t(p->nMarginDivisor);
    // A corner is packed with x in the low and y in the high 32 bits. For 400 by 565 and a divisor
    // of 20, the corners are 20, 28 and 380, 537.
    const uint64_t first = uint64_t(rw / d) | uint64_t(rh / d) << 32;
    const uint64_t end = uint64_t(rw - rw / d) | uint64_t(rh - rh / d) << 32;
    IL_IMAGE c = nullptr;
    if (int rc = IL_CropRegion(reduced.get(), &c, first, end, 0)) return rc;
    Image crop(c);
    reduced.reset();

    const int K = IL_ChannelCount(crop.get());
    // The offset is added to each channel and clamped; 250 + 20 stays 255 instead of wrapping to
    // 14. It also moves pixels across the block test's light and dark limits: 180 + 20 counts as
    // light.
    const int off = p->nLevelOffset;
    const int bpp = IL_BitsPerPixel(Type(crop.get())) / 8;
    for (uint32_t y = 0; y < Height(crop.get()); ++y) {
        uint8_t *s = StoredRow(crop.get(), y);
        for (uint32_t x = 0; x < Width(crop.get()); ++x, s += bpp)
            for (int k = 0; k < K; ++k) s[k] = uint8_t(std::clamp(int64_t(s[k]) + off, int64_t(0), int64_t(255)));
    }

    const BlockTestParam bp = {24, p->nLightnessStep, p->nAThreshold, p->nBThreshold, p->nBlockWidth,
                               p->nBlockHeight};
    uint32_t answer = *mode;
    if (int rc = IL_BlockColorTest(crop.get(), &bp, &answer)) return rc;
    *mode = answer;
    // Only a gray answer needs the second look; any other result is final.
    if (answer != IL_TYPE_GRAY8) return IL_OK;
    SolidRegionList list;
    if (int rc = IL_FindSolidRegions(crop.get(), &list)) return rc;
    int solid = 0;
    for (int32_t i = 0; i < list.nCount; ++i) {
        const IL_RECT &r = list.pRects[i];
        // Inclusive edges more than 20 apart mean at least 22 pixels each way. One such region
        // keeps the page gray.
        if (r.bottom - r.top > 20 && r.right - r.left > 20) ++solid;
    }
    *mode = solid ? IL_TYPE_GRAY8 : IL_TYPE_BW;
    return IL_OK;
}

}  // namespace

IL_API int IL_AutoColorDetect(IL_IMAGE image, const IL_COLORDETECT_PARAM *param, uint32_t *mode) {
    // Negative values are refused here because Detect casts both fields to unsigned.
    if (!Valid(image) || !param || !mode || param->nReducedWidth < 0 || param->nMarginDivisor < 0) return IL_ERR_PARAM;
    const int t = Type(image);
    if (t != IL_TYPE_GRAY8 && t != IL_TYPE_RGB24 && t != IL_TYPE_RGB48) return IL_ERR_PARAM;
    *mode = uint32_t(t);
    // Divisors of the record.
    if (param->nMarginDivisor == 0 || param->nLightnessStep == 0) return IL_ERR_PARAM;
    return zpage::Guarded([&] { return Detect(image, param, mode); });
}
