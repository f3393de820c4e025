// Document crop and deskew on passport-like pages (two OCR-B code lines in
// the bottom fifth, tilted up to 3 degrees, 200 and 300 dpi, clean and
// faulted): the residual tilt of the code lines in the result and the frame's
// overlap with the document, measured from the result's own pixels. Also the
// identity-document finder's passport road and the crop's edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "forms_test_util.h"
#include "zuvedezo.h"

namespace {

struct Measure {
    bool found = false;
    double tilt = 0;  // degrees left in the result
    double iou = 0;   // document frame against the result
};

// Ink of a picture row range in the lower part of the result.
bool Ink(IL_IMAGE img, int x, int y) {
    const uint8_t *p = IL_Row(img, uint32_t(y)) + size_t(x) * 3;
    return p[0] < 100 && p[1] < 100 && p[2] < 100;
}

// The two code lines found by their dark rows; the document's place follows
// from where its code lines landed.
Measure MeasureResult(IL_IMAGE out, const nlohmann::json &truth) {
    Measure m;
    const int W = int(out->block->width), H = int(out->block->height);
    std::vector<int> rows(size_t(H), 0);
    for (int y = H / 2; y < H; ++y)
        for (int x = 0; x < W; ++x) rows[size_t(y)] += Ink(out, x, y);
    std::vector<std::pair<int, int>> bands;
    for (int y = H / 2; y < H; ++y) {
        if (rows[size_t(y)] < W / 50) continue;
        if (!bands.empty() && y - bands.back().second <= 3)
            bands.back().second = y;
        else
            bands.push_back({y, y});
    }
    bands.erase(std::remove_if(bands.begin(), bands.end(), [](auto b) { return b.second - b.first < 8; }), bands.end());
    if (bands.size() < 2) return m;
    const auto l1 = bands[bands.size() - 2], l2 = bands.back();
    int left = W, right = -1;
    for (int y = l1.first; y <= l1.second; ++y)
        for (int x = 0; x < W; ++x)
            if (Ink(out, x, y)) left = std::min(left, x), right = std::max(right, x);
    // Tilt: the mean ink row of the lower line's left and right quarters.
    auto meanRow = [&](int x0, int x1) {
        double sum = 0, n = 0;
        for (int y = l2.first; y <= l2.second; ++y)
            for (int x = x0; x < x1; ++x)
                if (Ink(out, x, y)) sum += y, ++n;
        return n ? sum / n : 0.0;
    };
    const int q = (right - left) / 4;
    m.tilt = std::atan2(meanRow(right - q, right) - meanRow(left, left + q), double(right - left - q)) * 180 / M_PI;
    const auto &lines = truth["rects"]["codeLines"];
    const double docL = lines[0][0], docR = lines[0][2], docT = lines[0][1], docB = lines[1][3];
    const double sx = (right + 1 - left) / (docR - docL), sy = (l2.second + 1 - l1.first) / (docB - docT);
    const double ox = left - sx * docL, oy = l1.first - sy * docT;
    const double Wd = truth["rects"]["doc"][0], Hd = truth["rects"]["doc"][1];
    const IL_RECT doc{int(ox), int(oy), int(ox + sx * Wd), int(oy + sy * Hd)};
    m.iou = IoU(doc, IL_RECT{0, 0, W, H});
    m.found = true;
    return m;
}

bool SamePictures(IL_IMAGE a, IL_IMAGE b) {
    if (a->block->width != b->block->width || a->block->height != b->block->height) return false;
    for (uint32_t y = 0; y < a->block->height; ++y)
        if (PictureRow(a, y) != PictureRow(b, y)) return false;
    return true;
}

}  // namespace

TEST(CustDocCrop, PassportPagesStraightenedAndFramed) {
    std::printf("%-5s %-8s %6s %8s %10s %8s %8s\n", "dpi", "fault", "pages", "angle", "max err", "iou", "size");
    const int n = FormsPagesPerRow();
    for (int dpi : {200, 300})
        for (bool fault : {false, true}) {
            // The seeded sample: clean at 200 dpi, faulted at 300; every row with more pages.
            if (n == 1 && fault != (dpi == 300)) continue;
            TempDir dir;
            const std::vector<FormPage> pages = MakeForms(dir.path(), "passport", dpi, n, 40 + dpi + fault, false, fault);
            ASSERT_EQ(int(pages.size()), n);
            int angle_ok = 0, iou_ok = 0, size_ok = 0;
            double worst = 0;
            for (const FormPage &p : pages) {
                IL_IMAGE out = nullptr;
                const int rc = IL_CropAndDeskewDocument(p.image.get(), 1040, 738, &out);
                ImagePtr o(out);
                EXPECT_EQ(rc, 0) << p.path;
                if (rc != 0) continue;
                size_ok += o->block->width == 1040 && o->block->height == 738 && o->block->xres == 300 &&
                           o->block->yres == 300;
                const Measure m = MeasureResult(o.get(), p.truth);
                worst = std::max(worst, std::fabs(m.tilt));
                angle_ok += m.found && std::fabs(m.tilt) <= 1.0;
                iou_ok += m.found && m.iou >= 0.9;
                if (!m.found || std::fabs(m.tilt) > 1.0 || m.iou < 0.9)
                    std::printf("  %s: tilt %.2f iou %.3f\n", p.path.c_str(), m.tilt, m.iou);
            }
            std::printf("%-5d %-8s %6d %8d %10.2f %8d %8d\n", dpi, fault ? "faulted" : "clean", n, angle_ok, worst,
                        iou_ok, size_ok);
            EXPECT_EQ(angle_ok, n);
            EXPECT_EQ(iou_ok, n);
            EXPECT_EQ(size_ok, n);
        }
}

TEST(CustDocCrop, IdDocumentPassportRoadGivesTheCropInEitherRowOrder) {
    TempDir dir;
    const std::vector<FormPage> pages = MakeForms(dir.path(), "passport", 200, 1, 77, false, false);
    ASSERT_EQ(pages.size(), 1u);
    IL_IMAGE crop = nullptr;
    ASSERT_EQ(IL_CropAndDeskewDocument(pages[0].image.get(), 1040, 738, &crop), 0);
    ImagePtr c(crop);
    IL_IDDOC_PARAM param{};
    param.nSize = 72;
    param.bAuto = 1;
    param.nKind = 2;
    for (int order : {0, 1}) {
        IL_IMAGE page = nullptr;
        ASSERT_EQ(IL_CopyWithRowOrder(pages[0].image.get(), order, &page), 0);
        ImagePtr pg(page);
        IL_IMAGE out = nullptr;
        ASSERT_EQ(IL_DetectIdDocument(pg.get(), &param, &out), 0) << order;
        ImagePtr o(out);
        EXPECT_EQ(bool(o->flags & IL_FLAG_BOTTOMUP), order == 1);
        EXPECT_TRUE(SamePictures(o.get(), c.get())) << order;
    }
}

TEST(CustDocCrop, EdgeCases) {
    TempDir dir;
    const std::vector<FormPage> pages = MakeForms(dir.path(), "passport", 300, 1, 78, false, false);
    ASSERT_EQ(pages.size(), 1u);
    IL_IMAGE page = pages[0].image.get();
    IL_IMAGE out = nullptr;
    EXPECT_EQ(IL_CropAndDeskewDocument(page, 0, 738, &out), IL_ERR_PARAM);
    EXPECT_EQ(IL_CropAndDeskewDocument(page, 1040, -1, &out), IL_ERR_PARAM);
    EXPECT_EQ(out, nullptr);
    {
        // A page marked 74 dpi still gets its angle; the result says 300 dpi.
        ImagePtr low(IL_CopyRect(page, nullptr, 0, nullptr, nullptr));
        low->block->xres = low->block->yres = 74;
        ASSERT_EQ(IL_CropAndDeskewDocument(low.get(), 520, 369, &out), 0);
        ImagePtr o(out);
        out = nullptr;
        EXPECT_EQ(o->block->xres, 300u);
        EXPECT_EQ(o->block->width, 520u);
    }
    {
        // The page cut an eighth into the document: the frame reaches over its top.
        const auto &c = pages[0].truth["rects"]["corners"];
        const int cut_at = int(std::max(double(c[0][1]), double(c[1][1])) + 0.12 * double(pages[0].truth["rects"]["doc"][1]));
        const IL_RECT r{0, cut_at, int(page->block->width), int(page->block->height)};
        ImagePtr cut(IL_CopyRect(page, &r, 0, nullptr, nullptr));
        EXPECT_EQ(IL_CropAndDeskewDocument(cut.get(), 1040, 738, &out), IL_ERR_FAIL);
        EXPECT_EQ(out, nullptr);
    }
}

namespace {

// Character-like blocks in rows on white: `lines` rows of `n` blocks.
ImagePtr BlockRows(int W, int H, int lines, int n, int top) {
    ImagePtr img(IL_CreateImage(IL_TYPE_GRAY8, nullptr, uint32_t(W), 0, uint32_t(H), 300, 300, IL_FLAG_PAD4, 0));
    for (int y = 0; y < H; ++y) std::memset(IL_Row(img.get(), uint32_t(y)), 255, size_t(W));
    for (int l = 0; l < lines; ++l)
        for (int k = 0; k < n; ++k)
            for (int y = top + l * 50; y < top + l * 50 + 30; ++y)
                std::memset(IL_Row(img.get(), uint32_t(y)) + 40 + k * 30, 0, 20);
    return img;
}

}  // namespace

TEST(CustDocCrop, BottomLineNeedsTwoLongLines) {
    struct Case {
        const char *what;
        int lines, n, rc;
    } cases[] = {{"two long lines", 2, 40, 0}, {"one long line", 1, 40, IL_ERR_MEMORY},
                 {"lines under half the width", 2, 15, IL_ERR_MEMORY}};
    for (const Case &c : cases) {
        ImagePtr img = BlockRows(1300, 200, c.lines, c.n, 40);
        IL_RECT line{};
        int32_t cw = 0, ch = 0;
        EXPECT_EQ(IL_FindBottomTextLine(img.get(), &line, &cw, &ch), c.rc) << c.what;
        if (c.rc == 0) {
            EXPECT_EQ(line.top, 90) << c.what;  // the lower of the two
            EXPECT_EQ(cw, 19);
            EXPECT_EQ(ch, 29);
        }
    }
}

namespace {

// Character blocks 8 x 30 on white: a heading row and two lines low on the
// page, spanning columns 150 to `right` (inclusive), the lowest line
// underlined by a 2-pixel rule that touches every block. Joined, that line is
// one wide component, not a row of characters; the closing wipes the rule.
ImagePtr UnderlinedPage(int right) {
    const int W = 1700, H = 1400;
    ImagePtr img(IL_CreateImage(IL_TYPE_GRAY8, nullptr, uint32_t(W), 0, uint32_t(H), 300, 300, IL_FLAG_PAD4, 0));
    for (int y = 0; y < H; ++y) std::memset(IL_Row(img.get(), uint32_t(y)), 255, size_t(W));
    auto block = [&](int x, int top) {
        for (int y = top; y < top + 30; ++y) std::memset(IL_Row(img.get(), uint32_t(y)) + x, 0, 8);
    };
    for (int top : {100, 1167, 1207}) {
        for (int x = 150; x + 7 < right - 13; x += 13) block(x, top);
        block(right - 7, top);
    }
    for (int y = 1237; y < 1239; ++y) std::memset(IL_Row(img.get(), uint32_t(y)) + 150, 0, size_t(right - 150 + 1));
    return img;
}

}  // namespace

TEST(CustDocCrop, StripWiderThan1500IsClosedBeforeTheLineSearch) {
    // Content 1250 (1251) columns wide plus a tenth on each side: a strip of
    // 1500 (1501) pixels. Unclosed, only one line of characters is left.
    struct Case {
        int right, rc;
    } cases[] = {{1400, IL_ERR_MEMORY}, {1401, 0}};
    for (const Case &c : cases) {
        ImagePtr page = UnderlinedPage(c.right);
        IL_RECT box{};
        IL_IMAGE bin = nullptr;
        ASSERT_EQ(IL_FindDocumentBox(page.get(), &box, &bin), 0);
        ImagePtr b(bin);
        EXPECT_EQ(box.right - box.left, c.right == 1400 ? 1500 : 1501);
        IL_IMAGE out = nullptr;
        ASSERT_EQ(IL_CropAndDeskewDocument(page.get(), 1040, 738, &out), c.rc) << c.right;
        ImagePtr o(out);
        if (c.rc == 0) {
            EXPECT_EQ(o->block->width, 1040u);
        }
    }
}
