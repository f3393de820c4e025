// Shared helpers of the detector sources.
//
//   SleepNs, TurnedCorners, ClipSymmetric
#include "detect_util.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <ctime>

namespace BarcodeDetector {

void SleepNs(long ns) {
    timespec req{ns / 1000000000L, ns % 1000000000L}, rem{};
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

IL_RECT TurnedCorners(const int32_t xs[4], const int32_t ys[4], double a) {
    const double c = std::cos(a), s = std::sin(a);
    IL_RECT b{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int k = 0; k < 4; ++k) {
        const int32_t x = int32_t(std::trunc(xs[k] * c + ys[k] * s)), y = int32_t(std::trunc(ys[k] * c - xs[k] * s));
        b.left = std::min(b.left, x);
        b.right = std::max(b.right, x);
        b.top = std::min(b.top, y);
        b.bottom = std::max(b.bottom, y);
    }
    return b;
}

IL_RECT ClipSymmetric(IL_RECT r, int32_t W, int32_t H) {
    const int32_t dx = std::max(r.right - W, -r.left);
    if (dx > 0) {
        r.left += dx;
        r.right -= dx;
    }
    const int32_t dy = std::max(r.bottom - H, -r.top);
    if (dy > 0) {
        r.top += dy;
        r.bottom -= dy;
    }
    return r;
}

}  // namespace BarcodeDetector
