/* The recognition engine's object interface, as the OCR front library drives
 * it: a root object hands out documents, parameter and helper objects; every
 * object is reference counted; a call answers 0 or a negative failure, after
 * which GetFREngineErrorInfo hands out what went wrong. Engine strings are
 * length-prefixed wide strings from FREngineAllocString. */
#ifndef FRENGINE_FRENGINE_H
#define FRENGINE_FRENGINE_H

namespace fre {

typedef long HR;
constexpr HR kOk = 0;
constexpr HR kFail = -2147467259L;       /* unspecified failure */
constexpr HR kInvalidArg = -2147024809L; /* bad argument */
constexpr HR kOutOfRange = -2147024713L; /* index outside a collection */

struct IObject {
    virtual long AddRef() = 0;
    virtual long Release() = 0;

protected:
    virtual ~IObject() = default;
};

struct IErrorInfo : IObject {
    virtual HR GetDescription(wchar_t **text) = 0;
};

enum ColourKind { kBilevel = 0, kGrey = 1, kColour = 2 };
enum BlockType { kTextBlock = 0, kPictureBlock = 1, kTableBlock = 2 };
enum ExportFormat { kExportRtf = 0, kExportHtml = 2, kExportXml = 3, kExportPdf = 4, kExportText = 6 };

struct ILanguage : IObject {};

struct ILanguages : IObject {
    virtual HR Count(int *n) = 0;
    virtual HR Name(int index, wchar_t **name) = 0;
    virtual HR Find(const wchar_t *name, ILanguage **out) = 0;
};

struct IRecognizerParams : IObject {
    virtual HR SetTextTypes(int bits) = 0;
    virtual HR SetLanguage(ILanguage *language) = 0;
    /* The language as text, without a lookup (business cards). */
    virtual HR SetLanguageText(const wchar_t *names) = 0;
    virtual HR SetKeepWordVariants(bool on) = 0;
    virtual HR SetKeepCharVariants(bool on) = 0;
    /* Detailed reading: the option the caller's option flag switches. */
    virtual HR SetDetailed(bool on) = 0;
};

/* Settings object A: page-level integer and boolean options. */
struct ISettingsA : IObject {
    virtual HR SetInt(int which, int value) = 0;
    virtual HR SetBool(int which, bool value) = 0;
};

/* Settings object B: layout analysis options (0 tables, 1 pictures, 2 text of pictures). */
struct ISettingsB : IObject {
    virtual HR SetBool(int which, bool value) = 0;
};

struct IPageParams : IObject {
    /* Orientation detection. */
    virtual HR SetDetectOrientation(bool on) = 0;
    virtual HR Recognizer(IRecognizerParams **out) = 0;
    virtual HR SettingsA(ISettingsA **out) = 0;
    virtual HR SettingsB(ISettingsB **out) = 0;
};

struct IDocParams : IObject {
    virtual HR PageParams(IPageParams **out) = 0;
};

struct IPrepSettings : IObject {
    virtual HR SetFirstOption(bool on) = 0;  /* colour kept for recognition */
};

struct IImageDocument : IObject {};

struct IRect : IObject {
    virtual HR Set(int left, int top, int right, int bottom) = 0;
};

struct ICharParams : IObject {
    virtual HR Box(int box[4]) = 0;
    virtual HR Property(bool *value) = 0;  /* the character is in a suspicious place */
    virtual HR VariantCount(int *n) = 0;   /* 0: no recognition variants */
    virtual HR Variant(int index, int *confidence, wchar_t **text) = 0;
};

struct IWordVariant : IObject {
    virtual HR Text(wchar_t **text) = 0;
    virtual HR Confidence(int *value) = 0;
    virtual HR FillCharParams(int index, ICharParams *params) = 0;
};

struct IWord : IObject {
    virtual HR FirstChar(int *index) = 0;
    virtual HR Box(int box[4]) = 0;
    virtual HR Text(wchar_t **text) = 0;
    virtual HR VariantCount(int *n) = 0;   /* 0: no recognition variants */
    virtual HR Variant(int index, IWordVariant **out) = 0;
};

struct IParagraph : IObject {
    virtual HR Box(int box[4]) = 0;
    virtual HR Text(wchar_t **text) = 0;
    virtual HR CharCount(int *n) = 0;
    virtual HR FillCharParams(int index, ICharParams *params) = 0;
    virtual HR WordCount(int *n) = 0;
    virtual HR Word(int index, IWord **out) = 0;
    virtual HR LineCount(int *n) = 0;
    /* first character, character count, left, top, right, bottom, baseline */
    virtual HR Line(int index, int values[7]) = 0;
};

struct IText : IObject {
    virtual HR Text(wchar_t **text) = 0;
    virtual HR ParagraphCount(int *n) = 0;
    virtual HR Paragraph(int index, IParagraph **out) = 0;
};

struct IBlock;

struct ITable : IObject {
    virtual HR CellCount(int *n) = 0;
    virtual HR Cell(int index, int box[4], IBlock **content) = 0;
};

struct IBlock : IObject {
    virtual HR Type(int *type) = 0;
    virtual HR Box(int box[4]) = 0;
    virtual HR Text(IText **out) = 0;      /* text blocks */
    virtual HR Table(ITable **out) = 0;    /* table blocks */
    virtual HR Recognizer(IRecognizerParams **out) = 0;
};

struct ILayout : IObject {
    virtual HR Size(int *width, int *height) = 0;
    virtual HR BlockCount(int *n) = 0;
    virtual HR Block(int index, IBlock **out) = 0;
    virtual HR AddTextBlock(int position, IRect *rect, IBlock **out) = 0;
};

struct IPage : IObject {
    virtual HR Layout(ILayout **out) = 0;
    virtual HR ImageResolution(int *x, int *y) = 0;
};

struct ICard : IObject {
    virtual HR FieldCount(int *n) = 0;
    virtual HR FieldType(int index, int *type) = 0;
    virtual HR FieldValue(int index, wchar_t **text) = 0;
    virtual HR FieldCharBox(int index, int charIndex, int box[4]) = 0;
};

struct ISecurity : IObject {
    virtual HR SetOwnerPassword(const wchar_t *text) = 0;
    virtual HR SetUserPassword(const wchar_t *text) = 0;
    virtual HR SetKeepText(bool on) = 0;      /* the security boolean of the variants */
    virtual HR SetMethod(int method) = 0;     /* 0 RC4, 1 AES-128, 2 AES-256 */
    virtual HR SetKeyLength(int bytes) = 0;   /* RC4 only, 5 .. 16 */
    virtual HR SetPermission(int index, bool allowed) = 0;  /* 0 .. 7 */
};

struct IExportParams : IObject {
    virtual HR SetInt(int which, int value) = 0;
    virtual HR SetBool(int which, bool value) = 0;
    virtual HR SetJpegQuality(int quality) = 0;
    virtual HR Security(ISecurity **out) = 0;
};

struct IDocument : IObject {
    virtual HR AddImageDocument(IImageDocument *image) = 0;
    virtual HR AddImageFile(const wchar_t *path, IPrepSettings *prep) = 0;
    virtual HR PageCount(int *n) = 0;
    virtual HR Page(int index, IPage **out) = 0;
    /* Reads the layout's blocks (found ones when the layout has none). */
    virtual HR Recognize(ISettingsB *layout, IRecognizerParams *recognizer) = 0;
    virtual HR Process(IDocParams *params) = 0;
    virtual HR CardCount(int *n) = 0;
    virtual HR Card(int index, ICard **out) = 0;
    virtual HR Export(const wchar_t *path, int format, IExportParams *params) = 0;
    virtual HR Close() = 0;
};

struct IEngine : IObject {
    virtual HR LoadProfile(const wchar_t *name) = 0;
    virtual HR CreateDocument(IDocument **out) = 0;
    virtual HR CreateDocParams(IDocParams **out) = 0;
    virtual HR CreatePrepSettings(IPrepSettings **out) = 0;
    virtual HR CreateImageDocument(int colourKind, int width, int height, int rowBytes, int dpiX, int dpiY,
                                   const void *pixels, IPrepSettings *prep, IImageDocument **out) = 0;
    virtual HR CreateRect(IRect **out) = 0;
    virtual HR Languages(ILanguages **out) = 0;
    virtual HR CreateCharParams(ICharParams **out) = 0;
    virtual HR CreateRecognizerParams(IRecognizerParams **out) = 0;
    virtual HR CreateSettingsB(ISettingsB **out) = 0;
    virtual HR CreateExportParams(int format, IExportParams **out) = 0;
};

}  // namespace fre

/* The engine library's entry points (C++ names). */
#define FRENGINE_API __attribute__((visibility("default")))
FRENGINE_API fre::HR InitializeFREngine(const char *licenceKey, fre::IEngine **engine);
FRENGINE_API fre::HR DeinitializeEngine();
FRENGINE_API wchar_t *FREngineAllocString(wchar_t const *text);
FRENGINE_API void FREngineFreeString(wchar_t *text);
FRENGINE_API fre::HR GetFREngineErrorInfo(unsigned long reserved, fre::IErrorInfo **info);

#endif
