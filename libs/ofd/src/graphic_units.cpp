/* Graphic units: the shared unit base (resource link, boundary, transform
 * pieces), image objects and text objects. */
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ofd_internal.h"

namespace ofd {

/* ---------- InnerGraphicUnitBase ---------- */

InnerGraphicUnitBase::InnerGraphicUnitBase() = default;
// The resource is only referenced and not deleted here, so it must stay alive for as long as the
// unit points to it.
InnerGraphicUnitBase::~InnerGraphicUnitBase() { m_pResource = nullptr; }

// Null is stored as well, so passing null removes the link even though the result is 4.
int InnerGraphicUnitBase::SetResource(ZEQOFD_IResourceBase *res)
{
    m_pResource = res;
    return res ? 0 : 4;
}

ZEQOFD_IResourceBase *InnerGraphicUnitBase::GetResource() { return m_pResource; }

// The first box sets the scale to its own size and the offset to 0; later boxes stretch both in
// proportion. A 10 by 5 box gives scale (10, 5); after SetScale(4, 4), a 20 by 5 box gives (8, 4),
// because the width doubled.
int InnerGraphicUnitBase::SetBoundary(OFDBOX box)
{
    // Written as a negated test so that NaN coordinates, for which each comparison is false, are
    // refused too.
    if (!(box.top < box.bottom && box.left < box.right))
        return 4;
    double oldW = m_box.right - m_box.left, oldH = m_box.bottom - m_box.top;
    // A box of four zeros means none has been set yet. Dividing by its size would be a division by
    // zero, so it takes the first-box path.
    bool unset = m_box.top == 0 && m_box.left == 0 && m_box.bottom == 0 && m_box.right == 0;
    if (unset || oldW <= 0 || oldH <= 0) {
        m_dScaleX = box.right - box.left;
        m_dScaleY = box.bottom - box.top;
        m_dOffsetX = m_dOffsetY = 0;
    } else {
        double rw = (box.right - box.left) / oldW, rh = (box.bottom - box.top) / oldH;
        m_dScaleX *= rw;
        m_dOffsetX *= rw;
        m_dScaleY *= rh;
        m_dOffsetY *= rh;
    }
    m_box = box;
    return 0;
}

OFDBOX InnerGraphicUnitBase::GetBoundary() { return m_box; }

// Must follow the first SetBoundary, which overwrites scale and offset. Like the boundary test,
// the negated form also refuses NaN.
int InnerGraphicUnitBase::SetScale(double sx, double sy)
{
    if (!(sx > 0 && sy > 0))
        return 4;
    m_dScaleX = sx;
    m_dScaleY = sy;
    return 0;
}

OFDPOINT InnerGraphicUnitBase::GetScale() { return {m_dScaleX, m_dScaleY}; }

int InnerGraphicUnitBase::SetOffset(double dx, double dy)
{
    m_dOffsetX = dx;
    m_dOffsetY = dy;
    return 0;
}

OFDPOINT InnerGraphicUnitBase::GetOffset() { return {m_dOffsetX, m_dOffsetY}; }

int InnerGraphicUnitBase::SetAngle(double angle)
{
    /* Nothing writes or reads the angle back; keep it as given. */
    m_dAngle = angle;
    return 0;
}

double InnerGraphicUnitBase::GetAngle() { return m_dAngle; }
int InnerGraphicUnitBase::GetUnitType() { return m_nUnitType; }

/* ---------- InnerImageObject ---------- */

InnerImageObject::InnerImageObject() { m_nUnitType = 1; }
InnerImageObject::~InnerImageObject() { m_pResource = nullptr; }

// Only an image resource is accepted. Anything else, null included, returns 1 and also drops the
// link held before, so the unit does not keep an outdated image.
int InnerImageObject::SetResource(ZEQOFD_IResourceBase *res)
{
    if (res && dynamic_cast<InnerImageResource *>(res)) {
        m_pResource = res;
        return 0;
    }
    m_pResource = nullptr;
    return 1;
}

ZEQOFD_IResourceBase *InnerImageObject::GetResource()
{
    if (m_pResource && dynamic_cast<InnerImageResource *>(m_pResource))
        return m_pResource;
    m_pResource = nullptr;
    return nullptr;
}

/* ---------- InnerTextObject ---------- */

InnerTextObject::InnerTextObject() { m_nUnitType = 0; }
InnerTextObject::~InnerTextObject() { m_pResource = nullptr; }

// The same rule as for images, but for fonts: a refused resource leaves the text without any font
// link.
int InnerTextObject::SetResource(ZEQOFD_IResourceBase *res)
{
    if (res && dynamic_cast<InnerFontResource *>(res))
        return InnerGraphicUnitBase::SetResource(res);
    m_pResource = nullptr;
    return 1;
}

ZEQOFD_IResourceBase *InnerTextObject::GetResource()
{
    if (m_pResource && dynamic_cast<InnerFontResource *>(m_pResource))
        return m_pResource;
    m_pResource = nullptr;
    return nullptr;
}

int InnerTextObject::SetFill(bool fill)
{
    m_bFill = fill;
    return 0;
}

bool InnerTextObject::GetFill() { return m_bFill; }

// Stores the text as given. It should already be XML-escaped, since GetText(true) unescapes what
// is stored here.
int InnerTextObject::SetText(const char *text)
{
    if (!text)
        return 4;
    m_strText = text;
    return 0;
}

char *InnerTextObject::GetText() { return DupString(m_strText); }

// Kept apart from the text, whose byte length says little about it: an escaped "&amp;" is five
// bytes but one character.
int InnerTextObject::SetCharCount(int32_t count)
{
    if (count < 0)
        return 4;
    m_nCharCount = count;
    return 0;
}

int32_t InnerTextObject::GetCharCount() { return m_nCharCount; }

// Null with a count of 0 is valid and empties the list. If memory runs out the list is left empty
// and the result is 1, so no partial distances remain.
int InnerTextObject::SetDeltaX(const double *values, unsigned count)
{
    if (!values && count > 0)
        return 4;
    m_vecDeltaX.clear();
    try {
        if (count)
            m_vecDeltaX.assign(values, values + count);
    } catch (...) {
        m_vecDeltaX.clear();
        return 1;
    }
    return 0;
}

int InnerTextObject::SetDeltaX(const std::vector<double> &values)
{
    try {
        m_vecDeltaX = values;
    } catch (...) {
        m_vecDeltaX.clear();
        return 1;
    }
    return 0;
}

// Hands out a copy in a malloc block, which the caller frees. The count is written before the
// allocation, so on result 5 it is set while the output pointer is still null.
int InnerTextObject::GetDeltaX(double **out, int32_t *count)
{
    if (!out || !count || *out)
        return 4;
    *count = (int32_t)m_vecDeltaX.size();
    /* malloc(0) may give null: always hand out a block */
    double *block = static_cast<double *>(malloc(m_vecDeltaX.empty() ? 1 : m_vecDeltaX.size() * sizeof(double)));
    if (!block)
        return 5;
    if (!m_vecDeltaX.empty())
        memcpy(block, m_vecDeltaX.data(), m_vecDeltaX.size() * sizeof(double));
    *out = block;
    return 0;
}

// With false it returns the stored, escaped form; with true, the readable text, where "&lt;" is
// "<" again.
char *InnerTextObject::GetText(bool unescape)
{
    if (!unescape)
        return GetText();
    return DupString(UnescapeXmlText(m_strText.c_str()));
}

} // namespace ofd
