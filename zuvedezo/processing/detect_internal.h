// Helpers shared by the detector and colour clean-up sources: the red ranges
// and drop rule, red-first top-down working copies and typed pixel access.
#pragma once

#include <cstdint>
#include <vector>

#include "colour/hsv_inline.h"
#include "processing/proc_internal.h"
#include "zuvedezo/il_detect.h"

namespace zdetect {

using zproc::Cleared;
using zproc::Height;
using zproc::Image;
using zproc::StoredRow;
using zproc::Type;
using zproc::Width;

// The cross structuring element of the 3 x 3 morphology.
constexpr int32_t kCross[9] = {0, 1, 0, 1, 1, 1, 0, 1, 0};

// 8-bit gray of a 24-bit (channel mean) or 48-bit colour image.
int MeanGray(IL_IMAGE img, Image *gray);

// Hue (degrees) and saturation inside one of the four red and magenta ranges.
inline bool RedMatch(double r, double g, double b) {
    double h, s, v;
    zcolour::HsvdFromRgb(r, g, b, &h, &s, &v);
    if (s <= 0) return false;
    return (h >= 340 && h < 360 && s > 0.43) || (h < 12 && s > 0.50) || (h >= 12 && h <= 18 && s > 0.63) ||
           (h >= 322 && h <= 328 && s > 0.54);
}

// Red matching and well above the mean of green and blue.
template <typename T>
inline bool StrongRed(const T *p) {
    return RedMatch(p[0], p[1], p[2]) && double(p[0]) > 1.5 * ((double(p[1]) + double(p[2])) / 2);
}

// Red becomes the smaller of green and blue.
template <typename T>
inline void DropRed(T *p) {
    p[0] = p[1] < p[2] ? p[1] : p[2];
}

inline bool Colour(const IL_IMAGE_OBJECT *img) {
    return zproc::Valid(img) && (zproc::Type(img) == IL_TYPE_RGB24 || zproc::Type(img) == IL_TYPE_RGB48);
}

// Top-down, red-first copy keeping the row padding choice; never consumes.
inline IL_IMAGE Plain(const IL_IMAGE_OBJECT *img) { return zproc::PlainCopy(img, img->flags & IL_FLAG_PAD4); }

// A plain working result brought back to the storage flags of `like`.
inline int Restore(const IL_IMAGE_OBJECT *work, const IL_IMAGE_OBJECT *like, IL_IMAGE *out) {
    IL_IMAGE r = zproc::PlainCopy(work, like->flags);
    if (!r) return IL_ERR_FAIL;
    *out = r;
    return IL_OK;
}

template <typename T>
inline T *Px(const IL_IMAGE_OBJECT *img, int x, int y, int k = 3) {
    return reinterpret_cast<T *>(zproc::StoredRow(img, uint32_t(y))) + size_t(x) * k;
}

// Mean, covariance (00 01 02 11 12 22), determinant and inverse of colour
// samples in single precision; the identity stands in for a near-singular
// covariance (|det| < 0.0001).
struct ColourFit {
    float mean[3] = {0, 0, 0};
    float cov[6] = {0, 0, 0, 0, 0, 0};
    float det = 0;
    float inv[6] = {1, 0, 0, 1, 0, 1};
};
ColourFit FitColours(const uint8_t (*samples)[3], size_t n);
inline float Dist2(const ColourFit &f, float r, float g, float b) {
    const float x = r - f.mean[0], y = g - f.mean[1], z = b - f.mean[2];
    const float *i = f.inv;
    return x * (i[0] * x + i[1] * y + i[2] * z) + y * (i[1] * x + i[3] * y + i[4] * z) +
           z * (i[2] * x + i[4] * y + i[5] * z);
}

// Plain-image forms of the drop-out, used by the exported wrappers.
int DropInRectPlain(const IL_RECT *rects, int count, IL_IMAGE plain);
int DropAtPointPlain(IL_POINT32 pt, IL_IMAGE plain, IL_IMAGE *out);

}  // namespace zdetect
