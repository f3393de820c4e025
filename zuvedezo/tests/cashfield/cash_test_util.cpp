/*
 * Makes images of fields with a Python script, reads them through slot 181 of the library and, on
 * request, with Tesseract directly, then counts how well the readings match the expected text.
 * Table drives a run: MakeFields supplies paths, kinds and texts, and both readers return Symbol
 * lists with inclusive boxes, so their results compare with ==. Table does not register the
 * library, so RegisterOnce has to come first. ReadDirect keeps its Tesseract instances in a static
 * map and must stay on one thread.
 */
#include "cash_test_util.h"

#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace cashtest {
namespace {

// The label sets the engine documents for each model.
const char *Labels(int kind) {
    // Kinds 1 and 6 share a set, as do 2 and 7; a kind without a case gets digits, comma and
    // point.
    switch (kind) {
    case 1: case 6: return "0123456789/-.";
    case 2: case 7: return "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    case 5: return "零壹貳參肆伍陸柒捌玖拾佰仟萬億元整";
    default: return "0123456789,.";
    }
}

std::u32string Decode(const std::string &s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // Keeps the payload bits of the lead byte; each following byte adds six more. For E9 9B B6
        // the length is 3, the mask 0x0F leaves 9, and the steps give 0x25B and then 0x96F6, the
        // character 零.
        uint32_t v = n == 1 ? c : c & (0xFF >> (n + 1));
        for (size_t k = 1; k < n && i + k < s.size(); ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out += char32_t(v);
        i += n;
    }
    return out;
}

std::string Encode(uint32_t c) {
    std::string o;
    if (c < 0x80) o += char(c);
    else if (c < 0x800) o += char(0xC0 | (c >> 6)), o += char(0x80 | (c & 0x3F));
    else if (c < 0x10000) o += char(0xE0 | (c >> 12)), o += char(0x80 | ((c >> 6) & 0x3F)), o += char(0x80 | (c & 0x3F));
    else
        o += char(0xF0 | (c >> 18)), o += char(0x80 | ((c >> 12) & 0x3F)), o += char(0x80 | ((c >> 6) & 0x3F)),
            o += char(0x80 | (c & 0x3F));
    return o;
}

}  // namespace

std::vector<Field> MakeFields(const std::string &dir, int count, int seed, bool fault, const std::string &kinds) {
    // The shell opens list.txt inside this directory before the script starts, so the directory
    // must already exist.
    std::filesystem::create_directories(dir);
    std::ostringstream cmd;
    cmd << "/usr/bin/python3 " << QVX_FIELDS_GENERATOR << " '" << dir << "' --count " << count << " --seed " << seed
        << " --kinds " << kinds << (fault ? " --fault" : "") << " > '" << dir << "/list.txt'";
    std::vector<Field> out;
    if (std::system(cmd.str().c_str()) != 0) return out;
    std::ifstream list(dir + "/list.txt");
    for (std::string line; std::getline(list, line);) {
        Field f;
        std::istringstream in(line);
        std::string kind;
        std::getline(in, f.path, '\t');
        std::getline(in, kind, '\t');
        // Each list line is path, tab, kind, tab, text. The text is read to the end of the line,
        // so a tab within it survives.
        std::getline(in, f.text);
        f.kind = std::atoi(kind.c_str());
        out.push_back(f);
    }
    return out;
}

std::vector<Symbol> ReadDirect(const std::string &path, int kind) {
    std::vector<Symbol> out;
    // A null image means the file could not be read, and the reading is then empty. pixDestroy
    // wants the address of a pointer, hence the small deleter.
    std::unique_ptr<PIX, void (*)(PIX *)> pix(pixRead(path.c_str()), [](PIX *p) { pixDestroy(&p); });
    if (!pix) return out;
    // One instance per label set, kept for the next field (the caller's thread only).
    static std::map<std::string, std::unique_ptr<tesseract::TessBaseAPI>> held;
    // Keyed by label set, so kinds with the same labels share an instance. Only kind 5 has the
    // Chinese set, so the key also fixes the language.
    std::unique_ptr<tesseract::TessBaseAPI> &slot = held[Labels(kind)];
    if (!slot) {
        slot.reset(new tesseract::TessBaseAPI);
        if (slot->Init(nullptr, kind == 5 ? "chi_tra" : "eng", tesseract::OEM_LSTM_ONLY) != 0) {
            // Leaves the slot empty, so the next call tries Init again instead of using a
            // half-made instance.
            slot.reset();
            return out;
        }
        slot->SetVariable("debug_file", "/dev/null");
        slot->SetVariable("lstm_choice_mode", "2");
        slot->SetVariable("tessedit_char_whitelist", Labels(kind));
    }
    tesseract::TessBaseAPI &api = *slot;
    omp_set_max_active_levels(0);  // one thread, as the engine reads
    api.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
    api.SetImage(pix.get());
    // Has to follow SetImage, which starts the new image's settings afresh.
    api.SetSourceResolution(300);
    if (api.Recognize(nullptr) != 0) return out;
    const std::u32string labels = Decode(Labels(kind));
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it) return out;
    it->Begin();
    do {
        // In a do-while, continue still runs the Next call in the condition, so skipped symbols do
        // not stall the loop.
        if (it->Empty(tesseract::RIL_SYMBOL)) continue;
        std::unique_ptr<char[]> t(it->GetUTF8Text(tesseract::RIL_SYMBOL));
        const std::u32string c = Decode(t ? t.get() : "");
        if (c.size() != 1 || labels.find(c[0]) == std::u32string::npos) continue;
        int l, tp, r, b;
        it->BoundingBox(tesseract::RIL_SYMBOL, &l, &tp, &r, &b);
        // Tesseract's right and bottom lie one past the box, while IL_RECT includes them: left 3
        // and right 13 become 3 to 12, ten pixels.
        out.push_back({uint32_t(c[0]), IL_RECT{l, tp, r - 1, b - 1}});
    } while (it->Next(tesseract::RIL_SYMBOL));
    return out;
}

std::vector<Symbol> ReadThroughLibrary(const std::string &path, int kind, int *rc) {
    std::vector<Symbol> out;
    IL_IMAGE img = nullptr;
    int format = -1;
    int code = IL_ReadImage(&img, path.c_str(), &format, 0, 0, 0, nullptr, nullptr);
    if (code == 0) {
        using Fn = int (*)(IL_IMAGE, void **, const void *);
        using Free = int (*)(void **);
        const IL_CASHFIELD_PARAM param{8, uint32_t(kind)};
        void *result = nullptr;
        code = reinterpret_cast<Fn>(IL_GetFunctionTable()[181])(img, &result, &param);
        if (code == 0) {
            const auto *r = static_cast<const IL_CASHFIELD_RESULT *>(result);
            for (int32_t i = 0; i < r->count; ++i) out.push_back({r->pItems[i].ch, r->pItems[i].rcBox});
            // Slot 182 takes the result back, so the characters and boxes are copied out before
            // this call.
            reinterpret_cast<Free>(IL_GetFunctionTable()[182])(&result);
        }
        IL_FreeImage(img);
    }
    // Holds the code of the image read or of slot 181, whichever failed; 0 with no symbols means
    // the field was read but gave no characters.
    if (rc) *rc = code;
    return out;
}

std::string Utf8(const std::vector<Symbol> &s) {
    std::string o;
    for (const Symbol &c : s) o += Encode(c.ch);
    return o;
}

void RegisterOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        IL_VERSION v{1, 105, {0, 0, 0, 0}};
        IL_Register(&v);
    });
}

uint64_t Fnv(const std::vector<uint8_t> &bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

std::vector<Row> Table(const std::string &dir, int perKind, int seed, bool withDirect, const std::string &faultedKinds) {
    std::vector<Row> rows;
    for (int fault = 0; fault < 2; ++fault) {
        const std::string kinds = fault ? faultedKinds : "1,2,3,4,5";
        // Counts one-digit kinds parted by commas: "1,3,4" has 5 characters, (5 + 1) / 2 = 3
        // kinds, so 20 per kind asks for 60 fields.
        const int count = perKind * int((kinds.size() + 1) / 2);
        const std::vector<Field> fields =
            MakeFields(dir + (fault ? "/faulted" : "/clean"), count, seed + fault, fault != 0, kinds);
        for (int kind = 1; kind <= 5; ++kind) {
            if (kinds.find(char('0' + kind)) == std::string::npos) continue;
            Row r{kind, fault != 0};
            for (const Field &f : fields) {
                if (f.kind != kind) continue;
                const std::vector<Symbol> got = ReadThroughLibrary(f.path, kind);
                // Both sides are decoded so that counts are in characters, not bytes; 零 alone
                // takes three bytes.
                const std::u32string want = Decode(f.text), read = Decode(Utf8(got));
                ++r.fields;
                r.exact += read == want;
                r.chars += int(want.size());
                // Compares position by position without realigning: "1234" read as "234" gives
                // four misreads, three shifted characters and one missing.
                for (size_t i = 0; i < std::max(want.size(), read.size()); ++i)
                    r.misread += i >= want.size() || i >= read.size() || want[i] != read[i];
                if (withDirect) r.sameAsDirect += ReadDirect(f.path, kind) == got;
            }
            rows.push_back(r);
        }
    }
    std::printf("%-6s %-8s %7s %6s %6s %8s%s\n", "kind", "fault", "fields", "exact", "chars", "misreads",
                withDirect ? "  same-as-direct" : "");
    for (const Row &r : rows)
        std::printf("%-6d %-8s %7d %6d %6d %8d%s\n", r.kind, r.fault ? "faulted" : "clean", r.fields, r.exact, r.chars,
                    r.misread, withDirect ? ("  " + std::to_string(r.sameAsDirect)).c_str() : "");
    return rows;
}

}  // namespace cashtest
