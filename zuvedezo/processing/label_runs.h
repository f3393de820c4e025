// Components of IL_LabelConnectedComponents kept as the label of each run of
// 0 bytes, for callers that would only read the map run by run.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "zuvedezo/il_process.h"

namespace zproc {

// The next run of 0 bytes of src[0, n) at or after x: its first and last column.
inline bool NextZeroRun(const uint8_t *src, uint64_t n, uint64_t x, uint64_t *first, uint64_t *last) {
    if (x >= n) return false;
    const void *z = std::memchr(src + x, 0, n - x);
    if (!z) return false;
    uint64_t e = uint64_t(static_cast<const uint8_t *>(z) - src);
    *first = e;
    for (uint64_t v; e + 8 <= n; e += 8) {
        std::memcpy(&v, src + e, 8);
        if (v) break;
    }
    while (e < n && src[e] == 0) ++e;
    *last = e - 1;
    return true;
}

// IL_LabelConnectedComponents without the map: `runs` takes the label of
// every run of 0 bytes (NextZeroRun over each row's readable bytes, rows in
// order); rectangles and counts as that call gives them, freed with
// IL_FreeComponentLabels.
int LabelRuns(IL_IMAGE image, std::vector<uint32_t> &runs, IL_RECT **rects, int32_t **counts, int32_t *count);

}  // namespace zproc
