// Raster PDF writer: JPEG page images become the pages of one PDF 1.4 file.
// The operations and their meaning are described in ../../README.md.
#pragma once

#define RASTERPDF_API __attribute__((visibility("default")))

// Progress callback: (pages done, page count, status of the last page, user word).
// Status 0 is success, -1 a page that cannot be used. Returning 0 stops the run.
typedef signed char (*RasterPdfCallback)(unsigned int, unsigned int, int, unsigned int);

// One recognised word of a page, in the page image's pixels (top-left origin, edges inclusive).
struct RasterPdfWord {
  const char* text;  // UTF-8
  int left, top, right, bottom;
};

class RASTERPDF_API Crasterpdf {
 public:
  Crasterpdf();
  ~Crasterpdf();
  Crasterpdf(const Crasterpdf&) = delete;
  Crasterpdf& operator=(const Crasterpdf&) = delete;

  void setCompress(int mode);                 // 0: embed each JPEG as it is; 4: re-encode at the quality
  void originalSize();                        // pages exactly the size of their images
  void setPageMargin(double x, double y);     // points around the image unless originalSize()
  void setCmQuality(int quality);             // 1..100 for mode 4; anything else means 85
  int setFileList(char* list, int count, signed char* progress, RasterPdfCallback cb, unsigned int user);
  void setFont(char* name, int size);
  void textOnPage(long what);                 // 0: no text on the pages
  int newMultiplePage(char* outPath, int count, signed char* progress, RasterPdfCallback cb, unsigned int user);

  // Text layer and security; without them the file is as before.
  void setPageText(int page, const RasterPdfWord* words, int count);  // page from 0, after setFileList
  void setTextMode(int mode);  // 0 image only, 1 image over invisible text, 2 visible text only, 3 image and visible text
  // Standard security handler: method 0 RC4 (key 5..16 bytes), 1 AES-128, 2 AES-256;
  // permissions are the PDF P bits 3..12 the reader may use. 1 when accepted.
  int setSecurity(int method, int keyBytes, const char* ownerPassword, const char* userPassword, unsigned permissions);

 private:
  struct Impl;
  Impl* impl_;
};
