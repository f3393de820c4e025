/* Neural engine stand-in: the engine and tensor objects handed out by
 * ZEQGetEngine, and the symbol locator behind its detect operation.
 *
 * Objects are C++ objects whose interface table positions are fixed: 0
 * releases the object; the engine creates tensors at 3 and detects at 15; a
 * tensor gives its data at 3. Every other position answers "not supported". */
#ifndef QVX_NNENGINE_H
#define QVX_NNENGINE_H

#include <cstdint>
#include <vector>

namespace qvx_nnengine {

struct TensorDesc {
    int32_t rows, cols, step, depth, channels;
};
static_assert(sizeof(TensorDesc) == 20, "tensor description is 20 bytes");

// Engine result codes.
enum : long { NN_OK = 0, NN_INVALID = -2, NN_NOT_SUPPORTED = -4, NN_NO_DATA = -5, NN_FAIL = -1 };

// One located symbol: model class, box in input pixels.
struct Detection {
    int cls;
    float x, y, w, h;
};

// Locates the symbols of a 24-bit BGR (3 channels) or 8-bit gray (1 channel)
// image with the installed decoding libraries.
std::vector<Detection> LocateSymbols(const uint8_t *rows, int width, int height, int step, int channels);

} // namespace qvx_nnengine

#endif
