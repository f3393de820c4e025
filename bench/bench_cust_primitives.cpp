// 300-dpi A4 form and slip, clean and JPEG-noisy, plus a slip with about
// 50,000 specks: component rectangles + grouping + row sort, the region
// locator and the line images, beside Leptonica's pixConnCompBB + boxaSort on
// the same binarised page. Goals: primitives <= 1.5 x Leptonica, locator and
// line images <= 4 x. On the A4 forms also the local thresholds the customer
// analyses, barcodes and despeckling use (the deviation mask at radius 3
// weight 5 and radius 30 weight 10, the mean threshold at radius 15) beside
// Leptonica's Sauvola binarisation (window 7) on the same gray page.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "analysis/cust_internal.h"
#include "tests/forms/specks.h"
#include "analysis/rect_lists.h"
#include "zuvedezo.h"

namespace {

// Five views of one page. A copy shares the pointers, and the cached instance is kept until the
// process ends.
struct Page {
    IL_IMAGE colour = nullptr;  // as scanned
    IL_IMAGE gray = nullptr;    // 8-bit gray of the page
    IL_IMAGE bin = nullptr;     // 8-bit, Otsu level
    PIX *pix = nullptr;         // the same binarised page, 1 bit
    PIX *gray_pix = nullptr;    // the gray page, 8 bits
};

// Makes a page and returns the first one listed, or null when the folder, the generator or the
// list fails. A kind other than form gives a slip.
IL_IMAGE Load(const std::string &kind, bool fault) {
    char dir[] = "/tmp/bench_cust.XXXXXX";
    if (!mkdtemp(dir)) return nullptr;
    const std::string cmd = std::string("/usr/bin/python3 ") + QVX_FORMS_GENERATOR + " " + dir + " --dpi 300 --seed 9 --kind " +
                            (kind == "form" ? "table --a4" : "slip") + (fault ? " --fault" : "") + " > " + dir + "/list";
    if (std::system(cmd.c_str()) != 0) return nullptr;
    FILE *f = std::fopen((std::string(dir) + "/list").c_str(), "r");
    char path[512] = {};
    if (!f || !std::fgets(path, sizeof path, f)) return nullptr;
    std::fclose(f);
    path[std::strcspn(path, "\n")] = 0;
    IL_IMAGE img = nullptr;
    int format = -1;
    IL_ReadImage(&img, path, &format, 0, 0, 0, nullptr, nullptr);
    // The image has been read into memory before its folder is deleted.
    std::system((std::string("rm -rf ") + dir).c_str());
    return img;
}

// Builds a page and its derived images on first use, outside the timed loops, and then returns the
// cached entry.
Page &Get(const std::string &name) {
    static std::map<std::string, Page> pages;
    auto it = pages.find(name);
    if (it != pages.end()) return it->second;
    Page p;
    const bool specks = name == "slip_specks";
    // The part before the underscore is the kind, and noisy in the name asks for the fault option.
    // form_noisy becomes an A4 table with --fault, and slip_specks a slip without it.
    p.colour = Load(name.substr(0, name.find('_')), name.find("noisy") != std::string::npos);
    // The specks go into the colour page before anything is derived from it, so all five views
    // contain them.
    if (specks) Specks(p.colour, 50000);
    // Two separate gray images are needed, because the threshold below overwrites bin while gray
    // must keep its levels.
    IL_ConvertToGray(p.colour, &p.bin, 3);
    IL_ConvertToGray(p.colour, &p.gray, 3);
    uint8_t t = 128;
    IL_OtsuThresholdValue(p.bin, &t);
    IL_ThresholdReplace(p.bin, t, 0, 255, 0);
    const uint32_t W = p.bin->block->width, H = p.bin->block->height;
    p.gray_pix = pixCreate(int(W), int(H), 8);
    for (uint32_t y = 0; y < H; ++y) {
        const uint8_t *s = IL_Row(p.gray, y);
        l_uint32 *line = pixGetData(p.gray_pix) + size_t(y) * pixGetWpl(p.gray_pix);
        // The macro puts the byte in Leptonica's order inside each 32-bit word. On a little-endian
        // machine a plain memcpy of the row would reverse each group of four pixels.
        for (uint32_t x = 0; x < W; ++x) SET_DATA_BYTE(line, x, s[x]);
    }
    // pixCreate clears the image, so only ink has to be written: a 0 in bin becomes a set bit,
    // which is black for Leptonica.
    p.pix = pixCreate(int(W), int(H), 1);
    for (uint32_t y = 0; y < H; ++y) {
        const uint8_t *s = IL_Row(p.bin, y);
        l_uint32 *line = pixGetData(p.pix) + size_t(y) * pixGetWpl(p.pix);
        for (uint32_t x = 0; x < W; ++x)
            if (s[x] == 0) SET_DATA_BIT(line, x);
    }
    return pages.emplace(name, p).first->second;
}

const char *kPages[] = {"form_clean", "form_noisy", "slip_clean", "slip_noisy", "slip_specks"};

void LeptPass(benchmark::State &st, const char *name) {
    Page &p = Get(name);
    for (auto _ : st) {
        BOXA *b = pixConnCompBB(p.pix, 8);
        // Sorting returns a new list and leaves b as it was, so both are destroyed.
        BOXA *sorted = boxaSort(b, L_SORT_BY_X, L_SORT_INCREASING, nullptr);
        benchmark::DoNotOptimize(sorted);
        st.counters["components"] = boxaGetCount(b);
        boxaDestroy(&sorted);
        boxaDestroy(&b);
    }
}

void IlPrimitives(benchmark::State &st, const char *name) {
    Page &p = Get(name);
    for (auto _ : st) {
        // The lists are created inside the loop, so their memory is part of the measured time.
        zrects::RectList comps, groups, rows;
        zrects::IL_GetComponentRects(p.bin, 0, comps);
        zrects::IL_GroupNearbyRects(comps, groups, 15, 0, 0, 1);
        zrects::IL_SortRectsByRow(groups, rows);
        benchmark::DoNotOptimize(rows.data());
        // Counts the rectangles before grouping, so the value can be set against the component
        // counter of LeptPass.
        st.counters["components"] = double(comps.size());
    }
}

// One read of every byte of the colour page, nothing computed: the least a
// locator can cost, as its gray comes from the page.
void ReadPageOnce(benchmark::State &st, const char *name) {
    Page &p = Get(name);
    const IL_IMAGE c = p.colour;
    // Number of whole 8-byte words in a row of 24-bit pixels. A width of 2480 gives 7440 bytes and
    // 930 words. A rest shorter than 8 bytes is not read.
    const size_t n = size_t(c->block->width) * 3 / 8;
    for (auto _ : st) {
        uint64_t x = 0;
        for (uint32_t y = 0; y < c->block->height; ++y) {
            const uint8_t *r = IL_Row(c, y);
            for (size_t i = 0; i < n; ++i) {
                uint64_t v;
                // memcpy allows a row address of any alignment and usually becomes a single load.
                std::memcpy(&v, r + 8 * i, 8);
                x ^= v;
            }
        }
        // Using the combined value keeps the compiler from dropping the reads.
        benchmark::DoNotOptimize(x);
    }
}

void IlLocateRegions(benchmark::State &st, const char *name) {
    Page &p = Get(name);
    for (auto _ : st) {
        IL_RECT t, m, b, box;
        int32_t rotated = 0;
        IL_LocateRegions(p.colour, &t, &m, &b, &box, &rotated, 1.0);
        benchmark::DoNotOptimize(box);
    }
}

void IlPrepareLineImages(benchmark::State &st, const char *name) {
    Page &p = Get(name);
    for (auto _ : st) {
        IL_IMAGE a = nullptr, b = nullptr, c = nullptr;
        // The 2 is widened to 64 bits before the shift, which gives 8589934592. The same shift on
        // a 32-bit int would be undefined.
        IL_PrepareLineImages(p.colour, 0, &a, &b, &c, nullptr, uint64_t(2) << 32, 0);
        IL_FreeImage(a);
        IL_FreeImage(b);
        IL_FreeImage(c);
    }
}

// The containment step alone on the component rectangles of the page's contrast image.
void IlContainment(benchmark::State &st, const char *name) {
    Page &p = Get(name);
    uint32_t *map = nullptr;
    IL_RECT *rects = nullptr;
    int32_t *counts = nullptr, n = 0;
    IL_LabelConnectedComponents(p.bin, &map, &rects, &counts, &n);
    // Entry 0 of the table is skipped, and the n components stand at 1 to n. With n = 3 this
    // copies entries 1, 2 and 3. The copy must be made before the labels are freed below.
    const std::vector<IL_RECT> base(rects + 1, rects + 1 + n);
    IL_FreeComponentLabels(&map, &rects, &counts);
    for (auto _ : st) {
        // Each iteration gets its own copy, so they all start from the same rectangles. The cost
        // of copying is in the time.
        std::vector<IL_RECT> r = base;
        zcust::AdoptContainers(r);
        benchmark::DoNotOptimize(r.data());
    }
    st.counters["components"] = double(n);
}

void LeptSauvola(benchmark::State &st, const char *name) {
    Page &p = Get(name);
    for (auto _ : st) {
        PIX *d = nullptr;
        // The 7 is a half-width, so the statistics come from a 15 x 15 window. Only the binarised
        // image is requested, and the null pointers leave out the intermediate ones.
        pixSauvolaBinarize(p.gray_pix, 7, 0.34f, 1, nullptr, nullptr, nullptr, &d);
        benchmark::DoNotOptimize(d);
        pixDestroy(&d);
    }
}

// As template arguments, radius and weight give each pair its own function with the same signature
// as the other benchmarks, so it can be registered with just a page name.
template <int kRadius, int kWeight>
void IlDeviationMask(benchmark::State &st, const char *name) {
    Page &p = Get(name);
    for (auto _ : st) {
        IL_IMAGE m = nullptr;
        IL_ThresholdToMask(p.gray, &m, kRadius, kWeight);
        IL_FreeImage(m);
    }
}

void IlMeanThreshold(benchmark::State &st, const char *name) {
    Page &p = Get(name);
    for (auto _ : st) {
        // The mask is made and freed in each iteration, so its allocation is timed, as it is for
        // Leptonica's result.
        IL_IMAGE m = nullptr;
        IL_LocalThreshold(p.gray, &m, 15, 18);
        IL_FreeImage(m);
    }
}

// Runs before main, so the rows are there when the framework looks for them.
const int kRegistered = [] {
    IL_VERSION v = {1, 105, {0, 0, 0, 0}};
    IL_Register(&v);
    // The pointer passed to each row refers to a string literal and stays valid after the loop,
    // while n serves only to build the row's title.
    for (const char *name : kPages) {
        const std::string n(name);
        benchmark::RegisterBenchmark(("Lept_ConnCompBB_Sort/" + n).c_str(), LeptPass, name)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Il_Components_Group_Sort/" + n).c_str(), IlPrimitives, name)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Il_LocateRegions/" + n).c_str(), IlLocateRegions, name)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Il_PrepareLineImages/" + n).c_str(), IlPrepareLineImages, name)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Il_Containment/" + n).c_str(), IlContainment, name)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Floor_ReadPageOnce/" + n).c_str(), ReadPageOnce, name)->Unit(benchmark::kMillisecond);
        // Searching back from position 0 can match only at the start, so this tests for a prefix.
        // The two form pages go on to the threshold rows and the three slips stop here, which
        // makes 5 x 6 + 2 x 4 = 38 rows.
        if (n.rfind("form", 0) != 0) continue;
        benchmark::RegisterBenchmark(("Lept_Sauvola/" + n).c_str(), LeptSauvola, name)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Il_DeviationMask_r3_w5/" + n).c_str(), IlDeviationMask<3, 5>, name)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Il_DeviationMask_r30_w10/" + n).c_str(), IlDeviationMask<30, 10>, name)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Il_MeanThreshold_r15/" + n).c_str(), IlMeanThreshold, name)
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
