/* Glyph matching and the touching-character split of the template OCR.
 *
 *   IL_FitGlyph              glyph brought to the template height, padded to the width
 *   IL_MatchTemplates        scores of a glyph against one set's templates
 *   IL_MatchTemplatesFixed   the same with fixed shifts and set sizes
 *   IL_ResolveConfusions     '1'/'I', the kuo ideograph and the hole tests of 6, 8, O
 *   IL_SplitTouchingLeft, IL_SplitTouchingRight   wide boxes cut into characters
 *
 * Ink rows are compared as bit masks: a template is at most 64 columns wide.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "processing/proc_internal.h"
#include "template_ocr/tocr_internal.h"

using namespace zproc;
using namespace ztocr;

namespace {

using Rows = std::vector<uint64_t>;

// Shifting a 64-bit value by 64 is undefined in C++, so the full width needs its own case.
uint64_t Ones(int w) { return w >= 64 ? ~0ull : ((1ull << w) - 1); }
// Bit x stands for column x, so a positive u moves ink to the right. A shift by a negative amount
// would be undefined, hence the two branches.
uint64_t Shift(uint64_t v, int u) { return u >= 0 ? v << u : v >> -u; }

// Ink rows of columns x0 .. x0 + w - 1.
Rows InkRows(IL_IMAGE img, int x0, int w) {
    // The caller must keep x0 + w inside the row and w at 64 or less, since each row becomes a
    // single mask.
    Rows r(Height(img), 0);
    for (uint32_t y = 0; y < Height(img); ++y) {
        const uint8_t *p = StoredRow(img, y) + x0;
        uint64_t m = 0;
        for (int x = 0; x < w; ++x)
            if (p[x] == 0) m |= 1ull << x;
        r[y] = m;
    }
    return r;
}

// Ink or a 3 x 3 neighbour of ink, inside the picture.
Rows Grown(const Rows &r, int w) {
    Rows g(r.size(), 0);
    for (size_t y = 0; y < r.size(); ++y) {
        uint64_t m = 0;
        for (int v = -1; v <= 1; ++v) {
            const long yy = long(y) + v;
            if (yy < 0 || yy >= long(r.size())) continue;
            const uint64_t q = r[size_t(yy)];
            // Smearing the rows above and below in the same way also covers the diagonals: one
            // pixel 0100 becomes 1110 in three rows. Bits pushed past the width are removed
            // afterwards.
            m |= q | (q << 1) | (q >> 1);
        }
        g[y] = m & Ones(w);
    }
    return g;
}

int Pop(uint64_t v) { return __builtin_popcountll(v); }

void SortList(Candidate *list, int n) {
    // Stable, so that of equal scores the lower template index comes first.
    std::stable_sort(list, list + n, [](const Candidate &a, const Candidate &b) { return a.score > b.score; });
}

IL_IMAGE Overlay(IL_IMAGE glyph, int x0, int w, const Rows &ts, const Rows &g) {
    const int H = int(Height(glyph));
    IL_IMAGE o = NewImage(IL_TYPE_RGB24, nullptr, uint64_t(w), uint64_t(H), glyph->block->xres, glyph->block->yres, 0, 0);
    if (!o) return nullptr;
    for (int y = 0; y < H; ++y) {
        const uint8_t *s = StoredRow(glyph, uint32_t(y)) + x0;
        uint8_t *d = StoredRow(o, uint32_t(y));
        for (int x = 0; x < w; ++x) {
            // Green marks template ink that the glyph lacks at this shift; other pixels show the
            // glyph in gray.
            const bool paint = (ts[size_t(y)] >> x & 1) && !(g[size_t(y)] >> x & 1);
            d[3 * x] = paint ? 0 : s[x];
            d[3 * x + 1] = paint ? 255 : s[x];
            d[3 * x + 2] = paint ? 0 : s[x];
        }
    }
    return o;
}

// The matcher core: shifts -maxShift .. maxShift; strict: a template of
// another size than the glyph is an error.
int Match(IL_IMAGE glyph, IL_IMAGE *overlay, const Table &table, Candidate *list, int set, int size, int maxShift,
          bool strict) {
    if (!Valid(glyph) || Type(glyph) != IL_TYPE_GRAY8 || !list) return IL_ERR_PARAM;
    const bool drawing = overlay && !*overlay;
    const int ts = TableSet(set);
    IL_IMAGE *slot = ts >= 0 ? table.slot[ts] : nullptr;
    // A set without templates is no error and leaves the list untouched. Callers therefore clear
    // it first, as TryPiece and GapEntry do, or old scores would be read as matches.
    if (!slot) return IL_OK;
    const int W = int(Width(glyph)), H = int(Height(glyph));
    float bestAll = 0;
    Image best;
    for (int t = 0; t < size && t < kMaxCands; ++t) {
        // The entry is filled before any skip, so an absent or unsuitable template still sorts as
        // a valid index with score 0.
        list[t] = {t, 0.0f};
        if (t >= kSetSizes[ts]) continue;  // no template at that index
        IL_IMAGE tp = slot[t];
        if (!tp) continue;
        const int tw = int(Width(tp)), th = int(Height(tp));
        if (strict && (tw != W || th != H)) return IL_ERR_PARAM;
        if (th != H || tw > W || tw > 64 || tw <= 0) continue;
        Image grayT;
        if (Type(tp) != IL_TYPE_GRAY8) {
            grayT.reset(Cleared(IL_Convert(tp, IL_TYPE_GRAY8, nullptr, 0, nullptr, nullptr)));
            if (!grayT) return IL_ERR_FAIL;
            tp = grayT.get();
        }
        // A narrower template is compared with the middle of the glyph: for widths 25 and 32 it
        // starts at column 4.
        const int x0 = tw < W ? int((W - tw) * 0.5 + 0.5) : 0;
        const Rows g = InkRows(glyph, x0, tw), gg = Grown(g, tw), T = InkRows(tp, 0, tw), tg = Grown(T, tw);
        int n = 0;
        for (uint64_t r : T) n += Pop(r);
        const uint64_t all = Ones(tw);
        float score = 0;
        for (int u = -maxShift; u <= maxShift; ++u) {
            // Glyph ink in columns the shifted template no longer covers is not charged as
            // surplus.
            const uint64_t cols = Shift(all, u) & all;
            long sum = 0;
            Rows shifted(drawing ? size_t(H) : 0);
            for (int y = 0; y < H; ++y) {
                const uint64_t tsr = Shift(T[size_t(y)], u) & all, tgr = Shift(tg[size_t(y)], u) & all;
                // Template ink within one pixel of glyph ink adds 1, other template ink takes off
                // 1, and so does glyph ink with no template ink nearby. With 100 template pixels,
                // 90 hit, 10 missed and 5 surplus give 75 / 100 = 0.75.
                sum += Pop(tsr & gg[size_t(y)]) - Pop(tsr & ~gg[size_t(y)]) - Pop(g[size_t(y)] & cols & ~tgr);
                if (drawing) shifted[size_t(y)] = tsr;
            }
            // The divisor is the unshifted ink count, so ink pushed over the edge lowers the
            // score.
            const float s = n > 0 ? float(double(sum) / n) : 0.0f;
            score = std::max(score, s);
            // The overlay follows the best shift over all templates of the set, not the best one
            // of each template.
            if (drawing && s > bestAll && s > 0) {
                bestAll = s;
                best.reset(Overlay(glyph, x0, tw, shifted, g));
                if (!best) return IL_ERR_FAIL;
            }
        }
        list[t] = {t, std::max(0.0f, score)};
    }
    SortList(list, std::min(size, kMaxCands));
    if (drawing && best) *overlay = best.release();
    return IL_OK;
}


IL_IMAGE Columns(IL_IMAGE img, int x0, int x1, int rows) {  // columns x0 .. x1 - 1
    const IL_RECT r{x0, 0, x1, rows};
    return Cleared(IL_CopyRect(img, &r, 0, nullptr, nullptr));
}

// One trial piece: row-trimmed, fitted and matched.
int TryPiece(IL_IMAGE cut, int x0, int x1, const Table &table, int set, int R, int Q, Candidate *list, Image &f) {
    std::memset(list, 0, sizeof(Candidate) * kMaxCands);
    f.reset();
    Image piece(Columns(cut, x0, x1, int(Height(cut))));
    if (!piece) return IL_ERR_FAIL;
    IL_IMAGE trimmed = nullptr;
    if (int rc = IL_TrimGlyph(piece.get(), &trimmed, 2)) return rc;
    // IL_TrimGlyph leaves `trimmed` null when there is nothing to cut; the untrimmed piece is then
    // fitted.
    Image tr(trimmed);
    IL_IMAGE fitted = nullptr;
    const int rc = FitToTemplate(tr ? tr.get() : piece.get(), &fitted, R, Q, false);
    f.reset(fitted);
    if (rc != IL_OK) return rc == IL_ERR_FAIL ? IL_ERR_FAIL : IL_ERR_PARAM;
    return IL_MatchTemplates(f.get(), nullptr, table, list, 0, set, 0);
}

bool Append(Entries *res, int32_t *count, const Candidate *list, int set, const IL_RECT &box) {
    if (*count >= kMaxEntries) return false;
    const int k = *count;
    for (int m = 0; m < 3; ++m) {
        // A template index has a meaning only within its set, so it is turned into a code here,
        // while the set used for matching is still known.
        res->code[k][m] = CodeOf(set, list[m].index);
        res->score[k][m] = list[m].score;
    }
    res->box[k] = box;
    ++*count;
    return true;
}

// Keeps a place in the text for a box that gave no character. The zero score sets it apart from a
// '-' that was matched, which is what IL_CorrectFieldText tests before a date.
void Placeholder(Entries *res, int32_t *count) {
    if (*count >= kMaxEntries) return;
    const int k = *count;
    std::memset(res->code[k], 0, sizeof res->code[k]);
    std::memset(res->score[k], 0, sizeof res->score[k]);
    res->code[k][0] = '-';
    res->box[k] = IL_RECT{0, 0, 0, 0};
    ++*count;
}

// The per-rank winner of two lists (the second wins ties).
void Combine(const Candidate *a, const Candidate *b, Candidate *out) {
    // Ranks are decided one by one: 0.8 and 0.5 against 0.7 and 0.6 take the first from `a` and
    // the second from `b`. The same index can thus appear at two ranks.
    for (int m = 0; m < 3; ++m) {
        const bool useA = a[m].score > b[m].score;
        out[m] = {useA ? a[m].index : b[m].index, std::max(a[m].score, b[m].score)};
    }
}

// Tries the strip between two found characters as a character of its own. A score of 0.6 or less
// adds nothing and still returns IL_OK, since most likely the strip is just space.
int GapEntry(IL_IMAGE cut, int x0, int x1, const Table &table, int set, int R, int Q, Entries *res, int32_t *count) {
    const int Hc = int(Height(cut));
    Image piece(Columns(cut, x0, x1, std::max(1, Hc - 1)));
    if (!piece) return IL_ERR_FAIL;
    IL_IMAGE fitted = nullptr;
    const int rc = FitToTemplate(piece.get(), &fitted, R, Q, true);
    Image f(fitted);
    if (rc != IL_OK) return rc;
    Candidate l[kMaxCands] = {};
    if (int m = IL_MatchTemplates(f.get(), nullptr, table, l, 0, set, 0)) return m;
    if (l[0].score > 0.6f) Append(res, count, l, set, IL_RECT{x0, 0, x1, Hc});
    return IL_OK;
}

}  // namespace

namespace ztocr {

// A piece brought to R x Q: padded when narrower, else resampled (and
// thresholded unless `raw`).
int FitToTemplate(IL_IMAGE piece, IL_IMAGE *out, int R, int Q, bool raw) {
    const int w = int(Width(piece)), h = int(Height(piece));
    if (h <= 0) return IL_ERR_FAIL;
    // The width at template height decides: 20 x 40 brought to Q = 32 is 16 wide. The result may
    // be wider than R, and Match then centres the templates in it.
    const int nw = int(double(Q) / h * w + 0.5);
    // IL_FitGlyph takes the height before the width, the reverse of the order here.
    if (nw < R) return IL_FitGlyph(piece, out, IL_TYPE_GRAY8, Q, R, 0);
    IL_IMAGE r = Cleared(IL_Resize(piece, nw, Q, 0, nullptr, nullptr));
    if (!r) return IL_ERR_FAIL;
    if (!raw) Threshold128(r);
    *out = r;
    return IL_OK;
}

}  // namespace ztocr

// Scales to height Q and pads with white to width R. A glyph already R wide or more is not padded:
// *out is then set although the return value is IL_ERR_MEMORY, so a caller must take over the
// picture in that case too.
int IL_FitGlyph(IL_IMAGE glyph, IL_IMAGE *out, int32_t type, int32_t Q, int32_t R, int32_t flag) {
    if (!Valid(glyph) || !out || *out || Q <= 0 || R <= 0 || Height(glyph) == 0) return IL_ERR_PARAM;
    const int w = int(Width(glyph)), h = int(Height(glyph));
    // A very thin glyph would round to width 0, so one column is the least.
    const int nw = std::max(1, int(double(Q) / h * w + 0.5));
    Image r;
    {
        KeepInput keep(glyph);
        r.reset(Cleared(IL_Resize(glyph, nw, Q, 0, nullptr, nullptr)));
    }
    if (!r) return IL_ERR_FAIL;
    if (Type(glyph) == IL_TYPE_GRAY8 && type == IL_TYPE_GRAY8) Threshold128(r.get());
    auto as = [&](Image img) -> IL_IMAGE {
        if (Type(img.get()) == type) return img.release();
        return Cleared(IL_Convert(img.get(), type, nullptr, 0, nullptr, nullptr));
    };
    if (nw >= R) {
        *out = as(std::move(r));
        return *out ? IL_ERR_MEMORY : IL_ERR_FAIL;
    }
    // White margins (pad x 0.5 rounded on the left unless `flag`).
    const int pad = R - nw, left = flag ? 0 : int(pad * 0.5 + 0.5);
    Image g(Type(r.get()) == IL_TYPE_GRAY8 ? r.release() : Cleared(IL_Convert(r.get(), IL_TYPE_GRAY8, nullptr, 0, nullptr, nullptr)));
    if (!g) return IL_ERR_FAIL;
    Image padded(NewImage(IL_TYPE_GRAY8, nullptr, uint64_t(R), uint64_t(Q), glyph->block->xres, glyph->block->yres,
                          g->flags & ~IL_FLAG_BOTTOMUP, 0));
    if (!padded) return IL_ERR_FAIL;
    const bool bottomUp = g->flags & IL_FLAG_BOTTOMUP;
    for (int y = 0; y < Q; ++y) {
        uint8_t *d = StoredRow(padded.get(), uint32_t(y));
        std::memset(d, 255, size_t(R));
        // The padded picture is top-down whatever the source, so the rows of a bottom-up one are
        // read in reverse.
        std::memcpy(d + left, StoredRow(g.get(), uint32_t(bottomUp ? Q - 1 - y : y)), size_t(nw));
    }
    *out = as(std::move(padded));
    return *out ? IL_OK : IL_ERR_FAIL;
}

int IL_MatchTemplates(IL_IMAGE glyph, IL_IMAGE *overlay, const Table &table, Candidate *list, int32_t, int32_t set,
                      int32_t) {
    // The number of list entries to fill depends on the set. Match leaves those beyond the set's
    // real templates at score 0.
    const int size = set == 2 || set == 4 ? 41 : set == 3 ? 17 : set == 1 ? 26 : 10;
    return Match(glyph, overlay, table, list, set, size, 3, false);
}

int IL_MatchTemplatesFixed(IL_IMAGE glyph, const Table &table, Candidate *list, int32_t set, int32_t count) {
    // For sets 2 and 4 the caller gives the count, and a negative one becomes 0. Unlike
    // IL_MatchTemplates, shifts reach 2 instead of 3 and a template of another size is an error.
    const int size = set == 1 ? 26 : set == 3 ? 17 : (set == 2 || set == 4) ? count : 10;
    return Match(glyph, nullptr, table, list, set, std::max(0, size), 2, true);
}

// Looks at the leading candidate alone and tests the glyph's shape where that candidate is easily
// mistaken. A failed test swaps it with the runner-up, scores included, which is why two entries
// are needed; the '1' rule changes just the index.
int IL_ResolveConfusions(IL_IMAGE fitted, int32_t set, Candidate *list, int32_t capacity, const IL_RECT *boxes,
                         int32_t boxCount, int32_t index) {
    if (!Valid(fitted) || Type(fitted) != IL_TYPE_GRAY8 || !list || capacity < 2) return IL_ERR_PARAM;
    const int W = int(Width(fitted)), H = int(Height(fitted));
    auto ink = [&](int x, int y) { return StoredRow(fitted, uint32_t(y))[x] == 0; };
    const int c0 = list[0].index;
    if (set == 4 && c0 == 27) {
        if (!boxes || index < 0 || index >= boxCount) return IL_ERR_PARAM;
        // The proportions come from the box in the line, because the fitted glyph has been scaled
        // and padded. A box 10 wide and 30 high has 0.33 and becomes index 8; one 15 wide has 0.5
        // and stays.
        const IL_RECT &b = boxes[index];
        const double w = b.right - b.left + 1, h = b.bottom - b.top + 1;
        if (h > 0 && w / h <= 0.4) list[0].index = 8;
        return IL_OK;
    }
    if (set == 3 && c0 == 13) {
        const int half = int(W * 0.5 + 0.5);
        int cl = 0, cr = 0, bl = 0, br = 0;
        for (int x = 0; x < W; ++x) {
            int n = 0;
            for (int y = 0; y < H; ++y) n += ink(x, y);
            if (x < half && n > bl) bl = n, cl = x;
            if (x >= half && n > br) br = n, cr = x;
        }
        // The densest columns of both halves must lie at least half the width apart. For W = 32,
        // columns 4 and 27 pass, while 10 and 20 cause the swap.
        if (cr - cl < half) std::swap(list[0], list[1]);
        return IL_OK;
    }
    const bool six = set == 0 && c0 == 6, eight = set == 3 && c0 == 8, oh = (set == 1 || set == 4) && c0 == 14;
    if (!six && !eight && !oh) return IL_OK;
    std::vector<int> col(size_t(W), 0);
    for (int x = 0; x < W; ++x)
        for (int y = 0; y < H; ++y) col[size_t(x)] += ink(x, y);
    // L and R become the outermost columns with ink over more than a third of the height, so thin
    // ends of strokes do not widen the glyph.
    int L = 0, R = 0;
    for (int x = 0; x < W; ++x)
        if (col[size_t(x)] > H / 3) {
            L = x;
            break;
        }
    for (int x = W - 1; x >= 1; --x)
        if (col[size_t(x)] > H / 3) {
            R = x;
            break;
        }
    // The middle half of the height is examined, rows 10 to 29 for H = 40, away from the top and
    // bottom strokes.
    const int span = (R + 1 - L) / 2, y0 = int(H * 0.25 + 0.5);
    bool openRight = false, openLeft = false;
    for (int y = y0; y < H - y0 && !openRight; ++y) {
        int rightmost = 0, leftmost = 0;
        for (int x = R; x >= L + 1; --x)
            if (ink(x, y)) {
                rightmost = x;
                break;
            }
        for (int x = L; x <= R - 1; ++x)
            if (ink(x, y)) {
                leftmost = x;
                break;
            }
        // If the last ink of a row lies left of the glyph's middle, the right side is open there.
        // One such row is enough.
        if (rightmost - L < span) openRight = true;
        if (eight && leftmost - L > span) openLeft = true;
    }
    bool swap = false;
    // A 6 needs an opening on the right and is swapped without one; an 8 must be closed on both
    // sides and an O on the right.
    if (six) swap = !openRight || y0 >= H - y0;
    else if (eight) swap = openRight || openLeft;
    else swap = openRight;
    if (swap) std::swap(list[0], list[1]);
    return IL_OK;
}

// Walks from the left, trying a narrow and a wide piece at each column and moving on by the width
// of the better one. Entries are appended to those already in `res`.
int IL_SplitTouchingLeft(IL_IMAGE cut, const Table &table, Entries *res, int32_t *count, int32_t R, int32_t Q,
                         const IL_TEMPLATE_OCR_PARAM *req) {
    if (!Valid(cut) || Type(cut) != IL_TYPE_GRAY8 || !res || !count || !req) return IL_ERR_PARAM;
    const int Wc = int(Width(cut)), Hc = int(Height(cut));
    {
        const int third = int(Wc / 3.0 + 0.5), twoThirds = int(2.0 * Wc / 3 + 0.5);
        int i = 0, j = 0;
        for (int y = 0; y < Hc; ++y) {
            const uint8_t *p = StoredRow(cut, uint32_t(y));
            for (int x = 0; x < third; ++x) i += p[x] == 0;
            for (int x = twoThirds; x < Wc; ++x) j += p[x] == 0;
            // Stops once either outer third has more than two ink pixels, but not before the
            // second row has been counted.
            if (y >= 1 && (i > 2 || j > 2)) break;
        }
        // If the left third is nearly empty where ink begins, the scan starts from the right: 0
        // against 3 pixels switches, 1 against 3 does not.
        if (j > 0 && double(i) / j < 0.2) return IL_SplitTouchingRight(cut, table, res, count, R, Q, req);
    }
    const int before = *count;
    if (Wc > 2) {
        int l = 0, G = 0, e = 4;
        // Trial widths follow the height of the cut: 40 rows give 27 and 50 columns, and gaps of
        // up to 14 are examined.
        const int wa = int(0.67 * Hc + 0.5), wb = int(1.25 * Hc + 0.5), gapMax = int(0.36 * Hc + 0.5);
        Candidate LA[kMaxCands], LB[kMaxCands];
        Image fa, fb;
        while (l < Wc - 2) {
            // The set is asked for again at each step, since it can depend on the position in the
            // text and the count grows with each character.
            e = SetAt(*req, *count, e);
            const int aEnd = std::min(Wc, l + wa), bEnd = std::min(Wc, l + wb);
            if (int rc = TryPiece(cut, l, aEnd, table, e, R, Q, LA, fa)) return rc;
            if (int rc = TryPiece(cut, l, bEnd, table, e, R, Q, LB, fb)) return rc;
            // Without a score above 0.6, or with less than a quarter of the template height left
            // (8 columns for Q = 32), the start moves by one column.
            if (!(LA[0].score > 0.6f || LB[0].score > 0.6f) || double(Wc - l) / Q < 0.25) {
                ++l;
                continue;
            }
            // Without a box list the '1' rule cannot apply; its refusal changes nothing.
            IL_ResolveConfusions(fa.get(), e, LA, kMaxCands, nullptr, 0, 0);
            IL_ResolveConfusions(fb.get(), e, LB, kMaxCands, nullptr, 0, 0);
            // The skipped strip is tried before the character after it is appended, which keeps
            // the entries in reading order.
            if (l - G > 2 && l - G <= gapMax)
                if (int rc = GapEntry(cut, G, std::min(l, Wc - 1), table, e, R, Q, res, count)) return rc;
            Candidate win[3];
            Combine(LA, LB, win);
            // On equal scores the wide piece wins, in line with Combine, so box and leading code
            // come from the same trial.
            const int w = LA[0].score > LB[0].score ? aEnd - l : bEnd - l;
            Append(res, count, win, e, IL_RECT{l, 0, l + w, Hc});
            l += w;
            G = l;
        }
    }
    if (*count == before) Placeholder(res, count);
    return IL_OK;
}

// The mirror of IL_SplitTouchingLeft: `b` is the exclusive right edge of what remains, and F the
// left edge of the character found last.
int IL_SplitTouchingRight(IL_IMAGE cut, const Table &table, Entries *res, int32_t *count, int32_t R, int32_t Q,
                          const IL_TEMPLATE_OCR_PARAM *req) {
    if (!Valid(cut) || Type(cut) != IL_TYPE_GRAY8 || !res || !count || !req) return IL_ERR_PARAM;
    const int Wc = int(Width(cut)), Hc = int(Height(cut));
    const int before = *count;
    if (Wc > 1) {
        int b = Wc, F = Wc, e = 4;
        double ka = 0.67, kb = 1.25;
        const int gapMax = int(0.36 * Hc + 0.5);
        Candidate LA[kMaxCands], LB[kMaxCands];
        Image fa, fb;
        while (b >= 2) {
            e = SetAt(*req, *count, e);
            // Set 3 uses narrower pieces, 23 and 36 columns for 40 rows. The factors are not set
            // back, so they hold for the rest of this cut.
            if (e == 3) ka = 0.57, kb = 0.9;
            const int aStart = std::max(0, b - int(ka * Hc + 0.5)), bStart = std::max(0, b - int(kb * Hc + 0.5));
            if (int rc = TryPiece(cut, aStart, b, table, e, R, Q, LA, fa)) return rc;
            if (int rc = TryPiece(cut, bStart, b, table, e, R, Q, LB, fb)) return rc;
            if (!(LA[0].score > 0.6f || LB[0].score > 0.6f) || double(b) / Q < 0.25) {
                --b;
                continue;
            }
            IL_ResolveConfusions(fa.get(), e, LA, kMaxCands, nullptr, 0, 0);
            IL_ResolveConfusions(fb.get(), e, LB, kMaxCands, nullptr, 0, 0);
            if (F - b > 2 && F - b <= gapMax)
                if (int rc = GapEntry(cut, b, F, table, e, R, Q, res, count)) return rc;
            Candidate win[3];
            Combine(LA, LB, win);
            const int w = LA[0].score > LB[0].score ? b - aStart : b - bStart;
            Append(res, count, win, e, IL_RECT{b - w, 0, b, Hc});
            b -= w;
            F = b;
        }
        // Read left to right.
        for (int i = before, j = *count - 1; i < j; ++i, --j) {
            std::swap(res->code[i], res->code[j]);
            std::swap(res->score[i], res->score[j]);
            std::swap(res->box[i], res->box[j]);
        }
    }
    // The caller gets at least one entry per cut as long as there is room, so an unreadable box
    // still shows in the text.
    if (*count == before) Placeholder(res, count);
    return IL_OK;
}
