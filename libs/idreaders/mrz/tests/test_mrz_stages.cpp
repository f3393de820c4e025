/* Inner stages of the zone reader, through its test-only internal header:
 * the edge cases that cannot be reached through DoMRPRecognize alone. */
#include <gtest/gtest.h>

#include <cstring>

#include "mrz_reader.h"

using namespace mrz;

namespace {

// Callers that index a plane must use r.width, not w: create may scale the size down, so a 1600 x
// 1200 input gives a reader 1333 wide. findZone runs after create because the zone is placed in
// the working size.
MrzReader reader(int32_t w, int32_t h) {
    MrzReader r;
    create(r, w, h);
    findZone(r);
    return r;
}

// Both corners are inclusive, so x0 = 100 and x1 = 129 paint 30 columns. w is the row length of
// the plane, and the caller keeps the rectangle inside it.
void fillRect(std::vector<uint8_t>& plane, int32_t w, int x0, int y0, int x1, int y1, uint8_t v) {
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) plane[size_t(y) * w + x] = v;
}

// right and bottom are the last columns and rows inside the box: left 100 and width 14 give right
// 113. The label defaults to 1 because label 0 marks a box made up by the line stages.
MrzBlob box(int left, int top, int w, int h, int label = 1) {
    MrzBlob b;
    b.label = label;
    b.pixels = 60;
    b.left = left;
    b.top = top;
    b.boxWidth = w;
    b.boxHeight = h;
    b.right = left + w - 1;
    b.bottom = top + h - 1;
    return b;
}

// A line of n boxes at the given lefts.
MrzLine lineAt(const std::vector<int>& lefts, int top = 600, int w = 14, int h = 20) {
    MrzLine l;
    int label = 1;
    // Labels count up from 1, so a box with label 0 in a result cannot have come from the input.
    for (int x : lefts) l.push_back(box(x, top, w, h, label++));
    return l;
}

// The pitch runs from left edge to left edge: with pitch 20 and boxes 14 wide, 6 blank columns lie
// between neighbours.
std::vector<int> evenLefts(int first, int pitch, int n) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) v.push_back(first + i * pitch);
    return v;
}

}  // namespace

TEST(MrzStages, WorkingSizeAndZone) {
    struct Case {
        int inW, inH, w, h;
        bool scaled;
    };
    // Scaled sizes bring the height to 1000 and round the width to the nearest pixel: 1600 * 1000
    // / 1200 = 1333.3 gives 1333, and 2480 * 1000 / 3508 = 706.96 gives 707.
    for (const Case& c : {Case{1600, 1200, 1333, 1000, true}, Case{1500, 2000, 1500, 2000, false},
                          Case{2480, 3508, 707, 1000, true}, Case{1400, 2000, 1400, 2000, false}}) {
        MrzReader r;
        create(r, c.inW, c.inH);
        EXPECT_EQ(r.width, c.w) << c.inW << "x" << c.inH;
        EXPECT_EQ(r.height, c.h);
        // A scale of 0, not 1, says that the working image has the input's own size. Code that
        // divides by the scale must test for it first.
        EXPECT_EQ(r.scale, c.scaled ? 1000.0f / float(c.inH) : 0.0f);
    }
    struct ZoneCase {
        int w, h, left, right, top, bottom;
    };
    // The wide, low 1800 x 520 image is taken almost whole, rows 5 to 514, while the 1240 x 1754
    // page gives only about its lower third, from row 1175.
    for (const ZoneCase& c : {ZoneCase{1240, 1754, 19, 1215, 1175, 1736}, ZoneCase{1800, 520, 5, 1794, 5, 514},
                              ZoneCase{984, 693, 15, 964, 437, 686}}) {
        MrzReader r = reader(c.w, c.h);
        EXPECT_EQ(r.zoneLeft, c.left) << c.w << "x" << c.h;
        EXPECT_EQ(r.zoneRight, c.right);
        EXPECT_EQ(r.zoneTop, c.top);
        EXPECT_EQ(r.zoneBottom, c.bottom);
    }
}

TEST(MrzStages, GreyValueAndHalfTurn) {
    // 195 is the mean of 200 and 190, so one far darker channel does not pull the grey down; the
    // close values 100, 120 and 110 give 110, their plain mean.
    EXPECT_EQ(greyValue(200, 40, 190), 195);
    EXPECT_EQ(greyValue(100, 120, 110), 110);
    EXPECT_EQ(greyValue(77, 77, 77), 77);
    MrzReader r;
    create(r, 5, 3);
    // Values 1 to 15 are all different and none is 0, so a misplaced pixel shows and 0 can only
    // mean a cell left blank. The first cell ends up as 9, the old value at (3, 1).
    for (int i = 0; i < 15; ++i) r.grey[size_t(i)] = uint8_t(i + 1);
    halfTurn(r);
    // The 4 x 2 block turns: old (x, y) -> (3 - x, 1 - y); the odd column and row stay 0.
    uint8_t expect[15] = {};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) expect[y * 5 + x] = uint8_t((1 - y) * 5 + (3 - x) + 1);
    EXPECT_EQ(std::memcmp(r.grey.data(), expect, 15), 0);
}

TEST(MrzStages, ScaledSamplingTakesTheNearestSourcePixel) {
    // 1600 x 1200 is scaled by 1000/1200; working row 999 reads source row 1199.
    std::vector<uint8_t> src(size_t(1600) * 1200);
    // Neighbouring pixels differ by one, so sampling a single row or column off changes the value
    // read.
    for (int y = 0; y < 1200; ++y)
        for (int x = 0; x < 1600; ++x) src[size_t(y) * 1600 + x] = uint8_t((x + y) & 255);
    MrzReader r = reader(1600, 1200);
    makeGrey(r, src.data(), src.data(), src.data());
    EXPECT_EQ(r.grey[size_t(r.zoneTop - 1) * r.width], 0);  // above the zone: untouched
    // The factor back to the source is 1.2: column 1332 falls on 1598.4 and reads 1598, row 999
    // falls on 1198.8 and reads 1199. Cutting off the fraction would read row 1198 and fail.
    EXPECT_EQ(r.grey[size_t(999) * r.width + 1332], uint8_t((1598 + 1199) & 255));
    makeGreyTop(r, src.data(), src.data(), src.data());
    EXPECT_EQ(r.grey[size_t(999) * r.width], 0);
    // Working column 10 of the top row reads source column 10 * 1.2 = 12.
    EXPECT_EQ(r.grey[10], uint8_t((12 + 0) & 255));
}

TEST(MrzStages, StripThresholdsAndDespeckle) {
    // Width 707: eight strips, the last 7 columns wide. Dark bars in strips 2 to 5.
    MrzReader r = reader(707, 1000);
    std::fill(r.grey.begin(), r.grey.end(), 230);
    // Indexed by strip; the entries for strips 0, 1, 6 and 7 are never drawn. The ink grows
    // lighter from strip 2 to strip 5, which is why the thresholds must rise as well.
    const uint8_t ink[8] = {0, 0, 40, 60, 80, 100, 0, 0};
    // Each strip gets four bars 11 columns wide with 9 blank columns between them. In strip 2 the
    // first covers 210 to 220, so column 215 is ink and 225 is paper.
    for (int s = 2; s <= 5; ++s)
        for (int k = 0; k < 4; ++k) fillRect(r.grey, 707, 100 * s + 10 + 20 * k, 700, 100 * s + 20 + 20 * k, 760, ink[s]);
    // Thin marks in strip 3, below the bars: an isolated pixel and one-pixel lines.
    r.grey[size_t(850) * 707 + 320] = 10;
    fillRect(r.grey, 707, 340, 830, 340, 880, 10);
    fillRect(r.grey, 707, 350, 900, 390, 900, 10);
    std::vector<int32_t> t;
    binarise(r, &t);
    ASSERT_EQ(t.size(), 8u);
    EXPECT_GT(t[2], 0);
    // Strips without ink have nothing to take a threshold from and copy the nearest strip that has
    // one: 0 and 1 follow strip 2, 6 and 7 follow strip 5.
    EXPECT_EQ(t[0], t[2]);
    EXPECT_EQ(t[1], t[2]);
    EXPECT_EQ(t[6], t[5]);
    EXPECT_EQ(t[7], t[5]);
    EXPECT_LT(t[2], t[5]);
    EXPECT_EQ(r.ink[size_t(730) * 707 + 215], 1);  // inside a bar
    EXPECT_EQ(r.ink[size_t(730) * 707 + 225], 0);  // between bars
    // The three marks were drawn at 10, darker than all the bars, so it is their thinness and not
    // their grey value that removes them.
    EXPECT_EQ(r.ink[size_t(850) * 707 + 320], 0);
    EXPECT_EQ(r.ink[size_t(850) * 707 + 340], 0);
    EXPECT_EQ(r.ink[size_t(900) * 707 + 370], 0);
    EXPECT_EQ(r.ink[size_t(r.zoneTop - 1) * 707 + 215], 0);

    // Blank paper: every threshold 0, no ink.
    MrzReader blank = reader(707, 1000);
    std::fill(blank.grey.begin(), blank.grey.end(), 235);
    // t still holds the eight thresholds of the first image; binarise must replace them, not add
    // to them.
    binarise(blank, &t);
    EXPECT_EQ(t, std::vector<int32_t>(8, 0));
    EXPECT_EQ(std::count(blank.ink.begin(), blank.ink.end(), 1), 0);
}

TEST(MrzStages, BlobLimitsAndAcceptance) {
    // These limits belong to the same 707 x 1000 size as the shapes below, whose accepted boxes
    // (28 x 24, 26 x 31 and 24 x 24) stay under both 50 and 63.
    const BlobLimits l = blobLimits(707, 1000);
    EXPECT_EQ(l.hMax, 63);
    EXPECT_EQ(l.sMin, 20);
    EXPECT_EQ(l.wMax, 50);
    EXPECT_EQ(l.pixMax, 630);
    EXPECT_EQ(l.pixMin, 40);

    MrzReader r = reader(707, 1000);
    fillRect(r.ink, 707, 100, 700, 129, 723, 1);  // 30 x 24: too wide for its height
    // The two blocks close in on the width limit from both sides: 30 / 24 = 1.25 is refused, 28 /
    // 24 = 1.17 is kept.
    fillRect(r.ink, 707, 200, 700, 227, 723, 1);  // 28 x 24
    // An O: a ring whose inner outline is dropped.
    fillRect(r.ink, 707, 300, 700, 325, 730, 1);
    // The hole leaves a wall 6 pixels thick. Were its inner edge counted as a blob of its own, the
    // list would hold four entries.
    fillRect(r.ink, 707, 306, 706, 319, 724, 0);
    // Two squares touching at one corner only: one component.
    fillRect(r.ink, 707, 400, 700, 411, 711, 1);
    // Pixels (411, 711) and (412, 712) meet only diagonally. Joining through edges alone would
    // give two 12 x 12 blobs instead of one from 400 to 423.
    fillRect(r.ink, 707, 412, 712, 423, 723, 1);
    // A rule across the zone.
    fillRect(r.ink, 707, 20, 900, 680, 903, 1);
    makeOutline(r);
    findBlobs(r);
    // Refused shapes leave no entry behind, so index 0 is the block at column 200, not the one at
    // 100.
    ASSERT_EQ(r.blobs.size(), 3u);
    EXPECT_EQ(r.blobs[0].left, 200);
    EXPECT_EQ(r.blobs[0].boxWidth, 28);
    EXPECT_EQ(r.blobs[0].boxHeight, 24);
    EXPECT_EQ(r.blobs[1].left, 300);
    EXPECT_EQ(r.blobs[1].boxWidth, 26);
    EXPECT_EQ(r.blobs[1].boxHeight, 31);
    EXPECT_EQ(r.blobs[2].left, 400);
    EXPECT_EQ(r.blobs[2].right, 423);
    EXPECT_EQ(r.blobs[2].bottom, 723);
}

TEST(MrzStages, CrowdedBlobsCentresAndDominantLength) {
    // A blob needs at least 22 others around it: with 22 boxes each has only 21 and all are
    // dropped, with 23 all are kept.
    for (int n : {22, 23}) {
        std::vector<MrzBlob> blobs;
        for (int i = 0; i < n; ++i) blobs.push_back(box(20 * i, 600, 14, 20));
        EXPECT_EQ(crowdedBlobs(blobs).size(), n == 23 ? 23u : 0u) << n - 1 << " others";
    }
    EXPECT_EQ(dominantLength({44, 44, 25, 30}), 44);
    // Two lines of 30 against two of 36 is a tie, and 30 wins it. Lengths that give no usable
    // answer return 0.
    EXPECT_EQ(dominantLength({30, 36, 30, 36}), 30);
    EXPECT_EQ(dominantLength({12, 20, 22}), 0);
    std::vector<int32_t> rows(100, 0);
    // The centre is the row with the highest count, 35 at row 17, not the middle of the band at 19
    // or 20. The second band never falls again before the rows end and so yields no centre.
    for (int y = 10; y < 30; ++y) rows[size_t(y)] = 30 + (y == 17 ? 5 : 0);
    for (int y = 80; y < 100; ++y) rows[size_t(y)] = 40;  // above 22 up to the last row
    EXPECT_EQ(lineCentres(rows), std::vector<int32_t>{17});
}

TEST(MrzStages, RegularisationFillsGapsAndEnds) {
    const int W = 984, H = 693;
    struct Case {
        const char* what;
        std::vector<int> lefts;
        std::vector<int> madeUpLefts;  // lefts of label-0 boxes in the result
    };
    std::vector<int> twoPitch = evenLefts(50, 20, 43);  // 43 boxes, one gap of two pitches
    // Taking out the box at 250 and adding one at 910 keeps 43 boxes, so the one filled into the
    // gap brings the line to 44.
    twoPitch.erase(twoPitch.begin() + 10);
    twoPitch.push_back(50 + 43 * 20);
    std::vector<int> gap23 = evenLefts(50, 20, 20);
    // The step from 430 to 476 is 2.3 pitches, too far from a whole number to be filled. The 42
    // boxes are completed at the right end instead, at 916 and 936.
    for (int x : evenLefts(50 + 19 * 20 + 46, 20, 22)) gap23.push_back(x);
    std::vector<int> gap4 = evenLefts(50, 20, 20);
    // The step from 430 to 510 is exactly four pitches, which leaves room for three boxes: 41 + 3
    // = 44.
    for (int x : evenLefts(50 + 19 * 20 + 80, 20, 21)) gap4.push_back(x);
    const Case cases[] = {
        {"44 boxes", evenLefts(50, 20, 44), {}},
        {"gap of two pitches", twoPitch, {250}},
        {"gap of 2.3 pitches", gap23, {50 + 19 * 20 + 46 + 21 * 20 + 20, 50 + 19 * 20 + 46 + 21 * 20 + 40}},
        {"gap of 4 pitches", gap4, {450, 470, 490}},
    };
    for (const Case& c : cases) {
        std::vector<MrzLine> lines = {lineAt(c.lefts), {}, {}};
        lines = regulariseLines(lines, W, H);
        std::vector<int> madeUp;
        for (const MrzBlob& b : lines[0])
            if (b.label == 0) madeUp.push_back(b.left);
        EXPECT_EQ(lines[0].size(), 44u) << c.what;
        EXPECT_EQ(madeUp, c.madeUpLefts) << c.what;
    }
    // A second line starting 12 pixels to the right gets a box in front with the first line's columns.
    std::vector<MrzLine> lines = {lineAt(evenLefts(50, 20, 44)), lineAt(evenLefts(62, 20, 43), 640), {}};
    // Counting back one pitch from 62 would place the new box at 42. The first line's columns 50
    // to 63 are used instead, even though they overlap the next box by two columns.
    lines = regulariseLines(lines, W, H);
    ASSERT_EQ(lines[1].size(), 44u);
    EXPECT_EQ(lines[1][0].label, 0);
    EXPECT_EQ(lines[1][0].left, 50);
    EXPECT_EQ(lines[1][0].right, 63);
    EXPECT_EQ(lines[1][1].left, 62);
    // Margins: a box at column 2 starts at 5.
    lines = {lineAt(evenLefts(2, 20, 44)), {}, {}};
    lines = regulariseLines(lines, W, H);
    EXPECT_EQ(lines[0][0].left, 5);
    // Only the left edge moves: the box spanned 2 to 15, and 5 to 15 is 11 columns.
    EXPECT_EQ(lines[0][0].boxWidth, 11);
}

TEST(MrzStages, RegularisationTrimsAndCorrectsHeights) {
    // A mark three pitches left of a 44-box line is trimmed.
    std::vector<int> lefts = {50};
    for (int x : evenLefts(110, 20, 44)) lefts.push_back(x);
    // The last box ends at column 983, the very edge of a 984-wide page; the wider page keeps the
    // right margin out of this test.
    std::vector<MrzLine> lines = regulariseLines({lineAt(lefts), {}, {}}, 1240, 1754);
    ASSERT_EQ(lines[0].size(), 44u);
    EXPECT_EQ(lines[0][0].left, 110);
    // A short filler box takes the rows of its neighbours.
    MrzLine l = lineAt(evenLefts(50, 20, 44));
    // Top, height and bottom are changed together, since box stores all three. At 12 rows against
    // the usual 20 the box counts as short.
    l[5].top = 606;
    l[5].boxHeight = 12;
    l[5].bottom = 617;
    lines = regulariseLines({l, {}, {}}, 1240, 1754);
    EXPECT_EQ(lines[0][5].top, 600);
    EXPECT_EQ(lines[0][5].bottom, 619);
    // A tall box between shorter ones keeps its own rows and takes in theirs:
    // a digit standing above its capital neighbours is not cut to their rows.
    struct Tall {
        const char* what;
        int top, bottom;            // the tall box (rows 20 + 3)
        int nextTop, nextBottom;    // its right neighbour
        int wantTop, wantBottom;
    };
    // The wanted rows are the union with the neighbours: the smaller top and the larger bottom.
    // Rows 599 to 621 beside 603 to 623 give 599 to 623.
    const Tall talls[] = {
        {"digit above capitals", 597, 619, 600, 619, 597, 619},
        {"tall box on a sloping line", 599, 621, 603, 623, 599, 623},
    };
    for (const Tall& t : talls) {
        l = lineAt(evenLefts(50, 20, 44));
        l[8].top = t.top;
        l[8].bottom = t.bottom;
        l[8].boxHeight = t.bottom - t.top + 1;
        l[9].top = t.nextTop;
        l[9].bottom = t.nextBottom;
        lines = regulariseLines({l, {}, {}}, 1240, 1754);
        EXPECT_EQ(lines[0][8].top, t.wantTop) << t.what;
        EXPECT_EQ(lines[0][8].bottom, t.wantBottom) << t.what;
    }
}

TEST(MrzStages, LinesWithoutMediansStayAsTheyAre) {
    // One or two boxes give no medians; a median pitch of 0 gives no places.
    const MrzLine one = lineAt({100});
    const MrzLine two = lineAt({100, 120});
    // Five boxes are enough for medians, but every step between their lefts is 0, so no gap can be
    // counted in pitches.
    const MrzLine stacked = lineAt({100, 100, 100, 100, 100});
    for (const MrzLine& l : {one, two, stacked}) {
        std::vector<MrzLine> lines = regulariseLines({l, {}, {}}, 984, 693);
        ASSERT_EQ(lines[0].size(), l.size());
        for (size_t i = 0; i < l.size(); ++i) EXPECT_EQ(lines[0][i].left, l[i].left);
    }
}

TEST(MrzStages, DroppedPaddedLinesMoveTheNextUp) {
    MrzLine padded = lineAt(evenLefts(50, 20, 30));
    // Five made-up boxes out of 30 are enough to drop the line. The second line is then recognised
    // in first place by its top, 640.
    for (int i = 25; i < 30; ++i) padded[size_t(i)].label = 0;
    const MrzLine second = lineAt(evenLefts(50, 20, 30), 640);
    const std::vector<MrzLine> lines = dropPaddedLines({padded, second, {}});
    ASSERT_EQ(lines[0].size(), 30u);
    EXPECT_EQ(lines[0][0].top, 640);
    EXPECT_TRUE(lines[1].empty());
}

TEST(MrzStages, TemplateScoresAndShapeRules) {
    MrzReader r;
    loadGlyphs(r);
    const char* zeroRow4 = "1111100000011111";
    // Glyphs are indexed column first, [x][y], while sample cells are row first, [y][x]; the
    // copies below swap the indices for this reason.
    for (int x = 0; x < 16; ++x) EXPECT_EQ(r.glyphs[0][x][4], zeroRow4[x] - '0');
    // The ink of glyph 0 adds up by rows: 52 in the top five and 52 in the bottom five, 16 in each
    // pair next to them and 66 in the eleven middle rows.
    EXPECT_EQ(r.glyphInk[0], 202);
    for (int g = 0; g < kGlyphCount; ++g) {
        MrzSample s;
        for (int y = 0; y < kGridH; ++y)
            for (int x = 0; x < kGridW; ++x) s.cells[y][x] = r.glyphs[g][x][y];
        EXPECT_EQ(matchGlyph(r, g, s), 100000) << "glyph " << g;
    }
    const MrzSample empty;
    for (int g = 0; g < kGlyphCount; ++g) EXPECT_EQ(matchGlyph(r, g, empty), 0);
    MrzSample e;
    for (int y = 0; y < kGridH; ++y)
        for (int x = 0; x < kGridW; ++x) e.cells[y][x] = r.glyphs[14][x][y];
    // The cells were filled by hand, not by normalise, so the ink count has to be set to agree
    // with them.
    e.inkCount = int16_t(r.glyphInk[14]);
    e.lowerLeftOpen = 1;
    // The cells equal the template, yet the open lower left rules glyph 14 out when the last
    // argument is true. With false, the plain glyph score comes back.
    EXPECT_EQ(scoreCandidate(r, 14, e, true), 0);
    EXPECT_EQ(scoreCandidate(r, 14, e, false), scoreGlyph(r, 14, e));
}

TEST(MrzStages, NormalisedNarrowCharacterSitsLeft) {
    MrzReader r = reader(984, 693);
    fillRect(r.ink, 984, 100, 600, 107, 624, 1);  // 8 x 25: aspect below 0.64
    // The grid's own aspect is 16 / 25 = 0.64. A narrower box keeps its proportions: 8 columns of
    // 25 rows are inked, 200 cells, where stretching to full width would ink all 400.
    const MrzSample s = normalise(r, box(100, 600, 8, 25));
    for (int y = 0; y < kGridH; ++y) {
        for (int x = 0; x < 8; ++x) EXPECT_EQ(s.cells[y][x], 1);
        for (int x = 8; x < kGridW; ++x) EXPECT_EQ(s.cells[y][x], 0);
    }
    EXPECT_EQ(s.inkCount, 200);
}

TEST(MrzStages, CandidateListKeepsTheFiveBest) {
    MRZ_CHAR rec;
    emptyRecord(rec);
    insertCandidate(rec, 'A', 50000);
    insertCandidate(rec, 'B', 70000);
    insertCandidate(rec, 'C', 50000);
    insertCandidate(rec, 'D', -5);
    // On equal confidence the earlier entry stays in front, so A precedes C. The negative score of
    // D takes no place, and the unused places keep '*' and 0.
    EXPECT_EQ(std::string(rec.candidates, 5), "BCA**");
    EXPECT_EQ(rec.filler5, '*');
    const int32_t want[5] = {70000, 50000, 50000, 0, 0};
    EXPECT_EQ(std::memcmp(rec.confidence, want, sizeof want), 0);
}

TEST(MrzStages, LayoutsAndStopRules) {
    struct Case {
        size_t n0, n1, n2;
        int lines, length;
    };
    // Zero lines means refused. An empty third line is fine after two of 30, but a third line of
    // 12 spoils them; equal lengths such as 31 or 38 are no layout, and neither are unequal ones
    // such as 44 and 46.
    for (const Case& c : {Case{44, 44, 0, 2, 44}, Case{30, 30, 30, 3, 30}, Case{30, 0, 0, 1, 30}, Case{30, 30, 0, 2, 30},
                          Case{30, 30, 12, 0, 0}, Case{31, 31, 0, 0, 0}, Case{38, 38, 0, 0, 0}, Case{44, 46, 0, 0, 0},
                          Case{36, 36, 0, 2, 36}, Case{25, 0, 0, 0, 0}, Case{45, 44, 0, 0, 0}}) {
        const Layout l = layoutOf(c.n0, c.n1, c.n2);
        EXPECT_EQ(l.linesRead, c.lines) << c.n0 << "," << c.n1 << "," << c.n2;
        if (c.lines) {
            EXPECT_EQ(l.length, c.length);
        }
    }
    MRZ_CHAR rec;
    emptyRecord(rec);
    rec.confidence[0] = 96000;
    // A first confidence of 96000 passes by itself. At 80000 with 78000 close behind, the record
    // fails with 0 but passes with 1, where the third value then decides: 80 passes, 60 does not.
    EXPECT_TRUE(passStops(rec, 0));
    rec.confidence[0] = 80000;
    rec.confidence[1] = 78000;
    rec.confidence[2] = 80;
    EXPECT_FALSE(passStops(rec, 0));
    EXPECT_TRUE(passStops(rec, 1));
    rec.confidence[2] = 60;
    EXPECT_FALSE(passStops(rec, 1));
}

TEST(MrzStages, BoxThresholdAndRefinement) {
    MrzReader r = reader(984, 693);
    std::fill(r.grey.begin(), r.grey.end(), 200);
    const MrzBlob b = box(100, 600, 14, 20);
    EXPECT_EQ(boxThreshold(r, b), 200);
    // An even grey holds no edge to move to, so the box keeps its place and only gains its
    // threshold.
    const MrzBlob same = refineBox(r, b);
    EXPECT_EQ(same.left, b.left);
    EXPECT_EQ(same.right, b.right);
    EXPECT_EQ(same.top, b.top);
    EXPECT_EQ(same.bottom, b.bottom);
    EXPECT_EQ(same.threshold, 200);
    std::fill(r.grey.begin(), r.grey.end(), 0);
    // Solid black gives 127, not its own grey value of 0.
    EXPECT_EQ(boxThreshold(r, b), 127);
    // A dark stroke inside a wide box: the edges move onto it.
    std::fill(r.grey.begin(), r.grey.end(), 220);
    fillRect(r.grey, 984, 104, 602, 112, 616, 30);
    // The box spans columns 102 to 113 and rows 600 to 619, so a sixth allows moves of 2 columns
    // and 3 rows. The stroke needs 2 on the left, 1 on the right, 2 at the top and 3 at the
    // bottom, just within reach.
    const MrzBlob moved = refineBox(r, box(102, 600, 12, 20));  // edges searched within a sixth of the box
    EXPECT_EQ(moved.left, 104);
    EXPECT_EQ(moved.right, 112);
    EXPECT_EQ(moved.top, 602);
    EXPECT_EQ(moved.bottom, 616);
    EXPECT_EQ(moved.boxWidth, 9);
    EXPECT_EQ(moved.boxHeight, 15);
}
