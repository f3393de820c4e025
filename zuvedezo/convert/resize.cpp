/* Resampling.
 *
 *   IL_Resize, IL_ResizeNearest                      to a pixel size
 *   IL_ResizeByResolution, IL_ResizeByResolutionNearest   to a resolution
 *   IL_ResampleRow                                   one row, integer arithmetic
 *   IL_StreamResizeBegin/Rows/End                    rows resampled as they arrive
 *
 * The engine blends in double precision; horizontally blended source rows are
 * kept (two at a time) so that each is computed once for neighbouring target rows.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "convert/convert_internal.h"
#include "record/il_units.h"
#include "simd/avx512.h"
#include "simd/any_below.h"
#include "simd/gray_rows.h"

using namespace ilc;

namespace {

struct Axis {
    Buf idx, frac;  // per target position: truncated source position and fraction
    bool Build(uint32_t n_new, uint32_t n_old) {
        if (!idx.Alloc(uint64_t(n_new) * sizeof(uint32_t)) || !frac.Alloc(uint64_t(n_new) * sizeof(double)))
            return false;
        uint32_t *ix = idx.as<uint32_t>();
        double *f = frac.as<double>();
        for (uint32_t i = 0; i < n_new; ++i) {
            double s = double(i) * double(n_old - 1) / double(n_new);
            ix[i] = uint32_t(s);
            f[i] = s - double(ix[i]);
        }
        return true;
    }
};

template <class T> inline double Px(const uint8_t *row, uint32_t i) {
    if constexpr (sizeof(T) == 1)
        return row[i];
    else
        return Ld16(row + 2 * i);
}
template <class T> inline void Put(uint8_t *row, uint32_t i, double v) {
    if constexpr (sizeof(T) == 1)
        row[i] = uint8_t(int(v));
    else
        St16(row + 2 * i, uint32_t(int(v)));
}

struct Job {
    RowSource rs;
    uint32_t W, H, nw, nh;
    int spp;
    bool nearest;
    Axis ax, ay;
};

// Horizontal blend of one source row for target columns 1..nw-2 (all columns
// when narrow), samples interleaved; cached per source row in two slots.
template <class T> class HCache {
public:
    bool Init(Job &j) {
        job_ = &j;
        n_ = uint64_t(j.nw) * j.spp;
        return buf_[0].Alloc(n_ * sizeof(double)) && buf_[1].Alloc(n_ * sizeof(double));
    }
    const double *Get(uint32_t srow) {
        for (int k = 0; k < 2; ++k)
            if (key_[k] == int64_t(srow)) {
                last_ = k;
                return buf_[k].as<double>();
            }
        // Never evict the row handed out last: callers hold two rows at once.
        const int k = 1 - last_;
        const uint8_t *s = job_->rs.Row(srow);
        if (!s) return nullptr;
        key_[k] = srow;
        last_ = k;
        double *out = buf_[k].as<double>();
        const Job &j = *job_;
        const uint32_t *ix = j.ax.idx.as<uint32_t>();
        const double *fx = j.ax.frac.as<double>();
        const int spp = j.spp;
        const uint32_t last = j.W - 1;
        if (!(j.nearest && j.nw > 2)) {
            if (spp == 1) return Blend<1>(s, out, ix, fx, j.nw, last);
            if (spp == 3) return Blend<3>(s, out, ix, fx, j.nw, last);
        }
        for (uint32_t x = 0; x < j.nw; ++x) {
            const uint32_t i0 = ix[x], i1 = i0 < last ? i0 + 1 : last;
            double f = fx[x];
            if (j.nearest && j.nw > 2) f = f > 0.5 ? 1.0 : 0.0;
            for (int c = 0; c < spp; ++c) {
                const double p0 = Px<T>(s, i0 * spp + c), p1 = Px<T>(s, i1 * spp + c);
                out[size_t(x) * spp + c] = (1 - f) * p0 + f * p1;
            }
        }
        return out;
    }

private:
    // The blend above with the sample count fixed, for the compiler to unroll.
    template <int SPP>
    static const double *Blend(const uint8_t *s, double *out, const uint32_t *ix, const double *fx, uint32_t nw,
                               uint32_t last) {
        for (uint32_t x = 0; x < nw; ++x) {
            const uint32_t i0 = ix[x], i1 = i0 < last ? i0 + 1 : last;
            const double f = fx[x];
            for (int c = 0; c < SPP; ++c) {
                const double p0 = Px<T>(s, i0 * SPP + c), p1 = Px<T>(s, i1 * SPP + c);
                out[size_t(x) * SPP + c] = (1 - f) * p0 + f * p1;
            }
        }
        return out;
    }

    Job *job_ = nullptr;
    uint64_t n_ = 0;
    Buf buf_[2];
    int64_t key_[2] = {-1, -1};
    int last_ = 1;
};

// Interior samples spp..(nw-1)*spp of one 8-bit target row from source rows
// s0 and s1: the horizontal blends of both rows and their vertical blend in one
// pass, the same operations in the same order as through the row cache.
template <int SPP>
void BlendTwoRows(const uint8_t *s0, const uint8_t *s1, uint8_t *d, const uint32_t *ix, const double *fx,
                  uint32_t nw, uint32_t last, double a, double bw) {
    for (uint32_t x = 1; x + 1 < nw; ++x) {
        const uint32_t i0 = ix[x] * SPP, i1 = (ix[x] < last ? ix[x] + 1 : last) * SPP;
        const double f = fx[x], g = 1 - f;
        for (int c = 0; c < SPP; ++c) {
            const double h0 = g * double(s0[i0 + c]) + f * double(s0[i1 + c]);
            const double h1 = g * double(s1[i0 + c]) + f * double(s1[i1 + c]);
            d[size_t(x) * SPP + c] = uint8_t(int(a * h0 + bw * h1 + 0.5));
        }
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Samples 0..2 of a pixel as doubles, lane 3 zero.
__attribute__((target("avx2"))) inline __m256d px(const uint8_t *p) {
    const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(int(v))));
}

// Samples 0..3 from one 4-byte load: lane 3 is the next pixel's first sample.
__attribute__((target("avx2"))) inline __m256d px4(const uint8_t *p) { return zsimd::FourBytesAsDoubles(p); }

// One target pixel from its four source pixels, as 3 (or 4) bytes.
__attribute__((target("avx2"))) inline uint32_t blend3(__m256d A, __m256d B, __m256d half, __m256d p00, __m256d p01,
                                                       __m256d p10, __m256d p11, double fr) {
    const __m256d f = _mm256_set1_pd(fr), g = _mm256_set1_pd(1 - fr);
    const __m256d h0 = _mm256_add_pd(_mm256_mul_pd(g, p00), _mm256_mul_pd(f, p01));
    const __m256d h1 = _mm256_add_pd(_mm256_mul_pd(g, p10), _mm256_mul_pd(f, p11));
    const __m128i v = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(A, h0), _mm256_mul_pd(B, h1)), half));
    return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(v, v), v)));
}

// Left and right source samples of four target pixels whose source pixels are
// i, i+2, i+4, i+6 (a reduction by two): 24 bytes from s in two loads.
__attribute__((target("avx2"))) inline void pairs3x4(const uint8_t *s, __m128i &left, __m128i &right) {
    const __m128i l0 = _mm_setr_epi8(0, 1, 2, 6, 7, 8, 12, 13, 14, -1, -1, -1, -1, -1, -1, -1);
    const __m128i h0 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 3, 4, -1, -1, -1, -1);
    const __m128i l1 = _mm_setr_epi8(3, 4, 5, 9, 10, 11, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i h1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, 0, 1, 5, 6, 7, -1, -1, -1, -1);
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
    const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(s + 16));
    left = _mm_or_si128(_mm_shuffle_epi8(lo, l0), _mm_shuffle_epi8(hi, h0));
    right = _mm_or_si128(_mm_shuffle_epi8(lo, l1), _mm_shuffle_epi8(hi, h1));
}

__attribute__((target("avx2"))) inline __m256d low4(__m128i v) { return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(v)); }

// Those four target pixels (12 bytes at d): the 12 samples in three vectors,
// each lane with blend3's operations in blend3's order.
__attribute__((target("avx2"))) inline void blend3x4(const uint8_t *s0, const uint8_t *s1, uint8_t *d, const double *fx,
                                                     __m256d A, __m256d B, __m256d half) {
    __m128i a0, a1, b0, b1;
    pairs3x4(s0, a0, a1);
    pairs3x4(s1, b0, b1);
    const __m256d F = _mm256_loadu_pd(fx), one = _mm256_set1_pd(1);
    const __m256d fq[3] = {_mm256_permute4x64_pd(F, _MM_SHUFFLE(1, 0, 0, 0)),
                           _mm256_permute4x64_pd(F, _MM_SHUFFLE(2, 2, 1, 1)),
                           _mm256_permute4x64_pd(F, _MM_SHUFFLE(3, 3, 3, 2))};
    __m128i v[3];
    for (int q = 0; q < 3; ++q) {
        const __m256d f = fq[q], g = _mm256_sub_pd(one, f);
        const __m256d t0 = _mm256_add_pd(_mm256_mul_pd(g, low4(a0)), _mm256_mul_pd(f, low4(a1)));
        const __m256d t1 = _mm256_add_pd(_mm256_mul_pd(g, low4(b0)), _mm256_mul_pd(f, low4(b1)));
        v[q] = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(A, t0), _mm256_mul_pd(B, t1)), half));
        a0 = _mm_srli_si128(a0, 4);
        a1 = _mm_srli_si128(a1, 4);
        b0 = _mm_srli_si128(b0, 4);
        b1 = _mm_srli_si128(b1, 4);
    }
    const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(v[0], v[1]), _mm_packus_epi32(v[2], v[2]));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(d), bytes);
    const int32_t tail = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 8));
    std::memcpy(d + 8, &tail, 4);
}

// BlendTwoRows<3> with the three samples of a pixel in one vector: each lane
// does the same double operations in the same order. While the right-hand
// source pixel is not the row's last and a target pixel follows, pixels are
// read and written 4 bytes at a time; lane 3 is computed and dropped, and its
// byte is written over by the next target pixel.
__attribute__((target("avx2"))) void BlendTwoRows3Avx2(const uint8_t *s0, const uint8_t *s1, uint8_t *d,
                                                       const uint32_t *ix, const double *fx, uint32_t nw,
                                                       uint32_t last, double a, double bw, uint32_t x = 1) {
    const __m256d A = _mm256_set1_pd(a), B = _mm256_set1_pd(bw), half = _mm256_set1_pd(0.5);
    while (x + 2 < nw && ix[x] + 1 < last) {
        const uint32_t i = ix[x];
        if (x + 4 < nw && ix[x + 1] == i + 2 && ix[x + 2] == i + 4 && ix[x + 3] == i + 6 && i + 7 <= last) {
            blend3x4(s0 + i * 3, s1 + i * 3, d + size_t(x) * 3, fx + x, A, B, half);
            x += 4;
            continue;
        }
        const uint32_t i0 = i * 3, i1 = i0 + 3;
        const uint32_t p = blend3(A, B, half, px4(s0 + i0), px4(s0 + i1), px4(s1 + i0), px4(s1 + i1), fx[x]);
        std::memcpy(d + size_t(x) * 3, &p, 4);
        ++x;
    }
    for (; x + 1 < nw; ++x) {
        const uint32_t i0 = ix[x] * 3, i1 = (ix[x] < last ? ix[x] + 1 : last) * 3;
        const uint32_t p = blend3(A, B, half, px(s0 + i0), px(s0 + i1), px(s1 + i0), px(s1 + i1), fx[x]);
        uint8_t *o = d + size_t(x) * 3;
        o[0] = uint8_t(p);
        o[1] = uint8_t(p >> 8);
        o[2] = uint8_t(p >> 16);
    }
}

// GCC 12 reads the undefined upper lanes inside its AVX-512 conversion
// intrinsics as uninitialised values.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#define Z512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))
// Left samples (out 0..2) and right ones (out 3..5) of eight target pixels whose
// source pixels are i, i+2, ..., i+14: 48 bytes from s, picked in one permute.
Z512 inline void Samples3x8(const uint8_t *s, __m512i pick, __m512d out[6]) {
    const __m512i v = _mm512_permutexvar_epi8(pick, _mm512_maskz_loadu_epi8((__mmask64(1) << 48) - 1, s));
    const __m512i w0 = _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(v, 0));
    const __m512i w1 = _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(v, 1));
    const __m512i w2 = _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(v, 2));
    out[0] = _mm512_cvtepi32_pd(_mm512_castsi512_si256(w0));
    out[1] = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(w0, 1));
    out[2] = _mm512_cvtepi32_pd(_mm512_castsi512_si256(w1));
    out[3] = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(w1, 1));
    out[4] = _mm512_cvtepi32_pd(_mm512_castsi512_si256(w2));
    out[5] = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(w2, 1));
}

// Eight target pixels whose source pixels are i, i+2, ..., i+14 (a
// reduction by two), 24 samples in three 8-lane vectors. Multiplies and adds
// are the explicitly rounded forms, which are never fused: each lane does
// blend3's operations in its order.
struct Halved8 {
    __m512i pick, fi[3];
    __m512d A, B, half, one;
};

Z512 inline Halved8 MakeHalved8(double a, double bw) {
    // Bytes 0..23: left samples (pixel 2k, sample c at 6k + c); 24..47: the right ones.
    alignas(64) static const uint8_t kPick[64] = {
        0, 1, 2, 6,  7,  8,  12, 13, 14, 18, 19, 20, 24, 25, 26, 30, 31, 32, 36, 37, 38, 42, 43, 44,
        3, 4, 5, 9, 10, 11, 15, 16, 17, 21, 22, 23, 27, 28, 29, 33, 34, 35, 39, 40, 41, 45, 46, 47};
    return {_mm512_load_si512(kPick),
            {_mm512_setr_epi64(0, 0, 0, 1, 1, 1, 2, 2), _mm512_setr_epi64(2, 3, 3, 3, 4, 4, 4, 5),
             _mm512_setr_epi64(5, 5, 6, 6, 6, 7, 7, 7)},
            _mm512_set1_pd(a),
            _mm512_set1_pd(bw),
            _mm512_set1_pd(0.5),
            _mm512_set1_pd(1)};
}

Z512 inline void Halved8Pixels(const Halved8 &k8, const uint8_t *s0, const uint8_t *s1, uint8_t *d, uint32_t i,
                               const double *fx) {
    constexpr int R = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
    __m512d p[6], q[6];
    Samples3x8(s0 + size_t(i) * 3, k8.pick, p);
    Samples3x8(s1 + size_t(i) * 3, k8.pick, q);
    const __m512d F = _mm512_loadu_pd(fx);
    __m256i v[3];
    for (int k = 0; k < 3; ++k) {
        const __m512d f = _mm512_permutexvar_pd(k8.fi[k], F), g = _mm512_sub_round_pd(k8.one, f, R);
        const __m512d t0 = _mm512_add_round_pd(_mm512_mul_round_pd(g, p[k], R), _mm512_mul_round_pd(f, p[k + 3], R), R);
        const __m512d t1 = _mm512_add_round_pd(_mm512_mul_round_pd(g, q[k], R), _mm512_mul_round_pd(f, q[k + 3], R), R);
        const __m512d sum = _mm512_add_round_pd(_mm512_mul_round_pd(k8.A, t0, R), _mm512_mul_round_pd(k8.B, t1, R), R);
        v[k] = _mm512_cvttpd_epi32(_mm512_add_round_pd(sum, k8.half, R));
    }
    const __m128i b01 = _mm512_cvtusepi32_epi8(_mm512_inserti64x4(_mm512_castsi256_si512(v[0]), v[1], 1));
    const __m128i b2 = _mm512_cvtusepi32_epi8(_mm512_inserti64x4(_mm512_castsi256_si512(v[2]), v[2], 1));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d), b01);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(d + 16), b2);
}

// Byte permutes putting the left (0..2) and right (3..5) samples of sixteen
// target pixels, sixteen a vector, into the low bytes of 32-bit lanes: from
// 96 source bytes, pixel 2k's sample c at 6k + c, its right neighbour's at 6k + 3 + c.
struct DwordPicks {
    alignas(64) uint8_t idx[6][64];
};

inline const DwordPicks &HalvedPicks() {
    static const DwordPicks k = [] {
        DwordPicks p{};
        for (int side = 0; side < 2; ++side)
            for (int q = 0; q < 3; ++q)
                for (int j = 0; j < 16; ++j) {
                    const int n = 16 * q + j, px = n / 3, c = n % 3;
                    p.idx[3 * side + q][4 * j] = uint8_t(6 * px + 3 * side + c);
                }
        return p;
    }();
    return k;
}

// Sixteen target pixels whose source pixels are i, i+2, ..., i+30, in single
// precision (fused, 16 lanes): far cheaper, and within 2^-12 of the double
// sum, so its truncation is the double one's wherever the sum lies at least
// 2^-10 from an integer. False, with nothing stored, where some lane lies
// nearer: the caller takes those pixels through the double path.
Z512 inline bool Halved16Single(const uint8_t *s0, const uint8_t *s1, uint8_t *d, uint32_t i, const float *F,
                                const float *G, __m512 A, __m512 B, const DwordPicks &k) {
    constexpr int N = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
    const __mmask64 tail = (__mmask64(1) << 32) - 1, low = 0x1111111111111111ull;
    const uint8_t *r0 = s0 + size_t(i) * 3, *r1 = s1 + size_t(i) * 3;
    const __m512i a0 = _mm512_loadu_si512(r0), a1 = _mm512_maskz_loadu_epi8(tail, r0 + 64);
    const __m512i b0 = _mm512_loadu_si512(r1), b1 = _mm512_maskz_loadu_epi8(tail, r1 + 64);
    const __m512 half = _mm512_set1_ps(0.5f), eps = _mm512_set1_ps(1.0f / 1024);
    __m512 v[3];
    __mmask16 near = 0;
    for (int q = 0; q < 3; ++q) {
        const __m512i il = _mm512_load_si512(k.idx[q]), ir = _mm512_load_si512(k.idx[3 + q]);
        const __m512 L0 = _mm512_cvtepi32_ps(_mm512_maskz_permutex2var_epi8(low, a0, il, a1));
        const __m512 R0 = _mm512_cvtepi32_ps(_mm512_maskz_permutex2var_epi8(low, a0, ir, a1));
        const __m512 L1 = _mm512_cvtepi32_ps(_mm512_maskz_permutex2var_epi8(low, b0, il, b1));
        const __m512 R1 = _mm512_cvtepi32_ps(_mm512_maskz_permutex2var_epi8(low, b0, ir, b1));
        const __m512 f = _mm512_loadu_ps(F + 16 * q), g = _mm512_loadu_ps(G + 16 * q);
        const __m512 h0 = _mm512_fmadd_ps(f, R0, _mm512_mul_ps(g, L0));
        const __m512 h1 = _mm512_fmadd_ps(f, R1, _mm512_mul_ps(g, L1));
        v[q] = _mm512_fmadd_ps(A, h0, _mm512_fmadd_ps(B, h1, half));
        const __m512 off = _mm512_abs_ps(_mm512_sub_ps(v[q], _mm512_roundscale_ps(v[q], N)));
        near |= _mm512_cmp_ps_mask(off, eps, _CMP_LT_OQ);
    }
    if (near) return false;
    for (int q = 0; q < 3; ++q)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 16 * q), _mm512_cvtusepi32_epi8(_mm512_cvttps_epi32(v[q])));
    return true;
}

// Sixteen source positions stepping by two from ix[x], the last one's right
// neighbour inside the row.
Z512 inline bool Halved16At(const uint32_t *ix, uint32_t x, uint32_t last) {
    const uint32_t i = ix[x];
    const __m512i steps = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    return uint64_t(i) + 31 <= last &&
           _mm512_cmpeq_epi32_mask(_mm512_loadu_si512(ix + x), _mm512_add_epi32(_mm512_set1_epi32(int(i)), steps)) ==
               0xFFFF;
}

// Reductions by two 16 (with per-sample single weights `wf`) or 8 target
// pixels a step; the rest as BlendTwoRows3Avx2.
Z512 void BlendTwoRows3Avx512(const uint8_t *s0, const uint8_t *s1, uint8_t *d, const uint32_t *ix, const double *fx,
                              uint32_t nw, uint32_t last, double a, double bw, const float *wf) {
    const Halved8 k8 = MakeHalved8(a, bw);
    const DwordPicks &picks = HalvedPicks();
    const __m512 A = _mm512_set1_ps(float(a)), B = _mm512_set1_ps(float(bw));
    auto halved = [&](uint32_t x, uint32_t n) {
        const uint32_t i = ix[x];
        if (uint64_t(i) + 2 * n - 1 > last) return false;
        for (uint32_t k = 1; k < n; ++k)
            if (ix[x + k] != i + 2 * k) return false;
        return true;
    };
    uint32_t x = 1;
    while (x + 8 < nw) {
        if (wf && x + 16 < nw && Halved16At(ix, x, last)) {
            uint8_t *o = d + size_t(x) * 3;
            if (!Halved16Single(s0, s1, o, ix[x], wf + size_t(x) * 3, wf + size_t(nw + x) * 3, A, B, picks)) {
                Halved8Pixels(k8, s0, s1, o, ix[x], fx + x);
                Halved8Pixels(k8, s0, s1, o + 24, ix[x + 8], fx + x + 8);
            }
            x += 16;
            continue;
        }
        if (!halved(x, 8)) break;
        Halved8Pixels(k8, s0, s1, d + size_t(x) * 3, ix[x], fx + x);
        x += 8;
    }
    BlendTwoRows3Avx2(s0, s1, d, ix, fx, nw, last, a, bw, x);
}
#undef Z512
#pragma GCC diagnostic pop

// BlendTwoRows<1> four target samples at a time while their right-hand
// source samples lie inside the row (ix < last): each source pair is one
// 16-bit load.
__attribute__((target("avx2"))) void BlendTwoRows1Avx2(const uint8_t *s0, const uint8_t *s1, uint8_t *d,
                                                       const uint32_t *ix, const double *fx, uint32_t nw,
                                                       uint32_t last, double a, double bw) {
    const __m256d A = _mm256_set1_pd(a), B = _mm256_set1_pd(bw), half = _mm256_set1_pd(0.5), one = _mm256_set1_pd(1);
    const __m128i low = _mm_set1_epi32(0xFF);
    auto pair = [](const uint8_t *p) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return int(v);
    };
    uint32_t x = 1;
    for (; x + 4 < nw && ix[x + 3] < last; x += 4) {
        const uint32_t *i = ix + x;
        const __m128i r0 = _mm_setr_epi32(pair(s0 + i[0]), pair(s0 + i[1]), pair(s0 + i[2]), pair(s0 + i[3]));
        const __m128i r1 = _mm_setr_epi32(pair(s1 + i[0]), pair(s1 + i[1]), pair(s1 + i[2]), pair(s1 + i[3]));
        const __m256d f = _mm256_loadu_pd(fx + x), g = _mm256_sub_pd(one, f);
        const __m256d h0 = _mm256_add_pd(_mm256_mul_pd(g, _mm256_cvtepi32_pd(_mm_and_si128(r0, low))),
                                         _mm256_mul_pd(f, _mm256_cvtepi32_pd(_mm_srli_epi32(r0, 8))));
        const __m256d h1 = _mm256_add_pd(_mm256_mul_pd(g, _mm256_cvtepi32_pd(_mm_and_si128(r1, low))),
                                         _mm256_mul_pd(f, _mm256_cvtepi32_pd(_mm_srli_epi32(r1, 8))));
        const __m128i v =
            _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(A, h0), _mm256_mul_pd(B, h1)), half));
        const int32_t out = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(v, v), v));
        std::memcpy(d + x, &out, 4);
    }
    for (; x + 1 < nw; ++x) {
        const uint32_t i0 = ix[x], i1 = ix[x] < last ? ix[x] + 1 : last;
        const double f = fx[x], g = 1 - f;
        const double h0 = g * double(s0[i0]) + f * double(s0[i1]);
        const double h1 = g * double(s1[i0]) + f * double(s1[i1]);
        d[x] = uint8_t(int(a * h0 + bw * h1 + 0.5));
    }
}

#endif

void BlendTwoRows1(const uint8_t *s0, const uint8_t *s1, uint8_t *d, const uint32_t *ix, const double *fx,
                   uint32_t nw, uint32_t last, double a, double bw) {
#if defined(__x86_64__) || defined(__i386__)
    if (HaveAvx2()) return BlendTwoRows1Avx2(s0, s1, d, ix, fx, nw, last, a, bw);
#endif
    BlendTwoRows<1>(s0, s1, d, ix, fx, nw, last, a, bw);
}

// `wf`: per-sample single weights of the AVX-512 path (null: doubles only).
void BlendTwoRows3(const uint8_t *s0, const uint8_t *s1, uint8_t *d, const uint32_t *ix, const double *fx,
                   uint32_t nw, uint32_t last, double a, double bw, const float *wf) {
#if defined(__x86_64__) || defined(__i386__)
    if (zsimd::HaveVbmi()) return BlendTwoRows3Avx512(s0, s1, d, ix, fx, nw, last, a, bw, wf);
    if (HaveAvx2()) return BlendTwoRows3Avx2(s0, s1, d, ix, fx, nw, last, a, bw);
#endif
    (void)wf;
    BlendTwoRows<3>(s0, s1, d, ix, fx, nw, last, a, bw);
}

// Fills the result; false on a cancel or a failed cache read.
template <class T> bool Resample(Job &j, IL_IMAGE dst, IL_PROGRESS_CALLBACK cb, void *user) {
    HCache<T> hc;
    if (!hc.Init(j)) return false;
    const int spp = j.spp;
    const uint32_t nw = j.nw, nh = j.nh, W = j.W, H = j.H;
    const uint32_t *iy = j.ay.idx.as<uint32_t>();
    const double *fyv = j.ay.frac.as<double>();
    const uint32_t *ixv = j.ax.idx.as<uint32_t>();
    const double *fxv = j.ax.frac.as<double>();
    const bool narrow = nw <= 2;
    auto drow = [&](uint32_t y) { return dst->block->rows + size_t(y) * dst->block->stride; };
    // Top and bottom rows: along the source's first and last rows.
    auto edge_row = [&](uint32_t y, uint32_t srow) -> bool {
        const uint8_t *s = j.rs.Row(srow);
        if (!s) return false;
        uint8_t *d = drow(y);
        for (int c = 0; c < spp; ++c) {
            Put<T>(d, uint32_t((nw - 1) * spp + c), Px<T>(s, (W - 1) * spp + c));
            Put<T>(d, uint32_t(c), Px<T>(s, uint32_t(c)));
        }
        if (nw > 2) {
            const double *hrow = hc.Get(srow);
            if (!hrow) return false;
            for (uint64_t i = spp, e = uint64_t(nw - 1) * spp; i < e; ++i) Put<T>(d, uint32_t(i), hrow[i] + 0.5);
        }
        return true;
    };
    if (!edge_row(0, 0)) return false;
    if (nh > 1 && !edge_row(nh - 1, H - 1)) return false;
    Progress pr(cb, user);
    // A reduction: a blended row seldom serves two target rows, so 8-bit rows
    // held in memory are blended straight from the source (the same values;
    // a shared row is blended twice).
    const bool direct = sizeof(T) == 1 && !j.rs.cached && !narrow && !j.nearest && (spp == 1 || spp == 3) &&
                        uint64_t(H - 1) >= uint64_t(nh);
    // Colour rows blended straight: each sample's two weights in single
    // precision, for the AVX-512 path (which goes without them should they fail).
    Buf wbuf;
    const float *wf = nullptr;
#if defined(__x86_64__) || defined(__i386__)
    if (direct && spp == 3 && zsimd::HaveVbmi() && wbuf.Alloc(uint64_t(nw) * 6 * sizeof(float))) {
        float *F = wbuf.as<float>(), *G = F + size_t(nw) * 3;
        for (uint32_t x = 0; x < nw; ++x)
            for (int c = 0; c < 3; ++c) F[3 * x + c] = float(fxv[x]), G[3 * x + c] = float(1 - fxv[x]);
        wf = F;
    }
#endif
    for (uint32_t y = 1; y + 1 < nh; ++y) {
        const uint32_t r0 = iy[y], r1 = r0 + 1 < H ? r0 + 1 : H - 1;
        double fy = fyv[y];
        uint8_t *d = drow(y);
        if (narrow) {
            const uint8_t *s0 = j.rs.Row(r0);
            if (!s0) return false;
            for (uint32_t x = 0; x < nw; ++x) {
                const uint32_t ix = ixv[x];
                if (ix == W - 1) {
                    for (int c = 0; c < spp; ++c) Put<T>(d, x * spp + c, Px<T>(s0, ix * spp + c));
                    continue;
                }
                const double *h0 = hc.Get(r0);
                const double *h1 = h0 ? hc.Get(r1) : nullptr;
                if (!h1) return false;
                for (int c = 0; c < spp; ++c) {
                    size_t i = size_t(x) * spp + c;
                    Put<T>(d, uint32_t(i), (1 - fy) * h0[i] + fy * h1[i] + 0.5);
                }
                (void)fxv;
            }
        } else {
            if (j.nearest) fy = fy > 0.5 ? 1.0 : 0.0;
            const uint8_t *s0 = j.rs.Row(r0);
            if (!s0) return false;
            double left0[3], right0[3];
            for (int c = 0; c < spp; ++c) {
                left0[c] = Px<T>(s0, uint32_t(c));
                right0[c] = Px<T>(s0, (W - 1) * spp + c);
            }
            const uint8_t *s1 = j.rs.Row(r1);
            if (!s1) return false;
            for (int c = 0; c < spp; ++c) {
                Put<T>(d, uint32_t(c), (1 - fy) * left0[c] + fy * Px<T>(s1, uint32_t(c)) + 0.5);
                Put<T>(d, (nw - 1) * spp + c, (1 - fy) * right0[c] + fy * Px<T>(s1, (W - 1) * spp + c) + 0.5);
            }
            const double a = 1 - fy, bw = fy;
            if (direct) {
                if (spp == 1) BlendTwoRows1(s0, s1, d, ixv, fxv, nw, W - 1, a, bw);
                else BlendTwoRows3(s0, s1, d, ixv, fxv, nw, W - 1, a, bw, wf);
                if (!pr.Step(y, nh)) return false;  // rows of the block: never cached here
                continue;
            }
            const double *h0 = hc.Get(r0);
            const double *h1 = h0 ? hc.Get(r1) : nullptr;
            if (!h1) return false;
            const uint32_t e = (nw - 1) * spp;
            if constexpr (sizeof(T) == 1) {
                for (uint32_t i = spp; i < e; ++i) d[i] = uint8_t(int(a * h0[i] + bw * h1[i] + 0.5));
            } else {
                for (uint32_t i = spp; i < e; ++i) St16(d + 2 * i, uint32_t(int(a * h0[i] + bw * h1[i] + 0.5)));
            }
        }
        uint64_t done = j.rs.cached ? nh / 2 + y / 2 : y;
        if (!pr.Step(done, nh)) return false;
    }
    return true;
}

IL_IMAGE Engine(IL_IMAGE src, int64_t w, int64_t h, bool nearest, uint32_t hint, IL_PROGRESS_CALLBACK cb, void *user) {
    if (!Valid(src) || w == 0 || h == 0) return nullptr;
    if (w < 0) {
        nearest = true;
        w = -w;
        h = h < 0 ? -h : h;
    } else if (h < 0) {
        nearest = true;
        h = -h;
    }
    IL_IMAGE_BLOCK *b = src->block;
    const int type = int(b->type);
    if (type == IL_TYPE_RGB16 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) {
        FreeIfFlagged(src);
        return nullptr;
    }
    // A size no block can hold is refused before any work (and before the row cache).
    {
        const int wt = (type == IL_TYPE_BW || type == IL_TYPE_GRAY4) ? IL_TYPE_GRAY8
                       : (type == IL_TYPE_PAL4 || type == IL_TYPE_PAL8) ? IL_TYPE_RGB24 : type;
        const uint32_t st = ComputedStride(wt, uint64_t(w), src->flags);
        if (!st || uint64_t(st) * uint64_t(h) + IL_BLOCK_HEADER_SIZE + 2 > 0xFFFFFFF0ull) {
            FreeIfFlagged(src);
            return nullptr;
        }
    }
    if (b->xres < 2 || b->yres < 2) b->xres = b->yres = 150;
    if (uint32_t(w) == b->width && uint32_t(h) == b->height) return IL_CopyRect(src, nullptr, hint, cb, user);
    if (b->width == 0 || b->height == 0) {
        FreeIfFlagged(src);
        return nullptr;
    }
    const uint32_t src_flags = src->flags;
    IL_RGBQUAD saved[256];
    std::memcpy(saved, b->palette, sizeof saved);
    // Working image: sub-byte and palette types are resampled as gray or colour.
    IL_IMAGE work = src;
    if (type == IL_TYPE_BW || type == IL_TYPE_GRAY4 || type == IL_TYPE_PAL4 || type == IL_TYPE_PAL8) {
        src->flags &= ~kHandover;
        IL_CONVERT_OPTIONS opt = {src->flags & 0x0F, nullptr};
        work = type == IL_TYPE_BW      ? IL_Convert1To8(src, &opt, 0, nullptr, nullptr)
               : type == IL_TYPE_GRAY4 ? IL_Convert4GrayTo8(src, &opt, 0, nullptr, nullptr)
               : type == IL_TYPE_PAL4  ? IL_Palette4ToRgb24(src, &opt, 0, nullptr, nullptr)
                                       : IL_Convert8PaletteTo24(src, &opt, 0, nullptr, nullptr);
        src->flags = src_flags;
        if (!work) {
            FreeIfFlagged(src);
            return nullptr;
        }
        work->flags |= kHandover;  // ours: the cache may consume it
        FreeIfFlagged(src);
    }
    // From here `work` is a converted copy (flagged) or the source itself.
    const SrcInfo wi(work);
    Job j;
    j.W = wi.width;
    j.H = wi.height;
    j.nw = uint32_t(w);
    j.nh = uint32_t(h);
    j.nearest = nearest;
    j.spp = (wi.type == IL_TYPE_RGB24 || wi.type == IL_TYPE_RGB48) ? 3 : 1;
    j.rs.img = work;
    const uint32_t rflags = wi.flags & ~kHandover;
    // Every pixel byte of the result is written below: types without a
    // palette come uncleared but for the row padding.
    auto make = [&]() -> IL_IMAGE {
        const bool plain = wi.type == IL_TYPE_GRAY8 || wi.type == IL_TYPE_RGB24 || wi.type == IL_TYPE_GRAY16 ||
                           wi.type == IL_TYPE_RGB48;
        if (!plain || hint) return Create(wi.type, wi.palette, j.nw, j.nh, wi.xres, wi.yres, rflags, hint);
        const uint32_t st = ComputedStride(wi.type, j.nw, rflags);
        if (!st || uint64_t(st) * j.nh + IL_BLOCK_HEADER_SIZE + 2 > 0xFFFFFFF0ull) return nullptr;
        return ilrec::create_padding_cleared(wi.type, j.nw, j.nh, wi.xres, wi.yres, rflags);
    };
    IL_IMAGE dst = make();
    if (!dst) {
        // Only a handed-over working image may go to the cache (which consumes it).
        if (!Flagged(work) || !j.rs.Park(work, 2, cb, user)) return nullptr;
        dst = make();
        if (!dst) {
            j.rs.Finish();
            return nullptr;
        }
    }
    bool ok = (j.ax.Build(j.nw, j.W) && j.ay.Build(j.nh, j.H)) &&
              ((wi.type == IL_TYPE_GRAY16 || wi.type == IL_TYPE_RGB48) ? Resample<uint16_t>(j, dst, cb, user)
                                                                       : Resample<uint8_t>(j, dst, cb, user));
    j.rs.Finish();  // frees the working copy or a flagged source, or closes the cache
    if (!ok) {
        IL_DestroyImage(dst);
        return nullptr;
    }
    if (type == IL_TYPE_BW || type == IL_TYPE_GRAY4 || type == IL_TYPE_PAL4 || type == IL_TYPE_PAL8) {
        dst->flags |= kHandover;
        IL_CONVERT_OPTIONS opt = {src_flags & 0x0F & ~kHandover, nullptr};
        IL_PALETTE_SELECTOR sel = reinterpret_cast<uintptr_t>(saved);
        IL_CONVERT_OPTIONS popt = {opt.flags, &sel};
        if (type == IL_TYPE_BW)
            dst = IL_Convert8GrayToBilevel(dst, &opt, 0, nullptr, nullptr);
        else if (type == IL_TYPE_GRAY4)
            dst = IL_Convert8GrayTo4Gray(dst, &opt, 0, nullptr, nullptr);
        else
            dst = IL_Convert24ToPalette(dst, type, &popt, 0, nullptr, nullptr);
    }
    return Cleared(dst);
}

IL_IMAGE ByResolution(IL_IMAGE src, uint32_t xdpi, uint32_t ydpi, bool nearest, uint32_t hint,
                      IL_PROGRESS_CALLBACK cb, void *user) {
    if (!Valid(src)) return nullptr;
    IL_IMAGE_BLOCK *b = src->block;
    if (b->xres < 2 || b->yres < 2) b->xres = b->yres = 150;
    const float fw = float(xdpi) / float(b->xres) * float(b->width) + 0.5f;
    const float fh = float(ydpi) / float(b->yres) * float(b->height) + 0.5f;
    if (!(fw >= 1.0f && fh >= 1.0f) || fw >= 2147483648.0f || fh >= 2147483648.0f) {
        FreeIfFlagged(src);
        return nullptr;
    }
    IL_IMAGE dst = Engine(src, int64_t(fw), int64_t(fh), nearest, hint, cb, user);
    if (!dst) return nullptr;
    IL_IMAGE_BLOCK *d = dst->block;
    d->xres = xdpi;
    d->yres = ydpi;
    if (d->bih.biSize) {
        d->bih.biXPelsPerMeter = ilrec::dpi_to_ppm(xdpi);
        d->bih.biYPelsPerMeter = ilrec::dpi_to_ppm(ydpi);
    }
    return dst;
}

}  // namespace

IL_API IL_IMAGE IL_Resize(IL_IMAGE image, int width, int height, uint32_t hint, IL_PROGRESS_CALLBACK cb, void *user) {
    return Engine(image, width, height, false, hint, cb, user);
}
IL_API IL_IMAGE IL_ResizeNearest(IL_IMAGE image, int width, int height, uint32_t hint, IL_PROGRESS_CALLBACK cb,
                                 void *user) {
    return Engine(image, width, height, true, hint, cb, user);
}
IL_API IL_IMAGE IL_ResizeByResolution(IL_IMAGE image, uint32_t xdpi, uint32_t ydpi, uint32_t hint,
                                      IL_PROGRESS_CALLBACK cb, void *user) {
    return ByResolution(image, xdpi, ydpi, false, hint, cb, user);
}
IL_API IL_IMAGE IL_ResizeByResolutionNearest(IL_IMAGE image, uint32_t xdpi, uint32_t ydpi, uint32_t hint,
                                             IL_PROGRESS_CALLBACK cb, void *user) {
    return ByResolution(image, xdpi, ydpi, true, hint, cb, user);
}

// ---------------------------------------------------------------------------

namespace {

int SampleBytes(int type) { return (type == IL_TYPE_GRAY16 || type == IL_TYPE_RGB48) ? 2 : 1; }
int Samples(int type) { return (type == IL_TYPE_RGB24 || type == IL_TYPE_RGB48) ? 3 : 1; }

template <class T>
void ResampleRowT(uint8_t *dst, const uint8_t *src, int64_t tn, int64_t sn, int spp) {
    auto get = [&](int64_t i) -> int64_t {
        if constexpr (sizeof(T) == 1)
            return src[i];
        else
            return Ld16(src + 2 * i);
    };
    auto put = [&](int64_t i, int64_t v) {
        if constexpr (sizeof(T) == 1)
            dst[i] = uint8_t(v);
        else
            St16(dst + 2 * i, uint32_t(v));
    };
    for (int c = 0; c < spp; ++c) put(c, get(c));
    if (tn <= 1) return;
    const int64_t n = tn - 1, s = sn - 1;
    int64_t pos = 0, acc = 0;
    for (int64_t jx = 1; jx < n; ++jx) {
        acc += s;
        if (acc >= n) {
            pos += acc / n;
            acc %= n;
        }
        for (int c = 0; c < spp; ++c) {
            if (acc == 0) {
                put(jx * spp + c, get(pos * spp + c));
            } else {
                int64_t p0 = get(pos * spp + c), p1 = get((pos + 1) * spp + c);
                put(jx * spp + c, ((n - acc) * p0 + acc * p1 + n / 2) / n);
            }
        }
    }
    for (int c = 0; c < spp; ++c) put(n * spp + c, get(s * spp + c));
}

}  // namespace

IL_API void IL_ResampleRow(uint8_t *dst, const uint8_t *src, int dst_pixels, int src_pixels, int type) {
    if (!dst || !src || dst_pixels <= 0 || src_pixels <= 0) return;
    if (type != IL_TYPE_GRAY8 && type != IL_TYPE_RGB24 && type != IL_TYPE_GRAY16 && type != IL_TYPE_RGB48) return;
    if (SampleBytes(type) == 1)
        ResampleRowT<uint8_t>(dst, src, dst_pixels, src_pixels, Samples(type));
    else
        ResampleRowT<uint16_t>(dst, src, dst_pixels, src_pixels, Samples(type));
}

IL_API int IL_StreamResizeBegin(IL_STREAM_RESIZE *sr) {
    if (!sr) return IL_ERR_PARAM;
    const int t = sr->type;
    if (t != IL_TYPE_GRAY8 && t != IL_TYPE_RGB24 && t != IL_TYPE_GRAY16 && t != IL_TYPE_RGB48)
        return IL_ERR_UNSUPPORTED;
    const int bps = SampleBytes(t), spp = Samples(t);
    if (sr->src_width <= 0 || sr->src_height <= 0 || sr->dst_width <= 0 || sr->dst_height <= 0)
        return IL_ERR_PARAM;
    uint64_t need_src = uint64_t(bps) * spp * uint64_t(sr->src_width);
    uint64_t tl = uint64_t(bps) * spp * uint64_t(sr->dst_width);
    if (sr->flags & IL_FLAG_PAD4) tl = (tl + 3) & ~uint64_t(3);
    if (uint64_t(uint32_t(sr->src_stride)) < need_src || sr->src_stride <= 0 || tl > 0x7FFFFFFF) return IL_ERR_PARAM;
    sr->row_length = sr->dst_width > sr->src_width ? int32_t(tl) : sr->src_stride;
    sr->bytes_per_sample = bps;
    sr->samples_per_pixel = spp;
    sr->rows_allocated = 0;
    sr->first_held = 0;
    sr->last_held = -1;
    sr->dst_span = sr->dst_height - 1;
    sr->src_span = sr->src_height - 1;
    sr->accumulator = 0;
    sr->src_rows_left = sr->src_height;
    sr->dst_rows_left = sr->dst_height;
    sr->buffer = nullptr;
    return IL_OK;
}

IL_API int IL_StreamResizeRows(IL_STREAM_RESIZE *sr, uint8_t *buffer, int rows, int *dst_rows) {
    if (!sr || !buffer || !dst_rows || rows < 0) return IL_ERR_PARAM;
    int capacity = *dst_rows > rows ? *dst_rows : rows;
    *dst_rows = 0;
    if (rows > sr->src_rows_left) rows = sr->src_rows_left;
    const int bps = sr->bytes_per_sample, spp = sr->samples_per_pixel;
    const size_t hrow = size_t(bps) * spp * size_t(sr->dst_width);  // one resampled source row
    // Rows held after this chunk: from first_held to the last source row seen.
    const int held_before = sr->last_held >= sr->first_held ? sr->last_held - sr->first_held + 1 : 0;
    const int need = held_before + rows;
    if (need > sr->rows_allocated) {
        uint64_t bytes = uint64_t(need) * hrow;
        if (bytes == 0 || bytes > 0xFFFFFFF0ull) return -1;
        auto *nb = static_cast<uint8_t *>(IL_Calloc(uint32_t(bytes), 0, 0));
        if (!nb) return -1;
        if (sr->buffer && held_before) std::memcpy(nb, sr->buffer, size_t(held_before) * hrow);
        IL_Free(sr->buffer);
        sr->buffer = nb;
        sr->rows_allocated = need;
    }
    // Horizontal pass over the whole chunk first: target rows overwrite the buffer.
    for (int i = 0; i < rows; ++i) {
        uint8_t *slot = sr->buffer + size_t(held_before + i) * hrow;
        IL_ResampleRow(slot, buffer + size_t(i) * sr->row_length, sr->dst_width, sr->src_width, sr->type);
    }
    if (rows > 0 && sr->last_held < sr->first_held) sr->first_held = sr->src_height - sr->src_rows_left;
    sr->last_held = sr->first_held + held_before + rows - 1;
    sr->src_rows_left -= rows;
    const int64_t dspan = sr->dst_span, sspan = sr->src_span;
    int written = 0;
    while (sr->dst_rows_left > 0 && written < capacity) {
        const int64_t k = sr->dst_height - sr->dst_rows_left;
        int64_t p = 0, r = 0;
        if (dspan > 0) {
            p = k * sspan / dspan;
            r = k * sspan % dspan;
        }
        const int64_t needed = r ? p + 1 : p;
        if (needed > sr->last_held) break;
        const uint8_t *a = sr->buffer + size_t(p - sr->first_held) * hrow;
        uint8_t *out = buffer + size_t(written) * sr->row_length;
        if (r == 0) {
            std::memcpy(out, a, hrow);
        } else {
            const uint8_t *bb = a + hrow;
            const size_t n = hrow / bps;
            for (size_t i = 0; i < n; ++i) {
                int64_t va = bps == 1 ? a[i] : Ld16(a + 2 * i), vb = bps == 1 ? bb[i] : Ld16(bb + 2 * i);
                int64_t v = ((dspan - r) * va + r * vb + dspan / 2) / dspan;
                if (bps == 1)
                    out[i] = uint8_t(v);
                else
                    St16(out + 2 * i, uint32_t(v));
            }
        }
        if (size_t(sr->row_length) > hrow) std::memset(out + hrow, 0, size_t(sr->row_length) - hrow);
        sr->accumulator = int32_t(r);
        --sr->dst_rows_left;
        ++written;
    }
    // Drop rows no later target row needs.
    if (sr->dst_rows_left > 0 && dspan > 0) {
        const int64_t k = sr->dst_height - sr->dst_rows_left;
        const int64_t p = k * sspan / dspan;
        const int64_t upto = p < int64_t(sr->last_held) + 1 ? p : int64_t(sr->last_held) + 1;
        const int64_t drop = upto - sr->first_held;
        if (drop > 0) {
            const int64_t keep = int64_t(sr->last_held) - upto + 1;
            if (keep > 0) std::memmove(sr->buffer, sr->buffer + size_t(drop) * hrow, size_t(keep) * hrow);
            sr->first_held = int32_t(upto);
        }
    }
    *dst_rows = written;
    return IL_OK;
}

IL_API void IL_StreamResizeEnd(IL_STREAM_RESIZE *sr) {
    if (!sr) return;
    IL_Free(sr->buffer);
    sr->buffer = nullptr;
    sr->rows_allocated = 0;
}

// ---------------------------------------------------------------------------

namespace ilc {

// IL_ResizeByResolution (bilinear) made only in the edge bands of the result,
// depth(width, height) pixels deep: every band pixel is the whole reduction's
// (the same positions, weights and rounding), the middle is white. Other
// types, handed-over sources and bands that meet take the whole reduction.
namespace {

// Source samples [from, to) of both rows all at or above `floor`.
bool AllAtLeast(const uint8_t *s0, const uint8_t *s1, size_t from, size_t to, uint8_t floor) {
    return !zsimd::AnyBelow(s0 + from, to - from, floor) && !zsimd::AnyBelow(s1 + from, to - from, floor);
}

// Source rows [first, end) handed to `fn` in order, each once, as they are first read.
struct RowVisit {
    void (*fn)(void *, uint32_t, uint32_t);
    void *ctx;
    uint32_t next = 0;
    void Upto(uint32_t end) {
        if (fn && end > next) fn(ctx, next, end), next = end;
    }
};

// `toGray`: a colour source gives the mean gray (kind 3) of each result pixel.
IL_IMAGE ResizeBands(IL_IMAGE src, uint32_t xdpi, uint32_t ydpi, uint32_t (*depth)(uint32_t, uint32_t),
                     uint8_t floor, RowVisit visit = {nullptr, nullptr}, bool *visited = nullptr,
                     bool toGray = false) {
    auto whole = [&] { return ByResolution(src, xdpi, ydpi, false, 0, nullptr, nullptr); };
    if (!Valid(src) || Flagged(src)) return whole();
    const IL_IMAGE_BLOCK *b = src->block;
    const int type = int(b->type);
    if ((type != IL_TYPE_GRAY8 && type != IL_TYPE_RGB24) || b->xres < 2 || b->yres < 2) return whole();
    const float fw = float(xdpi) / float(b->xres) * float(b->width) + 0.5f;
    const float fh = float(ydpi) / float(b->yres) * float(b->height) + 0.5f;
    if (!(fw >= 1.0f && fh >= 1.0f) || fw >= 2147483648.0f || fh >= 2147483648.0f) return whole();
    const uint32_t nw = uint32_t(int64_t(fw)), nh = uint32_t(int64_t(fh)), W = b->width, H = b->height;
    const uint64_t d = depth(nw, nh);
    if (nw <= 2 || nh <= 2 || (nw == W && nh == H) || d == 0 || 2 * d >= nw || 2 * d >= nh) return whole();
    const int spp = type == IL_TYPE_RGB24 ? 3 : 1;
    const bool gray = toGray && spp == 3;
    const int outType = gray ? IL_TYPE_GRAY8 : type;
    const uint32_t flags = src->flags & ~(kHandover | (gray ? uint32_t(IL_FLAG_BGR) : 0u));
    const uint32_t st = ComputedStride(outType, nw, flags);
    if (!st || uint64_t(st) * nh + IL_BLOCK_HEADER_SIZE + 2 > 0xFFFFFFF0ull) return nullptr;
    // Gray: each colour row is made here and its gray stored.
    std::vector<uint8_t> line(gray ? size_t(nw) * 3 : 0);
    IL_IMAGE dst = ilrec::create_padding_cleared(outType, nw, nh, xdpi, ydpi, flags);
    if (!dst) return nullptr;
    IL_IMAGE_BLOCK *o = dst->block;
    if (o->bih.biSize) {
        o->bih.biXPelsPerMeter = ilrec::dpi_to_ppm(xdpi);
        o->bih.biYPelsPerMeter = ilrec::dpi_to_ppm(ydpi);
    }
    Axis ax, ay;
    if (!ax.Build(nw, W) || !ay.Build(nh, H)) {
        IL_DestroyImage(dst);
        return nullptr;
    }
    const uint32_t *ix = ax.idx.as<uint32_t>(), *iy = ay.idx.as<uint32_t>();
    const double *fx = ax.frac.as<double>(), *fy = ay.frac.as<double>();
    auto srow = [&](uint32_t r) { return b->rows + size_t(r) * b->stride; };
    const uint32_t band = uint32_t(d);
    // Colour: each window's single weights for the AVX-512 path, laid out as
    // Resample lays out a row's (window-relative; null goes without them).
    Buf wbuf[3];
    const float *wf[3] = {};
    const uint32_t wx0[3] = {1, 1, nw - band}, wx1[3] = {nw - 1, band, nw - 1};
#if defined(__x86_64__) || defined(__i386__)
    for (int w = 0; w < 3 && spp == 3 && zsimd::HaveVbmi(); ++w) {
        const uint32_t n = wx1[w] - wx0[w] + 2;
        if (!wbuf[w].Alloc(uint64_t(n) * 6 * sizeof(float))) continue;
        float *F = wbuf[w].as<float>(), *G = F + size_t(n) * 3;
        for (uint32_t k = 0; k < n; ++k)
            for (int c = 0; c < 3; ++c)
                F[3 * k + c] = float(fx[wx0[w] - 1 + k]), G[3 * k + c] = float(1 - fx[wx0[w] - 1 + k]);
        wf[w] = F;
    }
#endif
    // Target columns [x0, x1) inside 1..nw-2, as Resample's interior blend;
    // the single weights serve only a whole window.
    auto span = [&](const uint8_t *s0, const uint8_t *s1, uint8_t *row, uint32_t x0, uint32_t x1, double a,
                    double bw, const float *w1) {
        uint8_t *at = row + size_t(x0 - 1) * spp;
        if (spp == 1) BlendTwoRows1(s0, s1, at, ix + x0 - 1, fx + x0 - 1, x1 - x0 + 2, W - 1, a, bw);
        else BlendTwoRows3(s0, s1, at, ix + x0 - 1, fx + x0 - 1, x1 - x0 + 2, W - 1, a, bw, w1);
    };
    auto blend = [&](const uint8_t *s0, const uint8_t *s1, uint8_t *row, int w, double a, double bw) {
        const uint32_t x0 = wx0[w], x1 = wx1[w];
        if (!floor) return span(s0, s1, row, x0, x1, a, bw, wf[w]);
        // Runs of 16 targets whose samples all reach `floor` come out white;
        // neighbouring runs that do not are blended together.
        constexpr uint32_t kRun = 16;
        uint32_t dark = x1;  // first column of the pending blend
        for (uint32_t c = x0; c < x1; c += kRun) {
            const uint32_t e = std::min(c + kRun, x1);
            const size_t from = size_t(ix[c]) * spp, to = size_t(std::min(ix[e - 1] + 1, W - 1) + 1) * spp;
            if (!AllAtLeast(s0, s1, from, to, floor)) {
                if (dark == x1) dark = c;
                continue;
            }
            if (dark != x1) span(s0, s1, row, dark, c, a, bw, nullptr), dark = x1;
            std::memset(row + size_t(c) * spp, 255, size_t(e - c) * spp);
        }
        if (dark != x1) span(s0, s1, row, dark, x1, a, bw, nullptr);
    };
    for (uint32_t y = 0; y < nh; ++y) {
        uint8_t *const stored = o->rows + size_t(y) * o->stride;
        uint8_t *row = gray ? line.data() : stored;
        const bool full = y < band || y >= nh - band;
        if (y == 0 || y + 1 == nh) {
            // Along the source's first or last row.
            visit.Upto(y == 0 ? 1 : H);
            const uint8_t *s = srow(y == 0 ? 0 : H - 1);
            for (int c = 0; c < spp; ++c) {
                row[c] = s[c];
                row[size_t(nw - 1) * spp + c] = s[size_t(W - 1) * spp + c];
            }
            for (uint32_t x = 1; x + 1 < nw; ++x) {
                const uint32_t i0 = ix[x], i1 = i0 < W - 1 ? i0 + 1 : W - 1;
                for (int c = 0; c < spp; ++c) {
                    const double h = (1 - fx[x]) * double(s[i0 * spp + c]) + fx[x] * double(s[i1 * spp + c]);
                    row[size_t(x) * spp + c] = uint8_t(int(h + 0.5));
                }
            }
            if (gray) zsimd::GrayRow(3, row, stored, nw);
            continue;
        }
        const uint32_t r0 = iy[y], r1 = r0 + 1 < H ? r0 + 1 : H - 1;
        visit.Upto(r1 + 1);
        const uint8_t *s0 = srow(r0), *s1 = srow(r1);
        const double a = 1 - fy[y], bw = fy[y];
        for (int c = 0; c < spp; ++c) {
            row[c] = uint8_t(int((1 - fy[y]) * double(s0[c]) + fy[y] * double(s1[c]) + 0.5));
            const size_t l = size_t(W - 1) * spp + c;
            row[size_t(nw - 1) * spp + c] = uint8_t(int((1 - fy[y]) * double(s0[l]) + fy[y] * double(s1[l]) + 0.5));
        }
        if (full) {
            blend(s0, s1, row, 0, a, bw);
        } else {
            blend(s0, s1, row, 1, a, bw);
            blend(s0, s1, row, 2, a, bw);
            std::memset(row + size_t(band) * spp, 255, size_t(nw - 2 * band) * spp);
        }
        if (gray) zsimd::GrayRow(3, row, stored, nw);
    }
    visit.Upto(H);
    if (visited) *visited = visit.fn != nullptr;
    return dst;
}

}  // namespace

IL_IMAGE ResizeBandsByResolution(IL_IMAGE src, uint32_t xdpi, uint32_t ydpi, uint32_t (*depth)(uint32_t, uint32_t)) {
    return ResizeBands(src, xdpi, ydpi, depth, 0);
}

// As ResizeBandsByResolution for a search that only asks which band pixels
// are dark: a pixel inside the bands (not on the result's outer rows and
// columns) whose source samples all lie at or above `floor` comes out white,
// and a colour source gives the mean gray (kind 3) of each pixel (not when
// the whole reduction is made instead: that comes in colour). `visit`, when
// given, gets every source row in order as it is first read, so that one
// read of the page serves another pass; *visited tells whether it did.
IL_IMAGE ResizeBandsDarkOnly(IL_IMAGE src, uint32_t xdpi, uint32_t ydpi, uint32_t (*depth)(uint32_t, uint32_t),
                             uint8_t floor, void (*visit)(void *, uint32_t, uint32_t), void *ctx, bool *visited) {
    if (visited) *visited = false;
    return ResizeBands(src, xdpi, ydpi, depth, floor, {visit, ctx}, visited, true);
}

}  // namespace ilc
