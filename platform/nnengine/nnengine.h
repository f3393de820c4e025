/* Neural engine stand-in: the engine and tensor objects handed out by
 * ZEQGetEngine, the symbol locator behind its detect operation, the script
 * and record every operation shares, and the OCR engine (ocr.cpp).
 *
 * Objects are C++ objects whose interface table positions are fixed: 0
 * releases the object; the engine creates tensors at 3 and detects at 15; a
 * tensor gives its data at 3. Every other position answers "not supported". */
#ifndef QVX_NNENGINE_H
#define QVX_NNENGINE_H

#include <cstdint>
#include <cstdlib>
#include <string>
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

// Scripted mode (ROZAZOVA_SCRIPT): each operation takes the next line that
// starts with its word and gets the rest of it. False when no script is set
// or the operation has no line left.
bool ScriptActive();
bool NextScripted(const char *word, std::string &rest);

// The record (ROZAZOVA_RECORD): one line per operation, starting with its word.
inline bool RecordActive() {
    const char *p = std::getenv("ROZAZOVA_RECORD");
    return p && *p;
}
void Record(const std::string &line);
// 64-bit FNV-1a over the pixel bytes of each row, as the record shows them.
uint64_t PixelChecksum(const uint8_t *rows, int height, size_t rowBytes, size_t step);

// The OCR engine handed out for the OCR request word; null when out of memory.
void *CreateOcrEngine();

} // namespace qvx_nnengine

#endif
