// What every step class declares when it is reset: its parameters, and the
// fixed first child of "MultiAutoGammaPDF417".
#include "object_factory.h"
#include "step_binarise.h"
#include "step_decode.h"
#include "step_detect.h"
#include "step_main_image.h"
#include "step_multigamma.h"
#include "step_roi_decode.h"
#include "step_tone.h"

namespace BarcodeRecognizeObject {

// Each Reset passes Prepare the names of the parameters its step works with and returns Prepare's
// result. The image steps pass none; the detection and decoding steps pass names such as
// "CodecStrategy". These strings must match the ones a Run later gives to GetParamByName.
// ProcessMultiAutoGammaPDF417 also makes its first child here.
int ProcessStandardizeMainImg::Reset() { return Prepare({}); }
int ProcessResizeMainImgByDpi::Reset() { return Prepare({}); }

int ProcessMaxFilter::Reset() { return Prepare({}); }
int ProcessJumpPointThreshold::Reset() { return Prepare({}); }
int ProcessThreshold128::Reset() { return Prepare({}); }
int ProcessMinFilterThree::Reset() { return Prepare({}); }
int ProcessOtsuThresholdAndClosing::Reset() { return Prepare({}); }
int ProcessOtsuThresholdAndOpening::Reset() { return Prepare({}); }
int ProcessWhiteChannelAndOtsu::Reset() { return Prepare({}); }

int ProcessAutoGamma::Reset() { return Prepare({}); }
int ProcessAntiShadowFromRefraction::Reset() { return Prepare({}); }
int ProcessLumiance::Reset() { return Prepare({}); }

// Each call appends one more "Lumiance"; earlier sub-steps stay.
int ProcessMultiAutoGammaPDF417::Reset() {
    // A failure returns before the child is made, so the list of sub-steps stays as it was.
    int r = Prepare({});
    if (r != REC_OK) return r;
    // weak_from_this gives a usable parent just when a shared_ptr already owns this step, so Reset
    // cannot do its work from a constructor.
    std::shared_ptr<IProcessBase> lum = ObjectFactory::GenerateProcess("Lumiance", weak_from_this());
    if (!lum) return REC_FAIL;
    subProcesses_.push_back(std::move(lum));
    return REC_OK;
}

int ProcessBarcodeDetect::Reset() { return Prepare({"DetectMethod", "BarcodeTypes"}); }

int ProcessBarcodeCodec::Reset() { return Prepare({"CodecStrategy", "BarcodeTypes", "BarcodeReaders"}); }
int ProcessDecodeFullImage::Reset() { return Prepare({"CodecStrategy", "BarcodeTypes", "BarcodeReaders"}); }

// ProcessDecodeROI::Run ends with REC_FAIL when it gets no "GetROIRule".
int ProcessDecodeROI::Reset() { return Prepare({"CodecStrategy", "BarcodeTypes", "BarcodeReaders", "GetROIRule"}); }

}  // namespace BarcodeRecognizeObject
