/* Common utility module.
 *
 *   Own folder      FindOwnFolder, ZC_OwnFolder, ZC_InstallRoot
 *   Profile files   GetPrivateProfileString(NoSearch), GetPrivateProfileInt
 *   Text            TrimString, sprintf_s, strcpy_s, strcat_s, strtok_s
 *   Length-prefixed SysAllocString*, SysFreeString*, SysString*Len
 *   Clocks          GetTickCount, GetTickCount64, GetSystemTime
 *   Files           fopen_s, CopyFile
 *   UTF-8 / wide    WideToUtf8*, Utf8ToWide*, MakeString*, MakeWideString*
 */
#include "zcommon/zcommon.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Supplies the process-level helpers the header declares: locating the binary's own folder,
// reading INI keys, bounded and length-prefixed strings, clocks, file copying and text conversion.
// The folder search runs once, at load or at the first request if that comes earlier, and fills
// two static buffers that are only read afterwards. The profile functions all go through
// ReadProfile, and the length-prefixed ones through three templates that agree on an 8-byte header
// in front of the handle. The wide conversions rely on one wchar_t holding a whole code point.
static_assert(sizeof(wchar_t) == 4, "wide strings hold 4-byte characters");

namespace {

constexpr size_t kFolderSize = 4096;
constexpr int kLineChars = 4223;

// Both buffers are written only inside the call_once run, so the pointers handed out stay valid
// and their text stays the same for the life of the module.
char g_own_folder[kFolderSize];
char g_install_root[kFolderSize];
// once_flag has a constexpr constructor, so it is ready before any constructor function runs,
// including FindOwnFolderAtLoad.
std::once_flag g_own_once;

bool EndsWith(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Install root from the own folder; both end with "/".
void DeriveInstallRoot()
{
    const std::string f = g_own_folder;
    g_install_root[0] = 0;
    if (f.empty())
        return;
    const std::string lib = "/scansdk/lib/";
    std::string root = f;
    // The folder above the own one: "<parent>/<name>/" -> "<parent>/".
    const size_t up = f.size() >= 2 ? f.find_last_of('/', f.size() - 2) : std::string::npos;
    // The search started before the trailing slash, so "/opt/app/bin/" gives "/opt/app/".
    const std::string parent = up == std::string::npos ? std::string() : f.substr(0, up + 1);
    // The + 1 in the cuts below keeps the slash that begins lib. "/opt/app/scansdk/lib/ocr/" does
    // not end with lib but its parent does, and the root becomes "/opt/app/".
    if (EndsWith(f, lib))
        root = f.substr(0, f.size() - lib.size() + 1);
    else if (EndsWith(parent, lib))  // scansdk/lib/<sub>/, ocr/ among them
        root = parent.substr(0, parent.size() - lib.size() + 1);
    else if (EndsWith(f, "/bin/"))
        root = parent;
    // A root that does not fit leaves the empty string set above, not a cut path.
    if (root.size() < kFolderSize)
        memcpy(g_install_root, root.c_str(), root.size() + 1);
}

void FindOwnFolderOnce()
{
    g_own_folder[0] = 0;
    // An address of this module's own code: the mapping holding it is our file.
    const uintptr_t self = reinterpret_cast<uintptr_t>(&FindOwnFolder);
    FILE *maps = fopen("/proc/self/maps", "r");
    if (maps) {
        char format[64];
        // Reads the address range, skips four fields and takes the rest of the line as the path.
        // The width is written into the format so that sscanf cannot run past path.
        snprintf(format, sizeof format, "%%p-%%p %%*s %%*s %%*s %%*s %%%d[^\n]", kLineChars);
        // Static buffers are acceptable here because call_once admits a single run.
        static char line[kLineChars + 1];
        static char path[kLineChars + 1];
        while (fgets(line, sizeof line, maps)) {
            void *start = nullptr, *end = nullptr;
            // A mapping without a path yields only two fields and is passed over.
            if (sscanf(line, format, &start, &end, path) != 3)
                continue;
            if (reinterpret_cast<uintptr_t>(start) > self || self > reinterpret_cast<uintptr_t>(end))
                continue;
            const char *p = path;
            while (*p == ' ' || *p == '\t')
                ++p;
            const char *slash = strrchr(p, '/');
            if (slash) {
                size_t n = static_cast<size_t>(slash - p) + 1;
                // A folder too long for the buffer stays "", which callers read as unknown.
                if (n < kFolderSize) {
                    memcpy(g_own_folder, p, n);
                    g_own_folder[n] = 0;
                }
            }
            break;
        }
        fclose(maps);
    }
    // Must follow the search, since it reads g_own_folder; it also runs when the maps file could
    // not be opened, and then both strings are empty.
    DeriveInstallRoot();
}

// Runs when the binary holding this module is loaded.
__attribute__((constructor)) void FindOwnFolderAtLoad()
{
    FindOwnFolder();
}

// Needs size of at least 1, which ReadProfile ensures. With size 4, "abcdef" is stored as "abc"
// and 3 is returned. memmove allows the caller to pass its own buffer as the default text.
int CopyOut(const char *text, char *buffer, int size)
{
    size_t n = strnlen(text, static_cast<size_t>(size) - 1);
    memmove(buffer, text, n);
    buffer[n] = 0;
    return static_cast<int>(n);
}

// Opens a profile file for reading; folders are refused so a PATH search goes on.
FILE *OpenProfile(const char *name)
{
    FILE *f = fopen(name, "r");
    if (!f)
        return nullptr;
    struct stat st;
    // On Linux fopen can open a folder for reading, so the type is checked on the open stream.
    if (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
        fclose(f);
        return nullptr;
    }
    return f;
}

// Tries the folders in PATH order and gives the first file that opens; the caller closes it.
FILE *OpenProfileOnPath(const char *file)
{
    const char *env = getenv("PATH");
    if (!env)
        return nullptr;
    std::string paths = env;
    size_t pos = 0;
    // The last entry moves pos to size + 1, which ends the loop.
    while (pos <= paths.size()) {
        size_t colon = paths.find(':', pos);
        if (colon == std::string::npos)
            colon = paths.size();
        std::string dir = paths.substr(pos, colon - pos);
        pos = colon + 1;
        // An empty entry would otherwise build "/name" and look in the root folder.
        if (dir.empty())
            continue;
        char candidate[kFolderSize];
        int n = snprintf(candidate, sizeof candidate, "%s/%s", dir.c_str(), file);
        if (n < 0 || static_cast<size_t>(n) >= sizeof candidate)
            continue;  // a cut name would open some other file
        if (FILE *f = OpenProfile(candidate))
            return f;
    }
    return nullptr;
}

// Scans the file line by line, remembering whether the current section is the wanted one, and
// stops at the first matching key. Section and key names are compared exactly, including case.
int ReadProfile(const char *section, const char *key, const char *def, char *buffer, int size,
                const char *file, bool search_path)
{
    if (!section || !key || !buffer || !file || size < 0)
        return -1;
    if (size == 0)
        return 0;
    if (!def)
        def = "";

    FILE *f = OpenProfile(file);
    // Only names that do not start with a slash are searched for, and only after the name as given
    // has failed.
    if (!f && search_path && file[0] != '/')
        f = OpenProfileOnPath(file);
    if (f) {
        char line[kLineChars + 1];
        bool inside = false;
        // A line longer than the buffer arrives in pieces, each treated as a line of its own.
        while (fgets(line, sizeof line, f)) {
            // A semicolon starts a comment anywhere, even between quotes, so a quoted value cannot
            // contain one.
            if (char *semi = strchr(line, ';'))
                *semi = 0;
            // Tested before the section header, so a bracketed line containing "=" does not change
            // the section.
            if (char *eq = strchr(line, '=')) {
                if (!inside)
                    continue;
                std::string k(line, static_cast<size_t>(eq - line));
                TrimString(k);
                if (k != key)
                    continue;
                std::string v(eq + 1);
                TrimString(v);
                // Quotes come off after trimming, so blanks inside them survive. A key with an
                // empty value still counts as found, and the default is not used.
                if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
                    v = v.substr(1, v.size() - 2);
                fclose(f);
                return CopyOut(v.c_str(), buffer, size);
            }
            std::string s(line);
            TrimString(s);
            if (s.size() >= 2 && s.front() == '[' && s.back() == ']') {
                std::string name = s.substr(1, s.size() - 2);
                TrimString(name);
                // Each header sets the flag anew, so another section ends the search range and a
                // repeated one of the same name opens it again.
                inside = name == section;
            }
        }
        fclose(f);
    }
    return CopyOut(def, buffer, size);
}

// Allocates header, characters and terminator in one block: five wide characters take 8 + 6 x 4 =
// 32 bytes. The length counts characters, not bytes. With null chars only the header and the
// terminator are set, and the caller must fill the text.
template <typename Ch>
Ch *AllocPrefixed(const Ch *chars, uint32_t length)
{
    const size_t bytes = 8 + (static_cast<size_t>(length) + 1) * sizeof(Ch);
    auto *block = static_cast<unsigned char *>(malloc(bytes));
    if (!block)
        return nullptr;
    const uint64_t len = length;
    memcpy(block, &len, sizeof len);
    Ch *text = reinterpret_cast<Ch *>(block + 8);
    if (chars)
        memcpy(text, chars, static_cast<size_t>(length) * sizeof(Ch));
    text[length] = 0;
    return text;
}

// Reads the 8 bytes before the handle, so the handle must come from AllocPrefixed; null counts as
// length 0.
template <typename Ch>
uint32_t PrefixedLength(const Ch *handle)
{
    if (!handle)
        return 0;
    uint64_t len;
    memcpy(&len, reinterpret_cast<const unsigned char *>(handle) - 8, sizeof len);
    return static_cast<uint32_t>(len);
}

template <typename Ch>
void FreePrefixed(Ch *handle)
{
    // The block begins 8 bytes before the handle, so the handle itself must not be given to free.
    if (handle)
        free(reinterpret_cast<unsigned char *>(handle) - 8);
}

uint64_t MonotonicMs()
{
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        exit(1);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// write may take only part of the data, so the loop goes on from where it stopped; an interrupted
// call is repeated.
bool WriteAll(int fd, const char *data, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

extern "C" {

void FindOwnFolder(void)
{
    // Threads arriving during the first run wait until it has finished, so they do not see
    // half-filled buffers.
    std::call_once(g_own_once, FindOwnFolderOnce);
}

const char *ZC_OwnFolder(void)
{
    // Makes the result usable from code that runs before this module's own load-time constructor.
    // The returned pointer is static storage and must not be freed.
    FindOwnFolder();
    return g_own_folder;
}

const char *ZC_InstallRoot(void)
{
    FindOwnFolder();
    return g_install_root;
}

// A result of size or more means the text was cut. A null buffer with size 0 measures the length
// needed.
int sprintf_s(char *buffer, size_t size, const char *format, ...)
{
    if (!format || (!buffer && size > 0))
        return -1;
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buffer, size, format, ap);
    va_end(ap);
    return n;
}

int GetPrivateProfileString(const char *section, const char *key, const char *def, char *buffer, int size,
                            const char *file)
{
    return ReadProfile(section, key, def, buffer, size, file, true);
}

int GetPrivateProfileStringNoSearch(const char *section, const char *key, const char *def, char *buffer,
                                    int size, const char *file)
{
    return ReadProfile(section, key, def, buffer, size, file, false);
}

int GetPrivateProfileInt(const char *section, const char *key, int def, const char *file)
{
    char def_text[32];
    char value[32];
    snprintf(def_text, sizeof def_text, "%d", def);
    // A negative result means a null argument. A missing key comes back as the default's own
    // digits, which are parsed below like any value.
    if (GetPrivateProfileString(section, key, def_text, value, sizeof value, file) < 0)
        return def;
    // What "%d" reads, but an out-of-range number gives the default instead of a wrapped value.
    char *end = nullptr;
    // strtol sets errno on failure but does not clear it on success.
    errno = 0;
    long v = strtol(value, &end, 10);
    // "12abc" gives 12, while an empty value, "abc" or 3000000000 gives the default.
    if (end == value || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return def;
    return static_cast<int>(v);
}

// The length is taken as given, so zero characters inside the data are kept.
char *SysAllocStringByteLen(const char *bytes, uint32_t length)
{
    return AllocPrefixed(bytes, length);
}

char *SysAllocString(const char *text)
{
    if (!text)
        return nullptr;
    size_t n = strlen(text);
    // Longer text is refused, because the cast below would shorten the length silently.
    if (n > UINT32_MAX)
        return nullptr;
    return AllocPrefixed(text, static_cast<uint32_t>(n));
}

void SysFreeString(char *handle)
{
    FreePrefixed(handle);
}

uint32_t SysStringByteLen(const char *handle)
{
    return PrefixedLength(handle);
}

wchar_t *SysAllocStringLen(const wchar_t *chars, uint32_t length)
{
    return AllocPrefixed(chars, length);
}

wchar_t *SysAllocStringW(const wchar_t *text)
{
    if (!text)
        return nullptr;
    size_t n = wcslen(text);
    if (n > UINT32_MAX)
        return nullptr;
    return AllocPrefixed(text, static_cast<uint32_t>(n));
}

void SysFreeStringW(wchar_t *handle)
{
    FreePrefixed(handle);
}

uint32_t SysStringLen(const wchar_t *handle)
{
    return PrefixedLength(handle);
}

uint32_t GetTickCount(void)
{
    // Keeps the low 32 bits, so the count wraps after about 49.7 days; the unsigned difference of
    // two readings is still right for shorter spans.
    return static_cast<uint32_t>(MonotonicMs());
}

uint64_t GetTickCount64(void)
{
    return MonotonicMs();
}

int strcpy_s(char *dst, size_t size, const char *src)
{
    if (!dst || !src || size == 0)
        return -1;
    size_t n = strnlen(src, size - 1);
    // memmove permits source and destination to overlap. A cut copy still returns 0.
    memmove(dst, src, n);
    dst[n] = 0;
    return 0;
}

int strcat_s(char *dst, size_t size, const char *src)
{
    if (!dst || !src || size == 0)
        return -1;
    size_t have = strnlen(dst, size);
    if (have == size)
        return 0;  // no terminator inside the buffer: nothing fits
    size_t add = strnlen(src, size);
    // With size 8, "abcd" and "efg" need exactly 8 and are joined; "efgh" needs 9 and changes
    // nothing, yet the result is still 0.
    if (have + add + 1 > size)
        return 0;
    memmove(dst + have, src, add);
    dst[have + add] = 0;
    return 0;
}

// Writes terminators into the string and keeps its place only in *cursor, so separate strings can
// be split side by side. Runs of delimiters count as one: "a,,b" gives "a", then "b", then null. A
// null cursor marks the end.
char *strtok_s(char *str, const char *delim, char **cursor)
{
    if (!delim || !cursor)
        return nullptr;
    char *p = str ? str : *cursor;
    if (!p) {
        *cursor = nullptr;
        return nullptr;
    }
    p += strspn(p, delim);
    if (*p == 0) {
        *cursor = nullptr;
        return nullptr;
    }
    char *end = p + strcspn(p, delim);
    if (*end) {
        *end = 0;
        *cursor = end + 1;
    } else {
        *cursor = nullptr;
    }
    return p;
}

int fopen_s(FILE **file, const char *path, const char *mode)
{
    if (!file)
        return EINVAL;
    *file = nullptr;
    if (!path || !mode)
        return EINVAL;
    FILE *f = fopen(path, mode);
    // Falls back to EIO so that a failure is never reported as 0.
    if (!f)
        return errno ? errno : EIO;
    *file = f;
    return 0;
}

int CopyFile(const char *src, const char *dst, int fail_if_exists)
{
    if (!src || !dst)
        return 0;
    int in = open(src, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return 0;
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (fail_if_exists ? O_EXCL : 0);
    // Truncated only after the check below, so a copy onto itself cannot empty the source.
    int out = open(dst, flags, 0600);
    if (out < 0) {
        close(in);
        return 0;
    }
    struct stat sst, dst_st;
    // If this fails the copy still goes ahead, but without the same-file check and without mode,
    // owner and times.
    bool have_src = fstat(in, &sst) == 0;
    // Equal device and inode numbers also catch links, where the two paths differ but the file is
    // the same.
    if (have_src && fstat(out, &dst_st) == 0 && sst.st_dev == dst_st.st_dev && sst.st_ino == dst_st.st_ino) {
        close(in);
        close(out);
        return 0;
    }
    bool ok = ftruncate(out, 0) == 0;
    char chunk[4096];
    while (ok) {
        ssize_t r = read(in, chunk, sizeof chunk);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        if (r == 0)
            break;
        // A failed write ends the loop; the destination then keeps what was written so far.
        ok = WriteAll(out, chunk, static_cast<size_t>(r));
    }
    if (ok && have_src) {
        // Owner first: a change of owner may clear set-id bits that the mode then restores.
        if (fchown(out, sst.st_uid, sst.st_gid) != 0) {
            // not permitted for other users' files; the mode and times still follow
        }
        // Runs only after a complete copy, and a failure here or in setting the times does not
        // change the result. The times come after all writes, which would otherwise move them.
        fchmod(out, sst.st_mode & 07777);
        struct timespec times[2] = {sst.st_atim, sst.st_mtim};
        futimens(out, times);
    }
    close(in);
    // Closing can report a write error that write itself did not, so it counts towards the result.
    if (close(out) != 0)
        ok = false;
    return ok ? 1 : 0;
}

void GetSystemTime(ZC_SYSTEMTIME *st)
{
    if (!st)
        return;
    struct timespec ts;
    // On failure the caller's record is left as it was.
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0)
        return;
    struct tm tm;
    if (!gmtime_r(&ts.tv_sec, &tm))
        return;
    // struct tm counts years from 1900 and months from 0.
    st->wYear = static_cast<uint16_t>(tm.tm_year + 1900);
    st->wMonth = static_cast<uint16_t>(tm.tm_mon + 1);
    st->wDayOfWeek = static_cast<uint16_t>(tm.tm_wday);
    st->wDay = static_cast<uint16_t>(tm.tm_mday);
    st->wHour = static_cast<uint16_t>(tm.tm_hour);
    st->wMinute = static_cast<uint16_t>(tm.tm_min);
    st->wSecond = static_cast<uint16_t>(tm.tm_sec);
    st->wMilliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
}

}  // extern "C"

void TrimString(std::string &s)
{
    size_t b = 0, e = s.size();
    // The cast matters: where char is signed, bytes of 0x80 and above are negative and would be
    // trimmed, cutting into UTF-8 text.
    while (b < e && static_cast<unsigned char>(s[b]) <= 32)
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32)
        --e;
    s = s.substr(b, e - b);
}

// An explicit length also encodes zero characters inside the text. Each character becomes one to
// four bytes: U+20AC gives E2 82 AC.
std::string WideToUtf8Len(const wchar_t *text, long length)
{
    std::string out;
    if (!text || length == 0 || length < -1)
        return out;
    size_t n = length == -1 ? wcslen(text) : static_cast<size_t>(length);
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t cp = static_cast<uint32_t>(text[i]);
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp <= 0xFFFF) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(static_cast<unsigned char>(0xF0 | (cp >> 18)));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::string WideToUtf8(const wchar_t *text)
{
    return WideToUtf8Len(text, -1);
}

std::string WideStringToUtf8(const std::wstring &text)
{
    if (text.empty())
        return std::string();
    // Passes the size instead of -1, so the text is not cut at an embedded zero.
    return WideToUtf8Len(text.data(), static_cast<long>(text.size()));
}

// Decodes one sequence at a time: the lead byte gives the number of continuation bytes and the
// first bits, and each continuation byte adds six more.
std::wstring Utf8ToWide(const char *text, long length)
{
    std::wstring out;
    if (!text || length == 0 || length < -1)
        return out;
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    const size_t n = length == -1 ? strlen(text) : static_cast<size_t>(length);
    out.reserve(n);
    size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        size_t more;
        uint32_t cp;
        if (b < 0x80) {
            out += static_cast<wchar_t>(b);
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            more = 1;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            more = 2;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            more = 3;
            cp = b & 0x07;
        } else {
            // Reached by a continuation byte without a lead, or by a byte of 0xF8 and above.
            out += static_cast<wchar_t>(0xFFFD);
            ++i;
            continue;
        }
        // The whole sequence must lie within n, so a lead byte near the end does not cause a read
        // past the text.
        bool valid = n - i > more;
        for (size_t k = 1; valid && k <= more; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                valid = false;
            else
                cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if (!valid) {
            out += static_cast<wchar_t>(0xFFFD);
            // Steps over the lead byte only, so the next valid character is not lost: E2 82 41
            // gives U+FFFD twice and then "A".
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(cp);
        i += more + 1;
    }
    return out;
}

std::wstring Utf8ToWideZ(const char *text)
{
    return Utf8ToWide(text, -1);
}

std::wstring Utf8StringToWide(const std::string &text)
{
    if (text.empty())
        return std::wstring();
    return Utf8ToWide(text.data(), static_cast<long>(text.size()));
}

std::string MakeStringN(const char *chars, long length)
{
    // Null gives an empty string here, since constructing std::string from a null pointer is
    // undefined.
    if (!chars || length == 0 || length < -1)
        return std::string();
    return length == -1 ? std::string(chars) : std::string(chars, static_cast<size_t>(length));
}

std::wstring MakeWideStringN(const wchar_t *chars, long length)
{
    if (!chars || length == 0 || length < -1)
        return std::wstring();
    return length == -1 ? std::wstring(chars) : std::wstring(chars, static_cast<size_t>(length));
}

std::string MakeString(const char *text)
{
    return MakeStringN(text, -1);
}

std::wstring MakeWideString(const wchar_t *text)
{
    return MakeWideStringN(text, -1);
}
