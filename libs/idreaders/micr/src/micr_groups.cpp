// The code line cut into groups at its symbols, and the layout check.
#include <algorithm>

#include "micr_reader.h"

namespace micr {
namespace {

// Drops every edge closer to the last kept one than the table allows.
void applySpacing(std::vector<int32_t>& edges, const std::vector<float>& table) {
    size_t k = 0, j = 1;
    while (j < edges.size()) {
        if (k < table.size() && float(edges[j] - edges[k]) > table[k]) {
            ++k, ++j;
        } else {
            edges.erase(edges.begin() + long(j));
        }
    }
}

std::vector<MicrGlyph> groupBetween(const MicrReader& r, int32_t a, int32_t b) {
    std::vector<MicrGlyph> g;
    for (const MicrGlyph& c : r.lineGlyphs)
        if (c.left > a && c.right < b) g.push_back(c);
    return g;
}

}  // namespace

void makeGroups(MicrReader& r) {
    r.edges.clear();
    r.groups.clear();
    // Marks and characters in order of their left edges, each item once.
    struct Item {
        int32_t left, right;
        bool mark;
    };
    std::vector<Item> merged;
    for (const MicrGlyph& m : r.marks) merged.push_back({m.left, m.right, true});
    for (const MicrGlyph& c : r.lineGlyphs) merged.push_back({c.left, c.right, false});
    std::stable_sort(merged.begin(), merged.end(), [](const Item& a, const Item& b) {
        return a.left != b.left ? a.left < b.left : (a.mark && !b.mark);
    });
    for (size_t i = 1; i < merged.size(); ++i) {
        const Item &a = merged[i - 1], &b = merged[i];
        if (a.mark && !b.mark) r.edges.push_back(a.right + 2);
        if (!a.mark && b.mark) r.edges.push_back(b.left - 2);
    }
    const float g = float(fractionOf(r.height, 0.04f));
    const size_t n = r.edges.size();
    if (n > 10) return;  // no layout has more than five groups
    if (n == 5) {
        applySpacing(r.edges, {6 * g, g, float(roundf32(7.5f * g)), float(roundf32(0.5f * g))});
        for (size_t k = 0; k < r.edges.size(); k += 2) {
            const int32_t end = k + 1 < r.edges.size() ? r.edges[k + 1] : r.edges[k] + int32_t(2 * g);
            r.groups.push_back(groupBetween(r, r.edges[k], end));
        }
    } else if (n == 6 || (n == 8 && float(r.edges.back()) > 0.8f * float(r.width))) {
        applySpacing(r.edges, {6 * g, g, float(roundf32(7.5f * g)), 2 * g, float(roundf32(7.5f * g)),
                               float(roundf32(6.5f * g)), 8 * g});
        for (size_t k = 0; k + 1 < r.edges.size() && k < 8; k += 2) {
            r.groups.push_back(groupBetween(r, r.edges[k], r.edges[k + 1]));
            if (r.groups.size() == 2) r.groups.emplace_back();
        }
    } else if (n > 7) {
        applySpacing(r.edges, {6 * g, g, float(roundf32(7.5f * g)), float(roundf32(0.5f * g)), 2 * g,
                               float(roundf32(0.5f * g)), float(roundf32(7.5f * g)), float(roundf32(6.5f * g)), 8 * g});
        for (size_t k = 0; k + 1 < r.edges.size(); k += 2) r.groups.push_back(groupBetween(r, r.edges[k], r.edges[k + 1]));
    }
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
