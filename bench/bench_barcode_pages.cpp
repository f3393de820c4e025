// Barcode recognition of A4 300-dpi pages (2480 x 3508) through
// IL_ZEQBarcodeRecognize with the page step's request (all types, classic
// detection, request strategy 1), beside zxing-cpp reading the same page
// directly in this binary:
//   Pipeline/<page>      per-page time, detection share, symbols read;
//                        anchor_ratio: CPU of the pipeline (workers included)
//                        over the anchor, ZxingDirect's read of the same page
//                        in a forked child
//   Pipeline/<page>_qss  QSS_GetBarcodeData's request: 200 dpi with contrast,
//                        learned detection, request strategy 1
//   ZxingDirect/<page>   zxing-cpp on the whole page: one multi-symbol read of
//                        the matrix symbols, one read per linear symbology
//   Pipeline/gray_zbar_only  the same with zbar as the only engine
//   PipelineMemory       RSS growth over 50 pages after a warm-up page
// Pages: text-like strokes with five zint symbols (QR, Data Matrix, PDF417,
// Code 39, Code 93), gray and colour, and the same paper without symbols.
// cpu_all_ms counts the CPU time of the decoding worker processes too, which
// the benchmark's own CPU column does not see.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_symbols.h"
#include "recognizer.h"
#include "zuvedezo.h"

namespace {

constexpr uint32_t kW = benchpage::kW, kH = benchpage::kH;

struct Gray {
    std::vector<uint8_t> px;
    explicit Gray(bool symbols) : px(size_t(kW) * kH) {
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x) px[size_t(y) * kW + x] = benchsym::Paper(x, y);
        if (!symbols) return;
        benchsym::Place(px, {"-b", "58", "-d", "BENCH QR CODE", "--scale=5"}, 300, 400, false);
        benchsym::Place(px, {"-b", "71", "-d", "BENCH DATA MATRIX", "--scale=5"}, 1500, 400, false);
        benchsym::Place(px, {"-b", "55", "-d", "BENCH PDF417 SYMBOL", "--scale=3"}, 300, 1300, false);
        benchsym::Place(px, {"-b", "8", "-d", "BENCH-39-77", "--scale=3"}, 300, 2300, false);
        benchsym::Place(px, {"-b", "25", "-d", "BENCH93", "--scale=3"}, 1500, 2600, false);
        benchsym::Place(px, {"-b", "92", "-d", "BENCH AZTEC", "--scale=5"}, 1500, 1400, false);
    }
};

const Gray &PageOf(bool symbols) {
    static const Gray with(true), without(false);
    return symbols ? with : without;
}

IL_IMAGE IlPage(bool symbols, bool colour) {
    const Gray &g = PageOf(symbols);
    IL_IMAGE img = IL_CreateImage(colour ? IL_TYPE_RGB24 : IL_TYPE_GRAY8, nullptr, kW, 0, kH, 300, 300, 0, 0);
    for (uint32_t y = 0; y < kH; ++y) {
        uint8_t *row = IL_Row(img, y);
        const uint8_t *s = &g.px[size_t(y) * kW];
        if (colour)
            for (uint32_t x = 0; x < kW; ++x) row[3 * x] = s[x], row[3 * x + 1] = s[x], row[3 * x + 2] = uint8_t(s[x] * 9 / 10);
        else
            std::memcpy(row, s, kW);
    }
    return img;
}

double Seconds(const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

void Register() {
    static bool done = [] {
        const std::string lib = std::string(QVX_STAGE_DIR) + "/scansdk/lib/";
        IL_LoadBarcodeEngine("ZuvedEzo.ini", lib.c_str());
        IL_VERSION v{1, 112};
        IL_Register(&v);
        return true;
    }();
    (void)done;
}

int Recognize(IL_IMAGE img, int strategy = 1, bool qss = false) {
    IL_IMAGE work = img;
    if (qss) {
        // As QSS_GetBarcodeData prepares a file's image.
        work = IL_ResizeByResolution(img, 200, 200, 0, nullptr, nullptr);
        const IL_LEVEL_PARAM contrast = {0, 0, 0, 35};
        IL_IMAGE c = work ? IL_ApplyContrast(work, &contrast, 0, nullptr, nullptr) : nullptr;
        if (c && c != work) {
            if (work != img) IL_FreeImage(work);
            work = c;
        }
    }
    IL_BARCODE_INPUT in;
    std::memset(&in, 0, sizeof in);
    in.uiSize = sizeof in;
    in.pImage = work;
    in.bAllTypes = 1;
    in.iDetectMethod = qss ? 0 : 1;
    in.iStrategy = strategy;
    in.bResizeByDpi = qss ? 1 : 0;
    IL_BARCODE_RESULT *res = nullptr;
    IL_ZEQBarcodeRecognize(&in, &res);
    const int n = res ? int(res->uiBarcodeNum) : 0;
    IL_BarcodeResultFree(&res);
    if (work && work != img) IL_FreeImage(work);
    return n;
}

// zxing-cpp on the whole page: matrix symbols in one multi-symbol read, the
// linear ones one read per symbology (Debian's 1.4 asserts in its
// multi-symbol read of linear symbols, Code 39 and Code 93 among them).
int ZxingRead(IL_IMAGE page, bool colour) {
    ZXing::ImageView view(page->block->rows, int(kW), int(kH), colour ? ZXing::ImageFormat::RGB : ZXing::ImageFormat::Lum,
                          int(page->block->stride));
    ZXing::DecodeHints matrix;
    matrix.setTryHarder(true).setTryRotate(true).setFormats(ZXing::BarcodeFormat::MatrixCodes);
    int read = int(ZXing::ReadBarcodes(view, matrix).size());
    ZXing::DecodeHints linear;
    linear.setTryHarder(true).setTryRotate(true).setFormats(ZXing::BarcodeFormat::LinearCodes);
    for (ZXing::BarcodeFormat f : {ZXing::BarcodeFormat::Code39, ZXing::BarcodeFormat::Code93})
        if (ZXing::ReadBarcode(view, ZXing::DecodeHints(linear).setFormats(f)).isValid()) ++read;
    return read;
}

// CPU seconds of the whole-page zxing-cpp read in a forked child, so that a
// decoder abort is seen as such; negative when the child failed.
double AnchorCpuSeconds(IL_IMAGE page, bool colour) {
    const pid_t pid = fork();
    if (pid == 0) _exit(ZxingRead(page, colour) > 0 ? 0 : 1);
    if (pid < 0) return -1;
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status)) return -1;
    return Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
}

// Process ids of the live children of every thread of this process.
std::vector<long> Children() {
    std::vector<long> out;
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks) return out;
    while (dirent *t = readdir(tasks)) {
        if (t->d_name[0] == '.') continue;
        std::ifstream children(std::string("/proc/self/task/") + t->d_name + "/children");
        long pid;
        while (children >> pid) out.push_back(pid);
    }
    closedir(tasks);
    return out;
}

// CPU seconds of this process, its reaped children and its live children.
double TreeCpuSeconds() {
    rusage self{}, reaped{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &reaped);
    double s = Seconds(self.ru_utime) + Seconds(self.ru_stime) + Seconds(reaped.ru_utime) + Seconds(reaped.ru_stime);
    const double tick = double(sysconf(_SC_CLK_TCK));
    for (long pid : Children()) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 2));
        std::string f;
        double ticks = 0;
        for (int i = 0; i < 13 && fields >> f; ++i)
            if (i == 11 || i == 12) ticks += std::stod(f);
        s += ticks / tick;
    }
    return s;
}

double DetectSeconds(IL_IMAGE img) {
    BarcodeRecognizeObject::BarcodeRecognizer rec;
    rec.LoadConfiguration(
        R"({"BarcodeRecognize":{"MainSetting":{"BarcodeTypes":"AllTypes"},"ProcessDescription":[)"
        R"({"ProcessName":"BarcodeDetect","Parameter":{"DetectMethod":"TraditionalIP"}}]}})");
    IL_IMAGE p = img;
    const auto t0 = std::chrono::steady_clock::now();
    rec.Recognize(&p);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void Pipeline(benchmark::State &st, bool symbols, bool colour, int strategy = 1, bool qss = false) {
    Register();
    IL_IMAGE page = IlPage(symbols, colour);
    int read = 0;
    double total = 0, cpu = 0;
    for (auto _ : st) {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = TreeCpuSeconds();
        read = Recognize(page, strategy, qss);
        cpu += TreeCpuSeconds() - c0;
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    const double per_page = total / double(st.iterations());
    st.counters["symbols"] = read;
    st.counters["cpu_all_ms"] = 1000.0 * cpu / double(st.iterations());
    st.counters["detect_share"] = DetectSeconds(page) / per_page;
    const double anchor = AnchorCpuSeconds(page, colour);
    // A child that aborts (Debian's 1.4 on some pages) is shown, not hidden.
    if (anchor > 0)
        st.counters["anchor_ratio"] = cpu / double(st.iterations()) / anchor;
    else
        st.counters["anchor_failed"] = 1;
    IL_FreeImage(page);
}

void ZxingDirect(benchmark::State &st, bool symbols, bool colour) {
    IL_IMAGE page = IlPage(symbols, colour);
    int read = 0;
    for (auto _ : st) read = ZxingRead(page, colour);
    st.counters["symbols"] = read;
    IL_FreeImage(page);
}

long RssKb(const std::string &status = "/proc/self/status") {
    std::ifstream f(status);
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// Resident memory of the decoding workers.
long ChildrenRssKb() {
    long kb = 0;
    for (long pid : Children()) kb += RssKb("/proc/" + std::to_string(pid) + "/status");
    return kb;
}

void PipelineMemory(benchmark::State &st) {
    Register();
    IL_IMAGE page = IlPage(true, false);
    long growth = 0, worker_growth = 0;
    for (auto _ : st) {
        Recognize(page);  // warm-up: pool, readers, detector, workers
        const long before = RssKb(), workers = ChildrenRssKb();
        for (int i = 0; i < 50; ++i) Recognize(page);
        growth = RssKb() - before;
        worker_growth = ChildrenRssKb() - workers;
    }
    st.counters["rss_growth_kb"] = double(growth);
    st.counters["worker_rss_growth_kb"] = double(worker_growth);
    IL_FreeImage(page);
}

}  // namespace

BENCHMARK_CAPTURE(Pipeline, gray, true, false)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(Pipeline, colour, true, true)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(Pipeline, empty, false, false)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(Pipeline, gray_qss, true, false, 1, true)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(Pipeline, colour_qss, true, true, 1, true)->Unit(benchmark::kMillisecond)->Iterations(5);
// The same request with zbar alone (request strategy 2): the share of the decoders.
BENCHMARK_CAPTURE(Pipeline, gray_zbar_only, true, false, 2)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(ZxingDirect, gray, true, false)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(ZxingDirect, colour, true, true)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(ZxingDirect, empty, false, false)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(PipelineMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
