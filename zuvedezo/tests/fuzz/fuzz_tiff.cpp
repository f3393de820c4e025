// Fuzz target of the TIFF reader.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return FuzzRead(data, size, IL_FORMAT_TIFF); }
