// Searchable documents of scanned batches: text pages rendered in DejaVu Sans
// (and one Chinese page), scanned from the simulated scanner, merged with
// recognition and read back by independent readers, beside Tesseract run
// directly on the same page files.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include "batch_fixture.h"

using namespace batchtest;

namespace {

// Tesseract on its own, on the page file the merge read.
std::string Direct(const std::string &path, const char *lang) {
    tesseract::TessBaseAPI api;
    if (api.Init(nullptr, lang, tesseract::OEM_LSTM_ONLY) != 0) return "";
    Pix *pix = pixRead(path.c_str());
    if (!pix) return "";
    api.SetImage(pix);
    std::unique_ptr<char[]> t(api.GetUTF8Text());
    pixDestroy(&pix);
    return t ? t.get() : "";
}

struct TextPage {
    const char *text;
    int dpi;
    const char *fill;
};

class OcrBatchTest : public SaveFolderTest {
protected:
    // Scans the pages as one batch at `dpi` in `mode`; the saved page names.
    std::vector<std::string> ScanPages(const std::vector<TextPage> &pages, int dpi, const char *mode,
                                       const char *font) {
        std::string scenario =
            "[device]\nmodel = QS100\nbackend = qvxsheet\nbus = 3\naddress = 1\nvendor = quorvex\n"
            "product = 0x3001\nserial = QS-O1\nsources = Sheetfed Front\n";
        for (size_t i = 0; i < pages.size(); ++i) {
            std::string png = work_.file("text" + std::to_string(++rendered_) + ".png");
            std::string cmd = "convert -density " + std::to_string(pages[i].dpi) +
                              " -units PixelsPerInch -background white -fill '" + pages[i].fill + "' -font " + font +
                              " -pointsize 16 label:'" + pages[i].text + "' -bordercolor white -border 80 '" + png +
                              "'";
            EXPECT_EQ(RunTool(cmd), 0) << cmd;
            scenario += "page = image file=" + png + " dpi=" + std::to_string(pages[i].dpi) + "\n";
        }
        UseScenario(scenario);
        EXPECT_EQ(QSS_Init(OnPage), 0);
        SCAN_INFO devices[QSS_MAX_DEVICES] = {};
        EXPECT_EQ(QSS_GetDeviceList(devices), 0);
        EXPECT_EQ(QSS_OpenScanner(devices[0].scanner_name), 0);
        std::string props = "{\"savepath\":\"" + out_ + "\",\"source\":\"Sheetfed-Front\",\"resolution\":" +
                            std::to_string(dpi) + ",\"mode\":\"" + mode +
                            "\",\"imagefmt\":\"jpeg\",\"thumbnail\":0,\"swdeskew\":0,\"filename-format\":\"" +
                            "b" + std::to_string(++batches_) + "-none-4\"}";
        EXPECT_EQ(QSS_SetProperty(props.c_str()), 0);
        recorder().clear();
        EXPECT_EQ(QSS_Scan(), 0);
        std::vector<std::string> names;
        for (auto &r : recorder().snapshot())
            if (r.status == 300) names.push_back(r.file.substr(r.file.rfind('/') + 1));
        EXPECT_EQ(names.size(), pages.size());
        return names;
    }
    // Merges the pages with recognition and compares every page's text.
    void CheckSearchablePdf(const std::vector<TextPage> &pages, const std::vector<std::string> &names,
                            const char *languages, const char *tessLang, bool words) {
        std::string list;
        for (auto &n : names) list += (list.empty() ? "" : ",") + n + ",0";
        std::string out = "doc" + std::to_string(batches_), lang = languages;
        ASSERT_EQ(QSS_MergeImgEx(list.c_str(), out.data(), 12, lang.data(), nullptr, 0), 0);
        std::string pdf = out_ + "/" + out + ".pdf", text;
        EXPECT_EQ(RunTool("qpdf --check '" + pdf + "'"), 0);
        ASSERT_EQ(RunTool("pdfinfo '" + pdf + "'", &text), 0);
        EXPECT_NE(text.find("Pages:           " + std::to_string(pages.size())), std::string::npos) << text;
        ASSERT_EQ(RunTool("pdfimages -list '" + pdf + "'", &text), 0);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), long(pages.size() + 2)) << text;
        ASSERT_EQ(RunTool("pdffonts '" + pdf + "'", &text), 0);
        EXPECT_NE(text.find("GlyphLessFont"), std::string::npos) << text;
        for (size_t i = 0; i < pages.size(); ++i) {
            std::string got;
            RunTool("pdftotext -f " + std::to_string(i + 1) + " -l " + std::to_string(i + 1) + " '" + pdf + "' -",
                    &got);
            std::string want = pages[i].text, direct = Direct(out_ + "/" + names[i], tessLang);
            auto norm = [&](const std::string &s) {
                if (words) return Words(s);
                std::string o;
                for (char c : s)
                    if (c != ' ' && c != '\n' && c != '\f') o += c;
                return o;
            };
            size_t ours = EditDistance(norm(got), norm(want)), theirs = EditDistance(norm(direct), norm(want));
            size_t chars = norm(want).size();
            printf("page %zu (%d dpi): %zu characters, edit distance %zu (accuracy %.1f %%), Tesseract alone %zu\n",
                   i + 1, pages[i].dpi, chars, ours, 100.0 * (1.0 - double(ours) / double(chars)), theirs);
            EXPECT_LE(ours, theirs) << "page " << i + 1 << ": " << got;
            EXPECT_LE(ours * 20, chars) << "page " << i + 1 << ": " << got;
        }
    }
    int rendered_ = 0, batches_ = 0;
};

const char *kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

TEST_F(OcrBatchTest, GrayPagesAt300Dpi) {
    std::vector<TextPage> pages = {{"The quick brown fox jumps\nover the lazy dog", 300, "black"},
                                   {"Pack my box with five\ndozen liquor jugs", 300, "black"},
                                   {"Sphinx of black quartz,\njudge my vow", 300, "black"},
                                   {"How vexingly quick daft\nzebras jump", 300, "black"},
                                   {"Invoice 2026-12 total\n1234.56 due in 30 days", 300, "black"}};
    auto names = ScanPages(pages, 300, "gray", kSans);
    CheckSearchablePdf(pages, names, "English", "eng", true);
    // Two of the pages as a text document.
    std::string list = names[0] + ",0," + names[1] + ",0";
    std::string out = "text", lang = "English";
    ASSERT_EQ(QSS_MergeImgEx(list.c_str(), out.data(), 10, lang.data(), nullptr, 0), 0);
    std::string txt;
    ASSERT_EQ(RunTool("cat '" + out_ + "/text_OCR.txt'", &txt), 0);
    EXPECT_NE(Words(txt).find("pack my box with five dozen liquor jugs"), std::string::npos) << txt;
}

TEST_F(OcrBatchTest, ColourPagesAt200Dpi) {
    std::vector<TextPage> pages = {{"Bright vixens jump;\ndozy fowl quack", 200, "navy"},
                                   {"Quick wafting zephyrs\nvex bold Jim", 200, "darkgreen"},
                                   {"The five boxing wizards\njump quickly", 200, "maroon"},
                                   {"Jackdaws love my big\nsphinx of quartz", 200, "black"}};
    auto names = ScanPages(pages, 200, "color", kSans);
    CheckSearchablePdf(pages, names, "English", "eng", true);
}

TEST_F(OcrBatchTest, ChinesePage) {
    std::vector<TextPage> pages = {{"扫描文档识别测试\n中华人民共和国", 300, "black"}};
    auto names = ScanPages(pages, 300, "gray", "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc");
    CheckSearchablePdf(pages, names, "ChinesePRC", "chi_sim", false);
}

}  // namespace
