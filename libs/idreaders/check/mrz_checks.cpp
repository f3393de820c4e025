// Field classes and check digits of the zone layouts, and the correction of a
// read zone by them.
#include "idreaders/mrz_checks.h"

#include <algorithm>
#include <cstring>

namespace idcheck {
namespace {

enum Cls : unsigned char { D, L, AN, DF };  // digits; letters or filler; anything; digit or filler

struct Span {
    int from, to;  // [from, to)
    Cls cls;
};

struct Check {
    std::vector<Span> spans;  // the characters the digit covers, in order
    int at;
    bool fillerDigit;  // '<' stands for an all-filler field
};

struct Spec {
    std::vector<Span> fields;  // every position of the zone, by class
    std::vector<Check> checks;  // field checks first, the composite (if any) last
    bool composite;
};

// Positions 44.. of a 2 x 44 zone; passports add a personal-number check and a composite.
Spec Td3(bool passport) {
    Spec s;
    s.fields = {{0, 44, L}, {44, 53, AN}, {53, 54, D}, {54, 57, L}, {57, 63, D}, {63, 64, D}, {64, 65, L},
                {65, 71, D}, {71, 72, D}};
    s.checks = {{{{44, 53, AN}}, 53, false}, {{{57, 63, D}}, 63, false}, {{{65, 71, D}}, 71, false}};
    if (passport) {
        s.fields.insert(s.fields.end(), {{72, 86, AN}, {86, 87, DF}, {87, 88, D}});
        s.checks.push_back({{{72, 86, AN}}, 86, true});
        s.checks.push_back({{{44, 54, AN}, {57, 64, D}, {65, 87, AN}}, 87, false});
    } else {
        s.fields.push_back({72, 88, AN});
    }
    s.composite = passport;
    return s;
}

Spec Td2(bool card) {
    Spec s;
    s.fields = {{0, 36, L}, {36, 45, AN}, {45, 46, D}, {46, 49, L}, {49, 55, D}, {55, 56, D}, {56, 57, L},
                {57, 63, D}, {63, 64, D}};
    s.checks = {{{{36, 45, AN}}, 45, false}, {{{49, 55, D}}, 55, false}, {{{57, 63, D}}, 63, false}};
    if (card) {
        s.fields.insert(s.fields.end(), {{64, 71, AN}, {71, 72, D}});
        s.checks.push_back({{{36, 46, AN}, {49, 56, D}, {57, 71, AN}}, 71, false});
    } else {
        s.fields.push_back({64, 72, AN});
    }
    s.composite = card;
    return s;
}

Spec Td1() {
    Spec s;
    s.fields = {{0, 5, L},    {5, 14, AN},  {14, 15, D},  {15, 30, AN}, {30, 36, D}, {36, 37, D},
                {37, 38, L},  {38, 44, D},  {44, 45, D},  {45, 48, L},  {48, 59, AN}, {59, 60, D}, {60, 90, L}};
    s.checks = {{{{5, 14, AN}}, 14, false},
                {{{30, 36, D}}, 36, false},
                {{{38, 44, D}}, 44, false},
                {{{5, 30, AN}, {30, 37, D}, {38, 45, D}, {48, 59, AN}}, 59, false}};
    s.composite = true;
    return s;
}

// The French card: number of 12 after the first line, given names, birth, sex;
// the last digit covers both lines.
Spec French() {
    Spec s;
    s.fields = {{0, 30, L},  {30, 36, AN}, {36, 40, D},  {40, 43, AN}, {43, 48, D}, {48, 49, D},
                {49, 63, L}, {63, 69, D},  {69, 70, D},  {70, 71, L},  {71, 72, D}};
    s.checks = {{{{36, 48, AN}}, 48, false}, {{{63, 69, D}}, 69, false}, {{{0, 36, AN}, {36, 71, AN}}, 71, false}};
    s.composite = true;
    return s;
}

const Spec* SpecOf(MrzLayout l) {
    static const Spec passport = Td3(true), visaA = Td3(false), card3 = Td1(), card2 = Td2(true), visaB = Td2(false),
                      french = French();
    switch (l) {
    case MrzLayout::Passport: return &passport;
    case MrzLayout::VisaA: return &visaA;
    case MrzLayout::Card3: return &card3;
    case MrzLayout::Card2: return &card2;
    case MrzLayout::VisaB: return &visaB;
    case MrzLayout::FrenchCard: return &french;
    default: return nullptr;
    }
}

int Value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return c == '<' ? 0 : -1;
}

bool Fits(char c, Cls cls) {
    const bool digit = c >= '0' && c <= '9', letter = (c >= 'A' && c <= 'Z') || c == '<';
    switch (cls) {
    case D: return digit;
    case L: return letter;
    case AN: return digit || letter;
    case DF: return digit || c == '<';
    }
    return false;
}

// The look-alikes a class cannot tell from the other side of the pair.
char Partner(char c) {
    static const char kPairs[] = "O0I1B8S5Z2";
    for (int i = 0; i < 10; ++i)
        if (kPairs[i] == c) return kPairs[i ^ 1];
    return 0;
}

MrzLayout LayoutOf(size_t n, char c0, char c1, const char* state) {
    if (n == 88) return c0 == 'P' || (c0 == 'C' && c1 == 'I') ? MrzLayout::Passport : c0 == 'V' ? MrzLayout::VisaA : MrzLayout::Unknown;
    const bool card = c0 == 'A' || c0 == 'C' || c0 == 'I';
    if (n == 90) return card ? MrzLayout::Card3 : MrzLayout::Unknown;
    if (n == 72) {
        if (c0 == 'I' && c1 == 'D' && std::memcmp(state, "FRA", 3) == 0) return MrzLayout::FrenchCard;
        return c0 == 'V' ? MrzLayout::VisaB : card ? MrzLayout::Card2 : MrzLayout::Unknown;
    }
    return n == 30 ? MrzLayout::Line30 : MrzLayout::Unknown;
}

std::vector<Cls> Classes(const Spec& s, size_t n) {
    std::vector<Cls> cls(n, AN);
    for (const Span& f : s.fields)
        for (int p = f.from; p < f.to; ++p) cls[size_t(p)] = f.cls;
    return cls;
}

bool Holds(const Check& c, const std::string& z) {
    if (c.fillerDigit && z[size_t(c.at)] == '<') {
        for (const Span& s : c.spans)
            for (int p = s.from; p < s.to; ++p)
                if (z[size_t(p)] != '<') return false;
        return true;
    }
    int sum = 0, k = 0;
    static const int kWeights[3] = {7, 3, 1};
    for (const Span& s : c.spans)
        for (int p = s.from; p < s.to; ++p, ++k) {
            const int v = Value(z[size_t(p)]);
            if (v < 0) return false;
            sum += v * kWeights[k % 3];
        }
    return z[size_t(c.at)] == char('0' + sum % 10);
}

// Ways of filling the free positions of one check; each position keeps its
// first choice, except those listed in `vary`, which may take any choice, and
// at most `extra` other positions, which may take their alternatives.
struct Search {
    const Check& check;
    std::string& zone;
    const std::vector<std::vector<char>>& choices;
    const std::vector<int>& vary;
    const std::vector<int>& others;
    int found = 0;
    long budget = 50000;
    std::string hit;

    void run(size_t i, int extra) {
        if (found > 1 || --budget < 0) return;
        if (i == vary.size()) {
            if (Holds(check, zone)) ++found, hit = zone;
            if (extra == 0) return;
            for (int p : others) {
                const char keep = zone[size_t(p)];
                for (size_t c = 1; c < choices[size_t(p)].size() && found <= 1; ++c) {
                    zone[size_t(p)] = choices[size_t(p)][c];
                    if (Holds(check, zone)) ++found, hit = zone;
                }
                zone[size_t(p)] = keep;
            }
            return;
        }
        const int p = vary[i];
        const char keep = zone[size_t(p)];
        for (char c : choices[size_t(p)]) {
            zone[size_t(p)] = c;
            run(i + 1, extra);
        }
        zone[size_t(p)] = keep;
    }
};

}  // namespace

int MrzCheckDigit(const std::string& field) {
    int sum = 0;
    static const int kWeights[3] = {7, 3, 1};
    for (size_t k = 0; k < field.size(); ++k) {
        const int v = Value(field[k]);
        if (v < 0) return -1;
        sum += v * kWeights[k % 3];
    }
    return sum % 10;
}

MrzLayout MrzLayoutOf(const std::string& z) {
    return z.size() < 5 ? MrzLayout::Unknown : LayoutOf(z.size(), z[0], z[1], z.c_str() + 2);
}

const char* MrzLayoutName(MrzLayout l) {
    static const char* const kNames[] = {"unknown", "TD3", "visa A", "TD1", "TD2", "visa B", "French card", "1x30"};
    return kNames[int(l)];
}

bool MrzZoneHolds(const std::string& z) {
    const Spec* s = SpecOf(MrzLayoutOf(z));
    if (!s) return false;
    const std::vector<Cls> cls = Classes(*s, z.size());
    for (size_t p = 0; p < z.size(); ++p)
        if (!Fits(z[p], cls[p])) return false;
    return std::all_of(s->checks.begin(), s->checks.end(), [&](const Check& c) { return Holds(c, z); });
}

MrzCorrection MrzCorrect(const std::vector<MrzPosition>& read) {
    MrzCorrection out;
    const size_t n = read.size();
    std::string raw(n, '*');
    for (size_t p = 0; p < n; ++p)
        if (read[p].scores[0] > 0) raw[p] = read[p].chars[0];

    // Choices per position: the best candidate that fits the class, then those
    // that fit and score near the best one, then the look-alike of the best;
    // where no candidate fits, the look-alike alone.
    auto choicesFor = [&](size_t p, Cls cls) {
        std::vector<char> c;
        for (int i = 0; i < 5; ++i) {
            const char ch = read[p].chars[i];
            if (read[p].scores[i] <= 0 || !Fits(ch, cls) || std::find(c.begin(), c.end(), ch) != c.end()) continue;
            if (c.empty() || read[p].scores[i] * 4 >= read[p].scores[0] * 3) c.push_back(ch);
        }
        const char look = Partner(raw[p]);
        if (look && Fits(look, cls) && std::find(c.begin(), c.end(), look) == c.end()) c.push_back(look);
        return c;
    };
    if (n < 5) return out;
    char head[5];
    for (size_t p = 0; p < 5; ++p) {
        const std::vector<char> c = choicesFor(p, L);
        if (c.empty()) return out;
        head[p] = c[0];
    }
    out.layout = LayoutOf(n, head[0], head[1], head + 2);
    if (out.layout == MrzLayout::Line30) {
        out.verdict = MrzVerdict::Unchecked;
        out.zone = raw;
        return out;
    }
    const Spec* s = SpecOf(out.layout);
    if (!s) return out;
    const std::vector<Cls> cls = Classes(*s, n);
    std::vector<std::vector<char>> choices(n);
    std::string zone(n, '<');
    for (size_t p = 0; p < n; ++p) {
        choices[p] = choicesFor(p, cls[p]);
        if (choices[p].empty()) return out;
        zone[p] = choices[p][0];
    }
    // The field checks first, each over its own positions; the composite then
    // over the positions no field check covers.
    std::vector<bool> covered(n, false);
    for (const Check& c : s->checks) {
        const bool last = s->composite && &c == &s->checks.back();
        std::vector<int> free;
        for (const Span& sp : c.spans)
            for (int p = sp.from; p < sp.to; ++p)
                if (!last || !covered[size_t(p)]) free.push_back(p);
        free.push_back(c.at);
        std::vector<int> vary, others;
        for (int p : free) {
            (zone[size_t(p)] != raw[size_t(p)] && choices[size_t(p)].size() > 1 ? vary : others).push_back(p);
            if (!last) covered[size_t(p)] = true;
        }
        Search plain{c, zone, choices, vary, others};
        plain.run(0, 0);
        // The composite only confirms: a change it alone would choose is a guess.
        if (plain.found == 0 && !last) {
            Search wider{c, zone, choices, vary, others};
            wider.run(0, 1);
            if (wider.found != 1 || wider.budget < 0) return out;
            zone = wider.hit;
        } else {
            if (plain.found != 1 || plain.budget < 0) return out;
            zone = plain.hit;
        }
    }
    // A later check's choice may not undo an earlier one.
    if (!std::all_of(s->checks.begin(), s->checks.end(), [&](const Check& c) { return Holds(c, zone); })) return out;
    out.verdict = zone == raw ? MrzVerdict::Accepted : MrzVerdict::Corrected;
    out.zone = zone;
    return out;
}

}  // namespace idcheck
