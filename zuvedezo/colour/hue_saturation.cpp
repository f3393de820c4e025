/* Hue, saturation and lightness of colour images in 14-bit fixed point.
 *
 *   IL_AdjustHueSaturation   hue turn, saturation scale and lightness move of every pixel
 */
#include <algorithm>
#include <vector>

#include "processing/proc_internal.h"
#include "zuvedezo/il_colour.h"

using namespace zproc;

namespace {

constexpr int F = 16384;

struct Amounts {
    int hue;     // hue x F / 360
    int factor;  // (saturation + 100) x 128 / 100
    int light;   // lightness x F / 100
    int lightness;
};

int Phase(int t, int p, int q) {
    if (6 * t < F) return p + (q - p) * 6 * t / F;
    if (2 * t < F) return q;
    if (3 * t < 2 * F) return p + (q - p) * (10922 - t) * 6 / F;
    return p;
}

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
        const int S = sum <= 16385 ? d * F / sum : d * F / (2 * F - sum);
        const int H6 = R == mx ? (G - B) * F / d : G == mx ? (B - R) * F / d + 2 * F : (R - G) * F / d + 4 * F;
        const int H = H6 / 6;
        S2 = int64_t(S) * a.factor > 2097279 ? F : S * a.factor / 128;
        gray = S2 == 0;
        Hn = Wrap(Wrap(H) + a.hue);
    }
    if (gray) {
        c[0] = c[1] = c[2] = L;
    } else {
        const int q = sum <= 16385 ? int(int64_t(L) * (F + S2) / F) : L + S2 - int(int64_t(L) * S2 / F);
        const int p = 2 * L - q;
        int tr = Hn + 5461;
        if (tr > F) tr = Hn - 10923;
        if (Hn + 5461 < 0) tr = Hn + 21845;
        int tb = Hn - 5461;
        if (tb < 0) tb = Hn + 10923;
        if (Hn - 5461 > F) tb = Hn - 21845;
        c[0] = Phase(tr, p, q);
        c[1] = Phase(Hn, p, q);
        c[2] = Phase(tb, p, q);
    }
    for (int k = 0; k < 3; ++k) {
        if (a.lightness > 0) c[k] = c[k] * (F - a.light) / F + a.light;
        else if (a.lightness < 0) c[k] = c[k] * (F + a.light) / F;
        c[k] = std::clamp(c[k], 0, F);
    }
}

}  // namespace

IL_API int IL_AdjustHueSaturation(IL_IMAGE *image, IL_IMAGE *out, int32_t hue, int32_t saturation,
                                  int32_t lightness, uint32_t hint, IL_PROGRESS_CALLBACK progress, void *user) {
    if (!image || !Valid(*image)) return IL_ERR_PARAM;
    IL_IMAGE src = *image;
    const int type = Type(src);
    if (type != IL_TYPE_RGB24 && type != IL_TYPE_RGB48) return IL_ERR_UNSUPPORTED;
    if (!out && hue == 0 && saturation == 0 && lightness == 0) return IL_OK;
    IL_IMAGE c = IL_CopyRect(src, nullptr, hint, nullptr, nullptr);
    if (!c) return IL_ERR_FAIL;
    const Amounts a = {hue * F / 360, (saturation + 100) * 128 / 100, lightness * F / 100, lightness};
    const bool bgr = c->flags & kBgr;
    const int ri = bgr ? 2 : 0, bi = bgr ? 0 : 2;
    const uint32_t w = Width(c), h = Height(c);
    int last = 0;
    // 8-bit pixels: a pixel's result depends on its three bytes only, so the
    // results of recent colours are kept (direct-mapped by colour).
    constexpr uint32_t kSlots = 4096, kNone = 0xFFFFFFFFu;
    std::vector<uint32_t> seen(type == IL_TYPE_RGB24 ? kSlots : 0, kNone), made(seen.size());
    if (hue || saturation || lightness)
        for (uint32_t y = 0; y < h; ++y) {
            uint8_t *row = StoredRow(c, y);
            for (uint32_t x = 0; x < w; ++x) {
                int v[3];
                if (type == IL_TYPE_RGB24) {
                    uint8_t *px = row + 3 * size_t(x);
                    const uint32_t key = uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2];
                    const uint32_t slot = (key ^ key >> 12) * 2654435761u >> 20;
                    if (seen[slot] == key) {
                        const uint32_t m = made[slot];
                        px[0] = uint8_t(m >> 16), px[1] = uint8_t(m >> 8), px[2] = uint8_t(m);
                        continue;
                    }
                    v[0] = px[ri] * F / 255, v[1] = px[1] * F / 255, v[2] = px[bi] * F / 255;
                    Adjust(v, a);
                    px[ri] = uint8_t(v[0] * 255 / F), px[1] = uint8_t(v[1] * 255 / F), px[bi] = uint8_t(v[2] * 255 / F);
                    seen[slot] = key;
                    made[slot] = uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2];
                } else {
                    uint16_t *px = reinterpret_cast<uint16_t *>(row) + 3 * size_t(x);
                    v[0] = (px[ri] + 1) / 4, v[1] = (px[1] + 1) / 4, v[2] = (px[bi] + 1) / 4;
                    Adjust(v, a);
                    auto put = [](int c16) { return uint16_t(c16 == 0 ? 17 : ((c16 - 1) * 4) | 17); };
                    px[ri] = put(v[0]), px[1] = put(v[1]), px[bi] = put(v[2]);
                }
            }
            const int pct = int(uint64_t(y + 1) * 100 / h);
            if (progress && pct > last) {
                last = pct;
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
