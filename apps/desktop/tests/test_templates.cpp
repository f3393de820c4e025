// Template files, the template index and the JSON syntax gate of EditJSON.
#include "editjson.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps CR and LF bytes as they are, which the byte comparisons below need.
std::string readAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Flat text of names and values joined by "&". The input spells removePunchHole with a capital H,
// while the text read back says removePunchhole.
const char* kTemplateInput =
    "scanType&0&mode&2&resolution&3&paperSize&4&templateName&模板 1&swcrop&1&swdeskew&1&removeBlankpage&1&"
    "multifeed&1&brightness&10&contrast&-3&borderfill&5&removePunchHole&1&redHead&0&autoEnhance&0";
// Begins with "&", which the text read back does not have; otherwise it equals kExportOutput.
const char* kExportInput =
    "&filename&Scan 名&filenameTime&1&imagefmt&3&quality&80&multiPage&true&searchable&false&OCR&2&savePath&/home/u/Docs";
const char* kExportOutput =
    "filename&Scan 名&filenameTime&1&imagefmt&3&quality&80&multiPage&true&searchable&false&OCR&2&savePath&/home/u/Docs";

// Plays the user interface's part in a save. save() stores the export text and calls
// editJSONdata(); its writeExportJson signal runs the lambda from SetUp(), which passes the stored
// text to editExportJson(). The connection is direct, so both halves are done when save() returns.
class Templates : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = fs::temp_directory_path() / ("qvx-templates-" + std::to_string(getpid()));
        fs::remove_all(home_);
        fs::create_directories(home_ / "Folivant" / "profiles" / "DevKey");
        // json_ is a member and thus built before SetUp() runs, so the tests need the home to be
        // looked up in a later call, not in the constructor.
        setenv("FOLIVANT_TEST_HOME", home_.c_str(), 1);
        QObject::connect(&json_, &EditJSON::writeExportJson, [this] { json_.editExportJson(exportInput_); });
    }
    void TearDown() override { fs::remove_all(home_); }
    fs::path profile() const { return home_ / "Folivant" / "profiles" / "DevKey"; }
    // Saves through the user interface's order: editJSONdata, then editExportJson inside it.
    void save(const char* name, const QString& templ, const QString& exp = QString::fromUtf8(kExportInput)) {
        exportInput_ = exp;
        json_.editJSONdata("DevKey", name, templ);
    }
    void writeFile(const char* name, const std::string& text) { std::ofstream(profile() / name, std::ios::binary) << text; }

    fs::path home_;
    EditJSON json_;
    QString exportInput_;
};

TEST_F(Templates, SaveWritesTheFixtureAndReadsBack) {
    save("DevKey_3.json", QString::fromUtf8(kTemplateInput));
    EXPECT_EQ(readAll(profile() / "DevKey_3.json"), readAll(QVX_SOURCE_DIR "/apps/desktop/tests/fixtures/template_save.json"));
    // Created after the save, so it counts only what the read emits.
    QSignalSpy emitted(&json_, &EditJSON::readExportJson);
    QString expected = QString::fromUtf8(
        "scanType&0&mode&2&resolution&3&paperSize&4&templateName&模板 1&swcrop&1&swdeskew&1&removeBlankpage&1&"
        "multifeed&1&brightness&10&contrast&-3&borderfill&5&removePunchhole&1&redHead&0&autoEnhance&0&") +
                       QString::fromUtf8(kExportOutput);
    // With true as the last argument the returned text is also emitted once through
    // readExportJson.
    EXPECT_EQ(json_.readJSONdata("DevKey", "DevKey_3.json", true), expected);
    ASSERT_EQ(emitted.count(), 1);
    EXPECT_EQ(emitted.first().at(0).toString(), expected);
    // CR LF line ends read the same.
    std::string text = readAll(profile() / "DevKey_3.json"), crlf;
    // Each LF becomes CR LF and other bytes are copied, so the two files differ in nothing but
    // line ends.
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    writeFile("crlf.json", crlf);
    EXPECT_EQ(json_.readJSONdata("DevKey", "crlf.json", false), expected);
}

// A known name takes the next field as its value, even if that field is itself a name; an unknown
// field is skipped alone. In "templateName&A&B&swcrop&2", A is the value, B is skipped and swcrop
// gets 2. Names are case sensitive, the last of several wins, and a missing member or value reads
// as empty.
TEST_F(Templates, InputStringsAreReadFieldByField) {
    struct Case {
        const char* input;
        const char* member;
        const char* value;
    } cases[] = {
        {"mode&1&autoEnhance&2", "redHead", ""},
        {"templateName&&swcrop&1", "templateName", ""},
        {"templateName&&swcrop&1", "swcrop", "1"},
        {"templateName&mode&mode&4", "templateName", "mode"},
        {"templateName&mode&mode&4", "mode", "4"},
        {"templateName&A&B&swcrop&2", "templateName", "A"},
        {"templateName&A&B&swcrop&2", "swcrop", "2"},
        {"removePunchHole&1", "removePunchhole", "1"},
        {"Mode&1&mode&2&mode&3", "mode", "3"},
        {"&&&swdeskew", "swdeskew", ""},
    };
    for (const auto& c : cases) {
        save("case.json", QString::fromUtf8(c.input));
        QStringList f = json_.readJSONdata("DevKey", "case.json", false).split('&');
        // Finds the first equal field. The output has a fixed order with mode ahead of
        // templateName, so a template named "mode" is not mistaken for the member.
        int at = f.indexOf(c.member);
        ASSERT_GE(at, 0) << c.input;
        // value() gives an empty string past the end of the list where indexing would assert.
        EXPECT_EQ(f.value(at + 1), QString(c.value)) << c.input << " " << c.member;
    }
}

TEST_F(Templates, LongKeyValueStringsAreKeptWhole) {
    QString longName(1500, 'n');
    save("long.json", "scanType&0&templateName&" + longName + "&autoEnhance&7", "&savePath&" + QString(1200, 'p'));
    QString back = json_.readJSONdata("DevKey", "long.json", false);
    // The next member's name is part of the search, so a cut or overrun value would not match.
    // swcrop was not in the input but is still written, empty.
    EXPECT_TRUE(back.contains("templateName&" + longName + "&swcrop&"));
    EXPECT_TRUE(back.contains("autoEnhance&7&"));
    EXPECT_TRUE(back.endsWith("savePath&" + QString(1200, 'p')));
}

// Each text breaks one condition for a template, and the answer is the same NOFILE as for a
// missing file.
TEST_F(Templates, FilesThatAreNotTemplatesAnswerNofile) {
    save("good.json", QString::fromUtf8(kTemplateInput));
    std::string good = readAll(profile() / "good.json");
    // Valid JSON at a depth the syntax gate still accepts, so it is refused for not being an
    // object.
    std::string nested99 = std::string(99, '[') + std::string(99, ']');
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"bom", "\xEF\xBB\xBF" + good},
        {"blanks", "   \n\t\n"},
        {"top string", "\"text\"\n"},
        {"top number", "12\n"},
        {"array", nested99 + "\n"},
        {"member missing", "{\"templateContent\":{},\"exportSetting\":{}}\n"},
        {"number member", std::string(good).replace(good.find("\"80\""), 4, "80")},
        {"bad utf8", std::string(good).replace(good.find("Scan"), 4, "\xC3\x28")},
        {"truncated", good.substr(0, good.size() / 2)},
    };
    for (const auto& c : cases) {
        writeFile("bad.json", c.text);
        EXPECT_EQ(json_.readJSONdata("DevKey", "bad.json", false), QString("NOFILE")) << c.name;
    }
    EXPECT_EQ(json_.readJSONdata("DevKey", "missing.json", false), QString("NOFILE"));
    // The missing file's path is still the one the next save writes.
    exportInput_ = kExportInput;
    // No file name is passed: EditJSON remembers the path of the last read, even though that read
    // failed.
    json_.editExportJson(exportInput_);
    EXPECT_TRUE(fs::exists(profile() / "missing.json"));
}

TEST_F(Templates, NamesThatLeaveTheProfileFolderAreRefused) {
    fs::create_directories(home_ / "Folivant" / "profiles" / "Other");
    for (const char* bad : {"../Other/x.json", "..", ".", "", "a/b.json"}) {
        save(bad, QString::fromUtf8(kTemplateInput));
        EXPECT_EQ(json_.readJSONdata("DevKey", bad, false), QString("NOFILE")) << bad;
        // The index functions take a device key, so here the bad name stands in the key's place.
        json_.editTemplateIndexJson(1, bad);
        EXPECT_EQ(json_.readTemplateIndexJson(bad), QString("NOFILE")) << bad;
    }
    EXPECT_TRUE(fs::is_empty(home_ / "Folivant" / "profiles" / "Other"));
    EXPECT_TRUE(fs::is_empty(profile()));
    // Only DevKey and Other may exist; a third entry would mean that a refused name had created
    // something.
    EXPECT_EQ(std::distance(fs::directory_iterator(home_ / "Folivant" / "profiles"), fs::directory_iterator()), 2);
}

TEST_F(Templates, IndexIsRightAlignedInFourColumns) {
    struct Case {
        int index;
        // Padded with blanks to four characters: 7 gets three, -1 gets two, and 12345 is wider and
        // written in full.
        const char* file;
    } cases[] = {{7, "   7\n"}, {-1, "  -1\n"}, {3, "   3\n"}, {12345, "12345\n"}};
    for (const auto& c : cases) {
        json_.editTemplateIndexJson(c.index, "DevKey");
        EXPECT_EQ(readAll(profile() / "DevKey_templateIndex"), c.file);
        // Reading keeps the leading blanks and drops only the line break, hence chopped(1).
        EXPECT_EQ(json_.readTemplateIndexJson("DevKey"), QString(c.file).chopped(1));
    }
    EXPECT_EQ(json_.readTemplateIndexJson("NoSuchKey"), QString("NOFILE"));
}

// The gate answers 0 for accepted and -1 for refused. RFC 4627 wants an object or array at the
// top, so a bare string or number is refused. Nesting of 99 passes and 100 does not.
TEST(JsonGate, AcceptsRfc4627TextsOnly) {
    std::string deep99 = std::string(99, '[') + std::string(99, ']');
    std::string deep100 = std::string(100, '[') + std::string(100, ']');
    struct Case {
        std::string text;
        int result;
    } cases[] = {
        {"{}", 0},
        {"[]", 0},
        {" \t\r\n{\"a\" : [1, -0.5e+3, 0, true, false, null, \"x\\u00e9\\n\"]}\r\n", 0},
        {deep99, 0},
        {deep100, -1},
        {"\"top\"", -1},
        {"12", -1},
        {"", -1},
        {"   ", -1},
        {"\xEF\xBB\xBF{}", -1},
        {"[1,]", -1},
        {"[01]", -1},
        {"[1.]", -1},
        {"[.5]", -1},
        {"{\"a\"}", -1},
        {"{\"a\":1,}", -1},
        {"{1:2}", -1},
        {"[\"a\\x\"]", -1},
        {"[\"tab\there\"]", -1},
        {"[tru]", -1},
        {"[1] [2]", -1},
        {"[}", -1},
        {"{\"a\":1", -1},
        {"[\"\xC3\xA9\"]", -1},  // the gate ends at the first high byte
    };
    // One object checks the whole list, so a refused text must leave nothing behind that changes
    // the next result.
    EditJSON ej;
    for (const auto& c : cases) EXPECT_EQ(ej.json_checker(c.text.c_str()), c.result) << c.text;
    // Each high byte becomes one "*": the two bytes C3 A9 give "**", and the length stays the
    // same. The copy then passes the gate that refused the original text.
    char* copy = ej.replace_character("[\"\xC3\xA9\"]");
    EXPECT_STREQ(copy, "[\"**\"]");
    EXPECT_EQ(ej.json_checker(copy), 0);
    // The caller owns the copy and releases it with free, not delete.
    std::free(copy);
}

}  // namespace
