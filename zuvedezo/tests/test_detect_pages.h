// Generated flatbed scans holding one identity card or passport page, turned
// by a known angle, and the document's own face for comparison.
#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>

#include "zuvedezo.h"

struct DocSpec {
    double w_mm = 85.6, h_mm = 54.0;  // document size
    double corner_mm = 3.0;           // corner radius
    double angle = 0;                 // degrees, clockwise as displayed
    double cx_mm = 105, cy_mm = 148;  // document centre on the page
    double page_w_mm = 210, page_h_mm = 297;
    uint32_t dpi = 150;
    bool passport = false;            // text in the lower half, photo in the upper
    uint32_t flags = IL_FLAG_PAD4;
};

// Colour (r, g, b) of the document face at (u, v) mm from its top-left corner.
inline void DocFace(const DocSpec &s, double u, double v, uint8_t c[3]) {
    const double gl = std::fabs(std::sin(u * 2.4 + 2.5 * std::sin(v * 0.45)));
    // A dense guilloche on the card, a faint one on the passport page.
    if (gl < 0.4)
        c[0] = s.passport ? 205 : 70, c[1] = s.passport ? 215 : 100, c[2] = s.passport ? 222 : 150;
    else
        c[0] = s.passport ? 222 : 160, c[1] = s.passport ? 230 : 190, c[2] = s.passport ? 236 : 220;
    const bool photo = s.passport ? (u > 6 && u < 38 && v > 12 && v < 52) : (u > 4 && u < 26 && v > 14 && v < 44);
    if (photo) {
        const double du = u - (s.passport ? 22 : 15), dv = v - (s.passport ? 30 : 26);
        const bool face = du * du / 60 + dv * dv / 110 < 1;
        c[0] = face ? 150 : 70, c[1] = face ? 120 : 80, c[2] = face ? 100 : 95;
        return;
    }
    // Text: lines of glyph blocks 2 mm high, 1.3 mm wide, with gaps.
    const double top = s.passport ? s.h_mm * 0.55 : 10, bottom = s.h_mm - 4, left = s.passport ? 6 : 30;
    if (v > top && v < bottom && u > left && u < s.w_mm - 5) {
        const double lv = std::fmod(v - top, 4.5), lu = std::fmod(u - left, 2.0);
        const int glyph = int((u - left) / 2.0) * 7 + int((v - top) / 4.5) * 3;
        if (lv < 2.2 && lu < 1.3 && glyph % 11 != 0) c[0] = 25, c[1] = 25, c[2] = 35;
    }
}

// Page pixel (x, y) in document mm, and whether it lies on the rounded document.
inline bool PageToDoc(const DocSpec &s, double x, double y, double *u, double *v) {
    const double mm = 25.4 / s.dpi, a = s.angle * 3.14159265358979323846 / 180.0;
    const double px = x * mm - s.cx_mm, py = y * mm - s.cy_mm;
    const double du = std::cos(a) * px + std::sin(a) * py, dv = -std::sin(a) * px + std::cos(a) * py;
    *u = du + s.w_mm / 2, *v = dv + s.h_mm / 2;
    if (*u < 0 || *v < 0 || *u > s.w_mm || *v > s.h_mm) return false;
    const double r = s.corner_mm;
    const double qx = std::fabs(du) - (s.w_mm / 2 - r), qy = std::fabs(dv) - (s.h_mm / 2 - r);
    return !(qx > 0 && qy > 0 && qx * qx + qy * qy > r * r);
}

// Document corner k (0 top-left, 1 bottom-left, 2 top-right, 3 bottom-right) in page pixels.
inline void DocCorner(const DocSpec &s, int k, double *x, double *y) {
    const double a = s.angle * 3.14159265358979323846 / 180.0, px_mm = s.dpi / 25.4;
    const double du = (k >= 2 ? 0.5 : -0.5) * s.w_mm, dv = (k % 2 ? 0.5 : -0.5) * s.h_mm;
    *x = (s.cx_mm + std::cos(a) * du - std::sin(a) * dv) * px_mm;
    *y = (s.cy_mm + std::sin(a) * du + std::cos(a) * dv) * px_mm;
}

// The flatbed scan: white paper with faint noise and the turned document.
inline IL_IMAGE MakeDocScan(const DocSpec &s) {
    const uint32_t W = uint32_t(std::lround(s.page_w_mm / 25.4 * s.dpi)),
                   H = uint32_t(std::lround(s.page_h_mm / 25.4 * s.dpi));
    IL_IMAGE img = IL_CreateImage(IL_TYPE_RGB24, nullptr, W, 0, H, s.dpi, s.dpi, s.flags, 0);
    if (!img) return nullptr;
    const bool bgr = img->flags & IL_FLAG_BGR;
    uint32_t noise = 2463534242u;
    for (uint32_t y = 0; y < H; ++y) {
        uint8_t *row = IL_Row(img, y);
        for (uint32_t x = 0; x < W; ++x) {
            noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
            uint8_t c[3] = {246, 246, 244};
            double u, v;
            if (PageToDoc(s, x + 0.5, y + 0.5, &u, &v)) DocFace(s, u, v, c);
            const int n = int(noise % 3) - 1;
            for (int k = 0; k < 3; ++k) row[3 * x + (bgr ? 2 - k : k)] = uint8_t(std::clamp(c[k] + n, 0, 255));
        }
    }
    return img;
}

// The document face alone at w x h pixels (red first, top-down).
inline IL_IMAGE MakeDocFace(const DocSpec &s, uint32_t w, uint32_t h) {
    IL_IMAGE img = IL_CreateImage(IL_TYPE_RGB24, nullptr, w, 0, h, 300, 300, IL_FLAG_PAD4, 0);
    if (!img) return nullptr;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            DocFace(s, (x + 0.5) * s.w_mm / w, (y + 0.5) * s.h_mm / h, IL_Row(img, y) + 3 * x);
    return img;
}

// Colour pages read and written as red, green, blue whatever the storage order.
using Rgb = std::array<int, 3>;

inline void SetRgb(IL_IMAGE img, int x, int y, Rgb c) {
    const bool bgr = img->flags & IL_FLAG_BGR;
    uint8_t *p = IL_Row(img, uint32_t(y)) + size_t(x) * 3;
    for (int k = 0; k < 3; ++k) p[bgr ? 2 - k : k] = uint8_t(c[k]);
}

inline Rgb RgbAt(IL_IMAGE img, int x, int y) {
    const bool bgr = img->flags & IL_FLAG_BGR;
    const uint8_t *p = IL_Row(img, uint32_t(y)) + size_t(x) * 3;
    return {p[bgr ? 2 : 0], p[1], p[bgr ? 0 : 2]};
}

// A w x h 24-bit page whose pixel (x, y) is f(x, y).
inline IL_IMAGE RgbPage(uint32_t w, uint32_t h, const std::function<Rgb(int, int)> &f, uint32_t flags = IL_FLAG_PAD4,
                        uint32_t dpi = 100) {
    IL_IMAGE img = IL_CreateImage(IL_TYPE_RGB24, nullptr, w, 0, h, dpi, dpi, flags, 0);
    if (!img) return nullptr;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) SetRgb(img, int(x), int(y), f(int(x), int(y)));
    return img;
}
