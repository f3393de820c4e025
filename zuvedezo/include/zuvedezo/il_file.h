/* Image library: image files. Format codes and module interface, the
 * dispatching read/save operations, the BMP, PNG, JPEG, TIFF and PNM
 * modules, and the EXIF segment writer used by the extended JPEG save. */
#ifndef ZUVEDEZO_IL_FILE_H
#define ZUVEDEZO_IL_FILE_H

#include "zuvedezo/il_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* IL_IMAGE_INFO: header information of a file page. JPEG, PNG and TIFF give
 * the colour type as kind and bytes per row as row_size; BMP gives bits per
 * pixel and bytes per pixel. */
typedef struct tagIL_IMAGE_INFO {
    int32_t kind;
    int32_t width;
    int32_t row_size;
    int32_t height;
    int32_t xdpi;
    int32_t ydpi;
} IL_IMAGE_INFO;

/* IL_FORMAT_CAPS: words 0..8 non-zero when type 0..8 is writable, 9..15 zero,
 * 16 page limit (0xFFFFFFFF unlimited), 17 bit 0: option word 1 takes a value. */
typedef struct tagIL_FORMAT_CAPS {
    uint32_t words[18];
} IL_FORMAT_CAPS;
#define IL_CAPS_PAGES 16
#define IL_CAPS_OPTION 17

/* Host record handed to a module's read: modules create images only through it. */
typedef struct tagIL_HOST {
    IL_IMAGE (*create)(int type, const IL_RGBQUAD *palette, uint32_t width, uint32_t stride, uint32_t height,
                       uint32_t xdpi, uint32_t ydpi, uint32_t flags, uint32_t tag);
    void (*release)(IL_IMAGE image);
} IL_HOST;

/* Date-time record of the extended save: second, minute, hour, day of month,
 * month 1-12, years since 1900. */
typedef struct tagIL_DATETIME {
    int32_t second;
    int32_t minute;
    int32_t hour;
    int32_t mday;
    int32_t month;
    int32_t year;
} IL_DATETIME;

/* TIFF strip layout of the extended save: kind 2 sets rows per strip. */
typedef struct tagIL_STRIP_LAYOUT {
    uint32_t reserved;
    uint32_t kind;
    uint32_t rows_per_strip;
} IL_STRIP_LAYOUT;

#pragma pack(push, 1)
/* IL_SAVE_PARAM: extended save record (88 bytes, packed). */
typedef struct tagIL_SAVE_PARAM {
    uint32_t size;
    const char *path;
    uint8_t reserved[8];
    uint32_t *options;
    IL_IMAGE image;
    IL_PROGRESS_CALLBACK progress;
    uint32_t user;
    const char *software;
    const char *artist;
    const IL_DATETIME *datetime;
    const IL_STRIP_LAYOUT *strip;
    const char *metadata;
} IL_SAVE_PARAM;
#pragma pack(pop)
#define IL_SAVE_PARAM_SIZE 88u

/* IL_VERSION: major, minor and four more bytes (all kept). */
typedef struct tagIL_VERSION {
    uint16_t major;
    uint16_t minor;
    uint8_t extra[4];
} IL_VERSION;

/* The seven operations of a format module, in slot order. The probe's
 * second argument points at two ints (TIFF: page count and compressed flag). */
typedef struct tagIL_FORMAT_OPS {
    int (*probe)(const char *path, int32_t *match);
    int (*info)(const char *path, uint32_t page, IL_IMAGE_INFO *info);
    int (*read)(IL_IMAGE *out, const IL_HOST *host, const char *path, uint32_t page, uint32_t flags, uint32_t tag,
                IL_PROGRESS_CALLBACK progress, void *user);
    int (*write)(const char *path, uint32_t *options, IL_IMAGE image, IL_PROGRESS_CALLBACK progress, void *user);
    int (*remove)(const char *path);
    int (*write_ex)(const IL_SAVE_PARAM *param);
    int (*read_ex)(const void *param);
} IL_FORMAT_OPS;

/* Dispatching operations. Option words may be null (page 0, no value). */
IL_API uint32_t IL_GetSupportedFormats(const IL_FORMAT_CAPS **caps);
IL_API int IL_InitFormatModule(int code);
IL_API int IL_DetectFileFormat(const char *path, int *format, int32_t *match);
/* Format code of a file name's last extension, any case: 0 BMP, 1 JPEG,
 * 2 TIFF, 3 PNG, 4 PNM, 5 PDF, 6 anything else or none. */
IL_API int IL_FormatFromExtension(const char *name);
IL_API int IL_GetImageFileInfo(const char *path, int *format, uint32_t page, IL_IMAGE_INFO *info);
IL_API int IL_ReadImage(IL_IMAGE *out, const char *path, int *format, uint32_t page, uint32_t flags, uint32_t tag,
                        IL_PROGRESS_CALLBACK progress, void *user);
IL_API int IL_Save(const char *path, int format, uint32_t *options, IL_IMAGE image, IL_PROGRESS_CALLBACK progress,
                   void *user);
IL_API int IL_RemoveImageFile(const char *path, int format, uint32_t page);
IL_API int IL_SaveEx(const IL_SAVE_PARAM *param, int format);
IL_API int IL_ReadImageEx(const void *param, int *format, uint32_t page);

/* Modules: interface queries and operations. */
IL_API const IL_FORMAT_OPS *IL_BMP_GetInterface(int major, int minor, IL_FORMAT_CAPS *caps);
IL_API int IL_BMP_ProbeFile(const char *path, int32_t *match);
IL_API int IL_BMP_GetInfo(const char *path, uint32_t page, IL_IMAGE_INFO *info);
IL_API int IL_BMP_Read(IL_IMAGE *out, const IL_HOST *host, const char *path, uint32_t page, uint32_t flags,
                       uint32_t tag, IL_PROGRESS_CALLBACK progress, void *user);
IL_API int IL_BMP_Write(const char *path, uint32_t *options, IL_IMAGE image, IL_PROGRESS_CALLBACK progress,
                        void *user);
IL_API int IL_BMP_Remove(const char *path);
IL_API int IL_BMP_WriteEx(const IL_SAVE_PARAM *param);
IL_API int IL_BMP_ReadEx(const void *param);
IL_API int IL_BMP_LoadHeader(const char *path, IL_BITMAPINFOHEADER *header, IL_RGBQUAD *palette, int *type);
IL_API int IL_IsGrayRamp(const IL_RGBQUAD *palette, int entries);

IL_API const IL_FORMAT_OPS *IL_PNG_GetInterface(int major, int minor, IL_FORMAT_CAPS *caps);
IL_API int IL_PNG_ProbeFile(const char *path, int32_t *match);
IL_API int IL_PNG_GetInfo(const char *path, uint32_t page, IL_IMAGE_INFO *info);
IL_API int IL_PNG_Read(IL_IMAGE *out, const IL_HOST *host, const char *path, uint32_t page, uint32_t flags,
                       uint32_t tag, IL_PROGRESS_CALLBACK progress, void *user);
IL_API int IL_PNG_Write(const char *path, uint32_t *options, IL_IMAGE image, IL_PROGRESS_CALLBACK progress,
                        void *user);
IL_API int IL_PNG_Remove(const char *path);
IL_API int IL_PNG_WriteEx(const IL_SAVE_PARAM *param);
IL_API int IL_PNG_ReadEx(const void *param);

IL_API const IL_FORMAT_OPS *IL_JPEG_GetInterface(int major, int minor, IL_FORMAT_CAPS *caps);
IL_API int IL_JPEG_ProbeFile(const char *path, int32_t *match);
IL_API int IL_JPEG_GetInfo(const char *path, uint32_t page, IL_IMAGE_INFO *info);
IL_API int IL_JPEG_Read(IL_IMAGE *out, const IL_HOST *host, const char *path, uint32_t page, uint32_t flags,
                        uint32_t tag, IL_PROGRESS_CALLBACK progress, void *user);
IL_API int IL_JPEG_Write(const char *path, uint32_t *options, IL_IMAGE image, IL_PROGRESS_CALLBACK progress,
                         void *user);
IL_API int IL_JPEG_Remove(const char *path);
IL_API int IL_JPEG_WriteEx(const IL_SAVE_PARAM *param);
IL_API int IL_JPEG_ReadEx(const void *param);
/* EXIF APP1 payload for an extended save; *segment must be null, free with IL_Free. */
IL_API int IL_JPEG_MakeExif(const IL_SAVE_PARAM *param, uint8_t **segment, uint32_t *length);

IL_API const IL_FORMAT_OPS *IL_TIFF_GetInterface(int major, int minor, IL_FORMAT_CAPS *caps);
IL_API int IL_TIFF_ProbeFile(const char *path, int32_t *result);
IL_API int IL_TIFF_GetInfo(const char *path, uint32_t page, IL_IMAGE_INFO *info);
IL_API int IL_TIFF_Read(IL_IMAGE *out, const IL_HOST *host, const char *path, uint32_t page, uint32_t flags,
                        uint32_t tag, IL_PROGRESS_CALLBACK progress, void *user);
IL_API int IL_TIFF_Write(const char *path, uint32_t *options, IL_IMAGE image, IL_PROGRESS_CALLBACK progress,
                         void *user);
IL_API int IL_TIFF_Remove(const char *path);
IL_API int IL_TIFF_WriteEx(const IL_SAVE_PARAM *param);
IL_API int IL_TIFF_ReadEx(const void *param);

/* PNM has no module: capability query (0, or -32767 for an unaccepted version), reader, writer. */
IL_API int IL_PNM_GetInterface(int major, int minor, IL_FORMAT_CAPS *caps);
IL_API int IL_PNM_Read(const char *path, IL_IMAGE *out, uint32_t flags);
IL_API int IL_PNM_Write(const char *path, IL_IMAGE image);

/* Metadata documents and the EXIF segment (blocks from IL_Calloc; free with IL_Free). */
IL_API int IL_BuildMetadataJson(const IL_SAVE_PARAM *param, const char *type, char **text, uint32_t *length);
IL_API int IL_WriteMetadataSegment(const char *text, uint8_t **segment, uint32_t *length, int little_endian);

#ifdef __cplusplus
}
#endif

#endif
