/* Zones as a scanner sees them, read through the OCR library's ID-reader road.
 *
 *   Doc, Harm     the document a zone is printed on and the scanner fault
 *   roadCases     the table's cells (the whole table or a small sample)
 *   scanArgs      ImageMagick's arguments for one page (OCR-B at fractional
 *                 positions), drawn from the seeded generator
 *   drawScan      the page those arguments draw, kept in a folder between runs
 *   Road          libZEQOCR beside the staged reader, initialised for engine 4
 *   runRoadTable  every case drawn, read by the road and by the reader alone,
 *                 handed-out zones judged by the Python checker, and the
 *                 per-cell counts printed
 */
#ifndef MRZ_ROAD_TABLE_H
#define MRZ_ROAD_TABLE_H

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "mrz_pages.h"
#include "zeqocr/ZEQOCR.h"

namespace mrztest {

enum class Doc { DataPage, Td1Card, Td2Card, A4 };
enum class Harm { Clean, Noise, Blur, Jpeg, LowContrast, Tilt, UpsideDown, Pattern };
const char* docName(Doc d);
const char* harmName(Harm h);

struct Case {
    Doc doc;
    int dpi;
    Harm harm;
};

// all: every document, 200/300/600 dpi and fault, three pages a cell (five
// for A4, one per spot); otherwise a sample of six cells.
std::vector<Case> roadCases(bool all);

// An A4 page holds the data page in a corner or at its foot (`spot` 0-4).
std::string scanArgs(const Zone& zone, Doc doc, int dpi, Harm harm, int spot, std::mt19937& rng);

struct Shot {
    std::vector<uint8_t> grey;
    int w = 0, h = 0;
};

// cacheDir empty: drawn every time.
Shot drawScan(const std::string& args, const std::string& cacheDir);

struct Road {
    Road();
    ~Road();
    bool ready() const { return chars != nullptr; }
    // 0 with candidate 0 of every character, or the road's code.
    int read(const Shot& s, int dpi, std::string* zone) const;

    void* handle = nullptr;
    decltype(&::ZEQImage2Chars) chars = nullptr;
    decltype(&::ZEQDestroyChars) destroy = nullptr;
    decltype(&::ZEQTerminateEngine) terminate = nullptr;
};

struct Cell {
    int zones = 0, exact = 0, corrected = 0, refused = 0, failing = 0, wrong = 0, plain = 0, recordLost = 0;
};

struct TableOptions {
    std::string cacheDir;
    int drawThreads = 1;
    int onlyDpi = 0;  // not 0: the cells of that resolution alone (same pages)
    // The zone's JSON record as the page step would write it: its "MRTDs" or
    // empty for no record. Null: the column is not kept.
    std::function<std::string(const std::string& zone)> record;
};

// Counts over all cells; every result code outside 0 and 1 goes to `badCodes`.
Cell runRoadTable(const std::vector<Case>& cases, const TableOptions& opt, std::vector<int>* badCodes);

}  // namespace mrztest

#endif
