/* Connected-component labelling.
 *
 *   IL_LabelConnectedComponents   8-connected components of the 0 pixels of a one-byte image
 *   IL_FreeComponentLabels        releases the arrays it handed out
 *
 * One raster pass with a union-find table whose roots are always the smallest
 * provisional label of their set, so numbering the roots in increasing order
 * numbers components by their first pixel in raster order.
 */
#include <algorithm>

#include "processing/proc_internal.h"

namespace {

inline uint32_t Find(uint32_t *parent, uint32_t x) {
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

}  // namespace

IL_API int IL_LabelConnectedComponents(IL_IMAGE image, uint32_t **labels_out, IL_RECT **rects_out,
                                       int32_t **counts_out, int32_t *count_out) {
    if (labels_out) *labels_out = nullptr;
    if (rects_out) *rects_out = nullptr;
    if (counts_out) *counts_out = nullptr;
    if (!zproc::Valid(image)) return IL_ERR_PARAM;
    const uint64_t w = image->block->width, h = image->block->height;
    const uint64_t pixels = w * h;
    if (pixels > (uint64_t(1) << 32) / 4) return IL_ERR_FAIL;
    auto *map = static_cast<uint32_t *>(std::malloc(pixels ? pixels * 4 : 4));
    if (!map) return IL_ERR_FAIL;
    const uint64_t slots = ((w + 1) / 2) * ((h + 1) / 2) + 1;
    auto *parent = static_cast<uint32_t *>(std::malloc(slots * 4));
    if (!parent) {
        std::free(map);
        return IL_ERR_FAIL;
    }
    parent[0] = 0;
    uint32_t next = 1;
    // Rows are read as one byte a pixel; for sub-byte types, whose rows are
    // shorter than the width, the columns past the row's bytes are background.
    const uint64_t readable = std::min<uint64_t>(w, image->block->stride);
    for (uint64_t y = 0; y < h; ++y) {
        const uint8_t *src = zproc::StoredRow(image, uint32_t(y));
        uint32_t *row = map + y * w;
        const uint32_t *up = y ? row - w : nullptr;
        for (uint64_t x = 0; x < w; ++x) {
            if (x >= readable || src[x] != 0) {
                row[x] = 0;
                continue;
            }
            // Above is linked already to above-left, above-right and left (all
            // its neighbours), and left to above-left: at most two sets meet here.
            const uint32_t above = up ? up[x] : 0;
            if (above) {
                row[x] = above;
                continue;
            }
            uint32_t a = x ? row[x - 1] : 0;
            if (!a && up && x) a = up[x - 1];
            const uint32_t b = up && x + 1 < w ? up[x + 1] : 0;
            if (!a || !b) {
                if (a || b) {
                    row[x] = a | b;
                    continue;
                }
                parent[next] = next;
                row[x] = next++;
                continue;
            }
            // Link the larger root to the smaller one.
            const uint32_t ra = Find(parent, a), rb = Find(parent, b);
            const uint32_t c = std::min(ra, rb);
            parent[std::max(ra, rb)] = c;
            row[x] = c;
        }
    }
    // Parents always point to smaller labels, so one increasing pass flattens.
    auto *number = static_cast<uint32_t *>(std::malloc(uint64_t(next) * 4));
    if (!number) {
        std::free(parent);
        std::free(map);
        return IL_ERR_MEMORY;
    }
    number[0] = 0;
    uint32_t n = 0;
    for (uint32_t i = 1; i < next; ++i) {
        parent[i] = parent[parent[i]];
        number[i] = parent[i] == i ? ++n : number[parent[i]];
    }
    for (uint64_t i = 0; i < pixels; ++i) map[i] = number[map[i]];
    std::free(number);
    std::free(parent);

    IL_RECT *rects = nullptr;
    int32_t *counts = nullptr;
    if (rects_out || counts_out) {
        rects = static_cast<IL_RECT *>(std::calloc(size_t(n) + 1, sizeof(IL_RECT)));
        counts = static_cast<int32_t *>(std::calloc(size_t(n) + 1, sizeof(int32_t)));
        if (!rects || !counts) {
            std::free(rects);
            std::free(counts);
            std::free(map);
            return IL_ERR_FAIL;
        }
        // A run of one label at a time (the paper between marks is long).
        for (uint64_t y = 0; y < h; ++y) {
            const uint32_t *row = map + y * w;
            for (uint64_t x = 0; x < w;) {
                const uint32_t l = row[x];
                uint64_t e = x + 1;
                while (e < w && row[e] == l) ++e;
                IL_RECT &r = rects[l];
                const int32_t first = int32_t(x), last = int32_t(e - 1);
                if (counts[l] == 0) {
                    r.left = first;
                    r.right = last;
                    r.top = r.bottom = int32_t(y);
                } else {
                    if (first < r.left) r.left = first;
                    if (last > r.right) r.right = last;
                    r.bottom = int32_t(y);
                }
                counts[l] += int32_t(e - x);
                x = e;
            }
        }
    }
    if (labels_out)
        *labels_out = map;
    else
        std::free(map);
    if (rects_out)
        *rects_out = rects;
    else
        std::free(rects);
    if (counts_out)
        *counts_out = counts;
    else
        std::free(counts);
    if (count_out) *count_out = int32_t(n);
    return IL_OK;
}

IL_API int IL_FreeComponentLabels(uint32_t **labels, IL_RECT **rects, int32_t **counts) {
    if (labels) {
        std::free(*labels);
        *labels = nullptr;
    }
    if (rects) {
        std::free(*rects);
        *rects = nullptr;
    }
    if (counts) {
        std::free(*counts);
        *counts = nullptr;
    }
    return IL_OK;
}
