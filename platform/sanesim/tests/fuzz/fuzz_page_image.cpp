// Fuzz target of the page-image readers (PNG, JPEG, PNM chosen by signature).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imageio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sanesim::Raster r;
  std::string err;
  sanesim::ReadImageMemory(std::vector<uint8_t>(data, data + size), r, err);
  return 0;
}
