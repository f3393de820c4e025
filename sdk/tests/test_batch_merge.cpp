// Page merging through the exported functions: PDFs of a batch and of page
// lists checked with qpdf, pdfinfo and pdfimages; names kept inside the save
// folder; failures keep their pages.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "batch_test_util.h"
#include "sdk_api_fixture.h"
#include "zuvedezo.h"

using namespace batchtest;

namespace {

// Output and exit status of a command line built from fixed words and paths
// the test made itself.
int RunTool(const std::string &cmd, std::string *out = nullptr) {
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int st = pclose(p);
    if (out) *out = text;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

struct PdfPage {
    double w, h;
};

std::vector<PdfPage> PdfPages(const std::string &pdf) {
    std::string text;
    std::vector<PdfPage> pages;
    if (RunTool("pdfinfo -f 1 -l 999 '" + pdf + "'", &text) != 0) return pages;
    size_t pos = 0;
    while ((pos = text.find(" size: ", pos)) != std::string::npos) {
        PdfPage p{};
        if (sscanf(text.c_str() + pos, " size: %lf x %lf", &p.w, &p.h) == 2) pages.push_back(p);
        ++pos;
    }
    return pages;
}

int DctImages(const std::string &pdf) {
    std::string text;
    if (RunTool("pdfimages -list '" + pdf + "'", &text) != 0) return -1;
    int n = 0;
    for (size_t pos = 0; (pos = text.find(" jpeg ", pos)) != std::string::npos; ++pos) ++n;
    return n;
}

void WriteJpeg(const std::string &path, int w, int h) {
    std::vector<uint8_t> rows(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t *p = &rows[(size_t(y) * w + x) * 3];
            p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x ^ y);
        }
    IL_IMAGE img = IL_CreateImageFromBuffer(rows.data(), IL_TYPE_RGB24, nullptr, w, w * 3, h, 100, 100, 0, 0, 1, 0);
    ASSERT_NE(img, nullptr);
    uint32_t opts[2] = {0, 85};
    ASSERT_EQ(IL_Save(path.c_str(), IL_FORMAT_JPEG, opts, img, nullptr, nullptr), 0);
    IL_FreeImage(img);
}

class MergeTest : public sdktest::SdkTest {
protected:
    void SetUp() override {
        SdkTest::SetUp();
        recorder().clear();
        out_ = work_.file("out");
        mkdir(out_.c_str(), 0755);
    }
    void TearDown() override {
        recorder().clear();
        SdkTest::TearDown();
    }
    void Open(const std::string &pages, const std::string &extra = "") {
        UseScenario("[device]\nmodel = QS100\nbackend = qvxsheet\nbus = 3\naddress = 1\nvendor = quorvex\n"
                    "product = 0x3001\nserial = QS-M1\nsources = Sheetfed Front\n" +
                    pages);
        ASSERT_EQ(QSS_Init(OnPage), 0);
        SCAN_INFO devices[QSS_MAX_DEVICES] = {};
        ASSERT_EQ(QSS_GetDeviceList(devices), 0);
        ASSERT_EQ(QSS_OpenScanner(devices[0].scanner_name), 0);
        std::string j = "{\"savepath\":\"" + out_ +
                        "\",\"source\":\"Sheetfed-Front\",\"resolution\":150,\"mode\":\"color\",\"thumbnail\":1,"
                        "\"swdeskew\":0,\"filename-format\":\"pg-none-4\"" +
                        (extra.empty() ? "" : "," + extra) + "}";
        ASSERT_EQ(QSS_SetProperty(j.c_str()), 0);
    }
    int Merge(const char *list, const char *out, int format, int flag = 1) {
        std::string o(out);
        char lang[1] = "";
        return QSS_MergeImgEx(list, o.data(), format, lang, nullptr, flag);
    }
    std::string out_;
};

TEST_F(MergeTest, PdfBatchHoldsThePagesInPageOrder) {
    // Page 1 is large and finishes last; the document must still start with it.
    Open("page = generated size=A4 color=yes seed=1\npage = generated size=Card seed=2\n"
         "page = generated size=Card seed=3\n",
         "\"imagefmt\":\"pdf\",\"multi-thread\":4");
    ASSERT_EQ(QSS_Scan(), 0);
    auto reports = recorder().snapshot();
    ASSERT_EQ(reports.size(), 1u) << "pdf pages are reported by the merge only";
    std::string pdf = out_ + "/pg-0001.pdf";
    EXPECT_EQ(reports[0].status, 302);
    EXPECT_EQ(reports[0].effective, 3);
    EXPECT_EQ(reports[0].file, pdf);
    EXPECT_EQ(RunTool("qpdf --check '" + pdf + "'"), 0);
    auto pages = PdfPages(pdf);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_GT(pages[0].h, 2 * pages[1].h) << "the A4 page is not first";
    EXPECT_NEAR(pages[1].w, pages[2].w, 1.0);
    EXPECT_EQ(DctImages(pdf), 3);
    // The merge used up the pages and its work folder.
    for (auto &n : ListFolder(out_)) EXPECT_EQ(n, "pg-0001.pdf");
}

TEST_F(MergeTest, MultiPdfBatchWritesOneDocumentPerPage) {
    Open("page = generated size=Card seed=1\npage = generated size=Card seed=2\n", "\"imagefmt\":\"multi-pdf\"");
    ASSERT_EQ(QSS_Scan(), 0);
    for (const char *name : {"pg-0001.pdf", "pg-0002.pdf"}) {
        std::string pdf = out_ + "/" + name;
        EXPECT_EQ(RunTool("qpdf --check '" + pdf + "'"), 0) << name;
        EXPECT_EQ(PdfPages(pdf).size(), 1u) << name;
    }
    int merged = 0;
    for (auto &r : recorder().snapshot()) merged += r.status == 302;
    EXPECT_EQ(merged, 2);
}

TEST_F(MergeTest, PageListBecomesPdfWithTurnedPages) {
    Open("page = generated size=Card\n");
    WriteJpeg(out_ + "/a.jpg", 200, 100);
    WriteJpeg(out_ + "/b.jpg", 200, 100);
    ASSERT_EQ(Merge("a.jpg,0,b.jpg,90", "doc", 4, 0), 0);
    std::string pdf = out_ + "/doc.pdf";
    EXPECT_EQ(RunTool("qpdf --check '" + pdf + "'"), 0);
    auto pages = PdfPages(pdf);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_GT(pages[0].w, pages[0].h);
    EXPECT_LT(pages[1].w, pages[1].h) << "page 2 was not turned";
    EXPECT_EQ(DctImages(pdf), 2);
    EXPECT_TRUE(Exists(out_ + "/a.jpg")) << "flag 0 keeps the pages";
    EXPECT_FALSE(Exists(out_ + "/.doc")) << "work folder left behind";
    auto reports = recorder().snapshot();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, 302);
    EXPECT_EQ(reports[0].effective, 2);
}

TEST_F(MergeTest, TiffMergeAppendsEveryPage) {
    Open("page = generated size=Card\n");
    WriteJpeg(out_ + "/a.jpg", 120, 80);
    WriteJpeg(out_ + "/b.jpg", 120, 80);
    ASSERT_EQ(Merge("a.jpg,0,b.jpg,0", "all", 8), 0);
    std::string text;
    ASSERT_EQ(RunTool("tiffinfo '" + out_ + "/all.tif'", &text), 0);
    size_t dirs = 0;
    for (size_t pos = 0; (pos = text.find("TIFF Directory", pos)) != std::string::npos; ++pos) ++dirs;
    EXPECT_EQ(dirs, 2u);
    EXPECT_FALSE(Exists(out_ + "/a.jpg")) << "flag 1 uses the pages up";
}

TEST_F(MergeTest, FailedMergesReportAndKeepTheirPages) {
    Open("page = generated size=Card\n");
    WriteJpeg(out_ + "/a.jpg", 120, 80);
    sdktest::WriteFile(out_ + "/bad.jpg", "not an image");
    struct Case {
        const char *list;
        int format, result, status;
    } cases[] = {{"a.jpg,0,missing.jpg,0", 4, -100, -281},
                 {"a.jpg,0,bad.jpg,90", 4, -100, -283},
                 {"a.jpg,0,missing.jpg,0", 3, -100, -287},
                 {"a.jpg,0,bad.jpg,0", 8, -100, -287}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.list) + " format " + std::to_string(c.format));
        recorder().clear();
        EXPECT_EQ(Merge(c.list, "doc", c.format), c.result);
        auto reports = recorder().snapshot();
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().status, c.status);
        EXPECT_TRUE(Exists(out_ + "/a.jpg")) << "a failed merge lost its pages";
        EXPECT_FALSE(Exists(out_ + "/doc.pdf"));
        EXPECT_FALSE(Exists(out_ + "/doc.tif"));
        EXPECT_FALSE(Exists(out_ + "/.doc"));
    }
}

TEST_F(MergeTest, NamesOutsideTheSaveFolderAndEmptyListsAreRefused) {
    Open("page = generated size=Card\n");
    WriteJpeg(out_ + "/a.jpg", 60, 40);
    struct Case {
        const char *list, *out;
        int format, result;
    } cases[] = {{"a.jpg,0", "../doc", 4, -84},     {"a.jpg,0", "sub/doc", 4, -84},
                 {"../a.jpg,0", "doc", 4, -84},     {"a.jpg,0", "", 4, -84},
                 {"", "doc", 4, -87},               {"a.jpg,0", "../doc", 3, -84}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.list) + " -> " + c.out);
        EXPECT_EQ(Merge(c.list, c.out, c.format), c.result);
    }
    EXPECT_TRUE(recorder().snapshot().empty());
    EXPECT_TRUE(Exists(out_ + "/a.jpg"));
    EXPECT_EQ(QSS_MergeImgEx(nullptr, nullptr, 4, nullptr, nullptr, 1), -84);
}

TEST_F(MergeTest, OfdDocumentsFailAndKeepThePages) {
    Open("page = generated size=Card\n");
    WriteJpeg(out_ + "/a.jpg", 60, 40);
    EXPECT_EQ(Merge("a.jpg,0", "doc", 5), -100);
    auto reports = recorder().snapshot();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, -283);
    EXPECT_TRUE(Exists(out_ + "/a.jpg"));
}

}  // namespace

namespace {

// Full text: each page of a batch gets "<page>_OCR.txt" beside it.
TEST_F(MergeTest, FullTextBatchWritesTheTextOfEveryPage) {
    const char *lines[] = {"The quick brown fox", "jumps over the lazy dog", "Pack my box with jugs"};
    std::string pages;
    for (int i = 0; i < 3; ++i) {
        std::string png = work_.file("text" + std::to_string(i) + ".png");
        ASSERT_EQ(RunTool("convert -density 300 -units PixelsPerInch -background white -fill black -font "
                          "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf -pointsize 16 label:'" +
                          std::string(lines[i]) + "' -bordercolor white -border 90 '" + png + "'"),
                  0);
        pages += "page = image file=" + png + " dpi=300\n";
    }
    Open(pages, "\"resolution\":300,\"mode\":\"gray\",\"recognize-type\":\"fulltext\",\"recognize-lang\":\"en-us\"");
    ASSERT_EQ(QSS_Scan(), 0);
    for (int i = 0; i < 3; ++i) {
        char name[64];
        snprintf(name, sizeof name, "/pg-%04d_OCR.txt", i + 1);
        std::string txt = out_ + name;
        // The recognition thread works behind the batch; wait for its file.
        for (int tries = 0; tries < 600 && !Exists(txt); ++tries) usleep(50 * 1000);
        ASSERT_TRUE(Exists(txt)) << txt;
        std::string text;
        for (int tries = 0; tries < 200; ++tries) {
            FILE *f = fopen(txt.c_str(), "r");
            text.clear();
            if (f) {
                char buf[512];
                size_t n;
                while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
                fclose(f);
            }
            if (!text.empty()) break;
            usleep(50 * 1000);
        }
        std::string expect = Words(lines[i]);
        EXPECT_EQ(Words(text), expect) << txt;
    }
    EXPECT_EQ(QSS_CloseScanner(), 0);
    // Raw pages are gone at debug level 0; processed pages and texts stay.
    for (auto &n : ListFolder(out_)) EXPECT_EQ(n.find(".pnm"), std::string::npos) << n;
}

}  // namespace
