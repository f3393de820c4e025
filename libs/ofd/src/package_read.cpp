/* Package loading: OFD.xml into the builder's documents (LoadOFD), then the
 * first document's Document.xml, its two resource parts and the content part
 * of every page.
 *   OFDPress::LoadOFD / DoLoad          entry part, documents, document info
 *   OFD_Document::LoadDocument          Document.xml, resources, pages
 *   ReadDocumentXml, ReadMultiMedias, ReadFonts, LoadPages */
#include <cstdlib>
#include <cstring>
#include <memory>
#include <pugixml.hpp>

#include "ofd_internal.h"
#include "zcommon/zcommon.h"

namespace ofd {

namespace {

void Log(const std::string &text) { WriteDebugLog("[OFDPress]" + text); }

/* The archive of the load running on this thread, opened once for all its parts. */
thread_local ZipReader *t_reader = nullptr;

// Publishes its reader through t_reader for its own lifetime and puts the earlier pointer back
// afterwards, so nested scopes on one thread unwind in order. The destructor also runs when a load
// throws, which keeps t_reader from pointing at a destroyed reader.
struct ReaderScope {
    ZipReader reader;
    ZipReader *saved;
    explicit ReaderScope(const std::string &path) : reader(path), saved(t_reader) { t_reader = &reader; }
    ~ReaderScope() { t_reader = saved; }
};

/* One entry of the package read into a stream; null when it does not open. */
std::unique_ptr<std::istream> OpenEntry(const std::string &package, const std::string &entry)
{
    std::istream *s = nullptr;
    std::string tmp;
    // The shared archive serves the request when its path equals the package text exactly;
    // otherwise the entry goes through OpenZipEntryStream. On success the raw stream passes to the
    // returned pointer, so the caller owns it.
    bool ok = t_reader && t_reader->Path() == package ? t_reader->Open(entry, &s)
                                                       : OpenZipEntryStream(package, entry, &s, tmp);
    return ok ? std::unique_ptr<std::istream>(s) : nullptr;
}

bool Parse(pugi::xml_document &xml, std::istream *in) { return in && xml.load(*in); }

/* Names of files inside the package stay single names: no separator, no
 * "..", no control character. */
bool IsSafeEntryName(const std::string &name)
{
    if (!IsPlainFileName(name) || name.find("..") != std::string::npos)
        return false;
    for (unsigned char c : name)
        if (c < 0x20)
            return false;
    return true;
}

/* A location is safe when none of its steps leaves the package. */
bool IsSafeLocation(const std::string &loc)
{
    if (loc.find('\\') != std::string::npos || loc.find('\0') != std::string::npos)
        return false;
    // Skips one leading slash, so an absolute location does not begin with an empty step.
    size_t start = loc.empty() || loc[0] != '/' ? 0 : 1;
    // The loop also runs with start equal to the size, to visit the empty step after a trailing
    // slash: for "Res/" the last round has start 4, finds no further slash and breaks. Steps are
    // compared whole, so "a..b" passes while "a/../b" is refused.
    while (start <= loc.size()) {
        size_t end = loc.find('/', start);
        std::string step = loc.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (step == "..")
            return false;
        for (unsigned char c : step)
            if (c < 0x20)
                return false;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return true;
}

struct Location {
    bool absolute = false;
    std::string folder, name;
};

// Copies the parts out of the PATHINFO before releasing it, so callers get plain strings and have
// nothing to free. When SplitLocation gives no info, the result is relative with both parts empty,
// which LoadPages treats as a page to leave out.
Location Split(const char *text)
{
    Location l;
    PATHINFO *info = nullptr;
    SplitLocation(text, &info);
    if (info) {
        l.absolute = info->absolute != 0;
        l.folder = info->folder ? info->folder : "";
        l.name = info->name ? info->name : "";
        FreePathInfo(info);
    }
    return l;
}

/* Joins folder steps with single slashes, leaving out empty ones. */
std::string Join(std::initializer_list<std::string> parts)
{
    std::string out;
    for (const std::string &p : parts) {
        if (p.empty())
            continue;
        // A result that already ends in a slash gets no second one: "Doc_0", "" and "Res" give
        // "Doc_0/Res", and so do "Doc_0/" and "Res".
        if (!out.empty() && out.back() != '/')
            out += '/';
        out += p;
    }
    return out;
}

char *CopyOrNull(const char *text)
{
    char *out = nullptr;
    DuplicateString(&out, &text);
    return out;
}

} // namespace

/* ---------- OFD.xml ---------- */

int OFDPress::LoadOFD(const char *path)
{
    Log("[LoadOFD][Begin]");
    bool expected = false;
    // Claims the loading flag for this call. The exchange decides between two threads that arrive
    // together; the plain load before it is a quick exit. The caller that loses gets 1 and does
    // not disturb the running load.
    if (m_bLoadingOFD.load() || !m_bLoadingOFD.compare_exchange_strong(expected, true)) {
        Log("[LoadOFD][Cannot be executed again during execution]");
        return 1;
    }
    int rc;
    try {
        rc = DoLoad(path);
    } catch (...) {
        // Exceptions end here as result 1, so the flag below is released on that path too.
        rc = 1;
    }
    // The successful claim left expected at false, and the exchange succeeds only when expected
    // equals the stored value, so it must be true before the flag can go back to false.
    expected = true;
    m_bLoadingOFD.compare_exchange_strong(expected, false);
    Log("[LoadOFD][End]");
    return rc;
}

int OFDPress::DoLoad(const char *path)
{
    if (!path)
        return 1;
    std::vector<ZipEntryRecord> entries;
    try {
        entries = ListZipEntries(path);
    } catch (...) {
        return 1;
    }
    if (!ZipBound())
        return 1;
    // Takes the first entry named OFD.xml, whatever folder it is in. Nothing held by this object
    // has changed yet, so a package without that entry leaves the loaded documents alone.
    const ZipEntryRecord *root = nullptr;
    for (const ZipEntryRecord &e : entries)
        if (strcmp(e.szName, "OFD.xml") == 0) {
            root = &e;
            break;
        }
    if (!root)
        return 1;
    // The folder is later put in front of the file name without a slash, so szFolder has to bring
    // its own trailing one. The lookup of the root part below relies on the same form.
    const std::string rootFolder = root->szFolder;

    Log("[ResetAll][Begin]");
    DropDocuments();
    Log("[ResetAll][End]");
    m_bOFDLoaded = true;
    // Has to be set before the parts are read, because ReadResourcePart asks the owner for the
    // loaded path and stores it in the resources it makes.
    m_strLoadedOFDPath = path;
    // Lives until DoLoad returns, so OFD.xml, Document.xml, the resource parts and the pages can
    // be read from one open archive.
    ReaderScope scope(path);

    std::unique_ptr<std::istream> in = OpenEntry(path, rootFolder + "OFD.xml");
    pugi::xml_document xml;
    if (!Parse(xml, in.get()))
        return 1;
    in.reset();

    int ofdCount = 0;
    for (pugi::xml_node ofdNode : xml.children("ofd:OFD")) {
        // A second ofd:OFD element fails the load, although documents taken from the first one are
        // already in m_vecDocument by then.
        if (++ofdCount > 1)
            return 1;
        (void)ofdNode.attribute("DocType");
        (void)ofdNode.attribute("Version");
        (void)ofdNode.attribute("xmlns:ofd");
        for (pugi::xml_node body : ofdNode.children("ofd:DocBody")) {
            auto doc = std::make_unique<OFD_Document>(this);
            std::string docRoot = body.child("ofd:DocRoot").child_value();
            // Cuts the root location at its last slash: "Doc_0/Document.xml" gives folder "Doc_0"
            // and file "Document.xml". A location with no slash, or with its last slash at the
            // very start, leaves no folder name, so that body is passed over.
            size_t slash = docRoot.rfind('/');
            if (slash == std::string::npos || slash == 0 || !IsSafeLocation(docRoot))
                continue;
            doc->m_strDocFolder = docRoot.substr(0, slash);
            doc->m_strDocFile = docRoot.substr(slash + 1);
            pugi::xml_node info = body.child("ofd:DocInfo");
            // Such a body is passed over too, without an error, so m_vecDocument can hold fewer
            // documents than OFD.xml lists.
            if (!info)
                continue;
            OFDSETTINGS settings;
            memset(&settings, 0, sizeof settings);
            settings.nSize = sizeof settings;
            OFDDOCINFO di;
            memset(&di, 0, sizeof di);
            di.nSize = sizeof di;
            // pugixml answers an absent child with an empty string, not null, so the copies and
            // comparisons below need no null checks.
            auto text = [&](const char *name) { return info.child(name).child_value(); };
            di.DocID = CopyOrNull(text("ofd:DocID"));
            strcpy_s(settings.Title, sizeof settings.Title, text("ofd:Title"));
            strcpy_s(settings.Author, sizeof settings.Author, text("ofd:Author"));
            strcpy_s(settings.Subject, sizeof settings.Subject, text("ofd:Subject"));
            settings.Abstract = CopyOrNull(text("ofd:Abstract"));
            di.Creator = CopyOrNull(text("ofd:Creator"));
            di.CreatorVersion = CopyOrNull(text("ofd:CreatorVersion"));
            std::string usage = text("ofd:DocUsage");
            // "ENewsPaper", for example, is stored as 2. A missing or different usage becomes 0.
            settings.DocUsage = usage == "EBook" ? 1 : usage == "ENewsPaper" ? 2 : usage == "EMagzine" ? 3 : 0;
            ParseDate(text("ofd:CreationDate"), &di.creationDate);
            ParseDate(text("ofd:ModDate"), &di.modDate);
            /* The document takes both blocks over, strings included. */
            doc->SetSettingsCopy(&settings);
            doc->SetDocInfoCopy(&di);
            m_vecDocument.push_back(std::move(doc));
        }
    }
    if (m_vecDocument.empty())
        return 1;

    /* Entry names of the package, for the root part lookup. */
    for (auto &doc : m_vecDocument) {
        // Folder and file are compared separately, with the slash added to match the form of
        // szFolder: "Doc_0" is looked up as "Doc_0/".
        const std::string wantFolder = doc->m_strDocFolder + "/";
        for (const ZipEntryRecord &e : entries) {
            if (wantFolder != e.szFolder || doc->m_strDocFile != e.szName)
                continue;
            std::unique_ptr<std::istream> part = OpenEntry(path, wantFolder + doc->m_strDocFile);
            if (!part)
                return 1;
            // Leaves both loops, so one document at most is loaded in full: the first whose root
            // part is listed. Documents after it keep just what OFD.xml said about them.
            return doc->LoadDocument(part.get(), path);
        }
    }
    // Reached when none of the documents has its root part among the entries.
    return 0;
}

/* ---------- one document ---------- */

int OFD_Document::LoadDocument(std::istream *documentXml, const std::string &packagePath)
{
    /* The title, author and document information read from OFD.xml stay. */
    OFDSETTINGS settings = m_settings;
    OFDDOCINFO info = m_docInfo;
    // The saved copies share their string pointers with the members. Clearing the members first
    // means Reset finds no strings here to release, so the copies can be put back afterwards with
    // those strings still valid.
    m_settings.Abstract = m_settings.Reserved = nullptr;
    m_docInfo.DocID = m_docInfo.Creator = m_docInfo.CreatorVersion = nullptr;
    Reset(false);
    m_settings = settings;
    m_docInfo = info;
    // Comes first because it supplies both resource locations and the page list that the later
    // steps use.
    if (ReadDocumentXml(documentXml) != 0)
        return 1;
    // Images come from the DocumentRes part and fonts from the PublicRes part. Both have to be in
    // place before LoadPages, since page objects look up their resources in this document by ID.
    std::unique_ptr<std::istream> res = OpenEntry(packagePath, Join({m_strDocFolder, m_strDocumentRes}));
    if (!res || ReadMultiMedias(res.get()) != 0)
        return 1;
    res = OpenEntry(packagePath, Join({m_strDocFolder, m_strPublicRes}));
    if (!res || ReadFonts(res.get()) != 0)
        return 1;
    return LoadPages(packagePath);
}

// Writes into the document as it goes, so a failure part way leaves the values read up to then in
// place.
int OFD_Document::ReadDocumentXml(std::istream *in)
{
    pugi::xml_document xml;
    if (!Parse(xml, in))
        return 1;
    int count = 0;
    for (pugi::xml_node docNode : xml.children("ofd:Document")) {
        if (++count > 1)
            return 1;
        pugi::xml_node common = docNode.child("ofd:CommonData");
        if (!common)
            return 1;
        int32_t maxID = 0;
        if (!ParseInt32(common.child("ofd:MaxUnitID").child_value(), &maxID))
            return 1;
        m_nLastObjectID = maxID;
        const char *pub = common.child("ofd:PublicRes").child_value();
        const char *docRes = common.child("ofd:DocumentRes").child_value();
        // An absent or empty element keeps the current location, while a location that leaves the
        // package fails the load.
        if (*pub) {
            if (!IsSafeLocation(pub))
                return 1;
            m_strPublicRes = pub;
        }
        if (*docRes) {
            if (!IsSafeLocation(docRes))
                return 1;
            m_strDocumentRes = docRes;
        }
        pugi::xml_node area = common.child("ofd:PageArea");
        struct {
            const char *name;
            OFDBOX *box;
        } boxes[] = {{"ofd:PhysicalBox", &m_settings.PhysicalBox},
                     {"ofd:ApplicationBox", &m_settings.ApplicationBox},
                     {"ofd:ContentBox", &m_settings.ContentBox},
                     {"ofd:BleedBox", &m_settings.BleedBox}};
        for (auto &b : boxes) {
            const char *t = area.child(b.name).child_value();
            // Parsed into a local box first, so text that ParseBox rejects leaves the box in
            // m_settings as it was.
            OFDBOX box;
            if (*t && ParseBox(t, &box))
                *b.box = box;
        }
        pugi::xml_node pages = docNode.child("ofd:Pages");
        // A document without ofd:Pages is accepted and m_bHasPageList is not touched, whereas an
        // ofd:Pages element that leaves the page list empty fails the load.
        if (!pages)
            continue;
        for (pugi::xml_node page : pages.children("ofd:Page")) {
            int32_t id = 0;
            // The ID is checked before the location, so a bad ID fails the load even on a page
            // that has no BaseLoc and would otherwise be passed over.
            if (!ParseInt32(page.attribute("ID").value(), &id))
                return 1;
            const char *loc = page.attribute("BaseLoc").value();
            if (!*loc)
                continue;
            m_vecPageEntry.push_back({false, loc, id});
        }
        if (m_vecPageEntry.empty())
            return 1;
        m_bHasPageList = true;
    }
    // Marks repeated locations so that LoadPages reads a content part once. For locations A, B, A
    // the third entry matches the first and is skipped. Marked entries stay in the list, and the
    // comparison is of the text as written.
    for (size_t i = 0; i < m_vecPageEntry.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (m_vecPageEntry[j].location == m_vecPageEntry[i].location) {
                m_vecPageEntry[i].skip = true;
                break;
            }
    return 0;
}

namespace {

/* The package folder of a resource part's items; absolute locations resolve
 * from the package root. */
std::string ResourceFolder(const std::string &docFolder, const Location &res)
{
    // BaseLoc names a folder, so the last step, which Split puts in name, belongs to the path as
    // well. Folder "" and name "Res" in document folder "Doc_0" give "Doc_0/Res", or just "Res"
    // when the location is absolute.
    return res.absolute ? Join({res.folder, res.name}) : Join({docFolder, res.folder, res.name});
}

/* Walks the ofd:Res elements of a resource part; `item` handles one element
 * of the kind asked for. */
template <class F>
int ReadResourcePart(OFD_Document &doc, std::istream *in, const char *group, const char *itemName, F item)
{
    pugi::xml_document xml;
    if (!Parse(xml, in))
        return 1;
    // GetLoadedOFDPath hands over an allocated string that is released here with free once copied.
    // Without an owner or a path, package stays empty and the resources are told they have no
    // package.
    char *pkg = doc.Owner() ? doc.Owner()->GetLoadedOFDPath() : nullptr;
    const std::string package = pkg ? pkg : "";
    free(pkg);
    for (pugi::xml_node res : xml.children("ofd:Res")) {
        const char *baseLoc = res.attribute("BaseLoc").value();
        Location loc = Split(baseLoc);
        std::string listed = (loc.absolute ? "/" : "") + Join({loc.folder, loc.name});
        if (loc.absolute && loc.folder.empty() && loc.name.empty())
            listed = "/";
        // Recorded before the check below, so a refused location is still listed; just its items
        // are not read.
        doc.m_vecResBaseLoc.push_back(listed);
        if (!IsSafeLocation(baseLoc)) {
            WriteDebugLog(std::string("[OFDPress][LoadOFD][Refused resource location][") + baseLoc + "]");
            continue;
        }
        std::string folder = ResourceFolder(doc.m_strDocFolder, loc);
        for (pugi::xml_node g : res.children(group))
            for (pugi::xml_node n : g.children(itemName)) {
                const char *idText = n.attribute("ID").value();
                if (!*idText)
                    continue; /* no ID: nothing is made */
                int32_t id;
                // Stricter than a missing ID: one that is present but not a number ends the whole
                // part with an error.
                if (!ParseInt32(idText, &id))
                    return 1;
                if (int rc = item(n, folder, package, id))
                    return rc;
            }
    }
    return 0;
}

/* The file name a resource element names; false (logged) when it is no
 * plain name inside the resource folder. */
bool FileChild(pugi::xml_node n, const char *child, std::string &name)
{
    name = n.child(child).child_value();
    // An absent child counts as acceptable and leaves name empty; callers then keep the name the
    // resource already has.
    if (name.empty() || IsSafeEntryName(name))
        return true;
    WriteDebugLog(std::string("[OFDPress][LoadOFD][Refused ") + child + "][" + name + "]");
    return false;
}

} // namespace

int OFD_Document::ReadMultiMedias(std::istream *in)
{
    return ReadResourcePart(*this, in, "ofd:MultiMedias", "ofd:MultiMedia",
                            [&](pugi::xml_node n, const std::string &folder, const std::string &package, int32_t id) {
                                (void)n.attribute("Format");
                                if (std::string(n.attribute("Type").value()) != "Image")
                                    return 0; /* only images are kept */
                                std::string name;
                                if (!FileChild(n, "ofd:MediaFile", name))
                                    return 0;
                                auto *img = new InnerImageResource();
                                // Must come before SetPackageFolder, which refuses a folder while
                                // the resource has no package path.
                                img->SetPackagePath(package.empty() ? nullptr : package.c_str());
                                if (!m_strDocFolder.empty())
                                    img->SetPackageFolder(folder.c_str());
                                img->SetObjectID(id);
                                if (!name.empty())
                                    img->SetName(name.c_str());
                                m_vecImageResource.push_back(img);
                                return 0;
                            });
}

int OFD_Document::ReadFonts(std::istream *in)
{
    return ReadResourcePart(*this, in, "ofd:Fonts", "ofd:Font",
                            [&](pugi::xml_node n, const std::string &folder, const std::string &package, int32_t id) {
                                std::string file;
                                if (!FileChild(n, "ofd:FontFile", file))
                                    return 0;
                                // The constructor already gives the font the name of type 0 as
                                // both font name and resource name. The calls below replace these
                                // where the element has a FontName or a FontFile, so a font
                                // without them keeps the defaults.
                                auto *font = new InnerFontResource();
                                font->SetObjectID(id);
                                font->SetPackagePath(package.empty() ? nullptr : package.c_str());
                                if (!m_strDocFolder.empty())
                                    font->SetPackageFolder(folder.c_str());
                                const char *fontName = n.attribute("FontName").value();
                                if (*fontName)
                                    font->SetFontName(fontName);
                                (void)n.attribute("FamilyName");
                                if (!file.empty())
                                    font->SetName(file.c_str());
                                m_vecFontResource.push_back(font);
                                return 0;
                            });
}

// Needs the page list from ReadDocumentXml and the resources already loaded. Pages that are left
// out do not change the result, so m_vecPage may be shorter than m_vecPageEntry and the indexes of
// the two need not match.
int OFD_Document::LoadPages(const std::string &packagePath)
{
    for (const PageEntry &e : m_vecPageEntry) {
        if (e.skip)
            continue;
        Location loc = Split(e.location.c_str());
        // The content part has to sit in a folder, so a bare "Content.xml" is left out.
        if (loc.folder.empty() || loc.name.empty() || !IsSafeLocation(e.location)) {
            WriteDebugLog("[OFDPress][LoadOFD][Page left out][" + e.location + "]");
            continue;
        }
        auto *page = new OFD_Page(this);
        // The page keeps the leading slash of an absolute location, while the entry name built
        // below goes without it.
        page->m_strPageFolder = (loc.absolute ? "/" : "") + loc.folder;
        page->m_strContentFile = loc.name;
        /* Absolute locations resolve from the package root. */
        std::string entry = loc.absolute ? Join({loc.folder, loc.name}) : Join({m_strDocFolder, loc.folder, loc.name});
        // Folder "Pages/Page_0" and name "Content.xml" in document "Doc_0" open
        // "Doc_0/Pages/Page_0/Content.xml".
        std::unique_ptr<std::istream> in = OpenEntry(packagePath, entry);
        if (!in) {
            /* Only this page is lost; the ones after it still load. */
            WriteDebugLog("[OFDPress][LoadOFD][Page does not open][" + entry + "]");
            delete page;
            continue;
        }
        page->ReadContent(*in);
        // Set after ReadContent, which begins with Clear(false) and would put the ID back to -1.
        // The folder and file name set earlier survive that call.
        page->m_nPageID = e.id;
        m_vecPage.push_back(page);
    }
    return 0;
}

} // namespace ofd
