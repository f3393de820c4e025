/* Shared by the format plug-ins: row geometry, size limits and making the
 * result image through the host. */
#ifndef ILFMT_COMMON_H
#define ILFMT_COMMON_H

#include <stdint.h>
#include <string.h>

#include "ilfmt/ilfmt.h"

#define ILF_API __attribute__((visibility("default")))

/* Bytes per row of `bits`-per-pixel rows padded to 4 bytes; 0 when too large. */
static inline uint32_t ilf_stride(uint32_t width, int bits)
{
    uint64_t row = ((uint64_t)width * (uint64_t)bits + 7) / 8;
    row = (row + 3) & ~3ull;
    return row > 0x7fffffffull ? 0 : (uint32_t)row;
}

/* True when an image of this size may be made at all. */
static inline int ilf_size_ok(uint64_t width, uint64_t height, int bits)
{
    if (width == 0 || height == 0 || width > 0x7fffffff || height > 0x7fffffff)
        return 0;
    uint32_t s = ilf_stride((uint32_t)width, bits);
    return s != 0 && (uint64_t)s * height <= ILF_MAX_IMAGE_BYTES;
}

static inline uint8_t *ilf_row(IL_IMAGE img, uint32_t y)
{
    return (uint8_t *)img->block + IL_BLOCK_HEADER_SIZE + (size_t)y * img->block->stride;
}

static inline int ilf_dpi_from_ppm(int32_t ppm) { return ppm > 0 ? (int)(ppm * 0.0254 + 0.5) : 0; }

/* Makes the result image (type 3 gray8 or 6 RGB24) through the host. */
static inline IL_IMAGE ilf_create(const ILF_HOST *host, int type, uint32_t w, uint32_t h, int xdpi, int ydpi,
                                  int flags, uint32_t tag)
{
    if (!host || !host->create)
        return NULL;
    IL_IMAGE img = host->create(type, NULL, (int)w, 0, (int)h, xdpi, ydpi, (uint32_t)flags | IL_FLAG_PAD4, tag);
    if (img && !img->block) {
        if (host->release)
            host->release(img);
        return NULL;
    }
    return img;
}

/* Stores one RGB pixel in the image's channel order. */
static inline void ilf_put_rgb(IL_IMAGE img, uint8_t *px, uint8_t r, uint8_t g, uint8_t b)
{
    if (img->flags & IL_FLAG_BGR) {
        px[0] = b; px[1] = g; px[2] = r;
    } else {
        px[0] = r; px[1] = g; px[2] = b;
    }
}

#endif
