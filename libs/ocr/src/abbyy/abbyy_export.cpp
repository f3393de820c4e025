/* Engine 8: recognition of one image or of image files exported to a file,
 * PDFs with the security settings of the caller's JSON text. */
#include <cstring>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "abbyy/abbyy_internal.h"

namespace zeqocr {
namespace {

/* PDF encryption names, built at load time. */
const std::unordered_map<std::string, int> kEncryptionNames = {
    {"RC4_40BIT", 0},  {"RC4_48BIT", 1},  {"RC4_56BIT", 2},   {"RC4_64BIT", 3},   {"RC4_72BIT", 4},
    {"RC4_80BIT", 5},  {"RC4_88BIT", 6},  {"RC4_96BIT", 7},   {"RC4_104BIT", 8},  {"RC4_112BIT", 9},
    {"RC4_120BIT", 10}, {"RC4_128BIT", 11}, {"AES128", 12}, {"AES256", 13}};

// Holds the settings as ReadPdfJson leaves them. encryptionType takes a value of kEncryptionNames
// and starts at 11, RC4_128BIT, which stays when the JSON names no known type. The two has flags
// record that a key was present, not that its content was usable.
struct PDFExtraParam {
    int encryptionType = 11;
    bool hasPassword = false;
    std::string ownerPassword, userPassword;
    bool hasPermission = false;
    bool allow[8] = {};
    ~PDFExtraParam() {
        // explicit_bzero is needed because a plain memset of memory about to be freed may be
        // dropped by the optimiser. An empty string does no harm: &s[0] is then its terminator and
        // the size is 0.
        explicit_bzero(&ownerPassword[0], ownerPassword.size());
        explicit_bzero(&userPassword[0], userPassword.size());
    }
};

// The position matters: entry i is read into allow[i] and passed to the engine as permission
// number i, so reordering the names changes what a setting grants.
const char *const kPermissions[8] = {"AllowPrintingDoc",       "AllowChangingDoc",
                                     "AllowContentCopying",    "AllowCommentingDoc",
                                     "AllowFillingFormFields", "AllowContentCopyingForAccessibility",
                                     "AllowDocumentAssembly",  "AllowPrintingNotLimitToLowLevel"};

/* The JSON key of each extra-parameter class. */
const std::unordered_map<std::string, std::string> kParamKeys = {{"PDFExtraParam", "PDF"}};

// Clears the string values in place, going down through arrays and objects. Object keys, numbers
// and booleans keep their content.
void Wipe(nlohmann::json &j) {
    if (j.is_string()) {
        auto &s = j.get_ref<std::string &>();
        explicit_bzero(&s[0], s.size());
    } else if (j.is_structured()) {
        for (auto &v : j) Wipe(v);
    }
}

// engineFormat -1 marks a format that can't be exported, which ExportStart answers with 6. variant
// is 1 to 8 for the PDF formats and 0 for the others.
struct Mapped {
    int engineFormat = -1, variant = 0;
};

Mapped MapAbbyyExportFormat(int format) {
    static const int kSimple[][2] = {{0, 6}, {1, 0}, {2, 3}, {11, 7}, {12, 8}, {13, 9}, {14, 10}, {15, 12}, {19, 15},
                                     {20, 2}};
    // Formats 3 to 10 are the eight PDF variants: 3 gives {4, 1} and 10 gives {4, 8}. Format 18
    // shares variant 1 with format 3 and differs later, in how the document is recognised. Formats
    // 16 and 17 match nothing and come back as -1.
    if (format >= 3 && format <= 10) return {4, format - 2};
    if (format == 18) return {4, 1};
    for (const auto &m : kSimple)
        if (m[0] == format) return {m[1], 0};
    return {};
}

/* 0 with a "PDF" object read, 1 without one, 2 for a text that is not JSON. */
int ReadPdfJson(const char *text, PDFExtraParam &out) {
    // With exceptions turned off a syntax error yields a discarded value instead of a throw.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) return 2;
    // Declared after j, so it is destroyed before j and clears the parsed passwords on every
    // return below.
    struct WipeLater {
        nlohmann::json &j;
        ~WipeLater() { Wipe(j); }
    } wipe{j};
    const std::string &key = kParamKeys.at("PDFExtraParam");
    if (!j.is_object() || !j.contains(key)) return 1;
    const nlohmann::json &pdf = j[key];
    // A "PDF" value that isn't an object still counts as read, with the defaults of out untouched.
    if (!pdf.is_object()) return 0;
    if (pdf.contains("Encryption")) {
        const auto &e = pdf["Encryption"];
        if (e.is_object() && e.contains("Type") && e["Type"].is_string()) {
            auto it = kEncryptionNames.find(e["Type"].get<std::string>());
            if (it != kEncryptionNames.end()) out.encryptionType = it->second;
        }
    }
    // The key alone sets hasPassword. A password that is absent or not a string stays empty.
    if (pdf.contains("Password")) {
        out.hasPassword = true;
        const auto &p = pdf["Password"];
        if (p.is_object()) {
            if (p.contains("OwnerPassword") && p["OwnerPassword"].is_string())
                out.ownerPassword = p["OwnerPassword"].get<std::string>();
            if (p.contains("UserPassword") && p["UserPassword"].is_string())
                out.userPassword = p["UserPassword"].get<std::string>();
        }
    }
    if (pdf.contains("Permission")) {
        out.hasPermission = true;
        const auto &p = pdf["Permission"];
        // A permission that is not named, or whose value isn't a boolean, stays false, so once the
        // key is present all eight are set explicitly.
        for (int i = 0; i < 8 && p.is_object(); ++i)
            if (p.contains(kPermissions[i]) && p[kPermissions[i]].is_boolean()) out.allow[i] = p[kPermissions[i]].get<bool>();
    }
    return 0;
}

// Works only through the Password key: without it the function returns 0 before the encryption
// type or the permissions are looked at. Any failing engine call ends it with 3, and the caller
// then exports nothing.
int ApplySecurity(fre::IExportParams *params, const PDFExtraParam &x, int variant) {
    Held<fre::ISecurity> sec;
    if (Failed(params->Security(sec.Out()))) return 3;
    if (!x.hasPassword) return 0;
    // The true asks EngineString to wipe its copy of the password before freeing it.
    EngineString owner(x.ownerPassword.c_str(), true), user(x.userPassword.c_str(), true);
    if (!owner.Made() || !user.Made()) return 3;
    if (Failed(sec->SetOwnerPassword(owner.get())) || Failed(sec->SetUserPassword(user.get())) ||
        Failed(sec->SetKeepText(variant <= 4)))
        return 3;
    const int t = x.encryptionType;
    if (Failed(sec->SetMethod(t == 12 ? 1 : t == 13 ? 2 : 0))) return 3;
    // The RC4 numbers run in steps of 8 bits from 40, so t + 5 is the key length in bytes:
    // RC4_40BIT is 0 and gives 5, RC4_128BIT is 11 and gives 16. The AES methods fix their own
    // length and skip this call.
    if (t != 12 && t != 13 && Failed(sec->SetKeyLength(t + 5))) return 3;
    for (int i = 0; x.hasPermission && i < 8; ++i)
        if (Failed(sec->SetPermission(i, x.allow[i]))) return 3;
    return 0;
}

// Borrows all its pointers, so the language buffer, path and options must outlive the call. The
// two flags count as on only when they are exactly 1, and quality -1 means that none was given.
struct ExportArgs {
    const char *languages;
    int format;
    char optionFlag;
    const char *outPath;
    int quality;
    char fileFlag;
    const ZEQOCR_OPTIONS *options;
};

int ProcessAndExport(fre::IDocument *doc, const ExportArgs &a, const Mapped &m) {
    PDFExtraParam extra;
    bool secure = false;
    // The JSON is read before any engine work, so a text that can't be parsed costs no
    // recognition. Other formats never look at it.
    if (m.engineFormat == fre::kExportPdf && a.options && a.options->pdfExtraParams) {
        int rc = ReadPdfJson(a.options->pdfExtraParams, extra);
        if (rc == 2) return 2; /* never an unprotected PDF for protection asked badly */
        secure = rc == 0;
    }
    Held<fre::IDocParams> dp;
    Held<fre::IPageParams> pp;
    Held<fre::ISettingsA> sa;
    Held<fre::IRecognizerParams> rec;
    if (Failed(AbbyyRoot()->CreateDocParams(dp.Out())) || Failed(dp->PageParams(pp.Out())) ||
        Failed(pp->SettingsA(sa.Out())) || Failed(sa->SetBool(0, a.fileFlag == 1)) ||
        Failed(pp->Recognizer(rec.Out())) || Failed(rec->SetDetailed(a.optionFlag == 1)))
        return 3;
    int types = 0;
    EngineString language;
    if (int rc = ParseLanguageList(0, a.languages, &types, &language)) return rc;
    // The three codes are all 3 here, so an unknown language is not told apart from an engine
    // failure.
    if (int rc = ApplyLanguage(rec.get(), types, language, 3, 3, 3)) return rc;
    // Format 18 doesn't go through Process: it hands the two parts of the page parameters straight
    // to Recognize, then calls it again with none. The other formats pass dp, which carries the
    // settings made on its parts above.
    if (a.format == 18) {
        Held<fre::ISettingsB> sb;
        if (Failed(pp->SettingsB(sb.Out())) || Failed(doc->Recognize(sb.get(), rec.get())) ||
            Failed(doc->Recognize(nullptr, nullptr)))
            return 3;
    } else if (Failed(doc->Process(dp.get()))) {
        return 3;
    }
    Held<fre::IExportParams> params;
    if (m.engineFormat == fre::kExportPdf) {
        // The mode repeats every four variants, and 5 to 8 add the second setting. Format 8 is
        // variant 6, so index 5 % 4 = 1 selects mode 2 and SetInt(1, 3) follows.
        static const int kMode[4] = {1, 2, 0, 3};
        if (Failed(AbbyyRoot()->CreateExportParams(m.engineFormat, params.Out())) ||
            Failed(params->SetInt(0, kMode[(m.variant - 1) % 4])) || (m.variant >= 5 && Failed(params->SetInt(1, 3))))
            return 3;
        if (a.quality != -1 && Failed(params->SetJpegQuality(a.quality))) return 3;
        if (secure)
            if (int rc = ApplySecurity(params.get(), extra, m.variant)) return rc;
    } else if (a.format == 15 || a.format == 19 || a.format == 20) {
        // Formats that reach neither branch leave params empty, and Export then gets a null
        // pointer for them.
        if (Failed(AbbyyRoot()->CreateExportParams(m.engineFormat, params.Out()))) return 3;
        if ((a.format == 15 || a.format == 20) && Failed(params->SetBool(0, false))) return 3;
        if ((a.format == 19 || a.format == 20) && Failed(params->SetInt(0, 1))) return 3;
    }
    int rc = 0;
    // The engine writes to the name handed to the lambda, not to outPath. rc carries the lambda's
    // own failure out; when the replacing fails with rc still 0, the answer is 3.
    if (ReplaceFileNamed(a.outPath, [&](int, const char *tmp) {
            EngineString path(tmp);
            if (!path.Made()) rc = 3;
            else if (Failed(doc->Export(path.get(), m.engineFormat, params.get()))) rc = 3;
            return rc == 0;
        }))
        return rc ? rc : 3;
    return 0;
}

// Checks the format first, so an unknown one gives 6 even when the path is empty as well. Both
// callers pass a.quality as the output too, which is how the configured value reaches
// ProcessAndExport.
int ExportStart(const ExportArgs &a, const char *profileKey, Mapped &m, int &quality) {
    m = MapAbbyyExportFormat(a.format);
    if (m.engineFormat < 0) return 6;
    if (!a.outPath || !*a.outPath) return 2;
    // With no configured value the result stays -1, and ProcessAndExport then leaves the engine's
    // JPEG quality alone.
    quality = a.quality == -1 ? AbbyyConfigInt("PDFJpegQuality", -1) : a.quality;
    return SelectProfile(profileKey, "Default");
}

// Takes a by value because ExportStart changes its quality.
int AbbyyImage2File(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, ExportArgs a) {
    if (int rc = CheckImage(pixels, info)) return rc;
    Mapped m;
    if (int rc = ExportStart(a, "ProfileForFile", m, a.quality)) return rc;
    HeldDocument doc;
    if (Failed(AbbyyRoot()->CreateDocument(doc.Out()))) return 3;
    {
        // The inner scope drops this reference to the image before the recognition starts; the
        // document has been given it by then.
        Held<fre::IImageDocument> image;
        if (HandOverImage(pixels, info, nullptr, image.Out(), false, nullptr) ||
            Failed(doc->AddImageDocument(image.get())))
            return 3;
    }
    return ProcessAndExport(doc.get(), a, m);
}

int AbbyyMultiImage2File(const std::vector<std::string> &files, ExportArgs a) {
    Mapped m;
    if (int rc = ExportStart(a, "ProfileForMultiImage", m, a.quality)) return rc;
    HeldDocument doc;
    if (Failed(AbbyyRoot()->CreateDocument(doc.Out()))) return 3;
    for (const auto &f : files) {
        EngineString name(f.c_str());
        if (!name.Made()) return 3;
        // A file the engine refuses is reported as bad input, 2, unlike the other engine failures
        // here, which give 3.
        if (Failed(doc->AddImageFile(name.get(), nullptr))) return 2;
    }
    return ProcessAndExport(doc.get(), a, m);
}

}  // namespace

int AbbyyImage2FileByCode(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, int languageCode, int format,
                          const char *outPath) {
    // The argument record keeps a pointer to this buffer, which lives until the export has
    // returned. The name lookup runs before the engine check, so its error wins over 1.
    char names[4096];
    if (int rc = AbbyyLanguageNames(languageCode, names, sizeof names)) return rc;
    if (!AbbyyRoot()) return 1;
    return AbbyyImage2File(pixels, info, {names, format, 0, outPath, -1, 0, nullptr});
}

int AbbyyImage2FileEx(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, const char *languages, int format,
                      char optionFlag, const char *outPath, int quality, char fileFlag,
                      const ZEQOCR_OPTIONS *options) {
    if (!AbbyyRoot()) return 1;
    return AbbyyImage2File(pixels, info, {languages, format, optionFlag, outPath, quality, fileFlag, options});
}

int AbbyyMultiImage2FileByCode(const std::vector<std::string> &files, int languageCode, int format,
                               const char *outPath) {
    char names[4096];
    if (int rc = AbbyyLanguageNames(languageCode, names, sizeof names)) return rc;
    if (!AbbyyRoot()) return 1;
    return AbbyyMultiImage2File(files, {names, format, 0, outPath, -1, 0, nullptr});
}

int AbbyyMultiImage2FileEx(const std::vector<std::string> &files, const char *languages, int format,
                           char optionFlag, const char *outPath, int quality, char fileFlag,
                           const ZEQOCR_OPTIONS *options) {
    if (!AbbyyRoot()) return 1;
    return AbbyyMultiImage2File(files, {languages, format, optionFlag, outPath, quality, fileFlag, options});
}

}  // namespace zeqocr
