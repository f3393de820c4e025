/* Engine 8: loading and releasing the engine library, engine strings and
 * error information, the "ABBYY11" settings, language lists and the
 * hand-over of a caller's pixels. */
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <cwchar>

#include "abbyy/abbyy_internal.h"
#include "zcommon/zcommon.h"

namespace zeqocr {
namespace {

using InitFn = fre::HR (*)(const char *, fre::IEngine **);
using DeinitFn = fre::HR (*)();
using AllocFn = wchar_t *(*)(const wchar_t *);
using FreeFn = void (*)(wchar_t *);
using ErrorFn = fre::HR (*)(unsigned long, fre::IErrorInfo **);

// The loaded library, its entry points and the root object, kept together so they can be set and
// cleared as one. A non-null handle means loaded; a non-null root means started.
struct Binding {
    void *handle = nullptr;
    fre::IEngine *root = nullptr;
    DeinitFn deinitialize = nullptr;
    ErrorFn errorInfo = nullptr;
    AllocFn alloc = nullptr;
    FreeFn free = nullptr;
};
Binding g_fre;

const char kSection[] = "ABBYY11";

/* The licence key file "ABBYY11" names: read only when it is the user's own
 * with no group or other access. 0, or 2 for a file that is not safe. */
int ReadLicenceKey(std::string &key) {
    std::string path = AbbyyConfig("LicenseKeyFile", "");
    if (path.empty()) return 0;
    // O_NOFOLLOW refuses a path whose last part is a symbolic link. The tests below use fstat on
    // the open descriptor, so they apply to the very file that is read, even if the path is
    // replaced meanwhile.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 2;
    struct stat st;
    // 077 covers the group and other bits: mode 0600 passes, while 0640 leaves 040 and is refused.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) ||
        st.st_size > 4096) {
        close(fd);
        return 2;
    }
    char buf[4097];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n < 0) return 2;
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) --n;
    // Trailing line ends are gone by now, so a key saved by a text editor matches one without
    // them. The stack copy is wiped next; the caller wipes the string.
    key.assign(buf, size_t(n));
    explicit_bzero(buf, sizeof buf);
    return 0;
}

// The position is the bit number, so MATRIX at index 2 gives 4 and OCRB at 6 gives 64. Reordering
// the names would change what is sent to the engine.
const char *const kTextTypes[] = {"NORMAL", "TYPEWRITER", "MATRIX", "INDEX", "HANDPRINTED", "OCRA", "OCRB"};

// Tells text types from languages in a mixed list: 0 means the name is not a text type. The match
// is exact, including case. Bits 7 to 10 are given by name below because two of them have two
// spellings.
int TextTypeBit(const std::string &name) {
    for (int i = 0; i < 7; ++i)
        if (name == kTextTypes[i]) return 1 << i;
    if (name == "E13B" || name == "MICR_E13B") return 128;
    if (name == "CMC7" || name == "MICR_CMC7") return 256;
    if (name == "GOTHIC") return 512;
    if (name == "RECEIPT") return 1024;
    return 0;
}

}  // namespace

// Loads the library, finds its entry points, reads the key and starts the engine. Returns 2 if the
// library or key file cannot be used and 1 if a symbol is missing or the start fails. A second
// call while a handle is held returns 0 and does nothing.
int LoadAbbyyEngine(const char *path) {
    if (g_fre.handle) return 0;
    void *h = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
    if (!h) return 2;
    // Filled locally and copied to g_fre at the very end, so a failure at any step leaves the
    // global binding empty.
    Binding b;
    b.handle = h;
    // These are mangled C++ names, which encode the parameter types; they have to agree with the
    // function types declared above.
    auto init = reinterpret_cast<InitFn>(dlsym(h, "_Z18InitializeFREnginePKcPPN3fre7IEngineE"));
    b.deinitialize = reinterpret_cast<DeinitFn>(dlsym(h, "_Z18DeinitializeEnginev"));
    b.alloc = reinterpret_cast<AllocFn>(dlsym(h, "_Z19FREngineAllocStringPKw"));
    b.free = reinterpret_cast<FreeFn>(dlsym(h, "_Z18FREngineFreeStringPw"));
    b.errorInfo = reinterpret_cast<ErrorFn>(dlsym(h, "_Z20GetFREngineErrorInfomPPN3fre10IErrorInfoE"));
    if (!init || !b.deinitialize || !b.alloc || !b.free || !b.errorInfo) {
        dlclose(h);
        return 1;
    }
    std::string key;
    if (int rc = ReadLicenceKey(key)) {
        dlclose(h);
        return rc;
    }
    fre::IEngine *root = nullptr;
    fre::HR hr = init(key.empty() ? nullptr : key.c_str(), &root);
    // The key is needed just for the start call, so it is wiped before the result is even looked
    // at, on success and failure alike.
    explicit_bzero(&key[0], key.size());
    if (hr < 0 || !root) {
        if (root) root->Release();
        dlclose(h);
        return 1;
    }
    b.root = root;
    g_fre = b;
    return 0;
}

// Releases the root before shutting the engine down, then clears all but the handle, which
// UnloadAbbyyEngine needs for dlclose. A repeated call finds null pointers and does nothing.
// Engine strings should be gone first: with free cleared, their destructor can no longer give the
// memory back.
void ReleaseAbbyyEngine() {
    if (g_fre.root) g_fre.root->Release();
    if (g_fre.deinitialize) g_fre.deinitialize();
    void *h = g_fre.handle;
    g_fre = Binding{};
    g_fre.handle = h;
}

void UnloadAbbyyEngine() {
    if (!g_fre.handle) return;
    // The engine's own shutdown code lives in the library, so it has to run before dlclose unmaps
    // it.
    ReleaseAbbyyEngine();
    dlclose(g_fre.handle);
    g_fre = Binding{};
}

fre::IEngine *AbbyyRoot() { return g_fre.root; }

// Fetches the engine's pending error information and discards it, freeing the description and
// releasing the object. Loading sets all entry points or none, so a non-null errorInfo means free
// is there too.
void TakeEngineErrorInfo() {
    if (!g_fre.errorInfo) return;
    fre::IErrorInfo *info = nullptr;
    if (g_fre.errorInfo(0, &info) >= 0 && info) {
        wchar_t *d = nullptr;
        if (info->GetDescription(&d) >= 0 && d) g_fre.free(d);
        info->Release();
    }
}

// Builds an engine-owned string from UTF-8, with null treated as empty text. wchar_t holds a whole
// code point on Linux, so the UTF-32 units carry over one to one. Without an engine nothing is
// allocated, and callers test Made().
EngineString::EngineString(const char *utf8, bool wipe) : wipe_(wipe) {
    std::u32string u = Utf8ToUtf32(utf8 ? utf8 : "");
    std::wstring w(u.begin(), u.end());
    if (g_fre.alloc) s_ = g_fre.alloc(w.c_str());
    // Two more copies of the text exist besides the engine's string; with wipe set they are
    // cleared here and the string itself in Take.
    if (wipe_) {
        explicit_bzero(&u[0], u.size() * sizeof(char32_t));
        explicit_bzero(&w[0], w.size() * sizeof(wchar_t));
    }
}

EngineString::~EngineString() { Take(nullptr); }

// Frees the string held so far and takes ownership of s, which must come from the engine's
// allocator or be null. The destructor is just Take(nullptr).
void EngineString::Take(wchar_t *s) {
    if (s_ && g_fre.free) {
        if (wipe_) explicit_bzero(s_, wcslen(s_) * sizeof(wchar_t));
        g_fre.free(s_);
    }
    s_ = s;
}

// Consumes s: the text is copied and the engine string freed, so the caller must not use the
// pointer again. Null gives empty text.
std::u32string TakeWide(wchar_t *s) {
    std::u32string out;
    if (!s) return out;
    for (const wchar_t *p = s; *p; ++p) out += char32_t(*p);
    if (g_fre.free) g_fre.free(s);
    return out;
}

std::string TakeText(wchar_t *s) {
    std::u32string w = TakeWide(s);
    // The cast relies on char32_t and uint32_t having the same size, and c_str() supplies the
    // closing zero that marks the end.
    return Utf32ToUtf8(reinterpret_cast<const uint32_t *>(w.c_str()));
}

std::string AbbyyConfig(const char *key, const char *def) {
    char buf[4096];
    GetPrivateProfileString(kSection, key, def, buf, sizeof buf, ConfigPath().c_str());
    return buf;
}

int AbbyyConfigInt(const char *key, int def) {
    return GetPrivateProfileInt(kSection, key, def, ConfigPath().c_str());
}

// Needs a started engine, since root is used without a test. The document entry points check
// AbbyyRoot() before they get here.
int LoadProfileNamed(const std::string &name) {
    EngineString s(name.c_str());
    if (!s.Made()) return 3;
    return Failed(g_fre.root->LoadProfile(s.get())) ? 3 : 0;
}

int SelectProfile(const char *key, const char *def) { return LoadProfileNamed(AbbyyConfig(key, def)); }

// Turns a language code into the list form ParseLanguageList reads. The table index is the code: 8
// is German, 17 is Arabic,English, and the gaps at 5 to 7 give 6 like an unknown code. An unknown
// code is reported before a missing buffer, which gives 2.
int AbbyyLanguageNames(int code, char *buffer, unsigned size) {
    static const char *const kNames[] = {"English",
                                         "ChinesePRC",
                                         "ChineseTaiwan",
                                         "Japanese",
                                         "Korean",
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         "German",
                                         "French",
                                         "Italian",
                                         "Spanish",
                                         "PortugueseBrazilian",
                                         "Polish",
                                         "Russian",
                                         "Turkish",
                                         "Arabic",
                                         "Arabic,English",
                                         "English,ChineseTaiwan,ChinesePRC",
                                         "English,ChineseTaiwan",
                                         "ChineseTaiwan,English,ChinesePRC",
                                         "German,English",
                                         "ChineseTaiwan,English",
                                         "English,ChinesePRC",
                                         "ChinesePRC,English",
                                         "Vietnamese",
                                         "Vietnamese,English",
                                         "English,Vietnamese"};
    std::string text;
    if (code >= 0 && code < int(sizeof kNames / sizeof *kNames) && kNames[code]) text = kNames[code];
    else if (code == 0x10000000) text = AbbyyConfig("Language", "English");
    else if (code == 0x10000003) text = "OCRA";
    else if (code == 0x10000004) text = "OCRB";
    else return 6;
    if (!buffer || size == 0) return 2;
    // The bounded copy takes an int, so a larger unsigned size is capped rather than turning
    // negative.
    CopyUtf8Bounded(buffer, int(size > 0x7fffffff ? 0x7fffffff : size), text.c_str());
    return 0;
}

// Splits a comma list into at most one text type and the languages that remain.
// "OCRB,German,French" with code 0 gives bit 64 and "German,French"; plain "OCRA" gives bit 32 and
// falls back to English. The engine must be loaded and *language must still be empty.
int ParseLanguageList(int textTypeCode, const char *languages, int *textTypes, EngineString *language) {
    if (language->Made()) return 2;
    if (textTypeCode < 0 || textTypeCode > 10) return 2;
    // Codes 0 to 10 become bits 1 to 1024, the same values TextTypeBit returns, so the two can be
    // compared below.
    const int def = 1 << textTypeCode;
    std::vector<std::string> pieces;
    if (languages && *languages) SplitAtChar(languages, ',', pieces);
    int named = 0, bit = 0;
    std::string rest;
    for (const auto &p : pieces) {
        if (int b = TextTypeBit(p)) {
            ++named;
            bit = b;
            continue;
        }
        rest += (rest.empty() ? "" : ",") + p;
    }
    if (named > 1) return 2;
    std::string text;
    if (named == 0) {
        *textTypes = def;
        text = pieces.empty() ? "English" : languages;
    } else {
        // A named type may replace code 0 or repeat the given code, but not contradict it: "OCRB"
        // passes with code 0 or 6 and fails with 3.
        if (def != 1 && def != bit) return 2;
        *textTypes = bit;
        text = rest.empty() ? "English" : rest;
    }
    std::u32string u = Utf8ToUtf32(text.c_str());
    std::wstring w(u.begin(), u.end());
    language->Take(g_fre.alloc(w.c_str()));
    return language->Made() ? 0 : 3;
}

// Sets text types and language on recognizer settings. The three code arguments let each caller
// choose what a failure at the language collection, the lookup or the final set is reported as;
// refused text types give 6 regardless.
int ApplyLanguage(fre::IRecognizerParams *rec, int textTypes, const EngineString &language, int collectionCode,
                  int lookupCode, int setCode) {
    if (Failed(rec->SetTextTypes(textTypes))) return 6;
    Held<fre::ILanguages> all;
    if (Failed(g_fre.root->Languages(all.Out()))) return collectionCode;
    Held<fre::ILanguage> found;
    if (Failed(all->Find(language.get(), found.Out()))) return lookupCode;
    return Failed(rec->SetLanguage(found.get())) ? setCode : 0;
}

// Checks the pixel format before HandOverImage relies on it: 1, 8 or 24 bits, a positive size and
// rows long enough for the width.
int CheckImage(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info) {
    if (!pixels || !info) return 2;
    const int bits = info->bitsPerPixel;
    if (bits != 1 && bits != 8 && bits != 24) return 2;
    if (info->width <= 0 || info->height <= 0) return 2;
    // Rounds up to whole bytes: 10 pixels need 2 bytes at 1 bit and 30 at 24 bits. A bytesPerLine
    // of zero or less passes, as HandOverImage then works the row length out itself.
    const int64_t need = (int64_t(info->width) * bits + 7) / 8;
    if (info->bytesPerLine > 0 && info->bytesPerLine < need) return 2;
    // HandOverImage passes the row length to the engine as an int, so a longer one is refused
    // here.
    if (RowBytes(info->width, bits) > 0x7fffffff) return 6;
    return 0;
}

// Orders swapped edges and cuts the region to the image, with inclusive edges. In a 100 by 50
// image, left 120, right 90, top -5, bottom 10 becomes 90 to 99 and 0 to 10. Returns false, with
// out untouched, when no pixel overlaps.
bool ClampRegion(const ZEQOCR_IMAGEINFO &info, const ZEQOCR_RECT &in, ZEQOCR_RECT &out) {
    int64_t l = in.left, r = in.right, t = in.top, b = in.bottom;
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    if (r < 0 || b < 0 || l >= info.width || t >= info.height) return false;
    out.left = int32_t(std::max<int64_t>(l, 0));
    out.top = int32_t(std::max<int64_t>(t, 0));
    out.right = int32_t(std::min<int64_t>(r, info.width - 1));
    out.bottom = int32_t(std::min<int64_t>(b, info.height - 1));
    return true;
}

// Makes an engine image from the caller's pixels, or from one region of them. Expects input that
// CheckImage accepted, since any depth other than 8 or 24 is handled as 1 bit. Returns 1 on
// failure, which the callers here turn into their own code, and sets *out just on success.
int HandOverImage(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, fre::IPrepSettings *prep,
                  fre::IImageDocument **out, bool useRowBytes, const ZEQOCR_RECT *region) {
    const int bits = info->bitsPerPixel;
    const int kind = bits == 24 ? fre::kColour : bits == 8 ? fre::kGrey : fre::kBilevel;
    const int readBits = kind == fre::kBilevel ? 1 : bits;
    // The caller's row length counts only if useRowBytes is set and it is positive; otherwise the
    // RowBytes value for this width and depth is used.
    const int64_t row = useRowBytes && info->bytesPerLine >= 1 ? info->bytesPerLine : RowBytes(info->width, readBits);
    int width = info->width, height = info->height;
    const unsigned char *start = pixels;
    int64_t handedRow = row;
    std::vector<unsigned char> copy;
    if (region) {
        ZEQOCR_RECT g;
        if (!ClampRegion(*info, *region, g)) return 1;
        width = g.right - g.left + 1;
        height = g.bottom - g.top + 1;
        if (kind != fre::kBilevel) {
            // No copy is needed: the start moves to the region's first pixel and the full row
            // length still leads from one row to the next.
            start = pixels + g.top * row + int64_t(g.left) * (kind == fre::kColour ? 3 : 1);
        } else if (g.left % 8 == 0) {
            // Eight pixels share a byte, so left 16 starts at byte 2 of the row.
            start = pixels + g.top * row + g.left / 8;
        } else {
            /* bits off a byte boundary: copied so the region's first pixel is each row's top bit */
            handedRow = (width + 7) / 8;
            copy.assign(size_t(handedRow) * size_t(height), 0);
            for (int y = 0; y < height; ++y) {
                const unsigned char *src = pixels + (g.top + y) * row;
                unsigned char *dst = copy.data() + int64_t(y) * handedRow;
                for (int x = 0; x < width; ++x) {
                    const int sx = g.left + x;
                    // The highest bit is the leftmost pixel. With left 10, x 0 reads byte 1 with
                    // mask 0x20 and sets 0x80 in byte 0. The copy starts zeroed, so only set bits
                    // are written.
                    if (src[sx >> 3] & (0x80 >> (sx & 7))) dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
                }
            }
            start = copy.data();
        }
    }
    fre::IImageDocument *image = nullptr;
    fre::HR hr = g_fre.root->CreateImageDocument(kind, width, height, int(handedRow), info->xResolution,
                                                 info->yResolution, start, prep, &image);
    if (Failed(hr) || !image) {
        if (image) image->Release();
        return 1;
    }
    *out = image;
    return 0;
}

// Starts a document with one unchecked image as page 0, the page AddRegionBlock works on. The row
// length comes from RowBytes, as useRowBytes is false, so info's bytesPerLine is not used.
int DocumentWithImage(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, HeldDocument &doc) {
    if (Failed(g_fre.root->CreateDocument(doc.Out()))) return 3;
    Held<fre::IPrepSettings> prep;
    if (Failed(g_fre.root->CreatePrepSettings(prep.Out())) || Failed(prep->SetFirstOption(false))) return 3;
    Held<fre::IImageDocument> image;
    if (HandOverImage(pixels, info, prep.get(), image.Out(), false, nullptr)) return 3;
    prep.Reset();
    return Failed(doc->AddImageDocument(image.get())) ? 3 : 0;
}

// Without a region the rectangle covers the whole image, up to width - 1 and height - 1. A given
// region is passed on unchanged, without ClampRegion.
int MakeRect(const ZEQOCR_IMAGEINFO &info, const ZEQOCR_RECT *region, Held<fre::IRect> &rect) {
    if (Failed(g_fre.root->CreateRect(rect.Out()))) return 3;
    ZEQOCR_RECT r{0, 0, info.width - 1, info.height - 1};
    if (region) r = *region;
    return Failed(rect->Set(r.left, r.top, r.right, r.bottom)) ? 3 : 0;
}

// Puts one text block at position 0 of the first page and hands back the block and its recognizer
// settings, so the caller can set languages before recognition. The document must already hold its
// image.
int AddRegionBlock(fre::IDocument *doc, fre::IRect *rect, Held<fre::IBlock> &block,
                   Held<fre::IRecognizerParams> &rec) {
    Held<fre::IPage> page;
    Held<fre::ILayout> layout;
    if (Failed(doc->Page(0, page.Out())) || Failed(page->Layout(layout.Out())) ||
        Failed(layout->AddTextBlock(0, rect, block.Out())) || Failed(block->Recognizer(rec.Out())))
        return 3;
    return 0;
}

}  // namespace zeqocr
