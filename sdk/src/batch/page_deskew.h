/* Deskew and crop of one page, and the doubt test that keeps a page with
 * writing from being removed as blank. */
#ifndef QSS_PAGE_DESKEW_H
#define QSS_PAGE_DESKEW_H

#include "zuvedezo.h"

struct QssDeskewSettings {
    int swdeskew = 1;
    int swcrop = 0;
    int deskewbycontent = 0;
    bool camera = false;
    bool paper_check = false; /* the terminal's paper-width strip: no edge margins */
};

/* How the page was found. */
enum QssPageFound { kPageNotFound = 0, kPageByRecord = 1, kPageByBackingMap = 2, kPageByContent = 3 };

/* The settings' record first; where it finds no page edge the library's own
 * backing estimate; then the content deskew. 0 with *out set, or the last
 * failure code with *out null. `angle` and `found` may be null. */
int qss_deskew_page(IL_IMAGE page, const QssDeskewSettings &s, IL_IMAGE *out, double *angle, int *found);

/* IL_Content_DeskewEX, then IL_Rotate by its angle with `fill`: 0 with the
 * turned page in *out; IL_ERR_NOT_FOUND for a level page (no image), or the
 * failing code. */
int qss_turn_by_content(IL_IMAGE page, uint64_t fill, IL_IMAGE *out, int32_t *angle);

/* True when the page holds a word, a line of text or a signature: marks of
 * ink (not noise, specks, fibres, streaks or faint show-through). */
bool qss_page_holds_writing(IL_IMAGE page);

#endif
