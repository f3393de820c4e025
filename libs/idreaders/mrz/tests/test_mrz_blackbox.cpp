/* Blackbox set: generated TD1, TD2 and TD3 zones on passport pages and ID
 * cards at 200 and 300 dpi, upright and turned, clean and with scanner-like
 * faults, read through the staged library; the check digits of every read
 * zone are verified by the independent Python checker. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <tuple>

#include "mrz_test_util.h"

using namespace mrztest;

namespace {

// Draws random zones over layouts, resolutions and faults, reads each page back and counts what
// was misread. Every zone goes into two tallies, its own table cell and the clean or faulted
// group, while three parallel vectors keep what was read, what was printed and whether they agree.
// After the loop the checker answers for both lists in one batch each, and index i means the same
// zone in all of them. The table is printed before the goals are asserted, so the figures are
// there when a goal fails.
struct Tally {
    int zones = 0, exact = 0, misread = 0, chars = 0;
    std::map<int, int> rotations;
};

// Zones per layout, resolution and fault: a seeded sample of one by default
// (MRZ_ZONES=3 or more gives the whole table).
int zonesPerCase() {
    const char* v = std::getenv("MRZ_ZONES");
    // atoi gives 0 for text that is no number, so an unset, non-numeric, zero or negative value
    // falls back to 1.
    return v && std::atoi(v) > 0 ? std::atoi(v) : 1;
}
// The order and number of faults decide what the shared generator draws for each page, so adding
// one changes the zones that follow it.
const Fault kFaults[] = {Fault::Clean, Fault::Noise, Fault::Blur, Fault::Jpeg, Fault::Spread, Fault::Thin};

// Cuts the read text at the lengths of the printed lines, since the records carry no line breaks.
// For a TD3 zone of 44 + 44, a read of 90 characters gives pieces of 44, 44 and 2.
std::vector<std::string> splitLines(const std::string& s, const Zone& z) {
    std::vector<std::string> out;
    size_t at = 0;
    for (const std::string& l : z.lines) {
        // substr throws when it starts beyond the end, so a line the read text does not reach
        // becomes empty.
        out.push_back(at < s.size() ? s.substr(at, l.size()) : "");
        at += l.size();
    }
    // Any wrong length adds one more piece: the surplus when too long, an empty string when too
    // short. A read of 50 for 88 gives 44, 6 and an empty piece, so the checker sees a line count
    // that differs from the layout's.
    if (at != s.size()) out.push_back(s.substr(std::min(at, s.size())));
    return out;
}

}  // namespace

// Upright and turned pages are two halves of the set, run side by side.
class MrzBlackbox : public ::testing::TestWithParam<bool> {};

TEST_P(MrzBlackbox, GeneratedZonesAreReadAndTheirCheckDigitsHold) {
    const bool turned = GetParam();
    const unsigned base = std::getenv("MRZ_SEED") ? unsigned(std::atoi(std::getenv("MRZ_SEED"))) : 24680u;
    // The turned half takes the next seed, 24681 by default, so the halves do not repeat each
    // other's zones.
    const unsigned seed = base + (turned ? 1u : 0u);
    std::mt19937 rng(seed);
    std::map<std::tuple<int, int, int, int>, Tally> table;
    std::vector<std::pair<Layout, std::vector<std::string>>> readZones, wantZones;
    std::vector<bool> zoneExact;
    Tally clean, faulted;
    for (Layout layout : {Layout::TD1, Layout::TD2, Layout::TD3})
        for (int dpi : {200, 300})
                for (Fault fault : kFaults)
                    for (int n = 0; n < zonesPerCase(); ++n) {
                        const Zone zone = randomZone(layout, rng);
                        const Page page = makePage(zone, dpi, turned, fault, rng);
                        const ReadResult r = readPage(page);
                        const std::string want = zone.text(), got = r.best();
                        // The map sorts by this key, so the rows print by layout, resolution, turn
                        // and fault.
                        Tally& t = table[{int(layout), dpi, turned, int(fault)}];
                        Tally& group = fault == Fault::Clean ? clean : faulted;
                        const int bad = misreadCharacters(want, got);
                        for (Tally* x : {&t, &group}) {
                            ++x->zones;
                            x->exact += bad == 0;
                            x->misread += bad;
                            x->chars += int(want.size());
                            // ReadResult starts its rotation at -1, so a call that leaves it
                            // unwritten is counted under -1.
                            ++x->rotations[r.rotation];
                        }
                        if (bad)
                            std::printf("  %s %d dpi %s %s: want %s\n  %*s got  %s (code %d)\n", layoutName(layout), dpi,
                                        turned ? "turned" : "upright", faultName(fault), want.c_str(), 0, "",
                                        got.c_str(), r.code);
                        // Compares position by position up to the shorter text; after a dropped
                        // character the later positions may all be listed. best() adds one
                        // character per record, so i also indexes r.chars.
                        if (std::getenv("MRZ_DEBUG"))
                            for (size_t i = 0; i < want.size() && i < got.size(); ++i)
                                if (want[i] != got[i]) {
                                    const MRZ_CHAR& c = r.chars[i];
                                    // The precision stops after the five candidate slots, so no
                                    // terminating zero is needed.
                                    std::printf("    %c: %.5s %d %d %d box %ld,%ld %ldx%ld\n", want[i], c.candidates,
                                                c.confidence[0], c.confidence[1], c.confidence[2], long(c.x), long(c.y),
                                                long(c.width), long(c.height));
                                }
                        // Code and records must agree: 0 with characters, -1 without. The rotation
                        // is checked only when something was read.
                        EXPECT_EQ(r.code, got.empty() ? -1 : 0);
                        if (!got.empty()) {
                            EXPECT_EQ(r.rotation, turned ? 180 : 0);
                        }
                        // These three pushes stay together, as the loop below relies on equal
                        // indexes.
                        readZones.push_back({layout, splitLines(got, zone)});
                        wantZones.push_back({layout, zone.lines});
                        zoneExact.push_back(bad == 0);
                    }
    const std::vector<bool> readHold = checkDigitsHold(readZones);
    const std::vector<bool> wantHold = checkDigitsHold(wantZones);
    int misreadZones = 0, caught = 0;
    for (size_t i = 0; i < zoneExact.size(); ++i) {
        // Guards the measurement itself: if a printed zone broke its own check digits, the answers
        // for misread zones would mean nothing.
        EXPECT_TRUE(wantHold[i]) << "generated zone " << i << " fails its own check digits";
        if (zoneExact[i]) {
            EXPECT_TRUE(readHold[i]);
        } else {
            ++misreadZones;
            // Counts the misreads whose check digits fail; the rest are wrong zones that look
            // right. The figure is reported, not asserted.
            caught += !readHold[i];
        }
    }

    std::printf("seed %u; faults: noise sigma 5-10 levels, blur sigma 0.6-1.0 px, JPEG quality 50-90, ink spread and "
                "thinning 0.15-0.45 px per stroke edge\n%-4s %4s %-8s %-7s %6s %6s %8s %6s %s\n", seed, "zone", "dpi", "turn", "fault", "zones",
                "exact", "misread", "chars", "rotation");
    for (const auto& [key, t] : table) {
        std::string rot;
        for (const auto& [angle, count] : t.rotations) rot += std::to_string(angle) + "x" + std::to_string(count) + " ";
        std::printf("%-4s %4d %-8s %-7s %6d %6d %8d %6d %s\n", layoutName(Layout(std::get<0>(key))), std::get<1>(key),
                    std::get<2>(key) ? "turned" : "upright", faultName(Fault(std::get<3>(key))), t.zones, t.exact,
                    t.misread, t.chars, rot.c_str());
    }
    // Neither divisor can be zero: even at one zone per case a half has 3 x 2 = 6 clean and 3 x 2
    // x 5 = 30 faulted zones.
    std::printf("clean: %d/%d zones exact; faulted: %d/%d zones exact (%.1f %%); misread characters %d of %d (%.3f %%)\n",
                clean.exact, clean.zones, faulted.exact, faulted.zones, 100.0 * faulted.exact / faulted.zones,
                clean.misread + faulted.misread, clean.chars + faulted.chars,
                100.0 * (clean.misread + faulted.misread) / (clean.chars + faulted.chars));
    std::printf("misread zones: %d, caught by the check digits: %d\n", misreadZones, caught);

    // Goals: every clean zone exact, 95 % of the faulted zones exact, misread
    // characters under 0.5 %; all three are held.
    std::printf("goals: clean %s, faulted %s, misread characters %s\n", clean.exact == clean.zones ? "met" : "missed",
                faulted.exact * 100 >= faulted.zones * 95 ? "met" : "missed",
                (clean.misread + faulted.misread) * 1000 < (clean.chars + faulted.chars) * 5 ? "met" : "missed");
    EXPECT_EQ(clean.exact, clean.zones);
    // Whole-number form of 95 %. With 30 faulted zones the bound is 2850, so 29 exact (2900) pass
    // and 28 (2800) do not.
    EXPECT_GE(faulted.exact * 100, faulted.zones * 95);
    // Strictly under 0.5 %, over clean and faulted pages together: for 3000 characters 14 misread
    // pass and 15 fail.
    EXPECT_LT((clean.misread + faulted.misread) * 1000, (clean.chars + faulted.chars) * 5);
}

// The name function labels the halves by word, so a test filter can pick one of them.
INSTANTIATE_TEST_SUITE_P(Pages, MrzBlackbox, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Turned" : "Upright"; });
