/* libZEQOCR as the API tests reach it: loaded from the stage with dlopen, as
 * the SDK loads it, its exports bound by name. */
#ifndef OCR_TEST_API_H
#define OCR_TEST_API_H

#include <dlfcn.h>

#include <string>

#include "ocr_test_util.h"
#include "zeqocr/ZEQOCR.h"

namespace ocrtest {

// Constructing an Ocr opens the library and looks up each listed export, so a new function needs a
// line in both lists: OCR_FN declares the pointer, OCR_BIND fills it. There is no destructor and
// no dlclose here, so the library stays loaded for the rest of the process.
struct Ocr {
    void *h = nullptr;
// decltype only reads the declaration in the header. A changed prototype therefore reaches the
// pointer by itself, and the test program needs no link to the library.
#define OCR_FN(name) decltype(&::name) name = nullptr
    OCR_FN(ZEQInitializeEngine2);
    OCR_FN(ZEQTerminateEngine);
    OCR_FN(ZEQImage2File);
    OCR_FN(ZEQImage2FileEx);
    OCR_FN(ZEQImage2String);
    OCR_FN(ZEQImage2StringEx);
    OCR_FN(ZEQBCRImage2String);
    OCR_FN(ZEQImage2Chars);
    OCR_FN(ZEQDestroyChars);
    OCR_FN(ZEQImage2CharsEx);
    OCR_FN(ZEQImage2Words);
    OCR_FN(ZEQDestroyWords);
    OCR_FN(ZEQMultiImage2File);
    OCR_FN(ZEQMultiImage2FileEx);
    OCR_FN(ZEQGetLanguage);
    OCR_FN(ZEQFreeLanguage);
    OCR_FN(ZEQDoOCR2);
    OCR_FN(ZEQDoOCRFreeResult);
    OCR_FN(ZEQArSetImage);
    OCR_FN(ZEQArGetSize);
    OCR_FN(ZEQArGetBuf);
    OCR_FN(ZEQGetTextFromOFD);
    OCR_FN(ZEQGetImageFromOFD);
    OCR_FN(ZEQFreeOFDTEXTINFO);
    OCR_FN(ZEQMultiFile2MediumFile);
    OCR_FN(ZEQDecompressMediumFileToDstDir);
#undef OCR_FN
    Ocr() {
        // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a test.
        // RTLD_LOCAL keeps the library's symbols from serving libraries loaded later.
        h = dlopen((StageLib() + "libZEQOCR.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        // After a failed load h and all the pointers stay null, so a test checks h before it calls
        // anything.
        if (!h) return;
#define OCR_BIND(name) name = reinterpret_cast<decltype(name)>(dlsym(h, #name))
        OCR_BIND(ZEQInitializeEngine2);
        OCR_BIND(ZEQTerminateEngine);
        OCR_BIND(ZEQImage2File);
        OCR_BIND(ZEQImage2FileEx);
        OCR_BIND(ZEQImage2String);
        OCR_BIND(ZEQImage2StringEx);
        OCR_BIND(ZEQBCRImage2String);
        OCR_BIND(ZEQImage2Chars);
        OCR_BIND(ZEQDestroyChars);
        OCR_BIND(ZEQImage2CharsEx);
        OCR_BIND(ZEQImage2Words);
        OCR_BIND(ZEQDestroyWords);
        OCR_BIND(ZEQMultiImage2File);
        OCR_BIND(ZEQMultiImage2FileEx);
        OCR_BIND(ZEQGetLanguage);
        OCR_BIND(ZEQFreeLanguage);
        OCR_BIND(ZEQDoOCR2);
        OCR_BIND(ZEQDoOCRFreeResult);
        OCR_BIND(ZEQArSetImage);
        OCR_BIND(ZEQArGetSize);
        OCR_BIND(ZEQArGetBuf);
        OCR_BIND(ZEQGetTextFromOFD);
        OCR_BIND(ZEQGetImageFromOFD);
        OCR_BIND(ZEQFreeOFDTEXTINFO);
        OCR_BIND(ZEQMultiFile2MediumFile);
        OCR_BIND(ZEQDecompressMediumFileToDstDir);
#undef OCR_BIND
    }
    /* Starts the Tesseract engine as the SDK does. */
    int StartTesseract(int results[32]) {
        const char *paths[32] = {};
        std::string p = TessBindingPath();
        // The array holds a bare pointer into p, so p has to live until the call returns.
        paths[4] = p.c_str();
        return ZEQInitializeEngine2(paths, results);
    }
};

// The library is loaded on the first call, from the folder StageLib() names at that moment. A
// later change of QVX_STAGE_DIR has no effect on it.
inline Ocr &Lib() {
    static Ocr ocr;
    return ocr;
}

}  // namespace ocrtest

#endif
