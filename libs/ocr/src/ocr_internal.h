/* Shared state and helpers of libZEQOCR. */
#ifndef OCR_INTERNAL_H
#define OCR_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "zeqocr/ZEQOCR.h"

namespace zeqocr {

constexpr uint32_t kMaxBlock = 0x800000;

/* ---- state (ocr_state.cpp) ---- */
struct OfdPress {
    void *handle = nullptr;
    void *entry[13] = {};
};

struct IdReaders {
    void *mrz = nullptr, *micr = nullptr;
    void *doMrz = nullptr, *doMicr = nullptr;
};

std::shared_mutex &EngineLock();
std::recursive_mutex &Flag1Mutex();
std::recursive_mutex &IdReaderMutex();
std::recursive_mutex &SerialMutex();
const char *OwnFolder();           /* with a trailing '/' */
std::string ConfigPath();          /* <own folder>ZEQOCR.ini */
bool OfdLoaded();
bool IdReadersLoaded();
const IdReaders &LoadedIdReaders();
int LoadedEngines();

/* The locks an engine call holds, taken in the fixed order. */
class EngineCall {
public:
    explicit EngineCall(int engine);
    ~EngineCall();
    EngineCall(const EngineCall &) = delete;
    EngineCall &operator=(const EngineCall &) = delete;

private:
    std::shared_lock<std::shared_mutex> shared_;
    int engine_;
};

/* ---- request checks and utilities (ocr_checks.cpp) ---- */
inline bool SingleBit(int engine) { return (engine & (engine - 1)) == 0; }
int CopyOptionsBlock(void *dst, size_t dstSize, const void *block, size_t blockSize, size_t known);
int CheckSizedBlock(void *dst, size_t dstSize, const void *block, int64_t blockSize, bool nullAllowed,
                    int64_t minimum, size_t known, int64_t maximum);
/* Options of the Ex calls into a zeroed 40-byte record. */
int ReadOptions(const ZEQOCR_OPTIONS *options, size_t known, ZEQOCR_OPTIONS &out);
int CheckEngineOptions(int engine, const ZEQOCR_OPTIONS &o);
int CheckDoOCRRequest(int engine, const ZEQOCR_DOOCR_REQUEST &r, int resultKind);
int AllocateResult(int kind, ZEQOCR_RESULT **out);
int SplitFileList(const char *list, std::vector<std::string> &names);
int SplitAtChar(const char *text, char sep, std::vector<std::string> &pieces);
int WidenBilevelImage(const ZEQOCR_IMAGEINFO *info, const unsigned char *pixels, ZEQOCR_IMAGEINFO &outInfo,
                      std::vector<unsigned char> &outPixels);
std::string Utf32ToUtf8(const uint32_t *text);
std::u32string Utf8ToUtf32(const char *text);
const char *Utf8Step(const char *text);
/* Engine 4 (ocr_idreaders.cpp). */
int ReadIdChars(unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, int kind, const ZEQOCR_RECT *region,
                double *angle, ZEQOCR_CHARS **out);
/* Frees the planes buffer engine-4 calls keep; only with no call in flight. */
void ReleaseIdPlanes();

inline int64_t RowBytes(int64_t width, int bits) { return ((width * bits + 31) >> 5) << 2; }
inline int RowSize(int width, int bits) { return int(RowBytes(width, bits)); }
/* Writes `path` through an exclusive temporary name beside it, renamed over
 * it once `write` succeeds: 0, or 1 with an older file left as it was. */
int ReplaceFile(const char *path, const std::function<bool(int fd)> &write);
/* The same for writers that take the temporary file by its name. */
int ReplaceFileNamed(const char *path, const std::function<bool(int fd, const char *name)> &write);
/* Length-prefixed copy of `n` bytes; null when it cannot be allocated. */
char *CopyText(const char *text, size_t n);
/* Copies at most size - 1 bytes, cut at a character boundary, always terminated. */
void CopyUtf8Bounded(char *dst, int size, const char *src);

/* ZEQDoOCR2's checks and engine route, without its locks: for callers that
 * already hold them. */
int RouteDoOCR2(int engine, int version, const void *request, unsigned requestSize, int resultKind,
                ZEQOCR_RESULT **out);

/* ---- libOFDPress (ocr_state.cpp) and the OFD group (ofd/) ---- */
enum OfdEntry {
    kOfdInit, kOfdRelease, kOfdGeneratePress, kOfdResourceFactory, kOfdUnitFactory, kOfdReleasePress,
    kOfdReleaseResource, kOfdReleaseUnit, kOfdConvert, kOfdGenerateMedium, kOfdMediumEntryFactory,
    kOfdReleaseMedium, kOfdReleaseMediumEntry
};
/* An entry point of the loaded libOFDPress; null while it is not loaded. */
void *OfdEntryPoint(OfdEntry e);
int WriteFilesOfd(bool searchable, int engine, const char *languages, const std::vector<std::string> &files,
                  const char *outPath, uint8_t engineOption);
int WriteFilesOfdByCode(bool searchable, int engine, int language, const std::vector<std::string> &files,
                        const char *outPath);
int WriteImageOfd(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, const char *outPath);
int GetTextFromOfd(const char *ofdPath, OFDTEXTINFO **out, const ZEQOCR_OFDTEXT_OPTIONS *options);
int GetImageFromOfd(const char *ofdPath, const char *dstDir);
int MultiFileToMedium(const char **files, int count, const char *mediumPath);
int MediumToFolder(const char *mediumPath, const char *dstDir);
/* Removes what a folder holds, never following links; the folder stays. */
void EmptyFolder(const std::string &folder);

/* ---- Tesseract binding (tess/) ---- */
int TessLoad(const char *path);
void TessUnload();
bool TessLoaded();
int TessImage2File(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, const std::string &languages,
                   int format, const char *outPath, const ZEQOCR_OPTIONS &options);
int TessMultiImage2File(const std::vector<std::string> &files, const std::string &languages, int format,
                        const char *outPath, const ZEQOCR_OPTIONS &options);
int TessImage2String(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, const std::string &languages,
                     const ZEQOCR_RECT *region, char *outText, int outSize, const ZEQOCR_OPTIONS &options);
int TessGetLanguage(int *count, char **list);
int TessDoOCRFiles(const ZEQOCR_DOOCR_REQUEST &request, ZEQOCR_RESULT **result);
int TessDoOCRImage(const ZEQOCR_DOOCR_REQUEST &request, ZEQOCR_RESULT **result);
/* Binding entry checks of the language-code forms: 1 before 6. */
bool TessHas(const char *entry);

/* ---- Neural engine binding (nn/) ---- */
int NNLoad(const char *path);
void NNUnload();
bool NNLoaded();
int NNRecognizePage(const ZEQOCR_DOOCR_REQUEST &request, ZEQOCR_RESULT **result, bool newlines);
int NNRecognizeBlock(const ZEQOCR_DOOCR_REQUEST &request, ZEQOCR_RESULT **result);
int NNRecognizeFiles(const ZEQOCR_DOOCR_REQUEST &request, ZEQOCR_RESULT **result, bool newlines);
int NNImage2File(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, const char *languages, int format,
                 const char *outPath);
int NNMultiImage2File(const std::vector<std::string> &files, const char *languages, int format, const char *outPath);
int NNImage2String(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, const char *languages,
                   const ZEQOCR_RECT *region, char *outText, int outSize);
int NNImage2Words(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, const char *languages, int reserved,
                  const ZEQOCR_RECT *region, uint8_t optionsByte, ZEQOCR_WORDS **out);
int NNImage2CharsEx(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, const char *languages, int reserved,
                    const ZEQOCR_RECT *region, uint8_t optionsByte, ZEQOCR_CHARSEX **out);

/* Language tables (tess/tess_languages.cpp). */
int TessBuildLanguageMaps();
void TessClearLanguageMaps();
std::string TessLanguageFromNames(const char *names);
int TessLanguageFromCode(int code, char *buffer, size_t size);
int NNLanguageFromCode(int code, std::string &out);
const std::string *TessNameOf(const std::string &code);

/* Result conversion (tess/tess_convert.cpp). */
int ConvertNodePage(const void *root, ZEQOCR_PAGE &page);
int ConvertNodeBlock(const void *root, ZEQOCR_BLOCK &block);
int ConvertTextPage(const void *root, ZEQOCR_PAGE &page);
int ConvertTextBlock(const void *root, ZEQOCR_BLOCK &block);

}  // namespace zeqocr

#endif
