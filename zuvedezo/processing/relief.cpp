/* Relief shading: an 8-bit gray image read as a height field, lit from a
 * distant light.
 *
 *   IL_BumpMap        the lit relief as a new 8-bit gray image
 *   IL_ShadeNormal    the shade of one gradient (mid-gray and contrast curves)
 *   IL_EdgeGradient   the gradient of a pixel on the image's border
 *   IL_SetGray        stores a rounded, clamped value inside the image
 */
#include <cmath>

#include "processing/proc_internal.h"

using namespace zproc;

namespace {

// Shades a gray image as if its values were heights lit from one direction. For each pixel
// IL_BumpMap takes a gradient, from all eight neighbours inside the image or from one-sided
// differences on its border, turns it into a shade with IL_ShadeNormal and stores that through
// IL_SetGray. Both gradient routines use the same sign, positive where heights fall towards larger
// x or y, so no seam appears between border and interior.
constexpr double kDegToRad = 3.14159265358979323846 / 180.0;

struct Heights {
    const IL_IMAGE_OBJECT *img;
    // Does no bounds check; callers must keep x and y inside the image.
    int P(int x, int y) const { return IL_Row(img, uint32_t(y))[x]; }
};

// Differences weighted 1, 2, 1 across the neighbouring lines. The divisor 8 is the weight sum 4
// times the distance 2: heights rising by 10 per column give dx = -80 / 8 = -10 at scale 1.
void InteriorGradient(const Heights &h, int x, int y, double sx, double sy, double *dx, double *dy) {
    *dx = (2 * h.P(x - 1, y) + h.P(x - 1, y - 1) + h.P(x - 1, y + 1) - 2 * h.P(x + 1, y) - h.P(x + 1, y - 1) -
           h.P(x + 1, y + 1)) /
          (8.0 * sx);
    *dy = (2 * h.P(x, y - 1) + h.P(x - 1, y - 1) + h.P(x + 1, y - 1) - 2 * h.P(x, y + 1) - h.P(x - 1, y + 1) -
           h.P(x + 1, y + 1)) /
          (8.0 * sy);
}

// Border pixels: one-sided differences towards the inside (width, height >= 3).
void BorderGradient(const Heights &h, int x, int y, int W, int H, double sx, double sy, double *dx, double *dy) {
    const bool first_col = x == 0, last_col = x == W - 1, first_row = y == 0, last_row = y == H - 1;
    // The nearest and second neighbour towards the inside: columns 1 and 2 from column 0, columns
    // 8 and 7 from column 9.
    const int nx = first_col ? 1 : x - 1, mx = first_col ? 2 : x - 2;
    const int ny = first_row ? 1 : y - 1, my = first_row ? 2 : y - 2;
    // Corners use the three-point one-sided difference on single pixels. Heights 10, 20, 30 from
    // column 0 give (80 - 30 - 30) / 2 = 10.
    if ((first_col || last_col) && (first_row || last_row)) {
        *dx = (4 * h.P(nx, y) - 3 * h.P(x, y) - h.P(mx, y)) / (2.0 * sx);
        *dy = (4 * h.P(x, ny) - 3 * h.P(x, y) - h.P(x, my)) / (2.0 * sy);
        // At the first column the inside lies to the right, so the sign is turned to match
        // InteriorGradient.
        if (first_col) *dx = -*dx;
        if (first_row) *dy = -*dy;
    } else if (first_row || last_row) {
        // Smooths along the border with weights 1, 2, 1. Their sum of 4 is why the divisor is 8
        // here and 2 at the corners.
        auto S = [&](int r) { return 2 * h.P(x, r) + h.P(x - 1, r) + h.P(x + 1, r); };
        *dx = (h.P(x - 1, y) - h.P(x + 1, y)) / (2.0 * sx);
        *dy = (4 * S(ny) - 3 * S(y) - S(my)) / (8.0 * sy);
        if (first_row) *dy = -*dy;
    } else {
        auto T = [&](int k) { return 2 * h.P(k, y) + h.P(k, y - 1) + h.P(k, y + 1); };
        *dy = (h.P(x, y - 1) - h.P(x, y + 1)) / (2.0 * sy);
        *dx = (4 * T(nx) - 3 * T(x) - T(mx)) / (8.0 * sx);
        if (first_col) *dx = -*dx;
    }
}

bool ReliefImage(const IL_IMAGE_OBJECT *img) {
    return Valid(img) && Type(img) == IL_TYPE_GRAY8 && Width(img) >= 3 && Height(img) >= 3;
}

}  // namespace

IL_API double IL_ShadeNormal(int32_t midGray, double dx, double dy, double lx, double ly, double lz, double g) {
    // Cosine between the surface normal (dx, dy, 1) and the light, so a flat area yields lz.
    double s = (dx * lx + dy * ly + lz) / std::sqrt(dx * dx + dy * dy + 1.0);
    const bool curve = g < 100000.0;
    // The exponent moves the flat shade to one half: with lz 0.25 it is 0.5, and 0.25 becomes 0.5.
    // The limits on lz avoid a zero or infinite logarithm in the divisor, and s must be positive
    // for pow.
    if ((midGray != 0 || curve) && s > 0 && lz > 0.0001 && lz < 0.99999) s = std::pow(s, std::log(0.5) / std::log(lz));
    if (!curve) return 256.0 * s;
    const double k = s > 0.5 ? 2.0 : -2.0;
    // A logarithmic curve symmetric about one half: s of 0, 0.5 and 1 map to 0, 0.5 and 1, and a
    // smaller g steepens the middle.
    const double c = 0.5 + 0.25 * k * (std::log(k * (s - 0.5) + g) - std::log(g)) / (std::log(g + 1.0) - std::log(g));
    if (midGray != 0) return 256.0 * c;
    // Undoes the earlier exponent, so a flat area returns to lz instead of mid-gray.
    return 256.0 * std::pow(c, std::log(lz) / std::log(0.5));
}

IL_API int IL_EdgeGradient(IL_IMAGE image, int32_t x, int32_t y, double *dx, double *dy, double scaleX,
                           double scaleY) {
    if (!ReliefImage(image) || !dx || !dy || scaleX == 0.0 || scaleY == 0.0) return IL_ERR_PARAM;
    const int W = int(Width(image)), H = int(Height(image));
    if (x < 0 || y < 0 || x >= W || y >= H) return IL_ERR_PARAM;
    // Interior pixels are refused, because BorderGradient has no formula for them.
    if (x > 0 && y > 0 && x < W - 1 && y < H - 1) return IL_ERR_PARAM;
    BorderGradient(Heights{image}, x, y, W, H, scaleX, scaleY, dx, dy);
    return IL_OK;
}

IL_API void IL_SetGray(IL_IMAGE image, int32_t x, int32_t y, double value) {
    if (!Valid(image) || Type(image) != IL_TYPE_GRAY8 || x < 0 || y < 0 || uint32_t(x) >= Width(image) ||
        uint32_t(y) >= Height(image))
        return;
    // Rounds halves up, so 127.5 stores 128. The clamp comes before the cast; a full shade of 256
    // ends as 255.
    const double r = std::floor(value + 0.5);
    IL_Row(image, uint32_t(y))[x] = uint8_t(!(r > 0) ? 0 : r > 255 ? 255 : r);  // NaN stores 0
}

IL_API int IL_BumpMap(IL_IMAGE image, IL_IMAGE *out, const IL_BUMPMAP_PARAM *param) {
    if (!Valid(image) || !out || *out || !param || Width(image) == 0 || Height(image) == 0) return IL_ERR_PARAM;
    if (Type(image) != IL_TYPE_GRAY8) return IL_ERR_UNSUPPORTED;
    // The border formulas need a second neighbour; a zero scale would divide by zero.
    if (Width(image) < 3 || Height(image) < 3 || param->scaleX == 0.0 || param->scaleY == 0.0) return IL_ERR_PARAM;
    // Heights are read from the input and shades written to the copy, so shaded pixels never feed
    // a neighbour's gradient.
    Image res(CopyOf(image));
    if (!res) return IL_ERR_FAIL;
    const double th = param->elevation * kDegToRad, ph = param->azimuth * kDegToRad;
    // A unit vector towards the light: azimuth 0 points to the top row, azimuth 90 to the right,
    // and elevation 90 straight up.
    const double lx = std::sin(ph) * std::cos(th), ly = -std::cos(ph) * std::cos(th), lz = std::sin(th);
    // Contrast 0.5 gives g 2. Tiny, zero or negative contrast gives a huge g, which makes
    // IL_ShadeNormal skip the contrast curve.
    const double g = param->contrast > 0.00001 ? 1.0 / param->contrast : HUGE_VAL;
    const int W = int(Width(image)), H = int(Height(image));
    const Heights h{image};
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            double dx, dy;
            if (x > 0 && y > 0 && x < W - 1 && y < H - 1)
                InteriorGradient(h, x, y, param->scaleX, param->scaleY, &dx, &dy);
            else
                BorderGradient(h, x, y, W, H, param->scaleX, param->scaleY, &dx, &dy);
            IL_SetGray(res.get(), x, y, IL_ShadeNormal(param->midGray, dx, dy, lx, ly, lz, g));
        }
    *out = res.release();
    return IL_OK;
}
