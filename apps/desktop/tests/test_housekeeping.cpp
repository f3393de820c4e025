// Export and scan-folder housekeeping of BackEnd on real folders.
#include "backend.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Runs BackEnd inside the test process on a real folder tree. The awkward characters are only in
// the last part of home_, so its parent can hold helper files under a plain path.
class Housekeeping : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // QCoreApplication keeps using argc and argv after its constructor, so they are static.
        // The object is created once for the suite and lives until the process ends.
        static int argc = 1;
        static char name[] = "test_housekeeping";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
    void SetUp() override {
        // Blanks, quotes, "$", ";" and "*" are plain characters of a path.
        home_ = fs::temp_directory_path() / ("qvx-house-" + std::to_string(getpid())) / "h 'q' \"d\" $x;y*";
        fs::remove_all(home_.parent_path());
        fs::create_directories(scan() / "quickScan");
        fs::create_directories(home_ / "out");
        // Despite its name this call hands the home path in. The fixture, and backend_ with it, is
        // new for each test, so it is needed each time before the scan folder is used.
        backend_.getHomePath(QString::fromStdString(home_.string()));
    }
    void TearDown() override { fs::remove_all(home_.parent_path()); }
    fs::path scan() const { return home_ / "Folivant" / "ScanDoc"; }
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the next call looks at it.
    static void touch(const fs::path& p, const std::string& text = "x") { std::ofstream(p, std::ios::binary) << text; }
    static std::string readAll(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    QString q(const fs::path& p) const { return QString::fromStdString(p.string()); }

    fs::path home_;
    BackEnd backend_;
};

// Three kinds of answer: the highest numbered name with a line break, SERNUM if only the
// unnumbered name exists, NOFILE if nothing fits. With 0009, 0010 and 0002 present the answer is
// scan_0010.pdf. The base is matched literally and from the start of the name: the dot in
// report.v2 does not stand for the X of reportXv2, and XDocument is not Document.
TEST_F(Housekeeping, NumberingProbeAnswersTheHighestNumberedName) {
    struct Case {
        std::vector<const char*> files;
        const char* base;
        const char* format;
        const char* answer;
    } cases[] = {
        {{"scan_0001.pdf", "scan_0002.pdf"}, "scan", "PDF", "scan_0002.pdf\n"},
        {{"scan_0009.pdf", "scan_0010.pdf", "scan_0002.pdf"}, "scan", "PDF", "scan_0010.pdf\n"},
        {{"scan.pdf"}, "scan", "PDF", "SERNUM"},
        {{}, "scan", "PDF", "NOFILE"},
        {{"scan_0001.pdf"}, "scan", "PNG", "NOFILE"},
        {{"reportXv2_0001.pdf"}, "report.v2", "PDF", "NOFILE"},
        {{"XDocument_0003.pdf"}, "Document", "PDF", "NOFILE"},
        {{"Document_00a3.pdf", "Document_0003.pdf.bak"}, "Document", "PDF", "NOFILE"},
        {{"Document_0003.pdf", "XDocument_0007.pdf"}, "Document", "PDF", "Document_0003.pdf\n"},
        {{"a b'$;*_0001.tif"}, "a b'$;*", "TIFF", "a b'$;*_0001.tif\n"},
        {{"scan_0001.jpg"}, "scan", "PDF", "NOFILE"},
    };
    int i = 0;
    for (const auto& c : cases) {
        // A folder for each case keeps the files of one from counting in the next.
        fs::path dir = home_ / ("probe" + std::to_string(i++));
        fs::create_directories(dir);
        for (const char* f : c.files) touch(dir / f);
        EXPECT_EQ(backend_.getLocalFileName(QString::fromUtf8(c.base), q(dir), c.format), QString::fromUtf8(c.answer))
            << c.base << " " << c.format;
    }
    EXPECT_EQ(backend_.getLocalFileName("scan", q(home_ / "missing"), "PDF"), QString("NOFILE"));
}

TEST_F(Housekeeping, MovingTheDocumentNeverReplacesAFile) {
    touch(scan() / "doc 1.pdf", "new");
    touch(scan() / "quickScan" / "quick.pdf", "quick");
    touch(home_ / "out" / "taken.pdf", "old");
    // Same name but other text than the file in out/, so reading both afterwards shows which
    // content survived.
    touch(scan() / "taken.pdf", "newer");
    // Into an existing folder under its own name; a quick scan comes from quickScan/.
    EXPECT_EQ(backend_.moveMergeDoc("normal", "doc 1", q(home_ / "out"), "PDF"), 0);
    EXPECT_EQ(readAll(home_ / "out" / "doc 1.pdf"), "new");
    EXPECT_FALSE(fs::exists(scan() / "doc 1.pdf"));
    // This target is not an existing folder, so it is taken as the full new file name: quick.pdf
    // becomes renamed.pdf.
    EXPECT_EQ(backend_.moveMergeDoc("quickScan", "quick", q(home_ / "out" / "renamed.pdf"), "PDF"), 0);
    EXPECT_EQ(readAll(home_ / "out" / "renamed.pdf"), "quick");
    // Refusals keep the document where it is.
    EXPECT_NE(backend_.moveMergeDoc("normal", "taken", q(home_ / "out"), "PDF"), 0);
    EXPECT_EQ(readAll(home_ / "out" / "taken.pdf"), "old");
    EXPECT_EQ(readAll(scan() / "taken.pdf"), "newer");
    EXPECT_NE(backend_.moveMergeDoc("normal", "taken", q(home_ / "no such folder" / "x.pdf"), "PDF"), 0);
    EXPECT_NE(backend_.moveMergeDoc("normal", "../out/taken", q(home_), "PDF"), 0);
    EXPECT_NE(backend_.moveMergeDoc("normal", "taken", q(home_ / "out"), "PNG"), 0);
    EXPECT_NE(backend_.moveMergeDoc("normal", "gone", q(home_ / "out"), "PDF"), 0);
    EXPECT_EQ(readAll(scan() / "taken.pdf"), "newer");
}

TEST_F(Housekeeping, CleaningRemovesOnlyItsKinds) {
    for (const char* f : {"pg-0001.jpg", "thpg-0001.jpg", "pg-0002.pnm", "pg-0001_BC.json", ".keep.jpg", "doc.pdf"})
        touch(scan() / f);
    touch(scan() / "quickScan" / "q.json");
    backend_.cleanTmpScanDoc();
    EXPECT_FALSE(fs::exists(scan() / "thpg-0001.jpg"));
    EXPECT_TRUE(fs::exists(scan() / "pg-0001.jpg"));
    // The argument 1 selects quickScan/; the JSON file directly in ScanDoc stays until
    // cleanAllImg().
    backend_.cleanJsonFile(1);
    EXPECT_FALSE(fs::exists(scan() / "quickScan" / "q.json"));
    EXPECT_TRUE(fs::exists(scan() / "pg-0001_BC.json"));
    backend_.cleanAllImg();
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(scan())) left.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted before the comparison. The page's
    // JSON file is gone along with the images, while the hidden file and the PDF stay.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".keep.jpg", "doc.pdf", "quickScan"}));
    // Deleting takes exactly the named file, never a folder.
    touch(scan() / "a b $c.jpg");
    // Named like the part of "a b $c.jpg" before its first blank, so a deletion that split the
    // name there would show.
    touch(scan() / "a");
    EXPECT_EQ(backend_.deleteFile(q(scan() / "a b $c.jpg")), 0);
    EXPECT_TRUE(fs::exists(scan() / "a"));
    EXPECT_NE(backend_.deleteFile(q(scan() / "a b $c.jpg")), 0);
    // The folder is empty by now and is still refused.
    EXPECT_NE(backend_.deleteFile(q(scan() / "quickScan")), 0);
    backend_.cleanDoc();
    EXPECT_FALSE(fs::exists(scan()));
    EXPECT_TRUE(fs::exists(home_ / "out"));
}

TEST_F(Housekeeping, FolderOpensWithTheFolderAsItsOneArgument) {
    // A recording xdg-open first on PATH.
    fs::path bin = home_.parent_path() / "bin";
    fs::create_directories(bin);
    fs::path log = home_.parent_path() / "args.txt";
    // Writes the argument count and the first argument on a line each. The log path sits in single
    // quotes, which works because it lies outside the quoted home folder.
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << log.string() << "'\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // Copied into a string before setenv, which may invalidate the pointer getenv returned.
    std::string path = std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin");
    setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    // The log is read right afterwards, so the test depends on this call returning only once the
    // script has finished.
    backend_.openFileBrowser(q(home_ / "out"));
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(readAll(log), "1\n" + (home_ / "out").string() + "\n");
}

TEST_F(Housekeeping, MergeWithUnknownFormatCallsNothing) {
    EXPECT_EQ(backend_.mergeImg("a.jpg,0", "out", "PNG", "disable"), -1);
    // Format names are matched with their case: "PDF" is known, "pdf" is not.
    EXPECT_EQ(backend_.mergeImg("a.jpg,0", "out", "pdf", "disable"), -1);
}

}  // namespace
