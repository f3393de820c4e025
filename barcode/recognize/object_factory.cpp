// Object factory: three constant name tables, each mapping a name to a
// creator. The tables are constant data, so the factory keeps no state.
#include "object_factory.h"

#include <string_view>

#include "params.h"
#include "process_root.h"
#include "step_binarise.h"
#include "step_decode.h"
#include "step_detect.h"
#include "step_main_image.h"
#include "step_multigamma.h"
#include "step_roi_decode.h"
#include "step_tone.h"

namespace BarcodeRecognizeObject {

namespace {

using StepMaker = std::shared_ptr<IProcessBase> (*)(std::weak_ptr<IProcessBase>);
using ParamMaker = std::shared_ptr<IParamBase> (*)();
using HolderMaker = std::shared_ptr<IDataHandlerBase> (*)();

// One allocation; the step's shared-from-this link is set by make_shared,
// then the step is reset and discarded when that fails.
template <class S> std::shared_ptr<IProcessBase> MakeStep(std::weak_ptr<IProcessBase> parent) {
    std::shared_ptr<IProcessBase> step = std::make_shared<S>(std::move(parent));
    // A step that fails its Reset is destroyed on return, and the caller sees the same null as for
    // an unknown name.
    if (step->Reset() != REC_OK) return nullptr;
    return step;
}

template <class P> std::shared_ptr<IParamBase> MakeParam() { return std::make_shared<P>(); }

template <class H> std::shared_ptr<IDataHandlerBase> MakeHolder() { return std::make_shared<H>(); }

// The root holder needs more than construction, so MakeHolder does not serve it: its result list
// must exist and point back to it. That link can be set only once the root's shared_ptr exists.
std::shared_ptr<IDataHandlerBase> MakeRootHolder() {
    auto root = std::make_shared<DataHandlerRoot>();
    root->barcodeData = std::make_shared<DataHandlerList<DataHandlerBarcodeData>>();
    root->barcodeData->owner = root;
    return root;
}

// One table row. The names view string literals, which live as long as the program, so the tables
// can be constexpr and need no set-up at start.
template <class Maker> struct Named {
    std::string_view name;
    Maker make;
};

// A step missing from this table cannot be made by name. The creator fixes the class, so a row's
// name may differ from its class name.
constexpr Named<StepMaker> kSteps[] = {
    {"Root", MakeStep<ProcessRoot>},
    {"StandardizeMainImg", MakeStep<ProcessStandardizeMainImg>},
    {"ResizeMainImgByDpi", MakeStep<ProcessResizeMainImgByDpi>},
    {"BarcodeDetect", MakeStep<ProcessBarcodeDetect>},
    {"BarcodeCodec", MakeStep<ProcessBarcodeCodec>},
    {"DecodeROI", MakeStep<ProcessDecodeROI>},
    {"DecodeFullImage", MakeStep<ProcessDecodeFullImage>},
    {"MaxFilter", MakeStep<ProcessMaxFilter>},
    {"JumpPointThreshold", MakeStep<ProcessJumpPointThreshold>},
    {"Threshold128", MakeStep<ProcessThreshold128>},
    {"MinFilterThree", MakeStep<ProcessMinFilterThree>},
    {"OtsuThresholdAndClosing", MakeStep<ProcessOtsuThresholdAndClosing>},
    {"OtsuThresholdAndOpening", MakeStep<ProcessOtsuThresholdAndOpening>},
    {"AutoGamma", MakeStep<ProcessAutoGamma>},
    {"MultiAutoGammaPDF417", MakeStep<ProcessMultiAutoGammaPDF417>},
    {"AntiShadowFromRefraction", MakeStep<ProcessAntiShadowFromRefraction>},
    {"WhiteChannelAndOtsu", MakeStep<ProcessWhiteChannelAndOtsu>},
    {"Lumiance", MakeStep<ProcessLumiance>},
};

// "BarcodeReaders" is also the key under which ReadyReaders and ShareReaders look up the cache, so
// the spellings must stay equal.
constexpr Named<ParamMaker> kParams[] = {
    {"BarcodeTypes", MakeParam<ParamBarcodeTypes>},
    {"DetectMethod", MakeParam<ParamDetectMethod>},
    {"CodecStrategy", MakeParam<ParamCodecStrategy>},
    {"BarcodeReaders", MakeParam<ParamBarcodeReaders>},
    {"GetROIRule", MakeParam<ParamGetROIRule>},
};

// "Root" also names a step. The tables are searched separately, so the two do not collide.
constexpr Named<HolderMaker> kHolders[] = {
    {"ProcessedImage", MakeHolder<DataHandlerProcessedImage>},
    {"DetectedLocation", MakeHolder<DataHandlerDetectedLocation>},
    {"BarcodeData", MakeHolder<DataHandlerBarcodeData>},
    {"Root", MakeRootHolder},
};

// Linear search over a table whose length is deduced, so adding a row needs no count changed. The
// first match wins; a second row with the same name would never be reached. "root" does not find
// "Root".
template <class Maker, size_t N> Maker Find(const Named<Maker> (&table)[N], const std::string &name) {
    for (const auto &e : table)
        if (e.name == name) return e.make;
    // A null creator stands for an unknown name; each Generate method tests it before calling.
    return nullptr;
}

}  // namespace

std::shared_ptr<IProcessBase> ObjectFactory::GenerateProcess(const std::string &name,
                                                             std::weak_ptr<IProcessBase> parent) {
    StepMaker make = Find(kSteps, name);
    // The parent is moved into the creator, which passes it to the step's constructor before Reset
    // runs.
    return make ? make(std::move(parent)) : nullptr;
}

std::shared_ptr<IParamBase> ObjectFactory::GenerateParam(const std::string &name) {
    ParamMaker make = Find(kParams, name);
    return make ? make() : nullptr;
}

std::shared_ptr<IDataHandlerBase> ObjectFactory::GenerateDataHandler(const std::string &name) {
    HolderMaker make = Find(kHolders, name);
    return make ? make() : nullptr;
}

}  // namespace BarcodeRecognizeObject
