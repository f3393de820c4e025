/* Reading the neural engine's flat result buffer into the result records. */
#ifndef OCR_NN_READER_H
#define OCR_NN_READER_H

#include "zeqocr/ZEQOCR.h"

namespace rozazova {
class Result;
}

namespace zeqocr {

struct NNReadSettings {
    int wordSwitch = -2;  /* -1 or more: words */
    int charSwitch = 0;   /* -1 or more: characters; 0 or more caps the alternatives */
    bool lines = true;
    bool newlines = false; /* "\n" between the lines of a paragraph, else U+2028 */
    int x = 0, y = 0;      /* added to every coordinate */
};

/* One block per entry of blockEnds. 0, 1 (buffer refused or inconsistent),
 * 2 (no result) or 3; the caller frees what was filled. */
int NNReadPage(rozazova::Result *result, ZEQOCR_PAGE &page, const NNReadSettings &settings);
/* Everything into one block, lines always cut by U+2028; the block's box is
 * the caller's. */
int NNReadBlock(rozazova::Result *result, ZEQOCR_BLOCK &block, const NNReadSettings &settings);

}  // namespace zeqocr

#endif
