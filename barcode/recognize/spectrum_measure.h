/* The spectrum measure of the multi-gamma step: a centred window of at most
 * 160 x 160 pixels, its real two-dimensional Fourier transform and the share
 * of strong frequencies in it.
 *
 *   MultiGammaWindow      the analysis window of an image size
 *   RealSpectrum2D        forward real-to-complex transform, halved along y
 *   StrongFrequencyCount  values above a thousandth of the largest magnitude
 *   WindowStrongRatio     the whole measure of one image
 */
#ifndef BARCODE_RECOGNIZE_SPECTRUM_MEASURE_H
#define BARCODE_RECOGNIZE_SPECTRUM_MEASURE_H

#include <complex>
#include <cstdint>
#include <vector>

#include "zuvedezo.h"

namespace BarcodeRecognizeObject {

struct AnalysisWindow {
    uint32_t x0 = 0, y0 = 0, width = 0, height = 0;
};

AnalysisWindow MultiGammaWindow(uint32_t width, uint32_t height);

/* values: width x height reals, x varying fastest. Returns width x height
 * complex values laid out the same way; only ky in 0..height/2 is written
 * (value kx + width * ky), the rest is zero. Unnormalised forward transform. */
std::vector<std::complex<double>> RealSpectrum2D(const std::vector<double> &values, uint32_t width, uint32_t height);

/* Number of values whose magnitude is above M / 1000, M the largest one. */
uint64_t StrongFrequencyCount(const std::vector<std::complex<double>> &spectrum);

/* Samples the window of an 8-bit gray or 24-bit colour image (the mean of
 * each pixel's bytes) and returns strong count / window size; -1 when the
 * image cannot be measured. */
double WindowStrongRatio(IL_IMAGE image);

}  // namespace BarcodeRecognizeObject

#endif
