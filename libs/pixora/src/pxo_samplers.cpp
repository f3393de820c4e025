// Affine sampling with bilinear interpolation, and rotation built on it.
#define PXO_MODULE "pxo_samplers"
#include <cmath>

#include "pxo_internal.h"

namespace {

// floor(v) within [lo, hi], without converting values far outside the int range.
inline bool FloorIn(double v, double lo, double hi) { return v >= lo && v < hi + 1; }

// Bilinear value of the 2 x 2 neighbourhood at (floor(sx), floor(sy)), in
// single precision for every channel count; the samples are read before
// anything is stored.
template <int CH>
inline void Interpolate(const PxoImage *s, double sx, double sy, unsigned char *dp) {
    // The caller must ensure that ix + 1 and iy + 1 are inside the image, because four pixels are
    // read here without a check.
    const int ix = pxo::FloorInt(sx), iy = pxo::FloorInt(sy);
    const float fx = float(sx - ix), fy = float(sy - iy), gx = 1.f - fx;
    const unsigned char *p0 = pxo::Row(s, iy) + int64_t(ix) * CH;
    const unsigned char *p1 = p0 + s->widthStep;
    int v[CH];
    for (int k = 0; k < CH; ++k) {
        const float top = float(p0[k]) * gx + float(p0[k + CH]) * fx;
        const float bottom = float(p1[k]) * gx + float(p1[k + CH]) * fx;
        // Rounding happens once, after both blends. Samples 10, 20 over 30, 50 with fx = 0.25 and
        // fy = 0.5 give top 12.5 and bottom 35, then 23.75, stored as 24.
        v[k] = pxo::RoundEven((bottom - top) * fy + top);
    }
    for (int k = 0; k < CH; ++k) dp[k] = pxo::Sat(v[k]);
}

#if defined(__SSE2__)
// Three channels at once, the same arithmetic as above.
inline __m128 Load3(const unsigned char *p) {
    // Assembles exactly three bytes instead of loading four, so the image's last pixel is not read
    // past. The fourth lane is zero.
    const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    const __m128i z = _mm_setzero_si128();
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(v)), z), z));
}

// Replaces the generic version for three channels when SSE2 is available. A change to the
// arithmetic in one has to be repeated in the other, or results will differ between builds.
template <>
inline void Interpolate<3>(const PxoImage *s, double sx, double sy, unsigned char *dp) {
    const int ix = pxo::FloorInt(sx), iy = pxo::FloorInt(sy);
    const __m128 fx = _mm_set1_ps(float(sx - ix)), fy = _mm_set1_ps(float(sy - iy));
    const __m128 gx = _mm_sub_ps(_mm_set1_ps(1.f), fx);
    const unsigned char *p0 = pxo::Row(s, iy) + int64_t(ix) * 3;
    const unsigned char *p1 = p0 + s->widthStep;
    const __m128 top = _mm_add_ps(_mm_mul_ps(Load3(p0), gx), _mm_mul_ps(Load3(p0 + 3), fx));
    const __m128 bottom = _mm_add_ps(_mm_mul_ps(Load3(p1), gx), _mm_mul_ps(Load3(p1 + 3), fx));
    const __m128i v = _mm_cvtps_epi32(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(bottom, top), fy), top));
    // The two saturating packs clamp the lanes to 0..255. The bytes are then stored one by one,
    // because a 4-byte store would spill into the next pixel.
    const __m128i b = _mm_packus_epi16(_mm_packs_epi32(v, v), _mm_setzero_si128());
    const auto out = uint32_t(_mm_cvtsi128_si32(b));
    dp[0] = (unsigned char)out;
    dp[1] = (unsigned char)(out >> 8);
    dp[2] = (unsigned char)(out >> 16);
}
#endif

// Walks the destination and maps each pixel back into the source. Coordinates are taken from the
// destination's centre, so that centre lands on source point (m[2], m[5]).
template <int CH>
void Sample(const PxoImage *s, PxoImage *d, const double m[6], const unsigned char fill[3]) {
    const int W = d->width, H = d->height, sw = s->width, sh = s->height;
    const double cx = (W - 1) / 2.0, cy = (H - 1) / 2.0;
    // Columns in strips keep the source rows a strip touches in cache; a pixel's
    // value does not depend on the order. A segment whose two ends lie inside
    // needs no test per pixel.
    constexpr int kStrip = 256;
    for (int x0 = 0; x0 < W; x0 += kStrip) {
        const int x1 = W < x0 + kStrip ? W : x0 + kStrip;
        for (int y = 0; y < H; ++y) {
            unsigned char *dp = pxo::Row(d, y) + int64_t(x0) * CH;
            const double yy = y - cy;
            const double bx = m[1] * yy + m[2], by = m[4] * yy + m[5];
            const double xa = x0 - cx, xb = (x1 - 1) - cx;
            // The mapping is linear along a row, so if both ends are inside, everything between is
            // too. The bounds are one pixel tighter than the per-pixel test, leaving room for
            // rounding: with sw = 10, floors 1 to 7 here against 0 to 8 below.
            const bool fast = FloorIn(m[0] * xa + bx, 1, sw - 3) && FloorIn(m[3] * xa + by, 1, sh - 3) &&
                              FloorIn(m[0] * xb + bx, 1, sw - 3) && FloorIn(m[3] * xb + by, 1, sh - 3);
            for (int x = x0; x < x1; ++x, dp += CH) {
                const double xx = x - cx;
                const double sx = m[0] * xx + bx, sy = m[3] * xx + by;
                // The upper limit sw - 2 reserves the right and lower neighbours, so a position of
                // exactly sw - 1 gets the fill. NaN fails these comparisons and is filled as well,
                // before any conversion to int.
                if (!fast && !(FloorIn(sy, 0, sh - 2) && FloorIn(sx, 0, sw - 2))) {
                    for (int k = 0; k < CH; ++k) dp[k] = fill[k];
                    continue;
                }
                Interpolate<CH>(s, sx, sy, dp);
            }
        }
    }
}

}  // namespace

extern "C" {

// The matrix is six floats, two rows of three, mapping destination offsets to source positions.
void pxo_GetQuadrangleSubPix(const PxoImage *src, PxoImage *dst, const float *matrix, int fill) {
    if (!src || !dst) return;
    const int ch = src->channels;
    if ((ch != 1 && ch != 3) || dst->channels != ch) {
        PXO_FAIL(PXO_StsUnsupportedFormat, "");
        return;
    }
    if (!matrix) {
        PXO_FAIL(PXO_StsNullPtr, "");
        return;
    }
    pxo::CopyMeta(src, dst);
    double m[6];
    for (int i = 0; i < 6; ++i) m[i] = matrix[i];
    const auto f = uint32_t(fill);
    if (ch == 1) {
        // One channel takes its fill from bits 8-15, so 0x112233 fills with 0x22; three channels
        // use 0x11, 0x22, 0x33 in that order.
        const unsigned char px[3] = {(unsigned char)(f >> 8), 0, 0};
        Sample<1>(src, dst, m, px);
    } else {
        const unsigned char px[3] = {(unsigned char)(f >> 16), (unsigned char)(f >> 8), (unsigned char)f};
        Sample<3>(src, dst, m, px);
    }
}

// Positive degrees turn the picture counter-clockwise when rows run downward. At 90, c is about 0
// and s is -1, so a pixel right of the centre reads from below the source's centre. The
// destination keeps its size: corners turned outside it are cut off, and uncovered pixels get the
// fill.
void pxo_Rotate(const PxoImage *src, PxoImage *dst, int fill, double degrees) {
    if (!src || !dst) return;
    // The angle is negated because the matrix maps destination to source, the inverse of the
    // visible turn.
    const double theta = -degrees * 3.14159265358979323846 / 180.0;
    const float c = float(std::cos(theta)), s = float(std::sin(theta));
    const float m[6] = {c, s, float(src->width * 0.5), -s, c, float(src->height * 0.5)};
    pxo_GetQuadrangleSubPix(src, dst, m, fill);
}

}  // extern "C"
