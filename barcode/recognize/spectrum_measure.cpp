/* The spectrum measure of the multi-gamma step over FFTW.
 *
 *   MultiGammaWindow, RealSpectrum2D, StrongFrequencyCount, WindowStrongRatio
 */
#include "spectrum_measure.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace BarcodeRecognizeObject {

namespace {

/* FFTW's planner is one process-wide object shared by every copy of this
 * code in the process: make it thread-safe once, before the first plan. */
void PlannerThreadSafe() {
    static std::once_flag once;
    std::call_once(once, [] { fftw_make_planner_thread_safe(); });
}

}  // namespace

// An image with a shorter side of 160 or more gets a square of half that side, at most 160: 1000 x
// 200 gives 100 x 100 at (450, 50). A smaller one keeps each side up to 160: 100 x 400 gives 100 x
// 160 at (0, 120). The window never exceeds the image, so the unsigned offsets cannot wrap.
AnalysisWindow MultiGammaWindow(uint32_t width, uint32_t height) {
    AnalysisWindow w;
    const uint32_t m = std::min(width, height);
    if (m > 159) {
        w.width = w.height = std::min(m / 2, 160u);
    } else {
        w.width = std::min(width, 160u);
        w.height = std::min(height, 160u);
    }
    w.x0 = (width - w.width) / 2;
    w.y0 = (height - w.height) / 2;
    return w;
}

std::vector<std::complex<double>> RealSpectrum2D(const std::vector<double> &values, uint32_t width, uint32_t height) {
    // Every early return hands back this zeroed array, which StrongFrequencyCount counts as 0.
    std::vector<std::complex<double>> out(size_t(width) * height);
    if (width == 0 || height == 0 || values.size() < out.size()) return out;
    PlannerThreadSafe();
    // FFTW takes a non-const input pointer, so it gets a private copy cut to width * height
    // values.
    std::vector<double> in(values.begin(), values.begin() + out.size());
    /* The last dimension given is the halved one: y, stride one row. */
    fftw_iodim dims[2];
    // For 4 x 6 values the rows are 4 apart on both sides, and ky 0 to 3 is written: 16 of the 24
    // values.
    dims[0].n = int(width), dims[0].is = 1, dims[0].os = 1;
    dims[1].n = int(height), dims[1].is = int(width), dims[1].os = int(width);
    // FFTW_ESTIMATE plans without overwriting the arrays, so the input may be filled beforehand.
    // std::complex<double> has the layout of fftw_complex.
    fftw_plan plan = fftw_plan_guru_dft_r2c(2, dims, 0, nullptr, in.data(),
                                            reinterpret_cast<fftw_complex *>(out.data()), FFTW_ESTIMATE);
    if (!plan) return out;
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    return out;
}

// The comparison is strict: magnitudes 5000, 6, 5 and 0 give a limit of 5 and a count of 2. An
// all-zero spectrum counts 0.
uint64_t StrongFrequencyCount(const std::vector<std::complex<double>> &spectrum) {
    double top = 0;
    for (const auto &c : spectrum) top = std::max(top, std::abs(c));
    const double limit = top / 1000.0;
    uint64_t n = 0;
    for (const auto &c : spectrum)
        if (std::abs(c) > limit) ++n;
    return n;
}

// Only about half the spectrum is filled while the divisor is the full window, so a 160 x 160
// window gives at most 81 / 160, about 0.506.
double WindowStrongRatio(IL_IMAGE image) {
    if (!image || !image->block) return -1;
    const IL_IMAGE_BLOCK *b = image->block;
    const int c = IL_ChannelCount(image);
    if ((c != 1 && c != 3) || b->width == 0 || b->height == 0) return -1;
    const AnalysisWindow w = MultiGammaWindow(b->width, b->height);
    std::vector<double> values(size_t(w.width) * w.height);
    for (uint32_t y = 0; y < w.height; ++y) {
        const uint8_t *row = b->rows + size_t(w.y0 + y) * b->stride + size_t(w.x0) * c;
        for (uint32_t x = 0; x < w.width; ++x) {
            double s = 0;
            for (int k = 0; k < c; ++k) s += row[size_t(x) * c + k];
            values[x + size_t(w.width) * y] = s / c;
        }
    }
    const uint64_t n = StrongFrequencyCount(RealSpectrum2D(values, w.width, w.height));
    return double(n) / (double(w.width) * double(w.height));
}

}  // namespace BarcodeRecognizeObject
