/* Automatic page tone: paper brought to white and the writing shaped by one
 * curve anchored on the page's background level.
 *
 *   IL_AutoPageTone        one table for the whole page
 *   IL_AutoPageToneEdges   the anchor lowered inside margins along the page edges,
 *                          near-white colour desaturated first
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "processing/proc_internal.h"
#include "threshold/hist_otsu.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_enhance.h"

using namespace zproc;

// Tones a gray or 24-bit page by building a histogram of pixel values, deriving a background level
// from it and bending all other levels around that anchor. Both entry points run the same path:
// check arguments, count, find the background, tabulate the curve for all 256 values, then rewrite
// the pixels of a fresh copy in place. The histogram is taken from the input before the copy is
// made, and from then on only the copy is touched. The edge variant keeps the table for the page's
// interior and evaluates the curve again, with a lower anchor, for pixels inside a margin.
static_assert(sizeof(IL_PAGETONE_PARAM) == 48 && sizeof(IL_PAGETONE_EDGE_PARAM) == 68, "record layout");

namespace {

// Levels pass through Transform first and Level second. Level expects both its arguments, the
// pixel's level and the anchor, already transformed.
struct Curve {
    float power, contrast, brightness;
    float dark_power, dark_gain, dark_offset;
    float light_power, light_gain, light_offset;

    template <class P>
    static Curve Of(const P &p) {
        return {p.fPower, p.fContrast, p.fBrightness, p.fDarkPower, p.fDarkGain,
                p.fDarkOffset, p.fLightPower, p.fLightGain, p.fLightOffset};
    }
    // Power, contrast around 128 and brightness, without clamping: with power 1, contrast 2 and
    // brightness 0 the value 0 becomes -128. Level therefore has to cope with inputs outside 0 to
    // 255.
    float Transform(float v) const {
        return (std::pow(v / 255.0f, power) * 255.0f - 128.0f) * contrast + 128.0f + brightness;
    }
    // Level of the transformed level a against the anchor x. The ratios are 0
    // where the anchor leaves no room (x at or below 0 below it, at or above 255 above it).
    int Level(float a, float x) const {
        float c;
        // Darker than the anchor. With x 200, a 100, power 2, gain 1 and offset 0, q is 0.5 and c
        // is 200 + (50 - 200) = 50. Clamping q at 0 keeps pow away from a negative base, which
        // gives NaN for a fractional power.
        if (x > a) {
            const float q = x > 0 ? std::max(a / x, 0.0f) : 0.0f;
            c = x + (x * std::pow(q, dark_power) - x) * dark_gain + dark_offset;
        } else {
            // At or above the anchor, q is the share of the room up to 255: x 200 and a 255 give
            // 1, so c is 255 with gain 1 and offset 0.
            const float q = x < 255.0f ? (a - x) / (255.0f - x) : 0.0f;
            c = x + (255.0f - x) * std::pow(q, light_power) * light_gain + light_offset;
        }
        const float r = c + 0.5f;
        // The negated test also sends NaN to 0, and both range tests come before the cast because
        // converting an out-of-range float to int is undefined.
        if (!(r > 0)) return 0;
        if (r >= 255) return 255;
        return int(r);
    }
};

// The largest channel stands for a colour pixel, so red-first and blue-first storage give the same
// value.
int ValueOf(const uint8_t *p, bool colour) { return colour ? std::max({p[0], p[1], p[2]}) : p[0]; }

// Adds to h, so the caller must pass it zeroed. Stored row order is enough because counting does
// not depend on position.
void ValueHistogram(const IL_IMAGE_OBJECT *img, int64_t *h) {
    const bool colour = Type(img) == IL_TYPE_RGB24;
    const int bpp = colour ? 3 : 1;
    for (uint32_t y = 0; y < Height(img); ++y) {
        const uint8_t *s = StoredRow(img, y);
        for (uint32_t x = 0; x < Width(img); ++x) ++h[ValueOf(s + size_t(x) * bpp, colour)];
    }
}

// A negative threshold makes 255 the background. Otherwise it is the level just above the
// threshold, never below 2: 180 gives 181, 0 gives 2.
int Background(const int64_t *h) {
    const int t = zthr::HistogramOtsu(h, 255, 253, false);
    return t < 0 ? 255 : std::max(t + 1, 2);
}

bool BadArgs(const IL_IMAGE_OBJECT *img, const IL_IMAGE *out, const void *param) {
    return !Valid(img) || !out || *out || !param;
}

bool Supported(const IL_IMAGE_OBJECT *img) { return Type(img) == IL_TYPE_GRAY8 || Type(img) == IL_TYPE_RGB24; }

// Distance from the nearest edge as a share of that edge's margin; a margin of
// no whole pixel does not count.
float EdgeShare(uint32_t from_start, uint32_t from_end, int64_t start_margin, int64_t end_margin) {
    // Infinity survives when no margin counts, and then passes the callers' share >= 1 test like
    // any interior pixel. Ten pixels into a 40 pixel margin gives 0.25.
    float r = std::numeric_limits<float>::infinity();
    if (start_margin > 0) r = std::min(r, float(from_start) / float(start_margin));
    if (end_margin > 0) r = std::min(r, float(from_end) / float(end_margin));
    return r;
}

}  // namespace

IL_API int IL_AutoPageTone(IL_IMAGE image, IL_IMAGE *out, const IL_PAGETONE_PARAM *param) {
    if (BadArgs(image, out, param)) return IL_ERR_PARAM;
    if (!Supported(image)) return IL_ERR_UNSUPPORTED;
    int64_t h[256] = {0};
    ValueHistogram(image, h);
    // Must come before Background, which derives the anchor from these counts.
    zthr::CompensateBorder(h, param->nBorderBins, param->fBorderShare, Width(image), Height(image));
    const Curve cv = Curve::Of(*param);
    const float x = cv.Transform(float(Background(h)));
    int table[256];
    for (int v = 0; v < 256; ++v) table[v] = cv.Level(cv.Transform(float(v)), x);
    Image res(IL_CopyRect(image, nullptr, 0, nullptr, nullptr));
    if (!res) return IL_ERR_FAIL;
    const bool colour = Type(res.get()) == IL_TYPE_RGB24;
    for (uint32_t y = 0; y < Height(res.get()); ++y) {
        uint8_t *d = StoredRow(res.get(), y);
        for (uint32_t i = 0; i < Width(res.get()); ++i) {
            if (!colour) {
                d[i] = uint8_t(table[d[i]]);
                continue;
            }
            uint8_t *p = d + 3 * size_t(i);
            const int M = std::max({p[0], p[1], p[2]});
            // Black has no channel ratios to keep, and M is the divisor below.
            if (M == 0) continue;
            const int t = table[M];
            // Scales the channels by t / M with rounding, which keeps their proportions: M 200 and
            // t 250 turn a channel of 100 into 125. No channel exceeds M, so the result never
            // exceeds t and fits a byte.
            for (int k = 0; k < 3; ++k) p[k] = uint8_t(p[k] == M ? t : (p[k] * t + M / 2) / M);
        }
    }
    *out = Cleared(res.release());
    return IL_OK;
}

IL_API int IL_AutoPageToneEdges(IL_IMAGE image, IL_IMAGE *out, const IL_PAGETONE_EDGE_PARAM *param) {
    if (BadArgs(image, out, param)) return IL_ERR_PARAM;
    if (!Supported(image)) return IL_ERR_UNSUPPORTED;
    const IL_PAGETONE_EDGE_PARAM p = *param;
    int64_t h[256] = {0};
    ValueHistogram(image, h);
    const int B = Background(h);
    const Curve cv = Curve::Of(p);
    const float x = cv.Transform(float(B));
    int table[256];
    for (int v = 0; v < 256; ++v) table[v] = cv.Level(cv.Transform(float(v)), x);
    Image res(IL_CopyRect(image, nullptr, 0, nullptr, nullptr));
    if (!res) return IL_ERR_FAIL;
    IL_IMAGE r = res.get();
    const uint32_t W = Width(r), H = Height(r);
    // Margins are multiplied by the resolution and cut to whole pixels, so 0.5 at 300 gives 150.
    const int64_t top = int64_t(p.fTopMargin * float(r->block->yres));
    const int64_t bottom = int64_t(p.fBottomMargin * float(r->block->yres));
    const int64_t left = int64_t(p.fLeftMargin * float(r->block->xres));
    const int64_t right = int64_t(p.fRightMargin * float(r->block->xres));
    const bool colour = Type(r) == IL_TYPE_RGB24, bgr = r->flags & kBgr;
    // The anchor rises linearly from fEdgeBlend * B at the edge to B at the margin's end, but not
    // below fEdgeFloor. Share 0.25, blend 0.6 and B 200 give 0.7 * 200 = 140.
    auto local = [&](float share, float level) {
        const float b = (share + (1 - share) * p.fEdgeBlend) * float(B);
        return cv.Level(cv.Transform(level), cv.Transform(std::max(p.fEdgeFloor, b)));
    };
    for (uint32_t j = 0; j < H; ++j) {
        const float row_share = EdgeShare(j, H - 1 - j, top, bottom);
        uint8_t *d = IL_Row(r, j);
        for (uint32_t k = 0; k < W; ++k) {
            const float share = std::min(row_share, EdgeShare(k, W - 1 - k, left, right));
            if (!colour) {
                d[k] = uint8_t(share >= 1 ? table[d[k]] : local(share, float(d[k])));
                continue;
            }
            uint8_t *px = d + 3 * size_t(k);
            uint8_t &R = px[bgr ? 2 : 0], &G = px[1], &Bl = px[bgr ? 0 : 2];
            double hue, sat, val;
            IL_RGBToHSV(R, G, Bl, &hue, &sat, &val);
            // Only weakly coloured pixels at least as bright as the background are faded: a
            // saturation of 0.1 drops to about 0.006.
            if (sat < p.fSatLimit && val >= B) sat = std::pow(sat, 2.2);
            const int v = int(val);
            // Strongly coloured pixels take the page-wide table even inside a margin.
            const int nv = (share >= 1 || sat > p.fSatLimit) ? table[v] : local(share, float(v));
            IL_HSVToRGB(hue, sat, nv / 255.0, &R, &G, &Bl);
        }
    }
    *out = Cleared(res.release());
    return IL_OK;
}
