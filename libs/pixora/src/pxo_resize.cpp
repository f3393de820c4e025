// Resizing by four methods, rectangle resize and copy, quarter turns.
#define PXO_MODULE "pxo_resize"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "pxo_internal.h"

namespace {

// Weights of a cubic kernel with coefficient -0.75, for one fractional offset t: c0 belongs to a
// sample at distance t, c1 to one at distance 1 + t.
struct CubicEntry {
    float c0, c1;
};
// There are 1025 entries, not 1024, so that a and 1024 - a are both valid indices for a from 0 to
// 1024. Entry 512 holds c0 = 0.59375 and c1 = -0.09375, and twice their sum is 1, which keeps flat
// areas flat.
CubicEntry g_cubic[1025];
std::once_flag g_cubicOnce;

// Fills the table on first use. call_once makes concurrent first callers wait until it is
// complete, so later reads need no lock.
const CubicEntry *CubicTable() {
    std::call_once(g_cubicOnce, [] {
        for (int i = 0; i <= 1024; ++i) {
            const double t = i / 1024.0, u = 1.0 + t;
            g_cubic[i].c0 = float((1.25 * t - 2.25) * t * t + 1.0);
            g_cubic[i].c1 = float(((-0.75 * u + 3.75) * u - 6.0) * u + 3.0);
        }
    });
    return g_cubic;
}

// Follows the current floating-point rounding mode. In the default mode ties go to the even
// integer: 2.5 gives 2 and 3.5 gives 4.
inline int RoundEven(float v) { return int(std::nearbyint(v)); }
inline unsigned char ToByte(float v) {
    // Written as a negated test so that NaN also ends up as 0. Both range checks must come before
    // the cast, because converting an out-of-range float to unsigned char is undefined.
    if (!(v > 0.f)) return 0;
    if (v >= 255.f) return 255;
    return (unsigned char)std::nearbyint(v);
}

void Nearest(const PxoImage *s, PxoImage *d) {
    const int sw = s->width, sh = s->height, dw = d->width, dh = d->height, ch = s->channels;
    // Maps a destination index to a source index in integers, so no float rounding can shift a
    // pixel. Going from 4 samples to 2 picks 0 and 2; going from 2 to 4 picks 0, 0, 1, 1. The
    // 64-bit operands keep 2 * sn * i from overflowing.
    auto pick = [](int64_t sn, int64_t dn, int64_t i) {
        int64_t v = (std::min(sn, dn) - 1 + 2 * sn * i) / (2 * dn);
        return int(v >= sn ? v - 1 : v);
    };
    pxo::Scratch<int> xo{size_t(dw)};
    if (!xo.ok()) return;
    // Column picks are the same for each row, so they are worked out once and stored already
    // multiplied by the channel count, as byte offsets.
    for (int x = 0; x < dw; ++x) xo[size_t(x)] = pick(sw, dw, x) * ch;
    for (int y = 0; y < dh; ++y) {
        const unsigned char *sp = pxo::Row(s, pick(sh, dh, y));
        unsigned char *dp = pxo::Row(d, y);
        switch (ch) {
            case 1:
                for (int x = 0; x < dw; ++x) dp[x] = sp[xo[size_t(x)]];
                break;
            case 3:
                for (int x = 0; x < dw; ++x, dp += 3) {
                    const unsigned char *p = sp + xo[size_t(x)];
                    dp[0] = p[0], dp[1] = p[1], dp[2] = p[2];
                }
                break;
            default:
                for (int x = 0; x < dw; ++x, dp += ch) std::memcpy(dp, sp + xo[size_t(x)], size_t(ch));
        }
    }
}

// One output position on an axis: the result blends sample pos with sample pos + 1. A frac of 0
// means pos alone, which is how the edges avoid a missing neighbour.
struct Tap {
    int pos;
    int frac;  // 10-bit weight of the next sample
};

// Linear taps of one axis; areaRule selects the enlarging area method's column rule.
pxo::Scratch<Tap> LinearTaps(int sn, int dn, float scale, bool areaRule) {
    pxo::Scratch<Tap> t{size_t(dn)};
    if (!t.ok()) return t;
    const float inv = float(dn) / float(sn);
    for (int i = 0; i < dn; ++i) {
        int sp;
        float f;
        if (!areaRule) {
            // Aligns pixel centres rather than corners. Enlarging 2 samples to 4 (scale 0.5) gives
            // positions -0.25, 0.25, 0.75 and 1.25, hence weights 0, 256, 768 and 0 once the edges
            // are clamped.
            f = (float(i) + 0.5f) * scale - 0.5f;
            sp = int(std::floor(f));
            f -= float(sp);
        } else {
            sp = int(std::floor(float(i) * scale));
            // Blends only where an output pixel straddles a source boundary. Going from 2 samples
            // to 3 (inv 1.5), pixel 1 starts in sample 0 and gets f = 2 - 1.5 = 0.5, while pixel 0
            // gets 1 - 1.5, which is cut to 0. Going from 2 to 4 plainly repeats each sample.
            f = float(i + 1) - float(sp + 1) * inv;
            f = f <= 0.f ? 0.f : f - std::floor(f);
        }
        if (sp < 0) sp = 0, f = 0.f;
        // The last sample has no right neighbour, so its weight is zeroed. The callers' edge
        // handling depends on this.
        if (sp >= sn - 1) sp = sn - 1, f = 0.f;
        t[size_t(i)] = Tap{sp, RoundEven(f * 1024.f)};
    }
    return t;
}

// Two-pass filter in fixed point: rows are first blended horizontally into ints scaled by 1024,
// then pairs of those rows are blended vertically. The last two filtered rows are kept, so
// neighbouring output rows that need the same source rows don't filter them again.
void Linear(const PxoImage *s, PxoImage *d, float sx, float sy, bool areaRule) {
    const int sw = s->width, sh = s->height, dw = d->width, dh = d->height, ch = s->channels;
    const pxo::Scratch<Tap> xt = LinearTaps(sw, dw, sx, areaRule), yt = LinearTaps(sh, dh, sy, areaRule);
    const size_t n = size_t(dw) * ch;
    const pxo::Scratch<int> rows[2] = {pxo::Scratch<int>(n), pxo::Scratch<int>(n)};
    // One check covers all buffers before any pixel is written, so a failed allocation leaves
    // dst's pixels as they were.
    if (!xt.ok() || !yt.ok() || !rows[0].ok() || !rows[1].ok()) return;
    int held[2] = {-1, -1};
    auto horizontal = [&](int sy0, const pxo::Scratch<int> &out) {
        const unsigned char *sp = pxo::Row(s, sy0);
        for (int x = 0; x < dw; ++x) {
            const Tap t = xt[size_t(x)];
            const unsigned char *p = sp + int64_t(t.pos) * ch;
            int *o = out.data() + size_t(x) * ch;
            // The last column is scaled without touching p[k + ch], which would lie beyond the
            // row's pixels.
            if (t.pos == sw - 1)
                for (int k = 0; k < ch; ++k) o[k] = p[k] * 1024;
            else
                for (int k = 0; k < ch; ++k) o[k] = p[k] * 1024 + (p[k + ch] - p[k]) * t.frac;
        }
    };
    // Returns the filtered form of a source row, computing it if neither slot holds it. Vertical
    // positions never decrease from one output row to the next, so the slot with the smaller row
    // number is the stale one. Starting both at -1 marks them empty.
    auto fetch = [&](int row) -> const pxo::Scratch<int> & {
        for (int i = 0; i < 2; ++i)
            if (held[i] == row) return rows[i];
        // Replace the slot not holding the other wanted row.
        const int slot = held[0] < held[1] ? 0 : 1;
        horizontal(row, rows[slot]);
        held[slot] = row;
        return rows[slot];
    };
    for (int y = 0; y < dh; ++y) {
        const Tap t = yt[size_t(y)];
        const int r0 = t.pos, r1 = t.pos + 1 < sh ? t.pos + 1 : t.pos;
        // Fetch r0 before r1. The second fetch then replaces the lower-numbered slot, so the
        // reference h0 still points at r0's data. Reversing the order could overwrite a row that
        // is about to be used.
        const pxo::Scratch<int> &h0 = fetch(r0);
        const pxo::Scratch<int> &h1 = fetch(r1);
        unsigned char *dp = pxo::Row(d, y);
        const int b = t.frac;
        // The two passes leave a scale of 1024 * 1024 = 2^20, and adding 2^19 first rounds halves
        // up. Samples 10 and 20 with a horizontal weight of 256 give 12800, that is 12.5; with b =
        // 0 the stored byte is 13.
        for (size_t i = 0; i < n; ++i) dp[i] = pxo::Sat(int((int64_t(h0[i]) * 1024 + int64_t(h1[i] - h0[i]) * b + (1 << 19)) >> 20));
    }
}

// Averages whole kx by ky blocks. This holds only if the source size is an exact multiple of the
// destination size, which pxo_Resize checks before choosing it.
void BlockMean(const PxoImage *s, PxoImage *d, int kx, int ky) {
    const int ch = s->channels, dw = d->width;
    // The sums are whole numbers held in float, exact up to 2^24, or about 65,793 pixels of value
    // 255 in one block. Beyond that, low bits start to get lost.
    const float inv = 1.f / float(kx * ky);
    const pxo::Scratch<float> acc(size_t(dw) * ch);
    if (!acc.ok()) return;
    for (int y = 0; y < d->height; ++y) {
        // The accumulator serves one output row at a time, so it has to be reset before the next
        // ky source rows are added.
        acc.clear();
        for (int j = 0; j < ky; ++j) {
            const unsigned char *sp = pxo::Row(s, y * ky + j);
            for (int x = 0; x < dw; ++x)
                for (int i = 0; i < kx; ++i)
                    for (int k = 0; k < ch; ++k) acc[size_t(x) * ch + k] += sp[(int64_t(x) * kx + i) * ch + k];
        }
        unsigned char *dp = pxo::Row(d, y);
        for (size_t i = 0; i < acc.size(); ++i) dp[i] = ToByte(acc[i] * inv);
    }
}

// Share w of source column sx that goes to destination column dx. A source column split between
// two destinations has two entries.
struct AreaTap {
    int dx, sx;
    float w;
};

// Shrinks by a non-integer factor, weighting each source pixel by the area it shares with the
// output pixel. Both scales must be at least 1: the row loop finishes at most one output row per
// source row.
void AreaWeighted(const PxoImage *s, PxoImage *d, float scaleX, float scaleY) {
    const int sw = s->width, sh = s->height, dw = d->width, dh = d->height, ch = s->channels;
    // The normalising factor for both axes is folded into the column weights, so the vertical step
    // needs just the covered fraction of each row.
    const float w = 1.f / (scaleX * scaleY);
    // At most ceil(scaleX) + 2 source columns meet one destination column.
    pxo::Scratch<AreaTap> taps(size_t(dw) * (size_t(std::ceil(scaleX)) + 2));
    const pxo::Scratch<float> buf(size_t(dw) * ch), carry(size_t(dw) * ch);
    if (!taps.ok() || !buf.ok() || !carry.ok()) return;
    size_t nt = 0;
    auto add = [&](int x, int c, float wt) {
        if (nt < taps.size()) taps[nt++] = AreaTap{x, c, wt};
    };
    for (int x = 0; x < dw; ++x) {
        const float a = float(x) * scaleX, b = a + scaleX;
        const int s1 = int(std::ceil(a)), s2 = int(std::floor(b));
        // Left part, whole columns, then right part. For 5 columns to 2 (scale 2.5), output 0
        // takes columns 0 and 1 at full weight and half of column 2; output 1 takes the other half
        // of column 2, then 3 and 4.
        if (a < float(s1) && s1 - 1 < sw) add(x, s1 - 1, (float(s1) - a) * w);
        for (int c = s1; c < s2 && c < sw; ++c) add(x, c, w);
        // Slivers up to 0.001 wide are treated as float rounding noise and dropped.
        if (b - float(s2) > 0.001f && s2 < sw) add(x, s2, (b - float(s2)) * w);
    }
    const size_t n = size_t(dw) * ch;
    int dy = 0;
    for (int sy = 0; sy < sh && dy < dh; ++sy) {
        const unsigned char *sp = pxo::Row(s, sy);
        for (size_t i = 0; i < nt; ++i) {
            const AreaTap &t = taps[i];
            for (int k = 0; k < ch; ++k) buf[size_t(t.dx) * ch + k] += float(sp[int64_t(t.sx) * ch + k]) * t.w;
        }
        const float e = float(dy + 1) * scaleY;
        // e is where output row dy ends, in source rows. The last source row forces output even if
        // rounding puts e slightly past the image, which would otherwise lose the final row.
        if (e <= float(sy + 1) || sy == sh - 1) {
            const float frac = float(sy + 1) - e;
            unsigned char *dp = pxo::Row(d, dy);
            if (frac < 0.f || std::fabs(frac) < 0.001f) {
                for (size_t i = 0; i < n; ++i) dp[i] = ToByte(carry[i] + buf[i]), carry[i] = 0.f;
            } else {
                // The source row straddles two output rows: 1 - frac of it finishes this one and
                // frac starts the next. With scaleY 2.5, source row 2 gives e = 2.5 and frac =
                // 0.5, so half goes each way.
                for (size_t i = 0; i < n; ++i) dp[i] = ToByte(carry[i] + buf[i] * (1.f - frac)), carry[i] = buf[i] * frac;
            }
            ++dy;
        } else {
            for (size_t i = 0; i < n; ++i) carry[i] += buf[i];
        }
        buf.clear();
    }
}

// Four source samples and their weights for one output position. Positions are already clamped, so
// near an edge the same sample may appear more than once.
struct CubicTap {
    int pos[4];
    float w[4];
};

pxo::Scratch<CubicTap> CubicTaps(int sn, int dn, float scale) {
    const CubicEntry *ct = CubicTable();
    pxo::Scratch<CubicTap> t{size_t(dn)};
    if (!t.ok()) return t;
    for (int i = 0; i < dn; ++i) {
        // Positions start at source 0 with no half-pixel shift, unlike the linear taps. For 2
        // samples to 4, output 1 sits at 0.5, so a = 512 and the clamped samples are 0, 0, 1, 1.
        const float f = float(i) * scale;
        const int p = int(std::floor(f));
        const int a = RoundEven((f - float(p)) * 1024.f);
        CubicTap &c = t[size_t(i)];
        for (int k = 0; k < 4; ++k) c.pos[k] = std::clamp(p - 1 + k, 0, sn - 1);
        // The right-hand weights mirror the left ones through 1024 - a. If rounding makes a equal
        // 1024, the weights become 0, 0, 1, 0 and the next sample is taken whole.
        c.w[0] = ct[a].c1;
        c.w[1] = ct[a].c0;
        c.w[2] = ct[1024 - a].c0;
        c.w[3] = ct[1024 - a].c1;
    }
    return t;
}

void Cubic(const PxoImage *s, PxoImage *d, float scaleX, float scaleY) {
    const int dw = d->width, dh = d->height, ch = s->channels;
    const pxo::Scratch<CubicTap> xt = CubicTaps(s->width, dw, scaleX), yt = CubicTaps(s->height, dh, scaleY);
    const size_t n = size_t(dw) * ch;
    // Four filtered rows in a ring, keyed by source row.
    const pxo::Scratch<float> ring[4] = {pxo::Scratch<float>(n), pxo::Scratch<float>(n), pxo::Scratch<float>(n),
                                         pxo::Scratch<float>(n)};
    int held[4] = {-1, -1, -1, -1};
    if (!xt.ok() || !yt.ok() || !ring[0].ok() || !ring[1].ok() || !ring[2].ok() || !ring[3].ok()) return;
    auto filtered = [&](int row) -> const float * {
        // Four consecutive rows differ in their low two bits, so the rows one output line needs
        // never evict each other and all four pointers in r stay valid. Rows repeated by edge
        // clamping share a slot.
        const int slot = row & 3;
        if (held[slot] != row) {
            const unsigned char *sp = pxo::Row(s, row);
            float *o = ring[slot].data();
            for (int x = 0; x < dw; ++x) {
                const CubicTap &t = xt[size_t(x)];
                for (int k = 0; k < ch; ++k) {
                    float v = 0.f;
                    for (int j = 0; j < 4; ++j) v += t.w[j] * float(sp[int64_t(t.pos[j]) * ch + k]);
                    o[size_t(x) * ch + k] = v;
                }
            }
            held[slot] = row;
        }
        return ring[slot].data();
    };
    for (int y = 0; y < dh; ++y) {
        const CubicTap &t = yt[size_t(y)];
        const float *r[4];
        for (int j = 0; j < 4; ++j) r[j] = filtered(t.pos[j]);
        unsigned char *dp = pxo::Row(d, y);
        // The negative outer weights can push a result below 0 or above 255. Intermediate rows
        // keep that overshoot as float, and clamping happens just here.
        for (size_t i = 0; i < n; ++i) dp[i] = ToByte(t.w[0] * r[0][i] + t.w[1] * r[1][i] + t.w[2] * r[2][i] + t.w[3] * r[3][i]);
    }
}

// Expects dst to have the source's width and height swapped. Working in 96-pixel tiles limits how
// many source rows are visited at once, since each output row walks down a source column.
void TurnQuarter(const PxoImage *s, PxoImage *d, bool ccw) {
    const int sw = s->width, sh = s->height, ch = s->channels, dw = d->width, dh = d->height;
    constexpr int kBlock = 96;
    for (int r0 = 0; r0 < dh; r0 += kBlock)
        for (int c0 = 0; c0 < dw; c0 += kBlock) {
            const int r1 = std::min(dh, r0 + kBlock), c1 = std::min(dw, c0 + kBlock);
            for (int r = r0; r < r1; ++r) {
                unsigned char *dp = pxo::Row(d, r);
                for (int c = c0; c < c1; ++c) {
                    // Counter-clockwise, the output's top-left pixel comes from the source's
                    // top-right; clockwise, it comes from the bottom-left.
                    const int sx = ccw ? sw - 1 - r : r, sy = ccw ? c : sh - 1 - c;
                    std::memcpy(dp + int64_t(c) * ch, pxo::Row(s, sy) + int64_t(sx) * ch, size_t(ch));
                }
            }
        }
}

}  // namespace

extern "C" {

void pxo_Resize(const PxoImage *src, PxoImage *dst, int method) {
    if (!src || !dst) return;
    // Equal sizes are handled first, so in that case neither the channel count nor the method is
    // checked here.
    if (pxo::SameSize(src, dst)) {
        pxo_Copy(src, dst, nullptr);
        return;
    }
    if (src->channels != dst->channels) {
        PXO_FAIL(PXO_StsUnmatchedFormats, "");
        return;
    }
    if (method < 0 || method > 3) {
        PXO_FAIL(PXO_StsBadFlag, "Unknown/unsupported interpolation method");
        return;
    }
    // An empty destination is a silent no-op, while an empty source is reported. Both tests must
    // precede the scale divisions and the modulo below.
    if (dst->width < 1 || dst->height < 1) return;
    if (src->width < 1 || src->height < 1) {
        PXO_FAIL(PXO_StsUnmatchedSizes, "");
        return;
    }
    const float scaleX = float(src->width) / float(dst->width), scaleY = float(src->height) / float(dst->height);
    const bool enlarges = dst->width > src->width || dst->height > src->height;
    switch (method) {
        case 0: Nearest(src, dst); break;
        case 1: Linear(src, dst, scaleX, scaleY, false); break;
        case 2: Cubic(src, dst, scaleX, scaleY); break;
        default:
            // Growth on either axis selects the linear path, so 100x100 to 200x50 is not averaged.
            // 640x480 to 320x240 uses 2x2 block means, and 640x480 to 300x200 needs fractional
            // weights.
            if (enlarges)
                Linear(src, dst, scaleX, scaleY, true);
            else if (src->width % dst->width == 0 && src->height % dst->height == 0)
                BlockMean(src, dst, src->width / dst->width, src->height / dst->height);
            else
                AreaWeighted(src, dst, scaleX, scaleY);
    }
}

void pxo_ResizeRect(const PxoImage *src, int x, int y, int w, int h, PxoImage *dst, int method) {
    if (!src || !dst) return;
    // If the rectangle can't be placed, dst is left alone. Otherwise the size and method rules of
    // pxo_Resize apply to the view.
    if (!pxo::PlaceRect(src, x, y, w, h)) return;
    const PxoImage view = pxo::View(src, x, y, w, h);
    pxo_Resize(&view, dst, method);
}

void pxo_CopyRect(const PxoImage *src, PxoImage *dst, int x, int y, int fill) {
    if (!src || !dst) return;
    const int ch = src->channels;
    if (ch != dst->channels) {
        PXO_FAIL(PXO_StsUnsupportedFormat, "");
        return;
    }
    // Equal sizes are accepted; the copy neither scales nor enlarges.
    if (dst->width > src->width || dst->height > src->height) {
        PXO_FAIL(PXO_StsBadSize, "destination size must be smaller than source size");
        return;
    }
    pxo::CopyMeta(src, dst);
    unsigned char px[4];
    const auto f = uint32_t(fill);
    if (ch == 1) {
        px[0] = (unsigned char)f;
    } else if (ch == 3) {
        px[0] = (unsigned char)(f >> 16), px[1] = (unsigned char)(f >> 8), px[2] = (unsigned char)f;
    } else if (ch == 4) {
        // Four channels take the int's bytes in memory order, while three channels take bits 16-23
        // first: 0x112233 is stored there as 0x11, 0x22, 0x33.
        std::memcpy(px, &f, 4);
    } else {
        PXO_FAIL(PXO_StsUnsupportedFormat, "");
        return;
    }
    // Columns [c0, c1) of the destination come from the source.
    const int64_t c0 = std::clamp<int64_t>(-int64_t(x), 0, dst->width);
    const int64_t c1 = std::clamp<int64_t>(int64_t(src->width) - x, c0, dst->width);
    for (int j = 0; j < dst->height; ++j) {
        unsigned char *dp = pxo::Row(dst, j);
        const int64_t sy = int64_t(y) + j;
        const bool rowInside = sy >= 0 && sy < src->height;
        for (int i = 0; i < dst->width; ++i) {
            if (rowInside && i >= c0 && i < c1)
                std::memcpy(dp + int64_t(i) * ch, pxo::Row(src, int(sy)) + (int64_t(x) + i) * ch, size_t(ch));
            else
                std::memcpy(dp + int64_t(i) * ch, px, size_t(ch));
        }
    }
}

void pxo_Orientate(const PxoImage *src, PxoImage *dst, int angle) {
    if (!src || !dst) return;
    if (src->channels != dst->channels) {
        PXO_FAIL(PXO_StsUnsupportedFormat, "");
        return;
    }
    pxo::CopyMeta(src, dst);
    if (angle == 0) {
        pxo_Copy(src, dst, nullptr);
        return;
    }
    if (angle == 180) {
        pxo_Flip(src, dst, -1);
        return;
    }
    const int ch = src->channels;
    if (ch != 1 && ch != 3 && ch != 4) {
        PXO_FAIL(PXO_BadNumChannels, "");
        return;
    }
    // Sizes are checked before the angle, so an unsupported angle with unswapped sizes is reported
    // as a size mismatch.
    if (dst->height != src->width || dst->width != src->height) {
        PXO_FAIL(PXO_StsUnmatchedSizes, "");
        return;
    }
    if (angle != 90 && angle != 270) {
        PXO_FAIL(PXO_StsBadArg, "unknown orientation.");
        return;
    }
    // A turn onto its own pixels reads from a copy.
    PxoImage *copy = nullptr;
    // Turning in place would overwrite source pixels that later output pixels still need. The
    // clone is made after all checks, so no error return has to release it.
    if (src->data == dst->data) {
        copy = pxo_CloneImage(src);
        if (!copy) return;
        src = copy;
    }
    // 90 turns counter-clockwise and 270 clockwise.
    TurnQuarter(src, dst, angle == 90);
    pxo_ReleaseImage(&copy);
}

}  // extern "C"
