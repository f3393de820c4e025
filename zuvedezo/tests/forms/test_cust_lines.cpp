// The vertical-line image of generated ruled tables keeps every vertical rule
// and no text stroke, checked against the generator's truth.
#include <gtest/gtest.h>

#include <cstdio>

#include "forms_test_util.h"
#include "zuvedezo.h"

TEST(CustLines, RuledTablesKeepRulesAndDropText) {
    // The 2 goes into the upper 32 bits of the flags and the lower half stays 0; without the cast,
    // shifting a 32-bit int by 32 would be undefined.
    const uint64_t otsu = uint64_t(2) << 32;
    int seed = 5;
    const struct {
        int dpi;
        bool fault;
    } cases[] = {{150, false}, {200, false}, {200, true}};
    // The seed advances with each case, 5, 6, 7, so reordering or inserting cases changes the
    // pages that later ones get.
    for (const auto &c : cases) {
        const int dpi = c.dpi;
        const bool fault = c.fault;
            TempDir dir;
            const std::vector<FormPage> pages = MakeForms(dir.path(), "table", dpi, 1, seed++, false, fault);
            ASSERT_EQ(pages.size(), 1u);
            const FormPage &p = pages[0];
            IL_IMAGE page = nullptr, lines = nullptr, vlines = nullptr;
            ASSERT_EQ(IL_PrepareLineImages(p.image.get(), 0, &page, &lines, &vlines, nullptr, otsu, 0), 0);
            ImagePtr a(page), b(lines), v(vlines);
            int rules = 0, kept = 0, strokes = 0, text = 0;
            for (const auto &r : p.truth["rects"]["vertical"]) {
                const IL_RECT q = TruthRect(r);
                // The row halfway down stands for the whole rule: top 100 and bottom 301 give row
                // 200.
                const uint32_t y = uint32_t((q.top + q.bottom) / 2);
                bool dark = false;
                // Three columns of slack on both sides, ends included: left 100 and right 103 test
                // columns 97 to 106, and one black pixel is enough.
                for (int x = q.left - 3; x <= q.right + 3; ++x) dark |= IL_Row(v.get(), y)[x] == 0;
                ++rules;
                kept += dark;
            }
            for (const auto &r : p.truth["rects"]["text"]) {
                const IL_RECT q = TruthRect(r);
                int dark = 0;
                for (int y = q.top; y < q.bottom; ++y)
                    for (int x = q.left; x < q.right; ++x) dark += IL_Row(v.get(), uint32_t(y))[x] == 0;
                ++text;
                // A word counts once however many black pixels its box holds, so zero strokes
                // means that every text box is free of black.
                strokes += dark > 0;
            }
            std::printf("%d dpi %s: %d of %d vertical rules kept, %d of %d words with strokes left\n", dpi,
                        fault ? "faulted" : "clean", kept, rules, strokes, text);
            EXPECT_EQ(kept, rules);
            EXPECT_EQ(strokes, 0);
        }
}
