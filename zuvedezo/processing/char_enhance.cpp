/* Character enhancement of gray and colour pages.
 *
 *   IL_CharEnhanceOtsuHSV   paper whitened above an Otsu threshold of the gray
 *                           page, colour marks raised to full value in HSV
 */
#include <algorithm>
#include <cstddef>

#include "processing/proc_internal.h"
#include "threshold/hist_otsu.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_enhance.h"

using namespace zproc;

static_assert(sizeof(IL_CHARENHANCE_PARAM) == 84, "record layout");
// The parameters are read from a caller's record by size, so a field that moved would silently
// take its neighbour's value. These checks stop the build instead.
static_assert(offsetof(IL_CHARENHANCE_PARAM, fBorderShare) == 24 && offsetof(IL_CHARENHANCE_PARAM, nSmoothFrom) == 32 &&
                  offsetof(IL_CHARENHANCE_PARAM, nDarkLevel) == 40 && offsetof(IL_CHARENHANCE_PARAM, nSearchSplit) == 56 &&
                  offsetof(IL_CHARENHANCE_PARAM, nDownStep) == 64 && offsetof(IL_CHARENHANCE_PARAM, nClampMax) == 76 &&
                  offsetof(IL_CHARENHANCE_PARAM, bBinaryOutput) == 80,
              "record layout");

namespace {

constexpr int kMaxRecord = 8388608;

// Truncation of x + 0.5 in single precision.
int64_t RoundF(float x) { return int64_t(x + 0.5f); }

// Both ends are included, and an empty range (from > to) gives 0.
int64_t Sum(const int64_t *h, int from, int to) {
    int64_t s = 0;
    for (int i = from; i <= to; ++i) s += h[i];
    return s;
}

// For 5, 9, 7 the inner values are min 5 and max 9, then min(9, 7) = 7, and max(5, 7) = 7.
int Median3(int64_t a, int64_t b, int64_t c) {
    return int(std::max(std::min(a, b), std::min(std::max(a, b), c)));
}

// With whiten set, the colour branch also raises pixels that lie above their row's threshold but
// not above T.
struct Threshold {
    int T;
    bool whiten;
};

// The page threshold with the little-ink and valley corrections and the clamp.
Threshold PageThreshold(int64_t *h, const IL_CHARENHANCE_PARAM &p, uint32_t w, uint32_t hgt) {
    const float P = float(double(w) * double(hgt));
    zthr::CompensateBorder(h, p.nBorderBins, p.fBorderShare, w, hgt);
    // A range starting at 0 or ending at 255 switches smoothing off, since the bins i - 1 and i +
    // 1 would leave the histogram. Medians are read from the old copy so that smoothed bins do not
    // feed their neighbours.
    if (p.bSmoothHistogram && p.nSmoothFrom != 0 && p.nSmoothTo != 255 && p.nSmoothFrom <= p.nSmoothTo) {
        int64_t old[256];
        std::copy(h, h + 256, old);
        for (int i = p.nSmoothFrom; i <= p.nSmoothTo; ++i) h[i] = Median3(old[i - 1], old[i], old[i + 1]);
    }
    int T = zthr::HistogramOtsu(h, 255, 253, true);
    if (T < 0) T = 255;
    bool whiten = false;
    // The limits on T keep its neighbours inside the histogram. The rules apply when the three
    // bins around T average at least the peak share: a million pixels and a share of 0.001 ask for
    // 3000 in total.
    if ((p.bDarkShareRule || p.bValleyRule) && T >= 1 && T <= 254 &&
        h[T - 1] + h[T] + h[T + 1] >= 3 * RoundF(p.fPeakShare * P)) {
        // Too few pixels below nDarkLevel means little ink, so the fixed fallback replaces the
        // computed threshold.
        if (p.bDarkShareRule && RoundF(p.fDarkShare * P) > (p.nDarkLevel ? Sum(h, 0, p.nDarkLevel - 1) : 0)) {
            T = p.nFallbackThreshold;
            whiten = true;
        } else if (p.bValleyRule) {
            // A negative result becomes 0, which the next test rejects before h[t2 - 1] is read.
            const int t2 = std::max(0, zthr::HistogramOtsu(h, T, T, false));
            if (t2 != 0 && T - t2 <= p.nMaxGap && h[t2 - 1] + h[t2] + h[t2 + 1] >= 3 * RoundF(p.fSecondPeakShare * P)) {
                const int64_t q = 2 * RoundF(p.fValleyShare * P);
                // The threshold walks away from the crowded bins until two adjacent ones together
                // hold fewer than q pixels, then takes a further step. A walk from 100 that stops
                // at 110 ends at 115 with nUpStep 5. The steps are limited to 255 above and 0
                // below.
                if (T < p.nSearchSplit) {
                    while (T < 255 && h[T - 1] + h[T] >= q) ++T;
                    if (T < 255) T = T >= 255 - p.nUpStep ? 255 : T + p.nUpStep;
                } else {
                    while (T > 0 && h[T] + h[T + 1] >= q) --T;
                    if (T > 0) T = p.nDownStep >= T ? 0 : T - p.nDownStep;
                    whiten = true;
                }
            }
        }
    }
    // Coming last, the clamp also covers the fallback threshold. The upper limit wins if the two
    // are crossed.
    if (p.bClampThreshold) T = std::min(std::max(T, int(p.nClampMin)), int(p.nClampMax));
    return {T, whiten};
}

}  // namespace

IL_API int IL_CharEnhanceOtsuHSV(IL_IMAGE image, IL_IMAGE *out, const IL_CHARENHANCE_PARAM *param) {
    if (!Valid(image) || !out || *out || !param || param->nSize < 84) return IL_ERR_PARAM;
    IL_CHARENHANCE_PARAM p;
    const int rc = IL_CopyVersionedRecord(&p, sizeof p, param, param->nSize, 0, 84, 84, kMaxRecord);
    if (rc != 0) return rc;
    const int type = Type(image);
    if (type != IL_TYPE_GRAY8 && type != IL_TYPE_RGB24) return IL_ERR_UNSUPPORTED;
    KeepInput keep(image);
    Image converted;
    IL_IMAGE gray = image;
    if (type == IL_TYPE_RGB24) {
        IL_IMAGE g = nullptr;
        const int gr = IL_ConvertToGray(image, &g, p.nGrayMode);
        if (gr != 0) {
            IL_FreeImage(g);
            return gr;
        }
        if (!g) return IL_ERR_FAIL;
        converted.reset(g);
        // A borrowed pointer: converted owns the gray page, or the input itself is used when it is
        // already gray.
        gray = g;
    }
    const uint32_t w = Width(image), hgt = Height(image);
    int64_t h[256] = {0};
    for (uint32_t y = 0; y < hgt; ++y) {
        const uint8_t *s = StoredRow(gray, y);
        for (uint32_t x = 0; x < w; ++x) ++h[s[x]];
    }
    const Threshold th = PageThreshold(h, p, w, hgt);
    const int T = th.T;

    const int tol = int(255.0f * p.fWhiteTolerance);
    // F is the value the weakest channel must reach to count as white: a tolerance of 0.1 gives
    // tol = 25 and F = 230. A negative tolerance demands 255, and a very large one accepts every
    // pixel.
    const int F = tol < 0 ? 255 : tol >= 256 ? 0 : 255 - tol;
    const int64_t I = int64_t(float(image->block->yres) * p.fTopBand);
    const int k0 = int(float(T) * p.fTopStart);
    const int K0 = k0 > 0 ? std::min(k0, T) : 0;
    const int lowest = std::min(int(p.nTopFloor), T);
    auto row_threshold = [&](uint32_t r) {
        // This return also protects the division below, as no row gets past it when the band has
        // zero height.
        if (int64_t(r) >= I) return T;
        // The threshold climbs linearly from K0 at the top row to T at row I. With K0 = 100, T =
        // 200 and I = 150, row 75 gets 150.
        return std::max(lowest, int(K0 + int64_t(r) * (T - K0) / I));
    };

    Image result(p.bBinaryOutput ? NewGray8Like(image, image->flags) : CopyOf(image));
    if (!result) return IL_ERR_FAIL;
    const bool colour = type == IL_TYPE_RGB24 && !p.bBinaryOutput;
    for (uint32_t y = 0; y < hgt; ++y) {
        const int tr = row_threshold(y);
        const uint8_t *g = IL_Row(gray, y);
        uint8_t *d = IL_Row(result.get(), y);
        if (p.bBinaryOutput) {
            for (uint32_t x = 0; x < w; ++x) d[x] = g[x] > tr ? 255 : 0;
        } else if (!colour) {
            for (uint32_t x = 0; x < w; ++x)
                if (g[x] > tr) d[x] = 255;
        } else {
            for (uint32_t x = 0; x < w; ++x, d += 3) {
                const int v = g[x];
                if (v <= tr) continue;
                const int M = std::max({d[0], d[1], d[2]});
                // Black has no channel to scale by and would divide by zero.
                if (M == 0) continue;
                const int m = std::min({d[0], d[1], d[2]});
                auto scale = [M](int c) { return (c * 255 + M / 2) / M; };
                // The test uses the weakest channel after stretching the strongest to 255. For
                // (200, 190, 180) it is (180 * 255 + 100) / 200 = 230, so F = 230 turns the pixel
                // white.
                if (scale(m) >= F) {
                    d[0] = d[1] = d[2] = 255;
                } else if (v > T || th.whiten) {
                    // Scaling all channels by the same ratio keeps the hue: (200, 100, 50) becomes
                    // (255, 128, 64).
                    for (int k = 0; k < 3; ++k) d[k] = uint8_t(d[k] == M ? 255 : scale(d[k]));
                }
            }
        }
    }
    *out = result.release();
    return IL_OK;
}
