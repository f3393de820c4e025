// The barcode recognizer: loading a configuration, running the tree and
// turning the holders of the last run into result and location records.
//
//   LoadConfiguration, Recognize, GetResultCount, GetResult, GetLocations,
//   ClearResult, destructor
#include "recognizer.h"

#include <cstring>
#include <new>
#include <vector>

#include "decode_common.h"
#include "location.h"
#include "object_factory.h"
#include "tables.h"
#include "zuvedezo.h"

namespace BarcodeRecognizeObject {

namespace {

// Raises the busy flag for one call and lowers it on every way out.
class BusyScope {
public:
    // Declare it after the mutex guard: locals are destroyed in reverse order, so the flag falls
    // before the mutex is released and cannot wipe out the flag of the next call to take the lock.
    explicit BusyScope(std::atomic<bool> &flag) : flag_(flag) { flag_.store(true, std::memory_order_release); }
    ~BusyScope() { flag_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> &flag_;
};

// Gives null for a null holder or one of another class. The cast must be dynamic, since the base
// is virtual and static_cast cannot go down from it.
std::shared_ptr<DataHandlerRoot> AsRoot(const std::shared_ptr<IDataHandlerBase> &h) {
    return std::dynamic_pointer_cast<DataHandlerRoot>(h);
}

template <class F> void ForEachBarcodeData(const DataHandlerRoot &root, F &&f) {
    if (!root.barcodeData) return;
    for (const auto &data : root.barcodeData->entries)
        if (data) f(*data);
}

// The bytes of an engine's text that may be copied: never past its own NUL,
// never more than the length it claims.
size_t TextBytes(const char *text, int claimed) {
    // A claimed length of 5 on "AB" followed by a NUL gives 2; a claimed length of 3 on "ABCDE"
    // gives 3. Null text or a length of zero or less gives 0.
    if (!text || claimed <= 0) return 0;
    return strnlen(text, size_t(claimed));
}

}  // namespace

BarcodeRecognizer::~BarcodeRecognizer() {
    // Waits for a call that still holds the mutex before the tree is taken apart.
    std::lock_guard<std::mutex> lock(mutex_);
    BusyScope busy(busy_);
    hasResult_ = false;
    rootHolder_.reset();
    config_.clear();
    if (root_) {
        (void)root_->ClearSubProcesses();
        (void)root_->ClearParams();
        root_.reset();
    }
}

int BarcodeRecognizer::LoadConfiguration(const std::string &text) {
    if (IsBusy()) return REC_BUSY;
    std::lock_guard<std::mutex> lock(mutex_);
    BusyScope busy(busy_);
    // Leaves the last result and the stored configuration as they were.
    if (text.empty()) return REC_PARAM;
    hasResult_ = false;
    try {
        if (rootHolder_) {
            // Empties the holder of the last run but keeps the object for reuse, so old results
            // are gone even when the configuration turns out to be unchanged.
            rootHolder_->Clear();
        } else {
            auto h = ObjectFactory::GenerateDataHandler("Root");
            if (AsRoot(h)) rootHolder_ = std::move(h);
        }
        if (!rootHolder_) return REC_NOT_MADE;
        // The same text again keeps the existing tree and skips parsing. An emptied config_ never
        // matches, since empty text was refused above.
        if (text == config_) return REC_OK;
        config_ = text;
        int r = ParseConfiguration();
        // Forgetting the text makes the next load of the same configuration parse it again instead
        // of returning 0.
        if (r != REC_OK) config_.clear();
        return r;
    } catch (...) {
        config_.clear();
        return REC_FAIL;
    }
}

int BarcodeRecognizer::Recognize(IL_IMAGE *image) {
    if (IsBusy()) return REC_BUSY;
    std::lock_guard<std::mutex> lock(mutex_);
    BusyScope busy(busy_);
    int result;
    if (!root_) {
        result = REC_FAIL;
    } else {
        try {
            // Each run fills a new root holder.
            auto root = AsRoot(ObjectFactory::GenerateDataHandler("Root"));
            auto image_holder =
                std::dynamic_pointer_cast<DataHandlerProcessedImage>(ObjectFactory::GenerateDataHandler("ProcessedImage"));
            if (!root || !image_holder) {
                result = REC_NOT_MADE;
            } else {
                // A null argument becomes a null main image, and the run still takes place.
                image_holder->mainImage = image ? *image : nullptr;
                // The image belongs to the caller. The holder outlives this call in rootHolder_,
                // and its Clear would free the image if this were true.
                image_holder->mainOwned = false;
                root->image = image_holder;
                (void)root_->Run(root);
                // Whatever steps the configuration holds, a symbol is handed out once.
                if (root->barcodeData) RemoveOverlappingRepeats(*root->barcodeData);
                // The caller's image leaves in the row order it came with.
                if (root->flipped && root->image && root->image->mainImage && !root->image->mainOwned &&
                    IL_FlipInPlace(root->image->mainImage, 0, 1) == 0)
                    root->flipped = false;
                // Read after the image is turned back; the outcome of that flip does not change
                // the result.
                result = root->GetStatus();
                // Kept whatever the status is, so entries gathered before a step failed can still
                // be read.
                rootHolder_ = root;
            }
        } catch (...) {
            result = REC_FAIL;
        }
    }
    hasResult_ = true;
    return result;
}

// Sums the entries over all barcode data: lists of 2, 0 and 1 entries give 3. Without a root
// holder the count is 0.
size_t BarcodeRecognizer::GetResultCount() const {
    auto root = AsRoot(rootHolder_);
    if (!root) return 0;
    size_t n = 0;
    ForEachBarcodeData(*root, [&](const DataHandlerBarcodeData &d) { n += d.entries.size(); });
    return n;
}

int BarcodeRecognizer::GetResult(IL_BARCODE_RESULT **out) {
    if (IsBusy()) return REC_BUSY;
    // The caller must pass a pointer already set to null, so an earlier list is not overwritten
    // and lost.
    if (!out || *out) return REC_PARAM;
    auto root = AsRoot(rootHolder_);
    if (!root) return REC_FAIL;
    // These point into the holder's entries; the local root reference keeps the holder alive while
    // they are used.
    std::vector<const BarcodeEntry *> found;
    try {
        ForEachBarcodeData(*root, [&](const DataHandlerBarcodeData &d) {
            for (const auto &e : d.entries)
                if (e.result) found.push_back(&e);
        });
    } catch (...) {
        return REC_FAIL;
    }
    IL_BARCODE_RESULT *list = nullptr;
    // Sized by the entries that have a result, so the records are dense: with three entries and no
    // result in the middle one, records 0 and 1 are filled.
    int r = IL_BarcodeResultCreate(&list, uint32_t(found.size()));
    if (r != IL_OK) return r;
    for (size_t i = 0; i < found.size(); ++i) {
        const BarcodeEntry &e = *found[i];
        ZEQBarcode::IZEQBarcode_Result *res = e.result.get();
        IL_BARCODE_RESULT_ENTRY *dst = list->ppEntries[i];
        dst->iType = ZEQToILBarcodeType(res->GetBarcodeType());
        if (!settings_.discardLocation) std::memcpy(&dst->rcLocation, &e.detail.bounds, sizeof dst->rcLocation);
        if (settings_.text) {
            const char *text = res->GetText();
            size_t n = TextBytes(text, res->GetTextLength());
            if (n) {
                // One byte more than the text, all zeroed, so the copy ends in a NUL: "ABC" takes
                // 4 bytes while uiTextLen is 3.
                dst->pszText = new (std::nothrow) char[n + 1]();
                if (!dst->pszText) {
                    // The partly filled list is given back, and *out is still null because it is
                    // written only on full success.
                    IL_BarcodeResultFree(&list);
                    return REC_FAIL;
                }
                std::memcpy(dst->pszText, text, n);
                dst->uiTextLen = uint32_t(n);
            }
        }
        if (settings_.raw) {
            const unsigned char *raw = res->GetRawData();
            int n = res->GetRawDataLength();
            // Raw data may contain zero bytes, so the engine's length is used as it is and no
            // terminator is added.
            if (raw && n > 0) {
                dst->pRawData = new (std::nothrow) uint8_t[size_t(n)]();
                if (!dst->pRawData) {
                    IL_BarcodeResultFree(&list);
                    return REC_FAIL;
                }
                std::memcpy(dst->pRawData, raw, size_t(n));
                dst->uiRawLen = uint32_t(n);
            }
        }
    }
    *out = list;
    return REC_OK;
}

int BarcodeRecognizer::GetLocations(int locType, IL_BARCODE_LOCATION_LIST **out) {
    if (IsBusy()) return REC_BUSY;
    if (!out || *out) return REC_PARAM;
    auto root = AsRoot(rootHolder_);
    if (!root) return REC_FAIL;
    std::vector<IL_RECT> rects;
    try {
        ForEachBarcodeData(*root, [&](const DataHandlerBarcodeData &d) {
            // Data with nothing decoded is reported by the detector's rectangle, if its type
            // matches. Otherwise only the decoded entries count, so the detector's rectangle is
            // not listed beside them.
            if (d.entries.empty()) {
                BarcodeDetector::IBarcodeLocation *loc = d.location ? d.location->location : nullptr;
                IL_RECT rc{};
                if (loc && loc->GetLocType() == locType && loc->GetRect(&rc) == 0) rects.push_back(rc);
                // Leaves only the lambda; the loop goes on with the next barcode data.
                return;
            }
            for (const auto &e : d.entries)
                if (e.result && GetLocTypeOfBarcodeType(e.result->GetBarcodeType()) == locType)
                    rects.push_back(e.detail.bounds);
        });
    } catch (...) {
        return REC_FAIL;
    }
    IL_BARCODE_LOCATION_LIST *list = nullptr;
    int r = IL_BarcodeLocationsCreate(&list);
    if (r != IL_OK) return r;
    // Finding no match is still a success: the caller gets the list without a rectangle array.
    if (!rects.empty()) {
        list->pRects = new (std::nothrow) IL_RECT[rects.size()]();
        if (!list->pRects) {
            IL_BarcodeLocationsFree(&list);
            return REC_FAIL;
        }
        std::memcpy(list->pRects, rects.data(), rects.size() * sizeof(IL_RECT));
        list->uiCount = uint32_t(rects.size());
    }
    *out = list;
    return REC_OK;
}

// Drops the holder of the last run but leaves the tree and the configuration text, so Recognize
// can run again without another load.
int BarcodeRecognizer::ClearResult() {
    if (IsBusy()) return REC_BUSY;
    rootHolder_.reset();
    hasResult_ = false;
    return REC_OK;
}

}  // namespace BarcodeRecognizeObject
