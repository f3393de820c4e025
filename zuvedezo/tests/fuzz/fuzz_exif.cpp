// Fuzz target of the metadata document -> EXIF segment writer.
#include <string>

#include "zuvedezo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    for (int little : {0, 1}) {
        uint8_t *seg = nullptr;
        uint32_t len = 0;
        if (IL_WriteMetadataSegment(text.c_str(), &seg, &len, little) == 1) IL_Free(seg);
    }
    return 0;
}
