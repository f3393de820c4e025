/* Nearest-pixel rotation and rotation with cropping.
 *
 *   IL_RotateRightAngle        any angle, nearest pixel, fixed-point positions
 *   IL_RotateRightAngleFloat   the same with double-precision positions
 *   IL_RotateAndCrop           IL_Rotate, then keep, crop to or dim around the inscribed rectangle
 *   IL_InscribedSize           largest rectangle of the source's proportions inside the turned source
 *   IL_InscribedCorners        the four corners of that rectangle
 *   IL_MakePoint, IL_RoundToInt, IL_FloorToInt, IL_CeilToInt,
 *   IL_SinDeg, IL_CosDeg, IL_SlopeToAngle, IL_AngleToSlope   small geometry helpers
 *
 * Both nearest-pixel forms work on picture rows (top first) whatever the row
 * order, and take width, height and stride as 32-bit quantities.
 */
#include <algorithm>
#include <cmath>

#include "processing/proc_internal.h"
#include "processing/weak_links.h"

using namespace zproc;

namespace {

constexpr double kDegToRad = 3.14159265358979323846 / 180.0;

// Result extent: floor of the smallest and ceiling of the largest turned corner.
struct Extent {
    int64_t xmin = 0, ymin = 0, w = 0, h = 0;
    double s = 0, c = 1;
};

// Source corner (x, y) goes to (x*c - y*s, x*s + y*c), so the entries belong to (0,0), (w,0),
// (0,h) and (w,h). A 100 x 50 source at 30 degrees spans x from -25 to 86.6 and y from 0 to 93.3,
// which gives xmin -25, w = 87 + 25 + 1 = 113 and h = 95.
Extent TurnedExtent(uint32_t w, uint32_t h, double angle) {
    Extent e;
    e.s = IL_SinDeg(angle);
    e.c = IL_CosDeg(angle);
    const double fw = w, fh = h;
    const double xs[4] = {0.0, fw * e.c, -fh * e.s, fw * e.c - fh * e.s};
    const double ys[4] = {0.0, fw * e.s, fh * e.c, fw * e.s + fh * e.c};
    const double x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
    const double y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
    e.xmin = int64_t(std::floor(x0));
    e.ymin = int64_t(std::floor(y0));
    e.w = int64_t(std::ceil(x1)) - e.xmin + 1;
    e.h = int64_t(std::ceil(y1)) - e.ymin + 1;
    return e;
}

bool RotatableType(int t) { return t == IL_TYPE_GRAY8 || t == IL_TYPE_RGB24; }

int CheckArgs(IL_IMAGE image, IL_IMAGE *out) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    if (!RotatableType(Type(image))) return IL_ERR_UNSUPPORTED;
    return IL_OK;
}

IL_IMAGE CreateTurned(const IL_IMAGE_OBJECT *src, const Extent &e) {
    if (e.w <= 0 || e.h <= 0 || e.w > 0x7FFFFFFF || e.h > 0x7FFFFFFF) return nullptr;
    // Three bytes per pixel at the largest width exceed 32 bits, so the row length is capped
    // before the cast; otherwise it could wrap to a small number and pass the size test.
    const uint64_t row = uint64_t(e.w) * IL_ChannelCount(src);
    if (IL_BlockSize(uint32_t(std::min<uint64_t>(row + 3, 0xFFFFFFFFu)), uint32_t(e.h)) == 0) return nullptr;
    return IL_CreateImageFromBuffer(nullptr, Type(src), nullptr, uint32_t(e.w), 0, uint32_t(e.h), src->block->xres,
                                    src->block->yres, 0, 0, src->flags & ~kHandover, 0);
}

// Runs `sample(u, v, &sx, &sy)` for every result pixel and copies the source
// pixel at (sx, sy), or the fill bytes outside the source.
template <class Sampler>
int Render(IL_IMAGE image, IL_IMAGE *out, uint64_t fill, double angle, Sampler sample) {
    const int rc = CheckArgs(image, out);
    if (rc != IL_OK) return rc;
    const uint32_t sw = Width(image), sh = Height(image);
    const Extent e = TurnedExtent(sw, sh, angle);
    IL_IMAGE dst = CreateTurned(image, e);
    if (!dst) return IL_ERR_FAIL;
    const uint32_t bpp = uint32_t(IL_ChannelCount(image));
    // The low byte of the fill is the first channel and bits above 24 are ignored: 0x0000FF fills
    // RGB24 with 255, 0, 0.
    const uint8_t fb[3] = {uint8_t(fill), uint8_t(fill >> 8), uint8_t(fill >> 16)};
    const uint32_t W = Width(dst), H = Height(dst);
    // Samplers are driven in a fixed order: start once, row before the pixels of a line, then at
    // for u = 0, 1, 2 without gaps, because FixedSampler moves its position inside at.
    auto state = sample.start(e);
    for (uint32_t v = 0; v < H; ++v) {
        uint8_t *d = IL_Row(dst, v);
        sample.row(state, v);
        for (uint32_t u = 0; u < W; ++u, d += bpp) {
            int64_t sx, sy;
            sample.at(state, u, &sx, &sy);
            const uint8_t *p = fb;
            if (sx >= 0 && sy >= 0 && uint64_t(sx) < sw && uint64_t(sy) < sh)
                p = IL_Row(image, uint32_t(sy)) + size_t(sx) * bpp;
            d[0] = p[0];
            if (bpp == 3) {
                d[1] = p[1];
                d[2] = p[2];
            }
        }
    }
    *out = dst;
    return IL_OK;
}

// Positions scaled by 65535 with 16 fraction bits, rounded to the nearest pixel
// by the half added at the start. 64-bit accumulators: sources may exceed 65535.
struct FixedSampler {
    struct State {
        int64_t x0, y0, dxr, dyr, dxc, dyc, x, y;
    };
    static int64_t Fix(double v) { return int64_t(v * 65535.0 + 0.5); }
    State start(const Extent &e) const {
        State st{};
        // Turns the first result pixel back into the source, x = c*X + s*Y and y = c*Y - s*X, with
        // half a pixel added to each. Without a turn x0 is 32768, and at u = 10 the sum 32768 +
        // 655350 shifted right by 16 gives pixel 10.
        st.x0 = int64_t((e.c * double(e.xmin) + 0.5) * 65535.0 + 0.5) + Fix(e.s * double(e.ymin));
        st.y0 = int64_t((-e.s * double(e.xmin) + 0.5) * 65535.0 + 0.5) + Fix(e.c * double(e.ymin));
        st.dxr = Fix(e.s);
        st.dyr = Fix(e.c);
        st.dxc = Fix(e.c);
        // Negating after Fix keeps this step the exact opposite of dxr, since Fix treats signs
        // differently: Fix(0.5) is 32768 but Fix(-0.5) is -32767.
        st.dyc = -Fix(e.s);
        return st;
    }
    void row(State &st, uint32_t v) const {
        st.x = st.x0 + int64_t(v) * st.dxr;
        st.y = st.y0 + int64_t(v) * st.dyr;
    }
    // The column number is unused because each call moves one pixel along. The shift rounds down
    // for negatives too, so a position just outside the left or top edge becomes -1 and takes the
    // fill.
    void at(State &st, uint32_t, int64_t *sx, int64_t *sy) const {
        *sx = st.x >> 16;
        *sy = st.y >> 16;
        st.x += st.dxc;
        st.y += st.dyc;
    }
};

// Double positions, truncated toward zero.
struct FloatSampler {
    struct State {
        Extent e;
        double yv = 0;
    };
    State start(const Extent &e) const { return State{e, 0}; }
    void row(State &st, uint32_t v) const { st.yv = double(st.e.ymin) + v; }
    // Truncation maps positions between -1 and 0 to pixel 0. The magnitude is tested before the
    // cast because converting a double beyond the 64-bit range is undefined; such values and NaN
    // become -1 and take the fill.
    void at(State &st, uint32_t u, int64_t *sx, int64_t *sy) const {
        const double xu = double(st.e.xmin) + u;
        const double x = st.e.c * xu + st.e.s * st.yv, y = st.e.c * st.yv - st.e.s * xu;
        *sx = (std::fabs(x) < 4e18) ? int64_t(x) : -1;
        *sy = (std::fabs(y) < 4e18) ? int64_t(y) : -1;
    }
};

// Reduces an angle into [-45, 45] by quarter turns; returns the turns made.
int ReduceQuarter(double *x) {
    // Both loops count upward, so the result tells whether the sides trade places, not the
    // direction: 100 leaves 10 after one turn, -100 leaves -10 after one, 200 leaves 20 after two.
    int turns = 0;
    while (*x > 45.0) {
        *x -= 90.0;
        ++turns;
    }
    while (*x < -45.0) {
        *x += 90.0;
        ++turns;
    }
    return turns;
}

int InscribedChecks(const void *out, uint32_t a, uint32_t b, double angle) {
    if (!out || a == 0 || b == 0) return IL_ERR_PARAM;
    if (angle == 0.0 || a < 4 || b < 4) return IL_ERR_NOT_FOUND;
    return IL_OK;
}

// The casts to 32 bits stop a negative x from spreading its sign into y in the high half. (2, 3)
// becomes 0x0000000300000002.
uint64_t Corner(int64_t x, int64_t y) { return (uint64_t(uint32_t(y)) << 32) | uint32_t(x); }

}  // namespace

IL_API int IL_RotateRightAngle(IL_IMAGE image, IL_IMAGE *out, uint64_t fill, double angle) {
    return Render(image, out, fill, angle, FixedSampler{});
}

IL_API int IL_RotateRightAngleFloat(IL_IMAGE image, IL_IMAGE *out, uint64_t fill, double angle) {
    return Render(image, out, fill, angle, FloatSampler{});
}

IL_API int IL_InscribedSize(IL_SIZE32 *out, uint32_t height, uint32_t width, double angle) {
    const int rc = InscribedChecks(out, height, width, angle);
    if (rc != IL_OK) return rc;
    double a = height, b = width, x = angle;
    const int turns = ReduceQuarter(&x);
    // After an odd number of quarter turns the picture lies on its side, so height and width
    // change roles for the remaining tilt.
    if (turns & 1) std::swap(a, b);
    // Scaling by k shrinks the diagonal to k*D, which stands at |x| plus its angle to the long
    // side; k makes its extent across that side equal the short side. Height 100, width 200 and 30
    // degrees give D 223.6, an angle of 56.57, k 0.536 and a result 107 wide and 53 high.
    const double d = std::atan(a / b) / kDegToRad;
    const double D = std::sqrt(a * a + b * b);
    const double k = std::min(a, b) / (IL_SinDeg(std::fabs(x) + (b < a ? 90.0 - d : d)) * D);
    out->width = uint32_t(b * k);
    out->height = uint32_t(a * k);
    return IL_OK;
}

IL_API int IL_InscribedCorners(IL_CORNERS *out, uint32_t height, uint32_t width, double angle) {
    const int rc = InscribedChecks(out, height, width, angle);
    if (rc != IL_OK) return rc;
    const double a = height, b = width;
    double x = angle;
    ReduceQuarter(&x);
    const double d = std::atan(a / b) / kDegToRad;
    const double xr = a < b ? -std::fabs(x) : std::fabs(x);
    // A line from the centre at d - xr degrees is followed to the edge of the source, and r below
    // is its length. Height 100, width 200 and 30 degrees give t 1.51, rw 66 and r 59.9, the same
    // half diagonal that IL_InscribedSize arrives at.
    const double t = std::tan((d - xr) * kDegToRad);
    double rw = b, rh = b * t;
    if (!(rh < a)) {
        rh = a;
        rw = a / t;
    }
    const double r = std::sqrt(rw * rw + rh * rh) / 2.0;
    const double phi[4] = {xr + d, xr + 180.0 - d, xr + 180.0 + d, xr - d};
    double px[4], py[4];
    for (int i = 0; i < 4; ++i) {
        px[i] = r * IL_CosDeg(phi[i]);
        py[i] = r * IL_SinDeg(phi[i]);
    }
    int il = 0, it = 0, ir = 0, ib = 0;
    for (int i = 1; i < 4; ++i) {
        if (px[i] < px[il]) il = i;
        if (py[i] < py[it]) it = i;
        if (px[i] > px[ir]) ir = i;
        if (py[i] > py[ib]) ib = i;
    }
    const int32_t cx = IL_RoundToInt(b / 2.0), cy = IL_RoundToInt(a / 2.0);
    // Outermost coordinates round away from the centre and the others to the nearest integer:
    // -59.3 with cx 100 gives 40.
    out->left[0] = IL_FloorToInt(px[il]) + cx;
    out->left[1] = IL_RoundToInt(py[il]) + cy;
    out->top[0] = IL_RoundToInt(px[it]) + cx;
    out->top[1] = IL_FloorToInt(py[it]) + cy;
    out->right[0] = IL_CeilToInt(px[ir]) + cx;
    out->right[1] = IL_RoundToInt(py[ir]) + cy;
    out->bottom[0] = IL_RoundToInt(px[ib]) + cx;
    out->bottom[1] = IL_CeilToInt(py[ib]) + cy;
    return IL_OK;
}

IL_API int IL_RotateAndCrop(IL_IMAGE image, IL_IMAGE *out, const IL_ROTATE_CROP_PARAM *param) {
    if (!Valid(image) || !out || *out || !param || param->mode < 0 || param->mode > 2) return IL_ERR_PARAM;
    const uint32_t sw = Width(image), sh = Height(image);
    const double angle = param->angle;
    uint64_t fill = (uint64_t(param->fillHigh) << 32) | param->fillLow;
    int mode = param->mode;
    double rest = std::fabs(angle);
    while (rest >= 90.0) rest -= 90.0;
    // An exact quarter turn leaves no slanted edges to crop or dim around, so the mode falls back
    // to 0: -270 runs through 270, 180 and 90 to 0.
    if (rest == 0.0) {
        fill = 0;
        mode = 0;
    }
    Image src(IL_CopyRect(image, nullptr, 0, nullptr, nullptr));
    if (!src) return IL_ERR_FAIL;
    if (mode == 2) {
        if (!IL_ScaleRectBrightness) return IL_ERR_FAIL;
        IL_IMAGE half = nullptr;
        // Corner pairs name the last pixel itself, hence the - 1, while the IL_RECT used for mode
        // 1 ends one past it. This call covers the whole source; the one after the turn covers the
        // inscribed rectangle alone.
        const int rc = IL_ScaleRectBrightness(src.get(), &half, Corner(0, 0), Corner(sw - 1, sh - 1), 1);
        if (rc != IL_OK || !half) return rc != IL_OK ? rc : IL_ERR_FAIL;
        src.reset(half);
    }
    Image turned(IL_Rotate(src.get(), fill, 0, nullptr, nullptr, angle));
    if (!turned) return IL_ERR_FAIL;
    src.reset();
    if (mode == 0) {
        *out = Cleared(turned.release());
        return IL_OK;
    }
    IL_SIZE32 size{};
    const int rc = IL_InscribedSize(&size, sh, sw, angle);
    // Angle 0 has already become mode 0, so here the code means a side under 4 pixels; mode 1 then
    // keeps the whole turned picture, while mode 2 reports it.
    if (rc == IL_ERR_NOT_FOUND && mode == 1) {
        *out = Cleared(turned.release());
        return IL_OK;
    }
    if (rc != IL_OK) return rc;
    const uint32_t W = Width(turned.get()), H = Height(turned.get());
    // The limits keep W - w and H - h from wrapping below zero. With W 201 and w 107 the rectangle
    // starts at 47.
    const uint32_t w = std::min(size.width, W), h = std::min(size.height, H);
    const int32_t left = int32_t((W - w) / 2), top = int32_t((H - h) / 2);
    if (w == 0 || h == 0) return IL_ERR_FAIL;
    IL_IMAGE res = nullptr;
    if (mode == 1) {
        const IL_RECT rect = {left, top, left + int32_t(w), top + int32_t(h)};
        res = IL_CopyRect(turned.get(), &rect, 0, nullptr, nullptr);
        if (!res) return IL_ERR_FAIL;
    } else {
        const int r2 = IL_ScaleRectBrightness(turned.get(), &res, Corner(left, top),
                                              Corner(left + int32_t(w) - 1, top + int32_t(h) - 1), 0);
        if (r2 != IL_OK || !res) {
            if (res) IL_FreeImage(res);
            return r2 != IL_OK ? r2 : IL_ERR_FAIL;
        }
    }
    *out = Cleared(res);
    return IL_OK;
}

IL_API uint64_t *IL_MakePoint(uint64_t *point, int32_t x, int32_t y) {
    if (point) *point = Corner(x, y);
    return point;
}

// The extra half in 1.5 x 2^52 keeps negative inputs in the same power-of-two range: -1 leaves
// 0xFFFFFFFF in the low word. 2.5 gives 2 and 3.5 gives 4; values outside 32 bits wrap.
IL_API int32_t IL_RoundToInt(double value) {
    // Adding 1.5 x 2^52 leaves the rounded integer (ties to even) in the low mantissa bits.
    const double t = value + 6755399441055744.0;
    uint64_t bits;
    std::memcpy(&bits, &t, sizeof bits);
    return int32_t(uint32_t(bits));
}

IL_API int32_t IL_FloorToInt(double value) {
    // Rounding lands at most half a unit too high, so one step down is enough: 2.7 goes to 3, then
    // to 2.
    const int32_t r = IL_RoundToInt(value);
    return double(r) > value ? r - 1 : r;
}

IL_API int32_t IL_CeilToInt(double value) {
    const int32_t r = IL_RoundToInt(value);
    return double(r) < value ? r + 1 : r;
}

IL_API double IL_SinDeg(double degrees) { return std::sin(degrees * kDegToRad); }

IL_API double IL_CosDeg(double degrees) { return std::cos(degrees * kDegToRad); }

IL_API int IL_SlopeToAngle(double slope, double *degrees) {
    if (!degrees) return IL_ERR_PARAM;
    *degrees = std::atan(slope) / kDegToRad;
    return IL_OK;
}

IL_API int IL_AngleToSlope(double degrees, double *slope) {
    if (!slope) return IL_ERR_PARAM;
    *slope = std::tan(degrees * kDegToRad);
    return IL_OK;
}
