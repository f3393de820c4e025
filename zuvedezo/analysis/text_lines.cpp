/* Text lines and text blocks.
 *
 *   IL_FindTextLines, IL_FreeTextLines     character components joined into line boxes (150 dpi)
 *   IL_DetectTextBlocks, IL_FreeTextBlocks column of long, equally wide rows (slots 199, 200)
 *   IL_AngleDegrees                        slope between two points
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "analysis/orient_internal.h"
#include "analysis/rect_lists.h"
#include "zuvedezo/il_measure.h"
#include "zuvedezo/il_threshold.h"

using namespace zproc;

namespace {

// Reading order: rows apart by top, overlapping rows by left (wider first on a tie).
struct ReadingOrder {
    // Boxes whose edges just touch, such as rows 10-20 and 20-30, count as overlapping here and
    // are ordered by left. VOverlap below treats the same pair as apart.
    bool operator()(const IL_RECT &a, const IL_RECT &b) const {
        if (a.bottom < b.top || b.bottom < a.top) return a.top < b.top;
        return a.left < b.left || (a.left == b.left && a.right > b.right);
    }
};

// The set also removes duplicates: a box that compares equal to one already stored is dropped, so
// the result can be shorter than the input.
std::vector<IL_RECT> InReadingOrder(const IL_RECT *begin, const IL_RECT *end) {
    std::set<IL_RECT, ReadingOrder> ordered(begin, end);
    return std::vector<IL_RECT>(ordered.begin(), ordered.end());
}

bool VOverlap(const IL_RECT &a, const IL_RECT &b) { return a.top < b.bottom && b.top < a.bottom; }
bool HOverlap(const IL_RECT &a, const IL_RECT &b) { return a.left < b.right && b.left < a.right; }
IL_RECT Union(const IL_RECT &a, const IL_RECT &b) {
    IL_RECT u;
    IL_RectUnion(a, b, &u);
    return u;
}

// Finds characters as components of a binarized copy at no more than 150 dpi, gathers them into
// lines, cleans the lines up by p.mode and scales them back to the input's pixels. Boxes are
// returned in lines and drawn in green on the canvas.
int Lines(IL_IMAGE image, IL_IMAGE *canvas, IL_TEXTLINES *lines, int32_t widen, const IL_TEXTLINE_PARAM &p) {
    if (!Valid(image) || !canvas || *canvas || !lines) return IL_ERR_PARAM;
    {
        KeepInput keep(image);
        // The canvas is made before the analysis and belongs to the caller from here on, even when
        // a later step fails. It is 24-bit so that coloured boxes can be drawn on gray pages too.
        IL_CONVERT_OPTIONS opt{image->flags & (IL_FLAG_PAD4 | IL_FLAG_BGR | IL_FLAG_BOTTOMUP), nullptr};
        *canvas = Cleared(IL_Convert(image, IL_TYPE_RGB24, &opt, 0, nullptr, nullptr));
    }
    if (!*canvas) return IL_ERR_FAIL;
    const uint32_t dpi = image->block->xres;
    // Pages above 150 dpi are reduced, lower ones are taken as they are. s leads back to input
    // pixels: 2.0 for a 300 dpi page.
    const bool resampled = dpi > 150;
    const double s = resampled ? dpi / 150.0 : 1.0;
    Image work(resampled ? ReduceTo(image, 150) : CopyOf(image));
    if (!work) return IL_ERR_FAIL;
    if (Type(work.get()) != IL_TYPE_GRAY8) {
        work.reset(zorient::Gray8(work.get()));
        if (!work) return IL_ERR_FAIL;
    }
    IL_IMAGE bwp = nullptr;
    int rc = IL_Binarize(work.get(), &bwp, 2);
    Image bw(bwp);
    if (rc != IL_OK) return rc;
    Image B(zorient::Gray8(bw.get()));
    if (!B) return IL_ERR_FAIL;
    bw.reset();
    work.reset();
    std::vector<IL_RECT> comps;
    {
        ComponentLabels labels;
        rc = labels.Label(B.get());
        if (rc != IL_OK) return rc;
        // Entry 0 of the label rectangles is not a component, so the range starts at 1. The boxes
        // are copied because labels ends with this block.
        if (labels.count > 0) comps = InReadingOrder(labels.rects + 1, labels.rects + 1 + labels.count);
    }
    // Components whose smaller side does not exceed minSize are left out of the averages, so
    // specks do not pull the character size down.
    double sumW = 0, sumH = 0;
    int64_t counted = 0;
    for (const IL_RECT &r : comps)
        if (std::min(r.right - r.left, r.bottom - r.top) > p.minSize) {
            sumW += r.right - r.left;
            sumH += r.bottom - r.top;
            ++counted;
        }
    std::vector<IL_RECT> found;
    double charSize = 0, avgW = 0, avgH = 0;
    if (counted > 0) {
        avgW = sumW / double(counted);
        avgH = sumH / double(counted);
        charSize = std::max(avgW, avgH);
        // maxSize serves twice: as the upper limit for a character and as the widest gap bridged
        // within a line. Averages of 12 x 18 with maxFactor 3 give 54.
        const int64_t maxSize = int64_t(p.maxFactor * charSize);
        for (const IL_RECT &c : comps) {
            const int64_t w = int64_t(c.right) - c.left + 1, h = int64_t(c.bottom) - c.top + 1;
            if (std::min(w, h) <= p.minSize || std::max(w, h) >= maxSize) continue;
            // A component belongs to a line when they share rows and either overlap sideways or
            // lie less than maxSize apart on either side.
            const auto fits = [&](const IL_RECT &L) {
                return VOverlap(L, c) && (HOverlap(c, L) || std::llabs(int64_t(c.left) - L.right) < maxSize ||
                                          std::llabs(int64_t(c.right) - L.left) < maxSize);
            };
            // Components arrive in reading order, so the line added last is the likeliest match
            // and is tried first. Otherwise the first fitting line wins, and without one the
            // component starts a new line.
            size_t target = found.size();
            if (!found.empty() && fits(found.back())) {
                target = found.size() - 1;
            } else {
                for (size_t i = 0; i < found.size(); ++i)
                    if (fits(found[i])) {
                        target = i;
                        break;
                    }
            }
            if (target == found.size()) {
                found.push_back(c);
            } else {
                found[target] = Union(found[target], c);
            }
        }
        // Growing boxes can upset the order, and the merging passes below rely on neighbours in
        // the list being neighbours on the page.
        found = InReadingOrder(found.data(), found.data() + found.size());
        const int64_t W = Width(B.get()), H = Height(B.get());
        if (p.mode == 0) {
            size_t i = 0;
            while (i < found.size()) {
                bool merged = false;
                // The search for a partner stops at the first line that shares no rows with line
                // i.
                for (size_t j = i + 1; j < found.size() && VOverlap(found[j], found[i]); ++j) {
                    if (HOverlap(found[j], found[i])) {
                        found[i] = Union(found[i], found[j]);
                        found.erase(found.begin() + std::ptrdiff_t(j));
                        merged = true;
                        break;
                    }
                }
                // After a merge the predecessor meets the grown line, or the first line its new successor.
                if (merged) {
                    if (i > 0) --i;
                } else {
                    ++i;
                }
            }
            if (widen) {
                // Each side moves out by half an average character. A side that would reach the
                // page edge or go beyond it keeps its old place.
                const double half = avgW / 2;
                for (IL_RECT &l : found) {
                    const int64_t left = int64_t(l.left - half), right = int64_t(l.right + half);
                    if (left >= 1) l.left = int32_t(left);
                    if (right < W) l.right = int32_t(right);
                }
            }
        } else {
            // In the other modes a line is joined with its direct successor if that lies to the
            // right within D pixels. maxSize 54 and joinFactor 1.5 give 81.
            const double D = double(maxSize) * p.joinFactor;
            for (size_t i = 0; i + 1 < found.size();) {
                IL_RECT &o = found[i];
                const IL_RECT &q = found[i + 1];
                if (q.top < o.bottom && o.top < q.bottom && q.left > o.right && q.left - o.right < D) {
                    // o stays valid across the erase, since that invalidates references from the
                    // erased element onwards. i is not advanced, so the longer line is compared
                    // with its new successor next.
                    o = Union(o, q);
                    found.erase(found.begin() + std::ptrdiff_t(i) + 1);
                } else {
                    ++i;
                }
            }
            std::vector<IL_RECT> kept;
            for (IL_RECT l : found) {
                const double d = l.bottom - l.top;
                // A line must be longer than maxSize and between half and twice the average
                // character height. With avgH = 18 the height has to lie between 9 and 36, both
                // excluded.
                if (!(l.right - l.left > maxSize && 0.5 * avgH < d && d < 2 * avgH)) continue;
                // The box gets a margin of half a character at the sides and a share of its height
                // above and below. Rows 100 to 120 with marginFactor 0.25 become 95 to 125.
                const int64_t left = int64_t(l.left - avgW / 2), top = int64_t(l.top - d * p.marginFactor + 0.5);
                const int64_t right = int64_t(l.right + avgW / 2), bottom = int64_t(l.bottom + d * p.marginFactor + 0.5);
                if (left > 0) l.left = int32_t(left);
                if (top > 0) l.top = int32_t(top);
                if (right < W) l.right = int32_t(right);
                if (bottom < H - 1) l.bottom = int32_t(bottom);
                kept.push_back(l);
            }
            // These modes return the lines from narrowest to widest, no longer in reading order.
            std::stable_sort(kept.begin(), kept.end(), [](const IL_RECT &a, const IL_RECT &b) {
                return int64_t(a.right) - a.left < int64_t(b.right) - b.left;
            });
            found.swap(kept);
        }
    }
    // At least one element is requested, because calloc of zero elements may return null and would
    // look like a failure.
    IL_RECT *out = static_cast<IL_RECT *>(std::calloc(found.empty() ? 1 : found.size(), sizeof(IL_RECT)));
    if (!out) return IL_ERR_FAIL;
    for (size_t i = 0; i < found.size(); ++i) {
        IL_RECT r = found[i];
        if (resampled) {
            r = {int32_t(r.left * s + 0.5), int32_t(r.top * s + 0.5), int32_t(r.right * s + 0.5),
                 int32_t(r.bottom * s + 0.5)};
        }
        out[i] = r;
        IL_DrawRects(*canvas, 1, &r, 0x00FF00);
    }
    IL_IMAGE copy = nullptr;
    // The copy is made before lines is written, so a failure here leaves the struct as it was. It
    // has the working resolution, not that of the input.
    if (p.mode != 0 && lines->returnBinary) {
        copy = CopyOf(B.get());
        if (!copy) {
            std::free(out);
            return IL_ERR_FAIL;
        }
    }
    lines->count = int32_t(found.size());
    lines->charSize = float(charSize * s);
    lines->pLines = out;
    // pImage is left alone when there is no copy. IL_FreeTextLines frees whatever it holds, so
    // callers must clear the struct beforehand.
    if (copy) lines->pImage = copy;
    return IL_OK;
}

// Builds a mask of text rows, chains its components into long rows, and accepts them as blocks if
// they form a column of nearly equal width. The output arrays are attached at the very end, after
// the last allocation has succeeded.
int Blocks(IL_IMAGE image, const IL_TEXTBLOCK_PAIR &pair, IL_TEXT_BLOCKS *blocks) {
    if (!Valid(image) || !blocks || image->block->xres < 75) return IL_ERR_PARAM;
    blocks->count = 0;
    IL_IMAGE t = nullptr;
    int rc = zrects::TextRowMask(image, &t);
    Image mask(t);
    if (rc != IL_OK) return rc;
    if (!mask) return IL_ERR_MEMORY;
    IL_IMAGE grown = nullptr;
    // The maximum filter wipes out dark specks and thin strokes, then the minimum filter brings
    // the surviving shapes back to about their former size.
    rc = IL_MaxFilter(mask.get(), &grown, 1, 0, nullptr, nullptr);
    Image g(grown);
    if (rc != IL_OK) return rc;
    IL_IMAGE shrunk = nullptr;
    rc = IL_MinFilter(g.get(), &shrunk, 1, 0, nullptr, nullptr);
    Image m(shrunk);
    if (rc != IL_OK) return rc;
    if (!m) return IL_ERR_MEMORY;
    zrects::RectList rects;
    {
        ComponentLabels labels;
        if (labels.Label(m.get()) != IL_OK || labels.count <= 0) return IL_ERR_MEMORY;
        rects.assign(labels.rects, labels.rects + labels.count);  // labels 0 to n - 1
    }
    const int64_t W = Width(image), H = Height(image);
    zrects::RectList sized, merged, list;
    zrects::IL_FilterRectsBySize(rects, sized, 8, 8, 0, int32_t(W * 0.1), int32_t(H * 0.1), 0);
    zrects::IL_MergeOverlappingRects(sized, merged);
    zrects::IL_UniqueRects(merged, list);
    struct Block {
        IL_RECT box;
        zrects::RectList parts;
    };
    std::vector<Block> found;
    // The loop ends when list is empty, so IL_ChainComponents has to take boxes out of it on each
    // call.
    while (!list.empty()) {
        zrects::RectList chain;
        zrects::IL_ChainComponents(image, list, chain);
        if (chain.size() < 21) continue;
        int64_t sum = 0;
        for (const IL_RECT &r : chain) sum += r.right - r.left;
        IL_RECT U;
        IL_RectUnion(chain.front(), chain.back(), &U);
        // With W = 2000 and rowShare 0.4, the parts must add up to more than 800 and less than
        // 2000 pixels, while the row spans more than 1600 from its first to its last part.
        if (sum > int64_t(W * pair.rowShare) && (U.right - U.left) > W * 0.8 && sum < W)
            found.push_back({U, std::move(chain)});
    }
    // One misfit discards the whole result: neighbouring rows may differ by 10 pixels in width,
    // and a row may start at most 30 pixels left of the one before. Widths of 1700 and 1712
    // already end with no blocks.
    for (size_t i = 1; i < found.size(); ++i) {
        const IL_RECT &a = found[i - 1].box, &b = found[i].box;
        if (std::abs((a.right - a.left) - (b.right - b.left)) > 10 || b.left < a.left - 30) {
            found.clear();
            break;
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const Block &a, const Block &b) {
        const IL_RECT &x = a.parts.front(), &y = b.parts.front();
        return x.top != y.top ? x.top < y.top : x.left < y.left;
    });
    // An array the caller still holds in pBlocks is not overwritten; the call then succeeds with a
    // count of 0.
    if (found.empty() || blocks->pBlocks) return IL_OK;
    uint16_t major = 0, minor = 0;
    RegisteredVersion(&major, &minor);
    // Parts are delivered from registered version 1.76 on. For earlier ones pParts is set to null.
    const bool parts = major > 1 || (major == 1 && minor >= 76);
    IL_RECT *boxes = static_cast<IL_RECT *>(std::calloc(found.size(), sizeof(IL_RECT)));
    if (!boxes) return IL_ERR_MEMORY;
    IL_TEXT_BLOCK_PARTS *pp = nullptr;
    if (parts) {
        pp = static_cast<IL_TEXT_BLOCK_PARTS *>(std::calloc(found.size(), sizeof(IL_TEXT_BLOCK_PARTS)));
        if (!pp) {
            std::free(boxes);
            return IL_ERR_MEMORY;
        }
        for (size_t i = 0; i < found.size(); ++i) {
            pp[i].count = int32_t(found[i].parts.size());
            pp[i].pRects = static_cast<IL_RECT *>(std::malloc(found[i].parts.size() * sizeof(IL_RECT)));
            if (!pp[i].pRects) {
                // Entry i itself failed, so the lists before it are freed, then the two arrays.
                for (size_t k = 0; k < i; ++k) std::free(pp[k].pRects);
                std::free(pp);
                std::free(boxes);
                return IL_ERR_MEMORY;
            }
            std::memcpy(pp[i].pRects, found[i].parts.data(), found[i].parts.size() * sizeof(IL_RECT));
        }
    }
    for (size_t i = 0; i < found.size(); ++i) boxes[i] = found[i].box;
    blocks->count = int32_t(found.size());
    blocks->pBlocks = boxes;
    blocks->pParts = pp;
    return IL_OK;
}

}  // namespace

// Exceptions from the containers, such as a failed allocation, are turned into an error code here
// and do not reach the caller.
IL_API int IL_FindTextLines(IL_IMAGE image, IL_IMAGE *canvas, IL_TEXTLINES *lines, int32_t widen,
                            IL_TEXTLINE_PARAM param) {
    try {
        return Lines(image, canvas, lines, widen, param);
    } catch (...) {
        return IL_ERR_FAIL;
    }
}

IL_API void IL_FreeTextLines(IL_TEXTLINES *lines) {
    if (!lines) return;
    if (lines->pImage) IL_FreeImage(lines->pImage);
    std::free(lines->pLines);
    // Clearing both pointers makes a second call free nothing. count and charSize keep their
    // values.
    lines->pImage = nullptr;
    lines->pLines = nullptr;
}

// The third argument is ignored.
IL_API int IL_DetectTextBlocks(IL_IMAGE image, IL_TEXTBLOCK_PAIR pair, int32_t, IL_TEXT_BLOCKS *blocks) {
    try {
        return Blocks(image, pair, blocks);
    } catch (...) {
        return IL_ERR_FAIL;
    }
}

IL_API int IL_FreeTextBlocks(IL_TEXT_BLOCKS *blocks) {
    // count decides whether there is anything to free, so callers must not reset it before this
    // call.
    if (!blocks || blocks->count == 0) return IL_OK;
    if (blocks->pParts) {
        for (int32_t i = 0; i < blocks->count; ++i)
            if (blocks->pParts[i].count > 0) std::free(blocks->pParts[i].pRects);
        std::free(blocks->pParts);
    }
    std::free(blocks->pBlocks);
    blocks->pBlocks = nullptr;
    blocks->pParts = nullptr;
    return IL_OK;
}

// The order of the points does not matter, as both differences change sign together. (100, 50) and
// (0, 0) give a slope of 0.5, so 26.57 degrees is returned and 26 stored, cut towards zero. Points
// above each other divide by zero, and the infinite slope yields 90 or -90.
IL_API double IL_AngleDegrees(IL_POINT32 a, IL_POINT32 b, int32_t *out) {
    const float q = float(a.y - b.y) / float(a.x - b.x);
    const double deg = double(std::atan(q)) * 180.0 / 3.14159265358979323846;
    if (out) *out = std::isnan(deg) ? 0 : int32_t(deg);  // one point twice: no slope
    return deg;
}

int zrects::TextRowMask(IL_IMAGE image, IL_IMAGE *out) {
    IL_THRESHOLD_PARAM tp{};
    tp.mode = 1;
    tp.radius = 40;
    tp.weight = 20;
    // Blocks still needs the image after this call, for its size and for chaining, so the input
    // has to survive the threshold.
    KeepInput keep(image);
    return IL_ThresholdEx(image, out, tp);
}
