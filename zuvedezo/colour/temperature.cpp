/* White balance towards a colour temperature.
 *
 *   IL_AdjustColorTemperature   the brightest pixel mapped to the black-body white
 *                               of a temperature, channel by channel
 */
#include <cmath>
#include <cstring>

#include "processing/proc_internal.h"
#include "zuvedezo/il_colour.h"

using namespace zproc;

// Scales each channel so that the brightest pixel lands on the colour IL_KelvinToRGB gives for the
// requested temperature. One pass finds that reference pixel, three byte tables are built from it,
// and a second pass maps the pixels into a new image. The tables are indexed by stored byte
// position, so the target is put into the image's channel order first. The caller's handle is set
// only at the end.
IL_API int IL_AdjustColorTemperature(IL_IMAGE image, IL_COLOR_TEMPERATURE t, IL_IMAGE *out) {
    if (!Valid(image) || Type(image) != IL_TYPE_RGB24 || !out || *out) return IL_ERR_PARAM;
    const uint32_t W = Width(image), H = Height(image);
    // Reference white: the first pixel, in stored order, of the largest byte sum.
    const uint8_t *ref = StoredRow(image, 0);
    // Starting below 0 lets even an all-black image choose its first pixel.
    int best = -1;
    for (uint32_t y = 0; y < H; ++y) {
        const uint8_t *row = StoredRow(image, y);
        for (uint32_t x = 0; x < W; ++x) {
            const int s = row[3 * x] + row[3 * x + 1] + row[3 * x + 2];
            if (s > best) best = s, ref = row + 3 * x;
        }
    }
    uint8_t target[3];
    IL_KelvinToRGB(double(t.kelvin), &target[0], &target[1], &target[2]);
    const bool bgr = image->flags & kBgr;
    if (bgr) std::swap(target[0], target[2]);
    uint8_t table[3][256];
    for (int c = 0; c < 3; ++c)
        for (int j = 0; j < 256; ++j) {
            if (j > ref[c])
                table[c][j] = target[c];
            else
                table[c][j] = ref[c] ? uint8_t(float(j) / float(ref[c]) * float(target[c])) : 0;
        }
    if (t.kelvin <= 6499) {
        // Warm light: green and blue (not red) bent by the 0.85 power.
        for (int c : {1, bgr ? 0 : 2})
            for (int j = 0; j < 256; ++j)
                table[c][j] = uint8_t(std::pow(table[c][j] / 255.0, 0.85) * 255.0 + 0.5);
    }
    Image r(NewImage(IL_TYPE_RGB24, nullptr, W, H, image->block->xres, image->block->yres, image->flags, 0));
    if (!r) return IL_ERR_FAIL;
    const int ri = bgr ? 2 : 0, bi = bgr ? 0 : 2;
    for (uint32_t y = 0; y < H; ++y) {
        const uint8_t *s = StoredRow(image, y);
        uint8_t *d = StoredRow(r.get(), y);
        for (uint32_t x = 0; x < W; ++x) {
            const uint8_t *p = s + 3 * x;
            uint8_t *q = d + 3 * x;
            const uint8_t m[3] = {table[0][p[0]], table[1][p[1]], table[2][p[2]]};
            if (!t.labMode) {
                std::memcpy(q, m, 3);
                continue;
            }
            double L, a, b, L2, a2, b2;
            IL_RGBToLab(m[ri], m[1], m[bi], &L, &a, &b);
            IL_RGBToLab(p[ri], p[1], p[bi], &L2, &a2, &b2);
            // Keeps the source pixel's lightness and takes only a and b from the mapped colour.
            IL_LabToRGB(L2, a, b, &q[ri], &q[1], &q[bi]);
        }
    }
    *out = r.release();
    return IL_OK;
}
