/* Recognition passes over the regularised lines.
 *
 *   layoutOf        lines read and line length from the first three line sizes
 *   boxThreshold    local grey threshold of a box and its one-pixel rim
 *   refineBox       box edges moved onto the dark pixels
 *   passStops       stop rules after a pass
 *   recogniseLines  up to three passes per character box, records in order
 */
#include <algorithm>

#include "mrz_reader.h"

namespace mrz {

// Lines may fall up to four boxes short of the full length. Only length 30 allows one, two or
// three lines; 36 and 44 need exactly two. Any other mix gives {0, 0}, and recogniseLines then
// produces no records.
Layout layoutOf(size_t n0, size_t n1, size_t n2) {
    auto in = [](size_t n, size_t lo, size_t hi) { return n >= lo && n <= hi; };
    if (in(n0, 26, 30)) {
        if (n1 == 0 && n2 == 0) return {1, 30};
        if (in(n1, 26, 30) && n2 == 0) return {2, 30};
        if (in(n1, 26, 30) && in(n2, 26, 30)) return {3, 30};
        return {0, 0};
    }
    if (in(n0, 32, 36)) return (in(n1, 32, 36) && n2 == 0) ? Layout{2, 36} : Layout{0, 0};
    if (in(n0, 40, 44)) return (in(n1, 40, 44) && n2 == 0) ? Layout{2, 44} : Layout{0, 0};
    return {0, 0};
}

// Takes the level below which the darkest fifth of the pixels lies and the level above which the
// brightest two fifths lie, and returns their middle. With 30% of the pixels at 40 and 70% at 200
// the result is 120.
int32_t boxThreshold(const MrzReader& r, const MrzBlob& b) {
    int64_t hist[256] = {};
    int64_t N = 0;
    const int32_t x0 = std::max(b.left - 1, 0), x1 = std::min(b.right + 1, r.width - 1);
    const int32_t y0 = std::max(b.top - 1, 0), y1 = std::min(b.bottom + 1, r.height - 1);
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) {
            ++hist[r.grey[size_t(y) * r.width + x]];
            ++N;
        }
    int lo = 255;
    int64_t acc = 0;
    for (int v = 0; v < 256; ++v) {
        acc += hist[v];
        if (double(acc) > 0.2 * double(N)) {
            lo = v;
            break;
        }
    }
    int hi = -1;
    acc = 0;
    for (int v = 255; v >= 0; --v) {
        acc += hist[v];
        if (double(acc) > 0.4 * double(N)) {
            hi = v;
            break;
        }
    }
    // No pixels at all, or a limit of 0 as in rows that were never filled with grey, falls back to
    // 127.
    if (hi < 0 || lo == 0 || hi == 0) return 127;
    return (lo + hi) / 2;
}

MrzBlob refineBox(const MrzReader& r, MrzBlob b) {
    const int32_t t = boxThreshold(r, b);
    auto dark = [&](int32_t x, int32_t y) {
        return x >= 0 && y >= 0 && x < r.width && y < r.height && r.grey[size_t(y) * r.width + x] < t;
    };
    auto darkInColumn = [&](int32_t x) {
        int n = 0;
        for (int32_t y = b.top; y <= b.bottom; ++y) n += dark(x, y);
        return n;
    };
    auto darkInRow = [&](int32_t y) {
        int n = 0;
        for (int32_t x = b.left; x <= b.right; ++x) n += dark(x, y);
        return n;
    };
    // Each edge is searched from outside to inside within a sixth of the box size: a width of 24
    // tests four columns to either side of the old edge. An edge without enough dark pixels stays
    // where it was.
    const int32_t dw = b.boxWidth / 6, dh = b.boxHeight / 6;
    const int32_t left = b.left, right = b.right, top = b.top, bottom = b.bottom;
    for (int32_t x = left - dw; x <= left + dw; ++x)
        if (x > 0 && darkInColumn(x) >= 2) {
            b.left = x;
            break;
        }
    for (int32_t x = right + dw; x >= right - dw; --x)
        if (x > 0 && darkInColumn(x) >= 2) {
            b.right = x;
            break;
        }
    // The row search counts dark pixels between the new left and right edges, because darkInRow
    // reads b by reference. If the edges have crossed, the rows are left alone.
    if (b.left <= b.right) {
        for (int32_t y = top - dh; y <= top + dh; ++y)
            if (y > 0 && y < r.height && darkInRow(y) >= 3) {
                b.top = y;
                break;
            }
        for (int32_t y = bottom + dh; y >= bottom - dh; --y)
            if (y > 0 && y < r.height && darkInRow(y) >= 3) {
                b.bottom = y;
                break;
            }
    }
    b.threshold = t;
    b.boxWidth = b.right - b.left + 1;
    b.boxHeight = b.bottom - b.top + 1;
    return b;
}

bool passStops(const MRZ_CHAR& rec, int pass) {
    if (rec.confidence[0] > 95000) return true;
    return pass == 1 && rec.confidence[0] > 75000 && rec.confidence[1] > 75000 && rec.confidence[2] > 75;
}

static void scorePass(const MrzReader& r, const MrzSample& s, int pass, MRZ_CHAR& rec) {
    for (int j = 0; j < 37; ++j) {
        const char c = kAlphabet[j];
        // Characters already in the record are skipped in the second pass, so none is listed
        // twice.
        if (pass == 1 && std::find(rec.candidates, rec.candidates + 5, c) != rec.candidates + 5) continue;
        int32_t v = scoreCandidate(r, j, s, pass == 0);
        if (pass == 2) {
            for (int k = 0; k < 5; ++k) {
                if (rec.candidates[k] != c) continue;
                // The third pass keeps the better of the old and new scores. An entry of 82000
                // that now scores 88000 is blanked and inserted again at its proper rank; one that
                // now scores 80000 stays and the new score is discarded.
                if (rec.confidence[k] < v) {
                    rec.candidates[k] = '*';
                    rec.confidence[k] = 0;
                } else {
                    v = 0;
                }
            }
        }
        if (v != 0) insertCandidate(rec, c, v);
    }
}

void recogniseLines(MrzReader& r) {
    r.results.clear();
    if (r.lines.size() < 3) return;
    const Layout layout = layoutOf(r.lines[0].size(), r.lines[1].size(), r.lines[2].size());
    for (int li = 0; li < layout.linesRead; ++li) {
        MrzLine& line = r.lines[size_t(li)];
        const size_t count = std::min(line.size(), size_t(layout.length));
        for (size_t p = 0; p < count; ++p) {
            MrzBlob b = line[p];
            MrzSample s = normalise(r, b);
            MRZ_CHAR rec;
            emptyRecord(rec);
            // The record keeps the position and size of the box before any widening or refinement.
            rec.x = b.left;
            rec.y = b.top;
            rec.width = b.boxWidth;
            rec.height = b.boxHeight;
            // A box without ink adds no record, so results can hold fewer entries than the layout
            // suggests.
            if (s.inkCount == 0) continue;
            for (int pass = 0; pass < 3; ++pass) {
                scorePass(r, s, pass, rec);
                if (passStops(rec, pass)) break;
                if (b.boxWidth <= 10) {
                    b.left -= 5;
                    b.right += 5;
                    // A narrow box between two others takes the average of their edges instead of
                    // the five added pixels: left edges 100 and 140 give 120.
                    if (p > 0 && p + 1 < count) {
                        b.left = (line[p - 1].left + line[p + 1].left) / 2;
                        b.right = (line[p - 1].right + line[p + 1].right) / 2;
                    }
                    b.boxWidth = b.right - b.left + 1;
                }
                b = refineBox(r, b);
                // Written back so that the next narrow box averages with the refined edges of this
                // one.
                line[p] = b;
                // The ink inside the refined box is rebuilt from grey with the box's own
                // threshold. This has to happen before normalise, which samples the ink plane.
                for (int32_t y = std::max(b.top, 0); y <= b.bottom && y < r.height; ++y)
                    for (int32_t x = std::max(b.left, 0); x <= b.right && x < r.width; ++x) {
                        const size_t i = size_t(y) * r.width + x;
                        r.ink[i] = r.grey[i] <= b.threshold ? 1 : 0;
                    }
                s = normalise(r, b);
            }
            r.results.push_back(rec);
        }
    }
}

}  // namespace mrz
