/* Gamma, density, saturation and the composite tone entries.
 *
 *   IL_LogRatio                                        gamma carrying one level to another
 *   IL_EstimateGammaPerChannel, IL_AutoGammaPerChannel  means moved to mid-gray
 *   IL_EstimateDensityGamma(16), IL_ApplyDensity(16)    density by mean or most frequent level
 *   IL_EstimateSaturationGamma, IL_AutoSaturation(48)   mean saturation moved towards 0.5
 *   IL_AutoToneEx, IL_AutoToneEx2, IL_AutoLevelDefault  levels, density and saturation chained
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "colour/hsv_inline.h"
#include "tone/tone_internal.h"
#include "zuvedezo/il_process.h"

using namespace ztone;

namespace {

// A degenerate gamma (a channel at 0 or full scale, or no pixels) leaves the channel as it is.
double Sound(double g) { return std::isfinite(g) && g > 0.0 ? g : 1.0; }

// Gives the power g for which (c / a)^g = b / a, so that level c lands on level b on a scale that
// ends at a. Ratio(255, 128, 64) is log(128/255) / log(64/255), about 0.499. With c at 0 or at a
// the quotient is zero, infinite or NaN, and the answer becomes 1.
double Ratio(uint32_t a, double b, double c) {
    double g = 1.0;
    if (IL_LogRatio(a, &g, b, c) != 0) return 1.0;
    return Sound(g);
}

bool Gray8OrRgb24(const IL_IMAGE_OBJECT *img) { return Type(img) == IL_TYPE_GRAY8 || Type(img) == IL_TYPE_RGB24; }

// Mean sample per channel (red, green, blue order); false for an empty image.
template <class S>
bool Means(const IL_IMAGE_OBJECT *img, double m[3]) {
    const int K = IL_ChannelCount(img);
    const uint32_t w = Width(img), h = Height(img);
    // 64-bit sums are needed: white 8-bit samples would overflow 32 bits after about 16.8 million
    // pixels, 16-bit ones after 65537.
    uint64_t sum[3] = {0, 0, 0};
    for (uint32_t y = 0; y < h; ++y) {
        const S *p = reinterpret_cast<const S *>(Stored(img, y));
        if (K == 1) {
            for (uint32_t x = 0; x < w; ++x) sum[0] += p[x];
        } else {
            for (uint32_t x = 0; x < w; ++x, p += 3) {
                sum[0] += p[0];
                sum[1] += p[1];
                sum[2] += p[2];
            }
        }
    }
    const uint64_t n = uint64_t(w) * h;
    m[0] = m[1] = m[2] = 0;
    if (n == 0) return false;
    // The sums follow the stored sample order; Pos turns a stored position into its colour index.
    // A gray mean is then repeated, so callers can loop over three channels whatever the type.
    for (int k = 0; k < K; ++k) m[K == 3 ? Pos(img, k) : 0] = double(sum[k]) / double(n);
    if (K == 1) m[1] = m[2] = m[0];
    return true;
}

// 256-entry power tables; entry 0 as entry 1 when `from_one`.
void PowerTables8(const double g[3], uint8_t t[3][256], bool from_one) {
    for (int k = 0; k < 3; ++k) {
        // Gamma 1 (also the answer for a degenerate channel) keeps the channel as it is.
        for (int v = 0; v < 256; ++v)
            t[k][v] = g[k] == 1.0 ? uint8_t(v) : uint8_t(std::min(255.0, 255.0 * std::pow(v / 255.0, g[k]) + 0.5));
        // A power keeps 0 at 0 while it may lift level 1 far up: with gamma 0.5 level 1 becomes
        // 16. Copying entry 1 sends level 0 to 16 as well, so no gap opens between the two darkest
        // levels.
        if (from_one && g[k] != 1.0) t[k][0] = t[k][1];
    }
}

// Changes the samples of img in place, so callers pass a copy they own.
int MapThrough8(IL_IMAGE img, const double g[3], bool from_one) {
    uint8_t t[3][256];
    PowerTables8(g, t, from_one);
    const uint8_t *const tp[3] = {t[0], t[1], t[2]};
    MapSamples8(img, tp);
    return IL_OK;
}

// Output through an intermediate: takes `next` as the new intermediate.
struct Chain {
    // Owned by the chain: an early return after a failed step releases it through the destructor.
    // It is null before the first Take and after Finish, so IL_FreeImage is also called with null.
    IL_IMAGE cur = nullptr;
    ~Chain() { IL_FreeImage(cur); }
    void Take(IL_IMAGE next) {
        IL_FreeImage(cur);
        cur = next;
    }
    // Runs an operation with an out-parameter on the intermediate; its result replaces it.
    template <class Op, class... A>
    int Step(Op op, A... args) {
        // Must start as null, since BadArgs refuses an output that already holds an image. On
        // failure cur stays in place and next is dropped unfreed, which relies on operations
        // writing their output only on success, as IL_ApplyDensity and IL_AutoSaturation do.
        IL_IMAGE next = nullptr;
        const int rc = op(cur, &next, args...);
        if (rc != 0) return rc;
        Take(next);
        return IL_OK;
    }
    // The output copy of the last intermediate, which is released with it.
    int Finish(IL_IMAGE *out) {
        if (!cur) return IL_ERR_FAIL;
        // The flag has to be set before WholeCopy sees the image. cur is cleared before the result
        // is tested, so the destructor does not free the handed-over image whether or not the copy
        // succeeded.
        cur->flags |= IL_FLAG_HANDOVER;
        IL_IMAGE r = WholeCopy(cur);
        cur = nullptr;
        if (!r) return IL_ERR_FAIL;
        *out = r;
        return IL_OK;
    }
};

// Power moving the mean saturation c halfway to 0.5 (flag 0x02), never
// lowering it with flag 0x10; 1 for a page without saturation or fully saturated.
double SaturationPower(double c, int32_t flags) {
    // The negated range test also catches NaN. For c = 0.2 the target is 0.35 and the power about
    // 0.65, which raises saturation; for c = 0.8 the target is 0.65 and the power about 1.93,
    // which lowers it, unless flag 0x10 sets the target back to c and so the power to 1. The power
    // carries the value c to the target; the mean of the powered pixels need not land there
    // exactly.
    if (!(flags & 0x02) || !(c > 0.0 && c < 1.0)) return 1.0;
    double d = c + (0.5 - c) * 0.5;
    if ((flags & 0x10) && c > d) d = c;
    return Ratio(1, d, c);
}

// Saturation of a pixel as IL_RGBToHSVd gives it.
template <class S>
double SaturationOf(const S *p) {
    // The result lies in 0..1 for both sample sizes, so 8-bit and 16-bit pages share the same
    // power formula. Black has no saturation and must not divide by zero.
    const double mx = std::max({p[0], p[1], p[2]}), mn = std::min({p[0], p[1], p[2]});
    return mx > 0 ? (mx - mn) / mx : 0.0;
}

// The pixels' hue, saturation and value are recomputed from the samples in
// the second pass rather than kept in a page-sized buffer: the same values.
template <class S>
int Saturation(IL_IMAGE image, IL_IMAGE *out, int32_t flags) {
    const uint32_t w = Width(image), h = Height(image);
    const uint64_t n = uint64_t(w) * h;
    double sum = 0;
    for (uint32_t y = 0; y < h; ++y) {
        const S *p = reinterpret_cast<const S *>(Stored(image, y));
        for (uint32_t x = 0; x < w; ++x, p += 3) sum += SaturationOf(p);
    }
    // The whole page has to be summed before any pixel is changed, as the power depends on the
    // mean.
    const double power = n ? SaturationPower(sum / double(n), flags) : 1.0;
    IL_IMAGE copy = WholeCopy(image);
    if (!copy) return IL_ERR_FAIL;
    const double top = sizeof(S) == 1 ? 255.0 : 65535.0;
    // 8-bit saturations depend on the largest and smallest sample only: their
    // powers are taken once per pair.
    std::vector<double> powers;
    // When this is false s keeps its converted value, but the pixels still pass through HSV and
    // back.
    const bool raise = (flags & 0x02) && power != 1.0;
    const bool cached = sizeof(S) == 1 && raise;
    try {
        // One slot for each pair of 8-bit largest and smallest sample. -1 marks a slot not yet
        // computed, which no power of a saturation in 0..1 can equal.
        if (cached) powers.assign(65536, -1.0);
    } catch (const std::bad_alloc &) {
        IL_FreeImage(copy);
        return IL_ERR_FAIL;
    }
    for (uint32_t y = 0; y < h; ++y) {
        S *p = reinterpret_cast<S *>(Stored(copy, y));
        for (uint32_t x = 0; x < w; ++x, p += 3) {
            double hue, s, v;
            zcolour::HsvdFromRgb(p[0], p[1], p[2], &hue, &s, &v);
            if (cached) {
                // Largest sample in the high byte, smallest in the low one: (200, 50, 120) and
                // (50, 200, 90) both give 200 * 256 + 50 = 51250 and share saturation 0.75. 16-bit
                // samples would index past the table, hence the sizeof test in `cached`.
                const unsigned key = unsigned(std::max({p[0], p[1], p[2]})) << 8 | std::min({p[0], p[1], p[2]});
                double &pw = powers[key];
                if (pw < 0) pw = std::pow(s, power);
                s = pw;
            } else if (raise) {
                s = std::pow(s, power);
            }
            double c[3];
            zcolour::RgbFromHsvd(hue, s, v, c, c + 1, c + 2);
            // Clamped while still double, because converting a value outside the range of S is
            // undefined. The cast drops the fraction.
            for (int k = 0; k < 3; ++k) p[k] = S(std::clamp(c[k], 0.0, top));
        }
    }
    *out = copy;
    return IL_OK;
}

}  // namespace

IL_API int IL_LogRatio(uint32_t a, double *out, double b, double c) {
    // Only a is checked. A b or c of 0, or c equal to a, can give zero, an infinity or NaN in
    // *out; Ratio filters these, direct callers must do so themselves.
    if (a == 0 || !out) return IL_ERR_PARAM;
    *out = std::log(b / a) / std::log(c / a);
    return IL_OK;
}

IL_API int IL_EstimateGammaPerChannel(IL_IMAGE image, double gamma[3]) {
    if (!Valid(image) || !gamma || !Gray8OrRgb24(image)) return IL_ERR_PARAM;
    double m[3];
    const bool any = Means<uint8_t>(image, m);
    // The mean is cut to a whole level first, so 64.7 counts as 64 and gives about 0.499. A mean
    // below 1 or of exactly 255 yields gamma 1.
    for (int k = 0; k < 3; ++k) gamma[k] = any ? Ratio(255, 128, double(int64_t(m[k]) % 256)) : 1.0;
    return IL_OK;
}

// Only mode 0 is accepted and the last two arguments are ignored. Types other than 8-bit gray and
// 24-bit RGB are turned away by the estimate, which runs before the copy so that its failure
// leaves nothing to free. Black stays black here, unlike in IL_ApplyDensity.
IL_API int IL_AutoGammaPerChannel(IL_IMAGE image, IL_IMAGE *out, int32_t mode, uint32_t tag, uintptr_t, uintptr_t) {
    if (BadArgs(image, out) || Type(image) == IL_TYPE_BW || mode != 0 || IL_ChannelCount(image) == 0)
        return IL_ERR_PARAM;
    double g[3] = {1, 1, 1};
    const int rc = IL_EstimateGammaPerChannel(image, g);
    if (rc != 0) return rc;
    IL_IMAGE copy = WholeCopy(image, tag);
    if (!copy) return IL_ERR_FAIL;
    MapThrough8(copy, g, false);
    *out = copy;
    return IL_OK;
}

IL_API int IL_EstimateDensityGamma(IL_IMAGE image, double gamma[3], int32_t mode, double amount) {
    if (!Valid(image) || !gamma) return IL_ERR_PARAM;
    // Has to come before the 8-bit type test, which would refuse wide images.
    if (Wide(Type(image))) return IL_EstimateDensityGamma16(image, gamma, mode, amount);
    if (!Gray8OrRgb24(image)) return IL_ERR_PARAM;
    if (mode == 1) {
        double m[3];
        const bool any = Means<uint8_t>(image, m);
        for (int k = 0; k < 3; ++k) {
            // amount shifts the mean in 8-bit levels: mean 100 with amount 20 aims at 120 and
            // gives a gamma of about 0.81, a lighter page. An amount of 0 does not mean "no
            // change" but mid-gray 128, as does a target outside 0..255.
            double t = m[k] + amount;
            if (amount == 0 || t < 0 || t > 255) t = 128;
            gamma[k] = any ? Ratio(255, t, double(int64_t(m[k]) % 256)) : 1.0;
        }
        return IL_OK;
    }
    if (mode == 2) {
        // Mode 2 ignores amount and moves the most frequent level to 128.
        uint32_t hist[3][256] = {};
        const int K = IL_ChannelCount(image);
        for (uint32_t y = 0; y < Height(image); ++y) {
            const uint8_t *p = Stored(image, y);
            for (uint32_t x = 0; x < Width(image); ++x)
                for (int m = 0; m < K; ++m) ++hist[K == 3 ? Pos(image, m) : 0][p[size_t(x) * K + m]];
        }
        for (int k = 0; k < 3; ++k) {
            const uint32_t *h = hist[K == 3 ? k : 0];
            int best = 0;
            // Level 255 is left out, so a pure white background does not decide the gamma. The
            // strict comparison lets the lower level win a tie. If level 0 wins, or the page is
            // empty, Ratio answers 1.
            for (int l = 1; l < 255; ++l)
                if (h[l] > h[best]) best = l;
            gamma[k] = Ratio(255, 128, best);
        }
        return IL_OK;
    }
    // gamma is left unwritten for any other mode.
    return IL_ERR_MEMORY;
}

IL_API int IL_EstimateDensityGamma16(IL_IMAGE image, double gamma[3], int32_t mode, double amount) {
    if (!Valid(image) || !gamma || !Wide(Type(image))) return IL_ERR_PARAM;
    if (mode != 1) return IL_ERR_MEMORY;
    double m[3];
    const bool any = Means<uint16_t>(image, m);
    for (int k = 0; k < 3; ++k) {
        // amount keeps its 8-bit scale, so 20 means 5120 here. Zero or a target out of range falls
        // back to the middle, 32768.
        double t = m[k] + 256.0 * amount;
        if (amount == 0 || t < 0 || t > 65535) t = 32768;
        gamma[k] = any ? Ratio(65535, t, double(uint16_t(m[k]))) : 1.0;
    }
    return IL_OK;
}

IL_API int IL_ApplyDensity(IL_IMAGE image, IL_IMAGE *out, int32_t mode, double amount) {
    if (BadArgs(image, out)) return IL_ERR_PARAM;
    if (mode == 0) return IL_ERR_NOT_FOUND;
    if (Wide(Type(image))) return IL_ApplyDensity16(image, out, mode, amount);
    IL_IMAGE copy = WholeCopy(image);
    if (!copy) return IL_ERR_FAIL;
    double g[3] = {1, 1, 1};
    // Measured and mapped on the same copy, so the input stays untouched, and *out is set only
    // after success, which Chain::Step depends on.
    const int rc = IL_EstimateDensityGamma(copy, g, mode, amount);
    if (rc != 0) {
        IL_FreeImage(copy);
        return rc;
    }
    MapThrough8(copy, g, true);
    *out = copy;
    return IL_OK;
}

IL_API int IL_ApplyDensity16(IL_IMAGE image, IL_IMAGE *out, int32_t mode, double amount) {
    if (BadArgs(image, out) || !Wide(Type(image))) return IL_ERR_PARAM;
    if (mode == 0) return IL_ERR_NOT_FOUND;
    IL_IMAGE copy = WholeCopy(image);
    if (!copy) return IL_ERR_FAIL;
    double g[3] = {1, 1, 1};
    int rc = IL_EstimateDensityGamma16(copy, g, mode, amount);
    std::vector<uint16_t> t[3];
    if (rc == 0) {
        try {
            for (int k = 0; k < 3; ++k) {
                t[k].resize(65536);
                // Gamma 1 gives the identity and also skips the flattening of the dark entries
                // below.
                if (g[k] == 1.0) {
                    for (uint32_t v = 0; v < 65536; ++v) t[k][v] = uint16_t(v);
                    continue;
                }
                // Entries from 255 up must be filled first, because the lower ones copy entry 255.
                // With gamma 0.5 that entry is 4088, and so are all of 0..254: the 16-bit
                // counterpart of level 0 following level 1.
                for (uint32_t v = 255; v < 65536; ++v)
                    t[k][v] = uint16_t(std::min(65535.0, 65535.0 * std::pow(v / 65535.0, g[k]) + 0.5));
                for (uint32_t v = 0; v < 255; ++v) t[k][v] = t[k][255];
            }
        } catch (const std::bad_alloc &) {
            // Kept in rc rather than returned, so the cleanup below frees the copy.
            rc = IL_ERR_FAIL;
        }
    }
    if (rc != 0) {
        IL_FreeImage(copy);
        return rc;
    }
    const uint16_t *const tp[3] = {t[0].data(), t[1].data(), t[2].data()};
    MapSamples16(copy, tp);
    *out = copy;
    return IL_OK;
}

IL_API int IL_EstimateSaturationGamma(const double *hsv, IL_IMAGE image, double *power, int32_t flags) {
    if (!hsv || !Valid(image) || !power) return IL_ERR_PARAM;
    const uint64_t n = uint64_t(Width(image)) * Height(image);
    double sum = 0;
    // hsv holds three doubles per pixel without row padding, saturation second; the image supplies
    // only the size, so the buffer must hold 3 * width * height values.
    for (uint64_t i = 0; i < n; ++i) sum += hsv[3 * i + 1];
    *power = n ? SaturationPower(sum / double(n), flags) : 1.0;
    return IL_OK;
}

IL_API int IL_AutoSaturation(IL_IMAGE image, IL_IMAGE *out, int32_t flags, const double *) {
    if (BadArgs(image, out)) return IL_ERR_PARAM;
    if (Type(image) == IL_TYPE_RGB48) return IL_AutoSaturation48(image, out, flags, nullptr);
    if (Type(image) != IL_TYPE_RGB24) return IL_ERR_PARAM;
    return Saturation<uint8_t>(image, out, flags);
}

IL_API int IL_AutoSaturation48(IL_IMAGE image, IL_IMAGE *out, int32_t flags, const double *) {
    if (BadArgs(image, out) || Type(image) != IL_TYPE_RGB48) return IL_ERR_PARAM;
    return Saturation<uint16_t>(image, out, flags);
}

IL_API int IL_AutoToneEx(IL_IMAGE image, IL_IMAGE *out, IL_AUTOTONE_PARAM p) {
    // Written as a negated range so that a NaN clip is refused too.
    if (BadArgs(image, out) || !(p.clip >= 0.0 && p.clip <= 0.5)) return IL_ERR_PARAM;
    const uint32_t W = Width(image), H = Height(image);
    Chain chain;
    IL_IMAGE lev = nullptr;
    // Mode 1 passes the corners of the middle two thirds: a width of 600 gives 100 and 500. The
    // 64-bit product keeps 5 * W from wrapping.
    const int rc = p.mode == 1 ? IL_AutoLevelClipRect(image, &lev, IL_POINT(W / 6, H / 6),
                                                      IL_POINT(5 * uint64_t(W) / 6, 5 * uint64_t(H) / 6), p.clip)
                               : IL_AutoLevelClip(image, &lev, p.clip);
    if (rc != 0) return rc;
    chain.Take(lev);
    if (p.use_density == 1) {
        const int drc = chain.Step(IL_ApplyDensity, 1, p.density);
        if (drc != 0) return drc;
    }
    return chain.Finish(out);
}

IL_API int IL_AutoToneEx2(IL_IMAGE image, IL_IMAGE *out, IL_AUTOTONE_PARAM p) {
    if (BadArgs(image, out) || !(p.clip >= 0.0 && p.clip <= 0.5)) return IL_ERR_PARAM;
    const double W = Width(image), H = Height(image);
    Chain chain;
    IL_IMAGE lev = nullptr;
    // These corners are rounded to nearest where IL_AutoToneEx cuts them: a width of 100 gives 17
    // and 83 here, 16 and 83 there.
    const int rc =
        p.mode == 1
            ? IL_AutoLevelClipPerChannelRect(image, &lev, IL_POINT(int64_t(W / 6 + 0.5), int64_t(H / 6 + 0.5)),
                                             IL_POINT(int64_t(5 * W / 6 + 0.5), int64_t(5 * H / 6 + 0.5)), p.clip)
            : IL_AutoLevelClipPerChannel(image, &lev, 0, 0, nullptr, 0, p.clip);
    if (rc != 0) return rc;
    chain.Take(lev);
    if (p.use_density == 1) {
        const int drc = chain.Step(IL_ApplyDensity, 1, p.density);
        if (drc != 0) return drc;
    }
    // Runs last, so the mean saturation is that of the levelled and density-corrected page. Flag 2
    // without 0x10 may also lower saturation. An intermediate that is neither RGB24 nor RGB48
    // makes the step, and with it the call, fail.
    if (p.mode == 2) {
        const int src = chain.Step(IL_AutoSaturation, 2, nullptr);
        if (src != 0) return src;
    }
    return chain.Finish(out);
}

IL_API int IL_AutoLevelDefault(IL_IMAGE image, IL_IMAGE *out) {
    if (BadArgs(image, out)) return IL_ERR_PARAM;
    Chain chain;
    IL_IMAGE lev = nullptr;
    const int rc = IL_AutoLevel(image, &lev, 0, 0.005);
    if (rc != 0) return rc;
    chain.Take(lev);
    // Gray results skip the step, which would refuse them. 0x12 joins 0x02 and 0x10: saturation
    // may rise but is never lowered. A failure here is reported as IL_ERR_FAIL, whatever the step
    // returned.
    if (Type(chain.cur) == IL_TYPE_RGB24 || Type(chain.cur) == IL_TYPE_RGB48) {
        if (chain.Step(IL_AutoSaturation, 0x12, nullptr) != 0) return IL_ERR_FAIL;
    }
    return chain.Finish(out);
}
