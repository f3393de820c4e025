/* zbar backend of the ZBar engine and of the neural engine stand-in.
 *
 *   ZbarBackend::Decode   one scan of a grey image for the requested symbologies; add-ons only beside their symbol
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

int CodeOf(zbar_symbol_type_t t) {
    for (const auto& m : kZbarTypes)
        if (m.sym == t) return m.code;
    return -1;
}

void Collect(const zbar_symbol_t* sym, const std::vector<int>& types, std::vector<FoundSymbol>& out) {
    for (; sym; sym = zbar_symbol_next(sym)) {
        zbar_symbol_type_t t = zbar_symbol_get_type(sym);
        if (t == ZBAR_COMPOSITE) {
            // EAN/UPC with add-on: report the parts as separate symbols.
            const zbar_symbol_set_t* parts = zbar_symbol_get_components(sym);
            if (parts) Collect(zbar_symbol_set_first_symbol(parts), types, out);
            continue;
        }
        int code = CodeOf(t);
        if (code < 0 || std::find(types.begin(), types.end(), code) == types.end()) continue;
        FoundSymbol f;
        f.type = code;
        const char* data = zbar_symbol_get_data(sym);
        unsigned len = zbar_symbol_get_data_length(sym);
        f.text.assign(data, len);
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

bool ZbarBackend::Decode(const GrayImage& image, const std::vector<int>& types, int,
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
    std::unique_ptr<zbar_image_t, decltype(&zbar_image_destroy)> img(zbar_image_create(), zbar_image_destroy);
    if (!img) return false;
    zbar_image_set_format(img.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(img.get(), unsigned(image.width), unsigned(image.height));
    zbar_image_set_data(img.get(), image.pixels.data(), image.pixels.size(), nullptr);
    int n = zbar_scan_image(scanner.get(), img.get());
    if (n < 0) return false;
    const size_t first = out.size();
    Collect(zbar_image_first_symbol(img.get()), scan, out);
    DropItfPieces(out, first);
    DropLoneAddOns(out, first);
    out.erase(std::remove_if(out.begin() + long(first), out.end(),
                             [&](const FoundSymbol& f) { return std::find(types.begin(), types.end(), f.type) == types.end(); }),
              out.end());
    return true;
}

} // namespace qvx_decoders
