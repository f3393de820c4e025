// Hue, tone, filters, streak removal and column correction on A4 300-dpi
// pages, each beside the nearest Leptonica operation or a direct loop.
// peak_MB is the heap the library's own code holds at most during one call,
// C and C++ blocks alike.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "bench_heap.h"
#include "bench_page.h"
#include "zuvedezo.h"

// The library's C++ blocks (work vectors, planes) count too: plain new and
// delete go through the wrapped allocator. Aligned forms stay the runtime's.
namespace {
__attribute__((noinline)) void *Take(size_t n) noexcept { return std::malloc(n ? n : 1); }
__attribute__((noinline)) void Give(void *p) noexcept { std::free(p); }
}  // namespace
void *operator new(size_t n) {
    if (void *p = Take(n)) return p;
    throw std::bad_alloc();
}
void *operator new[](size_t n) {
    if (void *p = Take(n)) return p;
    throw std::bad_alloc();
}
void *operator new(size_t n, const std::nothrow_t &) noexcept { return Take(n); }
void *operator new[](size_t n, const std::nothrow_t &) noexcept { return Take(n); }
void operator delete(void *p) noexcept { Give(p); }
void operator delete[](void *p) noexcept { Give(p); }
void operator delete(void *p, size_t) noexcept { Give(p); }
void operator delete[](void *p, size_t) noexcept { Give(p); }

namespace {

using benchheap::Peak;
using benchpage::kH;
using benchpage::kW;

// A photo-like page with a text block; a light streak at x = 700 and a dark
// one at x = 1500.
uint8_t Sample(uint32_t x, uint32_t y, int c) {
    if (x == 700) return 250;
    if (x == 1500) return 30;
    if (y > 400 && y < 1200 && x > 300 && x < 2100 && (x / 27 + y / 60) % 7 && (y % 60) < 28 && (x % 27) < 20)
        return 25;
    const uint32_t v = (x * (3 + c) + y * (5 + 2 * c) + ((x * y) >> 7)) & 0xFF;
    return uint8_t(60 + v * 170 / 255);
}

int TypeOf(const benchmark::State &st) { return int(st.range(0)); }
int DepthOf(const benchmark::State &st) { return st.range(0) == IL_TYPE_RGB24 ? 32 : 8; }

template <class Op>
void IlTime(benchmark::State &st, int type, Op op) {
    IL_IMAGE page = benchpage::MakeIl(type, Sample);
    Peak pk(st);
    for (auto _ : st) {
        pk.Begin();
        IL_IMAGE r = op(page);
        pk.End(r);
        IL_FreeImage(r);
    }
    IL_FreeImage(page);
}

template <class Op>
void LeptTime(benchmark::State &st, int depth, Op op) {
    PIX *page = benchpage::MakePix(depth, Sample);
    for (auto _ : st) {
        PIX *r = op(page);
        benchmark::DoNotOptimize(r);
        pixDestroy(&r);
    }
    pixDestroy(&page);
}

// `out` by reference: read after the call that fills it (argument order is
// unspecified; by value it was read first, null, and every result leaked).
IL_IMAGE Out(int rc, IL_IMAGE &out) { return rc == 0 ? out : (IL_FreeImage(out), nullptr); }

// --- slot 58 against hue and saturation turned
void IlHueOne(benchmark::State &st) {
    IlTime(st, IL_TYPE_RGB24, [](IL_IMAGE p) {
        IL_IMAGE src = p, out = nullptr;
        return Out(IL_AdjustHueSaturationEx(&src, &out, 120, 20, 0, 0, nullptr, nullptr), out);
    });
}
void LeptHueSat(benchmark::State &st) {
    LeptTime(st, 32, [](PIX *p) {
        PIX *a = pixModifyHue(nullptr, p, 0.33f);
        PIX *b = pixModifySaturation(nullptr, a, 0.2f);
        pixDestroy(&a);
        return b;
    });
}

// --- equalisation, curve, colour temperature
void IlEqualize(benchmark::State &st) {
    IlTime(st, TypeOf(st), [](IL_IMAGE p) { return IL_EqualizeHistogram(p, 0, nullptr, nullptr); });
}
void LeptEqualize(benchmark::State &st) {
    LeptTime(st, DepthOf(st), [](PIX *p) { return pixEqualizeTRC(nullptr, p, 1.0f, 1); });
}
void IlCurve(benchmark::State &st) {
    IL_CURVE_PARAM curve{};
    for (int k = 0; k < 4; ++k) {
        curve.curve[k].count = 3;
        const int32_t pts[6] = {0, 0, 128, 90, 255, 255};
        std::memcpy(curve.curve[k].points, pts, sizeof pts);
    }
    IlTime(st, TypeOf(st), [&](IL_IMAGE p) { return IL_ApplyCurve(p, &curve, 0, nullptr, nullptr); });
}
NUMA *Gamma() { return numaGammaTRC(1.4f, 0, 255); }
void LeptTrcMap(benchmark::State &st) {
    NUMA *na = Gamma();
    LeptTime(st, DepthOf(st), [&](PIX *p) {
        PIX *d = pixCopy(nullptr, p);
        pixTRCMap(d, nullptr, na);
        return d;
    });
    numaDestroy(&na);
}
void IlTemperature(benchmark::State &st) {
    IlTime(st, IL_TYPE_RGB24, [](IL_IMAGE p) {
        IL_IMAGE out = nullptr;
        return Out(IL_AdjustColorTemperature(p, IL_COLOR_TEMPERATURE{5000, 0}, &out), out);
    });
}
void LeptTrcMapGeneral(benchmark::State &st) {
    NUMA *r = numaGammaTRC(1.0f, 0, 250), *g = numaGammaTRC(1.1f, 0, 255), *b = numaGammaTRC(1.2f, 0, 255);
    LeptTime(st, 32, [&](PIX *p) {
        PIX *d = pixCopy(nullptr, p);
        pixTRCMapGeneral(d, nullptr, r, g, b);
        return d;
    });
    numaDestroy(&r), numaDestroy(&g), numaDestroy(&b);
}

// --- edge map and stroke thickening
void IlEdgeMap(benchmark::State &st) {
    IlTime(st, IL_TYPE_GRAY8, [](IL_IMAGE p) {
        IL_IMAGE out = nullptr;
        return Out(IL_GradientEdgeMap(p, 3, 40, 40, &out), out);
    });
}
void LeptTwoSidedEdge(benchmark::State &st) {
    LeptTime(st, 8, [](PIX *p) { return pixTwoSidedEdgeFilter(p, L_VERTICAL_EDGES); });
}
void IlMorphology(benchmark::State &st) {
    IlTime(st, IL_TYPE_GRAY8, [](IL_IMAGE p) {
        IL_IMAGE out = nullptr;
        return Out(IL_MorphologyFilter(p, &out, 1, 0, nullptr), out);
    });
}
void LeptErodeGray(benchmark::State &st) {
    LeptTime(st, 8, [](PIX *p) { return pixErodeGray(p, 3, 3); });
}

// --- denoise kinds 1-3 against a median and unsharp masking (kind 0 below)
void IlDenoise(benchmark::State &st) {
    const int32_t kind = int32_t(st.range(1));
    IlTime(st, TypeOf(st), [&](IL_IMAGE p) {
        IL_DENOISE_PARAM dp{};
        dp.window[0] = dp.window[1] = 3, dp.sigma[0] = dp.sigma[1] = 20;
        IL_IMAGE out = nullptr;
        return Out(IL_DenoiseByKind(p, &out, kind, &dp, nullptr), out);
    });
}
void LeptMedianUnsharp(benchmark::State &st) {
    LeptTime(st, DepthOf(st), [](PIX *p) {
        PIX *m = pixMedianFilter(p, 1, 1);
        PIX *u = m ? pixUnsharpMasking(m, 1, 0.5f) : nullptr;
        pixDestroy(&m);
        return u;
    });
}

// --- denoise kind 0 (sigma filter, here three mean-shift steps in 7 x 7
// windows) against the nearest edge-keeping smoothing Leptonica has: an
// exact bilateral filter over the same 7 x 7 window, every neighbour
// weighted by its distance and its difference in value.
void LeptBilateral(benchmark::State &st) {
    L_KERNEL *spatial = makeGaussianKernel(3, 3, 1.5f, 1.0f), *range = makeRangeKernel(20.0f);
    LeptTime(st, DepthOf(st), [&](PIX *p) { return pixBilateralExact(p, spatial, range); });
    kernelDestroy(&spatial), kernelDestroy(&range);
}

// --- rank selection of column energies
std::vector<int32_t> Energies() {
    std::vector<int32_t> e(kW);
    for (uint32_t x = 0; x < kW; ++x) {
        int64_t s = 0;
        for (uint32_t y = kH - 300; y < kH; ++y) s += int64_t(Sample(x, y, 0)) * Sample(x, y, 0);
        e[x] = int32_t(s);
    }
    return e;
}
void IlNthLargest(benchmark::State &st) {
    const std::vector<int32_t> e = Energies();
    for (auto _ : st) {
        int32_t v = 0;
        benchmark::DoNotOptimize(IL_NthLargestValue(e.data(), nullptr, int32_t(e.size()), 25, &v));
        benchmark::DoNotOptimize(v);
    }
}
void StdNthElement(benchmark::State &st) {
    const std::vector<int32_t> e = Energies();
    for (auto _ : st) {
        std::vector<int32_t> c = e;
        std::nth_element(c.begin(), c.begin() + 25, c.end(), std::greater<int32_t>());
        benchmark::DoNotOptimize(c[25]);
    }
}

// --- streak removal: kinds 0-2 against band sums and the same columns
// interpolated directly; kind 2 also against a box filter
IL_STREAK_PARAM Streak(int kind) {
    IL_STREAK_PARAM p{};
    p.kind = kind;
    p.band = {0, 1.0, 50, 0.1};  // one inch at the foot
    p.edge = {2, 20, 50, 0};
    p.background = 200, p.spread = 100;
    return p;
}
void IlStreaks(benchmark::State &st) {
    const IL_STREAK_PARAM p = Streak(int(st.range(1)));
    IlTime(st, TypeOf(st), [&](IL_IMAGE img) {
        IL_IMAGE out = nullptr;
        return Out(IL_ApplyParamFilter(img, &out, &p), out);
    });
}
// The direct loops' common work: column sums over the foot's 300 rows, then
// a copy of the page with repair(row) run on each of its rows.
template <class Repair>
void DirectRepairLoop(benchmark::State &st, IL_IMAGE page, uint32_t n, Repair repair) {
    for (auto _ : st) {
        std::vector<int64_t> sums(size_t(kW) * n, 0);
        for (uint32_t y = kH - 300; y < kH; ++y) {
            const uint8_t *r = IL_Row(page, y);
            for (uint32_t i = 0; i < kW * n; ++i) sums[i] += r[i];
        }
        IL_IMAGE c = IL_CopyRect(page, nullptr, 0, nullptr, nullptr);
        for (uint32_t y = 0; y < kH; ++y) repair(IL_Row(c, y));
        benchmark::DoNotOptimize(sums.data());
        IL_FreeImage(c);
    }
}
void DirectStreaks(benchmark::State &st) {
    IL_IMAGE page = benchpage::MakeIl(TypeOf(st), Sample);
    const uint32_t n = TypeOf(st) == IL_TYPE_RGB24 ? 3 : 1;
    DirectRepairLoop(st, page, n, [n](uint8_t *r) {
        for (uint32_t x : {700u, 1500u})
            for (uint32_t k = 0; k < n; ++k) r[x * n + k] = uint8_t((r[(x - 1) * n + k] + r[(x + 1) * n + k]) / 2);
    });
    IL_FreeImage(page);
}
// The same, interpolating the very columns the kind repairs on this page
// (found once, before timing, as the columns its result changes): on the
// colour page kind 0 marks about 180 columns, not only the two streaks.
void DirectStreaksSameColumns(benchmark::State &st) {
    const int type = TypeOf(st);
    IL_IMAGE page = benchpage::MakeIl(type, Sample);
    const uint32_t n = type == IL_TYPE_RGB24 ? 3 : 1;
    std::vector<uint8_t> marks(kW, 0);
    {
        const IL_STREAK_PARAM p = Streak(int(st.range(1)));
        IL_IMAGE out = nullptr;
        if (IL_ApplyParamFilter(page, &out, &p) == 0)
            for (uint32_t y = 0; y < kH; ++y)
                for (uint32_t i = 0; i < kW * n; ++i) marks[i / n] |= IL_Row(out, y)[i] != IL_Row(page, y)[i];
        IL_FreeImage(out);
    }
    struct Run {
        uint32_t x, y;
    };
    std::vector<Run> runs;
    for (uint32_t x = 0; x < kW; ++x)
        if (marks[x] && (x == 0 || !marks[x - 1])) {
            uint32_t y = x;
            while (y + 1 < kW && marks[y + 1]) ++y;
            runs.push_back({x, y});
        }
    DirectRepairLoop(st, page, n, [&runs, n](uint8_t *r) {
        for (const Run &u : runs) {
            const int len = int(u.y - u.x + 1);
            for (uint32_t k = 0; k < n; ++k) {
                const int L = u.x > 0 ? r[(u.x - 1) * n + k] : r[(u.y + 1) * n + k];
                const int R = u.y + 1 < kW ? r[(u.y + 1) * n + k] : L;
                for (int j = 1; j <= len; ++j) r[(u.x + j - 1) * n + k] = uint8_t(L + (R - L) * j / (len + 1));
            }
        }
    });
    st.counters["columns"] = double(std::count(marks.begin(), marks.end(), 1));
    IL_FreeImage(page);
}
void LeptBlockconv(benchmark::State &st) {
    LeptTime(st, DepthOf(st), [](PIX *p) { return pixBlockconv(p, 5, 5); });
}

// --- column correction against byte tables applied directly
IL_IMAGE Calibrated() {
    return benchpage::MakeIl(IL_TYPE_RGB24, [](uint32_t x, uint32_t y, int c) -> uint8_t {
        if (y >= 10 && y < 15) return uint8_t(228 + (x * 7 + c) % 9);
        if (y >= 20 && y < 25) return uint8_t(6 + (x * 5 + c) % 7);
        return y < 40 ? 128 : Sample(x, y, c);
    });
}
void IlColumnCorrect(benchmark::State &st) {
    IL_IMAGE page = Calibrated();
    const IL_LABCORRECT_PARAM lp = {10, 0, 1, 15, 0, 1, 5, 50, 2, int32_t(st.range(0))};
    Peak pk(st);
    for (auto _ : st) {
        IL_IMAGE out = nullptr;
        pk.Begin();
        benchmark::DoNotOptimize(IL_LabColorCorrect(page, &out, 40, lp));
        pk.End(out);
        IL_FreeImage(out);
    }
    IL_FreeImage(page);
}
void DirectColumnTables(benchmark::State &st) {
    IL_IMAGE page = Calibrated();
    std::vector<uint8_t> tables(size_t(kW) * 3 * 256);
    for (size_t i = 0; i < tables.size(); ++i) tables[i] = uint8_t((i % 256) * 9 / 10);
    for (auto _ : st) {
        IL_RECT rect = {0, 40, int32_t(kW), int32_t(kH)};
        IL_IMAGE c = IL_CopyRect(page, &rect, 0, nullptr, nullptr);
        for (uint32_t y = 0; y < c->block->height; ++y) {
            uint8_t *r = IL_Row(c, y);
            for (uint32_t i = 0; i < kW * 3; ++i) r[i] = tables[size_t(i) * 256 + r[i]];
        }
        IL_FreeImage(c);
    }
    IL_FreeImage(page);
}

// --- the streak table: an A4 gray page (text block, photo, paper band at the
// foot) with streaks 1-3 px wide, light (+40) or dark (-60), at six places.
// Counters: streak columns found, false marks, largest repair error in the
// paper band against the clean page: per pixel (max_err; the band's own
// noise is 232-236, which no repair from neighbours can follow), per pixel
// against the clean column's mean (level_err), and of the column means
// (mean_err).
uint8_t Clean(uint32_t x, uint32_t y) {
    const uint32_t n = ((x * 73856093u) ^ (y * 19349663u)) * 2654435761u >> 29;  // 0..7 noise
    if (y >= kH - 400) return uint8_t(232 + n % 5);
    if (y > 400 && y < 1200 && x > 300 && x < 2100 && (x / 27 + y / 60) % 7 && (y % 60) < 28 && (x % 27) < 20)
        return 25;
    if (y > 1500 && y < 2800 && x > 400 && x < 2000) return uint8_t(60 + (x + y) % 150);
    return uint8_t(232 + n % 5);
}
void StreakTable(benchmark::State &st) {
    const int kind = int(st.range(0)), width = int(st.range(1));
    const bool light = st.range(2) != 0;
    const uint32_t at[] = {150, 611, 1042, 1499, 1870, 2301};
    auto streak = [&](uint32_t x) {
        for (uint32_t a : at)
            if (x >= a && x < a + uint32_t(width)) return true;
        return false;
    };
    IL_IMAGE page = IL_CreateImage(IL_TYPE_GRAY8, nullptr, kW, 0, kH, 300, 300, 0, 0);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            const int v = Clean(x, y) + (streak(x) ? (light ? 40 : -60) : 0);
            IL_Row(page, y)[x] = uint8_t(std::clamp(v, 0, 255));
        }
    IL_STREAK_PARAM p = Streak(kind);
    p.background = 234;
    p.band.percent = 100.0 * 6 * width / (kW - 2 * 20);
    p.band.level = kind == 2 ? 0.5 : 50;
    int found = 0, falseMarks = 0, error = 0;
    double levelError = 0, meanError = 0;
    for (auto _ : st) {
        IL_IMAGE out = nullptr;
        if (IL_ApplyParamFilter(page, &out, &p) != 0) {
            st.SkipWithError("refused");
            break;
        }
        found = falseMarks = error = 0;
        levelError = meanError = 0;
        for (uint32_t x = 0; x < kW; ++x) {
            bool changed = false;
            for (uint32_t y = kH - 400; y < kH && !changed; ++y) changed = IL_Row(out, y)[x] != IL_Row(page, y)[x];
            if (changed) (streak(x) ? found : falseMarks) += 1;
            if (!streak(x)) continue;
            double clean = 0, got = 0;
            for (uint32_t y = kH - 400; y < kH; ++y) clean += Clean(x, y), got += IL_Row(out, y)[x];
            clean /= 400, got /= 400;
            meanError = std::max(meanError, std::abs(got - clean));
            for (uint32_t y = kH - 400; y < kH; ++y) {
                error = std::max(error, std::abs(int(IL_Row(out, y)[x]) - int(Clean(x, y))));
                levelError = std::max(levelError, std::abs(IL_Row(out, y)[x] - clean));
            }
        }
        IL_FreeImage(out);
    }
    st.counters["streak_cols"] = 6 * width;
    st.counters["found"] = found;
    st.counters["false"] = falseMarks;
    st.counters["max_err"] = error;
    st.counters["level_err"] = levelError;
    st.counters["mean_err"] = meanError;
    IL_FreeImage(page);
}

void Types(benchmark::internal::Benchmark *b) {
    b->Arg(IL_TYPE_GRAY8)->Arg(IL_TYPE_RGB24)->ArgName("type")->Unit(benchmark::kMillisecond);
}
void Kinds(benchmark::internal::Benchmark *b, std::initializer_list<int> kinds) {
    for (int t : {IL_TYPE_GRAY8, IL_TYPE_RGB24})
        for (int k : kinds) b->Args({t, k});
    b->ArgNames({"type", "kind"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(IlHueOne)->Unit(benchmark::kMillisecond);
BENCHMARK(LeptHueSat)->Unit(benchmark::kMillisecond);
BENCHMARK(IlEqualize)->Apply(Types);
BENCHMARK(LeptEqualize)->Apply(Types);
BENCHMARK(IlCurve)->Apply(Types);
BENCHMARK(LeptTrcMap)->Apply(Types);
BENCHMARK(IlTemperature)->Unit(benchmark::kMillisecond);
BENCHMARK(LeptTrcMapGeneral)->Unit(benchmark::kMillisecond);
BENCHMARK(IlEdgeMap)->Unit(benchmark::kMillisecond);
BENCHMARK(LeptTwoSidedEdge)->Unit(benchmark::kMillisecond);
BENCHMARK(IlMorphology)->Unit(benchmark::kMillisecond);
BENCHMARK(LeptErodeGray)->Unit(benchmark::kMillisecond);
BENCHMARK(IlDenoise)->Apply([](benchmark::internal::Benchmark *b) { Kinds(b, {0, 1, 2, 3}); });
BENCHMARK(LeptMedianUnsharp)->Apply(Types);
BENCHMARK(LeptBilateral)->Apply(Types);
BENCHMARK(IlNthLargest)->Unit(benchmark::kMicrosecond);
BENCHMARK(StdNthElement)->Unit(benchmark::kMicrosecond);
BENCHMARK(IlStreaks)->Apply([](benchmark::internal::Benchmark *b) { Kinds(b, {0, 1, 2}); });
BENCHMARK(DirectStreaks)->Apply(Types);
BENCHMARK(DirectStreaksSameColumns)->Apply([](benchmark::internal::Benchmark *b) { Kinds(b, {0, 1, 2}); });
BENCHMARK(LeptBlockconv)->Apply(Types);
BENCHMARK(IlColumnCorrect)->Arg(0)->Arg(1)->ArgName("repair")->Unit(benchmark::kMillisecond);
BENCHMARK(DirectColumnTables)->Unit(benchmark::kMillisecond);
BENCHMARK(StreakTable)
    ->ArgsProduct({{0, 1, 2}, {1, 2, 3}, {1, 0}})
    ->ArgNames({"kind", "width", "light"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
