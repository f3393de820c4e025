// libFuzzer target of one reader: the input, behind the format's signature
// when it lacks it, is loaded from memory and its header read.
#include <cstdint>
#include <cstring>
#include <vector>

#include "pixora.h"

#ifndef PXO_FUZZ_SIGNATURE
#error "PXO_FUZZ_SIGNATURE names the signature bytes"
#endif

namespace {
const unsigned char kSignature[] = {PXO_FUZZ_SIGNATURE};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<unsigned char> bytes;
    if (size < sizeof kSignature || std::memcmp(data, kSignature, sizeof kSignature) != 0)
        bytes.assign(kSignature, kSignature + sizeof kSignature);
    bytes.insert(bytes.end(), data, data + size);
    pxo_SetErrMode(1);
    PxoImage *img = pxo_LoadFromMem(bytes.data(), unsigned(bytes.size()));
    pxo_ReleaseImage(&img);
    PxoStreamDesc d{};
    d.kind = 2, d.ptr = bytes.data(), d.length = int(bytes.size());
    PxoImageInfo info{};
    pxo_GetImageInfoFromStream(&d, &info, nullptr, 0);
    PxoParam page{};
    page.id = 10, page.value.i = 1;
    img = pxo_LoadFromStream(&d, &page, 1);
    pxo_ReleaseImage(&img);
    return 0;
}
