// A4 page at 300 dpi (2480 x 3508): 24-bit to 8-bit gray, 8-bit gray to
// bilevel, and 300 -> 200 dpi resampling, each beside Leptonica's operation.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <cstdint>

#include "bench_page.h"
#include "zuvedezo.h"

namespace {

using benchpage::kH;
using benchpage::kW;

// The sum wraps at 256, and each channel gets its own slopes. At x = 100, y = 10, channel 0 gives
// 300 + 50 + 7 = 357, stored as 101, and channel 1 gives 400 + 70 + 7 = 477, stored as 221.
uint8_t Sample(uint32_t x, uint32_t y, int c) { return uint8_t((x * (3 + c) + y * (5 + 2 * c) + ((x * y) >> 7)) & 0xFF); }

// Both makers take their pixels from Sample, so the two libraries work on the same picture.
IL_IMAGE MakeIl(int type) { return benchpage::MakeIl(type, Sample); }
PIX *MakePix(int depth) { return benchpage::MakePix(depth, Sample); }

void IlRgbToGray(benchmark::State &st) {
    IL_IMAGE src = MakeIl(IL_TYPE_RGB24);
    IL_CONVERT_OPTIONS opt = {0, nullptr};
    for (auto _ : st) {
        IL_IMAGE g = IL_Convert(src, IL_TYPE_GRAY8, &opt, 0, nullptr, nullptr);
        benchmark::DoNotOptimize(g);
        IL_DestroyImage(g);
    }
    IL_DestroyImage(src);
}
void LeptRgbToGray(benchmark::State &st) {
    // Leptonica keeps colour in one 32-bit word per pixel, so it reads a third more bytes than the
    // 24-bit row above.
    PIX *src = MakePix(32);
    for (auto _ : st) {
        // The weights add up to 1, so white stays white.
        PIX *g = pixConvertRGBToGray(src, 0.299f, 0.587f, 0.114f);
        benchmark::DoNotOptimize(g);
        pixDestroy(&g);
    }
    pixDestroy(&src);
}

void IlGrayToBilevel(benchmark::State &st) {
    IL_IMAGE src = MakeIl(IL_TYPE_GRAY8);
    IL_CONVERT_OPTIONS opt = {0, nullptr};
    for (auto _ : st) {
        IL_IMAGE b = IL_Convert(src, IL_TYPE_BW, &opt, 0, nullptr, nullptr);
        benchmark::DoNotOptimize(b);
        IL_DestroyImage(b);
    }
    IL_DestroyImage(src);
}
void LeptGrayToBinary(benchmark::State &st) {
    PIX *src = MakePix(8);
    for (auto _ : st) {
        // Leptonica sets a pixel to 1, black, when its gray value is below 128.
        PIX *b = pixThresholdToBinary(src, 128);
        benchmark::DoNotOptimize(b);
        pixDestroy(&b);
    }
    pixDestroy(&src);
}

void IlResize(benchmark::State &st) {
    IL_IMAGE src = MakeIl(int(st.range(0)));
    for (auto _ : st) {
        // Going from 300 to 200 dpi takes the width from 2480 to about 1653 pixels.
        IL_IMAGE r = IL_ResizeByResolution(src, 200, 200, 0, nullptr, nullptr);
        benchmark::DoNotOptimize(r);
        IL_DestroyImage(r);
    }
    IL_DestroyImage(src);
}
void LeptScale(benchmark::State &st) {
    // Maps the pixel type in the row's argument to Leptonica's depth, so equal arguments in both
    // resize rows mean the same kind of page.
    PIX *src = MakePix(st.range(0) == IL_TYPE_RGB24 ? 32 : 8);
    for (auto _ : st) {
        // The factor 0.667 lies below 0.7, the range where pixScale uses area mapping.
        PIX *r = pixScale(src, 200.0f / 300.0f, 200.0f / 300.0f);
        benchmark::DoNotOptimize(r);
        pixDestroy(&r);
    }
    pixDestroy(&src);
}

}  // namespace

BENCHMARK(IlRgbToGray)->Unit(benchmark::kMillisecond);
BENCHMARK(LeptRgbToGray)->Unit(benchmark::kMillisecond);
BENCHMARK(IlGrayToBilevel)->Unit(benchmark::kMillisecond);
BENCHMARK(LeptGrayToBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(IlResize)->Arg(IL_TYPE_GRAY8)->Arg(IL_TYPE_RGB24)->Unit(benchmark::kMillisecond);
BENCHMARK(LeptScale)->Arg(IL_TYPE_GRAY8)->Arg(IL_TYPE_RGB24)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
