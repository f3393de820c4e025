// Fuzz target of the mark-parameter record of the anchor and side search: the
// templates (present or not, any count, any rectangles), forceSideA and a
// shift, on a small two-level page built from the input.
//   bytes 0-3: width, height (1..96 each), presence bits of the three
//   templates, forceSideA; then per template a count byte (0..4) and 16 bytes
//   per rectangle; 8 bytes of shift; the rest pixels (below 128: ink).
#include <cstring>
#include <vector>

#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    RegisterOnce();
    const uint32_t w = 1 + data[0] % 96, h = 1 + data[1] % 96;
    InputReader r{data + 4, size - 4};
    // Each template's array holds exactly its count: the record never lies here.
    std::vector<IL_RECT> rects[3];
    IL_CUST_MARK_TEMPLATE t[3] = {};
    for (int k = 0; k < 3; ++k) {
        const int n = r.Byte() % 5;
        for (int i = 0; i < n; ++i) rects[k].push_back({r.Int(), r.Int(), r.Int(), r.Int()});
        t[k] = {24, n, rects[k].empty() ? nullptr : rects[k].data(), nullptr};
    }
    IL_CUST_MARK_PARAM param{};
    param.size = sizeof param;
    param.anchor = data[2] & 1 ? &t[0] : nullptr;
    param.sideB = data[2] & 2 ? &t[1] : nullptr;
    param.sideA = data[2] & 4 ? &t[2] : nullptr;
    param.forceSideA = data[3] & 1;
    const IL_POINT32 shift{r.Int(), r.Int()};
    IL_IMAGE img = IL_CreateImage(IL_TYPE_GRAY8, nullptr, w, 0, h, 300, 300, IL_FLAG_PAD4, 0);
    if (!img) return 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) IL_Row(img, y)[x] = r.n && r.p[(y * w + x) % r.n] < 128 ? 0 : 255;
    IL_POINT32 off{};
    int32_t side = -1, found = -1;
    if (IL_FindAnchorOffset(img, &param, &off, &side) == 0 && side != 0 && side != 1) __builtin_trap();
    side = -1;
    if (IL_CheckSquareMarks(img, shift, &param, &side) == 0 && side != 0 && side != 1) __builtin_trap();
    for (const IL_RECT &m : rects[1])
        if (IL_FindSquareMark(img, shift, m, &found) == 0 && found != 0 && found != 1) __builtin_trap();
    IL_FreeImage(img);
    return 0;
}
