/* Blank-page detection.
 *
 *   IL_DetectBlankPage   verdict from one sensitivity level, margins of a tenth of an inch
 *   IL_RemoveBlankPage   verdict from a level and margins in a record
 *
 * The page is reduced to at most 75 dpi, flattened, and the area inside the
 * margins is thresholded against its local mean, cleaned of one-pixel noise
 * and searched for marks; every mark counts whole. The verdict is written
 * only on success; every failure leaves "not blank", so a caller that ignores
 * the code never drops a page.
 */
#include <algorithm>
#include <climits>
#include <vector>

#include "processing/proc_internal.h"
#include "zuvedezo/il_page.h"
#include "zuvedezo/il_threshold.h"

using namespace zproc;

namespace {

// One provisional label of a strip. Labels are made in row order, and a
// label only ever takes over later ones, so no pixel of a label lies above
// the row where it was made.
struct Component {
    uint32_t count = 0;
    bool active = false;
    uint32_t first_row = 0;
};

// Labels are 32-bit, so a strip with any number of marks never wraps.
struct StripLabels {
    uint32_t w = 0, h = 0;
    std::vector<uint32_t> map;
    std::vector<Component> table;
    uint32_t &at(uint32_t x, uint32_t y) { return map[size_t(y) * w + x]; }
};

// Rewrites every pixel of label `from` to `to` in the rows labelled so far
// (from the row where `from` was made) and merges the two table entries.
void IL_MergeComponentLabels(StripLabels &lab, uint32_t from, uint32_t to, uint32_t last_row) {
    for (uint32_t y = std::max<uint32_t>(1, lab.table[from].first_row); y <= last_row; ++y) {
        uint32_t *row = &lab.map[size_t(y) * lab.w];
        for (uint32_t x = 1; x + 1 < lab.w; ++x)
            if (row[x] == from) row[x] = to;
    }
    lab.table[to].count += lab.table[from].count;
    lab.table[from] = Component{};
}

// One parallel pass: lone pixels and line ends go, pits with three lit edge
// neighbours fill. The one-pixel border is kept.
int IL_CleanBinaryNoise(IL_IMAGE in, IL_IMAGE *out) {
    if (!Valid(in) || !out || *out || Type(in) != IL_TYPE_GRAY8) return IL_ERR_PARAM;
    Image res(CopyOf(in));
    if (!res) return IL_ERR_FAIL;
    const uint32_t w = Width(in), h = Height(in);
    if (h > 2 && w > 2) {
        for (uint32_t y = 1; y + 1 < h; ++y) {
            const uint8_t *u = StoredRow(in, y - 1), *c = StoredRow(in, y), *d = StoredRow(in, y + 1);
            uint8_t *o = StoredRow(res.get(), y);
            for (uint32_t x = 1; x + 1 < w; ++x) {
                const int64_t U = u[x], D = d[x], L = c[x - 1], R = c[x + 1];
                if (c[x] == 255) {
                    const int64_t UL = u[x - 1], UR = u[x + 1], DL = d[x - 1], DR = d[x + 1];
                    if ((R + U + UR) * (D + L + DL) + (U + UL + L) * (D + DR + R) == 0) o[x] = 0;
                } else if (c[x] == 0) {
                    if (U + D + L + R > 764) o[x] = 255;
                }
            }
        }
    }
    *out = res.release();
    return IL_OK;
}

// Labels the marks of one cleaned strip, adds their pixels to the page's ink
// sum and clears the flag once a limit of the level is passed.
int IL_MeasureStripComponents(IL_IMAGE strip, int level, float *ink, uint32_t page_pixels, uint32_t *blank) {
    if (level <= 0 || !Valid(strip) || IL_ChannelCount(strip) != 1 || IL_BitsPerPixel(Type(strip)) != 8)
        return IL_ERR_PARAM;
    StripLabels lab;
    lab.w = Width(strip);
    lab.h = Height(strip);
    uint32_t largest = 0;
    try {
        lab.map.assign(size_t(lab.w) * lab.h, 0);
        lab.table.reserve(size_t(lab.w) * lab.h / 4 + 1);
        lab.table.emplace_back();
        if (lab.h > 2 && lab.w > 2) {
            for (uint32_t y = 1; y + 1 < lab.h; ++y) {
                const uint8_t *src = StoredRow(strip, y);
                for (uint32_t x = 1; x + 1 < lab.w; ++x) {
                    if (src[x] != 255) continue;
                    const uint32_t nb[4] = {lab.at(x - 1, y), lab.at(x - 1, y - 1), lab.at(x, y - 1),
                                            lab.at(x + 1, y - 1)};
                    uint32_t l = 0;
                    for (uint32_t v : nb)
                        if (v) {
                            l = v;
                            break;
                        }
                    if (l) {
                        ++lab.table[l].count;
                    } else {
                        l = uint32_t(lab.table.size());
                        lab.table.push_back(Component{1, true, y});
                    }
                    lab.at(x, y) = l;
                    const uint32_t ur = nb[3];
                    if (ur && ur != l) {
                        const uint32_t lo = std::min(ur, l), hi = std::max(ur, l);
                        IL_MergeComponentLabels(lab, hi, lo, y);
                    }
                }
            }
            for (size_t i = 1; i < lab.table.size(); ++i) {
                const Component &c = lab.table[i];
                if (!c.active || c.count <= 1) continue;
                *ink += float(c.count);
                largest = std::max(largest, c.count);
            }
        }
    } catch (const std::bad_alloc &) {
        return IL_ERR_FAIL;
    }
    const float P = float(page_pixels);
    if (*ink / P * 1000.0f > float(level) || double(float(largest) / P) > double(level) * 0.00005) *blank = 0;
    return IL_OK;
}

// The whole-page test; `detect` selects the strip rule of IL_DetectBlankPage.
int BlankTest(IL_IMAGE image, int level, int margin_h, int margin_v, bool detect, uint32_t *verdict) {
    *verdict = 1;
    Image reduced;
    {
        KeepInput keep(image);
        if (image->block->xres > 75)
            reduced.reset(Cleared(IL_ResizeByResolution(image, 75, 75, 0, nullptr, nullptr)));
        else
            reduced.reset(Cleared(IL_CopyRect(image, nullptr, 0, nullptr, nullptr)));
        keep.Consume();
    }
    if (!reduced) return IL_ERR_FAIL;
    const uint32_t rw = Width(reduced.get()), rh = Height(reduced.get());
    uint32_t mh = uint32_t(float(margin_h) * float(reduced->block->xres) / 100.0f + 0.5f);
    uint32_t mv = uint32_t(float(margin_v) * float(reduced->block->yres) / 100.0f + 0.5f);
    if (rw < mh) mh = rw / 2;
    if (rh < mv) mv = rh / 2;

    Image gray;
    if (Type(reduced.get()) == IL_TYPE_GRAY8) {
        gray = std::move(reduced);  // the reduced copy is ours already
    } else {
        IL_CONVERT_OPTIONS opt = {reduced->flags & (IL_FLAG_PAD4 | kBgr | kBottomUp), nullptr};
        gray.reset(Cleared(IL_Convert(reduced.get(), IL_TYPE_GRAY8, &opt, 0, nullptr, nullptr)));
    }
    reduced.reset();
    if (!gray) return IL_ERR_PARAM;
    if (IL_MeanLevel(gray.get(), 0, nullptr) < 50.0) {
        *verdict = 0;
        return IL_OK;
    }
    IL_IMAGE f = nullptr;
    if (int rc = IL_FlattenBackground(gray.get(), &f, 5, 5, 0)) return rc;
    Image flat(f);
    gray.reset();

    const uint32_t H = Height(flat.get()), W = Width(flat.get());
    const uint32_t P = W * H;
    const uint32_t S = (detect || H > 29) ? H / 10 : H;
    float ink = 0.0f;
    if (mv >= H - mv) return IL_OK;
    // The area inside the margins is judged in one piece, not strip by strip:
    // a mark cut by a strip boundary would count in pieces, and the pieces
    // move with the margins, so a page blank at one level could show ink at
    // a higher one.
    if (S == 0) return IL_ERR_PARAM;
    const int32_t offset = -int32_t(std::min<int64_t>(int64_t(level) + 10, INT32_MAX));
    const IL_THRESHOLD_PARAM tp = {5, offset, 0, 0, 0, 0, {0, 0, 0, 0, 0, 0}};
    const IL_RECT r = {int32_t(mh), int32_t(mv), int32_t(W - mh), int32_t(H - mv)};
    Image area(Cleared(IL_CopyRect(flat.get(), &r, 0, nullptr, nullptr)));
    if (!area) return IL_ERR_PARAM;
    flat.reset();
    IL_IMAGE b = nullptr;
    if (int rc = IL_ThresholdEx(area.get(), &b, tp)) return rc;
    Image binary(b);
    area.reset();
    IL_IMAGE c = nullptr;
    if (int rc = IL_CleanBinaryNoise(binary.get(), &c)) return rc;
    Image clean(c);
    binary.reset();
    return IL_MeasureStripComponents(clean.get(), level, &ink, P, verdict);
}

// Writes the verdict only on success; any failure reads "not blank".
int Judge(IL_IMAGE image, int level, int margin_h, int margin_v, bool detect, uint32_t *bIsbPage) {
    uint32_t verdict = 1;
    const int rc = BlankTest(image, level, margin_h, margin_v, detect, &verdict);
    *bIsbPage = rc == IL_OK ? verdict : 0;
    return rc;
}

}  // namespace

IL_API int IL_DetectBlankPage(IL_IMAGE image, int32_t level, uint32_t *bIsbPage) {
    if (!bIsbPage) return IL_ERR_PARAM;
    *bIsbPage = 0;
    if (!Valid(image) || level < 0) return IL_ERR_PARAM;
    return Judge(image, level, 10, 10, true, bIsbPage);
}

IL_API int IL_RemoveBlankPage(IL_IMAGE image, const IL_BLANKPAGE_PARAM *param, uint32_t *bIsbPage) {
    if (!bIsbPage) return IL_ERR_PARAM;
    *bIsbPage = 0;
    if (!Valid(image) || !param || param->nLevel < 0 || param->nMarginH < 0 || param->nMarginV < 0)
        return IL_ERR_PARAM;
    return Judge(image, param->nLevel, param->nMarginH, param->nMarginV, false, bIsbPage);
}
