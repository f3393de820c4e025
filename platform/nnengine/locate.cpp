/* Symbol locator of the engine stand-in: zxing-cpp (in a forked worker, through
 * the decoders' runner) and zbar over a grey copy of the input; each symbol
 * becomes one box of its model class.
 *
 *   LocateSymbols   boxes of every symbol both libraries can place
 */
#include <algorithm>

#include "nnengine.h"
#include "zbar_backend.h"
#include "zxing_backend.h"

namespace qvx_nnengine {
namespace {

using namespace qvx_decoders;

// Model classes: 0 linear, 1 QR, 2 other matrix codes, 3 PDF417; -1 none.
int ClassOf(int type) {
    switch (type) {
    case ZEQBARCODE_TYPE_QR_CODE: return 1;
    case ZEQBARCODE_TYPE_DATA_MATRIX:
    case ZEQBARCODE_TYPE_AZTEC:
    case ZEQBARCODE_TYPE_MAXICODE: return 2;
    case ZEQBARCODE_TYPE_PDF_417: return 3;
    case ZEQBARCODE_TYPE_UPC_EAN_EXTENSION: return -1;  // part of its main symbol's box
    default: return (type >= 0 && type < ZEQBARCODE_TYPE_COUNT) ? 0 : -1;
    }
}

struct Box {
    int cls;
    int64_t x0, y0, x1, y1;  // inclusive
};

bool Overlap(const Box &a, const Box &b) { return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1; }

void Add(std::vector<Box> &boxes, int cls, ZEQBarcodeROI r, const GrayImage &g) {
    if (r.width <= 0 || r.height <= 0) return;
    Box b{cls, std::max<int64_t>(0, r.x), std::max<int64_t>(0, r.y), std::min<int64_t>(g.width - 1, r.x + r.width - 1),
          std::min<int64_t>(g.height - 1, r.y + r.height - 1)};
    if (b.x1 < b.x0 || b.y1 < b.y0) return;
    for (Box &o : boxes)
        if (o.cls == cls && Overlap(o, b)) {
            // the same symbol seen by the other library
            o.x0 = std::min(o.x0, b.x0);
            o.y0 = std::min(o.y0, b.y0);
            o.x1 = std::max(o.x1, b.x1);
            o.y1 = std::max(o.y1, b.y1);
            return;
        }
    boxes.push_back(b);
}

} // namespace

std::vector<Detection> LocateSymbols(const uint8_t *rows, int width, int height, int step, int channels) {
    GrayImage g;
    g.width = width;
    g.height = height;
    g.pixels.resize(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const uint8_t *s = rows + size_t(y) * size_t(step);
        uint8_t *d = g.row(y);
        if (channels == 3)
            for (int x = 0; x < width; ++x, s += 3) d[x] = uint8_t((s[0] * 114 + s[1] * 587 + s[2] * 299) / 1000);
        else
            for (int x = 0; x < width; ++x) d[x] = s[size_t(x) * size_t(channels)];
    }
    std::vector<int> types;
    for (int t = 0; t < ZEQBARCODE_TYPE_COUNT; ++t)
        if (t != ZEQBARCODE_TYPE_UPC_EAN_EXTENSION) types.push_back(t);

    std::vector<Box> boxes;
    ZxingSettings zs;
    zs.thorough = true;
    ZxingBackend zxing(zs);
    std::vector<FoundSymbol> found;
    zxing.Decode(g, types, -1, found);  // a failed child still leaves what it sent
    for (const FoundSymbol &f : found)
        if (f.hasBox && ClassOf(f.type) >= 0) Add(boxes, ClassOf(f.type), f.box, g);

    found.clear();
    ZbarBackend zbar;
    zbar.Decode(g, types, -1, found);
    for (const FoundSymbol &f : found) {
        const int cls = ClassOf(f.type);
        if (!f.hasBox || cls < 0) continue;
        // zbar too places a linear symbol on its scan lines
        Add(boxes, cls, cls == 0 ? GrowLinearBox(g, f.box) : f.box, g);
    }

    std::vector<Detection> out;
    for (const Box &b : boxes)
        out.push_back({b.cls, float(b.x0), float(b.y0), float(b.x1 - b.x0 + 1), float(b.y1 - b.y0 + 1)});
    return out;
}

} // namespace qvx_nnengine
