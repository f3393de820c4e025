// ofdpack: a folder of JPEG page images to one OFD package.
//   ParseOptions   command line (-d -i -l -o -h)
//   GetScanInfo    page list from a list file or from the folder
//   Write*Xml      the package's XML parts, from fixed templates
//   ReadPageInfo   page size from the JPEG header (no decoding)
//   RunZip         packs the tree with the zip command (no shell)
// The package is built in a private temporary folder. The input images are
// linked (or copied) into it and removed only after the archive was written,
// so a failure leaves the input as it was.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <getopt.h>
#include <glob.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "rasterpdf/jpeg_header.h"

namespace {

// Turns a set of JPEG pages into an OFD package, then deletes the input images. Run gathers a
// vector of PageRec from the list or the folder, and a page's index in it fixes its XML IDs and
// its Page_N folder. Input and output paths are made absolute before WorkDir changes the current
// directory, because the package parts are written by relative path. Images must be placed and
// measured before their Content.xml is written, since the page box comes from the measured size.
// The codes here become the process exit status.
enum ExitCode {
  kOk = 0,
  kArgInvalid = 2,
  kNoFolder = 4,
  kListOpen = 5,
  kListEmpty = 7,
  kTooMany = 8,
  kScanFail = 9,
  kNoImage = 10,
  kOfdXml = 11,
  kDocumentXml = 12,
  kDocumentResXml = 13,
  kPublicResXml = 14,
  kContentXml = 15,
  kMkdir = 16,
  kMoveImage = 17,
  kOpenImage = 18,
  kZip = 19,
  kFolderOpen = 999,
};

constexpr size_t kArgMax = 64;      // -i, -l, -o values with their NUL
// A folder of 63 characters, an added slash and a list name of 63 make 127, which with the NUL is
// exactly 128.
constexpr size_t kPathMax = 128;    // folder + list file name
constexpr size_t kNameMax = 20;     // image name with its NUL
constexpr size_t kLineMax = 20000;  // first line of the list file
constexpr int kMaxListPages = 999;
// scandir also returns "." and "..", so 1003 entries are 1001 real names; Run applies kMaxPages to
// the names that were kept.
constexpr int kMaxEntries = 1003;
constexpr int kMaxPages = 1000;
constexpr int kDefaultDpi = 200;
constexpr const char* kNs = "http://www.ofdspec.org/2016";
constexpr const char* kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// GetScanInfo fills name and rotation, ReadPageInfo fills the resolution, pixel and millimetre
// fields, and ContentXml needs rotation and the millimetre size together.
struct PageRec {
  std::string name;
  int rotation = 0;
  int dpiX = 0, dpiY = 0;
  int pixelW = 0, pixelH = 0;
  float mmW = 0, mmH = 0;
};

// A dpi of 0 means that -d was not given, as the parser stores only values from 50 to 3000. The
// invalid flag lets parsing run on, so that several bad options are each reported before Run gives
// up.
struct Options {
  int dpi = 0;
  bool invalid = false;
  std::string folder, list, output;
  bool haveFolder = false, haveList = false, haveOutput = false;
};

// Must be called before WorkDir::Create changes the current directory. If getcwd fails, relative
// paths are taken from the root.
std::string StartDir() {
  std::vector<char> b(4096);
  if (!getcwd(b.data(), b.size())) return "/";
  return b.data();
}

// The size test avoids a double slash when the base is the root: "/" and "a" give "/a", while
// "/home" and "a" give "/home/a".
std::string Absolute(const std::string& p, const std::string& base) {
  if (!p.empty() && p[0] == '/') return p;
  return base + (base.size() > 1 ? "/" : "") + p;
}

// Works one character at a time on the source string, so the ampersands it inserts are not escaped
// again. Without it an image name containing an ampersand would make DocumentRes.xml malformed.
std::string XmlEscape(const std::string& s) {
  std::string r;
  for (char c : s) {
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '"': r += "&quot;"; break;
      case '\'': r += "&apos;"; break;
      default: r += c;
    }
  }
  return r;
}

// Gives the millimetre values and matrix entries in the XML a fixed form, so 215.9 becomes
// 215.900.
std::string Fmt3(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.3f", v);
  return b;
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // The close runs first, so the file is closed even after a short write. Its result counts
  // because buffered text may reach the disk only then, and a full disk can show up this late.
  return std::fclose(f) == 0 && ok;
}

void PrintHelp() {
  std::printf("Usage: ofdpack [OPTION]... [VALUE]...\n");
  std::printf("Convert Images to OFD\n");
  std::printf("\t-d\tImage dpi\n");
  std::printf("\t-i\tInput path\n");
  std::printf("\t-l\tFile list\n");
  std::printf("\t-o\tOutput file full path\n");
}

// Returns -1 to go on, else the exit code.
int ParseOptions(int argc, char** argv, Options& o) {
  // Silences getopt's own messages; the default case below prints its own instead.
  opterr = 0;
  int c;
  while ((c = getopt(argc, argv, "d:i:l:o:h::")) != -1) {
    switch (c) {
      case 'd': {
        char* end = nullptr;
        errno = 0;
        long v = std::strtol(optarg, &end, 10);
        // Rejects overflow, an empty number, trailing characters such as "200x" and values outside
        // 50 to 3000. A bad resolution is not fatal: it falls back to 200 and parsing goes on.
        if (errno || end == optarg || *end || v < 50 || v > 3000) {
          std::printf("Err: Argument invalid, set DPI as default value 200\n");
          o.dpi = kDefaultDpi;
        } else {
          o.dpi = int(v);
        }
        break;
      }
      case 'i': {
        if (std::strlen(optarg) >= kArgMax) {
          std::fprintf(stderr, "-i value longer than %zu bytes\n", kArgMax - 1);
          o.invalid = true;
          break;
        }
        DIR* d = opendir(optarg);
        if (!d) {
          int e = errno;
          std::fprintf(stderr, "opendir: %s\n", std::strerror(e));
          // A missing folder has its own code, and other reasons, such as no permission, give 999.
          // An exit status keeps only the low eight bits, so a calling process sees 999 as 231.
          return e == ENOENT ? kNoFolder : kFolderOpen;
        }
        closedir(d);
        o.folder = optarg;
        o.haveFolder = true;
        break;
      }
      case 'l':
      case 'o':
        if (std::strlen(optarg) >= kArgMax) {
          std::fprintf(stderr, "-%c value longer than %zu bytes\n", c, kArgMax - 1);
          o.invalid = true;
        } else if (c == 'l') {
          o.list = optarg;
          o.haveList = true;
        } else {
          o.output = optarg;
          o.haveOutput = true;
        }
        break;
      // Help does not stop the program. With -h alone, Run goes on to find no -i value and returns
      // kArgInvalid.
      case 'h':
        PrintHelp();
        break;
      default:
        std::printf("Invalid argument -%c\n", '?');
        o.invalid = true;
        break;
    }
  }
  return -1;
}

// A page name is a plain file name inside the folder that fits the page record.
int CheckName(const std::string& name, int index) {
  // The limit counts the NUL, so 19 characters is the longest name accepted.
  if (name.size() >= kNameMax) {
    std::fprintf(stderr, "page%d image name too long: %s\n", index, name.c_str());
    return kTooMany;
  }
  // The name is appended both to the input folder and to Doc_0/Res/, so a slash or a dot name
  // would lead to a different place than an entry of those folders.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    std::fprintf(stderr, "page%d has no image name, list file content error.\n", index);
    return kListEmpty;
  }
  return 0;
}

// Fills pages in page order, either from name and rotation pairs in the list file or from the
// sorted folder. A nonzero return is an exit code, and the caller must then not use pages, which
// may be partly filled.
int GetScanInfo(const Options& o, const std::string& folder, std::vector<PageRec>& pages) {
  if (o.haveList) {
    std::FILE* f = std::fopen((folder + o.list).c_str(), "r");
    if (!f) {
      std::printf("open file(%s) fail\n", (folder + o.list).c_str());
      return kListOpen;
    }
    long commas = 0;
    for (int ch; (ch = std::fgetc(f)) != EOF;)
      if (ch == ',') ++commas;
    // A list alternates name and rotation, so "page01.jpeg,0,page02.jpeg,90" has 3 commas and
    // gives 2 pages. A trailing comma makes 4, and 5 / 2 is still 2. A lone name without a comma
    // counts as no page.
    long count = (commas + 1) / 2;  // the 1st, 3rd, 5th ... comma
    if (count == 0) {
      std::fclose(f);
      std::printf("jpegNumber = 0, list file content error.\n");
      return kListEmpty;
    }
    if (count > kMaxListPages) {
      std::fclose(f);
      std::printf("jpegNumber exceed max page number limit.\n");
      return kTooMany;
    }
    std::rewind(f);
    std::vector<char> line(kLineMax, '\0');
    // The commas were counted over the whole file, but names come from the first line only, up to
    // 19,999 characters. When the count asks for more names than this line holds, the extra pages
    // get an empty name, and CheckName refuses the list.
    if (!std::fgets(line.data(), int(line.size()), f)) line[0] = '\0';
    std::fclose(f);
    std::string s(line.data());
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    std::vector<std::string> fields;
    // Splits at each comma and keeps empty fields, so that even positions stay names and odd
    // positions stay rotations.
    for (size_t start = 0;;) {
      size_t comma = s.find(',', start);
      fields.push_back(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    pages.resize(size_t(count));
    for (long k = 0; k < count; ++k) {
      PageRec& p = pages[size_t(k)];
      std::string name = size_t(2 * k) < fields.size() ? fields[size_t(2 * k)] : "";
      // Names of five characters or fewer are not taken; such a page is refused
      // rather than letting an empty name stand for the whole folder.
      if (name.size() <= 5) name.clear();
      if (int rc = CheckName(name, int(k))) return rc;
      p.name = name;
      // A missing or non-numeric rotation is 0. Other odd values pass here and are reset by Run
      // just before the page is written.
      if (size_t(2 * k + 1) < fields.size()) p.rotation = int(std::strtol(fields[size_t(2 * k + 1)].c_str(), nullptr, 10));
    }
  } else {
    dirent** list = nullptr;
    // The sort order becomes the page order. It compares text, not numbers, so page10.jpeg comes
    // before page2.jpeg.
    int n = scandir(folder.c_str(), &list, nullptr, alphasort);
    if (n < 0) {
      std::fprintf(stderr, "scandir: %s\n", std::strerror(errno));
      return kScanFail;
    }
    int rc = 0;
    // The entries "." and ".." are counted, so fewer than three means an empty folder. A folder
    // that has files but no matching name passes here and is caught by Run through the empty
    // vector.
    if (n < 3) {
      std::printf("No image in image folder\n");
      rc = kNoImage;
    } else if (n > kMaxEntries) {
      std::printf("Image number exceed max image limit\n");
      rc = kTooMany;
    }
    // Runs to the end even after an error, because each entry was allocated by scandir and has to
    // be freed.
    for (int i = 0; i < n; ++i) {
      std::string name = list[i]->d_name;
      // The text may stand anywhere in the name and case matters: "a.jpeg.bak" is taken, "a.jpg"
      // and "a.JPEG" are not.
      if (!rc && name.find(".jpeg") != std::string::npos) {
        rc = CheckName(name, int(pages.size()));
        PageRec p;
        p.name = name;
        pages.push_back(p);
      }
      std::free(list[i]);
    }
    std::free(list);
    if (rc) return rc;
  }
  std::printf("Total Pages: %zu\n", pages.size());
  for (size_t i = 0; i < pages.size(); ++i) std::printf("Page%zu %s %d \n", i, pages[i].name.c_str(), pages[i].rotation);
  return 0;
}

std::string Today() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char b[32];
  // tm_year counts from 1900 and tm_mon from 0, so a tm_mon of 2 prints as 03.
  std::snprintf(b, sizeof b, "%d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return b;
}

std::string OfdXml() {
  std::string d = Today();
  std::string s = kXmlHead;
  s += std::string("<ofd:OFD xmlns:ofd=\"") + kNs + "\" DocType=\"OFD\" Version=\"1.0\">\n";
  s += "     <ofd:DocBody>\n";
  s += "         <ofd:DocInfo>\n";
  s += "             <ofd:DocID>d2868c74616f4bab95b7564e5c63082c</ofd:DocID>\n";
  s += "             <ofd:Title></ofd:Title>\n";
  s += "             <ofd:Author>Quorvex</ofd:Author>\n";
  s += "             <ofd:Subject></ofd:Subject>\n";
  s += "             <ofd:Abstract></ofd:Abstract>\n";
  s += "             <ofd:CreationDate>" + d + "</ofd:CreationDate>\n";
  s += "             <ofd:ModDate>" + d + "</ofd:ModDate>\n";
  s += "             <ofd:DocUsage></ofd:DocUsage>\n";
  s += "             <ofd:Creator>ofdpack</ofd:Creator>\n";
  s += "             <ofd:CreatorVersion>1.0</ofd:CreatorVersion>\n";
  s += "         </ofd:DocInfo>\n";
  // This path must match the place where Run writes Document.xml.
  s += "         <ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot>\n";
  s += "     </ofd:DocBody>\n";
  s += "</ofd:OFD>\n";
  return s;
}

// Each page owns four consecutive IDs: 4i+1 for the page, 4i+2 for its layer, 4i+3 for the image
// object and 4i+4 for the image resource. Two pages use 1 to 8, which is why MaxUnitID is four
// times the page count. DocumentResXml and ContentXml follow the same scheme, so a change has to
// be made in all three.
std::string DocumentXml(const std::vector<PageRec>& pages) {
  std::string s = kXmlHead;
  s += std::string("<ofd:Document xmlns:ofd=\"") + kNs + "\">\n";
  s += "    <ofd:CommonData>\n";
  s += "        <ofd:MaxUnitID>" + std::to_string(pages.size() * 4) + "</ofd:MaxUnitID>\n";
  s += "        <ofd:PageArea>\n";
  // Default page area in millimetres, the size of A4; each Content.xml states its own box from the
  // image size.
  s += "            <ofd:PhysicalBox>0 0 210 297</ofd:PhysicalBox>\n";
  s += "        </ofd:PageArea>\n";
  s += "        <ofd:PublicRes>PublicRes.xml</ofd:PublicRes>\n";
  s += "        <ofd:DocumentRes>DocumentRes.xml</ofd:DocumentRes>\n";
  s += "    </ofd:CommonData>\n";
  s += "    <ofd:Pages>\n";
  for (size_t i = 0; i < pages.size(); ++i)
    s += "        <ofd:Page ID=\"" + std::to_string(1 + 4 * i) + "\" BaseLoc=\"Pages/Page_" + std::to_string(i) +
         "/Content.xml\"/>\n";
  s += "    </ofd:Pages>\n";
  s += "</ofd:Document>\n";
  return s;
}

std::string DocumentResXml(const std::vector<PageRec>& pages) {
  std::string s = kXmlHead;
  s += std::string("<ofd:Res xmlns:ofd=\"") + kNs + "\" BaseLoc=\"Res\">\n";
  s += "    <ofd:MultiMedias>\n";
  for (size_t i = 0; i < pages.size(); ++i) {
    // ContentXml refers to this ID as ResourceID. The file name below is relative to the Res base
    // folder, where Run places the images.
    s += "        <ofd:MultiMedia ID=\"" + std::to_string(4 * i + 4) + "\" Type=\"Image\">\n";
    s += "            <ofd:MediaFile>" + XmlEscape(pages[i].name) + "</ofd:MediaFile>\n";
    s += "        </ofd:MultiMedia>\n";
  }
  s += "    </ofd:MultiMedias>\n";
  s += "</ofd:Res>\n";
  return s;
}

// An empty resource part, written because Document.xml names PublicRes.xml.
std::string PublicResXml() {
  return std::string(kXmlHead) + "<ofd:Res xmlns:ofd=\"" + kNs + "\" BaseLoc=\"Res\">\n</ofd:Res>\n";
}

// The matrix stretches the unit square of the image over the page, and the page box swaps its
// sides for 90 and 270. The translation entries bring the turned image back into the box. For
// w=210, h=297 and rotation 90 the box is 297 by 210 and the matrix is 0 210 -297 0 297 0, so
// corner (0,0) lands at (297,0) and corner (1,1) at (0,210).
std::string ContentXml(const PageRec& p, size_t i) {
  const double w = p.mmW, h = p.mmH;
  double W = w, H = h, ctm[6] = {w, 0, 0, h, 0, 0};
  switch (p.rotation) {
    case 90: W = h; H = w; ctm[0] = 0; ctm[1] = w; ctm[2] = -h; ctm[3] = 0; ctm[4] = h; ctm[5] = 0; break;
    case 180: ctm[0] = -w; ctm[1] = 0; ctm[2] = 0; ctm[3] = -h; ctm[4] = w; ctm[5] = h; break;
    case 270: W = h; H = w; ctm[0] = 0; ctm[1] = -w; ctm[2] = h; ctm[3] = 0; ctm[4] = 0; ctm[5] = w; break;
    default: break;
  }
  std::string box = Fmt3(0) + " " + Fmt3(0) + " " + Fmt3(W) + " " + Fmt3(H);
  std::string m;
  for (int k = 0; k < 6; ++k) {
    if (k) m += ' ';
    m += Fmt3(ctm[k] == 0 ? 0.0 : ctm[k]);  // no "-0.000"
  }
  std::string s = kXmlHead;
  s += std::string("<ofd:Page xmlns:ofd=\"") + kNs + "\">\n";
  s += "    <ofd:Area>\n";
  s += "        <ofd:PhysicalBox>" + box + "</ofd:PhysicalBox>\n";
  s += "    </ofd:Area>\n";
  s += "    <ofd:Content>\n";
  s += "        <ofd:Layer ID=\"" + std::to_string(4 * i + 2) + "\" Type=\"Body\">\n";
  s += "            <ofd:ImageObject ID=\"" + std::to_string(4 * i + 3) + "\" Boundary=\"" + box + "\" ResourceID=\"" +
       std::to_string(4 * i + 4) + "\" CTM=\"" + m + "\"/>\n";
  s += "        </ofd:Layer>\n";
  s += "    </ofd:Content>\n";
  s += "</ofd:Page>\n";
  return s;
}

// Copies only regular files and returns false on any failure, leaving no partial target behind.
bool CopyFile(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    return false;
  }
  // O_EXCL makes the copy fail when the target name exists, so one page's image cannot overwrite
  // another's.
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) {
    close(in);
    return false;
  }
  std::vector<char> b(1 << 16);
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, b.data(), b.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    // write may accept fewer bytes than asked, so the rest is offered again from the current
    // offset. An interrupted call is simply repeated.
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t w = write(out, b.data() + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ok = false;
      else done += w;
    }
    if (!ok) break;
  }
  close(in);
  // Close comes first in the expression so that the descriptor is released even when ok is already
  // false.
  ok = close(out) == 0 && ok;
  if (!ok) unlink(to.c_str());
  return ok;
}

// The page enters the tree as a second name of the same file (or a copy);
// the input name stays until the archive is written.
bool PlaceImage(const std::string& from, const std::string& to) {
  struct stat st;
  if (stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // A hard link costs no copying but works only within one file system, so images on a different
  // one from the temporary folder are copied. A list that names the same image twice fails both
  // ways, as the target already exists, and Run ends with kMoveImage.
  if (link(from.c_str(), to.c_str()) == 0) return true;
  return CopyFile(from, to);
}

// Works out the page size in millimetres from pixels and resolution. The header's density is
// preferred, and the dpi argument is the fallback for each axis separately.
int ReadPageInfo(const std::string& path, PageRec& p, int dpi) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    std::printf("Open image %s fail\n", path.c_str());
    return kOpenImage;
  }
  rasterpdf::JpegHeader h;
  if (rasterpdf::ReadJpegHeader(f, h)) {
    p.pixelW = h.width;
    p.pixelH = h.height;
  }
  std::fclose(f);
  double dx = h.jfifUnits >= 0 ? h.jfifX : h.dpiX, dy = h.jfifUnits >= 0 ? h.jfifY : h.dpiY;
  // Unit 2 is dots per centimetre: 79 becomes 200.66 and rounds to 201 dpi.
  if (h.jfifUnits == 2) {
    dx *= 2.54;
    dy *= 2.54;
  }
  p.dpiX = int(dx + 0.5);
  p.dpiY = int(dy + 0.5);
  // A JFIF density can be a bare aspect ratio such as 1 by 1. That falls outside the range, so the
  // resolution from the command line is used.
  if (p.dpiX < 50 || p.dpiX > 3000) p.dpiX = dpi;
  if (p.dpiY < 50 || p.dpiY > 3000) p.dpiY = dpi;
  std::printf("file(%s) dpi %dx%d\n", p.name.c_str(), p.dpiX, p.dpiY);
  // 1654 pixels at 200 dpi are 8.27 inches, or about 210.06 mm.
  p.mmW = float(double(float(p.pixelW) / float(p.dpiX)) * 25.4);
  p.mmH = float(double(float(p.pixelH) / float(p.dpiY)) * 25.4);
  return 0;
}

// Must run with the work folder as current directory, so that the archive holds relative names
// such as Doc_0/Document.xml. Returns zip's exit code, or -1 if it could not be started or was
// ended by a signal.
int RunZip(const std::string& output) {
  glob_t g{};
  std::vector<std::string> args = {"zip", "-r", output};
  // No shell is there to expand the pattern, so glob does it; -r then makes zip descend into Pages
  // and Res.
  if (glob("Doc_0/*", 0, nullptr, &g) == 0) {
    for (size_t i = 0; i < g.gl_pathc; ++i) args.push_back(g.gl_pathv[i]);
  }
  globfree(&g);
  args.push_back("OFD.xml");
  std::vector<char*> argv;
  // The pointers refer to the strings inside args, so args must not change from here until the
  // exec.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Pushes out our own buffered text first, so that it appears ahead of what zip prints to the
  // same streams.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    execvp("zip", argv.data());
    // Reached only when zip could not be executed. _exit leaves the stdio buffers copied from the
    // parent alone, and the parent sees 127 as a failed zip.
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// remove handles both files and empty directories; a nonzero result stops the nftw walk.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// Owns the private work folder and removes it on every way out.
class WorkDir {
 public:
  bool Create() {
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/ofdpack.XXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs a writable, NUL-terminated
    // buffer.
    std::vector<char> b(tmpl.begin(), tmpl.end());
    b.push_back('\0');
    if (!mkdtemp(b.data())) return false;
    // Stored before chdir, so the destructor removes the folder even when entering it fails.
    path_ = b.data();
    return chdir(path_.c_str()) == 0;
  }
  ~WorkDir() {
    if (path_.empty()) return;
    if (chdir("/") == 0) {
    }
    // FTW_DEPTH visits contents before their directory, which must be empty to be removed.
    // FTW_PHYS keeps the walk from following symbolic links. Linked images lose only their second
    // name here, so the input files remain after a failure.
    nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }

 private:
  std::string path_;
};

int Run(int argc, char** argv) {
  const std::string start = StartDir();
  Options o;
  if (int rc = ParseOptions(argc, argv, o); rc >= 0) return rc;
  if (o.invalid) {
    std::printf("Argument Invalid exit error code: ERR_ARG_INVALID\n");
    return kArgInvalid;
  }
  if (o.dpi == 0) {
    std::printf("No -d argument DPI set as default value 200\n");
    o.dpi = kDefaultDpi;
  }
  if (!o.haveFolder) {
    std::printf("No -i argument exit error code: ERR_ARG_INVALID\n");
    return kArgInvalid;
  }
  if (!o.haveOutput) {
    std::printf("No -o argument exit error code: ERR_ARG_INVALID\n");
    return kArgInvalid;
  }
  std::printf("\n==============================\n");
  std::printf("DPI: %d\n", o.dpi);
  std::printf("Images Folder: %s\n", o.folder.c_str());
  if (o.haveList) std::printf("List File: %s\n", o.list.c_str());
  else std::printf("List File: NULL\n");
  std::printf("Output File: %s\n", o.output.c_str());
  std::printf("===============================\n");

  // Relative paths mean the folder the program was started from.
  std::string folder = o.folder;
  // The folder is not empty here, because opendir refuses an empty path during parsing.
  if (folder.back() != '/') folder += '/';
  if (o.haveList) {
    std::string listPath = folder + o.list;
    if (listPath.size() >= kPathMax) {
      std::fprintf(stderr, "list file path longer than %zu bytes\n", kPathMax - 1);
      return kListOpen;
    }
    std::printf("File list full path(%s)\n", listPath.c_str());
    // Only a trial open, so that an unreadable list is reported with its system error before any
    // scanning; GetScanInfo opens the file again.
    std::FILE* f = std::fopen(Absolute(listPath, start).c_str(), "r");
    if (!f) {
      std::fprintf(stderr, "fopen: %s\n", std::strerror(errno));
      return kListOpen;
    }
    std::fclose(f);
  }
  // Both paths have to be made absolute before work.Create() below, after which a relative path
  // would refer to the work folder.
  folder = Absolute(folder, start);
  const std::string output = Absolute(o.output, start);

  std::vector<PageRec> pages;
  if (int rc = GetScanInfo(o, folder, pages)) {
    std::printf("get_scan_info fail error code(%d)\n", rc);
    return rc;
  }
  // Folder mode can let 1001 names through its entry limit, and this check stops them.
  if (pages.size() > size_t(kMaxPages)) {
    std::printf("total pages exceed MAX_PAGE limitation !!\n");
    return kTooMany;
  }
  if (pages.empty()) {
    std::printf("No image exit error code: ERR_NO_IMAGE_IN_IMG_FOLDER\n");
    return kNoImage;
  }

  // From here on each return runs the destructor, which deletes the half-built package.
  WorkDir work;
  if (!work.Create()) {
    std::fprintf(stderr, "mkdir: %s\n", std::strerror(errno));
    return kMkdir;
  }
  auto mk = [](const char* d) {
    if (mkdir(d, 0777) == 0) return true;
    std::fprintf(stderr, "mkdir: %s\n", std::strerror(errno));
    return false;
  };
  if (!WriteFile("OFD.xml", OfdXml())) {
    std::printf("Create OFD.XML fail\n");
    return kOfdXml;
  }
  if (!mk("Doc_0")) return kMkdir;
  if (!WriteFile("Doc_0/Document.xml", DocumentXml(pages))) {
    std::printf("Create Document.xml fail\n");
    return kDocumentXml;
  }
  if (!WriteFile("Doc_0/DocumentRes.xml", DocumentResXml(pages))) {
    std::printf("Create DocumentRes.xml fail\n");
    return kDocumentResXml;
  }
  if (!WriteFile("Doc_0/PublicRes.xml", PublicResXml())) {
    std::printf("Create PublicRes.xml fail\n");
    return kPublicResXml;
  }
  if (!mk("Doc_0/Pages") || !mk("Doc_0/Res")) return kMkdir;

  // Completes sizes for the whole vector before any Content.xml is made, because ContentXml reads
  // mmW and mmH.
  for (PageRec& p : pages) {
    std::string from = folder + p.name, to = "Doc_0/Res/" + p.name;
    if (!PlaceImage(from, to)) {
      std::printf("Err: move image %s to %s fail\n", from.c_str(), to.c_str());
      return kMoveImage;
    }
    if (int rc = ReadPageInfo(to, p, o.dpi)) return rc;
  }
  for (size_t i = 0; i < pages.size(); ++i) {
    PageRec& p = pages[i];
    std::string dir = "Doc_0/Pages/Page_" + std::to_string(i);
    if (!mk(dir.c_str())) return kMkdir;
    // Only quarter turns have a matrix in ContentXml; a value such as 45 is reported and the page
    // stays upright.
    if (p.rotation != 0 && p.rotation != 90 && p.rotation != 180 && p.rotation != 270) {
      std::printf("page%zu invalid setting. rotate 0\n", i);
      p.rotation = 0;
    }
    if (!WriteFile(dir + "/Content.xml", ContentXml(p, i))) {
      std::printf("Create Content.xml fail\n");
      return kContentXml;
    }
  }

  std::printf("\n=== start zip quorvex.ofd === \n");
  int z = RunZip(output);
  // Returning here skips the unlink loop below, so the input images survive a failed archive.
  if (z != 0) {
    std::fprintf(stderr, "Err: zip %s fail (%d)\n", o.output.c_str(), z);
    return kZip;
  }
  std::printf("=== zip %s success === \n", o.output.c_str());
  // The images now live in the archive: the input names go.
  for (const PageRec& p : pages) unlink((folder + p.name).c_str());
  return std::remove("OFD.xml") == 0 ? kOk : -1;
}

}  // namespace

// Catching the exception makes the stack unwind, so WorkDir's destructor removes the temporary
// folder even when memory runs out.
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (...) {
    std::fprintf(stderr, "ofdpack: out of memory\n");
    return 1;
  }
}
