/* Convolution filters.
 *
 *   IL_ApplyFilterKernel                 kernel record or built-in number 0-6
 *   IL_ApplySharpen, IL_ApplySmooth      strength levels 1-10; IL_SharpenLevel
 *   IL_ApplyFilter                       one number for all of them
 *   IL_ApplyKernelEx                     odd-size kernels of unsigned 16-bit weights
 *   IL_UnsharpMask                       image minus a Gaussian blur
 *   IL_InitFilterKernel, IL_InitSharpenKernel, IL_InitSmoothKernel, IL_FilterNumberToLevel
 *
 * The built-in table is read-only: a built-in kernel is copied before use, so
 * concurrent callers never write shared memory.
 */
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "simd/avx512.h"
#include "simd/cpu.h"
#include "processing/proc_internal.h"

using namespace zproc;
using zsimd::HaveAvx2;
using zsimd::HaveAvx512bw;

// Loops whose rows never overlap; the hint is GCC's own.
#if defined(__clang__)
#define QVX_IVDEP
#else
#define QVX_IVDEP _Pragma("GCC ivdep")
#endif

namespace {

const IL_KERNEL kBuiltin[6] = {
    {0, 0, {1, 1, 1, 0, 0, 1, 1, 1, 0, 0, 1, 1, 1}},
    {0, 0, {1, 2, 1, 0, 0, 2, 2, 2, 0, 0, 1, 2, 1}},
    {1, 0, {0, 1, 2, 1, 0, 1, 2, 4, 2, 1, 2, 4, 8, 4, 2, 1, 2, 4, 2, 1, 0, 1, 2, 1, 0}},
    {0, 0, {-1, -1, -1, 0, 0, -1, 16, -1, 0, 0, -1, -1, -1}},
    {0, 0, {-1, -1, -1, 0, 0, -1, 9, -1, 0, 0, -1, -1, -1}},
    {1, 0, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 49, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
};

// Channel layout of the four working types; false for any other.
bool Layout(const IL_IMAGE_OBJECT *img, int *channels, int *bytes) {
    switch (Type(img)) {
    case IL_TYPE_GRAY8: *channels = 1; *bytes = 1; return true;
    case IL_TYPE_RGB24: *channels = 3; *bytes = 1; return true;
    case IL_TYPE_GRAY16: *channels = 1; *bytes = 2; return true;
    case IL_TYPE_RGB48: *channels = 3; *bytes = 2; return true;
    default: return false;
    }
}

// Interior sample value (S / divisor + 0.5, truncated, clamped).
inline int Scale(int64_t S, double divisor, int maxv) {
    int v = int(double(S) / divisor + 0.5);
    return v < 0 ? 0 : v > maxv ? maxv : v;
}

// Mirror-symmetric 5 x 5 kernels on 8-bit samples in 16-bit lanes: per column
// the three row groups (rows 0+4, 1+3, 2) are weighted into one sum per tap
// distance, H[q] = sum_g w[g][q] * G[g], then S = H0(i -/+ 2K) + H1(i -/+ K) + H2(i)
// in 32 bits and trunc(S / div + 0.5) = (2S + div) / (2 div) exactly (divisors up to 2000).
struct Sym5 {
    uint16_t w[3][3];  // w[g][q]: row group g, tap distance 2 - q
    int32_t div;
    bool by273;  // divisor 273 with sums that let Div273 finish in 16-bit lanes
};

// Divisor 273 (the Gaussian of the unsharp mask) in 16-bit lanes: with
// T = A + B + 136 (A the four outer sums, B the centre sum, T < 131056),
// t = T mod 65536 and c = T >= 65536, trunc(S / 273 + 0.5) = T / 273 =
// 240 c + (t + 16 c) / 273 (65536 = 240 * 273 + 16), and n / 273 for
// n < 65536 is ((n * 43691) >> 17) / 91 = (((n * 43691) >> 17) * 46092) >> 22.
// Checked once against the division for every T (Div273Exact).
inline uint32_t Div273(uint32_t T) {
    const uint32_t c = T >> 16, n = (T & 0xFFFF) + 16 * c;
    const uint32_t third = (n * 43691u) >> 17;
    return std::min<uint32_t>(240 * c + ((third * 46092u) >> 22), 255);
}

bool Div273Exact() {
    static const bool exact = [] {
        for (uint32_t T = 0; T < 131056; ++T)
            if (Div273(T) != std::min<uint32_t>(T / 273, 255)) return false;
        return true;
    }();
    return exact;
}

// The 16-bit lanes hold every H[q] and H0 + H0 + H1 + H1 of 8-bit samples.
bool Sym5Fits(const std::vector<int32_t> &wt, int32_t div, Sym5 *k) {
    int64_t hmax[3];
    for (int q = 0; q < 3; ++q) {
        hmax[q] = 255 * (2 * int64_t(wt[size_t(q)]) + 2 * int64_t(wt[size_t(5 + q)]) + wt[size_t(10 + q)]);
        if (hmax[q] > 65535) return false;
        for (int g = 0; g < 3; ++g) k->w[g][q] = uint16_t(wt[size_t(5 * g + q)]);
    }
    k->div = div;
    const int64_t outer = 2 * hmax[0] + 2 * hmax[1];
    k->by273 = div == 273 && outer + 136 <= 65535 && outer + 136 + hmax[2] < 131056 && Div273Exact();
    return outer <= 65535 && div >= 1 && div <= 2000;
}

inline uint8_t Sym5Out(int32_t S, int32_t div) {
    const int32_t v = (2 * S + div) / (2 * div);
    return uint8_t(v > 255 ? 255 : v);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) inline __m256i Widen8(const uint8_t *p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}
__attribute__((target("avx2"))) inline __m256i Load16(const uint16_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

struct Sym5Div {
    __m256i div;
    __m256 inv, eps;
};

// (2S + div) / (2 div) per 32-bit lane, at most 255. With x = 2S + div below
// 2^24 and den = 2 div at most 4000, x / den in floats is within 6.2e-5 of
// the true quotient where that is under 256; adding 0.25 / den lifts an exact
// quotient clear of the float error and keeps every other below the next
// whole number (its fraction is at most 1 - 1 / den), so truncation is exact.
// A true quotient of 256 or more stays above 255 and is cut to 255.
__attribute__((target("avx2"))) inline __m256i Quotient(__m256i S, const Sym5Div &q) {
    const __m256i x = _mm256_add_epi32(_mm256_add_epi32(S, S), q.div);
    const __m256 f = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(x), q.inv), q.eps);
    return _mm256_min_epi32(_mm256_cvttps_epi32(f), _mm256_set1_epi32(255));
}

// The vector loops' tails: the column sums H0..H2 of samples [i, all), and
// output samples [i, end) from them.
inline void Sym5ColumnSums(const uint8_t *const r[5], const Sym5 &k, uint16_t *H0, uint16_t *H1, uint16_t *H2,
                           size_t i, size_t all) {
    for (; i < all; ++i) {
        const uint32_t g0 = uint32_t(r[0][i]) + r[4][i], g1 = uint32_t(r[1][i]) + r[3][i], g2 = r[2][i];
        H0[i] = uint16_t(k.w[0][0] * g0 + k.w[1][0] * g1 + k.w[2][0] * g2);
        H1[i] = uint16_t(k.w[0][1] * g0 + k.w[1][1] * g1 + k.w[2][1] * g2);
        H2[i] = uint16_t(k.w[0][2] * g0 + k.w[1][2] * g1 + k.w[2][2] * g2);
    }
}

inline void Sym5RowSums(const uint16_t *H0, const uint16_t *H1, const uint16_t *H2, uint8_t *d, size_t i,
                        size_t end, size_t k1, int32_t div) {
    const size_t k2 = 2 * k1;
    for (; i < end; ++i) d[i] = Sym5Out(int32_t(H0[i - k2]) + H0[i + k2] + H1[i - k1] + H1[i + k1] + H2[i], div);
}

// One output row: samples [from, end) of d from the five source rows r[0..4]
// (all = samples per row; H is scratch of 3 x all).
__attribute__((target("avx2"))) void Sym5RowAvx2(const uint8_t *const r[5], uint8_t *d, size_t from, size_t end,
                                                 size_t all, int K, const Sym5 &k, uint16_t *H) {
    uint16_t *H0 = H, *H1 = H + all, *H2 = H + 2 * all;
    __m256i c[3][3];
    for (int g = 0; g < 3; ++g)
        for (int q = 0; q < 3; ++q) c[g][q] = _mm256_set1_epi16(int16_t(k.w[g][q]));
    // Row pointers in locals: the vector stores may alias anything in memory.
    const uint8_t *const r0 = r[0], *const r1 = r[1], *const r2 = r[2], *const r3 = r[3], *const r4 = r[4];
    size_t i = 0;
    for (; i + 16 <= all; i += 16) {
        const __m256i g0 = _mm256_add_epi16(Widen8(r0 + i), Widen8(r4 + i)),
                      g1 = _mm256_add_epi16(Widen8(r1 + i), Widen8(r3 + i)), g2 = Widen8(r2 + i);
        uint16_t *out[3] = {H0, H1, H2};
        for (int q = 0; q < 3; ++q) {
            const __m256i h = _mm256_add_epi16(
                _mm256_add_epi16(_mm256_mullo_epi16(g0, c[0][q]), _mm256_mullo_epi16(g1, c[1][q])),
                _mm256_mullo_epi16(g2, c[2][q]));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out[q] + i), h);
        }
    }
    Sym5ColumnSums(r, k, H0, H1, H2, i, all);
    const size_t k1 = size_t(K), k2 = 2 * size_t(K);
    const Sym5Div q{_mm256_set1_epi32(k.div), _mm256_set1_ps(1.0f / float(2 * k.div)),
                    _mm256_set1_ps(0.25f / float(2 * k.div))};
    i = from;
    for (; i + 16 <= end; i += 16) {
        const __m256i P = _mm256_add_epi16(_mm256_add_epi16(Load16(H0 + i - k2), Load16(H0 + i + k2)),
                                           _mm256_add_epi16(Load16(H1 + i - k1), Load16(H1 + i + k1)));
        const __m256i c2 = Load16(H2 + i);
        const __m256i lo = _mm256_add_epi32(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(P)),
                                            _mm256_cvtepu16_epi32(_mm256_castsi256_si128(c2)));
        const __m256i hi = _mm256_add_epi32(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(P, 1)),
                                            _mm256_cvtepu16_epi32(_mm256_extracti128_si256(c2, 1)));
        const __m256i w16 = _mm256_permute4x64_epi64(_mm256_packus_epi32(Quotient(lo, q), Quotient(hi, q)), 0xD8);
        const __m128i b8 = _mm_packus_epi16(_mm256_castsi256_si128(w16), _mm256_extracti128_si256(w16, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i), b8);
    }
    Sym5RowSums(H0, H1, H2, d, i, end, size_t(K), k.div);
}

// GCC 12 takes the intrinsics' undefined start values for uninitialised reads.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define QVX_AVX512 __attribute__((target("avx512f,avx512bw")))
QVX_AVX512 inline __m512i Widen8x32(const uint8_t *p) {
    return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)));
}

// As Quotient, in sixteen lanes.
QVX_AVX512 inline __m512i Quotient16(__m512i S, __m512i div, __m512 inv, __m512 eps) {
    const __m512i x = _mm512_add_epi32(_mm512_add_epi32(S, S), div);
    const __m512 f = _mm512_add_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(x), inv), eps);
    return _mm512_min_epi32(_mm512_cvttps_epi32(f), _mm512_set1_epi32(255));
}

// Sym5RowAvx2 on 32 samples a step: the same sums and quotients, so the
// same bytes.
QVX_AVX512 void Sym5RowAvx512(const uint8_t *const r[5], uint8_t *d, size_t from, size_t end, size_t all, int K,
                              const Sym5 &k, uint16_t *H) {
    uint16_t *H0 = H, *H1 = H + all, *H2 = H + 2 * all;
    __m512i c[3][3];
    for (int g = 0; g < 3; ++g)
        for (int q = 0; q < 3; ++q) c[g][q] = _mm512_set1_epi16(int16_t(k.w[g][q]));
    const uint8_t *const r0 = r[0], *const r1 = r[1], *const r2 = r[2], *const r3 = r[3], *const r4 = r[4];
    size_t i = 0;
    for (; i + 32 <= all; i += 32) {
        const __m512i g0 = _mm512_add_epi16(Widen8x32(r0 + i), Widen8x32(r4 + i)),
                      g1 = _mm512_add_epi16(Widen8x32(r1 + i), Widen8x32(r3 + i)), g2 = Widen8x32(r2 + i);
        uint16_t *out[3] = {H0, H1, H2};
        for (int q = 0; q < 3; ++q) {
            const __m512i h = _mm512_add_epi16(
                _mm512_add_epi16(_mm512_mullo_epi16(g0, c[0][q]), _mm512_mullo_epi16(g1, c[1][q])),
                _mm512_mullo_epi16(g2, c[2][q]));
            _mm512_storeu_si512(out[q] + i, h);
        }
    }
    Sym5ColumnSums(r, k, H0, H1, H2, i, all);
    const size_t k1 = size_t(K), k2 = 2 * size_t(K);
    const __m512i div = _mm512_set1_epi32(k.div);
    const __m512 inv = _mm512_set1_ps(1.0f / float(2 * k.div)), eps = _mm512_set1_ps(0.25f / float(2 * k.div));
    i = from;
    if (k.by273) {
        // Div273 on 32 lanes of 16 bits: no widening to 32 bits.
        const __m512i half = _mm512_set1_epi16(136), m3 = _mm512_set1_epi16(int16_t(43691)),
                      m91 = _mm512_set1_epi16(int16_t(46092)), top = _mm512_set1_epi16(255);
        for (; i + 32 <= end; i += 32) {
            const __m512i A = _mm512_add_epi16(
                _mm512_add_epi16(_mm512_add_epi16(_mm512_loadu_si512(H0 + i - k2), _mm512_loadu_si512(H0 + i + k2)),
                                 _mm512_add_epi16(_mm512_loadu_si512(H1 + i - k1), _mm512_loadu_si512(H1 + i + k1))),
                half);
            const __m512i t = _mm512_add_epi16(A, _mm512_loadu_si512(H2 + i));
            const __mmask32 c = _mm512_cmplt_epu16_mask(t, A);  // the sum passed 65535
            const __m512i n = _mm512_mask_add_epi16(t, c, t, _mm512_set1_epi16(16));
            const __m512i third = _mm512_srli_epi16(_mm512_mulhi_epu16(n, m3), 1);
            __m512i q = _mm512_srli_epi16(_mm512_mulhi_epu16(third, m91), 6);
            q = _mm512_min_epu16(_mm512_mask_add_epi16(q, c, q, _mm512_set1_epi16(240)), top);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + i), _mm512_cvtepi16_epi8(q));
        }
    }
    for (; i + 32 <= end; i += 32) {
        const __m512i P = _mm512_add_epi16(_mm512_add_epi16(_mm512_loadu_si512(H0 + i - k2), _mm512_loadu_si512(H0 + i + k2)),
                                           _mm512_add_epi16(_mm512_loadu_si512(H1 + i - k1), _mm512_loadu_si512(H1 + i + k1)));
        const __m512i c2 = _mm512_loadu_si512(H2 + i);
        const __m512i lo = _mm512_add_epi32(_mm512_cvtepu16_epi32(_mm512_castsi512_si256(P)),
                                            _mm512_cvtepu16_epi32(_mm512_castsi512_si256(c2)));
        const __m512i hi = _mm512_add_epi32(_mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(P, 1)),
                                            _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(c2, 1)));
        // Quotients lie in 0..255: narrowing keeps them whole.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i), _mm512_cvtepi32_epi8(Quotient16(lo, div, inv, eps)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i + 16), _mm512_cvtepi32_epi8(Quotient16(hi, div, inv, eps)));
    }
    Sym5RowSums(H0, H1, H2, d, i, end, size_t(K), k.div);
}
#undef QVX_AVX512
#pragma GCC diagnostic pop

// One output row of a 3 x 3 kernel on 8-bit samples, [from, end) of d, with
// every partial sum within 16 bits (K3Fits): S < 0 gives 0 as Scale does, and
// Scale's trunc(S / div + 0.5) is (2S + div) / (2 div) for S >= 0.
__attribute__((target("avx2"))) size_t K3RowAvx2(const uint8_t *const r[3], uint8_t *d, size_t from, size_t end,
                                                size_t K, const int32_t *c, int32_t div) {
    __m256i w[9];
    for (int j = 0; j < 9; ++j) w[j] = _mm256_set1_epi16(int16_t(c[j]));
    const Sym5Div q{_mm256_set1_epi32(div), _mm256_set1_ps(1.0f / float(2 * div)), _mm256_set1_ps(0.25f / float(2 * div))};
    size_t i = from;
    for (; i + 16 <= end; i += 16) {
        __m256i S = _mm256_setzero_si256();
        for (int row = 0; row < 3; ++row) {
            const uint8_t *p = r[row] + i;
            S = _mm256_add_epi16(S, _mm256_mullo_epi16(Widen8(p - K), w[3 * row]));
            S = _mm256_add_epi16(S, _mm256_mullo_epi16(Widen8(p), w[3 * row + 1]));
            S = _mm256_add_epi16(S, _mm256_mullo_epi16(Widen8(p + K), w[3 * row + 2]));
        }
        S = _mm256_max_epi16(S, _mm256_setzero_si256());
        const __m256i lo = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(S)),
                      hi = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(S, 1));
        const __m256i w16 = _mm256_permute4x64_epi64(_mm256_packus_epi32(Quotient(lo, q), Quotient(hi, q)), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i),
                         _mm_packus_epi16(_mm256_castsi256_si128(w16), _mm256_extracti128_si256(w16, 1)));
    }
    return i;
}
#else
void Sym5RowAvx2(const uint8_t *const *, uint8_t *, size_t, size_t, size_t, int, const Sym5 &, uint16_t *) {}
void Sym5RowAvx512(const uint8_t *const *, uint8_t *, size_t, size_t, size_t, int, const Sym5 &, uint16_t *) {}
size_t K3RowAvx2(const uint8_t *const *, uint8_t *, size_t from, size_t, size_t, const int32_t *, int32_t) { return from; }
#endif

// Amount 0.7: the sharpened sample trunc((s - 0.7 b) / 0.3 + 0.5), clamped,
// is floor((20 s - 14 b + 3) / 6): the numerator is odd, so the quotient
// stays a sixth or more from a whole number and the doubles of the table
// land on the same side. floor(n / 6) = (n * 10923) >> 16 for 0 <= n <= 5103.
// Used only once the table was checked against it (SharpenSevenTenthsExact).
inline uint8_t SharpenSevenTenths(int s, int b) {
    const int n = std::max(20 * s - 14 * b + 3, 0);
    return uint8_t(std::min((n * 10923) >> 16, 255));
}

#if defined(__x86_64__) || defined(__i386__)
// SharpenSevenTenths on [0, end) in 32 samples a step; returns where it stopped.
// d may be b itself: each block is read before it is written.
__attribute__((target("avx2"))) size_t SharpenSevenTenthsAvx2(const uint8_t *s, const uint8_t *b, uint8_t *d,
                                                              size_t end) {
    const __m256i k20 = _mm256_set1_epi16(20), k14 = _mm256_set1_epi16(14), k3 = _mm256_set1_epi16(3),
                  zero = _mm256_setzero_si256(), magic = _mm256_set1_epi16(10923), top = _mm256_set1_epi16(255);
    size_t i = 0;
    for (; i + 32 <= end; i += 32) {
        const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i));
        const __m256i bv = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + i));
        __m256i q[2];
        for (int h = 0; h < 2; ++h) {
            const __m256i s16 = _mm256_cvtepu8_epi16(h ? _mm256_extracti128_si256(sv, 1) : _mm256_castsi256_si128(sv));
            const __m256i b16 = _mm256_cvtepu8_epi16(h ? _mm256_extracti128_si256(bv, 1) : _mm256_castsi256_si128(bv));
            const __m256i n = _mm256_max_epi16(
                _mm256_add_epi16(_mm256_sub_epi16(_mm256_mullo_epi16(s16, k20), _mm256_mullo_epi16(b16, k14)), k3), zero);
            q[h] = _mm256_min_epi16(_mm256_mulhi_epu16(n, magic), top);
        }
        // packus works per 128-bit lane: put the halves back in order
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(q[0], q[1]), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + i), packed);
    }
    return i;
}
#else
size_t SharpenSevenTenthsAvx2(const uint8_t *, const uint8_t *, uint8_t *, size_t) { return 0; }
#endif

// Whether the sharpening table of amount 0.7 is SharpenSevenTenths for every
// pair of samples (checked once).
bool SharpenSevenTenthsExact(const uint8_t *tab) {
    static const bool exact = [tab] {
        for (int sv = 0; sv < 256; ++sv)
            for (int bv = 0; bv < 256; ++bv)
                if (tab[size_t(sv) * 256 + size_t(bv)] != SharpenSevenTenths(sv, bv)) return false;
        return true;
    }();
    return exact;
}

// A 3 x 3 kernel whose sums of 8-bit samples stay within 16 bits, with a whole divisor up to 2000.
bool K3Fits(const std::vector<int32_t> &wt, double divisor) {
    int64_t pos = 0, neg = 0;
    for (int32_t c : wt) (c > 0 ? pos : neg) += c;
    return wt.size() == 9 && 255 * pos <= 32767 && 255 * neg >= -32768 && divisor >= 1 && divisor <= 2000 &&
           divisor == std::floor(divisor);
}

// The widest row loop the processor runs.
void Sym5Row(const uint8_t *const r[5], uint8_t *d, size_t from, size_t end, size_t all, int K, const Sym5 &k,
             uint16_t *H) {
    if (HaveAvx512bw())
        Sym5RowAvx512(r, d, from, end, all, K, k, H);
    else
        Sym5RowAvx2(r, d, from, end, all, K, k, H);
}

// Two or more passes of a mirror-symmetric 5 x 5 kernel over an 8-bit image
// (width and height above 4) in one sweep down the page: pass p makes its row
// y as soon as pass p - 1 has row y + 2, so every pass keeps only its last
// eight rows, which stay in cache. Each row is made as Convolve makes it (the
// two outer rows and columns on each side copied, the rest by Sym5Row).
// The last pass writes over the image's own rows: the first pass has read a
// row for the last time two or more steps before.
bool SweepSym5(IL_IMAGE img, int K, const Sym5 &k, int passes) {
    const int h = int(Height(img));
    const size_t all = size_t(Width(img)) * K, edge = 2 * size_t(K);
    constexpr int R = 8;
    std::vector<uint8_t> ring;
    std::vector<uint16_t> H;
    try {
        ring.resize(size_t(passes - 1) * R * all);
        H.resize(3 * all);
    } catch (const std::bad_alloc &) {
        return false;
    }
    auto row = [&](int p, int y) -> uint8_t * {  // row y of pass p (pass 0: the image)
        if (p == 0 || p == passes) return StoredRow(img, uint32_t(y));
        return &ring[(size_t(p - 1) * R + size_t(y % R)) * all];
    };
    for (int t = 0; t < h + 2 * passes; ++t)
        for (int p = 1; p <= passes; ++p) {
            const int y = t - 2 * p;
            if (y < 0 || y >= h) continue;
            uint8_t *d = row(p, y);
            const uint8_t *c = row(p - 1, y);
            if (y < 2 || y >= h - 2) {
                std::memcpy(d, c, all);
                continue;
            }
            const uint8_t *r[5] = {row(p - 1, y - 2), row(p - 1, y - 1), c, row(p - 1, y + 1), row(p - 1, y + 2)};
            std::memcpy(d, c, edge);
            std::memcpy(d + all - edge, c + all - edge, edge);
            Sym5Row(r, d, edge, all - edge, all, K, k, H.data());
        }
    return true;
}

// Convolution of an n x n integer kernel (row-major weights) over one image.
// Returns 0, 1 when the callback stopped it, -1 on memory failure.
// Source rows in memory, or in the row cache (low-memory road) with a window
// of n rows: Rows(first) gives row `first` with the next rows `pitch` apart.
struct KernelSource {
    IL_IMAGE img = nullptr;
    IL_ROW_CACHE cache{};
    bool cached = false;
    size_t pitch = 0;
    const uint8_t *Rows(uint32_t first, uint32_t count = 1) {
        if (!cached) return StoredRow(img, first);
        // Fetching the last row first leaves a window that holds all of them
        // once the first row is fetched (the window holds at least `count` rows).
        if (count > 1 && !IL_RowCacheGetRow(&cache, first + count - 1, 0)) return nullptr;
        return IL_RowCacheGetRow(&cache, first, 0);
    }
    ~KernelSource() {
        if (cached) IL_RowCacheClose(&cache);
    }
};

template <class T>
int Convolve(IL_IMAGE src, IL_IMAGE *out, const std::vector<int32_t> &wt, int n, double divisor, int K, uint32_t hint,
             IL_PROGRESS_CALLBACK cb, void *user, bool *parked, IL_IMAGE reuse = nullptr) {
    const int half = (n - 1) / 2;
    const uint32_t w = Width(src), h = Height(src);
    const int type = Type(src);
    const uint32_t xres = src->block->xres, yres = src->block->yres, flags = src->flags;
    KernelSource ks;
    ks.img = src;
    ks.pitch = src->block->stride;
    // `reuse`: an image of the result's layout to write into (kept on failure)
    IL_IMAGE dst = reuse ? reuse : NewImage(type, nullptr, w, h, xres, yres, flags, hint);
    if (!dst) {
        // Low-memory road: a flagged source moves into the row cache (which frees it).
        if (!(flags & kHandover)) return -1;
        *parked = true;
        if (!IL_RowCacheOpen(&ks.cache, src, uint32_t(n), cb, user, 2)) return -1;
        ks.cached = true;
        ks.img = nullptr;
        ks.pitch = ks.cache.rowBytes;
        if (ks.cache.windowCapacity < uint32_t(n)) return -1;
        dst = NewImage(type, nullptr, w, h, xres, yres, flags, hint);
        if (!dst) return -1;
    }
    Image guard(reuse ? nullptr : dst);
    const int maxv = sizeof(T) == 1 ? 255 : 65535;
    const size_t rowbytes = size_t(w) * K * sizeof(T);
    for (uint32_t y = 0; y < h; ++y) {
        if (int(y) < half || y >= h - half) {
            const uint8_t *r = ks.Rows(y);
            if (!r) return -1;
            std::memcpy(StoredRow(dst, y), r, rowbytes);
        }
    }
    std::vector<const T *> rows(static_cast<size_t>(n), nullptr);
    // Kernels whose sums fit 32 bits with a whole positive divisor take the integer road.
    int64_t wsum = 0;
    bool small = divisor >= 1 && divisor == std::floor(divisor) && divisor < 1e6;
    for (int32_t c : wt) {
        small = small && c >= 0;
        wsum += c;
    }
    small = small && wsum * maxv < (int64_t(1) << 30);
    const int32_t idiv = small ? int32_t(divisor) : 1;
    std::vector<int32_t> acc(small ? size_t(w) * K : 0);
    bool symmetric = small && n == 5;
    for (int r = 0; symmetric && r < 5; ++r)
        for (int q = 0; q < 5; ++q)
            symmetric = symmetric && wt[size_t(5 * r + q)] == wt[size_t(5 * (4 - r) + q)] &&
                        wt[size_t(5 * r + q)] == wt[size_t(5 * r + 4 - q)];
    std::vector<int32_t> pairs[3];
    Sym5 sym{};
    const bool fast = symmetric && sizeof(T) == 1 && HaveAvx2() && Sym5Fits(wt, idiv, &sym);
    std::vector<uint16_t> H(fast ? 3 * size_t(w) * K : 0);
    if (symmetric && !fast)
        for (auto &p : pairs) p.resize(size_t(w) * K);
    const bool fast3 = n == 3 && sizeof(T) == 1 && HaveAvx2() && K3Fits(wt, divisor);
    const int stepK = K;
    int last = 0;
    for (uint32_t y = half; y + half < h; ++y) {
        const uint8_t *block = ks.Rows(y - half, uint32_t(n));
        if (!block) return -1;
        for (int r = 0; r < n; ++r) rows[size_t(r)] = reinterpret_cast<const T *>(block + size_t(r) * ks.pitch);
        T *d = reinterpret_cast<T *>(StoredRow(dst, y));
        const T *s = rows[size_t(half)];
        for (int k = 0; k < half * K; ++k) {
            d[k] = s[k];
            d[size_t(w) * K - 1 - k] = s[size_t(w) * K - 1 - k];
        }
        const size_t end = size_t(w - half) * K;
        if (n == 3) {
            const int32_t *c = wt.data();
            const T *r0 = rows[0], *r1 = rows[1], *r2 = rows[2];
            size_t i = size_t(half) * K;
            if (fast3) {
                const uint8_t *r8[3] = {reinterpret_cast<const uint8_t *>(r0), reinterpret_cast<const uint8_t *>(r1),
                                        reinterpret_cast<const uint8_t *>(r2)};
                i = K3RowAvx2(r8, reinterpret_cast<uint8_t *>(d), i, end, size_t(K), c, int32_t(divisor));
            }
            for (; i < end; ++i) {
                const size_t a = i - stepK, b = i + stepK;
                int64_t S = int64_t(c[0] * r0[a] + c[1] * r0[i] + c[2] * r0[b]) +
                            int64_t(c[3] * r1[a] + c[4] * r1[i] + c[5] * r1[b]) +
                            int64_t(c[6] * r2[a] + c[7] * r2[i] + c[8] * r2[b]);
                d[i] = T(Scale(S, divisor, maxv));
            }
        } else if (fast) {
            const uint8_t *r8[5];
            for (int r = 0; r < 5; ++r) r8[r] = reinterpret_cast<const uint8_t *>(rows[size_t(r)]);
            Sym5Row(r8, reinterpret_cast<uint8_t *>(d), size_t(half) * K, end, size_t(w) * K, K, sym, H.data());
        } else if (n == 5 && small) {
            // Non-negative 5 x 5 kernels (the Gaussian of the unsharp mask): the same sums
            // in 32 bits, one weight at a time over the row so the loops vectorise.
            const size_t from = size_t(half) * K, count = end - from;
            std::fill(acc.begin(), acc.begin() + long(count), 0);
            if (symmetric) {
                // Mirror-symmetric weights: add the mirrored rows first, then the mirrored taps.
                const size_t all = size_t(w) * K;
                for (int g = 0; g < 3; ++g) {
                    int32_t *__restrict G = pairs[size_t(g)].data();
                    const T *a = rows[size_t(g)], *b = rows[size_t(4 - g)];
                    if (g < 2)
                        for (size_t i = 0; i < all; ++i) G[i] = int32_t(a[i]) + int32_t(b[i]);
                    else
                        for (size_t i = 0; i < all; ++i) G[i] = int32_t(a[i]);
                }
                for (int g = 0; g < 3; ++g) {
                    const int32_t c0 = wt[size_t(5 * g)], c1 = wt[size_t(5 * g + 1)], c2 = wt[size_t(5 * g + 2)];
                    const int32_t *__restrict G = pairs[size_t(g)].data() + from;
                    int32_t *__restrict a = acc.data();
                    const ptrdiff_t k1 = K, k2 = 2 * ptrdiff_t(K);
QVX_IVDEP
                    for (size_t i = 0; i < count; ++i) {
                        const ptrdiff_t j = ptrdiff_t(i);
                        a[i] += c0 * (G[j - k2] + G[j + k2]) + c1 * (G[j - k1] + G[j + k1]) + c2 * G[j];
                    }
                }
            } else {
                for (int r = 0; r < 5; ++r)
                    for (int q = 0; q < 5; ++q) {
                        const int32_t c = wt[size_t(5 * r + q)];
                        if (c == 0) continue;
                        const T *__restrict src = rows[size_t(r)] + from + ptrdiff_t(q - 2) * K;
                        int32_t *__restrict a = acc.data();
QVX_IVDEP
                        for (size_t i = 0; i < count; ++i) a[i] += c * int32_t(src[i]);
                    }
            }
            // trunc(S / divisor + 0.5) for S >= 0 and a whole divisor, in integers
            const int32_t den = 2 * idiv;
            const double inv = 1.0 / den;
            for (size_t i = 0; i < count; ++i) {
                const int32_t x = 2 * acc[i] + idiv;
                int32_t v = int32_t(x * inv);
                v += (v + 1) * den <= x;  // the product may land just below a whole quotient
                v -= v * den > x;
                d[from + i] = T(v > maxv ? maxv : v);
            }
        } else {
            for (size_t i = size_t(half) * K; i < end; ++i) {
                int64_t S = 0;
                const int32_t *c = wt.data();
                for (int r = 0; r < n; ++r) {
                    const T *row = rows[size_t(r)] + i - size_t(half) * K;
                    for (int q = 0; q < n; ++q) S += int64_t(*c++) * row[size_t(q) * K];
                }
                d[i] = T(Scale(S, divisor, maxv));
            }
        }
        const int done = ks.cached ? int((y + half + 1) / 2 + h / 2) : int(y + half + 1);
        if (!IL_ProgressStep(&last, done, int(h), cb, user)) return 1;
    }
    *out = reuse ? dst : guard.release();
    return 0;
}

// Runs one kernel (weights row-major, divisor resolved) on a working-type image.
IL_IMAGE RunKernel(IL_IMAGE img, const std::vector<int32_t> &wt, int n, double divisor, uint32_t hint,
                   IL_PROGRESS_CALLBACK cb, void *user) {
    int K, bytes;
    if (!Valid(img) || !Layout(img, &K, &bytes)) return nullptr;
    const int half = (n - 1) / 2;
    if (Width(img) <= uint32_t(2 * half) || Height(img) <= uint32_t(2 * half))
        return IL_CopyRect(img, nullptr, hint, cb, user);
    if (divisor == 0) divisor = 1;  // weights summing to 0: the plain sum
    IL_IMAGE out = nullptr;
    bool parked = false;  // the row cache took (and freed) the source
    int rc = bytes == 1 ? Convolve<uint8_t>(img, &out, wt, n, divisor, K, hint, cb, user, &parked)
                        : Convolve<uint16_t>(img, &out, wt, n, divisor, K, hint, cb, user, &parked);
    if (!parked && (img->flags & kHandover)) IL_FreeImage(img);
    return rc == 0 ? Cleared(out) : nullptr;
}

IL_IMAGE RunRecord(IL_IMAGE img, IL_KERNEL *k, uint32_t hint, IL_PROGRESS_CALLBACK cb, void *user) {
    const int n = k->sizeFlag == 1 ? 5 : 3;
    std::vector<int32_t> wt;
    int32_t sum = 0;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            wt.push_back(k->coeff[5 * r + c]);
            sum += k->coeff[5 * r + c];
        }
    int half = (n - 1) / 2;
    int ch, by;
    if (Valid(img) && Layout(img, &ch, &by) && Width(img) > uint32_t(2 * half) && Height(img) > uint32_t(2 * half) &&
        k->divisor == 0)
        k->divisor = sum;
    return RunKernel(img, wt, n, k->divisor ? k->divisor : sum, hint, cb, user);
}

const int kSharpCentre[10] = {40, 36, 32, 28, 24, 20, 16, 14, 12, 11};

void SetOuter(IL_KERNEL *k, int n, int outer, int centre) {
    std::memset(k, 0, sizeof *k);
    k->sizeFlag = n == 5 ? 1 : 0;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) k->coeff[5 * r + c] = outer;
    k->coeff[5 * (n / 2) + n / 2] = centre;
}

void Set5(IL_KERNEL *k, const int (&rows)[3][3], int divisor) {
    // Symmetric 5 x 5 given by its upper-left 3 x 3 quarter.
    std::memset(k, 0, sizeof *k);
    k->sizeFlag = 1;
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) k->coeff[5 * r + c] = rows[r < 3 ? r : 4 - r][c < 3 ? c : 4 - c];
    k->divisor = divisor;
}

}  // namespace

IL_API int IL_InitFilterKernel(IL_KERNEL *kernel, int number) {
    if (!kernel || number < 1 || number > 6) return IL_ERR_PARAM;
    *kernel = kBuiltin[number == 6 ? 0 : number];
    return IL_OK;
}

IL_API int IL_InitSharpenKernel(IL_KERNEL *kernel, int level) {
    if (!kernel || level < 1 || level > 10) return IL_ERR_PARAM;
    SetOuter(kernel, 3, -1, kSharpCentre[level - 1]);
    kernel->divisor = kSharpCentre[level - 1] - 8;
    return IL_OK;
}

IL_API int IL_InitSmoothKernel(IL_KERNEL *kernel, int level) {
    if (!kernel || level < 1 || level > 10) return IL_ERR_PARAM;
    static const int centre[5] = {16, 12, 8, 4, 1};
    if (level <= 5) {
        SetOuter(kernel, 3, 1, centre[level - 1]);
        kernel->divisor = 8 + centre[level - 1];
        return IL_OK;
    }
    static const int q[5][3][3] = {
        {{1, 1, 4}, {1, 4, 8}, {4, 8, 16}}, {{1, 1, 3}, {1, 3, 6}, {3, 6, 12}}, {{1, 1, 2}, {1, 2, 4}, {2, 4, 8}},
        {{1, 1, 1}, {1, 1, 2}, {1, 2, 4}},  {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}},
    };
    static const int div[5] = {92, 72, 52, 32, 25};
    Set5(kernel, q[level - 6], div[level - 6]);
    return IL_OK;
}

IL_API IL_IMAGE IL_ApplyFilterKernel(IL_IMAGE image, void *kernel, uint32_t hint, IL_PROGRESS_CALLBACK progress,
                                     void *user) {
    int K, bytes;
    if (!Valid(image) || !Layout(image, &K, &bytes)) return nullptr;
    const uintptr_t k = reinterpret_cast<uintptr_t>(kernel);
    if (k > 65536) return RunRecord(image, static_cast<IL_KERNEL *>(kernel), hint, progress, user);
    if (k == 6) return IL_CopyRect(image, nullptr, hint, progress, user);
    if (k > 6) return nullptr;
    IL_KERNEL local = kBuiltin[k];
    return RunRecord(image, &local, hint, progress, user);
}

static int LevelFilter(IL_IMAGE image, IL_IMAGE *out, int level, bool sharpen, uint32_t hint,
                       IL_PROGRESS_CALLBACK progress, void *user) {
    if (!image || !out || *out || level < 1 || level > 10) return IL_ERR_PARAM;
    IL_KERNEL k;
    if (sharpen)
        IL_InitSharpenKernel(&k, level);
    else
        IL_InitSmoothKernel(&k, level);
    IL_IMAGE r = IL_ApplyFilterKernel(image, &k, hint, progress, user);
    if (!r) return IL_ERR_MEMORY;
    *out = r;
    return IL_OK;
}

IL_API int IL_ApplySharpen(IL_IMAGE image, IL_IMAGE *out, int level, uint32_t hint, IL_PROGRESS_CALLBACK progress,
                           void *user) {
    return LevelFilter(image, out, level, true, hint, progress, user);
}

IL_API int IL_ApplySmooth(IL_IMAGE image, IL_IMAGE *out, int level, uint32_t hint, IL_PROGRESS_CALLBACK progress,
                          void *user) {
    return LevelFilter(image, out, level, false, hint, progress, user);
}

IL_API int IL_SharpenLevel(IL_IMAGE image, IL_IMAGE *out, int level) {
    if (!image || !out || *out || level > 10) return IL_ERR_PARAM;
    return IL_ApplySharpen(image, out, level, 0, nullptr, nullptr);
}

IL_API int IL_FilterNumberToLevel(int number) {
    if (number >= 12 && number <= 21) return number - 11;
    if (number >= 22 && number <= 31) return number - 21;
    return 0;
}

IL_API int IL_ApplyFilter(IL_IMAGE image, IL_IMAGE *out, int number) {
    if (!image || !out || *out) return IL_ERR_PARAM;
    if (number >= 12 && number <= 21) return IL_ApplySharpen(image, out, number - 11, 0, nullptr, nullptr);
    if (number >= 22 && number <= 31) return IL_ApplySmooth(image, out, number - 21, 0, nullptr, nullptr);
    if (number < 1 || number > 10) return IL_ERR_PARAM;
    IL_KERNEL k;
    IL_InitFilterKernel(&k, number <= 6 ? number : 2);
    IL_IMAGE r = IL_ApplyFilterKernel(image, &k, 0, nullptr, nullptr);
    if (!r) return IL_ERR_FAIL;
    *out = r;
    return IL_OK;
}

IL_API IL_IMAGE IL_ApplyKernelEx(IL_IMAGE image, IL_KERNEL_EX *kernel, uint32_t hint, IL_PROGRESS_CALLBACK progress,
                                 void *user) {
    int K, bytes;
    if (!Valid(image) || !Layout(image, &K, &bytes)) return nullptr;
    if (reinterpret_cast<uintptr_t>(kernel) <= 65536) return nullptr;
    const uint32_t n = kernel->size;
    if (n == 0 || (n & 1) == 0 || n > 255 || !kernel->rows) return nullptr;
    std::vector<int32_t> wt;
    int64_t sum = 0;
    for (uint32_t r = 0; r < n; ++r) {
        if (!kernel->rows[r]) return nullptr;
        for (uint32_t c = 0; c < n; ++c) {
            wt.push_back(kernel->rows[r][c]);
            sum += kernel->rows[r][c];
        }
    }
    const uint32_t half = (n - 1) / 2;
    if (kernel->divisor == 0 && Width(image) > 2 * half && Height(image) > 2 * half)
        kernel->divisor = uint32_t(sum);
    return RunKernel(image, wt, int(n), kernel->divisor ? double(kernel->divisor) : double(sum), hint, progress, user);
}

IL_API int IL_UnsharpMask(IL_IMAGE image, IL_IMAGE *out, const IL_UNSHARP_PARAM *param) {
    if (!Valid(image) || !out || *out || !param) return IL_ERR_PARAM;
    KeepInput keep(image);
    Image blur(CopyOf(image));
    if (!blur) return IL_ERR_FAIL;
    static const int q[3][3] = {{1, 4, 7}, {4, 16, 26}, {7, 26, 41}};
    IL_KERNEL gauss;
    Set5(&gauss, q, 273);
    int K = 0, bytes = 0;
    bool in_place = false;
    if (Layout(blur.get(), &K, &bytes) && Width(blur.get()) > 4 && Height(blur.get()) > 4 &&
        !(blur->flags & kHandover)) {
        // The passes of IL_ApplyFilterKernel, each result written over the one
        // before the last, so two images serve all passes.
        std::vector<int32_t> wt(gauss.coeff, gauss.coeff + 25);
        Sym5 sym{};
        const bool sweep = bytes == 1 && param->passes >= 2 && HaveAvx2() && Sym5Fits(wt, gauss.divisor, &sym) &&
                           SweepSym5(blur.get(), K, sym, param->passes);
        in_place = sweep;
        Image spare;
        for (int p = 0; !sweep && p < param->passes; ++p) {
            if (spare) spare->flags = blur->flags;
            IL_IMAGE next = nullptr;
            bool parked = false;
            const int rc = bytes == 1 ? Convolve<uint8_t>(blur.get(), &next, wt, 5, gauss.divisor, K, 0, nullptr,
                                                          nullptr, &parked, spare.get())
                                      : Convolve<uint16_t>(blur.get(), &next, wt, 5, gauss.divisor, K, 0, nullptr,
                                                           nullptr, &parked, spare.get());
            if (rc != 0 || !next) return IL_ERR_FAIL;
            (void)spare.release();  // now `next`
            spare.reset(blur.release());
            blur.reset(Cleared(next));
        }
    } else {
        for (int p = 0; p < param->passes; ++p) {
            IL_IMAGE next = IL_ApplyFilterKernel(blur.get(), &gauss, 0, nullptr, nullptr);
            if (!next) return IL_ERR_FAIL;
            blur.reset(next);
        }
    }
    const int bpp = IL_PixelStride(Type(image));
    const uint32_t w = Width(image), h = Height(image);
    double threshold = 255;
    if (param->darkOnly && bpp > 0 && w && h) {
        uint64_t sum = 0;
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t *s = StoredRow(image, y);
            for (size_t i = 0; i < size_t(w) * bpp; ++i) sum += s[i];
        }
        threshold = double(sum / (uint64_t(w) * h * bpp));
    }
    // After the one sweep the blur is still the copy of the image: the result
    // goes over it, each sample read before it is written.
    Image res(in_place ? blur.release() : CopyOf(image));
    if (!res) return IL_ERR_FAIL;
    const double a = param->amount;
    const int chan = Type(image) == IL_TYPE_RGB24 ? 3 : 1;
    // The sharpened sample depends only on the sample and its blur: one table.
    std::vector<uint8_t> sharp(256 * 256);
    for (int sv = 0; sv < 256; ++sv)
        for (int bv = 0; bv < 256; ++bv) {
            // truncated, then clamped (clamped first, so no value is out of int's range)
            const double q = (sv - a * bv) / (1 - a) + 0.5;
            sharp[size_t(sv) * 256 + size_t(bv)] = uint8_t(!(q >= 0) ? 0 : q >= 255 ? 255 : int(q));
        }
    const size_t rowbytes = RowBytes(image);
    const uint8_t *const tab = sharp.data();
    const bool darkOnly = param->darkOnly != 0;
    const size_t span = bpp > 0 ? rowbytes / size_t(bpp) * size_t(bpp) : 0;
    // The amount every caller passes has a vector road with the table's bytes.
    const bool seven = !darkOnly && a == 0.7 && HaveAvx2() && SharpenSevenTenthsExact(tab);
    for (uint32_t y = 0; y < h && bpp > 0; ++y) {
        const uint8_t *s = StoredRow(image, y), *b = StoredRow(in_place ? res.get() : blur.get(), y);
        uint8_t *d = StoredRow(res.get(), y);
        if (!darkOnly) {
            // d may be b itself: each sample is read before it is written
            size_t i = seven ? SharpenSevenTenthsAvx2(s, b, d, span) : 0;
            for (; i < span; ++i) d[i] = tab[size_t(s[i]) << 8 | b[i]];
            continue;
        }
        for (size_t x = 0; x + bpp <= rowbytes; x += size_t(bpp)) {
            bool dark = true;
            for (int k = 0; k < chan; ++k) dark = dark && s[x + k] < threshold;
            if (!dark) {
                if (in_place) std::memcpy(d + x, s + x, size_t(bpp));
                continue;
            }
            for (int k = 0; k < bpp; ++k) d[x + k] = tab[size_t(s[x + k]) * 256 + b[x + k]];
        }
    }
    blur.reset();
    keep.Consume();
    *out = res.release();
    return IL_OK;
}
