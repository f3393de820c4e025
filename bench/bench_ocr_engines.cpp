// Engine 8 of libZEQOCR (slot 3 = the stand-in engine) against engine 16
// (the Tesseract binding, one page worker) and Tesseract called directly
// (LSTM, automatic segmentation, one thread), on ten A4 300-dpi pages:
// letters, two columns and ruled tables. Counters: seconds per page and the
// character error rate in percent against each page's truth (letters and
// digits, single spaces). Engine 8 also writes a PDF of each page, plain and
// with AES-256.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <omp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include "ocr_test_util.h"
#include "zeqocr/ZEQOCR.h"

namespace {

// Four letters, three two-column pages and three tables. Entry i is drawn with seed 300 + i, so
// pages of the same layout carry different content.
const char *const kLayouts[] = {"letter", "two-column", "table", "letter", "two-column",
                                "table",  "letter",     "two-column", "table", "letter"};
constexpr int kPages = 10;

// A page held in memory, so that reading and decoding the JPEG stays out of the timings. truth is
// already normalised, and singleColumn is true for the "letter" layout alone.
struct Page {
    ocrtest::Pixels px;
    std::string truth;
    bool singleColumn = false;
};

// Entry points found with dlsym. decltype takes their types from the header without using the
// functions, so the program does not have to link against the library.
struct Lib {
    void *h = nullptr;
    decltype(&ZEQInitializeEngine2) init = nullptr;
    decltype(&ZEQTerminateEngine) term = nullptr;
    decltype(&ZEQImage2FileEx) file = nullptr;
};

struct Setup {
    std::string root;
    std::vector<Page> pages;
    Lib lib;
    Setup() {
        // Gives the Tesseract binding one page worker. It is set before the library is loaded and
        // its engines are started.
        setenv("ZEQTESS_WORKERS", "1", 1);
        char t[] = "/tmp/bench-engines-XXXXXX";
        root = mkdtemp(t);
        for (int i = 0; i < kPages; ++i) {
            std::string path = root + "/page-" + std::to_string(i) + ".jpg";
            std::string cmd = std::string("/usr/bin/python3 ") + LAYOUT_PAGES + " " + kLayouts[i] + " " +
                              std::to_string(300 + i) + " 300 '" + path + "' '" + path + ".txt'";
            if (system(cmd.c_str()) != 0) abort();
            Page p;
            p.px = ocrtest::ReadPixels(path, 8);
            // Normalised once here; Cer then normalises only the recognised text before comparing
            // the two.
            p.truth = ocrtest::Normalise(ocrtest::ReadFile(path + ".txt"));
            p.singleColumn = std::string(kLayouts[i]) == "letter";
            pages.push_back(std::move(p));
        }
        std::string stage = std::string(QVX_STAGE_DIR) + "/scansdk/lib/";
        // RTLD_LOCAL keeps the library's symbols out of the lookups of libraries loaded later;
        // this binary also uses Tesseract itself.
        lib.h = dlopen((stage + "libZEQOCR.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib.h) abort();
        lib.init = reinterpret_cast<decltype(lib.init)>(dlsym(lib.h, "ZEQInitializeEngine2"));
        lib.term = reinterpret_cast<decltype(lib.term)>(dlsym(lib.h, "ZEQTerminateEngine"));
        lib.file = reinterpret_cast<decltype(lib.file)>(dlsym(lib.h, "ZEQImage2FileEx"));
        // Slot 3 is the library behind engine 8 and slot 4 the one behind engine 16; the other
        // slots stay null. fre and tess must outlive the init call, since paths only points into
        // them.
        const char *paths[32] = {};
        std::string fre = stage + "ocr/libfrengine.so", tess = stage + "ocr/libZEQTessOCR.so";
        paths[3] = fre.c_str();
        paths[4] = tess.c_str();
        int results[32];
        if (lib.init(paths, results) != 0) abort();
    }
    ~Setup() {
        lib.term();
        std::string cmd = "rm -rf '" + root + "'";
        if (system(cmd.c_str())) {
        }
    }
};

// Created on first use, ahead of the timed loops, and shared by all rows, so they work on the same
// pixels.
Setup &Files() {
    static Setup s;
    return s;
}

// Edits per hundred units of truth: 5 edits against a truth of length 200 give 2.5. Much surplus
// text can take it above 100. An empty truth counts as 0, which avoids dividing by zero.
double Cer(const std::string &got, const std::string &truth) {
    return truth.empty() ? 0 : 100.0 * double(ocrtest::EditDistance(ocrtest::Normalise(got), truth)) / double(truth.size());
}

/* CER over all pages, and over the single-column ones. */
void Report(benchmark::State &state, const std::vector<std::string> &texts) {
    Setup &s = Files();
    double all = 0, single = 0;
    int singles = 0;
    // texts must have one entry per page, in page order. The result is the mean of the page rates,
    // so a short page weighs as much as a long one.
    for (size_t i = 0; i < s.pages.size(); ++i) {
        double c = Cer(texts[i], s.pages[i].truth);
        all += c;
        if (s.pages[i].singleColumn) {
            single += c;
            ++singles;
        }
    }
    // kInvert turns pages per second into seconds per page: ten pages in 25 s are 0.4 pages/s,
    // shown as 2.5.
    state.counters["s/page"] =
        benchmark::Counter(kPages * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["CER%"] = all / double(s.pages.size());
    state.counters["CER%1col"] = singles ? single / singles : 0;
}

// Shared body of the engine 8 and engine 16 rows. Format 0 writes text, which is read back and
// scored; the PDF rows pass 3 and report only the time per page. json goes to the library as the
// extra PDF parameters, null for none.
void Engine(benchmark::State &state, int engine, int format, const char *json) {
    Setup &s = Files();
    std::vector<std::string> texts(s.pages.size());
    ZEQOCR_OPTIONS o{};
    o.size = sizeof o;
    o.pdfExtraParams = json;
    const std::string out = s.root + (format == 0 ? "/out.txt" : "/out.pdf");
    for (auto _ : state)
        for (size_t i = 0; i < s.pages.size(); ++i) {
            Page &p = s.pages[i];
            if (s.lib.file(engine, p.px.px.data(), &p.px.info, "English", format, &o, out.c_str()) != 0)
                state.SkipWithError("recognition failed");
            // Each page is written to the same path, so the text has to be read before the next
            // page is recognised. The read is part of the measured time.
            if (format == 0) texts[i] = ocrtest::ReadFile(out);
        }
    if (format == 0) Report(state, texts);
    else state.counters["s/page"] = benchmark::Counter(kPages * double(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Engine8Text(benchmark::State &state) { Engine(state, 8, 0, nullptr); }
BENCHMARK(BM_Engine8Text)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_Engine16Text(benchmark::State &state) { Engine(state, 16, 0, nullptr); }
BENCHMARK(BM_Engine16Text)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// Against the text row: the PDF road's own cost; against this row: the encryption's.
void BM_Engine8Pdf(benchmark::State &state) { Engine(state, 8, 3, nullptr); }
BENCHMARK(BM_Engine8Pdf)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// Differs from BM_Engine8Pdf only in the JSON, which sets two passwords and the encryption type.
void BM_Engine8PdfAes256(benchmark::State &state) {
    Engine(state, 8, 3,
           R"({"PDF":{"Password":{"OwnerPassword":"owner","UserPassword":"user"},"Encryption":{"Type":"AES256"}}})");
}
BENCHMARK(BM_Engine8PdfAes256)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_TesseractDirect(benchmark::State &state) {
    Setup &s = Files();
    // Keeps OpenMP regions on the calling thread. The setting is not undone, but this benchmark is
    // registered last, so by default the other rows have run by then.
    omp_set_max_active_levels(0);
    tesseract::TessBaseAPI api;
    // The engine is started once, before the loop, so loading the model is not part of the time
    // per page.
    if (api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) return state.SkipWithError("init");
    api.SetVariable("debug_file", "/dev/null");
    std::vector<std::string> texts(s.pages.size());
    for (auto _ : state)
        for (size_t i = 0; i < s.pages.size(); ++i) {
            Page &p = s.pages[i];
            // The pixels are passed as one byte each, with the row length given apart from the
            // width because rows may be padded.
            api.SetImage(p.px.px.data(), p.px.info.width, p.px.info.height, 1, p.px.info.bytesPerLine);
            api.SetPageSegMode(tesseract::PSM_AUTO);
            // GetUTF8Text hands over a new[] array, which unique_ptr frees. The text is copied out
            // before the next page, and a null result counts as empty text.
            std::unique_ptr<char[]> text(api.GetUTF8Text());
            texts[i] = text ? text.get() : "";
            // Drops the page's image and results but keeps the loaded model for the next page.
            api.Clear();
        }
    Report(state, texts);
}
BENCHMARK(BM_TesseractDirect)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
