// Searchable documents of scanned batches: text pages rendered in DejaVu Sans
// (and one Chinese page), scanned from the simulated scanner, merged with
// recognition and read back by independent readers, beside Tesseract run
// directly on the same page files.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include "batch_fixture.h"

using namespace batchtest;

namespace {

// Tesseract on its own, on the page file the merge read, on a thread whose
// OpenMP regions stay on it (as the binding keeps its pages): its own teams
// spin for long on a loaded machine.
std::string Direct(const std::string &path, const char *lang) {
    // Stays empty when the language data fails to load or the page file can't be read, so the
    // caller gets an empty string rather than an error.
    std::string text;
    std::thread worker([&] {
        using Levels = void (*)(int);
        // Looked up by name at run time, so the test needs no OpenMP header and skips the call
        // when no such runtime is loaded. Zero active levels makes each parallel region run on the
        // one thread that meets it.
        if (auto set = reinterpret_cast<Levels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"))) set(0);
        tesseract::TessBaseAPI api;
        if (api.Init(nullptr, lang, tesseract::OEM_LSTM_ONLY) != 0) return;
        Pix *pix = pixRead(path.c_str());
        if (!pix) return;
        api.SetImage(pix);
        // GetUTF8Text hands over an array made with new[], so the owner has to be the array form
        // of unique_ptr.
        std::unique_ptr<char[]> t(api.GetUTF8Text());
        pixDestroy(&pix);
        if (t) text = t.get();
    });
    worker.join();
    return text;
}

// A page to render and the text expected back from it. The text goes into a single-quoted shell
// argument, so it must not contain an apostrophe; a newline in it starts a new printed line. The
// fill is a colour name for ImageMagick.
struct TextPage {
    const char *text;
    int dpi;
    const char *fill;
};

// ScanPages runs first, and CheckSearchablePdf then takes the names it returned. The merged
// document is named after the current value of batches_, so check a batch before scanning the next
// one.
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
            // The text height follows the density: 16 points are about 67 pixels at 300 dpi and 44
            // at 200 dpi. The white border is 80 pixels at either.
            std::string cmd = "convert -density " + std::to_string(pages[i].dpi) +
                              " -units PixelsPerInch -background white -fill '" + pages[i].fill + "' -font " + font +
                              " -pointsize 16 label:'" + pages[i].text + "' -bordercolor white -border 80 '" + png +
                              "'";
            EXPECT_EQ(RunTool(cmd), 0) << cmd;
            // The page is declared at the density it was rendered at, which keeps its physical
            // size in step with the point size of the text.
            scenario += "page = image file=" + png + " dpi=" + std::to_string(pages[i].dpi) + "\n";
        }
        UseScenario(scenario);
        EXPECT_EQ(QSS_Init(OnPage), 0);
        SCAN_INFO devices[QSS_MAX_DEVICES] = {};
        EXPECT_EQ(QSS_GetDeviceList(devices), 0);
        EXPECT_EQ(QSS_OpenScanner(devices[0].scanner_name), 0);
        // The batch number goes into the file name prefix ("b1", "b2"), so a second scan into the
        // same folder can't reuse the names of the first.
        std::string props = "{\"savepath\":\"" + out_ + "\",\"source\":\"Sheetfed-Front\",\"resolution\":" +
                            std::to_string(dpi) + ",\"mode\":\"" + mode +
                            "\",\"imagefmt\":\"jpeg\",\"thumbnail\":0,\"swdeskew\":0,\"filename-format\":\"" +
                            "b" + std::to_string(++batches_) + "-none-4\"}";
        EXPECT_EQ(QSS_SetProperty(props.c_str()), 0);
        // Cleared just before the scan, so the snapshot below holds no events from an earlier
        // batch.
        recorder().clear();
        EXPECT_EQ(QSS_Scan(), 0);
        std::vector<std::string> names;
        for (auto &r : recorder().snapshot())
            if (r.status == 300 || r.status == 303) names.push_back(r.file.substr(r.file.rfind('/') + 1));
        // An EXPECT, because gtest's ASSERT macros can't be used in a function that returns a
        // value. A test that indexes the names has to check their number itself.
        EXPECT_EQ(names.size(), pages.size());
        return names;
    }
    // Merges the pages with recognition and compares every page's text.
    void CheckSearchablePdf(const std::vector<TextPage> &pages, const std::vector<std::string> &names,
                            const char *languages, const char *tessLang, bool words) {
        // Builds "name,0,name,0"; the comma goes in front of every entry but the first.
        std::string list;
        for (auto &n : names) list += (list.empty() ? "" : ",") + n + ",0";
        // Both are std::string copies because the merge call takes writable char pointers.
        std::string out = "doc" + std::to_string(batches_), lang = languages;
        ASSERT_EQ(QSS_MergeImgEx(list.c_str(), out.data(), 12, lang.data(), nullptr, 0), 0);
        std::string pdf = out_ + "/" + out + ".pdf", text;
        EXPECT_EQ(RunTool("qpdf --check '" + pdf + "'"), 0);
        ASSERT_EQ(RunTool("pdfinfo '" + pdf + "'", &text), 0);
        EXPECT_NE(text.find("Pages:           " + std::to_string(pages.size())), std::string::npos) << text;
        ASSERT_EQ(RunTool("pdfimages -list '" + pdf + "'", &text), 0);
        // pdfimages prints two header lines and then one line per image, so five pages with one
        // image each give seven newlines.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), long(pages.size() + 2)) << text;
        ASSERT_EQ(RunTool("pdffonts '" + pdf + "'", &text), 0);
        EXPECT_NE(text.find("GlyphLessFont"), std::string::npos) << text;
        for (size_t i = 0; i < pages.size(); ++i) ComparePageImage(pdf, int(i + 1), out_ + "/" + names[i], pages[i].dpi);
        for (size_t i = 0; i < pages.size(); ++i) {
            std::string got;
            RunTool("pdftotext -f " + std::to_string(i + 1) + " -l " + std::to_string(i + 1) + " '" + pdf + "' -",
                    &got);
            std::string want = pages[i].text, direct = Direct(out_ + "/" + names[i], tessLang);
            // Word mode compares normalised words. The other mode drops spaces, line feeds and the
            // form feed pdftotext puts after a page, since spacing between Chinese characters
            // carries no meaning here. Working by bytes is fine: no byte of a multi-byte UTF-8
            // character equals one of these three.
            auto norm = [&](const std::string &s) {
                if (words) return Words(s);
                std::string o;
                for (char c : s)
                    if (c != ' ' && c != '\n' && c != '\f') o += c;
                return o;
            };
            size_t ours = EditDistance(norm(got), norm(want)), theirs = EditDistance(norm(direct), norm(want));
            // A length in bytes: the 15 Chinese characters of ChinesePage count as 45.
            size_t chars = norm(want).size();
            printf("page %zu (%d dpi): %zu characters, edit distance %zu (accuracy %.1f %%), Tesseract alone %zu\n",
                   i + 1, pages[i].dpi, chars, ours, 100.0 * (1.0 - double(ours) / double(chars)), theirs);
            // The relative limit: the merged document may be no further from the printed text than
            // Tesseract run directly on the same page file.
            EXPECT_LE(ours, theirs) << "page " << i + 1 << ": " << got;
            // The absolute limit, at most 5 % of the length in whole numbers. For 43 characters, 2
            // edits pass (40 <= 43) and 3 fail (60 > 43).
            EXPECT_LE(ours * 20, chars) << "page " << i + 1 << ": " << got;
        }
    }
    // The page as drawn by pdftoppm is its image: the text layer draws nothing.
    void ComparePageImage(const std::string &pdf, int page, const std::string &image, int dpi) {
        std::string drawn = work_.file("drawn" + std::to_string(page)), decoded = work_.file("page.ppm");
        // Drawn at the page's own resolution, so pixels line up one to one with the saved image.
        // With -singlefile the output is plainly "<drawn>.ppm", without a page number.
        ASSERT_EQ(RunTool("pdftoppm -r " + std::to_string(dpi) + " -f " + std::to_string(page) + " -l " +
                          std::to_string(page) + " -singlefile '" + pdf + "' '" + drawn + "'"),
                  0);
        // A gray page is widened to three channels here, because the loop below reads three
        // samples per pixel from both rasters.
        ASSERT_EQ(RunTool("convert '" + image + "' -colorspace sRGB -type TrueColor 'ppm:" + decoded + "'"), 0);
        Raster a, b;
        ASSERT_TRUE(ReadPnm(drawn + ".ppm", a)) << drawn;
        ASSERT_TRUE(ReadPnm(decoded, b)) << decoded;
        // Page sizes in a PDF are in points, so converting back to pixels can round to one more or
        // one less. Only the area common to both is compared.
        EXPECT_LE(std::abs(a.width - b.width), 1) << "page " << page;
        EXPECT_LE(std::abs(a.height - b.height), 1) << "page " << page;
        int w = std::min(a.width, b.width), h = std::min(a.height, b.height);
        double sum = 0;
        size_t far = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    int d = std::abs(int(a.at(x, y)[c]) - int(b.at(x, y)[c]));
                    sum += d;
                    far += d > 64;
                }
        double n = double(w) * h * 3;
        // The mean catches a shift over the whole page, while the share of samples more than 64
        // levels apart catches strong local differences such as visible extra glyphs.
        EXPECT_LT(sum / n, 6.0) << "page " << page;
        // Decoders and the renderer's resampling differ a little at sharp edges.
        EXPECT_LT(double(far) / n, 0.04) << "page " << page;
    }
    // Both are raised before use, so after ScanPages batches_ still holds the number of the batch
    // just scanned.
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
    // A failed ASSERT inside the helper leaves only the helper; the text document below is still
    // tried.
    CheckSearchablePdf(pages, names, "English", "eng", true);
    // Two of the pages as a text document.
    std::string list = names[0] + ",0," + names[1] + ",0";
    std::string out = "text", lang = "English";
    ASSERT_EQ(QSS_MergeImgEx(list.c_str(), out.data(), 10, lang.data(), nullptr, 0), 0);
    std::string txt;
    ASSERT_EQ(RunTool("cat '" + out_ + "/text_OCR.txt'", &txt), 0);
    // The phrase comes from the second listed page and spans its line break, so finding it shows
    // that the merge went past the first page.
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
    // The merge call and Tesseract name the same language differently, hence two arguments.
    CheckSearchablePdf(pages, names, "ChinesePRC", "chi_sim", false);
}

// OFD documents of a scanned batch: image-only (format 5), searchable (13) and
// one per page (7), each checked by unzip, xmllint and ofd_check.py.
TEST_F(OcrBatchTest, OfdDocumentsOfAScannedBatch) {
    std::vector<TextPage> pages = {{"Scanned to OFD\npage one", 300, "black"},
                                   {"Second page of\nthe batch", 300, "black"},
                                   {"Third and last\npage here", 300, "black"}};
    auto names = ScanPages(pages, 300, "gray", kSans);
    ASSERT_EQ(names.size(), pages.size());
    std::string list;
    for (auto &n : names) list += (list.empty() ? "" : ",") + n + ",0";
    // Returns what the checker script prints, which the caller compares with the printed text.
    // Each XML entry is unpacked over the same part.xml and parsed on its own.
    auto check = [&](const std::string &pkg) {
        std::string out;
        EXPECT_EQ(RunTool("unzip -tq '" + pkg + "'", &out), 0) << out;
        EXPECT_EQ(RunTool("unzip -Z1 '" + pkg + "'", &out), 0);
        std::istringstream entries(out);
        for (std::string e; std::getline(entries, e);) {
            // The size test keeps the offset e.size() - 4 from wrapping around on short names.
            if (e.size() > 4 && e.compare(e.size() - 4, 4, ".xml") == 0) {
                std::string part = work_.file("part.xml");
                RunTool("unzip -p '" + pkg + "' '" + e + "' > '" + part + "'");
                EXPECT_EQ(RunTool("xmllint --noout '" + part + "'", &out), 0) << e << out;
            }
        }
        std::string texts;
        EXPECT_EQ(RunTool("/usr/bin/python3 " OFD_CHECK " '" + pkg + "'", &texts), 0) << texts;
        return texts;
    };
    for (const char *lang : {"", "English"}) {
        SCOPED_TRACE(std::string("format ") + (*lang ? "13" : "5"));
        std::string out = std::string("ofd") + (*lang ? "13" : "5"), l = lang;
        ASSERT_EQ(QSS_MergeImgEx(list.c_str(), out.data(), *lang ? 13 : 5, l.data(), nullptr, 0), 0);
        std::string pkg = out_ + "/" + out + ".ofd";
        std::string texts = check(pkg);
        // The image resources are the page JPEGs as they were.
        for (size_t i = 0; i < names.size(); ++i) {
            std::string stored;
            // Image names have four digits counted from 1: index 0 gives 0001.jpg and index 9
            // gives 0010.jpg. The padding holds up to 99 pages.
            RunTool("unzip -p '" + pkg + "' 'Doc_0/Res/" + std::string(i < 9 ? "000" : "00") + std::to_string(i + 1) +
                        ".jpg'",
                    &stored);
            // Compared inside EXPECT_TRUE so that a mismatch doesn't print two whole JPEGs.
            EXPECT_TRUE(stored == sdktest::ReadFile(out_ + "/" + names[i])) << "page " << i + 1;
        }
        if (*lang) {
            // "page <n>: <text>" lines, gathered per page.
            std::vector<std::string> perPage(pages.size());
            std::istringstream in(texts);
            for (std::string line; std::getline(in, line);) {
                size_t n = 0, colon = line.find(": ");
                // "page 2: Second page of" gives n = 2 and the text after the first ": ". Lines of
                // another shape or with a page number out of range are skipped. The space added
                // after each piece keeps words of neighbouring lines apart.
                if (sscanf(line.c_str(), "page %zu:", &n) == 1 && n >= 1 && n <= pages.size() && colon != std::string::npos)
                    perPage[n - 1] += line.substr(colon + 2) + " ";
            }
            for (size_t i = 0; i < pages.size(); ++i)
                EXPECT_EQ(Words(perPage[i]), Words(pages[i].text)) << "page " << i + 1 << ": " << texts;
        } else {
            EXPECT_TRUE(texts.empty()) << texts;
        }
    }
    // The temporary strings live until the end of the full expression, so their pointers stay
    // valid throughout the call.
    ASSERT_EQ(QSS_MergeImgEx(list.c_str(), std::string("per").data(), 7, std::string().data(), nullptr, 0), 0);
    // These documents are looked up by page name with the extension replaced, not by the "per"
    // passed above.
    for (auto &n : names) check(out_ + "/" + n.substr(0, n.rfind('.')) + ".ofd");
    for (auto &n : ListFolder(out_)) EXPECT_NE(n[0], '.') << "work folder left: " << n;
}

}  // namespace
