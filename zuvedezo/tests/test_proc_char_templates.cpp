// Character templates and black-and-white resampling: a character identical
// to a template scores 1 at every shift the matcher tries, stray ink costs,
// characters of other sizes stay inside their bounds, and printed characters
// (DejaVu Sans drawn by ImageMagick at 10-14 pt, 200 and 300 dpi, in four
// turns) are told apart by orientation as the orientation votes use them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "test_proc_util.h"

namespace {

using Pic = std::vector<std::string>;  // picture rows top-down, 'x' ink

// Block 2 of template 0, in stored row order (bottom row first).
const Pic kBlock2 = {
    ".....xxxx......", "..xxxxxxxxx....", ".xxxxxxxxxxxx..", "xxxx......xxx..", "xxx........xxx.",
    "xxx........xx..", "xxx............", "xxxx...........", ".xxx...........", "..xxxx.........",
    "...xxxx........", "....xxxxx......", "......xxxx.....", ".......xxxx....", ".........xxx...",
    "..........xxx..", "xxxxxxxxxxxxxx.", "xxxxxxxxxxxxxx.",
};

Pic FlipRows(Pic p) {
    std::reverse(p.begin(), p.end());
    return p;
}

Pic Clockwise(const Pic &p) {
    const size_t h = p.size(), w = p[0].size();
    Pic out(w, std::string(h, '.'));
    for (size_t r = 0; r < h; ++r)
        for (size_t c = 0; c < w; ++c) out[c][h - 1 - r] = p[r][c];
    return out;
}

Pic Turn(const Pic &p, int quarters) {
    Pic out = p;
    for (int i = 0; i < (quarters % 4 + 4) % 4; ++i) out = Clockwise(out);
    return out;
}

// The character upright, and the stored block the matcher takes for a turn:
// turned clockwise by `quarters`, rows bottom-up.
Pic UprightTwo() { return Turn(FlipRows(kBlock2), 2); }
Pic StoredTurn(const Pic &upright, int quarters) { return FlipRows(Turn(upright, quarters)); }

int FlagsOf(int quarters) {
    static const int k[4] = {0, 4, 8, 2};  // upright, clockwise, half turn, anticlockwise
    return k[quarters % 4];
}

// Stored rows written as they stand, moved by (dx, dy) inside a w x h image.
ImagePtr FromStored(const Pic &p, uint32_t w, uint32_t h, int dx = 0, int dy = 0) {
    ImagePtr img = NewImg(IL_TYPE_GRAY8, w, h);
    FillGray(img.get(), 255);
    for (size_t r = 0; r < p.size(); ++r)
        for (size_t c = 0; c < p[r].size(); ++c)
            if (p[r][c] == 'x') IL_Row(img.get(), uint32_t(int(r) + dy))[int(c) + dx] = 0;
    return img;
}

struct Scores {
    int rc;
    IL_CHAR_MATCH m[7];
    float Of(int index) const {
        for (const IL_CHAR_MATCH &e : m)
            if (e.index == index) return e.score;
        return -1;
    }
};

Scores Match(IL_IMAGE img, int flags) {
    Scores s{};
    s.rc = IL_MatchCharTemplates(img, s.m, flags);
    return s;
}

void ExpectRecord(const Scores &s) {
    bool seen[7] = {};
    for (int i = 0; i < 7; ++i) {
        ASSERT_GE(s.m[i].index, 0);
        ASSERT_LT(s.m[i].index, 7);
        EXPECT_FALSE(seen[s.m[i].index]) << "index twice: " << s.m[i].index;
        seen[s.m[i].index] = true;
        EXPECT_GE(s.m[i].score, 0.0f);
        EXPECT_LE(s.m[i].score, 1.0f);
        if (i) {
            EXPECT_LE(s.m[i].score, s.m[i - 1].score) << "entry " << i;
        }
    }
}

}  // namespace

TEST(CharTemplates, TheTemplateItselfScoresOneAtEveryShift) {
    const Pic up = UprightTwo();
    for (int q = 0; q < 4; ++q) {
        const Pic block = StoredTurn(up, q);
        const uint32_t w = uint32_t(block[0].size()), h = uint32_t(block.size());
        const bool turned = q % 2 == 1;  // shifted by rows, else by columns
        SCOPED_TRACE("flags " + std::to_string(FlagsOf(q)));
        ImagePtr same = FromStored(block, w, h);
        const Scores s = Match(same.get(), FlagsOf(q));
        ASSERT_EQ(s.rc, 0);
        ExpectRecord(s);
        EXPECT_EQ(s.m[0].index, 0);
        EXPECT_EQ(s.m[0].score, 1.0f);
        // Moved by two columns or rows inside a larger image, its ink all kept.
        ImagePtr moved = FromStored(block, w + (turned ? 0 : 2), h + (turned ? 2 : 0), turned ? 0 : 2, turned ? 2 : 0);
        const Scores t = Match(moved.get(), FlagsOf(q));
        ASSERT_EQ(t.rc, 0);
        EXPECT_EQ(t.Of(0), 1.0f);
        EXPECT_EQ(t.m[0].index, 0);
        // One isolated ink pixel away from every template stroke costs.
        ImagePtr stray = FromStored(block, w, h);
        int sx = -1, sy = -1;
        for (uint32_t y = 0; y < h && sx < 0; ++y)
            for (uint32_t x = 0; x < w && sx < 0; ++x) {
                bool clear = true;
                for (int v = -3; v <= 3; ++v)
                    for (int u = -3; u <= 3; ++u) {
                        const int yy = int(y) + v, xx = int(x) + u;
                        if (yy >= 0 && xx >= 0 && yy < int(h) && xx < int(w) && block[yy][xx] == 'x') clear = false;
                    }
                if (clear) sx = int(x), sy = int(y);
            }
        ASSERT_GE(sx, 0);
        IL_Row(stray.get(), uint32_t(sy))[sx] = 0;
        const Scores u = Match(stray.get(), FlagsOf(q));
        ASSERT_EQ(u.rc, 0);
        ExpectRecord(u);
        EXPECT_LT(u.Of(0), 1.0f);
        EXPECT_GT(u.Of(0), 0.9f);
    }
}

TEST(CharTemplates, ImagesOfOtherSizesStayInsideTheirBounds) {
    // The same character at the top left of images on both sides of the
    // fast path's limit (32 x 64) is scored alike; small and odd sizes, blank
    // or full, give scores within 0..1.
    const Pic block = StoredTurn(UprightTwo(), 0);
    ImagePtr small = FromStored(block, 15, 18);
    ImagePtr large = FromStored(block, 32, 64);
    for (uint32_t w : {33u, 40u})
        for (int flags : {0, 2, 4, 8}) {
            ImagePtr larger = FromStored(block, w, 70);
            const Scores a = Match(large.get(), flags), b = Match(larger.get(), flags);
            ASSERT_EQ(a.rc, 0);
            ASSERT_EQ(b.rc, 0);
            for (int t = 0; t < 7; ++t) EXPECT_FLOAT_EQ(a.Of(t), b.Of(t)) << "template " << t << " flags " << flags;
        }
    const struct {
        uint32_t w, h;
        uint8_t v;
    } sizes[] = {{1, 1, 0}, {3, 40, 0}, {33, 5, 0}, {5, 33, 255}, {120, 90, 0}, {32, 64, 0}, {33, 65, 0}};
    for (const auto &sz : sizes)
        for (int flags : {0, 2, 4, 8}) {
            ImagePtr img = NewImg(IL_TYPE_GRAY8, sz.w, sz.h);
            FillGray(img.get(), sz.v);
            const Scores s = Match(img.get(), flags);
            ASSERT_EQ(s.rc, 0) << sz.w << "x" << sz.h;
            ExpectRecord(s);
        }
    IL_CHAR_MATCH m[7];
    ImagePtr colour = NewImg(IL_TYPE_RGB24, 15, 18);
    EXPECT_EQ(IL_MatchCharTemplates(colour.get(), m, 0), -32765);
    EXPECT_EQ(IL_MatchCharTemplates(small.get(), nullptr, 0), -32765);
}

TEST(CharTemplates, ResizeBinaryThresholdsGrayOnly) {
    // A smooth gray ramp and a colour ramp resampled to an odd size.
    ImagePtr gray = NewImg(IL_TYPE_GRAY8, 61, 47);
    ImagePtr colour = NewImg(IL_TYPE_RGB24, 61, 47);
    for (uint32_t y = 0; y < 47; ++y)
        for (uint32_t x = 0; x < 61; ++x) {
            Px(gray.get(), x, y) = uint8_t((x * 4 + y) & 0xFF);
            for (int k = 0; k < 3; ++k) Px(colour.get(), x, y, k) = uint8_t((x * (3 + k) + y * 2) & 0xFF);
        }
    ImagePtr plainGray(IL_Resize(gray.get(), 23, 17, 0, nullptr, nullptr));
    ImagePtr plainColour(IL_Resize(colour.get(), 23, 17, 0, nullptr, nullptr));
    ASSERT_TRUE(plainGray && plainColour);
    IL_IMAGE g = nullptr, c = nullptr, k0 = nullptr;
    ASSERT_EQ(IL_ResizeBinary(gray.get(), &g, 3, 17, 23), 0);
    ASSERT_EQ(IL_ResizeBinary(colour.get(), &c, 3, 17, 23), 0);
    ASSERT_EQ(IL_ResizeBinary(gray.get(), &k0, 0, 17, 23), 0);
    ImagePtr bin(g), col(c), kind0(k0);
    ASSERT_EQ(IL_GetWidth(bin.get()), 23u);
    ASSERT_EQ(IL_GetHeight(bin.get()), 17u);
    int blacks = 0, whites = 0;
    for (uint32_t y = 0; y < 17; ++y)
        for (uint32_t x = 0; x < 23; ++x) {
            const uint8_t v = Px(bin.get(), x, y), p = Px(plainGray.get(), x, y);
            ASSERT_TRUE(v == 0 || v == 255) << int(v);
            EXPECT_EQ(v, p > 128 ? 255 : 0) << x << "," << y;
            blacks += v == 0, whites += v == 255;
        }
    EXPECT_GT(blacks, 0);
    EXPECT_GT(whites, 0);
    EXPECT_TRUE(SamePixels(col.get(), plainColour.get()));
    EXPECT_TRUE(SamePixels(kind0.get(), plainGray.get()));

    IL_IMAGE taken = bin.get();
    EXPECT_EQ(IL_ResizeBinary(gray.get(), &taken, 3, 17, 23), -32765);
    EXPECT_EQ(taken, bin.get());
    IL_IMAGE none = nullptr;
    EXPECT_EQ(IL_ResizeBinary(nullptr, &none, 3, 17, 23), -32765);
    EXPECT_EQ(IL_ResizeBinary(gray.get(), nullptr, 3, 17, 23), -32765);
}

namespace {

// A line of characters drawn by ImageMagick in DejaVu Sans, thresholded at
// mid gray: 'x' ink.
Pic Rendered(const std::string &text, int pt, int dpi) {
    const std::string cmd = "convert -density " + std::to_string(dpi) +
                            " -font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf -pointsize " + std::to_string(pt) +
                            " -bordercolor white -border 10 label:'" + text + "' -colorspace gray -depth 8 pgm:-";
    Pic out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    int w = 0, h = 0, maxv = 0;
    char head[3] = {};
    if (std::fscanf(p, "%2s %d %d %d", head, &w, &h, &maxv) == 4 && std::fgetc(p) != EOF && w > 0 && h > 0) {
        std::vector<uint8_t> px(size_t(w) * size_t(h));
        if (std::fread(px.data(), 1, px.size(), p) == px.size())
            for (int y = 0; y < h; ++y) {
                std::string row(size_t(w), '.');
                for (int x = 0; x < w; ++x) row[size_t(x)] = px[size_t(y) * w + x] < 128 ? 'x' : '.';
                out.push_back(row);
            }
    }
    pclose(p);
    return out;
}

// Characters of a line: runs of columns holding ink, each cut to its ink rows.
std::vector<Pic> Characters(const Pic &line) {
    std::vector<Pic> out;
    const size_t w = line.empty() ? 0 : line[0].size();
    size_t x = 0;
    while (x < w) {
        auto inked = [&](size_t c) {
            for (const std::string &r : line)
                if (r[c] == 'x') return true;
            return false;
        };
        if (!inked(x)) {
            ++x;
            continue;
        }
        size_t end = x;
        while (end < w && inked(end)) ++end;
        size_t top = line.size(), bottom = 0;
        for (size_t y = 0; y < line.size(); ++y)
            if (line[y].find('x', x) < end) top = std::min(top, y), bottom = y;
        Pic ch;
        for (size_t y = top; y <= bottom; ++y) ch.push_back(line[y].substr(x, end - x));
        out.push_back(ch);
        x = end;
    }
    return out;
}

// Best score of a character picture against the templates at a flag: stored
// bottom-up, resampled to the flag's size and thresholded, as the votes do.
float BestAt(const Pic &picture, int flags) {
    const Pic stored = FlipRows(picture);
    ImagePtr img = FromStored(stored, uint32_t(stored[0].size()), uint32_t(stored.size()));
    const bool turned = (flags & 6) != 0;
    IL_IMAGE sized = nullptr;
    if (IL_ResizeBinary(img.get(), &sized, 3, turned ? 15 : 18, turned ? 18 : 15) != 0) return -1;
    ImagePtr s(sized);
    IL_CHAR_MATCH m[7];
    return IL_MatchCharTemplates(s.get(), m, flags) == 0 ? m[0].score : -1;
}

}  // namespace

TEST(CharTemplates, PrintedCharactersAreToldApartByTurn) {
    // Every character at 10-14 pt, 200 and 300 dpi, in four turns: above 0.95
    // at the flag of its turn (goal: nine in ten), never at a wrong one.
    const std::string chars = "2trhyfk";
    int cases = 0, right = 0, wrong = 0;
    std::string misses;
    for (int dpi : {200, 300})
        for (int pt = 10; pt <= 14; ++pt) {
            std::string line;
            for (char c : chars) line += std::string(1, c) + "  ";
            const std::vector<Pic> glyphs = Characters(Rendered(line, pt, dpi));
            ASSERT_EQ(glyphs.size(), chars.size()) << pt << " pt " << dpi << " dpi";
            for (size_t g = 0; g < glyphs.size(); ++g)
                for (int q = 0; q < 4; ++q) {
                    const Pic turned = Turn(glyphs[g], q);
                    ++cases;
                    const float at = BestAt(turned, FlagsOf(q));
                    right += at > 0.95f;
                    if (at <= 0.95f)
                        misses += " " + std::string(1, chars[g]) + "/" + std::to_string(pt) + "pt/" +
                                  std::to_string(dpi) + "/" + std::to_string(q * 90) + "=" + std::to_string(at);
                    for (int other = 0; other < 4; ++other)
                        if (other != q && BestAt(turned, FlagsOf(other)) > 0.95f) {
                            ++wrong;
                            ADD_FAILURE() << chars[g] << " " << pt << " pt " << dpi << " dpi turned " << q * 90
                                          << " matches at flags " << FlagsOf(other);
                        }
                }
        }
    std::printf("printed characters: %d cases, %d above 0.95 in their turn, %d in a wrong one;%s\n", cases, right,
                wrong, misses.empty() ? " none missed" : misses.c_str());
    EXPECT_GE(right * 10, cases * 9);
    EXPECT_EQ(wrong, 0);
}
