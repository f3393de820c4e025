/* The 13 exported functions: dependency loading, factories and release
 * functions, and the conversion of an OCR page into text objects. */
#include <cstdlib>
#include <map>
#include <new>
#include <mutex>

#include "ofd_internal.h"

namespace ofd {

int InitialDependenceLibrary();
int ReleaseDependenceLibrary();

namespace {

enum Kind { kBuilder, kFont, kImageRes, kText, kImageObj, kMediumBuilder, kMediumEntry };

/* Objects handed out by the factories, under every interface pointer the
 * caller may hold (a text object as its unit base and as ZEQOFD_ITextObject).
 * A release destroys only what is listed here, so a foreign, stale or
 * already released pointer is refused instead of crashing. */
struct Entry {
    Kind kind;
    void *object;
    void (*destroy)(void *);
};

// The mutex guards the map. Several keys can lead to the same object, so entries have to be
// removed by object and not by key alone.
struct Registry {
    std::mutex mutex;
    std::map<const void *, Entry> live;
};

// A local static is built on first use, and the language makes that safe between threads, so the
// registry exists whenever the first factory call comes.
Registry &Reg()
{
    static Registry r;
    return r;
}

// The cast from void back to T applies no base-class offset. The pointer must therefore be the T
// pointer itself, which is why an entry stores the object apart from its interface keys.
template <class T> void Destroy(void *p) { delete static_cast<T *>(p); }

// With several base classes the interface pointers of one object can have different addresses, so
// each is listed. If two are equal, the map simply keeps one entry.
template <class T> void Remember(Kind kind, T *object, std::initializer_list<const void *> keys)
{
    std::lock_guard<std::mutex> lock(Reg().mutex);
    for (const void *k : keys)
        Reg().live[k] = {kind, object, &Destroy<T>};
}

// The caller must already hold the mutex; it is not recursive, so locking here would deadlock. The
// full scan removes each key of the object, or a second interface pointer would stay listed after
// the object is gone.
void EraseObject(void *object)
{
    for (auto i = Reg().live.begin(); i != Reg().live.end();)
        i = i->second.object == object ? Reg().live.erase(i) : std::next(i);
}

/* Releases the object registered under key when it is of one of the kinds. */
int Release(void **key, std::initializer_list<Kind> kinds)
{
    if (!key || !*key)
        return 1;
    Entry e;
    {
        // The entry is copied and erased under the lock, but destruction waits until the lock is
        // gone, since a destructor that called RegistryForget would block on the same mutex. Of
        // two threads releasing one object, the second finds no entry and gets 1.
        std::lock_guard<std::mutex> lock(Reg().mutex);
        auto it = Reg().live.find(*key);
        if (it == Reg().live.end())
            return 1;
        bool match = false;
        for (Kind k : kinds)
            match = match || it->second.kind == k;
        // A pointer of the wrong kind stays listed and alive, so it can still be released through
        // the matching function.
        if (!match)
            return 1;
        e = it->second;
        EraseObject(e.object);
    }
    try {
        e.destroy(e.object);
    } catch (...) {
    }
    *key = nullptr;
    return 0;
}

// Turns a failed allocation or a throwing constructor into null, so that such an exception does
// not cross the exported C-style boundary.
template <class T> T *Make()
{
    try {
        return new T();
    } catch (...) {
        return nullptr;
    }
}

// Used by the unit factory and by the OCR conversion, so text objects from either source are
// released in the same way.
InnerTextObject *NewTextObject()
{
    auto *t = Make<InnerTextObject>();
    if (t)
        Remember(kText, t, {static_cast<ZEQOFD_IGraphicUnitBase *>(t), static_cast<ZEQOFD_ITextObject *>(t)});
    return t;
}

} // namespace

// Removes the object's keys without destroying it. A later release call for it returns 1, so from
// here on somebody else must delete it.
void RegistryForget(const void *key)
{
    std::lock_guard<std::mutex> lock(Reg().mutex);
    auto it = Reg().live.find(key);
    if (it != Reg().live.end())
        EraseObject(it->second.object);
}

// Answers whether the pointer is still listed and belongs to the asked family. Press and medium
// builders belong to none of the families, so they give false.
bool RegistryHolds(const void *key, Owned family)
{
    std::lock_guard<std::mutex> lock(Reg().mutex);
    auto it = Reg().live.find(key);
    if (it == Reg().live.end())
        return false;
    Kind k = it->second.kind;
    switch (family) {
    case Owned::Resource: return k == kFont || k == kImageRes;
    case Owned::Unit: return k == kText || k == kImageObj;
    case Owned::MediumEntry: return k == kMediumEntry;
    }
    return false;
}

} // namespace ofd

using namespace ofd;

ZEQOFD_API int ZEQOFDInitialDependenceLibrary(void)
{
    try {
        return InitialDependenceLibrary();
    } catch (...) {
        return 7;
    }
}

ZEQOFD_API int ZEQOFDReleaseDependenceLibrary(void)
{
    try {
        return ReleaseDependenceLibrary();
    } catch (...) {
        return 1;
    }
}

ZEQOFD_API ZEQOFD_IOFDPress *ZEQOFDGenerateOFDPress(void)
{
    auto *b = Make<OFDPress>();
    if (b)
        Remember(kBuilder, b, {static_cast<ZEQOFD_IOFDPress *>(b)});
    return b;
}

// The kind list is what separates the release functions: a font passed here is listed, but not as
// a builder, so the call returns 1 and leaves it alone.
ZEQOFD_API int ZEQOFDReleaseOFDPress(void **builder) { return Release(builder, {kBuilder}); }

// Kind 0 makes a font, 1 an image, and other values give null. The object is registered under both
// its base and its specific interface, so either pointer can be released later.
ZEQOFD_API ZEQOFD_IResourceBase *ZEQOFDResourceObjectFactory(int kind)
{
    if (kind == 0) {
        auto *f = Make<InnerFontResource>();
        if (f)
            Remember(kFont, f, {static_cast<ZEQOFD_IResourceBase *>(f), static_cast<ZEQOFD_IFontResource *>(f)});
        return f;
    }
    if (kind == 1) {
        auto *i = Make<InnerImageResource>();
        if (i)
            Remember(kImageRes, i,
                     {static_cast<ZEQOFD_IResourceBase *>(i), static_cast<ZEQOFD_IImageResource *>(i)});
        return i;
    }
    return nullptr;
}

ZEQOFD_API int ZEQOFDReleaseResourceObject(void **resource) { return Release(resource, {kFont, kImageRes}); }

ZEQOFD_API ZEQOFD_IGraphicUnitBase *ZEQOFDGraphicUnitFactory(int kind)
{
    if (kind == 0)
        return NewTextObject();
    if (kind == 1) {
        auto *o = Make<InnerImageObject>();
        if (o)
            Remember(kImageObj, o,
                     {static_cast<ZEQOFD_IGraphicUnitBase *>(o), static_cast<ZEQOFD_IImageObject *>(o)});
        return o;
    }
    return nullptr;
}

ZEQOFD_API int ZEQOFDReleaseGraphicUnit(void **unit) { return Release(unit, {kText, kImageObj}); }

ZEQOFD_API IMediumBuilder *ZEQOFDGenerateMediumBuilder(void)
{
    auto *b = Make<InnerMediumBuilder>();
    if (b)
        Remember(kMediumBuilder, b, {static_cast<IMediumBuilder *>(b)});
    return b;
}

ZEQOFD_API IMediumResourceBase *ZEQOFDMediumResourceFactory(void)
{
    auto *e = Make<InnerMediumResourceBase>();
    if (e)
        Remember(kMediumEntry, e, {static_cast<IMediumResourceBase *>(e)});
    return e;
}

ZEQOFD_API int ZEQOFDReleaseMediumBuilder(void **builder) { return Release(builder, {kMediumBuilder}); }

ZEQOFD_API int ZEQOFDReleaseMediumResource(void **entry) { return Release(entry, {kMediumEntry}); }

// Makes one text object for each usable OCR line and one for each character that no line covers.
// The returned array is a calloc block to be given to free; the objects in it are released one by
// one with ZEQOFDReleaseGraphicUnit.
ZEQOFD_API ZEQOFD_ITextObject **ZEQOFDConvertToOFDTextObject(const ZEQOCR_PAGE *page, ZEQOFD_RESOLUTION resolution,
                                                            int *count)
{
    // A zero resolution would divide by zero below. This test comes before the count is cleared,
    // so the count keeps its old value here.
    if (resolution.vertical == 0 || resolution.horizontal == 0)
        return nullptr;
    if (count)
        *count = 0;
    if (!page || page->blockCount <= 0 || !page->blocks)
        return nullptr;
    // Millimetres per pixel. At 300 dpi the factor is about 0.0847, so a box edge at pixel 300
    // lands at 25.4 mm.
    const double kV = 25.4 / resolution.vertical, kH = 25.4 / resolution.horizontal;
    std::vector<InnerTextObject *> made;
    try {
        for (int b = 0; b < page->blockCount; ++b) {
            const ZEQOCR_BLOCK &blk = page->blocks[b];
            if (blk.paragraphCount <= 0 || !blk.paragraphs)
                continue;
            for (int p = 0; p < blk.paragraphCount; ++p) {
                const ZEQOCR_PARAGRAPH &par = blk.paragraphs[p];
                if (par.charCount <= 0 || !par.chars)
                    continue;
                const int lineCount = par.lines ? par.lineCount : 0;
                // A character without text becomes one space, so the text keeps a character for
                // each position in the line.
                auto charText = [&](int g) {
                    const char *t = par.chars[g].text;
                    return t ? EscapeXmlText(t) : std::string(" ");
                };
                // g is the next character and i the next line; a line is used only when it starts
                // exactly at g. With 5 characters and one line covering 2 to 4, characters 0 and 1
                // become single objects and the line a third. Lines must therefore come in
                // character order: one that starts before g is not used, and it holds up those
                // after it.
                int g = 0, i = 0;
                while (g < par.charCount) {
                    InnerTextObject *t = NewTextObject();
                    if (!t)
                        throw std::bad_alloc();
                    // Listed before it is filled, so that the handler below also releases an
                    // object whose setup throws.
                    made.push_back(t);
                    if (i < lineCount && par.lines[i].firstChar == g) {
                        const ZEQOCR_RESULTLINE &ln = par.lines[i];
                        t->SetCharCount(ln.charCount);
                        t->SetBoundary({ln.top * kV, ln.left * kH, ln.bottom * kV, ln.right * kH});
                        // The sum is formed in 64 bits because two large 32-bit values could
                        // overflow. The end is then cut to the paragraph, so the loop cannot read
                        // past its characters.
                        long long endLL = (long long)ln.firstChar + (ln.charCount > 0 ? ln.charCount : 0);
                        int end = (int)std::min<long long>(endLL, par.charCount);
                        std::string text;
                        std::vector<double> dx;
                        /* Glyph boxes of neighbours may overlap: a position
                         * never goes back along the line, or a reader would
                         * draw the text over itself. */
                        int32_t at = ln.firstChar < end ? par.chars[ln.firstChar].left : 0;
                        for (int c = ln.firstChar; c < end; ++c) {
                            text += charText(c);
                            // The first character has no distance, so a line of n characters gives
                            // n - 1 values. Left edges 100, 130, 125, 160 give 30, 0, 30 pixels:
                            // the step back counts as 0 and the next distance is measured from
                            // 130.
                            if (c > ln.firstChar) {
                                int32_t next = std::max(at, par.chars[c].left);
                                dx.push_back((double)(next - at) * kH);
                                at = next;
                            }
                        }
                        t->SetDeltaX(dx.empty() ? nullptr : dx.data(), (unsigned)dx.size());
                        t->SetText(text.c_str());
                        ++i;
                        g = end; /* a line of no characters leaves g: the next line or character follows */
                    } else {
                        const ZEQOCR_RESULTCHAR &ch = par.chars[g];
                        t->SetText(charText(g).c_str());
                        t->SetCharCount(1);
                        t->SetBoundary({ch.top * kV, ch.left * kH, ch.bottom * kV, ch.right * kH});
                        ++g;
                    }
                }
            }
        }
    } catch (...) {
        // Release clears the pointer it is given, hence the local key. It also takes the object
        // out of the registry, which a plain delete would not do.
        for (InnerTextObject *t : made) {
            void *key = static_cast<ZEQOFD_ITextObject *>(t);
            Release(&key, {kText});
        }
        if (count)
            *count = 0;
        return nullptr;
    }
    if (made.empty())
        return nullptr;
    // If the array cannot be allocated, the objects would be out of the caller's reach, so they
    // are all released before null is returned.
    auto **arr = static_cast<ZEQOFD_ITextObject **>(calloc(made.size(), sizeof(ZEQOFD_ITextObject *)));
    if (!arr) {
        for (InnerTextObject *t : made) {
            void *key = static_cast<ZEQOFD_ITextObject *>(t);
            Release(&key, {kText});
        }
        return nullptr;
    }
    for (size_t k = 0; k < made.size(); ++k)
        arr[k] = made[k];
    if (count)
        *count = (int)made.size();
    return arr;
}
