// Run of "BarcodeDetect": the regions of each wanted location type, one
// "BarcodeData" holder per region in the run's list.
#include "step_detect.h"

#include "decode_common.h"
#include "detector.h"
#include "object_factory.h"

namespace BarcodeRecognizeObject {

using BarcodeDetector::CManager;
using BarcodeDetector::IBarcodeLocation;
using BarcodeDetector::IBarcodeLocationList;

// The detector belongs to this step but is destroyed through the manager, which takes the address
// of a void pointer, hence the local copy.
ProcessBarcodeDetect::~ProcessBarcodeDetect() {
    if (detector_)
        if (auto *m = CManager::GetInstance()) {
            void *d = detector_;
            m->DestroyDetector(&d);
        }
    detector_ = nullptr;
}

// Having no manager, no detector or a refused image is logged and leaves REC_OK, so later steps
// can still decode the page. Missing parameters, holders that cannot be made and failing sub-steps
// set an error.
IProcessBase::Holder ProcessBarcodeDetect::Run(const Holder &holder) {
    Holder out;
    auto root = BeginRun<DataHandlerRoot>(holder, "Root", out);
    if (!root) return out;
    auto method = std::dynamic_pointer_cast<ParamDetectMethod>(GetParamByName("DetectMethod"));
    auto types = std::dynamic_pointer_cast<ParamBarcodeTypes>(GetParamByName("BarcodeTypes"));
    if (!method || !types) {
        root->SetStatus(REC_FAIL);
        return out;
    }
    auto *manager = CManager::GetInstance();
    if (!manager) {
        // Without detection the decoding of the whole page still runs.
        PipelineLog("barcode detection: no detector manager\n");
        root->SetStatus(REC_OK);
        return out;
    }
    // The detector is kept between runs and replaced only when the configured method has changed.
    if (detector_ && detector_->GetDetectMethod() != method->Get()) {
        void *d = detector_;
        manager->DestroyDetector(&d);
        detector_ = nullptr;
    }
    if (!detector_) {
        const int rc = manager->CreateDetectorWithMode(&detector_, unsigned(method->Get()));
        if (rc != 0 || !detector_) {
            PipelineLog("barcode detection: no detector for method %d (%d)\n", method->Get(), rc);
            detector_ = nullptr;
            root->SetStatus(REC_OK);
            return out;
        }
    }
    // The detector gets the address of the member, not just the image, so it must let go of it
    // before this method returns.
    const int assigned = root->image ? detector_->AssignImage(&root->image->mainImage) : REC_PARAM;
    if (assigned != 0) {
        PipelineLog("barcode detection: image refused (%d)\n", assigned);
        detector_->ClearImage();
        root->SetStatus(REC_OK);
        return out;
    }
    root->SetStatus(REC_OK);
    {
        // All wanted types are passed on at once before Detect is called for them one by one.
        std::vector<int> wanted;
        for (const auto &group : types->Get()) wanted.push_back(group.first);
        detector_->DetectAhead(wanted);
    }
    bool failed = false;
    for (const auto &group : types->Get()) {
        IBarcodeLocationList *list = nullptr;
        const int rc = detector_->Detect(&list, group.first);
        // A type that fails is logged and does not stop the others. A null list counts as no
        // regions.
        if (rc != 0) PipelineLog("barcode detection: type %d gave %d\n", group.first, rc);
        const int count = list ? list->GetCount() : 0;
        for (int i = 0; i < count && !failed; ++i) {
            auto data = std::dynamic_pointer_cast<DataHandlerBarcodeData>(ObjectFactory::GenerateDataHandler("BarcodeData"));
            auto loc =
                std::dynamic_pointer_cast<DataHandlerDetectedLocation>(ObjectFactory::GenerateDataHandler("DetectedLocation"));
            if (!data || !loc || !root->barcodeData) {
                root->SetStatus(REC_NOT_MADE);
                // Leaves through the flag instead of returning, so that the list is still
                // destroyed and the detector cleared below.
                failed = true;
                break;
            }
            data->SetStatus(REC_OK);
            data->location = loc;
            IBarcodeLocation *handle = nullptr;
            // The result of the lookup becomes the location's status, and the region is added
            // either way; a reader of the list has to check that status.
            loc->SetStatus(list->GetLocation(&handle, unsigned(i)));
            loc->location = handle;
            root->barcodeData->entries.push_back(data);
        }
        // Each type's list is destroyed before the next type is detected, also after a failure.
        void *l = list;
        manager->DestroyLocationList(&l);
        if (failed) break;
    }
    (void)detector_->ClearAllResults();
    // The detector keeps the address of this run's image member: let go of it.
    detector_->ClearImage();
    if (failed) return out;
    // The sub-steps work on the list of regions, not on the root, and run even when nothing was
    // detected. The first one to leave an error has its status copied to the root and ends the
    // run.
    for (const auto &sub : subProcesses_) {
        (void)sub->Run(root->barcodeData);
        if (root->barcodeData->GetStatus() != REC_OK) {
            root->SetStatus(root->barcodeData->GetStatus());
            return out;
        }
    }
    return out;
}

}  // namespace BarcodeRecognizeObject
