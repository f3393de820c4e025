// Helpers shared by the processing sources: image guards, creation with
// checked sizes, plain (top-down, red-first) copies, gray copies and the
// registered-version query.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "zuvedezo/il_convert.h"
#include "zuvedezo/il_process.h"
#include "zuvedezo/il_record.h"
#include "zuvedezo/il_threshold.h"
#include "record/il_units.h"

namespace zproc {

constexpr uint32_t kHandover = IL_FLAG_HANDOVER;
constexpr uint32_t kBottomUp = IL_FLAG_BOTTOMUP;
constexpr uint32_t kBgr = IL_FLAG_BGR;

inline bool Valid(const IL_IMAGE_OBJECT *img) { return img && img->block && img->block->type <= 8; }
inline int Type(const IL_IMAGE_OBJECT *img) { return int(img->block->type); }
inline uint32_t Width(const IL_IMAGE_OBJECT *img) { return img->block->width; }
inline uint32_t Height(const IL_IMAGE_OBJECT *img) { return img->block->height; }
inline uint8_t *StoredRow(const IL_IMAGE_OBJECT *img, uint32_t r) {
    return img->block->rows + size_t(r) * img->block->stride;
}
inline IL_IMAGE Cleared(IL_IMAGE img) {
    if (img) img->flags &= ~kHandover;
    return img;
}

struct ImageFree {
    void operator()(IL_IMAGE_OBJECT *p) const { IL_FreeImage(p); }
};
using Image = std::unique_ptr<IL_IMAGE_OBJECT, ImageFree>;

// Clears the hand-over flag of a caller's image while helpers copy it, so no
// helper consumes it; restores the flag afterwards.
class KeepInput {
public:
    explicit KeepInput(IL_IMAGE img) : img_(img), had_(img && (img->flags & kHandover)) {
        if (had_) img_->flags &= ~kHandover;
    }
    ~KeepInput() {
        if (had_ && img_) img_->flags |= kHandover;
    }
    KeepInput(const KeepInput &) = delete;
    KeepInput &operator=(const KeepInput &) = delete;
    bool had() const { return had_; }
    // Frees a flagged input now (the operation consumed it).
    void Consume() {
        if (had_ && img_) IL_FreeImage(img_);
        img_ = nullptr;
    }

private:
    IL_IMAGE img_;
    bool had_;
};

// IL_CreateImage with overflow-checked sizes; never carries the hand-over flag.
inline IL_IMAGE NewImage(int type, const IL_RGBQUAD *pal, uint64_t w, uint64_t h, uint32_t xres, uint32_t yres,
                         uint32_t flags, uint32_t hint, uint32_t stride = 0) {
    if (w > 0x7FFFFFFF || h > 0x7FFFFFFF) return nullptr;
    uint64_t s = stride ? stride : (uint64_t(IL_BitsPerPixel(type)) * w + 7) / 8;
    if (!stride && (flags & IL_FLAG_PAD4)) s = (s + 3) & ~uint64_t(3);
    if (s * h + IL_BLOCK_HEADER_SIZE + 16 > 0xFFFFFFF0ull) return nullptr;
    return IL_CreateImage(type, pal, uint32_t(w), stride, uint32_t(h), xres, yres, flags & ~kHandover, hint);
}

// A new image shaped like `src` (type, size, resolution, flags, palette).
inline IL_IMAGE NewLike(const IL_IMAGE_OBJECT *src, uint32_t hint = 0) {
    int t = Type(src);
    const IL_RGBQUAD *pal = (t == IL_TYPE_PAL4 || t == IL_TYPE_PAL8 || t == IL_TYPE_BW) ? src->block->palette : nullptr;
    return NewImage(t, pal, Width(src), Height(src), src->block->xres, src->block->yres, src->flags, hint);
}

// Shaped like `src` with `height` rows for a caller that writes every row's
// pixel bytes: only the row padding is cleared (types without a palette;
// the others come cleared from NewLike).
inline IL_IMAGE NewUnclearedLike(const IL_IMAGE_OBJECT *src, uint32_t height) {
    const int t = Type(src);
    if (t == IL_TYPE_PAL4 || t == IL_TYPE_PAL8 || t == IL_TYPE_BW) {
        IL_IMAGE img = NewImage(t, src->block->palette, Width(src), height, src->block->xres, src->block->yres,
                                src->flags, 0);
        if (img) std::memcpy(img->block->palette, src->block->palette, sizeof src->block->palette);
        return img;
    }
    IL_IMAGE img =
        ilrec::create_padding_cleared(t, Width(src), height, src->block->xres, src->block->yres, src->flags);
    if (img) std::memcpy(img->block->palette, src->block->palette, sizeof src->block->palette);
    return img;
}

inline IL_IMAGE NewGray8Like(const IL_IMAGE_OBJECT *src, uint32_t flags) {
    return NewImage(IL_TYPE_GRAY8, nullptr, Width(src), Height(src), src->block->xres, src->block->yres, flags, 0);
}

// Bytes of one row's pixels (no padding).
inline size_t RowBytes(const IL_IMAGE_OBJECT *img) {
    return (size_t(IL_BitsPerPixel(Type(img))) * Width(img) + 7) / 8;
}

// Copy of the whole image that never consumes it; every row is copied in,
// so only the row padding is cleared first.
inline IL_IMAGE CopyOf(IL_IMAGE img) {
    if (!Valid(img)) return nullptr;
    IL_IMAGE out = NewUnclearedLike(img, Height(img));  // palette included
    if (!out) return nullptr;
    const size_t n = RowBytes(img);
    for (uint32_t y = 0; y < Height(img); ++y) std::memcpy(StoredRow(out, y), StoredRow(img, y), n);
    return out;
}

// Copy stored with the wanted flags (0x01, 0x02, 0x04): rows reversed and the
// first and third channel exchanged where they differ. Types 0, 3, 4, 6, 7, 8.
IL_IMAGE PlainCopy(const IL_IMAGE_OBJECT *img, uint32_t flags);

// 8-bit gray copy: a copy of a gray image, else IL_Convert (0.299/0.587/0.114);
// never consumes the input. Null for unsupported types.
IL_IMAGE GrayCopy(IL_IMAGE img);

// A copy of an 8-bit gray image, else IL_ConvertToGray of `kind`; never
// consumes the input. Null with *rc the failing code.
IL_IMAGE GrayByKind(IL_IMAGE img, int32_t kind, int *rc);

// IL_ResizeByResolution to `dpi` in both directions; never consumes the input.
IL_IMAGE ReduceTo(IL_IMAGE img, uint32_t dpi);

// The arrays of one IL_LabelConnectedComponents call, released on destruction.
struct ComponentLabels {
    uint32_t *map = nullptr;
    IL_RECT *rects = nullptr;
    int32_t *counts = nullptr;
    int32_t count = 0;
    ComponentLabels() = default;
    ComponentLabels(const ComponentLabels &) = delete;
    ComponentLabels &operator=(const ComponentLabels &) = delete;
    ~ComponentLabels() { IL_FreeComponentLabels(&map, &rects, &counts); }
    int Label(IL_IMAGE img) { return IL_LabelConnectedComponents(img, &map, &rects, &counts, &count); }
    // Rectangles and counts only: much cheaper than the map.
    int Boxes(IL_IMAGE img) { return IL_LabelConnectedComponents(img, nullptr, &rects, &counts, &count); }
};

// The window `win` (right and bottom exclusive) of IL_Rotate_2(copy of `from`
// of img, fill, angle), turned straight from img without the copy or the
// whole turned image. *taken false (null returned) where that road does not
// apply (bottom-up, handed over, not 8-bit gray or 24-bit colour, a quarter
// turn, a rectangle outside either image): the caller takes the long road.
IL_IMAGE TurnedWindow(IL_IMAGE img, const IL_RECT &from, uint64_t fill, double angle, const IL_RECT &win,
                      bool *taken);

// Bytes turned over a diagonal: dst row x holds column x of the w x h src
// (dst is h wide and w high).
void TransposeBytes(const uint8_t *src, size_t sstride, uint32_t w, uint32_t h, uint8_t *dst, size_t dstride);

// Registered interface version (major, minor); 0.0 when no client registered.
void RegisteredVersion(uint16_t *major, uint16_t *minor);

// IL_AnalyzeHistogram's analysis of a ready 256-level histogram h.
int AnalyzeCounts(const uint64_t *h, int32_t method, IL_HIST_ANALYSIS *result);

// IL_LongestDarkRowRun's scan of a W x H image whose row y has dark (y)
// dark pixels past the margin columns (asked for rows margin..H-1 in order).
int32_t LongestDarkRun(int64_t W, int64_t H, int32_t margin, int32_t limit, const std::function<int64_t(int64_t)> &dark);

}  // namespace zproc
