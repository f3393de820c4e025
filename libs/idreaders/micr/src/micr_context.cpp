// Working context, grey plane, band thresholds, contour, labels, half turn.
#include <algorithm>
#include <cmath>
#include <cstdlib>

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
    red.assign(n, 0), green.assign(n, 0), blue.assign(n, 0), ink.assign(n, 0), contour.assign(n, 0), grey.assign(n, 0);
    labels.assign(n, 0);
}

void MicrReader::release() {
    for (Plane* p : {&red, &green, &blue, &ink, &contour, &grey}) Plane().swap(*p);
    std::vector<int32_t>().swap(labels);
    candidates.clear(), textLines.clear(), lineGlyphs.clear(), groups.clear(), marks.clear(), edges.clear();
    prefixText.clear(), group1Text.clear(), group23Text.clear(), group4Text.clear(), group5Text.clear();
    std::fill(&boxes[0][0], &boxes[0][0] + 48 * 4, 0);
}

void makeGrey(MicrReader& r, int mode) {
    std::fill(r.grey.begin(), r.grey.end(), 0);
    for (int y = 0; y < r.band1 && y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) {
            const size_t i = r.at(x, y);
            r.grey[i] = mode == 2 ? r.red[i] : uint8_t((r.red[i] + r.green[i] + r.blue[i]) / 3);
        }
    for (int y = std::max(r.band2, 0); y < r.height; ++y)
        std::copy_n(&r.blue[r.at(0, y)], r.width, &r.grey[r.at(0, y)]);
}

void thresholdBands(MicrReader& r) {
    r.band1 = fractionOf(r.height, 0.3f), r.band2 = fractionOf(r.height, 0.8f);
    const size_t n = r.grey.size();
    // Upper threshold: strong edges in the outer columns of the upper band.
    int64_t sum = 0, count = 0;
    for (int x = 0; x < r.width; ++x) {
        if (!(float(x) < 0.3f * float(r.width) || float(x) > 0.7f * float(r.width))) continue;
        for (int y = 2; y < r.band1 - 3; y += 10) {
            const size_t i = r.at(x, y);
            if (i < 2 || i + 2 >= n) continue;
            if (std::abs(int(r.grey[i - 2]) - int(r.grey[i + 2])) > 60) sum += r.grey[i], ++count;
        }
    }
    const int t1 = count ? int(sum / count) : 0;
    // Lower band: the mean, then the fullest bin of edge midpoints below it.
    int64_t lsum = 0, lcount = 0;
    for (int x = 0; float(x) < 0.5f * float(r.width); ++x)
        for (int y = std::max(r.band2, 0); y < r.height; ++y) lsum += r.grey[r.at(x, y)], ++lcount;
    const int mean = lcount ? int(double(lsum) / double(lcount) + 0.5) : 0;
    int64_t hist[256] = {};
    for (int x = 0; float(x) < 0.5f * float(r.width); ++x)
        for (int y = std::max(r.band2, 0); y < r.height; ++y) {
            const size_t i = r.at(x, y);
            if (i == 0) continue;
            const int v = r.grey[i], u = r.grey[i - 1];
            if (v < mean && std::abs(u - v) > 60) ++hist[(u + v + 1) / 2];
        }
    int t2 = 0;
    for (int b = 1; b < mean && b < 256; ++b)
        if (hist[b] > hist[t2]) t2 = b;
    std::fill(r.ink.begin(), r.ink.end(), 0);
    for (int y = 0; y < r.height; ++y) {
        const bool upper = y < r.band1, lower = y >= r.band2;
        if (!upper && !lower) continue;
        const int t = upper ? t1 : t2;
        for (int x = 0; x < r.width; ++x)
            if (r.grey[r.at(x, y)] < t) r.ink[r.at(x, y)] = 1;
    }
}

void makeContour(MicrReader& r) {
    std::fill(r.contour.begin(), r.contour.end(), 0);
    for (int y = 1; y < r.height - 1; ++y)
        for (int x = 1; x < r.width - 1; ++x) {
            const size_t i = r.at(x, y);
            if (r.ink[i] == 0 || r.ink[i] == 2) continue;
            if (r.ink[i - 1] == 0 || r.ink[i + 1] == 0 || r.ink[i - size_t(r.width)] == 0 || r.ink[i + size_t(r.width)] == 0)
                r.contour[i] = 1;
        }
}

int32_t labelComponents(MicrReader& r, const Plane& plane) {
    std::vector<int32_t>& lab = r.labels;
    std::fill(lab.begin(), lab.end(), 0);
    std::vector<int32_t> table(kMaxLabels + 1, 0);
    int32_t count = 0;
    auto look = [&](int x, int y) -> int32_t {
        if (x < 0 || y < 0 || x >= r.width || y >= r.height) return 0;
        const int32_t l = lab[r.at(x, y)];
        return l > 0 ? table[size_t(l)] : 0;
    };
    for (int x = 0; x < r.width - 1; ++x)
        for (int y = 0; y < r.height - 1; ++y) {
            const size_t i = r.at(x, y);
            if (!plane[i]) continue;
            const int32_t n[4] = {look(x - 1, y + 1), look(x - 1, y), look(x - 1, y - 1), look(x, y - 1)};
            int32_t first = 0, other = 0;
            for (int32_t l : n) {
                if (!l) continue;
                if (!first) {
                    first = l;
                } else if (l != first) {
                    other = l;
                    break;
                }
            }
            if (!first) {
                if (count + 1 > kMaxLabels) {
                    count = kMaxLabels;
                    break;  // the rest of this column stays unlabelled
                }
                ++count;
                table[size_t(count)] = count;
                lab[i] = count;
            } else if (!other) {
                lab[i] = first;
            } else {
                const int32_t lo = std::min(first, other), hi = std::max(first, other);
                lab[i] = lo;
                table[size_t(hi)] = lo;
                for (int yy = 1; yy < y; ++yy)
                    if (lab[r.at(x, yy)] == hi) lab[r.at(x, yy)] = lo;
            }
        }
    for (int32_t l = 1; l <= count; ++l) table[size_t(l)] = table[size_t(table[size_t(l)])];
    for (int32_t& l : lab)
        if (l > 0) l = table[size_t(l)];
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
