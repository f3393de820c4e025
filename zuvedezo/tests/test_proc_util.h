// Small image builders and readers shared by the processing tests.
#pragma once
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "il_test_util.h"
#include "zuvedezo.h"

inline ImagePtr NewImg(int type, uint32_t w, uint32_t h, uint32_t dpi = 100, uint32_t flags = IL_FLAG_PAD4) {
    const IL_RGBQUAD *pal = type == IL_TYPE_PAL8 ? IL_PALETTE_CODE(IL_PAL_CUBE666)
                            : type == IL_TYPE_PAL4 ? IL_PALETTE_CODE(IL_PAL_VGA16)
                                                   : nullptr;
    return ImagePtr(IL_CreateImage(type, pal, w, 0, h, dpi, dpi, flags, 0));
}

// Gray image from text rows: '#' is 0, '.' is 255, digits d are d * 25.
inline ImagePtr GrayFromText(const std::vector<std::string> &rows, uint32_t dpi = 100) {
    ImagePtr img = NewImg(IL_TYPE_GRAY8, uint32_t(rows[0].size()), uint32_t(rows.size()), dpi);
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < rows[y].size(); ++x) {
            char c = rows[y][x];
            IL_Row(img.get(), uint32_t(y))[x] = c == '#' ? 0 : c == '.' ? 255 : uint8_t((c - '0') * 25);
        }
    return img;
}

inline void FillGray(IL_IMAGE img, uint8_t v) {
    for (uint32_t y = 0; y < img->block->height; ++y)
        std::memset(IL_Row(img, y), v, size_t(IL_BitsPerPixel(int(img->block->type)) * img->block->width + 7) / 8);
}

inline uint8_t &Px(IL_IMAGE img, uint32_t x, uint32_t y, int k = 0) {
    const int bpp = IL_BytesPerPixel(int(img->block->type));
    return IL_Row(img, y)[size_t(x) * (bpp ? bpp : 1) + k];
}

// Folder for images the tests leave behind for a look.
inline std::string ArtefactPath(const std::string &name) {
    std::string dir = std::string(QVX_BINARY_DIR) + "/tests/artefacts/proc";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir + "/" + name;
}

inline void SaveArtefact(IL_IMAGE img, const std::string &name) {
    if (img) IL_Save(ArtefactPath(name).c_str(), IL_FORMAT_PNG, nullptr, img, nullptr, nullptr);
}

// Mean absolute sample difference of two same-sized images over their overlap
// when `b` is moved by up to `reach` pixels each way; the best such move.
inline double ShiftedDifference(IL_IMAGE a, IL_IMAGE b, int reach) {
    const int w = int(a->block->width), h = int(a->block->height);
    const int K = std::max(1, IL_BytesPerPixel(int(a->block->type)));
    double best = 1e9;
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx) {
            double sum = 0;
            uint64_t n = 0;
            for (int y = std::max(0, -dy); y < std::min(h, h - dy); ++y) {
                const uint8_t *p = IL_Row(a, uint32_t(y)), *q = IL_Row(b, uint32_t(y + dy));
                for (int x = std::max(0, -dx); x < std::min(w, w - dx); ++x)
                    for (int k = 0; k < K; ++k, ++n) sum += std::abs(int(p[x * K + k]) - int(q[(x + dx) * K + k]));
            }
            if (n) best = std::min(best, sum / double(n));
        }
    return best;
}

inline uint8_t *StoredRowOf(IL_IMAGE img, uint32_t y) { return img->block->rows + size_t(y) * img->block->stride; }
