// libPdfpack: JPEG page files to one PDF document.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PDFPACK_API __attribute__((visibility("default")))

// One entry of the file list handed to ConverToPDF (2,064 bytes, back to back).
typedef struct tagPDFLib_OBJECT {
  int32_t type;       // 2: a JPEG file
  char path[1024];    // NUL-terminated
  char path2[1024];   // the same path; the copy ConverToPDF reads
  uint8_t pad[4];
  uint64_t reserved;  // zero
} tagPDFLib_OBJECT;

typedef signed char (*PDFLib_CALLBACK)(unsigned int, unsigned int, int, unsigned int);

// Returns 1 when the document was written, 0 otherwise.
PDFPACK_API signed char ConverToPDF(int count, const tagPDFLib_OBJECT* list, char* outPath, int quality,
                                    signed char* progress, PDFLib_CALLBACK cb, unsigned int user, char compress);

#ifdef __cplusplus
}
static_assert(sizeof(tagPDFLib_OBJECT) == 2064, "interface record size");
static_assert(offsetof(tagPDFLib_OBJECT, path2) == 1028 && offsetof(tagPDFLib_OBJECT, reserved) == 2056,
              "interface record layout");
#endif
