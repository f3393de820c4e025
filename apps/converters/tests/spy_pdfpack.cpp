// Test stand-in for libPdfpack: writes the call it receives to $PDFPACK_SPY_OUT
// and returns $PDFPACK_SPY_RET (default 1).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libPdfpack.h"

// Turns the call it receives into text: one line for the scalar arguments, then one line for each
// list entry in list order, so a test can compare a whole call as one string. Pointers are written
// only as 0 or 1, which keeps the text the same from run to run.
extern "C" PDFPACK_API signed char ConverToPDF(int count, const tagPDFLib_OBJECT* list, char* outPath, int quality,
                                               signed char* progress, PDFLib_CALLBACK cb, unsigned int user,
                                               char compress) {
  const char* out = std::getenv("PDFPACK_SPY_OUT");
  if (std::FILE* f = out ? std::fopen(out, "w") : nullptr) {
    std::fprintf(f, "count=%d out=%s quality=%d compress=%d progress=%d cb=%d user=%u\n", count, outPath, quality,
                 int(compress), progress != nullptr, cb != nullptr, user);
    for (int i = 0; i < count; ++i) {
      const tagPDFLib_OBJECT& e = list[i];
      // OR-ing the four bytes makes pad non-zero when at least one of them is set.
      unsigned pad = e.pad[0] | e.pad[1] | e.pad[2] | e.pad[3];
      std::fprintf(f, "type=%d path=%s path2=%s pad=%u reserved=%llu\n", e.type, e.path, e.path2, pad,
                   (unsigned long long)e.reserved);
    }
    std::fclose(f);
  }
  const char* ret = std::getenv("PDFPACK_SPY_RET");
  return static_cast<signed char>(ret ? std::atoi(ret) : 1);
}
