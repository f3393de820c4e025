/* Barcode decoder interfaces shared by the dispatcher (libsymbread), the
 * decoder engines it loads and the image library that drives it.
 *
 * These classes are a binary contract between separately built libraries:
 * the order of the virtual operations and the shared (virtual) bases must
 * never change, and nothing may be inserted ahead of the listed slots.
 *
 *   IZEQBarcode_Base     reference counting (Reset, Release, AddRef, QueryInterface, Clear)
 *   IZEQBarcode_Result   one decoded symbol
 *   IZEQBarcode_Reader   one decoding job
 *   IZEQBarcode_Creator  symbol generation (no implementation in the system)
 *   IZEQBarcode          the decoder object of a library
 */
#ifndef SYMBREAD_ZEQ_BARCODE_H
#define SYMBREAD_ZEQ_BARCODE_H

#include <stdint.h>

namespace ZEQBarcode {

/* Symbology code: position of its name in the GetSupportedTypes table; -1 for none. */
enum tagZEQBARCODE_BARCODETYPE : int32_t {
    ZEQBARCODE_TYPE_NONE = -1,
    ZEQBARCODE_TYPE_AZTEC = 0,
    ZEQBARCODE_TYPE_CODABAR = 1,
    ZEQBARCODE_TYPE_CODE_39 = 2,
    ZEQBARCODE_TYPE_CODE_93 = 3,
    ZEQBARCODE_TYPE_CODE_128 = 4,
    ZEQBARCODE_TYPE_DATA_MATRIX = 5,
    ZEQBARCODE_TYPE_EAN_8 = 6,
    ZEQBARCODE_TYPE_EAN_13 = 7,
    ZEQBARCODE_TYPE_ITF = 8,
    ZEQBARCODE_TYPE_MAXICODE = 9,
    ZEQBARCODE_TYPE_PDF_417 = 10,
    ZEQBARCODE_TYPE_QR_CODE = 11,
    ZEQBARCODE_TYPE_RSS_14 = 12,
    ZEQBARCODE_TYPE_RSS_EXPANDED = 13,
    ZEQBARCODE_TYPE_UPC_A = 14,
    ZEQBARCODE_TYPE_UPC_E = 15,
    ZEQBARCODE_TYPE_UPC_EAN_EXTENSION = 16,
};
constexpr int ZEQBARCODE_TYPE_COUNT = 17;

/* Engine code. */
enum tagZEQBARCODE_LIBNAME : int32_t {
    ZEQBARCODE_LIB_ZBAR = 0,
    ZEQBARCODE_LIB_ZXING = 1,
    ZEQBARCODE_LIB_RAVIZIZXING = 2,
};

/* Decoding strategy: an ordered list of engines. */
enum tagZEQBARCODE_STRATEGY : int32_t {
    ZEQBARCODE_STRATEGY_RAVIZIZXING_ZBAR = 0,
    ZEQBARCODE_STRATEGY_ZBAR = 1,
    ZEQBARCODE_STRATEGY_ZXING = 2,
    ZEQBARCODE_STRATEGY_RAVIZIZXING = 3,
    ZEQBARCODE_STRATEGY_ZXING_ZBAR = 4,
};

/* Character-set code: position in the GetSupportedCharsets table; -1 for none. */
enum {
    ZEQBARCODE_CHARSET_NONE = -1,
    ZEQBARCODE_CHARSET_UTF8 = 0,
    ZEQBARCODE_CHARSET_SHIFT_JIS = 1,
    ZEQBARCODE_CHARSET_ISO_88591 = 2,
    ZEQBARCODE_CHARSET_BIG5 = 3,
};

/* Status codes. */
enum {
    ZEQBARCODE_OK = 0,
    ZEQBARCODE_E_FAIL = -1,
    ZEQBARCODE_E_NO_ENGINE = -2,
    ZEQBARCODE_E_INVALID = -4,
    ZEQBARCODE_E_NOT_IMPLEMENTED = -8,
    ZEQBARCODE_E_PARTIAL = -9,
    ZEQBARCODE_S_GENERATING = 3,
    ZEQBARCODE_S_DECODING = 4,
    ZEQBARCODE_S_BUSY = 5,
};

/* One region of interest in pixels. */
struct ZEQBarcodeROI {
    int64_t x;
    int64_t y;
    int64_t width;
    int64_t height;
};
static_assert(sizeof(ZEQBarcodeROI) == 32, "ZEQBarcodeROI is 32 bytes");

class IZEQBarcode_Base {
public:
    virtual int Reset() = 0;            /* 0 */
    virtual int Release() = 0;          /* 1 */
    virtual int AddRef() = 0;           /* 2 */
    virtual void* QueryInterface() = 0; /* 3 */
    virtual int Clear() = 0;            /* 4 */
};

class IZEQBarcode_Result : public virtual IZEQBarcode_Base {
public:
    virtual const char* GetText() = 0;          /* 5 */
    virtual int GetTextLength() = 0;            /* 6 */
    virtual const unsigned char* GetRawData() = 0; /* 7 */
    virtual int GetRawDataLength() = 0;         /* 8 */
    /* 9: the symbol's bounding box in image pixels; -4 for a null box,
     * -1 when the engine gave no position. */
    virtual int GetBoundingBox(ZEQBarcodeROI* box) = 0;
    virtual int GetBarcodeType() = 0;           /* 10 */
    virtual bool IsValid() = 0;                 /* 11 */
};

class IZEQBarcode_Reader : public virtual IZEQBarcode_Base {
public:
    virtual int AssignImage(const unsigned char* pixels, int width, int height, bool rgb24,
                            bool rowsPadded) = 0;                                  /* 5 */
    virtual bool HasImage() = 0;                                                  /* 6 */
    virtual int SetROIs(const ZEQBarcodeROI* rois, unsigned int count) = 0;       /* 7 */
    virtual int GetROIs(const ZEQBarcodeROI** rois, int* count) = 0;              /* 8 */
    virtual int SetStrategy(tagZEQBARCODE_STRATEGY strategy) = 0;                 /* 9 */
    virtual int SetCharset(int charset) = 0;                                      /* 10 */
    virtual int GetCharset() = 0;                                                 /* 11 */
    virtual int SetBarcodeTypes(const tagZEQBARCODE_BARCODETYPE* types, int count) = 0; /* 12 */
    virtual int GetBarcodeTypeCount() = 0;                                        /* 13 */
    virtual int GetBarcodeTypes(const tagZEQBARCODE_BARCODETYPE** types, int* count) = 0; /* 14 */
    virtual int Decode() = 0;                                                     /* 15 */
    virtual bool IsFinished() = 0;                                                /* 16 */
    virtual bool IsDecoding() = 0;                                                /* 17 */
    virtual int GetResultCount() = 0;                                             /* 18 */
    virtual int GetResult(IZEQBarcode_Result** result, unsigned int index) = 0;   /* 19 */
};

/* Generation is not implemented anywhere in the system; the slots keep their places. */
class IZEQBarcode_Creator : public virtual IZEQBarcode_Base {
public:
    virtual int Generate(const char* text, int length, int type) = 0; /* 5 */
    virtual const char* GetText() = 0;                                /* 6 */
    virtual int SetModuleSize(int width, int height) = 0;             /* 7 */
    virtual int GetValue() = 0;                                       /* 8 */
    virtual int SetCharset(int charset) = 0;                          /* 9 */
    virtual bool IsFinished() = 0;                                    /* 10 */
    virtual bool IsGenerating() = 0;                                  /* 11 */
    virtual int GetImage(const unsigned char** pixels, int* width, int* height) = 0; /* 12 */
};

class IZEQBarcode {
public:
    virtual int GetSupportedTypes(int* count, const char* const** names) = 0;    /* 0 */
    virtual int GetSupportedCharsets(int* count, const char* const** names) = 0; /* 1 */
    virtual int CreateReader(IZEQBarcode_Reader** reader) = 0;                   /* 2 */
    virtual int CreateCreator(IZEQBarcode_Creator** creator) = 0;                /* 3 */
    virtual int Initialize() = 0;                                                /* 4 */
    virtual bool IsInitialized() = 0;                                            /* 5 */
};

/* Name tables (GetSupportedTypes / GetSupportedCharsets). */
inline const char* const kTypeNames[ZEQBARCODE_TYPE_COUNT] = {
    "ZEQBARCODE_TYPE_AZTEC",        "ZEQBARCODE_TYPE_CODABAR", "ZEQBARCODE_TYPE_CODE_39",
    "ZEQBARCODE_TYPE_CODE_93",      "ZEQBARCODE_TYPE_CODE_128", "ZEQBARCODE_TYPE_DATA_MATRIX",
    "ZEQBARCODE_TYPE_EAN_8",        "ZEQBARCODE_TYPE_EAN_13",  "ZEQBARCODE_TYPE_ITF",
    "ZEQBARCODE_TYPE_MAXICODE",     "ZEQBARCODE_TYPE_PDF_417", "ZEQBARCODE_TYPE_QR_CODE",
    "ZEQBARCODE_TYPE_RSS_14",       "ZEQBARCODE_TYPE_RSS_EXPANDED", "ZEQBARCODE_TYPE_UPC_A",
    "ZEQBARCODE_TYPE_UPC_E",        "ZEQBARCODE_TYPE_UPC_EAN_EXTENSION",
};
inline const char* const kCharsetNames[4] = {
    "ZEQBARCODE_CHARSET_UTF8", "ZEQBARCODE_CHARSET_SHIFT_JIS", "ZEQBARCODE_CHARSET_ISO_88591",
    "ZEQBARCODE_CHARSET_Big5",
};

} // namespace ZEQBarcode

/* Entry points: the dispatcher's export, and the factory of each engine library. */
typedef ZEQBarcode::IZEQBarcode* (*ZEQBarcodeFactoryFn)();
#define ZEQBARCODE_EXPORT extern "C" __attribute__((visibility("default")))
ZEQBARCODE_EXPORT ZEQBarcode::IZEQBarcode* ZEQBARCODEGetInstance();

#endif
