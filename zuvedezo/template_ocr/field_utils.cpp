/* Identity-field corrections and template OCR utilities (not exported).
 *
 *   IL_CorrectFieldText     birth place-and-date and sex lines of identity cards
 *   IL_CheckIdNumber        check digit of a ten-character identification number
 *   IL_TemplateOCRCleaned   template OCR of a copy without thin ink columns, appended
 *   IL_DumpComponents       a line's components as numbered bitmaps
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "processing/proc_internal.h"
#include "template_ocr/tocr_internal.h"
#include "zuvedezo/il_file.h"

using namespace zproc;
using namespace ztocr;

namespace {

bool IsDigit(int32_t c) { return c >= '0' && c <= '9'; }

void SwapCandidates(IL_TEMPLATE_OCR_RESULT *r, int i, int a, int b) {
    std::swap(r->code[i][a], r->code[i][b]);
    std::swap(r->score[i][a], r->score[i][b]);
}

// A '-' entry of score 0 placed at `at` (the rest move up); none past the last slot.
void InsertSeparator(IL_TEMPLATE_OCR_RESULT *r, int at) {
    // `at` equal to the count is allowed and appends, since nothing then has to move. A full
    // result is left as it is, so the moves below have one free slot to grow into.
    if (at < 0 || at > r->count || r->count >= IL_TOCR_MAX_CHARS) return;
    // A '-' already read at this place is kept, so a date with its separators does not get them
    // twice.
    if (at < r->count && r->code[at][0] == '-') return;
    const size_t n = size_t(r->count - at);
    std::memmove(r->code[at + 1], r->code[at], n * sizeof r->code[0]);
    std::memmove(r->score[at + 1], r->score[at], n * sizeof r->score[0]);
    r->code[at][0] = '-';
    r->code[at][1] = r->code[at][2] = 0;
    r->score[at][0] = r->score[at][1] = r->score[at][2] = 0;
    ++r->count;
}

}  // namespace

// Rewrites the ranked codes in place. Kind 2 takes the first digit as the start of the date and
// repairs what follows it; kind 3 completes one of two fixed words from its first two letters.
// Other kinds leave the result unchanged.
void IL_CorrectFieldText(IL_TEMPLATE_OCR_RESULT *r, int32_t kind) {
    if (!r || r->count <= 0 || r->count > IL_TOCR_MAX_CHARS) return;
    if (kind == 2) {
        int b = 0;
        for (int i = 0; i < r->count; ++i)
            if (IsDigit(r->code[i][0])) {
                b = i;
                break;
            }
        // A position whose best code is no digit takes its second candidate, else its third, if
        // that is one: 'O' before '0' becomes '0' before 'O'. The scores move along, so rank 0 may
        // then score below rank 1.
        for (int i = b + 1; i < r->count; ++i) {
            if (IsDigit(r->code[i][0])) continue;
            if (IsDigit(r->code[i][1])) SwapCandidates(r, i, 0, 1);
            else if (IsDigit(r->code[i][2])) SwapCandidates(r, i, 0, 2);
        }
        // The second position counts the '-' the first call has put in, so the order matters: with
        // b = 0, "12081990" becomes "12-081990" and then "12-08-1990".
        InsertSeparator(r, b + 2);
        InsertSeparator(r, b + 5);
        // Score 0 tells an unmatched '-' from one that was really read. Such an entry just before
        // the date becomes the comma between place and date.
        if (b > 0 && r->code[b - 1][0] == '-' && r->score[b - 1][0] == 0) r->code[b - 1][0] = ',';
    } else if (kind == 3) {
        // Nine entries are required here, the two matched letters plus the seven written. Scores
        // stay those of the replaced codes.
        if (r->count == 9 && r->code[0][0] == 'P' && r->code[1][0] == 'E') {
            const char *w = "REMPUAN";
            for (int i = 0; i < 7; ++i) r->code[2 + i][0] = w[i];
        } else if (r->count >= 2 && r->code[0][0] == 'L' && r->code[1][0] == 'A') {
            const char *w = "KI-LAKI";
            for (int i = 0; i < 7; ++i) r->code[2 + i][0] = w[i];
            // Two letters are enough for this word whatever the length read, so the count is set
            // to its nine characters. IL_TOCR_MAX_CHARS must be at least 9.
            r->count = 9;
        }
    }
}

// Expects a capital letter, a '1' or '2' and eight more digits. Malformed text returns zeros, but
// a remainder of 0 also occurs for good numbers, so callers must look at `valid`.
IL_ID_CHECK IL_CheckIdNumber(const char *text, int32_t length) {
    static const int kLetters[26] = {10, 11, 12, 13, 14, 15, 16, 17, 34, 18, 19, 20, 21,
                                     22, 35, 23, 24, 25, 26, 27, 28, 29, 32, 30, 31, 33};
    IL_ID_CHECK res{0, 0};
    if (!text || length != 10 || text[0] < 'A' || text[0] > 'Z' || (text[1] != '1' && text[1] != '2')) return res;
    for (int i = 1; i < 10; ++i)
        if (!IsDigit(text[i])) return res;
    const int v = kLetters[text[0] - 'A'];
    // The letter's two-digit value weighs 1 and 9, the next eight digits 8 down to 1. For
    // A123456789 the value 10 gives 1, the digits add 120, and 121 leaves remainder 1, so the
    // check digit is 9.
    int s = v / 10 + (v % 10) * 9;
    for (int i = 1; i <= 8; ++i) s += (9 - i) * (text[i] - '0');
    const int e = s % 10;
    res.remainder = e;
    res.valid = text[9] == (e == 0 ? '0' : char('0' + 10 - e));
    return res;
}

// Appends from *counter on, so several calls can fill one result. The running length is kept in
// *counter; result->count is not touched.
int IL_TemplateOCRCleaned(IL_IMAGE line, IL_TEMPLATE_OCR_RESULT *result, int32_t *counter,
                          const IL_TEMPLATE_OCR_PARAM *request) {
    if (!Valid(line) || !result || !counter || !request) return IL_ERR_PARAM;
    if (Type(line) != IL_TYPE_GRAY8) return IL_ERR_PARAM;
    Image copy(CopyOf(line));
    if (!copy) return IL_ERR_FAIL;
    const int W = int(Width(copy.get())), H = int(Height(copy.get()));
    for (int x = 0; x < W; ++x) {
        int n = 0;
        for (int y = 0; y < H; ++y) n += StoredRow(copy.get(), uint32_t(y))[x] == 0;
        // With minSize 3, a column of three ink pixels is blanked and one of four stays.
        if (n > request->minSize) continue;
        for (int y = 0; y < H; ++y) {
            uint8_t &p = StoredRow(copy.get(), uint32_t(y))[x];
            if (p == 0) p = 255;
        }
    }
    std::unique_ptr<IL_TEMPLATE_OCR_RESULT> local(new (std::nothrow) IL_TEMPLATE_OCR_RESULT);
    if (!local) return IL_ERR_FAIL;
    // Zeroed so that the loop and the release below find defined values even if the OCR stops
    // early.
    std::memset(local.get(), 0, sizeof *local);
    const int rc = IL_TemplateOCR(copy.get(), local.get(), request, 0);
    for (int j = 0; j < local->count && *counter >= 0 && *counter < IL_TOCR_MAX_CHARS; ++j) {
        std::memcpy(result->code[*counter], local->code[j], sizeof local->code[j]);
        std::memcpy(result->score[*counter], local->score[j], sizeof local->score[j]);
        ++*counter;
    }
    IL_FreeTemplateOCR(local.get());
    return rc;
}

int IL_DumpComponents(IL_IMAGE line, const char *folder) {
    if (!Valid(line) || !folder) return IL_ERR_PARAM;
    Image work;
    {
        KeepInput keep(line);
        work.reset(line->block->xres > 150 ? Cleared(IL_ResizeByResolution(line, 150, 150, 0, nullptr, nullptr))
                                           : CopyOf(line));
    }
    if (!work) return IL_ERR_MEMORY;
    if (Type(work.get()) != IL_TYPE_GRAY8) {
        IL_IMAGE g = Cleared(IL_Convert(work.get(), IL_TYPE_GRAY8, nullptr, 0, nullptr, nullptr));
        if (!g) return IL_ERR_FAIL;
        work.reset(g);
    }
    for (uint32_t y = 0; y < Height(work.get()); ++y) {
        uint8_t *p = StoredRow(work.get(), y);
        for (uint32_t x = 0; x < Width(work.get()); ++x) p[x] = p[x] > 128 ? 255 : 0;
    }
    ComponentLabels labels;
    if (int rc = labels.Label(work.get())) return rc;
    // Component rectangles start at index 1; entry 0 is not one of them.
    std::vector<IL_RECT> comps(labels.rects + 1, labels.rects + 1 + labels.count);
    std::stable_sort(comps.begin(), comps.end(), [](const IL_RECT &a, const IL_RECT &b) { return a.top < b.top; });
    const int W = int(Width(work.get())), H = int(Height(work.get()));
    for (size_t i = 0; i < comps.size(); ++i) {
        IL_RECT r = comps[i];
        // IL_CopyRect takes right and bottom as exclusive, hence one more, held inside the
        // picture.
        r.right = std::min(W, r.right + 1);
        r.bottom = std::min(H, r.bottom + 1);
        char path[1024];
        const int len = std::snprintf(path, sizeof path, "%s/%04d.bmp", folder, int(i + 1));
        if (len < 0 || size_t(len) >= sizeof path) return IL_ERR_PARAM;  // never a cut name
        Image cut(Cleared(IL_CopyRect(work.get(), &r, 0, nullptr, nullptr)));
        // A failed crop leaves its number unused, so the other files keep the numbers of their
        // order from the top.
        if (!cut) continue;
        uint32_t options[2] = {1, 0};  // one page, no quality value
        IL_Save(path, IL_FORMAT_BMP, options, cut.get(), nullptr, nullptr);
    }
    return IL_OK;
}
