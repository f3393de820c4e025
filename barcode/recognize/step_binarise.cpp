// Runs of the image-variant steps of step_binarise.h, in the shared frame.
#include "step_binarise.h"

#include "variant_frame.h"
#include "variant_images.h"

namespace BarcodeRecognizeObject {

namespace {

// These two wrappers fix the last argument of VariantOtsuMorphology so that it fits the
// two-argument form RunVariant calls.
int Closing(IL_IMAGE src, IL_IMAGE *out) { return VariantOtsuMorphology(src, out, true); }
int Opening(IL_IMAGE src, IL_IMAGE *out) { return VariantOtsuMorphology(src, out, false); }

}  // namespace

// The outcome is left in the holder's status and the same holder is returned. Only a holder of
// another type is answered with a new "ProcessedImage" holder carrying REC_PARAM.
IProcessBase::Holder RunVariant(IProcessBase &step, const IProcessBase::Holder &holder, VariantFn make) {
    auto h = std::dynamic_pointer_cast<DataHandlerProcessedImage>(holder);
    if (!h) return HolderWithStatus("ProcessedImage", REC_PARAM);
    IProcessBase::Holder out = holder;
    if (step.IsRunning()) {
        h->SetStatus(REC_BUSY);
        return out;
    }
    if (!step.IsPrepared()) {
        const int r = step.Reset();
        if (r != REC_OK) {
            h->SetStatus(r);
            return out;
        }
    }
    // The holder must have a main image and no variant yet. A caller that reuses one holder for
    // several steps has to clear the processed image in between, as ProcessDecodeFullImage does.
    if (!h->mainImage || h->processedImage) {
        h->SetStatus(REC_PARAM);
        return out;
    }
    IL_IMAGE made = nullptr;
    const int rc = make(h->mainImage, &made);
    // A function that hands back the main image itself has made no variant. Taking it as owned
    // would let the main image be freed as a variant, so this case ends in REC_FAIL and the image
    // is left alone.
    if (rc == REC_OK && made && made != h->mainImage) {
        h->processedImage = made;
        h->processedOwned = true;
        h->SetStatus(REC_OK);
    } else {
        if (made && made != h->mainImage) IL_FreeImage(made);
        h->SetStatus(rc != REC_OK ? rc : REC_FAIL);
    }
    return out;
}

// The Run methods from here on differ only in the image function they pass; the checks, ownership
// and status are RunVariant's.
IProcessBase::Holder ProcessMaxFilter::Run(const Holder &holder) { return RunVariant(*this, holder, VariantMaxFilter); }
IProcessBase::Holder ProcessJumpPointThreshold::Run(const Holder &holder) {
    return RunVariant(*this, holder, VariantJumpPoint);
}
IProcessBase::Holder ProcessThreshold128::Run(const Holder &holder) {
    return RunVariant(*this, holder, VariantThreshold128);
}
IProcessBase::Holder ProcessMinFilterThree::Run(const Holder &holder) {
    return RunVariant(*this, holder, VariantMinFilterThree);
}
IProcessBase::Holder ProcessOtsuThresholdAndClosing::Run(const Holder &holder) {
    return RunVariant(*this, holder, Closing);
}
IProcessBase::Holder ProcessOtsuThresholdAndOpening::Run(const Holder &holder) {
    return RunVariant(*this, holder, Opening);
}
IProcessBase::Holder ProcessWhiteChannelAndOtsu::Run(const Holder &holder) {
    return RunVariant(*this, holder, VariantWhiteChannelOtsu);
}

}  // namespace BarcodeRecognizeObject
