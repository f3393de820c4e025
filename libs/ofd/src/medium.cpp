/* Medium builder: packs several files into one ZIP medium file and unpacks
 * a medium file into a folder. */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

#include "ofd_internal.h"

namespace ofd {

/* ---------- entry ---------- */

int InnerMediumResourceBase::Reset()
{
    m_strName.clear();
    m_strFolder.clear();
    m_strSourceFile.clear();
    m_strInnerPath.clear();
    m_nKind = 0;
    return 0;
}

int InnerMediumResourceBase::SetFolder(const char *folder)
{
    // Clearing first means a refused folder leaves the entry with an empty one, not the old one. A
    // null folder is accepted and means the top level.
    m_strFolder.clear();
    if (!folder)
        return 0;
    std::string f = folder;
    // One leading dot and then one leading separator are dropped, so "./docs" and "/docs" both
    // become "docs". The checks for ":" and ".." run on what is left.
    if (!f.empty() && f[0] == '.')
        f.erase(0, 1);
    if (!f.empty() && (f[0] == '/' || f[0] == '\\'))
        f.erase(0, 1);
    if (f.find(':') != std::string::npos || f.find("..") != std::string::npos)
        return 4;
    m_strFolder = f;
    return 0;
}

char *InnerMediumResourceBase::GetFolder() { return DupString(m_strFolder); }

int InnerMediumResourceBase::SetName(const char *name)
{
    if (!name)
        return 4;
    std::string n = name;
    // A refused name leaves the earlier one in place, unlike SetFolder, because the member is
    // assigned only after this test.
    if (n.find(':') != std::string::npos || n.find("..") != std::string::npos ||
        (!n.empty() && (n[0] == '/' || n[0] == '\\')))
        return 1;
    m_strName = n;
    return 0;
}

char *InnerMediumResourceBase::GetName() { return DupString(m_strName); }

int InnerMediumResourceBase::SetSourceFile(const char *path)
{
    if (!path)
        return 1;
    // Opening and closing the file only proves that it is readable now; its content is read later,
    // at export or extraction.
    FILE *f = fopen(path, "rb");
    if (!f)
        return 4;
    fclose(f);
    std::string p = path;
    size_t sep = p.find_last_of("/\\");
    // A path without a separator is refused before any member changes: "a.txt" gives 1, while
    // "./a.txt" is accepted and names the entry "a.txt".
    if (sep == std::string::npos)
        return 1;
    SetName(p.substr(sep + 1).c_str());
    m_strSourceFile = p;
    m_nKind = 1;
    return 0;
}

char *InnerMediumResourceBase::GetSourceFile() { return DupString(m_strSourceFile); }

/* ---------- builder ---------- */

InnerMediumBuilder::InnerMediumBuilder() { ResetSettings(); }

InnerMediumBuilder::~InnerMediumBuilder() { DropEntries(); }

void InnerMediumBuilder::DropEntries()
{
    while (!m_vecEntry.empty()) {
        delete m_vecEntry.back();
        m_vecEntry.pop_back();
    }
}

int InnerMediumBuilder::Reset()
{
    m_strMediumPath.clear();
    ResetSettings();
    DropEntries();
    return 0;
}

int InnerMediumBuilder::ResetSettings()
{
    memset(&m_settings, 0, sizeof m_settings);
    m_settings.nSize = sizeof m_settings;
    return 0;
}

int InnerMediumBuilder::SetSettings(const uint32_t *block)
{
    if (!block)
        return 4;
    if (*block == 0)
        return 1;
    size_t n = std::min<size_t>(*block, m_settings.nSize);
    // The copy below overwrites nSize with the caller's first word, so nSize alone is no bound for
    // the next call. After a block claiming 2000 bytes nSize is 2000, and this second limit still
    // holds the copy to the struct's 1028.
    n = std::min(n, sizeof m_settings);
    memcpy(&m_settings, block, n);
    return 0;
}

int InnerMediumBuilder::AddResource(IMediumResourceBase **entry)
{
    if (!entry || !*entry)
        return 4;
    // The registry is asked by address before any method is called on the pointer, so one it does
    // not hold is turned away without being dereferenced.
    if (!RegistryHolds(*entry, Owned::MediumEntry))
        return 1; /* not a library entry, or one a builder already owns */
    char *name = (*entry)->GetName();
    if (!name)
        return 4;
    free(name);
    auto *inner = dynamic_cast<InnerMediumResourceBase *>(*entry);
    if (!inner)
        return 1;
    m_vecEntry.push_back(inner);
    // From here the builder owns the entry and DropEntries deletes it. Forgetting it and nulling
    // the caller's pointer keep the caller from releasing it too or adding it twice.
    RegistryForget(*entry);
    *entry = nullptr;
    return 0;
}

int InnerMediumBuilder::SetMediumPath(const char *path)
{
    if (!path)
        return 4;
    m_strMediumPath = path;
    return 0;
}

char *InnerMediumBuilder::GetMediumPath() { return DupString(m_strMediumPath); }

int InnerMediumBuilder::LoadMediumFile(const char *path)
{
    if (!path)
        return 1;
    FILE *f = fopen(path, "rb");
    if (!f)
        return 4;
    fclose(f);
    // Reset also clears the medium path and the settings, so SetMediumPath has to be called after
    // loading if an export is to follow. A listing that fails later leaves the builder empty.
    Reset();
    std::string p = ConvertToUtf8(path, 0);
    std::vector<ZipEntryRecord> records;
    try {
        records = ListZipEntries(p);
    } catch (...) {
        return 1;
    }
    if (!ZipBound())
        return 1;
    for (const ZipEntryRecord &r : records) {
        auto *e = new InnerMediumResourceBase();
        // The length is bounded by the array size, so a field filled to its last byte without a
        // terminator is still read within the record.
        std::string folder(r.szFolder, strnlen(r.szFolder, sizeof r.szFolder));
        std::string name(r.szName, strnlen(r.szName, sizeof r.szName));
        if (FILE *mf = fopen(path, "rb")) {
            fclose(mf);
            e->m_strSourceFile = path;
            e->m_nKind = 2;
            if (!(folder + name).empty())
                e->m_strInnerPath = folder + name;
        }
        // The inner path above keeps folder and name as listed, because it is the key for finding
        // the entry again. These setters may strip or refuse their text; a refused name stays
        // empty, and ExtractTo then reports that entry as failed.
        e->SetFolder(folder.c_str());
        e->SetName(name.c_str());
        m_vecEntry.push_back(e);
    }
    return 0;
}

static void FillRecord(ZipEntryRecord &r, const std::string &src, const std::string &folder, const std::string &name)
{
    // Zeroing the record, together with copying at most size minus one bytes, guarantees that
    // szFolder and szName end in a terminator; longer text is cut.
    memset(&r, 0, sizeof r);
    r.nSize = sizeof r;
    ConvertToUtf8Buffer(src.c_str(), r.szSrcPath, sizeof r.szSrcPath, 0);
    strncpy(r.szFolder, folder.c_str(), sizeof r.szFolder - 1);
    strncpy(r.szName, name.c_str(), sizeof r.szName - 1);
}

int InnerMediumBuilder::ExportMediumFile()
{
    /* A private staging folder (mkdtemp, 0700) for entries taken out of a loaded medium. */
    std::string staging;
    if (!MakeTempFolder(staging))
        return 6;
    staging += "/";
    // Declared right after the folder exists, so every return below, early failures included,
    // empties and removes it. The emptying comes first because rmdir removes only empty folders.
    struct Cleanup {
        std::string path;
        ~Cleanup()
        {
            EmptyFolder(path, {});
            rmdir(path.c_str());
        }
    } cleanup{staging};

    if (m_vecEntry.empty())
        return 1;
    std::vector<ZipEntryRecord> records(m_vecEntry.size());
    for (size_t i = 0; i < m_vecEntry.size(); ++i) {
        InnerMediumResourceBase *e = m_vecEntry[i];
        std::string src = e->m_strSourceFile;
        if (e->m_nKind == 2) {
            /* Pack the entry itself, not the whole medium it was listed from. */
            std::string staged = staging + std::to_string(i);
            if (!ExtractZipEntry(e->m_strSourceFile, e->m_strInnerPath, staged))
                return 1;
            src = staged;
        }
        FillRecord(records[i], src, e->m_strFolder, e->m_strName);
    }
    return WriteZipArchive(&records, m_strMediumPath) ? 0 : 1;
}

int InnerMediumBuilder::ExtractTo(const char *folder)
{
    if (!folder)
        return 1;
    std::string dest = folder;
    if (dest.empty() || (dest.back() != '/' && dest.back() != '\\'))
        dest += "/";
    int result = 0;
    const ZipLimits limits = GetZipLimits();
    uint64_t left = limits.totalBytes; /* what this extraction may still write */
    // A failed entry sets the result to 1 but does not stop the loop, so the remaining entries are
    // still written.
    for (InnerMediumResourceBase *e : m_vecEntry) {
        if (e->m_nKind == 0)
            continue;
        std::string targetFolder = dest + e->m_strFolder + "/";
        /* Names were checked when set: no "..", no ":", no leading separator. */
        if (e->m_strName.empty() || e->m_strFolder.find("..") != std::string::npos ||
            e->m_strName.find("..") != std::string::npos) {
            result = 1;
            continue;
        }
        MakeFolderPath(targetFolder);
        std::string target = targetFolder + e->m_strName;
        if (e->m_nKind == 2) {
            uint64_t written = 0;
            if (!ExtractZipEntry(e->m_strSourceFile, e->m_strInnerPath, target,
                                 std::min(limits.entryBytes, left), &written))
                result = 1;
            // Bytes are charged even when the entry failed, and the min keeps the unsigned budget
            // from wrapping below zero. Plain file copies are not charged.
            left -= std::min(left, written);
        } else if (!CopyFileByPath(e->m_strSourceFile, target)) {
            result = 1;
        }
    }
    return result;
}

} // namespace ofd
