// Page splitting and tiling through the exported functions.
#include <gtest/gtest.h>

#include "test_proc_util.h"

namespace {

// Unit codes as these tests use them: 0 inches, 1 centimetres, 2 pixels, 5 a fraction of the width
// or height.
IL_LENGTH Len(int unit, double v) { return IL_LENGTH{unit, v}; }

IL_IMAGE Handed(const IL_IMAGE_OBJECT *img) {
    // Copies the whole image and marks the copy for handover, so the function under test frees it.
    // The caller must not touch that copy afterwards, but keeps the original to compare with.
    IL_IMAGE c = IL_CopyRect(const_cast<IL_IMAGE>(img), nullptr, 0, nullptr, nullptr);
    c->flags |= IL_FLAG_HANDOVER;
    return c;
}

// True when `part` equals the rectangle r of `img`.
bool IsPart(IL_IMAGE part, IL_IMAGE img, IL_RECT r) {
    // The expected piece is cut afresh and freed here, while part is merely borrowed. A null part
    // gives false instead of a crash, so a missing output shows up as a failed check.
    ImagePtr want(IL_CopyRect(img, &r, 0, nullptr, nullptr));
    return part && want && SamePixels(part, want.get());
}

TEST(SplitPage, CutsAtTheLengthInEachUnit) {
    struct Case {
        uint32_t w, h, dpi;
        int direction;
        IL_LENGTH at;
        int32_t cut;
    } cases[] = {
        {1000, 20, 100, 0, Len(2, 2), 2},        // pixels
        {1001, 20, 100, 0, Len(5, 0.5), 500},    // fraction of the width, truncated
        {1000, 20, 200, 0, Len(0, 4.25), 850},   // inches
        {1000, 20, 254, 0, Len(1, 2.0), 200},    // centimetres
        {30, 900, 100, 1, Len(5, 0.25), 225},    // fraction of the height
        {30, 900, 150, 1, Len(0, 2), 300},       // rows at the horizontal resolution
    };
    // The expected cuts follow from the units: 4.25 in x 200 = 850, 2 cm / 2.54 x 254 = 200, and
    // 1001 x 0.5 = 500.5 is truncated to 500.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cut);
        ImagePtr img = NewImg(IL_TYPE_GRAY8, c.w, c.h, c.dpi);
        FillPattern(img.get());
        IL_IMAGE a = nullptr, b = nullptr;
        ASSERT_EQ(IL_SplitPage(img.get(), &a, &b, c.direction, 0, 0, c.at), IL_OK);
        // Takes ownership of both halves at once, so they are freed even if a later check ends the
        // test. The raw a and b stay usable until the end of the loop body.
        ImagePtr pa(a), pb(b);
        // Signed copies are needed because the braced rectangles below do not allow narrowing from
        // unsigned values.
        const int32_t W = int32_t(c.w), H = int32_t(c.h);
        if (c.direction == 0) {
            EXPECT_TRUE(IsPart(a, img.get(), {0, 0, c.cut, H}));
            // The second half starts at the very column where the first ends, so no column is lost
            // or doubled.
            EXPECT_TRUE(IsPart(b, img.get(), {c.cut, 0, W, H}));
        } else {
            EXPECT_TRUE(IsPart(a, img.get(), {0, 0, W, c.cut}));
            EXPECT_TRUE(IsPart(b, img.get(), {0, c.cut, W, H}));
        }
    }
}

TEST(SplitPage, AHandedOverInputServesBothCopies) {
    ImagePtr img = NewImg(IL_TYPE_RGB24, 64, 16);
    FillPattern(img.get());
    IL_IMAGE a = nullptr, b = nullptr;
    // The input may be freed only once both halves are cut; freeing it after the first would leave
    // the second reading released memory.
    ASSERT_EQ(IL_SplitPage(Handed(img.get()), &a, &b, 0, 0, 0, Len(2, 20)), IL_OK);  // freed after both
    ImagePtr pa(a), pb(b);
    EXPECT_TRUE(IsPart(a, img.get(), {0, 0, 20, 16}));
    EXPECT_TRUE(IsPart(b, img.get(), {20, 0, 64, 16}));
}

TEST(SplitPage, Failures) {
    ImagePtr img = NewImg(IL_TYPE_GRAY8, 100, 50, 100);
    IL_IMAGE busy = img.get();
    // The code depends on where a request fails. A fraction needs the axis to be worked out, so
    // direction 2 is a parameter error there, while a plain pixel length gets as far as the cut.
    // 100 x 0.001 and 0.2 pixels both truncate to 0, and 7 in x 100 = 700 lies past the height of
    // 50.
    struct Case {
        int direction;
        IL_LENGTH at;
        int code;
    } cases[] = {
        {0, Len(3, 1), IL_ERR_PARAM},     // unknown unit
        {2, Len(5, 0.5), IL_ERR_PARAM},   // fraction with a bad direction
        {0, Len(2, 0), IL_ERR_MEMORY},    // not positive
        {0, Len(2, -3), IL_ERR_MEMORY},
        {0, Len(5, 1.0), IL_ERR_MEMORY},  // fraction not below 1
        {0, Len(5, 0.001), IL_ERR_MEMORY},  // computed position 0
        {0, Len(2, 0.2), IL_ERR_MEMORY},
        {2, Len(2, 10), IL_ERR_FAIL},     // bad direction with a length
        {0, Len(2, 100), IL_ERR_FAIL},    // at the edge
        {1, Len(0, 7), IL_ERR_FAIL},      // past the edge
    };
    for (const Case &c : cases) {
        IL_IMAGE a = nullptr, b = nullptr;
        EXPECT_EQ(IL_SplitPage(img.get(), &a, &b, c.direction, 0, 0, c.at), c.code) << c.at.nUnit << " " << c.at.dValue;
        EXPECT_EQ(a, nullptr);
        EXPECT_EQ(b, nullptr);
    }
    IL_IMAGE a = nullptr;
    EXPECT_EQ(IL_SplitPage(nullptr, &a, &a, 0, 0, 0, Len(2, 5)), IL_ERR_PARAM);
    // An output slot that already holds an image is refused; busy aliases the input, which must
    // survive the call.
    EXPECT_EQ(IL_SplitPage(img.get(), &busy, &a, 0, 0, 0, Len(2, 5)), IL_ERR_PARAM);
    EXPECT_EQ(IL_SplitPage(img.get(), &a, nullptr, 0, 0, 0, Len(2, 5)), IL_ERR_PARAM);
}

TEST(SplitIntoTiles, GridTilesTakeTheRemainderInTheLastColumnAndRow) {
    ImagePtr img = NewImg(IL_TYPE_GRAY8, 103, 50);
    FillPattern(img.get());
    IL_IMAGE t[6] = {};
    // 103 / 2 = 51, so the second tile takes the remaining 52 columns.
    ASSERT_EQ(IL_SplitIntoTiles(img.get(), t, 2, 1, nullptr), IL_OK);
    EXPECT_TRUE(IsPart(t[0], img.get(), {0, 0, 51, 50}));
    EXPECT_TRUE(IsPart(t[1], img.get(), {51, 0, 103, 50}));
    // Each slot is set to null as it is freed, so the next call starts with empty outputs. With a
    // 2 x 1 grid the last four slots are null already, which IL_FreeImage has to accept.
    for (IL_IMAGE &p : t) IL_FreeImage(std::exchange(p, nullptr));

    ASSERT_EQ(IL_SplitIntoTiles(img.get(), t, 3, 2, nullptr), IL_OK);
    // Tiles are stored row by row: index 2 ends the first row and index 3 starts the second. 103 /
    // 3 = 34, so the last column starts at 68 and is 35 wide.
    EXPECT_TRUE(IsPart(t[2], img.get(), {68, 0, 103, 25}));
    EXPECT_TRUE(IsPart(t[3], img.get(), {0, 25, 34, 50}));
    for (IL_IMAGE &p : t) IL_FreeImage(p);
}

TEST(SplitIntoTiles, ListEntriesInUnits) {
    ImagePtr img = NewImg(IL_TYPE_GRAY8, 200, 100, 100);
    FillPattern(img.get());
    // After the unit come left, top, right and bottom, as edges and not sizes. At 100 dpi 0.1 in
    // is 10 pixels, and 0.5 of the 200 x 100 image is (100, 50).
    IL_UNIT_RECT rects[] = {{2, 10, 5, 60, 45}, {5, 0.5, 0.5, 1.0, 1.0}, {0, 0.1, 0.1, 0.3, 0.2}};
    IL_RECT_LIST list = {3, rects};
    IL_IMAGE t[3] = {};
    // With a list the column and row counts are not used, so 0 is accepted here although it is
    // refused for a grid.
    ASSERT_EQ(IL_SplitIntoTiles(img.get(), t, 0, 0, &list), IL_OK);
    EXPECT_TRUE(IsPart(t[0], img.get(), {10, 5, 60, 45}));
    EXPECT_TRUE(IsPart(t[1], img.get(), {100, 50, 200, 100}));
    EXPECT_TRUE(IsPart(t[2], img.get(), {10, 10, 30, 20}));
    for (IL_IMAGE p : t) IL_FreeImage(p);

    IL_RECT_LIST empty = {0, nullptr};
    // A recognisable non-null value that is compared but never followed: an empty list must leave
    // the output array as it was.
    IL_IMAGE untouched = reinterpret_cast<IL_IMAGE>(&empty);
    EXPECT_EQ(IL_SplitIntoTiles(img.get(), &untouched, 0, 0, &empty), IL_OK);
    EXPECT_EQ(untouched, reinterpret_cast<IL_IMAGE>(&empty));
}

TEST(SplitIntoTiles, Failures) {
    ImagePtr img = NewImg(IL_TYPE_GRAY8, 20, 10);
    IL_IMAGE t[400] = {};
    EXPECT_EQ(IL_SplitIntoTiles(nullptr, t, 1, 1, nullptr), IL_ERR_PARAM);
    EXPECT_EQ(IL_SplitIntoTiles(img.get(), nullptr, 1, 1, nullptr), IL_ERR_PARAM);
    EXPECT_EQ(IL_SplitIntoTiles(img.get(), t, 0, 1, nullptr), IL_ERR_PARAM);
    // 21 columns on a width of 20, like 11 rows on a height of 10, would give tiles of size 0.
    EXPECT_EQ(IL_SplitIntoTiles(img.get(), t, 21, 1, nullptr), IL_ERR_PARAM);
    EXPECT_EQ(IL_SplitIntoTiles(img.get(), t, 1, 11, nullptr), IL_ERR_PARAM);
    IL_UNIT_RECT bad_unit[] = {{4, 0, 0, 5, 5}};
    IL_RECT_LIST l1 = {1, bad_unit};
    EXPECT_EQ(IL_SplitIntoTiles(img.get(), t, 0, 0, &l1), IL_ERR_PARAM);
    // The first entry is cut; the second reaches past the width.
    IL_UNIT_RECT outside[] = {{2, 0, 0, 5, 5}, {2, 10, 0, 21, 5}};
    IL_RECT_LIST l2 = {2, outside};
    // 21 is past the width of 20. Entries are cut one after the other, so the first tile stays in
    // the array when the second fails, and the caller has to free it.
    EXPECT_EQ(IL_SplitIntoTiles(img.get(), t, 0, 0, &l2), IL_ERR_MEMORY);
    ASSERT_NE(t[0], nullptr);
    EXPECT_EQ(t[1], nullptr);
    IL_FreeImage(t[0]);
}

TEST(SplitPagesIntoTiles, TilesLandAtTheirOrderPositions) {
    ImagePtr a = NewImg(IL_TYPE_GRAY8, 40, 20), b = NewImg(IL_TYPE_RGB24, 31, 9);
    FillPattern(a.get(), 1);
    FillPattern(b.get(), 2);
    // Each entry is the 1-based output position of one tile, read image by image: order[0] = 4
    // sends the first tile of the first image to out[3], and order[3] = 1 sends the last tile of
    // the second image to out[0].
    int32_t order[] = {4, 3, 2, 1};  // two tiles each, written backwards
    IL_TILE_PARAM p = {2, 1, 2, order};
    IL_IMAGE in[] = {a.get(), b.get()};
    IL_IMAGE out[4] = {};
    ASSERT_EQ(IL_SplitPagesIntoTiles(in, out, &p), IL_OK);
    EXPECT_TRUE(IsPart(out[3], a.get(), {0, 0, 20, 20}));
    EXPECT_TRUE(IsPart(out[2], a.get(), {20, 0, 40, 20}));
    EXPECT_TRUE(IsPart(out[1], b.get(), {0, 0, 15, 9}));
    EXPECT_TRUE(IsPart(out[0], b.get(), {15, 0, 31, 9}));
    for (IL_IMAGE t : out) IL_FreeImage(t);

    // A count of 0 succeeds without an order table. The slots in out still hold handles freed just
    // above, so the call must not look at them.
    IL_TILE_PARAM none = {2, 1, 0, nullptr};
    EXPECT_EQ(IL_SplitPagesIntoTiles(in, out, &none), IL_OK);
}

TEST(SplitPagesIntoTiles, RefusesBadOrderTablesBeforeCutting) {
    ImagePtr a = NewImg(IL_TYPE_GRAY8, 40, 20);
    IL_IMAGE in[] = {a.get(), a.get()};
    // The table has to be a permutation of 1 to 4. The rows break this with 0, with 5, with a
    // repeated 2 that would leave one slot empty and overwrite another, and with a negative value.
    struct Case {
        int32_t order[4];
    } cases[] = {{{1, 2, 3, 0}}, {{1, 2, 3, 5}}, {{1, 2, 2, 4}}, {{-1, 2, 3, 4}}};
    for (Case &c : cases) {
        IL_TILE_PARAM p = {2, 1, 2, c.order};
        IL_IMAGE out[4] = {};
        EXPECT_EQ(IL_SplitPagesIntoTiles(in, out, &p), IL_ERR_PARAM);
        // All slots are still null, so the whole table is checked before the first tile is cut and
        // the caller has nothing to free.
        for (IL_IMAGE t : out) EXPECT_EQ(t, nullptr);
    }
    int32_t order[] = {1, 2, 3, 4};
    IL_IMAGE out[4] = {};
    const IL_TILE_PARAM bad[] = {{0, 1, 2, order}, {2, -1, 2, order}, {2, 1, -1, order}, {2, 1, 2, nullptr}};
    for (const IL_TILE_PARAM &p : bad) EXPECT_EQ(IL_SplitPagesIntoTiles(in, out, &p), IL_ERR_PARAM);
    IL_TILE_PARAM ok = {2, 1, 2, order};
    EXPECT_EQ(IL_SplitPagesIntoTiles(nullptr, out, &ok), IL_ERR_PARAM);
    EXPECT_EQ(IL_SplitPagesIntoTiles(in, nullptr, &ok), IL_ERR_PARAM);
    EXPECT_EQ(IL_SplitPagesIntoTiles(in, out, nullptr), IL_ERR_PARAM);
}

TEST(SplitPagesIntoTiles, AnImageSmallerThanItsTilesStopsTheWalk) {
    ImagePtr a = NewImg(IL_TYPE_GRAY8, 40, 20), tiny = NewImg(IL_TYPE_GRAY8, 2, 20);
    IL_IMAGE in[] = {a.get(), tiny.get()};
    int32_t order[] = {1, 2, 3, 4, 5, 6};
    IL_TILE_PARAM p = {3, 1, 2, order};
    IL_IMAGE out[6] = {};
    // 2 / 3 = 0 columns per tile, so the second image fails. The tiles already cut stay in out and
    // remain the caller's to free.
    EXPECT_EQ(IL_SplitPagesIntoTiles(in, out, &p), IL_ERR_MEMORY);
    for (int i = 0; i < 3; ++i) EXPECT_NE(out[i], nullptr);  // the first image's tiles stay
    for (int i = 3; i < 6; ++i) EXPECT_EQ(out[i], nullptr);
    for (IL_IMAGE t : out) IL_FreeImage(t);
}

}  // namespace
