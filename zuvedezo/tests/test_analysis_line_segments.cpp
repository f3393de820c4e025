// Lines through component centres: the working area, votes, peaks, the ten
// segment bound, drawing, and the direction of text on rendered pages.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "file_test_util.h"
#include "zuvedezo.h"

namespace {

::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new RegisteredEnv);

// The fill runs over the whole stride, so padding bytes are 255 as well. One byte value is enough
// for gray and for RGB, where white is 255 in every channel.
ImagePtr White(int type, uint32_t w, uint32_t h, uint32_t flags = 0) {
    ImagePtr img(IL_CreateImage(type, nullptr, w, 0, h, 300, 300, flags, 0));
    for (uint32_t y = 0; y < h; ++y) std::memset(IL_Row(img.get(), y), 255, img->block->stride);
    return img;
}

// The black box covers x to x + w - 1 and y to y + h - 1. Nothing is clipped, so the caller must
// keep it inside the image. Offsets and lengths are scaled by the bytes per pixel, which makes it
// work for gray and colour.
void Box(IL_IMAGE img, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    const int bpp = IL_BytesPerPixel((int)img->block->type);
    for (uint32_t j = y; j < y + h; ++j) std::memset(IL_Row(img, j) + x * bpp, 0, w * bpp);
}

// The segments are copies, so they outlive the list they came from. The start value -99 marks a
// search that never ran.
struct Found {
    int rc = -99;
    std::vector<IL_LINE_SEGMENT> segs;
    ImagePtr drawing;
};

// Every search of the tests goes through here, apart from the refusals, so the rules for the
// outputs are checked on each run: on success a list that ends in a null pointer, on failure
// neither list nor drawing.
Found Find(IL_IMAGE img, int draw = 0) {
    Found f;
    IL_IMAGE d = nullptr;
    IL_LINE_SEGMENT **list = nullptr;
    int32_t n = -1;
    f.rc = IL_FindLineSegments(img, &d, &list, &n, draw, 0.6f);
    // The drawing gets its owner before any check, so it is released on every road out of the
    // function. A null pointer is fine here.
    f.drawing.reset(d);
    if (f.rc == 0) {
        EXPECT_NE(list, nullptr);
        for (int i = 0; i < n; ++i) f.segs.push_back(*list[i]);
        // The list has n + 1 slots. The last one is null, so a caller can also walk it without the
        // count.
        if (list) { EXPECT_EQ(list[n], nullptr); }
    } else {
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(d, nullptr);
    }
    if (list) {
        // Each segment is a separate allocation, and so is the list. Both are released with free,
        // the segments first, since the list holds the only pointers to them.
        for (int i = 0; i < n; ++i) free(list[i]);
        free(list);
    }
    return f;
}

// The Hough angle (0-179 degrees) of the line a segment lies on.
int Angle(const IL_LINE_SEGMENT &s) {
    // The angle is that of the line's normal, so a line running across gives 90: for (0, 66) to
    // (340, 66) this is atan2(340, 0). A line running down gives atan2(0, -100) = 180 degrees,
    // which the next step folds to 0.
    double a = std::atan2(double(s.x1 - s.x0), -double(s.y1 - s.y0)) * 180.0 / M_PI;
    // Adding 360 makes the value positive before the remainder. Swapping the two ends then changes
    // nothing: -90 becomes 270 and folds to 90.
    a = std::fmod(a + 360.0, 180.0);
    // Rounding can bring 179.6 up to 180, so the remainder is taken once more to stay within 0 to
    // 179.
    return (int)std::lround(a) % 180;
}

}  // namespace

// The working area leaves out 30 pixels at each edge. A side of 60 leaves nothing and the search
// fails, while 61 x 61 leaves a single pixel and succeeds.
TEST(LineSegments, NoWorkingAreaNoVotes) {
    for (auto wh : {std::pair<uint32_t, uint32_t>{60, 200}, {200, 60}, {1, 1}}) {
        ImagePtr img = White(IL_TYPE_GRAY8, wh.first, wh.second);
        EXPECT_EQ(Find(img.get()).rc, IL_ERR_FAIL) << wh.first << "x" << wh.second;
    }
    // Specks of 2 x 2 never vote: no maximum, no segment.
    ImagePtr specks = White(IL_TYPE_RGB24, 300, 200);
    // The specks start at 40, inside the working area, so it is their size and not their place
    // that keeps them from voting.
    for (uint32_t y = 40; y < 160; y += 9)
        for (uint32_t x = 40; x < 260; x += 7) Box(specks.get(), x, y, 2, 2);
    Found f = Find(specks.get());
    EXPECT_EQ(f.rc, 0);
    EXPECT_TRUE(f.segs.empty());
    // The temporary image lives until the whole statement ends, so the raw pointer is valid
    // throughout Find.
    Found tiny = Find(White(IL_TYPE_GRAY8, 61, 61).get());
    EXPECT_EQ(tiny.rc, 0);
}

TEST(LineSegments, OneRowOfCharactersRunsAcross) {
    // The expected coordinates are the same for both row orders, so segments are counted from the
    // top of the picture and not from the start of the memory.
    for (uint32_t flags : {0u, (uint32_t)IL_FLAG_BOTTOMUP}) {
        ImagePtr img = White(IL_TYPE_GRAY8, 400, 200, flags);
        // The boxes cover rows 90 to 101, so their centres lie near row 96, which is row 66 once
        // the margin of 30 is taken off. The working area is 400 - 60 = 340 wide, hence the ends 0
        // and 340.
        for (uint32_t x = 40; x <= 340; x += 20) Box(img.get(), x, 90, 8, 12);
        Found f = Find(img.get());
        ASSERT_EQ(f.rc, 0);
        ASSERT_FALSE(f.segs.empty());
        bool across = false;
        // One matching segment is enough. Others may be found as well, since centres in a row also
        // give votes to neighbouring angles.
        for (const IL_LINE_SEGMENT &s : f.segs)
            if (Angle(s) >= 88 && Angle(s) <= 92 && s.x0 == 0 && s.x1 == 340 && std::abs(s.y0 - 66) <= 2 &&
                std::abs(s.y1 - 66) <= 2)
                across = true;
        EXPECT_TRUE(across) << flags;
    }
}

// The grid has 31 rows of 35 boxes, far more lines than ten, so the count of exactly ten comes
// from the bound.
TEST(LineSegments, AtMostTenSegments) {
    ImagePtr img = White(IL_TYPE_GRAY8, 600, 700);
    for (uint32_t y = 40; y < 660; y += 20)
        for (uint32_t x = 40; x < 560; x += 15) Box(img.get(), x, y, 6, 6);
    Found f = Find(img.get());
    ASSERT_EQ(f.rc, 0);
    EXPECT_EQ(f.segs.size(), 10u);
}

TEST(LineSegments, DrawingOnlyWhenAsked) {
    ImagePtr img = White(IL_TYPE_RGB24, 400, 200);
    for (uint32_t x = 40; x <= 340; x += 20) Box(img.get(), x, 90, 8, 12);
    Found plain = Find(img.get(), 0);
    ASSERT_EQ(plain.rc, 0);
    // A search without drawing must leave the drawing null even though it succeeds.
    EXPECT_FALSE(plain.drawing);
    Found drawn = Find(img.get(), 1);
    ASSERT_EQ(drawn.rc, 0);
    ASSERT_TRUE(drawn.drawing);
    ASSERT_FALSE(drawn.segs.empty());
    const IL_LINE_SEGMENT &s = drawn.segs[0];
    // Segment coordinates count from the corner of the working area, so the margin of 30 is added
    // to reach the same point in the full picture.
    const uint32_t x = s.x0 + 30, y = s.y0 + 30;
    EXPECT_EQ(Sample(drawn.drawing.get(), x, y, 0), 0u);
    EXPECT_EQ(Sample(drawn.drawing.get(), x, y, 1), 255u);
    EXPECT_EQ(Sample(drawn.drawing.get(), x, y, 2), 0u);
    // The input is not drawn on.
    EXPECT_EQ(Sample(img.get(), x, y, 1), 255u);
    // Channel 0 decides here: a drawn line would have made it 0, while channel 1 is 255 on white
    // paper and on the line alike.
    EXPECT_EQ(Sample(img.get(), x, y, 0), 255u);
}

// After the argument checks, an allocation is made to fail inside the search. That road must leave
// both outputs null too.
TEST(LineSegments, RefusalsAndExhaustedMemory) {
    ImagePtr img = White(IL_TYPE_GRAY8, 100, 100);
    Box(img.get(), 50, 50, 5, 5);
    IL_IMAGE d = nullptr, busy = img.get();
    // The pointer held is set although the segment pointer it leads to is null. It is the list
    // slot itself that must be empty on entry.
    IL_LINE_SEGMENT **list = nullptr, *one = nullptr, **held = &one;
    int32_t n = 0;
    EXPECT_EQ(IL_FindLineSegments(nullptr, &d, &list, &n, 0, 0.6f), IL_ERR_PARAM);
    EXPECT_EQ(IL_FindLineSegments(img.get(), nullptr, &list, &n, 0, 0.6f), IL_ERR_PARAM);
    EXPECT_EQ(IL_FindLineSegments(img.get(), &busy, &list, &n, 0, 0.6f), IL_ERR_PARAM);
    EXPECT_EQ(IL_FindLineSegments(img.get(), &d, nullptr, &n, 0, 0.6f), IL_ERR_PARAM);
    EXPECT_EQ(IL_FindLineSegments(img.get(), &d, &held, &n, 0, 0.6f), IL_ERR_PARAM);
    EXPECT_EQ(IL_FindLineSegments(img.get(), &d, &list, nullptr, 0, 0.6f), IL_ERR_PARAM);
    for (int type : {IL_TYPE_BW, IL_TYPE_PAL8, IL_TYPE_GRAY16, IL_TYPE_RGB48}) {
        ImagePtr other(IL_CreateImage(type, nullptr, 100, 0, 100, 300, 300, 0, 0));
        EXPECT_EQ(IL_FindLineSegments(other.get(), &d, &list, &n, 0, 0.6f), IL_ERR_PARAM) << type;
    }
    // The accumulator (58 rows x 180 angles x 4 bytes for a 40 x 40 working area) cannot be had.
    IL_SetAllocFailure(1, 40000);
    // The table needs 58 * 180 * 4 = 41760 bytes, just above the 40000 set here, while the 100 x
    // 100 gray input takes about 10000.
    EXPECT_EQ(IL_FindLineSegments(img.get(), &d, &list, &n, 1, 0.6f), IL_ERR_MEMORY);
    // The limit is lifted before the results are checked, so it cannot reach into other
    // allocations or later tests.
    IL_SetAllocFailure(0, 0);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(list, nullptr);
}

// Rendered pages of text (DejaVu Sans, slight tilt, noise, JPEG): upright, the
// lines run across; turned a quarter, they run down.
TEST(LineSegments, TextPagesTellTheirDirection) {
    TempDir dir;
    // Three paragraphs of a letter: an indented first line, a blank line between.
    // (Many more left-aligned lines make the margin a row of centres that,
    // on a turned page, outvotes the first text lines in scan order.)
    std::string text;
    const char *words[] = {"invoice", "total", "amount", "delivery", "of", "the", "payment", "received", "and",
                           "account", "number", "date", "office", "for", "reference", "signed", "by", "customer"};
    for (int line = 0; line < 18; ++line) {
        // Every sixth line starts a paragraph. From the second one on, a further break follows the
        // one that ended the line before, which gives the blank line.
        if (line % 6 == 0) text += line ? "\\n     " : "     ";
        for (int k = 0; k < 14; ++k) text += std::string(words[(line * 7 + k * 5) % 18]) + " ";
        text += "\\n";  // ImageMagick's own escape: the policy refuses @file texts
    }
    const std::string path = dir.file("page.jpg");
    // The fixed seed makes the noise the same on each run. The text and the path go through Q,
    // because the command is handed over as one string.
    const std::string cmd = "convert -size 2480x3508 xc:white -colorspace Gray -density 300"
                            " -font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf -pointsize 10"
                            " -fill black -annotate 0.6x0.6+248+438 " + Q(text) +
                            " -seed 7 -attenuate 0.15 +noise Gaussian -quality 85 " + Q(path);
    ASSERT_EQ(RunCmd(cmd).status, 0) << cmd;
    ImagePtr upright = ReadImage(path, IL_FORMAT_JPEG);
    ASSERT_TRUE(upright);
    for (int turn : {0, 90, 270}) {
        SCOPED_TRACE(testing::Message() << "turned " << turn);
        IL_IMAGE t = nullptr;
        // At turn 0 no rotation is made and t stays null, so the page itself is used below. The
        // turned copies come from the same decoded page, which leaves direction as the only
        // difference.
        if (turn) { ASSERT_EQ(IL_RotateRightAngle(upright.get(), &t, 0, turn), 0); }
        ImagePtr turned(t);
        IL_IMAGE img = turn ? turned.get() : upright.get();
        Found f = Find(img);
        ASSERT_EQ(f.rc, 0);
        ASSERT_FALSE(f.segs.empty());
        // All segments must agree with the direction of the text, not just the strongest one.
        for (const IL_LINE_SEGMENT &s : f.segs) {
            const int a = Angle(s);
            if (turn == 0)
                EXPECT_TRUE(a >= 85 && a <= 94) << a;
            else
                EXPECT_TRUE(a <= 4 || (a >= 175 && a <= 179)) << a << " " << s.x0 << "," << s.y0 << " " << s.x1 << "," << s.y1;
        }
    }
}
