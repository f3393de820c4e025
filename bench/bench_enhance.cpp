// A4 colour page at 300 dpi (2480 x 3508): shading gains applied from the
// cache, character enhancement with the scan SDK's record and the tone engine
// (its default record and a saturation-and-gamma record), each beside
// Leptonica's nearest operation.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_page.h"
#include "charenhance_record.h"
#include "zuvedezo.h"

namespace {

using benchpage::kH;
using benchpage::kW;

// Light paper with darker strokes and a little colour.
uint8_t Sample(uint32_t x, uint32_t y, int c) {
    // The page is cut into cells 7 wide and 11 high, and a cell is stroke when its column plus row
    // number divides by 23, so the strokes run as diagonal steps across the page.
    const bool stroke = ((x / 7 + y / 11) % 23) == 0;
    // The mask keeps v in 0..31, which puts strokes at 30..92 and paper at 205..236 with no
    // overflow of the byte. The channel number changes both multipliers, so the three channels
    // differ slightly.
    const uint32_t v = (x * (3 + c) + y * (5 + 2 * c) + ((x * y) >> 9)) & 0x1F;
    return uint8_t(stroke ? 30 + v * 2 : 205 + v);
}

// Holds the same samples in both libraries' formats and owns both images, which are released when
// the static in ThePage() is destroyed at exit.
struct Page {
    IL_IMAGE il = benchpage::MakeIl(IL_TYPE_RGB24, Sample);
    PIX *pix = benchpage::MakePix(32, Sample);
    ~Page() {
        IL_DestroyImage(il);
        pixDestroy(&pix);
    }
};

Page &ThePage() {
    static Page p;
    return p;
}

// Gains for the page at step 3, written once to a private file.
const std::string &GainFile() {
    static const std::string path = [] {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/bench_enhance_XXXXXX";
        std::string p = std::string(mkdtemp(dir)) + "/ShadingG.SHD";
        // One gain per channel for each 3 x 3 block: 1169 rows x 826 columns x 3 is 2,896,782
        // floats, about 11.6 MB.
        std::vector<float> g(size_t(kH / 3) * (kW / 3) * 3);
        // Gains run from 1.0 to 1.24 (96 / 400 on top of 1). The period 97 is no multiple of 3, so
        // a channel meets all the values in turn.
        for (size_t i = 0; i < g.size(); ++i) g[i] = 1.0f + float(i % 97) / 400.0f;
        FILE *f = std::fopen(p.c_str(), "wb");
        std::fwrite(g.data(), sizeof(float), g.size(), f);
        std::fclose(f);
        return p;
    }();
    return path;
}

void IlShadingApply(benchmark::State &st) {
    // Fetched before the loop so that writing the file is not timed. The reference is to a static
    // string, which keeps the pointer in p valid.
    const std::string &file = GainFile();
    const IL_SHADING_PARAM p = {28, file.c_str(), -0.01f, 240.0f, 3, 0};
    for (auto _ : st) {
        IL_IMAGE out = nullptr;
        // SkipWithError marks the run as failed but does not leave the loop.
        if (IL_ShadingDataApplyEx(ThePage().il, &out, &p) != 0) st.SkipWithError("apply failed");
        benchmark::DoNotOptimize(out);
        IL_DestroyImage(out);
    }
}
void LeptMultConstantColor(benchmark::State &st) {
    for (auto _ : st) {
        // One factor per channel for the whole page, where the shading call has a grid of gains.
        // Results are clipped at 255: paper at 236 times 1.2 would be 283.
        PIX *r = pixMultConstantColor(ThePage().pix, 1.1f, 1.05f, 1.2f);
        benchmark::DoNotOptimize(r);
        pixDestroy(&r);
    }
}

void IlCharEnhance(benchmark::State &st) {
    const IL_CHARENHANCE_PARAM p = SdkCharEnhanceRecord();
    for (auto _ : st) {
        IL_IMAGE out = nullptr;
        if (IL_CharEnhanceOtsuHSV(ThePage().il, &out, &p) != 0) st.SkipWithError("enhance failed");
        benchmark::DoNotOptimize(out);
        IL_DestroyImage(out);
    }
}
void LeptModifySaturation(benchmark::State &st) {
    for (auto _ : st) {
        // The null destination asks for a new image, so the shared page stays as it is. 0.3 moves
        // saturation 30% of the way to its maximum.
        PIX *r = pixModifySaturation(nullptr, ThePage().pix, 0.3f);
        benchmark::DoNotOptimize(r);
        pixDestroy(&r);
    }
}

IL_ADJUST_PARAM Record(double saturation, double gamma) {
    IL_ADJUST_PARAM p{};
    p.dSaturation = saturation;
    // A gamma of 1 is the identity, so the channel curves stay neutral and only dGamma varies
    // between the runs.
    p.dRedGamma = p.dGreenGamma = p.dBlueGamma = 1.0;
    p.dGamma = gamma;
    return p;
}

void Tone(benchmark::State &st, double saturation, double gamma) {
    const IL_ADJUST_PARAM p = Record(saturation, gamma);
    for (auto _ : st) {
        IL_IMAGE out = nullptr;
        if (IL_AdjustTone(ThePage().il, &out, &p) != 0) st.SkipWithError("tone failed");
        benchmark::DoNotOptimize(out);
        IL_DestroyImage(out);
    }
}
void LeptGamma(benchmark::State &st, float gamma) {
    for (auto _ : st) {
        PIX *r = pixGammaTRC(nullptr, ThePage().pix, gamma, 0, 255);
        benchmark::DoNotOptimize(r);
        pixDestroy(&r);
    }
}

void IlAdjustToneDefault(benchmark::State &st) { Tone(st, 0, 1.0); }
// With gamma 1 and the range 0..255 Leptonica just copies the page, so this is the floor for a
// call that changes nothing.
void LeptGammaTRCNeutral(benchmark::State &st) { LeptGamma(st, 1.0f); }
void IlAdjustToneGamma(benchmark::State &st) { Tone(st, 0, 1.8); }
void LeptGammaTRC(benchmark::State &st) { LeptGamma(st, 1.8f); }
void IlAdjustToneSaturation(benchmark::State &st) { Tone(st, 0.3, 1.0); }

}  // namespace

BENCHMARK(IlShadingApply)->Unit(benchmark::kMillisecond);
BENCHMARK(LeptMultConstantColor)->Unit(benchmark::kMillisecond);
BENCHMARK(IlCharEnhance)->Unit(benchmark::kMillisecond);
BENCHMARK(LeptModifySaturation)->Unit(benchmark::kMillisecond);
BENCHMARK(IlAdjustToneDefault)->Unit(benchmark::kMillisecond);
BENCHMARK(LeptGammaTRCNeutral)->Unit(benchmark::kMillisecond);
BENCHMARK(IlAdjustToneGamma)->Unit(benchmark::kMillisecond);
BENCHMARK(LeptGammaTRC)->Unit(benchmark::kMillisecond);
BENCHMARK(IlAdjustToneSaturation)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
