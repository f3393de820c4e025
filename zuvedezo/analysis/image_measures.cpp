/* Small shared helpers of the analysis code (the width and height accessors
 * are in image_access.cpp).
 *
 *   IL_GetStride, IL_LongestDarkRowRun, IL_CountTransitions   image measures
 *   IL_RemoveIsolatedDots          single black pixels removed
 *   IL_Midpoint ... IL_DrawRects   rectangles by value
 *   IL_Compare*                    sort callbacks
 *   IL_CloseHorizontalGaps         row gap closing on 8-bit gray
 *   IL_MorphClose                  maximum filter, then minimum filter
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "processing/proc_internal.h"
#include "simd/count_rows.h"
#include "simd/dark_pixels.h"
#include "zuvedezo/il_detect.h"
#include "zuvedezo/il_measure.h"

using namespace zproc;

namespace {
// The cast cuts toward zero, so halves go up: 2.5 becomes 3 and -2.5 becomes -2.
int32_t Rounded(double v) { return int32_t(v + 0.5); }
// Compares instead of subtracting, because a difference of two extreme values could overflow and
// turn the order round.
int Sign(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
bool Within(const IL_RECT &a, const IL_RECT &b) {
    return a.left >= b.left && a.top >= b.top && a.right <= b.right && a.bottom <= b.bottom;
}
}  // namespace

IL_API uint32_t IL_GetStride(IL_IMAGE image) { return Valid(image) ? image->block->stride : 0; }

namespace zproc {

// Finds the longest run of consecutive rows whose dark count lies strictly between margin and
// limit. With margin 5 and limit 50, counts 6 to 49 extend the run, while 5 or 50 end it. Only the
// rows at the top are skipped by margin; the callback has to skip the columns itself.
int32_t LongestDarkRun(int64_t W, int64_t H, int32_t margin, int32_t limit, const std::function<int64_t(int64_t)> &dark) {
    // A margin outside the image leaves nothing to scan (and nothing is read outside it).
    if (margin < 0 || margin >= H || margin >= W) return 0;
    int32_t best = 0, run = 0;
    for (int64_t y = margin; y < H; ++y) {
        const int64_t d = dark(y);
        if (d > margin && d < limit) {
            best = std::max(best, ++run);
        } else {
            run = 0;
        }
    }
    return best;
}

}  // namespace zproc

IL_API int32_t IL_LongestDarkRowRun(IL_IMAGE image, uint8_t threshold, int32_t margin, int32_t limit) {
    if (!Valid(image)) return 0;
    const int t = Type(image);
    if (t != IL_TYPE_GRAY8 && t != IL_TYPE_RGB24) return 0;
    const int64_t W = Width(image), H = Height(image);
    // The pointer offset and the length W - margin rely on LongestDarkRun having refused a
    // negative or too large margin before it calls this.
    const int32_t best = LongestDarkRun(W, H, margin, limit, [&](int64_t y) {
        const uint8_t *p = StoredRow(image, uint32_t(y));
        return int64_t(t == IL_TYPE_GRAY8 ? zsimd::CountBelow(p + margin, size_t(W - margin), threshold)
                                          : zsimd::DarkPixels(p + 3 * size_t(margin), size_t(W - margin), threshold));
    });
    // For 24-bit images the run is divided by three: 10 rows give 3, 11 give 4.
    return t == IL_TYPE_RGB24 ? Rounded(best / 3.0) : best;
}

IL_API int32_t IL_CountTransitions(IL_IMAGE image) {
    if (!Valid(image) || Type(image) != IL_TYPE_GRAY8) return 0;
    int64_t n = 0;
    for (uint32_t y = 0; y < Height(image); ++y) {
        const uint8_t *p = StoredRow(image, y);
        // Each row starts as if preceded by white, so a row beginning dark counts one change at
        // once, but one ending dark gets none at its end. The row 0 0 255 0 gives 3.
        uint8_t prev = 255;
        for (uint32_t x = 0; x < Width(image); ++x) {
            n += p[x] != prev;
            prev = p[x];
        }
    }
    return int32_t(std::min<int64_t>(n, INT32_MAX));
}

// Neighbours are read from the input while changes go to the copy, so one removed dot cannot
// affect the test of another. The outermost rows and columns are copied unchanged.
IL_API int IL_RemoveIsolatedDots(IL_IMAGE image, IL_IMAGE *out) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    if (Type(image) != IL_TYPE_GRAY8) return IL_ERR_UNSUPPORTED;
    Image res(CopyOf(image));
    if (!res) return IL_ERR_MEMORY;
    const uint32_t W = Width(image), H = Height(image);
    // Written as y + 1 < H because H - 1 would wrap round for an unsigned height of 0.
    for (uint32_t y = 1; y + 1 < H; ++y) {
        const uint8_t *a = StoredRow(image, y - 1), *m = StoredRow(image, y), *b = StoredRow(image, y + 1);
        uint8_t *d = StoredRow(res.get(), y);
        for (uint32_t x = 1; x + 1 < W; ++x) {
            if (m[x] != 0) continue;
            // A dot needs all eight neighbours nonzero, so two black pixels touching at a corner
            // both stay.
            if (a[x - 1] && a[x] && a[x + 1] && m[x - 1] && m[x + 1] && b[x - 1] && b[x] && b[x + 1]) d[x] = 255;
        }
    }
    *out = res.release();
    return IL_OK;
}

// The difference is taken in double and cannot overflow. For 3 and 8 the result is 6, and the same
// with the two swapped.
IL_API int32_t IL_Midpoint(int32_t a, int32_t b) { return a + Rounded((double(b) - a) * 0.5); }
IL_API int32_t IL_RectArea(IL_RECT r) {
    return int32_t(uint32_t(r.right - r.left) * uint32_t(r.bottom - r.top));  // 32-bit, as the callers expect
}
IL_API int32_t IL_RectCenterY(IL_RECT r) { return r.top + Rounded((double(r.bottom) - r.top) * 0.5); }

// Each output pointer may be null and is then skipped. The centre rounds up: 10 to 15 gives 13.
IL_API void IL_RectSizeAndCenter(IL_RECT r, int32_t *w, int32_t *h, int32_t *cx, int32_t *cy) {
    const int32_t rw = r.right - r.left, rh = r.bottom - r.top;
    if (w) *w = rw;
    if (h) *h = rh;
    if (cx) *cx = r.left + Rounded(rw * 0.5);
    if (cy) *cy = r.top + Rounded(rh * 0.5);
}

// A positive gap is the distance between the rects, 0 means they touch and a negative value is the
// depth of the overlap: 0 to 10 against 15 to 20 gives 5, against 8 to 20 gives -2.
IL_API void IL_RectGap(IL_RECT a, IL_RECT b, int32_t *gx, int32_t *gy) {
    if (gx) *gx = std::max(a.left, b.left) - std::min(a.right, b.right);
    if (gy) *gy = std::max(a.top, b.top) - std::min(a.bottom, b.bottom);
}

IL_API void IL_RectUnion(IL_RECT a, IL_RECT b, IL_RECT *out) {
    if (!out) return;
    *out = {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

IL_API int IL_RectIntersects(const IL_RECT *a, const IL_RECT *b) {
    if (!a || !b) return 0;
    // Shared edges count, so rects that merely touch do intersect.
    return a->left <= b->right && a->top <= b->bottom && a->right >= b->left && a->bottom >= b->top;
}

// Returns 1 when a lies within b, -1 when b lies within a, otherwise 0; equal rects give 1 because
// that test comes first. Neither pointer may be null here, which the checked variant below tests.
IL_API int IL_RectContainment(const IL_RECT *a, const IL_RECT *b) {
    if (Within(*a, *b)) return 1;
    return Within(*b, *a) ? -1 : 0;
}

IL_API int IL_RectContainmentChecked(const IL_RECT *a, const IL_RECT *b) {
    return (a && b) ? IL_RectContainment(a, b) : 0;
}

// The edges move independently and are not put back in order: 10 to 20 with mx 8 comes out as left
// 18 and right 12, so callers must expect an inverted rect.
IL_API IL_RECT IL_RectDeflateClipped(IL_RECT r, int32_t mx, int32_t my, int32_t width, int32_t height) {
    IL_RECT o;
    o.left = int32_t(std::min<int64_t>(int64_t(r.left) + mx, width));
    o.top = int32_t(std::min<int64_t>(int64_t(r.top) + my, height));
    o.right = int32_t(std::max<int64_t>(int64_t(r.right) - mx, 0));
    o.bottom = int32_t(std::max<int64_t>(int64_t(r.bottom) - my, 0));
    if (width != 0 && o.right >= width) o.right = width - 1;
    if (height != 0 && o.bottom >= height) o.bottom = height - 1;
    return o;
}

// Each edge is clipped by itself, so a rect pushed over the border shrinks: 90 to 98 moved by 5 in
// a width of 100 becomes 95 to 99. A size of 0 means no upper limit but the 32-bit range.
IL_API IL_RECT IL_OffsetRectClipped(IL_RECT r, IL_POINT32 d, int32_t width, int32_t height) {
    const auto move = [](int32_t v, int32_t by, int32_t size) {
        int64_t m = std::max<int64_t>(int64_t(v) + by, 0);
        if (size != 0 && m >= size) m = size - 1;
        return int32_t(std::min<int64_t>(m, INT32_MAX));
    };
    return {move(r.left, d.x, width), move(r.top, d.y, height), move(r.right, d.x, width),
            move(r.bottom, d.y, height)};
}

// Takes r from coordinates relative to origin into those of origin; the right and bottom of origin
// play no part.
IL_API IL_RECT IL_RectOffset(IL_RECT origin, IL_RECT r) {
    return {r.left + origin.left, r.top + origin.top, r.right + origin.left, r.bottom + origin.top};
}

// The opposite edges trade places, which keeps left below right: 10 to 30 in a width of 100
// becomes 70 to 90. A second call restores the rect.
IL_API IL_RECT IL_RectRotate180(IL_RECT r, int32_t w, int32_t h) {
    return {w - r.right, h - r.bottom, w - r.left, h - r.top};
}

IL_API int IL_DrawRects(IL_IMAGE image, int32_t count, const IL_RECT *rects, int32_t value) {
    // Nothing to draw counts as success, and the results of the line calls are not passed on
    // either.
    if (count <= 0 || !rects) return IL_OK;
    for (int32_t i = 0; i < count; ++i) {
        const IL_RECT &r = rects[i];
        IL_DrawLine(image, r.left, r.top, r.right, r.top, value);
        IL_DrawLine(image, r.left, r.top, r.left, r.bottom, value);
        IL_DrawLine(image, r.left, r.bottom, r.right, r.bottom, value);
        IL_DrawLine(image, r.right, r.bottom, r.right, r.top, value);
    }
    return IL_OK;
}

IL_API int IL_CompareInt(const void *a, const void *b) {
    return Sign(*static_cast<const int32_t *>(a), *static_cast<const int32_t *>(b));
}

IL_API int IL_CompareRectArea(const void *a, const void *b) {
    const auto area = [](const void *p) {
        const IL_RECT &r = *static_cast<const IL_RECT *>(p);
        return (int64_t(r.right) - r.left + 1) * (int64_t(r.bottom) - r.top + 1);
    };
    return Sign(area(a), area(b));
}

IL_API int IL_CompareFloat(const void *a, const void *b) {
    const float x = *static_cast<const float *>(a), y = *static_cast<const float *>(b);
    if (x < y) return -1;
    if (x == y) return 0;
    return 1;  // greater, or a NaN
}

// Sorts by the second 32-bit value, so the elements must be at least two such values long.
IL_API int IL_CompareSecondInt(const void *a, const void *b) {
    return Sign(static_cast<const int32_t *>(a)[1], static_cast<const int32_t *>(b)[1]);
}

// Left and top are limited only at 0, right and bottom only at the image edge, and a size of 0
// switches that limit off. 5 to 50 with mx 10 in a width of 55 becomes 0 to 54.
IL_API IL_RECT IL_RectInflateClipped(IL_RECT r, int32_t mx, int32_t my, int32_t width, int32_t height) {
    const auto clamp32 = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    IL_RECT o;
    o.left = clamp32(std::max<int64_t>(int64_t(r.left) - mx, 0));
    o.top = clamp32(std::max<int64_t>(int64_t(r.top) - my, 0));
    o.right = clamp32(int64_t(r.right) + mx);
    o.bottom = clamp32(int64_t(r.bottom) + my);
    if (width != 0 && o.right >= width) o.right = width - 1;
    if (height != 0 && o.bottom >= height) o.bottom = height - 1;
    return o;
}

IL_API int IL_CloseHorizontalGaps(IL_IMAGE image, int32_t n) {
    if (!Valid(image) || Type(image) != IL_TYPE_GRAY8) return IL_ERR_PARAM;
    const int64_t W = Width(image);
    // An n not below the width leaves every row as it is (no start position).
    if (n <= 1 || n >= W) return IL_OK;
    // From one 0 to the next: a gap of at most n - 2 is filled, and a filled
    // pixel (or a longer gap) closes nothing more, so the scan jumps between 0s.
    const size_t starts = size_t(W - n);
    for (uint32_t y = 0; y < Height(image); ++y) {
        uint8_t *p = StoredRow(image, y);
        // Only the first W - n pixels may begin a gap; a later 0 can still end one, as the search
        // for next runs to the end of the row.
        auto *z = static_cast<uint8_t *>(std::memchr(p, 0, starts));
        while (z && size_t(z - p) < starts) {
            auto *next = static_cast<uint8_t *>(std::memchr(z + 1, 0, size_t(W) - size_t(z + 1 - p)));
            if (!next) break;
            // With n = 4, zeros at 2 and 5 are joined by filling 3 and 4, while zeros at 2 and 6
            // stay apart.
            if (next - z < n) std::fill(z + 1, next, uint8_t(0));
            z = next;
        }
    }
    return IL_OK;
}

// The maximum lets light areas swallow thin dark details, and the minimum then brings the larger
// dark shapes back to about their size; the reverse order would thicken dark strokes instead.
IL_API int IL_MorphClose(IL_IMAGE image, int32_t first, int32_t second, IL_IMAGE *out) {
    if (!Valid(image) || !out || *out || first == 0 || second == 0) return IL_ERR_PARAM;
    IL_IMAGE grown = nullptr;
    const int rc = IL_MaxFilter(image, &grown, first, 0, nullptr, nullptr);
    Image g(grown);
    if (rc != IL_OK) return rc;
    if (!g) return IL_ERR_FAIL;
    return IL_MinFilter(g.get(), out, second, 0, nullptr, nullptr);
}
