/* Region fill and level-range primitives, in place on 8-bit gray and 24-bit
 * colour images (stored rows).
 *
 *   IL_FillRect            an inclusive rectangle takes one colour
 *   IL_ReplaceColorRange   pixels inside or outside a level range take a value
 *   IL_RemoveLoosePixels   single black pixels and line ends become white (new image)
 */
#include <algorithm>

#include "processing/proc_internal.h"
#include "zuvedezo/il_analysis.h"
#include "zuvedezo/il_cleanup.h"

using namespace zproc;

namespace {

bool PrimitiveType(const IL_IMAGE_OBJECT *img) {
    return Valid(img) && (Type(img) == IL_TYPE_GRAY8 || Type(img) == IL_TYPE_RGB24);
}

}  // namespace

IL_API int IL_FillRect(IL_IMAGE image, uint64_t left_top, uint64_t right_bottom, uint32_t colour) {
    if (!PrimitiveType(image)) return IL_ERR_MEMORY;
    const int32_t left = int32_t(uint32_t(left_top)), top = int32_t(uint32_t(left_top >> 32));
    const int32_t right = int32_t(uint32_t(right_bottom)), bottom = int32_t(uint32_t(right_bottom >> 32));
    const uint32_t W = Width(image), H = Height(image);
    if (uint32_t(right - left) > W || uint32_t(bottom - top) > H) return IL_ERR_MEMORY;
    if (left == 0 && top == 0 && right == 0 && bottom == 0) return IL_OK;
    // Parts reaching outside the image are clipped off, never written.
    const int32_t l = std::max(left, 0), t = std::max(top, 0);
    const int32_t r = int32_t(std::min<int64_t>(right, int64_t(W) - 1));
    const int32_t b = int32_t(std::min<int64_t>(bottom, int64_t(H) - 1));
    if (r < l || b < t) return IL_OK;
    const bool colour24 = Type(image) == IL_TYPE_RGB24;
    const uint8_t c[3] = {uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16)};
    for (int32_t y = t; y <= b; ++y) {
        uint8_t *row = StoredRow(image, uint32_t(y));
        if (!colour24) {
            std::memset(row + l, c[0], size_t(r - l + 1));
            continue;
        }
        for (int32_t x = l; x <= r; ++x) std::memcpy(row + size_t(x) * 3, c, 3);
    }
    return IL_OK;
}

IL_API int IL_ReplaceColorRange(IL_IMAGE image, int32_t low, int32_t high, int32_t inside, int32_t outside,
                                int32_t mode) {
    if (!PrimitiveType(image)) return IL_ERR_MEMORY;
    const bool colour24 = Type(image) == IL_TYPE_RGB24;
    const int K = colour24 ? 3 : 1;
    for (uint32_t y = 0; y < Height(image); ++y) {
        uint8_t *p = StoredRow(image, y);
        for (uint32_t x = 0; x < Width(image); ++x, p += K) {
            bool in;
            if (!colour24)
                in = p[0] >= low && p[0] <= high;
            else if (mode == 1)
                in = p[0] >= low && p[0] <= high && p[1] >= low && p[1] <= high && p[2] >= low && p[2] <= high;
            else
                in = !(p[0] >= high && p[1] >= high && p[2] >= high);
            const int32_t v = in ? inside : outside;
            if (v != -1) std::memset(p, uint8_t(v), size_t(K));
        }
    }
    return IL_OK;
}

IL_API int IL_RemoveLoosePixels(IL_IMAGE image, IL_IMAGE *out) {
    if (!Valid(image) || !out || *out || Type(image) != IL_TYPE_GRAY8) return IL_ERR_PARAM;
    KeepInput keep(image);
    IL_IMAGE copy = CopyOf(image);
    if (!copy) return IL_ERR_FAIL;
    const uint32_t W = Width(image), H = Height(image);
    // Every decision reads the input, so line ends and dots go in one pass.
    for (uint32_t y = 2; y + 1 < H; ++y) {
        const uint8_t *up = StoredRow(image, y - 1), *row = StoredRow(image, y), *down = StoredRow(image, y + 1);
        uint8_t *dst = StoredRow(copy, y);
        for (uint32_t x = 2; x + 1 < W; ++x) {
            if (row[x] != 0) continue;
            const int n = (row[x - 1] == 0) + (row[x + 1] == 0) + (up[x] == 0) + (down[x] == 0);
            if (n <= 1) dst[x] = 255;
        }
    }
    *out = copy;
    return IL_OK;
}
