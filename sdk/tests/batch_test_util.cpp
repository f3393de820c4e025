/*
 * Gives the batch tests their page callback and the means to check results on disk. OnPage stores
 * each report in the one Recorder that recorder() hands out, wakes the threads waiting on it and
 * then runs the test's hook. ReadPnm and WritePpm move pages between PNM files and the RGB Raster,
 * while ListFolder and RunTool show what a folder holds and what a command printed.
 */
#include "batch_test_util.h"

#include <dirent.h>
#include <sys/wait.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

namespace batchtest {

Recorder &recorder() {
    static Recorder r;
    return r;
}

void OnPage(CB_INFO info) {
    Recorder &r = recorder();
    std::function<void(const CB_INFO &)> hook;
    {
        std::lock_guard<std::mutex> g(r.lock);
        r.reports.push_back({info.Counter, info.Status, info.EffectivePages, info.szFileName});
        // Copied under the lock but called after it is released: the Recorder's methods take the
        // same non-recursive mutex, so a hook using them would otherwise deadlock.
        hook = r.hook;
    }
    r.arrived.notify_all();
    if (hook) hook(info);
}

std::vector<std::string> ListFolder(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    // A folder that cannot be opened looks the same as an empty one.
    if (!d) return names;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(d);
    // readdir promises no order, so sorting makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// Skips white space and `#` comments, then reads decimal digits. `pos` ends on the first character
// after the number; false means no digit was found there.
bool ReadToken(const std::string &s, size_t &pos, int &value) {
    for (;;) {
        while (pos < s.size() && isspace((unsigned char)s[pos])) ++pos;
        if (pos < s.size() && s[pos] == '#') {
            while (pos < s.size() && s[pos] != '\n') ++pos;
            continue;
        }
        break;
    }
    size_t start = pos;
    while (pos < s.size() && isdigit((unsigned char)s[pos])) ++pos;
    if (start == pos) return false;
    value = atoi(s.substr(start, pos - start).c_str());
    return true;
}

}  // namespace

bool ReadPnm(const std::string &path, Raster &out) {
    std::ifstream f(path, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (s.size() < 3 || s[0] != 'P') return false;
    char kind = s[1];
    size_t pos = 2;
    int w, h, maxval = 1;
    if (!ReadToken(s, pos, w) || !ReadToken(s, pos, h)) return false;
    if (kind != '4' && !ReadToken(s, pos, maxval)) return false;
    ++pos;  // the single white space before the data
    if (w <= 0 || h <= 0 || w > 20000 || h > 20000) return false;
    out.width = w;
    out.height = h;
    out.rgb.assign(size_t(w) * h * 3, 0);
    int bytes = maxval > 255 ? 2 : 1;
    auto sample = [&](size_t i) -> int {
        if (bytes == 1) return (uint8_t)s[pos + i];
        int v = ((uint8_t)s[pos + 2 * i] << 8) | (uint8_t)s[pos + 2 * i + 1];
        // Rounds to the nearest 8-bit value: with maxval 65535, 32768 becomes (8355840 + 32767) /
        // 65535 = 128.
        return (v * 255 + maxval / 2) / maxval;
    };
    if (kind == '4') {
        // P4 rows are padded to whole bytes, so 10 pixels take 2 bytes. The highest bit is the
        // leftmost pixel, and a set bit is black.
        size_t bpl = (size_t(w) + 7) / 8;
        if (s.size() < pos + bpl * h) return false;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                bool black = (uint8_t)s[pos + y * bpl + x / 8] & (0x80 >> (x % 8));
                memset(&out.rgb[(size_t(y) * w + x) * 3], black ? 0 : 255, 3);
            }
        return true;
    }
    int channels = kind == '6' ? 3 : kind == '5' ? 1 : 0;
    if (!channels) return false;
    // `sample` indexes the data unchecked, so the full size is verified first.
    if (s.size() < pos + size_t(w) * h * channels * bytes) return false;
    for (size_t k = 0; k < size_t(w) * h; ++k)
        for (int c = 0; c < 3; ++c) out.rgb[k * 3 + c] = (uint8_t)sample(k * channels + (channels == 3 ? c : 0));
    return true;
}

void WritePpm(const std::string &path, const Raster &r) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return;
    fprintf(f, "P6\n%d %d\n255\n", r.width, r.height);
    fwrite(r.rgb.data(), 1, r.rgb.size(), f);
    fclose(f);
}

int RunTool(const std::string &cmd, std::string *out) {
    // `timeout` ends a hung command, and its stderr is merged into the captured text.
    FILE *p = popen(("timeout 60 " + cmd + " 2>&1").c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int st = pclose(p);
    if (out) *out = text;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}


}  // namespace batchtest
