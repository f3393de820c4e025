/* Archive binding over the system libzip: writing, listing, extracting and
 * reading entries, with the failures the callers rely on. */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "ofd_internal.h"
#include "ofd_test_util.h"

using namespace ofd;
using namespace ofdtest;

namespace {

// Runs the archive functions against the system libzip, which SetUp binds and TearDown releases
// with both results checked, so a test that drops the binding itself has to restore it before it
// ends. The tests write small files into the scratch directory, describe them with Rec, pack them,
// and then look at the archive through listing, extraction, streaming or the unzip command.
// Records are taken from the back of the vector, which decides the entry order in several
// expectations.
class OfdZip : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(LoadZipLibrary("libzip.so"), 1); }
    void TearDown() override { EXPECT_EQ(ReleaseZipLibrary(), 1); }

    // The record is zeroed first so that fields not set here have a known value. The strings are
    // copied without a length check, so each has to fit its array in the record.
    ZipEntryRecord Rec(const std::string &src, const std::string &folder, const std::string &name)
    {
        ZipEntryRecord r;
        memset(&r, 0, sizeof r);
        r.nSize = sizeof r;
        strcpy(r.szSrcPath, src.c_str());
        strcpy(r.szFolder, folder.c_str());
        strcpy(r.szName, name.c_str());
        return r;
    }
    TempDir dir;
};

TEST_F(OfdZip, BindingIsIdempotentAndNeedsEveryFunction)
{
    EXPECT_EQ(LoadZipLibrary("/nonexistent/libzip.so"), 1); /* already bound: path not looked at */
    ASSERT_EQ(ReleaseZipLibrary(), 1);
    EXPECT_EQ(LoadZipLibrary("libpng.so"), 0); /* a library without the zip functions */
    EXPECT_FALSE(ZipBound());
    std::vector<ZipEntryRecord> recs{Rec("/etc/hostname", "", "x")};
    EXPECT_FALSE(WriteZipArchive(&recs, dir / "a.zip"));
    EXPECT_TRUE(ListZipEntries(dir / "a.zip").empty());
    // TearDown expects a successful release, so the binding is restored.
    ASSERT_EQ(LoadZipLibrary("libzip.so"), 1);
}

TEST_F(OfdZip, WriteListExtractAndStream)
{
    // The explicit length keeps the two zero bytes; built from the literal alone, the string would
    // end after ab. A copy that stopped at a zero byte would fail the later comparisons.
    std::string middle("ab\0\0cd", 6);
    WriteFile(dir / "top.txt", "top");
    WriteFile(dir / "mid.bin", middle);
    WriteFile(dir / "empty", "");
    std::string zip = dir / "t.zip";
    std::vector<ZipEntryRecord> recs{Rec(dir / "top.txt", "", "top.txt"), Rec(dir / "mid.bin", "f", "mid.bin"),
                                     Rec(dir / "empty", "f", "empty")};
    ASSERT_TRUE(WriteZipArchive(&recs, zip)); /* folder "f" twice: added once */
    EXPECT_TRUE(recs.empty());
    std::string names;
    ASSERT_EQ(Shell("unzip -Z1 " + Quote(zip), &names), 0);
    // unzip -Z1 prints one name per line in archive order: the last record, empty, was written
    // first, preceded by its folder.
    EXPECT_EQ(names, "f/\nf/empty\nf/mid.bin\ntop.txt\n");

    auto list = ListZipEntries(zip);
    // Three, not four: the folder entry f/ is left out. The folder given as f comes back as f/.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_STREQ(list[1].szFolder, "f/");
    EXPECT_STREQ(list[1].szName, "mid.bin");
    EXPECT_STREQ(list[2].szFolder, "");

    EXPECT_TRUE(ExtractZipEntry(zip, "f/mid.bin", dir / "out.bin"));
    EXPECT_EQ(ReadFile(dir / "out.bin"), middle);
    EXPECT_FALSE(ExtractZipEntry(zip, "absent", dir / "no.bin"));
    EXPECT_FALSE(Exists(dir / "no.bin"));
    EXPECT_FALSE(ExtractZipEntry(zip, "top.txt", dir / "nofolder/x"));

    std::istream *s = nullptr;
    // Starts non-empty so that the check below shows the call clearing it.
    std::string tmp = "x";
    ASSERT_TRUE(OpenZipEntryStream(zip, "f/mid.bin", &s, tmp));
    EXPECT_EQ(tmp, "");
    std::string got((std::istreambuf_iterator<char>(*s)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, middle);
    EXPECT_FALSE(OpenZipEntryStream(zip, "f/mid.bin", &s, tmp)); /* stream pointer already set */
    // The caller owns the stream. The pointer also goes back to null, since a set pointer alone
    // makes the next call fail.
    delete s;
    s = nullptr;
    EXPECT_FALSE(OpenZipEntryStream(zip, "f/empty", &s, tmp));
    EXPECT_EQ(s, nullptr);
}

TEST_F(OfdZip, FailuresAreReported)
{
    std::vector<ZipEntryRecord> none;
    EXPECT_FALSE(WriteZipArchive(&none, dir / "e.zip"));
    WriteFile(dir / "good", "g");
    std::vector<ZipEntryRecord> recs{Rec(dir / "missing", "", "missing"), Rec(dir / "good", "", "good")};
    EXPECT_FALSE(WriteZipArchive(&recs, dir / "p.zip"));
    // The record for good, taken first from the back, has been removed; the one for missing, which
    // failed, stays in the vector.
    EXPECT_EQ(recs.size(), 1u);
    EXPECT_EQ(ListZipEntries(dir / "p.zip").size(), 1u); /* what came before the failure is kept */

    /* Write errors of the destination are failures, not successes. */
    WriteFile(dir / "big", std::string(3 << 20, 'z'));
    std::vector<ZipEntryRecord> one{Rec(dir / "big", "", "big")};
    ASSERT_TRUE(WriteZipArchive(&one, dir / "big.zip"));
    // /dev/full can be opened but refuses writes for lack of space, so opening the destination is
    // not enough to prove success.
    EXPECT_FALSE(ExtractZipEntry(dir / "big.zip", "big", "/dev/full"));
    EXPECT_FALSE(CopyFileByPath(dir / "big", "/dev/full"));
    EXPECT_TRUE(CopyFileByPath(dir / "big", dir / "copy"));
    EXPECT_EQ(ReadFile(dir / "copy"), ReadFile(dir / "big"));

    WriteFile(dir / "not.zip", "plain text");
    try {
        ListZipEntries(dir / "not.zip");
        FAIL() << "no error raised";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()), "Failed to open zip file " + (dir / "not.zip"));
    }

}

TEST_F(OfdZip, FolderPackingNamesEntriesRelatively)
{
    TempDir src;
    MakeFolderPath(src / "Doc_0");
    WriteFile(src / "Doc_0/Document.xml", "<x/>");
    ASSERT_TRUE(ZipFolder(src.path() + "/", dir / "f.zip"));
    std::string names;
    ASSERT_EQ(Shell("unzip -Z1 " + Quote(dir / "f.zip"), &names), 0);
    EXPECT_EQ(names, "Doc_0/\nDoc_0/Document.xml\n");
}

} // namespace

TEST_F(OfdZip, ExtractionIsCappedPerEntryAndPerExtraction)
{
    /* Zeros pack to almost nothing: a small archive that unpacks large. */
    const ZipLimits saved = GetZipLimits();
    EXPECT_GE(saved.entryBytes, 1ull << 30); /* generous defaults */
    EXPECT_GE(saved.totalBytes, saved.entryBytes);
    WriteFile(dir / "a", std::string(3 << 20, '\0'));
    WriteFile(dir / "b", std::string(3 << 20, '\0'));
    WriteFile(dir / "c", "small");
    // Listed backwards so that the archive holds a, b, c; the third case depends on a being
    // extracted before b.
    std::vector<ZipEntryRecord> recs{Rec(dir / "c", "", "c"), Rec(dir / "b", "", "b"), Rec(dir / "a", "", "a")};
    const std::string zip = dir / "bomb.zip";
    ASSERT_TRUE(WriteZipArchive(&recs, zip));

    struct Case {
        uint64_t entry, total;
        bool aOk;
        int extractTo;              /* result of ExtractTo over a, b, c */
        std::vector<bool> present;  /* a, b, c afterwards */
    };
    // Worked for the third case: a takes 3 MiB of the 5 MiB total, b would bring it to 6 MiB and
    // is refused, and the 5 bytes of c still fit.
    const Case cases[] = {
        {4u << 20, 16u << 20, true, 0, {true, true, true}},
        {2u << 20, 16u << 20, false, 1, {false, false, true}}, /* each large entry over the entry cap */
        {4u << 20, 5u << 20, true, 1, {true, false, true}},    /* the second passes the extraction cap */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.entry) + "/" + std::to_string(c.total));
        SetZipLimits({c.entry, c.total});
        const std::string one = dir / "one";
        EXPECT_EQ(ExtractZipEntry(zip, "a", one), c.aOk);
        EXPECT_EQ(Exists(one), c.aOk); /* a refused entry leaves no file */
        // A file left from the first case would make the Exists check of the second one fail.
        unlink(one.c_str());

        TempDir out;
        InnerMediumBuilder m;
        ASSERT_EQ(m.LoadMediumFile(zip.c_str()), 0);
        // A refused entry turns the result to 1 but does not stop the run: c comes last and is
        // still extracted.
        EXPECT_EQ(m.ExtractTo(out.path().c_str()), c.extractTo);
        const char *names[] = {"a", "b", "c"};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(Exists(out / names[i]), c.present[size_t(i)]) << names[i];
        }
        EXPECT_EQ(ReadFile(out / "c"), "small");
    }
    SetZipLimits(saved);
}
