// Engine 4: machine-readable zones and cheque code lines through the ID readers.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "idreaders/idreaders.h"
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

int ReadMrz(DoMRPRecognizeFn read, unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, const ZEQOCR_RECT *region,
            double *angle, ZEQOCR_CHARS **out) {
    const double r = double(uint32_t(info->xResolution)) / 300.0;
    const int longer = info->width > info->height ? info->width : info->height;
    const int shorter = info->width > info->height ? info->height : info->width;
    if (longer < 808 * r || shorter < 511 * r) return 1;
    Planes p;
    if (int rc = Prepare(pixels, info, region, p)) return rc;
    std::vector<MRZ_CHAR> chars;
    int32_t turn = 0;
    if (int rc = MapReaderResult(read(&p.image, &chars, &turn))) return rc;
    ZEQOCR_CHARS *rec = NewChars(chars.size());
    if (!rec) return 3;
    for (size_t n = 0; n < chars.size(); ++n) {
        const MRZ_CHAR &m = chars[n];
        ZEQOCR_CHAR &c = rec->chars[n];
        for (int i = 0; i < 5; ++i)
            if (m.confidence[i] != 0) {
                c.candidates[i] = m.candidates[i];
                c.confidence[i] = int32_t(m.confidence[i] / 100.0 + 0.5);
            }
        c.left = int32_t(m.x), c.top = int32_t(m.y);
        c.right = int32_t(m.x + m.width), c.bottom = int32_t(m.y + m.height);
    }
    if (angle) *angle += turn;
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
