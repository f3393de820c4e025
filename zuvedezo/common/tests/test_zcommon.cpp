// Behaviour of the common utility module, through its functions.
#include "zcommon/zcommon.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A fresh folder per test, removed afterwards.
class TempDir {
public:
    // mkdtemp replaces the X characters in place, so it needs a writable, zero-terminated buffer
    // rather than the string itself. ADD_FAILURE records the error without leaving the
    // constructor.
    TempDir()
    {
        // An unset and an empty TMPDIR both fall back to /tmp.
        const char *base = getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zcommon_XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data()))
            ADD_FAILURE() << "mkdtemp failed";
        path_ = buf.data();
    }
    // The folder goes with everything in it, so tests needn't delete their own files. A failed
    // removal does not fail the test; the empty branch only consumes the result of system().
    ~TempDir()
    {
        std::string cmd = "rm -rf '" + path_ + "'";
        if (system(cmd.c_str()) != 0) {
        }
    }
    // Only joins the name to the folder; nothing is created, so it also serves for paths that must
    // not exist.
    std::string File(const std::string &name) const { return path_ + "/" + name; }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// The stream is flushed and closed on return, so the next call under test sees the whole file. Any
// earlier content is dropped.
void WriteFile(const std::string &path, const std::string &data)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << data;
}

// A file that cannot be opened reads as an empty string, so an expected "" does not by itself
// prove that the file exists.
std::string ReadFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Looks up one key and checks on every call that the returned length equals the length of the text
// written. The '#' fill makes sure that the terminator comes from the function and not from a
// buffer that happened to hold zeros.
std::string Profile(const char *section, const char *key, const char *def, const std::string &file,
                    int *length = nullptr)
{
    char buf[8192];
    memset(buf, '#', sizeof buf);
    int n = GetPrivateProfileString(section, key, def, buf, sizeof buf, file.c_str());
    if (length)
        *length = n;
    EXPECT_EQ(n, static_cast<int>(strlen(buf)));
    return buf;
}

// Sets PATH for one test and puts the old value back.
class ScopedPath {
public:
    // The old value is copied before setenv, because the pointer from getenv may no longer be
    // valid once the variable changes. had_ keeps an unset PATH apart from an empty one.
    explicit ScopedPath(const std::string &value)
    {
        const char *old = getenv("PATH");
        had_ = old != nullptr;
        if (old)
            old_ = old;
        setenv("PATH", value.c_str(), 1);
    }
    ~ScopedPath()
    {
        if (had_)
            setenv("PATH", old_.c_str(), 1);
        else
            unsetenv("PATH");
    }

private:
    bool had_ = false;
    std::string old_;
};

// Each oddity here has a row in the test below. [main] occurs twice on purpose: "later" is found
// only in its second part, while "dup=third" there must not win over "dup=first".
const char kIni[] =
    "; comment at the top\n"
    "top=outside any section\n"
    "[main]\n"
    "  spaced key  =  \"a b\"  ; trailing comment\n"
    "plain = value\n"
    "Case=upper\n"
    "dup=first\n"
    "dup=second\n"
    "empty=\n"
    "lonequote=\"\n"
    "inner = \" padded \"\n"
    "eq=a=b\n"
    "semi=before;after\n"
    "crlf = dos\r\n"
    "[Other]\n"
    "k=other\n"
    "[main]\n"
    "later=again\n"
    "dup=third\n"
    "[  spaced  ]\n"
    "s=1\n"
    "  [indented]  \n"
    "i=2\n"
    "[broken\n"
    "b=3\n";

TEST(Profile, ReadsKeysBySectionWithTrimQuotesAndCaseRules)
{
    TempDir dir;
    const std::string ini = dir.File("t.ini");
    WriteFile(ini, kIni);
    struct Case {
        const char *section, *key, *expected;
    } cases[] = {
        {"main", "spaced key", "a b"},
        {"main", "plain", "value"},
        {"main", "case", "DEF"},        // keys are case-sensitive
        {"MAIN", "plain", "DEF"},       // so are sections
        {"main", "dup", "first"},       // first of duplicates
        {"main", "later", "again"},     // a section that occurs twice is searched in both
        {"main", "top", "DEF"},         // keys before any section belong to none
        {"main", "k", "DEF"},           // keys of another section
        {"Other", "k", "other"},
        {"Other", "plain", "DEF"},
        {"main", "empty", ""},          // present but empty: not the default
        {"main", "lonequote", "\""},    // one quote is not a pair
        {"main", "inner", " padded "},  // quotes removed, inside kept
        {"main", "eq", "a=b"},          // split at the first "="
        {"main", "semi", "before"},     // ";" starts a comment anywhere
        {"main", "crlf", "dos"},
        {"spaced", "s", "1"},
        {"indented", "i", "2"},
        {"broken", "b", "DEF"},         // not a section line: still in [indented]
        {"indented", "b", "3"},
        {"main", "missing", "DEF"},
        {"nosuch", "plain", "DEF"},
    };
    // The default "DEF" appears nowhere as a value in the file, so getting it back means that the
    // key was not found.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(Profile(c.section, c.key, "DEF", ini), c.expected);
    }
    // The length is that of the finished value: the quotes, outer blanks and trailing comment are
    // gone, which leaves the 3 characters of "a b".
    int n = 0;
    EXPECT_EQ(Profile("main", "spaced key", "DEF", ini, &n), "a b");
    EXPECT_EQ(n, 3);
}

TEST(Profile, ArgumentsDefaultsAndBufferBounds)
{
    TempDir dir;
    const std::string ini = dir.File("t.ini");
    WriteFile(ini, "[s]\nk=value\n");
    char buf[16];
    const char *f = ini.c_str();
    // A null section, key, buffer or file name and a negative size give -1, which stays distinct
    // from 0, the length of an empty value.
    EXPECT_EQ(GetPrivateProfileString(nullptr, "k", "d", buf, sizeof buf, f), -1);
    EXPECT_EQ(GetPrivateProfileString("s", nullptr, "d", buf, sizeof buf, f), -1);
    EXPECT_EQ(GetPrivateProfileString("s", "k", "d", nullptr, sizeof buf, f), -1);
    EXPECT_EQ(GetPrivateProfileString("s", "k", "d", buf, sizeof buf, nullptr), -1);
    EXPECT_EQ(GetPrivateProfileString("s", "k", "d", buf, -5, f), -1);

    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(GetPrivateProfileString("s", "k", "d", buf, 0, f), 0);
    EXPECT_EQ(buf[0], 'x');  // size 0 writes nothing

    // The size includes the terminator: 4 leaves room for 3 characters of "value", and the result
    // is the truncated length. buf[4] still holds the 'x' from the fill, so nothing was written
    // past the given size.
    EXPECT_EQ(GetPrivateProfileString("s", "k", "d", buf, 4, f), 3);
    EXPECT_STREQ(buf, "val");
    EXPECT_EQ(buf[4], 'x');
    EXPECT_EQ(GetPrivateProfileString("s", "k", "d", buf, 1, f), 0);
    EXPECT_STREQ(buf, "");

    // A null default acts as an empty one and is not an argument error.
    EXPECT_EQ(GetPrivateProfileString("s", "none", nullptr, buf, sizeof buf, f), 0);
    EXPECT_STREQ(buf, "");
    // The default is cut by the same rule as a value: size 6 keeps 5 characters.
    EXPECT_EQ(GetPrivateProfileString("s", "none", "a long default text", buf, 6, f), 5);
    EXPECT_STREQ(buf, "a lon");
    // A missing file is not an error either: the default is copied and its length, 4, returned.
    EXPECT_EQ(GetPrivateProfileString("s", "k", "dflt", buf, sizeof buf, dir.File("absent.ini").c_str()), 4);
    EXPECT_STREQ(buf, "dflt");
    // A folder of that name is no profile file.
    EXPECT_EQ(GetPrivateProfileString("s", "k", "dflt", buf, sizeof buf, dir.path().c_str()), 4);
}

TEST(Profile, LongLinesAreReadInPiecesWithoutOverrun)
{
    TempDir dir;
    const std::string ini = dir.File("long.ini");
    // The comment line is longer than one read, so its later pieces arrive without the leading
    // ";". They must not disturb the section or the keys that follow.
    std::string data = "[s]\n;" + std::string(9000, 'c') + "\n";
    // With "long=" the line has 6005 characters. The first piece of 4223 holds the 5 characters of
    // the key and "=" plus 4218 of the value; the rest of the line is dropped.
    data += "long=" + std::string(6000, 'v') + "\n";
    data += "after=ok\n";
    WriteFile(ini, data);
    EXPECT_EQ(Profile("s", "after", "DEF", ini), "ok");
    // A line is read 4223 characters at a time: the value is what the first piece holds.
    EXPECT_EQ(Profile("s", "long", "DEF", ini), std::string(4223 - 5, 'v'));

    char small[10];
    // The caller's size still limits a value that was already cut by the piece length: 10 bytes
    // hold 9 characters and the terminator.
    EXPECT_EQ(GetPrivateProfileString("s", "long", "", small, sizeof small, ini.c_str()), 9);
    EXPECT_EQ(std::string(small), std::string(9, 'v'));
}

TEST(Profile, BareNameIsSearchedOnPathButNotByNoSearch)
{
    TempDir dir;
    const std::string sub = dir.File("cfgdir");
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    // The process id keeps the name from matching a file in the working folder or one of a
    // parallel run.
    const std::string name = "zc_path_" + std::to_string(getpid()) + ".ini";
    WriteFile(sub + "/" + name, "[s]\nk=from-path\n");
    // The entries are a missing folder, an empty entry, the right folder and another missing one.
    // The search has to pass over the first two to reach the file.
    ScopedPath path(dir.File("nothing-here") + "::" + sub + ":/also/missing");

    char buf[64];
    EXPECT_EQ(GetPrivateProfileString("s", "k", "DEF", buf, sizeof buf, name.c_str()), 9);
    EXPECT_STREQ(buf, "from-path");
    EXPECT_EQ(GetPrivateProfileInt("s", "k", 5, name.c_str()), 5);  // found, not a number

    EXPECT_EQ(GetPrivateProfileStringNoSearch("s", "k", "DEF", buf, sizeof buf, name.c_str()), 3);
    EXPECT_STREQ(buf, "DEF");
    // An absolute name is never searched for.
    const std::string abs = "/" + name;
    // The absolute name must not be joined to a PATH entry: sub + "/" + "/name" would open the
    // real file and return 9 instead of the 3 of "DEF".
    EXPECT_EQ(GetPrivateProfileString("s", "k", "DEF", buf, sizeof buf, abs.c_str()), 3);
    // The reader without search still reads a name that opens as given.
    const std::string full = sub + "/" + name;
    EXPECT_EQ(GetPrivateProfileStringNoSearch("s", "k", "DEF", buf, sizeof buf, full.c_str()), 9);
}

TEST(Profile, IntReadsLeadingNumberElseDefault)
{
    TempDir dir;
    const std::string ini = dir.File("n.ini");
    WriteFile(ini,
              "[n]\nletters_after=12abc\nletters=abc\nneg= -7\nplus=+5\nhuge=99999999999\n"
              "quoted=\"42\"\nempty=\n");
    // The default -3 is not the value of any key in the file, so a fallback can't be mistaken for
    // a number that was read. For "huge", keeping only the low 32 bits would have given
    // 1215752191.
    struct Case {
        const char *key;
        int expected;
    } cases[] = {
        {"letters_after", 12}, {"letters", -3}, {"neg", -7}, {"plus", 5},
        {"huge", -3},  // out of range: the default, not a wrapped number
        {"quoted", 42}, {"empty", -3}, {"missing", -3},
    };
    for (const auto &c : cases)
        EXPECT_EQ(GetPrivateProfileInt("n", c.key, -3, ini.c_str()), c.expected) << c.key;
    // The default comes back unchanged even at the edge of the int range.
    EXPECT_EQ(GetPrivateProfileInt("n", "missing", INT_MIN, ini.c_str()), INT_MIN);
    // A null section gives the caller's default, unlike the string reader, which returns -1.
    EXPECT_EQ(GetPrivateProfileInt(nullptr, "neg", 9, ini.c_str()), 9);
}

TEST(Text, TrimString)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"  a b \t\r\n", "a b"}, {"\x01\x1f \x20", ""}, {"", ""}, {"x", "x"},
        {"\xc3\xa9 ", "\xc3\xa9"},  // bytes above 127 are text
    };
    // Taken by value because TrimString changes its argument in place. Control bytes such as 0x01
    // are trimmed like blanks, whereas 0xC3 and 0xA9 must stay although they are negative where
    // char is signed.
    for (auto c : cases) {
        TrimString(c.in);
        EXPECT_EQ(c.in, c.out);
    }
}

TEST(Text, BoundedCopyAndAppend)
{
    char buf[8];
    memset(buf, 'x', sizeof buf);
    // Truncation still returns 0; -1 is kept for null pointers and a zero size. A caller can't
    // tell from the result that text was cut.
    EXPECT_EQ(strcpy_s(buf, 1, "abc"), 0);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 'x');  // size 1: only the terminator
    EXPECT_EQ(strcpy_s(buf, 4, "abcdef"), 0);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(strcpy_s(buf, sizeof buf, ""), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(strcpy_s(nullptr, 4, "a"), -1);
    EXPECT_EQ(strcpy_s(buf, 4, nullptr), -1);
    EXPECT_EQ(strcpy_s(buf, 0, "a"), -1);

    strcpy_s(buf, sizeof buf, "abc");
    EXPECT_EQ(strcat_s(buf, sizeof buf, "defg"), 0);  // 3 + 4 + 1 = 8 fits
    EXPECT_STREQ(buf, "abcdefg");
    strcpy_s(buf, sizeof buf, "abc");
    // Appending is all or nothing, unlike the copy, which truncates: 3 + 5 + 1 = 9 exceeds 8, so
    // "abc" stays as it was and the result is still 0.
    EXPECT_EQ(strcat_s(buf, sizeof buf, "defgh"), 0);  // does not fit: nothing appended
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(strcat_s(buf, sizeof buf, ""), 0);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(strcat_s(nullptr, 8, "a"), -1);
    EXPECT_EQ(strcat_s(buf, 8, nullptr), -1);
    EXPECT_EQ(strcat_s(buf, 0, "a"), -1);

    char full[4] = {'a', 'b', 'c', 'd'};  // no terminator inside the buffer
    // The search for the end of the existing text must stop at the given size. With no terminator
    // among the 4 bytes there is no place to append, and the buffer stays unchanged.
    EXPECT_EQ(strcat_s(full, sizeof full, "e"), 0);
    EXPECT_EQ(std::string(full, 4), "abcd");
}

TEST(Text, FormattedPrintIsBounded)
{
    char buf[6];
    EXPECT_EQ(sprintf_s(buf, sizeof buf, "%d-%s", 12, "ab"), 5);
    EXPECT_STREQ(buf, "12-ab");
    // The result is the length the full text would need, as with snprintf: 11, although only 5
    // characters and the terminator fit. A result of at least the buffer size therefore means the
    // text was cut.
    EXPECT_EQ(sprintf_s(buf, sizeof buf, "%s", "longer text"), 11);
    EXPECT_STREQ(buf, "longe");
    // A null buffer with size 0 just measures the text.
    EXPECT_EQ(sprintf_s(nullptr, 0, "%d", 123), 3);
}

TEST(Text, TokenizerKeepsStateInCursor)
{
    char text[] = " ,a,,bc d, ";
    // A junk cursor shows that a call with a non-null text starts afresh and does not follow the
    // old cursor.
    char *cursor = reinterpret_cast<char *>(1);
    std::vector<std::string> tokens;
    // Runs of delimiters count as one, and leading and trailing ones yield no empty tokens, so "
    // ,a,,bc d, " gives a, bc and d. The text itself is cut up, hence the writable array.
    for (char *t = strtok_s(text, " ,", &cursor); t; t = strtok_s(nullptr, " ,", &cursor))
        tokens.push_back(t);
    EXPECT_EQ(tokens, (std::vector<std::string>{"a", "bc", "d"}));
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(strtok_s(nullptr, " ,", &cursor), nullptr);  // stays at the end

    char single[] = "word";
    EXPECT_STREQ(strtok_s(single, ",", &cursor), "word");
    EXPECT_EQ(cursor, nullptr);  // the token ran to the end

    char two[] = "x;y";
    EXPECT_STREQ(strtok_s(two, ";", &cursor), "x");
    // The ";" at index 1 has become the terminator of "x", so the cursor points at index 2, the
    // "y".
    EXPECT_EQ(cursor, two + 2);
    EXPECT_STREQ(strtok_s(nullptr, ";", &cursor), "y");

    char blanks[] = ";;;";
    // The cursor is set to something valid first, so that the null afterwards can only come from
    // the call.
    cursor = two;
    EXPECT_EQ(strtok_s(blanks, ";", &cursor), nullptr);
    EXPECT_EQ(cursor, nullptr);
    char empty[] = "";
    EXPECT_EQ(strtok_s(empty, ";", &cursor), nullptr);
    EXPECT_EQ(strtok_s(two, nullptr, &cursor), nullptr);
    EXPECT_EQ(strtok_s(two, ";", nullptr), nullptr);
}

TEST(Utf8, DecodingWithInvalidSequences)
{
    // Length -1 means up to the terminator; other negative lengths give an empty result. Each byte
    // that can't start a complete sequence becomes one 0xFFFD and decoding resumes at the next
    // byte, so C3 28 gives 0xFFFD and "(". A whole sequence joins its payload bits: E2 82 AC is
    // 0x2000 + 0x80 + 0x2C = 0x20AC.
    struct Case {
        std::string bytes;
        long length;
        std::wstring expected;
    } cases[] = {
        {"\x41\xC3\x28", -1, {L'A', 0xFFFD, L'('}},
        {"\xE2\x82\xAC", -1, {0x20AC}},
        {"\xC3\xA9t\xC3\xA9", -1, {0xE9, L't', 0xE9}},
        {"\xF0\x9F\x98\x80", -1, {0x1F600}},
        {"\xE2\x82\xAC", 2, {0xFFFD, 0xFFFD}},  // cut short by the length
        {"\xE2\x82", -1, {0xFFFD, 0xFFFD}},     // cut short at the end
        {"\x80\xBF", -1, {0xFFFD, 0xFFFD}},     // lone continuation bytes
        {"\xF8\xFF", -1, {0xFFFD, 0xFFFD}},     // no valid lead byte
        {"\xF0\x9F\x98" "A", -1, {0xFFFD, 0xFFFD, 0xFFFD, L'A'}},
        {"\xC0\x80", -1, {0}},                  // overlong forms decode as their value
        {"\xED\xA0\x80", -1, {0xD800}},         // so do surrogates
        {std::string("a\0b", 3), 3, {L'a', 0, L'b'}},
        {"abc", 0, {}},
        {"abc", -2, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(Utf8ToWide(c.bytes.data(), c.length), c.expected);
    }
    EXPECT_EQ(Utf8ToWide(nullptr, 3), L"");
    EXPECT_EQ(Utf8ToWideZ(nullptr), L"");
    EXPECT_EQ(Utf8ToWideZ("\xC3\xA9"), std::wstring(1, 0xE9));
    // The std::string form goes by the stored size, so the zero byte in the middle does not end
    // the text.
    EXPECT_EQ(Utf8StringToWide(std::string("a\0\xC3\xA9", 4)), (std::wstring{L'a', 0, 0xE9}));
}

TEST(Utf8, EncodingAndRoundTrip)
{
    // The rows sit on both sides of the limits where the encoding grows: 0x7F takes one byte, 0x80
    // to 0x7FF two, 0x800 to 0xFFFF three, and 0x10000 to 0x10FFFF four.
    struct Case {
        std::wstring wide;
        std::string bytes;
    } cases[] = {
        {{0x20AC}, "\xE2\x82\xAC"},
        {{L'A', 0x7F}, "A\x7F"},
        {{0x80, 0x7FF}, "\xC2\x80\xDF\xBF"},
        {{0x800, 0xFFFF}, "\xE0\xA0\x80\xEF\xBF\xBF"},
        {{0x10000, 0x10FFFF}, "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(WideToUtf8(c.wide.c_str()), c.bytes);
        EXPECT_EQ(Utf8StringToWide(c.bytes), c.wide);
    }
    const wchar_t text[] = {L'a', 0x4E2D, L'b', 0};
    // The length counts wide characters, not bytes: 2 of them give 1 + 3 = 4 bytes here, and "b"
    // is left out.
    EXPECT_EQ(WideToUtf8Len(text, 2), "a\xE4\xB8\xAD");
    EXPECT_EQ(WideToUtf8Len(text, 0), "");
    EXPECT_EQ(WideToUtf8Len(text, -2), "");
    EXPECT_EQ(WideToUtf8Len(nullptr, 2), "");
    EXPECT_EQ(WideToUtf8(nullptr), "");
    EXPECT_EQ(WideStringToUtf8(std::wstring{L'x', 0, L'y'}), std::string("x\0y", 3));
}

TEST(Strings, MakeStringLengthRules)
{
    // Length -1 means up to the terminator, any other negative length gives an empty string, and
    // so does a null source. The wide functions below follow the same rules.
    EXPECT_EQ(MakeStringN("abcdef", 3), "abc");
    EXPECT_EQ(MakeStringN("abc", -1), "abc");
    EXPECT_EQ(MakeStringN("abc", 0), "");
    EXPECT_EQ(MakeStringN("abc", -7), "");
    EXPECT_EQ(MakeStringN(nullptr, 3), "");
    EXPECT_EQ(MakeString(nullptr), "");
    EXPECT_EQ(MakeString("hi"), "hi");
    EXPECT_EQ(MakeWideStringN(L"abcdef", 2), L"ab");
    EXPECT_EQ(MakeWideStringN(L"abc", -1), L"abc");
    EXPECT_EQ(MakeWideStringN(L"abc", -9), L"");
    EXPECT_EQ(MakeWideStringN(nullptr, 1), L"");
    EXPECT_EQ(MakeWideString(nullptr), L"");
    EXPECT_EQ(MakeWideString(L"w"), L"w");
}

// Reads the count kept in the 8 bytes just before the text the caller holds. memcpy makes no
// demand on the alignment of that address.
uint64_t StoredLength(const void *handle)
{
    uint64_t n;
    memcpy(&n, static_cast<const unsigned char *>(handle) - 8, sizeof n);
    return n;
}

TEST(Strings, LengthPrefixedNarrowAndWide)
{
    char *s = SysAllocString("hello");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "hello");
    EXPECT_EQ(SysStringByteLen(s), 5u);
    EXPECT_EQ(StoredLength(s), 5u);
    SysFreeString(s);

    // The length is stored, not searched for, so the zero inside counts: 3 bytes, where strlen
    // would stop at 1. A further zero is added after them, which is the fourth byte compared
    // below.
    char *bytes = SysAllocStringByteLen("a\0bcd", 3);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(SysStringByteLen(bytes), 3u);
    EXPECT_EQ(std::string(bytes, 4), std::string("a\0b\0", 4));
    SysFreeString(bytes);

    // A null source still reserves the given length. Only the length and the terminator are
    // checked, not the content of the 3 bytes.
    char *blank = SysAllocStringByteLen(nullptr, 3);
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(SysStringByteLen(blank), 3u);
    EXPECT_EQ(blank[3], 0);
    SysFreeString(blank);

    // An empty string is a real block that must be freed, whereas a null source without a length,
    // below, yields a null pointer.
    char *none = SysAllocStringByteLen("", 0);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(SysStringByteLen(none), 0u);
    EXPECT_EQ(none[0], 0);
    SysFreeString(none);

    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);

    wchar_t *w = SysAllocStringLen(L"abc", 2);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(SysStringLen(w), 2u);
    // The wide prefix holds characters, not bytes: 2 for "ab", whatever the size of wchar_t.
    EXPECT_EQ(StoredLength(w), 2u);
    EXPECT_EQ(std::wstring(w), L"ab");
    SysFreeStringW(w);
    wchar_t *wz = SysAllocStringW(L"\x4E2Dxy");
    ASSERT_NE(wz, nullptr);
    EXPECT_EQ(SysStringLen(wz), 3u);
    EXPECT_EQ(wz[3], 0);
    SysFreeStringW(wz);
    EXPECT_EQ(SysAllocStringW(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeStringW(nullptr);
}

TEST(Clock, TickCountsAdvanceAndCalendarIsUtc)
{
    uint64_t a = GetTickCount64();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    uint64_t b = GetTickCount64();
    // The lower limit is a little under the 30 ms sleep to allow for the coarseness of the clock.
    EXPECT_GE(b - a, 25u);
    EXPECT_LT(b - a, 60000u);
    uint32_t low = GetTickCount();
    uint64_t full = GetTickCount64();
    // Unsigned subtraction stays right when the 32-bit count wraps between the two calls:
    // 0x00000001 - 0xFFFFFFFF is 2. It needs the low count to be taken first.
    EXPECT_LE(static_cast<uint32_t>(full) - low, 1000u);  // low 32 bits of the same clock

    ZC_SYSTEMTIME st;
    // The fill keeps a member that is never set from passing as a plausible zero.
    memset(&st, 0xAB, sizeof st);
    // The two time samples enclose the call, so the year check holds even when the year changes
    // during the test.
    time_t before = time(nullptr);
    GetSystemTime(&st);
    time_t after = time(nullptr);
    struct tm t1, t2;
    gmtime_r(&before, &t1);
    gmtime_r(&after, &t2);
    EXPECT_GE(st.wYear, t1.tm_year + 1900);
    EXPECT_LE(st.wYear, t2.tm_year + 1900);
    EXPECT_GE(st.wMonth, 1);
    EXPECT_LE(st.wMonth, 12);
    EXPECT_LE(st.wDayOfWeek, 6);
    EXPECT_GE(st.wDay, 1);
    EXPECT_LE(st.wDay, 31);
    EXPECT_LE(st.wHour, 23);
    EXPECT_LE(st.wMinute, 59);
    // A leap second can make the count reach 60.
    EXPECT_LE(st.wSecond, 60);
    EXPECT_LE(st.wMilliseconds, 999);
    // The hour is compared only if both samples fall in the same one; otherwise either value could
    // be right.
    if (t1.tm_hour == t2.tm_hour) {
        EXPECT_EQ(st.wHour, t1.tm_hour);  // UTC, not local time
    }
    GetSystemTime(nullptr);
}

TEST(Files, FopenReportsFailure)
{
    TempDir dir;
    // A junk pointer shows that a failed open overwrites the caller's handle with null, so it
    // can't be used by mistake. The result is the errno value itself.
    FILE *f = reinterpret_cast<FILE *>(0x1);
    EXPECT_EQ(fopen_s(&f, dir.File("missing/none.txt").c_str(), "r"), ENOENT);
    EXPECT_EQ(f, nullptr);

    f = reinterpret_cast<FILE *>(0x1);
    EXPECT_EQ(fopen_s(&f, nullptr, "r"), EINVAL);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(fopen_s(nullptr, dir.File("x").c_str(), "w"), EINVAL);

    ASSERT_EQ(fopen_s(&f, dir.File("new.txt").c_str(), "w"), 0);
    ASSERT_NE(f, nullptr);
    fputs("ok", f);
    fclose(f);
    EXPECT_EQ(ReadFile(dir.File("new.txt")), "ok");
}

// i * 131 alone repeats every 256 bytes, so all 4096-byte blocks would look alike. The i / 7 term
// shifts each block, which makes a lost, repeated or swapped one show. For i = 8: 1048 + 1 = 1049,
// and the low byte is 25.
std::string Pattern(size_t n)
{
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return s;
}

TEST(Files, CopyFileCopiesDataModeAndTimes)
{
    TempDir dir;
    const std::string src = dir.File("src.bin"), dst = dir.File("dst.bin");
    const std::string data = Pattern(3 * 4096 + 123);  // several chunks and a partial one
    WriteFile(src, data);
    ASSERT_EQ(chmod(src.c_str(), 0640), 0);
    // The first entry is the access time and the second the modification time. Both lie far in the
    // past, so a copy that kept its own creation time would stand out.
    struct timespec times[2] = {{1000000000, 250000000}, {1100000000, 500000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, src.c_str(), times, 0), 0);

    ASSERT_EQ(CopyFile(src.c_str(), dst.c_str(), 1), 1);
    struct stat s, d;
    ASSERT_EQ(stat(src.c_str(), &s), 0);
    ASSERT_EQ(stat(dst.c_str(), &d), 0);  // before reading it moves the access time
    // The mask keeps the permission, set-id and sticky bits and drops the file type, which st_mode
    // also holds.
    EXPECT_EQ(d.st_mode & 07777, 0640u);
    EXPECT_EQ(d.st_uid, s.st_uid);
    EXPECT_EQ(d.st_gid, s.st_gid);
    EXPECT_EQ(d.st_mtim.tv_sec, 1100000000);
    EXPECT_EQ(d.st_mtim.tv_nsec, 500000000);
    // This is the time set before the copy, although reading the source may itself move the
    // source's access time.
    EXPECT_EQ(d.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(ReadFile(dst), data);

    // Overwriting a longer file of other bits truncates it and takes the source's bits.
    const std::string other = dir.File("other.bin");
    // 50000 bytes against the source's 12411: without truncation, a tail of 'z' would be left
    // after the copied data.
    WriteFile(other, std::string(50000, 'z'));
    ASSERT_EQ(chmod(other.c_str(), 0666), 0);
    ASSERT_EQ(chmod(src.c_str(), 0750), 0);
    ASSERT_EQ(CopyFile(src.c_str(), other.c_str(), 0), 1);
    EXPECT_EQ(ReadFile(other), data);
    ASSERT_EQ(stat(other.c_str(), &d), 0);
    EXPECT_EQ(d.st_mode & 07777, 0750u);

    const std::string empty = dir.File("empty"), empty_copy = dir.File("empty_copy");
    WriteFile(empty, "");
    // The result matters here as much as the content, since ReadFile also gives "" for a file that
    // was never made.
    EXPECT_EQ(CopyFile(empty.c_str(), empty_copy.c_str(), 1), 1);
    EXPECT_EQ(ReadFile(empty_copy), "");
}

TEST(Files, CopyFileFailures)
{
    TempDir dir;
    const std::string src = dir.File("src"), dst = dir.File("dst");
    WriteFile(src, "new contents");
    WriteFile(dst, "keep me");

    EXPECT_EQ(CopyFile(src.c_str(), dst.c_str(), 1), 0);  // fail-if-exists
    // The refusal must come before the target is opened for truncation, or its text would be gone.
    EXPECT_EQ(ReadFile(dst), "keep me");

    EXPECT_EQ(CopyFile(dir.File("absent").c_str(), dir.File("never").c_str(), 0), 0);
    EXPECT_NE(access(dir.File("never").c_str(), F_OK), 0);  // nothing made for a missing source
    EXPECT_EQ(CopyFile(src.c_str(), dir.File("no/such/folder").c_str(), 0), 0);
    EXPECT_EQ(CopyFile(nullptr, dst.c_str(), 0), 0);
    EXPECT_EQ(CopyFile(src.c_str(), nullptr, 0), 0);

    // A copy onto itself fails and leaves the file whole.
    EXPECT_EQ(CopyFile(src.c_str(), src.c_str(), 0), 0);
    EXPECT_EQ(ReadFile(src), "new contents");
    const std::string link = dir.File("link");
    // The link gives the same file a second name, so comparing the two path strings would not
    // notice it. Truncating the target would empty the source before it was read.
    ASSERT_EQ(symlink(src.c_str(), link.c_str()), 0);
    EXPECT_EQ(CopyFile(src.c_str(), link.c_str(), 0), 0);
    EXPECT_EQ(ReadFile(src), "new contents");

    // A source that cannot be read is a failure, not an empty copy reported as done.
    EXPECT_EQ(CopyFile(dir.path().c_str(), dir.File("from_dir").c_str(), 0), 0);
}

// Resolves links and relative parts; a path that can't be resolved gives an empty string. realpath
// needs a buffer of PATH_MAX bytes.
std::string Realpath(const std::string &p)
{
    char buf[PATH_MAX];
    return realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

TEST(OwnFolder, TestProgramFindsItsOwnFolder)
{
    std::string exe = Realpath("/proc/self/exe");
    // The + 1 keeps the trailing slash, which the folder functions return too: "/a/b/test" gives
    // "/a/b/".
    std::string folder = exe.substr(0, exe.rfind('/') + 1);
    EXPECT_EQ(ZC_OwnFolder(), folder);
    EXPECT_EQ(ZC_InstallRoot(), folder);  // the tests folder is no install folder
    FindOwnFolder();                      // a second run changes nothing
    EXPECT_EQ(ZC_OwnFolder(), folder);
}

TEST(OwnFolder, LibraryFindsItsFolderAndInstallRoot)
{
    // An unresolved root would leave just "/", which the next check catches before any library is
    // loaded.
    const std::string root = Realpath(ZC_PROBE_ROOT) + "/";
    ASSERT_NE(root, "/");
    // Both members are relative to root and end in a slash unless empty. An empty install_root
    // expects root itself: from "scansdk/lib/ocr/" the library has to climb three levels, from
    // "bin/" one.
    struct Case {
        const char *sub, *install_root;
    } cases[] = {
        {"scansdk/lib/", ""},
        {"scansdk/lib/ocr/", ""},
        {"scansdk/lib/bin/", ""},  // a sub-folder of scansdk/lib, whatever its name
        {"bin/", ""},
        {"other/", "other/"},  // not an install folder: the own folder itself
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sub);
        const std::string lib = root + c.sub + "zc_probe.so";
        // RTLD_LOCAL keeps the probe's symbols out of the global scope, and the lookups below go
        // through this handle, so each case asks the library it has just loaded.
        void *h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(h, nullptr) << dlerror();
        using Fn = const char *(*)();
        auto own = reinterpret_cast<Fn>(dlsym(h, "zc_probe_own_folder"));
        auto inst = reinterpret_cast<Fn>(dlsym(h, "zc_probe_install_root"));
        ASSERT_NE(own, nullptr);
        ASSERT_NE(inst, nullptr);
        // The returned text is copied and compared before dlclose, since it may live inside the
        // library.
        EXPECT_EQ(std::string(own()), root + c.sub);
        EXPECT_EQ(std::string(inst()), root + c.install_root);
        dlclose(h);
    }
}

}  // namespace
