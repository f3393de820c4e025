/* Code-line recogniser (set 5) of the template OCR.
 *
 *   IL_ReadCodeLine       the route: binarise, label, sort digits and marks by height
 *   IL_ClassifyCodeLine   digits by ink zones, symbols by three neighbouring marks
 *   IL_NNReadDigit        an ambiguous digit from the neural engine
 *   IL_CountInkInRect, IL_RectFromSize   zone helpers
 */
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "analysis/nn_binding.h"
#include "processing/proc_internal.h"
#include "template_ocr/tocr_internal.h"

using namespace zproc;
using namespace ztocr;

namespace {

// Engine position of the classifier with a 16-byte key, and the key of its digit model.
constexpr int kEngineClassify16 = 20;
constexpr unsigned char kDigitKey[16] = {'Q', 'V', 'X', '-', 'C', 'O', 'D', 'E', 'L', 'I', 'N', 'E', '-', 'D', '0', '9'};

// A recognised piece of the line. Digits and symbols share this type so that one sort by left edge
// can interleave them; text stays empty for a digit nobody could decide.
struct Item {
    IL_RECT box;
    std::u32string text;
};

// Decides by a fixed order of tests, each relying on the earlier ones having failed. The result
// points at a literal, so nobody frees it. The glyph must be 8-bit gray: for another type the ink
// counts are all 0, and the first test would answer "0".
const char32_t *Digit(IL_IMAGE g) {
    const int W = int(Width(g)), H = int(Height(g));
    auto ink = [&](int x0, int y0, int x1, int y1) { return IL_CountInkInRect(g, {x0, y0}, {x1, y1}); };
    // The four quadrants are cut to equal size, so an odd last column or row is left out: for W =
    // 21 the right half is columns 10..19.
    const int TL = ink(0, 0, W / 2, H / 2), BL = ink(0, H / 2, W / 2, 2 * (H / 2));
    const int TR = ink(W / 2, 0, 2 * (W / 2), H / 2), BR = ink(W / 2, H / 2, 2 * (W / 2), 2 * (H / 2));
    const int Ce = ink(W / 3, H / 4, W - W / 3, H - H / 4), Co = ink(W - W / 4, 0, W, H / 4);
    // Thin probe strips. For a 24 x 40 glyph S2 covers rows 25..29 and S1 rows 10..14 of the left
    // half, S3 rows 8..12 of the right half, and S4 columns 8..11 of rows 13..15.
    const int S2 = ink(0, 5 * (H / 7), W / 2, 5 * (H / 7) + H / 8);
    const int S1 = ink(0, H / 4, W / 2, H / 4 + H / 7);
    const int S3 = ink(W / 2, H / 5, 2 * (W / 2), H / 5 + H / 7);
    const int S4 = ink(2 * (W / 5), H / 3, 3 * (W / 5), H / 3 + H / 12);
    // One divisor serves all four quadrants, so the percentages compare just as the raw counts
    // would. It is nonzero because the caller skips empty crops.
    const double area = (H * 0.5) * (W * 0.5);
    const double tl = TL / area * 100, bl = BL / area * 100, tr = TR / area * 100, br = BR / area * 100;
    // The centre may hold one ink pixel per thousand of the box, rounded down: none for 24 x 40,
    // one for 30 x 50.
    if (Ce <= int(W * H * 0.001)) return U"0";
    if (bl > tl && tr > br) return U"2";
    if (S2 == 0 && S3 == 0) return U"5";
    if (tr <= bl) {
        if (br <= tr || bl <= tl) return S3 == 0 && S2 > 0 ? U"4" : nullptr;  // null: the engine decides
        if (S4 >= 1) return U"1";
        // Reached only when both lower quadrants outweigh those above them. With tl 30, bl 50, tr
        // 20, br 45 and S4 empty, an empty corner Co gives 6 and an inked one 8.
        return Co != 0 || tl <= tr ? U"8" : U"6";
    }
    if (br <= tr || S1 != 0 || S2 != 0) return tr <= br || tl <= bl ? U"9" : U"7";
    return U"3";
}

// Tells a symbol from the relative heights, widths and tops of three marks; tops grow downward, so
// a smaller top is higher. Marks 20, 20 and 8 high and 5, 5 and 12 wide give On-US. Null means no
// symbol fits.
const char32_t *Symbol(const IL_RECT &a, const IL_RECT &b, const IL_RECT &c) {
    const int ha = a.bottom - a.top, hb = b.bottom - b.top, hc = c.bottom - c.top;
    const int wa = a.right - a.left, wb = b.right - b.left, wc = c.right - c.left;
    auto dash = [&]() -> const char32_t * { return wa > wc && wb > wc ? U"Dash" : nullptr; };
    if (hc < ha) {
        if (hc < hb && wa < wc && wb < wc) return U"On-US";
        if (hb < ha) return std::min(b.top, c.top) < a.top ? U"Transit" : dash();
        return c.top < b.top && b.top < a.top ? U"Amount" : dash();
    }
    return b.top < a.top && c.top < b.top ? U"Amount" : nullptr;
}

}  // namespace

// Counts pixels equal to 0 in a half-open rectangle: the row and column of `to` are excluded. The
// corners are clamped to the image, so a rectangle outside it or turned inside out counts 0.
int32_t IL_CountInkInRect(IL_IMAGE image, IL_POINT32 from, IL_POINT32 to) {
    if (!Valid(image) || Type(image) != IL_TYPE_GRAY8) return 0;
    const int x0 = std::max(0, from.x), y0 = std::max(0, from.y);
    const int x1 = std::min(int(Width(image)), to.x), y1 = std::min(int(Height(image)), to.y);
    int32_t n = 0;
    for (int y = y0; y < y1; ++y) {
        const uint8_t *p = StoredRow(image, uint32_t(y));
        for (int x = x0; x < x1; ++x) n += p[x] == 0;
    }
    return n;
}

void IL_RectFromSize(IL_RECT *out, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (out) *out = IL_RECT{x, y, x + w, y + h};
}

// text needs room for two values. text[0] is cleared before any other check, so after a failure a
// non-null text reads as empty.
int IL_NNReadDigit(IL_IMAGE glyph, uint32_t *text) {
    if (!text) return IL_ERR_PARAM;
    text[0] = 0;
    void *engine = ilreg::nn_engine();
    if (!engine || !Valid(glyph) || Type(glyph) != IL_TYPE_GRAY8) return IL_ERR_PARAM;
    znn::Tensor in = znn::TensorOver(glyph, 0, 1);
    if (!in) return IL_ERR_MEMORY;
    void *raw = nullptr;
    const int rc = ilreg::nn_call(engine, kEngineClassify16, static_cast<const void *>(kDigitKey), 16, in.get(), &raw);
    znn::Tensor out(raw);
    if (rc != 0 || !out) return IL_ERR_MEMORY;
    const std::vector<float> scores = IL_NNReadFloatOutput(out.get());
    if (scores.empty()) return IL_ERR_MEMORY;
    std::vector<std::pair<float, int>> ranked;
    for (int i = 0; i < 9 && i < int(scores.size()); ++i) ranked.push_back({scores[size_t(i)], i});
    // Stable, so among equal scores the lowest index wins.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    text[0] = uint32_t('0' + ranked[0].second);
    text[1] = 0;
    return IL_OK;
}

int IL_ClassifyCodeLine(IL_IMAGE line, const IL_RECT *digits, int32_t digitCount, const IL_RECT *marks,
                        int32_t markCount, IL_TEMPLATE_OCR_RESULT *result) {
    if (!Valid(line) || !result || (digitCount > 0 && !digits) || (markCount > 0 && !marks)) return IL_ERR_PARAM;
    std::vector<Item> items;
    for (int i = 0; i < digitCount; ++i) {
        const IL_RECT &b = digits[i];
        const IL_RECT r{b.left, b.top, b.right, b.bottom};  // last column and row stay outside
        Image g(Cleared(IL_CopyRect(line, &r, 0, nullptr, nullptr)));
        // An unusable crop yields no item at all, whereas a digit that stays undecided below is
        // still added and takes up an entry with empty text.
        if (!g || Width(g.get()) == 0 || Height(g.get()) == 0) continue;
        Item it{b, {}};
        if (const char32_t *t = Digit(g.get())) {
            it.text = t;
        } else {
            uint32_t nn[64] = {};
            if (IL_NNReadDigit(g.get(), nn) == IL_OK && nn[0]) it.text = std::u32string(1, char32_t(nn[0]));
        }
        items.push_back(std::move(it));
    }
    for (int idx = 0; idx < markCount;) {
        // a and j are always neighbours in the list and move on together until the gap between
        // them is 2..25. The mark after j becomes c, whatever its distance. Marks spanning 0-5,
        // 40-44, 50-54 and 60-70 have a first gap of 35, so the triple is the last three.
        int a = idx, j = a + 1;
        while (j < markCount && !(marks[j].left - marks[a].right >= 2 && marks[j].left - marks[a].right <= 25)) a = j++;
        if (j >= markCount - 1) break;  // no b, or b is the last mark
        const int c = j + 1;
        if (const char32_t *s = Symbol(marks[a], marks[j], marks[c])) items.push_back({marks[c], s});
        // All three marks are used up even when Symbol found nothing.
        idx = c + 1;
    }
    std::stable_sort(items.begin(), items.end(), [](const Item &x, const Item &y) { return x.box.left < y.box.left; });
    // The copy below writes no end marker; the texts end because everything was zeroed here.
    std::memset(result->text, 0, sizeof result->text);
    // Items are sorted by now, so any excess is dropped from the right end of the line.
    const size_t n = std::min<size_t>(items.size(), IL_TOCR_MAX_ITEMS);
    for (size_t i = 0; i < n; ++i) {
        const std::u32string &t = items[i].text;
        const size_t len = std::min<size_t>(t.size(), 63);
        for (size_t k = 0; k < len; ++k) result->text[i][k] = uint32_t(t[k]);
    }
    result->count = int32_t(n);
    return IL_OK;
}

int IL_ReadCodeLine(IL_IMAGE image, IL_TEMPLATE_OCR_RESULT *result, const IL_TEMPLATE_OCR_PARAM *request) {
    if (!Valid(image) || !result || !request) return IL_ERR_PARAM;
    Image line;
    ComponentLabels labels;
    double angle = 0;
    if (int rc = IL_PrepareTextLine(image, request->deskew, request->minSize, line, labels, nullptr, &angle)) return rc;
    const int n = labels.count;
    // Height mode among heights of at least 31 (first seen wins ties).
    std::vector<std::pair<int, int>> hist;
    // rects holds n + 1 entries, so the loops run up to and including n.
    for (int i = 0; i <= n; ++i) {
        const int h = labels.rects[i].bottom - labels.rects[i].top;
        auto it = std::find_if(hist.begin(), hist.end(), [&](const auto &p) { return p.first == h; });
        if (it == hist.end()) hist.push_back({h, 1});
        else ++it->second;
    }
    // If no height reaches 31 the mode stays 30, and only boxes 28 to 30 high can be digits.
    int mode = 30, most = 0;
    for (const auto &[h, c] : hist)
        if (h >= 31 && c > most) mode = h, most = c;
    std::vector<IL_RECT> digits, marks;
    std::vector<char> isDigit(size_t(n) + 1, 0);
    int minW = INT32_MAX;
    for (int i = 0; i <= n; ++i) {
        const IL_RECT &b = labels.rects[i];
        const int h = b.bottom - b.top, w = b.right - b.left;
        // For a mode of 40 this accepts heights 37..43. h > 0 must come before the division, which
        // is an integer one: w / h <= 1 holds up to w = 2h - 1.
        if (h > 0 && mode - 0.1 * mode < h && h < mode + 0.1 * mode && w > 10 && w / h <= 1) {
            digits.push_back(b);
            isDigit[size_t(i)] = 1;
            minW = std::min(minW, w);
        }
    }
    // A second pass, because marks must be narrower than the narrowest digit and minW is final
    // only now. For a mode of 40 marks are 9..31 high; heights 32..36 go to neither list. Without
    // digits the width is unlimited.
    for (int i = 0; i <= n; ++i) {
        const IL_RECT &b = labels.rects[i];
        const int h = b.bottom - b.top, w = b.right - b.left;
        if (!isDigit[size_t(i)] && 0.2 * mode < h && h < 0.8 * mode && w < minW) marks.push_back(b);
    }
    return IL_ClassifyCodeLine(line.get(), digits.data(), int32_t(digits.size()), marks.data(), int32_t(marks.size()),
                               result);
}
