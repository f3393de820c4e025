/* Engine 8's binding exactly: described documents from the stand-in engine
 * (FRENGINE_FIXTURE), the calls it records (FRENGINE_RECORD) and failures
 * planned in it (FRENGINE_FAIL), through a private copy of libZEQOCR with
 * its own ZEQOCR.ini. */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "abbyy_test_util.h"
#include "ocr_test_util.h"

using namespace ocrtest;

namespace {

std::string g_engine, g_tess, g_dir;

/* The private copy, in place before the library is first loaded. */
struct PrivateStage {
    PrivateStage() {
        g_engine = AbbyyEnginePath();
        g_tess = TessBindingPath();
        g_dir = TempFolder("abbyy-exact");
        std::string lib = g_dir + "/scansdk/lib";
        Shell("mkdir -p '" + lib + "' && cp '" + StageLib() + "libZEQOCR.so' '" + lib + "/'");
        setenv("QVX_STAGE_DIR", g_dir.c_str(), 1);
    }
};
PrivateStage g_stage;

const std::string kPlainText = R"({"languages":["English","German"],"pages":[{"blocks":[{"type":0,"box":[0,0,39,19],"paragraphs":[
  {"text":"AB","box":[0,0,19,19]},{"text":"CD","box":[20,0,39,19]}]}]}]})";

class AbbyyExact : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Lib().h, nullptr);
        record_ = g_dir + "/record.txt";
        remove(record_.c_str());
        remove((g_dir + "/scansdk/lib/ZEQOCR.ini").c_str());
        setenv("FRENGINE_RECORD", record_.c_str(), 1);
        px_.assign(size_t(40) * 20, 255);
        info_ = {40, 20, 8, 300, 300, 40};
    }
    void TearDown() override {
        if (started_) Lib().ZEQTerminateEngine();
        for (const char *v : {"FRENGINE_RECORD", "FRENGINE_FIXTURE", "FRENGINE_FAIL"}) unsetenv(v);
    }
    void Start(bool tess = false) {
        ASSERT_EQ(StartAbbyy(tess, g_engine), 0);
        started_ = true;
    }
    void Stop() {
        Lib().ZEQTerminateEngine();
        started_ = false;
    }
    void Fixture(const std::string &json) {
        std::string path = g_dir + "/fixture.json";
        std::ofstream(path) << json;
        setenv("FRENGINE_FIXTURE", path.c_str(), 1);
    }
    void Ini(const std::string &lines) { std::ofstream(g_dir + "/scansdk/lib/ZEQOCR.ini") << "[ABBYY11]\n" << lines; }
    std::vector<std::string> Calls(const std::string &word) { return Recorded(record_, word); }
    void Forget() { remove(record_.c_str()); }
    int String(const char *langs, int mode, char *out, int size, const ZEQOCR_RECT *region = nullptr) {
        ZEQOCR_OPTIONS o{};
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
    EXPECT_EQ(Lib().ZEQImage2String(8, px_.data(), &info_, 7, nullptr, out, sizeof out), 6);
    EXPECT_TRUE(Calls("LoadProfile").empty()) << "6 before anything else";
    ASSERT_EQ(String("English", 0, out, sizeof out), 0);
    EXPECT_STREQ(out, "ABCD");
    ASSERT_EQ(String("English", 1, out, sizeof out), 0);
    EXPECT_STREQ(out, "AB\xE2\x80\xA9" "CD");
    out[0] = 'x';
    ASSERT_EQ(String("English", 0, out, 1), 0);
    EXPECT_STREQ(out, "");
    /* a cut inside a character keeps only whole characters */
    ASSERT_EQ(String("English", 1, out, 5), 0);
    EXPECT_STREQ(out, "AB");
    EXPECT_EQ(String("English", 0, out, 0), 2);

    /* a cell spanning two columns keeps the row's TAB; a table without cells adds nothing */
    Fixture(R"({"pages":[{"blocks":[{"type":0,"paragraphs":[{"text":"Title"}]},
      {"type":2,"cells":[{"box":[0,0,20,10],"paragraphs":[{"text":"wide"}]},
        {"box":[0,10,10,20],"paragraphs":[{"text":"c"}]},{"box":[10,10,20,20],"paragraphs":[{"text":"d"}]}]},
      {"type":2,"cells":[]},{"type":1}]}]})");
    ASSERT_EQ(String("English", 1, out, sizeof out), 0);
    EXPECT_STREQ(out, "Title\r\nwide\t\r\nc\td");

    Fixture(R"({"languages":[]})");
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
        if (!c.language) continue;
        EXPECT_EQ(Calls("FindLanguage"), std::vector<std::string>{std::string("FindLanguage ") + c.language});
        EXPECT_EQ(Calls("SetTextTypes"), std::vector<std::string>{std::string("SetTextTypes ") + c.types});
    }
    Forget();
    char out[64];
    ASSERT_EQ(Lib().ZEQImage2String(8, px_.data(), &info_, 0x10000000, nullptr, out, sizeof out), 0);
    EXPECT_EQ(Calls("FindLanguage"), std::vector<std::string>{"FindLanguage English"});
    Ini("Language=German\n");
    Forget();
    ASSERT_EQ(Lib().ZEQImage2String(8, px_.data(), &info_, 0x10000000, nullptr, out, sizeof out), 0);
    EXPECT_EQ(Calls("FindLanguage"), std::vector<std::string>{"FindLanguage German"});
    Forget();
    ASSERT_EQ(Lib().ZEQImage2String(8, px_.data(), &info_, 0x10000003, nullptr, out, sizeof out), 0);
    EXPECT_EQ(Calls("SetTextTypes"), std::vector<std::string>{"SetTextTypes 32"});
}
