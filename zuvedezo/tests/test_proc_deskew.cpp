// Automatic deskew: generated scans at known angles come out upright with the
// backing gone; the record defaults, angle limits, trims, row order, 48-bit
// pages and the failure codes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "test_proc_pages.h"
#include "test_proc_util.h"

namespace {

// The first three members are filled by the braces in the run table, the others by Process on a
// worker thread. The starting values make a run that never finished fail the checks: rc is -1 and
// dark_border is 1.
struct PageRun {
    PageSpec spec;
    const char *what;
    IL_COLOR_RANGE range;  // background range for the record
    // results
    int rc = -1;
    double angle = 0;
    PageTruth truth;
    uint32_t out_w = 0, out_h = 0, exp_w = 0, exp_h = 0;
    double dark_border = 1;  // share of backing-coloured pixels on the outer frame of the result
};

// Gives all three channels the same limits; the braces zero whatever else the record holds.
IL_COLOR_RANGE Range(uint8_t lo, uint8_t hi) {
    IL_COLOR_RANGE r{};
    for (int k = 0; k < 3; ++k) {
        r.low[k] = lo;
        r.high[k] = hi;
    }
    return r;
}

// A pixel counts as backing only if every channel lies in the range. The upper limit is raised by
// 12 to take in brighter noise, so 0 to 30 is read as 0 to 42. The sum is cut to a byte, so high
// must not exceed 243.
bool IsBacking(const uint8_t *p, int K, const IL_COLOR_RANGE &r) {
    for (int k = 0; k < K; ++k)
        if (p[k] < r.low[k] || p[k] > uint8_t(r.high[k] + 12)) return false;
    return true;
}

// A deskew record with its defaults and a one-range background of its own.
struct DefaultRecord {
    IL_DESKEW_PARAM p;
    IL_BACKGROUND bg;
    // The pointer has to be set before the call: IL_InitAutoDeskewParam writes the defaults into
    // the background record too and returns 0 if there is none.
    DefaultRecord() {
        p.pBackground = &bg;
        IL_InitAutoDeskewParam(&p);
    }
    // A copy's pBackground would still point into the object it was copied from.
    DefaultRecord(const DefaultRecord &) = delete;
};

// Runs one table entry from generated page to measured result. It makes no test assertions itself,
// since it runs on a worker thread; an early return leaves values behind that the test's main loop
// rejects.
void Process(PageRun &run) {
    ImagePtr page(MakeScannedPage(run.spec, &run.truth));
    if (!page) return;
    DefaultRecord rec;
    IL_DESKEW_PARAM &p = rec.p;
    // Has to follow the constructor, which puts the default range of 0 to 30 here.
    rec.bg.ranges[0] = run.range;
    IL_IMAGE out = nullptr;
    run.rc = IL_AutoDeskewEx(page.get(), &out, &p, &run.angle);
    ImagePtr po(out);
    if (run.rc || !out) return;
    // The default margin of 10 is in tenths of a millimetre, and an inch has 254 of them. Integer
    // division rounds down: 200 dpi gives 7 pixels and 300 dpi gives 11, taken off on both sides
    // of the true page size.
    const uint32_t hm = run.spec.dpi * 10 / 254;
    run.exp_w = run.truth.page_w - 2 * hm;
    run.exp_h = run.truth.page_h - 2 * hm;
    run.out_w = out->block->width;
    run.out_h = out->block->height;
    const int K = out->block->type == IL_TYPE_RGB24 ? 3 : 1;
    const bool bgr = out->flags & IL_FLAG_BGR;
    uint64_t dark = 0, total = 0;
    auto visit = [&](uint32_t x, uint32_t y) {
        uint8_t px[3];
        const uint8_t *s = IL_Row(out, y) + size_t(x) * K;
        // Blue-first pixels are turned round to red, green, blue before the range check; a gray
        // result has a single channel and no order.
        for (int k = 0; k < K; ++k) px[k] = s[(K == 3 && bgr) ? 2 - k : k];
        dark += IsBacking(px, K, run.range);
        ++total;
    };
    // Walks the outermost rows and columns. The four corners are visited twice, but they count in
    // both dark and total, so the result remains a share between 0 and 1.
    for (uint32_t x = 0; x < run.out_w; ++x) {
        visit(x, 0);
        visit(x, run.out_h - 1);
    }
    for (uint32_t y = 0; y < run.out_h; ++y) {
        visit(0, y);
        visit(run.out_w - 1, y);
    }
    run.dark_border = double(dark) / double(total);
    // A 50-dpi copy is saved for looking at by eye; no check depends on it.
    ImagePtr small(IL_ResizeByResolution(out, 50, 50, 0, nullptr, nullptr));
    std::string name = std::string("deskew_") + run.what + ".png";
    for (char &c : name)
        if (c == ' ' || c == ',') c = '_';
    SaveArtefact(small.get(), name);
}

// The margin of backing around the page is a fifth of an inch, so it grows with the resolution: 40
// pixels at 200 dpi and 60 at 300.
PageSpec Spec(int type, uint32_t dpi, double angle, uint8_t r, uint8_t g, uint8_t b, uint32_t flags = IL_FLAG_PAD4) {
    PageSpec s;
    s.type = type;
    s.dpi = dpi;
    s.angle = angle;
    s.backing[0] = r;
    s.backing[1] = g;
    s.backing[2] = b;
    s.margin = int(dpi / 5);
    s.flags = flags;
    return s;
}

}  // namespace

// Every backing colour in the table has to lie inside the range given with it, for example 5, 10,
// 26 in 0 to 30 or 128 in 110 to 150, because that range is what the search takes for backing.
TEST(ProcDeskew, GeneratedPagesComeOutUpright) {
    const IL_COLOR_RANGE dark = Range(0, 30), gray = Range(110, 150);
    std::vector<PageRun> runs = {
        {Spec(IL_TYPE_GRAY8, 200, 0.0, 12, 12, 12), "gray 200 black", dark},
        {Spec(IL_TYPE_GRAY8, 200, 3.5, 12, 12, 12), "gray 200 black", dark},
        {Spec(IL_TYPE_GRAY8, 200, -7.0, 25, 25, 25), "gray 200 dark gray", dark},
        {Spec(IL_TYPE_GRAY8, 300, 10.0, 12, 12, 12), "gray 300 black", dark},
        {Spec(IL_TYPE_GRAY8, 300, -1.2, 12, 12, 12, IL_FLAG_PAD4 | IL_FLAG_BOTTOMUP), "gray 300 bottom-up", dark},
        {Spec(IL_TYPE_RGB24, 200, 5.0, 5, 10, 26), "colour 200 dark blue", dark},
        {Spec(IL_TYPE_RGB24, 300, -10.0, 12, 12, 12), "colour 300 black", dark},
        {Spec(IL_TYPE_RGB24, 300, 0.6, 25, 25, 25, IL_FLAG_PAD4 | IL_FLAG_BGR), "colour 300 blue-first", dark},
        {Spec(IL_TYPE_RGB24, 200, -3.0, 128, 128, 128), "colour 200 mid-gray backing", gray},
        {Spec(IL_TYPE_GRAY8, 300, 8.0, 128, 128, 128), "gray 300 mid-gray backing", gray},
    };
    std::vector<std::thread> workers;
    // The shared counter hands each index to one thread only, so no two threads write the same
    // PageRun and no lock is needed. The vector must not grow while the workers run.
    std::atomic<size_t> next{0};
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            // A worker ends when the index it draws is past the table. Each of the four draws one
            // such index, which does no harm.
            for (size_t i; (i = next++) < runs.size();) Process(runs[i]);
        });
    // All results must be complete before they are read. The checks also wait until here because
    // an ASSERT inside a worker's lambda would only leave that lambda, not the test.
    for (auto &w : workers) w.join();
    // The table is printed before any check, so the figures of all pages are there even if the
    // first ASSERT ends the test.
    std::printf("\n%-30s %6s %5s %8s %8s %9s %9s %9s %7s\n", "page", "angle", "dpi", "measured", "error", "size",
                "expected", "crop err", "dark %");
    for (const PageRun &r : runs) {
        std::printf("%-30s %6.2f %5u %8.3f %8.3f %4ux%-4u %4ux%-4u %4d,%-4d %7.3f\n", r.what, r.spec.angle, r.spec.dpi,
                    r.angle, r.angle - r.spec.angle, r.out_w, r.out_h, r.exp_w, r.exp_h, int(r.out_w) - int(r.exp_w),
                    int(r.out_h) - int(r.exp_h), 100 * r.dark_border);
    }
    for (const PageRun &r : runs) {
        ASSERT_EQ(r.rc, 0) << r.what;
        EXPECT_NEAR(r.angle, r.spec.angle, 0.25) << r.what << " " << r.spec.angle;
        // The working copy's blurred page edge may widen the cut by a fraction of a millimetre.
        const int tol = int(r.spec.dpi / 20);
        EXPECT_NEAR(double(r.out_w), double(r.exp_w), tol) << r.what << " " << r.spec.angle;
        EXPECT_NEAR(double(r.out_h), double(r.exp_h), tol) << r.what << " " << r.spec.angle;
        EXPECT_LT(r.dark_border, 0.01) << r.what << " " << r.spec.angle;
    }
}

TEST(ProcDeskew, DefaultsAndRecordChecks) {
    IL_DESKEW_PARAM p;
    // Filling the record with a pattern first shows that the defaults are really written and not
    // just zeros left over.
    std::memset(&p, 0x5A, sizeof p);
    p.pBackground = nullptr;
    EXPECT_EQ(IL_InitAutoDeskewParam(&p), 0);  // no background record to write
    EXPECT_EQ(IL_InitAutoDeskewParam(nullptr), 0);
    IL_BACKGROUND bg;
    p.pBackground = &bg;
    ASSERT_EQ(IL_InitAutoDeskewParam(&p), 1);
    EXPECT_EQ(sizeof(IL_DESKEW_PARAM), 176u);
    // The plus sign makes a temporary, so EXPECT_EQ binds its reference to that and not to the
    // field in the record. It also turns byte fields into int, which are printed as numbers on
    // failure. The double casts and the got variable give the same detachment.
    EXPECT_EQ(+p.nSize, 176);
    IL_BACKGROUND *got = p.pBackground;
    EXPECT_EQ(got, &bg);
    EXPECT_EQ(+p.nMinSize, 5);
    EXPECT_EQ(+p.bDeskew, 1);
    EXPECT_EQ(+p.nMarginH, 10);
    EXPECT_EQ(+p.nMarginV, 10);
    EXPECT_EQ(+p.nCropMethod, 0);
    EXPECT_EQ(double(p.dMaxAngle), 15.0);
    EXPECT_EQ(+p.byFillColor[0], 255);
    EXPECT_EQ(+p.bUseFillColor, 0);
    EXPECT_EQ(+p.bFast, 0);
    EXPECT_EQ(+bg.nCount, 1);
    EXPECT_EQ(+bg.ranges[0].low[0], 0);
    EXPECT_EQ(+bg.ranges[0].high[2], 30);
}

// Covers both ends of the angle range with no record passed: a straight page has to report exactly
// 0, and one leaning 20 degrees is cut to its bounding box without turning.
TEST(ProcDeskew, StraightPageIsTrimmedAndSteepPageOnlyCut) {
    PageTruth t;
    ImagePtr straight(MakeScannedPage(Spec(IL_TYPE_GRAY8, 300, 0, 10, 10, 10), &t));
    IL_IMAGE out = nullptr;
    // Starts at a value no page here can give, so the 0 below must have been written by the call.
    double a = 99;
    ASSERT_EQ(IL_AutoDeskewEx(straight.get(), &out, nullptr, &a), 0);  // no record: the defaults
    ImagePtr po(out);
    EXPECT_EQ(a, 0);
    // 11 pixels a side at 300 dpi; the reduced copy's soft page edge may add one each side.
    EXPECT_NEAR(double(out->block->width), double(t.page_w - 22), 3);
    EXPECT_NEAR(double(out->block->height), double(t.page_h - 22), 3);
    ImagePtr steep(MakeScannedPage(Spec(IL_TYPE_GRAY8, 150, 20, 10, 10, 10), &t));
    IL_IMAGE cut = nullptr;
    ASSERT_EQ(IL_AutoDeskewEx(steep.get(), &cut, nullptr, &a), 0);
    ImagePtr pc(cut);
    EXPECT_EQ(a, 0);  // beyond the 15-degree limit: not turned
    // A page of w by h leaning by angle t fills a box w cos t + h sin t wide. A page of 100 x 200
    // at 20 degrees would need 94.0 + 68.4 = 162.4, rounded up to 163.
    const uint32_t bw = uint32_t(std::ceil(t.page_w * std::cos(20 * M_PI / 180) + t.page_h * std::sin(20 * M_PI / 180)));
    EXPECT_NEAR(double(cut->block->width), double(bw - 10), 4);  // bounding box less 5 + 5 trim
}

TEST(ProcDeskew, RowOrderAndDeepColour) {
    PageTruth t;
    ImagePtr bu(MakeScannedPage(Spec(IL_TYPE_RGB24, 100, 4, 10, 10, 10, IL_FLAG_PAD4 | IL_FLAG_BOTTOMUP), &t));
    IL_IMAGE out = nullptr;
    double a = 0;
    ASSERT_EQ(IL_AutoDeskewEx(bu.get(), &out, nullptr, &a), 0);
    ImagePtr po(out);
    // The result keeps the row order of its input.
    EXPECT_TRUE(out->flags & IL_FLAG_BOTTOMUP);
    EXPECT_NEAR(a, 4, 0.4);
    // The same picture stored top-down: the stored rows turn the other way
    // round the kernel's centre, so the pictures agree within a pixel's move.
    ImagePtr td(MakeScannedPage(Spec(IL_TYPE_RGB24, 100, 4, 10, 10, 10), &t));
    IL_IMAGE otd = nullptr;
    double atd = 0;
    ASSERT_EQ(IL_AutoDeskewEx(td.get(), &otd, nullptr, &atd), 0);
    ImagePtr potd(otd);
    // The angle must be exactly the same in both row orders; only the pixels are allowed a small
    // difference.
    EXPECT_EQ(atd, a);
    // The pixel comparison below needs equal sizes, so a mismatch stops the test here.
    ASSERT_EQ(otd->block->width, out->block->width);
    ASSERT_EQ(otd->block->height, out->block->height);
    const double moved = ShiftedDifference(otd, out, 1);
    std::printf("bottom-up against top-down, best move within a pixel: %.3f\n", moved);
    EXPECT_LT(moved, 3.0);
    ImagePtr rgb(MakeScannedPage(Spec(IL_TYPE_RGB24, 100, -3, 10, 10, 10), &t));
    // The deep page is converted from an 8-bit one, so its true angle is known; the result has to
    // keep the 48-bit type.
    ImagePtr deep(IL_Convert(rgb.get(), IL_TYPE_RGB48, nullptr, 0, nullptr, nullptr));
    ASSERT_TRUE(deep);
    IL_IMAGE d = nullptr;
    double a48 = 0;
    ASSERT_EQ(IL_AutoDeskewEx(deep.get(), &d, nullptr, &a48), 0);
    ImagePtr pd(d);
    EXPECT_EQ(int(d->block->type), IL_TYPE_RGB48);
    EXPECT_NEAR(a48, -3, 0.4);
}

TEST(ProcDeskew, EdgeEstimateFoldsLargeAngles) {
    // A filled rectangle leaning 50 degrees reads as -40 (a quarter turn away).
    const int W = 400, H = 400;
    ImagePtr mask = NewImg(IL_TYPE_GRAY8, W, H);
    const double a = 50 * M_PI / 180, ca = std::cos(a), sa = std::sin(a);
    // Starts as an empty box, with the left and top at their largest and the right and bottom at
    // 0; the loop widens it to hold every white pixel.
    int x0 = W, y0 = H, x1 = 0, y1 = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double dx = x - 200, dy = y - 200;
            // Turns the point back by the lean into the rectangle's own axes, where the inside
            // test is a plain comparison with the half sides: 240 x 160 pixels in all.
            const double px = dx * ca - dy * sa, py = dx * sa + dy * ca;
            const bool in = std::fabs(px) < 120 && std::fabs(py) < 80;
            Px(mask.get(), x, y) = in ? 255 : 0;
            if (in) {
                // The right and bottom limits are one past the last pixel, the form the region's
                // rectangle uses.
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
            }
        }
    IL_CROP_REGION reg = {{x0, y0, x1, y1}, 0, 0};
    IL_IMAGE m = mask.get();
    // With a limit of 45 degrees, 50 is reported as 50 - 90 = -40.
    ASSERT_EQ(IL_EstimateEdgeSkewAngle(&m, &reg, 0, 45), 0);
    EXPECT_NEAR(reg.angle, -40, 1.0);
    // The old value has to be overwritten: -40 lies beyond a limit of 30, which gives angle 0 and
    // still a success code.
    reg.angle = 7;
    ASSERT_EQ(IL_EstimateEdgeSkewAngle(&m, &reg, 0, 30), 0);
    EXPECT_EQ(reg.angle, 0);  // beyond the limit
    // A rectangle that fills its region exactly shows no corner: angle 0.
    IL_CROP_REGION full = {{10, 10, 60, 40}, 5, 0};
    ImagePtr box = NewImg(IL_TYPE_GRAY8, 80, 50);
    FillGray(box.get(), 0);
    // Fills columns 10 to 59 and rows 10 to 39, exactly the region {10, 10, 60, 40}, so no
    // background remains inside it.
    for (int y = 10; y < 40; ++y)
        for (int x = 10; x < 60; ++x) Px(box.get(), x, y) = 255;
    m = box.get();
    ASSERT_EQ(IL_EstimateEdgeSkewAngle(&m, &full, 1, 15), 0);
    EXPECT_EQ(full.angle, 0);
}

// Goes through the ways a call can fail, with two successful crops of a two-page image between
// them. out is reused throughout, so it has to be null again before each call that is meant to get
// past the argument checks.
TEST(ProcDeskew, FailureCodes) {
    ImagePtr backing = NewImg(IL_TYPE_GRAY8, 300, 400, 150);
    FillGray(backing.get(), 8);
    IL_IMAGE out = nullptr;
    double a = 5;
    EXPECT_EQ(IL_AutoDeskewEx(backing.get(), &out, nullptr, &a), IL_ERR_NOT_FOUND);
    // Even when no page is found, a deskewing call sets the angle to 0.
    EXPECT_EQ(a, 0);
    EXPECT_EQ(out, nullptr);
    // Two pages side by side: the colour-run search unites them into one region.
    ImagePtr two = NewImg(IL_TYPE_GRAY8, 400, 300, 100);
    FillGray(two.get(), 8);
    for (uint32_t y = 50; y < 250; ++y)
        for (uint32_t x = 0; x < 400; ++x)
            if ((x > 30 && x < 170) || (x > 230 && x < 370)) Px(two.get(), x, y) = 240;
    ASSERT_EQ(IL_AutoDeskewEx(two.get(), &out, nullptr, &a), 0);
    // The pages cover columns 31 to 169 and 231 to 369, so together they span 369 - 31 + 1 = 339
    // pixels. The trim at 100 dpi takes 3 from each side.
    EXPECT_NEAR(double(out->block->width), 339 - 6, 2);
    IL_FreeImage(out);
    out = nullptr;
    DefaultRecord rec;
    IL_DESKEW_PARAM &p = rec.p;
    p.nCropMethod = 1;  // the largest component: one page
    ASSERT_EQ(IL_AutoDeskewEx(two.get(), &out, &p, &a), 0);
    // A single page is 139 pixels wide, so a limit of 150 tells it from the joined region.
    EXPECT_LT(out->block->width, 150u);
    IL_FreeImage(out);
    out = nullptr;
    p.bDeskew = 0;
    // With turning switched off, an angle alone is no result to ask for, so a missing image output
    // is refused. With turning on, the angle may be asked for without an image, as later tests do.
    EXPECT_EQ(IL_AutoDeskewEx(two.get(), nullptr, &p, &a), IL_ERR_PARAM);
    EXPECT_EQ(IL_AutoDeskewEx(two.get(), nullptr, nullptr, nullptr), IL_ERR_PARAM);
    EXPECT_EQ(IL_AutoDeskewEx(nullptr, &out, nullptr, &a), IL_ERR_PARAM);
    // A non-null output variable is refused; the handle still belongs to two.
    IL_IMAGE taken = two.get();
    EXPECT_EQ(IL_AutoDeskewEx(two.get(), &taken, nullptr, &a), IL_ERR_PARAM);
    ImagePtr nodpi = NewImg(IL_TYPE_GRAY8, 10, 10, 0);
    EXPECT_EQ(IL_AutoDeskewEx(nodpi.get(), &out, nullptr, &a), IL_ERR_PARAM);
    ImagePtr one = NewImg(IL_TYPE_GRAY8, 1, 1);
    EXPECT_EQ(IL_AutoDeskewEx(one.get(), &out, nullptr, &a), IL_ERR_NOT_FOUND);
    for (int type : {IL_TYPE_GRAY4, IL_TYPE_RGB16}) {
        ImagePtr img = NewImg(type, 20, 20);
        // The exact code is left open for these types; only failure and an empty output are
        // required.
        EXPECT_NE(IL_AutoDeskewEx(img.get(), &out, nullptr, &a), 0) << type;
        EXPECT_EQ(out, nullptr);
    }
}

TEST(ProcDeskew, EdgeProjectionFindingNoPageGivesNotFound) {
    // All backing, and a page that fills the whole image: the edge-projection
    // search finds no page, which the deskew answers with -8, turning or not.
    ImagePtr backing = NewImg(IL_TYPE_GRAY8, 300, 400, 150);
    FillGray(backing.get(), 8);
    ImagePtr paper = NewImg(IL_TYPE_GRAY8, 300, 400, 150);
    FillGray(paper.get(), 235);
    DefaultRecord rec;
    IL_DESKEW_PARAM &p = rec.p;
    p.nCropMethod = 2;
    for (IL_IMAGE img : {backing.get(), paper.get()})
        for (int turn : {1, 0}) {
            p.bDeskew = turn;
            IL_IMAGE out = nullptr;
            double a = 5;
            EXPECT_EQ(IL_AutoDeskewEx(img, &out, &p, &a), IL_ERR_NOT_FOUND) << turn;
            EXPECT_EQ(out, nullptr);
            // The angle output is written only when turning is on: it becomes 0 then, and keeps
            // its 5 in a crop-only call.
            EXPECT_EQ(a, turn ? 0 : 5);
        }
}

TEST(ProcDeskew, BackgroundMapOfSixteenBitPages) {
    // The change map compares a 16-bit page as 24-bit colour: the same page
    // as its 8-bit original.
    PageTruth t;
    ImagePtr gray(MakeScannedPage(Spec(IL_TYPE_GRAY8, 150, 3, 12, 12, 12), &t));
    ImagePtr deep(IL_Convert(gray.get(), IL_TYPE_GRAY16, nullptr, 0, nullptr, nullptr));
    ASSERT_TRUE(deep);
    DefaultRecord rec;
    IL_DESKEW_PARAM &p = rec.p;
    p.bBackgroundMap = 1;
    double a8 = 0, a16 = 0;
    IL_IMAGE o8 = nullptr, o16 = nullptr;
    ASSERT_EQ(IL_AutoDeskewEx(gray.get(), &o8, &p, &a8), 0);
    ASSERT_EQ(IL_AutoDeskewEx(deep.get(), &o16, &p, &a16), 0);
    ImagePtr p8(o8), p16(o16);
    EXPECT_NEAR(a8, 3, 0.3);
    // The 16-bit page is held to the 8-bit result more tightly than that one is to the true angle,
    // as both start from the same picture.
    EXPECT_NEAR(a16, a8, 0.1);
    EXPECT_NEAR(double(o16->block->width), double(o8->block->width), 2);
    EXPECT_NEAR(double(o16->block->height), double(o8->block->height), 2);
}

TEST(ProcDeskew, CropOnlyKeepsTheAngleOutputAlone) {
    PageTruth t;
    ImagePtr page(MakeScannedPage(Spec(IL_TYPE_GRAY8, 100, 0, 10, 10, 10), &t));
    DefaultRecord rec;
    IL_DESKEW_PARAM &p = rec.p;
    p.bDeskew = 0;
    IL_IMAGE out = nullptr;
    // A marker value: a crop-only call must leave it untouched.
    double a = 42;
    ASSERT_EQ(IL_AutoDeskewEx(page.get(), &out, &p, &a), 0);
    ImagePtr po(out);
    EXPECT_EQ(a, 42);
    // Method 0 ignores the margin, so only the final trims (3 pixels at 100 dpi) apply.
    EXPECT_NEAR(double(out->block->width), double(t.page_w - 6), 2);
}

// Repeats the library's search step by step on its own half-size copy and derives the exact size
// the deskew must return. A change to the working resolution, the rounding or either trim shows up
// here as a difference in pixels.
TEST(ProcDeskew, CropOnlySearchesTheResampledCopy) {
    // 300 dpi, page edges on odd pixels: the edge projection runs on the
    // 150-dpi copy IL_ResizeByResolution makes (trimming 150 x 10 / 254 = 5
    // there), its rectangle is scaled by the size ratios and trimmed by 11.
    ImagePtr img = NewImg(IL_TYPE_GRAY8, 600, 800, 300);
    FillGray(img.get(), 10);
    for (uint32_t y = 81; y < 701; ++y)
        for (uint32_t x = 101; x < 501; ++x) Px(img.get(), x, y) = 230;
    ImagePtr half(IL_ResizeByResolution(img.get(), 150, 150, 0, nullptr, nullptr));
    ASSERT_TRUE(half);
    // These settings match the record's defaults, margin 10 and backing 0 to 30; the braces leave
    // the lower limits at 0. Otherwise the two searches could find different rectangles.
    IL_AUTOCROP_PARAM cp{};
    cp.nMargin = 10;
    for (int k = 0; k < 3; ++k) cp.range.high[k] = 30;
    IL_CROP_REGION *reg = nullptr;
    int32_t n = 0;
    IL_AUTOCROP_RESULT res = {nullptr, &reg, &n};
    ASSERT_EQ(IL_AutoCropByProjection(half.get(), nullptr, &cp, &res), 0);
    ASSERT_TRUE(reg);
    // The ratios come from the real size of the copy, not from an assumed factor of two, as the
    // copy's size may be rounded.
    const double sx = 600.0 / half->block->width, sy = 800.0 / half->block->height;
    // Adding 0.5 before the cut to int rounds to the nearest pixel. With a ratio of 2, a left edge
    // at 56 on the copy becomes 112, and the trim of 300 x 10 / 254 = 11 moves it to 123.
    const int left = int(reg->rect.left * sx + 0.5) + 11, right = int(reg->rect.right * sx + 0.5) - 11;
    const int top = int(reg->rect.top * sy + 0.5) + 11, bottom = int(reg->rect.bottom * sy + 0.5) - 11;
    // The rectangle was allocated by the library and goes back through its own release call, after
    // the four edges have been copied out.
    IL_FreeBuffer(reg);
    DefaultRecord rec;
    rec.p.bDeskew = 0;
    rec.p.nCropMethod = 2;
    IL_IMAGE out = nullptr;
    ASSERT_EQ(IL_AutoDeskewEx(img.get(), &out, &rec.p, nullptr), 0);
    ImagePtr po(out);
    EXPECT_EQ(int(out->block->width), right - left);
    EXPECT_EQ(int(out->block->height), bottom - top);
    // The corner has the pure page colour, so the two trims went past the blurred edge.
    EXPECT_EQ(Px(out, 0, 0), 230);
}

TEST(ProcDeskew, FastSearchNeedsARegisteredClientOfVersion174) {
    PageTruth t;
    ImagePtr page(MakeScannedPage(Spec(IL_TYPE_GRAY8, 300, 2.5, 10, 10, 10), &t));
    DefaultRecord rec;
    IL_DESKEW_PARAM &p = rec.p;
    // Set for both calls, so that registration is the only thing that differs between them. The
    // slow call must come first, before a client is registered.
    p.bFast = 1;
    double slow = 0, fast = 0;
    ASSERT_EQ(IL_AutoDeskewEx(page.get(), nullptr, &p, &slow), 0);  // nobody registered: 150 dpi
    const IL_VERSION v = {1, 74, {0, 0, 0, 0}};
    ASSERT_EQ(IL_Register(&v), 0);
    // The code is kept and checked only after IL_Unregister: an ASSERT before it would leave the
    // test with the client still registered, and later tests would run with it.
    const int rc = IL_AutoDeskewEx(page.get(), nullptr, &p, &fast);  // 75 dpi
    IL_Unregister();
    ASSERT_EQ(rc, 0);
    EXPECT_NEAR(slow, 2.5, 0.2);
    EXPECT_NEAR(fast, 2.5, 0.5);
    EXPECT_NE(slow, fast);  // a different working resolution
}

TEST(ProcDeskew, PageEdgesGiveTheAngleToAFewHundredths) {
    // The working copy alone reads 0.07 degree as 0 and larger angles in
    // steps of about 0.16; the full-resolution edges give them.
    const IL_COLOR_RANGE dark = Range(0, 30);
    struct Case {
        int type;
        uint32_t dpi;
        double angle;
    } cases[] = {{IL_TYPE_GRAY8, 200, 0.07}, {IL_TYPE_GRAY8, 300, -0.09}, {IL_TYPE_RGB24, 200, 0.25},
                 {IL_TYPE_GRAY8, 200, -2.45}, {IL_TYPE_RGB24, 300, 6.9}};
    for (const Case &c : cases) {
        PageSpec s = Spec(c.type, c.dpi, c.angle, 12, 12, 12);
        ImagePtr page(MakeScannedPage(s, nullptr));
        DefaultRecord rec;
        rec.bg.ranges[0] = dark;
        double angle = 99;
        // No image is requested, just the angle; the start value of 99 would fail the check if the
        // call did not write it.
        ASSERT_EQ(IL_AutoDeskewEx(page.get(), nullptr, &rec.p, &angle), 0) << c.angle;
        // The tolerance of 0.04 is smaller than the smallest angle in the table, 0.07, so an
        // answer of 0 for that page fails.
        EXPECT_NEAR(angle, c.angle, 0.04) << c.dpi << " dpi";
    }
}

TEST(ProcDeskew, DefaultRecordFindsNoEdgeOnALightBacking) {
    // The record's backing is 0..30: on a gray or light backing every pixel
    // is page, and the colour-run search's whole frame is no page edge.
    for (uint8_t level : {65, 215}) {
        ImagePtr page(MakeScannedPage(Spec(IL_TYPE_GRAY8, 200, 4.0, level, level, level), nullptr));
        IL_IMAGE out = nullptr;
        double angle = 99;
        EXPECT_EQ(IL_AutoDeskewEx(page.get(), &out, nullptr, &angle), IL_ERR_NOT_FOUND) << int(level);
        EXPECT_EQ(out, nullptr);
        DefaultRecord rec;
        rec.p.bDeskew = 0;
        // Turning off the deskew must not turn the missing edge into a success that returns the
        // whole frame.
        EXPECT_EQ(IL_AutoDeskewEx(page.get(), &out, &rec.p, nullptr), IL_ERR_NOT_FOUND) << "crop only, " << int(level);
        EXPECT_EQ(out, nullptr);
    }
}

TEST(ProcDeskew, BackingMapFindsThePageOnAnyBacking) {
    // The map compares with the backing around the page, both ways; the
    // record's range plays no part.
    for (uint8_t level : {65, 215}) {
        // The darker backing gets a blue of 140 and so a colour cast, while the lighter one stays
        // neutral. Both lie outside the record's default range of 0 to 30.
        PageSpec s = Spec(IL_TYPE_RGB24, 200, -3.0, level, level, uint8_t(level < 128 ? 140 : level));
        PageTruth t;
        ImagePtr page(MakeScannedPage(s, &t));
        DefaultRecord rec;
        // The map and the edge projection are used together here, and the range in rec.bg is left
        // at its default.
        rec.p.bBackgroundMap = 1;
        rec.p.nCropMethod = 2;
        IL_IMAGE out = nullptr;
        double angle = 99;
        ASSERT_EQ(IL_AutoDeskewEx(page.get(), &out, &rec.p, &angle), 0) << int(level);
        ImagePtr po(out);
        EXPECT_NEAR(angle, -3.0, 0.05) << int(level);
        const uint32_t hm = s.dpi * 10 / 254;
        // At 200 dpi the trim is 7 pixels a side, so the width is the true one less 14, within 200
        // / 20 = 10 pixels.
        EXPECT_NEAR(double(out->block->width), double(t.page_w - 2 * hm), s.dpi / 20) << int(level);
        EXPECT_NEAR(double(out->block->height), double(t.page_h - 2 * hm), s.dpi / 20) << int(level);
    }
}
