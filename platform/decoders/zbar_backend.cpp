/* zbar backend of the ZBar engine and of the neural engine stand-in.
 *
 *   ZbarBackend::Decode   one scan of a grey image for the requested symbologies; add-ons only beside their symbol
 *   texts as zxing-cpp gives them: QR bytes by the shared charset rule,
 *   DataBar without its "01", DataBar Expanded with its AIs in brackets
 *
 * zbar's own headers clash with zxing-cpp's, so this file holds zbar only.
 */
#include <zbar.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "zbar_backend.h"

namespace qvx_decoders {
namespace {

using namespace zbar;

struct ZbarMap {
    int code;
    zbar_symbol_type_t sym;
};
constexpr ZbarMap kZbarTypes[] = {
    {ZEQBARCODE_TYPE_CODABAR, ZBAR_CODABAR},     {ZEQBARCODE_TYPE_CODE_39, ZBAR_CODE39},
    {ZEQBARCODE_TYPE_CODE_93, ZBAR_CODE93},      {ZEQBARCODE_TYPE_CODE_128, ZBAR_CODE128},
    {ZEQBARCODE_TYPE_EAN_8, ZBAR_EAN8},          {ZEQBARCODE_TYPE_EAN_13, ZBAR_EAN13},
    {ZEQBARCODE_TYPE_ITF, ZBAR_I25},             {ZEQBARCODE_TYPE_PDF_417, ZBAR_PDF417},
    {ZEQBARCODE_TYPE_QR_CODE, ZBAR_QRCODE},      {ZEQBARCODE_TYPE_RSS_14, ZBAR_DATABAR},
    {ZEQBARCODE_TYPE_RSS_EXPANDED, ZBAR_DATABAR_EXP}, {ZEQBARCODE_TYPE_UPC_A, ZBAR_UPCA},
    {ZEQBARCODE_TYPE_UPC_E, ZBAR_UPCE},          {ZEQBARCODE_TYPE_UPC_EAN_EXTENSION, ZBAR_EAN2},
    {ZEQBARCODE_TYPE_UPC_EAN_EXTENSION, ZBAR_EAN5},
};

/* Length of the AI at the start of a GS1 element string (by its first two digits). */
size_t AiLength(const std::string& s, size_t at) {
    const std::string d2 = s.substr(at, 2);
    for (const char* p : {"23", "24", "25", "40", "41", "42", "71"})
        if (d2 == p) return 3;
    for (const char* p : {"31", "32", "33", "34", "35", "36", "39", "70", "72", "80", "81", "82"})
        if (d2 == p) return 4;
    return 2;
}

/* Data length of an AI of predefined length; 0 for variable length (up to GS). */
size_t FixedDataLength(const std::string& ai) {
    static const struct {
        const char* prefix;
        size_t length;
    } kFixed[] = {{"00", 18}, {"01", 14}, {"02", 14}, {"03", 14}, {"04", 16}, {"11", 6}, {"12", 6},
                  {"13", 6},  {"14", 6},  {"15", 6},  {"16", 6},  {"17", 6},  {"18", 6}, {"19", 6},
                  {"20", 2},  {"31", 6},  {"32", 6},  {"33", 6},  {"34", 6},  {"35", 6}, {"36", 6}, {"41", 13}};
    for (const auto& f : kFixed)
        if (ai.compare(0, 2, f.prefix) == 0) return f.length;
    return 0;
}

/* "0107830025555581" GS "10AB724" as "(01)07830025555581(10)AB724"; the text
 * unchanged when it is no element string. */
std::string BracketedElements(const std::string& s) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] == '\x1d') {
            ++i;
            continue;
        }
        const size_t aiLen = AiLength(s, i);
        if (i + aiLen > s.size()) return s;
        const std::string ai = s.substr(i, aiLen);
        if (!std::all_of(ai.begin(), ai.end(), [](char c) { return c >= '0' && c <= '9'; })) return s;
        i += aiLen;
        const size_t fixed = FixedDataLength(ai);
        size_t end = fixed ? i + fixed : s.find('\x1d', i);
        if (end == std::string::npos) end = s.size();
        if (end > s.size() || end == i) return s;
        out += "(" + ai + ")" + s.substr(i, end - i);
        i = end;
    }
    return out.empty() ? s : out;
}

/* The text as the zxing engines write it for the same symbol. */
std::string CommonText(int code, const char* data, unsigned len, int charset) {
    std::string t(data, len);
    if (code == ZEQBARCODE_TYPE_QR_CODE) return QrTextOfBytes(reinterpret_cast<const unsigned char*>(data), len, charset);
    if (code == ZEQBARCODE_TYPE_RSS_14 && t.size() == 16 && t.compare(0, 2, "01") == 0) return t.substr(2);
    if (code == ZEQBARCODE_TYPE_RSS_EXPANDED) return BracketedElements(t);
    return t;
}

int CodeOf(zbar_symbol_type_t t) {
    for (const auto& m : kZbarTypes)
        if (m.sym == t) return m.code;
    return -1;
}

void Collect(const zbar_symbol_t* sym, const std::vector<int>& types, int charset, std::vector<FoundSymbol>& out) {
    for (; sym; sym = zbar_symbol_next(sym)) {
        zbar_symbol_type_t t = zbar_symbol_get_type(sym);
        if (t == ZBAR_COMPOSITE) {
            // EAN/UPC with add-on: report the parts as separate symbols.
            const zbar_symbol_set_t* parts = zbar_symbol_get_components(sym);
            if (parts) Collect(zbar_symbol_set_first_symbol(parts), types, charset, out);
            continue;
        }
        int code = CodeOf(t);
        if (code < 0 || std::find(types.begin(), types.end(), code) == types.end()) continue;
        FoundSymbol f;
        f.type = code;
        const char* data = zbar_symbol_get_data(sym);
        unsigned len = zbar_symbol_get_data_length(sym);
        f.text = CommonText(code, data, len, charset);
        f.raw.assign(data, data + len);
        unsigned n = zbar_symbol_get_loc_size(sym);
        int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
        for (unsigned i = 0; i < n; ++i) {
            int x = zbar_symbol_get_loc_x(sym, i), y = zbar_symbol_get_loc_y(sym, i);
            x0 = std::min(x0, x); y0 = std::min(y0, y);
            x1 = std::max(x1, x); y1 = std::max(y1, y);
        }
        // A read placed on a single point is a fragment caught by one scan
        // line (partial ITF reads come back so), not a symbol.
        if (n == 0 || (x1 == x0 && y1 == y0)) continue;
        f.hasBox = true;
        f.box = {x0, y0, int64_t(x1) - x0 + 1, int64_t(y1) - y0 + 1};
        out.push_back(std::move(f));
    }
}

/* zbar also reports pieces of an ITF symbol that it read whole: an ITF read
 * that touches or overlaps a longer ITF read (within a few pixels) is such a piece. */
void DropItfPieces(std::vector<FoundSymbol>& found, size_t from) {
    auto grown = [](ZEQBarcodeROI b) {
        b.x -= 4; b.y -= 4; b.width += 8; b.height += 8;
        return b;
    };
    auto piece = [&](const FoundSymbol& f) {
        if (f.type != ZEQBARCODE_TYPE_ITF) return false;
        for (size_t i = from; i < found.size(); ++i) {
            const FoundSymbol& g = found[i];
            if (g.type == ZEQBARCODE_TYPE_ITF && g.text.size() > f.text.size() && BoxesOverlap(grown(g.box), f.box))
                return true;
        }
        return false;
    };
    std::vector<FoundSymbol> kept(found.begin(), found.begin() + long(from));
    for (size_t i = from; i < found.size(); ++i)
        if (!piece(found[i])) kept.push_back(found[i]);
    found.swap(kept);
}

bool IsEanUpc(int code) {
    return code == ZEQBARCODE_TYPE_EAN_8 || code == ZEQBARCODE_TYPE_EAN_13 || code == ZEQBARCODE_TYPE_UPC_A ||
           code == ZEQBARCODE_TYPE_UPC_E;
}

/* An add-on is printed beside its EAN/UPC symbol. zbar also reports add-ons
 * on their own, and in noise it pieces one together from scan lines all over
 * the page: an add-on read that does not lie within half the main symbol's
 * size of an EAN/UPC read of the same scan is dropped. */
void DropLoneAddOns(std::vector<FoundSymbol>& found, size_t from) {
    auto beside = [&](const FoundSymbol& a) {
        for (size_t i = from; i < found.size(); ++i) {
            const FoundSymbol& m = found[i];
            if (!IsEanUpc(m.type)) continue;
            const int64_t g = std::max(m.box.width, m.box.height) / 2;
            if (a.box.x >= m.box.x - g && a.box.y >= m.box.y - g && a.box.x + a.box.width <= m.box.x + m.box.width + g &&
                a.box.y + a.box.height <= m.box.y + m.box.height + g)
                return true;
        }
        return false;
    };
    std::vector<FoundSymbol> kept(found.begin(), found.begin() + long(from));
    for (size_t i = from; i < found.size(); ++i)
        if (found[i].type != ZEQBARCODE_TYPE_UPC_EAN_EXTENSION || beside(found[i])) kept.push_back(found[i]);
    found.swap(kept);
}

} // namespace

bool ZbarBackend::Decode(const GrayImage& image, const std::vector<int>& types, int charset,
                         std::vector<FoundSymbol>& out) {
    std::unique_ptr<zbar_image_scanner_t, decltype(&zbar_image_scanner_destroy)> scanner(
        zbar_image_scanner_create(), zbar_image_scanner_destroy);
    if (!scanner) return false;
    zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    // Add-ons are judged by the symbols they belong to: those are looked for too.
    std::vector<int> scan = types;
    if (std::find(types.begin(), types.end(), int(ZEQBARCODE_TYPE_UPC_EAN_EXTENSION)) != types.end())
        for (int c : {ZEQBARCODE_TYPE_EAN_8, ZEQBARCODE_TYPE_EAN_13, ZEQBARCODE_TYPE_UPC_A, ZEQBARCODE_TYPE_UPC_E})
            if (std::find(scan.begin(), scan.end(), c) == scan.end()) scan.push_back(c);
    bool any = false;
    for (const auto& m : kZbarTypes) {
        if (std::find(scan.begin(), scan.end(), m.code) == scan.end()) continue;
        zbar_image_scanner_set_config(scanner.get(), m.sym, ZBAR_CFG_ENABLE, 1);
        any = true;
    }
    if (!any) return true; // nothing this engine can look for
    // QR bytes as read: zbar's own guess takes UTF-8 for Shift-JIS.
    zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
    std::unique_ptr<zbar_image_t, decltype(&zbar_image_destroy)> img(zbar_image_create(), zbar_image_destroy);
    if (!img) return false;
    zbar_image_set_format(img.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(img.get(), unsigned(image.width), unsigned(image.height));
    zbar_image_set_data(img.get(), image.pixels.data(), image.pixels.size(), nullptr);
    int n = zbar_scan_image(scanner.get(), img.get());
    if (n < 0) return false;
    const size_t first = out.size();
    Collect(zbar_image_first_symbol(img.get()), scan, charset, out);
    DropItfPieces(out, first);
    DropLoneAddOns(out, first);
    out.erase(std::remove_if(out.begin() + long(first), out.end(),
                             [&](const FoundSymbol& f) { return std::find(types.begin(), types.end(), f.type) == types.end(); }),
              out.end());
    return true;
}

} // namespace qvx_decoders
