// The page pipeline with the demo's settings (deskew 1, crop 1, blank pages
// removed at level 7, colour detection) on every backing: office pages drawn
// with DejaVu Sans, placed tilted on black, gray, light-gray and blue backing
// by the simulated scanner, and read back with identify.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "batch_fixture.h"
#include "page_kinds.h"

using namespace batchtest;

namespace {

const pagekinds::Kind &KindOf(const std::string &name) {
    for (const auto &k : pagekinds::Kinds())
        if (name == k.name) return k;
    return pagekinds::Kinds()[0];
}

struct Saved {
    int status = 0;
    std::string file;
    int w = 0, h = 0;
    std::string type;  // identify's %[type]
};

class PagesTest : public SaveFolderTest {
protected:
    // Scans the pages with the demo's settings at 150 dpi in colour (the
    // per-backing tables at 200 and 300 dpi are the benchmarks'); the final
    // report of each page and every -299 seen.
    std::vector<Saved> Scan(const std::string &pages, int *deskew_failures, const std::string &extra = "") {
        UseScenario(Feeder(pages));
        EXPECT_EQ(QSS_Init(OnPage), 0);
        SCAN_INFO devices[QSS_MAX_DEVICES] = {};
        EXPECT_EQ(QSS_GetDeviceList(devices), 0);
        EXPECT_EQ(QSS_OpenScanner(devices[0].scanner_name), 0);
        std::string props = "{\"savepath\":\"" + out_ +
                            "\",\"source\":\"Sheetfed-Front\",\"resolution\":150,\"mode\":\"color\",\"imagefmt\":\"png\","
                            "\"thumbnail\":0,\"filename-format\":\"pg-none-4\",\"swdeskew\":1,\"swcrop\":1,"
                            "\"remove-blankpage\":7,\"autocolordetect\":1" +
                            extra + "}";
        EXPECT_EQ(QSS_SetProperty(props.c_str()), 0);
        EXPECT_EQ(QSS_Scan(), 0);
        std::vector<Saved> res;
        *deskew_failures = 0;
        for (const Report &r : recorder().snapshot()) {
            if (r.status == QVXSS_ERRCODE_CB_STATUS_IL_AUTO_DESKEW_EX_FAIL) {
                ++*deskew_failures;
                continue;
            }
            Saved s;
            s.status = r.status;
            s.file = r.file;
            if (!r.file.empty()) {
                std::string out;
                if (RunTool("identify -format '%w %h %[type]' '" + r.file + "'", &out) == 0) {
                    char type[64] = "";
                    if (sscanf(out.c_str(), "%d %d %63s", &s.w, &s.h, type) == 3) s.type = type;
                }
            }
            res.push_back(s);
        }
        return res;
    }
};

double Mm(int px) { return px * 25.4 / 150; }

TEST_F(PagesTest, DeskewAndCropFindThePageOnEveryBacking) {
    // A4 at 7 degrees in 10 mm of backing, and an ID card whose header band is
    // darker than a light backing: cut to the page less 1.2 mm a side.
    struct Case {
        const char *backing, *kind;
        double skew;
    } cases[] = {{"20", "a4text", 7}, {"65", "a5text", -7}, {"215", "idcard", 2.5}, {"40,60,140", "form", -0.3}};
    std::string pages;
    for (const Case &c : cases) pages += ImagePage(pagekinds::Make(PageDir(), KindOf(c.kind), 200), c.skew, 10, c.backing);
    int failed = 0;
    auto saved = Scan(pages, &failed);
    EXPECT_EQ(failed, 0) << "pages kept whole and skewed";
    ASSERT_EQ(saved.size(), std::size(cases));
    for (size_t i = 0; i < saved.size(); ++i) {
        const pagekinds::Kind &k = KindOf(cases[i].kind);
        SCOPED_TRACE(std::string(cases[i].kind) + " on " + cases[i].backing);
        EXPECT_EQ(saved[i].status, 300);
        EXPECT_NEAR(Mm(saved[i].w), k.w_mm - 2.4, 1.0);
        EXPECT_NEAR(Mm(saved[i].h), k.h_mm - 2.4, 1.0);
    }
}

TEST_F(PagesTest, PaperFillingTheWindowIsKeptWholeAndNeverRemoved) {
    // No backing shows: no page edge, -299, the page saved as scanned; its
    // blank verdict never removes it.
    int failed = 0;
    auto saved = Scan("page = blank size=A6\n", &failed);
    EXPECT_EQ(failed, 1);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].status, QVXSS_ERRCODE_CB_STATUS_BLANK_PAGE_DETECTED);
    EXPECT_NEAR(Mm(saved[0].w), 105, 1.0);
}

TEST_F(PagesTest, ReceiptOnBlueIsJudgedCroppedAndSaved) {
    // 80 x 200 mm, 25 lines and a barcode, at 10 degrees: uncropped, the blue
    // backing around it made it blank.
    int failed = 0;
    auto saved = Scan(ImagePage(pagekinds::Make(PageDir(), KindOf("receipt"), 200), 10, 12, "40,60,140"), &failed);
    EXPECT_EQ(failed, 0);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].status, 300);
    EXPECT_NEAR(Mm(saved[0].w), 80 - 2.4, 1.0);
}

TEST_F(PagesTest, ColourIsJudgedOnTheFoundPage) {
    struct Case {
        std::string file;
        const char *backing, *what, *type;
    } cases[] = {
        {pagekinds::MakeColourCase(PageDir(), "letter", 200), "40,60,140", "black text on blue", "Bilevel"},
        {pagekinds::MakeColourCase(PageDir(), "letter", 200), "15", "black text on black", "Bilevel"},
        {pagekinds::Make(PageDir(), KindOf("logo"), 200), "40,60,140", "logo", "TrueColor"},
        {pagekinds::MakeColourCase(PageDir(), "stamp", 200), "40,60,140", "red stamp", "TrueColor"},
        {pagekinds::MakeColourCase(PageDir(), "highlight", 200), "215", "yellow highlight", "TrueColor"},
        {pagekinds::MakeColourCase(PageDir(), "grayphoto", 200), "65", "gray photo", "Grayscale"},
    };
    std::string pages;
    for (const Case &c : cases) pages += ImagePage(c.file, 1.5, 8, c.backing);
    int failed = 0;
    auto saved = Scan(pages, &failed);
    EXPECT_EQ(failed, 0);
    ASSERT_EQ(saved.size(), std::size(cases));
    for (size_t i = 0; i < saved.size(); ++i) EXPECT_EQ(saved[i].type, cases[i].type) << cases[i].what;
}

TEST_F(PagesTest, NearBlankPagesAtTheDemoLevel) {
    // Level 7: noise, dust, streaks and faint show-through go (301); a page
    // with a word, a line or a signature stays.
    const std::vector<std::string> names = {"noise sigma 9", "60 specks, 4 fibres", "three streaks", "show-through 12",
                                            "10-pt note", "7-pt word", "signature", "light-gray line"};
    std::string pages;
    for (size_t i = 0; i < names.size(); ++i)
        pages += "page = image file=" + pagekinds::MakeNearBlank(PageDir(), names[i]) + " dpi=200 skew=" +
                 std::to_string(0.3 + 0.2 * double(i)) + " margin=6 backing=" + (i % 2 ? "215" : "40") + "\n";
    int failed = 0;
    auto saved = Scan(pages, &failed);
    EXPECT_EQ(failed, 0);
    ASSERT_EQ(saved.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        if (pagekinds::HoldsWriting(names[i]))
            EXPECT_NE(saved[i].status, QVXSS_ERRCODE_CB_STATUS_IL_REMOVE_BLANK_PAGE_SUCCESS) << names[i];
        else
            EXPECT_EQ(saved[i].status, QVXSS_ERRCODE_CB_STATUS_IL_REMOVE_BLANK_PAGE_SUCCESS) << names[i];
    }
}

}  // namespace
