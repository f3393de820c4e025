/* Barcode results of pages: type names, the <page>_BC.json text and file, the
 * page barcode table and the page pipeline's barcode step.
 *
 *   kBarcodeTypeNames       the barcode-type names by image-library code
 *   barcode_type_name       a code's name into a buffer
 *   BarcodeResultName       the name _BC.json gives a result (its symbology's first name)
 *   EscapeBarcodeText       a decoded text as a JSON string body
 *   BarcodeResultJson       {"Count":N,"Data":[...]}: whole entries within a limit
 *   WriteBarcodeJson        the file, 0644, replaced whole
 *   FrontBarcodeTable       the front-side table, replaced and read under its lock
 *   barcode_page_step       the page pipeline's barcode step
 *   MakePageBarcodeRequest  the page step's request for the current settings
 */
#ifndef QSS_BARCODE_RESULTS_H
#define QSS_BARCODE_RESULTS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zuvedezo.h"

extern const char *const kBarcodeTypeNames[23];

/* 0, 1 for "UNSUPPORTED", -1 for a null buffer. */
int barcode_type_name(char *out, int code);
const char *BarcodeResultName(int code);

std::string EscapeBarcodeText(const char *text, size_t length);
/* "" when no entry fits (or the result holds none). */
std::string BarcodeResultJson(const IL_BARCODE_RESULT *result, size_t limit, int *written = nullptr);
/* The same for plain items (IL_BARCODE_RECOGNIZE). */
std::string BarcodeItemsJson(const IL_BARCODE_ITEM *items, int count, size_t limit, int *written = nullptr);
/* 0, or -1 when the file cannot be written. */
int WriteBarcodeJson(const std::string &path, const std::string &json);

#include "QVX_SCANSDK.h"
static_assert(sizeof(QSS_BARCODE_INFO) == 3076, "barcode table entry");

/* Replaces the front table by one entry per barcode; false when memory fails. */
bool replace_front_barcode_table(const IL_BARCODE_RESULT *result);
std::vector<QSS_BARCODE_INFO> front_barcode_table();
void free_front_barcode_table();

/* The tables of the two sides of a terminal device (0 front, 1 rear): the
 * page table and, for the terminal record interface, the entry arrays. One
 * lock guards them all; a replacement frees the arrays it replaces. */
struct SideTableView {
    QSS_BARCODE_INFO *page = nullptr;
    size_t page_count = 0;
    VTM_BARCODE_ENTRY *normal = nullptr;
    VTM_BARCODE_ENTRY_BIG *big = nullptr;
    size_t entry_count = 0;
};
/* With terminal_entries every table of the side is replaced (emptied when
 * the result holds nothing); without, only the page table. */
bool replace_side_barcode_tables(int side, const IL_BARCODE_RESULT *result, bool terminal_entries);
SideTableView side_barcode_tables(int side);
void free_side_barcode_tables();
/* The symbology code the terminal entries carry (the first name's code). */
int TerminalBarcodeCode(int code);

/* The read format of a page file by the imagefmt setting. */
int BarcodeFileFormat();

/* A request on `image` (types from the barcode-type setting; -1 or nothing
 * means all); `types` holds the codes the request points at. */
IL_BARCODE_INPUT MakeBarcodeRequest(IL_IMAGE image, std::vector<int32_t> *types, int detect_method, int strategy,
                                    int resize);

/* Recognizes the page and writes <page>_BC.json beside it; false when the
 * page must end without report (no memory for the table). */
bool barcode_page_step(int index, IL_IMAGE image, const std::string &pagePath);

#endif
