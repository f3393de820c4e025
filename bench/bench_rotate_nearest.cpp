// Nearest-pixel rotation by 3 degrees of A4 300-dpi gray and colour pages:
// the fixed-point and double-position forms beside Leptonica's sampling
// rotation (nearest pixel) and area-map rotation (interpolating).
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include "bench_page.h"
#include "zuvedezo.h"

namespace {

// Degrees for the library's own functions; Leptonica takes radians, so kRad holds the same angle
// as about 0.0524. Change only kAngle, and both sides keep turning alike.
constexpr double kAngle = 3.0;
constexpr float kRad = float(kAngle * 3.14159265358979323846 / 180.0);

// A repeatable pattern cut to 8 bits, so no image file is needed. For x = 100, y = 10, c = 1 the
// sum is 780, the XOR with 6 gives 778, and the low byte is 10.
uint8_t Sample(uint32_t x, uint32_t y, int c) { return uint8_t((x * 7 + y * 3 + c * 50) ^ (x >> 4)); }

// Index 0 is gray and 1 is colour in both arrays, matching the benchmark argument used as the
// subscript.
struct Pages {
    IL_IMAGE il[2];
    PIX *pix[2];
    Pages() {
        il[0] = benchpage::MakeIl(IL_TYPE_GRAY8, Sample);
        il[1] = benchpage::MakeIl(IL_TYPE_RGB24, Sample);
        pix[0] = benchpage::MakePix(8, Sample);
        pix[1] = benchpage::MakePix(32, Sample);
    }
};

Pages &P() {
    static Pages p;
    return p;
}

// The rotation function is a template argument, so both forms run through exactly the same loop.
template <int (*Fn)(IL_IMAGE, IL_IMAGE *, uint64_t, double)>
void Ours(benchmark::State &st) {
    IL_IMAGE src = P().il[st.range(0)];
    for (auto _ : st) {
        IL_IMAGE out = nullptr;
        if (Fn(src, &out, 0xFFFFFF, kAngle) != 0) st.SkipWithError("rotation failed");
        IL_FreeImage(out);
    }
}

void LeptSampling(benchmark::State &st) {
    PIX *src = P().pix[st.range(0)];
    for (auto _ : st) {
        // Sampling needs an explicit centre, here the middle of the page.
        PIX *out = pixRotateBySampling(src, int(benchpage::kW / 2), int(benchpage::kH / 2), kRad, L_BRING_IN_WHITE);
        pixDestroy(&out);
    }
}

void LeptAreaMap(benchmark::State &st) {
    PIX *src = P().pix[st.range(0)];
    for (auto _ : st) {
        PIX *out = pixRotateAM(src, kRad, L_BRING_IN_WHITE);
        pixDestroy(&out);
    }
}

// Argument 0: 8-bit gray, 1: 24-bit colour (32-bit in Leptonica).
BENCHMARK(Ours<IL_RotateRightAngle>)->Name("RotateRightAngle")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Ours<IL_RotateRightAngleFloat>)->Name("RotateRightAngleFloat")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LeptSampling)->Name("pixRotateBySampling")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LeptAreaMap)->Name("pixRotateAM")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
