// The clean-up and correction steps of the page pipeline through the exported
// functions: batches on the simulated scanner and single files through
// QSS_ReadImageByFileName, judged by the pages they leave. Steps whose image
// operation the library does not offer yet are skipped.
#include <gtest/gtest.h>
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "batch/il_slots.h"
#include "batch_fixture.h"
#include "zuvedezo.h"

using namespace batchtest;

namespace {

// Filled and not the library's stand-in of a function not built yet.
bool HasSlot(int slot) { return ilslot::get<void *>(static_cast<ilslot::Slot>(slot)) != nullptr; }

std::string Device(const std::string &source, const std::string &pages) {
    return "[device]\nmodel = QS100\nbackend = qvxsheet\nbus = 3\naddress = 1\nvendor = quorvex\nproduct = 0x3001\n"
           "serial = QS-P1\nsources = " + source + "\n" + pages;
}

class StepsTest : public SaveFolderTest {
protected:
    std::string Props(const std::string &extra, const char *source = "Sheetfed-Front") const {
        return "{\"savepath\":\"" + out_ + "\",\"source\":\"" + source +
               "\",\"resolution\":150,\"mode\":\"color\",\"imagefmt\":\"jpeg\",\"thumbnail\":0,\"swdeskew\":0,"
               "\"filename-format\":\"pg-none-4\"" + (extra.empty() ? "" : "," + extra) + "}";
    }
    int Scan(const std::string &scenario, const std::string &props) {
        recorder().clear();
        QSS_DeInit();
        UseScenario(scenario);
        EXPECT_EQ(QSS_Init(OnPage), 0);
        EXPECT_EQ(QSS_OpenScanner("Quorvex QS100 scanner"), 0);
        EXPECT_EQ(QSS_SetProperty(props.c_str()), 0);
        return QSS_Scan();
    }
    // Runs the pipeline on `page` written as a PNM into the save folder; the
    // page it saves (PNM) is read back into `out`.
    bool ReadThrough(const Raster &page, const std::string &extra, Raster &out, int resolution = 300) {
        recorder().clear();
        QSS_DeInit();
        UseScenario(Device("Sheetfed Front", "page = generated size=Card\n"));
        EXPECT_EQ(QSS_Init(OnPage), 0);
        EXPECT_EQ(QSS_OpenScanner("Quorvex QS100 scanner"), 0);
        std::string props = "{\"savepath\":\"" + out_ + "\",\"resolution\":" + std::to_string(resolution) +
                            ",\"mode\":\"color\",\"imagefmt\":\"pnm\",\"thumbnail\":0,\"swdeskew\":0,"
                            "\"filename-format\":\"pg-none-4\"" + (extra.empty() ? "" : "," + extra) + "}";
        EXPECT_EQ(QSS_SetProperty(props.c_str()), 0);
        std::string in = out_ + "/in-0001.pnm";
        WritePpm(in, page);
        EXPECT_EQ(QSS_ReadImageByFileName(in.c_str()), 0);
        auto r = recorder().snapshot();
        /* A uniform page is blank: kept (303) unless removal is on. */
        return !r.empty() && (r.back().status == 300 || r.back().status == 303) && ReadPnm(r.back().file, out);
    }
};

Raster Uniform(int w, int h, uint8_t v) {
    Raster r;
    r.width = w;
    r.height = h;
    r.rgb.assign(size_t(w) * h * 3, v);
    return r;
}

TEST_F(StepsTest, BlankSidesAreRemovedOrKeptAndNumberingHasNoGap) {
    if (!HasSlot(212)) GTEST_SKIP() << "no blank-page test in the image library";
    // Three duplex sheets: the back of sheet 1 (page 2) is blank.
    std::string pages = "page = generated size=Card seed=1 back=blank\npage = generated size=Card seed=2\n"
                        "page = generated size=Card seed=3\n";
    struct Case {
        int setting;
        std::vector<int> statuses;
        std::vector<std::string> names;  // "" for a removed page
    } cases[] = {
        {7, {300, 301, 300, 300, 300, 300}, {"pg-0001", "", "pg-0002", "pg-0003", "pg-0004", "pg-0005"}},
        {0, {300, 303, 300, 300, 300, 300}, {"pg-0001", "pg-0002", "pg-0003", "pg-0004", "pg-0005", "pg-0006"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting);
        for (auto &n : ListFolder(out_)) unlink((out_ + "/" + n).c_str());
        ASSERT_EQ(Scan(Device("Sheetfed Duplex", pages),
                       Props("\"remove-blankpage\":" + std::to_string(c.setting), "Sheetfed-Duplex")), 0);
        auto r = recorder().snapshot();
        ASSERT_EQ(r.size(), c.statuses.size());
        int saved = 0;
        for (size_t i = 0; i < r.size(); ++i) {
            EXPECT_EQ(r[i].counter, (int)i + 1);
            EXPECT_EQ(r[i].status, c.statuses[i]) << "page " << i + 1;
            if (r[i].status != 301) ++saved;
            EXPECT_EQ(r[i].effective, saved);
            EXPECT_EQ(r[i].file, c.names[i].empty() ? "" : out_ + "/" + c.names[i] + ".jpg");
            if (!c.names[i].empty()) {
                EXPECT_TRUE(Exists(r[i].file));
            }
        }
        EXPECT_EQ(ListFolder(out_).size(), (size_t)saved) << "the removed page left nothing behind";
    }
}

struct FitCase {
    int w, h, out_w, out_h, top;
};

class FitToA4Test : public StepsTest {
protected:
    // One page through the fit: its size afterwards and where the white is.
    void Fit(const FitCase &c) {
        if (!HasSlot(86)) GTEST_SKIP() << "no margins in the image library";
        Raster out;
        ASSERT_TRUE(ReadThrough(Uniform(c.w, c.h, 90), "\"image-fit-paper-size\":1,\"paper-size\":\"A4\"", out));
        EXPECT_EQ(out.width, c.out_w);
        EXPECT_EQ(out.height, c.out_h);
        if (c.top) {
            EXPECT_EQ(out.at(10, c.top - 1)[0], 255) << "the added rows are white";
            EXPECT_EQ(out.at(10, c.top)[0], 90) << "the page itself starts below them";
            EXPECT_EQ(out.at(10, out.height - c.top)[0], 255);
        }
        if (c.out_w != c.w) {
            EXPECT_EQ(out.at(49, 10)[0], 255);
            EXPECT_EQ(out.at(50, 10)[0], 90);
        }
    }
};

// White is added only when the page is nearly A4 (one page each: A4 at 300 dpi is dear under a sanitizer).
TEST_F(FitToA4Test, PageHundredRowsShortGetsFiftyAboveAndBelow) { Fit({2481, 3407, 2481, 3507, 50}); }
TEST_F(FitToA4Test, PageThreeHundredRowsShortIsLeftAsItIs) { Fit({2481, 3207, 2481, 3207, 0}); }
TEST_F(FitToA4Test, LandscapePageGetsFiftyColumnsEachSide) { Fit({3407, 2481, 3507, 2481, 0}); }

TEST_F(StepsTest, GammaAndLevelsRunOnlyInsideTheirRanges) {
    struct Case {
        const char *setting;
        bool changed;
    } cases[] = {{"\"gamma\":1.0", false}, {"\"gamma\":6.0", false}, {"\"gamma\":0.5", true},
                 {"\"contrast\":150", false}, {"\"contrast\":40", true}, {"\"brightness\":-101", false},
                 {"\"brightness\":30", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting);
        for (auto &n : ListFolder(out_)) unlink((out_ + "/" + n).c_str());
        Raster out;
        ASSERT_TRUE(ReadThrough(Uniform(64, 64, 100), c.setting, out, 150));
        EXPECT_EQ(out.at(32, 32)[0] != 100, c.changed) << "value " << (int)out.at(32, 32)[0];
    }
}

TEST_F(StepsTest, LineArtQualityBelongsToThePageNotTheSettings) {
    ASSERT_EQ(Scan(Device("Sheetfed Front", "page = generated size=Card seed=4\n"),
                   Props("\"mode\":\"lineart\",\"quality\":85")), 0);
    auto r = recorder().snapshot();
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].status, 300);
    std::string q;
    ASSERT_EQ(RunTool("identify -format %Q " + r[0].file, &q), 0);
    EXPECT_EQ(q, "50") << "line art is saved as JPEG at quality 50";
    std::string props(QSS_PROPERTY_BUFFER_SIZE, '\0');
    ASSERT_EQ(QSS_GetProperty(props.data()), 0);
    EXPECT_NE(std::string(props.c_str()).find("\"quality\":85"), std::string::npos) << "the batch's settings stay";
}

// The kind of a PNM file by its magic: 4 bilevel, 5 gray, 6 colour.
int PnmKind(const std::string &path) {
    std::string head = sdktest::ReadFile(path).substr(0, 2);
    return head.size() == 2 && head[0] == 'P' ? head[1] - '0' : -1;
}

TEST_F(StepsTest, ColourDetectionKeepsEachPageInTheTypeItNeeds) {
    if (!HasSlot(202)) GTEST_SKIP() << "no colour detection in the image library";
    // A gray photograph below some lines of text.
    Raster photo = Uniform(640, 480, 255);
    auto fill = [&](int x0, int y0, int x1, int y1, int v0, int v1) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                memset(&photo.rgb[(size_t(y) * 640 + x) * 3], v0 + (x - x0) * (v1 - v0) / (x1 - x0), 3);
    };
    for (int k = 0; k < 8; ++k) fill(40, 20 + 18 * k, 300, 28 + 18 * k, 30, 30);
    fill(80, 180, 560, 440, 60, 120);
    WritePpm(work_.file("photo.pnm"), photo);
    std::string pages = "page = generated size=Card seed=1 color=yes\npage = generated size=Card seed=2\n"
                        "page = image file=" + work_.file("photo.pnm") + " dpi=150 size=Card\n";
    ASSERT_EQ(Scan(Device("Sheetfed Front", pages), Props("\"autocolordetect\":1,\"imagefmt\":\"pnm\"")), 0);
    auto r = recorder().snapshot();
    ASSERT_EQ(r.size(), 3u);
    const int want[] = {6, 4, 5};  // colour, text in black and white, gray photograph
    for (int i = 0; i < 3; ++i) EXPECT_EQ(PnmKind(r[i].file), want[i]) << "page " << i + 1;
}

TEST_F(StepsTest, BorderFillPaintsDarkBackingOnly) {
    if (!HasSlot(82)) GTEST_SKIP() << "no border fill in the image library";
    struct Case {
        const char *backing;
        int fill;
        bool light_corner;
    } cases[] = {{"black", 0, false}, {"black", 20, true}, {"200", 20, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.backing) + " " + std::to_string(c.fill));
        for (auto &n : ListFolder(out_)) unlink((out_ + "/" + n).c_str());
        std::string page = std::string("page = generated size=Card seed=5 margin=6 skew=3 backing=") + c.backing + "\n";
        ASSERT_EQ(Scan(Device("Sheetfed Front", page),
                       Props("\"borderfill\":" + std::to_string(c.fill) + ",\"imagefmt\":\"pnm\"")), 0);
        auto r = recorder().snapshot();
        ASSERT_EQ(r.size(), 1u);
        Raster out;
        ASSERT_TRUE(ReadPnm(r[0].file, out));
        EXPECT_EQ(out.at(2, 2)[0] > 100, c.light_corner) << "corner " << (int)out.at(2, 2)[0];
    }
}

// A band past the page's middle: each page reported once, as written.
TEST_F(StepsTest, BorderFillWiderThanThePageReportsEachPageOnce) {
    if (!HasSlot(82)) GTEST_SKIP() << "no border fill in the image library";
    std::string pages = "page = generated size=Card seed=5 margin=6 backing=black\n"
                        "page = generated size=Card seed=6 margin=6 backing=white\n";
    ASSERT_EQ(Scan(Device("Sheetfed Front", pages), Props("\"borderfill\":2147483647")), 0);
    auto r = recorder().snapshot();
    std::string seen;
    for (auto &x : r) seen += std::to_string(x.counter) + ":" + std::to_string(x.status) + " ";
    ASSERT_EQ(r.size(), 2u) << seen;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(r[i].counter, i + 1);
        EXPECT_EQ(r[i].status, 300);
    }
}

TEST_F(StepsTest, AutomaticEnhancementLiftsContrastAndBrightness) {
    if (HasSlot(146)) GTEST_SKIP() << "the enhancement itself changes the page; its offsets are not seen alone";
    // A page that is not blank: a dark bar on mid gray.
    Raster page = Uniform(400, 300, 120);
    for (int y = 100; y < 200; ++y)
        for (int x = 50; x < 350; ++x) memset(&page.rgb[(size_t(y) * 400 + x) * 3], 20, 3);
    Raster out;
    ASSERT_TRUE(ReadThrough(page, "\"autoenhance\":1", out, 150));
    // The same two steps by hand: contrast 35, then brightness 20.
    IL_IMAGE img = IL_CreateImageFromBuffer(page.rgb.data(), IL_TYPE_RGB24, nullptr, 400, 1200, 300, 150, 150, 0, 0,
                                            0, 0);
    ASSERT_NE(img, nullptr);
    IL_LEVEL_PARAM c = {0, 0, 0, 35}, b = {0, 0, 0, 20};
    IL_IMAGE c1 = IL_ApplyContrast(img, &c, 0, nullptr, nullptr);
    ASSERT_NE(c1, nullptr);
    IL_IMAGE b1 = IL_ApplyBrightness(c1, &b, 0, nullptr, nullptr);
    ASSERT_NE(b1, nullptr);
    for (auto xy : {std::pair<int, int>{10, 10}, {200, 150}})
        EXPECT_EQ(out.at(xy.first, xy.second)[0], b1->block->rows[size_t(xy.second) * b1->block->stride + xy.first * 3])
            << xy.first << "," << xy.second;
    for (IL_IMAGE i : {img, c1, b1}) IL_FreeImage(i);
}

// Twenty sides: skewed on dark backing, colour and gray, blank backs; every
// switch on. Every written side arrives straight and cropped, in order, and
// one worker and four give the same files.
TEST_F(StepsTest, WholePipelineGivesTheSamePagesWithOneOrFourWorkers) {
    std::string pages;
    for (int i = 1; i <= 10; ++i)
        pages += "page = generated size=Card margin=6 backing=30 seed=" + std::to_string(i) +
                 " skew=" + std::to_string((i % 3 - 1) * 2) + (i % 2 ? " color=yes" : "") +
                 (i % 4 == 0 ? " back=blank" : "") + "\n";
    const std::string all =
        "\"swdeskew\":1,\"swcrop\":1,\"remove-blankpage\":7,\"autocolordetect\":1,\"borderfill\":4,"
        "\"remove-background\":1,\"character-enhancement\":1,\"autodensity\":1,\"contrast\":10,\"brightness\":5,"
        "\"gamma\":1.2,\"thumbnail\":1,\"imagefmt\":\"png\"";
    std::vector<std::vector<Report>> runs;
    std::vector<std::vector<std::string>> contents;
    for (int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        for (auto &n : ListFolder(out_)) unlink((out_ + "/" + n).c_str());
        ASSERT_EQ(Scan(Device("Sheetfed Duplex", pages),
                       Props(all + ",\"multi-thread\":" + std::to_string(workers), "Sheetfed-Duplex")), 0);
        auto r = recorder().snapshot();
        ASSERT_EQ(r.size(), 20u) << "every side is reported once";
        std::vector<std::string> files;
        std::vector<int> sides;
        std::string names;
        int number = 0;
        for (size_t i = 0; i < r.size(); ++i) {
            EXPECT_EQ(r[i].counter, (int)i + 1);
            bool blank_back = (i % 2 == 1) && ((i / 2 + 1) % 4 == 0);
            if (HasSlot(212) && blank_back) {
                EXPECT_EQ(r[i].status, 301) << "side " << i + 1;
                continue;
            }
            ASSERT_EQ(r[i].status, 300) << "side " << i + 1;
            EXPECT_EQ(r[i].file, PageFile(out_, ++number, "png"));
            files.push_back(sdktest::ReadFile(r[i].file));
            sides.push_back((int)i + 1);
            names += " " + r[i].file;
        }
        // One reader for all pages (a program start per page costs a loaded machine dearly).
        std::string sizes;
        ASSERT_EQ(RunTool("identify -format '%w %h\\n'" + names, &sizes), 0);
        std::istringstream lines(sizes);
        for (int side : sides) {
            int width = 0, height = 0;
            ASSERT_TRUE(lines >> width >> height) << "side " << side << ": " << sizes;
            // A card (85.6 x 54 mm, 506 x 319 at 150 dpi) cut free of its 6 mm of
            // backing: never larger, and not larger than a straight card (turned
            // by 2 degrees its box would be 517 x 336).
            EXPECT_LE(width, 506 + 4) << "side " << side;
            EXPECT_LE(height, 319 + 4) << "side " << side;
            EXPECT_GE(width, 506 * 0.92) << "side " << side;
            EXPECT_GE(height, 319 * 0.92) << "side " << side;
        }
        runs.push_back(r);
        contents.push_back(files);
    }
    ASSERT_EQ(contents[0].size(), contents[1].size());
    for (size_t i = 0; i < contents[0].size(); ++i)
        EXPECT_TRUE(contents[0][i] == contents[1][i]) << "page " << i + 1 << " differs between one and four workers";
}

}  // namespace
