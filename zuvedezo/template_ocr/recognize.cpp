/* Template OCR recognition loop.
 *
 *   IL_RecognizeBoxes   character boxes, left to right, into entries of three candidates
 *   IL_EntryImages      boxes and match overlays of the entries
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "processing/proc_internal.h"
#include "template_ocr/tocr_internal.h"

using namespace zproc;
using namespace ztocr;

namespace {

// Box edges are inclusive, so right and bottom gain 1 to form the exclusive edges used here: a box
// from 10 to 19 is cut as 10 to 20, ten columns. A box with nothing left after clipping to the
// line gives null, which the callers turn into IL_ERR_FAIL.
IL_IMAGE Cut(IL_IMAGE line, const IL_RECT &b) {
    const IL_RECT r{std::max(0, b.left), std::max(0, b.top), std::min(int(Width(line)), b.right + 1),
                    std::min(int(Height(line)), b.bottom + 1)};
    if (r.right <= r.left || r.bottom <= r.top) return nullptr;
    return Cleared(IL_CopyRect(line, &r, 0, nullptr, nullptr));
}


// The output takes the fitted image before the return code is looked at, so an image handed back
// along with an error is still released.
int Fit(IL_IMAGE glyph, int R, int Q, Image &out) {
    IL_IMAGE f = nullptr;
    const int rc = FitToTemplate(glyph, &f, R, Q, false);
    out.reset(f);
    return rc;
}

// Boxes that only touch do not overlap: 10 to 20 and 20 to 30 give false.
bool HOverlap(const IL_RECT &a, const IL_RECT &b) { return !(a.right <= b.left || a.left >= b.right); }
bool Identical(const IL_RECT &a, const IL_RECT &b) { return std::memcmp(&a, &b, sizeof a) == 0; }
// Looks at columns only and works both ways: true when either box's horizontal span lies within
// the other's.
bool Contains(const IL_RECT &a, const IL_RECT &b) {
    return (a.left <= b.left && b.right <= a.right) || (b.left <= a.left && a.right <= b.right);
}
int Wd(const IL_RECT &b) { return b.right - b.left + 1; }
int Ht(const IL_RECT &b) { return b.bottom - b.top + 1; }

}  // namespace

// Each box is skipped, split into several entries, or matched as one glyph and then appended,
// merged with the previous entry or dropped. Entries are added after those already in E, so the
// caller must set its count first. When setCount is positive, setList must hold that many sets.
int IL_RecognizeBoxes(IL_IMAGE line, const IL_RECT *boxes, int32_t count, double avgW, double avgH, bool averages,
                      const Table &result, const Table &remap, const IL_TEMPLATE_OCR_PARAM &req, int32_t splitWide,
                      Entries *E) {
    if (!Valid(line) || !E || (count > 0 && !boxes)) return IL_ERR_PARAM;
    int R = 0, Q = 0;
    if (!KindSize(req.kind, R, Q)) return IL_ERR_PARAM;
    // k counts the positions used and indexes setList. lastCounted is the last box credited with a
    // position, ref the last one matched as a single glyph, and lastEntry the newest entry after
    // that match.
    int k = 0, set = 4, lastCounted = -1, ref = -1, lastEntry = -1;
    float lastScore = 0;
    // Entries a split added: boxes moved into line coordinates, positions counted.
    auto afterSplit = [&](const IL_RECT &box, int before) {
        // A lone '-' with score 0 uses up no position and keeps its box as the splitter left it.
        const int n = E->count - before;
        if (n == 1 && E->score[before][0] == 0 && E->code[before][0] == '-') return false;
        for (int e = before; e < E->count; ++e) {
            // The splitter measures from the left edge of the cut: 5 in a box starting at 100
            // becomes 105. Rows come from the whole box.
            E->box[e].left += box.left;
            E->box[e].right += box.left;
            E->box[e].top = box.top;
            E->box[e].bottom = box.bottom;
        }
        k += n;
        return true;
    };
    for (int i = 0; i < count; ++i) {
        const IL_RECT &box = boxes[i];
        const int w = Wd(box), h = Ht(box);
        // With an average width of 12, a box 25 wide goes to the splitter and one 24 wide does
        // not.
        if (averages && w > 2 * avgW) {
            if (!splitWide) continue;
            // A repeat of the preceding box's columns would be split into the same characters
            // twice.
            if (i > 0 && box.left == boxes[i - 1].left && box.right == boxes[i - 1].right) continue;
            Image cut(Cut(line, box));
            if (!cut) return IL_ERR_FAIL;
            const int before = E->count;
            if (int rc = IL_SplitTouchingLeft(cut.get(), result, E, &E->count, R, Q, &req)) return rc;
            if (afterSplit(box, before)) lastCounted = i;
            continue;
        }
        // With an average height of 20, heights 41 and 9 are dropped while 40 and 10 stay.
        if ((averages && h > 2 * avgH) || req.minSize >= w || (averages && h < 0.5 * avgH)) continue;
        // Besides ending the loop once the positions are filled, this keeps setList[k] below
        // within its setCount entries.
        if (req.setCount > 0 && k >= req.setCount) break;

        Image cut(Cut(line, box));
        if (!cut) return IL_ERR_FAIL;
        IL_IMAGE trimmed = nullptr;
        if (int rc = IL_TrimGlyph(cut.get(), &trimmed, 0)) return rc;
        Image tr(trimmed);
        Image fitted;
        // The trimmer may succeed without giving an image; the whole cut is fitted then.
        if (int rc = Fit(tr ? tr.get() : cut.get(), R, Q, fitted)) return rc == IL_ERR_PARAM ? rc : IL_ERR_FAIL;

        if (req.setCount > 0) {
            if (k == 0 || lastCounted < 0) {
                set = req.setList[k];
            } else {
                const IL_RECT &c = boxes[lastCounted];
                if (box.right <= c.left || box.left >= c.right) {
                    set = req.setList[k];
                } else {
                    // A box overlapping the last counted one may be another reading of the same
                    // character, so it can reuse position k - 1. With c at 10 to 29, a box at 26
                    // to 45 shares 4/36 = 0.11 and takes set k; one at 20 to 45 shares 10/36 =
                    // 0.28 and takes set k - 1.
                    const double share = double(c.right - box.left + 1) / double(box.right - c.left + 1);
                    set = (box.right <= c.right || c.left >= box.left || share >= 0.2) ? req.setList[k - 1]
                                                                                        : req.setList[k];
                }
            }
        }
        Candidate list[kMaxCands] = {};
        if (int rc = IL_MatchTemplates(fitted.get(), nullptr, result, list, req.kind, set, 0)) return rc;
        if (list[0].score < 0.7f) {
            Candidate second[kMaxCands] = {};
            if (int rc = IL_MatchTemplates(fitted.get(), nullptr, remap, second, req.kind, set, 0)) return rc;
            if (second[0].score > list[0].score) {
                // The ranges overlap, hence memmove. The former best becomes the second candidate,
                // and store keeps the first three.
                std::memmove(list + 1, list, 3 * sizeof(Candidate));
                list[0] = second[0];
            }
        }
        const float s = list[0].score;
        if (s < 0.6f) {
            const double aspect = double(Width(fitted.get())) / double(Height(fitted.get()));
            // A weak match on a wide glyph is treated as touching characters. Other weak matches
            // above zero go on and are stored with their low score.
            if ((splitWide && averages && w > avgW && req.kind == 5) || aspect > 1.0) {
                const int before = E->count;
                if (int rc = IL_SplitTouchingLeft(cut.get(), result, E, &E->count, R, Q, &req)) return rc;
                afterSplit(box, before);
                continue;
            }
            if (s == 0) continue;
        }
        if (int rc = IL_ResolveConfusions(fitted.get(), set, list, kMaxCands, boxes, count, i)) return rc;
        const int m = E->count;
        enum { Append, Replace, Drop } what = Append;
        if (m > 0 && ref >= 0 && HOverlap(box, boxes[ref])) {
            const IL_RECT &r = boxes[ref];
            // With r at 10 to 29 and this box at 13 to 30, ov is 17, above 0.8 * 20 = 16, so the
            // two compete for one entry.
            const int ov = std::min(box.right, r.right) - std::max(box.left, r.left) + 1;
            const int u = std::max(box.right, r.right) - std::min(box.left, r.left);
            const bool small = averages && u < avgW, same = Identical(box, r), inside = Contains(box, r);
            // A difference of 1 means the entry of ref is still the newest. After a split has
            // added entries it is not, so an overlapping box is dropped instead of replacing it.
            if (m - lastEntry == 1)
                what = (ov > 0.8 * Wd(r) || ov > 0.8 * w || small || same || inside) ? Replace : Append;
            else
                what = (small || same || inside) ? Drop : Append;
        }
        auto store = [&](int e) {
            for (int j = 0; j < 3; ++j) {
                E->code[e][j] = CodeOf(set, list[j].index);
                E->score[e][j] = list[j].score;
            }
            E->box[e] = box;
        };
        if (what == Append) {
            if (m < kMaxEntries) {
                store(m);
                ++E->count;
            }
            // The position advances even when the table is full and the character was not stored.
            ++k;
        } else {
            // The earlier reading stays unless the new one scores higher.
            if (what == Replace && s > lastScore && lastEntry >= 0 && lastEntry < kMaxEntries) store(lastEntry);
            if (k == 0) k = 1;
        }
        // This also runs for a dropped or losing box, so the next box is compared with the latest
        // box and score.
        ref = i;
        lastCounted = i;
        lastEntry = E->count - 1;
        lastScore = s;
    }
    return IL_OK;
}

// Cuts and matches each entry again, this time for the overlay; the candidates are discarded. The
// outputs are set only on success, and both arrays then belong to the caller, in the form
// IL_FreeTemplateOCR releases.
int IL_EntryImages(IL_IMAGE line, const Table &result, const IL_TEMPLATE_OCR_PARAM &req, const Entries &E,
                   IL_RECT **boxesOut, IL_IMAGE_OBJECT ***imagesOut) {
    int R = 0, Q = 0;
    if (!KindSize(req.kind, R, Q)) return IL_ERR_PARAM;
    const size_t n = size_t(std::max(0, E.count));
    // At least one element is requested because calloc of zero bytes may return null, which would
    // look like a failed allocation.
    IL_RECT *boxes = static_cast<IL_RECT *>(std::calloc(std::max<size_t>(1, n), sizeof(IL_RECT)));
    IL_IMAGE_OBJECT **images = static_cast<IL_IMAGE_OBJECT **>(std::calloc(std::max<size_t>(1, n), sizeof(void *)));
    // calloc left unused image slots null, so a partly filled array can be released from any
    // point.
    auto fail = [&](int rc) {
        for (size_t i = 0; images && i < n; ++i)
            if (images[i]) IL_FreeImage(images[i]);
        std::free(images);
        std::free(boxes);
        return rc;
    };
    if (!boxes || !images) return fail(IL_ERR_FAIL);
    for (size_t b = 0; b < n; ++b) {
        const IL_RECT &box = E.box[b];
        // An entry without a box keeps a zero rectangle and a null image, so the arrays stay
        // aligned with the entries.
        if (box.left + box.top + box.right + box.bottom == 0) continue;
        Image cut(Cut(line, box));
        if (!cut) return fail(IL_ERR_FAIL);
        const int set = req.setCount > int(b) && req.setList ? req.setList[b] : 4;
        Image fitted;
        if (int rc = Fit(cut.get(), R, Q, fitted)) return fail(rc);
        Candidate list[kMaxCands] = {};
        IL_IMAGE overlay = nullptr;
        if (int rc = IL_MatchTemplates(fitted.get(), &overlay, result, list, req.kind, set, 0)) return fail(rc);
        boxes[b] = box;
        images[b] = overlay;
    }
    *boxesOut = boxes;
    *imagesOut = images;
    return IL_OK;
}
