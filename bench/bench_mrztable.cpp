// The whole zone table of the ID-reader road: data pages, TD1 and TD2 cards
// and A4 flatbed pages with the document in each corner or at the foot, at
// 200, 300 and 600 dpi, every scanner fault; per cell the zones read exactly,
// corrected, refused, wrong and handed out failing their check digits. A zone
// is exact only when the road's candidate 0 and the MRTDs of the JSON record
// the page step writes for it are both the printed zone.
//
//   bench_mrztable [cache folder [dpi]]   pages drawn once, kept in the build
//                                         tree; a dpi keeps its cells alone
#include <cstdio>
#include <cstdlib>
#include <string>

#include "idreaders/mrz_checks.h"
#include "mrz_road_table.h"
#include "page_results.h"

namespace {

// What the page step keeps of a zone: nothing for one failing its checks,
// else the MRTDs of GetMRZInfo's record.
std::string Mrtds(const std::string& zone) {
    if (idcheck::MrzLayoutOf(zone) != idcheck::MrzLayout::Line30 && !idcheck::MrzZoneHolds(zone)) return "";
    char* json = nullptr;
    char code[3] = {};
    if (GetMRZInfo(zone.c_str(), 0, &json, code) != 0 || !json) return "";
    const std::string j = json;
    std::free(json);
    const std::string key = "\"MRTDs\":\"";
    const size_t at = j.find(key);
    if (at == std::string::npos) return "";
    const size_t from = at + key.size(), to = j.find('"', from);
    return to == std::string::npos ? "" : j.substr(from, to - from);
}

}  // namespace

int main(int argc, char** argv) {
    mrztest::TableOptions opt;
    opt.cacheDir = argc > 1 ? argv[1] : MRZ_TABLE_CACHE;
    opt.drawThreads = 3;
    opt.onlyDpi = argc > 2 ? std::atoi(argv[2]) : 0;
    opt.record = Mrtds;
    std::vector<int> badCodes;
    const mrztest::Cell total = mrztest::runRoadTable(mrztest::roadCases(true), opt, &badCodes);
    for (int c : badCodes) std::printf("result code outside 0 and 1: %d\n", c);
    const bool met = total.zones > 0 && total.failing == 0 && total.exact * 100 >= total.zones * 95 && badCodes.empty();
    std::printf("goals (>= 95 %% exact, 0 handed out failing checks): %s\n", met ? "met" : "missed");
    return met ? 0 : 1;
}
