/* Resources: the shared resource base, image resources (file-based or held
 * in memory) and font resources (named family or a file chosen by the
 * font-file manager). */
#include <cstdlib>
#include <cstring>

#include "ofd_internal.h"

namespace ofd {

/* ---------- InnerResourceBase ---------- */

InnerResourceBase::InnerResourceBase() = default;
InnerResourceBase::~InnerResourceBase() = default;

// Negative values are folded into -1, so no other negative ID is ever stored here.
int InnerResourceBase::SetID(int id)
{
    m_nID = id < 0 ? -1 : id;
    return 0;
}

int InnerResourceBase::SetName(const char *name)
{
    if (!name)
        return 4;
    m_strName = name;
    return 0;
}

char *InnerResourceBase::GetName() { return DupString(m_strName); }

// The path needs a separator, of either kind, and what follows the last one becomes the resource
// name: "img/a.png" gives "a.png". A bare "a.png" returns 4, clears the stored path and leaves the
// name as it was.
int InnerResourceBase::SetSrcPathOfResource(const char *path)
{
    if (!path)
        return 4;
    m_strSrcPath = path;
    size_t sep = m_strSrcPath.find_last_of("/\\");
    if (sep == std::string::npos) {
        m_strSrcPath.clear();
        return 4;
    }
    std::string name = m_strSrcPath.substr(sep + 1);
    SetName(name.c_str());
    return 0;
}

char *InnerResourceBase::GetSrcPathOfResource() { return DupString(m_strSrcPath); }
int InnerResourceBase::GetResourceType() { return m_nType; }
bool InnerResourceBase::IsInPackage() { return m_bInPackage; }

// Decides whether the resource counts as being in a package: a path puts it in, null takes it out.
// SetPackageFolder and both package getters depend on that flag, so this call comes first.
void InnerResourceBase::SetPackagePath(const char *path)
{
    m_strPackagePath.clear();
    m_bInPackage = false;
    if (path) {
        m_strPackagePath = path;
        m_bInPackage = true;
    }
}

char *InnerResourceBase::GetPackagePath()
{
    if (!m_bInPackage || m_strPackagePath.empty())
        return nullptr;
    return DupString(m_strPackagePath);
}

int InnerResourceBase::SetPackageFolder(const char *folder)
{
    // Cleared before the checks, so a refused call leaves no folder behind instead of the previous
    // one.
    m_strPackageFolder.clear();
    if (!m_bInPackage || !folder)
        return 1;
    m_strPackageFolder = folder;
    return 0;
}

char *InnerResourceBase::GetPackageFolder()
{
    if (!m_bInPackage || m_strPackageFolder.empty())
        return nullptr;
    return DupString(m_strPackageFolder);
}

/* ---------- InnerImageResource ---------- */

InnerImageResource::InnerImageResource() { m_nType = 1; }

InnerImageResource::~InnerImageResource()
{
    // Released with free, so CopyImageData has to allocate the pixels it stores here with the
    // matching C allocator.
    free(m_imageData.pixels);
    m_imageData.pixels = nullptr;
    m_pfnWriteImage = nullptr;
}

int InnerImageResource::SetSrcPathOfResource(const char *path)
{
    int rc = InnerResourceBase::SetSrcPathOfResource(path);
    if (rc != 0)
        return rc;
    // Set before the file is probed, so the resource stays file-based, with its path and name
    // already stored, even when the probe fails and 1 is returned.
    m_bFromFile = true;
    IMAGEDATA *probe = nullptr;
    if (!GetImageDataInfo(m_strSrcPath, &probe, false)) {
        WriteDebugLog("[InnerImageResource][SetSrcPathOfResource][GetImageDataFromFile][Return is not OK]");
        return 1;
    }
    // m_imageData needs its own copy, because the probe and its pixels are freed straight after.
    CopyImageData(probe, &m_imageData);
    free(probe->pixels);
    free(probe);
    return 0;
}

int InnerImageResource::SetImageWriteCallback(IMAGEWRITECALLBACK fn)
{
    if (!fn)
        return 4;
    m_pfnWriteImage = fn;
    return 0;
}

int InnerImageResource::ClearImageWriteCallback()
{
    m_pfnWriteImage = nullptr;
    return 0;
}

int InnerImageResource::SetImageData(const IMAGEDATA *data)
{
    if (!data)
        return 4;
    int rc = CopyImageData(data, &m_imageData);
    // Switches to in-memory data only once the copy succeeded; a failed copy keeps the previous
    // source.
    if (rc == 0)
        m_bFromFile = false;
    return rc;
}

bool InnerImageResource::IsImageDataInMemory() { return !m_bFromFile; }

// Returns a separately allocated block that the caller must release, pixels first and then the
// structure, or null on failure.
IMAGEDATA *InnerImageResource::GetImageProperty(bool withPixels)
{
    IMAGEDATA *copy = static_cast<IMAGEDATA *>(calloc(1, sizeof(IMAGEDATA)));
    if (!copy || CopyImageData(&m_imageData, copy) != 0) {
        if (copy)
            free(copy->pixels);
        free(copy);
        WriteDebugLog("[GetImageProperty][Output PIMAGEDATA is NULL]");
        return nullptr;
    }
    if (withPixels) {
        // File-based data may be held without pixels, so they are read from the source file now.
        // The copy has no pixels at this point, so freeing the structure alone is enough.
        if (!copy->pixels && m_bFromFile) {
            free(copy);
            IMAGEDATA *probe = nullptr;
            if (!GetImageDataInfo(m_strSrcPath, &probe, true))
                return nullptr;
            return probe;
        }
        return copy;
    }
    // The caller asked for the properties alone, so the copied pixels are dropped and the pointer
    // is cleared.
    free(copy->pixels);
    copy->pixels = nullptr;
    return copy;
}

int InnerImageResource::SetResolution(int x, int y)
{
    /* A pair is taken only while one of the two is still unknown (0). */
    if (x != 0 && y != 0)
        return 1;
    m_imageData.xResolution = x;
    m_imageData.yResolution = y;
    return 0;
}

int InnerImageResource::ExportImageFile(const char *path)
{
    if (!path)
        return 4;
    // Data in memory takes precedence over a package entry, and a package entry over the source
    // file. Memory data needs a write callback, whose absence or failure gives 9, while missing
    // pixels give 1.
    if (!m_bFromFile) {
        if (!m_pfnWriteImage)
            return 9;
        if (!m_imageData.pixels)
            return 1;
        // The callback receives the address of this local pointer, so changing the pointer does
        // not affect the resource, though the structure it points to is the resource's own.
        IMAGEDATA *p = &m_imageData;
        return m_pfnWriteImage(path, &p) ? 0 : 9;
    }
    if (IsInPackage()) {
        // Folder "Doc_0/Res" and name "a.png" make the entry "Doc_0/Res/a.png"; without a folder
        // the name stands alone.
        std::string entry = m_strPackageFolder.empty() ? m_strName : m_strPackageFolder + "/" + m_strName;
        return ExtractZipEntry(m_strPackagePath, entry, path) ? 0 : 1;
    }
    // Refuses to copy the source file onto itself.
    if (m_strSrcPath == path)
        return 4;
    return CopyFileByPath(m_strSrcPath, path) ? 0 : 1;
}

/* ---------- InnerFontResource ---------- */

static const char *FontTypeName(int type)
{
    static const char *const names[2] = {"\xE5\xAE\x8B\xE4\xBD\x93", "DefaultFont.otf"};
    return type >= 0 && type <= 1 ? names[type] : nullptr;
}

InnerFontResource::InnerFontResource()
{
    WriteDebugLog("[InnerFontResource][Construction][Begin]");
    m_strFontName.clear();
    // The result is not checked here. If no manager could be made the font is still usable by
    // name, and SetSuggestFontfile tests for the missing manager itself.
    ResetFontfileManager();
    m_bFromDefaultSetting = true;
    // Fills in the font name and the resource name together, so a new font has both before a
    // caller sets anything.
    SetFontType(0);
    m_nType = 0;
    WriteDebugLog("[InnerFontResource][Construction][Begin]");
}

InnerFontResource::~InnerFontResource() { m_pFontfileManager.reset(); }

int InnerFontResource::SetSrcPathOfResource(const char *path)
{
    int rc = InnerResourceBase::SetSrcPathOfResource(path);
    if (rc != 0) {
        WriteDebugLog(std::string("[InnerFontResource][SetSrcPathOfResource][Return is not OK][") +
                      (path ? path : "") + "]");
        return rc;
    }
    // An explicitly chosen file ends the default setting, after which HasFontFile answers true
    // whatever the type. A refused path returns earlier and leaves the flag alone.
    m_bFromDefaultSetting = false;
    return 0;
}

int InnerFontResource::ReservedFontOperation() { return 2; }

int InnerFontResource::SetFontName(const char *name)
{
    if (!name)
        return 4;
    m_strFontName = name;
    return 0;
}

char *InnerFontResource::GetFontName() { return DupString(m_strFontName); }

int InnerFontResource::SetFromDefaultSetting(bool on)
{
    m_bFromDefaultSetting = on;
    return 0;
}

bool InnerFontResource::IsFromDefaultSetting() { return m_bFromDefaultSetting; }

int InnerFontResource::SetFontType(int type)
{
    // Types outside 0 and 1 have no name and are refused with 4 before the type or either name
    // changes.
    const char *name = FontTypeName(type);
    if (!name)
        return 4;
    m_nFontType = type;
    m_strFontName = name;
    return SetName(name);
}

int InnerFontResource::GetFontType() { return m_nFontType; }

bool InnerFontResource::HasFontFile()
{
    if (!m_bFromDefaultSetting)
        return true;
    // Under the default setting, type 0 is a font known by name alone, while type 1 stands for a
    // font file.
    return m_nFontType != 0;
}

int InnerFontResource::SetSuggestFontfile()
{
    // Works only under the default setting. Once the suggested path is accepted below,
    // SetSrcPathOfResource turns that setting off, so a second call returns 1 until
    // SetFromDefaultSetting(true).
    if (!m_bFromDefaultSetting || !m_pFontfileManager)
        return 1;
    const char *folder = nullptr, *file = nullptr;
    if (!m_pFontfileManager->GetSuggestFontfile(&folder, &file))
        return 1;
    std::string f = folder, n = file; /* copy before anything can change the manager */
    // Folder and file are joined as they are, so the folder has to end with a separator.
    SetSrcPathOfResource((f + n).c_str());
    SetFontName(n.c_str());
    return SetName(n.c_str());
}

int InnerFontResource::ResetFontfileManager()
{
    // An existing manager is kept and just cleared, so a new one is made only when there is none.
    // Result 5 means it could not be created, 1 that it did not accept the font folder.
    if (!m_pFontfileManager) {
        try {
            m_pFontfileManager = std::make_shared<CFontfileManager>();
        } catch (...) {
            WriteDebugLog("[InnerFontResource][ResetFontfileManager][m_pFontfileManager make failed]");
            return 5;
        }
    }
    m_pFontfileManager->Clear();
    if (!m_pFontfileManager->SetFontFolder((GetOwnFolder() + "Font/").c_str())) {
        WriteDebugLog("[InnerFontResource][ResetFontfileManager][Set font folder to FontfileManager failed]");
        return 1;
    }
    return 0;
}

} // namespace ofd
