// Pixel runs of any pixel size (1, 4, 8, 16, 24, 48 bits), for the sources
// that place one image's rows inside another's.
#pragma once

#include <cstdint>
#include <cstring>

namespace zgeom {

// Sub-byte pixels are stored most significant bits first.
inline unsigned GetPixelBits(const uint8_t *row, int64_t x, int bits) {
    const int64_t bit = x * bits;
    const int shift = 8 - bits - int(bit & 7);
    return (row[bit >> 3] >> shift) & ((1u << bits) - 1);
}

inline void SetPixelBits(uint8_t *row, int64_t x, int bits, unsigned v) {
    const int64_t bit = x * bits;
    const int shift = 8 - bits - int(bit & 7);
    const unsigned mask = ((1u << bits) - 1) << shift;
    uint8_t &b = row[bit >> 3];
    b = uint8_t((b & ~mask) | ((v << shift) & mask));
}

// n pixels from src pixel sx to dst pixel dx; the rows must not overlap.
inline void CopyPixels(uint8_t *dst, int64_t dx, const uint8_t *src, int64_t sx, int64_t n, int bits) {
    if (n <= 0) return;
    if (bits >= 8) {
        const size_t b = size_t(bits / 8);
        std::memcpy(dst + dx * b, src + sx * b, size_t(n) * b);
        return;
    }
    if (((dx * bits) & 7) == 0 && ((sx * bits) & 7) == 0 && ((n * bits) & 7) == 0) {
        std::memcpy(dst + dx * bits / 8, src + sx * bits / 8, size_t(n * bits / 8));
        return;
    }
    for (int64_t i = 0; i < n; ++i) SetPixelBits(dst, dx + i, bits, GetPixelBits(src, sx + i, bits));
}

// n pixels from dst pixel dx set to `px` (bits / 8 bytes, or the value in px[0]).
inline void FillPixelRun(uint8_t *dst, int64_t dx, int64_t n, int bits, const uint8_t *px) {
    if (n <= 0) return;
    if (bits < 8) {
        for (int64_t i = 0; i < n; ++i) SetPixelBits(dst, dx + i, bits, px[0]);
        return;
    }
    const size_t b = size_t(bits / 8);
    uint8_t *d = dst + dx * b;
    if (b == 1) {
        std::memset(d, px[0], size_t(n));
        return;
    }
    std::memcpy(d, px, b);
    // Doubling copies: the run grows from its own start.
    size_t done = b, total = size_t(n) * b;
    while (done < total) {
        const size_t k = done < total - done ? done : total - done;
        std::memcpy(d + done, d, k);
        done += k;
    }
}

}  // namespace zgeom
