/* Engine 8 over the stand-in engine on rendered pages: strings, tables,
 * cards, characters, words, files and structured results. */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "abbyy_test_util.h"
#include "ocr_test_util.h"

using namespace ocrtest;

namespace {

// Only the table page names this font to convert directly; the other pages get theirs from
// RenderText.
const char kFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The pages are rendered once for the suite and shared through the static members, while the
// engine is started and terminated around each test. Tests read the shared pages and write their
// own results under dir_ with other names, so no test depends on the order they run in.
class AbbyyPages : public testing::Test {
protected:
    // A failed ASSERT returns from here at once. dir_ has to be set first, because the path of
    // each page is built from it.
    static void SetUpTestSuite() {
        ASSERT_NE(Lib().h, nullptr);
        dir_ = TempFolder("abbyy");
        text_ = dir_ + "/text.png";
        ASSERT_TRUE(RenderText(text_, {"The quick brown fox", "jumps over the lazy dog"}));
        /* "Title" over a ruled 2 x 2 table at 300 dpi, JPEG-compressed */
        table_ = dir_ + "/table.jpg";
        // The letters are placed to fall inside the ruled cells: the columns run 100-600-1100 and
        // the rows 220-420-620, so 'a' at 260,340 is in the upper left cell and 'd' at 760,540 in
        // the lower right. 'Title' at y 150 stays above the top rule at 220.
        std::string draw = "-draw \"text 150,150 'Title'\" -draw \"text 260,340 'a'\" -draw \"text 760,340 'b'\""
                           " -draw \"text 260,540 'c'\" -draw \"text 760,540 'd'\"";
        std::string rules = "-stroke black -strokewidth 5 -draw \"line 100,220 1100,220\" -draw \"line 100,420 1100,420\""
                            " -draw \"line 100,620 1100,620\" -draw \"line 100,220 100,620\""
                            " -draw \"line 600,220 600,620\" -draw \"line 1100,220 1100,620\"";
        Shell("convert -size 1240x760 -density 300 -units PixelsPerInch xc:white -font " + std::string(kFont) +
              " -pointsize 24 " + draw + " " + rules + " -quality 90 " + table_);
        // The exit status of convert is not fetched, so the file's existence is what shows that
        // the drawing worked.
        ASSERT_TRUE(FileExists(table_));
        card_ = dir_ + "/card.png";
        ASSERT_TRUE(RenderText(card_, {"Anna Berg", "Sales Manager", "Phone: 555 0134", "anna.berg@example.com",
                                       "www.example.com"}));
    }
    // A fatal failure here makes gtest skip the test body, yet TearDown still runs.
    void SetUp() override { ASSERT_EQ(StartAbbyy(), 0); }
    void TearDown() override { Lib().ZEQTerminateEngine(); }
    static std::string dir_, text_, table_, card_;
};
std::string AbbyyPages::dir_, AbbyyPages::text_, AbbyyPages::table_, AbbyyPages::card_;

// The text page in the form Normalise yields: lower case, with the line break turned into one
// space. Results are passed through Normalise before they are compared with it.
const std::string kExpected = "the quick brown fox jumps over the lazy dog";

/* The middle of the first blank band (12 rows or more) between two text lines. */
int LineGap(const Pixels &p) {
    // Stays false through the top margin, so the blank rows above the first line are never taken
    // for a gap.
    bool ink = false;
    int start = -1;
    for (int y = 0; y < p.info.height; ++y) {
        bool blank = true;
        // Needs one byte per pixel, and steps by bytesPerLine because rows may be padded. Values
        // above 128 count as paper, and the scan of a row stops at its first dark pixel.
        for (int x = 0; x < p.info.width && blank; ++x) blank = p.px[size_t(y) * p.info.bytesPerLine + x] > 128;
        // A band is measured when ink ends it: blank from row 40 with ink again at row 60 gives 20
        // rows and returns 50. Blank from 40 to 48 is only 8 rows, so it is dropped and the search
        // goes on.
        if (!blank && start >= 0 && y - start >= 12) return (start + y) / 2;
        if (!blank) {
            ink = true;
            start = -1;
        } else if (ink && start < 0) {
            start = y;
        }
    }
    // Reached when no band was closed by ink, as on a page with one line, where the bottom margin
    // runs to the edge.
    return p.info.height / 2;
}

}  // namespace

TEST_F(AbbyyPages, StringsOfRegionsAndTables) {
    Pixels p = ReadPixels(text_, 8);
    char out[512] = {};
    ZEQOCR_OPTIONS o{};
    // The structure carries its own size, so it is set before the options are passed on.
    o.size = sizeof o;
    ASSERT_EQ(Lib().ZEQImage2StringEx(8, p.px.data(), &p.info, "English", nullptr, &o, out, sizeof out), 0);
    EXPECT_EQ(Normalise(out), kExpected);
    /* the first line's half, given reversed */
    ZEQOCR_RECT top{p.info.width - 1, LineGap(p), 0, 0};
    // The rectangle starts at the lower right corner and ends at 0,0, so this passes only if the
    // call accepts corners in either order. Its lower edge lies in the gap, which keeps the second
    // line out.
    ASSERT_EQ(Lib().ZEQImage2String(8, p.px.data(), &p.info, 0, &top, out, sizeof out), 0);
    EXPECT_EQ(Normalise(out), "the quick brown fox");

    Pixels t = ReadPixels(table_, 24);
    o.stringMode = 1;
    ASSERT_EQ(Lib().ZEQImage2StringEx(8, t.px.data(), &t.info, "English", nullptr, &o, out, sizeof out), 0);
    // Compared without Normalise, because the separators are under test: a tab between cells, CR
    // LF between rows, and nothing after the last cell.
    EXPECT_STREQ(out, "Title\r\na\tb\r\nc\td");
}

TEST_F(AbbyyPages, CardAsJsonWithBoxesInside) {
    Pixels p = ReadPixels(card_, 24);
    char out[4096] = {};
    ASSERT_EQ(Lib().ZEQBCRImage2String(8, p.px.data(), &p.info, "English", 0, out, sizeof out), 0);
    std::string json = dir_ + "/card.json";
    // The temporary stream closes at the end of this statement, so the whole text is on disk
    // before Python opens the file.
    std::ofstream(json) << out;
    /* every field once, its box inside the card */
    std::string check = "/usr/bin/python3 -c \"import json,sys; d=json.load(open('" + json +
                        "')); assert d['Type']=='BCR'; f=d['BCR']; l=d['Locations']['BCR']; assert len(f)==len(l);"
                        "print(' '.join(k for x in f for k in x));"
                        "[sys.exit(1) for b in l if not (0<=b['Left']<=b['Right']<" +
                        std::to_string(p.info.width) + " and 0<=b['Top']<=b['Bottom']<" +
                        std::to_string(p.info.height) + ")]\"";
    int st = -1;
    // The keys are printed before the boxes are checked, so a box outside the card still leaves
    // them in the output and shows only in the status. A failed assert in the script comes earlier
    // and leaves the output empty.
    std::string keys = Shell(check, &st);
    EXPECT_EQ(st, 0) << out;
    // One exact string pins the fields, their order and that none comes twice.
    EXPECT_EQ(keys, "BCFT_Name BCFT_Job BCFT_Phone BCFT_Email BCFT_Web\n") << out;
    EXPECT_NE(std::string(out).find("\"BCFT_Email\":\"anna.berg@example.com\""), std::string::npos) << out;
}

TEST_F(AbbyyPages, LanguagesCharactersAndWords) {
    int count = 0;
    char *list = nullptr;
    ASSERT_EQ(Lib().ZEQGetLanguage(8, &count, &list), 0);
    ASSERT_NE(list, nullptr);
    // A position of 0 means the list begins with English, not merely that it contains it.
    EXPECT_EQ(std::string(list).find("English"), 0u) << list;
    // The pointer must be null on entry: a list that is still held is refused with 2, and the test
    // then frees it as usual.
    EXPECT_EQ(Lib().ZEQGetLanguage(8, &count, &list), 2) << "a list already held";
    Lib().ZEQFreeLanguage(&list);

    Pixels p = ReadPixels(text_, 8);
    ZEQOCR_CHARSEX *chars = nullptr;
    ASSERT_EQ(Lib().ZEQImage2CharsEx(8, p.px.data(), &p.info, "English", 0, nullptr, nullptr, nullptr, &chars), 0);
    ASSERT_NE(chars, nullptr);
    std::string read;
    for (int i = 0; i < chars->count; ++i) {
        // Narrowing the code to char is enough here because the page holds only ASCII letters.
        read += char(chars->chars[i].code);
        EXPECT_LE(chars->chars[i].box[0], chars->chars[i].box[2]);
        EXPECT_GE(chars->chars[i].confidence, 1);
    }
    // The record holds no entries for spaces, so the words run together.
    EXPECT_EQ(Normalise(read), "thequickbrownfoxjumpsoverthelazydog");
    EXPECT_EQ(Lib().ZEQImage2CharsEx(8, p.px.data(), &p.info, "English", 0, nullptr, nullptr, nullptr, &chars), 2)
        << "a record already held";
    // The destroy call takes a void **, and a ZEQOCR_CHARSEX ** does not convert to that, hence
    // the copy. chars itself keeps the old address and must not be used afterwards.
    void *c = chars;
    Lib().ZEQDestroyChars(&c);

    ZEQOCR_WORDS *words = nullptr;
    ASSERT_EQ(Lib().ZEQImage2Words(8, p.px.data(), &p.info, "English", 0, nullptr, nullptr, nullptr, &words), 0);
    ASSERT_NE(words, nullptr);
    std::string all;
    for (int l = 0; l < words->lineCount; ++l)
        for (int i = 0; i < words->lines[l].wordCount; ++i) {
            const ZEQOCR_WORD &w = words->lines[l].words[i];
            // The length comes from value4, so the loop does not rely on a terminator in the text.
            for (int k = 0; k < w.value4; ++k) all += char(w.text[k]);
            // Words come without the space between them, so one is added; Normalise takes care of
            // the one left at the end.
            all += ' ';
            EXPECT_GT(w.confidence, 50);
            EXPECT_LE(w.confidence, 100);
        }
    EXPECT_EQ(Normalise(all), kExpected);
    Lib().ZEQDestroyWords(&words);
}

TEST_F(AbbyyPages, FilesAndDocumentRecognition) {
    std::string txt = dir_ + "/page.txt";
    Pixels p = ReadPixels(text_, 8);
    ASSERT_EQ(Lib().ZEQImage2File(8, p.px.data(), &p.info, 0, 0, txt.c_str()), 0);
    EXPECT_EQ(Normalise(ReadFile(txt)), kExpected);

    // The input files go in as one string joined by '*', and each becomes a page of the PDF.
    std::string pdf = dir_ + "/two.pdf", list = text_ + "*" + table_;
    ASSERT_EQ(Lib().ZEQMultiImage2File(8, list.c_str(), 0, 3, pdf.c_str()), 0);
    int st = -1;
    std::string info = Shell("pdfinfo " + pdf, &st);
    // The newline in the pattern keeps a count such as 20 from matching.
    EXPECT_NE(info.find("Pages:           2\n"), std::string::npos) << info;
    EXPECT_EQ(st, 0);

    /* files mode and pages mode read the whole page; regions mode the given
     * region; layout mode blocks without texts */
    ZEQOCR_DOOCR_REQUEST files{};
    // Kind 3 takes input as a file path; kind 1 further down takes it as a pointer to an image
    // batch.
    files.inputKind = 3;
    files.input = text_.c_str();
    files.languages = "English";
    files.wordLimit = -1;
    files.charLimit = -1;
    ZEQOCR_RESULT *res = nullptr;
    ASSERT_EQ(Lib().ZEQDoOCR2(8, 1, &files, sizeof files, 1, &res), 0);
    ASSERT_EQ(res->document.pageCount, 1);
    const ZEQOCR_PAGE &page = res->document.pages[0];
    EXPECT_EQ(page.image->width, p.info.width);
    ASSERT_GE(page.blockCount, 1);
    std::string text;
    // Paragraphs are joined with nothing between them, so the space between "fox" and "jumps" has
    // to come from the paragraph texts themselves.
    for (int b = 0; b < page.blockCount; ++b)
        for (int i = 0; i < page.blocks[b].paragraphCount; ++i) text += page.blocks[b].paragraphs[i].text;
    EXPECT_EQ(Normalise(text), kExpected);
    Lib().ZEQDoOCRFreeResult(&res);

    using Batch = ZEQOCR_IMAGEBATCH;
    // The batch only points to this array, the pixels and p.info, so all of them must outlive the
    // calls in the loop.
    const unsigned char *images[1] = {p.px.data()};
    Batch batch{};
    batch.imageCount = 1;
    batch.images = images;
    batch.infoCount = 1;
    batch.infos = &p.info;
    ZEQOCR_DOOCR_REQUEST r{};
    r.inputKind = 1;
    r.inputSize = sizeof batch;
    r.input = &batch;
    for (int level : {0, 1, 2, 3}) {
        r.level = level;
        // Levels 0 and 1 run without a language in the request and with a region list count of -1;
        // levels 2 and 3 name English and pass a count of 0.
        r.languages = level >= 2 ? "English" : nullptr;
        batch.regionListCount = level < 2 ? -1 : 0;
        ZEQOCR_RESULT *out = nullptr;
        ASSERT_EQ(Lib().ZEQDoOCR2(8, 1, &r, sizeof r, 1, &out), 0) << level;
        ASSERT_EQ(out->document.pageCount, 1);
        const ZEQOCR_PAGE &pg = out->document.pages[0];
        ASSERT_GE(pg.blockCount, 1) << level;
        std::string t;
        for (int b = 0; b < pg.blockCount; ++b)
            for (int i = 0; i < pg.blocks[b].paragraphCount; ++i) t += pg.blocks[b].paragraphs[i].text;
        // Level 2 must still deliver at least one block, but its text is empty; the other three
        // levels read the full page.
        EXPECT_EQ(Normalise(t), level == 2 ? "" : kExpected) << level;
        if (level < 2) {
            // Box edges are inclusive: a page 1000 pixels wide gives a right edge of 999.
            EXPECT_EQ(pg.blocks[0].box->right, p.info.width - 1);
        }
        Lib().ZEQDoOCRFreeResult(&out);
    }
}

/* PDFs read back by qpdf, pdftotext, pdfimages and identify. */
TEST_F(AbbyyPages, PdfVariantsAndSecurity) {
    Pixels p = ReadPixels(text_, 24);
    ZEQOCR_OPTIONS o{};
    o.size = sizeof o;
    std::string pdf = dir_ + "/v.pdf";
    /* the variant's text and images: 1 searchable, 2 text only, 3 image only, 4 image and text */
    struct Variant {
        int format;
        bool text, image;
    } variants[] = {{3, true, true},  {4, true, false},  {5, false, true}, {6, true, true}, {7, true, true},
                    {8, true, false}, {9, false, true},  {10, true, true}, {18, true, true}};
    for (const Variant &v : variants) {
        // Every variant overwrites the same file, so the tools below must run before the next
        // round.
        ASSERT_EQ(Lib().ZEQImage2FileEx(8, p.px.data(), &p.info, "English", v.format, &o, pdf.c_str()), 0) << v.format;
        int st = -1;
        Shell("qpdf --check " + pdf, &st);
        EXPECT_EQ(st, 0) << v.format;
        std::string text = Normalise(Shell("pdftotext " + pdf + " -"));
        // Compared as truth values, so a variant without text fails if the full text turns up,
        // just as one with text fails if it does not.
        EXPECT_EQ(text == kExpected, v.text) << v.format << ": " << text;
        std::string images = Shell("pdfimages -list " + pdf);
        // pdfimages -list prints two heading lines even when there is no image, so more than two
        // lines means at least one was found.
        EXPECT_EQ(images.find("image") != std::string::npos && Lines(images).size() > 2, v.image) << v.format;
    }
    /* the JPEG quality of the options, else of "PDFJpegQuality" */
    o.jpegQualityValid = 1;
    o.jpegQuality = 37;
    ASSERT_EQ(Lib().ZEQImage2FileEx(8, p.px.data(), &p.info, "English", 3, &o, pdf.c_str()), 0);
    // Images of an earlier extraction are removed first, so that img-000.jpg can only come from
    // this PDF. With -j the JPEG data is written out as stored, which keeps its quality
    // measurable.
    Shell("rm -f " + dir_ + "/img-*; pdfimages -j " + pdf + " " + dir_ + "/img");
    EXPECT_EQ(Shell("identify -format %Q " + dir_ + "/img-000.jpg"), "37");
    // The options are shared with the cases below, which should not inherit the quality of 37.
    o.jpegQualityValid = 0;

    // Besides the named types, the cases pin the fallbacks: the unknown type "XYZ" and a missing
    // "Encryption" both give 128 bits, and a type without any password gives a file that is not
    // encrypted.
    struct Case {
        const char *json;
        const char *encryption; /* what qpdf --show-encryption tells, or null for none */
        bool allDenied;
    } cases[] = {
        {R"({"PDF":{"Password":{"OwnerPassword":"own","UserPassword":"usr"},"Encryption":{"Type":"AES256"}}})", "R = 6",
         false},
        {R"({"PDF":{"Password":{"OwnerPassword":"own","UserPassword":"usr"},"Encryption":{"Type":"AES128"}}})", "R = 4",
         false},
        {R"({"PDF":{"Password":{"OwnerPassword":"own","UserPassword":"usr"},"Encryption":{"Type":"RC4_40BIT"}}})",
         "\"bits\": 40", false},
        {R"({"PDF":{"Password":{"OwnerPassword":"own","UserPassword":"usr"},"Encryption":{"Type":"XYZ"}}})",
         "\"bits\": 128", false},
        {R"({"PDF":{"Password":{"OwnerPassword":"own","UserPassword":"usr"},"Permission":1}})", "\"bits\": 128", true},
        {R"({"PDF":{"Encryption":{"Type":"AES256"}}})", nullptr, false},
    };
    for (const Case &c : cases) {
        o.pdfExtraParams = c.json;
        ASSERT_EQ(Lib().ZEQImage2FileEx(8, p.px.data(), &p.info, "English", 3, &o, pdf.c_str()), 0) << c.json;
        int st = -1;
        // The two outputs are joined because the expected strings come from different ones: "R =
        // 6" from the plain listing, "\"bits\": 40" from the JSON.
        std::string show = Shell("qpdf --show-encryption --password=usr " + pdf, &st) +
                           Shell("qpdf --json --json-key=encrypt --password=usr " + pdf);
        if (!c.encryption) {
            EXPECT_NE(show.find("File is not encrypted"), std::string::npos) << show;
            continue;
        }
        EXPECT_NE(show.find(c.encryption), std::string::npos) << c.json << "\n" << show;
        for (const char *pw : {"own", "usr"}) {
            Shell(std::string("qpdf --check --password=") + pw + " " + pdf, &st);
            EXPECT_EQ(st, 0) << c.json << " " << pw;
        }
        Shell("qpdf --check --password=wrong " + pdf, &st);
        // qpdf exits with 2 on errors, and a password it cannot use is one.
        EXPECT_EQ(st, 2) << "a wrong password opens nothing";
        EXPECT_EQ(Normalise(Shell("pdftotext -upw usr " + pdf + " -")), kExpected);
        // The low resolution print right stands for the whole set: only the case with
        // "Permission":1 expects it to be refused.
        const bool printAllowed = show.find("print low resolution: allowed") != std::string::npos;
        EXPECT_EQ(!printAllowed, c.allDenied) << show;
    }
    /* a JSON text that does not parse writes nothing and keeps the older file */
    std::ofstream(pdf) << "older";
    // Cut off after the colon, so the text cannot parse.
    o.pdfExtraParams = R"({"PDF":{"Password":)";
    EXPECT_EQ(Lib().ZEQImage2FileEx(8, p.px.data(), &p.info, "English", 3, &o, pdf.c_str()), 2);
    EXPECT_EQ(ReadFile(pdf), "older");
}

TEST_F(AbbyyPages, SearchableOfdWithEngine8) {
    std::string page = dir_ + "/ofd-page.jpg", ofd = dir_ + "/s.ofd", plain = dir_ + "/i.ofd";
    ASSERT_TRUE(RenderText(page, {"Scanned invoice number 4711", "Total due in thirty days"}, 200, "-quality 90"));
    ASSERT_EQ(Lib().ZEQMultiImage2FileEx(8, page.c_str(), "English", 17, nullptr, ofd.c_str()), 0);
    const std::string want = "scanned invoice number 4711 total due in thirty days";
    // Joins the texts of all pages of the first document, with a space after each. A null record
    // gives an empty string, so the comparison fails instead of crashing.
    auto text = [](OFDTEXTINFO *t) {
        std::string all;
        for (int p = 0; t && p < t->documents[0]->pageCount; ++p)
            for (int i = 0; i < t->documents[0]->pages[p]->textCount; ++i) all += t->documents[0]->pages[p]->texts[i] + std::string(" ");
        return Normalise(all);
    };
    OFDTEXTINFO *t = nullptr;
    // No options are passed, so recognition of images is not requested and the text should come
    // from what format 17 stored in the package.
    ASSERT_EQ(Lib().ZEQGetTextFromOFD(ofd.c_str(), &t, nullptr), 0);
    EXPECT_EQ(text(t), want);
    Lib().ZEQFreeOFDTEXTINFO(&t);
    /* an image-only package read with engine 8 */
    ASSERT_EQ(Lib().ZEQMultiImage2FileEx(8, page.c_str(), "English", 16, nullptr, plain.c_str()), 0);
    ZEQOCR_OFDTEXT_OPTIONS o{};
    o.size = sizeof o;
    // Format 16 stores only the image, so the same words can be had only by recognising it on
    // reading.
    o.recogniseImages = 1;
    o.engine = 8;
    o.languages = "English";
    ASSERT_EQ(Lib().ZEQGetTextFromOFD(plain.c_str(), &t, &o), 0);
    EXPECT_EQ(text(t), want);
    Lib().ZEQFreeOFDTEXTINFO(&t);
}

/* Three short pages as the world makes them (200 and 300 dpi, JPEG, noise,
 * a slight tilt) through engines 8 and 16 and Tesseract's own command-free
 * road: engine 8 reads no worse than engine 16 plus half a point. */
TEST_F(AbbyyPages, ErrorRateBesideEngine16) {
    // SetUp has already started the engine in its default way, so it is ended before being started
    // again with true. TearDown ends this second run.
    Lib().ZEQTerminateEngine();
    ASSERT_EQ(StartAbbyy(true), 0);
    struct Sample {
        std::vector<std::string> lines;
        int dpi;
        const char *extra;
    } samples[] = {
        {{"Delivery note 2024-118", "Ship to: Harbour Road 14, Leith"}, 300, "-attenuate 0.4 +noise Gaussian -quality 85"},
        {{"Please remit payment within", "thirty days of the invoice date."}, 200, "-rotate 0.6 -quality 80"},
        {{"Quarterly report: revenue rose", "by 12 percent on the year before."}, 300, "-blur 0x0.6 -quality 90"},
    };
    // Sums of edit distances over the three pages: index 0 is engine 8, index 1 engine 16, in the
    // order of engines below.
    double cer[2] = {};
    size_t total = 0;
    for (size_t i = 0; i < 3; ++i) {
        std::string path = dir_ + "/cer" + std::to_string(i) + ".jpg";
        ASSERT_TRUE(RenderText(path, samples[i].lines, samples[i].dpi, samples[i].extra));
        Pixels p = ReadPixels(path, 8);
        std::string truth = Normalise(samples[i].lines[0] + " " + samples[i].lines[1]);
        // Lengths are pooled, so a longer page weighs more than it would in an average of three
        // rates.
        total += truth.size();
        const int engines[2] = {8, 16};
        for (int e = 0; e < 2; ++e) {
            // Declared inside the loop, so each run starts with an empty buffer and no text is
            // carried from one engine to the next.
            char out[1024] = {};
            ASSERT_EQ(Lib().ZEQImage2StringEx(engines[e], p.px.data(), &p.info, "English", nullptr, nullptr, out,
                                              sizeof out),
                      0);
            cer[e] += double(EditDistance(Normalise(out), truth));
        }
    }
    // With 3 edits in 150 characters the rate is 2.00; if engine 16 scores that, engine 8 passes
    // up to 2.50.
    const double c8 = 100 * cer[0] / double(total), c16 = 100 * cer[1] / double(total);
    printf("CER engine 8 %.2f %%, engine 16 %.2f %%\n", c8, c16);
    EXPECT_LE(c8, c16 + 0.5);
}
