/* Pages: the text and image objects of one page, its layer identifiers,
 * its content box, and the reader of a page content part. */
#include <pugixml.hpp>

#include "ofd_internal.h"

namespace ofd {

OFD_Page::OFD_Page(OFD_Document *owner) : m_pDocument(owner) {}

OFD_Page::~OFD_Page() { Clear(true); }

// Returns 4 for a bad index or when *out is not null on entry, and 1 for an empty slot. The object
// handed out still belongs to the page and dies with Clear, so the caller must not delete it.
int OFD_Page::GetImageObject(ZEQOFD_IImageObject **out, int index)
{
    if (!out || *out || index < 0 || index >= (int)m_vecImageObject.size())
        return 4;
    if (!m_vecImageObject[index])
        return 1;
    *out = m_vecImageObject[index];
    return 0;
}

int OFD_Page::GetTextObject(ZEQOFD_ITextObject **out, int index)
{
    if (!out || *out || index < 0 || index >= (int)m_vecTextObject.size())
        return 4;
    if (!m_vecTextObject[index])
        return 1;
    *out = m_vecTextObject[index];
    return 0;
}

// Returns 0 even when nothing matches, so the caller has to look at *out. Text objects are
// searched second, so an ID found in both lists yields the text object.
int OFD_Page::GetGraphicUnitByID(ZEQOFD_IGraphicUnitBase **out, int id)
{
    if (!out || *out)
        return 4;
    for (InnerImageObject *o : m_vecImageObject)
        if (o && o->GetObjectID() == id) {
            *out = o;
            break;
        }
    for (InnerTextObject *o : m_vecTextObject)
        if (o && o->GetObjectID() == id) {
            *out = o;
            break;
        }
    return 0;
}

// On success the page owns the unit, and Clear deletes it. On result 1 the unit was not stored and
// stays with the caller.
int OFD_Page::AddGraphicUnit(InnerGraphicUnitBase *unit)
{
    if (!unit)
        return 1;
    if (auto *t = dynamic_cast<InnerTextObject *>(unit)) {
        m_vecTextObject.push_back(t);
        return 0;
    }
    if (auto *i = dynamic_cast<InnerImageObject *>(unit)) {
        m_vecImageObject.push_back(i);
        return 0;
    }
    return 1;
}

// Deletes the objects and sets the page and layer IDs to -1. The content file and folder names go
// only when all is true, which lets ReadContent empty a page without losing where it came from.
// The page boxes are left as they are.
int OFD_Page::Clear(bool all)
{
    m_nPageID = m_nBackgroundLayerID = m_nBodyLayerID = m_nForegroundLayerID = -1;
    while (!m_vecTextObject.empty()) {
        delete m_vecTextObject.back();
        m_vecTextObject.pop_back();
    }
    while (!m_vecImageObject.empty()) {
        delete m_vecImageObject.back();
        m_vecImageObject.pop_back();
    }
    if (all) {
        m_strContentFile.clear();
        m_strPageFolder.clear();
    }
    return 0;
}

// The smaller top and larger bottom win, so vertical values grow downwards. Top 10 and bottom 30
// widened by top 5 and bottom 50 give 5 and 50.
static void Widen(OFDBOX &box, const OFDBOX &b)
{
    box.top = std::min(box.top, b.top);
    box.left = std::min(box.left, b.left);
    box.bottom = std::max(box.bottom, b.bottom);
    box.right = std::max(box.right, b.right);
}

OFDBOX OFD_Page::GetContentBox() const
{
    OFDBOX box{};
    // The first box is copied, not merged, because merging with the zeroed start value would pull
    // the result to the origin: one object at left 50 would report left 0. A page with nothing to
    // measure returns the zero box.
    bool first = true;
    for (InnerImageObject *o : m_vecImageObject) {
        if (!o)
            continue;
        OFDBOX b = o->GetBoundary();
        if (first)
            box = b;
        else
            Widen(box, b);
        first = false;
    }
    for (InnerTextObject *o : m_vecTextObject) {
        // Text that is not filled does not count towards the content box.
        if (!o || !o->GetFill())
            continue;
        OFDBOX b = o->GetBoundary();
        if (first)
            box = b;
        else
            Widen(box, b);
        first = false;
    }
    return box;
}

/* Links a unit to the document resource named by an ID attribute; false
 * (the page then drops this and later objects) when that fails. */
static bool LinkResource(OFD_Document *doc, InnerGraphicUnitBase *unit, const char *idText)
{
    int32_t id;
    if (!ParseInt32(idText, &id))
        return false;
    InnerResourceBase *res = doc->FindResourceByID(id);
    return unit->SetResource(res) == 0;
}

static void ApplyBoxAndCtm(InnerGraphicUnitBase *unit, const pugi::xml_node &n)
{
    const char *boundary = n.attribute("Boundary").value();
    OFDBOX box;
    if (*boundary && ParseBox(boundary, &box))
        unit->SetBoundary(box);
    const char *ctm = n.attribute("CTM").value();
    std::vector<double> m;
    // Takes a matrix that scales and moves but does not rotate or shear; others leave the unit as
    // the boundary set it. The values 2 0 0 3 10 20 give scale 2 by 3 and offset 10, 20. Reading
    // m[5] relies on ParseMatrix succeeding with no fewer than six numbers.
    if (*ctm && ParseMatrix(ctm, m) && m[1] == 0 && m[2] == 0) {
        unit->SetScale(m[0], m[3]);
        unit->SetOffset(m[4], m[5]);
    }
}

int OFD_Page::ReadContent(std::istream &in)
{
    Clear(false);
    pugi::xml_document xml;
    if (!xml.load(in))
        return 1;
    pugi::xml_node page = xml.child("ofd:Page");
    if (!page)
        return 1;
    // The area is required: without it the page is given up before its layers are read.
    pugi::xml_node area = page.child("ofd:Area");
    if (!area)
        return 1;
    struct {
        const char *name;
        OFDBOX *box;
    } boxes[] = {{"ofd:PhysicalBox", &m_physicalBox},
                 {"ofd:ApplicationBox", &m_applicationBox},
                 {"ofd:ContentBox", &m_contentBox},
                 {"ofd:BleedBox", &m_bleedBox}};
    for (auto &b : boxes) {
        const char *text = area.child(b.name).child_value();
        if (*text) {
            m_bHasArea = true;
            ParseBox(text, b.box);
        }
    }
    // Shared by all layers. After one failed resource link no further objects are made on this
    // page, but the objects already stored stay and later layers still get their IDs.
    bool failed = false;
    for (pugi::xml_node layer : page.child("ofd:Content").children("ofd:Layer")) {
        std::string type = layer.attribute("Type").value();
        // Points at the member that will take this layer's ID. A layer of another or no Type is
        // passed over together with its objects.
        int *layerId = type == "Background" ? &m_nBackgroundLayerID
                       : type == "Body"     ? &m_nBodyLayerID
                       : type == "Foreground" ? &m_nForegroundLayerID
                                            : nullptr;
        if (!layerId)
            continue;
        const char *idText = layer.attribute("ID").value();
        int32_t id;
        if (*idText && ParseInt32(idText, &id))
            *layerId = id;
        for (pugi::xml_node n : layer.children("ofd:ImageObject")) {
            if (failed)
                break;
            int32_t oid;
            // An object without a usable ID is skipped on its own and does not set failed.
            if (!*n.attribute("ID").value() || !ParseInt32(n.attribute("ID").value(), &oid))
                continue;
            auto *obj = new InnerImageObject();
            obj->SetObjectID(oid);
            ApplyBoxAndCtm(obj, n); /* boundary first: it sets the scale the CTM then replaces */
            const char *rid = n.attribute("ResourceID").value();
            if (*rid && m_pDocument && !LinkResource(m_pDocument, obj, rid))
                failed = true;
            // The object is not in the page's list yet, so Clear would not reach it and it has to
            // be deleted here.
            if (failed)
                delete obj;
            else
                m_vecImageObject.push_back(obj);
        }
        for (pugi::xml_node n : layer.children("ofd:TextObject")) {
            if (failed)
                break;
            int32_t oid;
            if (!*n.attribute("ID").value() || !ParseInt32(n.attribute("ID").value(), &oid))
                continue;
            auto *obj = new InnerTextObject();
            obj->SetObjectID(oid);
            ApplyBoxAndCtm(obj, n);
            const char *fid = n.attribute("Font").value();
            if (*fid && m_pDocument && !LinkResource(m_pDocument, obj, fid))
                failed = true;
            const char *fill = n.attribute("Fill").value();
            // Without the attribute the object keeps its own default. Text other than exactly
            // "false" counts as filled.
            if (*fill)
                obj->SetFill(std::string(fill) != "false");
            pugi::xml_node code = n.child("ofd:TextCode");
            if (code) {
                /* The object keeps its text escaped, as the package stores it. */
                obj->SetText(EscapeXmlText(code.child_value()).c_str());
                std::vector<double> dx;
                const char *dxText = code.attribute("DeltaX").value();
                if (*dxText)
                    ParseNumberList(dxText, dx);
                // DeltaX holds the steps between neighbouring characters, one fewer than the
                // characters themselves: three steps 5 5 5 mean four characters.
                obj->SetCharCount((int32_t)dx.size() + 1);
                obj->SetDeltaX(dx);
            }
            if (failed)
                delete obj;
            else
                m_vecTextObject.push_back(obj);
        }
    }
    return 1;
}

} // namespace ofd
