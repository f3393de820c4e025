// Calls into the neural engine shared by the analyses: score vectors and the
// orientation classifier. Tensors are released on every path.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "register/il_engines.h"
#include "zuvedezo/il_types.h"

namespace znn {

// Engine interface positions.
constexpr int kRelease = 0, kEngineCreateTensor = 3, kEngineClassify = 4, kEngineDetect = 15,
              kEngineTransform = 16, kTensorGetData = 3, kTensorDetach = 5, kTensorFlip = 11,
              kTensorConvertColour = 12;
constexpr int kEngineLoadModel = 18, kEngineRecognise = 19, kModelGetLabels = 3;

struct TensorRelease {
    void operator()(void *t) const {
        if (t) ilreg::nn_call(t, kRelease);
    }
};
using Tensor = std::unique_ptr<void, TensorRelease>;

// A tensor over an image's stored rows (rows = height, cols = width, step =
// stride); the image must outlive it. Null when the engine refuses (its code
// in *code when given).
Tensor TensorOver(const IL_IMAGE_OBJECT *image, int32_t depth, int32_t channels, int *code = nullptr);

// The image-library code of an engine result code.
int MapEngineCode(long code);

// Classifier `key` on an 8-bit gray image: 0 and its scores (empty when the
// output is not one row of floats), -32767 when the engine fails.
int Classify(const IL_IMAGE_OBJECT *gray, int32_t key, std::vector<float> &scores);

}  // namespace znn

// The scores of a one-row float tensor; empty for anything else.
std::vector<float> IL_NNReadFloatOutput(void *tensor);
