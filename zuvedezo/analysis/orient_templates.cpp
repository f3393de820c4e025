/* Orientation by character templates (method 0 without the neural engine).
 *
 *   IL_OrientByTemplateVotes   template votes on the components of the densest tiles
 *   IL_CropToInkExtent         a character cut down to its marked rows or columns
 */
#include <algorithm>
#include <array>
#include <vector>

#include "analysis/orient_internal.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_convert.h"
#include "zuvedezo/il_threshold.h"

using namespace zproc;

namespace {

// Decides a page's orientation by matching its characters against templates. Vote binarises a
// bottom-up copy, has the tiles ranked by edge density and labels the components of one tile after
// another; VoteCharacter then trims, resizes and matches each plausible component in up to four
// variants. The running counts sit in h, indexed in the order of kVariants, an order that Publish
// and the final choice of angle also depend on. Tiles stop being read once one variant leads
// clearly, and the caller's image is turned by the winning angle.
struct Variant {
    // Goes to both the crop and the matcher. In the crop, 4 and 2 meet the mask 6 and trim
    // columns, while 0 and 8 trim rows.
    int32_t flags;
    bool upright;
};
// Variant order: as stored, turned clockwise, turned over, turned anticlockwise.
constexpr Variant kVariants[4] = {{0, true}, {4, false}, {8, true}, {2, false}};

IL_IMAGE Copy(IL_IMAGE img, const IL_RECT *r) {
    KeepInput keep(img);
    return Cleared(IL_CopyRect(img, r, 0, nullptr, nullptr));
}

// Called after each tile with the totals so far, so a later failure leaves the counts reached by
// then in param.
void Publish(IL_AUTOROTATE_PARAM *param, const int h[4]) {
    if (!param) return;
    param->votes0 = h[0];
    param->votes180 = h[2];
    param->votes90 = h[3];
    param->votes270 = h[1];
}

// Votes of one character image c (8-bit gray, stored bottom-up) into h.
int VoteCharacter(Image &c, int h[4]) {
    for (const Variant &v : kVariants) {
        // Read again for each variant, because a turned one may have replaced c by its crop. A
        // glyph taller than wide is tried only as stored and turned over, a wide one only in the
        // two quarter turns, and a square one in all four.
        const uint32_t w = Width(c.get()), ht = Height(c.get());
        if (v.upright ? w > ht : ht > w) continue;
        // A tenth of the line's length: at a width of 24 this is 2, so a row needs 3 black pixels
        // to count as marked.
        const int32_t threshold = int32_t((v.upright ? w : ht) * 0.1 + 0.5);
        IL_IMAGE crop = nullptr;
        int rc = IL_CropToInkExtent(c.get(), &crop, v.flags, threshold);
        if (rc != IL_OK) return rc;
        Image cropped(crop);
        IL_IMAGE sized = nullptr;
        if (v.upright) {
            rc = IL_ResizeBinary(cropped ? cropped.get() : c.get(), &sized, Type(c.get()), 18, 15);
        } else {
            if (cropped) c = std::move(cropped);  // the turned variants keep the crop
            rc = IL_ResizeBinary(c.get(), &sized, Type(c.get()), 15, 18);
        }
        Image s(sized);
        if (rc != IL_OK) return rc;
        if (!s) return IL_ERR_FAIL;
        IL_CHAR_MATCH match[7] = {};
        rc = IL_MatchCharTemplates(s.get(), match, v.flags);
        if (rc != IL_OK) return rc;
        if (match[0].score > 0.95f) ++h[&v - kVariants];
    }
    return IL_OK;
}

int Vote(IL_IMAGE image, IL_IMAGE *out, IL_AUTOROTATE_PARAM *param, int32_t report) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    if (Type(image) == IL_TYPE_RGB24 && !(image->flags & IL_FLAG_BGR)) {
        const int rc = IL_FlipInPlace(image, 1, 0);
        if (rc != IL_OK) return rc;
    }
    Image work(Copy(image, nullptr));
    if (!work) return IL_ERR_FAIL;
    if (!(work->flags & IL_FLAG_BOTTOMUP)) {
        const int rc = IL_FlipInPlace(work.get(), 0, 1);
        if (rc != IL_OK) return rc;
    }
    const int32_t cols = IL_TileGridCount(int32_t(Width(work.get()))), rows = IL_TileGridCount(int32_t(Height(work.get())));
    std::vector<IL_TILE_SCORE> tiles(size_t(cols) * size_t(rows));
    IL_IMAGE bwp = nullptr;
    int rc = IL_Binarize(work.get(), &bwp, 3);
    Image bw(bwp);
    if (rc != IL_OK) return rc;
    rc = IL_RankTilesByEdgeDensity(work.get(), cols, rows, tiles.data(), 0, 0);
    if (rc != IL_OK) return rc;
    work.reset();

    int h[4] = {0, 0, 0, 0};
    bool decided = false;
    for (const IL_TILE_SCORE &t : tiles) {
        if (t.rect.right <= t.rect.left || t.rect.bottom <= t.rect.top) continue;
        Image tile(Copy(bw.get(), &t.rect));
        if (!tile) return IL_ERR_FAIL;
        Image tileGray(zorient::Gray8(tile.get()));
        if (!tileGray) return IL_ERR_PARAM;
        // The component rectangles are later cut from tileGray as picture rows counted from the
        // top, so labelling needs a top-down copy.
        Image plain;
        if (tileGray->flags & IL_FLAG_BOTTOMUP) {
            IL_IMAGE p = nullptr;
            rc = IL_ToPlainBuffer(tileGray.get(), &p, tileGray->flags & ~(IL_FLAG_BOTTOMUP | IL_FLAG_HANDOVER));
            plain.reset(p);
            if (rc != IL_OK) return rc;
            if (!plain) return IL_ERR_FAIL;
        } else {
            plain.reset(CopyOf(tileGray.get()));
            if (!plain) return IL_ERR_MEMORY;
        }
        ComponentLabels labels;
        rc = labels.Label(plain.get());
        plain.reset();
        if (rc != IL_OK) return rc;
        for (int32_t l = 2; l <= labels.count; ++l) {
            const IL_RECT &r = labels.rects[l];
            const int64_t w = int64_t(r.right) - r.left + 1, hh = int64_t(r.bottom) - r.top + 1;
            // The two ratio limits are reciprocals, so a letter passes or fails alike when turned
            // by a quarter: 10 by 24 gives 0.42 and passes, as does 24 by 10 with 2.4.
            if (!(w > 7 && hh > 7 && double(w) / double(hh) > 0.4 && double(w) / double(hh) < 2.5)) continue;
            // Cut from the gray form of the tile: the same character as cutting the
            // black-and-white tile and converting, without converting the whole tile each time.
            const IL_RECT cut{r.left, r.top, r.right + 1, r.bottom + 1};
            Image c(Copy(tileGray.get(), &cut));
            if (!c) return IL_ERR_FAIL;
            float ratio = 0;
            // Light characters on a dark ground are inverted, because the crop counts black pixels
            // as ink.
            if (IL_BorderBlackRatio(c.get(), &ratio) == IL_OK && ratio > 0.5f) {
                KeepInput keep(c.get());
                Image inv(Cleared(IL_Invert(c.get(), 0, nullptr, nullptr)));
                if (!inv) return IL_ERR_FAIL;
                c = std::move(inv);
            }
            rc = VoteCharacter(c, h);
            if (rc != IL_OK) return rc;
            // Ends this tile only. The counts carry over, so once one has reached 5, a later tile
            // adds at most one more component.
            if (*std::max_element(h, h + 4) >= 5) break;
        }
        Publish(param, h);
        int sorted[4] = {h[0], h[1], h[2], h[3]};
        std::sort(sorted, sorted + 4, [](int a, int b) { return a > b; });
        // Counts of 4, 1, 1 and 0 end the search; 4, 2, 0 and 0 go on to the next tile.
        if (sorted[0] > 0 && sorted[0] - sorted[1] >= 3) {
            decided = true;
            break;
        }
    }
    (void)decided;
    double angle = 0;
    if (h[0] == 0 && h[1] == 0 && h[2] == 0 && h[3] == 0) {
        Image copy(Copy(image, nullptr));
        if (!copy) return IL_ERR_FAIL;
        *out = copy.release();
    } else {
        // From the record's fields; ties go 0, 90, 180, 270.
        const int v0 = h[0], v90 = h[3], v180 = h[2], v270 = h[1];
        int best = v0;
        if (v90 > best) best = v90, angle = 90;
        if (v180 > best) best = v180, angle = 180;
        if (v270 > best) best = v270, angle = 270;
        IL_IMAGE turned = zorient::Turned(image, zorient::kWhite, angle);
        if (!turned) return IL_ERR_FAIL;
        *out = turned;
    }
    if (report == 1 && param) param->angle = angle;
    return IL_OK;
}

}  // namespace

namespace {

// Success with *out still null means there was nothing to cut; the caller must test for it and use
// the image whole.
int Crop(IL_IMAGE image, IL_IMAGE *out, int32_t flags, int32_t threshold) {
    if (!Valid(image) || !out || *out || Type(image) != IL_TYPE_GRAY8) return IL_ERR_PARAM;
    const bool columns = (flags & 6) != 0;
    const uint32_t W = Width(image), H = Height(image);
    const uint32_t lines = columns ? W : H;
    if (lines <= 1) return IL_OK;
    std::vector<int64_t> black(lines, 0);
    for (uint32_t y = 0; y < H; ++y) {
        const uint8_t *p = StoredRow(image, y);
        for (uint32_t x = 0; x < W; ++x)
            if (p[x] == 0) ++black[columns ? x : y];
    }
    // Faint lines between first and last stay in the picture; only the ends are trimmed.
    int64_t first = -1, last = -1;
    for (uint32_t i = 0; i < lines; ++i)
        if (black[i] > threshold) {
            if (first < 0) first = i;
            last = i;
        }
    // No crop when no line passes the threshold, when only one does, or when the outermost marked
    // lines are already the edges.
    if (first < 0 || last - first < 1 || (first == 0 && last == int64_t(lines) - 1)) return IL_OK;
    // Stored lines: rows are cut in stored order, the picture's rows for a bottom-up image.
    IL_RECT r;
    if (columns) {
        r = {int32_t(first), 0, int32_t(last + 1), int32_t(H)};
    } else {
        const bool up = image->flags & IL_FLAG_BOTTOMUP;
        // With H = 40 and stored rows 5 to 29 kept, a bottom-up image is cut from 10 to 35, which
        // is again 25 rows.
        const int64_t top = up ? int64_t(H) - 1 - last : first, bottom = up ? int64_t(H) - first : last + 1;
        r = {0, int32_t(top), int32_t(W), int32_t(bottom)};
    }
    Image res(Copy(image, &r));
    if (!res) return IL_ERR_FAIL;
    *out = res.release();
    return IL_OK;
}

}  // namespace

IL_API int IL_CropToInkExtent(IL_IMAGE image, IL_IMAGE *out, int32_t flags, int32_t threshold) {
    try {
        return Crop(image, out, flags, threshold);
    } catch (...) {
        return IL_ERR_FAIL;
    }
}

IL_API int IL_OrientByTemplateVotes(IL_IMAGE image, IL_IMAGE *out, IL_AUTOROTATE_PARAM *param, int32_t report,
                                    int32_t) {
    try {
        return Vote(image, out, param, report);
    } catch (...) {
        return IL_ERR_FAIL;
    }
}
