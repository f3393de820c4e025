// Shared helpers of the detector sources.
//
//   SleepNs, TurnedCorners, ClipSymmetric, ExtraThread
#include "detect_util.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <ctime>
#include <thread>

namespace BarcodeDetector {

// Holds timing, box geometry and thread budget helpers for the detectors. ExtraThread takes a
// place from one process-wide counter before it starts a thread and gives it back once, after the
// join or when the start fails.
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
    // The larger overhang moves both sides, which keeps the centre: left -5 and right 90 in a
    // width of 100 become 0 and 85.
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

namespace {
std::atomic<int> g_extraThreads{0};

bool TakeExtraThread() {
    // One hardware thread is left for the caller; an unknown count of 0 gives a budget of 0.
    static const int budget = std::max(0, int(std::thread::hardware_concurrency()) - 1);
    int n = g_extraThreads.load();
    // A failed exchange reloads n, so the budget is checked again against the current count.
    while (n < budget)
        if (g_extraThreads.compare_exchange_weak(n, n + 1)) return true;
    return false;
}
}  // namespace

bool ExtraThread::Start(std::function<void()> f) {
    if (thread_.joinable() || !TakeExtraThread()) return false;
    try {
        thread_ = std::thread(std::move(f));
    } catch (...) {
        // thread_ stays unjoinable here, so Join would not return the place.
        g_extraThreads.fetch_sub(1);
        return false;
    }
    return true;
}

void ExtraThread::Join() {
    if (!thread_.joinable()) return;
    thread_.join();
    g_extraThreads.fetch_sub(1);
}

}  // namespace BarcodeDetector
