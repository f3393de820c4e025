// Inner stages of the cheque reader on small fixtures.
#include <gtest/gtest.h>

#include <random>

#include "cheque_pages.h"
#include "micr_e13b.h"
#include "micr_reader.h"

namespace {

using namespace micr;

MicrReader context(int w, int h) {
    MicrReader r;
    r.create(w, h);
    return r;
}

void fill(Plane& p, const MicrReader& r, int x0, int y0, int x1, int y1, uint8_t v) {
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) p[r.at(x, y)] = v;
}

MicrGlyph box(int left, int top, int right, int bottom) {
    MicrGlyph g;
    g.left = left, g.top = top, g.right = right, g.bottom = bottom;
    g.boxWidth = right - left + 1, g.boxHeight = bottom - top + 1;
    return g;
}

// The labelling pixel by pixel, column by column, as the reader defines it.
std::vector<int32_t> plainLabels(int w, int h, const Plane& plane, int32_t* count) {
    std::vector<int32_t> lab(size_t(w) * size_t(h), 0), table(kMaxLabels + 1, 0);
    auto at = [&](int x, int y) { return size_t(x) + size_t(w) * size_t(y); };
    auto look = [&](int x, int y) -> int32_t {
        if (x < 0 || y < 0 || x >= w || y >= h) return 0;
        const int32_t l = lab[at(x, y)];
        return l > 0 ? table[size_t(l)] : 0;
    };
    int32_t n = 0;
    for (int x = 0; x < w - 1; ++x)
        for (int y = 0; y < h - 1; ++y) {
            if (!plane[at(x, y)]) continue;
            const int32_t nb[4] = {look(x - 1, y + 1), look(x - 1, y), look(x - 1, y - 1), look(x, y - 1)};
            int32_t first = 0, other = 0;
            firstTwoLabels(nb, &first, &other);
            if (!first) {
                if (n + 1 > kMaxLabels) {
                    n = kMaxLabels;
                    break;
                }
                ++n;
                table[size_t(n)] = n;
                lab[at(x, y)] = n;
            } else if (!other) {
                lab[at(x, y)] = first;
            } else {
                const int32_t lo = std::min(first, other), hi = std::max(first, other);
                lab[at(x, y)] = lo;
                table[size_t(hi)] = lo;
                for (int yy = 1; yy < y; ++yy)
                    if (lab[at(x, yy)] == hi) lab[at(x, yy)] = lo;
            }
        }
    for (int32_t l = 1; l <= n; ++l) table[size_t(l)] = table[size_t(table[size_t(l)])];
    for (int32_t& l : lab)
        if (l > 0) l = table[size_t(l)];
    *count = n;
    return lab;
}

void expectPlainLabels(MicrReader& r, const Plane& plane, const std::string& what) {
    int32_t want = 0;
    const std::vector<int32_t> lab = plainLabels(r.width, r.height, plane, &want);
    EXPECT_EQ(labelComponents(r, plane), want) << what;
    EXPECT_TRUE(std::equal(r.labels.begin(), r.labels.end(), lab.begin(), lab.end())) << what;
}

TEST(MicrImage, LabelsMatchThePlainColumnScan) {
    // Random planes: sizes around the 16-byte steps, sparse to dense, values other than 1.
    std::mt19937 rng(11);
    for (auto [w, h] : {std::pair{1, 9}, {9, 1}, {2, 2}, {17, 5}, {31, 40}, {33, 33}, {64, 7}, {130, 90}})
        for (int fill : {5, 30, 50, 62, 80}) {
            MicrReader r = context(w, h);
            Plane p(r.ink.size(), 0);
            for (auto& v : p) v = int(rng() % 100) < fill ? uint8_t(1 + rng() % 3) : 0;
            expectPlainLabels(r, p, std::to_string(w) + "x" + std::to_string(h) + " at " + std::to_string(fill));
            expectPlainLabels(r, p, "again on the same context");
            for (auto& v : p) v = v ? uint8_t(rng() % 4 != 0) : uint8_t(rng() % 5 == 0);
            expectPlainLabels(r, p, "another plane on the same context");
        }
    // Many small tangled planes: merges of labels met through stale table entries.
    for (int i = 0; i < 400; ++i) {
        MicrReader r = context(12 + i % 13, 10 + i % 7);
        Plane p(r.ink.size(), 0);
        for (auto& v : p) v = int(rng() % 100) < 35 + i % 25;
        expectPlainLabels(r, p, "small plane " + std::to_string(i));
    }
    // Beyond 20000 labels, with strokes joining dots in later columns.
    MicrReader big = context(403, 401);
    Plane dots(big.ink.size(), 0);
    for (int y = 0; y < 400; y += 2)
        for (int x = 0; x < 402; x += 2) dots[big.at(x, y)] = 1;
    for (int x = 300; x < 402; ++x) dots[big.at(x, 101)] = 1;
    expectPlainLabels(big, dots, "overflow");
    // The contours of generated cheques, faulted, upright and turned.
    for (auto fault : {idtest::Fault::Clean, idtest::Fault::Noise, idtest::Fault::Spread})
        for (int dpi : {200, 300}) {
            const chequetest::Cheque c = chequetest::randomCheque(chequetest::Layout::Edges8Long, rng);
            const chequetest::Page pg = chequetest::makeCheque(c, dpi, true, dpi == 300, fault, rng);
            MicrReader r = context(pg.width, pg.height);
            r.red.assign(pg.red.begin(), pg.red.end());
            r.green.assign(pg.green.begin(), pg.green.end());
            r.blue.assign(pg.blue.begin(), pg.blue.end());
            makeGrey(r, 0);
            thresholdBands(r);
            makeContour(r);
            expectPlainLabels(r, r.contour, std::string("cheque ") + idtest::faultName(fault));
        }
}

TEST(MicrImage, HalfTurnLabelsAndUpperThreshold) {
    // Odd width: the last column of the turned planes stays 0.
    MicrReader r = context(5, 4);
    std::vector<uint8_t> src(20);
    for (int i = 0; i < 20; ++i) src[size_t(i)] = uint8_t(i + 1);
    halfTurn(r, src.data(), src.data(), src.data());
    EXPECT_EQ(r.red[r.at(0, 0)], src[r.at(3, 3)]);
    EXPECT_EQ(r.red[r.at(3, 3)], src[r.at(0, 0)]);
    for (int y = 0; y < 4; ++y) EXPECT_EQ(r.blue[r.at(4, y)], 0);

    // More than 20000 components: labels stop at 20000.
    MicrReader big = context(402, 402);
    Plane dots(big.ink.size(), 0);
    for (int y = 0; y < 400; y += 2)
        for (int x = 0; x < 400; x += 2) dots[big.at(x, y)] = 1;
    EXPECT_EQ(labelComponents(big, dots), kMaxLabels);
    EXPECT_EQ(big.labels[big.at(0, 0)], 1);

    // A grey page whose outer columns hold no strong edge: nothing of the upper band becomes ink.
    MicrReader t = context(200, 100);
    std::fill(t.grey.begin(), t.grey.end(), 230);
    fill(t.grey, t, 80, 5, 120, 20, 20);  // ink in the middle 40 % only
    thresholdBands(t);
    EXPECT_EQ(std::count(t.ink.begin(), t.ink.begin() + long(t.band1) * 200, 1), 0);
    fill(t.grey, t, 10, 5, 30, 20, 20);
    thresholdBands(t);
    EXPECT_GT(std::count(t.ink.begin(), t.ink.begin() + long(t.band1) * 200, 1), 300);
}

TEST(MicrCandidates, RingsSquaresAndTextLines) {
    // Height 500: candidate heights 10..25, widths from 4; text lines need R plus four.
    MicrReader r = context(400, 500);
    fill(r.ink, r, 20, 20, 31, 39, 1);  // a ring: its hole's outline is no candidate
    fill(r.ink, r, 24, 24, 27, 35, 0);
    fill(r.ink, r, 60, 20, 79, 39, 1);  // a square blot
    fill(r.ink, r, 64, 24, 75, 35, 0);
    makeContour(r);
    findCandidates(r, 0);
    ASSERT_EQ(r.candidates.size(), 1u);
    EXPECT_EQ(r.candidates[0].left, 20);
    findCandidates(r, 1);
    EXPECT_EQ(r.candidates.size(), 2u) << "attempt 1 skips the aspect test";

    for (int n : {4, 5}) {
        MicrReader l = context(400, 500);
        for (int i = 0; i < n; ++i) {
            fill(l.ink, l, 20 + 20 * i, 100, 31 + 20 * i, 119, 1);
            fill(l.ink, l, 24 + 20 * i, 104, 27 + 20 * i, 115, 0);
        }
        makeContour(l);
        findCandidates(l, 0);
        findLines(l, 0);
        EXPECT_EQ(l.textLines.size(), n == 5 ? 1u : 0u) << n;
        EXPECT_TRUE(l.lineGlyphs.empty()) << "nothing in the lower band";
    }
}

// A code line on the ink plane: digits as boxes (line glyphs) over inked
// cells, symbols drawn from their design pieces at the right of their pitch
// cell; '-' is a digit position the candidates missed, ' ' an empty cell.
void drawCodeLine(MicrReader& r, const std::string& tokens, int cell, int top) {
    const int pitch = 16 * cell;
    r.lineGlyphs.clear(), r.marks.clear();
    std::fill(r.ink.begin(), r.ink.end(), 0);
    for (size_t i = 0; i < tokens.size(); ++i) {
        const int x = 20 + int(i) * pitch;
        const char t = tokens[i];
        if ((t >= '0' && t <= '9') || t == '-') {
            fill(r.ink, r, x, top, x + 8 * cell - 1, top + cell - 1, 1);
            fill(r.ink, r, x, top + 14 * cell, x + 8 * cell - 1, top + 15 * cell - 1, 1);
            fill(r.ink, r, x, top, x + 2 * cell - 1, top + 15 * cell - 1, 1);
            fill(r.ink, r, x + 6 * cell, top, x + 8 * cell - 1, top + 15 * cell - 1, 1);
            if (t != '-') r.lineGlyphs.push_back(box(x, top, x + 8 * cell - 1, top + 15 * cell - 1));
            continue;
        }
        const int s = t == 'T' ? kTransit : t == 'U' ? kOnUs : t == 'A' ? kAmount : t == 'D' ? kDash : -1;
        if (s < 0) continue;
        const int sx = x + pitch - 13 * cell;
        for (const E13bPiece& p : kE13bSymbols[s]) {
            fill(r.ink, r, sx + p.col * cell, top + p.row * cell, sx + (p.col + p.width) * cell - 1,
                 top + (p.row + p.height) * cell - 1, 1);
            r.marks.push_back(box(sx + p.col * cell, top + p.row * cell, sx + (p.col + p.width) * cell - 1,
                                  top + (p.row + p.height) * cell - 1));
        }
    }
}

TEST(MicrGroups, FieldsFollowTheirSymbols) {
    // Height 700: g = 28, a character 30 pixels high.
    MicrReader r = context(2400, 700);
    struct Case {
        const char* line;
        std::vector<size_t> sizes;  // group sizes; empty: no groups
    } cases[] = {
        {"U1234567U T123456789T12", {7, 9, 2}},
        {"U1234567U T123456789T U12345678U", {7, 9, 0, 8}},
        {"U1234567U T123456789T12D1234567890U A1234567890A", {7, 9, 2, 10, 10}},
        // The amount stays the amount with no account before it.
        {"U1234567U T123456789T A1234567890A", {7, 9, 0, 0, 10}},
        {"U1234567U T123456789T12D12345678U", {7, 9, 2, 8}},
        // Missing characters beside a symbol and inside a group get gap glyphs.
        {"U-234567U T12345678-T12", {7, 9, 2}},
        {"U12--567U T123456789T12", {7, 9, 2}},
        // Symbols in no layout's order: routing first, two routing numbers, digits before any symbol.
        {"T123456789T U1234567U", {}},
        {"U1234567U T123456789T T123456789T", {}},
        {"12U1234567U T123456789T", {}},
    };
    for (const Case& c : cases) {
        drawCodeLine(r, c.line, 2, 600);
        makeGroups(r);
        ASSERT_EQ(r.groups.size(), c.sizes.size()) << c.line;
        for (size_t i = 0; i < c.sizes.size(); ++i) EXPECT_EQ(r.groups[i].size(), c.sizes[i]) << c.line << " group " << i;
        if (!c.sizes.empty()) {
            EXPECT_TRUE(checkGroups(r)) << c.line;
        }
    }
    drawCodeLine(r, "U-234567U T12345678-T12", 2, 600);
    makeGroups(r);
    ASSERT_EQ(r.groups.size(), 3u);
    EXPECT_EQ(r.groups[0].front().label, 0) << "a gap glyph";
    EXPECT_EQ(r.groups[0].front().left, 20 + 16 * 2) << "over the missing character's ink";
    EXPECT_EQ(r.groups[1].back().label, 0);
}

TEST(MicrGroups, GapsAndChecks) {
    // g = 20 at height 500.
    MicrReader r = context(2000, 500);
    auto glyphs = [&](int from, int count) {
        std::vector<MicrGlyph> g;
        for (int i = 0; i < count; ++i) g.push_back(box(from + 22 * i, 440, from + 22 * i + 12, 460));
        return g;
    };
    r.groups = {glyphs(14, 7), glyphs(214, 9), {}, glyphs(494, 10)};
    EXPECT_TRUE(checkGroups(r));
    // A first group of six with a wide gap gets a gap glyph; a second group of one fails.
    r.groups[0].erase(r.groups[0].begin() + 3);
    ASSERT_EQ(r.groups[0].size(), 6u);
    fill(r.ink, r, r.groups[0][2].right + 10, 440, r.groups[0][2].right + 20, 460, 1);
    EXPECT_TRUE(checkGroups(r));
    ASSERT_EQ(r.groups[0].size(), 7u);
    EXPECT_EQ(r.groups[0][3].label, 0);
    EXPECT_EQ(r.groups[0][3].left, r.groups[0][2].right + 10);
    r.groups[1].resize(1);
    EXPECT_FALSE(checkGroups(r));
}

TEST(MicrFields, UnmatchedSecondAndThirdGroupsLeaveTheSpace) {
    // Code-line digits 0..6 drawn at template scale; the second and third groups over blank paper.
    MicrReader r = context(600, 300);
    loadGlyphs(r);
    std::vector<MicrGlyph> first, second, third;
    for (int d = 0; d < 7; ++d) {
        const int left = 10 + 25 * d, top = 260;
        int last = 0;
        for (int c = 0; c < kGridW; ++c)
            for (int row = 0; row < kGridH; ++row)
                if (r.glyphs[d][c * kGridH + row]) r.ink[r.at(left + c, top + row)] = 1, last = std::max(last, c);
        first.push_back(box(left, top, left + last, top + kGridH - 1));
    }
    for (int i = 0; i < 9; ++i) second.push_back(box(220 + 25 * i, 260, 231 + 25 * i, 274));
    for (int i = 0; i < 2; ++i) third.push_back(box(460 + 25 * i, 260, 471 + 25 * i, 274));
    r.groups = {first, second, third, {}};
    bool confirmed = false, cleaned = false;
    assembleFields(r, &confirmed, &cleaned);
    EXPECT_EQ(r.group1Text, "0123456");
    EXPECT_EQ(r.group23Text, " ");
    EXPECT_EQ(r.group4Text, "");
    EXPECT_FALSE(confirmed);
    for (int s = 3; s <= 9; ++s) EXPECT_EQ(r.boxes[s][0], first[size_t(s - 3)].left) << s;
    for (int s = 10; s <= 21; ++s)
        for (int k = 0; k < 4; ++k) EXPECT_EQ(r.boxes[s][k], 0) << s;
}

// A template's score cell by cell, as the reader defines it.
int32_t plainScore(const MicrReader& r, const std::vector<uint8_t>& s, int t) {
    auto sv = [&](int c, int row) { return c >= 0 && c < kGridW && row >= 0 && row < kGridH ? s[size_t(c + kGridW * row)] : 0; };
    auto tv = [&](int c, int row) { return c >= 0 && c < kGridW && row >= 0 && row < kGridH ? r.glyphs[t][c * kGridH + row] : 0; };
    auto score = [&](int d) {
        int sum = 0;
        for (int j = 0; j + d < kGridW; ++j)
            for (int row = 0; row < kGridH; ++row) {
                const int c = j + d, v = sv(c, row);
                if (tv(j, row) == 1) {
                    sum += v;
                    if (v == 0 && (sv(c + 1, row) == 1 || sv(c, row + 1) == 1 || sv(c - 1, row) == 1 || sv(c, row - 1) == 1)) ++sum;
                } else if (v == 1 && !(tv(j + 1, row) == 1 || tv(j, row + 1) == 1 || tv(j - 1, row) == 1 || tv(j, row - 1) == 1)) {
                    --sum;
                }
            }
        return sum * 100 / r.glyphInk[t];
    };
    const int32_t s0 = score(0);
    return s0 <= 84 ? std::max(s0, score(1)) : s0;
}

TEST(MicrGlyphs, ScoresMatchThePlainCellRule) {
    MicrReader r = context(20, 20);
    loadGlyphs(r);
    std::mt19937 rng(5);
    for (int i = 0; i < 60; ++i) {
        // Templates with cells flipped, moved a column, or noise; ink cut away (2) among them.
        const int base = i % kGlyphCount;
        std::vector<uint8_t> s(kCells, 0);
        for (int c = 0; c < kGridW; ++c)
            for (int row = 0; row < kGridH; ++row) {
                const int from = c - i % 3 + 1;
                uint8_t v = from >= 0 && from < kGridW ? r.glyphs[base][from * kGridH + row] : 0;
                if (rng() % 8 == 0) v = uint8_t(rng() % 3);
                s[size_t(c + kGridW * row)] = v;
            }
        for (int t = 0; t < kGlyphCount; ++t) ASSERT_EQ(scoreGlyph(r, s, t), plainScore(r, s, t)) << i << " " << t;
    }
}

TEST(MicrGlyphs, ScoresAndSplits) {
    MicrReader r = context(200, 100);
    loadGlyphs(r);
    EXPECT_EQ(r.glyphInk[1], 53);
    EXPECT_EQ(r.glyphInk[20], 56);
    // A sample equal to a template scores 100; one column to the right still scores through shift 1.
    std::vector<uint8_t> same(kCells, 0), shifted(kCells, 0);
    for (int c = 0; c < kGridW; ++c)
        for (int row = 0; row < kGridH; ++row) {
            same[size_t(c + kGridW * row)] = r.glyphs[4][c * kGridH + row];
            if (c + 1 < kGridW) shifted[size_t(c + 1 + kGridW * row)] = r.glyphs[4][c * kGridH + row];
        }
    EXPECT_EQ(scoreGlyph(r, same, 4), 100);
    EXPECT_GE(scoreGlyph(r, shifted, 4), 95);

    // Two letters joined by a thin bridge in the middle third split at its thinnest column.
    std::fill(r.grey.begin(), r.grey.end(), 230);
    fill(r.grey, r, 20, 20, 33, 49, 20);
    fill(r.grey, r, 38, 20, 51, 49, 20);
    fill(r.grey, r, 34, 30, 37, 32, 20);
    MicrGlyph blob = box(20, 20, 51, 49), a, b;
    ASSERT_TRUE(splitGlyph(r, blob, &a, &b));
    EXPECT_GE(a.right, 33);
    EXPECT_LE(b.left, 38);
    EXPECT_LT(a.right, b.left);
    MicrGlyph solid = box(100, 20, 131, 49);
    fill(r.grey, r, 100, 20, 131, 49, 20);
    fill(r.grey, r, 95, 20, 99, 49, 230);
    EXPECT_FALSE(splitGlyph(r, solid, &a, &b));
}

}  // namespace
