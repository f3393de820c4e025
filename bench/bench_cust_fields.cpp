// Document crop and deskew, two-page alignment, background whitening (slot
// 17) and ruling-line removal (slot 21) on 300-dpi generated pages (A4 table,
// A4 cross-mark pair, passport page), each beside Leptonica's nearest chain on
// the same page in the same binary. Goals: crop and alignment <= 2 x, slot 17
// <= 1.5 x, slot 21 <= 2 x. Slots 17 and 21 and Leptonica's chains take the
// 8-bit gray page.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "zuvedezo.h"

namespace {

// Runs the generator in a new folder and reads each page named in its list, in list order. The
// result is empty when the folder cannot be made or the generator fails. The caller owns the
// images.
std::vector<IL_IMAGE> Load(const std::string &args) {
    std::vector<IL_IMAGE> out;
    // mkdtemp writes the folder name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/bench_custf.XXXXXX";
    if (!mkdtemp(dir)) return out;
    // The generator's standard output goes into a file inside the same folder, which is then read
    // line by line as image paths.
    const std::string cmd = std::string("/usr/bin/python3 ") + QVX_FORMS_GENERATOR + " " + dir + " --dpi 300 --seed 12 " +
                            args + " > " + dir + "/list";
    if (std::system(cmd.c_str()) != 0) return out;
    FILE *f = std::fopen((std::string(dir) + "/list").c_str(), "r");
    char path[512] = {};
    while (f && std::fgets(path, sizeof path, f)) {
        // Cuts the line end that fgets keeps. Without a line end, strcspn gives the string length
        // and the zero lands on the existing one.
        path[std::strcspn(path, "\n")] = 0;
        IL_IMAGE img = nullptr;
        int format = -1;
        // A page that cannot be read is left out, so the ones after it move up in the vector.
        if (IL_ReadImage(&img, path, &format, 0, 0, 0, nullptr, nullptr) == 0) out.push_back(img);
    }
    if (f) std::fclose(f);
    // The images are in memory by now, so the folder can go.
    std::system((std::string("rm -rf ") + dir).c_str());
    return out;
}

// The same page for Leptonica: 32-bit colour, 8-bit gray and 1-bit (Otsu).
struct Pix {
    // Inside this namespace the name hides Leptonica's own struct Pix, while PIX still means
    // Leptonica's type.
    PIX *rgb = nullptr, *gray = nullptr, *bin = nullptr;
};

Pix ToPix(IL_IMAGE img) {
    Pix p;
    const uint32_t W = img->block->width, H = img->block->height;
    p.rgb = pixCreate(int(W), int(H), 32);
    for (uint32_t y = 0; y < H; ++y) {
        const uint8_t *s = IL_Row(img, y);
        // The word count per line is in 32-bit units, which fits the l_uint32 pointer.
        l_uint32 *d = pixGetData(p.rgb) + size_t(y) * pixGetWpl(p.rgb);
        for (uint32_t x = 0; x < W; ++x) composeRGBPixel(s[3 * x], s[3 * x + 1], s[3 * x + 2], d + x);
    }
    p.gray = pixConvertRGBToLuminance(p.rgb);
    l_int32 t = 128;
    // A score fraction of 0.0 asks for the plain Otsu split, and the factor 1 uses every pixel.
    pixSplitDistributionFgBg(p.gray, 0.0, 1, &t, nullptr, nullptr, 0);
    p.bin = pixThresholdToBinary(p.gray, t);
    return p;
}

// Entries of pages and pix with the same index show the same page. The struct holds plain
// pointers, so copying it shares the images.
struct Set {
    std::vector<IL_IMAGE> pages;
    std::vector<Pix> pix;
    IL_IMAGE gray = nullptr;  // the first page, 8-bit
};

// Builds a page set on first use and keeps it until the process ends, so repeated calls of a
// benchmark function do not run the generator again. Names other than passport and pair give the
// A4 table. References stay valid because std::map does not move its elements.
Set &Get(const std::string &name) {
    static std::map<std::string, Set> sets;
    auto it = sets.find(name);
    if (it != sets.end()) return it->second;
    // The static initialiser runs once, ahead of the first Load.
    static bool registered = [] {
        IL_VERSION v = {1, 105, {0, 0, 0, 0}};
        return IL_Register(&v) == 0;
    }();
    (void)registered;
    Set s;
    s.pages = Load(name == "passport" ? "--kind passport" : name == "pair" ? "--kind pair" : "--kind table --a4");
    for (IL_IMAGE p : s.pages) s.pix.push_back(ToPix(p));
    if (!s.pages.empty()) IL_ConvertToGray(s.pages[0], &s.gray, 3);
    return sets.emplace(name, s).first->second;
}

void CropAndDeskew(benchmark::State &st) {
    // Pages are made here, outside the timed loop.
    Set &s = Get("passport");
    for (auto _ : st) {
        IL_IMAGE out = nullptr;
        if (IL_CropAndDeskewDocument(s.pages[0], 1040, 738, &out) != 0) st.SkipWithError("no document");
        IL_FreeImage(out);
    }
}

void LeptSkewRotateScale(benchmark::State &st) {
    Set &s = Get("passport");
    const Pix &p = s.pix[0];
    for (auto _ : st) {
        l_float32 angle = 0, conf = 0;
        // The angle is searched on the 1-bit page, while the rotation below works on the colour
        // page.
        pixFindSkew(p.bin, &angle, &conf);
        PIX *r = pixRotate(p.rgb, -angle * 3.14159265f / 180.0f, L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, 0, 0);
        // Uses the same 1040 x 738 target as CropAndDeskew, so both rows end with an image of
        // equal size.
        PIX *sc = pixScaleToSize(r, 1040, 738);
        benchmark::DoNotOptimize(sc);
        pixDestroy(&sc);
        pixDestroy(&r);
    }
}

void AlignPair(benchmark::State &st) {
    Set &s = Get("pair");
    for (auto _ : st) {
        IL_IMAGE a = nullptr, b = nullptr;
        IL_ALIGN_PARAM p{};
        p.size = sizeof p;
        // The result starts with its own size, like the parameter block above, and then carries
        // the addresses where the two aligned pages go.
        IL_ALIGN_RESULT r{sizeof r, &a, &b};
        if (IL_AlignPagePair(s.pages[0], s.pages[1], &p, &r) != 0) st.SkipWithError("not aligned");
        IL_FreeImage(a);
        IL_FreeImage(b);
    }
}

void LeptDeskewBothAndScale(benchmark::State &st) {
    Set &s = Get("pair");
    for (auto _ : st) {
        // If no turn is needed Leptonica returns another reference to the input, so the result is
        // destroyed in either case and the cached page survives.
        PIX *a = pixFindSkewAndDeskew(s.pix[0].rgb, 2, nullptr, nullptr);
        PIX *b = pixFindSkewAndDeskew(s.pix[1].rgb, 2, nullptr, nullptr);
        PIX *sc = pixScaleToSize(b, pixGetWidth(a), pixGetHeight(a));
        benchmark::DoNotOptimize(sc);
        pixDestroy(&sc);
        pixDestroy(&b);
        pixDestroy(&a);
    }
}

void WhitenBackground(benchmark::State &st) {
    Set &s = Get("form");
    // The table holds untyped entries, so the cast must match the slot's real signature. The
    // lookup is done once, outside the timing.
    auto slot17 = reinterpret_cast<IL_CUST_WHITEN_FN>(IL_GetCustFunctionTable()[17]);
    for (auto _ : st) {
        IL_IMAGE out = nullptr;
        slot17(s.gray, &out);
        IL_FreeImage(out);
    }
}

void LeptBackgroundNormThreshold(benchmark::State &st) {
    Set &s = Get("form");
    for (auto _ : st) {
        PIX *n = pixBackgroundNormSimple(s.pix[0].gray, nullptr, nullptr);
        // The normalisation brings the background near 200 by default, which is why one fixed
        // level of 160 can serve the whole page.
        PIX *b = pixThresholdToBinary(n, 160);
        benchmark::DoNotOptimize(b);
        pixDestroy(&b);
        pixDestroy(&n);
    }
}

void RemoveRulingLines(benchmark::State &st) {
    Set &s = Get("form");
    auto slot21 = reinterpret_cast<IL_CUST_RULING_FN>(IL_GetCustFunctionTable()[21]);
    for (auto _ : st) {
        IL_IMAGE out = nullptr;
        // The value is widened to 64 bits before the shift, since shifting a 32-bit int by 32 is
        // undefined. The argument is 4294967296.
        slot21(s.gray, &out, uint64_t(1) << 32);
        IL_FreeImage(out);
    }
}

void LeptLineOpening(benchmark::State &st) {
    Set &s = Get("form");
    for (auto _ : st) {
        // Opening with a brick 1 wide and 50 high keeps only vertical runs of at least 50 pixels,
        // about 4.2 mm at 300 dpi.
        PIX *h = pixMorphSequence(s.pix[0].bin, "o1.50", 0);
        benchmark::DoNotOptimize(h);
        pixDestroy(&h);
    }
}

}  // namespace

BENCHMARK(CropAndDeskew)->Unit(benchmark::kMillisecond);
BENCHMARK(LeptSkewRotateScale)->Unit(benchmark::kMillisecond);
BENCHMARK(AlignPair)->Unit(benchmark::kMillisecond);
BENCHMARK(LeptDeskewBothAndScale)->Unit(benchmark::kMillisecond);
BENCHMARK(WhitenBackground)->Unit(benchmark::kMillisecond);
BENCHMARK(LeptBackgroundNormThreshold)->Unit(benchmark::kMillisecond);
BENCHMARK(RemoveRulingLines)->Unit(benchmark::kMillisecond);
BENCHMARK(LeptLineOpening)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
