// Searchable PDF and OFD of ten A4 300-dpi pages of common layouts through
// QSS_MergeImgEx (formats 12 and 13) with 1 and 8 recognition workers, beside
// Tesseract called directly in this binary: automatic segmentation, one page
// per thread, its PDF renderer. BM_LayoutCer prints the character error rate
// of each layout (and the Chinese notice) for the three roads.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/renderer.h>

#include "QVX_SCANSDK.h"

#include "../libs/ocr/testkit/text_metrics.h"

namespace {

// Entry i is the layout of page i + 1, drawn with seed 100 + i. The array must hold kPages
// entries, since Setup and BM_LayoutCer index it by page. Entries 8 and 9 repeat the first two
// layouts with other seeds, so the text pages differ: "letter" has seed 100 at entry 0 and 108 at
// entry 8.
const char *const kLayouts[] = {"letter",   "two-column", "two-column-small", "table", "invoice",
                                "headings", "skew",       "noise",            "letter", "two-column"};
constexpr int kPages = 10;

// Standard output of a shell command. Its error output is dropped and its exit status is not
// looked at, so a command that fails and one that prints nothing both give an empty string.
std::string Run(const std::string &cmd) {
    std::string out;
    if (FILE *p = popen((cmd + " 2>/dev/null").c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        pclose(p);
    }
    return out;
}

std::string ReadAll(const std::string &path) {
    std::string s;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
        fclose(f);
    }
    return s;
}

// Built once by Files(). root holds the scenario file, the truths and scratch files; save inside
// it is the SDK's savepath and holds the page images and the merged documents. pages and truths
// run in parallel, and list is the same pages in the form QSS_MergeImgEx is given.
struct Setup {
    std::string root, save, list;
    std::vector<std::string> pages, truths;
    Setup() {
        // mkdtemp writes the chosen name over the X's, so it needs a writable array and not a
        // literal.
        char t[] = "/tmp/bench-ocr-XXXXXX";
        root = mkdtemp(t);
        save = root + "/save";
        mkdir(save.c_str(), 0755);
        FILE *f = fopen((root + "/bench.scn").c_str(), "w");
        // One simulated sheetfed scanner, there so that the device list has an entry to open. No
        // benchmark in this program scans from it; the pages come from Generate.
        fputs("[device]\nmodel = QS100\nbackend = qvxsheet\nbus = 3\naddress = 1\nvendor = quorvex\n"
              "product = 0x3001\nserial = QS-B1\nsources = Sheetfed Front\npage = generated size=Card\n", f);
        fclose(f);
        // Both variables are set before QSS_Init, so they are in place when the library starts.
        setenv("HOME", root.c_str(), 1);
        setenv("QVX_SIM_SCENARIO", (root + "/bench.scn").c_str(), 1);
        for (int i = 0; i < kPages; ++i) {
            char name[32];
            snprintf(name, sizeof name, "page-%02d.jpg", i + 1);
            pages.push_back(name);
            truths.push_back(Generate(kLayouts[i], 100 + i, name));
            // Bare file names, each followed by 0: "page-01.jpg,0,page-02.jpg,0" and so on. They
            // carry no folder because the images lie in the savepath set below.
            list += std::string(list.empty() ? "" : ",") + name + ",0";
        }
        if (QSS_Init(nullptr) != 0) abort();
        SCAN_INFO devices[QSS_MAX_DEVICES] = {};
        if (QSS_GetDeviceList(devices) != 0 || QSS_OpenScanner(devices[0].scanner_name) != 0) abort();
        std::string j = "{\"savepath\":\"" + save + "\",\"mode\":\"gray\"}";
        if (QSS_SetProperty(j.c_str()) != 0) abort();
    }
    // Draws one 300-dpi page into save and returns its text. The script writes the truth beside
    // the scenario file, as page-01.jpg.txt for page-01.jpg, which keeps it out of the savepath.
    // root and save must be set before the first call; a failing script ends the program.
    std::string Generate(const char *layout, int seed, const std::string &name) {
        std::string truth = root + "/" + name + ".txt";
        std::string cmd = std::string("/usr/bin/python3 ") + LAYOUT_PAGES + " " + layout + " " + std::to_string(seed) +
                          " 300 '" + save + "/" + name + "' '" + truth + "'";
        if (system(cmd.c_str()) != 0) abort();
        return ReadAll(truth);
    }
    // Runs at program exit, as the object is a function static. The scanner is closed before the
    // library is shut down, and the folder goes last. The empty if takes system's result, so a
    // failed removal is ignored.
    ~Setup() {
        QSS_CloseScanner();
        QSS_DeInit();
        std::string cmd = "rm -rf '" + root + "'";
        if (system(cmd.c_str())) {
        }
    }
};

// The first call draws all the pages and opens the scanner. Each benchmark calls it ahead of its
// timed loop, which keeps that work out of the figures.
Setup &Files() {
    static Setup s;
    return s;
}

/* Tesseract's regions stay on the page's own thread, as the binding keeps them. */
void OneThreadPerPage() {
    using Levels = void (*)(int);
    // Looked up at run time, so this binary needs no OpenMP link of its own; without a loaded
    // runtime the pointer is null and nothing is set. With 0 active levels a parallel region runs
    // on just the thread that meets it.
    static auto set = reinterpret_cast<Levels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    if (set) set(0);
}

// Copies name and lang because the call takes writable char pointers. The name has no extension:
// "batch" becomes batch.pdf with format 12 and batch.ofd with format 13. 0 means success.
int Merge(const std::string &list, const std::string &name, int format, const char *lang) {
    std::string out = name, l = lang;
    return QSS_MergeImgEx(list.c_str(), out.data(), format, l.data(), nullptr, 0);
}

void BM_SdkSearchablePdf(benchmark::State &state) {
    Setup &s = Files();
    // Set before the merge and removed after the loop, so the worker count of one row does not
    // carry over to the next benchmark.
    setenv("ZEQTESS_WORKERS", std::to_string(state.range(0)).c_str(), 1);
    for (auto _ : state) {
        if (Merge(s.list, "batch", 12, "English") != 0) {
            state.SkipWithError("merge failed");
            break;
        }
        unlink((s.save + "/batch.pdf").c_str());
    }
    unsetenv("ZEQTESS_WORKERS");
    // Pages divided by elapsed time: one iteration of 20 s over ten pages gives 0.5 pages/s.
    state.counters["pages/s"] = benchmark::Counter(kPages * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["cores"] = double(std::thread::hardware_concurrency());
}
// Real time is needed because the recognition workers' CPU time would not show in the main
// thread's.
BENCHMARK(BM_SdkSearchablePdf)->Arg(1)->Arg(8)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

/* Searchable OFD (format 13) of the same pages and workers. */
void BM_SdkSearchableOfd(benchmark::State &state) {
    Setup &s = Files();
    setenv("ZEQTESS_WORKERS", std::to_string(state.range(0)).c_str(), 1);
    for (auto _ : state) {
        if (Merge(s.list, "batch", 13, "English") != 0) {
            state.SkipWithError("merge failed");
            break;
        }
        unlink((s.save + "/batch.ofd").c_str());
    }
    unsetenv("ZEQTESS_WORKERS");
    state.counters["pages/s"] = benchmark::Counter(kPages * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SdkSearchableOfd)->Arg(1)->Arg(8)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

/* The anchor: `threads` threads, each with its engine and PDF renderer,
 * taking pages in turn. */
void BM_TesseractAnchor(benchmark::State &state) {
    Setup &s = Files();
    const int threads = int(state.range(0));
    for (auto _ : state) {
        // Shared page counter. Each thread takes the next number until it draws one of kPages or
        // more, so a thread with quick pages takes more of them and no page is done twice.
        std::atomic<int> next{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                OneThreadPerPage();
                // Engines are created inside the timed loop, so loading the model once per thread
                // is part of the measured time.
                tesseract::TessBaseAPI api;
                if (api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) return;
                api.SetPageSegMode(tesseract::PSM_AUTO);
                // Each thread writes its own anchor file, as a renderer holds one open document.
                // The false asks for the page image as well as the text layer.
                tesseract::TessPDFRenderer renderer((s.root + "/anchor" + std::to_string(t)).c_str(), api.GetDatapath(),
                                                    false);
                renderer.BeginDocument("");
                for (int i; (i = next++) < kPages;) {
                    std::string path = s.save + "/" + s.pages[size_t(i)];
                    Pix *pix = pixRead(path.c_str());
                    api.ProcessPage(pix, i, path.c_str(), nullptr, 0, &renderer);
                    pixDestroy(&pix);
                }
                renderer.EndDocument();
            });
        for (auto &t : pool) t.join();
    }
    state.counters["pages/s"] = benchmark::Counter(kPages * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TesseractAnchor)->Arg(1)->Arg(8)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

double Cer(const std::string &got, const std::string &want) { return 100.0 * textmetrics::Cer(got, want); }

// Text of the first page of an OFD package, which is enough for the one-image lists of
// BM_LayoutCer. The package is a zip; local-name() matches TextCode whatever its namespace prefix.
std::string OfdTexts(const std::string &pkg, const std::string &scratch) {
    Run("unzip -p '" + pkg + "' Doc_0/Pages/Page_0/Content.xml > '" + scratch + "'");
    std::string out = Run("xmllint --xpath \"//*[local-name()='TextCode']/text()\" '" + scratch + "'");
    std::string text;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] != '&') {
            text += out[i];
            continue;
        }
        // xmllint prints text with XML escapes, undone here. For "a&lt;b" the name found is "lt",
        // "<" is added and i moves to the semicolon, so the loop goes on at "b". Names not listed,
        // apos among them, become an apostrophe.
        size_t semi = out.find(';', i);
        std::string e = out.substr(i + 1, semi - i - 1);
        text += e == "lt" ? "<" : e == "gt" ? ">" : e == "amp" ? "&" : e == "quot" ? "\"" : "'";
        i = semi;
    }
    return text;
}

// Recognises one image on a thread of its own, set up like those of BM_TesseractAnchor. The join
// comes before text is read, as the thread writes to it by reference. If the engine cannot start,
// the text stays empty.
std::string AnchorText(const std::string &path, const char *lang) {
    std::string text;
    std::thread t([&] {
        OneThreadPerPage();
        tesseract::TessBaseAPI api;
        if (api.Init(nullptr, lang, tesseract::OEM_LSTM_ONLY) != 0) return;
        api.SetPageSegMode(tesseract::PSM_AUTO);
        Pix *pix = pixRead(path.c_str());
        api.SetImage(pix);
        // Has to follow SetImage, as it applies to the image now set.
        api.SetSourceResolution(pixGetYRes(pix));
        std::unique_ptr<char[]> s(api.GetUTF8Text());
        pixDestroy(&pix);
        if (s) text = s.get();
    });
    t.join();
    return text;
}

/* One row per layout: CER (%) of the searchable PDF (pdftotext -raw), of the
 * searchable OFD's text codes (unzip, xmllint) and of Tesseract alone. */
void BM_LayoutCer(benchmark::State &state) {
    Setup &s = Files();
    const int index = int(state.range(0));
    // Indexes below kPages are the shared pages; kPages itself stands for the Chinese notice,
    // which is drawn here, before the timed loop.
    const bool chinese = index >= kPages;
    std::string name = chinese ? "notice.jpg" : s.pages[size_t(index)];
    std::string truth = chinese ? s.Generate("chinese", 7, name) : s.truths[size_t(index)];
    const char *lang = chinese ? "ChinesePRC" : "English";
    double pdf = 0, ofd = 0, tess = 0;
    for (auto _ : state) {
        std::string list = name + ",0";
        if (Merge(list, "cer", 12, lang) != 0 || Merge(list, "cer", 13, lang) != 0) {
            state.SkipWithError("merge failed");
            break;
        }
        // Extraction and scoring lie inside the timed loop, so this row's time is no measure of
        // speed; the counters are its result.
        pdf = Cer(Run("pdftotext -raw '" + s.save + "/cer.pdf' -"), truth);
        ofd = Cer(OfdTexts(s.save + "/cer.ofd", s.root + "/content.xml"), truth);
        tess = Cer(AnchorText(s.save + "/" + name, chinese ? "chi_sim" : "eng"), truth);
    }
    state.SetLabel(chinese ? "chinese" : kLayouts[index]);
    state.counters["CER pdf %"] = pdf;
    state.counters["CER ofd %"] = ofd;
    state.counters["CER tess %"] = tess;
}
// DenseRange includes both ends: rows 0 to 8, then 10 for the notice. Page 9, the second
// two-column page, has no row.
BENCHMARK(BM_LayoutCer)->DenseRange(0, 8)->Arg(kPages)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
