/* libOFDPress internals: support services, archive binding, image probing,
 * dependency loading, font-file manager, and the implementation classes of
 * the exported interfaces. Nothing here leaves the library. */
#ifndef OFDPRESS_OFD_INTERNAL_H
#define OFDPRESS_OFD_INTERNAL_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <istream>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ilfmt/ilfmt.h"
#include "ofdpress/ZEQOFD.h"

// Declared at global scope, outside ofd, so that ZipReader and AddZipFile can name ::zip pointers
// without this header pulling in libzip's own.
struct zip; /* libzip's archive */

namespace ofd {

/* ---------- support module ---------- */
const std::string &GetOwnFolder();
int GetOFDIniInt(const char *section, const char *key, int defaultValue);
int WriteDebugLog(const char *text);
// Forwards through c_str(), so text holding an embedded NUL is handed on only up to that byte.
inline int WriteDebugLog(const std::string &text) { return WriteDebugLog(text.c_str()); }

std::string EscapeXmlText(const char *text);
std::string UnescapeXmlText(const char *text);
/* Text bound for XML character data or attribute values: entities already
 * present are kept, every other markup character is escaped. */
std::string XmlSafeText(const std::string &text);
std::string ConvertToUtf8(const char *text, int escape);
void ConvertToUtf8Buffer(const char *text, char *buffer, size_t bufferSize, int escape);
bool DecodeUtf8(const std::string &text, std::vector<uint32_t> &out);
int DecodeUtf8(const char *text, size_t length, std::vector<uint32_t> &out);

/* "%f" (and "%d") independent of the process locale. */
std::string FormatDouble(double v);
int ParseBox(const char *text, OFDBOX *out);
int ParseMatrix(const char *text, std::vector<double> &out);
int ParseNumberList(const char *text, std::vector<double> &out);
int ParseDate(const char *text, std::tm *out);
/* Decimal int with optional blanks and sign; false when not a whole int32. */
bool ParseInt32(const char *text, int32_t *out);
bool CopySizedBlock(void *dst, size_t dstSize, const void *src, long long srcSize, bool allowNullSource,
                    long long minSize, long long knownSize, long long maxSize);
int CopyImageData(const IMAGEDATA *src, IMAGEDATA *dst);

// The two strings are raw pointers without a destructor, so copying the struct copies only the
// addresses, and both copies then refer to the same text.
struct PATHINFO {
    uint32_t size;
    int32_t absolute;
    char *folder;
    char *name;
};
int SplitLocation(const char *location, PATHINFO **inOut);
void FreePathInfo(PATHINFO *info);

bool FolderExists(const char *path);
bool FolderExists(const std::string &path);
long long GetFileSize(const std::string &path);
int GetFileExtension(const std::string &path, std::string &out);
// ExportMediumFile takes zero as failure here, the reverse of the builder methods, where 0 means
// success. Keep that in mind when testing the result.
int MakeTempFolder(std::string &out);
void MakeFolderPath(const std::string &path);
bool ListFolder(const std::string &path, std::vector<std::string> &folders, std::vector<std::string> &files);
// ExportMediumFile passes an empty keep list, since its following rmdir succeeds only when nothing
// is left in the folder.
int EmptyFolder(const std::string &path, const std::vector<std::string> &keepNames);
int DuplicateString(char **out, const char **src);
bool CopyFileStream(FILE *in, FILE *out);
/* Copies src to dst (created or truncated); false on any open, read or write error. */
bool CopyFileByPath(const std::string &src, const std::string &dst);
bool ZipFolder(const std::string &folder, const std::string &zipPath);
// The result is released with free(), as InnerMediumBuilder::AddResource does, so the memory must
// come from the malloc family and never from new[]. Callers test for null before using it.
char *DupString(const std::string &s);
/* A single path component: no separator, not "." or "..", not empty. */
bool IsPlainFileName(const std::string &name);

/* ---------- archive binding ---------- */
struct ZipEntryRecord {
    // FillRecord sets this to sizeof the record, after zeroing the whole of it.
    uint32_t nSize;
    // For an entry of a loaded medium this is the staged copy, not the medium itself, because
    // ExportMediumFile extracts such entries to disk before packing.
    char szSrcPath[4096];
    char szFolder[4096];
    char szName[4096];
};
// The sum is 4 + 3 * 4096 = 12292. The char arrays need no alignment, so there is no padding, and
// a changed field size or an added field stops the build here.
static_assert(sizeof(ZipEntryRecord) == 12292, "ZipEntryRecord layout");

/* Entries read into memory larger than this are refused. */
constexpr size_t kMaxEntryInMemory = 256u * 1024u * 1024u;
/* Archives listing more entries than this are refused (each record is 12 KB). */
constexpr long long kMaxZipEntries = 10000;

int LoadZipLibrary(std::string path);
int ReleaseZipLibrary();
// LoadMediumFile asks this after listing and returns 1 when it is false, by which time the builder
// has already been reset.
bool ZipBound();
// ExportMediumFile passes one record for each builder entry, in the order they were added, and
// turns false into its result 1.
bool WriteZipArchive(std::vector<ZipEntryRecord> *records, const std::string &archivePath);
// Callers have to catch: LoadMediumFile turns any exception into the result 1. At the limit of
// 10000 entries the returned records take about 123 MB (10000 * 12292 bytes).
std::vector<ZipEntryRecord> ListZipEntries(const std::string &archivePath); // throws std::runtime_error
/* Caps on the bytes that extraction writes, so that a hostile archive cannot
 * fill the disk: one entry, and everything one ExtractTo writes. Read once
 * from ZEQOFD.ini, section "ZipLimits", keys "MaxEntryMB" (default 4096) and
 * "MaxExtractMB" (default 16384). */
struct ZipLimits {
    // Applies to each entry separately, but ExtractTo lowers it to what is left of the total. With
    // caps of 4096 MB and 16384 MB and 14384 MB already written, the next entry may write only
    // 2000 MB.
    uint64_t entryBytes;
    // ExtractTo starts its budget from this value on each call, so the cap covers one extraction
    // and does not add up over several.
    uint64_t totalBytes;
};
// Returned by value, so ExtractTo works from one snapshot and a SetZipLimits call during its loop
// does not change the caps in use.
ZipLimits GetZipLimits();
void SetZipLimits(const ZipLimits &limits);
/* Extracts one entry, refusing it (false, destination removed) once it would
 * pass maxBytes; `written` (optional) gets the bytes written. */
bool ExtractZipEntry(const std::string &archivePath, const std::string &entryName, const std::string &destPath,
                     uint64_t maxBytes, uint64_t *written);
/* The same with the entry cap. */
bool ExtractZipEntry(const std::string &archivePath, const std::string &entryName, const std::string &destPath);
bool OpenZipEntryStream(const std::string &archivePath, const std::string &entryName, std::istream **stream,
                        std::string &tmpPath);
/* One archive opened once for reading several of its entries (a package
 * load); entries as OpenZipEntryStream gives them. */
class ZipReader {
public:
    // Explicit, so a plain string never turns silently into an opened archive where a ZipReader is
    // expected.
    explicit ZipReader(const std::string &archivePath);
    ~ZipReader();
    // Copying is ruled out because the reader holds a raw libzip handle; a copy would share that
    // handle, and two destructors would then answer for one archive.
    ZipReader(const ZipReader &) = delete;
    ZipReader &operator=(const ZipReader &) = delete;
    // The reference points into the reader, so it must not be kept beyond the reader's life.
    const std::string &Path() const { return path_; }
    bool Open(const std::string &entryName, std::istream **stream);

private:
    std::string path_;
    ::zip *za_ = nullptr;
};
/* Raw binding used by ZipFolder. */
struct ZipApi;
// ZipApi is only declared in this header, so code that reaches through the pointer needs the
// struct's definition as well.
const ZipApi *Zip();
/* Adds `path` as `entry`: JPEG and PNG parts are stored as they are, since
 * deflating them again gains nothing. False when libzip refuses it. */
bool AddZipFile(const ZipApi *z, ::zip *za, const std::string &entry, const std::string &path);

/* ---------- image record, probing, plug-ins ---------- */
extern "C" IL_IMAGE OFD_CreateImage(int type, const void *palette, int width, int stride, int height, int xdpi,
                                    int ydpi, uint32_t flags, uint32_t tag);
// C linkage, as for OFD_CreateImage, keeps the symbol name unmangled and rules out overloads of
// it.
extern "C" void OFD_DestroyImage(IL_IMAGE image);

// The values serve as indexes into g_plugins, running from 0 for BMP to 3 for TIFF. kPluginCount
// is then 4 and sizes the array, so a new kind goes before it.
enum PluginKind { kPluginBMP = 0, kPluginJPEG, kPluginPNG, kPluginTIFF, kPluginCount };
// A slot starts with null pointers throughout, so a function pointer has to be tested before it is
// called.
struct PluginSlot {
    void *handle = nullptr;
    PFN_ILF_GetImageInfo getInfo = nullptr;
    PFN_ILF_ReadImage read = nullptr;
};
extern PluginSlot g_plugins[kPluginCount];
bool GetImageDataInfo(const std::string &path, IMAGEDATA **out, bool readPixels);

/* ---------- font-file manager ---------- */
class CFontfileManager {
public:
    CFontfileManager();
    // Virtual, so deleting through a base pointer also runs the destructor of a derived manager.
    virtual ~CFontfileManager();
    virtual bool IsReady();
    virtual int Clear();
    virtual bool SetFontFolder(const char *folder);
    virtual bool GetSuggestFontfile(const char **folder, const char **file);
    virtual bool AddWordsToShow(const uint32_t *codes, size_t count);
    virtual bool RemoveWordsToShow(const uint32_t *codes, size_t count);
    virtual bool ResetWordToShow();
    virtual bool Reset();
    // Both strings are taken by value, so the function may alter them without touching the
    // caller's.
    virtual bool LoadCharList(std::string fontName, std::string listPath);

    struct FontfileInfo {
        std::string name;
        uint64_t size = 0;
        uint32_t hits = 0;
    };
    uint32_t UncoveredCount() const { return m_nUncoveredCount; }
    // This is the live map, not a copy, and no lock is taken here. Do not walk it while another
    // thread may change the manager; an insertion can rehash the table and invalidate iterators.
    const std::unordered_map<std::string, FontfileInfo> &Fonts() const { return m_mapFontfile; }

private:
    bool m_bReady = false;
    std::string m_strFontFolder;
    std::string m_strDefaultFontfile;
    uint32_t m_nUncoveredCount = 0;
    std::unordered_map<std::string, FontfileInfo> m_mapFontfile;
    // Keyed by character code, with a set of strings as the value, so adding the same string twice
    // for one code leaves a single element.
    std::unordered_map<uint32_t, std::unordered_set<std::string>> m_mapCharToFontfiles;
    std::unordered_set<uint32_t> m_setWordToShow;
    // The atomic flag and the mutex make the manager neither copyable nor movable, which is why
    // InnerFontResource holds it through a shared_ptr.
    std::atomic<bool> m_bBusy{false};
    std::mutex m_mutex;
};
bool IsInvisibleChar(uint32_t code);

/* ---------- resources ---------- */
class InnerResourceBase : public virtual ZEQOFD_IResourceBase {
public:
    InnerResourceBase();
    virtual ~InnerResourceBase();
    int SetID(int id) override;
    int SetName(const char *name) override;
    char *GetName() override;
    int SetSrcPathOfResource(const char *path) override;
    char *GetSrcPathOfResource() override;
    int GetResourceType() override;
    bool IsInPackage() override;
    virtual void SetPackagePath(const char *path);
    virtual char *GetPackagePath();
    virtual int SetPackageFolder(const char *folder);
    virtual char *GetPackageFolder();

    // Stores any value unchecked and always returns 0. This id is separate from m_nID, and both
    // start at -1.
    int SetObjectID(int id) { m_nObjectID = id; return 0; }
    int GetObjectID() const { return m_nObjectID; }
    // Gives a reference to the member without a copy; it follows later changes of the name and
    // ends with the object.
    const std::string &Name() const { return m_strName; }
    const std::string &SrcPath() const { return m_strSrcPath; }

protected:
    // The initial -999 stands until a constructor or method assigns a type.
    int m_nType = -999;
    std::string m_strName;
    std::string m_strSrcPath;
    int m_nID = -1;
    int m_nObjectID = -1;
    bool m_bInPackage = false;
    std::string m_strPackagePath;
    std::string m_strPackageFolder;
};

// InnerResourceBase is a virtual base, so the most derived class constructs it, and going from an
// InnerResourceBase pointer back to this class takes dynamic_cast; static_cast does not compile.
class InnerImageResource : public virtual ZEQOFD_IImageResource, public virtual InnerResourceBase {
public:
    InnerImageResource();
    ~InnerImageResource() override;
    int SetSrcPathOfResource(const char *path) override;
    int SetImageWriteCallback(IMAGEWRITECALLBACK fn) override;
    int ClearImageWriteCallback() override;
    int SetImageData(const IMAGEDATA *data) override;
    bool IsImageDataInMemory() override;
    IMAGEDATA *GetImageProperty(bool withPixels) override;
    int SetResolution(int x, int y) override;
    int ExportImageFile(const char *path) override;

private:
    bool m_bFromFile = true;
    // The empty braces zero the whole block, so pointers and sizes in it start as null and 0, not
    // as leftover memory.
    IMAGEDATA m_imageData{};
    IMAGEWRITECALLBACK m_pfnWriteImage = nullptr;
};

class InnerFontResource : public virtual ZEQOFD_IFontResource, public virtual InnerResourceBase {
public:
    InnerFontResource();
    ~InnerFontResource() override;
    int SetSrcPathOfResource(const char *path) override;
    int ReservedFontOperation() override;
    int SetFontName(const char *name) override;
    char *GetFontName() override;
    int SetFromDefaultSetting(bool on) override;
    bool IsFromDefaultSetting() override;
    int SetFontType(int type) override;
    int GetFontType() override;

    // Returned by value, so the caller shares ownership and the manager stays alive in its hands
    // even if the resource lets go of its own pointer.
    std::shared_ptr<CFontfileManager> GetFontfileManager() { return m_pFontfileManager; }
    int SetSuggestFontfile();
    bool HasFontFile();
    int ResetFontfileManager();
    const std::string &FontName() const { return m_strFontName; }

private:
    std::string m_strFontName;
    bool m_bFromDefaultSetting = true;
    int m_nFontType = 0;
    std::shared_ptr<CFontfileManager> m_pFontfileManager;
};

/* ---------- graphic units ---------- */
class InnerGraphicUnitBase : public virtual ZEQOFD_IGraphicUnitBase {
public:
    InnerGraphicUnitBase();
    // Virtual, so a text or image object can be deleted through a pointer to this base.
    virtual ~InnerGraphicUnitBase();
    int SetResource(ZEQOFD_IResourceBase *res) override;
    ZEQOFD_IResourceBase *GetResource() override;
    int SetBoundary(OFDBOX box) override;
    OFDBOX GetBoundary() override;
    int SetScale(double sx, double sy) override;
    OFDPOINT GetScale() override;
    int SetOffset(double dx, double dy) override;
    OFDPOINT GetOffset() override;
    int SetAngle(double angle) override;
    double GetAngle() override;
    int GetUnitType() override;

    int SetObjectID(int id) { m_nObjectID = id; return 0; }
    int GetObjectID() const { return m_nObjectID; }

protected:
    int m_nUnitType = -999;
    // Null until a resource is set, so code that follows it has to allow for a unit without one.
    ZEQOFD_IResourceBase *m_pResource = nullptr;
    OFDBOX m_box{};
    // The initialiser is 0, not the neutral 1, so unless a constructor or SetScale assigns a
    // scale, code multiplying by it gets zero extents.
    double m_dScaleX = 0, m_dScaleY = 0;
    double m_dOffsetX = 0, m_dOffsetY = 0;
    double m_dAngle = 0;
    int m_nObjectID = -1;
};

class InnerImageObject : public virtual ZEQOFD_IImageObject, public virtual InnerGraphicUnitBase {
public:
    InnerImageObject();
    ~InnerImageObject() override;
    int SetResource(ZEQOFD_IResourceBase *res) override;
    ZEQOFD_IResourceBase *GetResource() override;
};

// As with image objects, the shared unit state sits in one virtual base, so box, scale, offset and
// angle exist once per object.
class InnerTextObject : public virtual ZEQOFD_ITextObject, public virtual InnerGraphicUnitBase {
public:
    InnerTextObject();
    ~InnerTextObject() override;
    int SetResource(ZEQOFD_IResourceBase *res) override;
    ZEQOFD_IResourceBase *GetResource() override;
    int SetFill(bool fill) override;
    bool GetFill() override;
    int SetText(const char *text) override;
    char *GetText() override;
    int SetCharCount(int32_t count) override;
    int32_t GetCharCount() override;
    int SetDeltaX(const double *values, unsigned count) override;
    int GetDeltaX(double **out, int32_t *count) override;
    char *GetText(bool unescape) override;
    // Overload for callers that already hold a vector; the interface version takes a pointer and a
    // count instead.
    int SetDeltaX(const std::vector<double> &values);

    // Text() and DeltaX() return references to the members, so a later change to the object shows
    // through them and can invalidate pointers into the data.
    const std::string &Text() const { return m_strText; }
    const std::vector<double> &DeltaX() const { return m_vecDeltaX; }

private:
    std::string m_strText;
    std::vector<double> m_vecDeltaX;
    int32_t m_nCharCount = 0;
    bool m_bFill = false;
};

/* ---------- pages and documents ---------- */
class OFD_Document;
class OFDPress;
struct OFDDOCINFO;

class OFD_Page : public virtual ZEQOFD_IOFDPage {
public:
    explicit OFD_Page(OFD_Document *owner);
    virtual ~OFD_Page();
    // The reserved counts answer 0, while the reserved object getters answer 2 and take no output
    // argument, so there is nothing for a caller to read after them.
    int GetReservedCount0() override { return 0; }
    int GetReservedCount1() override { return 0; }
    int GetReservedCount2() override { return 0; }
    int GetImageObjectCount() override { return (int)m_vecImageObject.size(); }
    int GetTextObjectCount() override { return (int)m_vecTextObject.size(); }
    int GetReservedCount5() override { return 0; }
    int GetReservedObject6() override { return 2; }
    int GetReservedObject7() override { return 2; }
    int GetReservedObject8() override { return 2; }
    int GetImageObject(ZEQOFD_IImageObject **out, int index) override;
    int GetTextObject(ZEQOFD_ITextObject **out, int index) override;
    int GetReservedObject11() override { return 2; }
    int GetReservedObject12() override { return 2; }
    int GetGraphicUnitByID(ZEQOFD_IGraphicUnitBase **out, int id) override;

    int AddGraphicUnit(InnerGraphicUnitBase *unit);
    int Clear(bool all);
    OFDBOX GetContentBox() const;
    int ReadContent(std::istream &in);

    // All ids start at -1, so a page that has not been given ids can be told from one numbered
    // from 0 upward.
    int m_nPageID = -1, m_nBackgroundLayerID = -1, m_nBodyLayerID = -1, m_nForegroundLayerID = -1;
    bool m_bHasArea = false;
    OFDBOX m_physicalBox{}, m_applicationBox{}, m_contentBox{}, m_bleedBox{};
    std::string m_strContentFile;
    std::string m_strPageFolder;
    // Only the vector is const. The pointers lead to modifiable objects, so a caller can still
    // change a unit but cannot add or remove one.
    const std::vector<InnerTextObject *> &Texts() const { return m_vecTextObject; }
    const std::vector<InnerImageObject *> &Images() const { return m_vecImageObject; }

private:
    // A plain pointer back to the owning document; it keeps nothing alive, so the page must not
    // use it once the document is gone.
    OFD_Document *m_pDocument;
    // Texts and images sit in separate vectors, so an index counts within one kind, and the order
    // between a text and an image is not recorded here.
    std::vector<InnerTextObject *> m_vecTextObject;
    std::vector<InnerImageObject *> m_vecImageObject;
};

struct OFDDOCINFO {
    uint32_t nSize; /* 144 */
    std::tm creationDate;
    std::tm modDate;
    // These three are raw pointers, so a plain struct assignment copies addresses, not text. A
    // holder that needs its own strings has to duplicate them.
    char *DocID;
    char *Creator;
    char *CreatorVersion;
};
// With 8-byte pointers and a 56-byte std::tm the sum is 4 + 4 padding + 2 * 56 + 3 * 8 = 144. A
// platform with another std::tm or pointer size fails to build here.
static_assert(sizeof(OFDDOCINFO) == 144, "OFDDOCINFO layout");

class OFD_Document : public virtual ZEQOFD_IOFDDocument {
public:
    OFD_Document();
    explicit OFD_Document(OFDPress *owner);
    virtual ~OFD_Document();
    int GetPageCount() override { return (int)m_vecPage.size(); }
    int GetImageResourceCount() override { return (int)m_vecImageResource.size(); }
    int GetFontResourceCount() override { return (int)m_vecFontResource.size(); }
    int GetReservedCount3() override { return 0; }
    int GetImageResource(ZEQOFD_IImageResource **out, int index) override;
    int GetFontResource(ZEQOFD_IFontResource **out, int index) override;
    int GetReservedObject6() override { return 2; }
    int GetResourceByID(ZEQOFD_IResourceBase **out, int id) override;
    int GetPage(ZEQOFD_IOFDPage **out, int index) override;
    int GetPageByID(ZEQOFD_IOFDPage **out, int id) override;

    int Reset(bool all);
    int ResetPage(int index);
    int AddResource(ZEQOFD_IResourceBase *res);
    int AddGraphicUnit(InnerGraphicUnitBase *unit, int pageIndex);
    int RenumberIDs();
    int GetMaxUnitID();
    int GetNewID(int objectID) const;
    InnerResourceBase *FindResourceByID(int objectID);
    InnerFontResource *GetFontResourceAt(int i) const;
    InnerImageResource *GetImageResourceAt(int i) const;
    OFD_Page *GetPageAt(int i) const;
    int SetSettingsCopy(const OFDSETTINGS *block);
    int SetDocInfoCopy(const void *block);
    // Refers to the document's own block, so a caller must not keep it across a change of the
    // settings.
    const OFDSETTINGS &SettingsCopy() const { return m_settings; }
    const OFDDOCINFO &DocInfoCopy() const { return m_docInfo; }
    bool IDsDirty() const { return m_bIDsDirty; }
    OFDPress *Owner() const { return m_pOwner; }

    /* Package reading (package_read.cpp). */
    int LoadDocument(std::istream *documentXml, const std::string &packagePath);
    int ReadDocumentXml(std::istream *in);
    int ReadMultiMedias(std::istream *in);
    int ReadFonts(std::istream *in);
    int LoadPages(const std::string &packagePath);
    int LastObjectID() const { return m_nLastObjectID; }
    // Counts page list records, whereas GetPageCount counts page objects; the two vectors are
    // separate, so the numbers need not agree.
    size_t PageEntryCount() const { return m_vecPageEntry.size(); }

    std::string m_strDocFolder, m_strDocFile, m_strDocumentRes, m_strPublicRes;
    std::vector<std::string> m_vecResBaseLoc;

private:
    int NextObjectID();
    void FreeSettings();
    void FreeDocInfo();

    std::vector<OFD_Page *> m_vecPage;
    // Null unless a constructor sets it, so users of Owner() have to allow for a document without
    // a builder.
    OFDPress *m_pOwner = nullptr;
    std::vector<InnerFontResource *> m_vecFontResource;
    std::vector<InnerImageResource *> m_vecImageResource;
    bool m_bIDsDirty = true;
    int m_nLastObjectID = 0;
    std::vector<std::pair<int, int>> m_vecIDMap;
    OFDSETTINGS m_settings{};
    OFDDOCINFO m_docInfo{};
    // skip and id have no initialisers, so whoever creates an entry has to set both; only location
    // starts out defined.
    struct PageEntry {
        bool skip;
        std::string location;
        int id;
    };
    bool m_bHasPageList = false;
    std::vector<PageEntry> m_vecPageEntry;
};

/* ---------- builder ---------- */
class OFDPress : public virtual ZEQOFD_IOFDPress {
public:
    OFDPress();
    virtual ~OFDPress();
    int SetSettings(const OFDSETTINGS *block) override;
    int AddResource(ZEQOFD_IResourceBase *resource, int docIndex) override;
    int AddGraphicUnit(ZEQOFD_IGraphicUnitBase *unit, int docIndex, int pageIndex) override;
    int ResetSettings() override;
    int ResetDocument(int docIndex) override;
    int ResetPage(int docIndex, int pageIndex) override;
    int ResetAll() override;
    int LoadOFD(const char *path) override;
    int ExportOFD(char **outPath) override;
    int GetDocumentCount() override { return (int)m_vecDocument.size(); }
    int GetDocument(ZEQOFD_IOFDDocument **out, int docIndex) override;
    // Reads an atomic flag, so another thread can poll it during a load without a lock.
    bool IsLoadingOFD() override { return m_bLoadingOFD.load(); }
    bool IsExportingOFD() override { return m_bExportingOFD.load(); }

    char *GetLoadedOFDPath();
    /* LoadOFD's steps after the busy check. */
    int DoLoad(const char *path);
    bool HasLoadedOFD() const { return m_bOFDLoaded; }
    // Returned by value, unlike TmpPath(), whose reference is good only as long as the builder
    // lives.
    std::string DocID() const;
    const std::string &TmpPath() const { return m_strTmpPath; }
    const OFDSETTINGS &Settings() const { return m_settings; }

private:
    int CreateTmpPathOfInstance();
    int DeleteTmpPathOfInstance();
    int DoExport(char **outPath);
    void DropDocuments();

    // The builder owns its documents. Growing the vector moves only the pointers, so a document's
    // address stays the same until it is removed, which destroys it.
    std::vector<std::unique_ptr<OFD_Document>> m_vecDocument;
    OFDSETTINGS m_settings{};
    bool m_bOFDLoaded = false;
    std::string m_strLoadedOFDPath;
    std::atomic<bool> m_bLoadingOFD{false};
    std::atomic<bool> m_bExportingOFD{false};
    std::string m_strTmpPath;
    uint64_t m_docIdSeed = 0;
};

/* ---------- medium builder ---------- */
class InnerMediumResourceBase final : public IMediumResourceBase {
public:
    int Reset() override;
    int SetFolder(const char *folder) override;
    char *GetFolder() override;
    int SetName(const char *name) override;
    char *GetName() override;
    int SetSourceFile(const char *path) override;
    char *GetSourceFile() override;

    // m_strSourceFile is the file to pack for kind 1 but the whole archive for kind 2, where
    // m_strInnerPath picks the entry inside it. m_strFolder and m_strName give the place in the
    // medium or below the output folder.
    std::string m_strName, m_strFolder, m_strSourceFile, m_strInnerPath;
    // 0 means no source yet, 1 a file on disk set by SetSourceFile, 2 an entry of an archive set
    // by LoadMediumFile. Export extracts kind 2 first; ExtractTo skips kind 0, unpacks kind 2 and
    // copies the rest.
    int32_t m_nKind = 0;
};

class InnerMediumBuilder final : public IMediumBuilder {
public:
    InnerMediumBuilder();
    ~InnerMediumBuilder();
    int Reset() override;
    int ResetSettings() override;
    int SetSettings(const uint32_t *block) override;
    int AddResource(IMediumResourceBase **entry) override;
    int SetMediumPath(const char *path) override;
    char *GetMediumPath() override;
    int LoadMediumFile(const char *path) override;
    // Needs at least one entry, otherwise it returns 1; a staging folder that cannot be made gives
    // 6. The target is whatever SetMediumPath stored last.
    int ExportMediumFile() override;
    int ExtractTo(const char *folder) override;

private:
    void DropEntries();
    std::string m_strMediumPath;
    // Owning raw pointers: entries come from AddResource or LoadMediumFile and are deleted only by
    // DropEntries, which both Reset and the destructor call.
    std::vector<InnerMediumResourceBase *> m_vecEntry;
    // A size word followed by 1024 bytes, 1028 in all. ResetSettings zeroes the block and then
    // restores nSize, which SetSettings uses as one of its copy limits.
    struct {
        uint32_t nSize;
        uint8_t bytes[1024];
    } m_settings{};
};

/* Objects handed out by the factories; the release functions only destroy
 * what is registered here, so a foreign or stale pointer is refused. */
void RegistryForget(const void *object);
// A lookup names the family it expects, so InnerMediumBuilder::AddResource, asking for
// MediumEntry, does not accept a registered resource or graphic unit.
enum class Owned { Resource, Unit, MediumEntry };
/* True when key is a live object of that family still held by the caller. */
bool RegistryHolds(const void *key, Owned family);

} // namespace ofd

#endif
