// Page orientation on A4 pages at 300 dpi (full text, sparse letter, photo
// page, each turned by a quarter turn): method 0 without an engine (template
// votes), methods 1 and 6, and Tesseract's DetectOrientationScript (OSD data,
// one thread) on the same pages in the same binary. Afterwards the peak heap
// per call and the accuracy table over generated pages (every 7th case of the
// full table; `--table=full` runs it all, `--table-methods=1,6` the table of
// those methods alone).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <tesseract/baseapi.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "orient_pages.h"
#include "orient_table.h"
#include "zuvedezo.h"

// glibc's own entry points. The replacements below call these, since calling malloc or free there
// would recurse.
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void __libc_free(void *);

namespace {
// Constant-initialised, so they are ready for allocations made before main runs.
std::atomic<long> g_live{0}, g_peak{0};
void Count(long d) {
    const long now = g_live += d;
    long peak = g_peak.load();
    // A failed exchange reloads `peak`, so the loop ends once this thread has stored its value or
    // another has stored one at least as high. Negative amounts cannot raise the peak past an
    // earlier total.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}
}  // namespace

// Heap accounting of every malloc (the image library allocates there).
extern "C" void *malloc(size_t n) {
    void *p = __libc_malloc(n);
    // Counts the usable size and not n: free gets only the pointer, and this way it subtracts
    // exactly what was added here.
    if (p) Count(long(malloc_usable_size(p)));
    return p;
}
extern "C" void *calloc(size_t a, size_t b) {
    void *p = __libc_calloc(a, b);
    if (p) Count(long(malloc_usable_size(p)));
    return p;
}
extern "C" void *realloc(void *q, size_t n) {
    // Has to be read first, because the old block may be gone after the call.
    const long before = q ? long(malloc_usable_size(q)) : 0;
    void *p = __libc_realloc(q, n);
    // A null result has two meanings. With n == 0 the old block was released, so its size is taken
    // off; with a larger n the request failed, the old block still lives and the count stays.
    if (p) Count(long(malloc_usable_size(p)) - before);
    else if (n == 0) Count(-before);
    return p;
}
extern "C" void free(void *p) {
    // The size can only be asked while the block is still allocated.
    if (p) Count(-long(malloc_usable_size(p)));
    __libc_free(p);
}

namespace {

using orientpages::Kind;
using orientpages::Page;

struct ImageFree {
    void operator()(IL_IMAGE_OBJECT *p) const { IL_FreeImage(p); }
};
using Image = std::unique_ptr<IL_IMAGE_OBJECT, ImageFree>;

// Copies row by row, because the image has its own stride while the page's rows are packed at
// exactly its width.
Image FromPage(const Page &p) {
    Image img(IL_CreateImage(IL_TYPE_GRAY8, nullptr, uint32_t(p.width), 0, uint32_t(p.height), uint32_t(p.dpi),
                             uint32_t(p.dpi), 0, 0));
    for (int y = 0; y < p.height; ++y)
        std::memcpy(img->block->rows + size_t(y) * img->block->stride, &p.gray[size_t(y) * p.width], size_t(p.width));
    return img;
}

int Applied(const Page &p, uint32_t method) {
    Image img = FromPage(p);
    IL_AUTOROTATE_PARAM param{};
    IL_IMAGE out = nullptr;
    const int rc = IL_AutoRotateInterface(img.get(), &out, &param, method);
    // Takes ownership at once, so an image returned along with an error code is freed too. Failure
    // is reported as -1, which is no valid angle.
    Image o(out);
    return rc == 0 && o ? int(param.angle) : -1;
}

tesseract::TessBaseAPI &Osd() {
    static tesseract::TessBaseAPI api;
    // The initialiser of this static runs the setup once, on the first call, after `api` has been
    // constructed. The model loading thus happens a single time for all pages.
    static const bool ready = [] {
        if (api.Init(nullptr, "osd", tesseract::OEM_DEFAULT) != 0) return false;
        api.SetPageSegMode(tesseract::PSM_OSD_ONLY);
        api.SetVariable("debug_file", "/dev/null");
        return true;
    }();
    (void)ready;
    return api;
}

int OsdApplied(const Page &p) {
    tesseract::TessBaseAPI &api = Osd();
    api.SetImage(p.gray.data(), p.width, p.height, 1, p.width);
    api.SetSourceResolution(p.dpi);
    int deg = 0;
    float conf = 0, sconf = 0;
    const char *script = nullptr;
    if (!api.DetectOrientationScript(&deg, &conf, &script, &sconf)) return -1;
    // Turns the detected angle into the opposite turn, for comparison with the library's applied
    // angle: 90 becomes 270, and the modulo keeps 0 at 0 instead of 360.
    return (360 - deg) % 360;
}

const std::vector<Page> &Pages() {
    static const std::vector<Page> pages = {
        orientpages::Turn(orientpages::Make(Kind::Full, 1, 11, 300, 11), 1),
        orientpages::Turn(orientpages::Make(Kind::Letter, 3, 11, 300, 12), 2),
        orientpages::Turn(orientpages::Make(Kind::Photo, 7, 11, 300, 13), 3),
    };
    return pages;
}
// Same order as Pages(); both are read with the same index.
const char *const kPageNames[] = {"full text", "sparse letter", "photo page"};

void BM_Orientation(benchmark::State &state) {
    const Page &p = Pages()[size_t(state.range(1))];
    const uint32_t method = uint32_t(state.range(0));
    // Made once outside the loop, so copying the page is not timed; releasing each result is.
    Image img = FromPage(p);
    int angle = -1;
    for (auto _ : state) {
        IL_AUTOROTATE_PARAM param{};
        IL_IMAGE out = nullptr;
        IL_AutoRotateInterface(img.get(), &out, &param, method);
        angle = int(param.angle);
        IL_FreeImage(out);
    }
    state.SetLabel(std::string(kPageNames[state.range(1)]) + ", applied " + std::to_string(angle));
}
// Nine runs, each method on each page; range(0) is the method and range(1) the page.
BENCHMARK(BM_Orientation)->ArgsProduct({{0, 1, 6}, {0, 1, 2}})->ArgNames({"method", "page"})->Unit(benchmark::kMillisecond);

void BM_TesseractOsd(benchmark::State &state) {
    const Page &p = Pages()[size_t(state.range(0))];
    int angle = -1;
    for (auto _ : state) angle = OsdApplied(p);
    state.SetLabel(std::string(kPageNames[state.range(0)]) + ", applied " + std::to_string(angle));
}
BENCHMARK(BM_TesseractOsd)->DenseRange(0, 2)->ArgName("page")->Unit(benchmark::kMillisecond);

void PeakPerCall() {
    for (size_t i = 0; i < Pages().size(); ++i) {
        Image img = FromPage(Pages()[i]);
        const double pageBytes = double(Pages()[i].gray.size());
        for (uint32_t method : {0u, 1u, 6u}) {
            const long base = g_live.load();
            // Restarts the high mark at the current level, so the source image, already counted in
            // `base`, is not charged to the call.
            g_peak = base;
            IL_AUTOROTATE_PARAM param{};
            IL_IMAGE out = nullptr;
            IL_AutoRotateInterface(img.get(), &out, &param, method);
            // Read before the result is freed. The output image counts towards the peak, so a call
            // that needs twice the page's bytes prints 2.00.
            const long peak = g_peak.load() - base;
            IL_FreeImage(out);
            std::printf("peak heap, method %u, %s: %.2f x the page\n", method, kPageNames[i], double(peak) / pageBytes);
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    bool full = false, verbose = false, tableOnly = false;
    std::string only;  // --table-methods=1,6: those rows of the table alone
    for (int i = 1; i < argc; ++i) {
        // 16 is the length of the prefix, so the rest is the method list. Giving one also skips
        // the timed benchmarks.
        if (std::strncmp(argv[i], "--table-methods=", 16) == 0) only = argv[i] + 16, tableOnly = true;
        if (std::strcmp(argv[i], "--table=full") == 0) full = true;
        if (std::strcmp(argv[i], "--table-verbose") == 0) verbose = true;
        if (std::strcmp(argv[i], "--table-only") == 0) tableOnly = true;
    }
    // Registration comes before any benchmark or table row calls the library, and IL_Unregister
    // follows the last of them.
    IL_VERSION v{1, 112};
    IL_Register(&v);  // no engine beside this program: method 0 takes the template path
    benchmark::Initialize(&argc, argv);
    if (!tableOnly) {
        benchmark::RunSpecifiedBenchmarks();
        PeakPerCall();
    }
    const std::vector<orientpages::Method> methods = {
        {"0 (templates)", [](const Page &p) { return Applied(p, 0); }},
        {"1", [](const Page &p) { return Applied(p, 1); }},
        {"6", [](const Page &p) { return Applied(p, 6); }},
        {"Tesseract OSD", [](const Page &p) { return OsdApplied(p); }},
    };
    std::vector<orientpages::Method> chosen = methods;
    // Only the default for a table without benchmarks; a method list given in `only` replaces it
    // below.
    if (tableOnly) chosen.resize(1);  // method 0 alone
    if (!only.empty()) {
        chosen.clear();
        // Names are cut at the first blank, so "0 (templates)" is chosen by 0 and "Tesseract OSD"
        // by Tesseract. The added commas force whole matches: ",1," is found in ",1,6," but not in
        // ",16,".
        for (const auto &m : methods)
            if (("," + only + ",").find("," + m.name.substr(0, m.name.find(' ')) + ",") != std::string::npos)
                chosen.push_back(m);
    }
    const auto table = orientpages::RunTable(orientpages::TableCases(full ? 1 : 7), chosen, verbose);
    orientpages::PrintTable(table);
    for (const auto &m : table) std::printf("%s: %.1f %% of text pages right\n", m.first.c_str(), 100 * orientpages::TextShare(m.second));
    IL_Unregister();
    return 0;
}
