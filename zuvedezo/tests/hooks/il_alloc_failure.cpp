/* Allocation-failure hook, linked only into the test build of the image
 * library: it supplies the gate that IL_Calloc and IL_Realloc consult. */
#include <atomic>

#include "il_alloc_failure.h"

namespace {
std::atomic<int> g_fail_count{0};
std::atomic<uint32_t> g_fail_min{0};
}  // namespace

extern "C" __attribute__((visibility("hidden"))) bool il_alloc_injected_failure(uint32_t size) {
    int n = g_fail_count.load(std::memory_order_relaxed);
    if (n == 0 || size < g_fail_min.load(std::memory_order_relaxed)) return false;
    if (n < 0) return true;
    // Decrement only while positive, so concurrent callers never go below zero.
    while (n > 0 && !g_fail_count.compare_exchange_weak(n, n - 1)) {
    }
    return n > 0;
}

IL_API void IL_SetAllocFailure(int count, uint32_t min_size) {
    g_fail_min.store(min_size);
    g_fail_count.store(count);
}
