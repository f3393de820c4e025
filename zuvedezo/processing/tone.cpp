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

using namespace zproc;

namespace {

// One table (gray) or three (red, green, blue) of `n` entries.
struct Tables {
    int count = 0;
    uint32_t n = 0;
    std::vector<uint32_t> t[3];
};

bool InitTables(const IL_IMAGE_OBJECT *img, Tables &tb) {
    switch (Type(img)) {
    case IL_TYPE_GRAY8: tb.count = 1; tb.n = 256; break;
    case IL_TYPE_RGB24: tb.count = 3; tb.n = 256; break;
    case IL_TYPE_GRAY16: tb.count = 1; tb.n = 65536; break;
    case IL_TYPE_RGB48: tb.count = 3; tb.n = 65536; break;
    default: return false;
    }
    for (int i = 0; i < tb.count; ++i) {
        tb.t[i].resize(tb.n);
        for (uint32_t v = 0; v < tb.n; ++v) tb.t[i][v] = v;
    }
    return true;
}

void Brightness(std::vector<uint32_t> &t, int value) {
    const int M = int(t.size()) - 1;
    const int o = int(value / 100.0 * M + 0.5);
    for (int v = 0; v <= M; ++v) t[size_t(v)] = uint32_t(std::min(std::max(v + o, 0), M));
}

void Contrast(std::vector<uint32_t> &t, int c) {
    if (c == 0) return;
    c = std::max(-100, std::min(100, c));
    const int N = int(t.size()), mid = N / 2;
    const int F = int(t[0]), L = int(t[size_t(N - 1)]);
    if (c == 100) {
        for (uint32_t &v : t) v = uint32_t(int(v) < mid ? F : L);
        return;
    }
    if (c == -100) {
        const uint32_t m = t[size_t(mid)];
        for (uint32_t &v : t) v = m;
        return;
    }
    if (c < 0) {
        const double e = (c + 100) / 100.0;
        for (uint32_t &v : t) {
            const int x = int(v);
            int r = x > mid ? mid + int((x - mid) * e + 0.5) : mid - int((mid - x) * e + 0.5);
            v = uint32_t(std::max(r, F));
        }
        return;
    }
    const double e = (100 - c) / 100.0;
    const int w = int(mid * e), lo = mid - w;
    for (uint32_t &v : t) {
        const int x = int(v);
        int r;
        if (x > mid)
            r = x - mid < w ? std::min(L, mid + int((x - mid) / e + 0.5)) : L;
        else
            r = x > lo ? std::max(F, int((x - lo) / e + 0.5)) : F;
        v = uint32_t(r);
    }
}

// Applies the tables to red, green and blue whatever the storage order; works
// in place on a flagged input. Null when the callback stops it.
IL_IMAGE ApplyTables(IL_IMAGE img, const Tables &tb, uint32_t option, IL_PROGRESS_CALLBACK cb, void *user) {
    const bool in_place = img->flags & kHandover;
    IL_IMAGE res = in_place ? Cleared(img) : CopyOf(img);
    if (!res) return nullptr;
    const uint32_t w = Width(res), h = Height(res);
    const bool wide = tb.n > 256;
    const bool bgr = res->flags & kBgr;
    int last = 0;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t *row = StoredRow(res, y);
        for (uint32_t x = 0; x < w; ++x) {
            for (int k = 0; k < tb.count; ++k) {
                const int ch = tb.count == 3 && bgr ? 2 - k : k;
                if (wide) {
                    uint16_t *p = reinterpret_cast<uint16_t *>(row) + size_t(x) * tb.count + ch;
                    *p = uint16_t(tb.t[k][*p]);
                } else {
                    uint8_t *p = row + size_t(x) * tb.count + ch;
                    *p = uint8_t(tb.t[k][*p]);
                }
            }
        }
        if (!IL_ProgressStep(&last, int(y + 1), int(h), cb, user)) {
            IL_FreeImage(res);
            return nullptr;
        }
    }
    return res;
}

template <class Bend>
IL_IMAGE LevelEntry(IL_IMAGE image, const IL_LEVEL_PARAM *p, uint32_t option, IL_PROGRESS_CALLBACK cb, void *user,
                    Bend bend, bool twice) {
    if (!Valid(image) || !p) return nullptr;
    try {
        Tables tb;
        if (!InitTables(image, tb)) return nullptr;
        if (tb.count == 1) {
            bend(tb.t[0], p->nOverall);
        } else {
            const int ch[3] = {p->nRed, p->nGreen, p->nBlue};
            for (int k = 0; k < 3; ++k) {
                if (twice) {
                    bend(tb.t[k], p->nOverall);
                    bend(tb.t[k], ch[k]);
                } else {
                    bend(tb.t[k], p->nOverall + ch[k]);
                }
            }
        }
        return ApplyTables(image, tb, option, cb, user);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

// sRGB <-> CIE L*a*b* with the D65 white 95.0429 / 100 / 108.89.
const double kWhite[3] = {95.0429, 100.0, 108.89};

double Lin(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double Gam(double c) { return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055; }
double Fw(double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; }
double Fi(double t) { return t * t * t > 216.0 / 24389 ? t * t * t : (116 * t - 16) * 27 / 24389; }

void ToLab(int r8, int g8, int b8, double *lab) {
    const double r = Lin(r8 / 255.0), g = Lin(g8 / 255.0), b = Lin(b8 / 255.0);
    const double X = (0.4124 * r + 0.3576 * g + 0.1805 * b) * 100;
    const double Y = (0.2126 * r + 0.7152 * g + 0.0722 * b) * 100;
    const double Z = (0.0193 * r + 0.1192 * g + 0.9505 * b) * 100;
    const double fx = Fw(X / kWhite[0]), fy = Fw(Y / kWhite[1]), fz = Fw(Z / kWhite[2]);
    lab[0] = 116 * fy - 16;
    lab[1] = 500 * (fx - fy);
    lab[2] = 200 * (fy - fz);
}

void FromLab(const double *lab, uint8_t *rgb) {
    const double fy = (lab[0] + 16) / 116, fx = fy + lab[1] / 500, fz = fy - lab[2] / 200;
    const double X = Fi(fx) * kWhite[0] / 100, Y = Fi(fy) * kWhite[1] / 100, Z = Fi(fz) * kWhite[2] / 100;
    const double c[3] = {3.2406 * X - 1.5372 * Y - 0.4986 * Z, -0.9689 * X + 1.8758 * Y + 0.0415 * Z,
                         0.0557 * X - 0.2040 * Y + 1.0570 * Z};
    for (int k = 0; k < 3; ++k) {
        const double v = Gam(std::min(1.0, std::max(0.0, c[k]))) * 255 + 0.5;
        rgb[k] = uint8_t(std::min(255.0, std::max(0.0, v)));
    }
}

// Gamma exponent ln(target / 100) / ln(mean / 100), 1 when the mean gives no curve.
double GammaFor(double target, double mean, double top) {
    if (mean <= 0 || mean >= top) return 1.0;
    return std::log(target / top) / std::log(mean / top);
}

int LightnessCurve(IL_IMAGE image, IL_IMAGE *out) {
    const int K = IL_ChannelCount(image);
    if (K == 0) return IL_ERR_PARAM;
    const uint32_t w = Width(image), h = Height(image);
    const uint64_t n = uint64_t(w) * h;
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
            ToLab(r, g, b, l);
            bsum += (r + g + b) / 3.0;
            lsum += l[0];
        }
    }
    const double B = n ? bsum / double(n) : 0, Lm = n ? lsum / double(n) : 0;
    const double target = B > 230 ? 90 : B < 15 ? 20 : B > 200 ? 80 : 50;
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
            l[0] = T[std::min(100, std::max(0, int(l[0])))];
            uint8_t rgb[3];
            FromLab(l, rgb);
            if (K == 3) {
                d[3 * x + (bgr ? 2 : 0)] = rgb[0];
                d[3 * x + 1] = rgb[1];
                d[3 * x + (bgr ? 0 : 2)] = rgb[2];
            } else {
                d[x] = rgb[0];
            }
        }
    }
    *out = res;
    return IL_OK;
}

// One pair of levels from the histogram of every sample, clipped by `clip`
// at both ends, stretched onto the full range.
int LevelClip(IL_IMAGE image, IL_IMAGE *out, double clip) {
    Tables tb;
    if (!InitTables(image, tb)) return IL_ERR_PARAM;
    const uint32_t w = Width(image), h = Height(image);
    std::vector<uint64_t> hist(tb.n, 0);
    const bool wide = tb.n > 256;
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t *s = StoredRow(image, y);
        for (size_t i = 0; i < size_t(w) * tb.count; ++i)
            ++hist[wide ? reinterpret_cast<const uint16_t *>(s)[i] : s[i]];
    }
    clip = std::max(0.0, std::min(0.5, clip));
    const uint64_t total = uint64_t(w) * h * tb.count, cut = uint64_t(total * clip);
    uint32_t lo = 0, hi = tb.n - 1;
    uint64_t acc = 0;
    while (lo < tb.n - 1 && acc + hist[lo] <= cut) acc += hist[lo++];
    acc = 0;
    while (hi > 0 && acc + hist[hi] <= cut) acc += hist[hi--];
    for (int k = 0; k < tb.count; ++k)
        for (uint32_t v = 0; v < tb.n; ++v) {
            if (hi <= lo) break;
            const double s = (double(v) - lo) * (tb.n - 1) / double(hi - lo);
            tb.t[k][v] = uint32_t(std::min(double(tb.n - 1), std::max(0.0, s + 0.5)));
        }
    KeepInput keep(image);
    IL_IMAGE r = ApplyTables(image, tb, 0, nullptr, nullptr);
    if (!r) return IL_ERR_FAIL;
    *out = r;
    return IL_OK;
}

}  // namespace

IL_API IL_IMAGE IL_ApplyBrightness(IL_IMAGE image, const IL_LEVEL_PARAM *param, uint32_t option,
                                   IL_PROGRESS_CALLBACK progress, void *user) {
    return LevelEntry(image, param, option, progress, user, Brightness, false);
}

IL_API IL_IMAGE IL_ApplyContrast(IL_IMAGE image, const IL_LEVEL_PARAM *param, uint32_t option,
                                 IL_PROGRESS_CALLBACK progress, void *user) {
    return LevelEntry(image, param, option, progress, user, Contrast, true);
}

IL_API int IL_AutoGamma(IL_IMAGE image, IL_IMAGE *out, double target) {
    if (!Valid(image) || !out || *out || IL_ChannelCount(image) == 0 ||
        (Type(image) != IL_TYPE_GRAY8 && Type(image) != IL_TYPE_RGB24))
        return IL_ERR_PARAM;
    const uint32_t w = Width(image), h = Height(image);
    const int K = Type(image) == IL_TYPE_RGB24 ? 3 : 1;
    uint64_t sum = 0;
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t *s = StoredRow(image, y);
        for (size_t i = 0; i < size_t(w) * K; ++i) sum += s[i];
    }
    const uint64_t n = uint64_t(w) * h * K;
    const int m = n ? int(sum / n) : 0;
    const double gamma = GammaFor(target, double(m), 255.0);
    uint8_t T[256];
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
        case 0: return LevelClip(image, out, clip);
        case 1: return wide ? IL_ERR_PARAM : IL_AutoGamma(image, out, 128.0);
        case 2:
            if (wide || (Type(image) != IL_TYPE_GRAY8 && Type(image) != IL_TYPE_RGB24)) return IL_ERR_PARAM;
            return LightnessCurve(image, out);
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
    uint64_t hist[3][256] = {};
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t *s = StoredRow(image, y);
        for (uint32_t x = 0; x < w; ++x)
            for (int k = 0; k < K; ++k) ++hist[k][s[x * K + k]];
    }
    uint8_t paper[3] = {0, 0, 0};
    if (prm.bFillPaper) {
        const double need = double(P) * prm.fPaperFraction;
        int best = 0;
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t *s = StoredRow(image, y);
            for (uint32_t x = 0; x < w; ++x) {
                bool cand = true;
                int sum = 0;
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
        for (int v = 128; v < 255; ++v)
            if (hist[k][v] > best) {
                best = hist[k][v];
                peak[k] = v;
            }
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
    const int split = int(0.5 * (meansum + K * mid) + 0.5);
    const float gamma = std::log(float(maxpeak) / 255.0f) / -0.06062461809114455f + 2.2f;
    uint8_t H[256], S[256];
    H[0] = 0;
    for (int v = 1; v < 256; ++v) H[v] = uint8_t(int(std::exp(std::log(v / 255.0) / gamma) * 255 + 0.5));
    for (int v = 0; v < 256; ++v) S[v] = uint8_t(meanDark - int((meanDark - v) * double(prm.fShadowSlope) + 0.5));
    IL_IMAGE res = CopyOf(image);
    if (!res) return IL_ERR_FAIL;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t *d = StoredRow(res, y);
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t *px = d + size_t(x) * K;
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
    const int64_t pairs = 2 * (h * (w - 1) + w * (h - 1));
    *result = pairs > 0 ? uint32_t(std::min<uint64_t>(sum / uint64_t(pairs), 0xFFFFFFFFu)) : 0;
    return IL_OK;
}
