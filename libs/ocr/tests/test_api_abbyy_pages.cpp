/* Engine 8 over the stand-in engine on rendered pages: strings, tables,
 * cards, characters, words, files and structured results. */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "abbyy_test_util.h"
#include "ocr_test_util.h"

using namespace ocrtest;

namespace {

const char kFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class AbbyyPages : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_NE(Lib().h, nullptr);
        dir_ = TempFolder("abbyy");
        text_ = dir_ + "/text.png";
        ASSERT_TRUE(RenderText(text_, {"The quick brown fox", "jumps over the lazy dog"}));
        /* "Title" over a ruled 2 x 2 table at 300 dpi, JPEG-compressed */
        table_ = dir_ + "/table.jpg";
        std::string draw = "-draw \"text 150,150 'Title'\" -draw \"text 260,340 'a'\" -draw \"text 760,340 'b'\""
                           " -draw \"text 260,540 'c'\" -draw \"text 760,540 'd'\"";
        std::string rules = "-stroke black -strokewidth 5 -draw \"line 100,220 1100,220\" -draw \"line 100,420 1100,420\""
                            " -draw \"line 100,620 1100,620\" -draw \"line 100,220 100,620\""
                            " -draw \"line 600,220 600,620\" -draw \"line 1100,220 1100,620\"";
        Shell("convert -size 1240x760 -density 300 -units PixelsPerInch xc:white -font " + std::string(kFont) +
              " -pointsize 24 " + draw + " " + rules + " -quality 90 " + table_);
        ASSERT_TRUE(FileExists(table_));
        card_ = dir_ + "/card.png";
        ASSERT_TRUE(RenderText(card_, {"Anna Berg", "Sales Manager", "Phone: 555 0134", "anna.berg@example.com",
                                       "www.example.com"}));
    }
    void SetUp() override { ASSERT_EQ(StartAbbyy(), 0); }
    void TearDown() override { Lib().ZEQTerminateEngine(); }
    static std::string dir_, text_, table_, card_;
};
std::string AbbyyPages::dir_, AbbyyPages::text_, AbbyyPages::table_, AbbyyPages::card_;

const std::string kExpected = "the quick brown fox jumps over the lazy dog";

/* The middle of the first blank band (12 rows or more) between two text lines. */
int LineGap(const Pixels &p) {
    bool ink = false;
    int start = -1;
    for (int y = 0; y < p.info.height; ++y) {
        bool blank = true;
        for (int x = 0; x < p.info.width && blank; ++x) blank = p.px[size_t(y) * p.info.bytesPerLine + x] > 128;
        if (!blank && start >= 0 && y - start >= 12) return (start + y) / 2;
        if (!blank) {
            ink = true;
            start = -1;
        } else if (ink && start < 0) {
            start = y;
        }
    }
    return p.info.height / 2;
}

}  // namespace

TEST_F(AbbyyPages, StringsOfRegionsAndTables) {
    Pixels p = ReadPixels(text_, 8);
    char out[512] = {};
    ZEQOCR_OPTIONS o{};
    o.size = sizeof o;
    ASSERT_EQ(Lib().ZEQImage2StringEx(8, p.px.data(), &p.info, "English", nullptr, &o, out, sizeof out), 0);
    EXPECT_EQ(Normalise(out), kExpected);
    /* the first line's half, given reversed */
    ZEQOCR_RECT top{p.info.width - 1, LineGap(p), 0, 0};
    ASSERT_EQ(Lib().ZEQImage2String(8, p.px.data(), &p.info, 0, &top, out, sizeof out), 0);
    EXPECT_EQ(Normalise(out), "the quick brown fox");

    Pixels t = ReadPixels(table_, 24);
    o.stringMode = 1;
    ASSERT_EQ(Lib().ZEQImage2StringEx(8, t.px.data(), &t.info, "English", nullptr, &o, out, sizeof out), 0);
    EXPECT_STREQ(out, "Title\r\na\tb\r\nc\td");
}
