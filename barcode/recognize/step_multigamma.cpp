// Run of "MultiAutoGammaPDF417": the gamma treatment once, twice when the
// centre's spectrum shows few strong frequencies, then the sub-steps in
// turn, each on the image the previous one made.
#include "step_multigamma.h"

#include "object_factory.h"
#include "spectrum_measure.h"
#include "variant_images.h"

namespace BarcodeRecognizeObject {

namespace {

constexpr double kStrongShare = 0.3;

// The working image: borrowed while it is the main image, owned otherwise.
class Working {
public:
    explicit Working(IL_IMAGE main) : main_(main), img_(main) {}
    ~Working() { Replace(nullptr); }
    IL_IMAGE get() const { return img_; }
    void Replace(IL_IMAGE next) {
        if (img_ && img_ != main_ && img_ != next) IL_FreeImage(img_);
        img_ = next;
    }
    // The image handed out: a copy while it is still the main image.
    IL_IMAGE Take() {
        IL_IMAGE r = img_ == main_ ? IL_CopyRect(img_, nullptr, 0, nullptr, nullptr) : img_;
        img_ = nullptr;
        return r;
    }

private:
    IL_IMAGE main_;
    IL_IMAGE img_;
};

}  // namespace

IProcessBase::Holder ProcessMultiAutoGammaPDF417::Run(const Holder &holder) {
    Holder out;
    auto h = BeginRun<DataHandlerProcessedImage>(holder, "ProcessedImage", out);
    if (!h) return out;
    if (!h->mainImage || h->processedImage || h->mainImage->block->width == 0 || h->mainImage->block->height == 0) {
        h->SetStatus(REC_PARAM);
        return out;
    }
    IL_IMAGE start = nullptr;
    const int std_rc = StandardizeForGamma(h->mainImage, &start);
    if (std_rc == 1) return out;  // 1-bit or unknown: left as it is
    if (std_rc != REC_OK) {
        h->SetStatus(REC_FAIL);
        return out;
    }
    Working work(h->mainImage);
    work.Replace(start);
    for (int pass = 1; pass <= 2; ++pass) {
        IL_IMAGE treated = nullptr;
        if (int rc = VariantGammaTreatment(work.get(), &treated)) {
            h->SetStatus(rc);
            return out;
        }
        work.Replace(treated);
        if (WindowStrongRatio(work.get()) > kStrongShare) break;
    }
    for (const auto &sub : subProcesses_) {
        auto sh = std::dynamic_pointer_cast<DataHandlerProcessedImage>(ObjectFactory::GenerateDataHandler("ProcessedImage"));
        if (!sh) {
            h->SetStatus(REC_NOT_MADE);
            return out;
        }
        sh->mainImage = work.get();
        sh->mainOwned = false;
        sub->Run(sh);
        h->SetStatus(sh->GetStatus());
        if (sh->GetStatus() != REC_OK) return out;
        if (!sh->processedImage) {
            h->SetStatus(REC_OK);
            return out;
        }
        // This step takes the sub-step's image; its holder frees neither.
        IL_IMAGE next = sh->processedImage;
        sh->processedImage = nullptr;
        sh->processedOwned = false;
        sh->mainImage = nullptr;
        work.Replace(next);
    }
    IL_IMAGE final_image = work.Take();
    if (!final_image) {
        h->SetStatus(REC_NOT_MADE);
        return out;
    }
    h->processedImage = final_image;
    h->processedOwned = true;
    h->SetStatus(REC_OK);
    return out;
}

}  // namespace BarcodeRecognizeObject
