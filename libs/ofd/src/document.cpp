/* Documents: pages and resources of one document, object IDs while
 * building and their renumbering for the package, settings and document
 * information copies. */
#include <cstdlib>
#include <cstring>

#include "ofd_internal.h"

namespace ofd {

OFD_Document::OFD_Document() { Reset(true); }

OFD_Document::OFD_Document(OFDPress *owner) : m_pOwner(owner) { Reset(true); }

// The page, font and image vectors own their objects, so Reset deletes them here along with the
// settings and information strings.
OFD_Document::~OFD_Document()
{
    m_pOwner = nullptr;
    Reset(true);
}

// Build-time IDs start at 1 after a Reset and only grow. Each call marks the renumbering map
// stale, so GetNewID answers -1 until RenumberIDs has run again.
int OFD_Document::NextObjectID()
{
    m_bIDsDirty = true;
    return ++m_nLastObjectID;
}

// The memset leaves both string pointers null, so calling this twice in a row frees nothing twice.
// The size field has to be set after it, or it would be wiped too.
void OFD_Document::FreeSettings()
{
    free(m_settings.Abstract);
    free(m_settings.Reserved);
    memset(&m_settings, 0, sizeof m_settings);
    m_settings.nSize = sizeof(OFDSETTINGS);
}

void OFD_Document::FreeDocInfo()
{
    free(m_docInfo.DocID);
    free(m_docInfo.Creator);
    free(m_docInfo.CreatorVersion);
    memset(&m_docInfo, 0, sizeof m_docInfo);
    m_docInfo.nSize = sizeof(OFDDOCINFO);
}

// Deletes the content in either mode; the flag only decides whether the folder and file names go
// as well. The ID counter restarts at 0, so IDs given out before a reset will be given out again
// and must not be kept across it.
int OFD_Document::Reset(bool all)
{
    m_bIDsDirty = true;
    m_nLastObjectID = 0;
    m_vecIDMap.clear();
    while (!m_vecPage.empty()) {
        delete m_vecPage.back();
        m_vecPage.pop_back();
    }
    while (!m_vecFontResource.empty()) {
        delete m_vecFontResource.back();
        m_vecFontResource.pop_back();
    }
    while (!m_vecImageResource.empty()) {
        delete m_vecImageResource.back();
        m_vecImageResource.pop_back();
    }
    FreeSettings();
    FreeDocInfo();
    m_bHasPageList = false;
    m_vecPageEntry.clear();
    if (all) {
        m_strDocFolder.clear();
        m_strDocFile.clear();
        m_strDocumentRes.clear();
        m_strPublicRes.clear();
    }
    return 0;
}

// The page object stays in its slot and is only emptied, so the indices of the pages behind it do
// not shift.
int OFD_Document::ResetPage(int index)
{
    if (index < 0 || index >= (int)m_vecPage.size())
        return 4;
    m_vecPage[index]->Clear(true);
    m_bIDsDirty = true;
    return 0;
}

// The dynamic type picks the vector. On 0 the document owns the object, because Reset deletes it;
// on 4 (null) or 1 (neither font nor image) nothing was stored and no ID was used up.
int OFD_Document::AddResource(ZEQOFD_IResourceBase *res)
{
    if (!res)
        return 4;
    if (auto *f = dynamic_cast<InnerFontResource *>(res)) {
        m_vecFontResource.push_back(f);
        f->SetObjectID(NextObjectID());
        return 0;
    }
    if (auto *i = dynamic_cast<InnerImageResource *>(res)) {
        m_vecImageResource.push_back(i);
        i->SetObjectID(NextObjectID());
        return 0;
    }
    return 1;
}

// An index inside the page list appends to that page, and an index equal to the page count opens a
// new page. With 2 pages, 0 and 1 add to existing ones, 2 creates the third, and 3 or -1 returns
// 4.
int OFD_Document::AddGraphicUnit(InnerGraphicUnitBase *unit, int pageIndex)
{
    if (!unit)
        return 1;
    int count = (int)m_vecPage.size();
    if (pageIndex >= 0 && pageIndex < count) {
        // The page may refuse the unit, so the ID is drawn only after it has accepted.
        int rc = m_vecPage[pageIndex]->AddGraphicUnit(unit);
        if (rc != 0)
            return rc;
        unit->SetObjectID(NextObjectID());
        return 0;
    }
    if (pageIndex != count)
        return 4;
    m_vecPage.reserve(m_vecPage.size() + 1); /* the append below cannot throw then */
    auto *page = new OFD_Page(this);
    int rc = page->AddGraphicUnit(unit);
    // A refused unit takes the new page with it, so a failed call does not leave an empty page
    // behind.
    if (rc != 0) {
        delete page;
        return rc;
    }
    m_vecPage.push_back(page);
    // A new page draws four IDs of its own before the unit gets one. In a document where nothing
    // has been added yet, the page is 1, the layers are 2, 3 and 4, and the unit is 5.
    page->m_nPageID = NextObjectID();
    page->m_nBackgroundLayerID = NextObjectID();
    page->m_nBodyLayerID = NextObjectID();
    page->m_nForegroundLayerID = NextObjectID();
    unit->SetObjectID(NextObjectID());
    return 0;
}

// Builds pairs of (new number, build-time ID), numbered from 1 without gaps: pages with their
// layers in use, then fonts, then images, then page by page the image objects before the text
// objects. One page with one text and one font gives page 1, body layer 2, font 3, text 4.
int OFD_Document::RenumberIDs()
{
    m_vecIDMap.clear();
    int next = 1;
    auto add = [&](int objectID) { m_vecIDMap.emplace_back(next++, objectID); };
    for (OFD_Page *p : m_vecPage) {
        add(p->m_nPageID);
        // A layer is numbered only when it has content: texts use the body layer, images the
        // background layer. The foreground layer gets no entry.
        if (!p->Texts().empty())
            add(p->m_nBodyLayerID);
        if (!p->Images().empty())
            add(p->m_nBackgroundLayerID);
    }
    for (InnerFontResource *f : m_vecFontResource)
        add(f->GetObjectID());
    for (InnerImageResource *i : m_vecImageResource)
        add(i->GetObjectID());
    for (OFD_Page *p : m_vecPage) {
        for (InnerImageObject *o : p->Images())
            add(o->GetObjectID());
        for (InnerTextObject *o : p->Texts())
            add(o->GetObjectID());
    }
    m_bIDsDirty = false;
    return 0;
}

// Gives the first number that is still free, one past the last one assigned: with 4 entries in the
// map the answer is 5. It renumbers first if IDs have changed.
int OFD_Document::GetMaxUnitID()
{
    if (m_bIDsDirty && RenumberIDs() != 0)
        return 0;
    return (int)m_vecIDMap.size() + 1;
}

// Being const, this cannot rebuild the map itself. Run RenumberIDs or GetMaxUnitID after the last
// change, or the answer is -1, the same as for an ID that is not in the map.
int OFD_Document::GetNewID(int objectID) const
{
    if (m_bIDsDirty)
        return -1;
    for (const auto &p : m_vecIDMap)
        if (p.second == objectID)
            return p.first;
    return -1;
}

InnerResourceBase *OFD_Document::FindResourceByID(int objectID)
{
    for (InnerFontResource *f : m_vecFontResource)
        if (f->GetObjectID() == objectID)
            return f;
    for (InnerImageResource *i : m_vecImageResource)
        if (i->GetObjectID() == objectID)
            return i;
    return nullptr;
}

InnerFontResource *OFD_Document::GetFontResourceAt(int i) const
{
    return i >= 0 && i < (int)m_vecFontResource.size() ? m_vecFontResource[i] : nullptr;
}

InnerImageResource *OFD_Document::GetImageResourceAt(int i) const
{
    return i >= 0 && i < (int)m_vecImageResource.size() ? m_vecImageResource[i] : nullptr;
}

OFD_Page *OFD_Document::GetPageAt(int i) const
{
    return i >= 0 && i < (int)m_vecPage.size() ? m_vecPage[i] : nullptr;
}

// The caller's pointer must be null on entry, so that a pointer already held is not overwritten.
// The resource stays owned by the document.
int OFD_Document::GetImageResource(ZEQOFD_IImageResource **out, int index)
{
    if (!out || *out || !GetImageResourceAt(index))
        return 4;
    *out = m_vecImageResource[index];
    return 0;
}

int OFD_Document::GetFontResource(ZEQOFD_IFontResource **out, int index)
{
    if (!out || *out || !GetFontResourceAt(index))
        return 4;
    *out = m_vecFontResource[index];
    return 0;
}

int OFD_Document::GetResourceByID(ZEQOFD_IResourceBase **out, int id)
{
    if (!out || *out)
        return 4;
    InnerResourceBase *r = FindResourceByID(id);
    if (!r)
        return 1;
    *out = r;
    return 0;
}

int OFD_Document::GetPage(ZEQOFD_IOFDPage **out, int index)
{
    if (!out || *out || !GetPageAt(index))
        return 4;
    *out = m_vecPage[index];
    return 0;
}

// An unknown ID also returns 0 and leaves the caller's pointer null, so the pointer has to be
// tested and not the result. GetResourceByID, in contrast, returns 1 in that case.
int OFD_Document::GetPageByID(ZEQOFD_IOFDPage **out, int id)
{
    if (!out || *out)
        return 4;
    for (OFD_Page *p : m_vecPage)
        if (p->m_nPageID == id) {
            *out = p;
            break;
        }
    return 0;
}

// The old settings go first, so a refused block leaves empty settings and not the previous ones.
// After the copy the struct holds the block's own Abstract and Reserved pointers, and FreeSettings
// passes whatever stands there to free.
int OFD_Document::SetSettingsCopy(const OFDSETTINGS *block)
{
    FreeSettings();
    if (!block)
        return 4;
    // A size of 0 is taken as 3208, the shortest block accepted. A block shorter than the struct
    // is copied as far as it goes and the tail is zeroed, so no bytes beyond the caller's block
    // are read.
    long long len = block->nSize == 0 ? 3208 : block->nSize;
    if (len < 3208 || len > (long long)sizeof(OFDSETTINGS))
        return 4;
    memcpy(&m_settings, block, (size_t)len);
    if (len < (long long)sizeof(OFDSETTINGS))
        memset(reinterpret_cast<char *>(&m_settings) + len, 0, sizeof(OFDSETTINGS) - (size_t)len);
    m_settings.nSize = sizeof(OFDSETTINGS);
    return 0;
}

int OFD_Document::SetDocInfoCopy(const void *block)
{
    FreeDocInfo();
    if (!block)
        return 4;
    uint32_t size;
    // The block comes as an untyped pointer, so the size is copied out of its first bytes instead
    // of being read through a cast. It must be 0 or the exact struct size; there is no shorter
    // form here as there is for the settings.
    memcpy(&size, block, sizeof size);
    if (size != 0 && size != sizeof(OFDDOCINFO))
        return 4;
    memcpy(&m_docInfo, block, sizeof(OFDDOCINFO));
    m_docInfo.nSize = sizeof(OFDDOCINFO);
    return 0;
}

} // namespace ofd
