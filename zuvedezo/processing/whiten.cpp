// Background whitening: the colour of the page background is estimated, made
// white or brightened when asked, and painted over every background pixel.
// The background is chosen by a colour model of grid samples, Otsu's level,
// a local threshold, the channel histograms or the classes of a colour cube.
//   IL_WhitenByColorModel, IL_WhitenByOtsu, IL_WhitenByLocalThreshold,
//   IL_WhitenByHistogram, IL_WhitenByColorClasses
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "processing/detect_internal.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_threshold.h"

using namespace zdetect;

namespace {

// Shared entry check. *out has to be null, so an image the caller still holds is not lost.
bool BadOut(IL_IMAGE img, IL_IMAGE *out) { return !zproc::Valid(img) || !out || *out; }

// Normalisation of an estimated background colour (any channel order).
void Normalize(uint8_t *c, int n, uint32_t normalize, uint32_t minBrightness, uint32_t grayTolerance) {
    if (!normalize) return;
    const uint32_t lo = *std::min_element(c, c + n), hi = *std::max_element(c, c + n);
    // lo + hi stands for twice the middle brightness, so minBrightness is on a scale of 0 to 510.
    // With a limit of 300, channels from 100 to 140 add up to 240 and the colour stays as it is.
    if (lo + hi < minBrightness) return;
    // A small spread between channels means nearly gray, which becomes pure white. With tolerance
    // 20, the colour 235, 230, 225 turns into 255, 255, 255.
    if (hi - lo < grayTolerance) {
        std::fill(c, c + n, uint8_t(255));
        return;
    }
    if (!hi) return;
    // Scales the channels so that the largest reaches 255 and their proportions stay. 240, 220,
    // 180 becomes 255, 234, 191. The test for hi above keeps a black colour from dividing by zero.
    for (int k = 0; k < n; ++k) c[k] = uint8_t(std::min<uint32_t>(255, (c[k] * 255u + hi / 2) / hi));
}

// Copy of the input with every pixel `bg(x, y)` selects painted in `colour`
// (stored channel order).
template <typename Sel>
int Paint(IL_IMAGE image, IL_IMAGE *out, const uint8_t *colour, Sel &&bg) {
    // Painting goes into the copy while the selectors read the source or a separate mask, so
    // pixels already painted cannot influence the choice of later ones.
    Image res(zproc::CopyOf(image));
    if (!res) return IL_ERR_FAIL;
    const int K = Type(image) == IL_TYPE_RGB24 ? 3 : 1;
    const uint32_t W = Width(image), H = Height(image);
    for (uint32_t y = 0; y < H; ++y) {
        uint8_t *row = IL_Row(res.get(), y);
        for (uint32_t x = 0; x < W; ++x)
            if (bg(x, y)) std::memcpy(row + size_t(x) * K, colour, size_t(K));
    }
    *out = res.release();
    return IL_OK;
}

// Mean colour (stored order) over the selected pixels; false when none is.
template <typename Sel>
bool MeanOver(IL_IMAGE image, uint8_t *colour, Sel &&bg) {
    const int K = Type(image) == IL_TYPE_RGB24 ? 3 : 1;
    uint64_t sum[3] = {0, 0, 0}, n = 0;
    for (uint32_t y = 0; y < Height(image); ++y) {
        const uint8_t *row = IL_Row(image, y);
        for (uint32_t x = 0; x < Width(image); ++x)
            if (bg(x, y)) {
                for (int k = 0; k < K; ++k) sum[k] += row[size_t(x) * K + k];
                ++n;
            }
    }
    // Without a selected pixel the colour is left unset, so callers must check the result before
    // using it.
    if (!n) return false;
    for (int k = 0; k < K; ++k) colour[k] = uint8_t(std::min<uint64_t>(255, sum[k] / n));
    return true;
}

bool GrayOrColour(IL_IMAGE img) { return Type(img) == IL_TYPE_GRAY8 || Type(img) == IL_TYPE_RGB24; }

int GrayOf(IL_IMAGE image, uint32_t mode, Image *gray) {
    if (Type(image) == IL_TYPE_GRAY8) {
        // Even a gray input is copied, so the caller owns the result in both cases. The mode has
        // no effect on this path.
        gray->reset(zproc::CopyOf(image));
        return *gray ? IL_OK : IL_ERR_FAIL;
    }
    IL_IMAGE g = nullptr;
    const int rc = IL_ConvertToGray(image, &g, int32_t(mode));
    if (rc) return rc;
    gray->reset(g);
    return IL_OK;
}

// Background = gray pixels whose value in `sel` exceeds `level`.
int WhitenByGray(IL_IMAGE image, IL_IMAGE *out, IL_IMAGE sel, int level, uint32_t normalize, uint32_t minBrightness,
                 uint32_t grayTolerance) {
    // The comparison is strict: a pixel exactly at the level is not background. The same selector
    // serves for the mean and for painting, so exactly the averaged pixels are repainted.
    auto bg = [&](uint32_t x, uint32_t y) { return IL_Row(sel, y)[x] > level; };
    uint8_t colour[3];
    const int K = Type(image) == IL_TYPE_RGB24 ? 3 : 1;
    if (!MeanOver(image, colour, bg)) {
        IL_IMAGE c = zproc::CopyOf(image);  // no background pixel: nothing to repaint
        if (!c) return IL_ERR_FAIL;
        *out = c;
        return IL_OK;
    }
    Normalize(colour, K, normalize, minBrightness, grayTolerance);
    return Paint(image, out, colour, bg);
}

// Used when no background can be determined: the caller still gets an image of its own and IL_OK,
// just without any repainting.
int Unchanged(IL_IMAGE image, IL_IMAGE *out) {
    IL_IMAGE c = zproc::CopyOf(image);
    if (!c) return IL_ERR_FAIL;
    *out = c;
    return IL_OK;
}

// Peaks and valleys of a histogram over windows of w bins.
void PeaksAndValleys(const uint64_t *h, int w, std::vector<int> &peaks, std::vector<int> &valleys) {
    // Rounds up so that the last window may be shorter. With w = 10 there are 26 windows, the last
    // covering 250 to 255.
    const int nw = (256 + w - 1) / w;
    std::vector<uint64_t> sum(size_t(nw), 0);
    for (int i = 0; i < 256; ++i) sum[size_t(i / w)] += h[i];
    for (int k = 0; k < nw; ++k) {
        const uint64_t before = k ? sum[size_t(k - 1)] : 0, after = k + 1 < nw ? sum[size_t(k + 1)] : 0, s = sum[size_t(k)];
        const int a = k * w, b = std::min(256, a + w);
        // Strict on one side and not on the other, so a flat run counts once. Sums 9, 2, 2, 7 give
        // one valley at the first 2, and 5, 9, 9, 2 give one peak at the second 9. Beyond both
        // ends the sum counts as 0, so a border window can be a peak.
        if (s < before && s <= after) {
            int m = a;
            for (int i = a + 1; i < b; ++i)
                if (h[i] < h[m]) m = i;
            valleys.push_back(m);
        } else if (s >= before && s > after) {
            // The window decides that there is a peak, its fullest bin where it lies. On a tie the
            // lowest bin is kept, as it is for valleys.
            int m = a;
            for (int i = a + 1; i < b; ++i)
                if (h[i] > h[m]) m = i;
            peaks.push_back(m);
        }
    }
}

}  // namespace

IL_API int IL_WhitenByColorModel(IL_IMAGE image, IL_IMAGE *out, IL_WHITEN_MODEL_PARAM p) {
    if (BadOut(image, out) || Type(image) != IL_TYPE_RGB24) return IL_ERR_PARAM;
    // Two points per axis are the minimum because the spacing divides by the grid size minus 1.
    // The upper bound limits the samples to about 16.8 million.
    if (p.gridX < 2 || p.gridY < 2 || p.gridX > 4096 || p.gridY > 4096) return IL_ERR_PARAM;
    const uint64_t W = Width(image), H = Height(image);
    std::vector<std::array<uint8_t, 3>> s;
    s.reserve(size_t(p.gridX) * p.gridY);
    for (uint64_t j = 0; j < p.gridY; ++j) {
        // Spreads the samples evenly with rounding, and the first and last fall on the image
        // borders. With gridY = 5 and H = 101 the rows are 0, 25, 50, 75 and 100.
        const uint64_t y = ((p.gridY - 1) / 2 + j * (H - 1)) / (p.gridY - 1);
        const uint8_t *row = IL_Row(image, uint32_t(y));
        for (uint64_t i = 0; i < p.gridX; ++i) {
            const uint64_t x = ((p.gridX - 1) / 2 + i * (W - 1)) / (p.gridX - 1);
            // The samples keep the stored channel order. Fit, painted colour and the final test
            // all use that order, so no swap is needed.
            s.push_back({row[3 * x], row[3 * x + 1], row[3 * x + 2]});
        }
    }
    const size_t count = s.size();
    // The first fit uses all samples; later rounds use the nearest share of them, which lets
    // outliers such as text drop out.
    size_t k = count;
    std::vector<float> d(count);
    std::vector<size_t> order(count);
    ColourFit fit;
    for (int it = 0; it < 16; ++it) {
        fit = FitColours(reinterpret_cast<const uint8_t(*)[3]>(s.data()), k);
        for (size_t i = 0; i < count; ++i) d[i] = Dist2(fit, s[i][0], s[i][1], s[i][2]);
        std::iota(order.begin(), order.end(), size_t(0));
        // Nearest samples move to the front, so the next round can fit the first k entries. The
        // stable sort keeps equal distances in their earlier order and the result repeatable.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return d[a] < d[b]; });
        std::vector<std::array<uint8_t, 3>> ss(count);
        std::vector<float> dd(count);
        for (size_t i = 0; i < count; ++i) ss[i] = s[order[i]], dd[i] = d[order[i]];
        s.swap(ss);
        d.swap(dd);
        // The count is held to at least 1, so that a fit has a sample, and to at most all of them.
        // 1000 samples with a fraction of 0.8 keep 800.
        k = std::clamp<size_t>(size_t(double(count) * double(p.keepFraction) + 0.5), 1, count);
    }
    // Dist2 values are squared distances, so the given distance is squared to match. This limit
    // stands unless the adaptive search finds a gap.
    float limit = p.distance * p.distance;
    if (p.adaptive) {
        // u is the average growth of the distance per rank among the kept samples, times
        // gapFactor. The first later sample above (i + 1) * u marks the gap, and the limit becomes
        // the distance just before it. With k = 800, d[799] = 8 and factor 1.5, u is 0.015 and
        // sample 899 may reach 13.5.
        const float u = d[k - 1] / float(k) * p.gapFactor;
        for (size_t i = k; i < count; ++i)
            if (d[i] > float(i + 1) * u) {
                limit = d[i - 1];
                break;
            }
    }
    uint8_t colour[3];
    for (int c = 0; c < 3; ++c) colour[c] = uint8_t(std::clamp(std::lround(fit.mean[c]), 0L, 255L));
    Normalize(colour, 3, p.normalize, p.minBrightness, p.grayTolerance);
    // The model came from the grid samples, but every pixel is tested against it. A distance equal
    // to the limit still counts as background.
    return Paint(image, out, colour, [&](uint32_t x, uint32_t y) {
        const uint8_t *q = IL_Row(image, y) + size_t(x) * 3;
        return Dist2(fit, q[0], q[1], q[2]) <= limit;
    });
}

IL_API int IL_WhitenByOtsu(IL_IMAGE image, IL_IMAGE *out, IL_WHITEN_OTSU_PARAM p) {
    if (BadOut(image, out)) return IL_ERR_PARAM;
    if (!GrayOrColour(image)) return IL_ERR_UNSUPPORTED;
    Image gray;
    int rc = GrayOf(image, p.grayMode, &gray);
    if (rc) return rc;
    uint8_t t = 0;
    rc = IL_OtsuThresholdValue(gray.get(), &t);
    if (rc) return rc;
    // Pixels brighter than Otsu's level form the background; the colour itself is averaged from
    // the original image, not from the gray one.
    return WhitenByGray(image, out, gray.get(), t, p.normalize, p.minBrightness, p.grayTolerance);
}

IL_API int IL_WhitenByLocalThreshold(IL_IMAGE image, IL_IMAGE *out, IL_WHITEN_LOCAL_PARAM p) {
    if (BadOut(image, out)) return IL_ERR_PARAM;
    if (!GrayOrColour(image)) return IL_ERR_UNSUPPORTED;
    Image gray;
    int rc = GrayOf(image, p.grayMode, &gray);
    if (rc) return rc;
    IL_IMAGE m = nullptr;
    // Just the low eight bits of the radius are passed, so 256 arrives as 0.
    rc = IL_ThresholdToMask(gray.get(), &m, uint8_t(p.radius & 0xFF), p.level);
    if (rc) return rc;
    Image mask(m);
    // The mask takes the place of the gray image: its values above 128 select the background.
    return WhitenByGray(image, out, mask.get(), 128, p.normalize, p.minBrightness, p.grayTolerance);
}

IL_API int IL_WhitenByHistogram(IL_IMAGE image, IL_IMAGE *out, IL_WHITEN_HIST_PARAM p) {
    if (BadOut(image, out)) return IL_ERR_PARAM;
    if (!GrayOrColour(image)) return IL_ERR_UNSUPPORTED;
    // Just the low eight bits count, so usable windows are 1 to 255 and 256 is refused as 0.
    const int w = int(p.window & 0xFF);
    if (w < 1) return IL_ERR_PARAM;
    const int K = Type(image) == IL_TYPE_RGB24 ? 3 : 1;
    uint64_t h[3][256] = {};
    for (uint32_t y = 0; y < Height(image); ++y) {
        const uint8_t *row = IL_Row(image, y);
        for (uint32_t x = 0; x < Width(image); ++x)
            for (int k = 0; k < K; ++k) ++h[k][row[size_t(x) * K + k]];
    }
    const double total = double(uint64_t(Width(image)) * Height(image));
    if (total <= 0) return Unchanged(image, out);
    int peak[3], cut[3], gap = 256;
    for (int k = 0; k < K; ++k) {
        std::vector<int> peaks, valleys;
        PeaksAndValleys(h[k], w, peaks, valleys);
        uint64_t acc = 0;
        peak[k] = -1;
        // Walks down from white and takes the first peak at which the pixels at or above it make
        // up topFraction. With 0.05 of 1,000,000 pixels, a peak at 250 with 20,000 pixels is
        // passed over and one at 235 with 400,000 is taken.
        for (int b = 255; b >= 0 && peak[k] < 0; --b) {
            acc += h[k][b];
            if (double(acc) / total >= double(p.topFraction) && std::find(peaks.begin(), peaks.end(), b) != peaks.end())
                peak[k] = b;
        }
        // Without a peak there is no background to find. A peak at 0 ends here too, since no
        // valley can lie below it.
        if (peak[k] <= 0) return Unchanged(image, out);
        cut[k] = -1;
        // The nearest valley below the peak becomes the cut between background and content.
        for (int v : valleys)
            if (v < peak[k]) cut[k] = std::max(cut[k], v);
        if (cut[k] < 0) return Unchanged(image, out);
        gap = std::min(gap, peak[k] - cut[k]);
    }
    // gap is the smallest distance over the channels, so this holds when every channel has its cut
    // more than 127 below its peak, as with peak 240 and cut 100. The input is then returned
    // unrepainted.
    if (gap > 127) return Unchanged(image, out);
    auto bg = [&](uint32_t x, uint32_t y) {
        const uint8_t *q = IL_Row(image, y) + size_t(x) * K;
        // Every channel must lie above its own cut; a single low one, as in coloured print, keeps
        // the pixel.
        for (int k = 0; k < K; ++k)
            if (q[k] <= cut[k]) return false;
        return true;
    };
    uint8_t colour[3];
    if (p.meanColor) {
        if (!MeanOver(image, colour, bg)) return Unchanged(image, out);
    } else {
        // Without meanColor the background colour is put together from the separate channel peaks,
        // so it need not occur in the image.
        for (int k = 0; k < K; ++k) colour[k] = uint8_t(peak[k]);
    }
    Normalize(colour, K, p.normalize, p.minBrightness, p.grayTolerance);
    return Paint(image, out, colour, bg);
}

namespace {

// Lets a unique_ptr free a model. The free function takes the address of a pointer, and the
// by-value parameter provides one.
struct ModelFree {
    void operator()(IL_COLORCLASS_MODEL *m) const { IL_FreeColorClassModel(&m); }
};

// Bins holding pixels of non-background classes, grown through the cube.
std::vector<uint8_t> ProtectedBins(const IL_COLORCLASS_MODEL &m, uint32_t cubeD, uint32_t crossD) {
    const int n[3] = {int(m.nBins0), int(m.nBins1), int(m.nBins2)};
    const size_t total = size_t(n[0]) * n[1] * n[2];
    std::vector<uint8_t> set(total, 0), next;
    for (size_t i = 0; i < total; ++i) {
        const int32_t k = m.pBinClass[i];
        // Marks bins that hold pixels and belong to a class without votes. The test for k comes
        // before the class lookup because a negative number means the bin has no class.
        set[i] = m.pBinCounts[i] && k >= 0 && !m.pClasses[k].nVotes;
    }
    // Bins are numbered (i0 * n1 + i1) * n2 + i2. IL_WhitenByColorClasses computes its bin numbers
    // in the same way, and the two must stay in step.
    const size_t stride[3] = {size_t(n[1]) * n[2], size_t(n[2]), 1};
    auto coord = [&](size_t i, int a) { return int(i / stride[a] % size_t(n[a])); };
    auto pass = [&](int axis) {
        // Reads from set and writes to next, so a pass grows by exactly one bin. The coordinate
        // checks keep growth from running over into the neighbouring row of the cube.
        next = set;
        for (size_t i = 0; i < total; ++i) {
            if (!set[i]) continue;
            const int c = coord(i, axis);
            if (c > 0) next[i - stride[axis]] = 1;
            if (c + 1 < n[axis]) next[i + stride[axis]] = 1;
        }
        set.swap(next);
    };
    // The axes run one after another, each on the previous result, so diagonals are included: one
    // round turns a single bin into 3 x 3 x 3 = 27.
    for (uint32_t r = 0; r < cubeD; ++r)
        for (int a = 0; a < 3; ++a) pass(a);
    // Here all three axes read the same state, so a round adds just the six direct neighbours: one
    // bin becomes 7.
    for (uint32_t r = 0; r < crossD; ++r) {
        next = set;
        for (size_t i = 0; i < total; ++i) {
            if (!set[i]) continue;
            for (int a = 0; a < 3; ++a) {
                const int c = coord(i, a);
                if (c > 0) next[i - stride[a]] = 1;
                if (c + 1 < n[a]) next[i + stride[a]] = 1;
            }
        }
        set.swap(next);
    }
    return set;
}

}  // namespace

IL_API int IL_WhitenByColorClasses(IL_IMAGE image, IL_IMAGE *out, const IL_COLORCLASS_PARAM *params,
                                   IL_COLORCLASS_MODEL **model, const IL_WHITEN_CLASS_SETTINGS *settings) {
    if (BadOut(image, out)) return IL_ERR_PARAM;
    if (Type(image) != IL_TYPE_RGB24) return IL_ERR_UNSUPPORTED;
    // The bin sizes are divisors further down, so a zero has to be refused here.
    if (!params || !settings || params->nModelKind == 0 || (params->nModelKind == 1 && params->nSampleStep > 1) ||
        !params->nBinSize0 || !params->nBinSize1 || !params->nBinSize2)
        return IL_ERR_PARAM;
    // A caller may pass a model for reuse, an empty handle to receive a new one, or no handle at
    // all. In the last case temp owns the model and frees it on return.
    IL_COLORCLASS_MODEL *m = model ? *model : nullptr;
    std::unique_ptr<IL_COLORCLASS_MODEL, ModelFree> temp;
    if (!m) {
        const int rc = IL_BuildColorClassModel(image, params, &m);
        if (rc) return rc;
        // The handle is filled before the checks below, so the caller owns the new model even when
        // one of them fails.
        if (model)
            *model = m;
        else
            temp.reset(m);
    }
    if (!m->pBinCounts || !m->pBinClass || !m->pClasses || !m->pClassStats) return IL_ERR_MEMORY;
    const uint32_t size[3] = {params->nBinSize0, params->nBinSize1, params->nBinSize2};
    // A reused model must have been built with the same bin sizes, or the bin numbers below would
    // point to the wrong entries. A size of 16 requires 255 / 16 + 1 = 16 bins.
    if (m->nBins0 != 255 / size[0] + 1 || m->nBins1 != 255 / size[1] + 1 || m->nBins2 != 255 / size[2] + 1)
        return IL_ERR_PARAM;
    std::vector<uint8_t> prot;
    const bool vote = params->bVoteBackground != 0;
    // Without voting or growth prot stays empty, and the pixel loop skips its lookup.
    if (vote && (settings->cubeDilations || settings->crossDilations))
        prot = ProtectedBins(*m, settings->cubeDilations, settings->crossDilations);
    std::vector<std::array<uint8_t, 3>> colours(m->nClasses);
    for (uint32_t k = 0; k < m->nClasses; ++k) {
        const IL_COLORCLASS &c = m->pClasses[k];
        const IL_COLORCLASS_STATS &st = m->pClassStats[k];
        // Source 1 uses the class mean and source 2 uses it for classes with votes. All other
        // cases, and classes without samples, take the centre of the fullest bin.
        const bool useMean = st.nSamples && (params->nColorSource == 1 || (params->nColorSource == 2 && c.nVotes));
        // Splits the bin number into its three coordinates. With 16 bins per axis, 3822 gives 14,
        // 14, 14, and at size 16 each centre is 14 * 16 + 8 = 232.
        const uint32_t idx[3] = {c.nPeakBin / (m->nBins1 * m->nBins2), c.nPeakBin / m->nBins2 % m->nBins1,
                                 c.nPeakBin % m->nBins2};
        for (int q = 0; q < 3; ++q)
            colours[k][size_t(q)] = useMean ? uint8_t(std::clamp(std::lround(st.fMean[q]), 0L, 255L))
                                            : uint8_t(std::min<uint32_t>(255, idx[q] * size[q] + size[q] / 2));
        Normalize(colours[k].data(), 3, settings->normalize, settings->minBrightness, settings->grayTolerance);
    }
    Image res(zproc::CopyOf(image));
    if (!res) return IL_ERR_FAIL;
    const bool bgr = image->flags & IL_FLAG_BGR;
    // The border check covers rows at the top and bottom, twice the vertical resolution each: 600
    // rows at a value of 300. An image no taller than both bands together is checked throughout.
    const int64_t H = Height(image), band = 2 * int64_t(image->block->yres);
    for (int64_t y = 0; y < H; ++y) {
        const uint8_t *srow = IL_Row(image, uint32_t(y));
        uint8_t *drow = IL_Row(res.get(), uint32_t(y));
        const bool edge = params->bBorderCheck && (y < band || y >= H - band);
        for (uint32_t x = 0; x < Width(image); ++x) {
            const uint8_t *q = srow + size_t(x) * 3;
            // The model and the class colours are in red, green, blue order, so the stored pixel
            // is reordered for the lookup and swapped back when written.
            const uint8_t px[3] = {q[bgr ? 2 : 0], q[1], q[bgr ? 0 : 2]};
            const uint32_t bin = ((px[0] / size[0]) * m->nBins1 + px[1] / size[1]) * m->nBins2 + px[2] / size[2];
            const int32_t k = m->pBinClass[bin];
            // The sign test must come first because it guards the index into the classes. Skipped
            // pixels keep their original colour, since the result began as a copy.
            if (k < 0 || (vote && !m->pClasses[k].nVotes) || (!prot.empty() && prot[bin])) continue;
            if (edge) {
                const IL_COLORCLASS_STATS &st = m->pClassStats[k];
                ColourFit f;
                std::memcpy(f.mean, st.fMean, sizeof f.mean);
                std::memcpy(f.inv, st.fInvCov, sizeof f.inv);
                // Within the border bands, belonging to the class is not enough: the pixel must
                // also lie within the class's own distance limit, or it stays unpainted.
                if (Dist2(f, px[0], px[1], px[2]) > st.fLimit) continue;
            }
            uint8_t *d = drow + size_t(x) * 3;
            d[bgr ? 2 : 0] = colours[size_t(k)][0];
            d[1] = colours[size_t(k)][1];
            d[bgr ? 0 : 2] = colours[size_t(k)][2];
        }
    }
    *out = res.release();
    return IL_OK;
}
