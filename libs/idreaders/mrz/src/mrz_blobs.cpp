/* Character blobs: connected pieces of the outline plane inside the zone.
 *
 *   blobLimits       size limits from the working size
 *   labelComponents  column-wise labelling with one equivalence per pixel
 *   findBlobs        measures the components and keeps character-sized ones
 */
#include <algorithm>

#include "mrz_reader.h"

namespace mrz {

// An image more than three times as wide as high is measured as a strip, where characters fill
// much of the height, any other as a page. 1000 x 200 gives hMax 100, sMin 20, wMax 50; 1200 x 800
// gives 50, 16 and 40. The product is taken in 64 bits so it can't overflow.
BlobLimits blobLimits(int32_t W, int32_t H) {
    BlobLimits l{};
    if (int64_t(W) > 3 * int64_t(H)) {
        l.hMax = roundHalf(0.5f * static_cast<float>(H));
        l.sMin = roundHalf(static_cast<float>(H) / 10.0f);
        l.wMax = roundHalf(static_cast<float>(W) / 20.0f);
    } else {
        l.hMax = roundHalf(0.0625f * static_cast<float>(H));
        l.sMin = roundHalf(static_cast<float>(H) / 50.0f);
        l.wMax = roundHalf(static_cast<float>(H) / 20.0f);
    }
    l.pixMax = 10 * l.hMax;
    l.pixMin = 2 * l.sMin;
    return l;
}

// The caller passes labels zeroed, with one entry per zone pixel, and counter at 0. On return
// counter is the highest number given out, not the count of components, because merged numbers
// leave gaps.
void labelComponents(const MrzReader& r, const uint8_t* plane, int32_t* labels, int32_t& counter) {
    const int32_t W = r.width;
    // Labels exist only inside the zone. The scan runs column by column, so
    // the zone's part of the plane is copied column-major and the label plane
    // is column-major over the zone: (x, y) at (x - zoneLeft) * zh + y - zoneTop.
    const int32_t zh = r.zoneBottom - r.zoneTop + 1, zw = r.zoneRight - r.zoneLeft + 1;
    if (zh <= 0 || zw <= 0) return;
    std::vector<uint8_t> cols(size_t(zw) * size_t(zh), 0);
    // Copying in square tiles keeps source rows and target columns close in memory; a plain
    // transposition would jump a whole column at each step.
    constexpr int32_t kBlock = 64;
    for (int32_t y0 = 0; y0 < zh; y0 += kBlock)
        for (int32_t x0 = 0; x0 < zw; x0 += kBlock)
            for (int32_t y = y0; y < y0 + kBlock && y < zh; ++y)
                for (int32_t x = x0; x < x0 + kBlock && x < zw; ++x)
                    cols[size_t(x) * zh + y] = plane[size_t(y + r.zoneTop) * W + x + r.zoneLeft];
    // Entry 0 stays 0, so a background neighbour looks up as no label. Every other entry points to
    // itself or to a smaller label.
    std::vector<int32_t> table(kMaxLabels + 1, 0);
    for (int32_t x = 0; x < zw; ++x) {
        const uint8_t* col = &cols[size_t(x) * zh];
        int32_t* lab = &labels[size_t(x) * zh];
        const int32_t* prev = x > 0 ? &labels[size_t(x - 1) * zh] : nullptr;
        for (int32_t y = 0; y < zh; ++y) {
            if (!col[y]) continue;
            // The four of the eight neighbours that a column-wise scan has already visited: lower
            // left, left, upper left and above.
            int32_t n[4] = {0, 0, 0, 0};
            if (prev && y + 1 < zh) n[0] = table[size_t(prev[y + 1])];
            if (prev) n[1] = table[size_t(prev[y])];
            if (prev && y > 0) n[2] = table[size_t(prev[y - 1])];
            if (y > 0) n[3] = table[size_t(lab[y - 1])];
            if (!n[0] && !n[1] && !n[2] && !n[3]) {
                // Once the labels run out, the column is left at its first pixel that needs a new
                // one. Later columns can still extend existing labels, and counter never exceeds
                // the table.
                if (counter + 1 > kMaxLabels) {
                    counter = kMaxLabels;
                    break;
                }
                ++counter;
                table[size_t(counter)] = counter;
                lab[y] = counter;
                continue;
            }
            // Takes the first label found and, at the first one that differs, points the larger to
            // the smaller and stops. For 5, 0, 3, 3 the table gets 5 -> 3 and the pixel is
            // labelled 3.
            int32_t c = 0;
            for (int k = 0; k < 4; ++k) {
                const int32_t v = n[k];
                if (!v) continue;
                if (!c) {
                    c = v;
                    continue;
                }
                if (v == c) continue;
                if (v > c) {
                    table[size_t(v)] = c;
                } else {
                    table[size_t(c)] = v;
                    c = v;
                }
                break;
            }
            lab[y] = c;
        }
    }
    // Ascending order makes one pass enough, as an entry's smaller target is already resolved.
    // With 5 -> 3 and 3 -> 1, label 3 settles on 1 first, then 5 reads 1.
    for (int32_t k = 1; k <= counter; ++k) table[size_t(k)] = table[size_t(table[size_t(k)])];
    const size_t total = size_t(zw) * size_t(zh);
    for (size_t i = 0; i < total; ++i)
        if (labels[i] > 0) labels[i] = table[size_t(labels[i])];
}

// Replaces r.blobs, also when the zone is empty. It reads both planes, so binarise and makeOutline
// must have run for the current zone.
void findBlobs(MrzReader& r) {
    const int32_t W = r.width, H = r.height;
    const BlobLimits lim = blobLimits(W, H);
    const int32_t zh = r.zoneBottom - r.zoneTop + 1, zw = r.zoneRight - r.zoneLeft + 1;
    if (zh <= 0 || zw <= 0) {
        r.blobs.clear();
        return;
    }
    std::vector<int32_t> labels(size_t(zw) * size_t(zh), 0);
    int32_t counter = 0;
    labelComponents(r, r.outline.data(), labels.data(), counter);

    const size_t n = size_t(counter) + 1;
    std::vector<int32_t> count(n, 0), left(n), right(n), top(n), bottom(n);
    // A rejection is final: further pixels of that label are skipped, and its measurements stay
    // incomplete.
    std::vector<uint8_t> rejected(n, 0);
    // Labels exist only inside the zone; the scan is limited to it.
    for (int32_t x = r.zoneLeft; x <= r.zoneRight; ++x) {
        for (int32_t y = r.zoneTop; y <= r.zoneBottom; ++y) {
            const int32_t L = labels[size_t(x - r.zoneLeft) * zh + (y - r.zoneTop)];
            if (L <= 0 || rejected[size_t(L)]) continue;
            const size_t k = size_t(L);
            // Columns are scanned from the left, so the first pixel met fixes the left side for
            // good; only right, top and bottom can still move.
            if (++count[k] == 1) {
                left[k] = right[k] = x;
                top[k] = bottom[k] = y;
                // Ink to the left of a component's leftmost pixel means that this is no outer
                // contour. It is the inner edge of a hole, as in a thick-stroked 0, or a shape cut
                // by the zone's left side.
                if (r.inkAt(x - 1, y)) rejected[k] = 1;
                continue;
            }
            if (count[k] > lim.pixMax) rejected[k] = 1;
            if (x > right[k]) {
                right[k] = x;
                // The limits are compared with coordinate differences, so a box of wMax + 1
                // columns still passes; the height works the same way.
                if (x - left[k] > lim.wMax) rejected[k] = 1;
            }
            if (y < top[k]) {
                top[k] = y;
                if (bottom[k] - y > lim.hMax) rejected[k] = 1;
            }
            if (y > bottom[k]) {
                bottom[k] = y;
                if (y - top[k] > lim.hMax) rejected[k] = 1;
            }
        }
    }
    r.blobs.clear();
    for (size_t k = 1; k < n; ++k) {
        if (rejected[k] || count[k] == 0) continue;
        // Here the sizes include both end pixels. A box needs at least five columns and may be at
        // most 1.2 times as wide as high: at height 20, width 20 passes and 25 doesn't.
        const int32_t bw = right[k] - left[k] + 1, bh = bottom[k] - top[k] + 1;
        if (count[k] >= lim.pixMin && bw > 4 && bh >= lim.sMin &&
            static_cast<float>(bw) <= 1.2f * static_cast<float>(bh)) {
            // Blobs are appended by ascending label, which follows the column scan and is not the
            // reading order of text lines.
            MrzBlob b;
            b.label = int32_t(k);
            b.pixels = count[k];
            b.boxWidth = bw;
            b.boxHeight = bh;
            b.left = left[k];
            b.right = right[k];
            b.top = top[k];
            b.bottom = bottom[k];
            r.blobs.push_back(b);
        }
    }
}

}  // namespace mrz
