// libpixora beside Leptonica on an A4 300-dpi colour page (2480 x 3508):
// resize to 200 dpi (bilinear and bicubic), grey and Lab conversion, a
// 3-degree rotation and a half-and-half blend.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <cmath>

#include "pixora.h"

namespace {

// The reduced size is two thirds of the page, rounded: 1653.3 becomes 1653 and 2338.7 becomes
// 2339.
constexpr int kW = 2480, kH = 3508, kW200 = 1653, kH200 = 2339;
constexpr double kDeg = 3.14159265358979323846 / 180.0;

// A page-like picture: soft colour gradients with dark text-like strokes.
PxoImage *Page(int seed) {
    PxoImage *img = pxo_CreateImage(kW, kH, 3);
    for (int y = 0; y < kH; ++y) {
        // Rows start widthStep bytes apart, which may be more than three bytes per pixel, so each
        // row's address is computed afresh.
        unsigned char *p = img->data + size_t(y) * img->widthStep;
        for (int x = 0; x < kW; ++x, p += 3) {
            // The seed shifts the strokes sideways so that the two pages differ: in the top row,
            // seed 0 puts ink at x = 0 to 6 and seed 2 at x = 21 to 27.
            const bool ink = ((x / 7 + y / 31 + seed) % 5 == 0) && (y % 31 < 20);
            // The paper values stay within a byte: at most 249 in the first two channels, and 199
            // to 230 in the third.
            p[0] = (unsigned char)(ink ? 20 : 200 + (x * 50) / kW);
            p[1] = (unsigned char)(ink ? 30 : 180 + (y * 70) / kH);
            p[2] = (unsigned char)(ink ? 40 : 230 - ((x + y + seed) & 31));
        }
    }
    return img;
}

// The picture stores blue first, so the bytes are taken in reverse for composeRGBPixel. Leptonica
// counts its row stride in 32-bit words, whereas widthStep is in bytes.
PIX *ToPix(const PxoImage *img) {
    PIX *pix = pixCreate(img->width, img->height, 32);
    for (int y = 0; y < img->height; ++y) {
        const unsigned char *s = img->data + size_t(y) * img->widthStep;
        l_uint32 *line = pixGetData(pix) + size_t(y) * pixGetWpl(pix);
        for (int x = 0; x < img->width; ++x) composeRGBPixel(s[3 * x + 2], s[3 * x + 1], s[3 * x], line + x);
    }
    return pix;
}

// a and b must stay declared above pa and pb, which are converted from them. The constructor's
// body runs after these initialisers, so the error mode is set once the pages exist.
struct Pages {
    PxoImage *a = Page(0), *b = Page(2);
    PIX *pa = ToPix(a), *pb = ToPix(b);
    Pages() { pxo_SetErrMode(1); }
};

Pages &P() {
    static Pages p;
    return p;
}

void PxoResize(benchmark::State &st, int method) {
    // One destination serves every round, so allocation is not timed here. The Leptonica calls
    // return a new picture each round, and their figures include creating and destroying it.
    PxoImage *d = pxo_CreateImage(kW200, kH200, 3);
    for (auto _ : st) pxo_Resize(P().a, d, method);
    pxo_ReleaseImage(&d);
}
void BM_Pxo_Resize_Bilinear(benchmark::State &st) { PxoResize(st, 1); }
void BM_Pxo_Resize_Bicubic(benchmark::State &st) { PxoResize(st, 2); }
void BM_Lept_pixScale(benchmark::State &st) {
    for (auto _ : st) {
        // Both factors are about 0.667. Below 0.7 pixScale works by area mapping with light
        // sharpening, not by interpolation.
        PIX *out = pixScale(P().pa, float(kW200) / kW, float(kH200) / kH);
        pixDestroy(&out);
    }
}

void BM_Pxo_ConvertColor_Gray(benchmark::State &st) {
    PxoImage *d = pxo_CreateImage(kW, kH, 1);
    for (auto _ : st) pxo_ConvertColor(P().a, d, 6);
    pxo_ReleaseImage(&d);
}
void BM_Lept_pixConvertRGBToLuminance(benchmark::State &st) {
    for (auto _ : st) {
        PIX *out = pixConvertRGBToLuminance(P().pa);
        pixDestroy(&out);
    }
}

void BM_Pxo_ConvertColor_Lab(benchmark::State &st) {
    PxoImage *d = pxo_CreateImage(kW, kH, 3);
    for (auto _ : st) pxo_ConvertColor(P().a, d, 18);
    pxo_ReleaseImage(&d);
}
void BM_Lept_pixConvertRGBToLAB(benchmark::State &st) {
    for (auto _ : st) {
        // The result holds three planes of 32-bit floats, about 104 MB for this page, against
        // about 26 MB in the three-channel destination used for libpixora.
        FPIXA *out = pixConvertRGBToLAB(P().pa);
        fpixaDestroy(&out);
    }
}

void BM_Pxo_Rotate3(benchmark::State &st) {
    PxoImage *d = pxo_CreateImage(kW, kH, 3);
    // The destination has the source's size, so corners turned outside it are lost, and uncovered
    // areas are filled with white.
    for (auto _ : st) pxo_Rotate(P().a, d, 0xFFFFFF, 3.0);
    pxo_ReleaseImage(&d);
}
void BM_Lept_pixRotate3(benchmark::State &st) {
    for (auto _ : st) {
        // Leptonica takes the angle in radians, here about 0.0524. Zero for width and height keeps
        // the original size, to match the libpixora run.
        PIX *out = pixRotate(P().pa, float(3.0 * kDeg), L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, 0, 0);
        pixDestroy(&out);
    }
}

void BM_Pxo_AlphaBlend(benchmark::State &st) {
    // The blend writes into a clone, so page b stays as built. The clone is not restored between
    // rounds: each one blends over the previous result.
    PxoImage *d = pxo_CloneImage(P().b);
    for (auto _ : st) pxo_AlphaBlend(P().a, 0, 0, kW, kH, d, 0, 0, 128);
    pxo_ReleaseImage(&d);
}
void BM_Lept_pixBlend(benchmark::State &st) {
    for (auto _ : st) {
        PIX *out = pixBlend(P().pa, P().pb, 0, 0, 0.5f);
        pixDestroy(&out);
    }
}

// The pages are made before any timing starts.
const bool kPagesReady = (P(), true);

}  // namespace

// Benchmarks run in the order registered, which puts each libpixora figure next to its Leptonica
// counterpart in the report.
BENCHMARK(BM_Pxo_Resize_Bilinear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pxo_Resize_Bicubic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lept_pixScale)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pxo_ConvertColor_Gray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lept_pixConvertRGBToLuminance)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pxo_ConvertColor_Lab)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lept_pixConvertRGBToLAB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pxo_Rotate3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lept_pixRotate3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pxo_AlphaBlend)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lept_pixBlend)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
