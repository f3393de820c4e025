// Page merging through the exported functions: PDFs of a batch and of page
// lists checked with qpdf, pdfinfo and pdfimages; names kept inside the save
// folder; failures keep their pages.
#include <gtest/gtest.h>
#include <stdio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "batch_fixture.h"
#include "zuvedezo.h"

using namespace batchtest;

namespace {


// Runs scans, direct merge calls and single-file conversions against a simulated sheet-fed
// scanner, then compares what lands in the save folder with what the page callback reported. The
// free functions write small input pages, or read page sizes, image counts and page counts back
// with command-line tools. A test opens the device with its settings, acts, and then takes a
// snapshot of the reports. A further batch in the same folder needs the library shut down and the
// recorder cleared in between, while the files stay, which is how name clashes are provoked.
struct PdfPage {
    double w, h;
};

// Asks pdfinfo for a size line per page and collects them in document order. A failing tool gives
// an empty list, so the callers' page counts fail too.
std::vector<PdfPage> PdfPages(const std::string &pdf) {
    std::string text;
    std::vector<PdfPage> pages;
    if (RunTool("pdfinfo -f 1 -l 999 '" + pdf + "'", &text) != 0) return pages;
    size_t pos = 0;
    while ((pos = text.find(" size: ", pos)) != std::string::npos) {
        PdfPage p{};
        // Both numbers are required because pdfinfo also prints a "File size:" line, which matches
        // the search text but has no "x" and second number.
        if (sscanf(text.c_str() + pos, " size: %lf x %lf", &p.w, &p.h) == 2) pages.push_back(p);
        ++pos;
    }
    return pages;
}

// Counts the rows of the pdfimages table whose encoding is jpeg. A failing tool returns -1, which
// cannot be mistaken for a document without such images.
int DctImages(const std::string &pdf) {
    std::string text;
    if (RunTool("pdfimages -list '" + pdf + "'", &text) != 0) return -1;
    int n = 0;
    for (size_t pos = 0; (pos = text.find(" jpeg ", pos)) != std::string::npos; ++pos) ++n;
    return n;
}

// Writes a colour pattern that varies in both directions; values wrap at 256, so larger sizes are
// fine. The assertions leave only this function, so a failed write is recorded but the calling
// test goes on.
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

class MergeTest : public SaveFolderTest {
protected:
    // The extra settings are placed after the defaults and may repeat a key such as savepath, mode
    // or resolution. The tests rely on the later value taking effect.
    void Open(const std::string &pages, const std::string &extra = "") {
        UseScenario("[device]\nmodel = QS100\nbackend = qvxsheet\nbus = 3\naddress = 1\nvendor = quorvex\n"
                    "product = 0x3001\nserial = QS-M1\nsources = Sheetfed Front\n" +
                    pages);
        ASSERT_EQ(QSS_Init(OnPage), 0);
        SCAN_INFO devices[QSS_MAX_DEVICES] = {};
        ASSERT_EQ(QSS_GetDeviceList(devices), 0);
        ASSERT_EQ(QSS_OpenScanner(devices[0].scanner_name), 0);
        props_ = "{\"savepath\":\"" + out_ +
                 "\",\"source\":\"Sheetfed-Front\",\"resolution\":150,\"mode\":\"color\",\"thumbnail\":1,"
                 "\"swdeskew\":0,\"filename-format\":\"pg-none-4\"" +
                 (extra.empty() ? "" : "," + extra) + "}";
        ASSERT_EQ(QSS_SetProperty(props_.c_str()), 0);
    }
    // Opens again after a QSS_DeInit, for a further batch.
    void Reopen(const std::string &pages, const std::string &extra = "") {
        // The library is shut down before Open initialises it again, and the old reports are
        // dropped so that counts cover the new batch alone. The save folder is not emptied.
        QSS_DeInit();
        recorder().clear();
        Open(pages, extra);
    }
    // The list alternates file names and turning angles, as in "a.jpg,0,b.jpg,90". The output name
    // and language are passed from local arrays because the call takes non-const pointers. Flag 1,
    // the default here, uses the pages up on success; 0 keeps them.
    int Merge(const char *list, const char *out, int format, int flag = 1) {
        std::string o(out);
        char lang[1] = "";
        return QSS_MergeImgEx(list, o.data(), format, lang, nullptr, flag);
    }
    // The settings last sent by Open, kept so a test can send them again or extend them.
    std::string props_;
};

// Each card gets its own seed, so page contents differ: Cards(2, 5) uses seeds 5 and 6, which lets
// a test tell a second batch from one made with seeds 1 and 2.
std::string Cards(int n, int first_seed = 1) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "page = generated size=Card seed=" + std::to_string(first_seed + i) + "\n";
    return s;
}

// A PPM page of one gray level.
void WriteFlatPpm(const std::string &path, int w, int h, uint8_t level) {
    Raster r;
    r.width = w;
    r.height = h;
    r.rgb.assign(size_t(w) * h * 3, level);
    WritePpm(path, r);
}

// The permission bits a new file gets under the process's umask.
bool HasNewFileMode(const std::string &path) {
    // umask can only be read by setting it, so it is set to 0 and put back at once. The mask
    // belongs to the whole process: a file created by another thread between the two calls would
    // escape it, so call this when no batch is writing.
    mode_t mask = umask(0);
    umask(mask);
    struct stat st;
    // With a mask of 022 the expected bits are 0666 & ~022 = 0644.
    return stat(path.c_str(), &st) == 0 && (st.st_mode & 0777) == (0666 & ~mask);
}

// Counts the directory headings tiffinfo prints, one for each page. A failing tool gives 0, the
// same as a file without pages.
size_t TiffPages(const std::string &path) {
    std::string text;
    if (RunTool("tiffinfo '" + path + "'", &text) != 0) return 0;
    size_t dirs = 0;
    for (size_t pos = 0; (pos = text.find("TIFF Directory", pos)) != std::string::npos; ++pos) ++dirs;
    return dirs;
}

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
    // For a document, effective carries the number of pages merged into it.
    EXPECT_EQ(reports[0].effective, 3);
    EXPECT_EQ(reports[0].file, pdf);
    EXPECT_EQ(RunTool("qpdf --check '" + pdf + "'"), 0);
    auto pages = PdfPages(pdf);
    ASSERT_EQ(pages.size(), 3u);
    // An A4 page is far more than twice as tall as a card. Had a card come first, this would
    // compare a card with a card or with the A4 page and fail.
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
    // Only the 302 reports are counted, so reports of another status would not disturb the check.
    for (auto &r : recorder().snapshot()) merged += r.status == 302;
    EXPECT_EQ(merged, 2);
}

TEST_F(MergeTest, OneDocumentPerPageIsReportedInPageOrder) {
    // Page 1 is large and finishes last with four workers.
    const std::string pages = "page = generated size=A4 color=yes seed=1\npage = generated size=Card seed=2\n"
                              "page = generated size=Card seed=3\npage = generated size=Card seed=4\n";
    struct Case {
        const char *fmt;
        int result, status;
    } cases[] = {{"multi-pdf", 0, 302}, {"multi-ofd", 0, 300}};  // a page's OFD adds to the batch's count
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fmt);
        recorder().clear();
        // The thumbnail setting here overrides the 1 that Open puts earlier in the same JSON.
        Open(pages, std::string("\"imagefmt\":\"") + c.fmt + "\",\"multi-thread\":4,\"thumbnail\":0");
        EXPECT_EQ(QSS_Scan(), c.result) << "a batch whose every page failed must not succeed";
        auto reports = recorder().snapshot();
        ASSERT_EQ(reports.size(), 4u);
        for (int i = 0; i < 4; ++i) {
            // The counters must read 1, 2, 3, 4 although the small pages can be ready before page
            // 1, so a finished page has to wait for its turn to be reported.
            EXPECT_EQ(reports[i].counter, i + 1);
            EXPECT_EQ(reports[i].status, c.status);
        }
        // Open initialises the library itself, so each round has to end with a shutdown.
        QSS_DeInit();
    }
}

TEST_F(MergeTest, PageListBecomesPdfWithTurnedPages) {
    Open("page = generated size=Card\n");
    WriteJpeg(out_ + "/a.jpg", 200, 100);
    WriteJpeg(out_ + "/b.jpg", 200, 100);
    // Both inputs are 200 by 100, so the angle of 90 must make the second page upright while the
    // first stays wide. Format 4 adds .pdf to the bare output name.
    ASSERT_EQ(Merge("a.jpg,0,b.jpg,90", "doc", 4, 0), 0);
    std::string pdf = out_ + "/doc.pdf";
    EXPECT_EQ(RunTool("qpdf --check '" + pdf + "'"), 0);
    auto pages = PdfPages(pdf);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_GT(pages[0].w, pages[0].h);
    EXPECT_LT(pages[1].w, pages[1].h) << "page 2 was not turned";
    EXPECT_EQ(DctImages(pdf), 2);
    EXPECT_TRUE(Exists(out_ + "/a.jpg")) << "flag 0 keeps the pages";
    // The work folder is named after the document with a dot in front, inside the save folder.
    EXPECT_FALSE(Exists(out_ + "/.doc")) << "work folder left behind";
    auto reports = recorder().snapshot();
    // Open does not scan, so the merge is the only source of reports here.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, 302);
    EXPECT_EQ(reports[0].effective, 2);
}

TEST_F(MergeTest, TiffMergeAppendsEveryPage) {
    Open("page = generated size=Card\n");
    WriteJpeg(out_ + "/a.jpg", 120, 80);
    WriteJpeg(out_ + "/b.jpg", 120, 80);
    // Format 8 writes a TIFF and adds .tif to the name.
    ASSERT_EQ(Merge("a.jpg,0,b.jpg,0", "all", 8), 0);
    EXPECT_EQ(TiffPages(out_ + "/all.tif"), 2u);
    EXPECT_FALSE(Exists(out_ + "/a.jpg")) << "flag 1 uses the pages up";
}

TEST_F(MergeTest, FailedMergesReportAndKeepTheirPages) {
    Open("page = generated size=Card\n");
    WriteJpeg(out_ + "/a.jpg", 120, 80);
    sdktest::WriteFile(out_ + "/bad.jpg", "not an image");
    // All four merges return -100 and the status tells the cause: -281 for a missing page of a
    // PDF, -283 for a PDF page that cannot be read to be turned, and -287 for both failures
    // outside PDF. The good page comes first in each list, so the failure occurs with one usable
    // page already named.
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
        // The merge runs with flag 1, so keeping a.jpg shows that pages are removed only after
        // success. The next case needs the same file again.
        EXPECT_EQ(Merge(c.list, "doc", c.format), c.result);
        auto reports = recorder().snapshot();
        ASSERT_FALSE(reports.empty());
        // The last report is the one judged, since others may come before it.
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
    // -84 stands for a refused name: a parent folder in a page or output name, an empty output,
    // and also "sub/doc", although that would lie inside the save folder. -87 stands for an empty
    // page list. Several formats are tried because the refusal must not depend on one of them.
    struct Case {
        const char *list, *out;
        int format, result;
    } cases[] = {{"a.jpg,0", "../doc", 4, -84},     {"a.jpg,0", "sub/doc", 4, -84},
                 {"../a.jpg,0", "doc", 4, -84},     {"a.jpg,0", "", 4, -84},
                 {"", "doc", 4, -87},               {"a.jpg,0", "../doc", 3, -84},
                 {"", "doc", 8, -87},               {"", "doc", 2, -87}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.list) + " -> " + c.out);
        EXPECT_EQ(Merge(c.list, c.out, c.format), c.result);
    }
    // Refusals come back through the return value alone; the callback is not used for them.
    EXPECT_TRUE(recorder().snapshot().empty());
    EXPECT_TRUE(Exists(out_ + "/a.jpg"));
    EXPECT_FALSE(Exists(out_ + "/doc.tif"));
    // Null pointers take the same path as a bad name and must not crash.
    EXPECT_EQ(QSS_MergeImgEx(nullptr, nullptr, 4, nullptr, nullptr, 1), -84);
}

TEST_F(MergeTest, OfdDocumentUsesUpItsPages) {
    Open("page = generated size=Card\n");
    WriteJpeg(out_ + "/a.jpg", 60, 40);
    EXPECT_EQ(Merge("a.jpg,0", "doc", 5), 0);
    auto reports = recorder().snapshot();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, 302);
    EXPECT_EQ(reports[0].file, out_ + "/doc.ofd");
    // An OFD document is a ZIP container, so testing the archive checks that it is complete.
    EXPECT_EQ(RunTool("unzip -tq '" + out_ + "/doc.ofd'"), 0);
    EXPECT_FALSE(Exists(out_ + "/a.jpg"));
}

TEST_F(MergeTest, SaveFolderWhosePathHoldsImageExtensions) {
    // Extensions count only in the file name, never in the folders above it.
    for (const char *dir : {"x.pnm.d", "y.tif.d", "z.jpeg.jpg"}) {
        SCOPED_TRACE(dir);
        std::string save = out_ + "/" + dir;
        mkdir(save.c_str(), 0755);
        // The save path is given a second time and replaces the one Open wrote, so the pages go
        // into the subfolder.
        Reopen(Cards(2), "\"savepath\":\"" + save + "\",\"imagefmt\":\"jpeg\"");
        ASSERT_EQ(QSS_Scan(), 0);
        auto reports = recorder().snapshot();
        ASSERT_EQ(reports.size(), 2u);
        for (int i = 0; i < 2; ++i) {
            // Replacing the first ".pnm" of the whole path, for example, would turn the folder
            // x.pnm.d into x.jpg.d and send the page elsewhere.
            std::string page = save + "/pg-000" + std::to_string(i + 1) + ".jpg";
            EXPECT_EQ(reports[i].status, 300);
            EXPECT_EQ(reports[i].file, page);
            IL_IMAGE img = nullptr;
            int fmt = IL_FORMAT_JPEG;
            // Decoding the page as JPEG shows that its content fits its extension, not merely that
            // a file of that name exists.
            EXPECT_EQ(IL_ReadImage(&img, page.c_str(), &fmt, 1, 7, 0, nullptr, nullptr), 0) << page;
            if (img) IL_FreeImage(img);
        }
        // The listing is compared as a whole, so a leftover raw page or work file would fail it as
        // well. Thumbnails carry the prefix "th".
        EXPECT_EQ(ListFolder(save), (std::vector<std::string>{"pg-0001.jpg", "pg-0002.jpg", "thpg-0001.jpg",
                                                              "thpg-0002.jpg"}));
    }
    EXPECT_EQ(ListFolder(out_), (std::vector<std::string>{"x.pnm.d", "y.tif.d", "z.jpeg.jpg"}))
        << "a page was written outside its save folder";
}

TEST_F(MergeTest, NewSettingsStartAnEmptyMergeList) {
    Open(Cards(2), "\"imagefmt\":\"pdf\"");
    ASSERT_EQ(QSS_Scan(), 0);
    ASSERT_EQ(PdfPages(out_ + "/pg-0001.pdf").size(), 2u);
    // Sending the same settings again must empty the list of pages gathered by the batch. Without
    // that the next document would hold 2 + 1 = 3 pages instead of 1.
    ASSERT_EQ(QSS_SetProperty(props_.c_str()), 0);
    recorder().clear();
    WriteFlatPpm(out_ + "/one.pnm", 40, 30, 180);
    EXPECT_EQ(QSS_ReadImageByFileName((out_ + "/one.pnm").c_str()), 0);
    auto reports = recorder().snapshot();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().status, 302);
    // A document made from a single file takes its name from that file, not from the page name
    // pattern.
    EXPECT_EQ(reports.back().file, out_ + "/one.pdf");
    EXPECT_EQ(PdfPages(out_ + "/one.pdf").size(), 1u) << "pages of the earlier batch were merged again";
    EXPECT_EQ(PdfPages(out_ + "/pg-0001.pdf").size(), 2u);
}

TEST_F(MergeTest, LaterBatchesNeverReplaceEarlierFiles) {
    // The pattern gives every batch the same names, as two batches within one
    // second get with the default names.
    Open(Cards(2), "\"imagefmt\":\"jpeg\"");
    ASSERT_EQ(QSS_Scan(), 0);
    // The contents are kept in memory because an overwritten file would still exist under its
    // name; only comparing the bytes shows that it was left alone.
    std::string first = sdktest::ReadFile(out_ + "/pg-0001.jpg"), second = sdktest::ReadFile(out_ + "/pg-0002.jpg");
    ASSERT_FALSE(first.empty());
    // Seeds 5 and 6 give other pages than seeds 1 and 2, so the numbered files must differ from
    // the first ones.
    Reopen(Cards(2, 5), "\"imagefmt\":\"jpeg\"");
    ASSERT_EQ(QSS_Scan(), 0);
    auto reports = recorder().snapshot();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].file, out_ + "/pg-0001(2).jpg");
    EXPECT_EQ(reports[1].file, out_ + "/pg-0002(2).jpg");
    EXPECT_TRUE(Exists(out_ + "/thpg-0001(2).jpg"));
    EXPECT_EQ(sdktest::ReadFile(out_ + "/pg-0001.jpg"), first);
    EXPECT_EQ(sdktest::ReadFile(out_ + "/pg-0002.jpg"), second);
    EXPECT_NE(sdktest::ReadFile(out_ + "/pg-0001(2).jpg"), first);
    // A file created with private permissions, as mkstemp does, and then renamed into place would
    // keep mode 0600 and fail here.
    EXPECT_TRUE(HasNewFileMode(out_ + "/pg-0001(2).jpg"));
    EXPECT_TRUE(HasNewFileMode(out_ + "/thpg-0001(2).jpg"));

    // A second document batch writes a document of its own.
    Reopen(Cards(2), "\"imagefmt\":\"pdf\"");
    ASSERT_EQ(QSS_Scan(), 0);
    // One page against the two of the batch before makes the documents distinguishable by page
    // count: 2 and 1 mean two separate files, while 3 in the first would mean the batch was
    // appended.
    Reopen(Cards(1, 3), "\"imagefmt\":\"pdf\"");
    ASSERT_EQ(QSS_Scan(), 0);
    reports = recorder().snapshot();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, 302);
    EXPECT_EQ(reports[0].file, out_ + "/pg-0001(2).pdf");
    EXPECT_EQ(PdfPages(out_ + "/pg-0001.pdf").size(), 2u);
    EXPECT_EQ(PdfPages(out_ + "/pg-0001(2).pdf").size(), 1u);

    // So does a second batch of pages gathered in one TIFF.
    Reopen(Cards(2), "\"imagefmt\":\"tif\"");
    ASSERT_EQ(QSS_Scan(), 0);
    Reopen(Cards(1, 3), "\"imagefmt\":\"tif\"");
    ASSERT_EQ(QSS_Scan(), 0);
    reports = recorder().snapshot();
    // Pages gathered in one TIFF give a single report, as they do for a PDF.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].file, out_ + "/pg-0001(2).tif");
    EXPECT_EQ(TiffPages(out_ + "/pg-0001.tif"), 2u);
    EXPECT_EQ(TiffPages(out_ + "/pg-0001(2).tif"), 1u);

    // Pages handed unprocessed to a document each.
    for (auto &n : ListFolder(out_)) unlink((out_ + "/" + n).c_str());
    // The folder has just been emptied, because the PDFs of the earlier batches would otherwise
    // already hold the name this batch expects.
    Reopen(Cards(1), "\"imagefmt\":\"multi-pdf\",\"skip-ip\":1");
    ASSERT_EQ(QSS_Scan(), 0);
    Reopen(Cards(1, 4), "\"imagefmt\":\"multi-pdf\",\"skip-ip\":1");
    ASSERT_EQ(QSS_Scan(), 0);
    EXPECT_EQ(PdfPages(out_ + "/pg-0001.pdf").size(), 1u);
    EXPECT_EQ(PdfPages(out_ + "/pg-0001(2).pdf").size(), 1u);
    // One page each would also be true of two copies of the same page, so the contents are
    // compared too.
    EXPECT_NE(sdktest::ReadFile(out_ + "/pg-0001.pdf"), sdktest::ReadFile(out_ + "/pg-0001(2).pdf"));
}

// The caller's file is never deleted or written over: a result that would
// take its name gets the next free numbered one.
TEST_F(MergeTest, ReadImageByFileNameKeepsItsInput) {
    Open(Cards(1), "\"imagefmt\":\"jpeg\"");
    WriteFlatPpm(out_ + "/scan.pnm", 40, 30, 60);
    // With the jpeg setting the result takes the stem of the input: scan.pnm gives scan.jpg.
    ASSERT_EQ(QSS_ReadImageByFileName((out_ + "/scan.pnm").c_str()), 0);
    std::string first = sdktest::ReadFile(out_ + "/scan.jpg");
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(Exists(out_ + "/scan.pnm")) << "the input was deleted";
    // Another input of the same stem gets an output of its own.
    WriteJpeg(out_ + "/scan.jpeg", 40, 30);
    recorder().clear();
    ASSERT_EQ(QSS_ReadImageByFileName((out_ + "/scan.jpeg").c_str()), 0);
    auto reports = recorder().snapshot();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, 300);
    // scan.jpg is taken by the result of scan.pnm, so the next free number is 2.
    EXPECT_EQ(reports[0].file, out_ + "/scan(2).jpg");
    EXPECT_EQ(sdktest::ReadFile(out_ + "/scan.jpg"), first);
    EXPECT_TRUE(Exists(out_ + "/scan.jpeg"));
    // An input whose output would take its own name: kept, the output beside it.
    recorder().clear();
    ASSERT_EQ(QSS_ReadImageByFileName((out_ + "/scan.jpg").c_str()), 0);
    reports = recorder().snapshot();
    ASSERT_EQ(reports.size(), 1u);
    // Here the input itself holds scan.jpg and the previous result holds scan(2).jpg, so the
    // number moves on to 3. The thumbnail follows the same number.
    EXPECT_EQ(reports[0].file, out_ + "/scan(3).jpg");
    EXPECT_EQ(sdktest::ReadFile(out_ + "/scan.jpg"), first);
    EXPECT_TRUE(Exists(out_ + "/thscan(3).jpg"));

    // PNG and TIFF inputs, the TIFF one under a multi-page TIFF setting.
    struct Case {
        // A PNG result adds its extension to the whole input name, so p.png gives p.png.png and
        // never meets its input. For t.tif the result would have the input's own name and is
        // numbered. u.tif changes its extension and needs no number.
        const char *input, *format, *output;
    } cases[] = {{"p.png", "png", "p.png.png"}, {"t.tif", "multi-tif", "t(2).tif"}, {"u.tif", "jpeg", "u.jpg"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        // The closing brace is cut off so that another imagefmt can be appended; it comes after
        // the jpeg given to Open and takes its place.
        ASSERT_EQ(QSS_SetProperty((props_.substr(0, props_.size() - 1) + ",\"imagefmt\":\"" + c.format + "\"}").c_str()), 0);
        WriteFlatPpm(out_ + "/in.pnm", 40, 30, 60);
        ASSERT_EQ(RunTool("convert '" + out_ + "/in.pnm' '" + out_ + "/" + c.input + "'"), 0);
        unlink((out_ + "/in.pnm").c_str());
        std::string before = sdktest::ReadFile(out_ + "/" + c.input);
        recorder().clear();
        ASSERT_EQ(QSS_ReadImageByFileName((out_ + "/" + c.input).c_str()), 0);
        reports = recorder().snapshot();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].file, out_ + "/" + c.output);
        EXPECT_TRUE(HasNewFileMode(reports[0].file));
        EXPECT_EQ(sdktest::ReadFile(out_ + "/" + c.input), before);
    }
    // A page count of 1 shows that the result started as a new file and not as a copy of the input
    // with a page added.
    EXPECT_EQ(TiffPages(out_ + "/t(2).tif"), 1u);
}

TEST_F(MergeTest, WorkFolderIsAlwaysMadeFresh) {
    Open(Cards(1));
    WriteJpeg(out_ + "/a.jpg", 60, 40);
    // A link under the work folder's name is refused, and nothing reaches where it points.
    std::string elsewhere = work_.file("elsewhere");
    mkdir(elsewhere.c_str(), 0755);
    // The link has exactly the name the merge would give its work folder for "doc".
    ASSERT_EQ(symlink(elsewhere.c_str(), (out_ + "/.doc").c_str()), 0);
    EXPECT_EQ(Merge("a.jpg,0", "doc", 4), -100);
    auto reports = recorder().snapshot();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, -283);
    EXPECT_TRUE(ListFolder(elsewhere).empty());
    struct stat st;
    // lstat looks at the link itself; stat would follow it and describe the folder behind it.
    ASSERT_EQ(lstat((out_ + "/.doc").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(Exists(out_ + "/a.jpg"));
    EXPECT_FALSE(Exists(out_ + "/doc.pdf"));
    // A folder of another user is refused too.
    mkdir((out_ + "/.other").c_str(), 0777);
    // Changing the owner needs privileges, so this part is skipped where the process lacks them.
    if (chown((out_ + "/.other").c_str(), 4321, 4321) == 0) {
        // Flag 0 keeps a.jpg, which the last merge of this test still needs.
        EXPECT_EQ(Merge("a.jpg,0", "other", 4, 0), -100);
        EXPECT_TRUE(Exists(out_ + "/.other"));
    }
    // A leftover folder of our own is emptied and used.
    mkdir((out_ + "/.left").c_str(), 0700);
    // The stale file has the name a numbered page could have. If the folder were used as found,
    // the file could end up in the document or spoil it.
    sdktest::WriteFile(out_ + "/.left/0001.jpg", "stale");
    EXPECT_EQ(Merge("a.jpg,0", "left", 4, 0), 0);
    EXPECT_EQ(PdfPages(out_ + "/left.pdf").size(), 1u);
    EXPECT_FALSE(Exists(out_ + "/.left"));
}

TEST_F(MergeTest, MultiPageTiffKeepsEveryPageInOrder) {
    Open(Cards(1));
    std::string list;
    for (int i = 0; i < 30; ++i) {
        std::string name = "p" + std::to_string(i) + ".jpg";
        // The width identifies the page: p0 is 40 wide, p1 is 41, up to 69 for p29. The names are
        // not zero-padded, so sorting them would put p10 before p2 and show up as a wrong width.
        WriteJpeg(out_ + "/" + name, 40 + i, 20);
        list += (i ? "," : "") + name + ",0";
    }
    ASSERT_EQ(Merge(list.c_str(), "many", 8), 0);
    WriteJpeg(out_ + "/q.jpg", 90, 20);
    // A direct TIFF merge to an existing name appends, unlike a batch, which starts a numbered
    // document.
    ASSERT_EQ(Merge("q.jpg,0", "many", 8), 0) << "a later call adds to the document";
    std::string doc = out_ + "/many.tif";
    ASSERT_EQ(TiffPages(doc), 31u);
    EXPECT_TRUE(HasNewFileMode(doc));
    for (int page = 1; page <= 31; ++page) {
        IL_IMAGE img = nullptr;
        int fmt = IL_FORMAT_TIFF;
        ASSERT_EQ(IL_ReadImage(&img, doc.c_str(), &fmt, page, 7, 0, nullptr, nullptr), 0) << page;
        // Pages count from 1 while the inputs count from 0, so page 1 must be 39 + 1 = 40 wide and
        // page 30 must be 69. Page 31 is q.jpg, added by the second call, with 90.
        EXPECT_EQ(img->block->width, page == 31 ? 90u : 39u + page) << page;
        IL_FreeImage(img);
    }
}

TEST_F(MergeTest, PdfpackMessagesStayOffTheCallersOutput) {
    Open(Cards(1));
    WriteJpeg(out_ + "/a.jpg", 60, 40);
    std::string capture = work_.file("captured");
    // Text still buffered from before must leave now, or it would be flushed into the capture file
    // later.
    fflush(stdout);
    fflush(stderr);
    int saved_out = dup(1), saved_err = dup(2);
    int fd = open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Redirecting the descriptors, not just the stdio streams, also catches direct writes and the
    // output of child processes.
    dup2(fd, 1);
    dup2(fd, 2);
    int rc = Merge("a.jpg,0", "doc", 4);
    // Messages of the merge may still sit in the stdio buffers; without this flush they would come
    // out after the descriptors are restored and be missed.
    fflush(stdout);
    fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    close(fd);
    // The result is checked only after stdout and stderr are back, so a failure message reaches
    // the test log and not the capture file.
    EXPECT_EQ(rc, 0);
    std::string text = sdktest::ReadFile(capture);
    EXPECT_EQ(text.find("pfnConverToPDF"), std::string::npos) << text;
    EXPECT_EQ(text.find("DLL opened"), std::string::npos) << text;
}

TEST_F(MergeTest, ThumbnailTakesThePageSaveOptions) {
    // BMP pages are saved with the options {1, -1}: so is their thumbnail,
    // at the default quality rather than the quality setting.
    struct Case {
        const char *fmt;
        const char *quality;
    } cases[] = {{"bmp", "75"}, {"jpeg", "5"}};
    // Both rounds ask for quality 5. The JPEG thumbnail must show it, while the one beside a BMP
    // page must show 75.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fmt);
        Reopen(Cards(1), std::string("\"imagefmt\":\"") + c.fmt + "\",\"quality\":5");
        ASSERT_EQ(QSS_Scan(), 0);
        std::string q;
        ASSERT_EQ(RunTool("identify -format %Q '" + out_ + "/thpg-0001.jpg'", &q), 0) << q;
        EXPECT_EQ(q, c.quality);
        // Without this the next round would find thpg-0001.jpg taken and write a numbered
        // thumbnail, and the check would read the old one.
        for (auto &n : ListFolder(out_)) unlink((out_ + "/" + n).c_str());
    }
}

TEST_F(MergeTest, FailedDeskewReportsTheInputFile) {
    // A page of a few pixels at a high resolution leaves deskew nothing to
    // work on: it fails, and the page goes on as it was.
    Open(Cards(1), "\"swdeskew\":1,\"resolution\":1200,\"imagefmt\":\"png\"");
    std::string in = out_ + "/tiny.pnm";
    // Three by two pixels at 1200 dpi is a page far smaller than a millimetre.
    WriteFlatPpm(in, 3, 2, 90);
    // The call still returns 0, because a failed deskew is reported but does not stop the page.
    ASSERT_EQ(QSS_ReadImageByFileName(in.c_str()), 0);
    auto reports = recorder().snapshot();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].status, -299);
    // The failure names the input, since no output file exists at that point; the second report
    // names the saved page.
    EXPECT_EQ(reports[0].file, in);
    EXPECT_EQ(reports[1].status, 300);
    EXPECT_EQ(reports[1].file, out_ + "/tiny.png");
}

}  // namespace

namespace {

// Full text: each page of a batch gets "<page>_OCR.txt" beside it.
TEST_F(MergeTest, FullTextBatchWritesTheTextOfEveryPage) {
    const char *lines[] = {"The quick brown fox", "jumps over the lazy dog", "Pack my box with jugs"};
    std::string pages;
    for (int i = 0; i < 3; ++i) {
        // The rendered pages are kept outside the save folder, so they do not appear in its
        // listing at the end.
        std::string png = work_.file("text" + std::to_string(i) + ".png");
        ASSERT_EQ(RunTool("convert -density 300 -units PixelsPerInch -background white -fill black -font "
                          "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf -pointsize 16 label:'" +
                          std::string(lines[i]) + "' -bordercolor white -border 90 '" + png + "'"),
                  0);
        pages += "page = image file=" + png + " dpi=300\n";
    }
    // The scan resolution matches the 300 dpi at which the text was rendered, so the letters reach
    // recognition at their own size.
    Open(pages, "\"resolution\":300,\"mode\":\"gray\",\"recognize-type\":\"fulltext\",\"recognize-lang\":\"en-us\"");
    ASSERT_EQ(QSS_Scan(), 0);
    for (int i = 0; i < 3; ++i) {
        char name[64];
        snprintf(name, sizeof name, "/pg-%04d_OCR.txt", i + 1);
        std::string txt = out_ + name;
        // The recognition thread works behind the batch and reports each
        // text once it is written: wait for that report, however slowly the
        // pages go (the backstop only ends a thread that stopped).
        ASSERT_TRUE(recorder().wait_for([&](const Report &r) { return r.file == txt; }, std::chrono::seconds(170)))
            << txt;
        std::string text = sdktest::ReadFile(txt);
        // Both sides pass through Words, so differences in case and layout between the printed
        // line and the recognised text do not count.
        std::string expect = Words(lines[i]);
        EXPECT_EQ(Words(text), expect) << txt;
    }
    // Closing must succeed after the recognition thread has worked behind the batch.
    EXPECT_EQ(QSS_CloseScanner(), 0);
    // Raw pages are gone at debug level 0; processed pages and texts stay.
    for (auto &n : ListFolder(out_)) EXPECT_EQ(n.find(".pnm"), std::string::npos) << n;
}

}  // namespace

namespace {

// Full text of JPEG pages from the device: "<page>.jpg_OCR.txt". A close while
// the recognition thread is behind joins it with every queued page done; the
// next batch after the reset redoes none of them.
TEST_F(MergeTest, FullTextOfJpegPagesSurvivesCloseAndReset) {
    // Each page prints its own batch and page number, so the text files later show which batch
    // wrote them. The batch number is part of the image name too, which keeps the second batch
    // from drawing over the images of the first.
    auto render = [&](int batch, int n) {
        std::string pages;
        for (int i = 0; i < n; ++i) {
            std::string png = work_.file("jt" + std::to_string(batch) + std::to_string(i) + ".png");
            EXPECT_EQ(RunTool("convert -density 200 -units PixelsPerInch -background white -fill black -font "
                              "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf -pointsize 14 label:'Batch " +
                              std::to_string(batch) + " page " + std::to_string(i + 1) +
                              "' -bordercolor white -border 60 '" + png + "'"),
                      0);
            pages += "page = image file=" + png + " dpi=200 frame=jpeg margin=5\n";
        }
        return pages;
    };
    const std::string extra = "\"resolution\":200,\"mode\":\"gray\",\"thumbnail\":0,\"recognize-type\":\"fulltext\","
                              "\"recognize-lang\":\"en-us\"";
    // Lists the files ending in the 8 characters "_OCR.txt". The length test comes first because a
    // shorter name would make the unsigned subtraction wrap.
    auto texts = [&] {
        std::vector<std::string> t;
        for (auto &n : ListFolder(out_))
            if (n.size() > 8 && n.compare(n.size() - 8, 8, "_OCR.txt") == 0) t.push_back(n);
        return t;
    };
    // Counts text reports, not files: a page recognised twice would write the same file again and
    // be visible only here.
    auto recognised = [&] {
        int n = 0;
        for (auto &r : recorder().snapshot())
            n += r.file.size() > 8 && r.file.compare(r.file.size() - 8, 8, "_OCR.txt") == 0;
        return n;
    };
    Open(render(1, 3), extra);
    ASSERT_EQ(QSS_Scan(), 0);
    // The close follows the scan directly, without waiting for any text, so it has to finish the
    // queued pages itself.
    ASSERT_EQ(QSS_CloseScanner(), 0);
    // Closed: the thread has ended and every page of the batch has its text.
    std::vector<std::string> first = texts();
    ASSERT_EQ(first, (std::vector<std::string>{"pg-0001.jpg_OCR.txt", "pg-0002.jpg_OCR.txt", "pg-0003.jpg_OCR.txt"}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Words(sdktest::ReadFile(out_ + "/" + first[i])), "batch 1 page " + std::to_string(i + 1));
    EXPECT_EQ(recognised(), 3);

    // The next batch reuses the freed page names; each of its pages is done once.
    Reopen(render(2, 2), extra);
    ASSERT_EQ(QSS_Scan(), 0);
    ASSERT_EQ(QSS_CloseScanner(), 0);
    // Reopen has cleared the recorder, so only new reports count. If the three pages of the first
    // batch were still queued, up to 5 would be reported.
    EXPECT_EQ(recognised(), 2) << "a page was done twice or lost after the reset";
    EXPECT_EQ(texts(), first);
    // The second batch has two pages and writes over the first two texts. The third must still
    // read "batch 1 page 3".
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Words(sdktest::ReadFile(out_ + "/" + first[i])),
                  (i < 2 ? "batch 2 page " : "batch 1 page ") + std::to_string(i + 1));
}

// A scanned gray batch merged page by page into one multi-page TIFF.
TEST_F(MergeTest, ScannedGrayBatchMergesIntoAMultiPageTiff) {
    Open(Cards(3), "\"mode\":\"gray\",\"imagefmt\":\"jpeg\"");
    ASSERT_EQ(QSS_Scan(), 0);
    std::string list;
    for (auto &r : recorder().snapshot())
        if (r.status == 300 || r.status == 303) list += (list.empty() ? "" : ",") + r.file.substr(r.file.rfind('/') + 1) + ",0";
    ASSERT_FALSE(list.empty());
    // The list holds bare file names because a name with a folder in it is refused. Flag 0 leaves
    // the scanned pages in place.
    ASSERT_EQ(Merge(list.c_str(), "scanned", 8, 0), 0) << list;
    std::string text;
    ASSERT_EQ(RunTool("tiffinfo '" + out_ + "/scanned.tif'", &text), 0);
    size_t dirs = 0;
    for (size_t pos = 0; (pos = text.find("TIFF Directory at offset", pos)) != std::string::npos; ++pos) ++dirs;
    EXPECT_EQ(dirs, 3u) << text;
}

}  // namespace
