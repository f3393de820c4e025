// Fuzz target of the scenario parser (page images and symbols not loaded).
#include <cstddef>
#include <cstdint>
#include <string>

#include "scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sanesim::Scenario sc;
  std::string err;
  sanesim::ParseScenario(std::string(reinterpret_cast<const char*>(data), size), "fuzz.scn", false, sc, err);
  return 0;
}
