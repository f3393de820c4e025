// Services the barcode detectors call: projections, candidate regions of
// linear barcodes, rectangle and image helpers, two-level replacement.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "test_proc_util.h"

namespace {

// The destructor releases the list, also when a check ends the test early. A list that was never
// filled stays null, which the release accepts. Each call needs a fresh record, since a list that
// is already set is refused.
struct Bands {
    int32_t count = 0;
    IL_PROJECT_INFO *list = nullptr;
    ~Bands() { IL_FreeProjection(&list); }
};

// Vertical bars of `bar` pixels, `gap` apart, in [x0, x1) x [y0, y1).
void Bars(IL_IMAGE img, int x0, int y0, int x1, int y1, int bar, int gap) {
    // Bars are counted from x0, so the first column is ink. From 300 to 900 with bars and gaps of
    // 6, the last bar starts at 888 and ends with column 893.
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if ((x - x0) % (bar + gap) < bar) Px(img, uint32_t(x), uint32_t(y)) = 0;
}

// A row belongs to a band when it has at least 3 ink pixels. Row 1 has 2 and so parts rows 0 and
// 2, and row 4 has exactly 3 and counts. The last band ends with the image, with no empty row
// after it.
TEST(BarcodeServices, RowProjectionBandsAndMinimum) {
    // Rows: 5 ink, 2 ink, 5 ink, empty, 3 ink (last row).
    auto img = GrayFromText({"#####.....", "##........", "#####.....", "..........", "###......."});
    Bands b;
    ASSERT_EQ(IL_GetProjection(img.get(), IL_PROJECTION_HORIZONTAL, nullptr, 3, &b.count, &b.list), 0);
    ASSERT_EQ(b.count, 3);
    EXPECT_EQ(b.list[0].count, 5);
    EXPECT_EQ(b.list[0].rect.top, 0);
    // The bottom of a row band is its last row, inclusive, while right is the image width,
    // exclusive. A caller that turns bands into areas has to treat the two differently.
    EXPECT_EQ(b.list[0].rect.bottom, 0);
    EXPECT_EQ(b.list[0].rect.right, 10);
    EXPECT_EQ(b.list[1].rect.top, 2);
    EXPECT_EQ(b.list[2].rect.top, 4);
    EXPECT_EQ(b.list[2].rect.bottom, 4);
    EXPECT_EQ(b.list[2].count, 3);
}

TEST(BarcodeServices, ProjectionOfWhiteAndBlackImages) {
    auto white = NewImg(IL_TYPE_GRAY8, 7, 5);
    FillGray(white.get(), 255);
    Bands none;
    // The start value shows that a page without ink leaves the count alone. Callers must look at
    // the list, or set the count themselves, before they use it.
    none.count = -1;
    EXPECT_EQ(IL_HorizontalProjection(white.get(), 0, &none.count, &none.list), 0);
    EXPECT_EQ(none.list, nullptr);
    EXPECT_EQ(none.count, -1);
    auto black = NewImg(IL_TYPE_GRAY8, 7, 5);
    FillGray(black.get(), 0);
    Bands rows, cols;
    ASSERT_EQ(IL_HorizontalProjection(black.get(), 0, &rows.count, &rows.list), 0);
    ASSERT_EQ(rows.count, 1);
    // The count of a band is the sum over its rows: 5 rows of 7 pixels make 35.
    EXPECT_EQ(rows.list[0].count, 35);
    EXPECT_EQ(rows.list[0].rect.left, 0);
    EXPECT_EQ(rows.list[0].rect.top, 0);
    EXPECT_EQ(rows.list[0].rect.right, 7);
    EXPECT_EQ(rows.list[0].rect.bottom, 4);
    ASSERT_EQ(IL_VerticalProjection(black.get(), 0, &cols.count, &cols.list), 0);
    ASSERT_EQ(cols.count, 1);
    // For columns the roles are exchanged: right is the last column, 6, and bottom is the height,
    // 5.
    EXPECT_EQ(cols.list[0].rect.right, 6);
    EXPECT_EQ(cols.list[0].rect.bottom, 5);
}

// The single ink pixel is in the top row of the picture, which is the last row in memory. The band
// must report row 0.
TEST(BarcodeServices, ProjectionOfBottomUpImageCountsFromThePictureTop) {
    auto img = NewImg(IL_TYPE_GRAY8, 4, 4, 100, IL_FLAG_PAD4 | IL_FLAG_BOTTOMUP);
    FillGray(img.get(), 255);
    Px(img.get(), 1, 0) = 0;  // picture row 0
    Bands b;
    ASSERT_EQ(IL_HorizontalProjection(img.get(), 0, &b.count, &b.list), 0);
    ASSERT_EQ(b.count, 1);
    EXPECT_EQ(b.list[0].rect.top, 0);
}

// Two codes are in use: -32765 for an argument of the wrong kind and -1 for an area that does not
// fit the image.
TEST(BarcodeServices, ProjectionRefusesBadArguments) {
    auto rgb = NewImg(IL_TYPE_RGB24, 4, 4);
    auto gray = NewImg(IL_TYPE_GRAY8, 1, 1);
    FillGray(gray.get(), 255);
    Bands b;
    EXPECT_EQ(IL_GetProjection(rgb.get(), 0, nullptr, 0, &b.count, &b.list), -32765);
    EXPECT_EQ(IL_GetProjection(nullptr, 0, nullptr, 0, &b.count, &b.list), -32765);
    EXPECT_EQ(IL_GetProjection(gray.get(), 2, nullptr, 0, &b.count, &b.list), -32765);
    const IL_RECT outside{0, 0, 5, 5};
    EXPECT_EQ(IL_GetProjection(gray.get(), 0, &outside, 0, &b.count, &b.list), -1);
    IL_PROJECT_INFO held{};
    // The occupied pointer leads to a local record, so the call has to refuse it without releasing
    // it.
    IL_PROJECT_INFO *occupied = &held;
    EXPECT_EQ(IL_GetProjection(gray.get(), 0, nullptr, 0, &b.count, &occupied), -32765);
    EXPECT_EQ(IL_GetProjection(gray.get(), 1, nullptr, 0, &b.count, &b.list), 0);  // 1 x 1 white
    EXPECT_EQ(b.list, nullptr);
}

// Low edges stop at 0 and high edges at the last pixel: 5 - 10 becomes 0 and 95 + 10 becomes 99
// for a width of 100. With width and height 0 there is no upper limit, so 105 stays.
TEST(BarcodeServices, RectInflateClipped) {
    struct Case {
        IL_RECT in;
        int mx, my, w, h;
        IL_RECT out;
    } cases[] = {
        {{5, 5, 95, 95}, 10, 10, 100, 100, {0, 0, 99, 99}},
        {{5, 5, 95, 95}, 10, 10, 0, 0, {0, 0, 105, 105}},
        {{20, 30, 40, 50}, 1, 2, 100, 100, {19, 28, 41, 52}},
    };
    for (const auto &c : cases) {
        const IL_RECT r = IL_RectInflateClipped(c.in, c.mx, c.my, c.w, c.h);
        EXPECT_EQ(r.left, c.out.left);
        EXPECT_EQ(r.top, c.out.top);
        EXPECT_EQ(r.right, c.out.right);
        EXPECT_EQ(r.bottom, c.out.bottom);
    }
    auto img = NewImg(IL_TYPE_GRAY8, 3, 2);
    EXPECT_EQ(IL_GetWidth(img.get()), 3u);
    EXPECT_EQ(IL_GetHeight(img.get()), 2u);
    EXPECT_EQ(IL_GetWidth(nullptr), 0u);
    EXPECT_EQ(IL_GetHeight(nullptr), 0u);
}

// Green is 20, below the threshold of 100, while red and blue are 200. Mode 0 turns green to 0 and
// mode 1 to 255, so in mode 1 green is not judged by its own value.
TEST(BarcodeServices, ThresholdReplaceColourModes) {
    for (int mode : {0, 1}) {
        auto img = NewImg(IL_TYPE_RGB24, 1, 1);
        Px(img.get(), 0, 0, 0) = 200;
        Px(img.get(), 0, 0, 1) = 20;
        Px(img.get(), 0, 0, 2) = 200;
        ASSERT_EQ(IL_ThresholdReplace(img.get(), 100, 0, 255, mode), 0);
        EXPECT_EQ(Px(img.get(), 0, 0, 1), mode == 1 ? 255 : 0) << mode;
    }
    auto gray = NewImg(IL_TYPE_GRAY8, 1, 1);
    // A threshold outside 0 to 255 has its own code, apart from the one for a wrong or null image.
    EXPECT_EQ(IL_ThresholdReplace(gray.get(), 256, 0, 255, 0), -32767);
    EXPECT_EQ(IL_ThresholdReplace(gray.get(), -1, 0, 255, 0), -32767);
    auto bw = NewImg(IL_TYPE_BW, 1, 1);
    EXPECT_EQ(IL_ThresholdReplace(bw.get(), 100, 0, 255, 0), -32765);
    EXPECT_EQ(IL_ThresholdReplace(nullptr, 100, 0, 255, 0), -32765);
}

// With width 10 and n = 4, runs may start at columns 0 to 5. From column 0 the next ink is 3 away
// and the gap is filled; from column 3 it is 5 away and the gap stays.
TEST(BarcodeServices, GapClosingAndTransitionDensity) {
    auto img = GrayFromText({"#..#....#.", "#.........", "#.#.#.#.#."});
    ASSERT_EQ(IL_CloseHorizontalGaps(img.get(), 4), 0);
    // Gap of 2 closed, gap of 4 kept; positions from width - n on are not starts.
    EXPECT_EQ(Px(img.get(), 1, 0), 0);
    EXPECT_EQ(Px(img.get(), 2, 0), 0);
    EXPECT_EQ(Px(img.get(), 4, 0), 255);
    EXPECT_EQ(Px(img.get(), 1, 1), 255);
    auto row = GrayFromText({"#.#."});
    EXPECT_EQ(IL_RowTransitionDensity(row.get()), 2.0);
    auto one = NewImg(IL_TYPE_GRAY8, 1, 1);
    Px(one.get(), 0, 0) = 0;
    EXPECT_EQ(IL_RowTransitionDensity(one.get()), 0.0);
    auto rgb = NewImg(IL_TYPE_RGB24, 2, 2);
    // The density has no error code: a colour image answers 0.0, just like a page without
    // transitions.
    EXPECT_EQ(IL_RowTransitionDensity(rgb.get()), 0.0);
    EXPECT_EQ(IL_CloseHorizontalGaps(rgb.get(), 3), -32765);
    EXPECT_EQ(IL_CloseHorizontalGaps(one.get(), 5), 0);  // n beyond the width: unchanged
}

// Long noisy rows against the rule itself: from each 0 before width - n, the
// nearest 0 among the next n - 1 pixels closes the run between them.
TEST(BarcodeServices, GapClosingFollowsItsRuleOnLongRows) {
    // A fixed seed gives the same rows on each run, so a failure can be repeated.
    uint32_t seed = 7;
    // The product wraps at 32 bits, which is defined for unsigned values. The upper half is used
    // because the low bits of such a generator repeat after few steps.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
    // The values include the limits: with 2 only direct neighbours count, so nothing changes; with
    // 299 only column 0 can start a run; with 300 none can.
    for (int32_t n : {2, 3, 5, 30, 299, 300})
        for (uint32_t dark : {1u, 3u, 7u}) {
            const uint32_t w = 300, h = 3;
            auto img = NewImg(IL_TYPE_GRAY8, w, h);
            // About 1, 3 or 7 pixels in ten become ink. The others are 1 to 255, never 0, so
            // near-black pixels must be treated as paper.
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x) Px(img.get(), x, y) = next() % 10 < dark ? 0 : uint8_t(1 + next() % 255);
            std::vector<std::vector<uint8_t>> want(h);
            for (uint32_t y = 0; y < h; ++y) {
                // The expected rows are copied before the call, because the image is changed in
                // place. Only the w pixels of a row are taken, not its padding.
                want[y].assign(IL_Row(img.get(), y), IL_Row(img.get(), y) + w);
                uint8_t *p = want[y].data();
                for (int32_t x = 0; n > 1 && x < int32_t(w) - n; ++x)
                    for (int32_t d = 1; p[x] == 0 && d < n; ++d)
                        if (p[x + d] == 0) {
                            // The fill happens in the row that is still being read. That does no
                            // harm: from a filled pixel the next 0 is one step away, so nothing
                            // more is written.
                            std::fill(p + x, p + x + d, uint8_t(0));
                            break;
                        }
            }
            ASSERT_EQ(IL_CloseHorizontalGaps(img.get(), n), 0);
            for (uint32_t y = 0; y < h; ++y)
                EXPECT_TRUE(std::equal(want[y].begin(), want[y].end(), IL_Row(img.get(), y))) << "n " << n << " row " << y;
        }
}

// The bright paper advances 3 pixels from each side and then draws back. A stroke of 6 is used up
// and cannot return, while of a stroke of 8 two columns remain and grow back to full width.
TEST(BarcodeServices, MorphCloseDropsThinDarkStrokes) {
    auto img = NewImg(IL_TYPE_GRAY8, 40, 40);
    FillGray(img.get(), 255);
    for (uint32_t y = 5; y < 35; ++y) {
        for (uint32_t x = 5; x < 11; ++x) Px(img.get(), x, y) = 0;   // 6 wide: goes
        for (uint32_t x = 20; x < 28; ++x) Px(img.get(), x, y) = 0;  // 8 wide: stays
    }
    IL_IMAGE out = nullptr;
    ASSERT_EQ(IL_MorphClose(img.get(), 3, 3, &out), 0);
    // The wrapper takes ownership, but out keeps its value, and the last call of the test uses
    // that as an occupied slot.
    ImagePtr o(out);
    EXPECT_EQ(Px(o.get(), 8, 20), 255);
    EXPECT_EQ(Px(o.get(), 24, 20), 0);
    IL_IMAGE none = nullptr;
    EXPECT_EQ(IL_MorphClose(img.get(), 0, 3, &none), -32765);
    EXPECT_EQ(IL_MorphClose(img.get(), 3, 3, &out), -32765);  // out already set
}

// With a count of 0 the list is left as it is, pointer included. Here that pointer leads to a
// local rectangle, which must not be released.
TEST(BarcodeServices, FreeRectListLeavesAnEmptyList) {
    IL_RECT r{};
    IL_CANDIDATE_REGION_LIST list{0, &r, 0};
    IL_FreeRectList(&list);
    // The test macros take their arguments by reference, which a packed field does not allow, so
    // the pointer is copied to a local first.
    const IL_RECT *kept = list.rects;  // packed: read by value
    EXPECT_EQ(kept, &r);
    IL_FreeRectList(nullptr);
}

// The braces clear every field, and only those that the region search needs here are set. Both
// candidate tests share these values.
IL_CANDIDATE_PARAM Settings() {
    IL_CANDIDATE_PARAM p{};
    p.size = 36;
    p.merge_distance = 30;
    p.jump_times = 20.0;
    p.threshold = {30, -20, 30, 1, 0, 0, {}};
    return p;
}

TEST(BarcodeServices, CandidateRegionsOfBarsInPagePixels) {
    // 600 dpi: the coarse mask is 100 dpi, the scale 6.
    auto page = NewImg(IL_TYPE_GRAY8, 1200, 900, 600);
    FillGray(page.get(), 255);
    // Each bar and each gap is 6 pixels wide, one pixel of the coarse mask at scale 6.
    Bars(page.get(), 300, 300, 900, 600, 6, 6);
    const IL_CANDIDATE_PARAM p = Settings();
    IL_CANDIDATE_REGION_LIST list{};
    ASSERT_EQ(IL_FindCandidateRegions(page.get(), &p, &list), 0);
    ASSERT_EQ(list.count, 1);
    const IL_RECT r = list.rects[0];
    // The region must contain all the ink, whose last column is 893, and may reach at most 36
    // pixels past 894, or six mask pixels.
    EXPECT_LE(r.left, 300);
    EXPECT_LE(r.top, 300);
    EXPECT_GE(r.right, 894);
    EXPECT_GE(r.bottom, 599);
    EXPECT_LE(r.right, 930);
    // Mask positions are multiplied by 6 on the way back to the page, so the left edge is a
    // multiple of 6.
    EXPECT_EQ(r.left % 6, 0);
    // A list with entries is released and its pointer set to null, unlike the empty list in the
    // test above.
    IL_FreeRectList(&list);
    const IL_RECT *freed = list.rects;
    EXPECT_EQ(freed, nullptr);
}

TEST(BarcodeServices, CandidateRegionsOfBlankAndTinyPages) {
    const IL_CANDIDATE_PARAM p = Settings();
    // A page without bars is a success with no regions, even at 1 x 1, as long as the resolution
    // of 100 dpi leaves the mask at least one pixel.
    for (auto [w, h, type, dpi] : {std::tuple{600u, 400u, IL_TYPE_GRAY8, 300u}, {1u, 1u, IL_TYPE_GRAY8, 100u},
                                   {1u, 1u, IL_TYPE_RGB24, 100u}}) {
        auto page = NewImg(type, w, h, dpi);
        FillGray(page.get(), 255);
        IL_CANDIDATE_REGION_LIST list{};
        EXPECT_EQ(IL_FindCandidateRegions(page.get(), &p, &list), 0) << w;
        EXPECT_EQ(list.count, 0);
        const IL_RECT *none = list.rects;
        EXPECT_EQ(none, nullptr);
    }
    // A 1 x 1 page at 300 dpi has no 100-dpi mask; 1-bit pages have no gray form.
    auto tiny = NewImg(IL_TYPE_GRAY8, 1, 1, 300);
    IL_CANDIDATE_REGION_LIST list{};
    // One pixel at 300 dpi is a third of a pixel at 100 dpi, so no mask can be made and the search
    // fails with -1.
    EXPECT_EQ(IL_FindCandidateRegions(tiny.get(), &p, &list), -1);
    auto bw = NewImg(IL_TYPE_BW, 8, 8, 300);
    EXPECT_NE(IL_FindCandidateRegions(bw.get(), &p, &list), 0);
    const IL_RECT *untouched = list.rects;
    EXPECT_EQ(untouched, nullptr);
    EXPECT_EQ(IL_FindCandidateRegions(nullptr, &p, &list), -32765);
    EXPECT_EQ(IL_FindCandidateRegions(bw.get(), nullptr, &list), -32765);
    EXPECT_EQ(IL_FindCandidateRegions(bw.get(), &p, nullptr), -32765);
}

}  // namespace

namespace {

// One record goes through its whole life here: created empty, grown to 3, cut to 1 and released.
// Entries that remain must keep their address and their text.
TEST(BarcodeRecords, ResultCreateResizeFree) {
    IL_BARCODE_RESULT *r = nullptr;
    ASSERT_EQ(IL_BarcodeResultCreate(&r, 0), 0);
    EXPECT_EQ(r->uiSize, 16u);
    EXPECT_EQ(r->uiBarcodeNum, 0u);
    EXPECT_EQ(static_cast<const void *>(r->ppEntries), nullptr);
    EXPECT_EQ(IL_BarcodeResultCreate(&r, 1), -32765);  // out already set
    // A size of 0 is refused for a resize, although a record may be created with 0 entries.
    EXPECT_EQ(IL_BarcodeResultResize(&r, 0), -32765);
    ASSERT_EQ(IL_BarcodeResultResize(&r, 3), 0);
    ASSERT_EQ(r->uiBarcodeNum, 3u);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(r->ppEntries[i]->uiSize, 48u);
    // The buffers are made with new[], because from here on they belong to the record, which
    // releases them with its entries. Entry 1 gets none, so null buffers are covered too.
    r->ppEntries[0]->pszText = new char[3]{'A', 'B', 0};
    r->ppEntries[2]->pszText = new char[2]{'C', 0};
    r->ppEntries[2]->pRawData = new uint8_t[1]{7};
    IL_BARCODE_RESULT_ENTRY *first = r->ppEntries[0];
    ASSERT_EQ(IL_BarcodeResultResize(&r, 1), 0);  // frees entry 2 with its buffers (ASan checks)
    EXPECT_EQ(static_cast<const void *>(r->ppEntries[0]), first);
    EXPECT_STREQ(static_cast<const char *>(r->ppEntries[0]->pszText), "AB");
    // Asking for the size it already has succeeds.
    EXPECT_EQ(IL_BarcodeResultResize(&r, 1), 0);
    IL_BarcodeResultFree(&r);
    EXPECT_EQ(r, nullptr);
    // The release sets the pointer to null, so a second one finds nothing to do; a null address is
    // accepted as well.
    IL_BarcodeResultFree(&r);
    IL_BarcodeResultFree(nullptr);
    EXPECT_EQ(IL_BarcodeResultCreate(nullptr, 1), -32765);
}

TEST(BarcodeRecords, RequestsAndLocationLists) {
    IL_BARCODE_INPUT *in = nullptr;
    ASSERT_EQ(IL_BarcodeInputCreate(&in, nullptr), 0);
    EXPECT_EQ(in->uiSize, 60u);
    EXPECT_EQ(in->bAllTypes, 1);
    EXPECT_EQ(in->uiTypeNum, 0u);
    EXPECT_EQ(static_cast<const void *>(in->pszConfig), nullptr);
    // This array comes from malloc, unlike the text buffers of a result, which come from new[].
    // The way of allocating has to match the way each record releases its fields.
    in->pTypes = static_cast<int32_t *>(malloc(2 * sizeof(int32_t)));
    EXPECT_EQ(IL_BarcodeInputCreate(&in, nullptr), -32765);
    IL_BarcodeInputFree(&in, 1);
    EXPECT_EQ(in, nullptr);

    IL_BARCODE_REQUEST *rq = nullptr;
    ASSERT_EQ(IL_BarcodeRequestCreate(&rq), 0);
    EXPECT_EQ(rq->uiSize, 16u);
    EXPECT_EQ(rq->iType, 100);
    EXPECT_EQ(static_cast<const void *>(rq->pImage), nullptr);
    EXPECT_EQ(IL_BarcodeRequestCreate(&rq), -32765);
    // Calling release gives up the ownership of the image, so that freeing the request can free
    // the image with it.
    rq->pImage = NewImg(IL_TYPE_GRAY8, 4, 4).release();
    IL_BarcodeRequestFree(&rq, 1);
    EXPECT_EQ(rq, nullptr);

    IL_BARCODE_LOCATION_LIST *l = nullptr;
    ASSERT_EQ(IL_BarcodeLocationsCreate(&l), 0);
    EXPECT_EQ(l->uiSize, 16u);
    EXPECT_EQ(l->uiCount, 0u);
    EXPECT_EQ(static_cast<const void *>(l->pRects), nullptr);
    // The rectangles are allocated with new[], and the list takes them over and releases them with
    // itself.
    l->pRects = new IL_RECT[2]{};
    l->uiCount = 2;
    IL_BarcodeLocationsFree(&l);
    EXPECT_EQ(l, nullptr);
    IL_BarcodeLocationsFree(&l);
}

// Callers reach these functions by their number in the table, so a slot must not move. The checks
// compare addresses, not just behaviour.
TEST(BarcodeRecords, TableSlotsAndReservedAnswers) {
    void *const *t = IL_GetFunctionTable();
    EXPECT_EQ(t[191], reinterpret_cast<void *>(&IL_BarcodeRequestCreate));
    EXPECT_EQ(t[192], reinterpret_cast<void *>(&IL_BarcodeRequestFree));
    EXPECT_EQ(t[193], reinterpret_cast<void *>(&IL_BarcodeLocationsFree));
    EXPECT_EQ(t[205], reinterpret_cast<void *>(&IL_BarcodeResultFree));
    using Fixed = int (*)();
    // These slots hold functions that only give a fixed answer: 0 for two of them and -32766 for
    // the others.
    for (int s : {122, 123}) EXPECT_EQ(reinterpret_cast<Fixed>(t[s])(), 0) << s;
    for (int s : {168, 169, 170, 171, 172, 213, 239}) EXPECT_EQ(reinterpret_cast<Fixed>(t[s])(), -32766) << s;
    // Slot 240 frees a record with two new[] arrays at offsets 20 and 32.
    auto *rec = static_cast<unsigned char *>(::operator new(48));
    memset(rec, 0, 48);
    // One array is allocated and the other is null, so the release has to cope with both.
    char *a = new char[5], *b = nullptr;
    // Offset 20 is not a multiple of 8, so the pointer is copied bytewise and not stored through a
    // cast, which would need an aligned address.
    memcpy(rec + 20, &a, sizeof a);
    memcpy(rec + 32, &b, sizeof b);
    void *p = rec;
    EXPECT_EQ(reinterpret_cast<int (*)(void **)>(t[240])(&p), 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(IL_ReservedFree240(nullptr), 0);
    // The first release has set p to null, and a second one on the same slot still answers 0.
    EXPECT_EQ(IL_ReservedFree240(&p), 0);
}

}  // namespace
