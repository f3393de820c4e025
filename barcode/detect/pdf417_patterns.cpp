// PDF417 patterns on scan lines.
//
//   AddScanLine, SearchScanLines       colour changes and the pair-width tests
//   AcceptingRegion, TakeIn            stacking hits into regions
//   JoinTolerance, JoinAligned, PlainJoin, RelationOf   joining regions
//   ScanLineBarCheck                   the patterns of one row's scan lines
#include "pdf417_patterns.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace BarcodeDetector {

namespace {

// Widths in modules of every two adjacent elements.
constexpr uint32_t kStart[7] = {9, 2, 2, 2, 2, 2, 4};
// Entries overlap: the stop pattern's elements 7 1 1 3 1 1 1 2 1 (18 modules) give 7+1, 1+1, 1+3
// and so on. Each sum spans two edges of the same direction, so ink spread that widens every bar
// alike leaves it nearly unchanged.
constexpr uint32_t kStop[8] = {8, 2, 4, 4, 2, 2, 3, 3};

// Scales each pair to modules and compares it with the table, read backwards for a mirrored
// pattern. With width 34 and 17 modules, a first pair of 18 pixels gives 18 * 17 / 34 = 9. Reads P
// up to f + pairs + 1, and width must not be zero; the caller checks both.
bool Matches(const std::vector<uint32_t> &P, size_t f, uint32_t width, const uint32_t *table, int pairs, int modules,
             bool reversed, double tol) {
    for (int k = 0; k < pairs; ++k) {
        const uint32_t prod = uint32_t((P[f + size_t(k) + 2] - P[f + size_t(k)]) * uint32_t(modules));
        const double v = double(prod) / double(width);
        const double t = double(table[reversed ? pairs - 1 - k : k]);
        if (v < t - tol || v > t + tol) return false;
    }
    return true;
}

// The lines of one row show the same bars at slightly shifted edges, so hits within 3 pixels in
// both position and width count as one.
bool Repeated(const std::vector<PatternHit> &list, const PatternHit &h) {
    return std::any_of(list.begin(), list.end(), [&](const PatternHit &o) {
        return o.row == h.row && std::abs(o.width - h.width) <= 3 && std::abs(o.position - h.position) <= 3;
    });
}

// The colour changes of one row into `line` (emptied first).
void FillScanLine(std::vector<uint32_t> &line, const uint8_t *row, uint32_t width) {
    line.clear();
    // A change is stored as the last pixel before it; a dark first pixel has none before it and is
    // stored as 0. The row 0 0 255 255 0 gives 0, 1, 3, 4.
    if (row[0] != 255) line.push_back(0);
    uint32_t i = 1;
#ifdef __SSE2__
    // Sixteen pixels at a time: only the changes go on to the list.
    const __m128i white = _mm_set1_epi8(-1), black = _mm_setzero_si128();
    // Each block is compared with the same block one pixel to the left, which is why i starts at
    // 1. The bound keeps both loads inside the row.
    for (; i + 16 <= width; i += 16) {
        const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i));
        const __m128i was = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i - 1)), white);
        const __m128i to_white = _mm_andnot_si128(was, _mm_cmpeq_epi8(cur, white));
        const __m128i to_black = _mm_and_si128(was, _mm_cmpeq_epi8(cur, black));
        // Clearing the lowest set bit each round takes the changes from left to right, so the list
        // stays in ascending order.
        for (uint32_t m = uint32_t(_mm_movemask_epi8(_mm_or_si128(to_white, to_black))); m; m &= m - 1)
            line.push_back(i + uint32_t(__builtin_ctz(m)) - 1);
    }
#endif
    // Finishes the pixels left over from the blocks, or does the whole row without SSE2.
    for (; i < width; ++i)
        if ((row[i] == 255 && row[i - 1] != 255) || (row[i] == 0 && row[i - 1] == 255)) line.push_back(i - 1);
    // A dark run at the right edge ends at the last pixel.
    if (row[width - 1] == 0) line.push_back(width - 1);
}

bool ScanLineArgs(const uint8_t *row, uint32_t width, int type) { return row && width >= 2 && type == IL_TYPE_GRAY8; }

}  // namespace

int AddScanLine(ScanLines &lines, const uint8_t *row, uint32_t width, int type, bool append) {
    if (!ScanLineArgs(row, width, type)) return DET_PARAM;
    try {
        if (!append) lines.clear();
        // Keys run 0, 1, 2 in order of adding, as the size is taken before the new entry exists.
        FillScanLine(lines[uint32_t(lines.size())], row, width);
    } catch (const std::bad_alloc &) {
        return DET_FAIL;
    }
    return DET_OK;
}

void PatternHits::Clear() {
    start.clear();
    stop.clear();
    reversed_start.clear();
    reversed_stop.clear();
}

// Appends to hits without clearing them. The colour at f is not tested, as a reversed start
// pattern opens with its space rather than a bar.
void SearchScanLines(const ScanLines &lines, uint32_t row, double tol, PatternHits &hits) {
    bool first = true;
    for (const auto &e : lines) {
        const std::vector<uint32_t> &P = e.second;
        const size_t n = P.size();
        if (n < 3) {
            first = false;
            continue;
        }
        auto add = [&](std::vector<PatternHit> &list, const PatternHit &h) {
            // The first line has no earlier line to repeat, so its hits go in unchecked.
            if (first || !Repeated(list, h)) list.push_back(h);
        };
        size_t f = 0;
        while (f + 2 < n) {
            // A start pattern has 8 elements and so needs 9 changes; a stop pattern has 9 and
            // needs 10. With exactly 9 left, wT stays 0 and the stop tests are skipped below.
            if (f + 8 >= n) break;
            const uint32_t wS = P[f + 8] - P[f];
            if (wS == 0) {
                ++f;
                continue;
            }
            uint32_t wT = 0;
            if (f + 9 < n) {
                wT = P[f + 9] - P[f];
                if (wT == 0) {
                    ++f;
                    continue;
                }
            }
            if (Matches(P, f, wS, kStart, 7, 17, false, tol)) {
                add(hits.start, {row, int32_t(P[f]), int32_t(wS)});
                // Moves past all 9 changes of the match, including its closing one, so matches on
                // a line never share an edge.
                f += 9;
                continue;
            }
            if (Matches(P, f, wS, kStart, 7, 17, true, tol)) {
                add(hits.reversed_start, {row, int32_t(P[f]), int32_t(wS)});
                f += 9;
                continue;
            }
            if (f + 9 >= n) {
                ++f;
                continue;
            }
            if (Matches(P, f, wT, kStop, 8, 18, false, tol)) {
                add(hits.stop, {row, int32_t(P[f]), int32_t(wT)});
                f += 10;
                continue;
            }
            if (Matches(P, f, wT, kStop, 8, 18, true, tol)) {
                add(hits.reversed_stop, {row, int32_t(P[f]), int32_t(wT)});
                f += 10;
                continue;
            }
            ++f;
        }
        first = false;
    }
}

// Returns the first region that a hit pair from h to l on row m can extend, or -1.
int AcceptingRegion(const std::vector<StackedBoxes *> &regions, int32_t h, int32_t l, int32_t m) {
    for (size_t i = 0; i < regions.size(); ++i) {
        const StackedBoxes &r = *regions[i];
        // A region already spanning this row takes no second pair from it.
        if (r.outer.top <= m && m <= r.outer.bottom) continue;
        // The edge may lie anywhere between outer and core, or up to 6 pixels beyond either. With
        // outer.left 100 and core.left 104, h from 94 to 110 passes.
        const bool left = h < r.outer.left ? r.outer.left - h <= 6 : (h <= r.core.left || h - r.core.left <= 6);
        const bool right = l > r.outer.right ? l - r.outer.right <= 6 : (l >= r.core.right || r.core.right - l <= 6);
        const int32_t gap = m < r.outer.top ? r.outer.top - m : m - r.outer.bottom;
        if (left && right && gap <= 23) return int(i);
    }
    return -1;
}

void TakeIn(StackedBoxes &s, int32_t h, int32_t l, int32_t m) {
    s.outer.left = std::min(s.outer.left, h);
    s.outer.top = std::min(s.outer.top, m);
    s.outer.right = std::max(s.outer.right, l);
    s.outer.bottom = std::max(s.outer.bottom, m);
    s.core.left = std::max(s.core.left, h);
    s.core.right = std::min(s.core.right, l);
    s.core.top = s.outer.top;
    s.core.bottom = s.outer.bottom;
}

// Extends the sideways drift seen over the height of s down to the bottom of r. For s on rows 100
// to 199 with 4 pixels of spread on each side, drift is (8 + 2) >> 1 = 5; with r ending at row
// 299, 199 * 5 / 100 gives 9.
int32_t JoinTolerance(const StackedBoxes &s, const StackedBoxes &r) {
    if (r.outer.bottom == s.outer.bottom) return 2;
    const int64_t D = r.outer.bottom > s.outer.bottom ? int64_t(r.outer.bottom) - s.outer.top
                                                      : int64_t(s.outer.bottom) - s.outer.top;
    const int64_t drift = ((int64_t(s.outer.right) - s.core.right) + (int64_t(s.core.left) - s.outer.left) + 2) >> 1;
    const int64_t q = D * drift / (int64_t(s.outer.bottom) - s.outer.top + 1);
    const int64_t c = q < 0 ? -q : q;
    return q == 0 ? 2 : int32_t(std::min<int64_t>(c, INT32_MAX));
}

// On each side, the outer or the core edge of r must fall in the band between the outer and core
// edges of s, widened by c. The test is not symmetric, so the order of s and r matters. The sums
// are 64-bit because c can reach INT32_MAX.
bool JoinAligned(const StackedBoxes &s, const StackedBoxes &r, int32_t c) {
    const int64_t C = c;
    const bool left = (s.outer.left <= r.core.left + C && r.core.left <= s.core.left + C) ||
                      (s.outer.left <= r.outer.left + C && r.outer.left <= s.core.left + C);
    const bool right = (r.core.right <= s.outer.right + C && s.core.right <= r.core.right + C) ||
                       (r.outer.right <= s.outer.right + C && s.core.right <= r.outer.right + C);
    return left && right;
}

// Changes only s; r is left as it was.
void PlainJoin(StackedBoxes &s, const StackedBoxes &r) {
    s.outer.left = std::min(s.outer.left, r.outer.left);
    s.outer.top = std::min(s.outer.top, r.outer.top);
    s.outer.right = std::max(s.outer.right, r.outer.right);
    s.outer.bottom = std::max(s.outer.bottom, r.outer.bottom);
    s.core.left = std::max(s.core.left, r.core.left);
    s.core.top = std::min(s.core.top, r.core.top);
    s.core.right = std::min(s.core.right, r.core.right);
    s.core.bottom = std::max(s.core.bottom, r.core.bottom);
}

// Compares rows only. With s on 100 to 200, r on 50 to 150 or 120 to 180 is Overlap, 50 to 99 is
// Above, and 50 to 250 is Around, where r passes s at both ends.
Relation RelationOf(const StackedBoxes &s, const StackedBoxes &r) {
    if ((r.outer.top >= s.outer.top && r.outer.top <= s.outer.bottom) ||
        (r.outer.top < s.outer.top && s.outer.top <= r.outer.bottom && r.outer.bottom <= s.outer.bottom))
        return Relation::Overlap;
    if (r.outer.bottom < s.outer.top) return Relation::Above;
    if (r.outer.top > s.outer.bottom) return Relation::Below;
    return Relation::Around;
}

// ---- ScanLineBarCheck ----

void ScanLineBarCheck::Clear() {
    // Resets both flags, so it must not run during a search. The tolerance is kept.
    running_.store(false);
    finished_.store(false);
    row_ = 0;
    DropLines();
    hits_.Clear();
}

void ScanLineBarCheck::DropLines() {
    // The lines' nodes and lists are kept for the next row's lines.
    try {
        while (!lines_.empty()) spare_.push_back(lines_.extract(lines_.begin()));
    } catch (const std::bad_alloc &) {
        // Failing to grow the spare list only loses the reuse; later lines allocate afresh.
        lines_.clear();
    }
}

int ScanLineBarCheck::SetTolerance(double t) {
    if (t < 0) return DET_PARAM;
    tolerance_ = t;
    return DET_OK;
}

int ScanLineBarCheck::AddScanLine(const uint8_t *row, uint32_t width, int type, bool append) {
    if (!ScanLineArgs(row, width, type)) return DET_PARAM;
    if (!append) DropLines();
    const uint32_t n = uint32_t(lines_.size());
    try {
        if (spare_.empty() || lines_.count(n)) {
            FillScanLine(lines_[n], row, width);
        } else {
            // A map key can change only while its node is outside the map. The refilled list keeps
            // its capacity, so it seldom allocates.
            ScanLines::node_type node = std::move(spare_.back());
            spare_.pop_back();
            node.key() = n;
            FillScanLine(node.mapped(), row, width);
            lines_.insert(std::move(node));
        }
    } catch (const std::bad_alloc &) {
        return DET_FAIL;
    }
    return DET_OK;
}

int ScanLineBarCheck::Search() {
    // Once finished, the hits stay as they are until Clear, even if lines are added, so a new row
    // needs Clear first.
    if (finished_.load()) return DET_OK;
    bool expected = false;
    // A second caller during a running search gets DET_FAIL instead of touching the shared hits.
    if (!running_.compare_exchange_strong(expected, true)) return DET_FAIL;
    hits_.Clear();
    if (!lines_.empty()) {
        SearchScanLines(lines_, row_, tolerance_, hits_);
        // Matched lets a derived class work on the fresh hits. If it does not return DET_OK,
        // Search still does, but the next call searches again.
        if (Matched() == DET_OK) finished_.store(true);
    }
    running_.store(false);
    return DET_OK;
}

}  // namespace BarcodeDetector
