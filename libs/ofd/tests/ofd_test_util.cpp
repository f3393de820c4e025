/*
 * Prepares the files the OFD tests work on, runs outside programs over them and opens the library
 * under test. Scratch data lives in a TempDir, which deletes its folder when it goes out of scope.
 * Command lines are joined from arguments passed through Quote and run by Shell, which MakeZip
 * also uses to start Python. CopyLibrary fills a folder from StageLib, Api::Load opens the library
 * there, and Api::Unload belongs after the last call into it.
 */
#include "ofd_test_util.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>

namespace ofdtest {

TempDir::TempDir()
{
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/ofdtestXXXXXX";
    if (!mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp");
    path_ = tmpl;
}

static int RemoveEntry(const char *p, const struct stat *, int, struct FTW *)
{
    return remove(p);
}

// FTW_DEPTH visits children before their folder, since remove() fails on a folder that still has
// entries. FTW_PHYS removes links themselves and leaves their targets alone.
TempDir::~TempDir() { nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
}

bool Exists(const std::string &path)
{
    // lstat does not follow links, so a dangling symbolic link still counts as existing.
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void CopyFile(const std::string &from, const std::string &to)
{
    WriteFile(to, ReadFile(from));
    chmod(to.c_str(), 0755);
}

// nftw passes no user data to its callback, so the result list and root length travel through
// these statics; only one ListTree may run at a time.
static std::vector<std::string> *g_tree;
static size_t g_rootLen;
static int AddEntry(const char *p, const struct stat *, int type, struct FTW *)
{
    std::string s = p;
    // nftw also reports the root itself, which is skipped here. With root "/tmp/x" (length 6),
    // "/tmp/x/a/b.txt" becomes "a/b.txt"; the root must therefore come without a trailing slash.
    if (s.size() <= g_rootLen)
        return 0;
    s = s.substr(g_rootLen + 1);
    if (type == FTW_D || type == FTW_DP)
        s += "/";
    g_tree->push_back(s);
    return 0;
}

std::vector<std::string> ListTree(const std::string &folder)
{
    std::vector<std::string> out;
    g_tree = &out;
    g_rootLen = folder.size();
    nftw(folder.c_str(), AddEntry, 16, FTW_PHYS);
    std::sort(out.begin(), out.end());
    return out;
}

std::string MakeJpeg(int w, int h, int dpi, int seed)
{
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    // Starting from null and 0 makes libjpeg allocate the output with malloc, hence the plain
    // free() below.
    unsigned char *buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = (JDIMENSION)w;
    c.image_height = (JDIMENSION)h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // Needs in_color_space set beforehand, and resets the density fields, so the dpi values must
    // follow it.
    jpeg_set_defaults(&c);
    c.write_JFIF_header = TRUE;
    c.density_unit = 1;
    c.X_density = (UINT16)dpi;
    c.Y_density = (UINT16)dpi;
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row((size_t)w * 3);
    while (c.next_scanline < c.image_height) {
        for (int x = 0; x < w; ++x) {
            // Runs from 0 at the left edge to 255 at the right; max() avoids dividing by zero when
            // the width is 1.
            row[3 * x] = (unsigned char)(x * 255 / std::max(1, w - 1));
            row[3 * x + 1] = (unsigned char)(c.next_scanline * 255 / std::max(1, h - 1));
            row[3 * x + 2] = (unsigned char)(seed * 40);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    // The pointer and size are final only after jpeg_finish_compress.
    std::string out(reinterpret_cast<char *>(buf), size);
    free(buf);
    jpeg_destroy_compress(&c);
    return out;
}

std::string Quote(const std::string &s)
{
    // A single quote closes the string, adds an escaped quote and reopens it: a'b becomes
    // 'a'\''b'.
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

int Shell(const std::string &cmd, std::string *out)
{
    FILE *p = popen(("timeout 60 " + cmd + " 2>/dev/null").c_str(), "r");
    if (!p)
        return -1;
    std::string s;
    char buf[4096];
    size_t n;
    // Output is drained to its end before pclose, otherwise a command that fills the pipe would
    // block while we wait for it.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        s.append(buf, n);
    int rc = pclose(p);
    if (out)
        *out = s;
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

bool MakeZip(const std::string &zipPath, const std::vector<ZipItem> &items)
{
    TempDir work;
    std::string manifest;
    // Contents are stored under their index and matched to the manifest line of the same position,
    // so a name must not contain a newline.
    for (size_t i = 0; i < items.size(); ++i) {
        WriteFile(work / std::to_string(i), items[i].bytes);
        manifest += items[i].name + '\n';
    }
    WriteFile(work / "names", manifest);
    const std::string script =
        "import sys, zipfile\n"
        "d, out = sys.argv[1], sys.argv[2]\n"
        "names = open(d + '/names', encoding='utf-8').read().split('\\n')[:-1]\n"
        "with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    for i, n in enumerate(names):\n"
        "        data = open(d + '/' + str(i), 'rb').read()\n"
        "        if n.startswith('@many:'):\n"
        "            for k in range(int(n[6:])): z.writestr('f%d' % k, b'', zipfile.ZIP_STORED)\n"
        "        elif data.startswith(b'@spaces:'):\n"
        "            info = zipfile.ZipInfo(n)\n"
        "            info.compress_type = zipfile.ZIP_DEFLATED\n"
        "            with z.open(info, 'w', force_zip64=True) as f:\n"
        "                for k in range(int(data[8:]) >> 20): f.write(b' ' * (1 << 20))\n"
        "        else:\n"
        "            z.writestr(zipfile.ZipInfo(n), data, zipfile.ZIP_DEFLATED)\n";
    WriteFile(work / "make.py", script);
    return Shell("/usr/bin/python3 " + Quote(work / "make.py") + " " + Quote(work.path()) + " " + Quote(zipPath)) == 0;
}

std::string StageLib()
{
    const char *stage = getenv("QVX_STAGE_DIR");
    return std::string(stage ? stage : QVX_STAGE_DIR) + "/scansdk/lib";
}

template <class T> static bool Sym(void *h, const char *name, T &fn, std::string *error)
{
    // The result is stored even when null, so a failed lookup leaves no stale pointer.
    fn = reinterpret_cast<T>(dlsym(h, name));
    if (!fn && error)
        *error = std::string("missing ") + name;
    return fn != nullptr;
}

bool Api::Load(const std::string &folder, std::string *error)
{
    handle = dlopen((folder + "/libOFDPress.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (error)
            *error = dlerror();
        return false;
    }
    // && stops at the first missing symbol, so error names that one. The handle stays open on such
    // a failure and Unload is still needed.
    return Sym(handle, "ZEQOFDInitialDependenceLibrary", Init, error) &&
           Sym(handle, "ZEQOFDReleaseDependenceLibrary", Release, error) &&
           Sym(handle, "ZEQOFDGenerateOFDPress", NewPress, error) &&
           Sym(handle, "ZEQOFDReleaseOFDPress", FreePress, error) &&
           Sym(handle, "ZEQOFDResourceObjectFactory", NewResource, error) &&
           Sym(handle, "ZEQOFDReleaseResourceObject", FreeResource, error) &&
           Sym(handle, "ZEQOFDGraphicUnitFactory", NewUnit, error) &&
           Sym(handle, "ZEQOFDReleaseGraphicUnit", FreeUnit, error) &&
           Sym(handle, "ZEQOFDGenerateMediumBuilder", NewMedium, error) &&
           Sym(handle, "ZEQOFDMediumResourceFactory", NewMediumEntry, error) &&
           Sym(handle, "ZEQOFDReleaseMediumBuilder", FreeMedium, error) &&
           Sym(handle, "ZEQOFDReleaseMediumResource", FreeMediumEntry, error) &&
           Sym(handle, "ZEQOFDConvertToOFDTextObject", Convert, error);
}

void Api::Unload()
{
    if (handle)
        dlclose(handle);
    handle = nullptr;
}

void CopyLibrary(const std::string &folder, const std::vector<std::string> &plugins)
{
    CopyFile(StageLib() + "/libOFDPress.so", folder + "/libOFDPress.so");
    for (const std::string &p : plugins)
        CopyFile(StageLib() + "/" + p, folder + "/" + p);
}

std::string Str(char *malloced)
{
    // A null pointer gives an empty string.
    std::string s = malloced ? malloced : "";
    free(malloced);
    return s;
}

} // namespace ofdtest
