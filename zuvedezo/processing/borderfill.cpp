/* Border fill: the scanner backing connected to the image border, widened by
 * a band, painted in the page's outline colour or a given colour.
 *
 *   IL_BorderFill              entry: checks, mode and band width, gray / 24-bit / 48-bit roads
 *   IL_BorderWidthToPixels     band width in pixels
 *   IL_LightenEdgeBands        wide dark strips at the top and bottom edge inverted
 *   IL_OuterBackgroundMask     255 page, 0 outer backing (grown by the band)
 *   IL_MeanOutlineColor(16)    mean colour of the page's outline pixels
 *   IL_CloseMaskGaps           gaps of the mask closed with 128 (across) and 200 (down)
 *   IL_BuildBorderMask         the full-size mask from a one-third working copy
 *   IL_FillBorderBand          the painting
 *   IL_BorderFill48            the 48-bit road
 *
 * Masks are 8-bit images stored top-down and addressed in picture rows.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/geometry_internal.h"
#include "processing/proc_internal.h"
#include "zuvedezo/il_analysis.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_geometry.h"
#include "zuvedezo/il_threshold.h"

using namespace zproc;

namespace {

// Deleter for the label map, which has to go back through std::free, not delete.
struct LabelsFree {
    void operator()(uint32_t *p) const { std::free(p); }
};

// Returns null when the image can't be made. With v at 0 no row is written, so the zero ring that
// IL_OuterBackgroundMask needs rests on NewImage handing out cleared pixels.
IL_IMAGE NewMask(uint64_t w, uint64_t h, uint8_t v) {
    IL_IMAGE m = NewImage(IL_TYPE_GRAY8, nullptr, w, h, 0, 0, 0, 0);
    if (m && v)
        for (uint32_t y = 0; y < h; ++y) std::memset(StoredRow(m, y), v, size_t(w));
    return m;
}

// Modes whose paint colour is measured on the image; the others use the caller's colour.
// IL_BorderFill has already turned mode 0 into 2 or 4 before this is asked.
bool MeanOutlineMode(int mode) { return mode == 0 || mode == 2 || mode == 4; }

// The mode must be the resolved one, since only mode 2 with unit 2 has a minimum. The division is
// whole: 300 dpi gives at least 6 pixels, 250 dpi gives 4, and below 100 dpi the minimum is 0.
int IL_BorderWidthToPixels(const IL_BORDER_WIDTH &bw, uint32_t dpi, int mode, int64_t *w) {
    if (bw.nUnit != 0 && bw.nUnit != 1 && bw.nUnit != 2) return IL_ERR_PARAM;
    zgeom::IL_LengthToPixels(w, bw.nUnit, dpi, bw.dWidth);
    const int64_t least = 2 * int64_t(dpi / 100);
    if (bw.nUnit == 2 && mode == 2 && *w < least) *w = least;
    return *w < 0 ? IL_ERR_PARAM : IL_OK;
}

// Edge band: pixels within this many of the image border.
int64_t EdgeBand(uint32_t w, uint32_t h) {
    // About 2.2 % of the long side, but at most a quarter of the short one. A 2480 x 3508 page
    // gets min(77, 620) = 77, a 4000 x 100 strip gets min(87, 25) = 25. A long side of 22 or less
    // gives 0, which switches the band limit off in IL_FillBorderBand.
    const uint32_t L = std::max(w, h), S = std::min(w, h);
    return std::min(int64_t(L * 0.021814885033937706 + 0.5), int64_t(float(S) * 0.25f + 0.5f));
}

// Finds the strips on a thresholded gray copy, then inverts their whole rectangles in a copy of
// the colour image. The input stays as it was, because IL_BuildBorderMask still measures the
// outline colour on it.
int IL_LightenEdgeBands(IL_IMAGE work, IL_IMAGE *out) {
    Image gray;
    if (Type(work) == IL_TYPE_GRAY8) {
        gray.reset(CopyOf(work));
    } else {
        IL_IMAGE g = nullptr;
        if (IL_ConvertToGray(work, &g, 2) == IL_OK) gray.reset(g);
    }
    if (!gray) return IL_ERR_FAIL;
    uint8_t t = 128;
    if (const int rc = IL_OtsuThresholdValueEx(gray.get(), &t)) return rc;
    if (const int rc = IL_ThresholdReplace(gray.get(), t, 0, 255, 0)) return rc;
    IL_RECT *rects = nullptr;
    int32_t n = 0;
    if (const int rc = IL_LabelConnectedComponents(gray.get(), nullptr, &rects, nullptr, &n)) return rc;
    // Owns the rectangles from here on, so the early returns inside the loop release them too.
    std::unique_ptr<IL_RECT, decltype(&std::free)> held(rects, &std::free);
    Image copy(CopyOf(work));
    if (!copy) return IL_ERR_FAIL;
    const int32_t W = int32_t(Width(work)), H = int32_t(Height(work));
    const bool up = work->flags & kBottomUp;  // label rows are stored rows
    // Labels count from 1, so entry 0 of the rectangles is not read.
    for (int32_t i = 1; i <= n; ++i) {
        IL_RECT r = rects[i];
        // Turns stored rows into picture rows, and top and bottom change places. With H = 100,
        // stored rows 0 to 24 become picture rows 75 to 99.
        if (up) r = {r.left, H - 1 - r.bottom, r.right, H - 1 - r.top};
        const int32_t height = r.bottom - r.top, width = r.right - r.left;
        const bool edge = r.top == 0 || r.bottom == H - 1;
        // Rectangles include their last row and column, so a height of 21 means 22 rows. On an 827
        // x 1169 working copy a strip must touch the top or bottom edge, have a height from 21 to
        // 584 and a width above 414.
        if (!edge || height < 21 || height >= int32_t(H * 0.5 + 0.5) || width <= int32_t(W * 0.5 + 0.5)) continue;
        // The copy and paste calls take an exclusive right and bottom, hence the added one.
        const IL_RECT cut = {r.left, r.top, r.right + 1, r.bottom + 1};
        // Cut from the copy and not from the input, so a strip that overlaps an earlier one sees
        // the pixels already inverted there.
        IL_IMAGE part = Cleared(IL_CopyRect(copy.get(), &cut, 0, nullptr, nullptr));
        if (!part) return IL_ERR_FAIL;
        part->flags |= kHandover;  // inverted in place
        Image inv(Cleared(IL_Invert(part, 0, nullptr, nullptr)));
        if (!inv) return IL_ERR_FAIL;
        const int rc = IL_PasteRect(copy.get(), IL_PACK_POINT(cut.left, cut.top), IL_PACK_POINT(cut.right, cut.bottom),
                                    inv.get());
        if (rc) return rc;
    }
    *out = copy.release();
    return IL_OK;
}

// Every 255 pixel with a 0 within the square of radius b (clipped to the
// mask) becomes 0: a row pass marks windows holding a 0, a column pass
// counts marks over the window, each in time linear in the pixels.
bool GrowBacking(IL_IMAGE M, int64_t b) {
    const int64_t W = Width(M), H = Height(M);
    // The allocator takes a 32-bit size, so a larger product would be cut short by the cast and
    // the row pass would write past the buffer.
    if (uint64_t(W) * H > 0xFFFFFFF0ull) return false;
    uint8_t *rows = static_cast<uint8_t *>(IL_Calloc(uint32_t(W * H), 0, 0));
    // Running count of zeros, with entry 0 left at 0. The loops never set that entry, nor the
    // start values of count, so both buffers must come cleared.
    int32_t *zeros = static_cast<int32_t *>(IL_Calloc(uint32_t((W + 1) * 4), 0, 0));
    int32_t *count = static_cast<int32_t *>(IL_Calloc(uint32_t(W * 4), 0, 0));
    const bool ok = rows && zeros && count;
    for (int64_t y = 0; ok && y < H; ++y) {
        const uint8_t *s = StoredRow(M, uint32_t(y));
        for (int64_t x = 0; x < W; ++x) zeros[x + 1] = zeros[x] + (s[x] == 0);
        uint8_t *d = rows + y * W;
        // Tests columns x - b to x + b in one subtraction. With b = 2 and x = 5 it compares
        // zeros[8] with zeros[3], which covers columns 3 to 7; the clamps cut the window at the
        // mask's edges.
        for (int64_t x = 0; x < W; ++x) d[x] = zeros[std::min(W, x + b + 1)] > zeros[std::max<int64_t>(0, x - b)];
    }
    // Loads rows 0 to b - 1 only, because the main loop adds row y + b itself before it uses the
    // counts.
    for (int64_t y = 0; ok && y < std::min(H, b); ++y)
        for (int64_t x = 0; x < W; ++x) count[x] += rows[y * W + x];
    for (int64_t y = 0; ok && y < H; ++y) {
        if (y + b < H)
            for (int64_t x = 0; x < W; ++x) count[x] += rows[(y + b) * W + x];
        // Drops the row that has left the window. With b = 2 and y = 3, row 5 came in above and
        // row 0 goes, which leaves rows 1 to 5.
        if (y - b - 1 >= 0)
            for (int64_t x = 0; x < W; ++x) count[x] -= rows[(y - b - 1) * W + x];
        // The mask can be overwritten here because the row pass is finished and only its marks are
        // read. Growing from the mask itself would let new zeros spread further.
        uint8_t *d = StoredRow(M, uint32_t(y));
        for (int64_t x = 0; x < W; ++x)
            if (count[x]) d[x] = 0;
    }
    IL_Free(rows);
    IL_Free(zeros);
    IL_Free(count);
    return ok;
}

// The mask gets a ring of zeros one pixel wide, which links backing areas on different sides of
// the image into one component. Whatever carries the ring's label becomes 0 and everything else
// 255.
int IL_OuterBackgroundMask(IL_IMAGE img, const IL_COLOR_RANGE *ranges, int32_t count, int64_t band, IL_IMAGE *out) {
    const uint32_t w = Width(img), h = Height(img);
    Image M(NewMask(uint64_t(w) + 2, uint64_t(h) + 2, 0));
    if (!M) return IL_ERR_FAIL;
    const int bpp = IL_BytesPerPixel(Type(img));
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t *s = IL_Row(img, y);
        uint8_t *d = StoredRow(M.get(), y + 1) + 1;
        for (uint32_t x = 0; x < w; ++x, s += bpp) d[x] = IL_IsOutsideColorRanges(s, count, ranges, bpp) ? 255 : 0;
    }
    uint32_t *raw = nullptr;
    if (const int rc = IL_LabelConnectedComponents(M.get(), &raw, nullptr, nullptr, nullptr)) return rc;
    std::unique_ptr<uint32_t, LabelsFree> labels(raw);
    // The corner belongs to the ring, so its label is that of the outer backing.
    const uint32_t outer = raw[0];
    const uint64_t W = uint64_t(w) + 2;
    for (uint32_t y = 0; y < h + 2; ++y) {
        uint8_t *d = StoredRow(M.get(), y);
        const uint32_t *l = raw + y * W;
        for (uint64_t x = 0; x < W; ++x) d[x] = l[x] == outer ? 0 : 255;
    }
    // The map holds four bytes per pixel and is done with, so it goes before GrowBacking allocates
    // its own buffers.
    labels.reset();
    // Growth starts from the ring as well, so with a band of 4 the outermost four rows and columns
    // of the image turn 0 even where the page reaches the edge.
    if (band > 0 && !GrowBacking(M.get(), band)) return IL_ERR_FAIL;
    const IL_RECT inner = {1, 1, int32_t(w) + 1, int32_t(h) + 1};
    *out = Cleared(IL_CopyRect(M.get(), &inner, 0, nullptr, nullptr));
    return *out ? IL_OK : IL_ERR_FAIL;
}

// Mask pixels of 255 on the page's outline (not interior).
template <class F>
void ForOutline(IL_IMAGE mask, F f) {
    const uint32_t w = Width(mask), h = Height(mask);
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t *m = IL_Row(mask, y);
        const uint8_t *mu = y ? IL_Row(mask, y - 1) : nullptr;
        const uint8_t *md = y + 1 < h ? IL_Row(mask, y + 1) : nullptr;
        for (uint32_t x = 0; x < w; ++x) {
            if (m[x] != 255) continue;
            // Only the four direct neighbours count, not the diagonals. A page pixel on the image
            // edge is always outline, so a page that fills the image still has one.
            const bool interior = mu && md && x && x + 1 < w && m[x - 1] == 255 && m[x + 1] == 255 &&
                                  mu[x] == 255 && md[x] == 255;
            if (!interior) f(x, y);
        }
    }
}

// Means of the first three samples (one for gray) of the outline pixels, into the colour's samples.
template <class T>
int MeanOutline(IL_IMAGE img, IL_IMAGE mask, int K, uint64_t *colour, int shift) {
    uint64_t sum[3] = {0, 0, 0}, n = 0;
    ForOutline(mask, [&](uint32_t x, uint32_t y) {
        const T *p = reinterpret_cast<const T *>(IL_Row(img, y)) + size_t(x) * K;
        for (int k = 0; k < K; ++k) sum[k] += p[k];
        ++n;
    });
    // Without a page pixel there is no mean to take; the error ends the whole fill and also keeps
    // the division below from a zero count.
    if (!n) return IL_ERR_MEMORY;
    const uint64_t lane = shift == 8 ? 0xFF : 0xFFFF;
    // Replaces only the lanes of the samples measured, in the image's stored channel order, and
    // leaves higher lanes alone. The mean is rounded down: a sum of 509 over 2 pixels gives 254.
    for (int k = 0; k < K; ++k) {
        *colour &= ~(lane << (shift * k));
        *colour |= (sum[k] / n) << (shift * k);
    }
    return IL_OK;
}

int IL_MeanOutlineColor(IL_IMAGE work, IL_IMAGE mask, uint64_t *colour) {
    return MeanOutline<uint8_t>(work, mask, IL_ChannelCount(work), colour, 8);
}

// 16-bit colour in three 16-bit lanes.
int IL_MeanOutlineColor16(IL_IMAGE img, IL_IMAGE mask, uint64_t *colour16) {
    return MeanOutline<uint16_t>(img, mask, 3, colour16, 16);
}

// Only pixels of 0 start a fill, and a gap across the row is tried before one down the column. The
// 128 and 200 written are neither page nor backing, so modes 2 and 3, which paint 0 only, leave
// closed gaps as they are.
void IL_CloseMaskGaps(IL_IMAGE mask) {
    const int64_t W = Width(mask), H = Height(mask);
    std::vector<int64_t> next255(size_t(W) + 1);
    std::vector<int64_t> lastUp(size_t(W), -1);  // nearest settled row >= 1 holding 255
    std::vector<int64_t> below(size_t(W), 0);    // nearest row below holding 255, as last seen
    for (int64_t y = 0; y < H; ++y) {
        uint8_t *row = IL_Row(mask, uint32_t(y));
        next255[size_t(W)] = -1;
        for (int64_t x = W - 1; x >= 0; --x) next255[size_t(x)] = row[x] == 255 ? x : next255[size_t(x + 1)];
        int64_t b = 0;
        for (int64_t j = 0; j < W; ++j) {
            if (row[j] != 0) {
                b = j;
                continue;
            }
            // Needs a non-zero pixel to the left, column 0 not counted, and a 255 to the right.
            // With page at columns 1, 2 and 6, the gap at 3 to 5 becomes 128 and the scan goes on
            // at 6.
            if (b > 0 && next255[size_t(j)] >= 0) {
                const int64_t c = next255[size_t(j)];
                std::memset(row + j, 128, size_t(c - j));
                j = c - 1;  // goes on at column c
                continue;
            }
            if (y < 2 || lastUp[size_t(j)] < 0) continue;
            // No 255 is ever made, so a column's cursor only moves down.
            int64_t &k = below[size_t(j)];
            if (k <= y) k = y + 1;
            while (k < H && IL_Row(mask, uint32_t(k))[j] != 255) ++k;
            // No page further down means the area is open to the bottom edge, so it stays backing.
            if (k >= H) continue;
            const int64_t down = k - y;
            const int64_t up = y - lastUp[size_t(j)];
            const int64_t n = std::min(up + down - 1, H - y - down + 1);
            for (int64_t k = 0; k < n; ++k) IL_Row(mask, uint32_t(y + k))[j] = 200;
        }
        // Updated after the row is finished, so lastUp speaks only of rows above the one in work.
        // Row 0 is left out and can't be the upper end of a gap.
        if (y >= 1)
            for (int64_t x = 0; x < W; ++x)
                if (row[x] == 255) lastUp[size_t(x)] = y;
    }
}

// Also writes the measured colour into *colour in the mean-outline modes, so the caller must read
// the colour after this call.
int IL_BuildBorderMask(IL_IMAGE image, const IL_COLOR_RANGE *ranges, int32_t count, int64_t w, int mode,
                       uint64_t *colour, IL_IMAGE *out) {
    const uint32_t W = Width(image), H = Height(image);
    Image work(Cleared(IL_Resize(image, int(W / 3.0 + 0.5), int(H / 3.0 + 0.5), 0, nullptr, nullptr)));
    if (!work) return IL_ERR_FAIL;
    IL_IMAGE light = nullptr;
    if (const int rc = IL_LightenEdgeBands(work.get(), &light)) return rc;
    Image lightened(light);
    IL_IMAGE small = nullptr;
    // The width is scaled to the working copy and one pixel is added: 6 becomes 3, which is 9
    // pixels at full size. A width of 0 stays 0, so no band grows at all.
    const int64_t band = w ? int64_t(w / 3.0 + 0.5) + 1 : 0;
    if (const int rc = IL_OuterBackgroundMask(lightened.get(), ranges, count, band, &small)) return rc;
    Image mask(small);
    lightened.reset();
    // Measured on the working copy before lightening, since the inverted strips would bring false
    // colours into the mean.
    if (MeanOutlineMode(mode))
        if (const int rc = IL_MeanOutlineColor(work.get(), mask.get(), colour)) return rc;
    work.reset();
    if (mode == 2 || mode == 3) IL_CloseMaskGaps(mask.get());
    *out = Cleared(IL_Resize(mask.get(), int(W), int(H), 0, nullptr, nullptr));
    return *out ? IL_OK : IL_ERR_FAIL;
}

// Paints a copy of the image where the mask says so; px is one pixel's bytes.
int IL_FillBorderBand(IL_IMAGE image, IL_IMAGE mask, int mode, const uint8_t *px, IL_IMAGE *out) {
    Image r(CopyOf(image));
    if (!r) return IL_ERR_FAIL;
    const int64_t W = Width(image), H = Height(image);
    const int bpp = IL_BytesPerPixel(Type(image));
    const int64_t count = EdgeBand(uint32_t(W), uint32_t(H));
    // Modes 2 to 5 paint only near the image border. Any other mode value, or a band of 0, paints
    // wherever the mask is 0.
    const bool in_band = count > 0 && (mode == 2 || mode == 3 || mode == 4 || mode == 5);
    const bool not_page = mode == 4 || mode == 5;
    for (int64_t y = 0; y < H; ++y) {
        const uint8_t *m = IL_Row(mask, uint32_t(y));
        uint8_t *d = IL_Row(r.get(), uint32_t(y));
        const bool band_row = y < count || y >= H - count;
        for (int64_t x = 0; x < W; ++x) {
            bool paint;
            if (in_band) {
                // Jumps over the middle of a row outside the top and bottom bands. With W = 2480
                // and count = 77, x goes from 77 to 2402 and the loop step lands on 2403, the
                // first column of the right band.
                if (!band_row && x >= count && x < W - count) {
                    x = W - count - 1;  // skip the inside of the band
                    continue;
                }
                // Modes 4 and 5 also paint the values between 0 and 255, so there only pure page
                // pixels survive.
                paint = not_page ? m[x] != 255 : m[x] == 0;
            } else {
                paint = m[x] == 0;
            }
            if (paint) std::memcpy(d + x * bpp, px, size_t(bpp));
        }
    }
    *out = r.release();
    return IL_OK;
}

// For 48-bit images the record is read as raw bytes: three 16-bit words of the low bound at 0,
// three of the high bound at 6. Swapping both bytes of words 0 and 2 keeps their byte order.
void SwapRangeChannels(IL_COLOR_RANGE &r, bool deep) {
    if (deep) {
        uint8_t *p = reinterpret_cast<uint8_t *>(&r);
        for (int o : {0, 6}) {
            std::swap(p[o], p[o + 4]);
            std::swap(p[o + 1], p[o + 5]);
        }
    } else {
        std::swap(r.low[0], r.low[2]);
        std::swap(r.high[0], r.high[2]);
    }
}

// Puts the word together low byte first, so bytes 0x34 0x12 give 0x1234 whatever the alignment of
// the record. Offset 0 reads the low bound, 6 the high one.
uint16_t Word(const IL_COLOR_RANGE &r, int offset, int k) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&r) + offset + 2 * k;
    return uint16_t(p[0] | p[1] << 8);
}

// Works at full size with no one-third copy and no strip lightening, so the band width is used
// unscaled. The backing is found on an 8-bit version, but the colour is measured on the 16-bit
// pixels.
int IL_BorderFill48(IL_IMAGE image, const std::vector<IL_COLOR_RANGE> &ranges, uint64_t colour, int mode, int64_t w,
                    IL_IMAGE *out) {
    // The test runs on 8-bit samples: the high byte of each 16-bit bound.
    std::vector<IL_COLOR_RANGE> narrow(ranges.size());
    for (size_t i = 0; i < ranges.size(); ++i) {
        std::memset(&narrow[i], 0, sizeof narrow[i]);
        for (int k = 0; k < 3; ++k) {
            narrow[i].low[k] = uint8_t(Word(ranges[i], 0, k) >> 8);
            narrow[i].high[k] = uint8_t(Word(ranges[i], 6, k) >> 8);
        }
    }
    // 51200 is 200 * 256, the 16-bit form of the light-backing test in IL_BorderFill. It reads the
    // full word, before the low byte is dropped.
    if (!ranges.empty() && Word(ranges[0], 0, 2) > 51200) w = 0;
    // Carrying over the channel-order flag keeps the narrowed samples in the order to which the
    // ranges were already swapped.
    IL_CONVERT_OPTIONS opt = {image->flags & (IL_FLAG_PAD4 | kBgr | kBottomUp), nullptr};
    Image narrowed(Cleared(IL_Convert(image, IL_TYPE_RGB24, &opt, 0, nullptr, nullptr)));
    if (!narrowed) return IL_ERR_FAIL;
    IL_IMAGE m = nullptr;
    if (const int rc = IL_OuterBackgroundMask(narrowed.get(), narrow.data(), int32_t(narrow.size()), w, &m)) return rc;
    Image mask(m);
    narrowed.reset();
    uint64_t c16 = 0;
    if (MeanOutlineMode(mode)) {
        if (const int rc = IL_MeanOutlineColor16(image, mask.get(), &c16)) return rc;
    } else {
        // Widens the given 8-bit colour so that 255 reaches full scale: 255 becomes 65535, 128
        // becomes 33023 and 0 becomes 255.
        for (int k = 0; k < 3; ++k) c16 |= (((colour >> (8 * k)) & 0xFF) * 256 + 255) << (16 * k);
    }
    if (mode == 2 || mode == 3) IL_CloseMaskGaps(mask.get());
    uint8_t px[6];
    for (int k = 0; k < 3; ++k) {
        const uint16_t v = uint16_t(c16 >> (16 * k));
        std::memcpy(px + 2 * k, &v, 2);
    }
    return IL_FillBorderBand(image, mask.get(), mode, px, out);
}

}  // namespace

IL_API int IL_BorderFill(IL_IMAGE image, IL_IMAGE *out, const IL_COLOR_RANGE *ranges, int32_t count,
                         uint64_t colour, int32_t mode, IL_BORDER_WIDTH width) {
    if (!Valid(image) || !out || *out || !ranges || count < 0) return IL_ERR_PARAM;
    const int t = Type(image);
    if (t != IL_TYPE_GRAY8 && t != IL_TYPE_RGB24 && t != IL_TYPE_RGB48) return IL_ERR_PARAM;
    // The one-third working copy and the outline need a few pixels each way.
    if (Width(image) < 3 || Height(image) < 3) return IL_ERR_PARAM;
    KeepInput keep(image);
    // Modes 0, 1, 6 and 7 are settled by the analysis: 0 becomes 4 or 2, 1 becomes 5 or 3. Modes 6
    // and 7 become 4 and 5 when the flag is set, and otherwise return a plain copy before the
    // width is even checked.
    if (mode == 0 || mode == 1 || mode == 6 || mode == 7) {
        const IL_AUTOENHANCE_ANALYSIS plain = {200.0, 160.0, 30.0, 1.6, 2.0};
        int32_t flag = 0;
        if (const int rc = IL_AutoEnhanceAnalyze(image, &plain, &flag)) return rc;
        if (!flag && (mode == 6 || mode == 7)) {
            *out = CopyOf(image);
            return *out ? IL_OK : IL_ERR_FAIL;
        }
        const bool own = mode == 0 || mode == 6;
        mode = flag ? (own ? 4 : 5) : (own ? 2 : 3);
    }
    int64_t w = 0;
    // Must follow the mode choice, because the minimum width applies to mode 2, which may have
    // just been set.
    if (const int rc = IL_BorderWidthToPixels(width, image->block->xres, mode, &w)) return rc;
    // A private copy, since the channel swap below must not change the caller's ranges.
    std::vector<IL_COLOR_RANGE> list(ranges, ranges + count);
    const bool colour_image = t != IL_TYPE_GRAY8;
    // Brings colour and ranges into the stored channel order once, so the later steps can compare
    // and paint bytes as they lie. A colour of 0x112233 becomes 0x332211.
    if (colour_image && (image->flags & kBgr)) {
        const uint64_t lo = colour & 0xFF, hi = (colour >> 16) & 0xFF;
        colour = (colour & ~uint64_t(0xFF00FF)) | hi | lo << 16;
        for (IL_COLOR_RANGE &r : list) SwapRangeChannels(r, t == IL_TYPE_RGB48);
    }
    if (t == IL_TYPE_RGB48) return IL_BorderFill48(image, list, colour, mode, w, out);
    // Comes after the width conversion, so it also overrides the minimum of mode 2.
    if (count > 0 && list[0].low[2] > 200) w = 0;  // a light backing gets no band
    IL_IMAGE m = nullptr;
    if (const int rc = IL_BuildBorderMask(image, list.data(), count, w, mode, &colour, &m)) return rc;
    Image mask(m);
    uint8_t px[3];
    // The lowest byte is the first stored sample; a gray image uses only that one.
    for (int k = 0; k < 3; ++k) px[k] = uint8_t(colour >> (8 * k));
    return IL_FillBorderBand(image, mask.get(), mode, px, out);
}
