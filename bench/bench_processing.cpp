// A4 pages at 300 dpi, gray and colour, leaning 1.5 degrees on a black
// backing: automatic deskew (angle estimate and rotation), automatic crop, a
// 3 x 3 sharpen and a rotation by 1.5 degrees, each beside Leptonica's
// nearest operation. Before the timings, the deskew angle estimate of both
// is compared on generated pages at known angles.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "bench_page.h"
#include "test_proc_pages.h"
#include "zuvedezo.h"
#ifdef QVX_DESKEW_TABLE
#include "deskew_table.h"
#endif

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;

IL_IMAGE Page(int type, double angle, uint32_t dpi = 300, uint8_t backing = 12) {
    PageSpec s;
    s.type = type;
    s.dpi = dpi;
    s.angle = angle;
    s.margin = 60;
    for (uint8_t &b : s.backing) b = backing;
    return MakeScannedPage(s, nullptr);
}

using benchpage::ToPix;

struct Fixture {
    IL_IMAGE il = nullptr;
    PIX *pix = nullptr;
    explicit Fixture(int type, uint8_t backing = 12) : il(Page(type, 1.5, 300, backing)), pix(ToPix(il)) {}
    ~Fixture() {
        IL_FreeImage(il);
        pixDestroy(&pix);
    }
};

Fixture &Gray() {
    static Fixture f(IL_TYPE_GRAY8);
    return f;
}
Fixture &Colour() {
    static Fixture f(IL_TYPE_RGB24);
    return f;
}
Fixture &Of(const benchmark::State &st) { return st.range(0) ? Colour() : Gray(); }
// The same pages on a light-gray backing, outside the pipeline record's range.
Fixture &LightOf(const benchmark::State &st) {
    static Fixture g(IL_TYPE_GRAY8, 215), c(IL_TYPE_RGB24, 215);
    return st.range(0) ? c : g;
}

// Leptonica's deskew: binarise, find the skew, rotate.
PIX *LeptDeskew(PIX *pix, float *angle) {
    PIX *gray = pixGetDepth(pix) == 32 ? pixConvertRGBToLuminance(pix) : pixClone(pix);
    PIX *bin = pixThresholdToBinary(gray, 130);
    float a = 0, conf = 0;
    pixFindSkew(bin, &a, &conf);
    PIX *out = pixRotate(pix, a * kDeg, L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, 0, 0);
    pixDestroy(&bin);
    pixDestroy(&gray);
    if (angle) *angle = a;
    return out;
}

void OursDeskew(benchmark::State &st) {
    Fixture &f = Of(st);
    benchpage::TimeNewImage(st, f.il, [](IL_IMAGE s, IL_IMAGE *out) {
        double a = 0;
        return IL_AutoDeskewEx(s, out, nullptr, &a);
    });
}
#ifdef QVX_DESKEW_TABLE
// The page pipeline's deskew and crop: range(1) 0 found by the record (dark
// backing), 1 by the fallback (light-gray backing, the backing map).
void PipelineDeskew(benchmark::State &st) {
    Fixture &f = st.range(1) ? LightOf(st) : Of(st);
    QssDeskewSettings s;
    s.swcrop = 1;
    int found = 0;
    benchpage::TimeNewImage(st, f.il, [&](IL_IMAGE img, IL_IMAGE *out) { return qss_deskew_page(img, s, out, nullptr, &found); });
    st.counters["found_by"] = found;
}
BENCHMARK(PipelineDeskew)->ArgNames({"colour", "fallback"})->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})
    ->Unit(benchmark::kMillisecond);
#endif
void LeptDeskewBench(benchmark::State &st) {
    Fixture &f = Of(st);
    for (auto _ : st) {
        PIX *out = LeptDeskew(f.pix, nullptr);
        benchmark::DoNotOptimize(out);
        pixDestroy(&out);
    }
}

void OursCrop(benchmark::State &st) {
    Fixture &f = Of(st);
    IL_AUTOCROP_PARAM p{};
    p.nMinSize = 5;
    for (int k = 0; k < 3; ++k) p.range.high[k] = 30;
    const int kind = int(st.range(1));
    benchpage::TimeNewImage(st, f.il, [&](IL_IMAGE s, IL_IMAGE *out) { return IL_AutoCropEx(s, out, kind, &p, nullptr); });
}
// Leptonica: backing mask by threshold, bounding box of the page, clip.
void LeptCrop(benchmark::State &st) {
    Fixture &f = Of(st);
    for (auto _ : st) {
        PIX *gray = pixGetDepth(f.pix) == 32 ? pixConvertRGBToLuminance(f.pix) : pixClone(f.pix);
        PIX *bin = pixThresholdToBinary(gray, 31);
        pixInvert(bin, bin);
        BOX *box = nullptr;
        pixClipBoxToForeground(bin, nullptr, nullptr, &box);
        PIX *out = box ? pixClipRectangle(f.pix, box, nullptr) : nullptr;
        benchmark::DoNotOptimize(out);
        pixDestroy(&out);
        boxDestroy(&box);
        pixDestroy(&bin);
        pixDestroy(&gray);
    }
}

void OursSharpen(benchmark::State &st) {
    Fixture &f = Of(st);
    benchpage::TimeNewImage(st, f.il, [](IL_IMAGE s, IL_IMAGE *out) { return IL_ApplySharpen(s, out, 5, 0, nullptr, nullptr); });
}
void LeptSharpen(benchmark::State &st) {
    Fixture &f = Of(st);
    for (auto _ : st) {
        PIX *out = pixUnsharpMasking(f.pix, 1, 0.5f);
        benchmark::DoNotOptimize(out);
        pixDestroy(&out);
    }
}

void OursRotate(benchmark::State &st) {
    Fixture &f = Of(st);
    for (auto _ : st) {
        IL_IMAGE out = IL_Rotate_2(f.il, 0xffffff, 0, nullptr, nullptr, 1.5);
        benchmark::DoNotOptimize(out);
        IL_FreeImage(out);
    }
}
void LeptRotate(benchmark::State &st) {
    Fixture &f = Of(st);
    for (auto _ : st) {
        PIX *out = pixRotate(f.pix, 1.5 * kDeg, L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, 0, 0);
        benchmark::DoNotOptimize(out);
        pixDestroy(&out);
    }
}

// Angle error of both estimates on generated pages (gray, 300 dpi).
void AngleTable() {
    std::printf("%8s %10s %10s %10s %10s\n", "angle", "ours", "error", "leptonica", "error");
    double se_o = 0, se_l = 0;
    int n = 0;
    for (double a : {-6.5, -4.0, -2.2, -0.8, 0.0, 0.4, 1.5, 3.1, 5.0, 6.8}) {
        IL_IMAGE img = Page(IL_TYPE_GRAY8, a);
        double ours = 0;
        IL_AutoDeskewEx(img, nullptr, nullptr, &ours);
        PIX *pix = ToPix(img);
        float lept = 0;
        PIX *out = LeptDeskew(pix, &lept);
        pixDestroy(&out);
        pixDestroy(&pix);
        IL_FreeImage(img);
        std::printf("%8.2f %10.3f %10.3f %10.3f %10.3f\n", a, ours, ours - a, lept, lept - a);
        se_o += std::fabs(ours - a);
        se_l += std::fabs(lept - a);
        ++n;
    }
    std::printf("mean absolute error: ours %.3f, leptonica %.3f degrees\n\n", se_o / n, se_l / n);
}

}  // namespace

// Argument 0: 0 gray, 1 colour; argument 1 of the crop: the search method.
BENCHMARK(OursDeskew)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LeptDeskewBench)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(OursCrop)->Args({0, 0})->Args({0, 2})->Args({1, 0})->Args({1, 2})->Unit(benchmark::kMillisecond);
BENCHMARK(LeptCrop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(OursSharpen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LeptSharpen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(OursRotate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LeptRotate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    if (!std::getenv("QVX_BENCH_NO_ANGLES")) AngleTable();
#ifdef QVX_DESKEW_TABLE
    // QVX_BENCH_DESKEW_TABLE=<n>: every n-th page case of the per-backing table (1: all).
    if (const char *every = std::getenv("QVX_BENCH_DESKEW_TABLE")) {
        char dir[] = "/tmp/qvx_deskew_pages_XXXXXX";
        if (mkdtemp(dir)) {
            deskewtable::Print(dir, std::max(1, std::atoi(every)), true);
            std::string rm = std::string("rm -rf '") + dir + "'";
            if (std::system(rm.c_str()) != 0) std::perror("rm");
        }
    }
#endif
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
