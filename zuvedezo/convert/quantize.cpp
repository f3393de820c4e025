/* Converters of 4-bit gray and 8-bit palette sources, and the colour quantiser.
 *
 *   IL_Convert4GrayTo8       4-bit gray to 8-bit gray through the palette
 *   IL_Convert8PaletteTo24   8-bit palette to 24-bit colour
 *   IL_ColorQuantize         variance-driven box splitting of a reduced colour cube
 */
#include <cfloat>
#include <cstring>
#include <vector>

#include "convert/convert_internal.h"

using namespace ilc;

// Expands indexed pixels through lookup tables built once per image, and reduces a 24-bit picture
// to a small palette. The quantiser counts pixels into a cube of shortened channel values and
// lists the occupied cells. Starting from one box around the whole cube, it keeps cutting the box
// with the largest spread, and each final box gives its mean as a palette entry. Quantizer holds
// the cell list that all cuts share, so the list must be complete before the first cut.
IL_API IL_IMAGE IL_Convert4GrayTo8(IL_IMAGE src, const IL_CONVERT_OPTIONS *, uint32_t hint, IL_PROGRESS_CALLBACK cb,
                                   void *user) {
    if (!Valid(src)) return nullptr;
    const uint32_t w = src->block->width;
    uint8_t lut[16];
    for (int i = 0; i < 16; ++i) lut[i] = src->block->palette[i].red;
    return ConvertFrame(src, IL_TYPE_GRAY8, nullptr, src->flags, false, false, hint, cb, user,
                        [&](uint8_t *d, const uint8_t *s, uint32_t) {
                            // The high nibble is the left pixel: byte 0x3A gives lut[3] and then
                            // lut[10].
                            for (uint32_t x = 0; x < w; ++x)
                                d[x] = lut[(x & 1) ? (s[x >> 1] & 0x0F) : (s[x >> 1] >> 4)];
                        });
}

IL_API IL_IMAGE IL_Convert8PaletteTo24(IL_IMAGE src, const IL_CONVERT_OPTIONS *opt, uint32_t hint,
                                       IL_PROGRESS_CALLBACK cb, void *user) {
    if (!Valid(src)) return nullptr;
    const uint32_t w = src->block->width;
    const uint32_t flags = OptionFlags(opt, src);
    uint8_t lut[256][3];
    const bool bgr = flags & IL_FLAG_BGR;
    // The table is already in the output's channel order, so each pixel is a plain 3-byte copy.
    for (int i = 0; i < 256; ++i) {
        const IL_RGBQUAD &p = src->block->palette[i];
        lut[i][0] = bgr ? p.blue : p.red;
        lut[i][1] = p.green;
        lut[i][2] = bgr ? p.red : p.blue;
    }
    return ConvertFrame(src, IL_TYPE_RGB24, nullptr, flags, true, false, hint, cb, user,
                        [&](uint8_t *d, const uint8_t *s, uint32_t) {
                            for (uint32_t x = 0; x < w; ++x) std::memcpy(d + 3 * x, lut[s[x]], 3);
                        });
}

// ---------------------------------------------------------------------------

namespace {

// A block of the cube: on each channel it covers levels lo up to but not including hi. hist holds
// the pixel count per level for each channel separately, and spread is the squared deviation from
// the mean, summed over the channels and divided by the picture's pixel count.
struct Box {
    double spread = 0;
    double mean[3] = {0, 0, 0};
    uint32_t count = 0;
    uint32_t hist[3][256];
    int lo[3], hi[3];
};

// Occupied cells of the cube; counting a box from them equals counting the cube.
struct Cell {
    uint16_t c[3];
    uint32_t n;
};

class Quantizer {
public:
    Quantizer(int bits, double total) : levels_(1 << bits), total_(total) {}

    void Stats(Box &b) const {
        // An empty box has no mean to compute; it keeps the one it was copied with.
        if (b.count == 0) {
            b.spread = 0;
            return;
        }
        const double n = b.count;
        double dev = 0;
        for (int c = 0; c < 3; ++c) {
            double s = 0, s2 = 0;
            for (int j = b.lo[c]; j < b.hi[c]; ++j) {
                s += double(j) * b.hist[c][j];
                s2 += double(j) * j * b.hist[c][j];
            }
            b.mean[c] = s / n;
            // Sum of squares minus n times the squared mean: levels 2 and 4 with one pixel each
            // give 20 - 9 * 2 = 2.
            dev += s2 - b.mean[c] * b.mean[c] * n;
        }
        // Dividing by the whole picture's count, not the box's, lets large boxes outweigh small
        // ones.
        b.spread = dev / total_;
    }

    void Recount(Box &b) const {
        std::memset(b.hist, 0, sizeof b.hist);
        for (const Cell &cell : cells_) {
            if (cell.c[0] < b.lo[0] || cell.c[0] >= b.hi[0] || cell.c[1] < b.lo[1] || cell.c[1] >= b.hi[1] ||
                cell.c[2] < b.lo[2] || cell.c[2] >= b.hi[2])
                continue;
            for (int k = 0; k < 3; ++k) b.hist[k][cell.c[k]] += cell.n;
        }
    }

    // Cuts box b along channel ch into lower and upper parts.
    void Cut(const Box &b, int ch, Box &lower, Box &upper) const {
        const int lo = b.lo[ch], hi = b.hi[ch];
        const uint32_t n = b.count;
        const double m = b.mean[ch];
        const uint32_t *h = b.hist[ch];
        // Only cuts between the midpoints from the mean to either end are tried: lo = 0, hi = 8
        // and a mean of 3 give levels 1 to 5.
        const int k0 = int((lo + m) / 2), k1 = int((hi + m) / 2);
        uint64_t below = 0;
        for (int j = lo; j < k0; ++j) below += h[j];
        double t = 0, best = -1;
        int cut = k0;
        uint64_t lower_count = n;
        for (int k = k0; k <= k1 && k < levels_; ++k) {
            below += h[k];
            // Nothing would remain above this cut, and the score would divide by zero. If this
            // happens at k0, the lower box takes every pixel and the upper one is empty.
            if (below == n) break;
            t += double(k) * h[k] / n;
            double score = double(below) / double(n - below) * (m - t) * (m - t);
            if (score > best) {
                best = score;
                cut = k;
                lower_count = below;
            }
        }
        lower = b;
        upper = b;
        // hi is exclusive, so level cut itself goes to the lower box: cut = 3 gives [lo, 4) and
        // [4, hi).
        lower.hi[ch] = cut + 1;
        lower.count = uint32_t(lower_count);
        upper.lo[ch] = cut + 1;
        upper.count = n - uint32_t(lower_count);
        Recount(lower);
        // The two parts share out b's pixels, so the upper histogram is a subtraction and needs no
        // second walk over the cells. b is still read here, so it must not be one of the outputs.
        for (int c = 0; c < 3; ++c)
            for (int j = 0; j < 256; ++j) upper.hist[c][j] = b.hist[c][j] - lower.hist[c][j];
        Stats(lower);
        Stats(upper);
    }

    std::vector<Cell> cells_;
    int levels_;
    double total_;
};

}  // namespace

IL_API int IL_ColorQuantize(IL_RGBQUAD *palette, int maxColours, int bits, const uint8_t *firstRow, int blueFirst,
                            int width, int height, int stride) {
    if (!palette || maxColours < 1 || bits < 1 || bits > 8 || !firstRow || width <= 0 || height <= 0 ||
        stride < 3 * width)
        return 0;
    const int L = 1 << bits, shift = 8 - bits;
    Buf cube, boxes;
    // One 32-bit counter per cell: 5 bits take 4 << 15 = 131072 bytes, 8 bits take 64 MiB.
    if (!cube.Alloc(uint64_t(sizeof(uint32_t)) << (3 * bits)) || !boxes.Alloc(uint64_t(sizeof(Box)) * maxColours))
        return 0;
    uint32_t *cnt = cube.as<uint32_t>();
    Box *box = boxes.as<Box>();
    const int ri = blueFirst ? 2 : 0, bi = 2 - ri;
    const double N = double(width) * height;
    Quantizer q(bits, N);
    // Growing the cell list can throw, and the exception must not leave this API function.
    try {
        for (int y = 0; y < height; ++y) {
            const uint8_t *p = firstRow + size_t(y) * stride;
            for (int x = 0; x < width; ++x, p += 3) {
                const int r = p[ri] >> shift, g = p[1] >> shift, b = p[bi] >> shift;
                // No Box constructor runs on this buffer, so the counting relies on Alloc handing
                // out zeroed memory.
                box[0].hist[0][r]++;
                box[0].hist[1][g]++;
                box[0].hist[2][b]++;
                // The occupied cells are listed as they are first met.
                if (cnt[(r << (2 * bits)) + (g << bits) + b]++ == 0)
                    q.cells_.push_back({{uint16_t(r), uint16_t(g), uint16_t(b)}, 0});
            }
        }
    } catch (...) {
        return 0;
    }
    // The totals are known only after the full scan, so they are copied into the cells here.
    for (Cell &cell : q.cells_) cell.n = cnt[(cell.c[0] << (2 * bits)) + (cell.c[1] << bits) + cell.c[2]];
    std::memset(palette, 0, sizeof(IL_RGBQUAD) * size_t(maxColours));
    for (int c = 0; c < 3; ++c) {
        box[0].lo[c] = 0;
        box[0].hi[c] = L;
    }
    box[0].count = uint32_t(N);
    q.Stats(box[0]);
    Buf tmp;
    if (!tmp.Alloc(sizeof(Box) * 4)) return 0;
    Box *trial = tmp.as<Box>();  // lower/upper of the current and the best cut
    int made = 1;
    while (made < maxColours) {
        int pick = 0;
        // The strict comparison makes the earliest box win a tie.
        for (int i = 1; i < made; ++i)
            if (box[i].spread > box[pick].spread) pick = i;
        // A largest spread of zero means no box has any variation left, so fewer than maxColours
        // entries may be returned.
        if (box[pick].spread == 0 || box[pick].count == 0) break;
        double best = DBL_MAX;
        int best_ch = -1;
        for (int ch = 0; ch < 3; ++ch) {
            if (box[pick].hi[ch] == box[pick].lo[ch] + 1) continue;  // scores DBL_MAX
            q.Cut(box[pick], ch, trial[0], trial[1]);
            double score = trial[0].spread + trial[1].spread;
            // The first channel tried is accepted whatever its score; later ones must leave a
            // smaller total spread.
            if (best_ch < 0 || score < best) {
                best = score;
                best_ch = ch;
                // The next channel overwrites trial[0] and trial[1], so the best pair so far is
                // kept aside.
                trial[2] = trial[0];
                trial[3] = trial[1];
            }
        }
        if (best_ch < 0) break;  // no channel can be cut
        box[pick] = trial[2];
        box[made] = trial[3];
        ++made;
    }
    // Stretches the reduced levels back to 0..255: with 5 bits, mean 31 gives 255 and mean 10
    // gives 82. Entries from made onwards stay zero.
    const double f = 255.0 / (L - 1);
    for (int i = 0; i < made; ++i) {
        palette[i].red = uint8_t(int(box[i].mean[0] * f + 0.5));
        palette[i].green = uint8_t(int(box[i].mean[1] * f + 0.5));
        palette[i].blue = uint8_t(int(box[i].mean[2] * f + 0.5));
        palette[i].reserved = 0;
    }
    return made;
}
