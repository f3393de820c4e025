// Field assembly, the underline cut and the reading loop.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "micr_reader.h"

namespace micr {
namespace {

// Turns the colour planes of a cheque picture into field texts and character boxes, first as given
// and then turned by half. readCheque drives the loop: an attempt finds the characters and groups,
// then assembleFields matches them and looks for the first group's digits again in the printed
// text lines, which confirms the reading and ends the loop. Until then cutUnderline alters the ink
// at most once a pass for the next attempt. The steps share one MicrReader, so their order
// matters. In its boxes, slots 0 to 2 hold prefix letters, and these two tables give each group's
// slots.
const int kFirstSlot[5] = {3, 10, 20, 22, 38};
const int kLastSlot[5] = {9, 21, 21, 37, 47};

void setBox(MicrReader& r, int slot, const MicrGlyph& g) {
    r.boxes[slot][0] = g.left, r.boxes[slot][1] = g.top, r.boxes[slot][2] = g.right, r.boxes[slot][3] = g.bottom;
}

int matchInto(MicrReader& r, MicrGlyph& g, int first, int last) { return matchGlyph(r, g, first, last); }

}  // namespace

void assembleFields(MicrReader& r, bool* confirmed, bool* cleaned) {
    std::memset(r.boxes, 0, sizeof r.boxes);
    std::string digits[7];
    // Code line.
    std::string text;
    r.routingSeconds.clear();
    for (size_t i = 0; i < r.groups.size() && i < 5; ++i) {
        // The third group does not clear text, so group23Text is the routing number, a space and
        // the third group. Nine digits put the space at index 9, where checkRouting demands it.
        if (i == 2)
            text += ' ';
        else
            text.clear();
        auto& group = r.groups[i];
        for (size_t j = 0; j < group.size(); ++j) {
            // An unmatched glyph adds nothing to the text but still uses up its j, so later boxes
            // keep their slots. routingSeconds skips it too and stays aligned with the routing
            // text, index for index.
            if (matchInto(r, group[j], 0, 9) < 0) continue;
            text += group[j].text;
            if (i == 1) r.routingSeconds += group[j].second ? group[j].second : '?';
            if (i == 0 && j < 7) digits[j] = group[j].text;
            const int slot = kFirstSlot[i] + int(j);
            if (slot <= kLastSlot[i]) setBox(r, slot, group[j]);
        }
        if (i == 0) r.group1Text = text;
        if (i == 2) r.group23Text = text;
        if (i == 3) r.group4Text = text;
        if (i == 4) r.group5Text = text;
    }

    // The printed number: the first group's digits from the end of a text line.
    std::vector<MicrGlyph>* numberLine = nullptr;
    std::vector<size_t> found;
    for (auto& line : r.textLines) {
        for (MicrGlyph& g : line) matchInto(r, g, 10, 19);
        found.clear();
        int k = 6;
        // Walks back from the line's end and looks for the seventh digit, then the sixth and so
        // on, passing over glyphs that differ. Only a line holding all seven in order confirms the
        // number.
        for (size_t n = line.size(); n-- > 0 && k >= 0;)
            if (line[n].text == digits[k]) found.push_back(n), --k;
        std::sort(found.begin(), found.end());
        if (found.size() == 7) {
            *confirmed = true;
            numberLine = &line;
            break;
        }
        // Glyphs that are poor as digits are tried as letters before the score filter further down
        // can drop them.
        for (MicrGlyph& g : line)
            if (g.score < 90) matchInto(r, g, 20, 47);
    }

    if (numberLine) {
        r.prefixText.clear();
        std::vector<MicrGlyph> letters;  // the glyph (or half) behind each letter
        auto accept = [&](MicrGlyph g) {
            if (matchGlyph(r, g, 20, 47) < 0 || g.score <= 79) return false;
            r.prefixText += g.text;
            if (r.prefixText.size() <= 3) setBox(r, int(r.prefixText.size()) - 1, g);
            letters.push_back(g);
            return true;
        };
        const int first = int(found.front());
        // At most three glyphs just before the first digit can be prefix letters. found still
        // holds the indexes for numberLine, because the search stopped at that line.
        for (int c = std::max(first - 3, 0); c < first; ++c) {
            MicrGlyph g = (*numberLine)[size_t(c)];
            if (accept(g)) continue;
            // accept works on its own copy, so g still has its unsampled box here. A box 24 wide
            // and 20 high has ratio 1.2 and is tried as two touching letters.
            if (float(g.boxWidth) / float(g.boxHeight) > 1.1f) {
                MicrGlyph a, b;
                if (splitGlyph(r, g, &a, &b)) accept(a), accept(b);
            }
        }
        if (letters.size() > 3) letters.erase(letters.begin(), letters.end() - 3);
        const int32_t q = fractionOf(r.height, 0.028f);
        if (letters.size() == 1) {
            r.prefixText.clear();
        } else if (letters.size() == 2) {
            const MicrGlyph &a = letters[0], &b = letters[1];
            const int gap = b.left - a.right;
            // Two letters stay if both score above 89, or if they stand 1 to q pixels apart with
            // heights at most 5 pixels different.
            if (!(a.score > 89 && b.score > 89) && !(gap > 0 && gap <= q && std::abs(b.boxHeight - a.boxHeight) <= 5))
                r.prefixText.clear();
        } else if (letters.size() == 3) {
            const MicrGlyph &a = letters[0], &b = letters[1], &e = letters[2];
            const float l = float(q) * 0.8f;
            const int d23 = e.left - b.right, d12 = b.left - a.right;
            if (float(d23) > l || d23 < 1 || std::abs(e.boxHeight - b.boxHeight) > 5) {
                r.prefixText.clear();
            } else {
                // Weighs whether the first letter belongs to the other two. With l = 16, gaps d12
                // = 18 and d23 = 10 and equal heights, s23 is 20 and s12 is 0 - 10 + 10 = 0, so
                // the first letter is dropped. With d12 = 11, s12 is 20 and all three stay.
                const int s23 = 10 * (l > float(d23)) + 10 * (std::abs(e.boxHeight - b.boxHeight) <= 2);
                const int s12 = 10 * (l > float(d12)) - 10 * (float(d12) > 1.2f * float(d23)) +
                                10 * (std::abs(b.boxHeight - a.boxHeight) <= 2);
                if (s23 - s12 > 19) r.prefixText = b.text + e.text;
            }
        }
    }

    // readCheque resets cleaned for each pass, so the cut happens once per orientation. Weak
    // glyphs go first so that they do not distort the medians in cutUnderline.
    if (!*confirmed && !*cleaned) {
        for (auto& line : r.textLines)
            line.erase(std::remove_if(line.begin(), line.end(), [](const MicrGlyph& g) { return g.score <= 89; }),
                       line.end());
        cutUnderline(r);
        *cleaned = true;
    }
}

// Estimates each line's character bottom from medians and marks the two rows below it as 2, which
// tests for ink equal to 1 no longer count.
void cutUnderline(MicrReader& r) {
    for (const auto& line : r.textLines) {
        if (line.empty()) continue;
        std::vector<int32_t> tops, widths;
        std::vector<float> ratios;
        for (const MicrGlyph& g : line) {
            tops.push_back(g.top);
            const float ratio = float(g.boxHeight) / float(g.boxWidth);
            // Only boxes with the proportions of a single character supply widths and ratios;
            // joined or broken ones would shift the estimate. Tops come from every glyph.
            if (ratio >= 1.4f && ratio <= 1.75f) ratios.push_back(ratio), widths.push_back(g.boxWidth);
        }
        if (ratios.empty()) continue;
        std::sort(tops.begin(), tops.end());
        std::sort(widths.begin(), widths.end());
        std::sort(ratios.begin(), ratios.end());
        // With a median top of 100, width of 20 and ratio of 1.5, k is 130 and rows 131 and 132
        // are marked.
        const int k = tops[tops.size() / 2] +
                      roundf32(float(widths[widths.size() / 2]) * ratios[ratios.size() / 2]);
        const MicrGlyph& mid = line[line.size() / 2];
        const int x0 = std::max(0, mid.left - r.width / 3), x1 = std::min(r.width - 1, mid.right + r.width / 3);
        for (int y = k + 1; y <= k + 2; ++y) {
            if (y < 0 || y >= r.height) continue;
            for (int x = x0; x <= x1; ++x)
                if (r.ink[r.at(x, y)]) r.ink[r.at(x, y)] = 2;
        }
    }
}

// The weights 3, 7, 1 repeat over nine digits and the sum must divide by 10: 123456780 gives 150
// and passes. group23 changes only when a repair succeeds.
bool checkRouting(std::string& group23, const std::string& seconds) {
    const size_t n = group23.find(' ');
    if (n != 9) return false;
    auto holds = [](const std::string& d) {
        int sum = 0;
        static const int kWeights[3] = {3, 7, 1};
        for (int k = 0; k < 9; ++k) {
            if (d[size_t(k)] < '0' || d[size_t(k)] > '9') return false;
            sum += (d[size_t(k)] - '0') * kWeights[k % 3];
        }
        return sum % 10 == 0;
    };
    if (holds(group23)) return true;
    int found = 0;
    std::string mended;
    // Tries the second-best match at one position at a time. 123456760 gives 136 and fails, but a
    // second choice of 8 at index 7 restores 150. If two positions could each mend it, the right
    // one is unknown and the number is refused.
    for (size_t k = 0; k < 9 && k < seconds.size(); ++k) {
        if (seconds[k] < '0' || seconds[k] > '9') continue;
        std::string t = group23;
        t[k] = seconds[k];
        if (holds(t)) ++found, mended = t;
    }
    if (found != 1) return false;
    group23 = mended;
    return true;
}

bool groupsFitLayout(const MicrTexts& t) {
    // Ten characters are the routing number and its space, so a size of 12 means a third group of
    // two.
    const size_t third = t.group23.size() > 10 ? t.group23.size() - 10 : 0;
    return t.group1.size() == 7 && t.group23.size() >= 10 && (third == 0 || third == 2) && t.group4.size() <= 16 &&
           (t.group5.empty() || t.group5.size() == 10);
}

// The reader must already be created for this picture size, and each plane must hold width times
// height bytes. rotation is written only for a confirmed reading.
MicrTexts readCheque(MicrReader& r, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, int32_t* rotation) {
    loadGlyphs(r);
    const size_t n = size_t(r.width) * size_t(r.height);
    std::copy(p0, p0 + n, r.red.begin());
    std::copy(p1, p1 + n, r.green.begin());
    std::copy(p2, p2 + n, r.blue.begin());
    bool confirmed = false;
    // The group texts of the last assembly with a first group, with their own boxes.
    struct Saved {
        bool any = false;
        std::string group1, group23, group4, group5, seconds;
        int32_t boxes[48][4] = {};
    } saved;
    bool done = false;
    for (int pass = 0; pass < 2 && !done; ++pass) {
        if (pass == 1) halfTurn(r, p0, p1, p2);
        makeGrey(r, 0);
        thresholdBands(r);
        bool cleaned = false;
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt == 2) {
                makeGrey(r, 2);
                thresholdBands(r);
            }
            makeContour(r);
            // A break in any of the checks below gives up the whole pass, not just this attempt.
            findCandidates(r, attempt);
            // Speckle and faint ink lose characters; the symbols and the gap
            // glyphs find their places, so a line with a third missing still goes on.
            if (r.candidates.size() < 12) break;
            findLines(r, attempt);
            if (r.lineGlyphs.size() < 12) break;
            findMarks(r);
            if (r.marks.empty()) break;
            makeGroups(r);
            if (r.groups.empty() || r.groups[0].empty() || !checkGroups(r)) break;
            // assembleFields sets only the texts of groups that exist, so leftovers from an
            // earlier attempt would otherwise survive.
            r.prefixText.clear(), r.group1Text.clear(), r.group23Text.clear(), r.group4Text.clear(), r.group5Text.clear();
            assembleFields(r, &confirmed, &cleaned);
            if (confirmed) {
                *rotation = pass == 1 ? 180 : 0;
                done = true;
                break;
            }
            // A later assembly overwrites an earlier one, even across the two passes.
            if (!r.group1Text.empty()) {
                saved.any = true;
                saved.group1 = r.group1Text, saved.group23 = r.group23Text;
                saved.group4 = r.group4Text, saved.group5 = r.group5Text, saved.seconds = r.routingSeconds;
                std::memcpy(saved.boxes, r.boxes, sizeof saved.boxes);
            }
        }
    }
    // The last attempt may have stopped halfway, so texts and boxes are restored together from one
    // assembly. If none was saved, they end up empty and zero. A prefix is read only beside a
    // confirmed number, so none is kept.
    if (!done) {
        r.group1Text = saved.group1, r.group23Text = saved.group23;
        r.group4Text = saved.group4, r.group5Text = saved.group5, r.routingSeconds = saved.seconds;
        r.prefixText.clear();
        std::memcpy(r.boxes, saved.boxes, sizeof r.boxes);
    }
    MicrTexts t;
    t.prefix = r.prefixText, t.group1 = r.group1Text, t.group23 = r.group23Text;
    t.group4 = r.group4Text, t.group5 = r.group5Text, t.routingSeconds = r.routingSeconds;
    std::memcpy(t.boxes, r.boxes, sizeof t.boxes);
    return t;
}

}  // namespace micr
