/* Histogram-level Otsu split and dark-border compensation.
 *
 *   zthr::HistogramOtsu      best two-class split of a histogram
 *   zthr::CompensateBorder   dark border pixels taken out of the darkest bins
 */
#include "threshold/hist_otsu.h"

namespace zthr {

int HistogramOtsu(const int64_t *h, int last_bin, int last_split, bool later_wins) {
    double N = 0, S = 0;
    for (int i = 0; i <= last_bin; ++i) {
        N += double(h[i]);
        S += double(h[i]) * i;
    }
    double w = 0, s = 0, best = 0;
    int T = -1;
    for (int t = 0; t <= last_split; ++t) {
        w += double(h[t]);
        s += double(h[t]) * t;
        if (!(w > 0 && w < N)) continue;
        const double d = s / w - (S - s) / (N - w);
        const double sigma = w * (N - w) * d * d;
        if (T < 0 || sigma > best || (later_wins && sigma == best)) {
            best = sigma;
            T = t;
        }
    }
    return T;
}

void CompensateBorder(int64_t *h, int bins, float share, uint32_t width, uint32_t height) {
    if (bins <= 0) return;
    const int64_t n = int64_t(float(2.0 * (double(width) + double(height))) * share);
    if (n <= 0) return;
    int64_t r = -n;
    for (int i = 0; i < bins; ++i) {
        r += h[i];
        h[i] = 0;
    }
    if (r <= 0) return;
    const int64_t each = r / bins;
    for (int i = 1; i < bins; ++i) h[i] = each;
    h[0] = r - (bins - 1) * each;
}

}  // namespace zthr
