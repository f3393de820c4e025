/* The 27 exports: argument checks, locks and routing to the engine bindings.
 * The OFD routes (ofd/) answer 1 while libOFDPress is not loaded. */
#include <cstdlib>
#include <cstring>
#include <new>

#include "abbyy/abbyy_internal.h"
#include "ocr_internal.h"
#include "zcommon/zcommon.h"

using namespace zeqocr;

namespace {

/* Runs `f` and turns an escaping exception into a result code. */
template <class F>
int Guard(F f) {
    // Callers of the exports are on the far side of a C interface, so no exception may leave them.
    // Failed allocation is told apart as 3, the code Prepare also uses for it; whatever else is
    // thrown becomes 1.
    try {
        return f();
    } catch (const std::bad_alloc &) {
        return 3;
    } catch (...) {
        return 1;
    }
}

// Exports test this before choosing an engine branch, so an OFD format is handled the same way
// whichever engine was named.
bool IsOfdFormat(int format) { return format == ZEQOCR_FORMAT_OFD || format == ZEQOCR_FORMAT_SEARCHABLE_OFD; }

// Turns a numeric language code into the names string the Tesseract calls take. On failure the
// mapper's code is passed up and `out` keeps its old content.
int TessCodeLanguages(int language, std::string &out) {
    char buf[4096];
    if (int rc = TessLanguageFromCode(language, buf, sizeof buf)) return rc;
    out = buf;
    return 0;
}

/* Character and word calls: only the ABBYY and neural engines have them. */
template <class Abbyy, class Neural>
int CharacterRoute(int engine, const ZEQOCR_OPTIONS *options, Abbyy abbyy, Neural neural) {
    // Zero or several engine bits stop here with 2, before the options are read. A single bit that
    // is neither ABBYY nor neural gets as far as the closing 6.
    if (!SingleBit(engine)) return 2;
    ZEQOCR_OPTIONS o;
    if (int rc = ReadOptions(options, 5, o)) return rc;
    return Guard([&] {
        // Built inside Guard so that a throw from its constructor is also turned into a code. It
        // lives until the lambda ends, thus covering the whole engine call, and is destroyed
        // before a catch block in Guard runs.
        EngineCall call(engine);
        if (engine == ZEQOCR_ENGINE_NEURAL) return neural(o.engineOption);
        if (engine == ZEQOCR_ENGINE_ABBYY) return abbyy(char(o.engineOption));
        return 6;
    });
}

// Strings inside result trees go back through SysFreeString, while the arrays that hold them go
// through delete[]. The two must not be swapped, as they are different allocators.
void FreeText(char *t) { SysFreeString(t); }

// Works from the inside out: strings first, then the arrays whose elements point at them, because
// the pointers are gone once the array is deleted. A null array skips its loop whatever its count
// says, so a partly filled paragraph can be released too.
void FreeParagraph(ZEQOCR_PARAGRAPH &p) {
    FreeText(p.text);
    for (int32_t i = 0; p.words && i < p.wordCount; ++i) {
        ZEQOCR_RESULTWORD &w = p.words[i];
        FreeText(w.text);
        for (int32_t a = 0; w.alternatives && a < w.alternativeCount; ++a) FreeText(w.alternatives[a]);
        delete[] w.alternatives;
    }
    delete[] p.words;
    for (int32_t i = 0; p.chars && i < p.charCount; ++i) {
        ZEQOCR_RESULTCHAR &c = p.chars[i];
        FreeText(c.text);
        // Confidences are plain numbers, so the array goes in one step; the alternatives beside it
        // are strings and need the loop below.
        delete[] c.alternativeConfidence;
        for (int32_t a = 0; c.alternatives && a < c.alternativeCount; ++a) FreeText(c.alternatives[a]);
        delete[] c.alternatives;
    }
    delete[] p.chars;
    delete[] p.lines;
}

// Releases what the page owns but not the page itself, which is either an element of a document's
// array or part of the result block. The box and the image are single objects and take plain
// delete, unlike the arrays.
void FreePage(ZEQOCR_PAGE &page) {
    for (int32_t b = 0; page.blocks && b < page.blockCount; ++b) {
        ZEQOCR_BLOCK &blk = page.blocks[b];
        for (int32_t i = 0; blk.paragraphs && i < blk.paragraphCount; ++i) FreeParagraph(blk.paragraphs[i]);
        delete[] blk.paragraphs;
        delete blk.box;
    }
    delete[] page.blocks;
    delete page.image;
}

}  // namespace

// Checks a request in stages and then picks the binding. The order decides the code a caller sees:
// bad pointers give 2, a combination that is not offered gives 6, and only then are the size and
// the content looked at.
int zeqocr::RouteDoOCR2(int engine, int version, const void *request, unsigned requestSize, int resultKind,
                    ZEQOCR_RESULT **out) {
    // `*out` must be null on entry, so a result the caller still holds can't be overwritten and
    // leaked.
    if (!SingleBit(engine) || !request || !out || *out) return 2;
    // Offered at version 1: engines 16 and 32 with result kinds 1 and 2, and engine 8 with kind 1
    // only. Engine 8 asking for kind 2 therefore ends with 6 below.
    bool offered = version == 1 && (((engine == 16 || engine == 32) && (resultKind == 1 || resultKind == 2)) ||
                                    (engine == 8 && resultKind == 1));
    if (!offered) return 6;
    // A block of 56 bytes is too short and gives 2, while 57 passes; one above kMaxBlock gives 6
    // instead.
    if (requestSize < 57) return 2;
    if (requestSize > kMaxBlock) return 6;
    // Zeroed first, so a field that the copy does not fill reads as 0, which for the engine field
    // means "not given".
    ZEQOCR_DOOCR_REQUEST r{};
    // The request length known for each engine. The last value, 78, can only be engine 8's, since
    // the offered test has let through nothing but 8, 16 and 32.
    size_t known = engine == 16 ? 84 : engine == 32 ? 77 : 78;
    if (CopyOptionsBlock(&r, sizeof r, request, requestSize, known)) return 6;
    // The request may leave its engine at 0 and inherit the argument: called with 8, it becomes 8.
    // If it names another one, say 16, the two disagree and the call ends with 6. This must come
    // before CheckDoOCRRequest, which is handed the completed request.
    if (r.engine == 0) r.engine = engine;
    else if (r.engine != engine) return 6;
    if (int rc = CheckDoOCRRequest(engine, r, resultKind)) return rc;
    if (engine == 16) return resultKind == 1 ? TessDoOCRFiles(r, out) : TessDoOCRImage(r, out);
    if (engine == 8) {
        // File input is tested before the level, so with inputKind 3 the level plays no part in
        // the choice. For other input, level 2 goes to layout, 3 to pages and the rest to regions.
        if (r.inputKind == 3) return AbbyyDoOCRFiles(r, out);
        if (r.level == 2) return AbbyyDoOCRLayout(r, out);
        if (r.level == 3) return AbbyyDoOCRPages(r, out);
        return AbbyyDoOCRRegions(r, out);
    }
    if (engine == 32) {
        if (resultKind == 1) return NNRecognizeFiles(r, out, false);
        return r.level == 1 ? NNRecognizeBlock(r, out) : NNRecognizePage(r, out, false);
    }
    return 1;
}

extern "C" {

ZEQOCR_API int ZEQImage2File(int engine, unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, int language,
                             int format, const char *outPath) {
    if (!SingleBit(engine)) return 2;
    // These pointers are checked here because the bit depth is read below, before an engine
    // binding sees them.
    if (!pixels || !info) return 2;
    return Guard([&] {
        EngineCall call(engine);
        // Declared outside the one-bit branch because `info` and `pixels` may be pointed at them
        // and must stay valid until the engine call returns.
        ZEQOCR_IMAGEINFO wide;
        std::vector<unsigned char> widePixels;
        if (info->bitsPerPixel == 1) {
            if (int rc = WidenBilevelImage(info, pixels, wide, widePixels)) return rc;
            // Only this function's own parameters are redirected; the caller's image and its
            // description are left as they were.
            info = &wide;
            pixels = widePixels.data();
        }
        // This export writes no OFD: the answer is 6 with the library loaded and 1 without it.
        if (IsOfdFormat(format)) return OfdLoaded() ? 6 : 1;
        if (engine == ZEQOCR_ENGINE_TESSERACT) {
            // Asked before the language is mapped, so a missing entry point gives 1 even when the
            // language code is bad as well.
            if (!TessHas("tess_Image2File")) return 1;
            std::string langs;
            if (int rc = TessCodeLanguages(language, langs)) return rc;
            // This form takes no options, so the binding it shares with the Ex form gets an
            // all-zero set.
            ZEQOCR_OPTIONS none{};
            return TessImage2File(pixels, info, langs, format, outPath, none);
        }
        if (engine == ZEQOCR_ENGINE_NEURAL) {
            std::string names;
            if (int rc = NNLanguageFromCode(language, names)) return rc;
            return NNImage2File(pixels, info, names.c_str(), format, outPath);
        }
        if (engine == ZEQOCR_ENGINE_ABBYY) return AbbyyImage2FileByCode(pixels, info, language, format, outPath);
        return 2;
    });
}

ZEQOCR_API int ZEQImage2FileEx(int engine, unsigned char *pixels, const ZEQOCR_IMAGEINFO *info,
                               const char *languages, int format, const ZEQOCR_OPTIONS *options,
                               const char *outPath) {
    if (!SingleBit(engine)) return 2;
    ZEQOCR_OPTIONS o;
    // Options are read and checked before the engine is entered, so a bad set is refused without
    // constructing EngineCall.
    if (int rc = ReadOptions(options, 40, o)) return rc;
    if (int rc = CheckEngineOptions(engine, o)) return rc;
    // A string mode has no meaning for file output, so a non-zero one is refused, not ignored.
    if (o.stringMode) return 6;
    return Guard([&] {
        EngineCall call(engine);
        // Neither the engine, the languages nor the format is passed on, so both OFD formats take
        // the same path for a single image.
        if (IsOfdFormat(format)) return WriteImageOfd(pixels, info, outPath);
        if (engine == ZEQOCR_ENGINE_TESSERACT)
            return TessImage2File(pixels, info, TessLanguageFromNames(languages), format, outPath, o);
        if (engine == ZEQOCR_ENGINE_NEURAL) return NNImage2File(pixels, info, languages, format, outPath);
        // A quality of -1 stands for "not set". With the valid flag on, a quality of 0 is passed
        // as 0; with it off, -1 is passed whatever the field holds.
        if (engine == ZEQOCR_ENGINE_ABBYY)
            return AbbyyImage2FileEx(pixels, info, languages, format, char(o.engineOption), outPath,
                                     o.jpegQualityValid ? o.jpegQuality : -1, char(o.fileOutputFlag), &o);
        return 6;
    });
}

ZEQOCR_API int ZEQMultiImage2File(int engine, const char *fileList, int language, int format, const char *outPath) {
    if (!SingleBit(engine)) return 2;
    return Guard([&] {
        std::vector<std::string> files;
        // The list is split before EngineCall is built, so a bad list is answered without entering
        // the engine. It sits inside Guard because filling the vector can throw.
        if (int rc = SplitFileList(fileList, files)) return rc;
        EngineCall call(engine);
        // Unlike the single-image form, the multi-file OFD routes are told whether the searchable
        // kind is wanted and get the engine and language as well.
        if (IsOfdFormat(format))
            return WriteFilesOfdByCode(format == ZEQOCR_FORMAT_SEARCHABLE_OFD, engine, language, files, outPath);
        if (engine == ZEQOCR_ENGINE_TESSERACT) {
            if (!TessHas("tess_MultiImage2File")) return 1;
            std::string langs;
            if (int rc = TessCodeLanguages(language, langs)) return rc;
            ZEQOCR_OPTIONS none{};
            return TessMultiImage2File(files, langs, format, outPath, none);
        }
        if (engine == ZEQOCR_ENGINE_NEURAL) {
            std::string names;
            if (int rc = NNLanguageFromCode(language, names)) return rc;
            return NNMultiImage2File(files, names.c_str(), format, outPath);
        }
        if (engine == ZEQOCR_ENGINE_ABBYY) return AbbyyMultiImage2FileByCode(files, language, format, outPath);
        return 6;
    });
}

ZEQOCR_API int ZEQMultiImage2FileEx(int engine, const char *fileList, const char *languages, int format,
                                    const ZEQOCR_OPTIONS *options, const char *outPath) {
    if (!SingleBit(engine)) return 2;
    return Guard([&] {
        std::vector<std::string> files;
        // The list comes first here, so when both the list and the options are bad, the caller
        // gets the list's code.
        if (int rc = SplitFileList(fileList, files)) return rc;
        ZEQOCR_OPTIONS o;
        if (int rc = ReadOptions(options, 40, o)) return rc;
        if (int rc = CheckEngineOptions(engine, o)) return rc;
        if (o.stringMode) return 6;
        EngineCall call(engine);
        if (IsOfdFormat(format))
            return WriteFilesOfd(format == ZEQOCR_FORMAT_SEARCHABLE_OFD, engine, languages, files, outPath,
                                 o.engineOption);
        if (engine == ZEQOCR_ENGINE_TESSERACT)
            return TessMultiImage2File(files, TessLanguageFromNames(languages), format, outPath, o);
        if (engine == ZEQOCR_ENGINE_NEURAL) return NNMultiImage2File(files, languages, format, outPath);
        if (engine == ZEQOCR_ENGINE_ABBYY)
            return AbbyyMultiImage2FileEx(files, languages, format, char(o.engineOption), outPath,
                                          o.jpegQualityValid ? o.jpegQuality : -1, char(o.fileOutputFlag), &o);
        return 6;
    });
}

ZEQOCR_API int ZEQImage2String(int engine, unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, int language,
                               const ZEQOCR_RECT *region, char *outText, int outSize) {
    if (!SingleBit(engine)) return 2;
    return Guard([&] {
        EngineCall call(engine);
        if (engine == ZEQOCR_ENGINE_TESSERACT) {
            // As in the file exports, a missing entry point is reported ahead of a bad language
            // code.
            if (!TessHas("tess_Image2String")) return 1;
            std::string langs;
            if (int rc = TessCodeLanguages(language, langs)) return rc;
            ZEQOCR_OPTIONS none{};
            return TessImage2String(pixels, info, langs, region, outText, outSize, none);
        }
        if (engine == ZEQOCR_ENGINE_NEURAL) {
            std::string names;
            if (int rc = NNLanguageFromCode(language, names)) return rc;
            return NNImage2String(pixels, info, names.c_str(), region, outText, outSize);
        }
        if (engine == ZEQOCR_ENGINE_ABBYY)
            return AbbyyImage2StringByCode(pixels, info, language, region, outText, outSize);
        return 6;
    });
}

ZEQOCR_API int ZEQImage2StringEx(int engine, unsigned char *pixels, const ZEQOCR_IMAGEINFO *info,
                                 const char *languages, const ZEQOCR_RECT *region, const ZEQOCR_OPTIONS *options,
                                 char *outText, int outSize) {
    if (!SingleBit(engine)) return 2;
    ZEQOCR_OPTIONS o;
    if (int rc = ReadOptions(options, 16, o)) return rc;
    if (int rc = CheckEngineOptions(engine, o)) return rc;
    return Guard([&] {
        EngineCall call(engine);
        if (engine == ZEQOCR_ENGINE_TESSERACT)
            return TessImage2String(pixels, info, TessLanguageFromNames(languages), region, outText, outSize, o);
        if (engine == ZEQOCR_ENGINE_ABBYY) {
            const char flag = char(o.engineOption);
            // Mode 0 uses the direct reading and mode 1 the table one; other values that pass the
            // option checks end with 6. Only the ABBYY branch looks at the mode here.
            if (o.stringMode == 0) return AbbyyImage2StringEx(pixels, info, languages, region, flag, outText, outSize);
            if (o.stringMode == 1)
                return AbbyyImage2StringFromTable(pixels, info, languages, region, flag, outText, outSize);
            return 6;
        }
        if (engine == ZEQOCR_ENGINE_NEURAL) return NNImage2String(pixels, info, languages, region, outText, outSize);
        return 6;
    });
}

ZEQOCR_API int ZEQBCRImage2String(int engine, unsigned char *pixels, const ZEQOCR_IMAGEINFO *info,
                                  const char *languages, unsigned long reserved, char *outText, int outSize) {
    return Guard([&] {
        EngineCall call(engine);
        // There is no single-bit test in this export, so a combined engine value is turned away by
        // this comparison with 6, not 2.
        if (engine != ZEQOCR_ENGINE_ABBYY) return 6;
        return AbbyyBcrImage2String(pixels, info, languages, outText, outSize);
    });
}

ZEQOCR_API int ZEQImage2Chars(int engine, unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, int kind,
                              unsigned reserved, const ZEQOCR_RECT *region, double *angle, ZEQOCR_CHARS **out) {
    if (!SingleBit(engine)) return 2;
    // Character boxes of this kind come only from the ID readers. ReadIdChars adds the detected
    // turn to `*angle`, so the caller must set it first: 10 with a turn of 180 becomes 190. It
    // also stores over `*out`, so an earlier record has to be destroyed before the call.
    if (engine != ZEQOCR_ENGINE_IDREADERS) return 6;
    return Guard([&] {
        EngineCall call(engine);
        return ReadIdChars(pixels, info, kind, region, angle, out);
    });
}

ZEQOCR_API int ZEQImage2CharsEx(int engine, unsigned char *pixels, const ZEQOCR_IMAGEINFO *info,
                                const char *languages, int textType, const ZEQOCR_RECT *region,
                                const ZEQOCR_OPTIONS *options, void *reserved, ZEQOCR_CHARSEX **out) {
    // Both lambdas capture the parameters by reference, which holds because CharacterRoute runs
    // one of them before it returns and keeps neither.
    return CharacterRoute(
        engine, options,
        [&](char flag) { return AbbyyImage2CharsEx(pixels, info, languages, textType, region, flag, out); },
        [&](uint8_t option) { return NNImage2CharsEx(pixels, info, languages, textType, region, option, out); });
}

ZEQOCR_API int ZEQImage2Words(int engine, unsigned char *pixels, const ZEQOCR_IMAGEINFO *info,
                              const char *languages, int textType, const ZEQOCR_RECT *region,
                              const ZEQOCR_OPTIONS *options, void *reserved, ZEQOCR_WORDS **out) {
    return CharacterRoute(
        engine, options,
        [&](char flag) { return AbbyyImage2Words(pixels, info, languages, textType, region, flag, out); },
        [&](uint8_t option) { return NNImage2Words(pixels, info, languages, textType, region, option, out); });
}

ZEQOCR_API int ZEQDestroyChars(void **result) {
    // Success sets the caller's pointer to null, so a second call on the same variable stops here
    // with 2 and frees nothing twice.
    if (!result || !*result) return 2;
    auto *rec = static_cast<ZEQOCR_CHARS *>(*result); /* both records are {count; malloc'ed items} */
    // The items go before the record, since the record holds the only pointer to them. ReadIdChars
    // gets both from calloc, so free is the matching release.
    free(rec->chars);
    free(rec);
    *result = nullptr;
    return 0;
}

ZEQOCR_API int ZEQDestroyWords(ZEQOCR_WORDS **result) {
    if (!result || !*result) return 2;
    ZEQOCR_WORDS *w = *result;
    // Word texts are wide strings and need SysFreeStringW, not the narrow call FreeText uses; the
    // line and word arrays around them are deleted as arrays.
    for (int32_t l = 0; w->lines && l < w->lineCount; ++l) {
        ZEQOCR_WORDLINE &line = w->lines[l];
        for (int32_t i = 0; line.words && i < line.wordCount; ++i)
            SysFreeStringW(reinterpret_cast<wchar_t *>(line.words[i].text));
        delete[] line.words;
    }
    delete[] w->lines;
    delete w;
    *result = nullptr;
    return 0;
}

ZEQOCR_API int ZEQGetLanguage(int engine, int *count, char **list) {
    if (!SingleBit(engine)) return 2;
    return Guard([&] {
        EngineCall call(engine);
        if (engine == ZEQOCR_ENGINE_TESSERACT) {
            // The Tesseract branch checks both pointers itself, while the ABBYY binding receives
            // them as given.
            if (!count || !list) return 2;
            return TessGetLanguage(count, list);
        }
        if (engine == ZEQOCR_ENGINE_ABBYY) return AbbyyGetLanguage(count, list);
        return 6;
    });
}

ZEQOCR_API void ZEQFreeLanguage(char **list) {
    if (!list || !*list) return;
    // The list is one character array released with delete[], so whatever fills it must allocate
    // with new[], and callers must return it here, not to their own allocator.
    delete[] *list;
    *list = nullptr;
}

ZEQOCR_API int ZEQDoOCR(int engine, unsigned long request, int a, int b, void **out) {
    // The engine lock is taken first and the serial mutex second; code that needs both must keep
    // this order or two threads could deadlock. The arguments are checked under the locks, and a
    // well-formed call still ends with 6.
    std::shared_lock<std::shared_mutex> lock(EngineLock());
    std::lock_guard<std::recursive_mutex> serial(SerialMutex());
    if (!request || !out || *out) return 2;
    return 6;
}

ZEQOCR_API int ZEQDoOCR2(int engine, int version, const void *request, unsigned requestSize, int resultKind,
                         ZEQOCR_RESULT **out) {
    // A cheap first check outside the locks; RouteDoOCR2 repeats it and adds the test that `*out`
    // is still null.
    if (!SingleBit(engine) || !request || !out) return 2;
    return Guard([&] {
        EngineCall call(engine);
        return RouteDoOCR2(engine, version, request, requestSize, resultKind, out);
    });
}

ZEQOCR_API int ZEQDoOCRFreeResult(ZEQOCR_RESULT **result) {
    if (!result || !*result) return 2;
    // The caller's pointer lies 8 bytes into the allocated block, and the first four bytes of that
    // hidden header hold the result kind. A producer of results must lay out the block this way.
    char *block = reinterpret_cast<char *>(*result) - 8;
    int32_t kind;
    memcpy(&kind, block, sizeof kind);
    // With an unknown kind the layout can't be told, so nothing is freed and the caller's pointer
    // stays as it was.
    if (kind != 1 && kind != 2) return 6;
    if (kind == 1) {
        ZEQOCR_DOCUMENT &doc = (*result)->document;
        for (int32_t i = 0; doc.pages && i < doc.pageCount; ++i) FreePage(doc.pages[i]);
        delete[] doc.pages;
    } else {
        // Kind 2 holds one page embedded in the result, so only its contents are released here;
        // its storage goes with the block.
        FreePage((*result)->page);
    }
    // The start of the block is freed, not `*result`, which is an address inside it.
    free(block);
    *result = nullptr;
    return 0;
}

ZEQOCR_API int ZEQArSetImage(int engine, unsigned long a, unsigned long b) {
    if (!SingleBit(engine)) return 2;
    return 6;
}

/* No operation stores images, so the list is always empty. */
ZEQOCR_API int ZEQArGetSize(int id, int *out) {
    // The locks are still taken, so the call waits for an exclusive holder of the engine lock.
    // `*out` is left untouched.
    std::shared_lock<std::shared_mutex> lock(EngineLock());
    std::lock_guard<std::recursive_mutex> flag1(Flag1Mutex());
    return 1;
}

// Answers 1 like ZEQArGetSize, and nothing is written to `dst`.
ZEQOCR_API int ZEQArGetBuf(int id, unsigned char *dst) {
    std::shared_lock<std::shared_mutex> lock(EngineLock());
    std::lock_guard<std::recursive_mutex> flag1(Flag1Mutex());
    return 1;
}

/* The medium and OFD reading exports hold the engine lock shared, so a
 * termination cannot unload libOFDPress under them. */
ZEQOCR_API int ZEQMultiFile2MediumFile(const char **files, int count, const char *mediumPath, const void *options) {
    return Guard([&] {
        // Taken inside Guard because locking can throw. Being shared, it lets several of these
        // calls run at once and holds off only an exclusive owner.
        std::shared_lock<std::shared_mutex> lock(EngineLock());
        return MultiFileToMedium(files, count, mediumPath);
    });
}

ZEQOCR_API int ZEQDecompressMediumFileToDstDir(const char *mediumPath, const char *dstDir, const void *options) {
    return Guard([&] {
        std::shared_lock<std::shared_mutex> lock(EngineLock());
        return MediumToFolder(mediumPath, dstDir);
    });
}

ZEQOCR_API int ZEQGetTextFromOFD(const char *ofdPath, OFDTEXTINFO **out, const ZEQOCR_OFDTEXT_OPTIONS *options) {
    return Guard([&] {
        std::shared_lock<std::shared_mutex> lock(EngineLock());
        return GetTextFromOfd(ofdPath, out, options);
    });
}

ZEQOCR_API int ZEQGetImageFromOFD(const char *ofdPath, const char *dstDir) {
    return Guard([&] {
        std::shared_lock<std::shared_mutex> lock(EngineLock());
        return GetImageFromOfd(ofdPath, dstDir);
    });
}

ZEQOCR_API void ZEQFreeOFDTEXTINFO(OFDTEXTINFO **p) {
    if (!p || !*p) return;
    OFDTEXTINFO *top = *p;
    // The tree is freed from the leaves up, all with free, so its builder must use malloc or
    // calloc throughout. Documents and pages are arrays of pointers, and null entries are skipped,
    // which lets a partly built tree be released too.
    for (int32_t d = 0; top->documents && d < top->documentCount; ++d) {
        OFDTEXTINFO_DOC *doc = top->documents[d];
        if (!doc) continue;
        for (int32_t i = 0; doc->pages && i < doc->pageCount; ++i) {
            OFDTEXTINFO_PAGE *page = doc->pages[i];
            if (!page) continue;
            for (int32_t t = 0; page->texts && t < page->textCount; ++t) free(page->texts[t]);
            free(page->texts);
            free(page);
        }
        free(doc->pages);
        free(doc);
    }
    free(top->documents);
    free(top);
    *p = nullptr;
}

}  // extern "C"
