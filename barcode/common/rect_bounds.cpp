// Rectangle geometry shared by detection and recognition.
//
//   RotateRectBounds   bounds of a rectangle turned about its centre
#include "rect_bounds.h"

#include <algorithm>
#include <cmath>

namespace BarcodeDetector {

namespace {
// Computes the upright integer box around a rectangle turned about its centre, and reports whether
// its width and height count as swapped. The angle is reduced to one turn and picks one of three
// paths: keep the box, keep it with the flag set, or turn the four corners and take their
// extremes.
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPiValue = 6.283185307179586;
}  // namespace

IL_RECT RotateRectBounds(const IL_RECT &rect, double angle, bool *axisChanged) {
    bool changed = false;
    IL_RECT out = rect;
    // A negative angle would otherwise leave a negative remainder and pass as "upright".
    double a = std::isfinite(angle) ? std::fmod(angle, kTwoPiValue) : 0.0;
    if (a < 0) a += kTwoPiValue;
    // A tiny negative remainder plus a full turn can round to exactly a full turn, which lies
    // outside the range.
    if (a >= kTwoPiValue) a = 0.0;
    if (std::fmod(a, kPi) < kPi / 180.0) {
        // upright or upside down
    } else if (std::fmod(a, kPi / 2) < kPi / 180.0) {
        changed = true;
    } else {
        const int32_t cx = (rect.left + rect.right) >> 1, cy = (rect.top + rect.bottom) >> 1;
        const double s = std::sin(a), c = std::cos(a);
        const int32_t xs[4] = {rect.left - cx, rect.right - cx, rect.left - cx, rect.right - cx};
        const int32_t ys[4] = {rect.top - cy, rect.top - cy, rect.bottom - cy, rect.bottom - cy};
        int32_t x0 = INT32_MAX, x1 = INT32_MIN, y0 = INT32_MAX, y1 = INT32_MIN;
        for (int k = 0; k < 4; ++k) {
            const int32_t x = int32_t(std::trunc(xs[k] * c - ys[k] * s));
            const int32_t y = int32_t(std::trunc(xs[k] * s + ys[k] * c));
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
        }
        const int32_t dx = x1 - x0, dy = y1 - y0;
        const bool wide = (rect.right - rect.left) > (rect.bottom - rect.top);
        // Keeps a wide source wide and a tall one tall: {0,0,100,40} at 60 degrees spans 84 by
        // 106, so the extents swap and give {-3,-22,103,62}.
        if (dx != dy && (dx > dy) != wide) {
            changed = true;
            std::swap(x0, y0);
            std::swap(x1, y1);
        }
        out = IL_RECT{cx + x0, cy + y0, cx + x1, cy + y1};
    }
    if (axisChanged) *axisChanged = changed;
    return out;
}

}  // namespace BarcodeDetector
