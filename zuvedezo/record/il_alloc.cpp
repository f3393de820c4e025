/* Allocation hooks and pixel-format helpers.
 *
 *   IL_Calloc, IL_Free, IL_Realloc    the library's memory hooks, with a small
 *                                     cache of large freed blocks for reuse
 *   IL_BitsPerPixel ... IL_ChannelCount   per-type tables
 *   IL_IsOutsideColorRanges           pixel against colour ranges
 *   IL_RgbToHsl, IL_HslToRgb          colour model conversion
 */
#include <malloc.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

#include "record/il_units.h"
#include "zuvedezo/il_record.h"

/* Defined only in the test build of the library; absent (null) everywhere else. */
extern "C" __attribute__((weak, visibility("hidden"))) bool il_alloc_injected_failure(uint32_t size);

namespace {
bool injected_failure(uint32_t size) { return il_alloc_injected_failure && il_alloc_injected_failure(size); }

/* Large freed blocks (pixel blocks of work images) kept for the next allocation
 * that fits: fresh large blocks cost a page fault per page, and freeing them
 * trims the heap back to the system. Shared by all threads under one lock;
 * bounded in count and bytes, the oldest released first; emptied on unload.
 * The bounds hold the work planes one colour page step frees and takes again. */
constexpr size_t kCacheMin = size_t(ilrec::kReusedBlockMin);
constexpr int kCacheSlots = 12;
constexpr size_t kCacheBytes = size_t(160) << 20;

struct BlockCache {
    pthread_mutex_t lock;
    void *block[kCacheSlots];  // oldest first
    size_t size[kCacheSlots];  // usable bytes of each
    int count;
    size_t bytes;
    bool closed;
};
BlockCache g_cache = {PTHREAD_MUTEX_INITIALIZER, {}, {}, 0, 0, false};

void release(void *block, size_t size) {
    ASAN_UNPOISON_MEMORY_REGION(block, size);
    std::free(block);
}

/* A cached block of at least `size` bytes and at most a quarter more, the
 * smallest such; null when none fits. */
void *take_cached(size_t size) {
    if (size < kCacheMin) return nullptr;
    const size_t most = size + size / 4;
    pthread_mutex_lock(&g_cache.lock);
    int best = -1;
    for (int i = 0; i < g_cache.count; ++i)
        if (g_cache.size[i] >= size && g_cache.size[i] <= most && (best < 0 || g_cache.size[i] < g_cache.size[best]))
            best = i;
    void *block = nullptr;
    if (best >= 0) {
        block = g_cache.block[best];
        g_cache.bytes -= g_cache.size[best];
        --g_cache.count;
        for (int i = best; i < g_cache.count; ++i) {
            g_cache.block[i] = g_cache.block[i + 1];
            g_cache.size[i] = g_cache.size[i + 1];
        }
    }
    pthread_mutex_unlock(&g_cache.lock);
    // Bytes past the request stay poisoned, so an overrun still reports.
    if (block) ASAN_UNPOISON_MEMORY_REGION(block, size);
    return block;
}

/* Keeps a large block for reuse, releasing the oldest ones beyond the bounds. */
void keep_or_free(void *block) {
    const size_t size = block ? malloc_usable_size(block) : 0;
    if (size < kCacheMin || size > kCacheBytes) {
        std::free(block);
        return;
    }
    void *out[kCacheSlots];
    size_t out_size[kCacheSlots];
    int n_out = 0;
    pthread_mutex_lock(&g_cache.lock);
    if (g_cache.closed) {
        pthread_mutex_unlock(&g_cache.lock);
        std::free(block);
        return;
    }
    int drop = 0;
    size_t bytes = g_cache.bytes;
    while (drop < g_cache.count && (g_cache.count - drop >= kCacheSlots || bytes + size > kCacheBytes)) {
        out[n_out] = g_cache.block[drop];
        out_size[n_out++] = g_cache.size[drop];
        bytes -= g_cache.size[drop++];
    }
    for (int i = drop; i < g_cache.count; ++i) {
        g_cache.block[i - drop] = g_cache.block[i];
        g_cache.size[i - drop] = g_cache.size[i];
    }
    g_cache.count -= drop;
    g_cache.block[g_cache.count] = block;
    g_cache.size[g_cache.count++] = size;
    g_cache.bytes = bytes + size;
    ASAN_POISON_MEMORY_REGION(block, size);
    pthread_mutex_unlock(&g_cache.lock);
    for (int i = 0; i < n_out; ++i) release(out[i], out_size[i]);
}

__attribute__((destructor)) void release_cache() {
    pthread_mutex_lock(&g_cache.lock);
    for (int i = 0; i < g_cache.count; ++i) release(g_cache.block[i], g_cache.size[i]);
    g_cache.count = 0;
    g_cache.bytes = 0;
    g_cache.closed = true;
    pthread_mutex_unlock(&g_cache.lock);
}

const int kBits[9] = {1, 4, 4, 8, 8, 16, 24, 16, 48};
const int kBytes[9] = {0, 0, 0, 1, 1, 2, 3, 2, 6};
const int kStride[9] = {1, 0, 0, 1, 1, 2, 3, 2, 6};
const int kChannels[9] = {1, 0, 3, 1, 3, 0, 3, 1, 3};
}  // namespace

IL_API void *IL_Calloc(uint32_t size, uint32_t, uint32_t) {
    if (injected_failure(size)) return nullptr;
    if (void *block = take_cached(size)) return std::memset(block, 0, size);
    return std::calloc(1, size ? size : 1);
}

IL_API void IL_Free(void *block) { keep_or_free(block); }

void *ilrec::alloc_uncleared(uint32_t size) {
    if (injected_failure(size)) return nullptr;
    if (void *block = take_cached(size)) return block;
    return std::malloc(size ? size : 1);
}

IL_API void *IL_Realloc(void *block, uint32_t size) {
    if (injected_failure(size)) return nullptr;
    return std::realloc(block, size ? size : 1);
}

IL_API int IL_BitsPerPixel(int type) { return type >= 0 && type <= 8 ? kBits[type] : 0; }
IL_API int IL_BytesPerPixel(int type) { return type >= 0 && type <= 8 ? kBytes[type] : 0; }
IL_API int IL_PixelStride(int type) { return type >= 0 && type <= 8 ? kStride[type] : 0; }

IL_API int IL_ChannelCount(const IL_IMAGE_OBJECT *image) {
    if (!image || !image->block) return 0;
    uint32_t t = image->block->type;
    return t <= 8 ? kChannels[t] : 0;
}

IL_API int IL_IsOutsideColorRanges(const uint8_t *pixel, int count, const IL_COLOR_RANGE *ranges,
                                   int bytes_per_pixel) {
    if (!pixel || !ranges || count <= 0 || (bytes_per_pixel != 1 && bytes_per_pixel != 3)) return 1;
    for (int i = 0; i < count; ++i) {
        const IL_COLOR_RANGE &r = ranges[i];
        bool inside = true;
        for (int c = 0; c < bytes_per_pixel; ++c) {
            if (pixel[c] < r.low[c] || pixel[c] > r.high[c]) {
                inside = false;
                break;
            }
        }
        if (inside) return 0;
    }
    return 1;
}

IL_API void IL_RgbToHsl(double *h, double *s, double *l, double r, double g, double b) {
    double mx = r > g ? (r > b ? r : b) : (g > b ? g : b);
    double mn = r < g ? (r < b ? r : b) : (g < b ? g : b);
    double L = (mx + mn) / 2.0, S = 0.0, H = 0.0;
    if (mx != mn) {
        double d = mx - mn;
        S = L <= 0.5 ? d / (mx + mn) : d / (2.0 - mx - mn);
        if (r == mx)
            H = (g - b) / d;
        else if (g == mx)
            H = (b - r) / d + 2.0;
        else
            H = (r - g) / d + 4.0;
        H /= 6.0;
        if (H < 0) H += 1.0;
        if (H > 1) H -= 1.0;
    }
    if (h) *h = H;
    if (s) *s = S;
    if (l) *l = L;
}

static double hsl_channel(double p, double q, double t) {
    if (t < 0) t += 1.0;
    if (t > 1) t -= 1.0;
    if (6.0 * t < 1.0) return p + (q - p) * 6.0 * t;
    if (2.0 * t < 1.0) return q;
    if (3.0 * t < 2.0) return p + (q - p) * (2.0 / 3.0 - t) * 6.0;
    return p;
}

IL_API void IL_HslToRgb(double *r, double *g, double *b, double h, double s, double l) {
    double R = l, G = l, B = l;
    if (s != 0.0) {
        double q = l <= 0.5 ? l * (1.0 + s) : l + s - l * s;
        double p = 2.0 * l - q;
        R = hsl_channel(p, q, h + 1.0 / 3.0);
        G = hsl_channel(p, q, h);
        B = hsl_channel(p, q, h - 1.0 / 3.0);
    }
    if (r) *r = R;
    if (g) *g = G;
    if (b) *b = B;
}
