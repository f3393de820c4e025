/* Archive binding: libzip loaded with dlopen, and the archive operations on
 * top of it (write a list of files, list, extract one entry, read one entry
 * into memory). */
#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include "ofd_internal.h"
#include "zip_api.h"

namespace ofd {

// Binds libzip at run time and does the library's archive reading and writing through the
// resulting function table. LoadZipLibrary has to succeed first; until then Zip() gives null and
// the operations fail or return nothing. Most operations open and close the archive themselves,
// while ZipReader holds one open across several Open calls. Entry data goes either to a file in
// pieces under a byte cap, or whole into memory and from there into a string stream. The handle
// and table have no lock, so loading and releasing must not overlap with other use.
static void *g_zipHandle = nullptr;
static ZipApi g_zip{};

// The order must match the first 17 members of ZipApi, because LoadZipLibrary assigns the
// addresses by position.
static const char *const kZipNames[17] = {
    "zip_open",        "zip_close",       "zip_file_add",       "zip_dir_add",
    "zip_source_file", "zip_source_free", "zip_error_clear",    "zip_get_error",
    "zip_error_code_zip", "zip_file_rename", "zip_get_num_entries", "zip_get_name",
    "zip_file_extra_fields_count", "zip_file_extra_field_get", "zip_fopen", "zip_fclose",
    "zip_fread"};

// The pointer leads to the shared table, which ReleaseZipLibrary clears, so it must not be kept
// across a release.
const ZipApi *Zip() { return g_zipHandle ? &g_zip : nullptr; }
bool ZipBound() { return g_zipHandle != nullptr; }

int LoadZipLibrary(std::string path)
{
    // Once a library is bound, later calls succeed without looking at path.
    if (g_zipHandle)
        return 1;
    void *h = dlopen(path.c_str(), RTLD_LAZY);
    if (!h)
        return 0;
    void *fn[17];
    for (int i = 0; i < 17; ++i) {
        fn[i] = dlsym(h, kZipNames[i]);
        // A single missing required function rejects the library, so callers need no null checks
        // for these 17.
        if (!fn[i]) {
            dlclose(h);
            g_zip = ZipApi{};
            return 0;
        }
    }
    ZipApi z{};
    // Treats the struct as an array of pointers, which relies on function pointers having the size
    // of void*. A new required function goes before discard, with its name at the same place in
    // kZipNames and the count raised.
    void **slots = reinterpret_cast<void **>(&z);
    for (int i = 0; i < 17; ++i)
        slots[i] = fn[i];
    // These three may be null when the library lacks them, so each use tests the pointer first.
    z.discard = reinterpret_cast<decltype(z.discard)>(dlsym(h, "zip_discard"));
    z.stat = reinterpret_cast<decltype(z.stat)>(dlsym(h, "zip_stat"));
    z.set_file_compression =
        reinterpret_cast<decltype(z.set_file_compression)>(dlsym(h, "zip_set_file_compression"));
    // The table is filled before the handle, which Zip() takes as the sign that binding is
    // complete.
    g_zip = z;
    g_zipHandle = h;
    return 1;
}

int ReleaseZipLibrary()
{
    if (!g_zipHandle)
        return 1;
    g_zip = ZipApi{};
    if (dlclose(g_zipHandle) != 0)
        return 0;
    g_zipHandle = nullptr;
    return 1;
}

static bool IsCompressedImageName(const std::string &name)
{
    size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string ext = name.substr(dot + 1);
    // The cast to unsigned char matters, since tolower is undefined for negative values other than
    // EOF. "a.JPG" thus matches as "jpg".
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return (char)std::tolower(c); });
    return ext == "jpg" || ext == "jpeg" || ext == "png" || ext == "jb2" || ext == "jbig2";
}

// Queues one file for the archive. libzip reads its content when the archive is closed, so the
// file at path has to stay in place until then.
bool AddZipFile(const ZipApi *z, zip_t *za, const std::string &entry, const std::string &path)
{
    zip_source_t *s = z->source_file(za, path.c_str(), 0, 0);
    if (!s)
        return false;
    zip_int64_t at = z->file_add(za, entry.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (at < 0) {
        // file_add takes over the source only on success; after a failure it must be freed here.
        z->source_free(s);
        return false;
    }
    // The result is ignored because an entry that gets compressed after all is still valid.
    if (z->set_file_compression && IsCompressedImageName(entry))
        z->set_file_compression(za, (zip_uint64_t)at, ZIP_CM_STORE, 0);
    return true;
}

// For archives opened for reading, where a failed close loses no data; it only has to be followed
// by discard to free the archive.
static void CloseArchive(const ZipApi *z, zip_t *za)
{
    if (z->close(za) != 0 && z->discard)
        z->discard(za);
}

// Consumes the list from the back, so entries are added in reverse order and a successful call
// leaves it empty. After a failure while adding, the record that failed is still the last one. An
// empty list gives false.
bool WriteZipArchive(std::vector<ZipEntryRecord> *records, const std::string &archivePath)
{
    const ZipApi *z = Zip();
    if (!z || !records || archivePath.empty())
        return false;
    int err = 0;
    zip_t *za = z->open(archivePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za)
        return false;
    bool ok = !records->empty();
    while (ok && !records->empty()) {
        const ZipEntryRecord &r = records->back();
        // strnlen bounds the read by the field size, in case a field is filled to its end without
        // a terminator.
        std::string folder(r.szFolder, strnlen(r.szFolder, sizeof r.szFolder));
        std::string name(r.szName, strnlen(r.szName, sizeof r.szName));
        std::string src(r.szSrcPath, strnlen(r.szSrcPath, sizeof r.szSrcPath));
        if (!folder.empty() && z->dir_add(za, folder.c_str(), ZIP_FL_ENC_UTF_8) < 0) {
            int code = z->error_code_zip(z->get_error(za));
            // Several records may name the same folder; adding it again reports that it exists,
            // which is accepted.
            if (code != ZIP_ER_EXISTS && code != 0) {
                ok = false;
                break;
            }
        }
        /* zip_source_file accepts a missing file and fails only at close: check now. */
        if (src.empty() || access(src.c_str(), R_OK) != 0) {
            ok = false;
            break;
        }
        /* A folder that already ends in a separator (as listed folders do) gets no second one. */
        bool sep = !folder.empty() && (folder.back() == '/' || folder.back() == '\\');
        // "Doc_0" and "Doc_0/" both lead to "Doc_0/a.xml".
        std::string entry = folder.empty() ? name : sep ? folder + name : folder + "/" + name;
        if (!AddZipFile(z, za, entry, src)) {
            ok = false;
            break;
        }
        records->pop_back();
    }
    if (z->close(za) != 0) {
        if (z->discard)
            z->discard(za);
        ok = false;
    }
    return ok;
}

// An unbound library or empty path gives an empty list, but an archive that can't be opened or has
// too many entries throws. Callers therefore need to handle both.
std::vector<ZipEntryRecord> ListZipEntries(const std::string &archivePath)
{
    std::vector<ZipEntryRecord> out;
    const ZipApi *z = Zip();
    if (!z || archivePath.empty())
        return out;
    int err = 0;
    zip_t *za = z->open(archivePath.c_str(), ZIP_RDONLY, &err);
    if (!za)
        throw std::runtime_error("Failed to open zip file " + archivePath);
    zip_int64_t n = z->get_num_entries(za, ZIP_FL_UNCHANGED);
    // Checked before any record is built, which bounds the memory the list can take.
    if (n > kMaxZipEntries) {
        CloseArchive(z, za);
        throw std::runtime_error("Too many entries in zip file " + archivePath);
    }
    for (zip_int64_t i = 0; i < n; ++i) {
        const char *nm = z->get_name(za, (zip_uint64_t)i, 0);
        if (!nm)
            continue;
        std::string s = nm;
        // Names ending in a separator stand for folders and are left out.
        if (s.empty() || s.back() == '/' || s.back() == '\\')
            continue;
        size_t sep = s.find_last_of("/\\");
        // The folder keeps its trailing separator: "Doc_0/a.xml" splits into "Doc_0/" and "a.xml".
        std::string folder = sep == std::string::npos ? "" : s.substr(0, sep + 1);
        std::string name = sep == std::string::npos ? s : s.substr(sep + 1);
        ZipEntryRecord r;
        memset(&r, 0, sizeof r);
        r.nSize = sizeof(ZipEntryRecord);
        // One byte less than the field is copied, so the zero from memset remains as terminator;
        // longer text is cut.
        strncpy(r.szFolder, folder.c_str(), sizeof r.szFolder - 1);
        strncpy(r.szName, name.c_str(), sizeof r.szName - 1);
        out.push_back(r);
    }
    CloseArchive(z, za);
    return out;
}

static std::once_flag g_limitsOnce;
static std::atomic<uint64_t> g_entryCap{0};
static std::atomic<uint64_t> g_totalCap{0};

static void LoadZipLimits()
{
    const uint64_t mb = 1024u * 1024u;
    int entry = GetOFDIniInt("ZipLimits", "MaxEntryMB", 4096);
    int total = GetOFDIniInt("ZipLimits", "MaxExtractMB", 16384);
    // Zero or negative settings fall back to the defaults. The product needs 64 bits: 4096 MB is
    // 4,294,967,296 bytes, one more than 32 bits can hold.
    g_entryCap = (entry > 0 ? (uint64_t)entry : 4096u) * mb;
    g_totalCap = (total > 0 ? (uint64_t)total : 16384u) * mb;
}

ZipLimits GetZipLimits()
{
    std::call_once(g_limitsOnce, LoadZipLimits);
    return {g_entryCap.load(), g_totalCap.load()};
}

void SetZipLimits(const ZipLimits &limits)
{
    // Running the one-time load first keeps a later GetZipLimits from replacing the values set
    // here with those from the settings.
    std::call_once(g_limitsOnce, LoadZipLimits);
    g_entryCap = limits.entryBytes;
    g_totalCap = limits.totalBytes;
}

// Applies the per-entry cap only; the total cap is not consulted here.
bool ExtractZipEntry(const std::string &archivePath, const std::string &entryName, const std::string &destPath)
{
    return ExtractZipEntry(archivePath, entryName, destPath, GetZipLimits().entryBytes, nullptr);
}

// Writes at most maxBytes of the entry to destPath and reports the count through written, which is
// 0 if nothing could be opened. An entry over the limit is removed again, while other failures may
// leave a partial file.
bool ExtractZipEntry(const std::string &archivePath, const std::string &entryName, const std::string &destPath,
                     uint64_t maxBytes, uint64_t *written)
{
    if (written)
        *written = 0;
    const ZipApi *z = Zip();
    if (!z || archivePath.empty())
        return false;
    int err = 0;
    zip_t *za = z->open(archivePath.c_str(), ZIP_RDONLY, &err);
    if (!za)
        return false;
    zip_file_t *zf = z->fopen(za, entryName.c_str(), ZIP_FL_UNCHANGED);
    if (!zf) {
        CloseArchive(z, za);
        return false;
    }
    bool ok = false;
    bool tooLarge = false;
    uint64_t total = 0;
    FILE *out = fopen(destPath.c_str(), "wb");
    std::vector<char> buf;
    if (out) {
        ok = true;
        // A failed allocation is caught so that the file, the entry and the archive are still
        // closed below.
        try {
            buf.resize(1 << 20);
        } catch (...) {
            ok = false;
        }
        while (ok) {
            zip_int64_t n = z->fread(zf, buf.data(), buf.size());
            if (n < 0) {
                ok = false; /* damaged or unreadable entry */
                break;
            }
            if (n == 0)
                break;
            // Since total never exceeds maxBytes, the subtraction can't wrap, whereas total + n
            // could. With a cap of 100 and 90 written, a piece of 20 is refused because only 10
            // remain.
            if ((uint64_t)n > maxBytes - total) {
                ok = false;
                tooLarge = true;
                break;
            }
            if (fwrite(buf.data(), 1, (size_t)n, out) != (size_t)n)
                ok = false;
            total += (uint64_t)n;
        }
        if (fclose(out) != 0)
            ok = false;
        if (tooLarge) {
            unlink(destPath.c_str()); /* nothing of a refused entry stays */
            total = 0;
        }
    }
    z->fclose(zf);
    CloseArchive(z, za);
    if (written)
        *written = total;
    return ok;
}

/* Reads one entry of an open archive whole, within the in-memory bound. */
static bool ReadOpenEntry(const ZipApi *z, zip_t *za, const std::string &entryName, std::string &data)
{
    data.clear();
    size_t declared = 0;
    if (z->stat) {
        zip_stat_t st;
        memset(&st, 0, sizeof st);
        if (z->stat(za, entryName.c_str(), ZIP_FL_UNCHANGED, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
            if (st.size > kMaxEntryInMemory)
                return false; /* declared too large: refused before anything is read */
            declared = (size_t)st.size;
        }
    }
    zip_file_t *zf = z->fopen(za, entryName.c_str(), ZIP_FL_UNCHANGED);
    if (!zf)
        return false;
    bool ok = true;
    // resize may throw, and catching it here lets the entry be closed. One byte beyond the
    // declared size avoids a needless doubling: for 1000 bytes the buffer is 1001, so the final
    // read that returns 0 still has room.
    try {
        /* Read straight into the text; the declared size is only a first guess. */
        data.resize(declared ? declared + 1 : 64 * 1024);
        size_t used = 0;
        for (;;) {
            if (used == data.size()) {
                // The buffer doubles up to one byte over the bound, so filling it completely
                // proves the entry is too large.
                if (data.size() >= kMaxEntryInMemory + 1) {
                    ok = false; /* entry too large to hold in memory */
                    break;
                }
                data.resize(std::min(data.size() * 2, kMaxEntryInMemory + 1));
            }
            zip_int64_t n = z->fread(zf, &data[used], data.size() - used);
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0)
                break;
            used += (size_t)n;
        }
        if (used > kMaxEntryInMemory)
            ok = false;
        data.resize(used);
    } catch (...) {
        ok = false;
    }
    z->fclose(zf);
    // An entry without content counts as a failure.
    return ok && !data.empty();
}

// Moves the data into the stream, so data must not be used afterwards. The caller owns the new
// stream and has to delete it.
static bool ToStream(std::string &data, std::istream **stream)
{
    try {
        *stream = new std::istringstream(std::move(data), std::ios::in | std::ios::binary);
    } catch (...) {
        return false;
    }
    return true;
}

// *stream must be null on entry. tmpPath is only cleared, since the data is held in memory.
bool OpenZipEntryStream(const std::string &archivePath, const std::string &entryName, std::istream **stream,
                        std::string &tmpPath)
{
    tmpPath.clear();
    const ZipApi *z = Zip();
    if (!stream || *stream || !z || archivePath.empty())
        return false;
    int err = 0;
    zip_t *za = z->open(archivePath.c_str(), ZIP_RDONLY, &err);
    if (!za)
        return false;
    std::string data;
    bool ok = ReadOpenEntry(z, za, entryName, data);
    // The archive can be closed before the stream exists because data is a full copy.
    CloseArchive(z, za);
    return ok && ToStream(data, stream);
}

// A failed open does not throw; it leaves za_ null, and Open then returns false.
ZipReader::ZipReader(const std::string &archivePath) : path_(archivePath)
{
    const ZipApi *z = Zip();
    int err = 0;
    za_ = z && !archivePath.empty() ? z->open(archivePath.c_str(), ZIP_RDONLY, &err) : nullptr;
}

ZipReader::~ZipReader()
{
    // Closing needs the bound functions, so readers should be destroyed before ReleaseZipLibrary
    // is called.
    if (za_ && Zip())
        CloseArchive(Zip(), za_);
}

// May be called repeatedly on the one open archive. Each stream holds its own data and stays valid
// after the reader is gone.
bool ZipReader::Open(const std::string &entryName, std::istream **stream)
{
    const ZipApi *z = Zip();
    if (!za_ || !z || !stream || *stream)
        return false;
    std::string data;
    return ReadOpenEntry(z, za_, entryName, data) && ToStream(data, stream);
}

} // namespace ofd
