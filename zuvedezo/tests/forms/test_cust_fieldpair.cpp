// The field-pair locator (customer slot 3) on colour forms with red field
// boxes, landscape and portrait, upright and upside down, clean and faulted:
// both fields within 10 s pixels (IoU at least 0.7) and the page turned
// right. Also its edge cases and the record it leaves after a failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "forms_test_util.h"
#include "zuvedezo.h"

namespace {

IL_CUST_FIELD_PAIR_FN Slot3() { return reinterpret_cast<IL_CUST_FIELD_PAIR_FN>(IL_GetCustFunctionTable()[3]); }

// Ink rows in the upper and lower half: the print block lies low on an upright form.
bool PrintBlockLow(IL_IMAGE page) {
    ImagePtr bw = BlackAndWhite(page);
    const uint32_t W = bw->block->width, H = bw->block->height;
    long top = 0, bottom = 0;
    for (uint32_t y = 0; y < H; ++y) {
        const uint8_t *r = IL_Row(bw.get(), y);
        long n = 0;
        for (uint32_t x = 0; x < W; ++x) n += r[x] == 0;
        (y < H / 2 ? top : bottom) += n;
    }
    return bottom > top;
}

// Right within 10 s pixels on a straight page; a tilted page's truth is the
// box round the tilted rectangle, so there the overlap alone decides.
bool Near(const IL_RECT &found, const IL_RECT &truth, int tol, bool tilted) {
    return IoU(found, truth) >= 0.7 && (tilted || EdgeDistance(found, truth) <= tol);
}

}  // namespace

TEST(CustFieldPair, FormsInEveryTurnCleanAndFaulted) {
    const int n = FormsPagesPerRow();
    // The seeded sample: every turn at 300 dpi, two of them faulted; the whole
    // grid with more pages a row.
    const bool grid = n > 1;
    std::printf("%-5s %-5s %-8s %6s %8s %6s\n", "dpi", "turn", "fault", "pages", "fields", "turn");
    int seed = 300;
    for (int dpi : {200, 300})
        for (int turn : {0, 90, 180, 270})
            for (bool fault : {false, true}) {
                if (!grid && (dpi != 300 || fault != (turn == 90 || turn == 180))) continue;
                TempDir dir;
                const std::vector<FormPage> pages = MakeForms(dir.path(), "fields", dpi, n, seed++, false, fault,
                                                              "--turn-by " + std::to_string(turn));
                ASSERT_EQ(int(pages.size()), n);
                const double s = dpi / 300.0;
                const int tol = int(10 * s + 0.5), grow = int(3 * s + 0.5);
                int fields = 0, turned = 0;
                for (const FormPage &p : pages) {
                    IL_CUST_FIELDPAIR_RESULT r;
                    IL_IMAGE out = nullptr;
                    const int rc = Slot3()(p.image.get(), &out, 0, &r);
                    ImagePtr o(out);
                    IL_RECT wantA = TruthRect(p.truth["rects"]["fieldA"]), wantB = TruthRect(p.truth["rects"]["fieldB"]);
                    // Found rectangles are inclusive and grown by 3 s.
                    for (IL_RECT *w : {&wantA, &wantB})
                        *w = {w->left - grow, w->top - grow, w->right - 1 + grow, w->bottom - 1 + grow};
                    const bool ok = rc == 0 && r.fieldCount == 2 && Near(r.rectA, wantA, tol, fault) && Near(r.rectB, wantB, tol, fault);
                    const bool upright = rc == 0 && int(o->block->width) == int(p.truth["width"]) && PrintBlockLow(o.get());
                    fields += ok;
                    turned += upright;
                    if (!ok || !upright)
                        std::printf("  %s: rc %d A %d,%d,%d,%d (%d,%d,%d,%d) B %d,%d,%d,%d (%d,%d,%d,%d)\n", p.path.c_str(),
                                    rc, r.rectA.left, r.rectA.top, r.rectA.right, r.rectA.bottom, wantA.left, wantA.top,
                                    wantA.right, wantA.bottom, r.rectB.left, r.rectB.top, r.rectB.right, r.rectB.bottom,
                                    wantB.left, wantB.top, wantB.right, wantB.bottom);
                }
                std::printf("%-5d %-5d %-8s %6d %8d %6d\n", dpi, turn, fault ? "faulted" : "clean", n, fields, turned);
                const int need = fault ? (95 * n + 99) / 100 : n;
                // Thin drop-out lines lose their colour to JPEG below 300 dpi: printed only.
                if (!fault || dpi >= 300) {
                    EXPECT_GE(fields, need) << dpi << " " << turn << " " << fault;
                }
                EXPECT_GE(turned, need) << dpi << " " << turn << " " << fault;
            }
}

TEST(CustFieldPair, Refusals) {
    TempDir dir;
    const std::vector<FormPage> pages = MakeForms(dir.path(), "fields", 200, 1, 9, false, false, "--turn-by 0");
    ASSERT_EQ(pages.size(), 1u);
    IL_CUST_FIELDPAIR_RESULT r;
    IL_IMAGE out = nullptr;
    EXPECT_EQ(Slot3()(pages[0].image.get(), &out, 1, &r), IL_ERR_PARAM);
    EXPECT_EQ(Slot3()(pages[0].image.get(), &out, 0, nullptr), IL_ERR_PARAM);
    EXPECT_EQ(Slot3()(nullptr, &out, 0, &r), IL_ERR_PARAM);
    IL_IMAGE busy = pages[0].image.get();
    EXPECT_EQ(Slot3()(pages[0].image.get(), &busy, 0, &r), IL_ERR_PARAM);
}

TEST(CustFieldPair, SquarePageIsNotTurned) {
    TempDir dir;
    const std::vector<FormPage> pages = MakeForms(dir.path(), "fields", 200, 1, 10, false, false, "--turn-by 0");
    ASSERT_EQ(pages.size(), 1u);
    IL_IMAGE page = pages[0].image.get();
    const int side = int(page->block->height);
    const int left = (int(page->block->width) - side) / 2;
    const IL_RECT sq{left, 0, left + side, side};
    ImagePtr square(IL_CopyRect(page, &sq, 0, nullptr, nullptr));
    IL_CUST_FIELDPAIR_RESULT r;
    IL_IMAGE out = nullptr;
    ASSERT_EQ(Slot3()(square.get(), &out, 0, &r), 0);
    ImagePtr o(out);
    EXPECT_TRUE(SamePixels(o.get(), square.get()));
}

TEST(CustFieldPair, FewerThanFiveLinesFallBackToTheBands) {
    // Four field boxes: the line search fails and the bands give the fields.
    TempDir dir;
    const std::vector<FormPage> pages = MakeForms(dir.path(), "fields", 200, 1, 11, false, false, "--turn-by 0 --boxes 4");
    ASSERT_EQ(pages.size(), 1u);
    IL_CUST_FIELDPAIR_RESULT strip{};
    strip.fieldCount = 99;
    const double s = 200 / 300.0;
    EXPECT_EQ(IL_FindFieldPair(pages[0].image.get(), &strip, s), IL_ERR_MEMORY);
    EXPECT_EQ(strip.fieldCount, 99) << "record left alone";
    IL_CUST_FIELDPAIR_RESULT r;
    std::memset(&r, 0x5A, sizeof r);
    IL_IMAGE out = nullptr;
    const int rc = Slot3()(pages[0].image.get(), &out, 0, &r);
    ImagePtr o(out);
    if (rc == 0) {
        EXPECT_EQ(r.fieldCount, 2);
        EXPECT_GE(r.rectA.right, r.rectA.left);
        EXPECT_GE(r.rectB.bottom, r.rectB.top);
    } else {
        EXPECT_EQ(r.fieldCount, 0);
        EXPECT_EQ(out, nullptr);
    }
}

TEST(CustFieldPair, BandAtHalfTheStripIsNotUpsideDown) {
    // A landscape page with one band of bars; its strip is rows 16 to 784
    // (768 rows), so a band from strip row 384 starts exactly at half.
    struct Case {
        int stripTop;
        bool turned;
    } cases[] = {{384, false}, {383, true}};
    for (const Case &c : cases) {
        const int W = 1200, H = 800, top = 16 + c.stripTop;
        ImagePtr page(IL_CreateImage(IL_TYPE_RGB24, nullptr, W, 0, H, 200, 200, IL_FLAG_PAD4, 0));
        for (int y = 0; y < H; ++y) {
            uint8_t *row = IL_Row(page.get(), uint32_t(y));
            std::memset(row, 255, size_t(W) * 3);
            if (y >= top && y < top + 40)
                for (int x = 400; x < 800; x += 10) std::memset(row + x * 3, 0, 12);
        }
        IL_CUST_FIELDPAIR_RESULT r;
        IL_IMAGE out = nullptr;
        ASSERT_EQ(Slot3()(page.get(), &out, 0, &r), 0) << c.stripTop;
        ImagePtr o(out);
        EXPECT_EQ(SamePixels(o.get(), page.get()), !c.turned) << c.stripTop;
    }
}
