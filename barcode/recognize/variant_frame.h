// The frame every image-variant step runs in: holder checks, the variant
// made from the main image, the outcome in the holder.
#pragma once

#include "process_base.h"

namespace BarcodeRecognizeObject {

using VariantFn = int (*)(IL_IMAGE src, IL_IMAGE *out);

// The processed image is the variant, owned, with status 0; on failure it
// stays empty and the status is the variant's code.
IProcessBase::Holder RunVariant(IProcessBase &step, const IProcessBase::Holder &holder, VariantFn make);

}  // namespace BarcodeRecognizeObject
