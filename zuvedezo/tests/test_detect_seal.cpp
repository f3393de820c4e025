// Red seals in candidate rectangles (shape tests, dropped bands, grouping of
// overlapping candidates) and the card and photo regions of colour pages
// (colour range, border band, record rules).
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "test_detect_pages.h"
#include "test_proc_util.h"

namespace {

// The returned ImagePtr owns the page, which is always made at 200 dpi.
ImagePtr Page(uint32_t w, uint32_t h, const std::function<Rgb(int, int)> &f, uint32_t flags = IL_FLAG_PAD4) {
    return ImagePtr(RgbPage(w, h, f, flags, 200));
}

Rgb At(IL_IMAGE img, int x, int y) { return RgbAt(img, x, y); }

// kDropped is kRed with its red value lowered from 220 to the green value 30, while green and blue
// stay. Seal pixels therefore turn dark and do not become paper.
const Rgb kPaper = {245, 245, 240}, kInk = {20, 20, 25}, kRed = {220, 30, 40}, kDropped = {30, 30, 40};

// Paper with a few text bars and red drawn where `red(x, y)` says.
std::function<Rgb(int, int)> Sheet(std::function<bool(int, int)> red) {
    // The predicate is captured by value, so the returned function stays valid after the argument
    // is gone. Red is tested first and covers any text bar beneath it.
    return [red](int x, int y) {
        if (red(x, y)) return kRed;
        return (y % 20 < 5 && x % 12 < 8) ? kInk : kPaper;
    };
}

bool Disc(int x, int y, int cx, int cy, double r) { return std::hypot(x - cx, y - cy) <= r; }

// Hides the different argument orders of the two calls. The result passes to res, which frees
// whatever it held before; if the call leaves out null, res ends up empty.
int Drop(IL_IMAGE page, std::vector<IL_RECT> rects, ImagePtr *res, bool grouped = false) {
    IL_IMAGE out = nullptr;
    const int rc = grouped ? IL_DropSeals(page, &out, rects.data(), int(rects.size()))
                           : IL_DropSealColor(rects.data(), int(rects.size()), page, &out);
    res->reset(out);
    return rc;
}

TEST(DropSealColor, ASolidSealIsDroppedInEveryStorageOrder) {
    for (uint32_t flags : {1u, 7u}) {
        ImagePtr page = Page(200, 160, Sheet([](int x, int y) { return Disc(x, y, 100, 80, 30); }), flags);
        ImagePtr res;
        ASSERT_EQ(Drop(page.get(), {{40, 20, 160, 140}}, &res), 0);
        EXPECT_EQ(At(res.get(), 100, 80), kDropped) << flags;
        // This pixel is about 22.4 from the centre, well inside the radius of 30, so the fill is
        // checked away from the middle too.
        EXPECT_EQ(At(res.get(), 80, 70), kDropped);
        // At 31 pixels below the centre this point is just outside the disc yet inside the
        // rectangle, so only seal pixels may change and not the whole candidate.
        EXPECT_EQ(At(res.get(), 100, 80 + 31), At(page.get(), 100, 111));
        EXPECT_EQ(At(page.get(), 100, 80), kRed);  // input untouched
        EXPECT_EQ(res->flags & 6u, flags & 6u);
    }
}

TEST(DropSealColor, ShapesThatAreNoSealAreLeftAlone) {
    struct Case {
        const char *name;
        std::function<bool(int, int)> red;
    } cases[] = {
        {"no colour", [](int, int) { return false; }},
        {"thin ring", [](int x, int y) { return Disc(x, y, 100, 80, 30) && !Disc(x, y, 100, 80, 27); }},
        {"thin line", [](int x, int y) { return (y == 80 || y == 81) && x > 60 && x < 140; }},
        {"filled rectangle", [](int x, int y) { return x >= 40 && x < 160 && y >= 20 && y < 140; }},
    };
    for (const Case &c : cases) {
        ImagePtr page = Page(200, 160, Sheet(c.red));
        ImagePtr res;
        // Finding no seal is a success: the call returns 0 and hands back an unchanged copy. The
        // last shape fills the candidate exactly, columns 40 to 159 and rows 20 to 139, so a large
        // red area alone is not enough.
        ASSERT_EQ(Drop(page.get(), {{40, 20, 160, 140}}, &res), 0) << c.name;
        EXPECT_TRUE(SamePixels(res.get(), page.get())) << c.name;
    }
}

TEST(DropSeals, OverlappingCandidatesAreAveragedNotJoined) {
    ImagePtr page = Page(320, 300, Sheet([](int x, int y) { return Disc(x, y, 150, 150, 30); }));
    const IL_RECT a = {120, 80, 240, 200}, b = {150, 100, 270, 220};  // average {135, 90, 255, 210}
    ImagePtr grouped, joined;
    ASSERT_EQ(Drop(page.get(), {a, b}, &grouped, true), 0);
    EXPECT_EQ(At(grouped.get(), 150, 150), kDropped);
    // The point is 25 from the disc's centre and therefore red, but column 125 lies left of the
    // averaged edge at 135. It would be dropped if the two candidates were joined.
    EXPECT_EQ(At(grouped.get(), 125, 150), kRed);  // left of the averaged rectangle
    // One rectangle spanning both candidates starts at column 120, which shows that the same pixel
    // is dropped once it is covered.
    ASSERT_EQ(Drop(page.get(), {{120, 80, 270, 220}}, &joined), 0);
    EXPECT_EQ(At(joined.get(), 125, 150), kDropped);
    // A candidate enclosing the group, with only its centre inside, changes nothing.
    ImagePtr enclosed;
    // The large rectangle's centre, about (159, 149), lies inside both others. Averaging it in
    // would move the left edge to (120 + 150 + 0) / 3 = 90, so the pixel at column 125 would go
    // and the images would differ.
    ASSERT_EQ(Drop(page.get(), {a, b, {0, 0, 319, 299}}, &enclosed, true), 0);
    EXPECT_TRUE(SamePixels(enclosed.get(), grouped.get()));
}

TEST(DropSeals, CountsAndTypesOutsideTheCallAreRejected) {
    ImagePtr page = Page(40, 30, Sheet([](int, int) { return false; }));
    ImagePtr gray = NewImg(IL_TYPE_GRAY8, 40, 30);
    const IL_RECT r = {0, 0, 40, 30};
    IL_IMAGE out = nullptr;
    // A count of zero is valid and yields a copy of the page, unlike the negative count below.
    ASSERT_EQ(IL_DropSeals(page.get(), &out, &r, 0), 0);
    ImagePtr same(out);
    EXPECT_TRUE(SamePixels(same.get(), page.get()));
    // The first result now belongs to `same`; clearing the handle lets the failing calls start
    // from null.
    out = nullptr;
    EXPECT_EQ(IL_DropSeals(page.get(), &out, nullptr, 1), -32765);
    EXPECT_EQ(IL_DropSeals(page.get(), &out, &r, -1), -32765);
    EXPECT_EQ(IL_DropSeals(gray.get(), &out, &r, 1), -32765);
    EXPECT_EQ(IL_DropSealColor(nullptr, 1, page.get(), &out), -32765);
    // An unsupported pixel type gives the general argument error here, while IL_DetectCardRegions
    // answers -4 for a gray page.
    EXPECT_EQ(IL_DropSealColor(&r, 1, gray.get(), &out), -32765);
    EXPECT_EQ(IL_DropSealColor(&r, 1, page.get(), nullptr), -32765);
}

TEST(DropSealColor, SixteenBitSealsAreDroppedToo) {
    ImagePtr page = NewImg(IL_TYPE_RGB48, 200, 160, 200);
    for (uint32_t y = 0; y < 160; ++y) {
        // From here on the indices count 16-bit samples, not bytes, three to a pixel.
        auto *p = reinterpret_cast<uint16_t *>(IL_Row(page.get(), y));
        for (uint32_t x = 0; x < 200; ++x) {
            const bool red = Disc(int(x), int(y), 100, 80, 30);
            p[3 * x] = red ? 56000 : 62000, p[3 * x + 1] = red ? 7000 : 62000, p[3 * x + 2] = red ? 9000 : 61000;
        }
    }
    ImagePtr res;
    ASSERT_EQ(Drop(page.get(), {{40, 20, 160, 140}}, &res), 0);
    // Sample 300 is the first channel of column 100, the disc's centre. It falls from 56000 to the
    // green value 7000, as in the 8-bit case.
    EXPECT_EQ(reinterpret_cast<uint16_t *>(IL_Row(res.get(), 80))[300], 7000);
    EXPECT_EQ(reinterpret_cast<uint16_t *>(IL_Row(res.get(), 5))[0], 62000);
}

// Card regions: a white page with text, a light green photo with dark
// details, and a second photo whose dark frame touches the page border.
ImagePtr PhotoPage(uint32_t flags = IL_FLAG_PAD4) {
    return Page(300, 200, [](int x, int y) -> Rgb {
        // The photo covers columns 150 to 249 and rows 60 to 139; these inclusive ends are what
        // the region test expects back.
        const bool photo = x >= 150 && x < 250 && y >= 60 && y < 140;
        const bool edgePhoto = x < 40 && y >= 20 && y < 70;
        if (photo || edgePhoto) {
            // The remainder keeps d between 5 and 29; at (150, 60) it is 5 + 1230 % 25 = 10.
            const int d = 5 + (x * 7 + y * 3) % 25;  // dark values spread below Otsu's level
            const bool frame = photo ? (x == 150 || x == 249) : (x < 2 || x == 39 || y == 20 || y == 69);
            if (frame || (photo && (x + y) % 17 < 4)) return {d, d, d};
            return {120, 220, 130};
        }
        if (x > 30 && x < 130 && y > 100 && y % 12 < 4 && x % 9 < 6) return {5 + x % 25, 5 + x % 25, 10 + x % 25};
        return kPaper;
    }, flags);
}

IL_COLOR_SELECT_PARAM Green() {
    IL_COLOR_SELECT_PARAM c{};
    c.size = 76;
    // With a full turn counted as 1, the photo's (120, 220, 130) has hue (2 + 10 / 100) / 6 =
    // 0.35, inside the range. The paper's faint yellow, near 0.17, is outside.
    c.use_hue = 1, c.hue_low = 0.25, c.hue_high = 0.5;
    // The upper limit lies just above 1, so a fully saturated colour passes whether or not the
    // limit itself is included.
    c.use_saturation = 1, c.sat_low = 0.3, c.sat_high = 1.01;
    return c;
}

// Only the pointer to the colour record is stored, so that record must outlive every call using
// the result. Fields not set here, such as the margins and lineFactor, stay zero.
IL_CARDREGION_PARAM Record(const IL_COLOR_SELECT_PARAM *colour) {
    IL_CARDREGION_PARAM p{};
    p.size = sizeof p;
    p.colorParam = colour;
    p.minWidth = 10, p.minHeight = 10, p.minPixels = 50, p.medianFactor = 0;
    p.minDarkPixels = 20, p.minColorPixels = 50;
    return p;
}

// Owns what one detection returns: the image goes back through IL_FreeImage, the rectangles
// through std::free. Use a fresh object after a successful run, because a handle already in use is
// refused, and do not copy it, since both copies would free the same memory. The initial count of
// -1 is distinct from a result of no regions.
struct Regions {
    IL_IMAGE bin = nullptr;
    IL_RECT *rects = nullptr;
    int32_t count = -1;
    ~Regions() {
        IL_FreeImage(bin);
        std::free(rects);
    }
    int Run(IL_IMAGE page, const IL_CARDREGION_PARAM *p) { return IL_DetectCardRegions(page, &bin, &rects, &count, p); }
};

TEST(DetectCardRegions, FindsThePhotoFittedToItsDarkPixelsButNotOneAtTheBorder) {
    for (uint32_t flags : {1u, 7u}) {
        ImagePtr page = PhotoPage(flags);
        const IL_COLOR_SELECT_PARAM green = Green();
        const IL_CARDREGION_PARAM p = Record(&green);
        Regions r;
        ASSERT_EQ(r.Run(page.get(), &p), 0);
        // Both photos have the wanted colour, but the one whose frame starts at column 0 touches
        // the page border and must not be counted.
        ASSERT_EQ(r.count, 1) << flags;
        EXPECT_NEAR(r.rects[0].left, 150, 1);
        EXPECT_NEAR(r.rects[0].right, 249, 1);
        EXPECT_NEAR(r.rects[0].top, 60, 2);
        EXPECT_NEAR(r.rects[0].bottom, 139, 2);
        ASSERT_NE(r.bin, nullptr);
        EXPECT_EQ(r.bin->block->type, uint32_t(IL_TYPE_GRAY8));
        EXPECT_EQ(IL_Row(r.bin, 150)[50], 255);  // paper
        EXPECT_EQ(IL_Row(r.bin, 60)[150], 0);   // the photo's dark frame
    }
}

TEST(DetectCardRegions, APageWithoutTheColourHasNoRegion) {
    ImagePtr page = Page(120, 90, [](int x, int y) { return (x > 20 && x < 100 && y > 20 && y < 70) ? kInk : kPaper; });
    const IL_COLOR_SELECT_PARAM green = Green();
    IL_CARDREGION_PARAM p = Record(&green);
    // With no minimum of coloured pixels, the dark box must still be turned down because the
    // colour is absent.
    p.minColorPixels = 0;
    Regions r;
    ASSERT_EQ(r.Run(page.get(), &p), 0);
    // No region is a normal outcome: the call succeeds, the rectangle array stays null and the
    // binary image is still delivered.
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.rects, nullptr);
    EXPECT_NE(r.bin, nullptr);
}

TEST(DetectCardRegions, TheRecordIsCheckedAsAVersionedRecord) {
    ImagePtr page = PhotoPage();
    const IL_COLOR_SELECT_PARAM green = Green();
    struct Long {
        IL_CARDREGION_PARAM p;
        uint8_t tail[8];
    } rec{};
    rec.p = Record(&green);
    struct Case {
        uint32_t size;
        uint8_t tail;
        int expect;
    } cases[] = {{39, 0, -32765}, {0x800001, 0, -32766}, {72, 1, -32766}, {72, 0, 0}, {40, 0, 0}, {64, 0, 0}};
    for (const Case &c : cases) {
        // Size 39 is one byte too short, and 40 is the shortest accepted. Size 72 reaches over the
        // 8 tail bytes: zeros there are accepted, while a set last byte gives -32766, as does the
        // huge 0x800001.
        rec.p.size = c.size;
        rec.tail[7] = c.tail;
        Regions r;
        EXPECT_EQ(r.Run(page.get(), &rec.p), c.expect) << c.size;
        if (c.expect) {
            EXPECT_EQ(r.bin, nullptr);
            EXPECT_EQ(r.rects, nullptr);
        } else {
            EXPECT_EQ(r.count, 1) << c.size;
        }
    }
    // A 40-byte record reads as margins 0 and no line erasing.
    rec.p.marginLeft = rec.p.marginTop = 30;
    // Margins and line erasing are switched on, then put out of reach by the size of 40. If they
    // were still read, the rectangles would differ from those of a record where they are zero.
    rec.p.lineFactor = 0.5;
    rec.p.size = 40;
    Regions short40, full;
    ASSERT_EQ(short40.Run(page.get(), &rec.p), 0);
    IL_CARDREGION_PARAM zero = Record(&green);
    ASSERT_EQ(full.Run(page.get(), &zero), 0);
    // The counts must agree before the comparison, since it reads full.count rectangles from both
    // arrays.
    ASSERT_EQ(short40.count, full.count);
    EXPECT_EQ(0, std::memcmp(short40.rects, full.rects, sizeof(IL_RECT) * size_t(full.count)));
}

TEST(DetectCardRegions, RejectsBadArguments) {
    ImagePtr page = PhotoPage();
    ImagePtr gray = NewImg(IL_TYPE_GRAY8, 30, 20);
    const IL_CARDREGION_PARAM p = Record(nullptr);
    Regions r;
    EXPECT_EQ(r.Run(gray.get(), &p), -4);
    EXPECT_EQ(r.Run(nullptr, &p), -32765);
    EXPECT_EQ(r.Run(page.get(), nullptr), -32765);
    EXPECT_EQ(IL_DetectCardRegions(page.get(), &r.bin, &r.rects, nullptr, &p), -32765);
    // The page is lent through a plain local handle. Kept in a Regions object it would be freed
    // there and again by its ImagePtr.
    IL_IMAGE busy = page.get();
    EXPECT_EQ(IL_DetectCardRegions(page.get(), &busy, &r.rects, &r.count, &p), -32765);
    EXPECT_EQ(IL_GetFunctionTable()[180], reinterpret_cast<void *>(&IL_DetectCardRegions));
    const IL_COLOR_SELECT_PARAM green = Green();
    IL_CARDREGION_PARAM wide = Record(&green);
    // Adding INT32_MAX to an edge such as 249 exceeds 32 bits, so these margins also test for
    // overflow. The edges must still end up between columns 0 and 299.
    wide.marginLeft = wide.marginTop = INT32_MAX;
    wide.marginRight = wide.marginBottom = INT32_MAX;
    Regions all;
    ASSERT_EQ(all.Run(page.get(), &wide), 0);  // margins clamp to the page
    ASSERT_EQ(all.count, 1);
    EXPECT_GE(all.rects[0].left, 0);
    EXPECT_LE(all.rects[0].right, 299);
}

}  // namespace
