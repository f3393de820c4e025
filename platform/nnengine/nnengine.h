/* Neural engine stand-in: the engine and tensor objects handed out by
 * ZEQGetEngine, the symbol locator behind its detect operation, the script
 * and record shared by every operation, the orientation operations and the
 * OCR engine (ocr.cpp).
 *
 * Objects are C++ objects whose interface table positions are fixed: 0
 * releases the object; the engine creates tensors at 3, classifies at 4,
 * detects at 15, transforms at 16, loads cash-field models at 18, recognises
 * fields at 19 and classifies digits at 20; a tensor gives its data at 3, detaches
 * at 5, flips at 11 and converts colour at 12. Every other position answers
 * "not supported". */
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

// One scripted answer (ROZAZOVA_SCRIPT): values, a failure code, unreadable
// output, and optionally the description the output claims.
struct ScriptLine {
    enum Kind { Values, Fail, NoData } kind = Values;
    long code = NN_FAIL;
    int key = -1;  // classify: the key the line answers
    bool shaped = false;
    TensorDesc shape{};
    std::vector<float> values;
};

// The next line of operation `word`, parsed: 0 no script (or none of that
// word, except for detect), 1 a line, 2 the script's lines of that word are used up.
int ScriptState(const char *word, ScriptLine &out);
// One ROZAZOVA_RECORD line: the word, the detail, and the input tensor's shape
// and FNV-1a checksum when a tensor is given.
void RecordOperation(const char *word, const char *detail, const void *tensor);

// Tensors: the description and rows of a live tensor of this engine (false
// for anything else), and new tensors owning their data.
bool TensorOf(void *tensor, TensorDesc *desc, const uint8_t **bytes);
void *NewFloatTensor(std::vector<float> values, int rows, int cols);
void *NewByteTensor(std::vector<uint8_t> bytes, const TensorDesc &desc);
void *NewUnreadableTensor();
// Gives a tensor a description that need not match its data (scripted faults).
void ReshapeTensor(void *tensor, const TensorDesc &desc);
// Tensor operations on rows as described: code 0 reverses the rows, code 4
// swaps the first and third channel of every element.
long FlipRows(const TensorDesc &d, uint8_t *data, int32_t code);
long SwapChannels(const TensorDesc &d, uint8_t *data, int32_t code);

// Orientation operations (orient_ops.cpp): classify (engine position 4) and
// transform (position 16).
long ClassifyOrientation(const void *key, int size, void *input, void **out);
long TransformImage(void *input, void **out);
// Digit classifier (digit_ops.cpp): classify with a 16-byte key (position 20).
long ClassifyDigit(const void *key, int size, void *input, void **out);
// Cash-field models (cash_ops.cpp): load model (engine position 18: name-pointer
// key, class count, model) and recognise (position 19: box and score tensors).
class TessPool;
long LoadCashModel(const void *key, int size, int32_t *classes, void **model);
long RecogniseCash(TessPool &pool, const void *key, int size, void *input, void **boxes, void **scores);
// Releases a tensor of this engine (null is ignored).
void ReleaseTensor(void *tensor);

// The same script unparsed: the rest of the next line of `word`. False when
// no script is set or the operation has no line left.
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
