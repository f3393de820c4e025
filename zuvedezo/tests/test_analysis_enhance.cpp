// Automatic enhancement, the contrast estimate, region location and the
// colour-transform entries: argument checks, the roads each takes, and the
// results of the steps they are made of.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "test_proc_util.h"

namespace {

// The lookup covers the symbols visible to the whole process, so a name is found only when the
// program or a loaded library exports it. Tests that need an optional function call this first and
// skip instead of failing.
bool Linked(const char *name) { return dlsym(RTLD_DEFAULT, name) != nullptr; }

// Each pixel grows with x + y, and each colour channel lies 40 steps above the one before. The
// divisor w + h + 80 exceeds the largest sum, so the cast to uint8_t cannot wrap: at 400 x 400 the
// last pixel of channel 2 is (798 + 80) * 255 / 880 = 254.
ImagePtr Gradient(int type, uint32_t w, uint32_t h, uint32_t flags = IL_FLAG_PAD4) {
    ImagePtr img = NewImg(type, w, h, 300, flags);
    const int K = type == IL_TYPE_RGB24 ? 3 : 1;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int k = 0; k < K; ++k) Px(img.get(), x, y, k) = uint8_t((x + y + 40 * k) * 255 / (w + h + 80));
    return img;
}

// White page with dark squares of `size` pixels every `step` pixels.
ImagePtr Dots(int type, uint32_t w, uint32_t h, uint32_t size, uint32_t step) {
    // A size of 0 gives a plain white page, because no remainder is below 0. The step must still
    // be at least 1, since the remainder by it is taken for every pixel.
    ImagePtr img = NewImg(type, w, h, 300);
    const int K = type == IL_TYPE_RGB24 ? 3 : 1;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int k = 0; k < K; ++k) Px(img.get(), x, y, k) = (x % step < size && y % step < size) ? 0 : 255;
    return img;
}

// One set of analysis values serves all AutoEnhance tests here, so what differs between them is
// the picture and the other fields of the parameter record.
const IL_AUTOENHANCE_ANALYSIS kAnalysis = {200.0, 160.0, 30.0, 1.6, 1.0};

// The marks of 12 pixels every 24 cover a quarter of the page. The white page answers 0 with
// invert set, and the dense page answers 1 with and without it.
TEST(EstimateContrast, FlatPagesAreLowDenseMarksHigh) {
    struct Case {
        int type;
        uint32_t size, step;
        int32_t invert, want;
    } cases[] = {{IL_TYPE_GRAY8, 0, 1, 0, 0},  {IL_TYPE_RGB24, 0, 1, 1, 0}, {IL_TYPE_GRAY8, 12, 24, 0, 1},
                 {IL_TYPE_RGB24, 12, 24, 0, 1}, {IL_TYPE_GRAY8, 12, 24, 1, 1}};
    for (const Case &c : cases) {
        ImagePtr img = Dots(c.type, 1000, 700, c.size, c.step);
        // The start value 7 is neither 0 nor 1, so a call that returns 0 without writing the flag
        // still fails the comparison.
        int32_t flag = 7;
        ASSERT_EQ(IL_EstimateContrast(img.get(), c.invert, &flag), 0);
        EXPECT_EQ(flag, c.want) << c.type << " " << c.size << " " << c.invert;
    }
    ImagePtr img = Dots(IL_TYPE_GRAY8, 100, 100, 2, 4);
    EXPECT_EQ(IL_EstimateContrast(nullptr, 0, nullptr), IL_ERR_PARAM);
    // Here the image is real and the flag pointer alone is null; in the call before, both are
    // null.
    EXPECT_EQ(IL_EstimateContrast(img.get(), 0, nullptr), IL_ERR_PARAM);
}

// The expected image is built from the two single steps, with the output of the brightness step as
// the input of the contrast step. The comparison therefore fixes the order as well as the two
// amounts.
TEST(AutoEnhance, PicturesGetBrightnessThenContrast) {
    ImagePtr img = Gradient(IL_TYPE_RGB24, 400, 400);
    // The braces set every field to zero, so color_transform stays off and only the fields
    // assigned below take part.
    IL_AUTOENHANCE_PARAM p{};
    p.analysis = kAnalysis;
    p.brightness = 20;
    p.contrast = 30;
    IL_IMAGE out = nullptr;
    ASSERT_EQ(IL_AutoEnhance(img.get(), &out, &p), 0);
    // The result belongs to the caller. Wrapping it right after the call releases it even if a
    // later check fails.
    ImagePtr got(out);
    // The amount goes in the fourth field, and the first three stay 0.
    const IL_LEVEL_PARAM b = {0, 0, 0, 20}, c = {0, 0, 0, 30};
    ImagePtr lit(IL_ApplyBrightness(img.get(), &b, 0, nullptr, nullptr));
    ImagePtr want(IL_ApplyContrast(lit.get(), &c, 0, nullptr, nullptr));
    EXPECT_TRUE(SamePixels(got.get(), want.get()));
}

TEST(AutoEnhance, ColourTransformWithoutEngineFailsFromVersion196) {
    ImagePtr img = Gradient(IL_TYPE_RGB24, 400, 400);
    IL_AUTOENHANCE_PARAM p{};
    p.analysis = kAnalysis;
    p.color_transform = 1;
    IL_VERSION v = {1, 96, {0, 0, 0, 0}};
    ASSERT_EQ(IL_Register(&v), 0);
    IL_IMAGE out = nullptr;
    EXPECT_EQ(IL_AutoEnhance(img.get(), &out, &p), IL_ERR_FAIL);
    // The failed call must leave the slot null, and the next call relies on that, since an output
    // that is already set is refused.
    EXPECT_EQ(out, nullptr);
    // Before 1.96 the flag is not read.
    IL_VERSION older = {1, 95, {0, 0, 0, 0}};
    // This registers 1.95 while 1.96 is still registered, and the call that follows must behave as
    // under 1.95.
    ASSERT_EQ(IL_Register(&older), 0);
    ASSERT_EQ(IL_AutoEnhance(img.get(), &out, &p), 0);
    ImagePtr got(out);
    // Two registrations were made, so two are taken back. One left over would carry its version
    // into later tests of the same process.
    IL_Unregister();
    IL_Unregister();
}

// The squares of 3 x 3 pixels every 40 cover 9 of 1600 pixels, about 0.6 percent, so the page is
// nearly all paper, and the analysis has to take it for a document.
TEST(AutoEnhance, DocumentsGetCharacterEnhancement) {
    if (!Linked("IL_CharEnhanceOtsuHSV")) GTEST_SKIP() << "character enhancement not in this build";
    ImagePtr img = Dots(IL_TYPE_RGB24, 400, 400, 3, 40);
    // The paper is lowered from 255 to 235 so that whitening can be seen at all. Looking at one
    // channel is enough, because Dots gives all three the same value.
    for (uint32_t y = 0; y < 400; ++y)
        for (uint32_t x = 0; x < 400; ++x)
            if (Px(img.get(), x, y) == 255)
                for (int k = 0; k < 3; ++k) Px(img.get(), x, y, k) = 235;
    IL_AUTOENHANCE_PARAM p{};
    p.analysis = kAnalysis;
    IL_IMAGE out = nullptr;
    ASSERT_EQ(IL_AutoEnhance(img.get(), &out, &p), 0);
    ImagePtr got(out);
    EXPECT_EQ(Px(got.get(), 20, 20), 255);  // the paper becomes white
    // Pixel (1, 1) lies in the first dark square and (20, 20) between squares, so the pair shows
    // that the paper is lifted while the ink stays black.
    EXPECT_EQ(Px(got.get(), 1, 1), 0);
}

// Each call spoils one argument and keeps the others usable, so a lost check shows up as one
// failing line.
TEST(AutoEnhance, Refusals) {
    ImagePtr img = Gradient(IL_TYPE_RGB24, 40, 40);
    ImagePtr pal = NewImg(IL_TYPE_PAL8, 40, 40);
    IL_AUTOENHANCE_PARAM p{};
    p.analysis = kAnalysis;
    // The slot held already contains an image. An output slot must be null on entry, or the image
    // in it would be overwritten and lost. It only borrows the pointer; img remains the owner.
    IL_IMAGE out = nullptr, held = img.get();
    EXPECT_EQ(IL_AutoEnhance(nullptr, &out, &p), IL_ERR_PARAM);
    EXPECT_EQ(IL_AutoEnhance(img.get(), nullptr, &p), IL_ERR_PARAM);
    EXPECT_EQ(IL_AutoEnhance(img.get(), &held, &p), IL_ERR_PARAM);
    EXPECT_EQ(IL_AutoEnhance(img.get(), &out, nullptr), IL_ERR_PARAM);
    EXPECT_EQ(IL_AutoEnhance(pal.get(), &out, &p), IL_ERR_PARAM);
    EXPECT_EQ(out, nullptr);
}

TEST(LocateRegion, Refusals) {
    // This picture differs from the other one only in its row order, so the refusal below comes
    // from the bottom-up flag.
    ImagePtr up = Gradient(IL_TYPE_RGB24, 300, 200, IL_FLAG_PAD4 | IL_FLAG_BOTTOMUP);
    ImagePtr down = Gradient(IL_TYPE_RGB24, 300, 200);
    IL_REGION_PARAM p = {{10, 10, 100, 80}, 0, 0, 4, 0, 0};
    IL_RECT r{};
    EXPECT_EQ(IL_LocateRegion(up.get(), &p, &r), IL_ERR_PARAM);
    EXPECT_EQ(IL_LocateRegion(down.get(), nullptr, &r), IL_ERR_PARAM);
    EXPECT_EQ(IL_LocateRegion(down.get(), &p, nullptr), IL_ERR_PARAM);
    // The three rectangles have left beyond right, top beyond bottom, and a negative left edge.
    // The other two edges of each pair are in order.
    for (IL_RECT bad : {IL_RECT{100, 10, 10, 80}, IL_RECT{10, 80, 100, 10}, IL_RECT{-1, 10, 100, 80}}) {
        p.reference = bad;
        EXPECT_EQ(IL_LocateRegion(down.get(), &p, &r), IL_ERR_PARAM);
    }
}

// The search depends on the vignette function, so the test is skipped where that symbol is not
// linked.
TEST(LocateRegion, DarkBlockNearTheReference) {
    if (!Linked("IL_Vignette")) GTEST_SKIP() << "vignette not in this build";
    // A dark 60 x 80 block on a white page; the reference is a little larger.
    ImagePtr img = NewImg(IL_TYPE_RGB24, 400, 300, 300);
    for (uint32_t y = 0; y < 300; ++y)
        for (uint32_t x = 0; x < 400; ++x)
            for (int k = 0; k < 3; ++k) Px(img.get(), x, y, k) = (x >= 70 && x < 130 && y >= 100 && y < 180) ? 20 : 240;
    // The reference starts 10 pixels left of the block and 5 above it, while its right and bottom
    // edges meet the block's ends at 130 and 180.
    IL_REGION_PARAM p = {{60, 95, 130, 180}, 0, 0, 4, 0, 0};
    IL_RECT r{};
    ASSERT_EQ(IL_LocateRegion(img.get(), &p, &r), 0);
    // The bounds are loose on purpose of the search: left may be 48 to 72, which takes in both the
    // reference edge at 60 and the block edge at 70. Right may be 118 to 142. For top and bottom
    // only their order is checked.
    EXPECT_LE(std::abs(r.left - 60), 12);
    EXPECT_LE(std::abs(r.right - 130), 12);
    EXPECT_LT(r.left, r.right);
    EXPECT_LT(r.top, r.bottom);
}

// Each pointer is null in turn while the other three are set. The last call has all four but a
// rectangle whose left edge, 50, lies beyond its right edge, 10.
TEST(DetectLargestRegion, Refusals) {
    ImagePtr img = Gradient(IL_TYPE_RGB24, 100, 100);
    IL_REGION_PARAM p = {{10, 10, 50, 50}, 0, 0, 0, 0, 0};
    IL_OBJDETECT_PARAM d{};
    IL_RECT r{};
    EXPECT_EQ(IL_DetectLargestRegion(nullptr, &p, &d, &r), IL_ERR_PARAM);
    EXPECT_EQ(IL_DetectLargestRegion(img.get(), nullptr, &d, &r), IL_ERR_PARAM);
    EXPECT_EQ(IL_DetectLargestRegion(img.get(), &p, nullptr, &r), IL_ERR_PARAM);
    EXPECT_EQ(IL_DetectLargestRegion(img.get(), &p, &d, nullptr), IL_ERR_PARAM);
    p.reference = {50, 10, 10, 50};
    EXPECT_EQ(IL_DetectLargestRegion(img.get(), &p, &d, &r), IL_ERR_PARAM);
}

// The return codes show the order of the checks. A null argument or an occupied output gives
// IL_ERR_PARAM and a gray image IL_ERR_UNSUPPORTED, although no engine is there; only a call that
// passes these checks reaches IL_ERR_FAIL.
TEST(ColorTransform, NoEngine) {
    ImagePtr colour = Gradient(IL_TYPE_RGB24, 8, 8);
    ImagePtr gray = Gradient(IL_TYPE_GRAY8, 8, 8);
    IL_IMAGE out = nullptr;
    EXPECT_EQ(IL_ColorTransform(colour.get(), &out, nullptr), IL_ERR_FAIL);
    EXPECT_EQ(IL_ColorTransform(gray.get(), &out, nullptr), IL_ERR_UNSUPPORTED);
    EXPECT_EQ(IL_ColorTransform(nullptr, &out, nullptr), IL_ERR_PARAM);
    IL_COLOR_TRANSFORM_PARAM t = {44, {1.0, 1.0, 1.0, 1.2}, {}};
    EXPECT_EQ(IL_GammaColorTransform(colour.get(), &out, &t), IL_ERR_FAIL);
    EXPECT_EQ(IL_GammaColorTransformEx(gray.get(), &out, &t), IL_ERR_UNSUPPORTED);
    EXPECT_EQ(IL_GammaColorTransform(colour.get(), &out, nullptr), IL_ERR_PARAM);
    // The occupied slot is refused before the engine matters, and the gray image in it stays with
    // its owner.
    IL_IMAGE held = gray.get();
    EXPECT_EQ(IL_GammaColorTransform(colour.get(), &held, &t), IL_ERR_PARAM);
    EXPECT_EQ(out, nullptr);
    // With no engine there is nothing to close, which counts as a failure, while a reload in the
    // same state answers 0.
    EXPECT_EQ(IL_ColorTransformClose(), IL_ERR_FAIL);
    EXPECT_EQ(IL_ColorTransformReload(), 0);
    // A flagged image is released (the sanitizer sees a leak otherwise).
    IL_IMAGE handed = IL_CreateImage(IL_TYPE_RGB24, nullptr, 4, 0, 4, 100, 100, IL_FLAG_PAD4, 0);
    // With this flag the callee takes over the image and releases it even when the call fails.
    // That is why it is held by a raw pointer: an ImagePtr would release it a second time.
    handed->flags |= IL_FLAG_HANDOVER;
    EXPECT_EQ(IL_ColorTransform(handed, &out, nullptr), IL_ERR_FAIL);
}

}  // namespace
