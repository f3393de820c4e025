// Thresholds, masks and the storing of cleaned pages of the customer analyses.
#include <gtest/gtest.h>

#include <algorithm>

#include "test_proc_util.h"

namespace {

// The cast through uint32_t stops a negative a from sign-extending into the upper half, which
// belongs to b. The calls below pass left or right as a and top or bottom as b.
uint64_t Word(int32_t a, int32_t b) { return uint64_t(uint32_t(a)) | uint64_t(uint32_t(b)) << 32; }

// Levels as a scanner gives them: a few steps of noise around the printed value.
uint8_t Jitter(uint8_t v, uint32_t x, uint32_t y) { return uint8_t(std::clamp(int(v) + int((x * 7 + y * 13) % 5) - 2, 0, 255)); }

// A page in vertical stripes of the given levels.
ImagePtr Stripes(const std::vector<uint8_t> &levels, uint32_t stripe, uint32_t h, int type = IL_TYPE_GRAY8) {
    // The width follows from the levels: three levels at stripe 20 give 60 columns, and x / stripe
    // picks the level, so column 45 takes the third.
    ImagePtr img = NewImg(type, uint32_t(levels.size()) * stripe, h, 300);
    const int K = type == IL_TYPE_RGB24 ? 3 : 1;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < levels.size() * stripe; ++x)
            for (int k = 0; k < K; ++k) Px(img.get(), x, y, k) = Jitter(levels[x / stripe], x, y);
    return img;
}

}  // namespace

TEST(CustThresholds, LevelInsideARectangle) {
    ImagePtr img = Stripes({40, 210, 90}, 20, 30);
    uint8_t level = 7;
    EXPECT_EQ(IL_ThresholdLevelInRect(img.get(), 0, 3, Word(0, 0), Word(60, 30), 0, &level, nullptr), 0);
    EXPECT_EQ(level, 128);  // any other method: 128 whatever the pixels
    level = 7;
    // The rectangle ends at column 40 and so covers the 40 and 210 stripes but not the 90 one. A
    // usable cut has to fall between those two levels.
    ASSERT_EQ(IL_ThresholdLevelInRect(img.get(), 0, 2, Word(0, 0), Word(40, 30), 0, &level, nullptr), 0);
    EXPECT_GE(level, 40);
    EXPECT_LT(level, 210);
    IL_IMAGE out = nullptr;
    // Columns 10 to 49 are cut out, so output column 5 is page column 15 (level 40, black) and
    // output column 15 is page column 25 (level 210, white).
    ASSERT_EQ(IL_ThresholdLevelInRect(img.get(), 0, 1, Word(10, 0), Word(50, 30), 1, &level, &out), 0);
    ImagePtr bin(out);
    ASSERT_NE(bin, nullptr);
    EXPECT_EQ(bin->block->width, 40u);
    EXPECT_EQ(Px(bin.get(), 5, 5), 0);
    EXPECT_EQ(Px(bin.get(), 15, 5), 255);
    EXPECT_EQ(IL_ThresholdLevelInRect(img.get(), 0, 2, Word(0, 0), Word(40, 30), 0, nullptr, nullptr), -32767);
    EXPECT_EQ(IL_ThresholdLevelInRect(nullptr, 0, 2, Word(0, 0), Word(40, 30), 0, &level, nullptr), -32767);
}

TEST(CustThresholds, ValleyBetweenTheTwoLowerLevels) {
    // Three levels: the cut lies between the darkest and the middle one.
    for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24}) {
        ImagePtr img = Stripes({30, 120, 220}, 40, 40, type);
        IL_IMAGE out = nullptr;
        // The samples at 20, 60 and 100 are the middles of the 40-pixel stripes. Level 120 must
        // turn white together with 220, which a cut between the two upper levels would not give.
        ASSERT_EQ(IL_BinarizeAtValley(img.get(), &out, nullptr, 1.0), 0);
        ImagePtr bin(out);
        EXPECT_EQ(Px(bin.get(), 20, 20), 0);
        EXPECT_EQ(Px(bin.get(), 60, 20), 255);
        EXPECT_EQ(Px(bin.get(), 100, 20), 255);
    }
    ImagePtr two = Stripes({30, 220}, 40, 40);
    IL_IMAGE out = nullptr;
    // With two levels there is no second valley to choose from: the call fails and leaves out
    // null.
    EXPECT_EQ(IL_BinarizeAtValley(two.get(), &out, nullptr, 1.0), -32767);
    EXPECT_EQ(out, nullptr);
}

TEST(CustThresholds, LandscapeMasks) {
    // A block and a speck: the second mask loses the speck, keeps the block.
    ImagePtr img = Stripes({230}, 120, 80, IL_TYPE_RGB24);
    for (uint32_t y = 20; y < 60; ++y)
        for (uint32_t x = 20; x < 60; ++x)
            for (int k = 0; k < 3; ++k) Px(img.get(), x, y, k) = Jitter(20, x, y);
    for (int k = 0; k < 3; ++k) Px(img.get(), 90, 40, k) = 20;
    // Both outputs are optional, and asking for neither still succeeds.
    EXPECT_EQ(IL_PrepareLandscapeMasks(img.get(), nullptr, nullptr, 1.0), 0);
    IL_IMAGE first = nullptr, second = nullptr;
    ASSERT_EQ(IL_PrepareLandscapeMasks(img.get(), &first, &second, 1.0), 0);
    ImagePtr a(first), b(second);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(Px(a.get(), 90, 40), 0);
    EXPECT_EQ(Px(b.get(), 90, 40), 255);
    EXPECT_EQ(Px(b.get(), 40, 40), 0);
    // A page no gray conversion takes is a failure, not an empty success.
    ImagePtr odd = NewImg(IL_TYPE_RGB16, 40, 40);
    // The mask that first pointed to now belongs to a, so the pointer is cleared before it can
    // show that a failed call stores nothing.
    first = nullptr;
    EXPECT_EQ(IL_PrepareLandscapeMasks(odd.get(), &first, nullptr, 1.0), -32767);
    EXPECT_EQ(first, nullptr);
}

TEST(CustStoring, RegionOutputsTurnRectanglesOnlyWithAFieldImage) {
    ImagePtr page = Stripes({40, 120, 220}, 40, 60, IL_TYPE_RGB24);
    ImagePtr mask = NewImg(IL_TYPE_GRAY8, 120, 60, 300);
    FillGray(mask.get(), 0);
    // Column 100 lies in the 220 stripe, whose noise reaches 222 at most. A value of 255 there can
    // therefore come only from the mask.
    for (uint32_t y = 0; y < 60; ++y) Px(mask.get(), 100, y) = 255;
    const IL_RECT A{1, 2, 11, 12}, B{10, 10, 110, 50}, C{0, 0, 5, 5};
    for (bool field : {false, true}) {
        IL_IMAGE page_out = nullptr, field_out = nullptr;
        IL_CUST_DISPATCH_RESULT r{};
        r.pageOut = &page_out;
        r.fieldOut = field ? &field_out : nullptr;
        r.rectA = A, r.rectB = B, r.rectC = C, r.rotated = 1;
        const int rc = IL_BuildRegionOutputs(page.get(), mask.get(), 255, &r, 1.0);
        // The raw outputs go into their holders before rc is asserted, because ASSERT_EQ returns
        // from the test at once when it fails.
        ImagePtr p(page_out), f(field_out);
        ASSERT_EQ(rc, 0);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(Px(p.get(), 100, 5), 255);  // masked white
        EXPECT_NEAR(Px(p.get(), 10, 5), 40, 2);
        const IL_RECT b = r.rectB, a = r.rectA;
        // Although rotated is set, the rectangles keep their values when no field image is asked
        // for.
        if (!field) {
            EXPECT_EQ(b.left, 10);
            EXPECT_EQ(a.bottom, 12);
            continue;
        }
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->block->type, uint32_t(IL_TYPE_RGB24));
        EXPECT_EQ(Px(f.get(), 20, 30), 0);    // the field binarised in place
        EXPECT_EQ(Px(f.get(), 60, 30), 255);
        EXPECT_NEAR(Px(f.get(), 5, 5), 40, 2);  // outside it: the masked page
        // A half turn maps left to 120 - right and top to 60 - bottom. B sits centrally and lands
        // on itself, so it is A that shows the turn: {1, 2, 11, 12} becomes {109, 48, 119, 58}.
        EXPECT_EQ(b.right, 120 - 10);
        EXPECT_EQ(b.top, 60 - 50);
        EXPECT_EQ(a.left, 120 - 11);
        EXPECT_EQ(a.bottom, 60 - 2);
    }
}

TEST(CustStoring, BandMaskAndTopDownCrop) {
    ImagePtr page = Stripes({20, 235}, 10, 12, IL_TYPE_RGB24);
    IL_IMAGE out = nullptr;
    // The mask has the opposite polarity to the binarised pages above: dark pixels become 255 and
    // light ones 0.
    ASSERT_EQ(IL_MarkMaskOfBand(page.get(), &out), 0);
    ImagePtr m(out);
    EXPECT_EQ(Px(m.get(), 3, 3), 255);  // ink
    EXPECT_EQ(Px(m.get(), 15, 3), 0);

    ImagePtr up = NewImg(IL_TYPE_GRAY8, 9, 7, 100, IL_FLAG_PAD4 | IL_FLAG_BOTTOMUP);
    FillPattern(up.get());
    out = nullptr;
    ASSERT_EQ(IL_CropBand(up.get(), Word(2, 1), Word(8, 6), &out), 0);
    ImagePtr c(out);
    // The source is stored bottom-up but the crop is top-down, so its stored row 0 and its picture
    // row 0 must hold the same pixels.
    EXPECT_EQ(c->flags & IL_FLAG_BOTTOMUP, 0u);
    ASSERT_EQ(c->block->height, 5u);
    EXPECT_EQ(PictureRow(c.get(), 0)[0], PictureRow(up.get(), 1)[2]);
    EXPECT_EQ(StoredRowOf(c.get(), 0)[0], PictureRow(up.get(), 1)[2]);
    out = nullptr;
    // Column 20 is beyond the 9-pixel width, so nothing is left to crop. This has its own code,
    // -1.
    EXPECT_EQ(IL_CropBand(up.get(), Word(20, 1), Word(28, 6), &out), -1);
}

TEST(CustStoring, RowTransitionDensity) {
    ImagePtr row = GrayFromText({"#.#."});
    // The row changes value three times but scores 2, which fits its two steps from ink to paper.
    EXPECT_DOUBLE_EQ(IL_RowTransitionDensity(row.get()), 2.0);
    ImagePtr two = GrayFromText({"#.#.", "...."});
    // The score is averaged over the rows: 2 and 0 give 1.0.
    EXPECT_DOUBLE_EQ(IL_RowTransitionDensity(two.get()), 1.0);
    ImagePtr thin = GrayFromText({"#", ".", "#"});
    // A row one pixel wide has no neighbouring pair, and changes between rows do not count.
    EXPECT_DOUBLE_EQ(IL_RowTransitionDensity(thin.get()), 0.0);
}
