// Grid and line images of the customer analyses: the version gate of the
// grid flag, the grid image's nested components and the field pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "test_proc_util.h"

namespace {

uint64_t Word(int32_t a, int32_t b) { return uint64_t(uint32_t(a)) | uint64_t(uint32_t(b)) << 32; }

void Box(IL_IMAGE img, int l, int t, int r, int b, uint8_t v) {
    for (int y = t; y < b; ++y)
        for (int x = l; x < r; ++x) Px(img, uint32_t(x), uint32_t(y)) = v;
}

// A framed table on noisy paper.
ImagePtr Table() {
    ImagePtr img = NewImg(IL_TYPE_GRAY8, 240, 160, 100);
    for (uint32_t y = 0; y < 160; ++y)
        for (uint32_t x = 0; x < 240; ++x) Px(img.get(), x, y) = uint8_t(235 + (x * 7 + y * 13) % 9);
    for (int x : {20, 90, 160, 219}) Box(img.get(), x, 20, x + 2, 140, 10);
    for (int y : {20, 80, 138}) Box(img.get(), 20, y, 221, y + 2, 10);
    Box(img.get(), 40, 40, 60, 55, 20);  // a word in a cell
    return img;
}

struct Outs {
    IL_IMAGE page = nullptr, lines = nullptr, vlines = nullptr;
    ~Outs() {
        IL_FreeImage(page);
        IL_FreeImage(lines);
        IL_FreeImage(vlines);
    }
};

}  // namespace

TEST(CustGrid, GridFlagCountsFromInterface1103) {
    ImagePtr page = Table();
    const uint64_t otsu = uint64_t(2) << 32;
    IL_VERSION old = {1, 102, {0, 0, 0, 0}};
    ASSERT_EQ(IL_Register(&old), 0);
    Outs plain, gated;
    ASSERT_EQ(IL_PrepareLineImages(page.get(), 0, &plain.page, &plain.lines, &plain.vlines, nullptr, otsu, 0), 0);
    IL_IMAGE frame_marker = page.get();  // must stay as it is
    ASSERT_EQ(IL_PrepareLineImages(page.get(), 0, &gated.page, &gated.lines, &gated.vlines, &frame_marker, otsu, 1), 0);
    EXPECT_EQ(frame_marker, page.get());
    EXPECT_TRUE(SamePixels(plain.lines, gated.lines));
    EXPECT_TRUE(SamePixels(plain.vlines, gated.vlines));
    // The word in the cell is not part of the largest structure.
    EXPECT_EQ(Px(plain.lines, 50, 47), 255);
    EXPECT_EQ(Px(plain.lines, 21, 60), 0);

    IL_VERSION now = {1, 103, {0, 0, 0, 0}};
    ASSERT_EQ(IL_Register(&now), 0);
    Outs none;
    EXPECT_EQ(IL_PrepareLineImages(page.get(), 0, &none.page, &none.lines, &none.vlines, nullptr, otsu, 1), -32765);
    Outs framed;
    IL_IMAGE frame = nullptr;
    ASSERT_EQ(IL_PrepareLineImages(page.get(), 0, &framed.page, &framed.lines, &framed.vlines, &frame, otsu, 1), 0);
    ImagePtr f(frame);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Px(f.get(), 120, 21), 0);  // the kept structure's frame
    IL_Unregister();
}

TEST(CustGrid, GridImageFillsNestedComponentsOnlyWhenThereAreTwo) {
    // IB holds ink at R; IC a dark ring around it on paper: M's component is the
    // ring, whose rectangle covers R. With a second component K is filled there.
    const int W = 120, H = 120;
    for (bool second : {false, true}) {
        ImagePtr ia = NewImg(IL_TYPE_GRAY8, W, H), ib = NewImg(IL_TYPE_GRAY8, W, H), ic = NewImg(IL_TYPE_GRAY8, W, H),
                 id = NewImg(IL_TYPE_GRAY8, W, H);
        FillGray(ia.get(), 128);
        FillGray(ib.get(), 255);
        FillGray(ic.get(), 255);
        FillGray(id.get(), 255);
        Box(ib.get(), 40, 40, 50, 50, 0);
        Box(ic.get(), 30, 30, 60, 60, 0);
        Box(ic.get(), 35, 35, 55, 55, 255);
        if (second) Box(ic.get(), 90, 90, 95, 95, 0);
        IL_IMAGE out = nullptr;
        ASSERT_EQ(IL_BuildGridImage(ia.get(), ib.get(), ic.get(), id.get(), 0, 1, &out), 0);
        ImagePtr o(out);
        EXPECT_EQ(Px(o.get(), 45, 45), second ? 128 : 255) << second;
    }
    ImagePtr ia = NewImg(IL_TYPE_GRAY8, 8, 8);
    IL_IMAGE out = nullptr;
    EXPECT_EQ(IL_BuildGridImage(ia.get(), nullptr, nullptr, nullptr, 0, 0, &out), -32765);
}

TEST(CustGrid, FieldsFromOneBandUseItTwice) {
    ImagePtr page = NewImg(IL_TYPE_GRAY8, 400, 200, 300);
    FillGray(page.get(), 255);
    Box(page.get(), 50, 100, 150, 130, 0);
    IL_PROJECT_INFO band{5000, {0, 100, 400, 130}};
    IL_CUST_FIELDPAIR_RESULT r{};
    ASSERT_EQ(IL_FieldsFromBands(page.get(), Word(0, 0), Word(400, 200), 100, 300, &band, 1.0, 1, &r), 0);
    EXPECT_EQ(int(r.fieldCount), 2);
    const IL_RECT a = r.rectA, b = r.rectB;
    EXPECT_EQ(a.top, b.top);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(int(r.indexB), 1);
    // No bands: a parameter error, nothing read.
    EXPECT_EQ(IL_FieldsFromBands(page.get(), Word(0, 0), Word(400, 200), 100, 300, &band, 1.0, 0, &r), -32765);
    EXPECT_EQ(IL_FieldsFromBands(page.get(), Word(0, 0), Word(400, 200), 100, 300, nullptr, 1.0, 3, &r), -32765);
    void *a1 = std::malloc(4), *a2 = nullptr;
    IL_IMAGE img = NewImg(IL_TYPE_GRAY8, 2, 2).release();
    IL_FreeSegmentBuffers(&a1, &a2, nullptr, nullptr, nullptr, &img);
    EXPECT_EQ(a1, nullptr);
    EXPECT_EQ(img, nullptr);
}

namespace {

// The vertical-line extraction run step by step on a two-level image.
ImagePtr FiveKernelPasses(IL_IMAGE bin) {
    IL_KERNEL k{};
    k.sizeFlag = 1;
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) k.coeff[5 * r + c] = c == 2 ? 128 : -1;
    ImagePtr cur(IL_CopyRect(bin, nullptr, 0, nullptr, nullptr));
    for (int pass = 0; pass < 5; ++pass) {
        IL_KERNEL kk = k;
        ImagePtr f(IL_ApplyFilterKernel(cur.get(), &kk, 0, nullptr, nullptr));
        if (!f || IL_ThresholdReplace(f.get(), 40, 0, 255, 0) != 0) return nullptr;
        cur = std::move(f);
    }
    IL_IMAGE d = nullptr, m = nullptr;
    if (IL_Denoise(cur.get(), &d, 5, 3, 5) != 0) return nullptr;
    ImagePtr despeckled(d);
    if (IL_MinFilter(despeckled.get(), &m, 2, 0, nullptr, nullptr) != 0) return nullptr;
    return ImagePtr(m);
}

}  // namespace

TEST(CustGrid, VerticalLinesOfSmallPagesAreTheFiveKernelPasses) {
    // Heights around the filter's reach (two rows) and the five passes' (ten),
    // widths around its two edge columns; ink in random columns and runs.
    std::mt19937 rng(125);
    const uint32_t sizes[][2] = {{4, 30}, {5, 5}, {6, 3}, {7, 12}, {9, 21}, {12, 22}, {40, 23}, {33, 60}};
    for (const auto &sz : sizes) {
        ImagePtr page = NewImg(IL_TYPE_GRAY8, sz[0], sz[1], 100);
        for (uint32_t x = 0; x < sz[0]; ++x) {
            const bool rule = rng() % 2;
            for (uint32_t y = 0; y < sz[1]; ++y) Px(page.get(), x, y) = rule && rng() % 9 ? 0 : 255;
        }
        Px(page.get(), 0, 0) = 0, Px(page.get(), sz[0] - 1, 0) = 255;  // both levels, whatever the draw
        IL_IMAGE b = nullptr, v = nullptr;
        ASSERT_EQ(IL_VerticalLineImage(page.get(), &b, 0), 0);
        ASSERT_EQ(IL_VerticalLineImage(page.get(), &v, 1), 0);
        ImagePtr bin(b), lines(v), expected = FiveKernelPasses(bin.get());
        ASSERT_TRUE(expected);
        EXPECT_TRUE(SamePixels(lines.get(), expected.get())) << sz[0] << "x" << sz[1];
    }
}

TEST(CustGrid, VerticalLinesOfATwoLevelPageAreTheFiveKernelPasses) {
    // Rules 1-3 pixels wide, one tilted, short strokes and specks on noisy
    // paper: the vertical-line image equals the kernel, threshold, speck
    // removal and minimum filter run one by one on the binarised page.
    ImagePtr page = NewImg(IL_TYPE_GRAY8, 300, 220, 100);
    for (uint32_t y = 0; y < 220; ++y)
        for (uint32_t x = 0; x < 300; ++x) Px(page.get(), x, y) = uint8_t(225 + (x * 31 + y * 17) % 23);
    Box(page.get(), 20, 10, 21, 210, 20);
    Box(page.get(), 100, 10, 103, 210, 30);
    for (int y = 10; y < 210; ++y) Box(page.get(), 200 + y / 40, y, 202 + y / 40, y + 1, 25);
    Box(page.get(), 20, 10, 280, 12, 20);
    Box(page.get(), 40, 60, 44, 75, 40);   // a stroke shorter than the passes keep
    Box(page.get(), 130, 90, 160, 93, 40);
    for (uint32_t i = 0; i < 60; ++i) Px(page.get(), 5 + (i * 37) % 290, 5 + (i * 53) % 210) = 0;
    Box(page.get(), 0, 0, 300, 1, 0);      // ink along the edge rows and columns
    Box(page.get(), 0, 0, 1, 220, 0);

    IL_IMAGE b = nullptr, v = nullptr;
    ASSERT_EQ(IL_VerticalLineImage(page.get(), &b, 0), 0);
    ASSERT_EQ(IL_VerticalLineImage(page.get(), &v, 1), 0);
    ImagePtr bin(b), lines(v);
    ASSERT_EQ(int(bin->block->type), IL_TYPE_GRAY8);
    ImagePtr expected = FiveKernelPasses(bin.get());
    ASSERT_TRUE(expected);
    EXPECT_TRUE(SamePixels(lines.get(), expected.get()));
    size_t ink = 0;
    for (uint32_t y = 0; y < 220; ++y)
        for (uint32_t x = 0; x < 300; ++x) ink += Px(lines.get(), x, y) == 0;
    EXPECT_GT(ink, 400u);  // the rules are there
}

TEST(CustGrid, LineImagesOfTheKeptComponentAreTheFiveKernelPasses) {
    // A comb (bar and teeth of 22 to 60 rows, the short ones left to the
    // despeckling) placed against each edge, a few pixels off it and in the
    // middle, with specks and a stroke the mask drops: the vertical lines of
    // the mask equal the kernel passes run on the whole mask.
    const struct {
        int type, dpi, left, top;  // comb position; -1: against the right or bottom edge
    } cases[] = {
        {IL_TYPE_RGB24, 300, 0, 0},  {IL_TYPE_RGB24, 300, -1, -1}, {IL_TYPE_RGB24, 300, 1, 3},
        {IL_TYPE_RGB24, 300, 4, 5},  {IL_TYPE_GRAY8, 300, 70, 40}, {IL_TYPE_GRAY8, 100, 2, -1},
        {IL_TYPE_GRAY8, 300, -1, 0}, {IL_TYPE_RGB24, 100, 37, 61},
    };
    const uint32_t W = 260, H = 200, bw = 150, bh = 64;
    for (const auto &c : cases) {
        ImagePtr page = NewImg(c.type, W, H, uint32_t(c.dpi));
        const int K = c.type == IL_TYPE_RGB24 ? 3 : 1;
        const int x0 = c.left < 0 ? int(W - bw) : c.left, y0 = c.top < 0 ? int(H - bh) : c.top;
        auto ink = [&](int x, int y) {
            if (x < x0 || y < y0 || x >= x0 + int(bw) || y >= y0 + int(bh)) return false;
            const int dx = x - x0, dy = y - y0;
            if (dy < 2) return true;  // the bar
            const int teeth[][2] = {{0, 64}, {1, 64}, {20, 22}, {41, 28}, {63, 34}, {90, 50}, {120, 60}, {149, 64}};
            for (const auto &t : teeth)
                if (dx == t[0] && dy < t[1]) return true;
            return false;
        };
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x)
                for (int k = 0; k < K; ++k)
                    Px(page.get(), x, y, k) = ink(int(x), int(y)) ? uint8_t(20 + k) : uint8_t(230 + (x * 7 + y * 3) % 11);
        for (uint32_t i = 0; i < 25; ++i)
            for (int k = 0; k < K; ++k) Px(page.get(), (i * 97) % W, (i * 61) % H, k) = ink(int((i * 97) % W), int((i * 61) % H)) ? 20 : 0;
        for (uint32_t y = 0; y < 40 && y < H; ++y)  // a loose rule, dropped with the specks
            for (int k = 0; k < K; ++k) Px(page.get(), x0 + bw / 2 < W / 2 ? W - 3 : 2, y + (y0 > 60 ? 0 : H - 40), k) = 10;
        Outs o;
        ASSERT_EQ(IL_PrepareLineImages(page.get(), 0, &o.page, &o.lines, &o.vlines, nullptr, uint64_t(2) << 32, 0), 0);
        ImagePtr expected = FiveKernelPasses(o.lines);
        ASSERT_TRUE(expected);
        EXPECT_TRUE(SamePixels(o.vlines, expected.get())) << c.type << " " << c.dpi << " at " << c.left << "," << c.top;
        size_t kept = 0;
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) kept += Px(o.vlines, x, y) == 0;
        EXPECT_GT(kept, 200u) << c.left << "," << c.top;  // the long teeth are there
    }
}
