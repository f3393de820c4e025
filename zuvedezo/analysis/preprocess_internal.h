// Helpers of the preprocessing chains, their text masks and the red print: scaled lengths,
// packed corners, clipped fills and the guard that keeps C++ failures inside.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "processing/proc_internal.h"
#include "zuvedezo/il_analysis.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_measure.h"
#include "zuvedezo/il_orient.h"
#include "zuvedezo/il_preprocess.h"
#include "zuvedezo/il_threshold.h"

namespace zprep {

inline int32_t Scaled(double k, double s) { return int32_t(std::trunc(k * s + 0.5)); }

// xdpi / 300 above `from` dpi, else 1.
inline double ScaleOf(const IL_IMAGE_OBJECT *img, uint32_t from) {
    const uint32_t dpi = img->block->xres;
    return dpi > from ? dpi / 300.0 : 1.0;
}

inline uint64_t Packed(int32_t x, int32_t y) { return (uint64_t(uint32_t(y)) << 32) | uint32_t(x); }

// IL_FillRect of the inclusive rectangle clipped to [0, W-1] x [0, H-1], gray value v.
inline int FillClipped(IL_IMAGE img, int32_t l, int32_t t, int32_t r, int32_t b, int32_t W, int32_t H, uint8_t v) {
    l = std::max(l, 0), t = std::max(t, 0);
    r = std::min(r, W - 1), b = std::min(b, H - 1);
    if (r < l || b < t) return IL_OK;
    return IL_FillRect(img, Packed(l, t), Packed(r, b), v ? 0xFFFFFFu : 0u);
}

// The component with the largest bounding area (right - left) (bottom - top),
// the first on ties; null when there is none.
inline const IL_RECT *LargestByArea(const zproc::ComponentLabels &labels) {
    const IL_RECT *best = nullptr;
    int64_t area = -1;
    for (int32_t i = 1; i <= labels.count; ++i) {
        const IL_RECT &r = labels.rects[i];
        const int64_t a = int64_t(r.right - r.left) * (r.bottom - r.top);
        if (a > area) area = a, best = &r;
    }
    return best;
}

// Memory exhausted inside the C++ helpers ends the call with -1.
template <class F>
int Guarded(F f) {
    try {
        return f();
    } catch (...) {
        return IL_ERR_FAIL;
    }
}

}  // namespace zprep
