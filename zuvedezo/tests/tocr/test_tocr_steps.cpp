// Template OCR steps through the image library archive: matching, confusion
// rules, segmentation, the code-line classifier, field corrections, the
// template store and the entry's argument checks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "template_ocr/tocr_internal.h"
#include "tocr_lines.h"
#include "zcommon/zcommon.h"
#include "zuvedezo.h"

using ztocr::Candidate;
using ztocr::Table;

namespace {

struct Img {
    IL_IMAGE p = nullptr;
    Img() = default;
    explicit Img(IL_IMAGE i) : p(i) {}
    ~Img() {
        if (p) IL_FreeImage(p);
    }
    Img(const Img &) = delete;
    Img &operator=(const Img &) = delete;
    IL_IMAGE get() const { return p; }
};

// 8-bit gray from rows of '#' (ink) and '.' (paper), scaled by `k`.
IL_IMAGE FromRows(const std::vector<std::string> &rows, int k = 1, int dpi = 300) {
    const int h = int(rows.size()) * k, w = int(rows[0].size()) * k;
    IL_IMAGE img = IL_CreateImage(IL_TYPE_GRAY8, nullptr, uint32_t(w), 0, uint32_t(h), uint32_t(dpi), uint32_t(dpi), 0, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img->block->rows[size_t(y) * img->block->stride + size_t(x)] = rows[size_t(y / k)][size_t(x / k)] == '#' ? 0 : 255;
    return img;
}

IL_IMAGE Blank(int w, int h, int dpi = 300) { return FromRows(std::vector<std::string>(size_t(h), std::string(size_t(w), '.')), 1, dpi); }

void Box(IL_IMAGE img, int x0, int y0, int x1, int y1) {  // ink, exclusive right and bottom
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) img->block->rows[size_t(y) * img->block->stride + size_t(x)] = 0;
}

// A ring: a digit zero-like shape W x H with stroke s.
IL_IMAGE Ring(int W, int H, int s) {
    IL_IMAGE img = Blank(W, H);
    Box(img, 0, 0, W, s), Box(img, 0, H - s, W, H), Box(img, 0, 0, s, H), Box(img, W - s, 0, W, H);
    return img;
}

const std::vector<std::string> kSeven = {
    "##########", "##########", "........##", ".......##.", "......##..", ".....##...", "....##....",
    "....##....", "...##.....", "...##.....", "..##......", "..##......"};

struct OneTemplate {
    Table table;
    IL_IMAGE slots[10] = {};
    OneTemplate(IL_IMAGE t, int index) {
        slots[index] = t;
        table.slot[0] = slots;
    }
    ~OneTemplate() {
        for (IL_IMAGE s : slots)
            if (s) IL_FreeImage(s);
    }
};

std::vector<std::string> Shifted(const std::vector<std::string> &rows, int by) {
    std::vector<std::string> out;
    for (const std::string &r : rows) out.push_back(std::string(size_t(by), '.') + r.substr(0, r.size() - size_t(by)));
    return out;
}

}  // namespace

TEST(TemplateMatch, ScoresOfGlyphsAgainstOneTemplate) {
    const std::vector<std::string> padded = [] {
        std::vector<std::string> r;
        for (const std::string &s : kSeven) r.push_back(".." + s + "..");
        return r;
    }();
    const struct {
        const char *name;
        std::vector<std::string> glyph;
        float score;
    } cases[] = {
        {"identical", padded, 1.0f},
        {"shifted two columns", Shifted(padded, 2), 1.0f},
        {"blank", std::vector<std::string>(padded.size(), std::string(padded[0].size(), '.')), 0.0f},
    };
    for (const auto &c : cases) {
        OneTemplate t(FromRows(padded), 7);
        Img g(FromRows(c.glyph));
        Candidate list[ztocr::kMaxCands] = {};
        ASSERT_EQ(IL_MatchTemplates(g.get(), nullptr, t.table, list, 1, 0, 0), IL_OK) << c.name;
        EXPECT_EQ(list[0].index, c.score > 0 ? 7 : list[0].index) << c.name;
        EXPECT_FLOAT_EQ(list[0].score, c.score) << c.name;
        // Missing templates keep {index, 0} and sort after every scored one.
        for (int i = 1; i < 10; ++i) EXPECT_EQ(list[i].score, 0.0f) << c.name;
    }
}

TEST(TemplateMatch, OverlayMarksTemplateInkTheGlyphLacks) {
    OneTemplate t(FromRows(kSeven), 7);
    std::vector<std::string> partial = kSeven;
    partial[0] = "..........";  // the top bar missing in the glyph
    partial[1] = "..........";
    Img g(FromRows(partial));
    Candidate list[ztocr::kMaxCands] = {};
    IL_IMAGE overlay = nullptr;
    ASSERT_EQ(IL_MatchTemplates(g.get(), &overlay, t.table, list, 1, 0, 0), IL_OK);
    Img o(overlay);
    ASSERT_NE(o.get(), nullptr);
    ASSERT_EQ(o.get()->block->type, uint32_t(IL_TYPE_RGB24));
    const uint8_t *top = o.get()->block->rows + 3 * 4;  // column 4 of row 0
    EXPECT_EQ(top[0], 0);
    EXPECT_EQ(top[1], 255);
    EXPECT_EQ(top[2], 0);
}

TEST(TemplateMatch, SetsWithoutTemplatesScoreZero) {
    OneTemplate t(FromRows(kSeven), 7);
    Img g(FromRows(kSeven));
    for (int set : {2, 5, 7, -1, 1000}) {
        Candidate list[ztocr::kMaxCands] = {};
        ASSERT_EQ(IL_MatchTemplates(g.get(), nullptr, t.table, list, 1, set, 0), IL_OK) << set;
        for (const Candidate &c : list) EXPECT_EQ(c.score, 0.0f) << set;
    }
}

TEST(TemplateConfusions, RulesOnTheFirstTwoCandidates) {
    const IL_RECT narrow{0, 0, 7, 39}, wide{0, 0, 19, 39};  // 8 x 40 and 20 x 40
    struct Case {
        const char *name;
        int set, first;
        const IL_RECT *box;
        IL_IMAGE glyph;
        int wantFirst;
    };
    // A '6' whose middle rows reach the right (as an '8' would) gives way; one open on the right stays.
    Img ring(Ring(20, 40, 3)), six(FromRows({"####......", "#.........", "#.........", "#.........", "#.........",
                                             "##########", "#........#", "#........#", "##########"}, 4));
    const Case cases[] = {
        {"narrow 1 in set 4 is I", 4, 27, &narrow, ring.get(), 8},
        {"wide 1 in set 4 stays", 4, 27, &wide, ring.get(), 27},
        {"6 with closed middle gives way", 0, 6, nullptr, ring.get(), 3},
        {"6 open on the right stays", 0, 6, nullptr, six.get(), 6},
        {"O closed stays", 4, 14, nullptr, ring.get(), 14},
        {"other letters untouched", 1, 2, nullptr, ring.get(), 2},
    };
    for (const Case &c : cases) {
        Candidate list[ztocr::kMaxCands] = {{c.first, 0.8f}, {3, 0.7f}};
        ASSERT_EQ(IL_ResolveConfusions(c.glyph, c.set, list, ztocr::kMaxCands, c.box, c.box ? 1 : 0, 0), IL_OK) << c.name;
        EXPECT_EQ(list[0].index, c.wantFirst) << c.name;
    }
    Candidate one[ztocr::kMaxCands] = {{27, 0.9f}};
    EXPECT_EQ(IL_ResolveConfusions(ring.get(), 4, one, ztocr::kMaxCands, nullptr, 0, 0), IL_ERR_PARAM);
    EXPECT_EQ(one[0].index, 27);
}

TEST(TemplateSegment, BoxesOfALine) {
    // Digits 20 x 40 spaced 10 apart, top row 10; two more joined by a
    // bridge two rows high (44 wide, about twice the average), and a full
    // stop of 2 x 2 after them.
    Img line(Blank(300, 60));
    const int tops = 10;
    int x = 10;
    for (int i = 0; i < 4; ++i, x += 30) Box(line.get(), x, tops, x + 20, tops + 40);
    const int pair = x;
    Box(line.get(), pair, tops, pair + 20, tops + 40);
    Box(line.get(), pair + 20, tops + 18, pair + 24, tops + 20);
    Box(line.get(), pair + 24, tops, pair + 44, tops + 40);
    Box(line.get(), pair + 60, tops + 38, pair + 62, tops + 40);
    ztocr::SegmentParam sp{1.3f, 1.5f, 2, 0};
    zproc::ComponentLabels labels;
    ASSERT_EQ(labels.Label(line.get()), IL_OK);
    std::sort(labels.rects + 1, labels.rects + 1 + labels.count, [](const IL_RECT &a, const IL_RECT &b) { return a.left < b.left; });
    IL_RECT *boxes = nullptr;
    int32_t n = 0;
    ASSERT_EQ(IL_SegmentCharacters(line.get(), labels.rects, labels.count + 1, &boxes, &n, sp), IL_OK);
    ASSERT_EQ(n, 6);  // four digits, the pair cut in two, no box for the full stop
    EXPECT_EQ(boxes[4].left, pair);
    EXPECT_EQ(boxes[4].right, pair + 20);  // at the first clear column of the bridge
    EXPECT_EQ(boxes[5].left, pair + 21);
    EXPECT_EQ(boxes[5].right, pair + 44);
    for (int i = 0; i < n; ++i) EXPECT_LT(boxes[i].left, pair + 60) << i;
    std::free(boxes);
}

namespace {

IL_IMAGE FromLine(const tocrlines::Line &l) {
    IL_IMAGE img = IL_CreateImage(IL_TYPE_GRAY8, nullptr, uint32_t(l.width), 0, uint32_t(l.height), uint32_t(l.dpi),
                                  uint32_t(l.dpi), 0, 0);
    for (int y = 0; y < l.height; ++y)
        std::memcpy(img->block->rows + size_t(y) * img->block->stride, &l.px[size_t(y) * size_t(l.width)], size_t(l.width));
    return img;
}

// Least-squares drop of the glyph tops over `span` columns (positive: the
// line falls to the right), from the boxes of glyphs at least `minH` high.
double TopDrop(const IL_RECT *boxes, int n, int minH, double span) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int m = 0;
    for (int i = 1; i <= n; ++i) {
        if (boxes[i].bottom - boxes[i].top < minH) continue;
        const double x = boxes[i].left, y = boxes[i].top;
        sx += x, sy += y, sxx += x * x, sxy += x * y, ++m;
    }
    return m < 2 ? 0 : (m * sxy - sx * sy) / (m * sxx - sx * sx) * span;
}

}  // namespace

TEST(TemplateLinePrep, ShearTakesTheSlopeOutOfATiltedLine) {
    tocrlines::LineSpec spec;
    spec.fonts = {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"};
    spec.text = U"4027 1958 3604";
    spec.height = 30;
    Img flat(FromLine(tocrlines::Render(spec)));
    ASSERT_NE(flat.get(), nullptr);
    for (double tilt : {2.0, -2.0}) {
        // Turned as a scan would be, then made bilevel again.
        Img line(IL_Rotate_2(flat.get(), 0xFFFFFF, 0, nullptr, nullptr, tilt));
        ASSERT_NE(line.get(), nullptr);
        ztocr::Threshold128(line.get());
        zproc::ComponentLabels labels;
        ASSERT_EQ(labels.Label(line.get()), IL_OK);
        std::sort(labels.rects + 1, labels.rects + 1 + labels.count,
                  [](const IL_RECT &a, const IL_RECT &b) { return a.left < b.left; });
        const double span = line.get()->block->width;
        const double before = TopDrop(labels.rects, labels.count, 20, span);
        ASSERT_GT(std::fabs(before), 8.0) << tilt;  // the fixture is tilted
        IL_TEXTLINES lines{};
        IL_IMAGE sheared = nullptr;
        double angle = 0;
        ASSERT_EQ(IL_ShearTextLine(line.get(), &sheared, &lines, 2, labels.rects, labels.count, &angle), IL_OK) << tilt;
        IL_FreeTextLines(&lines);
        Img out(sheared);
        // A line falling to the right is reported with a negative angle.
        EXPECT_NEAR(angle, before > 0 ? -std::fabs(tilt) : std::fabs(tilt), 0.6) << tilt;
        zproc::ComponentLabels after;
        ASSERT_EQ(after.Label(out.get()), IL_OK);
        std::sort(after.rects + 1, after.rects + 1 + after.count,
                  [](const IL_RECT &a, const IL_RECT &b) { return a.left < b.left; });
        EXPECT_LT(std::fabs(TopDrop(after.rects, after.count, 20, span)), 2.0) << tilt;
        // The moved boxes are where the sheared glyphs are.
        EXPECT_LT(std::fabs(TopDrop(labels.rects, labels.count, 20, span)), 2.0) << tilt;
        int matched = 0;
        for (int i = 1; i <= after.count; ++i) {
            if (after.rects[i].bottom - after.rects[i].top < 20) continue;
            for (int j = 1; j <= labels.count; ++j)
                if (labels.rects[j].left == after.rects[i].left) {
                    EXPECT_LE(std::abs(labels.rects[j].top - after.rects[i].top), 2) << tilt << " at " << after.rects[i].left;
                    ++matched;
                    break;
                }
        }
        EXPECT_GE(matched, 10) << tilt;
    }
    // Refused: no line, an output already held, no list or angle, no text.
    Img blank(Blank(200, 50));
    IL_IMAGE held = Blank(4, 4);
    IL_TEXTLINES lines{};
    double angle = 0;
    IL_IMAGE none = nullptr;
    EXPECT_EQ(IL_ShearTextLine(nullptr, &none, &lines, 2, nullptr, 0, &angle), IL_ERR_PARAM);
    EXPECT_EQ(IL_ShearTextLine(flat.get(), &held, &lines, 2, nullptr, 0, &angle), IL_ERR_PARAM);
    EXPECT_EQ(IL_ShearTextLine(flat.get(), &none, nullptr, 2, nullptr, 0, &angle), IL_ERR_PARAM);
    EXPECT_EQ(IL_ShearTextLine(flat.get(), &none, &lines, 2, nullptr, 0, nullptr), IL_ERR_PARAM);
    EXPECT_EQ(IL_ShearTextLine(blank.get(), &none, &lines, 2, nullptr, 0, &angle), -5);
    EXPECT_EQ(none, nullptr);
    IL_FreeTextLines(&lines);
    IL_FreeImage(held);
}

TEST(TemplateSegment, TrimKeepsRowsThatAreTheGlyphsOwnEdges) {
    const struct {
        const char *name;
        std::vector<std::string> rows;
        int mode;
        bool cut;
    } cases[] = {
        {"ink only in first and last row", {"#####", ".....", ".....", "#####"}, 2, false},
        {"a single ink row", {".....", "#####", "....."}, 2, false},
        {"blank rows above", {".....", "#####", "#####", "#####"}, 2, true},
        {"blank columns beside", {".###.", ".###.", ".###.", ".###."}, 0, true},
    };
    for (const auto &c : cases) {
        Img g(FromRows(c.rows));
        IL_IMAGE out = nullptr;
        ASSERT_EQ(IL_TrimGlyph(g.get(), &out, c.mode), IL_OK) << c.name;
        Img o(out);
        EXPECT_EQ(o.get() != nullptr, c.cut) << c.name;
    }
}

TEST(TemplateCodeLine, DigitZonesAndSymbolMarks) {
    // Marks: {left, top, right, bottom}; heights and widths as right - left, bottom - top.
    struct Case {
        const char *name;
        std::vector<IL_RECT> marks;
        const char32_t *want;  // null: no item
    };
    const Case cases[] = {
        {"rising taller marks: Amount", {{0, 20, 4, 30}, {10, 15, 14, 30}, {20, 10, 24, 30}}, U"Amount"},
        {"two tall, one short and wider: On-US", {{0, 10, 4, 30}, {10, 10, 14, 30}, {20, 20, 30, 30}}, U"On-US"},
        {"lower pair below a taller mark: Transit", {{0, 10, 4, 30}, {10, 8, 18, 16}, {10, 22, 18, 30}}, U"Transit"},
        {"far marks only: none", {{0, 20, 4, 30}, {40, 15, 44, 30}, {80, 10, 84, 30}}, nullptr},
    };
    for (const Case &c : cases) {
        Img line(Blank(200, 60));
        IL_TEMPLATE_OCR_RESULT *res = new IL_TEMPLATE_OCR_RESULT{};
        res->text[5][0] = 'x';  // cleared by the call
        ASSERT_EQ(IL_ClassifyCodeLine(line.get(), nullptr, 0, c.marks.data(), int32_t(c.marks.size()), res), IL_OK);
        if (c.want) {
            ASSERT_EQ(res->count, 1) << c.name;
            EXPECT_EQ(std::u32string(reinterpret_cast<const char32_t *>(res->text[0])), c.want) << c.name;
        } else {
            EXPECT_EQ(res->count, 0) << c.name;
        }
        EXPECT_EQ(res->text[5][0], 0u) << c.name;
        delete res;
    }
    // A glyph without ink in its centre is a zero, by its zones alone.
    Img line(Ring(30, 40, 4));
    const IL_RECT digit{0, 0, 30, 40};
    IL_TEMPLATE_OCR_RESULT *res = new IL_TEMPLATE_OCR_RESULT{};
    ASSERT_EQ(IL_ClassifyCodeLine(line.get(), &digit, 1, nullptr, 0, res), IL_OK);
    ASSERT_EQ(res->count, 1);
    EXPECT_EQ(res->text[0][0], uint32_t('0'));
    delete res;
}

TEST(TemplateCodeLine, HeightsUnder31UseTheModeThirty) {
    // Rings 28 high on a line 30 rows tall: no height reaches 31, the mode is
    // 30 and 27 < h < 33 takes them as digits; 24 high they are not.
    for (const auto &[h, want] : {std::pair{28, 3}, {24, 0}}) {
        Img line(Blank(200, 30));
        for (int i = 0; i < 3; ++i) {
            const int x0 = 10 + i * 40;
            Box(line.get(), x0, 1, x0 + 22, 2 + h);
            for (int y = 5; y < h - 3; ++y)
                for (int x = x0 + 4; x < x0 + 18; ++x) line.get()->block->rows[size_t(y) * line.get()->block->stride + size_t(x)] = 255;
        }
        IL_TEMPLATE_OCR_RESULT *res = new IL_TEMPLATE_OCR_RESULT{};
        IL_TEMPLATE_OCR_PARAM req{};
        ASSERT_EQ(IL_ReadCodeLine(line.get(), res, &req), IL_OK);
        EXPECT_EQ(res->count, want) << h;
        delete res;
    }
}

namespace {

IL_TEMPLATE_OCR_RESULT *Entries(const std::u32string &codes, const std::vector<std::array<int32_t, 3>> &alts = {}) {
    auto *r = new IL_TEMPLATE_OCR_RESULT{};
    for (size_t i = 0; i < codes.size(); ++i) {
        r->code[i][0] = int32_t(codes[i]);
        r->score[i][0] = 0.9f;
        if (i < alts.size()) r->code[i][1] = alts[i][1], r->code[i][2] = alts[i][2];
    }
    r->count = int32_t(codes.size());
    return r;
}

std::u32string Codes(const IL_TEMPLATE_OCR_RESULT *r) {
    std::u32string s;
    for (int i = 0; i < r->count; ++i) s += char32_t(r->code[i][0]);
    return s;
}

}  // namespace

TEST(TemplateFields, PlaceAndDateOfBirth) {
    // "XY", a '-' of score 0, then 1 7 O(0 second) 8 1 9 4 5.
    std::vector<std::array<int32_t, 3>> alts(12, {0, 0, 0});
    alts[5] = {'O', '0', 0};
    auto *r = Entries(U"XY-17O81945", alts);
    r->score[2][0] = 0;
    IL_CorrectFieldText(r, 2);
    EXPECT_EQ(Codes(r), U"XY,17-08-1945");
    delete r;
    // A '-' with a score stays before the date; separators already there stay.
    r = Entries(U"XY-17-08-1945");
    IL_CorrectFieldText(r, 2);
    EXPECT_EQ(Codes(r), U"XY-17-08-1945");
    delete r;
    // A full record gains no entry past the last slot.
    r = Entries(std::u32string(IL_TOCR_MAX_CHARS - 1, U'1'));
    IL_CorrectFieldText(r, 2);
    EXPECT_EQ(r->count, IL_TOCR_MAX_CHARS);
    delete r;
}

TEST(TemplateFields, SexLine) {
    const struct {
        std::u32string in, out;
    } cases[] = {{U"LAKILAKI", U"LAKI-LAKI"}, {U"PEREMPUAX", U"PEREMPUAN"}, {U"XA", U"XA"}};
    for (const auto &c : cases) {
        auto *r = Entries(c.in);
        IL_CorrectFieldText(r, 3);
        EXPECT_EQ(Codes(r), c.out);
        delete r;
    }
}

TEST(TemplateFields, IdentityNumberCheckDigit) {
    // Any change of the check digit, or of a digit whose weight is odd, is
    // caught; the scheme's even weights (8, 6, 4, 2) miss a change by 5.
    const std::string good = "A123456789";
    EXPECT_EQ(IL_CheckIdNumber(good.c_str(), 10).valid, 1);
    for (size_t i = 1; i < 10; ++i)
        for (char d = '0'; d <= '9'; ++d) {
            if (d == good[i] || (i == 1 && d != '1' && d != '2')) continue;
            std::string t = good;
            t[i] = d;
            const int weight = i == 9 ? 1 : 9 - int(i);
            const bool caught = (weight * (d - good[i]) % 10) != 0;
            EXPECT_EQ(IL_CheckIdNumber(t.c_str(), 10).valid, caught ? 0 : 1) << t;
        }
    for (const char *bad : {"A12345678X", "A1234:6789", "a123456789", "A323456789", "A12345678"})
        EXPECT_EQ(IL_CheckIdNumber(bad, int32_t(std::strlen(bad))).valid, 0) << bad;
    EXPECT_EQ(IL_CheckIdNumber(nullptr, 10).valid, 0);
}

TEST(TemplateEntry, RequestsRefused) {
    Img line(Blank(100, 40));
    IL_TEMPLATE_OCR_RESULT *res = new IL_TEMPLATE_OCR_RESULT{};
    res->count = 7;
    const int32_t five[] = {5, 0};
    struct Case {
        const char *name;
        IL_IMAGE image;
        int32_t setCount, kind;
        const int32_t *setList;
        int want;
    };
    const Case cases[] = {
        {"kind 6", line.get(), 0, 6, nullptr, IL_ERR_PARAM},
        {"set count without a set list", line.get(), 2, 1, nullptr, IL_ERR_PARAM},
        {"negative set count", line.get(), -1, 1, nullptr, IL_ERR_PARAM},
        {"code line of no image", nullptr, 1, 1, five, IL_ERR_PARAM},
    };
    for (const Case &c : cases) {
        IL_TEMPLATE_OCR_PARAM req{};
        req.setCount = c.setCount, req.kind = c.kind, req.setList = c.setList, req.maxAspect = 1.3f;
        EXPECT_EQ(IL_TemplateOCR(c.image, res, &req, 0), c.want) << c.name;
        EXPECT_EQ(res->count, 7) << c.name;
    }
    EXPECT_EQ(IL_TemplateOCR(line.get(), res, nullptr, 0), IL_ERR_PARAM);
    EXPECT_EQ(IL_FreeTemplateOCR(nullptr), IL_ERR_PARAM);
    delete res;
}

TEST(TemplateEntry, KindThreeAndEmptyLines) {
    // Kind 3 has no templates: every box reaching matching is '-' of score 0.
    Img line(Blank(200, 60));
    for (int i = 0; i < 5; ++i) Box(line.get(), 10 + i * 30, 10, 30 + i * 30, 50);
    IL_TEMPLATE_OCR_RESULT *res = new IL_TEMPLATE_OCR_RESULT{};
    IL_TEMPLATE_OCR_PARAM req{};
    req.kind = 3, req.minSize = 2, req.maxAspect = 1.3f;
    ASSERT_EQ(IL_TemplateOCR(line.get(), res, &req, 0), IL_OK);
    ASSERT_EQ(res->count, 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(res->code[i][0], '-');
        EXPECT_EQ(res->score[i][0], 0.0f);
    }
    // Appending stops at the last slot of the record.
    int32_t counter = IL_TOCR_MAX_CHARS - 2;
    ASSERT_EQ(IL_TemplateOCRCleaned(line.get(), res, &counter, &req), IL_OK);
    EXPECT_EQ(counter, IL_TOCR_MAX_CHARS);
    delete res;
    // No component at all: 0 entries.
    Img blank(Blank(200, 60));
    res = new IL_TEMPLATE_OCR_RESULT{};
    res->count = 3;
    ASSERT_EQ(IL_TemplateOCR(blank.get(), res, &req, 0), IL_OK);
    EXPECT_EQ(res->count, 0);
    delete res;
}

TEST(TemplateStore, DamagedAndMissingTemplateFilesAreSkipped) {
    // The library's own folder is this program's folder here: a private
    // character tree holds good, truncated, empty and wrong-size files.
    const std::string own = ZC_OwnFolder(), root = own + "character/OCRA/Result/";
    ASSERT_FALSE(own.empty());
    ASSERT_EQ(std::system(("mkdir -p '" + root + "'").c_str()), 0);
    Img good(Ring(30, 31, 3)), small(Ring(20, 20, 3));
    ASSERT_EQ(IL_Save((root + "OCRA_0.png").c_str(), IL_FORMAT_PNG, nullptr, good.get(), nullptr, nullptr), IL_OK);
    ASSERT_EQ(IL_Save((root + "OCRA_1.png").c_str(), IL_FORMAT_PNG, nullptr, good.get(), nullptr, nullptr), IL_OK);
    ASSERT_EQ(IL_Save((root + "OCRA_2.png").c_str(), IL_FORMAT_PNG, nullptr, small.get(), nullptr, nullptr), IL_OK);
    ASSERT_EQ(truncate((root + "OCRA_1.png").c_str(), 60), 0);
    std::ofstream(root + "OCRA_3.png").close();
    std::ofstream(root + "OCRA_4.png") << "\x89PNG\r\n\x1a\n" << std::string(16, '\xff');
    IL_IMAGE slot[10] = {};
    ASSERT_EQ(IL_LoadTemplates(slot, 0, 0, 1, 0), IL_OK);
    EXPECT_NE(slot[0], nullptr);
    for (int i = 1; i < 10; ++i) EXPECT_EQ(slot[i], nullptr) << i;
    // No Remap folder: the primary templates alone still read the line.
    IL_IMAGE remap[10] = {};
    ASSERT_EQ(IL_LoadTemplates(remap, 0, 0, 1, 1), IL_OK);
    for (IL_IMAGE r : remap) EXPECT_EQ(r, nullptr);
    Img line(Blank(120, 50));
    Box(line.get(), 10, 8, 40, 39), Box(line.get(), 50, 8, 80, 39);
    for (int x0 : {10, 50})
        for (int y = 11; y < 36; ++y)
            for (int x = x0 + 3; x < x0 + 27; ++x) line.get()->block->rows[size_t(y) * line.get()->block->stride + size_t(x)] = 255;
    const int32_t sets[] = {0, 0};
    IL_TEMPLATE_OCR_PARAM req{};
    req.kind = 1, req.minSize = 2, req.maxAspect = 1.3f, req.setCount = 2, req.setList = sets;
    IL_TEMPLATE_OCR_RESULT *res = new IL_TEMPLATE_OCR_RESULT{};
    EXPECT_EQ(IL_TemplateOCR(line.get(), res, &req, 0), IL_OK);
    EXPECT_EQ(res->count, 2);
    EXPECT_EQ(res->code[0][0], '0');
    EXPECT_EQ(res->code[1][0], '0');
    delete res;
    for (IL_IMAGE s : slot)
        if (s) IL_FreeImage(s);
    std::system(("rm -rf '" + own + "character/OCRA'").c_str());
}

namespace {

// A template of the kind's size holding one full-height bar.
struct Bar {
    int index, left, width;
};

IL_IMAGE BarImage(int W, int H, int left, int width) {
    IL_IMAGE img = Blank(W, H);
    Box(img, left, 0, left + width, H);
    return img;
}

}  // namespace

TEST(TemplateLoop, TopScoresDecideAcceptRemapAndDrop) {
    // A glyph of full-height ink g columns wide, padded into the template
    // width, against a bar of t columns: with t > g the template columns
    // within one of the ink count +1, the rest -1, so the score is
    // (2g + 4 - t) / t; with t < g every template pixel counts +1 and every
    // glyph column farther than one from the bar -1: (2t + 2 - g) / t.
    struct Case {
        const char *name;
        int kind, glyphW;
        std::vector<Bar> result, remap;
        int32_t splitWide;
        int count;
        int32_t code0, code1;
        float score0, score1;
    };
    const Case cases[] = {
        // kind 2, 51 x 39, glyph 31 wide: a bar of 40 scores 26/40.
        {"0.65, a weaker Remap", 2, 31, {{3, 5, 40}}, {{5, 15, 20}}, 0, 1, '3', -1, 0.65f, 0.0f},
        {"0.65, an equal Remap", 2, 31, {{3, 5, 40}}, {{5, 5, 40}}, 0, 1, '3', -1, 0.65f, 0.0f},
        {"0.65, a Remap that scores higher", 2, 31, {{3, 5, 40}}, {{5, 10, 31}}, 0, 1, '5', '3', 1.0f, 0.65f},
        {"0.83 without Remap", 2, 31, {{3, 7, 36}}, {{5, 10, 31}}, 0, 1, '3', -1, 30.0f / 36, 0.0f},
        // kind 0, 27 x 40, glyph 19 wide: a bar of 10 scores 3/10; a bar at
        // the far edge scores nothing at any shift.
        {"0.3 on a narrow glyph", 0, 19, {{3, 8, 10}}, {}, 1, 1, '3', -1, 0.3f, 0.0f},
        {"exactly 0", 0, 19, {{3, 0, 2}}, {}, 1, 0, 0, 0, 0.0f, 0.0f},
    };
    const std::string own = ZC_OwnFolder();
    ASSERT_FALSE(own.empty());
    for (const Case &c : cases) {
        const bool arial = c.kind == 2;
        const int W = arial ? 51 : 27, H = arial ? 39 : 40;
        const std::string root = own + "character/" + (arial ? "Arial/" : "Standard_italics/");
        ASSERT_EQ(std::system(("rm -rf '" + root + "' && mkdir -p '" + root + "Result' '" + root + "Remap'").c_str()), 0);
        auto write = [&](const std::vector<Bar> &bars, const char *variant) {
            for (const Bar &b : bars) {
                Img t(BarImage(W, H, b.left, b.width));
                const std::string file = root + variant + (arial ? "/Arial_" : "/StandardItalics_") +
                                         std::to_string(b.index) + (arial ? ".png" : ".bmp");
                ASSERT_EQ(IL_Save(file.c_str(), arial ? IL_FORMAT_PNG : IL_FORMAT_BMP, nullptr, t.get(), nullptr, nullptr),
                          IL_OK) << file;
            }
        };
        write(c.result, "Result");
        write(c.remap, "Remap");
        // The glyph reaches the last row, so its box is its ink exactly.
        Img line(Blank(100, H + 6));
        Box(line.get(), 30, 6, 30 + c.glyphW, H + 6);
        const int32_t sets[] = {0};
        IL_TEMPLATE_OCR_PARAM req{};
        req.kind = c.kind, req.minSize = 2, req.maxAspect = 1.3f, req.setCount = 1, req.setList = sets;
        IL_TEMPLATE_OCR_RESULT *res = new IL_TEMPLATE_OCR_RESULT{};
        ASSERT_EQ(IL_TemplateOCR(line.get(), res, &req, c.splitWide), IL_OK) << c.name;
        ASSERT_EQ(res->count, c.count) << c.name;
        if (c.count) {
            EXPECT_EQ(res->code[0][0], c.code0) << c.name;
            EXPECT_NEAR(res->score[0][0], c.score0, 1e-6) << c.name;
            if (c.code1 >= 0) {
                EXPECT_EQ(res->code[0][1], c.code1) << c.name;
            }
            EXPECT_NEAR(res->score[0][1], c.score1, 1e-6) << c.name;
        }
        delete res;
        std::system(("rm -rf '" + root + "'").c_str());
    }
}

TEST(TemplateDump, ComponentsAsNumberedBitmapsAt150Dpi) {
    char dir[] = "/tmp/tocr_dump_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    Img line(Blank(200, 60, 300));
    Box(line.get(), 10, 10, 40, 50), Box(line.get(), 60, 20, 90, 50);
    ASSERT_EQ(IL_DumpComponents(line.get(), dir), IL_OK);
    IL_IMAGE first = nullptr;
    int format = IL_FORMAT_BMP;
    ASSERT_EQ(IL_ReadImage(&first, (std::string(dir) + "/0001.bmp").c_str(), &format, 1, 0, 0, nullptr, nullptr), IL_OK);
    Img f(first);
    EXPECT_EQ(f.get()->block->xres, 150u);
    EXPECT_EQ(f.get()->block->width, 15u);  // the whole component: 30 columns at half resolution
    struct stat st {};
    EXPECT_EQ(stat((std::string(dir) + "/0002.bmp").c_str(), &st), 0);
    EXPECT_NE(stat((std::string(dir) + "/0003.bmp").c_str(), &st), 0);
    // A folder name that cannot fit a path writes nothing.
    EXPECT_EQ(IL_DumpComponents(line.get(), std::string(1100, 'd').c_str()), IL_ERR_PARAM);
    std::system((std::string("rm -rf ") + dir).c_str());
}
