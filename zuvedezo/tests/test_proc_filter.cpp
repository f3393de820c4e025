// Convolution filters, morphology and Sobel edges: kernel values, frames,
// levels, filter numbers, write-back of divisors, concurrency and errors.
#include <gtest/gtest.h>

#include <algorithm>

#include <thread>
#include <vector>

#include "test_proc_util.h"

namespace {

ImagePtr Uniform(int type, uint32_t w, uint32_t h, uint8_t v) {
    ImagePtr img = NewImg(type, w, h);
    FillGray(img.get(), v);
    return img;
}

// 8-bit gray with a vertical edge: `left` for x < edge, `right` from edge on.
ImagePtr Edge(uint32_t w, uint32_t h, uint32_t edge, uint8_t left, uint8_t right) {
    ImagePtr img = NewImg(IL_TYPE_GRAY8, w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) Px(img.get(), x, y) = x < edge ? left : right;
    return img;
}

// The row length is the byte count from PictureRow, so on a colour image `frame` would skip that
// many bytes at each side, not pixels. Writing y + frame < height instead of y < height - frame
// keeps the unsigned arithmetic from wrapping when the frame is larger than the image; then no
// sample is looked at and the answer is true.
bool AllEqual(IL_IMAGE img, uint8_t v, uint32_t frame = 0) {
    const uint32_t n = uint32_t(PictureRow(img, 0).size());
    for (uint32_t y = frame; y + frame < img->block->height; ++y)
        for (uint32_t x = frame; x + frame < n; ++x)
            if (IL_Row(img, y)[x] != v) return false;
    return true;
}

}  // namespace

TEST(ProcFilter, TooSmallImagesComeBackUnchanged) {
    // A 2 x 2 image has no pixel with a full 3 x 3 neighbourhood, so each kernel number has to
    // give back a plain copy instead of an error.
    ImagePtr tiny = NewImg(IL_TYPE_GRAY8, 2, 2);
    FillPattern(tiny.get());
    for (int k = 0; k <= 6; ++k) {
        ImagePtr r(IL_ApplyFilterKernel(tiny.get(), IL_KERNEL_NUMBER(k), 0, nullptr, nullptr));
        ASSERT_TRUE(r) << k;
        EXPECT_TRUE(SamePixels(r.get(), tiny.get())) << k;
    }
    // At 3 x 3 the box kernel has exactly one full neighbourhood, while the 5 x 5 kernel 2 still
    // has none and must copy the page.
    ImagePtr three = GrayFromText({"#..", ".#.", "..."});  // 0 and 255
    ImagePtr box(IL_ApplyFilterKernel(three.get(), IL_KERNEL_NUMBER(0), 0, nullptr, nullptr));
    ImagePtr big(IL_ApplyFilterKernel(three.get(), IL_KERNEL_NUMBER(2), 0, nullptr, nullptr));
    ASSERT_TRUE(box && big);
    EXPECT_TRUE(SamePixels(big.get(), three.get()));
    EXPECT_EQ(Px(box.get(), 1, 1), 198);  // (7 x 255) / 9 + 0.5
    // The centre was black in the source, so setting it back to 0 lets the comparison prove that
    // the eight frame pixels were copied as they were.
    Px(box.get(), 1, 1) = 0;
    EXPECT_TRUE(SamePixels(box.get(), three.get()));  // only the centre changed
}

TEST(ProcFilter, BuiltinKernelValues) {
    // Centre of the neighbourhood 0 0 0 / 0 100 0 / 0 0 200 through each 3 x 3 kernel.
    ImagePtr img = NewImg(IL_TYPE_GRAY8, 3, 3);
    FillGray(img.get(), 0);
    Px(img.get(), 1, 1) = 100;
    Px(img.get(), 2, 2) = 200;
    // Kernel 0 weighs all nine samples by 1: (100 + 200) / 9 + 0.5 = 33.8, cut to 33. Kernel 1
    // divides by 14: a sum of 400 gives 28.57 + 0.5 = 29.07, cut to 29. Kernel 2 is not listed
    // because a 3 x 3 image is too small for it.
    const struct {
        int number, expect;
    } cases[] = {{0, 33}, {1, 29}, {3, 175}, {4, 255}};
    for (const auto &c : cases) {
        ImagePtr r(IL_ApplyFilterKernel(img.get(), IL_KERNEL_NUMBER(c.number), 0, nullptr, nullptr));
        ASSERT_TRUE(r);
        EXPECT_EQ(Px(r.get(), 1, 1), c.expect) << c.number;
    }
}

TEST(ProcFilter, UniformImagesStayUniform) {
    // A kernel whose weights add up to its divisor returns a flat page exactly: 137 x sum /
    // divisor + 0.5 truncates to 137 again. The copied frame holds 137 too, so the whole image can
    // be compared without leaving a border out.
    ImagePtr img = Uniform(IL_TYPE_GRAY8, 12, 9, 137);
    for (int k = 0; k <= 5; ++k) {
        ImagePtr r(IL_ApplyFilterKernel(img.get(), IL_KERNEL_NUMBER(k), 0, nullptr, nullptr));
        ASSERT_TRUE(r);
        EXPECT_TRUE(AllEqual(r.get(), 137)) << "kernel " << k;
    }
    for (int level = 1; level <= 10; ++level) {
        IL_IMAGE s = nullptr, m = nullptr;
        ASSERT_EQ(IL_ApplySharpen(img.get(), &s, level, 0, nullptr, nullptr), 0);
        ASSERT_EQ(IL_ApplySmooth(img.get(), &m, level, 0, nullptr, nullptr), 0);
        // The owners only take over the release of the images; s and m stay valid as plain handles
        // until the end of this pass of the loop.
        ImagePtr ps(s), pm(m);
        EXPECT_TRUE(AllEqual(s, 137)) << "sharpen " << level;
        EXPECT_TRUE(AllEqual(m, 137)) << "smooth " << level;
    }
}

TEST(ProcFilter, SharpenLevelsOnAnEdge) {
    // The step lies between x = 4 and x = 5. At level 1 the centre weighs 40 and its eight
    // neighbours -1 each: at x = 4 these are five 100s and three 200s, which is the 1100 below,
    // and at x = 5 three 100s and five 200s, the 1300. 2900 / 32 + 0.5 = 91.1 and 6700 / 32 + 0.5
    // = 209.9 are then truncated.
    ImagePtr img = Edge(10, 5, 5, 100, 200);
    IL_IMAGE strong = nullptr, mild = nullptr;
    ASSERT_EQ(IL_ApplySharpen(img.get(), &strong, 10, 0, nullptr, nullptr), 0);
    ASSERT_EQ(IL_ApplySharpen(img.get(), &mild, 1, 0, nullptr, nullptr), 0);
    ImagePtr ps(strong), pm(mild);
    EXPECT_EQ(Px(strong, 4, 2), 0);
    EXPECT_EQ(Px(strong, 5, 2), 255);
    EXPECT_EQ(Px(mild, 4, 2), 91);   // (4000 - 1100) / 32
    EXPECT_EQ(Px(mild, 5, 2), 209);  // (8000 - 1300) / 32
    // The window around x = 1 covers columns 0 to 2 and does not reach the step, so even the
    // strongest level must leave the value alone.
    EXPECT_EQ(Px(strong, 1, 2), 100);
    EXPECT_EQ(Px(strong, 4, 0), 100);  // frame copied
}

TEST(ProcFilter, FilterNumbersMatchTheirEntries) {
    ImagePtr img = NewImg(IL_TYPE_RGB24, 16, 12);
    FillPattern(img.get(), 5);
    // Returns an owner, so a temporary made inside an expectation lives until that whole
    // expression has been evaluated and its get() can be passed straight to SamePixels.
    auto via_number = [&](int n) {
        IL_IMAGE o = nullptr;
        EXPECT_EQ(IL_ApplyFilter(img.get(), &o, n), 0) << n;
        return ImagePtr(o);
    };
    IL_IMAGE s1 = nullptr, m10 = nullptr;
    ASSERT_EQ(IL_ApplySharpen(img.get(), &s1, 1, 0, nullptr, nullptr), 0);
    ASSERT_EQ(IL_ApplySmooth(img.get(), &m10, 10, 0, nullptr, nullptr), 0);
    ImagePtr ps(s1), pm(m10);
    // Number 12 must equal sharpening at level 1, 31 smoothing at level 10, and 6 the built-in
    // kernel 0; 8 and 2 are two numbers for the same result. The colour pattern makes a mix-up of
    // channels visible as well.
    EXPECT_TRUE(SamePixels(via_number(12).get(), s1));
    EXPECT_TRUE(SamePixels(via_number(31).get(), m10));
    EXPECT_TRUE(SamePixels(via_number(8).get(), via_number(2).get()));
    ImagePtr box(IL_ApplyFilterKernel(img.get(), IL_KERNEL_NUMBER(0), 0, nullptr, nullptr));
    EXPECT_TRUE(SamePixels(via_number(6).get(), box.get()));
    // 0 and 32 lie just outside the accepted range and 11 is a gap inside it, just below the first
    // sharpening number. A refusal must also leave the output handle null.
    for (int bad : {0, 11, 32, -1}) {
        IL_IMAGE o = nullptr;
        EXPECT_EQ(IL_ApplyFilter(img.get(), &o, bad), IL_ERR_PARAM) << bad;
        EXPECT_EQ(o, nullptr);
    }
    EXPECT_EQ(IL_FilterNumberToLevel(12), 1);
    EXPECT_EQ(IL_FilterNumberToLevel(31), 10);
    EXPECT_EQ(IL_FilterNumberToLevel(11), 0);
}

TEST(ProcFilter, DivisorWriteBackAndSharedTable) {
    ImagePtr img = NewImg(IL_TYPE_GRAY8, 40, 30);
    FillPattern(img.get(), 9);
    IL_KERNEL k;
    ASSERT_EQ(IL_InitFilterKernel(&k, 1), 0);
    // Divisor 0 asks the filter to add up the weights itself. It stores the sum in the caller's
    // struct, so k is both input and output and holds 14 after the call.
    k.divisor = 0;
    ImagePtr r(IL_ApplyFilterKernel(img.get(), &k, 0, nullptr, nullptr));
    ASSERT_TRUE(r);
    EXPECT_EQ(k.divisor, 14);
    // Four page workers filtering at once agree with one alone.
    ImagePtr ref(IL_ApplyFilterKernel(img.get(), IL_KERNEL_NUMBER(2), 0, nullptr, nullptr));
    ASSERT_TRUE(ref);
    // Each worker writes one element of its own and the main thread reads them only after the
    // joins, so no lock is needed. A std::vector<bool> would not do here, because it packs
    // neighbouring flags into shared bytes.
    bool same[4] = {};
    std::vector<std::thread> th;
    for (int t = 0; t < 4; ++t)
        th.emplace_back([&, t] {
            bool ok = true;
            for (int i = 0; i < 20 && ok; ++i) {
                // All workers name the same built-in kernel while also running a sharpening
                // filter, so any state that one call leaves behind for another would show up as a
                // pixel difference from `ref`. The first failure ends the loop through `ok`.
                ImagePtr x(IL_ApplyFilterKernel(img.get(), IL_KERNEL_NUMBER(2), 0, nullptr, nullptr));
                IL_IMAGE s = nullptr;
                ok = x && SamePixels(x.get(), ref.get()) && IL_ApplySharpen(img.get(), &s, 4, 0, nullptr, nullptr) == 0;
                IL_FreeImage(s);
            }
            same[t] = ok;
        });
    for (auto &t : th) t.join();
    for (bool s : same) EXPECT_TRUE(s);
}

TEST(ProcFilter, KernelExAndSixteenBit) {
    ImagePtr img = NewImg(IL_TYPE_GRAY8, 20, 10);
    FillPattern(img.get(), 2);
    uint16_t r0[3] = {1, 1, 1}, r1[3] = {1, 1, 1}, r2[3] = {1, 1, 1};
    uint16_t *rows[3] = {r0, r1, r2};
    // The extended kernel reaches its weights through an array of row pointers, so r0 to r2 and
    // `rows` must outlive the call. With divisor 0 the sum of the nine ones is written back as 9,
    // which makes it the same filter as the built-in box.
    IL_KERNEL_EX kx = {3, 0, rows};
    ImagePtr ex(IL_ApplyKernelEx(img.get(), &kx, 0, nullptr, nullptr));
    ImagePtr box(IL_ApplyFilterKernel(img.get(), IL_KERNEL_NUMBER(0), 0, nullptr, nullptr));
    ASSERT_TRUE(ex && box);
    EXPECT_EQ(kx.divisor, 9u);
    EXPECT_TRUE(SamePixels(ex.get(), box.get()));
    // 5 is no address of a kernel struct; the extended entry has to turn it down before reading
    // through it.
    EXPECT_EQ(IL_ApplyKernelEx(img.get(), reinterpret_cast<IL_KERNEL_EX *>(5), 0, nullptr, nullptr), nullptr);
    // One bright column at x = 2 between darker ones. Sharpening drives it past the top and its
    // neighbour below zero, and the upper bound must be the 16-bit 65535, not 255. Row 2 is the
    // middle row, clear of the copied frame.
    ImagePtr g16 = NewImg(IL_TYPE_GRAY16, 5, 5);
    for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 5; ++x) reinterpret_cast<uint16_t *>(IL_Row(g16.get(), y))[x] = x == 2 ? 60000 : 30000;
    IL_IMAGE s = nullptr;
    ASSERT_EQ(IL_ApplySharpen(g16.get(), &s, 10, 0, nullptr, nullptr), 0);
    ImagePtr ps(s);
    EXPECT_EQ(reinterpret_cast<uint16_t *>(IL_Row(s, 2))[2], 65535);
    EXPECT_EQ(reinterpret_cast<uint16_t *>(IL_Row(s, 2))[1], 0);
}

TEST(ProcFilter, UnsharpMaskDarkOnly) {
    ImagePtr img = Edge(12, 8, 6, 40, 220);
    // With amount 0.5 the formula (s - a b) / (1 - a) becomes 2 s - b. At x = 5 the Gaussian mixes
    // 83 / 273 of the bright side in, so b is 95 and 80 - 95 clamps to 0; at x = 6 b is 165 and
    // 440 - 165 clamps to 255. The third field restricts the change to pixels darker than the page
    // mean, here (40 + 220) / 2 = 130.
    const IL_UNSHARP_PARAM all = {0.5, 1, 0}, dark = {0.5, 1, 1};
    IL_IMAGE a = nullptr, d = nullptr;
    ASSERT_EQ(IL_UnsharpMask(img.get(), &a, &all), 0);
    ASSERT_EQ(IL_UnsharpMask(img.get(), &d, &dark), 0);
    ImagePtr pa(a), pd(d);
    EXPECT_LT(Px(a, 5, 4), 40);   // dark side pushed darker
    EXPECT_GT(Px(a, 6, 4), 220);  // bright side pushed brighter
    EXPECT_LT(Px(d, 5, 4), 40);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 6; x < 12; ++x) EXPECT_EQ(Px(d, x, y), 220);  // at or above the mean: untouched
    IL_IMAGE o = nullptr;
    EXPECT_EQ(IL_UnsharpMask(img.get(), &o, nullptr), IL_ERR_PARAM);
}

// Every sample against (s - a b) / (1 - a) + 0.5, truncated and clamped, with
// b the page blurred by the 5 x 5 Gaussian as often as asked, on random
// gray and colour pages of odd sizes and amounts that clamp both ways.
// Samples of the filtered image that differ from trunc(S / div + 0.5)
// clamped over the (2R + 1)-square kernel (coeff rows of 5), the frame copied;
// -1 when the filter fails.
int KernelMismatches(IL_IMAGE img, IL_KERNEL k, int R, double div) {
    // k is this function's own copy, so a divisor written back by the filter does not reach the
    // caller's kernel.
    ImagePtr out(IL_ApplyFilterKernel(img, &k, 0, nullptr, nullptr));
    if (!out) return -1;
    const IL_IMAGE_BLOCK *b = img->block;
    // K is the number of samples per pixel and n the number of samples per row. The loops run over
    // samples, so gray and colour share one path, and r0 is R made unsigned for comparison with
    // the coordinates.
    const uint32_t h = b->height, K = b->type == IL_TYPE_RGB24 ? 3 : 1, n = b->width * K, r0 = uint32_t(R);
    int bad = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t i = 0; i < n; ++i) {
            int v = IL_Row(img, y)[i];
            // Only samples with a full window inside the page are computed; the others keep the
            // source value set above. The bounds are written as additions because h - r0 or n - r0
            // * K would wrap around on images smaller than the kernel.
            if (y >= r0 && y + r0 < h && i >= r0 * K && i + r0 * K < n) {
                int S = 0;
                // Coefficients sit in rows of 5 even for a 3 x 3 kernel, so its centre is
                // coeff[6]. A step sideways moves K samples and thus stays in the same colour
                // channel; K is made signed because c - R is negative left of the centre.
                for (int r = 0; r <= 2 * R; ++r)
                    for (int c = 0; c <= 2 * R; ++c)
                        S += k.coeff[5 * r + c] * IL_Row(img, y + r - R)[i + (c - R) * int(K)];
                // int() cuts towards zero, which differs from rounding down only for negative
                // values, and those are clamped to 0 anyway.
                v = std::clamp(int(double(S) / div + 0.5), 0, 255);
            }
            bad += IL_Row(out.get(), y)[i] != v;
        }
    return bad;
}

// Every 3 x 3 level and built-in kernel on noisy rows wide enough for the
// vector road, gray and colour: trunc(S / divisor + 0.5) clamped, frame copied.
TEST(ProcFilter, ThreeByThreeKernelsMatchTheirFormula) {
    uint32_t seed = 45;
    // A small generator with a fixed seed, so each run sees the same pages. The unsigned product
    // wraps by definition, and the comma hands out bits 16 to 23 of the new state.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, uint8_t(seed >> 16); };
    std::vector<IL_KERNEL> kernels;
    for (int level = 1; level <= 10; ++level) {
        IL_KERNEL k;
        IL_InitSharpenKernel(&k, level);
        kernels.push_back(k);
        // Smoothing joins only for levels 1 to 5; the sizeFlag assertion further down stops the
        // test if one of the collected kernels is not 3 x 3. push_back stores a copy, so k can be
        // filled again at once.
        if (level <= 5 && IL_InitSmoothKernel(&k, level) == 0) kernels.push_back(k);
    }
    for (int number : {1, 3, 4}) {
        IL_KERNEL k;
        IL_InitFilterKernel(&k, number);
        kernels.push_back(k);
    }
    for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24})
        for (uint32_t w : {17u, 40u, 101u}) {
            const uint32_t h = 6, K = type == IL_TYPE_RGB24 ? 3 : 1;
            ImagePtr img(IL_CreateImage(type, nullptr, w, 0, h, 300, 300, 0, 0));
            // A white row next to a black one pushes the sums of the sharpening kernels to both
            // extremes, while the noise in the other rows covers the values in between.
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t i = 0; i < w * K; ++i) IL_Row(img.get(), y)[i] = y == 2 ? 255 : y == 3 ? 0 : next();
            for (IL_KERNEL k : kernels) {
                ASSERT_EQ(k.sizeFlag, 0u);
                // A kernel may arrive with divisor 0, meaning that its weight sum is to be used.
                // The test forms that sum itself so that the expected values do not depend on what
                // the filter writes back.
                int sum = 0;
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 3; ++c) sum += k.coeff[5 * r + c];
                const double div = k.divisor ? k.divisor : sum;
                EXPECT_EQ(KernelMismatches(img.get(), k, 1, div), 0)
                    << "type " << type << " width " << w << " centre " << k.coeff[6];
            }
        }
}

// Mirror-symmetric 5 x 5 kernels take the vector rows: against the plain
// sum, on rows whose sample counts leave every kind of tail after 16 and 32.
TEST(ProcFilter, FiveByFiveMirrorKernelsMatchTheirFormula) {
    uint32_t seed = 4545;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, uint8_t(seed >> 16); };
    // The three divisors exercise different ranges. The first kernel sums to its divisor 273. The
    // second sums to 57 but divides by 7, so a flat 100 gives 814 and clamps to 255. The third
    // sums to 62 and divides by 1000, so even a white page only reaches 15.81 + 0.5, cut to 16.
    const IL_KERNEL kernels[] = {
        {1, 273, {1, 4, 7, 4, 1, 4, 16, 26, 16, 4, 7, 26, 41, 26, 7, 4, 16, 26, 16, 4, 1, 4, 7, 4, 1}},
        {1, 7, {0, 1, 2, 1, 0, 1, 3, 5, 3, 1, 2, 5, 9, 5, 2, 1, 3, 5, 3, 1, 0, 1, 2, 1, 0}},
        {1, 1000, {3, 0, 5, 0, 3, 0, 0, 0, 0, 0, 5, 0, 30, 0, 5, 0, 0, 0, 0, 0, 3, 0, 5, 0, 3}},
    };
    for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24})
        for (uint32_t w : {5u, 37u, 70u, 203u})
            for (bool bright : {false, true}) {  // bright: sums of the 273 kernel on both sides of 65536
            const uint32_t h = 9, K = type == IL_TYPE_RGB24 ? 3 : 1;
            ImagePtr img(IL_CreateImage(type, nullptr, w, 0, h, 300, 300, 0, 0));
            // Bright samples run from 236 to 255, and since 273 x 240 = 65520 and 273 x 241 =
            // 65793, the sums fall on both sides of what 16 bits hold. On the noisy page row 4 is
            // white; it is the middle of nine rows and so lies in the window of each filtered row,
            // 2 to 6.
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t i = 0; i < w * K; ++i)
                    IL_Row(img.get(), y)[i] = bright ? uint8_t(236 + next() % 20) : y == 4 ? 255 : next();
            // The loop copies each kernel because the originals are const and the helper hands the
            // filter a pointer it can write through.
            for (IL_KERNEL k : kernels) {
                EXPECT_EQ(KernelMismatches(img.get(), k, 2, k.divisor), 0)
                    << "type " << type << " width " << w << " divisor " << k.divisor << " bright " << bright;
            }
        }
}

TEST(ProcFilter, UnsharpMaskMatchesItsFormula) {
    uint32_t seed = 2024;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, uint8_t(seed >> 16); };
    // The reference blur uses this kernel with its divisor given, so no weight sum has to be
    // worked out during the passes.
    IL_KERNEL gauss{1, 273, {1, 4, 7, 4, 1, 4, 16, 26, 16, 4, 7, 26, 41, 26, 7, 4, 16, 26, 16, 4, 1, 4, 7, 4, 1}};
    // Width 3 leaves no room for a 5 x 5 window, so the blur equals the source and the formula
    // gives the source back. Amount 0.95 magnifies the difference from the blur twentyfold: s =
    // 100, b = 90 gives 290 and s = 80 gives -110, so both clamps are met. -2.0 gives (s + 2 b) /
    // 3, a blend that softens. Amount 1 cannot be used, because 1 - a is the divisor.
    for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24})
        for (uint32_t w : {3u, 9u, 21u, 77u})
            for (double amount : {0.7, -2.0, 0.95})
                for (int passes : {1, 2, 12})
                    for (int dark_only : {0, 1})
                    for (bool bright : {false, true}) {  // bright: blur sums on both sides of 65536
                    // Each pass lets a sample depend on rows two further away, up to 24 after
                    // twelve passes, so that case gets a taller page than the others.
                    const uint32_t h = passes == 12 ? 31 : 7, K = type == IL_TYPE_RGB24 ? 3 : 1;
                    ImagePtr img(IL_CreateImage(type, nullptr, w, 0, h, 300, 300, 0, 0));
                    uint64_t sum = 0;
                    for (uint32_t y = 0; y < h; ++y)
                        for (uint32_t i = 0; i < w * K; ++i)
                            sum += IL_Row(img.get(), y)[i] = bright ? uint8_t(232 + next() % 24) : next();
                    // The mean runs over the samples of all channels together and is truncated:
                    // 129.6 becomes 129, and a sample of 129 then no longer counts as dark.
                    const uint64_t threshold = sum / (uint64_t(w) * h * K);  // dark: every channel below the mean
                    const IL_UNSHARP_PARAM p{amount, passes, dark_only};
                    IL_IMAGE raw = nullptr;
                    ASSERT_EQ(IL_UnsharpMask(img.get(), &raw, &p), 0);
                    ImagePtr out(raw);
                    ImagePtr blur(IL_CopyRect(img.get(), nullptr, 0, nullptr, nullptr));
                    // The argument is computed before reset lets go of the old image, so each pass
                    // can read the previous one. Passes must be repeated one by one because each
                    // rounds to whole bytes; a single wider kernel would give other values.
                    for (int i = 0; i < passes; ++i) blur.reset(IL_ApplyFilterKernel(blur.get(), &gauss, 0, nullptr, nullptr));
                    int bad = 0;
                    for (uint32_t y = 0; y < h; ++y)
                        for (uint32_t i = 0; i < w * K; ++i) {
                            // i / K * K rounds down to the first sample of the pixel: with K = 3,
                            // sample 7 belongs to the pixel starting at 6. Darkness is decided per
                            // pixel, so its channels are either all changed or all kept.
                            const uint8_t *px = IL_Row(img.get(), y) + i / K * K;
                            bool dark = true;
                            for (uint32_t k = 0; k < K; ++k) dark = dark && px[k] < threshold;
                            const double sv = IL_Row(img.get(), y)[i], bv = IL_Row(blur.get(), y)[i];
                            const int v = dark_only && !dark ? int(sv) : int((sv - amount * bv) / (1 - amount) + 0.5);
                            bad += IL_Row(out.get(), y)[i] != std::clamp(v, 0, 255);
                        }
                    EXPECT_EQ(bad, 0) << "type " << type << " width " << w << " amount " << amount << " passes "
                                      << passes << " dark only " << dark_only << " bright " << bright;
                }
}

TEST(ProcFilter, UnsupportedTypesAndArguments) {
    // The same refusal of an image type looks different at each entry: the kernel call returns
    // null, the level call reports a memory error and the numbered call a general failure. Callers
    // that tell these codes apart depend on this.
    for (int type : {IL_TYPE_BW, IL_TYPE_PAL8, IL_TYPE_RGB16, IL_TYPE_GRAY4}) {
        ImagePtr img = NewImg(type, 8, 8);
        ASSERT_TRUE(img);
        EXPECT_EQ(IL_ApplyFilterKernel(img.get(), IL_KERNEL_NUMBER(1), 0, nullptr, nullptr), nullptr);
        IL_IMAGE o = nullptr;
        EXPECT_EQ(IL_ApplySharpen(img.get(), &o, 3, 0, nullptr, nullptr), IL_ERR_MEMORY);
        EXPECT_EQ(IL_ApplyFilter(img.get(), &o, 2), IL_ERR_FAIL);
        EXPECT_EQ(o, nullptr);
    }
    ImagePtr img = NewImg(IL_TYPE_GRAY8, 8, 8);
    // Levels run from 1 to 10, so 0 and 11 are the nearest wrong values on either side, and 7 is
    // the first number after the built-in kernels 0 to 6.
    IL_IMAGE o = nullptr;
    EXPECT_EQ(IL_ApplySharpen(img.get(), &o, 0, 0, nullptr, nullptr), IL_ERR_PARAM);
    EXPECT_EQ(IL_ApplySmooth(img.get(), &o, 11, 0, nullptr, nullptr), IL_ERR_PARAM);
    EXPECT_EQ(IL_ApplySharpen(img.get(), nullptr, 3, 0, nullptr, nullptr), IL_ERR_PARAM);
    EXPECT_EQ(IL_ApplyFilterKernel(img.get(), IL_KERNEL_NUMBER(7), 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(IL_SharpenLevel(img.get(), &o, 11), IL_ERR_PARAM);
}

TEST(ProcMorph, MinAndMaxWindows) {
    // With radius 1 the minimum spreads the black dot over the 3 x 3 square around it. The maximum
    // wipes it out, since each window, even the one centred on the dot, holds a white pixel.
    ImagePtr dot = NewImg(IL_TYPE_GRAY8, 7, 7);
    FillGray(dot.get(), 255);
    Px(dot.get(), 3, 3) = 0;
    IL_IMAGE mn = nullptr, mx = nullptr;
    ASSERT_EQ(IL_MinFilter(dot.get(), &mn, 1, 0, nullptr, nullptr), 0);
    ASSERT_EQ(IL_MaxFilter(dot.get(), &mx, 1, 0, nullptr, nullptr), 0);
    ImagePtr pmn(mn), pmx(mx);
    for (uint32_t y = 0; y < 7; ++y)
        for (uint32_t x = 0; x < 7; ++x) {
            const bool square = x >= 2 && x <= 4 && y >= 2 && y <= 4;
            EXPECT_EQ(Px(mn, x, y), square ? 0 : 255);
            EXPECT_EQ(Px(mx, x, y), 255);
        }
    ImagePtr rgb = NewImg(IL_TYPE_RGB24, 5, 4);
    FillPattern(rgb.get(), 4);
    IL_IMAGE gmin = nullptr;
    // Radius 50 reaches past all sides of a 5 x 4 image, so each clipped window is the whole image
    // and each pixel becomes the minimum of its own channel.
    ASSERT_EQ(IL_MinFilter(rgb.get(), &gmin, 50, 0, nullptr, nullptr), 0);
    ImagePtr pg(gmin);
    for (int k = 0; k < 3; ++k) {
        uint8_t lo = 255;
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 5; ++x) lo = std::min(lo, Px(rgb.get(), x, y, k));
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 5; ++x) EXPECT_EQ(Px(gmin, x, y, k), lo);
    }
    // The smallest image has a window of just the pixel itself, so its value must come through.
    ImagePtr one = NewImg(IL_TYPE_GRAY8, 1, 1);
    Px(one.get(), 0, 0) = 77;
    IL_IMAGE o1 = nullptr;
    ASSERT_EQ(IL_MaxFilter(one.get(), &o1, 1, 0, nullptr, nullptr), 0);
    ImagePtr p1(o1);
    EXPECT_EQ(Px(o1, 0, 0), 77);
}

// Every pixel against the clipped square window scanned whole: widths that
// take the vector steps and their tails, radii with and without a fast road.
TEST(ProcMorph, WindowsOfRandomPagesMatchTheirDefinition) {
    uint32_t seed = 12345;
    auto next = [&] { return uint8_t((seed = seed * 1103515245u + 12345u) >> 23); };
    for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24})
        for (uint32_t w : {1u, 4u, 5u, 70u, 149u})
            for (uint32_t h : {1u, 3u, 9u}) {
                ImagePtr img = NewImg(type, w, h);
                const int K = type == IL_TYPE_RGB24 ? 3 : 1;
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < w; ++x)
                        for (int k = 0; k < K; ++k) Px(img.get(), x, y, k) = next();
                for (int r : {1, 2, 3, 5})
                    for (bool max : {false, true}) {
                        IL_IMAGE o = nullptr;
                        // Both filters share one signature, which lets the condition pick the
                        // function and keeps a single check for both.
                        ASSERT_EQ((max ? IL_MaxFilter : IL_MinFilter)(img.get(), &o, r, 0, nullptr, nullptr), 0);
                        ImagePtr po(o);
                        for (uint32_t y = 0; y < h; ++y)
                            for (uint32_t x = 0; x < w; ++x)
                                for (int k = 0; k < K; ++k) {
                                    // Starting from the value that any sample can replace, 0 for
                                    // the maximum and 255 for the minimum, needs no special case
                                    // for the first sample of the window.
                                    uint8_t v = max ? 0 : 255;
                                    // The coordinates are made signed before r is taken off, since
                                    // an unsigned 0 - r would wrap. At width 4 and radius 5 the
                                    // window is cut on both sides and spans the full row.
                                    for (int yy = std::max(0, int(y) - r); yy <= std::min(int(h) - 1, int(y) + r); ++yy)
                                        for (int xx = std::max(0, int(x) - r); xx <= std::min(int(w) - 1, int(x) + r); ++xx) {
                                            const uint8_t q = Px(img.get(), uint32_t(xx), uint32_t(yy), k);
                                            v = max ? std::max(v, q) : std::min(v, q);
                                        }
                                    ASSERT_EQ(Px(o, x, y, k), v) << type << " " << w << "x" << h << " r" << r << (max ? " max" : " min")
                                                                 << " at " << x << "," << y;
                                }
                    }
            }
}

TEST(ProcMorph, ThickenBinary) {
    ImagePtr img = GrayFromText({".......", ".#.....", "....#..", ".......", "#......", "...5..."});
    // Weights lie in rows of 5, so `full` is a 3 x 3 block of ones, and `empty` stamps nothing at
    // all, not even the black pixel itself, which is why its result is white throughout.
    IL_KERNEL empty = {0, 0, {}}, full = {0, 0, {1, 1, 1, 0, 0, 1, 1, 1, 0, 0, 1, 1, 1}};
    IL_IMAGE e = nullptr, f = nullptr, m = nullptr;
    ASSERT_EQ(IL_ThickenBinary(img.get(), &e, &empty), 0);
    ASSERT_EQ(IL_ThickenBinary(img.get(), &f, &full), 0);
    ImagePtr pe(e), pf(f);
    EXPECT_TRUE(AllEqual(e, 255));
    // The same picture without its gray pixel. Stamping a full 3 x 3 block on each black pixel is
    // the same as a minimum of radius 1, also for the pixel at the left border, whose stamp is cut
    // off there.
    ImagePtr binary = GrayFromText({".......", ".#.....", "....#..", ".......", "#......", "......."});
    ASSERT_EQ(IL_MinFilter(binary.get(), &m, 1, 0, nullptr, nullptr), 0);
    ImagePtr pm(m);
    EXPECT_TRUE(SamePixels(f, m));  // the gray pixel stamps nothing and comes out white
    IL_IMAGE o = nullptr;
    EXPECT_EQ(IL_ThickenBinary(img.get(), &o, nullptr), IL_ERR_PARAM);
    ImagePtr rgb = NewImg(IL_TYPE_RGB24, 3, 3);
    EXPECT_EQ(IL_ThickenBinary(rgb.get(), &o, &full), IL_ERR_PARAM);
}

TEST(ProcMorph, SobelEdges) {
    IL_IMAGE u = nullptr, s = nullptr;
    ImagePtr flat = NewImg(IL_TYPE_GRAY8, 9, 6);
    FillGray(flat.get(), 90);
    ASSERT_EQ(IL_SobelEdges(flat.get(), &u, 1), 0);
    ImagePtr pu(u);
    EXPECT_TRUE(AllEqual(u, 0));
    // Columns 4 and 5 each have 0 on one side and 255 on the other, so they get the same strength;
    // column 3 lies between two black columns and gives 0. All rows are alike, so the other
    // direction adds nothing, and the outer frame is set to 0.
    ImagePtr step = Edge(10, 6, 5, 0, 255);
    ASSERT_EQ(IL_SobelEdges(step.get(), &s, 1), 0);
    ImagePtr ps(s);
    for (uint32_t y = 0; y < 6; ++y)
        for (uint32_t x = 0; x < 10; ++x) {
            const bool frame = y == 0 || y == 5 || x == 0 || x == 9;
            EXPECT_EQ(Px(s, x, y), !frame && (x == 4 || x == 5) ? 127 : 0) << x << "," << y;
        }
    IL_IMAGE o = nullptr;
    EXPECT_EQ(IL_SobelEdges(step.get(), &o, 3), IL_ERR_PARAM);
    EXPECT_EQ(o, nullptr);
    // In rows of 5, index 2 is the middle of the top row and 22 the middle of the bottom row, so v
    // subtracts below from above. Index 10 is the start of the middle row, the place of index 2
    // with rows and columns swapped, so h does the same from left to right.
    IL_KERNEL h, v;
    ASSERT_EQ(IL_InitSobelKernels(&h, &v, 2), 0);
    EXPECT_EQ(v.coeff[0], 1);
    EXPECT_EQ(v.coeff[2], 6);
    EXPECT_EQ(v.coeff[22], -6);
    EXPECT_EQ(h.coeff[10], 6);
    IL_IMAGE s2 = nullptr;
    ASSERT_EQ(IL_SobelEdges(step.get(), &s2, 2), 0);  // strong edges clamp to 255
    ImagePtr ps2(s2);
    EXPECT_EQ(Px(s2, 4, 3), 255);
}

TEST(ProcMorph, FilterErrors) {
    // A radius of 0 and a missing image count as wrong parameters, whereas a palette image is
    // reported with the memory code, as in the level filters.
    ImagePtr img = NewImg(IL_TYPE_GRAY8, 4, 4);
    IL_IMAGE o = nullptr;
    EXPECT_EQ(IL_MinFilter(img.get(), &o, 0, 0, nullptr, nullptr), IL_ERR_PARAM);
    EXPECT_EQ(IL_MaxFilter(nullptr, &o, 1, 0, nullptr, nullptr), IL_ERR_PARAM);
    ImagePtr pal = NewImg(IL_TYPE_PAL8, 4, 4);
    EXPECT_EQ(IL_MinFilter(pal.get(), &o, 1, 0, nullptr, nullptr), IL_ERR_MEMORY);
    EXPECT_EQ(o, nullptr);
}

TEST(ProcFilter, LowMemoryRoadThroughTheRowCache) {
    TempDir tmp;
    // Temporary files are steered into a directory of the test's own, so the check at the end can
    // tell whether any were left behind.
    ASSERT_EQ(setenv("TMPDIR", tmp.path().c_str(), 1), 0);
    for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24}) {
        ImagePtr img = NewImg(type, 50, 40);
        FillPattern(img.get(), 6);
        for (int k : {1, 2}) {
            ImagePtr ref(IL_ApplyFilterKernel(img.get(), IL_KERNEL_NUMBER(k), 0, nullptr, nullptr));
            // The handover flag passes ownership of the copy to the filter, which is why `in` is
            // not released here. The reference is computed before the allocation failure is
            // switched on, and from the untouched image.
            IL_IMAGE in = IL_CopyRect(img.get(), nullptr, 0, nullptr, nullptr);
            in->flags |= IL_FLAG_HANDOVER;
            IL_SetAllocFailure(1, 1900);  // the result's pixel block
            ImagePtr r(IL_ApplyFilterKernel(in, IL_KERNEL_NUMBER(k), 0, nullptr, nullptr));
            // The failure is switched off before the assertion, because a failed ASSERT leaves the
            // test at once and would otherwise keep it active for the tests that follow.
            IL_SetAllocFailure(0, 0);
            ASSERT_TRUE(r && ref) << type << " kernel " << k;
            EXPECT_TRUE(SamePixels(r.get(), ref.get())) << type << " kernel " << k;
        }
        // Without the handover flag the source still belongs to the caller, and the same failed
        // allocation must end in a null result.
        IL_SetAllocFailure(1, 1900);
        EXPECT_EQ(IL_ApplyFilterKernel(img.get(), IL_KERNEL_NUMBER(1), 0, nullptr, nullptr), nullptr);
        IL_SetAllocFailure(0, 0);
    }
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
    // The environment belongs to the whole process, so the variable is removed before other tests
    // run.
    unsetenv("TMPDIR");
}
