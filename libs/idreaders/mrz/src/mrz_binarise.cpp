/* Binarisation of the search zone and its outline plane.
 *
 *   binarise     strip thresholds from strong horizontal edges, interpolated
 *                from strip to strip, then despeckled
 *   makeOutline  ink pixels of the zone with a background 4-neighbour
 */
#include <algorithm>
#include <cstdlib>

#include "mrz_reader.h"

namespace mrz {

// Reference level from the middle half of the zone's rows.
static int32_t referenceLevel(const MrzReader& r) {
    // For a zone from 100 to 300, q is 50 and rows 150 to 249 are used. A zone too low for a
    // quarter of one row falls back to mid-grey.
    const int32_t q = (r.zoneBottom - r.zoneTop) / 4;
    if (q <= 0) return 127;
    int32_t largest = 0, smallest = 255;
    for (int32_t y = r.zoneTop + q; y < r.zoneTop + 3 * q; ++y) {
        const uint8_t* row = &r.grey[size_t(y) * r.width];
        int64_t sum = 0, n = 0;
        // Every fifth pixel is enough for a row mean. A zone with no columns gives a mean of 0
        // instead of a division by zero.
        for (int32_t x = r.zoneLeft; x <= r.zoneRight; x += 5) {
            sum += row[x];
            ++n;
        }
        const int32_t mean = n ? int32_t(sum / n) : 0;
        largest = std::max(largest, mean);
        smallest = std::min(smallest, mean);
    }
    // Halfway between the brightest and the darkest row mean: 200 and 140 give 170.
    return (largest + smallest) / 2;
}

// Threshold of one strip from its light and dark edge histograms.
static int32_t stripThreshold(const int64_t* light, const int64_t* dark) {
    // Returns the mean dark-edge bin, leaving out bins above a cut set by the light edges. The
    // result 0 means that no usable dark edge was found, and binarise then borrows from a
    // neighbour.
    int64_t total = 0;
    for (int i = 0; i < 256; ++i) total += light[i];
    int cut = 255;
    int64_t acc = 0;
    for (int bin = 255; bin >= 0; --bin) {
        acc += light[bin];
        // Coming down from 255, the cut is the first bin at which more than 96 % of the light
        // edges have been passed. Without light edges, or when only bin 0 gets there, it stays 255
        // and all dark edges count.
        if (total > 0 && static_cast<float>(acc) / static_cast<float>(total) * 100.0f > 96.0f) {
            cut = bin == 0 ? 255 : bin;
            break;
        }
    }
    int64_t sum = 0, count = 0;
    for (int bin = 0; bin <= cut; ++bin) {
        sum += int64_t(bin) * dark[bin];
        count += dark[bin];
    }
    // With 40 edges in bin 100 and 10 in bin 150, both within the cut, this gives 5500 / 50 = 110.
    return count ? int32_t(sum / count) : 0;
}

// Fills r.ink from zoneTop down to the last image row over the full width, not just inside the
// zone. stripThresholds may be null; otherwise it receives the final values, after the borrowing
// between strips.
void binarise(MrzReader& r, std::vector<int32_t>* stripThresholds) {
    const int32_t W = r.width, H = r.height;
    const int32_t t0ref = referenceLevel(r);
    // Rounded up: a width of 1250 gives 13 strips, the last 50 columns wide.
    const int32_t S = (W + 99) / 100;
    std::vector<int32_t> t(size_t(S), 0);
    std::vector<int64_t> light(256), dark(256);
    uint8_t v[100];
    int bins[96];
    for (int32_t s = 0; s < S; ++s) {
        std::fill(light.begin(), light.end(), 0);
        std::fill(dark.begin(), dark.end(), 0);
        const int32_t x0 = 100 * s;
        const int32_t n = std::min(100, W - x0);
        for (int32_t y = r.zoneTop; y < H; ++y) {
            const uint8_t* row = &r.grey[size_t(y) * W + x0];
            std::copy(row, row + n, v);
            // The padding lets the pairs below reach v[99] in a narrow last strip. The step it
            // creates at column n has no lasting effect with three or more strips, as that strip's
            // threshold is then replaced.
            std::fill(v + n, v + 100, 0);
            int64_t sum = 0;
            int count = 0;
            for (int k = 0; k < 96; ++k) {
                // Pixels four apart that differ by more than 30 make an edge, filed under their
                // midpoint: 200 and 120 go to bin 160. The pixel between them feeds the row's
                // level.
                if (std::abs(int(v[k]) - int(v[k + 4])) > 30) {
                    bins[count++] = (v[k] + v[k + 4]) / 2;
                    sum += v[k + 2];
                }
            }
            // All edges of a row go into one histogram, chosen by comparing this level with the
            // reference; a row exactly at the reference is ignored.
            const int64_t level = count ? sum / count : 255;
            if (level == t0ref) continue;
            std::vector<int64_t>& h = level > t0ref ? light : dark;
            for (int i = 0; i < count; ++i) ++h[size_t(bins[i])];
        }
        t[size_t(s)] = stripThreshold(light.data(), dark.data());
    }
    // The two outermost strips on either side take the value of the third, so disturbances at the
    // image borders don't set a threshold.
    if (S >= 3) {
        t[0] = t[1] = t[2];
        t[size_t(S - 1)] = t[size_t(S - 2)] = t[size_t(S - 3)];
    }
    // Runs left to right so that a whole row of empty strips inherits the last value found.
    // Leading zeros remain and yield no ink, since no grey value is below 0.
    for (int32_t s = 1; s < S; ++s)
        if (t[size_t(s)] == 0) t[size_t(s)] = t[size_t(s - 1)];
    if (stripThresholds) *stripThresholds = t;

    std::fill(r.ink.begin(), r.ink.end(), 0);
    std::vector<int32_t> colThr(static_cast<size_t>(W));
    for (int32_t s = 0; s < S; ++s) {
        const int32_t a = t[size_t(s)];
        const int32_t b = s + 1 < S ? t[size_t(s + 1)] : t[size_t(S - 1)];
        // Linear from this strip's value to the next one's: with a = 100 and b = 140, column 25
        // gets 110. The last strip has no successor and stays flat.
        for (int32_t j = 0; j < 100 && 100 * s + j < W; ++j) colThr[size_t(100 * s + j)] = (100 * a + j * (b - a)) / 100;
    }
    for (int32_t y = r.zoneTop; y < H; ++y) {
        const uint8_t* g = &r.grey[size_t(y) * W];
        uint8_t* o = &r.ink[size_t(y) * W];
        for (int32_t x = 0; x < W; ++x) o[x] = g[x] < colThr[size_t(x)] ? 1 : 0;
    }

    // Despeckle: strokes one pixel thin in either direction go, both tests
    // reading the plane as it stood before them.
    if (r.zoneTop >= H) return;
    const size_t first = size_t(r.zoneTop) * W;
    // Erasing while reading the same plane would make pixels lose neighbours just removed, and
    // strokes would vanish step by step.
    std::vector<uint8_t> copy(r.ink.begin() + std::ptrdiff_t(first), r.ink.end());
    const int32_t rows = H - r.zoneTop;
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* c = &copy[size_t(y) * W];
        uint8_t* o = &r.ink[first + size_t(y) * W];
        // Removes ink without a neighbour left or right; column 0 and the last two columns are not
        // tested.
        for (int32_t x = 1; x <= W - 3; ++x)
            if (c[x] && !c[x - 1] && !c[x + 1]) o[x] = 0;
    }
    // Rows above zoneTop carry no ink.
    for (int32_t y = 0; y + r.zoneTop <= H - 3; ++y) {
        // Likewise for ink with none above or below, save in the last two rows. A pixel survives
        // both passes only with a neighbour in each direction.
        const uint8_t* c = &copy[size_t(y) * W];
        const uint8_t* up = y > 0 ? c - W : nullptr;
        const uint8_t* down = y + 1 < rows ? c + W : nullptr;
        uint8_t* o = &r.ink[first + size_t(y) * W];
        for (int32_t x = 0; x < W; ++x)
            if (c[x] && !(up && up[x]) && !(down && down[x])) o[x] = 0;
    }
}

// Must run after binarise. Neighbours are read from the ink plane even beyond the zone, so a
// stroke crossing the zone's edge is not closed there, while the image border counts as
// background. A solid 3 x 3 square keeps its eight outer pixels and loses the centre.
void makeOutline(MrzReader& r) {
    std::fill(r.outline.begin(), r.outline.end(), 0);
    const int32_t W = r.width, H = r.height;
    for (int32_t y = r.zoneTop; y <= r.zoneBottom; ++y) {
        const uint8_t* row = &r.ink[size_t(y) * W];
        const uint8_t* up = y > 0 ? row - W : nullptr;
        const uint8_t* down = y + 1 < H ? row + W : nullptr;
        uint8_t* o = &r.outline[size_t(y) * W];
        for (int32_t x = r.zoneLeft; x <= r.zoneRight; ++x) {
            if (!row[x]) continue;
            const bool left = x > 0 && row[x - 1], right = x + 1 < W && row[x + 1];
            if (!left || !right || !(up && up[x]) || !(down && down[x])) o[x] = 1;
        }
    }
}

}  // namespace mrz
