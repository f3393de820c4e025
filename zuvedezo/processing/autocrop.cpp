/* Automatic crop: finding the page on a scan against backing colours.
 *
 *   IL_AutoCropEx             dispatcher of the three searches
 *   IL_AutoCrop               method 0: colour runs, outlines traced and united
 *   IL_AutoCropByComponents   method 1: the largest content component (at most 150 dpi)
 *   IL_AutoCropByProjection   method 2: straight edge runs seen from the four sides (at most 150 dpi)
 *   IL_FindColorRun           slope of a content edge below a row segment
 *   IL_FreeBuffer             releases buffers handed out by the library
 */
#include <cmath>
#include <new>
#include <vector>

#include "processing/proc_internal.h"
#include "zuvedezo/il_colour.h"

using namespace zproc;

namespace {

// A background range reduced to 8-bit samples.
struct Range8 {
    // Both ends are inclusive. Gray images use index 0 only; colour images use all three samples
    // in red, green, blue order.
    uint8_t lo[3], hi[3];
};

// A pixel matches only when all K samples fall inside the same range; samples that fit different
// ranges do not add up to a match. An empty list gives false, so with no ranges every pixel counts
// as outside the backing.
inline bool InRanges(const uint8_t *px, int K, const std::vector<Range8> &rs) {
    for (const Range8 &r : rs) {
        bool in = true;
        for (int k = 0; k < K && in; ++k) in = px[k] >= r.lo[k] && px[k] <= r.hi[k];
        if (in) return true;
    }
    return false;
}

// The image brought to 8-bit samples, with its ranges (step 1 of methods 0 and 1).
// Returns 0 and sets `work` (null: use the input itself), or a code.
int To8Bit(IL_IMAGE img, int count, const IL_COLOR_RANGE *ranges, Image &work, std::vector<Range8> &rs) {
    // The sample type decides how the range bytes are read, so this must be the type before
    // conversion. Packed 16-bit colour and 4-bit gray are refused before anything is allocated.
    const int t = Type(img);
    if (t == IL_TYPE_GRAY4 || t == IL_TYPE_RGB16) return IL_ERR_PARAM;
    rs.clear();
    for (int i = 0; i < count; ++i) {
        const uint8_t *b = reinterpret_cast<const uint8_t *>(&ranges[i]);
        Range8 r;
        for (int k = 0; k < 3; ++k) {
            // For 16-bit samples the range record holds six 16-bit words, lower bounds in bytes 0
            // to 5 and upper bounds in bytes 6 to 11. Only the high byte of each little-endian
            // word is kept, to match samples reduced to 8 bits: a lower gray bound of 0x1234 is
            // stored as 0x34, 0x12 and becomes 0x12.
            if (t == IL_TYPE_GRAY16 || t == IL_TYPE_RGB48) {
                r.lo[k] = b[2 * k + 1];
                r.hi[k] = b[6 + 2 * k + 1];
            } else {
                r.lo[k] = b[k];
                r.hi[k] = b[6 + k];
            }
        }
        if (t == IL_TYPE_BW) {
            r.lo[0] = uint8_t(r.lo[0] / 128);
            r.hi[0] = uint8_t(r.hi[0] / 128);
        }
        rs.push_back(r);
    }
    // These two types are compared in place. `work` stays empty, and callers must then go on with
    // their own input image.
    if (t == IL_TYPE_GRAY8 || t == IL_TYPE_RGB24) return IL_OK;
    const int target = (t == IL_TYPE_BW || t == IL_TYPE_GRAY16) ? IL_TYPE_GRAY8 : IL_TYPE_RGB24;
    // The image belongs to the caller, so the guard has to cover the conversion: an operation may
    // consume an image that carries the handover flag.
    KeepInput keep(img);
    IL_CONVERT_OPTIONS opt = {img->flags & (IL_FLAG_PAD4 | kBgr | kBottomUp), nullptr};
    work.reset(Cleared(IL_Convert(img, target, &opt, 0, nullptr, nullptr)));
    return work ? IL_OK : IL_ERR_FAIL;
}

// The region leaves the library as a plain pointer and is allocated with IL_Calloc, so it must be
// released through IL_Free or IL_FreeBuffer. Returns null when allocation fails, which each caller
// checks.
IL_CROP_REGION *NewRegion(const IL_RECT &r) {
    auto *reg = static_cast<IL_CROP_REGION *>(IL_Calloc(sizeof(IL_CROP_REGION), 0, 0));
    if (reg) reg->rect = r;
    return reg;
}

// Rounds halves up for values from zero upwards (2.5 gives 3). The cast truncates towards zero, so
// negative values are not rounded to the nearest: -1.6 gives -1.
inline int RoundI(double v) { return int(v + 0.5); }

// Copy of a rectangle of a caller's image that never consumes it.
IL_IMAGE CutKeep(IL_IMAGE img, const IL_RECT &r) {
    KeepInput keep(img);
    return IL_CopyRect(img, &r, 0, nullptr, nullptr);
}

// The eight neighbour steps in turning order: right, down-right, down, down-left, left, up-left,
// up, up-right. The tracer does arithmetic on these indices (adding 4 reverses a direction), so
// the order of both tables must stay as it is.
const int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
const int kDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};

// Works on one byte map M that changes meaning step by step: content is marked 255, weak rows and
// interior pixels are cleared, then the remaining outlines are traced and the boxes of the closed
// ones united. Outputs are written only at the end, so a failing call leaves the caller's
// variables untouched.
int AutoCropBody(IL_IMAGE image, uint32_t run_width, uint32_t min_height, uint32_t options, int range_count,
                 const IL_COLOR_RANGE *ranges, int32_t *found, IL_CROP_REGION **region_out, IL_IMAGE *mask_out) {
    Image conv;
    std::vector<Range8> rs;
    if (int rc = To8Bit(image, range_count, ranges, conv, rs)) return rc;
    IL_IMAGE src = conv ? conv.get() : image;
    Image plain;
    if (src->flags & (kBgr | kBottomUp)) {
        KeepInput keep(src);
        IL_IMAGE p = nullptr;
        if (IL_ToPlainBuffer(src, &p, IL_FLAG_PAD4) != 0) return IL_ERR_FAIL;
        plain.reset(p);
        src = plain.get();
    }
    const int w = int(Width(src)), h = int(Height(src));
    const int K = Type(src) == IL_TYPE_RGB24 ? 3 : 1;
    // The map has a one-pixel frame of zeros around the picture, so image pixel (x, y) sits at (x
    // + 1, y + 1). The tracer reads all neighbours without bounds tests and relies on this frame.
    const int MW = w + 2, MH = h + 2;
    std::vector<uint8_t> M(size_t(MW) * MH, 0);
    auto at = [&](int x, int y) -> uint8_t & { return M[size_t(y) * MW + x]; };
    // Sizes come in 1/254 inch, that is tenths of a millimetre, and are rounded up to pixels. A
    // run_width of 100 at 300 dpi gives (30000 + 253) / 254 = 119; zero stays zero and switches
    // the test off. The 64-bit product avoids overflow.
    const int minW = int((uint64_t(run_width) * src->block->xres + 253) / 254);
    const int minH = int((uint64_t(min_height) * src->block->yres + 253) / 254);
    // The usual single range gets its own loops; they give the same marks as InRanges in the
    // general branch and must be kept in step with it.
    if (rs.size() == 1) {
        const Range8 r = rs[0];
        for (int y = 0; y < h; ++y) {
            const uint8_t *p = StoredRow(src, uint32_t(y));
            uint8_t *m = &at(1, y + 1);
            if (K == 1) {
                for (int x = 0; x < w; ++x) m[x] = (p[x] < r.lo[0] || p[x] > r.hi[0]) ? 255 : 0;
            } else {
                for (int x = 0; x < w; ++x) {
                    const uint8_t *q = p + 3 * x;
                    const bool in = q[0] >= r.lo[0] && q[0] <= r.hi[0] && q[1] >= r.lo[1] && q[1] <= r.hi[1] &&
                                    q[2] >= r.lo[2] && q[2] <= r.hi[2];
                    m[x] = in ? 0 : 255;
                }
            }
        }
    } else {
        for (int y = 0; y < h; ++y) {
            const uint8_t *p = StoredRow(src, uint32_t(y));
            for (int x = 0; x < w; ++x)
                if (!InRanges(p + size_t(x) * K, K, rs)) at(x + 1, y + 1) = 255;
        }
    }
    if (minW) {
        for (int y = 0; y < h; ++y) {
            int longest = 0, run = 0;
            for (int x = 0; x < MW; ++x) {
                run = at(x, y) ? run + 1 : 0;
                longest = std::max(longest, run);
            }
            // A row is kept or cleared as a whole. With minW 119, a longest run of 118 loses the
            // entire row, while one run of 119 also keeps the short runs beside it.
            if (longest >= 1 && longest < minW) std::memset(&at(0, y), 0, size_t(MW));
        }
    }
    // Reduces solid areas to their outlines, so the tracer follows borders instead of walking
    // through every content pixel of a page.
    if (MH > 4) {
        // A pixel whose eight neighbours are all non-zero is interior. Marking
        // keeps pixels non-zero until the pass ends, so the test reads the rows
        // as they were: the row above from a saved copy.
        const size_t mw = size_t(MW);
        std::vector<uint8_t> above(mw, 0), cur(mw, 0), h3(mw, 0);
        std::memcpy(above.data(), &at(0, 1), size_t(MW));
        for (int y = 2; y <= h - 1; ++y) {
            std::memcpy(cur.data(), &at(0, y), size_t(MW));
            const uint8_t *b = &at(0, y + 1);
            for (int x = 0; x < MW; ++x) h3[size_t(x)] = uint8_t(int(above[size_t(x)] != 0) & int(cur[size_t(x)] != 0) & int(b[x] != 0));
            uint8_t *row = &at(0, y);
            // Pixels in the first and last picture column always stay, since they touch the zero
            // frame and cannot be interior. A page that runs to the image edge therefore still has
            // a closed outline there.
            for (int x = 2; x <= w - 1; ++x)
                if (h3[size_t(x - 1)] & h3[size_t(x)] & h3[size_t(x + 1)]) row[x] = 0;
            // `cur` holds this row as it was before clearing, which is what the next row needs as
            // its upper neighbour. Reading the row back from M would see the cleared pixels and
            // leave false outlines.
            above.swap(cur);
        }
    }
    // One step of the trace: the pixel, the direction to test next, how many of the eight
    // directions are used up, and whether the pixel lies on a closed loop.
    struct Entry {
        int x, y, dir, tries;
        bool closed;
    };
    // Traced pixels hold 253 while on the stack and 254 once popped inside a
    // closed loop, so a neighbour on the stack is told apart without an index.
    std::vector<Entry> stack;
    std::vector<int> traced;
    bool have = false;
    IL_RECT reg = {0, 0, 0, 0};
    for (int y = 1; y <= h; ++y) {
        for (int x = 1; x <= w; ++x) {
            if (at(x, y) != 255) continue;
            // Without option bit 0, a trace does not start inside the box found so far. With the
            // bit set such outlines are traced too, and one that reaches out of the box widens it.
            if (have && !(options & 1) && reg.left <= x && x < reg.right && reg.top <= y && y < reg.bottom) continue;
            traced.clear();
            at(x, y) = 253;
            traced.push_back(y * MW + x);
            stack.push_back({x, y, 0, 0, false});
            // Depth-first walk with its own stack, because the path can grow as long as the
            // outline itself and would be too deep for recursion.
            while (!stack.empty()) {
                Entry &e = stack.back();
                if (e.tries < 8) {
                    const int nx = e.x + kDx[e.dir], ny = e.y + kDy[e.dir];
                    uint8_t &v = at(nx, ny);
                    if (v == 255) {
                        v = 253;
                        traced.push_back(ny * MW + nx);
                        // Having arrived in direction d, the new pixel starts at d - 2 with three
                        // tries already spent, so it tests d - 2 to d + 2 only. Arriving
                        // rightwards (0) it tests 6, 7, 0, 1, 2 and never 4, where its parent
                        // lies; otherwise each step back would look like a closed loop. The push
                        // may move the stack's storage and invalidate `e`, hence the immediate
                        // continue.
                        stack.push_back({nx, ny, (e.dir + 6) % 8, 3, false});
                        continue;
                    }
                    if (v == 253) {
                        // An ancestor: the loop from it to the top is closed.
                        for (size_t i = stack.size(); i-- > 0;) {
                            stack[i].closed = true;
                            if (stack[i].x == nx && stack[i].y == ny) break;
                        }
                    }
                    e.dir = (e.dir + 1) % 8;
                    ++e.tries;
                    continue;
                }
                // Pixels that never became part of a loop are erased, so dead-end spurs neither
                // count for the box nor get traced again.
                at(e.x, e.y) = e.closed ? 254 : 0;
                stack.pop_back();
                if (!stack.empty()) {
                    // The parent's direction was left unchanged when the child was pushed; it
                    // moves on only now, after the whole branch has been explored.
                    Entry &b = stack.back();
                    b.dir = (b.dir + 1) % 8;
                    ++b.tries;
                }
            }
            int x0 = MW, y0 = MH, x1 = -1, y1 = -1;
            for (int p : traced) {
                if (M[size_t(p)] != 254) continue;
                const int px = p % MW, py = p / MW;
                x0 = std::min(x0, px);
                y0 = std::min(y0, py);
                x1 = std::max(x1, px);
                y1 = std::max(y1, py);
            }
            if (x1 < 0) continue;
            // Converts from map to image coordinates with exclusive right and bottom. Loop pixels
            // in map columns 5 to 9 are image columns 4 to 8, which gives left 4 and right 9.
            const IL_RECT box = {x0 - 1, y0 - 1, x1, y1};
            const bool small = (minW || minH) && (box.right - box.left < minW || box.bottom - box.top < minH);
            // Accepted loop pixels become 3, the value the mask step looks for, and rejected ones
            // become 0. Neither is 255, so the outer scan does not start on them again.
            for (int p : traced)
                if (M[size_t(p)] == 254) M[size_t(p)] = small ? 0 : 3;
            if (small) continue;
            // All accepted outlines are merged into one box, so separate sheets on the same scan
            // yield a single region that includes the gap between them.
            if (!have) {
                reg = box;
                have = true;
            } else {
                reg.left = std::min(reg.left, box.left);
                reg.top = std::min(reg.top, box.top);
                reg.right = std::max(reg.right, box.right);
                reg.bottom = std::max(reg.bottom, box.bottom);
            }
        }
    }
    Image mask;
    if (mask_out) {
        mask.reset(NewImage(IL_TYPE_GRAY8, nullptr, uint32_t(w), uint32_t(h), src->block->xres, src->block->yres,
                            src->flags, 0));
        if (!mask) return IL_ERR_FAIL;
        for (int y = 0; y < h; ++y) {
            uint8_t *d = StoredRow(mask.get(), uint32_t(y));
            // The mask shows the accepted outlines only; the areas they enclose were cleared
            // earlier and stay 0.
            for (int x = 0; x < w; ++x) d[x] = at(x + 1, y + 1) == 3 ? 255 : 0;
        }
    }
    IL_CROP_REGION *region = nullptr;
    if (have && region_out) {
        region = NewRegion(reg);
        if (!region) return IL_ERR_FAIL;
    }
    if (found) *found = have ? 1 : 0;
    if (region_out) *region_out = region;
    if (mask_out) *mask_out = mask.release();
    return IL_OK;
}

// Labels the connected parts of a range mask, picks the largest that passes the size test and
// scales its box back to the input. The crop is cut from the original image, not from the reduced
// working copy.
int ComponentsBody(IL_IMAGE image, IL_IMAGE *out, const IL_AUTOCROP_PARAM *param, IL_AUTOCROP_RESULT *result) {
    IL_IMAGE *ppMask = result ? result->ppMask : nullptr;
    IL_CROP_REGION **ppRegions = result ? result->ppRegions : nullptr;
    // Output variables must hold null on entry; a leftover image or region is refused rather than
    // overwritten and leaked.
    if ((out && *out) || (ppMask && *ppMask) || (ppRegions && *ppRegions)) return IL_ERR_PARAM;
    if (!out && !ppMask && !ppRegions) return IL_OK;
    const int W = int(Width(image)), H = int(Height(image));
    const int m = param->bDeskew == 1 ? 0 : param->nMargin;
    if (m > H / 2 || m > W / 2) return IL_ERR_PARAM;
    Image conv;
    std::vector<Range8> rs;
    if (int rc = To8Bit(image, 1, &param->range, conv, rs)) return rc;
    IL_IMAGE src = conv ? conv.get() : image;
    const uint32_t in_xres = image->block->xres;
    Image reduced;
    if (src->block->xres > 150) {
        reduced.reset(ReduceTo(src, 150));
        if (!reduced) return IL_ERR_FAIL;
        src = reduced.get();
    }
    const bool was_reduced = bool(reduced);
    const int w = int(Width(src)), h = int(Height(src));
    const int K = Type(src) == IL_TYPE_RGB24 ? 3 : 1;
    Image mask(NewImage(IL_TYPE_GRAY8, nullptr, uint32_t(w), uint32_t(h), src->block->xres, src->block->yres,
                        src->flags & ~kBottomUp, 0));
    if (!mask) return IL_ERR_FAIL;
    for (int y = 0; y < h; ++y) {
        const uint8_t *p = IL_Row(src, uint32_t(y));
        uint8_t *d = StoredRow(mask.get(), uint32_t(y));
        // Samples inside the range become 255 here, the opposite of AutoCropBody, which marks the
        // samples outside its ranges. IL_Row supplies the source rows while the mask is written in
        // stored order, which works because the bottom-up flag was removed from the mask.
        for (int x = 0; x < w; ++x) d[x] = InRanges(p + size_t(x) * K, K, rs) ? 255 : 0;
    }
    uint32_t *map = nullptr;
    IL_RECT *rects = nullptr;
    int32_t *counts = nullptr;
    int32_t n = 0;
    if (int rc = IL_LabelConnectedComponents(mask.get(), &map, &rects, &counts, &n)) return rc;
    struct Free {
        uint32_t *&m;
        IL_RECT *&r;
        int32_t *&c;
        // Holds references to the three pointers and releases the label map, boxes and counts on
        // every return below. `rects` and `map` must not be used beyond this function.
        ~Free() { IL_FreeComponentLabels(&m, &r, &c); }
    } free_labels{map, rects, counts};
    const int s = RoundI(param->nMinSize * double(in_xres) / 254.0);
    int chosen = 0;
    for (int32_t i = 1; i <= n; ++i) {
        // With a size limit both sides must exceed it strictly; a box exactly s wide is dropped.
        // Among the rest the highest pixel count wins, and on a tie the lower label stays.
        // `chosen` remains 0 when nothing qualifies.
        if (s && !(rects[i].right - rects[i].left > s && rects[i].bottom - rects[i].top > s)) continue;
        if (!chosen || counts[i] > counts[chosen]) chosen = i;
    }
    Image outmask;
    if (ppMask) {
        Image mk(NewImage(IL_TYPE_GRAY8, nullptr, uint32_t(w), uint32_t(h), src->block->xres, src->block->yres,
                          src->flags & ~kBottomUp, 0));
        if (!mk) return IL_ERR_MEMORY;
        for (int y = 0; y < h; ++y) {
            uint8_t *d = StoredRow(mk.get(), uint32_t(y));
            for (int x = 0; x < w; ++x) d[x] = map[size_t(y) * w + x] == uint32_t(chosen) ? 255 : 0;
        }
        // The caller gets the mask at the input's resolution, so a reduced one is enlarged again
        // before it is handed out.
        if (was_reduced) {
            outmask.reset(Cleared(IL_ResizeByResolution(mk.get(), in_xres, in_xres, 0, nullptr, nullptr)));
            if (!outmask) return IL_ERR_MEMORY;
        } else {
            outmask = std::move(mk);
        }
    }
    const double f = was_reduced ? double(in_xres) / 150.0 : 1.0;
    const int g = RoundI(m * f);
    const IL_RECT &c = rects[chosen];
    // Coordinates and margin are both scaled up from the 150 dpi copy. At 300 dpi f is 2: a margin
    // of 5 becomes 10, a left edge at 100 becomes 210 and a right edge at 600 becomes 1190.
    IL_RECT r = {g + RoundI(c.left * f), g + RoundI(c.top * f), RoundI(c.right * f) - g, RoundI(c.bottom * f) - g};
    if (r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0) r = {g, g, W - 1 - g, H - 1 - g};
    // A margin wider than half the chosen box makes the edges cross. That is rejected here, before
    // any output has been written.
    if (!(r.left >= 0 && r.top >= 0 && r.right >= 0 && r.right >= r.left && r.bottom >= r.top)) return IL_ERR_MEMORY;
    IL_CROP_REGION *reg = nullptr;
    if (ppRegions) {
        reg = NewRegion(r);
        if (!reg) return IL_ERR_FAIL;
    }
    if (out) {
        IL_IMAGE cut = CutKeep(image, r);
        if (!cut) {
            // The region is a plain pointer without an owner at this point, so it has to be
            // released by hand when the cut fails.
            IL_Free(reg);
            return IL_ERR_MEMORY;
        }
        *out = cut;
    }
    if (ppRegions) *ppRegions = reg;
    if (ppMask) *ppMask = outmask.release();
    // Reports the number of labelled components, not of regions handed out, which is one at most.
    if (result && result->pCount) *result->pCount = n;
    return IL_OK;
}

struct Pt {
    int x, y;
};

// One side's point list with its current run (step 7 of method 2).
struct EdgeList {
    bool vertical_scan;  // top/bottom: the row varies, measured against the column distance
    std::vector<Pt> run, kept, last_short;
    bool any_kept = false;
    explicit EdgeList(bool v) : vertical_scan(v) {}
    // Only runs of more than four points count as an edge and are appended to `kept`. A shorter
    // run is merely remembered, each one replacing the last, as a fallback for Final.
    void EndRun() {
        if (run.size() > 4) {
            kept.insert(kept.end(), run.begin(), run.end());
            any_kept = true;
        } else if (!run.empty()) {
            last_short = run;
        }
        run.clear();
    }
    // true when the point joined the run
    bool Add(Pt p) {
        if (run.empty()) {
            run.push_back(p);
            return true;
        }
        // Each point is compared with the first of the run, not with its predecessor, so a slow
        // drift cannot add up: the edge may move at most 5 pixels and must stay flatter than 45
        // degrees. After a top point (10, 40), (12, 41) joins with drift 1 over distance 2, while
        // (11, 41) does not, with 1 over 1.
        const Pt &f = run.front();
        const int dc = vertical_scan ? std::abs(p.y - f.y) : std::abs(p.x - f.x);
        const int dl = vertical_scan ? std::abs(p.x - f.x) : std::abs(p.y - f.y);
        if (dc <= 5 && dc < dl) {
            run.push_back(p);
            return true;
        }
        // The point that breaks a run is dropped; it does not open the next one.
        EndRun();
        return false;
    }
    // Must be called after the last Add, since it closes the run still open. Short runs are used
    // only when no long run was found on that side.
    const std::vector<Pt> &Final() {
        EndRun();
        return any_kept ? kept : last_short;
    }
};

int ProjectionBody(IL_IMAGE image, IL_IMAGE *out, const IL_AUTOCROP_PARAM *param, IL_AUTOCROP_RESULT *result) {
    if (out && *out) return IL_ERR_PARAM;
    IL_IMAGE *ppMask = result ? result->ppMask : nullptr;
    IL_CROP_REGION **ppRegions = result ? result->ppRegions : nullptr;
    const int m = param->bDeskew == 1 ? 0 : param->nMargin;
    const uint32_t in_xres = image->block->xres;
    // Working image: reduced when above 150 dpi, stored top-down; the input itself when it already is.
    Image work;
    IL_IMAGE wimg = image;
    if (in_xres > 150) {
        work.reset(ReduceTo(image, 150));
        if (!work) return IL_ERR_FAIL;
        wimg = work.get();
    }
    if (wimg->flags & kBottomUp) {
        KeepInput keep(wimg);
        IL_IMAGE td = nullptr;
        if (IL_ToPlainBuffer(wimg, &td, wimg->flags & ~kBottomUp) != 0) return IL_ERR_FAIL;
        work.reset(td);
        wimg = work.get();
    }
    const bool was_reduced = in_xres > 150;
    const int W = int(Width(wimg)), H = int(Height(wimg));
    const int K = Type(wimg) == IL_TYPE_RGB24 ? 3 : 1;
    uint8_t lo[3], hi[3];
    {
        const uint8_t *b = reinterpret_cast<const uint8_t *>(&param->range);
        for (int k = 0; k < 3; ++k) {
            lo[k] = b[k];
            hi[k] = b[6 + k];
        }
    }
    const uint32_t xres_w = wimg->block->xres, yres_w = wimg->block->yres;
    // Content test of the mask: the outermost rows and columns are background.
    auto C = [&](int x, int y) {
        if (x <= 0 || y <= 0 || x >= W - 1 || y >= H - 1) return false;
        const uint8_t *p = StoredRow(wimg, uint32_t(y)) + size_t(x) * K;
        for (int k = 0; k < K; ++k)
            if (p[k] < lo[k] || p[k] > hi[k]) return true;
        return false;
    };
    // Accepts an edge pixel only if the two pixels on either side along the edge are content as
    // well, which rejects specks and thin streaks. Close to the ends of the row only the inward
    // pair is tested.
    auto solid_h = [&](int k, int l) {
        if (k >= 2 && k <= W - 3) return C(k - 1, l) && C(k - 2, l) && C(k + 1, l) && C(k + 2, l);
        if (k <= 1) return C(k + 1, l) && C(k + 2, l);
        return C(k - 1, l) && C(k - 2, l);
    };
    auto solid_v = [&](int x, int k) {
        if (k >= 2 && k <= H - 3) return C(x, k + 1) && C(x, k + 2) && C(x, k - 1) && C(x, k - 2);
        if (k <= 1) return C(x, k + 1) && C(x, k + 2);
        return C(x, k - 1) && C(x, k - 2);
    };
    EdgeList T(true), B(true), L(false), R(false);
    // The search from below covers two thirds of the height, the one from above only half: with
    // 900 rows, 600 and 450.
    const int bottom_rows = int(H / 3.0 * 2 + 0.5);
    for (int k = 0; k < W; ++k) {
        for (int l = 0; l < H / 2; ++l)
            if (C(k, l)) {
                if (solid_h(k, l)) T.Add({k, l});
                // Only the first content pixel of a column is considered. If it is not solid the
                // column gives no point, even when the real edge lies behind it.
                break;
            }
        for (int i = 0, l = H - 1; i < bottom_rows && l >= 0; ++i, --l)
            if (C(k, l)) {
                if (solid_h(k, l)) B.Add({k, l});
                break;
            }
    }
    for (int k = 0; k < H; ++k) {
        int x = 0;
        while (x < W && !C(x, k)) ++x;
        if (x == W || !solid_v(x, k)) continue;
        // The right side is sampled only in rows whose left point joined its run, so a break in
        // the left edge also leaves out that row's right edge.
        if (!L.Add({x, k})) continue;
        int xr = W - 1;
        while (xr >= 0 && !C(xr, k)) --xr;
        if (xr >= 0 && solid_v(xr, k)) R.Add({xr, k});
    }
    const std::vector<Pt> &lt = L.Final(), &rt = R.Final(), &tp = T.Final(), &bt = B.Final();
    if (lt.empty() && rt.empty() && tp.empty() && bt.empty()) return IL_ERR_MEMORY;
    // The left and right lists seed their x extent with their first point; the loops start at
    // index 1. Starting values of W, H and 0 mean that nothing has been seen yet, and the tests
    // for H and 0 further down let the top and bottom lists fill in.
    int xmin = lt.empty() ? W : lt[0].x, xmax = rt.empty() ? 0 : rt[0].x, ymin = H, ymax = 0;
    for (size_t i = 1; i < lt.size(); ++i) {
        xmin = std::min(xmin, lt[i].x);
        ymin = std::min(ymin, lt[i].y);
        ymax = std::max(ymax, lt[i].y);
    }
    for (size_t i = 1; i < rt.size(); ++i) {
        xmax = std::max(xmax, rt[i].x);
        ymin = std::min(ymin, rt[i].y);
        ymax = std::max(ymax, rt[i].y);
    }
    if (ymin == H && !tp.empty()) ymin = tp[0].y;
    for (size_t i = 1; i < tp.size(); ++i) {
        ymin = std::min(ymin, tp[i].y);
        xmin = std::min(xmin, tp[i].x);
        xmax = std::max(xmax, tp[i].x);
    }
    if (ymax == 0 && !bt.empty()) ymax = bt[0].y;
    for (size_t i = 1; i < bt.size(); ++i) {
        ymax = std::max(ymax, bt[i].y);
        xmin = std::min(xmin, bt[i].x);
        xmax = std::max(xmax, bt[i].x);
    }
    if (xmin > xmax || ymin > ymax) return IL_ERR_MEMORY;
    // An extent that spans the mask from frame to frame on both axes is the
    // whole image, not a page; unless backing shows in all four corners: a
    // tilted sheet whose corners the scan window cuts.
    auto corner_backing = [&](int x, int y) { return !C(x, y) && !C(x + (x < W / 2 ? 1 : -1), y + (y < H / 2 ? 1 : -1)); };
    const bool tilted_in_window = W > 8 && H > 8 && corner_backing(1, 1) && corner_backing(W - 2, 1) &&
                                  corner_backing(1, H - 2) && corner_backing(W - 2, H - 2);
    // C never reports the outermost pixels, so content can span columns 1 to W - 2 at most. For W
    // = 1000 that is 998 - 1 + 3 = 1000, which identifies a full-width extent.
    if (xmax - xmin + 3 == W && ymax - ymin + 3 == H && !tilted_in_window) return IL_ERR_MEMORY;
    const double f = was_reduced ? double(in_xres) / 150.0 : 1.0;
    // The margin is in 1/254 inch at the input's resolution: 50 at 300 dpi gives 15000 / 254 = 59
    // pixels. It is added after scaling, so it must not be multiplied by f.
    const int o = int(int64_t(in_xres) * m / 254);
    const IL_RECT r = {RoundI(xmin * f) + o, RoundI(ymin * f) + o, RoundI(xmax * f) - o, RoundI(ymax * f) - o};
    // `cut` and `outmask` own their images until the final releases, so a failure in a later step
    // frees them.
    Image cut;
    if (out) {
        cut.reset(CutKeep(image, r));
        if (!cut) return IL_ERR_FAIL;
    }
    Image outmask;
    if (ppMask) {
        Image pm(NewImage(IL_TYPE_GRAY8, nullptr, uint32_t(W), uint32_t(H), xres_w, yres_w, IL_FLAG_PAD4, 0));
        if (!pm) return IL_ERR_FAIL;
        for (int y = 0; y < H; ++y) {
            uint8_t *d = StoredRow(pm.get(), uint32_t(y));
            for (int x = 0; x < W; ++x) d[x] = C(x, y) ? 255 : 0;
        }
        outmask.reset(Cleared(IL_Resize(pm.get(), int(Width(image)), int(Height(image)), 0, nullptr, nullptr)));
        if (!outmask) return IL_ERR_FAIL;
    }
    IL_CROP_REGION *reg = nullptr;
    if (ppRegions) {
        reg = NewRegion(r);
        if (!reg) return IL_ERR_FAIL;
        *ppRegions = reg;
    }
    if (result && result->pCount) *result->pCount = 1;
    if (ppMask) *ppMask = outmask.release();
    if (out) *out = cut.release();
    return IL_OK;
}

}  // namespace

IL_API int IL_AutoCrop(IL_IMAGE image, uint32_t run_width, uint32_t min_height, uint32_t options, int range_count,
                       const IL_COLOR_RANGE *ranges, int32_t *found, IL_CROP_REGION **region, IL_IMAGE *mask) {
    if (!Valid(image) || range_count < 0 || (range_count > 0 && !ranges)) return IL_ERR_PARAM;
    // Allocation failures of the vectors are turned into a result code here, because no C++
    // exception may leave through the C interface.
    try {
        return AutoCropBody(image, run_width, min_height, options, range_count, ranges, found, region, mask);
    } catch (const std::bad_alloc &) {
        return IL_ERR_FAIL;
    }
}

IL_API int IL_AutoCropByComponents(IL_IMAGE image, IL_IMAGE *out, const IL_AUTOCROP_PARAM *param,
                                   IL_AUTOCROP_RESULT *result) {
    if (!Valid(image) || !param) return IL_ERR_PARAM;
    try {
        return ComponentsBody(image, out, param, result);
    } catch (const std::bad_alloc &) {
        return IL_ERR_FAIL;
    }
}

IL_API int IL_AutoCropByProjection(IL_IMAGE image, IL_IMAGE *out, const IL_AUTOCROP_PARAM *param,
                                   IL_AUTOCROP_RESULT *result) {
    // Only these two types are accepted because the search compares the stored bytes with the
    // range directly, without a conversion step.
    if (!Valid(image) || !param || (Type(image) != IL_TYPE_GRAY8 && Type(image) != IL_TYPE_RGB24))
        return IL_ERR_PARAM;
    try {
        return ProjectionBody(image, out, param, result);
    } catch (const std::bad_alloc &) {
        return IL_ERR_FAIL;
    }
}

IL_API int IL_AutoCropEx(IL_IMAGE image, IL_IMAGE *out, int method, const IL_AUTOCROP_PARAM *param,
                         IL_AUTOCROP_RESULT *result) {
    if (!Valid(image) || !param) return IL_ERR_PARAM;
    if (method == 1) return IL_AutoCropByComponents(image, out, param, result);
    if (method == 2) return IL_AutoCropByProjection(image, out, param, result);
    if (method != 0) return IL_ERR_MEMORY;
    if (out && *out) return IL_ERR_PARAM;
    IL_CROP_REGION *region = nullptr;
    int32_t found = 0;
    // The one minimum size serves as both run width and height, and the single range describes the
    // backing. Option 0 keeps traces from starting inside the box already found.
    int rc = IL_AutoCrop(image, uint32_t(param->nMinSize), uint32_t(param->nMinSize), 0, 1, &param->range,
                         result ? result->pCount : &found, &region, result ? result->ppMask : nullptr);
    if (rc) return rc;
    if (out) {
        IL_IMAGE cut;
        {
            KeepInput keep(image);
            // When no page was found the whole image is copied, so a successful call with `out`
            // set always delivers an image.
            cut = region ? IL_CopyRect(image, &region->rect, 0, nullptr, nullptr)
                         : IL_CopyRect(image, nullptr, 0, nullptr, nullptr);
        }
        if (!cut) {
            IL_Free(region);
            // IL_AutoCrop has already handed the mask to the caller's variable; it is taken back
            // and the variable reset to null so that a failed call leaves no image behind.
            if (result && result->ppMask) {
                IL_FreeImage(*result->ppMask);
                *result->ppMask = nullptr;
            }
            return IL_ERR_MEMORY;
        }
        *out = Cleared(cut);
    }
    // Ownership of the region passes to the caller if it was asked for, and it may be null when
    // nothing was found. Otherwise it is released here.
    if (result && result->ppRegions)
        *result->ppRegions = region;
    else
        IL_Free(region);
    return IL_OK;
}

IL_API int IL_FindColorRun(IL_IMAGE image, const int32_t segment[3], int range_count, const IL_COLOR_RANGE *ranges,
                           double *angle) {
    if (!Valid(image) || !segment || !angle || (range_count > 0 && !ranges) ||
        (Type(image) != IL_TYPE_GRAY8 && Type(image) != IL_TYPE_RGB24))
        return IL_ERR_PARAM;
    try {
        Image plain;
        IL_IMAGE src = image;
        if (image->flags & (kBgr | kBottomUp)) {
            KeepInput keep(image);
            IL_IMAGE p = nullptr;
            if (IL_ToPlainBuffer(image, &p, IL_FLAG_PAD4) != 0) return IL_ERR_FAIL;
            plain.reset(p);
            src = plain.get();
        }
        *angle = 0;
        const int first = segment[0], y = segment[1], end = segment[2];
        const int w = int(Width(src)), h = int(Height(src));
        if (first >= end || y < 0 || y >= h) return IL_OK;
        std::vector<Range8> rs;
        for (int i = 0; i < range_count; ++i) {
            const uint8_t *b = reinterpret_cast<const uint8_t *>(&ranges[i]);
            rs.push_back({{b[0], b[1], b[2]}, {b[6], b[7], b[8]}});
        }
        const int K = Type(src) == IL_TYPE_RGB24 ? 3 : 1;
        // Positions outside the image count as backing, so the searches below may run over a
        // segment that extends beyond the picture.
        auto content = [&](int x, int yy) {
            return x >= 0 && x < w && yy >= 0 && yy < h &&
                   !InRanges(StoredRow(src, uint32_t(yy)) + size_t(x) * K, K, rs);
        };
        const int stop = std::min(end, w);
        int g = std::max(first, 0);
        while (g < stop && !content(g, y)) ++g;
        if (g >= stop) return IL_OK;
        const int inch = int(src->block->xres);
        int e = g;
        for (int x = g; x < stop;) {
            if (!content(x, y)) {
                ++x;
                continue;
            }
            int run_end = x;
            while (run_end < stop && content(run_end, y)) ++run_end;
            // An unbroken run of at least one inch at the image's resolution ends the search with
            // the angle left at 0.
            if (run_end - x >= inch) return IL_OK;
            e = run_end - 1;
            x = run_end;
        }
        if (g - first < 2) return IL_OK;
        // 45 stands for nothing found and is turned into 0 at the end. The search to the right
        // cannot produce it, since l - e is at least k + 1: k = 3 with a distance of 4 gives 36.87
        // degrees.
        double out = 45;
        for (int k = 1; k <= g - first - 1 && y + k < h; ++k) {
            bool hit = false;
            // Scans inwards from the segment's right end, so the outermost content pixel of the
            // row sets the slope measured from `e`. The first row with a hit decides.
            for (int l = end - 1; l >= e + k + 1; --l)
                if (content(l, y + k)) {
                    out = std::atan2(double(k), double(l - e)) * 180.0 / 3.14159265358979323846;
                    hit = true;
                    break;
                }
            if (hit) break;
        }
        for (int k = 1; y + k < h && g - k - 1 >= first; ++k) {
            bool hit = false;
            for (int I = first; I <= g - k - 1; ++I)
                if (content(I, y + k)) {
                    const double a = std::atan2(double(k), double(I - g)) * 180.0 / 3.14159265358979323846;
                    if (a < out) out = -a;
                    hit = true;
                    break;
                }
            if (hit) break;
        }
        *angle = out == 45 ? 0 : out;
        return IL_OK;
    } catch (const std::bad_alloc &) {
        return IL_ERR_FAIL;
    }
}

IL_API void IL_FreeBuffer(void *buffer) { IL_Free(buffer); }
