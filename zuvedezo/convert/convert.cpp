/* Colour-type conversion.
 *
 *   IL_Convert                  9 x 9 dispatch table (copy, direct, via 3, via 6, none)
 *   IL_Convert1To8 ... IL_Convert48To16Gray   direct cell converters
 *   IL_Convert8GrayToBilevel, IL_Convert24ToBilevel   threshold, dither, diffusion
 *   IL_Convert24ToPalette       palette images with error diffusion
 *   IL_Invert, IL_GetStandardPalette
 */
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "simd/cpu.h"
#include "convert/convert_internal.h"

using namespace ilc;
using zsimd::HaveAvx2;

namespace {

// Stands in when the caller passes no options or no params. The 3 is also the mode WeightedGrayRow
// passes to GrayOf.
const IL_GRAY_PARAM kDefaultGray = {3, 128, 0};

// params is untyped, so for a conversion that makes gray or bilevel from more bits it must point
// to an IL_GRAY_PARAM. The returned reference may point into the caller's memory, which has to
// outlive its use.
const IL_GRAY_PARAM &GrayParam(const IL_CONVERT_OPTIONS *opt) {
    if (opt && opt->params) return *static_cast<const IL_GRAY_PARAM *>(opt->params);
    return kDefaultGray;
}

// Red and blue byte positions of a 3-channel pixel.
inline void RB(uint32_t flags, int &ri, int &bi) {
    // Green sits at byte 1 in both orders, so just red and blue swap ends: ri 0 gives bi 2, and ri
    // 2 gives bi 0.
    ri = (flags & IL_FLAG_BGR) ? 2 : 0;
    bi = 2 - ri;
}

// Holds every value from 0 to 63 once, so it can be compared with an 8-bit gray shifted right by
// 2, which has the same range. GrayToBilevel indexes it with the column times 8 plus the row.
const uint8_t kDither[64] = {0,  32, 8,  40, 2,  34, 10, 42, 48, 16, 56, 24, 50, 18, 58, 26,
                             12, 44, 4,  36, 14, 46, 6,  38, 60, 28, 52, 20, 62, 30, 54, 22,
                             3,  35, 11, 43, 1,  33, 9,  41, 51, 19, 59, 27, 49, 17, 57, 25,
                             15, 47, 7,  39, 13, 45, 5,  37, 63, 31, 55, 23, 61, 29, 53, 21};

// Packs 8 gray bytes against a threshold into one bilevel byte (white: > t).
inline void ThresholdRow(uint8_t *d, const uint8_t *s, uint32_t w, int t) {
    uint32_t full = w / 8;
    for (uint32_t i = 0; i < full; ++i, s += 8) {
        uint32_t v = 0;
        // Shifting left before each new bit leaves the first of the eight pixels in bit 7, the
        // leftmost position of a bilevel byte.
        for (int k = 0; k < 8; ++k) v = (v << 1) | uint32_t(s[k] > t);
        d[i] = uint8_t(v);
    }
    // The last partial byte is filled from bit 7 down and its unused low bits stay 0. With w = 10,
    // one full byte is packed and pixels 8 and 9 go to bits 7 and 6 of d[1].
    if (uint32_t rest = w & 7) {
        uint32_t v = 0;
        for (uint32_t k = 0; k < rest; ++k) v |= uint32_t(s[k] > t) << (7 - k);
        d[full] = uint8_t(v);
    }
}

// Error diffusion of one gray row into bits. cur/next have width + 4 entries,
// pixel x at index x + 2.
void DiffuseRow(uint8_t *d, const uint8_t *s, uint32_t w, int *cur, int *next, bool fs) {
    // Pixels are only ORed in below, so black depends on the row starting out as zeros.
    std::memset(d, 0, (w + 7) / 8);
    // The divisor is the sum of the weights used below: 7+3+5+1 = 16, or 8+4+2+4+8+6 = 32. Errors
    // are stored multiplied by their weight and divided once when read, which loses less than
    // dividing each share.
    const int div = fs ? 16 : 32;
    for (uint32_t x = 0; x < w; ++x) {
        // With the first weight set, a gray of 100 becomes black with e = 100 and passes 700 to
        // the right. The next 100 then gives 100 + 700/16 = 143, which turns white with e = -112.
        int v = int(s[x]) + cur[x + 2] / div;
        int e;
        if (v < 0) {
            continue;  // black, no error spread
        } else if (v > 255) {
            d[x >> 3] |= uint8_t(0x80 >> (x & 7));
            continue;
        } else if (v >= 128) {
            d[x >> 3] |= uint8_t(0x80 >> (x & 7));
            e = v - 255;
        } else {
            e = v;
        }
        // The two spare entries on each side absorb shares that fall outside the row: n[-2] at x =
        // 0 is entry 0, and c[2] at x = w - 1 is entry w + 3, the last one. No edge tests are
        // needed.
        int *c = cur + x + 2, *n = next + x + 2;
        if (fs) {
            c[1] += 7 * e;
            n[-1] += 3 * e;
            n[0] += 5 * e;
            n[1] += 1 * e;
        } else {
            c[1] += 8 * e;
            c[2] += 4 * e;
            n[-2] += 2 * e;
            n[-1] += 4 * e;
            n[0] += 8 * e;
            n[1] += 6 * e;
        }
    }
}

// Bilevel conversion of an 8-bit gray image by method (no row cache).
IL_IMAGE GrayToBilevel(IL_IMAGE src, const IL_GRAY_PARAM &gp, uint32_t hint, IL_PROGRESS_CALLBACK cb, void *user) {
    if (!Valid(src)) return nullptr;
    const uint32_t w = src->block->width;
    // Method 0 is a fixed threshold, 3 the ordered dither and 1 diffusion with the 16-part
    // weights. Any other value falls through to diffusion with the 32-part weights.
    const int method = gp.method;
    if (method == 0) {
        // ThresholdRow sets white for values above t, so a threshold of 255 would leave no white
        // at all. Capping it at 254 keeps pure white white.
        int t = gp.threshold >= 255 ? 254 : gp.threshold;
        return ConvertFrame(src, IL_TYPE_BW, nullptr, src->flags, false, false, hint, cb, user,
                            [&](uint8_t *d, const uint8_t *s, uint32_t) { ThresholdRow(d, s, w, t); });
    }
    if (method == 3) {
        return ConvertFrame(src, IL_TYPE_BW, nullptr, src->flags, false, false, hint, cb, user,
                            [&](uint8_t *d, const uint8_t *s, uint32_t y) {
                                // The loop sets white bits only, so the row has to be cleared
                                // first.
                                std::memset(d, 0, (w + 7) / 8);
                                for (uint32_t x = 0; x < w; ++x)
                                    if ((s[x] >> 2) > kDither[(x & 7) * 8 + (y & 7)])
                                        d[x >> 3] |= uint8_t(0x80 >> (x & 7));
                            });
    }
    // One allocation holds both error rows of w + 4 ints. The first image row reads cur before
    // anything is written to it, so it relies on the buffer starting as zeros.
    Buf rows;
    if (!rows.Alloc(uint64_t(w + 4) * 2 * sizeof(int))) {
        // The failure path must still release an input that was handed over, because its previous
        // owner no longer frees it.
        FreeIfFlagged(src);
        return nullptr;
    }
    int *cur = rows.as<int>(), *next = cur + w + 4;
    const bool fs = method == 1;
    return ConvertFrame(src, IL_TYPE_BW, nullptr, src->flags, false, false, hint, cb, user,
                        [&](uint8_t *d, const uint8_t *s, uint32_t) {
                            DiffuseRow(d, s, w, cur, next, fs);
                            // What was collected for the row below becomes the current row, and
                            // next is emptied to collect again. This carries state from call to
                            // call, so the rows must arrive once each, from top to bottom.
                            std::memcpy(cur, next, (w + 4) * sizeof(int));
                            std::memset(next, 0, (w + 4) * sizeof(int));
                        });
}

using Cell = IL_IMAGE (*)(IL_IMAGE, int, const IL_CONVERT_OPTIONS *, uint32_t, IL_PROGRESS_CALLBACK, void *);

}  // namespace

// Computes an index into the palettes of IL_GetStandardPalette without searching. The two
// functions share the entry order, so a change to one layout has to be made in the other as well.
int ilc::BuiltinIndex(int kind, int r, int g, int b) {
    static const int L8[8] = {0, 36, 73, 109, 146, 182, 219, 255};
    static const int L4[4] = {0, 85, 170, 255};
    static const int L7[7] = {0, 43, 85, 128, 170, 213, 255};
    // Rounds to the nearest multiple of 51: 76 leaves a remainder of 25 and gives 1, while 77
    // leaves 26 and gives 2.
    auto six = [](int x) { return x / 51 + (x % 51 > 25 ? 1 : 0); };
    switch (kind) {
    case 1:
    case 3: return six(r) + 6 * six(g) + 36 * six(b);
    case 2: {
        auto near8 = [&](int x) {
            // The shift picks a starting level and the midpoint test can move it up by one, with
            // ties going up. For x = 60, i is 1 and 60 - 36 = 24 is at least 73 - 60 = 13, so the
            // result is 2. Level 7 returns early because L8[i + 1] would lie past the table.
            int i = x >> 5;
            if (i >= 7) return 7;
            return (x - L8[i] >= L8[i + 1] - x) ? i + 1 : i;
        };
        int bi = b >> 6;
        // The bi < 3 test keeps L4[bi + 1] inside the four levels.
        if (bi < 3 && b - L4[bi] >= L4[bi + 1] - b) ++bi;
        // Three bits of red, three of green and two of blue, so pure red is 7 << 5 = 224.
        return (near8(r) << 5) | (near8(g) << 2) | bi;
    }
    case 4: {
        int g7 = g / 42;
        // From 252 up, g / 42 is already 6, the last level, and L7[g7 + 1] would be out of range.
        // The limit of 251 keeps g7 at 5 or less when the next level is read.
        if (g <= 251 && g - L7[g7] >= L7[g7 + 1] - g) ++g7;
        return six(r) + 6 * g7 + 42 * six(b);
    }
    default: return 0;
    }
}

IL_API IL_IMAGE IL_Convert1To8(IL_IMAGE src, const IL_CONVERT_OPTIONS *opt, uint32_t hint, IL_PROGRESS_CALLBACK cb,
                               void *user) {
    if (!Valid(src)) return nullptr;
    const uint32_t w = src->block->width;
    // Eight pixels of a whole byte at once from a table of the 256 patterns.
    struct Unpack {
        uint8_t px[256][8];
        Unpack() {
            for (int b = 0; b < 256; ++b)
                for (int i = 0; i < 8; ++i) px[b][i] = (b & (0x80 >> i)) ? 255 : 0;
        }
    };
    // Built on the first call and shared by all later ones. It is read-only after that, and C++
    // guarantees that simultaneous first calls build it once.
    static const Unpack table;
    return ConvertFrame(src, IL_TYPE_GRAY8, nullptr, OptionFlags(opt, src), true, true, hint, cb, user,
                        [w](uint8_t *d, const uint8_t *s, uint32_t) {
                            uint32_t x = 0;
                            // Whole source bytes go through the table and the loop below finishes
                            // the rest. With w = 10, one copy writes pixels 0 to 7, then pixels 8
                            // and 9 are tested bit by bit in byte 1.
                            for (; x + 8 <= w; x += 8) std::memcpy(d + x, table.px[s[x >> 3]], 8);
                            for (; x < w; ++x) d[x] = (s[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
                        });
}

IL_API IL_IMAGE IL_Convert1To24(IL_IMAGE src, const IL_CONVERT_OPTIONS *opt, uint32_t hint, IL_PROGRESS_CALLBACK cb,
                                void *user) {
    if (!Valid(src)) return nullptr;
    const uint32_t w = src->block->width;
    return ConvertFrame(src, IL_TYPE_RGB24, nullptr, OptionFlags(opt, src), true, true, hint, cb, user,
                        [w](uint8_t *d, const uint8_t *s, uint32_t) {
                            for (uint32_t x = 0; x < w; ++x) {
                                uint8_t v = (s[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
                                // All three channels get the same value, so red-first and
                                // blue-first output need no separate handling.
                                d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = v;
                            }
                        });
}

IL_API IL_IMAGE IL_Palette4ToRgb24(IL_IMAGE src, const IL_CONVERT_OPTIONS *opt, uint32_t hint,
                                   IL_PROGRESS_CALLBACK cb, void *user) {
    if (!Valid(src)) return nullptr;
    const uint32_t w = src->block->width;
    IL_RGBQUAD pal[16];
    // The row callback works from this local copy, so it does not depend on the source block's
    // palette while the frame is converted.
    std::memcpy(pal, src->block->palette, sizeof pal);
    const uint32_t flags = OptionFlags(opt, src);
    const bool bgr = flags & IL_FLAG_BGR;
    return ConvertFrame(src, IL_TYPE_RGB24, nullptr, flags, true, false, hint, cb, user,
                        [&](uint8_t *d, const uint8_t *s, uint32_t) {
                            for (uint32_t x = 0; x < w; ++x) {
                                // Even pixels are in the high nibble and odd ones in the low
                                // nibble: pixel 4 is the top half of byte 2, pixel 5 the bottom
                                // half.
                                int idx = (x & 1) ? (s[x >> 1] & 0x0F) : (s[x >> 1] >> 4);
                                const IL_RGBQUAD &p = pal[idx];
                                // The byte order follows the flags chosen for the output, not the
                                // source, because a palette image has no channel order in its
                                // pixels.
                                d[3 * x] = bgr ? p.blue : p.red;
                                d[3 * x + 1] = p.green;
                                d[3 * x + 2] = bgr ? p.red : p.blue;
                            }
                        });
}

IL_API IL_IMAGE IL_Convert8GrayToBilevel(IL_IMAGE src, const IL_CONVERT_OPTIONS *opt, uint32_t hint,
                                         IL_PROGRESS_CALLBACK cb, void *user) {
    return GrayToBilevel(src, GrayParam(opt), hint, cb, user);
}

IL_API IL_IMAGE IL_Convert8GrayTo4Gray(IL_IMAGE src, const IL_CONVERT_OPTIONS *, uint32_t hint,
                                       IL_PROGRESS_CALLBACK cb, void *user) {
    if (!Valid(src)) return nullptr;
    const uint32_t w = src->block->width;
    return ConvertFrame(src, IL_TYPE_GRAY4, nullptr, src->flags, false, false, hint, cb, user,
                        [w](uint8_t *d, const uint8_t *s, uint32_t) {
                            uint32_t x = 0;
                            // Keeps the upper four bits of each sample without rounding: 0x9F and
                            // 0x3C pack to 0x93.
                            for (; x + 1 < w; x += 2) d[x >> 1] = uint8_t((s[x] & 0xF0) | (s[x + 1] >> 4));
                            // With an odd width the last pixel takes the high nibble and the low
                            // one is written as 0.
                            if (x < w) d[x >> 1] = uint8_t(s[x] & 0xF0);
                        });
}

IL_API IL_IMAGE IL_Convert8GrayTo24(IL_IMAGE src, const IL_CONVERT_OPTIONS *opt, uint32_t hint,
                                    IL_PROGRESS_CALLBACK cb, void *user) {
    if (!Valid(src)) return nullptr;
    const uint32_t w = src->block->width;
    return ConvertFrame(src, IL_TYPE_RGB24, nullptr, OptionFlags(opt, src), true, false, hint, cb, user,
                        [w](uint8_t *d, const uint8_t *s, uint32_t) {
                            for (uint32_t x = 0; x < w; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = s[x];
                        });
}

IL_API IL_IMAGE IL_Convert8GrayTo16(IL_IMAGE src, const IL_CONVERT_OPTIONS *, uint32_t hint,
                                    IL_PROGRESS_CALLBACK cb, void *user) {
    if (!Valid(src)) return nullptr;
    const uint32_t w = src->block->width;
    return ConvertFrame(src, IL_TYPE_GRAY16, nullptr, src->flags, false, false, hint, cb, user,
                        [w](uint8_t *d, const uint8_t *s, uint32_t) {
                            // The sample becomes the high byte and the low byte is 255, so 255
                            // maps to 65535, the full 16-bit white, and 0 maps to 255.
                            // IL_Convert16GrayTo8 takes the high byte and so returns the exact
                            // input.
                            for (uint32_t x = 0; x < w; ++x) St16(d + 2 * x, s[x] * 256u + 255u);
                        });
}

namespace {

#if defined(__x86_64__) || defined(__i386__)
// The weighted gray of IL_Convert24To8Gray, eight pixels at a time while 28
// bytes can be read: (sum + 500) / 1000 as ((sum + 500) / 8) * 33555 >> 22,
// exact for every sum of 8-bit samples. Returns the first pixel not done and
// sets *halves when a sum ended in exactly .5 (those are taken again).
__attribute__((target("avx2"))) uint32_t WeightedGrayAvx2(const uint8_t *s, uint8_t *d, uint32_t w, int ri, int bi,
                                                          uint32_t *halves) {
    // Byte picks of each 128-bit lane (pixels 0..3 of that lane): 16-bit red,
    // green pairs for the first, 32-bit blue for the second.
    int8_t prg[32], pb[32];
    for (int lane = 0; lane < 2; ++lane)
        for (int p = 0; p < 4; ++p) {
            // Each 4-byte group builds one 32-bit element for one pixel. An index of -1 has its
            // top bit set, which makes the byte shuffle write zero, so the samples are widened and
            // picked out in one step.
            int8_t *a = prg + 16 * lane + 4 * p, *b = pb + 16 * lane + 4 * p;
            a[0] = int8_t(3 * p + ri), a[1] = -1, a[2] = int8_t(3 * p + 1), a[3] = -1;
            b[0] = int8_t(3 * p + bi), b[1] = b[2] = b[3] = -1;
        }
    const __m256i rg = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(prg));
    const __m256i bz = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pb));
    // The red weight is in the low half and the green weight in the high half, matching the byte
    // picks above. madd then gives 299 * red + 587 * green in each 32-bit element.
    const __m256i wrg = _mm256_set1_epi32(299 | 587 << 16), wb = _mm256_set1_epi32(114);
    const __m256i half = _mm256_set1_epi32(500), magic = _mm256_set1_epi32(33555), thousand = _mm256_set1_epi32(1000);
    __m256i odd = _mm256_setzero_si256();
    uint32_t x = 0;
    // The second load ends 28 bytes after pixel x. Requiring ten remaining pixels guarantees 30
    // bytes, whereas nine would give 27 and read past the row.
    for (; x + 10 <= w; x += 8) {
        // The shuffle works within 128-bit lanes, so each lane gets its own load with four whole
        // pixels in its first 12 bytes. The second load therefore starts 12 bytes on, not 16.
        const __m256i px = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 3 * x))),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 3 * x + 12)), 1);
        const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(px, rg), wrg),
                                             _mm256_madd_epi16(_mm256_shuffle_epi8(px, bz), wb));
        const __m256i up = _mm256_add_epi32(sum, half);
        // The product stays below 2^31, since the largest value is 255500 / 8 * 33555. Pure red
        // has a sum of 76245; adding 500 and shifting gives 9593, and 9593 * 33555 >> 22 is 76,
        // the same as 76745 / 1000.
        const __m256i v = _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(up, 3), magic), 22);
        // v * 1000 equals the raised sum just when the division left no remainder, which means the
        // original sum ended in 500. The marks are collected over the row instead of being tested
        // per block.
        odd = _mm256_or_si256(odd, _mm256_cmpeq_epi32(_mm256_mullo_epi32(v, thousand), up));
        zsimd::StoreLaneBytes(d + x, v);
    }
    *halves |= uint32_t(!_mm256_testz_si256(odd, odd));
    return x;
}
#else
// Without AVX2 code no pixel is done here, so WeightedGrayRow starts its plain loop at 0.
uint32_t WeightedGrayAvx2(const uint8_t *, uint8_t *, uint32_t, int, int, uint32_t *) { return 0; }
#endif

// One row of the weighted gray (GrayOf's double formula, rounded): exact
// integer rounding of the weighted sum; only a sum whose fraction is exactly
// .5 can round differently in double, so those few take the double path. The
// plain pass (no branch, so it vectorises) notes whether any sum ended in .5.
void WeightedGrayRow(const uint8_t *s, uint8_t *d, uint32_t w, int ri, int bi) {
    uint32_t halves = 0;
    const uint32_t from = HaveAvx2() ? WeightedGrayAvx2(s, d, w, ri, bi, &halves) : 0;
    // Continues after the last vector block. These are the final pixels of the row, or the whole
    // row when the vector code did not run.
    for (uint32_t x = from; x < w; ++x) {
        const uint8_t *p = s + 3 * x;
        const uint32_t sum = 299u * p[ri] + 587u * p[1] + 114u * p[bi];
        const uint32_t v = (sum + 500u) / 1000u;
        // Same test as in the vector code. For red 2, green 0 and blue 43 the sum is 5500, v is 6
        // and 6 * 1000 equals 5500 + 500, so the row needs the second pass.
        halves |= uint32_t(v * 1000u == sum + 500u);
        d[x] = uint8_t(v);
    }
    // The flag does not say where the half occurred, so the whole row is scanned again, including
    // the part done by the vector code. Only pixels whose sum ends in 500 are replaced, with the
    // result of GrayOf.
    if (halves)
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t *p = s + 3 * x;
            const uint32_t sum = 299u * p[ri] + 587u * p[1] + 114u * p[bi];
            if (sum % 1000u == 500u) d[x] = uint8_t(GrayOf(3, p[ri], p[1], p[bi]));
        }
}

}  // namespace

IL_API IL_IMAGE IL_Convert24To8Gray(IL_IMAGE src, const IL_CONVERT_OPTIONS *opt, uint32_t hint,
                                    IL_PROGRESS_CALLBACK cb, void *user) {
    if (!Valid(src)) return nullptr;
    const uint32_t w = src->block->width;
    const int mode = GrayParam(opt).mode;
    int ri, bi;
    RB(src->flags, ri, bi);
    return ConvertFrame(src, IL_TYPE_GRAY8, nullptr, OptionFlags(opt, src), true, true, hint, cb, user,
                        [=](uint8_t *d, const uint8_t *s, uint32_t) {
                            // Modes 0, 1 and 2 copy the red, green or blue channel unchanged. Any
                            // other mode gives the weighted gray.
                            if (mode >= 0 && mode <= 2) {
                                int c = mode == 0 ? ri : mode == 1 ? 1 : bi;
                                for (uint32_t x = 0; x < w; ++x) d[x] = s[3 * x + c];
                                return;
                            }
                            WeightedGrayRow(s, d, w, ri, bi);
                        });
}

IL_API IL_IMAGE IL_Convert24ToBilevel(IL_IMAGE src, const IL_CONVERT_OPTIONS *opt, uint32_t hint,
                                      IL_PROGRESS_CALLBACK cb, void *user) {
    if (!Valid(src)) return nullptr;
    const IL_GRAY_PARAM gp = GrayParam(opt);
    if (gp.method != 0) {
        // Dither and diffusion work on a gray intermediate, without progress.
        IL_IMAGE gray = IL_Convert24To8Gray(src, opt, 0, nullptr, nullptr);
        if (!gray) return nullptr;
        // Nobody else holds this intermediate, so it is marked as handed over and GrayToBilevel
        // takes care of releasing it, on failure too.
        gray->flags |= kHandover;
        return GrayToBilevel(gray, gp, hint, nullptr, nullptr);
    }
    const uint32_t w = src->block->width;
    const int mode = gp.mode, t = gp.threshold;
    int ri, bi;
    RB(src->flags, ri, bi);
    // Stays empty for the single-channel modes 0 to 2, and the row callback uses that emptiness to
    // choose its path. The buffer is reused for every row.
    std::vector<uint8_t> gray(mode >= 3 || mode < 0 ? w : 0);  // the weighted gray of a row
    return ConvertFrame(src, IL_TYPE_BW, nullptr, OptionFlags(opt, src), true, true, hint, cb, user,
                        [=, &gray](uint8_t *d, const uint8_t *s, uint32_t) {
                            std::memset(d, 0, (w + 7) / 8);
                            if (!gray.empty()) {
                                WeightedGrayRow(s, gray.data(), w, ri, bi);
                                // This path makes a pixel white when its gray is at or above t,
                                // while ThresholdRow needs it to be above t. With a threshold of
                                // 128, a gray of 128 is white here and black there.
                                for (uint32_t x = 0; x < w; ++x)
                                    if (gray[x] >= t) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
                                return;
                            }
                            for (uint32_t x = 0; x < w; ++x) {
                                const uint8_t *p = s + 3 * x;
                                if (GrayOf(mode, p[ri], p[1], p[bi]) >= t) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
                            }
                        });
}

IL_API IL_IMAGE IL_Convert24To48(IL_IMAGE src, const IL_CONVERT_OPTIONS *opt, uint32_t hint,
                                 IL_PROGRESS_CALLBACK cb, void *user) {
    if (!Valid(src)) return nullptr;
    const uint32_t n = src->block->width * 3;
    return ConvertFrame(src, IL_TYPE_RGB48, nullptr, OptionFlags(opt, src), true, true, hint, cb, user,
                        [n](uint8_t *d, const uint8_t *s, uint32_t) {
                            // Works on single samples rather than pixels, so the channels keep
                            // their order. Each is widened as in IL_Convert8GrayTo16, for example
                            // 18 to 18 * 256 + 255.
                            for (uint32_t i = 0; i < n; ++i) St16(d + 2 * i, s[i] * 256u + 255u);
                        });
}

IL_API IL_IMAGE IL_Convert16GrayTo8(IL_IMAGE src, const IL_CONVERT_OPTIONS *, uint32_t hint,
                                    IL_PROGRESS_CALLBACK cb, void *user) {
    if (!Valid(src)) return nullptr;
    const uint32_t w = src->block->width;
    return ConvertFrame(src, IL_TYPE_GRAY8, nullptr, src->flags, false, false, hint, cb, user,
                        [w](uint8_t *d, const uint8_t *s, uint32_t) {
                            // Takes the high byte of each little-endian sample, which cuts off the
                            // low byte without rounding: 0x12FF gives 0x12.
                            for (uint32_t x = 0; x < w; ++x) d[x] = s[2 * x + 1];
                        });
}

IL_API IL_IMAGE IL_Convert16GrayTo48(IL_IMAGE src, const IL_CONVERT_OPTIONS *, uint32_t hint,
                                     IL_PROGRESS_CALLBACK cb, void *user) {
    if (!Valid(src)) return nullptr;
    const uint32_t w = src->block->width;
    return ConvertFrame(src, IL_TYPE_RGB48, nullptr, src->flags, false, false, hint, cb, user,
                        [w](uint8_t *d, const uint8_t *s, uint32_t) {
                            for (uint32_t x = 0; x < w; ++x)
                                for (int c = 0; c < 3; ++c) {
                                    // Copies both bytes of the gray sample as they are, so no
                                    // precision is lost and the byte order is kept in all three
                                    // channels.
                                    d[6 * x + 2 * c] = s[2 * x];
                                    d[6 * x + 2 * c + 1] = s[2 * x + 1];
                                }
                        });
}

IL_API IL_IMAGE IL_Convert48To24(IL_IMAGE src, const IL_CONVERT_OPTIONS *opt, uint32_t hint,
                                 IL_PROGRESS_CALLBACK cb, void *user) {
    if (!Valid(src)) return nullptr;
    const uint32_t n = src->block->width * 3;
    return ConvertFrame(src, IL_TYPE_RGB24, nullptr, OptionFlags(opt, src), true, true, hint, cb, user,
                        [n](uint8_t *d, const uint8_t *s, uint32_t) {
                            // The high byte of every sample, in unchanged channel order; the low
                            // byte is dropped without rounding.
                            for (uint32_t i = 0; i < n; ++i) d[i] = s[2 * i + 1];
                        });
}

IL_API IL_IMAGE IL_Convert48To16Gray(IL_IMAGE src, const IL_CONVERT_OPTIONS *opt, uint32_t hint,
                                     IL_PROGRESS_CALLBACK cb, void *user) {
    if (!Valid(src)) return nullptr;
    const uint32_t w = src->block->width;
    const int mode = GrayParam(opt).mode;
    int ri, bi;
    RB(src->flags, ri, bi);
    return ConvertFrame(src, IL_TYPE_GRAY16, nullptr, OptionFlags(opt, src), true, true, hint, cb, user,
                        [=](uint8_t *d, const uint8_t *s, uint32_t) {
                            for (uint32_t x = 0; x < w; ++x) {
                                const uint8_t *p = s + 6 * x;
                                // ri and bi count samples, so they are doubled to get byte
                                // offsets: with blue first, red is at byte 4. Every mode goes
                                // through GrayOf here, including the single-channel ones.
                                St16(d + 2 * x, uint32_t(GrayOf(mode, Ld16(p + 2 * ri), Ld16(p + 2), Ld16(p + 2 * bi))));
                            }
                        });
}

// ---------------------------------------------------------------------------
// 24-bit colour to 4-bit or 8-bit palette.

namespace {

// Saturates at 0 and 255, so the excess of an error is lost: 250 + 9 stores 255. Without the clamp
// the byte would wrap and turn a bright pixel dark.
inline void AddClamped(uint8_t *p, int v) {
    v += *p;
    *p = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}
// Gives e * w / 16 rounded down, for negative errors too: an error of 10 with weight 7 gives 4,
// and -10 gives -5. The four shares therefore need not add up to the whole error.
inline int Share(int e, int w) { return ((e * w * 256 + 15) / 16) >> 8; }

}  // namespace

IL_API IL_IMAGE IL_Convert24ToPalette(IL_IMAGE src, int target, const IL_CONVERT_OPTIONS *opt, uint32_t hint,
                                      IL_PROGRESS_CALLBACK cb, void *user) {
    if (!Valid(src) || src->block->type != IL_TYPE_RGB24 || (target != IL_TYPE_PAL4 && target != IL_TYPE_PAL8)) {
        // A valid image of another type is left alone even when it is handed over; the failures
        // below do release their input.
        if (Valid(src) && src->block->type == IL_TYPE_RGB24) FreeIfFlagged(src);
        return nullptr;
    }
    const bool four = target == IL_TYPE_PAL4;
    const int entries = four ? 16 : 256;
    IL_PALETTE_SELECTOR sel = IL_SELECT_ADAPTIVE;
    // params is read as a palette selector here, not as gray parameters. Without it the palette is
    // computed from the picture.
    if (opt && opt->params) sel = *static_cast<const IL_PALETTE_SELECTOR *>(opt->params);
    // The built-in palettes 1 to 4 are 256-entry layouts and cannot serve a 4-bit target.
    if (sel == 0 || (four && sel >= 1 && sel <= 4)) {
        FreeIfFlagged(src);
        return nullptr;
    }
    const IL_IMAGE_BLOCK *sb = src->block;
    const uint32_t w = sb->width, h = sb->height;
    IL_RGBQUAD adaptive[256];
    std::memset(adaptive, 0, sizeof adaptive);
    const IL_RGBQUAD *match = nullptr;  // palette searched for the nearest entry
    const IL_RGBQUAD *create_pal = nullptr;
    int builtin = 0;
    Buf cube;  // 32 x 32 x 32 inverse cube of a large adaptive palette
    if (sel == IL_SELECT_ADAPTIVE) {
        const int bgr = (src->flags & IL_FLAG_BGR) ? 1 : 0;
        int n;
        if (four) {
            n = IL_ColorQuantize(adaptive, 16, 8, sb->rows, bgr, int(w), int(h), int(sb->stride));
        } else {
            // The 8-bit case first quantizes with 5. A result of up to 191 entries is discarded
            // and computed again with 8, while a larger one is kept and gets a lookup cube with
            // the same 5 bits per channel.
            n = IL_ColorQuantize(adaptive, 256, 5, sb->rows, bgr, int(w), int(h), int(sb->stride));
            if (n >= 1 && n <= 191) {
                // Clears the first result so that none of its entries remain behind a shorter
                // second one. The later search covers all 256 entries and would find them.
                std::memset(adaptive, 0, sizeof adaptive);
                n = IL_ColorQuantize(adaptive, 256, 8, sb->rows, bgr, int(w), int(h), int(sb->stride));
            } else if (n > 191) {
                if (!cube.Alloc(32 * 32 * 32)) {
                    FreeIfFlagged(src);
                    return nullptr;
                }
                // Each cell stores the entry nearest to its centre. A red of 103 falls in cell 12,
                // which is searched as 8 * 12 + 4 = 100. The search stops at n, so unused entries
                // are not chosen.
                for (int r = 0; r < 32; ++r)
                    for (int g = 0; g < 32; ++g)
                        for (int b = 0; b < 32; ++b)
                            cube.p[(r << 10) | (g << 5) | b] =
                                uint8_t(NearestEntry(adaptive, n, 8 * r + 4, 8 * g + 4, 8 * b + 4));
            }
        }
        if (n <= 0) {
            FreeIfFlagged(src);
            return nullptr;
        }
        match = create_pal = adaptive;
    } else if (sel >= 1 && sel <= 4) {
        // match stays null for the built-in palettes, because BuiltinIndex computes the index
        // without a search.
        builtin = int(sel);
        create_pal = IL_PALETTE_CODE(sel);
    } else {
        // Any other selector value is itself the address of a palette. For an 8-bit target the
        // loop below searches this table directly, so it must hold 256 entries and stay alive
        // until the conversion ends.
        match = create_pal = reinterpret_cast<const IL_RGBQUAD *>(sel);
    }
    // Working copy that receives the diffused error (the input itself when handed over).
    IL_IMAGE work = IL_CopyRect(src, nullptr, 0, nullptr, nullptr);
    if (!work) return nullptr;
    // The output holds indices, so the channel-order flag of the working copy is removed.
    IL_IMAGE dst = Create(target, create_pal, w, h, sb->xres, sb->yres, work->flags & ~uint32_t(IL_FLAG_BGR), hint);
    if (!dst) {
        IL_DestroyImage(work);
        return nullptr;
    }
    // Searches the palette stored in the result, the same one the error is measured against below.
    if (four || sel == IL_SELECT_ADAPTIVE) match = dst->block->palette;
    int ri, bi;
    RB(work->flags, ri, bi);
    const uint32_t ws = work->block->stride;
    Progress pr(cb, user);
    // -1 cannot equal a packed 24-bit colour, so the first pixel is sure to be searched.
    int last_rgb = -1, last_idx = 0;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t *row = work->block->rows + size_t(y) * ws;
        uint8_t *below = y + 1 < h ? row + ws : nullptr;
        uint8_t *drow = dst->block->rows + size_t(y) * dst->block->stride;
        // Even rows run left to right and odd rows right to left, which keeps the diffused error
        // from drifting to one side.
        const bool fwd = (y & 1) == 0;
        for (uint32_t i = 0; i < w; ++i) {
            const uint32_t x = fwd ? i : w - 1 - i;
            uint8_t *p = row + 3 * x;
            // These values already include the error from earlier pixels, so they must be read at
            // this point and not before the row starts.
            const int r = p[ri], g = p[1], b = p[bi];
            int idx;
            if (cube.p)
                idx = cube.p[((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)];
            else if (builtin)
                idx = BuiltinIndex(builtin, r, g, b);
            else if (((r << 16) | (g << 8) | b) == last_rgb)
                idx = last_idx;  // runs of one colour skip the search
            else {
                // Remembers the last searched colour. The cache carries over from row to row,
                // which is fine because the palette does not change.
                idx = last_idx = NearestEntry(match, entries, r, g, b);
                last_rgb = (r << 16) | (g << 8) | b;
            }
            const IL_RGBQUAD &q = dst->block->palette[idx];
            if (four) {
                // Each write keeps the other nibble of the byte. Odd rows run backwards and reach
                // the low nibble first, so writing the whole byte for the high one would erase it.
                if (x & 1)
                    drow[x >> 1] = uint8_t((drow[x >> 1] & 0xF0) | idx);
                else
                    drow[x >> 1] = uint8_t((drow[x >> 1] & 0x0F) | (idx << 4));
            } else {
                drow[x] = uint8_t(idx);
            }
            int err[3];
            // Errors are stored by byte position, not by colour, so the loop below can add them to
            // the raw bytes in either channel order.
            err[ri] = r - q.red;
            err[1] = g - q.green;
            err[bi] = b - q.blue;
            // Ahead and behind follow the direction of travel, so on odd rows x = 0 has nothing
            // ahead. These tests keep the error from being written outside the row.
            const bool has_ahead = fwd ? x + 1 < w : x > 0;
            const bool has_behind = fwd ? x > 0 : x + 1 < w;
            const int step = fwd ? 3 : -3;
            for (int c = 0; c < 3; ++c) {
                const int e = err[c];
                if (e == 0) continue;
                // The weights are 7 ahead, 3 below behind, 5 below and 1 below ahead, out of 16.
                // Using step mirrors the pattern on backward rows. The pixel ahead is changed
                // before it is read on the next turn.
                if (has_ahead) AddClamped(p + step + c, Share(e, 7));
                if (below) {
                    uint8_t *bp = below + 3 * x + c;
                    if (has_behind) AddClamped(bp - step, Share(e, 3));
                    AddClamped(bp, Share(e, 5));
                    if (has_ahead) AddClamped(bp + step, Share(e, 1));
                }
            }
        }
        // A cancelled run frees both images, since neither has reached the caller yet.
        if (!pr.Step(y + 1, h)) {
            IL_DestroyImage(dst);
            IL_DestroyImage(work);
            return nullptr;
        }
    }
    IL_DestroyImage(work);
    return Cleared(dst);
}

// ---------------------------------------------------------------------------
// Dispatch.

namespace {

IL_IMAGE CellCopy(IL_IMAGE s, int, const IL_CONVERT_OPTIONS *, uint32_t hint, IL_PROGRESS_CALLBACK cb, void *u) {
    return IL_CopyRect(s, nullptr, hint, cb, u);
}
// Does nothing to its input, even one that is handed over. Two-step rows therefore use CellNoneVia
// for this target, so that an intermediate does not end up here.
IL_IMAGE CellNone(IL_IMAGE, int, const IL_CONVERT_OPTIONS *, uint32_t, IL_PROGRESS_CALLBACK, void *) {
    return nullptr;
}
// A two-step route that would end in a none cell: nothing is built; a
// handed-over input is still consumed, as the first step would have done.
IL_IMAGE CellNoneVia(IL_IMAGE s, int, const IL_CONVERT_OPTIONS *, uint32_t, IL_PROGRESS_CALLBACK, void *) {
    FreeIfFlagged(s);
    return nullptr;
}

// Gives a converter without a target argument the signature of the table's cells. F is fixed at
// compile time, so each converter gets its own plain function.
template <IL_IMAGE (*F)(IL_IMAGE, const IL_CONVERT_OPTIONS *, uint32_t, IL_PROGRESS_CALLBACK, void *)>
IL_IMAGE Direct(IL_IMAGE s, int, const IL_CONVERT_OPTIONS *o, uint32_t hint, IL_PROGRESS_CALLBACK cb, void *u) {
    return F(s, o, hint, cb, u);
}
IL_IMAGE CellPalette(IL_IMAGE s, int t, const IL_CONVERT_OPTIONS *o, uint32_t hint, IL_PROGRESS_CALLBACK cb,
                     void *u) {
    return IL_Convert24ToPalette(s, t, o, hint, cb, u);
}

// Declared ahead because the table contains cells that call Via, and Via itself reads the table.
IL_IMAGE Via(IL_IMAGE s, int mid, int target, const IL_CONVERT_OPTIONS *o, uint32_t hint, IL_PROGRESS_CALLBACK cb,
             void *u);

IL_IMAGE Via3(IL_IMAGE s, int t, const IL_CONVERT_OPTIONS *o, uint32_t hint, IL_PROGRESS_CALLBACK cb, void *u) {
    return Via(s, IL_TYPE_GRAY8, t, o, hint, cb, u);
}
IL_IMAGE Via6(IL_IMAGE s, int t, const IL_CONVERT_OPTIONS *o, uint32_t hint, IL_PROGRESS_CALLBACK cb, void *u) {
    return Via(s, IL_TYPE_RGB24, t, o, hint, cb, u);
}
IL_IMAGE Via4Gray(IL_IMAGE s, int t, const IL_CONVERT_OPTIONS *o, uint32_t hint, IL_PROGRESS_CALLBACK cb, void *u) {
    return IL_Convert4GrayVia8(s, t, o, hint, cb, u);
}
IL_IMAGE Via8Pal(IL_IMAGE s, int t, const IL_CONVERT_OPTIONS *o, uint32_t hint, IL_PROGRESS_CALLBACK cb, void *u) {
    return IL_Convert8PaletteVia24(s, t, o, hint, cb, u);
}

#define D(f) Direct<f>
// The row is the source type and the column the target. Rows 1, 2 and 4 have no plain copy, so
// even a same-type request goes through gray or 24-bit colour. Routes can nest: 7 to 2 goes to 3,
// then to 6, and ends in CellPalette.
const Cell kTable[9][9] = {
    /* 0 */ {CellCopy, Via3, Via6, D(IL_Convert1To8), Via6, CellNoneVia, D(IL_Convert1To24), Via3, Via6},
    /* 1 */ {Via4Gray, Via4Gray, Via4Gray, D(IL_Convert4GrayTo8), Via4Gray, CellNoneVia, Via4Gray, Via4Gray, Via4Gray},
    /* 2 */ {Via6, Via6, Via6, Via6, Via6, CellNoneVia, D(IL_Palette4ToRgb24), Via6, Via6},
    /* 3 */ {D(IL_Convert8GrayToBilevel), D(IL_Convert8GrayTo4Gray), Via6, CellCopy, Via6, CellNoneVia,
             D(IL_Convert8GrayTo24), D(IL_Convert8GrayTo16), Via6},
    /* 4 */ {Via8Pal, Via8Pal, Via8Pal, Via8Pal, Via8Pal, CellNoneVia, D(IL_Convert8PaletteTo24), Via8Pal, Via8Pal},
    /* 5 */ {CellNone, CellNone, CellNone, CellNone, CellNone, CellNone, CellNone, CellNone, CellNone},
    /* 6 */ {D(IL_Convert24ToBilevel), Via3, CellPalette, D(IL_Convert24To8Gray), CellPalette, CellNone, CellCopy,
             Via3, D(IL_Convert24To48)},
    /* 7 */ {Via3, Via3, Via3, D(IL_Convert16GrayTo8), Via3, CellNoneVia, Via3, CellCopy, D(IL_Convert16GrayTo48)},
    /* 8 */ {Via6, Via6, Via6, Via6, Via6, CellNoneVia, D(IL_Convert48To24), D(IL_Convert48To16Gray), CellCopy},
};
#undef D

IL_IMAGE Via(IL_IMAGE s, int mid, int target, const IL_CONVERT_OPTIONS *o, uint32_t hint, IL_PROGRESS_CALLBACK cb,
             void *u) {
    // The first step runs without hint or progress, so the callback sees the last step alone and
    // does not count to the end twice. Both steps get the same options.
    IL_IMAGE m = kTable[s->block->type][mid](s, mid, o, 0, nullptr, nullptr);
    if (!m) return nullptr;
    // The intermediate belongs to no caller, so the flag tells the second cell to consume it.
    m->flags |= kHandover;
    return kTable[mid][target](m, target, o, hint, cb, u);
}

}  // namespace

IL_API IL_IMAGE IL_Convert(IL_IMAGE image, int target, const IL_CONVERT_OPTIONS *options, uint32_t hint,
                           IL_PROGRESS_CALLBACK progress, void *user) {
    if (!Valid(image) || target < 0 || target > 8) return nullptr;
    // The source type indexes the table directly, so Valid has to exclude types outside 0 to 8.
    // Cleared also receives the null of an empty or failed cell and must accept it.
    return Cleared(kTable[image->block->type][target](image, target, options, hint, progress, user));
}

namespace {
using FirstStep = IL_IMAGE (*)(IL_IMAGE, const IL_CONVERT_OPTIONS *, uint32_t, IL_PROGRESS_CALLBACK, void *);

// Two-step cells: the first step to `mid`, then the table's cell from `mid`
// (which consumes the intermediate through the hand-over flag).
IL_IMAGE ConvertVia(FirstStep first_step, int mid, IL_IMAGE s, int target, const IL_CONVERT_OPTIONS *o,
                    uint32_t hint, IL_PROGRESS_CALLBACK cb, void *u) {
    if (!Valid(s) || target < 0 || target > 8) return nullptr;
    // No route leads to this target, so the first step is skipped, but a handed-over input is
    // still released.
    if (target == IL_TYPE_RGB16) return CellNoneVia(s, target, o, hint, cb, u);
    // The first step gets the flags alone. params is meant for the second step, where it may be
    // gray parameters or a palette selector.
    IL_CONVERT_OPTIONS first = {OptionFlags(o, s), nullptr};
    IL_IMAGE m = first_step(s, &first, 0, nullptr, nullptr);
    if (!m) return nullptr;
    // When the intermediate already has the wanted type it is the result. The progress callback is
    // not called in that case.
    if (target == mid) return Cleared(m);
    m->flags |= kHandover;
    return kTable[mid][target](m, target, o, hint, cb, u);
}
}  // namespace

IL_API IL_IMAGE IL_Convert4GrayVia8(IL_IMAGE s, int target, const IL_CONVERT_OPTIONS *o, uint32_t hint,
                                    IL_PROGRESS_CALLBACK cb, void *u) {
    return ConvertVia(IL_Convert4GrayTo8, IL_TYPE_GRAY8, s, target, o, hint, cb, u);
}

IL_API IL_IMAGE IL_Convert8PaletteVia24(IL_IMAGE s, int target, const IL_CONVERT_OPTIONS *o, uint32_t hint,
                                        IL_PROGRESS_CALLBACK cb, void *u) {
    return ConvertVia(IL_Convert8PaletteTo24, IL_TYPE_RGB24, s, target, o, hint, cb, u);
}

// ---------------------------------------------------------------------------

IL_API IL_IMAGE IL_Invert(IL_IMAGE image, uint32_t hint, IL_PROGRESS_CALLBACK cb, void *user) {
    if (!Valid(image)) return nullptr;
    const int type = int(image->block->type);
    if (type == IL_TYPE_GRAY4 || type == IL_TYPE_RGB16) return nullptr;
    // A handed-over image is inverted in place, and any other is copied so that the caller's
    // picture stays as it was. The copy gets no callback, so the progress counts the inversion
    // alone.
    IL_IMAGE work = Flagged(image) ? Cleared(image) : IL_CopyRect(image, nullptr, hint, nullptr, nullptr);
    if (!work) return nullptr;
    Progress pr(cb, user);
    IL_IMAGE_BLOCK *b = work->block;
    // Palette images keep their indices and get inverted colours. Complementing the indices would
    // pick unrelated entries.
    if (type == IL_TYPE_PAL4 || type == IL_TYPE_PAL8) {
        const int n = type == IL_TYPE_PAL4 ? 16 : 256;
        for (int i = 0; i < n; ++i) {
            b->palette[i].blue = uint8_t(~b->palette[i].blue);
            b->palette[i].green = uint8_t(~b->palette[i].green);
            b->palette[i].red = uint8_t(~b->palette[i].red);
            if (!pr.Step(i + 1, n)) {
                IL_DestroyImage(work);
                return nullptr;
            }
        }
        return work;
    }
    for (uint32_t y = 0; y < b->height; ++y) {
        uint8_t *row = b->rows + size_t(y) * b->stride;
        // Complementing each byte equals maximum minus value for 1, 8 and 16-bit samples alike:
        // 0x12FF becomes 0xED00. Padding bytes at the end of the row are inverted too.
        for (uint32_t i = 0; i < b->stride; ++i) row[i] = uint8_t(~row[i]);
        if (!pr.Step(y + 1, b->height)) {
            IL_DestroyImage(work);
            return nullptr;
        }
    }
    return work;
}

IL_API int IL_GetStandardPalette(int kind, IL_RGBQUAD *pal) {
    if (!pal || kind < 1 || kind > 4) return IL_ERR_PARAM;
    // Arguments come in blue, green, red order. The fourth byte of an entry is left as the caller
    // had it.
    auto set = [&](int i, int b, int g, int r) {
        pal[i].blue = uint8_t(b);
        pal[i].green = uint8_t(g);
        pal[i].red = uint8_t(r);
    };
    if (kind == 2) {
        static const int L8[8] = {0, 36, 73, 109, 146, 182, 219, 255};
        static const int L4[4] = {0, 85, 170, 255};
        // Entry 32 * r + 4 * g + b is the same packing that BuiltinIndex returns for kind 2.
        for (int r = 0; r < 8; ++r)
            for (int g = 0; g < 8; ++g)
                for (int b = 0; b < 4; ++b) set(32 * r + 4 * g + b, L4[b], L8[g], L8[r]);
        return IL_OK;
    }
    // Kinds 1 and 3: 6 x 6 x 6 cube; kind 4: 6 blue x 7 green (steps of 42) x 6 red.
    const int greens = kind == 4 ? 7 : 6, gstep = kind == 4 ? 42 : 51;
    // 216 entries for kinds 1 and 3, 252 for kind 4. The remaining ones are filled with white
    // below, and BuiltinIndex does not return them.
    const int used = 36 * greens;
    for (int b = 0; b < 6; ++b)
        for (int g = 0; g < greens; ++g)
            for (int r = 0; r < 6; ++r) set(greens * 6 * b + 6 * g + r, 51 * b, gstep * g, 51 * r);
    for (int i = used; i < 256; ++i) set(i, 255, 255, 255);
    return IL_OK;
}

// ---------------------------------------------------------------------------
// Row-by-row conversion: 24-bit colour to 8-bit palette only.

namespace {

// The steps of one row conversion, reached through IL_ROW_CONVERT::converter. begin returns
// nonzero to stop the setup, rows works in place, and end releases what begin allocated.
struct RowConverter {
    int (*begin)(IL_ROW_CONVERT *, IL_PALETTE_SELECTOR);
    void (*rows)(IL_ROW_CONVERT *, uint8_t *, int);
    void (*end)(IL_ROW_CONVERT *);
};

int RgbToPal8Begin(IL_ROW_CONVERT *rc, IL_PALETTE_SELECTOR sel) {
    // Built-in palettes need no lookup table. Their number is kept in palette_in_use, which tells
    // RgbToPal8Rows to compute the indices.
    if (sel >= 1 && sel <= 4) {
        IL_GetStandardPalette(int(sel), rc->palette);
        rc->palette_in_use = sel;
        return 0;
    }
    // The selector is the address of a full palette. It is copied, so the caller's table is not
    // needed after this call.
    std::memcpy(rc->palette, reinterpret_cast<const IL_RGBQUAD *>(sel), sizeof rc->palette);
    rc->palette_in_use = reinterpret_cast<uintptr_t>(rc->palette);
    if (!rc->build_lookup) return 0;
    // Inverse cube indexed blue * 65536 + green * 256 + red, one search per 4 x 4 x 4 block.
    auto *cube = static_cast<uint8_t *>(IL_Calloc(1u << 24, 0, 0));
    if (!cube) return 0;  // simply not used
    // 64 steps per channel need 262144 searches to fill all 2^24 cells. The search uses the low
    // corner of each block, so reds 4 to 7 share the entry found for 4.
    for (int b = 0; b < 256; b += 4) {
        for (int g = 0; g < 256; g += 4)
            for (int r = 0; r < 256; r += 4) {
                const uint8_t idx = uint8_t(NearestEntry(rc->palette, 256, r, g, b));
                for (int db = 0; db < 4; ++db)
                    for (int dg = 0; dg < 4; ++dg)
                        std::memset(cube + (size_t(b + db) << 16) + (size_t(g + dg) << 8) + r, idx, 4);
            }
        // Reports once per blue step, up to 256 of 256. A zero from the callback frees the cube
        // before rc->lookup is set, so nothing is left to release.
        if (rc->progress && rc->progress(256, b + 4, nullptr) == 0) {
            IL_Free(cube);
            return 1;
        }
    }
    rc->lookup = cube;
    return 0;
}

void RgbToPal8Rows(IL_ROW_CONVERT *rc, uint8_t *buf, int rows) {
    int ri, bi;
    RB(rc->flags, ri, bi);
    // A palette given by address leaves a pointer in palette_in_use, which lies outside 1 to 4 and
    // gives kind 0.
    const int kind = rc->palette_in_use >= 1 && rc->palette_in_use <= 4 ? int(rc->palette_in_use) : 0;
    for (int k = 0; k < rows; ++k) {
        // Source and result share the buffer. Since dst_stride is at most src_stride, row k is
        // written at or before the place it is read from. With strides of 12 and 4, row 1 is read
        // at 12 and written at 4.
        const uint8_t *s = buf + size_t(k) * rc->src_stride;
        uint8_t *d = buf + size_t(k) * rc->dst_stride;
        for (int x = 0; x < rc->width; ++x) {
            const int r = s[3 * x + ri], g = s[3 * x + 1], b = s[3 * x + bi];
            uint8_t idx;
            if (kind)
                idx = uint8_t(BuiltinIndex(kind, r, g, b));
            else if (rc->lookup)
                idx = rc->lookup[(size_t(b) << 16) | (size_t(g) << 8) | size_t(r)];
            else
                idx = uint8_t(NearestEntry(rc->palette, 256, r, g, b));
            d[x] = idx;  // never ahead of the bytes still to be read
        }
        // The padding ends at dst_stride, which is no larger than src_stride, so it cannot reach
        // into the next unread row.
        for (int x = rc->width; x < rc->dst_stride; ++x) d[x] = 0;
    }
}

void RgbToPal8End(IL_ROW_CONVERT *rc) {
    IL_Free(rc->lookup);
    // Set to null because IL_RowConvertEnd frees the same pointer again afterwards.
    rc->lookup = nullptr;
}

const RowConverter kRgbToPal8 = {RgbToPal8Begin, RgbToPal8Rows, RgbToPal8End};

}  // namespace

IL_API int IL_RowConvertBegin(IL_ROW_CONVERT *rc, const IL_CONVERT_OPTIONS *options) {
    if (!rc) return IL_ERR_PARAM;
    // Cleared before any check, so IL_RowConvertEnd can be called even after a failed begin. An
    // object still in use must be ended first, or its buffers are lost here.
    rc->lookup = nullptr;
    rc->work = nullptr;
    rc->converter = nullptr;
    if (rc->src_type != IL_TYPE_RGB24 || rc->dst_type != IL_TYPE_PAL8) return IL_ERR_PARAM;
    if (!options || !options->params) return IL_ERR_PARAM;
    const IL_PALETTE_SELECTOR sel = *static_cast<const IL_PALETTE_SELECTOR *>(options->params);
    // 0 is invalid; an adaptive palette needs the whole picture, which rows never give.
    if (sel == 0 || sel == IL_SELECT_ADAPTIVE) return IL_ERR_PARAM;
    if (rc->width <= 0 || rc->rows < 0 || int64_t(rc->src_stride) < 3 * int64_t(rc->width)) return IL_ERR_PARAM;
    int64_t ds = rc->width;
    // Rounds up to a multiple of 4. A width of 5 gives 8, which fits a source row of 15 bytes; a
    // width of 1 gives 4, which is refused when the source row has just 3.
    if (rc->flags & IL_FLAG_PAD4) ds = (ds + 3) & ~int64_t(3);
    if (ds > rc->src_stride) return IL_ERR_PARAM;  // rows are converted in place
    rc->dst_stride = int32_t(ds);
    rc->rows_left = rc->rows;
    rc->converter = &kRgbToPal8;
    // Passes on the 1 of a cancelled table setup. The caller then has no converter, and
    // IL_RowConvertRows refuses to run.
    const int r = kRgbToPal8.begin(rc, sel);
    if (r != 0) {
        rc->converter = nullptr;
        return r;
    }
    // The size is worked out in 64 bits, because above about 357 million pixels 12 bytes each no
    // longer fit the 32-bit argument. 0 is then passed instead of a wrapped, too small size.
    rc->work = IL_Calloc(uint32_t(uint64_t(rc->width) * 12 > 0xFFFFFFF0ull ? 0 : uint64_t(rc->width) * 12), 0, 0);
    if (!rc->work) {
        // begin may already have built the lookup cube, so it is released before the failure is
        // returned.
        kRgbToPal8.end(rc);
        rc->converter = nullptr;
        return IL_ERR_FAIL;
    }
    return 0;
}

IL_API int IL_RowConvertRows(IL_ROW_CONVERT *rc, uint8_t *buffer, int rows) {
    if (!rc || !rc->converter || !buffer || rows < 0) return IL_ERR_PARAM;
    // 2 means that all announced rows are done; an image with no rows gets it on the first call.
    if (rc->rows_left <= 0) return 2;
    // A call asking for more than remains converts just the rest. With 3 rows left and 8
    // requested, 3 are converted and 0 is returned, and the next call returns 2.
    if (rows > rc->rows_left) rows = rc->rows_left;
    static_cast<const RowConverter *>(rc->converter)->rows(rc, buffer, rows);
    rc->rows_left -= rows;
    return 0;
}

IL_API void IL_RowConvertEnd(IL_ROW_CONVERT *rc) {
    if (!rc) return;
    // Every pointer is set to null after release, so a second call finds no converter and no
    // buffers to free.
    if (rc->converter) static_cast<const RowConverter *>(rc->converter)->end(rc);
    IL_Free(rc->lookup);
    rc->lookup = nullptr;
    IL_Free(rc->work);
    rc->work = nullptr;
    rc->converter = nullptr;
}
