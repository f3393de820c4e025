// Two A4 300-dpi pages stitched and joined, an A5 page pasted into A4, a
// watermark blended in, 10,000 characters matched against the templates,
// pages and characters resampled to black and white, and line segments of a
// text page, each beside the nearest Leptonica operations. peak_MB counts the heap the library's own
// code holds at most during one call (the C allocator is wrapped at link
// time, so Leptonica's and the C++ runtime's blocks are not counted).
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_heap.h"
#include "bench_page.h"
#include "zuvedezo.h"

namespace {

using benchpage::kH;
using benchpage::kW;

// Mixes x, y and channel into v, masked to 0..255, then squeezes it to 40..220, so no sample
// reaches pure black or white. At x = 100, y = 200 channel 0 gives 300 + 1000 + 156 = 1456, masked
// to 176, and 40 + 124 = 164; channel 1 gives 155, so the colour planes differ.
uint8_t Sample(uint32_t x, uint32_t y, int c) {
    const uint32_t v = (x * (3 + c) + y * (5 + 2 * c) + ((x * y) >> 7)) & 0xFF;
    return uint8_t(40 + v * 180 / 255);
}

// A page of text-like marks: rows of 20 x 28 boxes at a character pitch.
uint8_t TextSample(uint32_t x, uint32_t y, int) {
    // The margin test must come first: the coordinates are unsigned, so y - 250 or x - 200 would
    // wrap round inside the margins.
    if (x < 200 || x >= kW - 200 || y < 250 || y >= kH - 250) return 240;
    const uint32_t cy = (y - 250) % 60, cx = (x - 200) % 27;
    // A cell stays blank when its column and row numbers add up to a multiple of nine, which
    // breaks the rows up like word gaps. At x = 200, y = 250 the sum is 7 + 4 = 11, so the pixel
    // is ink (20); at x = 380 it is 14 + 4 = 18, so the pixel is paper (240).
    return (cy < 28 && cx < 20 && ((x / 27 + y / 60) % 9)) ? 20 : 240;
}

// The first benchmark argument is the image type; where there is a second one, st.range(1), it is
// the mode. Modes and Types register them in this order.
int TypeOf(const benchmark::State &st) { return int(st.range(0)); }
// Leptonica keeps colour in 32-bit words, so the RGB24 runs are set beside 32-bit PIX images and
// the gray runs beside 8-bit ones.
int DepthOf(const benchmark::State &st) { return st.range(0) == IL_TYPE_RGB24 ? 32 : 8; }
// Leptonica holds red in the top byte of a colour word and leaves the lowest byte for alpha, so
// white has zeros at the low end.
const uint32_t kWhite32 = 0xFFFFFF00, kWhite8 = 0xFF;

// Turns the shared heap counters g_live and g_peak into figures for one benchmark. The caller
// reads g_live as base, calls Begin, makes the one call to be measured, then calls End before
// freeing the result. It holds a reference to the state and reports in its destructor, so it has
// to be a local of the benchmark function.
struct Peak {
    benchmark::State &st;
    int64_t worst = 0;
    int64_t result = 0;
    explicit Peak(benchmark::State &s) : st(s) {}
    // Pulls the peak down to what is live now; otherwise the high mark of an earlier call or of
    // the setup would be charged to this one.
    void Begin() { g_peak = g_live.load(); }
    void End(int64_t base, IL_IMAGE r) {
        // Subtracting base leaves out the input pages, which are live all through the loop. With
        // 20 MB live before the call and a peak of 37 MB, the call counts as 17 MB; the largest
        // value over all iterations is kept.
        worst = std::max<int64_t>(worst, g_peak.load() - base);
        // Reads the image's block, so the image must still be alive here. A null image leaves
        // result as it was, and if it stays 0 no result_MB is reported.
        if (r) result = int64_t(r->block->stride) * r->block->height;
    }
    ~Peak() {
        st.counters["peak_MB"] = double(worst) / 1e6;
        if (result) st.counters["result_MB"] = double(result) / 1e6;
    }
};

// ---------------------------------------------------------------------------
// Stitching and joining: mode 0 side by side, 1 stacked.

void IlStitch(benchmark::State &st) {
    // Both inputs are built once outside the loop and have the same type and size, so the timing
    // covers the stitching and the release of its output.
    IL_IMAGE a = benchpage::MakeIl(TypeOf(st), Sample), b = benchpage::MakeIl(TypeOf(st), Sample);
    IL_STITCH_PARAM p{};
    p.mode = int32_t(st.range(1)), p.align = 1, p.fill[0] = p.fill[1] = p.fill[2] = 255;
    Peak pk(st);
    for (auto _ : st) {
        IL_IMAGE out = nullptr;
        // Taken before the call so that the output counts towards the peak. Each iteration frees
        // its output, which brings the live heap back before the next base is read.
        const int64_t base = g_live;
        pk.Begin();
        benchmark::DoNotOptimize(IL_StitchImages(a, b, &p, &out));
        // Must stay ahead of IL_FreeImage, since End reads the stride and height of the output.
        pk.End(base, out);
        IL_FreeImage(out);
    }
    IL_FreeImage(a);
    IL_FreeImage(b);
}

// Same inputs and mode sweep as IlStitch, but the joined image comes back as the return value and
// is handed to DoNotOptimize itself.
void IlJoin(benchmark::State &st) {
    IL_IMAGE a = benchpage::MakeIl(TypeOf(st), Sample), b = benchpage::MakeIl(TypeOf(st), Sample);
    IL_JOIN_PARAM p{};
    p.mode = int32_t(st.range(1));
    Peak pk(st);
    for (auto _ : st) {
        const int64_t base = g_live;
        pk.Begin();
        IL_IMAGE out = IL_JoinImages(a, b, &p, 0);
        benchmark::DoNotOptimize(out);
        pk.End(base, out);
        IL_FreeImage(out);
    }
    IL_FreeImage(a);
    IL_FreeImage(b);
}

// Does the work of a stitch in two Leptonica steps: page a is copied into a larger image with a
// white border as big as page b, then b is copied over that border. Mode 0 puts the border on the
// right, mode 1 at the bottom.
void LeptBorderRasterop(benchmark::State &st) {
    PIX *a = benchpage::MakePix(DepthOf(st), Sample), *b = benchpage::MakePix(DepthOf(st), Sample);
    const l_uint32 white = DepthOf(st) == 32 ? kWhite32 : kWhite8;
    const bool side = st.range(1) == 0;
    for (auto _ : st) {
        // The four sizes are left, right, top and bottom. The call returns a new image, so a is
        // unchanged for the next iteration and d has to be destroyed in each one.
        PIX *d = side ? pixAddBorderGeneral(a, 0, int(kW), 0, 0, white) : pixAddBorderGeneral(a, 0, 0, 0, int(kH), white);
        // The target corner is (kW, 0) side by side or (0, kH) stacked, exactly where the border
        // begins, so b covers the whole border and none of a.
        pixRasterop(d, side ? int(kW) : 0, side ? 0 : int(kH), int(kW), int(kH), PIX_SRC, b, 0, 0);
        benchmark::DoNotOptimize(d);
        pixDestroy(&d);
    }
    pixDestroy(&a);
    pixDestroy(&b);
}

// ---------------------------------------------------------------------------
// An A5 page (1748 x 2480) pasted into A4 in place.

constexpr uint32_t kA5W = 1748, kA5H = 2480;

void IlPaste(benchmark::State &st) {
    IL_IMAGE dst = benchpage::MakeIl(TypeOf(st), Sample);
    IL_IMAGE src = IL_CreateImage(TypeOf(st), nullptr, kA5W, 0, kA5H, 300, 300, 0, 0);
    // The same numbers as the x and y in LeptRasterop. The pasted area ends at 300 + 1748 = 2048
    // across and 400 + 2480 = 2880 down, inside an A4 page at 300 dpi, so nothing is clipped.
    const IL_PASTE_POS at = {300, 400};
    Peak pk(st);
    for (auto _ : st) {
        const int64_t base = g_live;
        pk.Begin();
        benchmark::DoNotOptimize(IL_PasteImage(src, nullptr, dst, &at));
        // The paste changes dst in place and yields no new image, so null is passed and only
        // peak_MB is reported.
        pk.End(base, nullptr);
    }
    IL_FreeImage(src);
    IL_FreeImage(dst);
}

// PIX_SRC overwrites the target whatever it holds, so pasting onto the same page again and again
// costs the same each time.
void LeptRasterop(benchmark::State &st) {
    PIX *dst = benchpage::MakePix(DepthOf(st), Sample), *src = pixCreate(int(kA5W), int(kA5H), DepthOf(st));
    for (auto _ : st) benchmark::DoNotOptimize(pixRasterop(dst, 300, 400, int(kA5W), int(kA5H), PIX_SRC, src, 0, 0));
    pixDestroy(&src);
    pixDestroy(&dst);
}

// ---------------------------------------------------------------------------
// A 1240 x 1748 (A6) watermark, read from a BMP file, blended at the centre.

std::string MarkFile(int type) {
    // One path for each kind of mark, index 1 for RGB24 and 0 for anything else. The file is
    // written on the first request and the path kept, so the library and Leptonica read the very
    // same file.
    static std::string path[2];
    std::string &p = path[type == IL_TYPE_RGB24];
    if (p.empty()) {
        char tmpl[] = "/tmp/bench_markXXXXXX";
        const int fd = mkstemp(tmpl);
        if (fd >= 0) close(fd);
        std::remove(tmpl);
        p = std::string(tmpl) + ".bmp";
        IL_IMAGE m = IL_CreateImage(type, nullptr, 1240, 0, 1748, 300, 300, 0, 0);
        // Here x counts bytes, not pixels: a gray row has 1240 and an RGB24 row 3720. Byte 5 of
        // row 3 gets 5 ^ 3 = 6, and the neighbouring channels of a colour pixel differ.
        for (uint32_t y = 0; y < 1748; ++y)
            for (uint32_t x = 0; x < IL_BytesPerPixel(type) * 1240u; ++x) IL_Row(m, y)[x] = uint8_t((x ^ y) & 0xFF);
        IL_Save(p.c_str(), IL_FORMAT_BMP, nullptr, m, nullptr, nullptr);
        IL_FreeImage(m);
    }
    return p;
}

void IlWatermark(benchmark::State &st) {
    IL_IMAGE page = benchpage::MakeIl(TypeOf(st), Sample);
    // Fetched before the loop so that making the file is never timed. Only the path goes into the
    // timed call, so reading the mark is part of the cost, as pixRead is in LeptReadBlend.
    const std::string mark = MarkFile(TypeOf(st));
    Peak pk(st);
    for (auto _ : st) {
        IL_IMAGE out = nullptr;
        const int64_t base = g_live;
        pk.Begin();
        benchmark::DoNotOptimize(IL_AddWatermark(page, mark.c_str(), 0, 50, &out));
        pk.End(base, out);
        IL_FreeImage(out);
    }
    IL_FreeImage(page);
}

void LeptReadBlend(benchmark::State &st) {
    PIX *page = benchpage::MakePix(DepthOf(st), Sample);
    const std::string mark = MarkFile(TypeOf(st));
    // Half of what is left over on each axis centres the mark: on a 2480 x 3508 page that is 620
    // across and 880 down.
    const int x = int(kW - 1240) / 2, y = int(kH - 1748) / 2;
    for (auto _ : st) {
        PIX *m = pixRead(mark.c_str());
        // With null as the destination both blends return a new image, so page stays unmarked and
        // each iteration starts from the same pixels.
        PIX *d = DepthOf(st) == 32 ? pixBlendColor(nullptr, page, m, x, y, 0.5f, 0, 0)
                                   : pixBlendGray(nullptr, page, m, x, y, 0.5f, L_BLEND_GRAY, 0, 0);
        benchmark::DoNotOptimize(d);
        pixDestroy(&d);
        pixDestroy(&m);
    }
    pixDestroy(&page);
}

// ---------------------------------------------------------------------------
// 10,000 characters of 15 x 18 matched against the seven templates at five
// shifts; the anchor scores the same pairs and shifts with
// pixCorrelationScore on 1-bit images (seven stand-in templates: its cost does
// not depend on their shapes).

constexpr int kGlyphs = 10000, kCw = 15, kCh = 18;

// Strokes of a character: a few bars and a bowl edge, seeded per glyph.
std::vector<uint8_t> GlyphInk(int i) {
    // One byte per pixel, row after row, 15 to a row; 1 is ink and 0 is paper.
    std::vector<uint8_t> ink(kCw * kCh, 0);
    // The seed depends on i alone, so a glyph comes out the same wherever it is asked for, and the
    // library and Leptonica runs get equal input. The odd multiplier keeps the seeds of different
    // glyphs apart, modulo 2^32.
    std::mt19937 rng(uint32_t(i) * 2654435761u);
    // The limit is drawn again before every pass. Three bars are certain, a fourth needs a draw of
    // 1 or 2 and a fifth a draw of 2. Moving the draw out of the loop would shift the random
    // sequence and change the glyphs.
    for (int k = 0; k < 3 + int(rng() % 3); ++k) {
        const bool across = rng() % 2;
        const int at = int(rng() % (across ? kCh : kCw)), from = int(rng() % 6), len = 6 + int(rng() % 10);
        // Cuts the bar at the grid's edge: an across bar with from = 5 and len = 15 stops at
        // column 14 and is 10 pixels long.
        for (int t = from; t < std::min(from + len, across ? kCw : kCh); ++t)
            for (int w = 0; w < 2; ++w) {
                // A bar is two pixels thick, but the second line is clamped to the grid: an
                // upright bar at column 14 writes column 14 twice and stays one pixel wide.
                const int x = across ? t : std::min(at + w, kCw - 1), y = across ? std::min(at + w, kCh - 1) : t;
                ink[size_t(y) * kCw + x] = 1;
            }
    }
    return ink;
}

// Holds each glyph in both libraries' forms. Entry i of il, pix and area belongs to the same
// glyph, so the three vectors must grow together.
struct GlyphSet {
    std::vector<IL_IMAGE> il;
    std::vector<PIX *> pix;
    std::vector<l_int32> area;
    GlyphSet() {
        for (int i = 0; i < kGlyphs; ++i) {
            const std::vector<uint8_t> ink = GlyphInk(i);
            IL_IMAGE g = IL_CreateImage(IL_TYPE_GRAY8, nullptr, kCw, 0, kCh, 300, 300, 0, 0);
            PIX *p = pixCreate(kCw, kCh, 1);
            for (int y = 0; y < kCh; ++y)
                for (int x = 0; x < kCw; ++x) {
                    // The two forms have opposite polarity: ink is 0 on the 8-bit gray image, but
                    // a set bit in the 1-bit PIX.
                    IL_Row(g, uint32_t(y))[x] = ink[size_t(y) * kCw + x] ? 0 : 255;
                    if (ink[size_t(y) * kCw + x]) pixSetPixel(p, x, y, 1);
                }
            l_int32 n = 0;
            // pixCorrelationScore wants the number of set pixels of both images from its caller,
            // so they are counted once here and stay out of the timed loop.
            pixCountPixels(p, &n, nullptr);
            il.push_back(g), pix.push_back(p), area.push_back(n);
        }
    }
};

// Builds the set on the first call and keeps it until the process ends, shared by both matching
// benchmarks. Each of them calls this before its loop, so the building is not timed.
const GlyphSet &Glyphs() {
    static const GlyphSet *set = new GlyphSet;
    return *set;
}

void IlMatchCharTemplates(benchmark::State &st) {
    const GlyphSet &g = Glyphs();
    const int32_t flags = int32_t(st.range(0));
    for (auto _ : st)
        for (IL_IMAGE c : g.il) {
            // One result slot for each of the seven templates.
            IL_CHAR_MATCH m[7];
            benchmark::DoNotOptimize(IL_MatchCharTemplates(c, m, flags));
        }
    // One iteration goes through the whole set, so the rate is in characters per second, not in
    // template comparisons.
    st.SetItemsProcessed(int64_t(st.iterations()) * kGlyphs);
}

void LeptCorrelationScore(benchmark::State &st) {
    const GlyphSet &g = Glyphs();
    l_int32 *tab = makePixelSumTab8();
    // Chooses the axis of the five shifts: up and down for flags 2 and 4, sideways otherwise. Of
    // the registered values, 0 shifts sideways and 4 up and down.
    const bool rows = st.range(0) == 2 || st.range(0) == 4;
    for (auto _ : st)
        for (size_t i = 0; i < g.pix.size(); ++i)
            for (int t = 0; t < 7; ++t)
                for (int s = -2; s <= 2; ++s) {
                    l_float32 score = 0;
                    // Seven templates at shifts -2 to 2 make 35 scores a character, or 350,000 an
                    // iteration. Glyphs 0, 97, 194 and so on to 582 act as templates. All glyphs
                    // have the same size, so the size limits of 2 never end a score early.
                    pixCorrelationScore(g.pix[i], g.pix[size_t(t) * 97], g.area[i], g.area[size_t(t) * 97],
                                        rows ? 0.f : float(s), rows ? float(s) : 0.f, 2, 2, tab, &score);
                    benchmark::DoNotOptimize(score);
                }
    st.SetItemsProcessed(int64_t(st.iterations()) * kGlyphs);
    LEPT_FREE(tab);
}

// ---------------------------------------------------------------------------
// Resampling to black and white: an A4 gray page to half its size, and 10,000
// characters of 30 x 36 to the template size; the anchor scales with
// pixScaleToSize and thresholds at the same level with pixThresholdToBinary.

uint8_t ShadeSample(uint32_t x, uint32_t y, int) { return TextSample(x, y, 0) < 128 ? uint8_t(30 + (x & 31)) : 235; }

void IlResizeBinary(benchmark::State &st) {
    // Argument 0 runs the single page and 1 the character set, as in LeptScaleThreshold.
    const bool page = st.range(0) == 0;
    std::vector<IL_IMAGE> in;
    if (page) {
        in.push_back(benchpage::MakeIl(IL_TYPE_GRAY8, ShadeSample));
    } else {
        for (int i = 0; i < kGlyphs; ++i) {
            IL_IMAGE c = IL_CreateImage(IL_TYPE_GRAY8, nullptr, 2 * kCw, 0, 2 * kCh, 300, 300, 0, 0);
            const std::vector<uint8_t> ink = GlyphInk(i);
            // Halving both coordinates turns each glyph pixel into a 2 x 2 block, so a 15 x 18
            // glyph fills the 30 x 36 image and the later resize halves it again.
            for (int y = 0; y < 2 * kCh; ++y)
                for (int x = 0; x < 2 * kCw; ++x) IL_Row(c, uint32_t(y))[x] = ink[size_t(y / 2) * kCw + x / 2] ? 0 : 255;
            in.push_back(c);
        }
    }
    const int32_t w = page ? int32_t(kW / 2) : kCw, h = page ? int32_t(kH / 2) : kCh;
    Peak pk(st);
    for (auto _ : st)
        for (IL_IMAGE img : in) {
            IL_IMAGE out = nullptr;
            // Base and peak are taken afresh for each image, so in the character run peak_MB is
            // the worst single call, not the sum over 10,000.
            const int64_t base = g_live;
            pk.Begin();
            // The target height goes before the width here, the other way round from
            // pixScaleToSize.
            benchmark::DoNotOptimize(IL_ResizeBinary(img, &out, IL_TYPE_GRAY8, h, w));
            pk.End(base, out);
            IL_FreeImage(out);
        }
    for (IL_IMAGE img : in) IL_FreeImage(img);
}

void LeptScaleThreshold(benchmark::State &st) {
    const bool page = st.range(0) == 0;
    std::vector<PIX *> in;
    if (page) {
        in.push_back(benchpage::MakePix(8, ShadeSample));
    } else {
        for (int i = 0; i < kGlyphs; ++i) {
            PIX *c = pixCreate(2 * kCw, 2 * kCh, 8);
            const std::vector<uint8_t> ink = GlyphInk(i);
            for (int y = 0; y < 2 * kCh; ++y)
                for (int x = 0; x < 2 * kCw; ++x) pixSetPixel(c, x, y, ink[size_t(y / 2) * kCw + x / 2] ? 0 : 255);
            in.push_back(c);
        }
    }
    const int w = page ? int(kW / 2) : kCw, h = page ? int(kH / 2) : kCh;
    for (auto _ : st)
        for (PIX *p : in) {
            PIX *s = pixScaleToSize(p, w, h);
            // pixThresholdToBinary sets a bit where the value is below the threshold, so 128
            // becomes black and 129 white.
            PIX *b = pixThresholdToBinary(s, 129);
            benchmark::DoNotOptimize(b);
            pixDestroy(&b);
            pixDestroy(&s);
        }
    for (PIX *p : in) pixDestroy(&p);
}

// ---------------------------------------------------------------------------
// Line segments of an A4 text page; the anchor is its main cost, Otsu
// binarisation and the component boxes.

void IlLineSegments(benchmark::State &st) {
    IL_IMAGE page = benchpage::MakeIl(IL_TYPE_GRAY8, TextSample);
    Peak pk(st);
    for (auto _ : st) {
        IL_IMAGE d = nullptr;
        IL_LINE_SEGMENT **list = nullptr;
        int32_t n = 0;
        const int64_t base = g_live;
        pk.Begin();
        benchmark::DoNotOptimize(IL_FindLineSegments(page, &d, &list, &n, 0, 0.6f));
        pk.End(base, nullptr);
        // The caller owns the list: each segment is a block of its own and goes before the array
        // that points to it. With n at 0 and list null, both steps do nothing.
        for (int i = 0; i < n; ++i) free(list[i]);
        free(list);
    }
    IL_FreeImage(page);
}

void LeptOtsuConnComp(benchmark::State &st) {
    PIX *page = benchpage::MakePix(8, TextSample);
    for (auto _ : st) {
        PIX *bin = nullptr;
        // Tiles as large as the page give one Otsu threshold for the whole of it, with no
        // smoothing between tiles. The threshold map is not asked for, only the binary image.
        pixOtsuAdaptiveThreshold(page, int(kW), int(kH), 0, 0, 0.0f, nullptr, &bin);
        // Connectivity 8 joins pixels that touch at a corner. Only the boxes are returned, without
        // an image for each component.
        BOXA *boxes = pixConnCompBB(bin, 8);
        benchmark::DoNotOptimize(boxes);
        boxaDestroy(&boxes);
        pixDestroy(&bin);
    }
    pixDestroy(&page);
}

// Registers all four pairs of type and mode. The library and Leptonica benchmarks share this list,
// so each row has a counterpart with the same arguments.
void Modes(benchmark::internal::Benchmark *b) {
    for (int t : {IL_TYPE_GRAY8, IL_TYPE_RGB24})
        for (int m : {0, 1}) b->Args({t, m});
    b->ArgNames({"type", "mode"})->Unit(benchmark::kMillisecond);
}
void Types(benchmark::internal::Benchmark *b) {
    b->Arg(IL_TYPE_GRAY8)->Arg(IL_TYPE_RGB24)->ArgName("type")->Unit(benchmark::kMillisecond);
}

BENCHMARK(IlStitch)->Apply(Modes);
BENCHMARK(IlJoin)->Apply(Modes);
BENCHMARK(LeptBorderRasterop)->Apply(Modes);
BENCHMARK(IlPaste)->Apply(Types);
BENCHMARK(LeptRasterop)->Apply(Types);
BENCHMARK(IlWatermark)->Apply(Types);
BENCHMARK(LeptReadBlend)->Apply(Types);
// Both matchers get the same flags values, because LeptCorrelationScore derives its shift
// direction from them.
BENCHMARK(IlMatchCharTemplates)->Arg(0)->Arg(4)->ArgName("flags")->Unit(benchmark::kMillisecond);
BENCHMARK(LeptCorrelationScore)->Arg(0)->Arg(4)->ArgName("flags")->Unit(benchmark::kMillisecond);
BENCHMARK(IlResizeBinary)->Arg(0)->Arg(1)->ArgName("chars")->Unit(benchmark::kMillisecond);
BENCHMARK(LeptScaleThreshold)->Arg(0)->Arg(1)->ArgName("chars")->Unit(benchmark::kMillisecond);
BENCHMARK(IlLineSegments)->Unit(benchmark::kMillisecond);
BENCHMARK(LeptOtsuConnComp)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
