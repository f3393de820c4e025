/* Deskew and crop of a page with its fallbacks, and the writing test that
 * stands between a blank verdict and the removal of a page.
 *
 *   qss_deskew_page          record, then the backing map, then the content deskew
 *   qss_turn_by_content      the page turned level by its text rows
 *   qss_page_holds_writing   words, lines and signatures on a page judged blank */
#include "batch/page_deskew.h"

#include <string.h>

#include "qss_internal.h"
#include "zuvedezo/il_deskew_map.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

void fill_record(const QssDeskewSettings &s, IL_DESKEW_PARAM &d, IL_BACKGROUND &bg) {
    memset(&d, 0, sizeof d);
    d.pBackground = &bg;
    IL_InitAutoDeskewParam(&d);
    d.bDeskew = (s.swcrop == 1) ? (s.swdeskew != 0 ? 1 : 0) : 1;
    d.nMarginH = d.nMarginV = s.deskewbycontent == 1 ? 30 : s.paper_check ? 0 : 12;
    if (s.swdeskew == 2) {
        d.nMarginH = 15;
        d.nMarginV = 30;
        d.bFast = 1;
    }
    d.nCropMethod = 2;
    d.dMaxAngle = 30.0;
    d.bErodeSearch = 1;
    uint8_t fill = s.camera ? 0 : 255;
    d.byFillColor[0] = d.byFillColor[1] = d.byFillColor[2] = fill;
    d.bUseFillColor = 1;
    for (int k = 0; k < 3; ++k) bg.ranges[0].high[k] = 50;
}

}  // namespace

int qss_turn_by_content(IL_IMAGE page, uint64_t fill, IL_IMAGE *out, int32_t *angle) {
    *out = nullptr;
    *angle = 0;
    int rc = IL_Content_DeskewEX(page, angle);
    if (rc != IL_OK) {
        QSS_LOG("IL_Content_DeskewEX Error!! ilResult:%d\n", rc);
        return rc;
    }
    if (*angle == 0) {
        QSS_LOG("IL_Content_DeskewEX get Angel = 0!! ilResult:%d\n", rc);
        return IL_ERR_NOT_FOUND;
    }
    QSS_LOG("IL_Content_DeskewEX OK!!  Angel = %d, ilResult:%d\n", *angle, rc);
    /* The rows are measured as stored: on top-down rows the angle is the turn
     * that levels them (IL_Rotate, clockwise positive), on bottom-up rows its
     * negative. */
    const int turn = (page->flags & IL_FLAG_BOTTOMUP) ? -*angle : *angle;
    *out = IL_Rotate(page, fill, 0, nullptr, nullptr, double(turn));
    if (!*out) return IL_ERR_FAIL;
    QSS_LOG("Content_DeskewEX IL_Rotate with Angel = %d OK!!\n", turn);
    return IL_OK;
}

int qss_deskew_page(IL_IMAGE page, const QssDeskewSettings &s, IL_IMAGE *out, double *angle, int *found) {
    IL_BACKGROUND bg;
    IL_DESKEW_PARAM d;
    fill_record(s, d, bg);
    double a = 0;
    *out = nullptr;
    if (found) *found = kPageNotFound;
    /* Where the backing is not what the record says (gray, blue), the
     * library compares with the backing it sees around the page. */
    bool by_map = false;
    int rc = zdeskew::DeskewOrMap(page, out, &d, &a, &by_map);
    int how = by_map ? kPageByBackingMap : kPageByRecord;
    if (rc == IL_ERR_NOT_FOUND) {
        if (*out) IL_FreeImage(*out);
        *out = nullptr;
        a = 0;
        /* No page edge at all (paper filling the scan window): the text
         * rows say how far it is turned. */
        int32_t by_text = 0;
        if (qss_turn_by_content(page, s.camera ? 0 : 0xFFFFFF, out, &by_text) == IL_OK && *out) {
            rc = IL_OK;
            a = by_text;
            how = kPageByContent;
        }
    }
    if (rc != IL_OK || !*out) {
        if (*out) IL_FreeImage(*out);
        *out = nullptr;
        return rc != IL_OK ? rc : IL_ERR_FAIL;
    }
    if (angle) *angle = a;
    if (found) *found = how;
    return IL_OK;
}

namespace {

struct Mark {
    IL_RECT r;
    int count;
};

}  // namespace

/* At 150 dpi, ink is what lies 60 levels below the paper: noise, dust and
 * show-through stay above that. Writing is a row of three letter-sized
 * marks, or a long thin stroke; a streak is tall and narrow and a punch hole
 * round and full, neither counts. */
bool qss_page_holds_writing(IL_IMAGE page) {
    if (!page || !page->block || !page->block->xres) return false;
    IL_IMAGE small = nullptr;
    if (page->block->xres > 150) {
        small = IL_ResizeByResolution(page, 150, 150, 0, nullptr, nullptr);
    } else {
        small = IL_CopyRect(page, nullptr, 0, nullptr, nullptr);
    }
    if (!small) return true; /* in doubt the page stays */
    IL_IMAGE gray = nullptr;
    if (small->block->type == IL_TYPE_GRAY8) {
        gray = small;
        small = nullptr;
    } else if (IL_ConvertToGray(small, &gray, 3) != 0 || !gray) {
        IL_FreeImage(small);
        return true;
    }
    if (small) IL_FreeImage(small);
    const uint32_t w = gray->block->width, h = gray->block->height;
    const double mm = gray->block->xres / 25.4;
    uint64_t hist[256] = {0};
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t *row = IL_Row(gray, y);
        for (uint32_t x = 0; x < w; ++x) ++hist[row[x]];
    }
    uint64_t acc = 0;
    int paper = 0;
    while (paper < 255 && (acc += hist[paper]) * 2 < uint64_t(w) * h) ++paper;
    const int ink = paper - 60;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t *row = IL_Row(gray, y);
        for (uint32_t x = 0; x < w; ++x) row[x] = row[x] < ink ? 0 : 255;
    }
    uint32_t *labels = nullptr;
    IL_RECT *rects = nullptr;
    int32_t *counts = nullptr, n = 0;
    if (ink <= 0 || IL_LabelConnectedComponents(gray, &labels, &rects, &counts, &n) != 0) {
        IL_FreeImage(gray);
        return ink > 0;
    }
    std::vector<Mark> letters;
    bool stroke = false;
    for (int32_t i = 1; i <= n; ++i) {  /* 0 is the paper around the marks */
        const IL_RECT &r = rects[i];
        const double bw = (r.right - r.left + 1) / mm, bh = (r.bottom - r.top + 1) / mm;
        if (counts[i] <= 3 || bw * bh > w * h / (mm * mm) / 4) continue;
        const double fill = counts[i] / ((bw * mm) * (bh * mm));
        if (bh >= 30 && bw <= 2) continue;                                    /* streak */
        if (bw >= 10 && bh >= 1 && bh <= 40 && fill < 0.35) stroke = true;  /* signature */
        if (bh >= 1.0 && bh <= 8 && bw <= 10) letters.push_back({r, counts[i]});
    }
    IL_FreeComponentLabels(&labels, &rects, &counts);
    IL_FreeImage(gray);
    if (stroke) return true;
    /* Letters in a row: centres within 1.5 mm, gaps of at most 3 mm, a short
     * word ("VOID" in 7 points) at least. */
    std::sort(letters.begin(), letters.end(), [](const Mark &a, const Mark &b) { return a.r.left < b.r.left; });
    for (size_t i = 0; i < letters.size(); ++i) {
        const double cy = (letters[i].r.top + letters[i].r.bottom) / 2.0;
        int in_row = 1;
        int right = letters[i].r.right;
        for (size_t j = i + 1; j < letters.size() && letters[j].r.left - right <= 3 * mm; ++j) {
            const double cj = (letters[j].r.top + letters[j].r.bottom) / 2.0;
            if (std::fabs(cj - cy) > 1.5 * mm) continue;
            ++in_row;
            right = std::max(right, letters[j].r.right);
        }
        if (in_row >= 3 && (right - letters[i].r.left) >= 2.5 * mm) return true;
    }
    return false;
}
