// The bar-structure look of "DecodeROI" at linear regions.
//
//   ElementsToLookFor, MayHoldBars
#include "bar_structure.h"

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace BarcodeRecognizeObject {

namespace {

constexpr int kNarrowRatio = 5;   // narrow bar against narrow space, blur and ink spread allowed
constexpr int kMinContrast = 8;

// Scan lines of one plane; the buffers serve every line.
class LineScan {
public:
    explicit LineScan(int elements) : elements_(elements) {}

    // Some run of `elements` bars and spaces on the line s[0], s[step], ...
    // holds a narrow bar and a narrow space of about one width, at one of
    // three levels between the line's dark and light: merged or faint bars
    // show at one of them.
    bool HasRun(const uint8_t *s, int n, int step) {
        if (n < elements_ + 2) return false;
        if (step != 1) {  // a column, gathered once into a row
            line_.resize(size_t(n));
            for (int k = 0; k < n; ++k) line_[size_t(k)] = s[size_t(k) * size_t(step)];
            s = line_.data();
        }
        // The line's levels at two ranks, from a count of its 256 levels.
        // Four part tables, so that runs of one level do not wait on one
        // counter; only the levels between the line's least and greatest are
        // read, and cleared again afterwards.
        uint8_t least = 255, most = 0;
        int i = 0;
        for (; i + 3 < n; i += 4) {
            const uint8_t a = s[i], b = s[i + 1], c = s[i + 2], d = s[i + 3];
            ++part_[0][a], ++part_[1][b], ++part_[2][c], ++part_[3][d];
            least = std::min({least, a, b, c, d});
            most = std::max({most, a, b, c, d});
        }
        for (; i < n; ++i) {
            const uint8_t a = s[i];
            ++part_[0][a];
            least = std::min(least, a);
            most = std::max(most, a);
        }
        const auto count = [&](int v) { return part_[0][v] + part_[1][v] + part_[2][v] + part_[3][v]; };
        // lo: the level at rank n / 20 from the bottom; hi: the one at rank
        // n - 1 - n / 20, found from the top (fewer than n / 20 + 1 values above it).
        int lo = least;
        for (uint32_t below = 0; lo < 255 && (below += count(lo)) <= uint32_t(n / 20);) ++lo;
        int hi = most;
        for (uint32_t above = 0; hi > 0 && above + count(hi) < uint32_t(n / 20 + 1);) above += count(hi--);
        for (auto &t : part_) std::fill(t + least, t + most + 1, 0u);
        if (hi - lo < kMinContrast) return false;
        for (int q = 1; q <= 3; ++q)
            if (RunAt(s, n, lo + (hi - lo) * q / 4)) return true;
        return false;
    }

private:
    // Widths of the runs at or below `level` and above it, from the places
    // where a pixel differs in that from the one before.
    bool RunAt(const uint8_t *s, int n, int level) {
        widths_.clear();
        const bool firstDark = s[0] <= level;
        int last = 0, i = 1;
#if defined(__SSE2__)
        const __m128i L = _mm_set1_epi8(char(uint8_t(level)));
        for (; i + 16 <= n; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i - 1));
            const __m128i da = _mm_cmpeq_epi8(_mm_min_epu8(a, L), a), db = _mm_cmpeq_epi8(_mm_min_epu8(b, L), b);
            for (uint32_t bits = uint32_t(_mm_movemask_epi8(_mm_xor_si128(da, db))); bits; bits &= bits - 1) {
                const int at = i + __builtin_ctz(bits);
                widths_.push_back(at - last);
                last = at;
            }
        }
#endif
        for (; i < n; ++i)
            if ((s[i] <= level) != (s[i - 1] <= level)) {
                widths_.push_back(i - last);
                last = i;
            }
        widths_.push_back(n - last);
        // The runs at the ends are cut by the region's edges: margins, not elements.
        // Every window of `elements_` runs, its narrowest bar and space kept
        // as the window slides: a queue per parity of ascending widths.
        const int m = int(widths_.size()) - 1;
        if (1 + elements_ > m) return false;
        for (auto &q : queue_)
            if (q.size() < size_t(m)) q.resize(size_t(m));
        int head[2] = {0, 0}, tail[2] = {0, 0};
        const int darkParity = firstDark ? 0 : 1;
        for (int k = 1; k < m; ++k) {
            const int p = k & 1;
            std::vector<int> &q = queue_[p];
            while (tail[p] > head[p] && widths_[size_t(q[size_t(tail[p] - 1)])] >= widths_[size_t(k)]) --tail[p];
            q[size_t(tail[p]++)] = k;
            const int start = k - elements_ + 1;
            if (start < 1) continue;
            int least[2];
            for (int c = 0; c < 2; ++c) {
                while (tail[c] > head[c] && queue_[c][size_t(head[c])] < start) ++head[c];
                least[c] = tail[c] > head[c] ? widths_[size_t(queue_[c][size_t(head[c])])] : INT32_MAX;
            }
            const int bar = least[darkParity], space = least[1 - darkParity];
            if (std::max(bar, space) <= kNarrowRatio * std::min(bar, space)) return true;
        }
        return false;
    }

    int elements_;
    std::vector<int> widths_;
    std::vector<int> queue_[2];
    std::vector<uint8_t> line_;
    uint32_t part_[4][256] = {};
};

// At least a quarter of the rows, or of the columns, hold a run.
bool PlaneMayHoldBars(const std::vector<uint8_t> &p, int w, int h, int elements) {
    LineScan scan(elements);
    for (int pass = 0; pass < 2; ++pass) {
        const bool rows = pass == 0;
        const int lines = rows ? h : w, need = std::max(1, (lines + 3) / 4);
        int found = 0;
        for (int i = 0; i < lines && found < need && found + (lines - i) >= need; ++i)
            found += rows ? scan.HasRun(&p[size_t(i) * size_t(w)], w, 1) : scan.HasRun(&p[size_t(i)], h, w);
        if (found >= need) return true;
    }
    return false;
}

}  // namespace

int ElementsToLookFor(const std::vector<ZEQBarcode::tagZEQBARCODE_BARCODETYPE> &types) {
    int elements = types.empty() ? 0 : 15;  // ITF with two digits has 17 bars and spaces, UPC-E 33
    for (ZEQBarcode::tagZEQBARCODE_BARCODETYPE t : types) {
        if (t == ZEQBarcode::ZEQBARCODE_TYPE_AZTEC || t == ZEQBarcode::ZEQBARCODE_TYPE_MAXICODE)
            elements = std::min(elements, 5);  // rows of the smallest Aztec cross 15 modules
        else if (t < 0 || t >= ZEQBarcode::ZEQBARCODE_TYPE_COUNT || t == ZEQBarcode::ZEQBARCODE_TYPE_DATA_MATRIX ||
                 t == ZEQBarcode::ZEQBARCODE_TYPE_PDF_417 || t == ZEQBarcode::ZEQBARCODE_TYPE_QR_CODE)
            return 0;
    }
    return elements;
}

bool MayHoldBars(IL_IMAGE region, int elements) {
    if (elements <= 0 || !region || !region->block) return true;
    const IL_IMAGE_BLOCK *b = region->block;
    const int w = int(b->width), h = int(b->height);
    if (w <= 0 || h <= 0) return true;
    const int type = int(b->type);
    if (type != IL_TYPE_GRAY8 && type != IL_TYPE_RGB24) return true;  // other forms: let the engines look
    const int planes = type == IL_TYPE_RGB24 ? 4 : 1;
    std::vector<uint8_t> planeOf[4];
    // Luminance first; a colour region also by each channel, for bars that
    // differ from their spaces in hue more than in brightness.
    for (int plane = 0; plane < planes; ++plane) {
        std::vector<uint8_t> &p = planeOf[plane];
        p.resize(size_t(w) * size_t(h));
        for (int y = 0; y < h; ++y) {
            const uint8_t *row = b->rows + size_t(y) * b->stride;
            uint8_t *out = &p[size_t(y) * size_t(w)];
            if (type == IL_TYPE_GRAY8)
                std::copy(row, row + w, out);
            else if (plane == 0)
                for (int x = 0; x < w; ++x)
                    out[x] = uint8_t((row[3 * x] + 2 * row[3 * x + 1] + row[3 * x + 2]) >> 2);
            else
                for (int x = 0; x < w; ++x) out[x] = row[3 * x + plane - 1];
        }
        // A plane equal to one looked at already (gray content in colour) holds no bars either.
        if (std::any_of(planeOf, planeOf + plane, [&](const std::vector<uint8_t> &o) { return o == p; })) continue;
        if (PlaneMayHoldBars(p, w, h, elements)) return true;
    }
    return false;
}

}  // namespace BarcodeRecognizeObject
