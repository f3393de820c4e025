// zint symbols on a gray A4 page of text-like strokes, for the barcode benchmarks.
#pragma once
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_page.h"
#include "zuvedezo.h"

extern char **environ;

namespace benchsym {

// A zint symbol as 8-bit gray, or null.
inline IL_IMAGE Symbol(std::vector<std::string> args) {
    char dir[] = "/tmp/qvxbench.XXXXXX";
    if (!mkdtemp(dir)) return nullptr;
    const std::string file = std::string(dir) + "/s.png";
    args.insert(args.begin(), "zint");
    args.push_back("-o");
    args.push_back(file);
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    IL_IMAGE out = nullptr;
    int status = 0;
    if (posix_spawnp(&pid, "zint", nullptr, nullptr, argv.data(), environ) == 0 && waitpid(pid, &status, 0) == pid &&
        WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        IL_IMAGE img = nullptr;
        int fmt = IL_FORMAT_AUTO;
        if (IL_ReadImage(&img, file.c_str(), &fmt, 1, 0, 0, nullptr, nullptr) == 0 && img) {
            IL_CONVERT_OPTIONS opt{img->flags, nullptr};
            out = IL_Convert(img, IL_TYPE_GRAY8, &opt, 0, nullptr, nullptr);
            IL_FreeImage(img);
        }
    }
    unlink(file.c_str());
    rmdir(dir);
    return out;
}

// Text-like strokes on light paper.
inline uint8_t Paper(uint32_t x, uint32_t y) {
    const bool ink = (y % 50) > 12 && (y % 50) < 34 && ((x % 23) < 3 || ((y % 50) < 16 && (x % 23) < 14));
    return ink ? 40 : uint8_t(235 - (x * 15 / benchpage::kW));
}

struct Box {
    uint32_t x, y, w, h;
};

// Places a symbol at (x0, y0) on a white box cut out of the text, turned by
// 90 degrees clockwise when asked; false when zint made nothing.
inline bool Place(std::vector<uint8_t> &gray, std::vector<std::string> args, uint32_t x0, uint32_t y0, bool turned,
                  Box *box = nullptr) {
    IL_IMAGE s = Symbol(std::move(args));
    if (!s) return false;
    const uint32_t w = s->block->width, h = s->block->height, pw = turned ? h : w, ph = turned ? w : h;
    for (uint32_t y = 0; y < ph + 80 && y0 + y < benchpage::kH + 40; ++y)
        for (uint32_t x = 0; x < pw + 80 && x0 + x < benchpage::kW + 40; ++x)
            gray[size_t(y0 + y - 40) * benchpage::kW + (x0 + x - 40)] = 255;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t px = turned ? x0 + (h - 1 - y) : x0 + x, py = turned ? y0 + x : y0 + y;
            gray[size_t(py) * benchpage::kW + px] = IL_Row(s, y)[x];
        }
    if (box) *box = {x0, y0, pw, ph};
    IL_FreeImage(s);
    return true;
}

}  // namespace benchsym
