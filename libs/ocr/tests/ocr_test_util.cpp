/*
 * Supplies the tests with paths, scratch folders, page images and text clean-up, doing the image
 * work by running ImageMagick's convert through the shell. RenderText builds a command line, and
 * ReadPixels has convert write a plain PPM or PGM that it then parses into padded rows; both go
 * through Shell and quote their paths with Quote. Folders made by TempFolder are noted in one
 * static list whose destructor deletes them at normal exit. Failures come back as an empty string,
 * false or an empty Pixels, not as exceptions.
 */
#include "ocr_test_util.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ocrtest {
namespace {

std::string Quote(const std::string &s) {
    std::string q = "'";
    // Inside single quotes the shell has no escape, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct Cleanup {
    std::vector<std::string> folders;
    ~Cleanup() {
        for (auto &f : folders) {
            std::string cmd = "rm -rf " + Quote(f);
            if (system(cmd.c_str())) {
            }
        }
    }
};
Cleanup g_cleanup;

}  // namespace

std::string StageLib() {
    // Read afresh on each call, so a test that sets the variable redirects later calls; the
    // compiled-in folder serves only when it is unset.
    const char *s = getenv("QVX_STAGE_DIR");
    return std::string(s ? s : QVX_STAGE_DIR) + "/scansdk/lib/";
}

std::string TessBindingPath() { return StageLib() + "ocr/libZEQTessOCR.so"; }

std::string TempFolder(const std::string &tag) {
    const char *t = getenv("TMPDIR");
    std::string templ = std::string(t && *t ? t : "/tmp") + "/ocrtest-" + tag + "-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer with its own terminator.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return "";
    g_cleanup.folders.push_back(buf.data());
    return buf.data();
}

std::string Shell(const std::string &command, int *status) {
    std::string out;
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    // pclose returns a wait status, not the exit code. A command ended by a signal is reported as
    // -1.
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

bool RenderText(const std::string &path, const std::vector<std::string> &lines, int dpi, const std::string &extra,
                const std::string &font) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    int point = 14;
    std::ostringstream cmd;
    // The border is a quarter of an inch at any resolution, for example 75 pixels at 300 dpi and
    // 50 at 200.
    cmd << "convert -density " << dpi << " -units PixelsPerInch -background white -fill black"
        << " -font " << Quote(font) << " -pointsize " << point << " label:" << Quote(text)
        << " -bordercolor white -border " << dpi / 4 << " " << extra << " " << Quote(path);
    int st = 0;
    Shell(cmd.str(), &st);
    return st == 0 && FileExists(path);
}

Pixels ReadPixels(const std::string &path, int bits) {
    Pixels g;
    const bool colour = bits == 24;
    std::string raw = path + (colour ? ".ppm" : ".pgm");
    Shell("convert " + Quote(path) + (colour ? " -colorspace sRGB -type TrueColor" : " -colorspace Gray") +
          " -depth 8 " + Quote(raw));
    std::string data = ReadFile(raw);
    int w = 0, h = 0, max = 0, n = 0;
    // %n is not counted in the result, so 3 means that width, height and maximum were read. n is
    // then the offset just past the maximum, and one whitespace byte separates it from the pixels,
    // hence n + 1 below.
    if (sscanf(data.c_str(), colour ? "P6 %d %d %d%n" : "P5 %d %d %d%n", &w, &h, &max, &n) != 3) return g;
    const int channels = colour ? 3 : 1;
    if (data.size() < size_t(n) + 1 + size_t(w) * h * channels) return g;
    const unsigned char *src = reinterpret_cast<const unsigned char *>(data.data()) + n + 1;
    // Rounds the row up to a multiple of 4: 10 colour pixels take 30 bytes, and (30 + 3) & ~3
    // gives 32.
    const int bpl = (w * channels + 3) & ~3;
    g.info = {w, h, bits, 300, 300, bpl};
    g.px.assign(size_t(bpl) * h, 255);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * channels; ++x) {
            // PPM holds red first; the rows hold blue first.
            const int from = colour ? x - x % 3 + (2 - x % 3) : x;
            // Within each group of three the first and last bytes change places: x = 3 reads byte
            // 5, x = 4 reads byte 4 and x = 5 reads byte 3.
            g.px[size_t(y) * bpl + x] = src[size_t(y) * w * channels + from];
        }
    return g;
}

std::string ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool FileExists(const std::string &path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}


std::string Normalise(const std::string &text) {
    std::string out;
    bool space = false;
    for (unsigned char c : text) {
        if (std::isalnum(c)) {
            // A run of other characters is held back as one pending space and written only before
            // the next letter or digit, so none appears at either end: " Ab--c!" gives "ab c".
            if (space && !out.empty()) out += ' ';
            out += char(std::tolower(c));
            space = false;
        } else {
            space = true;
        }
    }
    return out;
}

}  // namespace ocrtest
