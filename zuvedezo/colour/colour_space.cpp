/* Colour-space formulas shared by the tone, threshold and enhancement code.
 *
 *   IL_RGBToHSV256, IL_RGBToHSV, IL_HSVToRGB, IL_RGBToHSL256, IL_HSVDifference   HSV and HSL from bytes
 *   IL_HSVToRGBd, IL_RGBToHSVd                                                    HSV in degrees
 *   IL_RGBToXYZ, IL_XYZToLab, IL_LabToXYZ, IL_XYZToRGB, IL_RGBToLab, IL_LabToRGB  CIE XYZ and L*a*b*
 *   IL_KelvinToRGB                                                                black-body colour
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "colour/hsv_inline.h"
#include "zuvedezo/il_colour.h"

using zcolour::Sector;
using zcolour::Sectors;

namespace {

constexpr double kWhite[3] = {95.0429, 100.0, 108.89};

void HSVFrom(double r, double g, double b, double *h, double *s, double *v) {
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
    *h = Sector(r, g, b, mx, d) / 6;
    *s = mx > 0 ? d / mx : 0;
    *v = mx;
}

double Linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

// The linear value of each byte, built once and read-only afterwards.
const std::array<double, 256> &LinearBytes() {
    static const std::array<double, 256> t = [] {
        std::array<double, 256> a{};
        for (int v = 0; v < 256; ++v) a[size_t(v)] = Linear(v / 255.0);
        return a;
    }();
    return t;
}
double Finv(double f) {
    const double f3 = f * f * f;
    return f3 > 0.008856 ? f3 : (f - 16.0 / 116.0) / 7.787;
}
double CompandedTimes255(double c) {
    c = c > 0.0031308 ? 1.055 * std::pow(c, 1 / 2.4) - 0.055 : 12.92 * c;
    return c * 255;
}

constexpr int kBuckets = 8192;

// For each byte b the smallest linear value whose companded value times 255
// reaches b (found on the formula itself, so the table gives exactly its
// bytes), and the byte at the start of each of kBuckets equal parts of 0..1;
// built once and read-only afterwards.
struct Steps {
    std::array<double, 257> at{};
    std::array<uint8_t, kBuckets> first{};
};
const Steps &ByteSteps() {
    static const Steps t = [] {
        Steps s;
        s.at[0] = -1.0;
        for (int b = 1; b < 256; ++b) {
            uint64_t lo = 0, hi;  // positive doubles keep their order as integers
            const double one = 1.0;
            std::memcpy(&hi, &one, sizeof hi);
            if (CompandedTimes255(one) < b) {
                s.at[size_t(b)] = 2.0;
                continue;
            }
            while (hi - lo > 1) {
                const uint64_t mid = lo + (hi - lo) / 2;
                double c;
                std::memcpy(&c, &mid, sizeof c);
                (CompandedTimes255(c) >= b ? hi : lo) = mid;
            }
            std::memcpy(&s.at[size_t(b)], &hi, sizeof hi);
        }
        s.at[256] = 2.0;
        int b = 0;
        for (int i = 0; i < kBuckets; ++i) {
            const double c = double(i) / kBuckets;
            while (b < 255 && s.at[size_t(b) + 1] <= c) ++b;
            s.first[size_t(i)] = uint8_t(b);
        }
        return s;
    }();
    return t;
}

uint8_t Compand(double c) {
    if (!(c > 0)) return 0;  // negative (or not a number): 0
    if (c >= 1.0) return uint8_t(std::min(255.0, CompandedTimes255(c)));
    // A bucket is narrower than one byte step: at most one step from its first byte.
    const Steps &t = ByteSteps();
    int b = t.first[size_t(c * kBuckets)];
    b += t.at[size_t(b) + 1] <= c;
    return uint8_t(b);
}

// f(t) of the three ratios at once: t^(1/3) above 0.008856, else the linear
// part. Cube roots from a first guess in the exponent bits and two Halley
// steps (relative error below 1e-12), the three side by side.
void F3(const double t[3], double f[3]) {
    double y[3], u[3];
    for (int k = 0; k < 3; ++k) {
        u[k] = std::max(t[k], 0.008856);  // the root is only kept above the knee
        uint64_t i;
        std::memcpy(&i, &u[k], sizeof i);
        i = i / 3 + 0x2A9F7893782DA1CEull;
        std::memcpy(&y[k], &i, sizeof i);
    }
    for (int n = 0; n < 2; ++n)
        for (int k = 0; k < 3; ++k) {
            const double y3 = y[k] * y[k] * y[k];
            y[k] = y[k] * (y3 + 2 * u[k]) / (2 * y3 + u[k]);
        }
    for (int k = 0; k < 3; ++k) f[k] = t[k] > 0.008856 ? y[k] : 7.787 * t[k] + 16.0 / 116.0;
}

}  // namespace

IL_API int IL_RGBToHSV256(uint8_t r, uint8_t g, uint8_t b, double *h, double *s, double *v) {
    if (!h || !s || !v) return -32765;
    HSVFrom(r / 256.0, g / 256.0, b / 256.0, h, s, v);
    return 0;
}

IL_API int IL_RGBToHSV(uint8_t r, uint8_t g, uint8_t b, double *h, double *s, double *v) {
    if (!h || !s || !v) return -32765;
    HSVFrom(r / 255.0, g / 255.0, b / 255.0, h, s, v);
    *v = std::max({r, g, b});
    return 0;
}

IL_API int IL_HSVToRGB(double h, double s, double v, uint8_t *r, uint8_t *g, uint8_t *b) {
    if (!r || !g || !b) return -32765;
    if (h < 0) return 0;
    double c[3];
    Sectors(6 * h, s, v, c, c + 1, c + 2);
    uint8_t *o[3] = {r, g, b};
    for (int k = 0; k < 3; ++k) *o[k] = uint8_t(std::clamp(c[k] * 255 + 0.5, 0.0, 255.0));
    return 0;
}

IL_API int IL_RGBToHSL256(uint8_t r8, uint8_t g8, uint8_t b8, double *h, double *s, double *l) {
    if (!h || !s || !l) return -32765;
    const double r = r8 / 256.0, g = g8 / 256.0, b = b8 / 256.0;
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
    *h = Sector(r, g, b, mx, d) / 6;
    *l = (mx + mn) / 2;
    *s = d == 0 ? 0 : *l > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
    return 0;
}

IL_API int IL_HSVDifference(uint32_t first, uint32_t second, double *dh, double *ds, double *dv) {
    if (!dh && !ds && !dv) return -32765;
    double h1, s1, v1, h2, s2, v2;
    IL_RGBToHSV256(uint8_t(first), uint8_t(first >> 8), uint8_t(first >> 16), &h1, &s1, &v1);
    IL_RGBToHSV256(uint8_t(second), uint8_t(second >> 8), uint8_t(second >> 16), &h2, &s2, &v2);
    double d = h2 - h1;
    if (d > 0.5) d -= 1;
    if (d < -0.5) d += 1;
    if (dh) *dh = d;
    if (ds) *ds = s2 - s1;
    if (dv) *dv = v2 - v1;
    return 0;
}

IL_API int IL_HSVToRGBd(double h, double s, double v, double *r, double *g, double *b) {
    if (!r || !g || !b) return -32765;
    return zcolour::RgbFromHsvd(h, s, v, r, g, b);
}

IL_API int IL_RGBToHSVd(double r, double g, double b, double *h, double *s, double *v) {
    if (!h || !s || !v) return -32765;
    zcolour::HsvdFromRgb(r, g, b, h, s, v);
    return 0;
}

IL_API void IL_RGBToXYZ(uint8_t r8, uint8_t g8, uint8_t b8, double *x, double *y, double *z) {
    const std::array<double, 256> &lin = LinearBytes();
    const double r = lin[r8] * 100, g = lin[g8] * 100, b = lin[b8] * 100;
    if (x) *x = 0.412453 * r + 0.35758 * g + 0.180423 * b;
    if (y) *y = 0.212671 * r + 0.71516 * g + 0.072169 * b;
    if (z) *z = 0.019334 * r + 0.119193 * g + 0.950227 * b;
}

IL_API void IL_XYZToLab(double x, double y, double z, double *l, double *a, double *bb) {
    const double t[3] = {x / kWhite[0], y / kWhite[1], z / kWhite[2]};
    double f[3];
    F3(t, f);
    const double fx = f[0], fy = f[1], fz = f[2];
    if (l) *l = 116 * fy - 16;
    if (a) *a = 500 * (fx - fy);
    if (bb) *bb = 200 * (fy - fz);
}

IL_API void IL_LabToXYZ(double l, double a, double bb, double *x, double *y, double *z) {
    const double fy = (l + 16) / 116, fx = a / 500 + fy, fz = fy - bb / 200;
    if (x) *x = Finv(fx) * kWhite[0];
    if (y) *y = Finv(fy) * kWhite[1];
    if (z) *z = Finv(fz) * kWhite[2];
}

IL_API void IL_XYZToRGB(double x, double y, double z, uint8_t *r, uint8_t *g, uint8_t *b) {
    x /= 100, y /= 100, z /= 100;
    const double R = 3.240479 * x - 1.53715 * y - 0.498535 * z;
    const double G = -0.969256 * x + 1.875992 * y + 0.041556 * z;
    const double B = 0.055648 * x - 0.204043 * y + 1.057311 * z;
    if (r) *r = Compand(R);
    if (g) *g = Compand(G);
    if (b) *b = Compand(B);
}

IL_API void IL_RGBToLab(uint8_t r, uint8_t g, uint8_t b, double *l, double *a, double *bb) {
    double x, y, z;
    IL_RGBToXYZ(r, g, b, &x, &y, &z);
    IL_XYZToLab(x, y, z, l, a, bb);
}

IL_API void IL_LabToRGB(double l, double a, double bb, uint8_t *r, uint8_t *g, uint8_t *b) {
    double x, y, z;
    IL_LabToXYZ(l, a, bb, &x, &y, &z);
    IL_XYZToRGB(x, y, z, r, g, b);
}

IL_API void IL_KelvinToRGB(double kelvin, uint8_t *r, uint8_t *g, uint8_t *b) {
    const float t = float(std::clamp(kelvin, 1000.0, 40000.0) / 100.0);
    double R, G, B;
    if (t <= 66) {
        R = 255;
        G = 99.4708025861 * std::log(t) - 161.1195681661;
    } else {
        R = 329.698727446 * std::pow(t - 60, -0.1332047592);
        G = 288.1221695283 * std::pow(t - 60, -0.0755148492);
    }
    if (t >= 66)
        B = 255;
    else if (t <= 19)
        B = 0;
    else
        B = 138.5177312231 * std::log(t - 10) - 305.0447927307;
    auto byte = [](double v) { return uint8_t(std::clamp(std::trunc(v), 0.0, 255.0)); };
    if (r) *r = byte(R);
    if (g) *g = byte(G);
    if (b) *b = byte(B);
}
