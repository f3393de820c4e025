/* IL_PNG.fmt: PNG header and pixels through libpng (gray or RGB; alpha,
 * palettes and 16-bit samples reduced). */
#include <png.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>

#include "ilfmt_common.h"

/* Reads PNG files through libpng, with read_png behind both entry points: header values alone, or
   also the pixels when an image pointer is given. Colour type decides between gray8 and RGB24, and
   the decoder is set to deliver exactly that layout, so rows can be copied straight into the
   host's image. Failures from libpng and the function's own png_error calls land in the setjmp
   branch, which frees everything and returns -1. */
static void on_warning(png_structp p, png_const_charp m) { (void)p; (void)m; }

static int read_png(const char *path, ILF_IMAGE_INFO *info, IL_IMAGE *img_out, const ILF_HOST *host, int flags,
                    uint32_t tag)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return -3;
    /* With no error function given, libpng's default one is used, which jumps to the buffer set up
       below. */
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, on_warning);
    /* If the first allocation failed, pi is null too, and one branch handles both cases; the
       destroy call accepts a null reader. */
    png_infop pi = p ? png_create_info_struct(p) : NULL;
    if (!pi) {
        png_destroy_read_struct(&p, NULL, NULL);
        fclose(f);
        return -32767;
    }
    /* Volatile because both are assigned after setjmp and needed in its error branch. */
    IL_IMAGE volatile img = NULL;
    png_bytep volatile line = NULL;
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_read_struct(&p, &pi, NULL);
        fclose(f);
        free(line);
        if (img && host && host->release)
            host->release(img);
        return -1;
    }
    png_init_io(p, f);
    png_read_info(p, pi);
    png_uint_32 w = png_get_image_width(p, pi), h = png_get_image_height(p, pi);
    int ct = png_get_color_type(p, pi);
    /* Gray with alpha counts as gray, while a palette file is colour even if its entries are all
       gray. */
    int gray = !(ct & PNG_COLOR_MASK_COLOR) && ct != PNG_COLOR_TYPE_PALETTE;
    int bits = gray ? 8 : 24;
    if (!ilf_size_ok(w, h, bits))
        png_error(p, "size");
    int xdpi = 0, ydpi = 0;
    png_uint_32 rx, ry;
    int unit;
    /* Only densities per metre can be converted: 11811 x 0.0254 is 299.9994, rounded to 300. An
       unknown unit gives just a ratio and leaves 0. */
    if (png_get_pHYs(p, pi, &rx, &ry, &unit) && unit == PNG_RESOLUTION_METER) {
        xdpi = ilf_dpi_from_ppm((int32_t)rx);
        ydpi = ilf_dpi_from_ppm((int32_t)ry);
    }
    if (info) {
        info->type = gray ? IL_TYPE_GRAY8 : IL_TYPE_RGB24;
        info->width = w;
        info->stride = ilf_stride(w, bits);
        info->height = h;
        info->xres = (uint32_t)xdpi;
        info->yres = (uint32_t)ydpi;
    }
    if (img_out) {
        /* Expanding turns palettes into RGB, small gray samples into 8 bits and transparency into
           alpha, which the next two calls then reduce. These requests must precede
           png_read_update_info, which works out the row size and channel count used below. */
        png_set_expand(p);
        png_set_strip_16(p);
        png_set_strip_alpha(p);
        if (png_get_interlace_type(p, pi) != PNG_INTERLACE_NONE)
            png_error(p, "interlaced images are not read row by row");
        png_read_update_info(p, pi);
        size_t rowbytes = png_get_rowbytes(p, pi);
        int channels = png_get_channels(p, pi);
        /* The copy loops assume 1 or 3 bytes per pixel, so any other layout is refused before the
           image is made. */
        if ((gray && channels != 1) || (!gray && channels != 3))
            png_error(p, "channels");
        img = ilf_create(host, gray ? IL_TYPE_GRAY8 : IL_TYPE_RGB24, w, h, xdpi, ydpi, flags, tag);
        if (!img)
            png_error(p, "memory");
        line = (png_bytep)malloc(rowbytes);
        if (!line)
            png_error(p, "memory");
        for (png_uint_32 y = 0; y < h; ++y) {
            png_read_row(p, line, NULL);
            uint8_t *row = ilf_row(img, y);
            if (gray)
                memcpy(row, line, w);
            else
                for (png_uint_32 x = 0; x < w; ++x)
                    ilf_put_rgb(img, row + 3 * x, line[3 * x], line[3 * x + 1], line[3 * x + 2]);
        }
        free(line);
        line = NULL;
        *img_out = img;
    }
    /* Reading ends with the last pixel row; chunks stored after the pixels are not looked at. */
    png_destroy_read_struct(&p, &pi, NULL);
    fclose(f);
    return 0;
}

ILF_API int ILF_GetImageInfo(const char *path, int page, ILF_IMAGE_INFO *info)
{
    (void)page;
    if (!path || !info)
        return -32765;
    return read_png(path, info, NULL, NULL, 0, 0);
}

ILF_API int ILF_ReadImage(IL_IMAGE *image, const ILF_HOST *host, const char *path, int page, int flags,
                          uint32_t tag, IL_PROGRESS_CALLBACK progress, void *user)
{
    (void)page;
    (void)progress;
    (void)user;
    if (!image || *image || !host || !host->create || !path)
        return -32765;
    return read_png(path, NULL, image, host, flags, tag);
}
