/* libZEQOCR: one recognition interface over the ID readers, the Tesseract
 * binding, the neural engine and the ABBYY engine, with text, searchable PDF
 * and OFD output. Every export returns a ZEQOCR_RETURN value unless noted. */
#ifndef ZEQOCR_H
#define ZEQOCR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fixes the C binary interface between the recognition library and its callers. A call takes an
   engine number and a pixel buffer with its ZEQOCR_IMAGEINFO, or a request structure, and hands
   results back through an output pointer that has a matching destroy or free call. Results are
   trees of counted arrays: characters, words by line, or pages down to blocks and paragraphs.
   Field order and padding are part of the contract, so the assertions at the end pin sizes and
   offsets for 64-bit pointers. Exports are marked visible even when the library is built with
   hidden symbols. */
#define ZEQOCR_API __attribute__((visibility("default")))

/* The value 4 is unassigned. The engine 8 readers return 1 when the engine is not loaded, 2 for
   bad arguments, and 3 for failed engine calls as well as failed allocations, so 3 alone does not
   prove a lack of memory. */
typedef enum ZEQOCR_RETURN {
    ZEQOCR_OK = 0,
    ZEQOCR_FAILED = 1,
    ZEQOCR_INVALID = 2,
    ZEQOCR_NOMEMORY = 3,
    ZEQOCR_PARTIAL = 5,
    ZEQOCR_UNSUPPORTED = 6
} ZEQOCR_RETURN;

/* Callers pass these numbers as the engine argument, so a changed value breaks programs that are
   already compiled. */
enum {
    ZEQOCR_ENGINE_IDREADERS = 4,
    ZEQOCR_ENGINE_ABBYY = 8,
    ZEQOCR_ENGINE_TESSERACT = 16,
    ZEQOCR_ENGINE_NEURAL = 32
};

enum { ZEQOCR_FORMAT_TEXT = 0, ZEQOCR_FORMAT_PDF = 3, ZEQOCR_FORMAT_OFD = 16, ZEQOCR_FORMAT_SEARCHABLE_OFD = 17 };

/* Both kinds contain the bit of ZEQOCR_LANGUAGE_FROM_INI, so code must compare whole values:
   testing 0x10000001 for that bit alone would also succeed. */
#define ZEQOCR_KIND_MRZ 0x10000001
#define ZEQOCR_KIND_MICR 0x10000002
#define ZEQOCR_LANGUAGE_FROM_INI 0x10000000

/* ZEQOCR_IMAGEBATCH points to an array of these, so a change of size would misplace every entry
   after the first. */
typedef struct ZEQOCR_IMAGEINFO {
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel; /* 1, 8 or 24 (blue, green, red) */
    int32_t xResolution;
    int32_t yResolution;
    int32_t bytesPerLine;
} ZEQOCR_IMAGEINFO;

/* Holds edges, not a width and height. The engine 8 readers pass a given region through
   ClampRegion, return 2 when that reports false, and leave the caller's copy unchanged. */
typedef struct ZEQOCR_RECT {
    int32_t left, top, right, bottom;
} ZEQOCR_RECT;

/* Each lone byte is followed by written-out padding, so the next integer falls on a multiple of
   four: outputKind at 8, jpegQuality at 20. The last padding brings the pointer to 32, for 40
   bytes in all. */
typedef struct ZEQOCR_OPTIONS {
    int32_t size;
    uint8_t engineOption;
    uint8_t pad0[3];
    int32_t outputKind;
    int32_t stringMode;
    uint8_t jpegQualityValid;
    uint8_t pad1[3];
    int32_t jpegQuality;
    uint8_t fileOutputFlag;
    uint8_t pad2[7];
    const char *pdfExtraParams;
} ZEQOCR_OPTIONS;

/* Candidates are single bytes, so wider codes need ZEQOCR_CHAREX. Five bytes and three of padding
   put the confidences at 8 and the box at 28. */
typedef struct ZEQOCR_CHAR {
    char candidates[5];
    char pad[3];
    int32_t confidence[5];
    int32_t left, top, right, bottom;
} ZEQOCR_CHAR;

typedef struct ZEQOCR_CHARS {
    int32_t count;
    int32_t pad;
    ZEQOCR_CHAR *chars;
} ZEQOCR_CHARS;

/* Engine 8 puts its first variant in code and confidence and the next four in the alternatives,
   stopping at the first confidence below 1. Confidences 90, 40, 0 fill code and one alternative;
   the rest stays zero. When the first variant is already below 1, code is 0 but the box is still
   set. */
typedef struct ZEQOCR_CHAREX {
    uint32_t code;
    uint32_t alternatives[4];
    int32_t confidence;
    int32_t alternativeConfidence[4];
    int32_t box[4];
} ZEQOCR_CHAREX;

/* Engine 8 allocates this header and the chars array separately, so both have to be released. When
   it finds no characters it returns success and leaves the caller's pointer null. */
typedef struct ZEQOCR_CHARSEX {
    int32_t count;
    int32_t pad;
    ZEQOCR_CHAREX *chars;
} ZEQOCR_CHARSEX;

typedef struct ZEQOCR_WORD {
    int32_t confidence;
    /* Engine 8 stores the number of characters in text here. */
    int32_t value4;
    /* Engine 8 stores the index of the word's first character here. */
    int32_t value8;
    int32_t box[4];
    /* Brings the text pointer to offset 32, as its alignment requires. */
    int32_t pad;
    uint32_t *text; /* length-prefixed 32-bit characters */
} ZEQOCR_WORD;

/* Engine 8 makes one of these per paragraph rather than per printed line. An empty paragraph keeps
   its entry, with wordCount 0 and words null. */
typedef struct ZEQOCR_WORDLINE {
    int32_t wordCount;
    int32_t pad;
    ZEQOCR_WORD *words;
} ZEQOCR_WORDLINE;

typedef struct ZEQOCR_WORDS {
    int32_t lineCount;
    int32_t pad;
    ZEQOCR_WORDLINE *lines;
} ZEQOCR_WORDS;

typedef struct ZEQOCR_MEMIMAGE {
    unsigned char *pixels;
    const ZEQOCR_IMAGEINFO *info;
    const ZEQOCR_RECT *region;
} ZEQOCR_MEMIMAGE;

/* Input kind 1 of ZEQDoOCR2: images, their descriptions, regions and options. */
typedef struct ZEQOCR_IMAGEBATCH {
    int32_t imageCount, pad0;
    const unsigned char *const *images;
    int32_t infoCount, pad1;
    const ZEQOCR_IMAGEINFO *infos;
    /* Regions have two levels: regionLists points to one rectangle array per list, and
       regionCounts carries their lengths. */
    int32_t regionListCount, pad2;
    const int32_t *regionCounts;
    const ZEQOCR_RECT *const *regionLists;
    int32_t imageOptionSize, imageOptionCount;
    /* A plain byte pointer, so this header does not fix the type of an entry; its size and count
       travel in the fields before it. */
    const unsigned char *imageOptions;
    int32_t regionOptionSize, regionOptionListCount;
    const int32_t *regionOptionCounts;
    const unsigned char *const *regionOptions;
} ZEQOCR_IMAGEBATCH;

typedef struct ZEQOCR_DOOCR_REQUEST {
    int32_t engine;
    int32_t inputKind; /* 1 batch, 2 one in-memory image, 3 image files */
    int32_t inputSize;
    int32_t pad0;
    /* Untyped because inputKind decides what it points to, so the two fields must be set together. */
    const void *input;
    const char *profile;
    int32_t level;
    int32_t pad1;
    const char *languages;
    uint8_t neuralExtra[8];
    uint8_t abbyyOption;
    uint8_t pad2[3];
    int32_t outputKind;
    uint8_t recognizerFlag;
    uint8_t pad3[3];
    int32_t wordLimit;
    int32_t charLimit;
    uint8_t noLines;
    uint8_t filesMode;
    uint8_t pad4[2];
    int32_t layoutMode;
    /* Rounds the size up to 88, a multiple of the pointer size. */
    int32_t pad5;
} ZEQOCR_DOOCR_REQUEST;

typedef struct ZEQOCR_RESULTCHAR {
    int32_t pad0;
    int32_t left, top, right, bottom;
    uint8_t property;
    uint8_t pad1[3];
    /* The compiler leaves four bytes after this field, because the text pointer must start at 32. */
    int32_t confidence;
    char *text;
    int32_t alternativeCount;
    int32_t pad2;
    int32_t *alternativeConfidence;
    char **alternatives;
    uint8_t pad3[32];
} ZEQOCR_RESULTCHAR;

/* Has firstChar but no character count, while ZEQOCR_RESULTLINE carries both. */
typedef struct ZEQOCR_RESULTWORD {
    int32_t pad0;
    int32_t firstChar;
    int32_t left, top, right, bottom;
    char *text;
    int32_t alternativeCount;
    int32_t pad1;
    char **alternatives;
    uint8_t pad2[32];
} ZEQOCR_RESULTWORD;

typedef struct ZEQOCR_RESULTLINE {
    int32_t pad0;
    int32_t firstChar;
    int32_t charCount;
    int32_t left, top, right, bottom;
    int32_t extra;
    uint8_t pad1[32];
} ZEQOCR_RESULTLINE;

/* Words, characters and lines are three arrays side by side, not nested in each other; words and
   lines refer to characters through firstChar. */
typedef struct ZEQOCR_PARAGRAPH {
    int32_t pad0;
    int32_t left, top, right, bottom;
    int32_t pad1;
    char *text;
    int32_t wordCount;
    int32_t pad2;
    ZEQOCR_RESULTWORD *words;
    int32_t charCount;
    int32_t pad3;
    ZEQOCR_RESULTCHAR *chars;
    int32_t lineCount;
    int32_t pad4;
    ZEQOCR_RESULTLINE *lines;
    uint8_t pad5[32];
} ZEQOCR_PARAGRAPH;

typedef struct ZEQOCR_BLOCK {
    int32_t type;
    int32_t paragraphCount;
    ZEQOCR_PARAGRAPH *paragraphs;
    /* A pointer here, while a paragraph holds its four edges inline. */
    ZEQOCR_RECT *box;
    uint8_t pad[24];
} ZEQOCR_BLOCK;

typedef struct ZEQOCR_PAGE {
    int32_t pad0;
    int32_t blockCount;
    ZEQOCR_BLOCK *blocks;
    ZEQOCR_IMAGEINFO *image;
    uint8_t pad1[24];
} ZEQOCR_PAGE;

/* Padded to the same 48 bytes as ZEQOCR_PAGE. In both, the count sits at offset 4 and the array at
   8, so a reader that mixes up the kinds still sees a plausible count, but over elements of
   another type. */
typedef struct ZEQOCR_DOCUMENT {
    int32_t pad0;
    int32_t pageCount;
    ZEQOCR_PAGE *pages;
    uint8_t pad1[32];
} ZEQOCR_DOCUMENT;

/* Both result kinds share the 48 bytes behind the hidden header. */
typedef union ZEQOCR_RESULT {
    ZEQOCR_DOCUMENT document; /* kind 1 */
    ZEQOCR_PAGE page;         /* kind 2 */
} ZEQOCR_RESULT;

typedef struct OFDTEXTINFO_PAGE {
    int32_t size;
    int32_t pad0;
    int32_t textCount;
    int32_t pad1;
    char **texts;
} OFDTEXTINFO_PAGE;

typedef struct OFDTEXTINFO_DOC {
    int32_t size;
    int32_t pageCount;
    /* Points to an array of pointers, unlike the recognition results, whose children lie in one
       contiguous array. */
    OFDTEXTINFO_PAGE **pages;
} OFDTEXTINFO_DOC;

typedef struct OFDTEXTINFO {
    int32_t size;
    int32_t documentCount;
    OFDTEXTINFO_DOC **documents;
} OFDTEXTINFO;

typedef struct ZEQOCR_OFDTEXT_OPTIONS {
    int32_t size;
    uint8_t recogniseImages;
    uint8_t pad0[3];
    int32_t engine;
    int32_t pad1;
    const char *languages;
    uint8_t abbyyFlag;
    uint8_t pad2[7];
} ZEQOCR_OFDTEXT_OPTIONS;

ZEQOCR_API int ZEQInitializeEngine2(const char **paths, int *results);
ZEQOCR_API int ZEQTerminateEngine(void);
ZEQOCR_API int ZEQImage2File(int engine, unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, int language,
                             int format, const char *outPath);
ZEQOCR_API int ZEQImage2FileEx(int engine, unsigned char *pixels, const ZEQOCR_IMAGEINFO *info,
                               const char *languages, int format, const ZEQOCR_OPTIONS *options,
                               const char *outPath);
ZEQOCR_API int ZEQImage2String(int engine, unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, int language,
                               const ZEQOCR_RECT *region, char *outText, int outSize);
ZEQOCR_API int ZEQImage2StringEx(int engine, unsigned char *pixels, const ZEQOCR_IMAGEINFO *info,
                                 const char *languages, const ZEQOCR_RECT *region, const ZEQOCR_OPTIONS *options,
                                 char *outText, int outSize);
ZEQOCR_API int ZEQBCRImage2String(int engine, unsigned char *pixels, const ZEQOCR_IMAGEINFO *info,
                                  const char *languages, unsigned long reserved, char *outText, int outSize);
ZEQOCR_API int ZEQImage2Chars(int engine, unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, int kind,
                              unsigned reserved, const ZEQOCR_RECT *region, double *angle, ZEQOCR_CHARS **out);
ZEQOCR_API int ZEQImage2CharsEx(int engine, unsigned char *pixels, const ZEQOCR_IMAGEINFO *info,
                                const char *languages, int textType, const ZEQOCR_RECT *region,
                                const ZEQOCR_OPTIONS *options, void *reserved, ZEQOCR_CHARSEX **out);
/* Takes void ** because there are two kinds of character result. The compiler therefore cannot
   check which one is passed, and C++ callers need a cast. */
ZEQOCR_API int ZEQDestroyChars(void **result);
ZEQOCR_API int ZEQImage2Words(int engine, unsigned char *pixels, const ZEQOCR_IMAGEINFO *info,
                              const char *languages, int textType, const ZEQOCR_RECT *region,
                              const ZEQOCR_OPTIONS *options, void *reserved, ZEQOCR_WORDS **out);
/* Engine 8 also calls this on a half-filled result after a failure, so it has to accept lines with
   null words and words with null text. */
ZEQOCR_API int ZEQDestroyWords(ZEQOCR_WORDS **result);
ZEQOCR_API int ZEQMultiImage2File(int engine, const char *fileList, int language, int format, const char *outPath);
ZEQOCR_API int ZEQMultiImage2FileEx(int engine, const char *fileList, const char *languages, int format,
                                    const ZEQOCR_OPTIONS *options, const char *outPath);
ZEQOCR_API int ZEQGetLanguage(int engine, int *count, char **list);
ZEQOCR_API void ZEQFreeLanguage(char **list);
ZEQOCR_API int ZEQDoOCR(int engine, unsigned long request, int a, int b, void **out);
/* resultKind selects which member of ZEQOCR_RESULT is valid, so the caller must remember it to
   read the result. */
ZEQOCR_API int ZEQDoOCR2(int engine, int version, const void *request, unsigned requestSize, int resultKind,
                         ZEQOCR_RESULT **out);
ZEQOCR_API int ZEQDoOCRFreeResult(ZEQOCR_RESULT **result);
ZEQOCR_API int ZEQArSetImage(int engine, unsigned long a, unsigned long b);
ZEQOCR_API int ZEQArGetSize(int id, int *out);
ZEQOCR_API int ZEQArGetBuf(int id, unsigned char *dst);
ZEQOCR_API int ZEQMultiFile2MediumFile(const char **files, int count, const char *mediumPath, const void *options);
ZEQOCR_API int ZEQDecompressMediumFileToDstDir(const char *mediumPath, const char *dstDir, const void *options);
ZEQOCR_API int ZEQGetTextFromOFD(const char *ofdPath, OFDTEXTINFO **out, const ZEQOCR_OFDTEXT_OPTIONS *options);
ZEQOCR_API int ZEQGetImageFromOFD(const char *ofdPath, const char *dstDir);
ZEQOCR_API void ZEQFreeOFDTEXTINFO(OFDTEXTINFO **p);

#ifdef __cplusplus
}

/* Only C++ builds check the layout. The numbers assume 8-byte pointers, so a 32-bit build stops
   here instead of producing a mismatched interface. */
static_assert(sizeof(ZEQOCR_IMAGEINFO) == 24);
static_assert(sizeof(ZEQOCR_RECT) == 16);
static_assert(sizeof(ZEQOCR_OPTIONS) == 40 && __builtin_offsetof(ZEQOCR_OPTIONS, jpegQuality) == 20 &&
              __builtin_offsetof(ZEQOCR_OPTIONS, fileOutputFlag) == 24);
static_assert(sizeof(ZEQOCR_CHAR) == 44 && __builtin_offsetof(ZEQOCR_CHAR, left) == 28);
static_assert(sizeof(ZEQOCR_CHARS) == 16 && sizeof(ZEQOCR_CHAREX) == 56);
static_assert(sizeof(ZEQOCR_WORD) == 40 && __builtin_offsetof(ZEQOCR_WORD, text) == 32);
static_assert(sizeof(ZEQOCR_WORDLINE) == 16 && sizeof(ZEQOCR_MEMIMAGE) == 24);
static_assert(sizeof(ZEQOCR_IMAGEBATCH) == 96 && __builtin_offsetof(ZEQOCR_IMAGEBATCH, infos) == 24 &&
              __builtin_offsetof(ZEQOCR_IMAGEBATCH, regionLists) == 48 &&
              __builtin_offsetof(ZEQOCR_IMAGEBATCH, imageOptionSize) == 56 &&
              __builtin_offsetof(ZEQOCR_IMAGEBATCH, regionOptionListCount) == 76 &&
              __builtin_offsetof(ZEQOCR_IMAGEBATCH, regionOptions) == 88);
static_assert(sizeof(ZEQOCR_DOOCR_REQUEST) == 88 && __builtin_offsetof(ZEQOCR_DOOCR_REQUEST, level) == 32 &&
              __builtin_offsetof(ZEQOCR_DOOCR_REQUEST, languages) == 40 &&
              __builtin_offsetof(ZEQOCR_DOOCR_REQUEST, abbyyOption) == 56 &&
              __builtin_offsetof(ZEQOCR_DOOCR_REQUEST, outputKind) == 60 &&
              __builtin_offsetof(ZEQOCR_DOOCR_REQUEST, recognizerFlag) == 64 &&
              __builtin_offsetof(ZEQOCR_DOOCR_REQUEST, wordLimit) == 68 &&
              __builtin_offsetof(ZEQOCR_DOOCR_REQUEST, noLines) == 76 &&
              __builtin_offsetof(ZEQOCR_DOOCR_REQUEST, layoutMode) == 80);
static_assert(sizeof(ZEQOCR_RESULTCHAR) == 96 && __builtin_offsetof(ZEQOCR_RESULTCHAR, confidence) == 24 &&
              __builtin_offsetof(ZEQOCR_RESULTCHAR, text) == 32 &&
              __builtin_offsetof(ZEQOCR_RESULTCHAR, alternativeConfidence) == 48 &&
              __builtin_offsetof(ZEQOCR_RESULTCHAR, alternatives) == 56);
static_assert(sizeof(ZEQOCR_RESULTWORD) == 80 && __builtin_offsetof(ZEQOCR_RESULTWORD, text) == 24 &&
              __builtin_offsetof(ZEQOCR_RESULTWORD, alternatives) == 40);
static_assert(sizeof(ZEQOCR_RESULTLINE) == 64 && __builtin_offsetof(ZEQOCR_RESULTLINE, left) == 12 &&
              __builtin_offsetof(ZEQOCR_RESULTLINE, extra) == 28);
static_assert(sizeof(ZEQOCR_PARAGRAPH) == 112 && __builtin_offsetof(ZEQOCR_PARAGRAPH, text) == 24 &&
              __builtin_offsetof(ZEQOCR_PARAGRAPH, words) == 40 && __builtin_offsetof(ZEQOCR_PARAGRAPH, chars) == 56 &&
              __builtin_offsetof(ZEQOCR_PARAGRAPH, lines) == 72);
static_assert(sizeof(ZEQOCR_BLOCK) == 48 && __builtin_offsetof(ZEQOCR_BLOCK, box) == 16);
static_assert(sizeof(ZEQOCR_PAGE) == 48 && __builtin_offsetof(ZEQOCR_PAGE, image) == 16);
/* Holds only while the larger of the two members is 48 bytes, so a page or document that grows
   must give up padding in return. */
static_assert(sizeof(ZEQOCR_RESULT) == 48);
static_assert(sizeof(OFDTEXTINFO_PAGE) == 24 && sizeof(OFDTEXTINFO_DOC) == 16 && sizeof(OFDTEXTINFO) == 16);
static_assert(sizeof(ZEQOCR_OFDTEXT_OPTIONS) == 32 && __builtin_offsetof(ZEQOCR_OFDTEXT_OPTIONS, abbyyFlag) == 24);
#endif

#endif
