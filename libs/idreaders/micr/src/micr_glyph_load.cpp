// The built-in template table.
#include "micr_glyph_text.h"
#include "micr_reader.h"

namespace micr {

static_assert(sizeof(kGlyphText1) - 1 == 7752 && sizeof(kGlyphText2) - 1 == 6648, "template text pieces");

void loadGlyphs(MicrReader& r) { loadGlyphs(r, std::string(kGlyphText1) + kGlyphText2); }

}  // namespace micr
