// Identity documents: line painting, corner search and the straightened card
// or passport page on generated flatbed scans; manual corners, row and
// channel orders, clamped sampling and failure codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <utility>

#include "test_detect_pages.h"
#include "test_proc_util.h"

namespace {

using Pts = std::set<std::pair<int, int>>;

// The null rectangle makes this a copy of the whole image. Tests keep it as a snapshot to prove
// that a call left its input alone, and wrap it in an ImagePtr, which then owns it.
IL_IMAGE Clone(IL_IMAGE img) { return IL_CopyRect(img, nullptr, 0, nullptr, nullptr); }

// Indexes each row by x alone, so it suits only images with one byte per pixel. The set orders
// points by x, then y, which makes the comparison independent of the direction in which a line was
// drawn.
Pts Painted(IL_IMAGE img) {
    Pts p;
    for (uint32_t y = 0; y < img->block->height; ++y)
        for (uint32_t x = 0; x < img->block->width; ++x)
            if (IL_Row(img, y)[x]) p.insert({int(x), int(y)});
    return p;
}

TEST(DrawLine, PaintsTheBresenhamPointsClippedToTheImage) {
    struct Case {
        int x0, y0, x1, y1;
        Pts expect;
    } cases[] = {
        {0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
        {4, 2, 0, 0, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
        {1, 0, 2, 4, {{1, 0}, {1, 1}, {1, 2}, {2, 3}, {2, 4}}},
        {0, 2, 2, 0, {{0, 2}, {1, 1}, {2, 0}}},
        {3, 3, 3, 3, {{3, 3}}},
        {-2, 1, 9, 1, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}},
    };
    for (const Case &c : cases) {
        ImagePtr img = NewImg(IL_TYPE_GRAY8, 6, 5, 100, IL_FLAG_PAD4 | IL_FLAG_BOTTOMUP);
        FillGray(img.get(), 0);
        // The gray written is bits 8 to 15 of the value, here 0xAB. The low byte is zero, so
        // storing that one instead would leave Painted with an empty set.
        ASSERT_EQ(IL_DrawLine(img.get(), c.x0, c.y0, c.x1, c.y1, 0xAB00), 0);
        EXPECT_EQ(Painted(img.get()), c.expect) << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
        // The first pair in the set is the leftmost point, as (x, y), so its second member picks
        // the row. For the line from (1,0) to (2,4) that is the pixel (1,0).
        EXPECT_EQ(IL_Row(img.get(), uint32_t(c.expect.begin()->second))[c.expect.begin()->first], 0xAB);
    }
    EXPECT_EQ(IL_DrawLine(nullptr, 0, 0, 1, 1, 0), -32765);
}

TEST(DrawLine, ColourPixelsTakeTheValueBytesInStorageOrder) {
    ImagePtr img = NewImg(IL_TYPE_RGB24, 3, 1);
    FillGray(img.get(), 0);
    // The low byte 0x33 lands in the first stored byte of each pixel and the high byte 0x11 in the
    // third; no channel names are involved.
    ASSERT_EQ(IL_DrawLine(img.get(), 0, 0, 2, 0, 0x112233), 0);
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(Px(img.get(), uint32_t(x), 0, 0), 0x33);
        EXPECT_EQ(Px(img.get(), uint32_t(x), 0, 2), 0x11);
    }
    // Column 3 is the first one past a width of 3. Setting a single pixel outside the image is an
    // error, whereas a line that runs outside is clipped and still returns 0.
    EXPECT_EQ(IL_SetPixel(img.get(), 3, 0, 0), -32765);
}

// A smooth colour page (no detailed edge strips).
ImagePtr SmoothPage(uint32_t w, uint32_t h, uint32_t flags) {
    ImagePtr img = NewImg(IL_TYPE_RGB24, w, h, 300, flags);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t *p = IL_Row(img.get(), y) + 3 * x;
            // The first byte changes only with x and the second only with y, so a mirrored,
            // shifted or channel-swapped result differs from the page. At w = 61 the first byte
            // runs from 40 to 40 + 60 * 150 / 61 = 187. Bytes are written in storage order,
            // without regard to the flags.
            p[0] = uint8_t(40 + x * 150 / w), p[1] = uint8_t(60 + y * 150 / h), p[2] = 120;
        }
    return img;
}

// The value-initialised record leaves bAuto at 0, so the given corners are used and no search
// takes place. Kind 0 takes the output size from w and h.
IL_IDDOC_PARAM Manual(int w, int h, IL_IDCARD_CORNERS c) {
    IL_IDDOC_PARAM p{};
    p.nSize = sizeof p;
    p.nKind = 0;
    p.nWidth = w;
    p.nHeight = h;
    p.corners = c;
    return p;
}

TEST(DetectIdDocument, PageCornersReproduceThePageInEveryStorageOrder) {
    const int W = 61, H = 37;
    for (uint32_t flags : {0u, 1u, 2u, 4u, 6u}) {
        ImagePtr page = SmoothPage(W, H, flags);
        ImagePtr before(Clone(page.get()));
        // Corners are listed top-left, bottom-left, top-right, bottom-right and name the outermost
        // pixels themselves, hence W - 1 and H - 1. With an output of W x H the mapping is then
        // the identity, which is why exact equality can be demanded.
        IL_IDDOC_PARAM p = Manual(W, H, {0, {0, 0}, {0, H - 1}, {W - 1, 0}, {W - 1, H - 1}});
        IL_IMAGE out = nullptr;
        ASSERT_EQ(IL_DetectIdDocument(page.get(), &p, &out), 0) << flags;
        ImagePtr res(out);
        EXPECT_TRUE(SamePixels(res.get(), page.get())) << flags;
        EXPECT_EQ(res->flags & 6u, flags & 6u);
        EXPECT_TRUE(SamePixels(before.get(), page.get()));
    }
}

TEST(DetectIdDocument, SamplesOutsideThePageAreClampedAndTheOutputHasTheKindsSize) {
    ImagePtr page = SmoothPage(80, 50, IL_FLAG_PAD4);
    struct Case {
        int kind, w, h;
    } cases[] = {{1, 1012, 638}, {0, 33, 21}};
    for (const Case &c : cases) {
        // All four corners lie outside the 80 x 50 page. Output pixel (0,0) maps to (-40,-30),
        // which is clamped to page pixel (0,0).
        IL_IDDOC_PARAM p = Manual(c.w, c.h, {0, {-40, -30}, {-40, 90}, {130, -30}, {130, 90}});
        p.nKind = c.kind;
        IL_IMAGE out = nullptr;
        ASSERT_EQ(IL_DetectIdDocument(page.get(), &p, &out), 0);
        ImagePtr res(out);
        EXPECT_EQ(res->block->width, uint32_t(c.w));
        EXPECT_EQ(res->block->height, uint32_t(c.h));
        // The outer corner reads the page's corner pixel.
        EXPECT_EQ(0, std::memcmp(IL_Row(res.get(), 0), IL_Row(page.get(), 0), 3));
    }
}

TEST(DetectIdDocument, RejectsBadArgumentsAndColourTypesOtherThan24Bit) {
    ImagePtr page = SmoothPage(40, 30, IL_FLAG_PAD4);
    ImagePtr gray = NewImg(IL_TYPE_GRAY8, 40, 30);
    IL_IDDOC_PARAM p = Manual(20, 10, {0, {0, 0}, {0, 29}, {39, 0}, {39, 29}});
    IL_IMAGE out = nullptr;
    EXPECT_EQ(IL_DetectIdDocument(gray.get(), &p, &out), -4);
    EXPECT_EQ(IL_DetectIdDocument(nullptr, &p, &out), -32765);
    EXPECT_EQ(IL_DetectIdDocument(page.get(), nullptr, &out), -32765);
    IL_IDDOC_PARAM zero = Manual(0, 10, p.corners);
    EXPECT_EQ(IL_DetectIdDocument(page.get(), &zero, &out), -32765);
    IL_IDDOC_PARAM line = Manual(1, 10, p.corners);  // one column: the map is singular
    EXPECT_EQ(IL_DetectIdDocument(page.get(), &line, &out), -32767);
    // None of the failed calls above may have stored an image; a non-null handle here would also
    // spoil later calls that expect an empty one.
    EXPECT_EQ(out, nullptr);
    // An output handle that already holds an image is refused, so callers must reset it to null
    // before each call.
    IL_IMAGE busy = page.get();
    EXPECT_EQ(IL_DetectIdDocument(page.get(), &p, &busy), -32765);
    IL_IDCARD_CORNERS c{};
    IL_IDCARD_AREA a{24, {0, 0, 0, 0}, 0};
    EXPECT_EQ(IL_CropIdCardArea(nullptr, &a, &c), -32765);
    EXPECT_EQ(IL_CropIdCardArea(page.get(), nullptr, &c), -32765);
    EXPECT_EQ(IL_CropIdCardArea(page.get(), &a, nullptr), -32765);
}

TEST(DetectIdDocument, APageWithADetailedEdgeStripIsTheDocumentAlready) {
    // Neighbouring pixels alternate between 10 and 250, so detail reaches every edge of the page.
    // The result must then be the 90 x 60 page itself and not the 1012 x 638 pixels that kind 1
    // gives otherwise.
    ImagePtr page = NewImg(IL_TYPE_RGB24, 90, 60, 300);
    for (uint32_t y = 0; y < 60; ++y)
        for (uint32_t x = 0; x < 90; ++x) std::memset(IL_Row(page.get(), y) + 3 * x, ((x + y) & 1) ? 250 : 10, 3);
    IL_IDDOC_PARAM p{};
    p.nKind = 1;
    p.bAuto = 1;
    IL_IMAGE out = nullptr;
    ASSERT_EQ(IL_DetectIdDocument(page.get(), &p, &out), 0);
    ImagePtr res(out);
    EXPECT_TRUE(SamePixels(res.get(), page.get()));
}

double Dist(double ax, double ay, double bx, double by) { return std::hypot(ax - bx, ay - by); }

// Cards `first` to `last` of ten generated scans, each found, measured and
// cut out upright; the table shows how far off each one is.
void CheckGeneratedCards(int first, int last) {
    std::printf("page  angle  offset(mm)   found w x h (mm)   angle err  corner err(mm)  photo colour err\n");
    const double angles[] = {-8, -6.5, -4, -2, -0.5, 0, 1.5, 3, 5.5, 8};
    double worstAngle = 0, worstSize = 0, worstPhoto = 0;
    for (int i = first; i <= last; ++i) {
        DocSpec s;
        s.page_w_mm = 148, s.page_h_mm = 210;  // an A5 scan window at 120 dpi keeps the set quick
        s.dpi = 120;
        s.angle = angles[i];
        // The offsets keep a search that merely crops the middle from passing. Card 7, for
        // example, gets 7 % 3 - 1 = 0 and 7 % 4 - 1.5 = 1.5, so its centre is (74, 120) mm. Even
        // at 8 degrees the card reaches only about 46 mm sideways from its centre, which fits the
        // 62 mm left at the largest shift.
        s.cx_mm = 74 + (i % 3 - 1) * 12;
        s.cy_mm = 105 + (i % 4 - 1.5) * 10;
        if (i == 7) s.flags |= IL_FLAG_BGR | IL_FLAG_BOTTOMUP;
        ImagePtr page(MakeDocScan(s));
        ImagePtr before(Clone(page.get()));
        IL_IDCARD_AREA area{24, {0, 0, 0, 0}, 0};
        IL_IDCARD_CORNERS c{};
        // A marker value: the search fills in the four points but must leave nFlag as the caller
        // set it.
        c.nFlag = 77;
        // A failed ASSERT returns from this helper at once, so the remaining cards and the limits
        // at the end are skipped.
        ASSERT_EQ(IL_CropIdCardArea(page.get(), &area, &c), 0) << i;
        EXPECT_EQ(c.nFlag, 77);
        // This order must match the corner numbers k of DocCorner, or each point is measured
        // against the wrong corner.
        const IL_POINT32 *got[4] = {&c.ptTopLeft, &c.ptBottomLeft, &c.ptTopRight, &c.ptBottomRight};
        double cornerErr = 0;
        for (int k = 0; k < 4; ++k) {
            double x, y;
            DocCorner(s, k, &x, &y);
            // Converted to millimetres, one pixel at 120 dpi being about 0.21 mm. The corner error
            // is only printed; no limit is set on it.
            cornerErr = std::max(cornerErr, Dist(got[k]->x, got[k]->y, x, y) * 25.4 / s.dpi);
        }
        const double mm = 25.4 / s.dpi;
        const double fw = Dist(c.ptTopLeft.x, c.ptTopLeft.y, c.ptTopRight.x, c.ptTopRight.y) * mm;
        const double fh = Dist(c.ptTopLeft.x, c.ptTopLeft.y, c.ptBottomLeft.x, c.ptBottomLeft.y) * mm;
        // Rows count downwards, so a positive atan2 result means clockwise, the same sense as
        // DocSpec::angle.
        const double fa = std::atan2(c.ptTopRight.y - c.ptTopLeft.y, c.ptTopRight.x - c.ptTopLeft.x) * 180 / M_PI;
        IL_IDDOC_PARAM p{};
        p.nSize = sizeof p;
        // The document is searched for again here; the corners measured above are not handed over.
        p.bAuto = 1;
        p.nKind = 1;
        IL_IMAGE out = nullptr;
        ASSERT_EQ(IL_DetectIdDocument(page.get(), &p, &out), 0) << i;
        ImagePtr res(out);
        ASSERT_EQ(res->block->width, 1012u);
        ASSERT_EQ(res->block->height, 638u);
        EXPECT_EQ(res->flags & 6u, s.flags & 6u);
        IL_IMAGE plain = nullptr;
        // Card 7 comes back in another channel and row order. The plain copy is red first, as the
        // comparison with (150, 120, 100) needs.
        ASSERT_EQ(IL_ToPlainBuffer(res.get(), &plain, IL_FLAG_PAD4), 0);
        ImagePtr upright(plain);
        // The photo's face (150, 120, 100) lies upright at 15 x 26 mm.
        const uint8_t *ph = IL_Row(upright.get(), uint32_t(26 / s.h_mm * 638)) + 3 * int(15 / s.w_mm * 1012);
        // The sample is column 177, row 307, and the worst channel counts. An upside-down card
        // would show a dark glyph there, more than 100 away from the face colour.
        const double photo = std::max({std::abs(ph[0] - 150), std::abs(ph[1] - 120), std::abs(ph[2] - 100)});
        std::printf("%4d  %5.1f  %+5.0f,%+5.0f   %6.1f x %5.1f     %+6.2f     %6.1f        %5.0f\n", i, s.angle,
                    s.cx_mm - 74, s.cy_mm - 105, fw, fh, fa - s.angle, cornerErr, photo);
        worstAngle = std::max(worstAngle, std::fabs(fa - s.angle));
        worstSize = std::max({worstSize, std::fabs(fw / s.w_mm - 1), std::fabs(fh / s.h_mm - 1)});
        worstPhoto = std::max(worstPhoto, photo);
        EXPECT_TRUE(SamePixels(before.get(), page.get()));
    }
    std::printf("worst: angle %.2f deg, size %.1f %%, photo colour %.0f\n", worstAngle, worstSize * 100, worstPhoto);
    EXPECT_LT(worstAngle, 2.0);
    EXPECT_LT(worstSize, 0.10);
    EXPECT_LT(worstPhoto, 12);
}

// Split in two so that neither half holds up a loaded machine for long.
TEST(DetectIdDocument, GeneratedCardScansTiltedLeftAreFoundAndStraightened) { CheckGeneratedCards(0, 4); }
// Both bounds are inclusive indices into the ten angles, so the last may not exceed 9. This half
// also covers the differently stored scan of card 7.
TEST(DetectIdDocument, GeneratedCardScansLevelOrTiltedRightAreFoundAndStraightened) { CheckGeneratedCards(5, 9); }

TEST(DetectIdDocument, APassportPageKeepsItsTextHalfAt300Dpi) {
    DocSpec s;
    s.w_mm = 88;
    s.h_mm = 125;
    // The photo ends at 52 mm and the text starts at 0.55 * 125 = 68.75 mm, so a cut at half
    // height, 62.5 mm, separates them cleanly.
    s.passport = true;
    s.angle = 2;
    s.page_w_mm = 148, s.page_h_mm = 210, s.cx_mm = 74, s.cy_mm = 105;
    s.dpi = 120;
    ImagePtr page(MakeDocScan(s));
    IL_IDDOC_PARAM p{};
    p.bAuto = 1;
    p.nKind = 2;
    IL_IMAGE out = nullptr;
    ASSERT_EQ(IL_DetectIdDocument(page.get(), &p, &out), 0);
    ImagePtr res(out);
    // At 300 dpi 88 mm is about 1039 pixels and 62.5 mm about 738, so the result is half the page,
    // enlarged from the 120 dpi scan.
    EXPECT_EQ(res->block->width, 1040u);
    EXPECT_EQ(res->block->height, 738u);
    EXPECT_EQ(res->block->xres, 300u);
    EXPECT_EQ(res->block->yres, 300u);
    // The text half: glyph-black pixels and none of the photo's face colour.
    double black = 0, face = 0;
    for (uint32_t y = 0; y < 738; ++y)
        for (uint32_t x = 0; x < 1040; ++x) {
            const uint8_t *q = IL_Row(res.get(), y) + 3 * x;
            // Each comparison adds 0 or 1. The limits leave room around the glyph colour (25, 25,
            // 35) for noise and resampling.
            black += q[0] < 50 && q[1] < 50 && q[2] < 60;
            face += std::abs(q[0] - 150) < 20 && std::abs(q[1] - 120) < 20 && std::abs(q[2] - 100) < 20;
        }
    std::printf("passport half: %.1f %% glyph black, %.2f %% face colour\n", black / 7675.2, face / 7675.2);
    // The result has 1040 * 738 = 767520 pixels, so dividing by 7675.2 gives a percentage.
    EXPECT_GT(black / 7675.2, 5.0);
    EXPECT_LT(face / 7675.2, 0.5);
}

TEST(DetectIdDocument, FillsItsTableSlots) {
    void *const *t = IL_GetFunctionTable();
    // The index is part of the interface: code that calls through the table finds a function by
    // its slot number alone.
    EXPECT_EQ(t[232], reinterpret_cast<void *>(&IL_CropIdCardArea));
    EXPECT_EQ(t[233], reinterpret_cast<void *>(&IL_DetectIdDocument));
}

}  // namespace
