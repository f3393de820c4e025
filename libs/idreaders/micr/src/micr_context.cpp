// Working context, grey plane, band thresholds, contour, labels, half turn.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "micr_reader.h"

namespace micr {

const char kAlphabet[kGlyphCount + 1] = "01234567890123456789ABCDEFGHIJKLMNOPQRSTUVWXYZBM";

int32_t roundf32(float v) { return int32_t(std::lround(v)); }
int32_t fractionOf(int32_t length, float f) { return roundf32(float(length) * f); }

void MicrReader::create(int32_t w, int32_t h) {
    release();
    width = w, height = h;
    band1 = fractionOf(h, 0.3f), band2 = fractionOf(h, 0.8f);
    const size_t n = size_t(w) * size_t(h);
    for (Plane* p : {&red, &green, &blue, &ink, &contour, &grey}) Plane(n).swap(*p);
    LabelPlane(n).swap(labels);
}

void MicrReader::release() {
    for (Plane* p : {&red, &green, &blue, &ink, &contour, &grey}) Plane().swap(*p);
    LabelPlane().swap(labels);
    for (auto* v : {&runs, &runScratch}) std::vector<LabelRun>().swap(*v);
    for (auto* v : {&runLabels, &runCount, &openRow, &labelTable, &columnA, &columnB}) std::vector<int32_t>().swap(*v);
    Plane().swap(zeroRow);
    candidates.clear(), textLines.clear(), lineGlyphs.clear(), groups.clear(), marks.clear(), edges.clear();
    prefixText.clear(), group1Text.clear(), group23Text.clear(), group4Text.clear(), group5Text.clear();
    std::fill(&boxes[0][0], &boxes[0][0] + 48 * 4, 0);
}

// Rows y0..y1-1 of a plane set to 0.
void clearRows(Plane& p, size_t w, int y0, int y1) {
    if (y1 > y0) std::fill(p.begin() + long(w) * y0, p.begin() + long(w) * y1, 0);
}

// The bands from the working planes (the lower one last), the rows between
// them cleared.
void makeGrey(MicrReader& r, int mode) {
    const size_t w = size_t(r.width);
    const int upper = std::clamp(r.band1, 0, r.height), lower = std::clamp(r.band2, 0, r.height);
    clearRows(r.grey, w, upper, lower);
    for (int y = 0; y < upper; ++y) {
        const uint8_t *red = &r.red[w * size_t(y)], *green = &r.green[w * size_t(y)], *blue = &r.blue[w * size_t(y)];
        uint8_t* out = &r.grey[w * size_t(y)];
        if (mode == 2)
            std::copy_n(red, w, out);
        else
            for (size_t x = 0; x < w; ++x) out[x] = uint8_t((unsigned(red[x]) + green[x] + blue[x]) / 3);
    }
    for (int y = lower; y < r.height; ++y) std::copy_n(&r.blue[w * size_t(y)], w, &r.grey[w * size_t(y)]);
}

void thresholdBands(MicrReader& r) {
    r.band1 = fractionOf(r.height, 0.3f), r.band2 = fractionOf(r.height, 0.8f);
    const size_t n = r.grey.size(), w = size_t(r.width);
    const uint8_t* grey = r.grey.data();
    // Upper threshold: strong edges in the outer columns of the upper band.
    // Sums and counts do not depend on the order, so rows are walked in memory order.
    int64_t sum = 0, count = 0;
    for (int y = 2; y < r.band1 - 3; y += 10)
        for (int x = 0; x < r.width; ++x) {
            if (!(float(x) < 0.3f * float(r.width) || float(x) > 0.7f * float(r.width))) continue;
            const size_t i = size_t(x) + w * size_t(y);
            if (i < 2 || i + 2 >= n) continue;
            if (std::abs(int(grey[i - 2]) - int(grey[i + 2])) > 60) sum += grey[i], ++count;
        }
    const int t1 = count ? int(sum / count) : 0;
    // Lower band: the mean, then the fullest bin of edge midpoints below it.
    // The whole width counts (a short code line stands at the right), and an
    // edge is a step of a third of the band's contrast, at most 60, so faint
    // ink on grey paper still has edges.
    const int y2 = std::max(r.band2, 0);
    int64_t lsum = 0, lcount = 0, levels[256] = {};
    for (int y = y2; y < r.height; ++y) {
        const uint8_t* row = grey + w * size_t(y);
        uint64_t rowSum = 0;
        for (size_t x = 0; x < w; ++x) rowSum += row[x], ++levels[row[x]];
        lsum += rowSum, lcount += int64_t(w);
    }
    const int mean = lcount ? int(double(lsum) / double(lcount) + 0.5) : 0;
    int dark = 0;
    for (int64_t seen = 0; dark < 255 && (seen += levels[dark]) * 200 < lcount;) ++dark;
    const int step = std::clamp((mean - dark) / 3, 15, 60);
    // Only edges from a dark side count: speckle on the paper has steps too.
    const int darkHalf = std::min(mean, (mean + dark + 1) / 2);
    int64_t hist[256] = {};
    for (int y = y2; y < r.height; ++y)
        for (size_t x = 0; x < w; ++x) {
            const size_t i = x + w * size_t(y);
            if (i == 0) continue;
            const int v = grey[i], u = grey[i - 1];
            if (v < darkHalf && std::abs(u - v) > step) ++hist[(u + v + 1) / 2];
        }
    int t2 = 0;
    for (int b = 1; b < mean && b < 256; ++b)
        if (hist[b] > hist[t2]) t2 = b;
    const int upper = std::clamp(r.band1, 0, r.height), lower = std::clamp(r.band2, upper, r.height);
    clearRows(r.ink, w, upper, lower);
    for (int y = 0; y < r.height; ++y) {
        if (y == upper) y = lower;
        if (y >= r.height) break;
        const int t = y < upper ? t1 : t2;
        const uint8_t* row = grey + w * size_t(y);
        uint8_t* out = &r.ink[w * size_t(y)];
        for (size_t x = 0; x < w; ++x) out[x] = uint8_t(int(row[x]) < t);
    }
}

void makeContour(MicrReader& r) {
    const size_t w = size_t(r.width);
    if (r.height < 3 || w < 3) {
        std::fill(r.contour.begin(), r.contour.end(), 0);
        return;
    }
    clearRows(r.contour, w, 0, 1);
    clearRows(r.contour, w, r.height - 1, r.height);
    for (int y = 1; y < r.height - 1; ++y) {
        const uint8_t* in = &r.ink[w * size_t(y)];
        const uint8_t *up = in - w, *down = in + w;
        uint8_t* out = &r.contour[w * size_t(y)];
        out[0] = out[w - 1] = 0;
        for (size_t x = 1; x + 1 < w; ++x) {
            const uint8_t v = in[x];
            out[x] = uint8_t((v != 0) & (v != 2) & ((in[x - 1] == 0) | (in[x + 1] == 0) | (up[x] == 0) | (down[x] == 0)));
        }
    }
}

namespace {

// Bit i set where (a[i] != 0) differs from (b[i] != 0), for 16 bytes.
inline uint32_t changed16(const uint8_t* a, const uint8_t* b) {
#ifdef __SSE2__
    const __m128i z = _mm_setzero_si128();
    const __m128i za = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)), z);
    const __m128i zb = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), z);
    return uint32_t(_mm_movemask_epi8(_mm_xor_si128(za, zb)));
#else
    uint32_t m = 0;
    for (int i = 0; i < 16; ++i) m |= uint32_t((a[i] != 0) != (b[i] != 0)) << i;
    return m;
#endif
}

// The vertical runs of non-zero pixels in columns 0..cols-1 and rows
// 0..rows-1, in column order, rows ascending within a column. Rows are read
// in memory order; a run opens or closes where a pixel differs from the one
// above it.
void findRuns(MicrReader& r, const uint8_t* plane, int cols, int rows) {
    const size_t w = size_t(r.width);
    r.openRow.assign(size_t(cols), -1);
    r.runCount.assign(size_t(cols) + 1, 0);
    r.zeroRow.assign(w, 0);
    r.runScratch.clear();
    int32_t* open = r.openRow.data();
    auto flip = [&](int x, int y, const uint8_t* row) {
        if (row[x]) {
            open[x] = y;
        } else {
            r.runScratch.push_back({x, open[x], y - 1, 0});
            ++r.runCount[size_t(x)];
            open[x] = -1;
        }
    };
    for (int y = 0; y < rows; ++y) {
        const uint8_t* row = plane + w * size_t(y);
        const uint8_t* above = y ? row - w : r.zeroRow.data();
        int x = 0;
        for (; x + 16 <= cols; x += 16)
            for (uint32_t m = changed16(row + x, above + x); m; m &= m - 1) flip(x + __builtin_ctz(m), y, row);
        for (; x < cols; ++x)
            if ((row[x] != 0) != (above[x] != 0)) flip(x, y, row);
    }
    for (int x = 0; x < cols; ++x)
        if (open[x] >= 0) r.runScratch.push_back({x, open[x], rows - 1, 0}), ++r.runCount[size_t(x)];
    // Stable counting sort by column; runs of a column closed in row order.
    int32_t sum = 0;
    for (int x = 0; x <= cols; ++x) {
        const int32_t c = r.runCount[size_t(x)];
        r.runCount[size_t(x)] = sum;
        sum += c;
    }
    r.runs.resize(r.runScratch.size());
    for (const LabelRun& run : r.runScratch) r.runs[size_t(r.runCount[size_t(run.x)]++)] = run;
    int32_t at = 0;
    for (LabelRun& run : r.runs) run.labelAt = at, at += run.y1 - run.y0 + 1;
    r.runLabels.assign(size_t(at), 0);
}

}  // namespace

int32_t labelComponents(MicrReader& r, const Plane& plane) {
    // Only the pixels of the last labelling's runs hold labels: clear those.
    const size_t w = size_t(r.width);
    for (const LabelRun& run : r.runs) {
        int32_t* px = r.labels.data() + size_t(run.x) + w * size_t(run.y0);
        for (int y = run.y0; y <= run.y1; ++y, px += w) *px = 0;
    }
    const int cols = r.width - 1, rows = r.height - 1;
    if (cols <= 0 || rows <= 0) {
        r.runs.clear(), r.runLabels.clear();
        return 0;
    }
    findRuns(r, plane.data(), cols, rows);
    r.labelTable.assign(size_t(kMaxLabels) + 1, 0);
    // Two columns of labels as first given, each with a zero row above row 0.
    r.columnA.assign(size_t(r.height) + 1, 0);
    r.columnB.assign(size_t(r.height) + 1, 0);
    int32_t* table = r.labelTable.data();
    int32_t* prev = r.columnA.data() + 1;
    int32_t* cur = r.columnB.data() + 1;
    const LabelRun* runs = r.runs.data();
    const size_t runCount = r.runs.size();
    int32_t* runLabels = r.runLabels.data();
    int32_t count = 0;
    size_t k = 0, prevBegin = 0, prevEnd = 0;
    for (int x = 0; x < cols; ++x) {
        const size_t begin = k;
        while (k < runCount && runs[k].x == x) ++k;
        const size_t end = k;
        bool full = false;
        for (size_t q = begin; q < end && !full; ++q)
            for (int y = runs[q].y0; y <= runs[q].y1; ++y) {
                // Neighbours in scan order: (x-1, y+1), (x-1, y), (x-1, y-1), (x, y-1).
                const int32_t n[4] = {table[prev[y + 1]], table[prev[y]], table[prev[y - 1]], table[cur[y - 1]]};
                int32_t first = 0, other = 0;
                firstTwoLabels(n, &first, &other);
                if (!first) {
                    if (count + 1 > kMaxLabels) {
                        count = kMaxLabels;
                        full = true;  // the rest of this column stays unlabelled
                        break;
                    }
                    ++count;
                    table[count] = count;
                    cur[y] = count;
                } else if (!other) {
                    cur[y] = first;
                } else {
                    const int32_t lo = std::min(first, other), hi = std::max(first, other);
                    cur[y] = lo;
                    table[hi] = lo;
                    // Rows 1..y-1 of this column: only its runs hold labels.
                    for (size_t p = begin; p <= q; ++p) {
                        const int a = std::max(runs[p].y0, 1), b = std::min(runs[p].y1, y - 1);
                        for (int yy = a; yy <= b; ++yy)
                            if (cur[yy] == hi) cur[yy] = lo;
                    }
                }
            }
        for (size_t q = begin; q < end; ++q)
            std::copy(cur + runs[q].y0, cur + runs[q].y1 + 1, runLabels + runs[q].labelAt);
        // The column before this one is no longer needed: clear it and reuse it.
        for (size_t q = prevBegin; q < prevEnd; ++q) std::fill(prev + runs[q].y0, prev + runs[q].y1 + 1, 0);
        std::swap(prev, cur);
        prevBegin = begin, prevEnd = end;
    }
    for (int32_t l = 1; l <= count; ++l) table[l] = table[table[l]];
    int32_t* lab = r.labels.data();
    for (size_t q = 0; q < runCount; ++q) {
        const LabelRun& run = runs[q];
        int32_t* out = runLabels + run.labelAt;
        int32_t* px = lab + size_t(run.x) + w * size_t(run.y0);
        for (int y = run.y0; y <= run.y1; ++y, ++out, px += w) *px = *out = table[*out];
    }
    return count;
}

void halfTurn(MicrReader& r, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2) {
    for (Plane* p : {&r.red, &r.green, &r.blue}) std::fill(p->begin(), p->end(), 0);
    const int w = r.width & ~1, h = r.height & ~1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t d = r.at(x, y), s = r.at(w - 1 - x, h - 1 - y);
            r.red[d] = p0[s], r.green[d] = p1[s], r.blue[d] = p2[s];
        }
}

}  // namespace micr
