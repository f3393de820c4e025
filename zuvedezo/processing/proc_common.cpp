/* Small services of the processing sources.
 *
 *   PlainCopy          copy in a wanted row and channel order
 *   GrayCopy           8-bit gray working copy
 *   DeviationMask      local mean-and-deviation threshold mask
 *   ReduceTo           IL_ResizeByResolution of a caller's image, never consuming it
 *   RegisteredVersion  interface version stored by the last registration
 */
#include <cmath>
#include <vector>

#include "processing/proc_internal.h"
#include "zuvedezo/il_colour.h"

#include "register/il_engines.h"

namespace zproc {

IL_IMAGE PlainCopy(const IL_IMAGE_OBJECT *img, uint32_t flags) {
    if (!Valid(img)) return nullptr;
    const int t = Type(img);
    if (t != IL_TYPE_BW && t != IL_TYPE_GRAY8 && t != IL_TYPE_PAL8 && t != IL_TYPE_RGB24 && t != IL_TYPE_GRAY16 &&
        t != IL_TYPE_RGB48)
        return nullptr;
    flags &= (IL_FLAG_PAD4 | kBgr | kBottomUp);
    const IL_RGBQUAD *pal = (t == IL_TYPE_PAL8 || t == IL_TYPE_BW) ? img->block->palette : nullptr;
    IL_IMAGE out = NewImage(t, pal, Width(img), Height(img), img->block->xres, img->block->yres, flags, 0);
    if (!out) return nullptr;
    std::memcpy(out->block->palette, img->block->palette, sizeof img->block->palette);
    const uint32_t h = Height(img), w = Width(img);
    const size_t n = RowBytes(img);
    const bool swap = (t == IL_TYPE_RGB24 || t == IL_TYPE_RGB48) && ((img->flags ^ out->flags) & kBgr);
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t *s = IL_Row(img, y);
        uint8_t *d = IL_Row(out, y);
        std::memcpy(d, s, n);
        if (!swap) continue;
        if (t == IL_TYPE_RGB24) {
            for (uint32_t x = 0; x < w; ++x) std::swap(d[3 * x], d[3 * x + 2]);
        } else {
            for (uint32_t x = 0; x < w; ++x)
                for (int k = 0; k < 2; ++k) std::swap(d[6 * x + k], d[6 * x + 4 + k]);
        }
    }
    return out;
}

IL_IMAGE GrayCopy(IL_IMAGE img) {
    if (!Valid(img)) return nullptr;
    if (Type(img) == IL_TYPE_GRAY8) return CopyOf(img);
    if (Type(img) == IL_TYPE_RGB16) return nullptr;
    KeepInput keep(img);
    if (Type(img) == IL_TYPE_RGB24 || Type(img) == IL_TYPE_RGB48) {
        IL_IMAGE gray = nullptr;
        return IL_ConvertToGray(img, &gray, 8) == 0 ? gray : nullptr;
    }
    IL_CONVERT_OPTIONS opt = {img->flags & (IL_FLAG_PAD4 | kBgr | kBottomUp), nullptr};
    return Cleared(IL_Convert(img, IL_TYPE_GRAY8, &opt, 0, nullptr, nullptr));
}

IL_IMAGE DeviationMask(const IL_IMAGE_OBJECT *gray, double k, int radius) {
    const uint32_t w = Width(gray), h = Height(gray);
    IL_IMAGE out = NewGray8Like(gray, gray->flags);
    if (!out) return nullptr;
    if (w == 0 || h == 0) return out;
    const double e = k / 1638400.0, R = 16384.0;
    const int r = radius;
    // Column sums over the rows of the window, slid down the image.
    std::vector<uint64_t> cs(w, 0), cq(w, 0);
    auto add_row = [&](int y, int sign) {
        const uint8_t *p = StoredRow(gray, uint32_t(y));
        for (uint32_t x = 0; x < w; ++x) {
            uint64_t v = p[x];
            if (sign > 0) {
                cs[x] += v;
                cq[x] += v * v;
            } else {
                cs[x] -= v;
                cq[x] -= v * v;
            }
        }
    };
    int top = 0, bottom = -1;  // rows held in the column sums
    for (int y = 0; y < int(h); ++y) {
        int want_top = y - r < 0 ? 0 : y - r;
        int want_bottom = y + r >= int(h) ? int(h) - 1 : y + r;
        while (bottom < want_bottom) add_row(++bottom, 1);
        while (top < want_top) add_row(top++, -1);
        const int rows = bottom - top + 1;
        const uint8_t *src = StoredRow(gray, uint32_t(y));
        uint8_t *dst = StoredRow(out, uint32_t(y));
        uint64_t s1 = 0, s2 = 0;
        int left = 0, right = -1;
        for (int x = 0; x < int(w); ++x) {
            int wl = x - r < 0 ? 0 : x - r;
            int wr = x + r >= int(w) ? int(w) - 1 : x + r;
            while (right < wr) {
                ++right;
                s1 += cs[size_t(right)];
                s2 += cq[size_t(right)];
            }
            while (left < wl) {
                s1 -= cs[size_t(left)];
                s2 -= cq[size_t(left)];
                ++left;
            }
            const double n = double(rows) * double(right - left + 1);
            const double m = double(s1) / n;
            const double sd = std::sqrt(std::fabs(double(s2) / n - m * m));
            const double T = m * (1.0 + e * (sd - R));
            const int v = src[x];
            const bool white = (v > T && v >= 25) || (v < T && v > 230);
            dst[x] = white ? 255 : 0;
        }
    }
    return out;
}

IL_IMAGE ReduceTo(IL_IMAGE img, uint32_t dpi) {
    KeepInput keep(img);
    return Cleared(IL_ResizeByResolution(img, dpi, dpi, 0, nullptr, nullptr));
}

void RegisteredVersion(uint16_t *major, uint16_t *minor) {
    *major = *minor = 0;
    ilreg::kept_version(major, minor);
}

}  // namespace zproc
