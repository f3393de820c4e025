/* Helpers of the OFD library tests: private folders, files, JPEG fixtures,
 * running outside readers, and loading libOFDPress the way its caller does. */
#ifndef OFD_TEST_UTIL_H
#define OFD_TEST_UTIL_H

#include <cstdint>
#include <string>
#include <vector>

#include "ofdpress/ZEQOFD.h"

namespace ofdtest {

/* A fresh folder (mkdtemp) removed with everything in it at scope end. */
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &bytes);
bool Exists(const std::string &path);
void CopyFile(const std::string &from, const std::string &to);
/* Every entry below a folder, relative, sorted ("a/", "a/b.txt"). */
std::vector<std::string> ListTree(const std::string &folder);

/* A baseline JPEG of w x h with a JFIF density of dpi (RGB noise-free gradient). */
std::string MakeJpeg(int w, int h, int dpi, int seed);

/* Writes a ZIP file of the given entries (name, bytes) in order, names as they
 * stand (hostile ones included), through Debian's Python zipfile. Bytes
 * "@spaces:<n>" stand for n blanks (whole MiB), the name "@many:<n>" for n
 * empty entries. */
struct ZipItem {
    std::string name, bytes;
};
bool MakeZip(const std::string &zipPath, const std::vector<ZipItem> &items);

/* Runs a shell command; its exit status and standard output. */
int Shell(const std::string &cmd, std::string *out = nullptr);
std::string Quote(const std::string &s);

std::string StageLib();

/* The 13 functions, resolved from one loaded copy of libOFDPress. */
struct Api {
    void *handle = nullptr;
    PFN_ZEQOFDInitialDependenceLibrary Init = nullptr;
    PFN_ZEQOFDReleaseDependenceLibrary Release = nullptr;
    PFN_ZEQOFDGenerateOFDPress NewPress = nullptr;
    PFN_ZEQOFDReleaseOFDPress FreePress = nullptr;
    PFN_ZEQOFDResourceObjectFactory NewResource = nullptr;
    PFN_ZEQOFDReleaseResourceObject FreeResource = nullptr;
    PFN_ZEQOFDGraphicUnitFactory NewUnit = nullptr;
    PFN_ZEQOFDReleaseGraphicUnit FreeUnit = nullptr;
    PFN_ZEQOFDGenerateMediumBuilder NewMedium = nullptr;
    PFN_ZEQOFDMediumResourceFactory NewMediumEntry = nullptr;
    PFN_ZEQOFDReleaseMediumBuilder FreeMedium = nullptr;
    PFN_ZEQOFDReleaseMediumResource FreeMediumEntry = nullptr;
    PFN_ZEQOFDConvertToOFDTextObject Convert = nullptr;

    /* Loads <folder>/libOFDPress.so; false with a message in error. */
    bool Load(const std::string &folder, std::string *error);
    void Unload();
};

/* A copy of the staged library (and the named plug-ins) in a private folder. */
void CopyLibrary(const std::string &folder, const std::vector<std::string> &plugins);

std::string Str(char *malloced); /* takes and frees a library string */

/* One block of one paragraph of an OCR page, boxes in pixels. */
struct OcrPage {
    std::vector<ZEQOCR_RESULTCHAR> chars;
    std::vector<ZEQOCR_RESULTLINE> lines;
    ZEQOCR_PARAGRAPH par{};
    ZEQOCR_BLOCK blk{};
    ZEQOCR_PAGE page{};
    void Char(int l, int t, int r, int b, const char *text)
    {
        ZEQOCR_RESULTCHAR c{};
        c.left = l, c.top = t, c.right = r, c.bottom = b;
        c.text = const_cast<char *>(text);
        chars.push_back(c);
    }
    void Line(int first, int count, int l, int t, int r, int b)
    {
        ZEQOCR_RESULTLINE ln{};
        ln.firstChar = first, ln.charCount = count, ln.left = l, ln.top = t, ln.right = r, ln.bottom = b;
        lines.push_back(ln);
    }
    const ZEQOCR_PAGE *Get()
    {
        par.charCount = (int32_t)chars.size();
        par.chars = chars.data();
        par.lineCount = (int32_t)lines.size();
        par.lines = lines.empty() ? nullptr : lines.data();
        blk.paragraphCount = 1;
        blk.paragraphs = &par;
        page.blockCount = 1;
        page.blocks = &blk;
        return &page;
    }
};

} // namespace ofdtest

#endif
