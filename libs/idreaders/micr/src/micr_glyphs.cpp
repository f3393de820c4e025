// Templates, glyph sampling, scores and the split of two touching letters.
#include <algorithm>
#include <cstdlib>

#include "micr_reader.h"

namespace micr {

// Matches glyph boxes in the ink plane against a table of small grid templates, and splits a box
// that holds two letters. Templates arrive row by row as text but are stored column by column,
// while samples stay row by row, so the index formulas differ; text that ends early leaves blank
// cells. The neighbour marks and hole counts are derived from the stored cells and must be rebuilt
// after them. matchGlyph samples a box, scores it against a range of templates and updates the
// glyph only on a match. splitGlyph changes the shared ink inside the box.
void loadGlyphs(MicrReader& r, const std::string& text) {
    for (int i = 0; i < kGlyphCount; ++i) {
        int ink = 0;
        for (int row = 0; row < kGridH; ++row)
            for (int c = 0; c < kGridW; ++c) {
                const size_t at = size_t(kCells) * size_t(i) + size_t(kGridW * row + c);
                const uint8_t v = at < text.size() && text[at] == '1';
                r.glyphs[i][c * kGridH + row] = v;
                ink += v;
            }
        r.glyphInk[i] = ink;
    }
    markTemplateNeighbours(r);
}

// Moves g.left past faint columns and updates boxWidth, so the caller's glyph changes; matchGlyph
// passes a copy for that reason.
std::vector<uint8_t> sampleGlyph(const MicrReader& r, MicrGlyph& g) {
    const int32_t limit = roundf32(float(g.boxHeight) / 4.5f);
    int32_t count = 0, left = g.left + 3;
    for (int k = 0; k <= 3; ++k) {
        const int x = g.left + k;
        if (x >= 0 && x < r.width)
            for (int y = std::max(g.top, 0); y <= g.bottom && y < r.height; ++y) count += r.ink[r.at(x, y)] == 1;
        // count runs on over the columns. At height 45 the limit is 10; columns with 2, 3 and 6
        // ink pixels reach 11 at k = 2, and left moves by one, keeping a column of margin. If the
        // limit is never reached, left moves by three.
        if (count >= limit) {
            left = k == 0 ? g.left : g.left + k - 1;
            break;
        }
    }
    g.left = left;
    g.boxWidth = g.right - g.left + 1;
    std::vector<uint8_t> cells(kCells, 0);
    // One scale taken from the height serves both directions, so proportions are kept and a narrow
    // glyph leaves its right-hand cells blank. Each cell reads a single pixel.
    const double s = double(g.boxHeight) / kGridH;
    for (int row = 0; row < kGridH; ++row)
        for (int c = 0; c < kGridW; ++c) {
            const int x = int(g.left + c * s), y = int(row * s + g.top);
            if (x > g.right || x < 0 || x >= r.width || y < 0 || y >= r.height) continue;
            cells[size_t(c + kGridW * row)] = r.ink[r.at(x, y)];
        }
    return cells;
}

namespace {

constexpr int kDx[4] = {1, 0, -1, 0}, kDy[4] = {0, 1, 0, -1};  // right, below, left, above

// 1 where a cell of a 20 x 15 grid has a 4-neighbour equal to 1; cell (c, row)
// at c * colStep + row * rowStep.
void nearOnes(const uint8_t* grid, int colStep, int rowStep, uint8_t* near) {
    // The steps let the same code serve both layouts: (kGridH, 1) for templates and (1, kGridW)
    // for samples. near is laid out like grid.
    for (int c = 0; c < kGridW; ++c)
        for (int row = 0; row < kGridH; ++row) {
            uint8_t v = 0;
            for (int k = 0; k < 4 && !v; ++k) {
                const int nc = c + kDx[k], nr = row + kDy[k];
                v = nc >= 0 && nc < kGridW && nr >= 0 && nr < kGridH && grid[nc * colStep + nr * rowStep] == 1;
            }
            near[c * colStep + row * rowStep] = v;
        }
}

// The score of a sample (row-major, with its neighbour marks) against template t.
int32_t scoreSample(const MicrReader& r, const uint8_t* s, const uint8_t* sNear, int t) {
    const uint8_t *tpl = r.glyphs[t], *tNear = r.glyphNear[t];
    // Template column j is compared with sample column j + d, so d = 1 allows for a sample sitting
    // one column too far right. With 80 stroke cells, 72 covered and 4 stray cells, the score is
    // 68 * 100 / 80 = 85.
    auto score = [&](int d) {
        int sum = 0;
        for (int j = 0; j + d < kGridW; ++j) {
            const int c = j + d;
            for (int row = 0; row < kGridH; ++row) {
                const int v = s[c + kGridW * row];
                if (tpl[j * kGridH + row] == 1)
                    sum += v ? v : sNear[c + kGridW * row];  // a missed stroke cell beside sample ink counts
                else if (v == 1)
                    sum -= !tNear[j * kGridH + row];  // extra ink beside a stroke costs nothing
            }
        }
        return r.glyphInk[t] ? sum * 100 / r.glyphInk[t] : 0;
    };
    const int32_t s0 = score(0);
    // The shifted comparison is tried only when the straight one gives 84 or less.
    return s0 <= 84 ? std::max(s0, score(1)) : s0;
}

// The template's score and the share of the sample's ink it explains, averaged:
// a full template such as 8 covers most thinner digits, so the one-sided
// score alone takes a clean 2 for an 8.
int32_t scoreBothWays(const MicrReader& r, const uint8_t* s, const uint8_t* sNear, int t) {
    const uint8_t *tpl = r.glyphs[t], *tNear = r.glyphNear[t];
    auto score = [&](int d) {
        int fwd = 0, rev = 0, ink = 0;
        for (int j = 0; j < kGridW; ++j) {
            const int c = j + d;
            for (int row = 0; row < kGridH; ++row) {
                // With d = 1 the last template column has no sample column and reads as blank, so
                // strokes there count as missed, whereas scoreSample leaves that column out.
                const int v = c < kGridW ? s[c + kGridW * row] : 0, near = c < kGridW ? sNear[c + kGridW * row] : 0;
                const bool stroke = tpl[j * kGridH + row] == 1;
                if (stroke) {
                    fwd += v ? v : near;
                    rev -= !v && !near;
                } else if (v == 1) {
                    fwd -= !tNear[j * kGridH + row];
                }
                if (v == 1) ++ink, rev += stroke || tNear[j * kGridH + row];
            }
        }
        if (!r.glyphInk[t] || !ink) return 0;
        // If fwd is 76 of 80 template cells and rev is 45 of 60 ink cells, the score is (95 + 75)
        // / 2 = 85. The check above keeps both divisors from being zero.
        return (fwd * 100 / r.glyphInk[t] + rev * 100 / ink) / 2;
    };
    return std::max(score(0), score(1));
}

}  // namespace

void markTemplateNeighbours(MicrReader& r) {
    for (int t = 0; t < kGlyphCount; ++t) {
        nearOnes(r.glyphs[t], kGridH, 1, r.glyphNear[t]);
        r.glyphHoles[t] = countHoles(kGridW, kGridH, 1, [&](int c, int row) { return r.glyphs[t][c * kGridH + row] == 1; });
    }
}

// Scores one template without the hole penalty. s must hold kCells cells row by row, as
// sampleGlyph returns them.
int32_t scoreGlyph(const MicrReader& r, const std::vector<uint8_t>& s, int t) {
    uint8_t near[kCells];
    nearOnes(s.data(), 1, kGridW, near);
    return scoreSample(r, s.data(), near, t);
}

// Returns the template index, or -1 with g untouched when no score is above zero. On a match g
// also takes over the trimmed left edge.
int matchGlyph(const MicrReader& r, MicrGlyph& g, int first, int last) {
    MicrGlyph sampled = g;
    std::vector<uint8_t> cells = sampleGlyph(r, sampled);
    uint8_t near[kCells];
    nearOnes(cells.data(), 1, kGridW, near);
    int best = -1, second = -1;
    int32_t bestScore = 0, secondScore = 0;
    // Only a range that ends below 10 gets two-way scores and hole penalties.
    const bool codeLine = last < 10;
    // Thick strokes fill a template's open parts but may close a small hole:
    // a hole the template lacks costs more than one it has and the glyph not.
    int holes = 0;
    if (codeLine) {
        const int x0 = std::max(0, g.left - 1), y0 = std::max(0, g.top - 1);
        const int w = std::min(r.width - 1, g.right + 1) - x0 + 1, h = std::min(r.height - 1, g.bottom + 1) - y0 + 1;
        // The size limit for holes grows with the glyph: a box four times kGridH high gives cell =
        // 4 and a limit of 8.
        const int cell = std::max(1, g.boxHeight / kGridH);
        holes = countHoles(w, h, std::max(2, cell * cell / 2), [&](int x, int y) { return r.ink[r.at(x0 + x, y0 + y)] == 1; });
    }
    for (int t = first; t <= last; ++t) {
        // A glyph with one hole loses 15 points against a template with none; a glyph with none
        // loses 16 against a template with two.
        const int32_t s = codeLine ? scoreBothWays(r, cells.data(), near, t) -
                                              (holes > r.glyphHoles[t] ? 15 : 8) * std::abs(holes - r.glyphHoles[t])
                                   : scoreSample(r, cells.data(), near, t);
        // On a tie the lower index stays best and the other can become second, which checkRouting
        // may later use as a repair.
        if (s > bestScore)
            second = best, secondScore = bestScore, best = t, bestScore = s;
        else if (s > secondScore)
            second = t, secondScore = s;
    }
    if (best < 0) return -1;
    sampled.second = second >= 0 ? kAlphabet[second] : 0;
    sampled.cells = std::move(cells);
    sampled.text = std::string(1, kAlphabet[best]);
    sampled.score = bestScore;
    g = std::move(sampled);
    return best;
}

// Needs boxWidth to equal right - left + 1, since cols is indexed by it. g is tightened even when
// no cut is found.
bool splitGlyph(MicrReader& r, MicrGlyph& g, MicrGlyph* leftHalf, MicrGlyph* rightHalf) {
    const int w = g.boxWidth, h = g.boxHeight;
    int64_t sum = 0, count = 0;
    for (int y = std::max(g.top, 0); y <= g.bottom && y < r.height; ++y)
        for (int x = g.left; x <= g.right; ++x) {
            if (x - 2 < 0 || x + 2 >= r.width) continue;
            const int a = r.grey[r.at(x - 2, y)], b = r.grey[r.at(x + 2, y)];
            // Strong steps in grey across four pixels mark stroke edges, and their midpoints are
            // averaged into a local threshold: 40 beside 200 contributes 120. Without such an edge
            // nothing is changed.
            if (std::abs(a - b) > 60) sum += (a + b) / 2, ++count;
        }
    if (!count) return false;
    const int d = int(sum / count);
    std::vector<int> cols(size_t(std::max(w, 0)), 0);
    for (int y = std::max(g.top, 0); y <= g.bottom && y < r.height; ++y)
        for (int x = std::max(g.left, 0); x <= g.right && x < r.width; ++x) {
            const uint8_t v = r.grey[r.at(x, y)] <= d;
            // Replaces the ink in the box, including any rows marked 2 by cutUnderline.
            r.ink[r.at(x, y)] = v;
            cols[size_t(x - g.left)] += v;
        }
    auto colSum = [&](int x) { return x >= g.left && x <= g.right ? cols[size_t(x - g.left)] : 0; };
    int cut = -1, cutSum = 0;
    // Searches only the middle third for the column with the least ink, the leftmost on a tie. A
    // column inked over the full height cannot be a cut.
    for (int x = g.left + w / 3 + 1; x < g.left + 2 * w / 3; ++x) {
        const int s = colSum(x);
        if (s < h && (cut < 0 || s < cutSum)) cut = x, cutSum = s;
    }
    int left = g.left, right = g.right;
    for (int x = g.left; x <= g.left + w / 5; ++x)
        if (colSum(x) > 2) {
            left = x;
            break;
        }
    for (int x = g.right; x >= g.right - w / 5; --x)
        if (colSum(x) > 2) {
            right = x;
            break;
        }
    // Counts between the trimmed left and right, so the column trimming has to come first.
    auto rowInk = [&](int y) {
        int s = 0;
        if (y < 0 || y >= r.height) return 0;
        for (int x = std::max(left, 0); x <= right && x < r.width; ++x) s += r.ink[r.at(x, y)] == 1;
        return s;
    };
    int top = g.top, bottom = g.bottom;
    for (int y = g.top; y <= g.top + h / 5; ++y)
        if (rowInk(y) > 2) {
            top = y;
            break;
        }
    for (int y = g.bottom; y >= g.bottom - h / 5; --y)
        if (rowInk(y) > 2) {
            bottom = y;
            break;
        }
    g.left = left, g.right = right, g.top = top, g.bottom = bottom;
    g.boxWidth = right - left + 1, g.boxHeight = bottom - top + 1;
    if (cut < 0) return false;
    *leftHalf = g;
    // The cut column belongs to neither half: for a box from 10 to 39 cut at 24, the halves are 10
    // to 23 and 25 to 39, with widths 14 and 15.
    leftHalf->right = cut - 1;
    leftHalf->boxWidth = cut - g.left;
    *rightHalf = g;
    rightHalf->left = cut + 1;
    rightHalf->boxWidth = g.right - cut;
    return true;
}

}  // namespace micr
