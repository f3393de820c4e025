// Engine 32 of libZEQOCR (slot 5 = rozAZOVA.so) on ten A4 300-dpi pages of
// common layouts: ZEQImage2StringEx and ZEQDoOCR2 kind 2 level 3, beside
// Tesseract called directly in this binary (LSTM, automatic segmentation, one
// thread) on the same pixels. Also: the buffer reader on a scripted
// 4,000-character answer with three alternatives each, four threads against
// one, and the resident size over 200 calls.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <omp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include "rozazova/ocr_result_generated.h"
#include "zeqocr/ZEQOCR.h"

namespace {

namespace fbs = ZEQNNBufs::OCRResultSimple;

// Indexed by page number in Setup. "letter" and "two-column" occur twice, but the generator also
// gets 200 + i, so pages 0 and 8 share a layout and pass 200 and 208.
const char *const kLayouts[] = {"letter",   "two-column", "two-column-small", "table", "invoice",
                                "headings", "skew",       "noise",            "letter", "two-column"};
// Must equal the number of entries in kLayouts: Setup reads one layout per page, and the counters
// below multiply by this number.
constexpr int kPages = 10;

struct Page {
    ZEQOCR_IMAGEINFO info{};
    std::vector<unsigned char> px;
};

// Entry points filled by dlsym. Taking decltype of the header's declarations keeps each pointer's
// signature in step with the header without linking against the library.
struct Lib {
    void *h = nullptr;
    decltype(&ZEQInitializeEngine2) init = nullptr;
    decltype(&ZEQTerminateEngine) term = nullptr;
    decltype(&ZEQImage2StringEx) string = nullptr;
    decltype(&ZEQDoOCR2) doOcr = nullptr;
    decltype(&ZEQDoOCRFreeResult) freeResult = nullptr;
};

// The status line has the label, blanks, a number and a unit. atol starts after the six-character
// label, skips the blanks and stops at the unit. Returns 0 when the line is absent.
long RssKb() {
    std::ifstream in("/proc/self/status");
    for (std::string l; std::getline(in, l);)
        if (l.rfind("VmRSS:", 0) == 0) return atol(l.c_str() + 6);
    return 0;
}

struct Setup {
    std::string root, buffer;
    std::vector<Page> pages;
    Lib lib;
    Setup() {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char t[] = "/tmp/bench-nn-XXXXXX";
        root = mkdtemp(t);
        for (int i = 0; i < kPages; ++i) {
            std::string path = root + "/page-" + std::to_string(i) + ".jpg";
            // For page 3 the arguments are: table 203 300 '<root>/page-3.jpg'
            // '<root>/page-3.jpg.txt'. A non-zero exit aborts, because the benchmarks index all
            // ten pages without checking.
            std::string cmd = std::string("/usr/bin/python3 ") + LAYOUT_PAGES + " " + kLayouts[i] + " " +
                              std::to_string(200 + i) + " 300 '" + path + "' '" + path + ".txt'";
            if (system(cmd.c_str()) != 0) abort();
            pages.push_back(Grey(path));
        }
        // RTLD_NOW resolves every function symbol at load, so a missing one fails here and not
        // inside a timed call. RTLD_LOCAL keeps the library's symbols from serving objects loaded
        // later.
        lib.h = dlopen((std::string(QVX_STAGE_LIB) + "/libZEQOCR.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib.h) abort();
        lib.init = reinterpret_cast<decltype(lib.init)>(dlsym(lib.h, "ZEQInitializeEngine2"));
        lib.term = reinterpret_cast<decltype(lib.term)>(dlsym(lib.h, "ZEQTerminateEngine"));
        lib.string = reinterpret_cast<decltype(lib.string)>(dlsym(lib.h, "ZEQImage2StringEx"));
        lib.doOcr = reinterpret_cast<decltype(lib.doOcr)>(dlsym(lib.h, "ZEQDoOCR2"));
        lib.freeResult = reinterpret_cast<decltype(lib.freeResult)>(dlsym(lib.h, "ZEQDoOCRFreeResult"));
        // All slots but 5 stay null; 32 is 1 << 5, the engine value the calls below pass. The
        // array holds a pointer into nn, so nn has to live until init returns.
        const char *paths[32] = {};
        std::string nn = std::string(QVX_STAGE_LIB) + "/rozAZOVA.so";
        paths[5] = nn.c_str();
        int results[32];
        if (lib.init(paths, results) != 0) abort();
        buffer = root + "/answer.bin";
        WriteAnswer(buffer, 4000, 3);
    }
    // Runs at process exit, since Files() holds the only Setup in a static. The engine is shut
    // down before its files are removed.
    ~Setup() {
        lib.term();
        std::string cmd = "rm -rf '" + root + "'";
        if (system(cmd.c_str())) {
        }
    }
    // Flattens a picture to one byte per pixel, the form that both the engine and the direct
    // Tesseract call take, so the two sides see the same bytes.
    static Page Grey(const std::string &path) {
        Page p;
        Pix *pix = pixRead(path.c_str());
        Pix *g = pixConvertTo8(pix, 0);
        // Rounds the row length up to a multiple of four: a width of 2481 gives 2484, while 2480
        // stays as it is. The padding bytes remain zero from the resize.
        const int w = int(pixGetWidth(g)), h = int(pixGetHeight(g)), bpl = (w + 3) & ~3;
        p.info = {w, h, 8, 300, 300, bpl};
        p.px.resize(size_t(bpl) * h);
        for (int y = 0; y < h; ++y) {
            // pixGetWpl counts 32-bit words, which is also the step of this pointer, so no
            // conversion to bytes is needed.
            const l_uint32 *line = pixGetData(g) + size_t(y) * pixGetWpl(g);
            // Leptonica keeps pixels in whole words, so on a little-endian machine the bytes of a
            // word lie in reverse. The macro undoes that; a plain memcpy of the row would not.
            for (int x = 0; x < w; ++x) p.px[size_t(y) * bpl + x] = uint8_t(GET_DATA_BYTE(line, x));
        }
        pixDestroy(&g);
        pixDestroy(&pix);
        return p;
    }
    /* `n` characters of 60-character lines, eight-character words, 20 lines a
     * paragraph, each with `alternatives` alternatives. */
    static void WriteAnswer(const std::string &path, int n, int alternatives) {
        // FlatBuffers needs children finished before their parent, hence the order of strings,
        // candidates, characters, vectors and last the result.
        flatbuffers::FlatBufferBuilder fb;
        std::vector<flatbuffers::Offset<fbs::Char>> chars;
        // Each list holds exclusive end positions, counted in characters from the start of the
        // text, not lengths.
        std::vector<int32_t> words, lines, paras, blocks;
        for (int i = 0; i < n; ++i) {
            std::vector<flatbuffers::Offset<fbs::Candidate>> c;
            // Index 0 is the character itself, so there is one candidate more than `alternatives`.
            // For i = 0 and three alternatives: a, b, c, d with 0.9, 0.7, 0.5 and 0.3.
            for (int a = 0; a <= alternatives; ++a)
                c.push_back(fbs::CreateCandidate(fb, fb.CreateString(std::string(1, char('a' + (i + a) % 26))),
                                                 0.9f - 0.2f * float(a)));
            const fbs::Box box(10 * (i % 60), 40 * (i / 60), 10 * (i % 60) + 8, 40 * (i / 60) + 30);
            chars.push_back(fbs::CreateChar(fb, &box, fb.CreateVector(c)));
            const int e = i + 1;
            // Words are counted over the whole text but also end with a line, so around the first
            // line end they stop at 56, 60 and 64, giving two words of four characters.
            if (e % 8 == 0 || e % 60 == 0 || e == n) words.push_back(e);
            if (e % 60 == 0 || e == n) lines.push_back(e);
            // 1200 is 20 lines of 60. For 4,000 characters the paragraphs end at 1200, 2400, 3600
            // and 4000, the last one being shorter.
            if (e % 1200 == 0 || e == n) paras.push_back(e);
        }
        blocks.push_back(n);
        fb.Finish(fbs::CreateResult(fb, fb.CreateVector(chars), fb.CreateVector(words), fb.CreateVector(lines),
                                    fb.CreateVector(paras), fb.CreateVector(blocks)));
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(fb.GetBufferPointer()), std::streamsize(fb.GetSize()));
    }
};

// The static is built on the first call. Each benchmark calls this before its loop, so drawing the
// pages and starting the engine stay out of the measured time.
Setup &Files() {
    static Setup s;
    return s;
}

int String(Lib &lib, Page &p) {
    // One buffer of 1 MiB per thread: BM_NeuralThreads calls this from several threads at once,
    // and a shared buffer would be a data race.
    static thread_local std::vector<char> out(1 << 20);
    return lib.string(32, p.px.data(), &p.info, "English", nullptr, nullptr, out.data(), int(out.size()));
}

int Level3(Lib &lib, Page &p, int chars = 0) {
    // The request only points at this holder, which in turn points at the page, so both have to
    // stay in place until doOcr returns.
    ZEQOCR_MEMIMAGE holder{p.px.data(), &p.info, nullptr};
    ZEQOCR_DOOCR_REQUEST r{};
    r.inputKind = 2;
    r.inputSize = sizeof holder;
    r.input = &holder;
    r.level = 3;
    r.languages = "English";
    r.charLimit = chars;
    ZEQOCR_RESULT *res = nullptr;
    int rc = lib.doOcr(32, 1, &r, sizeof r, 2, &res);
    // Tested apart from rc, so a result handed out together with an error code is released as
    // well.
    if (res) lib.freeResult(&res);
    return rc;
}

void BM_NeuralString(benchmark::State &state) {
    Setup &s = Files();
    String(s.lib, s.pages[0]);  // the engine's first Tesseract, as the anchor's Init is not timed
    for (auto _ : state)
        for (Page &p : s.pages)
            if (String(s.lib, p) != 0) state.SkipWithError("string failed");
    // kInvert turns the rate into time per page: ten pages in 20 seconds show as 2 s/page.
    state.counters["s/page"] =
        benchmark::Counter(kPages * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// With UseRealTime the time and the counters follow the wall clock, so work done on other threads
// is not left out.
BENCHMARK(BM_NeuralString)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_NeuralDoOCR2Level3(benchmark::State &state) {
    Setup &s = Files();
    for (auto _ : state)
        for (Page &p : s.pages)
            if (Level3(s.lib, p) != 0) state.SkipWithError("recognition failed");
    state.counters["s/page"] =
        benchmark::Counter(kPages * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_NeuralDoOCR2Level3)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

/* The anchor: Tesseract on the same pixels, one thread, text and its iterator. */
void BM_TesseractDirect(benchmark::State &state) {
    Setup &s = Files();
    // With no active parallel level allowed, OpenMP regions run on a single thread.
    omp_set_max_active_levels(0);
    tesseract::TessBaseAPI api;
    if (api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) return state.SkipWithError("init");
    api.SetVariable("debug_file", "/dev/null");
    for (auto _ : state)
        for (Page &p : s.pages) {
            api.SetImage(p.px.data(), p.info.width, p.info.height, 1, p.info.bytesPerLine);
            api.SetPageSegMode(tesseract::PSM_AUTO);
            // Recognition happens in this call, as SetImage only hands over the pixels. The text
            // comes from new[], which the array form of unique_ptr matches.
            std::unique_ptr<char[]> text(api.GetUTF8Text());
            benchmark::DoNotOptimize(text.get());
            // Drops the image and the results but keeps the loaded model, so Init is paid once,
            // before the loop.
            api.Clear();
        }
    state.counters["s/page"] =
        benchmark::Counter(kPages * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TesseractDirect)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

/* `threads` threads taking the pages in turn, each page twice. */
void BM_NeuralThreads(benchmark::State &state) {
    Setup &s = Files();
    const size_t threads = size_t(state.range(0));
    for (auto _ : state) {
        // Shared by all workers. Each fetch hands out an index once; 0 to 19 are processed, index
        // 13 being page 3, and a worker stops at its first index of 20 or more.
        std::atomic<int> next{0};
        auto work = [&] {
            for (int i; (i = next++) < 2 * kPages;) String(s.lib, s.pages[size_t(i % kPages)]);
        };
        std::vector<std::thread> workers(threads);
        for (auto &w : workers) w = std::thread(work);
        // The workers hold `next` by reference, so all must be joined before the iteration ends.
        for (auto &w : workers) w.join();
    }
    state.counters["pages/s"] =
        benchmark::Counter(2 * kPages * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["cores"] = double(std::thread::hardware_concurrency());
}
BENCHMARK(BM_NeuralThreads)->Arg(1)->Arg(4)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

/* The scripted answer read with characters, alternatives, words and lines
 * (1), or to paragraph texts only (0): the difference is the records'
 * reading, the rest the call, the engine's file read and the verification. */
void BM_ReaderScripted(benchmark::State &state) {
    Setup &s = Files();
    const std::string script = s.root + "/script";
    {
        // The inner scope closes the stream, so the whole script is on disk before the variable
        // names it.
        std::ofstream out(script);
        for (int i = 0; i < 100000; ++i) out << "recognize buffer " << s.buffer << "\n";
    }
    setenv("ROZAZOVA_SCRIPT", script.c_str(), 1);
    Page tiny;
    tiny.info = {64, 64, 8, 300, 300, 64};
    tiny.px.assign(64 * 64, 255);
    ZEQOCR_MEMIMAGE holder{tiny.px.data(), &tiny.info, nullptr};
    ZEQOCR_DOOCR_REQUEST r{};
    r.inputKind = 2;
    r.inputSize = sizeof holder;
    r.input = &holder;
    r.level = 0;
    r.languages = "English";
    // Both arguments use the same image, script and level; only the two limits and noLines differ.
    const bool full = state.range(0) == 1;
    r.wordLimit = full ? -1 : -2;
    r.charLimit = full ? -1 : -2;
    r.noLines = full ? 0 : 1;
    for (auto _ : state) {
        ZEQOCR_RESULT *res = nullptr;
        if (s.lib.doOcr(32, 1, &r, sizeof r, 2, &res) != 0) state.SkipWithError("read failed");
        if (res) s.lib.freeResult(&res);
    }
    // Resident size over 200 further calls.
    const long before = RssKb();
    // Outside the timed loop, so these calls do not enter the reported time.
    for (int i = 0; i < 200; ++i) {
        ZEQOCR_RESULT *res = nullptr;
        s.lib.doOcr(32, 1, &r, sizeof r, 2, &res);
        if (res) s.lib.freeResult(&res);
    }
    state.counters["rss_growth_kb_200"] = double(RssKb() - before);
    // Otherwise the variable would still be set for the benchmarks that run after this one.
    unsetenv("ROZAZOVA_SCRIPT");
}
BENCHMARK(BM_ReaderScripted)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

/* Resident size over 200 real recognitions of the top of one page. */
void BM_NeuralMemory(benchmark::State &state) {
    Setup &s = Files();
    // A copy, because the height is cut to 700 rows and the shared page must stay whole. The pixel
    // buffer keeps its full size.
    Page p = s.pages[4];
    p.info.height = 700;
    for (auto _ : state) {
        for (int i = 0; i < 10; ++i) String(s.lib, p);  // warm the engine's pool
        // Taken after the warming calls, so the growth shown is that of the 190 level-3 calls.
        const long before = RssKb();
        for (int i = 0; i < 190; ++i) Level3(s.lib, p, 2);
        state.counters["rss_growth_kb_200"] = double(RssKb() - before);
    }
}
BENCHMARK(BM_NeuralMemory)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
