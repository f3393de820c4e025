// A4 pages at 300 dpi, gray and colour (text with a red stamp, and a blank
// sheet with scanner noise): the blank-page test as the SDK calls it,
// automatic colour detection with the SDK's record and background removal with
// the SDK's call, each beside Leptonica's nearest operation (a thresholded
// pixel count of the page reduced to 75 dpi; reduction with a colour
// fraction; pixBackgroundNorm).
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <cstdio>

#include "bench_page.h"
#include "test_proc_pages.h"
#include "zuvedezo.h"

namespace {

using benchpage::ToPix;

// Builds the page on which colour detection and background removal are timed. MakeScannedPage
// draws it, and only the colour variant gets coloured ink added, so the gray page has nothing but
// text.
IL_IMAGE TextPage(int type) {
    PageSpec s;
    s.type = type;
    s.dpi = 300;
    s.margin = 5;
    IL_IMAGE img = MakeScannedPage(s, nullptr);
    if (type == IL_TYPE_RGB24) {
        // A red stamp ring near the foot of the page.
        const int cx = int(img->block->width) * 3 / 4, cy = int(img->block->height) * 4 / 5;
        for (int y = cy - 160; y <= cy + 160; ++y) {
            uint8_t *row = IL_Row(img, uint32_t(y));
            for (int x = cx - 160; x <= cx + 160; ++x) {
                // The ring test works on squared distances and needs no square root: a pixel 150
                // to the right of the centre gives 22500, which lies between 140 squared (19600)
                // and 160 squared (25600), and is painted.
                const int d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                if (d2 <= 160 * 160 && d2 >= 140 * 140) row[3 * x] = 200, row[3 * x + 1] = 40, row[3 * x + 2] = 40;
            }
        }
    }
    return img;
}

IL_IMAGE BlankSheet(int type) {
    const uint32_t w = 2480, h = 3508;
    IL_IMAGE img = IL_CreateImage(type, nullptr, w, 0, h, 300, 300, IL_FLAG_PAD4, 0);
    // Bytes per pixel, so that in the colour sheet each channel gets its own noise value instead
    // of a shared gray one.
    const int K = type == IL_TYPE_RGB24 ? 3 : 1;
    uint32_t s = 7;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t *row = IL_Row(img, y);
        for (uint32_t x = 0; x < w * uint32_t(K); ++x) {
            // Unsigned arithmetic wraps at 32 bits, and the fixed seed gives the same sheet on
            // every run. The top three bits add 0 to 7, so bytes stay within 246 to 253; the first
            // step gives 1025555898, whose top bits are 1, hence 247.
            s = s * 1664525u + 1013904223u;
            row[x] = uint8_t(246 + (s >> 29));
        }
    }
    return img;
}

// Members are initialised in the order they are declared, so both images must stay above the PIX
// copies that ToPix makes from them. The set is kept until the process ends.
struct Pages {
    IL_IMAGE text = nullptr, blank = nullptr;
    PIX *text_pix = nullptr, *blank_pix = nullptr;
    explicit Pages(int type)
        : text(TextPage(type)), blank(BlankSheet(type)), text_pix(ToPix(text)), blank_pix(ToPix(blank)) {}
};

Pages &Of(int type) {
    // Both sets are built at the first call, whichever type is asked for. The benchmarks call this
    // ahead of their loops, which keeps the drawing and conversion out of the timings.
    static Pages gray(IL_TYPE_GRAY8), colour(IL_TYPE_RGB24);
    return type == IL_TYPE_RGB24 ? colour : gray;
}

// The argument comes from the registrations at the end: Arg(0) selects gray and Arg(1) colour.
int TypeOf(const benchmark::State &st) { return st.range(0) ? IL_TYPE_RGB24 : IL_TYPE_GRAY8; }

void Label(benchmark::State &st) { st.SetLabel(st.range(0) ? "colour" : "gray"); }

// Blank test on a blank sheet: every strip is examined.
void BM_BlankTest_Il(benchmark::State &st) {
    IL_IMAGE page = Of(TypeOf(st)).blank;
    const IL_BLANKPAGE_PARAM p = {16, 7, 21, 21};
    for (auto _ : st) {
        uint32_t blank = 0;
        // The verdict is reset for each round and must come back nonzero, so a failed call or a
        // "not blank" answer is reported as an error and not as a plain timing.
        if (IL_RemoveBlankPage(page, &p, &blank) != 0 || !blank) st.SkipWithError("verdict");
        benchmark::DoNotOptimize(blank);
    }
    Label(st);
}

void BM_BlankTest_Lept(benchmark::State &st) {
    PIX *page = Of(TypeOf(st)).blank_pix;
    for (auto _ : st) {
        // A quarter in each direction turns the 2480 x 3508 sheet into 620 x 877.
        PIX *small = pixScaleAreaMap(page, 0.25f, 0.25f);
        // pixClone only adds a reference to the same picture, so the gray path still needs both
        // pixDestroy calls below to balance.
        PIX *gray = pixGetDepth(small) == 32 ? pixConvertRGBToLuminance(small) : pixClone(small);
        // Pixels darker than 200 become set bits. The sheet's noise averages at least 246, so the
        // count to expect is 0.
        PIX *bin = pixThresholdToBinary(gray, 200);
        l_int32 count = 0;
        pixCountPixels(bin, &count, nullptr);
        benchmark::DoNotOptimize(count);
        pixDestroy(&bin);
        pixDestroy(&gray);
        pixDestroy(&small);
    }
    Label(st);
}

void BM_ColorDetect_Il(benchmark::State &st) {
    IL_IMAGE page = Of(TypeOf(st)).text;
    const IL_COLORDETECT_PARAM p = {36, 480, 20, 45, 100, 5, 5, 8, 8};
    for (auto _ : st) {
        // Only the return code is checked; the detected mode is handed to DoNotOptimize and not
        // compared with the page's type.
        uint32_t mode = 99;
        if (IL_AutoColorDetect(page, &p, &mode) != 0) st.SkipWithError("detect");
        benchmark::DoNotOptimize(mode);
    }
    Label(st);
}

void BM_ColorDetect_Lept(benchmark::State &st) {
    PIX *page = Of(TypeOf(st)).text_pix;
    // One factor for both axes keeps the page's proportions at a width of 480; a page 2480 wide
    // would need about 0.194.
    const float f = 480.0f / float(pixGetWidth(page));
    for (auto _ : st) {
        PIX *small = pixScaleAreaMap(page, f, f);
        // pixColorFraction works on 32-bit pictures only, so the gray page is measured with a
        // histogram, and the two Leptonica figures stand for different work.
        if (pixGetDepth(small) == 32) {
            l_float32 pix_fract = 0, colour_fract = 0;
            // Pixels darker than 20 or lighter than 245 are left out. A full stamp pixel of 200,
            // 40, 40 spans 160 between its channels, above the limit of 30, and counts as colour.
            pixColorFraction(small, 20, 245, 30, 1, &pix_fract, &colour_fract);
            benchmark::DoNotOptimize(colour_fract);
        } else {
            NUMA *hist = pixGetGrayHistogram(small, 1);
            benchmark::DoNotOptimize(hist);
            numaDestroy(&hist);
        }
        pixDestroy(&small);
    }
    Label(st);
}

void BM_RemoveBackground_Il(benchmark::State &st) {
    IL_IMAGE page = Of(TypeOf(st)).text;
    for (auto _ : st) {
        IL_IMAGE out = nullptr;
        if (IL_RemoveBackground(page, &out, 255, 10, 30, 0) != 0) st.SkipWithError("remove");
        // The result is freed inside the timed loop, just as the Leptonica counterpart destroys
        // its own.
        IL_FreeImage(out);
    }
    Label(st);
}

void BM_RemoveBackground_Lept(benchmark::State &st) {
    PIX *page = Of(TypeOf(st)).text_pix;
    for (auto _ : st) {
        // Tiles are 10 x 15, or 150 pixels, and one needs at least 50 background pixels (100 or
        // lighter) to get its own estimate; the others are filled in from neighbours. The
        // background is then mapped to 255.
        PIX *out = pixBackgroundNorm(page, nullptr, nullptr, 10, 15, 100, 50, 255, 2, 1);
        benchmark::DoNotOptimize(out);
        pixDestroy(&out);
    }
    Label(st);
}

}  // namespace

BENCHMARK(BM_BlankTest_Il)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlankTest_Lept)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColorDetect_Il)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColorDetect_Lept)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveBackground_Il)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveBackground_Lept)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
