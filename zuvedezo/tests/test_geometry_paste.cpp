// Paste into a destination in place, watermarks blended into a copy, and the
// format code of a file name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "file_test_util.h"
#include "zuvedezo.h"

namespace {

::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new RegisteredEnv);

// Fills each row across its whole stride, padding included, so v is a byte pattern and not a
// level: 0xFF gives full white at 4, 8 or 16 bits per sample, while 0 gives black.
ImagePtr Flat(int type, uint32_t w, uint32_t h, uint8_t v, uint32_t flags = 0, uint32_t dpi = 200) {
    ImagePtr img(IL_CreateImage(type, nullptr, w, 0, h, dpi, dpi, flags, 0));
    for (uint32_t y = 0; y < h; ++y) std::memset(IL_Row(img.get(), y), v, img->block->stride);
    return img;
}

// Takes the colour as r, g, b whatever the flags say and swaps the outer two bytes for BGR
// storage, so callers name the same colour for each layout. The default of 200 dpi matches Flat,
// which keeps a paste between the two free of resampling.
ImagePtr Colour(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint32_t flags = 0, uint32_t dpi = 200) {
    ImagePtr img(IL_CreateImage(IL_TYPE_RGB24, nullptr, w, 0, h, dpi, dpi, flags, 0));
    const bool bgr = flags & IL_FLAG_BGR;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t *p = IL_Row(img.get(), y) + 3 * x;
            p[0] = bgr ? b : r, p[1] = g, p[2] = bgr ? r : b;
        }
    return img;
}

// Bounding box of the picture pixels whose first sample differs from `v`; {0,0,0,0} when none.
IL_RECT Differs(const IL_IMAGE_OBJECT *img, uint32_t v) {
    // Starts inside out so that the first differing pixel sets all four sides. Right and bottom
    // are exclusive: a single differing pixel at (3, 2) gives {3, 2, 4, 3}.
    IL_RECT r = {INT32_MAX, INT32_MAX, -1, -1};
    for (uint32_t y = 0; y < img->block->height; ++y)
        for (uint32_t x = 0; x < img->block->width; ++x)
            if (Sample(img, x, y, 0) != v) {
                r.left = std::min<int32_t>(r.left, x), r.top = std::min<int32_t>(r.top, y);
                r.right = std::max<int32_t>(r.right, x + 1), r.bottom = std::max<int32_t>(r.bottom, y + 1);
            }
    // Each hit raises right to at least 1, so a negative value here can only mean that no pixel
    // differed.
    if (r.right < 0) return IL_RECT{0, 0, 0, 0};
    return r;
}

// Uses EXPECT and not ASSERT, so a wrong box reports all of its wrong sides in one run. Failures
// show a line in this helper, so a looping caller needs a trace message to tell which case failed.
void ExpectRect(const IL_RECT &r, int l, int t, int rr, int b) {
    EXPECT_EQ(r.left, l);
    EXPECT_EQ(r.top, t);
    EXPECT_EQ(r.right, rr);
    EXPECT_EQ(r.bottom, b);
}

}  // namespace

// What follows the last dot decides: "x.tif.bak" is judged by "bak" and gives 6,
// "dir.png/page.jpg" by "jpg" and gives 1. The value 6 also answers a name without a dot, one
// ending in a dot, and null.
TEST(FormatFromExtension, LastExtensionAnyCase) {
    const struct {
        const char *name;
        int code;
    } cases[] = {{"a.JPEG", 1}, {"x.tif.bak", 6}, {"noext", 6}, {"f.pdf", 5}, {".tiff", 2}, {"p.Bmp", 0},
                 {"dir.png/page.jpg", 1}, {"s.PNG", 3}, {"t.pnm", 4}, {"u.", 6}, {"v.tif", 2}};
    for (const auto &c : cases) EXPECT_EQ(IL_FormatFromExtension(c.name), c.code) << c.name;
    EXPECT_EQ(IL_FormatFromExtension(nullptr), 6);
}

TEST(Paste, ColourIntoGrayBecomesGrayFirst) {
    ImagePtr dst = Flat(IL_TYPE_GRAY8, 40, 30, 255), src = Colour(10, 8, 255, 0, 0);
    // A null rectangle takes the whole source and a null position means the top left corner, so 10
    // x 8 pixels change from (0, 0).
    ASSERT_EQ(IL_PasteImage(src.get(), nullptr, dst.get(), nullptr), 0);
    EXPECT_EQ(dst->block->type, (uint32_t)IL_TYPE_GRAY8);
    ExpectRect(Differs(dst.get(), 255), 0, 0, 10, 8);
    // 0.299 x 255 is 76.2; the tolerance of 1 leaves room for either rounding and for integer
    // weights.
    EXPECT_NEAR((int)Sample(dst.get(), 3, 3, 0), 76, 1);  // 0.299 x 255
}

// A paste that would stick out on any side is dropped whole, not clipped, and still returns 0, so
// the return code alone does not tell a caller that pixels were written.
TEST(Paste, PositionsThatDoNotFitChangeNothing) {
    ImagePtr src = Flat(IL_TYPE_GRAY8, 10, 8, 0);
    // With a 10 x 8 source in 40 x 30 the last fitting position is (30, 22), so 31 and 23 are each
    // one too far. The INT32 extremes matter because adding the source width to INT32_MAX would
    // overflow a 32-bit sum and could pass for a small number.
    const IL_PASTE_POS cases[] = {{31, 0}, {0, 23}, {-1, 0}, {0, -5}, {INT32_MIN, INT32_MIN}, {INT32_MAX, 0}};
    for (const IL_PASTE_POS &p : cases) {
        // A fresh page per case keeps a stray write in one case from being blamed on the next.
        ImagePtr dst = Flat(IL_TYPE_GRAY8, 40, 30, 255);
        EXPECT_EQ(IL_PasteImage(src.get(), nullptr, dst.get(), &p), 0) << p.x << "," << p.y;
        ExpectRect(Differs(dst.get(), 255), 0, 0, 0, 0);
    }
    ImagePtr dst = Flat(IL_TYPE_GRAY8, 40, 30, 255);
    // 30 + 10 = 40 and 22 + 8 = 30 touch the far sides exactly, which still counts as fitting.
    const IL_PASTE_POS edge = {30, 22};
    EXPECT_EQ(IL_PasteImage(src.get(), nullptr, dst.get(), &edge), 0);
    ExpectRect(Differs(dst.get(), 255), 30, 22, 40, 30);
}

TEST(Paste, RectanglesAreClippedToTheResampledSource) {
    // Rectangles refer to the source after it has been brought to the destination's resolution: 30
    // pixels x 200 / 300 = 20.
    ImagePtr src = Flat(IL_TYPE_GRAY8, 30, 30, 0, 0, 300);  // 20 x 20 at 200 dpi
    const IL_PASTE_POS at = {5, 5};
    struct Case {
        IL_RECT rect;
        int l, t, r, b;
    } cases[] = {
        {{0, 0, 30, 30}, 5, 5, 25, 25},      // the source's own size reaches past the resampled copy
        {{10, 10, 1000, 1000}, 5, 5, 15, 15},
        {{-50, -50, 4, 3}, 5, 5, 9, 8},
        {{8, 8, 2, 2}, 0, 0, 0, 0},          // reversed: nothing
        {{3, 3, 9, 3}, 0, 0, 0, 0},          // empty
    };
    // {10, 10, 1000, 1000} is cut to {10, 10, 20, 20}, and those 10 x 10 pixels land at 5 to 15.
    // {-50, -50, 4, 3} is cut to {0, 0, 4, 3} and still starts at (5, 5): the part cut off at the
    // left and top does not shift the paste.
    for (const Case &c : cases) {
        ImagePtr dst = Flat(IL_TYPE_GRAY8, 60, 60, 255);
        ASSERT_EQ(IL_PasteImage(src.get(), &c.rect, dst.get(), &at), 0);
        ExpectRect(Differs(dst.get(), 255), c.l, c.t, c.r, c.b);
    }
    ImagePtr dst = Flat(IL_TYPE_GRAY8, 60, 60, 255);
    ASSERT_EQ(IL_PasteImage(src.get(), nullptr, dst.get(), nullptr), 0);
    ExpectRect(Differs(dst.get(), 255), 0, 0, 20, 20);
}

// Picture coordinates hold for every storage of either image.
TEST(Paste, PictureCoordinatesInEveryLayout) {
    ImagePtr ref;
    // Crosses storage flags of the destination with those of the source. Both images are at 200
    // dpi, so no resampling blurs the samples and they can be compared for equality.
    for (uint32_t df : {0u, 1u, 4u, 5u, 6u}) {
        for (uint32_t sf : {0u, 4u, 2u}) {
            SCOPED_TRACE(testing::Message() << "dst " << df << " src " << sf);
            ImagePtr dst = Colour(50, 40, 255, 255, 255, df), src = MakeImage(IL_TYPE_RGB24, 12, 9, sf, 200);
            // The rectangle is 9 wide and 6 high (11 - 2 and 7 - 1), so from (30, 25) the paste
            // ends at (39, 31).
            const IL_RECT rect = {2, 1, 11, 7};
            const IL_PASTE_POS pos = {30, 25};
            ASSERT_EQ(IL_PasteImage(src.get(), &rect, dst.get(), &pos), 0);
            for (uint32_t y = 0; y < 6; ++y)
                for (uint32_t x = 0; x < 9; ++x)
                    for (int c = 0; c < 3; ++c) ASSERT_EQ(Sample(dst.get(), 30 + x, 25 + y, c), Sample(src.get(), 2 + x, 1 + y, c));
            // The sample loop above sees just the pasted area; this box shows that nothing outside
            // it changed.
            ExpectRect(Differs(dst.get(), 255), 30, 25, 39, 31);
        }
    }
}

TEST(Paste, SourceOfAnotherResolutionIsResampled) {
    ImagePtr dst = Flat(IL_TYPE_GRAY8, 400, 300, 255, 0, 200), src = Flat(IL_TYPE_GRAY8, 150, 90, 0, 0, 300);
    // The handover flag normally lets a call take over and free its input. Here the source still
    // belongs to its ImagePtr, so a paste that freed it would lead to a second free when the test
    // ends.
    src->flags |= IL_FLAG_HANDOVER;
    ASSERT_EQ(IL_PasteImage(src.get(), nullptr, dst.get(), nullptr), 0);
    EXPECT_EQ(src->flags & IL_FLAG_HANDOVER, 0u);  // never consumed
    EXPECT_EQ(src->block->width, 150u);
    // 150 x 200 / 300 = 100 and 90 x 200 / 300 = 60.
    ExpectRect(Differs(dst.get(), 255), 0, 0, 100, 60);
}

TEST(Paste, DestinationKeepsItsColourType) {
    // Bilevel: a black square into a white page stays bilevel, the rest untouched.
    ImagePtr bw(IL_CreateImage(IL_TYPE_BW, nullptr, 37, 0, 20, 200, 200, IL_FLAG_BOTTOMUP, 0));
    for (uint32_t y = 0; y < 20; ++y) std::memset(IL_Row(bw.get(), y), 0xFF, bw->block->stride);
    // White is read back through Sample instead of being written as a constant, so the check does
    // not depend on how Sample reports a one-bit pixel.
    const uint32_t white = Sample(bw.get(), 0, 0, 0);
    ImagePtr black = Flat(IL_TYPE_GRAY8, 6, 5, 0);
    const IL_PASTE_POS p = {3, 2};
    // The block pointer is kept to show that the paste writes into the existing pixels. A result
    // swapped in as a new block would leave other holders of the old pointer behind.
    IL_IMAGE_BLOCK *before = bw->block;
    ASSERT_EQ(IL_PasteImage(black.get(), nullptr, bw.get(), &p), 0);
    EXPECT_EQ(bw->block, before);
    EXPECT_EQ(bw->block->type, (uint32_t)IL_TYPE_BW);
    // Columns 3 to 8 run across the boundary between the first and second byte of a row, so
    // neighbouring bits in both bytes have to survive.
    ExpectRect(Differs(bw.get(), white), 3, 2, 9, 7);

    // 4-bit gray and 16-bit gray destinations take gray levels of their depth.
    for (int type : {IL_TYPE_GRAY4, IL_TYPE_GRAY16}) {
        // The odd width of 21 leaves the last byte of a 4-bit row half used, and all bits set is
        // the top level at either depth.
        ImagePtr d = Flat(type, 21, 9, 0xFF);
        const uint32_t top = Sample(d.get(), 0, 0, 0);
        ASSERT_EQ(IL_PasteImage(black.get(), nullptr, d.get(), &p), 0) << type;
        EXPECT_EQ(d->block->type, (uint32_t)type);
        ExpectRect(Differs(d.get(), top), 3, 2, 9, 7);
        // The bound follows the depth because top comes from the image itself: if Sample reports
        // 15 for the 4-bit page, top / 8 is 1 and the pasted pixel must be exactly 0.
        EXPECT_LT(Sample(d.get(), 4, 4, 0), top / 8);  // black at that depth
    }
    // A 16-bit colour destination is refused with a parameter error and not converted, as are a
    // null source and a null destination.
    ImagePtr deep(IL_CreateImage(IL_TYPE_RGB48, nullptr, 8, 0, 8, 200, 200, 0, 0));
    EXPECT_EQ(IL_PasteImage(black.get(), nullptr, deep.get(), nullptr), IL_ERR_PARAM);
    EXPECT_EQ(IL_PasteImage(nullptr, nullptr, deep.get(), nullptr), IL_ERR_PARAM);
    EXPECT_EQ(IL_PasteImage(black.get(), nullptr, nullptr, nullptr), IL_ERR_PARAM);
}

// ---------------------------------------------------------------------------

namespace {

struct Marks {
    TempDir dir;
    std::string Save(const IL_IMAGE_OBJECT *img, const std::string &name) {
        // The name alone picks the encoder: its extension goes through IL_FormatFromExtension. A
        // failed save is reported with EXPECT because ASSERT returns without a value and cannot be
        // used in a function that returns a string.
        const std::string p = dir.file(name);
        EXPECT_EQ(IL_Save(p.c_str(), IL_FormatFromExtension(name.c_str()), nullptr, const_cast<IL_IMAGE>(img), nullptr, nullptr), 0);
        return p;
    }
};

ImagePtr Mark(IL_IMAGE img, const std::string &path, int pos, uint32_t weight, int *rc = nullptr) {
    // Must start as null, since IL_AddWatermark refuses an output that already holds an image.
    // When the call fails it stays null and the returned ImagePtr is empty, which is what the
    // EXPECT_FALSE checks rely on.
    IL_IMAGE out = nullptr;
    const int r = IL_AddWatermark(img, path.c_str(), pos, weight, &out);
    if (rc) *rc = r;
    return ImagePtr(out);
}

}  // namespace

TEST(Watermark, RefusedBeforeAnyFileAccess) {
    Marks m;
    ImagePtr page = Flat(IL_TYPE_GRAY8, 50, 40, 200);
    const std::string pdf = m.dir.file("w.pdf");
    // The file exists and has 13 bytes, so the refusal must come from its extension and not from a
    // failed open.
    WriteText(pdf, "not a picture");
    struct stat before {};
    ASSERT_EQ(stat(pdf.c_str(), &before), 0);
    int rc = 0;
    EXPECT_FALSE(Mark(page.get(), pdf, 0, 50, &rc));
    EXPECT_EQ(rc, IL_ERR_PARAM);
    struct stat after {};
    ASSERT_EQ(stat(pdf.c_str(), &after), 0);
    // An unchanged modification time and size show that the refused file was not rewritten.
    EXPECT_EQ(before.st_mtime, after.st_mtime);
    EXPECT_EQ(ReadBytes(pdf).size(), 13u);
    // This file was never created, yet the answer is the parameter error: the extension is judged
    // before the file is opened. The next call has an accepted extension and a missing file, and
    // so gets as far as the open error.
    EXPECT_FALSE(Mark(page.get(), m.dir.file("w.gif"), 0, 50, &rc));
    EXPECT_EQ(rc, IL_ERR_PARAM);

    EXPECT_FALSE(Mark(page.get(), m.dir.file("missing.png"), 0, 50, &rc));
    EXPECT_EQ(rc, IL_ERR_OPEN);

    // The temporary image lives until the end of the full expression, so the raw pointer stays
    // valid while Save runs.
    const std::string ok = m.Save(Flat(IL_TYPE_GRAY8, 5, 5, 0).get(), "ok.png");
    EXPECT_FALSE(Mark(page.get(), ok, 0, 101, &rc));
    EXPECT_EQ(rc, IL_ERR_PARAM);
    ImagePtr bw(IL_CreateImage(IL_TYPE_BW, nullptr, 20, 0, 20, 200, 200, 0, 0));
    EXPECT_FALSE(Mark(bw.get(), ok, 0, 50, &rc));
    EXPECT_EQ(rc, IL_ERR_PARAM);
    // An output that already points to an image is refused, because overwriting it would lose that
    // image. Here it aliases the page, which its ImagePtr still owns.
    IL_IMAGE busy = page.get();
    EXPECT_EQ(IL_AddWatermark(page.get(), ok.c_str(), 0, 50, &busy), IL_ERR_PARAM);
    EXPECT_EQ(IL_AddWatermark(page.get(), ok.c_str(), 0, 50, nullptr), IL_ERR_PARAM);
    EXPECT_EQ(IL_AddWatermark(page.get(), nullptr, 0, 50, &busy), IL_ERR_PARAM);
    // Only the low byte of the weight counts.
    ImagePtr low = Mark(page.get(), ok, 0, 0x164, &rc);  // 0x64 = 100
    ASSERT_TRUE(low);
    EXPECT_TRUE(SamePicture(low.get(), page.get()));
}

TEST(Watermark, WeightsAndOversizedMarks) {
    Marks m;
    ImagePtr page = MakeImage(IL_TYPE_RGB24, 200, 400, 0, 200);
    const std::string wide = m.Save(Colour(300, 50, 10, 20, 30).get(), "wide.png");
    // The weight is the share of the page, not of the mark: 100 leaves the page alone and 0 shows
    // the mark alone.
    ImagePtr copy = Mark(page.get(), wide, 0, 100);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(SamePicture(copy.get(), page.get()));
    ImagePtr alone = Mark(page.get(), wide, 0, 0);
    ASSERT_TRUE(alone);
    // Resampled to 200 x 50, centred: rows 175-224 hold the mark alone.
    for (uint32_t y = 0; y < 400; ++y) {
        // The mark is wider than the page, 300 against 200, and is squeezed to the page width with
        // its 50 rows kept; centring gives (400 - 50) / 2 = 175 as the first row.
        const bool in = y >= 175 && y < 225;
        for (uint32_t x : {0u, 99u, 199u}) {
            if (in) {
                ASSERT_TRUE(Sample(alone.get(), x, y, 0) == 10 && Sample(alone.get(), x, y, 2) == 30) << x << "," << y;
            } else {
                for (int c = 0; c < 3; ++c) ASSERT_EQ(Sample(alone.get(), x, y, c), Sample(page.get(), x, y, c));
            }
        }
    }
    // Position 7 lies outside the codes 0 to 4 and is not an error: the result is a copy without a
    // mark. Weight 0 would have shown a mark at full strength.
    ImagePtr plain = Mark(page.get(), wide, 7, 0);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(SamePicture(plain.get(), page.get()));
}

TEST(Watermark, PositionsInThePictureForBothRowOrders) {
    Marks m;
    const std::string mark = m.Save(Flat(IL_TYPE_GRAY8, 30, 10, 0).get(), "m.bmp");
    // For a 30 x 10 mark on 100 x 60, centring gives left (100 - 30) / 2 = 35 and top (60 - 10) /
    // 2 = 25. Codes 1 to 4 then move it to the top, bottom (60 - 10 = 50), left and right (100 -
    // 30 = 70) side.
    struct Case {
        int pos, l, t, r, b;
    } cases[] = {{0, 35, 25, 65, 35}, {1, 35, 0, 65, 10}, {2, 35, 50, 65, 60}, {3, 0, 25, 30, 35}, {4, 70, 25, 100, 35}};
    for (uint32_t flags : {0u, (uint32_t)IL_FLAG_BOTTOMUP, (uint32_t)(IL_FLAG_BOTTOMUP | IL_FLAG_PAD4)}) {
        for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24}) {
            ImagePtr page = type == IL_TYPE_GRAY8 ? Flat(type, 100, 60, 255, flags) : Colour(100, 60, 255, 255, 255, flags);
            for (const Case &c : cases) {
                SCOPED_TRACE(testing::Message() << "flags " << flags << " type " << type << " pos " << c.pos);
                // At weight 0 the black mark replaces the white page, so the box of changed pixels
                // is exactly the mark.
                ImagePtr r = Mark(page.get(), mark, c.pos, 0);
                ASSERT_TRUE(r);
                // The result takes over the layout of the page, row order and padding included,
                // and not that of the mark file.
                EXPECT_EQ(r->flags, page->flags);
                EXPECT_EQ(r->block->stride, page->block->stride);
                ExpectRect(Differs(r.get(), 255), c.l, c.t, c.r, c.b);
            }
        }
    }
}

// The blend agrees with ImageMagick's dissolve within one level.
TEST(Watermark, WithinOneLevelOfImageMagickDissolve) {
    Marks m;
    ImagePtr page = MakeImage(IL_TYPE_RGB24, 120, 90, 0, 200, true);
    ImagePtr wm = MakeImage(IL_TYPE_RGB24, 40, 30, 0, 200, true);
    // Inverts the mark so that it does not simply repeat the page's pattern, where a blend could
    // hardly be told from no blend. The loop covers 40 x 3 sample bytes and leaves row padding
    // alone.
    for (uint32_t y = 0; y < 30; ++y)
        for (uint32_t x = 0; x < 40 * 3; ++x) IL_Row(wm.get(), y)[x] = uint8_t(255 - IL_Row(wm.get(), y)[x]);
    const std::string pp = m.Save(page.get(), "page.png"), wp = m.Save(wm.get(), "mark.png");
    // The order has to follow the position codes 0 to 4, since pos is used as the index.
    const char *gravity[] = {"Center", "North", "South", "West", "East"};
    for (uint32_t weight : {0u, 30u, 75u}) {
        for (int pos = 0; pos < 5; ++pos) {
            ImagePtr r = Mark(page.get(), wp, pos, weight);
            ASSERT_TRUE(r);
            const std::string out = m.dir.file("im.png");
            // The dissolve percentage is the share of the mark, the complement of the weight here:
            // weight 30 becomes 70.
            const std::string cmd = "composite -dissolve " + std::to_string(100 - weight) + " -gravity " + gravity[pos] +
                                    " " + Q(wp) + " " + Q(pp) + " " + Q(out);
            ASSERT_EQ(RunCmd(cmd).status, 0) << cmd;
            ImagePtr theirs = ReadImage(out, IL_FORMAT_PNG);
            ASSERT_TRUE(theirs);
            int worst = 0;
            for (uint32_t y = 0; y < 90; ++y)
                for (uint32_t x = 0; x < 120; ++x)
                    for (int c = 0; c < 3; ++c)
                        worst = std::max(worst, std::abs((int)Sample(r.get(), x, y, c) - (int)Sample(theirs.get(), x, y, c)));
            // The worst difference is taken over the whole page, so pixels outside the mark are
            // held to the same limit; one level allows for different rounding.
            EXPECT_LE(worst, 1) << cmd;
        }
    }
}

// Memory that runs out gives -1 and leaves the destination and the source as they were.
TEST(Paste, ExhaustedMemory) {
    Marks m;
    // The source differs in both resolution and type, so the paste has to build intermediate
    // images and cannot finish without memory.
    ImagePtr dst = Flat(IL_TYPE_GRAY8, 40, 30, 255), src = Colour(10, 8, 0, 0, 0, 0, 300);
    IL_SetAllocFailure(-1, 0);
    EXPECT_EQ(IL_PasteImage(src.get(), nullptr, dst.get(), nullptr), IL_ERR_FAIL);
    // The failure setting stays in force across calls, so it is lifted before anything else needs
    // memory, such as saving the mark below.
    IL_SetAllocFailure(0, 0);
    ExpectRect(Differs(dst.get(), 255), 0, 0, 0, 0);
    const std::string mark = m.Save(Flat(IL_TYPE_GRAY8, 5, 5, 0).get(), "m.png");
    IL_IMAGE out = nullptr;
    IL_SetAllocFailure(-1, 0);
    // The code is stored first so that memory works again before the checks run. Which code comes
    // back is left open, because reading the mark may fail before any blending starts.
    const int rc = IL_AddWatermark(dst.get(), mark.c_str(), 0, 50, &out);
    IL_SetAllocFailure(0, 0);
    EXPECT_NE(rc, IL_OK);
    EXPECT_EQ(out, nullptr);
    // Only the result fails (the mark is small): -1.
    IL_SetAllocFailure(1, 1088 + 40 * 30);
    EXPECT_EQ(IL_AddWatermark(dst.get(), mark.c_str(), 0, 50, &out), IL_ERR_FAIL);
    IL_SetAllocFailure(0, 0);
    EXPECT_EQ(out, nullptr);
}
