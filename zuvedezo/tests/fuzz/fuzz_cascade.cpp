// Fuzz target of the cascade loader: the input is the cascade file, run once
// over a small image holding an edge and a diagonal so loaded models evaluate.
#include <cstdlib>

#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    MemFile file(data, size);
    if (!file.ok()) return 0;
    static IL_IMAGE image = [] {
        IL_IMAGE img = IL_CreateImage(IL_TYPE_GRAY8, nullptr, 48, 0, 40, 200, 200, 0, 0);
        for (uint32_t y = 0; y < 40; ++y)
            for (uint32_t x = 0; x < 48; ++x) IL_Row(img, y)[x] = (y >= 20) != (x > y) ? 220 : 30;
        return img;
    }();
    IL_OBJDETECT_PARAM p{};
    p.uiSize = 48;
    p.pszCascadeFile = file.path();
    p.fScaleFactor = 1.5f;
    p.iMinNeighbors = int(size % 3);
    if (IL_DetectObjects(image, &p) == 0) std::free(p.pRects);
    return 0;
}
