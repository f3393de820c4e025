/* OFD reading and medium files through libOFDPress.
 *   GetTextFromOfd           texts of the text objects, or of the page images recognised
 *   GetImageFromOfd          every page image into a folder
 *   MultiFileToMedium, MediumToFolder
 *   EmptyFolder */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ofd_common.h"

namespace zeqocr {

// Deletes everything below the folder but leaves the folder itself, so a caller that wants it gone
// follows with rmdir, as the recursion here and the CallFolder destructor do. Nothing is reported:
// an entry that can't be examined or removed is passed over and the rest still goes. An empty path
// and a root are refused before anything is opened.
void EmptyFolder(const std::string &folder) {
    if (folder.empty() || folder == "/" || folder == "\\") return;
    // Refuses a bare drive root as well: "C:/" has three characters with a colon second and a
    // slash last.
    if (folder.size() == 3 && folder[1] == ':' && (folder[2] == '/' || folder[2] == '\\')) return;
    DIR *d = opendir(folder.c_str());
    if (!d) return;
    std::vector<std::string> names;
    // The names are gathered first and the directory is closed before anything is deleted.
    // Removing entries during readdir would make it unspecified what the walk still returns, and
    // the recursion would hold one open directory per level.
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    for (const std::string &n : names) {
        std::string path = folder + (folder.back() == '/' ? "" : "/") + n;
        struct stat st;
        // lstat describes a link itself, so a link to a directory fails S_ISDIR and is unlinked;
        // with stat the recursion would empty the link's target.
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            EmptyFolder(path);
            rmdir(path.c_str());
        } else {
            unlink(path.c_str()); /* a link goes, never what it points at */
        }
    }
}

namespace {

bool Readable(const char *path) {
    FILE *f = path ? fopen(path, "rb") : nullptr;
    if (!f) return false;
    fclose(f);
    return true;
}

bool IsFolder(const char *path) {
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Takes over a malloc'd string from the library and frees it; null becomes an empty string, so
// callers test for empty only.
std::string TakeString(char *s) {
    std::string out = s ? s : "";
    free(s);
    return out;
}

using PageTexts = std::vector<char *>;

// The entries are malloc'd strings owned by the vector. Clearing it afterwards makes a second call
// harmless.
void FreeTexts(PageTexts &t) {
    for (char *s : t) free(s);
    t.clear();
}

/* The texts of the text objects libOFDPress makes of one recognised page. */
int TextsOfPage(const ZEQOCR_PAGE &page, int xdpi, int ydpi, PageTexts &out) {
    std::vector<ZEQOFD_ITextObject *> objs;
    if (!ConvertPage(page, xdpi, ydpi, objs)) return 1;
    for (ZEQOFD_ITextObject *t : objs) {
        // Objects without characters add no entry. The string from GetText is a separate
        // allocation that passes to out, while the object itself is released in every case.
        if (t->GetCharCount() > 0) {
            if (char *s = t->GetText(true)) out.push_back(s);
        }
        ReleaseUnit(t);
    }
    return 0;
}

/* Recognises one image resource of a loaded package. */
int RecogniseImageResource(ZEQOFD_IImageResource *image, const ZEQOCR_OFDTEXT_OPTIONS &o, CallFolder &folder,
                           PageTexts &out) {
    ZEQOCR_RESULT *result = nullptr;
    auto freeResult = [&] {
        if (result) ZEQDoOCRFreeResult(&result);
    };
    int rc;
    if (image->IsImageDataInMemory()) {
        IMAGEDATA *d = image->GetImageProperty(true);
        // Without pixels only the record is left to free; the holder below is for the complete
        // pair.
        if (!d || !d->pixels) {
            if (d) free(d);
            return 1;
        }
        // Frees the pixels and then the record on every later return, including the engine refusal
        // just below. The request only points at these pixels, so the holder has to outlive the
        // recognition call.
        std::unique_ptr<IMAGEDATA, void (*)(IMAGEDATA *)> hold(d, [](IMAGEDATA *p) {
            free(p->pixels);
            free(p);
        });
        // Pixels in memory are recognised by Tesseract alone; another engine gets 6 for this
        // image, and GetTextFromOfd carries on with the next one.
        if (o.engine != ZEQOCR_ENGINE_TESSERACT) return 6;
        ZEQOCR_IMAGEINFO info{d->width, d->height, d->bitsPerPixel, d->xResolution, d->yResolution, d->bytesPerLine};
        ZEQOCR_MEMIMAGE mem{d->pixels, &info, nullptr};
        ZEQOCR_DOOCR_REQUEST r{};
        r.inputKind = 2;
        r.input = &mem;
        r.inputSize = sizeof mem;
        r.level = 3;
        r.languages = o.languages;
        rc = RouteDoOCR2(ZEQOCR_ENGINE_TESSERACT, 1, &r, sizeof r, 2, &result);
        // The page belongs to result, so its texts are taken before freeResult. This route passes
        // 2 and reads result->page; the file route below passes 1 and reads result->document.
        if (rc == 0) rc = TextsOfPage(result->page, info.xResolution, info.yResolution, out);
        freeResult();
        return rc;
    }
    std::string path;
    if (!image->IsInPackage()) {
        path = TakeString(image->GetSrcPathOfResource());
        if (!Readable(path.c_str())) return 1;
    } else {
        std::string name = TakeString(image->GetName());
        // The name comes from the package and becomes part of a path, so separators and ".." are
        // refused to keep the export inside the temporary folder. The first Path() call creates
        // that folder; an empty path means it could not be made.
        if (!IsPlainResourceName(name) || folder.Path().empty()) return 1;
        path = folder.Path() + "/" + name;
        if (image->ExportImageFile(path.c_str()) != 0) return 1;
    }
    ZEQOCR_DOOCR_REQUEST r{};
    r.inputKind = 3;
    // Points into path's own buffer, so path must stay unchanged until the call returns.
    r.input = path.c_str();
    r.level = 3;
    r.languages = o.languages;
    r.abbyyOption = o.engine == ZEQOCR_ENGINE_ABBYY ? 1 : 0;
    r.recognizerFlag = o.engine == ZEQOCR_ENGINE_ABBYY ? o.abbyyFlag : 0;
    rc = RouteDoOCR2(o.engine, 1, &r, sizeof r, 1, &result);
    /* File input is always laid out at 300 dpi. */
    if (rc == 0 && result->document.pageCount == 1 && result->document.pages)
        rc = TextsOfPage(result->document.pages[0], 300, 300, out);
    freeResult();
    // An exported image is deleted once recognised, so images don't pile up over a long package.
    // The folder stays for the next image and goes with CallFolder.
    if (!folder.Path().empty() && image->IsInPackage()) EmptyFolder(folder.Path());
    return rc;
}

/* Hands the collected texts out as the three-level record. */
int BuildTextInfo(std::vector<std::vector<PageTexts>> &docs, OFDTEXTINFO **out) {
    size_t nd = 0;
    // Counts only documents that have a page with text: three documents with 0, 2 and 1 such pages
    // give nd = 2. With none at all the result is 0 and *out stays null.
    for (auto &d : docs) nd += !d.empty();
    if (nd == 0) return 0;
    auto *top = static_cast<OFDTEXTINFO *>(calloc(1, sizeof(OFDTEXTINFO)));
    if (!top) return 3;
    top->size = sizeof(OFDTEXTINFO);
    top->documents = static_cast<OFDTEXTINFO_DOC **>(calloc(nd, sizeof(OFDTEXTINFO_DOC *)));
    if (!top->documents) {
        free(top);
        return 3;
    }
    *out = top;
    for (auto &d : docs) {
        if (d.empty()) continue;
        auto *doc = static_cast<OFDTEXTINFO_DOC *>(calloc(1, sizeof(OFDTEXTINFO_DOC)));
        if (!doc) return 3;
        doc->size = sizeof(OFDTEXTINFO_DOC);
        // Each record is linked into its parent and counted before its own array is allocated. As
        // *out is already set, a return of 3 leaves the caller a partial record whose counts match
        // the pointers present, and nothing is lost.
        top->documents[top->documentCount++] = doc;
        doc->pages = static_cast<OFDTEXTINFO_PAGE **>(calloc(d.size(), sizeof(OFDTEXTINFO_PAGE *)));
        if (!doc->pages) return 3;
        for (PageTexts &t : d) {
            auto *page = static_cast<OFDTEXTINFO_PAGE *>(calloc(1, sizeof(OFDTEXTINFO_PAGE)));
            if (!page) return 3;
            page->size = sizeof(OFDTEXTINFO_PAGE);
            doc->pages[doc->pageCount++] = page;
            page->texts = static_cast<char **>(calloc(t.size(), sizeof(char *)));
            if (!page->texts) return 3;
            for (char *s : t) page->texts[page->textCount++] = s;
            // The strings now belong to the record. Without this clear the Cleanup in
            // GetTextFromOfd would free them a second time; pages not reached after a failure are
            // still freed there.
            t.clear();
        }
    }
    return 0;
}

}  // namespace

// *out must be null on entry. An image that fails doesn't stop the run: the texts of the others
// are still handed out together with the first error code, so a non-zero return can come with a
// filled record. A failure to build the record takes precedence over that code.
int GetTextFromOfd(const char *ofdPath, OFDTEXTINFO **out, const ZEQOCR_OFDTEXT_OPTIONS *options) {
    if (!OfdLoaded()) return 1;
    if (!out || *out) return 2;
    ZEQOCR_OFDTEXT_OPTIONS o{};
    if (options) {
        if (CheckSizedBlock(&o, sizeof o, options, options->size, false, 25, 25, kMaxBlock)) return 2;
    }
    if (!Readable(ofdPath)) return 2;
    // Checked before the package is loaded, and only when images are to be recognised; reading
    // text objects needs no engine.
    if (o.recogniseImages && o.engine != ZEQOCR_ENGINE_ABBYY && o.engine != ZEQOCR_ENGINE_TESSERACT) return 6;
    OfdBuilder builder;
    if (!builder.get() || builder->LoadOFD(ofdPath) != 0) return 1;
    CallFolder folder("/tmp/ZEQOFDTmpXXXXXX");
    std::vector<std::vector<PageTexts>> docs;
    // Declared after docs, so it runs while docs still exists, and frees whatever strings
    // BuildTextInfo has not taken over.
    struct Cleanup {
        std::vector<std::vector<PageTexts>> &d;
        ~Cleanup() {
            for (auto &doc : d)
                for (auto &p : doc) FreeTexts(p);
        }
    } cleanup{docs};
    int first = 0;
    for (int d = 0; d < builder->GetDocumentCount(); ++d) {
        ZEQOFD_IOFDDocument *doc = nullptr;
        if (builder->GetDocument(&doc, d) != 0 || !doc) continue;
        docs.emplace_back();
        for (int p = 0; p < doc->GetPageCount(); ++p) {
            ZEQOFD_IOFDPage *page = nullptr;
            if (doc->GetPage(&page, p) != 0 || !page) continue;
            PageTexts texts;
            if (!o.recogniseImages) {
                for (int t = 0; t < page->GetTextObjectCount(); ++t) {
                    ZEQOFD_ITextObject *obj = nullptr;
                    if (page->GetTextObject(&obj, t) != 0 || !obj) continue;
                    if (char *s = obj->GetText(true)) texts.push_back(s);
                }
            } else {
                for (int i = 0; i < page->GetImageObjectCount(); ++i) {
                    ZEQOFD_IImageObject *obj = nullptr;
                    if (page->GetImageObject(&obj, i) != 0 || !obj) {
                        if (!first) first = 1;
                        continue;
                    }
                    auto *image = dynamic_cast<ZEQOFD_IImageResource *>(obj->GetResource());
                    if (!image) continue;
                    int rc = RecogniseImageResource(image, o, folder, texts);
                    if (rc && !first) first = rc;
                }
            }
            // Pages without text are left out, so a page's position in the record can differ from
            // its position in the package. This also keeps BuildTextInfo from allocating an array
            // of zero entries, where a null return would look like a lack of memory.
            if (!texts.empty()) docs.back().push_back(std::move(texts));
        }
    }
    int rc = BuildTextInfo(docs, out);
    return rc ? rc : first;
}

// Goes on after a failure and exports what it can; a return of 1 may therefore leave some images
// in the folder.
int GetImageFromOfd(const char *ofdPath, const char *dstDir) {
    if (!OfdLoaded()) return 1;
    if (!Readable(ofdPath) || !IsFolder(dstDir)) return 2;
    OfdBuilder builder;
    if (!builder.get() || builder->LoadOFD(ofdPath) != 0) return 1;
    int rc = 0;
    for (int d = 0; d < builder->GetDocumentCount(); ++d) {
        ZEQOFD_IOFDDocument *doc = nullptr;
        if (builder->GetDocument(&doc, d) != 0 || !doc) {
            rc = 1;
            continue;
        }
        for (int p = 0; p < doc->GetPageCount(); ++p) {
            ZEQOFD_IOFDPage *page = nullptr;
            if (doc->GetPage(&page, p) != 0 || !page) {
                rc = 1;
                continue;
            }
            for (int n = 0; n < page->GetImageObjectCount(); ++n) {
                ZEQOFD_IImageObject *obj = nullptr;
                if (page->GetImageObject(&obj, n) != 0 || !obj) {
                    rc = 1;
                    continue;
                }
                auto *image = dynamic_cast<ZEQOFD_IImageResource *>(obj->GetResource());
                if (!image) continue;
                /* Only the extension of the resource name reaches the file name. */
                std::string name = TakeString(image->GetName());
                size_t dot = name.rfind('.');
                std::string ext = dot == std::string::npos ? "" : name.substr(dot);
                // The extension is checked without its dot: "a.b/c" yields "b/c" and is refused.
                // For a name ending in a dot nothing remains, which the check would refuse as
                // empty, so "x" stands in and the bare dot is kept.
                if (!ext.empty() && !IsPlainResourceName(ext.substr(1).empty() ? "x" : ext.substr(1))) {
                    rc = 1;
                    continue;
                }
                std::string dir = dstDir;
                // Built from the three zero-based indices, so equal resource names don't overwrite
                // each other: the first image of the first page becomes Doc_0_Page_0_0 plus its
                // extension.
                std::string file = dir + (dir.back() == '/' ? "" : "/") + "Doc_" + std::to_string(d) + "_Page_" +
                                   std::to_string(p) + "_" + std::to_string(n) + ext;
                if (image->ExportImageFile(file.c_str()) != 0) rc = 1;
            }
        }
    }
    // Released explicitly because the destructor would drop a failure; here it turns the result
    // into 1.
    if (!builder.Release()) rc = 1;
    return rc;
}

int MultiFileToMedium(const char **files, int count, const char *mediumPath) {
    if (!OfdLoaded()) return 1;
    if ((!files && count > 0) || count < 0 || !mediumPath) return 2;
    for (int i = 0; i < count; ++i)
        if (!files[i] || !Readable(files[i])) return 2;
    if (strlen(mediumPath) > 4095) return 2;
    auto make = OfdFn<PFN_ZEQOFDGenerateMediumBuilder>(kOfdGenerateMedium);
    auto entryFactory = OfdFn<PFN_ZEQOFDMediumResourceFactory>(kOfdMediumEntryFactory);
    auto releaseBuilder = OfdFn<PFN_ZEQOFDReleaseMediumBuilder>(kOfdReleaseMedium);
    auto releaseEntry = OfdFn<PFN_ZEQOFDReleaseMediumResource>(kOfdReleaseMediumEntry);
    IMediumBuilder *b = make ? make() : nullptr;
    if (!b) return 1;
    int rc = 0;
    if (b->SetMediumPath(mediumPath) != 0) rc = 2;
    for (int i = 0; rc == 0 && i < count; ++i) {
        IMediumResourceBase *e = entryFactory ? entryFactory() : nullptr;
        if (!e) {
            rc = 1;
            break;
        }
        // AddResource receives the address of e, so e is tested again before it is released here.
        if (e->SetSourceFile(files[i]) != 0 || b->AddResource(&e) != 0) {
            if (e) {
                void *p = e;
                releaseEntry(&p);
            }
            rc = 1;
        }
    }
    if (rc == 0 && count == 0) {
        /* No files: a container of no entries, its end record alone (the
         * builder exports nothing without entries). */
        static const char kEmpty[22] = {'P', 'K', 5, 6};
        FILE *f = fopen(mediumPath, "wb");
        bool ok = f && fwrite(kEmpty, 1, sizeof kEmpty, f) == sizeof kEmpty;
        // Buffered bytes may reach the disk only at fclose, so its failure counts as a failed
        // write.
        if (f && fclose(f) != 0) ok = false;
        if (!ok) {
            // Only a file this call managed to open is removed; if fopen failed, whatever is at
            // the path stays.
            if (f) unlink(mediumPath);
            rc = 1;
        }
    } else if (rc == 0 && b->ExportMediumFile() != 0) {
        rc = 1;
    }
    void *p = b;
    // Runs on every path once the builder exists. A release failure is reported only when nothing
    // failed earlier, so a 2 from SetMediumPath survives.
    if (releaseBuilder(&p) != 0 && rc == 0) rc = 1;
    return rc;
}

int MediumToFolder(const char *mediumPath, const char *dstDir) {
    if (!OfdLoaded()) return 1;
    if (!Readable(mediumPath) || !IsFolder(dstDir)) return 2;
    auto make = OfdFn<PFN_ZEQOFDGenerateMediumBuilder>(kOfdGenerateMedium);
    auto releaseBuilder = OfdFn<PFN_ZEQOFDReleaseMediumBuilder>(kOfdReleaseMedium);
    IMediumBuilder *b = make ? make() : nullptr;
    if (!b) return 1;
    // Extraction is tried only after the medium has loaded; either failure gives 1, and the
    // builder is released in both cases.
    int rc = b->LoadMediumFile(mediumPath) == 0 && b->ExtractTo(dstDir) == 0 ? 0 : 1;
    void *p = b;
    if (releaseBuilder(&p) != 0) rc = 1;
    return rc;
}

}  // namespace zeqocr
