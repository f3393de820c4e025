// Outputs of the filters with vector roads, pinned byte for byte on scan-like
// pages of odd sizes (vector tails, borders, both colour orders): a faster
// road must give the very bytes of the plain one. Plus Sobel edges against
// the kernel sums written out, on every width up to a few vectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "il_test_util.h"
#include "zuvedezo.h"

namespace {

// Hashes a position and channel straight to 0..255: the unsigned products wrap by rule and the
// shift keeps the top 8 of 32 bits. No state is carried from call to call, so a page can be
// rebuilt identically at any time. Changing a constant here moves the pinned hashes.
uint32_t Noise(uint32_t x, uint32_t y, uint32_t k) {
    return (((x * 73856093u) ^ (y * 19349663u) ^ (k * 83492791u)) * 2654435761u) >> 24;
}

// Paper with calibration bands at the top (white rows 10-14, black 20-24,
// two dead columns in the black one), a text block, a photo ramp, noise,
// per-column gain errors and a light and a dark streak down the page.
IL_IMAGE Page(int type, uint32_t w, uint32_t h, uint32_t flags) {
    // The caller owns the raw handle returned here; the tests put it straight into an ImagePtr.
    IL_IMAGE img = IL_CreateImage(type, nullptr, w, 0, h, 300, 300, flags, 0);
    const int n = type == IL_TYPE_RGB24 ? 3 : 1;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t *r = IL_Row(img, y);
        for (uint32_t x = 0; x < w; ++x)
            for (int k = 0; k < n; ++k) {
                // Plain paper, 226 to 234. The branches below replace or bend this value; rows
                // 15-19, 25-39 and those above row 10 keep it as it is.
                int v = 226 + int(Noise(x, y, uint32_t(k)) % 9);
                // The bands pass a fixed third argument to Noise instead of k, so the channels of
                // a pixel are equal there and the bands stay neutral gray.
                if (y >= 10 && y < 15) v = 236 + int(Noise(x, y, 7) % 6);
                else if (y >= 20 && y < 25) v = x == w / 5 || x == w / 5 + 1 ? 45 : 8 + int(Noise(x, y, 9) % 7);
                else if (y >= 40) {
                    // Text is a grid of cells 9 wide and 20 high with ink in the first 6 columns
                    // and 11 rows. Cells whose column and row numbers add up to a multiple of 5
                    // stay blank: x = 45, y = 100 gives 5 + 5 and no ink, x = 36 gives 4 + 5 and
                    // ink.
                    if (y > 60 && y < 180 && x > 30 && x < w - 40 && (x / 9 + y / 20) % 5 && (y % 20) < 11 &&
                        (x % 9) < 6)
                        v = 30 + int(Noise(x, y, 3) % 20);
                    // Each channel climbs at its own slope, 2 + k per pixel, and wraps after 180
                    // levels, so values run from 40 to 219 and colour pages get real colour. Only
                    // the 389-row pages are tall enough to have these rows.
                    if (y > 200 && y < h - 60 && x > 50 && x < w / 2) v = 40 + int((x * (2 + k) + y) % 180);
                    // Column gain of 96 to 102 percent, truncated to an integer. It comes before
                    // the streaks, so their offsets are not scaled.
                    v = v * int(96 + x % 7) / 100;
                    if (x == w / 3) v += 35;
                    if (x == 2 * w / 3 || x == 2 * w / 3 + 1) v -= 50;
                }
                // The clamp matters on the streaks: paper of 234 at gain 102 gives 238, plus 35 is
                // 273, which would wrap to 17 in a byte. Ink under the dark streak goes below
                // zero.
                r[x * uint32_t(n) + uint32_t(k)] = uint8_t(std::clamp(v, 0, 255));
            }
    }
    return img;
}

// Each value is xored in and then multiplied, so the order of the bytes counts as well as their
// values. Type and size go in first, which separates equal bytes in different shapes. Flags and
// resolution are not part of the hash.
uint64_t Hash(IL_IMAGE img) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
    mix(uint64_t(int(img->block->type)));
    mix(img->block->width), mix(img->block->height);
    for (uint32_t y = 0; y < img->block->height; ++y)
        for (uint8_t b : PictureRow(img, y)) mix(b);
    return h;
}

// One filter call with its settings bound. run returns the filter's code and leaves the result in
// the second argument, owned by the caller. Names repeat, so failures also print the index.
struct Case {
    const char *name;
    std::function<int(IL_IMAGE, IL_IMAGE *)> run;
};

IL_STREAK_PARAM Streak(int kind, int markEvery) {
    IL_STREAK_PARAM p{};
    p.kind = kind;
    p.band = {0, 0.2, 50, kind == 2 ? 0.5 : 1.0};
    p.edge = {2, 6, 50, 0};
    p.background = 230, p.spread = 100;
    p.markEvery = markEvery;
    return p;
}

// The two settings land at different indices: Denoise(2, 20) gives window {1, 2} and sigma {20,
// 1}.
IL_DENOISE_PARAM Denoise(uint32_t window, uint32_t sigma) {
    IL_DENOISE_PARAM d{};
    d.window[0] = 1, d.window[1] = window, d.sigma[0] = sigma, d.sigma[1] = 1;
    return d;
}

// The order is a contract with the columns of the pinned table: 2 Sobel, 1 median, 4 denoise, 6
// streak and 2 column cases, 15 in all. Inserting one in the middle shifts the later ones against
// their figures.
std::vector<Case> Cases() {
    std::vector<Case> c;
    // The loop value is captured by copy, because the lambda runs long after the loop has ended.
    for (int mode : {1, 2})
        c.push_back({mode == 1 ? "sobel1" : "sobel2",
                     [mode](IL_IMAGE i, IL_IMAGE *o) { return IL_SobelEdges(i, o, mode); }});
    c.push_back({"median2", [](IL_IMAGE i, IL_IMAGE *o) { return IL_MedianFilter(i, o, 2, nullptr); }});
    // Kinds 2 and 3 are pinned to the same hashes as median2 on each page.
    for (int kind : {0, 1, 2, 3})
        c.push_back({"denoise", [kind](IL_IMAGE i, IL_IMAGE *o) {
                         const IL_DENOISE_PARAM d = Denoise(2, 20);
                         return IL_DenoiseByKind(i, o, kind, &d, nullptr);
                     }});
    // In the pinned table markEvery changes the output of kind 2 only; kinds 0 and 1 have equal
    // figures for 0 and 10.
    for (int kind : {0, 1, 2})
        for (int every : {0, 10})
            c.push_back({"streaks", [kind, every](IL_IMAGE i, IL_IMAGE *o) {
                             const IL_STREAK_PARAM p = Streak(kind, every);
                             return IL_ApplyParamFilter(i, o, &p);
                         }});
    for (int repair : {0, 1})
        c.push_back({"column", [repair](IL_IMAGE i, IL_IMAGE *o) {
                         // Gray pages are still passed in, with zeroed parameters, so that the
                         // refusal code itself is pinned.
                         if (int(i->block->type) != IL_TYPE_RGB24) return IL_LabColorCorrect(i, o, 40, {});
                         const IL_LABCORRECT_PARAM lp = {10, 0, 1, 15, 0, 1, 5, 2, 2, repair};
                         return IL_LabColorCorrect(i, o, 40, lp);
                     }});
    return c;
}

}  // namespace

// Pinned on the page sizes below; a changed figure is a changed output.
TEST(PinnedOutputs, FiltersKeepTheirBytes) {
    // This local type hides the page generator of the same name, hence the ::Page calls below.
    struct Page {
        int type;
        uint32_t w, h, flags;
    };
    // Page p is checked against row p of the table, so both lists must keep the same order.
    const Page pages[] = {{IL_TYPE_GRAY8, 523, 389, 0},
                          {IL_TYPE_RGB24, 523, 389, 0},
                          {IL_TYPE_RGB24, 301, 257, IL_FLAG_BGR | IL_FLAG_BOTTOMUP | IL_FLAG_PAD4},
                          {IL_TYPE_GRAY8, 37, 70, IL_FLAG_PAD4}};
    // clang-format off
    const std::vector<std::vector<uint64_t>> want = {
        {0xfdda320af18acd02ull, 0xbc3c383c754b2f3bull, 0xe0a0ff6ff77e9bdfull, 0x3ef5db624f4ea1c6ull,
         0xd83ad7b1bd061d56ull, 0xe0a0ff6ff77e9bdfull, 0xe0a0ff6ff77e9bdfull, 0x7e1ec5321357e651ull,
         0x7e1ec5321357e651ull, 0x613e68b5d764eba5ull, 0x613e68b5d764eba5ull, 0xaf9a277ad06362ffull,
         0x17dd88b044d34dfbull, 0x00000000ffff8003ull, 0x00000000ffff8003ull},
        {0x00a2d8fbfe99b08dull, 0x04be24cd79f2f825ull, 0x672877280d089126ull, 0xffa08c2fc5876bceull,
         0xf4626b9835445968ull, 0x672877280d089126ull, 0x672877280d089126ull, 0x41e0fa05f97d7e76ull,
         0x41e0fa05f97d7e76ull, 0x248a23cf95389456ull, 0x248a23cf95389456ull, 0x41e0fa05f97d7e76ull,
         0x47f3fedfd2251c6dull, 0x674a7f6dd89dbd90ull, 0xe88bbdd463ca796full},
        {0x0c38b1d73ccaeae6ull, 0x8bd47c031bbaaba1ull, 0x066e52aad6c76b98ull, 0x0ba5baaf90f299bfull,
         0xcc5de45c5f43dc17ull, 0x066e52aad6c76b98ull, 0x066e52aad6c76b98ull, 0x0504edafbcdc6e5dull,
         0x0504edafbcdc6e5dull, 0x8fa94f8f557a2193ull, 0x8fa94f8f557a2193ull, 0x0504edafbcdc6e5dull,
         0xbde3a619ddce73ddull, 0xb8145162eb740b40ull, 0x52805908d65f015bull},
        {0x6deaf337ff52786aull, 0x4c790fea3d2e01b0ull, 0x57736cde8c025c31ull, 0x956a6c6c64cb6036ull,
         0xec3060c8d8712c04ull, 0x57736cde8c025c31ull, 0x57736cde8c025c31ull, 0x7851edb0b420d596ull,
         0x7851edb0b420d596ull, 0x7851edb0b420d596ull, 0x7851edb0b420d596ull, 0x7851edb0b420d596ull,
         0xf52cd5b8134bb531ull, 0x00000000ffff8003ull, 0x00000000ffff8003ull},
    };
    // clang-format on
    const std::vector<Case> cases = Cases();
    // Collects the results in the source form of the table, ready to paste over it.
    std::string table;
    for (size_t p = 0; p < std::size(pages); ++p) {
        ImagePtr page(::Page(pages[p].type, pages[p].w, pages[p].h, pages[p].flags));
        table += "        {";
        for (size_t i = 0; i < cases.size(); ++i) {
            IL_IMAGE out = nullptr;
            const int rc = cases[i].run(page.get(), &out);
            ImagePtr keep(out);
            // A failing case pins its return code instead of a hash. Going through uint32_t first
            // keeps the upper half zero: -32765 becomes 0x00000000ffff8003.
            const uint64_t got = rc == 0 && out ? Hash(out) : uint64_t(uint32_t(rc));
            char buf[32];
            std::snprintf(buf, sizeof buf, "0x%016llxull, ", static_cast<unsigned long long>(got));
            table += buf;
            // A case without a pinned figure is still run and added to the printout; the size
            // check at the end then reports it.
            if (i < want[p].size()) {
                EXPECT_EQ(got, want[p][i]) << cases[i].name << " case " << i << " page " << p;
            }
        }
        table += "},\n";
        // The cases of a page share one input, so a filter writing into it would spoil the later
        // ones. The generator is deterministic, so a second build shows what the input was.
        ImagePtr again(::Page(pages[p].type, pages[p].w, pages[p].h, pages[p].flags));
        ASSERT_TRUE(SamePixels(page.get(), again.get())) << "input changed";
    }
    // Printed before the size check, whose failure would end the test without the new figures.
    if (std::getenv("PIN_PRINT")) std::printf("%s", table.c_str());
    for (const auto &w : want) ASSERT_EQ(w.size(), cases.size());
}

// Sobel edges against the kernel sums written out, every width to 70 (vector
// tails), both modes, gray and colour input.
TEST(PinnedOutputs, SobelAgreesWithTheKernelSums) {
    IL_KERNEL kx, ky;
    for (int mode : {1, 2}) {
        ASSERT_EQ(IL_InitSobelKernels(&kx, &ky, mode), 0);
        // Mode 1 is a 3x3 kernel with divisor 8, mode 2 a 5x5 with divisor 16; L is the reach on
        // each side.
        const int L = mode, n = 2 * L + 1, div = mode == 1 ? 8 : 16;
        for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24})
            for (uint32_t w = 1; w <= 70; w += (w < 40 ? 1 : 7)) {
                // Widths go 1 to 40 in ones, then 47, 54, 61 and 68. Heights vary from 2 to 10, so
                // some images are too low for a single full window.
                const uint32_t h = 2 + w % 9;
                ImagePtr img(IL_CreateImage(type, nullptr, w, 0, h, 300, 300, 0, 0));
                const int ch = type == IL_TYPE_RGB24 ? 3 : 1;
                // x counts samples, not pixels. Runs of noise alternate with runs of 0 and 255,
                // which bring in the steepest steps.
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < w * uint32_t(ch); ++x)
                        IL_Row(img.get(), y)[x] = uint8_t((x / 5 + y) % 3 ? Noise(x, y, 1) : 255 * (x % 2));
                IL_IMAGE raw = nullptr, graw = nullptr;
                ASSERT_EQ(IL_SobelEdges(img.get(), &raw, mode), 0);
                ImagePtr out(raw);
                // The reference sums are taken on a gray image, so colour input must give the
                // edges of its own gray conversion.
                if (type == IL_TYPE_GRAY8) {
                    graw = IL_CopyRect(img.get(), nullptr, 0, nullptr, nullptr);
                } else {
                    ASSERT_EQ(IL_ConvertToGray(img.get(), &graw, 8), 0);
                }
                ImagePtr gray(graw);
                int bad = 0;
                for (int y = 0; y < int(h); ++y)
                    for (int x = 0; x < int(w); ++x) {
                        // Stays 0 where the kernel does not fit: at mode 2 and width 4 no x meets
                        // both bounds, so the whole output must be 0.
                        int want = 0;
                        if (y >= L && y < int(h) - L && x >= L && x < int(w) - L) {
                            int gx = 0, gy = 0;
                            for (int r = 0; r < n; ++r)
                                for (int c = 0; c < n; ++c) {
                                    const int v = IL_Row(gray.get(), uint32_t(y - L + r))[x - L + c];
                                    // Coefficients are stored 5 to a row for both sizes; the 3x3
                                    // kernel sits at 0-2, 5-7 and 10-12.
                                    gx += kx.coeff[5 * r + c] * v, gy += ky.coeff[5 * r + c] * v;
                                }
                            want = std::min(255, (std::abs(gx) + std::abs(gy)) / div);
                        }
                        bad += IL_Row(out.get(), uint32_t(y))[x] != want;
                    }
                EXPECT_EQ(bad, 0) << "mode " << mode << " type " << type << " width " << w;
            }
    }
}

// The median against its definition: per channel the median of the window
// shrunk to the image at the borders, pixels without a window on one side
// kept; 8 and 16-bit samples, gray and colour, widths round the vector roads.
TEST(PinnedOutputs, MedianAgreesWithTheWindowDefinition) {
    for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24, IL_TYPE_GRAY16, IL_TYPE_RGB48})
        for (uint32_t w : {1u, 4u, 37u, 70u})
            for (int r : {1, 2, 3}) {
                const uint32_t h = 6 + w % 5;
                const int ch = type == IL_TYPE_RGB24 || type == IL_TYPE_RGB48 ? 3 : 1;
                const bool wide = type == IL_TYPE_GRAY16 || type == IL_TYPE_RGB48;
                ImagePtr img(IL_CreateImage(type, nullptr, w, 0, h, 300, 300, IL_FLAG_PAD4, 0));
                auto at = [&](IL_IMAGE i, uint32_t x, uint32_t y, int k) -> uint32_t {
                    const uint8_t *row = IL_Row(i, y);
                    if (!wide) return row[x * uint32_t(ch) + uint32_t(k)];
                    uint16_t v;
                    // Copied bytewise, so the row needs no 16-bit alignment.
                    std::memcpy(&v, row + 2 * (x * uint32_t(ch) + uint32_t(k)), 2);
                    return v;
                };
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t i = 0; i < w * uint32_t(ch); ++i) {
                        // Times 257 spreads a byte over the full 16-bit range: 200 becomes 51400
                        // and 255 becomes 65535.
                        const uint32_t v = Noise(i, y, 5) * (wide ? 257u : 1u);
                        if (wide) std::memcpy(IL_Row(img.get(), y) + 2 * i, &v, 2);
                        else IL_Row(img.get(), y)[i] = uint8_t(v);
                    }
                IL_IMAGE raw = nullptr;
                ASSERT_EQ(IL_MedianFilter(img.get(), &raw, r, nullptr), 0);
                ImagePtr out(raw);
                int bad = 0;
                for (int y = 0; y < int(h); ++y)
                    for (int x = 0; x < int(w); ++x) {
                        // The window shrinks evenly on both sides and stays centred: radius 3 at x
                        // = 1 of width 37 gives hx = 1, three columns.
                        const int hx = std::min({r, x, int(w) - 1 - x}), hy = std::min({r, y, int(h) - 1 - y});
                        for (int k = 0; k < ch; ++k) {
                            uint32_t want = at(img.get(), uint32_t(x), uint32_t(y), k);
                            // In the outermost rows and columns one half-size is 0 and the input
                            // sample is expected back; at width 1 that is the whole image.
                            if (hx > 0 && hy > 0) {
                                std::vector<uint32_t> win;
                                for (int j = y - hy; j <= y + hy; ++j)
                                    for (int i = x - hx; i <= x + hx; ++i)
                                        win.push_back(at(img.get(), uint32_t(i), uint32_t(j), k));
                                // Both sides are odd, so the count is odd and the middle element
                                // is the exact median: 3 by 5 gives 15 samples, index 7.
                                std::nth_element(win.begin(), win.begin() + long(win.size() / 2), win.end());
                                want = win[win.size() / 2];
                            }
                            bad += at(out.get(), uint32_t(x), uint32_t(y), k) != want;
                        }
                    }
                EXPECT_EQ(bad, 0) << "type " << type << " width " << w << " radius " << r;
            }
}
