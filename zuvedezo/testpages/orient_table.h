/* The accuracy table of the orientation methods over generated pages: per
 * method and kind, pages right, wrong, undecided, and upright pages turned.
 * Each method is a callable giving the rotation it applied to a page (0, 90,
 * 180, 270), or -1 when it gave none. */
#ifndef ZUVEDEZO_ORIENT_TABLE_H
#define ZUVEDEZO_ORIENT_TABLE_H

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "orient_pages.h"

namespace orientpages {

struct Case {
    Kind kind;
    size_t font;
    double points;
    int dpi;
    int quarters;  // clockwise turns of the upright page
    uint32_t seed;
};

struct Method {
    std::string name;
    std::function<int(const Page &)> run;
};

struct Tally {
    int pages = 0, right = 0, wrong = 0, undecided = 0, uprightTurned = 0;
};

// Every case of the full table (fonts, 10-12 pt, 200 and 300 dpi, turns, kinds),
// or every `step`-th of them from `first`.
inline std::vector<Case> TableCases(size_t step = 1, size_t first = 0) {
    std::vector<Case> all;
    uint32_t seed = 1;
    for (Kind k : kKinds)
        for (size_t f = 0; f < Fonts().size(); ++f)
            for (double pt : {10.0, 11.0, 12.0})
                for (int dpi : {200, 300})
                    for (int q = 0; q < 4; ++q) all.push_back({k, f, pt, dpi, q, seed++});
    std::vector<Case> picked;
    for (size_t i = first; i < all.size(); i += step) picked.push_back(all[i]);
    return picked;
}

// Runs every method on every case; `tally[method][kind]`.
inline std::map<std::string, std::map<std::string, Tally>> RunTable(const std::vector<Case> &cases,
                                                                    const std::vector<Method> &methods,
                                                                    bool verbose = false) {
    std::map<std::string, std::map<std::string, Tally>> t;
    for (const Case &c : cases) {
        const Page page = Turn(Make(c.kind, c.font, c.points, c.dpi, c.seed), c.quarters);
        const int want = (4 - c.quarters) % 4 * 90;
        for (const Method &m : methods) {
            const int got = m.run(page);
            Tally &x = t[m.name][KindName(c.kind)];
            ++x.pages;
            if (c.kind == Kind::Blank || got < 0) ++x.undecided;
            else if (got == want) ++x.right;
            else ++x.wrong;
            if (c.quarters == 0 && got > 0) ++x.uprightTurned;
            if (verbose)
                std::printf("%-8s %-17s %4.1f pt %d dpi turned %3d  %-14s -> %4d\n", KindName(c.kind),
                            Fonts()[c.font].name, c.points, c.dpi, c.quarters * 90, m.name.c_str(), got);
        }
    }
    return t;
}

inline void PrintTable(const std::map<std::string, std::map<std::string, Tally>> &t) {
    std::printf("%-16s %-8s %6s %6s %6s %10s %8s\n", "method", "kind", "right", "wrong", "undec", "upr.turned",
                "pages");
    for (const auto &m : t)
        for (const auto &k : m.second)
            std::printf("%-16s %-8s %6d %6d %6d %10d %8d\n", m.first.c_str(), k.first.c_str(), k.second.right,
                        k.second.wrong, k.second.undecided, k.second.uprightTurned, k.second.pages);
}

// Share of text pages (every kind but blank) a method got right.
inline double TextShare(const std::map<std::string, Tally> &byKind) {
    int right = 0, pages = 0;
    for (const auto &k : byKind)
        if (k.first != "blank") right += k.second.right, pages += k.second.pages;
    return pages ? double(right) / pages : 1.0;
}

}  // namespace orientpages

#endif
