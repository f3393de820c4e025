// Colour-space conversions and the tone operations (brightness, contrast, saturation).
#define PXO_MODULE "pxo_color"
#include <cfloat>
#include <cmath>

#include "pxo_internal.h"

namespace {

using pxo::Sat;

// Converts pixels between colour spaces by numeric code and applies tone changes, using 256-entry
// tables for brightness and contrast. pxo_ConvertColor checks sizes, code and channel counts
// against kRules and then calls ConvertPixel for each pixel, which picks an integer formula or a
// float function wrapped in Scale factors. The checks must come first, because ConvertPixel
// indexes samples without testing the counts. Tables holds the reciprocals and cube roots for the
// integer formulas and is filled once, during static initialisation.
struct Tables {
    // 255 / v with 12 fraction bits. Entry 0 is 0, so black and grey pixels get zero saturation or
    // hue without a division by zero.
    int div[256];
    // Cube root of i / 255 scaled to 1024, so entry 255 is exactly 1024.
    unsigned short cbrt[256];
    Tables() {
        div[0] = 0;
        for (int v = 1; v < 256; ++v) div[v] = int(std::nearbyint(255.0 * 4096.0 / v));
        for (int i = 0; i < 256; ++i) cbrt[i] = (unsigned short)std::floor(1024.0 * std::cbrt(i / 255.0));
    }
};
const Tables kT;

// Gives the positive part of x, so b + SatTab(g - b) is the larger of b and g without a branch at
// the caller.
inline int SatTab(int x) { return x > 0 ? x : 0; }

// One row per 60 degrees of hue, holding the index into vals for blue, green and red in that
// order. Index 0 is the largest value, 1 the smallest, 2 the falling and 3 the rising one, so
// HsvToRgb and HlsToRgb must fill vals in this order. Sector 0 has red largest, green rising and
// blue smallest.
const int kHueSector[6][3] = {{1, 3, 0}, {1, 0, 2}, {3, 0, 1}, {0, 2, 1}, {0, 1, 3}, {2, 1, 0}};

// Float to byte: round to nearest (ties to even), clamped; NaN gives 0.
inline unsigned char SatF(float v) {
    if (!(v > 0.f)) return 0;
    if (v >= 255.f) return 255;
    return (unsigned char)std::lrintf(v);
}

// The weights add up to 16384, so a grey pixel keeps its value exactly; 8192 rounds to nearest.
inline int Gray(int b, int g, int r) { return (b * 1868 + g * 9617 + r * 4899 + 8192) >> 14; }

// The differences can leave the byte range: pure red gives y 76 and then 128 + 128 = 256 for cr,
// which is why both go through Sat.
inline void ToYCrCb(int b, int g, int r, int &y, int &cr, int &cb) {
    y = Gray(b, g, r);
    cr = Sat((((r - y) * 11682 + 8192) >> 14) + 128);
    cb = Sat((((b - y) * 9241 + 8192) >> 14) + 128);
}

// e is used without its offset of 128; the constants 1497344 (128 * 11698) and 2942336 (128 *
// 22987) make up for it. With cr and cb at 128 all three results equal y.
inline void FromYCrCb(int y, int cr, int cb, int &b, int &g, int &r) {
    const int c = cb - 128, e = cr;
    b = Sat((y * 16384 + 8192 + c * 29049) >> 14);
    g = Sat((y * 16384 - e * 11698 + 1497344 - c * 5636 + 8192) >> 14);
    r = Sat((y * 16384 + 8192 + e * 22987 - 2942336) >> 14);
}

void ToHsvInt(int b, int g, int r, unsigned char out[3]) {
    const int v = b + SatTab(g - b) + SatTab(r - (b > g ? b : g));
    int mn = b < g ? b : g;
    mn = mn < r ? mn : r;
    const int delta = v - mn;
    // delta * 255 / v, done with the reciprocal table.
    const int s = int((int64_t(kT.div[v]) * delta) >> 12);
    // The largest channel picks the base hue, in steps of 2 * delta for 120 degrees; on a tie red
    // wins over green, and green over blue.
    const int l = r == v ? g - b : g == v ? 2 * delta + b - r : 4 * delta + r - g;
    // Hue is stored at half its degrees to fit a byte. Pure green has delta 255 and l 510, so
    // (4096 * 510 * 15 + 262144) >> 19 = 60, which stands for 120 degrees.
    int h = int((int64_t(kT.div[delta]) * l * 15 + (1 << 18)) >> 19);
    // The test is on l, not h: with l -1 and delta 255, h rounds to 0 and the result is 180, the
    // top of the range.
    if (l < 0) h += 180;
    out[0] = Sat(h);
    out[1] = Sat(s);
    out[2] = Sat(v);
}

void ToLabInt(int b, int g, int r, unsigned char out[3]) {
    // Each row of weights adds up to about 1024 with the white point already divided out, so idx
    // stays within 0 to 255 and can index the table.
    const int xyz[3] = {b * 194 + g * 385 + r * 444, b * 74 + g * 732 + r * 218, b * 894 + g * 112 + r * 18};
    int f[3], idx[3];
    for (int k = 0; k < 3; ++k) {
        idx[k] = (xyz[k] + 512) >> 10;
        // 2312 is 0.008856 * 255 * 1024, where the cube root gives way to the straight segment
        // near black. White has idx 255 and f 1024 throughout, which leads to L 255 and a and b at
        // the neutral 128.
        f[k] = xyz[k] > 2312 ? kT.cbrt[idx[k]] : (idx[k] * 32020 + 145143) >> 10;
    }
    const int L = xyz[1] > 2312 ? int((int64_t(f[1]) * 302899 - 42257613) >> 20) : (idx[1] * 9250 + 512) >> 10;
    const int a = (((f[0] - f[1]) * 500 + 512) >> 10) + 128;
    const int bb = (((f[1] - f[2]) * 200 + 512) >> 10) + 128;
    out[0] = Sat(L);
    out[1] = Sat(a);
    out[2] = Sat(bb);
}

void ToXyz(int b, int g, int r, unsigned char out[3]) {
    const int x = (b * 185 + g * 366 + r * 422 + 512) >> 10;
    const int y = (b * 74 + g * 732 + r * 218 + 512) >> 10;
    const int z = (b * 973 + g * 122 + r * 20 + 512) >> 10;
    out[0] = Sat(x);
    out[1] = Sat(y);
    // The weights for z add up to 1115, so white would reach 278 and is cut to 255. No weight is
    // negative, so only the upper end needs a limit.
    out[2] = (unsigned char)(z > 255 ? 255 : z);
}

// What ToXyz cut off does not come back: white is stored as 242, 255, 255 and returns as blue 231,
// green 254, red 255.
void FromXyz(int x, int y, int z, int &b, int &g, int &r) {
    b = Sat((x * 57 - y * 209 + z * 1083 + 512) >> 10);
    g = Sat((-x * 993 + y * 1921 + z * 43 + 512) >> 10);
    r = Sat((x * 3318 - y * 1574 - z * 510 + 512) >> 10);
}

// Each channel becomes value * s + o. The kTo records act on a float function's results before
// they are stored as bytes, the kFrom records on the bytes before the function sees them.
struct Scale {
    float s[3], o[3];
};
// The exact reverse of kFromLuv: u from -134 to 220 and v from -140 to 116 are spread over 0 to
// 255.
const Scale kToLuv{{2.55f, 0.720339f, 0.99609375f}, {0.f, 96.525421f, 139.453125f}};
const Scale kToHls{{0.5f, 255.f, 255.f}, {0.f, 0.f, 0.f}};
// Hue bytes are doubled back to degrees. The third channel keeps its 0 to 255 range, which is why
// the HSV codes pass a final factor of 1 where the other float codes pass 255.
const Scale kFromHsv{{2.f, 1.f / 255.f, 1.f}, {0.f, 0.f, 0.f}};
const Scale kFromLab{{100.f / 255.f, 1.f, 1.f}, {0.f, -128.f, -128.f}};
const Scale kFromLuv{{100.f / 255.f, 354.f / 255.f, 256.f / 255.f}, {0.f, -134.f, -140.f}};
const Scale kFromHls{{2.f, 1.f / 255.f, 1.f / 255.f}, {0.f, 0.f, 0.f}};

void RgbToHls(float b, float g, float r, float out[3]) {
    float mx = b > g ? b : g, mn = b < g ? b : g;
    mx = mx > r ? mx : r;
    mn = mn < r ? mn : r;
    const float l = (mx + mn) / 2.f, d = mx - mn;
    float h = 0.f, s = 0.f;
    // Greys skip this block: hue and saturation stay 0, and black and white avoid a zero divisor.
    if (d > FLT_EPSILON) {
        s = l < 0.5f ? d / (mx + mn) : d / (2.f - mx - mn);
        if (r == mx)
            h = (g - b) * 60.f / d;
        else if (g == mx)
            h = 120.f + (b - r) * 60.f / d;
        else
            h = 240.f + (r - g) * 60.f / d;
        // Red largest with more blue than green gives a negative angle: magenta is -60 and becomes
        // 300.
        if (h < 0.f) h += 360.f;
    }
    out[0] = h;
    out[1] = l;
    out[2] = s;
}

void RgbToLuv(float b, float g, float r, float out[3]) {
    const float X = b * 0.180423f + g * 0.35758f + r * 0.412453f;
    const float Y = b * 0.072169f + g * 0.71516f + r * 0.212671f;
    const float Z = b * 0.950227f + g * 0.119193f + r * 0.019334f;
    // For black the divisor X + 15Y + 3Z below would be zero.
    if (X == 0.f && Y == 0.f && Z == 0.f) {
        out[0] = out[1] = out[2] = 0.f;
        return;
    }
    const float L = Y > 0.008856f ? 116.f * std::cbrt(Y) - 16.f : 903.3f * Y;
    const float d = 1.f / (X + 15.f * Y + 3.f * Z);
    out[0] = L;
    out[1] = 13.f * L * (4.f * X * d - 0.19793943f);
    out[2] = 13.f * L * (9.f * Y * d - 0.46831095f);
}

// Reduces the hue to one turn and returns the sector, with the position inside it in f: 210
// degrees gives sector 3 and f 0.5. The hue must be finite, since the loops would not end on
// infinity; both callers replace such values with 0. A hue byte of 255 means 510 degrees and wraps
// to sector 2.
int Sector(float hdeg, float &f) {
    float h = hdeg / 60.f;
    while (h < 0.f) h += 6.f;
    while (h >= 6.f) h -= 6.f;
    int sector = int(std::floor(h));
    f = h - float(sector);
    if (sector > 5) sector = 5;
    if (sector < 0) sector = 0;
    return sector;
}

void HsvToRgb(float h, float s, float v, float bgr[3]) {
    if (s == 0.f) {
        bgr[0] = bgr[1] = bgr[2] = v;
        return;
    }
    if (!std::isfinite(h)) h = 0.f;
    float f;
    const int sec = Sector(h, f);
    const float vals[4] = {v, v * (1.f - s), v * (1.f - s * f), v * (1.f - s * (1.f - f))};
    for (int k = 0; k < 3; ++k) bgr[k] = vals[kHueSector[sec][k]];
}

void HlsToRgb(float h, float l, float s, float bgr[3]) {
    if (s == 0.f) {
        bgr[0] = bgr[1] = bgr[2] = l;
        return;
    }
    if (!std::isfinite(h)) h = 0.f;
    // p2 is the largest channel and p1 the smallest; they lie equally far from l, hence p1 = 2l -
    // p2.
    const float p2 = l <= 0.5f ? l * (1.f + s) : l + s - l * s;
    const float p1 = 2.f * l - p2;
    float f;
    const int sec = Sector(h, f);
    const float vals[4] = {p2, p1, p2 - f * (p2 - p1), p1 + f * (p2 - p1)};
    for (int k = 0; k < 3; ++k) bgr[k] = vals[kHueSector[sec][k]];
}

void LabToRgb(float L, float a, float bb, float bgr[3]) {
    // 0.00862069 is 1/116, and 0.002 and 0.005 are 1/500 and 1/200. The white point is folded into
    // the matrix, so L 100 with a and b at 0 gives about 1 for all three channels.
    const float fy = (L + 16.f) * 0.00862069f;
    const float fx = fy + a * 0.002f, fz = fy - bb * 0.005f;
    const float X = fx * fx * fx, Y = fy * fy * fy, Z = fz * fz * fz;
    bgr[0] = 0.052890975f * X - 0.204043f * Y + 1.1511515f * Z;
    bgr[1] = -0.921235f * X + 1.875991f * Y + 0.04524426f * Z;
    bgr[2] = 3.0799327f * X - 1.53715f * Y - 0.542782f * Z;
}

void LuvToRgb(float L, float u, float v, float bgr[3]) {
    float Y;
    if (L >= 8.f) {
        const float t = (L + 16.f) * 0.00862069f;
        Y = t * t * t;
    } else {
        Y = L * 0.001107052f;
    }
    float d = 1.f / (13.f * L);
    // Near zero the reciprocal would grow without limit, so it is held at its value for L 0.001, 1
    // / 0.013.
    if (L < 8.f && L < 0.001f) d = 76.92307f;
    const float up = u * d + 0.19793943f, vp = v * d + 0.46831095f;
    const float X = 2.25f * up * Y / vp;
    const float Z = (12.f - 3.f * up - 20.f * vp) * Y / (4.f * vp);
    bgr[0] = 0.055648f * X - 0.204043f * Y + 1.057311f * Z;
    bgr[1] = -0.969256f * X + 1.875991f * Y + 0.041556f * Z;
    bgr[2] = 3.240479f * X - 1.53715f * Y - 0.498535f * Z;
}

// Channel rules: accepted source and destination counts per code.
struct Rule {
    unsigned char src, dst;  // bit 0: 1 channel, bit 2: 3 channels, bit 3: 4 channels
};
constexpr unsigned char C1 = 1, C3 = 4, C4 = 8, C34 = C3 | C4;
// Indexed by code, so the order of the entries is part of the interface. A new code needs its
// entry here, its case in ConvertPixel and a wider range check in pxo_ConvertColor.
const Rule kRules[48] = {
    {C3, C4},  {C34, C3}, {C3, C4},  {C34, C3}, {C34, C3}, {C4, C4},  {C34, C1}, {C34, C1},  // 0-7
    {C1, C34}, {C1, C34}, {C34, C1}, {C34, C1}, {C34, C3}, {C34, C3}, {C3, C34}, {C3, C34},  // 8-15
    {C34, C3}, {C34, C3}, {C34, C3}, {C34, C3}, {C34, C3}, {C34, C3}, {C34, C3}, {C34, C3},  // 16-23
    {C3, C34}, {C3, C34}, {C3, C34}, {C3, C34}, {C3, C34}, {C3, C34}, {C3, C34}, {C3, C34},  // 24-31
    {C34, C3}, {C34, C3}, {C3, C34}, {C3, C34}, {C3, C4},  {C3, C4},  {C4, C34}, {C4, C34},  // 32-39
    {C34, C1}, {C34, C1}, {C34, C1}, {C34, C1}, {C34, C1}, {C34, C1}, {C34, C1}, {C34, C1},  // 40-47
};

inline bool Accepts(unsigned char mask, int ch) { return ch == 1 ? (mask & C1) : ch == 3 ? (mask & C3) : ch == 4 ? (mask & C4) : false; }

// Converts one pixel. s: source samples, d: destination samples; the source is
// read whole before the destination is written (same image allowed).
void ConvertPixel(int code, const unsigned char *s, unsigned char *d, int dc) {
    const bool rgb = code & 1;  // odd codes: channel 0 is red on the colour side
    auto colour = [&](int &b, int &g, int &r) {
        b = s[rgb ? 2 : 0];
        g = s[1];
        r = s[rgb ? 0 : 2];
    };
    auto store = [&](int b, int g, int r) {
        // The casts do not clamp, so callers pass values already within 0 to 255. An added fourth
        // channel is set to 0, not 255.
        d[rgb ? 2 : 0] = (unsigned char)b;
        d[1] = (unsigned char)g;
        d[rgb ? 0 : 2] = (unsigned char)r;
        if (dc == 4) d[3] = 0;
    };
    auto storeF = [&](const float bgr[3], float mul) {
        store(SatF(bgr[0] * mul), SatF(bgr[1] * mul), SatF(bgr[2] * mul));
    };
    auto toFloat = [&](const Scale &sc, void (*fn)(float, float, float, float *)) {
        int b, g, r;
        colour(b, g, r);
        float out[3];
        fn(b / 255.f, g / 255.f, r / 255.f, out);
        unsigned char px[3];
        for (int k = 0; k < 3; ++k) px[k] = SatF(out[k] * sc.s[k] + sc.o[k]);
        d[0] = px[0];
        d[1] = px[1];
        d[2] = px[2];
    };
    auto fromFloat = [&](const Scale &sc, void (*fn)(float, float, float, float *), float mul) {
        float v[3];
        for (int k = 0; k < 3; ++k) v[k] = s[k] * sc.s[k] + sc.o[k];
        float bgr[3];
        fn(v[0], v[1], v[2], bgr);
        storeF(bgr, mul);
    };
    int b, g, r;
    unsigned char px[4];
    switch (code) {
        case 0:
        case 1:
            px[0] = s[0], px[1] = s[1], px[2] = s[2];
            d[0] = px[0], d[1] = px[1], d[2] = px[2];
            if (dc == 4) d[3] = 0;
            break;
        case 2:
        case 3:
        case 4:
            // Swapping the outer channels is its own reverse, so the same lines serve both
            // directions. Going through px keeps the swap correct when s and d are the same pixel.
            px[0] = s[2], px[1] = s[1], px[2] = s[0];
            d[0] = px[0], d[1] = px[1], d[2] = px[2];
            if (dc == 4) d[3] = 0;
            break;
        case 5:
            px[0] = s[2], px[1] = s[1], px[2] = s[0], px[3] = s[3];
            d[0] = px[0], d[1] = px[1], d[2] = px[2], d[3] = px[3];
            break;
        case 6:
        case 7:
        case 10:
        case 11:
            colour(b, g, r);
            d[0] = (unsigned char)Gray(b, g, r);
            break;
        case 8:
        case 9:
            d[0] = d[1] = d[2] = s[0];
            if (dc == 4) d[3] = 0;
            break;
        case 12:
        case 13: {
            int y, cr, cb;
            colour(b, g, r);
            ToYCrCb(b, g, r, y, cr, cb);
            d[0] = (unsigned char)y, d[1] = (unsigned char)cr, d[2] = (unsigned char)cb;
            break;
        }
        case 14:
        case 15:
            FromYCrCb(s[0], s[1], s[2], b, g, r);
            store(b, g, r);
            break;
        case 16:
        case 17:
            colour(b, g, r);
            ToHsvInt(b, g, r, px);
            d[0] = px[0], d[1] = px[1], d[2] = px[2];
            break;
        case 18:
        case 19:
            colour(b, g, r);
            ToLabInt(b, g, r, px);
            d[0] = px[0], d[1] = px[1], d[2] = px[2];
            break;
        case 20:
        case 21: toFloat(kToLuv, RgbToLuv); break;
        case 22:
        case 23: toFloat(kToHls, RgbToHls); break;
        case 24:
        case 25: fromFloat(kFromHsv, HsvToRgb, 1.f); break;
        case 26:
        case 27: fromFloat(kFromLab, LabToRgb, 255.f); break;
        case 28:
        case 29: fromFloat(kFromLuv, LuvToRgb, 255.f); break;
        case 30:
        case 31: fromFloat(kFromHls, HlsToRgb, 255.f); break;
        case 32:
        case 33:
            colour(b, g, r);
            ToXyz(b, g, r, px);
            d[0] = px[0], d[1] = px[1], d[2] = px[2];
            break;
        case 34:
        case 35:
            FromXyz(s[0], s[1], s[2], b, g, r);
            store(b, g, r);
            break;
        case 36:
        case 37: {
            colour(b, g, r);
            // Greys use only the fourth sample. This also takes out black, for which den below
            // would be zero.
            if (b == g && g == r) {
                px[0] = px[1] = px[2] = 0;
                px[3] = (unsigned char)(255 - b);
            } else {
                int mx = b > g ? b : g;
                mx = mx > r ? mx : r;
                const int k = 255 - mx;
                const float den = float(255 - k);
                // With red 200, green 100 and blue 50, k is 55 and den 200, giving 0, 128 (127.5
                // to even), 191 and 55.
                px[0] = SatF(float(255 - r - k) / den * 255.f);
                px[1] = SatF(float(255 - g - k) / den * 255.f);
                px[2] = SatF(float(255 - b - k) / den * 255.f);
                px[3] = (unsigned char)k;
            }
            d[0] = px[0], d[1] = px[1], d[2] = px[2], d[3] = px[3];
            break;
        }
        case 38:
        case 39: {
            const int k = s[3];
            // Here 255 in a colour sample means no ink, the reverse of what codes 36 and 37 write.
            // With s[0] 100 and k 200: 200 - 155 * 200 / 255 = 79.
            r = k - (255 - s[0]) * k / 255;
            g = k - (255 - s[1]) * k / 255;
            b = k - (255 - s[2]) * k / 255;
            store(b, g, r);
            break;
        }
        default: {  // 40-47
            int mx = s[0] > s[1] ? s[0] : s[1];
            d[0] = (unsigned char)(mx > s[2] ? mx : s[2]);
            break;
        }
    }
}

void ApplyTable(const PxoImage *src, PxoImage *dst, const unsigned char table[256]) { pxo_LUT(src, dst, table, 1); }

// Checks shared by the tone operations; dst is resolved to src when null.
bool ToneTarget(const PxoImage *src, PxoImage *&dst) {
    // A null destination means work in place, so the caller's image is written although it came in
    // as const.
    if (!dst) dst = const_cast<PxoImage *>(src);
    if (!PXO_SAME_LAYOUT(src, dst)) return false;
    pxo::CopyMeta(src, dst);
    return true;
}

// The limits are tested before the conversion, because converting a double outside the byte range
// is undefined.
inline unsigned char ClampD(double v) { return v >= 255.0 ? 255 : v <= 0.0 || std::isnan(v) ? 0 : (unsigned char)v; }

}  // namespace

extern "C" {

void pxo_ConvertColor(const PxoImage *src, PxoImage *dst, int code) {
    if (!src || !dst) return;
    if (!pxo::SameSize(src, dst)) {
        PXO_FAIL(PXO_StsUnmatchedSizes, "");
        return;
    }
    pxo::CopyMeta(src, dst);
    if (code < 0 || code > 47) {
        PXO_FAIL(PXO_StsBadFlag, "Unknown/unsupported color conversion code");
        return;
    }
    const int sc = src->channels, dc = dst->channels;
    if (!Accepts(kRules[code].src, sc) || !Accepts(kRules[code].dst, dc)) {
        PXO_FAIL(PXO_BadNumChannels, "Incorrect number of channels for this conversion code");
        return;
    }
    // Two records over one pixel block with different counts are refused, since the wider pixels
    // would overwrite or misplace samples. With equal counts sharing is fine: each pixel is read
    // before it is written.
    if (src != dst && src->data == dst->data && sc != dc) {
        PXO_FAIL(PXO_StsBadArg, "");
        return;
    }
    for (int y = 0; y < src->height; ++y) {
        const unsigned char *sp = pxo::Row(src, y);
        unsigned char *dp = pxo::Row(dst, y);
        for (int x = 0; x < src->width; ++x, sp += sc, dp += dc) ConvertPixel(code, sp, dp, dc);
    }
}

void pxo_Light(const PxoImage *src, PxoImage *dst, int brightness, int contrast) {
    if (!src) return;
    if (!ToneTarget(src, dst)) return;
    const float g = float(contrast + 100) / 100.f, h = float(brightness + 128);
    unsigned char table[256];
    for (int i = 0; i < 256; ++i) {
        // Contrast turns the line around 128 and brightness shifts it; the 0.5 rounds the later
        // truncation. Brightness 10 and contrast 50 map 200 to 72 * 1.5 + 138 + 0.5 = 246.5,
        // stored as 246.
        const float v = float(i - 128) * g + h + 0.5f;
        table[i] = v <= 0.f ? 0 : v > 255.f ? 255 : (unsigned char)int(v);
    }
    ApplyTable(src, dst, table);
}

void pxo_LightEx(const PxoImage *src, PxoImage *dst, int brightness, int contrast, double pivot) {
    // With both settings at 0 the function returns before touching dst, so a separate destination
    // keeps its old content.
    if (!src || (brightness == 0 && contrast == 0)) return;
    if (!ToneTarget(src, dst)) return;
    brightness = brightness < -100 ? -100 : brightness > 100 ? 100 : brightness;
    // Brings the percentage to a scale where 100 is 255 and -100 is -255, the two ends that have
    // their own branches below.
    const int m = int(std::floor(float(contrast) * 255.f / 100.f + 0.5f));
    unsigned char table[256];
    for (int i = 0; i < 256; ++i) {
        double v;
        if (m <= -255) {
            v = std::floor(pivot + 0.5) + brightness;
        } else if (m < 0) {
            // 0.00392157 is 1/255. With contrast -50, m is -127, and around pivot 128 the value
            // 228 moves to 178.
            v = std::floor((i - pivot) * m * 0.00392157 + i + brightness);
        } else if (m < 255) {
            const double j = i + brightness;
            // The slope grows as m nears 255, about 2 at contrast 50. At 255 the divisor would be
            // zero, so that case is the hard step in the last branch.
            v = std::floor((j - pivot) * (65536.0 / (255 - m) - 255) * 0.00392157 + j + 0.5);
        } else {
            v = std::floor(pivot + 0.5) <= i + brightness ? 255.0 : 0.0;
        }
        table[i] = ClampD(v);
    }
    ApplyTable(src, dst, table);
}

void pxo_Saturate(const PxoImage *src, PxoImage *dst, int saturation) {
    if (!src || src->channels == 1) return;
    if (src->channels < 3) {
        PXO_FAIL(PXO_BadNumChannels, "");
        return;
    }
    if (!ToneTarget(src, dst)) return;
    unsigned char table[256];
    const float k = float(saturation + 100) / 100.f;
    for (int i = 0; i < 256; ++i) {
        // Scales the distance from the neutral 128. Saturation -100 makes each entry 128, which
        // turns the picture grey, and 0 leaves the entries unchanged.
        const float v = float(i - 128) * k + 128.5f;
        table[i] = v <= 0.f ? 0 : v >= 255.f ? 255 : (unsigned char)int(v);
    }
    const int ch = src->channels;
    for (int y = 0; y < src->height; ++y) {
        const unsigned char *sp = pxo::Row(src, y);
        unsigned char *dp = pxo::Row(dst, y);
        for (int x = 0; x < src->width; ++x, sp += ch, dp += ch) {
            int Y, cr, cb, b, g, r;
            ToYCrCb(sp[0], sp[1], sp[2], Y, cr, cb);
            FromYCrCb(Y, table[cr], table[cb], b, g, r);
            // Only three samples are written; a fourth channel in dst keeps what it had.
            dp[0] = (unsigned char)b, dp[1] = (unsigned char)g, dp[2] = (unsigned char)r;
        }
    }
}

}  // extern "C"
