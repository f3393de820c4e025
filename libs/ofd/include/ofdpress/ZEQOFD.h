/* libOFDPress: the public interface of the OFD document library.
 *
 * Contents: records shared with callers (OFDBOX, OFDPOINT, OFDSETTINGS,
 * IMAGEDATA, ZEQOFD_RESOLUTION; the OCR page record comes from ZEQOCR.h), the object interfaces (builder, document, page, resources,
 * graphic units, medium builder and entry) and the 13 exported functions.
 *
 * Objects are made and destroyed only inside the library: the interfaces have
 * no virtual destructor; release every object through the matching
 * ZEQOFDRelease* function. Strings handed out as char* are malloc'ed; free()
 * them. */
#ifndef OFDPRESS_ZEQOFD_H
#define OFDPRESS_ZEQOFD_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#define ZEQOFD_PUBLIC __attribute__((visibility("default")))
#ifdef __cplusplus
#define ZEQOFD_API extern "C" ZEQOFD_PUBLIC
#else
#define ZEQOFD_API ZEQOFD_PUBLIC
#endif

/* A box in millimetres: top, left, bottom, right. */
typedef struct OFDBOX {
    double top, left, bottom, right;
} OFDBOX;

typedef struct OFDPOINT {
    double x, y;
} OFDPOINT;

/* Package settings (3232 bytes). Abstract and Reserved are malloc'ed strings
 * owned by the block. */
typedef struct OFDSETTINGS {
    uint32_t nSize; /* 3232 */
    uint32_t nPad0;
    OFDBOX PhysicalBox;
    OFDBOX ApplicationBox;
    OFDBOX ContentBox;
    OFDBOX BleedBox;
    char Title[1024];
    char Author[1024];
    char Subject[1024];
    int32_t DocUsage; /* 0 other, 1 EBook, 2 ENewsPaper, 3 EMagzine */
    uint32_t nPad1;
    char *Abstract;
    char *Reserved;
} OFDSETTINGS;

/* Image description (40 bytes); pixels are malloc'ed. */
typedef struct IMAGEDATA {
    uint32_t size; /* 40 */
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    int32_t xResolution;
    int32_t yResolution;
    int32_t bytesPerLine;
    uint8_t *pixels;
} IMAGEDATA;

/* Writes held image data to a file; true when written. */
typedef bool (*IMAGEWRITECALLBACK)(const char *path, IMAGEDATA **data);

typedef struct ZEQOFD_RESOLUTION {
    uint32_t size;   /* 12 */
    int32_t vertical;
    int32_t horizontal;
} ZEQOFD_RESOLUTION;

/* The OCR page record that the text-object conversion reads is the OCR front
 * library's own (ZEQOCR_PAGE and its blocks, paragraphs, lines and
 * characters; boxes in pixels, character texts UTF-8 or null). */
#include "zeqocr/ZEQOCR.h"

#ifdef __cplusplus
static_assert(sizeof(OFDSETTINGS) == 3232, "OFDSETTINGS layout");
static_assert(sizeof(IMAGEDATA) == 40, "IMAGEDATA layout");

class ZEQOFD_PUBLIC ZEQOFD_IResourceBase {
public:
    virtual int SetID(int id) = 0;
    virtual int SetName(const char *name) = 0;
    virtual char *GetName() = 0;
    virtual int SetSrcPathOfResource(const char *path) = 0;
    virtual char *GetSrcPathOfResource() = 0;
    virtual int GetResourceType() = 0; /* 0 font, 1 image */
    virtual bool IsInPackage() = 0;
};

class ZEQOFD_PUBLIC ZEQOFD_IImageResource : public virtual ZEQOFD_IResourceBase {
public:
    virtual int SetImageWriteCallback(IMAGEWRITECALLBACK fn) = 0;
    virtual int ClearImageWriteCallback() = 0;
    virtual int SetImageData(const IMAGEDATA *data) = 0;
    virtual bool IsImageDataInMemory() = 0;
    virtual IMAGEDATA *GetImageProperty(bool withPixels) = 0;
    virtual int SetResolution(int x, int y) = 0;
    virtual int ExportImageFile(const char *path) = 0;
};

class ZEQOFD_PUBLIC ZEQOFD_IFontResource : public virtual ZEQOFD_IResourceBase {
public:
    virtual int ReservedFontOperation() = 0;
    virtual int SetFontName(const char *name) = 0;
    virtual char *GetFontName() = 0;
    virtual int SetFromDefaultSetting(bool on) = 0;
    virtual bool IsFromDefaultSetting() = 0;
    virtual int SetFontType(int type) = 0; /* 0 named family, 1 font file chosen at export */
    virtual int GetFontType() = 0;
};

class ZEQOFD_PUBLIC ZEQOFD_IGraphicUnitBase {
public:
    virtual int SetResource(ZEQOFD_IResourceBase *res) = 0;
    virtual ZEQOFD_IResourceBase *GetResource() = 0;
    virtual int SetBoundary(OFDBOX box) = 0;
    virtual OFDBOX GetBoundary() = 0;
    virtual int SetScale(double sx, double sy) = 0;
    virtual OFDPOINT GetScale() = 0;
    virtual int SetOffset(double dx, double dy) = 0;
    virtual OFDPOINT GetOffset() = 0;
    virtual int SetAngle(double angle) = 0;
    virtual double GetAngle() = 0;
    virtual int GetUnitType() = 0; /* 0 text, 1 image */
};

class ZEQOFD_PUBLIC ZEQOFD_IImageObject : public virtual ZEQOFD_IGraphicUnitBase {
};

class ZEQOFD_PUBLIC ZEQOFD_ITextObject : public virtual ZEQOFD_IGraphicUnitBase {
public:
    virtual int SetFill(bool fill) = 0;
    virtual bool GetFill() = 0;
    /* The text as stored in the package, i.e. XML-escaped. */
    virtual int SetText(const char *text) = 0;
    virtual char *GetText() = 0;
    virtual int SetCharCount(int32_t count) = 0;
    virtual int32_t GetCharCount() = 0;
    virtual int SetDeltaX(const double *values, unsigned count) = 0;
    virtual int GetDeltaX(double **out, int32_t *count) = 0;
    virtual char *GetText(bool unescape) = 0;
};

class ZEQOFD_PUBLIC ZEQOFD_IOFDPage {
public:
    virtual int GetReservedCount0() = 0;
    virtual int GetReservedCount1() = 0;
    virtual int GetReservedCount2() = 0;
    virtual int GetImageObjectCount() = 0;
    virtual int GetTextObjectCount() = 0;
    virtual int GetReservedCount5() = 0;
    virtual int GetReservedObject6() = 0;
    virtual int GetReservedObject7() = 0;
    virtual int GetReservedObject8() = 0;
    virtual int GetImageObject(ZEQOFD_IImageObject **out, int index) = 0;
    virtual int GetTextObject(ZEQOFD_ITextObject **out, int index) = 0;
    virtual int GetReservedObject11() = 0;
    virtual int GetReservedObject12() = 0;
    virtual int GetGraphicUnitByID(ZEQOFD_IGraphicUnitBase **out, int id) = 0;
};

class ZEQOFD_PUBLIC ZEQOFD_IOFDDocument {
public:
    virtual int GetPageCount() = 0;
    virtual int GetImageResourceCount() = 0;
    virtual int GetFontResourceCount() = 0;
    virtual int GetReservedCount3() = 0;
    virtual int GetImageResource(ZEQOFD_IImageResource **out, int index) = 0;
    virtual int GetFontResource(ZEQOFD_IFontResource **out, int index) = 0;
    virtual int GetReservedObject6() = 0;
    virtual int GetResourceByID(ZEQOFD_IResourceBase **out, int id) = 0;
    virtual int GetPage(ZEQOFD_IOFDPage **out, int index) = 0;
    virtual int GetPageByID(ZEQOFD_IOFDPage **out, int id) = 0;
};

class ZEQOFD_PUBLIC ZEQOFD_IOFDPress {
public:
    virtual int SetSettings(const OFDSETTINGS *block) = 0;
    virtual int AddResource(ZEQOFD_IResourceBase *resource, int docIndex) = 0;
    virtual int AddGraphicUnit(ZEQOFD_IGraphicUnitBase *unit, int docIndex, int pageIndex) = 0;
    virtual int ResetSettings() = 0;
    virtual int ResetDocument(int docIndex) = 0;
    virtual int ResetPage(int docIndex, int pageIndex) = 0;
    virtual int ResetAll() = 0;
    virtual int LoadOFD(const char *path) = 0;
    /* Writes "Tolvan_Tmp.ofd" in the builder's temporary folder; *outPath
     * (when null on entry) receives its malloc'ed path. */
    virtual int ExportOFD(char **outPath) = 0;
    virtual int GetDocumentCount() = 0;
    virtual int GetDocument(ZEQOFD_IOFDDocument **out, int docIndex) = 0;
    virtual bool IsLoadingOFD() = 0;
    virtual bool IsExportingOFD() = 0;
};

class ZEQOFD_PUBLIC IMediumResourceBase {
public:
    virtual int Reset() = 0;
    virtual int SetFolder(const char *folder) = 0;
    virtual char *GetFolder() = 0;
    virtual int SetName(const char *name) = 0;
    virtual char *GetName() = 0;
    virtual int SetSourceFile(const char *path) = 0;
    virtual char *GetSourceFile() = 0;
};

class ZEQOFD_PUBLIC IMediumBuilder {
public:
    virtual int Reset() = 0;
    virtual int ResetSettings() = 0;
    virtual int SetSettings(const uint32_t *block) = 0;
    virtual int AddResource(IMediumResourceBase **entry) = 0;
    virtual int SetMediumPath(const char *path) = 0;
    virtual char *GetMediumPath() = 0;
    virtual int LoadMediumFile(const char *path) = 0;
    virtual int ExportMediumFile() = 0;
    virtual int ExtractTo(const char *folder) = 0;
};

ZEQOFD_API int ZEQOFDInitialDependenceLibrary(void);
ZEQOFD_API int ZEQOFDReleaseDependenceLibrary(void);
ZEQOFD_API ZEQOFD_IOFDPress *ZEQOFDGenerateOFDPress(void);
ZEQOFD_API int ZEQOFDReleaseOFDPress(void **builder);
ZEQOFD_API ZEQOFD_IResourceBase *ZEQOFDResourceObjectFactory(int kind);
ZEQOFD_API int ZEQOFDReleaseResourceObject(void **resource);
ZEQOFD_API ZEQOFD_IGraphicUnitBase *ZEQOFDGraphicUnitFactory(int kind);
ZEQOFD_API int ZEQOFDReleaseGraphicUnit(void **unit);
ZEQOFD_API IMediumBuilder *ZEQOFDGenerateMediumBuilder(void);
ZEQOFD_API IMediumResourceBase *ZEQOFDMediumResourceFactory(void);
ZEQOFD_API int ZEQOFDReleaseMediumBuilder(void **builder);
ZEQOFD_API int ZEQOFDReleaseMediumResource(void **entry);
ZEQOFD_API ZEQOFD_ITextObject **ZEQOFDConvertToOFDTextObject(const ZEQOCR_PAGE *page, ZEQOFD_RESOLUTION resolution,
                                                            int *count);

/* Function-pointer types for callers that load the library with dlopen. */
typedef int (*PFN_ZEQOFDInitialDependenceLibrary)(void);
typedef int (*PFN_ZEQOFDReleaseDependenceLibrary)(void);
typedef ZEQOFD_IOFDPress *(*PFN_ZEQOFDGenerateOFDPress)(void);
typedef int (*PFN_ZEQOFDReleaseOFDPress)(void **);
typedef ZEQOFD_IResourceBase *(*PFN_ZEQOFDResourceObjectFactory)(int);
typedef int (*PFN_ZEQOFDReleaseResourceObject)(void **);
typedef ZEQOFD_IGraphicUnitBase *(*PFN_ZEQOFDGraphicUnitFactory)(int);
typedef int (*PFN_ZEQOFDReleaseGraphicUnit)(void **);
typedef IMediumBuilder *(*PFN_ZEQOFDGenerateMediumBuilder)(void);
typedef IMediumResourceBase *(*PFN_ZEQOFDMediumResourceFactory)(void);
typedef int (*PFN_ZEQOFDReleaseMediumBuilder)(void **);
typedef int (*PFN_ZEQOFDReleaseMediumResource)(void **);
typedef ZEQOFD_ITextObject **(*PFN_ZEQOFDConvertToOFDTextObject)(const ZEQOCR_PAGE *, ZEQOFD_RESOLUTION, int *);
#endif

#endif
