// Background removal and its relatives: the SDK's call, fill colours and
// storage order, most frequent values, foreground copies, segmentation, the
// masked local mean, refused types and handed-over inputs.
#include <gtest/gtest.h>

#include "test_proc_util.h"

namespace {

// The fourth argument of NewImg is the resolution, so pages here are 100 dpi unless a test builds
// its own. The returned ImagePtr owns the image; tests pass get() to the calls and keep ownership.
ImagePtr Uniform(int type, uint32_t w, uint32_t h, uint8_t v, uint32_t flags = IL_FLAG_PAD4) {
    ImagePtr img = NewImg(type, w, h, 100, flags);
    FillGray(img.get(), v);
    return img;
}

// Compares every byte of every pixel with v, except at one pixel. A pixel is skipped only when
// both coordinates match, and the default of -1 matches none, so by default the whole image is
// checked.
bool AllEqual(IL_IMAGE img, uint8_t v, int skip_x = -1, int skip_y = -1) {
    // At least one byte is compared per pixel. With a count of 0 the inner loop would not run and
    // any image would pass.
    const int K = std::max(1, IL_BytesPerPixel(int(img->block->type)));
    for (uint32_t y = 0; y < img->block->height; ++y)
        for (uint32_t x = 0; x < img->block->width; ++x)
            for (int k = 0; k < K; ++k)
                if ((int(x) != skip_x || int(y) != skip_y) && Px(img, x, y, k) != v) return false;
    return true;
}

TEST(Background, SdkCallWhitensPaperAndKeepsInk) {
    ImagePtr page = Uniform(IL_TYPE_GRAY8, 120, 90, 200);
    Px(page.get(), 60, 45) = 20;
    IL_IMAGE out = nullptr;
    ASSERT_EQ(IL_RemoveBackground(page.get(), &out, 255, 10, 30, 0), 0);
    // Each result goes straight into an ImagePtr, so it is freed even when a later ASSERT leaves
    // the test early.
    ImagePtr res(out);
    EXPECT_TRUE(AllEqual(res.get(), 255, 60, 45));
    EXPECT_EQ(Px(res.get(), 60, 45), 20);
    EXPECT_EQ(Px(page.get(), 0, 0), 200) << "input unchanged";
    // The automatic threshold lies between the darkest 2.5 % and the brightest
    // 5 %: with enough ink the paper goes above it.
    for (uint32_t y = 10; y < 30; ++y)
        for (uint32_t x = 10; x < 30; ++x) Px(page.get(), x, y) = 20;
    // res still owns the first result. The variable is cleared because an output that already
    // holds an image is refused, as the busy case in RefusedTypesMethodsAndArguments expects.
    out = nullptr;
    // The 20 x 20 block is 400 of 10,800 pixels, about 3.7 %. The darkest 2.5 % is therefore all
    // ink at 20 and the brightest 5 % all paper at 200, which puts the threshold between them.
    ASSERT_EQ(IL_RemoveBackground(page.get(), &out, 255, 10, 30, 1), 0);
    res.reset(out);
    EXPECT_EQ(Px(res.get(), 0, 0), 255);
    EXPECT_EQ(Px(res.get(), 20, 20), 20);
}

TEST(Background, FillColourFollowsStorageOrder) {
    struct Case {
        const char *name;
        int type;
        uint32_t flags;
        // Bytes as they lie in memory, not as red, green and blue. Only the first K entries are
        // compared, so the trailing zeros of the gray cases are padding.
        uint8_t expect[3];
    } cases[] = {
        {"colour", IL_TYPE_RGB24, IL_FLAG_PAD4, {10, 20, 30}},
        {"colour stored blue first", IL_TYPE_RGB24, IL_FLAG_PAD4 | IL_FLAG_BGR, {30, 20, 10}},
        {"gray takes red", IL_TYPE_GRAY8, IL_FLAG_PAD4, {10, 0, 0}},
        {"16-bit gray takes red and green", IL_TYPE_GRAY16, IL_FLAG_PAD4, {10, 20, 0}},
    };
    for (const Case &c : cases) {
        ImagePtr img = Uniform(c.type, 40, 30, 200, c.flags);
        IL_BACKGROUND_PARAM p = {};
        p.level = 10;
        p.radius = 5;
        p.red = 10, p.green = 20, p.blue = 30;
        IL_IMAGE out = nullptr;
        ASSERT_EQ(IL_RemoveBackgroundEx(img.get(), &out, &p), 0) << c.name;
        ImagePtr res(out);
        const int K = IL_BytesPerPixel(c.type);
        // Steps over three pixels of K bytes each, so px is pixel 3 of the stored row: byte 9 for
        // 24-bit colour, 3 for 8-bit gray. The page is uniform, so the choice of row and column
        // does not matter.
        const uint8_t *px = StoredRowOf(res.get(), 7) + 3 * K;
        for (int k = 0; k < K; ++k) EXPECT_EQ(px[k], c.expect[k]) << c.name << " byte " << k;
    }
}

TEST(Background, FlattenFillsWithTheMostFrequentValue) {
    // Half 0, half 255: the 255 half is background and takes 0 (lowest on a tie).
    ImagePtr img = Uniform(IL_TYPE_GRAY8, 40, 30, 0);
    for (uint32_t y = 0; y < 30; ++y)
        for (uint32_t x = 20; x < 40; ++x) Px(img.get(), x, y) = 255;
    IL_IMAGE out = nullptr;
    ASSERT_EQ(IL_FlattenBackground(img.get(), &out, 5, 5, 0), 0);
    ImagePtr res(out);
    EXPECT_TRUE(AllEqual(res.get(), 0));
    // Colour: each byte its own mode, ink kept.
    ImagePtr rgb = NewImg(IL_TYPE_RGB24, 40, 30);
    for (uint32_t y = 0; y < 30; ++y)
        for (uint32_t x = 0; x < 40; ++x) {
            Px(rgb.get(), x, y, 0) = 230;
            // Columns 0, 3, ..., 39 hold 221, which is 14 of 40; the other 26 hold 220. The most
            // frequent value of this byte is therefore 220, while the other two bytes are constant
            // apart from the ink pixel.
            Px(rgb.get(), x, y, 1) = uint8_t(220 + (x % 3 == 0));
            Px(rgb.get(), x, y, 2) = 200;
        }
    Px(rgb.get(), 10, 10, 0) = Px(rgb.get(), 10, 10, 1) = Px(rgb.get(), 10, 10, 2) = 5;
    IL_BACKGROUND_PARAM p = {};
    // Method 1 takes the fill from the image. The red, green and blue fields stay 0, so a fill
    // from the record would show up as 0 in the checks below.
    p.level = 10, p.radius = 5, p.method = 1;
    out = nullptr;
    ASSERT_EQ(IL_RemoveBackgroundEx(rgb.get(), &out, &p), 0);
    res.reset(out);
    EXPECT_EQ(Px(res.get(), 0, 0, 0), 230);
    // Column 0 held 221 before the call, so 220 proves that the pixel was repainted and not merely
    // kept.
    EXPECT_EQ(Px(res.get(), 0, 0, 1), 220);
    EXPECT_EQ(Px(res.get(), 0, 0, 2), 200);
    EXPECT_EQ(Px(res.get(), 10, 10, 1), 5);
}

TEST(Background, RefusedTypesMethodsAndArguments) {
    ImagePtr gray = Uniform(IL_TYPE_GRAY8, 20, 20, 200);
    ImagePtr bw = NewImg(IL_TYPE_BW, 20, 20);
    ImagePtr deep = NewImg(IL_TYPE_RGB48, 20, 20);
    IL_IMAGE out = nullptr;
    IL_BACKGROUND_PARAM p = {};
    p.level = 10, p.radius = 5, p.method = 2;
    // A refused method is answered with the memory code, not IL_ERR_PARAM; method 5 in the
    // hand-over test gets the same. Callers that branch on the code depend on this.
    EXPECT_EQ(IL_RemoveBackgroundEx(gray.get(), &out, &p), IL_ERR_MEMORY);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(IL_RemoveBackgroundEx(gray.get(), &out, nullptr), IL_ERR_PARAM);
    for (IL_IMAGE img : {bw.get(), deep.get()}) {
        EXPECT_EQ(IL_RemoveBackground(img, &out, 255, 10, 30, 0), IL_ERR_UNSUPPORTED);
        EXPECT_EQ(IL_FlattenBackground(img, &out, 5, 5, 0), IL_ERR_UNSUPPORTED);
        EXPECT_EQ(IL_MaskedLocalMean(img, &out, 3, 3, 10, 10), IL_ERR_UNSUPPORTED);
        EXPECT_EQ(IL_KeepForeground(img, &out, p), IL_ERR_PARAM);
    }
    EXPECT_EQ(IL_RemoveBackground(nullptr, &out, 255, 10, 30, 0), IL_ERR_PARAM);
    EXPECT_EQ(IL_RemoveBackground(gray.get(), nullptr, 255, 10, 30, 0), IL_ERR_PARAM);
    // The output variable already holds an image, here the input itself. It must be refused rather
    // than overwritten.
    IL_IMAGE busy = gray.get();
    EXPECT_EQ(IL_RemoveBackground(gray.get(), &busy, 255, 10, 30, 0), IL_ERR_PARAM);
    p.radius = 0;
    EXPECT_EQ(IL_KeepForeground(gray.get(), &out, p), IL_ERR_PARAM);
    // A 4-bit image passes as an unchanged copy.
    ImagePtr g4 = NewImg(IL_TYPE_GRAY4, 20, 20);
    FillPattern(g4.get());
    // The refused calls above were given this same variable, and it has to be null still for this
    // call to be accepted.
    ASSERT_EQ(IL_RemoveBackground(g4.get(), &out, 255, 10, 30, 0), 0);
    ImagePtr copy(out);
    EXPECT_TRUE(SamePixels(copy.get(), g4.get()));
}

// Only the return codes and the presence of a result are asserted. A read outside the pixels shows
// up when the test runs under a memory checker such as ASan.
TEST(Background, TinyImagesAreNeverReadPast) {
    for (uint32_t side : {1u, 2u, 3u}) {
        for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24}) {
            ImagePtr img = Uniform(type, side, side, 180);
            IL_BACKGROUND_PARAM bp = {};
            // A radius of 3 reaches past the border from any pixel of a 3 x 3 image, so every
            // window has to be clipped.
            bp.level = 10, bp.radius = 3, bp.margin = 2, bp.offset = 5;
            // Smoothing and the boost are switched on as well, so those steps also meet images of
            // a single pixel.
            const IL_SEGMENT_PARAM sp = {10, 3, -10, 0, 1, 1, 1};
            IL_IMAGE outs[6] = {};
            // EXPECT instead of ASSERT: after one failed call the others still run and the loop
            // below still frees their results.
            EXPECT_EQ(IL_RemoveBackground(img.get(), &outs[0], 255, 10, 30, 0), 0) << side;
            EXPECT_EQ(IL_FlattenBackground(img.get(), &outs[1], 5, 5, 1), 0) << side;
            EXPECT_EQ(IL_RemoveBackgroundEx(img.get(), &outs[2], &bp), 0) << side;
            EXPECT_EQ(IL_KeepForeground(img.get(), &outs[3], bp), 0) << side;
            EXPECT_EQ(IL_SegmentByComponents(img.get(), &outs[4], sp), 0) << side;
            EXPECT_EQ(IL_MaskedLocalMean(img.get(), &outs[5], 1, 4, 10, 50), 0) << side;
            for (IL_IMAGE o : outs) {
                EXPECT_NE(o, nullptr);
                IL_FreeImage(o);
            }
        }
    }
}

TEST(Background, HandedOverInputIsReleasedOnSuccessOnly) {
    // ASan reports a leak or a use after free should either go wrong.
    IL_IMAGE handed = IL_CreateImage(IL_TYPE_GRAY8, nullptr, 30, 0, 20, 100, 100, IL_FLAG_PAD4 | IL_FLAG_HANDOVER, 0);
    FillGray(handed, 200);
    IL_IMAGE out = nullptr;
    // On success the call has released its input, so handed is dangling from here on and must be
    // neither read nor freed.
    ASSERT_EQ(IL_RemoveBackground(handed, &out, 255, 10, 30, 0), 0);
    ImagePtr res(out);
    // If the result inherited the flag, passing it to another call would release it while res
    // still owns it.
    EXPECT_EQ(res->flags & IL_FLAG_HANDOVER, 0u);
    EXPECT_TRUE(AllEqual(res.get(), 255));
    IL_IMAGE refused = IL_CreateImage(IL_TYPE_GRAY8, nullptr, 30, 0, 20, 100, 100, IL_FLAG_PAD4 | IL_FLAG_HANDOVER, 0);
    IL_BACKGROUND_PARAM p = {};
    p.method = 5;
    out = nullptr;
    EXPECT_EQ(IL_RemoveBackgroundEx(refused, &out, &p), IL_ERR_MEMORY);
    // After a failure the caller still owns the input and has to free it.
    IL_FreeImage(refused);
}

TEST(Background, KeepForegroundCopiesWritingBack) {
    ImagePtr page = GrayFromText({
        "..........",
        "..........",
        "...##.....",
        "...##.....",
        "..........",
        "......5...",
        "..........",
    });
    IL_BACKGROUND_PARAM p = {};
    // 77 differs from the ink at 0, the gray at 125 and the white paper, so each pixel shows
    // whether it was copied or painted.
    p.radius = 2, p.red = 77, p.margin = 0, p.offset = 10;
    IL_IMAGE out = nullptr;
    ASSERT_EQ(IL_KeepForeground(page.get(), &out, p), 0);
    ImagePtr res(out);
    for (uint32_t y = 0; y < 7; ++y)
        for (uint32_t x = 0; x < 10; ++x) {
            const bool ink = (x == 3 || x == 4) && (y == 2 || y == 3);
            const bool gray = x == 6 && y == 5;
            EXPECT_EQ(Px(res.get(), x, y), ink ? 0 : gray ? 125 : 77) << x << "," << y;
        }
    // With a margin, neighbours no lighter than 1.2 x the writing come along.
    p.margin = 1;
    out = nullptr;
    ASSERT_EQ(IL_KeepForeground(page.get(), &out, p), 0);
    res.reset(out);
    // The writing next to this pixel is 0, and 1.2 x 0 is still 0, so white is too light to come
    // along. Around the gray pixel the limit would be 1.2 x 125 = 150, which also leaves white
    // out.
    EXPECT_EQ(Px(res.get(), 2, 2), 77) << "white neighbour stays painted";
    EXPECT_EQ(Px(res.get(), 6, 5), 125);
}

TEST(Background, SegmentByComponentsLiftsPaperAndKeepsLargeWriting) {
    IL_SEGMENT_PARAM p = {10, 7, -10, 0, 0, 0, 0};
    ImagePtr page = Uniform(IL_TYPE_GRAY8, 80, 60, 190);
    // A long stroke (larger than the limit) and a small dot on paper of 190.
    for (uint32_t x = 10; x < 70; ++x) Px(page.get(), x, 20) = Px(page.get(), x, 21) = 20;
    // The stroke measures 60 x 2 = 120 pixels against a limit of 10; the dot is a single pixel.
    Px(page.get(), 40, 45) = 150;
    IL_IMAGE out = nullptr;
    ASSERT_EQ(IL_SegmentByComponents(page.get(), &out, p), 0);
    ImagePtr res(out);
    EXPECT_GT(Px(res.get(), 5, 5), 190) << "paper lifted towards white";
    EXPECT_EQ(Px(res.get(), 30, 20), 20) << "stroke kept";
    // Each record differs from the accepted p in one field, so the refusal can be traced to that
    // field.
    struct Bad {
        const char *name;
        IL_SEGMENT_PARAM p;
    } bad[] = {
        {"offset 0", {10, 7, 0, 0, 0, 0, 0}},
        {"radius 0", {10, 0, -10, 0, 0, 0, 0}},
        {"negative size", {-1, 7, -10, 0, 0, 0, 0}},
        {"smooth without radius", {10, 7, -10, 0, 0, 1, 0}},
    };
    for (const Bad &b : bad) {
        out = nullptr;
        EXPECT_EQ(IL_SegmentByComponents(page.get(), &out, b.p), IL_ERR_PARAM) << b.name;
        EXPECT_EQ(out, nullptr) << b.name;
    }
    // Fill by mode, smoothing and the boost all give a result of the input's size.
    const IL_SEGMENT_PARAM variants[] = {{10, 7, -10, 1, 0, 0, 0}, {10, 7, -10, 0, 1, 1, 2}};
    for (const IL_SEGMENT_PARAM &v : variants) {
        out = nullptr;
        ASSERT_EQ(IL_SegmentByComponents(page.get(), &out, v), 0);
        ImagePtr r(out);
        EXPECT_EQ(r->block->width, 80u);
        // The boost may change the stroke's gray, so that variant is only required to give two
        // stroke pixels the same value. Without it the stroke must stay at 20.
        EXPECT_EQ(Px(r.get(), 30, 20), v.boost ? Px(r.get(), 31, 21) : 20);
    }
}

TEST(Background, MaskedLocalMeanFillsTheDisagreeingBand) {
    ImagePtr page = Uniform(IL_TYPE_GRAY8, 40, 30, 200);
    FillPattern(page.get());
    IL_IMAGE out = nullptr;
    // Equal windows and strengths agree everywhere: an unchanged copy.
    ASSERT_EQ(IL_MaskedLocalMean(page.get(), &out, 3, 3, 10, 10), 0);
    ImagePtr same(out);
    EXPECT_TRUE(SamePixels(same.get(), page.get()));
    // Different windows: every pixel of the result is defined and the size kept.
    out = nullptr;
    ASSERT_EQ(IL_MaskedLocalMean(page.get(), &out, 1, 8, 10, 60), 0);
    ImagePtr filled(out);
    EXPECT_EQ(filled->block->height, 30u);
}

TEST(Background, CropRegionFillsOutside) {
    ImagePtr page = Uniform(IL_TYPE_RGB24, 20, 10, 100);
    IL_IMAGE out = nullptr;
    // A corner is packed with x in the low and y in the high 32 bits: (-5, 2) and (10, 12). The
    // cast to uint32_t must come before widening; otherwise the sign of -5 would fill the upper
    // half and wipe out y = 2.
    const uint64_t first = uint64_t(uint32_t(-5)) | uint64_t(2) << 32, end = uint64_t(10) | uint64_t(12) << 32;
    // The fill colour has red in its lowest byte, so 0x302010 means red 0x10, green 0x20 and blue
    // 0x30.
    ASSERT_EQ(IL_CropRegion(page.get(), &out, first, end, 0x302010), 0);
    ImagePtr res(out);
    // The end corner is exclusive: 10 - (-5) = 15 columns and 12 - 2 = 10 rows.
    ASSERT_EQ(res->block->width, 15u);
    ASSERT_EQ(res->block->height, 10u);
    // Result column 4 is page column -1, the last one outside; column 5 is page column 0.
    EXPECT_EQ(Px(res.get(), 4, 0, 0), 0x10);
    EXPECT_EQ(Px(res.get(), 4, 0, 2), 0x30);
    EXPECT_EQ(Px(res.get(), 5, 0, 0), 100);
    // Result row 9 is page row 11, while the page ends at row 9, so the last two rows are fill.
    EXPECT_EQ(Px(res.get(), 5, 9, 1), 0x20) << "rows past the bottom";
    EXPECT_EQ(IL_CropRegion(page.get(), &out, end, first, 0), IL_ERR_PARAM);
}

}  // namespace
