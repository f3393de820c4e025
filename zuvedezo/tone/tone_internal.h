// Small services of the tone and colour sources: image guards, stored rows,
// whole copies and owning handles.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_convert.h"
#include "zuvedezo/il_record.h"
#include "zuvedezo/il_tone.h"

namespace ztone {

inline bool Valid(const IL_IMAGE_OBJECT *img) { return img && img->block && img->block->type <= 8; }
inline int Type(const IL_IMAGE_OBJECT *img) { return int(img->block->type); }
inline uint32_t Width(const IL_IMAGE_OBJECT *img) { return img->block->width; }
inline uint32_t Height(const IL_IMAGE_OBJECT *img) { return img->block->height; }
inline uint8_t *Stored(const IL_IMAGE_OBJECT *img, uint32_t r) {
    return img->block->rows + size_t(r) * img->block->stride;
}
inline bool Wide(int type) { return type == IL_TYPE_GRAY16 || type == IL_TYPE_RGB48; }
inline bool Bgr(const IL_IMAGE_OBJECT *img) { return img->flags & IL_FLAG_BGR; }
// Memory position of channel k (0 red, 1 green, 2 blue) of a colour pixel.
inline int Pos(const IL_IMAGE_OBJECT *img, int k) { return Bgr(img) ? 2 - k : k; }

inline void FreeIfHanded(IL_IMAGE img) {
    if (img && (img->flags & IL_FLAG_HANDOVER)) IL_FreeImage(img);
}

struct ImageFree {
    void operator()(IL_IMAGE_OBJECT *p) const { IL_FreeImage(p); }
};
using Image = std::unique_ptr<IL_IMAGE_OBJECT, ImageFree>;

// Whole copy through IL_CopyRect: a handed-over input becomes the copy itself.
inline IL_IMAGE WholeCopy(IL_IMAGE img, uint32_t tag = 0) { return IL_CopyRect(img, nullptr, tag, nullptr, nullptr); }

// The usual argument checks of an operation with an out-parameter.
inline bool BadArgs(const IL_IMAGE_OBJECT *img, IL_IMAGE *out) { return !Valid(img) || !out || *out; }

// Sample tables owned by a LUT record, freed on scope exit.
struct LutGuard {
    IL_LUT lut{};
    ~LutGuard() { IL_FreeLUT(&lut); }
};

// One row of 8-bit samples through tables a, b, c (one per channel of K = 3,
// a alone for K = 1); d may be s.
void MapRow8(const uint8_t *a, const uint8_t *b, const uint8_t *c, int K, const uint8_t *s, uint8_t *d, uint32_t w);

// Replaces every sample of `img` in place through per-channel 8-bit tables
// (t[k] for channel k in red, green, blue order).
void MapSamples8(IL_IMAGE img, const uint8_t *const t[3]);
// The same for 16-bit samples.
void MapSamples16(IL_IMAGE img, const uint16_t *const t[3]);

}  // namespace ztone
