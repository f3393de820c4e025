/* Glyph templates compiled into the reader.
 *
 *   loadGlyphs  joins the two generated template texts and loads them
 */
#include <cstring>

#include "mrz_glyph_text.h"
#include "mrz_reader.h"

namespace mrz {

void loadGlyphs(MrzReader& r) {
    static_assert(sizeof(kMrzGlyphTextA) - 1 == 7752 && sizeof(kMrzGlyphTextB) - 1 == 7848,
                  "template texts of 7752 and 7848 cells");
    char text[15600];
    std::memcpy(text, kMrzGlyphTextA, 7752);
    std::memcpy(text + 7752, kMrzGlyphTextB, 7848);
    loadGlyphsFrom(r, text);
}

}  // namespace mrz
