// Loading and saving an A4 300-dpi page (2480 x 3508) through libpixora and
// through the codec libraries called directly: JPEG quality 85, PNG, TIFF
// LZW colour and Group 4 bilevel. Files live in /dev/shm.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "pixora.h"

namespace {

// The direct writers and TiffLoad take the page size from these constants and not from the
// picture, so every picture given to them must have exactly this size.
constexpr int kW = 2480, kH = 3508;

PxoImage *Page(int channels) {
    PxoImage *img = pxo_CreateImage(kW, kH, channels);
    for (int y = 0; y < kH; ++y) {
        unsigned char *p = img->data + size_t(y) * img->widthStep;
        for (int x = 0; x < kW; ++x, p += channels) {
            const bool ink = ((x / 7 + y / 31) % 5 == 0) && (y % 31 < 20);
            // One channel gets pure 0 or 255, so nothing is lost when it is stored as one bit.
            // With three, ink is 20, 30, 40 and paper runs from 200 to 231: at x = 10, y = 3 the
            // channels are 210, 213 and 216.
            for (int k = 0; k < channels; ++k)
                p[k] = channels == 1 ? (ink ? 0 : 255) : (unsigned char)(ink ? 20 + 10 * k : 200 + ((x + k * y) & 31));
        }
    }
    // Resolution and quality are stored in the picture itself; they equal the values that JpegSave
    // sets by hand, which keeps the two JPEG files comparable.
    pxo_SetDpi(img, 300, 300);
    pxo_SetJpegQuality(img, 85);
    return img;
}

// Drawn at the first call and shared from then on, so the colour benchmarks work on the same
// pixels. The const return keeps them from changing it.
const PxoImage *Colour() {
    static PxoImage *img = Page(3);
    return img;
}
const PxoImage *Bilevel() {
    static PxoImage *img = Page(1);
    return img;
}

// Files from libpixora start with p and those from the direct codecs with d, so neither side reads
// what the other wrote. On Linux /dev/shm is held in memory, which keeps disk speed out of the
// figures.
std::string ShmPath(const char *name) { return std::string("/dev/shm/bench_pixora_") + name; }

// Converts n pixels between libpixora's blue-first order and the red-first order used with the
// codecs; the same swap serves both ways. The buffers must not be the same one: the first byte
// would be overwritten before it is copied to the third.
void Swap(const unsigned char *in, unsigned char *out, int n) {
    for (int i = 0; i < n; ++i) out[3 * i] = in[3 * i + 2], out[3 * i + 1] = in[3 * i + 1], out[3 * i + 2] = in[3 * i];
}

// ---- libpixora
void PxoSave(benchmark::State &state, const PxoImage *img, const char *name, int c) {
    const std::string p = ShmPath(name);
    for (auto _ : state) benchmark::DoNotOptimize(pxo_SaveImage2(p.c_str(), img, c, -1));
}
void PxoLoad(benchmark::State &state, const PxoImage *img, const char *name, int c) {
    const std::string p = ShmPath(name);
    // The file is written once before the loop, so only loading and releasing are timed.
    pxo_SaveImage2(p.c_str(), img, c, -1);
    for (auto _ : state) {
        PxoImage *back = pxo_LoadImage(p.c_str());
        benchmark::DoNotOptimize(back);
        pxo_ReleaseImage(&back);
    }
}

// ---- libjpeg-turbo
void JpegSave(const PxoImage *img, const std::string &p) {
    FILE *f = std::fopen(p.c_str(), "wb");
    jpeg_compress_struct c{};
    jpeg_error_mgr e{};
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = kW, c.image_height = kH, c.input_components = 3, c.in_color_space = JCS_RGB;
    // Must come after the colour space is set, since the defaults are chosen from it, and before
    // quality and density, which it would reset.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    c.density_unit = 1, c.X_density = c.Y_density = 300;
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(size_t(kW) * 3);
    for (int y = 0; y < kH; ++y) {
        // libjpeg gets one converted row at a time, so the cost of reordering the channels is part
        // of the direct timing.
        Swap(img->data + size_t(y) * img->widthStep, row.data(), kW);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}
void JpegLoad(const std::string &p) {
    FILE *f = std::fopen(p.c_str(), "rb");
    jpeg_decompress_struct d{};
    jpeg_error_mgr e{};
    d.err = jpeg_std_error(&e);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, TRUE);
    // jpeg_read_header fills in a default output colour space, so the choice has to be made after
    // it and before decompression starts.
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    // The output size is known only once jpeg_start_decompress has run, so the picture cannot be
    // created earlier.
    PxoImage *img = pxo_CreateImage(int(d.output_width), int(d.output_height), 3);
    std::vector<unsigned char> row(size_t(d.output_width) * 4);
    // libjpeg moves output_scanline on by the rows it delivers. One row is requested at a time, so
    // y keeps step with it.
    for (int y = 0; d.output_scanline < d.output_height; ++y) {
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&d, &r, 1);
        Swap(row.data(), img->data + size_t(y) * img->widthStep, int(d.output_width));
    }
    // Expects all rows to have been read, which the loop above ensures by running up to
    // output_height.
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::fclose(f);
    pxo_ReleaseImage(&img);
}

// ---- libpng
void PngSave(const PxoImage *img, const std::string &p) {
    FILE *f = std::fopen(p.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_compression_mem_level(png, 9);
    // PNG stores resolution per metre: 300 / 0.0254 is about 11811.
    png_set_pHYs(png, info, 11811, 11811, PNG_RESOLUTION_METER);
    png_set_IHDR(png, info, kW, kH, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Lets libpng reorder the channels itself, so the row pointers can refer straight to the
    // picture's memory without a copy. It is set after the header is written and before any pixel
    // data.
    png_set_bgr(png);
    std::vector<png_bytep> rows(kH);
    for (int y = 0; y < kH; ++y) rows[size_t(y)] = img->data + size_t(y) * img->widthStep;
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}
void PngLoad(const std::string &p) {
    FILE *f = std::fopen(p.c_str(), "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_read_info(png, info);
    // Has to precede png_read_update_info, which puts the requested changes into effect. Bit depth
    // and channel count are not converted, so the file must be 8-bit RGB, as PngSave writes it.
    png_set_bgr(png);
    png_read_update_info(png, info);
    PxoImage *img = pxo_CreateImage(int(png_get_image_width(png, info)), int(png_get_image_height(png, info)), 3);
    std::vector<png_bytep> rows(size_t(img->height));
    // Rows are decoded directly into the new picture, each at its widthStep offset, so no
    // intermediate buffer is needed.
    for (int y = 0; y < img->height; ++y) rows[size_t(y)] = img->data + size_t(y) * img->widthStep;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    pxo_ReleaseImage(&img);
}

// ---- libtiff
void TiffSave(const PxoImage *img, const std::string &p, bool g4) {
    TIFF *t = TIFFOpen(p.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kW);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kH);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, g4 ? 1 : 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, g4 ? 1 : 3);
    TIFFSetField(t, TIFFTAG_COMPRESSION, g4 ? COMPRESSION_CCITTFAX4 : COMPRESSION_LZW);
    // With this setting a 1 bit means black, which is why ink pixels set bits below.
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, g4 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Group 4 puts the whole page in one strip, while LZW takes libtiff's default. That default is
    // worked out from the row size, so width, bit depth and samples must be set first.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, g4 ? uint32_t(kH) : TIFFDefaultStripSize(t, 0));
    std::vector<unsigned char> row(size_t(kW) * 3);
    for (int y = 0; y < kH; ++y) {
        const unsigned char *s = img->data + size_t(y) * img->widthStep;
        if (g4) {
            // Bits are only ever added by OR, so the previous row has to be cleared first.
            std::memset(row.data(), 0, row.size());
            // Packs eight pixels to a byte, leftmost in the highest bit: x = 10 goes to byte 1
            // with mask 0x80 >> 2 = 0x20. A packed row fills 310 bytes of the buffer.
            for (int x = 0; x < kW; ++x)
                if (s[x] < 127) row[size_t(x >> 3)] |= (unsigned char)(0x80 >> (x & 7));
        } else {
            Swap(s, row.data(), kW);
        }
        // Rows go out from top to bottom, as compressed strips have to be written in sequence.
        TIFFWriteScanline(t, row.data(), uint32_t(y), 0);
    }
    TIFFClose(t);
}
// Decodes whole strips and spreads their rows over the picture. Size and channel count come from
// the constants and g4, not from the file, so it fits only files laid out like those of TiffSave.
void TiffLoad(const std::string &p, bool g4) {
    TIFF *t = TIFFOpen(p.c_str(), "r");
    PxoImage *img = pxo_CreateImage(kW, kH, g4 ? 1 : 3);
    // Room for one full decoded strip. For Group 4 that is the entire page, 310 x 3508 = 1087480
    // bytes.
    std::vector<unsigned char> strip(size_t(TIFFStripSize(t)));
    uint32_t rps = 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rps);
    const tmsize_t line = TIFFScanlineSize(t);
    int y = 0;
    for (uint32_t s = 0; y < kH; ++s) {
        // A failed read ends the loop; y would otherwise not advance and the loop has no other
        // limit.
        if (TIFFReadEncodedStrip(t, s, strip.data(), tmsize_t(strip.size())) < 0) break;
        // The last strip may hold fewer rows than rps, so the page height is checked as well.
        for (uint32_t r = 0; r < rps && y < kH; ++r, ++y) {
            const unsigned char *in = strip.data() + r * size_t(line);
            unsigned char *out = img->data + size_t(y) * img->widthStep;
            // Undoes the packing of TiffSave: for x = 10, byte 1 is shifted right by 5 and its
            // lowest bit tested, with 1 giving black (0) and 0 giving white (255).
            if (g4)
                for (int x = 0; x < kW; ++x) out[x] = ((in[x >> 3] >> (7 - (x & 7))) & 1) ? 0 : 255;
            else
                Swap(in, out, kW);
        }
    }
    TIFFClose(t);
    pxo_ReleaseImage(&img);
}

void BM_PxoJpegSave(benchmark::State &s) { PxoSave(s, Colour(), "p.jpg", 0); }
void BM_DirectJpegSave(benchmark::State &s) {
    for (auto _ : s) JpegSave(Colour(), ShmPath("d.jpg"));
}
void BM_PxoJpegLoad(benchmark::State &s) { PxoLoad(s, Colour(), "p.jpg", 0); }
void BM_DirectJpegLoad(benchmark::State &s) {
    // Writes the input before the loop, so the benchmark does not depend on the save benchmark
    // having run.
    JpegSave(Colour(), ShmPath("d.jpg"));
    for (auto _ : s) JpegLoad(ShmPath("d.jpg"));
}
void BM_PxoPngSave(benchmark::State &s) { PxoSave(s, Colour(), "p.png", 0); }
void BM_DirectPngSave(benchmark::State &s) {
    for (auto _ : s) PngSave(Colour(), ShmPath("d.png"));
}
void BM_PxoPngLoad(benchmark::State &s) { PxoLoad(s, Colour(), "p.png", 0); }
void BM_DirectPngLoad(benchmark::State &s) {
    PngSave(Colour(), ShmPath("d.png"));
    for (auto _ : s) PngLoad(ShmPath("d.png"));
}
// The 5 is the same number as libtiff's COMPRESSION_LZW, which the direct version uses.
void BM_PxoTiffLzwSave(benchmark::State &s) { PxoSave(s, Colour(), "p.tif", 5); }
void BM_DirectTiffLzwSave(benchmark::State &s) {
    for (auto _ : s) TiffSave(Colour(), ShmPath("d.tif"), false);
}
void BM_PxoTiffLzwLoad(benchmark::State &s) { PxoLoad(s, Colour(), "p.tif", 5); }
void BM_DirectTiffLzwLoad(benchmark::State &s) {
    TiffSave(Colour(), ShmPath("d.tif"), false);
    for (auto _ : s) TiffLoad(ShmPath("d.tif"), false);
}
// The 4 equals libtiff's COMPRESSION_CCITTFAX4. The one-channel page is used here, as Group 4
// stores only black and white.
void BM_PxoTiffG4Save(benchmark::State &s) { PxoSave(s, Bilevel(), "p4.tif", 4); }
void BM_DirectTiffG4Save(benchmark::State &s) {
    for (auto _ : s) TiffSave(Bilevel(), ShmPath("d4.tif"), true);
}
void BM_PxoTiffG4Load(benchmark::State &s) { PxoLoad(s, Bilevel(), "p4.tif", 4); }
void BM_DirectTiffG4Load(benchmark::State &s) {
    TiffSave(Bilevel(), ShmPath("d4.tif"), true);
    for (auto _ : s) TiffLoad(ShmPath("d4.tif"), true);
}

}  // namespace

// Registered in pairs, libpixora first and the direct codec second, so that each pair runs and is
// reported side by side.
BENCHMARK(BM_PxoJpegSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectJpegSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PxoJpegLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectJpegLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PxoPngSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectPngSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PxoPngLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectPngLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PxoTiffLzwSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectTiffLzwSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PxoTiffLzwLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectTiffLzwLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PxoTiffG4Save)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectTiffG4Save)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PxoTiffG4Load)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectTiffG4Load)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
