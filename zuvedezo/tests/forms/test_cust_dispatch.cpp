// Field extraction through customer slot 6 (IL_CustDispatch): generated
// portrait and landscape slips, upright and turned, clean and faulted, for
// kinds 0 and 3 (field slips) and 2 (region slips); the refusals; and what the caller's
// image pointers are left holding. QVX_FORMS_PAGES sets the slips of a case
// (3 clean, 4 in each faulted half).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>

#include "forms_test_util.h"
#include "zuvedezo.h"

namespace {

IL_CUST_DISPATCH_FN Slot6() { return reinterpret_cast<IL_CUST_DISPATCH_FN>(IL_GetCustFunctionTable()[6]); }

IL_RECT Grown(IL_RECT r, int g) { return {r.left - g, r.top - g, r.right + g, r.bottom + g}; }

ImagePtr Colour(uint32_t w, uint32_t h, uint32_t dpi, uint8_t v = 255) {
    ImagePtr img(IL_CreateImage(IL_TYPE_RGB24, nullptr, w, 0, h, dpi, dpi, IL_FLAG_PAD4, 0));
    for (uint32_t y = 0; y < h; ++y) std::memset(IL_Row(img.get(), y), v, 3 * size_t(w));
    return img;
}

struct Outputs {
    IL_IMAGE page = nullptr, field = nullptr;
    IL_CUST_DISPATCH_RESULT r{};
    Outputs(bool wantPage, bool wantField) {
        r.size = sizeof r;
        r.pageOut = wantPage ? &page : nullptr;
        r.fieldOut = wantField ? &field : nullptr;
    }
    ~Outputs() {
        IL_FreeImage(page);
        IL_FreeImage(field);
    }
};

IL_CUST_DISPATCH_PARAM Param(int kind, int level = 3) { return {20, kind, level, 0, 0}; }

}  // namespace

class CustDispatch : public testing::Test {
protected:
    void SetUp() override {
        IL_VERSION v = {1, 105, {0, 0, 0, 0}};
        ASSERT_EQ(IL_Register(&v), 0);
    }
    void TearDown() override { IL_Unregister(); }
};

// Which slips of a row a case runs: the clean ones, or a half of the faulted.
namespace {

enum SlipSet { kClean, kFaultedFirst, kFaultedSecond };
const char *const kSetNames[] = {"_clean", "_faulted_a", "_faulted_b"};

class CustDispatchSlips : public CustDispatch, public testing::WithParamInterface<std::tuple<int, bool, int>> {};

// The truth a kind's rectA, rectB and rectC are held to. Kind 0: the title
// above the field line, the line (padded) and its marks; kind 3: the wide
// field, the framed amount and the short code; kind 2 (region slips): the
// second row right of the cell box, the box and the code left of it, given
// back turned into the upright picture when the box lies in the lower half.
// Kind 3 on landscape slips: the printed line right of the number, the black
// number and the printed label before it, grown as the analysis grows them,
// in the upright picture too.
void Wanted(int kind, bool landscape, const FormPage &p, int dpi, IL_RECT want[3]) {
    const auto &t = p.truth["rects"];
    bool upright = kind == 2;
    if (kind == 0) {
        const int pad = int(8 * dpi / 300.0 + 0.5);
        want[0] = TruthRect(t["title"]), want[1] = Grown(TruthRect(t["line"]), pad), want[2] = TruthRect(t["marks"]);
    } else if (kind == 3 && landscape) {
        want[0] = Grown(TruthRect(t["line"]), 1), want[1] = Grown(TruthRect(t["number"]), 10);
        want[2] = Grown(TruthRect(t["label"]), 5);
        upright = true;
    } else if (kind == 3) {
        want[0] = TruthRect(t["fieldA"]), want[1] = TruthRect(t["fieldB"]), want[2] = TruthRect(t["fieldC"]);
    } else {
        want[0] = TruthRect(t["row1"]), want[1] = TruthRect(t["band"]), want[2] = TruthRect(t["code"]);
    }
    if (upright && p.truth["turned"]) {
        const int W = IL_GetWidth(p.image.get()), H = IL_GetHeight(p.image.get());
        for (int i = 0; i < 3; ++i) want[i] = {W - want[i].right, H - want[i].bottom, W - want[i].left, H - want[i].top};
    }
}

// One row of the table: the slips of a case through each kind; the number
// of pages right (rectangles within 10 s pixels, rotated right, both outputs;
// kind 0 on a landscape slip: refused with -32765 and no output).
void SlipRows(const char *slip, std::initializer_list<int> kinds, int dpi, bool turn, int set, int right[4],
              bool landscape = false, const char *more = "") {
    const bool fault = set != kClean;
    const int n = FormsPagesPerRow(fault ? 4 : 3);
    TempDir dir;
    const int seed = 10 * dpi + 2 * turn + fault;
    // Headings of three words reach the middle half where kind 3 finds its anchor row.
    const std::string extra = "--heading 3 --start " + std::to_string(set == kFaultedSecond ? n : 0) + " " + more;
    const std::vector<FormPage> pages = MakeForms(dir.path(), slip, dpi, n, seed, turn, fault, extra);
    ASSERT_EQ(int(pages.size()), n);
    const int tol = int(10 * dpi / 300.0 + 0.5);
    std::printf("%-4s %-5s %-9s %-8s %-8s %6s %6s %6s %6s %8s %8s %6s\n", "kind", "dpi", "sheet", "turn", "fault",
                "pages", "rectA", "rectB", "rectC", "rotated", "outputs", "right");
    for (int kind : kinds) {
        const bool refused = kind == 0 && landscape;
        int a = 0, b = 0, c = 0, rot = 0, made = 0, ok = 0;
        for (const FormPage &p : pages) {
            Outputs o(true, true);
            const IL_CUST_DISPATCH_PARAM param = Param(kind);
            const int rc = IL_CustDispatch(p.image.get(), &param, &o.r, nullptr);
            if (refused) {
                EXPECT_EQ(rc, IL_ERR_PARAM) << p.path;
                ok += rc == IL_ERR_PARAM && !o.page && !o.field;
                continue;
            }
            EXPECT_EQ(rc, 0) << p.path << " kind " << kind;
            IL_RECT want[3];
            Wanted(kind, landscape, p, dpi, want);
            const bool okA = EdgeDistance(o.r.rectA, want[0]) <= tol, okB = EdgeDistance(o.r.rectB, want[1]) <= tol,
                       okC = EdgeDistance(o.r.rectC, want[2]) <= tol, okR = o.r.rotated == (turn ? 1 : 0),
                       okM = o.page && o.field;
            a += okA, b += okB, c += okC, rot += okR, made += okM;
            ok += okA && okB && okC && okR && okM;
            if (!(okA && okB && okC && okR && okM))
                std::printf("  %s kind %d: A %d,%d,%d,%d B %d,%d,%d,%d C %d,%d,%d,%d rotated %d\n", p.path.c_str(),
                            kind, o.r.rectA.left, o.r.rectA.top, o.r.rectA.right, o.r.rectA.bottom, o.r.rectB.left,
                            o.r.rectB.top, o.r.rectB.right, o.r.rectB.bottom, o.r.rectC.left, o.r.rectC.top,
                            o.r.rectC.right, o.r.rectC.bottom, o.r.rotated);
            if (o.page) {
                EXPECT_EQ(IL_GetWidth(o.page), IL_GetWidth(p.image.get()));
                EXPECT_EQ(IL_GetHeight(o.page), IL_GetHeight(p.image.get()));
            }
            if (kind == 0 && o.field) {
                // The field image stacked on the content band between the two boxes.
                const IL_RECT j = o.r.rectJoin;
                EXPECT_GT(IL_GetHeight(o.field), uint32_t(j.bottom - j.top)) << p.path;
            }
        }
        std::printf("%-4d %-5d %-9s %-8s %-8s %6d %6d %6d %6d %8d %8d %6d%s\n", kind, dpi,
                    landscape ? "landscape" : "portrait", turn ? "turned" : "upright", fault ? "faulted" : "clean", n, a,
                    b, c, rot, made, ok, refused ? " refused" : "");
        right[kind] = ok;
    }
}

}  // namespace

// Seeded slips a row: 3 clean, 8 faulted (tilt to 2 degrees, noise, blur,
// JPEG 50-90) in two cases of 4. Every clean page must be right; of kind 0's
// faulted ones at most one in a case may miss. Kind 3 has no deskew: its row
// searches merge rows tilted by more than about 1.5 degrees, so its faulted
// rows are printed only.
TEST_P(CustDispatchSlips, KindsZeroAndThreeUprightAndTurned) {
    const auto [dpi, turn, set] = GetParam();
    int right[4] = {};
    SlipRows("dslip", {0, 3}, dpi, turn, set, right);
    const int n = FormsPagesPerRow(set == kClean ? 3 : 4);
    EXPECT_GE(right[0], set == kClean ? n : n - 1);
    if (set == kClean) {
        EXPECT_EQ(right[3], n);
    }
}

// Kind 2 on region slips, the same rows: every page right, clean or faulted.
TEST_P(CustDispatchSlips, KindTwoUprightAndTurned) {
    const auto [dpi, turn, set] = GetParam();
    int right[4] = {};
    SlipRows("rslip", {2}, dpi, turn, set, right);
    EXPECT_EQ(right[2], FormsPagesPerRow(set == kClean ? 3 : 4));
}

// Landscape slips, the same rows: kind 0 refuses every one; kind 3 hands
// them to the landscape analysis, which turns a turned one upright and gives
// its rectangles in that picture: every clean page right. Its faulted rows are
// printed only: JPEG bleeds the printed colour into the black mask, and the
// widened black ink then splits a printed label or line into pieces.
TEST_P(CustDispatchSlips, KindsZeroAndThreeLandscape) {
    const auto [dpi, turn, set] = GetParam();
    int right[4] = {};
    SlipRows("lslip", {0, 3}, dpi, turn, set, right, true);
    const int n = FormsPagesPerRow(set == kClean ? 3 : 4);
    EXPECT_EQ(right[0], n);
    if (set == kClean) {
        EXPECT_EQ(right[3], n);
    }
}

// Kind 2 reads region slips laid on a landscape sheet as it reads portrait
// ones: every clean page right, at most one faulted miss a case.
TEST_P(CustDispatchSlips, KindTwoLandscape) {
    const auto [dpi, turn, set] = GetParam();
    int right[4] = {};
    SlipRows("rslip", {2}, dpi, turn, set, right, true, "--landscape");
    const int n = FormsPagesPerRow(set == kClean ? 3 : 4);
    EXPECT_GE(right[2], set == kClean ? n : n - 1);
}

INSTANTIATE_TEST_SUITE_P(Dpi, CustDispatchSlips,
                         testing::Combine(testing::Values(300, 250, 200, 150), testing::Bool(),
                                          testing::Values(kClean, kFaultedFirst, kFaultedSecond)),
                         [](const testing::TestParamInfo<std::tuple<int, bool, int>> &i) {
                             return std::to_string(std::get<0>(i.param)) +
                                    (std::get<1>(i.param) ? "_turned" : "_upright") + kSetNames[std::get<2>(i.param)];
                         });

// Refusals before any work, through the exported name and through slot 6.
TEST_F(CustDispatch, RefusesBadRequestsBeforeAnyWork) {
    ImagePtr portrait = Colour(300, 400, 300), landscape = Colour(400, 300, 300);
    ImagePtr gray(IL_CreateImage(IL_TYPE_GRAY8, nullptr, 300, 0, 400, 300, 300, IL_FLAG_PAD4, 0));
    ImagePtr bottomUp(IL_CreateImage(IL_TYPE_RGB24, nullptr, 300, 0, 400, 300, 300, IL_FLAG_PAD4 | IL_FLAG_BOTTOMUP, 0));
    struct Case {
        const char *what;
        IL_IMAGE page;
        IL_CUST_DISPATCH_PARAM param;
        bool wantPage, wantField;
        int want;
    } cases[] = {
        {"level 0", portrait.get(), Param(0, 0), true, true, IL_ERR_PARAM},
        {"level 256", portrait.get(), Param(3, 256), true, true, IL_ERR_PARAM},
        {"kind 1", portrait.get(), Param(1), true, true, IL_ERR_MEMORY},
        {"kind -1", portrait.get(), Param(-1), true, true, IL_ERR_MEMORY},
        {"kind 0 on a landscape page", landscape.get(), Param(0), true, true, IL_ERR_PARAM},
        {"kind 0 without outputs", portrait.get(), Param(0), false, false, IL_ERR_PARAM},
        {"kind 3 without outputs", portrait.get(), Param(3), false, false, IL_ERR_PARAM},
        {"kind 0 gray", gray.get(), Param(0), true, false, IL_ERR_PARAM},
        {"kind 2 gray", gray.get(), Param(2), true, false, IL_ERR_PARAM},
        {"kind 3 gray", gray.get(), Param(3), true, false, IL_ERR_PARAM},
        {"kind 3 bottom-up", bottomUp.get(), Param(3), true, false, IL_ERR_PARAM},
        {"no page", nullptr, Param(0), true, true, IL_ERR_PARAM},
    };
    for (const Case &c : cases)
        for (bool table : {false, true}) {
            Outputs o(c.wantPage, c.wantField);
            const int rc = table ? Slot6()(c.page, &c.param, &o.r, nullptr) : IL_CustDispatch(c.page, &c.param, &o.r, nullptr);
            EXPECT_EQ(rc, c.want) << c.what << (table ? " (slot 6)" : "");
            EXPECT_FALSE(o.page || o.field) << c.what;
        }
    Outputs o(true, true);
    EXPECT_EQ(IL_CustDispatch(portrait.get(), nullptr, &o.r, nullptr), IL_ERR_PARAM);
    const IL_CUST_DISPATCH_PARAM p = Param(0);
    EXPECT_EQ(IL_CustDispatch(portrait.get(), &p, nullptr, nullptr), IL_ERR_PARAM);
}

// An image already held through pageOut or fieldOut is never written over.
TEST_F(CustDispatch, KeepsTheCallersImagesInTheOutputs) {
    TempDir dir;
    const std::vector<FormPage> pages = MakeForms(dir.path(), "dslip", 300, 1, 41, false, false);
    ASSERT_EQ(pages.size(), 1u);
    for (int kind : {0, 2, 3})
        for (bool inPage : {true, false}) {
            Outputs o(true, true);
            ImagePtr mine = Colour(10, 10, 300);
            (inPage ? o.page : o.field) = mine.get();
            const IL_CUST_DISPATCH_PARAM param = Param(kind);
            EXPECT_EQ(IL_CustDispatch(pages[0].image.get(), &param, &o.r, nullptr), IL_ERR_PARAM) << kind;
            EXPECT_EQ(inPage ? o.page : o.field, mine.get()) << kind;
            EXPECT_EQ(inPage ? o.field : o.page, nullptr) << kind;
            (inPage ? o.page : o.field) = nullptr;
        }
}

// At 75 dpi and below the constants are not scaled: the slip gives what it
// gives at 300 dpi. With only one output asked the other pointer stays null.
TEST_F(CustDispatch, SeventyFiveDpiWorksAtScaleOne) {
    TempDir dir;
    const std::vector<FormPage> pages = MakeForms(dir.path(), "dslip", 300, 1, 43, true, false);
    ASSERT_EQ(pages.size(), 1u);
    IL_IMAGE page = pages[0].image.get();
    for (int kind : {0, 3}) {
        const IL_CUST_DISPATCH_PARAM param = Param(kind);
        Outputs at300(false, true);
        ASSERT_EQ(IL_CustDispatch(page, &param, &at300.r, nullptr), 0);
        ASSERT_NE(at300.field, nullptr);
        page->block->xres = page->block->yres = 75;
        Outputs at75(false, true);
        ASSERT_EQ(IL_CustDispatch(page, &param, &at75.r, nullptr), 0);
        page->block->xres = page->block->yres = 300;
        EXPECT_EQ(std::memcmp(&at75.r.rectA, &at300.r.rectA, 56), 0) << "kind " << kind;
        EXPECT_EQ(at75.r.rectC.left, at300.r.rectC.left);
        EXPECT_EQ(at75.r.rotated, 1);
        EXPECT_NE(at75.field, nullptr);
    }
}

// Kind 3 hands a landscape page to the landscape analysis with the same records.
TEST_F(CustDispatch, KindThreeHandsLandscapePagesOn) {
    TempDir dir;
    const std::vector<FormPage> pages = MakeForms(dir.path(), "slip", 300, 1, 47, false, false);
    ASSERT_EQ(pages.size(), 1u);
    const IL_CUST_DISPATCH_PARAM param = Param(3);
    Outputs viaSlot(true, true), direct(true, true);
    const int rc = Slot6()(pages[0].image.get(), &param, &viaSlot.r, nullptr);
    EXPECT_EQ(rc, IL_CustFieldsLandscape(pages[0].image.get(), &param, &direct.r));
    EXPECT_EQ(std::memcmp(&viaSlot.r.rectA, &direct.r.rectA, 68), 0);
    EXPECT_EQ(viaSlot.page != nullptr, direct.page != nullptr);
}

// Kind 2 is the region analysis with the same records.
TEST_F(CustDispatch, KindTwoIsTheRegionAnalysis) {
    TempDir dir;
    const std::vector<FormPage> pages = MakeForms(dir.path(), "dslip", 300, 1, 53, false, false);
    ASSERT_EQ(pages.size(), 1u);
    const IL_CUST_DISPATCH_PARAM param = Param(2);
    Outputs viaSlot(true, false), direct(true, false);
    const int rc = Slot6()(pages[0].image.get(), &param, &viaSlot.r, nullptr);
    EXPECT_EQ(rc, IL_CustRegionAnalysis(pages[0].image.get(), &param, &direct.r));
    EXPECT_EQ(std::memcmp(&viaSlot.r.rectA, &direct.r.rectA, 68), 0);
    EXPECT_EQ(viaSlot.page != nullptr, direct.page != nullptr);
}

// Pages with nothing to find, tiny pages and hostile records: a code or
// "nothing found" (0, no image, zeroed rectangles), never a crash.
TEST_F(CustDispatch, EmptyTinyAndHostileInputs) {
    struct Case {
        const char *what;
        uint32_t w, h;
        uint8_t v;
    } pages[] = {{"white", 1000, 1400, 255}, {"black", 1000, 1400, 0}, {"1 x 1", 1, 1, 255},
                 {"1 x 1 black", 1, 1, 0},   {"2 x 3000", 2, 3000, 128}, {"3000 x 2", 3000, 2, 128}};
    for (const Case &c : pages)
        for (int kind : {0, 2, 3})
            for (IL_CUST_DISPATCH_PARAM param : {Param(kind), IL_CUST_DISPATCH_PARAM{0xFFFFFFFFu, kind, 255, -7, 99},
                                                 IL_CUST_DISPATCH_PARAM{0, kind, 1, 1, 1}}) {
                // The whole pages once; the hostile records on the small ones.
                if (c.w * c.h > 100000 && param.size != 20) continue;
                ImagePtr page = Colour(c.w, c.h, 300, c.v);
                Outputs o(true, true);
                o.r.rectA = {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
                o.r.rectB = o.r.rectC = o.r.rectJoin = o.r.rectA;
                o.r.rotated = -5;
                const int rc = IL_CustDispatch(page.get(), &param, &o.r, nullptr);
                if (rc == 0 && !o.page && !o.field) {
                    for (const IL_RECT &r : {o.r.rectA, o.r.rectB, o.r.rectC}) {
                        EXPECT_TRUE(r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0)
                            << c.what << " kind " << kind;
                    }
                }
                if (c.v == 255 && c.w == 1000 && kind != 2) {
                    EXPECT_EQ(rc, 0) << c.what << " kind " << kind;
                    EXPECT_FALSE(o.page || o.field) << c.what << " kind " << kind << " found something";
                }
            }
}

// A bottom-up copy of a top-down page (null when the copy fails).
static ImagePtr BottomUpCopy(IL_IMAGE page) {
    IL_IMAGE bu = nullptr;
    EXPECT_EQ(IL_CopyWithRowOrder(page, 1, &bu), 0);
    return ImagePtr(bu);
}

// Kind 0 on a bottom-up page: the same rectangles, and images in its row order.
TEST_F(CustDispatch, KindZeroKeepsTheRowOrder) {
    TempDir dir;
    const std::vector<FormPage> pages = MakeForms(dir.path(), "dslip", 300, 1, 59, false, false);
    ASSERT_EQ(pages.size(), 1u);
    ImagePtr bottomUp = BottomUpCopy(pages[0].image.get());
    ASSERT_TRUE(bottomUp && (bottomUp->flags & IL_FLAG_BOTTOMUP));
    const IL_CUST_DISPATCH_PARAM param = Param(0);
    Outputs td(true, true), up(true, true);
    ASSERT_EQ(IL_CustDispatch(pages[0].image.get(), &param, &td.r, nullptr), 0);
    ASSERT_EQ(IL_CustDispatch(bottomUp.get(), &param, &up.r, nullptr), 0);
    EXPECT_EQ(std::memcmp(&td.r.rectA, &up.r.rectA, 68), 0);
    ASSERT_TRUE(td.page && td.field && up.page && up.field);
    for (IL_IMAGE img : {up.page, up.field}) EXPECT_TRUE(img->flags & IL_FLAG_BOTTOMUP);
    for (IL_IMAGE img : {td.page, td.field}) EXPECT_FALSE(img->flags & IL_FLAG_BOTTOMUP);
    // Picture row 20 of each pair holds the same pixels.
    for (auto [a, b] : {std::pair{td.page, up.page}, std::pair{td.field, up.field}})
        EXPECT_EQ(std::memcmp(IL_Row(a, 20), IL_Row(b, 20), 3 * size_t(IL_GetWidth(a))), 0);
}

// The second field builder gives a gray field image; on a bottom-up page its
// colour form must still stack on the top-down work parts.
TEST_F(CustDispatch, KindZeroSecondBuilderWorksOnABottomUpPage) {
    TempDir dir;
    const std::vector<FormPage> pages = MakeForms(dir.path(), "dslip", 300, 1, 67, false, false);
    ASSERT_EQ(pages.size(), 1u);
    ImagePtr bottomUp = BottomUpCopy(pages[0].image.get());
    ASSERT_TRUE(bottomUp);
    IL_CUST_DISPATCH_PARAM param = Param(0);
    param.keepLightened = 1;
    Outputs td(true, true), up(true, true);
    ASSERT_EQ(IL_CustDispatch(pages[0].image.get(), &param, &td.r, nullptr), 0);
    ASSERT_EQ(IL_CustDispatch(bottomUp.get(), &param, &up.r, nullptr), 0);
    ASSERT_TRUE(td.field && up.field);
    EXPECT_EQ(std::memcmp(&td.r.rectA, &up.r.rectA, 68), 0);
    EXPECT_TRUE(up.field->flags & IL_FLAG_BOTTOMUP);
    // Back in top-down order it is the top-down page's field image.
    IL_IMAGE back = nullptr;
    ASSERT_EQ(IL_CopyWithRowOrder(up.field, 0, &back), 0);
    ImagePtr topDown(back);
    EXPECT_EQ(PixelsHash(0, topDown.get()), PixelsHash(0, td.field));
}

// Kind 0's cleaned page, upright and turned, does not depend on whether the
// field image is wanted or on which field builder runs: every variant gives
// the bytes of the page made with both outputs and the first builder.
TEST_F(CustDispatch, KindZeroPageIsTheSameWhateverElseIsAsked) {
    for (bool turn : {false, true}) {
        TempDir dir;
        const std::vector<FormPage> pages = MakeForms(dir.path(), "dslip", 300, 1, turn ? 68 : 67, turn, false);
        ASSERT_EQ(pages.size(), 1u);
        IL_IMAGE page = pages[0].image.get();
        Outputs base(true, true);
        const IL_CUST_DISPATCH_PARAM first = Param(0);
        ASSERT_EQ(IL_CustDispatch(page, &first, &base.r, nullptr), 0);
        ASSERT_TRUE(base.page && base.field);
        EXPECT_EQ(base.r.rotated, int32_t(turn));
        ASSERT_EQ(IL_GetHeight(base.page), IL_GetHeight(page));
        const uint64_t want = PixelsHash(1469598103934665603ull, base.page);
        for (bool withField : {true, false})
            for (int keep : {0, 1}) {
                if (withField && keep == 0) continue;
                IL_CUST_DISPATCH_PARAM param = Param(0);
                param.keepLightened = keep;
                Outputs o(true, withField);
                const std::string what = std::string(turn ? "turned" : "upright") + (withField ? " with field" : "") +
                                         " keep " + std::to_string(keep);
                ASSERT_EQ(IL_CustDispatch(page, &param, &o.r, nullptr), 0) << what;
                ASSERT_TRUE(o.page) << what;
                EXPECT_EQ(withField, o.field != nullptr) << what;
                EXPECT_EQ(o.page->flags, base.page->flags) << what;
                EXPECT_EQ(PixelsHash(1469598103934665603ull, o.page), want) << what;
            }
    }
}

// Everything of an image that a caller can read: size, type, flags, layout and
// every stored byte, row padding included.
static bool SameImage(IL_IMAGE a, IL_IMAGE b) {
    if (!a || !b) return a == b;
    const IL_IMAGE_BLOCK *p = a->block, *q = b->block;
    return a->flags == b->flags && p->type == q->type && p->width == q->width && p->height == q->height &&
           p->stride == q->stride && p->xres == q->xres && p->yres == q->yres &&
           std::memcmp(p->rows, q->rows, size_t(p->stride) * p->height) == 0;
}

// Kind 0 gives what its exported steps give one after another: locate on a
// top-down copy, cut, build the field image from the upper region, lighten
// the content and the lower region, assemble the page and stack the field on
// the content. Upright and turned, both row orders, odd and even widths, both
// outputs or one. (A turned bottom-up page once had the upper region's top
// margin whitened as many rows too low as the page's upper bands are tall.)
TEST_F(CustDispatch, KindZeroIsItsStepsInOrder) {
    struct Case {
        bool turn, bottomUp, odd, wantPage, wantField;
    } cases[] = {
        {false, false, false, true, true}, {true, false, false, true, true}, {false, true, true, true, true},
        {true, true, false, true, true},   {false, false, true, false, true}, {true, false, true, false, true},
        {false, true, false, false, true}, {true, false, false, true, false},
    };
    TempDir dirA, dirB;
    const std::vector<FormPage> upright = MakeForms(dirA.path(), "dslip", 300, 1, 71, false, false);
    const std::vector<FormPage> turned = MakeForms(dirB.path(), "dslip", 300, 1, 72, true, false);
    ASSERT_EQ(upright.size() + turned.size(), 2u);
    const int32_t level = 3;
    for (const Case &c : cases) {
        const std::string what = std::string(c.turn ? "turned" : "upright") + (c.bottomUp ? " bottom-up" : "") +
                                 (c.odd ? " odd" : "") + (c.wantPage ? " page" : "") + (c.wantField ? " field" : "");
        IL_IMAGE src = (c.turn ? turned : upright)[0].image.get();
        const IL_RECT all{0, 0, int32_t(IL_GetWidth(src)) - (c.odd ? 1 : 0), int32_t(IL_GetHeight(src))};
        ImagePtr td(IL_CopyRect(src, &all, 0, nullptr, nullptr));
        ASSERT_TRUE(td) << what;
        ASSERT_EQ(IL_GetWidth(td.get()) % 2, c.odd ? 1u : 0u) << what;
        ImagePtr bu = c.bottomUp ? BottomUpCopy(td.get()) : nullptr;
        IL_IMAGE page = c.bottomUp ? bu.get() : td.get();
        ASSERT_TRUE(page) << what;
        const double s = page->block->xres / 300.0;

        IL_RECT top{}, mid{}, bottom{}, box{};
        int32_t rotated = 0;
        ASSERT_EQ(IL_LocateRegions(td.get(), &top, &mid, &bottom, &box, &rotated, s), 0) << what;
        ASSERT_EQ(rotated, int32_t(c.turn)) << what;
        const IL_RECT &upper = c.turn ? bottom : top, &lower = c.turn ? top : bottom;
        ImagePtr u(IL_CopyRect(td.get(), &upper, 0, nullptr, nullptr)), content(IL_CopyRect(td.get(), &mid, 0, nullptr, nullptr)),
            l(IL_CopyRect(td.get(), &lower, 0, nullptr, nullptr));
        IL_IMAGE part = nullptr, field = nullptr;
        IL_RECT rects[4]{};
        ASSERT_EQ(IL_CustFieldImage(u.get(), box, c.wantPage, c.wantField, level, rotated, &part, &field, rects, s), 0)
            << what;
        ImagePtr partP(part), fieldP(field);
        IL_IMAGE c2 = nullptr, c1 = nullptr, low = nullptr;
        ASSERT_EQ(IL_LightenRegionPair(content.get(), &c2, &c1, c.wantField && !c.wantPage, c.wantPage, level), 0)
            << what;
        ImagePtr c2P(c2), c1P(c1);
        ASSERT_EQ(IL_LightenBackground(l.get(), &low, 1, level), 0) << what;
        ImagePtr lowP(low);
        ImagePtr wantPage, wantField;
        if (c.wantPage) {
            IL_IMAGE p = nullptr;
            ASSERT_EQ(IL_AssemblePage(part, c1, low, rotated, page->flags, &p), 0) << what;
            wantPage.reset(p);
        }
        if (c.wantField) {
            ASSERT_TRUE(field) << what;
            IL_IMAGE below = c.wantPage ? c1 : c2, j = nullptr;
            const IL_STITCH_PARAM sp{1, 1, 0, 0, {255, 255, 255}};
            ASSERT_EQ(IL_StitchImages(c.turn ? below : field, c.turn ? field : below, &sp, &j), 0) << what;
            ImagePtr joined(j);
            if (c.bottomUp) {
                IL_IMAGE f = nullptr;
                ASSERT_EQ(IL_CopyWithRowOrder(joined.get(), 1, &f), 0) << what;
                joined.reset(f);
            }
            wantField = std::move(joined);
        }

        Outputs o(c.wantPage, c.wantField);
        const IL_CUST_DISPATCH_PARAM param = Param(0, level);
        ASSERT_EQ(IL_CustDispatch(page, &param, &o.r, nullptr), 0) << what;
        EXPECT_TRUE(SameImage(o.page, wantPage.get())) << what << ": page";
        EXPECT_TRUE(SameImage(o.field, wantField.get())) << what << ": field";
    }
}

// The band binarisation is a threshold of its cut {40 s, T, W - 40 s, B} made
// gray (largest byte) and thinned by a radius-2 minimum, and the same picture
// whichever way the page's rows are stored; odd and even page widths.
TEST_F(CustDispatch, BandBinarisationThresholdsItsThinnedCut) {
    TempDir dir;
    const std::vector<FormPage> pages = MakeForms(dir.path(), "dslip", 300, 1, 73, false, false);
    ASSERT_EQ(pages.size(), 1u);
    for (bool odd : {false, true}) {
        IL_IMAGE src = pages[0].image.get();
        const IL_RECT all{0, 0, int32_t(IL_GetWidth(src)) - (odd ? 1 : 0), int32_t(IL_GetHeight(src))};
        ImagePtr td(IL_CopyRect(src, &all, 0, nullptr, nullptr));
        ImagePtr bu = BottomUpCopy(td.get());
        ASSERT_TRUE(td && bu);
        const int32_t W = int32_t(IL_GetWidth(td.get())), T = 60, B = 420;
        const uint64_t tl = uint64_t(uint32_t(T)) << 32, br = uint64_t(uint32_t(W)) | uint64_t(uint32_t(B)) << 32;
        IL_IMAGE a = nullptr, b = nullptr;
        ASSERT_EQ(IL_BinarizeBand(td.get(), tl, br, &a, 1.0), 0);
        ASSERT_EQ(IL_BinarizeBand(bu.get(), tl, br, &b, 1.0), 0);
        ImagePtr outTd(a), outBu(b);
        ASSERT_EQ(IL_GetWidth(a), uint32_t(W - 80));
        ASSERT_EQ(IL_GetHeight(a), uint32_t(B - T));
        EXPECT_EQ(PixelsHash(0, a), PixelsHash(0, b)) << "odd " << odd;
        EXPECT_TRUE(b->flags & IL_FLAG_BOTTOMUP);
        // The plain route: cut, gray, minimum.
        const IL_RECT cut{40, T, W - 40, B};
        ImagePtr piece(IL_CopyRect(td.get(), &cut, 0, nullptr, nullptr));
        IL_IMAGE g = nullptr, m = nullptr;
        ASSERT_EQ(IL_ConvertToGray(piece.get(), &g, 1), 0);
        ImagePtr gray(g);
        ASSERT_EQ(IL_MinFilter(gray.get(), &m, 2, 0, nullptr, nullptr), 0);
        ImagePtr thin(m);
        // Every black pixel is darker than every white one.
        int darkestWhite = 256, lightestBlack = -1;
        for (uint32_t y = 0; y < IL_GetHeight(a); ++y)
            for (uint32_t x = 0; x < IL_GetWidth(a); ++x) {
                const uint8_t o = IL_Row(a, y)[x], v = IL_Row(thin.get(), y)[x];
                ASSERT_TRUE(o == 0 || o == 255);
                if (o == 0) lightestBlack = std::max<int>(lightestBlack, v);
                else darkestWhite = std::min<int>(darkestWhite, v);
            }
        EXPECT_GE(lightestBlack, 0) << "odd " << odd << ": no ink in the band";
        EXPECT_LT(lightestBlack, darkestWhite) << "odd " << odd;
    }
}

// The rectangles and every pixel of both outputs, for kinds 0, 2 and 3 on
// slips upright and turned, clean and faulted: made faster, the steps must
// still give these very results.
TEST_F(CustDispatch, OutputsStayExactlyAsPinned) {
    struct Case {
        int dpi, seed;
        bool turn, fault;
        uint64_t want[3];  // kinds 0, 2, 3
    } cases[] = {
        {300, 61, false, false, {0x24ec58256505a5bcull, 0xc4973583264127c5ull, 0xdb658d3f50763cf6ull}},
        {300, 62, true, false, {0xe4e4e3111c2c303cull, 0x932a7524afea8749ull, 0xce737196c8973903ull}},
        {300, 63, false, true, {0x16165bc72869150ull, 0xd88f1cd7a6a5e67eull, 0xa560afec8a7ba199ull}},
        {300, 64, true, true, {0x6a7ebd16a521b784ull, 0x8d65a003aa228f54ull, 0xb2e77c6a7b6c3495ull}},
        {200, 65, false, false, {0x7ac07c0036b696d6ull, 0xe151dfec8086cc2ull, 0xa4e639c3b6404851ull}},
    };
    for (const Case &c : cases) {
        TempDir dir;
        const std::vector<FormPage> pages = MakeForms(dir.path(), "dslip", c.dpi, 1, c.seed, c.turn, c.fault);
        ASSERT_EQ(pages.size(), 1u);
        for (int k = 0; k < 3; ++k) {
            const int kind = k == 0 ? 0 : k == 1 ? 2 : 3;
            Outputs o(true, true);
            const IL_CUST_DISPATCH_PARAM param = Param(kind);
            const int rc = IL_CustDispatch(pages[0].image.get(), &param, &o.r, nullptr);
            uint64_t h = BytesHash(1469598103934665603ull, &rc, sizeof rc);
            h = BytesHash(h, &o.r.rectA, 68);
            h = PixelsHash(PixelsHash(h, o.page), o.field);
            EXPECT_EQ(h, c.want[k]) << pages[0].path << " kind " << kind << std::hex << " 0x" << h;
        }
    }
    // Kind 2 on a turned, faulted region slip, where it finds every field.
    TempDir dir;
    const std::vector<FormPage> pages = MakeForms(dir.path(), "rslip", 300, 1, 66, true, true);
    ASSERT_EQ(pages.size(), 1u);
    Outputs o(true, true);
    const IL_CUST_DISPATCH_PARAM param = Param(2);
    const int rc = IL_CustDispatch(pages[0].image.get(), &param, &o.r, nullptr);
    uint64_t h = BytesHash(1469598103934665603ull, &rc, sizeof rc);
    h = PixelsHash(PixelsHash(BytesHash(h, &o.r.rectA, 68), o.page), o.field);
    EXPECT_EQ(h, 0x8bee2010c9835821ull) << pages[0].path << std::hex << " 0x" << h;
}


// Blurred 200-dpi print is lighter than the solid marks before it: the valley
// level alone keeps only the marks, and the field line was not found at all;
// or it keeps only the upper arcs of a tilted line's last letters, and the
// line stopped 13 pixels short of its end.
TEST_F(CustDispatch, KindZeroFindsLinesPrintedLighterThanTheirMarks) {
    struct Case {
        int seed, count, start;
        bool turn;
        const char *extra;
        std::initializer_list<int> pages;
    } cases[] = {{206, 8, 0, false, "", {0, 5, 7}}, {2003, 4, 4, true, "--heading 3", {3}}};
    const int tol = int(10 * 200 / 300.0 + 0.5), pad = int(8 * 200 / 300.0 + 0.5);
    for (const Case &c : cases) {
        TempDir dir;
        const std::vector<FormPage> pages = MakeForms(dir.path(), "dslip", 200, c.count, c.seed, c.turn, true,
                                                      std::string(c.extra) + " --start " + std::to_string(c.start));
        ASSERT_EQ(int(pages.size()), c.count);
        for (int i : c.pages) {
            const FormPage &p = pages[size_t(i)];
            const auto &t = p.truth["rects"];
            Outputs o(true, true);
            const IL_CUST_DISPATCH_PARAM param = Param(0);
            ASSERT_EQ(IL_CustDispatch(p.image.get(), &param, &o.r, nullptr), 0) << p.path;
            EXPECT_TRUE(o.page && o.field) << p.path;
            EXPECT_EQ(o.r.rotated, c.turn ? 1 : 0) << p.path;
            EXPECT_LE(EdgeDistance(o.r.rectA, TruthRect(t["title"])), tol) << p.path;
            EXPECT_LE(EdgeDistance(o.r.rectB, Grown(TruthRect(t["line"]), pad)), tol) << p.path;
            EXPECT_LE(EdgeDistance(o.r.rectC, TruthRect(t["marks"])), tol) << p.path;
        }
    }
}

// A blurred 150-dpi JPEG amount lies wholly above the framed field's entropy
// level: the field box was reported missing (-6) although it reads plainly.
TEST_F(CustDispatch, KindThreeFindsAFieldLighterThanItsEntropyLevel) {
    TempDir dir;
    const std::vector<FormPage> pages = MakeForms(dir.path(), "dslip", 150, 6, 1503, true, true, "--heading 3");
    ASSERT_EQ(pages.size(), 6u);
    const FormPage &p = pages[5];
    const auto &t = p.truth["rects"];
    Outputs o(true, true);
    const IL_CUST_DISPATCH_PARAM param = Param(3);
    ASSERT_EQ(IL_CustDispatch(p.image.get(), &param, &o.r, nullptr), 0) << p.path;
    EXPECT_TRUE(o.page && o.field);
    const int tol = 5;
    EXPECT_LE(EdgeDistance(o.r.rectA, TruthRect(t["fieldA"])), tol);
    EXPECT_LE(EdgeDistance(o.r.rectB, TruthRect(t["fieldB"])), tol);
    EXPECT_LE(EdgeDistance(o.r.rectC, TruthRect(t["fieldC"])), tol);
}

// Kind 3's cleaned page, pixel by pixel: white within 15 s of every edge,
// elsewhere lifted where the mean gray reaches the Otsu level of the gray
// page's top 15 % (a level taken here through the exported steps). Widths
// cover the row loop's blocks of 64 pixels and every tail after them.
// Kind 3's cleaned page, pixel for pixel: the input lifted where its mean
// gray reaches the Otsu level of its top 15 % rows, white within 15 s of every
// edge. The level comes from the input's own gray even when a punch hole is
// painted over for the binarisation; odd widths and turned slips too.
TEST_F(CustDispatch, KindThreePageIsTheLiftedInputWithWhiteMargins) {
    struct Case {
        int dpi, seed;
        bool turn, hole, odd;
    } cases[] = {{300, 71, false, false, false}, {300, 72, false, true, true}, {300, 73, true, false, true},
                 {200, 74, false, true, false},  {150, 75, true, true, true}};
    for (const Case &c : cases) {
        TempDir dir;
        std::vector<FormPage> pages = MakeForms(dir.path(), "dslip", c.dpi, 1, c.seed, c.turn, false);
        ASSERT_EQ(pages.size(), 1u);
        ImagePtr page = std::move(pages[0].image);
        if (c.odd && page->block->width % 2 == 0) {
            const IL_RECT r{0, 0, int32_t(page->block->width - 1), int32_t(page->block->height)};
            page.reset(IL_CopyRect(page.get(), &r, 0, nullptr, nullptr));
            ASSERT_TRUE(page);
        }
        const uint32_t W = page->block->width, H = page->block->height;
        const double s = c.dpi / 300.0;
        if (c.hole) {
            // A round black hole 6 mm wide, 12 mm from the left edge, within the top rows.
            const double r = 3.0 * c.dpi / 25.4, cx = 12.0 * c.dpi / 25.4, cy = H * 0.08;
            for (uint32_t y = uint32_t(cy - r - 1); y <= uint32_t(cy + r + 1); ++y)
                for (uint32_t x = uint32_t(cx - r - 1); x <= uint32_t(cx + r + 1); ++x)
                    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) std::memset(IL_Row(page.get(), y) + 3 * x, 15, 3);
        }
        SCOPED_TRACE(testing::Message() << c.dpi << " dpi seed " << c.seed << " " << W << "x" << H);
        IL_IMAGE g = nullptr;
        ASSERT_EQ(IL_ConvertToGray(page.get(), &g, 3), 0);
        ImagePtr gray(g);
        const IL_RECT band{0, 0, int32_t(W), std::max(1, int32_t(H * 15 / 100))};
        ImagePtr top(IL_CopyRect(gray.get(), &band, 0, nullptr, nullptr));
        uint8_t level = 128;
        IL_OtsuThresholdValue(top.get(), &level);
        Outputs o(true, false);
        const IL_CUST_DISPATCH_PARAM param = Param(3);
        ASSERT_EQ(IL_CustDispatch(page.get(), &param, &o.r, nullptr), 0);
        ASSERT_TRUE(o.page);
        EXPECT_EQ(o.r.rotated, c.turn ? 1 : 0);
        const uint32_t m = uint32_t(15 * s + 0.5);
        const int lift = 10 * param.level;
        int wrong = 0;
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) {
                const bool edge = x < m || y < m || x >= W - m || y >= H - m;
                const bool light = IL_Row(gray.get(), y)[x] >= level;
                for (int k = 0; k < 3; ++k) {
                    const int v = IL_Row(page.get(), y)[3 * x + k];
                    wrong += IL_Row(o.page, y)[3 * x + k] != (edge ? 255 : light ? std::min(255, v + lift) : v);
                }
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(CustCleanPage, CleanedPageIsTheLiftedInputWithWhiteMargins) {
    uint32_t r = 777;
    auto next = [&r] { return r = r * 1103515245u + 12345u, r >> 16; };
    struct Case {
        uint32_t w, h, dpi;
        int32_t lift;
    } cases[] = {{1, 1, 300, 30},    {9, 40, 75, 30},     {31, 40, 300, 250}, {94, 61, 300, 30},
                 {95, 33, 150, 70},  {101, 50, 300, 30},  {123, 45, 150, 30}, {131, 40, 300, 250},
                 {158, 38, 300, 30}, {200, 64, 200, 120}, {257, 31, 150, 30}};
    for (const Case &c : cases) {
        ImagePtr page(IL_CreateImage(IL_TYPE_RGB24, nullptr, c.w, 0, c.h, c.dpi, c.dpi, IL_FLAG_PAD4, 0));
        for (uint32_t y = 0; y < c.h; ++y) {
            uint8_t *row = IL_Row(page.get(), y);
            for (uint32_t x = 0; x < c.w; ++x) {
                // Paper, ink strokes and noise around the level.
                const uint32_t n = next(), kind = (x / 5 + y / 3) % 4;
                for (int k = 0; k < 3; ++k)
                    row[3 * x + k] = kind == 0 ? uint8_t(235 + (n >> (4 * k)) % 21)
                                     : kind == 1 ? uint8_t((n >> (4 * k)) % 60)
                                                 : uint8_t(next());
            }
        }
        IL_IMAGE g = nullptr;
        ASSERT_EQ(IL_ConvertToGray(page.get(), &g, 3), 0);
        ImagePtr gray(g);
        const IL_RECT band{0, 0, int32_t(c.w), std::max(1, int32_t(c.h * 15 / 100))};
        ImagePtr top(IL_CopyRect(gray.get(), &band, 0, nullptr, nullptr));
        uint8_t level = 128;
        IL_OtsuThresholdValue(top.get(), &level);
        const double s = c.dpi > 75 ? c.dpi / 300.0 : 1.0;
        const int64_t m = int64_t(15 * s + 0.5);
        IL_IMAGE cleaned = nullptr;
        IL_CUST_DISPATCH_RESULT res{};
        res.pageOut = &cleaned;
        const IL_CUST_DISPATCH_PARAM param{20, 3, 3, 0, 0};
        ASSERT_EQ(IL_CustCleanPageAndField(page.get(), c.lift, &param, &res, s), 0) << c.w << "x" << c.h;
        ImagePtr out(cleaned);
        ASSERT_TRUE(out);
        int wrong = 0;
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t x = 0; x < c.w; ++x) {
                const bool edge = x < m || y < m || x >= c.w - m || y >= c.h - m;
                const bool light = IL_Row(gray.get(), y)[x] >= level;
                for (int k = 0; k < 3; ++k) {
                    const int v = IL_Row(page.get(), y)[3 * x + k];
                    const int want = edge ? 255 : light ? std::min(255, v + c.lift) : v;
                    wrong += IL_Row(out.get(), y)[3 * x + k] != want;
                }
            }
        EXPECT_EQ(wrong, 0) << c.w << "x" << c.h << " at " << c.dpi << " dpi";
    }
}

// The binarised pages slot 6 denoises: a black-and-white gray image is its
// own deviation mask. One mid-gray pixel in a far corner sends the same page
// through the worked-out mask; every other pixel must come out the same.
TEST(CustDispatchDenoise, BlackAndWhitePageGivesWhatTheDeviationMaskGives) {
    const uint32_t W = 640, H = 420;
    ImagePtr page(IL_CreateImage(IL_TYPE_GRAY8, nullptr, W, 0, H, 300, 300, IL_FLAG_PAD4, 0));
    for (uint32_t y = 0; y < H; ++y) std::memset(IL_Row(page.get(), y), 255, W);
    uint32_t r = 12345;
    auto next = [&r](uint32_t n) {
        r = r * 1103515245u + 12345u;
        return (r >> 8) % n;
    };
    // Specks of 1 to 9 pixels and strokes too long to be specks.
    for (int k = 0; k < 300; ++k) {
        const uint32_t x = next(W - 40), y = next(H - 20), w = 1 + next(k % 3 ? 9 : 30), h = 1 + next(9);
        for (uint32_t j = y; j < y + h; ++j) std::memset(IL_Row(page.get(), j) + x, 0, w);
    }
    ImagePtr grayish(IL_CreateImage(IL_TYPE_GRAY8, nullptr, W, 0, H, 300, 300, IL_FLAG_PAD4, 0));
    for (uint32_t y = 0; y < H; ++y) std::memcpy(IL_Row(grayish.get(), y), IL_Row(page.get(), y), W);
    for (uint32_t y = H - 3; y < H; ++y) std::memset(IL_Row(grayish.get(), y) + W - 3, 255, 3);
    IL_Row(grayish.get(), H - 1)[W - 1] = 128;
    IL_IMAGE a = nullptr, b = nullptr;
    ASSERT_EQ(IL_Denoise(page.get(), &a, 2, 3, 5), 0);
    ASSERT_EQ(IL_Denoise(grayish.get(), &b, 2, 3, 5), 0);
    ImagePtr fast(a), worked(b);
    int differ = 0, removed = 0;
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            if (y >= H - 3 && x >= W - 3) continue;
            differ += IL_Row(fast.get(), y)[x] != IL_Row(worked.get(), y)[x];
            removed += IL_Row(page.get(), y)[x] != IL_Row(fast.get(), y)[x];
        }
    EXPECT_EQ(differ, 0);
    EXPECT_GT(removed, 0);  // specks went
}

// Kind 3 despeckles its own binarised page where it can, not a copy: the
// rectangles must be those the exported steps find, and the exported locator
// must leave the page it is given as it was. Both binarisations, 300 and
// 200 dpi, clean and faulted.
TEST_F(CustDispatch, KindThreeFindsWhatItsExportedStepsFind) {
    struct Case {
        int dpi, seed;
        bool fault, alt;
    } cases[] = {{300, 81, false, false}, {300, 82, true, false}, {200, 83, true, false}, {300, 84, false, true}};
    for (const Case &c : cases) {
        TempDir dir;
        const std::vector<FormPage> pages = MakeForms(dir.path(), "dslip", c.dpi, 1, c.seed, false, c.fault);
        ASSERT_EQ(pages.size(), 1u);
        IL_IMAGE page = pages[0].image.get();
        SCOPED_TRACE(testing::Message() << pages[0].path << (c.alt ? " alt" : ""));
        const double s = c.dpi / 300.0;
        IL_IMAGE b = nullptr;
        uint32_t rotated = 9;
        ASSERT_EQ(c.alt ? IL_BinarizePage(page, &b) : IL_BinarizePageUpright(page, &b, &rotated, s), 0);
        ImagePtr bw(b);
        ASSERT_TRUE(c.alt || rotated == 0);
        const uint64_t before = PixelsHash(1469598103934665603ull, bw.get());
        IL_CUST_DISPATCH_RESULT found{};
        found.size = sizeof found;
        ASSERT_EQ(IL_CustLocateFieldRects(bw.get(), &found, s), 0);
        EXPECT_EQ(PixelsHash(1469598103934665603ull, bw.get()), before);
        ASSERT_GT(found.rectA.right, found.rectA.left);
        Outputs o(true, false);
        const IL_CUST_DISPATCH_PARAM param{20, 3, 3, c.alt ? 1 : 0, 0};
        ASSERT_EQ(IL_CustDispatch(page, &param, &o.r, nullptr), 0);
        EXPECT_EQ(std::memcmp(&o.r.rectA, &found.rectA, sizeof found.rectA), 0);
        EXPECT_EQ(std::memcmp(&o.r.rectB, &found.rectB, sizeof found.rectB), 0);
        EXPECT_EQ(std::memcmp(&o.r.rectC, &found.rectC, sizeof found.rectC), 0);
    }
}
