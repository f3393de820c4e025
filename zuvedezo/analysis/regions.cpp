/* Region analysis of pages.
 *
 *   IL_EvaluateRegions      Haar bands of a quarter-size copy; windows with many
 *                           levels but little detail are picture-like
 *   IL_AutoEnhanceAnalyze   level entropy of the page, then the picture test
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "processing/proc_internal.h"
#include "zuvedezo/il_analysis.h"
#include "zuvedezo/il_tone.h"

using namespace zproc;

namespace {

// Shannon entropy in bits of a histogram whose counts add up to total, and 0 when total is 0. Two
// equally full bins give 1 bit, eight give 3. Empty bins are skipped because 0 * log2(0) would
// turn the sum into NaN.
double Entropy(const uint64_t *h, int bins, double total) {
    double e = 0;
    if (total <= 0) return 0;
    for (int i = 0; i < bins; ++i)
        if (h[i]) {
            const double p = double(h[i]) / total;
            e -= p * std::log2(p);
        }
    return e;
}

// The four eighth-size Haar bands of the quarter-size copy.
struct Bands {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> level, d1, d2, d3;

    void Build(const IL_IMAGE_OBJECT *img) {
        const int K = Type(img) == IL_TYPE_RGB24 ? 3 : 1;
        // Integer division drops up to three columns and rows at the right and bottom edges, so
        // the sampling below stays inside the image.
        const uint32_t qw = Width(img) / 4, qh = Height(img) / 4;
        std::vector<int> q(size_t(qw) * qh);
        auto px = [&](uint32_t x, uint32_t y) {
            const uint8_t *p = IL_Row(img, y) + size_t(x) * K;
            return K == 1 ? int(p[0]) : (p[0] + p[1] + p[2]) / 3;
        };
        // Each 4 x 4 cell is represented by the mean of its four middle pixels, at offsets 1 and
        // 2.
        for (uint32_t y = 0; y < qh; ++y)
            for (uint32_t x = 0; x < qw; ++x)
                q[size_t(y) * qw + x] = (px(4 * x + 1, 4 * y + 1) + px(4 * x + 2, 4 * y + 1) + px(4 * x + 1, 4 * y + 2) +
                                         px(4 * x + 2, 4 * y + 2)) / 4;
        // Halving once more makes one band cell stand for 8 x 8 image pixels, which is why callers
        // divide pixel coordinates by 8.
        w = qw / 2;
        h = qh / 2;
        for (auto *v : {&level, &d1, &d2, &d3}) v->assign(size_t(w) * h, 0);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                // The 2 x 2 block has a, b on top and c, d below. With a = c = 200 and b = d = 40,
                // the level is 120, d1 is 320 / 4 = 80, and d2 and d3 are 0: d1 answers to
                // left-right change, d2 to top-bottom change, d3 to diagonal change.
                const int a = q[size_t(2 * y) * qw + 2 * x], b = q[size_t(2 * y) * qw + 2 * x + 1];
                const int c = q[size_t(2 * y + 1) * qw + 2 * x], d = q[size_t(2 * y + 1) * qw + 2 * x + 1];
                const size_t i = size_t(y) * w + x;
                level[i] = uint8_t((a + b + c + d) / 4);
                d1[i] = uint8_t(std::abs(a - b + c - d) / 4);
                d2[i] = uint8_t(std::abs(a + b - c - d) / 4);
                d3[i] = uint8_t(std::abs(a - b - c + d) / 4);
            }
    }

    // Level and detail entropies of the window [x0, x1) x [y0, y1), clipped.
    bool PictureLike(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, double t_level, double t_detail) const {
        x1 = std::min(x1, w);
        y1 = std::min(y1, h);
        if (x0 >= x1 || y0 >= y1) return false;
        // Level bins are 32 wide and detail bins 16 wide. A detail value is at most 510 / 4 = 127,
        // so it falls in bins 0 to 7.
        uint64_t hl[8] = {0}, hd[16] = {0};
        for (uint32_t y = y0; y < y1; ++y)
            for (uint32_t x = x0; x < x1; ++x) {
                const size_t i = size_t(y) * w + x;
                ++hl[level[i] / 32];
                ++hd[d1[i] / 16];
                ++hd[d2[i] / 16];
                ++hd[d3[i] / 16];
            }
        const double n = double(x1 - x0) * double(y1 - y0);
        // Three detail bands are counted into one histogram, hence the total of 3 * n. Both
        // comparisons are strict.
        return Entropy(hl, 8, n) > t_level && Entropy(hd, 16, 3 * n) < t_detail;
    }

    // Windows of band / 8 stepped by band / 32 over the bands; true at the first picture-like one.
    bool ScanFinds(int32_t band, double t_level, double t_detail) const {
        // A band of 400 pixels gives windows of 50 cells moved by 12. The lower limit of 1 matters
        // for small bands, since a step of 0 would never reach the end of the loops.
        const uint32_t win = std::max<uint32_t>(1, uint32_t(band) / 8), step = std::max<uint32_t>(1, uint32_t(band) / 32);
        if (w == 0 || h == 0) return false;
        // The last position is clamped so that the final window ends at the edge. With w = 106,
        // win = 50 and step = 12, x runs 0, 12, 24, 36, 48, 56. The loops leave on equality, which
        // the clamping guarantees.
        const uint32_t lastx = w > win ? w - win : 0, lasty = h > win ? h - win : 0;
        for (uint32_t y = 0;; y = std::min(y + step, lasty)) {
            for (uint32_t x = 0;; x = std::min(x + step, lastx)) {
                if (PictureLike(x, y, x + win, y + win, t_level, t_detail)) return true;
                if (x == lastx) break;
            }
            if (y == lasty) break;
        }
        return false;
    }
};

}  // namespace

// Writes 1 for a document-like region and 0 for a picture-like one. With rects there is one flag
// per rectangle, so flags must hold count entries; without them a single flag covers the page and
// band sets the window size.
IL_API int IL_EvaluateRegions(IL_IMAGE image, IL_REGION_EVAL_PARAM *p, int32_t *flags) {
    if (!Valid(image) || !p || !flags || p->size != 36) return IL_ERR_PARAM;
    if (Type(image) != IL_TYPE_GRAY8 && Type(image) != IL_TYPE_RGB24) return IL_ERR_PARAM;
    const uint32_t W = Width(image), H = Height(image);
    // The negated comparisons also turn away NaN thresholds.
    if (W < 200 || H < 200 || !(p->level_entropy >= 0) || !(p->detail_entropy >= 0)) return IL_ERR_PARAM;
    if (p->rects) {
        if (p->count <= 0) return IL_ERR_PARAM;
        for (int32_t i = 0; i < p->count; ++i) {
            IL_RECT &r = p->rects[i];
            if (r.left < 0 || r.top < 0 || r.right < 0 || r.bottom < 0) return IL_ERR_PARAM;
            // Swapped edges are put right in the caller's own array, and they stay so even if a
            // later rectangle makes the call fail.
            if (r.left > r.right) std::swap(r.left, r.right);
            if (r.top > r.bottom) std::swap(r.top, r.bottom);
            if (uint32_t(r.right) > W || uint32_t(r.bottom) > H || r.right - r.left <= 199 || r.bottom - r.top <= 199)
                return IL_ERR_PARAM;
        }
    } else if (p->band < 1) {
        return IL_ERR_PARAM;
    }
    // Flags are written after all parameter checks, so a rejected call leaves them untouched.
    const int32_t n = p->rects ? p->count : 1;
    for (int32_t i = 0; i < n; ++i) flags[i] = 1;
    Bands b;
    b.Build(image);
    if (p->rects) {
        for (int32_t i = 0; i < n; ++i) {
            const IL_RECT &r = p->rects[i];
            if (b.PictureLike(uint32_t(r.left / 8), uint32_t(r.top / 8), uint32_t(r.right / 8), uint32_t(r.bottom / 8),
                              p->level_entropy, p->detail_entropy))
                flags[i] = 0;
        }
        return IL_OK;
    }
    // Pages under 1000 pixels both ways get a second scan with the finer band of 200, that is
    // 25-cell windows moved by 6, if the first scan found nothing.
    if (b.ScanFinds(p->band, p->level_entropy, p->detail_entropy) ||
        (W < 1000 && H < 1000 && p->band > 200 && b.ScanFinds(200, p->level_entropy, p->detail_entropy)))
        flags[0] = 0;
    return IL_OK;
}

// Sets the flag to 1 for a page whose levels are concentrated in few values and which does not
// look like a picture. The tests run on a private copy.
IL_API int IL_AutoEnhanceAnalyze(IL_IMAGE image, const IL_AUTOENHANCE_ANALYSIS *p, int32_t *flag) {
    if (!Valid(image) || !p || !flag) return IL_ERR_PARAM;
    const int t = Type(image);
    if (t != IL_TYPE_GRAY8 && t != IL_TYPE_RGB24 && t != IL_TYPE_RGB48) return IL_ERR_PARAM;
    KeepInput keep(image);
    Image work;
    // The histograms below have 256 bins, so 48-bit pages are first brought down to 8 bits a
    // sample.
    if (t == IL_TYPE_RGB48) {
        IL_CONVERT_OPTIONS opt = {image->flags & ~kHandover, nullptr};
        work.reset(Cleared(IL_Convert(image, IL_TYPE_RGB24, &opt, 0, nullptr, nullptr)));
    } else {
        work.reset(CopyOf(image));
    }
    if (!work) return IL_ERR_FAIL;
    if (p->gamma != 1 && p->gamma > 0) {
        const IL_GAMMA_PARAM g = {1, 1, 1, p->gamma};
        work.reset(Cleared(IL_ApplyGamma(work.get(), &g, 0, nullptr, nullptr)));
        if (!work) return IL_ERR_FAIL;
    }
    const IL_IMAGE img = work.get();
    const int K = Type(img) == IL_TYPE_RGB24 ? 3 : 1;
    const double white = p->white_level, black = p->black_level;
    uint64_t h[3][256] = {};
    double sum = 0;
    for (uint32_t y = 0; y < Height(img); ++y) {
        const uint8_t *s = StoredRow(img, y);
        for (uint32_t x = 0; x < Width(img); ++x, s += K) {
            if (K == 1) {
                const int v = s[0] > white ? 255 : s[0] < black ? 0 : s[0];
                ++h[0][v];
                sum += v;
                continue;
            }
            // Two samples above white make the whole pixel white, but black needs all three below.
            // With white at 200, the pixel (210, 205, 90) counts as 255 in each channel.
            const int above = (s[0] > white) + (s[1] > white) + (s[2] > white);
            const bool dark = s[0] < black && s[1] < black && s[2] < black;
            for (int k = 0; k < 3; ++k) {
                const int v = above >= 2 ? 255 : dark ? 0 : s[k];
                ++h[k][v];
                sum += v;
            }
        }
    }
    const double px = double(Width(img)) * Height(img);
    int low = 0;
    for (int k = 0; k < K; ++k) low += Entropy(h[k], 256, px) < p->entropy_threshold;
    // A gray page needs its one channel below the entropy threshold; a colour page needs two of
    // three and also a mean above mean_threshold.
    int32_t f = K == 1 ? low == 1 : (low >= 2 && px > 0 && sum / (px * 3) > p->mean_threshold);
    if (f) {
        const uint32_t xres = img->block->xres;
        // The band is 400 pixels at 300 dpi and scales with resolution: 200 dpi gives 266. An
        // unknown resolution of 0 keeps 400. The leading 36 must match the size check in
        // IL_EvaluateRegions.
        IL_REGION_EVAL_PARAM e = {36, nullptr, 0, 2.15, 0.5, int32_t(xres ? 400.0 * xres / 300.0 : 400.0)};
        int32_t picture = 1;
        // A page too small for the picture test stays a document.
        if (IL_EvaluateRegions(img, &e, &picture) == IL_OK) f = picture;
    }
    *flag = f;
    keep.Consume();
    return IL_OK;
}
