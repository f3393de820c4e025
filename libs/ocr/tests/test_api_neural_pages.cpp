/* Engine 32 on rendered pages: the staged libZEQOCR with slot 5 = the staged
 * rozAZOVA.so recognising for real, held against Tesseract run directly on
 * the same pixels. */
#include <omp.h>
#include <tesseract/baseapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <thread>

#include "ocr_test_api.h"
#include "ocr_test_util.h"
#include "zeqocr/ZEQOCR.h"

using namespace ocrtest;

namespace {

/* What Tesseract itself reads in the pixels (or the region, read as one block). */
std::string Direct(const Pixels &p, const char *languages, const ZEQOCR_RECT *region = nullptr) {
    // A failed Init gives back the marker "<init>" instead of a text, so the comparison that
    // follows fails and prints it.
    tesseract::TessBaseAPI api;
    if (api.Init(nullptr, languages, tesseract::OEM_LSTM_ONLY) != 0) return "<init>";
    // Tesseract's own diagnostics are sent away so that they do not mix with the test output.
    api.SetVariable("debug_file", "/dev/null");
    // One thread, as the engine runs it; spinning helpers only slow a loaded machine.
    omp_set_max_active_levels(0);
    // 8 bits per pixel make one channel and 24 make three; the same number later serves as the
    // bytes per pixel for finding the region's first byte.
    const int channels = p.info.bitsPerPixel / 8;
    std::vector<unsigned char> rgb;
    const unsigned char *data = p.px.data();
    int step = p.info.bytesPerLine;
    // SetImage takes three-byte pixels as red, green, blue, so the first and third byte of each
    // pixel change places. This happens in a copy, because the caller may still hand p.px to the
    // engine in its own order. Rows are found through step, not width * 3, which keeps any padding
    // at the line ends in place.
    if (channels == 3) {
        rgb = p.px;
        for (int y = 0; y < p.info.height; ++y)
            for (int x = 0; x < p.info.width; ++x) {
                const size_t at = size_t(y) * step + size_t(x) * 3;
                rgb[at] = p.px[at + 2], rgb[at + 1] = p.px[at + 1], rgb[at + 2] = p.px[at];
            }
        data = rgb.data();
    }
    int l = 0, t = 0, w = p.info.width, h = p.info.height;
    // The rectangle's right and bottom edges belong to it, hence the + 1: left 0 and right 99 make
    // a width of 100.
    if (region) l = region->left, t = region->top, w = region->right - l + 1, h = region->bottom - t + 1;
    // The region is not copied out. The pointer moves to its top left pixel while step stays that
    // of the full page, so each next row is still found. Without a region the offset is 0.
    api.SetImage(data + size_t(t) * step + size_t(l) * channels, w, h, channels, step);
    api.SetPageSegMode(region ? tesseract::PSM_SINGLE_BLOCK : tesseract::PSM_AUTO);
    // GetUTF8Text hands over an array made with new[], which the caller has to release with
    // delete[].
    std::unique_ptr<char[]> text(api.GetUTF8Text());
    return text ? text.get() : "";
}

/* Normalised edit distance in points (percent of the longer text). */
double Points(const std::string &a, const std::string &b) {
    // Both texts are normalised before measuring, and sizes count bytes. One edit in a text of 55
    // bytes is already 1.8 points, so the limit of 0.5 used by the tests lets a single edit pass
    // only from 200 bytes on. Two empty texts are 0 points apart, which also avoids a division by
    // zero.
    const std::string x = Normalise(a), y = Normalise(b);
    const size_t n = std::max(x.size(), y.size());
    return n ? 100.0 * double(EditDistance(x, y)) / double(n) : 0.0;
}

/* The characters alone: no spaces, line breaks or line separators. */
std::string Joined(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // U+2028 is three bytes in UTF-8; i += 2 and the loop's own step pass over them together.
        // The cast in the other branch matters: bytes of Chinese characters are above 0x7F and
        // would be negative as a signed char, so they would be dropped as if they were blanks.
        if (s.compare(i, 3, "\xE2\x80\xA8") == 0) i += 2;
        else if (static_cast<unsigned char>(s[i]) > ' ') out += s[i];
    }
    return out;
}

// The two pages are rendered once for the suite, while the engine is started and ended around each
// test. Tests write their files into the shared folder dir_, so a new test needs file names that
// the others do not use.
class NeuralPages : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_NE(Lib().h, nullptr) << dlerror();
        dir_ = TempFolder("nnpages");
        grey_ = dir_ + "/grey.png";
        colour_ = dir_ + "/colour.jpg";
        // One page is grey with light noise, the other true colour on a tinted ground, turned by
        // 0.6 degrees and stored as JPEG. The tests read them at 8 and 24 bits, which takes both
        // branches of Direct.
        ASSERT_TRUE(RenderText(grey_, {"Invoice number 4711 for the", "quarterly delivery of paper"}, 300,
                               "-attenuate 0.4 +noise Gaussian -colorspace Gray -alpha off"));
        ASSERT_TRUE(RenderText(colour_, {"Shipping to Main Street 12", "before the end of June"}, 200,
                               "-fill '#d8e4f8' -opaque white -rotate 0.6 -quality 85 -type TrueColor"));
    }
    void SetUp() override {
        record_ = dir_ + "/record";
        // Each test starts without a record, so the lines it reads come from its own calls. The
        // variable is set before the engine starts, so it is in place whenever the library looks
        // for it.
        std::remove(record_.c_str());
        setenv("ROZAZOVA_RECORD", record_.c_str(), 1);
        // Only slot 5 gets a path and the rest stay null. The slot and the engine number belong
        // together: 1 << 5 is the 32 passed in the calls. The string nn has to live until the call
        // returns, since paths holds only its pointer.
        const char *paths[32] = {};
        std::string nn = StageLib() + "rozAZOVA.so";
        paths[5] = nn.c_str();
        int results[32];
        ASSERT_EQ(Lib().ZEQInitializeEngine2(paths, results), 0);
    }
    void TearDown() override {
        // Ends the one initialisation made in SetUp.
        Lib().ZEQTerminateEngine();
        unsetenv("ROZAZOVA_RECORD");
    }
    // An error code comes back as a text such as "<rc 6>", so a failed call shows up in the
    // comparison of the caller. Tests that compare two results of this method must rule that text
    // out first.
    static std::string String(Pixels &p, const char *languages, const ZEQOCR_RECT *region = nullptr) {
        std::vector<char> out(65536);
        int rc = Lib().ZEQImage2StringEx(32, p.px.data(), &p.info, languages, region, nullptr, out.data(),
                                         int(out.size()));
        return rc == 0 ? std::string(out.data()) : "<rc " + std::to_string(rc) + ">";
    }
    static std::string dir_, grey_, colour_;
    std::string record_;
};
std::string NeuralPages::dir_, NeuralPages::grey_, NeuralPages::colour_;

/* Paragraph texts of every page and block, newline-joined. */
std::string TextOf(const ZEQOCR_PAGE &page) {
    std::string s;
    for (int b = 0; b < page.blockCount; ++b)
        for (int p = 0; p < page.blocks[b].paragraphCount; ++p) s += std::string(page.blocks[b].paragraphs[p].text) + "\n";
    return s;
}

}  // namespace

TEST_F(NeuralPages, StringsOfPagesAndRegionsReadWhatTesseractReads) {
    Pixels grey = ReadPixels(grey_, 8), colour = ReadPixels(colour_, 24);
    ASSERT_GT(grey.info.width, 0);
    ASSERT_GT(colour.info.width, 0);
    const std::string want = Direct(grey, "eng");
    // The reference is checked against the rendered words first. Otherwise the engine and
    // Tesseract could agree on an empty or useless reading and the test would pass.
    ASSERT_NE(Normalise(want).find("invoice number 4711"), std::string::npos) << want;
    const std::string got = String(grey, "English");
    EXPECT_LE(Points(got, want), 0.5) << got << "\nvs\n" << want;
    // Spaces and separators are looked for in the raw text, as Points sees only the normalised
    // one.
    EXPECT_NE(got.find(' '), std::string::npos) << "spaces between words kept";
    EXPECT_NE(got.find("\xE2\x80\xA8"), std::string::npos) << "lines of a paragraph cut by U+2028";

    // A region: the second line only.
    const ZEQOCR_RECT second{0, grey.info.height / 2, grey.info.width - 1, grey.info.height - 1};
    const std::string region = String(grey, "English", &second);
    EXPECT_LE(Points(region, Direct(grey, "eng", &second)), 0.5) << region;
    // The first line's word must be missing, which shows that the rectangle was applied and not
    // the whole page read.
    EXPECT_EQ(Normalise(region).find("invoice"), std::string::npos) << region;

    EXPECT_LE(Points(String(colour, "English"), Direct(colour, "eng")), 0.5);
}

TEST_F(NeuralPages, TextFilesOfAnImageAndAList) {
    Pixels grey = ReadPixels(grey_, 8);
    const std::string want = Direct(grey, "eng");
    // One image, and two files of a list.
    const std::string one = dir_ + "/one.txt", two = dir_ + "/two.txt";
    ASSERT_EQ(Lib().ZEQImage2FileEx(32, grey.px.data(), &grey.info, "English", 0, nullptr, one.c_str()), 0);
    EXPECT_LE(Points(ReadFile(one), want), 0.5) << ReadFile(one);
    const std::string png = dir_ + "/a.png", jpg = dir_ + "/b.jpg";
    // The "ok" is printed only when both copies succeeded, so this one comparison covers the whole
    // chain.
    ASSERT_EQ(Shell("cp '" + grey_ + "' '" + png + "' && cp '" + colour_ + "' '" + jpg + "' && echo ok"), "ok\n");
    ASSERT_EQ(Lib().ZEQMultiImage2FileEx(32, (png + "*" + jpg).c_str(), "English", 0, nullptr, two.c_str()), 0);
    const std::string both = ReadFile(two);
    // Both images of the list, separated by "*", end up in one file in list order, so the
    // reference is the two direct readings joined in that order.
    EXPECT_LE(Points(both, want + " " + Direct(ReadPixels(colour_, 24), "eng")), 0.5) << both;
}

TEST_F(NeuralPages, StructuredResultsHaveBoxesInsideThePage) {
    Pixels colour = ReadPixels(colour_, 24);
    // The holder carries only pointers to the pixels and their description; colour must outlive
    // each call that uses it.
    ZEQOCR_MEMIMAGE holder{colour.px.data(), &colour.info, nullptr};
    const std::string direct = Direct(colour, "eng");
    // The three levels may divide the page differently but must all give the same text as the
    // direct reading.
    for (int level : {0, 1, 3}) {
        ZEQOCR_DOOCR_REQUEST r{};
        r.inputKind = 2;
        r.inputSize = sizeof holder;
        r.input = &holder;
        r.level = level;
        r.languages = "English";
        r.charLimit = 2;
        ZEQOCR_RESULT *res = nullptr;
        ASSERT_EQ(Lib().ZEQDoOCR2(32, 1, &r, sizeof r, 2, &res), 0) << level;
        const ZEQOCR_PAGE &page = res->page;
        ASSERT_GE(page.blockCount, 1) << level;
        EXPECT_LE(Points(TextOf(page), direct), 0.5) << level << ": " << TextOf(page);
        int chars = 0;
        for (int b = 0; b < page.blockCount; ++b) {
            ASSERT_NE(page.blocks[b].box, nullptr);
            for (int p = 0; p < page.blocks[b].paragraphCount; ++p) {
                const ZEQOCR_PARAGRAPH &par = page.blocks[b].paragraphs[p];
                ASSERT_GE(par.lineCount, 1);
                // The last line must end where the paragraph's characters end: a line starting at
                // 26 with 22 characters needs a charCount of 48.
                EXPECT_EQ(par.lines[par.lineCount - 1].firstChar + par.lines[par.lineCount - 1].charCount,
                          par.charCount);
                for (int c = 0; c < par.charCount; ++c) {
                    const ZEQOCR_RESULTCHAR &ch = par.chars[c];
                    // Entries without a text are passed over, so neither their boxes nor their
                    // confidence are checked.
                    if (!ch.text) continue;
                    ++chars;
                    // The bound is the charLimit of 2 set in the request.
                    EXPECT_LE(ch.alternativeCount, 2);
                    EXPECT_GE(ch.left, 0);
                    EXPECT_GE(ch.top, 0);
                    // Right and bottom name the last pixel inside the box, so they stay below the
                    // width and height.
                    EXPECT_LT(ch.right, colour.info.width);
                    EXPECT_LT(ch.bottom, colour.info.height);
                    EXPECT_LE(ch.left, ch.right);
                    EXPECT_GE(ch.confidence, 0);
                    EXPECT_LE(ch.confidence, 100);
                }
            }
        }
        // Keeps the checks above from passing on an empty result. The page has 40 characters
        // besides its blanks, which leaves some room.
        EXPECT_GT(chars, 30) << level;
        Lib().ZEQDoOCRFreeResult(&res);
    }
    // Kind 1 over the file itself.
    const std::string list = grey_;
    // Input kind 3 takes a string of file paths in place of a memory image. The result is asked
    // for as kind 1, so it is read through document and not through page.
    ZEQOCR_DOOCR_REQUEST r{};
    r.inputKind = 3;
    r.input = list.c_str();
    r.level = 3;
    r.languages = "English";
    ZEQOCR_RESULT *res = nullptr;
    ASSERT_EQ(Lib().ZEQDoOCR2(32, 1, &r, sizeof r, 1, &res), 0);
    ASSERT_EQ(res->document.pageCount, 1);
    const ZEQOCR_PAGE &page = res->document.pages[0];
    EXPECT_EQ(page.image->bitsPerPixel, 8);
    EXPECT_GT(page.image->width, 0);
    EXPECT_LE(Points(TextOf(page), Direct(ReadPixels(grey_, 8), "eng")), 0.5) << TextOf(page);
    Lib().ZEQDoOCRFreeResult(&res);
}

TEST_F(NeuralPages, ChinesePage) {
    const std::string path = dir_ + "/zh.png";
    ASSERT_TRUE(RenderText(path, {"扫描文件的文字识别", "发票号码 4711"}, 300, "",
                           "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"));
    Pixels p = ReadPixels(path, 8);
    const std::string want = Direct(p, "chi_sim+eng");
    // As on the English page, the reference must hold the rendered words before anything is
    // compared with it.
    ASSERT_NE(Joined(want).find("文字识别"), std::string::npos) << want;
    // The interface takes language names separated by commas; the same pair in Tesseract's codes
    // is the chi_sim+eng used for the reference.
    const std::string got = String(p, "English,ChinesePRC");
    // With blanks and line breaks taken out, the characters must agree exactly, without the half
    // point allowed elsewhere.
    EXPECT_EQ(Joined(got), Joined(want)) << got;
    std::istringstream rec(ReadFile(record_));
    std::string line;
    std::getline(rec, line);
    // rfind with position 0 matches only at the start of the line. An empty line, as from an empty
    // record, gives npos and fails.
    EXPECT_EQ(line.rfind("create", 0), 0u) << line;
}

TEST_F(NeuralPages, SearchableOfd) {
    const std::string out = dir_ + "/s.ofd";
    // Two pages, recognised side by side, laid out in order.
    const std::string second = dir_ + "/grey.jpg";
    ASSERT_EQ(Shell("convert '" + grey_ + "' -quality 90 '" + second + "' && echo ok"), "ok\n");
    ASSERT_EQ(Lib().ZEQMultiImage2FileEx(32, (colour_ + "*" + second).c_str(), "English", 17, nullptr, out.c_str()),
              0);
    const std::string first = Direct(ReadPixels(colour_, 24), "eng");
    // The second reference is read from the JPEG and not from the PNG it was made from, since the
    // compression changes the pixels.
    const std::string want = first + " " + Direct(ReadPixels(second, 8), "eng");
    OFDTEXTINFO *text = nullptr;
    ASSERT_EQ(Lib().ZEQGetTextFromOFD(out.c_str(), &text, nullptr), 0);
    std::string read;
    // The pieces are gathered in document, page and text order, each followed by a blank so that
    // neighbours do not run together. Pages in the wrong order would push the distance far over
    // the limit.
    for (int d = 0; d < text->documentCount; ++d)
        for (int p = 0; p < text->documents[d]->pageCount; ++p)
            for (int i = 0; i < text->documents[d]->pages[p]->textCount; ++i)
                read += std::string(text->documents[d]->pages[p]->texts[i]) + " ";
    Lib().ZEQFreeOFDTEXTINFO(&text);
    EXPECT_LE(Points(read, want), 0.5) << read;
    // The package as outside tools read it.
    const std::string content = dir_ + "/content.xml";
    // Starting from -1 makes the check fail unless the shell call really stores a status.
    int st = -1;
    Shell("unzip -p '" + out + "' Doc_0/Pages/Page_0/Content.xml > '" + content + "'", &st);
    ASSERT_EQ(st, 0);
    // local-name() finds the elements whatever namespace or prefix the package gives them.
    std::string codes = Shell("xmllint --xpath \"//*[local-name()='TextCode']/text()\" '" + content + "'", &st);
    ASSERT_EQ(st, 0) << codes;
    // Compared with the first image alone, so text of the second page laid out on Page_0 would
    // fail here.
    EXPECT_LE(Points(codes, first), 0.5) << codes;
}

TEST_F(NeuralPages, FourThreadsOverlapAndAnswerAsOne) {
    Pixels grey = ReadPixels(grey_, 8);
    const std::string serial = String(grey, "English");
    // If every call failed alike, the four answers would equal the serial one; this rules that
    // out.
    ASSERT_EQ(serial.rfind("<rc", 0), std::string::npos) << serial;
    // Drops the lines of the serial run, so that the count of begun recognitions below is that of
    // the four threads.
    std::remove(record_.c_str());
    std::vector<std::string> got(4);
    std::vector<std::thread> threads;
    // Each thread writes only its own element of got and all share the pixels of grey, so no lock
    // is needed. The index is captured by value because the loop goes on changing i.
    for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { got[i] = String(grey, "English"); });
    for (auto &t : threads) t.join();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], serial) << i;
    // Recognitions in flight at once, from the record's begin and end lines.
    std::istringstream rec(ReadFile(record_));
    int inFlight = 0, most = 0, begun = 0;
    for (std::string l; std::getline(rec, l);) {
        // The longer prefix is tested first, since a "recognize done" line also starts with
        // "recognize ". For begin, begin, done, begin the count runs 1, 2, 1, 2, giving most 2 and
        // begun 3.
        if (l.rfind("recognize done", 0) == 0) --inFlight;
        else if (l.rfind("recognize ", 0) == 0) most = std::max(most, ++inFlight), ++begun;
    }
    EXPECT_EQ(begun, 4);
    // Two at once are enough, because the scheduler need not bring all four together.
    EXPECT_GE(most, 2) << ReadFile(record_);
}
