/* Normalised character samples and their scores against the glyph templates.
 *
 *   loadGlyphsFrom   templates and their ink counts from a 15600-cell text
 *   normalise        16 x 25 sample of a box, pruned, stretched, with shape flags
 *   pruneCells       removes thin and isolated ink
 *   matchGlyph       template score, with a second try one column to the right
 *   scoreGlyph       score with the corrections for 5, 7, H/N and I/T
 *   scoreCandidate   first-pass shape rules, then scoreGlyph
 *   emptyRecord      a record of five empty slots
 *   insertCandidate  keeps the five best (character, score) slots
 */
#include <cmath>
#include <cstring>

#include "mrz_reader.h"

namespace mrz {

// Each template takes 400 characters, row by row, but is stored column first, so glyphs is indexed
// [g][x][y] while samples use [row][column]. The ink count becomes the divisor in matchShift.
void loadGlyphsFrom(MrzReader& r, const char* text) {
    for (int g = 0; g < kGlyphCount; ++g) {
        int32_t inkCells = 0;
        for (int y = 0; y < kGridH; ++y)
            for (int x = 0; x < kGridW; ++x) {
                const uint8_t v = text[g * 400 + y * kGridW + x] == '1' ? 1 : 0;
                r.glyphs[g][x][y] = v;
                inkCells += v;
            }
        r.glyphInk[g] = inkCells;
    }
}

// A cell stays with three or more inked neighbours, or with exactly two at the grid border. A 2 x
// 2 block survives, as each cell has three, while a one-cell-wide stroke inside the grid vanishes.
void pruneCells(uint8_t cells[kGridH][kGridW]) {
    // Removing a cell can leave its neighbours short of support, so the scan repeats until a round
    // clears nothing. It must end, because each further round needs at least one cleared cell.
    for (bool cleared = true; cleared;) {
        cleared = false;
        for (int c = 0; c < kGridW; ++c)
            for (int r = 0; r < kGridH; ++r) {
                if (!cells[r][c]) continue;
                int inkN = 0;
                bool border = false;
                for (int dr = -1; dr <= 1; ++dr)
                    for (int dc = -1; dc <= 1; ++dc) {
                        if (!dr && !dc) continue;
                        const int rr = r + dr, cc = c + dc;
                        if (rr < 0 || rr >= kGridH || cc < 0 || cc >= kGridW) {
                            border = true;
                            continue;
                        }
                        inkN += cells[rr][cc];
                    }
                if (inkN > 2 || (border && inkN == 2)) continue;
                cells[r][c] = 0;
                cleared = true;
            }
    }
}

namespace {

// True when two adjacent rows are both empty between c0 and c1; a single blank row does not count
// as an opening. Row r1 itself is read as the second of the last pair, so it must lie inside the
// grid.
bool rowsOpen(const MrzSample& s, int c0, int c1, int r0, int r1) {
    for (int r = r0; r < r1; ++r) {
        bool empty = true;
        for (int rr = r; rr <= r + 1 && empty; ++rr)
            for (int c = c0; c <= c1; ++c)
                if (s.cells[rr][c]) {
                    empty = false;
                    break;
                }
        if (empty) return true;
    }
    return false;
}

bool columnEmpty(const MrzSample& s, int c, int r0, int r1) {
    for (int r = r0; r <= r1; ++r)
        if (s.cells[r][c]) return false;
    return true;
}

bool columnsOpen(const MrzSample& s, int r0, int r1, int c0, int c1) {
    for (int c = c0; c < c1; ++c)
        if (columnEmpty(s, c, r0, r1) && columnEmpty(s, c + 1, r0, r1)) return true;
    return false;
}

}  // namespace

// Turns the ink inside a box into a grid that can be compared with the templates. The steps depend
// on each other: pruning comes before the ink count, and the stretch comes before the shape flags,
// whose row ranges assume a glyph of full height.
MrzSample normalise(const MrzReader& r, const MrzBlob& b) {
    MrzSample s;
    const float bw = static_cast<float>(b.boxWidth), bh = static_cast<float>(b.boxHeight);
    const float stepY = bh / 25.0f;
    // Boxes wider than 0.64 of their height are squeezed to 16 columns. Narrower ones use the
    // vertical step for both axes to keep their proportions: a 10 x 50 box has step 2 and fills
    // only columns 0 to 4.
    const float stepX = (double(b.boxWidth) / double(b.boxHeight) > 0.64) ? bw * 0.0625f : stepY;
    for (int c = 0; c < kGridW; ++c) {
        const int32_t x = roundHalf(static_cast<float>(double(c) * stepX + b.left));
        if (x > b.right) continue;
        for (int row = 0; row < kGridH; ++row) {
            const int32_t y = roundHalf(static_cast<float>(double(row) * stepY + b.top));
            if (y > b.bottom) continue;
            s.cells[row][c] = r.inkAt(x, y);
        }
    }
    pruneCells(s.cells);
    int rowInk[kGridH] = {};
    int16_t total = 0;
    for (int row = 0; row < kGridH; ++row) {
        for (int c = 0; c < kGridW; ++c) rowInk[row] += s.cells[row][c];
        total = int16_t(total + rowInk[row]);
    }
    // Counted before the stretch below, so rows repeated there do not add to it. Zero makes
    // recogniseLines skip the box.
    s.inkCount = total;
    if (!(rowInk[0] && rowInk[24])) {
        int t = 0, bt = 24;
        if (!rowInk[0]) {
            // The search for the first inked row stops at row 10 and the one for the last at row
            // 15, so the kept band spans at least six rows.
            t = 10;
            for (int row = 1; row <= 10; ++row)
                if (rowInk[row]) {
                    t = row;
                    break;
                }
        }
        if (!rowInk[24]) {
            bt = 15;
            for (int row = 23; row >= 15; --row)
                if (rowInk[row]) {
                    bt = row;
                    break;
                }
        }
        // Rows t to bt are spread over all 25 by repeating some, reading from a copy because the
        // target rows overlap the source. With t = 2 and bt = 22, row 0 takes old row 2 and row 24
        // takes 2 + 24 * 21 / 25 = 22.
        uint8_t old[kGridH][kGridW];
        std::memcpy(old, s.cells, sizeof old);
        for (int row = 0; row < kGridH; ++row)
            std::memcpy(s.cells[row], old[t + row * (bt - t + 1) / 25], kGridW);
    }
    s.upperLeftOpen = rowsOpen(s, 0, 4, 3, 9);
    s.middleLeftOpen = rowsOpen(s, 0, 4, 9, 15);
    s.lowerLeftOpen = rowsOpen(s, 0, 4, 15, 23);
    s.upperRightOpen = rowsOpen(s, 11, 15, 3, 9);
    s.middleRightOpen = rowsOpen(s, 11, 15, 9, 15);
    s.lowerRightOpen = rowsOpen(s, 11, 15, 15, 23);
    s.topOpen = columnsOpen(s, 0, 3, 4, 10);
    s.bottomOpen = columnsOpen(s, 20, 24, 4, 10);
    // Unlike topOpen and bottomOpen, one empty column over rows 10 to 14 is enough here.
    s.centreGap = 0;
    for (int c = 4; c <= 10; ++c)
        if (columnEmpty(s, c, 10, 14)) s.centreGap = 1;
    return s;
}

// Compares template column x with sample column x + shift, allowing one cell of slack. Inked
// template cells earn a point for ink at the spot or directly beside it; sample ink costs a point
// only when neither that template cell nor a direct neighbour is inked. The result is scaled by
// the template's ink, so 108 points on 120 cells give 90000, and it can be negative.
static int32_t matchShift(const MrzReader& r, int g, const MrzSample& s, int shift) {
    int32_t d = 0;
    const auto& t = r.glyphs[g];
    auto sample = [&](int x, int y) -> int {
        return (x >= 0 && x < kGridW && y >= 0 && y < kGridH) ? s.cells[y][x] : 0;
    };
    auto tmpl = [&](int x, int y) -> int {
        return (x >= 0 && x < kGridW && y >= 0 && y < kGridH) ? t[x][y] : 0;
    };
    for (int x = 0; x < kGridW; ++x) {
        const int sx = x + shift;
        // With shift 1 the last template column has no partner, so its ink earns nothing but still
        // counts in the divisor.
        if (sx == kGridW) continue;
        for (int y = 0; y < kGridH; ++y) {
            const int v = sample(sx, y);
            if (t[x][y]) {
                d += v;
                if (!v && (sample(sx + 1, y) || sample(sx, y + 1) || sample(sx - 1, y) || sample(sx, y - 1))) d += 1;
            } else if (v) {
                if (!tmpl(x + 1, y) && !tmpl(x, y + 1) && !tmpl(x - 1, y) && !tmpl(x, y - 1)) d -= 1;
            }
        }
    }
    if (r.glyphInk[g] <= 0) return 0;
    return int32_t(int64_t(100000) * d / r.glyphInk[g]);
}

int32_t matchGlyph(const MrzReader& r, int g, const MrzSample& s) {
    const int32_t first = matchShift(r, g, s, 0);
    // A first score of 90000 or more is taken as it is, which saves the second comparison.
    if (first > 89999) return first;
    const int32_t second = matchShift(r, g, s, 1);
    return first > second ? first : second;
}

static int inkIn(const MrzSample& s, int r0, int r1, int c0, int c1) {
    int n = 0;
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c) n += s.cells[r][c];
    return n;
}

// Here j is a template index. Templates 37 and 38 are second shapes for 7 and 5 and are reached
// only through those cases, since scorePass stops at 36.
int32_t scoreGlyph(const MrzReader& r, int j, const MrzSample& s) {
    switch (j) {
        case 5: {
            const int32_t a = matchGlyph(r, 5, s), b = matchGlyph(r, 38, s);
            return a > b ? a : b;
        }
        case 7: {
            const int32_t a = matchGlyph(r, 7, s), b = matchGlyph(r, 37, s);
            return a > b ? a : b;
        }
        case 17:
        case 23: {
            // Compares upper left ink with upper right ink, balanced at a surplus of 17 cells.
            // With 30 against 10 the value is 1200, taken from H and given to N; with 20 against
            // 20 it is -6800, which favours H.
            const int32_t d = (inkIn(s, 2, 7, 0, 7) - inkIn(s, 2, 7, 9, 15) - 17) * 400;
            return j == 17 ? matchGlyph(r, j, s) - d : matchGlyph(r, j, s) + d;
        }
        case 18:
        case 29: {
            int32_t v = matchGlyph(r, j, s);
            if (s.inkCount > 0) {
                const float share = 100.0f * static_cast<float>(inkIn(s, 12, 24, 0, 15)) / static_cast<float>(s.inkCount);
                if (share < 46.0f) v += j == 18 ? -10000 : 10000;
            }
            return v;
        }
        default:
            return matchGlyph(r, j, s);
    }
}

namespace {

// Both strings list the characters to rule out, whenSet for a nonzero flag and whenClear for a
// zero one. A character in neither string is not affected by that flag.
struct ShapeRule {
    uint8_t MrzSample::*flag;
    const char* whenSet;
    const char* whenClear;
};

const ShapeRule kRules[] = {
    {&MrzSample::lowerLeftOpen, "068ABCDEFGHKLMNOPQR", "59"},
    {&MrzSample::upperLeftOpen, "0589BCDEFHKLMNOPQRSUVW", "J"},
    {&MrzSample::middleLeftOpen, "6", "X"},
    {&MrzSample::lowerRightOpen, "03BHMNQS", "2EFLP"},
    {&MrzSample::upperRightOpen, "0289BHMNOPQRUVW", "6EFG"},
    {&MrzSample::middleRightOpen, "09BDMNQ", "C"},
    {&MrzSample::topOpen, "0235789BCEFGOPQRSTZ", "HKLUVW"},
    {&MrzSample::bottomOpen, "023568BCDEGJLOQSUZ", "FHKMPR"},
    {&MrzSample::centreGap, "689BEFHPRS", "0CDJLOU"},
};

}  // namespace

// The shape rules only apply to the first pass. One match returns 0, which scorePass treats as no
// candidate, so a character excluded wrongly can still enter in a later pass.
int32_t scoreCandidate(const MrzReader& r, int j, const MrzSample& s, bool firstPass) {
    if (firstPass) {
        const char c = kAlphabet[j];
        for (const ShapeRule& rule : kRules) {
            const char* list = s.*(rule.flag) ? rule.whenSet : rule.whenClear;
            if (std::strchr(list, c)) return 0;
        }
    }
    return scoreGlyph(r, j, s);
}

// Clearing by memset requires MRZ_CHAR to stay a plain struct. The zero confidences also keep
// negative scores out, as insertCandidate finds no slot for them.
void emptyRecord(MRZ_CHAR& rec) {
    std::memset(&rec, 0, sizeof rec);
    std::memset(rec.candidates, '*', sizeof rec.candidates);
    rec.filler5 = '*';
}

void insertCandidate(MRZ_CHAR& rec, char ch, int32_t v) {
    // Sorts the slots downwards first, because scorePass may have zeroed one in the middle.
    for (int i = 1; i <= 4; ++i)
        for (int k = i; k <= 4; ++k)
            if (rec.confidence[i - 1] < rec.confidence[k]) {
                std::swap(rec.confidence[i - 1], rec.confidence[k]);
                std::swap(rec.candidates[i - 1], rec.candidates[k]);
            }
    // An equal score goes in front of the older one: 80 put into 90, 80, 70, 0, 0 takes the second
    // slot and pushes the old 80 to the third. A score below all five is dropped.
    int slot = 0;
    while (slot < 5 && rec.confidence[slot] > v) ++slot;
    if (slot == 5) return;
    for (int k = 4; k > slot; --k) {
        rec.confidence[k] = rec.confidence[k - 1];
        rec.candidates[k] = rec.candidates[k - 1];
    }
    rec.candidates[slot] = ch;
    rec.confidence[slot] = v;
}

}  // namespace mrz
