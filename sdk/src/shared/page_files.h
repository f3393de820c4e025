/* Raw page files and page-name texts, shared by the scan SDK and the scan worker.
 *
 *   write_pnm_header    "P4"/"P5"/"P6" header of a SANE frame
 *   write_tiff_header   uncompressed one-strip TIFF header, pixel data to follow
 *   replace_string      replaces every occurrence of a text, bounded by the buffer */
#ifndef QVX_SHARED_PAGE_FILES_H
#define QVX_SHARED_PAGE_FILES_H

#include <stddef.h>
#include <stdio.h>

#include <sane/sane.h>

void write_pnm_header(SANE_Frame format, int pixels, int lines, int depth, FILE *fp);
void write_tiff_header(SANE_Frame format, int width, int height, int depth, int resolution,
                       const char *icc_profile, FILE *fp);
/* Leaves the buffer unchanged when the result would not fit in `size` bytes. */
char *replace_string(char *buffer, size_t size, const char *pattern, const char *replacement);

#endif
