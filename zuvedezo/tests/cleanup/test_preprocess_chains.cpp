// Text masks and the preprocessing chains of customer slot 12, on small
// fixtures that show each rule and on generated pages of real text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "cleanup_pages.h"

namespace {

using namespace cleanpages;

// Checks the text-mask functions and the preprocessing chains by running them on pictures whose
// right answer is known beforehand. Small fixtures are flat gray images with boxes set into them,
// and results are judged by counting pixels of one exact value in a rectangle. Pages of real text
// come from the canvas generator, whose ink record tells print from paper. The chains are reached
// through the customer function table by their type number, and results are held by a small owner
// that frees them at the end of its scope.
ImagePtr Gray(int w, int h, uint8_t v, uint32_t dpi = 300, uint32_t flags = 0) {
    ImagePtr img(IL_CreateImage(IL_TYPE_GRAY8, nullptr, uint32_t(w), 0, uint32_t(h), dpi, dpi, flags, 0));
    for (int y = 0; y < h; ++y) std::memset(IL_Row(img.get(), uint32_t(y)), v, size_t(w));
    return img;
}

// Fills columns x0 to x1 - 1 and rows y0 to y1 - 1. One byte is one pixel here, so the image must
// be 8-bit gray, and nothing is clipped: the box has to lie inside it.
void Box(IL_IMAGE_OBJECT *img, int x0, int y0, int x1, int y1, uint8_t v) {
    for (int y = y0; y < y1; ++y) std::memset(IL_Row(img, uint32_t(y)) + x0, v, size_t(x1 - x0));
}

// Counts bytes equal to v, with the right and lower bounds left out. In a 24-bit image x counts
// bytes, so a strip 15 pixels wide is given as 15 * 3.
int Count(const IL_IMAGE_OBJECT *img, uint8_t v, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y) {
        const std::vector<uint8_t> row = PictureRow(img, uint32_t(y));
        for (int x = x0; x < x1; ++x) n += row[size_t(x)] == v;
    }
    return n;
}

// Owns the image a call hands out and frees it on leaving the scope, also when an ASSERT ends the
// test early. It must not be copied, or two owners would free the same image.
struct Out {
    IL_IMAGE img = nullptr;
    ~Out() { IL_FreeImage(img); }
};

// A text page: black print on light paper, noise, 200 or 300 dpi.
ImagePtr TextPage(int dpi, bool gray, uint32_t flags, Rgb paper = {244, 242, 236}) {
    Canvas c = Paper(dpi, 120, 90, paper);
    TextBlock(c, kSerif, 11, 4, 10, 117, 80, {30, 30, 35}, 4);
    Noise(c, 2, 4);
    return ToImage(c, gray, flags);
}

TEST(TextMasks, SmallGapsFilledByTheirHeight) {
    // Two black rings, one round a white hole 3 rows high, one round 10 rows.
    ImagePtr mask = Gray(60, 30, 255);
    Box(mask.get(), 2, 2, 20, 9, 0);
    Box(mask.get(), 5, 4, 15, 7, 255);  // 3 rows
    Box(mask.get(), 30, 2, 50, 16, 0);
    Box(mask.get(), 33, 4, 47, 14, 255);  // 10 rows
    struct Case {
        // A limit of -1 is switched off. The holes are 10 x 3 = 30 and 14 x 10 = 140 pixels:
        // height limit 5 fills the first, 11 fills both, and width limit 12 takes the one 10 wide
        // but not the one 14 wide.
        int32_t w, h;
        int small_hole_black, tall_hole_black;
    } cases[] = {{-1, 5, 30, 0}, {-1, 11, 30, 140}, {12, -1, 30, 0}, {-1, -1, 0, 0}};
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.w) + " " + std::to_string(k.h));
        // Declared inside the loop so that each case starts with a null target and frees its own
        // result.
        Out out;
        ASSERT_EQ(IL_FillSmallGaps(mask.get(), k.w, k.h, &out.img), 0);
        EXPECT_EQ(Count(out.img, 0, 5, 4, 15, 7), k.small_hole_black);
        EXPECT_EQ(Count(out.img, 0, 33, 4, 47, 14), k.tall_hole_black);
        EXPECT_EQ(Count(out.img, 255, 0, 20, 60, 30), 600) << "the paper stays";
    }
    ImagePtr colour(IL_CreateImage(IL_TYPE_RGB24, nullptr, 4, 0, 4, 300, 300, 0, 0));
    Out out;
    EXPECT_EQ(IL_FillSmallGaps(colour.get(), -1, 5, &out.img), -32765);
}

TEST(TextMasks, CleaningCases) {
    // A lone dot is no text block.
    ImagePtr dot = Gray(80, 60, 255);
    Box(dot.get(), 40, 30, 41, 31, 0);
    Out finished;
    ASSERT_EQ(IL_FinishTextMask(dot.get(), 2, &finished.img, 1.0), 0);
    EXPECT_EQ(Count(finished.img, 255, 0, 0, 80, 60), 80 * 60);

    // Without a tall element in the left half only column 0 is whitened.
    ImagePtr mask = Gray(80, 60, 0);
    ASSERT_EQ(IL_EraseLeftBand(mask.get()), 0);
    EXPECT_EQ(Count(mask.get(), 255, 0, 0, 1, 60), 60);
    EXPECT_EQ(Count(mask.get(), 255, 1, 0, 80, 60), 0);

    // A bar taller than 0.7 inch at 100 dpi in the left half: the band up to its right edge goes.
    ImagePtr bar = Gray(200, 120, 255, 100);
    // The bar has 90 rows, 0.9 inch at 100 dpi. The 10 x 10 box in the right half must come
    // through with its 100 pixels.
    Box(bar.get(), 20, 10, 26, 100, 0);
    Box(bar.get(), 150, 50, 160, 60, 0);
    ASSERT_EQ(IL_EraseLeftBand(bar.get()), 0);
    EXPECT_EQ(Count(bar.get(), 0, 0, 0, 100, 120), 0);
    EXPECT_EQ(Count(bar.get(), 0, 150, 50, 160, 60), 100);

    // A scanned bar (noisy levels) taller than half the page at the left edge.
    ImagePtr blank = Gray(100, 100, 255);
    // The plain page is asked first to show that the later 1 comes from the bar drawn into this
    // same image.
    EXPECT_EQ(IL_HasTallSideElement(blank.get(), 1.0), 0);
    uint32_t seed = 9;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            seed = seed * 1103515245u + 12345u;
            const bool bar = x >= 2 && x < 6 && y >= 5 && y < 95;
            // Adds 0 to 14 to the base level, so the bar lies at 20..34 and the paper at 235..249,
            // well apart but not flat.
            IL_Row(blank.get(), uint32_t(y))[x] = uint8_t((bar ? 20 : 235) + int((seed >> 16) % 15));
        }
    EXPECT_EQ(IL_HasTallSideElement(blank.get(), 1.0), 1);

    // Rows of equal width across the page are text blocks (kind 2); without
    // them one wide framed element is kind 1, plain ragged text kind 0.
    struct Layout {
        const char *name;
        bool frame, justified;
        int32_t kind;
    } layouts[] = {
        {"justified rows", false, true, 2}, {"framed form", true, false, 1}, {"plain text", false, false, 0}};
    for (const Layout &k : layouts) {
        SCOPED_TRACE(k.name);
        Canvas c = Paper(300, 100, 80, {245, 245, 245});
        // Writes the colours directly and leaves the ink record alone. Coordinates are in mm and
        // must stay on the canvas, as nothing is clipped.
        auto rect = [&c](double x0, double y0, double x1, double y1, uint8_t v) {
            for (int y = c.Px(y0); y < c.Px(y1); ++y)
                for (int x = c.Px(x0); x < c.Px(x1); ++x)
                    for (int ch = 0; ch < 3; ++ch) c.rgb[(size_t(y) * c.w + x) * 3 + ch] = v;
        };
        if (k.frame) {
            rect(10, 15, 90, 55, 20);
            // Painting the inside back to the paper level leaves a frame 1.5 mm wide, about 18
            // pixels.
            rect(11.5, 16.5, 88.5, 53.5, 245);
        }
        // Equal strings in a fixed-width font from the same start give rows with the same left and
        // right edge, which is what makes them justified.
        if (k.justified) {
            // Four monospaced rows of the same 36 capitals and a page number.
            for (int i = 0; i < 4; ++i)
                Text(c, kMono, 12, 5, 20 + 12 * i, "HEMNOBKRDUHEMNOBKRDUHEMNOBKRDUHEMNOB", {30, 30, 30});
            Text(c, kSans, 9, 93, 76, "7", {30, 30, 30});
            Noise(c, 3, 4);
        } else {
            // The area holds two lines, with baselines near 28.2 and 32.9 mm. Their words end at
            // different places, so the right edge is ragged.
            TextBlock(c, kSans, 9, 20, 25, 60, 35, {30, 30, 30}, 2);
        }
        ImagePtr page = ToImage(c, true, 0);
        // Starts at a value that no layout expects, so an answer that was not written cannot pass.
        int32_t kind = -1;
        ASSERT_EQ(IL_ClassifyTextLayout(page.get(), &kind, 1.0), 0);
        EXPECT_EQ(kind, k.kind);
    }
}

TEST(TextMasks, KindDecidesDespeckling) {
    // A colour page with lone dark specks: kinds 0 and 2 despeckle, kind 1 keeps them.
    Canvas c = Paper(300, 40, 40, {240, 240, 240});
    for (int i = 0; i < 20; ++i) {
        // Single pixels 20 apart, from column 30 to 410 on a page 472 wide, so no speck touches
        // another.
        const int x = 30 + i * 20, y = 200;
        uint8_t *p = &c.rgb[(size_t(y) * c.w + x) * 3];
        p[0] = p[1] = p[2] = 10;
    }
    ImagePtr img = ToImage(c, false, 0);
    int specks[3];
    for (int32_t kind : {0, 1, 2}) {
        Out g, m;
        ASSERT_EQ(IL_PrepareTextMaskByKind(img.get(), kind, &g.img, &m.img), 0);
        // The kind is also the index into specks, so it has to stay within 0..2. Black is counted
        // over the whole mask: 20 means that the specks are there and nothing else is.
        specks[kind] = Count(m.img, 0, 0, 0, c.w, c.h);
    }
    EXPECT_EQ(specks[0], 0);
    EXPECT_EQ(specks[2], 0);
    EXPECT_EQ(specks[1], 20);
}

TEST(TextMasks, BackgroundFlattenedToWhite) {
    // Paper darkening from 240 to 170 across the page with text on it.
    Canvas c = Paper(200, 100, 60, {255, 255, 255});
    // The text goes on before the darkening, so that print and paper are scaled alike, as under
    // uneven light.
    TextBlock(c, kSans, 10, 8, 6, 92, 54, {20, 20, 20}, 8);
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
            for (int k = 0; k < 3; ++k) {
                uint8_t &v = c.rgb[(size_t(y) * c.w + x) * 3 + k];
                // The factor runs from 240/255 at the left towards 170/255 at the right. In the
                // middle it is 205/255, which takes white to 205 and print of 20 to 16.
                v = uint8_t(v * (240 - 70.0 * x / c.w) / 255);
            }
    ImagePtr img = ToImage(c, true, 0);
    Out bg, flat;
    ASSERT_EQ(IL_EstimateBackground(img.get(), &bg.img), 0);
    ASSERT_EQ(bg.img->block->width, img->block->width);
    ASSERT_EQ(IL_FlattenAgainstBackground(img.get(), bg.img, &flat.img), 0);
    // Paper far from print is white on both sides; the print stays dark.
    size_t paper = 0, white = 0, ink = 0, dark = 0;
    for (int y = 0; y < c.h; ++y) {
        const std::vector<uint8_t> row = PictureRow(flat.img, uint32_t(y));
        for (int x = 0; x < c.w; ++x) {
            const uint8_t cover = c.ink[size_t(y) * c.w + x];
            // The comma joins both counts under the one condition. Full cover counts as print and
            // zero cover as paper; soft glyph edges fall in neither group, as their right level is
            // not clear-cut.
            if (cover == 255) ++ink, dark += row[size_t(x)] < 128;
            if (cover == 0) ++paper, white += row[size_t(x)] >= 235;
        }
    }
    EXPECT_GE(double(white) / paper, 0.97);
    EXPECT_GE(double(dark) / ink, 0.9);
}

using Slot12 = int (*)(IL_IMAGE, const IL_PREPROCESS_PARAM *, IL_IMAGE *);

// Runs the chain chosen by type through entry 12 of the customer table. The table holds untyped
// entries, so Slot12 must match the real signature; a call through another type is undefined.
int ByType(IL_IMAGE img, int32_t type, IL_IMAGE *out) {
    const auto fn = reinterpret_cast<Slot12>(IL_GetCustFunctionTable()[12]);
    const IL_PREPROCESS_PARAM p{8, type};
    return fn(img, &p, out);
}

TEST(PreprocessChains, TypeThreeKeepsTextLevelsAndRowOrder) {
    // Gray: pixels are the page's own inside the mask and white outside.
    ImagePtr gray = TextPage(200, true, 0);
    Out g;
    ASSERT_EQ(ByType(gray.get(), 3, &g.img), 0);
    ASSERT_EQ(g.img->block->type, uint32_t(IL_TYPE_GRAY8));
    size_t kept = 0, white = 0, other = 0;
    for (uint32_t y = 0; y < gray->block->height; ++y) {
        const std::vector<uint8_t> a = PictureRow(gray.get(), y), b = PictureRow(g.img, y);
        for (size_t x = 0; x < a.size(); ++x) {
            // Sorts pixels into kept, whitened and other. A paper pixel of 200 or more that merely
            // keeps its level, other than 255, lands in other, so the test also shows that the
            // background was really whitened.
            if (b[x] == a[x] && a[x] < 200) ++kept;
            else if (b[x] == 255) ++white;
            else ++other;
        }
    }
    EXPECT_EQ(other, 0u);
    EXPECT_GT(kept, 1000u) << "text keeps its gray levels";
    // Colour stored bottom-up gives the same picture as stored top-down, bottom-up.
    ImagePtr td = TextPage(200, false, 0), bu = TextPage(200, false, IL_FLAG_BOTTOMUP);
    Out a, b;
    ASSERT_EQ(ByType(td.get(), 3, &a.img), 0);
    ASSERT_EQ(ByType(bu.get(), 3, &b.img), 0);
    EXPECT_TRUE(b.img->flags & IL_FLAG_BOTTOMUP);
    EXPECT_TRUE(SamePixels(a.img, b.img));
    Out ex;
    // The refusal leaves the target null, which is why the same ex can take the result of the next
    // call.
    EXPECT_EQ(IL_PreprocessWhitenBackgroundEx(bu.get(), &ex.img), -32767);
    EXPECT_EQ(ex.img, nullptr);
    ASSERT_EQ(IL_PreprocessWhitenBackgroundEx(td.get(), &ex.img), 0);
    EXPECT_EQ(Count(ex.img, 255, 0, 0, 15 * 3, 60), 15 * 3 * 60) << "the variant whitens a 15-pixel frame";
}

TEST(PreprocessChains, TypesFourFiveAndSeven) {
    ImagePtr colour = TextPage(200, false, 0);
    Out four;
    ASSERT_EQ(ByType(colour.get(), 4, &four.img), 0);
    ASSERT_EQ(four.img->block->type, uint32_t(IL_TYPE_GRAY8));
    const int W = int(colour->block->width), H = int(colour->block->height);
    // The type is 8-bit gray, yet black and white together make up the whole page, so no level in
    // between is left.
    EXPECT_EQ(Count(four.img, 0, 0, 0, W, H) + Count(four.img, 255, 0, 0, W, H), W * H);
    EXPECT_GT(Count(four.img, 0, 0, 0, W, H), 1000);

    // 600 dpi: margins of 20 pixels, and nothing above the middle.
    Canvas c = Paper(600, 50, 40, {240, 240, 236});
    // The text starts 3 mm from the top, so the white upper half checked below is the work of the
    // chain and not of an empty page.
    TextBlock(c, kSans, 9, 1, 3, 49, 38, {25, 25, 25}, 6);
    ImagePtr big = ToImage(c, false, IL_FLAG_BOTTOMUP);
    Out five;
    ASSERT_EQ(ByType(big.get(), 5, &five.img), 0);
    ASSERT_EQ(five.img->block->type, uint32_t(IL_TYPE_GRAY8));
    EXPECT_TRUE(five.img->flags & IL_FLAG_BOTTOMUP);
    EXPECT_EQ(Count(five.img, 255, 0, 0, c.w, c.h / 2), c.w * (c.h / 2));
    // The page is 945 rows high, so the halves are 472 and 473 rows; c.h - c.h / 2 gives the lower
    // one its odd row.
    EXPECT_EQ(Count(five.img, 255, 0, c.h / 2, 20, c.h), 20 * (c.h - c.h / 2));
    EXPECT_EQ(Count(five.img, 255, c.w - 20, c.h / 2, c.w, c.h), 20 * (c.h - c.h / 2));
    EXPECT_GT(Count(five.img, 0, 20, c.h / 2, c.w - 20, c.h), 1000);
    ImagePtr narrow = Gray(15, 40, 255, 300);
    Out none;
    EXPECT_EQ(ByType(narrow.get(), 5, &none.img), -32765) << "no band between two 10-pixel margins";

    struct Case {
        const char *name;
        ImagePtr page;
    } sevens[] = {{"text", TextPage(300, false, 0)}, {"clean white", Gray(300, 200, 255)}};
    // The white page has no print to find, and a bilevel image must still come back.
    for (Case &k : sevens) {
        SCOPED_TRACE(k.name);
        Out seven;
        ASSERT_EQ(ByType(k.page.get(), 7, &seven.img), 0);
        EXPECT_EQ(seven.img->block->type, uint32_t(IL_TYPE_BW));
    }
}

TEST(PreprocessChains, TypeSixDarkensTheSurround) {
    // The page is 300 x 240 with the document centred in rows 40 to 199. Width 200 covers columns
    // 50 to 249; width 120 is 40 percent of the page and so falls below half.
    auto page = [](int doc_w, bool dark_surround, bool light_doc) {
        ImagePtr img = Gray(300, 240, dark_surround ? 30 : 235);
        if (light_doc) Box(img.get(), (300 - doc_w) / 2, 40, (300 + doc_w) / 2, 200, 225);
        return img;
    };
    struct Case {
        const char *name;
        ImagePtr img;
        int rc;
        bool image;
    } cases[] = {
        {"light document on dark", page(200, true, true), 0, true},
        {"no dark surround", page(200, false, true), -8, false},
        {"dark page without a document", page(0, true, false), 0, false},
        {"document narrower than half", page(120, true, true), -32767, false},
        {"too small for its bands", Gray(15, 15, 30), -32765, false},
    };
    for (Case &k : cases) {
        SCOPED_TRACE(k.name);
        Out out;
        EXPECT_EQ(ByType(k.img.get(), 6, &out.img), k.rc);
        // Checked apart from the code, because a return of 0 does not promise an image: the dark
        // page without a document gives 0 and a null target.
        EXPECT_EQ(out.img != nullptr, k.image);
        if (!out.img) continue;
        // Row 120, column 150 is the middle of the document; row 10 lies above it in the surround,
        // where 30 less 100 stops at 0.
        EXPECT_EQ(PictureRow(out.img, 120)[150], 225) << "the document keeps its levels";
        EXPECT_EQ(PictureRow(out.img, 10)[150], 0) << "the surround goes 100 darker, not below 0";
    }
}

TEST(PreprocessChains, TextBlocksAreThresholdedEachOnItsOwn) {
    // Two blocks of text on paper of different brightness: both come out black on white.
    Canvas c = Paper(300, 80, 60, {250, 250, 250});
    // The lower paper is darkened before the text is drawn, so the soft glyph edges mix with the
    // level they really lie on. The text blocks end at 26 mm and start again at 34 mm, clear of
    // the border at 30 mm.
    for (int y = c.h / 2; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
            for (int k = 0; k < 3; ++k) c.rgb[(size_t(y) * c.w + x) * 3 + k] = 150;
    TextBlock(c, kSans, 10, 5, 4, 75, 26, {20, 20, 20}, 3);
    TextBlock(c, kSans, 10, 5, 34, 75, 56, {20, 20, 20}, 5);
    ImagePtr img = ToImage(c, false, 0);
    Out mask;
    ASSERT_EQ(IL_BinarizeTextBlocks(img.get(), &mask.img, 1), 0);
    for (int half = 0; half < 2; ++half) {
        SCOPED_TRACE(half);
        size_t ink = 0, black = 0, paper = 0, white = 0;
        // Multiplying before dividing makes the halves meet without a gap on an odd height: 709
        // rows give 0..353 and 354..708.
        for (int y = half * c.h / 2; y < (half + 1) * c.h / 2; ++y) {
            const std::vector<uint8_t> row = PictureRow(mask.img, uint32_t(y));
            for (int x = 0; x < c.w; ++x) {
                const uint8_t cover = c.ink[size_t(y) * c.w + x];
                if (cover == 255) ++ink, black += row[size_t(x)] == 0;
                if (cover == 0) ++paper, white += row[size_t(x)] == 255;
            }
        }
        EXPECT_GE(double(black) / ink, 0.9);
        EXPECT_GE(double(white) / paper, 0.9);
    }
    // No component reaches 2f: no canvas, no image.
    ImagePtr specks = Gray(50, 50, 255), gray = Gray(50, 50, 200);
    Box(specks.get(), 10, 10, 11, 11, 0);
    Out none;
    // Success with a null image is the expected answer here, so callers have to test the image as
    // well as the code.
    EXPECT_EQ(IL_BinarizeRegionsLocally(specks.get(), gray.get(), &none.img, 1.0), 0);
    EXPECT_EQ(none.img, nullptr);
    EXPECT_EQ(IL_BinarizeRegionsLocally(specks.get(), nullptr, &none.img, 1.0), -32765);
}

// Pages whose images cannot be had: every chain and red print fail with a
// code and hand out nothing (the leak checker sees the rest).
TEST(PreprocessChains, MemoryExhaustedFailsCleanly) {
    // Built before the failure is switched on, so that the setting meets the call under test and
    // not the fixture.
    ImagePtr page = TextPage(200, false, 0);
    struct Case {
        const char *name;
        int32_t type;
    } cases[] = {{"type 3", 3}, {"type 4", 4}, {"type 5", 5}, {"type 6", 6}, {"type 7", 7}, {"red print", -1}};
    for (uint32_t above : {1u << 16, 1u << 10}) {
        for (const Case &k : cases) {
            SCOPED_TRACE(std::string(k.name) + " above " + std::to_string(above));
            Out out;
            IL_SetAllocFailure(-1, above);
            int rc;
            // Type -1 is a marker of this table for the red print function, which is called
            // directly and not through slot 12.
            if (k.type < 0) {
                const IL_REDTYPE_PARAM rec = {48, 0.0, 0.0, 0, 0, 1, 1, 1, 0.004};
                rc = IL_RedTypeEnhanceEx(page.get(), &out.img, &rec, nullptr);
            } else {
                rc = ByType(page.get(), k.type, &out.img);
            }
            // Switched off before the checks, so that they and the next case run with normal
            // allocation.
            IL_SetAllocFailure(0, 0);
            // Which code comes back is left open; the test asks for a failure and an untouched
            // null target.
            EXPECT_NE(rc, 0);
            EXPECT_EQ(out.img, nullptr);
        }
    }
}

}  // namespace
