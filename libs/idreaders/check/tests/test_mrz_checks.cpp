// The zone checker on reader candidates: the specimen zones of every layout,
// look-alikes put right by the field class, wrong check digits refused, and a
// field two corrections would satisfy refused; the Python checker confirms
// each zone let through.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "idreaders/mrz_checks.h"

using namespace idcheck;

namespace {

const std::string kTd3 =
    "P<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<"
    "L898902C36UTO7408122F1204159ZE184226B<<<<<10";
const std::string kTd1 =
    "I<UTOD231458907<<<<<<<<<<<<<<<"
    "7408122F1204159UTO<<<<<<<<<<<6"
    "ERIKSSON<<ANNA<MARIA<<<<<<<<<<";
const std::string kFrench =
    "IDFRADOUEL<<<<<<<<<<<<<<<<<<<<932013"
    "0506932020438CHRISTIANE<<NI2906209F3";
const std::string kTd2 =
    "I<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<"
    "D231458907UTO7408122F1204159<<<<<<<6";
const std::string kVisaA =
    "V<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<"
    "L8988901C4XXX4009078F96121096ZE184226B<<<<<<";
const std::string kVisaB =
    "V<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<"
    "L8988901C4XXX4009078F9612109<<<<<<<<";

// Every position read with one candidate at a high score, unless `extra`
// gives its candidates: "O0" means O first, then 0.
std::vector<MrzPosition> Read(const std::string& zone, const std::vector<std::pair<size_t, std::string>>& extra = {}) {
    std::vector<MrzPosition> out(zone.size());
    for (size_t p = 0; p < zone.size(); ++p) {
        MrzPosition& m = out[p];
        for (int i = 0; i < 5; ++i) m.chars[i] = '*', m.scores[i] = 0;
        m.chars[0] = zone[p], m.scores[0] = 97000;
    }
    for (const auto& [p, cands] : extra)
        for (size_t i = 0; i < cands.size() && i < 5; ++i)
            out[p].chars[i] = cands[i], out[p].scores[i] = 90000 - int(i) * 4000;
    return out;
}

// The zone's lines for the Python checker.
std::string Row(MrzLayout l, const std::string& z) {
    const char* name = l == MrzLayout::Passport ? "TD3" : l == MrzLayout::VisaA ? "VA" : l == MrzLayout::Card3 ? "TD1"
                     : l == MrzLayout::Card2 ? "TD2" : l == MrzLayout::VisaB ? "VB" : "FR";
    const size_t width = z.size() == 90 ? 30 : z.size() / 2;
    std::string row = name;
    for (size_t at = 0; at < z.size(); at += width) row += " " + z.substr(at, width);
    return row;
}

std::vector<bool> PythonSays(const std::vector<std::string>& rows) {
    const std::string path = testing::TempDir() + "mrz_checks_" + std::to_string(getpid()) + ".txt";
    {
        std::ofstream f(path);
        for (const std::string& r : rows) f << r << "\n";
    }
    std::vector<bool> out;
    FILE* p = popen(("python3 " MRZ_CHECKER " " + path).c_str(), "r");
    char line[16];
    while (p && fgets(line, sizeof line, p)) out.push_back(line[0] == '1');
    if (p) pclose(p);
    std::remove(path.c_str());
    return out;
}

std::string With(std::string z, size_t at, char c) {
    z[at] = c;
    return z;
}

}  // namespace

TEST(MrzChecks, SpecimensOfEveryLayoutHold) {
    struct Case {
        const std::string& zone;
        MrzLayout layout;
    } const cases[] = {{kTd3, MrzLayout::Passport}, {kTd1, MrzLayout::Card3},  {kFrench, MrzLayout::FrenchCard},
                       {kTd2, MrzLayout::Card2},    {kVisaA, MrzLayout::VisaA}, {kVisaB, MrzLayout::VisaB}};
    std::vector<std::string> rows;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        EXPECT_EQ(MrzLayoutOf(c.zone), c.layout);
        EXPECT_TRUE(MrzZoneHolds(c.zone));
        const MrzCorrection r = MrzCorrect(Read(c.zone));
        EXPECT_EQ(r.verdict, MrzVerdict::Accepted);
        EXPECT_EQ(r.zone, c.zone);
        rows.push_back(Row(c.layout, r.zone));
    }
    const std::vector<bool> py = PythonSays(rows);
    ASSERT_EQ(py.size(), rows.size());
    for (size_t i = 0; i < py.size(); ++i) EXPECT_TRUE(py[i]) << rows[i];
}

// Check digits at the French card's own places: after the number (48), after
// the birth date (69) and the last one over both lines (71).
TEST(MrzChecks, FrenchCardCheckedAtItsOwnPlaces) {
    for (size_t at : {48u, 69u, 71u}) {
        const std::string bad = With(kFrench, at, kFrench[at] == '9' ? '1' : char(kFrench[at] + 1));
        EXPECT_FALSE(MrzZoneHolds(bad)) << at;
        EXPECT_EQ(MrzCorrect(Read(bad)).verdict, MrzVerdict::Refused) << at;
    }
}

TEST(MrzChecks, CorrectionsAndRefusals) {
    struct Case {
        const char* what;
        std::string zone;
        std::vector<std::pair<size_t, std::string>> cands;
        MrzVerdict verdict;
        std::string want;
    } const cases[] = {
        // Birth 74O812: a date holds digits only, and 0 was the runner-up.
        {"birth O for 0", With(kTd3, 59, 'O'), {{59, "O0Q"}}, MrzVerdict::Corrected, kTd3},
        // No digit among the candidates: the look-alike.
        {"birth O alone", With(kTd3, 59, 'O'), {{59, "OQD"}}, MrzVerdict::Corrected, kTd3},
        {"expiry S for 5", With(kTd1, 43, 'S'), {}, MrzVerdict::Corrected, kTd1},
        {"name 0 for O", With(kTd3, 11, '0'), {}, MrzVerdict::Corrected, kTd3},
        // Document number: letters belong there, so only the check digit tells.
        {"number O for 0", With(kTd3, 49, 'O'), {{49, "O0"}}, MrzVerdict::Corrected, kTd3},
        {"expiry check changed", With(kTd3, 71, '8'), {}, MrzVerdict::Refused, ""},
        {"composite changed", With(kTd3, 87, '1'), {}, MrzVerdict::Refused, ""},
        // Birth 7408IZ read with 4 and 3 as runners-up: 740812 and 740843
        // both satisfy the check digit, so neither is taken.
        {"two corrections", With(With(kTd3, 61, 'I'), 62, 'Z'), {{61, "I4"}, {62, "Z3"}}, MrzVerdict::Refused, ""},
        {"no class fits", With(kTd3, 58, 'X'), {{58, "XK"}}, MrzVerdict::Refused, ""},
        {"short zone", kTd3.substr(0, 87), {}, MrzVerdict::Refused, ""},
        {"unknown document", With(kTd3, 0, 'Q'), {}, MrzVerdict::Refused, ""},
        {"one line of 30", kTd1.substr(0, 30), {}, MrzVerdict::Unchecked, kTd1.substr(0, 30)},
    };
    std::vector<std::string> rows;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MrzCorrection r = MrzCorrect(Read(c.zone, c.cands));
        EXPECT_EQ(int(r.verdict), int(c.verdict));
        EXPECT_EQ(r.zone, c.want);
        EXPECT_FALSE(MrzZoneHolds(c.zone));
        if (r.verdict == MrzVerdict::Corrected) rows.push_back(Row(r.layout, r.zone));
    }
    const std::vector<bool> py = PythonSays(rows);
    ASSERT_EQ(py.size(), rows.size());
    for (size_t i = 0; i < py.size(); ++i) EXPECT_TRUE(py[i]) << rows[i];
}

TEST(MrzChecks, CheckDigitValues) {
    EXPECT_EQ(MrzCheckDigit("L898902C3"), 6);
    EXPECT_EQ(MrzCheckDigit("740812"), 2);
    EXPECT_EQ(MrzCheckDigit("<<<<<<<<<<<<<<"), 0);
    EXPECT_EQ(MrzCheckDigit("ab"), -1);
    EXPECT_TRUE(MrzCorrect({}).zone.empty());
}
