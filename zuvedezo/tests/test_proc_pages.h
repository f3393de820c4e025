// Generated scans: an A4 page with text-like dark bars, turned by a known
// angle onto a canvas of backing colour. Shared by tests and benchmarks.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>

#include "zuvedezo.h"

struct PageSpec {
    int type = IL_TYPE_GRAY8;   // 3 or 6
    uint32_t dpi = 200;
    double angle = 0;           // degrees; positive leans the page counter-clockwise as displayed
    uint8_t backing[3] = {12, 12, 12};
    int margin = 40;            // backing around the turned page, pixels
    uint32_t flags = IL_FLAG_PAD4;
};

struct PageTruth {
    uint32_t page_w = 0, page_h = 0;  // the page itself, pixels
};

// Returns a new image (free with IL_FreeImage); fills the truth.
inline IL_IMAGE MakeScannedPage(const PageSpec &s, PageTruth *truth) {
    const double W = std::round(210.0 / 25.4 * s.dpi), H = std::round(297.0 / 25.4 * s.dpi);
    const double a = s.angle * 3.14159265358979323846 / 180.0, ca = std::cos(a), sa = std::sin(a);
    const uint32_t cw = uint32_t(std::ceil(W * std::fabs(ca) + H * std::fabs(sa))) + 2 * uint32_t(s.margin);
    const uint32_t ch = uint32_t(std::ceil(W * std::fabs(sa) + H * std::fabs(ca))) + 2 * uint32_t(s.margin);
    IL_IMAGE img = IL_CreateImage(s.type, nullptr, cw, 0, ch, s.dpi, s.dpi, s.flags, 0);
    if (!img) return nullptr;
    if (truth) *truth = {uint32_t(W), uint32_t(H)};
    const int K = s.type == IL_TYPE_RGB24 ? 3 : 1;
    const bool bgr = img->flags & IL_FLAG_BGR;
    const double ccx = (cw - 1) / 2.0, ccy = (ch - 1) / 2.0, pcx = (W - 1) / 2.0, pcy = (H - 1) / 2.0;
    const double unit = s.dpi / 200.0;  // layout in 200-dpi units
    const uint8_t page[3] = {244, 242, 238}, ink[3] = {22, 24, 30};
    uint32_t noise = 12345;
    for (uint32_t y = 0; y < ch; ++y) {
        uint8_t *row = IL_Row(img, y);
        for (uint32_t x = 0; x < cw; ++x) {
            const double dx = x - ccx, dy = y - ccy;
            const double px = pcx + dx * ca - dy * sa, py = pcy + dx * sa + dy * ca;
            // Coverage of the page: 1 inside, 0 outside, linear over one pixel at the edge.
            const double d = std::min(std::min(px + 0.5, W - 0.5 - px), std::min(py + 0.5, H - 0.5 - py));
            const double cover = d >= 0.5 ? 1.0 : d <= -0.5 ? 0.0 : d + 0.5;
            bool text = false;
            if (cover > 0) {
                const double u = px / unit, v = py / unit;
                // Lines of words inside 20 mm margins, 16 units tall every 34 units.
                if (u > 160 && u < W / unit - 160 && v > 160 && v < H / unit - 200) {
                    const int line = int((v - 160) / 34);
                    const double lv = v - 160 - line * 34;
                    const int word = int(u / 60);
                    const double wu = u - word * 60;
                    text = lv < 16 && wu < 44 + (line * 7 + word * 13) % 14 && (line * 31 + word * 17) % 11 != 0;
                }
            }
            noise = noise * 1103515245u + 12345u;
            const int n = int((noise >> 16) % 7) - 3;
            for (int k = 0; k < K; ++k) {
                const int ki = (K == 3 && bgr) ? 2 - k : k;  // k runs red, green, blue
                const double fg = text ? ink[k] : page[k];
                const double v = fg * cover + s.backing[k] * (1 - cover) + n;
                row[size_t(x) * K + ki] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    }
    return img;
}
