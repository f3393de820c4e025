// Noise and speck removal: speck sizes by resolution, colour types, the
// repainting rule, colour fringes, the sigma filter and errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "test_proc_util.h"

namespace {

// White page with black squares of the given sizes side by side.
ImagePtr Squares(int type, uint32_t dpi, const std::vector<int> &sizes) {
    // Square i starts at x = 20 + 40 * i, y = 20, the same origin SquareGone reads, so the two
    // must change together. Sides have to stay below 40: a larger square would touch its neighbour
    // and the two would count as one speck.
    ImagePtr img = NewImg(type, 40 * uint32_t(sizes.size()) + 20, 60, dpi);
    FillGray(img.get(), 255);
    for (size_t i = 0; i < sizes.size(); ++i)
        for (int y = 0; y < sizes[i]; ++y)
            for (int x = 0; x < sizes[i]; ++x)
                for (int k = 0; k < (type == IL_TYPE_RGB24 ? 3 : 1); ++k) Px(img.get(), uint32_t(20 + 40 * i + x), uint32_t(20 + y), k) = 0;
    return img;
}

// One pixel that is not pure white is enough to return false, so a square that was only partly
// erased counts as kept.
bool SquareGone(IL_IMAGE img, size_t i, int size) {
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            if (Px(img, uint32_t(20 + 40 * i + x), uint32_t(20 + y)) != 255) return false;
    return true;
}

}  // namespace

// The expected limits agree with the first size argument times the whole hundreds of dpi: 3 x 3 =
// 9 at 300 dpi, 3 x 1 = 3 at 150 dpi and 3 x 2 = 6 at 200 dpi. Each row therefore puts one square
// exactly on the limit and one a pixel above it.
TEST(ProcDenoise, SpeckSizeScalesWithResolution) {
    struct Case {
        int type;
        uint32_t dpi;
        std::vector<int> removed, kept;
    } cases[] = {
        {IL_TYPE_GRAY8, 300, {1, 5, 9}, {10, 14}},
        {IL_TYPE_GRAY8, 150, {1, 3}, {4, 9}},
        {IL_TYPE_RGB24, 200, {2, 6}, {7, 12}},
    };
    for (const Case &c : cases) {
        // The removed sizes come first, so a square's index alone tells what is expected. At 150
        // dpi the list is {1, 3, 4, 9}: indices 0 and 1 must be gone, 2 and 3 must still be there.
        std::vector<int> all = c.removed;
        all.insert(all.end(), c.kept.begin(), c.kept.end());
        ImagePtr img = Squares(c.type, c.dpi, all);
        IL_IMAGE out = nullptr;
        ASSERT_EQ(IL_Denoise(img.get(), &out, 3, 3, 5), 0);
        ImagePtr po(out);
        EXPECT_EQ(int(out->block->type), c.type);
        for (size_t i = 0; i < all.size(); ++i)
            EXPECT_EQ(SquareGone(out, i, all[i]), i < c.removed.size()) << c.dpi << " dpi, square " << all[i];
    }
}

// Checks which type each input type comes back as: black-and-white and 48-bit colour keep theirs,
// a palette page becomes 8-bit gray, and a 16-bit gray page becomes 24-bit colour.
TEST(ProcDenoise, OtherColourTypes) {
    ImagePtr bw = NewImg(IL_TYPE_BW, 64, 20, 100);
    FillGray(bw.get(), 0xFF);  // all white
    // A byte holds eight pixels with the leftmost in the top bit, and a set bit is white. Byte 1
    // covers x = 8 to 15, and 0x7F clears just its first bit; after the cleaning the byte must
    // read 0xFF again.
    IL_Row(bw.get(), 5)[1] = 0x7F;  // one black pixel at x = 8
    // At 100 dpi and size 3 a block spanning 8 pixels is too large to be a speck, so its rows stay
    // black.
    for (uint32_t y = 10; y < 18; ++y) IL_Row(bw.get(), y)[4] = 0x00;  // 8 x 8 block at x = 32
    IL_IMAGE out = nullptr;
    ASSERT_EQ(IL_Denoise(bw.get(), &out, 3, 3, 5), 0);
    ImagePtr po(out);
    ASSERT_EQ(int(out->block->type), IL_TYPE_BW);
    EXPECT_EQ(IL_Row(out, 5)[1], 0xFF);
    EXPECT_EQ(IL_Row(out, 12)[4], 0x00);
    ImagePtr pal = NewImg(IL_TYPE_PAL8, 10, 10);
    IL_IMAGE g = nullptr;
    ASSERT_EQ(IL_Denoise(pal.get(), &g, 2, 3, 5), 0);
    ImagePtr pg(g);
    EXPECT_EQ(int(g->block->type), IL_TYPE_GRAY8);
    ImagePtr g16 = NewImg(IL_TYPE_GRAY16, 10, 10);
    // The record starts with its own size; the other three numbers are the same ones IL_Denoise
    // takes as plain arguments.
    const IL_SPECK_PARAM sp = {sizeof(IL_SPECK_PARAM), 3, 3, 5};
    IL_IMAGE c = nullptr;
    ASSERT_EQ(IL_RemoveSmallSpecks(g16.get(), &c, &sp), 0);
    ImagePtr pc(c);
    EXPECT_EQ(int(c->block->type), IL_TYPE_RGB24);
    ImagePtr c48 = NewImg(IL_TYPE_RGB48, 30, 30, 100);
    // A row has 30 pixels of three 16-bit samples, hence 90. The level 60000 instead of 65535 lets
    // the last check tell a repaint from the surrounding page apart from a fill with full white.
    for (uint32_t y = 0; y < 30; ++y)
        for (uint32_t x = 0; x < 90; ++x) reinterpret_cast<uint16_t *>(IL_Row(c48.get(), y))[x] = 60000;
    for (int k = 0; k < 3; ++k) reinterpret_cast<uint16_t *>(IL_Row(c48.get(), 15))[15 * 3 + k] = 0;
    IL_IMAGE d48 = nullptr;
    ASSERT_EQ(IL_Denoise(c48.get(), &d48, 2, 3, 5), 0);
    ImagePtr pd(d48);
    ASSERT_EQ(int(d48->block->type), IL_TYPE_RGB48);
    // Sample 45 is the first channel of pixel 15 (15 * 3), the middle of the dot set to 0 above.
    EXPECT_EQ(reinterpret_cast<uint16_t *>(IL_Row(d48, 15))[45], 60000);
}

TEST(ProcDenoise, RepaintRuleAtTheLeftEdge) {
    // A 3 x 3 speck in the first columns: pixels without a background
    // neighbour take the row's last value, 0 at the start of a row.
    ImagePtr img = GrayFromText({"###.....", "###.....", "###.....", "........", "........"});
    IL_IMAGE out = nullptr;
    ASSERT_EQ(IL_Denoise(img.get(), &out, 3, 3, 5), 0);
    ImagePtr po(out);
    // In row 1, pixels 0 and 1 touch nothing but speck, so both keep the starting 0. Pixel 2
    // touches the white column 3 and turns 255.
    EXPECT_EQ(Px(out, 0, 1), 0);
    EXPECT_EQ(Px(out, 1, 1), 0);
    EXPECT_EQ(Px(out, 2, 1), 255);
    EXPECT_EQ(Px(out, 0, 2), 255);  // has background below
    const IL_SPECK_PARAM sp = {sizeof(IL_SPECK_PARAM), 2, 3, 5};
    IL_IMAGE same = nullptr;
    ASSERT_EQ(IL_RemoveSmallSpecks(img.get(), &same, &sp), 0);  // spans 3: not small for 2
    ImagePtr ps(same);
    EXPECT_TRUE(SamePixels(same, img.get()));
}

TEST(ProcDenoise, TwoLevelGraySameAsItsColourCopy) {
    // A gray page of only 0 and 255 is its own mask; a colour copy of it is
    // masked first and repainted apart from the mask: the same bytes each
    // channel. Specks and blobs touching each other and the edges.
    std::mt19937 rng(77);
    // The pages differ in resolution, row padding and row order, and go down to a single pixel, so
    // that neighbour lookups at every border are exercised.
    const struct {
        uint32_t w, h, dpi, flags;
    } pages[] = {{1, 1, 100, 0},  {3, 2, 100, IL_FLAG_PAD4}, {37, 23, 100, IL_FLAG_PAD4},
                 {61, 40, 300, IL_FLAG_PAD4 | IL_FLAG_BOTTOMUP}, {90, 31, 200, 0}};
    // The generator has a fixed seed, but the standard leaves the distributions' algorithm to the
    // library. The test therefore compares two results with each other and expects no particular
    // layout.
    std::uniform_int_distribution<int> side(1, 5), pick(0, 2);
    for (const auto &pg : pages) {
        ImagePtr gray = NewImg(IL_TYPE_GRAY8, pg.w, pg.h, pg.dpi, pg.flags);
        ImagePtr rgb = NewImg(IL_TYPE_RGB24, pg.w, pg.h, pg.dpi, pg.flags);
        FillGray(gray.get(), 255);
        // One blob for every 12 pixels, plus one so that the smallest pages get a blob too: 1 x 1
        // gives 0 + 1, 37 x 23 gives 70 + 1 = 71.
        for (uint32_t n = 0; n < pg.w * pg.h / 12 + 1; ++n) {
            const uint32_t x0 = rng() % pg.w, y0 = rng() % pg.h;
            // pick gives 0, 1 or 2, so about a third of the blobs are square and the others get a
            // height of their own.
            const int sw = side(rng), sh = pick(rng) ? side(rng) : sw;
            // Blobs are cut off at the right and bottom edges. They may also overlap, so a joined
            // blob can be larger than 5 pixels.
            for (uint32_t y = y0; y < std::min<uint32_t>(pg.h, y0 + uint32_t(sh)); ++y)
                for (uint32_t x = x0; x < std::min<uint32_t>(pg.w, x0 + uint32_t(sw)); ++x) Px(gray.get(), x, y) = 0;
        }
        for (uint32_t y = 0; y < pg.h; ++y)
            for (uint32_t x = 0; x < pg.w; ++x)
                for (int k = 0; k < 3; ++k) Px(rgb.get(), x, y, k) = Px(gray.get(), x, y);
        for (int size : {1, 2, 3, 5}) {
            IL_IMAGE g = nullptr, c = nullptr;
            ASSERT_EQ(IL_Denoise(gray.get(), &g, size, 3, 5), 0);
            ASSERT_EQ(IL_Denoise(rgb.get(), &c, size, 3, 5), 0);
            ImagePtr pg1(g), pc(c);
            for (uint32_t y = 0; y < pg.h; ++y)
                for (uint32_t x = 0; x < pg.w; ++x)
                    for (int k = 0; k < 3; ++k)
                        ASSERT_EQ(Px(g, x, y), Px(c, x, y, k)) << pg.w << "x" << pg.h << " size " << size << " at " << x << "," << y;
        }
    }
}

// Only the middle pixel changes. Its channels lie 20 apart (120 to 140) and are pulled together to
// 130, 133, 136; the first pixel, 8 apart, and the last, 40 apart, stay as they are.
TEST(ProcDenoise, ChromaFringes) {
    ImagePtr img = NewImg(IL_TYPE_RGB24, 3, 1);
    const uint8_t px[3][3] = {{120, 125, 128}, {120, 140, 130}, {100, 140, 120}};
    for (int i = 0; i < 3; ++i) std::memcpy(IL_Row(img.get(), 0) + 3 * i, px[i], 3);
    IL_IMAGE out = nullptr;
    ASSERT_EQ(IL_ChromaSubsamplingDeviation(img.get(), &out, 0, 0, 0, 0, 0), 0);
    ImagePtr po(out);
    const uint8_t *r = IL_Row(out, 0);
    EXPECT_EQ(std::vector<int>(r, r + 3), (std::vector<int>{120, 125, 128}));
    EXPECT_EQ(std::vector<int>(r + 3, r + 6), (std::vector<int>{130, 133, 136}));
    EXPECT_EQ(std::vector<int>(r + 6, r + 9), (std::vector<int>{100, 140, 120}));  // difference 40
    ImagePtr bgr = NewImg(IL_TYPE_RGB24, 1, 1, 100, IL_FLAG_PAD4 | IL_FLAG_BGR);
    // This is the middle pixel from above, red 120, green 140, blue 130, in the other byte order.
    // The result must match as well: blue 136 in byte 0 and red 130 in byte 2.
    const uint8_t stored[3] = {130, 140, 120};  // blue first
    std::memcpy(IL_Row(bgr.get(), 0), stored, 3);
    IL_IMAGE ob = nullptr;
    ASSERT_EQ(IL_ChromaSubsamplingDeviationRgb(bgr.get(), &ob), 0);
    ImagePtr pb(ob);
    EXPECT_EQ(IL_Row(ob, 0)[0], 136);
    EXPECT_EQ(IL_Row(ob, 0)[2], 130);
    ImagePtr gray = NewImg(IL_TYPE_GRAY8, 2, 2);
    IL_IMAGE og = nullptr;
    EXPECT_EQ(IL_ChromaSubsamplingDeviation(gray.get(), &og, 0, 0, 0, 0, 0), IL_ERR_UNSUPPORTED);
}

TEST(ProcDenoise, SigmaFilter) {
    std::mt19937 rng(3);
    ImagePtr img = NewImg(IL_TYPE_GRAY8, 24, 16);
    // The left half holds 35 to 45 and the right half 205 to 215, with the step between columns 11
    // and 12.
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 24; ++x) Px(img.get(), x, y) = uint8_t((x < 12 ? 40 : 210) + int(rng() % 11) - 5);
    IL_IMAGE a = nullptr, b = nullptr, edge = nullptr, shift = nullptr;
    ASSERT_EQ(IL_SigmaFilter(img.get(), &a, 0, 0, 0, 0, 0, nullptr), 0);
    // Each 64-bit argument carries two numbers, one in the low and one in the high 32 bits.
    const uint64_t one_pass = uint64_t(1) | uint64_t(1) << 32, sigma100 = uint64_t(100) | uint64_t(1) << 32;
    ASSERT_EQ(IL_SigmaFilter(img.get(), &b, one_pass, sigma100, 0, 0, 0, nullptr), 0);
    ImagePtr pa(a), pb(b);
    EXPECT_TRUE(SamePixels(a, b));  // zero words are the defaults
    ASSERT_EQ(IL_SigmaFilter(img.get(), &edge, uint64_t(1) | uint64_t(2) << 32, 20, 0, 0, 0, nullptr), 0);
    ImagePtr pe(edge);
    for (uint32_t y = 0; y < 16; ++y) {
        // The noise ends at 45 on the left and starts at 205 on the right, so one level of slack
        // is allowed. A plain 3 x 3 mean at column 11 would give about 97.
        EXPECT_LE(Px(edge, 11, y), 46);  // the edge is not blended across
        EXPECT_GE(Px(edge, 12, y), 204);
    }
    ASSERT_EQ(IL_SigmaFilter(img.get(), &shift, uint64_t(5) | uint64_t(2) << 32, 20, 0, 0, 0, nullptr), 0);
    ImagePtr ps(shift);
    ImagePtr rgb = NewImg(IL_TYPE_RGB24, 8, 8), g16 = NewImg(IL_TYPE_GRAY16, 8, 8);
    FillPattern(rgb.get());
    IL_IMAGE c = nullptr, d = nullptr;
    EXPECT_EQ(IL_SigmaFilter(rgb.get(), &c, uint64_t(3) | uint64_t(1) << 32, 30, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(IL_SigmaFilter(g16.get(), &d, 0, 0, 0, 0, 0, nullptr), 0);
    ImagePtr pc(c), pd(d);
    // The flag is already set before the call, so the filter must answer 1 and hand out no image.
    const uint32_t stop = 1;
    IL_IMAGE cancelled = nullptr;
    EXPECT_EQ(IL_SigmaFilter(img.get(), &cancelled, 0, 0, 0, 0, 0, &stop), 1);
    EXPECT_EQ(cancelled, nullptr);
    ImagePtr bw = NewImg(IL_TYPE_BW, 8, 8);
    IL_IMAGE o = nullptr;
    EXPECT_EQ(IL_SigmaFilter(bw.get(), &o, 0, 0, 0, 0, 0, nullptr), IL_ERR_UNSUPPORTED);
}

TEST(ProcDenoise, ArgumentErrors) {
    ImagePtr img = NewImg(IL_TYPE_GRAY8, 4, 4);
    // An output variable that already holds an image is refused. It only borrows the handle here;
    // img still owns it.
    IL_IMAGE taken = img.get();
    EXPECT_EQ(IL_Denoise(nullptr, &taken, 3, 3, 5), IL_ERR_PARAM);
    EXPECT_EQ(IL_Denoise(img.get(), &taken, 3, 3, 5), IL_ERR_PARAM);
    EXPECT_EQ(IL_Denoise(img.get(), nullptr, 3, 3, 5), IL_ERR_PARAM);
    IL_IMAGE o = nullptr;
    EXPECT_EQ(IL_RemoveSmallSpecks(img.get(), &o, nullptr), IL_ERR_PARAM);
    ImagePtr c16 = NewImg(IL_TYPE_RGB16, 4, 4);
    // This type is answered with the memory code, not the unsupported one. The output must stay
    // null, as the next call needs it empty.
    EXPECT_EQ(IL_Denoise(c16.get(), &o, 3, 3, 5), IL_ERR_MEMORY);
    EXPECT_EQ(o, nullptr);
    ImagePtr one = NewImg(IL_TYPE_GRAY8, 1, 1);
    EXPECT_EQ(IL_Denoise(one.get(), &o, 3, 3, 5), 0);
    IL_FreeImage(o);
}
