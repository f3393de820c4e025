/* Streaming convolution: the 3 x 3 and 5 x 5 kernels fed row by row.
 *
 *   IL_FilterStreamInit   takes the kernel, lays out the channels and makes the ring
 *   IL_FilterStreamRows   feeds rows and hands back finished rows, `half` rows behind
 *   IL_FilterStreamFree   releases the ring
 *
 * The ring holds the last `size` rows fed (row r in slot r % size). The top
 * and bottom `half` rows and the first and last `half` pixels of each row
 * pass unchanged, as in the whole-image convolution.
 */
#include <cstdlib>

#include "processing/proc_internal.h"

namespace {

// Sum / divisor rounded to the nearest in 1/128 steps, clamped.
template <int Max, int64_t Limit>
inline uint32_t Finish(int64_t S, int32_t divisor) {
    if (S < 1) return 0;
    const int64_t T = S * 128 / divisor;
    if (T < 0) return 0;
    return T > Limit ? uint32_t(Max) : uint32_t((T + 64) / 128);
}

template <class T>
void FilterRow(const IL_FILTER_STREAM *st, const uint8_t *const *rows, uint8_t *dst_row) {
    const T *src[5];
    for (uint32_t r = 0; r < st->size; ++r) src[r] = reinterpret_cast<const T *>(rows[r]);
    T *dst = reinterpret_cast<T *>(dst_row);
    const int32_t *k = st->kernel.coeff;
    const int32_t div = st->kernel.divisor;
    const int C = int(st->channels);
    const uint32_t first = st->edgeSamples, end = st->edgeSamples + st->innerSamples;
    const T *mid = src[st->half];
    for (uint32_t i = 0; i < first; ++i) dst[i] = mid[i];
    const uint32_t total = st->width * st->channels;
    for (uint32_t i = end; i < total; ++i) dst[i] = mid[i];
    for (uint32_t i = first; i < end; ++i) {
        int64_t S = 0;
        if (st->size == 3) {
            for (int r = 0; r < 3; ++r) {
                const T *p = src[r] + i;
                S += int64_t(k[5 * r]) * p[-C] + int64_t(k[5 * r + 1]) * p[0] + int64_t(k[5 * r + 2]) * p[C];
            }
        } else {
            for (int r = 0; r < 5; ++r) {
                const T *p = src[r] + i;
                S += int64_t(k[5 * r]) * p[-2 * C] + int64_t(k[5 * r + 1]) * p[-C] + int64_t(k[5 * r + 2]) * p[0] +
                     int64_t(k[5 * r + 3]) * p[C] + int64_t(k[5 * r + 4]) * p[2 * C];
            }
        }
        dst[i] = sizeof(T) == 1 ? T(Finish<255, 32703>(S, div)) : T(Finish<65535, 8388543>(S, div));
    }
}

inline uint8_t *Slot(const IL_FILTER_STREAM *st, uint32_t image_row) {
    return st->ring + size_t(image_row % st->size) * st->stride;
}

}  // namespace

IL_API int IL_FilterStreamInit(IL_FILTER_STREAM *stream, void *kernel) {
    if (!stream) return IL_ERR_PARAM;
    IL_KERNEL k{};
    const uintptr_t number = reinterpret_cast<uintptr_t>(kernel);
    if (number <= 65535) {
        if (number > 5) return IL_ERR_PARAM;
        IL_InitFilterKernel(&k, number == 0 ? 6 : int(number));
    } else {
        k = *static_cast<const IL_KERNEL *>(kernel);
    }
    switch (stream->type) {
    case IL_TYPE_GRAY8: stream->channels = 1; stream->channelBytes = 1; break;
    case IL_TYPE_RGB24: stream->channels = 3; stream->channelBytes = 1; break;
    case IL_TYPE_GRAY16: stream->channels = 1; stream->channelBytes = 2; break;
    case IL_TYPE_RGB48: stream->channels = 3; stream->channelBytes = 2; break;
    default: return IL_ERR_UNSUPPORTED;
    }
    stream->size = k.sizeFlag == 0 ? 3 : 5;
    stream->half = k.sizeFlag == 0 ? 1 : 2;
    // Rows must fit the caller's stride; rows narrower than the kernel pass unchanged.
    if (uint64_t(stream->width) * stream->channels * stream->channelBytes > stream->stride) return IL_ERR_PARAM;
    stream->edgeSamples = stream->channels * stream->half;
    stream->innerSamples =
        stream->width > 2 * stream->half ? (stream->width - 2 * stream->half) * stream->channels : 0;
    if (k.divisor == 0) {
        int64_t sum = 0;
        for (uint32_t r = 0; r < stream->size; ++r)
            for (uint32_t c = 0; c < stream->size; ++c) sum += k.coeff[5 * r + c];
        // A kernel whose weights cancel out divides by 1.
        k.divisor = sum == 0 ? 1 : int32_t(sum);
        if (number > 65535) static_cast<IL_KERNEL *>(kernel)->divisor = k.divisor;
    }
    stream->ring = static_cast<uint8_t *>(std::calloc(stream->size, stream->stride ? stream->stride : 1));
    if (!stream->ring) return IL_ERR_FAIL;
    stream->ringWrite = stream->ring;
    stream->kernel = k;
    stream->rowsIn = stream->height;
    stream->rowsOut = stream->height;
    return IL_OK;
}

IL_API int IL_FilterStreamRows(IL_FILTER_STREAM *stream, uint8_t *buffer, uint32_t fed, uint32_t *count) {
    if (!stream || !count) return IL_ERR_PARAM;
    IL_FILTER_STREAM *st = stream;
    const uint32_t wanted = *count;
    *count = 0;
    if (!st->ring) return IL_OK;
    if (fed > st->rowsIn) fed = st->rowsIn;
    uint32_t cap = wanted > fed ? wanted : fed;
    if (cap > st->rowsOut) cap = st->rowsOut;
    if (cap && !buffer) return IL_ERR_PARAM;
    const size_t row_bytes = size_t(st->width) * st->channels * st->channelBytes;
    uint32_t delivered = 0;
    for (uint32_t i = 0; i < fed; ++i) {
        const uint32_t r = st->height - st->rowsIn;
        std::memcpy(Slot(st, r), buffer + size_t(i) * st->stride, row_bytes);
        st->ringWrite = Slot(st, r + 1);
        --st->rowsIn;
        if (r < st->half) {
            ++delivered;  // a top row: stays as fed
            --st->rowsOut;
        } else if (r + 1 >= st->size) {
            const uint8_t *rows[5];
            for (uint32_t k = 0; k < st->size; ++k) rows[k] = Slot(st, r + 1 - st->size + k);
            uint8_t *dst = buffer + size_t(delivered) * st->stride;
            if (st->channelBytes == 1)
                FilterRow<uint8_t>(st, rows, dst);
            else
                FilterRow<uint16_t>(st, rows, dst);
            ++delivered;
            --st->rowsOut;
        }
    }
    // All rows fed: the rows left in the ring are the unfiltered bottom rows.
    if (st->rowsIn == 0) {
        while (st->rowsOut > 0 && delivered < cap) {
            const uint32_t r = st->height - st->rowsOut;
            std::memcpy(buffer + size_t(delivered) * st->stride, Slot(st, r), row_bytes);
            ++delivered;
            --st->rowsOut;
        }
    }
    *count = delivered;
    return IL_OK;
}

IL_API void IL_FilterStreamFree(IL_FILTER_STREAM *stream) {
    if (!stream) return;
    std::free(stream->ring);
    stream->ring = nullptr;
    stream->ringWrite = nullptr;
}
