/* The ten entry points of the Tesseract binding library libZEQTessOCR, as the
 * OCR front library loads them by name. Every function answers 0 on success;
 * 1 for a failed operation, 2 for a missing or unreadable image (or a bad
 * argument), 6 for a language without data or an unknown setting. */
#ifndef TESSOCR_H
#define TESSOCR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Colour kinds: 1 bilevel (1 = white, most significant bit first), 16 grey,
 * 256 colour (blue, green, red). */
enum { TESS_COLOUR_BILEVEL = 1, TESS_COLOUR_GREY = 16, TESS_COLOUR_BGR = 256 };
/* File kinds: 1 text (".txt"), 2 searchable PDF (".pdf"). */
enum { TESS_FILE_TEXT = 1, TESS_FILE_PDF = 2 };
/* Properties. */
enum {
    TESS_PROP_LAYOUT = 21009,       /* page segmentation mode 3..11, 13 */
    TESS_PROP_JPEG_QUALITY = 70193, /* JPEG quality of page images in PDF output */
    TESS_PROP_IMAGE = 20737,        /* pointer to a TESS_MEMIMAGE */
    TESS_PROP_REGION = 20738,       /* pointer to int32 left, top, right, bottom */
    TESS_PROP_TEXT_DOC = 37141,     /* result document, text layout */
    TESS_PROP_NODE_DOC = 37125      /* result document, node layout */
};
/* Layout flags of tess_MultiImage2InMemDoc: the bit of value 16 asks for the node layout. */
enum { TESS_DOC_TEXT = 65573, TESS_DOC_NODE = 65557 };

typedef struct TESS_MEMIMAGE {
    const unsigned char *pixels;
    int32_t colourKind;
    int32_t width, height, bytesPerLine, xdpi, ydpi;
} TESS_MEMIMAGE;

/* One page of tess_MultiImage2InMemDoc. */
typedef struct TESS_PAGEENTRY {
    int32_t width, height, xdpi, ydpi;
    int32_t pad[2];
    void *root;
} TESS_PAGEENTRY;

typedef int (*tess_CreateAPI_fn)(const char *languages, int mode, int reserved, void **api);
typedef int (*tess_DestroyAPI_fn)(void *api);
typedef int (*tess_Image2File_fn)(void *api, int colourKind, const unsigned char *pixels, int width, int height,
                                  int bytesPerLine, int xdpi, int ydpi, const char *outBase, int fileKind);
typedef int (*tess_MultiImage2File_fn)(void *api, const char **paths, const char *outBase, int fileKind);
typedef int (*tess_Image2String_fn)(void *api, int colourKind, const unsigned char *pixels, int width, int height,
                                    int bytesPerLine, int xdpi, int ydpi, const int32_t *region, char **text);
typedef int (*tess_GetAvailableLanguages_fn)(void *api, char ***codes);
typedef int (*tess_GetAPIProperty_fn)(void *api, int property, void **out);
typedef int (*tess_SetAPIProperty_fn)(void *api, int property, intptr_t value);
typedef int (*tess_DoOCR_fn)(void *api);
typedef int (*tess_MultiImage2InMemDoc_fn)(void *api, const char **paths, int flags, int *count, void **pages);

#ifdef __cplusplus
}
#endif
#endif
