/* Neural engine binding: score vectors, the image transform and the
 * document direction.
 *
 *   IL_NNReadFloatOutput     one row of float scores out of an engine tensor
 *   IL_NNImageTransform      8-bit gray image from the engine's transform
 *   IL_NNDetectOrientation   document boxes, anchors and marks with their direction
 *   znn::Classify            the orientation classifier on one character image
 */
#include "analysis/nn_binding.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "processing/proc_internal.h"
#include "zuvedezo/il_convert.h"
#include "zuvedezo/il_orient.h"

using namespace zproc;

namespace {

constexpr double kPi = 3.14159265358979323846;
// Bounds of what an engine output may claim before it is read.
constexpr int64_t kMaxSide = 1 << 20, kMaxBytes = int64_t(1) << 31, kMaxScores = 1 << 16;

// Clears both outputs before the call, so a failed read leaves a zeroed descriptor and a null
// pointer. The 20 is the descriptor's size, five 32-bit fields. The pointer is read in place, so
// callers keep the tensor alive until they have copied what they need.
bool ReadData(void *tensor, ilreg::NNTensorDesc &desc, const void *&data) {
    desc = {};
    data = nullptr;
    return tensor && ilreg::nn_call(tensor, znn::kTensorGetData, &desc, 20, &data) == 0 && data;
}

// An 8-bit one-channel output whose rows lie within what it claims.
bool PlainBytes(const ilreg::NNTensorDesc &d) {
    if (d.depth != 0 || d.channels != 1) return false;
    if (d.rows <= 0 || d.cols <= 0 || d.rows > kMaxSide || d.cols > kMaxSide) return false;
    // A step may exceed the width because of padding, but a smaller one would make rows overlap.
    // The product is taken in 64 bits: 1048576 rows of step 4096 make 2^32, which would wrap to 0
    // in 32 bits and pass.
    return d.step >= d.cols && int64_t(d.step) * d.rows <= kMaxBytes;
}

IL_IMAGE ConvertLike(IL_IMAGE image, int type) {
    IL_CONVERT_OPTIONS opt{image->flags & (IL_FLAG_PAD4 | IL_FLAG_BGR | IL_FLAG_BOTTOMUP), nullptr};
    KeepInput keep(image);
    return Cleared(IL_Convert(image, type, &opt, 0, nullptr, nullptr));
}

// (0, 0) stands for no point, which is how a zeroed record starts out.
bool Present(const IL_POINT32 &p) { return p.x != 0 || p.y != 0; }

}  // namespace

namespace znn {

// Starts *code at -2, so a missing engine or an invalid image reports the same code as a bad
// parameter. A call that succeeds without giving a tensor reports -1. The tensor is described over
// the image's own rows, so cols counts pixels while step is the stride in bytes.
Tensor TensorOver(const IL_IMAGE_OBJECT *image, int32_t depth, int32_t channels, int *code) {
    void *engine = ilreg::nn_engine();
    if (code) *code = -2;
    if (!engine || !Valid(image)) return Tensor();
    const IL_IMAGE_BLOCK *b = image->block;
    ilreg::NNTensorDesc d{int32_t(b->height), int32_t(b->width), int32_t(b->stride), depth, channels};
    void *raw = nullptr;
    const int rc = ilreg::nn_call(engine, kEngineCreateTensor, static_cast<const void *>(&d), 20,
                                  static_cast<const void *>(b->rows), 0, &raw);
    if (code) *code = rc != 0 ? rc : raw ? 0 : -1;
    if (rc != 0) {
        // A failing call may still have written a tensor. It has no owner yet, so it is released
        // here.
        if (raw) TensorRelease()(raw);
        return Tensor();
    }
    return Tensor(raw);
}

// Also fits the codes TensorOver sets itself: its -2 becomes IL_ERR_PARAM, and its -1 falls to the
// default, IL_ERR_MEMORY.
int MapEngineCode(long code) {
    switch (code) {
    case -9: return IL_ERR_UNSUPPORTED;
    case -8: return IL_ERR_OPEN;
    case -7: return IL_ERR_UNKNOWN_FORMAT;
    case -4: return IL_ERR_VERSION;
    case -3: return IL_ERR_FAIL;
    case -2: return IL_ERR_PARAM;
    case 0: return IL_OK;
    case 1: return -6;
    default: return IL_ERR_MEMORY;  // -6, -5, -1 and codes outside the table
    }
}

int Classify(const IL_IMAGE_OBJECT *gray, int32_t key, std::vector<float> &scores) {
    scores.clear();
    void *engine = ilreg::nn_engine();
    if (!engine) return IL_ERR_PARAM;
    Tensor in = TensorOver(gray, 0, 1);
    if (!in) return IL_ERR_MEMORY;
    void *raw = nullptr;
    const int rc = ilreg::nn_call(engine, kEngineClassify, static_cast<const void *>(&key), 4, in.get(), &raw);
    // Takes ownership before rc is looked at, so a tensor handed back by a failing call is
    // released too.
    Tensor out(raw);
    if (rc != 0 || !out) return IL_ERR_MEMORY;
    scores = IL_NNReadFloatOutput(out.get());
    return IL_OK;
}

}  // namespace znn

std::vector<float> IL_NNReadFloatOutput(void *tensor) {
    std::vector<float> v;
    ilreg::NNTensorDesc d{};
    const void *data = nullptr;
    if (!ReadData(tensor, d, data)) return v;
    if (d.rows != 1 || d.cols < 0 || d.cols > kMaxScores || d.depth != 5 || d.channels != 1) return v;
    // No exception leaves this function: running out of memory gives the same empty vector as an
    // unsuitable tensor, so callers have one case to test.
    try {
        const float *f = static_cast<const float *>(data);
        v.assign(f, f + d.cols);
    } catch (...) {
        v.clear();
    }
    return v;
}

IL_API int IL_NNImageTransform(IL_IMAGE image, IL_IMAGE *out) {
    void *engine = ilreg::nn_engine();
    // *out must be null on entry; otherwise the pointer to an image the caller still holds would
    // be overwritten.
    if (!engine || !Valid(image) || !out || *out) return IL_ERR_PARAM;
    try {
        Image gray(Type(image) == IL_TYPE_GRAY8 ? CopyOf(image) : ConvertLike(image, IL_TYPE_GRAY8));
        if (!gray) return IL_ERR_FAIL;
        znn::Tensor in = znn::TensorOver(gray.get(), 0, 1);
        if (!in) return IL_ERR_MEMORY;
        void *raw = nullptr;
        const int rc = ilreg::nn_call(engine, znn::kEngineTransform, in.get(), &raw);
        znn::Tensor result(raw);
        if (rc != 0 || !result) return IL_ERR_MEMORY;
        ilreg::NNTensorDesc d{};
        const void *data = nullptr;
        if (!ReadData(result.get(), d, data) || !PlainBytes(d)) return IL_ERR_MEMORY;
        // The transform's rows come in the working copy's stored order: keep that order.
        Image res(NewImage(IL_TYPE_GRAY8, nullptr, uint32_t(d.cols), uint32_t(d.rows), image->block->xres,
                           image->block->yres, gray->flags & IL_FLAG_BOTTOMUP, 0));
        if (!res) return IL_ERR_FAIL;
        const uint8_t *src = static_cast<const uint8_t *>(data);
        // Copies row by row because the tensor's step and the new image's stride can differ.
        // PlainBytes has already made sure that each source row holds at least cols bytes. The
        // source belongs to result, which lives until the function returns.
        for (int32_t y = 0; y < d.rows; ++y)
            std::memcpy(StoredRow(res.get(), uint32_t(y)), src + size_t(y) * size_t(d.step), size_t(d.cols));
        *out = res.release();
        return IL_OK;
    } catch (...) {
        return IL_ERR_FAIL;
    }
}

// Runs the detector on a 24-bit image, sorts its output into boxes, anchors and marks by class,
// then gives each box the points inside it and an angle. Detector data of an unexpected layout is
// not read and yields zero records with IL_OK; only missing data yields IL_ERR_NOT_FOUND.
IL_API int IL_NNDetectOrientation(IL_IMAGE image, IL_NN_ORIENT_RESULT *result) {
    void *engine = ilreg::nn_engine();
    if (!engine || !Valid(image) || !result) return IL_ERR_PARAM;
    try {
        Image converted;
        IL_IMAGE colour = image;
        if (Type(image) != IL_TYPE_RGB24) {
            converted.reset(ConvertLike(image, IL_TYPE_RGB24));
            if (!converted) return IL_ERR_FAIL;
            colour = converted.get();
        }
        if (colour->flags & IL_FLAG_BGR) {
            const int rc = IL_FlipInPlace(colour, 1, 0);
            if (rc != IL_OK) return rc;
        }
        znn::Tensor in = znn::TensorOver(colour, 0, 3);
        if (!in) return IL_ERR_UNSUPPORTED;
        void *raw = nullptr;
        const int rc = ilreg::nn_call(engine, znn::kEngineDetect, in.get(), &raw, 0);
        znn::Tensor det(raw);
        if (rc != 0 || !det) return IL_ERR_MEMORY;
        ilreg::NNTensorDesc d{};
        const void *data = nullptr;
        if (!ReadData(det.get(), d, data)) return IL_ERR_NOT_FOUND;
        std::vector<IL_RECT> boxes;
        std::vector<IL_POINT32> anchors, marks;
        // Only float rows within what the output claims are read.
        if (d.depth == 5 && d.channels == 1 && d.rows >= 0 && d.cols >= 0 && d.rows <= kMaxSide &&
            d.cols <= kMaxSide && int64_t(d.step) >= int64_t(d.cols) * 4 &&
            int64_t(d.rows) * d.cols <= kMaxBytes / 4) {
            // Flattens the rows without their padding, so the loop below takes six values at a
            // time wherever a row ends: 1 x 12 and 2 x 6 both give two detections.
            std::vector<int32_t> values;
            values.reserve(size_t(d.rows) * size_t(d.cols));
            for (int32_t r = 0; r < d.rows; ++r) {
                const float *f = reinterpret_cast<const float *>(static_cast<const uint8_t *>(data) +
                                                                 size_t(r) * size_t(d.step));
                for (int32_t c = 0; c < d.cols; ++c) {
                    const float v = f[c];
                    // Converting a NaN or an out-of-range float to int is undefined, so such
                    // values become 0. Others lose their fraction: 12.9 becomes 12.
                    values.push_back(std::isfinite(v) && std::fabs(v) < 2.0e9f ? int32_t(v) : 0);
                }
            }
            // Only complete groups of six count, and leftover values are dropped. The first five
            // are class, x, y, width and height; the sixth is not used.
            for (size_t i = 0; i + 6 <= values.size(); i += 6) {
                const int32_t cls = values[i], x = values[i + 1], y = values[i + 2], w = values[i + 3],
                              h = values[i + 4];
                if (cls == 0) {
                    boxes.push_back({x, y, int32_t(int64_t(x) + w), int32_t(int64_t(y) + h)});
                } else if (cls == 1 || cls == 2) {
                    // Anchors and marks are kept only as centre points: x = 10 with w = 5 gives 25
                    // / 2 = 12.
                    const IL_POINT32 p{int32_t((2 * int64_t(x) + w) / 2), int32_t((2 * int64_t(y) + h) / 2)};
                    (cls == 1 ? anchors : marks).push_back(p);
                }
            }
        }
        std::vector<IL_NN_ORIENT_RECORD> records;
        for (const IL_RECT &b : boxes) {
            IL_NN_ORIENT_RECORD rec{};
            rec.box = b;
            const auto inside = [&](const IL_POINT32 &p) {
                return b.left < p.x && p.x < b.right && b.top < p.y && p.y < b.bottom;
            };
            for (const IL_POINT32 &m : marks)
                if (inside(m)) {
                    rec.mark = m;
                    break;
                }
            int found = 0;
            for (const IL_POINT32 &a : anchors)
                if (inside(a) && found < 2) (found++ == 0 ? rec.anchorA : rec.anchorB) = a;
            const IL_POINT32 centre{int32_t((int64_t(b.left) + b.right) / 2), int32_t((int64_t(b.top) + b.bottom) / 2)};
            bool have = true;
            IL_POINT32 from{}, to{};
            // The direction runs from the midpoint of two anchors to the mark, or to the box
            // centre when there is no mark. Without both anchors it runs from the centre to the
            // mark. A lone anchor without a mark gives no direction.
            if (Present(rec.anchorA) && Present(rec.anchorB)) {
                from = {int32_t((int64_t(rec.anchorA.x) + rec.anchorB.x) / 2),
                        int32_t((int64_t(rec.anchorA.y) + rec.anchorB.y) / 2)};
                to = Present(rec.mark) ? rec.mark : centre;
            } else if (Present(rec.mark)) {
                from = centre;
                to = rec.mark;
            } else {
                have = false;
            }
            if (have) {
                // The fraction is cut off and negative angles are moved into 0 to 359: -45.7
                // becomes -45, then 315. That leaves -1 free to mean no direction.
                const double a = std::atan2(double(to.y) - from.y, double(to.x) - from.x) * 180.0 / kPi;
                rec.angle = double((int(a) + 360) % 360);
            } else {
                rec.angle = -1.0;
            }
            records.push_back(rec);
        }
        // At least one byte is requested, so a null pointer can only mean failure and records is
        // non-null even when count is 0. The result is filled in after the last step that can
        // fail, and the block passes to the caller.
        IL_NN_ORIENT_RECORD *block =
            static_cast<IL_NN_ORIENT_RECORD *>(std::malloc(records.empty() ? 1 : records.size() * sizeof records[0]));
        if (!block) return IL_ERR_FAIL;
        if (!records.empty()) std::memcpy(block, records.data(), records.size() * sizeof records[0]);
        result->count = int32_t(records.size());
        result->records = block;
        return IL_OK;
    } catch (...) {
        return IL_ERR_FAIL;
    }
}
