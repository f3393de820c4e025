/* Cash-slip and cheque field recognition through a named engine model.
 *
 *   IL_RecognizeCashField   the characters of one field, best class and the others by score
 *
 * Everything the engine answers is checked before it is read: the class count
 * against the labels, each output's element size, row step and shape, and
 * every box. The caller's image is never changed: rows are flipped or
 * reordered only in a detached tensor.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <numeric>
#include <string>
#include <vector>

#include "analysis/nn_binding.h"
#include "processing/proc_internal.h"
#include "zcommon/zcommon.h"
#include "zuvedezo/il_cashfield.h"
#include "zuvedezo/il_frame.h"

using namespace zproc;

namespace {

const char *const kModels[] = {"CashDuplicateDate", "CashDuplicateLetter", "CashDuplicateNumber",
                               "TWCheckNTD",        "TWCheckNTDChinese",   "CashTriplicateDate",
                               "CashTriplicateLetter", "CashTriplicateNumber"};

// Bounds of what the engine may claim before anything is read.
constexpr int64_t kMaxLabelBytes = 1 << 20, kMaxRows = 1 << 20, kMaxBytes = int64_t(1) << 31;

// Engine-side failures that are ours to answer, not the engine's codes.
constexpr int kUntrusted = IL_ERR_MEMORY;

// One character per label, each ended by a NUL; two NULs in a row are a NUL label.
bool ParseLabels(const std::wstring &text, std::vector<uint32_t> &labels) {
    std::wstring current;
    for (wchar_t c : text) {
        if (c != L'\0' || current.empty()) {
            current += c;
            continue;
        }
        if (current.size() != 1) return false;
        labels.push_back(uint32_t(current[0]));
        current.clear();
    }
    return current.empty();
}

struct Matrix {
    int32_t rows = 0, cols = 0, step = 0;
    const uint8_t *data = nullptr;
};

int ElementBytes(int32_t depth) {
    switch (depth) {
    case 0: case 1: return 1;
    case 2: case 3: case 7: return 2;
    case 4: case 5: return 4;
    default: return 0;
    }
}

// An output read as a matrix of 4-byte elements: 0, or an engine code to map,
// or kUntrusted (already an image-library code) through `mapped`.
int ReadMatrix(void *tensor, Matrix &m, bool &mapped) {
    m = Matrix{};
    mapped = false;
    if (!tensor) return -2;
    ilreg::NNTensorDesc d{};
    const void *data = nullptr;
    const int rc = ilreg::nn_call(tensor, znn::kTensorGetData, &d, 20, &data);
    if (rc == -5) return 0;  // no data: an empty matrix
    if (rc != 0) return rc;
    if (int64_t(d.channels) * ElementBytes(d.depth) != 4 || d.rows <= 0 || d.cols <= 0) return -9;
    if (int64_t(d.step) < int64_t(d.cols) * 4) return -1;
    mapped = true;
    if (!data || d.rows > kMaxRows || int64_t(d.rows) * d.step > kMaxBytes) return kUntrusted;
    mapped = false;
    m = {d.rows, d.cols, d.step, static_cast<const uint8_t *>(data)};
    return 0;
}

// Scores in descending order, a NaN as the lowest.
float Rank(float v) { return std::isnan(v) ? -INFINITY : v; }

struct Result {
    IL_CASHFIELD_RESULT *r = nullptr;
    ~Result() {
        if (r) {
            void *p = r;
            IL_FreeFormResult(&p);
        }
    }
};

int Recognize(void *engine, IL_IMAGE image, const char *const &name, IL_CASHFIELD_RESULT **ppResult) {
    const void *key = &name;  // 8 bytes holding the pointer to the model's name
    int32_t classes = 0;
    void *rawModel = nullptr;
    int rc = ilreg::nn_call(engine, znn::kEngineLoadModel, key, 8, &classes, &rawModel);
    znn::Tensor model(rawModel);  // released through its base like every engine object
    if (rc != 0) return znn::MapEngineCode(rc);
    if (!model) return kUntrusted;

    const char *text = nullptr;
    int32_t length = 0;
    rc = ilreg::nn_call(model.get(), znn::kModelGetLabels, &text, &length, 0);
    if (rc != 0) return znn::MapEngineCode(rc);
    if (length < 0 || length > kMaxLabelBytes || (length > 0 && !text)) return kUntrusted;
    std::vector<uint32_t> labels;
    if (!ParseLabels(Utf8ToWide(text, length), labels)) return kUntrusted;
    if (classes <= 0 || size_t(classes) != labels.size()) return kUntrusted;

    int32_t depth = 0, channels = 0;
    switch (Type(image)) {
    case IL_TYPE_GRAY8: channels = 1; break;
    case IL_TYPE_RGB24: channels = 3; break;
    case IL_TYPE_RGB48: depth = 2, channels = 3; break;
    default: return IL_ERR_UNSUPPORTED;
    }
    int code = 0;
    znn::Tensor in = znn::TensorOver(image, depth, channels, &code);
    if (!in) return znn::MapEngineCode(code);
    // The models take top-down rows, blue first; the caller's rows stay as they are.
    bool detached = false;
    if (image->flags & IL_FLAG_BOTTOMUP) {
        const int32_t flip = 0;
        if ((rc = ilreg::nn_call0(in.get(), znn::kTensorDetach)) != 0) return znn::MapEngineCode(rc);
        detached = true;
        if ((rc = ilreg::nn_call(in.get(), znn::kTensorFlip, &flip, 4, 0)) != 0) return znn::MapEngineCode(rc);
    }
    if (channels == 3 && !(image->flags & IL_FLAG_BGR)) {
        if (!detached && (rc = ilreg::nn_call0(in.get(), znn::kTensorDetach)) != 0) return znn::MapEngineCode(rc);
        struct {
            int32_t code;
            float unused;
        } swap{4, 0.0f};
        if ((rc = ilreg::nn_call(in.get(), znn::kTensorConvertColour, static_cast<const void *>(&swap), 8, 0)) != 0)
            return znn::MapEngineCode(rc);
    }

    void *rawBoxes = nullptr, *rawScores = nullptr;
    rc = ilreg::nn_call(engine, znn::kEngineRecognise, key, 8, in.get(), &rawBoxes, &rawScores);
    znn::Tensor boxes(rawBoxes), scores(rawScores);
    if (rc != 0) return znn::MapEngineCode(rc);
    Matrix b, s;
    bool mapped = false;
    if ((rc = ReadMatrix(boxes.get(), b, mapped)) != 0) return mapped ? rc : znn::MapEngineCode(rc);
    if ((rc = ReadMatrix(scores.get(), s, mapped)) != 0) return mapped ? rc : znn::MapEngineCode(rc);
    if (b.rows != s.rows || (b.data && b.cols != 4) || (s.data && s.cols != classes)) return kUntrusted;

    Result out;
    out.r = new (std::nothrow) IL_CASHFIELD_RESULT{};
    if (!out.r) return IL_ERR_FAIL;
    if (b.rows > 0) {
        out.r->pItems = new (std::nothrow) IL_CASHFIELD_ITEM[size_t(b.rows)]();
        if (!out.r->pItems) return IL_ERR_FAIL;
        out.r->count = b.rows;
    }
    std::vector<int32_t> order(static_cast<size_t>(classes));
    for (int32_t i = 0; i < b.rows; ++i) {
        int32_t v[4];
        std::memcpy(v, b.data + size_t(i) * size_t(b.step), sizeof v);
        if (v[2] <= 0 || v[3] <= 0 || int64_t(v[0]) + v[2] - 1 > INT32_MAX || int64_t(v[1]) + v[3] - 1 > INT32_MAX)
            return kUntrusted;
        std::vector<float> row(static_cast<size_t>(classes));
        std::memcpy(row.data(), s.data + size_t(i) * size_t(s.step), row.size() * sizeof(float));
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(),
                         [&](int32_t x, int32_t y) { return Rank(row[size_t(x)]) > Rank(row[size_t(y)]); });
        IL_CASHFIELD_ITEM &item = out.r->pItems[i];
        item.rcBox = {v[0], v[1], v[0] + v[2] - 1, v[1] + v[3] - 1};
        item.ch = labels[size_t(order[0])];
        item.fScore = row[size_t(order[0])];
        item.pAlternatives = new (std::nothrow) IL_CASHFIELD_ALTERNATIVE[size_t(classes - 1)]();
        if (!item.pAlternatives) return IL_ERR_FAIL;
        item.nAlternatives = classes - 1;
        for (int32_t k = 1; k < classes; ++k)
            item.pAlternatives[k - 1] = {labels[size_t(order[size_t(k)])], row[size_t(order[size_t(k)])], {}};
    }
    *ppResult = out.r;
    out.r = nullptr;
    return IL_OK;
}

}  // namespace

IL_API int IL_RecognizeCashField(IL_IMAGE image, IL_CASHFIELD_RESULT **ppResult, const IL_CASHFIELD_PARAM *pParam) {
    if (!Valid(image) || !ppResult || *ppResult || !pParam || pParam->uiSize != sizeof(IL_CASHFIELD_PARAM))
        return IL_ERR_PARAM;
    void *engine = ilreg::nn_engine();
    if (!engine) return IL_ERR_MEMORY;
    if (pParam->uiFieldKind == 0 || pParam->uiFieldKind > 8) return IL_ERR_PARAM;
    try {
        return Recognize(engine, image, kModels[pParam->uiFieldKind - 1], ppResult);
    } catch (...) {
        return IL_ERR_FAIL;
    }
}
