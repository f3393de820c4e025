// Helpers shared by the conversion, copy, resampling and mirror code:
// progress steps, hooked work buffers, row sources (memory or row cache) and
// the common frame of a row-by-row converter.
#pragma once

#include "simd/cpu.h"
#include <cstdint>
#include <cstring>

#include "zuvedezo/il_convert.h"
#include "zuvedezo/il_record.h"

namespace ilc {

constexpr uint32_t kHandover = IL_FLAG_HANDOVER;

inline bool Valid(const IL_IMAGE_OBJECT *img) { return img && img->block && img->block->type <= 8; }
inline bool Flagged(const IL_IMAGE_OBJECT *img) { return img && (img->flags & kHandover); }
inline void FreeIfFlagged(IL_IMAGE img) {
    if (Flagged(img)) IL_DestroyImage(img);
}
inline IL_IMAGE Cleared(IL_IMAGE img) {
    if (img) img->flags &= ~kHandover;
    return img;
}

using zsimd::HaveAvx2;

inline uint16_t Ld16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
inline void St16(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Percent-based progress of one pass: reports when the whole percentage grows.
struct Progress {
    IL_PROGRESS_CALLBACK cb;
    void *user;
    int last = 0;
    Progress(IL_PROGRESS_CALLBACK c, void *u) : cb(c), user(u) {}
    // false: the callback asked to stop
    bool Step(uint64_t done, uint64_t total) {
        if (!cb || total == 0) return true;
        int pct = int(done * 100 / total);
        if (pct <= last) return true;
        last = pct;
        return cb(int(total), int(done), user) != 0;
    }
};

// Work memory from the library's allocation hooks.
struct Buf {
    uint8_t *p = nullptr;
    Buf() = default;
    explicit Buf(uint64_t size) { Alloc(size); }
    ~Buf() { IL_Free(p); }
    Buf(const Buf &) = delete;
    Buf &operator=(const Buf &) = delete;
    bool Alloc(uint64_t size) {
        IL_Free(p);
        p = nullptr;
        if (size == 0 || size > 0xFFFFFFF0u) return false;
        p = static_cast<uint8_t *>(IL_Calloc(uint32_t(size), 0, 0));
        return p != nullptr;
    }
    template <class T> T *as() const { return reinterpret_cast<T *>(p); }
};

// Stride that IL_CreateImage computes, or 0 when it does not fit.
inline uint32_t ComputedStride(int type, uint64_t width, uint32_t flags) {
    uint64_t s = (uint64_t(IL_BitsPerPixel(type)) * width + 7) / 8;
    if (flags & IL_FLAG_PAD4) s = (s + 3) & ~uint64_t(3);
    return s > 0xFFFFFFFFull ? 0 : uint32_t(s);
}

// IL_CreateImage with overflow-checked sizes; the result never carries 0x08.
inline IL_IMAGE Create(int type, const IL_RGBQUAD *pal, uint64_t w, uint64_t h, uint32_t xres, uint32_t yres,
                       uint32_t flags, uint32_t hint) {
    if (w > 0x7FFFFFFF || h > 0x7FFFFFFF) return nullptr;
    flags &= ~kHandover;
    uint32_t stride = ComputedStride(type, w, flags);
    if (w && !stride) return nullptr;
    if (h && stride && IL_BlockSize(stride, uint32_t(h)) == 0) return nullptr;
    uint64_t total = uint64_t(stride) * h + IL_BLOCK_HEADER_SIZE + 2;
    if (total > 0xFFFFFFF0ull) return nullptr;
    return IL_CreateImage(type, pal, uint32_t(w), 0, uint32_t(h), xres, yres, flags, hint);
}

// Fields of a source kept once its record may be gone (row cache).
struct SrcInfo {
    int type;
    uint32_t width, height, stride, xres, yres, flags;
    IL_RGBQUAD palette[256];
    explicit SrcInfo(const IL_IMAGE_OBJECT *img) {
        const IL_IMAGE_BLOCK *b = img->block;
        type = int(b->type);
        width = b->width;
        height = b->height;
        stride = b->stride;
        xres = b->xres;
        yres = b->yres;
        flags = img->flags;
        std::memcpy(palette, b->palette, sizeof palette);
    }
};

// Stored rows of a source, read from its block or from a row cache.
struct RowSource {
    IL_IMAGE img = nullptr;   // null once the rows live in the cache
    IL_ROW_CACHE cache{};
    bool cached = false;
    const uint8_t *Row(uint32_t r) {
        if (!cached) return img->block->rows + size_t(r) * img->block->stride;
        return IL_RowCacheGetRow(&cache, r, 0);
    }
    // Moves the rows of a flagged image into the cache (the image is consumed).
    bool Park(IL_IMAGE image, uint32_t window, IL_PROGRESS_CALLBACK cb, void *user) {
        std::memset(&cache, 0, sizeof cache);
        img = nullptr;
        if (!IL_RowCacheOpen(&cache, image, window, cb, user, 2)) return false;
        cached = true;
        return true;
    }
    // Ends the use of the source: closes the cache or frees a flagged image.
    void Finish() {
        if (cached) {
            IL_RowCacheClose(&cache);
            cached = false;
        } else {
            FreeIfFlagged(img);
        }
        img = nullptr;
    }
};

// Result flags of a converter: the options' flags or the source's own.
enum class FlagsFrom { Options, Source };

inline uint32_t OptionFlags(const IL_CONVERT_OPTIONS *opt, const IL_IMAGE_OBJECT *src) {
    return opt ? opt->flags : (src->flags & 0x0F);
}

// Common frame of a direct converter: creates the result, walks the rows
// (reversing when asked and the row orders differ), reports progress, falls
// back on the row cache when allowed, and frees a flagged source.
// kernel(dst_row, src_row, stored_row_index) -> void.
template <class Kernel>
IL_IMAGE ConvertFrame(IL_IMAGE src, int dst_type, const IL_RGBQUAD *pal, uint32_t flags, bool reverses,
                      bool cache_ok, uint32_t hint, IL_PROGRESS_CALLBACK cb, void *user, Kernel &&kernel) {
    if (!Valid(src)) return nullptr;
    SrcInfo info(src);
    RowSource rs;
    rs.img = src;
    IL_IMAGE dst = Create(dst_type, pal, info.width, info.height, info.xres, info.yres, flags, hint);
    if (!dst) {
        if (!cache_ok || !Flagged(src) || info.height == 0) {
            FreeIfFlagged(src);
            return nullptr;
        }
        if (!rs.Park(src, 1, cb, user)) return nullptr;
        dst = Create(dst_type, pal, info.width, info.height, info.xres, info.yres, flags, hint);
        if (!dst) {
            rs.Finish();
            return nullptr;
        }
    }
    const uint32_t h = info.height;
    const bool flip = reverses && ((dst->flags ^ info.flags) & IL_FLAG_BOTTOMUP);
    Progress pr(cb, user);
    for (uint32_t r = 0; r < h; ++r) {
        const uint8_t *s = rs.Row(r);
        if (!s) {
            IL_DestroyImage(dst);
            rs.Finish();
            return nullptr;
        }
        uint32_t dr = flip ? h - 1 - r : r;
        kernel(dst->block->rows + size_t(dr) * dst->block->stride, s, r);
        uint64_t done = rs.cached ? h / 2 + (r + 1) / 2 : r + 1;
        if (!pr.Step(done, h)) {
            IL_DestroyImage(dst);
            rs.Finish();
            return nullptr;
        }
    }
    rs.Finish();
    return Cleared(dst);
}

// Gray of one pixel by the gray mode (double precision, rounded).
inline int GrayOf(int mode, uint32_t r, uint32_t g, uint32_t b) {
    switch (mode) {
    case 0: return int(r);
    case 1: return int(g);
    case 2: return int(b);
    default: return int(0.299 * r + 0.587 * g + 0.114 * b + 0.5);
    }
}

// Nearest palette entry: squared distance, first strictly smallest.
inline int NearestEntry(const IL_RGBQUAD *pal, int count, int r, int g, int b) {
    int best = 0, bestd = 196608;
    for (int i = 0; i < count; ++i) {
        int dr = r - pal[i].red, dg = g - pal[i].green, db = b - pal[i].blue;
        int d = dr * dr + dg * dg + db * db;
        if (d < bestd) {
            bestd = d;
            best = i;
            if (d == 0) break;  // cannot be beaten
        }
    }
    return best;
}

// Built-in palette arithmetic (kinds 1-4) for an 8-bit palette index.
int BuiltinIndex(int kind, int r, int g, int b);

}  // namespace ilc
