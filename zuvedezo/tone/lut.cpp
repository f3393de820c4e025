/* Lookup tables: records, makers and application.
 *
 *   IL_InitLUTForImage, IL_AllocLUT, IL_SetLUT, IL_CopyLUT, IL_FreeLUT, IL_InvertLUT
 *   IL_MakeBrightnessLUT, IL_MakeContrastLUT, IL_MakeGammaLUT, IL_MakeHistogramLUT,
 *   IL_MakeCurveLUT, IL_MakeThresholdLUT, IL_MakeDensityLUT, IL_MakeStretchLUT
 *   IL_ApplyLUTTable, IL_MapColorThroughLUT
 *   MapSamples8, MapSamples16     in-place per-channel tables (shared by the tone sources)
 */
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "simd/cpu.h"
#include "tone/tone_internal.h"

using namespace ztone;
using zsimd::HaveAvx2;

namespace {

using Table = std::vector<int64_t>;

int Count(const IL_LUT *l) { return l->three ? 3 : 1; }
// A table of n entries holds values up to n - 1, so 256 entries still fit in bytes, while 257
// already need 16-bit storage.
uint32_t Bpe(uint32_t entries) { return entries <= 256 ? 1 : 2; }

// The tables lie back to back, so entry j of table k sits at k * entries + j; with 256 entries,
// entry 5 of table 2 is element 517. The width is read from bytes_per_entry and not from entries,
// so that field has to be set before the call. Neither k nor j is checked.
uint32_t Get(const IL_LUT *l, int k, uint32_t j) {
    const size_t i = size_t(k) * l->entries + j;
    return l->bytes_per_entry == 1 ? static_cast<const uint8_t *>(l->tables)[i]
                                   : static_cast<const uint16_t *>(l->tables)[i];
}
// Values are clamped to what the storage width can hold, not to entries - 1. In a 1024-entry table
// 5000 is stored as it is, while 70000 becomes 65535.
void Put(IL_LUT *l, int k, uint32_t j, int64_t v) {
    const size_t i = size_t(k) * l->entries + j;
    const int64_t hi = l->bytes_per_entry == 1 ? 0xFF : 0xFFFF;
    v = std::clamp<int64_t>(v, 0, hi);
    if (l->bytes_per_entry == 1)
        static_cast<uint8_t *>(l->tables)[i] = uint8_t(v);
    else
        static_cast<uint16_t *>(l->tables)[i] = uint16_t(v);
}

// Storage for the record's tables; null when it cannot be had.
void *Storage(const IL_LUT *l) {
    // The product is taken in 64 bits because three tables of a large entry count would wrap in
    // 32; the limit keeps the cast to uint32_t below lossless.
    const uint64_t size = uint64_t(Count(l)) * l->entries * l->bytes_per_entry;
    if (size == 0 || size > 0xFFFFFFF0ull) return nullptr;
    return IL_Calloc(uint32_t(size), 0, 0);
}

Table Identity(uint32_t n) {
    Table t(n);
    for (uint32_t j = 0; j < n; ++j) t[j] = j;
    return t;
}

// Maker frame: checks the record, builds the tables with `make` and stores them.
template <class Make>
int MakeTables(IL_LUT *lut, Make make) {
    // Three entries is the least a maker accepts. The table builders rely on it: GammaTable reads
    // t[1], and several divide by a value derived from the entry count.
    if (!lut || lut->entries < 3) return IL_ERR_PARAM;
    lut->bytes_per_entry = Bpe(lut->entries);
    try {
        Table t[3];
        // `make` receives the highest index, entries - 1, and must leave at least `entries` values
        // in each of the first Count(lut) tables, because the storing loop reads them unchecked. A
        // nonzero result is handed to the caller before any storage is requested.
        const int rc = make(t, int64_t(lut->entries) - 1);
        if (rc != 0) return rc;
        void *p = Storage(lut);
        // The pointer is stored before it is tested, so a failed allocation leaves the record with
        // null tables. On success the record holds the block until IL_FreeLUT.
        lut->tables = p;
        if (!p) return IL_ERR_FAIL;
        for (int k = 0; k < Count(lut); ++k)
            for (uint32_t j = 0; j < lut->entries; ++j) Put(lut, k, j, t[k][j]);
        return IL_OK;
    } catch (const std::bad_alloc &) {
        // The working vectors can throw; turning that into an error code here keeps the exception
        // from leaving the IL_API makers.
        lut->tables = nullptr;
        return IL_ERR_FAIL;
    }
}

// Channel tables passed through the overall table: out[j] = overall[channel[j]].
void Compose(Table &channel, const Table &overall) {
    // The clamp keeps a channel value usable as an index into the overall table, whatever the
    // channel's maker produced.
    const int64_t top = int64_t(overall.size()) - 1;
    for (int64_t &v : channel) v = overall[size_t(std::clamp<int64_t>(v, 0, top))];
}

// The common pattern: one table from the overall record, or three channel
// tables each passed through the overall one.
template <class One>
int PerChannel(IL_LUT *lut, One one) {
    // Read before MakeTables has checked the record, hence the null test here; a null record is
    // then refused by MakeTables.
    const bool three = lut && lut->three;
    return MakeTables(lut, [&](Table *t, int64_t top) {
        const uint32_t n = uint32_t(top + 1);
        // Index 3 stands for the overall record in each `one` callback, and 0 to 2 for the
        // channels.
        Table overall = one(3, n);
        if (!three) {
            t[0] = std::move(overall);
            return 0;
        }
        for (int k = 0; k < 3; ++k) {
            t[k] = one(k, n);
            Compose(t[k], overall);
        }
        return 0;
    });
}

// Turns a percentage of the range into a step count. The cast truncates toward zero after 0.5 is
// added: with top 255, 10 percent gives 26 and -10 percent gives -25.
int64_t Level(double percent, int64_t top) { return int64_t(percent / 100.0 * double(top) + 0.5); }

// Works on the values already in the table, not on its indices, so a second call applies its
// contrast to the result of the first. The pivot m is half the entry count, 128 for 256 entries,
// and the table's own first and last values serve as limits.
void ContrastInPlace(Table &t, int a) {
    if (a == 0) return;
    a = std::clamp(a, -100, 100);
    const int64_t n = int64_t(t.size()), m = n / 2;
    const int64_t first = t[0], last = t[size_t(n - 1)];
    // Full contrast is a plain split at m. It needs its own branch because the general formula
    // below would divide by e = 0.
    if (a == 100) {
        for (int64_t &v : t) v = v < m ? first : last;
        return;
    }
    if (a == -100) {
        const int64_t mid = t[size_t(m)];
        for (int64_t &v : t) v = mid;
        return;
    }
    if (a < 0) {
        // Negative contrast shrinks the distance from the pivot. With a = -50 and 256 entries, e
        // is 0.5, so 228 becomes 128 + 50 = 178 and 28 becomes 128 - 50 = 78. Rounding the
        // distance instead of the value keeps both sides symmetric.
        const double e = (a + 100) / 100.0;
        for (int64_t &v : t) {
            const int64_t r = v > m ? m + int64_t(double(v - m) * e + 0.5) : m - int64_t(double(m - v) * e + 0.5);
            v = std::max(r, first);
        }
        return;
    }
    const double e = (100 - a) / 100.0;
    // h is the half-width of the input band that still gets a slope; values outside it go to first
    // or last. With a = 50 and 256 entries, e is 0.5 and h is 64: 192 and above give last, 64 and
    // below give first, 160 becomes 128 + 64 = 192, and 96 becomes (96 - 64) / 0.5 = 64.
    const int64_t h = int64_t(double(m) * e);
    for (int64_t &v : t) {
        if (v > m)
            v = v - m >= h ? last : std::min(last, m + int64_t(double(v - m) / e + 0.5));
        else
            v = v <= m - h ? first : std::max(first, int64_t(double(v - (m - h)) / e + 0.5));
    }
}

Table GammaTable(double g, uint32_t n) {
    Table t = Identity(n);
    if (g == 1.0) return t;
    const double top = double(n - 1);
    for (uint32_t j = 1; j < n; ++j) {
        // The index is scaled to 0..1, raised to 1/g and scaled back with rounding. For g = 2 and
        // 256 entries, index 64 gives 127.75 + 0.5, stored as 128, so a g above 1 brightens.
        const double v = std::pow(j / top, 1.0 / g) * top + 0.5;
        // The finite test comes before the cast because converting a NaN or an infinity to an
        // integer is undefined; such entries take the top value.
        t[j] = std::isfinite(v) ? int64_t(std::clamp(v, 0.0, top)) : int64_t(top);
    }
    // The loop skips index 0, where a negative exponent would give an infinity. Entry 0 copies its
    // neighbour instead, so for g = 2 and 256 entries both are 16 and not 0.
    t[0] = t[1];
    return t;
}

Table LevelsTable(const IL_LEVEL_ENTRY &e, uint32_t n) {
    Table t(n);
    const int64_t top = n - 1, w = e.white, b = e.black, half = n / 2;
    // The midpoint is a percentage of the span from black to white, and c is the index that maps
    // to half. With black 50, white 200 and midpoint 50, d is 75 and c is 125: index 100 gives 85,
    // 125 gives 128 and 150 gives 170.
    const int64_t d = int64_t(double(w - b) * e.midpoint / 100.0 + 0.5), c = b + d;
    for (int64_t j = 0; j <= top; ++j) {
        int64_t v;
        // The order of the tests matters. Indices at or beyond black and white are settled first,
        // so the two divisions below run only where d and w - c are positive. If black is not
        // below white, the table becomes a step just above black.
        if (j <= b)
            v = 0;
        else if (j >= w)
            v = top;
        else if (j < c)
            v = int64_t(double(j - b) * double(half) / double(d) + 0.5);
        else if (j == c)
            v = half;
        else
            v = half + int64_t(double(j - c) * double(half - 1) / double(w - c) + 0.5);
        t[size_t(j)] = std::clamp<int64_t>(v, 0, top);
    }
    return t;
}

// Natural cubic spline through the curve's points; the identity for fewer
// than 3 points or repeated x. Beyond the end points the curve goes on straight.
Table CurveTable(const IL_CURVE &c, uint32_t n) {
    Table t = Identity(n);
    const int count = c.count;
    // More than 20 points also yields the identity.
    if (count < 3 || count > 20) return t;
    std::vector<std::pair<double, double>> p{size_t(count), {0.0, 0.0}};
    // Points are stored as x, y pairs. Both are in table units: x is compared directly with the
    // index and y is written as the entry, so a curve for 65536 entries needs coordinates on that
    // scale.
    for (int i = 0; i < count; ++i) p[size_t(i)] = {double(c.points[2 * i]), double(c.points[2 * i + 1])};
    // Sorting lets the points arrive in any order and puts equal x values side by side. The test
    // after it needs that, since a repeated x would make a segment width h zero and the divisions
    // below meaningless.
    std::sort(p.begin(), p.end());
    for (int i = 1; i < count; ++i)
        if (p[size_t(i)].first == p[size_t(i - 1)].first) return t;
    const size_t N = size_t(count);
    // On segment i the curve is y + b*dx + m*dx^2 + d*dx^3, with dx measured from the segment's
    // left point. The zeros at both ends of m are the natural end condition, no curvature at the
    // first and last point.
    std::vector<double> h(N - 1), m(N, 0.0), alpha(N, 0.0), l(N, 1.0), mu(N, 0.0), z(N, 0.0);
    for (size_t i = 0; i + 1 < N; ++i) h[i] = p[i + 1].first - p[i].first;
    for (size_t i = 1; i + 1 < N; ++i)
        alpha[i] = 3.0 / h[i] * (p[i + 1].second - p[i].second) - 3.0 / h[i - 1] * (p[i].second - p[i - 1].second);
    // Forward elimination of the tridiagonal system for m. Each step uses mu and z of the step
    // before, so the loop has to run upward.
    for (size_t i = 1; i + 1 < N; ++i) {
        l[i] = 2.0 * (p[i + 1].first - p[i - 1].first) - h[i - 1] * mu[i - 1];
        mu[i] = h[i] / l[i];
        z[i] = (alpha[i] - h[i - 1] * z[i - 1]) / l[i];
    }
    std::vector<double> b(N - 1), d(N - 1);
    // Back substitution runs from the last segment down, because m[k], b[k] and d[k] all need m[k
    // + 1].
    for (size_t k = N - 1; k-- > 0;) {
        m[k] = z[k] - mu[k] * m[k + 1];
        b[k] = (p[k + 1].second - p[k].second) / h[k] - h[k] * (m[k + 1] + 2.0 * m[k]) / 3.0;
        d[k] = (m[k + 1] - m[k]) / (3.0 * h[k]);
    }
    const double top = double(n - 1);
    // The derivative of the last segment at its right end, used to continue the curve as a
    // straight line. At the left end dx is 0, so b[0] is already the slope there.
    const double end_slope = b[N - 2] + 2.0 * m[N - 2] * h[N - 2] + 3.0 * d[N - 2] * h[N - 2] * h[N - 2];
    // x only grows, so the segment index moves forward and is never reset.
    size_t seg = 0;
    for (uint32_t j = 0; j < n; ++j) {
        const double x = j;
        double y;
        if (x <= p[0].first) {
            y = p[0].second + b[0] * (x - p[0].first);
        } else if (x >= p[N - 1].first) {
            y = p[N - 1].second + end_slope * (x - p[N - 1].first);
        } else {
            while (seg + 2 < N && x >= p[seg + 1].first) ++seg;
            const double dx = x - p[seg].first;
            y = p[seg].second + dx * (b[seg] + dx * (m[seg] + dx * d[seg]));
        }
        // An index that coincides with a control point takes that point's y directly, so rounding
        // errors of the spline cannot shift it.
        for (size_t i = 0; i < N; ++i)
            if (p[i].first == x) y = p[i].second;
        t[j] = int64_t(std::clamp(std::floor(y + 0.5), 0.0, top));
    }
    return t;
}

// How far the output range may reach below black and above white.
struct Margins {
    int64_t lower, upper;
};

Margins MarginsOf(const IL_LEVEL_ENTRY &e, int64_t M) {
    const int64_t high = e.white, low = e.black;
    // The span from black to white, rounded down to an even number, caps both margins; the room
    // left down to 0 and up to M caps them further. For black 180, white 230 and M = 255, range is
    // 50, lower is 50 and upper is 25.
    const int64_t range = int64_t(std::floor(double(high - low) / 2.0)) * 2;
    return {std::min(range, low), high < M - range ? range : M - high};
}

// Margins of the tables: the smallest of the three channel triples, or the overall triple's own.
Margins TableMargins(const IL_LEVELS_RECORD *p, bool three, int64_t M) {
    if (!three) return MarginsOf(p->entry[3], M);
    // Taking the smallest margins gives the three channels the same widening and keeps each of
    // them inside 0..M.
    Margins r = MarginsOf(p->entry[0], M);
    for (int k = 1; k < 3; ++k) {
        const Margins o = MarginsOf(p->entry[k], M);
        r.lower = std::min(r.lower, o.lower);
        r.upper = std::min(r.upper, o.upper);
    }
    return r;
}

Table DensityTable(const IL_LEVEL_ENTRY &e, Margins mg, uint32_t n) {
    Table t(n);
    const int64_t top = n - 1, high = e.white, low = e.black;
    // c is the output at black. With black 100, white 150 and both margins 50, c is 50 and the
    // slope is (200 - 50) / 50 = 3, so index 125 gives 125 and index 150 gives 200. Outside
    // black..white the table jumps to 0 or to top.
    const int64_t c = std::clamp<int64_t>(low - mg.lower, 0, 255);
    const double slope = high > low ? double(high + mg.upper - c) / double(high - low) : 0.0;
    for (int64_t j = 0; j <= top; ++j) {
        int64_t v;
        if (j < low)
            v = 0;
        else if (j > high)
            v = top;
        else
            v = std::min(top, int64_t(double(j - low) * slope + double(c) + 0.5));
        t[size_t(j)] = std::max<int64_t>(v, 0);
    }
    return t;
}

Table StretchTable(const IL_LEVEL_ENTRY &e, Margins mg, uint32_t n, int widening) {
    const bool deep = n == 65536;
    const int64_t M = deep ? 65535 : 255, top = n - 1, high = e.white, low = e.black;
    // `widening` counts tenths of the margin: 0 keeps black and white where they are, 10 uses the
    // whole margin. With black 100, white 150, margins of 50 and widening 4, the output runs from
    // 80 to 170 at slope 1.8, and index 125 stays 125.
    const int64_t out_low = std::max<int64_t>(0, low - int64_t(double(mg.lower) / 10.0 * widening + 0.5));
    const int64_t out_high = std::min<int64_t>(M, high + int64_t(double(mg.upper) / 10.0 * widening + 0.5));
    double slope;
    // A narrow range close to white is not stretched. The 16-bit limits are the 8-bit ones times
    // 256: 240 * 256 = 61440, and a span below 40 * 256 = 10240.
    if (deep ? (high > 61440 && high - low <= 10239) : (high > 240 && high - low < 40))
        slope = 1.0;
    else
        slope = high > low ? double(out_high - out_low) / double(high - low) : 0.0;
    // For table sizes other than 65536, slope 1 means no change at all, so levels outside
    // black..white survive too. A 65536-entry table goes on and still flattens them to out_low and
    // out_high.
    if (!deep && slope == 1.0) return Identity(n);
    Table t(n);
    for (int64_t j = 0; j <= top; ++j) {
        int64_t v;
        if (j < low)
            v = out_low;
        else if (j > high)
            v = out_high;
        else
            v = int64_t(double(j - low) * slope + double(out_low) + 0.5);
        t[size_t(j)] = std::clamp<int64_t>(v, 0, top);
    }
    return t;
}

// The 8-bit types need exactly their own table count, whereas the 16-bit types accept one table or
// three. IL_ApplyLUTTable indexes without bounds checks and depends on the entry counts verified
// here.
bool Matches(const IL_IMAGE_OBJECT *img, const IL_LUT *l) {
    if (!l->tables) return false;
    switch (Type(img)) {
    case IL_TYPE_GRAY8: return !l->three && l->entries == 256 && l->bytes_per_entry == 1;
    case IL_TYPE_RGB24: return l->three && l->entries == 256 && l->bytes_per_entry == 1;
    case IL_TYPE_GRAY16:
    case IL_TYPE_RGB48: return l->entries == 65536 && l->bytes_per_entry == 2;
    default: return false;
    }
}

}  // namespace

namespace ztone {

namespace {

void MapBytesPlain(const uint8_t *t, const uint8_t *s, uint8_t *d, size_t n) {
    for (size_t i = 0; i < n; ++i) d[i] = t[s[i]];
}

#if defined(__x86_64__) || defined(__i386__)
// 32 samples a step: the table as 16 rows of 16. Every row is looked up with
// the low four bits, then the high four bits pick the row, one bit a level,
// through a tree of 15 byte blends (a blend takes the second input where
// bit 7 of its mask byte is set; the shifts bring bits 4, 5 and 6 there).
__attribute__((target("avx2"))) void MapBytesAvx2(const uint8_t *t, const uint8_t *s, uint8_t *d, size_t n) {
    // The byte shuffle looks up within each 128-bit half separately, so each row of 16 entries is
    // loaded into both halves.
    __m256i rows[16];
    for (int k = 0; k < 16; ++k)
        rows[k] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(t + 16 * k)));
    const __m256i low4 = _mm256_set1_epi8(0x0F);
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i));
        // The high bits must be cleared first, because the shuffle writes 0 wherever bit 7 of its
        // index byte is set.
        const __m256i lo = _mm256_and_si256(v, low4);
        // There is no byte-wise shift, so 16-bit lanes are shifted and bits spill into the
        // neighbouring byte. They land below bit 7, which is the only bit the blends look at.
        const __m256i bit4 = _mm256_slli_epi16(v, 3), bit5 = _mm256_slli_epi16(v, 2), bit6 = _mm256_slli_epi16(v, 1);
        __m256i a[8], b[4];
#pragma GCC unroll 8
        // Sample 0xB7 shows the path: its low bits pick entry 7 of every row, bit 4 is set so a[5]
        // takes row 11, bit 5 is set so b[2] takes a[5], bit 6 is clear so c1 takes b[2], and bit
        // 7 is set so c1 is stored. That is t[11 * 16 + 7].
        for (int j = 0; j < 8; ++j)
            a[j] = _mm256_blendv_epi8(_mm256_shuffle_epi8(rows[2 * j], lo), _mm256_shuffle_epi8(rows[2 * j + 1], lo),
                                      bit4);
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) b[j] = _mm256_blendv_epi8(a[2 * j], a[2 * j + 1], bit5);
        const __m256i c0 = _mm256_blendv_epi8(b[0], b[1], bit6), c1 = _mm256_blendv_epi8(b[2], b[3], bit6);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + i), _mm256_blendv_epi8(c0, c1, v));
    }
    // The last 0 to 31 samples go one at a time, so nothing is read or written past n.
    MapBytesPlain(t, s + i, d + i, n - i);
}

#endif

// Every byte through one table.
void MapBytes(const uint8_t *t, const uint8_t *s, uint8_t *d, size_t n) {
#if defined(__x86_64__) || defined(__i386__)
    // The AVX2 routine is compiled in through its target attribute, so the processor has to be
    // asked at run time before it is entered.
    if (HaveAvx2()) return MapBytesAvx2(t, s, d, n);
#endif
    MapBytesPlain(t, s, d, n);
}

}  // namespace

// The tables follow the order of the bytes in memory, not red, green, blue; callers do the
// reordering for BGR images. With K = 1, b and c are not read.
void MapRow8(const uint8_t *a, const uint8_t *b, const uint8_t *c, int K, const uint8_t *s, uint8_t *d, uint32_t w) {
    if (K == 1) return MapBytes(a, s, d, w);
    // The same table for the three channels (a gray curve) maps the row as plain bytes.
    if ((a == b || !std::memcmp(a, b, 256)) && (a == c || !std::memcmp(a, c, 256))) return MapBytes(a, s, d, size_t(w) * 3);
    for (uint32_t x = 0; x < w; ++x, s += 3, d += 3) {
        const uint8_t p0 = s[0], p1 = s[1], p2 = s[2];
        d[0] = a[p0];
        d[1] = b[p1];
        d[2] = c[p2];
    }
}

void MapSamples8(IL_IMAGE img, const uint8_t *const t[3]) {
    const uint32_t w = Width(img), h = Height(img);
    const bool colour = IL_ChannelCount(img) == 3;
    // Swapping positions 0 and 2 is its own inverse, so Pos also turns a memory position into its
    // channel. In a BGR image the first byte is blue and gets t[2].
    const uint8_t *a = colour ? t[Pos(img, 0)] : t[0], *b = colour ? t[1] : t[0], *c = colour ? t[Pos(img, 2)] : t[0];
    for (uint32_t y = 0; y < h; ++y) MapRow8(a, b, c, colour ? 3 : 1, Stored(img, y), Stored(img, y), w);
}

// Samples index the tables directly, so each table needs all 65536 entries. For a single-channel
// image only t[0] is used.
void MapSamples16(IL_IMAGE img, const uint16_t *const t[3]) {
    const uint32_t w = Width(img), h = Height(img);
    const int K = IL_ChannelCount(img);
    for (uint32_t y = 0; y < h; ++y) {
        uint16_t *p = reinterpret_cast<uint16_t *>(Stored(img, y));
        for (uint32_t x = 0; x < w; ++x)
            for (int k = 0; k < K; ++k, ++p) *p = t[K == 3 ? Pos(img, k) : 0][*p];
    }
}

}  // namespace ztone

// Returns 1 or 0, unlike the IL_OK and error codes of the functions below. It only describes the
// tables that fit the image type and allocates nothing; for types without a table layout the
// record is left untouched.
IL_API int IL_InitLUTForImage(const IL_IMAGE_OBJECT *image, IL_LUT *lut) {
    if (!Valid(image) || !lut) return 0;
    switch (Type(image)) {
    case IL_TYPE_GRAY8: lut->three = 0; lut->entries = 256; break;
    case IL_TYPE_RGB24: lut->three = 1; lut->entries = 256; break;
    case IL_TYPE_GRAY16: lut->three = 0; lut->entries = 65536; break;
    case IL_TYPE_RGB48: lut->three = 1; lut->entries = 65536; break;
    default: return 0;
    }
    lut->bytes_per_entry = Bpe(lut->entries);
    lut->tables = nullptr;
    return 1;
}

IL_API int IL_AllocLUT(IL_LUT *lut) {
    // A record that already holds tables is refused, so an existing block is not lost by
    // overwriting its pointer.
    if (!lut || lut->entries <= 2 || lut->tables) return IL_ERR_PARAM;
    lut->bytes_per_entry = Bpe(lut->entries);
    void *p = Storage(lut);
    if (!p) return IL_ERR_FAIL;
    lut->tables = p;
    for (int k = 0; k < Count(lut); ++k)
        for (uint32_t j = 0; j < lut->entries; ++j) Put(lut, k, j, j);
    return IL_OK;
}

// Chains the caller's tables behind those in `lut`: if lut maps 10 to 20 and the caller maps 20 to
// 35, lut then maps 10 to 35. A record without tables starts from the identity, so it ends up
// equal to the caller's.
IL_API int IL_SetLUT(IL_LUT *lut, const IL_LUT *caller) {
    if (!lut || !caller) return IL_ERR_PARAM;
    if (!lut->tables) {
        const int rc = IL_AllocLUT(lut);
        if (rc != 0) return rc;
    }
    if (!caller->tables || (caller->three != 0) != (lut->three != 0) || caller->entries != lut->entries)
        return IL_ERR_PARAM;
    // The caller's own bytes_per_entry is ignored; its tables are read at the width of lut, whose
    // entry count is the same.
    IL_LUT view = *caller;
    view.bytes_per_entry = lut->bytes_per_entry;
    for (int k = 0; k < Count(lut); ++k)
        for (uint32_t j = 0; j < lut->entries; ++j) Put(lut, k, j, Get(&view, k, std::min(Get(lut, k, j), lut->entries - 1)));
    return IL_OK;
}

IL_API int IL_CopyLUT(IL_LUT *dst, const IL_LUT *src) {
    if (!dst || !src || !src->tables) return IL_ERR_PARAM;
    const uint64_t size = uint64_t(Count(src)) * src->entries * src->bytes_per_entry;
    // The new record is built aside and assigned at the end, so a failed allocation leaves dst
    // unchanged. dst then has its own block, to be released separately from that of src.
    IL_LUT copy = *src;
    void *p = Storage(&copy);
    if (!p) return IL_ERR_FAIL;
    std::memcpy(p, src->tables, size_t(size));
    copy.tables = p;
    *dst = copy;
    return IL_OK;
}

IL_API void IL_FreeLUT(IL_LUT *lut) {
    if (!lut) return;
    IL_Free(lut->tables);
    // Clearing the pointer lets the record go back to IL_AllocLUT, which insists on null tables.
    lut->tables = nullptr;
}

IL_API void IL_InvertLUT(IL_LUT *lut) {
    if (!lut || lut->entries < 1) return;
    lut->bytes_per_entry = Bpe(lut->entries);
    if (!lut->tables) return;
    // With a power-of-two entry count top has all its bits set, so the exclusive or equals top -
    // v: for 256 entries 200 becomes 55.
    const uint32_t top = lut->entries - 1;
    for (int k = 0; k < Count(lut); ++k)
        for (uint32_t j = 0; j < lut->entries; ++j) Put(lut, k, j, Get(lut, k, j) ^ top);
}

IL_API int IL_MakeBrightnessLUT(const IL_LEVEL_PARAM *param, IL_LUT *lut) {
    if (!param) return IL_ERR_PARAM;
    const bool three = lut && lut->three;
    return MakeTables(lut, [&](Table *t, int64_t top) {
        const int32_t ch[3] = {param->nRed, param->nGreen, param->nBlue};
        for (int k = 0; k < (three ? 3 : 1); ++k) {
            // Overall and channel percentages are added before conversion and so rounded once: 10
            // overall and 5 red give 15 percent of 255, a shift of 38.
            const int64_t s = Level(three ? double(param->nOverall) + ch[k] : double(param->nOverall), top);
            t[k].resize(size_t(top + 1));
            for (int64_t j = 0; j <= top; ++j) t[k][size_t(j)] = std::clamp<int64_t>(j + s, 0, top);
        }
        return 0;
    });
}

IL_API int IL_MakeContrastLUT(const IL_LEVEL_PARAM *param, IL_LUT *lut) {
    if (!param) return IL_ERR_PARAM;
    const bool three = lut && lut->three;
    return MakeTables(lut, [&](Table *t, int64_t top) {
        const int32_t ch[3] = {param->nRed, param->nGreen, param->nBlue};
        for (int k = 0; k < (three ? 3 : 1); ++k) {
            t[k] = Identity(uint32_t(top + 1));
            // Overall contrast comes first and the channel's is applied to its result. Swapping
            // them can change the table, since each pass clips and rounds.
            ContrastInPlace(t[k], param->nOverall);
            if (three) ContrastInPlace(t[k], ch[k]);
        }
        return 0;
    });
}

IL_API int IL_MakeGammaLUT(const IL_GAMMA_PARAM *param, IL_LUT *lut) {
    if (!param) return IL_ERR_PARAM;
    const double g[4] = {param->red, param->green, param->blue, param->overall};
    return PerChannel(lut, [&](int k, uint32_t n) { return GammaTable(g[k], n); });
}

IL_API int IL_MakeHistogramLUT(const IL_LEVELS_RECORD *param, IL_LUT *lut) {
    if (!param) return IL_ERR_PARAM;
    return PerChannel(lut, [&](int k, uint32_t n) { return LevelsTable(param->entry[k], n); });
}

IL_API int IL_MakeCurveLUT(const IL_CURVE_PARAM *param, IL_LUT *lut) {
    if (!param) return IL_ERR_PARAM;
    return PerChannel(lut, [&](int k, uint32_t n) { return CurveTable(param->curve[k], n); });
}

IL_API int IL_MakeThresholdLUT(uint32_t threshold, IL_LUT *lut) {
    if (lut && lut->three) return IL_ERR_PARAM;
    return MakeTables(lut, [&](Table *t, int64_t top) {
        // Starting from zeros, entries from the threshold up are set to top. Threshold 128 with
        // 256 entries gives 0 up to 127 and 255 from there; threshold 0 sets them all, and 256 or
        // more sets none.
        t[0].assign(size_t(top + 1), 0);
        if (int64_t(threshold) > top + 1) return 0;
        for (int64_t j = threshold; j <= top; ++j) t[0][size_t(j)] = top;
        return 0;
    });
}

IL_API int IL_MakeDensityLUT(const IL_LEVELS_RECORD *param, IL_LUT *lut) {
    if (!param) return IL_ERR_PARAM;
    const bool three = lut && lut->three;
    return MakeTables(lut, [&](Table *t, int64_t top) {
        const Margins mg = TableMargins(param, three, 255);
        // A single table is built from entry 3, the overall triple; three tables use entries 0 to
        // 2 with the margins they share.
        for (int k = 0; k < (three ? 3 : 1); ++k) t[k] = DensityTable(param->entry[three ? k : 3], mg, uint32_t(top + 1));
        return 0;
    });
}

IL_API int IL_MakeStretchLUT(const IL_LEVELS_RECORD *param, IL_LUT *lut, int widening) {
    if (!param) return IL_ERR_PARAM;
    const bool three = lut && lut->three;
    return MakeTables(lut, [&](Table *t, int64_t top) {
        // The limit has to agree with StretchTable, which works on the 65535 scale for exactly
        // 65536 entries and on 255 otherwise.
        const Margins mg = TableMargins(param, three, top == 65535 ? 65535 : 255);
        for (int k = 0; k < (three ? 3 : 1); ++k)
            t[k] = StretchTable(param->entry[three ? k : 3], mg, uint32_t(top + 1), widening);
        return 0;
    });
}

// Returns the mapped image, or null on bad arguments, failed creation or a stop from the progress
// step. An input flagged for handover is consumed: it is rewritten and returned, or freed on a
// mismatch or stop. An unflagged input stays with the caller.
IL_API IL_IMAGE IL_ApplyLUTTable(IL_IMAGE image, const IL_LUT *lut, uint32_t tag, IL_PROGRESS_CALLBACK progress,
                                 void *user) {
    if (!Valid(image)) return nullptr;
    if (!lut || !Matches(image, lut)) {
        FreeIfHanded(image);
        return nullptr;
    }
    const bool in_place = image->flags & IL_FLAG_HANDOVER;
    IL_IMAGE work = in_place ? image
                             : IL_CreateImage(Type(image), image->block->palette, Width(image), 0, Height(image),
                                              image->block->xres, image->block->yres,
                                              image->flags & ~uint32_t(IL_FLAG_HANDOVER), tag);
    // Null can only come from creating a new image, and then the input was not handed over, so
    // there is nothing to free.
    if (!work) return nullptr;
    const uint32_t w = Width(image), h = Height(image);
    // Every sample of the pixel goes through its channel's table (table 0 for a single table).
    const int K = IL_ChannelCount(image);
    int table[3] = {0, 0, 0};
    // table[] is indexed by memory position, so a BGR pixel uses table 2 for its first sample. A
    // single table leaves all three at 0.
    if (lut->three && K == 3)
        for (int k = 0; k < 3; ++k) table[k] = Bgr(image) ? 2 - k : k;
    int last = 0;
    for (uint32_t y = 0; y < h; ++y) {
        if (lut->bytes_per_entry == 1) {
            const uint8_t *t0 = static_cast<const uint8_t *>(lut->tables);
            const uint8_t *a = t0 + size_t(table[0]) * 256, *b = t0 + size_t(table[1]) * 256,
                          *c = t0 + size_t(table[2]) * 256;
            MapRow8(a, b, c, K, Stored(image, y), Stored(work, y), w);
        } else {
            const uint16_t *t0 = static_cast<const uint16_t *>(lut->tables);
            const uint16_t *s = reinterpret_cast<const uint16_t *>(Stored(image, y));
            uint16_t *d = reinterpret_cast<uint16_t *>(Stored(work, y));
            for (uint32_t x = 0; x < w; ++x)
                for (int k = 0; k < K; ++k, ++s, ++d) d[0] = t0[size_t(table[k]) * 65536 + s[0]];
        }
        // On a stop `work` is freed; with a handed-over input that is the input itself.
        if (!IL_ProgressStep(&last, int(y + 1), int(h), progress, user)) {
            IL_FreeImage(work);
            return nullptr;
        }
    }
    // Without this the returned image would still carry the handover flag and be consumed by the
    // next operation it is passed to.
    work->flags &= ~uint32_t(IL_FLAG_HANDOVER);
    if (!in_place) FreeIfHanded(image);
    return work;
}

// Maps one colour value in place, with samples of 8 or 16 bits according to `type`. The colour
// types need three tables, while the others use table 0.
IL_API int IL_MapColorThroughLUT(void *value, const IL_LUT *lut, int type) {
    if (!value || !lut || !lut->tables || lut->entries < 3) return IL_ERR_PARAM;
    uint8_t *b = static_cast<uint8_t *>(value);
    uint16_t *w = static_cast<uint16_t *>(value);
    const int n = type == IL_TYPE_RGB24 || type == IL_TYPE_RGB48 ? 3 : 1;
    if ((type == IL_TYPE_RGB24 || type == IL_TYPE_RGB48) && !lut->three) return IL_ERR_PARAM;
    if (type == IL_TYPE_BW || type == IL_TYPE_GRAY8 || type == IL_TYPE_RGB24) {
        if (lut->bytes_per_entry == 1) {
            // With 256 entries or more any byte is a valid index, so the lookups need no check of
            // their own.
            if (lut->entries < 256) return IL_ERR_PARAM;
            for (int k = 0; k < n; ++k) b[k] = uint8_t(Get(lut, k, b[k]));
            // A black-and-white value has to stay one of the two extremes, so the mapped level is
            // split at 128.
            if (type == IL_TYPE_BW) b[0] = b[0] >= 128 ? 255 : 0;
            return IL_OK;
        }
        uint32_t scale = 0;
        // Finds the factor between 8-bit samples and a deeper table: 256 entries give 1, 1024 give
        // 4, 32768 give 128. Other sizes leave scale at 0 and are refused. With 1024 entries,
        // sample 100 reads entry 400, and a value of 600 there comes back as 150.
        for (uint32_t e = 256, s = 1; e <= 32768; e <<= 1, s <<= 1)
            if (lut->entries == e) scale = s;
        if (!scale) return IL_ERR_PARAM;
        for (int k = 0; k < n; ++k) b[k] = uint8_t(Get(lut, k, b[k] * scale) / scale);
        return IL_OK;
    }
    if (type == IL_TYPE_GRAY16 || type == IL_TYPE_RGB48) {
        if (lut->bytes_per_entry != 2) return IL_ERR_PARAM;
        for (int k = 0; k < n; ++k) {
            // Tables may have fewer than 65536 entries, so a 16-bit sample can lie past the end;
            // 5000 is refused by a 4096-entry table.
            if (w[k] >= lut->entries) return IL_ERR_PARAM;
            w[k] = uint16_t(Get(lut, k, w[k]));
        }
        return IL_OK;
    }
    return IL_ERR_PARAM;
}
