/* Median filters and the filter chains built on them.
 *
 *   IL_MedianFilter            per-channel window median (shrinking windows at the borders)
 *   IL_MedianFilterEx          colour pixels kept whole: the window pixel nearest the channel medians
 *   IL_GuidedMedianFilter      the median with a checked guide image
 *   IL_MakeSmoothingKernel     smoothing kernel from the resolution
 *   IL_GaussianBoxBlur         three running-sum box passes
 *   IL_HalfScaleEdgeMap        edges of the blurred page, kept on a half-resolution grid
 *   IL_HalfScaleDetailFilter   edge map as guide, then the median
 *   IL_FilterByKind            the chain of a kind number
 *   IL_NthLargestValue         rank selection and descending sort of integers
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "simd/avx512.h"
#include "simd/cpu.h"
#include "processing/proc_internal.h"
#include "zuvedezo/il_threshold.h"

using namespace zproc;
using zsimd::HaveAvx2;

namespace {

// Byte buffers left uninitialised on growth: every byte is written before
// it is read.
template <class T>
struct NoInit : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = NoInit<U>;
    };
    template <class U>
    void construct(U *p) noexcept {
        ::new (static_cast<void *>(p)) U;
    }
    template <class U, class... A>
    void construct(U *p, A &&...a) {
        ::new (static_cast<void *>(p)) U(std::forward<A>(a)...);
    }
};
using Bytes = std::vector<uint8_t, NoInit<uint8_t>>;

bool Cancelled(const int32_t *cancel) { return cancel && *cancel != 0; }

int Channels(int type) { return (type == IL_TYPE_RGB24 || type == IL_TYPE_RGB48) ? 3 : 1; }
bool Wide(int type) { return type == IL_TYPE_GRAY16 || type == IL_TYPE_RGB48; }

// Sample k of pixel x in a stored row.
inline uint32_t Sample(const uint8_t *row, int x, int k, int ch, bool wide) {
    if (wide) {
        uint16_t v;
        std::memcpy(&v, row + (size_t(x) * ch + k) * 2, 2);
        return v;
    }
    return row[size_t(x) * ch + k];
}
inline void Store(uint8_t *row, int x, int k, int ch, bool wide, uint32_t v) {
    if (wide) {
        const uint16_t s = uint16_t(v);
        std::memcpy(row + (size_t(x) * ch + k) * 2, &s, 2);
    } else {
        row[size_t(x) * ch + k] = uint8_t(v);
    }
}

// One channel plane of width x height samples (8-bit samples as bytes):
// rows `pitch` samples apart from `base`, in an 8-bit image (samples `step`
// apart) or in `v`, which holds a ring of the rows a window can reach (row y
// at y & mask).
template <class T>
struct Plane {
    int w = 0, h = 0;
    std::vector<T> v;
    const T *base = nullptr;
    size_t pitch = 0;
    int mask = -1;
    int loaded = 0;  // rows taken into the ring so far
    size_t step = 1;
    const T *row(int y) const { return base + size_t(y & mask) * pitch; }
    uint32_t at(int x, int y) const { return row(y)[size_t(x) * step]; }
    // A ring of the rows within r of the row being filtered.
    void Ring(int r) {
        int n = 1;
        while (n < std::min(2 * r + 1, h)) n *= 2;
        v.resize(size_t(n) * size_t(w));
        base = v.data(), pitch = size_t(w), mask = n - 1;
    }
    T *slot(int y) { return v.data() + size_t(y & mask) * pitch; }
};

// Channel k of the image's stored rows up to `last` into the plane's ring.
template <class T>
void LoadRows(Plane<T> &p, IL_IMAGE image, int k, int ch, bool wide, int last) {
    for (; p.loaded <= std::min(last, p.h - 1); ++p.loaded) {
        const uint8_t *row = StoredRow(image, uint32_t(p.loaded));
        T *dst = p.slot(p.loaded);
        for (int x = 0; x < p.w; ++x) dst[x] = T(Sample(row, x, k, ch, wide));
    }
}

template <class T>
uint32_t DirectMedian(const Plane<T> &p, int x, int y, int hx, int hy, std::vector<uint32_t> &buf) {
    buf.clear();
    for (int j = y - hy; j <= y + hy; ++j)
        for (int i = x - hx; i <= x + hx; ++i) buf.push_back(p.at(i, j));
    std::nth_element(buf.begin(), buf.begin() + long(buf.size() / 2), buf.end());
    return buf[buf.size() / 2];
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) inline __m256i Median25(const __m256i *c) {
#define V __m256i
#define VMIN _mm256_min_epu8
#define VMAX _mm256_max_epu8
#include "processing/median25.inc"
#undef VMAX
#undef VMIN
#undef V
}

__attribute__((target("avx512f,avx512bw"))) inline __m512i Median25(const __m512i *c) {
#define V __m512i
#define VMIN _mm512_min_epu8
#define VMAX _mm512_max_epu8
#include "processing/median25.inc"
#undef VMAX
#undef VMIN
#undef V
}

// 5 x 5 medians of one byte row whose window rows are r[0..4]: bytes s
// apart are horizontal neighbours (s = 3 on 24-bit colour, so the three
// channels go through in one pass over the interleaved rows). Each byte
// column of the window is sorted once (ranks into `sorted`, 5 x n bytes),
// then the medians of bytes 2s .. n - 2s - 1 from five sorted columns go
// straight into `out`; the last vector of either loop may overlap the one
// before. Needs n - 4s >= the vector's bytes.
#define VLOAD(p) _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p))
#define VSTORE(p, v) _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v)
#define V __m256i
#define VMIN _mm256_min_epu8
#define VMAX _mm256_max_epu8
__attribute__((target("avx2"))) void MedianBytes5Avx2(const uint8_t *const *r, int n, int s, uint8_t *sorted,
                                                      uint8_t *out) {
#include "processing/median5row.inc"
}
#undef VMAX
#undef VMIN
#undef V
#undef VSTORE
#undef VLOAD

#define VLOAD(p) _mm512_loadu_si512(p)
#define VSTORE(p, v) _mm512_storeu_si512(p, v)
#define V __m512i
#define VMIN _mm512_min_epu8
#define VMAX _mm512_max_epu8
__attribute__((target("avx512f,avx512bw"))) void MedianBytes5Avx512(const uint8_t *const *r, int n, int s,
                                                                    uint8_t *sorted, uint8_t *out) {
#include "processing/median5row.inc"
}
#undef VMAX
#undef VMIN
#undef V
#undef VSTORE
#undef VLOAD

// The widest road for rows of n bytes, step s; null where none fits.
using MedianRowFn = void (*)(const uint8_t *const *, int, int, uint8_t *, uint8_t *);
MedianRowFn MedianBytes5For(int n, int s) {
    if (zsimd::HaveAvx512bw() && n - 4 * s >= 64) return MedianBytes5Avx512;
    if (HaveAvx2() && n - 4 * s >= 32) return MedianBytes5Avx2;
    return nullptr;
}
#else
using MedianRowFn = void (*)(const uint8_t *const *, int, int, uint8_t *, uint8_t *);
MedianRowFn MedianBytes5For(int, int) { return nullptr; }
#endif

// One row y (window half-height hy > 0) of channel k without the sorting
// networks: small windows directly, the interior by a sliding histogram
// (8-bit samples).
template <class T>
void MedianRowPlain(const Plane<T> &p, int y, int hy, uint8_t *row, int k, int ch, bool wide, int r,
                    std::vector<uint32_t> &hist, std::vector<uint32_t> &buf) {
    for (int x = 0; x < p.w; ++x) {
        const int hx = std::min({r, x, p.w - 1 - x});
        if (hx == 0) continue;
        if (hx < r || wide) Store(row, x, k, ch, wide, DirectMedian(p, x, y, hx, hy, buf));
    }
    if (wide || p.w - 1 - r < r) return;
    // Interior of the row: a sliding histogram over (2r + 1) x (2hy + 1) windows.
    std::fill(hist.begin(), hist.end(), 0u);
    const uint32_t half = uint32_t((2 * r + 1) * (2 * hy + 1)) / 2;
    for (int j = y - hy; j <= y + hy; ++j)
        for (int i = 0; i <= 2 * r; ++i) ++hist[p.at(i, j)];
    uint32_t m = 0, below = 0;
    while (below + hist[m] <= half) below += hist[m++];
    for (int x = r;; ++x) {
        Store(row, x, k, ch, false, m);
        if (x + 1 > p.w - 1 - r) break;
        for (int j = y - hy; j <= y + hy; ++j) {
            const uint32_t gone = p.at(x - r, j), come = p.at(x + r + 1, j);
            --hist[gone];
            if (gone < m) --below;
            ++hist[come];
            if (come < m) ++below;
        }
        while (below > half) below -= hist[--m];
        while (below + hist[m] <= half) below += hist[m++];
    }
}

// Median of the filter window of every pixel into `out` (one channel k);
// load(y) before row y brings the rows it reads into the plane.
template <class T, class Load>
int MedianPlane(const Plane<T> &p, IL_IMAGE out, int k, int ch, bool wide, int r, const int32_t *cancel, Load load) {
    std::vector<uint32_t> buf;
    buf.reserve(size_t(2 * r + 1) * size_t(2 * r + 1));
    std::vector<uint32_t> hist;
    if (!wide) hist.resize(256);
    for (int y = 0; y < p.h; ++y) {
        if (Cancelled(cancel)) return 1;
        const int hy = std::min({r, y, p.h - 1 - y});
        if (hy == 0) continue;
        load(y);
        uint8_t *row = StoredRow(out, uint32_t(y));
        MedianRowPlain(p, y, hy, row, k, ch, wide, r, hist, buf);
    }
    return IL_OK;
}

// Radius 2 on 8-bit gray and 24-bit colour with the sorting networks,
// read where the rows lie: the rows with a full 5 x 5 window on the vectors
// (all channels in one pass), columns 1 and w - 2 and rows 1 and h - 2 by
// the plain road on each channel.
int MedianBytes5Image(IL_IMAGE image, IL_IMAGE result, MedianRowFn rowFn, const int32_t *cancel) {
    const int w = int(Width(image)), h = int(Height(image)), ch = Channels(Type(image)), n = w * ch, r = 2;
    Plane<uint8_t> p[3];
    for (int k = 0; k < ch; ++k) {
        p[k].w = w, p[k].h = h;
        p[k].base = image->block->rows + k;
        p[k].pitch = image->block->stride;
        p[k].step = size_t(ch);
    }
    std::vector<uint32_t> buf, hist(256);
    buf.reserve(25);
    Bytes sorted;
    try {
        sorted.resize(5 * size_t(n));
    } catch (const std::bad_alloc &) {
        return IL_ERR_FAIL;
    }
    for (int y = 0; y < h; ++y) {
        if (Cancelled(cancel)) return 1;
        const int hy = std::min({r, y, h - 1 - y});
        if (hy == 0) continue;
        uint8_t *row = StoredRow(result, uint32_t(y));
        if (hy < 2) {
            for (int k = 0; k < ch; ++k) MedianRowPlain(p[k], y, hy, row, k, ch, false, r, hist, buf);
            continue;
        }
        const uint8_t *rows[5];
        for (int j = 0; j < 5; ++j) rows[j] = StoredRow(image, uint32_t(y - 2 + j));
        rowFn(rows, n, ch, sorted.data(), row);
        for (int k = 0; k < ch; ++k)
            for (int i : {1, w - 2}) Store(row, i, k, ch, false, DirectMedian(p[k], i, y, 1, hy, buf));
    }
    return IL_OK;
}

template <class T>
int MedianChannel(IL_IMAGE image, IL_IMAGE result, int k, int r, const int32_t *cancel) {
    const int type = Type(image), ch = Channels(type);
    const bool wide = Wide(type);
    Plane<T> p;
    p.w = int(Width(image));
    p.h = int(Height(image));
    if constexpr (sizeof(T) == 1) {
        if (ch == 1) {  // 8-bit gray is read where it lies
            p.base = image->block->rows;
            p.pitch = image->block->stride;
            return MedianPlane(p, result, k, ch, wide, r, cancel, [](int) {});
        }
    }
    try {
        p.Ring(r);
    } catch (const std::bad_alloc &) {
        return IL_ERR_FAIL;
    }
    return MedianPlane(p, result, k, ch, wide, r, cancel, [&](int y) { LoadRows(p, image, k, ch, wide, y + r); });
}

int MedianInto(IL_IMAGE image, IL_IMAGE result, int r, const int32_t *cancel) {
    const int type = Type(image), ch = Channels(type);
    if (r == 2 && (type == IL_TYPE_GRAY8 || type == IL_TYPE_RGB24))
        if (const MedianRowFn fn = MedianBytes5For(int(Width(image)) * ch, ch))
            return MedianBytes5Image(image, result, fn, cancel);
    for (int k = 0; k < ch; ++k) {
        const int rc = Wide(type) ? MedianChannel<uint16_t>(image, result, k, r, cancel)
                                  : MedianChannel<uint8_t>(image, result, k, r, cancel);
        if (rc != IL_OK) return rc;
    }
    return IL_OK;
}

bool MedianType(int t) { return t == IL_TYPE_GRAY8 || t == IL_TYPE_RGB24 || t == IL_TYPE_GRAY16 || t == IL_TYPE_RGB48; }

IL_IMAGE ToGray(IL_IMAGE img) {
    IL_CONVERT_OPTIONS opt{img->flags, nullptr};
    return IL_Convert(img, IL_TYPE_GRAY8, &opt, 0, nullptr, nullptr);
}

// trunc(s / d + 0.5) = (2s + d) / (2d) for window sums 0 <= s <= 255 d: a
// multiply and shift where that is exact for every such s (checked once per
// pass), else the division.
struct RoundedMean {
    uint32_t d, mul = 0, mul16 = 0, shift16 = 0;
    explicit RoundedMean(uint32_t dd) : d(dd) {
        const uint64_t m = ((uint64_t(1) << 22) + 2 * d - 1) / (2 * d);
        bool exact = (2 * 255 * uint64_t(d) + d) * m < (uint64_t(1) << 32);
        for (uint32_t s = 0; exact && s <= 255 * d; ++s) exact = ((2 * s + d) * m >> 22) == (2 * s + d) / (2 * d);
        if (exact) mul = uint32_t(m);
        // The same quotient from a 16-bit multiply-high and a shift, where one
        // is exact for every such s (twice as many lanes a vector).
        for (uint32_t k = 0; k < 16 && !mul16 && 2 * 255 * d + d < 65536; ++k) {
            const uint32_t m16 = uint32_t(((uint64_t(1) << (16 + k)) + 2 * d - 1) / (2 * d));
            if (m16 >= 65536) break;
            bool ok = true;
            for (uint32_t s = 0; ok && s <= 255 * d; ++s) ok = ((2 * s + d) * m16 >> 16 >> k) == (2 * s + d) / (2 * d);
            if (ok) mul16 = m16, shift16 = k;
        }
    }
    uint8_t operator()(uint32_t s) const {
        return uint8_t(mul ? (2 * s + d) * mul >> 22 : std::min<uint32_t>(255, (2 * s + d) / (2 * d)));
    }
    // out[x] = mean of sums[x], with the choice of road made once per row
    void Row(const uint32_t *__restrict sums, uint8_t *__restrict out, int w) const {
        if (mul) {
            const uint32_t m = mul, dd = d;
            for (int x = 0; x < w; ++x) out[x] = uint8_t((2 * sums[x] + dd) * m >> 22);
        } else {
            for (int x = 0; x < w; ++x) out[x] = (*this)(sums[x]);
        }
    }
};

// One horizontal and one vertical box pass of radius r over windows clamped
// to the edge values: a's rows are replaced by their horizontal means, b
// receives the vertical means of those. Small radii sum each window directly
// (the loops vectorise), larger ones keep running sums; the sums are the same.
// The means of windows of 2R + 1 samples p[k][x] (k = 0 .. 2R) in one loop:
// out[x] = ((2 s + d) mul) >> 22 with the exact multiplier of RoundedMean.
template <int R>
__attribute__((always_inline)) inline void MeanOfRows(const uint8_t *const *p, uint8_t *__restrict out, int w,
                                                      uint32_t mul) {
    constexpr uint32_t d = 2 * R + 1;
    for (int x = 0; x < w; ++x) {
        uint32_t s = 0;
        for (int k = 0; k <= 2 * R; ++k) s += p[k][x];
        out[x] = uint8_t((2 * s + d) * mul >> 22);
    }
}

// The same means with 16-bit sums and RoundedMean's 16-bit multiplier.
template <int R>
__attribute__((always_inline)) inline void MeanOfRows16(const uint8_t *const *p, uint8_t *__restrict out, int w,
                                                        uint32_t mul16, uint32_t shift) {
    constexpr uint16_t d = 2 * R + 1;
    const uint16_t m = uint16_t(mul16);
    for (int x = 0; x < w; ++x) {
        uint16_t s = 0;
        for (int k = 0; k <= 2 * R; ++k) s = uint16_t(s + p[k][x]);
        const uint16_t v = uint16_t(2 * s + d);
        out[x] = uint8_t(uint16_t((uint32_t(v) * m) >> 16) >> shift);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// MeanOfRows16 32 bytes at a time: sums in two 16-bit halves, the
// multiply-high and shift, packed back in order.
template <int R>
__attribute__((target("avx2"))) void MeanOfRows16Avx2(const uint8_t *const *p, uint8_t *out, int w, uint32_t mul16,
                                                      uint32_t shift) {
    const __m256i m = _mm256_set1_epi16(int16_t(uint16_t(mul16))), d = _mm256_set1_epi16(2 * R + 1);
    const __m128i sh = _mm_cvtsi32_si128(int(shift));
    int x = 0;
    for (; x + 32 <= w; x += 32) {
        __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
        for (int k = 0; k <= 2 * R; ++k) {
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p[k] + x));
            lo = _mm256_add_epi16(lo, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(b)));
            hi = _mm256_add_epi16(hi, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(b, 1)));
        }
        lo = _mm256_srl_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(_mm256_add_epi16(lo, lo), d), m), sh);
        hi = _mm256_srl_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(_mm256_add_epi16(hi, hi), d), m), sh);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x), packed);
    }
    const uint8_t *q[9];
    for (int k = 0; k <= 2 * R; ++k) q[k] = p[k] + x;
    MeanOfRows16<R>(q, out + x, w - x, mul16, shift);
}

// The same loops in 256-bit lanes; false without a 16-bit road for r.
__attribute__((target("avx2"))) bool MeanOfRowsAvx2(int r, const uint8_t *const *p, uint8_t *out, int w,
                                                    uint32_t mul16, uint32_t shift) {
    if (mul16) switch (r) {
        case 1: MeanOfRows16Avx2<1>(p, out, w, mul16, shift); return true;
        case 2: MeanOfRows16Avx2<2>(p, out, w, mul16, shift); return true;
        case 3: MeanOfRows16Avx2<3>(p, out, w, mul16, shift); return true;
        case 4: MeanOfRows16Avx2<4>(p, out, w, mul16, shift); return true;
        default: break;
        }
    return false;
}
#endif

bool MeanOfRowsBy(int r, const uint8_t *const *p, uint8_t *out, int w, const RoundedMean &mean) {
    const uint32_t mul = mean.mul;
#if defined(__x86_64__) || defined(__i386__)
    if (HaveAvx2() && MeanOfRowsAvx2(r, p, out, w, mean.mul16, mean.shift16)) return true;
#endif
    switch (r) {
    case 1: MeanOfRows<1>(p, out, w, mul); return true;
    case 2: MeanOfRows<2>(p, out, w, mul); return true;
    case 3: MeanOfRows<3>(p, out, w, mul); return true;
    case 4: MeanOfRows<4>(p, out, w, mul); return true;
    default: return false;
    }
}

// The vertical pass of radius r over a's rows written back into a: each
// row is kept in a ring before its means overwrite it, so the rows above
// are read from the ring and the rows below from a. The sums and means are
// those of the pass into a second image.
void VerticalInPlace(uint8_t *a, int w, int h, int r, const RoundedMean &mean) {
    const size_t W = size_t(w);
    const int R = r + 1;
    std::vector<uint8_t> ring(size_t(R) * W);
    std::vector<uint32_t> sum(W);
    std::vector<const uint8_t *> p(size_t(2 * r + 1));
    for (int j = 0; j < h; ++j) {
        uint8_t *row = &a[size_t(j) * W];
        std::memcpy(&ring[size_t(j % R) * W], row, W);
        for (int k = 0; k <= 2 * r; ++k) {
            const int i = std::clamp(j - r + k, 0, h - 1);
            p[size_t(k)] = i <= j ? &ring[size_t(i % R) * W] : &a[size_t(i) * W];
        }
        if (r <= 4 && mean.mul && MeanOfRowsBy(r, p.data(), row, w, mean)) continue;
        std::fill(sum.begin(), sum.end(), 0u);
        for (int k = 0; k <= 2 * r; ++k) {
            const uint8_t *__restrict q = p[size_t(k)];
            uint32_t *__restrict t = sum.data();
            for (size_t x = 0; x < W; ++x) t[x] += q[x];
        }
        mean.Row(sum.data(), row, w);
    }
}

// a and b each hold w x h bytes, rows w apart; b == a works in place.
void BoxPass(uint8_t *a, uint8_t *b, int w, int h, int r) {
    if (r == 0) {  // windows of one pixel: a stays, b is its copy
        if (b != a) std::memcpy(b, a, size_t(w) * size_t(h));
        return;
    }
    const uint32_t d = uint32_t(2 * r + 1);
    const RoundedMean mean(d);
    if (r <= 4 && mean.mul) {
        // The same sums taken in one loop per row, horizontally over a row
        // with r edge copies on each side, then down the clamped rows.
        std::vector<uint8_t> v(size_t(w) + 2 * size_t(r));
        const uint8_t *p[9];
        for (int y = 0; y < h; ++y) {
            uint8_t *u = &a[size_t(y) * size_t(w)];
            std::fill(v.begin(), v.begin() + r, u[0]);
            std::memcpy(v.data() + r, u, size_t(w));
            std::fill(v.begin() + r + w, v.end(), u[w - 1]);
            for (int k = 0; k <= 2 * r; ++k) p[k] = v.data() + k;
            MeanOfRowsBy(r, p, u, w, mean);
        }
        if (b == a) return VerticalInPlace(a, w, h, r, mean);
        for (int j = 0; j < h; ++j) {
            for (int k = 0; k <= 2 * r; ++k) p[k] = &a[size_t(std::clamp(j - r + k, 0, h - 1)) * size_t(w)];
            MeanOfRowsBy(r, p, &b[size_t(j) * size_t(w)], w, mean);
        }
        return;
    }
    const bool direct = r <= 4;
    std::vector<uint8_t> v(size_t(w) + 2 * size_t(r));  // one row with r edge copies on each side
    std::vector<uint32_t> sum(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
        uint8_t *u = &a[size_t(y) * size_t(w)];
        std::fill(v.begin(), v.begin() + r, u[0]);
        std::memcpy(v.data() + r, u, size_t(w));
        std::fill(v.begin() + r + w, v.end(), u[w - 1]);
        if (direct) {
            std::fill(sum.begin(), sum.end(), 0u);
            for (int i = 0; i <= 2 * r; ++i) {
                const uint8_t *__restrict p = v.data() + i;
                uint32_t *__restrict q = sum.data();
                for (int x = 0; x < w; ++x) q[x] += p[x];
            }
        } else {
            uint32_t s = 0;
            for (int i = 0; i <= 2 * r; ++i) s += v[size_t(i)];
            for (int x = 0; x < w; ++x) {
                sum[size_t(x)] = s;
                if (x + 1 < w) s += uint32_t(v[size_t(x) + d]) - v[size_t(x)];
            }
        }
        mean.Row(sum.data(), u, w);
    }
    if (b == a) return VerticalInPlace(a, w, h, r, mean);
    auto row = [&](int i) { return &a[size_t(std::clamp(i, 0, h - 1)) * size_t(w)]; };
    if (direct) {
        for (int j = 0; j < h; ++j) {
            std::fill(sum.begin(), sum.end(), 0u);
            for (int i = j - r; i <= j + r; ++i) {
                const uint8_t *__restrict p = row(i);
                uint32_t *__restrict q = sum.data();
                for (int x = 0; x < w; ++x) q[x] += p[x];
            }
            mean.Row(sum.data(), &b[size_t(j) * size_t(w)], w);
        }
        return;
    }
    // One running sum per column, walking the rows in order.
    std::fill(sum.begin(), sum.end(), 0u);
    for (int i = -r; i <= r; ++i) {
        const uint8_t *p = row(i);
        for (int x = 0; x < w; ++x) sum[size_t(x)] += p[x];
    }
    for (int j = 0; j < h; ++j) {
        uint8_t *o = &b[size_t(j) * size_t(w)];
        for (int x = 0; x < w; ++x) o[x] = mean(sum[size_t(x)]);
        const uint8_t *in = row(j + r + 1), *out = row(j - r);
        for (int x = 0; x < w; ++x) sum[size_t(x)] += uint32_t(in[x]) - out[x];
    }
}

// Sobel sums of row m (a above, c below) and their magnitudes, x = 1 .. W - 2.
__attribute__((always_inline)) inline void GradientRow(const uint8_t *__restrict a, const uint8_t *__restrict m,
                                                       const uint8_t *__restrict c, int16_t *__restrict gx,
                                                       int16_t *__restrict gy, int16_t *__restrict mr, int W) {
    for (int x = 1; x + 1 < W; ++x) {
        gx[x] = int16_t(-a[x - 1] + a[x + 1] - 2 * m[x - 1] + 2 * m[x + 1] - c[x - 1] + c[x + 1]);
        gy[x] = int16_t(-a[x - 1] - 2 * a[x] - a[x + 1] + c[x - 1] + 2 * c[x] + c[x + 1]);
    }
    for (int x = 1; x + 1 < W; ++x) mr[x] = int16_t(std::abs(gx[x]) + std::abs(gy[x]));
}

// cell[X] = the largest of itself and kept[2X], kept[2X + 1].
__attribute__((always_inline)) inline void CellMax(int16_t *__restrict cell, const int16_t *__restrict kept, int W2) {
    for (int X = 0; X < W2; ++X) cell[X] = std::max({cell[X], kept[size_t(2 * X)], kept[size_t(2 * X + 1)]});
}

void GradientRowPlain(const uint8_t *a, const uint8_t *m, const uint8_t *c, int16_t *gx, int16_t *gy, int16_t *mr,
                      int W) {
    GradientRow(a, m, c, gx, gy, mr, W);
}
void CellMaxPlain(int16_t *cell, const int16_t *kept, int W2) { CellMax(cell, kept, W2); }

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void GradientRowAvx2(const uint8_t *a, const uint8_t *m, const uint8_t *c,
                                                     int16_t *gx, int16_t *gy, int16_t *mr, int W) {
    GradientRow(a, m, c, gx, gy, mr, W);
}
// 16 cells a step: each pair of kept values as one 32-bit lane, its two
// halves sign-extended and compared, packed back in order.
__attribute__((target("avx2"))) void CellMaxAvx2(int16_t *cell, const int16_t *kept, int W2) {
    int X = 0;
    for (; X + 16 <= W2; X += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(kept + 2 * X));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(kept + 2 * X + 16));
        const __m256i ma = _mm256_max_epi32(_mm256_srai_epi32(_mm256_slli_epi32(a, 16), 16), _mm256_srai_epi32(a, 16));
        const __m256i mb = _mm256_max_epi32(_mm256_srai_epi32(_mm256_slli_epi32(b, 16), 16), _mm256_srai_epi32(b, 16));
        const __m256i pairs = _mm256_permute4x64_epi64(_mm256_packs_epi32(ma, mb), 0xD8);
        __m256i *c = reinterpret_cast<__m256i *>(cell + X);
        _mm256_storeu_si256(c, _mm256_max_epi16(_mm256_loadu_si256(c), pairs));
    }
    CellMax(cell + X, kept + 2 * X, W2 - X);
}
#else
void GradientRowAvx2(const uint8_t *a, const uint8_t *m, const uint8_t *c, int16_t *gx, int16_t *gy, int16_t *mr,
                     int W) {
    GradientRow(a, m, c, gx, gy, mr, W);
}
void CellMaxAvx2(int16_t *cell, const int16_t *kept, int W2) { CellMax(cell, kept, W2); }
#endif

#if defined(__x86_64__) || defined(__i386__)
// Direction classes of x in [from, to) (at most to - 8 .. to read): t = gy / (gx + 0.001)
// in floats as the plain loop takes it; the three ranges are disjoint.
__attribute__((target("avx2"))) int EdgeClassesAvx2(const int16_t *gx, const int16_t *gy, uint8_t *cr, int from,
                                                    int to) {
    const __m256 tiny = _mm256_set1_ps(0.001f), p414 = _mm256_set1_ps(0.414f), p2414 = _mm256_set1_ps(2.414f);
    const __m256 m414 = _mm256_set1_ps(-0.414f), m2414 = _mm256_set1_ps(-2.414f);
    const __m256i three = _mm256_set1_epi32(3);
    int x = from;
    for (; x + 8 <= to; x += 8) {
        const __m256 fx = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(gx + x))));
        const __m256 fy = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(gy + x))));
        const __m256 t = _mm256_div_ps(fy, _mm256_add_ps(fx, tiny));
        const __m256i diag = _mm256_castps_si256(
            _mm256_and_ps(_mm256_cmp_ps(t, p414, _CMP_GE_OQ), _mm256_cmp_ps(t, p2414, _CMP_LT_OQ)));
        const __m256i across = _mm256_castps_si256(
            _mm256_and_ps(_mm256_cmp_ps(t, m414, _CMP_GE_OQ), _mm256_cmp_ps(t, p414, _CMP_LT_OQ)));
        const __m256i other = _mm256_castps_si256(
            _mm256_and_ps(_mm256_cmp_ps(t, m2414, _CMP_GE_OQ), _mm256_cmp_ps(t, m414, _CMP_LT_OQ)));
        // masks are -1: 3 + 3 diag + 2 across + other
        __m256i c = _mm256_add_epi32(three, _mm256_add_epi32(_mm256_add_epi32(diag, _mm256_add_epi32(diag, diag)),
                                                             _mm256_add_epi32(_mm256_add_epi32(across, across), other)));
        zsimd::StoreLaneBytes(cr + x, c);
    }
    return x;
}

// The same classes 16 at a time; the masks of the disjoint ranges pick the class.
// GCC 12 reads the undefined upper lanes inside its AVX-512 conversion
// intrinsics as uninitialised values.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((target("avx512f,avx512bw"))) int EdgeClassesAvx512(const int16_t *gx, const int16_t *gy, uint8_t *cr,
                                                                  int from, int to) {
    const __m512 tiny = _mm512_set1_ps(0.001f), p414 = _mm512_set1_ps(0.414f), p2414 = _mm512_set1_ps(2.414f);
    const __m512 m414 = _mm512_set1_ps(-0.414f), m2414 = _mm512_set1_ps(-2.414f);
    int x = from;
    for (; x + 16 <= to; x += 16) {
        const __m512 fx = _mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(gx + x))));
        const __m512 fy = _mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(gy + x))));
        const __m512 t = _mm512_div_ps(fy, _mm512_add_ps(fx, tiny));
        const __mmask16 diag = _mm512_cmp_ps_mask(t, p414, _CMP_GE_OQ) & _mm512_cmp_ps_mask(t, p2414, _CMP_LT_OQ);
        const __mmask16 across = _mm512_cmp_ps_mask(t, m414, _CMP_GE_OQ) & _mm512_cmp_ps_mask(t, p414, _CMP_LT_OQ);
        const __mmask16 other = _mm512_cmp_ps_mask(t, m2414, _CMP_GE_OQ) & _mm512_cmp_ps_mask(t, m414, _CMP_LT_OQ);
        __m512i c = _mm512_set1_epi32(3);
        c = _mm512_mask_mov_epi32(c, other, _mm512_set1_epi32(2));
        c = _mm512_mask_mov_epi32(c, across, _mm512_set1_epi32(1));
        c = _mm512_mask_mov_epi32(c, diag, _mm512_setzero_si512());
        _mm_storeu_si128(reinterpret_cast<__m128i *>(cr + x), _mm512_cvtepi32_epi8(c));
    }
    return x;
}
#pragma GCC diagnostic pop

// Classes by the widest road, the rest of [from, to) left to the plain loop.
int EdgeClassesBy(const int16_t *gx, const int16_t *gy, uint8_t *cr, int from, int to) {
    if (zsimd::HaveAvx512bw()) from = EdgeClassesAvx512(gx, gy, cr, from, to);
    return HaveAvx2() ? EdgeClassesAvx2(gx, gy, cr, from, to) : from;
}

// Suppressed magnitudes of x in [from, to): kept[x] = v when v >= f and v > s.
__attribute__((target("avx2"))) int EdgeKeepAvx2(const int16_t *up, const int16_t *mid, const int16_t *down,
                                                 const uint8_t *cr, int16_t *kept, int from, int to) {
    int x = from;
    for (; x + 16 <= to; x += 16) {
        const __m256i k = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(cr + x)));
        const __m256i k0 = _mm256_cmpeq_epi16(k, _mm256_setzero_si256()), k1 = _mm256_cmpeq_epi16(k, _mm256_set1_epi16(1)),
                      k2 = _mm256_cmpeq_epi16(k, _mm256_set1_epi16(2));
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(mid + x));
        __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(down + x));
        f = _mm256_blendv_epi8(f, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(down + x - 1)), k2);
        f = _mm256_blendv_epi8(f, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(mid + x - 1)), k1);
        f = _mm256_blendv_epi8(f, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(up + x - 1)), k0);
        __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(up + x));
        s = _mm256_blendv_epi8(s, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(up + x + 1)), k2);
        s = _mm256_blendv_epi8(s, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(mid + x + 1)), k1);
        s = _mm256_blendv_epi8(s, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(down + x + 1)), k0);
        const __m256i keep = _mm256_andnot_si256(_mm256_cmpgt_epi16(f, v), _mm256_cmpgt_epi16(v, s));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(kept + x), _mm256_and_si256(keep, v));
    }
    return x;
}
#else
int EdgeClassesAvx2(const int16_t *, const int16_t *, uint8_t *, int from, int) { return from; }
int EdgeClassesBy(const int16_t *, const int16_t *, uint8_t *, int from, int) { return from; }
int EdgeKeepAvx2(const int16_t *, const int16_t *, const int16_t *, const uint8_t *, int16_t *, int from, int) {
    return from;
}
#endif

}  // namespace

IL_API int IL_MedianFilter(IL_IMAGE image, IL_IMAGE *out, int radius, const int32_t *cancel) {
    if (!image || !out || *out || radius <= 0 || !Valid(image) || !MedianType(Type(image))) return IL_ERR_PARAM;
    // The filter writes every pixel with a window on all four sides; only
    // the frame (first and last rows and columns) is copied.
    Image result(NewUnclearedLike(image, Height(image)));
    if (!result) return IL_ERR_FAIL;
    const uint32_t h = Height(image);
    const size_t bytes = RowBytes(image), px = size_t(IL_BitsPerPixel(Type(image))) / 8, last = bytes - px;
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t *s = StoredRow(image, y);
        uint8_t *d = StoredRow(result.get(), y);
        if (y == 0 || y + 1 == h) {
            std::memcpy(d, s, bytes);
        } else {
            std::memcpy(d, s, px);
            std::memcpy(d + last, s + last, px);
        }
    }
    const int rc = MedianInto(image, result.get(), radius, cancel);
    if (rc != IL_OK) return rc;
    *out = result.release();
    return IL_OK;
}

IL_API int IL_MedianFilterEx(IL_IMAGE image, IL_IMAGE *out, int radius, const int32_t *cancel) {
    if (!image || !out || *out || radius <= 0 || !Valid(image)) return IL_ERR_PARAM;
    const int type = Type(image);
    if (type == IL_TYPE_GRAY16 || type == IL_TYPE_RGB48 || type == IL_TYPE_GRAY8)
        return IL_MedianFilter(image, out, radius, cancel);  // for gray the plain median is the same
    if (type != IL_TYPE_RGB24) return IL_ERR_PARAM;
    Image result(CopyOf(image));
    if (!result) return IL_ERR_FAIL;
    const int w = int(Width(image)), h = int(Height(image));
    std::vector<uint8_t> buf[3];
    for (auto &b : buf) b.reserve(size_t(2 * radius + 1) * size_t(2 * radius + 1));
    for (int y = 0; y < h; ++y) {
        if (Cancelled(cancel)) return 1;
        const int hy = std::min({radius, y, h - 1 - y});
        if (hy == 0) continue;
        uint8_t *dst = StoredRow(result.get(), uint32_t(y));
        for (int x = 0; x < w; ++x) {
            const int hx = std::min({radius, x, w - 1 - x});
            if (hx == 0) continue;
            int med[3];
            for (int k = 0; k < 3; ++k) {
                buf[k].clear();
                for (int j = y - hy; j <= y + hy; ++j) {
                    const uint8_t *row = StoredRow(image, uint32_t(j));
                    for (int i = x - hx; i <= x + hx; ++i) buf[k].push_back(row[size_t(i) * 3 + size_t(k)]);
                }
                std::nth_element(buf[k].begin(), buf[k].begin() + long(buf[k].size() / 2), buf[k].end());
                med[k] = buf[k][buf[k].size() / 2];
            }
            int best = INT32_MAX;
            const uint8_t *pick = nullptr;
            for (int j = y - hy; j <= y + hy; ++j) {
                const uint8_t *row = StoredRow(image, uint32_t(j));
                for (int i = x - hx; i <= x + hx; ++i) {
                    const uint8_t *p = row + size_t(i) * 3;
                    const int d = std::abs(med[0] - p[0]) + std::abs(med[1] - p[1]) + std::abs(med[2] - p[2]);
                    if (d < best) best = d, pick = p;
                }
            }
            std::memcpy(dst + size_t(x) * 3, pick, 3);
        }
    }
    *out = result.release();
    return IL_OK;
}

IL_API int IL_GuidedMedianFilter(IL_IMAGE image, IL_IMAGE guide, IL_IMAGE *out, int kind, int radius,
                                 const int32_t *cancel) {
    (void)kind;
    if (!image || !guide || !out || *out || radius <= 0 || !Valid(image) || !Valid(guide) ||
        !MedianType(Type(image)))
        return IL_ERR_PARAM;
    const int gt = Type(guide);
    if (gt != IL_TYPE_GRAY8 && gt != IL_TYPE_BW && gt != IL_TYPE_GRAY16) return IL_ERR_PARAM;
    // The guide is checked and copied; the median covers every pixel all the same.
    Image gray(gt == IL_TYPE_GRAY8 ? IL_CopyRect(guide, nullptr, 0, nullptr, nullptr) : ToGray(guide));
    if (!gray) return IL_ERR_FAIL;
    gray.reset();  // not read by the median: gone before its result is made
    return IL_MedianFilter(image, out, radius, cancel);
}

IL_API int IL_MakeSmoothingKernel(IL_IMAGE image, IL_KERNEL_EX *kernel) {
    if (!image || !kernel || !Valid(image)) return IL_ERR_PARAM;
    *kernel = IL_KERNEL_EX{0, 0, nullptr};
    const int r = int((image->block->xres + 100) / 200);
    const int n = std::min(2 * r, 6) + 1, c = (n - 1) / 2;
    auto **rows = static_cast<uint16_t **>(std::calloc(size_t(n), sizeof(uint16_t *)));
    if (!rows) return IL_ERR_MEMORY;
    for (int i = 0; i < n; ++i) {
        rows[i] = static_cast<uint16_t *>(std::calloc(size_t(n), sizeof(uint16_t)));
        if (!rows[i]) {
            for (int j = 0; j < i; ++j) std::free(rows[j]);
            std::free(rows);
            return IL_ERR_MEMORY;
        }
        for (int j = 0; j < n; ++j) {
            const int d2 = (c - i) * (c - i) + (c - j) * (c - j);
            const int top = 1 << std::min(r, 15);
            rows[i][j] = uint16_t(d2 == 0 ? top : top / (1 << int(std::floor(std::log2(double(d2))))));
        }
    }
    kernel->size = uint32_t(n);
    kernel->divisor = 0;
    kernel->rows = rows;
    return IL_OK;
}

namespace {

// The radii of the blur's three boxes for parameter a.
void BoxRadii(int a, int radius[3]) {
    const double sigma = 0.3 * (a - 1) + 0.8;
    const double ideal = std::sqrt(12.0 * sigma * sigma / 3 + 1);
    int wl = int(std::floor(ideal));
    if (wl % 2 == 0) --wl;
    const int wu = wl + 2;
    const int m = int((12.0 * sigma * sigma - 3.0 * wl * wl - 12.0 * wl - 9) / (-4.0 * wl - 4) + 0.5);
    for (int i = 0; i < 3; ++i) radius[i] = std::max(0, ((i < m ? wl : wu) - 1) / 2);
}

}  // namespace

IL_API void IL_GaussianBoxBlur(IL_IMAGE image, IL_IMAGE *out, int boxes, int a) {
    (void)boxes;  // always three boxes
    if (!image || !out || *out || !Valid(image) || Type(image) != IL_TYPE_GRAY8) return;
    const int w = int(Width(image)), h = int(Height(image));
    if (w <= 0 || h <= 0) return;
    int radius[3];
    BoxRadii(a, radius);
    IL_IMAGE result = NewLike(image);
    if (!result) return;
    // result <- box(input); input <- box(result); result <- box(input).
    // Rows without padding are worked on where they lie.
    const bool direct = image->block->stride == uint32_t(w) && result->block->stride == uint32_t(w);
    const size_t n = direct ? 0 : size_t(w) * size_t(h);
    Bytes inCopy(n), resCopy(n);
    uint8_t *in = direct ? image->block->rows : inCopy.data(), *res = direct ? result->block->rows : resCopy.data();
    if (!direct)
        for (int y = 0; y < h; ++y) std::memcpy(&in[size_t(y) * size_t(w)], StoredRow(image, uint32_t(y)), size_t(w));
    BoxPass(in, res, w, h, radius[0]);
    BoxPass(res, in, w, h, radius[1]);
    BoxPass(in, res, w, h, radius[2]);
    if (!direct)
        for (int y = 0; y < h; ++y) {
            std::memcpy(StoredRow(image, uint32_t(y)), &in[size_t(y) * size_t(w)], size_t(w));
            std::memcpy(StoredRow(result, uint32_t(y)), &res[size_t(y) * size_t(w)], size_t(w));
        }
    *out = result;
}

IL_API int IL_HalfScaleEdgeMap(IL_IMAGE image, IL_IMAGE *out, int a, int b, int c) {
    if (!image || !out || *out || !Valid(image)) return IL_ERR_PARAM;
    KeepInput keep(image);
    Image gray(Type(image) == IL_TYPE_GRAY8 ? Cleared(IL_CopyRect(image, nullptr, 0, nullptr, nullptr))
                                            : Cleared(ToGray(image)));
    if (!gray) return IL_ERR_FAIL;
    const int W = int(Width(gray.get())), H = int(Height(gray.get())), W2 = W / 2, H2 = H / 2;
    Image result;
    {
        Image pattern(W2 > 0 && H2 > 0 ? IL_Resize(gray.get(), W2, H2, 0, nullptr, nullptr) : nullptr);
        if (!pattern) return IL_ERR_FAIL;
        result.reset(NewImage(IL_TYPE_GRAY8, nullptr, uint32_t(W2), uint32_t(H2), pattern->block->xres,
                              pattern->block->yres, pattern->flags, 0, pattern->block->stride));
        if (!result) return IL_ERR_FAIL;
        std::memset(result->block->rows, 0, size_t(result->block->stride) * uint32_t(H2));
    }
    // The blur of IL_GaussianBoxBlur; rows without padding are blurred where
    // they lie (only its result is read here, not its scratch).
    Image blurred;
    if (gray->block->stride == uint32_t(W)) {
        int radius[3];
        BoxRadii(a, radius);
        for (int r : radius) BoxPass(gray->block->rows, gray->block->rows, W, H, r);
        blurred = std::move(gray);
    } else {
        IL_IMAGE raw = nullptr;
        IL_GaussianBoxBlur(gray.get(), &raw, 3, a);
        blurred.reset(raw);
        gray.reset();
        if (!blurred) return IL_ERR_FAIL;
    }
    // Gradient magnitudes (at most 2040, 16 bits) and the class of the
    // direction ratio for the suppression (0 diagonal, 1 across, 2 the other
    // diagonal, 3 down), row by row in loops without branches; the suppressed
    // magnitudes then go straight into the half grid's 2 x 2 maxima. Row y is
    // suppressed as soon as row y + 1 is made, so three rows of each are kept
    // (the first and last rows and columns of M stay 0).
    const size_t w = static_cast<size_t>(W);
    std::vector<int16_t> M(3 * w, 0);
    std::vector<uint8_t> C(3 * w, 3);
    std::vector<int16_t> gxs(w), gys(w);
    // 2 seed, 1 weak, 0 empty, each row of the half grid classed as soon as
    // its 2 x 2 maxima are complete; cells on the grid's frame never join, so
    // they are 0 and the neighbours of a joined cell are always on the grid.
    const int high = std::max(b, c), low = std::min(b, c);
    std::vector<uint8_t> cls(size_t(W2) * size_t(H2), 0);
    std::vector<int16_t> best(size_t(W2), 0), kept(w, 0);
    int bestY = 0;
    auto classRow = [&] {
        if (bestY >= 1 && bestY + 1 < H2) {
            uint8_t *cq = &cls[size_t(bestY) * size_t(W2)];
            for (int X = 1; X + 1 < W2; ++X) cq[X] = uint8_t(best[size_t(X)] >= high ? 2 : (best[size_t(X)] >= low ? 1 : 0));
        }
        std::fill(best.begin(), best.end(), int16_t(0));
    };
    auto Mrow = [&](int y) { return &M[size_t(y % 3) * w]; };
    auto Crow = [&](int y) { return &C[size_t(y % 3) * w]; };
    for (int y = 1; y < H; ++y) {
        if (y + 1 < H) {
            const uint8_t *__restrict a = StoredRow(blurred.get(), uint32_t(y - 1)),
                                      *__restrict m = StoredRow(blurred.get(), uint32_t(y)),
                                      *__restrict c = StoredRow(blurred.get(), uint32_t(y + 1));
            int16_t *__restrict gx = gxs.data(), *__restrict gy = gys.data();
            int16_t *__restrict mr = Mrow(y);
            uint8_t *__restrict cr = Crow(y);
            (HaveAvx2() ? GradientRowAvx2 : GradientRowPlain)(a, m, c, gx, gy, mr, W);
            const int done = EdgeClassesBy(gx, gy, cr, 1, W - 1);
            for (int x = done; x + 1 < W; ++x) {
                const float t = float(gy[x]) / (float(gx[x]) + 0.001f);
                const uint8_t diag = t >= 0.414f && t < 2.414f, across = t >= -0.414f && t < 0.414f,
                              other = t >= -2.414f && t < -0.414f;
                cr[x] = uint8_t(diag ? 0 : across ? 1 : other ? 2 : 3);
            }
        } else {
            std::fill(Mrow(y), Mrow(y) + w, int16_t(0));  // the last row has no magnitudes
        }
        const int r = y - 1;  // the row now suppressed
        if (r < 1) continue;
        const int16_t *up = Mrow(r - 1), *mid = Mrow(r), *down = Mrow(r + 1);
        const uint8_t *cr = Crow(r);
        const int done = HaveAvx2() ? EdgeKeepAvx2(up, mid, down, cr, kept.data(), 1, W - 1) : 1;
        for (int x = done; x + 1 < W; ++x) {
            const int v = mid[x], k = cr[x];
            const int f = k == 0 ? up[x - 1] : k == 1 ? mid[x - 1] : k == 2 ? down[x - 1] : down[x];
            const int s = k == 0 ? down[x + 1] : k == 1 ? mid[x + 1] : k == 2 ? up[x + 1] : up[x];
            kept[size_t(x)] = int16_t(v >= f && v > s ? v : 0);  // v < f or v <= s: suppressed
        }
        const int Y = r / 2;
        if (Y >= H2) continue;
        if (Y != bestY) classRow(), bestY = Y;
        (HaveAvx2() ? CellMaxAvx2 : CellMaxPlain)(best.data(), kept.data(), W2);
    }
    classRow();
    blurred.reset();
    // The cells joined are those reached from a seed through weak ones,
    // whatever the order: a stack of indices, a joined cell marked 3.
    // Runs along a row at a time: a popped cell's run of joinable cells is
    // joined whole, then each joinable stretch of the rows above and below
    // within one cell of the run is pushed by its first cell.
    // The grid and the stack through plain local pointers: the byte stores
    // would otherwise make the compiler reload the vectors' own pointers.
    uint8_t *const cl = cls.data();
    const size_t cells = cls.size();
    std::vector<uint32_t> stack(64);
    uint32_t *st = stack.data();
    size_t cap = stack.size(), top = 0;
    auto joinable = [cl](size_t i) { return uint8_t(cl[i] - 1) <= 1; };
    for (size_t seed = 0; seed < cells; ++seed) {
        const void *next = std::memchr(cl + seed, 2, cells - seed);  // the next seed not yet joined
        if (!next) break;
        seed = size_t(static_cast<const uint8_t *>(next) - cl);
        st[top++] = uint32_t(seed);
        while (top) {
            const size_t i = st[--top];
            if (!joinable(i)) continue;  // joined since it was pushed
            size_t l = i, r = i;
            while (joinable(l - 1)) --l;
            while (joinable(r + 1)) ++r;
            std::memset(cl + l, 3, r - l + 1);
            // Each stretch's first cell pushed without a branch: stored
            // always, kept when it starts a stretch.
            if (cap - top < 2 * (r - l + 3)) {
                stack.resize(2 * (cap + r - l + 3));
                st = stack.data(), cap = stack.size();
            }
            for (const size_t row : {l - size_t(W2), l + size_t(W2)}) {
                const size_t end = row + (r - l) + 1;
                bool before = false;
                for (size_t n = row - 1; n <= end; ++n) {
                    const bool j = joinable(n);
                    st[top] = uint32_t(n);
                    top += j && !before;
                    before = j;
                }
            }
        }
    }
    for (int Y = 0; Y < H2; ++Y) {
        const uint8_t *cq = &cls[size_t(Y) * size_t(W2)];
        uint8_t *d = StoredRow(result.get(), uint32_t(Y));
        for (int X = 0; X < W2; ++X) d[X] = cq[X] == 3 ? 255 : 0;
    }
    *out = result.release();
    return IL_OK;
}

IL_API int IL_HalfScaleDetailFilter(IL_IMAGE image, IL_IMAGE *out, int a, int b, int c, const int32_t *cancel) {
    if (!image || !out || *out || a < 0 || b < 0 || c < 0) return IL_ERR_PARAM;
    // The guided median does not read its guide. Where the edge map cannot
    // fail but for memory (8-bit gray or colour, two rows and columns at
    // least), it is not made: the result and codes are the same.
    if (Valid(image) && (Type(image) == IL_TYPE_GRAY8 || Type(image) == IL_TYPE_RGB24) && Width(image) >= 2 &&
        Height(image) >= 2)
        return IL_MedianFilter(image, out, a, cancel);
    IL_IMAGE raw = nullptr;
    const int rc = IL_HalfScaleEdgeMap(image, &raw, a, b, c);
    Image edges(raw);
    if (rc != IL_OK) return rc;
    if (!edges) return IL_ERR_FAIL;
    if (Type(edges.get()) != IL_TYPE_GRAY8) {
        Image gray(ToGray(edges.get()));
        if (!gray) return IL_ERR_FAIL;
        edges = std::move(gray);
    }
    return IL_GuidedMedianFilter(image, edges.get(), out, 10, a, cancel);
}

IL_API int IL_FilterByKind(IL_IMAGE image, IL_IMAGE *out, int a, int kind, const int32_t *cancel) {
    if (!image || !out || *out || !Valid(image)) return IL_ERR_PARAM;
    const int c = int((image->block->xres + 100) / 200), d = std::min(c, 3);
    if (kind == 10) return IL_HalfScaleDetailFilter(image, out, a, 50, 100, cancel);
    if (kind == 8 || kind == 9) {
        // As kind 10: the guide is not read. Where its chain (edges, mask,
        // dilation) cannot fail but for memory, it is not made.
        if ((Type(image) == IL_TYPE_GRAY8 || Type(image) == IL_TYPE_RGB24) && d >= 1 && Width(image) < (1u << 28) &&
            Height(image) < (1u << 28))
            return IL_MedianFilter(image, out, d, cancel);
        IL_IMAGE raw = nullptr;
        int rc = IL_SobelEdges(image, &raw, 1);
        Image edges(raw);
        if (rc != IL_OK) return rc;
        if (!edges) return IL_ERR_FAIL;
        IL_THRESHOLD_PARAM p{};
        p.radius = 5;
        p.offset = -20;
        p.weight = 5;
        p.mode = 0;
        raw = nullptr;
        rc = IL_ThresholdEx(edges.get(), &raw, p);
        Image mask(raw);
        edges.reset();
        if (rc != IL_OK) return rc;
        if (!mask) return IL_ERR_FAIL;
        if (Type(mask.get()) != IL_TYPE_GRAY8) {
            Image gray(ToGray(mask.get()));
            if (!gray) return IL_ERR_FAIL;
            mask = std::move(gray);
        }
        raw = nullptr;
        rc = IL_MaxFilter(mask.get(), &raw, c > 1 ? d - 1 : d, 0, nullptr, nullptr);
        Image dilated(raw);
        mask.reset();
        if (rc != IL_OK) return rc;
        if (!dilated) return IL_ERR_FAIL;
        return IL_GuidedMedianFilter(image, dilated.get(), out, kind, d, cancel);
    }
    IL_KERNEL_EX kernel{};
    int rc = IL_MakeSmoothingKernel(image, &kernel);
    if (rc != IL_OK) return rc;
    Image smooth(IL_ApplyKernelEx(image, &kernel, 0, nullptr, nullptr));
    for (uint32_t i = 0; i < kernel.size; ++i) std::free(kernel.rows[i]);
    std::free(kernel.rows);
    if (!smooth) return IL_ERR_MEMORY;
    return kind == 7 ? IL_MedianFilter(smooth.get(), out, d, cancel) : IL_MedianFilterEx(smooth.get(), out, d, cancel);
}

// ---------------------------------------------------------------------------

namespace {

// A count table beats sorting only while the value range is near the count.
constexpr int64_t kTableSlack = 1 << 16;

// A rank within kNearEnd of either end: one pass keeping the rank + 1
// largest (or smallest) values in a heap whose root is the answer; most
// values are turned away by one compare with the root. The same pass finds
// the smallest value (negative ones are refused).
constexpr int32_t kNearEnd = 64;

template <class Before>
int32_t HeapRank(const int32_t *values, int32_t count, int32_t keep, Before before, int32_t *low) {
    int32_t heap[kNearEnd];
    int32_t least = 0;
    for (int32_t i = 0; i < keep; ++i) heap[i] = values[i], least = std::min(least, values[i]);
    std::make_heap(heap, heap + keep, before);
    for (int32_t i = keep; i < count; ++i) {
        const int32_t v = values[i];
        least = std::min(least, v);
        if (before(v, heap[0])) {
            std::pop_heap(heap, heap + keep, before);
            heap[keep - 1] = v;
            std::push_heap(heap, heap + keep, before);
        }
    }
    *low = least;
    return heap[0];
}

// 1: *value set; 0: not near an end; IL_ERR_PARAM: a negative value.
int NearAnEnd(const int32_t *values, int32_t count, int32_t index, int32_t *value) {
    int32_t low = 0, v = 0;
    if (index < kNearEnd) v = HeapRank(values, count, index + 1, std::greater<int32_t>(), &low);
    else if (count - 1 - index < kNearEnd) v = HeapRank(values, count, count - index, std::less<int32_t>(), &low);
    else return 0;
    if (low < 0) return IL_ERR_PARAM;
    *value = v;
    return 1;
}

int NthLargest(const int32_t *values, int32_t *sorted, int32_t count, int32_t index, int32_t *value) {
    if (!values || count < 0) return IL_ERR_PARAM;
    if (value && (index < 0 || index >= count)) return IL_ERR_PARAM;
    if (!sorted && value && count > 0) {
        const int near = NearAnEnd(values, count, index, value);
        if (near == 1) return IL_OK;
        if (near != 0) return near;
    }
    // One branch-free pass (it vectorises); a negative value is refused after.
    int32_t top = 0, low = 0;
    for (int32_t i = 0; i < count; ++i) {
        top = std::max(top, values[i]);
        low = std::min(low, values[i]);
    }
    if (low < 0) return IL_ERR_PARAM;
    if (int64_t(top) > 4 * int64_t(count) + kTableSlack) {
        // Column energies and the like: sort rather than table hundreds of MB.
        std::vector<int32_t> v(values, values + count);
        if (sorted) {
            std::sort(v.begin(), v.end(), std::greater<int32_t>());
            std::copy(v.begin(), v.end(), sorted);
            if (value) *value = v[size_t(index)];
        } else if (value) {
            std::nth_element(v.begin(), v.begin() + index, v.end(), std::greater<int32_t>());
            *value = v[size_t(index)];
        }
        return IL_OK;
    }
    uint32_t *counts = static_cast<uint32_t *>(IL_Calloc(uint32_t(top + 1) * 4u, 0, 0));
    if (!counts) return IL_ERR_MEMORY;
    for (int32_t i = 0; i < count; ++i) counts[values[i]]++;
    if (sorted) {
        int32_t k = 0;
        for (int64_t v = top; v >= 0; --v)
            for (uint32_t c = counts[v]; c; --c) sorted[k++] = int32_t(v);
        if (value) *value = sorted[index];
    } else if (value) {
        int64_t left = index;
        for (int64_t v = top; v >= 0; --v) {
            left -= counts[v];
            if (left < 0) {
                *value = int32_t(v);
                break;
            }
        }
    }
    IL_Free(counts);
    return IL_OK;
}

}  // namespace

IL_API int IL_NthLargestValue(const int32_t *values, int32_t *sorted, int32_t count, int32_t index, int32_t *value) {
    try {
        return NthLargest(values, sorted, count, index, value);
    } catch (...) {
        return IL_ERR_MEMORY;
    }
}
