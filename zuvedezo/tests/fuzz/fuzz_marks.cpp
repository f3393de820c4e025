// Fuzz target of the marked-box readers: customer slot 24 with a caller's
// template (anchor, side marks, regions and box counts, percentages) and
// slot 22, on a small page built from the input.
//   bytes 0-3: width, height (1..128 each), kind (gray, colour, bottom-up,
//   version 1.104), region count (-1..7)
//   then 16 bytes of anchor, 48 of side-A and 32 of side-B marks, 20 per region
//   (rectangle, count), 12 of binarize, fill and forced-side values, the rest pixels.
#include <cstring>
#include <vector>

#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    const uint32_t w = 1 + data[0] % 128, h = 1 + data[1] % 128;
    const int type = data[2] & 1 ? IL_TYPE_RGB24 : IL_TYPE_GRAY8;
    const uint32_t flags = IL_FLAG_PAD4 | (data[2] & 2 ? IL_FLAG_BOTTOMUP : 0u);
    IL_VERSION v{1, uint16_t(data[2] & 4 ? 104 : 105), {0, 0, 0, 0}};
    IL_Register(&v);
    const int32_t regionCount = int32_t(data[3] % 9) - 1;
    InputReader r{data + 4, size - 4};
    std::vector<IL_RECT> anchor{r.Rect()}, a{r.Rect(), r.Rect(), r.Rect()}, b{r.Rect(), r.Rect()};
    std::vector<IL_RECT> regions(size_t(regionCount > 0 ? regionCount : 0));
    std::vector<int32_t> counts(regions.size());
    for (size_t i = 0; i < regions.size(); ++i) regions[i] = r.Rect(), counts[i] = r.Int() % 4096;
    IL_CUST_MARK_TEMPLATE ta{24, 1, anchor.data(), nullptr}, tA{24, 3, a.data(), nullptr}, tB{24, 2, b.data(), nullptr};
    IL_CUST_MARK_TEMPLATE tr{24, regionCount, regions.data(), counts.data()};
    IL_CUST_MARK_PARAM param{};
    param.size = sizeof param;
    param.anchor = &ta, param.sideA = &tA, param.sideB = &tB;
    param.templateA = &tr;
    param.templateB = data[2] & 8 ? nullptr : &tr;
    param.binarizePercent = r.Int() % 128, param.fillPercent = r.Int() % 128, param.forceSideA = r.Int() & 1;

    IL_IMAGE img = IL_CreateImage(type, nullptr, w, 0, h, data[2] & 16 ? 75 : 300, 300, flags, 0);
    if (!img) return 0;
    const size_t row = size_t(w) * (type == IL_TYPE_RGB24 ? 3 : 1);
    for (uint32_t y = 0; y < h; ++y)
        for (size_t x = 0; x < row; ++x) IL_Row(img, y)[x] = r.n ? r.p[(y * row + x) % r.n] : 255;

    auto read = reinterpret_cast<IL_CUST_MARK_TEMPLATE_FN>(IL_GetCustFunctionTable()[24]);
    auto release = reinterpret_cast<IL_CUST_FREE_RESULT_ARRAY_FN>(IL_GetCustFunctionTable()[25]);
    IL_CUST_MARK_RESULT *results = nullptr;
    int32_t side = -1;
    if (read(img, &param, &side, &results) == 0 && results)
        for (int32_t i = 0; i < tr.regionCount; ++i)
            for (int32_t k = 0; k < results[i].count; ++k)
                if (results[i].values[k] < -1 || results[i].values[k] > 1) __builtin_trap();
    release(&results, regionCount);

    auto boxes = reinterpret_cast<IL_CUST_MARKED_BOXES_FN>(IL_GetCustFunctionTable()[22]);
    IL_CUST_BOX_PARAM bp{12, int32_t(data[3] >> 4) - 4, int32_t(data[3] & 15) - 4};
    IL_CUST_BOX_RESULT br{};
    if (boxes(img, &bp, &br) == 0)
        for (int32_t i = 0; i < br.boxCount; ++i)
            if (br.boxes[i].left < 0 || br.boxes[i].right >= int32_t(w) || br.boxes[i].bottom >= int32_t(h))
                __builtin_trap();
    reinterpret_cast<IL_CUST_FREE_RESULT_FN>(IL_GetCustFunctionTable()[23])(&br);
    IL_FreeImage(img);
    return 0;
}
