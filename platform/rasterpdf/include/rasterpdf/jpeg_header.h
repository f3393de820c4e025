// JPEG header reader: walks the marker segments up to the first frame header
// and reports the frame size, the components and the stored density, without
// decoding any image data.
#pragma once

#include <cstdio>

namespace rasterpdf {

struct JpegHeader {
  int width = 0;
  int height = 0;
  int components = 0;
  int precision = 0;
  int frameMarker = 0;        // 0xC0..0xCF of the first frame header
  double dpiX = 0;            // 0: the file states no density
  double dpiY = 0;
  bool adobe = false;         // an Adobe APP14 segment is present
  int jfifUnits = -1;         // JFIF APP0 as stored: -1 none, 0 aspect only, 1 dpi, 2 dots per cm
  int jfifX = 0, jfifY = 0;
  bool Baseline() const { return frameMarker == 0xC0 || frameMarker == 0xC1; }
  // Frame kinds a PDF DCT decoder reads: Huffman-coded baseline, extended
  // and progressive, 8-bit samples.
  bool PdfEmbeddable() const {
    return (frameMarker == 0xC0 || frameMarker == 0xC1 || frameMarker == 0xC2) && precision == 8 &&
           (components == 1 || components == 3 || components == 4) && width > 0 && height > 0;
  }
};

// Reads from the current position of f (the start of the file). Returns false
// when the data is not a JPEG stream or ends before its frame header.
bool ReadJpegHeader(std::FILE* f, JpegHeader& out);
bool ReadJpegHeaderFile(const char* path, JpegHeader& out);

}  // namespace rasterpdf
