/* Column correction from the calibration bands at the top of a colour scan.
 *
 *   IL_LabColorCorrect    slot 120: a tone table per byte column, bad columns recoloured
 *   IL_FindDarkBand       the dark band below the white one
 *   IL_FreeColumnTables   the work arrays of the correction
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "processing/proc_internal.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_convert.h"

using namespace zproc;

namespace {

constexpr int kN = 3;  // bytes per pixel of type 6; row padding is no column

struct RowMeans {
    double ch[kN];
    int maxPixel;  // largest channel sum of one pixel / n
};

RowMeans Means(IL_IMAGE img, uint32_t row, uint32_t from) {
    RowMeans m{{0, 0, 0}, 0};
    const uint8_t *r = IL_Row(img, row);
    const uint32_t w = Width(img);
    int64_t s[kN] = {0, 0, 0};
    for (uint32_t x = from; x < w; ++x) {
        int sum = 0;
        for (int c = 0; c < kN; ++c) s[c] += r[x * kN + c], sum += r[x * kN + c];
        m.maxPixel = std::max(m.maxPixel, sum / kN);
    }
    for (int c = 0; c < kN; ++c) m.ch[c] = w > from ? double(s[c]) / (w - from) : 0;
    return m;
}

void Recolour(uint8_t *px, const uint8_t *sound, bool bgr) {
    const int ri = bgr ? 2 : 0, bi = bgr ? 0 : 2;
    double L, a, b, L2, a2, b2;
    IL_RGBToLab(px[ri], px[1], px[bi], &L, &a, &b);
    IL_RGBToLab(sound[ri], sound[1], sound[bi], &L2, &a2, &b2);
    uint8_t r, g, bl;
    IL_LabToRGB(L, a2, b2, &r, &g, &bl);
    px[ri] = r, px[1] = g, px[bi] = bl;
}

// One column's tone table cut to bytes: below its dark level, between dark
// and white, above white, each in float as the table is defined. Level k is
// below dark for k < ceil(dark) and not above white for k <= floor(white), so
// each piece is computed over its own levels only, in loops that vectorise.
void ToneTable(uint8_t *out, float colDark, float colWhite, float darkMean, float whiteMean, bool keep) {
    // A column whose white is not above its dark has no scale: identity.
    if (keep || !(colWhite > colDark)) {
        for (int k = 0; k < 256; ++k) out[k] = uint8_t(k);
        return;
    }
    const float span = colWhite - colDark, top = 255 - colWhite, range = whiteMean - darkMean, rest = 255 - whiteMean;
    const int kd = int(std::clamp(std::ceil(colDark), 0.0f, 256.0f));
    const int kw = std::max(kd, int(std::clamp(std::floor(colWhite) + 1, 0.0f, 256.0f)));
    auto cut = [](float v) { return uint8_t(int32_t(v < 0.0f ? 0.0f : v > 255.0f ? 255.0f : v)); };
    for (int k = 0; k < kd; ++k) out[k] = cut(float(k) / colDark * darkMean);
    for (int k = kd; k < kw; ++k) out[k] = cut((float(k) - colDark) / span * range + darkMean);
    for (int k = kw; k < 256; ++k) out[k] = cut((float(k) - colWhite) / top * rest + whiteMean);
}

// d[i] = s[i] through its byte column's table.
void MapRow(uint8_t *__restrict d, const uint8_t *__restrict s, const uint8_t *__restrict lut, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) d[i] = lut[size_t(i) * 256 + s[i]];
}

// Four rows at once, column by column: rows below each other mostly read
// the same cache line of a column's table, so most reads are near.
constexpr uint32_t kRows = 4;
void MapRows(uint8_t *const *d, const uint8_t *const *s, const uint8_t *__restrict lut, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t *t = lut + size_t(i) * 256;
        uint8_t v[kRows];
        for (uint32_t r = 0; r < kRows; ++r) v[r] = t[s[r][i]];
        for (uint32_t r = 0; r < kRows; ++r) d[r][i] = v[r];
    }
}

bool ParamsValid(IL_IMAGE image, const IL_LABCORRECT_PARAM &p, int32_t endRow) {
    if (!Valid(image) || Type(image) != IL_TYPE_RGB24) return false;
    const int64_t h = Height(image);
    if (p.whiteRow < 0 || p.darkRow < 0 || p.startColumn < 0 || int64_t(p.startColumn) >= int64_t(Width(image)))
        return false;
    if (endRow < 0 || endRow >= h || int64_t(endRow) < int64_t(p.darkRow) + p.bandRows) return false;
    if (int64_t(p.darkRow) + p.bandRows >= h || int64_t(p.whiteRow) + p.bandRows >= h) return false;
    return p.nonZero1 != 0 && p.nonZero2 != 0 && p.bandRows > 0 && p.repairFactor >= 2 && p.repairFactor <= 4;
}

}  // namespace

IL_API void IL_FreeColumnTables(float ***tables, int32_t count, IL_LABCORRECT_COLUMN **columns, float **white,
                                float **dark) {
    if (tables && *tables) {
        for (int32_t i = 0; i < count; ++i) std::free((*tables)[i]);
        std::free(*tables);
        *tables = nullptr;
    }
    if (columns) std::free(*columns), *columns = nullptr;
    if (white) std::free(*white), *white = nullptr;
    if (dark) std::free(*dark), *dark = nullptr;
}

IL_API int IL_FindDarkBand(IL_IMAGE image, IL_LABCORRECT_PARAM *param, int32_t endRow) {
    if (!Valid(image) || !param || Type(image) != IL_TYPE_RGB24 || param->whiteRow < 0 || param->darkRow < 0 ||
        param->startColumn < 0 || param->bandRows <= 0 || param->whiteRow >= int32_t(Height(image)))
        return 0;
    const int64_t last = std::min<int64_t>(int64_t(endRow) - param->bandRows, Height(image));
    const RowMeans ref = Means(image, uint32_t(param->whiteRow), uint32_t(param->startColumn));
    const double W = (ref.ch[0] + ref.ch[1] + ref.ch[2]) / kN;
    const bool bgr = image->flags & kBgr;
    double hue, sat, val;
    IL_RGBToHSV256(uint8_t(ref.ch[bgr ? 2 : 0]), uint8_t(ref.ch[1]), uint8_t(ref.ch[bgr ? 0 : 2]), &hue, &sat, &val);
    if (!(W > 220 && sat < 0.5)) return 0;
    auto dark = [&](int64_t row) {
        const RowMeans m = Means(image, uint32_t(row), uint32_t(param->startColumn));
        return (m.ch[0] + m.ch[1] + m.ch[2]) / kN < 30 && m.maxPixel <= 64;
    };
    for (int64_t d = param->darkRow; d < last; ++d) {
        if (!dark(d)) continue;
        param->darkRow = int32_t(d);
        bool all = true;
        for (int64_t k = d; k < d + param->bandRows && all; ++k) all = k < int64_t(Height(image)) && dark(k);
        if (all) return 1;
    }
    return 0;
}

IL_API int IL_LabColorCorrect(IL_IMAGE image, IL_IMAGE *out, int32_t endRow, IL_LABCORRECT_PARAM param) {
    if (!out || *out || !ParamsValid(image, param, endRow)) return IL_ERR_PARAM;
    const uint32_t w = Width(image), cols = w * kN;
    // The tone tables are kept as bytes only (256 per byte column): each float
    // entry is cut to its byte as soon as it is computed.
    IL_LABCORRECT_COLUMN *col = static_cast<IL_LABCORRECT_COLUMN *>(std::calloc(cols, sizeof *col));
    float *white = static_cast<float *>(std::calloc(kN, sizeof(float)));
    float *darkMean = static_cast<float *>(std::calloc(kN, sizeof(float)));
    uint8_t *lut = static_cast<uint8_t *>(std::malloc(size_t(cols) * 256));
    const bool ok = col && white && darkMean && lut;
    auto release = [&] {
        std::free(lut), lut = nullptr;
        IL_FreeColumnTables(nullptr, 0, &col, &white, &darkMean);
    };
    if (!ok) return release(), IL_ERR_FAIL;
    if (IL_FindDarkBand(image, &param, endRow) != 1) return release(), IL_ERR_MEMORY;

    const RowMeans wm = Means(image, uint32_t(param.whiteRow), 0), dm = Means(image, uint32_t(param.darkRow), 0);
    for (int c = 0; c < kN; ++c) white[c] = float(wm.ch[c]), darkMean[c] = float(dm.ch[c]);
    int64_t total = 0;
    for (uint32_t i = 0; i < cols; ++i) {
        const int c = int(i % kN);
        double sd = 0, sw = 0;
        for (int32_t k = 0; k < param.bandRows; ++k) {
            sd += IL_Row(image, uint32_t(param.darkRow + k))[i];
            sw += IL_Row(image, uint32_t(param.whiteRow + k))[i];
        }
        const float colDark = float(sd / param.bandRows), colWhite = float(sw / param.bandRows);
        const int dev = int((colDark - darkMean[c]) - (colWhite - white[c]));
        col[i].deviation = dev;
        total += std::abs(dev);
        col[i].bad = dev + white[c] >= 255 && dev > param.badLimit;
        ToneTable(lut + size_t(i) * 256, colDark, colWhite, darkMean[c], white[c], param.repair && col[i].bad);
    }
    // The rows from endRow down, as IL_CopyRect lays them out, written through
    // the tables in the same pass that copies them.
    const uint32_t h = Height(image) - uint32_t(endRow);
    IL_IMAGE copy = NewUnclearedLike(image, h);
    if (!copy) return release(), IL_ERR_FAIL;
    const bool bottomUp = image->flags & IL_FLAG_BOTTOMUP;
    auto src = [&](uint32_t y) { return StoredRow(image, bottomUp ? y : uint32_t(endRow) + y); };
    uint32_t y = 0;
    for (; y + kRows <= h; y += kRows) {
        uint8_t *d[kRows];
        const uint8_t *s[kRows];
        for (uint32_t r = 0; r < kRows; ++r) d[r] = StoredRow(copy, y + r), s[r] = src(y + r);
        MapRows(d, s, lut, cols);
    }
    for (; y < h; ++y) MapRow(StoredRow(copy, y), src(y), lut, cols);
    if (param.repair) {
        const int64_t K = int64_t(param.repairFactor) * (total / int64_t(copy->block->stride));
        const bool bgr = copy->flags & kBgr;
        auto sound = [&](int64_t i) { return col[i].deviation <= K; };
        // The runs to recolour depend on the columns only: found once, applied to every row.
        struct Span {
            int64_t from, to, source;  // pixels from .. to - 1 take the colour of pixel source
        };
        std::vector<Span> spans;
        try {
            for (int64_t i = 0; i < int64_t(cols);) {
                if (!col[i].bad || sound(i)) {
                    ++i;
                    continue;
                }
                const int64_t x = i / kN;
                int64_t j = i - kN;
                while (j >= 0 && !sound(j)) j -= kN;
                if (j >= 0) spans.push_back({j / kN + 1, x + 1, j / kN});
                j = i + kN;
                while (j < int64_t(cols) && !sound(j)) j += kN;
                if (j < int64_t(cols)) {
                    spans.push_back({x, j / kN, j / kN});
                    i = (j / kN) * kN;
                } else {
                    ++i;
                }
            }
        } catch (...) {
            return IL_FreeImage(copy), release(), IL_ERR_FAIL;
        }
        for (uint32_t y = 0; y < h && !spans.empty(); ++y) {
            uint8_t *r = StoredRow(copy, y);
            for (const Span &sp : spans)
                for (int64_t p = sp.from; p < sp.to; ++p) Recolour(r + p * kN, r + sp.source * kN, bgr);
        }
    }
    release();
    *out = copy;
    return IL_OK;
}
