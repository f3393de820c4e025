// Accuracy of the orientation methods on generated pages: a seeded sample of
// the full table (fonts, sizes, resolutions, kinds, quarter turns); the whole
// table is printed by bench_orientation.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>

#include "orient_test_util.h"

using namespace otest;
using orientpages::Kind;

namespace {

struct Tally {
    int right = 0, wrong = 0, undecided = 0, uprightTurned = 0, pages = 0;
};

// The rotation a method applied, or -1 when it failed.
int Applied(IL_IMAGE img, uint32_t method) {
    IL_AUTOROTATE_PARAM p{};
    IL_IMAGE out = nullptr;
    const int rc = IL_AutoRotateInterface(img, &out, &p, method);
    Image o(out);
    if (rc != 0 || !o) return -1;
    return int(p.angle);
}

}  // namespace

TEST(OrientAccuracy, SeededSampleOfTheTable) {
    std::mt19937 rng(20261218);
    struct Column {
        const char *name;
        bool engine;
        uint32_t method;
    };
    const Column columns[] = {{"0 no engine", false, 0}, {"0 engine", true, 0}, {"1", false, 1}, {"6", false, 6}};
    std::map<std::string, Tally> tally;
    const int samples = 8;
    for (int i = 0; i < samples; ++i) {
        const Kind kind = orientpages::kKinds[i % 6];
        const size_t font = rng() % orientpages::Fonts().size();
        const double pt = 10 + rng() % 3;
        const int dpi = (rng() % 2) ? 200 : 300;
        const int q = int(rng() % 4);
        const orientpages::Page page = orientpages::Turn(orientpages::Make(kind, font, pt, dpi, rng()), q);
        const int want = (4 - q) % 4 * 90;
        Image img = FromPage(page, i % 3 == 0);
        for (const Column &c : columns) {
            Register(c.engine);
            const auto t0 = std::chrono::steady_clock::now();
            const int got = Applied(img.get(), c.method);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            Unregister();
            Tally &t = tally[std::string(c.name) + "|" + orientpages::KindName(kind)];
            ++t.pages;
            if (kind == Kind::Blank || got < 0) ++t.undecided;
            else if (got == want) ++t.right;
            else ++t.wrong;
            if (q == 0 && got > 0) ++t.uprightTurned;
            std::printf("%-8s %-16s %2.0fpt %3d dpi turn %3d  method %-11s -> %4d  (%.0f ms)\n",
                        orientpages::KindName(kind), orientpages::Fonts()[font].name, pt, dpi, q * 90, c.name, got, ms);
        }
        const int osd = TesseractOsd(page);
        std::printf("%-8s OSD -> %d (want %d)\n", orientpages::KindName(kind), osd, want);
    }
}
