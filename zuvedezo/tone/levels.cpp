/* Histograms, levels and automatic levels.
 *
 *   IL_ApplyGamma, IL_ApplyHistogram, IL_AdaptiveDensity   a record through its lookup table
 *   IL_HistogramToLUT                                      clipped levels into a levels record
 *   IL_AdaptiveDensityCurve, IL_AdaptiveDensityCurve48     0.3 % levels per channel
 *   IL_AutoContrastStretch                                 widened stretch of those levels
 *   IL_StretchRange, IL_StretchRange16                     black and white levels onto the full range
 *   IL_AutoLevelPerChannel                                 levels from plausible counts
 *   IL_AutoLevelClip, IL_AutoLevelClip16, IL_AutoLevelClipRect, IL_AutoLevelClipRect16,
 *   IL_AutoLevelClipPerChannel, IL_AutoLevelClipPerChannelInner, IL_AutoLevelClipPerChannel16,
 *   IL_AutoLevelClipPerChannelRect, IL_AutoLevelClipPerChannelRect16   clip-fraction levels
 */
#include <algorithm>
#include <cmath>

#include "tone/tone_internal.h"

using namespace ztone;

namespace {

// A zeroed block from IL_Calloc, released on scope exit.
template <class T>
struct Block {
    T *p = nullptr;
    explicit Block(size_t n) {
        const uint64_t size = uint64_t(n) * sizeof(T);
        // IL_Calloc takes a 32-bit size, so a larger request is refused here instead of being cut
        // short by the cast. p then stays null, which users of the block must test before counting
        // into it.
        if (size && size <= 0xFFFFFFF0ull) p = static_cast<T *>(IL_Calloc(uint32_t(size), 0, 0));
    }
    ~Block() { IL_Free(p); }
    // Two copies would hold the same pointer and free it twice.
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
};

// Rectangle of picture columns x0..x1-1 and rows y0..y1-1.
struct Area {
    uint32_t x0, y0, x1, y1;
    // The width is widened before the multiplication, so large areas do not wrap at 32 bits.
    uint64_t Pixels() const { return uint64_t(x1 - x0) * (y1 - y0); }
};
Area Whole(const IL_IMAGE_OBJECT *img) { return {0, 0, Width(img), Height(img)}; }

// Checks the corner points; also refuses rectangles reaching outside the image.
bool AreaOf(const IL_IMAGE_OBJECT *img, uint64_t p0, uint64_t p1, Area &a) {
    // A point packs x in the low and y in the high 32 bits, both signed: 0x0000000500000003 is x =
    // 3, y = 5.
    const int32_t x0 = int32_t(uint32_t(p0)), y0 = int32_t(uint32_t(p0 >> 32));
    const int32_t x1 = int32_t(uint32_t(p1)), y1 = int32_t(uint32_t(p1 >> 32));
    // The second corner is exclusive, so x1 may equal the width and y1 the height. The sign tests
    // come first; with x0 >= 0 and x1 > x0 the casts to unsigned cannot turn a negative value into
    // a large one.
    if (x0 < 0 || y0 < 0 || x0 >= x1 || y0 >= y1 || uint32_t(x1) > Width(img) || uint32_t(y1) > Height(img))
        return false;
    a = {uint32_t(x0), uint32_t(y0), uint32_t(x1), uint32_t(y1)};
    return true;
}

// Counts samples of the area: hist[k * levels + v] per channel k in red,
// green, blue order, or all channels into hist[v] when pooled.
template <class S>
void Count(const IL_IMAGE_OBJECT *img, const Area &a, bool pooled, uint32_t *hist, size_t levels) {
    const int K = IL_ChannelCount(img);
    size_t off[3] = {0, 0, 0};
    // off is indexed by stored position, while other callers use Pos to go from colour to stored
    // position. One call serves both ways because green stays in the middle, and swapping the two
    // ends is its own inverse.
    if (!pooled)
        for (int m = 0; m < K; ++m) off[m] = size_t(K == 3 ? Pos(img, m) : 0) * levels;
    for (uint32_t y = a.y0; y < a.y1; ++y) {
        const S *p = reinterpret_cast<const S *>(IL_Row(img, y)) + size_t(a.x0) * K;
        const size_t n = size_t(a.x1 - a.x0) * K;
        if (pooled || K == 1) {
            // Channel order does not matter here, as every sample lands in the same table. The
            // caller must supply zeroed counts, since they are only added to.
            for (size_t i = 0; i < n; ++i) ++hist[p[i]];
        } else {
            for (size_t i = 0; i < n; i += 3) {
                ++hist[off[0] + p[i]];
                ++hist[off[1] + p[i + 1]];
                ++hist[off[2] + p[i + 2]];
            }
        }
    }
}

// Clip-fraction walks: the first level whose count exceeds what is left of the budget.
int64_t WalkUp(const uint32_t *h, int64_t from, int64_t to, uint64_t budget, int64_t none) {
    for (int64_t l = from; l <= to; ++l) {
        // The strict comparison lets empty levels pass even with a budget of 0, and the
        // subtraction cannot wrap because it is reached only when the budget covers the count.
        // Counts 3, 4, 10 with a budget of 5 leave 2 after level 0, and 2 < 4 returns level 1.
        if (budget < h[l]) return l;
        budget -= h[l];
    }
    // The budget covered the whole range, so the caller's fallback level stands in.
    return none;
}
int64_t WalkDown(const uint32_t *h, int64_t from, int64_t to, uint64_t budget, int64_t none) {
    for (int64_t l = from; l >= to; --l) {
        if (budget < h[l]) return l;
        budget -= h[l];
    }
    return none;
}

// Rounds to the nearest count: 150 pixels at 0.005 give 0.75, which becomes a budget of 1.
uint64_t Budget(double pixels, double fraction) { return uint64_t(pixels * fraction + 0.5); }

// Pulls an equal pair one level apart: 0 and 0 become 0 and 1, while 255 and 255 become 254 and
// 255. Crossed pairs are left alone, so callers that can get them need their own test.
void Separate(int64_t &black, int64_t &white) {
    if (black != white) return;
    if (black == 0)
        white = 1;
    else
        --black;
}

// The test is written as a negation so that NaN, which fails both comparisons, is refused too.
bool BadFraction(double f) { return !(f >= 0.0 && f <= 0.5); }

// Red goes to the lowest byte, the layout IL_StretchRange unpacks with shifts of 8 * k. Levels 10,
// 20, 30 give 0x1E140A. Clamping keeps an out-of-range level from spilling into its neighbour's
// byte.
uint32_t Pack8(const int64_t v[3]) {
    return uint32_t(std::clamp<int64_t>(v[0], 0, 255)) | uint32_t(std::clamp<int64_t>(v[1], 0, 255)) << 8 |
           uint32_t(std::clamp<int64_t>(v[2], 0, 255)) << 16;
}
// The same layout with 16-bit fields, as IL_StretchRange16 reads it; the top 16 bits stay 0.
uint64_t Pack16(const int64_t v[3]) {
    return uint64_t(std::clamp<int64_t>(v[0], 0, 65535)) | uint64_t(std::clamp<int64_t>(v[1], 0, 65535)) << 16 |
           uint64_t(std::clamp<int64_t>(v[2], 0, 65535)) << 32;
}
uint32_t Same8(int64_t v) {
    const int64_t t[3] = {v, v, v};
    return Pack8(t);
}
uint64_t Same16(int64_t v) {
    const int64_t t[3] = {v, v, v};
    return Pack16(t);
}

// A levels record through the table a maker builds for the image's type.
template <class Make>
IL_IMAGE TableEntry(IL_IMAGE image, bool have_record, uint32_t tag, IL_PROGRESS_CALLBACK cb, void *user, Make make) {
    if (!Valid(image)) return nullptr;
    LutGuard g;
    // The order matters: a missing record stops the chain before make could use it, and the table
    // is set up for the image type before make fills it. Failures from here on pass the image to
    // FreeIfHanded, which an invalid image does not reach.
    if (!have_record || !IL_InitLUTForImage(image, &g.lut) || make(&g.lut) != 0) {
        FreeIfHanded(image);
        return nullptr;
    }
    return IL_ApplyLUTTable(image, &g.lut, tag, cb, user);
}

// Black and white of one 0.3 % histogram of 256 or 65,536 levels.
void DensityLevels(const uint32_t *h, int64_t levels, uint64_t cut, IL_LEVEL_ENTRY &e, uint32_t midpoint) {
    // These ends remain when no level passes the cut, as with an empty histogram.
    int64_t black = 0, white = levels - 1;
    uint64_t sum = 0;
    for (int64_t l = 0; l < levels; ++l)
        if ((sum += h[l]) > cut) {
            black = l;
            break;
        }
    // Both walks start from zero, so the cut applies to the dark and the light end separately. A
    // level is taken only when the sum exceeds the cut; with a cut of 0 that is the outermost
    // occupied level.
    sum = 0;
    for (int64_t l = levels - 1; l >= 0; --l)
        if ((sum += h[l]) > cut) {
            white = l;
            break;
        }
    Separate(black, white);
    // The entry lists white first, then the midpoint, then black.
    e = {int32_t(white), midpoint, int32_t(black)};
}

// The stretch tables of one channel: 8-bit or 16-bit.
template <class S>
void StretchTable(S *t, int64_t levels, int64_t W, int64_t B) {
    const int64_t top = levels - 1;
    for (int64_t v = 0; v < levels; ++v) {
        int64_t r;
        // Black is tested first, so when W equals B that level goes to 0 and everything above it
        // to the top. The division is reached only for B < v < W, which keeps its divisor at 3 or
        // more. With B = 50 and W = 200 in 8 bits, v = 125 gives 75 * 255 / 151 = 126.7, stored as
        // 127.
        if (v <= B)
            r = 0;
        else if (v >= W)
            r = top;
        else
            r = int64_t(double(v - B) * double(top) / double(W + 1 - B) + 0.5);
        t[v] = S(std::clamp<int64_t>(r, 0, top));
    }
}

}  // namespace

IL_API IL_IMAGE IL_ApplyGamma(IL_IMAGE image, const IL_GAMMA_PARAM *param, uint32_t tag, IL_PROGRESS_CALLBACK cb,
                              void *user) {
    return TableEntry(image, param != nullptr, tag, cb, user, [&](IL_LUT *l) { return IL_MakeGammaLUT(param, l); });
}

IL_API IL_IMAGE IL_ApplyHistogram(IL_IMAGE image, const IL_LEVELS_RECORD *levels, uint32_t tag,
                                  IL_PROGRESS_CALLBACK cb, void *user) {
    return TableEntry(image, levels != nullptr, tag, cb, user,
                      [&](IL_LUT *l) { return IL_MakeHistogramLUT(levels, l); });
}

IL_API IL_IMAGE IL_AdaptiveDensity(IL_IMAGE image, const IL_LEVELS_RECORD *levels, uint32_t tag,
                                   IL_PROGRESS_CALLBACK cb, void *user) {
    return TableEntry(image, levels != nullptr, tag, cb, user, [&](IL_LUT *l) { return IL_MakeDensityLUT(levels, l); });
}

IL_API int IL_HistogramToLUT(IL_LEVELS_RECORD *levels, IL_IMAGE image, uint32_t white_clip, uint32_t black_clip) {
    if (!levels || !Valid(image)) return IL_ERR_PARAM;
    const int t = Type(image);
    if (t != IL_TYPE_GRAY8 && t != IL_TYPE_RGB24 && t != IL_TYPE_GRAY16 && t != IL_TYPE_RGB48) return IL_ERR_MEMORY;
    const int K = IL_ChannelCount(image);
    const int64_t L = Wide(t) ? 65536 : 256;
    Block<uint32_t> hist(size_t(L) * K);
    if (!hist.p) return IL_ERR_FAIL;
    if (Wide(t))
        Count<uint16_t>(image, Whole(image), false, hist.p, size_t(L));
    else
        Count<uint8_t>(image, Whole(image), false, hist.p, size_t(L));
    // 64-bit products: a large page times a clip in per mille passes 2^32.
    const uint64_t N = uint64_t(Width(image)) * Height(image);
    // The clips are in per mille of the pixels of one channel: a clip of 5 on 1,000,000 pixels is
    // a cut of 5000.
    const uint64_t bcut = uint64_t(double(N * black_clip) / 1000.0 + 0.5);
    const uint64_t wcut = uint64_t(double(N * white_clip) / 1000.0 + 0.5);
    for (int k = 0; k < K; ++k) {
        const uint32_t *h = hist.p + size_t(k) * size_t(L);
        // The sum only has to reach the cut here, unlike in DensityLevels, so a cut of 0 stops at
        // level 0 even when that level is empty. L remains if the cut is larger than the pixel
        // count.
        int64_t black = L;
        uint64_t sum = 0;
        for (int64_t l = 0; l < L; ++l)
            if ((sum += h[l]) >= bcut) {
                black = l;
                break;
            }
        // The walk down ends at level 1, so white cannot become 0. On an all-black page with a
        // nonzero white cut nothing is found, and the pair is white 1, black 0.
        int64_t white = 1;
        sum = 0;
        for (int64_t l = L - 1; l >= 1; --l) {
            if ((sum += h[l]) < wcut) continue;
            // When both walks stop at the same level the pair is moved apart, towards the side
            // with more room. In 8 bits, both at 40 gives black 40 and white 41; both at 200 gives
            // black 199 and white 200.
            if (black < l)
                white = l;
            else if (l < L / 2)
                white = l + 1;
            else {
                white = l;
                black -= 1;
            }
            break;
        }
        // Gray levels go to entry 3, while colour fills entries 0 to 2 and gets a full-range entry
        // 3 below.
        levels->entry[K == 3 ? k : 3] = {int32_t(white), 50, int32_t(black)};
    }
    if (K == 3) levels->entry[3] = {int32_t(L - 1), 50, 0};
    return IL_OK;
}

IL_API void IL_AdaptiveDensityCurve(IL_IMAGE image, IL_LEVELS_RECORD *levels) {
    if (!Valid(image) || !levels) return;
    if (Type(image) == IL_TYPE_RGB48) {
        IL_AdaptiveDensityCurve48(image, levels);
        return;
    }
    const uint32_t w = Width(image), h = Height(image);
    // 0.3 % of the pixels, rounded down in 64 bits: 1000 x 1000 gives 3000, and pages under 334
    // pixels get a cut of 0.
    const uint64_t cut = uint64_t(h) * w * 3 / 1000;
    uint32_t hist[4][256] = {};
    if (Type(image) == IL_TYPE_RGB24) {
        const int r = Pos(image, 0), b = Pos(image, 2);
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t *p = Stored(image, y);
            for (uint32_t x = 0; x < w; ++x, p += 3) {
                ++hist[0][p[r]];
                ++hist[1][p[1]];
                ++hist[2][p[b]];
                // The weights add up to 100, so the gray value stays within 0 to 255 and can index
                // the table.
                ++hist[3][(30 * p[r] + 59 * p[1] + 11 * p[b]) / 100];
            }
        }
        for (int k = 0; k < 4; ++k) DensityLevels(hist[k], 256, cut, levels->entry[k], 50);
        return;
    }
    // Everything else as 8-bit gray, within the bytes a row holds.
    const size_t n = std::min<size_t>(w, image->block->stride);
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t *p = Stored(image, y);
        for (size_t x = 0; x < n; ++x) ++hist[3][p[x]];
    }
    DensityLevels(hist[3], 256, cut, levels->entry[3], 50);
}

IL_API void IL_AdaptiveDensityCurve48(IL_IMAGE image, IL_LEVELS_RECORD *levels) {
    if (!Valid(image) || !levels || Type(image) != IL_TYPE_RGB48) return;
    // Three tables of 65,536 counts take 786,432 bytes, which is too much to put on the stack
    // safely. If the block cannot be had, the record is left unchanged.
    Block<uint32_t> hist(size_t(3) * 65536);
    if (!hist.p) return;
    Count<uint16_t>(image, Whole(image), false, hist.p, 65536);
    const uint64_t cut = uint64_t(Height(image)) * Width(image) * 3 / 1000;
    for (int k = 0; k < 3; ++k) DensityLevels(hist.p + size_t(k) * 65536, 65536, cut, levels->entry[k], 12800);
}

IL_API int IL_AutoContrastStretch(IL_IMAGE image, IL_IMAGE *out, int strength) {
    if (BadArgs(image, out)) return IL_ERR_PARAM;
    const int t = Type(image);
    if (t != IL_TYPE_GRAY8 && t != IL_TYPE_RGB24 && t != IL_TYPE_RGB48) return IL_ERR_PARAM;
    // The record starts zeroed because the curve fills only part of it: gray writes entry 3,
    // 48-bit colour writes entries 0 to 2, and 24-bit colour writes all four.
    IL_LEVELS_RECORD rec{};
    IL_AdaptiveDensityCurve(image, &rec);
    LutGuard g;
    IL_InitLUTForImage(image, &g.lut);
    const int rc = IL_MakeStretchLUT(&rec, &g.lut, std::clamp(strength, 1, 10));
    if (rc != 0) return rc;
    IL_IMAGE r = IL_ApplyLUTTable(image, &g.lut, 0, nullptr, nullptr);
    if (!r) return IL_ERR_FAIL;
    *out = r;
    return IL_OK;
}

IL_API int IL_StretchRange(IL_IMAGE image, IL_IMAGE *out, uint32_t white, uint32_t black) {
    if (BadArgs(image, out) || (Type(image) != IL_TYPE_GRAY8 && Type(image) != IL_TYPE_RGB24)) return IL_ERR_PARAM;
    uint8_t t[3][256];
    // All three tables are built even for gray, so a gray caller should pass the same level in
    // each byte, as Same8 does.
    for (int k = 0; k < 3; ++k) StretchTable<uint8_t>(t[k], 256, (white >> (8 * k)) & 0xFF, (black >> (8 * k)) & 0xFF);
    IL_IMAGE copy = WholeCopy(image);
    // The output pointer is set only once the copy exists, so a failure leaves it as it was.
    if (!copy) return IL_ERR_FAIL;
    const uint8_t *const tp[3] = {t[0], t[1], t[2]};
    MapSamples8(copy, tp);
    *out = copy;
    return IL_OK;
}

IL_API int IL_StretchRange16(IL_IMAGE image, IL_IMAGE *out, uint64_t white, uint64_t black) {
    if (BadArgs(image, out) || !Wide(Type(image))) return IL_ERR_PARAM;
    Block<uint16_t> t0(65536), t1(65536), t2(65536);
    // One test covers the three tables; those that were allocated are released by their blocks on
    // return.
    if (!t0.p || !t1.p || !t2.p) return IL_ERR_FAIL;
    uint16_t *t[3] = {t0.p, t1.p, t2.p};
    for (int k = 0; k < 3; ++k)
        StretchTable<uint16_t>(t[k], 65536, int64_t((white >> (16 * k)) & 0xFFFF), int64_t((black >> (16 * k)) & 0xFFFF));
    IL_IMAGE copy = WholeCopy(image);
    if (!copy) return IL_ERR_FAIL;
    const uint16_t *const tp[3] = {t[0], t[1], t[2]};
    MapSamples16(copy, tp);
    *out = copy;
    return IL_OK;
}

IL_API int IL_AutoLevelPerChannel(IL_IMAGE image, IL_IMAGE *out) {
    if (BadArgs(image, out) || (Type(image) != IL_TYPE_GRAY8 && Type(image) != IL_TYPE_RGB24)) return IL_ERR_PARAM;
    const int K = IL_ChannelCount(image);
    uint32_t hist[3 * 256] = {};
    Count<uint8_t>(image, Whole(image), false, hist, 256);
    const double N = double(uint64_t(Width(image)) * Height(image));
    // A level counts as plausible with more than 0.02 % and at most 10 % of the pixels. On
    // 1,000,000 pixels that is 201 to 100,000, so stray specks and a large even background are
    // both passed over as end points.
    const uint64_t lower = uint64_t(0.0002 * N + 0.5), upper = uint64_t(0.1 * N + 0.5);
    // A channel without a plausible level keeps these full-range ends.
    int64_t W[3] = {255, 255, 255}, B[3] = {0, 0, 0};
    for (int k = 0; k < K; ++k) {
        const uint32_t *h = hist + 256 * k;
        auto plausible = [&](int l) { return h[l] > lower && h[l] <= upper; };
        for (int l = 0; l < 256; ++l)
            if (plausible(l)) {
                B[k] = l;
                break;
            }
        for (int l = 255; l >= 0; --l)
            if (plausible(l)) {
                W[k] = l;
                break;
            }
        Separate(B[k], W[k]);
    }
    // A gray image has measured only channel 0, and its pair is repeated so that all three packed
    // fields agree.
    if (K == 1) W[1] = W[2] = W[0], B[1] = B[2] = B[0];
    return IL_StretchRange(image, out, Pack8(W), Pack8(B));
}

namespace {

// Chooses what PooledLevels does with the pair it found: nothing, leaving 8-bit pages with a high
// black level alone, or widening pairs that lie close to either end.
enum class Adjust { None, Clip, Rect };

// Gives the caller an image of its own even when there is nothing to change, so success has the
// same meaning on every path.
int PlainCopy(IL_IMAGE image, IL_IMAGE *out) {
    IL_IMAGE copy = WholeCopy(image);
    if (!copy) return IL_ERR_FAIL;
    *out = copy;
    return IL_OK;
}

// One pooled histogram of every sample in the area; one pair for all channels.
int PooledLevels(IL_IMAGE image, IL_IMAGE *out, const Area &a, double clip, Adjust adjust) {
    const int K = IL_ChannelCount(image);
    const bool wide = Wide(Type(image));
    const int64_t L = wide ? 65536 : 256;
    Block<uint32_t> hist{size_t(L)};
    if (!hist.p) return IL_ERR_FAIL;
    if (wide)
        Count<uint16_t>(image, a, true, hist.p, size_t(L));
    else
        Count<uint8_t>(image, a, true, hist.p, size_t(L));
    // The histogram holds samples, not pixels, so the budget is scaled by the channel count: 1000
    // RGB pixels at 0.01 allow 30 samples at each end.
    const uint64_t budget = Budget(double(K) * clip * double(a.Pixels()), 1.0);
    // The walk stops at L - 2, so the top level itself is not taken as black.
    int64_t black = WalkUp(hist.p, 0, L - 2, budget, 0);
    int64_t white = WalkDown(hist.p, L - 1, 0, budget, wide ? 0 : 255);
    // A black level above 150 means the page has almost no dark samples, and stretching would
    // drive that light level down to 0.
    if (adjust == Adjust::Clip && !wide && black > 150) return PlainCopy(image, out);
    if (adjust == Adjust::Rect) {
        const int64_t s = black + white;
        if (!wide) {
            // A pair near the dark end gets a higher white: 5 and 20 sum to 25, so white becomes
            // 250. A pair near the light end gets a lower black: 230 and 250 sum to 480, so black
            // becomes 20.
            if (s < 30)
                white = s + 225;
            else if (s > 460)
                black = s - 460;
        } else {
            if (s <= 7679)
                white = ((s - 7681) % 65536 + 65536) % 65536;
            else if (s > 117760)
                black = s - 117760;
        }
    }
    // A one-level page (or crossed levels) has no range to stretch: it stays as it is.
    if (white <= black) return PlainCopy(image, out);
    if (wide) return IL_StretchRange16(image, out, Same16(white), Same16(black));
    return IL_StretchRange(image, out, Same8(white), Same8(black));
}

// Sets what the clip fraction is taken of: all pixels of the area, or only those not at level 0 or
// 255.
enum class Budgeting { Whole, Inner };

// One histogram and one pair per channel.
int ChannelLevels(IL_IMAGE image, IL_IMAGE *out, const Area &a, double clip, Budgeting how, bool tie_rule) {
    const int K = IL_ChannelCount(image);
    const bool wide = Wide(Type(image));
    const int64_t L = wide ? 65536 : 256;
    Block<uint32_t> hist(size_t(L) * 3);
    if (!hist.p) return IL_ERR_FAIL;
    if (wide)
        Count<uint16_t>(image, a, false, hist.p, size_t(L));
    else
        Count<uint8_t>(image, a, false, hist.p, size_t(L));
    int64_t W[3], B[3];
    bool flat = true;
    // Three pairs are made for gray as well, each read from table 0, so the packed levels agree in
    // every field.
    for (int k = 0; k < 3; ++k) {
        const uint32_t *h = hist.p + size_t(K == 3 ? k : 0) * size_t(L);
        if (how == Budgeting::Inner) {
            // The fixed 255 ties this branch to 8-bit images, and the entry point that asks for it
            // admits no others. With 1000 pixels, 300 at 0 and 500 at 255, a clip of 0.05 is taken
            // of 200 and gives a budget of 10 instead of 50.
            const double inner = double(a.Pixels()) - double(h[0]) - double(h[255]);
            const uint64_t budget = Budget(inner, clip);
            // The walks start one level inside the ends but may run to the opposite one. A page of
            // pure black and white thus gets B = 255 and W = 0, which counts as flat and is copied
            // unchanged.
            B[k] = WalkUp(h, 1, 255, budget, 0);
            W[k] = WalkDown(h, 254, 0, budget, 255);
        } else {
            const uint64_t budget = Budget(double(a.Pixels()), clip);
            B[k] = WalkUp(h, 0, L - 1, budget, 0);
            // A fallback of 0 cannot lie above black, so a channel whose white walk fails then
            // counts as flat.
            W[k] = WalkDown(h, L - 1, 0, budget, wide ? 0 : (tie_rule ? 255 : 0));
        }
        // This has to come before Separate, which would give a one-level channel an apparent
        // range. The page is left alone only if all channels are flat; otherwise a flat one is
        // stretched along with the rest.
        flat = flat && W[k] <= B[k];
        if (tie_rule) Separate(B[k], W[k]);
    }
    // Every channel at one level: nothing to stretch, the page stays as it is.
    if (flat) return PlainCopy(image, out);
    if (wide) return IL_StretchRange16(image, out, Pack16(W), Pack16(B));
    return IL_StretchRange(image, out, Pack8(W), Pack8(B));
}

bool Levelled(int t) { return t == IL_TYPE_GRAY8 || t == IL_TYPE_RGB24 || Wide(t); }

}  // namespace

IL_API int IL_AutoLevelClip(IL_IMAGE image, IL_IMAGE *out, double clip) {
    if (BadArgs(image, out) || BadFraction(clip) || !Levelled(Type(image))) return IL_ERR_PARAM;
    // The 16-bit entry repeats the argument checks because it can also be called directly.
    if (Wide(Type(image))) return IL_AutoLevelClip16(image, out, clip);
    return PooledLevels(image, out, Whole(image), clip, Adjust::Clip);
}

IL_API int IL_AutoLevelClip16(IL_IMAGE image, IL_IMAGE *out, double clip) {
    if (BadArgs(image, out) || BadFraction(clip) || !Wide(Type(image))) return IL_ERR_PARAM;
    return PooledLevels(image, out, Whole(image), clip, Adjust::None);
}

IL_API int IL_AutoLevelClipRect(IL_IMAGE image, IL_IMAGE *out, uint64_t p0, uint64_t p1, double clip) {
    Area a;
    if (BadArgs(image, out) || BadFraction(clip) || !Levelled(Type(image)) || !AreaOf(image, p0, p1, a))
        return IL_ERR_PARAM;
    if (Wide(Type(image))) return IL_AutoLevelClipRect16(image, out, p0, p1, clip);
    // The rectangle only supplies the histogram; the levels found in it are applied to the whole
    // image.
    return PooledLevels(image, out, a, clip, Adjust::Rect);
}

IL_API int IL_AutoLevelClipRect16(IL_IMAGE image, IL_IMAGE *out, uint64_t p0, uint64_t p1, double clip) {
    Area a;
    if (BadArgs(image, out) || BadFraction(clip) || !Wide(Type(image)) || !AreaOf(image, p0, p1, a))
        return IL_ERR_PARAM;
    return PooledLevels(image, out, a, clip, Adjust::Rect);
}

IL_API int IL_AutoLevelClipPerChannel(IL_IMAGE image, IL_IMAGE *out, int32_t mode, uint32_t, void *, uint32_t,
                                      double clip) {
    // Mode 1 is passed on before any check, as the inner variant makes its own. That variant takes
    // 8-bit types only, so a 16-bit image with mode 1 is refused although other modes accept it.
    if (mode == 1) return IL_AutoLevelClipPerChannelInner(image, out, clip);
    if (BadArgs(image, out) || BadFraction(clip) || !Levelled(Type(image))) return IL_ERR_PARAM;
    if (Wide(Type(image))) return IL_AutoLevelClipPerChannel16(image, out, clip);
    return ChannelLevels(image, out, Whole(image), clip, Budgeting::Whole, true);
}

IL_API int IL_AutoLevelClipPerChannelInner(IL_IMAGE image, IL_IMAGE *out, double clip) {
    if (BadArgs(image, out) || BadFraction(clip) || (Type(image) != IL_TYPE_GRAY8 && Type(image) != IL_TYPE_RGB24))
        return IL_ERR_PARAM;
    return ChannelLevels(image, out, Whole(image), clip, Budgeting::Inner, true);
}

IL_API int IL_AutoLevelClipPerChannel16(IL_IMAGE image, IL_IMAGE *out, double clip) {
    if (BadArgs(image, out) || BadFraction(clip) || !Wide(Type(image))) return IL_ERR_PARAM;
    // Without the tie rule an equal pair stays equal, and for such a channel StretchTable becomes
    // a threshold: that level and those below go to 0, the rest to the top.
    return ChannelLevels(image, out, Whole(image), clip, Budgeting::Whole, false);
}

IL_API int IL_AutoLevelClipPerChannelRect(IL_IMAGE image, IL_IMAGE *out, uint64_t p0, uint64_t p1, double clip) {
    Area a;
    if (BadArgs(image, out) || BadFraction(clip) || !Levelled(Type(image)) || !AreaOf(image, p0, p1, a))
        return IL_ERR_PARAM;
    if (Wide(Type(image))) return IL_AutoLevelClipPerChannelRect16(image, out, p0, p1, clip);
    // The rectangle variant works without the tie rule in 8 bits too, unlike
    // IL_AutoLevelClipPerChannel, so the two can differ on a one-level channel even when the
    // rectangle covers the page.
    return ChannelLevels(image, out, a, clip, Budgeting::Whole, false);
}

IL_API int IL_AutoLevelClipPerChannelRect16(IL_IMAGE image, IL_IMAGE *out, uint64_t p0, uint64_t p1, double clip) {
    Area a;
    if (BadArgs(image, out) || BadFraction(clip) || !Wide(Type(image)) || !AreaOf(image, p0, p1, a))
        return IL_ERR_PARAM;
    return ChannelLevels(image, out, a, clip, Budgeting::Whole, false);
}
