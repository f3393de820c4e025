// Helpers of the batch tests: a recorder for the page callback, scenario
// devices of the batch tests, and an independent PNM reader/writer.
#ifndef BATCH_TEST_UTIL_H
#define BATCH_TEST_UTIL_H

#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cctype>
#include <functional>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "QVX_SCANSDK.h"
#include "../../libs/ocr/testkit/text_metrics.h"

namespace batchtest {

struct Report {
    int counter, status, effective;
    std::string file;
};

// Collects the callback's reports; `hook` runs inside the callback.
struct Recorder {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<Report> reports;
    std::function<void(const CB_INFO &)> hook;
    // Waits for a report that `fits`; `bound` only ends a batch that stopped.
    bool wait_for(const std::function<bool(const Report &)> &fits, std::chrono::seconds bound) {
        std::unique_lock<std::mutex> g(lock);
        return arrived.wait_for(g, bound, [&] {
            for (const auto &r : reports)
                if (fits(r)) return true;
            return false;
        });
    }
    // Waits until the reports so far are `done`; `bound` only ends a batch that stopped.
    bool wait_until(const std::function<bool(const std::vector<Report> &)> &done, std::chrono::seconds bound) {
        std::unique_lock<std::mutex> g(lock);
        return arrived.wait_for(g, bound, [&] { return done(reports); });
    }
    void clear() {
        std::lock_guard<std::mutex> g(lock);
        reports.clear();
        hook = nullptr;
    }
    std::vector<Report> snapshot() {
        std::lock_guard<std::mutex> g(lock);
        return reports;
    }
};
Recorder &recorder();
void OnPage(CB_INFO info);

inline bool Exists(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}
std::vector<std::string> ListFolder(const std::string &dir);
// "<folder>/<stem><n as 4 digits>.<ext>": the page files of the "pg-none-4" pattern.
inline std::string PageFile(const std::string &folder, int n, const char *ext = "jpg", const char *stem = "pg-") {
    char name[96];
    snprintf(name, sizeof name, "/%s%04d.%s", stem, n, ext);
    return folder + name;
}

// Exit status (-1 when it did not end normally) and output of a command
// line built from fixed words and paths the test made; bounded to 60 s.
int RunTool(const std::string &cmd, std::string *out = nullptr);
using textmetrics::EditDistance;

// Recognised text reduced to lower-case words and single spaces.
inline std::string Words(const std::string &t) {
    std::string out;
    for (char ch : t) {
        if (isalnum((unsigned char)ch))
            out += (char)tolower((unsigned char)ch);
        else if (!out.empty() && out.back() != ' ')
            out += ' ';
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Folder of the generated page files, beside the test program (drawn once per build tree).
inline const std::string &PageDir() {
    static std::string dir = [] {
        std::string d = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/page_kinds";
        std::error_code ec;
        std::filesystem::create_directories(d, ec);
        return d;
    }();
    return dir;
}

// A sheet-fed scenario device holding `pages` (scenario "page =" lines).
inline std::string Feeder(const std::string &pages) {
    return "[device]\nmodel = QS100\nbackend = qvxsheet\nbus = 3\naddress = 1\nvendor = quorvex\nproduct = 0x3001\n"
           "serial = QS-T1\nsources = Sheetfed Front\nmax_width = 400\nmax_height = 500\n" +
           pages;
}

// A scenario page showing a 200-dpi image file turned by `skew` on a backing.
inline std::string ImagePage(const std::string &file, double skew, double margin, const std::string &backing) {
    char b[64];
    snprintf(b, sizeof b, " skew=%.2f margin=%.1f backing=", skew, margin);
    return "page = image file=" + file + " dpi=200" + b + backing + "\n";
}

// 8-bit RGB raster (gray pages have R = G = B).
struct Raster {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t *at(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};
// Reads P4, P5 and P6 files (maxval 255 or 65535); false when it is none of them.
bool ReadPnm(const std::string &path, Raster &out);
void WritePpm(const std::string &path, const Raster &r);

}  // namespace batchtest

#endif
