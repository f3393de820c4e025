/* Text lines of the zone and their regularisation.
 *
 *   crowdedBlobs     blobs that share their rows with at least 22 others
 *   lineCentres      rows where crowded blobs pile up
 *   dominantLength   most frequent line length above 22, first seen on a tie
 *   findLines        lines of blobs, regularised, ink cropped around them
 *   regulariseLines  trim, overlap filter, fill, height and margin corrections
 *   dropPaddedLines  empties lines with five made-up boxes in a row
 */
#include <algorithm>

#include "mrz_reader.h"

namespace mrz {

// Returns indices in the order of the input, which findLines passes on to its lines without
// sorting. Boxes that only touch on one row do not overlap. Of 23 blobs on the same rows, each has
// 22 others and all are returned.
std::vector<int> crowdedBlobs(const std::vector<MrzBlob>& blobs) {
    // Overlaps of b: all blobs minus those ending at or above b.top minus those
    // starting at or below b.bottom (both only for a one-row b and a one-row
    // blob on the same row), minus b itself.
    const size_t n = blobs.size();
    std::vector<int32_t> bottoms(n), tops(n);
    for (size_t i = 0; i < n; ++i) {
        bottoms[i] = blobs[i].bottom;
        tops[i] = blobs[i].top;
    }
    std::sort(bottoms.begin(), bottoms.end());
    std::sort(tops.begin(), tops.end());
    std::vector<int32_t> flat;
    for (const MrzBlob& b : blobs)
        if (b.top == b.bottom) flat.push_back(b.top);
    std::sort(flat.begin(), flat.end());
    std::vector<int> out;
    for (size_t i = 0; i < n; ++i) {
        const MrzBlob& b = blobs[i];
        // Sorted edges let two binary searches replace a comparison of every pair.
        const int64_t endAbove = std::upper_bound(bottoms.begin(), bottoms.end(), b.top) - bottoms.begin();
        const int64_t startBelow = tops.end() - std::lower_bound(tops.begin(), tops.end(), b.bottom);
        int64_t both = 0;
        if (b.top == b.bottom) {
            auto range = std::equal_range(flat.begin(), flat.end(), b.top);
            both = range.second - range.first;
        }
        int64_t overlaps = int64_t(n) - endAbove - startBelow + both;
        // A one-row blob needs no such step: it falls into both subtracted groups and is added
        // back once through both, so it has already cancelled itself out.
        if (b.top < b.bottom) --overlaps;
        if (overlaps >= 22) out.push_back(int(i));
    }
    return out;
}

// Gives one row for each band with counts above 22, namely the first row that reaches the band's
// maximum. Counts 0, 25, 30, 30, 10 give row 2. A band is closed only by a following row of 22 or
// less, so one that runs to the last row yields no centre.
std::vector<int32_t> lineCentres(const std::vector<int32_t>& count) {
    std::vector<int32_t> centres;
    int32_t best = 0, bestRow = 0;
    const int32_t H = int32_t(count.size());
    for (int32_t r = 0; r + 1 < H; ++r) {
        if (count[size_t(r)] > best) {
            best = count[size_t(r)];
            bestRow = r;
        }
        if (count[size_t(r)] > 22 && count[size_t(r + 1)] <= 22) {
            centres.push_back(bestRow);
            best = 0;
        }
    }
    return centres;
}

// The tally keeps the order of first appearance and only a strictly higher count replaces the
// choice, so 30, 30, 44, 44 gives 30. Without a length above 22 the result is 0.
int32_t dominantLength(const std::vector<int32_t>& lengths) {
    std::vector<std::pair<int32_t, int32_t>> tally;
    for (int32_t len : lengths) {
        auto it = std::find_if(tally.begin(), tally.end(), [&](const auto& e) { return e.first == len; });
        if (it == tally.end())
            tally.push_back({len, 1});
        else
            ++it->second;
    }
    int32_t dominant = 0, occurrences = 0;
    for (const auto& e : tally)
        if (e.first > 22 && e.second > occurrences) {
            dominant = e.first;
            occurrences = e.second;
        }
    return dominant;
}

// Needs r.blobs ordered by left edge, because pitches, gaps and line spans are all taken from
// neighbouring entries. Centres rise from top to bottom, so the lines come out in that order.
void findLines(MrzReader& r) {
    const int32_t W = r.width, H = r.height;
    const std::vector<int> crowded = crowdedBlobs(r.blobs);
    std::vector<int32_t> count(size_t(H), 0);
    for (int i : crowded) {
        const MrzBlob& b = r.blobs[size_t(i)];
        for (int32_t y = std::max(b.top, 0); y <= b.bottom && y < H; ++y) ++count[size_t(y)];
    }
    const std::vector<int32_t> centres = lineCentres(count);
    std::vector<MrzLine> candidates;
    for (int32_t c : centres) {
        MrzLine line;
        for (int i : crowded) {
            const MrzBlob& b = r.blobs[size_t(i)];
            if (b.top <= c && c <= b.bottom) line.push_back(b);
        }
        candidates.push_back(std::move(line));
    }
    std::vector<MrzLine> lines;
    // With four or more bands some are probably not zone text, so only lines of the most common
    // length that span over two thirds of the width stay. Three or fewer bands are taken without
    // this test.
    if (centres.size() >= 4) {
        std::vector<int32_t> lengths;
        for (const MrzLine& l : candidates) lengths.push_back(int32_t(l.size()));
        const int32_t dominant = dominantLength(lengths);
        const int64_t minSpan = static_cast<int64_t>(2.0 * W / 3.0);
        for (MrzLine& l : candidates) {
            if (l.size() <= 22 || int32_t(l.size()) != dominant) continue;
            if (int64_t(l.back().right) - l.front().left > minSpan) lines.push_back(std::move(l));
        }
    } else {
        lines = std::move(candidates);
    }
    while (lines.size() < 3) lines.emplace_back();
    // Regularising must come first, since it inserts the boxes labelled 0 that dropPaddedLines
    // counts. Padding to three lines beforehand makes lines[0] valid here and satisfies the size
    // check in recogniseLines.
    lines = dropPaddedLines(regulariseLines(std::move(lines), W, H));
    r.lines = std::move(lines);

    const MrzLine& first = r.lines[0];
    if (first.size() > 29) {
        const MrzBlob& f = first.front();
        const MrzBlob& l = first.back();
        // Ink is kept from two box heights above the first line and one box width to each side of
        // it: a first box with top 700 and height 30 clears the rows above 640. Only the ink plane
        // changes; refinement still works from grey.
        int64_t y0 = int64_t(f.top) - 2 * int64_t(f.boxHeight);
        int64_t x0 = int64_t(f.left) - f.boxWidth;
        int64_t x1 = int64_t(l.right) + l.boxWidth;
        if (x1 >= W) x1 = W - 1;
        y0 = std::clamp<int64_t>(y0, 0, H);
        x0 = std::clamp<int64_t>(x0, 0, W);
        for (int32_t y = 0; y < H; ++y) {
            uint8_t* row = &r.ink[size_t(y) * W];
            if (y < y0) {
                std::fill(row, row + W, 0);
                continue;
            }
            for (int32_t x = 0; x < W; ++x)
                if (x < x0 || x > x1) row[x] = 0;
        }
    }
}

namespace {

// Sorts its own copy, so the caller's list keeps its order. The lists passed in hold n - 1 values
// and pos is n / 2, which is a valid index only from n = 3 on.
int32_t medianAt(std::vector<int32_t> v, size_t pos) {
    std::sort(v.begin(), v.end());
    return v[pos];
}

// Label 0 is the mark by which dropPaddedLines recognises an inserted box, so a detected blob must
// not carry it. Right and bottom are inclusive: left 100 and width 20 give right 119.
MrzBlob madeUp(int32_t left, int32_t top, int32_t boxHeight, int32_t pixels, int32_t boxWidth) {
    MrzBlob b;
    b.label = 0;
    b.pixels = pixels;
    b.left = left;
    b.top = top;
    b.boxHeight = boxHeight;
    b.boxWidth = boxWidth;
    b.right = left + boxWidth - 1;
    b.bottom = top + boxHeight - 1;
    return b;
}

// Rounds halves away from zero where integer division would truncate: 5 and 8 give 7, not 6.
int32_t halfSum(int32_t a, int32_t b) {
    return roundHalf(0.5f * static_cast<float>(int64_t(a) + b));
}

// One line; line0Left/Right/Width describe the first blob of the regularised
// first line (absent for line 0).
MrzLine regulariseLine(MrzLine line, size_t L, int32_t W, int32_t H, const MrzBlob* line0First) {
    const size_t n = line.size();
    // Lines of one or two blobs have no medians to work from.
    if (n < 3) return line;
    std::vector<int32_t> pitches, widths, heights;
    for (size_t k = 0; k + 1 < n; ++k) {
        pitches.push_back(line[k + 1].left - line[k].left);
        widths.push_back(line[k].boxWidth);
        heights.push_back(line[k].boxHeight);
    }
    const int32_t pitchMed = medianAt(pitches, n / 2);
    const int32_t widthMed = medianAt(widths, n / 2);
    const int32_t heightMed = medianAt(heights, n / 2);
    // Without a positive pitch nothing can be placed: the line stays as it is.
    if (pitchMed <= 0) return line;
    // A gap above one and a half pitches counts as a break, both when trimming the ends and when
    // filling.
    const double p15 = 1.5 * pitchMed;

    // Strays are cut only from a line with more boxes than expected. The medians were taken before
    // this and are not updated afterwards.
    if (n > L) {
        bool trimBack = true;
        while (line.size() >= 2 && line[1].left - line[0].left > p15) {
            line.erase(line.begin());
            // If another break follows and 20 or fewer boxes are left, trimming ends and the back
            // is left alone, so that a broken line is not eaten up from both sides.
            if (line.size() >= 2 && line[1].left - line[0].left > p15 && line.size() <= 20) {
                trimBack = false;
                break;
            }
        }
        if (trimBack && line.size() > 20 && line.size() >= 2 &&
            line[line.size() - 1].left - line[line.size() - 2].left > p15) {
            line.pop_back();
            while (line.size() >= 2 && line[line.size() - 1].left - line[line.size() - 2].left > p15 &&
                   line.size() - 1 > 20)
                line.pop_back();
        }
    }

    // Drops a box whose left edge lies within one median width of its predecessor's. The
    // predecessor is the one in line, even if it was dropped itself: with width 18 and left edges
    // 100, 110, 125, both later boxes go, although 125 is 25 away from 100.
    MrzLine kept;
    for (size_t k = 0; k < line.size(); ++k)
        if (k == 0 || line[k].left - line[k - 1].left > widthMed) kept.push_back(line[k]);

    if (kept.size() < L && !kept.empty()) {
        MrzLine out;
        for (size_t k = 0; k + 1 < kept.size(); ++k) {
            const MrzBlob& a = kept[k];
            const MrzBlob& b = kept[k + 1];
            out.push_back(a);
            const int32_t g = b.left - a.left;
            // With pitch 20, a gap of 40 gets one box halfway. Gaps from 2.2 up to 2.5 pitches
            // fall between the two branches and stay unfilled.
            if (g > p15 && g < 2.2 * pitchMed) {
                out.push_back(madeUp((a.left + b.left) / 2, (a.top + b.top) / 2, (a.boxHeight + b.boxHeight) / 2,
                                     (a.pixels + b.pixels) / 2, widthMed));
            } else if (g >= 2.5 * pitchMed) {
                // Wide gaps are divided evenly: with pitch 20 a gap of 62 gives U = 3 and step 21,
                // so two boxes are placed 21 and 42 to the right of a.
                const int32_t U = roundHalf(static_cast<float>(g) / static_cast<float>(pitchMed));
                if (U > 1) {
                    const int32_t step = roundHalf(static_cast<float>(g) / static_cast<float>(U));
                    for (int32_t j = 1; j < U; ++j)
                        out.push_back(madeUp(a.left + j * step, halfSum(a.top, b.top),
                                             halfSum(a.boxHeight, b.boxHeight), halfSum(a.pixels, b.pixels),
                                             widthMed));
                }
            }
        }
        out.push_back(kept.back());
        if (line0First && out.size() >= 2 && line0First->left < out[0].left - 10) {
            MrzBlob front = madeUp(line0First->left, (out[0].top + out[1].top) / 2,
                                   (out[0].boxHeight + out[1].boxHeight) / 2, (out[0].pixels + out[1].pixels) / 2,
                                   line0First->boxWidth);
            front.right = line0First->right;
            out.insert(out.begin(), front);
        }
        // Missing boxes at the end repeat the last pitch, so left edges 560 and 580 lead to 600.
        // Five or more in a row make dropPaddedLines discard the whole line.
        while (out.size() < L && out.size() >= 2) {
            const MrzBlob a = out[out.size() - 2];
            const MrzBlob b = out[out.size() - 1];
            out.push_back(madeUp(2 * b.left - a.left, (a.top + b.top) / 2, (a.boxHeight + b.boxHeight) / 2,
                                 (a.pixels + b.pixels) / 2, widthMed));
        }
        kept = std::move(out);
    }
    line = std::move(kept);

    // The first box has no left neighbour, so its height comes from the median instead of from the
    // boxes on both sides.
    if (line.size() >= 2 && line[0].boxHeight < 0.9 * heightMed) {
        line[0].top = std::min(line[0].top, line[1].top);
        line[0].bottom = line[0].top + heightMed;
    }
    for (size_t k = 1; k < line.size(); ++k) {
        // The last box uses the two boxes before it as its neighbours. In a line of two there is
        // no second neighbour and the box keeps its rows.
        size_t rIdx;
        if (k + 1 < line.size())
            rIdx = k + 1;
        else if (k >= 2)
            rIdx = k - 2;
        else
            break;
        MrzBlob& b = line[k];
        // A short box takes its neighbours' rows. A tall one is stretched to
        // them too but keeps its own rows: cut to shorter neighbours, a digit
        // among capitals loses its top stroke and a "0" reads as "U".
        if (b.boxHeight < 0.9 * heightMed) {
            b.top = std::min(line[k - 1].top, line[rIdx].top);
            b.bottom = std::max(line[k - 1].bottom, line[rIdx].bottom);
        } else if (b.boxHeight > 1.1 * heightMed) {
            b.top = std::min({b.top, line[k - 1].top, line[rIdx].top});
            b.bottom = std::max({b.bottom, line[k - 1].bottom, line[rIdx].bottom});
        }
    }
    // Keeps boxes five pixels inside the image, then recomputes both sizes. This must come last,
    // because the height tests above compare the sizes from before the row changes.
    for (MrzBlob& b : line) {
        if (b.left < 5) b.left = 5;
        if (b.right >= W - 5) b.right = W - 6;
        if (b.top < 5) b.top = 5;
        if (b.bottom >= H - 5) b.bottom = H - 6;
        b.boxWidth = b.right - b.left + 1;
        b.boxHeight = b.bottom - b.top + 1;
    }
    return line;
}

}  // namespace

std::vector<MrzLine> regulariseLines(std::vector<MrzLine> lines, int32_t W, int32_t H) {
    if (lines.empty()) return lines;
    const size_t N = lines[0].size();
    // The raw size of the first line sets the target for all lines: 40 or more means 44, 33 or
    // fewer means 30, anything between means 36.
    const size_t L = N > 39 ? 44 : (N < 34 ? 30 : 36);
    for (size_t i = 0; i < 3 && i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        const MrzBlob* first = (i > 0 && !lines[0].empty()) ? &lines[0][0] : nullptr;
        lines[i] = regulariseLine(std::move(lines[i]), L, W, H, first);
    }
    return lines;
}

std::vector<MrzLine> dropPaddedLines(std::vector<MrzLine> lines) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        int run = 0;
        for (const MrzBlob& b : lines[i]) {
            // A detected blob resets the run, so scattered filled gaps do not cost the line.
            run = b.label == 0 ? run + 1 : 0;
            if (run >= 5) break;
        }
        if (run >= 5) lines[i].clear();
        // Closes the hole left by an emptied line, moving a line up by one slot at most: if the
        // first of three is emptied, the second and third become the first and second.
        if (i > 0 && lines[i - 1].empty()) {
            lines[i - 1] = std::move(lines[i]);
            lines[i].clear();
        }
    }
    return lines;
}

}  // namespace mrz
