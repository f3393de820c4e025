// Page lists merged and converted through QSS_MergeImg / QSS_MergeImgEx of
// the staged SDK; every output is checked by an independent reader (qpdf,
// pdfinfo, pdfimages, tiffinfo, identify).
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "batch_test_util.h"
#include "sdk_api_fixture.h"
#include "zuvedezo.h"

using namespace batchtest;

namespace {

// Wraps s in single quotes so the shell behind RunTool takes it as one word. A quote inside s
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. An empty s
// still gives '' and so keeps its place as an argument.
std::string Quote(const std::string &s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}


// Fractions matter here: 160 pixels at 200 dpi are 57.6 points.
struct Size {
    double w, h;
};

// Page sizes in points, as pdfinfo prints them.
std::vector<Size> PdfPageSizes(const std::string &pdf) {
    std::string text;
    std::vector<Size> pages;
    // A failed tool gives an empty list, so a caller has to assert the count before it indexes the
    // pages.
    if (RunTool("pdfinfo -f 1 -l 999 " + Quote(pdf), &text) != 0) return pages;
    // With -f and -l pdfinfo prints one "Page N size: W x H pts" line per page. The ++pos steps
    // off the match just read; without it the search would find the same line for ever. Pages past
    // 999 are not listed.
    for (size_t pos = 0; (pos = text.find(" size: ", pos)) != std::string::npos; ++pos) {
        Size s{};
        if (sscanf(text.c_str() + pos, " size: %lf x %lf", &s.w, &s.h) == 2) pages.push_back(s);
    }
    return pages;
}

// One row of the pdfimages table; enc is the encoding inside the PDF, such as "jpeg".
struct PdfImage {
    int w, h;
    std::string enc;
};

// The "image" rows of pdfimages -list: width, height and encoding.
std::vector<PdfImage> PdfImages(const std::string &pdf) {
    std::string text;
    std::vector<PdfImage> images;
    if (RunTool("pdfimages -list " + Quote(pdf), &text) != 0) return images;
    // The table starts with a heading and a dashed rule. Reading begins at the newline that ends
    // the rule; if there is no rule, pos goes to the end of the text and the loop does not run.
    size_t pos = text.find("-----");
    pos = pos == std::string::npos ? text.size() : text.find('\n', pos);
    while (pos != std::string::npos && pos < text.size()) {
        // pos stands on the newline before the row, so the row lies from pos + 1 up to end. A last
        // row without a newline is still read, and end == npos then stops the loop.
        size_t end = text.find('\n', pos + 1);
        std::string line = text.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
        int page, num, w, h, comp, bpc;
        char type[32], color[32], enc[32];
        // All nine leading columns must parse. %31s leaves one byte of each 32-byte buffer for the
        // terminator. The type test drops rows of another kind, such as soft masks, which would
        // otherwise upset the image count.
        if (sscanf(line.c_str(), "%d %d %31s %d %d %31s %d %d %31s", &page, &num, type, &w, &h, color, &comp, &bpc,
                   enc) == 9 &&
            std::string(type) == "image")
            images.push_back({w, h, enc});
        pos = end;
    }
    return images;
}

// "format width height" per frame, as identify reads the file.
std::vector<std::string> Identify(const std::string &file) {
    std::string text;
    std::vector<std::string> frames;
    // The doubled backslash leaves \n for identify to expand, which puts each frame on its own
    // line. A failed run returns no frames, which matches none of the expected lists.
    if (RunTool("identify -format '%m %w %h\\n' " + Quote(file), &text) != 0) return frames;
    size_t start = 0;
    // Empty lines are skipped. Text after the last newline would be dropped, which is why the
    // format string ends in one.
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        if (nl > start) frames.push_back(text.substr(start, nl - start));
    return frames;
}

// Counts the "TIFF Directory" headings, of which tiffinfo prints one per page. -1 marks a file
// that could not be read, as distinct from a count of 0.
int TiffPages(const std::string &tif) {
    std::string text;
    if (RunTool("tiffinfo " + Quote(tif), &text) != 0) return -1;
    int dirs = 0;
    for (size_t pos = 0; (pos = text.find("TIFF Directory", pos)) != std::string::npos; ++pos) ++dirs;
    return dirs;
}

// A colour page of w x h pixels at dpi, written by the image library.
void WritePage(const std::string &path, int w, int h, int dpi = 100, int format = IL_FORMAT_JPEG) {
    // Rows are packed at w * 3 bytes with no padding, the same stride that is passed to the
    // library below. The buffer outlives the image made from it.
    std::vector<uint8_t> rows(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Each channel follows its own gradient and wraps at 256, so x = 100 gives 300 - 256 =
            // 44 in the first one. The page is therefore not a flat colour.
            uint8_t *p = &rows[(size_t(y) * w + x) * 3];
            p[0] = uint8_t(x * 3), p[1] = uint8_t(y * 5), p[2] = uint8_t((x + y) * 7);
        }
    IL_IMAGE img = IL_CreateImageFromBuffer(rows.data(), IL_TYPE_RGB24, nullptr, w, w * 3, h, dpi, dpi, 0, 0, 1, 0);
    // ASSERT_* in a helper returns from the helper alone; the calling test goes on and fails later
    // for lack of the page.
    ASSERT_NE(img, nullptr);
    uint32_t opts[2] = {0, format == IL_FORMAT_JPEG ? 90u : 0u};
    ASSERT_EQ(IL_Save(path.c_str(), format, opts, img, nullptr, nullptr), 0) << path;
    IL_FreeImage(img);
}

// Runs each test against an opened scanner with a fresh save folder. The scanner is needed because
// the folder is set as a property of the session; page and output names given to a merge are
// relative to that folder. A fatal failure in SetUp skips the test body.
class MergeApiTest : public sdktest::SdkTest {
protected:
    void SetUp() override {
        SdkTest::SetUp();
        recorder().clear();
        // The space in the name makes each merge handle a path with a space in it.
        dir_ = work_.file("save folder");
        ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
        UseScenario(
            "[device]\nmodel = QS100\nbackend = qvxsheet\nbus = 3\naddress = 1\nvendor = quorvex\n"
            "product = 0x3001\nserial = QS-M2\nsources = Sheetfed Front\npage = generated size=Card\n");
        // The order counts: initialise, list the devices, open one by its listed name, then set
        // properties.
        ASSERT_EQ(QSS_Init(OnPage), 0);
        SCAN_INFO devices[QSS_MAX_DEVICES] = {};
        ASSERT_EQ(QSS_GetDeviceList(devices), 0);
        ASSERT_EQ(QSS_OpenScanner(devices[0].scanner_name), 0);
        std::string j = "{\"savepath\":\"" + dir_ + "\",\"mode\":\"color\",\"filename-format\":\"pg-none-4\"}";
        ASSERT_EQ(QSS_SetProperty(j.c_str()), 0);
    }
    void TearDown() override {
        recorder().clear();
        SdkTest::TearDown();
    }
    std::string At(const std::string &name) const { return dir_ + "/" + name; }
    // Calls QSS_MergeImgEx with the defaults most tests want. Flag 1 uses up the pages once the
    // merge succeeds; flag 0 leaves them for further merges.
    int Merge(const std::string &list, const std::string &out, int format, const char *lang = "",
              CB_INFO *tmpl = nullptr, int flag = 1) {
        // The API takes the output name and language as writable char pointers, so it gets local
        // copies that live until the call returns.
        std::string o(out), l(lang);
        return QSS_MergeImgEx(list.c_str(), o.data(), format, l.data(), tmpl, flag);
    }
    std::vector<std::string> Listing() const { return ListFolder(dir_); }

    std::string dir_;
};

TEST_F(MergeApiTest, PdfPagesKeepTheirPixelsResolutionAndTurn) {
    WritePage(At("a.jpg"), 300, 200, 100);
    WritePage(At("b.jpg"), 240, 160, 200);
    WritePage(At("c.png"), 100, 50, 100, IL_FORMAT_PNG);
    // A thumbnail is named "th" plus the page's file name, so this one belongs to a.jpg and has to
    // disappear with it. Its content is never decoded, so plain text will do.
    sdktest::WriteFile(At("tha.jpg"), "thumbnail");
    std::string original = sdktest::ReadFile(At("a.jpg"));
    ASSERT_GT(original.size(), 100u);
    std::string list = "a.jpg,0,b.jpg,90,c.png,0";
    char out[] = "doc";
    ASSERT_EQ(QSS_MergeImg(list.c_str(), out, 4, (char *)"", nullptr), 0);

    std::string pdf = At("doc.pdf");
    EXPECT_EQ(RunTool("qpdf --check " + Quote(pdf)), 0);
    auto sizes = PdfPageSizes(pdf);
    ASSERT_EQ(sizes.size(), 3u);
    // Points are pixels * 72 / dpi. Page a: 300 * 72 / 100 = 216 by 144. Page b is turned first,
    // to 160 x 240, and at 200 dpi gives 57.6 x 86.4. Page c: 72 x 36.
    const Size want[] = {{216, 144}, {57.6, 86.4}, {72, 36}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(sizes[i].w, want[i].w, 0.5) << "page " << i + 1;
        EXPECT_NEAR(sizes[i].h, want[i].h, 0.5) << "page " << i + 1;
    }
    auto images = PdfImages(pdf);
    ASSERT_EQ(images.size(), 3u);
    // The turn is made in the pixels, not by a rotation flag on the page: b goes in as 240 x 160
    // and is stored as 160 x 240.
    const int px[][2] = {{300, 200}, {160, 240}, {100, 50}};
    for (int i = 0; i < 3; ++i) {
        // The PNG page ends up as JPEG in the document too.
        EXPECT_EQ(images[i].enc, "jpeg") << "page " << i + 1;
        EXPECT_EQ(images[i].w, px[i][0]) << "page " << i + 1;
        EXPECT_EQ(images[i].h, px[i][1]) << "page " << i + 1;
    }
    // The unturned JPEG page is embedded as it was, not encoded again.
    std::string prefix = work_.file("img");
    // With -j pdfimages writes a JPEG stream out as it stands, so the file can be compared byte
    // for byte with the source page. Limiting it to page 1 makes -000 the only image.
    ASSERT_EQ(RunTool("pdfimages -f 1 -l 1 -j " + Quote(pdf) + " " + Quote(prefix)), 0);
    // Comparing inside EXPECT_TRUE keeps a failure from printing two binary files.
    EXPECT_TRUE(sdktest::ReadFile(prefix + "-000.jpg") == original);
    auto reports = recorder().snapshot();
    // One document makes one report, however many pages it holds: status 302, the page count 3 in
    // effective, and the path of the document.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, 302);
    EXPECT_EQ(reports[0].effective, 3);
    EXPECT_EQ(reports[0].counter, 1);
    EXPECT_EQ(reports[0].file, pdf);
    // Pages, thumbnail and work folder are gone; only the document is left.
    EXPECT_EQ(Listing(), std::vector<std::string>{"doc.pdf"});
}

// The quality each JPEG file of `folder` (and below) was written at, by file name.
std::vector<std::string> JpegQualities(const std::string &folder) {
    std::string text;
    // Sorting fixes the order of the results, which callers compare with a literal list. -d '\n'
    // keeps names with spaces whole, and -r runs nothing when no JPEG is found.
    RunTool("find " + Quote(folder) + " -type f \\( -name '*.jpg' -o -name '*.jpeg' \\) | sort | "
            "xargs -r -d '\\n' identify -format '%Q\\n'", &text);
    std::vector<std::string> q;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) q.push_back(text.substr(start, nl - start));
    return q;
}

// A 200-dpi page of text with scanner noise, as a scan at quality `q` leaves it.
void WriteScannedPage(const std::string &path, int q) {
    ASSERT_EQ(RunTool("convert -size 560x400 xc:white -density 200 -units PixelsPerInch -font "
                      "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf -pointsize 14 -fill '#222' "
                      "-annotate +30+60 'Invoice 2026-0417  Total 1,284.50' -annotate +30+120 'Delivery within 30 days' "
                      "-attenuate 0.4 +noise Gaussian -quality " + std::to_string(q) + " " + Quote(path)), 0);
}

// The quality the caller names is the quality of every JPEG page of the
// document, turned or not; a page already at it goes in as it is. Without a
// named quality an unturned page keeps its bytes.
TEST_F(MergeApiTest, NamedQualityIsTheQualityOfEveryJpegPage) {
    // The three pages cover three paths: a is unturned but at the wrong quality, b is turned and
    // so encoded again anyway, and c is already at 60 and must keep its bytes.
    WriteScannedPage(At("a.jpg"), 99);
    WriteScannedPage(At("b.jpg"), 99);
    WriteScannedPage(At("c.jpg"), 60);
    std::string c_bytes = sdktest::ReadFile(At("c.jpg"));
    std::string j = "{\"savepath\":\"" + dir_ + "\",\"mode\":\"color\",\"quality\":60}";
    ASSERT_EQ(QSS_SetProperty(j.c_str()), 0);
    std::string list = "a.jpg,0,b.jpg,90,c.jpg,0";
    struct Case {
        int format;
        const char *doc;
    } cases[] = {{4, "doc.pdf"}, {5, "doc.ofd"}, {13, "doc.ofd"}};
    for (const auto &c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.format));
        // Flag 0 keeps the pages, since the next format merges the same three.
        ASSERT_EQ(Merge(list, "doc", c.format, "", nullptr, 0), 0);
        std::string out = work_.file("out" + std::to_string(c.format));
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        // pdfimages takes the JPEG streams out of the PDF; an OFD document is a zip archive, so
        // unzip is enough.
        std::string unpack = c.format == 4 ? "pdfimages -j " + Quote(At(c.doc)) + " " + Quote(out + "/p")
                                           : "unzip -q " + Quote(At(c.doc)) + " -d " + Quote(out);
        ASSERT_EQ(RunTool(unpack), 0);
        EXPECT_EQ(JpegQualities(out), (std::vector<std::string>{"60", "60", "60"}));
        if (c.format == 4) {
            // pdfimages numbers from 000 in page order, so p-002 is page c.
            EXPECT_TRUE(sdktest::ReadFile(out + "/p-002.jpg") == c_bytes) << "a page at the quality is not encoded again";
        }
        // Formats 5 and 13 both write doc.ofd; removing it makes each case check its own output.
        unlink(At(c.doc).c_str());
    }
    // A JPEG conversion takes the quality too.
    ASSERT_EQ(Merge("a.jpg,0", "one", 0, "", nullptr, 0), 0);
    std::string q;
    ASSERT_EQ(RunTool("identify -format %Q " + Quote(At("one.jpg")), &q), 0);
    EXPECT_EQ(q, "60");

    // No quality named: the unturned page as it is, the turned one at 85.
    j = "{\"savepath\":\"" + dir_ + "\",\"mode\":\"color\"}";
    // Setting properties without a quality drops the 60 named earlier; it does not carry over.
    ASSERT_EQ(QSS_SetProperty(j.c_str()), 0);
    ASSERT_EQ(Merge("a.jpg,0,b.jpg,90", "doc", 4, "", nullptr, 0), 0);
    std::string out = work_.file("out-default");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    ASSERT_EQ(RunTool("pdfimages -j " + Quote(At("doc.pdf")) + " " + Quote(out + "/p")), 0);
    EXPECT_EQ(JpegQualities(out), (std::vector<std::string>{"99", "85"}));
}

TEST_F(MergeApiTest, TemplateAndEffectivePageCounter) {
    WritePage(At("a.jpg"), 60, 40);
    WritePage(At("b.jpg"), 60, 40);
    WritePage(At("c.jpg"), 60, 40);
    // No template: the counter restarts and becomes the page count.
    ASSERT_EQ(Merge("a.jpg,0,b.jpg,0", "one", 4), 0);
    // A template: its fields come back, the counter grows by one.
    CB_INFO tmpl = {};
    // Any value that the default counter of 1 could not produce would do.
    tmpl.Counter = 7;
    ASSERT_EQ(Merge("c.jpg,0", "two", 4, "", &tmpl), 0);
    auto r = recorder().snapshot();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].counter, 1);
    // Two pages make effective 2. The second merge does not start again but goes on to 2 + 1 = 3,
    // while its counter is the 7 from the template.
    EXPECT_EQ(r[0].effective, 2);
    EXPECT_EQ(r[1].counter, 7);
    EXPECT_EQ(r[1].effective, 3);
    EXPECT_EQ(r[1].status, 302);
}

TEST_F(MergeApiTest, MultiPdfWritesOneDocumentPerPageAndFailsForAMissingOne) {
    WritePage(At("p-0001.jpg"), 200, 100);
    WritePage(At("p-0003.jpeg"), 200, 100);
    // The missing middle page makes the whole call return -100, yet the pages before and after it
    // are still converted. Each document takes its name from its page, so the output name has no
    // effect.
    ASSERT_EQ(Merge("p-0001.jpg,180,p-0002.jpg,0,p-0003.jpeg,90", "unused", 6), -100);
    EXPECT_EQ(PdfPageSizes(At("p-0001.pdf")).size(), 1u);
    auto turned = PdfImages(At("p-0003.pdf"));
    ASSERT_EQ(turned.size(), 1u);
    // 200 x 100 turned by 90 degrees is stored as 100 x 200.
    EXPECT_EQ(turned[0].w, 100);
    EXPECT_EQ(turned[0].h, 200);
    EXPECT_EQ(RunTool("qpdf --check " + Quote(At("p-0003.pdf"))), 0);
    auto r = recorder().snapshot();
    // Here each page reports for itself, in list order. The failed one carries -281 and the path
    // of the page, since it has no document to name.
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].status, 302);
    EXPECT_EQ(r[1].status, -281);
    EXPECT_EQ(r[1].file, At("p-0002.jpg"));
    EXPECT_EQ(r[2].status, 302);
    // Flag 1 removed the two pages that were converted.
    EXPECT_EQ(Listing(), (std::vector<std::string>{"p-0001.pdf", "p-0003.pdf"}));
}

TEST_F(MergeApiTest, SingleImageConversionsTurnAndNameThePage) {
    // kind is the format name identify prints, which need not match the extension: .bmp reads as
    // BMP3 and .pnm as PPM.
    struct Case {
        int format;
        const char *file, *kind;
    } cases[] = {{0, "out.jpg", "JPEG"}, {1, "out.bmp", "BMP3"}, {3, "out.png", "PNG"},
                 {9, "out.pnm", "PPM"},  {2, "out.tif", "TIFF"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        // Written anew for each format, because the merge before used the page up.
        WritePage(At("in.jpg"), 200, 100);
        sdktest::WriteFile(At("thin.jpg"), "thumbnail");
        ASSERT_EQ(Merge("in.jpg,270", "out", c.format), 0);
        // A turn of 270 swaps the sides, so 200 x 100 becomes 100 x 200.
        EXPECT_EQ(Identify(At(c.file)), std::vector<std::string>{std::string(c.kind) + " 100 200"});
        EXPECT_EQ(Listing(), std::vector<std::string>{c.file}) << "page and thumbnail used up";
        unlink(At(c.file).c_str());
    }
    EXPECT_TRUE(recorder().snapshot().empty()) << "a conversion reports only failures";
}

TEST_F(MergeApiTest, ConversionInPlaceKeepsThePage) {
    WritePage(At("scan.jpg"), 200, 100);
    // Page and output are the same file here, and flag 1 would normally delete the page after the
    // merge. That step has to leave out a page that is also the output, or the result would be
    // lost.
    ASSERT_EQ(Merge("scan.jpg,90", "scan", 0), 0);
    EXPECT_EQ(Identify(At("scan.jpg")), std::vector<std::string>{"JPEG 100 200"});
}

TEST_F(MergeApiTest, OneImageFormatKeepsTheLastPageAndTheOthers) {
    WritePage(At("a.jpg"), 200, 100);
    WritePage(At("b.jpg"), 120, 80);
    // Format 0 holds one image, so the last page of the list wins; 120 x 80 is the size of b.
    ASSERT_EQ(Merge("a.jpg,0,b.jpg,0", "out", 0), 0);
    EXPECT_EQ(Identify(At("out.jpg")), std::vector<std::string>{"JPEG 120 80"});
    // Page a is not in the output, so it is not used up either.
    EXPECT_EQ(Listing(), (std::vector<std::string>{"a.jpg", "out.jpg"}));
}

TEST_F(MergeApiTest, MultiPageTiffHoldsEveryPageAndLaterCallsAddToIt) {
    WritePage(At("a.jpg"), 200, 100);
    WritePage(At("b.png"), 120, 80, 100, IL_FORMAT_PNG);
    WritePage(At("c.jpg"), 64, 32);
    ASSERT_EQ(Merge("a.jpg,0,b.png,90", "all", 8), 0);
    EXPECT_EQ(TiffPages(At("all.tif")), 2);
    // The same output name again: the page is appended to the two already there instead of
    // replacing them.
    ASSERT_EQ(Merge("c.jpg,0", "all", 8), 0);
    EXPECT_EQ(TiffPages(At("all.tif")), 3);
    // The order is that of the calls and lists, with the turned b at 80 x 120 instead of 120 x 80.
    EXPECT_EQ(Identify(At("all.tif")),
              (std::vector<std::string>{"TIFF 200 100", "TIFF 80 120", "TIFF 64 32"}));
    EXPECT_EQ(Listing(), std::vector<std::string>{"all.tif"});
}

// A TIFF list that is not whole name,angle pairs has no page to merge: no
// source, nothing written, nothing reported.
TEST_F(MergeApiTest, TiffListsOfBrokenPairsAreNoSource) {
    WritePage(At("a.jpg"), 60, 40);
    // In turn: no angle, an empty angle, a trailing comma, an angle that is no number, an empty
    // name, a second name without an angle, and a number followed by text. One broken pair refuses
    // the whole list, even when a good pair comes first.
    for (const char *list : {"a.jpg", "a.jpg,", "a.jpg,0,", "a.jpg,x", ",0", "a.jpg,0,a.jpg", "a.jpg,90deg"}) {
        for (int format : {2, 8}) {
            SCOPED_TRACE(std::string(list) + " format " + std::to_string(format));
            recorder().clear();
            EXPECT_EQ(Merge(list, "doc", format), -87);
            EXPECT_TRUE(recorder().snapshot().empty());
            // Flag 1 is in force, so this also shows that a refused list uses up no page.
            EXPECT_EQ(Listing(), std::vector<std::string>{"a.jpg"});
        }
    }
}

// A name given with the format's own extension keeps it once.
TEST_F(MergeApiTest, OutputNamesWithTheirExtensionAreNotDoubled) {
    WritePage(At("a.jpg"), 60, 40);
    // Only the extension of the chosen format is recognised: m.pdf stays as it is for format 4,
    // but for the TIFF format 8 it counts as a plain name and becomes m.pdf.tif.
    struct Case {
        const char *name;
        int format;
        const char *file;
    } cases[] = {{"m.pdf", 4, "m.pdf"}, {"m.tif", 8, "m.tif"}, {"m", 8, "m.tif"}, {"m.pdf", 8, "m.pdf.tif"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Merge("a.jpg,0", c.name, c.format, "", nullptr, 0), 0);
        EXPECT_EQ(Listing(), (std::vector<std::string>{"a.jpg", c.file}));
        unlink(At(c.file).c_str());
    }
}

TEST_F(MergeApiTest, FailuresLeaveEarlierOutputsAndEveryPage) {
    WritePage(At("a.jpg"), 200, 100);
    WritePage(At("b.jpg"), 120, 80);
    // The file exists but cannot be decoded, which is a different failure from a missing page.
    sdktest::WriteFile(At("bad.jpg"), "no image here");
    // These two documents already bear the name that each failing merge below will use.
    ASSERT_EQ(Merge("a.jpg,0", "doc", 4, "", nullptr, 0), 0);
    ASSERT_EQ(Merge("a.jpg,0", "doc", 8, "", nullptr, 0), 0);
    std::string pdf_before = sdktest::ReadFile(At("doc.pdf"));
    std::string tif_before = sdktest::ReadFile(At("doc.tif"));
    recorder().clear();
    // page is the file the report should name, or null where the report names none. A missing page
    // gives -281 and an unreadable one -283 for format 4, while formats 8 and 1 give -287 for
    // both.
    struct Case {
        const char *list;
        int format, status;
        const char *page;
    } cases[] = {{"b.jpg,0,gone.jpg,0", 4, -281, "gone.jpg"},
                 {"b.jpg,0,bad.jpg,90", 4, -283, "bad.jpg"},
                 {"b.jpg,0,bad.jpg,0", 4, -283, nullptr},  // pdfpack itself refuses the page
                 {"b.jpg,0,bad.jpg,0", 8, -287, "bad.jpg"},
                 {"b.jpg,0,gone.jpg,0", 8, -287, "gone.jpg"},
                 {"b.jpg,0,bad.jpg,0", 1, -287, "bad.jpg"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.list) + " format " + std::to_string(c.format));
        recorder().clear();
        // Each list has a good page b first, so the failure comes after work has begun. With flag
        // 1 set, b must still be there afterwards.
        EXPECT_EQ(Merge(c.list, "doc", c.format), -100);
        auto r = recorder().snapshot();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].status, c.status);
        EXPECT_EQ(r[0].file, c.page ? At(c.page) : "");
        EXPECT_EQ(sdktest::ReadFile(At("doc.pdf")), pdf_before);
        // A TIFF merge adds to the existing file, so b must not have been appended before the
        // second page failed.
        EXPECT_EQ(sdktest::ReadFile(At("doc.tif")), tif_before);
        EXPECT_EQ(Listing(), (std::vector<std::string>{"a.jpg", "b.jpg", "bad.jpg", "doc.pdf", "doc.tif"}));
    }
}

TEST_F(MergeApiTest, OfdDocumentsHoldTheirPages) {
    WritePage(At("a.jpg"), 60, 40);
    WritePage(At("b.jpg"), 60, 40);
    // Formats 5 and 13 gather the pages in one document; format 7 writes one per page, named after
    // the page.
    struct Case {
        int format;
        std::vector<std::string> docs;
    } cases[] = {{5, {"doc.ofd"}}, {7, {"a.ofd", "b.ofd"}}, {13, {"doc.ofd"}}};
    for (const auto &c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.format));
        recorder().clear();
        ASSERT_EQ(Merge("a.jpg,0,b.jpg,90", "doc", c.format, "", nullptr, 0), 0);
        std::vector<std::string> want = {"a.jpg", "b.jpg"};
        want.insert(want.end(), c.docs.begin(), c.docs.end());
        // The listing is compared in name order, where a.ofd falls between a.jpg and b.jpg.
        std::sort(want.begin(), want.end());
        EXPECT_EQ(Listing(), want);
        for (const auto &d : c.docs) {
            EXPECT_EQ(RunTool("unzip -tq " + Quote(At(d))), 0) << d;
            // The page images go in as they are: deflating a JPEG again gains nothing.
            std::string parts;
            // The long zipinfo listing gives one line per entry with its method; "stor" means
            // stored without compression.
            ASSERT_EQ(RunTool("unzip -Zl " + Quote(At(d)), &parts), 0);
            int images = 0;
            for (size_t at = 0, nl; (nl = parts.find('\n', at)) != std::string::npos; at = nl + 1) {
                std::string line = parts.substr(at, nl - at);
                // Passes over the heading, the totals and the entries that are not page images.
                if (line.size() < 4 || line.compare(line.size() - 4, 4, ".jpg") != 0) continue;
                ++images;
                EXPECT_NE(line.find(" stor "), std::string::npos) << line;
            }
            // Without this count the loop would also pass on an archive with no .jpg entry at all.
            EXPECT_GT(images, 0) << parts;
            unlink(At(d).c_str());
        }
        auto r = recorder().snapshot();
        // One report per document, so two for format 7 and one for the others.
        ASSERT_EQ(r.size(), c.docs.size());
        // An empty list is no source, and nothing is reported.
        recorder().clear();
        EXPECT_EQ(Merge("", "doc", c.format, ""), -87);
        EXPECT_TRUE(recorder().snapshot().empty());
    }
    // Text without a language fails and keeps the pages.
    recorder().clear();
    // Flag 1 is in force, but a failed merge removes nothing.
    EXPECT_EQ(Merge("a.jpg,0,b.jpg,90", "doc", 10, ""), -100);
    auto r = recorder().snapshot();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status, -283);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"a.jpg", "b.jpg"}));
}

// Text pages rendered in DejaVu Sans, recognised through the OCR library.
TEST_F(MergeApiTest, RecognisedDocumentsHoldThePagesText) {
    const char *font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    // Draws one line of text at 300 dpi with a white border round it, and returns whether convert
    // succeeded.
    auto render = [&](const std::string &name, const std::string &text) {
        return RunTool("convert -density 300 -units PixelsPerInch -background white -fill black -font " +
                       std::string(font) + " -pointsize 14 label:" + Quote(text) +
                       " -bordercolor white -border 60 -quality 95 " + Quote(At(name))) == 0;
    };
    ASSERT_TRUE(render("a.jpg", "The quick brown fox"));
    ASSERT_TRUE(render("b.jpg", "jumps over the lazy dog"));
    recorder().clear();
    // Flag 0 keeps the pages for the next merges.
    ASSERT_EQ(Merge("a.jpg,0,b.jpg,0", "doc", 12, "English", nullptr, 0), 0);
    std::string pdf = At("doc.pdf"), text;
    EXPECT_EQ(RunTool("qpdf --check " + Quote(pdf)), 0);
    EXPECT_EQ(PdfPageSizes(pdf).size(), 2u);
    // A recognised PDF still shows the page images; the text comes in addition to them.
    EXPECT_EQ(PdfImages(pdf).size(), 2u);
    // Reading page 2 alone shows that the text is on its own page and not gathered on the first.
    ASSERT_EQ(RunTool("pdftotext -f 2 -l 2 " + Quote(pdf) + " -", &text), 0);
    EXPECT_EQ(Words(text), "jumps over the lazy dog");
    auto r = recorder().snapshot();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].file, pdf);

    // Format 10 writes plain text and adds _OCR to the name; format 11 writes a .doc under the
    // name as given. The expected words are in lower case because Words evens out the case.
    ASSERT_EQ(Merge("a.jpg,0,b.jpg,0", "notes", 10, "English", nullptr, 0), 0);
    EXPECT_EQ(Words(sdktest::ReadFile(At("notes_OCR.txt"))), "the quick brown fox jumps over the lazy dog");
    ASSERT_EQ(Merge("a.jpg,0", "letter", 11, "English", nullptr, 0), 0);
    EXPECT_EQ(Words(sdktest::ReadFile(At("letter.doc"))), "the quick brown fox");
    EXPECT_EQ(Listing(), (std::vector<std::string>{"a.jpg", "b.jpg", "doc.pdf", "letter.doc", "notes_OCR.txt"}));

    // A language without data fails the merge and keeps the pages.
    recorder().clear();
    EXPECT_EQ(Merge("a.jpg,0", "none", 12, "Klingon", nullptr, 0), -100);
    r = recorder().snapshot();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status, -283);
    EXPECT_FALSE(Exists(At("none.pdf")));
}

TEST_F(MergeApiTest, NamesThatLeaveTheSaveFolderAreRefused) {
    WritePage(At("a.jpg"), 60, 40);
    sdktest::WriteFile(work_.file("keep.txt"), "outside");
    // The names cover the folder itself, its parent, a path that climbs out, an absolute page
    // path, a page with no name before its extension, ".." as a page, and an empty page name. An
    // empty name gives -84 here for format 3, while the TIFF formats answer -87.
    struct Case {
        const char *list, *out;
        int format;
    } cases[] = {{"a.jpg,0", ".", 4},        {"a.jpg,0", "..", 8},     {"a.jpg,0", "x/../../doc", 0},
                 {"a.jpg,0,/etc/passwd,0", "doc", 4}, {".jpg,0", "doc", 6}, {"a.jpg,0,..,0", "doc", 7},
                 {",0", "doc", 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.list) + " -> " + c.out);
        EXPECT_EQ(Merge(c.list, c.out, c.format), -84);
    }
    // The names are checked before any work starts, so there is no report and page a is untouched.
    EXPECT_TRUE(recorder().snapshot().empty());
    EXPECT_EQ(Listing(), std::vector<std::string>{"a.jpg"});
    EXPECT_EQ(sdktest::ReadFile(work_.file("keep.txt")), "outside");
}

TEST_F(MergeApiTest, PageNamesReachPdfpackAsPlainArguments) {
    // Characters a shell would act on; the merge must pass them untouched.
    const std::string name = "it's a $(touch pwned); `touch pwned` & page*.jpg";
    WritePage(At(name), 80, 60);
    WritePage(At("b.jpg"), 80, 60);
    // If a shell did act on the name, touch would create its file in the current folder. Making
    // the save folder current lets the listing at the end show such a file.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    int rc = Merge(name + ",0,b.jpg,0", "my doc; $(id)", 4);
    // The old folder is restored before rc is checked, so that a failed merge does not leave later
    // tests in the wrong place.
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_EQ(rc, 0);
    std::string pdf = At("my doc; $(id).pdf");
    EXPECT_EQ(RunTool("qpdf --check " + Quote(pdf)), 0);
    EXPECT_EQ(PdfImages(pdf).size(), 2u);
    EXPECT_EQ(Listing(), std::vector<std::string>{"my doc; $(id).pdf"});
}

TEST_F(MergeApiTest, PdfMergeWorksWhenTheCallerIgnoresChildSignals) {
    WritePage(At("a.jpg"), 80, 60);
    // With SIGCHLD ignored the kernel reaps children by itself and waitpid fails with ECHILD. The
    // merge still has to learn how its child process ended.
    struct sigaction ign = {}, old = {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &ign, &old);
    int rc = Merge("a.jpg,0", "doc", 4);
    // Restored before the checks, because RunTool starts processes of its own.
    sigaction(SIGCHLD, &old, nullptr);
    EXPECT_EQ(rc, 0);
    auto r = recorder().snapshot();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status, 302);
    EXPECT_EQ(RunTool("qpdf --check " + Quote(At("doc.pdf"))), 0);
}

// An install tree of its own whose library folder lacks the OCR library: the
// SDK (a copy of the staged one, so that it finds this tree) fails the
// recognised merge and loads the library at the next call once it is there.
class MissingOcrLibraryTest : public sdktest::SdkTest {
protected:
    using InitFn = int (*)(QSS_CALLBACK);
    using ListFn = int (*)(SCAN_INFO *);
    using OpenFn = int (*)(const char *);
    using PropFn = int (*)(const char *);
    using MergeFn = int (*)(const char *, char *, int, char *, CB_INFO *, int);
    using DeInitFn = void (*)(void);

    // Builds the tree level by level: a real folder where something has to differ, and links to
    // the staged tree for the rest. Then it loads the copied SDK and looks up its functions.
    void SetUp() override {
        SdkTest::SetUp();
        recorder().clear();
        Dl_info info{};
        // Finds the file the running SDK was loaded from by the address of one of its functions.
        ASSERT_NE(dladdr(reinterpret_cast<void *>(&QSS_Init), &info), 0);
        std::string so = info.dli_fname;
        // Both paths keep their trailing slash. From /stage/scansdk/lib/x.so this gives
        // /stage/scansdk/lib/, and cutting "scansdk/lib/" leaves /stage/. The library must
        // therefore lie in a folder of that name.
        stageLib_ = so.substr(0, so.rfind('/') + 1);
        std::string stage = stageLib_.substr(0, stageLib_.size() - strlen("scansdk/lib/"));
        root_ = work_.file("install") + "/";
        lib_ = root_ + "scansdk/lib/";
        ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root_ + "scansdk").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(lib_.c_str(), 0755), 0);
        // Each call skips the entry that was just made as a real folder; a link of the same name
        // could not be created over it.
        LinkAllBut(stage, root_, {"scansdk"});
        LinkAllBut(stage + "scansdk/", root_ + "scansdk/", {"lib"});
        LinkAllBut(stageLib_, lib_, {"libZEQOCR.so", "ocr", "libqvxscansdk.so.1", "libqvxscansdk.so"});
        // It has to be a real copy: the loader knows a library by its file, so a link to the
        // staged one would return the SDK already loaded.
        ASSERT_EQ(RunTool("cp " + Quote(so) + " " + Quote(lib_ + "libqvxscansdk.so.1")), 0);
        // RTLD_LOCAL keeps the copy's symbols apart from the SDK the test is linked with, which is
        // why each function is fetched with dlsym and called through a pointer.
        sdk_ = dlopen((lib_ + "libqvxscansdk.so.1").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(sdk_, nullptr) << dlerror();
        init_ = reinterpret_cast<InitFn>(dlsym(sdk_, "QSS_Init"));
        list_ = reinterpret_cast<ListFn>(dlsym(sdk_, "QSS_GetDeviceList"));
        open_ = reinterpret_cast<OpenFn>(dlsym(sdk_, "QSS_OpenScanner"));
        prop_ = reinterpret_cast<PropFn>(dlsym(sdk_, "QSS_SetProperty"));
        merge_ = reinterpret_cast<MergeFn>(dlsym(sdk_, "QSS_MergeImgEx"));
        deinit_ = reinterpret_cast<DeInitFn>(dlsym(sdk_, "QSS_DeInit"));
        ASSERT_TRUE(init_ && list_ && open_ && prop_ && merge_ && deinit_);
    }
    void TearDown() override {
        // The copy is shut down while its code is still mapped. Both checks matter because SetUp
        // may have stopped before either was set.
        if (deinit_) deinit_();
        if (sdk_) dlclose(sdk_);
        recorder().clear();
        SdkTest::TearDown();
    }
    // Links each entry of from into to, except those in skip. Both paths must end in a slash, as
    // names are simply appended.
    void LinkAllBut(const std::string &from, const std::string &to, const std::vector<std::string> &skip) {
        DIR *d = opendir(from.c_str());
        ASSERT_NE(d, nullptr) << from;
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == ".." || std::find(skip.begin(), skip.end(), n) != skip.end()) continue;
            EXPECT_EQ(symlink((from + n).c_str(), (to + n).c_str()), 0) << n;
        }
        closedir(d);
    }
    // Calls the copied SDK and not the linked one, with flag 0, so the page survives for the
    // second attempt.
    int Merge(const std::string &list, const std::string &out, int format, const std::string &lang) {
        std::string o = out, l = lang;
        return merge_(list.c_str(), o.data(), format, l.data(), nullptr, 0);
    }

    std::string stageLib_, root_, lib_;
    void *sdk_ = nullptr;
    InitFn init_ = nullptr;
    ListFn list_ = nullptr;
    OpenFn open_ = nullptr;
    PropFn prop_ = nullptr;
    MergeFn merge_ = nullptr;
    DeInitFn deinit_ = nullptr;
};

TEST_F(MissingOcrLibraryTest, RecognisedMergeFailsThenLoadsTheLibraryAtTheNextCall) {
    std::string dir = work_.file("save");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(RunTool("convert -density 200 -units PixelsPerInch -background white -fill black -font "
                      "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf -pointsize 14 label:'Loaded again' "
                      "-bordercolor white -border 40 " + Quote(dir + "/a.jpg")),
              0);
    UseScenario("[device]\nmodel = QS100\nbackend = qvxsheet\nbus = 3\naddress = 1\nvendor = quorvex\n"
                "product = 0x3001\nserial = QS-M3\nsources = Sheetfed Front\npage = generated size=Card\n");
    // The copy has state of its own, so it needs the full sequence from initialising to setting
    // the save folder.
    ASSERT_EQ(init_(OnPage), 0);
    SCAN_INFO devices[QSS_MAX_DEVICES] = {};
    ASSERT_EQ(list_(devices), 0);
    ASSERT_EQ(open_(devices[0].scanner_name), 0);
    ASSERT_EQ(prop_(("{\"savepath\":\"" + dir + "\",\"filename-format\":\"pg-none-4\"}").c_str()), 0);

    // Only recognition needs the absent library: the SDK itself loaded and opened the device, and
    // the failure shows first at the merge, as -100 with a report of -283.
    EXPECT_EQ(Merge("a.jpg,0", "notes", 10, "English"), -100);
    auto r = recorder().snapshot();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status, -283);
    EXPECT_EQ(ListFolder(dir), std::vector<std::string>{"a.jpg"});

    // Adds the library and its ocr entry to the tree while the SDK stays loaded and initialised.
    for (const char *n : {"libZEQOCR.so", "ocr"})
        ASSERT_EQ(symlink((stageLib_ + n).c_str(), (lib_ + n).c_str()), 0) << n;
    recorder().clear();
    // No new initialisation in between: the earlier failure to load must not be remembered.
    ASSERT_EQ(Merge("a.jpg,0", "notes", 10, "English"), 0);
    EXPECT_EQ(Words(sdktest::ReadFile(dir + "/notes_OCR.txt")), "loaded again");
    r = recorder().snapshot();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status, 302);
}

// A plain TEST without the fixture, so nothing here initialises the SDK or opens a scanner. The
// list is well formed, so -99 comes from the missing initialisation and not from the arguments.
TEST(MergeApiNoInit, RefusedBeforeInit) {
    char out[] = "doc";
    EXPECT_EQ(QSS_MergeImg("a.jpg,0", out, 4, (char *)"", nullptr), -99);
}

}  // namespace
