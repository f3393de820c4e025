/* Brightness, contrast, levels and gamma through sample tables.
 *
 *   IL_ApplyBrightness, IL_ApplyContrast   per-cent settings through one or three tables
 *   IL_AutoLevel                           clip levels, gamma to mid-gray or the lightness curve
 *   IL_AutoGamma                           gamma towards a target mean
 *   IL_AutoGammaCurve                      histogram-driven two-sided curve
 *   IL_MeasureSharpness                    mean squared neighbour difference
 */
#include <cmath>
#include <new>
#include <vector>

#include "processing/proc_internal.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_tone.h"

using namespace zproc;

namespace {

// A per-cent record through the library's table for the image's type.
template <class Make>
IL_IMAGE LevelEntry(IL_IMAGE image, const IL_LEVEL_PARAM *p, uint32_t option, IL_PROGRESS_CALLBACK cb, void *user,
                    Make make) {
    // A null record or invalid image ends here, before a table exists. IL_ApplyBrightness and
    // IL_ApplyContrast share this path and differ just in the function passed as make.
    if (!Valid(image) || !p) return nullptr;
    IL_LUT lut{};
    if (!IL_InitLUTForImage(image, &lut) || make(p, &lut) != 0) return nullptr;
    IL_IMAGE r = IL_ApplyLUTTable(image, &lut, option, cb, user);
    // The table is released whether or not IL_ApplyLUTTable gave an image, so a null r is passed
    // on without keeping the table.
    IL_FreeLUT(&lut);
    return r;
}

// Gamma exponent ln(target / 100) / ln(mean / 100), 1 when the mean gives no curve.
double GammaFor(double target, double mean, double top) {
    // A mean of 0 has no logarithm and a mean equal to top would make the divisor ln 1 = 0.
    // Exponent 1 turns the callers' tables into identity tables. Otherwise the exponent sends mean
    // exactly to target: with top 100, mean 25 and target 50 it is ln 0.5 / ln 0.25 = 0.5.
    if (mean <= 0 || mean >= top) return 1.0;
    return std::log(target / top) / std::log(mean / top);
}

// Works in two passes. The first converts each pixel to Lab, keeps the triple and sums the
// brightness; the second sends the kept lightness through a table of 101 entries and converts
// back. The mean has to be complete before the table can be built, hence the stored triples.
int LightnessCurve(IL_IMAGE image, IL_IMAGE *out) {
    const int K = IL_ChannelCount(image);
    if (K == 0) return IL_ERR_PARAM;
    const uint32_t w = Width(image), h = Height(image);
    const uint64_t n = uint64_t(w) * h;
    // Three doubles per pixel, 24 bytes on the usual platforms. A failed allocation throws, and
    // the handler in IL_AutoLevel turns it into IL_ERR_FAIL.
    std::vector<double> lab(size_t(n) * 3);
    double bsum = 0, lsum = 0;
    const bool bgr = image->flags & kBgr;
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t *s = StoredRow(image, y);
        for (uint32_t x = 0; x < w; ++x) {
            int r, g, b;
            if (K == 3) {
                r = s[3 * x + (bgr ? 2 : 0)];
                g = s[3 * x + 1];
                b = s[3 * x + (bgr ? 0 : 2)];
            } else {
                r = g = b = s[x];
            }
            double *l = &lab[(size_t(y) * w + x) * 3];
            IL_RGBToLab(uint8_t(r), uint8_t(g), uint8_t(b), &l[0], &l[1], &l[2]);
            // Two different means are gathered: the plain channel average on the 0 to 255 scale
            // picks the target, while the Lab lightness on the 0 to 100 scale feeds the exponent.
            bsum += (r + g + b) / 3.0;
            lsum += l[0];
        }
    }
    const double B = n ? bsum / double(n) : 0, Lm = n ? lsum / double(n) : 0;
    // The test against 230 has to come before the one against 200, or the target 90 could not be
    // reached. A mean of 240 gives 90, 210 gives 80, 10 gives 20 and 120 gives 50.
    const double target = B > 230 ? 90 : B < 15 ? 20 : B > 200 ? 80 : 50;
    // The mean lightness is cut to a whole number first, so a mean below 1 becomes 0 and GammaFor
    // answers 1. A mean of 25.7 counts as 25; with target 50 the exponent is 0.5 and T[25] becomes
    // 50.
    const double gamma = GammaFor(target, double(int(Lm)), 100.0);
    int T[101];
    for (int i = 0; i <= 100; ++i) T[i] = int(std::pow(i / 100.0, gamma) * 100 + 0.5);
    IL_IMAGE res = CopyOf(image);
    if (!res) return IL_ERR_FAIL;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t *d = StoredRow(res, y);
        for (uint32_t x = 0; x < w; ++x) {
            double l[3];
            std::memcpy(l, &lab[(size_t(y) * w + x) * 3], sizeof l);
            // The lightness is cut to a whole table index and held within 0 to 100, since a
            // converted value may fall slightly outside. The other two Lab values go back
            // unchanged.
            l[0] = T[std::min(100, std::max(0, int(l[0])))];
            uint8_t rgb[3];
            IL_LabToRGB(l[0], l[1], l[2], &rgb[0], &rgb[1], &rgb[2]);
            if (K == 3) {
                d[3 * x + (bgr ? 2 : 0)] = rgb[0];
                d[3 * x + 1] = rgb[1];
                d[3 * x + (bgr ? 0 : 2)] = rgb[2];
            } else {
                // A gray pixel went in with r = g = b, so one returned channel is enough.
                d[x] = rgb[0];
            }
        }
    }
    *out = res;
    return IL_OK;
}

}  // namespace

IL_API IL_IMAGE IL_ApplyBrightness(IL_IMAGE image, const IL_LEVEL_PARAM *param, uint32_t option,
                                   IL_PROGRESS_CALLBACK progress, void *user) {
    return LevelEntry(image, param, option, progress, user, IL_MakeBrightnessLUT);
}

IL_API IL_IMAGE IL_ApplyContrast(IL_IMAGE image, const IL_LEVEL_PARAM *param, uint32_t option,
                                 IL_PROGRESS_CALLBACK progress, void *user) {
    return LevelEntry(image, param, option, progress, user, IL_MakeContrastLUT);
}

IL_API int IL_AutoGamma(IL_IMAGE image, IL_IMAGE *out, double target) {
    // The output handle must be null on entry; a handle that already holds an image is refused
    // instead of being overwritten.
    if (!Valid(image) || !out || *out || IL_ChannelCount(image) == 0 ||
        (Type(image) != IL_TYPE_GRAY8 && Type(image) != IL_TYPE_RGB24))
        return IL_ERR_PARAM;
    const uint32_t w = Width(image), h = Height(image);
    const int K = Type(image) == IL_TYPE_RGB24 ? 3 : 1;
    uint64_t sum = 0;
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t *s = StoredRow(image, y);
        // All channels go into one sum, so the stored channel order does not matter here.
        for (size_t i = 0; i < size_t(w) * K; ++i) sum += s[i];
    }
    const uint64_t n = uint64_t(w) * h * K;
    // The mean is cut to a whole number, and an image without samples counts as 0, which gives the
    // identity table.
    const int m = n ? int(sum / n) : 0;
    const double gamma = GammaFor(target, double(m), 255.0);
    uint8_t T[256];
    // One table serves all channels. With mean 64 and target 128 the exponent is about 0.499 and
    // T[64] becomes 128. The minimum is needed because v = 255 yields 255.5 before the cast.
    for (int v = 0; v < 256; ++v) T[v] = uint8_t(std::min(255.0, std::pow(v / 255.0, gamma) * 255 + 0.5));
    IL_IMAGE res = CopyOf(image);
    if (!res) return IL_ERR_FAIL;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t *d = StoredRow(res, y);
        for (size_t i = 0; i < size_t(w) * K; ++i) d[i] = T[d[i]];
    }
    *out = res;
    return IL_OK;
}

IL_API int IL_AutoLevel(IL_IMAGE image, IL_IMAGE *out, uint32_t method, double clip) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    try {
        const bool wide = Type(image) == IL_TYPE_GRAY16 || Type(image) == IL_TYPE_RGB48;
        switch (method) {
        case 0: return IL_AutoLevelClip(image, out, clip);
        // The gamma route accepts 8-bit samples, so the 16-bit types are turned away here. 128 is
        // the mean it aims at.
        case 1: return wide ? IL_ERR_PARAM : IL_AutoGamma(image, out, 128.0);
        case 2:
            if (wide || (Type(image) != IL_TYPE_GRAY8 && Type(image) != IL_TYPE_RGB24)) return IL_ERR_PARAM;
            return LightnessCurve(image, out);
        // An unknown method number is answered with IL_OK while *out stays null, so a caller has
        // to look at the handle as well as the code.
        default: return IL_OK;
        }
    } catch (const std::bad_alloc &) {
        return IL_ERR_FAIL;
    }
}

IL_API int IL_AutoGammaCurve(IL_IMAGE image, IL_IMAGE *out, IL_GAMMACURVE_PARAM prm) {
    if (!Valid(image) || !out || *out || (Type(image) != IL_TYPE_GRAY8 && Type(image) != IL_TYPE_RGB24))
        return IL_ERR_PARAM;
    const int K = Type(image) == IL_TYPE_RGB24 ? 3 : 1;
    const uint32_t w = Width(image), h = Height(image);
    const uint64_t P = uint64_t(w) * h;
    // Counts are kept in stored channel order; a gray image fills just the first row.
    uint64_t hist[3][256] = {};
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t *s = StoredRow(image, y);
        for (uint32_t x = 0; x < w; ++x)
            for (int k = 0; k < K; ++k) ++hist[k][s[x * K + k]];
    }
    uint8_t paper[3] = {0, 0, 0};
    if (prm.bFillPaper) {
        // The paper colour is taken from a real pixel: the one with the largest channel sum among
        // those whose every channel value is common enough. With 1,000,000 pixels and a fraction
        // of 0.01, each of its values must occur at least 10,000 times in its own channel.
        const double need = double(P) * prm.fPaperFraction;
        int best = 0;
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t *s = StoredRow(image, y);
            for (uint32_t x = 0; x < w; ++x) {
                bool cand = true;
                int sum = 0;
                // The loop stops at the first rare value. The sum is then incomplete, but it is
                // not used because cand is false.
                for (int k = 0; k < K && cand; ++k) {
                    cand = double(hist[k][s[x * K + k]]) >= need;
                    sum += s[x * K + k];
                }
                if (cand && sum > best) {
                    best = sum;
                    for (int k = 0; k < K; ++k) paper[k] = s[x * K + k];
                }
            }
        }
    }
    int dark[3] = {0, 0, 0}, peak[3] = {0, 0, 0};
    double meansum = 0;
    for (int k = 0; k < K; ++k) {
        uint64_t D = 0;
        for (int v = 0; v < 128; ++v) D += hist[k][v];
        uint64_t best = 0;
        // The search ends at 254, so fully white samples cannot become the peak. On equal counts
        // the lower value wins.
        for (int v = 128; v < 255; ++v)
            if (hist[k][v] > best) {
                best = hist[k][v];
                peak[k] = v;
            }
        // D counts the samples below 128, and the shadow point is the first value at which the
        // running count reaches the wanted share of them. With D = 1000 and a fraction of 0.5 that
        // is where the count reaches 500.
        const uint64_t goal = uint64_t(D * double(prm.fShadowFraction) + 0.5);
        uint64_t run = 0;
        for (int v = 0; v < 128; ++v) {
            run += hist[k][v];
            if (run >= goal) {
                dark[k] = v;
                break;
            }
        }
        double s = 0;
        for (int v = 0; v < 256; ++v) s += double(v) * double(hist[k][v]);
        meansum += P ? s / double(P) : 0;
    }
    int sd = 0, sp = 0, maxpeak = 0;
    for (int k = 0; k < K; ++k) {
        sd += dark[k];
        sp += peak[k];
        maxpeak = std::max(maxpeak, peak[k]);
    }
    const int meanDark = sd / K, meanPeak = sp / K;
    const int mid = int((meanDark + meanPeak) * 0.5 + 0.5);
    // The split is compared with a sum over channels, so mid is scaled by K. For RGB with dark
    // mean 40 and peak mean 240, mid is 140; with channel means adding up to 600 the split is (600
    // + 420) / 2 = 510.
    const int split = int(0.5 * (meansum + K * mid) + 0.5);
    // The exponent's divisor grows as the brightest peak gets darker: a peak of 200 gives about
    // 6.2. H raises v / 255 to 1 / gamma, so a larger gamma lifts the bright side more.
    const float gamma = std::log(float(maxpeak) / 255.0f) / -0.06062461809114455f + 2.2f;
    uint8_t H[256], S[256];
    // Set by hand because the loop below takes a logarithm, which 0 does not have.
    H[0] = 0;
    for (int v = 1; v < 256; ++v) H[v] = uint8_t(int(std::exp(std::log(v / 255.0) / gamma) * 255 + 0.5));
    // A straight line through meanDark: slopes below 1 pull dark values toward it. With meanDark
    // 40 and slope 0.5, the value 20 becomes 40 - int(10.5) = 30.
    for (int v = 0; v < 256; ++v) S[v] = uint8_t(meanDark - int((meanDark - v) * double(prm.fShadowSlope) + 0.5));
    IL_IMAGE res = CopyOf(image);
    if (!res) return IL_ERR_FAIL;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t *d = StoredRow(res, y);
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t *px = d + size_t(x) * K;
            // The sum is finished before any channel is written, since the pixel is changed in
            // place. All its channels then take the same side of the split, which avoids mixing
            // the two curves within one pixel.
            int sum = 0;
            for (int k = 0; k < K; ++k) sum += px[k];
            for (int k = 0; k < K; ++k) px[k] = sum > split ? (prm.bFillPaper ? paper[k] : H[px[k]]) : S[px[k]];
        }
    }
    *out = res;
    return IL_OK;
}

IL_API int IL_MeasureSharpness(IL_IMAGE image, uint32_t *result) {
    if (!Valid(image) || !result || Type(image) != IL_TYPE_GRAY8) return IL_ERR_PARAM;
    const int64_t w = Width(image), h = Height(image);
    uint64_t sum = 0;
    for (int64_t y = 0; y < h; ++y) {
        const uint8_t *s = StoredRow(image, uint32_t(y));
        // The last row has no lower neighbour; the null pointer switches off the vertical
        // difference there.
        const uint8_t *below = y + 1 < h ? StoredRow(image, uint32_t(y + 1)) : nullptr;
        for (int64_t x = 0; x < w; ++x) {
            if (x + 1 < w) {
                const int d = int(s[x]) - int(s[x + 1]);
                sum += 2 * uint64_t(d * d);  // both directions of the pair
            }
            if (below) {
                const int d = int(s[x]) - int(below[x]);
                sum += 2 * uint64_t(d * d);
            }
        }
    }
    // Counts each neighbour pair in both directions, matching the factor 2 in the sum. Samples 10
    // and 14 in a 2 x 1 image give 32 / 2 = 16. A single pixel has no pairs and yields 0. Signed
    // arithmetic keeps w - 1 and h - 1 meaningful when a side is 0.
    const int64_t pairs = 2 * (h * (w - 1) + w * (h - 1));
    *result = pairs > 0 ? uint32_t(std::min<uint64_t>(sum / uint64_t(pairs), 0xFFFFFFFFu)) : 0;
    return IL_OK;
}
