// Zone records and result-file names beside scanned pages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "results/page_results.h"

namespace {

// Fills up to n with the zone's filler character; a longer string would be cut to n.
std::string pad(std::string s, size_t n) {
    s.resize(n, '<');
    return s;
}

// Returns the JSON text, or an empty string when the call leaves json null. The buffer comes from
// GetMRZInfo and is released here with free, so callers hold only the copy.
std::string record(const std::string &zone, int *code = nullptr) {
    char *json = nullptr;
    char doc[3] = {};
    const int rc = GetMRZInfo(zone.c_str(), 0, &json, doc);
    if (code) *code = rc;
    std::string out = json ? json : "";
    free(json);
    return out;
}

// Builds the whole record, so field order and punctuation are compared too. Values go in
// unescaped, so a caller must pass any escape already written out.
std::string expect(const std::string &type, const std::string &zone, const std::string &doc, const std::string &family,
                   const std::string &given, const std::string &nat, const std::string &birth, const std::string &personal,
                   const std::string &sex, const std::string &expiry, const std::string &state,
                   const std::string &native = "") {
    return "{\"Type\":\"" + type + "\",\"Angle\":\"0\",\"MRTDs\":\"" + zone + "\",\"DocumentNo\":\"" + doc +
           "\",\"Familyname\":\"" + family + "\",\"Givenname\":\"" + given + "\",\"Nationality\":\"" + nat +
           "\",\"Birthday\":\"" + birth + "\",\"PersonalNo\":\"" + personal + "\",\"Sex\":\"" + sex +
           "\",\"Dateofexpiry\":\"" + expiry + "\",\"IssueState\":\"" + state + "\",\"NativeName\":\"" + native + "\"}";
}

TEST(MrzRecord, SpecimensAndCountryRules) {
    // Zones are joined without line breaks: 44+44 characters here, three times 30 for td1 and
    // 36+36 for td2. The padding matters because fields are found by position.
    const std::string td3 = pad("P<UTOERIKSSON<<ANNA<MARIA", 44) + "L898902C36UTO7408122F1204159ZE184226B<<<<<10";
    const std::string td1 = pad("I<UTOD231458907", 30) + "7408122F1204159UTO<<<<<<<<<<<6" + pad("ERIKSSON<<ANNA<MARIA", 30);
    const std::string td2 = pad("I<UTOERIKSSON<<ANNA<MARIA", 36) + "D231458907UTO7408122F1204159<<<<<<<6";
    // The optional data starts right after the expiry check digit 9, so the leading 6 belongs to
    // the expected personal number.
    const std::string visaA = pad("V<UTOERIKSSON<<ANNA<MARIA", 44) + "L8988901C4XXX4009078F96121096ZE184226B<<<<<<";
    const std::string visaB = pad("V<UTOERIKSSON<<ANNA<MARIA", 36) + "L8988901C4XXX4009078F9612109<<<<<<<<";
    // The number has twelve digits, 880692310285, followed by check digit 6. Given names sit in
    // the second line, where a single filler becomes a blank and a double one a comma and blank.
    // There is no expiry date.
    const std::string fra = pad("IDFRADUPONT", 36) + "8806923102856JEAN<PAUL<<LUC6512068F6";
    // After the country come nine digits, check digit 0 and one more digit, 7. The expected number
    // skips the check digit and joins the rest: 123456789 and 7 give 1234567897.
    const std::string sau = pad("IDSAU12345678907", 30) + "7408122M1204159SAU<<<<<<<<<<<6" + pad("ALI<<AHMED", 30);
    // The optional data after check digit 0 is 1234567890123. The expected personal number skips
    // its first digit and takes the next ten, 2345678901.
    const std::string twn = pad("I<TWNA1234567801234567890123", 30) + "7408122F1204159TWN<<<<<<<<<<<6" + pad("LIN<<MEI", 30);
    // The native name as letter pairs: the UTF-8 bytes of one character, then a byte that is not UTF-8.
    const std::string po = pad("POCHNLI<<BAI", 44) + pad("E123456784CHN7408122M1204159OGJNIO", 43) + "0";
    const std::string poBad = pad("POCHNLI<<BAI", 44) + pad("E123456784CHN7408122M1204159PP", 43) + "0";
    struct Case {
        std::string zone, want;
    } cases[] = {
        {td3, expect("P", td3, "L898902C3", "ERIKSSON", "ANNA MARIA", "UTO", "740812", "ZE184226B", "F", "120415", "UTO")},
        {td1, expect("I", td1, "D23145890", "ERIKSSON", "ANNA MARIA", "UTO", "740812", "", "F", "120415", "UTO")},
        {td2, expect("I", td2, "D23145890", "ERIKSSON", "ANNA MARIA", "UTO", "740812", "", "F", "120415", "UTO")},
        {visaA, expect("V", visaA, "L8988901C", "ERIKSSON", "ANNA MARIA", "XXX", "400907", "6ZE184226B", "F", "961210", "UTO")},
        {visaB, expect("V", visaB, "L8988901C", "ERIKSSON", "ANNA MARIA", "XXX", "400907", "", "F", "961210", "UTO")},
        {fra, expect("I", fra, "880692310285", "DUPONT", "JEAN PAUL, LUC", "", "651206", "", "F", "", "FRA")},
        {sau, expect("I", sau, "1234567897", "ALI", "AHMED", "SAU", "740812", "", "M", "120415", "SAU")},
        {twn, expect("I", twn, "A12345678", "LIN", "MEI", "TWN", "740812", "2345678901", "F", "120415", "TWN")},
        {po, expect("P", po, "E12345678", "LI", "BAI", "CHN", "740812", "OGJNIO", "M", "120415", "CHN", "\xE6\x9D\x8E")},
        {poBad, expect("P", poBad, "E12345678", "LI", "BAI", "CHN", "740812", "PP", "M", "120415", "CHN", "\\u00ff")},
    };
    for (const Case &c : cases) {
        // Starts at a value other than success, so the 0 checked below must come from the call.
        int code = -1;
        EXPECT_EQ(record(c.zone, &code), c.want) << c.zone;
        EXPECT_EQ(code, 0);
    }
    // A passport number with a filler inside keeps a blank there.
    const std::string gap = pad("P<UTOERIKSSON<<ANNA", 44) + "L89<902C36UTO7408122F1204159<<<<<<<<<<<<<<10";
    EXPECT_NE(record(gap).find("\"DocumentNo\":\"L89 902C3\""), std::string::npos);

    int code = 0;
    // The first letter is valid, but 80 characters match none of the zone lengths used above (72,
    // 88 and 90), which has its own error code.
    EXPECT_EQ(record(std::string(80, 'P'), &code), "");
    EXPECT_EQ(code, -32767);
    // Here the length is right and only the document letter is unknown. The code is the same as
    // for a null zone below.
    EXPECT_EQ(record("X" + td3.substr(1), &code), "");
    EXPECT_EQ(code, -32765);
    char *json = nullptr;
    EXPECT_EQ(GetMRZInfo(nullptr, 0, &json, nullptr), -32765);
}

// The suffix replaces .jpg, .tiff and .bmp but follows .png, which stays in the name. An extension
// inside a folder name is left alone, and a bare name simply gets the suffix.
TEST(MrzRecord, ResultNamesCutInTheLastComponentOnly) {
    struct Case {
        const char *page, *want;
    } cases[] = {{"/out/PIC-0001.jpg", "/out/PIC-0001_MRZ.json"},
                 {"/out/x.png", "/out/x.png_MRZ.json"},
                 {"/scans.jpg/p.tiff", "/scans.jpg/p_MRZ.json"},
                 {"/a.bmp.d/page.bmp", "/a.bmp.d/page_MRZ.json"},
                 {"page", "page_MRZ.json"}};
    for (const Case &c : cases) EXPECT_EQ(PageResultName(c.page, "_MRZ.json"), c.want) << c.page;
}

}  // namespace
