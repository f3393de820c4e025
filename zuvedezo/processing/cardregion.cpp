// Card and photo regions: objects of a colour page in which dark pixels and
// pixels of a colour range together form sizeable shapes, returned as
// rectangles fitted to their dark pixels, with the binarised page.
//   IL_DetectCardRegions
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "processing/detect_internal.h"
#include "zuvedezo/il_analysis.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_threshold.h"

using namespace zdetect;

namespace {

// Owns the three arrays of one labelling. Label 0 in the map is background, and rects and counts
// are read from entry 1 to entry n, so tables indexed by label need n + 1 entries.
struct Labels {
    uint32_t *map = nullptr;
    IL_RECT *rects = nullptr;
    int32_t *counts = nullptr;
    int32_t n = 0;
    ~Labels() { IL_FreeComponentLabels(&map, &rects, &counts); }
    // Frees the previous result first, so one object can label several images in turn. The
    // labeller's error code is passed through.
    int Of(IL_IMAGE img) {
        IL_FreeComponentLabels(&map, &rects, &counts);
        return IL_LabelConnectedComponents(img, &map, &rects, &counts, &n);
    }
};

// Here y counts rows as stored and x is a byte offset, so this suits images with one byte per
// pixel.
inline uint8_t &At(IL_IMAGE img, int x, int y) { return StoredRow(img, uint32_t(y))[x]; }

// Dark runs of at least `len` pixels that end at a light pixel become light.
void EraseLines(IL_IMAGE g, int len) {
    const int W = int(Width(g)), H = int(Height(g));
    // Both passes read runs from this untouched copy. Otherwise a horizontal line erased first
    // would cut the vertical lines crossing it into shorter runs that might miss the length limit.
    Image orig(zproc::CopyOf(g));
    if (!orig) return;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W;) {
            if (At(orig.get(), x, y)) {
                ++x;
                continue;
            }
            int e = x;
            while (e < W && !At(orig.get(), e, y)) ++e;
            // With len 5, a run over columns 2 to 8 followed by a light pixel has e = 9 and length
            // 7, so it is erased. A run that reaches the right edge has e == W and stays.
            if (e < W && e - x >= len)
                for (int i = x; i < e; ++i) At(g, i, y) = 255;
            x = e;
        }
    for (int x = 0; x < W; ++x)
        for (int y = 0; y < H;) {
            if (At(orig.get(), x, y)) {
                ++y;
                continue;
            }
            int e = y;
            while (e < H && !At(orig.get(), x, e)) ++e;
            if (e < H && e - y >= len)
                for (int i = y; i < e; ++i) At(g, x, i) = 255;
            y = e;
        }
}

// Sets the pixels of the listed objects of a labelled 8-bit image to 255.
void Clear(IL_IMAGE img, const Labels &lab, const std::vector<uint8_t> &drop) {
    // The label map has no row padding, so entry i belongs to column i % width of stored row i /
    // width. The image itself is addressed through its rows.
    const size_t n = size_t(Width(img)) * Height(img);
    for (size_t i = 0; i < n; ++i)
        if (lab.map[i] && drop[lab.map[i]]) At(img, int(i % Width(img)), int(i / Width(img))) = 255;
}

int Detect(IL_IMAGE image, IL_IMAGE *out, IL_RECT **rectsOut, int32_t *countOut, const IL_CARDREGION_PARAM &p) {
    Image page(Plain(image));
    if (!page) return IL_ERR_FAIL;
    const int W = int(Width(page.get())), H = int(Height(page.get()));
    // The colour selection below works on this filtered copy, while the gray page is made from the
    // unfiltered one.
    Image S(Cleared(IL_ApplyFilterKernel(page.get(), IL_KERNEL_NUMBER(2), 0, nullptr, nullptr)));
    if (!S) return IL_ERR_FAIL;
    IL_IMAGE g = nullptr;
    int rc = IL_ConvertToGray(page.get(), &g, 1);
    if (rc) return rc;
    Image G(g);
    if (!G) return IL_ERR_FAIL;
    uint8_t t = 0;
    if ((rc = IL_OtsuThresholdValue(G.get(), &t)) != 0) return rc;
    if ((rc = IL_ThresholdReplace(G.get(), t, 0, 255, 0)) != 0) return rc;
    // Copied before lines and border objects are removed, because the caller receives the page
    // with both still in it.
    Image binarised(zproc::CopyOf(G.get()));
    if (!binarised) return IL_ERR_FAIL;
    // The limit scales with resolution: 300 pixels per unit and a factor of 0.5 give a length of
    // 150. A factor of zero or less leaves lines alone.
    if (p.lineFactor > 0) EraseLines(G.get(), int(double(page->block->xres) * p.lineFactor + 0.5));
    Labels lg;
    if ((rc = lg.Of(G.get())) != 0) return rc;
    int32_t minPixels = p.minPixels;
    // With more than four objects the pixel minimum may rise to a share of the median size, where
    // objects of up to 9 pixels are left out. Counts 3, 7, 12, 40, 90 give f = 2 and l = 4, so the
    // median is 40, and a factor of 0.5 asks for at least 20 pixels. The caller's minimum still
    // holds if it is larger.
    if (lg.n > 4) {
        std::vector<int32_t> c(lg.counts + 1, lg.counts + 1 + lg.n);
        std::sort(c.begin(), c.end());
        const auto first = std::upper_bound(c.begin(), c.end(), 9);
        if (first != c.end()) {
            const size_t f = size_t(first - c.begin()), l = c.size() - 1;
            minPixels = std::max(minPixels, int32_t(double(c[(f + l) / 2]) * p.medianFactor));
        }
    }
    std::vector<uint8_t> drop(size_t(lg.n) + 1, 0);
    for (int32_t k = 1; k <= lg.n; ++k) {
        const IL_RECT &r = lg.rects[k];
        // Objects within three pixels of the page edge go as a whole. At W = 100 a right side of
        // 97 or more counts as touching.
        drop[size_t(k)] = r.left < 3 || r.top < 3 || r.right >= W - 3 || r.bottom >= H - 3;
    }
    Clear(G.get(), lg, drop);

    IL_COLOR_SELECT_PARAM sel = {};
    if (p.colorParam) {
        const auto *src = static_cast<const IL_COLOR_SELECT_PARAM *>(p.colorParam);
        // The copy length is the caller's own size field, held within the local record. Fields
        // beyond a shorter record stay zero.
        const int32_t n = std::clamp<int32_t>(src->size, 0, int32_t(sizeof sel));
        std::memcpy(&sel, src, size_t(n));
    }
    sel.size = 76;
    sel.form = 2;
    // The Otsu threshold becomes a lower limit on value, so t = 128 demands at least 0.5. A
    // caller's stricter lower limit and its upper limit survive; without a value range the upper
    // limit is 1.
    if (sel.use_value) {
        sel.value_low = std::max(sel.value_low, t / 256.0);
    } else {
        sel.value_low = t / 256.0;
        sel.value_high = 1.0;
        sel.use_value = 1;
    }
    IL_IMAGE m = nullptr;
    if ((rc = IL_ColorAdjustEx(S.get(), &m, &sel)) != 0) return rc;
    Image M(m);
    S.reset();
    Labels lm;
    if ((rc = lm.Of(M.get())) != 0) return rc;
    drop.assign(size_t(lm.n) + 1, 0);
    for (int32_t k = 1; k <= lm.n; ++k) {
        const IL_RECT &r = lm.rects[k];
        // Size limits apply to the colour shapes alone, but minPixels may have been raised above
        // from the sizes of the dark objects.
        drop[size_t(k)] = r.right - r.left < p.minWidth || r.bottom - r.top < p.minHeight || lm.counts[k] < minPixels;
    }
    Clear(M.get(), lm, drop);

    // A pixel is set to 0 if it is dark or of the selected colour. Labelling this union joins
    // strokes and colour areas that touch into one object, which neither image shows alone.
    Image U(zproc::NewGray8Like(G.get(), G->flags));
    if (!U) return IL_ERR_FAIL;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) At(U.get(), x, y) = (!At(G.get(), x, y) || !At(M.get(), x, y)) ? 0 : 255;
    Labels lu;
    if ((rc = lu.Of(U.get())) != 0) return rc;
    const size_t no = size_t(lu.n) + 1;
    std::vector<int64_t> dark(no, 0), colour(no, 0);
    // The box starts inverted so that the first colour pixel sets all four sides. An object
    // without colour keeps this box and must not reach the fitting step.
    std::vector<IL_RECT> cbox(no, IL_RECT{W, H, -1, -1});
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint32_t k = lu.map[size_t(y) * W + x];
            if (!k) continue;
            // A pixel that is both dark and coloured adds to both counts.
            if (!At(G.get(), x, y)) ++dark[k];
            if (!At(M.get(), x, y)) {
                ++colour[k];
                IL_RECT &b = cbox[k];
                b.left = std::min(b.left, x), b.top = std::min(b.top, y);
                b.right = std::max(b.right, x), b.bottom = std::max(b.bottom, y);
            }
        }
    // Object k's dark pixel at (x, y).
    auto darkOf = [&](uint32_t k, int x, int y) { return lu.map[size_t(y) * W + x] == k && !At(G.get(), x, y); };
    auto colHas = [&](uint32_t k, int x, int t0, int b0) {
        for (int y = t0; y <= b0; ++y)
            if (darkOf(k, x, y)) return true;
        return false;
    };
    auto rowHas = [&](uint32_t k, int y, int l0, int r0) {
        for (int x = l0; x <= r0; ++x)
            if (darkOf(k, x, y)) return true;
        return false;
    };
    std::vector<IL_RECT> found;
    for (uint32_t k = 1; k < no; ++k) {
        // The separate test for no colour matters when minColorPixels is 0, since the box of such
        // an object was never set.
        if (!colour[k] || dark[k] < p.minDarkPixels || colour[k] < p.minColorPixels) continue;
        IL_RECT r = cbox[k];
        // The margins are added in 64 bits and then clamped to the page: left 20 with a margin of
        // 30 gives -10, which becomes 0.
        r.left = int(std::clamp<int64_t>(int64_t(r.left) - p.marginLeft, 0, W - 1));
        r.top = int(std::clamp<int64_t>(int64_t(r.top) - p.marginTop, 0, H - 1));
        r.right = int(std::clamp<int64_t>(int64_t(r.right) + p.marginRight, 0, W - 1));
        r.bottom = int(std::clamp<int64_t>(int64_t(r.bottom) + p.marginBottom, 0, H - 1));
        // Negative margins shrink the box and can turn it inside out; such an object is dropped.
        if (r.right < r.left || r.bottom < r.top) continue;
        // Each side first moves outwards while the next column or row holds dark pixels of this
        // object, and moves inwards over empty ones if it could not grow. From left = 50, dark
        // columns 49 and 48 give 48; with 49 to 51 empty and 52 dark it becomes 52. Later sides
        // scan the span left by earlier ones, so the order left, right, top, bottom affects the
        // result.
        int s = r.left;
        while (r.left > 0 && colHas(k, r.left - 1, r.top, r.bottom)) --r.left;
        if (r.left == s)
            while (r.left < r.right && !colHas(k, r.left, r.top, r.bottom)) ++r.left;
        s = r.right;
        while (r.right < W - 1 && colHas(k, r.right + 1, r.top, r.bottom)) ++r.right;
        if (r.right == s)
            while (r.right > r.left && !colHas(k, r.right, r.top, r.bottom)) --r.right;
        s = r.top;
        while (r.top > 0 && rowHas(k, r.top - 1, r.left, r.right)) --r.top;
        if (r.top == s)
            while (r.top < r.bottom && !rowHas(k, r.top, r.left, r.right)) ++r.top;
        s = r.bottom;
        while (r.bottom < H - 1 && rowHas(k, r.bottom + 1, r.left, r.right)) ++r.bottom;
        if (r.bottom == s)
            while (r.bottom > r.top && !rowHas(k, r.bottom, r.left, r.right)) --r.bottom;
        found.push_back(r);
    }
    IL_IMAGE bin = zproc::PlainCopy(binarised.get(), image->flags & (IL_FLAG_PAD4 | IL_FLAG_BOTTOMUP));
    if (!bin) return IL_ERR_FAIL;
    // Ownership is taken before the allocation below, so a failed malloc releases the page too.
    Image binOut(bin);
    IL_RECT *arr = nullptr;
    // No regions is a success with a null array and a count of 0. The caller's three outputs are
    // written after the last possible failure, so an error leaves them unchanged.
    if (!found.empty()) {
        arr = static_cast<IL_RECT *>(std::malloc(found.size() * sizeof(IL_RECT)));
        if (!arr) return IL_ERR_FAIL;
        std::copy(found.begin(), found.end(), arr);
    }
    *rectsOut = arr;
    *countOut = int32_t(found.size());
    *out = binOut.release();
    return IL_OK;
}

}  // namespace

IL_API int IL_DetectCardRegions(IL_IMAGE image, IL_IMAGE *out, IL_RECT **rects, int32_t *count,
                                const IL_CARDREGION_PARAM *param) {
    if (!zproc::Valid(image) || !out || *out || !rects || *rects || !count || !param) return IL_ERR_PARAM;
    if (Type(image) != IL_TYPE_RGB24) return IL_ERR_UNSUPPORTED;
    IL_CARDREGION_PARAM p;
    // The size is capped before the cast to int, because a value above 0x7FFFFFFF would turn
    // negative.
    const int rc = IL_CopyVersionedRecord(&p, int(sizeof p), param, int(param->size > 0x7FFFFFFFu ? 0x7FFFFFFF : param->size),
                                          0, 40, int(sizeof p), 0x800000);
    if (rc) return rc;
    zproc::KeepInput keep(image);
    return Detect(image, out, rects, count, p);
}
