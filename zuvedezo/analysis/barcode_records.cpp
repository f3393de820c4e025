/* Barcode request and result records.
 *
 *   IL_BarcodeInputCreate, IL_BarcodeInputFree
 *   IL_BarcodeResultCreate, IL_BarcodeResultResize, IL_BarcodeResultFree
 *   IL_BarcodeRequestCreate, IL_BarcodeRequestFree
 *   IL_BarcodeLocationsCreate, IL_BarcodeLocationsFree
 */
#include <cstdlib>
#include <new>

#include "zuvedezo/il_barcode.h"
#include "zuvedezo/il_record.h"

namespace {

// Creates, resizes and frees the records that carry barcode requests and results. Each creator
// needs a null output pointer, zero-fills the record, stamps its size and hands it over only when
// complete; each public free function accepts null and clears the caller's pointer. Input records
// come from calloc and the others from new, so a record must go back through its own free
// function, which also releases the arrays it owns.
IL_BARCODE_RESULT_ENTRY *NewEntry() {
    auto *e = new (std::nothrow) IL_BARCODE_RESULT_ENTRY{};
    if (e) e->uiSize = sizeof(IL_BARCODE_RESULT_ENTRY);
    return e;
}

// Takes null, as well as entries whose text or raw data was never set. Both buffers must come from
// new[].
void FreeEntry(IL_BARCODE_RESULT_ENTRY *e) {
    if (!e) return;
    delete[] e->pszText;
    delete[] e->pRawData;
    delete e;
}

}  // namespace

IL_API int IL_BarcodeInputCreate(IL_BARCODE_INPUT **out, IL_IMAGE image) {
    if (!out || *out) return IL_ERR_PARAM;
    auto *r = static_cast<IL_BARCODE_INPUT *>(std::calloc(1, sizeof(IL_BARCODE_INPUT)));
    if (!r) return -1;
    r->uiSize = sizeof(IL_BARCODE_INPUT);
    // The image is borrowed: it is freed with the record only if the caller asks for that.
    r->pImage = image;
    r->bAllTypes = 1;
    *out = r;
    return IL_OK;
}

IL_API void IL_BarcodeInputFree(IL_BARCODE_INPUT **record, int free_image) {
    if (!record || !*record) return;
    // Only the exact value 1 releases the image; other nonzero values leave it with the caller.
    if (free_image == 1 && (*record)->pImage) IL_FreeImage((*record)->pImage);
    // The type array must come from malloc or calloc, or be null as the creator leaves it.
    std::free((*record)->pTypes);
    std::free(*record);
    *record = nullptr;
}

// A count of 0 gives a valid empty result with a null entry array.
IL_API int IL_BarcodeResultCreate(IL_BARCODE_RESULT **out, uint32_t count) {
    if (!out || *out) return IL_ERR_PARAM;
    auto *r = new (std::nothrow) IL_BARCODE_RESULT{};
    if (!r) return IL_ERR_MEMORY;
    r->uiSize = sizeof(IL_BARCODE_RESULT);
    if (count) {
        r->ppEntries = new (std::nothrow) IL_BARCODE_RESULT_ENTRY *[count]();
        if (!r->ppEntries) {
            delete r;
            return IL_ERR_MEMORY;
        }
        for (uint32_t i = 0; i < count; ++i) {
            r->ppEntries[i] = NewEntry();
            if (!r->ppEntries[i]) {
                // Limits the cleanup to entries that exist: if the fourth of five fails, i is 3
                // and entries 0 to 2 are freed.
                r->uiBarcodeNum = i;
                IL_BarcodeResultFree(&r);
                return IL_ERR_MEMORY;
            }
        }
        r->uiBarcodeNum = count;
    }
    *out = r;
    return IL_OK;
}

// The new array and its extra entries are built first, so running out of memory leaves the record
// unchanged. A count of 0 is refused.
IL_API int IL_BarcodeResultResize(IL_BARCODE_RESULT **record, uint32_t count) {
    if (!record || !*record || count == 0) return IL_ERR_PARAM;
    IL_BARCODE_RESULT *r = *record;
    if (count == r->uiBarcodeNum) return IL_OK;
    auto **entries = new (std::nothrow) IL_BARCODE_RESULT_ENTRY *[count]();
    if (!entries) return IL_ERR_MEMORY;
    // Going from 5 to 3 keeps three entries and frees the last two; going from 3 to 5 keeps three
    // and adds two blank ones.
    uint32_t keep = count < r->uiBarcodeNum ? count : r->uiBarcodeNum;
    for (uint32_t i = keep; i < count; ++i) {
        entries[i] = NewEntry();
        if (!entries[i]) {
            for (uint32_t j = keep; j < i; ++j) FreeEntry(entries[j]);
            delete[] entries;
            return IL_ERR_MEMORY;
        }
    }
    // Only pointers move, so kept entries retain their addresses and contents.
    for (uint32_t i = 0; i < keep; ++i) entries[i] = r->ppEntries[i];
    for (uint32_t i = keep; i < r->uiBarcodeNum; ++i) FreeEntry(r->ppEntries[i]);
    // Frees the old pointer array alone; its entries now belong to the new array or are already
    // gone.
    delete[] r->ppEntries;
    r->ppEntries = entries;
    r->uiBarcodeNum = count;
    return IL_OK;
}

IL_API void IL_BarcodeResultFree(IL_BARCODE_RESULT **record) {
    if (!record || !*record) return;
    IL_BARCODE_RESULT *r = *record;
    // The count must match the array's real length, since it alone bounds this walk.
    if (r->ppEntries)
        for (uint32_t i = 0; i < r->uiBarcodeNum; ++i) FreeEntry(r->ppEntries[i]);
    delete[] r->ppEntries;
    delete r;
    *record = nullptr;
}

IL_API int IL_BarcodeRequestCreate(IL_BARCODE_REQUEST **out) {
    if (!out || *out) return IL_ERR_PARAM;
    auto *r = new (std::nothrow) IL_BARCODE_REQUEST{};
    if (!r) return IL_ERR_MEMORY;
    r->uiSize = sizeof(IL_BARCODE_REQUEST);
    r->iType = 100;
    *out = r;
    return IL_OK;
}

IL_API void IL_BarcodeRequestFree(IL_BARCODE_REQUEST **record, int free_image) {
    if (!record || !*record) return;
    if (free_image == 1 && (*record)->pImage) IL_FreeImage((*record)->pImage);
    delete *record;
    *record = nullptr;
}

IL_API int IL_BarcodeLocationsCreate(IL_BARCODE_LOCATION_LIST **out) {
    if (!out || *out) return IL_ERR_PARAM;
    auto *r = new (std::nothrow) IL_BARCODE_LOCATION_LIST{};
    if (!r) return IL_ERR_MEMORY;
    r->uiSize = sizeof(IL_BARCODE_LOCATION_LIST);
    *out = r;
    return IL_OK;
}

IL_API void IL_BarcodeLocationsFree(IL_BARCODE_LOCATION_LIST **record) {
    if (!record || !*record) return;
    // The rectangles must come from new[]; a list that never received them holds null, which is
    // harmless here.
    delete[] (*record)->pRects;
    delete *record;
    *record = nullptr;
}
