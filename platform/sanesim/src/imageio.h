// Image files of the simulated scanner: PNG, JPEG and PNM pages read into a
// Raster, PNG written for test artefacts, JPEG encoded for JPEG transfer.
#ifndef SANESIM_IMAGEIO_H
#define SANESIM_IMAGEIO_H

#include <string>
#include <vector>

#include "scenario.h"

namespace sanesim {

// Reads a PNG, JPEG or PNM (P4/P5/P6) file; 16-bit samples are cut to 8 bits,
// alpha is dropped. False with a message on any failure.
bool ReadImageFile(const std::string& path, Raster& out, std::string& err);
bool ReadImageMemory(const std::vector<uint8_t>& bytes, Raster& out, std::string& err);
bool ReadPngMemory(const std::vector<uint8_t>& bytes, Raster& out, std::string& err);
bool WritePng(const std::string& path, const Raster& img, std::string& err);
bool EncodeJpeg(const Raster& img, int quality, int dpi, std::vector<uint8_t>& out, std::string& err);

}  // namespace sanesim

#endif
