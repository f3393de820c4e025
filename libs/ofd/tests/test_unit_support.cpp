/* Support module: escaping, UTF-8 decoding, number forms, sized copies and
 * folder operations. */
#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "ofd_internal.h"
#include "ofd_test_util.h"

using namespace ofd;
using namespace ofdtest;

TEST(OfdSupport, EscapingRoundTripsAndLeavesForeignEntities)
{
    EXPECT_EQ(EscapeXmlText("a&b<c"), "a&#38;b&lt;c");
    EXPECT_EQ(EscapeXmlText("\"'>"), "&#34;&#39;&gt;");
    EXPECT_EQ(UnescapeXmlText("a&#38;b&lt;c"), "a&b<c");
    EXPECT_EQ(UnescapeXmlText("x&amp;y"), "x&amp;y");
    EXPECT_EQ(UnescapeXmlText(nullptr), "");
    /* Stored text: entities kept, stray markup escaped. */
    EXPECT_EQ(XmlSafeText("&lt;a&#38;&amp;& <"), "&lt;a&#38;&amp;&#38; &lt;");
}

TEST(OfdSupport, Utf8Decoding)
{
    struct {
        std::string in;
        std::vector<uint32_t> out;
    } cases[] = {
        {"\xE4\xB8\xAD", {0x4E2D}},
        {"\xE4\xB8", {0xE4, 0xB8}},
        {"\xE4\x41", {0xE4, 0x41}},
        {"A\xF0\x9F\x98\x80z", {0x41, 0x1F600, 0x7A}},
        {"\x80\xFF", {0x80, 0xFF}},
        {"\xC3\xA9\xC3", {0xE9, 0xC3}},
    };
    for (auto &c : cases) {
        std::vector<uint32_t> got;
        DecodeUtf8(c.in, got);
        EXPECT_EQ(got, c.out) << c.in;
    }
    std::vector<uint32_t> none;
    EXPECT_FALSE(DecodeUtf8(std::string(), none));
}

TEST(OfdSupport, NumberFormsParseAndPrintWithoutTheLocale)
{
    OFDBOX b{};
    ASSERT_EQ(ParseBox("10 20 30 40", &b), 1);
    EXPECT_EQ(b.top, 20);
    EXPECT_EQ(b.left, 10);
    EXPECT_EQ(b.bottom, 60);
    EXPECT_EQ(b.right, 40);
    OFDBOX keep{1, 2, 3, 4};
    EXPECT_EQ(ParseBox("1 2 x", &keep), 0);
    EXPECT_EQ(keep.bottom, 3);

    std::vector<double> m{9};
    EXPECT_EQ(ParseMatrix("1 2 3 4 5", m), 0);
    EXPECT_TRUE(m.empty());
    EXPECT_EQ(ParseMatrix(" 1 0 0 -2.5 +3 4e1", m), 1);
    EXPECT_EQ(m, (std::vector<double>{1, 0, 0, -2.5, 3, 40}));

    std::vector<double> l;
    EXPECT_EQ(ParseNumberList("1 2 3", l), 1);
    EXPECT_EQ(l, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(ParseNumberList("1  2 3", l), 1);
    EXPECT_EQ(l, (std::vector<double>{1, 2}));
    EXPECT_EQ(ParseNumberList("1.5 x 2", l), 0);
    EXPECT_EQ(l, (std::vector<double>{1.5}));
    EXPECT_EQ(ParseNumberList("", l), 0);

    std::tm t{};
    ASSERT_EQ(ParseDate("2024-02-30", &t), 1);
    EXPECT_EQ(t.tm_mday, 30);
    EXPECT_EQ(t.tm_mon, 1);
    EXPECT_EQ(t.tm_year, 124);
    EXPECT_EQ(ParseDate("1899-01-01", &t), 0);
    EXPECT_EQ(ParseDate("2024-13-01", &t), 0);

    EXPECT_EQ(FormatDouble(-0.5), "-0.500000");
    EXPECT_EQ(FormatDouble(1.0 / 3), "0.333333");
    EXPECT_EQ(FormatDouble(2.0000005), "2.000001");
    EXPECT_EQ(FormatDouble(1e20), "100000000000000000000.000000");

    int32_t v;
    EXPECT_TRUE(ParseInt32(" -12x", &v));
    EXPECT_EQ(v, -12);
    EXPECT_FALSE(ParseInt32("99999999999", &v));
    EXPECT_FALSE(ParseInt32("abc", &v));
}

TEST(OfdSupport, SizedBlockCopy)
{
    unsigned char dst[8];
    unsigned char src[12] = {1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0};
    memset(dst, 0xEE, sizeof dst);
    EXPECT_TRUE(CopySizedBlock(dst, 8, src, 12, false, 4, 6, 100));
    EXPECT_EQ(dst[5], 6);
    EXPECT_EQ(dst[6], 0); /* rest cleared */
    src[9] = 1;
    EXPECT_FALSE(CopySizedBlock(dst, 8, src, 12, false, 4, 6, 100)); /* non-zero beyond what is known */
    EXPECT_FALSE(CopySizedBlock(dst, 8, src, 2, false, 4, 6, 100));
    EXPECT_TRUE(CopySizedBlock(dst, 8, nullptr, 0, true, 4, 6, 100));
    EXPECT_FALSE(CopySizedBlock(nullptr, 8, src, 8, true, 4, 6, 100));
}

TEST(OfdSupport, FolderOperationsNeverFollowLinks)
{
    TempDir d, outside;
    WriteFile(outside / "precious.txt", "keep me");
    MakeFolderPath(d.path() + "/a/b//c");
    ASSERT_TRUE(FolderExists(d.path() + "/a/b/c"));
    WriteFile(d / "a/b/c/f.txt", "x");
    WriteFile(d / "keep.ofd", "k");
    ASSERT_EQ(symlink(outside.path().c_str(), (d / "a/link").c_str()), 0);
    ASSERT_EQ(symlink((outside / "precious.txt").c_str(), (d / "filelink").c_str()), 0);

    EXPECT_EQ(EmptyFolder(d.path(), {"keep.ofd"}), 1);
    EXPECT_EQ(ListTree(d.path()), std::vector<std::string>{"keep.ofd"});
    EXPECT_EQ(ReadFile(outside / "precious.txt"), "keep me");
    EXPECT_EQ(EmptyFolder("/", {}), 0);
    EXPECT_EQ(EmptyFolder("", {}), 0);

    std::string ext;
    EXPECT_EQ(GetFileExtension("a/b.Otf", ext), 1);
    EXPECT_EQ(ext, "Otf");
    EXPECT_EQ(GetFileExtension("a/b.", ext), 0);
    EXPECT_EQ(ext, "");

    PATHINFO *info = nullptr;
    ASSERT_EQ(SplitLocation("/Doc_0/Res/a.jpg", &info), 1);
    EXPECT_EQ(info->absolute, 1);
    EXPECT_STREQ(info->folder, "Doc_0/Res");
    EXPECT_STREQ(info->name, "a.jpg");
    ASSERT_EQ(SplitLocation("", &info), 1);
    EXPECT_EQ(info->folder, nullptr);
    FreePathInfo(info);

    std::string tmp;
    ASSERT_EQ(MakeTempFolder(tmp), 1);
    struct stat st;
    ASSERT_EQ(stat(tmp.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    rmdir(tmp.c_str());
}
