/* Working context of the zone reader: working size, search zone, grey planes
 * and the half turn.
 *
 *   roundHalf    single-precision rounding half away from zero
 *   create       working size and zero-filled planes
 *   release      frees planes and lists
 *   findZone     zone limits from the working size
 *   greyValue    one grey value from three samples
 *   makeGrey     grey rows from zoneTop down
 *   makeGreyTop  grey rows of the upper part of the page
 *   halfTurn     grey turned by half a turn in place
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "mrz_reader.h"

namespace mrz {

int32_t roundHalf(float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483520.0f) return INT32_MAX;
    if (v <= -2147483520.0f) return INT32_MIN;
    return static_cast<int32_t>(std::lround(v));
}

// Sizes must not be negative, because the plane length is computed in size_t. A 3000 x 2000 input
// gives scale 0.5 and a working size of 1500 x 1000.
void create(MrzReader& r, int32_t inWidth, int32_t inHeight) {
    r.inWidth = inWidth;
    r.inHeight = inHeight;
    if (inHeight > 1000 && inWidth > 1500) {
        r.scale = 1000.0f / static_cast<float>(inHeight);
        r.width = roundHalf(static_cast<float>(inWidth) * r.scale);
        r.height = 1000;
    } else {
        // Zero marks an unscaled image; sourceMap tests for it before dividing.
        r.scale = 0.0f;
        r.width = inWidth;
        r.height = inHeight;
    }
    r.rotation = 0;
    r.zoneLeft = r.zoneRight = r.zoneTop = r.zoneBottom = 0;
    r.lines.clear();
    r.results.clear();
    r.blobs.clear();
    const size_t n = size_t(r.width) * size_t(r.height);
    r.grey.assign(n, 0);
    r.ink.assign(n, 0);
    r.outline.assign(n, 0);
}

// Swapping with empty vectors gives the memory back, which clear() would not. Width and height
// keep their values, so the planes must not be indexed again until create has run.
void release(MrzReader& r) {
    std::vector<uint8_t>().swap(r.grey);
    std::vector<uint8_t>().swap(r.ink);
    std::vector<uint8_t>().swap(r.outline);
    std::vector<MrzLine>().swap(r.lines);
    std::vector<MRZ_CHAR>().swap(r.results);
    std::vector<MrzBlob>().swap(r.blobs);
}

static int32_t zoneProduct(double factor, int32_t size) {
    return roundHalf(static_cast<float>(factor * size));
}

// Images narrower than three times their height count as full pages with the zone near the bottom:
// 1500 x 1000 gives rows 670 to 990. Wider ones count as strips and lose only a thin margin: 900 x
// 100 gives columns 5 to 894 and rows 5 to 94.
void findZone(MrzReader& r) {
    const int32_t w = r.width, h = r.height;
    r.zoneLeft = r.zoneRight = r.zoneTop = r.zoneBottom = 0;
    if (int64_t(w) < 3 * int64_t(h)) {
        r.zoneTop = zoneProduct(w > 1199 ? 0.67 : 0.63, h);
        r.zoneBottom = zoneProduct(0.99, h);
        r.zoneLeft = zoneProduct(0.015, w);
        r.zoneRight = zoneProduct(0.98, w);
    } else {
        r.zoneLeft = w >= 8 ? 5 : 0;
        r.zoneRight = r.zoneLeft < w - 6 ? w - 6 : w - 1;
        r.zoneTop = h >= 8 ? 5 : 0;
        r.zoneBottom = r.zoneTop < h - 6 ? h - 6 : h - 1;
    }
    if (r.zoneRight >= w) r.zoneRight = w - 1;
    if (r.zoneBottom >= h) r.zoneBottom = h - 1;
}

// A middle sample more than 60 away from either outer one is left out: 200, 100, 180 gives 190.
uint8_t greyValue(uint8_t a, uint8_t b, uint8_t c) {
    if (std::abs(int(b) - int(a)) > 60 || std::abs(int(b) - int(c)) > 60) return uint8_t((a + c) / 2);
    return uint8_t((a + b + c) / 3);
}

// Source index of every working column or row.
static std::vector<int32_t> sourceMap(int32_t n, int32_t inN, float scale) {
    std::vector<int32_t> map(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        int32_t s = i;
        if (scale > 0.0f) s = roundHalf(static_cast<float>(i) / scale);
        if (s < 0) s = 0;
        if (s > inN - 1) s = inN - 1;
        map[size_t(i)] = s;
    }
    return map;
}

static void fillGreyRows(MrzReader& r, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, int32_t y0,
                         int32_t y1) {
    // The whole plane is cleared first, so rows outside y0 to y1 read as 0 and keep nothing from
    // an earlier fill.
    std::fill(r.grey.begin(), r.grey.end(), 0);
    const std::vector<int32_t> cols = sourceMap(r.width, r.inWidth, r.scale);
    const std::vector<int32_t> rows = sourceMap(r.height, r.inHeight, r.scale);
    if (y0 < 0) y0 = 0;
    if (y1 > r.height) y1 = r.height;
    for (int32_t y = y0; y < y1; ++y) {
        const size_t src = size_t(rows[size_t(y)]) * size_t(r.inWidth);
        uint8_t* dst = &r.grey[size_t(y) * r.width];
        // Three equal pointers mean a single grey plane, which is copied without mixing.
        if (p0 == p1 && p1 == p2) {
            for (int32_t x = 0; x < r.width; ++x) dst[x] = p0[src + cols[size_t(x)]];
        } else {
            for (int32_t x = 0; x < r.width; ++x) {
                const size_t i = src + cols[size_t(x)];
                dst[x] = greyValue(p0[i], p1[i], p2[i]);
            }
        }
    }
}

// Needs zoneTop from findZone; with the reset value 0 it fills the whole page.
void makeGrey(MrzReader& r, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2) {
    fillGreyRows(r, p0, p1, p2, r.zoneTop, r.height);
}

// Fills the rows that halfTurn would carry into the zone: with height 1000 and zoneTop 670, rows 0
// to 329 end up at 999 to 670.
void makeGreyTop(MrzReader& r, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2) {
    fillGreyRows(r, p0, p1, p2, 0, r.height - r.zoneTop);
}

// An odd last row or column takes no part and ends as 0. The copy is needed because the loop
// overwrites rows it still has to read.
void halfTurn(MrzReader& r) {
    const int32_t w = r.width - (r.width % 2);
    const int32_t h = r.height - (r.height % 2);
    std::vector<uint8_t> old(r.grey);
    std::fill(r.grey.begin(), r.grey.end(), 0);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* src = &old[size_t(h - 1 - y) * r.width];
        uint8_t* dst = &r.grey[size_t(y) * r.width];
        for (int32_t x = 0; x < w; ++x) dst[x] = src[w - 1 - x];
    }
}

}  // namespace mrz
