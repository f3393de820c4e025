/* IL_JPEG.fmt: JPEG header and pixels through libjpeg (gray or RGB). */
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>

#include <jpeglib.h>

#include "ilfmt_common.h"

/* Reads JPEG files through libjpeg, with read_jpeg serving both entry points: without an image
   pointer it stops after the header, with one it also decodes the rows into an image made by the
   host. Errors inside libjpeg reach on_error, which jumps back into read_jpeg; its own refusals
   take the same jump. That single exit destroys the decoder, closes the file, frees the row buffer
   and releases an image already made. */
struct err_mgr {
    /* Must stay the first member: on_error receives a pointer to it and casts that to the whole
       struct to reach the jump buffer. */
    struct jpeg_error_mgr pub;
    jmp_buf jump;
};

/* libjpeg requires that this handler does not return; its default one would end the process. */
static void on_error(j_common_ptr cinfo)
{
    struct err_mgr *e = (struct err_mgr *)cinfo->err;
    longjmp(e->jump, 1);
}

static void on_message(j_common_ptr cinfo) { (void)cinfo; }

static void density(const struct jpeg_decompress_struct *c, int *x, int *y)
{
    *x = *y = 0;
    /* Unit 1 is dots per inch and unit 2 dots per centimetre: 118 gives 299.72, rounded to 300.
       Other units state only a pixel ratio, so the resolution stays 0. */
    if (c->density_unit == 1) {
        *x = c->X_density;
        *y = c->Y_density;
    } else if (c->density_unit == 2) {
        *x = (int)(c->X_density * 2.54 + 0.5);
        *y = (int)(c->Y_density * 2.54 + 0.5);
    }
}

/* Reads the header; with img_out also the pixels. Returns 0 or -1. */
static int read_jpeg(const char *path, ILF_IMAGE_INFO *info, IL_IMAGE *img_out, const ILF_HOST *host, int flags,
                     uint32_t tag)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return -3;
    struct jpeg_decompress_struct c;
    struct err_mgr e;
    /* Both pointers change after setjmp and are read after the jump; without volatile their values
       there would be indeterminate. */
    IL_IMAGE volatile img = NULL;
    JSAMPROW volatile line = NULL;
    /* Fills in all the default handlers, so the two replacements have to come after it. */
    c.err = jpeg_std_error(&e.pub);
    e.pub.error_exit = on_error;
    e.pub.output_message = on_message;
    if (setjmp(e.jump)) {
        jpeg_destroy_decompress(&c);
        fclose(f);
        free(line);
        if (img && host && host->release)
            host->release(img);
        return -1;
    }
    jpeg_create_decompress(&c);
    jpeg_stdio_src(&c, f);
    jpeg_read_header(&c, TRUE);
    int gray = c.jpeg_color_space == JCS_GRAYSCALE;
    /* libjpeg has no conversion from these colour spaces to RGB. */
    if (c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK)
        longjmp(e.jump, 1);
    int bits = gray ? 8 : 24;
    if (!ilf_size_ok(c.image_width, c.image_height, bits))
        longjmp(e.jump, 1);
    int xdpi, ydpi;
    density(&c, &xdpi, &ydpi);
    if (info) {
        info->type = gray ? IL_TYPE_GRAY8 : IL_TYPE_RGB24;
        info->width = c.image_width;
        info->stride = ilf_stride(c.image_width, bits);
        info->height = c.image_height;
        info->xres = (uint32_t)xdpi;
        info->yres = (uint32_t)ydpi;
    }
    if (img_out) {
        /* jpeg_read_header sets a default here and jpeg_start_decompress acts on it, so the choice
           belongs between the two calls. */
        c.out_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
        img = ilf_create(host, gray ? IL_TYPE_GRAY8 : IL_TYPE_RGB24, c.image_width, c.image_height, xdpi, ydpi,
                         flags, tag);
        if (!img)
            longjmp(e.jump, 1);
        jpeg_start_decompress(&c);
        line = (JSAMPROW)malloc((size_t)c.output_width * (size_t)c.output_components);
        if (!line)
            longjmp(e.jump, 1);
        while (c.output_scanline < c.output_height) {
            /* Taken before the read, which advances output_scanline. */
            uint32_t y = c.output_scanline;
            JSAMPROW l = line;
            if (jpeg_read_scanlines(&c, &l, 1) != 1)
                break;
            uint8_t *row = ilf_row(img, y);
            if (gray)
                memcpy(row, line, c.output_width);
            else
                for (uint32_t x = 0; x < c.output_width; ++x)
                    ilf_put_rgb(img, row + 3 * x, line[3 * x], line[3 * x + 1], line[3 * x + 2]);
        }
        free(line);
        /* jpeg_finish_decompress can still fail and jump; the null keeps the exit path from
           freeing the buffer twice. */
        line = NULL;
        jpeg_finish_decompress(&c);
        *img_out = img;
    }
    jpeg_destroy_decompress(&c);
    fclose(f);
    return 0;
}

ILF_API int ILF_GetImageInfo(const char *path, int page, ILF_IMAGE_INFO *info)
{
    (void)page;
    if (!path || !info)
        return -32765;
    return read_jpeg(path, info, NULL, NULL, 0, 0);
}

ILF_API int ILF_ReadImage(IL_IMAGE *image, const ILF_HOST *host, const char *path, int page, int flags,
                          uint32_t tag, IL_PROGRESS_CALLBACK progress, void *user)
{
    (void)page;
    (void)progress;
    (void)user;
    if (!image || *image || !host || !host->create || !path)
        return -32765;
    return read_jpeg(path, NULL, image, host, flags, tag);
}
