/* libZEQOCR through its staged exports, loaded with dlopen as the SDK loads it,
 * over the real Tesseract binding library. */
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "ocr_test_api.h"
#include "ocr_test_util.h"
#include "zeqocr/ZEQOCR.h"

using namespace ocrtest;

namespace {

// Looks for the name in the process's own memory map, which shows whether a library is really
// loaded or has been unloaded, whatever the calls returned.
bool Mapped(const char *name) { return ReadFile("/proc/self/maps").find(name) != std::string::npos; }

using Grey = Pixels;
Grey LoadGrey(const std::string &png) { return ReadPixels(png, 8); }

// The page is rendered once for the suite; each test gets one initialisation of the Tesseract
// engine, number 16 in the calls, and ends it afterwards. Initialisations are counted, so a test
// that starts the engine again has to terminate once more itself.
class OcrApi : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_NE(Lib().h, nullptr) << dlerror();
        dir_ = TempFolder("api");
        page_ = dir_ + "/page.png";
        ASSERT_TRUE(RenderText(page_, {"The quick brown fox", "jumps over the lazy dog"}));
    }
    void SetUp() override {
        int results[32];
        ASSERT_EQ(Lib().StartTesseract(results), 0);
    }
    void TearDown() override { Lib().ZEQTerminateEngine(); }
    static std::string dir_, page_;
};
std::string OcrApi::dir_, OcrApi::page_;

// Written in the form Normalise gives: lower case, with the line break as a blank.
const std::string kExpected = "the quick brown fox jumps over the lazy dog";

}  // namespace

TEST(OcrExports, ExactlyTheInterfaceAtItsVersion) {
    std::string out = Shell("nm -D --defined-only --with-symbol-versions '" + StageLib() + "libZEQOCR.so'");
    int count = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // nm marks exported functions with T; other symbols, such as the one for the version
        // itself, are passed over.
        if (line.find(" T ") == std::string::npos) continue;
        ++count;
        // The double @ marks the default version, the one a program gets when it links against the
        // library.
        EXPECT_NE(line.find("@@ZEQOCR_VERSION_1.32.9.24124"), std::string::npos) << line;
        EXPECT_NE(line.find(" ZEQ"), std::string::npos) << line;
    }
    // The checks above look at each name singly; the total is what notices a function that is
    // missing.
    EXPECT_EQ(count, 27) << out;
}

TEST(OcrEngines, InitialisationCountsAndUnloads) {
    Ocr &o = Lib();
    ASSERT_NE(o.h, nullptr);
    const char *none[32] = {};
    int results[32];
    // With no engine named at all the call still succeeds and loads the OFD library, and one
    // termination unloads it again.
    ASSERT_EQ(o.ZEQInitializeEngine2(none, results), 0);
    EXPECT_TRUE(Mapped("libOFDPress.so"));
    EXPECT_EQ(o.ZEQTerminateEngine(), 0);
    EXPECT_FALSE(Mapped("libOFDPress.so"));

    /* Too long a path: nothing done, results untouched. */
    std::string longPath(4096, 'a'), okPath(4095, 'a');
    const char *paths[32] = {};
    // The limit lies between the two lengths. 4096 characters refuse the whole call with 2 before
    // any slot is handled; 4095 pass that check and the missing file then fails as its slot's own
    // result, with 5 for the call.
    paths[4] = longPath.c_str();
    int marked[32];
    // The value 77 is a marker that shows whether the call wrote to the array.
    std::fill(std::begin(marked), std::end(marked), 77);
    EXPECT_EQ(o.ZEQInitializeEngine2(paths, marked), 2);
    EXPECT_EQ(marked[4], 77);
    paths[4] = okPath.c_str();
    EXPECT_EQ(o.ZEQInitializeEngine2(paths, marked), 5);
    EXPECT_EQ(marked[4], 2);
    // No engine came up, so the failed call leaves no initialisation behind and nothing to
    // terminate.
    EXPECT_FALSE(Mapped("libOFDPress.so"));
    EXPECT_EQ(o.ZEQInitializeEngine2(nullptr, marked), 2);

    /* A slot without an engine fails alone; the Tesseract slot still counts. */
    std::string tess = TessBindingPath();
    const char *mixed[32] = {};
    mixed[4] = tess.c_str();
    mixed[6] = "/x";
    mixed[3] = "/no/abbyy.so";
    // The same 5 as above, but here one slot worked and the call counts as an initialisation. The
    // return value alone does not tell the two cases apart; the results array does.
    EXPECT_EQ(o.ZEQInitializeEngine2(mixed, results), 5);
    EXPECT_EQ(results[6], 2);
    EXPECT_EQ(results[3], 2);
    EXPECT_EQ(results[4], 0);
    EXPECT_TRUE(Mapped("libZEQTessOCR.so"));
    EXPECT_TRUE(Mapped("libOFDPress.so"));

    /* The ID readers load from the install tree's library folder (a folder
     * without both libraries is tested with the ID-reader road). */
    const char *readers[32] = {};
    std::string lib = StageLib();
    // Slot 2 takes a folder where the other slots take the path of a library.
    readers[2] = lib.c_str();
    EXPECT_EQ(o.ZEQInitializeEngine2(readers, results), 0);
    EXPECT_EQ(results[2], 0);
    EXPECT_TRUE(Mapped("libmrzread.so"));
    EXPECT_TRUE(Mapped("libchequeread.so"));

    /* Counted initialisations need as many terminations. */
    ASSERT_EQ(o.StartTesseract(results), 0);
    EXPECT_EQ(o.ZEQTerminateEngine(), 0);
    EXPECT_EQ(o.ZEQTerminateEngine(), 0);
    EXPECT_TRUE(Mapped("libZEQTessOCR.so"));
    EXPECT_EQ(o.ZEQTerminateEngine(), 0);
    EXPECT_FALSE(Mapped("libZEQTessOCR.so"));
    EXPECT_FALSE(Mapped("libOFDPress.so"));
    EXPECT_FALSE(Mapped("libchequeread.so"));
    // A termination with nothing left to end is answered with 0 as well.
    EXPECT_EQ(o.ZEQTerminateEngine(), 0);
}

// Each group hands over one wrong thing and checks the exact code, as callers tell the cases apart
// by it. The calls get a blank image of 8 lines of 8 bytes, which fills px exactly.
TEST_F(OcrApi, MalformedCallsAreRefusedBeforeAnyEngine) {
    Ocr &o = Lib();
    ZEQOCR_IMAGEINFO info{8, 8, 8, 300, 300, 8};
    unsigned char px[64] = {};
    char text[16];
    // 24 is 16 + 8, two engine numbers in one value, and these three calls refuse it with 2. The
    // business card call below answers the same value with 6.
    EXPECT_EQ(o.ZEQImage2File(24, px, &info, 0, 0, "/x"), 2);
    EXPECT_EQ(o.ZEQImage2String(24, px, &info, 0, nullptr, text, 16), 2);
    EXPECT_EQ(o.ZEQMultiImage2FileEx(24, "a", "English", 0, nullptr, "/x"), 2);
    EXPECT_EQ(o.ZEQBCRImage2String(24, px, &info, "English", 0, text, 16), 6);
    EXPECT_EQ(o.ZEQImage2String(4, px, &info, 0, nullptr, text, 16), 6);
    ZEQOCR_CHARS *chars = nullptr;
    EXPECT_EQ(o.ZEQImage2Chars(16, px, &info, ZEQOCR_KIND_MRZ, 6, nullptr, nullptr, &chars), 6);
    // The same arguments get 6 from engine 16 and 1 from engine 4, so the two kinds of refusal
    // stay distinct.
    EXPECT_EQ(o.ZEQImage2Chars(4, px, &info, ZEQOCR_KIND_MRZ, 6, nullptr, nullptr, &chars), 1);

    // Each row gives the size written into the option block, the offset of one byte to set to 1 or
    // -1 for none, and the expected code. Size 4 is too small and gives 2, 0x800001 is too large
    // and gives 6, and 48 with byte 44 set gives 6 although the size is accepted.
    struct {
        int32_t size;
        int offset;
        int expect;
    } blocks[] = {{4, -1, 2}, {0x800001, -1, 6}, {48, 44, 6}, {48, -1, 0}};
    for (auto &b : blocks) {
        // The buffer has at least 48 bytes even where the block claims only 4, so it is the stated
        // size that is wrong and not the memory behind it.
        std::vector<unsigned char> opt(std::max<int32_t>(b.size, 48), 0);
        memcpy(opt.data(), &b.size, 4);
        if (b.offset >= 0) opt[size_t(b.offset)] = 1;
        std::string out = dir_ + "/options.txt";
        int rc = o.ZEQImage2FileEx(16, px, &info, "English", 1, reinterpret_cast<ZEQOCR_OPTIONS *>(opt.data()),
                                   out.c_str());
        /* A block that passes the checks meets format 1, which the binding refuses. */
        EXPECT_EQ(rc, b.expect == 0 ? 6 : b.expect) << b.size;
    }
    ZEQOCR_OPTIONS engineByte{};
    engineByte.size = 40;
    engineByte.engineOption = 1;
    EXPECT_EQ(o.ZEQImage2FileEx(32, px, &info, "English", 0, &engineByte, "/x"), 6);

    // A null argument and a pointer that holds null are refused with the same code.
    EXPECT_EQ(o.ZEQDestroyChars(nullptr), 2);
    void *empty = nullptr;
    EXPECT_EQ(o.ZEQDestroyChars(&empty), 2);
    int size[3];
    // None of these numbers belongs to a result, so both calls answer 1.
    for (int id : {0, 1, 99}) {
        EXPECT_EQ(o.ZEQArGetSize(id, size), 1);
        EXPECT_EQ(o.ZEQArGetBuf(id, px), 1);
    }
    for (int e : {0, 4, 8, 16, 32}) EXPECT_EQ(o.ZEQArSetImage(e, 0, 0), 6);

    /* A result whose hidden kind is neither 1 nor 2 is left alone. */
    auto *fake = static_cast<char *>(calloc(1, 56));
    // The kind stands in the 8 bytes ahead of the result that callers see. The test builds such a
    // block by hand, writes 7 at its start and passes the address 8 bytes further on.
    int32_t kind = 7;
    memcpy(fake, &kind, 4);
    auto *res = reinterpret_cast<ZEQOCR_RESULT *>(fake + 8);
    EXPECT_EQ(o.ZEQDoOCRFreeResult(&res), 6);
    // The pointer was not cleared and the block was not released, which is why the test frees it
    // from its real start.
    EXPECT_EQ(res, reinterpret_cast<ZEQOCR_RESULT *>(fake + 8));
    free(fake);
}

TEST_F(OcrApi, SearchablePdfAndTextFilesOfPageFiles) {
    Ocr &o = Lib();
    std::string second = dir_ + "/second.png";
    ASSERT_TRUE(RenderText(second, {"Pack my box with", "five dozen liquor jugs"}, 200));
    std::string list = page_ + "*" + second;
    // The dot in the folder name is there for the last part of the test, where a path without an
    // extension is written into the same folder.
    std::string pdf = dir_ + "/r1.2/doc.pdf";
    mkdir((dir_ + "/r1.2").c_str(), 0755);
    ASSERT_EQ(o.ZEQMultiImage2FileEx(16, list.c_str(), "English", 3, nullptr, pdf.c_str()), 0);
    int st = 0;
    // qpdf checks the structure of the file by itself, apart from the text comparisons below.
    Shell("qpdf --check '" + pdf + "'", &st);
    EXPECT_EQ(st, 0);
    std::string info = Shell("pdfinfo '" + pdf + "'");
    size_t at = info.find("Pages:");
    ASSERT_NE(at, std::string::npos) << info;
    // "Pages:" has 6 characters, and atoi skips the blanks that follow before it reads the number.
    EXPECT_EQ(atoi(info.c_str() + at + 6), 2) << info;
    // Each page is extracted alone, which shows that it carries its own text and that the pages
    // keep the order of the list.
    EXPECT_EQ(Normalise(Shell("pdftotext -f 1 -l 1 '" + pdf + "' -")), kExpected);
    EXPECT_EQ(Normalise(Shell("pdftotext -f 2 -l 2 '" + pdf + "' -")), "pack my box with five dozen liquor jugs");

    /* No extension: the folder's dot is not taken for one. */
    std::string base = dir_ + "/r1.2/plain";
    ASSERT_EQ(o.ZEQMultiImage2File(16, page_.c_str(), 0, 0, base.c_str()), 0);
    // Format 0 adds ".txt" to the whole path. Had the dot in "r1.2" been taken for an extension,
    // the file would have become r1.txt beside the folder, which the next check rules out.
    EXPECT_EQ(Normalise(ReadFile(base + ".txt")), kExpected);
    EXPECT_FALSE(FileExists(dir_ + "/r1.txt"));
}

/* A writer killed mid-document leaves its part file: the next document
 * written beside it removes those of processes that are gone, and only
 * those (a live writer's part stays, as do files of other names). */
TEST_F(OcrApi, PartFilesOfDeadWritersGoWithTheNextDocument) {
    Ocr &o = Lib();
    std::string folder = dir_ + "/parts";
    mkdir(folder.c_str(), 0755);
    pid_t dead = fork();
    // The child is needed only for its process number. _exit leaves without running the exit
    // handlers copied from the test process.
    if (dead == 0) _exit(0);
    ASSERT_GT(dead, 0);
    // Waiting is essential: until it has been collected, an ended child still holds its number and
    // would look alive.
    ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
    std::string gone = "doc.part" + std::to_string(dead) + "-3.pdf";
    // The parent of the test process serves as the living writer, since it is running and is not
    // the process that writes the document.
    std::string live = "doc.part" + std::to_string(getppid()) + "-0.pdf";
    // Besides the living writer's part there is one near miss for each piece of the name: the
    // extension, the document's name and the process number. A wider match would delete one of
    // them.
    std::vector<std::string> kept = {live, "doc.part" + std::to_string(dead) + "-3.txt", "other.part1-0.pdf",
                                     "doc.partial.pdf"};
    for (const std::string &n : kept) std::ofstream(folder + "/" + n) << "x";
    std::ofstream(folder + "/" + gone) << "half a document";
    ASSERT_EQ(o.ZEQMultiImage2FileEx(16, page_.c_str(), "English", 3, nullptr, (folder + "/doc.pdf").c_str()), 0);
    EXPECT_FALSE(FileExists(folder + "/" + gone));
    for (const std::string &n : kept) EXPECT_TRUE(FileExists(folder + "/" + n)) << n;
    EXPECT_TRUE(FileExists(folder + "/doc.pdf"));
}

TEST_F(OcrApi, BadInputLeavesNothingAtTheOutput) {
    Ocr &o = Lib();
    // The output exists beforehand with known content, so the test notices a failed call that
    // empties, replaces or removes it.
    std::string out = dir_ + "/kept.pdf";
    {
        std::ofstream f(out);
        f << "older";
    }
    // A null list stands for two things. With the expected code 2 the call gets a null pointer;
    // with another code it gets the good page, so that only the language or the format is at
    // fault.
    struct {
        const char *list;
        const char *langs;
        int format;
        int expect;
    } cases[] = {{nullptr, "English", 3, 2},       {"", "English", 3, 2},
                 {"/no/such/page.png", "English", 3, 2}, {nullptr, "Klingon", 3, 6},
                 {nullptr, "English", 1, 6}};
    for (auto &c : cases) {
        std::string list = c.list ? c.list : page_;
        const char *arg = c.list || c.expect != 2 ? list.c_str() : nullptr;
        EXPECT_EQ(o.ZEQMultiImage2FileEx(16, arg, c.langs, c.format, nullptr, out.c_str()), c.expect)
            << (c.list ? c.list : "(null)") << " " << c.langs << " " << c.format;
        EXPECT_EQ(ReadFile(out), "older");
    }
    EXPECT_EQ(o.ZEQMultiImage2File(16, page_.c_str(), 5, 3, out.c_str()), 6);
    // Four bits per pixel are refused for an image in memory, with 2.
    ZEQOCR_IMAGEINFO four{8, 8, 4, 300, 300, 4};
    unsigned char px[64] = {};
    EXPECT_EQ(o.ZEQImage2FileEx(16, px, &four, "English", 3, nullptr, out.c_str()), 2);
    EXPECT_EQ(ReadFile(out), "older");
    // The search is for ".part" with its dot, because the folder named "parts" from another test
    // may lie in the same place.
    std::string leftovers = Shell("ls -A '" + dir_ + "'");
    EXPECT_EQ(leftovers.find(".part"), std::string::npos) << leftovers;
}

TEST_F(OcrApi, StringsOfImagesAndRegions) {
    Ocr &o = Lib();
    Grey g = LoadGrey(page_);
    ASSERT_GT(g.info.width, 0);
    char text[256];
    ASSERT_EQ(o.ZEQImage2String(16, g.px.data(), &g.info, 0, nullptr, text, sizeof text), 0);
    EXPECT_EQ(Normalise(text), kExpected);
    char small[6];
    ASSERT_EQ(o.ZEQImage2StringEx(16, g.px.data(), &g.info, "English", nullptr, nullptr, small, sizeof small), 0);
    // A buffer of 6 takes 5 characters and the closing zero; the text is cut and the call still
    // succeeds.
    EXPECT_EQ(strlen(small), 5u);
    char one[1] = {'x'};
    ASSERT_EQ(o.ZEQImage2String(16, g.px.data(), &g.info, 0, nullptr, one, 1), 0);
    // With room for a single byte only the closing zero is written, over the 'x'. A size of 0
    // cannot hold even that and is refused below.
    EXPECT_EQ(one[0], '\0');
    EXPECT_EQ(o.ZEQImage2String(16, g.px.data(), &g.info, 0, nullptr, text, 0), 2);

    int count = 0;
    char *list = nullptr;
    ASSERT_EQ(o.ZEQGetLanguage(16, &count, &list), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_NE(std::string(list).find("English"), std::string::npos);
    EXPECT_NE(std::string(list).find("ChinesePRC"), std::string::npos);
    // The list belongs to the library until it is given back here, and the call also clears the
    // caller's pointer.
    o.ZEQFreeLanguage(&list);
    EXPECT_EQ(list, nullptr);
}

TEST_F(OcrApi, StructuredResultsOfPagesAndFiles) {
    Ocr &o = Lib();
    Grey g = LoadGrey(page_);
    // Holds pointers only, so g has to stay alive and unchanged over all the calls that use it.
    ZEQOCR_MEMIMAGE mem{g.px.data(), &g.info, nullptr};
    ZEQOCR_DOOCR_REQUEST r{};
    r.inputKind = 2;
    r.inputSize = sizeof mem;
    r.input = &mem;
    r.languages = "English";
    for (int layout : {0, 1}) {
        r.layoutMode = layout;
        ZEQOCR_RESULT *res = nullptr;
        ASSERT_EQ(o.ZEQDoOCR2(16, 1, &r, sizeof r, 2, &res), 0) << layout;
        ZEQOCR_PAGE &page = res->page;
        ASSERT_NE(page.image, nullptr);
        EXPECT_EQ(page.image->width, g.info.width);
        std::string all;
        int chars = 0;
        for (int b = 0; b < page.blockCount; ++b)
            for (int p = 0; p < page.blocks[b].paragraphCount; ++p) {
                ZEQOCR_PARAGRAPH &para = page.blocks[b].paragraphs[p];
                all += std::string(para.text ? para.text : "") + " ";
                for (int c = 0; c < para.charCount; ++c) {
                    ZEQOCR_RESULTCHAR &ch = para.chars[c];
                    if (ch.right == 0 && ch.left == 0) continue; /* blanks of the node layout carry no box */
                    ++chars;
                    EXPECT_GE(ch.left, 0);
                    EXPECT_LT(ch.right, g.info.width);
                    EXPECT_LE(ch.left, ch.right);
                    EXPECT_LT(ch.bottom, g.info.height);
                }
                // The page was rendered as two lines, and both layouts must keep them in one
                // paragraph.
                EXPECT_EQ(para.lineCount, 2);
            }
        /* The node layout joins symbols without separators; the text layout
         * holds a paragraph's lines one after another, with no line break
         * that would stand as a character of no line. */
        if (layout == 0) {
            EXPECT_EQ(Normalise(all), "the quick brown foxjumps over the lazy dog");
        }
        /* 35 letters; in the text layout also the 7 blanks inside the two lines. */
        EXPECT_EQ(chars, layout == 0 ? 42 : 35) << all;
        EXPECT_EQ(o.ZEQDoOCRFreeResult(&res), 0);
        // Releasing clears the pointer as well, so a second release through it would meet null.
        EXPECT_EQ(res, nullptr);
    }
    r.level = 1;
    r.layoutMode = 0;
    ZEQOCR_RESULT *block = nullptr;
    ASSERT_EQ(o.ZEQDoOCR2(16, 1, &r, sizeof r, 2, &block), 0);
    ASSERT_EQ(block->page.blockCount, 1);
    // At level 1 the single block is the whole image. Its edges name the last pixel, hence width -
    // 1 and height - 1.
    EXPECT_EQ(block->page.blocks[0].box->right, g.info.width - 1);
    EXPECT_EQ(block->page.blocks[0].box->bottom, g.info.height - 1);
    o.ZEQDoOCRFreeResult(&block);

    ZEQOCR_DOOCR_REQUEST files{};
    files.inputKind = 3;
    // The same page is listed twice and must still give two pages, so repeated paths are not
    // merged.
    std::string list = page_ + "*" + page_;
    files.input = list.c_str();
    files.languages = "English";
    ZEQOCR_RESULT *doc = nullptr;
    // The size given for a request is checked at its limit: 57 bytes are accepted, and 56 are
    // refused with 2 further down.
    ASSERT_EQ(o.ZEQDoOCR2(16, 1, &files, 57, 1, &doc), 0);
    ASSERT_EQ(doc->document.pageCount, 2);
    EXPECT_EQ(doc->document.pages[1].image->width, g.info.width);
    // Pages that come from files report their width but leave the bits per pixel at 0 with this
    // engine.
    EXPECT_EQ(doc->document.pages[1].image->bitsPerPixel, 0);
    o.ZEQDoOCRFreeResult(&doc);
    EXPECT_EQ(o.ZEQDoOCR2(16, 1, &files, 56, 1, &doc), 2);
    // A list of files cannot be asked for as a single page result, kind 2, and is refused with 6.
    EXPECT_EQ(o.ZEQDoOCR2(16, 1, &files, sizeof files, 2, &doc), 6);
}

TEST_F(OcrApi, RecognitionsRunTogetherAndTerminationWaitsForThem) {
    Ocr &o = Lib();
    std::string small = dir_ + "/small.png";
    ASSERT_TRUE(RenderText(small, {"overlap"}, 150));
    Grey g = LoadGrey(small);
    int results[32];
    ASSERT_EQ(o.StartTesseract(results), 0); /* the terminate below drops this one */
    constexpr int kThreads = 8;
    using Clock = std::chrono::steady_clock;
    // Sized before the threads start, so each thread writes its own elements and nothing is moved
    // meanwhile.
    std::vector<Clock::time_point> start(kThreads), end(kThreads);
    std::vector<std::string> texts(kThreads);
    std::atomic<int> running{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            char text[64] = {};
            start[i] = Clock::now();
            // Counted just before the call, so the wait below ends when all eight are entering
            // their recognition and the termination falls among them.
            ++running;
            EXPECT_EQ(o.ZEQImage2String(16, g.px.data(), &g.info, 0, nullptr, text, sizeof text), 0);
            end[i] = Clock::now();
            texts[i] = text;
        });
    while (running.load() < kThreads) std::this_thread::yield();
    // Ends only the extra initialisation made above; the recognitions under way must still finish
    // with their full text.
    EXPECT_EQ(o.ZEQTerminateEngine(), 0);
    for (auto &t : threads) t.join();
    // If the last start lies before the first end, there was a moment when all eight calls were
    // under way. Starts up to 3 ms and ends from 40 ms on would pass; calls made one after another
    // would not.
    auto latestStart = *std::max_element(start.begin(), start.end());
    auto earliestEnd = *std::min_element(end.begin(), end.end());
    EXPECT_LT(latestStart, earliestEnd) << "calls did not overlap";
    for (auto &t : texts) EXPECT_EQ(Normalise(t), "overlap");
    EXPECT_TRUE(Mapped("libZEQTessOCR.so")); /* SetUp's reference remains */
}

TEST_F(OcrApi, StartsAndStopsBesideRecognitionsNeverFail) {
    Ocr &o = Lib();
    std::string small = dir_ + "/storm.png";
    ASSERT_TRUE(RenderText(small, {"storm"}, 150));
    Grey g = LoadGrey(small);
    std::atomic<bool> done{false};
    // One thread keeps starting and ending the engine, so the count moves between 1 and 2 while
    // the readers recognise. It never reaches 0, because SetUp's own start is still held.
    std::thread storm([&] {
        int results[32];
        while (!done.load()) {
            EXPECT_EQ(o.StartTesseract(results), 0);
            EXPECT_EQ(o.ZEQTerminateEngine(), 0);
        }
    });
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            for (int k = 0; k < 3; ++k) {
                char text[64] = {};
                /* SetUp's reference keeps the engine loaded throughout. */
                EXPECT_EQ(o.ZEQImage2String(16, g.px.data(), &g.info, 0, nullptr, text, sizeof text), 0);
                EXPECT_EQ(Normalise(text), "storm");
            }
        });
    // The readers are joined before the flag is set, so the starts and stops go on until the last
    // recognition has ended.
    for (auto &t : readers) t.join();
    done = true;
    storm.join();
    /* Nothing of the calls is left in the temporary folder. */
    const char *tmp = getenv("TMPDIR");
    // An unset or empty TMPDIR means /tmp, where the listing then looks.
    std::string listing = Shell("ls -A '" + std::string(tmp && *tmp ? tmp : "/tmp") + "'");
    EXPECT_EQ(listing.find(".part"), std::string::npos) << listing;
}
