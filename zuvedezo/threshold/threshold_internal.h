// Helpers shared by the threshold sources: argument guards, histograms and
// the integral-image window of a pixel.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "processing/proc_internal.h"
#include "zuvedezo/il_threshold.h"

namespace zthr {

using namespace zproc;

inline bool BadArgs(const IL_IMAGE_OBJECT *img, IL_IMAGE *out) { return !Valid(img) || !out || *out; }
inline bool GrayOrRgb(const IL_IMAGE_OBJECT *img) {
    return Type(img) == IL_TYPE_GRAY8 || Type(img) == IL_TYPE_RGB24;
}
// Integer part of a + 0.5, taken on the whole sum.
inline int64_t Round(double a) { return int64_t(a + 0.5); }
// Rounded up to the next integer.
inline int Ceil(double a) {
    const int i = int(a);
    return double(i) < a ? i + 1 : i;
}

// Otsu's level (the largest between-class variance over splits after 1..254)
// of a 256-level histogram; 128 when no split has both classes.
uint8_t OtsuLevel(const uint64_t *h);

// The level IL_Binarize thresholds at for a method other than 6 (0..7); a
// failure of the level's function is returned, -32765 for method 6 or others.
// IL_Binarize makes a pixel white exactly when it lies above min(level, 254).
int BinarizeLevel(IL_IMAGE image, int32_t method, uint8_t *level);

inline uint64_t Point(uint32_t x, uint32_t y) { return uint64_t(x) | (uint64_t(y) << 32); }

// Inclusive window sum of an integral table with the missing row above /
// column left dropped.
inline uint64_t IntegralSum(uint64_t *const *t, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    uint64_t v = t[y1][x1];
    if (y0) v -= t[y0 - 1][x1];
    if (x0) v -= t[y1][x0 - 1];
    if (x0 && y0) v += t[y0 - 1][x0 - 1];
    return v;
}

// One slide of 32-bit column sums and sums of squares: row `in` added, row
// `out` taken away, 8 columns a step where the machine has AVX2; returns the
// first column not done (the caller does the rest).
uint32_t SlideSquares32(const uint8_t *in, const uint8_t *out, uint32_t *cs, uint32_t *cq, uint32_t w);

// Running sums p[x + 1] = p[x] + c[x] modulo 2^32 from p[0] = 0, for columns
// 0..w-1 (and the same of c2 into p2): the difference of two is exact where
// the true sum is below 2^32.
void RunningSums32(const uint32_t *c, uint32_t *p, const uint32_t *c2, uint32_t *p2, uint32_t w);

// Sums (and sums of squares) of the clipped square windows of one row, built
// row by row from running column sums: the same integers as integral-image
// sums, without the whole-page tables. C holds a column sum (32 bits when the
// window height allows it).
template <class C>
class WindowRows {
  public:
    // False when the page is too large to address.
    bool Init(const IL_IMAGE_OBJECT *gray, uint32_t r, bool squares) {
        img_ = gray;
        r_ = r;
        w_ = Width(gray);
        h_ = Height(gray);
        sq_ = squares;
        if (uint64_t(w_) * 8 > 0xFFFFFFF0ull || uint64_t(h_) * 8 > 0xFFFFFFF0ull) return false;
        cs_.assign(w_, 0);
        ps_.assign(size_t(w_) + 1, 0);
        if (sq_) {
            cq_.assign(w_, 0);
            pq_.assign(size_t(w_) + 1, 0);
        }
        return true;
    }
    // Moves the window rows to those of row y (rows visited in rising order);
    // without `sums` the row sums wait for Sum() (a row that needs none skips them).
    void Row(uint32_t y, bool sums = true) {
        const uint32_t y0 = y > r_ ? y - r_ : 0, y1 = uint64_t(y) + r_ >= h_ ? h_ - 1 : y + r_;
        y0_ = y0;
        y1_ = y1;
        for (; next_ <= y1 && first_ < y0; ++next_, ++first_) Slide(next_, first_);
        for (; next_ <= y1; ++next_) Slide(next_, h_);
        for (; first_ < y0; ++first_) Slide(h_, first_);
        if (sums) Sum();
    }
    // Row sums of the current column sums.
    void Sum() {
        uint64_t a = 0, b = 0;
        const C *__restrict cs = cs_.data(), *__restrict cq = cq_.data();
        uint64_t *__restrict ps = ps_.data(), *__restrict pq = pq_.data();
        if (sq_)
            for (uint32_t x = 0; x < w_; ++x) {
                a += cs[x];
                b += cq[x];
                ps[x + 1] = a;
                pq[x + 1] = b;
            }
        else
            for (uint32_t x = 0; x < w_; ++x) {
                a += cs[x];
                ps[x + 1] = a;
            }
    }
    // Sum() of 32-bit column sums modulo 2^32 (C = uint32_t with squares
    // only), for columns [from, to) and from 0 at `from`: differences of
    // entries from..to are the window sums.
    void Sum32(uint32_t from, uint32_t to) {
        if constexpr (sizeof(C) == 4) {
            ps32_.resize(size_t(w_) + 1);
            pq32_.resize(size_t(w_) + 1);
            RunningSums32(cs_.data() + from, ps32_.data() + from, cq_.data() + from, pq32_.data() + from, to - from);
        }
    }
    // The current column sums and sums of squares.
    const C *Columns() const { return cs_.data(); }
    const C *SquareColumns() const { return cq_.data(); }
    const uint32_t *Sums32() const { return ps32_.data(); }
    const uint32_t *Squares32() const { return pq32_.data(); }
    uint32_t Y0() const { return y0_; }
    uint32_t Y1() const { return y1_; }
    const uint64_t *Sums() const { return ps_.data(); }
    const uint64_t *Squares() const { return pq_.data(); }

  private:
    // Adds row `in` and takes away row `out` (h_ for none); unsigned wrap
    // cancels as every true column sum fits C.
    void Slide(uint32_t in, uint32_t out) {
        const uint8_t *__restrict pi = in < h_ ? StoredRow(img_, in) : nullptr;
        const uint8_t *__restrict po = out < h_ ? StoredRow(img_, out) : nullptr;
        C *__restrict cs = cs_.data(), *__restrict cq = cq_.data();
        const uint32_t w = w_;
        if (pi && po && sq_) {
            uint32_t x = 0;
            if constexpr (sizeof(C) == 4) x = SlideSquares32(pi, po, cs, cq, w);
            for (; x < w; ++x) {
                const C a = pi[x], b = po[x];
                cs[x] += a - b;
                cq[x] += a * a - b * b;
            }
        } else if (pi && po)
            for (uint32_t x = 0; x < w; ++x) cs[x] += C(pi[x]) - C(po[x]);
        else if (pi)
            for (uint32_t x = 0; x < w; ++x) {
                const C a = pi[x];
                cs[x] += a;
                if (sq_) cq[x] += a * a;
            }
        else
            for (uint32_t x = 0; x < w; ++x) {
                const C b = po[x];
                cs[x] -= b;
                if (sq_) cq[x] -= b * b;
            }
    }
    const IL_IMAGE_OBJECT *img_ = nullptr;
    uint32_t r_ = 0, w_ = 0, h_ = 0, y0_ = 0, y1_ = 0, first_ = 0, next_ = 0;
    bool sq_ = false;
    std::vector<C> cs_, cq_;
    std::vector<uint64_t> ps_, pq_;
    std::vector<uint32_t> ps32_, pq32_;
};

// True when a column of the clipped window of radius r fits 32-bit sums
// (of squares when `squares`).
inline bool NarrowColumns(const IL_IMAGE_OBJECT *gray, uint32_t r, bool squares) {
    const uint64_t rows = std::min<uint64_t>(2 * uint64_t(r) + 1, Height(gray));
    return rows * (squares ? 255 * 255 : 255) <= 0xFFFFFFFFull;
}

// The clipped square window of radius r around (x, y).
struct Window {
    uint32_t x0, y0, x1, y1;
    Window(uint32_t x, uint32_t y, uint32_t r, uint32_t w, uint32_t h)
        : x0(x > r ? x - r : 0), y0(y > r ? y - r : 0),
          x1(uint64_t(x) + r >= w ? w - 1 : x + r), y1(uint64_t(y) + r >= h ? h - 1 : y + r) {}
    double n() const { return double(x1 - x0 + 1) * double(y1 - y0 + 1); }
};

// Writes f(x, y, level) for every pixel of the 8-bit gray `src` into `dst`.
template <class F>
void ForEachPixel(const IL_IMAGE_OBJECT *src, IL_IMAGE dst, F f) {
    const uint32_t w = Width(src), h = Height(src);
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t *s = StoredRow(src, y);
        uint8_t *d = StoredRow(dst, y);
        for (uint32_t x = 0; x < w; ++x) d[x] = f(x, y, s[x]);
    }
}

// The last level holding the largest nonzero count; 0 when all are 0.
inline int LastLargest(const uint64_t *count) {
    int t = 0;
    uint64_t top = 0;
    for (int i = 0; i < 256; ++i)
        if (count[i] && count[i] >= top) {
            top = count[i];
            t = i;
        }
    return t;
}

// 8-bit gray working copy: a copy of gray, else IL_Convert with `flags` as options.
IL_IMAGE GrayWork(IL_IMAGE img, uint32_t flags);

}  // namespace zthr
