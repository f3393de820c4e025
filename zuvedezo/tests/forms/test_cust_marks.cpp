// Anchor offset and scanned side of mark sheets (shifted up to 60 pixels,
// side A or B, clean and faulted, 200 and 300 dpi), and the template edge
// cases: short or missing templates, no anchor, the forced side's version gate.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "forms_test_util.h"
#include "zuvedezo.h"

namespace {

// Passes the four numbers on unchanged, as left, top, right and bottom, so right and bottom mean
// whatever the truth file means by them.
IL_RECT Inclusive(const nlohmann::json &r) { return IL_RECT{r[0], r[1], r[2], r[3]}; }

// Holds the rectangles together with the records that point at them, so a Templates must stay in
// place while param is in use and should be handed on by reference. Tests change a case either in
// a vector element, which the record sees through its pointer, or in a record's regionCount, which
// leaves the vector as it is. The region templates in param stay null, as the offset and side
// search does without them.
struct Templates {
    std::vector<IL_RECT> anchor, a, b;
    IL_CUST_MARK_TEMPLATE ta{}, tb{}, tc{};
    IL_CUST_MARK_PARAM param{};
    explicit Templates(const nlohmann::json &rects) {
        anchor = {Inclusive(rects["anchor"])};
        for (const auto &r : rects["sideA"]) a.push_back(Inclusive(r));
        for (const auto &r : rects["sideB"]) b.push_back(Inclusive(r));
        // tb takes side B and tc side A, against the order of the letters. An edit meant for side
        // A has to go to tc.
        Set(&ta, anchor), Set(&tb, b), Set(&tc, a);
        param.size = sizeof param;
        param.anchor = &ta;
        param.sideB = &tb;
        param.sideA = &tc;
    }
    static void Set(IL_CUST_MARK_TEMPLATE *t, std::vector<IL_RECT> &r) {
        t->size = sizeof *t;
        t->regionCount = int32_t(r.size());
        t->regions = r.data();
    }
};

// The ASSERT ends this helper and not the test that called it. Tests here pair it with
// IL_Unregister, apart from the one on hostile rectangles, which registers nothing.
void Register(uint16_t minor) {
    IL_VERSION v = {1, minor, {0, 0, 0, 0}};
    ASSERT_EQ(IL_Register(&v), 0);
}

}  // namespace

TEST(CustMarks, AnchorOffsetAndSideOnShiftedSheets) {
    Register(105);
    std::printf("%-5s %-8s %6s %8s %8s %6s\n", "dpi", "fault", "sheets", "offset", "max err", "side");
    for (int dpi : {200, 300})
        for (bool fault : {false, true}) {
            TempDir dir;
            const int n = FormsPagesPerRow(2);
            const std::vector<FormPage> pages = MakeForms(dir.path(), "marks", dpi, n, 90 + dpi + fault, false, fault);
            ASSERT_EQ(int(pages.size()), n);
            int offset_ok = 0, side_ok = 0, worst = 0;
            for (const FormPage &p : pages) {
                // The search is given a black-and-white copy, so the generated page itself stays
                // as it was.
                ImagePtr bw = BlackAndWhite(p.image.get());
                Templates t(p.truth["rects"]);
                IL_POINT32 off{};
                int32_t side = -1;
                ASSERT_EQ(IL_FindAnchorOffset(bw.get(), &t.param, &off, &side), 0) << p.path;
                const int dx = p.truth["rects"]["shift"][0], dy = p.truth["rects"]["shift"][1];
                // The error is the larger of the two axis errors and not their sum. A found offset
                // of 12, -7 against a true 10, -8 gives max(2, 1) = 2 and still passes.
                const int err = std::max(std::abs(off.x - dx), std::abs(off.y - dy));
                worst = std::max(worst, err);
                offset_ok += err <= 2;
                side_ok += side == int(p.truth["rects"]["side"]);
                // Sheets that fail are listed one by one, since the totals checked below don't
                // tell which sheet was wrong.
                if (err > 2 || side != int(p.truth["rects"]["side"]))
                    std::printf("  %s: offset %d,%d (want %d,%d) side %d\n", p.path.c_str(), off.x, off.y, dx, dy, side);
            }
            std::printf("%-5d %-8s %6d %8d %8d %6d\n", dpi, fault ? "faulted" : "clean", n, offset_ok, worst, side_ok);
            EXPECT_EQ(offset_ok, n);
            EXPECT_EQ(side_ok, n);
        }
    IL_Unregister();
}

TEST(CustMarks, TemplatesAreReadWithinTheirCounts) {
    TempDir dir;
    const std::vector<FormPage> pages = MakeForms(dir.path(), "marks", 200, 1, 7, false, false);
    ASSERT_EQ(pages.size(), 1u);
    ImagePtr bw = BlackAndWhite(pages[0].image.get());
    const int truth_side = pages[0].truth["rects"]["side"];
    Register(105);
    // Each case changes one thing in a good template set. The lambdas capture nothing, so they fit
    // a plain function pointer. A side of 0 or more must match exactly, and -2 stands for the side
    // in the sheet's truth.
    struct Case {
        const char *what;
        void (*edit)(Templates &);
        int rc, side;  // side -1: not checked
    } cases[] = {
        {"as printed", [](Templates &) {}, 0, -2},
        {"side A missing reads as side 1", [](Templates &t) { t.param.sideA = nullptr; }, 0, 1},
        {"side A short reads as side 1", [](Templates &t) { t.tc.regionCount = 2; }, 0, 1},
        {"no anchor template", [](Templates &t) { t.param.anchor = nullptr; }, IL_ERR_PARAM, -1},
        {"empty anchor template", [](Templates &t) { t.ta.regionCount = 0; }, IL_ERR_PARAM, -1},
        {"anchor of no width", [](Templates &t) { t.anchor[0].right = t.anchor[0].left; }, IL_ERR_PARAM, -1},
    };
    for (const Case &c : cases) {
        // Built anew for each case, so that no edit carries over to the next.
        Templates t(pages[0].truth["rects"]);
        c.edit(t);
        IL_POINT32 off{};
        int32_t side = -1;
        EXPECT_EQ(IL_FindAnchorOffset(bw.get(), &t.param, &off, &side), c.rc) << c.what;
        // Unedited templates must find the side that was printed. This shows that the other cases
        // get side 1 or a refusal from their edit and not from a bad sheet.
        if (c.side == -2) {
            EXPECT_EQ(side, truth_side) << c.what;
        }
        if (c.side >= 0) {
            EXPECT_EQ(side, c.side) << c.what;
        }
    }
    IL_Unregister();
}

TEST(CustMarks, NoAnchorGivesNoOffsetAndTheMarksStillDecide) {
    TempDir dir;
    const std::vector<FormPage> pages = MakeForms(dir.path(), "marks", 200, 2, 6, false, false);
    ASSERT_EQ(pages.size(), 2u);
    Register(105);
    for (const FormPage &p : pages) {
        ImagePtr bw = BlackAndWhite(p.image.get());
        Templates t(p.truth["rects"]);
        const int dx = p.truth["rects"]["shift"][0], dy = p.truth["rects"]["shift"][1];
        // The template's place for the anchor. The printed one lies dx, dy further on, so both
        // fills below add the shift.
        const IL_RECT a = t.anchor[0];
        // The anchor painted out, a bar (no square) left where it was.
        auto word = [](int x, int y) { return uint64_t(uint32_t(x)) | uint64_t(uint32_t(y)) << 32; };
        // The helper packs a point into 64 bits, x in the low half and y in the high half. The
        // step through uint32_t keeps a negative x from spreading its sign into y. The white fill
        // reaches 3 pixels past the anchor on each side so that no edge of it is left.
        IL_FillRect(bw.get(), word(a.left + dx - 3, a.top + dy - 3), word(a.right + dx + 3, a.bottom + dy + 3), 0xFFFFFF);
        // As wide as the anchor but just 6 rows deep, so there is ink where the search looks but
        // not in the shape of the mark.
        IL_FillRect(bw.get(), word(a.left + dx, a.top + dy), word(a.right + dx, a.top + dy + 6), 0);
        // Templates where this sheet printed its side marks: found without a shift.
        for (std::vector<IL_RECT> *v : {&t.a, &t.b})
            for (IL_RECT &r : *v) r = {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
        // Starts at 7, 7 so that the zeros expected below prove the call wrote them.
        IL_POINT32 off{7, 7};
        int32_t side = -1;
        // A missing anchor is no error: the call succeeds with a zero offset and goes on to the
        // side marks.
        ASSERT_EQ(IL_FindAnchorOffset(bw.get(), &t.param, &off, &side), 0) << p.path;
        EXPECT_EQ(off.x, 0);
        EXPECT_EQ(off.y, 0);
        EXPECT_EQ(side, int(p.truth["rects"]["side"])) << p.path;
    }
    IL_Unregister();
}

TEST(CustMarks, ForcedSideNeedsInterface1_100) {
    TempDir dir;
    const std::vector<FormPage> pages = MakeForms(dir.path(), "marks", 200, 1, 7, false, false);
    ASSERT_EQ(pages.size(), 1u);
    // The forced result is side 1. On a sheet that reads as side 1 anyway, the two versions would
    // give the same answer and the test would show nothing.
    ASSERT_EQ(int(pages[0].truth["rects"]["side"]), 0) << "fixture: a side-A sheet";
    ImagePtr bw = BlackAndWhite(pages[0].image.get());
    for (uint16_t minor : {99, 100}) {
        Register(minor);
        Templates t(pages[0].truth["rects"]);
        // Set under both versions. With 1.99 the field is ignored and the printed side 0 comes
        // back; with 1.100 it overrides the marks and gives 1.
        t.param.forceSideA = 1;
        IL_POINT32 off{};
        int32_t side = -1;
        EXPECT_EQ(IL_FindAnchorOffset(bw.get(), &t.param, &off, &side), 0);
        EXPECT_EQ(side, minor >= 100 ? 1 : 0) << "1." << minor;
        IL_Unregister();
    }
}

TEST(CustMarks, HostileMarkRectanglesNeverReadOutside) {
    // One page has a single pixel and the other a single column of 20000 rows, so almost any
    // window around a mark runs past an edge.
    ImagePtr tiny(IL_CreateImage(IL_TYPE_GRAY8, nullptr, 1, 0, 1, 300, 300, IL_FLAG_PAD4, 0));
    ImagePtr tall(IL_CreateImage(IL_TYPE_GRAY8, nullptr, 1, 0, 20000, 300, 300, IL_FLAG_PAD4, 0));
    // In turn an empty rectangle, one that starts off the page, one far beyond it and one with its
    // ends swapped.
    const IL_RECT marks[] = {{0, 0, 0, 0}, {-50, -50, 10, 10}, {5, 5, 2000000000, 2000000000}, {10, 10, 5, 5}};
    // The large values are there for the sums: 2000000000 + 2000000000 is 4000000000, above the
    // int32_t limit of 2147483647. The last shift lands near the bottom row of the tall page.
    const IL_POINT32 shifts[] = {{0, 0}, {2000000000, -2000000000}, {-5, 19999}};
    for (IL_IMAGE img : {tiny.get(), tall.get()})
        for (const IL_RECT &m : marks)
            for (const IL_POINT32 &s : shifts) {
                int32_t found = 7;
                const int rc = IL_FindSquareMark(img, s, m, &found);
                // Which of these codes comes back depends on page, mark and shift, so all three
                // are accepted. The point is that the search returns at all.
                EXPECT_TRUE(rc == 0 || rc == IL_ERR_FAIL || rc == IL_ERR_MEMORY) << rc;
                std::vector<IL_RECT> r = {m, m, m};
                IL_CUST_MARK_TEMPLATE t{24, 3, r.data(), nullptr};
                IL_CUST_MARK_PARAM p{};
                // One template plays anchor and both sides, so each bad rectangle goes through all
                // three roles in a single call.
                p.anchor = p.sideA = p.sideB = &t;
                IL_POINT32 off{};
                int32_t side = 0;
                // Results are left unchecked in these two calls, as they are run for their memory
                // accesses and not for an answer.
                IL_FindAnchorOffset(img, &p, &off, &side);
                IL_CheckSquareMarks(img, s, &p, &side);
            }
}
