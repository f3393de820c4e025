/* Vertical streaks of a line sensor: columns found in the bottom band of the
 * picture and replaced by a straight line between their unmarked neighbours.
 *
 *   IL_ApplyParamFilter                 slot 111: kind 0 range, 1 energy, 2 contrast
 *   IL_StreakMeasureToPixels            lengths in pixels, the limits of kind 0
 *   IL_FindStreaksByRange, ...Energy, ...Contrast(48)   the three finders
 *   IL_ColumnContrast                   a column against its window
 *   IL_FillMarkedColumns(16)            the repair of marked columns
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "processing/proc_internal.h"
#include "simd/cpu.h"
#include "zuvedezo/il_convert.h"
#include "zuvedezo/il_process.h"
#include "zuvedezo/il_record.h"
#include "zuvedezo/il_tone.h"

using namespace zproc;

namespace {

// A flagged input is consumed on every path; inner calls see it unflagged.
struct Handover {
    KeepInput keep;
    explicit Handover(IL_IMAGE img) : keep(img) {}
    ~Handover() { keep.Consume(); }
};

int Bpp(IL_IMAGE img) { return IL_BitsPerPixel(Type(img)) / 8; }

// Picture row `i` of the bottom band (0 = the bottom row), read upwards.
const uint8_t *BandRow(IL_IMAGE img, uint32_t i) { return IL_Row(img, Height(img) - 1 - i); }

int BandRows(IL_IMAGE img, const IL_STREAK_MEASURE *m, int *rows) {
    int32_t c = 0;
    if (int rc = IL_StreakMeasureToPixels(nullptr, m, int32_t(img->block->xres), nullptr, nullptr, &c)) return rc;
    *rows = std::clamp<int32_t>(c, 0, int32_t(Height(img)));
    return IL_OK;
}

double Power(uint32_t half, double base) {
    double p = 1.0;
    if (IL_LogRatio(255, &p, double(half), 128.0) != IL_OK) p = 1.0;
    return std::pow(base, p);
}

template <typename T>
int Fill(IL_IMAGE image, IL_IMAGE *out, const uint8_t *marks, int markEvery, int channels, uint32_t width) {
    struct Run {
        uint32_t x, y;  // columns x .. y
        bool left, right;
        uint64_t inverse;  // ceil(2^64 / (length + 1)): a / (length + 1) of any 32-bit a by one multiply
    };
    std::vector<Run> runs;
    for (uint32_t x = 0; x < width;) {
        if (!marks[x]) {
            ++x;
            continue;
        }
        uint32_t y = x;
        while (y + 1 < width && marks[y + 1]) ++y;
        // A run at one edge takes its one neighbour; one across the page stays.
        if (markEvery > 0 || x > 0 || y + 1 < width) runs.push_back({x, y, x > 0, y + 1 < width, UINT64_MAX / (uint64_t(y - x) + 2) + 1});
        x = y + 1;
    }
    // The copy IL_CopyRect makes of the whole image, repaired while it is at
    // hand. Runs never touch their unmarked neighbours: their order is free.
    IL_IMAGE c = NewUnclearedLike(image, Height(image));
    if (!c) return IL_ERR_MEMORY;
    const T top = T(~T(0));
    const uint32_t h = Height(c);
    const size_t rowBytes = RowBytes(image);
    // Rows without padding and a few runs: one copy of the whole block (the C
    // library streams a copy that size past the cache), then the runs, a few
    // bytes a row. Else each block of rows small enough to stay in the cache
    // is copied and then repaired, run by run down the block.
    const bool whole = runs.size() <= 8 && c->block->stride == rowBytes && image->block->stride == rowBytes;
    if (whole) std::memcpy(StoredRow(c, 0), StoredRow(image, 0), rowBytes * h);
    constexpr uint32_t kBlock = 32;
    for (uint32_t r0 = 0; r0 < h; r0 += kBlock) {
        const uint32_t r1 = std::min(h, r0 + kBlock);
        for (uint32_t r = r0; r < r1 && !whole; ++r) std::memcpy(StoredRow(c, r), StoredRow(image, r), rowBytes);
        if (markEvery > 0) {
            for (uint32_t r = r0; r < r1; ++r) {
                if (r % uint32_t(markEvery) != 0) continue;
                T *row = reinterpret_cast<T *>(StoredRow(c, r));
                for (const Run &u : runs)
                    for (uint32_t k = u.x * channels; k < (u.y + 1) * channels; ++k) row[k] = top;
            }
            continue;
        }
        for (const Run &u : runs) {
            const uint32_t len = u.y - u.x + 1;
            const uint64_t n = uint64_t(len) + 1;
            const int64_t at = int64_t(u.x) * channels;
            const int64_t lo = u.left ? at - channels : int64_t(u.y + 1) * channels;
            const int64_t hi = u.right ? int64_t(u.y + 1) * channels : lo;
            for (uint32_t r = r0; r < r1; ++r) {
                T *row = reinterpret_cast<T *>(StoredRow(c, r));
                for (int ch = 0; ch < channels; ++ch) {
                    // trunc(L + (R - L) x k / (len + 1)), the whole sum truncated:
                    // a falling line rounds down too, L - ceil(|R - L| x k / (len + 1)).
                    // Under 2^32 the quotient is one multiply by the run's inverse.
                    const int64_t L = row[lo + ch], d = int64_t(row[hi + ch]) - L;
                    const uint64_t ad = uint64_t(d < 0 ? -d : d), up = d < 0 ? n - 1 : 0;
                    T *o = row + at + ch;
                    for (uint32_t k = 1; k <= len; ++k, o += channels) {
                        const uint64_t a = ad * k + up;
                        const int64_t q = int64_t(len < 65536 ? uint64_t((__uint128_t(u.inverse) * a) >> 64) : a / n);
                        *o = T(L + (d < 0 ? -q : q));
                    }
                }
            }
        }
    }
    *out = Cleared(c);
    return IL_OK;
}

int FillMarks(IL_IMAGE image, IL_IMAGE *out, const std::vector<uint8_t> &marks, int markEvery) {
    return IL_FillMarkedColumns(image, out, marks.data(), markEvery);
}

int Copy(IL_IMAGE image, IL_IMAGE *out) {
    IL_IMAGE c = IL_CopyRect(image, nullptr, 0, nullptr, nullptr);
    if (!c) return IL_ERR_MEMORY;
    *out = Cleared(c);
    return IL_OK;
}

// Kind 0's limits on whole levels: a value v lies inside when lo <= v <= up,
// that is from ceil(lo) to floor(up), one unsigned compare.
struct Inside {
    uint8_t from = 0, span = 0;
    bool none = true;  // no level is inside
    Inside(double up, double lo) {
        const double u = std::floor(up), l = std::max(0.0, std::ceil(lo));
        none = !(u >= 0 && l <= 255 && l <= u);
        if (!none) from = uint8_t(l), span = uint8_t(std::min(u, 255.0) - l);
    }
    bool In(uint8_t v) const { return !none && uint8_t(v - from) <= span; }
};

// The column contrast's sums, for IL_ColumnContrast and kind 2 alike:
// sums[i] += sign x byte i of every row from rowFrom to rowTo (rows `stride`
// apart from `first`). IL_ColumnContrast sums each window column here; kind 2
// keeps running sums of the window's rows, one row in and one out a band row.
template <class S>
void AddRows(S *sums, size_t bytes, const uint8_t *first, int64_t stride, int64_t rowFrom, int64_t rowTo, int sign) {
    for (int64_t r = rowFrom; r <= rowTo; ++r) {
        const uint8_t *row = first + r * stride;
        if (sign > 0)
            for (size_t i = 0; i < bytes; ++i) sums[i] += S(row[i]);
        else
            for (size_t i = 0; i < bytes; ++i) sums[i] -= S(row[i]);
    }
}

// A window's contrast from its sums: the centre column's sum x (columns - 1)
// against the sum of the other columns, clamped to 0-255.
inline int64_t Contrast(int64_t centre, int64_t window, int64_t span) {
    return std::clamp<int64_t>(centre * span - (window - centre), 0, 255);
}

bool BadImageArgs(IL_IMAGE image, IL_IMAGE *out) { return !Valid(image) || !out || *out; }

}  // namespace

IL_API int IL_StreakMeasureToPixels(const uint32_t *background, const IL_STREAK_MEASURE *measure, int32_t dpi,
                                    double *upperLimit, double *lowerLimit, int32_t *pixels) {
    if (!measure) return IL_ERR_MEMORY;
    const int64_t res = std::max<int32_t>(dpi, 100);
    double px;
    switch (measure->unit) {
    case 0: px = std::trunc(double(res) * measure->length + 0.5); break;
    case 1: px = std::trunc(double(res) * measure->length / 2.54 + 0.5); break;
    case 2: px = std::max(std::trunc(measure->length + 0.5), double(2 * (res / 100))); break;
    default: return IL_ERR_PARAM;
    }
    if (pixels) *pixels = int32_t(std::clamp(px, double(INT32_MIN), double(INT32_MAX)));
    if (upperLimit) *upperLimit = -1;
    if (lowerLimit) *lowerLimit = -1;
    if (!background) return IL_OK;
    const int b = int(background[0] & 0xFF);
    const uint32_t s = background[1];
    const double level = measure->level;  // the record is packed: no references into it
    const double lv = std::trunc(std::clamp(level, -1e9, 1e9));
    const int e = int(std::clamp(lv, 1.0, 100.0));
    if (b != 255 && upperLimit) {
        if (lv >= 80) {
            *upperLimit = std::min(255, b - int(std::trunc(b / 20.0 * (e - 80) + 0.5)));
        } else {
            const int g = 255 - b;
            const double v = std::trunc(g * Power(uint32_t(g / 2), 0.0125 * (80 - e)) + 0.5);
            *upperLimit = std::min(255, b + (int(v) & 255));
        }
    }
    if (s != 0 && lowerLimit) *lowerLimit = std::max(0.0, b - (s * Power(s / 2, 0.01 * (100 - e)) + 0.5));
    return IL_OK;
}

IL_API int IL_ColumnContrast(const uint8_t *pixel, uint8_t *out, int32_t bytesPerPixel, int32_t stride, int32_t rowFrom,
                             int32_t rowTo, int32_t columnFrom, int32_t columnTo) {
    if (!pixel || !out || (bytesPerPixel != 1 && bytesPerPixel != 3) || stride == 0) return IL_ERR_PARAM;
    const int32_t centre = columnFrom + (columnTo - columnFrom) / 2;
    for (int ch = 0; ch < bytesPerPixel; ++ch) {
        int64_t s1 = 0, window = 0;
        for (int32_t x = columnFrom; x <= columnTo; ++x) {
            int64_t sum = 0;
            AddRows(&sum, 1, pixel + int64_t(x) * bytesPerPixel + ch, stride, rowFrom, rowTo, 1);
            window += sum;
            if (x == centre) s1 = sum;
        }
        out[ch] = uint8_t(Contrast(s1, window, int64_t(columnTo) - columnFrom));
    }
    return IL_OK;
}

IL_API int IL_FillMarkedColumns(IL_IMAGE image, IL_IMAGE *out, const uint8_t *marks, int32_t markEvery) {
    if (BadImageArgs(image, out) || !marks) return IL_ERR_PARAM;
    Handover hand(image);
    const int bpp = Bpp(image);
    if (bpp == 0) return Copy(image, out);
    try {
        return Fill<uint8_t>(image, out, marks, markEvery, bpp, Width(image));
    } catch (const std::bad_alloc &) {
        return IL_ERR_MEMORY;
    }
}

IL_API int IL_FillMarkedColumns16(IL_IMAGE image, IL_IMAGE analysisImage, IL_IMAGE *out, const uint8_t *marks,
                                  int32_t markEvery) {
    if (BadImageArgs(image, out) || !Valid(analysisImage) || !marks || Type(image) != IL_TYPE_RGB48) return IL_ERR_PARAM;
    Handover hand(image);
    try {
        return Fill<uint16_t>(image, out, marks, markEvery, 3, std::min(Width(analysisImage), Width(image)));
    } catch (const std::bad_alloc &) {
        return IL_ERR_MEMORY;
    }
}

IL_API int IL_FindStreaksByRange(IL_IMAGE image, IL_IMAGE *out, const IL_STREAK_MEASURE *band,
                                 const IL_STREAK_MEASURE *edge, uint32_t background, uint32_t spread) {
    if (BadImageArgs(image, out) || !band || !edge) return IL_ERR_PARAM;
    if (Type(image) == IL_TYPE_BW || Type(image) == IL_TYPE_RGB48) return IL_ERR_PARAM;
    Handover hand(image);
    const int bpp = Bpp(image);
    if (bpp == 0) return Copy(image, out);
    const uint32_t bs[2] = {background, spread};
    const int32_t dpi = int32_t(image->block->xres);
    double up[2], lo[2];
    int32_t c = 0, w = 0;
    if (int rc = IL_StreakMeasureToPixels(bs, band, dpi, &up[0], &lo[0], &c)) return rc;
    if (int rc = IL_StreakMeasureToPixels(bs, edge, dpi, &up[1], &lo[1], &w)) return rc;
    c = std::clamp<int32_t>(c, 0, int32_t(Height(image)));
    const uint32_t width = Width(image);
    try {
        std::vector<uint8_t> marks(width, c > 0 ? 1 : 0);
        // Edge columns are x < w and x > width - w - 1: [0, a) and [b, width).
        const int64_t a = std::clamp<int64_t>(w, 0, width), b = std::clamp<int64_t>(int64_t(width) - w, a, width);
        const Inside zone[2] = {Inside(up[0], lo[0]), Inside(up[1], lo[1])};
        // The columns still marked, kept in a list: most leave it in the first rows.
        std::vector<uint32_t> live;
        if (c > 0 && !(zone[0].none && zone[1].none)) {
            live.resize(width);
            for (uint32_t x = 0; x < width; ++x) live[x] = x;
        }
        for (int32_t i = 0; i < c && !live.empty(); ++i) {
            const uint8_t *row = BandRow(image, uint32_t(i));
            size_t kept = 0;
            for (const uint32_t x : live) {
                const Inside &z = zone[int64_t(x) < a || int64_t(x) >= b ? 1 : 0];
                bool all = true;  // a pixel is inside only with every channel inside
                for (int k = 0; k < bpp && all; ++k) all = z.In(row[size_t(x) * bpp + k]);
                if (all) marks[x] = 0;
                else live[kept++] = x;
            }
            live.resize(kept);
        }
        const size_t n = size_t(std::count(marks.begin(), marks.end(), 1));
        if (n > size_t(0.08 * width)) return Copy(image, out);
        return FillMarks(image, out, marks, 0);
    } catch (const std::bad_alloc &) {
        return IL_ERR_MEMORY;
    }
}

IL_API int IL_FindStreaksByEnergy(IL_IMAGE image, IL_IMAGE *out, const IL_STREAK_MEASURE *band,
                                  const IL_STREAK_MEASURE *edge) {
    if (BadImageArgs(image, out) || !band || !edge) return IL_ERR_PARAM;
    if (Type(image) == IL_TYPE_BW || Type(image) == IL_TYPE_RGB48) return IL_ERR_PARAM;
    Handover hand(image);
    const int bpp = Bpp(image);
    if (bpp == 0) return Copy(image, out);
    int c = 0;
    int32_t w = 0;
    if (int rc = BandRows(image, band, &c)) return rc;
    if (int rc = IL_StreakMeasureToPixels(nullptr, edge, int32_t(image->block->xres), nullptr, nullptr, &w)) return rc;
    const int64_t width = Width(image), inner = width - 2 * int64_t(w);
    if (inner < 0 || w < 0) return IL_ERR_MEMORY;
    const double k1d = std::trunc(band->percent / 100.0 * double(inner) + 0.5);
    const double k2d = std::trunc(edge->percent / 100.0 * double(2 * w) + 0.5);
    if (!(k1d >= 0) || !(k2d >= 0)) return IL_ERR_MEMORY;
    try {
        // Squares summed per byte in 32 bits (vectorised), folded into the
        // 64-bit energies before they could overflow.
        std::vector<int64_t> energy(size_t(width), 0);
        const size_t n = size_t(width) * size_t(bpp);
        std::vector<uint32_t> sq(n);
        constexpr int kFold = int(UINT32_MAX / (255u * 255u));
        for (int i0 = 0; i0 < c; i0 += kFold) {
            std::fill(sq.begin(), sq.end(), 0u);
            for (int i = i0; i < std::min(c, i0 + kFold); ++i) {
                const uint8_t *row = BandRow(image, uint32_t(i));
                for (size_t j = 0; j < n; ++j) sq[j] += uint32_t(row[j]) * row[j];
            }
            for (int64_t x = 0; x < width; ++x)
                for (int k = 0; k < bpp; ++k) energy[size_t(x)] += sq[size_t(x) * bpp + size_t(k)];
        }
        // Ranks go through the int32 selection; past its range every energy
        // loses the same low bits.
        const int64_t top = *std::max_element(energy.begin(), energy.end());
        int shift = 0;
        while ((top >> shift) > INT32_MAX) ++shift;
        std::vector<int32_t> in, ed;
        for (int64_t x = 0; x < width; ++x) {
            const bool isEdge = x < w || x > width - w - 1;
            (isEdge ? ed : in).push_back(int32_t(energy[size_t(x)] >> shift));
        }
        auto rank = [](const std::vector<int32_t> &v, double k) -> int64_t {
            if (k >= double(v.size())) return -1;
            int32_t t = -1;
            if (IL_NthLargestValue(v.data(), nullptr, int32_t(v.size()), int32_t(k), &t) != IL_OK) return -1;
            return t;
        };
        const int64_t tIn = rank(in, k1d), tEdge = rank(ed, k2d);
        std::vector<uint8_t> marks(size_t(width), 0);
        for (int64_t x = 0; x < width; ++x) {
            const bool isEdge = x < w || x > width - w - 1;
            marks[size_t(x)] = (energy[size_t(x)] >> shift) > (isEdge ? tEdge : tIn);
        }
        for (int64_t x = 0; x < width;) {
            if (!marks[size_t(x)]) {
                ++x;
                continue;
            }
            int64_t y = x;
            while (y + 1 < width && marks[size_t(y + 1)]) ++y;
            if (y - x + 1 > 2 && y + 1 < width) {
                const int64_t mx = *std::max_element(energy.begin() + x, energy.begin() + y + 1);
                for (int64_t k = x; k <= y; ++k) marks[size_t(k)] = energy[size_t(k)] == mx;
            }
            x = y + 1;
        }
        return FillMarks(image, out, marks, 0);
    } catch (const std::bad_alloc &) {
        return IL_ERR_MEMORY;
    }
}

namespace {

// One band row: the column sums of its window rows brought up to date (the
// row coming in added, the one going out taken off), then part[x] += the
// largest channel contrast of pixel x over columns x - 5 .. x + 5 clipped to
// the image. With at most 11 rows and 11 columns of bytes every sum fits 16
// bits, so inside the row the 11 columns are summed in 16-bit lanes.
template <int bpp>
__attribute__((always_inline)) inline void ContrastRow(int16_t *__restrict col, const uint8_t *in, const uint8_t *out,
                                                       int32_t width, int16_t *__restrict each,
                                                       int32_t *__restrict part) {
    const int64_t n = int64_t(width) * bpp, b = bpp;
    if (in && out)
        for (int64_t i = 0; i < n; ++i) col[i] = int16_t(col[i] + int16_t(in[i]) - int16_t(out[i]));
    else if (in)
        for (int64_t i = 0; i < n; ++i) col[i] = int16_t(col[i] + in[i]);
    else if (out)
        for (int64_t i = 0; i < n; ++i) col[i] = int16_t(col[i] - out[i]);
    auto edge = [&](int32_t x) {
        const int32_t c0 = std::max(0, x - 5) - x, c1 = std::min(width - 1, x + 5) - x;
        const int64_t centre = int64_t(x + c0 + (c1 - c0) / 2) * b;
        int64_t top = 0;
        for (int k = 0; k < bpp; ++k) {
            int64_t window = 0;
            for (int64_t i = int64_t(x + c0) * b + k; i <= int64_t(x + c1) * b + k; i += b) window += col[i];
            top = std::max(top, Contrast(col[centre + k], window, c1 - c0));
        }
        part[x] += int32_t(top);
    };
    const int32_t inFrom = 5, inTo = width - 6;  // pixels with the whole window
    if (inTo < inFrom) {
        for (int32_t x = 0; x < width; ++x) edge(x);
        return;
    }
    const int16_t *c = col;
    for (int64_t i = inFrom * b; i < (int64_t(inTo) + 1) * b; ++i) {
        int16_t window = 0;
        for (int j = -5; j <= 5; ++j) window = int16_t(window + c[i + j * b]);
        const int16_t v = int16_t(int16_t(11 * c[i]) - window);  // Contrast() with span 10
        each[i] = std::min<int16_t>(std::max<int16_t>(v, 0), 255);
    }
    if constexpr (bpp == 1) {
        for (int32_t x = inFrom; x <= inTo; ++x) part[x] += each[x];
    } else {
        // the largest of each three neighbours, then every third of those
        const int64_t last = (int64_t(inTo) + 1) * 3 - 2;
        for (int64_t i = int64_t(inFrom) * 3; i < last; ++i)
            each[i] = std::max(each[i], std::max(each[i + 1], each[i + 2]));
        for (int32_t x = inFrom; x <= inTo; ++x) part[x] += each[size_t(x) * 3];
    }
    for (int32_t x = 0; x < inFrom; ++x) edge(x);
    for (int32_t x = inTo + 1; x < width; ++x) edge(x);
}

void ContrastRowPlain(int16_t *col, const uint8_t *in, const uint8_t *out, int32_t width, int bpp, int16_t *each,
                      int32_t *part) {
    bpp == 1 ? ContrastRow<1>(col, in, out, width, each, part) : ContrastRow<3>(col, in, out, width, each, part);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void ContrastRowAvx2(int16_t *col, const uint8_t *in, const uint8_t *out,
                                                     int32_t width, int bpp, int16_t *each, int32_t *part) {
    bpp == 1 ? ContrastRow<1>(col, in, out, width, each, part) : ContrastRow<3>(col, in, out, width, each, part);
}
#endif

int ContrastMarks(IL_IMAGE image, const IL_STREAK_MEASURE *band, std::vector<uint8_t> &marks) {
    const int bpp = Bpp(image);
    if (bpp != 1 && bpp != 3) return IL_ERR_PARAM;
    int c = 0;
    if (BandRows(image, band, &c) != IL_OK) c = 0;
    const int64_t T = int64_t(std::trunc((1.0 - band->level) * 255.0 + 0.5));
    const int32_t width = int32_t(Width(image));
    // Band rows run upwards: the next band row is one picture row up.
    const int64_t step = c > 1 ? int64_t(BandRow(image, 1) - BandRow(image, 0)) : int64_t(image->block->stride);
    marks.assign(size_t(width), 0);
    // IL_ColumnContrast over every pixel of the band, from running sums: per
    // byte column the sum over the window's rows r - 5 .. r + 5 (clipped).
    const size_t n = size_t(width) * size_t(bpp);
    std::vector<int16_t> col(n, 0), each(n);
    // Scores in 32 bits, folded into 64 before 2^31 / 255 rows could overflow them.
    std::vector<int32_t> part(size_t(width), 0);
    std::vector<int64_t> score(size_t(width), 0);
    const uint8_t *first = BandRow(image, 0);
    AddRows(col.data(), n, first, step, 0, std::min(c, 5) - 1, 1);
#if defined(__x86_64__) || defined(__i386__)
    auto row = zsimd::HaveAvx2() ? ContrastRowAvx2 : ContrastRowPlain;
#else
    auto row = ContrastRowPlain;
#endif
    for (int r = 0; r < c; ++r) {
        const uint8_t *in = r + 5 < c ? first + (r + 5) * step : nullptr;
        const uint8_t *out = r - 6 >= 0 ? first + (r - 6) * step : nullptr;
        row(col.data(), in, out, width, bpp, each.data(), part.data());
        if ((r + 1) % (1 << 20) == 0 || r + 1 == c)
            for (int32_t x = 0; x < width; ++x) score[size_t(x)] += std::exchange(part[size_t(x)], 0);
    }
    for (int32_t x = 0; x < width; ++x) marks[size_t(x)] = score[size_t(x)] > T * c;
    return IL_OK;
}

}  // namespace

IL_API int IL_FindStreaksByContrast(IL_IMAGE image, IL_IMAGE *out, const IL_STREAK_MEASURE *band, int32_t markEvery) {
    if (BadImageArgs(image, out) || !band || Type(image) == IL_TYPE_BW) return IL_ERR_PARAM;
    if (Type(image) == IL_TYPE_RGB48) return IL_FindStreaksByContrast48(image, out, band, markEvery);
    Handover hand(image);
    if (Bpp(image) == 0) return Copy(image, out);
    try {
        std::vector<uint8_t> marks;
        if (int rc = ContrastMarks(image, band, marks)) return rc;
        return FillMarks(image, out, marks, std::max(0, markEvery));
    } catch (const std::bad_alloc &) {
        return IL_ERR_MEMORY;
    }
}

IL_API int IL_FindStreaksByContrast48(IL_IMAGE image, IL_IMAGE *out, const IL_STREAK_MEASURE *band, int32_t markEvery) {
    if (BadImageArgs(image, out) || !band || Type(image) != IL_TYPE_RGB48) return IL_ERR_PARAM;
    Handover hand(image);
    IL_CONVERT_OPTIONS opt{};
    opt.flags = image->flags & ~kHandover;
    Image analysis(IL_Convert(image, IL_TYPE_RGB24, &opt, 0, nullptr, nullptr));
    if (!analysis) return IL_ERR_MEMORY;
    try {
        std::vector<uint8_t> marks;
        if (int rc = ContrastMarks(analysis.get(), band, marks)) return rc;
        return IL_FillMarkedColumns16(image, analysis.get(), out, marks.data(), std::max(0, markEvery));
    } catch (const std::bad_alloc &) {
        return IL_ERR_MEMORY;
    }
}

IL_API int IL_ApplyParamFilter(IL_IMAGE image, IL_IMAGE *out, const IL_STREAK_PARAM *param) {
    if (BadImageArgs(image, out) || !param || Type(image) == IL_TYPE_BW) return IL_ERR_PARAM;
    Handover hand(image);
    switch (param->kind) {
    case 0: return IL_FindStreaksByRange(image, out, &param->band, &param->edge, param->background, param->spread);
    case 1: return IL_FindStreaksByEnergy(image, out, &param->band, &param->edge);
    case 2: return IL_FindStreaksByContrast(image, out, &param->band, param->markEvery);
    default: return IL_ERR_MEMORY;
    }
}
