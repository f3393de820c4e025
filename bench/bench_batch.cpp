// Scan batches of 50 A4 300-dpi pages from the simulated scanner through
// libqvxscansdk (JPEG output, no processing steps) with 1, 2 and 4 page
// workers, beside the acquisition alone (pages handed over unprocessed), the
// page pipeline alone on one raw page, and the codec-only cost of the same
// page (libjpeg-turbo encode plus decode). The office batch is 50 colour
// pages lying skewed on dark backing, every fifth sheet blank, scanned with the
// typical office set (deskew and crop, blank-page removal, colour detection)
// and beside it with no steps. The passport batch is 50 grey 125 x 88 mm data
// pages with a TD3 zone, every other one turned, scanned with and without
// "recognize-type":"passport": the difference is the zone step's cost a page.
// The barcode batch is 50 grey A4 pages with four symbols each (QR, Data
// Matrix, PDF417, Code 39) among the text, scanned with barcodes off, then on
// ("recognize-type":"barcode", every type): on_over_off is the ratio a page,
// bc_same_every_batch 1 when the warm-up and the timed batches wrote the same
// _BC.json bytes.
// Counters: pages per second, milliseconds a
// page, and the peak resident size after the run (it must not grow with the
// batch). The raw pages go to TMPDIR: on a memory file system
// (TMPDIR=/dev/shm) the figures show the SDK rather than the disk.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <jpeglib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "QVX_SCANSDK.h"
#include "page_kinds.h"
#include "zuvedezo.h"

namespace {

constexpr int kPages = 50;
std::atomic<int> g_done{0};

std::vector<int> g_finals; /* final statuses of the level table's batch, in page order */

void OnPage(CB_INFO info) {
    /* Removed blank pages are done too. */
    if (info.Status == 300 || info.Status == 301 || info.Status == 303) {
        ++g_done;
        g_finals.push_back(info.Status);
    }
}

std::string TempDir() {
    std::string t = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/qvx_bench_batch_XXXXXX";
    if (!mkdtemp(t.data())) abort();
    return t;
}

void ClearFolder(const std::string &dir) {
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.') unlink((dir + "/" + e->d_name).c_str());
    closedir(d);
}

struct Setup {
    std::string root, out;
    Setup() {
        root = TempDir();
        out = root + "/out";
        mkdir(out.c_str(), 0755);
        // One scenario per backing of the office pages: dark (the default), light gray, blue.
        for (const char *backing : {"", "215", "40,60,140"}) {
            std::ofstream s(root + "/bench" + (*backing ? std::string("_") + backing : std::string()) + ".scn");
            Write(s, backing);
        }
        // The barcode pages: a scenario of their own, on the plain device.
        std::ofstream b(root + "/bench_barcode.scn");
        b << "[device]\nmodel = QA410\nbackend = qvxadf\nbus = 1\naddress = 5\nvendor = quorvex\nproduct = 0x1001\n"
             "serial = BENCH-1\nsources = ADF Front\nrefill = yes\n";
        for (int i = 1; i <= kPages; ++i)
            b << "page = generated size=A4 seed=" << i << " barcode=qr:BENCH-QR-" << i << "@25,30 barcode=datamatrix:BENCH-DM-"
              << i << "@130,30 barcode=pdf417:BENCH-PDF417-" << i << "@25,140 barcode=code39:BENCH-" << i << "@110,230\n";
        setenv("HOME", root.c_str(), 1);
        setenv("QVX_SIM_SCENARIO", (root + "/bench.scn").c_str(), 1);
    }
    void Write(std::ofstream &s, const std::string &backing) {
        s << "[device]\nmodel = QA410\nbackend = qvxadf\nbus = 1\naddress = 5\nvendor = quorvex\nproduct = 0x1001\n"
             "serial = BENCH-1\nsources = ADF Front\nrefill = yes\n";
        for (int i = 1; i <= kPages; ++i)
            s << "page = generated size=A4 seed=" << i << (i % 2 ? " color=yes" : "") << "\n";
        s << "[device]\nmodel = QA620\nbackend = qvxadf\nbus = 1\naddress = 6\nvendor = quorvex\nproduct = 0x1002\n"
             "serial = BENCH-2\nsources = ADF Front\nrefill = yes\n";
        for (int i = 1; i <= kPages; ++i)
            s << "page = " << (i % 5 == 0 ? "blank" : "generated color=yes") << " size=A4 margin=6 skew="
              << (i % 3 - 1) * 1.5 << " seed=" << i << (backing.empty() ? "" : " backing=" + backing) << "\n";
        s << "[device]\nmodel = QA850\nbackend = qvxadf\nbus = 1\naddress = 7\nvendor = quorvex\nproduct = 0x1003\n"
             "serial = BENCH-3\nsources = ADF Front\nrefill = yes\n";
        const char *names[] = {"ERIKSSON<<ANNA<MARIA", "SMITH<<JOHN", "MOREAU<<LEA", "TANAKA<<KEN<ICHI", "OKAFOR<<ADA"};
        for (int i = 1; i <= kPages; ++i) {
            std::string first = std::string("P<UTO") + names[i % 5];
            first.resize(44, '<');
            s << "page = generated size=125x88 margin=5 seed=" << i << (i % 2 ? "" : " turn=180") << " mrz=" << first
              << " mrz=L898902C36UTO7408122F1204159ZE184226B<<<<<10\n";
        }
        s.close();
    }
    ~Setup() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

Setup &S() {
    static Setup s;
    return s;
}

/* Opens device `device` of the scenario (0 plain pages, 1 office pages, 2
 * passport pages) with
 * `steps` added to the settings. */
int OpenWith(const std::string &mode, int threads, const char *fmt, bool skip_ip = false, int device = 0,
             const std::string &steps = "\"swdeskew\":0", const std::string &backing = "") {
    S(); /* the scenario and HOME must be set before QSS_Init */
    setenv("QVX_SIM_SCENARIO", (S().root + "/bench" + (backing.empty() ? "" : "_" + backing) + ".scn").c_str(), 1);
    if (QSS_Init(OnPage) != 0) return -1;
    SCAN_INFO devices[QSS_MAX_DEVICES] = {};
    if (QSS_GetDeviceList(devices) != 0) return -1;
    const char *want = device == 0 ? "QA410" : device == 1 ? "QA620" : "QA850";
    int found = -1;
    for (int i = 0; i < QSS_MAX_DEVICES && found < 0; ++i)
        if (strstr(devices[i].scanner_name, want)) found = i;
    if (found < 0 || QSS_OpenScanner(devices[found].scanner_name) != 0) return -1;
    std::string j = "{\"savepath\":\"" + S().out + "\",\"source\":\"ADF-Front\",\"resolution\":300,\"mode\":\"" + mode +
                    "\",\"imagefmt\":\"" + fmt + "\",\"quality\":75,\"thumbnail\":1," + steps +
                    ",\"filename-format\":\"b-none-4\",\"multi-thread\":" + std::to_string(threads) +
                    /* skip-ip is kept across settings: always say it */
                    (skip_ip ? ",\"skip-ip\":1" : ",\"skip-ip\":0") + "}";
    return QSS_SetProperty(j.c_str());
}

double ProcessCpuSeconds() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + 1e-6 * double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
}

long PeakRssKiB() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// Times batches of kPages after a first one that lets the simulator render
// its pages; `between` runs untimed after each batch, before the folder is
// emptied. False when a batch failed (reported).
template <class Between>
bool TimeBatches(benchmark::State &state, int *pages, double *seconds, Between between, bool afterFirst = false) {
    g_done = 0;
    QSS_Scan();
    if (afterFirst) between();
    ClearFolder(S().out);
    for (auto _ : state) {
        g_done = 0;
        auto t0 = std::chrono::steady_clock::now();
        int rc = QSS_Scan();
        *seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (rc != 0 || g_done != kPages) {
            state.SkipWithError("batch failed");
            return false;
        }
        *pages += g_done;
        state.PauseTiming();
        between();
        ClearFolder(S().out);
        state.ResumeTiming();
    }
    return true;
}

const char *const kOfficeSet = "\"swdeskew\":1,\"swcrop\":1,\"remove-blankpage\":7,\"autocolordetect\":1";

// range(0) workers; range(1) 1 = acquisition only (pages handed over
// unprocessed); range(2) 0 plain pages, 1 office pages with no steps, 2 office
// pages with the office set; range(3), office pages only, the backing: 0 dark,
// 1 light gray, 2 blue (the deskew's fallback).
void BM_ScanBatch(benchmark::State &state, const std::string &mode) {
    int threads = (int)state.range(0);
    int office = state.range(2);
    const char *backings[] = {"", "215", "40,60,140"};
    const std::string backing = state.range(3) >= 0 && state.range(3) <= 2 ? backings[state.range(3)] : "";
    if (OpenWith(mode, threads, "jpeg", state.range(1) == 1, office ? 1 : 0,
                 office == 2 ? kOfficeSet : "\"swdeskew\":0", backing) != 0) {
        state.SkipWithError("cannot open the simulated scanner");
        QSS_DeInit();
        return;
    }
    int pages = 0;
    double seconds = 0;
    const double cpu0 = ProcessCpuSeconds();
    TimeBatches(state, &pages, &seconds, [] {});
    if (pages > 0) {
        state.counters["pages_per_s"] = pages / seconds;
        state.counters["ms_per_page"] = 1000.0 * seconds / pages;
        /* Every thread's time (acquisition included, the first untimed batch
         * too): steadier than the wall time on a loaded machine. */
        state.counters["cpu_ms_per_page"] = 1000.0 * (ProcessCpuSeconds() - cpu0) / (pages + kPages);
    }
    state.counters["peak_rss_MiB"] = PeakRssKiB() / 1024.0;
    QSS_CloseScanner();
    QSS_DeInit();
}

int CountZoneFiles() {
    int n = 0;
    DIR *d = opendir(S().out.c_str());
    if (!d) return 0;
    while (struct dirent *e = readdir(d)) n += strstr(e->d_name, "_MRZ.json") != nullptr;
    closedir(d);
    return n;
}

// range(0) workers; range(1) 1 with "recognize-type":"passport". The batch
// without the zone step runs first; the one with it reports the step's cost.
void BM_PassportBatch(benchmark::State &state) {
    static double plainMs[8] = {};
    const int threads = (int)state.range(0);
    const bool passport = state.range(1) == 1;
    if (OpenWith("gray", threads, "jpeg", false, 2,
                 passport ? "\"swdeskew\":0,\"recognize-type\":\"passport\"" : "\"swdeskew\":0") != 0) {
        state.SkipWithError("cannot open the simulated scanner");
        QSS_DeInit();
        return;
    }
    int pages = 0, zones = 0;
    double seconds = 0;
    TimeBatches(state, &pages, &seconds, [&] { zones += CountZoneFiles(); });
    if (pages > 0) {
        const double ms = 1000.0 * seconds / pages;
        state.counters["ms_per_page"] = ms;
        state.counters["zones_per_page"] = double(zones) / pages;
        if (!passport && threads < 8) plainMs[threads] = ms;
        if (passport && threads < 8 && plainMs[threads] > 0) state.counters["zone_step_ms_per_page"] = ms - plainMs[threads];
    }
    QSS_CloseScanner();
    QSS_DeInit();
}

// range(0) workers; range(1) 1 = barcodes on. Off runs first: the
// recognition type outlives the session.
void BM_BarcodeBatch(benchmark::State &state) {
    static double offMs[8] = {};
    const int threads = (int)state.range(0);
    const bool on = state.range(1) == 1;
    if (OpenWith("gray", threads, "jpeg", false, 0,
                 on ? "\"swdeskew\":0,\"recognize-type\":\"barcode\",\"barcode-type\":[\"ALL\"]" : "\"swdeskew\":0",
                 "barcode") != 0) {
        state.SkipWithError("cannot open the simulated scanner");
        QSS_DeInit();
        return;
    }
    int pages = 0, files = 0;
    double seconds = 0;
    // The _BC.json files of each batch by name: every batch must give the same bytes.
    std::vector<std::map<std::string, std::string>> batches;
    auto count = [&] {
        DIR *d = opendir(S().out.c_str());
        if (!d) return;
        batches.emplace_back();
        files = 0;
        while (struct dirent *e = readdir(d)) {
            if (!strstr(e->d_name, "_BC.json")) continue;
            ++files;
            std::ifstream f(S().out + "/" + e->d_name, std::ios::binary);
            batches.back()[e->d_name].assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        }
        closedir(d);
    };
    TimeBatches(state, &pages, &seconds, count, true);
    if (pages > 0) {
        const double ms = 1000.0 * seconds / pages;
        state.counters["ms_per_page"] = ms;
        state.counters["bc_files_per_page"] = double(files) / double(kPages);
        state.counters["bc_same_every_batch"] =
            std::all_of(batches.begin(), batches.end(), [&](const auto &b) { return b == batches.front(); });
        if (!on && threads < 8) offMs[threads] = ms;
        if (on && threads < 8 && offMs[threads] > 0) state.counters["on_over_off"] = ms / offMs[threads];
    }
    state.counters["peak_rss_MiB"] = PeakRssKiB() / 1024.0;
    QSS_CloseScanner();
    QSS_DeInit();
}

// One raw page of each kind, as the pipeline reads it.
struct RawPage {
    int w = 0, h = 0, comps = 0;
    std::vector<uint8_t> pixels;
};

bool LoadRawPage(const std::string &mode, RawPage &page) {
    if (OpenWith(mode, 1, "pnm") != 0) return false;
    g_done = 0;
    int rc = QSS_Scan();
    QSS_CloseScanner();
    QSS_DeInit();
    if (rc != 0 || g_done < 1) return false;
    IL_IMAGE img = nullptr;
    int fmt = IL_FORMAT_PNM;
    bool ok = IL_ReadImage(&img, (S().out + "/b-0001.pnm").c_str(), &fmt, 1, 0, 0, nullptr, nullptr) == 0 && img;
    if (ok) {
        const IL_IMAGE_BLOCK *b = img->block;
        page.w = (int)b->width;
        page.h = (int)b->height;
        page.comps = b->type == IL_TYPE_RGB24 ? 3 : 1;
        ok = b->type == IL_TYPE_RGB24 || b->type == IL_TYPE_GRAY8;
        page.pixels.resize(size_t(page.w) * page.h * page.comps);
        for (int y = 0; ok && y < page.h; ++y)
            memcpy(&page.pixels[size_t(y) * page.w * page.comps], b->rows + size_t(y) * b->stride,
                   size_t(page.w) * page.comps);
    }
    if (img) IL_FreeImage(img);
    ClearFolder(S().out);
    return ok;
}

void BM_CodecOnly(benchmark::State &state, const std::string &mode) {
    RawPage page;
    if (!LoadRawPage(mode, page)) {
        state.SkipWithError("no raw page");
        return;
    }
    int pages = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        unsigned char *jpeg = nullptr;
        unsigned long size = 0;
        jpeg_compress_struct c;
        jpeg_error_mgr err;
        c.err = jpeg_std_error(&err);
        jpeg_create_compress(&c);
        jpeg_mem_dest(&c, &jpeg, &size);
        c.image_width = page.w;
        c.image_height = page.h;
        c.input_components = page.comps;
        c.in_color_space = page.comps == 3 ? JCS_RGB : JCS_GRAYSCALE;
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, 75, TRUE);
        jpeg_start_compress(&c, TRUE);
        while (c.next_scanline < c.image_height) {
            JSAMPROW row = page.pixels.data() + size_t(c.next_scanline) * page.w * page.comps;
            jpeg_write_scanlines(&c, &row, 1);
        }
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);

        jpeg_decompress_struct d;
        d.err = jpeg_std_error(&err);
        jpeg_create_decompress(&d);
        jpeg_mem_src(&d, jpeg, size);
        jpeg_read_header(&d, TRUE);
        jpeg_start_decompress(&d);
        std::vector<uint8_t> row(size_t(d.output_width) * d.output_components);
        while (d.output_scanline < d.output_height) {
            JSAMPROW r = row.data();
            jpeg_read_scanlines(&d, &r, 1);
        }
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
        free(jpeg);
        benchmark::DoNotOptimize(row.data());
        ++pages;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (pages > 0) state.counters["ms_per_page"] = 1000.0 * seconds / pages;
}


// The page pipeline alone on one raw page (read, JPEG save, thumbnail), as a
// worker runs it: QSS_ReadImageByFileName on a fresh copy of the page.
void BM_PipelineOnly(benchmark::State &state, const std::string &mode) {
    RawPage page;
    if (!LoadRawPage(mode, page) || OpenWith(mode, 1, "jpeg") != 0) {
        state.SkipWithError("no raw page");
        QSS_DeInit();
        return;
    }
    std::string src = S().root + "/raw.pnm", dst = S().out + "/p-0001.pnm";
    {
        FILE *f = fopen(src.c_str(), "wb");
        fprintf(f, "%s\n%d %d\n255\n", page.comps == 3 ? "P6" : "P5", page.w, page.h);
        fwrite(page.pixels.data(), 1, page.pixels.size(), f);
        fclose(f);
    }
    int pages = 0;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (link(src.c_str(), dst.c_str()) != 0) {
            state.SkipWithError("cannot place the raw page");
            break;
        }
        g_done = 0;
        state.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
        QSS_ReadImageByFileName(dst.c_str());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        unlink(dst.c_str());
        ClearFolder(S().out);
        state.ResumeTiming();
        if (g_done != 1) {
            state.SkipWithError("page not delivered");
            break;
        }
        ++pages;
    }
    if (pages > 0) state.counters["ms_per_page"] = 1000.0 * seconds / pages;
    QSS_CloseScanner();
    QSS_DeInit();
}

}  // namespace

BENCHMARK_CAPTURE(BM_CodecOnly, gray, std::string("gray"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CodecOnly, color, std::string("color"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PipelineOnly, gray, std::string("gray"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PipelineOnly, color, std::string("color"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ScanBatch, gray, std::string("gray"))
    ->ArgNames({"workers", "acquire_only", "office", "backing"})->Args({1, 1, 0, 0})->Args({1, 0, 0, 0})
    ->Args({2, 0, 0, 0})->Args({4, 0, 0, 0})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ScanBatch, color, std::string("color"))
    ->ArgNames({"workers", "acquire_only", "office", "backing"})->Args({1, 1, 0, 0})->Args({1, 0, 0, 0})
    ->Args({2, 0, 0, 0})->Args({4, 0, 0, 0})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ScanBatch, office, std::string("color"))
    ->ArgNames({"workers", "acquire_only", "office", "backing"})->Args({1, 0, 1, 0})->Args({2, 0, 1, 0})
    ->Args({4, 0, 1, 0})->Args({1, 0, 2, 0})->Args({2, 0, 2, 0})->Args({4, 0, 2, 0})->Args({1, 0, 1, 1})
    ->Args({1, 0, 2, 1})->Args({1, 0, 1, 2})->Args({1, 0, 2, 2})->Iterations(1)->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The recognition type outlives the session, so the batches without it run first.
BENCHMARK(BM_PassportBatch)->ArgNames({"workers", "passport"})->Args({1, 0})->Args({4, 0})->Args({1, 1})->Args({4, 1})
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BarcodeBatch)->ArgNames({"workers", "barcodes"})->Args({4, 0})->Args({4, 1})
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

namespace {

/* QVX_BENCH_LEVEL_TABLE=1: what each blank-page level 1..15 does (301
 * removed, 303 kept as blank, 300 saved) with the demo's other steps, on
 * near-blank sheets tilted 0.3..1.8 degrees on backing 40 and 215, and on
 * the receipt of 25 lines at 10 degrees on blue. */
bool LevelTable() {
    const std::string dir = TempDir();
    const auto &names = pagekinds::NearBlankNames();
    std::string pages;
    std::vector<std::string> rows;
    for (const char *backing : {"40", "215"})
        for (size_t i = 0; i < names.size(); ++i) {
            char skew[16];
            snprintf(skew, sizeof skew, "%.2f", 0.3 + 1.5 * double(i) / double(names.size() - 1));
            pages += "page = image file=" + pagekinds::MakeNearBlank(dir, names[i]) + " dpi=200 skew=" + skew +
                     " margin=6 backing=" + backing + "\n";
            rows.push_back(names[i] + " on " + backing);
        }
    const pagekinds::Kind receipt = {"receipt", 80, 200};
    pages += "page = image file=" + pagekinds::Make(dir, receipt, 200) + " dpi=200 skew=10 margin=12 backing=40,60,140\n";
    rows.push_back("receipt at 10 degrees on blue");
    {
        std::ofstream s(dir + "/levels.scn");
        s << "[device]\nmodel = QS100\nbackend = qvxsheet\nbus = 3\naddress = 1\nvendor = quorvex\nproduct = 0x3001\n"
             "serial = LEVELS\nsources = Sheetfed Front\nmax_width = 400\nmax_height = 500\n"
          << pages;
    }
    setenv("HOME", dir.c_str(), 1);
    setenv("QVX_SIM_SCENARIO", (dir + "/levels.scn").c_str(), 1);
    std::vector<std::vector<int>> got(rows.size(), std::vector<int>(16, 0));
    mkdir((dir + "/out").c_str(), 0755);
    for (int level = 1; level <= 15; ++level) {
        g_finals.clear();
        SCAN_INFO devices[QSS_MAX_DEVICES] = {};
        if (QSS_Init(OnPage) != 0 || QSS_GetDeviceList(devices) != 0 || QSS_OpenScanner(devices[0].scanner_name) != 0)
            break;
        const std::string j = "{\"savepath\":\"" + dir + "/out\",\"source\":\"Sheetfed-Front\",\"resolution\":200,"
                              "\"mode\":\"color\",\"imagefmt\":\"jpeg\",\"thumbnail\":0,\"filename-format\":\"n-none-4\","
                              "\"swdeskew\":1,\"swcrop\":1,\"autocolordetect\":1,\"multi-thread\":4,\"remove-blankpage\":" +
                              std::to_string(level) + "}";
        QSS_SetProperty(j.c_str());
        QSS_Scan();
        QSS_CloseScanner();
        QSS_DeInit();
        for (size_t i = 0; i < rows.size() && i < g_finals.size(); ++i) got[i][size_t(level)] = g_finals[i];
        ClearFolder(dir + "/out");
    }
    printf("%-34s", "page \\ level");
    for (int l = 1; l <= 15; ++l) printf("%4d", l);
    printf("\n");
    for (size_t i = 0; i < rows.size(); ++i) {
        printf("%-34s", rows[i].c_str());
        for (int l = 1; l <= 15; ++l) printf("%4d", got[i][size_t(l)]);
        printf("\n");
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    // The rules: a page blank at a level is blank at every higher one (saved,
    // then kept as blank, then removed); a page with writing is never
    // removed; at level 7 noise, dust, streaks and faint show-through go and
    // the receipt is saved.
    auto rank = [](int st) { return st == 300 ? 0 : st == 303 ? 1 : st == 301 ? 2 : -1; };
    int faults = 0;
    auto fault = [&](const std::string &row, const std::string &what) {
        printf("FAULT %s: %s\n", row.c_str(), what.c_str());
        ++faults;
    };
    const std::vector<std::string> gone = {"noise sigma 3", "noise sigma 9", "60 specks, 4 fibres", "three streaks",
                                           "show-through 12"};
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string name = i < 2 * names.size() ? names[i % names.size()] : "receipt";
        for (int l = 1; l <= 15; ++l) {
            const int st = got[i][size_t(l)];
            if (rank(st) < 0) fault(rows[i], "level " + std::to_string(l) + " gave " + std::to_string(st));
            if (l > 1 && rank(st) < rank(got[i][size_t(l - 1)]))
                fault(rows[i], "level " + std::to_string(l) + " keeps what level " + std::to_string(l - 1) + " removed");
            if ((pagekinds::HoldsWriting(name) || name == "receipt") && st == 301)
                fault(rows[i], "removed at level " + std::to_string(l) + " though it holds writing");
        }
        const int at7 = got[i][7];
        if (std::find(gone.begin(), gone.end(), name) != gone.end() && at7 != 301)
            fault(rows[i], "not removed at level 7");
        if (name == "receipt" && at7 != 300) fault(rows[i], "not saved at level 7");
    }
    printf("%s: %d fault(s)\n\n", faults ? "LEVEL TABLE FAILS" : "level table rules hold", faults);
    return faults == 0;
}

}  // namespace

int main(int argc, char **argv) {
    const bool table_holds = !getenv("QVX_BENCH_LEVEL_TABLE") || LevelTable();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return table_holds ? 0 : 1;
}
