/* Image-format plug-ins (IL_BMP.fmt, IL_JPEG.fmt, IL_PNG.fmt, IL_TIFF.fmt):
 * the two entry points a host resolves and the host record they call back.
 *
 * ILF_GetImageInfo(path, page, info) fills info with six 32-bit values:
 *   colour type, width, bytes per row, height, x dpi, y dpi.
 * ILF_ReadImage(&image, host, path, page, flags, tag, progress, user) makes
 *   the image through host->create and hands it back; 0 on success.
 * Images are image-library records (zuvedezo/il_types.h): rows from byte
 * 1088 of the pixel block, top row first. */
#ifndef ILFMT_ILFMT_H
#define ILFMT_ILFMT_H

#include <stdint.h>

#include "zuvedezo/il_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef IL_IMAGE (*ILF_CREATE_IMAGE)(int type, const void *palette, int width, int stride, int height, int xdpi,
                                     int ydpi, uint32_t flags, uint32_t tag);
typedef void (*ILF_RELEASE_IMAGE)(IL_IMAGE image);

typedef struct ILF_HOST {
    ILF_CREATE_IMAGE create;
    ILF_RELEASE_IMAGE release;
} ILF_HOST;

typedef struct ILF_IMAGE_INFO {
    uint32_t type;
    uint32_t width;
    uint32_t stride;
    uint32_t height;
    uint32_t xres;
    uint32_t yres;
} ILF_IMAGE_INFO;

typedef int (*PFN_ILF_GetImageInfo)(const char *path, int page, ILF_IMAGE_INFO *info);
typedef int (*PFN_ILF_ReadImage)(IL_IMAGE *image, const ILF_HOST *host, const char *path, int page, int flags,
                                 uint32_t tag, IL_PROGRESS_CALLBACK progress, void *user);

/* Largest pixel block a plug-in or host makes (bytes); bigger images are refused. */
#define ILF_MAX_IMAGE_BYTES (1024ull * 1024ull * 1024ull)

#ifdef __cplusplus
}
#endif

#endif
