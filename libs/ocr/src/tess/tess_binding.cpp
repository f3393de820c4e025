/* Engine 16: loads libZEQTessOCR, binds its ten entry points and turns each
 * library call into a short sequence of them (text files, searchable PDF,
 * strings, languages and structured results). */
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ocr_internal.h"
#include "tessocr/tessocr.h"
#include "zcommon/zcommon.h"

namespace zeqocr {
namespace {

// Holds the state that the Tess functions share: one library handle and the pointers looked up
// from it. A null pointer means the library lacks that entry point, so callers test the ones they
// need before use. TessLoad fills it, and the other functions treat a null handle as not loaded.
struct Binding {
    void *handle = nullptr;
    tess_CreateAPI_fn create = nullptr;
    tess_DestroyAPI_fn destroy = nullptr;
    tess_Image2File_fn image2File = nullptr;
    tess_MultiImage2File_fn multiImage2File = nullptr;
    tess_Image2String_fn image2String = nullptr;
    tess_GetAvailableLanguages_fn languages = nullptr;
    tess_GetAPIProperty_fn getProperty = nullptr;
    tess_SetAPIProperty_fn setProperty = nullptr;
    tess_DoOCR_fn doOcr = nullptr;
    tess_MultiImage2InMemDoc_fn inMemDoc = nullptr;
};

Binding g_tess;

// F is deduced from the field, so the pointer takes the field's own signature. dlsym returns null
// for a missing name, and that null is stored. The handle must be set first.
template <class F>
void Bind(F &f, const char *name) {
    f = reinterpret_cast<F>(dlsym(g_tess.handle, name));
}

/* Destroys the API object on every path. */
struct Api {
    void *h = nullptr;
    // Calls through g_tess, so an Api must go out of scope before TessUnload clears the binding. A
    // null h marks a creation that failed and leaves nothing to destroy.
    ~Api() {
        if (h) g_tess.destroy(h);
    }
};

// Maps 1, 8 and 24 bits per pixel to the library's 1, 16 and 256. Other depths give 2, which
// callers treat as unsupported and return as their error.
int ColourKind(int bits) { return bits == 1 ? 1 : bits == 8 ? 16 : bits == 24 ? 256 : 2; }

// Cuts at each sep and keeps empty pieces: "a,,b" gives "a", "" and "b", and an empty string gives
// one empty piece. The result therefore has at least one element.
std::vector<std::string> SplitComma(const std::string &s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t p = s.find(sep, start);
        out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos) break;
        start = p + 1;
    }
    return out;
}

// Returns 0 only when every requested code is in the ini list ApplyTesseract, else 1. With
// "eng,deu" configured, "deu+eng" gives 0, while "deu+fra" gives 1 because fra is not listed. An
// empty setting or empty languages also gives 1.
int EngineMode(const std::string &languages) {
    char buf[4096];
    GetPrivateProfileStringNoSearch("Google", "ApplyTesseract", "", buf, sizeof buf, ConfigPath().c_str());
    if (!buf[0] || languages.empty()) return 1;
    std::vector<std::string> classic = SplitComma(buf, ',');
    // binary_search below needs sorted input, and the ini list may come in any order.
    std::sort(classic.begin(), classic.end());
    for (const std::string &code : SplitComma(languages, '+'))
        if (!std::binary_search(classic.begin(), classic.end(), code)) return 1;
    return 0;
}

// Creates the library object that api then owns. With list set, no language is passed and mode 1
// is used, which is how TessGetLanguage asks for the installed languages. Returns the library's
// code, 0 on success.
int CreateApi(const std::string &languages, Api &api, bool list = false) {
    int mode = list ? 1 : EngineMode(languages);
    int rc = g_tess.create(list ? nullptr : languages.c_str(), mode, 0, &api.h);
    // Mode 0 is a preference from the ini file, so a failure there gets a second try with mode 1.
    // A failure that began in mode 1 is final.
    if (rc != 0 && mode == 0) rc = g_tess.create(languages.c_str(), 1, 0, &api.h);
    // Clears whatever a failed call may have stored, so that the destructor of Api does not
    // destroy it.
    if (rc != 0) api.h = nullptr;
    return rc;
}

bool OutputKindAllowed(int k) { return (k >= 3 && k <= 11) || k == 13; }

/* Output kind first, then (file operations) the JPEG quality. */
int OutputSettings(void *api, int outputKind, bool file, bool qualityGiven, int quality) {
    // Zero means no kind was asked for and leaves the library's own setting. A nonzero kind needs
    // setProperty, which callers check beforehand, and a failure to set it ends the operation.
    if (outputKind) {
        if (!OutputKindAllowed(outputKind)) return 6;
        if (int rc = g_tess.setProperty(api, TESS_PROP_LAYOUT, outputKind)) return rc;
    }
    if (!file || !g_tess.setProperty) return 0;
    // A quality of -1 counts as not given and falls through to the ini value. Results of setting
    // the quality are ignored, unlike those of the output kind, so a refusal does not stop the
    // job.
    if (qualityGiven && quality != -1) {
        g_tess.setProperty(api, TESS_PROP_JPEG_QUALITY, quality);
        return 0;
    }
    char buf[64];
    GetPrivateProfileStringNoSearch("Google", "PDFJpegQuality", "", buf, sizeof buf, ConfigPath().c_str());
    const char *p = buf;
    while (*p == ' ' || *p == '\t') ++p;
    // Accepts a digit, or a sign followed by a digit, after leading blanks. This keeps an empty or
    // non-numeric setting from reaching the library as 0. strtol stops at the first other
    // character, so " 85%" sets 85, and -1 again sets nothing.
    if (isdigit((unsigned char)*p) || ((*p == '-' || *p == '+') && isdigit((unsigned char)p[1]))) {
        long v = strtol(p, nullptr, 10);
        if (v != -1) g_tess.setProperty(api, TESS_PROP_JPEG_QUALITY, v);
    }
    return 0;
}

/* Output path without its extension; only a '.' after the last '/' starts one. */
std::string OutputBase(const char *outPath) {
    std::string p(outPath);
    // Turns "/tmp/scan.pdf" into "/tmp/scan", while "/data.v2/scan" stays whole because its last
    // dot comes before the last slash.
    size_t dot = p.rfind('.'), slash = p.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) p.erase(dot);
    return p;
}

// Maps format 0 to 1 and format 3 to 2. Anything else gives 6, which the callers test for and
// return as their error code.
int FileKind(int format) { return format == 0 ? 1 : format == 3 ? 2 : 6; }

// Gives back a partly built result, so that a caller who gets an error code has nothing to
// release. Does nothing when rc is 0 or no result was allocated.
void FreeOnFailure(int rc, ZEQOCR_RESULT **result) {
    if (rc != 0 && *result) ZEQDoOCRFreeResult(result);
}

}  // namespace

bool TessLoaded() { return g_tess.handle != nullptr; }

// Knows just the three entry points named here. For any other name it returns false, even if that
// entry was bound.
bool TessHas(const char *entry) {
    if (!g_tess.handle) return false;
    if (!strcmp(entry, "tess_Image2File")) return g_tess.image2File;
    if (!strcmp(entry, "tess_MultiImage2File")) return g_tess.multiImage2File;
    if (!strcmp(entry, "tess_Image2String")) return g_tess.image2String;
    return false;
}

// Returns 0 when loaded, 2 when dlopen fails and 1 when a required part is missing. If a library
// is already loaded, path is ignored and the call succeeds.
int TessLoad(const char *path) {
    if (g_tess.handle) return 0;
    g_tess.handle = dlopen(path, RTLD_LAZY);
    if (!g_tess.handle) return 2;
    Bind(g_tess.create, "tess_CreateAPI");
    Bind(g_tess.destroy, "tess_DestroyAPI");
    Bind(g_tess.image2File, "tess_Image2File");
    Bind(g_tess.multiImage2File, "tess_MultiImage2File");
    Bind(g_tess.image2String, "tess_Image2String");
    Bind(g_tess.languages, "tess_GetAvailableLanguages");
    Bind(g_tess.getProperty, "tess_GetAPIProperty");
    Bind(g_tess.setProperty, "tess_SetAPIProperty");
    Bind(g_tess.doOcr, "tess_DoOCR");
    Bind(g_tess.inMemDoc, "tess_MultiImage2InMemDoc");
    // Only create and destroy are required, since every operation needs them. The other eight may
    // stay null and are checked where they are used. The language maps are built last and can also
    // fail the load; TessUnload then undoes the half-finished state.
    if (!g_tess.create || !g_tess.destroy || TessBuildLanguageMaps() != 0) {
        TessUnload();
        return 1;
    }
    return 0;
}

// Resets the whole binding after dlclose, because the old pointers lead into unmapped code. Works
// on a half-loaded binding too, which TessLoad relies on.
void TessUnload() {
    if (g_tess.handle) dlclose(g_tess.handle);
    g_tess = Binding{};
    TessClearLanguageMaps();
}

int TessImage2File(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, const std::string &languages,
                   int format, const char *outPath, const ZEQOCR_OPTIONS &o) {
    if (!g_tess.handle || !g_tess.image2File) return 1;
    // An output kind can be applied only through setProperty. Testing for it here lets
    // OutputSettings call it unchecked and fails before an API object is created.
    if (o.outputKind && !g_tess.setProperty) return 6;
    if (!pixels || !info) return 2;
    int kind = ColourKind(info->bitsPerPixel);
    if (kind == 2) return 2;
    int fileKind = FileKind(format);
    if (fileKind == 6) return 6;
    if (!outPath) return 2;
    // The library gets the path without its extension, and fileKind tells it which type to write.
    // base must outlive the call because a raw pointer to it is passed.
    std::string base = OutputBase(outPath);
    Api api;
    if (int rc = CreateApi(languages, api)) return rc;
    if (int rc = OutputSettings(api.h, o.outputKind, true, o.jpegQualityValid, o.jpegQuality)) return rc;
    return g_tess.image2File(api.h, kind, pixels, info->width, info->height, RowSize(info->width, info->bitsPerPixel),
                             info->xResolution, info->yResolution, base.c_str(), fileKind);
}

int TessMultiImage2File(const std::vector<std::string> &files, const std::string &languages, int format,
                        const char *outPath, const ZEQOCR_OPTIONS &o) {
    if (!g_tess.handle || !g_tess.multiImage2File) return 1;
    if (o.outputKind && !g_tess.setProperty) return 6;
    int fileKind = FileKind(format);
    if (fileKind == 6) return 6;
    if (!outPath) return 2;
    std::vector<const char *> paths;
    for (const auto &f : files) paths.push_back(f.c_str());
    // The array carries no count, so a null pointer ends it. The entries point into the strings of
    // files, which must stay unchanged until the call returns.
    paths.push_back(nullptr);
    std::string base = OutputBase(outPath);
    Api api;
    if (int rc = CreateApi(languages, api)) return rc;
    if (int rc = OutputSettings(api.h, o.outputKind, true, o.jpegQualityValid, o.jpegQuality)) return rc;
    return g_tess.multiImage2File(api.h, paths.data(), base.c_str(), fileKind);
}

// Writes the recognised text to outText, bounded by outSize. Argument checks come before the check
// for a loaded library, so bad arguments give 2 even when nothing is loaded.
int TessImage2String(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, const std::string &languages,
                     const ZEQOCR_RECT *region, char *outText, int outSize, const ZEQOCR_OPTIONS &o) {
    if (!pixels || !info || !outText || outSize <= 0) return 2;
    if (!g_tess.handle || !g_tess.image2String) return 1;
    if (o.outputKind && !g_tess.setProperty) return 6;
    int kind = ColourKind(info->bitsPerPixel);
    if (kind == 2) return 2;
    Api api;
    if (int rc = CreateApi(languages, api)) return rc;
    if (int rc = OutputSettings(api.h, o.outputKind, false, false, 0)) return rc;
    char *text = nullptr;
    // The region goes over as a plain array of 32-bit integers, so ZEQOCR_RECT must keep a layout
    // that can be read that way.
    int rc = g_tess.image2String(api.h, kind, pixels, info->width, info->height,
                                 RowSize(info->width, info->bitsPerPixel), info->xResolution, info->yResolution,
                                 reinterpret_cast<const int32_t *>(region), &text);
    if (rc == 0) CopyUtf8Bounded(outText, outSize, text);
    // Runs on failure too. text starts as null, and free accepts null, so this holds even if the
    // library set nothing.
    free(text);
    return rc;
}

// Gives the installed languages as one comma-separated string of names. A code without a known
// name is listed as it is, so eng and xyz become "English,xyz". With no languages, *list is left
// untouched and the call still returns 0.
int TessGetLanguage(int *count, char **list) {
    if (!g_tess.handle || !g_tess.languages) return 1;
    Api api;
    if (int rc = CreateApi("", api, true)) return rc;
    char **codes = nullptr;
    int n = g_tess.languages(api.h, &codes);
    *count = n;
    std::string joined;
    for (int i = 0; i < n; ++i) {
        if (i) joined += ',';
        const std::string *name = TessNameOf(codes[i]);
        joined += name ? *name : std::string(codes[i]);
    }
    if (n > 0) free(codes);
    if (n > 0) {
        // The copy comes from new[], so it must be released with delete[] and not with free.
        char *copy = new (std::nothrow) char[joined.size() + 1];
        if (!copy) return 3;
        memcpy(copy, joined.c_str(), joined.size() + 1);
        *list = copy;
    }
    return 0;
}

// Recognises a list of image files and builds a document result with one page per entry the
// library reports. On failure after allocation the result is released again.
int TessDoOCRFiles(const ZEQOCR_DOOCR_REQUEST &r, ZEQOCR_RESULT **result) {
    if (!g_tess.handle) return 1;
    if (!g_tess.setProperty || !g_tess.inMemDoc) return 6;
    if (!r.languages || !*r.languages) return 2;
    // This path takes input kind 3, a file list, while TessDoOCRImage takes kind 2, an image in
    // memory.
    if (r.inputKind != 3) return 6;
    if ((r.level != 0 && r.level != 3) || r.layoutMode > 2) return 6;
    std::vector<std::string> files;
    if (int rc = SplitFileList(static_cast<const char *>(r.input), files)) return rc;
    std::vector<const char *> paths;
    for (const auto &f : files) paths.push_back(f.c_str());
    paths.push_back(nullptr);
    std::string languages = TessLanguageFromNames(r.languages);
    Api api;
    if (int rc = CreateApi(languages, api)) return rc;
    if (int rc = OutputSettings(api.h, r.outputKind, false, false, 0)) return rc;
    int count = 0;
    void *pages = nullptr;
    bool text = false;
    int rc;
    // Layout mode 1 asks for the node layout. Modes 0 and 2 ask for the text layout, and mode 0
    // falls back to the node layout after any error. text records which one arrived, because it
    // decides the converter used below.
    if (r.layoutMode == 1) {
        rc = g_tess.inMemDoc(api.h, paths.data(), TESS_DOC_NODE, &count, &pages);
    } else {
        rc = g_tess.inMemDoc(api.h, paths.data(), TESS_DOC_TEXT, &count, &pages);
        text = rc == 0;
        if (rc != 0 && r.layoutMode == 0) {
            pages = nullptr;
            rc = g_tess.inMemDoc(api.h, paths.data(), TESS_DOC_NODE, &count, &pages);
        }
    }
    if (rc != 0) return rc;
    // Frees the library's block on every return from here on. The converters copy texts and boxes
    // out of it, so the result does not point into it.
    std::unique_ptr<void, decltype(&free)> hold(pages, free);
    if (count < 0) return 1;
    if ((rc = AllocateResult(1, result))) return rc;
    ZEQOCR_DOCUMENT &doc = (*result)->document;
    try {
        // The trailing () zeroes the pages, so a page not yet converted holds null pointers and
        // zero counts when a later failure releases the result.
        if (count) doc.pages = new ZEQOCR_PAGE[size_t(count)]();
    } catch (const std::bad_alloc &) {
        rc = 3;
        FreeOnFailure(rc, result);
        return rc;
    }
    doc.pageCount = count;
    // Without page data the result keeps its count of zeroed pages and the call succeeds.
    if (!pages) return 0;
    const auto *entries = static_cast<const TESS_PAGEENTRY *>(pages);
    // Stops at the first page that fails. A page with no root keeps its image information and has
    // no blocks, which is not an error.
    for (int i = 0; i < count && rc == 0; ++i) {
        ZEQOCR_PAGE &page = doc.pages[i];
        page.image = new (std::nothrow) ZEQOCR_IMAGEINFO{entries[i].width, entries[i].height, 0,
                                                         entries[i].xdpi, entries[i].ydpi, 0};
        if (!page.image) rc = 3;
        else if (entries[i].root) rc = text ? ConvertTextPage(entries[i].root, page) : ConvertNodePage(entries[i].root, page);
    }
    FreeOnFailure(rc, result);
    return rc;
}

// Recognises one image in memory. Unlike the file path, it sets the image and region as
// properties, runs doOcr and then fetches the document as a property, so this order must be kept.
int TessDoOCRImage(const ZEQOCR_DOOCR_REQUEST &r, ZEQOCR_RESULT **result) {
    if (!g_tess.handle) return 1;
    if (!g_tess.setProperty || !g_tess.getProperty || !g_tess.doOcr) return 6;
    if (!r.languages || !*r.languages) return 2;
    if (r.inputKind != 2) return 6;
    if (r.level != 0 && r.level != 1 && r.level != 3) return 6;
    if (r.layoutMode > 2) return 6;
    ZEQOCR_MEMIMAGE holder{};
    if (!r.input) return 2;
    if (r.inputSize < 0 || uint32_t(r.inputSize) > kMaxBlock) return 6;
    if (CopyOptionsBlock(&holder, sizeof holder, r.input, size_t(r.inputSize), sizeof holder)) return 6;
    if (!holder.pixels || !holder.info) return 2;
    std::string languages = TessLanguageFromNames(r.languages);
    Api api;
    if (int rc = CreateApi(languages, api)) return rc;
    if (int rc = OutputSettings(api.h, r.outputKind, false, false, 0)) return rc;
    const ZEQOCR_IMAGEINFO &info = *holder.info;
    int kind = ColourKind(info.bitsPerPixel);
    if (kind == 2) return 2;
    TESS_MEMIMAGE image{holder.pixels, kind, info.width, info.height, info.bytesPerLine, info.xResolution,
                        info.yResolution};
    // The property holds the address of the local image, which must therefore stay in scope until
    // doOcr has run.
    if (int rc = g_tess.setProperty(api.h, TESS_PROP_IMAGE, reinterpret_cast<intptr_t>(&image))) return rc;
    if (holder.region)
        if (int rc = g_tess.setProperty(api.h, TESS_PROP_REGION, reinterpret_cast<intptr_t>(holder.region))) return rc;
    if (int rc = g_tess.doOcr(api.h)) return rc;
    void *docPtr = nullptr;
    bool text = false;
    int rc;
    if (r.layoutMode == 1) {
        rc = g_tess.getProperty(api.h, TESS_PROP_NODE_DOC, &docPtr);
    } else {
        rc = g_tess.getProperty(api.h, TESS_PROP_TEXT_DOC, &docPtr);
        text = rc == 0;
        // Only codes -8 and 6 lead to the node layout here, and only in mode 0. Other errors are
        // returned as they are, whereas TessDoOCRFiles retries after any error.
        if ((rc == -8 || rc == 6) && r.layoutMode == 0) {
            docPtr = nullptr;
            rc = g_tess.getProperty(api.h, TESS_PROP_NODE_DOC, &docPtr);
        }
    }
    if (rc != 0) return rc;
    std::unique_ptr<void, decltype(&free)> hold(docPtr, free);
    if ((rc = AllocateResult(2, result))) return rc;
    ZEQOCR_PAGE &page = (*result)->page;
    page.image = new (std::nothrow) ZEQOCR_IMAGEINFO(info);
    if (!page.image) rc = 3;
    if (rc == 0 && docPtr) {
        // Level 1 puts the paragraphs of the whole document into a single block. The other
        // accepted levels keep the blocks that the library found.
        if (r.level == 1) {
            try {
                page.blocks = new ZEQOCR_BLOCK[1]();
                page.blockCount = 1;
            } catch (const std::bad_alloc &) {
                rc = 3;
            }
            if (rc == 0) rc = text ? ConvertTextBlock(docPtr, page.blocks[0]) : ConvertNodeBlock(docPtr, page.blocks[0]);
            if (rc == 0) {
                // ConvertBlock sets no box, so it is added here: the requested region, or else the
                // whole image. Edges are inclusive, so a 100 by 50 image gives 0, 0, 99, 49.
                page.blocks[0].box = new (std::nothrow) ZEQOCR_RECT(
                    holder.region ? *holder.region : ZEQOCR_RECT{0, 0, info.width - 1, info.height - 1});
                if (!page.blocks[0].box) rc = 3;
            }
        } else {
            rc = text ? ConvertTextPage(docPtr, page) : ConvertNodePage(docPtr, page);
        }
    }
    FreeOnFailure(rc, result);
    return rc;
}

}  // namespace zeqocr
