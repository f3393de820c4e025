/* Inner stages of the cheque code-line reader.
 *
 *   MicrGlyph        a character candidate, a symbol piece or a gap filler
 *   MicrReader       the working context of one call: planes, lists, texts
 *   makeGrey .. halfTurn          image steps
 *   findCandidates, findLines, findMarks   candidates, text lines, code line
 *   makeGroups, checkGroups       the code line cut into groups
 *   loadGlyphs .. splitGlyph      templates, sampling and scores
 *   readCheque, assembleFields    the reading loop and the fields
 */
#ifndef MICR_READER_H
#define MICR_READER_H

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <string>
#include <vector>

namespace micr {

constexpr int kGridW = 20, kGridH = 15, kCells = kGridW * kGridH;
constexpr int kGlyphCount = 48;
constexpr int kMaxLabels = 20000;
extern const char kAlphabet[kGlyphCount + 1];

struct MicrGlyph {
    int32_t label = 0;
    int32_t pixels = 0;
    int32_t boxWidth = 0, boxHeight = 0;
    int32_t left = 0, right = 0, top = 0, bottom = 0;
    float density = 0;
    int32_t isMark = 0;
    std::vector<uint8_t> cells;
    std::string text;
    int32_t score = 0;
    char second = 0;  // the runner-up template's character, 0 when none scored
};

// Planes come zero-filled from calloc: fresh pages are then neither cleared
// nor touched until a step writes them. A plane is made once at its full size
// and never grown, so every element it holds came from calloc or was written.
template <class T>
struct ZeroedAllocator {
    using value_type = T;
    ZeroedAllocator() = default;
    template <class U>
    ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        if (void* p = std::calloc(n ? n : 1, sizeof(T))) return static_cast<T*>(p);
        throw std::bad_alloc();
    }
    void deallocate(T* p, size_t) noexcept { std::free(p); }
    template <class U>
    void construct(U*) noexcept {}  // value-initialised: calloc's zeros
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
    template <class U>
    bool operator==(const ZeroedAllocator<U>&) const noexcept {
        return true;
    }
};

using Plane = std::vector<uint8_t, ZeroedAllocator<uint8_t>>;
using LabelPlane = std::vector<int32_t, ZeroedAllocator<int32_t>>;

// A vertical run of non-zero pixels in column x, rows y0..y1; its labels sit
// at labelAt.. in the run label list.
struct LabelRun {
    int32_t x, y0, y1, labelAt;
};

struct MicrReader {
    Plane red, green, blue, ink, contour;
    LabelPlane labels;  // written by create and labelComponents only
    std::vector<MicrGlyph> candidates;
    std::vector<std::vector<MicrGlyph>> textLines;
    std::vector<MicrGlyph> lineGlyphs;
    std::vector<std::vector<MicrGlyph>> groups;
    std::vector<MicrGlyph> marks;
    std::vector<int32_t> edges;
    Plane grey;
    std::string prefixText, group1Text, group23Text, group4Text, group5Text;
    std::string routingSeconds;  // runner-up of each routing digit, '?' for none
    int32_t boxes[48][4] = {};
    int32_t width = 0, height = 0;
    int32_t band1 = 0, band2 = 0;
    uint8_t glyphs[kGlyphCount][kCells] = {};
    int32_t glyphInk[kGlyphCount] = {};
    // 1 where a template cell has a 4-neighbour in the template's strokes.
    uint8_t glyphNear[kGlyphCount][kCells] = {};
    int32_t glyphHoles[kGlyphCount] = {};  // enclosed background areas of each template

    // Scratch of the labelling, reused across calls: the runs of the last
    // labelled plane in column order and each run pixel's final label; the
    // label plane is zero outside these runs.
    std::vector<LabelRun> runs, runScratch;
    std::vector<int32_t> runLabels, runCount, openRow, labelTable, columnA, columnB;
    Plane zeroRow;

    // Sizes, bands and zeroed planes; throws std::bad_alloc.
    void create(int32_t w, int32_t h);
    void release();
    size_t at(int x, int y) const { return size_t(x) + size_t(width) * size_t(y); }
};

// Rounded fraction of a length, single precision, halves away from zero.
int32_t roundf32(float v);
int32_t fractionOf(int32_t length, float f);

void makeGrey(MicrReader& r, int mode);
void thresholdBands(MicrReader& r);
void makeContour(MicrReader& r);
int32_t labelComponents(MicrReader& r, const Plane& plane);
// The first non-zero label of four neighbours and the first one unlike it.
inline void firstTwoLabels(const int32_t n[4], int32_t* first, int32_t* other) {
    for (int i = 0; i < 4; ++i) {
        if (!n[i]) continue;
        if (!*first) {
            *first = n[i];
        } else if (n[i] != *first) {
            *other = n[i];
            return;
        }
    }
}
void halfTurn(MicrReader& r, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2);

void findCandidates(MicrReader& r, int attempt);
void findLines(MicrReader& r, int attempt);
void findMarks(MicrReader& r);

void makeGroups(MicrReader& r);
bool checkGroups(MicrReader& r);
MicrGlyph gapGlyph(const MicrReader& r, int x0, int x1, int y0, int y1);

// Templates from a 14,400-character text of '0' and '1', rows of 20.
void loadGlyphs(MicrReader& r, const std::string& text);
void loadGlyphs(MicrReader& r);
void markTemplateNeighbours(MicrReader& r);
// Background areas of at least minArea pixels enclosed by ink in a w x h box.
template <class Ink>
int countHoles(int w, int h, int minArea, Ink ink) {
    if (w <= 0 || h <= 0) return 0;
    std::vector<uint8_t> seen(size_t(w) * size_t(h), 0);
    std::vector<int> stack;
    int holes = 0;
    for (int start = 0; start < w * h; ++start) {
        if (seen[size_t(start)] || ink(start % w, start / w)) continue;
        bool open = false;
        int area = 0;
        stack.assign(1, start);
        seen[size_t(start)] = 1;
        while (!stack.empty()) {
            const int i = stack.back(), x = i % w, y = i / w;
            stack.pop_back();
            ++area;
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1) open = true;
            const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
            for (int k = 0; k < 4; ++k) {
                if (nx[k] < 0 || ny[k] < 0 || nx[k] >= w || ny[k] >= h) continue;
                const int j = nx[k] + ny[k] * w;
                if (!seen[size_t(j)] && !ink(nx[k], ny[k])) seen[size_t(j)] = 1, stack.push_back(j);
            }
        }
        holes += !open && area >= minArea;
    }
    return holes;
}
std::vector<uint8_t> sampleGlyph(const MicrReader& r, MicrGlyph& g);
int32_t scoreGlyph(const MicrReader& r, const std::vector<uint8_t>& sample, int t);
// Samples g and scores templates first..last; -1 when nothing scores above 0.
int matchGlyph(const MicrReader& r, MicrGlyph& g, int first, int last);
bool splitGlyph(MicrReader& r, MicrGlyph& g, MicrGlyph* leftHalf, MicrGlyph* rightHalf);

struct MicrTexts {
    std::string prefix, group1, group23, group4, group5, routingSeconds;
    int32_t boxes[48][4] = {};
};
void assembleFields(MicrReader& r, bool* confirmed, bool* cleaned);
void cutUnderline(MicrReader& r);
// The routing number's 3-7-1 check; a failing one mended by the single
// runner-up digit that makes it hold. False when none or several do.
bool checkRouting(std::string& group23, const std::string& seconds);
// Group lengths of the layouts: 7, then 9 and 0 or 2, up to 16, 0 or 10.
bool groupsFitLayout(const MicrTexts& t);
MicrTexts readCheque(MicrReader& r, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, int32_t* rotation);

}  // namespace micr

#endif
