// Page cleaning through QSS_SetProperty and QSS_Scan on the simulated
// scanner: pages turned level by their text (deskew by content, and as the
// last fallback of the deskew where no page edge shows), punch holes
// removed and red print cleaned. Skew is measured back with Leptonica, pixels with ImageMagick.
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
    // The reports of one scan (200 dpi, colour and PNG unless given) with the extra settings.
    std::vector<Report> Scan(const std::string &pages, const std::string &extra, const std::string &mode = "color",
                             const std::string &format = "png") {
        UseScenario(Feeder(pages));
        EXPECT_EQ(QSS_Init(OnPage), 0);
        SCAN_INFO devices[QSS_MAX_DEVICES] = {};
        EXPECT_EQ(QSS_GetDeviceList(devices), 0);
        EXPECT_EQ(QSS_OpenScanner(devices[0].scanner_name), 0);
        // An empty mode leaves it to the extra settings, in their order.
        const std::string mode_key = mode.empty() ? "" : "\"mode\":\"" + mode + "\",";
        std::string props = "{\"savepath\":\"" + out_ + "\",\"source\":\"Sheetfed-Front\",\"resolution\":200," +
                            mode_key + "\"imagefmt\":\"" + format + "\","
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

std::string Identify(const std::string &file, const std::string &format) {
    std::string out;
    EXPECT_EQ(RunTool("identify -format '" + format + "' '" + file + "'", &out), 0) << out;
    return out;
}

TEST_F(CleanupTest, RedPrintScansInColourAndCleans) {
    // A gray request with red-print cleaning scans in colour. A page with a
    // red stamp keeps pure red beside black and white; a page without red
    // becomes 1-bit where the format can hold it, and stays colour in PNG.
    // What the file stores, not what its pixels look like: colour type 2 of
    // PNG is RGB; the TIFF page is 1 bit deep.
    struct Case {
        std::string page, format, query, stored;
        bool red;
    } cases[] = {
        {pagekinds::MakeColourCase(PageDir(), "stamp", 200), "png", "%[png:IHDR.color-type-orig]", "2", true},
        {pagekinds::MakeColourCase(PageDir(), "letter", 200), "multi-tif", "%z %[type]", "1 Bilevel", false},
        {pagekinds::MakeColourCase(PageDir(), "letter", 200), "png", "%[png:IHDR.color-type-orig]", "2", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.page + " " + c.format);
        recorder().clear();
        auto reports = Scan(ImagePage(c.page, 0, 0, kPaper), "\"swdeskew\":0,\"redtypedoc-enhancement\":1", "gray",
                            c.format);
        ASSERT_FALSE(reports.empty());
        std::string file = reports.back().file;
        if (c.format == "multi-tif") file = out_ + "/" + file.substr(file.rfind('/') + 1);
        ASSERT_EQ(reports[0].status, 300) << file;
        EXPECT_EQ(Identify(file, c.query), c.stored);
        // Share of pure red and of black-or-white pixels.
        std::string red, plain;
        ASSERT_EQ(RunTool("convert '" + file + "' -fill black +opaque 'rgb(255,0,0)' -fill white -opaque 'rgb(255,0,0)' "
                          "-format '%[fx:mean*1000000]' info:", &red), 0);
        ASSERT_EQ(RunTool("convert '" + file + "' -fill white -opaque black -opaque 'rgb(255,0,0)' -fill black "
                          "+opaque white -format '%[fx:mean]' info:", &plain), 0);
        if (c.red)
            EXPECT_GT(std::stod(red), 200.0) << "pure red per million";
        else
            EXPECT_EQ(std::stod(red), 0.0);
        EXPECT_GT(std::stod(plain), 0.9) << "black, white or red";
        QSS_DeInit();
    }
}

TEST_F(CleanupTest, RedPrintOfAGrayScanIsReportedAndThePageKept) {
    // Gray asked for after the red-print setting: the scan is gray, the
    // cleaning fails (-276) and the page is saved as scanned.
    auto reports = Scan(ImagePage(pagekinds::MakeColourCase(PageDir(), "stamp", 200), 0, 0, kPaper),
                        "\"swdeskew\":0,\"redtypedoc-enhancement\":1,\"mode\":\"gray\"", "");
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].status, -276);
    EXPECT_EQ(reports[1].status, 300);
    EXPECT_EQ(Identify(reports[1].file, "%[png:IHDR.color-type-orig]"), "0");
}

}  // namespace
