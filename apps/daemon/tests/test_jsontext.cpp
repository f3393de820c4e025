// The field reader, the backslash remover, Base64, the text-file reader and
// the port rules of webktzscand.ini.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "daemon.h"

using namespace ktz;

// Runs the daemon's text helpers directly, with no daemon process and no socket. Most tests are
// tables that set an input beside the exact text or number wanted, so a new rule is one more row.
// Several output buffers go in filled with 'x' or with an earlier result, so a missing terminator
// shows up as stray text. The text-file test works on real files under /tmp instead. Field does
// the filling for the field reader's table and returns what stands before the first NUL.
static std::string Field(const char *text, const char *key, size_t size = 256) {
    std::string buf(size, 'x');
    get_json_field(text, key, buf.data(), size);
    return buf.c_str();
}

TEST(FieldReader, ReadsValuesAsJson) {
    struct Case {
        const char *text, *key, *want;
    } cases[] = {
        {R"({"savepath":"/s","autoscan":true})", "autoscan", "true"},
        {R"({"savepath":"/s", "autoscan" : true})", "autoscan", "true"},  // blanks are JSON too
        {R"({"filename":["a.jpg","b.jpg"]})", "filename", R"(["a.jpg","b.jpg"])"},
        {R"({"note":"source","source":"Flatbed"})", "source", "Flatbed"},  // a value equal to the key is no key
        {R"({"d":{"source":"inner"},"x":1})", "source", ""},             // nested keys are not top-level fields
        {R"({"s":"a\"b{"})", "s", "a\"b{"},
        {R"({"o":{"k":"}"},"n":null})", "o", R"({"k":"}"})"},
        {R"({"n":12})", "missing", ""},
        {"not json", "n", ""},
    };
    // Strings come back without quotes and escapes, while arrays, objects and true come back as
    // their JSON text. A missing key, a nested key and text that is not JSON all give an empty
    // string.
    for (const Case &c : cases) EXPECT_EQ(Field(c.text, c.key), c.want) << c.text;
    EXPECT_EQ(Field(R"({"s":"abcdefgh"})", "s", 4), "abc") << "cut to size minus one, terminated";
}

TEST(FieldReader, DataAsObjectOrString) {
    Json obj = Json::parse(R"({"filename":"a.jpg"})");
    // Assigning text makes a JSON string holding it and parses nothing. So the three values are a
    // real object, an object sent as a string, and a string whose quotes still carry their
    // backslashes; DataObject must turn each into the same object.
    Json str = R"({"filename":"a.jpg"})";
    Json twice = R"({\"filename\":\"a.jpg\"})";
    for (const Json *d : {&obj, &str, &twice}) EXPECT_EQ(FieldText(DataObject(d), "filename", 255), "a.jpg") << d->dump();
    Json bad = "no object";
    EXPECT_TRUE(DataObject(&bad).empty());
    EXPECT_TRUE(DataObject(nullptr).empty());
}

TEST(UnescapeCopy, DropsBackslashes) {
    char buf[64];
    // Of a doubled backslash one stays, so b\\c becomes b\c, and the lone backslash at the end is
    // dropped. The last argument counts the terminator: size 4 leaves room for abc.
    unescape_copy(buf, R"({\"a\":\"b\\c\"}\)", sizeof buf);
    EXPECT_STREQ(buf, R"({"a":"b\c"})");
    unescape_copy(buf, "abcdef", 4);
    EXPECT_STREQ(buf, "abc");
}

TEST(Base64, EncodesRfc4648) {
    struct Case {
        // The last input needs its explicit length because it contains a NUL. Its bytes ff fe 00
        // split into the 6-bit groups 63, 63, 56 and 0, which gives //4A and pins the alphabet
        // that uses the slash.
        std::string in, out;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\xff\xfe\x00", 3), "//4A"}};
    for (const Case &c : cases) {
        // Base64 needs four characters for each started group of three bytes, plus the terminator.
        // Twice the input plus 8 covers that: one byte needs 5 and gets 10.
        std::string out(c.in.size() * 2 + 8, 'x');
        EXPECT_EQ(base64_encode((const unsigned char *)c.in.data(), out.data(), c.in.size()), 0);
        EXPECT_STREQ(out.c_str(), c.out.c_str());
    }
}

TEST(TextFile, EscapedForJson) {
    char tmpl[] = "/tmp/ktzt-XXXXXX";
    // mkstemp replaces the X characters in place, so the name must be a writable array. Only the
    // name is used afterwards, so the descriptor is closed at once.
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read. Opening it the same way again further down truncates the old text.
    std::ofstream(tmpl) << "two words\n";
    char *text = nullptr;
    size_t len = 0;
    ASSERT_EQ(GetFileRecognizeData(tmpl, &text, &len), 0);
    EXPECT_STREQ(text, "two%20words");
    free(text);
    std::ofstream(tmpl) << "a\tb\\c\"d\re\vf\n\n";
    ASSERT_EQ(GetFileRecognizeData(tmpl, &text, &len), 0);
    // Tab, backslash and carriage return become percent codes, the quote stays and the vertical
    // tab vanishes. Of the two newlines at the end one is dropped and the other becomes %0A. The
    // case of the hex digits is part of the expected text.
    EXPECT_STREQ(text, "a%09b%5cc\"d%0def%0A");
    free(text);
    std::string link = std::string(tmpl) + ".lnk";
    ASSERT_EQ(symlink(tmpl, link.c_str()), 0);
    EXPECT_EQ(GetFileBase64Code(link.c_str(), &text, &len), -1) << "links are not followed";
    unlink(link.c_str());
    unlink(tmpl);
}

TEST(IniPort, Rules) {
    struct Case {
        const char *text;
        int port;
    } cases[] = {
        {R"("port"="18000")", 18000}, {R"("port"= "18000")", 17778}, {R"("port"="1023")", 17778},
        {R"("port"="1024")", 1024},   {R"("port"="65536")", 17778},  {R"("port"="0")", 17778},
        {R"(port=18000)", 17778},     {"", 17778},                   {R"("port"=="  19000x")", 19000},
    };
    // A value that breaks a rule falls back to 17778. 1023 and 65536 are out of range, an unquoted
    // key is not recognised, and a blank between the equals sign and the quote spoils the entry,
    // yet a doubled equals sign, blanks inside the quotes and trailing letters are tolerated.
    for (const Case &c : cases) {
        bool printed;
        EXPECT_EQ(ReadIniPort(c.text, &printed), c.port) << c.text;
    }
}

TEST(RecognizeLang, MapsToEngineNames) {
    struct Case {
        const char *in, *out;
    } cases[] = {{"en", "English"},           {"en-us", "English"},          {"zh-tw+en", "ChineseTaiwan,English"},
                 {"zh-cn+en", "ChinesePRC,English"}, {"jp", "Japanese"},     {"de+en", "German,English"},
                 {"fr", "fr"},                {"", ""},                      {"hu", "Hungarian"}};
    // Codes joined by a plus sign come back joined by commas in the same order. A code with no
    // mapping, such as fr, passes through unchanged.
    for (const Case &c : cases) EXPECT_EQ(MapRecognizeLang(c.in), c.out) << c.in;
}

TEST(UrlParams, QueryToPropertyJson) {
    struct Case {
        const char *query;
        const char *json;
    } cases[] = {
        {"source=ADF Duplex&mode=Color&resolution=300&imagefmt=pdf&filepath=/tmp/scan",
         R"({"source":"ADF-Duplex","mode":"color","resolution":300,"imagefmt":"multi-pdf","savepath":"/tmp/scan"})"},
        {"paper-size=Letter&size=2592x1944", R"({"size":"Letter","size":"2592x1944","savepath":"/tmp"})"},
        {"paper-size=A4&remove-blank-page=true&multifeed-detect=true",
         R"({"paper-size":"A4","remove-blankpage":7,"multifeed":true,"savepath":"/tmp"})"},
        {"imagefmt=tiff&scanmode=x&device_name=QA4", R"({"imagefmt":"tif","savepath":"/tmp"})"},
        // Values are escaped; bare only when wholly a JSON number or a truth value.
        {"a=1\",\"savepath\":\"/etc&b=00&c=1e3&d=-2.5&e=0x10&f",
         R"({"a":"1\",\"savepath\":\"/etc","b":"00","c":1e3,"d":-2.5,"e":"0x10","f":"","savepath":"/tmp"})"},
    };
    for (const Case &k : cases) {
        int split, single, fmt;
        std::string j = ktz::args_to_property(k.query, &split, &single, &fmt);
        // Compared as text, because parsing would hide the order of the keys and the repeated
        // "size" key of the second case.
        EXPECT_EQ(j, k.json) << k.query;
        // With exceptions turned off, parse marks bad input as discarded, so the failure message
        // can still show the text.
        EXPECT_FALSE(ktz::Json::parse(j, nullptr, false).is_discarded()) << j;
    }
    int split, single, fmt;
    EXPECT_EQ(ktz::args_to_property("blank-page-parted=true&imagefmt=pdf", &split, &single, &fmt),
              R"({"blank-page-parted":true,"imagefmt":"jpeg","savepath":"/tmp"})");
    // One number checks three outputs: 104 stands for split 1, single 0 and fmt 4, and the -1
    // below for 0, 0 and -1.
    EXPECT_EQ(split * 100 + single * 10 + fmt, 104);
    EXPECT_EQ(ktz::args_to_property("multi-page=true&imagefmt=tif", &split, &single, &fmt),
              R"({"multi-page":true,"imagefmt":"multi-tif","savepath":"/tmp"})");
    EXPECT_EQ(split * 100 + single * 10 + fmt, -1);
}

TEST(UrlParams, Decoders) {
    // Both decoders turn the plus into a blank and %41 into A. They differ on broken escapes:
    // param_decode puts one question mark for each, url_decode leaves them as they stand.
    EXPECT_EQ(ktz::param_decode("a+b%41%zz%4"), "a bA??");
    EXPECT_EQ(ktz::url_decode("a+b%41%zz%4"), "a bA%zz%4");
}
