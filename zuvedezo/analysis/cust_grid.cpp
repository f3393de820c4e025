/* Grid and line images for the customer analyses.
 *
 *   IL_PrepareLineImages    top-down page, largest-structure mask, its vertical lines, a frame
 *   IL_BuildGridImage       grid image combined with a base image
 *   IL_VerticalLineImage    vertical lines of a whole page
 *   IL_FieldsFromBands      two field rectangles from projection bands
 *   IL_FreeSegmentBuffers   work buffers released
 */
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "analysis/cust_internal.h"
#include "record/il_units.h"
#include "processing/label_runs.h"
#include "simd/avx512.h"
#include "simd/copy_rows.h"
#include "simd/cpu.h"
#include "simd/gray_rows.h"
#include "simd/histogram.h"
#include "simd/two_level.h"
#include "threshold/threshold_internal.h"
#include "zuvedezo/il_analysis.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_detect.h"
#include "zuvedezo/il_geometry.h"
#include "zuvedezo/il_projection.h"
#include "zuvedezo/il_threshold.h"
#include "zuvedezo/il_tone.h"

using namespace zproc;
using namespace zcust;

namespace {

IL_IMAGE Inverted(IL_IMAGE img) {
    KeepInput keep(img);
    return Cleared(IL_Invert(img, 0, nullptr, nullptr));
}

int Combine(IL_IMAGE a, IL_IMAGE b, uint32_t op, Image &out) {
    KeepInput ka(a), kb(b);
    IL_IMAGE c = nullptr;
    const int rc = IL_CombineImages(a, b, &c, op);
    out.reset(c);
    if (rc != IL_OK) return rc;
    return out ? IL_OK : IL_ERR_FAIL;
}

// The row loops below, compiled once plainly and once for AVX2 (two also with AVX-512).
inline __attribute__((always_inline)) bool OddBytesBody(const uint8_t *p, uint32_t W) {
    uint8_t odd = 0;
    for (uint32_t x = 0; x < W; ++x) odd |= uint8_t(uint8_t(p[x] + 1) > 1);
    return odd;
}

// n[x] += r[x] & 1 (add) or -= (take away): paper pixels of a two-level row.
inline __attribute__((always_inline)) void CountPaperBody(uint8_t *__restrict n, const uint8_t *__restrict r,
                                                           uint32_t W, bool add) {
    if (add)
        for (uint32_t x = 0; x < W; ++x) n[x] = uint8_t(n[x] + (r[x] & 1));
    else
        for (uint32_t x = 0; x < W; ++x) n[x] = uint8_t(n[x] - (r[x] & 1));
}

inline __attribute__((always_inline)) void InkWhereNoPaperBody(uint8_t *__restrict d, const uint8_t *__restrict n,
                                                                uint32_t from, uint32_t to) {
    for (uint32_t x = from; x < to; ++x) d[x] = uint8_t(-uint8_t(n[x] != 0));
}

#if defined(__x86_64__) || defined(__i386__)
// 64 columns a step; returns the first column not done.
__attribute__((target("avx512f,avx512bw"))) uint32_t CountPaperAvx512(uint8_t *n, const uint8_t *r, uint32_t W,
                                                                     bool add) {
    const __m512i one = _mm512_set1_epi8(1);
    uint32_t x = 0;
    for (; x + 64 <= W; x += 64) {
        const __m512i c = _mm512_loadu_si512(n + x), b = _mm512_and_si512(_mm512_loadu_si512(r + x), one);
        _mm512_storeu_si512(n + x, add ? _mm512_add_epi8(c, b) : _mm512_sub_epi8(c, b));
    }
    return x;
}

__attribute__((target("avx512f,avx512bw"))) uint32_t InkWhereNoPaperAvx512(uint8_t *d, const uint8_t *n,
                                                                          uint32_t from, uint32_t to) {
    uint32_t x = from;
    for (; x + 64 <= to; x += 64) {
        const __m512i c = _mm512_loadu_si512(n + x);
        _mm512_storeu_si512(d + x, _mm512_movm_epi8(_mm512_test_epi8_mask(c, c)));
    }
    return x;
}

__attribute__((target("avx2"))) bool OddBytesAvx2(const uint8_t *p, uint32_t W) { return OddBytesBody(p, W); }
__attribute__((target("avx2"))) void CountPaperAvx2(uint8_t *n, const uint8_t *r, uint32_t W, bool add) {
    CountPaperBody(n, r, W, add);
}
__attribute__((target("avx2"))) void InkWhereNoPaperAvx2(uint8_t *d, const uint8_t *n, uint32_t from, uint32_t to) {
    InkWhereNoPaperBody(d, n, from, to);
}
#endif

bool OddBytes(const uint8_t *p, uint32_t W) {
#if defined(__x86_64__) || defined(__i386__)
    if (zsimd::HaveAvx2()) return OddBytesAvx2(p, W);
#endif
    return OddBytesBody(p, W);
}

void CountPaper(uint8_t *n, const uint8_t *r, uint32_t W, bool add) {
#if defined(__x86_64__) || defined(__i386__)
    if (zsimd::HaveAvx512bw()) {
        const uint32_t x = CountPaperAvx512(n, r, W, add);
        return CountPaperBody(n + x, r + x, W - x, add);
    }
    if (zsimd::HaveAvx2()) return CountPaperAvx2(n, r, W, add);
#endif
    CountPaperBody(n, r, W, add);
}

void InkWhereNoPaper(uint8_t *d, const uint8_t *n, uint32_t from, uint32_t to) {
#if defined(__x86_64__) || defined(__i386__)
    if (zsimd::HaveAvx512bw()) return InkWhereNoPaperBody(d, n, InkWhereNoPaperAvx512(d, n, from, to), to);
    if (zsimd::HaveAvx2()) return InkWhereNoPaperAvx2(d, n, from, to);
#endif
    InkWhereNoPaperBody(d, n, from, to);
}

// n[x] += v (mod 256) for every column.
void AddToAll(uint8_t *n, uint32_t W, uint8_t v) {
    for (uint32_t x = 0; x < W; ++x) n[x] = uint8_t(n[x] + v);
}

// True when every pixel of an 8-bit image is 0 or 255.
bool TwoLevel(IL_IMAGE img) {
    if (Type(img) != IL_TYPE_GRAY8) return false;
    for (uint32_t y = 0; y < Height(img); ++y)
        if (OddBytes(StoredRow(img, y), Width(img))) return false;
    return true;
}

// The five kernel passes, each thresholded, on a two-level image. The kernel
// gives (128 c - o) * 255 / 620 with c the paper pixels of the centre column
// and o those of the other twenty: 0 for c = 0, at least 44 otherwise. So a
// pass makes a pixel ink exactly when its five-pixel column is all ink; the
// filter's two outer rows and columns stay as they were. Five such passes
// leave a pixel ink exactly when rows y - 10 to y + 10 (within the image) are
// ink in its column: one pass with a running count of paper pixels.
// `ink` bounds every ink pixel of src (inclusive): outside it all is paper,
// in src and in the result alike. Only the rows and columns of `win` are
// written, to dst's origin.
void VerticalInkPasses(IL_IMAGE src, IL_IMAGE dst, IL_RECT ink, const IL_RECT &win) {
    const uint32_t W = Width(src), H = Height(src);
    if (W <= 4 || H <= 4) {
        for (uint32_t y = 0; y < H; ++y) std::memcpy(StoredRow(dst, y), StoredRow(src, y), W);
        return;
    }
    ink.left = std::max(ink.left, 0), ink.top = std::max(ink.top, 0);
    ink.right = std::min(ink.right, int32_t(W) - 1), ink.bottom = std::min(ink.bottom, int32_t(H) - 1);
    const bool none = ink.left > ink.right || ink.top > ink.bottom;
    const uint32_t x0 = none ? 0 : uint32_t(ink.left), x1 = none ? 0 : uint32_t(ink.right) + 1;  // columns x0..x1 - 1
    const bool whole = win.left == 0 && win.right == int32_t(W) - 1;
    constexpr uint32_t kReach = 10;
    std::vector<uint8_t> paper(W, 0);  // paper pixels of the rows lo..hi in each column
    std::vector<uint8_t> line(whole ? 0 : W);
    uint32_t lo = 0, hi = 0;  // rows lo..hi - 1 counted
    for (uint32_t y = uint32_t(win.top); y <= uint32_t(win.bottom); ++y) {
        uint8_t *const out = StoredRow(dst, y - uint32_t(win.top));
        uint8_t *d = whole ? out : line.data();
        const uint8_t *c = StoredRow(src, y);
        if (none || y < uint32_t(ink.top) || y > uint32_t(ink.bottom)) {
            std::memset(d, 255, W);
        } else if (y < 2 || y + 2 >= H) {
            std::memcpy(d, c, W);
        } else {
            const uint32_t want_lo = y > kReach ? y - kReach : 0, want_hi = std::min(H, y + kReach + 1);
            uint8_t *n = paper.data() + x0;
            const uint32_t nw = x1 - x0, top = uint32_t(ink.top), bottom = uint32_t(ink.bottom);
            if (hi < want_lo) lo = hi = want_lo;  // nothing counted yet
            // Rows outside the ink bound are paper in every column: counted without reading them.
            while (hi < want_hi) {
                if (hi >= top && hi <= bottom) {
                    CountPaper(n, StoredRow(src, hi++) + x0, nw, true);
                    continue;
                }
                const uint32_t to = hi < top ? std::min(want_hi, top) : want_hi;
                AddToAll(n, nw, uint8_t(to - hi));
                hi = to;
            }
            while (lo < want_lo) {
                if (lo >= top) {
                    CountPaper(n, StoredRow(src, lo++) + x0, nw, false);
                    continue;
                }
                const uint32_t to = std::min(want_lo, top);
                AddToAll(n, nw, uint8_t(-int(to - lo)));
                lo = to;
            }
            const uint32_t from = std::max<uint32_t>(x0, 2), to = std::max(from, std::min<uint32_t>(x1, W - 2));
            std::memset(d, 255, from);
            InkWhereNoPaper(d + x0, n, from - x0, to - x0);
            std::memset(d + to, 255, W - to);
            d[0] = c[0], d[1] = c[1], d[W - 2] = c[W - 2], d[W - 1] = c[W - 1];
        }
        if (!whole) std::memcpy(out, d + win.left, size_t(win.right - win.left + 1));
    }
}

// Five passes of the vertical-line kernel, each thresholded at 40, then
// despeckled and widened; the despeckling's result is returned. `bin` is
// only read. With `ink` the caller vouches that bin is two-level and that
// the rectangle bounds its ink: the despeckling (3 x 3 neighbours) and the
// widening (radius 2) then run on the ink grown by 4, the rest is paper.
int VerticalLines(IL_IMAGE bin, IL_IMAGE *out, const IL_RECT *ink = nullptr) {
    const bool two_level = ink || TwoLevel(bin);
    const int32_t W = int32_t(Width(bin)), H = int32_t(Height(bin));
    IL_RECT win = {0, 0, W - 1, H - 1};
    if (ink && W > 4 && H > 4 && ink->left <= ink->right && ink->top <= ink->bottom)
        win = {std::max(0, ink->left - 4), std::max(0, ink->top - 4), std::min(W - 1, ink->right + 4),
               std::min(H - 1, ink->bottom + 4)};
    // A window below the reused block size would take fresh pages for each of
    // its three images: grown by rows to that size where the page has them.
    const uint64_t stride = (uint64_t(win.right - win.left + 1) + 3) & ~uint64_t(3);
    const int32_t least = int32_t(std::min<uint64_t>(uint64_t(H), (ilrec::kReusedBlockMin + stride - 1) / stride));
    if (win.bottom - win.top + 1 < least) {
        win.bottom = std::min(H - 1, win.top + least - 1);
        win.top = std::max(0, win.bottom - least + 1);
    }
    const bool part = win.left > 0 || win.top > 0 || win.right < W - 1 || win.bottom < H - 1;
    // VerticalInkPasses writes every pixel: no clearing.
    Image cur(!two_level ? CopyOf(bin)
              : part     ? ilrec::create_padding_cleared(IL_TYPE_GRAY8, uint32_t(win.right - win.left + 1),
                                                         uint32_t(win.bottom - win.top + 1), bin->block->xres,
                                                         bin->block->yres, bin->flags)
                         : NewUnclearedLike(bin, Height(bin)));
    if (!cur) return IL_ERR_FAIL;
    if (two_level) VerticalInkPasses(bin, cur.get(), ink ? *ink : win, win);
    for (int pass = 0; !two_level && pass < 5; ++pass) {
        IL_KERNEL k{};
        k.sizeFlag = 1;
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 5; ++c) k.coeff[5 * r + c] = c == 2 ? 128 : -1;
        Image f(Cleared(IL_ApplyFilterKernel(cur.get(), &k, 0, nullptr, nullptr)));
        if (!f) return IL_ERR_FAIL;
        const int rc = IL_ThresholdReplace(f.get(), 40, 0, 255, 0);
        if (rc != IL_OK) return rc;
        cur = std::move(f);
    }
    Image d, m;
    const int rc = Denoise(cur.get(), 5, 3, 5, d);
    if (rc != IL_OK) return rc;
    if (MinFilter(d.get(), 2, m) != IL_OK) return IL_ERR_MEMORY;
    if (part) {
        // The page as the widening makes it: paper around the window (every row byte written below).
        Image page(ilrec::create_padding_cleared(IL_TYPE_GRAY8, uint32_t(W), uint32_t(H), bin->block->xres,
                                                 bin->block->yres, d->flags));
        if (!page) return IL_ERR_MEMORY;
        const size_t ww = size_t(win.right - win.left + 1);
        for (int32_t y = 0; y < H; ++y) {
            uint8_t *p = StoredRow(page.get(), uint32_t(y));
            if (y < win.top || y > win.bottom) {
                std::memset(p, 255, size_t(W));
                continue;
            }
            std::memset(p, 255, size_t(win.left));
            std::memcpy(p + win.left, StoredRow(m.get(), uint32_t(y - win.top)), ww);
            std::memset(p + win.left + ww, 255, size_t(W) - win.left - ww);
        }
        m = std::move(page);
    }
    *out = m.release();
    return rc;
}

// A result that is not 8-bit gray is brought to it.
int AsGray8(Image &img) {
    if (Type(img.get()) == IL_TYPE_GRAY8) return IL_OK;
    const IL_CONVERT_OPTIONS opt{img->flags & ~kHandover, nullptr};
    img.reset(Cleared(IL_Convert(img.get(), IL_TYPE_GRAY8, &opt, 0, nullptr, nullptr)));
    return img ? IL_OK : IL_ERR_FAIL;
}

void Whiten(IL_IMAGE img, const IL_RECT &r) {
    IL_FillRect(img, Word(r.left, r.top), Word(r.right, r.bottom), 255);
}

}  // namespace

IL_API int IL_PrepareLineImages(IL_IMAGE page, int32_t elongated, IL_IMAGE *pageOut, IL_IMAGE *linesOut,
                                IL_IMAGE *vlinesOut, IL_IMAGE *frameOut, uint64_t method, int32_t grid) {
    if (!Valid(page) || !pageOut || *pageOut || !linesOut || *linesOut || !vlinesOut || *vlinesOut)
        return IL_ERR_PARAM;
    uint16_t major = 0, minor = 0;
    RegisteredVersion(&major, &minor);
    if (major < 1 || (major == 1 && minor < 103)) grid = 0;
    KeepInput keep(page);
    IL_IMAGE po = nullptr;
    int rc = IL_OK;
    const bool plain_colour = !(page->flags & kBottomUp) && Type(page) == IL_TYPE_RGB24;
    if (page->flags & kBottomUp) rc = PlainOrCopy(page, true, page->flags & ~(kBottomUp | kHandover), &po);
    // A plain colour page's rows are copied below, beside its gray.
    else if (!(po = plain_colour ? NewUnclearedLike(page, Height(page)) : CopyOf(page))) rc = IL_ERR_FAIL;
    Image top(po);
    if (rc != IL_OK) return rc;
    Image gray;
    // Otsu's level (method 2) from the histogram of the gray rows as they are made.
    const bool otsu_here = plain_colour && grid != 1 && int32_t(method >> 32) == 2;
    uint64_t counts[zsimd::kHistogramTables][256] = {};
    if (plain_colour) {
        // The copy's rows and their gray of mode 3 from one read of each page row.
        gray.reset(ilrec::create_padding_cleared(IL_TYPE_GRAY8, Width(page), Height(page), page->block->xres,
                                                  page->block->yres, IL_FLAG_PAD4));
        if (!gray) return IL_ERR_MEMORY;
        const size_t n = RowBytes(page);
        for (uint32_t y = 0; y < Height(page); ++y) {
            const uint8_t *s = StoredRow(page, y);
            uint8_t *g = StoredRow(gray.get(), y);
            zsimd::GrayRow(3, s, g, Width(page));
            if (otsu_here) zsimd::CountBytes(g, Width(page), counts);
            zsimd::CopyStream(StoredRow(top.get(), y), s, n);
        }
        zsimd::StreamFence();
    } else if (Type(top.get()) == IL_TYPE_RGB24) {
        IL_IMAGE g = nullptr;
        rc = IL_ConvertToGray(top.get(), &g, 3);
        gray.reset(g);
        if (rc != IL_OK) return rc;
    } else {
        gray.reset(CopyOf(top.get()));
    }
    if (!gray) return IL_ERR_FAIL;
    Image mask;
    bool own_levels = false;  // the mask's two levels made here
    uint8_t below = 0;        // with them: the gray below this is ink, thresholded with the whitening
    if (grid == 1) {
        const IL_GAMMA_PARAM gp{1.0, 1.0, 1.0, 2.0};
        Image lifted(Cleared(IL_ApplyGamma(gray.get(), &gp, 0, nullptr, nullptr)));
        if (!lifted) return IL_ERR_FAIL;
        IL_THRESHOLD_PARAM tp{};
        tp.radius = 30, tp.offset = -20, tp.weight = 15, tp.mode = 1;
        IL_IMAGE m = nullptr;
        rc = IL_ThresholdEx(lifted.get(), &m, tp);
        mask.reset(m);
    } else if (const int32_t how = int32_t(method >> 32); how >= 0 && how <= 7 && how != 6) {
        // IL_Binarize's two levels, made in 8 bits on the gray copy itself.
        uint8_t level = 128;
        if (otsu_here) {
            uint64_t h[256];
            for (int v = 0; v < 256; ++v) {
                h[v] = 0;
                for (const auto &table : counts) h[v] += table[v];
            }
            level = zthr::OtsuLevel(h);
        } else {
            rc = zthr::BinarizeLevel(gray.get(), how, &level);
        }
        if (rc == IL_OK) {
            below = uint8_t(std::min<int>(level, 254) + 1);
            mask = std::move(gray);
            own_levels = true;
        }
    } else {
        IL_IMAGE m = nullptr;
        rc = IL_Binarize(gray.get(), &m, how);
        mask.reset(m);
    }
    if (rc != IL_OK) return rc;
    if (!mask || AsGray8(mask) != IL_OK) return IL_ERR_FAIL;
    gray.reset();
    const int32_t W = int32_t(Width(mask.get())), H = int32_t(Height(mask.get()));
    IL_RECT ink = {0, 0, -1, -1};  // bound of the ink left in the mask
    {
        ComponentLabels labels;
        std::vector<uint32_t> runs, rows;
        rc = below ? LabelRunsBelow(mask.get(), below, runs, rows, &labels.rects, &labels.counts, &labels.count)
                   : LabelRuns(mask.get(), runs, &labels.rects, &labels.counts, &labels.count);
        if (rc != IL_OK) return rc;
        int32_t kept = 0;
        for (int32_t i = 1; i <= labels.count; ++i) {
            const IL_RECT &r = labels.rects[i];
            if (r.right - r.left > 5 && r.bottom - r.top > 5 && (!kept || labels.counts[i] > labels.counts[kept]))
                kept = i;
        }
        // Runs of other components are whitened (in the labeller's run order).
        size_t k = 0;
        std::vector<uint32_t> spans(below ? size_t(W) + 2 : 0);
        for (int32_t y = 0; below && y < H; ++y) {
            // Gray to two levels: the kept component's runs ink, all else paper.
            uint8_t *p = StoredRow(mask.get(), uint32_t(y));
            const uint32_t *lab = runs.data() + rows[size_t(y)], *end = runs.data() + rows[size_t(y) + 1];
            if (!kept || std::find(lab, end, uint32_t(kept)) == end) {
                std::memset(p, 255, size_t(W));
                continue;
            }
            const size_t n = RowRunsBelow(p, uint64_t(W), below, spans.data());
            uint32_t x = 0;
            for (size_t q = 0; q < n; ++q, ++lab) {
                const uint32_t s = spans[2 * q], e = spans[2 * q + 1];
                std::memset(p + x, 255, s - x);
                std::memset(p + s, *lab == uint32_t(kept) ? 0 : 255, e - s);
                x = e;
            }
            std::memset(p + x, 255, size_t(W) - x);
        }
        for (int32_t y = 0; !below && y < H; ++y) {
            uint8_t *p = StoredRow(mask.get(), uint32_t(y));
            for (uint64_t x = 0, s, e; NextZeroRun(p, uint64_t(W), x, &s, &e); x = e + 1)
                if (runs[k++] != uint32_t(kept)) std::memset(p + s, 255, e - s + 1);
        }
        if (kept) ink = labels.rects[kept];
        if (grid == 1) {
            if (!frameOut || *frameOut) return IL_ERR_PARAM;
            const IL_RECT r = kept ? labels.rects[kept] : IL_RECT{0, 0, 0, 0};
            Image lines(NewImage(IL_TYPE_GRAY8, nullptr, uint32_t(W), uint32_t(H), top->block->xres, top->block->yres,
                                 mask->flags, 0));
            if (!lines) return IL_ERR_FAIL;
            for (uint32_t y = 0; y < uint32_t(H); ++y) std::memset(StoredRow(lines.get(), y), 255, size_t(W));
            if (kept) {
                IL_DrawLine(lines.get(), r.left, r.top, r.right, r.top, 0);
                IL_DrawLine(lines.get(), r.left, r.top, r.left, r.bottom, 0);
                IL_DrawLine(lines.get(), r.left, r.bottom, r.right, r.bottom, 0);
                IL_DrawLine(lines.get(), r.right, r.top, r.right, r.bottom, 0);
            }
            Image frame, joined;
            if ((rc = MinFilter(lines.get(), 2, frame)) != IL_OK) return rc;
            if ((rc = Combine(frame.get(), mask.get(), 1, joined)) != IL_OK) return rc;
            *frameOut = frame.release();
            mask = std::move(joined);
        }
    }
    if (elongated == 1) {
        Image m;
        if (MinFilter(mask.get(), 2, m) != IL_OK) return IL_ERR_MEMORY;
        Image inv(Inverted(m.get()));
        if (!inv) return IL_ERR_FAIL;
        ComponentLabels labels;
        if ((rc = labels.Boxes(inv.get())) != IL_OK) return rc;
        for (int32_t i = 1; i <= labels.count; ++i)
            if (labels.rects[i].right - labels.rects[i].left < W / 2) Whiten(mask.get(), labels.rects[i]);
    }
    // The extraction only reads the mask, so the mask itself is the lines image.
    IL_IMAGE v = nullptr;
    // Only the kept component is ink, and widening the paper keeps that bound.
    rc = VerticalLines(mask.get(), &v, own_levels && grid != 1 ? &ink : nullptr);
    if (rc != IL_OK) {
        IL_FreeImage(v);
        return rc;
    }
    *pageOut = top.release();
    *linesOut = mask.release();
    *vlinesOut = v;
    return IL_OK;
}

IL_API int IL_BuildGridImage(IL_IMAGE ia, IL_IMAGE ib, IL_IMAGE ic, IL_IMAGE id, int32_t mode, int32_t flag,
                             IL_IMAGE *out) {
    if (!Valid(ia) || !out || *out) return IL_ERR_PARAM;
    Image g;
    int rc;
    if (mode == 1) {
        if (!Valid(ib)) return IL_ERR_PARAM;
        Image inv(Inverted(ib));
        if (!inv) return IL_ERR_FAIL;
        if (MaxFilter(inv.get(), 2, g) != IL_OK) return IL_ERR_MEMORY;
    } else if (!Valid(ic)) {
        return IL_ERR_PARAM;
    } else if (flag == 0) {
        if (MaxFilter(ic, 2, g) != IL_OK) return IL_ERR_MEMORY;
    } else if (!Valid(id)) {
        g.reset(CopyOf(ic));
        if (!g) return IL_ERR_FAIL;
    } else {
        if (!Valid(ib)) return IL_ERR_PARAM;
        Image k(Inverted(ib));
        if (!k) return IL_ERR_FAIL;
        Image m;
        if ((rc = Combine(ic, k.get(), 0, m)) != IL_OK) return rc;
        ComponentLabels labels;
        if ((rc = labels.Boxes(m.get())) != IL_OK) return rc;
        if (labels.count >= 2) {
            const int32_t hw = int32_t(Width(ib)) / 2, hh = int32_t(Height(ib)) / 2;
            for (int32_t i = 1; i <= labels.count; ++i) {
                const IL_RECT &r = labels.rects[i];
                if (r.right - r.left < hw && r.bottom - r.top < hh)
                    IL_FillRect(k.get(), Word(r.left, r.top), Word(r.right, r.bottom), 0);
            }
        }
        Image n, v, t, u;
        if (MinFilter(id, 2, n) != IL_OK) return IL_ERR_MEMORY;
        v.reset(Inverted(n.get()));
        if (!v) return IL_ERR_FAIL;
        if ((rc = Combine(k.get(), v.get(), 3, t)) != IL_OK) return rc;
        if (MinFilter(t.get(), 1, u) != IL_OK) return IL_ERR_MEMORY;
        g.reset(Inverted(u.get()));
        if (!g) return IL_ERR_FAIL;
    }
    Image res;
    if ((rc = Combine(ia, g.get(), 0, res)) != IL_OK) return rc;
    *out = res.release();
    return IL_OK;
}

IL_API int IL_VerticalLineImage(IL_IMAGE page, IL_IMAGE *out, int32_t flag) {
    if (!Valid(page) || !out || *out) return IL_ERR_PARAM;
    Image gray;
    int rc;
    if (Type(page) == IL_TYPE_RGB24) {
        Image c(CopyOf(page));
        if (!c) return IL_ERR_FAIL;
        IL_IMAGE g = nullptr;
        rc = IL_ConvertToGray(c.get(), &g, 1);
        gray.reset(g);
        if (rc != IL_OK) return rc;
    } else {
        gray.reset(CopyOf(page));
    }
    if (!gray) return IL_ERR_FAIL;
    IL_IMAGE b = nullptr;
    rc = IL_Binarize(gray.get(), &b, 2);
    Image bin(b);
    if (rc != IL_OK) return rc;
    if (!bin || AsGray8(bin) != IL_OK) return IL_ERR_FAIL;
    if (flag == 0) {
        *out = bin.release();
        return IL_OK;
    }
    return VerticalLines(bin.get(), out);
}

namespace {

struct Projection {
    int32_t count = 0;
    IL_PROJECT_INFO *bands = nullptr;
    ~Projection() { IL_FreeProjection(&bands); }
};

inline int32_t Sat(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
inline int64_t Tall(const IL_RECT &r) { return int64_t(r.bottom) - r.top; }

// A field from a band: its vertical bands give the left and, joined across
// gaps of at most `gap`, the right edge. Caller bands may hold any values:
// the sums are taken wide and saturated.
IL_RECT Field(const IL_PROJECT_INFO &band, const Projection &v, int64_t o, int64_t mg, int64_t a, int64_t min_h,
              int64_t gap) {
    const int64_t top = int64_t(band.rect.top) + mg - o;
    int64_t bottom = int64_t(band.rect.bottom) + mg + o;
    if (bottom - top < min_h) bottom = top + min_h;
    int64_t right = v.bands[0].rect.right;
    for (int32_t i = 1; i < v.count && v.bands[i].rect.left - right <= gap; ++i) right = v.bands[i].rect.right;
    return {Sat(int64_t(v.bands[0].rect.left) + a - o), Sat(top), Sat(right + a + o), Sat(bottom)};
}

}  // namespace

IL_API int IL_FieldsFromBands(IL_IMAGE page, uint64_t left_top, uint64_t right_bottom, int32_t c, int32_t d,
                              const IL_PROJECT_INFO *bands, double s, int32_t n, IL_CUST_FIELDPAIR_RESULT *out) {
    if (!Valid(page)) return IL_ERR_PARAM;
    // No bands: nothing to read, not band 0 of an empty array.
    if (!bands || n <= 0 || !out) return IL_ERR_PARAM;
    const int32_t e = Scaled(3, s);
    Image m;
    int rc = MinFilter(page, e, m);
    if (rc != IL_OK) return rc;
    const int32_t h = Scaled(0.021, d);
    const int64_t region_h = int64_t(High(right_bottom)) - High(left_top);
    int32_t P = 0, Q = 0;
    for (int32_t i = 0; i < n; ++i) {
        const IL_PROJECT_INFO &b = bands[i];
        if (Tall(b.rect) > h && b.rect.top > region_h / 4 && b.count > Scaled(1500, s)) {
            P = i;
            break;
        }
    }
    for (int32_t i = n - 1, met = 0; i >= 1; --i) {
        const IL_PROJECT_INFO &b = bands[i];
        if (Tall(b.rect) >= h && b.count > Scaled(2000, s) && ++met == 5) {
            Q = i;
            break;
        }
    }
    Projection vp, vq;
    const IL_RECT rp = bands[P].rect, rq = bands[Q].rect;
    IL_GetProjection(m.get(), IL_PROJECTION_VERTICAL, &rp, Sat(int64_t(e) * e), &vp.count, &vp.bands);
    IL_GetProjection(m.get(), IL_PROJECTION_VERTICAL, &rq, Sat(int64_t(e) * e), &vq.count, &vq.bands);
    if (!vp.bands || !vq.bands || vp.count <= 0 || vq.count <= 0) return IL_ERR_MEMORY;
    const int64_t o = Scaled(2, s), mg = Scaled(0.02, d), a = Scaled(0.29, c);
    const IL_RECT A = Field(bands[P], vp, o, mg, a, Scaled(0.038, d), Scaled(0.014, d));
    const IL_RECT B = Field(bands[Q], vq, o, mg, a, Scaled(0.028, d), Scaled(0.033, d));
    out->fieldCount = 2;
    out->indexA = 0;
    out->rectA = A;
    out->indexB = 1;
    out->rectB = B;
    (void)left_top;
    return IL_OK;
}

IL_API void IL_FreeSegmentBuffers(void **a, void **b, void **c, void **d, void **e, IL_IMAGE *image) {
    for (void **p : {a, b, c, d, e})
        if (p) {
            std::free(*p);
            *p = nullptr;
        }
    if (image) {
        IL_FreeImage(*image);
        *image = nullptr;
    }
}
