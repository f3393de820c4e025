/* Engine 8: the recognition engine's binding, shared by its operations. */
#ifndef ABBYY_INTERNAL_H
#define ABBYY_INTERNAL_H

#include <string>
#include <vector>

#include "frengine/frengine.h"
#include "ocr_internal.h"

namespace zeqocr {

/* ---- the binding (abbyy_engine.cpp) ---- */
int LoadAbbyyEngine(const char *path);
void UnloadAbbyyEngine();
void ReleaseAbbyyEngine();
fre::IEngine *AbbyyRoot();
void TakeEngineErrorInfo();

/* An engine object held for the length of a scope. */
template <class T>
class Held {
public:
    Held() = default;
    explicit Held(T *p) : p_(p) {}
    ~Held() { Reset(); }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    void Reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }
    T **Out() {
        Reset();
        return &p_;
    }
    T *operator->() const { return p_; }
    T *get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T *p_ = nullptr;
};

/* A document, closed before its last release. */
class HeldDocument : public Held<fre::IDocument> {
public:
    ~HeldDocument() {
        if (get()) get()->Close();
    }
};

/* An engine string for the length of a scope; `wipe` clears it first. */
class EngineString {
public:
    EngineString() = default;
    explicit EngineString(const char *utf8, bool wipe = false);
    ~EngineString();
    EngineString(const EngineString &) = delete;
    EngineString &operator=(const EngineString &) = delete;
    const wchar_t *get() const { return s_; }
    bool Made() const { return s_ != nullptr; }
    void Take(wchar_t *s);

private:
    wchar_t *s_ = nullptr;
    bool wipe_ = false;
};

/* A failing engine call: its error information taken and discarded. */
inline bool Failed(fre::HR hr) {
    if (hr >= 0) return false;
    TakeEngineErrorInfo();
    return true;
}

/* An engine string handed out by a call, as UTF-8; the string is freed. */
std::string TakeText(wchar_t *s);
std::u32string TakeWide(wchar_t *s);

std::string AbbyyConfig(const char *key, const char *def);
int AbbyyConfigInt(const char *key, int def);
/* Loads the profile the key names (or `name`); 3 on failure. */
int SelectProfile(const char *key, const char *def);
int LoadProfileNamed(const std::string &name);

int AbbyyLanguageNames(int code, char *buffer, unsigned size);
int ParseLanguageList(int textTypeCode, const char *languages, int *textTypes, EngineString *language);
/* Text types and the looked-up language on `rec`; `lookupCode` answers a
 * failing lookup, `setCode` a failing setting. */
int ApplyLanguage(fre::IRecognizerParams *rec, int textTypes, const EngineString &language, int collectionCode,
                  int lookupCode, int setCode);

/* The image checks every route makes: 0 or 2. */
int CheckImage(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info);
/* Swaps and clamps a region to the image; false when nothing of it is left. */
bool ClampRegion(const ZEQOCR_IMAGEINFO &info, const ZEQOCR_RECT &in, ZEQOCR_RECT &out);
int HandOverImage(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, fre::IPrepSettings *prep,
                  fre::IImageDocument **out, bool useRowBytes, const ZEQOCR_RECT *region);
/* Document with the whole image added (preparation settings off): 0 or 3. */
int DocumentWithImage(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, HeldDocument &doc);
/* The rectangle object of a region (whole image without one). */
int MakeRect(const ZEQOCR_IMAGEINFO &info, const ZEQOCR_RECT *region, Held<fre::IRect> &rect);
/* Adds a text block with the rectangle on the first page; its recognizer. */
int AddRegionBlock(fre::IDocument *doc, fre::IRect *rect, Held<fre::IBlock> &block,
                   Held<fre::IRecognizerParams> &rec);


/* ---- operations ---- */
int AbbyyImage2StringByCode(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, int languageCode,
                            const ZEQOCR_RECT *region, char *outText, int outSize);
int AbbyyImage2StringEx(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, const char *languages,
                        const ZEQOCR_RECT *region, char optionFlag, char *outText, int outSize);
int AbbyyImage2StringFromTable(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, const char *languages,
                               const ZEQOCR_RECT *region, char optionFlag, char *outText, int outSize);
int AbbyyBcrImage2String(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, const char *languages,
                         char *outText, int outSize);
int AbbyyGetLanguage(int *count, char **list);
int AbbyyImage2CharsEx(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, const char *languages,
                       int textTypeCode, const ZEQOCR_RECT *region, char optionFlag, ZEQOCR_CHARSEX **out);
int AbbyyImage2Words(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, const char *languages,
                     int textTypeCode, const ZEQOCR_RECT *region, char optionFlag, ZEQOCR_WORDS **out);
int AbbyyImage2FileByCode(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, int languageCode, int format,
                          const char *outPath);
int AbbyyImage2FileEx(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, const char *languages, int format,
                      char optionFlag, const char *outPath, int quality, char fileFlag,
                      const ZEQOCR_OPTIONS *options);
int AbbyyMultiImage2FileByCode(const std::vector<std::string> &files, int languageCode, int format,
                               const char *outPath);
int AbbyyMultiImage2FileEx(const std::vector<std::string> &files, const char *languages, int format,
                           char optionFlag, const char *outPath, int quality, char fileFlag,
                           const ZEQOCR_OPTIONS *options);
int AbbyyDoOCRRegions(const ZEQOCR_DOOCR_REQUEST &request, ZEQOCR_RESULT **out);
int AbbyyDoOCRLayout(const ZEQOCR_DOOCR_REQUEST &request, ZEQOCR_RESULT **out);
int AbbyyDoOCRPages(const ZEQOCR_DOOCR_REQUEST &request, ZEQOCR_RESULT **out);
int AbbyyDoOCRFiles(const ZEQOCR_DOOCR_REQUEST &request, ZEQOCR_RESULT **out);

}  // namespace zeqocr

#endif
