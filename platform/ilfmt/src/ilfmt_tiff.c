/* IL_TIFF.fmt: TIFF header and first-page pixels through libtiff (gray
 * for 8-bit single-sample files, else RGB). */
#include <stdio.h>
#include <stdlib.h>

#include <tiffio.h>

#include "ilfmt_common.h"

/* Reads the first image of a TIFF file through libtiff. Both entry points go through open_tiff,
   which opens the file, picks gray or RGB and applies the size limit, and then through resolution;
   the caller closes the handle. For pixels, libtiff decodes the whole image into a 32-bit buffer,
   which is then copied row by row into an image made by the host. */
static void quiet(const char *m, const char *fmt, va_list ap) { (void)m; (void)fmt; (void)ap; }

static void resolution(TIFF *t, int *xdpi, int *ydpi)
{
    float xr = 0, yr = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetField(t, TIFFTAG_XRESOLUTION, &xr);
    TIFFGetField(t, TIFFTAG_YRESOLUTION, &yr);
    TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
    /* Per-centimetre values are scaled up: 118.11 x 2.54 rounds to 300. The bounds that follow
       turn missing, negative, huge and NaN values into 0 and keep the cast within int. */
    double k = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
    *xdpi = xr > 0 && xr < 1e6 ? (int)(xr * k + 0.5) : 0;
    *ydpi = yr > 0 && yr < 1e6 ? (int)(yr * k + 0.5) : 0;
}

static TIFF *open_tiff(const char *path, uint32_t *w, uint32_t *h, int *gray)
{
    /* libtiff keeps these handlers globally, not per file; they are set first because TIFFOpen
       itself can report errors. */
    TIFFSetErrorHandler(quiet);
    TIFFSetWarningHandler(quiet);
    TIFF *t = TIFFOpen(path, "r");
    if (!t)
        return NULL;
    /* A photometric value of 0 means white is zero, so a file without that tag does not count as
       gray. */
    uint16_t spp = 1, bps = 1, photo = 0;
    /* A missing size tag leaves the caller's zero in place, and the size check then refuses the
       file. */
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photo);
    *gray = spp == 1 && bps == 8 && photo == PHOTOMETRIC_MINISBLACK;
    /* TIFFReadRGBAImage needs width x height x 4 bytes as well. */
    if (!ilf_size_ok(*w, *h, 32)) {
        TIFFClose(t);
        return NULL;
    }
    return t;
}

ILF_API int ILF_GetImageInfo(const char *path, int page, ILF_IMAGE_INFO *info)
{
    (void)page;
    if (!path || !info)
        return -32765;
    uint32_t w = 0, h = 0;
    int gray;
    TIFF *t = open_tiff(path, &w, &h, &gray);
    if (!t)
        return -4;
    int xdpi, ydpi;
    resolution(t, &xdpi, &ydpi);
    TIFFClose(t);
    info->type = gray ? IL_TYPE_GRAY8 : IL_TYPE_RGB24;
    info->width = w;
    info->stride = ilf_stride(w, gray ? 8 : 24);
    info->height = h;
    info->xres = (uint32_t)xdpi;
    info->yres = (uint32_t)ydpi;
    return 0;
}

ILF_API int ILF_ReadImage(IL_IMAGE *image, const ILF_HOST *host, const char *path, int page, int flags,
                          uint32_t tag, IL_PROGRESS_CALLBACK progress, void *user)
{
    (void)page;
    (void)progress;
    (void)user;
    if (!image || *image || !host || !host->create || !path)
        return -32765;
    uint32_t w = 0, h = 0;
    int gray;
    TIFF *t = open_tiff(path, &w, &h, &gray);
    if (!t)
        return -4;
    int xdpi, ydpi;
    resolution(t, &xdpi, &ydpi);
    /* The check in open_tiff used 32 bits per pixel, so this product is already within
       ILF_MAX_IMAGE_BYTES. */
    uint32_t *rgba = (uint32_t *)_TIFFmalloc((tmsize_t)((size_t)w * h * sizeof(uint32_t)));
    IL_IMAGE img = NULL;
    int rc = 0;
    /* Top-left orientation makes buffer row 0 the top row, matching the image; libtiff's plain
       call would put the bottom row first. */
    if (!rgba || !TIFFReadRGBAImageOriented(t, w, h, rgba, ORIENTATION_TOPLEFT, 0))
        rc = -1;
    if (!rc) {
        img = ilf_create(host, gray ? IL_TYPE_GRAY8 : IL_TYPE_RGB24, w, h, xdpi, ydpi, flags, tag);
        if (!img)
            rc = -32767;
    }
    for (uint32_t y = 0; !rc && y < h; ++y) {
        uint8_t *row = ilf_row(img, y);
        const uint32_t *s = rgba + (size_t)y * w;
        for (uint32_t x = 0; x < w; ++x) {
            /* For gray files the three channels are equal, so red alone carries the value. */
            uint8_t r = (uint8_t)TIFFGetR(s[x]), g = (uint8_t)TIFFGetG(s[x]), b = (uint8_t)TIFFGetB(s[x]);
            if (gray)
                row[x] = r;
            else
                ilf_put_rgb(img, row + 3 * x, r, g, b);
        }
    }
    /* Reached on success and failure alike. Creating the image is the last step that can fail, so
       there is never one to release here. */
    if (rgba)
        _TIFFfree(rgba);
    TIFFClose(t);
    if (rc)
        return rc;
    *image = img;
    return 0;
}
