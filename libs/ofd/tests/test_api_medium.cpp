/* Medium files through the exported factories: packing, unpacking,
 * re-packing a loaded medium, and hostile archives. */
#include <gtest/gtest.h>

#include <cstring>

#include "ofd_test_util.h"

using namespace ofdtest;

namespace {

// Packs files into ZIP-based media, loads them back and extracts them, always through the
// factories of a staged library. Entries are created loose, given a source file and a folder, and
// then handed to a builder, which owns them from there on. Builders are collected in a vector, and
// each test has to call ReleaseBuilders at its end, before TearDown releases and unloads the
// library. Argument checks and extraction of unusual entry names use the same path.
class OfdMedium : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string err;
        ASSERT_TRUE(api.Load(StageLib(), &err)) << err;
        ASSERT_EQ(api.Init(), 0);
    }
    void TearDown() override
    {
        // TearDown also runs when Load failed in SetUp; without a handle there is nothing to
        // release.
        if (api.handle) {
            EXPECT_EQ(api.Release(), 0);
            api.Unload();
        }
    }

    IMediumBuilder *Builder()
    {
        IMediumBuilder *b = api.NewMedium();
        builders.push_back(b);
        return b;
    }
    void ReleaseBuilders()
    {
        for (IMediumBuilder *b : builders) {
            void *p = b;
            EXPECT_EQ(api.FreeMedium(&p), 0);
        }
        builders.clear();
    }
    // Hands one file to the builder. A null folder puts it at the root of the archive. On success
    // AddResource takes the entry over and clears e, so it must not be released here. The
    // assertions leave only this helper, not the calling test.
    void Add(IMediumBuilder *b, const std::string &file, const char *folder)
    {
        IMediumResourceBase *e = api.NewMediumEntry();
        ASSERT_EQ(e->SetSourceFile(file.c_str()), 0);
        if (folder) {
            ASSERT_EQ(e->SetFolder(folder), 0);
        }
        ASSERT_EQ(b->AddResource(&e), 0);
        EXPECT_EQ(e, nullptr);
    }

    Api api;
    std::vector<IMediumBuilder *> builders;
    TempDir dir;
};

TEST_F(OfdMedium, PackedFilesUnpackByteIdentical)
{
    // The explicit length is needed because the text starts with a zero byte; without it the
    // string would be empty. It counts 4 leading bytes and 24 characters.
    std::string binary("\x00\x01\xff\x00zero bytes in the middle\x00", 28);
    WriteFile(dir / "a.bin", binary);
    WriteFile(dir / "b.txt", "second file\n");
    WriteFile(dir / "c.jpg", MakeJpeg(16, 16, 200, 2));
    std::string medium = dir / "out.medium";

    IMediumBuilder *b = Builder();
    ASSERT_EQ(b->SetMediumPath(medium.c_str()), 0);
    Add(b, dir / "a.bin", nullptr);
    Add(b, dir / "b.txt", "./docs/sub");
    Add(b, dir / "c.jpg", "/img/");
    ASSERT_EQ(b->ExportMediumFile(), 0);
    ASSERT_EQ(Shell("unzip -tq " + Quote(medium)), 0);
    std::string names;
    ASSERT_EQ(Shell("unzip -Z1 " + Quote(medium), &names), 0);
    // Entries come out in the reverse order of adding, each folder has an entry of its own before
    // its file, and a leading "./" or "/" is gone from the names.
    EXPECT_EQ(names, "img/\nimg/c.jpg\ndocs/sub/\ndocs/sub/b.txt\na.bin\n");

    IMediumBuilder *r = Builder();
    ASSERT_EQ(r->LoadMediumFile(medium.c_str()), 0);
    std::string dest = dir / "dest";
    ASSERT_EQ(r->ExtractTo(dest.c_str()), 0);
    // "docs/" has no entry in the archive, so extraction has to create the parent of "docs/sub/"
    // itself.
    EXPECT_EQ(ListTree(dest), (std::vector<std::string>{"a.bin", "docs/", "docs/sub/", "docs/sub/b.txt", "img/",
                                                        "img/c.jpg"}));
    EXPECT_EQ(ReadFile(dest + "/a.bin"), binary);
    EXPECT_EQ(ReadFile(dest + "/docs/sub/b.txt"), "second file\n");
    EXPECT_EQ(ReadFile(dest + "/img/c.jpg"), ReadFile(dir / "c.jpg"));

    /* Packing a loaded medium again packs each entry, not the whole medium per entry. */
    std::string again = dir / "again.medium";
    // The target differs from the loaded medium, so the new archive does not overwrite the one the
    // entries came from.
    ASSERT_EQ(r->SetMediumPath(again.c_str()), 0);
    ASSERT_EQ(r->ExportMediumFile(), 0);
    std::string bytes;
    ASSERT_EQ(Shell("unzip -p " + Quote(again) + " docs/sub/b.txt", &bytes), 0);
    EXPECT_EQ(bytes, "second file\n");
    ASSERT_EQ(Shell("unzip -p " + Quote(again) + " a.bin", &bytes), 0);
    EXPECT_EQ(bytes, binary);
    ReleaseBuilders();
}

TEST_F(OfdMedium, EntryAndBuilderArgumentRules)
{
    IMediumResourceBase *e = api.NewMediumEntry();
    // One entry is reused for all rows, so the stored value shows what each call leaves behind. A
    // refused folder clears the former one: after "/docs/" has stored "docs/", the row "a/../b"
    // leaves an empty string. Null is a valid way to clear it.
    struct {
        const char *in;
        int rc;
        const char *stored;
    } folders[] = {{"./docs", 0, "docs"}, {"/docs/", 0, "docs/"}, {"a/../b", 4, ""}, {"c:/x", 4, ""}, {nullptr, 0, ""}};
    for (auto &f : folders) {
        EXPECT_EQ(e->SetFolder(f.in), f.rc) << (f.in ? f.in : "null");
        EXPECT_EQ(Str(e->GetFolder()), f.stored);
    }
    EXPECT_EQ(e->SetName("plain.txt"), 0);
    EXPECT_EQ(e->SetName("/etc/passwd"), 1);
    EXPECT_EQ(e->SetName("..\\up.txt"), 1);
    // Unlike SetFolder, a refused SetName keeps the earlier value.
    EXPECT_EQ(Str(e->GetName()), "plain.txt");
    EXPECT_EQ(e->SetSourceFile(nullptr), 1);
    // A missing file gives 4, a null path gives 1.
    EXPECT_EQ(e->SetSourceFile((dir / "missing").c_str()), 4);

    IMediumBuilder *b = Builder();
    IMediumResourceBase *none = nullptr;
    EXPECT_EQ(b->AddResource(nullptr), 4);
    EXPECT_EQ(b->AddResource(&none), 4);
    ASSERT_EQ(b->AddResource(&e), 0);
    EXPECT_EQ(b->AddResource(&e), 4); /* the first call took it over */
    // The first word is the size of the block in bytes: two 4-byte words make 8, so a short block
    // is accepted as long as its size is honest.
    const uint32_t small[2] = {8, 0xAB};
    EXPECT_EQ(b->SetSettings(small), 0);
    EXPECT_EQ(b->SetSettings(nullptr), 4);

    /* Nothing to pack: 1 and no file. */
    IMediumBuilder *empty = Builder();
    ASSERT_EQ(empty->SetMediumPath((dir / "none.medium").c_str()), 0);
    EXPECT_EQ(empty->ExportMediumFile(), 1);
    EXPECT_FALSE(Exists(dir / "none.medium"));
    ReleaseBuilders();

    /* Release rules: a builder-owned entry is no longer the caller's to release. */
    IMediumResourceBase *loose = api.NewMediumEntry();
    void *p = loose;
    EXPECT_EQ(api.FreeMediumEntry(&p), 0);
    EXPECT_EQ(p, nullptr);
    // The first release set p to null, so the second one is refused instead of freeing twice.
    EXPECT_EQ(api.FreeMediumEntry(&p), 1);
}

TEST_F(OfdMedium, NonZipMediumIsRefused)
{
    WriteFile(dir / "fake.medium", "this is not an archive at all");
    IMediumBuilder *b = Builder();
    // The codes tell the cases apart: 1 for a file that is no archive and for null, 4 for a path
    // that does not exist.
    EXPECT_EQ(b->LoadMediumFile((dir / "fake.medium").c_str()), 1);
    EXPECT_EQ(b->LoadMediumFile((dir / "absent.medium").c_str()), 4);
    EXPECT_EQ(b->LoadMediumFile(nullptr), 1);
    // The failed loads leave the builder empty but usable; extraction then succeeds without even
    // creating the folder.
    EXPECT_EQ(b->ExtractTo((dir / "dest").c_str()), 0); /* nothing loaded, nothing written */
    EXPECT_FALSE(Exists(dir / "dest"));
    ReleaseBuilders();
}

TEST_F(OfdMedium, HostileEntryNamesStayInsideTheDestination)
{
    std::string medium = dir / "hostile.medium";
    // The backslashes are escaped once for C++ and once for Python, so the fifth name reaches the
    // archive as ..\..\evil4.txt.
    std::string script =
        "import zipfile,sys\n"
        "z=zipfile.ZipFile(sys.argv[1],'w')\n"
        "for n in ['../evil1.txt','../../evil2.txt','/abs_evil.txt','a/../../evil3.txt',"
        "'..\\\\..\\\\evil4.txt','ok/fine.txt','c:/evil5.txt']:\n"
        "    z.writestr(n, 'payload '+n)\n"
        "z.close()\n";
    WriteFile(dir / "mk.py", script);
    ASSERT_EQ(Shell("/usr/bin/python3 " + Quote(dir / "mk.py") + " " + Quote(medium)), 0);

    // Two levels deep, so that "../evil1.txt" would land in box and "../../evil2.txt" in the
    // temporary folder itself, both inside the tree listed below.
    std::string dest = dir / "box/dest";
    IMediumBuilder *b = Builder();
    ASSERT_EQ(b->LoadMediumFile(medium.c_str()), 0);
    // The result is not checked; what counts is where files end up.
    b->ExtractTo(dest.c_str());
    /* Everything written lies below dest; nothing beside it. */
    for (const std::string &e : ListTree(dir.path()))
        EXPECT_TRUE(e.rfind("box/dest/", 0) == 0 || e == "box/" || e == "box/dest/" || e == "hostile.medium" ||
                    e == "mk.py")
            << e;
    // The ordinary entry must still be extracted although its neighbours have names that point
    // outside.
    EXPECT_EQ(ReadFile(dest + "/ok/fine.txt"), "payload ok/fine.txt");
    EXPECT_FALSE(Exists("/abs_evil.txt"));
    ReleaseBuilders();
}

} // namespace
