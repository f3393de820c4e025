/* Language tables: Tesseract codes and English names, language codes of the
 * plain calls for the Tesseract binding and for the neural engine. */
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "ocr_internal.h"
#include "zcommon/zcommon.h"

namespace zeqocr {
namespace {

// The code comes first and the name second. Both columns must be free of duplicates, because
// TessBuildLanguageMaps refuses a repeated entry and TessLoad then fails.
const char *const kPairs[][2] = {
    {"afr", "Afrikaans"}, {"sqi", "Albanian"}, {"amh", "Amharic"}, {"ara", "Arabic"},
    {"asm", "Assamese"}, {"aze", "Azerbaijani"}, {"aze_cyrl", "AzerbaijaniCyrillic"}, {"eus", "Basque"},
    {"bel", "Belarusian"}, {"ben", "Bengali"}, {"bos", "Bosnian"}, {"bul", "Bulgarian"},
    {"mya", "Burmese"}, {"cat", "Catalan"}, {"ceb", "Cebuano"}, {"khm", "CentralKhmer"},
    {"chr", "Cherokee"}, {"chi_sim", "ChinesePRC"}, {"chi_tra", "ChineseTaiwan"}, {"hrv", "Croatian"},
    {"ces", "Czech"}, {"dan", "Danish"}, {"dan_frak", "DanishFraktur"}, {"nld", "Dutch"},
    {"dzo", "Dzongkha"}, {"eng", "English"}, {"enm", "EnglishMiddle"}, {"epo", "Esperanto"},
    {"est", "Estonian"}, {"fas", "Farsi"}, {"fin", "Finnish"}, {"frk", "Frankish"},
    {"fra", "French"}, {"frm", "FrenchMiddle"}, {"glg", "Galician"}, {"kat", "Georgian"},
    {"kat_old", "GeorgianOld"}, {"deu", "German"}, {"deu_frak", "GermanFraktur"}, {"grc", "GreekAncient"},
    {"ell", "Greek"}, {"guj", "Gujarati"}, {"hat", "Haitian"}, {"heb", "Hebrew"},
    {"hin", "Hindi"}, {"hun", "Hungarian"}, {"isl", "Icelandic"}, {"ind", "Indonesian"},
    {"iku", "Inuktitut"}, {"gle", "Irish"}, {"ita", "Italian"}, {"ita_old", "ItalianOld"},
    {"jpn", "Japanese"}, {"jav", "Javanese"}, {"kan", "Kannada"}, {"kaz", "Kazakh"},
    {"kir", "Kirghiz"}, {"kor", "Korean"}, {"kur", "Kurdish"}, {"lao", "Lao"},
    {"lat", "Latin"}, {"lav", "Latvian"}, {"lit", "Lithuanian"}, {"mkd", "Macedonian"},
    {"msa", "Malay"}, {"mal", "Malayalam"}, {"mlt", "Maltese"}, {"mar", "Marathi"},
    {"equ", "Math"}, {"nep", "Nepali"}, {"nor", "Norwegian"}, {"osd", "Osd"},
    {"ori", "Oriya"}, {"pan", "Panjabi"}, {"pol", "Polish"}, {"por", "PortugueseStandard"},
    {"pus", "Pushto"}, {"ron", "Romanian"}, {"rus", "Russian"}, {"san", "Sanskrit"},
    {"srp", "SerbianCyrillic"}, {"srp_latn", "SerbianLatin"}, {"sin", "Sinhala"}, {"slk", "Slovak"},
    {"slk_frak", "SlovakFraktur"}, {"slv", "Slovenian"}, {"spa", "Spanish"}, {"spa_old", "SpanishOld"},
    {"swa", "Swahili"}, {"swe", "Swedish"}, {"syr", "Syriac"}, {"tgl", "Tagalog"},
    {"tgk", "Tajik"}, {"tam", "Tamil"}, {"tel", "Telugu"}, {"tha", "Thai"},
    {"bod", "Tibetan"}, {"tir", "Tigrinya"}, {"tur", "Turkish"}, {"uig", "UighurCyrillic"},
    {"ukr", "Ukrainian"}, {"urd", "Urdu"}, {"uzb_cyrl", "UzbekCyrillic"}, {"uzb", "UzbekLatin"},
    {"vie", "Vietnamese"}, {"cym", "Welsh"}, {"yid", "Yiddish"},
};
// Adding or removing a pair means changing this number too.
static_assert(sizeof kPairs / sizeof kPairs[0] == 107);

// The same pairs indexed in both directions: byName turns names into codes for requests, and
// byCode turns codes into names for the language list.
struct Maps {
    std::unordered_map<std::string, std::string> byName, byCode;
    Maps() {
        byName.max_load_factor(1.0f);
        byCode.max_load_factor(1.0f);
    }
};

Maps &TheMaps() {
    // Created on first use, so the maps exist whenever they are asked for, whatever the order in
    // which static objects are set up.
    static Maps m;
    return m;
}

}  // namespace

// Clears both maps first, so it can run again after an unload and reload. Without that, the old
// entries would count as duplicates.
int TessBuildLanguageMaps() {
    Maps &m = TheMaps();
    m.byName.clear();
    m.byCode.clear();
    for (const auto &p : kPairs) {
        // emplace reports false when the key is already there. Both maps are then emptied, so that
        // no half-built table stays in use.
        if (!m.byName.emplace(p[1], p[0]).second || !m.byCode.emplace(p[0], p[1]).second) {
            m.byName.clear();
            m.byCode.clear();
            return 1;
        }
    }
    return 0;
}

// After this, lookups still work but find nothing: names pass through unchanged and TessNameOf
// returns null.
void TessClearLanguageMaps() {
    TheMaps().byName.clear();
    TheMaps().byCode.clear();
}

// Turns a comma-separated list of names into codes joined by '+', keeping the order:
// "English,German" becomes "eng+deu". An unknown token is passed on as it is, so "English,deu"
// gives the same result. Tokens must match exactly, including case, and blanks are not trimmed. A
// null list gives an empty string.
std::string TessLanguageFromNames(const char *names) {
    std::string out;
    if (!names) return out;
    const Maps &m = TheMaps();
    const char *p = names;
    for (;;) {
        const char *comma = strchr(p, ',');
        std::string token = comma ? std::string(p, size_t(comma - p)) : std::string(p);
        auto it = m.byName.find(token);
        out += it != m.byName.end() ? it->second : token;
        if (!comma) break;
        out += '+';
        p = comma + 1;
    }
    return out;
}

// Returns 6 for a number that is not in the table. Combinations are separate entries because their
// order differs: 19 is "eng+chi_tra" and 22 is "chi_tra+eng".
int TessLanguageFromCode(int code, char *buffer, size_t size) {
    static const std::unordered_map<int, const char *> table = {
        {0, "eng"}, {1, "chi_sim"}, {2, "chi_tra"}, {3, "jpn"}, {4, "kor"}, {8, "deu"}, {9, "fra"},
        {10, "ita"}, {11, "spa"}, {12, "por"}, {13, "pol"}, {14, "rus"}, {15, "tur"}, {16, "ara"},
        {17, "ara+eng"}, {18, "eng+chi_tra+chi_sim"}, {19, "eng+chi_tra"}, {20, "chi_tra+eng+chi_sim"},
        {21, "deu+eng"}, {22, "chi_tra+eng"}, {25, "vie"}, {26, "vie+eng"}, {27, "eng+vie"}};
    auto it = table.find(code);
    if (it == table.end()) return 6;
    // A null buffer or zero size skips the copy, so the call can be used just to test a code.
    // snprintf cuts a text that does not fit and still terminates it.
    if (buffer && size) snprintf(buffer, size, "%s", it->second);
    return 0;
}

// Gives comma-separated names where TessLanguageFromCode gives codes joined by '+'. The tables are
// not the same: 23, 24 and the two OCR font entries exist only here. For an unknown number it
// returns 6 and leaves out unchanged.
int NNLanguageFromCode(int code, std::string &out) {
    static const std::unordered_map<int, const char *> table = {
        {0, "English"}, {1, "ChinesePRC"}, {2, "ChineseTaiwan"}, {3, "Japanese"}, {4, "Korean"},
        {8, "German"}, {9, "French"}, {10, "Italian"}, {11, "Spanish"}, {12, "PortugueseBrazilian"},
        {13, "Polish"}, {14, "Russian"}, {15, "Turkish"}, {16, "Arabic"}, {17, "Arabic,English"},
        {18, "English,ChineseTaiwan,ChinesePRC"}, {19, "English,ChineseTaiwan"},
        {20, "ChineseTaiwan,English,ChinesePRC"}, {21, "German,English"}, {22, "ChineseTaiwan,English"},
        {23, "English,ChinesePRC"}, {24, "ChinesePRC,English"}, {25, "Vietnamese"}, {26, "Vietnamese,English"},
        {27, "English,Vietnamese"}, {0x10000003, "OCRA"}, {0x10000004, "OCRB"}};
    // This value stands for the configured language and is handled before the table lookup. The
    // ini text is passed on unchecked, with English as the default when the entry is missing.
    if (code == ZEQOCR_LANGUAGE_FROM_INI) {
        char buf[4096];
        GetPrivateProfileStringNoSearch("ZEQNN", "Language", "English", buf, sizeof buf, ConfigPath().c_str());
        out = buf;
        return 0;
    }
    auto it = table.find(code);
    if (it == table.end()) return 6;
    out = it->second;
    return 0;
}

// The pointer leads into the map, so it is valid only until the maps are cleared or rebuilt, which
// TessUnload and TessLoad do. A caller that keeps the name must copy it, as TessGetLanguage does.
const std::string *TessNameOf(const std::string &code) {
    const Maps &m = TheMaps();
    auto it = m.byCode.find(code);
    return it == m.byCode.end() ? nullptr : &it->second;
}

}  // namespace zeqocr
