/* Sample-by-sample combination of two images of equal size.
 *
 *   IL_CombineImages   maximum, minimum, inverted difference, rounded mean,
 *                      saturating sum and difference
 */
#include <algorithm>

#include "processing/proc_internal.h"
#include "zuvedezo/il_threshold.h"

using namespace zproc;

IL_API int IL_CombineImages(IL_IMAGE a, IL_IMAGE b, IL_IMAGE *out, int32_t operation) {
    if (!Valid(a) || !Valid(b) || !out || *out) return IL_ERR_PARAM;
    if (Width(a) != Width(b) || Height(a) != Height(b)) return IL_ERR_MEMORY;
    if (IL_BitsPerPixel(Type(a)) != 8 * IL_BytesPerPixel(Type(a)) || Type(a) != Type(b) ||
        (operation != 0 && operation != 1 && operation != 3 && operation != 4 && operation != 5 && operation != 6))
        return IL_ERR_PARAM;
    const bool wide = Type(a) == IL_TYPE_GRAY16 || Type(a) == IL_TYPE_RGB48;
    if (operation >= 5 && (a->flags ^ b->flags) & kBottomUp) return IL_ERR_MEMORY;
    Image r(NewLike(a));
    if (!r) return IL_ERR_FAIL;
    std::memcpy(r->block->palette, a->block->palette, sizeof a->block->palette);
    const size_t n = RowBytes(a);
    const bool flip = (a->flags ^ b->flags) & kBottomUp;
    for (uint32_t y = 0; y < Height(a); ++y) {
        const uint8_t *pa = StoredRow(a, y), *pb = StoredRow(b, flip ? Height(a) - 1 - y : y);
        uint8_t *d = StoredRow(r.get(), y);
        if (operation >= 5 && wide) {
            for (size_t i = 0; i + 1 < n; i += 2) {
                uint16_t u, v;
                std::memcpy(&u, pa + i, 2);
                std::memcpy(&v, pb + i, 2);
                const uint16_t o = uint16_t(operation == 5 ? std::min(65535, u + v) : std::max(0, u - v));
                std::memcpy(d + i, &o, 2);
            }
            continue;
        }
        for (size_t i = 0; i < n; ++i) {
            const int u = pa[i], v = pb[i];
            switch (operation) {
                case 0: d[i] = uint8_t(std::max(u, v)); break;
                case 1: d[i] = uint8_t(std::min(u, v)); break;
                case 3: d[i] = uint8_t(u >= v ? 255 - (u - v) : 255); break;
                case 5: d[i] = uint8_t(std::min(255, u + v)); break;
                case 6: d[i] = uint8_t(std::max(0, u - v)); break;
                default: d[i] = uint8_t(int((u + v) * 0.5 + 0.5)); break;
            }
        }
    }
    *out = r.release();
    return IL_OK;
}
