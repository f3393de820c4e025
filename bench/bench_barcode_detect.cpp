// Barcode detection on an A4 300-dpi page (2480 x 3508) with text lines and
// six symbols made by zint (two Data Matrix, a QR code, Code 128, EAN-13 and
// a turned Code 39), gray and colour:
//   TwoD*      the 2-D detector beside Leptonica's chain (pixOtsuAdaptiveThreshold
//              over the page, pixCloseSafeBrick 7 x 7, pixConnCompBB)
//   OneD*      both passes of the 1-D detector beside zbar scanning the page
//   Candidate  IL_FindCandidateRegions alone
//   Sharpen*   the PDF417 detector's sharpened gray plane (type-2 preprocessing:
//              12 blur passes) beside Leptonica's unsharp mask of the page
//   LocalMask  the PDF417 detector's local-deviation mask (radius 20, weight 10)
//              beside Leptonica's Sauvola threshold of the page
#include <zbar.h>
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench_page.h"
#include "bench_detect.h"
#include "bench_symbols.h"
#include "oned_detect.h"
#include "twod_detect.h"

namespace {

using namespace BarcodeDetector;

// Times barcode detection and its image preparation against Leptonica and zbar on one synthetic
// page. The page is built once as gray bytes, and the inputs for the different libraries are made
// from those same bytes, so the timings compare like with like. Inputs are prepared before the
// timed loop, while results are created and freed inside it, so the cost of allocation counts on
// both sides. Counters such as components, symbols and regions show what the last iteration found.
struct Page {
    std::vector<uint8_t> gray;  // kW x kH
    // One byte per pixel, 2480 x 3508 = 8,699,840 bytes. The paper is drawn over the full page
    // first, because the symbols placed afterwards must overwrite it.
    Page() : gray(size_t(benchpage::kW) * benchpage::kH) {
        for (uint32_t y = 0; y < benchpage::kH; ++y)
            for (uint32_t x = 0; x < benchpage::kW; ++x) gray[size_t(y) * benchpage::kW + x] = benchsym::Paper(x, y);
        // Symbols sit on white boxes cut out of the text.
        Place({"-b", "71", "--vers=11", "-d", "BENCH DATA MATRIX 1", "--scale=3"}, 300, 400, false);
        Place({"-b", "71", "--vers=13", "-d", "BENCH DATA MATRIX 2", "--scale=3"}, 1500, 400, false);
        Place({"-b", "58", "-d", "BENCH QR CODE", "--scale=4"}, 300, 1300, false);
        Place({"-b", "20", "-d", "BENCH-CODE128-0123", "--notext", "--scale=2"}, 1200, 1400, false);
        Place({"-b", "13", "-d", "590123412345", "--notext", "--scale=3"}, 400, 2400, false);
        // The only symbol placed turned, so the page holds linear bars in two directions.
        Place({"-b", "8", "-d", "BENCH-39-77", "--notext", "--scale=2"}, 1700, 2200, true);
    }
    void Place(std::vector<std::string> args, uint32_t x0, uint32_t y0, bool turned) {
        benchsym::Place(gray, std::move(args), x0, y0, turned);
    }
    // Gives the value of one channel at a pixel. Channels 0 and 1 return the gray byte and channel
    // 2 returns nine tenths of it, so 255 becomes 229. The product is computed as int, up to 2295,
    // and is narrowed only after the division.
    uint8_t At(uint32_t x, uint32_t y, int c) const {
        const uint8_t v = gray[size_t(y) * benchpage::kW + x];
        return c == 2 ? uint8_t(v * 9 / 10) : v;  // a faint tint in colour
    }
};

// The static is built on the first call and shared by later benchmarks. Callers reach it before
// their timed loop, so generating the symbols is not measured.
const Page &ThePage() {
    static const Page p;
    return p;
}

IL_IMAGE IlPage(int type) {
    const Page &p = ThePage();
    // Capturing by reference is sound because p refers to the static page, which outlives the
    // call.
    return benchpage::MakeIl(type, [&](uint32_t x, uint32_t y, int c) { return p.At(x, y, c); });
}

void TwoDGray(benchmark::State &st) { benchdetect::Run<CTwoDBarcodeDetect>(st, IlPage(IL_TYPE_GRAY8)); }
void TwoDColour(benchmark::State &st) { benchdetect::Run<CTwoDBarcodeDetect>(st, IlPage(IL_TYPE_RGB24)); }
void OneDGray(benchmark::State &st) { benchdetect::Run<COneDBarcodeDetect>(st, IlPage(IL_TYPE_GRAY8)); }
void OneDColour(benchmark::State &st) { benchdetect::Run<COneDBarcodeDetect>(st, IlPage(IL_TYPE_RGB24)); }

void LeptTwoDChain(benchmark::State &st, int depth) {
    const Page &p = ThePage();
    PIX *src = benchpage::MakePix(depth, [&](uint32_t x, uint32_t y, int c) { return p.At(x, y, c); });
    int boxes = 0;
    for (auto _ : st) {
        // The colour weights add up to 1, so a neutral pixel keeps its level. For gray input
        // pixClone only adds a reference, which lets the pixDestroy below run the same way for
        // both depths without destroying src.
        PIX *gray = depth == 32 ? pixConvertRGBToGray(src, 0.3f, 0.5f, 0.2f) : pixClone(src);
        PIX *bin = nullptr;
        // A tile as large as the page gives a single Otsu threshold for all of it, and the two
        // zeros switch off smoothing between tiles.
        pixOtsuAdaptiveThreshold(gray, benchpage::kW, benchpage::kH, 0, 0, 0.1f, nullptr, &bin);
        // A 7 x 7 closing bridges gaps of up to 6 pixels, so the modules or bars of a symbol merge
        // into one component. A null destination makes Leptonica return a new image.
        PIX *closed = pixCloseSafeBrick(nullptr, bin, 7, 7);
        // With 8-connectivity, pixels that touch only at a corner belong to the same component.
        BOXA *b = pixConnCompBB(closed, 8);
        boxes = boxaGetCount(b);
        boxaDestroy(&b);
        pixDestroy(&closed);
        pixDestroy(&bin);
        pixDestroy(&gray);
    }
    st.counters["components"] = boxes;
    pixDestroy(&src);
}
void LeptTwoDGray(benchmark::State &st) { LeptTwoDChain(st, 8); }
void LeptTwoDColour(benchmark::State &st) { LeptTwoDChain(st, 32); }

void ZbarScan(benchmark::State &st) {
    const Page &p = ThePage();
    zbar::zbar_image_scanner_t *sc = zbar::zbar_image_scanner_create();
    // ZBAR_NONE applies the setting to all symbologies, so the scan is not limited to the linear
    // codes on the page. The scanner is set up once, outside the timing.
    zbar::zbar_image_scanner_set_config(sc, zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 1);
    int symbols = 0;
    for (auto _ : st) {
        zbar::zbar_image_t *img = zbar::zbar_image_create();
        zbar::zbar_image_set_format(img, zbar_fourcc('Y', '8', '0', '0'));
        zbar::zbar_image_set_size(img, benchpage::kW, benchpage::kH);
        // The null cleanup handler leaves the pixels with the page: zbar reads them in place, and
        // destroying the image frees only its wrapper. The Y800 format fits because the buffer is
        // 8-bit gray with no row padding.
        zbar::zbar_image_set_data(img, p.gray.data(), p.gray.size(), nullptr);
        symbols = zbar::zbar_scan_image(sc, img);
        zbar::zbar_image_destroy(img);
    }
    st.counters["symbols"] = symbols;
    zbar::zbar_image_scanner_destroy(sc);
}

void Candidate(benchmark::State &st) {
    IL_IMAGE page = IlPage(IL_TYPE_GRAY8);
    const IL_CANDIDATE_PARAM settings = LinearSearchSettings(-20);
    int count = 0;
    for (auto _ : st) {
        IL_CANDIDATE_REGION_LIST list{};
        IL_FindCandidateRegions(page, &settings, &list);
        // The count is read before the list is freed, as it is reported after the loop.
        count = list.count;
        IL_FreeRectList(&list);
    }
    st.counters["regions"] = count;
    IL_FreeImage(page);
}

// The parameter record matches the one VariantAntiShadow uses. The output pointer starts as null
// in each iteration and its image is freed there, so memory does not grow with the iteration
// count.
void Sharpen(benchmark::State &st, int type) {
    IL_IMAGE page = IlPage(type);
    const IL_PREPROCESS_PARAM rec{8, 2};
    for (auto _ : st) {
        IL_IMAGE out = nullptr;
        IL_PreprocessByType(page, &rec, &out);
        IL_FreeImage(out);
    }
    IL_FreeImage(page);
}
void SharpenGray(benchmark::State &st) { Sharpen(st, IL_TYPE_GRAY8); }
void SharpenColour(benchmark::State &st) { Sharpen(st, IL_TYPE_RGB24); }

void LeptUnsharp(benchmark::State &st, int depth) {
    const Page &p = ThePage();
    PIX *src = benchpage::MakePix(depth, [&](uint32_t x, uint32_t y, int c) { return p.At(x, y, c); });
    for (auto _ : st) {
        // Half-width 2 means a 5 x 5 average, and 0.7 of the difference from it is added back: a
        // pixel of 100 in surroundings averaging 120 becomes 86.
        PIX *u = pixUnsharpMasking(src, 2, 0.7f);
        pixDestroy(&u);
    }
    pixDestroy(&src);
}
void LeptUnsharpGray(benchmark::State &st) { LeptUnsharp(st, 8); }
void LeptUnsharpColour(benchmark::State &st) { LeptUnsharp(st, 32); }

void LocalMask(benchmark::State &st) {
    IL_IMAGE page = IlPage(IL_TYPE_GRAY8);
    // Zeroes the whole record first, so fields not set below do not hold stray values.
    IL_THRESHOLD_PARAM p{};
    p.radius = 20;
    p.weight = 10;
    p.mode = 1;
    for (auto _ : st) {
        IL_IMAGE out = nullptr;
        IL_ThresholdEx(page, &out, p);
        IL_FreeImage(out);
    }
    IL_FreeImage(page);
}

void LeptSauvola(benchmark::State &st) {
    const Page &p = ThePage();
    PIX *src = benchpage::MakePix(8, [&](uint32_t x, uint32_t y, int c) { return p.At(x, y, c); });
    for (auto _ : st) {
        PIX *bin = nullptr;
        // Half-width 20 gives a 41 x 41 window, matching the radius in LocalMask. The null
        // arguments decline the intermediate images, so only the binary result has to be freed.
        pixSauvolaBinarize(src, 20, 0.35f, 0, nullptr, nullptr, nullptr, &bin);
        pixDestroy(&bin);
    }
    pixDestroy(&src);
}

}  // namespace

// Registration order is report order, so most detector timings stand directly beside their
// reference and can be compared line by line.
BENCHMARK(TwoDGray)->Unit(benchmark::kMillisecond);
BENCHMARK(LeptTwoDGray)->Unit(benchmark::kMillisecond);
BENCHMARK(TwoDColour)->Unit(benchmark::kMillisecond);
BENCHMARK(LeptTwoDColour)->Unit(benchmark::kMillisecond);
BENCHMARK(OneDGray)->Unit(benchmark::kMillisecond);
BENCHMARK(OneDColour)->Unit(benchmark::kMillisecond);
BENCHMARK(ZbarScan)->Unit(benchmark::kMillisecond);
BENCHMARK(Candidate)->Unit(benchmark::kMillisecond);
BENCHMARK(SharpenGray)->Unit(benchmark::kMillisecond);
BENCHMARK(LeptUnsharpGray)->Unit(benchmark::kMillisecond);
BENCHMARK(SharpenColour)->Unit(benchmark::kMillisecond);
BENCHMARK(LeptUnsharpColour)->Unit(benchmark::kMillisecond);
BENCHMARK(LocalMask)->Unit(benchmark::kMillisecond);
BENCHMARK(LeptSauvola)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
