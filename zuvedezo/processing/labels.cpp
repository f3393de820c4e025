/* Connected-component labelling.
 *
 *   IL_LabelConnectedComponents   8-connected components of the 0 pixels of a one-byte image
 *   IL_FreeComponentLabels        releases the arrays it handed out
 *
 * One raster pass over the runs of 0 bytes (a page holds far fewer runs than
 * pixels) with a union-find table whose roots are always the smallest
 * provisional label of their set, so numbering the roots in increasing order
 * numbers components by their first pixel in raster order. The label map, when
 * asked for, is written from the same runs in a second pass.
 */
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "processing/label_runs.h"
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

// Components of 8-connected runs of 0 bytes: rectangles and counts, and on
// request the label map or the label of every run (both from the runs kept in
// order). Provisional labels open in raster order of their first run and
// always link to the smaller root, so components are numbered by their first
// pixel in raster order.
// `level`: runs of bytes below it (1: runs of 0 bytes).
// `rows_out`: where each row's runs start among the runs (height + 1 entries).
// `stored`: the rows are the marked blocks packed from `packed`
// (RowRunsBelowInBlocks), the image gives only the size.
int RunBoxes(IL_IMAGE image, uint32_t **map_out, std::vector<uint32_t> *runs_out, IL_RECT **rects_out,
             int32_t **counts_out, int32_t *count_out, uint8_t level = 1,
             std::vector<uint32_t> *rows_out = nullptr, const uint64_t *stored = nullptr,
             const uint8_t *packed = nullptr) {
    const bool keep_runs = map_out || runs_out;
    const uint64_t w = image->block->width, h = image->block->height;
    const uint64_t readable = std::min<uint64_t>(w, image->block->stride);
    Run *prev = nullptr, *cur = nullptr;
    size_t prev_cap = 0, cur_cap = 0, np = 0;
    uint32_t *parent = nullptr;
    Provisional *prov = nullptr;
    size_t parent_cap = 0, prov_cap = 0;
    uint32_t *run_labels = nullptr;
    size_t run_cap = 0, runs = 0;
    uint32_t *spans = nullptr;  // the runs of one row at a time
    auto release = [&] {
        std::free(spans);
        std::free(prev);
        std::free(cur);
        std::free(parent);
        std::free(prov);
        std::free(run_labels);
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
    if (rows_out) {
        try {
            rows_out->assign(h + 1, 0);
        } catch (const std::bad_alloc &) {
            release();
            return IL_ERR_FAIL;
        }
    }
    spans = static_cast<uint32_t *>(std::malloc((readable + 2) * sizeof(uint32_t)));
    if (!spans) {
        release();
        return IL_ERR_FAIL;
    }
    for (uint64_t y = 0; y < h; ++y) {
        if (rows_out) (*rows_out)[y] = uint32_t(runs);
        const uint8_t *src = zproc::StoredRow(image, uint32_t(y));
        size_t nc = 0;
        size_t j = 0;
        size_t row_runs;
        if (stored) {
            const uint64_t *marks = stored + y * zproc::BlockWords(readable);
            row_runs = zproc::RowRunsBelowInBlocks(packed, readable, level, spans, marks);
            for (size_t k = 0; k < zproc::BlockWords(readable); ++k) packed += 64 * size_t(__builtin_popcountll(marks[k]));
        } else {
            row_runs = zproc::RowRunsBelow(src, readable, level, spans);
        }
        for (size_t q = 0; q < row_runs; ++q) {
            const uint64_t s = spans[2 * q], e = uint64_t(spans[2 * q + 1]) - 1;
            if (!Reserve(cur, cur_cap, nc + 1) || (keep_runs && !Reserve(run_labels, run_cap, runs + 1))) {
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
            if (keep_runs) run_labels[runs++] = label;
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
    if (rows_out) (*rows_out)[h] = uint32_t(runs);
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
    auto fail = [&] {
        std::free(rects);
        std::free(counts);
        std::free(number);
        release();
        return IL_ERR_FAIL;
    };
    if (runs_out) {
        try {
            runs_out->resize(runs);
        } catch (const std::bad_alloc &) {
            return fail();
        }
        for (size_t k = 0; k < runs; ++k) (*runs_out)[k] = number[run_labels[k]];
    }
    if (map_out) {
        uint32_t *map = static_cast<uint32_t *>(std::malloc(w * h != 0 ? w * h * 4 : 4));
        if (!map) return fail();
        size_t k = 0;
        for (uint64_t y = 0; y < h; ++y) {
            const uint8_t *src = zproc::StoredRow(image, uint32_t(y));
            uint32_t *row = map + y * w;
            std::memset(row, 0, w * 4);
            const size_t row_runs = zproc::RowRunsBelow(src, readable, level, spans);
            for (size_t q = 0; q < row_runs; ++q)
                std::fill(row + spans[2 * q], row + spans[2 * q + 1], number[run_labels[k++]]);
        }
        *map_out = map;
    }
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
    return RunBoxes(image, labels_out, nullptr, rects_out, counts_out, count_out);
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

namespace zproc {

namespace {

// LabelRuns and LabelRunsBelow: `rows` may be null.
int RunsBelow(IL_IMAGE image, uint8_t level, std::vector<uint32_t> &runs, std::vector<uint32_t> *rows,
              IL_RECT **rects, int32_t **counts, int32_t *count) {
    runs.clear();
    if (rows) rows->clear();
    if (rects) *rects = nullptr;
    if (counts) *counts = nullptr;
    if (!Valid(image)) return IL_ERR_PARAM;
    const uint64_t pixels = uint64_t(image->block->width) * image->block->height;
    if (pixels > (uint64_t(1) << 32) / 4) return IL_ERR_FAIL;
    return RunBoxes(image, nullptr, &runs, rects, counts, count, level, rows);
}

}  // namespace

int LabelRuns(IL_IMAGE image, std::vector<uint32_t> &runs, IL_RECT **rects, int32_t **counts, int32_t *count) {
    return RunsBelow(image, 1, runs, nullptr, rects, counts, count);
}

int LabelRunsBelow(IL_IMAGE image, uint8_t level, std::vector<uint32_t> &runs, std::vector<uint32_t> &rows,
                   IL_RECT **rects, int32_t **counts, int32_t *count) {
    return RunsBelow(image, level, runs, &rows, rects, counts, count);
}

int LabelBoxesBelow(IL_IMAGE image, uint8_t level, IL_RECT **rects, int32_t **counts, int32_t *count) {
    if (rects) *rects = nullptr;
    if (counts) *counts = nullptr;
    if (!Valid(image)) return IL_ERR_PARAM;
    const uint64_t pixels = uint64_t(image->block->width) * image->block->height;
    if (pixels > (uint64_t(1) << 32) / 4) return IL_ERR_FAIL;
    return RunBoxes(image, nullptr, nullptr, rects, counts, count, level);
}

int LabelBoxesBelowInBlocks(IL_IMAGE frame, uint8_t level, const uint64_t *stored, const uint8_t *packed,
                            IL_RECT **rects, int32_t **counts, int32_t *count) {
    if (rects) *rects = nullptr;
    if (counts) *counts = nullptr;
    if (!Valid(frame) || !stored || Type(frame) != IL_TYPE_GRAY8) return IL_ERR_PARAM;
    const uint64_t pixels = uint64_t(frame->block->width) * frame->block->height;
    if (pixels > (uint64_t(1) << 32) / 4) return IL_ERR_FAIL;
    return RunBoxes(frame, nullptr, nullptr, rects, counts, count, level, nullptr, stored, packed);
}

}  // namespace zproc
