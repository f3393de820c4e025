/* Morphology and edges.
 *
 *   IL_MinFilter, IL_MaxFilter    gray erosion and dilation over a clipped square window
 *   IL_ThickenBinary              stamps a 3 x 3 or 5 x 5 element at every 0 pixel
 *   IL_SobelEdges                 |gx| + |gy| of a gray copy; IL_InitSobelKernels
 *   IL_MorphologyFilter           dark strokes thickened, the rest of the page kept
 *
 * The square window is separable: a row pass then a column pass give the same
 * minimum (maximum) as scanning the whole window, at a cost linear in r.
 */
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "processing/proc_internal.h"
#include "processing/row_stripes.h"
#include "simd/cpu.h"
#include "simd/window_rows.h"
#include "zuvedezo/il_record.h"
#include "zuvedezo/il_threshold.h"

using namespace zproc;

namespace {

template <bool Max>
int WindowFilter(IL_IMAGE image, IL_IMAGE *out, int radius) {
    if (!Valid(image) || !out || *out || radius <= 0) return IL_ERR_PARAM;
    const int t = Type(image);
    if (t != IL_TYPE_GRAY8 && t != IL_TYPE_RGB24 && t != IL_TYPE_PAL8) return IL_ERR_PARAM;
    // Created like the source but without a palette: a palette source fails here.
    IL_IMAGE res = NewImage(t, nullptr, Width(image), Height(image), image->block->xres, image->block->yres,
                            image->flags, 0);
    if (!res) return IL_ERR_MEMORY;
    const int K = IL_ChannelCount(image);
    const int w = int(Width(image)), h = int(Height(image));
    const int r = radius;
    const size_t rowlen = size_t(w) * K;
    // Row-pass results for the rows the column pass still needs: a ring of
    // 2r + 1 rows (capped at h) rather than a second page.
    const int ring = std::min(h, 2 * r + 1);
    std::vector<uint8_t> tmp;
    try {
        tmp.resize(rowlen * size_t(ring));
    } catch (...) {
        IL_FreeImage(res);
        return IL_ERR_MEMORY;
    }
    auto better = [](uint8_t a, uint8_t b) { return Max ? std::max(a, b) : std::min(a, b); };
    const uint8_t start = Max ? 0 : 255;
    auto rowPass = [&](int y) {
        const uint8_t *s = StoredRow(image, uint32_t(y));
        uint8_t *d = tmp.data() + size_t(y % ring) * rowlen;
        if (!Max && K == 1 && r == 2) return zsimd::MinOfFive(s, d, size_t(w));
        // Inside the row the window is whole: one shifted row at a time.
        const int in0 = std::min(r, w), in1 = std::max(in0, w - r);
        if (in1 > in0) {
            const size_t a = size_t(in0) * K, n = size_t(in1 - in0) * K;
            std::memcpy(d + a, s + a - size_t(r) * K, n);
            for (int t = -r + 1; t <= r; ++t) zsimd::FoldBytes<Max>(d + a, s + a + std::ptrdiff_t(t) * K, n);
        }
        for (int x = 0; x < w; ++x) {
            if (x == in0 && in1 > in0) x = in1;
            if (x >= w) break;
            const int x0 = std::max(0, x - r), x1 = std::min(w - 1, x + r);
            for (int k = 0; k < K; ++k) {
                uint8_t v = start;
                for (int q = x0; q <= x1; ++q) v = better(v, s[q * K + k]);
                d[x * K + k] = v;
            }
        }
    };
    int done = 0;  // rows through the row pass
    for (int y = 0; y < h; ++y) {
        const int y0 = std::max(0, y - r), y1 = std::min(h - 1, y + r);
        for (; done <= y1; ++done) rowPass(done);
        uint8_t *d = StoredRow(res, uint32_t(y));
        std::memcpy(d, tmp.data() + size_t(y0 % ring) * rowlen, rowlen);
        for (int q = y0 + 1; q <= y1; ++q) zsimd::FoldBytes<Max>(d, tmp.data() + size_t(q % ring) * rowlen, rowlen);
    }
    if (image->flags & kHandover) IL_FreeImage(image);
    *out = res;
    return IL_OK;
}

}  // namespace

IL_API int IL_MinFilter(IL_IMAGE image, IL_IMAGE *out, int radius, uint32_t, IL_PROGRESS_CALLBACK, void *) {
    return WindowFilter<false>(image, out, radius);
}

IL_API int IL_MaxFilter(IL_IMAGE image, IL_IMAGE *out, int radius, uint32_t, IL_PROGRESS_CALLBACK, void *) {
    return WindowFilter<true>(image, out, radius);
}

IL_API int IL_ThickenBinary(IL_IMAGE image, IL_IMAGE *out, const IL_KERNEL *element) {
    if (!Valid(image) || Type(image) != IL_TYPE_GRAY8 || !out || *out || !element) return IL_ERR_PARAM;
    IL_IMAGE res = NewGray8Like(image, image->flags);
    if (!res) return IL_ERR_MEMORY;
    const int w = int(Width(image)), h = int(Height(image));
    for (int y = 0; y < h; ++y) std::memset(StoredRow(res, uint32_t(y)), 255, size_t(w));
    const int n = element->sizeFlag == 0 ? 3 : element->sizeFlag == 1 ? 5 : 0;
    const int half = n / 2;
    for (int y = 0; y < h && n; ++y) {
        const uint8_t *s = IL_Row(image, uint32_t(y));
        for (int x = 0; x < w; ++x) {
            if (s[x] != 0) continue;
            for (int r = 0; r < n; ++r) {
                const int yy = y - half + r;
                if (yy < 0 || yy >= h) continue;
                uint8_t *d = IL_Row(res, uint32_t(yy));
                for (int c = 0; c < n; ++c) {
                    const int xx = x - half + c;
                    if (xx >= 0 && xx < w && element->coeff[5 * r + c]) d[xx] = 0;
                }
            }
        }
    }
    if (image->flags & kHandover) IL_FreeImage(image);
    *out = res;
    return IL_OK;
}

IL_API int IL_InitSobelKernels(IL_KERNEL *horizontal, IL_KERNEL *vertical, int mode) {
    if (!horizontal || !vertical || (mode != 1 && mode != 2)) return IL_ERR_PARAM;
    std::memset(horizontal, 0, sizeof *horizontal);
    std::memset(vertical, 0, sizeof *vertical);
    if (mode == 1) {
        const int hx[9] = {-1, 0, 1, -2, 0, 2, -1, 0, 1};
        const int vy[9] = {-1, -2, -1, 0, 0, 0, 1, 2, 1};
        for (int i = 0; i < 9; ++i) {
            horizontal->coeff[5 * (i / 3) + i % 3] = hx[i];
            vertical->coeff[5 * (i / 3) + i % 3] = vy[i];
        }
    } else {
        const int hx[25] = {1, 2, 0, -2, -1, 4, 8, 0, -8, -4, 6, 12, 0, -12, -6, 4, 8, 0, -8, -4, 1, 2, 0, -2, -1};
        horizontal->sizeFlag = vertical->sizeFlag = 1;
        for (int i = 0; i < 25; ++i) {
            horizontal->coeff[i] = hx[i];
            vertical->coeff[5 * (i % 5) + i / 5] = hx[i];  // the transpose
        }
    }
    return IL_OK;
}

namespace {

// One output row of the 3 x 3 kernels from rows a, m, c (x = 1 .. w - 2):
// gx = (a + 2m + c)[x + 1] - (a + 2m + c)[x - 1],
// gy = (c - a)[x - 1] + 2 (c - a)[x] + (c - a)[x + 1]; |gx| + |gy| <= 2040.
__attribute__((always_inline)) inline void Sobel3Row(const uint8_t *__restrict a, const uint8_t *__restrict m,
                                                     const uint8_t *__restrict c, uint8_t *__restrict d, int w) {
    for (int x = 1; x + 1 < w; ++x) {
        const int gx = (a[x + 1] + 2 * m[x + 1] + c[x + 1]) - (a[x - 1] + 2 * m[x - 1] + c[x - 1]);
        const int gy = (c[x - 1] - a[x - 1]) + 2 * (c[x] - a[x]) + (c[x + 1] - a[x + 1]);
        d[x] = uint8_t(((gx < 0 ? -gx : gx) + (gy < 0 ? -gy : gy)) >> 3);
    }
}

// The 5 x 5 kernels are separable: weights 1 4 6 4 1 across one way and
// 1 2 0 -2 -1 the other. s = smoothed down the five rows, t = differenced.
__attribute__((always_inline)) inline void Sobel5Row(const uint8_t *const *r, int16_t *__restrict s,
                                                     int16_t *__restrict t, uint8_t *__restrict d, int w) {
    const uint8_t *__restrict r0 = r[0], *__restrict r1 = r[1], *__restrict r2 = r[2], *__restrict r3 = r[3],
                              *__restrict r4 = r[4];
    for (int x = 0; x < w; ++x) {
        s[x] = int16_t(r0[x] + 4 * r1[x] + 6 * r2[x] + 4 * r3[x] + r4[x]);
        t[x] = int16_t(r0[x] + 2 * r1[x] - 2 * r3[x] - r4[x]);
    }
    for (int x = 2; x + 2 < w; ++x) {
        const int gx = s[x - 2] + 2 * s[x - 1] - 2 * s[x + 1] - s[x + 2];
        const int gy = t[x - 2] + 4 * t[x - 1] + 6 * t[x] + 4 * t[x + 1] + t[x + 2];
        const int v = ((gx < 0 ? -gx : gx) + (gy < 0 ? -gy : gy)) >> 4;
        d[x] = uint8_t(v > 255 ? 255 : v);  // strong edges are clamped
    }
}

template <int Mode>
__attribute__((always_inline)) inline void SobelRows(IL_IMAGE gray, IL_IMAGE res, int16_t *s, int16_t *t) {
    const int w = int(Width(res)), h = int(Height(res));
    const uint8_t *r[5];
    for (int y = Mode; y < h - Mode; ++y) {
        for (int k = 0; k <= 2 * Mode; ++k) r[k] = StoredRow(gray, uint32_t(y - Mode + k));
        if constexpr (Mode == 1) Sobel3Row(r[0], r[1], r[2], StoredRow(res, uint32_t(y)), w);
        else Sobel5Row(r, s, t, StoredRow(res, uint32_t(y)), w);
    }
}

#if defined(__x86_64__) || defined(__i386__)
template <int Mode>
__attribute__((target("avx2"))) void SobelRowsAvx2(IL_IMAGE gray, IL_IMAGE res, int16_t *s, int16_t *t) {
    SobelRows<Mode>(gray, res, s, t);
}
#endif

}  // namespace

IL_API int IL_SobelEdges(IL_IMAGE image, IL_IMAGE *out, int mode) {
    if (!Valid(image) || !out || *out || (mode != 1 && mode != 2)) return IL_ERR_PARAM;
    // 8-bit gray is read in place: its copy would hold the same stored rows.
    Image copy(Type(image) == IL_TYPE_GRAY8 ? nullptr : GrayCopy(image));
    if (!copy && Type(image) != IL_TYPE_GRAY8) return IL_ERR_FAIL;
    IL_IMAGE gray = copy ? copy.get() : image;
    IL_IMAGE res = NewGray8Like(image, image->flags);
    if (!res) return IL_ERR_FAIL;
    std::vector<int16_t> st;
    try {
        if (mode == 2) st.resize(2 * size_t(Width(image)));
    } catch (...) {
        IL_FreeImage(res);
        return IL_ERR_FAIL;
    }
    int16_t *s = st.data(), *t = s ? s + Width(image) : nullptr;
#if defined(__x86_64__) || defined(__i386__)
    if (zsimd::HaveAvx2()) {
        mode == 1 ? SobelRowsAvx2<1>(gray, res, s, t) : SobelRowsAvx2<2>(gray, res, s, t);
        *out = res;
        return IL_OK;
    }
#endif
    mode == 1 ? SobelRows<1>(gray, res, s, t) : SobelRows<2>(gray, res, s, t);
    *out = res;
    return IL_OK;
}

namespace {

int Morphology(IL_IMAGE image, IL_IMAGE *out, int radius, uint32_t word, const void *element) {
    IL_IMAGE m = nullptr;
    if (int rc = IL_ThresholdRange(image, &m, 5, 5)) return rc;
    Image mask(m);
    IL_IMAGE c = nullptr;
    if (int rc = IL_CombineImages(image, mask.get(), &c, 0)) return rc;
    Image combined(c);
    mask.reset();
    // The word is the allocation hint; the element is never read by the erosion.
    IL_IMAGE r = nullptr;
    if (int rc = IL_MinFilter(combined.get(), &r, radius, word, nullptr, const_cast<void *>(element))) return rc;
    Image res(r);
    combined.reset();
    if (Width(res.get()) != Width(image) || Height(res.get()) != Height(image) || Type(res.get()) != Type(image))
        return IL_ERR_MEMORY;
    const size_t bpp = size_t(IL_BitsPerPixel(Type(image))) / 8;
    for (uint32_t y = 0; bpp && y < Height(image); ++y) {
        const uint8_t *s = IL_Row(image, y);
        uint8_t *d = IL_Row(res.get(), y);
        if (bpp == 1)  // gray: branch-free, so it runs a vector at a time
            for (uint32_t x = 0; x < Width(image); ++x) d[x] = d[x] == 255 ? s[x] : d[x];
        else
            for (uint32_t x = 0; x < Width(image); ++x)
                if (d[x * bpp] == 255) std::memcpy(d + x * bpp, s + x * bpp, bpp);
    }
    *out = res.release();
    return IL_OK;
}

}  // namespace

IL_API int IL_MorphologyFilter(IL_IMAGE image, IL_IMAGE *out, int radius, uint32_t word, const void *element) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    // The input is read to the end; a flagged one goes on every path.
    KeepInput keep(image);
    struct Consumed {
        KeepInput &k;
        ~Consumed() { k.Consume(); }
    } consumed{keep};
    // Stripes with the rows the mask's window (5) and the erosion reach.
    const uint32_t margin = uint32_t(std::clamp<int64_t>(int64_t(radius) + 5, 5, 1 << 20));
    return InStripes(image, out, margin, [&](IL_IMAGE img, IL_IMAGE *res) {
        return Morphology(img, res, radius, word, element);
    });
}
