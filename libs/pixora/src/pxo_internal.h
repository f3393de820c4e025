// Shared inside libpixora: the report macro, metadata copy and rectangle views.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pixora.h"

// Each source defines PXO_MODULE before including this header.
#define PXO_FAIL(code, msg) pxo_Error((code), "", (msg), PXO_MODULE, __LINE__)

namespace pxo {

constexpr int64_t kMaxRowBytes = int64_t(1) << 29;
constexpr int64_t kMaxImageBytes = int64_t(1) << 31;

inline unsigned char *Row(const PxoImage *img, int y) {
    return img->data + int64_t(y) * img->widthStep;
}

inline int RowBytes(const PxoImage *img) { return img->width * img->channels; }

inline bool SameSize(const PxoImage *a, const PxoImage *b) {
    return a->width == b->width && a->height == b->height;
}

// xdpi, ydpi, bits, pages and jpegQuality.
inline void CopyMeta(const PxoImage *src, PxoImage *dst) {
    if (src == dst) return;
    dst->xdpi = src->xdpi;
    dst->ydpi = src->ydpi;
    dst->bits = src->bits;
    dst->pages = src->pages;
    dst->jpegQuality = src->jpegQuality;
}

// Same channel count (else -205) and same size (else -209), reported under
// the caller's module.
bool SameLayout(const PxoImage *a, const PxoImage *b, const char *module, int line);
#define PXO_SAME_LAYOUT(a, b) pxo::SameLayout((a), (b), PXO_MODULE, __LINE__)

// Moves a rectangle into the image (never out of it) and cuts it at the right
// and bottom edges; false when nothing is left.
bool PlaceRect(const PxoImage *img, int &x, int &y, int &w, int &h);

// A record over the rectangle (x, y, w, h) of img, sharing its pixels.
PxoImage View(const PxoImage *img, int x, int y, int w, int h);

// Round to nearest, ties to even (the default rounding mode), without a libm call.
inline int RoundEven(double v) {
#if defined(__SSE2__)
    return _mm_cvtsd_si32(_mm_set_sd(v));
#else
    return int(std::nearbyint(v));
#endif
}

// floor for values known to lie well inside the int range.
inline int FloorInt(double v) {
    const int i = int(v);
    return v < double(i) ? i - 1 : i;
}

inline unsigned char Sat(int v) { return (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v); }

// A zeroed work buffer of n trivial items from the library's memory manager;
// ok() is false (and the failure reported) when it could not be had.
template <class T>
class Scratch {
public:
    explicit Scratch(size_t n) : n_(n), p_(static_cast<T *>(pxo_Alloc(uint64_t(n) * sizeof(T)))) {
        if (p_) std::memset(static_cast<void *>(p_), 0, n * sizeof(T));
    }
    Scratch(Scratch &&o) noexcept : n_(o.n_), p_(std::exchange(o.p_, nullptr)) {}
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    ~Scratch() { pxo_Free_(p_); }
    bool ok() const { return p_ != nullptr; }
    size_t size() const { return n_; }
    T *data() const { return p_; }
    T &operator[](size_t i) const { return p_[i]; }
    T *begin() const { return p_; }
    T *end() const { return p_ + n_; }
    void clear() const { std::memset(static_cast<void *>(p_), 0, n_ * sizeof(T)); }

private:
    size_t n_;
    T *p_;
};

}  // namespace pxo
