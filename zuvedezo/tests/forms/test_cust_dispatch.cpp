// Field extraction through customer slot 6 (IL_CustDispatch): generated
// portrait slips, upright and turned, clean and faulted, for kinds 0 and 3;
// the refusals; and what the caller's image pointers are left holding.
// QVX_FORMS_PAGES sets pages per table row (1).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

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

TEST_F(CustDispatch, SlipsOfKindsZeroAndThreeUprightAndTurned) {
    const int n = FormsPagesPerRow();
    std::printf("%-4s %-5s %-8s %-8s %6s %6s %6s %6s %8s %8s\n", "kind", "dpi", "turn", "fault", "pages", "rectA",
                "rectB", "rectC", "rotated", "outputs");
    int seed = 5;
    for (int dpi : {300, 200})
        for (bool turn : {false, true})
            for (bool fault : {false, true}) {
                if (dpi != 300 && fault) continue;
                TempDir dir;
                const std::vector<FormPage> pages = MakeForms(dir.path(), "dslip", dpi, n, seed++, turn, fault);
                ASSERT_EQ(int(pages.size()), n);
                const int tol = int(10 * dpi / 300.0 + 0.5), pad = int(8 * dpi / 300.0 + 0.5);
                for (int kind : {0, 3}) {
                    int a = 0, b = 0, c = 0, rot = 0, made = 0;
                    for (const FormPage &p : pages) {
                        const auto &t = p.truth["rects"];
                        // Kind 0: the title above the field line, the line (padded) and its marks;
                        // kind 3: the wide field, the framed amount and the short code.
                        const IL_RECT wantA = TruthRect(t[kind == 0 ? "title" : "fieldA"]);
                        const IL_RECT wantB = kind == 0 ? Grown(TruthRect(t["line"]), pad) : TruthRect(t["fieldB"]);
                        const IL_RECT wantC = TruthRect(t[kind == 0 ? "marks" : "fieldC"]);
                        Outputs o(true, true);
                        const IL_CUST_DISPATCH_PARAM param = Param(kind);
                        const int rc = IL_CustDispatch(p.image.get(), &param, &o.r, nullptr);
                        if (dpi >= 300) ASSERT_EQ(rc, 0) << p.path;
                        const bool okA = EdgeDistance(o.r.rectA, wantA) <= tol,
                                   okB = EdgeDistance(o.r.rectB, wantB) <= tol,
                                   okC = EdgeDistance(o.r.rectC, wantC) <= tol;
                        a += okA, b += okB, c += okC, rot += o.r.rotated == (turn ? 1 : 0);
                        made += o.page && o.field;
                        if (!okA || !okB || !okC || o.r.rotated != (turn ? 1 : 0))
                            std::printf("  %s kind %d: A %d,%d,%d,%d B %d,%d,%d,%d C %d,%d,%d,%d rotated %d\n",
                                        p.path.c_str(), kind, o.r.rectA.left, o.r.rectA.top, o.r.rectA.right,
                                        o.r.rectA.bottom, o.r.rectB.left, o.r.rectB.top, o.r.rectB.right,
                                        o.r.rectB.bottom, o.r.rectC.left, o.r.rectC.top, o.r.rectC.right,
                                        o.r.rectC.bottom, o.r.rotated);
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
                    std::printf("%-4d %-5d %-8s %-8s %6d %6d %6d %6d %8d %8d\n", kind, dpi,
                                turn ? "turned" : "upright", fault ? "faulted" : "clean", n, a, b, c, rot, made);
                    // Below 300 dpi the rates are printed only.
                    if (dpi < 300) continue;
                    EXPECT_EQ(rot, n) << kind << " " << dpi << " " << turn << " " << fault;
                    EXPECT_EQ(made, n);
                    const int need = fault ? (95 * n + 99) / 100 : n;
                    EXPECT_GE(std::min({a, b, c}), need) << kind << " " << dpi << " " << turn << " " << fault;
                }
            }
}
