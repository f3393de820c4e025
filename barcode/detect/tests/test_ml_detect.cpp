// Learned detector: model boxes through the scripted engine stand-in (exact
// outputs, recorded inputs), refinement, re-sorting, and the library-backed
// stand-in on a page of real symbols.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "detect_test_util.h"
#include "ml_detect.h"
#include "register/il_engines.h"
#include "register/il_register_internal.h"

using namespace BarcodeDetector;
using namespace dtest;

namespace {

// Copies of what a handle reports, so that handles and lists can be destroyed before a test looks
// at the values. detail is filled only when detailed is set and is all zero otherwise.
struct Loc {
    IL_RECT rect;
    int type;
    double angle;
    bool detailed;
    LocationDetail detail;
};

// Loads the staged engine for the test's life.
struct Engine {
    Engine() { ilreg::nn_load("ZuvedEzo.ini", QVX_STAGE_DIR "/scansdk/lib/"); }
    ~Engine() { ilreg::nn_unload(); }
};

// A scripted engine run: script lines and the record of inputs.
class Scripted {
public:
    // Each line is the output of one model run, used in order: the skew test gives one line for
    // the first pass and one for the second. The file is closed when the constructor returns,
    // before any detection can read it.
    explicit Scripted(const std::vector<std::string> &lines) {
        script_ = dir_.path() + "/script.txt";
        record_ = dir_.path() + "/record.txt";
        std::ofstream out(script_);
        for (const auto &l : lines) out << l << "\n";
        setenv("ROZAZOVA_SCRIPT", script_.c_str(), 1);
        setenv("ROZAZOVA_RECORD", record_.c_str(), 1);
    }
    // Cleared so that a later test which sets no script does not run with this one.
    ~Scripted() {
        unsetenv("ROZAZOVA_SCRIPT");
        unsetenv("ROZAZOVA_RECORD");
    }
    // One line per model run, so the size of the result is the number of runs. A record that was
    // never written gives an empty vector.
    std::vector<std::string> Inputs() const {
        std::vector<std::string> v;
        std::ifstream in(record_);
        for (std::string l; std::getline(in, l);) v.push_back(l);
        return v;
    }

private:
    WorkDir dir_;
    std::string script_, record_;
};

// Runs one detection and returns copies of its locations. Without a detector from the caller it
// uses its own in mode 0, the learned one. With rc_out the caller judges the return code; without
// it anything but 0 fails the test.
std::vector<Loc> Detect(IL_IMAGE page, int type = LOC_ALL, IBarcodeDetector *d = nullptr, int *rc_out = nullptr) {
    Detector own(0);
    if (!d) d = own.d;
    IL_IMAGE img = page;
    // Assigning drops earlier results, so each call of this helper starts a new detection even on
    // a detector passed in. To see cached results a test has to call Detect on the detector
    // directly.
    EXPECT_EQ(d->AssignImage(&img), 0);
    IBarcodeLocationList *list = nullptr;
    const int rc = d->Detect(&list, type);
    if (rc_out) *rc_out = rc;
    else EXPECT_EQ(rc, 0);
    std::vector<Loc> out;
    // The list stays null when Detect fails; the loop is then skipped and the result is empty.
    for (int i = 0; list && i < list->GetCount(); ++i) {
        // Set to null for each round because GetLocation refuses a pointer that is already set.
        IBarcodeLocation *l = nullptr;
        if (list->GetLocation(&l, unsigned(i)) != 0) continue;
        Loc x{};
        l->GetRect(&x.rect);
        x.type = l->GetLocType();
        l->GetAngle(&x.angle);
        x.detailed = l->HasDetail();
        if (x.detailed) l->GetDetail(&x.detail);
        out.push_back(x);
        void *p = l;
        CManager::GetInstance()->DestroyLocation(&p);
    }
    // Also reached with a null list, which the manager accepts.
    void *p = list;
    CManager::GetInstance()->DestroyLocationList(&p);
    return out;
}

// Dark rectangle of w x h turned by `deg` about (cx, cy).
void TurnedBlock(IL_IMAGE page, int cx, int cy, int w, int h, double deg) {
    const double a = deg * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    // Half the side of the square to scan. It has to reach the block's corners at any angle: for
    // 160 x 80 the diagonal is 178.9, so r = 178 / 2 + 2 = 91, just over the 89.4 needed.
    const int r = int(std::hypot(w, h)) / 2 + 2;
    for (int y = cy - r; y <= cy + r; ++y)
        for (int x = cx - r; x <= cx + r; ++x) {
            // Turns the pixel's offset from the centre back by the angle. In (u, v) the block is
            // upright, and the test is a plain comparison with half its width and height.
            const double u = (x - cx) * c + (y - cy) * s, v = -(x - cx) * s + (y - cy) * c;
            if (std::fabs(u) <= w / 2.0 && std::fabs(v) <= h / 2.0) Fill(page, {x, y, x + 1, y + 1}, 0);
        }
}

// Bounds of the dark pixels of a symbol pasted at (x, y); right and bottom exclusive.
IL_RECT InkBox(IL_IMAGE sym, int x, int y) {
    // Starts inside out, so the first dark pixel sets all four edges. The symbol has to hold at
    // least one.
    IL_RECT b{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int j = 0; j < int(sym->block->height); ++j)
        for (int i = 0; i < int(sym->block->width); ++i)
            if (Pixel(sym, i, j) < 128) b = {std::min(b.left, i), std::min(b.top, j), std::max(b.right, i + 1),
                                             std::max(b.bottom, j + 1)};
    return {b.left + x, b.top + y, b.right + x, b.bottom + y};
}

}  // namespace

TEST(MLDetect, WithoutEngineDetectionIsRefused) {
    auto page = Page(IL_TYPE_GRAY8, 100, 100, 300);
    Detector d(0);
    IL_IMAGE img = page.get();
    ASSERT_EQ(d.d->AssignImage(&img), 0);
    IBarcodeLocationList *list = nullptr;
    EXPECT_EQ(d.d->Detect(&list, LOC_ALL), -32765);
    EXPECT_EQ(list, nullptr);
}

// A record is six values: class, left, top, width, height, score. The box grows by one pixel on
// each side and is cut to 0..199 by 0..99 on this 200 x 100 page. Thus 150 50 200 200 becomes left
// 149, top 49, and right 351 and bottom 251 are cut to 199 and 99.
TEST(MLDetect, ModelBoxesAreClampedClassifiedAndReadInWholeRecords) {
    Engine engine;
    ASSERT_NE(ilreg::nn_engine(), nullptr);
    struct Case {
        const char *name, *line;
        std::vector<std::pair<IL_RECT, int>> want;
    };
    // Classes are cut to whole numbers, 1.9 to 1. Of 13 values the last is no whole record and is
    // ignored. A box at -50 with width 10 ends at -39, left of the page, and one that starts at
    // 300 lies past its right edge; both are empty after the cut.
    const std::vector<Case> cases = {
        {"half pixel left, past right and bottom", "1 0.5 3 20 20 0.9 2 150 50 200 200 0.8",
         {{{0, 2, 21, 24}, LOC_QRCODE}, {{149, 49, 199, 99}, LOC_TWOD}}},
        {"class 7 dropped, 1.9 is QR", "7 10 10 20 20 1 1.9 40 40 20 20 1", {{{39, 39, 61, 61}, LOC_QRCODE}}},
        {"13 values: two records", "1 10 10 20 20 1 2 40 40 20 20 1 3", {{{9, 9, 31, 31}, LOC_QRCODE},
                                                                        {{39, 39, 61, 61}, LOC_TWOD}}},
        {"non-finite and empty boxes skipped", "1 nan 3 20 20 1 2 inf 3 5 5 1 1 -50 -50 10 10 1 1 300 10 5 5 1", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Scripted s({c.line});
        auto page = Page(IL_TYPE_GRAY8, 200, 100, 300);
        auto found = Detect(page.get());
        ASSERT_EQ(found.size(), c.want.size());
        // Each expected box is searched for among all found, as the order of the locations is not
        // part of this test. Together with the equal sizes this leaves no room for an extra one.
        for (const auto &w : c.want) {
            bool hit = false;
            for (const auto &f : found)
                hit |= f.type == w.second && f.rect.left == w.first.left && f.rect.top == w.first.top &&
                       f.rect.right == w.first.right && f.rect.bottom == w.first.bottom;
            EXPECT_TRUE(hit) << w.first.left << "," << w.first.top << "," << w.first.right << "," << w.first.bottom;
        }
    }
}

// The box is 4 pixels wide and reported as 6, one more on each side. It keeps angle 0, and the
// single recorded input shows that no second pass was made for it.
TEST(MLDetect, NarrowBoxGetsNoSecondPassAndRunningAgainAddsNothing) {
    Engine engine;
    Scripted s({"1 10 10 4 30 1"});
    auto page = Page(IL_TYPE_RGB24, 200, 100, 300);
    Detector d(0);
    // The detector is passed in so that it keeps its results for the calls below. A call without
    // it would use a new one each time.
    auto first = Detect(page.get(), LOC_ALL, d.d);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].rect.right - first[0].rect.left, 6);
    EXPECT_EQ(first[0].angle, 0.0);
    // Detect(3) then Detect(0) and Detect(4) again: the model ran once.
    IBarcodeLocationList *list = nullptr;
    ASSERT_EQ(d.d->Detect(&list, LOC_QRCODE), 0);
    EXPECT_EQ(Take(list).size(), 1u);
    ASSERT_EQ(d.d->Detect(&list, LOC_ONED), 0);
    EXPECT_EQ(Take(list).size(), 0u);
    ASSERT_EQ(d.d->Detect(&list, LOC_ALL), 0);
    EXPECT_EQ(Take(list).size(), 1u);
    const auto inputs = s.Inputs();
    ASSERT_EQ(inputs.size(), 1u);
    // Searching from position 0 and expecting 0 means starts with. The fields begin with 100 rows
    // and 200 columns; 600 is 200 columns times 3 channels. The rest of the line depends on the
    // pixels and is left open.
    EXPECT_EQ(inputs[0].rfind("detect 100 200 600 0 3 ", 0), 0u) << inputs[0];
}

// A failed model run makes Detect fail. A run with no data or an empty output line is a success
// without locations, so an empty list alone does not tell the two apart and the return code has to
// be read.
TEST(MLDetect, FailedOrEmptyModelRunsGiveNoLocations) {
    Engine engine;
    struct Case {
        const char *script;
        bool fails;
    } const cases[] = {{"fail", true}, {"fail 9", true}, {"nodata", false}, {"", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        auto page = Page(IL_TYPE_RGB24, 400, 300, 300);
        Scripted s({c.script});
        int rc = 0;
        EXPECT_TRUE(Detect(page.get(), LOC_ALL, nullptr, &rc).empty());
        EXPECT_EQ(rc != 0, c.fails) << rc;
        // The model is asked once, and a failure is not tried again.
        EXPECT_EQ(s.Inputs().size(), 1u);
    }
}

// The model's first box is upright, so the tilt comes from the pixels under it. At 3 degrees the
// location is left as it is. At 12 degrees the region is turned upright and sent through the model
// again, and that answer can supply the detail and change the type.
TEST(MLDetect, SkewDecidesTheSecondPass) {
    Engine engine;
    struct Case {
        const char *name;
        double deg;
        std::string second;  // second-pass output
        // Expected number of model runs, checked against the number of recorded inputs.
        int passes;
        int type;
        bool detailed;
        bool angle_zero;
    };
    // The second line decides the outcome. Five values are no whole record, so the angle falls
    // back to 0 without a detail. Of two records with the same score the first wins, which makes
    // class 1 a QR code. Class 3 files the location under PDF417 instead of the type of the first
    // pass.
    const std::vector<Case> cases = {
        {"3 degrees: angle kept", 3.0, "", 1, LOC_TWOD, false, true},
        {"12 degrees: detail from the second pass", 12.0, "2 20 15 100 50 1", 2, LOC_TWOD, true, false},
        {"12 degrees, five values: angle back to 0", 12.0, "2 20 15 100 50", 2, LOC_TWOD, false, true},
        {"12 degrees, tie keeps the first record", 12.0, "1 20 15 100 50 1 2 20 15 100 50 1", 2, LOC_QRCODE, true,
         false},
        {"12 degrees, class 3 moves it to the PDF417 list", 12.0, "3 20 15 100 50 1", 2, LOC_PDF417, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto page = Page(IL_TYPE_RGB24, 400, 300, 300);
        TurnedBlock(page.get(), 200, 150, 160, 80, c.deg);
        // The first line is the upright box around the turned block. At 12 degrees, 160 x 80 spans
        // about 173 x 112 pixels, from 113 and 94 around the centre (200, 150), which fits 114 95
        // 172 110.
        Scripted s({"2 114 95 172 110 1", c.second});
        auto found = Detect(page.get());
        ASSERT_EQ(found.size(), 1u);
        const Loc &l = found[0];
        EXPECT_EQ(l.type, c.type);
        const auto inputs = s.Inputs();
        ASSERT_EQ(inputs.size(), size_t(c.passes));
        EXPECT_EQ(inputs[0].rfind("detect 300 400 1200 0 3 ", 0), 0u) << inputs[0];
        if (c.passes == 2) {
            // The second pass sees the turned crop: smaller than the page, other pixels.
            int rows = 0, cols = 0, channels = 0;
            ASSERT_EQ(std::sscanf(inputs[1].c_str(), "detect %d %d %*d %*d %d", &rows, &cols, &channels), 3);
            EXPECT_GT(rows, 0);
            EXPECT_GT(cols, 0);
            EXPECT_LT(rows * cols, 300 * 400) << inputs[1];
            EXPECT_EQ(channels, 3);
            // The last field changes with the pixels sent, so it has to differ between the page
            // and the crop.
            EXPECT_NE(inputs[1].substr(inputs[1].rfind(' ')), inputs[0].substr(inputs[0].rfind(' ')));
        }
        if (c.type == LOC_PDF417) continue;  // its post-process owns the geometry from here
        EXPECT_EQ(l.detailed, c.detailed);
        if (c.angle_zero) {
            EXPECT_EQ(l.angle, 0.0);
        } else {
            // 12 degrees are 0.20943951 radians. The sign is left open, and 0.02 allows an error
            // of a little over one degree.
            EXPECT_NEAR(std::fabs(l.angle), 0.20943951, 0.02);
            EXPECT_NEAR(l.detail.angle, l.angle, 1e-9);
            // Once there is a detail, the plain rectangle has to agree with its bounds, since
            // callers may read either.
            EXPECT_EQ(l.rect.left, l.detail.bounds.left);
            EXPECT_EQ(l.rect.bottom, l.detail.bounds.bottom);
        }
    }
}

TEST(MLDetect, LibraryBackedStandInFindsEverySymbolOfAPage) {
    Engine engine;
    ASSERT_NE(ilreg::nn_engine(), nullptr);
    auto page = Page(IL_TYPE_GRAY8, 1400, 1000, 300);
    struct Sym {
        std::vector<std::string> args;
        int x, y, type;
        IL_RECT at{};
    };
    std::vector<Sym> syms = {
        {{"-b", "58", "-d", "QR on the page", "--scale=4"}, 60, 60, LOC_QRCODE},
        {{"-b", "20", "-d", "CODE128-1234", "--scale=2", "--notext"}, 600, 60, LOC_ONED},
        {{"-b", "13", "-d", "590123412345", "--scale=2", "--notext"}, 60, 560, LOC_ONED},
        {{"-b", "55", "-d", "PDF417 on the page", "--scale=2"}, 600, 520, LOC_PDF417},
        {{"-b", "71", "-d", "DataMatrix", "--scale=5", "--square"}, 1100, 700, LOC_TWOD},
    };
    // By reference, because the position of the ink is stored back into the entry for the
    // comparison below.
    for (auto &s : syms) {
        auto img = Zint(s.args);
        ASSERT_TRUE(img);
        Paste(page.get(), img.get(), s.x, s.y);
        // Measured on the pixels, not taken from the image size, so that blank margins around the
        // symbol do not count.
        s.at = InkBox(img.get(), s.x, s.y);
    }
    auto found = Detect(page.get());
    for (const auto &s : syms) {
        // Exactly one location per symbol: none is a miss, and two would mean the same symbol was
        // reported twice.
        int hits = 0;
        for (const auto &f : found) {
            // the symbol's ink lies inside its location, give or take a module (and the
            // longer guard bars of EAN-13)
            const int v = s.type == LOC_ONED ? 25 : 5;
            const IL_RECT grown{f.rect.left - 5, f.rect.top - v, f.rect.right + 5, f.rect.bottom + v};
            if (f.type == s.type && Covers(grown, s.at)) ++hits;
        }
        EXPECT_EQ(hits, 1) << "symbol type " << s.type << " at " << s.x << "," << s.y;
    }
    // With one hit for each symbol, the equal count rules out locations on empty paper.
    EXPECT_EQ(found.size(), syms.size());
}

TEST(MLDetect, FourWorkersDetectAtOnce) {
    // Under AddressSanitizer a decoding worker forked while another thread
    // allocates can inherit a held allocator lock and stall until its request
    // bound; a short bound keeps such a stall short.
    setenv("SYMBREAD_ZXING_TIMEOUT_MS", "5000", 1);
    Engine engine;
    ASSERT_NE(ilreg::nn_engine(), nullptr);
    auto page = Page(IL_TYPE_RGB24, 420, 300, 300);
    auto qr = Zint({"-b", "58", "-d", "four workers", "--scale=3"});
    auto pdf = Zint({"-b", "55", "-d", "four", "--scale=1"});
    ASSERT_TRUE(qr && pdf);
    Paste(page.get(), qr.get(), 20, 20);
    Paste(page.get(), pdf.get(), 180, 200);
    std::vector<size_t> counts(4, 0);
    // Starts at -1 so that a worker that never stored its code cannot pass for a success.
    std::vector<int> codes(4, -1);
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([&, i] {
            // The implementation is used directly, without manager or interface. Each thread has
            // its own detector and list, while the page and the engine are shared by all four.
            CMLBarcodeDetect det;
            IL_IMAGE img = page.get();
            det.AssignImage(&img);
            CBarcodeLocationList list;
            codes[size_t(i)] = det.GetLocations(&list);
            counts[size_t(i)] = size_t(list.GetCount());
        });
    for (auto &t : workers) t.join();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(codes[size_t(i)], 0);
        // One location for the QR code and one for the PDF417 symbol.
        EXPECT_EQ(counts[size_t(i)], 2u) << "worker " << i;
    }
}

// Pages without a symbol, one of them a single pixel, have to end with code 0. What is found on
// them is not checked, because noise or boxes may well look like something to the detector.
TEST(MLDetect, HostilePagesEndCleanly) {
    Engine engine;
    struct Case {
        const char *name;
        uint32_t w, h;
        int pattern;  // 0 white, 1 black, 2 noise, 3 small boxes
    };
    for (const Case &c : std::vector<Case>{{"1 x 1", 1, 1, 0}, {"black", 300, 200, 1}, {"noise", 300, 200, 2},
                                           {"8 px boxes", 300, 200, 3}}) {
        SCOPED_TRACE(c.name);
        auto page = Page(IL_TYPE_GRAY8, c.w, c.h, 300, c.pattern == 1 ? 0 : 255);
        uint32_t seed = 7;
        for (uint32_t y = 0; c.pattern >= 2 && y < c.h; ++y)
            for (uint32_t x = 0; x < c.w; ++x) {
                seed = seed * 1103515245u + 12345u;
                // The noise takes one bit per pixel, about half of them dark. The boxes are 8 x 8
                // squares every 16 pixels: 19 across and 13 down, 247 on a 300 x 200 page.
                const bool dark = c.pattern == 2 ? (seed >> 16) & 1 : (x % 16 < 8 && y % 16 < 8);
                if (dark) Fill(page.get(), {int(x), int(y), int(x) + 1, int(y) + 1}, 0);
            }
        int rc = 0;
        Detect(page.get(), LOC_ALL, nullptr, &rc);
        EXPECT_EQ(rc, 0);
    }
}
