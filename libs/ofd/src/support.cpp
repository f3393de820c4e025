/* Support module: settings file and debug log, XML escaping, UTF-8,
 * number parsers and locale-free number printing, sized-block and image
 * record copies, path and folder helpers, folder packing. */
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "ofd_internal.h"
#include "zcommon/zcommon.h"
#include "zip_api.h"

namespace ofd {

// Supplies the low-level helpers the rest of the library builds on, and keeps no state apart from
// the library folder, which is found once and cached. GetOFDIniInt builds its settings path from
// that folder, and WriteDebugLog asks it on each call whether to write. The floating-point parsers
// all go through ReadNumber, so a decimal comma in the locale changes nothing. Failure is reported
// by return value, usually 0, false or null, but CopyImageData returns 0 for success. ZipFolder
// needs libzip bound beforehand and hands each file to AddZipFile.
const std::string &GetOwnFolder()
{
    // The initialiser runs once, even with several threads, and the string lives until the program
    // ends, so callers may keep the reference.
    static const std::string folder = [] {
        const char *f = ZC_OwnFolder();
        std::string s = f ? f : "";
        // A folder path over 4095 bytes counts as not found and becomes empty.
        if (s.size() > 4095)
            s.clear();
        return s;
    }();
    return folder;
}

/* Found while the library is loaded, before any caller runs. */
[[maybe_unused]] static const std::string &g_ownFolderAtLoad = GetOwnFolder();

int GetOFDIniInt(const char *section, const char *key, int defaultValue)
{
    // A null section or key gives 0, not defaultValue.
    if (!section || !key)
        return 0;
    // No separator is put in between, so the folder text has to end in one; with an empty folder
    // the file name is relative to the working directory.
    std::string path = GetOwnFolder() + "ZEQOFD.ini";
    return GetPrivateProfileInt(section, key, defaultValue, path.c_str());
}

// The whole time goes into the nanosecond field, which must stay below one second, so us has to be
// under 1,000,000. A signal that cuts the sleep short makes the loop continue with the remaining
// time.
static void SleepMicros(long us)
{
    struct timespec req = {0, us * 1000}, rem{};
    while (nanosleep(&req, &rem) != 0 && errno == EINTR)
        req = rem;
}

// Tries up to 25 times with 20 microseconds between tries, so a file that can't be opened costs at
// least half a millisecond before null comes back. Append mode creates a missing file and keeps
// what an existing one holds.
static FILE *OpenLogFile(const std::string &path)
{
    for (int attempt = 0; attempt < 25; ++attempt) {
        FILE *f = fopen(path.c_str(), "ab");
        if (f)
            return f;
        SleepMicros(20);
    }
    return nullptr;
}

// Returns 1 when the text was written or both switches are off, and 0 for null text or a log that
// can't be opened. With both switches on, a dated log that fails to open ends the call before the
// undated one is tried.
int WriteDebugLog(const char *text)
{
    if (!text)
        return 0;
    // Only the low byte of the setting counts: 1 turns the log on, while 256 leaves it off.
    bool dated = (GetOFDIniInt("DebugLogMode", "Enable", 0) & 0xff) != 0;
    bool undated = (GetOFDIniInt("DebugLogMode", "EnableNoDate", 0) & 0xff) != 0;
    if (!dated && !undated)
        return 1;

    std::string folder;
    struct passwd pw, *res = nullptr;
    // getpwuid_r puts its strings into this buffer and pw_dir points into it, so the home folder
    // is copied out while the buffer still exists.
    std::vector<char> buf(16384);
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir)
        folder = res->pw_dir;
    folder += "/Quorvex";
    if (folder.size() < 4096 && !FolderExists(folder))
        MakeFolderPath(folder);
    folder += "/ZEQOFD";
    if (folder.size() < 4096 && !FolderExists(folder))
        MakeFolderPath(folder);

    int result = 1;
    if (dated) {
        FILE *f = OpenLogFile(folder + "/ZEQOFDLog.txt");
        if (!f)
            return 0;
        ZC_SYSTEMTIME st{};
        GetSystemTime(&st);
        char line[2048];
        // The line is cut to 2047 characters, stamp included; the undated log below writes its
        // text whole. Stamp fields are not padded, as in 2024-3-7-9-5-2.
        snprintf(line, sizeof line, "%d-%d-%d-%d-%d-%d  %s", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                 st.wSecond, text);
        fprintf(f, "%s\n", line);
        fclose(f);
        result = 1;
    }
    if (undated) {
        FILE *f = OpenLogFile(folder + "/ZEQOFDLogNoDate.txt");
        if (!f)
            return 0;
        fprintf(f, "%s\n", text);
        fclose(f);
        result = 1;
    }
    return result;
}

/* ---------- text ---------- */

std::string EscapeXmlText(const char *text)
{
    // Each ampersand is escaped, even one that already starts a reference, so "&lt;" turns into
    // "&#38;lt;". Use XmlSafeText for text that may be escaped already.
    std::string out;
    if (!text)
        return out;
    for (const char *p = text; *p; ++p) {
        switch (*p) {
        case '&': out += "&#38;"; break;
        case '"': out += "&#34;"; break;
        case '\'': out += "&#39;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += *p;
        }
    }
    return out;
}

// Stepping past the inserted character keeps one pass from matching its own output. The search
// text must not be empty, or the loop would insert characters without end.
static void ReplaceAll(std::string &s, const char *from, char to)
{
    size_t n = strlen(from), pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, n, 1, to);
        pos += 1;
    }
}

// Converts back just the five forms EscapeXmlText writes; "&amp;" and other numeric references
// stay as they are.
std::string UnescapeXmlText(const char *text)
{
    if (!text)
        return std::string();
    std::string s = text;
    ReplaceAll(s, "&lt;", '<');
    ReplaceAll(s, "&gt;", '>');
    ReplaceAll(s, "&#38;", '&');
    ReplaceAll(s, "&#39;", '\'');
    ReplaceAll(s, "&#34;", '"');
    return s;
}

/* Length of a well-formed entity reference at s[i] ('&'), or 0. */
static size_t EntityLength(const std::string &s, size_t i)
{
    size_t j = i + 1;
    if (j < s.size() && s[j] == '#') {
        ++j;
        bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
        if (hex)
            ++j;
        // At least one digit must follow, then a semicolon. For "&#x41;" at i = 0 the digits start
        // at 3, j stops at 5 and the result is 6, while "&#;" gives 0.
        size_t start = j;
        while (j < s.size() && (hex ? isxdigit((unsigned char)s[j]) : isdigit((unsigned char)s[j])))
            ++j;
        if (j == start || j >= s.size() || s[j] != ';')
            return 0;
        return j - i + 1;
    }
    static const char *names[] = {"lt;", "gt;", "amp;", "apos;", "quot;"};
    // An ampersand at the very end of the text leaves j equal to the size, which compare accepts,
    // so it simply finds no match.
    for (const char *n : names)
        if (s.compare(j, strlen(n), n) == 0)
            return 1 + strlen(n);
    return 0;
}

// Escapes text that may hold references already: "a&b &lt;" becomes "a&#38;b &lt;". A second pass
// changes nothing, because everything the first one wrote is recognised by EntityLength.
std::string XmlSafeText(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        switch (c) {
        case '&': {
            size_t n = EntityLength(text, i);
            if (n) {
                out.append(text, i, n);
                // The loop's own increment steps over the last character of the reference, hence n
                // - 1.
                i += n - 1;
            } else {
                out += "&#38;";
            }
            break;
        }
        case '"': out += "&#34;"; break;
        case '\'': out += "&#39;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default:
            /* Control characters other than tab, LF and CR are not allowed in XML 1.0. */
            if ((unsigned char)c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                out += ' ';
            else
                out += c;
        }
    }
    return out;
}

// Escaping happens only when escape is exactly 1; with other values the text is just copied. Null
// gives an empty string.
std::string ConvertToUtf8(const char *text, int escape)
{
    if (!text)
        return std::string();
    /* Paths and names arrive as UTF-8 on this system: bytes pass unchanged. */
    std::string s = text;
    if (escape == 1)
        s = EscapeXmlText(s.c_str());
    return s;
}

void ConvertToUtf8Buffer(const char *text, char *buffer, size_t bufferSize, int escape)
{
    if (!buffer || bufferSize == 0)
        return;
    // Clearing the whole buffer first supplies the terminator, since at most bufferSize - 1 bytes
    // are copied below. Longer text is cut by bytes, not by characters.
    memset(buffer, 0, bufferSize);
    std::string s = ConvertToUtf8(text, escape);
    size_t n = std::min(s.size(), bufferSize - 1);
    memcpy(buffer, s.data(), n);
}

// Turns bytes into code points and never rejects input: a byte that fits no sequence is passed on
// with its own value. Length is in bytes, and zero bytes within it are kept. The return value is
// always 1, so it says nothing about whether the text was well formed.
int DecodeUtf8(const char *text, size_t length, std::vector<uint32_t> &out)
{
    out.clear();
    if (!text)
        return 1;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    size_t i = 0;
    while (i < length) {
        unsigned char lead = p[i];
        int extra;
        uint32_t cp;
        if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            cp = lead & 0x07;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            cp = lead & 0x0F;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            cp = lead & 0x1F;
        } else {
            out.push_back(lead);
            ++i;
            continue;
        }
        // The last byte of the sequence would lie at i + extra, so a sequence cut off by the end
        // of the text is detected before it is read. E2 82 alone comes out as the two values E2
        // and 82.
        if (i + (size_t)extra >= length) {
            for (size_t k = i; k < length; ++k)
                out.push_back(p[k]);
            return 1;
        }
        bool ok = true;
        size_t k = 1;
        for (; k <= (size_t)extra; ++k) {
            unsigned char b = p[i + k];
            if ((b & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            // Each continuation byte adds six bits: E2 82 AC starts with 2, becomes 0x82 and ends
            // as 0x20AC.
            cp = (cp << 6) | (b & 0x3F);
        }
        if (!ok) {
            // Here k is the position of the byte that broke the sequence. It is passed on too and
            // reading resumes after it: E2 41 42 gives E2 and 41, then 42 is read afresh.
            for (size_t m = 0; m <= k; ++m)
                out.push_back(p[i + m]);
            i += k + 1;
            continue;
        }
        out.push_back(cp);
        i += extra + 1;
    }
    return 1;
}

// Unlike the overload above, this one tells whether anything was decoded, so empty text gives
// false.
bool DecodeUtf8(const std::string &text, std::vector<uint32_t> &out)
{
    DecodeUtf8(text.data(), text.size(), out);
    return !out.empty();
}

/* ---------- numbers ---------- */

std::string FormatDouble(double v)
{
    // The largest double takes 309 digits before the point; with sign, point and six decimals that
    // is 317 characters, which fits here.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    if (r.ec != std::errc())
        return "0.000000";
    return std::string(buf, r.ptr);
}

/* Reads one number the way "%lf"/"%f" do (leading blanks, optional sign), without the locale. */
template <typename T>
static const char *ReadNumber(const char *p, T *out)
{
    // from_chars accepts neither leading blanks nor a plus sign, so both are skipped by hand. The
    // result points just behind the number, which lets calls be chained; null means no number or
    // one out of range.
    while (*p && isspace((unsigned char)*p))
        ++p;
    const char *s = p;
    if (*s == '+')
        ++s;
    auto r = std::from_chars(s, s + strlen(s), *out);
    if (r.ec != std::errc())
        return nullptr;
    return r.ptr;
}

static const char *ReadDouble(const char *p, double *out) { return ReadNumber(p, out); }
static const char *ReadFloat(const char *p, float *out) { return ReadNumber(p, out); }

// Returns how many numbers were read before the first failure, and entries of v from that index on
// must not be used. Only blanks may separate the numbers: "1 2,3" stops at the comma and gives 2.
static int ReadDoubles(const char *text, double *v, int n)
{
    if (!text)
        return 0;
    const char *p = text;
    for (int i = 0; i < n; ++i) {
        p = ReadDouble(p, &v[i]);
        if (!p)
            return i;
    }
    return n;
}

int ParseBox(const char *text, OFDBOX *out)
{
    double v[4];
    if (!out || ReadDoubles(text, v, 4) != 4)
        return 0;
    // The text holds left, top, width and height, while the box stores edges: "10 20 30 40" gives
    // left 10, top 20, right 40 and bottom 60. The box is written only after all four numbers were
    // read.
    out->top = v[1];
    out->left = v[0];
    out->bottom = v[1] + v[3];
    out->right = v[0] + v[2];
    return 1;
}

// Needs six numbers and ignores what follows them. The list is emptied first, so it stays empty
// after a failure.
int ParseMatrix(const char *text, std::vector<double> &out)
{
    out.clear();
    double v[6];
    if (ReadDoubles(text, v, 6) != 6)
        return 0;
    out.assign(v, v + 6);
    return 1;
}

// Splits at single blanks and appends one value per token. On a bad token it returns 0 but leaves
// the earlier values in the list, so callers have to check the result before using it.
int ParseNumberList(const char *text, std::vector<double> &out)
{
    out.clear();
    if (!text || !*text)
        return 0;
    std::string s = text;
    size_t pos = 0;
    while (pos <= s.size()) {
        size_t sp = s.find(' ', pos);
        std::string token;
        bool last = false;
        // For "1  2 3" the second token starts at the extra blank, so the remainder " 2 3" yields
        // only 2 and the list ends as 1, 2.
        if (sp == pos) {
            /* A token starting at a blank: the rest is converted as one last token. */
            token = s.substr(pos);
            last = true;
        } else if (sp == std::string::npos) {
            token = s.substr(pos);
            last = true;
        } else {
            token = s.substr(pos, sp - pos);
        }
        float f;
        if (!ReadFloat(token.c_str(), &f))
            return 0;
        // The value was read as a float and is then widened, so 0.1 is stored as about
        // 0.1000000015.
        out.push_back((double)f);
        if (last)
            break;
        pos = sp + 1;
        // One blank at the end of the text adds no empty token.
        if (pos == s.size())
            break;
    }
    return 1;
}

// Takes the integer at the start of the text and ignores the rest, so "12mm" gives 12. A value
// beyond 32 bits fails, and *out is written only on success.
bool ParseInt32(const char *text, int32_t *out)
{
    if (!text)
        return false;
    while (*text && isspace((unsigned char)*text))
        ++text;
    if (*text == '+')
        ++text;
    int32_t v;
    auto r = std::from_chars(text, text + strlen(text), v);
    if (r.ec != std::errc())
        return false;
    *out = v;
    return true;
}

int ParseDate(const char *text, std::tm *out)
{
    if (!text || !*text || !out)
        return 0;
    int y, m, d;
    const char *p = text;
    auto readInt = [&p](int *v) {
        while (*p && isspace((unsigned char)*p))
            ++p;
        const char *s = p;
        if (*s == '+')
            ++s;
        auto r = std::from_chars(s, s + strlen(s), *v);
        if (r.ec != std::errc())
            return false;
        p = r.ptr;
        return true;
    };
    // Each step moves p, so the order is fixed. When a dash is missing the function returns before
    // p, which may now be past the terminator, is read again.
    if (!readInt(&y) || *p++ != '-' || !readInt(&m) || *p++ != '-' || !readInt(&d))
        return 0;
    if (y < 1900 || m < 1 || m > 12 || d < 1 || d > 31)
        return 0;
    // tm counts months from 0 and years from 1900, so "2024-3-7" is stored as day 7, month 2, year
    // 124. The other fields keep what the caller put there.
    out->tm_mday = d;
    out->tm_mon = m - 1;
    out->tm_year = y - 1900;
    return 1;
}

// Copies a block whose sender may use a shorter or longer layout than the receiver. With dstSize
// and knownSize both 24, a 16-byte source is copied and the last 8 bytes are zeroed; a 32-byte
// source is accepted only if its bytes 24 to 31 are zero. A null source returns allowNullSource
// and leaves dst untouched.
bool CopySizedBlock(void *dst, size_t dstSize, const void *src, long long srcSize, bool allowNullSource,
                    long long minSize, long long knownSize, long long maxSize)
{
    if (!dst)
        return false;
    if (!src)
        return allowNullSource;
    // The range check has to come first, because the scan below reads the source up to srcSize.
    if (srcSize < 0 || srcSize < minSize || srcSize > maxSize)
        return false;
    long long n = std::min<long long>((long long)dstSize, knownSize);
    const unsigned char *s = static_cast<const unsigned char *>(src);
    // A nonzero byte beyond the known part means the source carries data that would be lost, so
    // the copy is refused.
    for (long long i = n; i < srcSize; ++i)
        if (s[i])
            return false;
    long long c = std::min(n, srcSize);
    memcpy(dst, src, (size_t)c);
    if ((long long)dstSize > c)
        memset(static_cast<unsigned char *>(dst) + c, 0, dstSize - (size_t)c);
    return true;
}

// Makes a deep copy: 0 means success, 4 a null argument, 5 a size overflow or no memory. dst must
// be initialised, with pixels either null or from malloc, since the old pixels are freed. After a
// 5 the size fields are already the new ones and pixels is null.
int CopyImageData(const IMAGEDATA *src, IMAGEDATA *dst)
{
    if (!src || !dst)
        return 4;
    // Must precede the free below, which would otherwise release the very pixels to be copied.
    if (src == dst)
        return 0;
    free(dst->pixels);
    dst->pixels = nullptr;
    dst->width = src->width;
    dst->height = src->height;
    dst->bitsPerPixel = src->bitsPerPixel;
    dst->xResolution = src->xResolution;
    dst->yResolution = src->yResolution;
    dst->bytesPerLine = src->bytesPerLine;
    // Without pixels, or with a height or line size of zero or less, only the fields are copied
    // and pixels stays null.
    if (src->pixels && src->height > 0 && src->bytesPerLine > 0) {
        size_t n;
        if (__builtin_mul_overflow((size_t)src->height, (size_t)src->bytesPerLine, &n))
            return 5;
        dst->pixels = static_cast<uint8_t *>(malloc(n));
        if (!dst->pixels)
            return 5;
        memcpy(dst->pixels, src->pixels, n);
    }
    return 0;
}

/* ---------- paths and folders ---------- */

int SplitLocation(const char *location, PATHINFO **inOut)
{
    if (!inOut)
        return 0;
    // *inOut must be null or an earlier result, as it is freed here. location is read afterwards,
    // so it must not point into that old record.
    FreePathInfo(*inOut);
    PATHINFO *info = static_cast<PATHINFO *>(calloc(1, sizeof(PATHINFO)));
    *inOut = info;
    if (!info)
        return 0;
    info->size = 24;
    std::string s = location ? location : "";
    if (!s.empty() && s[0] == '/') {
        info->absolute = 1;
        s.erase(0, 1);
    }
    // "/Doc_0/Pages/a.xml" gives absolute 1, folder "Doc_0/Pages" and name "a.xml". With "Res/"
    // the name is empty and its pointer stays null from calloc.
    size_t slash = s.rfind('/');
    std::string folder = slash == std::string::npos ? "" : s.substr(0, slash);
    std::string name = slash == std::string::npos ? s : s.substr(slash + 1);
    if (!folder.empty())
        info->folder = DupString(folder);
    if (!name.empty())
        info->name = DupString(name);
    return 1;
}

void FreePathInfo(PATHINFO *info)
{
    if (!info)
        return;
    free(info->folder);
    free(info->name);
    free(info);
}

// Tests by opening, so a folder the process may not read counts as missing.
bool FolderExists(const char *path)
{
    if (!path)
        return false;
    DIR *d = opendir(path);
    if (!d)
        return false;
    closedir(d);
    return true;
}

bool FolderExists(const std::string &path) { return !path.empty() && FolderExists(path.c_str()); }

long long GetFileSize(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return -1;
    return (long long)st.st_size;
}

// Gives the text after the last dot, without the dot. A path without a dot or ending in one
// empties out, while an empty path leaves it as it was.
int GetFileExtension(const std::string &path, std::string &out)
{
    if (path.empty())
        return 0;
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot + 1 == path.size()) {
        out.clear();
        return 0;
    }
    out = path.substr(dot + 1);
    return 1;
}

int MakeTempFolder(std::string &out)
{
    // mkdtemp overwrites the six X characters in place, so this has to be a writable array.
    char tmpl[] = "/tmp/OFDPressTmpXXXXXX";
    if (!mkdtemp(tmpl))
        return 0;
    out = tmpl;
    return 1;
}

// Creates each missing level in turn. Tokens keep their trailing separator, so "/home/a" grows as
// "/", "/home/" and "/home/a". Nothing is reported; a failed mkdir shows only when the caller uses
// the folder.
void MakeFolderPath(const std::string &path)
{
    std::string built;
    size_t i = 0;
    while (i <= path.size()) {
        size_t sep = path.find_first_of("/\\", i);
        std::string token = sep == std::string::npos ? path.substr(i) : path.substr(i, sep - i + 1);
        if (token.empty())
            break;
        bool loneSep = token.size() == 1 && (token[0] == '/' || token[0] == '\\');
        // A separator standing alone is kept only at the start, where it marks the root; "a//b" is
        // therefore built as "a/b".
        if (!(loneSep && !built.empty()))
            built += token;
        if (!loneSep && !FolderExists(built))
            mkdir(built.c_str(), 0777);
        if (sep == std::string::npos)
            break;
        i = sep + 1;
    }
}

bool ListFolder(const std::string &path, std::vector<std::string> &folders, std::vector<std::string> &files)
{
    std::string dir = path.empty() ? "/" : path;
    if (dir.back() != '/')
        dir += '/';
    DIR *d = opendir(dir.c_str());
    if (!d)
        return false;
    // The lists are cleared only once the folder is open, so a failed call leaves them alone.
    folders.clear();
    files.clear();
    while (struct dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
            continue;
        struct stat st;
        std::string full = dir + e->d_name;
        // lstat does not follow links, so a link to a folder is listed among the files, as is a
        // name whose lstat fails.
        if (lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            folders.push_back(e->d_name);
        else
            files.push_back(e->d_name);
    }
    closedir(d);
    return true;
}

// An empty path counts as a root too, which makes EmptyFolder refuse it.
static bool IsRootPath(const std::string &p)
{
    if (p.empty() || p == "/" || p == "\\")
        return true;
    return p.size() == 3 && p[1] == ':' && (p[2] == '/' || p[2] == '\\');
}

/* Empties the folder open as dirfd; never follows symbolic links. */
static bool EmptyFolderAt(int dirfd, const std::vector<std::string> &keepNames)
{
    // From here the descriptor belongs to the stream and closedir closes it; only if fdopendir
    // fails does it need closing by hand.
    DIR *d = fdopendir(dirfd);
    if (!d) {
        close(dirfd);
        return false;
    }
    bool ok = true;
    // All names are collected before anything is removed, since changing a folder while readdir
    // walks it may alter what it returns.
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
            continue;
        names.push_back(e->d_name);
    }
    int fd = dirfd;
    for (const std::string &name : names) {
        bool keep = false;
        for (const std::string &k : keepNames)
            if (!k.empty() && k == name)
                keep = true;
        if (keep)
            continue;
        struct stat st;
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW makes the open fail if the folder was replaced by a link after the check
            // above.
            int sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                ok = false;
                continue;
            }
            // The kept names apply at every depth, and the call takes over sub and closes it.
            if (!EmptyFolderAt(sub, keepNames))
                ok = false;
            unlinkat(fd, name.c_str(), AT_REMOVEDIR); /* fails quietly when a kept name stays inside */
        } else if (unlinkat(fd, name.c_str(), 0) != 0) {
            ok = false;
        }
    }
    // Closes dirfd as well, so it has to come after the last unlinkat.
    closedir(d);
    return ok;
}

// Removes the contents but leaves the folder itself. Returns 0 for a root path, a folder that
// can't be opened or an entry that couldn't be removed; kept names do not count as failures.
int EmptyFolder(const std::string &path, const std::vector<std::string> &keepNames)
{
    if (IsRootPath(path))
        return 0;
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    return EmptyFolderAt(fd, keepNames) ? 1 : 0;
}

// Fills only an empty slot: *out must be null on entry. A null or empty source gives 0, and the
// caller frees the copy.
int DuplicateString(char **out, const char **src)
{
    if (!out || *out || !src || !*src || !**src)
        return 0;
    char *c = strdup(*src);
    if (!c)
        return 0;
    *out = c;
    return 1;
}

// Closes both streams on every path, so callers must not close them again. Both must allow
// seeking, and out is not shortened, so it should be opened truncated as CopyFileByPath does.
bool CopyFileStream(FILE *in, FILE *out)
{
    if (!in || !out) {
        if (in)
            fclose(in);
        if (out)
            fclose(out);
        return false;
    }
    bool ok = fseek(in, 0, SEEK_SET) == 0 && fseek(out, 0, SEEK_SET) == 0;
    std::vector<char> buf(1 << 16);
    while (ok) {
        size_t n = fread(buf.data(), 1, buf.size(), in);
        if (n > 0 && fwrite(buf.data(), 1, n, out) != n)
            ok = false;
        // A short read means either the end of the file or an error, and ferror tells them apart.
        if (n < buf.size()) {
            if (ferror(in))
                ok = false;
            break;
        }
    }
    if (fclose(in) != 0)
        ok = false;
    // Closing flushes buffered data, so a full disk may show up only here.
    if (fclose(out) != 0)
        ok = false;
    return ok;
}

bool CopyFileByPath(const std::string &src, const std::string &dst)
{
    FILE *in = fopen(src.c_str(), "rb");
    if (!in)
        return false;
    FILE *out = fopen(dst.c_str(), "wb");
    if (!out) {
        fclose(in);
        return false;
    }
    return CopyFileStream(in, out);
}

// Allocates with malloc so that the free calls in FreePathInfo match. Returns null when memory
// runs out.
char *DupString(const std::string &s)
{
    char *c = static_cast<char *>(malloc(s.size() + 1));
    if (c) {
        memcpy(c, s.data(), s.size());
        c[s.size()] = 0;
    }
    return c;
}

// Accepts a name that stays inside whatever folder it is joined to: "a.xml" passes, while "..",
// "a/b" and an empty name do not.
bool IsPlainFileName(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

/* ---------- folder packing ---------- */

static bool ZipWalk(const ZipApi *z, zip_t *za, const std::string &root, const std::string &rel)
{
    // rel is empty at the top and otherwise ends in a slash, so dir ends in one too and names can
    // simply be appended. With root "/tmp/x" and rel "Res/", the file a.png is read from
    // "/tmp/x/Res/a.png" and stored as "Res/a.png".
    std::string dir = rel.empty() ? root + "/" : root + "/" + rel;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return false;
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
            names.push_back(e->d_name);
    // Closed before the recursion, so deep trees do not hold one open folder per level.
    closedir(d);
    for (const std::string &name : names) {
        std::string entry = rel + name;
        struct stat st;
        if (lstat((dir + name).c_str(), &st) != 0)
            return false;
        if (S_ISLNK(st.st_mode))
            continue; /* never pack what a link points to */
        if (S_ISDIR(st.st_mode)) {
            // The folder gets its own entry, which lets empty folders appear in the archive.
            if (z->dir_add(za, entry.c_str(), ZIP_FL_ENC_UTF_8) < 0)
                return false;
            if (!ZipWalk(z, za, root, entry + "/"))
                return false;
        } else {
            if (!AddZipFile(z, za, entry, dir + name))
                return false;
        }
    }
    return true;
}

bool ZipFolder(const std::string &folder, const std::string &zipPath)
{
    const ZipApi *z = Zip();
    if (!z || folder.empty())
        return false;
    int err = 0;
    zip_t *za = z->open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za)
        return false;
    std::string root = folder;
    // Trailing slashes are cut because ZipWalk adds its own; a lone "/" is left standing.
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    /* The archive itself may lie in the folder; libzip writes it at close, so it is not seen yet. */
    bool ok = ZipWalk(z, za, root, "");
    // Close is called even after a failed walk, because it also releases the archive. If it fails,
    // the archive is still allocated and has to be discarded.
    if (z->close(za) != 0) {
        ok = false;
        if (z->discard)
            z->discard(za);
    }
    return ok;
}

} // namespace ofd
