/* Engine 8's binding exactly: described documents from the stand-in engine
 * (FRENGINE_FIXTURE), the calls it records (FRENGINE_RECORD) and failures
 * planned in it (FRENGINE_FAIL), through a private copy of libZEQOCR with
 * its own ZEQOCR.ini. */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "abbyy_test_util.h"
#include "ocr_test_util.h"

using namespace ocrtest;

namespace {

// The engine paths as they were in the real stage. They are kept here because StageLib() answers
// with the private folder once PrivateStage has run.
std::string g_engine, g_tess, g_dir;

/* The private copy, in place before the library is first loaded. */
struct PrivateStage {
    // The order matters: the real paths are taken and the files copied while QVX_STAGE_DIR still
    // names the real stage, and only then is the variable changed.
    PrivateStage() {
        g_engine = AbbyyEnginePath();
        g_tess = TessBindingPath();
        g_dir = TempFolder("abbyy-exact");
        std::string lib = g_dir + "/scansdk/lib";
        // The library is copied so that the ZEQOCR.ini the tests write lies beside this copy and
        // not in the stage. The ocr folder is only read, so a link is enough.
        Shell("mkdir -p '" + lib + "' && cp '" + StageLib() + "libZEQOCR.so' '" + lib + "/' && ln -s '" + StageLib() +
              "ocr' '" + lib + "/ocr'");
        setenv("QVX_STAGE_DIR", g_dir.c_str(), 1);
    }
};
// Defined after the strings it fills, since objects in one file are constructed in order of
// definition. Its constructor runs before main, and so before the first SetUp calls Lib().
PrivateStage g_stage;

// One text block with two paragraphs side by side, which shows the difference between the string
// modes: mode 0 joins them and mode 1 puts a separator between them.
const std::string kPlainText = R"({"languages":["English","German"],"pages":[{"blocks":[{"type":0,"box":[0,0,39,19],"paragraphs":[
  {"text":"AB","box":[0,0,19,19]},{"text":"CD","box":[20,0,39,19]}]}]}]})";

class AbbyyExact : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Lib().h, nullptr);
        record_ = g_dir + "/record.txt";
        // The folder is shared by all the tests of the program, so a record or settings file from
        // an earlier test would still be there.
        remove(record_.c_str());
        remove((g_dir + "/scansdk/lib/ZEQOCR.ini").c_str());
        setenv("FRENGINE_RECORD", record_.c_str(), 1);
        px_.assign(size_t(40) * 20, 255);
        // 40 by 20 pixels, 8 bits, 40 bytes a row, which matches the 800 bytes of px_. The whole
        // page is the inclusive box 0,0,39,19 seen in the expected calls.
        info_ = {40, 20, 8, 300, 300, 40};
    }
    void TearDown() override {
        if (started_) Lib().ZEQTerminateEngine();
        for (const char *v : {"FRENGINE_RECORD", "FRENGINE_FIXTURE", "FRENGINE_FAIL"}) unsetenv(v);
    }
    void Start(bool tess = false) {
        // A failed ASSERT leaves only this helper, not the test. started_ then stays false and
        // TearDown does not terminate an engine that never started.
        ASSERT_EQ(StartAbbyy(tess, g_engine), 0);
        started_ = true;
    }
    void Stop() {
        Lib().ZEQTerminateEngine();
        // Cleared so that TearDown does not take away a second start.
        started_ = false;
    }
    void Fixture(const std::string &json) {
        std::string path = g_dir + "/fixture.json";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the variable names it. Tests call Fixture again after Start to change the
        // document between two calls.
        std::ofstream(path) << json;
        setenv("FRENGINE_FIXTURE", path.c_str(), 1);
    }
    // Replaces the whole file, so settings from an earlier call are gone unless they are repeated.
    void Ini(const std::string &lines) { std::ofstream(g_dir + "/scansdk/lib/ZEQOCR.ini") << "[ABBYY11]\n" << lines; }
    std::vector<std::string> Calls(const std::string &word) { return Recorded(record_, word); }
    // Starts a new record in the middle of a test. A missing file reads as empty, so Calls then
    // returns nothing until the next recorded call.
    void Forget() { remove(record_.c_str()); }
    int String(const char *langs, int mode, char *out, int size, const ZEQOCR_RECT *region = nullptr) {
        ZEQOCR_OPTIONS o{};
        // The structure carries its own size, which is set before it is passed to the library.
        o.size = sizeof o;
        o.stringMode = mode;
        return Lib().ZEQImage2StringEx(8, px_.data(), &info_, langs, region, &o, out, size);
    }

    std::string record_;
    std::vector<unsigned char> px_;
    ZEQOCR_IMAGEINFO info_{};
    bool started_ = false;
};

}  // namespace

TEST_F(AbbyyExact, StringsTablesAndLanguages) {
    Fixture(kPlainText);
    Start();
    char out[64];
    // Language code 7 is refused with 6, and the empty list below shows that this happens before a
    // profile is loaded.
    EXPECT_EQ(Lib().ZEQImage2String(8, px_.data(), &info_, 7, nullptr, out, sizeof out), 6);
    EXPECT_TRUE(Calls("LoadProfile").empty()) << "6 before anything else";
    ASSERT_EQ(String("English", 0, out, sizeof out), 0);
    EXPECT_STREQ(out, "ABCD");
    ASSERT_EQ(String("English", 1, out, sizeof out), 0);
    // The three bytes are U+2029, the paragraph separator, in UTF-8. The literal is split because
    // C and D are hex digits and would otherwise be read as part of the \xA9 escape.
    EXPECT_STREQ(out, "AB\xE2\x80\xA9" "CD");
    // Puts a non-empty text in the buffer, so the empty string checked below must have been
    // written by the call: size 1 has room for the terminator alone.
    out[0] = 'x';
    ASSERT_EQ(String("English", 0, out, 1), 0);
    EXPECT_STREQ(out, "");
    /* a cut inside a character keeps only whole characters */
    ASSERT_EQ(String("English", 1, out, 5), 0);
    // Size 5 leaves 4 bytes for text: A, B and two of the separator's three bytes. The incomplete
    // character is dropped whole.
    EXPECT_STREQ(out, "AB");
    EXPECT_EQ(String("English", 0, out, 0), 2);

    /* a cell spanning two columns keeps the row's TAB; a table without cells adds nothing */
    Fixture(R"({"pages":[{"blocks":[{"type":0,"paragraphs":[{"text":"Title"}]},
      {"type":2,"cells":[{"box":[0,0,20,10],"paragraphs":[{"text":"wide"}]},
        {"box":[0,10,10,20],"paragraphs":[{"text":"c"}]},{"box":[10,10,20,20],"paragraphs":[{"text":"d"}]}]},
      {"type":2,"cells":[]},{"type":1}]}]})");
    ASSERT_EQ(String("English", 1, out, sizeof out), 0);
    // The second row has cells starting at 0 and 10, so the table has two columns. The wide cell
    // covers both, and its row still gets the TAB between them.
    EXPECT_STREQ(out, "Title\r\nwide\t\r\nc\td");

    Fixture(R"({"languages":[]})");
    // Starts at -1 so that the 0 checked below must come from the call.
    int count = -1;
    char *list = nullptr;
    EXPECT_EQ(Lib().ZEQGetLanguage(8, &count, &list), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(list, nullptr);
    Fixture(R"({"languages":["English","German"]})");
    ASSERT_EQ(Lib().ZEQGetLanguage(8, &count, &list), 0);
    EXPECT_STREQ(list, "English,German");
    Lib().ZEQFreeLanguage(&list);
}

TEST_F(AbbyyExact, ProfilesFromTheSettings) {
    Fixture(kPlainText);
    Start();
    char out[256];
    ZEQOCR_CHARSEX *chars = nullptr;
    ZEQOCR_WORDS *words = nullptr;
    std::string txt = g_dir + "/p.txt";
    // Makes one call of each kind in a fixed order: plain string, table string, card, characters,
    // words, file. The expected lists below follow that order, so moving a call here means moving
    // its profile there.
    auto run = [&] {
        Forget();
        String("English", 0, out, sizeof out);
        String("English", 1, out, sizeof out);
        Lib().ZEQBCRImage2String(8, px_.data(), &info_, "English", 0, out, sizeof out);
        Lib().ZEQImage2CharsEx(8, px_.data(), &info_, "English", 0, nullptr, nullptr, nullptr, &chars);
        Lib().ZEQImage2Words(8, px_.data(), &info_, "English", 0, nullptr, nullptr, nullptr, &words);
        Lib().ZEQImage2File(8, px_.data(), &info_, 0, 0, txt.c_str());
        std::vector<std::string> p = Calls("LoadProfile");
        if (words) Lib().ZEQDestroyWords(&words);
        // ZEQDestroyChars takes the address of a void pointer, so a copy is passed and chars is
        // reset by hand.
        void *c = chars;
        if (c) Lib().ZEQDestroyChars(&c);
        chars = nullptr;
        return p;
    };
    EXPECT_EQ(run(), (std::vector<std::string>{"LoadProfile TextExtraction_Accuracy",
                                                "LoadProfile DocumentConversion_Accuracy",
                                                "LoadProfile BusinessCardsProcessing",
                                                "LoadProfile TextExtraction_Accuracy",
                                                "LoadProfile TextExtraction_Accuracy", "LoadProfile Default"}));
    // The settings take effect without a restart. ProfileForString changes the plain string and
    // the card, while the table string keeps DocumentConversion_Accuracy.
    Ini("ProfileForString=Mine\nProfileForChars=C\nProfileForWords=W\nProfileForFile=F\n");
    EXPECT_EQ(run(), (std::vector<std::string>{"LoadProfile Mine", "LoadProfile DocumentConversion_Accuracy",
                                                "LoadProfile Mine", "LoadProfile C", "LoadProfile W",
                                                "LoadProfile F"}));

    /* a request's own profile, or none for an empty name */
    ZEQOCR_DOOCR_REQUEST r{};
    r.inputKind = 3;
    std::string list = g_dir + "/missing.png";
    r.input = list.c_str();
    for (const char *name : {"Own", ""}) {
        Forget();
        r.profile = name;
        ZEQOCR_RESULT *res = nullptr;
        // The profile is loaded before the missing file ends the call with 2, so the record still
        // shows which profile was chosen.
        EXPECT_EQ(Lib().ZEQDoOCR2(8, 1, &r, sizeof r, 1, &res), 2) << "a missing file";
        std::vector<std::string> want;
        if (*name) want.push_back(std::string("LoadProfile ") + name);
        EXPECT_EQ(Calls("LoadProfile"), want);
    }
}

TEST_F(AbbyyExact, LanguageListsAndTextTypes) {
    Fixture(kPlainText);
    Start();
    ZEQOCR_CHARSEX *chars = nullptr;
    // A list, a numeric code and the expected result. The lists show OCRA and OCRB taken as text
    // types, not languages: "English,OCRB" looks up English alone with type 64, and a list with
    // nothing else in it is refused. Code 5 gives type 32, and an empty or null list falls back to
    // English.
    struct Case {
        const char *langs;
        int code;
        int rc;
        const char *language, *types;
    } cases[] = {{"English,OCRB", 0, 0, "English", "64"}, {"OCRB", 5, 2, nullptr, nullptr},
                 {"OCRA,OCRB", 0, 2, nullptr, nullptr},   {"", 0, 0, "English", "1"},
                 {nullptr, 5, 0, "English", "32"},        {"English", 11, 2, nullptr, nullptr},
                 {"German,OCRA,English", 5, 0, "German,English", "32"}};
    for (const Case &c : cases) {
        Forget();
        EXPECT_EQ(Lib().ZEQImage2CharsEx(8, px_.data(), &info_, c.langs, c.code, nullptr, nullptr, nullptr, &chars),
                  c.rc)
            << (c.langs ? c.langs : "null") << " " << c.code;
        // A refused case has no language to compare.
        if (!c.language) continue;
        EXPECT_EQ(Calls("FindLanguage"), std::vector<std::string>{std::string("FindLanguage ") + c.language});
        EXPECT_EQ(Calls("SetTextTypes"), std::vector<std::string>{std::string("SetTextTypes ") + c.types});
    }
    Forget();
    char out[64];
    ASSERT_EQ(Lib().ZEQImage2String(8, px_.data(), &info_, 0x10000000, nullptr, out, sizeof out), 0);
    EXPECT_EQ(Calls("FindLanguage"), std::vector<std::string>{"FindLanguage English"});
    // The same code 0x10000000 now finds German: it takes the language from the settings, and
    // English when none is set.
    Ini("Language=German\n");
    Forget();
    ASSERT_EQ(Lib().ZEQImage2String(8, px_.data(), &info_, 0x10000000, nullptr, out, sizeof out), 0);
    EXPECT_EQ(Calls("FindLanguage"), std::vector<std::string>{"FindLanguage German"});
    Forget();
    // With 3 in the low bits the call still succeeds and the text type becomes 32.
    ASSERT_EQ(Lib().ZEQImage2String(8, px_.data(), &info_, 0x10000003, nullptr, out, sizeof out), 0);
    EXPECT_EQ(Calls("SetTextTypes"), std::vector<std::string>{"SetTextTypes 32"});
}

TEST_F(AbbyyExact, ImagesHandedOverAndRegionsChecked) {
    Fixture(kPlainText);
    Start();
    /* colour and grey regions move the pointer and keep the row; a bilevel
     * region off a byte boundary is copied with its first pixel in the top bit */
    std::vector<unsigned char> colour(size_t(64) * 3 * 8, 0), bilevel(size_t(8) * 4, 0);
    // The leftmost pixel is the top bit of a byte, so column 3 is 0x80 >> 3 = 0x10.
    for (int y = 0; y < 4; ++y) bilevel[size_t(y) * 8] = 0x10; /* column 3 dark */
    ZEQOCR_IMAGEINFO ci{64, 8, 24, 300, 300, 64 * 3}, bi{64, 4, 1, 200, 200, 8};
    char out[64];
    Forget();
    // Both corners belong to the region: columns 10 to 19 are 10 pixels and rows 0 to 7 are 8, the
    // 10x8 expected below.
    ZEQOCR_RECT region{10, 0, 19, 7};
    ASSERT_EQ(Lib().ZEQImage2StringEx(8, colour.data(), &ci, "English", &region, nullptr, out, sizeof out), 0);
    ZEQOCR_OPTIONS table{};
    table.size = sizeof table;
    table.stringMode = 1;
    // The same region with its corners exchanged. It must give the same 10x8 image as the ordered
    // one would.
    ZEQOCR_RECT reversed{19, 7, 10, 0};
    ASSERT_EQ(Lib().ZEQImage2StringEx(8, colour.data(), &ci, "English", &reversed, &table, out, sizeof out), 0);
    ZEQOCR_RECT bits{3, 0, 10, 3};
    ASSERT_EQ(Lib().ZEQImage2StringEx(8, bilevel.data(), &bi, "English", &bits, &table, out, sizeof out), 0);
    std::vector<std::string> images = Calls("CreateImageDocument");
    ASSERT_EQ(images.size(), 3u);
    // The first 55 characters end just after "dpi", which leaves the resolution and the checksum
    // out of the comparison. In plain mode the whole image is handed over and the region goes to
    // the engine separately.
    EXPECT_EQ(images[0].substr(0, 55), "CreateImageDocument kind 2 size 64x8 rows 8 row 192 dpi") << "whole image";
    EXPECT_EQ(images[1].substr(0, 55), "CreateImageDocument kind 2 size 10x8 rows 8 row 192 dpi") << images[1];
    /* 8 pixels from column 3: one byte per row, 0x80 in each */
    uint32_t sum = 2166136261u;
    for (int y = 0; y < 4; ++y) sum = (sum ^ 0x80u) * 16777619u;
    char want[128];
    snprintf(want, sizeof want, "CreateImageDocument kind 0 size 8x4 rows 4 row 1 dpi 200,200 sum %08x", sum);
    EXPECT_EQ(images[2].substr(0, strlen(want)), want);
    // Three calls had a region but only one RectSet is recorded. The two table calls cut the image
    // instead.
    EXPECT_EQ(Calls("RectSet"), std::vector<std::string>{"RectSet 10,0,19,7"}) << "a string's region checked";

    /* regions with nothing of the image left, and malformed images */
    ZEQOCR_RECT outside{100, 0, 120, 7};
    EXPECT_EQ(Lib().ZEQImage2StringEx(8, colour.data(), &ci, "English", &outside, nullptr, out, sizeof out), 2);
    ZEQOCR_IMAGEINFO four = ci, shortRows = ci;
    four.bitsPerPixel = 4;
    // 64 colour pixels need 192 bytes a row, so 100 cannot hold one.
    shortRows.bytesPerLine = 100;
    EXPECT_EQ(Lib().ZEQImage2StringEx(8, colour.data(), &four, "English", nullptr, nullptr, out, sizeof out), 2);
    EXPECT_EQ(Lib().ZEQImage2StringEx(8, colour.data(), &shortRows, "English", nullptr, nullptr, out, sizeof out), 2);
    EXPECT_EQ(Lib().ZEQImage2StringEx(8, nullptr, &ci, "English", nullptr, nullptr, out, sizeof out), 2);
    EXPECT_EQ(Lib().ZEQImage2StringEx(8, colour.data(), &ci, "English", nullptr, nullptr, nullptr, 10), 2);
    ZEQOCR_WORDS *words = nullptr;
    EXPECT_EQ(Lib().ZEQImage2Words(8, colour.data(), &ci, "English", 0, &outside, nullptr, nullptr, &words), 2);
}

TEST_F(AbbyyExact, ExportFormatsAndPdfSecurity) {
    Fixture(kPlainText);
    Start();
    std::string pdf = g_dir + "/out.pdf";
    // Format 21 is refused with 6, while the formats in the table below are exported.
    EXPECT_EQ(Lib().ZEQImage2File(8, px_.data(), &info_, 0, 21, pdf.c_str()), 6);
    struct Case {
        int format;
        std::vector<std::string> ints;
    } cases[] = {{3, {"ExportSetInt 0=1"}}, {10, {"ExportSetInt 0=3", "ExportSetInt 1=3"}}};
    // Both formats run before PDFJpegQuality is written, so no SetJpegQuality call may appear yet.
    for (const Case &c : cases) {
        Forget();
        ASSERT_EQ(Lib().ZEQImage2File(8, px_.data(), &info_, 0, c.format, pdf.c_str()), 0);
        EXPECT_EQ(Calls("ExportSetInt"), c.ints) << c.format;
        EXPECT_TRUE(Calls("SetJpegQuality").empty()) << "no quality given or set";
    }
    Ini("PDFJpegQuality=40\n");
    Forget();
    ASSERT_EQ(Lib().ZEQImage2File(8, px_.data(), &info_, 0, 3, pdf.c_str()), 0);
    EXPECT_EQ(Calls("SetJpegQuality"), std::vector<std::string>{"SetJpegQuality 40"});

    ZEQOCR_OPTIONS o{};
    o.size = sizeof o;
    // PDFJpegQuality=40 is still in the settings file, so the 70 expected below also shows that
    // the request's own quality wins.
    o.jpegQualityValid = 1;
    o.jpegQuality = 70;
    // Each text is paired with its result and the security calls it leads to. RC4_40BIT sets a key
    // length of 5 bytes, which is 40 bits; an unknown type such as DES falls back to method 0 with
    // 16. Permission 7 clears all eight permissions. Encryption without an owner password leads to
    // no calls, and JSON that breaks off is refused with 2.
    struct Json {
        const char *text;
        int rc;
        std::vector<std::string> calls;
    } json[] = {
        {R"({"PDF":{"Password":{"OwnerPassword":"own3r","UserPassword":"us3r"},"Encryption":{"Type":"AES256"}}})", 0,
         {"SetOwnerPassword set", "SetUserPassword set", "SetKeepText 1", "SetMethod 2"}},
        {R"({"PDF":{"Password":{"OwnerPassword":"o"},"Encryption":{"Type":"RC4_40BIT"}}})", 0,
         {"SetOwnerPassword set", "SetUserPassword empty", "SetKeepText 1", "SetMethod 0", "SetKeyLength 5"}},
        {R"({"PDF":{"Password":{"OwnerPassword":"o"},"Encryption":{"Type":"DES"},"Permission":7}})", 0,
         {"SetOwnerPassword set", "SetUserPassword empty", "SetKeepText 1", "SetMethod 0", "SetKeyLength 16",
          "SetPermission 0=0", "SetPermission 1=0", "SetPermission 2=0", "SetPermission 3=0", "SetPermission 4=0",
          "SetPermission 5=0", "SetPermission 6=0", "SetPermission 7=0"}},
        {R"({"PDF":{"Encryption":{"Type":"AES256"}}})", 0, {}},
        {R"({"Other":1})", 0, {}},
        {R"({"PDF":{"Password":)", 2, {}},
    };
    for (const Json &j : json) {
        // Removed first, so that a file found afterwards was written by this call and not by the
        // previous case.
        remove(pdf.c_str());
        Forget();
        o.pdfExtraParams = j.text;
        EXPECT_EQ(Lib().ZEQImage2FileEx(8, px_.data(), &info_, "English", 3, &o, pdf.c_str()), j.rc) << j.text;
        std::vector<std::string> got;
        // The calls are collected name by name, so the lists above are in this order. The test
        // does not check the order in which different setters were called.
        for (const char *w : {"SetOwnerPassword", "SetUserPassword", "SetKeepText", "SetMethod", "SetKeyLength",
                              "SetPermission"})
            for (auto &l : Calls(w)) got.push_back(l);
        EXPECT_EQ(got, j.calls) << j.text;
        EXPECT_EQ(FileExists(pdf), j.rc == 0) << j.text;
        if (j.rc == 0) {
            EXPECT_EQ(Calls("SetJpegQuality"), std::vector<std::string>{"SetJpegQuality 70"});
        }
        EXPECT_EQ(ReadFile(record_).find("own3r"), std::string::npos) << "passwords never logged";
    }
}

TEST_F(AbbyyExact, WordConfidencesAndCharacterVariants) {
    Fixture(R"({"languages":["English"],"pages":[{"blocks":[{"type":0,"paragraphs":[{"text":"a.b x","words":[
      {"text":"a.b","first":0,"box":[1,2,30,12],"variants":[{"text":"a.b","confidence":55,"chars":[
         {"variants":[["a",80]]},{"variants":[[".",-5]]},{"variants":[["b",70]]}]}]},
      {"text":"x","first":4,"box":[40,2,50,12],"variants":[{"text":"x","confidence":90,"chars":[
         {"variants":[["x",120]]}]}]}],
      "chars":[{"box":[1,2,9,12],"variants":[["a",80],["o",40],["e",30],["c",20],["d",10]]},
               {"box":[10,2,12,12],"variants":[[".",0]]},
               {"box":[13,2,20,12],"variants":[["b",70],["h",0],["k",5]]},{"box":[21,2,22,12]},
               {"box":[40,2,50,12],"variants":[["x",9],["X",8],["y",7],["v",6],["k",5],["z",4],["w",3]]}]}]}]}]})");
    Start();
    ZEQOCR_WORDS *words = nullptr;
    ASSERT_EQ(Lib().ZEQImage2Words(8, px_.data(), &info_, "English", 0, nullptr, nullptr, nullptr, &words), 0);
    ASSERT_EQ(words->lineCount, 1);
    ASSERT_EQ(words->lines[0].wordCount, 2);
    const ZEQOCR_WORD &w0 = words->lines[0].words[0], &w1 = words->lines[0].words[1];
    // The characters count 80, 100 and 70 and the word takes the lowest. The mean would be 83, and
    // the 55 given for the whole word variant is not used.
    EXPECT_EQ(w0.confidence, 70) << "the full stop's negative confidence counts 100";
    EXPECT_EQ(w0.value4, 3);
    EXPECT_EQ(w0.box[2], 30);
    EXPECT_EQ(w1.confidence, 100) << "never above 100";
    // The position of x in the paragraph text: it follows the three characters of a.b and a space.
    EXPECT_EQ(w1.value8, 4);
    // words still holds the first result, and a pointer that is not null is refused with 2.
    // Callers destroy a result before they use the pointer again.
    EXPECT_EQ(Lib().ZEQImage2Words(8, px_.data(), &info_, "English", 0, nullptr, nullptr, nullptr, &words), 2);
    Lib().ZEQDestroyWords(&words);

    ZEQOCR_CHARSEX *chars = nullptr;
    ASSERT_EQ(Lib().ZEQImage2CharsEx(8, px_.data(), &info_, "English", 0, nullptr, nullptr, nullptr, &chars), 0);
    ASSERT_EQ(chars->count, 4) << "the character without variants is skipped";
    const ZEQOCR_CHAREX &a = chars->chars[0], &dot = chars->chars[1], &b = chars->chars[2], &x = chars->chars[3];
    EXPECT_EQ(a.code, uint32_t('a'));
    // The first variant becomes the code and the others move up, so a, o, e, c, d puts d, the
    // fifth, at index 3.
    EXPECT_EQ(a.alternatives[3], uint32_t('d'));
    EXPECT_EQ(a.alternativeConfidence[3], 10);
    EXPECT_EQ(dot.code, 0u) << "confidence 0: box only";
    EXPECT_EQ(dot.box[2], 12);
    EXPECT_EQ(b.alternatives[0], 0u) << "stops at the first variant below 1";
    // The k with confidence 5 comes after the h with 0 and is not reached, although it would
    // qualify by itself.
    EXPECT_EQ(b.alternatives[1], 0u);
    // Seven variants are given. x is the code, X, y, v and k fill the four alternatives, and z and
    // w are dropped.
    EXPECT_EQ(x.alternatives[3], uint32_t('k')) << "five variants at most";
    void *c = chars;
    Lib().ZEQDestroyChars(&c);
}

TEST_F(AbbyyExact, DocumentRecognitionModes) {
    Fixture(R"({"languages":["English"],"pages":[{"width":40,"height":20,"blocks":[
      {"type":1,"box":[0,0,9,9]},
      {"type":0,"box":[10,0,39,19],"paragraphs":[{"text":"ab","box":[10,0,39,19],
        "words":[{"text":"ab","first":0,"box":[10,0,39,19],"variants":[{"text":"ab"},{"text":"ob"},{"text":"qb"}]}],
        "chars":[{"box":[10,0,20,19],"variants":[["a",90],["o",50],["q",40],["g",30],["d",20]]},
                 {"box":[21,0,39,19],"variants":[["b",90]]}],
        "lines":[[0,2,10,0,39,19,18]]}]}]}]})");
    Start();
    using Batch = ZEQOCR_IMAGEBATCH;
    // Three entries for the same pixels: the tests count pages and calls, so the images need not
    // differ.
    const unsigned char *images[3] = {px_.data(), px_.data(), px_.data()};
    ZEQOCR_DOOCR_REQUEST r{};
    r.inputKind = 1;
    // Fills the shared request for one call. A null batch goes with input size 0, and languages
    // are given only from level 2 up.
    auto run = [&](Batch *b, int level, ZEQOCR_RESULT **res, unsigned size = sizeof(ZEQOCR_DOOCR_REQUEST)) {
        r.input = b;
        r.inputSize = b ? int32_t(sizeof *b) : 0;
        r.level = level;
        r.languages = level >= 2 ? "English" : nullptr;
        return Lib().ZEQDoOCR2(8, 1, &r, size, 1, res);
    };
    /* nothing to read: an empty result and no engine call */
    Batch none{};
    // Covers both ways of having no images, no batch at all and a batch whose count is 0.
    for (Batch *b : {static_cast<Batch *>(nullptr), &none}) {
        Forget();
        ZEQOCR_RESULT *res = nullptr;
        ASSERT_EQ(run(b, 0, &res), 0);
        EXPECT_EQ(res->document.pageCount, 0);
        Lib().ZEQDoOCRFreeResult(&res);
        EXPECT_EQ(ReadFile(record_), "");
    }
    /* -1: every page one block over it; one list of one region for three images */
    ZEQOCR_RECT one{5, 5, 30, 15};
    const ZEQOCR_RECT *lists[1] = {&one};
    int32_t counts[1] = {1};
    Batch all{1, 0, images, 1, 0, &info_, -1, 0, nullptr, nullptr, 0, 0, nullptr, 0, 0, nullptr, nullptr};
    Batch shared{3, 0, images, 1, 0, &info_, 1, 0, counts, lists, 0, 0, nullptr, 0, 0, nullptr, nullptr};
    Forget();
    ZEQOCR_RESULT *res = nullptr;
    ASSERT_EQ(run(&all, 0, &res), 0);
    // The page is 40 by 20, so its inclusive box ends at 39,19.
    EXPECT_EQ(Calls("AddTextBlock"), std::vector<std::string>{"AddTextBlock 0 0,0,39,19"});
    Lib().ZEQDoOCRFreeResult(&res);
    Forget();
    ASSERT_EQ(run(&shared, 1, &res), 0);
    EXPECT_EQ(res->document.pageCount, 3);
    // One list serves all three images, so the same box is recorded three times.
    EXPECT_EQ(Calls("AddTextBlock"), std::vector<std::string>(3, "AddTextBlock 0 5,5,30,15"));
    Lib().ZEQDoOCRFreeResult(&res);

    /* region options: word limit -2 reads no words, 0 texts without alternatives;
     * character limit 2 of 5 variants gives one alternative */
    struct Options {
        const char *languages;
        int32_t textType;
        uint8_t flag, pad0[3];
        int32_t wordLimit, charLimit;
        uint8_t lines, pad1[7];
    };
    // A limit counts the main reading too, so 2 characters leave one alternative. With -1 nothing
    // is cut: three word variants give 2 alternatives and five character variants give 4. In the
    // charAlts column -1 means that no characters are expected at all.
    struct Limits {
        int32_t word, chars;
        int words, wordAlts, charAlts;
    } limits[] = {{-2, 2, 0, 0, 1}, {0, -2, 1, 0, -1}, {-1, -1, 1, 2, 4}};
    for (const Limits &l : limits) {
        Options opt{"English", 0, 0, {}, l.word, l.chars, 1, {}};
        const unsigned char *optList[1] = {reinterpret_cast<const unsigned char *>(&opt)};
        int32_t optCounts[1] = {1};
        Batch b{1, 0, images, 1, 0, &info_, -1, 0, nullptr, nullptr, 0, 0, nullptr, int32_t(sizeof opt), 1, optCounts,
                optList};
        ASSERT_EQ(run(&b, 0, &res), 0);
        ASSERT_EQ(res->document.pages[0].blockCount, 1);
        ASSERT_EQ(res->document.pages[0].blocks[0].paragraphCount, 1);
        const ZEQOCR_PARAGRAPH &p = res->document.pages[0].blocks[0].paragraphs[0];
        EXPECT_EQ(p.wordCount, l.words) << l.word;
        // Without words there is no first entry to look at, so this check is skipped for the limit
        // -2.
        if (p.wordCount) {
            EXPECT_EQ(p.words[0].alternativeCount, l.wordAlts) << l.word;
        }
        if (l.charAlts >= 0) {
            ASSERT_EQ(p.charCount, 2);
            EXPECT_EQ(p.chars[0].alternativeCount, l.charAlts) << l.chars;
        } else {
            EXPECT_EQ(p.charCount, 0);
        }
        EXPECT_EQ(p.lineCount, 1);
        Lib().ZEQDoOCRFreeResult(&res);
    }

    /* layout mode: the picture's type kept, the text block without paragraphs */
    Batch page{1, 0, images, 1, 0, &info_, 0, 0, nullptr, nullptr, 0, 0, nullptr, 0, 0, nullptr, nullptr};
    ASSERT_EQ(run(&page, 2, &res), 0);
    // Both blocks of the fixture come back here, whereas the calls with regions above returned
    // only the one text block.
    ASSERT_EQ(res->document.pages[0].blockCount, 2);
    EXPECT_EQ(res->document.pages[0].blocks[0].type, 1);
    EXPECT_EQ(res->document.pages[0].blocks[1].box->left, 10);
    EXPECT_EQ(res->document.pages[0].blocks[1].paragraphCount, 0);
    EXPECT_EQ(res->document.pages[0].image->width, 40);
    Lib().ZEQDoOCRFreeResult(&res);

    /* a per-image option block of 4 bytes with byte 3 set; one set first byte switches the preparation on */
    unsigned char opts[4] = {1, 0, 0, 0};
    page.imageOptionSize = 4;
    page.imageOptionCount = 1;
    page.imageOptions = opts;
    Forget();
    ASSERT_EQ(run(&page, 3, &res), 0);
    // Looks for the words anywhere in the line, since the size and checksum before them are not
    // the subject here.
    EXPECT_NE(Calls("CreateImageDocument")[0].find("prep on"), std::string::npos);
    Lib().ZEQDoOCRFreeResult(&res);
    // Index 2 is the third byte. The call that has just succeeded with 1, 0, 0, 0 is now refused
    // with 6 and leaves res null.
    opts[2] = 1;
    EXPECT_EQ(run(&page, 3, &res), 6);
    EXPECT_EQ(res, nullptr);

    /* files mode: a missing file, and byte 77 after processing */
    ZEQOCR_DOOCR_REQUEST files{};
    files.inputKind = 3;
    std::string missing = g_dir + "/missing.png", real = g_dir + "/page.pgm";
    {
        // The inner braces close the stream before the engine opens the page, whose 800 bytes are
        // 40 by 20 white pixels.
        std::ofstream f(real);
        f << "P5 40 20 255\n" << std::string(800, char(255));
    }
    files.input = missing.c_str();
    EXPECT_EQ(Lib().ZEQDoOCR2(8, 1, &files, sizeof files, 1, &res), 2);
    files.input = real.c_str();
    files.filesMode = 1;
    Forget();
    EXPECT_EQ(Lib().ZEQDoOCR2(8, 1, &files, sizeof files, 1, &res), 6);
    EXPECT_EQ(res, nullptr);
    // One Process call shows that the page was recognised before the 6 was returned, so the
    // refusal comes late and the finished work must not appear in res.
    EXPECT_EQ(Calls("Process").size(), 1u);
}

/* Every engine call an operation makes, failed in turn: the operation's
 * code, no output, an older file kept, the error information taken, and no
 * engine object or string left behind. */
TEST_F(AbbyyExact, EveryEngineCallFailedInTurn) {
    Fixture(R"({"languages":["English"],"pages":[{"blocks":[{"type":0,"paragraphs":[{"text":"ab","words":[
      {"text":"ab","variants":[{"text":"ab","confidence":80,"chars":[{"variants":[["a",80]]},{"variants":[["b",80]]}]}]}],
      "chars":[{"variants":[["a",80]]},{"variants":[["b",80]]}],"lines":[[0,2,0,0,9,9,9]]}]},
      {"type":2,"cells":[{"box":[0,0,5,5],"paragraphs":[{"text":"c"}]}]}]}],
      "cards":[[{"type":6,"value":"Jo","boxes":[[0,0,1,1],[2,0,3,1]]}]]})");
    std::string file = g_dir + "/kept.txt";
    // One library operation, a check that it left nothing in its output, and the recorded calls
    // whose failure it is expected to survive with result 0.
    struct Op {
        const char *name;
        std::function<int()> call;
        std::function<bool()> noOutput;
        std::vector<std::string> tolerated; /* failures the operation rides over */
    };
    char out[256];
    ZEQOCR_CHARSEX *chars = nullptr;
    ZEQOCR_WORDS *words = nullptr;
    ZEQOCR_RESULT *res = nullptr;
    int count = 0;
    char *list = nullptr;
    const unsigned char *images[1] = {px_.data()};
    // One batch and one request serve both ZEQDoOCR2 entries. Each entry sets the level and the
    // region count it needs before its call.
    ZEQOCR_IMAGEBATCH batch{};
    batch.imageCount = 1;
    batch.images = images;
    batch.infoCount = 1;
    batch.infos = &info_;
    batch.regionListCount = -1;
    ZEQOCR_DOOCR_REQUEST r{};
    r.inputKind = 1;
    r.input = &batch;
    r.inputSize = sizeof batch;
    auto outEmpty = [&] { return out[0] == 0; };
    // The string entries clear the buffer first, so outEmpty judges only their own call. The file
    // entry expects the text "older", which the loop writes before each attempt.
    const std::vector<Op> ops = {
        {"string", [&] { out[0] = 0; return String("English", 0, out, sizeof out); }, outEmpty},
        {"table", [&] { out[0] = 0; return String("English", 1, out, sizeof out); }, outEmpty},
        {"card", [&] { out[0] = 0; return Lib().ZEQBCRImage2String(8, px_.data(), &info_, "English", 0, out, sizeof out); },
         outEmpty},
        {"languages", [&] { return Lib().ZEQGetLanguage(8, &count, &list); }, [&] { return list == nullptr; },
         {"LanguageName"}},
        {"chars",
         [&] { return Lib().ZEQImage2CharsEx(8, px_.data(), &info_, "English", 0, nullptr, nullptr, nullptr, &chars); },
         [&] { return chars == nullptr; }},
        {"words",
         [&] { return Lib().ZEQImage2Words(8, px_.data(), &info_, "English", 0, nullptr, nullptr, nullptr, &words); },
         [&] { return words == nullptr; },
         {"CreateCharParams", "WordVariantChar", "CharVariantCount", "CharVariant"}},
        {"file", [&] { return Lib().ZEQImage2File(8, px_.data(), &info_, 0, 3, file.c_str()); },
         [&] { return ReadFile(file) == "older"; }},
        {"regions", [&] { r.level = 0; batch.regionListCount = -1; return Lib().ZEQDoOCR2(8, 1, &r, sizeof r, 1, &res); },
         [&] { return res == nullptr; }},
        {"pages", [&] { r.level = 3; batch.regionListCount = 0; r.languages = "English"; r.wordLimit = r.charLimit = -1;
                        int rc = Lib().ZEQDoOCR2(8, 1, &r, sizeof r, 1, &res);
                        // Puts back the fields that the other entry using this request leaves
                        // alone, so the result does not depend on the order of the table.
                        r.languages = nullptr; r.wordLimit = r.charLimit = 0; return rc; },
         [&] { return res == nullptr; }},
    };
    // Each operation runs once without failures to learn which calls it makes, and then once per
    // recorded call with exactly that call failing. A new engine call in the library is therefore
    // covered without a change here.
    for (const Op &op : ops) {
        /* the calls the operation makes when all goes well */
        Start();
        // Drops the lines written by the start, so only calls of the operation itself are planned
        // to fail.
        Forget();
        ASSERT_EQ(op.call(), 0) << op.name;
        std::vector<std::string> seen;
        // Keeps the name and drops the arguments, since a failure is planned by name and number.
        for (const auto &l : Lines(ReadFile(record_))) seen.push_back(l.substr(0, l.find(' ')));
        if (list) Lib().ZEQFreeLanguage(&list);
        if (chars) {
            void *c = chars;
            Lib().ZEQDestroyChars(&c);
            chars = nullptr;
        }
        if (words) Lib().ZEQDestroyWords(&words);
        if (res) Lib().ZEQDoOCRFreeResult(&res);
        Stop();
        std::map<std::string, int> nth;
        for (const std::string &call : seen) {
            if (call == "live" || call == "overlap") continue;
            // Counts equal names in the order recorded, so the third CharVariant of the good run
            // is planned as "CharVariant:3".
            const int n = ++nth[call];
            // A failing Close is ridden over by every operation; the other exceptions come from
            // the table.
            const bool rides = call == "Close" || std::find(op.tolerated.begin(), op.tolerated.end(), call) !=
                                                      op.tolerated.end();
            // Written anew for each attempt, because a tolerated failure lets the file operation
            // replace it.
            std::ofstream(file) << "older";
            std::string plan = call + ":" + std::to_string(n);
            // The plan is set before the engine starts and stays until it has stopped. Clearing it
            // afterwards keeps the good run of the next operation free of failures.
            setenv("FRENGINE_FAIL", plan.c_str(), 1);
            Start();
            Forget();
            const int rc = op.call();
            if (rides) {
                EXPECT_EQ(rc, 0) << op.name << " " << plan;
            } else {
                EXPECT_NE(rc, 0) << op.name << " " << plan;
                EXPECT_TRUE(op.noOutput()) << op.name << " " << plan;
            }
            Stop();
            unsetenv("FRENGINE_FAIL");
            // Read after Stop, when the last count has been recorded. The results are destroyed
            // only below, so they must not hold on to engine objects themselves.
            EXPECT_EQ(Calls("live").back(), "live objects 0 strings 0") << op.name << " " << plan;
            if (list) Lib().ZEQFreeLanguage(&list);
            if (words) Lib().ZEQDestroyWords(&words);
            if (chars) {
                void *c = chars;
                Lib().ZEQDestroyChars(&c);
                // The pointer must be null again, because the next attempt's noOutput check tests
                // it.
                chars = nullptr;
            }
            if (res) Lib().ZEQDoOCRFreeResult(&res);
        }
        // Guards against an empty record, with which the loop above would pass without failing a
        // single call.
        EXPECT_GE(nth.size(), 3u) << op.name;
    }
    EXPECT_TRUE(FileExists(file));
}

TEST_F(AbbyyExact, LoadingAndUnloading) {
    EXPECT_EQ(StartAbbyy(false, g_dir + "/nothing.so"), 2);
    // Also called after a start that failed, so that each attempt begins from an unloaded library.
    Lib().ZEQTerminateEngine();
    /* a library without the engine's functions */
    EXPECT_EQ(StartAbbyy(false, g_tess), 1);
    Lib().ZEQTerminateEngine();
    Start();
    // A second start of the same engine succeeds but creates no second one. It only adds to a
    // count, which is why two Stops are needed below.
    EXPECT_EQ(StartAbbyy(false, g_engine), 0) << "loaded twice";
    EXPECT_EQ(Calls("InitializeFREngine").size(), 1u) << "one engine";
    Stop();
    EXPECT_TRUE(Calls("DeinitializeEngine").empty()) << "the first start is still counted";
    Stop();
    EXPECT_EQ(Calls("DeinitializeEngine").size(), 1u);
    EXPECT_EQ(Calls("live").back(), "live objects 0 strings 0");
    char out[16];
    EXPECT_EQ(String("English", 0, out, sizeof out), 1) << "no engine";

    /* a licence key file that others may read is refused */
    std::string key = g_dir + "/key";
    std::ofstream(key) << "KEY";
    // 0644 lets the group and others read the file and the start fails with 2. With 0600, readable
    // by the owner alone, the same file is accepted.
    chmod(key.c_str(), 0644);
    Ini("LicenseKeyFile=" + key + "\n");
    EXPECT_EQ(StartAbbyy(false, g_engine), 2);
    Lib().ZEQTerminateEngine();
    chmod(key.c_str(), 0600);
    // The first half of the test has already recorded a start, and the comparison below expects
    // exactly one.
    Forget();
    Start();
    EXPECT_EQ(Calls("InitializeFREngine"), std::vector<std::string>{"InitializeFREngine key set"});
    // The record says that a key was set, and the key's own text must not be in it.
    EXPECT_EQ(ReadFile(record_).find("KEY"), std::string::npos);
}

/* Engine 8 calls take turns in the engine; an engine-16 call runs beside them. */
TEST_F(AbbyyExact, SerialEngineBesideTesseract) {
    Start(true);
    Pixels page;
    std::string png = g_dir + "/text.png";
    ASSERT_TRUE(RenderText(png, {"Two callers at once"}, 200));
    page = ReadPixels(png, 8);
    std::atomic<int> inside16{0}, overlapped{0}, done8{0};
    // Two threads run this, each with two engine 8 reads. After each read it notes whether an
    // engine 16 call is in progress.
    auto abbyy = [&] {
        char out[128];
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(Lib().ZEQImage2StringEx(8, page.px.data(), &page.info, "English", nullptr, nullptr, out,
                                              sizeof out),
                      0);
            if (inside16.load()) ++overlapped;
        }
        ++done8;
    };
    std::thread a(abbyy), b(abbyy);
    std::thread t([&] {
        char out[128];
        // Engine 16 reads the page again and again until both other threads are done, so its calls
        // are spread over their whole run.
        while (done8.load() < 2) {
            // Raised just before the call and lowered just after it, so the other threads see a
            // value above 0 only around an engine 16 call.
            ++inside16;
            EXPECT_EQ(Lib().ZEQImage2StringEx(16, page.px.data(), &page.info, "English", nullptr, nullptr, out,
                                              sizeof out),
                      0);
            --inside16;
        }
    });
    a.join();
    b.join();
    t.join();
    // Checked after the three joins, when no thread is still adding to the record.
    EXPECT_TRUE(Calls("overlap").empty());
    EXPECT_GT(overlapped.load(), 0) << "engine 16 ran while engine 8 did";
}

TEST_F(AbbyyExact, CardJsonFromTheWriter) {
    Start();
    char out[512];
    // The first card has nothing that is written, so it leaves no entry in either list. The
    // location of the name takes Left and Top from its first box, 1,2,3,4, and Right and Bottom
    // from its last, 5,6,7,8. The zero boxes between them do not pull it to 0.
    struct Case {
        const char *cards;
        const char *json;
    } cases[] = {
        {"[]", R"({"Type":"BCR","BCR":[],"Locations":{"BCR":[]}})"},
        /* types 9 and 10 are not written, an empty value has no box to read */
        {R"([[{"type":9,"value":"x","boxes":[[0,0,1,1]]},{"type":6,"value":""}],
             [{"type":6,"value":"Jo \"J\"","boxes":[[1,2,3,4],[0,0,0,0],[0,0,0,0],[0,0,0,0],[0,0,0,0],[5,6,7,8]]}],
             [{"type":12,"value":"?","boxes":[[9,9,9,9]]}]])",
         R"({"Type":"BCR","BCR":[{"BCFT_Name":"Jo \"J\""},{"Unknown":"?"}],)"
         R"("Locations":{"BCR":[{"Left":1,"Top":2,"Right":7,"Bottom":8},{"Left":9,"Top":9,"Right":9,"Bottom":9}]}})"},
    };
    // The fixture changes while the engine keeps running, and the record is not cleared between
    // the two cases.
    for (const Case &c : cases) {
        Fixture(std::string(R"({"languages":["English"],"cards":)") + c.cards + "}");
        ASSERT_EQ(Lib().ZEQBCRImage2String(8, px_.data(), &info_, "English", 0, out, sizeof out), 0);
        EXPECT_STREQ(out, c.json);
    }
    // Covers both cases, though the first has no cards. The name alone has six boxes, so four
    // reads are too few to have gone through all of them.
    EXPECT_EQ(Calls("CardFieldCharBox").size(), 4u) << "no box read for the empty value";
}
