// Terminal devices on the simulated scanner: a duplex A4 sheet at 300 dpi
// with barcodes on both sides.
//   BM_TerminalScan      QSS_VTM2_Scan (barcode mode 3) + QSS_VTM2_GetBarcodeResult
//   BM_SingleDeviceScan  QSS_Scan of the same sheet on a feeder, "recognize-type" "barcode"
//   BM_SideRecognition   QSS_VTM2_GetBarcodeResult alone on the scanned sides
//   BM_GetBarcodeData    QSS_GetBarcodeData on the same two files
//   BM_ZxingDirect       zxing-cpp on the same two files, read once into memory
//   BM_CheckPaperSize    the paper-width check; counter beyond_waits_s
//   BM_TerminalMemory    200 scans without barcodes; counter rss_growth_kb (resident size after
//                        the last scan less after the first)
// Goals: terminal scan within 1.1 x the single-device batch; side recognition
// within 1.3 x QSS_GetBarcodeData; the check under 1.5 s beyond its two 1-s
// waits; memory flat over 200 scans.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "QVX_SCANSDK.h"
#include "zuvedezo.h"

namespace {

// Owns a private directory holding the scenario, the scans and the process's HOME. Everything in
// it goes when the object is destroyed.
struct Setup {
    std::string root;
    Setup() {
        root = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/qvx_bench_terminal_XXXXXX";
        // mkdtemp replaces the six X characters in place, so root holds the real path from here
        // on.
        if (!mkdtemp(root.data())) abort();
        // Both devices get this same page, which keeps the terminal and feeder times comparable.
        // It carries one symbol on each side, the counts the benchmarks check for.
        const std::string page = "page = generated size=A4 seed=9 barcode=code128:FRONT-1@20,20,0.4 "
                                 "back_barcode=qr:REAR-2@30,30,0.6\n";
        std::ofstream s(root + "/t.scn");
        s << "[device]\nmodel = VT210\nbackend = qvxterm\nbus = 1\naddress = 1\nvendor = quorvex\nproduct = 0x4002\n"
             "paper_path = terminal\n"
          << page << "[device]\nmodel = QA410\nbackend = qvxadf\nbus = 1\naddress = 2\nvendor = quorvex\n"
          << "product = 0x1001\nrefill = yes\n" << page;
        // Closed here so that the text is on disk before the variable below points to it.
        s.close();
        setenv("HOME", root.c_str(), 1);
        setenv("QVX_SIM_SCENARIO", (root + "/t.scn").c_str(), 1);
    }
    ~Setup() {
        // The overload with an error code does not throw; an exception leaving a destructor would
        // end the process.
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::string file(const char *name) const { return root + "/" + name; }
};

// Created on the first call, which has to come before the SDK looks for its scenario, and
// destroyed at exit. All benchmarks share the one directory.
Setup &S() {
    static Setup s;
    return s;
}

// Every scan writes to the same front.jpg and rear.jpg, so the later reads find the latest sheet.
// Fields not set here stay zero.
VTM_SCAN_PARAM Record(int barcodes = 3) {
    VTM_SCAN_PARAM p;
    memset(&p, 0, sizeof p);
    p.wSource = 2;
    p.wColorMode = 2;
    p.wResolution = 300;
    // Pixels at 300 dpi, rounded down: 210 / 25.4 x 300 = 2480.3 and 297 / 25.4 x 300 = 3507.9. A
    // different resolution needs both values recalculated.
    p.dwRight = 2480;   // 210 mm
    p.dwBottom = 3507;  // 297 mm
    snprintf(p.szFileName, sizeof p.szFileName, "%s", S().file("front.jpg").c_str());
    snprintf(p.szFileNameneg, sizeof p.szFileNameneg, "%s", S().file("rear.jpg").c_str());
    p.ImageParam.iGamma = 100;
    p.wJpegQuality = 80;
    p.iBarcodeMode = barcodes;
    return p;
}

// The benchmarks run in one process, so the SDK is shut down before each opening. Success takes
// both a zero return code and device status 4.
bool OpenTerminal() {
    S();  // the scenario before the SDK looks for it
    QSS_DeInit();
    int32_t status = 0;
    const int rc = QSS_VTM2_OpenScanner(&status);
    if (rc != 0 || status != 4) fprintf(stderr, "terminal open: %d, device status %d\n", rc, (int)status);
    return rc == 0 && status == 4;
}

// The sheet back to the entry for the next scan.
void Return() {
    VTM_DEVICE_PARAM d;
    memset(&d, 0, sizeof d);
    d.Type = VTM_DEVICE_PARAM_EJECT;
    d.info.Eject.Type = VTM_EJECT_TYPE_BACKWARD;
    int32_t status = 0;
    QSS_VTM2_SetDeviceParam(d, &status);
}

// One full cycle: scan, fetch the results if wanted, send the sheet back. A scan that fails
// returns at once, without the eject.
bool ScanOnce(bool barcodes = true) {
    int32_t status = 0;
    if (QSS_VTM2_Scan(&status, Record(barcodes ? 3 : 0)) != 0) return false;
    int16_t nf = 0, nr = 0;
    VTM_BARCODE_ENTRY *f = nullptr, *r = nullptr;
    // Requiring one symbol on each side keeps a missed barcode from passing as a fast scan.
    // Without barcodes the result call is skipped and the cycle counts as good.
    const bool ok = !barcodes || (QSS_VTM2_GetBarcodeResult(&nf, &f, &nr, &r) == 0 && nf == 1 && nr == 1);
    Return();
    return ok;
}

// Finds the line that starts with "VmRSS:" and parses from its seventh character; atol skips the
// blanks and stops at the unit, so "VmRSS:   5120 kB" gives 5120. Returns 0 if no such line
// exists.
long RssKb() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
    return 0;
}

void BM_TerminalScan(benchmark::State &st) {
    if (!OpenTerminal()) return st.SkipWithError("terminal open");
    // The time includes fetching the results and ejecting the sheet, since ScanOnce does both.
    for (auto _ : st)
        if (!ScanOnce()) return st.SkipWithError("terminal scan");
    QSS_VTM2_CloseScanner();
}

void BM_SingleDeviceScan(benchmark::State &st) {
    S();
    QSS_DeInit();
    if (QSS_Init(nullptr) != 0 || QSS_OpenScanner("Quorvex QA410 scanner") != 0) return st.SkipWithError("open");
    // The save path is the shared directory, where the clean-up below looks for the files.
    const std::string props = "{\"savepath\":\"" + S().root +
                              "\",\"filename-format\":\"pg-none-4\",\"source\":\"ADF-Duplex\",\"resolution\":300,"
                              "\"mode\":\"color\",\"recognize-type\":\"barcode\"}";
    if (QSS_SetProperty(props.c_str()) != 0) return st.SkipWithError("settings");
    for (auto _ : st) {
        if (QSS_Scan() != 0) return st.SkipWithError("scan");
        // Each batch leaves two pages and two barcode files. They are removed with the clock
        // stopped, so every pass starts without them and the deletion is not counted.
        st.PauseTiming();
        for (const char *f : {"pg-0001.jpg", "pg-0002.jpg", "pg-0001_BC.json", "pg-0002_BC.json"})
            unlink(S().file(f).c_str());
        st.ResumeTiming();
    }
    QSS_CloseScanner();
}

// A single scan before the loop supplies the sides; every pass asks for their results again, so no
// scanning is timed.
void BM_SideRecognition(benchmark::State &st) {
    if (!OpenTerminal()) return st.SkipWithError("terminal open");
    int32_t status = 0;
    if (QSS_VTM2_Scan(&status, Record()) != 0) return st.SkipWithError("scan");
    for (auto _ : st) {
        int16_t nf = 0, nr = 0;
        VTM_BARCODE_ENTRY *f = nullptr, *r = nullptr;
        if (QSS_VTM2_GetBarcodeResult(&nf, &f, &nr, &r) != 0 || nf != 1 || nr != 1) return st.SkipWithError("read");
    }
    Return();
    QSS_VTM2_CloseScanner();
}

void BM_GetBarcodeData(benchmark::State &st) {
    if (!OpenTerminal()) return st.SkipWithError("terminal open");
    int32_t status = 0;
    if (QSS_VTM2_Scan(&status, Record()) != 0) return st.SkipWithError("scan");
    for (auto _ : st)
        for (const char *side : {"front.jpg", "rear.jpg"}) {
            // The buffer belongs to the caller and is freed in every pass. A null pointer means no
            // result and ends the benchmark, so a failed read is not timed as a quick one.
            char *json = nullptr;
            int len = 0;
            QSS_GetBarcodeData(S().file(side).c_str(), 0, &json, &len);
            if (!json) return st.SkipWithError("no barcode");
            free(json);
        }
    Return();
    QSS_VTM2_CloseScanner();
}

void BM_ZxingDirect(benchmark::State &st) {
    if (!OpenTerminal()) return st.SkipWithError("terminal open");
    int32_t status = 0;
    if (QSS_VTM2_Scan(&status, Record()) != 0) return st.SkipWithError("scan");
    Return();
    // The loop needs only the two saved files, so the sheet is returned and the device closed
    // before any timing.
    QSS_VTM2_CloseScanner();
    IL_IMAGE sides[2] = {nullptr, nullptr};
    for (int k = 0; k < 2; ++k) {
        int format = IL_FORMAT_JPEG;
        IL_IMAGE img = nullptr;
        if (IL_ReadImage(&img, S().file(k ? "rear.jpg" : "front.jpg").c_str(), &format, 0, 1, 0, nullptr, nullptr) != 0)
            return st.SkipWithError("read");
        sides[k] = img;
    }
    int read = 0;
    for (auto _ : st) {
        read = 0;
        for (IL_IMAGE img : sides) {
            // The view only refers to the pixels, so the images are freed after the loop. The
            // stride is passed because a row may be longer than width x 3 bytes.
            ZXing::ImageView view(img->block->rows, int(img->block->width), int(img->block->height),
                                  ZXing::ImageFormat::RGB, int(img->block->stride));
            // One symbol a read: Debian's multi-symbol read asserts on Code 128.
            ZXing::DecodeHints h;
            h.setTryHarder(true).setFormats(ZXing::BarcodeFormat::Code128 | ZXing::BarcodeFormat::QRCode);
            if (ZXing::ReadBarcode(view, h).isValid()) ++read;
        }
    }
    // read restarts at zero in every pass, so this is the count of the last pass, 2 when both
    // sides were read, and not a sum.
    st.counters["symbols"] = read;
    for (IL_IMAGE img : sides) IL_FreeImage(img);
}

void BM_CheckPaperSize(benchmark::State &st) {
    if (!OpenTerminal()) return st.SkipWithError("terminal open");
    double beyond = 0;
    for (auto _ : st) {
        uint16_t width = 0;
        int32_t status = 0;
        const auto t0 = std::chrono::steady_clock::now();
        if (QSS_VTM2_CheckPaperSize(&width, &status) != 0 || width < 205) return st.SkipWithError("check");
        // Takes off the two 1-s waits. Passes of 2.9, 3.0 and 3.1 s add 0.9, 1.0 and 1.1, and the
        // counter shows their mean, 1.0; the benchmark's own time still includes the waits.
        beyond += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() - 2.0;
    }
    st.counters["beyond_waits_s"] = beyond / double(st.iterations());
    QSS_VTM2_CloseScanner();
}

void BM_TerminalMemory(benchmark::State &st) {
    if (!OpenTerminal()) return st.SkipWithError("terminal open");
    long first = 0, last = 0;
    for (auto _ : st) {
        for (int i = 0; i < 200; ++i) {
            if (!ScanOnce(false)) return st.SkipWithError("terminal scan");
            // The baseline follows the first scan, so what that scan allocates once is not counted
            // as growth. Each pass sets it afresh, which fits the single iteration this benchmark
            // is registered with.
            if (i == 0) first = RssKb();
        }
        last = RssKb();
    }
    st.counters["rss_growth_kb"] = double(last - first);
    QSS_VTM2_CloseScanner();
}

}  // namespace

// Benchmarks run in the order they are registered. The fixed counts replace the library's own
// choice of how often to repeat.
BENCHMARK(BM_TerminalScan)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SideRecognition)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GetBarcodeData)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ZxingDirect)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CheckPaperSize)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TerminalMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
// Last: its barcode setting is one the SDK keeps for later batches.
BENCHMARK(BM_SingleDeviceScan)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
