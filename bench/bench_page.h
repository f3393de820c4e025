// A4 page at 300 dpi (2480 x 3508) filled by a sample function, as an image
// of the library and as a Leptonica PIX, for the benchmarks set side by side.
#pragma once
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <cstdint>
#include <type_traits>

#include "zuvedezo.h"

namespace benchpage {

constexpr uint32_t kW = 2480, kH = 3508;

// sample(x, y, channel) -> level; 8-bit gray uses channel 0.
template <class Sample>
IL_IMAGE MakeIl(int type, Sample sample) {
    IL_IMAGE img = IL_CreateImage(type, nullptr, kW, 0, kH, 300, 300, 0, 0);
    for (uint32_t y = 0; y < kH; ++y) {
        uint8_t *row = IL_Row(img, y);
        if (type == IL_TYPE_RGB24)
            for (uint32_t x = 0; x < kW; ++x)
                for (int c = 0; c < 3; ++c) row[3 * x + c] = sample(x, y, c);
        else
            for (uint32_t x = 0; x < kW; ++x) row[x] = sample(x, y, 0);
    }
    return img;
}

template <class Sample>
PIX *MakePix(int depth, Sample sample) {
    PIX *pix = pixCreate(kW, kH, depth);
    for (uint32_t y = 0; y < kH; ++y) {
        l_uint32 *line = pixGetData(pix) + y * pixGetWpl(pix);
        for (uint32_t x = 0; x < kW; ++x) {
            if (depth == 32)
                composeRGBPixel(sample(x, y, 0), sample(x, y, 1), sample(x, y, 2), line + x);
            else
                SET_DATA_BYTE(line, x, sample(x, y, 0));
        }
    }
    return pix;
}

// A Leptonica copy of an 8-bit gray or 24-bit colour image, with its resolution.
inline PIX *ToPix(IL_IMAGE img) {
    const uint32_t w = img->block->width, h = img->block->height;
    const bool rgb = img->block->type == IL_TYPE_RGB24;
    PIX *pix = pixCreate(int(w), int(h), rgb ? 32 : 8);
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t *s = IL_Row(img, y);
        l_uint32 *line = pixGetData(pix) + size_t(y) * pixGetWpl(pix);
        for (uint32_t x = 0; x < w; ++x) {
            if (rgb)
                composeRGBPixel(s[3 * x], s[3 * x + 1], s[3 * x + 2], line + x);
            else
                SET_DATA_BYTE(line, x, s[x]);
        }
    }
    pixSetResolution(pix, int(img->block->xres), int(img->block->yres));
    return pix;
}

// Times op(src, &out), an operation that makes a new image, freeing each result.
template <class Op>
void TimeNewImage(benchmark::State &st, IL_IMAGE src, Op op) {
    for (auto _ : st) {
        IL_IMAGE out = nullptr;
        if constexpr (std::is_void_v<decltype(op(src, &out))>)
            op(src, &out);
        else
            benchmark::DoNotOptimize(op(src, &out));
        benchmark::DoNotOptimize(out);
        IL_FreeImage(out);
    }
}

}  // namespace benchpage
