// Red print on generated pages: black text under a red seal and red
// handwriting-like strokes, blurred, noisy and through JPEG 85 as a scanner
// gives them. The result is compared with the rendered ink masks, and the
// gray version of the cleaned page is read by Tesseract.
#include <gtest/gtest.h>
#include <omp.h>
#include <tesseract/baseapi.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>

#include "cleanup_pages.h"

namespace {

using namespace cleanpages;

constexpr Rgb kBlackInk = {25, 25, 30};
constexpr Rgb kRedInk = {200, 30, 35};
// These lines are both drawn and expected back from the OCR. Words are counted per line, so "the"
// counts twice and the total is 7 + 6 + 6 = 19. One missed word gives 18/19 = 0.947, already below
// a limit of 0.95.
const char *const kRedWords[] = {"approved for payment by the finance office",
                                 "received in good order with thanks", "entered into the ledger on monday"};

// Both masks are row-major with one byte per pixel, 0 for no ink up to 255, and show ink as drawn,
// before blur spreads it. The word rows stay 0 on a page without red.
struct RedPage {
    Canvas page;
    std::vector<uint8_t> black, red;  // rendered coverage of each ink
    double words_top_mm = 0, words_bottom_mm = 0;
};

// A thick stroke along points (mm), anti-aliased, its coverage recorded as ink.
void Stroke(Canvas &c, const std::vector<std::pair<double, double>> &pts, double width_mm, Rgb colour) {
    const double half = width_mm * c.dpi / 25.4 / 2;
    // Segments are gathered here and blended once at the end; blending them one by one would apply
    // the ink twice where neighbouring segments overlap at a joint.
    std::vector<float> cover(size_t(c.w) * c.h, 0.f);
    for (size_t i = 0; i + 1 < pts.size(); ++i) {
        const double ax = pts[i].first * c.dpi / 25.4, ay = pts[i].second * c.dpi / 25.4;
        const double bx = pts[i + 1].first * c.dpi / 25.4, by = pts[i + 1].second * c.dpi / 25.4;
        // Coverage ends half a pixel beyond the half width, so a margin of 2 holds the whole soft
        // edge. The box may leave the page; the loops clip it.
        const int x0 = int(std::min(ax, bx) - half - 2), x1 = int(std::max(ax, bx) + half + 2);
        const int y0 = int(std::min(ay, by) - half - 2), y1 = int(std::max(ay, by) + half + 2);
        // The floor keeps the division by len2 defined when two points coincide; t is then 0 and
        // the segment becomes a round dot.
        const double dx = bx - ax, dy = by - ay, len2 = std::max(dx * dx + dy * dy, 1e-9);
        for (int y = std::max(y0, 0); y <= std::min(y1, c.h - 1); ++y)
            for (int x = std::max(x0, 0); x <= std::min(x1, c.w - 1); ++x) {
                const double px = x + 0.5 - ax, py = y + 0.5 - ay;
                const double t = std::clamp((px * dx + py * dy) / len2, 0.0, 1.0);
                const double d = std::hypot(px - t * dx, py - t * dy);
                float &v = cover[size_t(y) * c.w + x];
                // Coverage is 1 up to half a pixel inside the edge, 0.5 on it and 0 from half a
                // pixel outside. With half = 2.36, d = 2.0 gives 0.86.
                v = std::max(v, float(std::clamp(half - d + 0.5, 0.0, 1.0)));
            }
    }
    for (size_t i = 0; i < cover.size(); ++i) {
        if (cover[i] <= 0) continue;
        uint8_t *p = &c.rgb[i * 3];
        const uint8_t v[3] = {colour.r, colour.g, colour.b};
        for (int k = 0; k < 3; ++k) p[k] = uint8_t(std::lround(p[k] * (1 - cover[i]) + v[k] * cover[i]));
        c.ink[i] = std::max<uint8_t>(c.ink[i], uint8_t(cover[i] * 255));
    }
}

// Red ink is drawn on its own sheet and laid over the print as stamp ink
// lies on toner: multiplied, so red over black stays black.
RedPage MakeRedPage(int dpi, bool with_red, uint32_t seed) {
    RedPage p{Paper(dpi, 148, 120, {250, 249, 245}), {}, {}};
    Canvas &c = p.page;
    TextBlock(c, kSerif, 10, 10, 8, 138, 60, kBlackInk, seed);
    p.black = c.ink;
    if (with_red) {
        // White is neutral in the multiplication below: (v * 255 + 127) / 255 gives v back, so the
        // page keeps its colour wherever this sheet has no ink.
        Canvas red = Paper(dpi, 148, 120, {255, 255, 255});
        Ring(red, 100, 38, 16, 1.0, kRedInk, true);
        Ring(red, 100, 38, 12.5, 0.5, kRedInk, true);
        Text(red, kBold, 14, 90, 41, "PAID", kRedInk);
        std::vector<std::pair<double, double>> pts;
        for (double x = 15; x <= 70; x += 0.5) pts.push_back({x, 50 + 3 * std::sin(x / 2.5)});
        Stroke(red, pts, 0.6, kRedInk);
        // The red words are placed at 80, 89 and 98 mm, below the black block that ends at 60 mm,
        // so the rows from here to words_bottom_mm (107) give the OCR red words alone.
        p.words_top_mm = 72;
        double y = 80;
        for (const char *line : kRedWords) {
            Text(red, kSans, 12, 12, y, line, kRedInk);
            y += 9;
        }
        p.words_bottom_mm = y;
        p.red = red.ink;
        // Red 200 over black 25 gives 5127 / 255 = 20, still black, while over paper 250 it gives
        // 50127 / 255 = 196.
        for (size_t i = 0; i < c.rgb.size(); ++i) c.rgb[i] = uint8_t((c.rgb[i] * red.rgb[i] + 127) / 255);
    } else {
        TextBlock(c, kSans, 11, 10, 72, 138, 110, kBlackInk, seed + 1);
        p.black = c.ink;
        p.red.assign(p.black.size(), 0);
    }
    // The masks were copied before these steps, so they no longer match the page exactly near ink
    // edges. Solid and FarFromInk keep a margin for that reason.
    Blur(c, 0.8);
    Noise(c, seed, 5);
    // EXPECT is needed here because a failing ASSERT returns without a value, and this function
    // returns a page.
    EXPECT_TRUE(JpegRoundTrip(c, 85));
    return p;
}

// Owns one image: a call fills the slot through its address, and the image is freed at the end of
// the scope, also when an ASSERT leaves the test early. Do not copy it, or two owners would free
// one image.
struct Out {
    IL_IMAGE_OBJECT *img = nullptr;
    ~Out() { IL_FreeImage(img); }
};

// Picture pixel (x, y) of a 24-bit image as red, green, blue.
Rgb PixelAt(const IL_IMAGE_OBJECT *img, int x, int y) {
    // Bottom-up images store the last picture row first: at height 100, y = 0 is stored row 99.
    // The coordinates must lie inside the image.
    const uint32_t row = (img->flags & IL_FLAG_BOTTOMUP) ? img->block->height - 1 - uint32_t(y) : uint32_t(y);
    const uint8_t *p = img->block->rows + size_t(row) * img->block->stride + size_t(x) * 3;
    return (img->flags & IL_FLAG_BGR) ? Rgb{p[2], p[1], p[0]} : Rgb{p[0], p[1], p[2]};
}

// Every pixel in the 3 x 3 around (x, y) fully covered by this ink only.
bool Solid(const std::vector<uint8_t> &ink, const std::vector<uint8_t> &other, const Canvas &c, int x, int y) {
    // Blur and JPEG mix colours across ink edges, so a pixel is judged only if its whole
    // neighbourhood is one ink, with 250 of 255 taken as full. Pixels on the page border never
    // qualify.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int xx = x + dx, yy = y + dy;
            if (xx < 0 || yy < 0 || xx >= c.w || yy >= c.h) return false;
            const size_t i = size_t(yy) * c.w + xx;
            if (ink[i] < 250 || other[i] != 0) return false;
        }
    return true;
}

// The distance of two pixels leaves out paper tinted by nearby ink. Unlike in Solid, the window is
// clamped at the border, so border pixels can count as paper.
bool FarFromInk(const RedPage &p, int x, int y) {
    const Canvas &c = p.page;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const int xx = std::clamp(x + dx, 0, c.w - 1), yy = std::clamp(y + dy, 0, c.h - 1);
            const size_t i = size_t(yy) * c.w + xx;
            if (p.black[i] || p.red[i]) return false;
        }
    return true;
}

struct Shares {
    double red = 0, black = 0, paper = 0;
};

// Sorts pixels into solid red, solid black and clear paper, and returns for each class the share
// that came out exactly pure red, black or white. Ink edges and red lying over black fall in no
// class and are not judged.
Shares Score(const RedPage &p, const IL_IMAGE_OBJECT *out) {
    const Canvas &c = p.page;
    size_t n[3] = {}, ok[3] = {};
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            const Rgb v = PixelAt(out, x, y);
            if (Solid(p.red, p.black, c, x, y)) {
                ++n[0];
                ok[0] += v.r == 255 && v.g == 0 && v.b == 0;
            } else if (Solid(p.black, p.red, c, x, y)) {
                ++n[1];
                ok[1] += v.r == 0 && v.g == 0 && v.b == 0;
            } else if (FarFromInk(p, x, y)) {
                ++n[2];
                ok[2] += v.r == 255 && v.g == 255 && v.b == 255;
            }
        }
    // A class without pixels scores 1.0, which avoids a division by zero but also passes its
    // limit.
    return {n[0] ? double(ok[0]) / n[0] : 1.0, n[1] ? double(ok[1]) / n[1] : 1.0, n[2] ? double(ok[2]) / n[2] : 1.0};
}

// The page worker's record: automatic levels, cross mean keeping the darker.
IL_REDTYPE_PARAM WorkerRecord(uint32_t bilevel) { return {48, 0.0, 0.0, 0, 0, 1, 1, bilevel, 0.004}; }

// Splits at white space and keeps letters only, in lower case: "Office," becomes "office" and
// "12." vanishes. Expected and read text both pass through here, so case and punctuation do not
// matter.
std::set<std::string> WordsOf(const std::string &text) {
    std::set<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) {
        std::string k;
        // The casts are needed because isalpha and tolower are undefined for negative char values,
        // which bytes of non-ASCII UTF-8 text can have.
        for (char ch : w)
            if (std::isalpha(static_cast<unsigned char>(ch))) k += char(std::tolower(static_cast<unsigned char>(ch)));
        if (!k.empty()) words.insert(k);
    }
    return words;
}

// Share of the red words that Tesseract reads in rows [top, bottom) of a
// gray or colour image.
double RedWordAccuracy(const IL_IMAGE_OBJECT *img, int top, int bottom) {
    // Gray rows are read in stored order, so a gray image must be top-down; colour goes through
    // PixelAt, which handles both row and channel order.
    const int w = int(img->block->width), ch = img->block->type == IL_TYPE_RGB24 ? 3 : 1;
    std::vector<uint8_t> buf(size_t(w) * ch * size_t(bottom - top));
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < w; ++x) {
            if (ch == 1) {
                buf[size_t(y - top) * w + x] = img->block->rows[size_t(y) * img->block->stride + x];
                continue;
            }
            const Rgb v = PixelAt(img, x, y);
            uint8_t *d = &buf[(size_t(y - top) * w + x) * 3];
            d[0] = v.r, d[1] = v.g, d[2] = v.b;
        }
    omp_set_max_active_levels(0);  // one thread, as the OCR binding reads pages
    tesseract::TessBaseAPI api;
    // If Tesseract cannot start, for instance without its language data, -1 falls below the 0.95
    // limit and the test fails.
    if (api.Init("/usr/share/tesseract-ocr/5/tessdata", "eng", tesseract::OEM_LSTM_ONLY) != 0) return -1;
    api.SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
    api.SetImage(buf.data(), w, bottom - top, ch, w * ch);
    api.SetSourceResolution(int(img->block->xres));
    std::unique_ptr<char[]> text(api.GetUTF8Text());
    api.End();
    const std::set<std::string> read = WordsOf(text ? text.get() : "");
    int want = 0, found = 0;
    for (const char *line : kRedWords)
        for (const std::string &word : WordsOf(line)) {
            ++want;
            found += read.count(word) != 0;
        }
    return double(found) / want;
}

TEST(RedPrint, PagesBecomeRedBlackAndWhite) {
    struct Case {
        int dpi;
        uint32_t flags;
    } cases[] = {{200, 0}, {300, IL_FLAG_BGR | IL_FLAG_BOTTOMUP}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.dpi);
        const RedPage p = MakeRedPage(k.dpi, true, 11);
        ImagePtr img = ToImage(p.page, false, k.flags);
        const IL_REDTYPE_PARAM rec = WorkerRecord(1);
        // The record starts with nonzero values, so the 0 expected in bFewRed has to be written by
        // the call.
        IL_REDTYPE_RESULT res = {8, 1};
        Out out;
        ASSERT_EQ(IL_RedTypeEnhanceEx(img.get(), &out.img, &rec, &res), 0);
        ASSERT_NE(out.img, nullptr);
        EXPECT_EQ(res.bFewRed, 0u);
        // The record asks for bilevel output, yet a page with enough red must stay in colour.
        // PixelAt in Score also relies on 24 bits.
        ASSERT_EQ(out.img->block->type, uint32_t(IL_TYPE_RGB24));
        EXPECT_EQ(out.img->flags & (IL_FLAG_BGR | IL_FLAG_BOTTOMUP), k.flags);
        const Shares s = Score(p, out.img);
        EXPECT_GE(s.red, 0.95);
        EXPECT_GE(s.black, 0.98);
        EXPECT_GE(s.paper, 0.995);
    }
}

TEST(RedPrint, StorageOrderDoesNotChangeTheResult) {
    const RedPage p = MakeRedPage(200, true, 5);
    const IL_REDTYPE_PARAM rec = {48, 0.0, 0.0, 1, 1, 2, 1, 1, 0.004};  // every stage of the chain
    Out rgb, bgr;
    ImagePtr a = ToImage(p.page, false, 0), b = ToImage(p.page, false, IL_FLAG_BGR);
    ASSERT_EQ(IL_RedTypeEnhanceEx(a.get(), &rgb.img, &rec, nullptr), 0);
    ASSERT_EQ(IL_RedTypeEnhanceEx(b.get(), &bgr.img, &rec, nullptr), 0);
    ASSERT_TRUE(bgr.img->flags & IL_FLAG_BGR);
    size_t differ = 0;
    for (int y = 0; y < p.page.h; ++y)
        for (int x = 0; x < p.page.w; ++x) {
            const Rgb u = PixelAt(rgb.img, x, y), v = PixelAt(bgr.img, x, y);
            differ += u.r != v.r || u.g != v.g || u.b != v.b;
        }
    EXPECT_EQ(differ, 0u);
    EXPECT_EQ(PixelAt(bgr.img, 0, 0).r, PixelAt(rgb.img, 0, 0).r);
}

// The worker's record gives the classified page through the cross-shaped
// mean of IL_ApplyFilterKernel and the darker of it and the page.
TEST(RedPrint, WorkerChainIsItsStages) {
    const RedPage p = MakeRedPage(200, true, 13);
    for (uint32_t flags : {0u, uint32_t(IL_FLAG_BGR)}) {
        ImagePtr img = ToImage(p.page, false, flags);
        // The records differ only in their sixth and seventh values, 1 and 1 against 0 and 0, so
        // plain gives the classified page before the filter that worker adds.
        const IL_REDTYPE_PARAM worker = WorkerRecord(0), plain = {48, 0.0, 0.0, 0, 0, 0, 0, 0, 0.004};
        Out filtered, classified;
        ASSERT_EQ(IL_RedTypeEnhanceEx(img.get(), &filtered.img, &worker, nullptr), 0);
        ASSERT_EQ(IL_RedTypeEnhanceEx(img.get(), &classified.img, &plain, nullptr), 0);
        IL_KERNEL cross;
        std::memset(&cross, 0, sizeof cross);
        // In a grid five wide, 6 is row 1, column 1, and 1, 5, 7 and 11 are its neighbours above,
        // left, right and below, all with equal weight.
        for (int i : {1, 5, 6, 7, 11}) cross.coeff[i] = 1;
        Out mean, stages;
        mean.img = IL_ApplyFilterKernel(classified.img, &cross, 0, nullptr, nullptr);
        ASSERT_NE(mean.img, nullptr);
        ASSERT_EQ(IL_CombineImages(mean.img, classified.img, &stages.img, 1), 0);
        EXPECT_TRUE(SamePixels(filtered.img, stages.img));
    }
}

TEST(RedPrint, RedWordsStayReadableInGray) {
    const RedPage p = MakeRedPage(300, true, 7);
    ImagePtr img = ToImage(p.page, false, 0);
    const IL_REDTYPE_PARAM rec = WorkerRecord(1);
    IL_REDTYPE_RESULT res = {8, 1};
    Out out, gray;
    ASSERT_EQ(IL_RedTypeEnhanceEx(img.get(), &out.img, &rec, &res), 0);
    ASSERT_EQ(IL_ConvertToGray(out.img, &gray.img, 3), 0);
    const int top = p.page.Px(p.words_top_mm), bottom = p.page.Px(p.words_bottom_mm);
    // The uncleaned page is the control: if it does not read, the test stops, as a low score after
    // cleaning would prove nothing.
    const double original = RedWordAccuracy(img.get(), top, bottom);
    const double cleaned = RedWordAccuracy(gray.img, top, bottom);
    ASSERT_GE(original, 0.95) << "the colour page itself should read";
    EXPECT_GE(cleaned, 0.95);
    // One word of 19 is 0.053, so the margin of 0.05 allows no net loss of words.
    EXPECT_GE(cleaned, original - 0.05);
}

TEST(RedPrint, PageWithoutRedBecomesBilevelOnlyWhenAsked) {
    const RedPage p = MakeRedPage(200, false, 3);
    ImagePtr img = ToImage(p.page, false, 0);
    // On a page without red, bilevel output takes both the flag and a result record. The third
    // case sets the flag but passes no record, and the page stays 24-bit.
    struct Case {
        uint32_t bilevel;
        bool result;
        uint32_t type;
    } cases[] = {{1, true, IL_TYPE_BW}, {0, true, IL_TYPE_RGB24}, {1, false, IL_TYPE_RGB24}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.bilevel * 10 + k.result);
        const IL_REDTYPE_PARAM rec = WorkerRecord(k.bilevel);
        IL_REDTYPE_RESULT res = {8, 7};
        Out out;
        ASSERT_EQ(IL_RedTypeEnhanceEx(img.get(), &out.img, &rec, k.result ? &res : nullptr), 0);
        ASSERT_NE(out.img, nullptr);
        if (k.result) {
            EXPECT_EQ(res.bFewRed, 1u);
        }
        EXPECT_EQ(out.img->block->type, k.type);
    }
}

// One-row pictures: a pure red, a white and a black pixel.
TEST(RedPrint, LevelsAndFilterEdges) {
    auto page = [](int w, int h, Rgb fill) {
        ImagePtr img(IL_CreateImage(IL_TYPE_RGB24, nullptr, uint32_t(w), 0, uint32_t(h), 200, 200, 0, 0));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t *q = IL_Row(img.get(), uint32_t(y)) + x * 3;
                q[0] = fill.r, q[1] = fill.g, q[2] = fill.b;
            }
        return img;
    };
    // Levels are fractions of 255. Pure red survives a level of 0.9 but turns white at 1.0. For
    // 1.5 the product is 382, which wrapped to a byte would be 126 and keep the red, so white
    // shows that it is held at 255. A negative fraction acts as the automatic level.
    struct Case {
        const char *name;
        double red, dark;
        uint32_t vertical_min;
        Rgb in, want_first, want_last;
    } cases[] = {
        {"red below 255 keeps red", 0.9, 0.5, 0, {255, 0, 0}, {255, 0, 0}, {255, 0, 0}},
        {"red level 255 judges R", 1.0, 0.5, 0, {255, 0, 0}, {255, 255, 255}, {255, 255, 255}},
        {"a fraction above 1 is 255, not wrapped", 1.5, 0.5, 0, {255, 0, 0}, {255, 255, 255}, {255, 255, 255}},
        {"a negative fraction is automatic", -0.2, 0.5, 0, {255, 0, 0}, {255, 0, 0}, {255, 0, 0}},
        {"vertical minimum keeps the last row and column", 0.5, 0.5, 1, {250, 250, 250}, {255, 255, 255},
         {255, 255, 255}},
        {"dark print is black", 0.5, 0.5, 1, {20, 20, 20}, {0, 0, 0}, {0, 0, 0}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ImagePtr img = page(6, 5, k.in);
        const IL_REDTYPE_PARAM rec = {48, k.red, k.dark, 0, k.vertical_min, 0, 0, 0, 0.004};
        Out out;
        ASSERT_EQ(IL_RedTypeEnhanceEx(img.get(), &out.img, &rec, nullptr), 0);
        // These are opposite corners, where a filter's neighbourhood runs off the page, so an edge
        // left unprocessed would show here.
        const Rgb a = PixelAt(out.img, 0, 0), b = PixelAt(out.img, 5, 4);
        EXPECT_EQ((std::array<int, 3>{a.r, a.g, a.b}), (std::array<int, 3>{k.want_first.r, k.want_first.g, k.want_first.b}));
        EXPECT_EQ((std::array<int, 3>{b.r, b.g, b.b}), (std::array<int, 3>{k.want_last.r, k.want_last.g, k.want_last.b}));
    }
    ImagePtr gray(IL_CreateImage(IL_TYPE_GRAY8, nullptr, 4, 0, 4, 200, 200, 0, 0));
    const IL_REDTYPE_PARAM rec = WorkerRecord(1);
    Out out;
    EXPECT_EQ(IL_RedTypeEnhanceEx(gray.get(), &out.img, &rec, nullptr), -4);
    ImagePtr colour = page(4, 4, {255, 255, 255});
    // Fills the slot with an image that Out will free. The next call must refuse an occupied slot
    // and leave its pointer alone, so the caller's image is not lost.
    out.img = IL_CopyRect(colour.get(), nullptr, 0, nullptr, nullptr);
    IL_IMAGE before = out.img;
    EXPECT_EQ(IL_RedTypeEnhanceEx(colour.get(), &out.img, &rec, nullptr), -32765);
    EXPECT_EQ(out.img, before);
    EXPECT_EQ(IL_RedTypeEnhanceEx(colour.get(), nullptr, &rec, nullptr), -32765);
}

using CustFn = int (*)(IL_IMAGE, IL_IMAGE *);

// A red blob of n pixels on gray paper: slot 0 keeps its colour from T pixels on.
TEST(RedPrint, GrayKeepRedKeepsSealsOfTPixels) {
    const auto fn = reinterpret_cast<CustFn>(IL_GetCustFunctionTable()[0]);
    // From 120 dpi up, T is dpi / 15: 8, 10 and 20. At 96 dpi that would be about 6, but 10 is
    // expected, the same as at 150 dpi.
    struct Case {
        uint32_t dpi;
        int T;
    } cases[] = {{96, 10}, {120, 8}, {150, 10}, {300, 20}};
    for (const Case &k : cases) {
        for (int n : {k.T - 1, k.T}) {
            SCOPED_TRACE(std::to_string(k.dpi) + " dpi, " + std::to_string(n) + " pixels");
            ImagePtr img(IL_CreateImage(IL_TYPE_RGB24, nullptr, 40, 0, 9, k.dpi, k.dpi, 0, 0));
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < 40; ++x) {
                    uint8_t *q = IL_Row(img.get(), uint32_t(y)) + x * 3;
                    // The blob is a run one pixel high. The longest, 20 pixels, ends at x = 24,
                    // clear of the paper sample at x = 30; the shortest, 7, still covers the blob
                    // sample at x = 6.
                    const bool red = y == 4 && x >= 5 && x < 5 + n;
                    q[0] = red ? 220 : 190, q[1] = red ? 30 : 180, q[2] = red ? 40 : 170;
                }
            Out out;
            ASSERT_EQ(fn(img.get(), &out.img), 0);
            const Rgb blob = PixelAt(out.img, 6, 4), paper = PixelAt(out.img, 30, 1);
            // Gray is the largest channel: a blob below T turns from (220, 30, 40) to 220, and the
            // paper from (190, 180, 170) to 190.
            const std::array<int, 3> want = n >= k.T ? std::array<int, 3>{220, 30, 40} : std::array<int, 3>{220, 220, 220};
            EXPECT_EQ((std::array<int, 3>{blob.r, blob.g, blob.b}), want);
            EXPECT_EQ((std::array<int, 3>{paper.r, paper.g, paper.b}), (std::array<int, 3>{190, 190, 190}));
        }
    }
}

// Slot 1 classifies and filters as the named entry, without the red count.
TEST(RedPrint, CustomerSlotMatchesTheNamedEntry) {
    using Fn = int (*)(IL_IMAGE, IL_IMAGE *, const IL_CUST_REDTYPE_PARAM *);
    const auto fn = reinterpret_cast<Fn>(IL_GetCustFunctionTable()[1]);
    const RedPage p = MakeRedPage(200, true, 9);
    ImagePtr img = ToImage(p.page, false, 0);
    const IL_CUST_REDTYPE_PARAM cust = {0.0, 0.0, 1, 1, 3, 1};
    const IL_REDTYPE_PARAM rec = {48, 0.0, 0.0, 1, 1, 3, 1, 0, 0.004};
    Out a, b;
    ASSERT_EQ(fn(img.get(), &a.img, &cust), 0);
    ASSERT_EQ(IL_RedTypeEnhanceEx(img.get(), &b.img, &rec, nullptr), 0);
    // Equal strides must be established first, because the comparison runs over whole stored rows,
    // padding included.
    ASSERT_EQ(a.img->block->stride, b.img->block->stride);
    EXPECT_EQ(std::memcmp(a.img->block->rows, b.img->block->rows, size_t(a.img->block->stride) * p.page.h), 0);
    ImagePtr gray(IL_CreateImage(IL_TYPE_GRAY8, nullptr, 4, 0, 4, 200, 200, 0, 0));
    Out c;
    EXPECT_EQ(fn(gray.get(), &c.img, &cust), -4);
    // The slots answer gray input differently: slot 1 returns -4 like the named entry, slot 0
    // returns -32765.
    EXPECT_EQ(reinterpret_cast<CustFn>(IL_GetCustFunctionTable()[0])(gray.get(), &c.img), -32765);
}

}  // namespace
