// PDF417 start and stop patterns on scan lines, shared by the PDF417 detector
// and the PDF417 location post-process: colour-change lists of rows, the
// pair-width tests in both reading directions, and the stacking of hits of
// successive rows into regions.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include "detect_types.h"

namespace BarcodeDetector {

struct PatternHit {
    uint32_t row;
    int32_t position;  // colour-change entry where the pattern begins
    int32_t width;     // pattern width in pixels
};

struct PatternPair {
    PatternHit start, stop;
};

// Colour-change positions of the scan lines of one row, by line number.
using ScanLines = std::map<uint32_t, std::vector<uint32_t>>;

// Adds (or, without append, replaces all lines by) the colour changes of an
// 8-bit row: entry 0 when pixel 0 is dark, then the last pixel before every
// change between 255 and 0; a dark run reaching the last pixel is closed
// there. -32765 for a null row, a width below 2 or another colour type.
int AddScanLine(ScanLines &lines, const uint8_t *row, uint32_t width, int type, bool append);

// The hits of the four kinds found on the lines (every line but the first
// leaves out a hit already listed within 3 pixels of position and width).
struct PatternHits {
    std::vector<PatternHit> start, stop, reversed_start, reversed_stop;
    void Clear();
};
void SearchScanLines(const ScanLines &lines, uint32_t row, double tolerance, PatternHits &hits);

// The start and stop patterns of one row's scan lines; a check whose hits are
// taken further (pairing) overrides Matched.
class ScanLineBarCheck {
public:
    virtual ~ScanLineBarCheck() = default;
    virtual void Clear();
    int SetRow(uint32_t row) {
        row_ = row;
        return DET_OK;
    }
    int SetTolerance(double t);
    double GetTolerance() const { return tolerance_; }
    bool IsRunning() const { return running_.load(); }
    bool IsFinished() const { return finished_.load(); }
    int AddScanLine(const uint8_t *row, uint32_t width, int type, bool append);
    int Search();
    int GetStartHits(const std::vector<PatternHit> **out) const { return Get(out, hits_.start); }
    int GetStopHits(const std::vector<PatternHit> **out) const { return Get(out, hits_.stop); }
    int GetReversedStartHits(const std::vector<PatternHit> **out) const { return Get(out, hits_.reversed_start); }
    int GetReversedStopHits(const std::vector<PatternHit> **out) const { return Get(out, hits_.reversed_stop); }

protected:
    // Called on the fresh hits; the search finishes when it answers DET_OK.
    virtual int Matched() { return DET_OK; }
    template <class T>
    int Get(const T **out, const T &list) const {
        if (!out || *out) return DET_PARAM;
        if (!finished_.load() || running_.load()) return DET_FAIL;
        *out = &list;
        return DET_OK;
    }
    PatternHits hits_;

private:
    std::atomic<bool> running_{false}, finished_{false};
    void DropLines();
    uint32_t row_ = 0;
    ScanLines lines_;
    std::vector<ScanLines::node_type> spare_;  // dropped lines, reused
    double tolerance_ = 0.5;
};

// An outer box (union of what was taken in) and a core box (the columns every
// taken row covers), bounds inclusive.
struct StackedBoxes {
    IL_RECT outer, core;
};

// The first region (outer/core boxes of each element) that takes a hit from
// column h to column l on row m: not spanning the row already, aligned within
// 6 pixels on both sides and at most 23 rows away. -1 when none.
int AcceptingRegion(const std::vector<StackedBoxes *> &regions, int32_t h, int32_t l, int32_t m);
void TakeIn(StackedBoxes &s, int32_t h, int32_t l, int32_t m);

// Horizontal tolerance of joining r to s (the drift of s's edges carried over
// the vertical distance), and whether r lines up with s on both sides.
int32_t JoinTolerance(const StackedBoxes &s, const StackedBoxes &r);
bool JoinAligned(const StackedBoxes &s, const StackedBoxes &r, int32_t c);
// The plain join of r into s.
void PlainJoin(StackedBoxes &s, const StackedBoxes &r);

// How r lies against s: overlapping, wholly above, wholly below, or reaching
// above and below.
enum class Relation { Overlap, Above, Below, Around };
Relation RelationOf(const StackedBoxes &s, const StackedBoxes &r);

}  // namespace BarcodeDetector
