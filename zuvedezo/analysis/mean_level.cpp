/* Mean level of an image or of one of its rectangles.
 *
 *   IL_MeanLevel   mean 8-bit level, colour reduced to gray first
 */
#include "processing/proc_internal.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_page.h"

using namespace zproc;

IL_API double IL_MeanLevel(IL_IMAGE image, int32_t channel, const IL_RECT *rect) {
    if (!Valid(image)) return 128.0;
    KeepInput keep(image);
    Image part;
    IL_IMAGE src = image;
    if (rect) {
        part.reset(Cleared(IL_CopyRect(image, rect, 0, nullptr, nullptr)));
        if (!part) return 128.0;
        src = part.get();
    }
    Image gray;
    if (Type(src) != IL_TYPE_GRAY8) {
        IL_IMAGE g = nullptr;
        if (IL_ConvertToGray(src, &g, channel) != IL_OK || !g) return -32767.0;
        gray.reset(g);
        src = g;
    }
    const uint32_t w = Width(src), h = Height(src);
    if (uint64_t(w) * h == 0) return 128.0;
    uint64_t sum = 128;
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t *p = StoredRow(src, y);
        for (uint32_t x = 0; x < w; ++x) sum += p[x];
    }
    return double(sum) / (double(w) * double(h));
}
