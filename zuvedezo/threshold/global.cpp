/* Global threshold levels and binarisation.
 *
 *   IL_IsoDataThresholdValue        iterative means
 *   IL_IntermodesThresholdValue     valley of the histogram smoothed to two peaks
 *   IL_OtsuThresholdValue(Ex)       between-class variance, refined variant
 *   IL_JumpMidpointThresholdValue   midpoints of rising edges
 *   IL_MidRangeThresholdValue       middle of the occupied range
 *   IL_HasTwoPeaks                  exactly two interior maxima
 *   IL_Binarize, IL_Threshold       to 1 bit at a found or given level
 *   IL_AutoInvert                   1 bit at the bright/dark percentile level
 *   IL_PercentileMeans, IL_ChannelMeans, IL_MeasureRegionColor
 */
#include <cmath>
#include <utility>
#include <vector>

#include "simd/histogram.h"
#include "threshold/threshold_internal.h"
#include "zuvedezo/il_colour.h"

using namespace zthr;

namespace {

// Limits the smoothing loop for histograms that do not settle at two peaks.
constexpr int kMaxSmoothings = 10000;

// Histogram over every byte sample of a gray or 24-bit image.
void SampleHistogram(const IL_IMAGE_OBJECT *img, uint64_t *h) {
    uint64_t t[zsimd::kHistogramTables][256] = {};
    // Counts bytes, not pixels, so the histogram of a 24-bit image sums to three times its pixel
    // count.
    const size_t n = size_t(Width(img)) * size_t(IL_ChannelCount(img));
    for (uint32_t y = 0; y < Height(img); ++y) zsimd::CountBytes(StoredRow(img, y), n, t);
    for (int v = 0; v < 256; ++v) {
        h[v] = 0;
        // A level's count may be spread over several tables, so it is complete only after this
        // sum.
        for (const auto &table : t) h[v] += table[v];
    }
}

// Between-class variance of the split after level j over levels with counts
// K (cumulative) and moments M (cumulative), totals N and Mt.
inline bool Sigma(double w, double m, double N, double Mt, double *s) {
    // A split with an empty side has no mean there and would divide by zero; s is then left unset.
    if (!(w > 0 && w < N)) return false;
    // The distance between the mean below and the mean above. With N 10, Mt 520, w 4 and m 40 the
    // means are 10 and 80, and s becomes 4 * 6 * 4900 = 117600.
    const double d = m / w - (Mt - m) / (N - w);
    *s = w * (N - w) * d * d;
    return true;
}

// Exactly two interior maxima; given up at the third.
bool TwoPeaks(const double *h) {
    // Both comparisons are strict, so a flat top is not a peak, and levels 0 and 255 cannot be
    // one.
    int peaks = 0;
    for (int i = 1; i <= 254; ++i)
        if (h[i] > h[i - 1] && h[i] > h[i + 1] && ++peaks > 2) return false;
    return peaks == 2;
}

}  // namespace

// The caller passes 256 values; null answers 0.
IL_API int IL_HasTwoPeaks(const double *h) { return h && TwoPeaks(h); }

// Starts at the mean level and walks down to the first level that equals the rounded midpoint
// between the mean of the levels below it and the mean of the rest. Means are cut to whole
// numbers. With no such level it returns an error and leaves the threshold untouched.
IL_API int IL_IsoDataThresholdValue(IL_IMAGE image, uint8_t *threshold) {
    if (!Valid(image) || !threshold || Type(image) != IL_TYPE_GRAY8) return IL_ERR_PARAM;
    uint64_t h[256];
    SampleHistogram(image, h);
    const uint64_t n = uint64_t(Width(image)) * Height(image);
    if (n == 0) return IL_ERR_MEMORY;
    uint64_t total = 0;
    for (int i = 0; i < 256; ++i) total += h[i] * uint64_t(i);
    const int mu = int(total / n);
    // Running sums below j, so each candidate costs one step.
    uint64_t below_n = 0, below_s = 0;
    for (int i = 0; i < mu; ++i) {
        below_n += h[i];
        below_s += h[i] * uint64_t(i);
    }
    for (int j = mu; j >= 0; --j) {
        const uint64_t above_n = n - below_n, above_s = total - below_s;
        // An empty side takes the end of the scale, 0 or 255. With half the pixels at 50 and half
        // at 200 the walk starts at 125, the sides average 50 and 200, and 125 is accepted at
        // once.
        const int64_t a = below_n ? int64_t(below_s / below_n) : 0;
        const int64_t b = above_n ? int64_t(above_s / above_n) : 255;
        if (j == Round(double(a + b) * 0.5)) {
            *threshold = uint8_t(j);
            return IL_OK;
        }
        // Level j - 1 moves to the upper side before the next candidate is tested; the sums must
        // always describe the levels below j.
        if (j > 0) {
            below_n -= h[j - 1];
            below_s -= h[j - 1] * uint64_t(j - 1);
        }
    }
    return IL_ERR_MEMORY;
}

namespace {

// One three-tap mean of the histogram, the ends over two.
void Smooth(const double *__restrict h, double *__restrict t) {
    // The missing neighbour beyond each end counts as zero, since the divisor stays three: 30 and
    // 60 at levels 0 and 1 give 30. The two tables must not overlap.
    t[0] = (h[0] + h[1]) / 3;
    t[255] = (h[254] + h[255]) / 3;
    for (int i = 1; i <= 254; ++i) t[i] = (h[i - 1] + h[i] + h[i + 1]) / 3;
}

}  // namespace

// Smooths the histogram until it has exactly two peaks, then takes the valley between them. A
// histogram that has two peaks from the start is not smoothed at all.
IL_API int IL_IntermodesThresholdValue(IL_IMAGE image, uint8_t *threshold) {
    if (!Valid(image) || !threshold || Type(image) != IL_TYPE_GRAY8) return IL_ERR_PARAM;
    uint64_t c[256];
    SampleHistogram(image, c);
    // Smoothed back and forth between two tables, not copied back each time.
    double a[256], b[256], *h = a, *t = b;
    for (int i = 0; i < 256; ++i) h[i] = double(c[i]);
    for (int done = 0; !TwoPeaks(h); ++done) {
        // The peak test runs before this check, so the table is still examined after the last
        // permitted smoothing.
        if (done == kMaxSmoothings) return IL_ERR_MEMORY;
        Smooth(h, t);
        std::swap(h, t);
    }
    // Searched from the bright end for a level strictly lower than both neighbours.
    for (int i = 254; i >= 1; --i)
        if (h[i] < h[i - 1] && h[i] < h[i + 1]) {
            *threshold = uint8_t(i);
            break;
        }
    return IL_OK;
}

namespace zthr {

// Tries each split in one pass with running count and moment, where level j belongs to the dark
// side. Equal variances keep the lowest level: ten samples at 50 and ten at 200 tie from 50 to 199
// and give 50. A histogram without a usable split gives 128.
uint8_t OtsuLevel(const uint64_t *h) {
    double N = 0, Mt = 0;
    for (int i = 0; i < 256; ++i) {
        N += double(h[i]);
        Mt += double(h[i]) * i;
    }
    // Level 0 adds to the count but nothing to the moment. Starting best below zero lets a
    // variance of 0 be accepted.
    double w = double(h[0]), m = 0, best = -1, s = 0;
    int T = 128;
    for (int j = 1; j <= 254; ++j) {
        w += double(h[j]);
        m += double(h[j]) * j;
        if (Sigma(w, m, N, Mt, &s) && s > best) {
            best = s;
            T = j;
        }
    }
    return uint8_t(T);
}

}  // namespace zthr

IL_API int IL_OtsuThresholdValue(IL_IMAGE image, uint8_t *threshold) {
    if (!Valid(image) || !threshold || !GrayOrRgb(image)) return IL_ERR_PARAM;
    uint64_t h[256];
    // For colour the bytes of the three channels share one histogram, so the level is not one of
    // grey values.
    SampleHistogram(image, h);
    *threshold = OtsuLevel(h);
    return IL_OK;
}

// Finds the Otsu split T, then scales the variance curve and the histogram to 0..255 and measures
// the area between them on both sides of T. Large areas on both sides with few samples around T
// confirm it. Otherwise the levels up to T are split again, and T may move if that second split
// lies close by and is well populated.
IL_API int IL_OtsuThresholdValueEx(IL_IMAGE image, uint8_t *threshold) {
    if (!Valid(image) || !threshold || !GrayOrRgb(image)) return IL_ERR_PARAM;
    uint64_t H[256];
    SampleHistogram(image, H);
    // Running totals let any split, including the later one inside 0..T, be judged from two
    // lookups.
    double K[256], M[256];
    for (int i = 0; i < 256; ++i) {
        K[i] = double(H[i]) + (i ? K[i - 1] : 0);
        M[i] = double(H[i]) * i + (i ? M[i - 1] : 0);
    }
    const double N = K[255];
    double sig[256] = {0};
    // Marks levels where both sides hold samples. The others keep zeros in A and B, which makes
    // the walks below stop on them.
    bool kept[256] = {false};
    double smax = 0;
    uint64_t hmax = 0;
    int T = 128;
    double best = -1;
    for (int j = 1; j <= 254; ++j) {
        if (!Sigma(K[j], M[j], N, M[255], &sig[j])) continue;
        kept[j] = true;
        if (sig[j] > best) {
            best = sig[j];
            T = j;
        }
        smax = std::max(smax, sig[j]);
        // The tallest level is sought among valid splits, so B stays within 0..255.
        hmax = std::max(hmax, H[j]);
    }
    if (best < 0) {  // no split at all: nothing to refine
        *threshold = uint8_t(T);
        return IL_OK;
    }
    int A[256] = {0}, B[256] = {0};
    for (int j = 1; j <= 254; ++j) {
        if (!kept[j]) continue;
        A[j] = smax > 0 ? int(uint8_t(int64_t(sig[j] * 255 / smax))) : 0;
        B[j] = hmax > 0 ? int(uint8_t(int64_t(double(H[j]) * 255 / double(hmax)))) : 0;
    }
    int64_t R = 0, L = 0;
    // Walks up while the curve lies above the histogram. On a crossing the area is multiplied by
    // the distance walked: differences of 200 and 180 from T = 100 with a crossing at 102 give 380
    // * 2 = 760. A crossing at T itself gives 0.
    for (int k = T; k < 255; ++k) {
        if (A[k] <= B[k]) {
            R *= (k - T);
            break;
        }
        R += A[k] - B[k];
        // At the cap the walk ends without the multiplication, since the test further down asks
        // only whether the cap was reached.
        if (R >= 12750) break;
    }
    // The same walk downwards. Level 0 is never marked as kept, so both values are zero there and
    // the walk ends at that level at the latest.
    for (int k = T;; --k) {
        if (B[k] >= A[k]) {
            L *= (T - k);
            break;
        }
        L += A[k] - B[k];
        if (L >= 12750 || k == 0) break;
    }
    const double P = double(Width(image)) * Height(image);
    const uint64_t F1 = uint64_t(Round(0.01 * P));
    // T lies in 1..254 at this point, so both neighbours exist. In an image of 1000 by 1000 pixels
    // F1 is 10000, and the three levels must hold fewer than 30000 samples together.
    if (R >= 12750 && L >= 12750 && H[T - 1] + H[T] + H[T + 1] < 3 * F1) {
        *threshold = uint8_t(T);
        return IL_OK;
    }
    // Below 2 there is no level left under T to split at.
    if (T > 1) {
        int T2 = -1;
        double b2 = -1, s = 0;
        // Passing the totals at T instead of those at 255 restricts the variance to levels 0..T.
        for (int j = 1; j <= T - 1; ++j)
            if (Sigma(K[j], M[j], K[T], M[T], &s) && s > b2) {
                b2 = s;
                T2 = j;
            }
        const uint64_t F = uint64_t(Round(0.001 * P));
        // The second split counts only if it lies at most 32 levels below T and the three levels
        // around it are filled well enough.
        if (T2 > 0 && T - T2 <= 32 && H[T2 - 1] + H[T2] + H[T2 + 1] >= 3 * F) {
            int k = T;
            // Above 63 the level moves down, otherwise up, until two neighbouring levels hold
            // fewer than 2 * F samples together. It then steps one further.
            if (T > 63) {
                while (k > 1 && H[k] + H[k + 1] >= 2 * F) --k;
                // A walk that reaches the end of its range gives the end of the scale, 0 here and
                // 255 in the upward case.
                T = k <= 1 ? 0 : k - 1;
            } else {
                while (k < 254 && H[k] + H[k - 1] >= 2 * F) ++k;
                T = k >= 254 ? 255 : k + 1;
            }
        }
    }
    *threshold = uint8_t(T);
    return IL_OK;
}

// Means come in stored channel order, one per channel, so the array needs room for three values
// with a colour image. An empty image gives zeros.
IL_API int IL_ChannelMeans(IL_IMAGE image, double *means) {
    if (!Valid(image) || !means || !GrayOrRgb(image)) return IL_ERR_PARAM;
    const int K = IL_ChannelCount(image);
    uint64_t sum[3] = {0, 0, 0};
    for (uint32_t y = 0; y < Height(image); ++y) {
        const uint8_t *p = StoredRow(image, y);
        for (uint32_t x = 0; x < Width(image); ++x, p += K)
            for (int k = 0; k < K; ++k) sum[k] += p[k];
    }
    const double n = double(Width(image)) * Height(image);
    for (int k = 0; k < K; ++k) means[k] = n > 0 ? double(sum[k]) / n : 0.0;
    return IL_OK;
}

IL_API int IL_JumpMidpointThresholdValue(IL_IMAGE image, uint8_t *threshold) {
    if (!Valid(image) || !threshold || !GrayOrRgb(image)) return IL_ERR_PARAM;
    const int K = IL_ChannelCount(image);
    double means[3];
    IL_ChannelMeans(image, means);
    int64_t msum = 0;
    // Each channel mean is rounded before the average is taken and rounded again, so mu can differ
    // slightly from the mean of the unrounded values.
    for (int k = 0; k < K; ++k) msum += Round(means[k]);
    const int mu = int(Round(double(msum) / K));
    Image made;
    IL_IMAGE gray = image;
    if (K == 3) {
        KeepInput keep(image);
        IL_IMAGE g = nullptr;
        if (int rc = IL_ConvertToGray(image, &g, 3)) return rc;
        made.reset(g);
        gray = g;
    }
    IL_HIST_ENTRY want;
    IL_HIST_ANALYSIS a = {};
    a.nSize = 52;
    a.pPeaks = a.pValleys = &want;
    const int code = IL_AnalyzeHistogram(gray, 4, &a);
    int L = 0;
    if (code == 0 && a.nPeakCount > 0 && a.nValleyCount > 0) {
        L = a.pValleys[0].nGrayLevel;
        int64_t best = INT64_MIN;
        const int pairs = std::min(a.nPeakCount, a.nValleyCount);
        for (int i = 0; i < pairs && a.pPeaks[i].nGrayLevel <= mu && mu <= a.pValleys[i].nGrayLevel; ++i) {
            const int64_t d = int64_t(a.pPeaks[i].nPixelCount) - a.pValleys[i].nPixelCount;
            if (d > best) {
                best = d;
                L = a.pValleys[i].nGrayLevel;
            }
        }
    }
    // Released before the result code is examined, so the analysis and the grey copy are freed on
    // failure as well.
    IL_FreeHistogramAnalysis(&a);
    made.reset();
    if (code) return code;
    uint64_t cnt[256] = {0};
    for (uint32_t y = 0; y < Height(image); ++y) {
        const uint8_t *p = StoredRow(image, y);
        int prev = 0;
        for (uint32_t x = 0; x < Width(image); ++x, p += K) {
            int s = 0;
            for (int k = 0; k < K; ++k) s += p[k];
            const int v = int(Round(double(s) / K));
            // Counts rises of at least 30 between horizontal neighbours, once the new value has
            // passed the range test. A step from 60 to 101 adds one at level 80. Falling edges are
            // ignored, and x > 0 keeps the first pixel from being compared with the starting 0.
            if (x > 0 && L <= v && v <= mu && v - prev > 29) ++cnt[(v + prev) / 2];
            prev = v;
        }
    }
    const int T = LastLargest(cnt);
    *threshold = uint8_t(T);
    return IL_OK;
}

// Takes the middle between the lowest and highest grey level in use, ignoring 0 and 255. Levels 30
// and 201 give 115.
IL_API int IL_MidRangeThresholdValue(IL_IMAGE image, uint8_t *threshold) {
    if (!Valid(image) || !threshold || !GrayOrRgb(image)) return IL_ERR_PARAM;
    const int K = IL_ChannelCount(image);
    bool seen[256] = {false};
    for (uint32_t y = 0; y < Height(image); ++y) {
        const uint8_t *p = StoredRow(image, y);
        for (uint32_t x = 0; x < Width(image); ++x, p += K) {
            int s = 0;
            for (int k = 0; k < K; ++k) s += p[k];
            // The division drops the remainder: samples 10, 10 and 12 mark level 10.
            seen[s / K] = true;
        }
    }
    // These values stand when no level from 1 to 254 occurs, as in a pure black and white image,
    // and give 127.
    int low = 1, high = 254;
    for (int i = 1; i <= 254; ++i)
        if (seen[i]) {
            low = i;
            break;
        }
    for (int i = 254; i >= 1; --i)
        if (seen[i]) {
            high = i;
            break;
        }
    *threshold = uint8_t((low + high) / 2);
    return IL_OK;
}

namespace zthr {

// Method 6 yields no single level and ends in the error case, so IL_Binarize has to branch off
// before calling this.
int BinarizeLevel(IL_IMAGE image, int32_t method, uint8_t *T) {
    switch (method) {
        case 0: return IL_IsoDataThresholdValue(image, T);
        case 1: return IL_IntermodesThresholdValue(image, T);
        case 2: return IL_OtsuThresholdValue(image, T);
        case 3: return IL_JumpMidpointThresholdValue(image, T);
        case 4: return IL_OtsuThresholdValueEx(image, T);
        case 5: return IL_MidRangeThresholdValue(image, T);
        case 7: return IL_GrayHistogramThreshold(image, T);
        default: return IL_ERR_PARAM;
    }
}

}  // namespace zthr

// Finds a level by the chosen method and converts to 1 bit at that level. Method 6 binarises
// locally first and then converts that intermediate image at 128. On failure out is not written.
IL_API int IL_Binarize(IL_IMAGE image, IL_IMAGE *out, int32_t method) {
    if (BadArgs(image, out) || method < 0 || method > 7) return IL_ERR_PARAM;
    const uint32_t flags = image->flags;
    KeepInput keep(image);
    uint8_t T = 128;
    int rc = IL_OK;
    Image local;
    if (method != 6) {
        rc = BinarizeLevel(image, method, &T);
    } else {
        IL_IMAGE l = nullptr;
        rc = IL_CombinedLocalBinarize(image, &l);
        // Ownership is taken before rc is looked at, so an image delivered along with an error
        // would still be released.
        local.reset(l);
        T = 128;
    }
    if (rc == IL_OK) {
        IL_GRAY_PARAM gp = {3, T, 0};
        IL_CONVERT_OPTIONS opt = {flags & ~kHandover, &gp};
        IL_IMAGE r = IL_Convert(local ? local.get() : image, IL_TYPE_BW, &opt, 0, nullptr, nullptr);
        if (r) *out = Cleared(r);
        else rc = IL_ERR_FAIL;
    }
    local.reset();
    // Also reached when the method or the conversion failed, whereas IL_Threshold gets to its own
    // call only on success.
    keep.Consume();
    return rc;
}

// Always goes through a 1-bit image. Another target type is made from that image in a second
// conversion, so its pixels carry just the two thresholded values.
IL_API int IL_Threshold(IL_IMAGE image, IL_IMAGE *out, uint16_t level, int32_t target_type) {
    if (BadArgs(image, out) || target_type < 0 || target_type > 8) return IL_ERR_PARAM;
    const uint32_t flags = image->flags & ~kHandover;
    KeepInput keep(image);
    IL_GRAY_PARAM gp = {3, level, 0};
    IL_CONVERT_OPTIONS opt = {flags, &gp};
    IL_IMAGE r = IL_Convert(image, IL_TYPE_BW, &opt, 0, nullptr, nullptr);
    if (!r) return IL_ERR_MEMORY;
    if (target_type != IL_TYPE_BW) {
        // The pointer to the 1-bit image is overwritten by the next conversion and nothing here
        // frees it, so the image is handed over with this flag.
        r->flags |= kHandover;
        IL_CONVERT_OPTIONS again = {flags, nullptr};
        r = IL_Convert(r, target_type, &again, 0, nullptr, nullptr);
        if (!r) return IL_ERR_MEMORY;
    }
    *out = Cleared(r);
    keep.Consume();
    return IL_OK;
}

// Computes the overall mean and the means of the brightest and darkest samples from one histogram.
// The counts are numbers of samples, not percentages, and step is the distance between pixels in
// bytes, of which the first is read. Each output may be null; a null start or zero step leaves
// them all unwritten.
IL_API void IL_PercentileMeans(const uint8_t *start, uint32_t bright_count, uint32_t dark_count, uint32_t width,
                               uint32_t height, int32_t stride, uint32_t step, double *mean, double *bright,
                               double *dark) {
    if (!start || step == 0) return;
    uint64_t h[256] = {0};
    for (uint32_t y = 0; y < height; ++y) {
        // Widened before multiplying, so large images do not overflow and a negative stride would
        // walk upwards.
        const uint8_t *p = start + ptrdiff_t(y) * stride;
        for (uint32_t x = 0; x < width; ++x) ++h[p[size_t(x) * step]];
    }
    const uint64_t n = uint64_t(width) * height;
    if (mean) {
        double s = 0;
        for (int i = 1; i < 256; ++i) s += double(i) * double(h[i]);
        *mean = n ? s / double(n) : 0.0;
    }
    auto take = [&](uint64_t want, bool from_top) {
        // Limited to the samples present, so the divisor equals the number taken. The top 5 of
        // three samples at 250 and ten at 240 average (750 + 480) / 5 = 246. A count of 0 gives 0.
        want = std::min<uint64_t>(want, n);
        if (!want) return 0.0;
        uint64_t left = want;
        double s = 0;
        for (int k = 0; k < 256 && left; ++k) {
            const int i = from_top ? 255 - k : k;
            const uint64_t c = std::min(left, h[i]);
            s += double(c) * i;
            left -= c;
        }
        return s / double(want);
    };
    if (bright) *bright = take(bright_count, true);
    if (dark) *dark = take(dark_count, false);
}

// Thresholds a working copy between its dark and bright means and returns the result in the type
// of the input. A 48-bit image is measured and thresholded as 24-bit and then converted back by
// IL_Threshold.
IL_API int IL_AutoInvert(IL_IMAGE image, IL_IMAGE *out) {
    if (BadArgs(image, out)) return IL_ERR_PARAM;
    const int type = Type(image);
    Image work;
    {
        // The guard lives just in this block, so it is gone before the copy is measured; from
        // there on the work uses the copy alone.
        KeepInput keep(image);
        if (type == IL_TYPE_RGB48) {
            IL_CONVERT_OPTIONS opt = {image->flags & ~kHandover, nullptr};
            work.reset(Cleared(IL_Convert(image, IL_TYPE_RGB24, &opt, 0, nullptr, nullptr)));
        } else {
            work.reset(Cleared(IL_CopyRect(image, nullptr, 0, nullptr, nullptr)));
        }
        if (!work) return IL_ERR_FAIL;
        if (!GrayOrRgb(work.get())) return IL_ERR_PARAM;
        if (keep.had()) keep.Consume();
    }
    const double N = double(Width(work.get())) * Height(work.get());
    double bright = 0, dark = 0;
    // The histogram ignores row order, so starting at the first stored row suits both
    // orientations.
    IL_PercentileMeans(StoredRow(work.get(), 0), uint32_t(Round(0.05 * N)), uint32_t(Round(0.025 * N)),
                       Width(work.get()), Height(work.get()), int32_t(work->block->stride),
                       uint32_t(IL_ChannelCount(work.get())), nullptr, &bright, &dark);
    // Dark 40 and bright 215 give 125.75, which is rounded up to 126.
    const double e = dark + (bright - dark) * 0.5 * 0.98;
    return IL_Threshold(work.get(), out, uint16_t(Ceil(e)), type);
}

// Measures a percentile level inside a rectangle, or in the whole image when rect is null. Mode 0
// returns the dark mean, 1 and 2 the bright mean, and 3 a level 49 percent of the way from dark to
// bright. Right and bottom are exclusive, and a rectangle that reaches outside the image is
// refused, not clipped.
IL_API int IL_MeasureRegionColor(IL_IMAGE image, const IL_RECT *rect, const IL_LEVEL_PERCENTILE_PARAM *param,
                                 uint8_t *level) {
    if (!Valid(image) || !param || !level || !GrayOrRgb(image)) return IL_ERR_PARAM;
    if (param->mode < 0 || param->mode > 3) return IL_ERR_PARAM;
    IL_RECT r = {0, 0, int32_t(Width(image)), int32_t(Height(image))};
    if (rect) {
        // The negative and order checks come first, so the casts to unsigned below them are
        // applied to non-negative values.
        if (rect->left < 0 || rect->top < 0 || rect->right <= rect->left || rect->bottom <= rect->top ||
            uint32_t(rect->right) > Width(image) || uint32_t(rect->bottom) > Height(image))
            return IL_ERR_PARAM;
        r = *rect;
    }
    // Catches an image without pixels when no rectangle was given.
    if (r.right <= r.left || r.bottom <= r.top) return IL_ERR_PARAM;
    // Picture rows top..bottom - 1 in stored order.
    IL_RECT stored = r;
    // Bottom-up images store the last picture row first. With height 100, picture rows 10 to 30
    // become stored rows 70 to 90.
    if (image->flags & kBottomUp) {
        stored.top = int32_t(Height(image)) - r.bottom;
        stored.bottom = int32_t(Height(image)) - r.top;
    }
    const IL_RECT rel = stored;
    const int step = IL_ChannelCount(image);
    const double area = double(r.right - r.left) * double(r.bottom - r.top);
    const IL_LEVEL_PERCENTILE_PARAM &p = *param;
    // Mode 2 needs both percentages to be valid, although its result uses the bright one alone.
    const bool need_dark = p.mode != 1, need_bright = p.mode != 0;
    // Written as a negated range so that a NaN percentage is refused too.
    if ((need_bright && !(p.bright_percent >= 0 && p.bright_percent <= 100)) ||
        (need_dark && !(p.dark_percent >= 0 && p.dark_percent <= 100)))
        return IL_ERR_PARAM;
    double bright = 0, dark = 0;
    // Percentages become sample counts here: 5 percent of a region of 200 by 50 pixels asks for
    // the 500 brightest. A side that is not needed gets a count of 0 and a null output.
    IL_PercentileMeans(StoredRow(image, uint32_t(rel.top)) + size_t(rel.left) * step,
                       need_bright ? uint32_t(Round(p.bright_percent / 100.0 * area)) : 0,
                       need_dark ? uint32_t(Round(p.dark_percent / 100.0 * area)) : 0, uint32_t(r.right - r.left),
                       uint32_t(r.bottom - r.top), int32_t(image->block->stride), uint32_t(step), nullptr,
                       need_bright ? &bright : nullptr, need_dark ? &dark : nullptr);
    const double t = p.mode == 0 ? dark : p.mode == 3 ? dark + (bright - dark) * 0.5 * 0.98 : bright;
    *level = uint8_t(std::min(255, Ceil(t)));
    return IL_OK;
}
