/* Digit classifier of the engine stand-in.
 *
 *   ClassifyDigit   position 20: ten scores for one code-line digit image
 *
 * Only the 16-byte key below selects it (the key the image library's
 * code-line reader sends); any other key is "not supported". Unscripted, the
 * digit is read by Tesseract's LSTM engine as a single character limited to
 * digits, an instance for each read, and its confidence is placed at its
 * index. With ROZAZOVA_SCRIPT a "classify16 <scores>" line answers instead.
 */
#include <tesseract/baseapi.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "nnengine.h"

namespace qvx_nnengine {
namespace {

constexpr unsigned char kDigitKey[16] = {'Q', 'V', 'X', '-', 'C', 'O', 'D', 'E', 'L', 'I', 'N', 'E', '-', 'D', '0', '9'};

// An engine of its own for each read: no thread-local or static engine
// objects, which a library loaded with dlopen would keep past its threads or
// destroy after Tesseract's own caches.
std::unique_ptr<tesseract::TessBaseAPI> NewApi() {
    std::unique_ptr<tesseract::TessBaseAPI> api(new (std::nothrow) tesseract::TessBaseAPI);
    if (!api || api->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) return nullptr;
    api->SetVariable("debug_file", "/dev/null");
    api->SetVariable("tessedit_char_whitelist", "0123456789");
    api->SetPageSegMode(tesseract::PSM_SINGLE_CHAR);
    return api;
}

// The digit read from an 8-bit gray glyph, framed in white so the engine sees margins.
bool ReadDigit(const TensorDesc &d, const uint8_t *rows, std::vector<float> &scores) {
    std::unique_ptr<tesseract::TessBaseAPI> held = NewApi();
    tesseract::TessBaseAPI *api = held.get();
    if (!api) return false;
    const int m = std::max(8, d.rows / 2), W = d.cols + 2 * m, H = d.rows + 2 * m;
    std::vector<uint8_t> framed(size_t(W) * size_t(H), 255);
    for (int y = 0; y < d.rows; ++y)
        std::memcpy(&framed[size_t(y + m) * size_t(W) + size_t(m)], rows + size_t(y) * size_t(d.step), size_t(d.cols));
    api->SetImage(framed.data(), W, H, 1, W);
    api->SetSourceResolution(300);
    std::unique_ptr<char[]> text(api->GetUTF8Text());
    const float conf = float(api->MeanTextConf()) / 100.0f;
    api->End();
    scores.assign(10, 0.0f);
    for (const char *p = text.get(); p && *p; ++p)
        if (*p >= '0' && *p <= '9') {
            scores[size_t(*p - '0')] = conf > 0 ? conf : 0.01f;
            break;
        }
    return true;
}

}  // namespace

long ClassifyDigit(const void *key, int size, void *input, void **out) {
    TensorDesc d{};
    const uint8_t *rows = nullptr;
    if (!key || !out || !TensorOf(input, &d, &rows)) return NN_INVALID;
    if (size != 16 || std::memcmp(key, kDigitKey, 16) != 0) return NN_NOT_SUPPORTED;
    if (d.depth != 0 || d.channels != 1) return NN_INVALID;
    RecordOperation("classify16", "", input);
    ScriptLine s;
    std::vector<float> scores;
    const int state = ScriptState("classify16", s);
    if (state == 1) {
        if (s.kind == ScriptLine::Fail) return s.code;
        if (s.kind == ScriptLine::NoData) {
            void *t = NewUnreadableTensor();
            if (!t) return NN_FAIL;
            *out = t;
            return NN_OK;
        }
        scores = std::move(s.values);
    } else {
        try {
            if (!ReadDigit(d, rows, scores)) return NN_FAIL;
        } catch (...) {
            return NN_FAIL;
        }
    }
    const int n = int(scores.size());
    void *t = NewFloatTensor(std::move(scores), 1, n);
    if (!t) return NN_FAIL;
    *out = t;
    return NN_OK;
}

}  // namespace qvx_nnengine
