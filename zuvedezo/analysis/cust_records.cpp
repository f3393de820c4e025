/* Result records of the customer table and its crop-paste.
 *
 *   IL_CustFreeResult        arrays of a box result (slot 23)
 *   IL_CustAllocResultArray  zeroed mark-result records
 *   IL_CustFreeResultArray   mark-result records and their arrays (slot 25)
 *   IL_CustCropPaste         one rectangle kept, the rest white (slot 26)
 */
#include <cstdlib>
#include <cstring>

#include "analysis/cust_internal.h"
#include "zuvedezo/il_analysis.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_cust.h"

using namespace zproc;
using zcust::Word;

// Packed records: members are read and written by value, never bound by reference.
#define RELEASE(field)         \
    do {                       \
        std::free(field);      \
        (field) = nullptr;     \
    } while (0)

IL_API void IL_CustFreeResult(IL_CUST_BOX_RESULT *result) {
    if (!result) return;
    // Counts stay as they are; a second call finds null pointers.
    if (result->boxCount > 0) {
        RELEASE(result->boxes);
        RELEASE(result->marked);
    }
    if (result->blockCount > 0) RELEASE(result->blocks);
}

IL_API IL_CUST_MARK_RESULT *IL_CustAllocResultArray(int32_t n) {
    if (n <= 0 || uint64_t(n) > SIZE_MAX / sizeof(IL_CUST_MARK_RESULT)) return nullptr;
    auto *a = static_cast<IL_CUST_MARK_RESULT *>(std::calloc(size_t(n), sizeof(IL_CUST_MARK_RESULT)));
    if (!a) return nullptr;
    for (int32_t i = 0; i < n; ++i) a[i].size = sizeof(IL_CUST_MARK_RESULT);
    return a;
}

IL_API void IL_CustFreeResultArray(IL_CUST_MARK_RESULT **array, int32_t n) {
    if (!array || !*array) return;
    IL_CUST_MARK_RESULT *a = *array;
    for (int32_t i = 0; i < n; ++i) {
        if (a[i].count <= 0) continue;
        RELEASE(a[i].values);
        RELEASE(a[i].second);
    }
    std::free(a);
    *array = nullptr;
}

IL_API int IL_CustCropPaste(IL_IMAGE image, IL_RECT rect, IL_IMAGE *out) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    KeepInput keep(image);
    const bool bottom_up = image->flags & kBottomUp;
    IL_IMAGE w0 = nullptr;
    const int rc = zcust::PlainOrCopy(image, bottom_up, image->flags & 0x0B, &w0);
    Image work(w0);
    if (rc != IL_OK) return rc;
    Image crop(Cleared(IL_CopyRect(work.get(), &rect, 0, nullptr, nullptr)));
    if (!crop) return IL_ERR_FAIL;
    const IL_IMAGE_OBJECT *w = work.get();
    Image canvas(Cleared(IL_CreateImageFromBuffer(nullptr, Type(w), w->block->palette, Width(w), 0, Height(w),
                                                  w->block->xres, w->block->yres, (w->flags & kBgr) ? 1 : 0,
                                                  (w->flags & kBottomUp) ? 1 : 0, w->flags, 0)));
    if (!canvas) return IL_ERR_FAIL;
    for (uint32_t y = 0; y < Height(canvas.get()); ++y) std::memset(StoredRow(canvas.get(), y), 255, RowBytes(canvas.get()));
    work.reset();
    if (Type(canvas.get()) != IL_TYPE_GRAY8 && Type(canvas.get()) != IL_TYPE_RGB24) return IL_ERR_MEMORY;
    if (IL_PasteRect(canvas.get(), Word(rect.left, rect.top), Word(rect.right, rect.bottom), crop.get()) != IL_OK)
        return IL_ERR_MEMORY;
    crop.reset();
    return zcust::PlainOrCopy(canvas.get(), bottom_up, (canvas->flags & 0x0F) | kBottomUp, out);
}
