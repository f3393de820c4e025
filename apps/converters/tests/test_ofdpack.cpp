// ofdpack through the staged program; the package is read back with unzip.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cvt_test_util.h"

using namespace cvt;

namespace {

// Runs the staged ofdpack as a child process and checks its exit code, its console text, the parts
// of the package it writes and what it leaves on disk. Tests build their images in a fresh
// TempDir, start the program through Pack, then read parts with Part and search them with Has.
// Pack points TMPDIR at the tmp folder inside that TempDir, and ExpectNoLeftovers lists the same
// folder, so its check is about runs started through Pack.
std::string Ofdpack() { return StageBin("ofdpack"); }

// Runs ofdpack from `cwd` with TMPDIR inside the test's own folder.
RunResult Pack(const TempDir& d, std::vector<std::string> args, const std::string& cwd = "") {
  // The program path has to be argv[0]; args is taken by value so that it can be put in front.
  args.insert(args.begin(), Ofdpack());
  ::mkdir((d / "tmp").c_str(), 0700);
  // Relative arguments such as "in/" resolve against this working folder. The result of mkdir is
  // ignored because a second Pack in the same test finds tmp already there.
  return RunProgram(args, {{"TMPDIR", d / "tmp"}}, cwd.empty() ? d.path() : cwd);
}

// With -p unzip writes only the bytes of the part to stdout, so even a JPEG can be compared whole.
// A missing part fails the EXPECT here but lets the calling test go on.
std::string Part(const std::string& zip, const std::string& name) {
  RunResult r = RunProgram({"/usr/bin/unzip", "-p", zip, name});
  EXPECT_EQ(r.code, 0) << name << r.err;
  return r.out;
}

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// The private work folder is gone after every run.
void ExpectNoLeftovers(const TempDir& d) {
  // -A also lists dot files but leaves out "." and "..", so empty output means nothing was left,
  // hidden or not.
  EXPECT_EQ(RunProgram({"/bin/ls", "-A", d / "tmp"}).out, "");
}

}  // namespace

TEST(Ofdpack, FolderOfJpegsBecomesAPackage) {
  TempDir d;
  ::mkdir((d / "in").c_str(), 0755);
  // Density 0 in the header: the -d value decides (2000 x 3000 at 300 dpi).
  MakeJpeg(d / "in/p1.jpeg", {.width = 2000, .height = 3000, .quality = 50, .densityX = 0, .densityY = 0});
  MakeJpeg(d / "in/p2.jpeg", {.width = 1240, .height = 1754, .quality = 50, .densityX = 150, .densityY = 150});
  // A real JPEG with the ending .jpg: it must not be taken as a page, hence the total of 2 below.
  MakeJpeg(d / "in/notes.jpg", {});
  // Read before the run, because a successful run removes the page files from the input folder.
  std::string p1 = ReadFile(d / "in/p1.jpeg");

  RunResult r = Pack(d, {"-d", "300", "-i", "in/", "-o", "out.ofd"});  // relative to the starting folder
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "DPI: 300\nImages Folder: in/\nList File: NULL\nOutput File: out.ofd\n"));
  EXPECT_TRUE(Has(r.out, "Total Pages: 2\nPage0 p1.jpeg 0 \nPage1 p2.jpeg 0 \n"));
  EXPECT_TRUE(Has(r.out, "file(p1.jpeg) dpi 300x300\nfile(p2.jpeg) dpi 150x150\n"));
  EXPECT_TRUE(Has(r.out, "=== zip out.ofd success === \n"));

  std::string zip = d / "out.ofd";
  // -t unpacks each part in memory and compares its checksum, so a damaged archive fails before
  // its texts are looked at.
  RunResult t = RunProgram({"/usr/bin/unzip", "-t", zip});
  EXPECT_EQ(t.code, 0) << t.out;
  std::string ofd = Part(zip, "OFD.xml");
  // rfind with position 0 can match only at the start, so this is a prefix test: no byte may come
  // before the XML declaration.
  EXPECT_EQ(ofd.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ofd:OFD xmlns:ofd=\"http://www.ofdspec.org/2016\" "
                      "DocType=\"OFD\" Version=\"1.0\">\n     <ofd:DocBody>\n         <ofd:DocInfo>\n",
                      0),
            0u)
      << ofd;
  EXPECT_TRUE(Has(ofd, "\n             <ofd:DocID>d2868c74616f4bab95b7564e5c63082c</ofd:DocID>\n"));
  EXPECT_TRUE(Has(ofd, "<ofd:Author>Quorvex</ofd:Author>"));
  EXPECT_TRUE(Has(ofd, "<ofd:Creator>ofdpack</ofd:Creator>"));
  EXPECT_TRUE(Has(ofd, "         <ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot>\n"));

  std::string doc = Part(zip, "Doc_0/Document.xml");
  // Each page uses four IDs: page, layer, image object and image resource. Page 0 has 1 to 4 and
  // page 1 has 5 to 8, so two pages give a maximum of 8.
  EXPECT_TRUE(Has(doc, "        <ofd:MaxUnitID>8</ofd:MaxUnitID>\n"));
  EXPECT_TRUE(Has(doc, "            <ofd:PhysicalBox>0 0 210 297</ofd:PhysicalBox>\n"));
  EXPECT_TRUE(Has(doc, "<ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/>"));
  EXPECT_TRUE(Has(doc, "<ofd:Page ID=\"5\" BaseLoc=\"Pages/Page_1/Content.xml\"/>"));
  std::string res = Part(zip, "Doc_0/DocumentRes.xml");
  EXPECT_TRUE(Has(res, "<ofd:Res xmlns:ofd=\"http://www.ofdspec.org/2016\" BaseLoc=\"Res\">"));
  EXPECT_TRUE(Has(res, "<ofd:MultiMedia ID=\"4\" Type=\"Image\">\n            <ofd:MediaFile>p1.jpeg</ofd:MediaFile>"));
  EXPECT_TRUE(Has(res, "<ofd:MultiMedia ID=\"8\" Type=\"Image\">\n            <ofd:MediaFile>p2.jpeg</ofd:MediaFile>"));
  EXPECT_TRUE(Has(Part(zip, "Doc_0/PublicRes.xml"), "BaseLoc=\"Res\">\n</ofd:Res>"));

  std::string c0 = Part(zip, "Doc_0/Pages/Page_0/Content.xml");
  // In mm: 2000 / 300 x 25.4 = 169.333 and 3000 / 300 x 25.4 = 254.000.
  EXPECT_TRUE(Has(c0, "        <ofd:PhysicalBox>0.000 0.000 169.333 254.000</ofd:PhysicalBox>\n")) << c0;
  // The matrix scales a unit square to the page size, and ResourceID 4 must match the MultiMedia
  // ID of p1.jpeg above.
  EXPECT_TRUE(Has(c0, "<ofd:Layer ID=\"2\" Type=\"Body\">\n            <ofd:ImageObject ID=\"3\" Boundary=\"0.000 "
                      "0.000 169.333 254.000\" ResourceID=\"4\" CTM=\"169.333 0.000 0.000 254.000 0.000 0.000\"/>"))
      << c0;
  std::string c1 = Part(zip, "Doc_0/Pages/Page_1/Content.xml");
  // Here the header's 150 dpi wins over -d 300: 1240 / 150 x 25.4 = 209.973 and 1754 / 150 x 25.4
  // = 297.011.
  EXPECT_TRUE(Has(c1, "Boundary=\"0.000 0.000 209.973 297.011\" ResourceID=\"8\"")) << c1;
  // The image must be stored byte for byte, not encoded again.
  EXPECT_EQ(Part(zip, "Doc_0/Res/p1.jpeg"), p1);

  // The pages were consumed; what was not a page stays.
  EXPECT_FALSE(Exists(d / "in/p1.jpeg"));
  EXPECT_FALSE(Exists(d / "in/p2.jpeg"));
  EXPECT_TRUE(Exists(d / "in/notes.jpg"));
  ExpectNoLeftovers(d);
}

TEST(Ofdpack, ListFileRotationsGiveTheirTransforms) {
  TempDir d;
  ::mkdir((d / "in").c_str(), 0755);
  // 200 x 100 pixels at 100 dpi: w = 50.8 mm, h = 25.4 mm.
  for (const char* n : {"scan1.jpeg", "scan2.jpeg", "scan3.jpeg", "scan4.jpeg", "scan5.jpeg"})
    MakeJpeg(d / "in" + "/" + n, {.width = 200, .height = 100, .densityX = 100, .densityY = 100});
  // The list holds pairs of name and rotation. 45 is no quarter turn, so scan4 is expected to be
  // reported and packed with rotation 0.
  WriteFile(d / "in/list.txt", "scan1.jpeg,90,scan2.jpeg,180,scan3.jpeg,270,scan4.jpeg,45,scan5.jpeg,0\n");
  // The list name is looked up inside the -i folder. -d 10 is refused and replaced by 200, which
  // changes no page here since the headers all carry 100 dpi.
  RunResult r = Pack(d, {"-i", d / "in/", "-l", "list.txt", "-o", d / "out.ofd", "-d", "10"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "Err: Argument invalid, set DPI as default value 200\n"));
  EXPECT_TRUE(Has(r.out, "File list full path(" + d / "in/list.txt" + ")\n"));
  EXPECT_TRUE(Has(r.out, "Page0 scan1.jpeg 90 \nPage1 scan2.jpeg 180 \n"));
  EXPECT_TRUE(Has(r.out, "page3 invalid setting. rotate 0\n"));
  struct Case {
    int page;
    std::string box, ctm;
  };
  // A CTM "a b c d e f" maps (x, y) to (ax + cy + e, bx + dy + f). For 90 degrees that is (25.4 -
  // 25.4y, 50.8x): corner (0,0) goes to (25.4, 0) and (1,1) to (0, 50.8), so the unit square fills
  // the 25.4 x 50.8 box exactly. Quarter turns swap the sides of the box; 180 keeps them and moves
  // the origin to the far corner.
  const std::vector<Case> cases = {
      {0, "0.000 0.000 25.400 50.800", "0.000 50.800 -25.400 0.000 25.400 0.000"},
      {1, "0.000 0.000 50.800 25.400", "-50.800 0.000 0.000 -25.400 50.800 25.400"},
      {2, "0.000 0.000 25.400 50.800", "0.000 -50.800 25.400 0.000 0.000 50.800"},
      {3, "0.000 0.000 50.800 25.400", "50.800 0.000 0.000 25.400 0.000 0.000"},
      {4, "0.000 0.000 50.800 25.400", "50.800 0.000 0.000 25.400 0.000 0.000"},
  };
  for (const auto& c : cases) {
    std::string x = Part(d / "out.ofd", "Doc_0/Pages/Page_" + std::to_string(c.page) + "/Content.xml");
    EXPECT_TRUE(Has(x, "<ofd:PhysicalBox>" + c.box + "</ofd:PhysicalBox>")) << c.page << x;
    EXPECT_TRUE(Has(x, "Boundary=\"" + c.box + "\"")) << c.page;
    EXPECT_TRUE(Has(x, "CTM=\"" + c.ctm + "\"")) << c.page << x;
  }
  // Five pages with four IDs each.
  EXPECT_TRUE(Has(Part(d / "out.ofd", "Doc_0/Document.xml"), "<ofd:MaxUnitID>20</ofd:MaxUnitID>"));
  // The list lies in the input folder but is no page, so it is not consumed.
  EXPECT_TRUE(Exists(d / "in/list.txt"));
  ExpectNoLeftovers(d);
}

TEST(Ofdpack, OutputPathIsOnlyAPathAndASecondRunUpdatesIt) {
  TempDir d;
  ::mkdir((d / "in").c_str(), 0755);
  MakeJpeg(d / "in/first.jpeg", {});
  // If a shell ever saw this path, the ";" and "$( )" would run touch. The working folder is the
  // test folder, so the files it made would show up there.
  const std::string out = d / "my doc;touch pwned $(touch pwned2).ofd";
  ASSERT_EQ(Pack(d, {"-i", d / "in", "-o", out}).code, 0);  // no trailing slash needed
  MakeJpeg(d / "in/second.jpeg", {});
  // The first run consumed first.jpeg, so only second.jpeg is in the folder now. Finding both
  // names afterwards shows that the existing package was added to and not replaced.
  RunResult r = Pack(d, {"-i", d / "in", "-o", out});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_FALSE(Exists(d / "pwned"));
  EXPECT_FALSE(Exists(d / "pwned2"));
  // -Z1 prints one bare name per line, which is why the pieces below end in a newline.
  RunResult list = RunProgram({"/usr/bin/unzip", "-Z1", out});
  EXPECT_TRUE(Has(list.out, "Doc_0/Res/first.jpeg\n"));
  EXPECT_TRUE(Has(list.out, "Doc_0/Res/second.jpeg\n"));
  ExpectNoLeftovers(d);
}

// One failing command line: name labels the trace, and says is a piece of text expected on stdout
// or stderr.
struct ExitCase {
  std::string name;
  std::vector<std::string> args;  // "@" stands for the test folder
  int code;
  std::string says;
};

TEST(Ofdpack, ExitCodesLeaveTheInputUntouched) {
  const std::string longValue(64, 'x');
  // The rows share one folder, so a row that changed the input would disturb the rows after it;
  // the listing check in the loop guards against that.
  const std::vector<ExitCase> cases = {
      {"no arguments", {}, 2, "No -i argument exit error code: ERR_ARG_INVALID"},
      {"unknown option", {"-x", "-i", "@/in/", "-o", "@/o.ofd"}, 2, "Invalid argument -?\nArgument Invalid exit"},
      {"value missing", {"-i", "@/in/", "-o"}, 2, "Invalid argument -?"},
      {"no -o", {"-i", "@/in/"}, 2, "No -d argument DPI set as default value 200\nNo -o argument exit error code"},
      {"value too long", {"-i", "@/in/", "-o", longValue}, 2, "Argument Invalid exit"},
      {"missing folder", {"-i", "@/nowhere/", "-o", "@/o.ofd"}, 4, "opendir"},
      {"folder is a file", {"-i", "@/in/a.jpeg", "-o", "@/o.ofd"}, 231, "opendir"},
      {"missing list", {"-i", "@/in/", "-l", "nolist.txt", "-o", "@/o.ofd"}, 5, "fopen"},
      {"list without pair", {"-i", "@/in/", "-l", "nopair.txt", "-o", "@/o.ofd"}, 7, "jpegNumber = 0, list file content error."},
      {"list too long", {"-i", "@/in/", "-l", "huge.txt", "-o", "@/o.ofd"}, 8, "jpegNumber exceed max page number limit."},
      {"short name", {"-i", "@/in/", "-l", "short.txt", "-o", "@/o.ofd"}, 7, "get_scan_info fail error code(7)"},
      {"name leaves folder", {"-i", "@/in/", "-l", "escape.txt", "-o", "@/o.ofd"}, 7, "get_scan_info fail error code(7)"},
      {"missing image", {"-i", "@/in/", "-l", "missing.txt", "-o", "@/o.ofd"}, 17, "Err: move image"},
      {"no jpeg in folder", {"-i", "@/other/", "-o", "@/o.ofd"}, 10, "No image exit error code: ERR_NO_IMAGE_IN_IMG_FOLDER"},
      {"empty folder", {"-i", "@/empty/", "-o", "@/o.ofd"}, 10, "No image in image folder"},
      {"zip fails", {"-i", "@/in/", "-o", "@/no/such/dir/o.ofd"}, 19, "zip"},
  };
  TempDir d;
  // "nowhere" and "no/such/dir" are left out on purpose, as two rows need them to be absent.
  for (const char* sub : {"in", "other", "empty"}) ::mkdir((d / sub).c_str(), 0755);
  MakeJpeg(d / "in/a.jpeg", {});
  MakeJpeg(d / "in/page2.jpeg", {});
  WriteFile(d / "other/a.jpg", "x");
  WriteFile(d / "other/b.png", "x");
  // A name without a comma and a rotation makes no pair, so the page count stays 0.
  WriteFile(d / "in/nopair.txt", "a.jpeg\n");
  // Builds 1000 pairs. Only page2.jpeg among them exists, so expecting code 8 and not 17 also
  // requires the count to be checked before the images are moved.
  WriteFile(d / "in/huge.txt", [] {
    std::string s;
    for (int i = 0; i < 1000; ++i) s += "page" + std::to_string(i) + ".jpeg,0,";
    return s;
  }());
  // The bad name stands second, so one valid pair before it must not save the list.
  WriteFile(d / "in/short.txt", "page2.jpeg,0,a.jpg,0\n");
  WriteFile(d / "in/escape.txt", "../../etc/x.jpeg,0\n");
  // The good name comes first: the run fails at gone.jpeg, and page2.jpeg must still be in its
  // place afterwards.
  WriteFile(d / "in/missing.txt", "page2.jpeg,0,gone.jpeg,0\n");
  // Taken after the last fixture is written. The long listing holds names, sizes, modes and times,
  // so it shows more than a missing file.
  const std::string before = RunProgram({"/bin/ls", "-lR", d / "in"}).out;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args;
    for (std::string a : c.args) {
      // Only a leading "@" is replaced: "@/in/" becomes the test folder followed by "/in/".
      if (a.rfind("@", 0) == 0) a = d.path() + a.substr(1);
      args.push_back(a);
    }
    RunResult r = Pack(d, args);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    // Both streams are joined because a row does not say which of them carries its message.
    EXPECT_TRUE(Has(r.out + r.err, c.says)) << r.out << r.err;
    EXPECT_EQ(RunProgram({"/bin/ls", "-lR", d / "in"}).out, before);
    EXPECT_FALSE(Exists(d / "o.ofd"));
    ExpectNoLeftovers(d);
  }
}

// -h does not end the run: usage is printed first, then the missing -i gives the usual exit code
// 2.
TEST(Ofdpack, HelpIsPrintedAndParsingGoesOn) {
  TempDir d;
  RunResult r = Pack(d, {"-h"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out.rfind("Usage: ofdpack [OPTION]... [VALUE]...\nConvert Images to OFD\n\t-d\tImage dpi\n\t-i\tInput "
                        "path\n\t-l\tFile list\n\t-o\tOutput file full path\n",
                        0),
            0u)
      << r.out;
  EXPECT_TRUE(Has(r.out, "No -i argument exit error code: ERR_ARG_INVALID"));
}

// Page sizes come from the header whatever its layout: EXIF instead of JFIF,
// progressive frames, densities in dots per cm, or none at all.
TEST(Ofdpack, PageSizeFromEveryHeaderLayout) {
  struct Case {
    std::string name;
    JpegSpec spec;
    std::string box;
  };
  // 300 x 600 pixels; -d 100 for pages whose header gives no usable density.
  const std::vector<Case> cases = {
      {"exifonly.jpeg", {.width = 300, .height = 600, .jfifUnits = -1, .exifDpi = 150, .progressive = true},
       "0.000 0.000 50.800 101.600"},
      {"percm.jpeg", {.width = 300, .height = 600, .jfifUnits = 2, .densityX = 118, .densityY = 118},
       "0.000 0.000 25.400 50.800"},
      {"aspect.jpeg", {.width = 300, .height = 600, .jfifUnits = 0, .densityX = 1, .densityY = 1},
       "0.000 0.000 76.200 152.400"},
      {"plain.jpeg", {.width = 300, .height = 600, .jfifUnits = -1}, "0.000 0.000 76.200 152.400"},
  };
  TempDir d;
  ::mkdir((d / "in").c_str(), 0755);
  std::string list;
  for (const auto& c : cases) {
    MakeJpeg(d / "in/" + c.name, c.spec);
    // The list ends in a comma, which must not produce an extra page.
    list += c.name + ",0,";
  }
  WriteFile(d / "in/pages.lst", list);
  // It is not in the list, so the first run leaves it alone. That run consumes the four listed
  // files, which makes this one the only page, Page_0, of the second run.
  WriteFile(d / "in/tiny.jpeg", "\xFF\xD8\xFF");  // too short to hold a frame header
  RunResult r = Pack(d, {"-d", "100", "-i", d / "in", "-l", "pages.lst", "-o", d / "o.ofd"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // Page numbers follow the order of the list, not the order of the names.
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string x = Part(d / "o.ofd", "Doc_0/Pages/Page_" + std::to_string(i) + "/Content.xml");
    EXPECT_TRUE(Has(x, "<ofd:PhysicalBox>" + cases[i].box + "</ofd:PhysicalBox>")) << cases[i].name << x;
  }
  // A file too short for its header is packed with a 0 x 0 page, nothing read past its end.
  r = Pack(d, {"-i", d / "in", "-o", d / "t.ofd"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(Has(Part(d / "t.ofd", "Doc_0/Pages/Page_0/Content.xml"), "<ofd:PhysicalBox>0.000 0.000 0.000 0.000<"));
}
