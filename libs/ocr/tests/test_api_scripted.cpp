/* The Tesseract binding's calls, arguments and answers, against a scripted
 * binding library: a private copy of libZEQOCR with its own ZEQOCR.ini. */
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "ocr_test_util.h"
#include "zeqocr/ZEQOCR.h"

using namespace ocrtest;

namespace {

// Checks what the library asks of its Tesseract binding by letting a scripted binding write the
// calls to a log. SetUp copies the library to a scratch folder, loads it with dlopen and binds its
// functions to members that hide the global ones, so plain calls in the tests reach that copy.
// Tests steer it from outside: Ini replaces the settings, environment variables choose the
// scripted answers, and Calls returns the log and removes it. A stale log has to be dropped with
// Calls before the call under test.
class Scripted : public testing::Test {
protected:
    void SetUp() override {
        dir_ = TempFolder("scripted");
        ASSERT_FALSE(dir_.empty());
        std::string lib = dir_ + "/libZEQOCR.so";
        int st = 0;
        Shell("cp '" + StageLib() + "libZEQOCR.so' '" + lib + "'", &st);
        ASSERT_EQ(st, 0);
        log_ = dir_ + "/calls.log";
        // Set before either library is loaded, so the path is in place from the first call.
        setenv("SCRIPTED_TESS_LOG", log_.c_str(), 1);
        // RTLD_LOCAL keeps the copy's symbols from serving lookups by libraries loaded later.
        h_ = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(h_, nullptr) << dlerror();
// The leading :: takes the type from the header's declaration; without it the name would mean the
// member being assigned.
#define BIND(name) name = reinterpret_cast<decltype(&::name)>(dlsym(h_, #name))
        BIND(ZEQInitializeEngine2);
        BIND(ZEQTerminateEngine);
        BIND(ZEQImage2FileEx);
        BIND(ZEQMultiImage2FileEx);
        BIND(ZEQGetLanguage);
        BIND(ZEQFreeLanguage);
        BIND(ZEQDoOCR2);
        BIND(ZEQDoOCRFreeResult);
#undef BIND
        ASSERT_EQ(Start("full"), 0);
    }
    void TearDown() override {
        // TearDown runs even after a failed SetUp, when the library may not be loaded and the
        // pointers are still null.
        if (ZEQTerminateEngine) ZEQTerminateEngine();
        if (h_) dlclose(h_);
        // The environment belongs to the process, so an answer left set would steer the next test.
        for (const char *v : {"SCRIPTED_TESS_CREATE0", "SCRIPTED_TESS_TEXTDOC", "SCRIPTED_TESS_NODEDOC"})
            unsetenv(v);
    }
    // Returns the code instead of asserting, so a test can start a second time or with another
    // variant.
    int Start(const char *variant) {
        std::string path = std::string(SCRIPTED_TESS_DIR) + "/libscripted_tess_" + variant + ".so";
        const char *paths[32] = {};
        paths[4] = path.c_str();
        int results[32];
        return ZEQInitializeEngine2(paths, results);
    }
    // Opening truncates, so each call replaces the former settings entirely, and the stream closes
    // on return. Tests call it with the engine already started and expect the next call to follow
    // the new text.
    void Ini(const std::string &text) {
        std::ofstream f(dir_ + "/ZEQOCR.ini");
        f << "[Google]\n" << text;
    }
    // Reading removes the log, so the next result holds just the calls made in between.
    std::string Calls() {
        std::string s = ReadFile(log_);
        remove(log_.c_str());
        return s;
    }
    // The two names need not exist: the scripted binding merely logs that it was given 2 files.
    int Multi(const char *langs, int format, const ZEQOCR_OPTIONS *o = nullptr, const char *out = "/out/doc.pdf") {
        return ZEQMultiImage2FileEx(16, "a.png*b.png", langs, format, o, out);
    }

    std::string dir_, log_;
    void *h_ = nullptr;
    decltype(&::ZEQInitializeEngine2) ZEQInitializeEngine2 = nullptr;
    decltype(&::ZEQTerminateEngine) ZEQTerminateEngine = nullptr;
    decltype(&::ZEQImage2FileEx) ZEQImage2FileEx = nullptr;
    decltype(&::ZEQMultiImage2FileEx) ZEQMultiImage2FileEx = nullptr;
    decltype(&::ZEQGetLanguage) ZEQGetLanguage = nullptr;
    decltype(&::ZEQFreeLanguage) ZEQFreeLanguage = nullptr;
    decltype(&::ZEQDoOCR2) ZEQDoOCR2 = nullptr;
    decltype(&::ZEQDoOCRFreeResult) ZEQDoOCRFreeResult = nullptr;
};

}  // namespace

TEST_F(Scripted, EngineModeFollowsTheClassicLanguageList) {
    // Mode 0 is tried when all requested languages are in ApplyTesseract, otherwise mode 1: German
    // is not listed, so eng+deu gets 1. Entries count as written, so the blank in "eng, chi_sim"
    // prevents a match. In the last case creation in mode 0 is made to fail, and mode 1 follows.
    struct {
        const char *ini, *langs, *calls;
        int create0;
    } cases[] = {
        {"ApplyTesseract=chi_sim,eng\n", "English,ChinesePRC", "create eng+chi_sim 0\n", 0},
        {"ApplyTesseract=chi_sim,eng\n", "English,German", "create eng+deu 1\n", 0},
        {"ApplyTesseract=eng, chi_sim\n", "English,ChinesePRC", "create eng+chi_sim 1\n", 0},
        {"", "English", "create eng 1\n", 0},
        {"ApplyTesseract=eng\n", "English", "create eng 0\ncreate eng 1\n", 1},
    };
    for (auto &c : cases) {
        Ini(c.ini);
        setenv("SCRIPTED_TESS_CREATE0", std::to_string(c.create0).c_str(), 1);
        Calls();
        EXPECT_EQ(Multi(c.langs, 3), 0) << c.ini << c.langs;
        std::string calls = Calls();
        // Compares the beginning of the log only, as the calls after creation are not the subject
        // here.
        EXPECT_EQ(calls.substr(0, strlen(c.calls)), c.calls) << c.ini << c.langs;
    }
}

TEST_F(Scripted, OutputSettingsAndPathsReachTheLibraryAsGiven) {
    Ini("PDFJpegQuality= 55 dpi\n");
    Calls();
    ASSERT_EQ(Multi("English", 3), 0);
    // "55 dpi" counts as 55 despite the blank and the trailing word. The output name loses its
    // extension.
    EXPECT_EQ(Calls(), "create eng 1\nset 70193 55\nmulti 2 /out/doc 2\ndestroy\n");
    // The dot in the folder name r1.2 must not be taken for the start of an extension.
    ASSERT_EQ(Multi("English", 0, nullptr, "/out/r1.2/doc"), 0);
    EXPECT_NE(Calls().find("multi 2 /out/r1.2/doc 1"), std::string::npos);

    Ini("PDFJpegQuality=abc\n");
    ZEQOCR_OPTIONS o{};
    o.size = sizeof o;
    o.jpegQualityValid = 1;
    // Marked valid but negative, and the ini value is no number, so no quality is set at all.
    o.jpegQuality = -1;
    ASSERT_EQ(Multi("English", 3, &o), 0);
    EXPECT_EQ(Calls(), "create eng 1\nmulti 2 /out/doc 2\ndestroy\n");
    o.jpegQuality = 80;
    o.outputKind = 6;
    ASSERT_EQ(Multi("English", 3, &o), 0);
    EXPECT_EQ(Calls(), "create eng 1\nset 21009 6\nset 70193 80\nmulti 2 /out/doc 2\ndestroy\n");
    // Refused after creation, so the log must still show the destroy. Format 1 below is refused
    // earlier and leaves no calls.
    o.outputKind = 12;
    EXPECT_EQ(Multi("English", 3, &o), 6);
    EXPECT_EQ(Calls(), "create eng 1\ndestroy\n");
    EXPECT_EQ(Multi("English", 1), 6);
    EXPECT_EQ(Calls(), "");

    /* Rows are taken as padded to four bytes, whatever the description says. */
    ZEQOCR_IMAGEINFO info{10, 2, 8, 300, 300, 64};
    unsigned char px[128] = {};
    ASSERT_EQ(ZEQImage2FileEx(16, px, &info, "English", 0, nullptr, "/out/page.txt"), 0);
    EXPECT_NE(Calls().find("image2file 16 10x2 12 /out/page 1"), std::string::npos);
}

TEST_F(Scripted, LanguagesAndStructuredAnswers) {
    int count = 0;
    char *list = nullptr;
    ASSERT_EQ(ZEQGetLanguage(16, &count, &list), 0);
    EXPECT_EQ(count, 3);
    EXPECT_STREQ(list, "English,Osd,xyz");
    ZEQFreeLanguage(&list);

    ZEQOCR_IMAGEINFO info{200, 100, 8, 300, 300, 200};
    std::vector<unsigned char> px(200 * 100, 255);
    ZEQOCR_MEMIMAGE mem{px.data(), &info, nullptr};
    ZEQOCR_DOOCR_REQUEST r{};
    r.inputKind = 2;
    r.inputSize = sizeof mem;
    r.input = &mem;
    r.languages = "English";
    // An answer of 6 or -8 leads on to a second read, 37125, and to success, while 5 is handed
    // back as the result.
    struct {
        int textDoc, expect;
        const char *reads;
    } cases[] = {{0, 1, "get 37141\n"} /* a node document where the text layout was asked */, {6, 0, "get 37141\nget 37125\n"}, {-8, 0, "get 37141\nget 37125\n"},
                 {5, 5, "get 37141\n"}};
    for (auto &c : cases) {
        setenv("SCRIPTED_TESS_TEXTDOC", std::to_string(c.textDoc).c_str(), 1);
        Calls();
        ZEQOCR_RESULT *res = nullptr;
        EXPECT_EQ(ZEQDoOCR2(16, 1, &r, sizeof r, 2, &res), c.expect) << c.textDoc;
        std::string calls = Calls();
        EXPECT_NE(calls.find(c.reads), std::string::npos) << calls;
        if (res) ZEQDoOCRFreeResult(&res);
    }
    setenv("SCRIPTED_TESS_TEXTDOC", "6", 1);
    r.level = 1;
    ZEQOCR_RESULT *block = nullptr;
    ASSERT_EQ(ZEQDoOCR2(16, 1, &r, sizeof r, 2, &block), 0);
    ASSERT_EQ(block->page.blockCount, 1);
    ZEQOCR_RECT *box = block->page.blocks[0].box;
    EXPECT_EQ(box->left, 0);
    // Edges are inclusive: an image 200 wide and 100 high ends at 199 and 99.
    EXPECT_EQ(box->right, 199);
    EXPECT_EQ(box->bottom, 99);
    EXPECT_EQ(block->page.blocks[0].paragraphs[0].chars[0].confidence, 42);
    ZEQDoOCRFreeResult(&block);

    /* Three pages reported without a page array: three empty pages. */
    ZEQOCR_DOOCR_REQUEST files{};
    files.inputKind = 3;
    files.input = "a.png*b.png*c.png";
    files.languages = "English";
    ZEQOCR_RESULT *doc = nullptr;
    ASSERT_EQ(ZEQDoOCR2(16, 1, &files, sizeof files, 1, &doc), 0);
    EXPECT_EQ(doc->document.pageCount, 3);
    EXPECT_EQ(doc->document.pages[2].blockCount, 0);
    ZEQDoOCRFreeResult(&doc);
}

TEST_F(Scripted, MissingEntryPointsAndRepeatedStarts) {
    // SetUp and this call make two starts. Both terminations are needed before the other variant
    // can be loaded, and its one start is left for TearDown.
    EXPECT_EQ(Start("full"), 0); /* already loaded: counted, nothing reloaded */
    EXPECT_EQ(ZEQTerminateEngine(), 0);
    EXPECT_EQ(ZEQTerminateEngine(), 0);
    ASSERT_EQ(Start("nomulti"), 0);
    // The variant loads without complaint; the absent function shows up as 1 when a call needs it.
    EXPECT_EQ(Multi("English", 0), 1);
}
