// Helpers for the file tests: a scratch folder, commands, file bytes.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "pixora_test_util.h"

// Standard output of a shell command.
inline std::string Shell(const std::string &cmd) {
    std::string out;
    // Only standard output is captured and the exit status is dropped, so a command that cannot
    // start looks like one that prints nothing.
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// Gives each test its own new folder and deletes it with its contents afterwards, so tests can
// reuse file names without meeting each other's files.
class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/pxofileXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { Shell("rm -rf '" + dir_ + "'"); }
    std::string Path(const std::string &name) const { return dir_ + "/" + name; }
    std::string dir_;
};

// A file that cannot be opened gives an empty vector, the same as an empty file.
inline std::vector<unsigned char> ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

inline void WriteFile(const std::string &path, const std::vector<unsigned char> &bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// The characters are written as they are, with no newline or terminator added.
inline void WriteFile(const std::string &path, const std::string &text) {
    WriteFile(path, std::vector<unsigned char>(text.begin(), text.end()));
}

// A test picture: sample (x, y, k) = (x * 37 + y * 11 + k * 71) & 255.
inline Image Pattern(int w, int h, int ch) {
    // Sample (1, 2, 1) is 37 + 22 + 71 = 130, and (7, 0, 0) is 259, which wraps to 3.
    Image img = Make(w, h, ch);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < ch; ++k) At(img, x, y)[k] = (unsigned char)((x * 37 + y * 11 + k * 71) & 255);
    return img;
}

inline bool SamePixels(const PxoImage *a, const PxoImage *b, int tolerance = 0) {
    if (!a || !b || a->width != b->width || a->height != b->height || a->channels != b->channels) return false;
    for (int y = 0; y < a->height; ++y)
        for (int i = 0; i < a->width * a->channels; ++i) {
            // Each image uses its own widthStep, so differing row padding does not matter;
            // tolerance applies to each sample separately.
            const int d = a->data[y * a->widthStep + i] - b->data[y * b->widthStep + i];
            if (d > tolerance || d < -tolerance) return false;
        }
    return true;
}

// Pixels of a file as an independent reader sees them: raw B, G, R (or grey) bytes, rows top first.
inline std::vector<unsigned char> ForeignAs(const std::string &path, const std::string &layout) {
    // The output lands beside the source with the layout as an added suffix. "[0]" selects the
    // first page. If the conversion fails, no file appears and the result is empty, so callers
    // should check the size.
    const std::string f = path + "." + layout;
    Shell("/usr/bin/convert '" + path + "[0]' -depth 8 " + layout + ":'" + f + "' 2>/dev/null");
    return ReadFile(f);
}

inline std::vector<unsigned char> ForeignPixels(const std::string &path, bool grey) {
    return ForeignAs(path, grey ? "gray" : "bgr");
}

// Leaves out row padding, giving the same tight layout as ForeignPixels: 5 pixels of 3 channels
// take 15 bytes whatever widthStep is.
inline std::vector<unsigned char> Packed(const PxoImage *img) {
    std::vector<unsigned char> v;
    for (int y = 0; y < img->height; ++y)
        v.insert(v.end(), img->data + y * img->widthStep, img->data + y * img->widthStep + img->width * img->channels);
    return v;
}
