/* Machine-readable zones parsed into their JSON record, the result file names
 * and the page pipeline's zone step. */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "page_results.h"
#include "qss_internal.h"

namespace {

// Turns the text of a machine-readable zone into a JSON record and builds the names of result
// files. The length of the zone picks the layout, its first characters pick the kind of document,
// and fixed columns are then copied into one Mrz. Every field is quoted into the JSON at the end,
// so a field that a layout does not set appears as "". The national exceptions (PO, SAU, TWN, FRA)
// are handled inside the branch of their layout.
struct Mrz {
    std::string type, zone, docNo, family, given, nationality, birth, personal, sex, expiry, state, native;
};

// Both ends are inclusive and positions past the end of the line are skipped, so a short text
// gives a shorter or empty field. Fillers inside the range go too: "AB<12<" gives "AB12".
std::string nonFiller(const std::string &line, size_t from, size_t to) {
    std::string s;
    for (size_t i = from; i <= to && i < line.size(); ++i)
        if (line[i] != '<') s += line[i];
    return s;
}

// Primary and secondary identifiers of the name positions from..to of a line.
void names(const std::string &line, int from, int to, Mrz &m) {
    char family[64] = {}, given[64] = {};
    // At most 63 characters pass, which leaves room for the terminator in the 64-byte buffers. A
    // range that fails this test leaves both names empty.
    if (to >= int(line.size()) || to - from >= 63) return;
    split_mrz_name(line.c_str(), from, to + 1, family, given);
    m.family = family, m.given = given;
}

// Names of the French card: one filler a blank, two ", ", three end them.
std::string frenchGiven(const std::string &line) {
    // The given names fill columns 13 to 26. Trailing fillers are cut first so that they do not
    // turn into separators; if all are fillers, last ends at 12 and the result is empty.
    // "JEAN<<PAUL<M<<" gives "JEAN, PAUL M".
    size_t last = 26;
    while (last >= 13 && line[last] == '<') --last;
    std::string out;
    for (size_t i = 13; i <= last && last >= 13;) {
        if (line[i] != '<') {
            out += line[i++];
            continue;
        }
        size_t run = 0;
        while (i + run <= last && line[i + run] == '<') ++run;
        if (run >= 3) break;
        out += run == 1 ? " " : ", ";
        i += run;
    }
    return out;
}

// Pairs of letters A-P, high half first: the holder's name bytes.
std::string nativeName(const std::string &pairs) {
    // "EB" is 4 and 1, so it gives the byte 0x41. The first pair outside A-P ends the name and
    // keeps what was decoded before it; an odd last letter is ignored.
    std::string out;
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
        const int hi = pairs[i] - 'A', lo = pairs[i + 1] - 'A';
        if (hi < 0 || hi > 15 || lo < 0 || lo > 15) break;
        out += char(hi << 4 | lo);
    }
    return out;
}

bool validUtf8(const std::string &s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = (unsigned char)s[i];
        // The top bits of the lead byte give the sequence length; 0 marks a byte that cannot start
        // one. The length must be tested against the end before the continuation bytes are read.
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (!n || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if (((unsigned char)s[i + k] >> 6) != 2) return false;
        i += n;
    }
    return true;
}

// A JSON string value; bytes that are not UTF-8 as \u00XX.
std::string quoted(const std::string &s) {
    std::string out = "\"";
    if (validUtf8(s)) {
        json_escape_append(s.c_str(), out);
    } else {
        for (unsigned char c : s) {
            char buf[8] = {char(c), 0};
            if (c >= 0x80) {
                snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                json_escape_append(buf, out);
            }
        }
    }
    return out + "\"";
}

}  // namespace

// The search starts after the last slash, so an extension in a directory name is left alone:
// "/x.tif/p1.jpg" with "_MRZ.json" gives "/x.tif/p1_MRZ.json". The earliest match wins, and a name
// without one of these extensions just gets the suffix appended.
std::string PageResultName(const std::string &page, const char *suffix) {
    const size_t slash = page.rfind('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    size_t cut = std::string::npos;
    for (const char *ext : {".jpg", ".bmp", ".tif"}) {
        const size_t at = page.find(ext, base);
        if (at != std::string::npos && at < cut) cut = at;
    }
    return page.substr(0, cut) + suffix;
}

// json and docCode are written only on success, so the caller has something to free only after a
// 0. The angle does not affect parsing; it is only copied into the record.
int GetMRZInfo(const char *text, int angle, char **json, char *docCode) {
    if (!text || !json) return -32765;
    const std::string z(text);
    const size_t n = z.size();
    Mrz m;
    m.zone = z;
    // The lines follow each other without separators, so line(1, 44) is characters 44 to 87. A
    // line break in the text would change the length and miss the layout.
    auto line = [&](int k, size_t len) { return z.substr(size_t(k) * len, len); };
    // Fillers are dropped here, so "P<" becomes "P". Tests that need the filler itself compare z
    // instead.
    const std::string code = nonFiller(z, 0, 1), state = nonFiller(z, 2, 4);
    const char first = n ? z[0] : 0;
    try {
        if (n == 88) {
            const std::string l1 = line(0, 44), l2 = line(1, 44);
            if (first == 'P' || z.compare(0, 2, "CI") == 0) {
                m.type = "P";
                names(l1, 5, 43, m);
                // Inner fillers of this number become blanks and trailing ones are cut:
                // "AB<123<<<" gives "AB 123".
                for (size_t i = 0; i <= 8; ++i) m.docNo += l2[i] == '<' ? ' ' : l2[i];
                while (!m.docNo.empty() && m.docNo.back() == ' ') m.docNo.pop_back();
                m.personal = nonFiller(l2, 28, 41);
                if (code == "PO") m.native = nativeName(m.personal);
            } else if (first == 'V') {
                m.type = "V";
                names(l1, 5, 42, m);
                m.docNo = nonFiller(l2, 0, 8);
                m.personal = nonFiller(l2, 28, 43);
            } else {
                return -32765;
            }
            // Columns 9, 19 and 27 are left out because they hold check digits.
            m.nationality = nonFiller(l2, 10, 12), m.birth = nonFiller(l2, 13, 18);
            m.sex = nonFiller(l2, 20, 20), m.expiry = nonFiller(l2, 21, 26);
        } else if (n == 90) {
            if (first != 'A' && first != 'C' && first != 'I') return -32765;
            const std::string l1 = line(0, 30), l2 = line(1, 30), l3 = line(2, 30);
            m.type = "I";
            m.docNo = nonFiller(l1, 5, 13);
            m.personal = nonFiller(l1, 15, 29);
            m.birth = nonFiller(l2, 0, 5), m.sex = nonFiller(l2, 7, 7), m.expiry = nonFiller(l2, 8, 13);
            m.nationality = nonFiller(l2, 15, 17);
            names(l3, 0, 29, m);
            if (code == "ID" && state == "SAU" && !m.personal.empty()) {
                // The first character of the optional data is moved to the end of the document
                // number: "12345678" and "05" become "123456780" and "5". The test for empty data
                // protects personal[0].
                m.docNo.insert(std::min<size_t>(9, m.docNo.size()), 1, m.personal[0]);
                m.personal.erase(0, 1);
            } else if (z.compare(0, 2, "I<") == 0 && state == "TWN" && !m.personal.empty()) {
                // Drops the first character and keeps the next ten, so "1A123456789X" gives
                // "A123456789". On an empty string substr(1) would throw an exception that the
                // handler below does not catch.
                m.personal = m.personal.substr(1, 10);
            }
        } else if (n == 72) {
            const std::string l1 = line(0, 36), l2 = line(1, 36);
            if (first == 'V') {
                m.type = "V";
                names(l1, 5, 34, m);
                m.personal = nonFiller(l2, 28, 35);
            } else if (code == "ID" && state == "FRA") {
                m.type = "I";
                const std::string f = l1.substr(5, 30);
                // The family name ends at the first double filler; without one, find returns npos
                // and all 30 columns are used.
                m.family = nonFiller(f.substr(0, f.find("<<")), 0, 29);
                m.docNo = l2.substr(0, 12);
                m.given = frenchGiven(l2);
                m.birth = nonFiller(l2, 27, 32), m.sex = nonFiller(l2, 34, 34);
            } else if (first == 'A' || first == 'C' || first == 'I') {
                m.type = "I";
                names(l1, 5, 34, m);
                m.personal = nonFiller(l2, 28, 34);
            } else {
                return -32765;
            }
            if (m.docNo.empty()) m.docNo = nonFiller(l2, 0, 8);
            // The French card has given names in columns 13 to 26 of this line, where the other
            // layouts keep birth, sex and expiry. Its nationality and expiry therefore stay empty.
            if (!(code == "ID" && state == "FRA")) {
                m.nationality = nonFiller(l2, 10, 12), m.birth = nonFiller(l2, 13, 18);
                m.sex = nonFiller(l2, 20, 20), m.expiry = nonFiller(l2, 21, 26);
            }
        } else {
            return -32767;
        }
        m.state = state;
        const std::string out = "{\"Type\":" + quoted(m.type) + ",\"Angle\":" + quoted(std::to_string(angle)) +
                                ",\"MRTDs\":" + quoted(m.zone) + ",\"DocumentNo\":" + quoted(m.docNo) +
                                ",\"Familyname\":" + quoted(m.family) + ",\"Givenname\":" + quoted(m.given) +
                                ",\"Nationality\":" + quoted(m.nationality) + ",\"Birthday\":" + quoted(m.birth) +
                                ",\"PersonalNo\":" + quoted(m.personal) + ",\"Sex\":" + quoted(m.sex) +
                                ",\"Dateofexpiry\":" + quoted(m.expiry) + ",\"IssueState\":" + quoted(m.state) +
                                ",\"NativeName\":" + quoted(m.native) + "}";
        // The buffer comes from malloc because the caller releases it with free.
        char *buf = static_cast<char *>(malloc(out.size() + 1));
        if (!buf) return -1;
        memcpy(buf, out.c_str(), out.size() + 1);
        *json = buf;
        if (docCode) {
            // The raw characters are kept, so a filler stays: "P<". Both exist, since the zone has
            // at least 72 characters here.
            docCode[0] = z[0], docCode[1] = z[1], docCode[2] = 0;
        }
        return 0;
    } catch (const std::bad_alloc &) {
        // No string is allocated after the malloc, so there is no buffer to release here.
        return -1;
    }
}
