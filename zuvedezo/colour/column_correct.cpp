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
    float **tables = static_cast<float **>(std::calloc(cols, sizeof(float *)));
    IL_LABCORRECT_COLUMN *col = static_cast<IL_LABCORRECT_COLUMN *>(std::calloc(cols, sizeof *col));
    float *white = static_cast<float *>(std::calloc(kN, sizeof(float)));
    float *darkMean = static_cast<float *>(std::calloc(kN, sizeof(float)));
    bool ok = tables && col && white && darkMean;
    for (uint32_t i = 0; ok && i < cols; ++i) ok = (tables[i] = static_cast<float *>(std::malloc(256 * sizeof(float))));
    auto release = [&] { IL_FreeColumnTables(&tables, int32_t(cols), &col, &white, &darkMean); };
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
        float *t = tables[i];
        for (int k = 0; k < 256; ++k) {
            float v;
            // A column whose white is not above its dark has no scale: identity.
            if (!(colWhite > colDark)) v = float(k);
            else if (k < colDark) v = k / colDark * darkMean[c];
            else if (k <= colWhite) v = (k - colDark) / (colWhite - colDark) * (white[c] - darkMean[c]) + darkMean[c];
            else v = (k - colWhite) / (255 - colWhite) * (255 - white[c]) + white[c];
            t[k] = std::clamp(v, 0.0f, 255.0f);
        }
    }
    const IL_RECT rect = {0, endRow, int32_t(w), int32_t(Height(image))};
    const uint32_t keep = image->flags & kHandover;
    image->flags &= ~kHandover;  // the caller keeps the image
    IL_IMAGE copy = IL_CopyRect(image, &rect, 0, nullptr, nullptr);
    image->flags |= keep;
    if (!copy) return release(), IL_ERR_FAIL;
    Cleared(copy);
    // Byte tables, 256 entries per byte column: the float tables cut to bytes
    // once rather than per pixel. Columns left for the repair keep their bytes.
    uint8_t *lut = static_cast<uint8_t *>(std::malloc(size_t(cols) * 256));
    if (!lut) return IL_FreeImage(copy), release(), IL_ERR_FAIL;
    for (uint32_t i = 0; i < cols; ++i) {
        uint8_t *l = lut + size_t(i) * 256;
        for (int k = 0; k < 256; ++k) l[k] = param.repair && col[i].bad ? uint8_t(k) : uint8_t(tables[i][k]);
    }
    const uint32_t h = Height(copy);
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t *r = StoredRow(copy, y);
        for (uint32_t i = 0; i < cols; ++i) r[i] = lut[size_t(i) * 256 + r[i]];
    }
    std::free(lut);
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
