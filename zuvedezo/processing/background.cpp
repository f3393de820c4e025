/* Background removal.
 *
 *   IL_RemoveBackground     background pixels get one fill value
 *   IL_FlattenBackground    background pixels get the most frequent value of each byte
 *   IL_RemoveBackgroundEx   either of the two through a parameter record
 *   IL_KeepForeground       page painted with a colour, writing copied back with a margin
 *   IL_SegmentByComponents  small components dropped, background lifted by a tone curve
 *   IL_MaskedLocalMean      band where two local thresholds disagree filled from outside it
 */
#include <algorithm>
#include <cmath>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "processing/page_internal.h"
#include "processing/proc_internal.h"
#include "zuvedezo/il_page.h"
#include "zuvedezo/il_threshold.h"

using namespace zproc;
using zpage::Guarded;

namespace {

// Separates the writing on a page from its background with a threshold mask, then repaints one of
// the two. The helpers serve the first three entry points: CheckPaintable vets the call,
// PaintBackground asks BackgroundMask for a mask and writes fill bytes into a copy, and Finish
// decides whether the input is released. The remaining entry points build their own masks and work
// pixel by pixel on a private result. Throughout, the caller's output handle must be null on entry
// and is set only as the last step, so a failed call leaves it null.
bool BadArgs(const IL_IMAGE_OBJECT *img, IL_IMAGE *out) { return !Valid(img) || !out || *out; }

int BytesPerPixel(const IL_IMAGE_OBJECT *img) { return IL_BitsPerPixel(Type(img)) / 8; }

// The whole image copied without consuming it.
IL_IMAGE CopyKept(IL_IMAGE img) {
    KeepInput keep(img);
    return Cleared(IL_CopyRect(img, nullptr, 0, nullptr, nullptr));
}

// Converts a mask to 8-bit gray when it is not already.
int ToGrayMask(Image *mask) {
    if (Type(mask->get()) == IL_TYPE_GRAY8) return IL_OK;
    // The mask's own layout flags are passed on, because callers walk mask rows and image rows
    // side by side by stored row number.
    IL_CONVERT_OPTIONS opt = {(*mask)->flags & (IL_FLAG_PAD4 | kBgr | kBottomUp), nullptr};
    Image gray(Cleared(IL_Convert(mask->get(), IL_TYPE_GRAY8, &opt, 0, nullptr, nullptr)));
    // The old mask is replaced only after the conversion has succeeded.
    if (!gray) return IL_ERR_FAIL;
    *mask = std::move(gray);
    return IL_OK;
}

// Background mask (non-zero background): automatic global threshold or the
// adaptive mean-and-deviation threshold. Never releases the input.
int BackgroundMask(IL_IMAGE image, int level, int radius, int automatic, Image *mask) {
    KeepInput keep(image);
    IL_IMAGE m = nullptr;
    // Only the exact value 1 selects the automatic threshold; 0, 2 or -1 all use level and radius.
    // Those two are cut to their low 8 bits, so a level of 300 acts as 44.
    const int rc = automatic == 1 ? IL_AutoThreshold(image, &m)
                                  : IL_ThresholdRange(image, &m, uint32_t(level) & 0xFF, uint32_t(radius) & 0xFF);
    // Ownership is taken before rc is looked at, so a mask handed back along with an error is
    // still freed.
    mask->reset(m);
    if (rc) return rc;
    // A success code without an image counts as failure, since ToGrayMask dereferences the mask at
    // once.
    if (!m) return IL_ERR_FAIL;
    return ToGrayMask(mask);
}

// Fill bytes of a colour in the image's stored order.
std::vector<uint8_t> ColourBytes(const IL_IMAGE_OBJECT *img, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> c = (img->flags & kBgr) ? std::vector<uint8_t>{b, g, r} : std::vector<uint8_t>{r, g, b};
    // Fits the three bytes to the pixel size. One byte per pixel keeps only the first, which is
    // red, or blue when kBgr is set; a four-byte pixel repeats the third, giving r, g, b, b.
    c.resize(size_t(std::max(BytesPerPixel(img), 0)), c.back());
    return c;
}

// Most frequent value of each byte position (lowest on a tie).
std::vector<uint8_t> ModeBytes(const IL_IMAGE_OBJECT *img) {
    // Each byte position is counted on its own, so the result may be a colour that no pixel has:
    // the pixels (1,5), (1,6), (2,7) and (3,7) give 1 and 7.
    const int K = BytesPerPixel(img);
    std::vector<uint8_t> fill(size_t(std::max(K, 0)), 0);
    if (K <= 0) return fill;
    // Four sets of counts, taken in turn by the samples of a position, so that
    // runs of one value do not wait on their own last count; added up at the end.
    const size_t set = size_t(K) * 256;
    std::vector<uint64_t> hist(4 * set, 0);
    uint64_t *h0 = hist.data(), *h1 = h0 + set, *h2 = h1 + set, *h3 = h2 + set;
    const uint32_t w = Width(img);
    // Rows are fetched one at a time and only w pixels are read from each, so row padding never
    // enters the counts.
    for (uint32_t y = 0; y < Height(img); ++y) {
        const uint8_t *p = StoredRow(img, y);
        uint32_t x = 0;
        if (K == 1) {
            for (; x + 4 <= w; x += 4, p += 4) {
                ++h0[p[0]];
                ++h1[p[1]];
                ++h2[p[2]];
                ++h3[p[3]];
            }
        } else {
            // Each of the four sets takes one whole pixel, and the index k * 256 + value keeps the
            // byte positions apart within a set.
            for (; x + 4 <= w; x += 4)
                for (uint64_t *h : {h0, h1, h2, h3})
                    for (int k = 0; k < K; ++k) ++h[size_t(k) * 256 + *p++];
        }
        // The pixels left over from the groups of four go into the first set: a width of 10 leaves
        // 2.
        for (; x < w; ++x)
            for (int k = 0; k < K; ++k) ++h0[size_t(k) * 256 + *p++];
    }
    for (size_t i = 0; i < set; ++i) h0[i] += h1[i] + h2[i] + h3[i];
    for (int k = 0; k < K; ++k) {
        const uint64_t *h = &h0[size_t(k) * 256];
        // max_element returns the first maximum, which gives the lowest value on a tie; an image
        // without pixels gives 0.
        fill[size_t(k)] = uint8_t(std::max_element(h, h + 256) - h);
    }
    return fill;
}

// Copy of the input with the fill bytes written where the mask is non-zero.
int PaintBackground(IL_IMAGE image, IL_IMAGE *out, const std::vector<uint8_t> &fill, int level, int radius,
                    int automatic) {
    Image mask;
    // The mask is made from the untouched input before the copy exists, so a threshold error costs
    // no copy.
    if (int rc = BackgroundMask(image, level, radius, automatic, &mask)) return rc;
    Image copy(CopyKept(image));
    if (!copy) return IL_ERR_FAIL;
    const int K = BytesPerPixel(copy.get());
    // A pixel size below one byte, or a fill shorter than a pixel, leaves the copy unpainted and
    // the call still succeeds.
    if (K > 0 && fill.size() >= size_t(K)) {
        const uint32_t w = Width(copy.get());
        const uint8_t *f = fill.data();
        for (uint32_t y = 0; y < Height(copy.get()); ++y) {
            const uint8_t *m = StoredRow(mask.get(), y);
            uint8_t *p = StoredRow(copy.get(), y);
            if (K == 1) {
                uint32_t x = 0;
#ifdef __SSE2__
                const __m128i zero = _mm_setzero_si128(), value = _mm_set1_epi8(char(f[0]));
                for (; x + 16 <= w; x += 16) {
                    // keep is 0xFF where the mask is 0, so the blend below takes the old byte
                    // there and the fill value everywhere else. Any non-zero mask byte counts as
                    // background, not just 255.
                    const __m128i keep = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(m + x)), zero);
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + x));
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(p + x),
                                     _mm_or_si128(_mm_and_si128(keep, v), _mm_andnot_si128(keep, value)));
                }
#endif
                // Finishes the row after the blocks of 16, for example the last 3 pixels of 35;
                // without SSE2 it does the whole row from x = 0.
                for (; x < w; ++x) p[x] = m[x] ? f[0] : p[x];
                continue;
            }
            for (uint32_t x = 0; x < w; ++x, p += K)
                if (m[x])
                    for (int k = 0; k < K; ++k) p[k] = f[k];
        }
    }
    *out = copy.release();
    return IL_OK;
}

// The painting code writes one byte per channel at whole-byte pixel offsets, which suits neither
// bilevel nor 48-bit pixels, so both are refused before any work is done.
int CheckPaintable(const IL_IMAGE_OBJECT *image, IL_IMAGE *out) {
    if (BadArgs(image, out)) return IL_ERR_PARAM;
    if (Type(image) == IL_TYPE_BW || Type(image) == IL_TYPE_RGB48) return IL_ERR_UNSUPPORTED;
    return IL_OK;
}

// Releases a flagged input after a successful operation.
int Finish(IL_IMAGE image, int rc) {
    // On an error the input is left alone, so the caller still owns it and can try again. The
    // image must not be touched after this call when the flag is set.
    if (rc == IL_OK && (image->flags & kHandover)) IL_FreeImage(image);
    return rc;
}

bool GrayOrRgb(const IL_IMAGE_OBJECT *img) { return Type(img) == IL_TYPE_GRAY8 || Type(img) == IL_TYPE_RGB24; }

}  // namespace

IL_API int IL_RemoveBackground(IL_IMAGE image, IL_IMAGE *out, int value, int level, int radius, int automatic) {
    return Guarded([&]() -> int {
        if (int rc = CheckPaintable(image, out)) return rc;
        // The same byte goes to every channel, cut to 8 bits: 255 gives white on RGB, and 256
        // wraps to 0.
        const std::vector<uint8_t> fill(size_t(std::max(BytesPerPixel(image), 0)), uint8_t(value));
        return Finish(image, PaintBackground(image, out, fill, level, radius, automatic));
    });
}

IL_API int IL_FlattenBackground(IL_IMAGE image, IL_IMAGE *out, int level, int radius, int automatic) {
    return Guarded([&]() -> int {
        if (int rc = CheckPaintable(image, out)) return rc;
        // The fill is counted over the whole page, writing included, so it matches the background
        // only where background values are the most common.
        return Finish(image, PaintBackground(image, out, ModeBytes(image), level, radius, automatic));
    });
}

IL_API int IL_RemoveBackgroundEx(IL_IMAGE image, IL_IMAGE *out, const IL_BACKGROUND_PARAM *param) {
    return Guarded([&]() -> int {
        if (BadArgs(image, out) || !param) return IL_ERR_PARAM;
        if (int rc = CheckPaintable(image, out)) return rc;
        const int automatic = int(param->automatic);
        switch (param->method) {
            case 0: {
                const std::vector<uint8_t> fill = ColourBytes(image, param->red, param->green, param->blue);
                return Finish(image, PaintBackground(image, out, fill, param->level, param->radius, automatic));
            }
            case 1:
                return Finish(image,
                              PaintBackground(image, out, ModeBytes(image), param->level, param->radius, automatic));
            default: return IL_ERR_MEMORY;
        }
    });
}

IL_API int IL_KeepForeground(IL_IMAGE image, IL_IMAGE *out, IL_BACKGROUND_PARAM param) {
    return Guarded([&]() -> int {
        if (BadArgs(image, out) || !GrayOrRgb(image)) return IL_ERR_PARAM;
        Image mask;
        {
            // The input is read again further down, as the source of the copied pixels, so the
            // threshold call must not consume it.
            KeepInput keep(image);
            IL_IMAGE m = nullptr;
            if (int rc = IL_LocalThreshold(image, &m, param.radius, param.offset)) return rc;
            mask.reset(m);
        }
        Image res(CopyKept(image));
        if (!res) return IL_ERR_FAIL;
        const int K = Type(image) == IL_TYPE_RGB24 ? 3 : 1;
        const std::vector<uint8_t> colour = ColourBytes(image, param.red, param.green, param.blue);
        const int w = int(Width(image)), h = int(Height(image));
        // The result starts as a solid page of the colour; whatever the next loop does not copy
        // back stays that way.
        for (int y = 0; y < h; ++y) {
            uint8_t *p = StoredRow(res.get(), uint32_t(y));
            for (int x = 0; x < w; ++x) std::memcpy(p + size_t(x) * K, colour.data(), size_t(K));
        }
        const int r = param.margin;
        for (int y = 0; y < h; ++y) {
            const uint8_t *m = StoredRow(mask.get(), uint32_t(y));
            const uint8_t *src = StoredRow(image, uint32_t(y));
            for (int x = 0; x < w; ++x) {
                // A zero in the mask marks writing; everything else is background and starts no
                // copying.
                if (m[x]) continue;
                const uint8_t *ink = src + size_t(x) * K;
                if (r == 0) {
                    std::memcpy(StoredRow(res.get(), uint32_t(y)) + size_t(x) * K, ink, size_t(K));
                    continue;
                }
                // The window of margin pixels on each side is clipped to the page. It reads from
                // the input and not from the result, so overlapping windows give the same outcome
                // in any order.
                for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy) {
                    const uint8_t *s = StoredRow(image, uint32_t(yy));
                    uint8_t *d = StoredRow(res.get(), uint32_t(yy));
                    for (int xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx) {
                        const uint8_t *q = s + size_t(xx) * K;
                        bool lighter = false;
                        // A neighbour is left out if any channel is more than 20 percent above the
                        // ink pixel: for ink of 100, 120 is copied and 121 is not. Around ink of 0
                        // only neighbours of 0 pass. The ink pixel always passes its own test.
                        for (int k = 0; k < K; ++k) lighter |= double(q[k]) > 1.2 * double(ink[k]);
                        if (!lighter) std::memcpy(d + size_t(xx) * K, q, size_t(K));
                    }
                }
            }
        }
        *out = res.release();
        return IL_OK;
    });
}

IL_API int IL_SegmentByComponents(IL_IMAGE image, IL_IMAGE *out, IL_SEGMENT_PARAM p) {
    return Guarded([&]() -> int {
        // The offset must be negative because its size is the darkness margin used for the mask,
        // and smoothing needs a radius of at least 1.
        if (BadArgs(image, out) || p.minSize < 0 || p.radius == 0 || p.offset >= 0 || (p.smooth && p.smoothRadius < 1))
            return IL_ERR_PARAM;
        if (!GrayOrRgb(image)) return IL_ERR_PARAM;
        // Held for the whole body, since the input is passed to several calls and may itself serve
        // as the work image.
        KeepInput keep(image);
        // Work image: the input, or a brightened and stretched copy.
        Image boosted;
        // W only borrows its image, from the caller or from boosted, which must therefore live
        // until the end of the function.
        IL_IMAGE W = image;
        if (p.boost) {
            const IL_LEVEL_PARAM bright = {1, 1, 1, 5}, contrast = {1, 1, 1, 20};
            Image b(Cleared(IL_ApplyBrightness(image, &bright, 0, nullptr, nullptr)));
            if (!b) return IL_ERR_FAIL;
            boosted.reset(Cleared(IL_ApplyContrast(b.get(), &contrast, 0, nullptr, nullptr)));
            if (!boosted) return IL_ERR_FAIL;
            W = boosted.get();
        }
        // Mask: 0 where W is darker than its local mean by more than -offset.
        Image negative(Cleared(IL_Invert(W, 0, nullptr, nullptr)));
        if (!negative) return IL_ERR_MEMORY;
        IL_IMAGE t = nullptr;
        IL_THRESHOLD_PARAM tp = {p.radius, p.offset, 0, 0, 0, 0, {0, 0, 0, 0, 0, 0}};
        if (int rc = IL_ThresholdEx(negative.get(), &t, tp)) return rc;
        Image local(t);
        negative.reset();
        Image mask(Cleared(IL_Invert(local.get(), 0, nullptr, nullptr)));
        if (!mask) return IL_ERR_MEMORY;
        local.reset();

        const int K = Type(W) == IL_TYPE_RGB24 ? 3 : 1;
        const uint32_t w = Width(W), h = Height(W);
        const double n = double(w) * double(h);
        int L = 0;
        {
            std::vector<uint64_t> sum(size_t(K), 0);
            for (uint32_t y = 0; y < h; ++y) {
                const uint8_t *s = StoredRow(W, y);
                for (uint32_t x = 0; x < w; ++x)
                    for (int k = 0; k < K; ++k) sum[size_t(k)] += *s++;
            }
            int total = 0;
            for (int k = 0; k < K; ++k) total += n > 0 ? int(double(sum[size_t(k)]) / n + 0.5) : 0;
            // L is the average of the rounded channel means, capped at 180. Means of 200, 210 and
            // 221 give 210 and so 180. The cap also keeps 255 - L at 75 or more, so the curve
            // below never divides by zero.
            L = std::min(total / K, 180);
        }

        uint32_t *labels = nullptr;
        IL_RECT *rects = nullptr;
        int32_t count = 0;
        if (int rc = IL_LabelConnectedComponents(mask.get(), &labels, &rects, nullptr, &count)) return rc;
        int limit = p.minSize;
        // Scales the size limit by whole hundreds of resolution: a minSize of 10 becomes 30 at 300
        // and 20 at 250, and stays 10 up to 199.
        if (W->block->xres > 100) limit *= int(W->block->xres / 100);
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t *s = StoredRow(W, y);
            uint8_t *m = StoredRow(mask.get(), y);
            for (uint32_t x = 0; x < w; ++x, s += K) {
                bool dark = false;
                // One channel below L is enough to make the pixel writing, whatever the size of
                // its component, so dark specks survive the size test.
                for (int k = 0; k < K; ++k) dark |= s[k] < L;
                if (dark) {
                    m[x] = 0;
                    continue;
                }
                // Labels are packed w to a row without padding, unlike image rows. Label 0 belongs
                // to no component, and rects is indexed directly by label, from 1 to count.
                const uint32_t lab = labels[size_t(y) * w + x];
                if (lab && lab <= uint32_t(count)) {
                    const IL_RECT &r = rects[lab];
                    if (r.right - r.left < limit && r.bottom - r.top < limit) m[x] = 255;
                }
            }
        }
        IL_FreeComponentLabels(&labels, &rects, nullptr);

        // The result is copied from the work image, so a requested boost also shows in the writing
        // that is kept.
        Image res(CopyOf(W));
        if (!res) return IL_ERR_MEMORY;
        uint8_t curve[256];
        const std::vector<uint8_t> mode = ModeBytes(W);
        for (int v = 0; v < 256; ++v) {
            if (v < L) {
                curve[v] = uint8_t(v);
                continue;
            }
            // The fourth root lifts tones just above L steeply and leaves both ends fixed: with L
            // at 180, 185 becomes 218, while 180 and 255 stay as they are.
            const double f = std::pow(double(v - L) / double(255 - L), 0.25);
            curve[v] = uint8_t(std::min(255, L + int(std::lround(double(255 - L) * f))));
        }
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t *m = StoredRow(mask.get(), y);
            uint8_t *d = StoredRow(res.get(), y);
            for (uint32_t x = 0; x < w; ++x, d += K) {
                // Pixels still at 255 have no channel below L, because the dark test has already
                // cleared those to 0.
                if (m[x] != 255) continue;
                for (int k = 0; k < K; ++k) d[k] = p.fillByMode ? mode[size_t(k)] : curve[d[k]];
            }
        }
        if (p.smooth) {
            const int sr = p.smoothRadius;
            // Only pixels whose full window fits are smoothed, so a border of sr pixels keeps its
            // values, and a page of 2 * sr rows or fewer is not smoothed at all.
            for (int y = sr; y + sr < int(h); ++y) {
                for (int x = sr; x + sr < int(w); ++x) {
                    if (StoredRow(mask.get(), uint32_t(y))[x] != 255) continue;
                    uint64_t sum[3] = {0, 0, 0};
                    uint64_t cnt = 0;
                    for (int yy = y - sr; yy <= y + sr; ++yy) {
                        const uint8_t *m = StoredRow(mask.get(), uint32_t(yy));
                        const uint8_t *d = StoredRow(res.get(), uint32_t(yy));
                        for (int xx = x - sr; xx <= x + sr; ++xx) {
                            // Writing is left out of the average so that it does not bleed into
                            // the background.
                            if (m[xx] != 255) continue;
                            ++cnt;
                            for (int k = 0; k < K; ++k) sum[k] += d[size_t(xx) * K + k];
                        }
                    }
                    uint8_t *d = StoredRow(res.get(), uint32_t(y)) + size_t(x) * K;
                    // The centre pixel has passed the same mask test, so cnt is at least 1. The
                    // mean is written in place, so later windows include values already smoothed
                    // above and to the left; the scan order is part of the result.
                    for (int k = 0; k < K; ++k) d[k] = uint8_t(sum[k] / cnt);
                }
            }
        }
        *out = res.release();
        return IL_OK;
    });
}

IL_API int IL_MaskedLocalMean(IL_IMAGE image, IL_IMAGE *out, uint8_t radius1, uint8_t radius2, double level1,
                              double level2) {
    return Guarded([&]() -> int {
        if (BadArgs(image, out)) return IL_ERR_PARAM;
        if (!GrayOrRgb(image)) return IL_ERR_UNSUPPORTED;
        Image mask;
        {
            KeepInput keep(image);
            IL_IMAGE m = nullptr;
            if (int rc = IL_ThresholdRangeEx(image, &m, radius1, radius2, level1, level2)) return rc;
            mask.reset(m);
        }
        Image res(CopyKept(image));
        if (!res) return IL_ERR_FAIL;
        const int K = Type(image) == IL_TYPE_RGB24 ? 3 : 1;
        const int w = int(Width(image)), h = int(Height(image));
        bool remaining = true;
        // Each pass fills the outer ring of what is left of the band, working inwards: a stripe 5
        // pixels wide with known pixels on both sides takes 3 passes. Mask values are 255 for
        // still to fill, 0 for usable as a source and 127 for filled in this pass.
        while (remaining) {
            remaining = false;
            bool filled = false;
            for (int y = 0; y < h; ++y) {
                uint8_t *m = StoredRow(mask.get(), uint32_t(y));
                for (int x = 0; x < w; ++x) {
                    if (m[x] != 255) continue;
                    // Fill from the 3 x 3 neighbours outside the mask.
                    uint64_t sum[3] = {0, 0, 0};
                    uint64_t cnt = 0;
                    for (int yy = std::max(0, y - 1); yy <= std::min(h - 1, y + 1); ++yy) {
                        const uint8_t *mm = StoredRow(mask.get(), uint32_t(yy));
                        const uint8_t *d = StoredRow(res.get(), uint32_t(yy));
                        for (int xx = std::max(0, x - 1); xx <= std::min(w - 1, x + 1); ++xx) {
                            if (mm[xx] != 0) continue;
                            ++cnt;
                            for (int k = 0; k < K; ++k) sum[k] += d[size_t(xx) * K + k];
                        }
                    }
                    if (!cnt) {
                        // No usable neighbour yet, so the pixel waits for a later pass, when the
                        // ring around it has been filled.
                        remaining = true;
                        continue;
                    }
                    uint8_t *d = StoredRow(res.get(), uint32_t(y)) + size_t(x) * K;
                    // Rounds the mean up: neighbours of 100 and 101 give (201 + 1) / 2 = 101.
                    for (int k = 0; k < K; ++k) d[k] = uint8_t((sum[k] + cnt - 1) / cnt);
                    // Marking with 127 instead of 0 keeps the new value from being used in the
                    // same pass; otherwise fills would smear along the scan direction.
                    m[x] = 127;
                    filled = true;
                }
            }
            // With the pass over, its pixels become sources for the next ring.
            for (int y = 0; y < h; ++y) {
                uint8_t *m = StoredRow(mask.get(), uint32_t(y));
                for (int x = 0; x < w; ++x)
                    if (m[x] == 127) m[x] = 0;
            }
            // Stops when a pass made no progress, as when the mask covers the whole page and
            // offers no source; without this the loop would never end. Such pixels keep their
            // input values.
            if (!filled) break;
        }
        *out = res.release();
        return IL_OK;
    });
}
