/* The image library's barcode entry points over the recognition pipeline.
 *
 *   IL_ZEQBarcodeRecognize     a pooled recognizer, the built or given configuration
 *   IL_BarcodeRecognizeSimple  PDF417 symbols into plain items
 *   IL_BARCODE_RECOGNIZE       every symbology into plain items; IL_FreeBarcodeResult
 *   IL_BarcodeLocate           a private recognizer running the detection document
 *   IL_BarcodeShutdown         the pool, at the last unregistration
 *
 * No exception leaves these functions: memory exhaustion is -1, anything
 * else -32767.
 */
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "config_json.h"
#include "object_pool.h"
#include "recognizer.h"
#include "register/il_engines.h"
#include "tables.h"
#include "zuvedezo/il_barcode.h"
#include "zuvedezo/il_record.h"

using BarcodeRecognizeObject::BarcodeRecognizer;

namespace {

using Pool = BarcodeRecognizeObject::ObjectPool<BarcodeRecognizer, BarcodeRecognizer>;

constexpr int kMaxRecordSize = 0x800000;
constexpr int kFailure = -32767;
constexpr int kNotSupported = -32766;

/* Gives the recognizer back to the pool on every way out. */
class Borrowed {
public:
    Borrowed(Pool *pool, std::shared_ptr<BarcodeRecognizer> r) : pool_(pool), r_(std::move(r)) {}
    ~Borrowed() {
        try {
            pool_->Release(r_);
        } catch (...) {
            // The recognizer is then simply dropped.
        }
    }
    BarcodeRecognizer *operator->() const { return r_.get(); }

private:
    Pool *pool_;
    std::shared_ptr<BarcodeRecognizer> r_;
};

int32_t RecordSize(const void *record) {
    int32_t size;
    std::memcpy(&size, record, sizeof size);
    return size;
}

int Recognize(const IL_BARCODE_INPUT *input, IL_BARCODE_RESULT **out) {
    IL_BARCODE_INPUT req;
    std::memset(&req, 0, sizeof req);
    if (int rc = IL_CopyVersionedRecord(&req, sizeof req, input, RecordSize(input), 0, 32, sizeof req, kMaxRecordSize))
        return rc;
    Pool *pool = Pool::GetInstance();
    if (!pool) return kFailure;
    std::shared_ptr<BarcodeRecognizer> acquired = pool->Acquire();
    if (!acquired) return -1;
    Borrowed rec(pool, std::move(acquired));
    std::string text;
    if (req.bUseConfig) {
        if (req.pszConfig) text = req.pszConfig;
    } else {
        text = BarcodeRecognizeObject::MakeRecognizeConfigJson(&req);
    }
    if (text.empty()) return IL_ERR_PARAM;
    if (int rc = rec->LoadConfiguration(text)) return rc;
    IL_IMAGE image = req.pImage;
    int rc = rec->Recognize(&image);
    if (rc == 0 || rec->GetResultCount() != 0) {
        const int got = rec->GetResult(out);
        /* A recognition that worked but whose results cannot be handed out failed. */
        if (rc == 0) rc = got;
    }
    rec->ClearResult();
    return rc;
}

int Locate(const IL_BARCODE_REQUEST *request, IL_BARCODE_LOCATION_LIST **out) {
    IL_BARCODE_REQUEST req;
    std::memset(&req, 0, sizeof req);
    if (int rc = IL_CopyVersionedRecord(&req, sizeof req, request, RecordSize(request), 0, sizeof req, sizeof req,
                                        kMaxRecordSize))
        return rc;
    /* The detection document asks for the learned detector. */
    if (!ilreg::nn_engine()) return kNotSupported;
    auto rec = std::make_shared<BarcodeRecognizer>();
    const std::string text = BarcodeRecognizeObject::MakeDetectConfigJson(&req);
    if (text.empty()) return IL_ERR_PARAM;
    if (int rc = rec->LoadConfiguration(text)) return rc;
    IL_IMAGE image = req.pImage;
    int rc = rec->Recognize(&image);
    if (rc != 0 && rec->GetResultCount() == 0) {
        rec->ClearResult();
        return rc;
    }
    const int group = BarcodeRecognizeObject::GetLocTypeOfBarcodeType(BarcodeRecognizeObject::ILBarcodeTypeToZEQ(req.iType));
    const int got = rec->GetLocations(group, out);
    if (rc == 0) rc = got;
    rec->ClearResult();
    return rc;
}

template <class F>
int Guarded(F f) {
    try {
        return f();
    } catch (const std::bad_alloc &) {
        return -1;
    } catch (...) {
        return kFailure;
    }
}

}  // namespace

IL_API int IL_ZEQBarcodeRecognize(const IL_BARCODE_INPUT *input, IL_BARCODE_RESULT **out) {
    if (!input || !out || *out) return IL_ERR_PARAM;
    const int rc = Guarded([&] { return Recognize(input, out); });
    return rc;
}

namespace {

/* One recognition of the request into a calloc'ed item array; `req` is freed. */
int RecognizeIntoItems(IL_BARCODE_INPUT *req, int32_t *count, IL_BARCODE_ITEM **items) {
    IL_BARCODE_RESULT *res = nullptr;
    int rc = IL_ZEQBarcodeRecognize(req, &res);
    if (rc == 0) {
        const uint32_t n = res ? res->uiBarcodeNum : 0;
        IL_BARCODE_ITEM *array = nullptr;
        if (n) array = static_cast<IL_BARCODE_ITEM *>(std::calloc(n, sizeof(IL_BARCODE_ITEM)));
        if (n && !array) {
            rc = -1;
        } else {
            for (uint32_t i = 0; i < n; ++i) {
                const IL_BARCODE_RESULT_ENTRY *e = res->ppEntries[i];
                if (!e) continue;
                array[i].iType = e->iType;
                /* Texts are cut to the item's field; its zero fill ends them. */
                uint32_t len = e->pszText ? e->uiTextLen : 0;
                if (len > sizeof array[i].szText - 1) len = sizeof array[i].szText - 1;
                if (len) std::memcpy(array[i].szText, e->pszText, len);
            }
            *count = int32_t(n);
            *items = array;
        }
    }
    IL_BarcodeInputFree(&req, 0);
    IL_BarcodeResultFree(&res);
    return rc;
}

}  // namespace

IL_API int IL_BarcodeRecognizeSimple(IL_IMAGE image, int32_t *count, IL_BARCODE_ITEM **items) {
    if (!count || !items) return IL_ERR_PARAM;
    IL_BARCODE_INPUT *req = nullptr;
    if (int rc = IL_BarcodeInputCreate(&req, image)) return rc;
    auto *types = static_cast<int32_t *>(std::malloc(sizeof(int32_t)));
    if (!types) {
        IL_BarcodeInputFree(&req, 0);
        return -1;
    }
    types[0] = 12;  // PDF417
    req->bAllTypes = 0;
    req->uiTypeNum = 1;
    req->pTypes = types;
    return RecognizeIntoItems(req, count, items);
}

IL_API int IL_BARCODE_RECOGNIZE(IL_IMAGE image, int32_t *count, IL_BARCODE_ITEM **items) {
    if (!count || !items) return IL_ERR_PARAM;
    IL_BARCODE_INPUT *req = nullptr;
    if (int rc = IL_BarcodeInputCreate(&req, image)) return rc;
    req->bAllTypes = 1;
    return RecognizeIntoItems(req, count, items);
}

IL_API void IL_FreeBarcodeResult(IL_BARCODE_ITEM **items) {
    if (!items || !*items) return;
    std::free(*items);
    *items = nullptr;
}

IL_API int IL_BarcodeLocate(const IL_BARCODE_REQUEST *request, IL_BARCODE_LOCATION_LIST **out) {
    if (!request || !out || *out) return IL_ERR_PARAM;
    return Guarded([&] { return Locate(request, out); });
}

IL_API int IL_BarcodeShutdown(void) {
    Guarded([] {
        Pool::DestroyInstance();
        return 0;
    });
    return 0;
}
