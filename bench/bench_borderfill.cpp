// Border fill of A4 pages at 300 dpi, gray and colour, leaning half a degree
// on a black backing (the wedges a deskewed and cropped scan keeps), beside
// Leptonica: its like-for-like chain (backing by threshold, the components
// touching the border, grown by the band, painted through the mask) and the
// plain fixed-width frame of pixSetBorderVal.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include "bench_page.h"
#include "test_proc_pages.h"
#include "zuvedezo.h"

namespace {

constexpr int kBand = 10;  // band width, pixels

using benchpage::ToPix;

struct Fixture {
    IL_IMAGE il = nullptr;
    PIX *pix = nullptr;
    explicit Fixture(int type) {
        PageSpec s;
        s.type = type;
        s.dpi = 300;
        s.angle = 0.5;
        s.margin = 6;
        il = MakeScannedPage(s, nullptr);
        pix = ToPix(il);
    }
    ~Fixture() {
        IL_FreeImage(il);
        pixDestroy(&pix);
    }
};

Fixture &Of(const benchmark::State &st) {
    static Fixture gray(IL_TYPE_GRAY8), colour(IL_TYPE_RGB24);
    return st.range(0) ? colour : gray;
}

const IL_COLOR_RANGE kBacking = {{0, 0, 0}, {0, 0, 0}, {30, 30, 30}, {0, 0, 0}};

// range(1): the mode (0 automatic with the outline colour, 3 the caller's colour in the edge band).
void OursBorderFill(benchmark::State &st) {
    Fixture &f = Of(st);
    for (auto _ : st) {
        IL_IMAGE out = nullptr;
        int rc = IL_BorderFill(f.il, &out, &kBacking, 1, 0xFFFFFF, int32_t(st.range(1)), IL_BORDER_WIDTH{2, kBand});
        if (rc) st.SkipWithError("border fill failed");
        benchmark::DoNotOptimize(out);
        IL_FreeImage(out);
    }
}

void LeptBorderFill(benchmark::State &st) {
    Fixture &f = Of(st);
    for (auto _ : st) {
        PIX *gray = pixGetDepth(f.pix) == 32 ? pixConvertRGBToLuminance(f.pix) : pixClone(f.pix);
        PIX *dark = pixThresholdToBinary(gray, 31);
        PIX *outer = pixExtractBorderConnComps(dark, 8);
        PIX *grown = pixDilateBrick(nullptr, outer, 2 * kBand + 1, 2 * kBand + 1);
        PIX *out = pixCopy(nullptr, f.pix);
        pixPaintThroughMask(out, grown, 0, 0, pixGetDepth(out) == 32 ? 0xFFFFFF00 : 255);
        benchmark::DoNotOptimize(out);
        pixDestroy(&out);
        pixDestroy(&grown);
        pixDestroy(&outer);
        pixDestroy(&dark);
        pixDestroy(&gray);
    }
}

void LeptSetBorderVal(benchmark::State &st) {
    Fixture &f = Of(st);
    for (auto _ : st) {
        PIX *out = pixCopy(nullptr, f.pix);
        pixSetBorderVal(out, 65, 65, 65, 65, pixGetDepth(out) == 32 ? 0xFFFFFF00 : 255);
        benchmark::DoNotOptimize(out);
        pixDestroy(&out);
    }
}

}  // namespace

BENCHMARK(OursBorderFill)->ArgsProduct({{0, 1}, {0, 3}})->ArgNames({"colour", "mode"})->Unit(benchmark::kMillisecond);
BENCHMARK(LeptBorderFill)->Arg(0)->Arg(1)->ArgName("colour")->Unit(benchmark::kMillisecond);
BENCHMARK(LeptSetBorderVal)->Arg(0)->Arg(1)->ArgName("colour")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
