// Runs of the decoding coordinator "BarcodeCodec" and of "DecodeFullImage".
#include "step_decode.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include "decode_common.h"
#include "detect_util.h"
#include "object_factory.h"
#include "tables.h"

namespace BarcodeRecognizeObject {

using namespace ZEQBarcode;

namespace {

// Steps that receive the coordinator's narrowed symbologies.
const std::set<std::string> &NarrowedStepNames() {
    // Matched against GetName of each sub-step, so an entry must be spelled exactly as the step
    // returns it.
    static const std::set<std::string> names = {"DecodeFullImage"};
    return names;
}

// Edits a copy of the groups and sets it back. A group whose symbologies are all erased stays in
// the map with an empty set.
void RemoveFound(ParamBarcodeTypes &types, const std::set<int> &found) {
    ParamBarcodeTypes::Groups g = types.Get();
    for (auto &group : g)
        for (int s : found) group.second.erase(s);
    types.Set(std::move(g));
}

}  // namespace

int ProcessDecodeFullImage::SetParam(const std::shared_ptr<IParamBase> &param) { return ShareReaders(*this, params_, param); }

// Runs the sub-steps in order on one root holder, with shared readers, and removes repeats at the
// end. What one step has found is no longer asked of a later "DecodeFullImage".
IProcessBase::Holder ProcessBarcodeCodec::Run(const Holder &holder) {
    Holder out;
    auto root = BeginRun<DataHandlerRoot>(holder, "Root", out);
    if (!root) return out;
    IZEQBarcode *decoder = DecoderInstance();
    if (!decoder || subProcesses_.empty()) {
        root->SetStatus(REC_FAIL);
        return out;
    }
    auto strategies = std::dynamic_pointer_cast<ParamCodecStrategy>(GetParamByName("CodecStrategy"));
    auto types = std::dynamic_pointer_cast<ParamBarcodeTypes>(GetParamByName("BarcodeTypes"));
    if (!strategies || !types) {
        root->SetStatus(REC_FAIL);
        return out;
    }
    // Narrowing is done on this separate object, so Set is never called on the step's own
    // "BarcodeTypes" parameter.
    auto working = std::dynamic_pointer_cast<ParamBarcodeTypes>(ObjectFactory::GenerateParam("BarcodeTypes"));
    if (!working) {
        root->SetStatus(REC_FAIL);
        return out;
    }
    if (int rc = working->Assign(types)) {
        root->SetStatus(rc);
        return out;
    }
    auto readers = ReadyReaders(*this, decoder, strategies->Get(), *root);
    if (!readers) return out;
    for (const auto &sub : subProcesses_) {
        (void)sub->SetParam(readers);
        // The narrowed set is handed over again before every such step, because earlier sub-steps
        // may have added results.
        if (NarrowedStepNames().count(sub->GetName())) {
            RemoveFound(*working, FoundSymbologies(*root));
            (void)sub->SetParam(working);
        }
        (void)sub->Run(root);
        // A failing sub-step ends the run with its status on the root, before the removal of
        // repeats below.
        if (root->GetStatus() != REC_OK) return out;
        RemoveFound(*working, FoundSymbologies(*root));
    }
    if (root->barcodeData) {
        // Repeats inside each holder go first, then those between the holders of the whole list.
        for (const auto &d : root->barcodeData->entries)
            if (d) RemoveDuplicateEntries(*d);
        RemoveOverlappingRepeats(*root->barcodeData);
    }
    return out;
}

// Each strategy of the plan reads the page and then, while its reader has no result, the variants
// made by the sub-steps. All entries end up in one new "BarcodeData" holder on the root. Finding
// nothing still gives REC_OK.
IProcessBase::Holder ProcessDecodeFullImage::Run(const Holder &holder) {
    Holder out;
    auto root = BeginRun<DataHandlerRoot>(holder, "Root", out);
    if (!root) return out;
    IZEQBarcode *decoder = DecoderInstance();
    if (!decoder) {
        root->SetStatus(REC_FAIL);
        return out;
    }
    auto strategies = std::dynamic_pointer_cast<ParamCodecStrategy>(GetParamByName("CodecStrategy"));
    if (!strategies) {
        root->SetStatus(REC_FAIL);
        return out;
    }
    // An ordered set: strategies are planned, and their results merged, in ascending number.
    const std::set<int> plan = strategies->Get();
    if (plan.empty()) {
        root->SetStatus(REC_PARAM);
        return out;
    }
    auto types = std::dynamic_pointer_cast<ParamBarcodeTypes>(GetParamByName("BarcodeTypes"));
    if (!types) {
        root->SetStatus(REC_FAIL);
        return out;
    }
    // May be empty, for instance once the coordinator has removed all found symbologies. No
    // strategy is planned then and the run ends with REC_OK.
    const auto list = SymbologyList(types->Get());
    auto readers = ReadyReaders(*this, decoder, plan, *root);
    if (!readers) return out;
    auto data = std::dynamic_pointer_cast<DataHandlerBarcodeData>(ObjectFactory::GenerateDataHandler("BarcodeData"));
    auto image = data ? std::dynamic_pointer_cast<DataHandlerProcessedImage>(ObjectFactory::GenerateDataHandler("ProcessedImage"))
                      : nullptr;
    if (!data || !image || !root->image) {
        root->SetStatus(REC_NOT_MADE);
        return out;
    }
    data->image = image;
    // The page is borrowed from the root's image holder, hence the cleared ownership flag.
    image->mainImage = root->image->mainImage;
    image->mainOwned = false;
    // A variant of the page is made once and tried by every strategy.
    struct Variant {
        // Copying is deleted because the destructor frees the image; a copy would free it twice.
        bool made = false, owned = false;
        IL_IMAGE img = nullptr;
        Variant() = default;
        Variant(const Variant &) = delete;
        Variant &operator=(const Variant &) = delete;
        ~Variant() {
            if (owned && img) IL_FreeImage(img);
        }
    };
    std::vector<Variant> variants(subProcesses_.size());
    std::mutex variantLock;  // the variants and the image holder they are made in
    auto variantOf = [&](size_t k) {
        // Held while the variant is being made: a second strategy asking for it waits and then
        // gets the same image.
        std::lock_guard<std::mutex> hold(variantLock);
        Variant &v = variants[k];
        if (!v.made) {
            // RunVariant refuses a holder that already has a processed image, so the one holder is
            // emptied before each sub-step.
            image->ClearProcessed();
            subProcesses_[k]->Run(image);
            // Set whatever the outcome, so a sub-step that failed is not tried again by the next
            // strategy; its null image is skipped.
            v.made = true;
            if (image->GetStatus() == REC_OK && image->processedImage) {
                v.img = image->processedImage;
                v.owned = image->processedOwned;
                // Ownership moves to the variant. Without this the next ClearProcessed would still
                // see an image that other strategies are reading.
                image->processedImage = nullptr;
            }
        }
        return v.img;
    };
    // One strategy's passes: the page, then each variant until something is read.
    auto runStrategy = [&](int s, IZEQBarcode_Reader *reader, DataHandlerBarcodeData &found) {
        (void)reader->SetBarcodeTypes(list.data(), int(list.size()));
        // Pass 0 is the page and pass k the variant of sub-step k - 1, so two sub-steps give up to
        // three passes. Later variants are not made unless some strategy gets that far.
        for (size_t pass = 0; pass <= subProcesses_.size(); ++pass) {
            IL_IMAGE img = pass > 0 ? variantOf(pass - 1) : image->mainImage;
            if (img && DecodeImage(reader, img, found)) {
                // An entry lies where the engine saw it, else on the whole image.
                const int w = int(img->block->width), h = int(img->block->height);
                for (BarcodeEntry &e : found.entries) {
                    ZEQBarcodeROI box{};
                    IL_RECT r = {0, 0, w, h};
                    // The box is clipped to the image. On a 1000 x 800 image a box at (950, 20) of
                    // 100 x 60 becomes 950 to 1000 by 20 to 80, with centre (975, 50) and size 50
                    // x 60.
                    if (e.result && e.result->GetBoundingBox(&box) == 0 && box.width > 0 && box.height > 0)
                        r = {std::max(int(box.x), 0), std::max(int(box.y), 0), std::min(int(box.x + box.width), w),
                             std::min(int(box.y + box.height), h)};
                    // A box lying wholly outside is empty after clipping and falls back to the
                    // whole image.
                    if (r.left >= r.right || r.top >= r.bottom) r = {0, 0, w, h};
                    e.detail.cx = (r.left + r.right) >> 1, e.detail.cy = (r.top + r.bottom) >> 1;
                    e.detail.width = r.right - r.left, e.detail.height = r.bottom - r.top;
                    e.detail.bounds = r;
                }
            }
            if (reader->GetResultCount() != 0) break;
        }
        (void)reader->Clear();
        (void)reader->SetStrategy(static_cast<tagZEQBARCODE_STRATEGY>(s));
    };
    // A separate reader and result list per strategy lets two of them run at once without a lock
    // on the results.
    struct Planned {
        int strategy;
        ParamBarcodeReaders::Reader reader;
        std::shared_ptr<DataHandlerBarcodeData> found;
    };
    std::vector<Planned> runs;
    for (int s : plan) {
        if (list.empty()) break;
        ParamBarcodeReaders::Reader reader = readers->Get(s);
        // A strategy without a reader is left out; the others still run.
        if (!reader) continue;
        auto found = std::dynamic_pointer_cast<DataHandlerBarcodeData>(ObjectFactory::GenerateDataHandler("BarcodeData"));
        if (!found) {
            root->SetStatus(REC_NOT_MADE);
            return out;
        }
        runs.push_back({s, std::move(reader), std::move(found)});
    }
    // zbar reads in this process: its strategy may run on an extra thread
    // while the others wait on their decoding workers. Each strategy reads
    // with its own reader into its own list, merged in the plan's order.
    size_t side = runs.size();
    // Operations on a handed-over or bottom-up page may change its flags for a while: such a page is read on one thread.
    const bool shared = image->mainImage && (image->mainImage->flags & (IL_FLAG_HANDOVER | IL_FLAG_BOTTOMUP)) == 0;
    // Picks the first strategy whose reader set is exactly "Zbar"; one that mixes readers stays on
    // this thread. With a single strategy there is nothing to run alongside.
    if (runs.size() > 1 && shared)
        for (size_t i = 0; i < runs.size() && side == runs.size(); ++i)
            if (StrategyReaders(runs[i].strategy) == std::set<std::string>{"Zbar"}) side = i;
    std::exception_ptr sideFault;
    {
        // Declared after all it reads: joined on every way out of this block.
        BarcodeDetector::ExtraThread extra;
        // The index is captured by value because it is reset below when the thread does not start.
        // The loop that follows then runs that strategy here as well.
        if (side < runs.size() && !extra.Start([&, side] {
                try {
                    runStrategy(runs[side].strategy, runs[side].reader.get(), *runs[side].found);
                } catch (...) {
                    // An exception leaving a thread would end the process, so it is carried over
                    // and thrown again after the join, before any results are merged.
                    sideFault = std::current_exception();
                }
            }))
            side = runs.size();
        for (size_t i = 0; i < runs.size(); ++i)
            if (i != side) runStrategy(runs[i].strategy, runs[i].reader.get(), *runs[i].found);
    }
    if (sideFault) std::rethrow_exception(sideFault);
    // Merged by plan position, so the order of the entries does not depend on which thread
    // finished first.
    for (Planned &p : runs)
        for (BarcodeEntry &e : p.found->entries) data->entries.push_back(std::move(e));
    // The holder stays reachable through data->image after the run, so it is cleared of the
    // borrowed page first.
    image->Clear();
    if (!data->entries.empty() && root->barcodeData) root->barcodeData->entries.push_back(data);
    root->SetStatus(REC_OK);
    return out;
}

}  // namespace BarcodeRecognizeObject
