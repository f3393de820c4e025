/* Orientation operations of the engine stand-in.
 *
 *   ClassifyOrientation   position 4: class scores of one character image
 *   TransformImage        position 16: image-to-image transform (Otsu binarisation)
 *
 * There is no model: unscripted, classify answers "not supported" and
 * transform binarises its input at Otsu's level. With ROZAZOVA_SCRIPT, each
 * call takes the next line of its own word ("classify <key> <scores>",
 * "transform"), so tests choose exactly what the image library receives.
 */
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "nnengine.h"

namespace qvx_nnengine {
namespace {

uint8_t OtsuLevel(const TensorDesc &d, const uint8_t *rows) {
    uint64_t hist[256] = {};
    for (int32_t y = 0; y < d.rows; ++y) {
        const uint8_t *p = rows + size_t(y) * size_t(d.step);
        for (int32_t x = 0; x < d.cols; ++x) ++hist[p[x]];
    }
    const double total = double(d.rows) * double(d.cols);
    double sum = 0;
    for (int i = 0; i < 256; ++i) sum += double(i) * double(hist[i]);
    double below = 0, sumBelow = 0, best = -1;
    int level = 128;
    for (int t = 0; t < 256; ++t) {
        below += double(hist[t]);
        if (below == 0) continue;
        const double above = total - below;
        if (above == 0) break;
        sumBelow += double(t) * double(hist[t]);
        const double m0 = sumBelow / below, m1 = (sum - sumBelow) / above;
        const double between = below * above * (m0 - m1) * (m0 - m1);
        if (between > best) {
            best = between;
            level = t;
        }
    }
    return uint8_t(level);
}

// A scripted description over the answer's data (the data stays as it is).
void *Shaped(void *t, const ScriptLine &s) {
    if (t && s.shaped) ReshapeTensor(t, s.shape);
    return t;
}

}  // namespace

long ClassifyOrientation(const void *key, int size, void *input, void **out) {
    TensorDesc d{};
    const uint8_t *rows = nullptr;
    if (!key || size != 4 || !out || !TensorOf(input, &d, &rows)) return NN_INVALID;
    if (d.depth != 0 || d.channels != 1) return NN_INVALID;
    int32_t k;
    std::memcpy(&k, key, 4);
    char detail[16];
    std::snprintf(detail, sizeof detail, "%d", k);
    RecordOperation("classify", detail, input);
    ScriptLine s;
    const int state = ScriptState("classify", s);
    if (state == 0) return NN_NOT_SUPPORTED;  // no model behind the keys
    void *t = nullptr;
    if (state == 2) {
        t = NewFloatTensor({}, 1, 0);
    } else if (s.kind == ScriptLine::Fail) {
        return s.code;
    } else if (s.kind == ScriptLine::NoData) {
        t = NewUnreadableTensor();
    } else if (s.key >= 0 && s.key != k) {
        return NN_INVALID;  // the script expected another classifier
    } else {
        const int n = int(s.values.size());
        t = Shaped(NewFloatTensor(std::move(s.values), 1, n), s);
    }
    if (!t) return NN_FAIL;
    *out = t;
    return NN_OK;
}

long TransformImage(void *input, void **out) {
    TensorDesc d{};
    const uint8_t *rows = nullptr;
    if (!out || !TensorOf(input, &d, &rows)) return NN_INVALID;
    if (d.depth != 0 || d.channels != 1) return NN_INVALID;
    RecordOperation("transform", "", input);
    ScriptLine s;
    if (ScriptState("transform", s) == 1) {
        if (s.kind == ScriptLine::Fail) return s.code;
        if (s.kind == ScriptLine::NoData) {
            void *t = NewUnreadableTensor();
            if (!t) return NN_FAIL;
            *out = t;
            return NN_OK;
        }
    }
    const uint8_t level = OtsuLevel(d, rows);
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(size_t(d.rows) * size_t(d.cols));
    } catch (...) {
        return NN_FAIL;
    }
    for (int32_t y = 0; y < d.rows; ++y) {
        const uint8_t *p = rows + size_t(y) * size_t(d.step);
        uint8_t *q = bytes.data() + size_t(y) * size_t(d.cols);
        for (int32_t x = 0; x < d.cols; ++x) q[x] = p[x] > level ? 255 : 0;
    }
    void *t = Shaped(NewByteTensor(std::move(bytes), {d.rows, d.cols, d.cols, 0, 1}), s);
    if (!t) return NN_FAIL;
    *out = t;
    return NN_OK;
}

}  // namespace qvx_nnengine
