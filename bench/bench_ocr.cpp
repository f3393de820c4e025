// Searchable PDF of ten A4 300-dpi text pages: QSS_MergeImgEx format 12 with
// 1, 2 and 4 recognition workers, beside Tesseract's serial page road with its
// PDF renderer on the same files; and the same pages to OFD (formats 5, 13).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/renderer.h>

#include "QVX_SCANSDK.h"

namespace {

constexpr int kPages = 10;

struct Setup {
    std::string root, save, list;
    Setup() {
        char t[] = "/tmp/bench-ocr-XXXXXX";
        root = mkdtemp(t);
        save = root + "/save";
        mkdir(save.c_str(), 0755);
        FILE *f = fopen((root + "/bench.scn").c_str(), "w");
        fputs("[device]\nmodel = QS100\nbackend = qvxsheet\nbus = 3\naddress = 1\nvendor = quorvex\n"
              "product = 0x3001\nserial = QS-B1\nsources = Sheetfed Front\npage = generated size=Card\n", f);
        fclose(f);
        setenv("HOME", root.c_str(), 1);
        setenv("QVX_SIM_SCENARIO", (root + "/bench.scn").c_str(), 1);
        setenv("OMP_THREAD_LIMIT", "1", 0);
        for (int i = 1; i <= kPages; ++i) {
            char name[32];
            snprintf(name, sizeof name, "page-%02d.png", i);
            std::string text;
            for (int l = 0; l < 40; ++l)
                text += "Line " + std::to_string(l) + " of page " + std::to_string(i) +
                        ": the quick brown fox jumps over the lazy dog\\n";
            std::string cmd = "convert -size 2480x3508 xc:white -density 300 -units PixelsPerInch -fill black "
                              "-font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf -pointsize 11 -annotate +150+200 '" +
                              text + "' -colorspace Gray '" + save + "/" + name + "'";
            if (system(cmd.c_str()) != 0) abort();
            list += std::string(list.empty() ? "" : ",") + name + ",0";
        }
        if (QSS_Init(nullptr) != 0) abort();
        SCAN_INFO devices[QSS_MAX_DEVICES] = {};
        if (QSS_GetDeviceList(devices) != 0 || QSS_OpenScanner(devices[0].scanner_name) != 0) abort();
        std::string j = "{\"savepath\":\"" + save + "\",\"mode\":\"gray\"}";
        if (QSS_SetProperty(j.c_str()) != 0) abort();
    }
    ~Setup() {
        QSS_CloseScanner();
        QSS_DeInit();
        std::string cmd = "rm -rf '" + root + "'";
        if (system(cmd.c_str())) {
        }
    }
};

Setup &Files() {
    static Setup s;
    return s;
}

void BM_SdkSearchablePdf(benchmark::State &state) {
    Setup &s = Files();
    setenv("ZEQTESS_WORKERS", std::to_string(state.range(0)).c_str(), 1);
    for (auto _ : state) {
        std::string out = "batch", lang = "English";
        if (QSS_MergeImgEx(s.list.c_str(), out.data(), 12, lang.data(), nullptr, 0) != 0) {
            state.SkipWithError("merge failed");
            break;
        }
        unlink((s.save + "/batch.pdf").c_str());
    }
    state.counters["pages/s"] = benchmark::Counter(kPages * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["free cores"] = double(std::thread::hardware_concurrency());
}
BENCHMARK(BM_SdkSearchablePdf)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

/* The same batch as OFD: image-only (format 5) and searchable (format 13),
 * with the default workers. */
void BM_SdkOfd(benchmark::State &state) {
    Setup &s = Files();
    unsetenv("ZEQTESS_WORKERS");
    const bool searchable = state.range(0) != 0;
    for (auto _ : state) {
        std::string out = "batch", lang = searchable ? "English" : "";
        if (QSS_MergeImgEx(s.list.c_str(), out.data(), searchable ? 13 : 5, lang.data(), nullptr, 0) != 0) {
            state.SkipWithError("merge failed");
            break;
        }
        unlink((s.save + "/batch.ofd").c_str());
    }
    state.SetLabel(searchable ? "format 13" : "format 5");
    state.counters["pages/s"] = benchmark::Counter(kPages * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SdkOfd)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_TesseractPageRoad(benchmark::State &state) {
    Setup &s = Files();
    for (auto _ : state) {
        tesseract::TessBaseAPI api;
        if (api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) {
            state.SkipWithError("no eng data");
            break;
        }
        tesseract::TessPDFRenderer renderer((s.root + "/anchor").c_str(), api.GetDatapath(), false);
        renderer.BeginDocument("");
        for (int i = 1; i <= kPages; ++i) {
            char name[64];
            snprintf(name, sizeof name, "/page-%02d.png", i);
            std::string path = s.save + name;
            /* The engine may keep the page image past ProcessPage: it is not freed here. */
            Pix *pix = pixRead(path.c_str());
            api.ProcessPage(pix, i - 1, path.c_str(), nullptr, 0, &renderer);
        }
        renderer.EndDocument();
    }
    state.counters["pages/s"] = benchmark::Counter(kPages * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TesseractPageRoad)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
