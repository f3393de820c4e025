/* Hue, saturation and lightness of colour images in 14-bit fixed point.
 *
 *   IL_AdjustHueSaturation   hue turn, saturation scale and lightness move of every pixel
 *   IL_AdjustHueSaturationEx the same, every pixel taking the given hue
 *   IL_AdjustColorValueHSL   one colour value, in floating point
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "processing/proc_internal.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_record.h"

using namespace zproc;

namespace {

// Turns hue, scales saturation and moves lightness for whole images in integer arithmetic, where F
// stands for 1.0. The two image entries check the handle and type, pack their arguments into an
// Amounts, and hand over to Run. Run copies the image, sends each pixel through Adjust, and then
// either fills the output handle or replaces the caller's image. The entry for a single colour
// value shares none of this and works in doubles through IL_RgbToHsl and IL_HslToRgb.
constexpr int F = 16384;

// Worked out once per call and constant over all pixels. Hue 90 is stored as 4096, saturation 0 as
// the neutral factor 128, and lightness 50 as 8192.
struct Amounts {
    int hue;     // hue x F / 360
    int factor;  // (saturation + 100) x 128 / 100
    int light;   // lightness x F / 100
    int lightness;
    bool fixed;      // one hue for every pixel: the phases below
    // Read only when fixed is true; otherwise Adjust derives the three phases from the pixel's own
    // hue.
    int tr, tg, tb;
};

// One channel from its phase t: rises from p to q over the first sixth, holds q up to a half,
// falls back to p by two thirds, then stays at p. The constant 10922 is two thirds of F cut to an
// integer, so the fall ends exactly at p.
int Phase(int t, int p, int q) {
    if (6 * t < F) return p + (q - p) * 6 * t / F;
    if (2 * t < F) return q;
    if (3 * t < 2 * F) return p + (q - p) * (10922 - t) * 6 / F;
    return p;
}

// Corrects by one turn at most, so the argument must lie within a turn of the range; F itself is
// kept and not folded to 0.
int Wrap(int h) {
    if (h < 0) return h + F;
    if (h > F) return h - F;
    return h;
}

// One pixel, red, green and blue as fractions of F, changed in place.
void Adjust(int c[3], const Amounts &a) {
    const int R = c[0], G = c[1], B = c[2];
    const int mx = std::max({R, G, B}), mn = std::min({R, G, B});
    const int sum = mx + mn, L = sum / 2;
    bool gray = mx == mn;
    int S2 = 0, Hn = 0;
    if (!gray) {
        const int d = mx - mn;
        // The divisor follows the lightness: the sum in the dark half, its distance from 2F in the
        // light half. Neither can be 0 here, because gray pixels were kept out.
        const int S = sum <= 16385 ? d * F / sum : d * F / (2 * F - sum);
        // The product is tested in 64 bits first, so the int multiplication runs only when it
        // fits. 2097279 is 16385 x 128 - 1, the last product whose quotient does not exceed F.
        S2 = int64_t(S) * a.factor > 2097279 ? F : S * a.factor / 128;
        // A colour whose scaled saturation reaches 0, as with saturation -100, takes the gray path
        // and becomes its lightness.
        gray = S2 == 0;
        if (!a.fixed) {
            const int H6 = R == mx ? (G - B) * F / d : G == mx ? (B - R) * F / d + 2 * F : (R - G) * F / d + 4 * F;
            Hn = Wrap(Wrap(H6 / 6) + a.hue);
        }
    }
    if (gray) {
        c[0] = c[1] = c[2] = L;
    } else {
        // p and q are the lowest and highest channel for this lightness and saturation. Pure red
        // has L = 8192 and S2 = F, which gives q = 16384 and p = 0.
        const int q = sum <= 16385 ? int(int64_t(L) * (F + S2) / F) : L + S2 - int(int64_t(L) * S2 / F);
        const int p = 2 * L - q;
        int tr = a.tr, tg = a.tg, tb = a.tb;
        if (!a.fixed) {
            // Red runs a third of a turn ahead of green and blue a third behind, each brought back
            // into the range. For hue 0 the phases are 5461, 0 and 10923, which Phase turns into
            // q, p, p: red again.
            tr = Hn + 5461;
            if (tr > F) tr = Hn - 10923;
            if (Hn + 5461 < 0) tr = Hn + 21845;
            tb = Hn - 5461;
            if (tb < 0) tb = Hn + 10923;
            if (Hn - 5461 > F) tb = Hn - 21845;
            tg = Hn;
        }
        c[0] = Phase(tr, p, q);
        c[1] = Phase(tg, p, q);
        c[2] = Phase(tb, p, q);
    }
    for (int k = 0; k < 3; ++k) {
        // A positive amount moves the channel towards F, a negative one towards 0. With lightness
        // 50, 0 becomes 8192 and F stays F; with -50 each channel is halved.
        if (a.lightness > 0) c[k] = c[k] * (F - a.light) / F + a.light;
        else if (a.lightness < 0) c[k] = c[k] * (F + a.light) / F;
        c[k] = std::clamp(c[k], 0, F);
    }
}

// Copy, adjust every pixel (unless `work` is false) and deliver.
int Run(IL_IMAGE *image, IL_IMAGE *out, const Amounts &a, bool work, uint32_t hint, IL_PROGRESS_CALLBACK progress,
        void *user) {
    IL_IMAGE src = *image;
    const int type = Type(src);
    IL_IMAGE c = IL_CopyRect(src, nullptr, hint, nullptr, nullptr);
    if (!c) return IL_ERR_FAIL;
    const bool bgr = c->flags & kBgr;
    const int ri = bgr ? 2 : 0, bi = bgr ? 0 : 2;
    const uint32_t w = Width(c), h = Height(c);
    int last = 0;
    // 8-bit pixels: a pixel's result depends on its three bytes only, so the
    // results of recent colours are kept (direct-mapped by colour).
    constexpr uint32_t kSlots = 4096, kNone = 0xFFFFFFFFu;
    // A key has 24 bits, so kNone never equals one and an unused slot cannot match. For 48-bit
    // images both vectors are empty and stay untouched.
    std::vector<uint32_t> seen(type == IL_TYPE_RGB24 ? kSlots : 0, kNone), made(seen.size());
    if (work)
        for (uint32_t y = 0; y < h; ++y) {
            uint8_t *row = StoredRow(c, y);
            for (uint32_t x = 0; x < w; ++x) {
                int v[3];
                if (type == IL_TYPE_RGB24) {
                    uint8_t *px = row + 3 * size_t(x);
                    const uint32_t key = uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2];
                    // The top 12 bits of the 32-bit product select one of the 4096 slots; a
                    // colliding colour simply overwrites the older entry.
                    const uint32_t slot = (key ^ key >> 12) * 2654435761u >> 20;
                    if (seen[slot] == key) {
                        const uint32_t m = made[slot];
                        px[0] = uint8_t(m >> 16), px[1] = uint8_t(m >> 8), px[2] = uint8_t(m);
                        continue;
                    }
                    // Both conversions truncate, so a byte can come back one lower even when
                    // nothing changes: 128 becomes 8224 and returns as 127. Skipping the loop when
                    // work is false keeps the copy exact.
                    v[0] = px[ri] * F / 255, v[1] = px[1] * F / 255, v[2] = px[bi] * F / 255;
                    Adjust(v, a);
                    px[ri] = uint8_t(v[0] * 255 / F), px[1] = uint8_t(v[1] * 255 / F), px[bi] = uint8_t(v[2] * 255 / F);
                    seen[slot] = key;
                    made[slot] = uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2];
                } else {
                    uint16_t *px = reinterpret_cast<uint16_t *>(row) + 3 * size_t(x);
                    v[0] = (px[ri] + 1) / 4, v[1] = (px[1] + 1) / 4, v[2] = (px[bi] + 1) / 4;
                    Adjust(v, a);
                    // Zero needs its own case: (0 - 1) * 4 | 17 cut to 16 bits is 65533, which
                    // would turn black nearly white.
                    auto put = [](int c16) { return uint16_t(c16 == 0 ? 17 : ((c16 - 1) * 4) | 17); };
                    px[ri] = put(v[0]), px[1] = put(v[1]), px[bi] = put(v[2]);
                }
            }
            const int pct = int(uint64_t(y + 1) * 100 / h);
            if (progress && pct > last) {
                last = pct;
                // Called only when the whole percentage has grown. A return of 0 drops the copy
                // and ends with 1, before either handle is written.
                if (progress(int(h), int(y + 1), user) == 0) {
                    IL_FreeImage(c);
                    return 1;
                }
            }
        }
    if (out) {
        *out = c;
    } else {
        if (c != src) IL_FreeImage(src);
        *image = c;
    }
    return IL_OK;
}

bool Checked(IL_IMAGE *image, int *rc) {
    if (!image || !Valid(*image)) return *rc = IL_ERR_PARAM, false;
    const int type = Type(*image);
    if (type != IL_TYPE_RGB24 && type != IL_TYPE_RGB48) return *rc = IL_ERR_UNSUPPORTED, false;
    return true;
}

}  // namespace

IL_API int IL_AdjustHueSaturation(IL_IMAGE *image, IL_IMAGE *out, int32_t hue, int32_t saturation,
                                  int32_t lightness, uint32_t hint, IL_PROGRESS_CALLBACK progress, void *user) {
    int rc;
    if (!Checked(image, &rc)) return rc;
    // In place there is nothing to do; with an output handle the caller still gets a copy, made by
    // Run with work false.
    if (!out && hue == 0 && saturation == 0 && lightness == 0) return IL_OK;
    const Amounts a = {hue * F / 360, (saturation + 100) * 128 / 100, lightness * F / 100, lightness, false, 0, 0, 0};
    return Run(image, out, a, hue || saturation || lightness, hint, progress, user);
}

IL_API int IL_AdjustHueSaturationEx(IL_IMAGE *image, IL_IMAGE *out, int32_t hue, int32_t saturation,
                                    int32_t lightness, uint32_t hint, IL_PROGRESS_CALLBACK progress, void *user) {
    int rc;
    if (!Checked(image, &rc)) return rc;
    // Past these bounds the phase rules leave [0, F]; the same colour lies inside.
    if (hue < -240 || hue > 360) hue = (hue % 360 + 360) % 360;
    Amounts a = {hue * F / 360, (saturation + 100) * 128 / 100, lightness * F / 100, lightness, true, 0, 0, 0};
    const int h = a.hue;
    // The phases Adjust would otherwise derive per pixel, done once. Hue 120 gives h = 5461 and
    // phases 10922, 5461 and 0 for red, green and blue, so only green gets q. At hue -240 blue's
    // phase is 1; a lower hue would make it negative.
    a.tg = hue < 0 ? h + F : hue * F <= 5898240 ? h : h - F;
    a.tr = h < -5461 ? h + 21845 : h < 10924 ? h + 5461 : h - 10923;
    a.tb = h < 5461 ? h + 10923 : h < 21846 ? h - 5461 : h - 21845;
    return Run(image, out, a, true, hint, progress, user);
}

IL_API int IL_AdjustColorValueHSL(void *value, int32_t hue, int32_t saturation, int32_t lightness,
                                  int32_t colourType) {
    if (!value || (colourType != IL_TYPE_RGB24 && colourType != IL_TYPE_RGB48)) return IL_ERR_PARAM;
    const bool wide = colourType == IL_TYPE_RGB48;
    const double top = wide ? 65535.0 : 255.0;
    uint8_t *b = static_cast<uint8_t *>(value);
    uint16_t w[3];
    if (wide) std::memcpy(w, value, sizeof w);
    double v[3];
    for (int k = 0; k < 3; ++k) v[k] = (wide ? w[k] : b[k]) / top;
    double H, S, L;
    IL_RgbToHsl(&H, &S, &L, v[0], v[1], v[2]);
    H += hue / 360.0;
    if (H > 1) H -= 1;
    else if (H < 0) H += 1;
    S = std::min(1.0, S * (saturation + 100) / 100.0);
    L = std::clamp(L + lightness / 100.0, 0.0, 1.0);
    IL_HslToRgb(&v[0], &v[1], &v[2], H, S, L);
    for (int k = 0; k < 3; ++k) {
        // Rounds to nearest, unlike the pixel loop; the clamp keeps the largest result at top +
        // 0.5, which still cuts to top.
        const double c = std::clamp(v[k], 0.0, 1.0) * top + 0.5;
        if (wide) w[k] = uint16_t(c);
        else b[k] = uint8_t(c);
    }
    if (wide) std::memcpy(value, w, sizeof w);
    return IL_OK;
}
