/*
 * Builds test input for the detector and reads its results back. Pages are drawn byte by byte:
 * Checker and Paste both write through Fill, which clips to the page, so symbols may hang over an
 * edge. Real symbols come from running the external zint program in a temporary folder and loading
 * the picture it writes. WorkDir switches the working folder of the whole process, so tests that
 * use it must not run in parallel threads. Detectors and location lists go back to the manager
 * that made them.
 */
#include "detect_test_util.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

extern char **environ;

namespace dtest {

using namespace BarcodeDetector;

Image Page(int type, uint32_t w, uint32_t h, uint32_t dpi, uint8_t value) {
    Image img(IL_CreateImage(type, nullptr, w, 0, h, dpi, dpi, IL_FLAG_PAD4, 0));
    if (img) {
        // Bits are rounded up to whole bytes: a 1-bit row of 500 pixels takes 63. Padding beyond
        // them is not written.
        const uint32_t n = (uint32_t(IL_BitsPerPixel(type)) * w + 7) / 8;
        for (uint32_t y = 0; y < h; ++y) std::memset(IL_Row(img.get(), y), value, n);
    }
    return img;
}

void Fill(IL_IMAGE img, IL_RECT r, uint8_t value) {
    // Works on whole-byte pixels only; at 1 bit per pixel the division gives 0 and nothing is
    // drawn.
    const int bpp = IL_BitsPerPixel(int(img->block->type)) / 8;
    for (int y = std::max(r.top, 0); y < std::min<int>(r.bottom, int(img->block->height)); ++y) {
        uint8_t *row = IL_Row(img, uint32_t(y));
        for (int x = std::max(r.left, 0); x < std::min<int>(r.right, int(img->block->width)); ++x)
            std::memset(row + size_t(x) * bpp, value, size_t(bpp));
    }
}

void Checker(IL_IMAGE img, IL_RECT r, int m) {
    Fill(img, r, 255);
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            const int mx = (x - r.left) / m, my = (y - r.top) / m;
            // The frame is tested apart from the checkerboard so that all four sides are solid.
            // With m = 4 and a width of 200, offsets 0 to 3 and 196 to 199 are dark.
            const bool frame = x - r.left < m || y - r.top < m || r.right - x <= m || r.bottom - y <= m;
            if (frame || (mx + my) % 2 == 0) Fill(img, {x, y, x + 1, y + 1}, 0);
        }
}

// Returns the first byte of the pixel and does not check the coordinates.
uint8_t Pixel(IL_IMAGE img, int x, int y) {
    const int bpp = IL_BitsPerPixel(int(img->block->type)) / 8;
    return IL_Row(img, uint32_t(y))[size_t(x) * bpp];
}

Image Zint(const std::vector<std::string> &args) {
    char tmpl[] = "/tmp/qvxzint.XXXXXX";
    if (!mkdtemp(tmpl)) return nullptr;
    const std::string dir = tmpl, file = dir + "/s.png";
    std::vector<std::string> all{"zint"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("-o");
    all.push_back(file);
    std::vector<char *> argv;
    // The pointers refer into the strings of all, so that vector must not change from here until
    // the program has been started.
    for (auto &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    Image out;
    if (posix_spawnp(&pid, "zint", nullptr, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        // Waiting for the exit ensures that the picture is completely written before it is read.
        waitpid(pid, &status, 0);
        IL_IMAGE img = nullptr;
        int fmt = IL_FORMAT_AUTO;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
            IL_ReadImage(&img, file.c_str(), &fmt, 1, 0, 0, nullptr, nullptr) == 0 && img) {
            Image src(img);
            if (src->block->type == IL_TYPE_GRAY8) {
                out = std::move(src);
            } else {
                IL_CONVERT_OPTIONS opt{src->flags, nullptr};
                out.reset(IL_Convert(src.get(), IL_TYPE_GRAY8, &opt, 0, nullptr, nullptr));
            }
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return out;
}

void Paste(IL_IMAGE page, IL_IMAGE sym, int x0, int y0, bool turned) {
    const int sw = int(sym->block->width), sh = int(sym->block->height);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) {
            const uint8_t v = Pixel(sym, x, y);
            // Clockwise turn: source (x, y) goes to (sh - 1 - y, x), so with sh = 20 the top left
            // pixel lands in column 19 of the top row.
            const int px = turned ? x0 + (sh - 1 - y) : x0 + x, py = turned ? y0 + x : y0 + y;
            Fill(page, {px, py, px + 1, py + 1}, v);
        }
}

WorkDir::WorkDir() {
    char tmpl[] = "/tmp/qvxdetect.XXXXXX";
    if (mkdtemp(tmpl)) path_ = tmpl;
    old_ = std::filesystem::current_path().string();
    std::filesystem::current_path(path_);
}

WorkDir::~WorkDir() {
    std::error_code ec;
    // The old folder is restored before the temporary one is removed. The error_code forms keep
    // filesystem failures from throwing out of the destructor.
    std::filesystem::current_path(old_, ec);
    std::filesystem::permissions(path_ + "/BarcodeDetectParameter.xml", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

void WorkDir::Write(const std::string &name, const std::string &text) const {
    std::ofstream(path_ + "/" + name) << text;
}

Detector::Detector(unsigned method) {
    // EXPECT is used since the fatal ASSERT macros need a function returning void and cannot stand
    // in a constructor; the test continues after a failure.
    EXPECT_EQ(CManager::GetInstance()->CreateDetectorWithMode(&d, method), 0);
}

Detector::~Detector() {
    void *p = d;
    EXPECT_EQ(CManager::GetInstance()->DestroyDetector(&p), 0);
}

// Copies rectangle and type out of each location before destroying it, then destroys the list and
// nulls the caller's pointer. Entries that cannot be fetched are skipped, so the result may be
// shorter than the list's count.
std::vector<Found> Take(IBarcodeLocationList *&list) {
    std::vector<Found> out;
    if (!list) return out;
    for (int i = 0; i < list->GetCount(); ++i) {
        IBarcodeLocation *loc = nullptr;
        if (list->GetLocation(&loc, unsigned(i)) != 0) continue;
        Found f{};
        loc->GetRect(&f.rect);
        f.type = loc->GetLocType();
        out.push_back(f);
        void *p = loc;
        CManager::GetInstance()->DestroyLocation(&p);
    }
    void *p = list;
    CManager::GetInstance()->DestroyLocationList(&p);
    list = nullptr;
    return out;
}

bool Covers(const IL_RECT &o, const IL_RECT &i) {
    return o.left <= i.left && o.top <= i.top && o.right >= i.right && o.bottom >= i.bottom;
}

}  // namespace dtest
