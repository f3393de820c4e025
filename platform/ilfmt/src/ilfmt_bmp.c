/* IL_BMP.fmt: uncompressed Windows bitmaps (1, 4, 8, 24 and 32 bits). */
#include <stdio.h>
#include <stdlib.h>

#include "ilfmt_common.h"

/* Turns bitmap files into gray8 or 24-bit images. Both entry points start with read_header, which
   checks the headers and loads the palette, and then apply the same size limit and gray choice, so
   the reported type matches the image made later. ILF_ReadImage next confirms that the rows are
   present, lets the host create the image and converts one file row at a time. A failure after
   that point gives the image back to the host and leaves the caller's pointer null. */
typedef struct bmp_header {
    uint32_t offset;
    int32_t width, height;
    uint16_t bits;
    uint32_t compression;
    int32_t xppm, yppm;
    uint32_t colors;
    uint8_t palette[256][4]; /* B, G, R, 0 */
    int gray;
} bmp_header;

/* Assembled byte by byte, so neither host byte order nor alignment matters. The cast on the top
   byte keeps values from 128 up from shifting into the sign bit of an int. */
static uint32_t le32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }
static uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | (p[1] << 8)); }

static int read_header(FILE *f, bmp_header *h)
{
    uint8_t fh[14], ih[40];
    if (fread(fh, 1, 14, f) != 14 || fh[0] != 'B' || fh[1] != 'M')
        return -4;
    if (fread(ih, 1, 40, f) != 40)
        return -4;
    uint32_t isize = le32(ih);
    /* Longer headers are accepted although only their first 40 bytes are read; the palette is then
       looked for after the full declared size. */
    if (isize < 40 || isize > 1024)
        return -4;
    h->offset = le32(fh + 10);
    h->width = (int32_t)le32(ih + 4);
    h->height = (int32_t)le32(ih + 8);
    h->bits = le16(ih + 14);
    h->compression = le32(ih + 16);
    h->xppm = (int32_t)le32(ih + 24);
    h->yppm = (int32_t)le32(ih + 28);
    h->colors = le32(ih + 32);
    /* A negative height is valid and means top row first. INT32_MIN is refused because the callers
       negate the height and its negation does not fit. */
    if (h->width <= 0 || h->height == 0 || h->height == INT32_MIN)
        return -4;
    if (!(h->bits == 1 || h->bits == 4 || h->bits == 8 || h->bits == 24 || h->bits == 32))
        return -4;
    if (!(h->compression == 0 || (h->compression == 3 && h->bits == 32)))
        return -4;
    h->gray = 0;
    if (h->bits <= 8) {
        /* A colour count of zero means a full palette, such as 16 entries for 4 bits. The limit
           below also keeps the read inside the 256-entry table. */
        uint32_t n = h->colors ? h->colors : (1u << h->bits);
        if (n > (1u << h->bits))
            return -4;
        /* Entries the file does not supply stay black, so a pixel index beyond the stored colours
           still reads a defined value. */
        memset(h->palette, 0, sizeof h->palette);
        if (fseek(f, 14 + (long)isize, SEEK_SET) != 0 || fread(h->palette, 4, n, f) != n)
            return -4;
        /* Gray needs all 256 entries to equal their index. With 16 stored colours, entry 16 is
           zero and not 16, so the file is treated as colour. */
        h->gray = h->bits == 8;
        for (uint32_t i = 0; i < 256 && h->gray; ++i)
            if (h->palette[i][0] != i || h->palette[i][1] != i || h->palette[i][2] != i)
                h->gray = 0;
    }
    return 0;
}

static int dpi(int32_t ppm) { return ilf_dpi_from_ppm(ppm); }

ILF_API int ILF_GetImageInfo(const char *path, int page, ILF_IMAGE_INFO *info)
{
    (void)page;
    if (!path || !info)
        return -32765;
    FILE *f = fopen(path, "rb");
    if (!f)
        return -3;
    bmp_header h;
    int rc = read_header(f, &h);
    fclose(f);
    if (rc)
        return rc;
    uint32_t height = (uint32_t)(h.height < 0 ? -h.height : h.height);
    int bits = h.gray ? 8 : 24;
    if (!ilf_size_ok((uint32_t)h.width, height, bits))
        return -4;
    info->type = h.gray ? IL_TYPE_GRAY8 : IL_TYPE_RGB24;
    info->width = (uint32_t)h.width;
    /* This is the row size of the resulting image, not of the file: 5 pixels at 24 bits take 15
       bytes, padded to 16. */
    info->stride = ilf_stride((uint32_t)h.width, bits);
    info->height = height;
    info->xres = (uint32_t)dpi(h.xppm);
    info->yres = (uint32_t)dpi(h.yppm);
    return 0;
}

ILF_API int ILF_ReadImage(IL_IMAGE *image, const ILF_HOST *host, const char *path, int page, int flags,
                          uint32_t tag, IL_PROGRESS_CALLBACK progress, void *user)
{
    (void)page;
    (void)progress;
    (void)user;
    /* The caller must pass a pointer already set to null; an existing image is refused, not
       replaced. */
    if (!image || *image || !host || !host->create || !path)
        return -32765;
    FILE *f = fopen(path, "rb");
    if (!f)
        return -3;
    bmp_header h;
    int rc = read_header(f, &h);
    uint32_t w = (uint32_t)h.width, height = 0;
    uint64_t srcStride = 0;
    if (!rc) {
        height = (uint32_t)(h.height < 0 ? -h.height : h.height);
        /* File rows are padded to 32 bits: 10 pixels at 1 bit give (10 + 31) / 32 = 1 word, 4
           bytes. The 64-bit product keeps wide rows from wrapping. */
        srcStride = (((uint64_t)w * h.bits + 31) / 32) * 4;
        if (!ilf_size_ok(w, height, h.gray ? 8 : 24))
            rc = -4;
    }
    /* The pixel rows must be in the file before the image is made. */
    if (!rc && (fseek(f, 0, SEEK_END) != 0 || (uint64_t)ftell(f) < h.offset + srcStride * height))
        rc = -4;
    IL_IMAGE img = NULL;
    uint8_t *src = NULL;
    if (!rc) {
        img = ilf_create(host, h.gray ? IL_TYPE_GRAY8 : IL_TYPE_RGB24, w, height, dpi(h.xppm), dpi(h.yppm), flags, tag);
        src = (uint8_t *)malloc(srcStride);
        if (!img || !src || fseek(f, (long)h.offset, SEEK_SET) != 0)
            rc = -32767;
    }
    for (uint32_t r = 0; !rc && r < height; ++r) {
        if (fread(src, 1, srcStride, f) != srcStride) {
            rc = -1;
            break;
        }
        /* A positive height stores the bottom row first: with 3 rows, file row 0 goes to image row
           2. */
        uint32_t y = h.height > 0 ? height - 1 - r : r;
        uint8_t *row = ilf_row(img, y);
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t *c;
            uint8_t rgb[3];
            if (h.bits >= 24) {
                const uint8_t *p = src + (size_t)x * (h.bits / 8);
                rgb[0] = p[2]; rgb[1] = p[1]; rgb[2] = p[0];
            } else {
                /* The leftmost pixel sits in the highest bits. At 4 bits, x = 3 takes the low half
                   of byte 1; at 1 bit, x = 10 takes bit 5 of byte 1. */
                unsigned idx;
                if (h.bits == 8)
                    idx = src[x];
                else if (h.bits == 4)
                    idx = (src[x / 2] >> ((x & 1) ? 0 : 4)) & 0x0F;
                else
                    idx = (src[x / 8] >> (7 - (x & 7))) & 1;
                c = h.palette[idx];
                rgb[0] = c[2]; rgb[1] = c[1]; rgb[2] = c[0];
            }
            if (h.gray)
                row[x] = rgb[0];
            else
                ilf_put_rgb(img, row + 3 * x, rgb[0], rgb[1], rgb[2]);
        }
    }
    free(src);
    fclose(f);
    if (rc) {
        if (img && host->release)
            host->release(img);
        return rc;
    }
    *image = img;
    return 0;
}
