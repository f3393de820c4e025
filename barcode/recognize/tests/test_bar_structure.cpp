// The look at a region before the engines are asked for symbols read along
// scan lines: every symbol the engines could read stays, in whatever state a
// scan leaves it; regions without bars are dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "bar_structure.h"
#include "recognize_test_util.h"

using namespace BarcodeRecognizeObject;
using namespace ZEQBarcode;
using dtest::Image;

namespace {

const std::vector<tagZEQBARCODE_BARCODETYPE> kLinear = {
    ZEQBARCODE_TYPE_CODABAR, ZEQBARCODE_TYPE_CODE_39, ZEQBARCODE_TYPE_CODE_93, ZEQBARCODE_TYPE_CODE_128,
    ZEQBARCODE_TYPE_EAN_8,   ZEQBARCODE_TYPE_EAN_13,  ZEQBARCODE_TYPE_ITF,     ZEQBARCODE_TYPE_RSS_14,
    ZEQBARCODE_TYPE_RSS_EXPANDED, ZEQBARCODE_TYPE_UPC_A, ZEQBARCODE_TYPE_UPC_E, ZEQBARCODE_TYPE_UPC_EAN_EXTENSION};

// What the "OneD" regions of an every-type request are asked for.
std::vector<tagZEQBARCODE_BARCODETYPE> OneDGroup() {
    auto v = kLinear;
    v.push_back(ZEQBARCODE_TYPE_AZTEC);
    v.push_back(ZEQBARCODE_TYPE_MAXICODE);
    return v;
}

enum State { kClean, kNoisy, kBlurred, kSkewed, kTurned, kBluePaper, kFaint };
const char *const kStateNames[] = {"clean", "noisy", "blurred", "skewed 7 degrees", "turned", "on blue paper", "faint"};

Image Gray(uint32_t w, uint32_t h) { return dtest::Page(IL_TYPE_GRAY8, w, h, 300); }

void Noise(IL_IMAGE img, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0, 18);
    std::uniform_int_distribution<int> u(0, 999);
    for (uint32_t y = 0; y < img->block->height; ++y) {
        uint8_t *r = IL_Row(img, y);
        for (uint32_t x = 0; x < img->block->width; ++x) {
            const int v = u(rng);
            r[x] = v < 3 ? 0 : v > 996 ? 255 : uint8_t(std::clamp(int(r[x] + g(rng)), 0, 255));
        }
    }
}

Image Blurred(IL_IMAGE src) {
    const int w = int(src->block->width), h = int(src->block->height);
    Image out = Gray(uint32_t(w), uint32_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int s = 0, n = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (x + dx >= 0 && y + dy >= 0 && x + dx < w && y + dy < h)
                        s += IL_Row(src, uint32_t(y + dy))[x + dx], ++n;
            IL_Row(out.get(), uint32_t(y))[x] = uint8_t(s / n);
        }
    return out;
}

// Ink and paper mixed by the gray value: dark blue print on light blue.
Image OnBluePaper(IL_IMAGE src) {
    const uint32_t w = src->block->width, h = src->block->height;
    Image out(IL_CreateImage(IL_TYPE_RGB24, nullptr, w, 0, h, 300, 300, 0, 0));
    const int paper[3] = {150, 180, 235}, ink[3] = {20, 30, 90};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const int v = IL_Row(src, y)[x];
            for (int c = 0; c < 3; ++c) IL_Row(out.get(), y)[3 * x + c] = uint8_t((paper[c] * v + ink[c] * (255 - v)) / 255);
        }
    return out;
}

// The region as a scan gives it to the engines.
Image InState(const Image &symbol, State s) {
    switch (s) {
    case kClean: return Image(IL_CopyRect(symbol.get(), nullptr, 0, nullptr, nullptr));
    case kNoisy: {
        Image c(IL_CopyRect(symbol.get(), nullptr, 0, nullptr, nullptr));
        Noise(c.get(), 45);
        return c;
    }
    case kBlurred: return Blurred(symbol.get());
    case kSkewed: return Image(IL_Rotate_2(symbol.get(), 0xFFFFFF, 0, nullptr, nullptr, 7.0));
    case kTurned: return Image(IL_Rotate_2(symbol.get(), 0xFFFFFF, 0, nullptr, nullptr, 90.0));
    case kBluePaper: return OnBluePaper(symbol.get());
    case kFaint: {
        // Gray print, 40 levels below the paper.
        Image c(IL_CopyRect(symbol.get(), nullptr, 0, nullptr, nullptr));
        for (uint32_t y = 0; y < c->block->height; ++y)
            for (uint32_t x = 0; x < c->block->width; ++x) IL_Row(c.get(), y)[x] = uint8_t(200 + IL_Row(c.get(), y)[x] * 40 / 255);
        return c;
    }
    }
    return nullptr;
}

}  // namespace

TEST(BarStructure, SymbolsReadAlongScanLinesAreKeptInEveryState) {
    struct Sym {
        const char *name;
        std::vector<std::string> zint;
    };
    // The smallest of each kind, at the module sizes of 200 and 300 dpi pages.
    const Sym symbols[] = {
        {"ITF", {"-b", "3", "-d", "12"}},
        {"Code 39", {"-b", "8", "-d", "A"}},
        {"Code 93", {"-b", "25", "-d", "A"}},
        {"Code 128", {"-b", "20", "-d", "C128-Ab1"}},
        {"Codabar", {"-b", "18", "-d", "A1B"}},
        {"EAN-8", {"-b", "13", "-d", "1234567"}},
        {"EAN-13+2", {"-b", "13", "-d", "590123412345+12"}},
        {"UPC-E", {"-b", "37", "-d", "0123456"}},
        {"DataBar", {"-b", "29", "-d", "0123456789012"}},
        {"DataBar Exp", {"-b", "31", "-d", "[01]98898765432106[3202]012345"}},
        {"Aztec", {"-b", "92", "-d", "A"}},
        {"MaxiCode", {"-b", "57", "-d", "MAXICODE TEST", "--scale=0.75"}},
    };
    const int elements = ElementsToLookFor(OneDGroup());
    for (const Sym &sym : symbols)
        for (int scale : {2, 3}) {
            auto args = sym.zint;
            if (std::string(sym.name) != "MaxiCode") args.push_back("--scale=" + std::to_string(scale));
            const Image grown = rtest::Symbol(args, 3);
            ASSERT_TRUE(grown) << sym.name;
            // The detector's box, and the box grown by 3 pixels.
            const IL_RECT box = {3, 3, int(grown->block->width) - 3, int(grown->block->height) - 3};
            const Image tight(IL_CopyRect(grown.get(), &box, 0, nullptr, nullptr));
            // The grown box only adds paper: every state on the tight one.
            for (int margin : {0, 3}) {
                const Image &symbol = margin ? grown : tight;
                for (State s : {kClean, kNoisy, kBlurred, kSkewed, kTurned, kBluePaper, kFaint}) {
                    if (margin && s != kClean) continue;
                    const Image region = InState(symbol, s);
                    ASSERT_TRUE(region);
                    EXPECT_TRUE(MayHoldBars(region.get(), elements))
                        << sym.name << ", scale " << scale << ", margin " << margin << ", " << kStateNames[s];
                }
            }
        }
}

TEST(BarStructure, RegionsWithoutBarsAreDropped) {
    const int elements = ElementsToLookFor(OneDGroup());
    // Blank paper with a light gradient.
    Image blank = Gray(900, 30);
    for (uint32_t y = 0; y < 30; ++y)
        for (uint32_t x = 0; x < 900; ++x) IL_Row(blank.get(), y)[x] = uint8_t(235 - x * 15 / 900);
    // A ruled line across the region.
    Image rule = Gray(900, 30);
    for (uint32_t y = 14; y < 17; ++y) std::fill_n(IL_Row(rule.get(), y), 900, 0);
    // Strokes far apart across a 300-dpi page, as the detector takes for a
    // text line: bars never come with spaces of their width (the region's
    // edge cuts the last space short).
    const uint32_t line = 2453;
    Image strokes = Gray(line, 30);
    for (uint32_t y = 4; y < 26; ++y)
        for (uint32_t x = 0; x < line; ++x)
            if (x % 23 < 3 || (y < 7 && x % 23 < 14)) IL_Row(strokes.get(), y)[x] = 40;
    Image noisyStrokes(IL_CopyRect(strokes.get(), nullptr, 0, nullptr, nullptr));
    for (uint32_t y = 0; y < 30; ++y)
        for (uint32_t x = 0; x < line; ++x) {
            uint8_t &p = IL_Row(noisyStrokes.get(), y)[x];
            p = uint8_t(std::clamp(int(p) + int((x * 7 + y * 13) % 9) - 4, 0, 255));
        }
    const struct {
        const char *name;
        IL_IMAGE img;
    } cases[] = {{"blank", blank.get()}, {"rule", rule.get()}, {"strokes", strokes.get()}, {"strokes, grain", noisyStrokes.get()}};
    for (const auto &c : cases) EXPECT_FALSE(MayHoldBars(c.img, elements)) << c.name;
}

TEST(BarStructure, LookIsMadeOnlyForSymbolsReadAlongScanLines) {
    EXPECT_EQ(ElementsToLookFor(kLinear), 15);
    EXPECT_EQ(ElementsToLookFor(OneDGroup()), 5);
    // Matrix and stacked symbols are found by their own detectors: no look.
    for (tagZEQBARCODE_BARCODETYPE t : {ZEQBARCODE_TYPE_QR_CODE, ZEQBARCODE_TYPE_DATA_MATRIX, ZEQBARCODE_TYPE_PDF_417}) {
        auto v = kLinear;
        v.push_back(t);
        EXPECT_EQ(ElementsToLookFor(v), 0) << t;
    }
    EXPECT_EQ(ElementsToLookFor({}), 0);
    const Image blank = Gray(100, 20);
    EXPECT_TRUE(MayHoldBars(blank.get(), 0));
}
