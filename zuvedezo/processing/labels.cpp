/* Connected-component labelling.
 *
 *   IL_LabelConnectedComponents   8-connected components of the 0 pixels of a one-byte image
 *   IL_FreeComponentLabels        releases the arrays it handed out
 *
 * One raster pass with a union-find table whose roots are always the smallest
 * provisional label of their set, so numbering the roots in increasing order
 * numbers components by their first pixel in raster order. A caller that
 * wants no label map gets the same rectangles and counts from runs of 0
 * bytes instead: a page holds far fewer runs than pixels.
 */
#include <algorithm>
#include <cstring>

#include "processing/proc_internal.h"

namespace {

inline uint32_t Find(uint32_t *parent, uint32_t x) {
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

// Grows a malloc'd array to hold at least `need` entries; false when memory runs out.
template <typename T>
bool Reserve(T *&p, size_t &cap, size_t need) {
    if (need <= cap) return true;
    size_t c = cap ? cap : 256;
    while (c < need) c *= 2;
    T *q = static_cast<T *>(std::realloc(p, c * sizeof(T)));
    if (!q) return false;
    p = q;
    cap = c;
    return true;
}

inline uint64_t Load8(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// First column from x on whose byte is not 0 (n when none).
inline uint64_t RunEnd(const uint8_t *src, uint64_t x, uint64_t n) {
    while (x + 8 <= n && Load8(src + x) == 0) x += 8;
    while (x < n && src[x] == 0) ++x;
    return x;
}

// Parents always point to smaller labels, so one increasing pass flattens;
// roots are numbered in that order. Null when memory runs out.
uint32_t *NumberRoots(uint32_t *parent, uint32_t next, uint32_t *n) {
    auto *number = static_cast<uint32_t *>(std::malloc(uint64_t(next) * 4));
    if (!number) return nullptr;
    number[0] = 0;
    *n = 0;
    for (uint32_t i = 1; i < next; ++i) {
        parent[i] = parent[parent[i]];
        number[i] = parent[i] == i ? ++*n : number[parent[i]];
    }
    return number;
}

// Hands out what the caller asked for and frees the rest.
void HandOut(IL_RECT *rects, int32_t *counts, uint32_t n, IL_RECT **rects_out, int32_t **counts_out,
             int32_t *count_out) {
    if (rects_out)
        *rects_out = rects;
    else
        std::free(rects);
    if (counts_out)
        *counts_out = counts;
    else
        std::free(counts);
    if (count_out) *count_out = int32_t(n);
}

struct Run {
    uint32_t first, last, label;
};

struct Provisional {
    IL_RECT box;
    int64_t count;
};

// Rectangles and counts as the labelling below gives them, from 8-connected
// runs of 0 bytes; no label map. Provisional labels open in raster order of
// their first run and always link to the smaller root, so the numbering is
// the same.
int RunBoxes(IL_IMAGE image, IL_RECT **rects_out, int32_t **counts_out, int32_t *count_out) {
    const uint64_t w = image->block->width, h = image->block->height;
    const uint64_t readable = std::min<uint64_t>(w, image->block->stride);
    Run *prev = nullptr, *cur = nullptr;
    size_t prev_cap = 0, cur_cap = 0, np = 0;
    uint32_t *parent = nullptr;
    Provisional *prov = nullptr;
    size_t parent_cap = 0, prov_cap = 0;
    auto release = [&] {
        std::free(prev);
        std::free(cur);
        std::free(parent);
        std::free(prov);
    };
    if (!Reserve(parent, parent_cap, 1) || !Reserve(prov, prov_cap, 1)) {
        release();
        return IL_ERR_FAIL;
    }
    parent[0] = 0;
    uint32_t next = 1;
    // The background entry: first row holding a background pixel, its columns.
    IL_RECT bg = {0, 0, 0, 0};
    bool bg_seen = false;
    int64_t objects = 0;
    for (uint64_t y = 0; y < h; ++y) {
        const uint8_t *src = zproc::StoredRow(image, uint32_t(y));
        size_t nc = 0;
        size_t j = 0;
        for (uint64_t x = 0; x < readable;) {
            const void *z = std::memchr(src + x, 0, readable - x);
            if (!z) break;
            const uint64_t s = uint64_t(static_cast<const uint8_t *>(z) - src);
            const uint64_t e = RunEnd(src, s, readable) - 1;
            x = e + 1;
            if (!Reserve(cur, cur_cap, nc + 1)) {
                release();
                return IL_ERR_FAIL;
            }
            // Runs of the row above touching [s - 1, e + 1].
            while (j < np && uint64_t(prev[j].last) + 1 < s) ++j;
            uint32_t label = 0;
            for (size_t k = j; k < np && prev[k].first <= e + 1; ++k) {
                const uint32_t r = Find(parent, prev[k].label);
                if (!label) {
                    label = r;
                } else if (r != label) {
                    parent[std::max(r, label)] = std::min(r, label);
                    label = std::min(r, label);
                }
            }
            if (!label) {
                if (!Reserve(parent, parent_cap, size_t(next) + 1) || !Reserve(prov, prov_cap, size_t(next) + 1)) {
                    release();
                    return IL_ERR_FAIL;
                }
                label = next++;
                parent[label] = label;
                prov[label].box = {int32_t(s), int32_t(y), int32_t(e), int32_t(y)};
                prov[label].count = 0;
            }
            Provisional &p = prov[label];
            if (int32_t(s) < p.box.left) p.box.left = int32_t(s);
            if (int32_t(e) > p.box.right) p.box.right = int32_t(e);
            p.box.bottom = int32_t(y);
            p.count += int64_t(e - s + 1);
            objects += int64_t(e - s + 1);
            cur[nc++] = {uint32_t(s), uint32_t(e), label};
        }
        // Background columns of this row: outside the first and last run.
        if (w > 0) {
            const uint64_t lo = nc && cur[0].first == 0 ? uint64_t(cur[0].last) + 1 : 0;
            const uint64_t hi = nc && uint64_t(cur[nc - 1].last) + 1 == w ? uint64_t(cur[nc - 1].first) : w;
            if (!(nc == 1 && lo == w)) {
                // Some background pixel lies in [lo, hi - 1].
                if (!bg_seen) {
                    bg = {int32_t(lo), int32_t(y), int32_t(hi - 1), int32_t(y)};
                    bg_seen = true;
                } else {
                    if (int32_t(lo) < bg.left) bg.left = int32_t(lo);
                    if (int32_t(hi - 1) > bg.right) bg.right = int32_t(hi - 1);
                    bg.bottom = int32_t(y);
                }
            }
        }
        std::swap(prev, cur);
        std::swap(prev_cap, cur_cap);
        np = nc;
    }
    std::free(prev);
    std::free(cur);
    prev = cur = nullptr;
    uint32_t n = 0;
    uint32_t *number = NumberRoots(parent, next, &n);
    if (!number) {
        release();
        return IL_ERR_MEMORY;
    }
    IL_RECT *rects = static_cast<IL_RECT *>(std::calloc(size_t(n) + 1, sizeof(IL_RECT)));
    int32_t *counts = static_cast<int32_t *>(std::calloc(size_t(n) + 1, sizeof(int32_t)));
    if (!rects || !counts) {
        std::free(rects);
        std::free(counts);
        std::free(number);
        release();
        return IL_ERR_FAIL;
    }
    for (uint32_t i = 1; i < next; ++i) {
        const uint32_t l = number[i];
        const Provisional &p = prov[i];
        IL_RECT &r = rects[l];
        if (parent[i] == i) {
            r = p.box;
        } else {
            // Merged sets never start above their root's first row.
            r.left = std::min(r.left, p.box.left);
            r.right = std::max(r.right, p.box.right);
            r.bottom = std::max(r.bottom, p.box.bottom);
        }
        counts[l] += int32_t(p.count);
    }
    counts[0] = int32_t(int64_t(w * h) - objects);
    if (counts[0]) rects[0] = bg;
    std::free(number);
    release();
    HandOut(rects, counts, n, rects_out, counts_out, count_out);
    return IL_OK;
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
    if (!labels_out) return RunBoxes(image, rects_out, counts_out, count_out);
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
    uint32_t n = 0;
    uint32_t *number = NumberRoots(parent, next, &n);
    if (!number) {
        std::free(parent);
        std::free(map);
        return IL_ERR_MEMORY;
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
    HandOut(rects, counts, n, rects_out, counts_out, count_out);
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
