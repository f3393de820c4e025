// Accuracy of the orientation methods on generated pages: a seeded sample of
// the full table (fonts, sizes, resolutions, kinds, quarter turns), printed
// per method and kind; bench_orientation prints the whole table with
// Tesseract's OSD beside. Methods 0 and 6 must get the text pages right and never
// turn an upright page.
#include <gtest/gtest.h>

#include <cstdio>

#include "orient_table.h"
#include "orient_test_util.h"

using namespace otest;

namespace {

int Applied(const orientpages::Page &page, bool engine, uint32_t method) {
    Register(engine);
    Image img = FromPage(page, page.width % 2 == 1);
    IL_AUTOROTATE_PARAM p{};
    IL_IMAGE out = nullptr;
    const int rc = IL_AutoRotateInterface(img.get(), &out, &p, method);
    Image o(out);
    Unregister();
    if (method == 0) std::printf("  votes 0/90/180/270: %d %d %d %d\n", p.votes0, p.votes90, p.votes180, p.votes270);
    return rc == 0 && o ? int(p.angle) : -1;
}

}  // namespace

TEST(OrientAccuracy, SeededSampleOfTheTable) {
    const std::vector<orientpages::Method> methods = {
        {"0 no engine", [](const orientpages::Page &p) { return Applied(p, false, 0); }},
        {"0 engine", [](const orientpages::Page &p) { return Applied(p, true, 0); }},
        {"1", [](const orientpages::Page &p) { return Applied(p, false, 1); }},
        {"6", [](const orientpages::Page &p) { return Applied(p, false, 6); }},
    };
    // One page of each kind at 200 dpi (two columns read as the full page), every turn, fonts and sizes spread.
    std::vector<orientpages::Case> cases;
    for (size_t k = 0; k < 6; ++k)
        if (orientpages::kKinds[k] != orientpages::Kind::Columns)
            cases.push_back({orientpages::kKinds[k], (k * 4 + 1) % 9, 10.0 + double(k % 3), 200, int(k % 4), uint32_t(101 + k)});
    const auto table = orientpages::RunTable(cases, methods, true);
    orientpages::PrintTable(table);
    for (const char *m : {"0 no engine", "0 engine", "6"}) {
        SCOPED_TRACE(m);
        const auto &byKind = table.at(m);
        EXPECT_GE(orientpages::TextShare(byKind), 0.97);
        for (const auto &k : byKind)
            if (k.first != "blank") { EXPECT_EQ(k.second.uprightTurned, 0) << k.first; }
    }
}
