// Helpers shared by the threshold sources: argument guards, histograms and
// the integral-image window of a pixel.
#pragma once

#include <cstdint>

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

inline uint64_t Point(uint32_t x, uint32_t y) { return uint64_t(x) | (uint64_t(y) << 32); }

// Integral images owned for the length of one operation.
struct Integrals {
    uint64_t **s = nullptr, **q = nullptr;
    uint32_t rows = 0;
    ~Integrals() { IL_FreeIntegralImages(s, q, rows); }
    int Build(IL_IMAGE gray) {
        rows = Height(gray);
        return IL_BuildIntegralImages(gray, &s, &q);
    }
    // Inclusive window sum with the missing row above / column left dropped.
    static uint64_t Sum(uint64_t *const *t, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
        uint64_t v = t[y1][x1];
        if (y0) v -= t[y0 - 1][x1];
        if (x0) v -= t[y1][x0 - 1];
        if (x0 && y0) v += t[y0 - 1][x0 - 1];
        return v;
    }
};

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
