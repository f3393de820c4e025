// Fuzz target of the customer operations that take caller geometry: the
// rectangle of the crop-paste (customer slot 26) and the projection bands of
// the field-pair locator, on a small page built from the input.
//   bytes 0-3: width, height (1..64 each), kind (gray, colour, bottom-up), band count
//   then 16 bytes of rectangle, 8 of c and d, 20 per band, the rest pixels.
#include <cstring>
#include <vector>

#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    RegisterOnce();
    const uint32_t w = 1 + data[0] % 64, h = 1 + data[1] % 64;
    const int type = data[2] & 1 ? IL_TYPE_RGB24 : IL_TYPE_GRAY8;
    const uint32_t flags = IL_FLAG_PAD4 | (data[2] & 2 ? IL_FLAG_BOTTOMUP : 0u);
    const int32_t nb = data[3] % 9;
    InputReader r{data + 4, size - 4};
    const IL_RECT rect{r.Int(), r.Int(), r.Int(), r.Int()};
    const int32_t c = r.Int() % 100000, d = r.Int() % 100000;
    std::vector<IL_PROJECT_INFO> bands(static_cast<size_t>(nb));
    for (IL_PROJECT_INFO &b : bands) b = {r.Int(), {r.Int(), r.Int(), r.Int(), r.Int()}};
    IL_IMAGE img = IL_CreateImage(type, nullptr, w, 0, h, 200, 200, flags, 0);
    if (!img) return 0;
    const size_t row = size_t(w) * (type == IL_TYPE_RGB24 ? 3 : 1);
    for (uint32_t y = 0; y < h; ++y)
        for (size_t x = 0; x < row; ++x) IL_Row(img, y)[x] = r.n ? r.p[(y * row + x) % r.n] : 255;

    auto crop_paste = reinterpret_cast<IL_CUST_CROP_PASTE_FN>(IL_GetCustFunctionTable()[26]);
    IL_IMAGE out = nullptr;
    if (crop_paste(img, rect, &out) == 0 && !out) __builtin_trap();
    IL_FreeImage(out);

    IL_IMAGE gray = img;
    if (type != IL_TYPE_GRAY8 && IL_ConvertToGray(img, &gray, 3) != 0) gray = nullptr;
    if (gray) {
        IL_CUST_FIELDPAIR_RESULT pair{};
        const uint64_t lt = uint64_t(uint32_t(rect.left)) | uint64_t(uint32_t(rect.top)) << 32;
        const uint64_t rb = uint64_t(uint32_t(rect.right)) | uint64_t(uint32_t(rect.bottom)) << 32;
        IL_FieldsFromBands(gray, lt, rb, c, d, nb ? bands.data() : nullptr, 0.5 + (data[3] >> 4) / 8.0, nb, &pair);
        if (gray != img) IL_FreeImage(gray);
    }
    IL_FreeImage(img);
    return 0;
}
