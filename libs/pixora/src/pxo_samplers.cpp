// Affine sampling with bilinear interpolation, and rotation built on it.
#define PXO_MODULE "pxo_samplers"
#include <cmath>

#include "pxo_internal.h"

namespace {

// floor(v) within [lo, hi], without converting values far outside the int range.
inline bool FloorIn(double v, double lo, double hi) {
    const double f = std::floor(v);
    return f >= lo && f <= hi;
}

template <int CH>
void Sample(const PxoImage *s, PxoImage *d, const double m[6], const unsigned char fill[3]) {
    const int W = d->width, H = d->height, sw = s->width, sh = s->height;
    const double cx = (W - 1) / 2.0, cy = (H - 1) / 2.0;
    for (int y = 0; y < H; ++y) {
        unsigned char *dp = pxo::Row(d, y);
        const double yy = y - cy;
        const double bx = m[1] * yy + m[2], by = m[4] * yy + m[5];
        const double x0 = -cx, x1 = (W - 1) - cx;
        const bool fast = FloorIn(m[0] * x0 + bx, 1, sw - 3) && FloorIn(m[3] * x0 + by, 1, sh - 3) &&
                          FloorIn(m[0] * x1 + bx, 1, sw - 3) && FloorIn(m[3] * x1 + by, 1, sh - 3);
        for (int x = 0; x < W; ++x, dp += CH) {
            const double xx = x - cx;
            const double sx = m[0] * xx + bx, sy = m[3] * xx + by;
            if (!fast && !(FloorIn(sy, 0, sh - 2) && FloorIn(sx, 0, sw - 2))) {
                for (int k = 0; k < CH; ++k) dp[k] = fill[k];
                continue;
            }
            const double fx0 = std::floor(sx), fy0 = std::floor(sy);
            const int ix = int(fx0), iy = int(fy0);
            const double fx = sx - fx0, fy = sy - fy0;
            const unsigned char *p0 = pxo::Row(s, iy) + int64_t(ix) * CH;
            const unsigned char *p1 = p0 + s->widthStep;
            for (int k = 0; k < CH; ++k) {
                const double top = p0[k] * (1 - fx) + p0[k + CH] * fx;
                const double bottom = p1[k] * (1 - fx) + p1[k + CH] * fx;
                dp[k] = pxo::Sat(int(std::nearbyint((bottom - top) * fy + top)));
            }
        }
    }
}

}  // namespace

extern "C" {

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
        const unsigned char px[3] = {(unsigned char)(f >> 8), 0, 0};
        Sample<1>(src, dst, m, px);
    } else {
        const unsigned char px[3] = {(unsigned char)(f >> 16), (unsigned char)(f >> 8), (unsigned char)f};
        Sample<3>(src, dst, m, px);
    }
}

void pxo_Rotate(const PxoImage *src, PxoImage *dst, int fill, double degrees) {
    if (!src || !dst) return;
    const double theta = -degrees * 3.14159265358979323846 / 180.0;
    const float c = float(std::cos(theta)), s = float(std::sin(theta));
    const float m[6] = {c, s, float(src->width * 0.5), -s, c, float(src->height * 0.5)};
    pxo_GetQuadrangleSubPix(src, dst, m, fill);
}

}  // extern "C"
