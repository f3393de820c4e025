// A stand-in for both ID readers that watches how its calls overlap: every
// call stays inside until the watched counter of the test has moved on by a
// few steps (or a bound passes), and notes whether another call came in
// meanwhile.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "idreaders/idreaders.h"

#define WATCHED extern "C" __attribute__((visibility("default")))

namespace {

std::mutex g_mu;
std::condition_variable g_cv;
int g_inside = 0, g_mostInside = 0, g_calls = 0, g_sawSteps = 0;
const std::atomic<int> *g_counter = nullptr;
bool g_quick = false;
struct {
    int width = 0, height = 0, mode = 0, onePlane = 0;
    std::vector<uint8_t> planes[3];
} g_last;

void Keep(const PLANE_IMAGE *image) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_last.width = image->width, g_last.height = image->height, g_last.mode = image->mode;
    g_last.onePlane = image->plane0 == image->plane1 && image->plane1 == image->plane2;
    const uint8_t *p[3] = {image->plane0, image->plane1, image->plane2};
    for (int i = 0; i < 3; ++i) g_last.planes[i].assign(p[i], p[i] + size_t(image->width) * size_t(image->height));
}

int32_t Call() {
    std::unique_lock<std::mutex> lock(g_mu);
    ++g_calls;
    if (g_quick) return -1;
    if (++g_inside > g_mostInside) g_mostInside = g_inside;
    g_cv.notify_all();
    const int start = g_counter ? g_counter->load() : 0;
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const bool moved = g_cv.wait_until(lock, bound, [&] {
        return g_inside > 1 || (g_counter && g_counter->load() - start >= 3);
    });
    if (moved && g_inside == 1 && g_counter && g_counter->load() - start >= 3) ++g_sawSteps;
    --g_inside;
    g_cv.notify_all();
    return -1;
}

}  // namespace

WATCHED void WatchedIdReaderCounter(const std::atomic<int> *counter) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_counter = counter;
}

// Calls only count and answer at once.
WATCHED void WatchedIdReaderQuick(int on) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_quick = on != 0;
}

// Wakes the calls inside to look at the counter again.
WATCHED void WatchedIdReaderPoke() { g_cv.notify_all(); }

WATCHED void WatchedIdReaderState(int *calls, int *mostInside, int *sawSteps) {
    std::lock_guard<std::mutex> lock(g_mu);
    *calls = g_calls, *mostInside = g_mostInside, *sawSteps = g_sawSteps;
}

// The last image handed in: size, mode, whether the planes are one, and a copy of each plane.
WATCHED void WatchedIdReaderLastImage(int *width, int *height, int *mode, int *onePlane, std::vector<uint8_t> *planes) {
    std::lock_guard<std::mutex> lock(g_mu);
    *width = g_last.width, *height = g_last.height, *mode = g_last.mode, *onePlane = g_last.onePlane;
    for (int i = 0; i < 3; ++i) planes[i] = g_last.planes[i];
}

WATCHED int32_t DoMRPRecognize(const PLANE_IMAGE *image, std::vector<MRZ_CHAR> *, int32_t *) {
    Keep(image);
    return Call();
}
WATCHED int32_t DoMICRRecognize(const PLANE_IMAGE *image, MICR_RESULT *, int32_t *) {
    Keep(image);
    return Call();
}
