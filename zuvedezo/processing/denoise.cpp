/* Noise and speck removal.
 *
 *   IL_Denoise                         small dark specks (size at 100 dpi) repainted from their surroundings
 *   IL_RemoveSmallSpecks               the same with threshold and size from a record
 *   IL_ChromaSubsamplingDeviation(Rgb) neutralises colour fringes of nearly gray pixels
 *   IL_SigmaFilter                     edge-keeping sigma filter or iterated mean shift
 *   IL_DenoiseByKind                   the denoise chain of a kind number
 */
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "processing/denoise_internal.h"
#include "processing/label_runs.h"
#include "processing/proc_internal.h"
#include "processing/row_stripes.h"
#include "zuvedezo/il_threshold.h"

using namespace zproc;

bool zproc::OnlyBlackAndWhite(const IL_IMAGE_OBJECT *gray) {
    const uint32_t w = Width(gray);
    for (uint32_t y = 0; y < Height(gray); ++y) {
        const uint8_t *p = StoredRow(gray, y);
        uint8_t other = 0;
        // The sum is cut to 8 bits: 255 wraps to 0 and 0 gives 1, while 1 to 254 give 2 to 255 and
        // set the flag. The row is gathered without a branch and tested once at its end.
        for (uint32_t x = 0; x < w; ++x) other |= uint8_t(p[x] + 1) > 1;
        if (other) return false;
    }
    return true;
}

namespace {

// The local deviation mask of an image (gray or converted to gray).
IL_IMAGE ThresholdMask(IL_IMAGE img, uint32_t k, uint32_t radius) {
    // The callers go on using img after the mask is made, so it is held back from the threshold
    // call here.
    KeepInput keep(img);
    IL_IMAGE mask = nullptr;
    return IL_ThresholdRange(img, &mask, k, radius) == IL_OK ? mask : nullptr;
}

// Labels of the mask's marks (by runs of 0 bytes) and which of them are small.
struct Specks {
    // Borrowed, not owned: Row reads it after Find has returned, so the image has to outlive this
    // object and keep its runs of 0 unchanged.
    const IL_IMAGE_OBJECT *mask = nullptr;
    IL_RECT *rects = nullptr;
    int32_t n = 0;
    // Label of each run in raster order; Row finds its entry by counting runs, not by position.
    std::vector<uint32_t> runs;
    std::vector<char> small;
    ~Specks() { IL_FreeComponentLabels(nullptr, &rects, nullptr); }
    int Find(IL_IMAGE m, int size) {
        mask = m;
        int rc = LabelRuns(m, runs, &rects, nullptr, &n);
        if (rc) return rc;
        // Labels start at 1, hence the extra entry; entry 0 stays unset. With no marks at all the
        // loop doesn't touch rects. Both extents must be below size, so a long thin stroke is no
        // speck: at size 5 a box with differences of 4 and 4 is small, one with 4 and 5 is not.
        small.assign(size_t(n) + 1, 0);
        for (int32_t i = 1; i <= n; ++i)
            small[size_t(i)] = (rects[i].bottom - rects[i].top) < size && (rects[i].right - rects[i].left) < size;
        return 0;
    }
    // f(x) for every speck pixel of row y, left to right; `k` counts the runs
    // of the rows before (start at 0, rows in order).
    template <class F>
    void Row(uint32_t y, size_t &k, F f) const {
        // This walk has to cut the row into the same runs as the labelling did, since run and
        // label are matched by order alone. That is why k advances for large marks too, and why
        // leaving out a row would shift the labels of the rows after it. The end b of a run is
        // inclusive, so the search goes on at b + 1.
        const uint8_t *m = StoredRow(mask, y);
        const uint64_t readable = std::min<uint64_t>(Width(mask), mask->block->stride);
        for (uint64_t x = 0, a, b; NextZeroRun(m, readable, x, &a, &b); x = b + 1)
            if (small[runs[k++]])
                for (uint64_t c = a; c <= b; ++c) f(int(c));
    }
};

// Repaints speck pixels of `out` (K samples of type T a pixel) from the
// background neighbours of the mask, in raster order.
template <class T>
void Repaint(IL_IMAGE out, const IL_IMAGE_OBJECT *mask, const Specks &sp, int K) {
    // A speck pixel becomes the mean of those of its eight neighbours that are nonzero in the
    // mask. Pixels being repainted are 0 there and are not read as neighbours, so out can be
    // changed in place as long as the mask is a separate image.
    const int w = int(Width(out)), h = int(Height(out));
    size_t k = 0;
    for (int y = 0; y < h; ++y) {
        // Reset for each row. In a 3 by 3 speck the centre has no background neighbour and takes
        // the value its left neighbour has just got; such a pixel at the start of a row's specks
        // gets 0.
        T last[3] = {0, 0, 0};
        T *row = reinterpret_cast<T *>(StoredRow(out, uint32_t(y)));
        sp.Row(uint32_t(y), k, [&](int x) {
            for (int c = 0; c < K; ++c) {
                uint64_t sum = 0;
                int cnt = 0;
                for (int dy = -1; dy <= 1; ++dy) {
                    const int yy = y + dy;
                    if (yy < 0 || yy >= h) continue;
                    const uint8_t *m = StoredRow(mask, uint32_t(yy));
                    const T *o = reinterpret_cast<const T *>(StoredRow(out, uint32_t(yy)));
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int xx = x + dx;
                        if ((dx == 0 && dy == 0) || xx < 0 || xx >= w || m[xx] == 0) continue;
                        sum += o[size_t(xx) * K + c];
                        ++cnt;
                    }
                }
                // The mean is cut, not rounded: neighbours of 200 and 201 give 200.
                const T v = cnt ? T(sum / uint64_t(cnt)) : last[c];
                row[size_t(x) * K + c] = v;
                last[c] = v;
            }
        });
    }
}

// Repaint<uint8_t> of a gray image of only 0 and 255 that is its own mask,
// in place: a speck pixel turns 255 beside any white neighbour, else takes
// the row's last repainted value (0 at first). Every value is decided on the
// unchanged image, then written, as the copy would give them.
int RepaintTwoLevel(IL_IMAGE gray, int size) {
    Specks sp;
    if (int rc = sp.Find(gray, size)) return rc;
    const int w = int(Width(gray)), h = int(Height(gray));
    // Writes are collected and done at the end, because a pixel already turned 255 would count as
    // a white neighbour of the next one, and white would spread through the inside of a mark.
    std::vector<std::pair<uint8_t *, uint8_t>> paint;
    size_t k = 0;
    for (int y = 0; y < h; ++y) {
        uint8_t last = 0;
        uint8_t *row = StoredRow(gray, uint32_t(y));
        const uint8_t *above = y > 0 ? StoredRow(gray, uint32_t(y - 1)) : nullptr;
        const uint8_t *below = y + 1 < h ? StoredRow(gray, uint32_t(y + 1)) : nullptr;
        sp.Row(uint32_t(y), k, [&](int x) {
            bool white = false;
            // The rows above and below are null at the image's edges and skipped. The centre pixel
            // is left out by the test on row and x.
            for (const uint8_t *m : {above, static_cast<const uint8_t *>(row), below}) {
                if (!m) continue;
                for (int xx = std::max(0, x - 1); xx <= std::min(w - 1, x + 1); ++xx)
                    white |= m[xx] != 0 && (m != row || xx != x);
            }
            // A nonzero neighbour is 255 here, so the mean that Repaint would take is 255 as soon
            // as there is one.
            last = white ? 255 : last;
            paint.push_back({row + x, last});
        });
    }
    for (const auto &[at, v] : paint) *at = v;
    return IL_OK;
}

// Speck size in pixels of the image's resolution.
int ScaledSize(const IL_IMAGE_OBJECT *image, int size) {
    // The factor is a whole number: size 5 becomes 15 at 300 dpi, 10 at 299 dpi and stays 5 at 150
    // dpi. At 100 dpi and below the size is taken as it is.
    return image->block->xres > 100 ? int(int64_t(size) * (image->block->xres / 100)) : size;
}

// The mask comes from a 24-bit copy, but the repainting is done on the 16-bit samples of the page,
// so pixels outside the specks keep their full depth. size arrives already scaled by DenoiseBody
// and must not be scaled again.
int Denoise48(IL_IMAGE image, IL_IMAGE *out, int size, uint32_t first, uint32_t second) {
    // Row order is carried over with the other flags, so stored row y of the 24-bit copy shows the
    // same line as stored row y of the page.
    IL_CONVERT_OPTIONS opt = {image->flags & (IL_FLAG_PAD4 | kBgr | kBottomUp), nullptr};
    Image rgb(Cleared(IL_Convert(image, IL_TYPE_RGB24, &opt, 0, nullptr, nullptr)));
    if (!rgb) return IL_ERR_FAIL;
    Image mask(ThresholdMask(rgb.get(), first, second));
    if (!mask) return IL_ERR_FAIL;
    Specks sp;
    if (int rc = sp.Find(mask.get(), size)) return rc;
    Image res(CopyOf(image));
    if (!res) return IL_ERR_FAIL;
    Repaint<uint16_t>(res.get(), mask.get(), sp, 3);
    *out = res.release();
    return IL_OK;
}

// Picks the mask by type. 8-bit gray and 24-bit colour use the local deviation mask, or the image
// itself when it holds nothing but 0 and 255; 48-bit colour goes through Denoise48. Other types
// are turned to gray, and there a mark is a run of level 0, with no threshold involved.
int DenoiseBody(IL_IMAGE image, IL_IMAGE *out, int size, uint32_t first, uint32_t second) {
    const int t = Type(image);
    size = ScaledSize(image, size);
    if (t == IL_TYPE_RGB48) return Denoise48(image, out, size, first, second);
    if (t == IL_TYPE_GRAY8 || t == IL_TYPE_RGB24) {
        // With a weight above 0 every level lies below the window's mean, so
        // the deviation mask of a black-and-white gray image is that image.
        const bool own = t == IL_TYPE_GRAY8 && (first & 0xFF) != 0 && zproc::OnlyBlackAndWhite(image);
        if (own) {
            // RepaintTwoLevel writes in place, so it gets a copy and the caller's image stays as
            // it was.
            Image res(CopyOf(image));
            if (!res) return IL_ERR_MEMORY;
            if (int rc = RepaintTwoLevel(res.get(), size)) return rc;
            *out = res.release();
            return IL_OK;
        }
        Image mask(ThresholdMask(image, first, second));
        if (!mask) return IL_ERR_MEMORY;
        Specks sp;
        if (int rc = sp.Find(mask.get(), size)) return rc;
        Image res(CopyOf(image));
        if (!res) return IL_ERR_MEMORY;
        Repaint<uint8_t>(res.get(), mask.get(), sp, t == IL_TYPE_RGB24 ? 3 : 1);
        *out = res.release();
        return IL_OK;
    }
    Image gray(GrayCopy(image));
    if (!gray) return IL_ERR_MEMORY;
    // gray is about to be repainted while the runs are still being read, so the mask is a copy of
    // it.
    Image mask(CopyOf(gray.get()));
    if (!mask) return IL_ERR_MEMORY;
    Specks sp;
    if (int rc = sp.Find(mask.get(), size)) return rc;
    // A two-level page needs no mean: speck pixels are simply set to white before the conversion
    // back.
    if (t == IL_TYPE_BW) {
        size_t k = 0;
        for (uint32_t y = 0; y < Height(gray.get()); ++y) {
            uint8_t *r = StoredRow(gray.get(), y);
            sp.Row(y, k, [&](int x) { r[x] = 255; });
        }
        // Marks gray as handed over, so that the conversion takes it; release() then keeps the
        // Image from freeing it a second time. The options are filled before that, since gray is
        // empty afterwards.
        gray->flags |= kHandover;
        IL_CONVERT_OPTIONS opt = {gray->flags & (IL_FLAG_PAD4 | kBottomUp), nullptr};
        IL_IMAGE bw = Cleared(IL_Convert(gray.release(), IL_TYPE_BW, &opt, 0, nullptr, nullptr));
        if (!bw) return IL_ERR_MEMORY;
        *out = bw;
        return IL_OK;
    }
    Repaint<uint8_t>(gray.get(), mask.get(), sp, 1);
    *out = gray.release();
    return IL_OK;
}

}  // namespace

int zproc::DenoiseTwoLevelInPlace(IL_IMAGE gray, int size) {
    // Only the type is tested here. That the levels are 0 and 255 is up to the caller, who can ask
    // OnlyBlackAndWhite; another nonzero level would be treated as white.
    if (!Valid(gray) || Type(gray) != IL_TYPE_GRAY8) return IL_ERR_PARAM;
    return RepaintTwoLevel(gray, ScaledSize(gray, size));
}

IL_API int IL_Denoise(IL_IMAGE image, IL_IMAGE *out, int size, uint32_t first, uint32_t second) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    KeepInput keep(image);
    // The result is held until Consume has run, so the input is dealt with in the same way after
    // success and failure, and not before DenoiseBody has finished reading it.
    int rc = DenoiseBody(image, out, size, first, second);
    keep.Consume();
    return rc;
}

// Unlike IL_Denoise, this takes the speck size in pixels of the page, whatever its resolution. A
// two-level page is its own mask; other types use the deviation mask with the record's two
// threshold values.
IL_API int IL_RemoveSmallSpecks(IL_IMAGE image, IL_IMAGE *out, const IL_SPECK_PARAM *param) {
    if (!Valid(image) || !out || *out || !param) return IL_ERR_PARAM;
    KeepInput keep(image);
    const int t = Type(image);
    Image work, mask;
    if (t == IL_TYPE_BW) {
        work.reset(GrayCopy(image));
        if (!work) return IL_ERR_FAIL;
        mask.reset(CopyOf(work.get()));
        if (!mask) return IL_ERR_FAIL;
    } else {
        // 16-bit gray and 48-bit colour are worked on as 24-bit colour, and the result stays in
        // that type.
        if (t == IL_TYPE_GRAY16 || t == IL_TYPE_RGB48) {
            IL_CONVERT_OPTIONS opt = {image->flags & (IL_FLAG_PAD4 | kBgr | kBottomUp), nullptr};
            work.reset(Cleared(IL_Convert(image, IL_TYPE_RGB24, &opt, 0, nullptr, nullptr)));
        } else {
            work.reset(CopyOf(image));
        }
        if (!work) return IL_ERR_FAIL;
        if (Type(work.get()) == IL_TYPE_RGB16) return IL_ERR_FAIL;
        mask.reset(ThresholdMask(work.get(), param->byThresholdFirst, param->byThresholdSecond));
        if (!mask) return IL_ERR_FAIL;
    }
    Specks sp;
    if (int rc = sp.Find(mask.get(), param->nMaxSpeck + 0)) return rc;
    const int wt = Type(work.get());
    // Repaint addresses whole samples, which packed 4-bit pixels are not; such pages keep their
    // copied pixels.
    if (wt != IL_TYPE_GRAY4 && wt != IL_TYPE_PAL4) Repaint<uint8_t>(work.get(), mask.get(), sp, IL_PixelStride(wt));
    if (t == IL_TYPE_BW) {
        work->flags |= kHandover;
        IL_CONVERT_OPTIONS opt = {work->flags & (IL_FLAG_PAD4 | kBottomUp), nullptr};
        IL_IMAGE bw = Cleared(IL_Convert(work.release(), IL_TYPE_BW, &opt, 0, nullptr, nullptr));
        if (!bw) return IL_ERR_MEMORY;
        *out = bw;
        return IL_OK;
    }
    *out = work.release();
    return IL_OK;
}

IL_API int IL_ChromaSubsamplingDeviationRgb(IL_IMAGE image, IL_IMAGE *out) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    if (Type(image) != IL_TYPE_RGB24) return IL_ERR_UNSUPPORTED;
    IL_IMAGE res = CopyOf(image);
    if (!res) return IL_ERR_FAIL;
    const bool bgr = image->flags & kBgr;
    // Only red and blue change places with the channel order; green is in the middle either way.
    const int ri = bgr ? 2 : 0, bi = bgr ? 0 : 2;
    for (uint32_t y = 0; y < Height(res); ++y) {
        uint8_t *p = StoredRow(res, y);
        for (uint32_t x = 0; x < Width(res); ++x, p += 3) {
            const int R = p[ri], G = p[1], B = p[bi];
            const int dBG = std::abs(B - G), dGR = std::abs(G - R), dRB = std::abs(R - B);
            // A difference of 36 or more is taken as real colour and left alone. Of the rest, a
            // pixel is changed when one of its differences exceeds 10: the largest difference is
            // the sum of the other two, so below 36 they can't both reach 20, and the first branch
            // of the next test holds. Levels 100, 105, 103 stay.
            if (dBG >= 36 || dGR >= 36 || dRB >= 36) continue;
            bool change = (dBG > 10 || dGR > 10) ? (dBG < 20 || dGR < 20 || dRB < 20) : dRB > 10;
            if (!change) continue;
            // Gray with a slight lean to blue: 120, 110, 100 has the luminance 112 and becomes
            // 110, 112, 114. The limit matters for bright pixels, where 255 * 1.02 would not fit a
            // byte.
            const int Y = int(0.299 * R + 0.587 * G + 0.114 * B + 0.5);
            const int nr = std::min(255, int(Y * 0.98 + 0.5)), nb = std::min(255, int(Y * 1.02 + 0.5));
            p[ri] = uint8_t(nr);
            p[1] = uint8_t(Y);
            p[bi] = uint8_t(nb);
        }
    }
    *out = res;
    return IL_OK;
}

IL_API int IL_ChromaSubsamplingDeviation(IL_IMAGE image, IL_IMAGE *out, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                                         uintptr_t) {
    return IL_ChromaSubsamplingDeviationRgb(image, out);
}

namespace {

// L limits the squared distance between a neighbour and the current value. With one iteration a
// pixel becomes the mean of the similar pixels in its window. With more, the window moves to the
// mean position and the value to the mean value until both settle. Neighbours are read from image
// and results go to the copy, so the order of the pixels has no influence.
template <class T>
int Sigma(IL_IMAGE image, IL_IMAGE *out, uint32_t iters, int r, uint64_t L, uint64_t conv, int K,
          const volatile uint32_t *cancel) {
    Image res(CopyOf(image));
    if (!res) return IL_ERR_FAIL;
    const int w = int(Width(image)), h = int(Height(image));
    auto at = [&](int x, int y) { return reinterpret_cast<const T *>(StoredRow(image, uint32_t(y))) + size_t(x) * K; };
    auto dist = [&](const T *p, const uint64_t *c) {
        uint64_t d = 0;
        for (int k = 0; k < K; ++k) {
            // Signed, because the difference of two unsigned samples would wrap when the neighbour
            // is darker.
            int64_t e = int64_t(p[k]) - int64_t(c[k]);
            d += uint64_t(e * e);
        }
        return d;
    };
    for (int y = 0; y < h; ++y) {
        // Polled once a row; a cancelled run returns 1 with a null result.
        if (cancel && *cancel) {
            *out = nullptr;
            return 1;
        }
        T *d = reinterpret_cast<T *>(StoredRow(res.get(), uint32_t(y)));
        for (int x = 0; x < w; ++x) {
            uint64_t c[3] = {0, 0, 0};
            for (int k = 0; k < K; ++k) c[k] = at(x, y)[k];
            if (iters <= 1) {
                uint64_t sum[3] = {0, 0, 0};
                uint64_t n = 0;
                for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy)
                    for (int xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx) {
                        const T *p = at(xx, yy);
                        const uint64_t dd = dist(p, c);
                        // Gray accepts a distance equal to L, colour only one below it. The centre
                        // pixel is let in regardless for colour and has distance 0 for gray, so n
                        // is at least 1 in the division below. With L 400, a gray centre of 100
                        // and neighbours 110 and 200, 200 drops out and the mean is 105.
                        if (K == 1 ? dd > L : (dd >= L && !(xx == x && yy == y))) continue;
                        for (int k = 0; k < K; ++k) sum[k] += p[k];
                        ++n;
                    }
                for (int k = 0; k < K; ++k) d[size_t(x) * K + k] = T(double(sum[k]) / double(n) + 0.5);
                continue;
            }
            int px = x, py = y;
            for (uint32_t step = 1;; ++step) {
                uint64_t sum[3] = {0, 0, 0}, sx = 0, sy = 0, n = 0;
                for (int yy = std::max(0, py - r); yy <= std::min(h - 1, py + r); ++yy)
                    for (int xx = std::max(0, px - r); xx <= std::min(w - 1, px + r); ++xx) {
                        const T *p = at(xx, yy);
                        if (dist(p, c) > L) continue;
                        for (int k = 0; k < K; ++k) sum[k] += p[k];
                        sx += uint64_t(xx);
                        sy += uint64_t(yy);
                        ++n;
                    }
                if (n == 0) break;  // nothing qualifies: keep the current value
                // The next window is centred on the mean position of the accepted pixels, which
                // lies inside the image because they do.
                const int nx = int(double(sx) / n + 0.5), ny = int(double(sy) / n + 0.5);
                uint64_t nc[3];
                uint64_t dv = 0;
                for (int k = 0; k < K; ++k) {
                    nc[k] = uint64_t(double(sum[k]) / n + 0.5);
                    int64_t e = int64_t(nc[k]) - int64_t(c[k]);
                    dv += uint64_t(e * e);
                }
                const bool same = nx == px && ny == py;
                // Shift in pixels plus the squared change of the value: one pixel to the right and
                // 2 gray levels make 1 + 4 = 5. A window that stays in place ends the loop even if
                // the value still moved.
                const uint64_t move = uint64_t(std::abs(nx - px) + std::abs(ny - py)) + dv;
                for (int k = 0; k < K; ++k) c[k] = nc[k];
                px = nx;
                py = ny;
                if (same || move <= conv || step >= iters) break;
            }
            for (int k = 0; k < K; ++k) d[size_t(x) * K + k] = T(c[k]);
        }
    }
    // Freed after the last read of the source. A cancelled run has left before this and the image
    // remains with the caller.
    if (image->flags & kHandover) IL_FreeImage(image);
    *out = res.release();
    return IL_OK;
}

}  // namespace

IL_API int IL_SigmaFilter(IL_IMAGE image, IL_IMAGE *out, uint64_t first, uint64_t second, uintptr_t, uintptr_t,
                          uintptr_t, const volatile uint32_t *cancel) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    // Each word holds two settings: 0x0000000200000005 as first means 5 iterations with radius 2.
    // A zero half takes its default, and the radius is capped so that it fits an int.
    uint32_t iters = uint32_t(first), radius = uint32_t(first >> 32);
    uint32_t sigma = uint32_t(second), conv = uint32_t(second >> 32);
    if (!iters) iters = 1;
    if (!radius) radius = 1;
    if (!sigma) sigma = 100;
    if (!conv) conv = 1;
    const int r = int(std::min<uint32_t>(radius, 0x7FFF));
    switch (Type(image)) {
    case IL_TYPE_GRAY8: return Sigma<uint8_t>(image, out, iters, r, uint64_t(sigma) * sigma, conv, 1, cancel);
    // dist adds up three channels, so the limit is three times the gray one; 16-bit samples scale
    // sigma by 256 before squaring.
    case IL_TYPE_RGB24: return Sigma<uint8_t>(image, out, iters, r, uint64_t(sigma) * sigma * 3, conv, 3, cancel);
    case IL_TYPE_GRAY16: {
        const uint64_t s = uint64_t(sigma) * 256;
        return Sigma<uint16_t>(image, out, iters, r, s * s, conv, 1, cancel);
    }
    case IL_TYPE_RGB48: {
        const uint64_t s = uint64_t(sigma) * 256;
        return Sigma<uint16_t>(image, out, iters, r, s * s * 3, conv, 3, cancel);
    }
    default: return IL_ERR_UNSUPPORTED;
    }
}

IL_API int IL_DenoiseByKind(IL_IMAGE image, IL_IMAGE *out, int32_t kind, const IL_DENOISE_PARAM *param,
                            const int32_t *cancel) {
    if (!image || !out || *out || !param) return IL_ERR_PARAM;
    // Allocation failures thrown below must not leave the C interface; they come back as an error
    // code.
    try {
        switch (kind) {
            case 0: {
                // Packs the record in the layout IL_SigmaFilter takes apart: entry 0 in the low
                // half, entry 1 in the high half.
                const uint64_t window = (uint64_t(param->window[1]) << 32) | param->window[0];
                const uint64_t sigma = (uint64_t(param->sigma[1]) << 32) | param->sigma[0];
                return IL_SigmaFilter(image, out, window, sigma, 0, 0, 0,
                                      reinterpret_cast<const volatile uint32_t *>(cancel));
            }
            case 1:
            case 2: {
                if (!Valid(image)) return IL_ERR_PARAM;
                // Rows of context a stripe needs: the smoothing kernel's and the
                // median's radius and the sharpening's 1; for kind 2 the edges'
                // 1, the mask's 5, its dilation and the median.
                const uint32_t r = std::min<uint32_t>((image->block->xres + 100) / 200, 3);
                // Runs once per stripe. For kind 1 the code is kept in rc, so the intermediate
                // image is freed even when the second filter fails.
                auto chain = [kind, cancel](IL_IMAGE img, IL_IMAGE *res) {
                    if (kind == 2) return IL_FilterByKind(img, res, 0, 9, cancel);
                    IL_IMAGE mid = nullptr;
                    int rc = IL_FilterByKind(img, &mid, 0, 7, cancel);
                    if (rc == IL_OK) rc = IL_ApplyFilter(mid, res, 19);
                    IL_FreeImage(mid);
                    return rc;
                };
                // At 300 dpi that is 5 rows of context for kind 1 and 10 for kind 2. Fewer would
                // let the stripe borders show in the result, so a wider filter in the chain needs
                // a larger number here.
                return InStripes(image, out, kind == 1 ? 2 * r + 1 : 6 + 2 * r, chain);
            }
            case 3:
                if (!Valid(image)) return IL_ERR_PARAM;
                // The same radius without the cap: 1200 dpi gives 6.
                return IL_FilterByKind(image, out, int((image->block->xres + 100) / 200), 10, cancel);
            default: return IL_ERR_MEMORY;
        }
    } catch (...) {
        return IL_ERR_MEMORY;
    }
}
