// Page analyses on A4 pages at 300 dpi, each beside its Leptonica anchor:
// content deskew (IL_Content_DeskewEX) beside binarisation + pixFindSkew, and
// punch-hole removal (IL_PunchHoleRemoval: reduction, search and fill) and
// the search alone (IL_FindPunchHoles on the 150-dpi gray page) beside
// pixConnComp + pixSelectBySize on the same 150-dpi edge bands, red print
// (IL_RedTypeEnhanceEx with the page worker's record) beside
// pixMaskOverColorPixels + pixOtsuAdaptiveThreshold, and preprocessing type 7
// beside pixBackgroundNorm + Otsu.
// `--table` prints instead the content deskew's residual after the SDK's turn
// for tilts -10..10 degrees in 0.5 steps (200 and 300 dpi, three fonts),
// with Leptonica's pixFindSkew (pixFindSkewOrthogonalRange beyond 7 degrees).
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "orient_pages.h"
#include "zuvedezo.h"

namespace {

struct ImageFree {
    void operator()(IL_IMAGE_OBJECT *p) const { IL_FreeImage(p); }
};
using Image = std::unique_ptr<IL_IMAGE_OBJECT, ImageFree>;

Image FromPage(const orientpages::Page &p) {
    IL_IMAGE img = IL_CreateImage(IL_TYPE_GRAY8, nullptr, uint32_t(p.width), 0, uint32_t(p.height), uint32_t(p.dpi),
                                  uint32_t(p.dpi), 0, 0);
    for (int y = 0; y < p.height; ++y) std::memcpy(IL_Row(img, uint32_t(y)), &p.gray[size_t(y) * p.width], size_t(p.width));
    return Image(img);
}

// 8-bit gray or 24-bit colour (red first) as a Leptonica image.
PIX *ToPix(const IL_IMAGE_OBJECT *img) {
    const int w = int(img->block->width), h = int(img->block->height);
    const bool colour = img->block->type == IL_TYPE_RGB24;
    PIX *pix = pixCreate(w, h, colour ? 32 : 8);
    for (int y = 0; y < h; ++y) {
        const uint8_t *s = IL_Row(img, uint32_t(y));
        l_uint32 *line = pixGetData(pix) + size_t(y) * pixGetWpl(pix);
        for (int x = 0; x < w; ++x) {
            if (colour)
                composeRGBPixel(s[3 * x], s[3 * x + 1], s[3 * x + 2], line + x);
            else
                SET_DATA_BYTE(line, x, s[x]);
        }
    }
    return pix;
}

// A text page turned by `tilt` (clockwise positive), paper-coloured corners.
Image TiltedPage(int dpi, size_t font, double tilt, uint32_t seed) {
    Image page = FromPage(orientpages::Make(orientpages::Kind::Full, font, 10, dpi, seed));
    if (tilt == 0) return page;
    return Image(IL_Rotate(page.get(), 0xF0F0F0, 0, nullptr, nullptr, tilt));
}

// A colour A4 page with two 6 mm holes 12 mm in from the left edge.
Image HolePage() {
    orientpages::Page p = orientpages::Make(orientpages::Kind::Full, 1, 10, 300, 7);
    const int r = 35, cx = 142;
    for (int cy : {p.height / 2 - 472, p.height / 2 + 472})
        for (int y = -r; y <= r; ++y)
            for (int x = -r; x <= r; ++x)
                if (x * x + y * y <= r * r) p.gray[size_t(cy + y) * p.width + cx + x] = 20;
    Image gray = FromPage(p);
    IL_CONVERT_OPTIONS opt = {0, nullptr};
    return Image(IL_Convert(gray.get(), IL_TYPE_RGB24, &opt, 0, nullptr, nullptr));
}

void BM_ContentDeskew(benchmark::State &state) {
    Image page = TiltedPage(300, 1, 4.0, 3);
    for (auto _ : state) {
        int32_t a = 0;
        benchmark::DoNotOptimize(IL_Content_DeskewEX(page.get(), &a));
    }
}
BENCHMARK(BM_ContentDeskew)->Unit(benchmark::kMillisecond);

void BM_LeptonicaFindSkew(benchmark::State &state) {
    Image page = TiltedPage(300, 1, 4.0, 3);
    PIX *pix = ToPix(page.get());
    for (auto _ : state) {
        PIX *bw = pixConvertTo1(pix, 130);
        float angle = 0, conf = 0;
        pixFindSkew(bw, &angle, &conf);
        pixDestroy(&bw);
        benchmark::DoNotOptimize(angle);
    }
    pixDestroy(&pix);
}
BENCHMARK(BM_LeptonicaFindSkew)->Unit(benchmark::kMillisecond);

void BM_PunchHoleRemoval(benchmark::State &state) {
    Image page = HolePage();
    for (auto _ : state) {
        IL_IMAGE out = nullptr;
        benchmark::DoNotOptimize(IL_PunchHoleRemoval(page.get(), &out, nullptr));
        IL_FreeImage(out);
    }
}
BENCHMARK(BM_PunchHoleRemoval)->Unit(benchmark::kMillisecond);

// The hole page as both searches read it: 150 dpi, gray.
Image HoleSearchPage() {
    Image page = HolePage();
    Image small(IL_ResizeByResolution(page.get(), 150, 150, 0, nullptr, nullptr));
    IL_IMAGE g = nullptr;
    IL_ConvertToGray(small.get(), &g, 3);
    return Image(g);
}

// The search alone (IL_FindPunchHoles) on the anchor's input.
void BM_PunchHoleSearch(benchmark::State &state) {
    Image gray = HoleSearchPage();
    for (auto _ : state) {
        IL_RECT *rects = nullptr;
        int32_t n = 0;
        benchmark::DoNotOptimize(IL_FindPunchHoles(gray.get(), nullptr, &rects, &n));
        std::free(rects);
    }
}
BENCHMARK(BM_PunchHoleSearch)->Unit(benchmark::kMillisecond);

// The anchor's share of the same search: 150-dpi gray, middle painted white,
// binarised at 50, components labelled and selected by the hole sizes.
void BM_LeptonicaHoleComponents(benchmark::State &state) {
    PIX *colour = nullptr;
    {
        Image gray = HoleSearchPage();
        colour = ToPix(gray.get());
    }
    for (auto _ : state) {
        PIX *work = pixCopy(nullptr, colour);
        const int w = pixGetWidth(work), h = pixGetHeight(work), m = std::min(w, h) / 6;
        pixSetInRectArbitrary(work, boxCreate(m, m, w - 2 * m, h - 2 * m), 255);
        PIX *bw = pixThresholdToBinary(work, 50);
        PIXA *pixa = nullptr;
        BOXA *boxa = pixConnComp(bw, &pixa, 8);
        l_int32 changed = 0;
        PIXA *sel = pixaSelectBySize(pixa, 5, 5, L_SELECT_IF_BOTH, L_SELECT_IF_GT, &changed);
        benchmark::DoNotOptimize(sel);
        pixaDestroy(&sel);
        pixaDestroy(&pixa);
        boxaDestroy(&boxa);
        pixDestroy(&bw);
        pixDestroy(&work);
    }
    pixDestroy(&colour);
}
BENCHMARK(BM_LeptonicaHoleComponents)->Unit(benchmark::kMillisecond);

// A colour A4 page of black text with a red seal over it and red strokes.
Image RedPage() {
    Image gray = FromPage(orientpages::Make(orientpages::Kind::Full, 1, 10, 300, 9));
    IL_CONVERT_OPTIONS opt = {0, nullptr};
    Image page(IL_Convert(gray.get(), IL_TYPE_RGB24, &opt, 0, nullptr, nullptr));
    const int W = int(page->block->width), H = int(page->block->height);
    auto red = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= W || y >= H) return;
        uint8_t *p = IL_Row(page.get(), uint32_t(y)) + size_t(x) * 3;
        p[0] = uint8_t(p[0] * 200 / 255), p[1] = uint8_t(p[1] * 30 / 255), p[2] = uint8_t(p[2] * 35 / 255);
    };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double d = std::hypot(x - 1800.0, y - 2900.0);
            if ((d > 280 && d < 300) || (d > 220 && d < 228)) red(x, y);
        }
    for (int x = 300; x < 1500; ++x)
        for (int k = -3; k <= 3; ++k) red(x, int(3100 + 40 * std::sin(x / 30.0)) + k);
    return page;
}

void BM_RedTypeEnhance(benchmark::State &state) {
    Image page = RedPage();
    const IL_REDTYPE_PARAM rec = {48, 0.0, 0.0, 0, 0, 1, 1, 1, 0.004};
    for (auto _ : state) {
        IL_REDTYPE_RESULT res = {8, 1};
        IL_IMAGE out = nullptr;
        benchmark::DoNotOptimize(IL_RedTypeEnhanceEx(page.get(), &out, &rec, &res));
        IL_FreeImage(out);
    }
}
BENCHMARK(BM_RedTypeEnhance)->Unit(benchmark::kMillisecond);

// The anchor: the colour mask and an Otsu binarisation of the gray page.
void BM_LeptonicaRedMaskOtsu(benchmark::State &state) {
    Image page = RedPage();
    PIX *pix = ToPix(page.get());
    for (auto _ : state) {
        PIX *mask = pixMaskOverColorPixels(pix, 60, 0);
        PIX *gray = pixConvertRGBToLuminance(pix);
        PIX *bw = nullptr;
        pixOtsuAdaptiveThreshold(gray, 2000, 2000, 0, 0, 0.1f, nullptr, &bw);
        benchmark::DoNotOptimize(bw);
        pixDestroy(&bw);
        pixDestroy(&gray);
        pixDestroy(&mask);
    }
    pixDestroy(&pix);
}
BENCHMARK(BM_LeptonicaRedMaskOtsu)->Unit(benchmark::kMillisecond);

void BM_PreprocessTypeSeven(benchmark::State &state) {
    Image page = TiltedPage(300, 1, 0, 5);
    for (auto _ : state) {
        IL_IMAGE out = nullptr;
        benchmark::DoNotOptimize(IL_PreprocessTypeSeven(page.get(), &out));
        IL_FreeImage(out);
    }
}
BENCHMARK(BM_PreprocessTypeSeven)->Unit(benchmark::kMillisecond);

void BM_LeptonicaBackgroundNormOtsu(benchmark::State &state) {
    Image page = TiltedPage(300, 1, 0, 5);
    PIX *pix = ToPix(page.get());
    for (auto _ : state) {
        PIX *norm = pixBackgroundNorm(pix, nullptr, nullptr, 10, 15, 60, 40, 200, 2, 1);
        PIX *bw = nullptr;
        pixOtsuAdaptiveThreshold(norm, 2000, 2000, 0, 0, 0.1f, nullptr, &bw);
        benchmark::DoNotOptimize(bw);
        pixDestroy(&bw);
        pixDestroy(&norm);
    }
    pixDestroy(&pix);
}
BENCHMARK(BM_LeptonicaBackgroundNormOtsu)->Unit(benchmark::kMillisecond);

// Leptonica's skew of a page in degrees (the clockwise-positive tilt), NAN when unsure.
double LeptonicaTilt(const IL_IMAGE_OBJECT *page, bool wide) {
    PIX *pix = ToPix(page);
    PIX *bw = pixConvertTo1(pix, 130);
    float angle = 0, conf = 0;
    l_int32 rc = wide ? pixFindSkewOrthogonalRange(bw, &angle, &conf, 2, 1, 12.0f, 0.1f, 0.01f, 0.0f)
                      : pixFindSkew(bw, &angle, &conf);
    pixDestroy(&bw);
    pixDestroy(&pix);
    return rc == 0 && conf > 0 ? double(angle) : NAN;
}

int Table() {
    const size_t fonts[] = {0, 4, 5};  // DejaVu Serif, Liberation Sans, Liberation Mono
    int pages = 0, within = 0, level_ok = 0, level_pages = 0, lept_within = 0;
    std::printf("tilt  dpi font  sdk-angle  residual  leptonica-residual\n");
    uint32_t seed = 1;
    for (int t = -20; t <= 20; ++t) {
        const double tilt = t * 0.5;
        for (int dpi : {200, 300})
            for (size_t f : fonts) {
                Image page = TiltedPage(dpi, f, tilt, seed++);
                int32_t a = 0;
                const int rc = IL_Content_DeskewEX(page.get(), &a);
                const double residual = rc == 0 ? std::fabs(tilt + a) : NAN;
                // Leptonica's angle, like the SDK's, is the turn that levels the page.
                const double la = LeptonicaTilt(page.get(), std::fabs(tilt) > 7);
                const double lres = std::isnan(la) ? NAN : std::fabs(tilt + la);
                ++pages;
                within += residual <= 1.0;
                lept_within += lres <= 1.0;
                if (tilt == 0) {
                    ++level_pages;
                    level_ok += rc == 0 && a == 0;
                }
                std::printf("%5.1f %4d %-4zu %9d %9.2f %9.2f\n", tilt, dpi, f, a, residual, lres);
            }
    }
    std::printf("residual <= 1 degree: %d of %d pages (%.1f %%); level pages at 0: %d of %d; Leptonica <= 1: %d\n",
                within, pages, 100.0 * within / pages, level_ok, level_pages, lept_within);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--table") == 0) return Table();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
