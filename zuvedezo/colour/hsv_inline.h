// HSV arithmetic shared by the exported colour functions and the per-pixel
// loops that must give exactly their values.
#pragma once

#include <algorithm>
#include <cmath>

namespace zcolour {

// Hue in sixths (0..6) of r, g, b with max and max - min known; 0 for gray.
inline double Sector(double r, double g, double b, double mx, double d) {
    if (d == 0) return 0;
    if (mx == r) return (g - b) / d + (b > g ? 6 : 0);
    if (mx == g) return (b - r) / d + 2;
    return (r - g) / d + 4;
}

// The six sectors of hue (in sixths) with p, q, t.
inline void Sectors(double h6, double s, double v, double *r, double *g, double *b) {
    const double fl = std::floor(h6);
    const int i = ((int(fl) % 6) + 6) % 6;
    const double f = h6 - fl;
    const double p = v * (1 - s), q = v * (1 - f * s), t = v * (1 - (1 - f) * s);
    switch (i) {
    case 0: *r = v, *g = t, *b = p; break;
    case 1: *r = q, *g = v, *b = p; break;
    case 2: *r = p, *g = v, *b = t; break;
    case 3: *r = p, *g = q, *b = v; break;
    case 4: *r = t, *g = p, *b = v; break;
    default: *r = v, *g = p, *b = q; break;
    }
}

// Hue in degrees, saturation, value; gray colours get hue 0.
inline void HsvdFromRgb(double r, double g, double b, double *h, double *s, double *v) {
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    *v = mx;
    if (mx > 0) {
        *s = (mx - mn) / mx;
        double hue = 60 * Sector(r, g, b, mx, mx - mn);
        if (hue < 0) hue += 360;
        *h = hue;
    } else {
        *h = 0;
        *s = 0;
    }
}

// 0, or -32765 for a saturation of 0 or below (the colour is then v, v, v).
inline int RgbFromHsvd(double h, double s, double v, double *r, double *g, double *b) {
    if (s <= 0) {
        *r = *g = *b = v;
        return -32765;
    }
    if (h >= 360) {
        *r = v;
        *g = *b = v * (1 - s);
        return 0;
    }
    Sectors(h / 60, s, v, r, g, b);
    return 0;
}

}  // namespace zcolour
