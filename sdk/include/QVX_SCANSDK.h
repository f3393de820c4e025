/* Scan SDK: the single-device QSS_ interface of libqvxscansdk.
 *
 * Every function returns an int status, 0 for success (QVXSS_ERRCODE).
 * Texts are NUL-terminated; buffers handed in are filled up to the sizes given
 * here. The image library's IL_ functions are exported by the same library
 * (include zuvedezo.h for them). */
#ifndef QVX_SCANSDK_H
#define QVX_SCANSDK_H

#include <stdint.h>

#ifdef __cplusplus
#define QSS_EXTERN_C extern "C"
#else
#define QSS_EXTERN_C
#endif
#define QSS_API QSS_EXTERN_C __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* QVXSS_ERRCODE */
enum QVXSS_ERRCODE {
    QVXSS_ERRCODE_SUCCESS = 0,
    QVXSS_ERRCODE_SANE_STATUS_UNSUPPORTED = 1,
    QVXSS_ERRCODE_SANE_STATUS_CANCELLED = 2,
    QVXSS_ERRCODE_SANE_STATUS_DEVICE_BUSY = 3,
    QVXSS_ERRCODE_SANE_STATUS_INVAL = 4,
    QVXSS_ERRCODE_SANE_STATUS_EOF = 5,
    QVXSS_ERRCODE_SANE_STATUS_JAMMED = 6,
    QVXSS_ERRCODE_SANE_STATUS_NO_DOCS = 7,
    QVXSS_ERRCODE_SANE_STATUS_COVER_OPEN = 8,
    QVXSS_ERRCODE_SANE_STATUS_IO_ERROR = 9,
    QVXSS_ERRCODE_SANE_STATUS_NO_MEM = 10,
    QVXSS_ERRCODE_SANE_STATUS_ACCESS_DENIED = 11,
    QVXSS_ERRCODE_PAPER_STATUS_READY = 200,
    QVXSS_ERRCODE_OPEN_FAIL_INVALID_HANDLE = -82,
    QVXSS_ERRCODE_NO_SCAN_PARAM = -83,
    QVXSS_ERRCODE_INVALID_PARAM = -84,
    QVXSS_ERRCODE_FUNCTION_NOT_SUPPORT = -85,
    QVXSS_ERRCODE_FILE_NO_EXIST = -86,
    QVXSS_ERRCODE_NO_SOURCE = -87,
    QVXSS_ERRCODE_NO_DEVICE_NAME = -88,
    QVXSS_ERRCODE_NO_DEVICES = -89,
    QVXSS_ERRCODE_NO_CALIBRATION_DATA = -90,
    QVXSS_ERRCODE_FORMAT_NOT_SUPPORT = -91,
    QVXSS_ERRCODE_INVALID_SERIALNUM = -92,
    QVXSS_ERRCODE_PAPER_NOT_READY = -93,
    QVXSS_ERRCODE_NO_SUPPORT_EJECT = -94,
    QVXSS_ERRCODE_ONLY_SUPPORT_COLOR_MODE = -95,
    QVXSS_ERRCODE_INVALID_SOURCE = -96,
    QVXSS_ERRCODE_DEVICE_ALREADY_OPEN = -97,
    QVXSS_ERRCODE_NOT_YET_OPEN_DEVICE = -98,
    QVXSS_ERRCODE_NO_INIT = -99,
    QVXSS_ERRCODE_FAIL = -100,
    QVXSS_ERRCODE_PAPER_STATUS_XFER_CONDITION = -191,
    QVXSS_ERRCODE_PAPER_STATUS_MULTIFEED = -192,
    QVXSS_ERRCODE_PAPER_STATUS_SCANNING = -193,
    QVXSS_ERRCODE_PAPER_STATUS_COVER_OPENED = -194,
    QVXSS_ERRCODE_PAPER_STATUS_ERROR_FEEDING = -195,
    QVXSS_ERRCODE_PAPER_STATUS_JAM = -196,
    QVXSS_ERRCODE_PAPER_STATUS_EJECTING = -197,
    QVXSS_ERRCODE_PAPER_STATUS_LOADING = -198,
    QVXSS_ERRCODE_PAPER_STATUS_ON_DOCUMENT_TRAY = -199,
    QVXSS_ERRCODE_PAPER_STATUS_NO_PAPER = -200
};

/* CB_STATUS: the Status of a CB_INFO report. */
enum CB_STATUS {
    QVXSS_ERRCODE_CB_STATUS_SUCCESS = 300,
    QVXSS_ERRCODE_CB_STATUS_IL_REMOVE_BLANK_PAGE_SUCCESS = 301,
    QVXSS_ERRCODE_CB_STATUS_MERGE_SUCCESS = 302,
    QVXSS_ERRCODE_CB_STATUS_BLANK_PAGE_DETECTED = 303,
    QVXSS_ERRCODE_CB_STATUS_IL_REDTYPE_ENHANCE_FAIL = -276,
    QVXSS_ERRCODE_CB_STATUS_IL_AUTO_ROTATE_INTERFACE_FAIL = -277,
    QVXSS_ERRCODE_CB_STATUS_IL_APPLY_SHARPEN_FAIL = -278,
    QVXSS_ERRCODE_CB_STATUS_IL_RESIZE_BY_RESOLUTION_FAIL = -279,
    QVXSS_ERRCODE_CB_STATUS_IL_APPLY_HISTOGRAM_FAIL = -280,
    QVXSS_ERRCODE_CB_STATUS_MERGE_FILE_NOT_EXIST = -281,
    QVXSS_ERRCODE_CB_STATUS_MERGE_OUT_OF_MEMORY = -282,
    QVXSS_ERRCODE_CB_STATUS_MERGE_FAIL = -283,
    QVXSS_ERRCODE_CB_STATUS_IL_ROTATE_FAIL = -284,
    QVXSS_ERRCODE_CB_STATUS_IL_RESIZE_FAIL = -285,
    QVXSS_ERRCODE_CB_STATUS_IL_SAVE_FAIL = -286,
    QVXSS_ERRCODE_CB_STATUS_IL_CONVERT_FAIL = -287,
    QVXSS_ERRCODE_CB_STATUS_IL_CHARACTER_ENHANCEMENT_FAIL = -288,
    QVXSS_ERRCODE_CB_STATUS_IL_REMOVE_BACKGROUND_FAIL = -289,
    QVXSS_ERRCODE_CB_STATUS_IL_AUTO_ENHANCE_FAIL = -290,
    QVXSS_ERRCODE_CB_STATUS_IL_AUTO_DENSITY_FAIL = -291,
    QVXSS_ERRCODE_CB_STATUS_IL_REDUCE_BORDER_FAIL = -292,
    QVXSS_ERRCODE_CB_STATUS_IL_APPLY_BRIGHTNESS_FAIL = -293,
    QVXSS_ERRCODE_CB_STATUS_IL_APPLY_GAMMA_FAIL = -294,
    QVXSS_ERRCODE_CB_STATUS_IL_APPLY_CONTRAST_FAIL = -295,
    QVXSS_ERRCODE_CB_STATUS_IL_REMOVE_BLANK_PAGE_FAIL = -296,
    QVXSS_ERRCODE_CB_STATUS_IL_PUNCH_HOLE_REMOVAL_FAIL = -297,
    QVXSS_ERRCODE_CB_STATUS_IL_AUTO_CROP_FAIL = -298,
    QVXSS_ERRCODE_CB_STATUS_IL_AUTO_DESKEW_EX_FAIL = -299,
    QVXSS_ERRCODE_CB_STATUS_IL_READ_IMAGE_FAIL = -300
};

/* QSS_IMAGE_FORMAT */
enum QSS_IMAGE_FORMAT {
    QSS_IMAGE_FORMAT_JPEG = 0,
    QSS_IMAGE_FORMAT_BMP = 1,
    QSS_IMAGE_FORMAT_TIF = 2,
    QSS_IMAGE_FORMAT_PNG = 3,
    QSS_IMAGE_FORMAT_PDF = 4,
    QSS_IMAGE_FORMAT_OFD = 5,
    QSS_IMAGE_FORMAT_MULTI_PDF = 6,
    QSS_IMAGE_FORMAT_MULTI_OFD = 7,
    QSS_IMAGE_FORMAT_MULTI_TIF = 8,
    QSS_IMAGE_FORMAT_PNM = 9,
    QSS_IMAGE_FORMAT_SPDF = 12,
    QSS_IMAGE_FORMAT_SOFD = 13
};

/* Per-page result handed to the page callback by value (1036 bytes). */
typedef struct CB_INFO {
    int32_t Counter;        /* page number this report is about */
    int32_t Status;         /* a CB_STATUS value */
    int32_t EffectivePages; /* pages saved so far in this batch */
    char szFileName[1024];  /* written file; the input file for failures; empty for 301 */
} CB_INFO;

/* The page callback given to QSS_Init; called on the SDK's worker threads. */
typedef void (*QSS_CALLBACK)(CB_INFO info);

/* One entry of QSS_GetDeviceList (256 bytes; ten of them). */
typedef struct SCAN_INFO {
    char device_name[128];  /* SANE device name "<backend>:libusb:<bus>:<address>" */
    char scanner_name[128]; /* model text shown to users, accepted by QSS_OpenScanner */
} SCAN_INFO;

/* One entry of QSS_GetDeviceListEx (284 bytes; ten of them). */
typedef struct SCAN_INFO_EX {
    char device_name[128];
    char scanner_name[128];
    char serial_number[16]; /* USB serial number, empty when the device has none */
    int32_t vendor_id;
    int32_t product_id;
    int32_t camera_type;    /* not written by QSS_GetDeviceListEx */
} SCAN_INFO_EX;

/* One entry of QSS_GetSerialNumber (512 bytes; ten of them). */
typedef struct SERIAL_INFO {
    char scanner_name[256];
    char serial_number[256];
} SERIAL_INFO;

/* One barcode of a page barcode table (3076 bytes, packed). */
#pragma pack(push, 1)
typedef struct QSS_BARCODE_INFO {
    int32_t count;          /* entries of the table, in its first entry */
    char szType[1024];
    char szText[2048];
} QSS_BARCODE_INFO;
#pragma pack(pop)

/* Barcodes of the two sides of a terminal device's last page. */
typedef struct QSS_VTM_BARCODE_DATA {
    uint16_t iicount1;
    QSS_BARCODE_INFO *BarcodeInfo1; /* front; null when it has none */
    uint16_t iicount2;
    QSS_BARCODE_INFO *BarcodeInfo2; /* back */
} QSS_VTM_BARCODE_DATA;

/* Transport speeds (0 "Fastest" .. 5 "Slowest"). */
typedef struct QSS_VTM_SPEED {
    int32_t feed;          /* paper-feeding speed */
    int32_t forward_eject;
    int32_t backward_eject;
} QSS_VTM_SPEED;

#define QSS_MAX_DEVICES 10
/* QSS_GetProperty writes at most this many bytes, the NUL included. */
#define QSS_PROPERTY_BUFFER_SIZE 8192

/* Initialisation and versions. */
/* The SDK's log: level 0 nothing, 1 stdout, 2 stderr, 3 and above the system
 * log; one line of at most 2047 characters. */
QSS_API void sdk_debug_log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* The log level from "/tmp/qsdk_debug": 0 absent, 1 unreadable, else its number. */
QSS_API int read_debug_level(void);
/* Loads the OCR front library from the install tree and starts its engine;
 * the unload stops it and closes the library. */
QSS_API void zeq_ocr_ex_load(void);
QSS_API void zeq_ocr_ex_unload(void);

QSS_API int QSS_Init(QSS_CALLBACK callback);
QSS_API int QSS_DeInit(void);
/* Writes the version JSON (no NUL; the rest of the buffer cleared) and its length. */
QSS_API int QSS_GetVersionInfo(int bufferSize, char *buffer, int *length);
/* Firmware version text, at most 31 characters and the NUL: the buffer holds 32 bytes. */
QSS_API int QSS_GetDriverVersion(char *szVersion);

/* Devices. */
QSS_API int QSS_GetDeviceList(SCAN_INFO devices[QSS_MAX_DEVICES]);
QSS_API int QSS_GetDeviceListEx(SCAN_INFO_EX devices[QSS_MAX_DEVICES]);
QSS_API int QSS_GetSerialNumber(SERIAL_INFO serials[QSS_MAX_DEVICES]);
QSS_API int GetDeviceSerialNumber(char *buffer, int size);
/* *capJson receives a text allocated with malloc; the caller frees it with free(). */
QSS_API int QSS_GetDeviceCapability(const char *deviceName, char **capJson);

/* Open device. */
QSS_API int QSS_OpenScanner(const char *deviceName);
QSS_API int QSS_CloseScanner(void);
QSS_API int QSS_ResetScanner(void);

/* Settings (QSS_PROPERTY_JSON). */
QSS_API int QSS_SetProperty(const char *jsonText);
/* The buffer must hold QSS_PROPERTY_BUFFER_SIZE bytes. */
QSS_API int QSS_GetProperty(char *buffer);

/* Paper and sensor state. */
QSS_API int QSS_GetPaperStatus(int *paperStatus);
QSS_API int QSS_GetFSensorStatus(void);
QSS_API int QSS_GetBSensorStatus(void);
QSS_API int QSS_GetDevStatus(void);

/* Buttons, ejection and calibration. */
/* The pressed button's number; 0xFF when none. */
QSS_API int QSS_GetButtonStatus(unsigned char *button);
/* 1 forward, 2 backward, 3 backward then stop, 4 forward then stop. */
QSS_API int QSS_ManualEjectPaper(int direction);
QSS_API int QSS_DoCalibration(void);

/* Scan batch: QSS_Scan blocks until the batch has ended and gives its status;
 * pages reach the callback in page order. */
QSS_API int QSS_Scan(void);
QSS_API int QSS_StopScan(void);
/* Barcodes of an image file: 0 with a malloc'ed {"Count":N,"Data":[...]} text
 * in *json (the caller frees it) and its length when barcodes were found
 * (*json and *length untouched otherwise); with writeJsonFile, <file>_BC.json
 * beside it. -300 when the file cannot be read. */
QSS_API int QSS_GetBarcodeData(const char *imageFile, int writeJsonFile, char **json, int *length);
/* Runs the page pipeline on one existing image file, as page 1. */
QSS_API int QSS_ReadImageByFileName(const char *imagePath);

/* Merging: fileList is "name,angle,name,angle..." relative to the save folder;
 * outFile a bare name (no folder, no extension). */
QSS_API int QSS_MergeImg(const char *fileList, char *outFile, int format, char *langList, CB_INFO *cbTemplate);
QSS_API int QSS_MergeImgEx(const char *fileList, char *outFile, int format, char *langList, CB_INFO *cbTemplate,
                           int flag);

/* ---- Terminal devices: the record interface --------------------------------
 * One terminal device (the first listed) opened by QSS_VTM2_OpenScanner; the
 * functions answer a VTM2_RESULT and write the device status code (StatusRet)
 * derived from the LED and the sensors. Records are little-endian, packed. */
typedef int VTM2_RESULT;
enum {
    VTM2_RESULT_SUCCESS = 0,
    VTM2_RESULT_FAIL = 1,
    VTM2_RESULT_NOT_INIT = 2,
    VTM2_RESULT_NO_DEVICE = 5,
    VTM2_RESULT_NOT_OPEN = 7,
    VTM2_RESULT_PARAM = 8,
    VTM2_RESULT_COVER_OPEN = 9,
    VTM2_RESULT_FEEDING = 10,
    VTM2_RESULT_JAM = 11,
    VTM2_RESULT_ALREADY_OPEN = 13,
    VTM2_RESULT_DOUBLE_FEED = 14
};

#pragma pack(push, 1)
typedef struct VTM_IMAGE_PARAM {
    int32_t iBrightness;
    int32_t iContrast;
    int32_t iGamma;         /* gamma x 100 */
} VTM_IMAGE_PARAM;

/* Scan parameters (2164 bytes); areas in 1/300 inch. */
typedef struct VTM_SCAN_PARAM {
    int32_t iForward;       /* 1: a forward pass (device status 3 only) */
    int16_t wSource;        /* 0 front, 1 back, 2 duplex */
    int16_t wColorMode;     /* 0 black and white, 1 gray, 2 colour */
    uint16_t wResolution;   /* dpi, up to 3600 */
    uint8_t reserved0[2];
    uint32_t dwLeft, dwTop, dwRight, dwBottom;
    int16_t wFileFormat;    /* 0 JPG, 1 BMP, 2 TIF, 3 PDF (one document a page) */
    char szFileName[1024];  /* front image */
    char szFileNameneg[1024]; /* rear image */
    uint8_t reserved1[2];
    int32_t bSkipFeeding;   /* 1: scan also in device status 2 */
    int32_t bNarrowPaper;
    int32_t iMultiFeed;     /* multi-feed detection */
    uint8_t reserved2[4];
    VTM_IMAGE_PARAM ImageParam;
    uint16_t wJpegQuality;  /* 0..100; larger values are ignored */
    uint8_t reserved3[2];
    int32_t iSwDeskew;
    int32_t iAutoDensity;
    int32_t iBlankRemoval;  /* non-zero: level 7 */
    int32_t iBackgroundRemoval;
    int32_t iPunchHoleRemoval;
    int32_t iAutoEnhance;
    int32_t iCharEnhance;
    int32_t iBorderFill;    /* non-zero: mode 2 */
    int32_t iBarcodeMode;   /* 0 none, 1 one-dimensional, 2 two-dimensional, other all */
    uint8_t reserved4[16];
} VTM_SCAN_PARAM;

enum { VTM_STATUS_SENSOR_COVER = 0, VTM_STATUS_SENSOR_FRONT, VTM_STATUS_SENSOR_BACK, VTM_STATUS_SENSOR_LEFT,
       VTM_STATUS_SENSOR_RIGHT, VTM_STATUS_SENSOR_SCAN };

/* Status record (72 bytes) of QSS_VTM2_GetStatusInfo. */
typedef struct VTM_STATUS_INFO {
    struct { int32_t wSpeed[3]; } Speed;   /* forward eject, backward eject, feeding */
    int32_t Led;                           /* 1..4, else 0 */
    struct {
        int32_t wSensor[6];                /* by VTM_STATUS_SENSOR_* */
        uint8_t bySensorBit;
        uint8_t reserved[3];
    } Sensor;
    int32_t Skew;                          /* 1 no skew, 0 skew */
    struct { int32_t wHardward[6]; } Hardware;
} VTM_STATUS_INFO;

enum { VTM_DEVICE_PARAM_SPEED = 0, VTM_DEVICE_PARAM_EJECT = 1 };
enum { VTM_SPEED_TYPE_EJECT_FORWARD = 0, VTM_SPEED_TYPE_EJECT_BACKWARD = 1, VTM_SPEED_TYPE_FEEDING = 2 };
enum { VTM_EJECT_TYPE_FORWARD = 0, VTM_EJECT_TYPE_BACKWARD = 1, VTM_EJECT_TYPE_FORWARD_STOP = 2,
       VTM_EJECT_TYPE_BACKWARD_STOP = 3 };

/* Device parameter (12 bytes): a speed or an ejection. */
typedef struct VTM_DEVICE_PARAM {
    int32_t Type;
    union {
        struct { int32_t Type; int32_t wSpeed; } Speed;
        struct { int32_t Type; int32_t reserved; } Eject;
    } info;
} VTM_DEVICE_PARAM;

/* Versions, filled by QSS_VTM2_GetVersionInfo. */
typedef struct VTM_VERSION_INFO {
    char szFirmware[60];    /* "NONE" when the device has none */
    char szBackend[60];
    char szSdk[60];
    char szSerial[60];      /* "0" when the device has no serial number */
} VTM_VERSION_INFO;

/* Barcode entries of one side: normal (text left empty when longer than
 * 2047 bytes) and large. */
typedef struct VTM_BARCODE_ENTRY {
    int32_t iType;          /* symbology code, as the barcode-type setting */
    char szText[2048];
} VTM_BARCODE_ENTRY;
typedef struct VTM_BARCODE_ENTRY_BIG {
    int32_t iType;
    char szText[8192];
} VTM_BARCODE_ENTRY_BIG;
#pragma pack(pop)

/* Speeds of QSS_VTM_DoSpeed (with the backward eject speed beside it). */
typedef struct VTM_SPEED {
    int32_t iFeedSpeed;
    int32_t iFejectSpeed;
} VTM_SPEED;

QSS_API VTM2_RESULT QSS_VTM2_OpenScanner(int32_t *StatusRet);
QSS_API VTM2_RESULT QSS_VTM2_CloseScanner(void);
QSS_API VTM2_RESULT QSS_VTM2_GetVersionInfo(VTM_VERSION_INFO *info);
QSS_API VTM2_RESULT QSS_VTM2_GetStatusInfo(VTM_STATUS_INFO *info, int32_t *StatusRet);
QSS_API VTM2_RESULT QSS_VTM2_SetDeviceParam(VTM_DEVICE_PARAM param, int32_t *StatusRet);
/* The page files are szFileName (front) and szFileNameneg (rear); they and
 * the folders they name must exist as paths the caller may write. */
QSS_API VTM2_RESULT QSS_VTM2_Scan(int32_t *StatusRet, VTM_SCAN_PARAM param);
/* The handed-out tables belong to the SDK: they stay valid until that
 * side's next recognition, the next scan, an ejection or the close. */
QSS_API VTM2_RESULT QSS_VTM2_GetBarcodeResult(int16_t *frontCount, VTM_BARCODE_ENTRY **front, int16_t *rearCount,
                                              VTM_BARCODE_ENTRY **rear);
QSS_API VTM2_RESULT QSS_VTM2_GetBarcodeResultBig(int16_t *frontCount, VTM_BARCODE_ENTRY_BIG **front,
                                                 int16_t *rearCount, VTM_BARCODE_ENTRY_BIG **rear);
QSS_API VTM2_RESULT QSS_VTM2_UpgradeFirmware(void);
QSS_API VTM2_RESULT QSS_VTM2_CheckPaperSize(uint16_t *widthMm, int32_t *StatusRet);
QSS_API VTM2_RESULT QSS_VTM2_DoCalibration(int32_t *StatusRet);
/* The applied record is the SDK's own (its argument is not read). */
QSS_API VTM2_RESULT VTM2_SetProperty(void *applied, VTM_SCAN_PARAM param);
QSS_API void VTM2_CallbackFunc(CB_INFO info);
QSS_API int QSS_VTM_DoSpeed(VTM_SPEED speeds, int32_t iRejectSpeed);
/* Barcodes of the front and back pages of the last scan; the tables stay
 * valid until that side's next recognition, the next terminal scan, an
 * ejection or the close. */
QSS_API int QSS_VTM_BarcodeRead(QSS_VTM_BARCODE_DATA *out);

#ifdef __cplusplus
#include <stddef.h>
static_assert(sizeof(VTM_SCAN_PARAM) == 2164, "VTM_SCAN_PARAM");
static_assert(offsetof(VTM_SCAN_PARAM, wResolution) == 8 && offsetof(VTM_SCAN_PARAM, dwLeft) == 12 &&
                  offsetof(VTM_SCAN_PARAM, wFileFormat) == 28 && offsetof(VTM_SCAN_PARAM, szFileName) == 30 &&
                  offsetof(VTM_SCAN_PARAM, szFileNameneg) == 1054 && offsetof(VTM_SCAN_PARAM, bSkipFeeding) == 2080 &&
                  offsetof(VTM_SCAN_PARAM, iMultiFeed) == 2088 && offsetof(VTM_SCAN_PARAM, ImageParam) == 2096 &&
                  offsetof(VTM_SCAN_PARAM, wJpegQuality) == 2108 && offsetof(VTM_SCAN_PARAM, iSwDeskew) == 2112 &&
                  offsetof(VTM_SCAN_PARAM, iBarcodeMode) == 2144,
              "VTM_SCAN_PARAM offsets");
static_assert(sizeof(VTM_STATUS_INFO) == 72 && offsetof(VTM_STATUS_INFO, Led) == 12 &&
                  offsetof(VTM_STATUS_INFO, Sensor.bySensorBit) == 40 && offsetof(VTM_STATUS_INFO, Skew) == 44 &&
                  offsetof(VTM_STATUS_INFO, Hardware) == 48,
              "VTM_STATUS_INFO");
static_assert(sizeof(VTM_DEVICE_PARAM) == 12, "VTM_DEVICE_PARAM");
static_assert(offsetof(VTM_VERSION_INFO, szBackend) == 60 && offsetof(VTM_VERSION_INFO, szSdk) == 120 &&
                  offsetof(VTM_VERSION_INFO, szSerial) == 180,
              "VTM_VERSION_INFO");
static_assert(sizeof(VTM_BARCODE_ENTRY) == 2052 && sizeof(VTM_BARCODE_ENTRY_BIG) == 8196, "terminal entries");
static_assert(sizeof(QSS_BARCODE_INFO) == 3076, "page barcode entry");
static_assert(offsetof(QSS_VTM_BARCODE_DATA, BarcodeInfo1) == 8 && offsetof(QSS_VTM_BARCODE_DATA, iicount2) == 16 &&
                  offsetof(QSS_VTM_BARCODE_DATA, BarcodeInfo2) == 24,
              "terminal barcode record");
#endif

/* Multi-device family: one handle a scanner. The caller keeps a null
 * ScanConf pointer and passes its address to every call; QSS_MultiInit fills
 * it, QSS_MultiDeInit empties it. A pointer the SDK did not hand out, or one
 * it released, gives -99. */
typedef struct ScanConf ScanConf;

QSS_API int QSS_MultiInit(ScanConf **handle, QSS_CALLBACK callback);
QSS_API int QSS_MultiDeInit(ScanConf **handle);
/* As QSS_MultiDeInit, but the handle keeps its record for a later QSS_MultiInit. */
QSS_API int QSS_MultiDeInitEx(ScanConf **handle);
QSS_API int QSS_MultiGetDeviceList(ScanConf **handle, SCAN_INFO devices[QSS_MAX_DEVICES]);
QSS_API int QSS_MultiGetDeviceListEx(ScanConf **handle, SCAN_INFO_EX devices[QSS_MAX_DEVICES]);
QSS_API int QSS_MultiOpenScanner(ScanConf **handle, const char *name);
QSS_API int QSS_MultiCloseScanner(ScanConf **handle);
/* Closes, initialises and opens the device again (settings at their defaults);
 * on a failing open the handle is left empty and the open's result returned. */
QSS_API int QSS_MultiResetScanner(ScanConf **handle);

QSS_API int QSS_MultiScan(ScanConf **handle);
QSS_API int QSS_MultiStopScan(ScanConf **handle);

QSS_API int QSS_MultiSetProperty(ScanConf **handle, const char *jsonText);
/* The buffer must hold QSS_PROPERTY_BUFFER_SIZE bytes. */
QSS_API int QSS_MultiGetProperty(ScanConf **handle, char *buffer);
QSS_API int QSS_MultiGetPaperStatus(ScanConf **handle, int *paperStatus);
QSS_API int QSS_MultiGetFSensorStatus(ScanConf **handle);
QSS_API int QSS_MultiGetBSensorStatus(ScanConf **handle);
QSS_API int QSS_MultiGetDevStatus(ScanConf **handle);
QSS_API int QSS_MultiGetButtonStatus(ScanConf **handle, unsigned char *button);
QSS_API int QSS_MultiDoCalibration(ScanConf **handle);
/* 1 forward, 2 backward, 3 backward then stop. */
QSS_API int QSS_MultiManualEjectPaper(ScanConf **handle, int direction);
QSS_API int QSS_MultiMergeImg(ScanConf **handle, const char *fileList, char *outFile, int format, char *langList,
                              CB_INFO *cbTemplate);
QSS_API int QSS_MultiMergeImgEx(ScanConf **handle, const char *fileList, char *outFile, int format, char *langList,
                                CB_INFO *cbTemplate, int flag);
QSS_API int QSS_MultiGetDriverVersion(ScanConf **handle, char *szVersion);
QSS_API int QSS_MultiGetVersionInfo(ScanConf **handle, int bufferSize, char *buffer, int *length);
QSS_API int QSS_MultiVTM_DoSpeed(ScanConf **handle, QSS_VTM_SPEED speeds);
/* The tables stay the SDK's until the next read or ejection of that handle. */
QSS_API int QSS_MultiVTM_BarcodeRead(ScanConf **handle, QSS_VTM_BARCODE_DATA *out);

/* ---- Camera-type devices ---------------------------------------------------
 * Handles are the libusb device handle of the open camera; an unknown or
 * null handle, or a null record, is refused with -84 and nothing is sent. */
typedef int (*CAMERA_OP)(void *handle);
typedef struct CAMERA_OPS {
    CAMERA_OP op[12]; /* white on/off, IR on/off, UV on/off, beeper on/off, sensor enable, spare, sensor status, init */
} CAMERA_OPS;
typedef struct CAMERA_DEVICE {
    const char *model;
    const char *maker;
    int32_t vendor_id;
    int32_t product_id;
    const CAMERA_OPS *ops;
    int32_t flag; /* 1 register family, 0 command family */
    int32_t frame_width;
    int32_t frame_height;
    int32_t frame_rate;
} CAMERA_DEVICE;
typedef struct QVX_REVISION {
    char first[32];
    char second[32];
} QVX_REVISION;

QSS_API int qvx_wled_open(void *handle, CAMERA_DEVICE *dev);
QSS_API int qvx_wled_close(void *handle, CAMERA_DEVICE *dev);
QSS_API int qvx_ir_open(void *handle, CAMERA_DEVICE *dev);
QSS_API int qvx_ir_close(void *handle, CAMERA_DEVICE *dev);
QSS_API int qvx_uv_open(void *handle, CAMERA_DEVICE *dev);
QSS_API int qvx_uv_close(void *handle, CAMERA_DEVICE *dev);
QSS_API int qvx_buzzer_open(void *handle, CAMERA_DEVICE *dev);
QSS_API int qvx_buzzer_close(void *handle, CAMERA_DEVICE *dev);
QSS_API int qvx_sensor_enable(void *handle, CAMERA_DEVICE *dev);
QSS_API int qvx_get_sensor_status(void *handle, CAMERA_DEVICE *dev);
QSS_API int qvx_init_scanner(void *handle, CAMERA_DEVICE *dev);
/* Copies the model-table entry of productId into out (unchanged when none). */
QSS_API void qvx_attach_device(void *context, int word, int productId, CAMERA_DEVICE *out);
QSS_API void qvx_get_revision(QVX_REVISION *record);
QSS_API int QSS_Secure_Calibrate(void);

#ifdef __cplusplus
}
#endif

#endif
