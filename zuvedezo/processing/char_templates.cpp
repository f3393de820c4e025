/* Character templates and black-and-white resampling.
 *
 *   IL_MatchCharTemplates   scores of one character against the seven templates
 *   IL_ResizeBinary         bilinear resampling, re-thresholded for 8-bit gray
 *
 * Each template holds four blocks of 270 bytes (0 ink, 255 paper), stored
 * bottom-up like the characters the orientation votes pass in: block 0
 * upright (15 x 18), 1 turned by 90 degrees clockwise (18 x 15), 2 by 180
 * (15 x 18), 3 by 90 anticlockwise (18 x 15). Template 0 is the digit two as
 * printed below (block 2); templates 1-6 are rendered from DejaVu Sans at
 * build time.
 */
#include <algorithm>
#include <array>
#include <cstring>

#include "processing/proc_internal.h"
#include "zuvedezo/il_orient.h"

using namespace zproc;

namespace {

#include "char_templates.inc"

constexpr int kW = 15, kH = 18, kBlock = kW * kH, kTemplates = 7;

// Block 2 of template 0 in stored row order.
const char *const kTwoTurned[kH] = {
    ".....xxxx......", "..xxxxxxxxx....", ".xxxxxxxxxxxx..", "xxxx......xxx..", "xxx........xxx.",
    "xxx........xx..", "xxx............", "xxxx...........", ".xxx...........", "..xxxx.........",
    "...xxxx........", "....xxxxx......", "......xxxx.....", ".......xxxx....", ".........xxx...",
    "..........xxx..", "xxxxxxxxxxxxxx.", "xxxxxxxxxxxxxx.",
};

using Table = std::array<std::array<uint8_t, 4 * kBlock>, kTemplates>;

// Upright picture (top-down, 18 rows of 15) into the four stored blocks.
void Blocks(const bool up[kH][kW], uint8_t *t) {
    const auto put = [](uint8_t *block, int w, int h, int pr, int pc, bool ink) {
        block[(h - 1 - pr) * w + pc] = ink ? 0 : 255;  // stored bottom-up
    };
    for (int r = 0; r < kH; ++r)
        for (int c = 0; c < kW; ++c) {
            put(t, kW, kH, r, c, up[r][c]);
            put(t + 2 * kBlock, kW, kH, kH - 1 - r, kW - 1 - c, up[r][c]);
            // Clockwise quarter turn: picture (r, c) goes to (c, H - 1 - r).
            put(t + kBlock, kH, kW, c, kH - 1 - r, up[r][c]);
            put(t + 3 * kBlock, kH, kW, kW - 1 - c, r, up[r][c]);
        }
}

const Table &Templates() {
    static const Table table = [] {
        Table t{};
        bool up[kH][kW];
        // The printed block is stored bottom-up and turned: its stored rows read
        // top-down are the upright picture mirrored left to right.
        for (int r = 0; r < kH; ++r)
            for (int c = 0; c < kW; ++c) up[r][c] = kTwoTurned[r][kW - 1 - c] == 'x';
        Blocks(up, t[0].data());
        for (int k = 0; k < 6; ++k) {
            for (int r = 0; r < kH; ++r)
                for (int c = 0; c < kW; ++c) up[r][c] = kRenderedTemplates[k][r][c] == 'x';
            Blocks(up, t[size_t(k) + 1].data());
        }
        return t;
    }();
    return table;
}

}  // namespace

namespace {

// Rows as bit masks (bit x is column x; ink set). Up to 32 columns.
struct Bits {
    int w = 0, h = 0;
    uint32_t ink[64] = {}, grown[64] = {};  // grown: ink or a neighbour of ink, within the picture
};

void Grow(Bits &b) {
    const uint32_t mask = b.w >= 32 ? ~0u : ((1u << b.w) - 1);
    for (int y = 0; y < b.h; ++y) {
        uint32_t m = 0;
        for (int v = -1; v <= 1; ++v) {
            const int yy = y + v;
            if (yy < 0 || yy >= b.h) continue;
            const uint32_t r = b.ink[yy];
            m |= r | (r << 1) | (r >> 1);
        }
        b.grown[y] = m & mask;
    }
}

// Template blocks as bit rows, made once: ink and ink grown by its neighbours.
struct BlockBits {
    Bits b;
    int total = 0;
};

const std::array<std::array<BlockBits, 4>, kTemplates> &TemplateBits() {
    static const auto table = [] {
        std::array<std::array<BlockBits, 4>, kTemplates> t{};
        for (int k = 0; k < kTemplates; ++k)
            for (int block = 0; block < 4; ++block) {
                const bool turned = block % 2 == 1;
                const uint8_t *tp = Templates()[size_t(k)].data() + block * kBlock;
                BlockBits &bb = t[size_t(k)][size_t(block)];
                bb.b.w = turned ? kH : kW;
                bb.b.h = turned ? kW : kH;
                for (int y = 0; y < bb.b.h; ++y) {
                    for (int x = 0; x < bb.b.w; ++x)
                        if (tp[y * bb.b.w + x] == 0) bb.b.ink[y] |= 1u << x;
                    bb.total += __builtin_popcount(bb.b.ink[y]);
                }
                Grow(bb.b);
            }
        return t;
    }();
    return table;
}

// Fast form for characters of at most 32 columns and 64 rows (those of the votes).
__attribute__((always_inline)) inline void MatchBitsBody(const Bits &img, IL_CHAR_MATCH *match, int block,
                                                         bool turned) {
    const int tw = turned ? kH : kW, th = turned ? kW : kH;
    const uint32_t imgMask = img.w >= 32 ? ~0u : ((1u << img.w) - 1), tmask = (1u << tw) - 1;
    // The image's rows under the template at each shift, made once for all
    // seven: template column k meets image column k + s, or row r row r + s.
    uint32_t grownAt[5][kH], inkAt[5][kH];
    for (int s = -2; s <= 2; ++s)
        for (int y = 0; y < th; ++y) {
            const int iy = turned ? y + s : y;
            uint32_t grown = 0, ink = 0;
            if (iy >= 0 && iy < img.h) grown = img.grown[iy], ink = img.ink[iy] & imgMask;
            if (!turned) {
                // Image columns beyond the image hold no ink, so they never match.
                grown = s >= 0 ? grown >> s : grown << -s;
                ink = s >= 0 ? ink >> s : ink << -s;
            }
            grownAt[s + 2][y] = grown & tmask, inkAt[s + 2][y] = ink & tmask;
        }
    for (int t = 0; t < kTemplates; ++t) {
        const BlockBits &bb = TemplateBits()[size_t(t)][size_t(block)];
        const Bits &tb = bb.b;
        float best = 0;
        for (int s = 0; s < 5; ++s) {
            int matched = 0;
            for (int y = 0; y < th; ++y) {
                matched += __builtin_popcount(tb.ink[y] & grownAt[s][y]);
                matched -= __builtin_popcount(~tb.grown[y] & inkAt[s][y]);
            }
            if (bb.total > 0) best = std::max(best, float(matched) / float(bb.total));
        }
        match[t] = {t, best};
    }
}

#if defined(__x86_64__) || defined(__i386__)
// The population counts are most of the work: the CPU's instruction where it has one.
__attribute__((target("popcnt"))) void MatchBitsPopcnt(const Bits &img, IL_CHAR_MATCH *match, int block,
                                                       bool turned) {
    MatchBitsBody(img, match, block, turned);
}
#endif

void MatchBits(const Bits &img, IL_CHAR_MATCH *match, int block, bool turned) {
#if defined(__x86_64__) || defined(__i386__)
    static const bool popcnt = __builtin_cpu_supports("popcnt");
    if (popcnt) return MatchBitsPopcnt(img, match, block, turned);
#endif
    MatchBitsBody(img, match, block, turned);
}

}  // namespace

IL_API int IL_MatchCharTemplates(IL_IMAGE image, IL_CHAR_MATCH *match, int32_t flags) {
    if (!Valid(image) || Type(image) != IL_TYPE_GRAY8 || !match) return IL_ERR_PARAM;
    const int W = int(std::min<uint32_t>(Width(image), 1 << 16)), H = int(std::min<uint32_t>(Height(image), 1 << 16));
    const bool turned = (flags & 6) != 0;
    const int block = turned ? ((flags & 2) ? 3 : 1) : ((flags & 8) ? 2 : 0);
    if (W <= 32 && H <= 64) {
        Bits img;
        img.w = W;
        img.h = H;
        for (int y = 0; y < H; ++y) {
            const uint8_t *p = StoredRow(image, uint32_t(y));
            for (int x = 0; x < W; ++x)
                if (p[x] == 0) img.ink[y] |= 1u << x;
        }
        Grow(img);
        MatchBits(img, match, block, turned);
    } else {
        const int tw = turned ? kH : kW, th = turned ? kW : kH;
        const auto ink = [&](int x, int y) {
            return x >= 0 && y >= 0 && x < W && y < H && StoredRow(image, uint32_t(y))[x] == 0;
        };
        for (int t = 0; t < kTemplates; ++t) {
            const uint8_t *tp = Templates()[size_t(t)].data() + block * kBlock;
            const auto tink = [&](int x, int y) { return x >= 0 && y >= 0 && x < tw && y < th && tp[y * tw + x] == 0; };
            float best = 0;
            for (int s = -2; s <= 2; ++s) {
                const int dx = turned ? 0 : s, dy = turned ? s : 0;
                int total = 0, matched = 0;
                for (int y = 0; y < th; ++y)
                    for (int x = 0; x < tw; ++x) {
                        const int ix = x + dx, iy = y + dy;
                        if (tink(x, y)) {
                            ++total;
                            if (ix < 0 || iy < 0 || ix >= W || iy >= H) continue;
                            bool hit = false;
                            for (int v = -1; v <= 1 && !hit; ++v)
                                for (int u = -1; u <= 1 && !hit; ++u) hit = ink(ix + u, iy + v);
                            matched += hit;
                        } else if (ink(ix, iy)) {
                            bool near = false;
                            for (int v = -1; v <= 1 && !near; ++v)
                                for (int u = -1; u <= 1 && !near; ++u) near = (u || v) && tink(x + u, y + v);
                            if (!near) --matched;
                        }
                    }
                if (total > 0) best = std::max(best, float(matched) / float(total));
            }
            match[t] = {t, best};
        }
    }
    // Insertion sort: stable, and no buffer for seven entries.
    for (int i = 1; i < kTemplates; ++i)
        for (int j = i; j > 0 && match[j].score > match[j - 1].score; --j) std::swap(match[j], match[j - 1]);
    return IL_OK;
}

IL_API int IL_ResizeBinary(IL_IMAGE image, IL_IMAGE *out, int32_t kind, int32_t height, int32_t width) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    KeepInput keep(image);
    Image res(Cleared(IL_Resize(image, width, height, 0, nullptr, nullptr)));
    if (!res) return IL_ERR_FAIL;
    if (Type(image) == IL_TYPE_GRAY8 && kind == IL_TYPE_GRAY8 && Type(res.get()) == IL_TYPE_GRAY8) {
        for (uint32_t y = 0; y < Height(res.get()); ++y) {
            uint8_t *p = StoredRow(res.get(), y);
            for (uint32_t x = 0; x < Width(res.get()); ++x) p[x] = p[x] > 128 ? 255 : 0;
        }
    }
    *out = res.release();
    return IL_OK;
}
