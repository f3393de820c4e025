/* Red print: pages cleaned into pure red, black and white, and a gray page
 * that keeps the colours of its red regions.
 *
 *   IL_RedTypeEnhanceEx      classification, red count, filter chain, 1-bit when little red
 *   IL_CustRedTypeEnhance    classification and filter chain (customer slot 1)
 *   IL_CustGrayKeepRed       max-channel gray outside red regions (customer slot 0)
 *
 * Inside: thresholds, red-excess map, classification, majority, vertical
 * minimum and shaped mean filters, the HSV window test.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "analysis/preprocess_internal.h"
#include "zuvedezo/il_redtype.h"

using namespace zproc;
using zprep::Guarded;

namespace {

// Built once per image so that the pixel loops can pick channels by index. Green sits in the
// middle in both byte orders, so only red and blue swap.
struct Order {
    int r, g, b;  // byte positions of red, green and blue
    explicit Order(const IL_IMAGE_OBJECT *img) {
        const bool bgr = img->flags & kBgr;
        r = bgr ? 2 : 0;
        g = 1;
        b = bgr ? 0 : 2;
    }
};

// Floor for the automatic red level only: a valley found at 12 is raised to 32, while a level
// given by the caller is used as it is.
constexpr uint8_t kNoiseExcess = 32;

// Red's lead over the stronger of the other two channels, 0 when red is not strictly the largest.
// For (200, 50, 80) it is min(150, 120) = 120, so the result fits a byte.
inline int Excess(int R, int G, int B) { return (R > G && R > B) ? std::min(R - G, R - B) : 0; }

// Fractions outside 0..1 are taken at the nearest end, never wrapped.
uint8_t LevelByte(double f) {
    // Written as a negated test so that NaN also lands here. The 0 returned tells
    // RedTypeThresholds to find the level itself.
    if (!(f > 0)) return 0;
    if (f >= 1) return 255;
    // Rounds to nearest: 0.5 gives 127.5 + 0.5 = 128. A positive fraction below about 0.002 still
    // rounds to 0 and so also means automatic.
    return uint8_t(std::trunc(255 * f + 0.5));
}

int RedExcessMap(IL_IMAGE image, IL_IMAGE *out) {
    if (!out || *out) return IL_ERR_PARAM;
    if (Type(image) != IL_TYPE_RGB24) return IL_ERR_UNSUPPORTED;
    // Both images are walked by stored row number, so the map takes over the row-order flag.
    // Otherwise row y of the map could belong to a different page row.
    Image map(NewGray8Like(image, image->flags & (IL_FLAG_PAD4 | kBottomUp)));
    if (!map) return IL_ERR_FAIL;
    const Order o(image);
    for (uint32_t y = 0; y < Height(image); ++y) {
        const uint8_t *s = StoredRow(image, y);
        uint8_t *d = StoredRow(map.get(), y);
        for (uint32_t x = 0; x < Width(image); ++x, s += 3) d[x] = uint8_t(Excess(s[o.r], s[o.g], s[o.b]));
    }
    *out = map.release();
    return IL_OK;
}

// Red and dark byte levels. A red level that cannot be found automatically
// (a page with no red has no second mode) is 128, as for the customer slot:
// the page is still cleaned. A valley inside the paper's colour noise is no
// red print: the level stays above it.
int RedTypeThresholds(IL_IMAGE image, double red_level, double dark_level, uint8_t *red_out, uint8_t *dark_out) {
    uint8_t red = LevelByte(red_level), dark = LevelByte(dark_level);
    int rc = IL_OK;
    if (red == 0) {
        IL_IMAGE raw = nullptr;
        const int mrc = RedExcessMap(image, &raw);
        Image map(raw);
        if (!map) return IL_ERR_FAIL;
        red = 128;
        if (mrc != IL_OK) {
            rc = mrc;
        } else {
            uint8_t t = 128;
            // t counts only when the search succeeds. A failed search leaves red at 128 and rc
            // untouched, so the callers do not see it as an error.
            if (IL_IntermodesThresholdValue(map.get(), &t) == IL_OK) red = std::max(t, kNoiseExcess);
        }
    }
    if (dark == 0) {
        uint8_t t = 128;
        const int orc = IL_OtsuThresholdValue(image, &t);
        if (orc == IL_OK) {
            // The dark level is capped at 128: an Otsu value of 190 becomes 128, one of 90 stays.
            dark = std::min<uint8_t>(t, 128);
        } else {
            dark = 128;
            // The failure is reported, yet both levels are still written below. RedTypeEnhance
            // stops on this code, CustRedTypeEnhance can go on with the 128.
            rc = orc;
        }
    }
    *red_out = red;
    *dark_out = dark;
    return rc;
}

// One stored row classified in place; returns the pixels made pure red.
uint64_t ClassifyRow(uint8_t *p, uint32_t W, const Order &o, uint8_t red, uint8_t dark) {
    uint64_t n = 0;
    for (uint32_t x = 0; x < W; ++x, p += 3) {
        const int R = p[o.r], G = p[o.g], B = p[o.b];
        uint8_t v;
        // The lead must exceed the level, not just reach it: at level 100, (200, 50, 80) leads by
        // 120 and turns pure red, while a lead of exactly 100 does not. Level 0 switches red off.
        if (R > std::max(G, B) && red != 0 && red < Excess(R, G, B)) {
            p[o.r] = 255;
            p[o.g] = p[o.b] = 0;
            ++n;
            continue;
        }
        // With a red level in use, darkness is judged by the red channel alone, so faint red goes
        // white instead of black. With red 100 and dark 128, (180, 90, 90) leads by 90 only and
        // has R = 180, hence white, though its mean of 120 is below the dark level. Without a red
        // level the rounded mean decides, and a mean equal to dark is black.
        if (red != 0)
            v = R < dark ? 0 : 255;
        else
            v = int(std::trunc((R + G + B) / 3.0 + 0.5)) <= dark ? 0 : 255;
        p[0] = p[1] = p[2] = v;
    }
    return n;
}

// In place; returns the number of pixels made pure red.
uint64_t Classify(IL_IMAGE img, uint8_t red, uint8_t dark) {
    const Order o(img);
    uint64_t n = 0;
    for (uint32_t y = 0; y < Height(img); ++y) n += ClassifyRow(StoredRow(img, y), Width(img), o, red, dark);
    return n;
}

// Adds to *count without clearing it, so the caller must start it at 0. The classification
// overwrites pixels and therefore runs on a copy, which becomes the output.
int ClassifyRedBlackWhite(IL_IMAGE image, uint8_t red, uint8_t dark, uint64_t *count, IL_IMAGE *out) {
    if (!image || !count || !out || *out) return IL_ERR_PARAM;
    Image copy(CopyOf(image));
    if (!copy) return IL_ERR_FAIL;
    *count += Classify(copy.get(), red, dark);
    *out = copy.release();
    return IL_OK;
}

// The values index the counters n[3] in RedMajorityFilter, so they must stay 0, 1 and 2.
enum Cls { kBlack, kWhite, kOther };

// On a classified page kOther means pure red, since (255, 0, 0) is neither all 0 nor all 255. One
// differing byte is enough to leave black or white.
inline Cls ClassOf(const uint8_t *p, int bpp) {
    bool black = true, white = true;
    for (int k = 0; k < bpp; ++k) {
        black &= p[k] == 0;
        white &= p[k] == 255;
    }
    return black ? kBlack : white ? kWhite : kOther;
}

// Gives each pixel the most frequent class in the square window around it. It reads the source and
// writes a separate image, so pixels already decided do not sway later ones. The window is counted
// afresh for each pixel, so the cost grows with the square of the radius.
int RedMajorityFilter(IL_IMAGE image, IL_IMAGE *out, uint32_t radius) {
    if (!out || *out) return IL_ERR_PARAM;
    if (Type(image) != IL_TYPE_RGB24) return IL_ERR_UNSUPPORTED;
    Image res(NewLike(image));
    if (!res) return IL_ERR_FAIL;
    std::memcpy(res->block->palette, image->block->palette, sizeof image->block->palette);
    const int W = int(Width(image)), H = int(Height(image));
    // Limiting the radius to the longer side keeps the conversion to int in range and changes
    // nothing, because such a window already covers the page.
    const int r = int(std::min<uint32_t>(radius, uint32_t(std::max(W, H))));
    for (int y = 0; y < H; ++y) {
        // The window is cut at the page edges: with r = 2 and H = 10, row 1 looks at rows 0 to 3.
        // Edge pixels thus vote with fewer neighbours.
        const int y0 = y - std::min(y, r), y1 = y + std::min(r, H - 1 - y);
        uint8_t *d = StoredRow(res.get(), uint32_t(y));
        for (int x = 0; x < W; ++x, d += 3) {
            const int x0 = x - std::min(x, r), x1 = x + std::min(r, W - 1 - x);
            int n[3] = {0, 0, 0};
            const uint8_t *last = nullptr;
            for (int yy = y0; yy <= y1; ++yy) {
                const uint8_t *s = StoredRow(image, uint32_t(yy)) + size_t(x0) * 3;
                for (int xx = x0; xx <= x1; ++xx, s += 3) {
                    const Cls c = ClassOf(s, 3);
                    ++n[c];
                    // Remembers the last coloured pixel in scan order. Its exact bytes become the
                    // output if colour wins.
                    if (c == kOther) last = s;
                }
            }
            // White wins a tie with black, and both win a tie with colour: 4 black, 4 red and 1
            // white give black. Colour is left only when it outnumbers the larger of the two, so
            // at least one such pixel was seen and last is set.
            if (n[kBlack] > n[kWhite] && n[kBlack] >= n[kOther])
                d[0] = d[1] = d[2] = 0;
            else if (n[kWhite] >= n[kBlack] && n[kWhite] >= n[kOther])
                d[0] = d[1] = d[2] = 255;
            else
                std::memcpy(d, last, 3);
        }
    }
    *out = res.release();
    return IL_OK;
}

// The last row and column have no pixel below or beside to compare with: they
// keep the source.
int VerticalMinFilter(IL_IMAGE image, IL_IMAGE *out) {
    if (!out || *out) return IL_ERR_PARAM;
    Image res(CopyOf(image));
    if (!res) return IL_ERR_FAIL;
    const uint32_t W = Width(image), H = Height(image);
    const size_t bpp = size_t(IL_ChannelCount(image));
    if (W >= 2)
        for (uint32_t y = 0; y + 1 < H; ++y) {
            // Each channel takes the lower value of the pixel and the one in the next stored row.
            // Reading from the source, not the result, limits the spread of dark to one row. Red
            // above black becomes black, red above white stays red.
            const uint8_t *s = StoredRow(image, y), *b = StoredRow(image, y + 1);
            uint8_t *d = StoredRow(res.get(), y);
            for (size_t i = 0; i < size_t(W - 1) * bpp; ++i) d[i] = std::min(s[i], b[i]);
        }
    *out = res.release();
    return IL_OK;
}

// The page worker's stage in one pass: IL_ApplyFilterKernel's cross mean
// (edge rows and columns kept, trunc(S / 5 + 0.5)) and the darker of it and
// the source, without the filtered image in between.
// Row d of the cross mean over rows a (above), c and b (below) of n bytes,
// the darker of it and c; the first and last pixel are c's.
void CrossMinRow(const uint8_t *a, const uint8_t *c, const uint8_t *b, uint8_t *d, size_t n) {
    std::memcpy(d, c, 3);
    std::memcpy(d + n - 3, c + n - 3, 3);
    // Neighbours three bytes away are the same channel of the adjacent pixels. The bounds keep c[i
    // - 3] and c[i + 3] inside the row.
    for (size_t i = 3; i + 3 < n; ++i) {
        const uint32_t S = uint32_t(a[i]) + b[i] + c[i - 3] + c[i] + c[i + 3];
        // (2 * S + 5) / 10 is trunc(S / 5 + 0.5) in integers: S = 1022 gives 204, S = 1023 gives
        // 205. The largest sum, 1275, gives 255, so the cast loses nothing.
        d[i] = std::min(uint8_t((2 * S + 5) / 10), c[i]);
    }
}

// Relies on the caller for 3-byte pixels and at least 3 rows and columns. The rows are averaged
// from the source, never from rows already smoothed.
int CrossMeanKeepDarker(IL_IMAGE image, IL_IMAGE *out) {
    Image res(NewLike(image));
    if (!res) return IL_ERR_FAIL;
    std::memcpy(res->block->palette, image->block->palette, sizeof image->block->palette);
    const uint32_t H = Height(image);
    const size_t n = size_t(Width(image)) * 3;
    std::memcpy(StoredRow(res.get(), 0), StoredRow(image, 0), n);
    std::memcpy(StoredRow(res.get(), H - 1), StoredRow(image, H - 1), n);
    for (uint32_t y = 1; y + 1 < H; ++y)
        CrossMinRow(StoredRow(image, y - 1), StoredRow(image, y), StoredRow(image, y + 1), StoredRow(res.get(), y), n);
    *out = res.release();
    return IL_OK;
}

// The page worker's whole chain (classification, cross mean keeping the
// darker) in one sweep over three classified rows: the same pixels as the
// stages one after another, without the classified page.
int ClassifyAndSmooth(IL_IMAGE image, uint8_t red, uint8_t dark, uint64_t *count, IL_IMAGE *out) {
    Image res(NewLike(image));
    if (!res) return IL_ERR_FAIL;
    std::memcpy(res->block->palette, image->block->palette, sizeof image->block->palette);
    const Order o(image);
    const uint32_t W = Width(image), H = Height(image);
    const size_t n = size_t(W) * 3;
    std::vector<uint8_t> ring(3 * n);
    // Three consecutive rows always fall into three different slots. Taking row 5 overwrites slot
    // 2, which held row 2, no longer needed once output row 4 is due.
    auto row = [&](uint32_t y) { return ring.data() + size_t(y % 3) * n; };
    auto take = [&](uint32_t y) {
        std::memcpy(row(y), StoredRow(image, y), n);
        *count += ClassifyRow(row(y), W, o, red, dark);
    };
    // The loop takes only row y + 1, so rows 0 and 1 must be in place first. Each row is taken
    // exactly once, which keeps the red count right.
    take(0);
    take(1);
    // Must come before the sweep, as taking row 3 reuses the slot of row 0.
    std::memcpy(StoredRow(res.get(), 0), row(0), n);
    for (uint32_t y = 1; y + 1 < H; ++y) {
        take(y + 1);
        CrossMinRow(row(y - 1), row(y), row(y + 1), StoredRow(res.get(), y), n);
    }
    // Row H - 1 was the last one taken, so its classified pixels are still in the ring.
    std::memcpy(StoredRow(res.get(), H - 1), row(H - 1), n);
    *out = res.release();
    return IL_OK;
}

int MeanFilterByShape(IL_IMAGE image, uint32_t shape, uint32_t keep_darker, IL_IMAGE *out) {
    // The direct path covers just this combination; other shapes, formats and smaller pages go
    // through the general kernel call below.
    if (shape == 1 && keep_darker == 1 && Type(image) == IL_TYPE_RGB24 && Width(image) >= 3 && Height(image) >= 3 &&
        !(image->flags & kHandover))
        return CrossMeanKeepDarker(image, out);
    IL_KERNEL k;
    std::memset(&k, 0, sizeof k);
    // The coefficient table is 5 wide even for 3x3 kernels, which fill its top-left corner: set(2,
    // 1) writes index 11.
    auto set = [&](int r, int c) { k.coeff[5 * r + c] = 1; };
    if (shape == 1) {
        set(0, 1), set(1, 0), set(1, 1), set(1, 2), set(2, 1);
    } else if (shape == 2) {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) set(r, c);
    } else {
        // Shape 3 is a diamond of 13 coefficients, those at most 2 steps from the centre. Any
        // other value reaching this branch sets all 25.
        k.sizeFlag = 1;
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 5; ++c)
                if (shape != 3 || std::abs(r - 2) + std::abs(c - 2) <= 2) set(r, c);
    }
    Image filtered(Cleared(IL_ApplyFilterKernel(image, &k, 0, nullptr, nullptr)));
    if (!filtered) return IL_ERR_MEMORY;
    // Only the value 1 asks for the combination with the source; any other value returns the plain
    // mean.
    if (keep_darker != 1) {
        *out = filtered.release();
        return IL_OK;
    }
    return IL_CombineImages(filtered.get(), image, out, 1);
}

// A stage whose field is 0 is skipped. The majority field is also the window radius and shape also
// selects the kernel; keep_darker matters only when shape is set.
struct Chain {
    uint32_t majority, vertical_min, shape, keep_darker;
};

// Takes the classified image as its starting copy (no second copy of the page).
int RedTypePostFilter(Image classified, const Chain &c, IL_IMAGE *out) {
    Image cur(std::move(classified));
    if (!cur) return IL_ERR_FAIL;
    // Takes ownership of the new image before looking at rc, so it is freed on failure too. The
    // current image is replaced only after success.
    auto stage = [&](int rc, IL_IMAGE next) {
        Image n(next);
        if (rc != IL_OK) return rc;
        if (!n) return int(IL_ERR_FAIL);
        cur = std::move(n);
        return int(IL_OK);
    };
    IL_IMAGE next = nullptr;
    if (c.majority) {
        const int rc = RedMajorityFilter(cur.get(), &next, c.majority);
        if (int e = stage(rc, next)) return e;
    }
    if (c.vertical_min) {
        // The filters refuse an output pointer that is not null, and next still holds the address
        // from the stage before.
        next = nullptr;
        const int rc = VerticalMinFilter(cur.get(), &next);
        if (int e = stage(rc, next)) return e;
    }
    if (c.shape) {
        next = nullptr;
        const int rc = MeanFilterByShape(cur.get(), c.shape, c.keep_darker, &next);
        if (int e = stage(rc, next)) return e;
    }
    *out = cur.release();
    return IL_OK;
}

bool IsHsvInRange(uint8_t r, uint8_t g, uint8_t b, double hlo, double hhi, double slo, double shi, double vlo,
                  double vhi) {
    double h = 0, s = 0, v = 0;
    if (IL_RGBToHSV256(r, g, b, &h, &s, &v) != 0) return false;
    // An upper end not above the lower one means a window running through the wrap of the hue
    // circle: with 0.94 and 0.05, hues 0.97 and 0.02 are inside and 0.5 is outside.
    const bool hue = hhi > hlo ? (hlo <= h && h <= hhi) : (h >= hlo || h <= hhi);
    return hue && slo <= s && s <= shi && vlo <= v && v <= vhi;
}

int RedTypeEnhance(IL_IMAGE image, IL_IMAGE *out, const IL_REDTYPE_PARAM *param, IL_REDTYPE_RESULT *result) {
    if (!Valid(image) || !out || *out || !param) return IL_ERR_PARAM;
    if (Type(image) != IL_TYPE_RGB24) return IL_ERR_UNSUPPORTED;
    KeepInput keep(image);
    uint8_t red = 0, dark = 0;
    // Any failure in finding the levels ends the call here, even though usable fallback levels may
    // have been written.
    if (int rc = RedTypeThresholds(image, param->dRedLevel, param->dDarkLevel, &red, &dark)) return rc;
    uint64_t count = 0;
    IL_IMAGE raw = nullptr;
    const Chain chain = {param->uiMajorityRadius, param->bVerticalMin, param->uiSmoothShape, param->bKeepDarker};
    bool few = false;
    auto tell_few = [&] {
        if (!result) return;
        const double pixels = double(uint32_t(Width(image) * Height(image)));
        // Compares in pixels per thousand, using the count from classification, before any filter:
        // 500 red pixels of 1,000,000 are 0.5, which is few for a minimum of 1. Without a result
        // structure few stays false.
        few = param->dMinRedPerMille > double(count) / (pixels / 1000.0);
        result->bFewRed = few ? 1 : 0;
    };
    Image filtered;
    if (!chain.majority && !chain.vertical_min && chain.shape == 1 && chain.keep_darker == 1 && Width(image) >= 3 &&
        Height(image) >= 3) {
        if (int rc = ClassifyAndSmooth(image, red, dark, &count, &raw)) return rc;
        filtered.reset(raw);
        tell_few();
    } else {
        int rc = ClassifyRedBlackWhite(image, red, dark, &count, &raw);
        Image classified(raw);
        if (rc != IL_OK) return rc;
        tell_few();
        // raw still points to the image that classified owns. The post filter leaves it unwritten
        // on failure, so without this reset filtered would take over an image already freed.
        raw = nullptr;
        rc = RedTypePostFilter(std::move(classified), chain, &raw);
        filtered.reset(raw);
        if (rc != IL_OK) return rc;
    }
    // The 1-bit version needs all three: a result structure, the caller's switch and little red.
    // Otherwise the filtered colour page is handed out.
    if (!result || param->bBilevelIfFewRed != 1 || !few) {
        *out = filtered.release();
        return IL_OK;
    }
    const IL_GRAY_PARAM fixed = {3, 128, 0};
    const IL_CONVERT_OPTIONS opt = {filtered->flags & ~kHandover, &fixed};
    IL_IMAGE bw = Cleared(IL_Convert(filtered.get(), IL_TYPE_BW, &opt, 0, nullptr, nullptr));
    if (!bw) return IL_ERR_MEMORY;
    *out = bw;
    return IL_OK;
}

int CustRedTypeEnhance(IL_IMAGE image, IL_IMAGE *out, const IL_CUST_REDTYPE_PARAM *param) {
    if (!Valid(image) || !out || *out || !param) return IL_ERR_PARAM;
    if (Type(image) != IL_TYPE_RGB24) return IL_ERR_UNSUPPORTED;
    KeepInput keep(image);
    uint8_t red = 0, dark = 0;
    // With a given red level, or any other error code, the call goes on: both levels have been
    // set, dark to 128 if its search failed.
    if (RedTypeThresholds(image, param->dRedLevel, param->dDarkLevel, &red, &dark) == IL_ERR_FAIL &&
        LevelByte(param->dRedLevel) == 0)
        return IL_ERR_FAIL;  // no map image at all
    Image cur(CopyOf(image));
    if (!cur) return IL_ERR_FAIL;
    Classify(cur.get(), red, dark);
    IL_IMAGE next = nullptr;
    if (param->uiMajorityRadius) {
        const int rc = RedMajorityFilter(cur.get(), &next, param->uiMajorityRadius);
        if (!next) return IL_ERR_FAIL;
        if (rc == IL_OK)
            cur.reset(next);
        else
            IL_FreeImage(next);  // an unfiltered page goes on
    }
    if (param->bVerticalMin) {
        next = nullptr;
        const int rc = VerticalMinFilter(cur.get(), &next);
        // Owning the image before the checks frees it on each early return.
        Image n(next);
        if (!n) return rc != IL_OK ? rc : int(IL_ERR_FAIL);
        if (rc != IL_OK) return rc;
        cur = std::move(n);
    }
    if (param->uiSmoothShape) {
        next = nullptr;
        const int rc = MeanFilterByShape(cur.get(), param->uiSmoothShape, param->bKeepDarker, &next);
        Image n(next);
        if (rc != IL_OK) return rc;
        if (!n) return IL_ERR_MEMORY;
        cur = std::move(n);
    }
    *out = cur.release();
    return IL_OK;
}

// The result image first serves as a marker plane: 255 for background, 128 for large red
// components, 64 for their rim. The last pass replaces each marker with a gray value or the source
// colour, so no second plane is needed.
int CustGrayKeepRed(IL_IMAGE image, IL_IMAGE *out) {
    if (!Valid(image) || !out || *out || Type(image) != IL_TYPE_RGB24) return IL_ERR_PARAM;
    KeepInput keep(image);
    const uint32_t W = Width(image), H = Height(image);
    const uint32_t layout = image->flags & (IL_FLAG_PAD4 | kBottomUp | kBgr);
    Image mask(NewGray8Like(image, layout));
    if (!mask) return IL_ERR_FAIL;
    const Order o(image);
    for (uint32_t y = 0; y < H; ++y) {
        const uint8_t *s = StoredRow(image, y);
        uint8_t *m = StoredRow(mask.get(), y);
        for (uint32_t x = 0; x < W; ++x, s += 3)
            m[x] = IsHsvInRange(s[o.r], s[o.g], s[o.b], 0.94, 0.05, 0.4, 1, 0.68, 1) ? 0 : 255;
    }
    Image res(NewLike(image));
    if (!res) return IL_ERR_FAIL;
    std::memcpy(res->block->palette, image->block->palette, sizeof image->block->palette);
    for (uint32_t y = 0; y < H; ++y) std::memset(StoredRow(res.get(), y), 255, size_t(W) * 3);
    {
        const uint32_t dpi = mask->block->xres;
        // Smallest pixel count a red component needs to be kept, scaled with resolution: 20 at 300
        // dpi, a fixed 10 below 100 dpi. Smaller specks turn gray with the rest.
        const int32_t T = dpi < 100 ? 10 : int32_t(dpi / 15);
        ComponentLabels labels;
        // If labelling fails nothing is marked, and the whole page comes out gray with IL_OK.
        if (labels.Label(mask.get()) == IL_OK) {
            for (uint32_t y = 0; y < H; ++y) {
                // The label map is packed, W entries a row without padding, and label 0 belongs to
                // no component.
                const uint32_t *l = labels.map + size_t(y) * W;
                uint8_t *d = StoredRow(res.get(), y);
                for (uint32_t x = 0; x < W; ++x)
                    if (l[x] && labels.counts[l[x]] >= T) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = 128;
            }
        }
    }
    mask.reset();
    if (H > 2 && W > 2)
        for (uint32_t y = 1; y + 1 < H; ++y)
            for (uint32_t x = 1; x + 1 < W; ++x) {
                // Only 128 spreads, never the 64 written during this scan, so the rim stays one
                // pixel wide. Marks on the outermost rows and columns do not spread, which keeps
                // the neighbour indices on the page.
                if (StoredRow(res.get(), y)[3 * x] != 128) continue;
                for (uint32_t yy = y - 1; yy <= y + 1; ++yy) {
                    uint8_t *d = StoredRow(res.get(), yy);
                    for (uint32_t xx = x - 1; xx <= x + 1; ++xx)
                        if (d[3 * xx] != 128) d[3 * xx] = d[3 * xx + 1] = d[3 * xx + 2] = 64;
                }
            }
    for (uint32_t y = 0; y < H; ++y) {
        const uint8_t *s = StoredRow(image, y);
        uint8_t *d = StoredRow(res.get(), y);
        for (uint32_t x = 0; x < W; ++x, s += 3, d += 3) {
            // The marker must be read before its pixel is overwritten. Background (200, 50, 80)
            // becomes gray 200, while both 128 and 64 bring back the source pixel. The maximum
            // does not depend on byte order, so Order is not needed here.
            if (d[0] == 255)
                d[0] = d[1] = d[2] = std::max({s[0], s[1], s[2]});
            else
                std::memcpy(d, s, 3);
        }
    }
    *out = res.release();
    return IL_OK;
}

}  // namespace

// *out must be null on entry and is set only on success. bFewRed, however, may already be written
// when a later stage fails.
IL_API int IL_RedTypeEnhanceEx(IL_IMAGE image, IL_IMAGE *out, const IL_REDTYPE_PARAM *param,
                               IL_REDTYPE_RESULT *result) {
    return Guarded([&] { return RedTypeEnhance(image, out, param, result); });
}

IL_API int IL_CustRedTypeEnhance(IL_IMAGE image, IL_IMAGE *out, const IL_CUST_REDTYPE_PARAM *param) {
    return Guarded([&] { return CustRedTypeEnhance(image, out, param); });
}

// A page that is not 24-bit RGB gives IL_ERR_PARAM here, where the two red type calls give
// IL_ERR_UNSUPPORTED.
IL_API int IL_CustGrayKeepRed(IL_IMAGE image, IL_IMAGE *out) {
    return Guarded([&] { return CustGrayKeepRed(image, out); });
}
