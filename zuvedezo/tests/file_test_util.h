// Helpers of the image-file tests: outside tools, picture comparison, fixtures.
#pragma once
#include <stdio.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "il_test_util.h"
#include "zuvedezo.h"

struct CmdResult {
    int status = -1;
    std::string out;
};

// Runs a shell command (stdout and stderr captured); every tool gets a time bound.
inline CmdResult RunCmd(const std::string &cmd) {
    CmdResult r;
    std::string full = "timeout 60 " + cmd + " 2>&1";
    FILE *p = popen(full.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

inline std::string Q(const std::string &s) { return "'" + s + "'"; }

inline std::vector<uint8_t> ReadBytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string &path, const std::vector<uint8_t> &data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(data.data()), (std::streamsize)data.size());
}

inline void WriteText(const std::string &path, const std::string &text) {
    WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

inline bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// Sample c (0 = red, 1 = green, 2 = blue for colour; 0 for gray) of picture pixel (x, y),
// as a value of the image's sample depth.
inline uint32_t Sample(const IL_IMAGE_OBJECT *img, uint32_t x, uint32_t y, int c) {
    const uint8_t *r = IL_Row(img, y);
    const bool bgr = img->flags & IL_FLAG_BGR;
    switch (img->block->type) {
    case IL_TYPE_BW: return (r[x / 8] >> (7 - x % 8)) & 1;
    case IL_TYPE_GRAY4:
    case IL_TYPE_PAL4: return (x % 2 == 0) ? r[x / 2] >> 4 : r[x / 2] & 15;
    case IL_TYPE_GRAY8:
    case IL_TYPE_PAL8: return r[x];
    case IL_TYPE_RGB24: return r[3 * x + (bgr ? 2 - c : c)];
    case IL_TYPE_GRAY16: return r[2 * x] | r[2 * x + 1] << 8;
    case IL_TYPE_RGB48: {
        int k = bgr ? 2 - c : c;
        return r[6 * x + 2 * k] | r[6 * x + 2 * k + 1] << 8;
    }
    default: return 0;
    }
}

inline int Channels(const IL_IMAGE_OBJECT *img) {
    int t = (int)img->block->type;
    return (t == IL_TYPE_RGB24 || t == IL_TYPE_RGB48) ? 3 : 1;
}

// Same type, size and picture samples, whatever the row and channel order of each.
inline bool SamePicture(const IL_IMAGE_OBJECT *a, const IL_IMAGE_OBJECT *b) {
    if (!a || !b || a->block->type != b->block->type || a->block->width != b->block->width ||
        a->block->height != b->block->height)
        return false;
    for (uint32_t y = 0; y < a->block->height; ++y)
        for (uint32_t x = 0; x < a->block->width; ++x)
            for (int c = 0; c < Channels(a); ++c)
                if (Sample(a, x, y, c) != Sample(b, x, y, c)) return false;
    return true;
}

// Mean absolute sample difference (lossy formats).
inline double MeanDiff(const IL_IMAGE_OBJECT *a, const IL_IMAGE_OBJECT *b) {
    double sum = 0;
    size_t n = 0;
    for (uint32_t y = 0; y < a->block->height; ++y)
        for (uint32_t x = 0; x < a->block->width; ++x)
            for (int c = 0; c < Channels(a); ++c, ++n)
                sum += std::abs((int)Sample(a, x, y, c) - (int)Sample(b, x, y, c));
    return n ? sum / n : 0;
}

// A test image: pattern pixels (smooth for lossy formats), a palette for palette types.
inline ImagePtr MakeImage(int type, uint32_t w, uint32_t h, uint32_t flags = 0, uint32_t dpi = 300,
                          bool smooth = false) {
    IL_RGBQUAD pal[256];
    for (int i = 0; i < 256; ++i) pal[i] = IL_RGBQUAD{(uint8_t)(i * 3), (uint8_t)(255 - i), (uint8_t)(i * 7), 0};
    const IL_RGBQUAD *p = (type == IL_TYPE_PAL4 || type == IL_TYPE_PAL8 || type == IL_TYPE_BW) ? pal : nullptr;
    if (type == IL_TYPE_BW) p = nullptr;
    ImagePtr img(IL_CreateImage(type, p, w, 0, h, dpi, dpi, flags, 0));
    if (!img) return img;
    if (!smooth) {
        FillPattern(img.get(), 3);
        return img;
    }
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t *r = IL_Row(img.get(), y);
        for (uint32_t x = 0; x < w; ++x) {
            if (type == IL_TYPE_GRAY8) {
                r[x] = (uint8_t)((x * 255) / (w ? w : 1));
            } else {
                r[3 * x] = (uint8_t)((x * 255) / w);
                r[3 * x + 1] = (uint8_t)((y * 255) / h);
                r[3 * x + 2] = (uint8_t)(((x + y) * 127) / (w + h));
            }
        }
    }
    return img;
}

inline ImagePtr ReadImage(const std::string &path, int format, uint32_t page = 1, uint32_t flags = 0,
                          int *code = nullptr) {
    IL_IMAGE img = nullptr;
    int f = format;
    int r = IL_ReadImage(&img, path.c_str(), &f, page, flags, 0, nullptr, nullptr);
    if (code) *code = r;
    return ImagePtr(r == 0 ? img : nullptr);
}

// Registers once for the whole test program (format modules and mask).
class RegisteredEnv : public ::testing::Environment {
  public:
    void SetUp() override {
        IL_VERSION v = {1, 112, {0, 0, 0, 0}};
        ASSERT_EQ(IL_Register(&v), 0);
    }
    void TearDown() override { IL_Unregister(); }
};
