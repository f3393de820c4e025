// Identity-card detection on a 300-dpi A4 flatbed page holding one card, red
// drop-out and background whitening of an A4 300-dpi colour form, each
// beside the nearest Leptonica road: threshold, skew and largest rectangle
// for the card; a colour-magnitude mask for the red; Otsu and a masked paint
// for the whitening.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include "test_detect_pages.h"
#include "zuvedezo.h"

namespace {

// Times the IL_ calls and Leptonica sequences for the same jobs on synthetic pages, so that the
// results can be read side by side. Card and Form each build their page once, on first use, and
// keep it both as an IL_IMAGE and, through ToPix, as a 32-bit PIX with the same pixels. The
// benchmarks share these pages and must leave them unchanged. Each loop pass makes its own output
// and frees it, so allocation and freeing count in the measured time.
PIX *ToPix(IL_IMAGE img) {
    const uint32_t w = img->block->width, h = img->block->height;
    PIX *pix = pixCreate(int(w), int(h), 32);
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t *s = IL_Row(img, y);
        // pixGetWpl counts 32-bit words, not bytes, so the offset is added to an l_uint32 pointer.
        l_uint32 *line = pixGetData(pix) + size_t(y) * pixGetWpl(pix);
        for (uint32_t x = 0; x < w; ++x) composeRGBPixel(s[3 * x], s[3 * x + 1], s[3 * x + 2], line + x);
    }
    pixSetResolution(pix, int(img->block->xres), int(img->block->yres));
    return pix;
}

// Owns both forms of the page; the instances are function statics, so they are freed at program
// exit. A copy would free the same pointers twice, so hand it on by reference.
struct Fixture {
    IL_IMAGE il = nullptr;
    PIX *pix = nullptr;
    explicit Fixture(IL_IMAGE img) : il(img), pix(ToPix(img)) {}
    ~Fixture() {
        IL_FreeImage(il);
        pixDestroy(&pix);
    }
};

Fixture &Card() {
    static Fixture f([] {
        DocSpec s;
        s.dpi = 300;
        s.angle = 4;
        return MakeDocScan(s);
    }());
    return f;
}

// Tinted A4 form with black text and three red stamps.
Fixture &Form() {
    static Fixture f(RgbPage(2480, 3508, [](int x, int y) -> Rgb {
        // Stamps are tested before text, so red covers the lines beneath. Around (1600, 600) a
        // radius of 80 gives the solid disc and 200 the ring, while 150 falls through to text or
        // paper.
        for (const int cy : {600, 1700, 2900}) {
            const double r = std::hypot(x - 1600.0, double(y - cy));
            if ((r > 190 && r < 215) || r < 90) return {215, 35, 45};
        }
        // Cells of 30 px form words of five cells and a gap of one: x = 360 to 509 is dark, 510 to
        // 539 is paper.
        if (x > 200 && x < 2280 && y % 60 < 22 && (x / 30) % 6 != 5) return {20, 22, 28};
        return {250, 245, 240};
    }, IL_FLAG_PAD4, 300));
    return f;
}

void OursCard(benchmark::State &st) {
    Fixture &f = Card();
    IL_IDDOC_PARAM p{};
    p.nSize = sizeof p;
    p.bAuto = 1;
    p.nKind = 1;
    for (auto _ : st) {
        IL_IMAGE out = nullptr;
        benchmark::DoNotOptimize(IL_DetectIdDocument(f.il, &p, &out));
        IL_FreeImage(out);
    }
}
// Leptonica: binarise, skew, largest rectangle of the closed card, then
// straighten and scale the clip to the card size.
void LeptCard(benchmark::State &st) {
    Fixture &f = Card();
    for (auto _ : st) {
        PIX *gray = pixConvertRGBToLuminance(f.pix);
        PIX *bin = pixThresholdToBinary(gray, 235);
        float angle = 0, conf = 0;
        pixFindSkew(bin, &angle, &conf);
        // Three reductions by 2 shrink the page by 8 each way; at level 1 one set pixel out of
        // four is enough to keep the result set.
        PIX *small = pixReduceRankBinaryCascade(bin, 1, 1, 1, 0);
        PIX *closed = pixCloseBrick(nullptr, small, 9, 9);
        BOX *box = nullptr;
        pixFindLargestRectangle(closed, 1, &box, nullptr);
        PIX *out = nullptr;
        if (box) {
            // Brings the box back from the reduced image to page pixels; the factor must match the
            // three halvings above.
            BOX *full = boxTransform(box, 0, 0, 8.0f, 8.0f);
            PIX *clip = pixClipRectangle(f.pix, full, nullptr);
            // pixFindSkew reports degrees, while pixRotate takes radians.
            PIX *rot = clip ? pixRotate(clip, angle * 3.14159265f / 180, L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, 0, 0)
                            : nullptr;
            out = rot ? pixScaleToSize(rot, 1012, 638) : nullptr;
            pixDestroy(&rot);
            pixDestroy(&clip);
            boxDestroy(&full);
        }
        benchmark::DoNotOptimize(out);
        pixDestroy(&out);
        boxDestroy(&box);
        pixDestroy(&closed);
        pixDestroy(&small);
        pixDestroy(&bin);
        pixDestroy(&gray);
    }
}

void OursRedDrop(benchmark::State &st) {
    Fixture &f = Form();
    IL_DROPCOLOR_PARAM p{0, 1, 0, 0, 0.0f, 0.0f, 0.999f, 0.999f};
    for (auto _ : st) {
        IL_IMAGE out = nullptr;
        benchmark::DoNotOptimize(IL_DropColorEx(f.il, &out, &p));
        IL_FreeImage(out);
    }
}
// Leptonica: pixels of strong colour magnitude take their smallest channel.
void LeptRedDrop(benchmark::State &st) {
    Fixture &f = Form();
    for (auto _ : st) {
        PIX *mag = pixColorMagnitude(f.pix, 0, 0, 0, L_MAX_DIFF);
        PIX *mask = pixThresholdToBinary(mag, 100);
        // The threshold sets pixels whose magnitude is below 100, the near-neutral ones. Inverting
        // selects the coloured ones: stamp red spreads 215 - 35 = 180, paper only 250 - 240 = 10.
        pixInvert(mask, mask);
        PIX *low = pixConvertRGBToGrayMinMax(f.pix, L_CHOOSE_MIN);
        PIX *low32 = pixConvertTo32(low);
        // pixCombineMasked writes into its first argument, so it works on a copy and the shared
        // page survives for the next pass.
        PIX *out = pixCopy(nullptr, f.pix);
        pixCombineMasked(out, low32, mask);
        benchmark::DoNotOptimize(out);
        pixDestroy(&out);
        pixDestroy(&low32);
        pixDestroy(&low);
        pixDestroy(&mask);
        pixDestroy(&mag);
    }
}

void OursWhitenOtsu(benchmark::State &st) {
    Fixture &f = Form();
    for (auto _ : st) {
        IL_IMAGE out = nullptr;
        benchmark::DoNotOptimize(IL_WhitenByOtsu(f.il, &out, {3, 1, 200, 20}));
        IL_FreeImage(out);
    }
}
void OursWhitenModel(benchmark::State &st) {
    Fixture &f = Form();
    for (auto _ : st) {
        IL_IMAGE out = nullptr;
        benchmark::DoNotOptimize(IL_WhitenByColorModel(f.il, &out, {32, 32, 0.7f, 0, 3.0f, 0, 1, 200, 20}));
        IL_FreeImage(out);
    }
}
// Leptonica: Otsu on the gray page, the light side painted white.
void LeptWhiten(benchmark::State &st) {
    Fixture &f = Form();
    for (auto _ : st) {
        PIX *gray = pixConvertRGBToGray(f.pix, 0.333f, 0.334f, 0.333f);
        PIX *bin = nullptr;
        // The 4000 px tile is larger than the 2480 x 3508 page, so there is one tile and thus one
        // global threshold.
        pixOtsuAdaptiveThreshold(gray, 4000, 4000, 0, 0, 0.0f, nullptr, &bin);
        // Thresholding sets the dark pixels; the paint below needs the light ones.
        pixInvert(bin, bin);
        PIX *out = pixCopy(nullptr, f.pix);
        pixSetMasked(out, bin, 0xffffff00);
        benchmark::DoNotOptimize(out);
        pixDestroy(&out);
        pixDestroy(&bin);
        pixDestroy(&gray);
    }
}

}  // namespace

BENCHMARK(OursCard)->Unit(benchmark::kMillisecond);
BENCHMARK(LeptCard)->Unit(benchmark::kMillisecond);
BENCHMARK(OursRedDrop)->Unit(benchmark::kMillisecond);
BENCHMARK(LeptRedDrop)->Unit(benchmark::kMillisecond);
BENCHMARK(OursWhitenOtsu)->Unit(benchmark::kMillisecond);
BENCHMARK(OursWhitenModel)->Unit(benchmark::kMillisecond);
BENCHMARK(LeptWhiten)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
