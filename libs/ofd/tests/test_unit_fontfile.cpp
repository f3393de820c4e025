/* Font-file manager: folder scanning, character lists, counting and the
 * suggested font. */
#include <gtest/gtest.h>

#include "ofd_internal.h"
#include "ofd_test_util.h"

using namespace ofd;
using namespace ofdtest;

namespace {

// Gives the code points of a UTF-8 string, the form in which the manager takes characters. The
// tests add or remove such characters, the manager counts for each font how many of them its list
// covers, and the suggestion follows from these counts, the file sizes and the uncovered share.
std::vector<uint32_t> Codes(const std::string &utf8)
{
    std::vector<uint32_t> c;
    DecodeUtf8(utf8, c);
    return c;
}

// Big covers a to j and one Chinese character in 100 bytes, Small covers a to j in 10 bytes, and
// Other covers x to z in 50. The manager keeps its counts between Show calls, so each test builds
// on what it has shown before.
class OfdFontfileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MakeFolderPath(dir / "CharList");
        WriteFile(dir / "Big.otf", std::string(100, 'b'));
        WriteFile(dir / "Small.OTF", std::string(10, 's'));
        WriteFile(dir / "Other.Otf", std::string(50, 'o'));
        WriteFile(dir / "Ignored.ttf", "t");
        WriteFile(dir / "NoList.otf", "n");
        WriteFile(dir / "CharList/Big.clfs", "abcdefghij\r\n\xE4\xB8\xAD");
        // Lists may have blanks, tabs and line breaks between the characters.
        WriteFile(dir / "CharList/Small.clfs", "a b c\td e f g h i j");
        WriteFile(dir / "CharList/Other.clfs", "xyz");
        ASSERT_TRUE(m.SetFontFolder(dir.path().c_str()));
    }
    // The manager returns the folder with a slash at its end, even if it was set without one. A
    // null file becomes an empty string, since a string cannot be built from null.
    std::string Suggest()
    {
        const char *folder = nullptr, *file = nullptr;
        EXPECT_TRUE(m.GetSuggestFontfile(&folder, &file));
        EXPECT_EQ(std::string(folder), dir.path() + "/");
        return file ? file : "";
    }
    void Show(const std::string &s)
    {
        auto c = Codes(s);
        ASSERT_TRUE(m.AddWordsToShow(c.data(), c.size()));
    }

    TempDir dir;
    CFontfileManager m;
};

TEST_F(OfdFontfileTest, ScansOnlyOpenTypeFilesWithTheirLists)
{
    // The four are Big, Small, Other and NoList; a font without a list is still known.
    ASSERT_EQ(m.Fonts().size(), 4u); /* .otf in any case; .ttf ignored */
    EXPECT_EQ(m.Fonts().count("Ignored.ttf"), 0u);
    EXPECT_EQ(m.Fonts().at("Small.OTF").size, 10u);
    Show("xyz");
    EXPECT_EQ(Suggest(), "Other.Otf");
}

TEST_F(OfdFontfileTest, EqualCoverageGoesToTheSmallerFile)
{
    Show("abc abc"); /* duplicates and blanks count once / not at all */
    EXPECT_EQ(m.Fonts().at("Big.otf").hits, 3u);
    EXPECT_EQ(m.Fonts().at("Small.OTF").hits, 3u);
    EXPECT_EQ(Suggest(), "Small.OTF");
    // Coverage goes before size: Big now has 4 hits and Small stays at 3.
    Show("\xE4\xB8\xAD");
    EXPECT_EQ(Suggest(), "Big.otf");
}

TEST_F(OfdFontfileTest, UncoveredShareDecidesForTheDefaultFont)
{
    // One of ten is uncovered, and the best covering font is still suggested.
    Show("abcdefghi\xE2\x82\xAC"); /* 10 characters, 1 (the euro sign) covered by no font */
    EXPECT_EQ(m.UncoveredCount(), 1u);
    EXPECT_EQ(Suggest(), "Small.OTF");
    auto two = Codes("\xE2\x82\xAC@");
    auto i = Codes("i");
    // Taking out i and adding only the second code point, @, keeps the total at 10 while the
    // uncovered share rises from 10% to 20%, enough for the fallback name.
    ASSERT_TRUE(m.RemoveWordsToShow(i.data(), i.size()));
    ASSERT_TRUE(m.AddWordsToShow(two.data() + 1, 1)); /* now 2 of 10 uncovered */
    EXPECT_EQ(Suggest(), "NotoSansSC-Regular.otf");

    ASSERT_TRUE(m.ResetWordToShow());
    Show(" \t\r\n\x01");
    EXPECT_EQ(Suggest(), "NotoSansSC-Regular.otf"); /* nothing to show: no hits */
    auto never = Codes("Q");
    // Removing a character that was never added succeeds and must not push the uncovered count
    // below zero.
    EXPECT_TRUE(m.RemoveWordsToShow(never.data(), never.size()));
    EXPECT_EQ(m.UncoveredCount(), 0u);
    EXPECT_FALSE(m.AddWordsToShow(nullptr, 3));
}

TEST_F(OfdFontfileTest, FolderIsRescannedOnlyWhenItChanges)
{
    WriteFile(dir / "Late.otf", "l");
    // The trailing slash makes no difference: it is the same folder, so the new file stays unseen
    // until Clear.
    ASSERT_TRUE(m.SetFontFolder((dir.path() + "/").c_str()));
    EXPECT_EQ(m.Fonts().count("Late.otf"), 0u);
    m.Clear();
    ASSERT_TRUE(m.SetFontFolder(dir.path().c_str()));
    EXPECT_EQ(m.Fonts().count("Late.otf"), 1u);
    EXPECT_FALSE(m.SetFontFolder((dir.path() + "/absent").c_str()));
    EXPECT_EQ(m.Fonts().size(), 5u); /* kept */

    // Both output pointers must be null on entry; a folder pointer already set makes the call fail
    // and leaves file alone.
    const char *set = "x", *file = nullptr;
    EXPECT_FALSE(m.GetSuggestFontfile(&set, &file));
    EXPECT_EQ(file, nullptr);
}

TEST(OfdFontfile, FolderWithoutCharListKnowsFontsButNoCoverage)
{
    TempDir d;
    WriteFile(d / "A.otf", "a");
    CFontfileManager m;
    // The result is false for want of lists, yet the font is registered. Its coverage is empty, so
    // "a" counts as uncovered and the fallback is suggested.
    EXPECT_FALSE(m.SetFontFolder(d.path().c_str()));
    EXPECT_EQ(m.Fonts().size(), 1u);
    auto c = Codes("a");
    m.AddWordsToShow(c.data(), c.size());
    const char *folder = nullptr, *file = nullptr;
    ASSERT_TRUE(m.GetSuggestFontfile(&folder, &file));
    EXPECT_STREQ(file, "NotoSansSC-Regular.otf");
}

} // namespace
