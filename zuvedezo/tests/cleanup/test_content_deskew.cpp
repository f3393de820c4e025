// Content deskew on generated text pages without a page edge (text to the
// borders, paper-coloured fill) at 200 and 300 dpi in three fonts, and on
// small fixtures of rows of boxes with known slopes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "cleanup_pages.h"

namespace {

using namespace cleanpages;

constexpr uint64_t kPaperFill = 0xF4F4F4;

// A full text page turned by `tilt` degrees (positive: clockwise, rows descend to the right).
ImagePtr TiltedTextPage(int dpi, const char *font, double tilt, uint32_t seed) {
    Canvas c = Paper(dpi, 210, 297, {245, 245, 242});
    TextBlock(c, font, 10, 2, 2, 208, 295, {20, 20, 24}, seed);
    Noise(c, seed, 4);
    ImagePtr page = ToImage(c, true, IL_FLAG_PAD4);
    if (tilt == 0) return page;
    return ImagePtr(IL_Rotate(page.get(), kPaperFill, 0, nullptr, nullptr, tilt));
}

// Rows of 6 x 6 boxes, 10 pixels apart, each row's last box `dy[i]` pixels
// lower than its first over 400 pixels (positive: descending to the right).
ImagePtr BoxRows(const std::vector<int> &dy, uint32_t dpi = 200) {
    const int W = 480, H = 60 + 60 * int(dy.size());
    ImagePtr img(IL_CreateImage(IL_TYPE_GRAY8, nullptr, W, 0, H, dpi, dpi, 0, 0));
    for (int y = 0; y < H; ++y) std::memset(IL_Row(img.get(), uint32_t(y)), 250, W);
    for (size_t i = 0; i < dy.size(); ++i)
        for (int x = 0; x <= 400; x += 10) {
            const int y0 = 40 + 60 * int(i) + int(std::lround(double(dy[i]) * x / 400.0));
            for (int y = y0 - 5; y <= y0; ++y) std::memset(IL_Row(img.get(), uint32_t(y)) + 30 + x, 10, 6);
        }
    // A mark last in raster order: the row search leaves out the last label.
    std::memset(IL_Row(img.get(), uint32_t(H - 4)) + W - 8, 10, 3);
    return img;
}

TEST(ContentDeskew, TurningByTheAngleLeavesAtMostOneDegree) {
    // A seeded sample of the tilt table (bench_page_analysis --table prints all of it).
    struct Case {
        double tilt;
        int dpi;
        const char *font;
    } cases[] = {{-10, 200, kSans}, {-3, 300, kMono}, {0, 200, kSerif}, {6.5, 200, kMono}};
    uint32_t seed = 1;
    for (const Case &c : cases) {
        ImagePtr page = TiltedTextPage(c.dpi, c.font, c.tilt, seed++);
        int32_t a = 99;
        ASSERT_EQ(IL_Content_DeskewEX(page.get(), &a), 0);
        // The page is turned by the angle (clockwise positive): what stays is tilt + angle.
        if (c.tilt == 0)
            EXPECT_EQ(a, 0);
        else
            EXPECT_LE(std::fabs(c.tilt + a), 1.0) << "tilt " << c.tilt << " at " << c.dpi << " dpi gave " << a;
    }
}

TEST(ContentDeskew, RowSlopesOfBoxFixtures) {
    struct Case {
        std::vector<int> dy;
        int want215;
        int rc241;
        double want241;
    } cases[] = {
        {{0, 0, 0}, 0, 0, 0.0},       // level rows
        {{14, 14, 14}, -2, 0, -2.0},  // 2 degrees descending: the page is turned back by -2
        {{-7, -7}, 1, 0, 1.0},        // rising by 1 degree
        {{7, 14, 35}, -1, 0, -5.0},   // 241: angles 1, 2, 5 -> index 2 -> -5; 215: first largest counter
        {{}, 0, IL_ERR_NOT_FOUND, 0.0},  // no row at all
    };
    for (const Case &c : cases) {
        ImagePtr img = BoxRows(c.dy);
        int32_t a = 99;
        if (!c.dy.empty()) {
            ASSERT_EQ(IL_Content_DeskewEX(img.get(), &a), 0);
            EXPECT_EQ(a, c.want215) << "first dy " << c.dy[0];
        }
        IL_DESKEW_CONTENT_PARAM p = {16, 3, 0xFFFFFF};
        IL_IMAGE turned = nullptr;
        IL_DESKEW_CONTENT_RESULT r = {20, 99.0, &turned};
        EXPECT_EQ(IL_DeskewByContentEx(img.get(), &p, &r), c.rc241);
        EXPECT_NEAR(r.angle, c.want241, 0.02);
        ImagePtr t(turned);
        ASSERT_NE(t, nullptr) << "the copy is written for -8 as well";
        if (c.rc241 == IL_ERR_NOT_FOUND) {
            EXPECT_TRUE(SamePixels(t.get(), img.get()));
        }
    }
}

TEST(ContentDeskew, RefusedArguments) {
    ImagePtr low = BoxRows({0, 0}, 72);
    int32_t a = 5;
    EXPECT_EQ(IL_Content_DeskewEX(low.get(), &a), IL_ERR_PARAM);
    EXPECT_EQ(a, 5);
    IL_DESKEW_CONTENT_PARAM p = {16, 3, 0xFFFFFF};
    IL_DESKEW_CONTENT_RESULT r = {20, 0.0, nullptr};
    EXPECT_EQ(IL_DeskewByContentEx(low.get(), &p, &r), IL_ERR_PARAM);

    ImagePtr img = BoxRows({0, 0});
    EXPECT_EQ(IL_Content_DeskewEX(img.get(), nullptr), IL_ERR_PARAM);
    EXPECT_EQ(IL_Content_DeskewEX(nullptr, &a), IL_ERR_PARAM);
    // Null records are refused, not answered with 0.
    EXPECT_EQ(IL_DeskewByContentEx(img.get(), nullptr, &r), IL_ERR_PARAM);
    EXPECT_EQ(IL_DeskewByContentEx(img.get(), &p, nullptr), IL_ERR_PARAM);
    // A taken image target is refused, never overwritten.
    IL_IMAGE taken = img.get();
    IL_DESKEW_CONTENT_RESULT keep = {20, 0.0, &taken};
    EXPECT_EQ(IL_DeskewByContentEx(img.get(), &p, &keep), IL_ERR_PARAM);
    EXPECT_EQ(taken, img.get());
    // Without ppImage only the angle comes back; the table slots are these functions.
    ImagePtr rows = BoxRows({14, 14});
    r.angle = 0;
    auto slot241 = reinterpret_cast<int (*)(IL_IMAGE, const IL_DESKEW_CONTENT_PARAM *, IL_DESKEW_CONTENT_RESULT *)>(
        IL_GetFunctionTable()[241]);
    EXPECT_EQ(slot241(rows.get(), &p, &r), 0);
    EXPECT_NEAR(r.angle, -2.0, 0.02);
    auto slot215 = reinterpret_cast<int (*)(IL_IMAGE, int32_t *)>(IL_GetFunctionTable()[215]);
    EXPECT_EQ(slot215(rows.get(), &a), 0);
    EXPECT_EQ(a, -2);
}

}  // namespace
