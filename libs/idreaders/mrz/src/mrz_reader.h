/* Inner stages of the machine-readable zone reader (not exported).
 *
 *   MrzReader      working context of one call: planes, zone, lines, templates
 *   MrzBlob        one character box
 *   MrzSample      one character normalised to 16 x 25 cells with shape flags
 *   context        create, findZone, makeGrey, makeGreyTop, halfTurn
 *   binarisation   binarise, makeOutline
 *   blobs          labelComponents, findBlobs
 *   lines          findLines, regulariseLines, dropPaddedLines
 *   glyphs         loadGlyphs, normalise, pruneCells, matchGlyph, scoreGlyph,
 *                  scoreCandidate, insertCandidate
 *   passes         recogniseLines, boxThreshold, refineBox
 *   reading        readZone
 */
#ifndef MRZ_READER_H
#define MRZ_READER_H

#include <cstdint>
#include <vector>

#include "idreaders/idreaders.h"

namespace mrz {

inline constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ<";
inline constexpr int kGlyphCount = 39;
inline constexpr int kGridW = 16;
inline constexpr int kGridH = 25;
inline constexpr int kMaxLabels = 20000;

// Coordinates are int32: unscaled sides can exceed the int16 range.
struct MrzBlob {
    int32_t label = 0;
    int32_t pixels = 0;
    int32_t boxWidth = 0;
    int32_t boxHeight = 0;
    int32_t left = 0, right = 0;
    int32_t top = 0, bottom = 0;
    int32_t threshold = 0;
};

using MrzLine = std::vector<MrzBlob>;

struct MrzSample {
    uint8_t cells[kGridH][kGridW] = {};
    int16_t inkCount = 0;
    uint8_t upperLeftOpen = 0, middleLeftOpen = 0, lowerLeftOpen = 0;
    uint8_t upperRightOpen = 0, middleRightOpen = 0, lowerRightOpen = 0;
    uint8_t topOpen = 0, bottomOpen = 0, centreGap = 0;
};

struct MrzReader {
    std::vector<uint8_t> grey;
    std::vector<uint8_t> ink;
    std::vector<uint8_t> outline;
    std::vector<MrzLine> lines;
    std::vector<MRZ_CHAR> results;
    int32_t rotation = 0;
    int32_t inWidth = 0, inHeight = 0;
    int32_t width = 0, height = 0;
    float scale = 0.0f;
    std::vector<MrzBlob> blobs;
    int32_t zoneLeft = 0, zoneRight = 0, zoneTop = 0, zoneBottom = 0;
    uint8_t glyphs[kGlyphCount][kGridW][kGridH] = {};
    int32_t glyphInk[kGlyphCount] = {};

    uint8_t inkAt(int32_t x, int32_t y) const {
        return (x >= 0 && y >= 0 && x < width && y < height) ? ink[size_t(y) * width + x] : 0;
    }
};

/* Single-precision value rounded half away from zero. */
int32_t roundHalf(float v);

// Context and working image.
void create(MrzReader& r, int32_t inWidth, int32_t inHeight);  // throws std::bad_alloc
void release(MrzReader& r);
void findZone(MrzReader& r);
void makeGrey(MrzReader& r, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2);
void makeGreyTop(MrzReader& r, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2);
void halfTurn(MrzReader& r);
uint8_t greyValue(uint8_t a, uint8_t b, uint8_t c);

// Binarisation; stripThresholds is filled with the smoothed strip thresholds when given.
void binarise(MrzReader& r, std::vector<int32_t>* stripThresholds = nullptr);
void makeOutline(MrzReader& r);

// Blobs. The label plane covers the zone, column by column: the label of
// (x, y) at (x - zoneLeft) * (zoneBottom - zoneTop + 1) + y - zoneTop.
struct BlobLimits {
    int32_t hMax, sMin, wMax, pixMax, pixMin;
};
BlobLimits blobLimits(int32_t width, int32_t height);
void labelComponents(const MrzReader& r, const uint8_t* plane, int32_t* labels, int32_t& counter);
void findBlobs(MrzReader& r);

// Lines.
void findLines(MrzReader& r);
std::vector<MrzLine> regulariseLines(std::vector<MrzLine> lines, int32_t width, int32_t height);
std::vector<MrzLine> dropPaddedLines(std::vector<MrzLine> lines);
int32_t dominantLength(const std::vector<int32_t>& lengths);
std::vector<int32_t> lineCentres(const std::vector<int32_t>& rowCounts);
std::vector<int> crowdedBlobs(const std::vector<MrzBlob>& blobs);

// Glyphs and scoring.
void loadGlyphs(MrzReader& r);
void loadGlyphsFrom(MrzReader& r, const char* text);  // 15600 characters of '0' and '1'
MrzSample normalise(const MrzReader& r, const MrzBlob& b);
void pruneCells(uint8_t cells[kGridH][kGridW]);
int32_t matchGlyph(const MrzReader& r, int g, const MrzSample& s);
int32_t scoreGlyph(const MrzReader& r, int j, const MrzSample& s);
int32_t scoreCandidate(const MrzReader& r, int j, const MrzSample& s, bool firstPass);
void emptyRecord(MRZ_CHAR& rec);
void insertCandidate(MRZ_CHAR& rec, char ch, int32_t v);

// Recognition passes.
int32_t boxThreshold(const MrzReader& r, const MrzBlob& b);
MrzBlob refineBox(const MrzReader& r, MrzBlob b);
struct Layout {
    int linesRead;
    int length;
};
Layout layoutOf(size_t n0, size_t n1, size_t n2);
bool passStops(const MRZ_CHAR& rec, int pass);
void recogniseLines(MrzReader& r);

// Reading sequence of one call.
void readZone(MrzReader& r, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2);

}  // namespace mrz

#endif
