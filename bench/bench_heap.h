// Heap peak of the library's own calls: the C allocator is wrapped at link
// time (-Wl,--wrap=malloc,calloc,realloc,free), so Leptonica's and the C++
// runtime's blocks are not counted. The library keeps a few large freed blocks
// for reuse; with its allocation calls wrapped too (see imageops_a.cmake), kept blocks
// count as free, as the C allocator's free lists do. Include in one source of
// a benchmark.
#pragma once
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include <benchmark/benchmark.h>

#include "zuvedezo.h"

extern "C" {
void *__real_malloc(size_t);
void *__real_calloc(size_t, size_t);
void *__real_realloc(void *, size_t);
void __real_free(void *);
void *__real_IL_Calloc(uint32_t, uint32_t, uint32_t);
void __real_IL_Free(void *);
void *__real__ZN5ilrec15alloc_unclearedEj(uint32_t);
}

namespace {
std::atomic<int64_t> g_live{0}, g_peak{0};
void Grew(void *p) {
    if (!p) return;
    const int64_t now = g_live += int64_t(malloc_usable_size(p));
    int64_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}
void Shrinks(void *p) {
    if (p) g_live -= int64_t(malloc_usable_size(p));
}

// Blocks the library's cache holds: freed as far as the count goes.
std::atomic<void *> g_kept[64];
void Keep(void *p) {
    for (auto &k : g_kept) {
        void *none = nullptr;
        if (k.compare_exchange_strong(none, p)) return;
    }
}
bool Unkeep(void *p) {
    for (auto &k : g_kept) {
        void *q = p;
        if (p && k.compare_exchange_strong(q, nullptr)) return true;
    }
    return false;
}
thread_local void *t_fresh = nullptr;  // the last block malloc or calloc gave this thread

void *FromLibrary(void *p) {
    if (p && p != t_fresh && Unkeep(p)) Grew(p);  // handed out again from the cache
    return p;
}
}  // namespace

extern "C" {
void *__wrap_malloc(size_t n) {
    void *p = __real_malloc(n);
    Grew(p);
    return t_fresh = p;
}
void *__wrap_calloc(size_t a, size_t b) {
    void *p = __real_calloc(a, b);
    Grew(p);
    return t_fresh = p;
}
void *__wrap_realloc(void *old, size_t n) {
    Shrinks(old);
    void *p = __real_realloc(old, n);
    Grew(p ? p : old);
    return p;
}
void __wrap_free(void *p) {
    if (!Unkeep(p)) Shrinks(p);
    __real_free(p);
}
void *__wrap_IL_Calloc(uint32_t size, uint32_t tag, uint32_t flag) {
    t_fresh = nullptr;
    return FromLibrary(__real_IL_Calloc(size, tag, flag));
}
void *__wrap__ZN5ilrec15alloc_unclearedEj(uint32_t size) {
    t_fresh = nullptr;
    return FromLibrary(__real__ZN5ilrec15alloc_unclearedEj(size));
}
// Counted free before the cache may keep it; a block that reaches free() is
// not counted twice.
void __wrap_IL_Free(void *p) {
    if (p) Shrinks(p), Keep(p);
    __real_IL_Free(p);
}
}

namespace benchheap {

// Peak heap above the live bytes at Begin, reported as peak_MB (and the
// result's size as result_MB).
struct Peak {
    benchmark::State &st;
    int64_t worst = 0;
    int64_t result = 0;
    int64_t base = 0;
    explicit Peak(benchmark::State &s) : st(s) {}
    void Begin() { base = g_live.load(), g_peak = base; }
    void End(IL_IMAGE r) {
        worst = std::max<int64_t>(worst, g_peak.load() - base);
        if (r) result = int64_t(r->block->stride) * r->block->height;
    }
    ~Peak() {
        st.counters["peak_MB"] = double(worst) / 1e6;
        if (result) st.counters["result_MB"] = double(result) / 1e6;
    }
};

}  // namespace benchheap
