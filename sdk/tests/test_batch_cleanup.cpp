// Page cleaning through QSS_SetProperty and QSS_Scan on the simulated
// scanner: pages turned level by their text (deskew by content, and as the
// last fallback of the deskew where no page edge shows) and punch holes
// removed. Skew is measured back with Leptonica, pixels with ImageMagick.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "batch_fixture.h"
#include "page_kinds.h"
#include "text_skew.h"

using namespace batchtest;

namespace {

const std::string kPaper = "246,245,241";

// The A4 letter with its print turned by `deg` on the paper itself (a crooked copy).
std::string CrookedLetter(double deg) {
    const std::string src = pagekinds::Make(PageDir(), pagekinds::Kinds()[0], 200);
    const std::string out = PageDir() + "/a4text_200_print" + std::to_string(int(deg * 10)) + ".png";
    if (std::filesystem::exists(out)) return out;
    char cmd[512];
    snprintf(cmd, sizeof cmd, "convert '%s' -background 'rgb(%s)' -rotate %.2f -gravity center -extent %dx%d",
             src.c_str(), kPaper.c_str(), deg, pagekinds::Px(210, 200), pagekinds::Px(297, 200));
    return pagekinds::Publish(cmd, out);
}

class CleanupTest : public SaveFolderTest {
protected:
    // The reports of one scan (colour, 200 dpi, PNG) with the extra settings.
    std::vector<Report> Scan(const std::string &pages, const std::string &extra) {
        UseScenario(Feeder(pages));
        EXPECT_EQ(QSS_Init(OnPage), 0);
        SCAN_INFO devices[QSS_MAX_DEVICES] = {};
        EXPECT_EQ(QSS_GetDeviceList(devices), 0);
        EXPECT_EQ(QSS_OpenScanner(devices[0].scanner_name), 0);
        std::string props = "{\"savepath\":\"" + out_ +
                            "\",\"source\":\"Sheetfed-Front\",\"resolution\":200,\"mode\":\"color\",\"imagefmt\":\"png\","
                            "\"thumbnail\":0,\"filename-format\":\"pg-none-4\"," +
                            extra + "}";
        EXPECT_EQ(QSS_SetProperty(props.c_str()), 0);
        EXPECT_EQ(QSS_Scan(), 0);
        return recorder().snapshot();
    }
};

TEST_F(CleanupTest, TextTurnsThePageLevel) {
    // 1: the paper fills the scan window, turned by 4 degrees: no edge shows,
    //    and the deskew's last fallback turns it by its text (no -299).
    // 2: a crooked copy (print turned 5 degrees on straight paper) on black:
    //    the edge deskew leaves the print turned, deskew by content levels it.
    struct Case {
        std::string page, settings;
    } cases[] = {
        {ImagePage(pagekinds::Make(PageDir(), pagekinds::Kinds()[0], 200), 4, 0, kPaper), "\"swdeskew\":1"},
        {ImagePage(CrookedLetter(-5), 0, 8, "20"), "\"deskewbycontent\":1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.settings);
        recorder().clear();
        auto reports = Scan(c.page, c.settings);
        ASSERT_EQ(reports.size(), 1u) << "first report " << (reports.empty() ? 0 : reports[0].status);
        EXPECT_EQ(reports[0].status, 300);
        const double skew = testpages::TextSkewOf(reports[0].file);
        ASSERT_FALSE(std::isnan(skew)) << "no text lines found in " << reports[0].file;
        EXPECT_LE(std::fabs(skew), 1.0);
        QSS_DeInit();
    }
}

TEST_F(CleanupTest, PunchHolesGo) {
    // Two holes 12 mm from the left edge, 40 mm above and below the middle.
    const std::string file = pagekinds::MakeNearBlank(PageDir(), "two punch holes");
    auto reports = Scan(ImagePage(file, 0, 0, kPaper), "\"swdeskew\":0,\"remove-punchhole\":1");
    ASSERT_EQ(reports.size(), 1u);
    const int x = pagekinds::Px(12, 200), mid = pagekinds::Px(297, 200) / 2;
    for (int cy : {mid - pagekinds::Px(40, 200), mid + pagekinds::Px(40, 200)}) {
        std::string mean;
        const std::string cmd = "convert '" + reports[0].file + "' -crop 30x30+" + std::to_string(x - 15) + "+" +
                                std::to_string(cy - 15) + " -colorspace gray -format '%[fx:int(mean*255)]' info:";
        ASSERT_EQ(RunTool(cmd, &mean), 0) << mean;
        EXPECT_GT(std::stoi(mean), 220) << "hole at " << cy;
    }
}

}  // namespace
