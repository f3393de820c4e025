// Engine 4: machine-readable zones and cheque code lines through the ID readers.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "idreaders/idreaders.h"
#include "idreaders/mrz_checks.h"
#include "ocr_internal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace zeqocr {
namespace {

int MapReaderResult(int r) {
    static const int kMap[4] = {2, 3, 1, 0};  // -3, -2, -1, 0
    return r >= -3 && r <= 0 ? kMap[r + 3] : 1;
}

#if defined(__x86_64__) || defined(__i386__)
// Byte shuffles that gather one plane from sixteen blue-green-red pixels held
// in three 16-byte pieces: plane 0 is blue, 1 green, 2 red.
alignas(16) const int8_t kGather[3][3][16] = {
    {{0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
     {-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1},
     {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13}},
    {{1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
     {-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1},
     {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14}},
    {{2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
     {-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1},
     {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15}}};

__attribute__((target("ssse3"))) inline __m128i Gather(__m128i p, __m128i q, __m128i t, int plane) {
    const __m128i *m = reinterpret_cast<const __m128i *>(kGather[plane]);
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(p, _mm_load_si128(m)), _mm_shuffle_epi8(q, _mm_load_si128(m + 1))),
                        _mm_shuffle_epi8(t, _mm_load_si128(m + 2)));
}

// Sixteen pixels at a time: three loads, each plane gathered from the three.
__attribute__((target("ssse3"))) int SplitRowSsse3(const unsigned char *s, uint8_t *r, uint8_t *g, uint8_t *b, int w,
                                                   int x) {
    for (; x + 16 <= w; x += 16) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 3 * x));
        const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 3 * x + 16));
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 3 * x + 32));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(b + x), Gather(p, q, t, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(g + x), Gather(p, q, t, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(r + x), Gather(p, q, t, 2));
    }
    return x;
}

__attribute__((target("avx2"))) inline __m256i Gather2(__m256i p, __m256i q, __m256i t, int plane) {
    const __m128i *m = reinterpret_cast<const __m128i *>(kGather[plane]);
    return _mm256_or_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(p, _mm256_broadcastsi128_si256(_mm_load_si128(m))),
                        _mm256_shuffle_epi8(q, _mm256_broadcastsi128_si256(_mm_load_si128(m + 1)))),
        _mm256_shuffle_epi8(t, _mm256_broadcastsi128_si256(_mm_load_si128(m + 2))));
}

// Thirty-two pixels at a time: the first sixteen in the low halves, the next
// sixteen in the high halves, so the same shuffles serve both.
__attribute__((target("avx2"))) int SplitRowAvx2(const unsigned char *s, uint8_t *r, uint8_t *g, uint8_t *b, int w) {
    int x = 0;
    for (; x + 32 <= w; x += 32) {
        const __m128i *z = reinterpret_cast<const __m128i *>(s + 3 * x);
        const __m256i p = _mm256_loadu2_m128i(z + 3, z), q = _mm256_loadu2_m128i(z + 4, z + 1),
                      t = _mm256_loadu2_m128i(z + 5, z + 2);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(b + x), Gather2(p, q, t, 0));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(g + x), Gather2(p, q, t, 1));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(r + x), Gather2(p, q, t, 2));
    }
    return SplitRowSsse3(s, r, g, b, w, x);
}
#endif

// Red, green and blue planes of one row of blue-green-red pixels.
void SplitRow(const unsigned char *s, uint8_t *r, uint8_t *g, uint8_t *b, int w) {
    int x = 0;
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx2 = __builtin_cpu_supports("avx2"), ssse3 = __builtin_cpu_supports("ssse3");
    if (avx2)
        x = SplitRowAvx2(s, r, g, b, w);
    else if (ssse3)
        x = SplitRowSsse3(s, r, g, b, w, 0);
#endif
    for (; x < w; ++x) r[x] = s[3 * x + 2], g[x] = s[3 * x + 1], b[x] = s[3 * x];
}

// The planes buffer is kept from call to call (engine-4 calls run one at a
// time under the ID-reader lock), so a call neither allocates nor faults in
// fresh pages; images larger than this get a buffer of their own.
constexpr size_t kKeptPlanes = size_t(16) << 20;
std::unique_ptr<uint8_t[]> g_kept;
size_t g_keptSize = 0;

// Packed planes of the image or of a region of it, each byte written once;
// all three name the one plane of an 8-bit image.
struct Planes {
    std::unique_ptr<uint8_t[]> own;
    PLANE_IMAGE image{};
};

uint8_t *PlaneBuffer(size_t size, Planes &p) {
    if (size > kKeptPlanes) {
        p.own.reset(new (std::nothrow) uint8_t[size]);
        return p.own.get();
    }
    if (size > g_keptSize) {
        g_kept.reset();
        g_keptSize = 0;
        g_kept.reset(new (std::nothrow) uint8_t[size]);
        if (g_kept) g_keptSize = size;
    }
    return g_kept.get();
}

int Prepare(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, const ZEQOCR_RECT *region, Planes &p) {
    if (!pixels) return 2;
    const int bpp = info->bitsPerPixel / 8;
    const int srcRow = info->bytesPerLine > 0 ? info->bytesPerLine : RowSize(info->width, info->bitsPerPixel);
    int left = 0, top = 0, w = info->width, h = info->height;
    if (region) {
        if (region->right < region->left || region->bottom < region->top || region->left < 0 || region->top < 0 ||
            region->right > info->width || region->bottom > info->height)
            return 2;
        left = region->left, top = region->top;
        w = region->right - region->left, h = region->bottom - region->top;
    }
    if (w <= 0 || h <= 0) return 2;
    const size_t n = size_t(w) * size_t(h);
    uint8_t *r = PlaneBuffer(n * size_t(bpp), p);
    if (!r) return 3;
    uint8_t *g = bpp == 3 ? r + n : r, *b = bpp == 3 ? r + 2 * n : r;
    for (int y = 0; y < h; ++y) {
        const unsigned char *s = pixels + size_t(top + y) * size_t(srcRow) + size_t(left) * size_t(bpp);
        const size_t at = size_t(y) * size_t(w);
        if (bpp == 1)
            std::memcpy(r + at, s, size_t(w));
        else
            SplitRow(s, r + at, g + at, b + at, w);
    }
    p.image = {r, g, b, w, h, -1};
    return 0;
}

ZEQOCR_CHARS *NewChars(size_t count) {
    auto *rec = static_cast<ZEQOCR_CHARS *>(calloc(1, sizeof(ZEQOCR_CHARS)));
    if (!rec) return nullptr;
    rec->chars = static_cast<ZEQOCR_CHAR *>(calloc(count ? count : 1, sizeof(ZEQOCR_CHAR)));
    if (!rec->chars) {
        free(rec);
        return nullptr;
    }
    rec->count = int32_t(count);
    return rec;
}

int ReadMicr(DoMICRRecognizeFn read, unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, const ZEQOCR_RECT *region,
             double *angle, ZEQOCR_CHARS **out) {
    Planes p;
    if (int rc = Prepare(pixels, info, region, p)) return rc;
    MICR_RESULT answer{};
    int32_t turn = 0;
    if (int rc = MapReaderResult(read(&p.image, &answer, &turn))) return rc;
    ZEQOCR_CHARS *rec = NewChars(48);
    if (!rec) return 3;
    // Items in field order 2, 3, 4, 5, 1, each with its own position's box.
    struct Field {
        const char *text;
        int width, firstBox;
    } const fields[5] = {{answer.group1, 7, 3}, {answer.group23, 12, 10}, {answer.group4, 16, 22},
                         {answer.group5, 10, 38}, {answer.prefix, 3, 0}};
    int item = 0;
    for (const Field &f : fields) {
        const size_t len = strnlen(f.text, size_t(f.width));
        for (int k = 0; k < f.width; ++k, ++item) {
            ZEQOCR_CHAR &c = rec->chars[item];
            if (size_t(k) < len) c.candidates[0] = f.text[k];
            const int32_t *b = answer.boxes[f.firstBox + k];
            c.left = b[0], c.top = b[1], c.right = b[2], c.bottom = b[3];
        }
    }
    if (angle) *angle += turn;
    *out = rec;
    return 0;
}

// A zone the checker let through: its characters with the corrected ones
// moved to the front of their candidates, boxes shifted and, for a reading of
// the half-turned canvas, turned back.
struct ZoneRead {
    std::vector<MRZ_CHAR> chars;
    std::string zone;
    int32_t turn = 0;
};

// Reads the planes and checks the zone: 0 with `z` filled, 1 when nothing
// passed, 2 or 3 for a reader failure.
int ReadChecked(DoMRPRecognizeFn read, const PLANE_IMAGE &image, ZoneRead &z) {
    z.chars.clear();
    z.turn = 0;
    if (int rc = MapReaderResult(read(&image, &z.chars, &z.turn))) return rc;
    std::vector<idcheck::MrzPosition> seen(z.chars.size());
    for (size_t n = 0; n < z.chars.size(); ++n)
        for (int i = 0; i < 5; ++i)
            seen[n].chars[i] = z.chars[n].candidates[i], seen[n].scores[i] = z.chars[n].confidence[i];
    const idcheck::MrzCorrection c = idcheck::MrzCorrect(seen);
    if (c.verdict == idcheck::MrzVerdict::Refused) return 1;
    for (size_t n = 0; n < z.chars.size(); ++n) {
        MRZ_CHAR &m = z.chars[n];
        if (m.candidates[0] == c.zone[n] && m.confidence[0] > 0) continue;
        int at = 0;
        while (at < 5 && !(m.candidates[at] == c.zone[n] && m.confidence[at] > 0)) ++at;
        const int32_t score = at < 5 ? m.confidence[at] : m.confidence[0];
        for (int i = (at < 5 ? at : 4); i > 0; --i) m.candidates[i] = m.candidates[i - 1], m.confidence[i] = m.confidence[i - 1];
        m.candidates[0] = c.zone[n], m.confidence[0] = score;
    }
    z.zone = c.zone;
    return 0;
}

// Grey of a pixel of the planes, as the reader forms it for colour.
inline int GreyAt(const PLANE_IMAGE &im, size_t i) { return (im.plane0[i] + im.plane1[i] + im.plane2[i]) / 3; }

struct Box {
    int left, top, right, bottom;  // inclusive
    int w() const { return right - left + 1; }
    int h() const { return bottom - top + 1; }
};

// The zone band on a page at full resolution: rows of character-sized blobs at
// the zone's fixed pitch (ten to the inch), anywhere on the page and at any
// small slant. The character height goes to *charH. Empty when none is found.
bool FindZoneBand(const PLANE_IMAGE &im, int dpi, Box *band, int *charH, double *slope) {
    if (dpi < 100 || dpi > 1200) dpi = 300;
    const int s = dpi >= 150 ? (dpi + 50) / 100 : 1;
    const int W = im.width / s, H = im.height / s;
    if (W < 40 || H < 20) return false;
    std::vector<uint8_t> g(size_t(W) * H);
    const bool grey = im.plane0 == im.plane1 && im.plane1 == im.plane2;
    std::vector<int> acc(static_cast<size_t>(W));
    for (int y = 0; y < H; ++y) {
        // Column sums of the s source rows, then s columns at a time.
        std::fill(acc.begin(), acc.end(), 0);
        for (int dy = 0; dy < s; ++dy) {
            const size_t row = size_t(y * s + dy) * size_t(im.width);
            const uint8_t *p0 = im.plane0 + row;
            if (grey) {
                for (int x = 0; x < W; ++x)
                    for (int dx = 0; dx < s; ++dx) acc[size_t(x)] += p0[x * s + dx];
            } else {
                for (int x = 0; x < W; ++x)
                    for (int dx = 0; dx < s; ++dx) acc[size_t(x)] += GreyAt(im, row + size_t(x * s + dx));
            }
        }
        for (int x = 0; x < W; ++x) g[size_t(y) * W + x] = uint8_t(acc[size_t(x)] / (s * s));
    }
    // Ink: clearly darker than its neighbourhood (a window of some characters).
    std::vector<int64_t> in(size_t(W + 1) * (H + 1), 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            in[size_t(y + 1) * (W + 1) + x + 1] = g[size_t(y) * W + x] + in[size_t(y) * (W + 1) + x + 1] +
                                                  in[size_t(y + 1) * (W + 1) + x] - in[size_t(y) * (W + 1) + x];
    const double mm = dpi / 25.4 / s;  // reduced pixels per millimetre
    const int r = int(4 * mm) + 1;
    std::vector<int> label(size_t(W) * H, 0), parent(1, 0);
    auto find = [&](int a) {
        while (parent[size_t(a)] != a) a = parent[size_t(a)] = parent[size_t(parent[size_t(a)])];
        return a;
    };
    for (int y = 0; y < H; ++y) {
        const int y0 = std::max(0, y - r), y1 = std::min(H, y + r + 1);
        for (int x = 0; x < W; ++x) {
            const int x0 = std::max(0, x - r), x1 = std::min(W, x + r + 1);
            const int64_t sum = in[size_t(y1) * (W + 1) + x1] - in[size_t(y0) * (W + 1) + x1] -
                                in[size_t(y1) * (W + 1) + x0] + in[size_t(y0) * (W + 1) + x0];
            const int mean = int(sum / ((x1 - x0) * (y1 - y0)));
            const int v = g[size_t(y) * W + x];
            if (mean - v < std::max(18, mean / 7)) continue;
            int best = 0;
            const int nb[4][2] = {{-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
            for (const auto &d : nb) {
                const int xx = x + d[0], yy = y + d[1];
                if (xx < 0 || yy < 0 || xx >= W) continue;
                const int l = label[size_t(yy) * W + xx];
                if (!l) continue;
                if (!best)
                    best = find(l);
                else {
                    const int a = find(l);
                    if (a != best) parent[size_t(std::max(a, best))] = std::min(a, best), best = std::min(a, best);
                }
            }
            if (!best) {
                best = int(parent.size());
                parent.push_back(best);
            }
            label[size_t(y) * W + x] = best;
        }
    }
    std::vector<Box> boxes(parent.size(), Box{INT32_MAX, INT32_MAX, -1, -1});
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (int l = label[size_t(y) * W + x]) {
                Box &b = boxes[size_t(find(l))];
                b.left = std::min(b.left, x), b.right = std::max(b.right, x);
                b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
            }
    // Character-sized blobs, left to right.
    std::vector<Box> blobs;
    for (const Box &b : boxes)
        if (b.right >= 0 && b.h() >= 1.0 * mm && b.h() <= 4.5 * mm && b.w() <= 1.4 * b.h() + 1 && b.w() <= 3.2 * mm)
            blobs.push_back(b);
    std::sort(blobs.begin(), blobs.end(), [](const Box &a, const Box &b) { return a.left < b.left; });
    // Each blob to its right neighbour at about one pitch; chains of such links
    // are lines.
    const double pitch = 2.54 * mm;
    std::vector<int> next(blobs.size(), -1), prev(blobs.size(), -1);
    for (size_t i = 0; i < blobs.size(); ++i) {
        const Box &a = blobs[i];
        const double cy = (a.top + a.bottom) / 2.0, cx = (a.left + a.right) / 2.0;
        double bestD = 1e9;
        for (size_t k = i + 1; k < blobs.size() && blobs[k].left < a.left + 1.6 * pitch; ++k) {
            const Box &b = blobs[k];
            const double dx = (b.left + b.right) / 2.0 - cx, dy = (b.top + b.bottom) / 2.0 - cy;
            if (dx < 0.75 * pitch || dx > 1.3 * pitch || std::abs(dy) > 0.4 * std::max(a.h(), b.h())) continue;
            const double d = std::abs(dx - pitch) + std::abs(dy);
            if (d < bestD && prev[k] < 0) bestD = d, next[i] = int(k);
        }
        if (next[i] >= 0) prev[size_t(next[i])] = int(i);
    }
    struct Line {
        Box box;
        int count, height;
        double slope;
    };
    std::vector<Line> lines;
    for (size_t i = 0; i < blobs.size(); ++i) {
        if (prev[i] >= 0) continue;
        Box u = blobs[i];
        int count = 0, hmax = 0;
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (int k = int(i); k >= 0; k = next[size_t(k)]) {
            const Box &b = blobs[size_t(k)];
            // '<' sits low: the bottoms of the blobs are the baseline.
            const double x = (b.left + b.right) / 2.0, y = b.bottom;
            sx += x, sy += y, sxx += x * x, sxy += x * y;
            u.left = std::min(u.left, b.left), u.right = std::max(u.right, b.right);
            u.top = std::min(u.top, b.top), u.bottom = std::max(u.bottom, b.bottom);
            ++count, hmax = std::max(hmax, b.h());
        }
        const double den = count * sxx - sx * sx;
        if (count >= 20) lines.push_back({u, count, hmax, den > 0 ? (count * sxy - sx * sy) / den : 0.0});
    }
    if (lines.empty()) return false;
    // The longest line and the lines stacked with it at a line's spacing.
    size_t best = 0;
    for (size_t i = 1; i < lines.size(); ++i)
        if (lines[i].count > lines[best].count) best = i;
    Box u = lines[best].box;
    int hmax = lines[best].height;
    for (bool grew = true; grew;) {
        grew = false;
        for (const Line &l : lines) {
            const bool inside = l.box.top >= u.top && l.box.bottom <= u.bottom;
            const bool overlap = l.box.left < u.right && l.box.right > u.left;
            const int gap = l.box.top > u.bottom ? l.box.top - u.bottom : u.top - l.box.bottom;
            if (inside || !overlap || gap > 2.5 * hmax) continue;
            u.left = std::min(u.left, l.box.left), u.right = std::max(u.right, l.box.right);
            u.top = std::min(u.top, l.box.top), u.bottom = std::max(u.bottom, l.box.bottom);
            hmax = std::max(hmax, l.height), grew = true;
        }
    }
    *band = {u.left * s, u.top * s, std::min(im.width - 1, u.right * s + s - 1), std::min(im.height - 1, u.bottom * s + s - 1)};
    *charH = hmax * s;
    *slope = lines[best].slope;
    return true;
}

// Second reading at full resolution: the band cut out through the region
// route and set on blank paper of a size the reader takes, first at the foot
// (an upright zone), then at the head (the reader's half turn reads a zone
// upside down). Boxes come back in the caller's coordinates.
int ReadZoneBand(DoMRPRecognizeFn read, unsigned char *pixels, const ZEQOCR_IMAGEINFO *info,
                 const ZEQOCR_RECT *region, const PLANE_IMAGE &page, ZoneRead &z) {
    Box band{};
    int charH = 0;
    double slope = 0;
    if (!FindZoneBand(page, int(uint32_t(info->xResolution)), &band, &charH, &slope)) return 1;
    // A slant up to 3 degrees is straightened; below a fifth of one it is left.
    if (std::abs(slope) > 0.0525) return 1;
    const double th = std::abs(slope) > 0.0035 ? std::atan(slope) : 0.0, cs = std::cos(th), sn = std::sin(th);
    const int mx = charH * 2, my = charH;
    ZEQOCR_RECT cut{std::max(0, band.left - mx), std::max(0, band.top - my), std::min(page.width, band.right + 1 + mx),
                    std::min(page.height, band.bottom + 1 + my)};
    const int ox = region ? region->left : 0, oy = region ? region->top : 0;
    const ZEQOCR_RECT abs{cut.left + ox, cut.top + oy, cut.right + ox, cut.bottom + oy};
    Planes p;  // the page's planes are not used after this
    if (int rc = Prepare(pixels, info, &abs, p)) return rc;
    // Above 450 dpi the cut is averaged down to about 300 dpi, where the
    // reader's blob limits and pitch rules hold; boxes are scaled back.
    const int dpi = int(uint32_t(info->xResolution));
    const int k = dpi > 450 ? (dpi + 150) / 300 : 1;
    std::unique_ptr<uint8_t[]> reduced;
    if (k > 1) {
        const int rw = p.image.width / k, rh = p.image.height / k;
        if (rw < 40 || rh < 20) return 1;
        const bool rgb = p.image.plane0 != p.image.plane1;
        const size_t n = size_t(rw) * size_t(rh);
        reduced.reset(new (std::nothrow) uint8_t[n * (rgb ? 3 : 1)]);
        if (!reduced) return 3;
        const uint8_t *src[3] = {p.image.plane0, p.image.plane1, p.image.plane2};
        for (int c = 0; c < (rgb ? 3 : 1); ++c)
            for (int y = 0; y < rh; ++y)
                for (int x = 0; x < rw; ++x) {
                    int sum = 0;
                    for (int dy = 0; dy < k; ++dy) {
                        const uint8_t *q = src[c] + size_t(y * k + dy) * size_t(p.image.width) + size_t(x * k);
                        for (int dx = 0; dx < k; ++dx) sum += q[dx];
                    }
                    reduced[size_t(c) * n + size_t(y) * rw + x] = uint8_t(sum / (k * k));
                }
        uint8_t *r0 = reduced.get();
        p.image = {r0, rgb ? r0 + n : r0, rgb ? r0 + 2 * n : r0, rw, rh, -1};
        charH /= k;
    }
    const int w = p.image.width, h = p.image.height;
    // The band in the lower third (where the reader looks), characters of a
    // height its blob limits take.
    const int CW = std::max(w + 10, 820), CH = std::max({530, 3 * (h + 12), std::min(1000, charH * 20)});
    // Paper level from the cut's edge rows.
    std::vector<int> hist(256, 0);
    for (int x = 0; x < w; ++x) ++hist[GreyAt(p.image, size_t(x))], ++hist[GreyAt(p.image, size_t(h - 1) * w + x)];
    int paper = 255;
    for (int acc = 0, v = 0; v < 256; ++v)
        if ((acc += hist[size_t(v)]) > w) {
            paper = v;
            break;
        }
    const bool colour = p.image.plane0 != p.image.plane1;
    std::vector<uint8_t> canvas(size_t(CW) * CH * (colour ? 3 : 1), uint8_t(paper));
    const int dx = 5;
    for (int variant = 0; variant < 2; ++variant) {
        const int dy = variant == 0 ? CH - h - 6 : 6;
        std::fill(canvas.begin(), canvas.end(), uint8_t(paper));
        const uint8_t *src[3] = {p.image.plane0, p.image.plane1, p.image.plane2};
        for (int k = 0; k < (colour ? 3 : 1); ++k)
            for (int y = 0; y < h; ++y) {
                uint8_t *d = canvas.data() + size_t(k) * CW * CH + size_t(y + dy) * CW + dx;
                if (th == 0.0) {
                    std::memcpy(d, src[k] + size_t(y) * w, size_t(w));
                    continue;
                }
                // Turned about the cut's centre so the baseline lies level.
                const double v = y - (h - 1) / 2.0;
                for (int x = 0; x < w; ++x) {
                    const double u = x - (w - 1) / 2.0;
                    const double fx = u * cs - v * sn + (w - 1) / 2.0, fy = u * sn + v * cs + (h - 1) / 2.0;
                    const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
                    if (x0 < 0 || y0 < 0 || x0 + 1 >= w || y0 + 1 >= h) continue;
                    const double ax = fx - x0, ay = fy - y0;
                    const uint8_t *q = src[k] + size_t(y0) * w + x0;
                    d[x] = uint8_t((q[0] * (1 - ax) + q[1] * ax) * (1 - ay) + (q[w] * (1 - ax) + q[w + 1] * ax) * ay + 0.5);
                }
            }
        const uint8_t *c0 = canvas.data();
        const PLANE_IMAGE im{c0, colour ? c0 + size_t(CW) * CH : c0, colour ? c0 + 2 * size_t(CW) * CH : c0, CW, CH, -1};
        const int rc = ReadChecked(read, im, z);
        if (rc > 1) return rc;
        if (rc != 0) continue;
        // Boxes of the half-turned canvas (even sizes) back onto the canvas, then the page.
        const int64_t EW = CW & ~1, EH = CH & ~1;
        for (MRZ_CHAR &m : z.chars) {
            if (z.turn == 180) m.x = EW - (m.x + m.width), m.y = EH - (m.y + m.height);
            const double u = m.x - dx + m.width / 2.0 - (w - 1) / 2.0, v = m.y - dy + m.height / 2.0 - (h - 1) / 2.0;
            const double cx = u * cs - v * sn + (w - 1) / 2.0, cy = u * sn + v * cs + (h - 1) / 2.0;
            m.x = int64_t(std::lround(cx - m.width / 2.0)) * k + cut.left;
            m.y = int64_t(std::lround(cy - m.height / 2.0)) * k + cut.top;
            m.width *= k, m.height *= k;
        }
        return 0;
    }
    return 1;
}

int ReadMrz(DoMRPRecognizeFn read, unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, const ZEQOCR_RECT *region,
            double *angle, ZEQOCR_CHARS **out) {
    const double r = double(uint32_t(info->xResolution)) / 300.0;
    const int longer = info->width > info->height ? info->width : info->height;
    const int shorter = info->width > info->height ? info->height : info->width;
    if (longer < 808 * r || shorter < 511 * r) return 1;
    Planes p;
    if (int rc = Prepare(pixels, info, region, p)) return rc;
    ZoneRead z;
    int rc = ReadChecked(read, p.image, z);
    if (rc == 1) rc = ReadZoneBand(read, pixels, info, region, p.image, z);
    // One line of 30 has no check digits and may be the last line of a card
    // whose other lines were missed: a checked zone from the band wins.
    if (rc == 0 && z.zone.size() == 30) {
        ZoneRead banded;
        if (ReadZoneBand(read, pixels, info, region, p.image, banded) == 0 && banded.zone.size() > 30) z = std::move(banded);
    }
    if (rc) return rc;
    ZEQOCR_CHARS *rec = NewChars(z.chars.size());
    if (!rec) return 3;
    for (size_t n = 0; n < z.chars.size(); ++n) {
        const MRZ_CHAR &m = z.chars[n];
        ZEQOCR_CHAR &c = rec->chars[n];
        for (int i = 0; i < 5; ++i)
            if (m.confidence[i] != 0) {
                c.candidates[i] = m.candidates[i];
                c.confidence[i] = int32_t(m.confidence[i] / 100.0 + 0.5);
            }
        c.left = int32_t(m.x), c.top = int32_t(m.y);
        c.right = int32_t(m.x + m.width), c.bottom = int32_t(m.y + m.height);
    }
    if (angle) *angle += z.turn;
    *out = rec;
    return 0;
}

}  // namespace

void ReleaseIdPlanes() {
    g_kept.reset();
    g_keptSize = 0;
}

int ReadIdChars(unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, int kind, const ZEQOCR_RECT *region,
                double *angle, ZEQOCR_CHARS **out) {
    const IdReaders &r = LoadedIdReaders();
    if (!r.doMrz || !r.doMicr) return 1;
    if (!info || (info->bitsPerPixel != 8 && info->bitsPerPixel != 24) || !out) return 2;
    if (info->width <= 0 || info->height <= 0) return 2;
    try {
        if (kind == ZEQOCR_KIND_MRZ)
            return ReadMrz(reinterpret_cast<DoMRPRecognizeFn>(r.doMrz), pixels, info, region, angle, out);
        if (kind == ZEQOCR_KIND_MICR)
            return ReadMicr(reinterpret_cast<DoMICRRecognizeFn>(r.doMicr), pixels, info, region, angle, out);
    } catch (const std::bad_alloc &) {
        return 3;
    }
    return 2;
}

}  // namespace zeqocr
