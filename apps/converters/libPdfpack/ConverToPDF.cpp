// ConverToPDF: joins the entries' paths with '*' and drives the PDF writer.
#include <cstdlib>
#include <cstring>
#include <cstddef>
#include <memory>

#include "libPdfpack.h"
#include "rasterpdf/rasterpdf.h"

namespace {
// Flattens the caller's record array into one '*'-separated string and hands it, with page and
// compression settings, to a Crasterpdf object that writes the document. Settings come first, then
// setFileList, and only if that succeeds the font, text and page calls. Bad arguments, a failed
// allocation and a thrown exception alike end in a return of 0.
constexpr size_t kPathField = sizeof(tagPDFLib_OBJECT::path2);
}

extern "C" PDFPACK_API signed char ConverToPDF(int count, const tagPDFLib_OBJECT* list, char* outPath, int quality,
                                               signed char* progress, PDFLib_CALLBACK cb, unsigned int user,
                                               char compress) {
  if (count < 0 || (count > 0 && !list) || !outPath) return 0;
  try {
    std::unique_ptr<Crasterpdf> pdf(new Crasterpdf());
    pdf->setCompress(compress == 1 ? 4 : 0);
    pdf->originalSize();
    pdf->setPageMargin(8.0, 8.0);
    pdf->setCmQuality(quality);

    // count x 1025 bytes: each path (at most 1023 characters), a separator or the NUL.
    size_t cap = size_t(count) * (kPathField + 1);
    // With no entries the product is 0, yet the closing NUL still needs its byte.
    if (cap == 0) cap = 1;
    char* joined = static_cast<char*>(std::malloc(cap));
    if (!joined) return 0;
    size_t used = 0;
    bool fits = true;
    for (int i = 0; i < count && fits; ++i) {
      const char* p = list[i].path2;
      size_t len = strnlen(p, kPathField);
      if (len == kPathField) {
        fits = false;  // a field without its terminator
        break;
      }
      std::memcpy(joined + used, p, len);
      used += len;
      // Only between entries: three paths get two separators, and the NUL takes the place of the
      // third.
      if (i + 1 < count) joined[used++] = '*';
    }
    joined[used] = '\0';

    signed char result = 0;
    if (fits && pdf->setFileList(joined, count, progress, cb, user)) {
      pdf->setFont(const_cast<char*>("Times-Roman"), 20);
      pdf->textOnPage(0);
      result = pdf->newMultiplePage(outPath, count, progress, cb, user) ? 1 : 0;
    }
    std::free(joined);
    return result;
  } catch (...) {
    return 0;
  }
}
