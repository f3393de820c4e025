/* Sample-by-sample combination of two images of equal size.
 *
 *   IL_CombineImages     dispatch: argument and size checks, then one worker
 *   IL_CombineMax, IL_CombineMin, IL_CombineDiffMask, IL_CombineInvDiff,
 *   IL_CombineAverage, IL_CombineAdd (IL_CombineAdd16),
 *   IL_CombineSubtract (IL_CombineSubtract16)          the seven operations
 *
 * Channels are read in red, green, blue order whatever the storage order,
 * rows in picture order. Types whose pixels are not whole bytes a channel
 * (1-bit, 4-bit, 16-bit packed colour) are refused: stepping them a byte a
 * channel would read past their rows.
 */
#include <algorithm>

#include "processing/proc_internal.h"
#include "zuvedezo/il_threshold.h"

using namespace zproc;

namespace {

bool ByteChannels(int t) { return t == IL_TYPE_GRAY8 || t == IL_TYPE_PAL8 || t == IL_TYPE_RGB24; }
bool WordChannels(int t) { return t == IL_TYPE_GRAY16 || t == IL_TYPE_RGB48; }

// Storage position of logical channel k (0 red) of an image with K channels.
inline int Pos(const IL_IMAGE_OBJECT *img, int K, int k) { return (K == 3 && (img->flags & kBgr)) ? 2 - k : k; }

// The result: the first image's size, resolution and flags, of `type`, with
// the palette of the input that has that type.
IL_IMAGE NewResult(IL_IMAGE a, IL_IMAGE b, int type) {
    const IL_IMAGE p = Type(a) == type ? a : b;
    const IL_RGBQUAD *pal = type == IL_TYPE_PAL8 ? p->block->palette : nullptr;
    IL_IMAGE r = IL_CreateImageFromBuffer(nullptr, type, pal, Width(a), 0, Height(a), a->block->xres, a->block->xres,
                                          (a->flags & kBgr) != 0, (a->flags & kBottomUp) != 0, a->flags & ~kHandover, 0);
    if (r && pal) std::memcpy(r->block->palette, pal, sizeof p->block->palette);
    return r;
}

// Walks both images with per-channel samples of type T; f(first, second) -> result sample.
// A one-channel input meets every channel of a three-channel one.
template <class T, class F>
int Walk(IL_IMAGE a, IL_IMAGE b, int type, IL_IMAGE *out, F f) {
    Image r(NewResult(a, b, type));
    if (!r) return IL_ERR_FAIL;
    const int Ka = IL_ChannelCount(a), Kb = IL_ChannelCount(b), Kr = IL_ChannelCount(r.get());
    const int K = std::max(Ka, Kb);
    const uint32_t w = Width(a), h = Height(a);
    int pa[3], pb[3], pr[3];
    for (int k = 0; k < 3; ++k) {
        pa[k] = Ka == 1 ? 0 : Pos(a, Ka, k);
        pb[k] = Kb == 1 ? 0 : Pos(b, Kb, k);
        pr[k] = Kr == 1 ? 0 : Pos(r.get(), Kr, k);
    }
    // Samples in the same places in all three: each row is one run of samples.
    const bool flat = Ka == Kb && Kb == Kr && pa[0] == pb[0] && pb[0] == pr[0] && pa[2] == pb[2] && pb[2] == pr[2];
    for (uint32_t y = 0; y < h; ++y) {
        const T *sa = reinterpret_cast<const T *>(IL_Row(a, y));
        const T *sb = reinterpret_cast<const T *>(IL_Row(b, y));
        T *d = reinterpret_cast<T *>(IL_Row(r.get(), y));
        if (flat) {
            for (size_t i = 0, n = size_t(w) * size_t(Ka); i < n; ++i) d[i] = T(f(int(sa[i]), int(sb[i])));
            continue;
        }
        for (uint32_t x = 0; x < w; ++x, sa += Ka, sb += Kb, d += Kr)
            for (int k = 0; k < K; ++k) d[pr[k]] = T(f(int(sa[pa[k]]), int(sb[pb[k]])));
    }
    *out = r.release();
    return IL_OK;
}

template <class F>
int WalkSamples(IL_IMAGE a, IL_IMAGE b, IL_IMAGE *out, F f) {
    return WordChannels(Type(a)) ? Walk<uint16_t>(a, b, Type(a), out, [&](int u, int v) { return f(u, v, 65535); })
                                 : Walk<uint8_t>(a, b, Type(a), out, [&](int u, int v) { return f(u, v, 255); });
}

// Maximum and minimum: byte-channel types, gray and colour mixed, or two 16-bit gray images.
int MaxMinTypes(IL_IMAGE a, IL_IMAGE b, int *type) {
    const int ta = Type(a), tb = Type(b);
    if (ta == IL_TYPE_GRAY16 && tb == IL_TYPE_GRAY16) {
        *type = ta;
        return IL_OK;
    }
    if (!ByteChannels(ta) || !ByteChannels(tb)) return IL_ERR_MEMORY;
    *type = std::max(ta, tb);
    return IL_OK;
}

int IL_CombineMax(IL_IMAGE a, IL_IMAGE b, IL_IMAGE *out) {
    int t = 0;
    if (const int rc = MaxMinTypes(a, b, &t)) return rc;
    auto f = [](int u, int v) { return std::max(u, v); };
    return t == IL_TYPE_GRAY16 ? Walk<uint16_t>(a, b, t, out, f) : Walk<uint8_t>(a, b, t, out, f);
}

int IL_CombineMin(IL_IMAGE a, IL_IMAGE b, IL_IMAGE *out) {
    int t = 0;
    if (const int rc = MaxMinTypes(a, b, &t)) return rc;
    auto f = [](int u, int v) { return std::min(u, v); };
    return t == IL_TYPE_GRAY16 ? Walk<uint16_t>(a, b, t, out, f) : Walk<uint8_t>(a, b, t, out, f);
}

int IL_CombineDiffMask(IL_IMAGE a, IL_IMAGE b, IL_IMAGE *out) {
    if (!ByteChannels(Type(a))) return IL_ERR_MEMORY;
    Image r(NewResult(a, b, IL_TYPE_GRAY8));
    if (!r) return IL_ERR_FAIL;
    const int K = IL_ChannelCount(a);
    for (uint32_t y = 0; y < Height(a); ++y) {
        const uint8_t *sa = IL_Row(a, y), *sb = IL_Row(b, y);
        uint8_t *d = IL_Row(r.get(), y);
        for (uint32_t x = 0; x < Width(a); ++x, sa += K, sb += K) d[x] = std::memcmp(sa, sb, size_t(K)) ? 255 : 0;
    }
    *out = r.release();
    return IL_OK;
}

int IL_CombineInvDiff(IL_IMAGE a, IL_IMAGE b, IL_IMAGE *out) {
    return WalkSamples(a, b, out, [](int u, int v, int top) { return top - std::max(0, u - v); });
}

int IL_CombineAverage(IL_IMAGE a, IL_IMAGE b, IL_IMAGE *out) {
    return WalkSamples(a, b, out, [](int u, int v, int) { return int((u + v) * 0.5 + 0.5); });
}

int IL_CombineAdd16(IL_IMAGE a, IL_IMAGE b, IL_IMAGE *out) {
    return Walk<uint16_t>(a, b, Type(a), out, [](int u, int v) { return std::min(65535, u + v); });
}

int IL_CombineAdd(IL_IMAGE a, IL_IMAGE b, IL_IMAGE *out) {
    if (WordChannels(Type(a))) return IL_CombineAdd16(a, b, out);
    return Walk<uint8_t>(a, b, Type(a), out, [](int u, int v) { return std::min(255, u + v); });
}

int IL_CombineSubtract16(IL_IMAGE a, IL_IMAGE b, IL_IMAGE *out) {
    return Walk<uint16_t>(a, b, Type(a), out, [](int u, int v) { return std::max(0, u - v); });
}

int IL_CombineSubtract(IL_IMAGE a, IL_IMAGE b, IL_IMAGE *out) {
    if (WordChannels(Type(a))) return IL_CombineSubtract16(a, b, out);
    return Walk<uint8_t>(a, b, Type(a), out, [](int u, int v) { return std::max(0, u - v); });
}

}  // namespace

IL_API int IL_CombineImages(IL_IMAGE a, IL_IMAGE b, IL_IMAGE *out, uint32_t operation) {
    if (!Valid(a) || !Valid(b) || !out || *out) return IL_ERR_PARAM;
    if (Width(a) != Width(b) || Height(a) != Height(b)) return IL_ERR_MEMORY;
    if (operation > 6) return IL_ERR_PARAM;
    if (operation == 0) return IL_CombineMax(a, b, out);
    if (operation == 1) return IL_CombineMin(a, b, out);
    // The remaining operations need equal types and row orders.
    if (Type(a) != Type(b) || ((a->flags ^ b->flags) & kBottomUp)) return IL_ERR_MEMORY;
    if (!ByteChannels(Type(a)) && !WordChannels(Type(a))) return IL_ERR_MEMORY;
    switch (operation) {
        case 2: return IL_CombineDiffMask(a, b, out);
        case 3: return IL_CombineInvDiff(a, b, out);
        case 4: return IL_CombineAverage(a, b, out);
        case 5: return IL_CombineAdd(a, b, out);
        default: return IL_CombineSubtract(a, b, out);
    }
}
