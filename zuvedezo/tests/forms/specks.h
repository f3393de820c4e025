// Dark specks of one to four pixels scattered over a 24-bit page (seeded):
// the many-component page of the locator tests and benchmark.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>

#include "zuvedezo.h"

inline void Specks(IL_IMAGE img, int n) {
    std::mt19937 rng(50);
    const uint32_t W = img->block->width, H = img->block->height;
    for (int i = 0; i < n; ++i) {
        const uint32_t x = rng() % (W - 2), y = rng() % (H - 2), k = rng() % 4;
        for (uint32_t d = 0; d <= k; ++d) std::memset(IL_Row(img, y + d / 2) + 3 * (x + d % 2), 30, 3);
    }
}
