// Background whitening (customer slot 17), ruling-line removal (slot 21) and
// the valley threshold, on generated tables and small fixtures; both names of
// each slot bind to the table's address; 1 x 1 and 1 x 20000 pages through
// every field analysis.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "forms_test_util.h"
#include "zuvedezo.h"

namespace {

// The slots are untyped; each test casts one to the function type that belongs to it.
void *const *Cust() { return IL_GetCustFunctionTable(); }

// Fills the w pixel bytes of each row and leaves any padding as it was created.
ImagePtr Gray(uint32_t w, uint32_t h, uint8_t v) {
    ImagePtr img(IL_CreateImage(IL_TYPE_GRAY8, nullptr, w, 0, h, 300, 300, IL_FLAG_PAD4, 0));
    for (uint32_t y = 0; y < h; ++y) std::memset(IL_Row(img.get(), y), v, w);
    return img;
}

// Covers columns x0 to x1 - 1 and `thick` rows from y downwards. Nothing is clipped, so the line
// must lie within the image.
void HLine(IL_IMAGE img, int y, int x0, int x1, int thick) {
    for (int t = 0; t < thick; ++t) std::memset(IL_Row(img, uint32_t(y + t)) + x0, 0, size_t(x1 - x0));
}

// The ruling-line call reads its mode from the upper half of a 64-bit argument: Mode(3) is
// 0x300000000.
uint64_t Mode(uint32_t m) { return uint64_t(m) << 32; }

}  // namespace

TEST(CustCleanups, BothNamesOfEachSlotBind) {
    struct Case {
        int slot;
        const char *name, *alias;
    } cases[] = {{3, "IL_CustLocateFieldPair", "IL_CustRotateCropBinarize"},
                 {17, "IL_CustWhitenBackground", "IL_CustLevelMask"},
                 {21, "IL_CustRemoveRulingLines", "IL_CustCombine"}};
    for (const Case &c : cases) {
        // dlsym looks the name up among the symbols the running program can see, so this checks
        // the export as well as the address. A wrapper with the same behaviour would fail.
        EXPECT_EQ(dlsym(RTLD_DEFAULT, c.name), Cust()[c.slot]) << c.name;
        EXPECT_EQ(dlsym(RTLD_DEFAULT, c.alias), Cust()[c.slot]) << c.alias;
    }
    // For these two only the export matters; no slot is compared.
    EXPECT_NE(dlsym(RTLD_DEFAULT, "IL_AlignPagePair"), nullptr);
    EXPECT_NE(dlsym(RTLD_DEFAULT, "IL_CustRegionAnalysis"), nullptr);
}

TEST(CustCleanups, ValleyThresholdLevels) {
    uint8_t level = 0;
    // With one gray value there is no valley to find, and the expected level is a fixed 128, not
    // something near the paper's 200.
    ImagePtr flat = Gray(400, 200, 200);
    ASSERT_EQ(IL_ValleyThreshold(flat.get(), &level), 0);
    EXPECT_EQ(level, 128) << "a single peak";
    // Ink at 40 on paper at 220: the level falls between them.
    ImagePtr two = Gray(400, 200, 220);
    // The block is 200 x 100 pixels, a quarter of the page, so both peaks are plain.
    for (int y = 50; y < 150; ++y) std::memset(IL_Row(two.get(), uint32_t(y)) + 100, 40, 200);
    ASSERT_EQ(IL_ValleyThreshold(two.get(), &level), 0);
    EXPECT_GT(level, 40);
    EXPECT_LT(level, 220);
    EXPECT_EQ(IL_ValleyThreshold(nullptr, &level), IL_ERR_PARAM);
}

TEST(CustCleanups, WhitenBackgroundKeepsTheInk) {
    TempDir dir;
    const std::vector<FormPage> pages = MakeForms(dir.path(), "table", 200, 1, 17, false, false);
    ASSERT_EQ(pages.size(), 1u);
    IL_IMAGE page = pages[0].image.get();
    // Byte 6 is the first channel of column 2, a spot near the corner and outside the print. The
    // value is used only in the failure message.
    const uint8_t bg = IL_Row(page, 2)[6];
    auto slot17 = reinterpret_cast<IL_CUST_WHITEN_FN>(Cust()[17]);
    IL_IMAGE out = nullptr;
    ASSERT_EQ(slot17(page, &out), 0);
    ImagePtr o(out);
    ASSERT_EQ(o->block->width, page->block->width);
    // Paper white, ink as it was (inside a text box, the darkest pixel).
    EXPECT_EQ(IL_Row(o.get(), 2)[6], 255) << "backing " << int(bg);
    const IL_RECT t = TruthRect(pages[0].truth["rects"]["text"][0]);
    int darkest_in = 255, darkest_out = 255;
    for (int y = t.top; y < t.bottom; ++y)
        for (int x = t.left; x < t.right; ++x) {
            // The middle byte is green in either channel order.
            darkest_in = std::min<int>(darkest_in, IL_Row(page, uint32_t(y))[x * 3 + 1]);
            darkest_out = std::min<int>(darkest_out, IL_Row(o.get(), uint32_t(y))[x * 3 + 1]);
        }
    EXPECT_EQ(darkest_out, darkest_in);
    // Equality alone would also hold for a box without ink; this proves there was some.
    EXPECT_LT(darkest_out, 100);
}

TEST(CustCleanups, RulingLinesWhitenedOrKept) {
    TempDir dir;
    const std::vector<FormPage> pages = MakeForms(dir.path(), "table", 200, 1, 21, false, false);
    ASSERT_EQ(pages.size(), 1u);
    ImagePtr gray;
    {
        IL_IMAGE g = nullptr;
        ASSERT_EQ(IL_ConvertToGray(pages[0].image.get(), &g, 3), 0);
        gray.reset(g);
    }
    auto slot21 = reinterpret_cast<IL_CUST_RULING_FN>(Cust()[21]);
    const auto &v = pages[0].truth["rects"]["vertical"];
    const IL_RECT line = TruthRect(v[1]);
    const IL_RECT word = TruthRect(pages[0].truth["rects"]["text"][0]);
    auto darkest = [](IL_IMAGE img, const IL_RECT &r) {
        int d = 255;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) d = std::min<int>(d, IL_Row(img, uint32_t(y))[x]);
        return d;
    };
    // Only 40 rows around the middle of the line are probed, so its ends do not count: a line from
    // 100 to 900 is checked from 480 to 520.
    const IL_RECT mid{line.left, (line.top + line.bottom) / 2 - 20, line.right, (line.top + line.bottom) / 2 + 20};
    struct Case {
        uint32_t mode;
        bool line_white, word_white;
    } cases[] = {{0, true, false}, {3, false, true}};
    for (const Case &c : cases) {
        IL_IMAGE out = nullptr;
        ASSERT_EQ(slot21(gray.get(), &out, Mode(c.mode)), 0) << c.mode;
        ImagePtr o(out);
        EXPECT_EQ(darkest(o.get(), mid) == 255, c.line_white) << "mode " << c.mode;
        EXPECT_EQ(darkest(o.get(), word) == 255, c.word_white) << "mode " << c.mode;
    }
    IL_IMAGE out = nullptr;
    // A mode that is refused must leave the output pointer null.
    EXPECT_EQ(slot21(gray.get(), &out, Mode(2)), IL_ERR_MEMORY);
    EXPECT_EQ(out, nullptr);
}

TEST(CustCleanups, OneRulingLineIsLeftAlone) {
    auto slot21 = reinterpret_cast<IL_CUST_RULING_FN>(Cust()[21]);
    // A one-pixel line traces one segment.
    ImagePtr one = Gray(800, 300, 255);
    // The drawn line covers columns 50 to 749 of row 100.
    HLine(one.get(), 100, 50, 750, 1);
    IL_IMAGE out = nullptr;
    ASSERT_EQ(slot21(one.get(), &out, Mode(1)), 0);
    ImagePtr o(out);
    EXPECT_TRUE(SamePixels(o.get(), one.get()));
    // With a second line, both are whitened.
    HLine(one.get(), 200, 50, 750, 3);
    // The pointer still holds the image that `o` owns, so it is cleared before it serves as an
    // output again.
    out = nullptr;
    ASSERT_EQ(slot21(one.get(), &out, Mode(1)), 0);
    ImagePtr two(out);
    // Column 400 is the middle of both lines; 200 to 202 are the rows of the thick one.
    for (int y : {100, 200, 201, 202}) EXPECT_EQ(IL_Row(two.get(), uint32_t(y))[400], 255) << y;
}

// Return codes and results are ignored on purpose, since coming back at all is the test. Each
// output starts as null and is freed after its call, so that no image is carried into the next
// one.
TEST(CustCleanups, HostilePagesNeverCrash) {
    // Both pages are all ink and one pixel wide, which leaves no room for margins or neighbouring
    // columns.
    ImagePtr tiny = Gray(1, 1, 0), tall = Gray(1, 20000, 0);
    for (IL_IMAGE img : {tiny.get(), tall.get()}) {
        for (uint32_t m : {0u, 1u, 3u, 4u}) {
            IL_IMAGE out = nullptr;
            IL_CustRemoveRulingLines(img, &out, Mode(m));
            IL_FreeImage(out);
        }
        IL_IMAGE out = nullptr;
        IL_CustWhitenBackground(img, &out);
        IL_FreeImage(out);
        out = nullptr;
        IL_CUST_FIELDPAIR_RESULT r;
        IL_CustLocateFieldPair(img, &out, 0, &r);
        IL_FreeImage(out);
        uint8_t level = 0;
        IL_ValleyThreshold(img, &level);
        out = nullptr;
        IL_CropAndDeskewDocument(img, 1040, 738, &out);
        IL_FreeImage(out);
        IL_IMAGE a = nullptr, b = nullptr;
        IL_ALIGN_PARAM ap{};
        IL_ALIGN_RESULT ar{sizeof ar, &a, &b};
        // The same page serves as both sides of the pair, yet the two outputs are separate images
        // and are freed one by one.
        IL_AlignPagePair(img, img, &ap, &ar);
        IL_FreeImage(a);
        IL_FreeImage(b);
        // A zeroed record has null output pointers, so only the search itself runs.
        IL_CUST_DISPATCH_RESULT dr{};
        IL_LocateFieldBand(img, &dr, 1.0);
        IL_RECT rect{};
        IL_FindAnchorBox(img, &rect, 1.0);
        IL_MeasureLineFields(img, IL_RECT{0, 0, 1, 1}, 0, &rect, 1.0);
        IL_FindFirstWideRow(img, img, &rect, 1.0);
        IL_IMAGE m1 = nullptr, m2 = nullptr;
        IL_SplitFieldImages(img, &m1, &m2, 1.0);
        IL_FreeImage(m1);
        IL_FreeImage(m2);
    }
}
