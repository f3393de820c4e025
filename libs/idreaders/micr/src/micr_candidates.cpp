// Character candidates, text lines of the upper band, the code line and the
// pieces of its separating symbols.
#include <algorithm>
#include <cstdlib>
#include <set>

#include "micr_reader.h"

namespace micr {
namespace {

// Finds character-like shapes on the page and sorts them into text lines, the code line and its
// small solid marks. Each shape is a connected outline in the contour plane, measured by a shared
// helper that labels the contour afresh and so overwrites the reader's labels and runs. Ink and
// contour must therefore be ready first. The three passes depend on each other: candidates feed
// the line search, and the code line it selects gives the rows within which marks are accepted.
struct Limits {
    int32_t pixels, width, height;
};

struct Stat {
    int32_t count = 0;
    bool rejected = false;
    int32_t left = 0, right = 0, top = 0, bottom = 0;
};

// Labels the contour and gathers each label's box and count over rows y0..y1.
// The labelled runs are walked in column order, so a label's first pixel is
// its leftmost, topmost one; the limits only ever grow, so a label is
// rejected when its final box or count breaks one, and that first pixel marks
// the outline of a hole when ink lies to its left.
std::vector<Stat> componentStats(MicrReader& r, const Limits& lim, int y0, int y1) {
    const int32_t n = labelComponents(r, r.contour);
    // Slot 0 stands for background, so a label indexes its Stat directly. A label merged into
    // another keeps a count of 0 and is skipped below.
    std::vector<Stat> st(size_t(n) + 1);
    std::vector<int32_t> firstRow(size_t(n) + 1, 0);
    const int ya = std::max(y0, 0), yb = std::min(y1, r.height - 1);
    for (const LabelRun& run : r.runs) {
        const int a = std::max(run.y0, ya), b = std::min(run.y1, yb);
        // A run stores one label per row from its own y0, so rows above the range are stepped
        // over: a run from 790 with ya 800 starts 10 entries in.
        const int32_t* label = r.runLabels.data() + run.labelAt + (a - run.y0);
        for (int y = a; y <= b; ++y) {
            const int32_t l = *label++;
            if (l <= 0) continue;
            Stat& s = st[size_t(l)];
            if (s.count++ == 0) {
                s.left = s.right = run.x, s.top = s.bottom = y;
                firstRow[size_t(l)] = y;
                continue;
            }
            s.right = run.x;
            s.top = std::min(s.top, y), s.bottom = std::max(s.bottom, y);
        }
    }
    for (size_t l = 1; l < st.size(); ++l) {
        Stat& s = st[l];
        if (!s.count) continue;
        // Extents here are one less than the box size, so a limit of 50 still admits a box 51
        // pixels wide.
        s.rejected = s.count > lim.pixels || s.right - s.left > lim.width || s.bottom - s.top > lim.height ||
                     (s.left > 0 && r.ink[r.at(s.left - 1, firstRow[l])] == 1);
    }
    return st;
}

MicrGlyph glyphOf(const MicrReader& r, int32_t label, const Stat& s) {
    MicrGlyph g;
    g.label = label;
    g.pixels = s.count;
    g.left = s.left, g.right = s.right, g.top = s.top, g.bottom = s.bottom;
    g.boxWidth = s.right - s.left + 1, g.boxHeight = s.bottom - s.top + 1;
    int64_t ink = 0;
    for (int y = s.top; y <= s.bottom; ++y)
        for (int x = s.left; x <= s.right; ++x) ink += r.ink[r.at(x, y)] == 1;
    // Counts ink of the whole box, including that of other shapes reaching into it, whereas pixels
    // counts the outline alone.
    g.density = float(double(ink) / (double(g.boxWidth) * double(g.boxHeight)));
    return g;
}

}  // namespace

void findCandidates(MicrReader& r, int attempt) {
    r.candidates.clear();
    // At height 1000 this allows 500 outline pixels and extents of 50; the minimum box below is 8
    // by 20.
    const Limits lim{fractionOf(r.height, 0.5f), fractionOf(r.height, 0.05f), fractionOf(r.height, 0.05f)};
    const std::vector<Stat> st = componentStats(r, lim, 0, r.height - 1);
    const int32_t minW = fractionOf(r.height, 0.008f), minH = fractionOf(r.height, 0.02f);
    for (size_t l = 1; l < st.size(); ++l) {
        const Stat& s = st[l];
        if (s.rejected || s.count < 30) continue;
        MicrGlyph g = glyphOf(r, int32_t(l), s);
        if (g.boxWidth < minW || g.boxHeight < minH) continue;
        const float aspect = float(g.boxWidth) / float(g.boxHeight);
        // Near-square boxes survive only on attempt 1.
        if (attempt != 1 && aspect > 0.95f && aspect < 1.05f) continue;
        if (g.density < 0.25f || g.density > 0.8f) continue;
        r.candidates.push_back(std::move(g));
    }
}

void findLines(MicrReader& r, int attempt) {
    r.textLines.clear();
    r.lineGlyphs.clear();
    const std::vector<MicrGlyph> cand = r.candidates;
    const int32_t p = fractionOf(r.height, 0.035f), q = fractionOf(r.height, 0.028f);
    std::set<int32_t> used;
    for (size_t i = 0; i < cand.size(); ++i) {
        const MicrGlyph& first = cand[i];
        if (first.top > r.band1 || used.count(first.label)) continue;
        std::vector<MicrGlyph> line;
        const MicrGlyph* ref = &first;
        for (size_t j = i + 1; j < cand.size(); ++j) {
            const MicrGlyph& g = cand[j];
            if (used.count(g.label)) continue;
            // Each glyph is compared with the last one added, not the first, so a line may drift
            // gradually. At height 1000, bottoms must differ by less than 17 and the gap stay
            // under 140.
            if (g.bottom >= ref->top - p / 3 && g.top <= ref->bottom + p / 3 && std::abs(ref->bottom - g.bottom) < p / 2 &&
                g.left - ref->right < 5 * q) {
                line.push_back(g);
                // Marked even if the chain proves too short, so a glyph is never tried in a second
                // line.
                used.insert(g.label);
                ref = &cand[j];
            }
        }
        // The first glyph is not yet in the list, so a line needs at least five.
        if (line.size() > 3) {
            line.insert(line.begin(), first);
            used.insert(first.label);
            r.textLines.push_back(std::move(line));
        }
    }
    if (attempt == 1)
        for (auto& line : r.textLines) {
            std::vector<int32_t> h;
            for (const MicrGlyph& g : line) h.push_back(g.boxHeight);
            std::sort(h.begin(), h.end());
            // With heights 20, 30, 30, 30, 31 the median is 30 and the floor 25, so only the 20 is
            // raised.
            const int32_t floor = roundf32(0.83f * float(h[h.size() / 2]));
            for (MicrGlyph& g : line)
                if (g.boxHeight < floor) g.boxHeight = floor, g.bottom = g.top + floor;
        }

    // The code line: the densest run of row buckets in the lower band.
    const int buckets = r.height - r.band2 + 1;
    if (buckets <= 0) return;
    std::vector<int> fill(size_t(buckets), 0);
    int fullest = -1;
    for (const MicrGlyph& g : cand) {
        if (g.top < r.band1 || float(g.boxHeight) < 0.8f * float(p)) continue;
        // Bucket by vertical centre: with band2 at 800, a centre of 799 falls in bucket 0 and 850
        // in bucket 51.
        const int b = (g.top + g.bottom) / 2 - r.band2 + 1;
        if (b < 0 || b >= buckets) continue;
        ++fill[size_t(b)];
        if (fullest < 0 || fill[size_t(b)] > fill[size_t(fullest)]) fullest = b;
    }
    // The code line stays empty here, but the text lines already found are kept.
    if (fullest < 0) return;
    int up = fullest, down = fullest;
    while (up > 0 && fill[size_t(up - 1)]) --up;
    while (down + 1 < buckets && fill[size_t(down + 1)]) ++down;
    // Takes every tall enough candidate near those rows, including ones that filled no bucket.
    for (const MicrGlyph& g : cand)
        if (g.bottom >= r.band2 + up - p && float(g.boxHeight) >= 0.8f * float(p) && g.top <= r.band2 + down + p)
            r.lineGlyphs.push_back(g);
}

void findMarks(MicrReader& r) {
    r.marks.clear();
    const Limits lim{fractionOf(r.height, 0.15f), fractionOf(r.height, 0.025f), fractionOf(r.height, 0.03f)};
    const std::vector<Stat> st = componentStats(r, lim, r.band2, r.height - 1);
    // Without line glyphs, top stays at the image height and every mark fails the row test below.
    int32_t top = r.height, bottom = 0;
    for (const MicrGlyph& g : r.lineGlyphs) top = std::min(top, g.top), bottom = std::max(bottom, g.bottom);
    for (size_t l = 1; l < st.size(); ++l) {
        const Stat& s = st[l];
        if (s.rejected || s.count < 10) continue;
        MicrGlyph g = glyphOf(r, int32_t(l), s);
        if (g.boxHeight < 4 || g.density < 0.55f) continue;
        if (g.bottom < top || g.top > bottom) continue;
        bool inside = false;
        // Shared edges count as inside, which also drops the line's own characters.
        for (const MicrGlyph& c : r.lineGlyphs)
            if (g.left >= c.left && g.right <= c.right && g.top >= c.top && g.bottom <= c.bottom) inside = true;
        if (!inside) r.marks.push_back(std::move(g));
    }
}

}  // namespace micr
