// Automatic colour detection with the SDK's record: uniform pages, generated
// colour, gray and black-and-white pages, 48-bit pages and bad records.
#include <gtest/gtest.h>

#include <functional>

#include "test_proc_util.h"

namespace {

// Field order matters, as the tables below copy this record and change one value at a time: 480 is
// the reduced width, 20 the margin divisor, 100 the lightness step and the last two 8s the block
// width and height.
constexpr IL_COLORDETECT_PARAM kSdk = {36, 480, 20, 45, 100, 5, 5, 8, 8};

// A gray page has one sample per pixel, so only r reaches it; g and b are ignored for any type but
// RGB24.
ImagePtr Page(int type, uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
    ImagePtr img = NewImg(type, w, h, 100);
    const int K = type == IL_TYPE_RGB24 ? 3 : 1;
    const uint8_t c[3] = {r, g, b};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int k = 0; k < K; ++k) Px(img.get(), x, y, k) = c[k];
    return img;
}

// Edits the half-open rectangle x0..x1-1, y0..y1-1 in place, without clipping, so callers must
// keep it inside the image. The callback gets the current pixel in c and may leave it alone to
// keep it. On a gray page all three entries are loaded from the single sample and only c[0] is
// written back.
void Fill(IL_IMAGE img, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
          const std::function<void(uint32_t, uint32_t, uint8_t *)> &f) {
    const int K = img->block->type == IL_TYPE_RGB24 ? 3 : 1;
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x) {
            uint8_t c[3];
            for (int k = 0; k < 3; ++k) c[k] = Px(img, x, y, K > 1 ? k : 0);
            f(x, y, c);
            for (int k = 0; k < K; ++k) Px(img, x, y, k) = c[k];
        }
}

// A gray photograph: a dark, fine-grained gradient.
void Photo(uint32_t x, uint32_t y, uint8_t *c) { c[0] = c[1] = c[2] = uint8_t(30 + (x + y) % 90); }

void Black(uint32_t, uint32_t, uint8_t *c) { c[0] = c[1] = c[2] = 0; }

// Text lines of black word bars on white.
void Text(IL_IMAGE img, uint32_t top, uint32_t bottom) {
    // Lines start every 40 rows and a line is drawn only if its 14 rows end above bottom: from 120
    // to 400 the last starts at 360, as 400 + 14 is past the limit. The right-hand test is
    // unsigned, so the page must be at least 80 pixels wide. At 960 wide the bars start at 80, 150
    // and so on up to 780.
    for (uint32_t y = top; y + 14 < bottom; y += 40)
        for (uint32_t x = 80; x + 60 < img->block->width - 80; x += 70)
            Fill(img, x, y, x + 50 + (x * 7 + y) % 10, y + 14, Black);
}

// Returns 99 when the call fails, a value no test expects, so a refusal can't pass for the answer
// 0.
uint32_t Detect(IL_IMAGE img, int *rc = nullptr) {
    uint32_t mode = 99;
    const int r = IL_AutoColorDetect(img, &kSdk, &mode);
    if (rc) *rc = r;
    return r == 0 ? mode : 99;
}

// A flat page without strong colour answers 0 even at mid gray: level 128 alone doesn't make a
// page gray. The pale blue shows that a tint can also be too weak to count.
TEST(ColorDetect, UniformPages) {
    struct Case {
        const char *name;
        int type;
        uint8_t r, g, b;
        uint32_t mode;
    } cases[] = {
        {"white colour page", IL_TYPE_RGB24, 255, 255, 255, 0},
        {"white gray page", IL_TYPE_GRAY8, 255, 255, 255, 0},
        {"uniform 128", IL_TYPE_RGB24, 128, 128, 128, 0},
        {"uniform gray 128", IL_TYPE_GRAY8, 128, 128, 128, 0},
        {"pure red", IL_TYPE_RGB24, 255, 0, 0, 6},
        {"blue", IL_TYPE_RGB24, 60, 90, 200, 6},
        {"pale blue, washed out by the offset", IL_TYPE_RGB24, 180, 200, 250, 0},
    };
    for (const Case &c : cases) {
        // At 960 wide these pages are twice the record's reduced width of 480, unlike the narrow
        // ones in the last test.
        ImagePtr img = Page(c.type, 960, 1358, c.r, c.g, c.b);
        EXPECT_EQ(Detect(img.get()), c.mode) << c.name;
    }
}

TEST(ColorDetect, GeneratedPagesGetTheirType) {
    // Plain text: black and white.
    ImagePtr text = Page(IL_TYPE_RGB24, 960, 1358, 250, 250, 250);
    Text(text.get(), 120, 1240);
    // Text with a red stamp: colour.
    ImagePtr stamp = Page(IL_TYPE_RGB24, 960, 1358, 250, 250, 250);
    Text(stamp.get(), 120, 1240);
    // Paints a ring 10 pixels thick around (700, 1100), since 8100 and 10000 are the squares of 90
    // and 100. At (605, 1100) d2 is 9025 and the pixel turns red; the centre has d2 = 0 and keeps
    // the text or paper under it.
    Fill(stamp.get(), 600, 1000, 800, 1200, [](uint32_t x, uint32_t y, uint8_t *c) {
        const int dx = int(x) - 700, dy = int(y) - 1100, d2 = dx * dx + dy * dy;
        if (d2 <= 10000 && d2 >= 8100) c[0] = 210, c[1] = 40, c[2] = 50;
    });
    // A gray photograph among text lines: gray.
    ImagePtr photo = Page(IL_TYPE_RGB24, 960, 1358, 250, 250, 250);
    Text(photo.get(), 120, 400);
    Text(photo.get(), 1000, 1240);
    // Rows 440 to 959 lie between the two text blocks, whose nearest bars end at row 373 and start
    // at row 1000, so the photograph covers no text.
    Fill(photo.get(), 200, 440, 760, 960, Photo);
    EXPECT_EQ(Detect(text.get()), 0u);
    EXPECT_EQ(Detect(stamp.get()), 6u);
    EXPECT_EQ(Detect(photo.get()), 3u);
    // The same on 8-bit gray pages (the stamp is then gray).
    ImagePtr gray_text = Page(IL_TYPE_GRAY8, 960, 1358, 250, 250, 250);
    Text(gray_text.get(), 120, 1240);
    EXPECT_EQ(Detect(gray_text.get()), 0u);
    ImagePtr gray_photo = Page(IL_TYPE_GRAY8, 960, 1358, 250, 250, 250);
    Text(gray_photo.get(), 120, 400);
    Text(gray_photo.get(), 1000, 1240);
    Fill(gray_photo.get(), 200, 440, 760, 960, Photo);
    EXPECT_EQ(Detect(gray_photo.get()), 3u);
}

// Checks that 16-bit samples give the same answers as the matching 8-bit pages above: full red is
// 6, white and mid gray are 0.
TEST(ColorDetect, DeepPagesAnswerTheirNarrowType) {
    struct Case {
        const char *name;
        uint16_t r, g, b;
        uint32_t mode;
    } cases[] = {
        {"red", 65535, 0, 0, 6},
        {"white", 65535, 65535, 65535, 0},
        {"mid gray", 32768, 32768, 32768, 0},
    };
    for (const Case &c : cases) {
        ImagePtr img = NewImg(IL_TYPE_RGB48, 600, 800, 100);
        for (uint32_t y = 0; y < 800; ++y) {
            // Samples are two bytes wide here, so the row is written as 16-bit words, three to a
            // pixel, and not through Px.
            auto *row = reinterpret_cast<uint16_t *>(IL_Row(img.get(), y));
            for (uint32_t x = 0; x < 600; ++x) row[3 * x] = c.r, row[3 * x + 1] = c.g, row[3 * x + 2] = c.b;
        }
        const uint32_t mode = Detect(img.get());
        EXPECT_EQ(mode, c.mode) << c.name;
        EXPECT_NE(mode, 8u) << c.name;
    }
}

TEST(ColorDetect, BadRecordsAndSmallPages) {
    ImagePtr page = Page(IL_TYPE_RGB24, 300, 400, 255, 0, 0);
    uint32_t mode = 99;
    // Each of the three calls has just one null argument, which pins the refusal on that argument.
    EXPECT_EQ(IL_AutoColorDetect(page.get(), &kSdk, nullptr), IL_ERR_PARAM);
    EXPECT_EQ(IL_AutoColorDetect(nullptr, &kSdk, &mode), IL_ERR_PARAM);
    EXPECT_EQ(IL_AutoColorDetect(page.get(), nullptr, &mode), IL_ERR_PARAM);
    struct Case {
        const char *name;
        IL_COLORDETECT_PARAM p;
        int rc;
    } cases[] = {
        {"negative width", {36, -1, 20, 45, 100, 5, 5, 8, 8}, IL_ERR_PARAM},
        {"negative divisor", {36, 480, -1, 45, 100, 5, 5, 8, 8}, IL_ERR_PARAM},
        {"margin divisor 0", {36, 480, 0, 45, 100, 5, 5, 8, 8}, IL_ERR_PARAM},
        {"lightness step 0", {36, 480, 20, 45, 0, 5, 5, 8, 8}, IL_ERR_PARAM},
        {"block width 0", {36, 480, 20, 45, 100, 5, 5, 0, 8}, IL_ERR_PARAM},
        {"block height 0", {36, 480, 20, 45, 100, 5, 5, 8, 0}, IL_ERR_PARAM},
        {"reduced width 0", {36, 0, 20, 45, 100, 5, 5, 8, 8}, IL_ERR_FAIL},
    };
    for (const Case &c : cases) {
        // Reset before each record, so that a 6 left by the previous one can't satisfy the check
        // below.
        mode = 99;
        EXPECT_EQ(IL_AutoColorDetect(page.get(), &c.p, &mode), c.rc) << c.name;
        // A failure leaves the page's own type, or what was answered last.
        if (c.p.nReducedWidth >= 0 && c.p.nMarginDivisor >= 0) {
            EXPECT_EQ(mode, 6u) << c.name;
        }
    }
    // The record is valid here; the page's type alone causes the refusal.
    ImagePtr bw = NewImg(IL_TYPE_BW, 64, 64);
    EXPECT_EQ(IL_AutoColorDetect(bw.get(), &kSdk, &mode), IL_ERR_PARAM);
    // Pages whose cropped copy is smaller than one block, or the block's own
    // height, are judged without reading past them.
    for (int reduced : {6, 8}) {
        const IL_COLORDETECT_PARAM tiny = {36, reduced, 20, 45, 100, 5, 5, 8, 8};
        for (uint32_t side : {1u, 2u, 5u, 9u}) {
            ImagePtr small = Page(IL_TYPE_RGB24, side, side, 255, 0, 0);
            EXPECT_EQ(IL_AutoColorDetect(small.get(), &tiny, &mode), 0) << side;
            EXPECT_EQ(mode, 0u) << side;
        }
    }
    // A colour page narrower than the reduced width is used at its own size.
    ImagePtr narrow = Page(IL_TYPE_RGB24, 200, 300, 255, 0, 0);
    EXPECT_EQ(Detect(narrow.get()), 6u);
    ImagePtr narrow_gray = Page(IL_TYPE_GRAY8, 200, 300, 250, 250, 250);
    EXPECT_EQ(Detect(narrow_gray.get()), 0u);
}

}  // namespace
