// Damaged and hostile files (the generators of the libpixora tests) refused by
// libpixora and by the image library's reader of the same bytes, by path.
// Counters: peak_bytes, the most heap memory live at once above what was live
// before the load (every allocation of the process, codec libraries included).
// Goals: libpixora refuses each file (loaded 0) within 1 MB of peak heap, and
// within twice the image library's time for the formats that library reads.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

#include "../libs/pixora/tests/hostile_files.h"
#include "zuvedezo.h"

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

namespace {
std::atomic<int64_t> g_live{0}, g_peak{0};
void Grew(void *p) {
    if (!p) return;
    const int64_t now = g_live.fetch_add(int64_t(malloc_usable_size(p)), std::memory_order_relaxed) +
                        int64_t(malloc_usable_size(p));
    int64_t peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}
void Shrank(void *p) {
    if (p) g_live.fetch_sub(int64_t(malloc_usable_size(p)), std::memory_order_relaxed);
}
}  // namespace

// Every heap block of the process passes here, so live bytes can be followed.
extern "C" void *malloc(size_t n) {
    void *p = __libc_malloc(n);
    Grew(p);
    return p;
}
extern "C" void *calloc(size_t n, size_t m) {
    void *p = __libc_calloc(n, m);
    Grew(p);
    return p;
}
extern "C" void *realloc(void *old, size_t n) {
    Shrank(old);
    void *p = __libc_realloc(old, n);
    Grew(p ? p : (n ? old : nullptr));
    return p;
}
extern "C" void free(void *p) {
    Shrank(p);
    __libc_free(p);
}

namespace {

struct File {
    std::string path;
    bool imageLibraryReads;  // a format the image library has a reader for
};

const std::vector<File> &Files() {
    static const std::vector<File> files = [] {
        std::vector<File> v;
        int n = 0;
        for (const auto &[name, bytes] : hostile::RefusedFiles()) {
            const std::string p = "/dev/shm/bench_pixora_hostile_" + std::to_string(n++);
            if (FILE *f = std::fopen(p.c_str(), "wb")) {
                std::fwrite(bytes.data(), 1, bytes.size(), f);
                std::fclose(f);
            }
            v.push_back({p, name.rfind("jbig2", 0) != 0});
        }
        return v;
    }();
    return files;
}

template <typename Load>
void Run(benchmark::State &state, Load load) {
    const File &f = Files()[size_t(state.range(0))];
    state.SetLabel(hostile::RefusedFiles()[size_t(state.range(0))].first);
    int64_t peak = 0;
    int loaded = 0;
    for (auto _ : state) {
        g_peak.store(g_live.load());
        const int64_t base = g_live.load();
        loaded += load(f);
        peak = std::max(peak, g_peak.load() - base);
    }
    state.counters["peak_bytes"] = double(peak);
    state.counters["loaded"] = loaded;
}

void BM_PxoRefuses(benchmark::State &state) {
    pxo_SetErrMode(2);
    Run(state, [](const File &f) {
        PxoImage *img = pxo_LoadImage(f.path.c_str());
        const bool got = img != nullptr;
        pxo_ReleaseImage(&img);
        return got;
    });
    if (state.counters["loaded"] != 0 || state.counters["peak_bytes"] > double(1 << 20))
        state.SkipWithError("over the goal: a picture, or more than 1 MB of heap");
}

void BM_ImageLibraryRefuses(benchmark::State &state) {
    static const bool registered = [] {
        IL_VERSION v = {1, 112, {0, 0, 0, 0}};
        return IL_Register(&v) == 0;
    }();
    if (!registered || !Files()[size_t(state.range(0))].imageLibraryReads) {
        state.SkipWithError("no reader of this format in the image library");
        return;
    }
    Run(state, [](const File &f) {
        IL_IMAGE img = nullptr;
        int format = IL_FORMAT_AUTO;
        const bool got = IL_ReadImage(&img, f.path.c_str(), &format, 1, 0, 0, nullptr, nullptr) == 0 && img;
        if (img) IL_DestroyImage(img);
        return got;
    });
}

void Cases(benchmark::internal::Benchmark *b) {
    for (size_t i = 0; i < hostile::RefusedFiles().size(); ++i) b->Arg(int64_t(i));
    b->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_PxoRefuses)->Apply(Cases);
BENCHMARK(BM_ImageLibraryRefuses)->Apply(Cases);
BENCHMARK_MAIN();
