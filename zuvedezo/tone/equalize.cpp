/* Histogram equalisation and tone curves.
 *
 *   IL_EqualizeHistogram, IL_MapLevels   each channel's levels spread over the full range
 *   IL_ApplyCurve                        IL_MakeCurveLUT's table applied
 */
#include <cstring>
#include <vector>

#include "processing/proc_internal.h"
#include "simd/lut.h"
#include "zuvedezo/il_tone.h"

using namespace zproc;

namespace {

// Level map of one channel: the highest level to the top, the lowest to 0,
// the rest by their cumulative share rounded to the nearest level.
void ChannelMap(const std::vector<uint32_t> &counts, uint64_t n, std::vector<uint32_t> &map) {
    // K is 256 or 65536, one slot per level. The caller passes the pixel count as n, which is the
    // sum of counts, so the shares below stay within 0 to 1.
    const int64_t K = int64_t(counts.size());
    int64_t e = 0, L = K - 1;
    while (e < K && !counts[size_t(e)]) ++e;
    while (L > 0 && !counts[size_t(L)]) --L;
    // Levels under e have no pixels, so the 0 they keep from this fill is not looked up by the
    // caller.
    std::fill(map.begin(), map.end(), 0u);
    for (int64_t s = L; s < K; ++s) map[size_t(s)] = uint32_t(K - 1);
    // A channel with a single occupied level ends here with e equal to L, and the loop above has
    // already sent that level to the top.
    if (e >= L) return;
    map[size_t(e)] = 0;
    uint64_t F = counts[size_t(e)];
    const double top = double(K - 1);
    for (int64_t s = e + 1; s < L; ++s) {
        F += counts[size_t(s)];
        const double share = double(F) / double(n);
        // Truncation gives the step below, and a remainder of more than half a step moves it up.
        // With 256 levels, F = 3 and n = 8, share * top is 95.625, so h is 95 and the map gets 96.
        const uint32_t h = uint32_t(share * top);
        map[size_t(s)] = (share - double(h) / top) > 0.5 / top ? h + 1 : h;
    }
}

IL_IMAGE Equalize(IL_IMAGE image, uint32_t hint, IL_PROGRESS_CALLBACK progress, void *user) {
    if (!Valid(image)) return nullptr;
    int K, c;
    switch (Type(image)) {
        case IL_TYPE_GRAY8: K = 256, c = 1; break;
        case IL_TYPE_RGB24: K = 256, c = 3; break;
        case IL_TYPE_GRAY16: K = 65536, c = 1; break;
        case IL_TYPE_RGB48: K = 65536, c = 3; break;
        default: return nullptr;
    }
    Image r(Cleared(IL_CopyRect(image, nullptr, hint, nullptr, nullptr)));
    if (!r) return nullptr;
    const uint32_t W = Width(r.get()), H = Height(r.get());
    const uint64_t N = uint64_t(W) * H;
    std::vector<uint32_t> counts(static_cast<size_t>(K)), map(static_cast<size_t>(K));
    const bool deep = K == 65536;
    int last = 0;
    // Progress counts every row once per channel: an RGB page of 200 rows has 600 steps, and the
    // first callback comes at step 6, when pct reaches 1.
    const uint64_t total = uint64_t(c) * H;
    uint64_t done = 0;
    // Each pass counts one channel of the copy and then rewrites it in place. This works because a
    // pass writes only the samples at offset ch, so later channels still hold their source levels
    // when they are counted.
    for (int ch = 0; ch < c; ++ch) {
        std::fill(counts.begin(), counts.end(), 0u);
        if (deep) {
            for (uint32_t y = 0; y < H; ++y) {
                const uint8_t *row = StoredRow(r.get(), y);
                for (uint32_t x = 0; x < W; ++x) {
                    uint16_t v;
                    // The row is a byte pointer, so memcpy moves the 16-bit sample without relying
                    // on alignment.
                    std::memcpy(&v, row + 2 * (size_t(x) * c + ch), 2);
                    counts[v]++;
                }
            }
        } else {
            // Four part tables: runs of equal levels do not wait on one counter.
            uint32_t part[4][256] = {};
            for (uint32_t y = 0; y < H; ++y) {
                const uint8_t *row = StoredRow(r.get(), y) + ch;
                uint32_t x = 0;
                for (; x + 4 <= W; x += 4) {
                    part[0][row[size_t(x) * c]]++;
                    part[1][row[size_t(x + 1) * c]]++;
                    part[2][row[size_t(x + 2) * c]]++;
                    part[3][row[size_t(x + 3) * c]]++;
                }
                // The last W % 4 pixels go to the first part table, which is as good as any since
                // the four are summed.
                for (; x < W; ++x) part[0][row[size_t(x) * c]]++;
            }
            for (int v = 0; v < 256; ++v) counts[size_t(v)] = part[0][v] + part[1][v] + part[2][v] + part[3][v];
        }
        ChannelMap(counts, N, map);
        uint8_t map8[256];
        for (int v = 0; !deep && v < 256; ++v) map8[v] = uint8_t(map[size_t(v)]);
        for (uint32_t y = 0; y < H; ++y) {
            uint8_t *row = StoredRow(r.get(), y);
            if (deep) {
                for (uint32_t x = 0; x < W; ++x) {
                    uint8_t *p = row + 2 * (size_t(x) * c + ch);
                    uint16_t v;
                    std::memcpy(&v, p, 2);
                    const uint16_t m = uint16_t(map[v]);
                    std::memcpy(p, &m, 2);
                }
            } else if (c == 1) {
                // A gray row is one unbroken run of this channel's samples, so it can be
                // translated whole, with source and destination the same.
                zsimd::LookupBytes(row, row, W, map8);  // 64 levels a step where the CPU permutes bytes
            } else {
                for (uint32_t x = 0; x < W; ++x) row[size_t(x) * c + ch] = map8[row[size_t(x) * c + ch]];
            }
            ++done;
            const int pct = int(done * 100 / total);
            if (progress && pct > last) {
                last = pct;
                // A zero from the callback cancels the run, and the half-mapped copy is not handed
                // out.
                if (!progress(int(total), int(done), user)) return nullptr;
            }
        }
    }
    return r.release();
}

}  // namespace

IL_API IL_IMAGE IL_EqualizeHistogram(IL_IMAGE image, uint32_t hint, IL_PROGRESS_CALLBACK progress, void *user) {
    // The count and map vectors can throw when memory runs out, and the exception must not cross
    // the API boundary.
    try {
        return Equalize(image, hint, progress, user);
    } catch (...) {
        return nullptr;
    }
}

IL_API IL_IMAGE IL_MapLevels(IL_IMAGE image, uint32_t hint, IL_PROGRESS_CALLBACK progress, void *user) {
    return IL_EqualizeHistogram(image, hint, progress, user);
}

IL_API IL_IMAGE IL_ApplyCurve(IL_IMAGE image, const IL_CURVE_PARAM *curve, uint32_t hint,
                              IL_PROGRESS_CALLBACK progress, void *user) {
    if (!Valid(image)) return nullptr;
    IL_LUT lut{};
    if (!IL_InitLUTForImage(image, &lut)) return nullptr;  // 1: a supported type
    // From here on the table is initialised, so both the failing and the normal path have to free
    // it.
    if (IL_MakeCurveLUT(curve, &lut) != IL_OK) {
        IL_FreeLUT(&lut);
        return nullptr;
    }
    IL_IMAGE r = IL_ApplyLUTTable(image, &lut, hint, progress, user);
    IL_FreeLUT(&lut);
    return r;
}
