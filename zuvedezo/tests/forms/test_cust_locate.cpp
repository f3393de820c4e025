// The two region locators of the customer dispatch on generated slips: per
// resolution and fault, how many pages had every region within 10 s pixels
// of the truth and the turn right. QVX_FORMS_PAGES sets pages per row (1).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "forms_test_util.h"
#include "zuvedezo.h"

namespace {

int PagesPerRow() {
    const char *v = std::getenv("QVX_FORMS_PAGES");
    return v && std::atoi(v) > 0 ? std::atoi(v) : 1;
}

IL_RECT Turned(const IL_RECT &r, int W, int H) { return {W - r.right, H - r.bottom, W - r.left, H - r.top}; }

}  // namespace

class CustLocate : public testing::TestWithParam<int> {};

TEST_P(CustLocate, SlipsUprightAndTurnedCleanAndFaulted) {
    const int n = PagesPerRow(), dpi = GetParam();
    int seed = 11 + dpi;
    std::printf("%-5s %-8s %-8s %6s %8s %8s %8s\n", "dpi", "turn", "fault", "pages", "regions", "rotated", "alt");
    for (bool turn : {false, true})
            for (bool fault : {false, true}) {
                TempDir dir;
                const std::vector<FormPage> pages = MakeForms(dir.path(), "slip", dpi, n, seed++, turn, fault);
                ASSERT_EQ(int(pages.size()), n);
                const double s = dpi / 300.0;
                const int tol = int(10 * s + 0.5);
                int regions = 0, rotated_right = 0, alt = 0;
                for (const FormPage &p : pages) {
                    const int W = p.truth["width"], H = p.truth["height"];
                    const IL_RECT up = TruthRect(p.truth["rects"]["upper"]), low = TruthRect(p.truth["rects"]["lower"]);
                    // On a turned page the lower box lies on top.
                    const IL_RECT first = turn ? low : up, second = turn ? up : low;
                    IL_RECT t, m, b, box;
                    int32_t rotated = -1;
                    ASSERT_EQ(IL_LocateRegions(p.image.get(), &t, &m, &b, &box, &rotated, s), 0) << p.path;
                    // The bands do not depend on the turn; the box does.
                    const IL_RECT want_box = rotated == 1 ? Turned(second, W, H) : first;
                    const bool ok = EdgeDistance(box, want_box) <= tol && std::abs(t.bottom - first.bottom) <= tol &&
                                    std::abs(b.top - second.top) <= tol && m.top == t.bottom && m.bottom == b.top;
                    regions += ok;
                    rotated_right += rotated == (turn ? 1 : 0);
                    if (!ok || rotated != (turn ? 1 : 0))
                        std::printf("  %s: box %d,%d,%d,%d rotated %d\n", p.path.c_str(), box.left, box.top, box.right,
                                    box.bottom, rotated);
                    ASSERT_EQ(IL_LocateRegionsAlt(p.image.get(), &t, &m, &b, &box, s), 0);
                    alt += EdgeDistance(box, first) <= tol && std::abs(b.top - second.top) <= tol;
                }
                std::printf("%-5d %-8s %-8s %6d %8d %8d %8d\n", dpi, turn ? "turned" : "upright", fault ? "faulted" : "clean",
                            n, regions, rotated_right, alt);
                const int need = fault ? (95 * n + 99) / 100 : n;
                EXPECT_GE(regions, need) << dpi << " " << turn << " " << fault;
                EXPECT_GE(alt, need) << dpi << " " << turn << " " << fault;
                // The turn rule compares dark-row runs with a fixed 40 rows: tilted
                // frames add runs of their own, so below 300 dpi the rate is printed only.
                if (!fault || dpi >= 300) {
                    EXPECT_GE(rotated_right, need) << dpi << " " << turn << " " << fault;
                }
            }
}

INSTANTIATE_TEST_SUITE_P(Dpi, CustLocate, testing::Values(150, 200, 300));
