/* Images from packed YUV 4:2:2 camera frames.
 *
 *   IL_YUV422ToBuffer    frame rows -> gray or RGB rows (lookup tables)
 *   IL_ImageFromFrame    frame record -> image of the target type
 */
#include <cstdlib>
#include <cstring>

#include "processing/proc_internal.h"
#include "zuvedezo/il_convert.h"
#include "zuvedezo/il_frame.h"
#include "zuvedezo/il_record.h"

using namespace zproc;

namespace {

// Byte positions of first luma, U, second luma, V in a 4-byte group.
constexpr int kPos[4][4] = {{0, 1, 2, 3}, {0, 3, 2, 1}, {1, 0, 3, 2}, {1, 2, 3, 0}};

struct Coefficients {
    double kr, kgu, kgv, kb;
};
constexpr Coefficients kMatrix[2] = {{1.596, -0.391, -0.813, 2.018}, {1.793, -0.213, -0.534, 2.115}};

// Integer parts precomputed once per matrix; the green term depends on both
// chroma values, so it is a full 64 Ki table (kept as int16).
struct Tables {
    int16_t y[256], r[256], b[256];
    int16_t g[65536];
    explicit Tables(const Coefficients &c) {
        for (int i = 0; i < 256; ++i) {
            y[i] = int16_t(int((i - 16) * 1.164));
            r[i] = int16_t(int(c.kr * (i - 128)));
            b[i] = int16_t(int(c.kb * (i - 128)));
        }
        for (int u = 0; u < 256; ++u)
            for (int v = 0; v < 256; ++v) g[u << 8 | v] = int16_t(int(c.kgu * (u - 128) + c.kgv * (v - 128)));
    }
};

const Tables &TablesFor(int matrix) {
    static const Tables t601(kMatrix[0]);
    static const Tables t709(kMatrix[1]);
    return matrix ? t709 : t601;
}

inline uint8_t Clamp(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

template <int Order>
void ColourRow(const uint8_t *src, uint8_t *dst, int width, const Tables &t) {
    constexpr int Y0 = kPos[Order][0], U = kPos[Order][1], Y1 = kPos[Order][2], V = kPos[Order][3];
    const int pairs = width / 2;
    for (int i = 0; i < pairs; ++i, src += 4, dst += 6) {
        const int r = t.r[src[V]], g = t.g[src[U] << 8 | src[V]], b = t.b[src[U]];
        const int y0 = t.y[src[Y0]], y1 = t.y[src[Y1]];
        dst[0] = Clamp(y0 + r);
        dst[1] = Clamp(y0 + g);
        dst[2] = Clamp(y0 + b);
        dst[3] = Clamp(y1 + r);
        dst[4] = Clamp(y1 + g);
        dst[5] = Clamp(y1 + b);
    }
}

void ConvertRow(const uint8_t *src, uint8_t *dst, int order, int gray, int width, const Tables &t) {
    const int *pos = kPos[order];
    const int pairs = width / 2;
    if (gray) {
        for (int i = 0; i < pairs; ++i) {
            dst[2 * i] = src[4 * i + pos[0]];
            dst[2 * i + 1] = src[4 * i + pos[2]];
        }
    } else {
        switch (order) {
        case 0: ColourRow<0>(src, dst, width, t); break;
        case 1: ColourRow<1>(src, dst, width, t); break;
        case 2: ColourRow<2>(src, dst, width, t); break;
        default: ColourRow<3>(src, dst, width, t); break;
        }
    }
    if (width & 1) {
        // The last pixel of an odd row has only two bytes in the row: the
        // missing ones count as neutral chroma rather than read past it.
        uint8_t q[4] = {128, 128, 128, 128};
        std::memcpy(q, src + 4 * pairs, 2);
        uint8_t px[6];
        if (gray) {
            dst[width - 1] = q[pos[0]];
        } else {
            ConvertRow(q, px, order, 0, 2, t);
            std::memcpy(dst + 3 * (width - 1), px, 3);
        }
    }
}

}  // namespace

IL_API int IL_YUV422ToBuffer(const uint8_t *frame, uint8_t **buffer, int32_t byte_order, int32_t matrix,
                             int32_t gray, int32_t width, int32_t row_bytes, int32_t height) {
    if (!frame || !buffer || *buffer || (matrix != 0 && matrix != 1)) return IL_ERR_PARAM;
    if (byte_order < 0 || byte_order > 3 || width <= 0 || height <= 0) return IL_ERR_PARAM;
    if (uint64_t(row_bytes) < uint64_t(width) * (gray ? 1 : 3) || row_bytes <= 0) return IL_ERR_PARAM;
    const uint64_t total = uint64_t(row_bytes) * uint64_t(height);
    if (total > 0x7FFFFFFFull) return IL_ERR_FAIL;
    auto *out = static_cast<uint8_t *>(std::malloc(size_t(total)));
    if (!out) return IL_ERR_FAIL;
    const Tables &t = TablesFor(matrix);
    const size_t src_stride = size_t(width) * 2;
    for (int32_t y = 0; y < height; ++y)
        ConvertRow(frame + src_stride * size_t(y), out + size_t(row_bytes) * size_t(y), byte_order, gray, width, t);
    *buffer = out;
    return IL_OK;
}

IL_API int IL_ImageFromFrame(const IL_FRAME_INFO *info, IL_FRAME_RESULT *result) {
    if (!info || !result || result->image || !info->frame || !info->frame->data) return IL_ERR_PARAM;
    const int target = info->targetType;
    if (info->width <= 0 || info->height <= 0 || info->xdpi <= 0 || info->ydpi <= 0) return IL_ERR_PARAM;
    if (target != 0 && target != 3 && target != 6 && target != 8) return IL_ERR_PARAM;
    if (info->byteOrder < 0 || info->byteOrder > 3) return IL_ERR_PARAM;
    const bool gray = target == 0 || target == 3;
    const uint64_t row = uint64_t(info->width) * (gray ? 1 : 3);
    if (row > 0x7FFFFFFF) return IL_ERR_PARAM;
    uint8_t *buf = nullptr;
    if (int rc = IL_YUV422ToBuffer(info->frame->data, &buf, info->byteOrder, info->matrix, gray, info->width,
                                   int32_t(row), info->height))
        return rc;
    const int made = gray ? IL_TYPE_GRAY8 : IL_TYPE_RGB24;
    IL_IMAGE img = IL_CreateImageFromBuffer(buf, made, nullptr, uint32_t(info->width), uint32_t(row),
                                            uint32_t(info->height), uint32_t(info->xdpi), uint32_t(info->ydpi), 0, 0,
                                            IL_FLAG_PAD4, 0);
    std::free(buf);
    if (!img) return IL_ERR_MEMORY;
    Cleared(img);
    if (target == made) {
        result->image = img;
        return IL_OK;
    }
    IL_GRAY_PARAM gp = {3, 128, 0};
    IL_CONVERT_OPTIONS opt = {img->flags & ~kHandover, &gp};
    img->flags |= kHandover;
    IL_IMAGE conv = Cleared(IL_Convert(img, target, &opt, 0, nullptr, nullptr));
    if (!conv) return IL_ERR_PARAM;
    result->image = conv;
    return IL_OK;
}
