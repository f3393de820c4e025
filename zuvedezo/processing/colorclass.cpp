// Colour-class model: a cube of colour bins counted from sampled pixels,
// classes climbed to the bins' local maxima, a cell vote for background
// classes and per-class colour statistics with iterative trimming.
//   IL_BuildColorClassModel, IL_FreeColorClassModel
//   zdetect::FitColours   mean, covariance and inverse of colour samples
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "processing/detect_internal.h"

using namespace zdetect;

namespace zdetect {

// Two passes over the samples, first the mean and then the covariance, both divided by n. With no
// samples the default-constructed fit is returned.
ColourFit FitColours(const uint8_t (*s)[3], size_t n) {
    ColourFit f;
    if (!n) return f;
    const float k = float(n);
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) f.mean[c] += float(s[i][c]);
    for (float &m : f.mean) m /= k;
    // Index pairs of the upper triangle of a symmetric 3 x 3 matrix: 00, 01, 02, 11, 12, 22. The
    // inverse is stored in the same order.
    static const int A[6] = {0, 0, 0, 1, 1, 2}, B[6] = {0, 1, 2, 1, 2, 2};
    for (size_t i = 0; i < n; ++i) {
        const float d[3] = {s[i][0] - f.mean[0], s[i][1] - f.mean[1], s[i][2] - f.mean[2]};
        for (int q = 0; q < 6; ++q) f.cov[q] += d[A[q]] * d[B[q]];
    }
    for (float &c : f.cov) c /= k;
    const float a = f.cov[0], b = f.cov[1], c = f.cov[2], d = f.cov[3], e = f.cov[4], g = f.cov[5];
    f.det = a * (d * g - e * e) - b * (b * g - e * c) + c * (b * e - d * c);
    // Samples of a single colour have determinant 0 and no inverse, so the identity is used
    // instead. The det field keeps the computed value.
    if (f.det > -0.0001f && f.det < 0.0001f) {
        const float id[6] = {1, 0, 0, 1, 0, 1};
        std::memcpy(f.inv, id, sizeof id);
    } else {
        const float r = 1.0f / f.det;
        f.inv[0] = (d * g - e * e) * r;
        f.inv[1] = (c * e - b * g) * r;
        f.inv[2] = (b * e - c * d) * r;
        f.inv[3] = (a * g - c * c) * r;
        f.inv[4] = (b * c - a * e) * r;
        f.inv[5] = (a * d - b * b) * r;
    }
    return f;
}

}  // namespace zdetect

namespace {

// The size is the width of a bin in channel values and n the number of bins per channel; both
// follow the order red, green, blue.
struct Cube {
    uint32_t size[3], n[3];
    uint32_t Bin(const uint8_t *p) const {
        // Red is the most significant digit of the bin number. With bins 32 wide there are 8 per
        // channel, and (100, 40, 200) falls in 3, 1, 6, which is (3 * 8 + 1) * 8 + 6 = 206.
        return ((p[0] / size[0]) * n[1] + p[1] / size[1]) * n[2] + p[2] / size[2];
    }
};

// Visits the sampled pixels (red, green, blue) of a window with a step.
template <typename F>
void Sample(IL_IMAGE img, int x0, int y0, int w, int h, uint32_t step, F &&f) {
    const bool bgr = img->flags & IL_FLAG_BGR;
    const int s = int(step <= 1 ? 1 : step);
    // Half the remainder is skipped on the near side to centre the grid. A width of 103 with step
    // 10 gives 10 columns, at 1, 11 and so on up to 91. A step wider than the window yields no
    // columns at all.
    const int ys = s > 1 ? (h % s) / 2 : 0, xs = s > 1 ? (w % s) / 2 : 0, cols = s > 1 ? w / s : w;
    for (int y = ys; y < h; y += s) {
        const uint8_t *row = IL_Row(img, uint32_t(y0 + y));
        for (int k = 0; k < cols; ++k) {
            const uint8_t *p = row + size_t(x0 + xs + k * s) * 3;
            // The callback receives red first whatever the image's channel order, so bins and
            // statistics need not care about it.
            const uint8_t px[3] = {p[bgr ? 2 : 0], p[1], p[bgr ? 0 : 2]};
            f(px);
        }
    }
}

// Lets the early returns of the builder release a half-built model. This relies on the model being
// zeroed at allocation, because freeing null pointers does nothing.
struct ModelFree {
    void operator()(IL_COLORCLASS_MODEL *m) const { IL_FreeColorClassModel(&m); }
};
using ModelPtr = std::unique_ptr<IL_COLORCLASS_MODEL, ModelFree>;

// Each unclassified bin climbs to its fullest neighbour, step by step, until it meets a peak or a
// bin that already has a class. The whole path then takes that class, so no bin is climbed from
// twice.
void Climb(IL_COLORCLASS_MODEL *m, uint32_t kind, std::vector<IL_COLORCLASS> &classes) {
    const int n0 = int(m->nBins0), n1 = int(m->nBins1), n2 = int(m->nBins2);
    const uint32_t total = m->nBins0 * m->nBins1 * m->nBins2;
    const uint32_t *cnt = m->pBinCounts;
    int32_t *cls = m->pBinClass;
    std::vector<uint32_t> path;
    for (uint32_t start = 0; start < total; ++start) {
        // Kind 1 leaves empty bins without a class (-1), and the users of pBinClass have to check
        // for that.
        if ((kind == 1 && !cnt[start]) || cls[start] >= 0) continue;
        path.assign(1, start);
        uint32_t cur = start;
        for (;;) {
            const int a = int(cur / (m->nBins1 * m->nBins2)), b = int(cur / m->nBins2 % m->nBins1),
                      c = int(cur % m->nBins2);
            uint32_t best = cur;
            for (int i = std::max(a - 1, 0); i <= std::min(a + 1, n0 - 1); ++i)
                for (int j = std::max(b - 1, 0); j <= std::min(b + 1, n1 - 1); ++j)
                    for (int k = std::max(c - 1, 0); k <= std::min(c + 1, n2 - 1); ++k) {
                        const uint32_t nb = (uint32_t(i) * n1 + uint32_t(j)) * n2 + uint32_t(k);
                        // Equal counts go to the higher bin number. Every step therefore raises
                        // the count or the number, which rules out cycles on a plateau: of two
                        // adjacent bins with 5 pixels each, the lower moves to the higher.
                        if (cnt[nb] > cnt[best] || (cnt[nb] == cnt[best] && nb > best)) best = nb;
                    }
            int32_t c2;
            if (best == cur) {
                c2 = int32_t(classes.size());
                // No neighbour beats this bin, so it is a peak and founds a class. Its totals
                // start at zero and are filled once all bins are classified.
                classes.push_back(IL_COLORCLASS{cur, 0, 0});
            } else if (cls[best] >= 0) {
                c2 = cls[best];
            } else {
                cur = best;
                path.push_back(best);
                continue;
            }
            for (uint32_t p : path) cls[p] = c2;
            break;
        }
    }
    for (uint32_t i = 0; i < total; ++i)
        if (cls[i] >= 0) classes[size_t(cls[i])].nPixels += cnt[i];
}

void Vote(IL_IMAGE img, const IL_COLORCLASS_PARAM &p, const Cube &cube, IL_COLORCLASS_MODEL *m) {
    const int W = int(Width(img)), H = int(Height(img));
    if (p.nVoteRows <= 0 || p.nVoteCols <= 0) return;
    // One tally serves all cells. Just the bins listed in touched are reset after a cell, which
    // avoids clearing the whole cube each time.
    std::vector<uint32_t> tally(size_t(m->nBins0) * m->nBins1 * m->nBins2, 0);
    std::vector<uint32_t> touched;
    for (int r = 0; r < p.nVoteRows; ++r)
        for (int c = 0; c < p.nVoteCols; ++c) {
            // Bounds computed from the product leave no gaps: 100 rows in 3 cells split at 0, 33,
            // 66 and 100. The 64-bit product cannot overflow here.
            const int y0 = int(int64_t(r) * H / p.nVoteRows), y1 = int(int64_t(r + 1) * H / p.nVoteRows);
            const int x0 = int(int64_t(c) * W / p.nVoteCols), x1 = int(int64_t(c + 1) * W / p.nVoteCols);
            uint32_t best = 0, bestCount = 0;
            touched.clear();
            if (y1 > y0 && x1 > x0)
                Sample(img, x0, y0, x1 - x0, y1 - y0, p.nVoteStep, [&](const uint8_t *px) {
                    const uint32_t b = cube.Bin(px);
                    if (!tally[b]++) touched.push_back(b);
                    // On equal counts the bin that reached the count last wins.
                    if (tally[b] >= bestCount) best = b, bestCount = tally[b];
                });
            for (uint32_t b : touched) tally[b] = 0;
            const int32_t k = m->pBinClass[best];
            // A cell votes for a class when its commonest bin is that class's peak; another bin of
            // the class is not enough. The class can be -1, as the vote has its own step and may
            // meet colours the counting passed over.
            if (k >= 0 && m->pClasses[k].nPeakBin == best) ++m->pClasses[k].nVotes;
        }
}

void Statistics(IL_IMAGE img, const IL_COLORCLASS_PARAM &p, const Cube &cube, IL_COLORCLASS_MODEL *m) {
    const uint32_t nc = m->nClasses;
    std::vector<bool> concerned(nc);
    // Mode 1 takes every class, otherwise a class needs at least one vote, so voting has to come
    // first.
    for (uint32_t k = 0; k < nc; ++k) concerned[k] = p.nStatsMode == 1 || m->pClasses[k].nVotes > 0;
    const size_t bins = size_t(m->nBins0) * m->nBins1 * m->nBins2;
    std::vector<uint32_t> taken(bins, 0), visits(bins, 0);
    std::vector<std::vector<std::array<uint8_t, 3>>> lists(nc);
    // A fixed start value and a fixed increment make the choice of samples repeatable from run to
    // run.
    uint32_t r = 522425663u;
    // The step matches the one used for counting, so the bin counts tell exactly how many pixels
    // of each bin will come by.
    Sample(img, 0, 0, int(Width(img)), int(Height(img)), p.nSampleStep, [&](const uint8_t *px) {
        const uint32_t b = cube.Bin(px);
        const int32_t k = m->pBinClass[b];
        if (k < 0 || !concerned[size_t(k)]) return;
        // L is the class's pixel count and M its sample quota, which is shared among the bins in
        // proportion to their counts. With L = 1000, M = 100 and 50 pixels in a bin, that bin
        // supplies 5.
        const uint64_t L = m->pClasses[k].nPixels, M = std::min<uint64_t>(L, p.nMaxSamples), cnt = m->pBinCounts[b];
        const uint64_t before = visits[b]++;
        if (uint64_t(taken[b]) * L >= cnt * M || before >= cnt) return;
        const uint64_t mod = (cnt - before) * L;
        const uint64_t test = r;
        r += 1544077333u;
        // Accepts with roughly the ratio of samples still wanted to pixels still to come. In that
        // example the first pixel compares test % 50000 with 5000, about one in ten; once the two
        // sides are equal, each remaining pixel is taken.
        if (test % mod < cnt * M - uint64_t(taken[b]) * L) {
            ++taken[b];
            lists[size_t(k)].push_back({px[0], px[1], px[2]});
        }
    });
    for (uint32_t k = 0; k < nc; ++k) {
        auto &list = lists[k];
        IL_COLORCLASS_STATS &st = m->pClassStats[k];
        if (!concerned[k] || list.empty()) continue;
        const size_t N = list.size();
        size_t n = N;
        std::vector<float> d2(N);
        std::vector<size_t> order(N);
        ColourFit fit;
        auto data = [&]() { return reinterpret_cast<const uint8_t(*)[3]>(list.data()); };
        // The first round fits all N samples. Each later one fits the n samples nearest to the
        // previous fit, while distances are measured for all N, so a sample trimmed earlier can
        // return.
        for (int32_t round = 0;; ++round) {
            fit = FitColours(data(), n);
            for (size_t i = 0; i < N; ++i) d2[i] = Dist2(fit, list[i][0], list[i][1], list[i][2]);
            // For N = 100 and a fraction of 0.8 this is 80. It never drops below 8, or below N if
            // there are fewer samples, and in that case the loop ends after one fit.
            const size_t keep =
                std::max(std::min<size_t>(N, 8), size_t(double(N) * double(p.fKeepFraction) + 0.5));
            // Leaving here, before the reordering, keeps fit, d2 and the order of the list in
            // step. Zero or negative iterations mean a single untrimmed fit.
            if (keep < 8 || p.nTrimIterations < 0 || round == p.nTrimIterations) break;
            n = std::min(keep, N);
            for (size_t i = 0; i < N; ++i) order[i] = i;
            // Moves the n nearest samples to the front without sorting them, which is all the next
            // fit needs.
            std::nth_element(order.begin(), order.begin() + long(n - 1), order.end(),
                             [&](size_t a, size_t b) { return d2[a] < d2[b]; });
            std::vector<std::array<uint8_t, 3>> re(N);
            for (size_t i = 0; i < N; ++i) re[i] = list[order[i]];
            list.swap(re);
        }
        std::vector<float> sorted(d2);
        if (p.fGapFactor > 0) {
            std::sort(sorted.begin(), sorted.end());
            st.fLimit = sorted[n - 1];
            // The gap limit extends past the kept samples until a distance jumps. With n = 80, a
            // limit of 4 and a factor of 1.5, the next distance stops the walk if it exceeds 81 *
            // 4 * 1.5 / 80 = 6.075. If it stops at once, fGapLimit equals fLimit.
            size_t i = n;
            while (i < N && !(float(n) * sorted[i] > float(i + 1) * st.fLimit * p.fGapFactor)) ++i;
            st.fGapLimit = sorted[i - 1];
        } else {
            // Without a gap factor the n-th smallest distance suffices, so a full sort is avoided
            // and fGapLimit keeps its initial zero.
            std::nth_element(sorted.begin(), sorted.begin() + long(n - 1), sorted.end());
            st.fLimit = sorted[n - 1];
        }
        st.nSamples = uint32_t(N);
        st.nKept = uint32_t(n);
        std::memcpy(st.fMean, fit.mean, sizeof st.fMean);
        std::memcpy(st.fCov, fit.cov, sizeof st.fCov);
        st.fDet = fit.det;
        std::memcpy(st.fInvCov, fit.inv, sizeof st.fInvCov);
    }
}

}  // namespace

IL_API int IL_BuildColorClassModel(IL_IMAGE image, const IL_COLORCLASS_PARAM *param, IL_COLORCLASS_MODEL **model) {
    if (!zproc::Valid(image) || !param || !model || *model) return IL_ERR_PARAM;
    const IL_COLORCLASS_PARAM &p = *param;
    // Zero bin sizes would divide by zero when the cube is laid out.
    if (!p.nSampleStep || !p.nVoteStep || p.nModelKind > 2 || p.nStatsMode > 2 || !p.nBinSize0 || !p.nBinSize1 ||
        !p.nBinSize2)
        return IL_ERR_PARAM;
    if (Type(image) != IL_TYPE_RGB24) return IL_ERR_UNSUPPORTED;
    ModelPtr m(static_cast<IL_COLORCLASS_MODEL *>(std::calloc(1, sizeof(IL_COLORCLASS_MODEL))));
    if (!m) return IL_ERR_FAIL;
    // The largest channel value decides the number of bins: size 32 gives 255 / 32 + 1 = 8, so
    // value 255 still lands in the last bin, 7.
    Cube cube = {{p.nBinSize0, p.nBinSize1, p.nBinSize2}, {255 / p.nBinSize0 + 1, 255 / p.nBinSize1 + 1, 255 / p.nBinSize2 + 1}};
    m->nBins0 = cube.n[0], m->nBins1 = cube.n[1], m->nBins2 = cube.n[2];
    const size_t bins = size_t(cube.n[0]) * cube.n[1] * cube.n[2];
    m->pBinCounts = static_cast<uint32_t *>(std::calloc(bins, sizeof(uint32_t)));
    if (!m->pBinCounts) return IL_ERR_FAIL;
    Sample(image, 0, 0, int(Width(image)), int(Height(image)), p.nSampleStep,
           [&](const uint8_t *px) { ++m->pBinCounts[cube.Bin(px)]; });
    // Kind 0 delivers the counts alone; the class arrays stay null and nClasses stays 0.
    if (p.nModelKind == 0) {
        *model = m.release();
        return IL_OK;
    }
    m->pBinClass = static_cast<int32_t *>(std::malloc(bins * sizeof(int32_t)));
    if (!m->pBinClass) return IL_ERR_FAIL;
    // Climb takes -1 as not yet classified, so the fill has to precede it.
    std::fill(m->pBinClass, m->pBinClass + bins, -1);
    std::vector<IL_COLORCLASS> classes;
    Climb(m.get(), p.nModelKind, classes);
    m->nClasses = uint32_t(classes.size());
    // At least one element is requested, because calloc may return null for zero elements and that
    // would look like a failure.
    m->pClasses = static_cast<IL_COLORCLASS *>(std::calloc(std::max<size_t>(classes.size(), 1), sizeof(IL_COLORCLASS)));
    if (!m->pClasses) return IL_ERR_FAIL;
    std::copy(classes.begin(), classes.end(), m->pClasses);
    if (p.bVoteBackground) Vote(image, p, cube, m.get());
    if (p.nStatsMode) {
        m->pClassStats = static_cast<IL_COLORCLASS_STATS *>(
            std::calloc(std::max<size_t>(classes.size(), 1), sizeof(IL_COLORCLASS_STATS)));
        if (!m->pClassStats) return IL_ERR_FAIL;
        Statistics(image, p, cube, m.get());
    }
    *model = m.release();
    return IL_OK;
}

// A model pointer that is already null counts as success, so calling again after a release is
// fine. The arrays go before the record that holds their addresses.
IL_API int IL_FreeColorClassModel(IL_COLORCLASS_MODEL **model) {
    if (!model) return IL_ERR_PARAM;
    IL_COLORCLASS_MODEL *m = *model;
    if (!m) return IL_OK;
    std::free(m->pClassStats);
    std::free(m->pClasses);
    std::free(m->pBinClass);
    std::free(m->pBinCounts);
    std::free(m);
    *model = nullptr;
    return IL_OK;
}
