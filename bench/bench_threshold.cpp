// A4 gray page at 300 dpi (2480 x 3508): Otsu binarisation, the local mean
// threshold and the combined local binarisation beside Leptonica's
// pixOtsuAdaptiveThreshold and pixSauvolaBinarize.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <cstdint>

#include "bench_page.h"
#include "zuvedezo.h"

namespace {

// Light, unevenly lit paper with dark strokes.
uint8_t Sample(uint32_t x, uint32_t y, int) {
    const bool ink = (y % 50) > 12 && (y % 50) < 34 && ((x % 23) < 3 || ((y % 50) < 16 && (x % 23) < 14));
    const int light = 200 + int(x * 40 / benchpage::kW) - int(y * 20 / benchpage::kH);
    return uint8_t(ink ? light / 5 : light);
}

// Times one library operation that makes a new image from the page.
template <class Op>
void IlLoop(benchmark::State &st, Op op) {
    IL_IMAGE src = benchpage::MakeIl(IL_TYPE_GRAY8, Sample);
    benchpage::TimeNewImage(st, src, op);
    IL_DestroyImage(src);
}

void IlOtsuBinarize(benchmark::State &st) {
    IlLoop(st, [](IL_IMAGE s, IL_IMAGE *r) { IL_Binarize(s, r, 2); });
}
void IlLocalThreshold(benchmark::State &st) {
    IlLoop(st, [](IL_IMAGE s, IL_IMAGE *r) { IL_LocalThreshold(s, r, 15, 18); });
}
void IlCombinedLocalBinarize(benchmark::State &st) {
    IlLoop(st, [](IL_IMAGE s, IL_IMAGE *r) { IL_CombinedLocalBinarize(s, r); });
}

void LeptOtsuAdaptive(benchmark::State &st) {
    PIX *src = benchpage::MakePix(8, Sample);
    for (auto _ : st) {
        PIX *r = nullptr;
        pixOtsuAdaptiveThreshold(src, 2480, 3508, 0, 0, 0.1f, nullptr, &r);
        benchmark::DoNotOptimize(r);
        pixDestroy(&r);
    }
    pixDestroy(&src);
}

void LeptSauvola(benchmark::State &st) {
    PIX *src = benchpage::MakePix(8, Sample);
    for (auto _ : st) {
        PIX *r = nullptr;
        pixSauvolaBinarize(src, 15, 0.35f, 1, nullptr, nullptr, nullptr, &r);
        benchmark::DoNotOptimize(r);
        pixDestroy(&r);
    }
    pixDestroy(&src);
}

}  // namespace

BENCHMARK(IlOtsuBinarize)->Unit(benchmark::kMillisecond);
BENCHMARK(LeptOtsuAdaptive)->Unit(benchmark::kMillisecond);
BENCHMARK(IlLocalThreshold)->Unit(benchmark::kMillisecond);
BENCHMARK(IlCombinedLocalBinarize)->Unit(benchmark::kMillisecond);
BENCHMARK(LeptSauvola)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
