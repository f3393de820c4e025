// The code line cut into groups at its symbols, and the layout check.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "micr_reader.h"

namespace micr {
namespace {

// A run of ink columns in the code-line rows outside the characters, with the
// rows it inks (short runs of rows, noise, dropped).
struct Piece {
    int32_t left, right, top, bottom;
    bool split;  // two blocks one above the other
};

// The symbol a cluster of pieces draws: transit (a bar, two blocks), on-us
// (two bars, a low block), amount (a short, a tall and a short bar), dash
// (three low bars); 0 for none. Tops and bottoms are shares of the height of
// the characters beside it.
char symbolOf(const std::vector<Piece>& p, float top, float h) {
    auto t = [&](size_t i) { return (float(p[i].top) - top) / h; };
    auto b = [&](size_t i) { return (float(p[i].bottom) - top) / h; };
    if (p.size() == 2) return !p[0].split && p[1].split && t(0) < 0.3f ? 'T' : 0;
    if (p.size() != 3 || p[0].split || p[1].split || p[2].split) return 0;
    if (t(0) < 0.3f && t(1) < 0.3f && t(2) - std::max(t(0), t(1)) > 0.2f) return 'U';
    if (t(0) > 0.36f && t(1) > 0.36f && t(2) > 0.36f) return 'D';
    if ((t(0) - t(1)) + (b(1) - b(0)) > 0.12f && (t(2) - t(1)) + (b(1) - b(2)) > 0.12f && t(1) < 0.3f) return 'A';
    return 0;
}

void fillGaps(const MicrReader& r, std::vector<MicrGlyph>& group, float g);
// A character missing at a group's ends, beside its symbols, gets a gap glyph.
void fillByPitch(const MicrReader& r, std::vector<MicrGlyph>& group, int32_t a, int32_t b, float cell, float pitch);

}  // namespace

void makeGroups(MicrReader& r) {
    r.edges.clear();
    r.groups.clear();
    if (r.lineGlyphs.empty()) return;
    std::vector<int32_t> heights;
    int32_t y0 = r.height, y1 = 0;
    for (const MicrGlyph& g : r.lineGlyphs) heights.push_back(g.boxHeight), y0 = std::min(y0, g.top), y1 = std::max(y1, g.bottom);
    std::sort(heights.begin(), heights.end());
    const float h = float(heights[heights.size() / 2]), cell = h / 15.0f;
    // Characters, in order of their left edges; a glyph too narrow for a digit
    // is a symbol's bar that passed as a character.
    std::vector<const MicrGlyph*> chars;
    for (const MicrGlyph& g : r.lineGlyphs)
        if (float(g.boxWidth) >= 5 * cell) chars.push_back(&g);
    std::sort(chars.begin(), chars.end(), [](const MicrGlyph* a, const MicrGlyph* b) { return a->left < b->left; });
    if (chars.empty()) return;
    y0 = std::max(0, y0 - int32_t(2 * cell)), y1 = std::min(r.height - 1, y1 + int32_t(2 * cell));
    std::vector<uint8_t> covered(size_t(r.width), 0);
    for (const MicrGlyph* g : chars)
        for (int x = std::max(0, g->left - 1); x <= std::min(r.width - 1, g->right + 1); ++x) covered[size_t(x)] = 1;
    const int minInk = std::max(2, int(0.12f * h)), minRows = std::max(2, int(0.12f * h));
    std::vector<int32_t> column(size_t(r.width), 0);
    for (int y = y0; y <= y1; ++y)
        for (int x = 0; x < r.width; ++x) column[size_t(x)] += r.ink[r.at(x, y)] == 1;
    std::vector<Piece> pieces;
    for (int x = 0; x < r.width;) {
        if (covered[size_t(x)] || column[size_t(x)] < minInk) {
            ++x;
            continue;
        }
        int e = x;
        while (e + 1 < r.width && !covered[size_t(e + 1)] && column[size_t(e + 1)] >= minInk) ++e;
        // Rows inked by the run, kept in stretches of at least minRows.
        const int need = std::max(1, (e - x + 1) * 3 / 10);
        std::vector<std::pair<int, int>> stretches;
        for (int y = y0, start = -1; y <= y1 + 1; ++y) {
            int n = 0;
            if (y <= y1)
                for (int xx = x; xx <= e; ++xx) n += r.ink[r.at(xx, y)] == 1;
            if (n >= need && start < 0) start = y;
            if (n < need && start >= 0) {
                if (y - start >= minRows) stretches.push_back({start, y - 1});
                start = -1;
            }
        }
        if (!stretches.empty()) {
            Piece p{x, e, stretches.front().first, stretches.back().second, false};
            for (size_t k = 1; k < stretches.size(); ++k)
                if (float(stretches[k].first - stretches[k - 1].second) > 1.5f * cell) p.split = true;
            pieces.push_back(p);
        }
        x = e + 1;
    }
    // Pieces a little apart with no character between them make a symbol.
    struct Symbol {
        int32_t left, right;
        char kind;
    };
    std::vector<Symbol> symbols;
    size_t c = 0;
    for (size_t i = 0; i < pieces.size();) {
        size_t j = i + 1;
        while (j < pieces.size() && float(pieces[j].left - pieces[j - 1].right - 1) <= 4.5f * cell &&
               float(pieces[j].right - pieces[i].left + 1) <= 15 * cell) {
            bool between = false;
            for (const MicrGlyph* g : chars)
                if (g->left > pieces[j - 1].right && g->right < pieces[j].left) between = true;
            if (between) break;
            ++j;
        }
        const std::vector<Piece> cluster(pieces.begin() + long(i), pieces.begin() + long(j));
        const float span = float(cluster.back().right - cluster.front().left + 1);
        // The nearest character gives the line's top and height here (the line may be skewed).
        while (c + 1 < chars.size() && chars[c + 1]->left < cluster.front().left) ++c;
        const MicrGlyph* near = chars[c];
        if (c + 1 < chars.size() &&
            std::abs(chars[c + 1]->left - cluster.front().left) < std::abs(near->right - cluster.front().left))
            near = chars[c + 1];
        const char kind = span >= 8 * cell && span <= 14 * cell
                              ? symbolOf(cluster, float(near->top), float(near->boxHeight))
                              : 0;
        if (kind) symbols.push_back({cluster.front().left, cluster.back().right, kind});
        i = j;
    }
    for (const Symbol& s : symbols) r.edges.push_back(s.left), r.edges.push_back(s.right);
    // Each run of characters goes to the field its symbols frame: on-us pairs
    // hold the cheque number (before the transit) or the account, transit
    // pairs the routing number, the transit and the dash (or the line's end)
    // the short third group, the dash and an on-us the account, amount pairs
    // the amount. Anything else fits no layout.
    // The pitch: the commonest step between neighbouring characters.
    std::vector<int32_t> steps;
    for (size_t i = 1; i < chars.size(); ++i) {
        const int32_t d = chars[i]->left - chars[i - 1]->left;
        if (float(d) > 12 * cell && float(d) < 20 * cell) steps.push_back(d);
    }
    std::sort(steps.begin(), steps.end());
    const float pitch = steps.empty() ? 16 * cell : float(steps[steps.size() / 2]);
    std::vector<MicrGlyph> fields[5];
    bool set[5] = {}, transitSeen = false;
    auto take = [&](int f, int32_t a, int32_t b) {
        if (set[f]) return false;
        set[f] = true;
        for (const MicrGlyph& g : r.lineGlyphs)
            if (g.left > a && g.right < b && float(g.boxWidth) >= 5 * cell) fields[f].push_back(g);
        fillByPitch(r, fields[f], a, b < r.width ? b : -1, cell, pitch);
        return true;
    };
    for (size_t k = 0; k <= symbols.size(); ++k) {
        const int32_t a = k ? symbols[k - 1].right : -1, b = k < symbols.size() ? symbols[k].left : r.width;
        bool any = false;
        for (const MicrGlyph* g : chars)
            if (g->left > a && g->right < b) any = true;
        const char left = k ? symbols[k - 1].kind : 0, right = k < symbols.size() ? symbols[k].kind : 0;
        if (left == 'T' && k >= 2 && symbols[k - 2].kind == 'T') transitSeen = true;
        if (!any) continue;
        bool ok;
        if (left == 'U' && right == 'U')
            ok = take(transitSeen ? 3 : 0, a, b);
        else if (left == 'T' && right == 'T')
            ok = !transitSeen && take(1, a, b);
        else if (left == 'T' && (right == 'D' || right == 0))
            ok = transitSeen && take(2, a, b);
        else if (left == 'D' && right == 'U')
            ok = take(3, a, b);
        else if (left == 'A' && right == 'A')
            ok = take(4, a, b);
        else
            ok = false;
        if (!ok) return;
    }
    if (fields[0].empty() || fields[1].empty()) return;
    size_t n = 5;
    while (n > 3 && fields[n - 1].empty()) --n;
    for (size_t f = 0; f < n; ++f) r.groups.push_back(std::move(fields[f]));
}

MicrGlyph gapGlyph(const MicrReader& r, int x0, int x1, int y0, int y1) {
    const int w = x1 - x0 + 1, h = y1 - y0 + 1, t = h / 6;
    auto column = [&](int x) {
        int s = 0;
        if (x < 0 || x >= r.width) return 0;
        for (int y = std::max(y0, 0); y <= y1 && y < r.height; ++y) s += r.ink[r.at(x, y)];
        return s;
    };
    int left = -1, right = -1;
    for (int x = x0; x < x0 + w / 2; ++x)
        if (column(x) > t) {
            left = x;
            break;
        }
    for (int x = x1; x > x1 - w / 2; --x)
        if (column(x) > t) {
            right = x;
            break;
        }
    MicrGlyph g;
    const bool found = left > 0 && right > 0;
    g.left = found ? left : x0;
    g.right = found ? right : x1;
    g.boxWidth = found ? right - left + 1 : w;
    g.top = y0, g.bottom = y1, g.boxHeight = h;
    return g;
}

namespace {

void fillGaps(const MicrReader& r, std::vector<MicrGlyph>& group, float g) {
    for (size_t i = 0; i + 1 < group.size() && group.size() < 64; ++i) {
        const MicrGlyph &a = group[i], &b = group[i + 1];
        if (float(b.left - a.right) > g) {
            MicrGlyph gap = gapGlyph(r, a.right + 1, b.left - 1, (a.top + b.top) / 2, (a.bottom + b.bottom) / 2);
            group.insert(group.begin() + long(i) + 1, std::move(gap));
        }
    }
}

void fillByPitch(const MicrReader& r, std::vector<MicrGlyph>& group, int32_t a, int32_t b, float cell, float pitch) {
    if (group.empty()) return;
    // The characters one pitch apart would have stood at x0, x0 + pitch, ...
    auto missing = [&](float span) { return std::max(0, int(std::lround(span / pitch))); };
    std::vector<MicrGlyph> out;
    const int32_t hi = b >= 0 ? b - 1 : r.width - 1;
    auto fill = [&](float x0, int n, const MicrGlyph& near) {
        for (int k = 0; k < n && out.size() < 64; ++k) {
            const float x = x0 + float(k) * pitch;
            out.push_back(gapGlyph(r, std::max(a + 1, int(x - 2 * cell)), std::min(hi, int(x + 10 * cell)), near.top,
                                   near.bottom));
        }
    };
    // A symbol stands two cells before its group and three after a pitch cell.
    fill(float(group.front().left) - pitch * float(missing(float(group.front().left - a) - 2 * cell)),
         missing(float(group.front().left - a) - 2 * cell), group.front());
    for (size_t i = 0; i < group.size(); ++i) {
        if (i) {
            const MicrGlyph& p = group[i - 1];
            fill(float(p.left) + pitch, missing(float(group[i].left - p.left)) - 1, p);
        }
        out.push_back(group[i]);
    }
    if (b >= 0) fill(float(group.back().left) + pitch, missing(float(b - group.back().left) - 3 * cell) - 1, group.back());
    group = std::move(out);
}

}  // namespace

bool checkGroups(MicrReader& r) {
    const size_t n = r.groups.size();
    if (n < 3 || n > 5) return false;
    const float g = float(fractionOf(r.height, 0.04f));
    bool ok;
    auto& g1 = r.groups[0];
    if (g1.size() == 7) {
        ok = true;
    } else if (g1.size() == 1) {
        ok = false;
    } else {
        fillGaps(r, g1, g);
        ok = g1.size() > 6;
    }
    auto& g2 = r.groups[1];
    if (g2.size() == 1) {
        ok = false;
    } else if (g2.size() != 9) {
        fillGaps(r, g2, g);
        if (g2.size() < 9) ok = false;
    }
    auto& g3 = r.groups[2];
    if (g3.size() == 1) {
        ok = false;
    } else if (!g3.empty() && g3.size() != 2) {
        fillGaps(r, g3, g);
        if (g3.size() < 2) ok = false;
    }
    if (n == 5) {
        auto& g5 = r.groups[4];
        if (g5.size() == 1) {
            ok = false;
        } else if (g5.size() != 10) {
            fillGaps(r, g5, g);
            if (g5.size() <= 9) ok = false;
        }
    }
    return ok;
}

}  // namespace micr
