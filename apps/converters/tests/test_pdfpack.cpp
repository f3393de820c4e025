// pdfpack + libPdfpack + the PDF writer, through the staged program, checked
// with qpdf, pdfinfo and pdfimages.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "cvt_test_util.h"
#include "libPdfpack.h"

using namespace cvt;

namespace {

// Runs the staged pdfpack in child processes and checks its exit code, its stderr text and,
// through qpdf, pdfinfo and pdfimages, the PDF it writes. LD_LIBRARY_PATH selects the libPdfpack
// that the program loads: kSdkEnv names the staged one, while other tests name a folder with a
// recording library, one without the entry point, or an empty folder. PageSizes and ImageList
// reduce the tools' tables to strings that can be compared whole. One test leaves the program out
// and calls ConverToPDF through dlopen.
const EnvChanges kSdkEnv = {{"LD_LIBRARY_PATH", StageLib()}};

// A newline at the end of the text gives no extra empty line.
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// "Page    N size: W x H pts" lines of pdfinfo.
std::vector<std::string> PageSizes(const std::string& pdf, int pages) {
  // The page range makes pdfinfo print a numbered size line for each page instead of one line for
  // the document.
  RunResult r = RunProgram({"/usr/bin/pdfinfo", "-f", "1", "-l", std::to_string(pages), pdf});
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<std::string> sizes;
  for (auto& l : Lines(r.out)) {
    size_t at = l.find(" size: "), pts = l.find(" pts");
    // Both tests are needed: "Pages:" fails the prefix with its space, and the rotation lines of a
    // page have no " size: ".
    if (l.rfind("Page ", 0) == 0 && at != std::string::npos && pts != std::string::npos) {
      // " size: " is 7 characters long, and the padding after it varies. "Page    1 size: 612 x
      // 792 pts (letter)" is cut down to "612 x 792".
      size_t b = l.find_first_not_of(' ', at + 7);
      sizes.push_back(l.substr(b, pts - b));
    }
  }
  return sizes;
}

// Rows of pdfimages -list: page, width, height, color, comp, enc.
std::vector<std::vector<std::string>> ImageList(const std::string& pdf) {
  RunResult r = RunProgram({"/usr/bin/pdfimages", "-list", pdf});
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<std::vector<std::string>> rows;
  auto lines = Lines(r.out);
  // The first two lines are the column titles and a dashed rule.
  for (size_t i = 2; i < lines.size(); ++i) {
    std::istringstream in(lines[i]);
    std::vector<std::string> f;
    for (std::string w; in >> w;) f.push_back(w);
    // The skipped columns are f[1] image number, f[2] type and f[7] bits per component. The size
    // test keeps a short line from being indexed past its end.
    if (f.size() >= 9) rows.push_back({f[0], f[3], f[4], f[5], f[6], f[8]});
  }
  return rows;
}

// The EXPECT inside marks the test as failed even where the caller ignores the result. qpdf exits
// with 0 only if it has neither errors nor warnings.
int QpdfCheck(const std::string& pdf) {
  RunResult r = RunProgram({"/usr/bin/qpdf", "--check", pdf});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  return r.code;
}

}  // namespace

TEST(Pdfpack, PagesKeepTheirJpegBytesOrderAndResolution) {
  TempDir d;
  // 100 dpi JFIF, 254 dpi as dots per cm, 150 dpi only in EXIF; one progressive.
  MakeJpeg(d / "a.jpeg", {.width = 850, .height = 1100, .components = 3, .jfifUnits = 1, .densityX = 100, .densityY = 100});
  MakeJpeg(d / "b.jpg", {.width = 508, .height = 254, .components = 1, .jfifUnits = 2, .densityX = 100, .densityY = 100});
  MakeJpeg(d / "c.jpeg", {.width = 300, .height = 450, .jfifUnits = -1, .exifDpi = 150, .progressive = true});
  std::string pdf = d / "out.pdf";
  // Argument order: compression flag, output file, then the images in page order.
  RunResult r = RunProgram({StageBin("pdfpack"), "0", pdf, d / "a.jpeg", d / "b.jpg", d / "c.jpeg"}, kSdkEnv);
  ASSERT_EQ(r.code, 0) << r.err;
  // The whole of stderr is compared, so an additional warning from the library would fail the test
  // too.
  EXPECT_EQ(r.err, "DLL opened\nAPI ConverToPDF loaded\n" + (d / "a.jpeg") + "\n" + (d / "b.jpg") + "\n" + (d / "c.jpeg") +
                       "\npfnConverToPDF return 1 (success)\n");
  QpdfCheck(pdf);
  EXPECT_NE(RunProgram({"/usr/bin/pdfinfo", pdf}).out.find("\nPages:           3\n"), std::string::npos);
  // Points are pixels / dpi x 72: 850 / 100 x 72 = 612, 508 / 254 x 72 = 144 and 300 / 150 x 72 =
  // 144.
  EXPECT_EQ(PageSizes(pdf, 3), (std::vector<std::string>{"612 x 792", "144 x 72", "144 x 216"}));
  auto rows = ImageList(pdf);
  // An ASSERT, since the lines below index the rows.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"1", "850", "1100", "rgb", "3", "jpeg"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"2", "508", "254", "gray", "1", "jpeg"}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"3", "300", "450", "rgb", "3", "jpeg"}));

  // -all writes each image in its stored format, numbered from 000 in page order.
  ASSERT_EQ(RunProgram({"/usr/bin/pdfimages", "-all", pdf, d / "x"}).code, 0);
  // Compared inside EXPECT_TRUE, so a mismatch does not print two binary files.
  EXPECT_TRUE(ReadFile(d / "x-000.jpg") == ReadFile(d / "a.jpeg"));
  EXPECT_TRUE(ReadFile(d / "x-001.jpg") == ReadFile(d / "b.jpg"));
  EXPECT_TRUE(ReadFile(d / "x-002.jpg") == ReadFile(d / "c.jpeg"));
}

TEST(Pdfpack, CompressionReencodesAtTheGivenQuality) {
  TempDir d;
  MakeJpeg(d / "a.jpeg", {.width = 640, .height = 480, .quality = 98, .densityX = 200, .densityY = 200});
  std::string pdf = d / "out.pdf";
  // Runs through the program's run path alone, without LD_LIBRARY_PATH.
  RunResult r = RunProgram({StageBin("pdfpack"), "1", pdf, d / "a.jpeg", "30"}, {{"LD_LIBRARY_PATH", std::nullopt}});
  ASSERT_EQ(r.code, 0) << r.err;
  QpdfCheck(pdf);
  // The source density must survive the new encoding: 640 / 200 x 72 = 230.4 and 480 / 200 x 72 =
  // 172.8.
  EXPECT_EQ(PageSizes(pdf, 1), (std::vector<std::string>{"230.4 x 172.8"}));
  auto rows = ImageList(pdf);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"1", "640", "480", "rgb", "3", "jpeg"}));
  ASSERT_EQ(RunProgram({"/usr/bin/pdfimages", "-all", pdf, d / "x"}).code, 0);
  std::string embedded = ReadFile(d / "x-000.jpg"), source = ReadFile(d / "a.jpeg");
  // Less than half the source size shows that the bytes were really encoded again and not copied.
  EXPECT_LT(embedded.size() * 2, source.size());  // q30 against q98
  EXPECT_EQ(embedded.compare(0, 2, "\xFF\xD8"), 0);
}

// The call pdfpack makes, as a stand-in libPdfpack records it.
struct CmdCase {
  // The arguments after the program path.
  std::vector<std::string> args;
  // The full text of the recorded call, compared exactly.
  std::string expected;
};

TEST(Pdfpack, CommandLineBecomesOneConverToPdfCall) {
  // Both path fields are expected to hold the same name, with the padding and the reserved field
  // zeroed.
  auto entry = [](const std::string& p) { return "type=2 path=" + p + " path2=" + p + " pad=0 reserved=0\n"; };
  // An argument not taken as an image sets the quality wherever it stands: "70" gives 70,
  // "notes.txt" and "A.JPG" give 0, and without one it stays 85. "scan.jpgx" counts as an image
  // and "A.JPG" does not, so the match ignores what follows and heeds case. The flag 257 arrives
  // as 1 because the parameter is a single char: 257 - 256 = 1.
  const std::vector<CmdCase> cases = {
      {{"1", "out.pdf", "a.jpeg", "b.jpeg", "70"},
       "count=2 out=out.pdf quality=70 compress=1 progress=0 cb=0 user=0\n" + entry("a.jpeg") + entry("b.jpeg")},
      {{"0", "out.pdf", "a.jpeg", "b.jpg"},
       "count=2 out=out.pdf quality=85 compress=0 progress=0 cb=0 user=0\n" + entry("a.jpeg") + entry("b.jpg")},
      {{"0", "out.pdf", "a.jpeg", "notes.txt", "b.jpeg"},
       "count=2 out=out.pdf quality=0 compress=0 progress=0 cb=0 user=0\n" + entry("a.jpeg") + entry("b.jpeg")},
      {{"0", "out.pdf"}, "count=0 out=out.pdf quality=85 compress=0 progress=0 cb=0 user=0\n"},
      {{"0", "o.pdf", "scan.jpgx", "A.JPG"}, "count=1 out=o.pdf quality=0 compress=0 progress=0 cb=0 user=0\n" + entry("scan.jpgx")},
      {{"257", "o.pdf", "/t/1.jpeg", "/t/2.jpeg"},
       "count=2 out=o.pdf quality=85 compress=1 progress=0 cb=0 user=0\n" + entry("/t/1.jpeg") + entry("/t/2.jpeg")},
  };
  TempDir d;
  for (const auto& c : cases) {
    std::vector<std::string> argv = {StageBin("pdfpack")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // The record is deleted before each run, so a run that never reaches the library cannot pass
    // on the text of the case before it.
    std::string spy = d / "call.txt";
    ::unlink(spy.c_str());
    RunResult r = RunProgram(argv, {{"LD_LIBRARY_PATH", SPY_LIB_DIR}, {"PDFPACK_SPY_OUT", spy}});
    // The row with no images has just two arguments, so its label is the output name.
    SCOPED_TRACE(c.args[2 < c.args.size() ? 2 : 1]);
    EXPECT_EQ(r.code, 0) << r.err;
    // The image names point at no real files: pdfpack must hand them on without opening them.
    EXPECT_EQ(ReadFile(spy), c.expected);
  }
}

TEST(Pdfpack, ExitCodes) {
  TempDir d, emptyLibDir;
  // A copy of the program away from the stage: its run path finds nothing.
  std::string lonely = d / "pdfpack";
  // WriteFile copies only the content, so the execute permission is set separately.
  WriteFile(lonely, ReadFile(StageBin("pdfpack")));
  ASSERT_EQ(::chmod(lonely.c_str(), 0755), 0);
  const EnvChanges noLib = {{"LD_LIBRARY_PATH", emptyLibDir.path()}};

  struct Case {
    std::vector<std::string> argv;
    EnvChanges env;
    int code;
    std::string errHas;
  };
  // Code 1 means the library could not be loaded, 2 that its entry point is missing, 11 wrong
  // usage and 3 that the call returned 0. The rows hold just paths, so the images can be written
  // after the table is built.
  const std::vector<Case> cases = {
      {{lonely, "0", d / "o.pdf", d / "a.jpeg"}, noLib, 1, "libPdfpack.so"},
      {{lonely}, noLib, 1, "libPdfpack.so"},  // the library is loaded before the arguments are counted
      {{StageBin("pdfpack"), "0", "o.pdf"}, {{"LD_LIBRARY_PATH", NOENTRY_LIB_DIR}}, 2, "ConverToPDF"},
      {{StageBin("pdfpack")}, kSdkEnv, 11, "usage: " + StageBin("pdfpack") + " IMGFILE ... OUTPDFFILE\n"},
      {{StageBin("pdfpack"), "0"}, kSdkEnv, 11, "usage: "},
      {{StageBin("pdfpack"), "1", "o.pdf"}, {{"LD_LIBRARY_PATH", SPY_LIB_DIR}, {"PDFPACK_SPY_RET", "0"}}, 3,
       "pfnConverToPDF return 0 (failed)\n"},
      {{StageBin("pdfpack"), "0", d / "o.pdf"}, kSdkEnv, 3, "pfnConverToPDF return 0 (failed)\n"},
      {{StageBin("pdfpack"), "0", d / "o.pdf", d / "notajpeg.jpeg"}, kSdkEnv, 3, "(failed)"},
      {{StageBin("pdfpack"), "0", d / "o.pdf", d / "missing.jpeg"}, kSdkEnv, 3, "(failed)"},
      {{StageBin("pdfpack"), "0", d / "no/such/dir/o.pdf", d / "a.jpeg"}, kSdkEnv, 3, "(failed)"},
      {{StageBin("pdfpack"), "0", d / "o.pdf", "/" + std::string(1100, 'x') + ".jpeg"}, kSdkEnv, 3, "path too long"},
  };
  MakeJpeg(d / "a.jpeg", {});
  WriteFile(d / "notajpeg.jpeg", "this is text, not an image\n");
  for (const auto& c : cases) {
    RunResult r = RunProgram(c.argv, c.env);
    // Cut to 40 characters because one row has a name of more than 1100.
    SCOPED_TRACE(c.argv.size() > 3 ? c.argv[3].substr(0, 40) : c.argv[0]);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(d / "o.pdf"));
  }
}

TEST(Pdfpack, FailedRunLeavesExistingOutputAndNoPartialFile) {
  TempDir d;
  MakeJpeg(d / "a.jpeg", {});
  WriteFile(d / "bad.jpeg", std::string("\xFF\xD8\xFF\xE0", 4));  // cut short before its frame header
  WriteFile(d / "out.pdf", "previous document");
  // The good image comes first, so the failure on the second arrives when one page could already
  // have been written.
  RunResult r = RunProgram({StageBin("pdfpack"), "0", d / "out.pdf", d / "a.jpeg", d / "bad.jpeg"}, kSdkEnv);
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(ReadFile(d / "out.pdf"), "previous document");
  // The listing is compared whole and includes dot files, so a temporary file left under whatever
  // name would show.
  RunResult ls = RunProgram({"/bin/ls", "-A", d.path()});
  EXPECT_EQ(ls.out, "a.jpeg\nbad.jpeg\nout.pdf\n");
}

// ConverToPDF called directly: the path2 copy is what it reads, and bad
// arguments give 0 instead of a crash.
TEST(ConverToPdf, ReadsPath2AndRejectsBadArguments) {
  // RTLD_NOW resolves the library's functions at load time, so an unresolved one fails here and
  // not in the middle of a call.
  void* lib = dlopen((StageLib() + "/libPdfpack.so").c_str(), RTLD_NOW);
  ASSERT_NE(lib, nullptr) << dlerror();
  // decltype takes the signature from the header without using the symbol, so the test need not be
  // linked with the library.
  auto fn = reinterpret_cast<decltype(&ConverToPDF)>(dlsym(lib, "ConverToPDF"));
  ASSERT_NE(fn, nullptr);
  TempDir d;
  MakeJpeg(d / "p.jpeg", {.width = 72, .height = 144});
  std::vector<tagPDFLib_OBJECT> list(2);
  std::memset(list.data(), 0, list.size() * sizeof list[0]);
  for (auto& e : list) {
    e.type = 2;
    // Only path2 names a real file, so a result of 1 proves that path was not the one opened.
    std::strcpy(e.path, (d / "does-not-exist.jpeg").c_str());
    std::strcpy(e.path2, (d / "p.jpeg").c_str());
  }
  std::string out = d / "o.pdf";
  EXPECT_EQ(fn(2, list.data(), out.data(), 85, nullptr, nullptr, 0, 0), 1);
  QpdfCheck(out);
  // The default fixture density is 72 dpi, so pixels equal points.
  EXPECT_EQ(PageSizes(out, 2), (std::vector<std::string>{"72 x 144", "72 x 144"}));

  std::string out2 = d / "o2.pdf";
  EXPECT_EQ(fn(-1, list.data(), out2.data(), 85, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(fn(1, nullptr, out2.data(), 85, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(fn(1, list.data(), nullptr, 85, nullptr, nullptr, 0, 0), 0);
  // The reader has to stop at the end of the array; a plain string read would run on into the
  // memory behind it.
  std::memset(list[0].path2, 'x', sizeof list[0].path2);  // no terminator
  EXPECT_EQ(fn(1, list.data(), out2.data(), 85, nullptr, nullptr, 0, 0), 0);
  EXPECT_FALSE(Exists(out2));
}

// Header bytes the writer must refuse (exit 3) or read safely, never crash on.
TEST(Pdfpack, HostileJpegHeaders) {
  // Appending one char at a time keeps zero bytes, which a string literal without a length would
  // end at.
  auto b = [](std::initializer_list<int> v) {
    std::string s;
    for (int c : v) s.push_back(char(c));
    return s;
  };
  const std::string sof16x16 = b({0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x10, 0x03, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
  // The length 10 is spelled out because the text contains zero bytes; without it the string would
  // stop after "Exif".
  const std::string exifHead = b({0xFF, 0xE1, 0x00, 0x14}) + std::string("Exif\0\0MM\0\x2a", 10);
  struct Case {
    std::string name, bytes;
    int code;
  };
  // A segment's length counts its own two bytes, so 1 is impossible, and subtracting 2 from it
  // without a check would go below zero. That row ends in a good frame header, so the refusal must
  // come from the length.
  const std::vector<Case> cases = {
      {"scan before frame", b({0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02}), 3},
      {"segment length 1", b({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01}) + sof16x16, 3},
      {"segment past the end", b({0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 'E', 'x'}), 3},
      {"arithmetic coding", b({0xFF, 0xD8, 0xFF, 0xC9, 0x00, 0x0B, 0x08, 0x00, 0x10, 0x00, 0x10, 0x01, 1, 0x11, 0}), 3},
      {"12-bit samples", b({0xFF, 0xD8, 0xFF, 0xC1, 0x00, 0x0B, 0x0C, 0x00, 0x10, 0x00, 0x10, 0x01, 1, 0x11, 0}), 3},
      {"zero width", b({0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x10, 0x00, 0x00, 0x01, 1, 0x11, 0}), 3},
      // EXIF directory offset and entry count pointing past the block: read as no density (72 dpi).
      {"bogus EXIF offsets", b({0xFF, 0xD8}) + exifHead + b({0xFF, 0xFF, 0xFF, 0xF0, 0xFF, 0xFF, 0, 0}) + sof16x16, 0},
  };
  TempDir d;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(d / "h.jpeg", c.bytes);
    ::unlink((d / "o.pdf").c_str());
    RunResult r = RunProgram({StageBin("pdfpack"), "0", d / "o.pdf", d / "h.jpeg"}, kSdkEnv);
    // A crash comes back as -1000 minus the signal and a hang as -2000, so neither can pass for 0
    // or 3.
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.code == 0) {
      EXPECT_EQ(PageSizes(d / "o.pdf", 1), (std::vector<std::string>{"16 x 16"}));
    }
  }
}
