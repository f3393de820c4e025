/* Small shared helpers of the analysis code (the image accessors are in
 * image_access.cpp).
 *
 *   IL_RectInflateClipped          rectangle grown and clipped
 *   IL_CloseHorizontalGaps         row gap closing on 8-bit gray
 *   IL_MorphClose                  maximum filter, then minimum filter
 */
#include <algorithm>

#include "processing/proc_internal.h"
#include "zuvedezo/il_measure.h"

using namespace zproc;

IL_API IL_RECT IL_RectInflateClipped(IL_RECT r, int32_t mx, int32_t my, int32_t width, int32_t height) {
    const auto clamp32 = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    IL_RECT o;
    o.left = clamp32(std::max<int64_t>(int64_t(r.left) - mx, 0));
    o.top = clamp32(std::max<int64_t>(int64_t(r.top) - my, 0));
    o.right = clamp32(int64_t(r.right) + mx);
    o.bottom = clamp32(int64_t(r.bottom) + my);
    if (width != 0 && o.right >= width) o.right = width - 1;
    if (height != 0 && o.bottom >= height) o.bottom = height - 1;
    return o;
}

IL_API int IL_CloseHorizontalGaps(IL_IMAGE image, int32_t n) {
    if (!Valid(image) || Type(image) != IL_TYPE_GRAY8) return IL_ERR_PARAM;
    const int64_t W = Width(image);
    // An n not below the width leaves every row as it is (no start position).
    if (n <= 1 || n >= W) return IL_OK;
    for (uint32_t y = 0; y < Height(image); ++y) {
        uint8_t *p = StoredRow(image, y);
        for (int64_t x = 0; x < W - n; ++x) {
            if (p[x] != 0) continue;
            for (int64_t d = 1; d < n; ++d) {
                if (p[x + d] == 0) {
                    std::fill(p + x, p + x + d, uint8_t(0));
                    break;
                }
            }
        }
    }
    return IL_OK;
}

IL_API int IL_MorphClose(IL_IMAGE image, int32_t first, int32_t second, IL_IMAGE *out) {
    if (!Valid(image) || !out || *out || first == 0 || second == 0) return IL_ERR_PARAM;
    IL_IMAGE grown = nullptr;
    const int rc = IL_MaxFilter(image, &grown, first, 0, nullptr, nullptr);
    Image g(grown);
    if (rc != IL_OK) return rc;
    if (!g) return IL_ERR_FAIL;
    return IL_MinFilter(g.get(), out, second, 0, nullptr, nullptr);
}
