// The zone reader against Tesseract on generated zones:
//   Reader/TD3Page, Reader/TD1Card, Reader/A4Page  DoMRPRecognize on whole pages at 300 dpi
//   Baseline/...                                   the same with another build of the library
//                                                  (MRZREAD_BASELINE=<path of its libmrzread.so>)
//   Tesseract/TD3Zone, Tesseract/TD1Zone           Tesseract (eng, LSTM, one thread, the zone
//                                                  alphabet as whitelist, one block) on the zone cropped
// Before the timings: the misread rates of both on a small generated set, and
// the reader's memory per call (peak heap per working pixel, heap and RSS over
// 1,000 calls).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <malloc.h>
#include <tesseract/baseapi.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>

#include "bench_one_thread.h"
#include "idreaders/idreaders.h"
#include "mrz_pages.h"
#include "mrz_road_table.h"
#include "zeqocr/ZEQOCR.h"
#include "../libs/ocr/testkit/text_metrics.h"

// Heap accounting through the global operator new (the reader allocates there).
static std::atomic<long> g_live{0}, g_peak{0};

// Counts the block's usable size rather than n, because countedFree can ask malloc for that same
// figure and no size has to be stored. A request for 0 bytes becomes 1, so the result is a real
// block.
static void* countedAlloc(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    const long now = g_live += long(malloc_usable_size(p));
    long peak = g_peak.load();
    // Raises the peak without a lock. A failed exchange reloads peak, and the loop ends once this
    // thread has stored its value or another has stored one at least as high.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return p;
}
static void countedFree(void* p) {
    if (!p) return;
    // The size must be read before the block is freed.
    g_live -= long(malloc_usable_size(p));
    std::free(p);
}
// The plain, array and sized forms all go through the same two functions, so what new adds to
// g_live the matching delete takes off again.
void* operator new(size_t n) { return countedAlloc(n); }
void* operator new[](size_t n) { return countedAlloc(n); }
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete[](void* p) noexcept { countedFree(p); }
void operator delete(void* p, size_t) noexcept { countedFree(p); }
void operator delete[](void* p, size_t) noexcept { countedFree(p); }

using namespace mrztest;

namespace {

// Resolves all the library's symbols at once, so an unusable file stops the program here and not
// in the middle of a timing. The handle is never closed, as the returned function lives in that
// library.
DoMRPRecognizeFn load(const char* path) {
    void* h = dlopen(path, RTLD_NOW);
    if (!h) {
        std::fprintf(stderr, "%s\n", dlerror());
        std::abort();
    }
    // Asks for the function under one exact symbol version, so the same name exported under
    // another version does not match.
    return reinterpret_cast<DoMRPRecognizeFn>(dlvsym(h, "DoMRPRecognize", "mrzread_VERSION_1.4.6.23334"));
}

DoMRPRecognizeFn reader() {
    static DoMRPRecognizeFn fn = load(MRZREAD_LIB);
    return fn;
}

// Another build of the library to time beside this one (MRZREAD_BASELINE=<path>).
DoMRPRecognizeFn baseline() {
    // Null when the variable is not set, and main then registers no baseline runs. The result is
    // kept, so the variable is read on the first call only.
    static DoMRPRecognizeFn fn = std::getenv("MRZREAD_BASELINE") ? load(std::getenv("MRZREAD_BASELINE")) : nullptr;
    return fn;
}

// Runs one recognition and joins the best candidate of each character into a string. Callers that
// need the result code pass a pointer for it; fn selects the build and is the reader by default.
std::string readPage(const Page& p, int32_t* code = nullptr, DoMRPRecognizeFn fn = reader()) {
    // The image is gray, so all three planes point to the same pixels. Nothing is copied here, and
    // the page must outlive the call.
    PLANE_IMAGE img{p.grey.data(), p.grey.data(), p.grey.data(), p.width, p.height, -1};
    std::vector<MRZ_CHAR> chars;
    int32_t rotation = 0;
    const int32_t rc = fn(&img, &chars, &rotation);
    if (code) *code = rc;
    std::string s;
    for (const MRZ_CHAR& c : chars) s += c.candidates[0];
    return s;
}

// One engine for the whole run, set up on first use and kept until exit. printFigures already uses
// it, so loading the language data does not fall into a benchmark.
tesseract::TessBaseAPI& tess() {
    static tesseract::TessBaseAPI* api = [] {
        auto* a = new tesseract::TessBaseAPI();
        if (a->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY)) std::abort();
        a->SetVariable("tessedit_char_whitelist", "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ<");
        a->SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
        return a;
    }();
    return *api;
}

std::string tesseractRead(const Page& zone, int dpi) {
    tesseract::TessBaseAPI& t = tess();
    t.SetImage(zone.grey.data(), zone.width, zone.height, 1, zone.width);
    // The resolution belongs to the image just set, so this has to follow SetImage.
    t.SetSourceResolution(dpi);
    char* text = t.GetUTF8Text();
    std::string s;
    for (const char* c = text; c && *c; ++c)
        if (*c != ' ' && *c != '\n') s += *c;
    // GetUTF8Text hands over an array made with new[], which the caller must release.
    delete[] text;
    return s;
}

// Characters inserted, dropped or changed: fair to a reader that may drop or
// add characters (Tesseract), where counting by position would not be.
int editDistance(const std::string& a, const std::string& b) { return int(textmetrics::EditDistance(a, b)); }

struct Pages {
    Page td3, td1, a4, td3Zone, td1Zone;
};

// The fixed seed makes the pages the same on every run. All of them draw from one generator, so a
// change in the order of these calls changes the pages. The object is static, so the pointers to
// its members that main registers stay valid.
const Pages& pages() {
    static Pages p = [] {
        std::mt19937 rng(4242);
        Pages q;
        const Zone td3 = randomZone(Layout::TD3, rng), td1 = randomZone(Layout::TD1, rng);
        q.td3 = makePage(td3, 300, false, Fault::Clean, rng);
        q.td1 = makePage(td1, 300, false, Fault::Clean, rng);
        q.a4 = a4Page(td3, 300, rng);
        q.td3Zone = cropZone(q.td3, 2.0, 300);
        q.td1Zone = cropZone(q.td1, 2.0, 300);
        return q;
    }();
    return p;
}

long rssKb() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

void printFigures() {
    // A generator of its own, so these zones do not depend on the pages built for the timings.
    std::mt19937 rng(97531);
    int zones = 0, chars = 0, ourBad = 0, tessBad = 0, ourExact = 0, tessExact = 0;
    // Three layouts, two resolutions and six faults make 36 zones. Both readers see the same page,
    // but Tesseract gets it cropped to the zone.
    for (Layout layout : {Layout::TD1, Layout::TD2, Layout::TD3})
        for (int dpi : {200, 300})
            for (Fault f : {Fault::Clean, Fault::Noise, Fault::Blur, Fault::Jpeg, Fault::Spread, Fault::Thin}) {
                const Zone z = randomZone(layout, rng);
                const Page page = makePage(z, dpi, false, f, rng);
                const int a = editDistance(z.text(), readPage(page));
                const int b = editDistance(z.text(), tesseractRead(cropZone(page, 2.0, dpi), dpi));
                ++zones;
                chars += int(z.text().size());
                ourBad += a;
                tessBad += b;
                ourExact += a == 0;
                tessExact += b == 0;
            }
    std::printf("misread characters (edit distance) on %d generated zones (%d characters):\n", zones, chars);
    // Edits are set against the true number of characters: 7 edits in 2,000 characters print as
    // 0.35 %. Added characters count too, so a poor reading can pass 100 %.
    std::printf("  reader     %5.2f %%  (%d zones exact)\n", 100.0 * ourBad / chars, ourExact);
    std::printf("  Tesseract  %5.2f %%  (%d zones exact)\n", 100.0 * tessBad / chars, tessExact);

    const Page& td1 = pages().td1;
    struct Sized {
        const char* what;
        const Page* page;
        long workPixels;
    };
    // Working pixels are those of the page itself, except for A4, which is counted at the 707 x
    // 1000 it is scaled to.
    const Sized sized[] = {{"TD3 page", &pages().td3, long(pages().td3.width) * pages().td3.height},
                           {"TD1 card page", &td1, long(td1.width) * td1.height},
                           {"A4 page (scaled)", &pages().a4, 707L * 1000}};
    for (const Sized& s : sized) {
        // A first call whose result is dropped: whatever the library allocates once and keeps then
        // belongs to base and not to the measured call.
        readPage(*s.page);
        const long base = g_live.load();
        // Lowers the peak to the present level, so that it shows only what the next call adds. If
        // that is 1,414,000 bytes for the A4 page, the line prints 2.00.
        g_peak = base;
        readPage(*s.page);
        std::printf("peak heap per call, %s: %.2f bytes per working pixel\n", s.what,
                    double(g_peak.load() - base) / double(s.workPixels));
    }
    const long heap0 = g_live.load(), rss0 = rssKb();
    // Growth that repeats with each call adds up here: 24 bytes kept per call would show as about
    // +24000 on the live heap.
    for (int i = 0; i < 1000; ++i) readPage(td1);
    std::printf("1,000 calls on the TD1 card page: live heap %+ld bytes, RSS %+ld kB\n", g_live.load() - heap0,
                rssKb() - rss0);
}

// The A4 page takes the scaled road, where its zone is too small to read: -1.
void BM_Reader(benchmark::State& state, const Page* page, int32_t expected, DoMRPRecognizeFn fn) {
    int32_t code = 0;
    for (auto _ : state) benchmark::DoNotOptimize(readPage(*page, &code, fn));
    // Checked after the loop, on the code of the last call, so the test costs no measured time. An
    // unexpected code marks the run as an error rather than giving a time for a reading that went
    // another way.
    if (code != expected) state.SkipWithError("unexpected result code");
}

void BM_Tesseract(benchmark::State& state, const Page* zone) {
    for (auto _ : state) benchmark::DoNotOptimize(tesseractRead(*zone, 300));
}

// The OCR library's road (engine 4) from the staged tree: the reading, the
// zone check and correction, and for the A4 page the full-resolution band.
mrztest::Road& road() {
    static mrztest::Road r;
    return r;
}

void BM_Road(benchmark::State& state, const Page* page) {
    // Rounds the row length up to a multiple of 4: a width of 1241 gives 1244, while 1240 stays.
    const int row = (page->width + 3) & ~3;
    std::vector<unsigned char> px(size_t(row) * page->height);
    for (int y = 0; y < page->height; ++y)
        std::memcpy(px.data() + size_t(y) * row, page->grey.data() + size_t(y) * page->width, size_t(page->width));
    const ZEQOCR_IMAGEINFO info{page->width, page->height, 8, 300, 300, row};
    int rc = 0;
    for (auto _ : state) {
        ZEQOCR_CHARS* out = nullptr;
        double angle = 0;
        rc = road().chars(4, px.data(), &info, ZEQOCR_KIND_MRZ, 0, nullptr, &angle, &out);
        // The characters belong to the caller and are released in every iteration, so the release
        // is part of the time.
        if (out) road().destroy(reinterpret_cast<void**>(&out));
    }
    if (rc != 0) state.SkipWithError("the road read no zone");
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before the figures are printed and before the reader or Tesseract is loaded.
    benchomp::RestartWithOneThread(argv);
    benchmark::Initialize(&argc, argv);
    // Runs before the benchmarks, so the reader, the engine and the sample pages are already
    // loaded and built when timing starts.
    printFigures();
    for (DoMRPRecognizeFn fn : {reader(), baseline()}) {
        if (!fn) continue;
        // The name comes from comparing function pointers. If MRZREAD_BASELINE names the very
        // library already loaded, both pointers are equal and both sets are called Reader.
        const std::string name = fn == reader() ? "Reader/" : "Baseline/";
        benchmark::RegisterBenchmark((name + "TD3Page").c_str(), BM_Reader, &pages().td3, 0, fn)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "TD1Card").c_str(), BM_Reader, &pages().td1, 0, fn)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "A4Page").c_str(), BM_Reader, &pages().a4, -1, fn)
            ->Unit(benchmark::kMillisecond);
    }
    // These two runs are registered only if the staged tree is ready, so the other benchmarks work
    // without it.
    if (road().ready()) {
        benchmark::RegisterBenchmark("Road/TD3Page", BM_Road, &pages().td3)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("Road/A4Page", BM_Road, &pages().a4)->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("Tesseract/TD3Zone", BM_Tesseract, &pages().td3Zone)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Tesseract/TD1Zone", BM_Tesseract, &pages().td1Zone)->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
