// A4 page at 300 dpi (2480 x 3508), gray and colour: a gamma table applied,
// the default automatic levels, the smallest-channel gray and an L*a*b*
// round trip, each beside Leptonica's nearest operation.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <cstdint>
#include <vector>

#include "bench_page.h"
#include "zuvedezo.h"

namespace {

using benchpage::kH;
using benchpage::kW;
using benchpage::TimeNewImage;

// A page-like spread of levels: mostly light paper with darker strokes.
uint8_t Sample(uint32_t x, uint32_t y, int c) {
    // The multipliers grow with c, so the channels differ: at x = y = 10 the sums are 80, 110 and
    // 140, giving levels 96, 117 and 138. The mask wraps each sum to 0..255 and the scaling keeps
    // the result within 40..220.
    const uint32_t v = (x * (3 + c) + y * (5 + 2 * c) + ((x * y) >> 7)) & 0xFF;
    return uint8_t(40 + v * 180 / 255);
}

// Both libraries get their page from the same Sample, so each pair works on equal pixel values.
IL_IMAGE MakeIl(int type) { return benchpage::MakeIl(type, Sample); }
PIX *MakePix(int depth) { return benchpage::MakePix(depth, Sample); }

// The benchmark argument is the library's image type. Leptonica keeps colour in 32-bit pixels,
// hence 32 for RGB24 and 8 for anything else.
int TypeOf(const benchmark::State &st) { return int(st.range(0)); }
int DepthOf(const benchmark::State &st) { return st.range(0) == IL_TYPE_RGB24 ? 32 : 8; }

void IlGammaTable(benchmark::State &st) {
    IL_IMAGE src = MakeIl(TypeOf(st));
    const IL_GAMMA_PARAM g = {1, 1, 1, 2.2};
    for (auto _ : st) {
        // The table is built, applied and freed inside the loop because pixGammaTRC also makes its
        // table on every call. It has to be set up for the image before the gamma curve is written
        // into it.
        IL_LUT lut{};
        IL_InitLUTForImage(src, &lut);
        IL_MakeGammaLUT(&g, &lut);
        IL_IMAGE r = IL_ApplyLUTTable(src, &lut, 0, nullptr, nullptr);
        benchmark::DoNotOptimize(r);
        IL_FreeLUT(&lut);
        IL_DestroyImage(r);
    }
    IL_DestroyImage(src);
}
void LeptGammaTRC(benchmark::State &st) {
    PIX *src = MakePix(DepthOf(st));
    for (auto _ : st) {
        // A null destination makes a new image each time, which the loop must destroy.
        PIX *r = pixGammaTRC(nullptr, src, 2.2f, 0, 255);
        benchmark::DoNotOptimize(r);
        pixDestroy(&r);
    }
    pixDestroy(&src);
}

void IlAutoLevelDefault(benchmark::State &st) {
    IL_IMAGE src = MakeIl(TypeOf(st));
    TimeNewImage(st, src, [](IL_IMAGE s, IL_IMAGE *r) { return IL_AutoLevelDefault(s, r); });
    IL_DestroyImage(src);
}
// Histogram, clip levels, linear stretch; for colour then the saturation step.
void LeptLevelsAndSaturation(benchmark::State &st) {
    PIX *src = MakePix(DepthOf(st));
    for (auto _ : st) {
        NUMA *h = nullptr;
        if (pixGetDepth(src) == 8) {
            h = pixGetGrayHistogram(src, 1);
        } else {
            NUMA *r = nullptr, *g = nullptr, *b = nullptr;
            pixGetColorHistogram(src, 1, &r, &g, &b);
            // The sum is built in a copy of the red histogram, with green and blue added in place,
            // so colour ends up with one histogram for all three channels. The three originals are
            // still freed separately.
            h = numaCopy(r);
            numaArithOp(h, h, g, L_ARITH_ADD);
            numaArithOp(h, h, b, L_ARITH_ADD);
            numaDestroy(&r), numaDestroy(&g), numaDestroy(&b);
        }
        l_float32 lo = 0, hi = 0;
        numaGetRankValue(h, 0.005f, nullptr, 0, &lo);
        numaGetRankValue(h, 0.995f, nullptr, 0, &hi);
        numaDestroy(&h);
        PIX *r = pixGammaTRC(nullptr, src, 1.0f, l_int32(lo), l_int32(hi));
        // With r as both destination and source the change is made in place, so the one pixDestroy
        // below is enough.
        if (pixGetDepth(src) == 32) pixModifySaturation(r, r, 0.1f);
        benchmark::DoNotOptimize(r);
        pixDestroy(&r);
    }
    pixDestroy(&src);
}

void IlGrayKind0(benchmark::State &st) {
    IL_IMAGE src = MakeIl(IL_TYPE_RGB24);
    TimeNewImage(st, src, [](IL_IMAGE s, IL_IMAGE *r) { return IL_ConvertToGray(s, r, 0); });
    IL_DestroyImage(src);
}
void LeptGrayMin(benchmark::State &st) {
    PIX *src = MakePix(32);
    for (auto _ : st) {
        PIX *r = pixConvertRGBToGrayMinMax(src, L_CHOOSE_MIN);
        benchmark::DoNotOptimize(r);
        pixDestroy(&r);
    }
    pixDestroy(&src);
}
// A weighted mix of the channels instead of the smallest one, as a second reference for the gray
// conversion.
void LeptLuminance(benchmark::State &st) {
    PIX *src = MakePix(32);
    for (auto _ : st) {
        PIX *r = pixConvertRGBToLuminance(src);
        benchmark::DoNotOptimize(r);
        pixDestroy(&r);
    }
    pixDestroy(&src);
}

// Colour page to three planes of L*, a*, b* and back, row by row.
void IlLabRoundTrip(benchmark::State &st) {
    IL_IMAGE src = MakeIl(IL_TYPE_RGB24);
    // The target image and the planes are made once, outside the timing, and overwritten in every
    // pass. Each plane holds 2480 x 3508 = 8,699,840 floats, about 35 MB.
    IL_IMAGE dst = MakeIl(IL_TYPE_RGB24);
    std::vector<float> L(size_t(kW) * kH), A(L.size()), B(L.size());
    for (auto _ : st) {
        for (uint32_t y = 0; y < kH; ++y) {
            const uint8_t *s = IL_Row(src, y);
            // The planes are packed without padding, so pixel (5, 2) is at 2 x 2480 + 5 = 4965.
            // Image rows may be padded, so their start is asked for row by row.
            const size_t o = size_t(y) * kW;
            for (uint32_t x = 0; x < kW; ++x, s += 3) {
                double l, a, b;
                IL_RGBToLab(s[0], s[1], s[2], &l, &a, &b);
                L[o + x] = float(l), A[o + x] = float(a), B[o + x] = float(b);
            }
        }
        // Starts only when all three planes are full, so the way back reads stored floats, not
        // values just computed.
        for (uint32_t y = 0; y < kH; ++y) {
            uint8_t *d = IL_Row(dst, y);
            const size_t o = size_t(y) * kW;
            for (uint32_t x = 0; x < kW; ++x, d += 3) IL_LabToRGB(L[o + x], A[o + x], B[o + x], d, d + 1, d + 2);
        }
        benchmark::DoNotOptimize(IL_Row(dst, 0));
    }
    IL_DestroyImage(src);
    IL_DestroyImage(dst);
}
void LeptLabRoundTrip(benchmark::State &st) {
    PIX *src = MakePix(32);
    for (auto _ : st) {
        // Unlike the loop above, this one allocates the float planes and the result image in every
        // pass, and that cost is part of its time.
        FPIXA *lab = pixConvertRGBToLAB(src);
        PIX *r = fpixaConvertLABToRGB(lab);
        benchmark::DoNotOptimize(r);
        fpixaDestroy(&lab);
        pixDestroy(&r);
    }
    pixDestroy(&src);
}

}  // namespace

// Each operation is registered beside its Leptonica counterpart, so their results print together;
// those with two arguments run for gray first, then colour.
BENCHMARK(IlGammaTable)->Arg(IL_TYPE_GRAY8)->Arg(IL_TYPE_RGB24)->Unit(benchmark::kMillisecond);
BENCHMARK(LeptGammaTRC)->Arg(IL_TYPE_GRAY8)->Arg(IL_TYPE_RGB24)->Unit(benchmark::kMillisecond);
BENCHMARK(IlAutoLevelDefault)->Arg(IL_TYPE_GRAY8)->Arg(IL_TYPE_RGB24)->Unit(benchmark::kMillisecond);
BENCHMARK(LeptLevelsAndSaturation)->Arg(IL_TYPE_GRAY8)->Arg(IL_TYPE_RGB24)->Unit(benchmark::kMillisecond);
BENCHMARK(IlGrayKind0)->Unit(benchmark::kMillisecond);
BENCHMARK(LeptGrayMin)->Unit(benchmark::kMillisecond);
BENCHMARK(LeptLuminance)->Unit(benchmark::kMillisecond);
BENCHMARK(IlLabRoundTrip)->Unit(benchmark::kMillisecond);
BENCHMARK(LeptLabRoundTrip)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
