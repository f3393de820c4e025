/* Recognition results beside scanned pages.
 *
 *   PageResultName  <page>_MRZ.json / <page>_BC.json: the page path cut before a
 *                   ".jpg", ".bmp" or ".tif" in its last component, then the suffix
 *   GetMRZInfo      a machine-readable zone parsed into its JSON record
 *   mrz_page_step   the page pipeline's zone step: read, parse, write the file
 */
#ifndef QSS_PAGE_RESULTS_H
#define QSS_PAGE_RESULTS_H

#include <string>

#include "zuvedezo/il_record.h"
#include "zeqocr/ZEQOCR.h"

std::string PageResultName(const std::string &page, const char *suffix);

/* 0 and a malloc'ed JSON text (the caller frees it) with the two-letter document
 * code in docCode (3 bytes); -32767 for a zone of another length, -32765 when the
 * text does not fit its layout, -1 when memory runs out. */
int GetMRZInfo(const char *mrz, int angle, char **json, char *docCode);

/* Reads the page's zone through the OCR library's ID readers and writes
 * <page>_MRZ.json; a page without a readable zone writes nothing. */
void mrz_page_step(int index, IL_IMAGE img, const std::string &pagePath);

/* The zone text (first candidates) of a page image through engine 4; the ID
 * readers are started on first use. 0, or the OCR library's code (-1 when the
 * library or the readers cannot be started). */
int ocr_mrz_text(unsigned char *rows, const ZEQOCR_IMAGEINFO *info, std::string *zone);

#endif
