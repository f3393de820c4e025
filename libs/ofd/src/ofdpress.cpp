/* The OFD builder: documents, settings block, private temporary folder and
 * busy flags; and the package export (XML parts, resource files, ZIP). */
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "ofd_internal.h"

namespace ofd {

// Value of the xmlns:ofd attribute on the root element of every XML part that DoExport writes.
static const char kNs[] = "http://www.ofdspec.org/2016";
// The archive is built inside the folder that is being zipped. DoExport uses this name twice, for
// the ZIP path and for the file spared by the last cleanup, so both must keep using the one
// constant.
static const char kPackageName[] = "Tolvan_Tmp.ofd";

static void Log(const char *step) { WriteDebugLog(std::string("[OFDPress]") + step); }

/* A per-builder random seed stands in for any address in the document identifier. */
static uint64_t MakeSeed()
{
    // Two 32-bit draws fill the upper and lower half. The cast comes before the shift because
    // shifting a 32-bit value by 32 is undefined.
    std::random_device rd;
    return ((uint64_t)rd() << 32) ^ (uint64_t)rd();
}

// The order matters: ResetAll at the end reads both busy flags and frees the pointers inside
// m_settings, so the flags and the zeroed block must be in place before it runs.
OFDPress::OFDPress()
{
    Log("[Construction][Begin]");
    Log("[Initialization][Begin]");
    memset(&m_settings, 0, sizeof m_settings);
    m_settings.nSize = sizeof(OFDSETTINGS);
    m_strTmpPath.clear();
    m_strLoadedOFDPath.clear();
    m_bExportingOFD.store(false);
    m_bLoadingOFD.store(false);
    m_docIdSeed = MakeSeed();
    // The result is not passed on, as a constructor has no return value. DoExport checks the
    // folder again and retries the creation.
    CreateTmpPathOfInstance();
    Log("[Initialization][End]");
    ResetAll();
    Log("[Construction][End]");
}

// Documents and settings go first, then the folder. The package of the last export lives in that
// folder, so a caller has to copy it elsewhere before destroying the builder.
OFDPress::~OFDPress()
{
    Log("[Destruction][Begin]");
    ResetAll();
    DeleteTmpPathOfInstance();
    m_strTmpPath.clear();
    Log("[Destruction][End]");
}

// Can be called repeatedly: an existing folder is kept and gives 0, otherwise a new one is made. 6
// means no usable folder.
int OFDPress::CreateTmpPathOfInstance()
{
    Log("[CreateTmpPathOfInstance][Begin]");
    int rc = 0;
    if (!m_strTmpPath.empty() && FolderExists(m_strTmpPath)) {
        Log("[CreateTmpPathOfInstance][Temp path all ready exist]");
    } else {
        // The stale path is dropped before the new attempt, so a failed creation leaves an empty
        // path, which DeleteTmpPathOfInstance refuses to work on.
        m_strTmpPath.clear();
        std::string path;
        /* mkdtemp makes a fresh folder only this user can enter. */
        if (!MakeTempFolder(path) || path.empty()) {
            rc = 6;
        } else {
            // The trailing slash is part of the stored path, since the export code appends names
            // to it directly, as in T + "OFD.xml".
            m_strTmpPath = path + "/";
            if (!FolderExists(m_strTmpPath))
                rc = 6;
        }
    }
    Log("[CreateTmpPathOfInstance][End]");
    return rc;
}

// Returns 1 when it refuses or cannot empty the folder. The stored path stays set here; the
// destructor clears it afterwards.
int OFDPress::DeleteTmpPathOfInstance()
{
    Log("[DeleteTmpPathOfInstance][Begin]");
    if (IsExportingOFD()) {
        Log("[DeleteTmpPathOfInstance][IsExportingOFD]");
        return 1;
    }
    const std::string &p = m_strTmpPath;
    // Emptying a root would wipe a whole drive, so "/" and "\" (length 1) and forms such as "C:/"
    // (length 3, colon in the middle) are turned down.
    if ((p.size() == 1 && (p[0] == '/' || p[0] == '\\')) ||
        (p.size() == 3 && p[1] == ':' && (p[2] == '/' || p[2] == '\\'))) {
        Log("[DeleteTmpPathOfInstance][TmpPath is Root]");
        return 1;
    }
    if (p.empty()) {
        Log("[DeleteTmpPathOfInstance][TmpPath is empty]");
        return 1;
    }
    // rmdir removes only an empty directory, so the contents have to go first.
    if (!EmptyFolder(p, {}))
        return 1;
    rmdir(p.c_str());
    return 0;
}

// Makes no busy check of its own; ResetAll does that before calling. Clearing the vector destroys
// the documents, so pointers obtained through GetDocument are dead afterwards.
void OFDPress::DropDocuments()
{
    m_bOFDLoaded = false;
    m_strLoadedOFDPath.clear();
    m_vecDocument.clear();
    ResetSettings();
}

int OFDPress::ResetAll()
{
    Log("[ResetAll][Begin]");
    // DoExport holds references into m_vecDocument and reads m_settings while it runs, so dropping
    // them in the middle would leave it working on freed memory.
    if (IsExportingOFD() || IsLoadingOFD()) {
        Log("[ResetAll][IsExportingOFD or IsLoadingOFD. Can not Reset]");
        Log("[ResetAll][End]");
        return 1;
    }
    DropDocuments();
    Log("[ResetAll][End]");
    return 0;
}

// Takes over the Abstract and Reserved pointers of the block. They are later released with free,
// so they must come from malloc or a relative, and the caller must not free them after a copy that
// included them.
int OFDPress::SetSettings(const OFDSETTINGS *block)
{
    if (!block || block->nSize == 0)
        return 4;
    // The smallest of the three sizes wins, so neither side is overrun. On fresh settings, a block
    // announcing 100 bytes changes just the first 100 bytes and the later fields keep their
    // values.
    size_t k = std::min<size_t>(std::min<size_t>(block->nSize, m_settings.nSize), sizeof(OFDSETTINGS));
    /* The copy may hand over Abstract/Reserved: free what the block held before. */
    char *oldAbstract = m_settings.Abstract, *oldReserved = m_settings.Reserved;
    memcpy(&m_settings, block, k);
    // When the same pointer comes back, or lies beyond the copied bytes, it is still in use and
    // freeing it would leave the settings with a dangling pointer.
    if (m_settings.Abstract != oldAbstract)
        free(oldAbstract);
    if (m_settings.Reserved != oldReserved)
        free(oldReserved);
    // The arrays are copied raw, so a caller may have filled them to the last byte. Forcing a
    // terminator costs at most that last character.
    m_settings.Title[sizeof m_settings.Title - 1] = 0;
    m_settings.Author[sizeof m_settings.Author - 1] = 0;
    m_settings.Subject[sizeof m_settings.Subject - 1] = 0;
    return 0;
}

// Zeroing after the two frees leaves null pointers, so a second call is harmless. nSize must be
// restored as well: with 0 there, SetSettings would compute a copy length of 0.
int OFDPress::ResetSettings()
{
    free(m_settings.Abstract);
    free(m_settings.Reserved);
    memset(&m_settings, 0, sizeof m_settings);
    m_settings.nSize = sizeof(OFDSETTINGS);
    return 0;
}

// An index equal to the document count starts a new document. With two documents, 0 and 1 address
// the existing ones, 2 creates a third, and 3 returns 4.
int OFDPress::AddResource(ZEQOFD_IResourceBase *resource, int docIndex)
{
    /* Only a library object the caller still holds: a foreign pointer, or one a
     * document already owns, is refused instead of being taken twice. */
    if (!resource || !RegistryHolds(resource, Owned::Resource))
        return 1;
    int count = (int)m_vecDocument.size();
    int rc;
    if (docIndex < 0 || docIndex > count)
        return 4;
    try {
        if (docIndex < count) {
            rc = m_vecDocument[docIndex]->AddResource(resource);
        } else {
            auto doc = std::make_unique<OFD_Document>(this);
            // Room is reserved before the resource is handed over, so the push_back below cannot
            // throw. Otherwise the new document could be destroyed while already holding an object
            // the caller still counts as its own.
            m_vecDocument.reserve(m_vecDocument.size() + 1);
            rc = doc->AddResource(resource);
            if (rc == 0)
                m_vecDocument.push_back(std::move(doc));
        }
    } catch (...) {
        return 5; /* out of memory: nothing was taken */
    }
    // Ownership passes to the document only on success, and the registry entry goes with it. A
    // second add of the same object then fails the RegistryHolds check; after a failed add the
    // caller still owns it.
    if (rc == 0)
        RegistryForget(resource);
    return rc;
}

// Same flow and return codes as AddResource: 1 for an unsuitable object, 4 for a bad index, 5 for
// an exception, otherwise the document's own result.
int OFDPress::AddGraphicUnit(ZEQOFD_IGraphicUnitBase *unit, int docIndex, int pageIndex)
{
    if (!unit || !RegistryHolds(unit, Owned::Unit))
        return 1;
    auto *inner = dynamic_cast<InnerGraphicUnitBase *>(unit);
    // Text and image objects are the two kinds the page export writes, through Texts() and
    // Images(), so other units are refused here.
    if (!inner || !(dynamic_cast<InnerTextObject *>(unit) || dynamic_cast<InnerImageObject *>(unit)))
        return 1;
    int count = (int)m_vecDocument.size();
    int rc;
    // A new document has no pages yet, so its first unit must go to page 0. With one document, (1,
    // 0) creates the second and (1, 1) returns 4. For existing documents the page index is left to
    // the document to judge.
    if (docIndex < 0 || docIndex > count || (docIndex == count && pageIndex != 0))
        return 4;
    try {
        if (docIndex < count) {
            rc = m_vecDocument[docIndex]->AddGraphicUnit(inner, pageIndex);
        } else {
            auto doc = std::make_unique<OFD_Document>(this);
            m_vecDocument.reserve(m_vecDocument.size() + 1);
            rc = doc->AddGraphicUnit(inner, 0);
            if (rc == 0)
                m_vecDocument.push_back(std::move(doc));
        }
    } catch (...) {
        return 5;
    }
    if (rc == 0)
        RegistryForget(unit);
    return rc;
}

// Unlike the add methods, an index equal to the count is an error here, since there is no document
// to reset.
int OFDPress::ResetDocument(int docIndex)
{
    if (docIndex < 0 || docIndex >= (int)m_vecDocument.size())
        return 4;
    return m_vecDocument[docIndex]->Reset(true);
}

int OFDPress::ResetPage(int docIndex, int pageIndex)
{
    if (docIndex < 0 || docIndex >= (int)m_vecDocument.size())
        return 4;
    return m_vecDocument[docIndex]->ResetPage(pageIndex);
}

// *out must be null on entry, so a pointer the caller still holds is not overwritten. The result
// is borrowed: the builder keeps ownership, and the pointer is valid until the documents are
// dropped.
int OFDPress::GetDocument(ZEQOFD_IOFDDocument **out, int docIndex)
{
    if (!out || *out || docIndex < 0 || docIndex >= (int)m_vecDocument.size())
        return 4;
    *out = m_vecDocument[docIndex].get();
    return 0;
}

char *OFDPress::GetLoadedOFDPath()
{
    if (!m_bOFDLoaded || m_strLoadedOFDPath.empty())
        return nullptr;
    return DupString(m_strLoadedOFDPath);
}

// Fixed width with leading zeros, so 255 becomes 00000000000000ff. The buffer holds 16 digits and
// the terminator.
static std::string Hex16(uint64_t v)
{
    char buf[17];
    snprintf(buf, sizeof buf, "%016llx", (unsigned long long)v);
    return buf;
}

// Joins two 16-digit halves into 32 digits. The first is constant for a builder, the second is the
// clock in milliseconds, so exports from one builder differ only in the second half.
std::string OFDPress::DocID() const
{
    uint64_t ms = (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    return Hex16(m_docIdSeed) + Hex16(ms);
}

/* ---------- package export ---------- */

namespace {

// Converts edges to position and size: left 10, top 20, right 110, bottom 70 gives 10, 20, 100 and
// 50.
std::string Box(const OFDBOX &b)
{
    return FormatDouble(b.left) + " " + FormatDouble(b.top) + " " + FormatDouble(b.right - b.left) + " " +
           FormatDouble(b.bottom - b.top);
}

std::string Ind(int n) { return std::string((size_t)n, ' '); }

// The value goes in as it stands, here and in Attr. Text from outside must be passed through
// XmlPlain first.
std::string Elem(int indent, const char *name, const std::string &value)
{
    return Ind(indent) + "<" + name + ">" + value + "</" + name + ">\n";
}

std::string Attr(const char *name, const std::string &value) { return std::string(" ") + name + "=\"" + value + "\""; }

const char kDecl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

bool WritePart(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose flushes what is still buffered, so a full disk may show up only here; its result
    // counts as much as that of fwrite.
    if (fclose(f) != 0)
        ok = false;
    return ok;
}

// mkdir creates one level only, so callers must make parents first: Doc_0/, then Pages/, then
// Page_0/. Mode 0700 limits access to the owner.
bool EnsureFolder(const std::string &path) { return FolderExists(path) || mkdir(path.c_str(), 0700) == 0; }

// strnlen stops at the array size, so a buffer without a terminator is not read past its end.
std::string Cstr(const char *buf, size_t max) { return std::string(buf, strnlen(buf, max)); }

/* Plain text (titles, names) for XML: every markup character escaped. */
std::string XmlPlain(const std::string &text)
{
    std::string s = EscapeXmlText(text.c_str());
    // XML 1.0 forbids control characters other than tab, line feed and carriage return, even as
    // escapes, so they become spaces. The unsigned cast keeps UTF-8 bytes from 0x80 up from
    // looking negative and being replaced.
    for (char &c : s)
        if ((unsigned char)c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            c = ' ';
    return s;
}

// One test governs three steps of DoExport: resetting a font's word list, collecting page text for
// it, and calling SetSuggestFontfile. They must agree on the set of fonts.
bool FontQualifies(InnerFontResource *f) { return f->IsFromDefaultSetting() && f->GetFontType() == 1; }

} // namespace

// Wraps DoExport with the busy flag and turns exceptions into code 5. A call made during a running
// export returns 1 at once.
int OFDPress::ExportOFD(char **outPath)
{
    Log("[ExportOFD][Begin]");
    bool expected = false;
    // The load is a quick look; the compare-and-swap decides. If two threads both read false, only
    // one of them turns the flag to true.
    if (m_bExportingOFD.load() || !m_bExportingOFD.compare_exchange_strong(expected, true)) {
        Log("[ExportOFD][Cannot be executed again during execution]");
        Log("[ExportOFD][End]");
        return 1;
    }
    int rc;
    try {
        rc = DoExport(outPath);
    } catch (...) {
        rc = 5;
    }
    // The swap back has to expect true, while the variable still holds false from the first swap.
    // This runs after an exception too; a flag left set would block later exports and ResetAll.
    expected = true;
    m_bExportingOFD.compare_exchange_strong(expected, false);
    Log("[ExportOFD][End]");
    return rc;
}

// Builds the folder tree and XML parts, copies the resources, then zips. An early return leaves a
// partial tree behind, which the next export clears at its start.
int OFDPress::DoExport(char **outPath)
{
    auto L = [](const std::string &s) { WriteDebugLog("[OFDPress][ExportOFD]" + s); };
    time_t now = time(nullptr);
    struct tm lt{};
    localtime_r(&now, &lt);
    char date[32];
    // tm_year counts from 1900 and tm_mon from 0, so 124, 0 and 5 print as 2024-01-05.
    snprintf(date, sizeof date, "%d-%02d-%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);

    L("[Temp Path][" + m_strTmpPath + "]");
    // The folder may have failed to appear at construction or been removed since, so it is created
    // again when needed.
    if (!FolderExists(m_strTmpPath)) {
        L("[Create Temp Folder][Begin]");
        int c = CreateTmpPathOfInstance();
        L("[Create Temp Folder][End]");
        if (c != 0)
            return 1;
    }
    const std::string T = m_strTmpPath;
    L("[Delete All Item In Temp Folder][Begin] : " + T);
    // Everything left in this folder would end up in the ZIP, including parts of documents dropped
    // since. It also removes the previous package, so a path returned earlier no longer leads to
    // that file.
    EmptyFolder(T, {});
    L("[Delete All Item In Temp Folder][End]");

    // Must precede the first GetNewID call. The parts refer to each other by these numbers, so
    // numbering has to stay unchanged until the last part is written.
    for (auto &d : m_vecDocument)
        d->RenumberIDs();

    /* OFD.xml */
    L("[Create OFD.xml][Begin]");
    {
        std::string x = kDecl;
        x += std::string("<ofd:OFD") + Attr("xmlns:ofd", kNs) + Attr("DocType", "OFD") + Attr("Version", "1.0") + ">\n";
        x += Ind(5) + "<ofd:DocBody>\n";
        x += Ind(9) + "<ofd:DocInfo>\n";
        x += Elem(13, "ofd:DocID", DocID());
        x += Elem(13, "ofd:Title", XmlPlain(Cstr(m_settings.Title, sizeof m_settings.Title)));
        x += Elem(13, "ofd:Author", XmlPlain(Cstr(m_settings.Author, sizeof m_settings.Author)));
        x += Elem(13, "ofd:Subject", XmlPlain(Cstr(m_settings.Subject, sizeof m_settings.Subject)));
        x += Elem(13, "ofd:Abstract", "");
        x += Elem(13, "ofd:CreationDate", date);
        x += Elem(13, "ofd:ModDate", date);
        x += Elem(13, "ofd:DocUsage", "");
        x += Elem(13, "ofd:Creator", "OFDPressDLL");
        x += Elem(13, "ofd:CreatorVersion", "1.0");
        x += Ind(9) + "</ofd:DocInfo>\n";
        x += Elem(9, "ofd:DocRoot", "Doc_0/Document.xml");
        x += Ind(5) + "</ofd:DocBody>\n";
        x += "</ofd:OFD>\n";
        if (!WritePart(T + "OFD.xml", x)) {
            L("[Create OFD.xml][End]");
            return 6;
        }
    }
    L("[Create OFD.xml][End]");

    const size_t nd = m_vecDocument.size();
    auto docFolder = [&](size_t d) { return T + "Doc_" + std::to_string(d) + "/"; };

    L("[Create Doc Folder][Begin]");
    for (size_t d = 0; d < nd; ++d)
        if (!EnsureFolder(docFolder(d)))
            return 6;
    L("[Create Doc Folder][End]");

    // The page area from the settings serves each Document.xml and is the fallback for pages
    // without a usable content box.
    const std::string physical = Box(m_settings.PhysicalBox);

    L("[Create Document.xml][Begin]");
    for (size_t d = 0; d < nd; ++d) {
        OFD_Document &doc = *m_vecDocument[d];
        std::string x = kDecl;
        x += std::string("<ofd:Document") + Attr("xmlns:ofd", kNs) + ">\n";
        x += Ind(4) + "<ofd:CommonData>\n";
        x += Elem(8, "ofd:MaxUnitID", std::to_string(doc.GetMaxUnitID()));
        x += Ind(8) + "<ofd:PageArea>\n";
        x += Elem(12, "ofd:PhysicalBox", physical);
        x += Ind(8) + "</ofd:PageArea>\n";
        x += Elem(8, "ofd:PublicRes", "PublicRes.xml");
        x += Elem(8, "ofd:DocumentRes", "DocumentRes.xml");
        x += Ind(4) + "</ofd:CommonData>\n";
        x += Ind(4) + "<ofd:Pages>\n";
        for (int p = 0; p < doc.GetPageCount(); ++p) {
            OFD_Page *page = doc.GetPageAt(p);
            // BaseLoc is relative to the document folder and must match the path under which
            // Content.xml is written further down.
            x += Ind(8) + "<ofd:Page" + Attr("ID", std::to_string(doc.GetNewID(page->m_nPageID))) +
                 Attr("BaseLoc", "Pages/Page_" + std::to_string(p) + "/Content.xml") + "/>\n";
        }
        x += Ind(4) + "</ofd:Pages>\n";
        x += "</ofd:Document>\n";
        if (!WritePart(docFolder(d) + "Document.xml", x))
            return 6;
    }
    L("[Create Document.xml][End]");

    L("[Create Pages Folder And Res Folder][Begin]");
    for (size_t d = 0; d < nd; ++d)
        if (!EnsureFolder(docFolder(d) + "Pages/") || !EnsureFolder(docFolder(d) + "Res/"))
            return 6;
    L("[Create Pages Folder And Res Folder][End]");

    L("[Create Each Page Folder][Begin]");
    for (size_t d = 0; d < nd; ++d)
        for (int p = 0; p < m_vecDocument[d]->GetPageCount(); ++p)
            if (!EnsureFolder(docFolder(d) + "Pages/Page_" + std::to_string(p) + "/"))
                return 6;
    L("[Create Each Page Folder][End]");

    L("[FontResource][Apply FontfileManager::ResetWordToShow if font resource is from default setting]");
    // All qualifying fonts are reset before any page adds text. A reset inside the page loop would
    // throw away the words collected from earlier pages.
    for (size_t d = 0; d < nd; ++d) {
        OFD_Document &doc = *m_vecDocument[d];
        for (int i = 0; i < doc.GetFontResourceCount(); ++i) {
            InnerFontResource *f = doc.GetFontResourceAt(i);
            if (FontQualifies(f))
                if (auto m = f->GetFontfileManager())
                    m->ResetWordToShow();
        }
    }

    L("[Create Content.xml][Begin]");
    for (size_t d = 0; d < nd; ++d) {
        OFD_Document &doc = *m_vecDocument[d];
        for (int p = 0; p < doc.GetPageCount(); ++p) {
            OFD_Page *page = doc.GetPageAt(p);
            OFDBOX cb = page->GetContentBox();
            // A content box with zero width or height, such as one left unset at zeros, gives way
            // to the box from the settings.
            std::string area = (cb.right - cb.left == 0 || cb.bottom - cb.top == 0) ? physical : Box(cb);
            std::string x = kDecl;
            x += std::string("<ofd:Page") + Attr("xmlns:ofd", kNs) + ">\n";
            x += Ind(4) + "<ofd:Area>\n";
            x += Elem(8, "ofd:PhysicalBox", area);
            x += Ind(4) + "</ofd:Area>\n";
            x += Ind(4) + "<ofd:Content>\n";
            // Images form the background layer and are written ahead of the text layer. A page
            // without images gets no such layer at all.
            if (!page->Images().empty()) {
                x += Ind(8) + "<ofd:Layer" + Attr("ID", std::to_string(doc.GetNewID(page->m_nBackgroundLayerID))) +
                     Attr("Type", "Background") + ">\n";
                for (InnerImageObject *o : page->Images()) {
                    OFDPOINT s = o->GetScale(), off = o->GetOffset();
                    x += Ind(12) + "<ofd:ImageObject ID = \"" + std::to_string(doc.GetNewID(o->GetObjectID())) + "\"" +
                         Attr("Boundary", Box(o->GetBoundary()));
                    ZEQOFD_IResourceBase *r = o->GetResource();
                    auto *ir = r ? dynamic_cast<InnerResourceBase *>(r) : nullptr;
                    if (ir)
                        x += Attr("ResourceID", std::to_string(doc.GetNewID(ir->GetObjectID())));
                    // The matrix holds the scale on its diagonal and the offset at the end: scale
                    // 50 by 30 with no offset gives "50 0 0 30 0 0".
                    x += " CTM = \"" + FormatDouble(s.x) + " 0 0 " + FormatDouble(s.y) + " " + FormatDouble(off.x) +
                         " " + FormatDouble(off.y) + "\" />\n";
                }
                x += Ind(8) + "</ofd:Layer>\n";
            }
            // Pairs each font manager with a text drawn in that font; they are handed over once
            // the page's file has been written.
            std::vector<std::pair<std::shared_ptr<CFontfileManager>, std::string>> toShow;
            if (!page->Texts().empty()) {
                x += Ind(8) + "<ofd:Layer" + Attr("ID", std::to_string(doc.GetNewID(page->m_nBodyLayerID))) +
                     Attr("Type", "Body") + ">\n";
                for (InnerTextObject *o : page->Texts()) {
                    OFDBOX b = o->GetBoundary();
                    // The font size is the height of the box, with fabs covering a box whose edges
                    // are swapped. Top 20 and bottom 25 give 5, which is also used as Y, placing
                    // the baseline at the box's lower edge.
                    std::string size = FormatDouble(std::fabs(b.bottom - b.top));
                    x += Ind(12) + "<ofd:TextObject ID = \"" + std::to_string(doc.GetNewID(o->GetObjectID())) + "\"" +
                         Attr("Boundary", Box(b)) + Attr("Size", size);
                    ZEQOFD_IResourceBase *r = o->GetResource();
                    auto *font = r ? dynamic_cast<InnerFontResource *>(r) : nullptr;
                    if (font)
                        x += Attr("Font", std::to_string(doc.GetNewID(font->GetObjectID())));
                    x += std::string(" CTM = \"1 0 0 1 0 0\"") + Attr("Fill", o->GetFill() ? "true" : "false") + " >\n";
                    x += Ind(14) + "<ofd:FillColor" + Attr("Value", "0 0 0") + "/>\n";
                    x += Ind(14) + "<ofd:StrokeColor" + Attr("Value", "0 0 0") + Attr("Alpha", "0") + "/>\n";
                    x += Ind(14) + "<ofd:TextCode" + Attr("X", "0") + Attr("Y", size);
                    int c = o->GetCharCount();
                    // DeltaX lists the gaps between characters, so 4 characters need 3 values, or
                    // fewer if fewer are stored. Testing c first keeps 0 from turning into a huge
                    // unsigned count.
                    size_t n = std::min<size_t>(c > 0 ? (size_t)(c - 1) : 0, o->DeltaX().size());
                    if (n >= 1) {
                        std::string dx;
                        for (size_t i = 0; i < n; ++i)
                            dx += (i ? " " : "") + FormatDouble(o->DeltaX()[i]);
                        x += Attr("DeltaX", dx);
                    }
                    if (c >= 1) {
                        std::string dy;
                        // One zero per character keeps the text on a level line: 3 characters give
                        // "0 0 0".
                        for (int i = 0; i < c; ++i)
                            dy += i ? " 0" : "0";
                        x += Attr("DeltaY", dy);
                    }
                    x += ">" + XmlSafeText(o->Text()) + "</ofd:TextCode>\n";
                    x += Ind(12) + "</ofd:TextObject>\n";
                    if (font && FontQualifies(font))
                        if (auto m = font->GetFontfileManager())
                            toShow.emplace_back(m, o->Text());
                }
                x += Ind(8) + "</ofd:Layer>\n";
            }
            x += Ind(4) + "</ofd:Content>\n";
            x += "</ofd:Page>\n";
            if (!WritePart(docFolder(d) + "Pages/Page_" + std::to_string(p) + "/Content.xml", x))
                return 6;
            for (auto &ts : toShow) {
                std::vector<uint32_t> codes;
                // The manager takes 32-bit character codes, not UTF-8 bytes, so the text is
                // decoded first. A text that yields no codes is left out.
                DecodeUtf8(ts.second, codes);
                if (!codes.empty())
                    ts.first->AddWordsToShow(codes.data(), codes.size());
            }
        }
    }
    L("[Create Content.xml][End]");

    L("[Copy Resource into Res Folder][Begin]");
    for (size_t d = 0; d < nd; ++d) {
        OFD_Document &doc = *m_vecDocument[d];
        const std::string R = docFolder(d) + "Res/";
        for (int i = 0; i < doc.GetFontResourceCount(); ++i) {
            InnerFontResource *f = doc.GetFontResourceAt(i);
            // Comes after all pages have handed over their words, and before the font's file name
            // and source path are read for the copy. A failure is only logged and the export goes
            // on.
            if (FontQualifies(f))
                L(f->SetSuggestFontfile() == 0 ? "[Set Suggest Fontfile][Success]" : "[Set Suggest Fontfile][Failed]");
            // A font without a file or name is still valid: it is listed by FontName alone.
            // PublicRes.xml applies the same test, so it names only files that were copied here.
            if (!f->HasFontFile() || f->Name().empty())
                continue;
            /* A name is one file name inside Res/, never a path out of it. */
            std::string dst = R + f->Name();
            if (!IsPlainFileName(f->Name()) || !CopyFileByPath(f->SrcPath(), dst)) {
                WriteDebugLog("[Fail][From: " + f->SrcPath() + "][To: " + dst + "]");
                return 1;
            }
        }
        for (int i = 0; i < doc.GetImageResourceCount(); ++i) {
            InnerImageResource *img = doc.GetImageResourceAt(i);
            std::string dst = R + img->Name();
            // An image held in memory has no source file to copy, so it writes itself to Res/, and
            // its own error code becomes the result of the export.
            if (img->IsImageDataInMemory()) {
                if (!IsPlainFileName(img->Name())) {
                    WriteDebugLog("[Fail][Export to: " + dst + "]");
                    return 1;
                }
                int e = img->ExportImageFile(dst.c_str());
                if (e != 0) {
                    WriteDebugLog("[Fail][Export to: " + dst + "]");
                    return e;
                }
                continue;
            }
            // Unlike a font, an image from a file cannot do without a name, so this ends the
            // export.
            if (img->Name().empty())
                return 1;
            if (!IsPlainFileName(img->Name()) || !CopyFileByPath(img->SrcPath(), dst)) {
                WriteDebugLog("[Fail][From: " + img->SrcPath() + "][To: " + dst + "]");
                return 1;
            }
        }
    }
    L("[Copy Resource into Res Folder][End]");

    L("[PublicRes.xml][Begin]");
    for (size_t d = 0; d < nd; ++d) {
        OFD_Document &doc = *m_vecDocument[d];
        std::string x = kDecl;
        // BaseLoc makes Res/ the base for the file names below, which is why FontFile and
        // MediaFile carry bare names.
        x += std::string("<ofd:Res") + Attr("xmlns:ofd", kNs) + Attr("BaseLoc", "Res") + ">\n";
        x += Ind(4) + "<ofd:Fonts>\n";
        for (int i = 0; i < doc.GetFontResourceCount(); ++i) {
            InnerFontResource *f = doc.GetFontResourceAt(i);
            x += Ind(8) + "<ofd:Font" + Attr("ID", std::to_string(doc.GetNewID(f->GetObjectID()))) +
                 Attr("FontName", XmlPlain(f->FontName())) + ">\n";
            if (f->HasFontFile() && !f->Name().empty())
                x += Elem(12, "ofd:FontFile", XmlPlain(f->Name()));
            x += Ind(8) + "</ofd:Font>\n";
        }
        x += Ind(4) + "</ofd:Fonts>\n";
        x += "</ofd:Res>\n";
        if (!WritePart(docFolder(d) + "PublicRes.xml", x)) {
            L("[PublicRes.xml][End]");
            return 6;
        }
    }
    L("[PublicRes.xml][End]");

    L("[Create DocumentRes.xml][Begin]");
    for (size_t d = 0; d < nd; ++d) {
        OFD_Document &doc = *m_vecDocument[d];
        std::string x = kDecl;
        x += std::string("<ofd:Res") + Attr("xmlns:ofd", kNs) + Attr("BaseLoc", "Res") + ">\n";
        x += Ind(4) + "<ofd:MultiMedias>\n";
        for (int i = 0; i < doc.GetImageResourceCount(); ++i) {
            InnerImageResource *img = doc.GetImageResourceAt(i);
            x += Ind(8) + "<ofd:MultiMedia" + Attr("ID", std::to_string(doc.GetNewID(img->GetObjectID()))) +
                 Attr("Type", "Image") + ">\n";
            if (!img->Name().empty())
                x += Elem(12, "ofd:MediaFile", XmlPlain(img->Name()));
            x += Ind(8) + "</ofd:MultiMedia>\n";
        }
        x += Ind(4) + "</ofd:MultiMedias>\n";
        x += "</ofd:Res>\n";
        if (!WritePart(docFolder(d) + "DocumentRes.xml", x)) {
            L("[Create DocumentRes.xml][End]");
            return 6;
        }
    }
    L("[Create DocumentRes.xml][End]");

    L("[Zip][Begin]");
    const std::string zipPath = T + kPackageName;
    unlink(zipPath.c_str());
    int result = 0;
    // A failed ZIP is remembered instead of returned at once, so the cleanup below still runs.
    if (!ZipFolder(T, zipPath)) {
        L("[Zip][Zip Fail]");
        result = 6;
    }
    // Only the package stays; the loose parts are removed. It remains in the temporary folder
    // until the next export or the end of the builder.
    EmptyFolder(T, {kPackageName});
    // The path is handed out only into a null pointer, so a string the caller already holds there
    // is neither overwritten nor leaked.
    if (outPath && !*outPath) {
        *outPath = DupString(zipPath);
        WriteDebugLog(zipPath);
    }
    L("[Zip][End]");
    return result;
}

} // namespace ofd
