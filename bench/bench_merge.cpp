// Merges of N small JPEG pages (50, 200, 400) into one multi-page TIFF and
// one PDF through QSS_MergeImgEx, pages kept (flag 0). Counter: milliseconds
// a page; for the TIFF it must stay flat as N grows (each page is appended
// without rewriting the pages before it).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "QVX_SCANSDK.h"
#include "zuvedezo.h"

namespace {

// Must be at least the largest page count registered below, since BM_Merge lists files by number
// and only these are written.
constexpr int kMaxPages = 400;

// Prepares the input once for all runs: a temporary folder, the simulated scanner, the settings
// and the page files. ok turns true only at the very end, so any early return makes BM_Merge skip
// with an error. The destructor shuts the SDK down before it deletes the folder.
struct Setup {
    std::string root, out;
    bool ok = false;
    Setup() {
        std::string t = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/qvx_bench_merge_XXXXXX";
        if (!mkdtemp(t.data())) abort();
        root = t;
        out = root + "/out";
        mkdir(out.c_str(), 0755);
        std::ofstream s(root + "/bench.scn");
        s << "[device]\nmodel = QA410\nbackend = qvxadf\nbus = 1\naddress = 5\nvendor = quorvex\nproduct = 0x1001\n"
             "serial = BENCH-2\nsources = ADF Front\npage = generated size=Card\n";
        s.close();
        setenv("HOME", root.c_str(), 1);
        setenv("QVX_SIM_SCENARIO", (root + "/bench.scn").c_str(), 1);
        SCAN_INFO devices[QSS_MAX_DEVICES] = {};
        // Each step runs only if the one before returned 0; otherwise its code is passed along. A
        // failing QSS_Init puts the same code in a, b and c.
        int a = QSS_Init(nullptr), b = a ? a : QSS_GetDeviceList(devices), c = b ? b : QSS_OpenScanner(devices[0].scanner_name);
        if (c != 0) {
            fprintf(stderr, "the simulated scanner did not open (%d %d %d)\n", a, b, c);
            return;
        }
        std::string j = "{\"savepath\":\"" + out + "\",\"filename-format\":\"b-none-4\",\"quality\":75}";
        if (QSS_SetProperty(j.c_str()) != 0) {
            fprintf(stderr, "the settings were refused\n");
            return;
        }
        /* A4 at 50 dpi: small pages, so the figures show the merge, not the codec. */
        std::vector<uint8_t> rgb(413 * 585 * 3);
        // A row is 413 * 3 = 1239 bytes, so i / 1239 is the row number and moves the pattern on by
        // one in each row.
        for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = (uint8_t)(i * 7 + i / 1239);
        IL_IMAGE img = IL_CreateImageFromBuffer(rgb.data(), IL_TYPE_RGB24, nullptr, 413, 413 * 3, 585, 50, 50, 0, 0, 1, 0);
        if (!img) return;
        uint32_t opts[2] = {0, 75};
        for (int i = 0; i < kMaxPages; ++i)
            if (IL_Save((out + "/p" + std::to_string(i) + ".jpg").c_str(), IL_FORMAT_JPEG, opts, img, nullptr, nullptr)) {
                fprintf(stderr, "page %d could not be written\n", i);
                return;
            }
        IL_FreeImage(img);
        ok = true;
    }
    ~Setup() {
        QSS_DeInit();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

// Built on the first call, before any timing loop, and destroyed at program exit.
Setup &S() {
    static Setup s;
    return s;
}

void BM_Merge(benchmark::State &state, int format, const char *ext) {
    if (!S().ok) {
        state.SkipWithError("cannot prepare the pages");
        return;
    }
    int n = (int)state.range(0);
    std::string list;
    // Each page adds its name and flag 0: two pages give "p0.jpg,0,p1.jpg,0". The flag keeps the
    // inputs, which later iterations need again.
    for (int i = 0; i < n; ++i) list += (i ? ",p" : "p") + std::to_string(i) + ".jpg,0";
    std::string doc = S().out + "/doc." + ext;
    for (auto _ : state) {
        char name[] = "doc", lang[] = "";
        if (QSS_MergeImgEx(list.c_str(), name, format, lang, nullptr, 0) != 0) {
            state.SkipWithError("merge failed");
            break;
        }
        state.PauseTiming();
        // Removes the result with the clock stopped, so each merge starts without an existing
        // document.
        unlink(doc.c_str());
        state.ResumeTiming();
    }
    // The inverted rate gives time per thousandth of a page count, which is milliseconds a page:
    // 200 pages in 2 s give 0.2 / 2 = 0.1, inverted to 10.
    state.counters["ms_per_page"] =
        benchmark::Counter(n / 1000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

// The extension must fit the format number, as BM_Merge uses it to find the file to delete.
BENCHMARK_CAPTURE(BM_Merge, tiff, 8, "tif")->Arg(50)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Merge, pdf, 4, "pdf")->Arg(50)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
