// Batches of 30 grey A4 200-dpi pages (JPEG, no processing steps) from the
// simulated scanner on 1, 2 and 3 multi-device handles at once, each handle
// on its own device. range(1) 0: the devices are of three backend families
// (they may acquire side by side); 1: all of one family (their batches take
// turns). Counters: pages per second over all handles, milliseconds a page,
// and the peak resident size. The raw pages and the output go to TMPDIR.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "QVX_SCANSDK.h"

namespace {

constexpr int kPages = 30;
constexpr int kMaxHandles = 3;
std::atomic<int> g_done{0};

void OnPage(CB_INFO info) {
    if (info.Status == 300) ++g_done;
}

struct Device {
    const char *model, *backend, *vendor, *product, *sources;
    int address;
};
// Three families, and a second and third device of the first family.
const Device kMixed[kMaxHandles] = {{"QA410", "qvxadf", "quorvex", "0x1001", "ADF Front", 1},
                                    {"QF600", "qvxflat", "quorvex", "0x2001", "Flatbed, ADF Front", 2},
                                    {"ML300", "qvxoem", "meridel", "0x5001", "ADF Front", 3}};
const Device kSame[kMaxHandles] = {{"QA410", "qvxadf", "quorvex", "0x1001", "ADF Front", 1},
                                   {"QA620", "qvxadf", "quorvex", "0x1002", "ADF Front", 4},
                                   {"QA850", "qvxadf", "quorvex", "0x1003", "ADF Front", 5}};

/* Empties an output folder. */
void ClearFolder(const std::string &dir) {
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir, ec)) std::filesystem::remove(e.path(), ec);
}

struct Setup {
    std::string root;
    Setup() {
        root = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/qvx_bench_multi_XXXXXX";
        if (!mkdtemp(root.data())) abort();
        for (int i = 0; i < kMaxHandles; ++i) mkdir((root + "/out" + std::to_string(i)).c_str(), 0755);
        std::ofstream s(root + "/multi.scn");
        for (const Device *set : {kMixed, kSame})
            for (int d = set == kMixed ? 0 : 1; d < kMaxHandles; ++d) {
                const Device &v = set[d];
                s << "[device]\nmodel = " << v.model << "\nbackend = " << v.backend << "\nbus = 1\naddress = "
                  << v.address << "\nvendor = " << v.vendor << "\nproduct = " << v.product << "\nsources = " << v.sources
                  << "\nrefill = yes\n";
                for (int i = 1; i <= kPages; ++i) s << "page = generated size=A4 seed=" << i + 100 * d << "\n";
            }
        s.close();
        setenv("HOME", root.c_str(), 1);
        setenv("QVX_SIM_SCENARIO", (root + "/multi.scn").c_str(), 1);
    }
    ~Setup() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::string out(int i) const { return root + "/out" + std::to_string(i); }
};

Setup &S() {
    static Setup s;
    return s;
}

/* A handle opened on device `v` with the plain settings, or null. */
ScanConf *OpenOn(const Device &v, int index) {
    ScanConf *h = nullptr;
    if (int rc = QSS_MultiInit(&h, OnPage)) {
        fprintf(stderr, "cannot initialise a handle: %d\n", rc);
        return nullptr;
    }
    SCAN_INFO list[QSS_MAX_DEVICES] = {};
    char name[64];
    snprintf(name, sizeof name, "%s:libusb:001:%03d", v.backend, v.address);
    std::string j = "{\"savepath\":\"" + S().out(index) +
                    "\",\"source\":\"ADF-Front\",\"resolution\":200,\"mode\":\"gray\",\"imagefmt\":\"jpeg\","
                    "\"quality\":75,\"swdeskew\":0,\"filename-format\":\"m-none-4\"}";
    int rc = QSS_MultiGetDeviceList(&h, list);
    if (rc == 0) rc = QSS_MultiOpenScanner(&h, name);
    if (rc == 0) rc = QSS_MultiSetProperty(&h, j.c_str());
    if (rc != 0) {
        fprintf(stderr, "cannot open %s: %d\n", name, rc);
        QSS_MultiDeInit(&h);
        return nullptr;
    }
    return h;
}

/* One batch on every handle at once; the pages delivered, or -1. */
int ScanAll(std::vector<ScanConf *> &handles) {
    g_done = 0;
    std::vector<int> rc(handles.size(), 1);
    std::vector<std::thread> runs;
    for (size_t i = 0; i < handles.size(); ++i) runs.emplace_back([&, i] { rc[i] = QSS_MultiScan(&handles[i]); });
    for (auto &t : runs) t.join();
    for (int r : rc)
        if (r != 0) return -1;
    return g_done.load();
}

void BM_MultiBatch(benchmark::State &state) {
    const int n = (int)state.range(0);
    const Device *set = state.range(1) ? kSame : kMixed;
    S();
    std::vector<ScanConf *> handles;
    for (int i = 0; i < n; ++i)
        if (ScanConf *h = OpenOn(set[i], i)) handles.push_back(h);
    int pages = 0;
    double seconds = 0;
    if ((int)handles.size() != n) {
        state.SkipWithError("cannot open the simulated scanners");
    } else if (ScanAll(handles) != n * kPages) { /* the first batch lets the simulator render its pages */
        state.SkipWithError("first batch failed");
    } else {
        for (auto _ : state) {
            for (int i = 0; i < n; ++i) ClearFolder(S().out(i));
            auto t0 = std::chrono::steady_clock::now();
            int got = ScanAll(handles);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (got != n * kPages) {
                state.SkipWithError("batch failed");
                break;
            }
            pages += got;
        }
    }
    if (pages > 0) {
        state.counters["pages_per_s"] = pages / seconds;
        state.counters["ms_per_page"] = 1000.0 * seconds / pages;
    }
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    state.counters["peak_rss_MiB"] = ru.ru_maxrss / 1024.0;
    for (auto &h : handles) QSS_MultiDeInit(&h);
    for (int i = 0; i < n; ++i) ClearFolder(S().out(i));
}

}  // namespace

BENCHMARK(BM_MultiBatch)
    ->ArgNames({"handles", "one_family"})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({3, 0})
    ->Args({2, 1})
    ->Args({3, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

BENCHMARK_MAIN();
