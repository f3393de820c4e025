// JPEG save and read of an A4 300-dpi page (2480 x 3508, gray and colour,
// quality 85) through the image library beside libjpeg called directly;
// PNG read through the image library beside libpng called directly; PNG and TIFF saves of the same page.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
// jpeglib.h needs the stdio declarations first.
#include <jpeglib.h>
#include <png.h>

#include "zuvedezo.h"

namespace {

constexpr uint32_t kW = 2480, kH = 3508;

std::string TempFolder() {
    // Made at the first call and kept, so all benchmarks of one run share a folder.
    static std::string dir = [] {
        // An empty TMPDIR counts as unset; otherwise the folder would be created at the root of
        // the file system.
        const char *base = getenv("TMPDIR");
        std::string t = std::string(base && *base ? base : "/tmp") + "/qvxbench.XXXXXX";
        // mkdtemp edits its argument in place, so the name goes into a writable buffer with its
        // own terminating zero. If the folder can't be made, files go straight into /tmp.
        std::vector<char> b(t.begin(), t.end());
        b.push_back(0);
        return std::string(mkdtemp(b.data()) ? b.data() : "/tmp");
    }();
    return dir;
}

// A page with text-like strokes over a soft background: realistic entropy for the codecs.
IL_IMAGE Page(int type) {
    IL_IMAGE img = IL_CreateImage(type, nullptr, kW, 0, kH, 300, 300, 0, 0);
    const int ch = type == IL_TYPE_RGB24 ? 3 : 1;
    for (uint32_t y = 0; y < kH; ++y) {
        uint8_t *r = IL_Row(img, y);
        for (uint32_t x = 0; x < kW; ++x) {
            // Lines of text are 40 rows high with ink in the first 28. Strokes are 6 pixels wide,
            // one cell in 7, shifted by a cell from line to line, and the last test drops 5 of 11
            // residues to break them up.
            const bool ink = ((x / 6 + y / 40) % 7 == 0) && (y % 40 < 28) && ((x * 13 + y * 7) % 11 < 6);
            // Ink is 30, 50 and 70 for channels 0 to 2. The background falls from 235 to 220 and
            // starts over, one level for every 128 steps of the sum, at a different rate in each
            // channel.
            for (int c = 0; c < ch; ++c)
                r[x * ch + c] = ink ? (uint8_t)(30 + c * 20) : (uint8_t)(235 - ((x + y * (c + 1)) >> 7) % 16);
        }
    }
    return img;
}

IL_IMAGE PageOf(int type) {
    // Both pages are built at the first call, whichever type is asked for, and live until the
    // process ends. Callers share them and must neither change nor free them.
    static IL_IMAGE gray = Page(IL_TYPE_GRAY8), rgb = Page(IL_TYPE_RGB24);
    return type == IL_TYPE_GRAY8 ? gray : rgb;
}

void DirectJpegWrite(const std::string &path, IL_IMAGE img, int quality) {
    FILE *f = fopen(path.c_str(), "wb");
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    // The error manager must be in place before the create call, which may already report through
    // it. The standard one ends the process on a fatal error.
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = img->block->width;
    c.image_height = img->block->height;
    const bool gray = img->block->type == IL_TYPE_GRAY8;
    c.input_components = gray ? 1 : 3;
    // Must be set before jpeg_set_defaults, which picks the file's colour space and sampling from
    // it.
    c.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    // Quality and density come after the defaults, which would overwrite them.
    jpeg_set_quality(&c, quality, TRUE);
    // Unit 1 means dots per inch, so the file carries the page's 300 dpi.
    c.density_unit = 1;
    c.X_density = c.Y_density = 300;
    jpeg_start_compress(&c, TRUE);
    for (uint32_t y = 0; y < c.image_height; ++y) {
        // libjpeg reads straight from the image's row, without a copy. Asking IL_Row for each
        // address keeps the loop independent of any padding between rows.
        JSAMPROW r = IL_Row(img, y);
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    fclose(f);
}

void DirectJpegRead(const std::string &path, std::vector<uint8_t> *buf) {
    FILE *f = fopen(path.c_str(), "rb");
    jpeg_decompress_struct d;
    jpeg_error_mgr e;
    d.err = jpeg_std_error(&e);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    // The output sizes are settled by jpeg_start_decompress, so they are read only after it. The
    // colour page takes 7440 bytes a row and 26,099,520 in all.
    const size_t stride = (size_t)d.output_width * d.output_components;
    buf->resize(stride * d.output_height);
    while (d.output_scanline < d.output_height) {
        // libjpeg advances output_scanline as it delivers rows, so it serves both as loop counter
        // and as position in the buffer.
        JSAMPROW r = buf->data() + stride * d.output_scanline;
        jpeg_read_scanlines(&d, &r, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    fclose(f);
}

int TypeOf(const benchmark::State &s) { return s.range(0) ? IL_TYPE_RGB24 : IL_TYPE_GRAY8; }

void BM_JpegSave_Library(benchmark::State &s) {
    IL_IMAGE img = PageOf(TypeOf(s));
    const std::string path = TempFolder() + "/lib.jpg";
    // Word 1 holds 85, the same quality the direct writer is given, so that the encoders do
    // comparable work.
    uint32_t opts[2] = {0, 85};
    for (auto _ : s) {
        if (IL_Save(path.c_str(), IL_FORMAT_JPEG, opts, img, nullptr, nullptr) != 0) s.SkipWithError("save");
    }
}
// The JPEG module alone, without the save's temporary file and rename.
void BM_JpegSave_Module(benchmark::State &s) {
    IL_IMAGE img = PageOf(TypeOf(s));
    const std::string path = TempFolder() + "/module.jpg";
    uint32_t opts[2] = {0, 85};
    for (auto _ : s) {
        if (IL_JPEG_Write(path.c_str(), opts, img, nullptr, nullptr) != 0) s.SkipWithError("write");
    }
}
void BM_JpegSave_Direct(benchmark::State &s) {
    IL_IMAGE img = PageOf(TypeOf(s));
    const std::string path = TempFolder() + "/direct.jpg";
    for (auto _ : s) DirectJpegWrite(path, img, 85);
}
// Reads the file through the image library, a new image each time.
void LibraryReads(benchmark::State &s, const std::string &path, int format) {
    for (auto _ : s) {
        IL_IMAGE out = nullptr;
        // The call takes the format by address, so each round passes a fresh copy and nothing left
        // in it can reach the next round.
        int f = format;
        if (IL_ReadImage(&out, path.c_str(), &f, 1, 0, 0, nullptr, nullptr) != 0) s.SkipWithError("read");
        IL_DestroyImage(out);
    }
}
void BM_JpegRead_Library(benchmark::State &s) {
    IL_IMAGE img = PageOf(TypeOf(s));
    const std::string path = TempFolder() + (s.range(0) ? "/read_rgb.jpg" : "/read_gray.jpg");
    // The input is written by libjpeg itself before timing starts. The direct read benchmark
    // prepares its file the same way, so both decode the same data and the library's own encoder
    // plays no part.
    DirectJpegWrite(path, img, 85);
    LibraryReads(s, path, IL_FORMAT_JPEG);
}
void BM_JpegRead_Direct(benchmark::State &s) {
    IL_IMAGE img = PageOf(TypeOf(s));
    const std::string path = TempFolder() + (s.range(0) ? "/read_rgb.jpg" : "/read_gray.jpg");
    DirectJpegWrite(path, img, 85);
    std::vector<uint8_t> buf;
    for (auto _ : s) {
        std::vector<uint8_t>().swap(buf);  // a fresh buffer each time, as the library's new image
        DirectJpegRead(path, &buf);
        benchmark::DoNotOptimize(buf.data());
    }
}
void DirectPngRead(const std::string &path, std::vector<uint8_t> *buf) {
    FILE *f = fopen(path.c_str(), "rb");
    // The null handlers select libpng's default error handling.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    // Has to come before the size queries, which answer from the header it reads. No conversions
    // are requested, so the row size is that of the file's own pixel format.
    png_read_info(png, info);
    const size_t stride = png_get_rowbytes(png, info);
    const uint32_t h = png_get_image_height(png, info);
    buf->resize(stride * h);
    for (uint32_t y = 0; y < h; ++y) png_read_row(png, buf->data() + stride * y, nullptr);
    // Reads what follows the pixel data up to the end of the file, so the whole file is processed
    // and not just its rows.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
}
// Saves the page with the library and returns the path. Both PNG read benchmarks call it, so they
// decode output of the same encoder.
std::string PngOf(const benchmark::State &s) {
    const std::string path = TempFolder() + (s.range(0) ? "/read_rgb.png" : "/read_gray.png");
    IL_Save(path.c_str(), IL_FORMAT_PNG, nullptr, PageOf(TypeOf(s)), nullptr, nullptr);
    return path;
}
// PngOf runs while the arguments are evaluated, before the loop in LibraryReads, so the save is
// not timed.
void BM_PngRead_Library(benchmark::State &s) { LibraryReads(s, PngOf(s), IL_FORMAT_PNG); }
void BM_PngRead_Direct(benchmark::State &s) {
    const std::string path = PngOf(s);
    std::vector<uint8_t> buf;
    for (auto _ : s) {
        // Swapping with an empty vector gives the memory back, which clear() would not do, so each
        // round pays for its allocation as the library's read does.
        std::vector<uint8_t>().swap(buf);
        DirectPngRead(path, &buf);
        benchmark::DoNotOptimize(buf.data());
    }
}
void BM_PngSave(benchmark::State &s) {
    IL_IMAGE img = PageOf(TypeOf(s));
    const std::string path = TempFolder() + "/page.png";
    for (auto _ : s) IL_Save(path.c_str(), IL_FORMAT_PNG, nullptr, img, nullptr, nullptr);
}
void BM_TiffSave(benchmark::State &s) {
    IL_IMAGE img = PageOf(TypeOf(s));
    const std::string path = TempFolder() + "/page.tif";
    // The second benchmark argument becomes word 1, so one function covers the uncompressed and
    // the JPEG case.
    uint32_t opts[2] = {0, (uint32_t)s.range(1)};
    for (auto _ : s) IL_Save(path.c_str(), IL_FORMAT_TIFF, opts, img, nullptr, nullptr);
}

struct Registered {
    // Runs during static initialisation, before main starts the benchmarks, so registration
    // precedes every image call made by them.
    Registered() {
        IL_VERSION v = {1, 112, {0, 0, 0, 0}};
        IL_Register(&v);
    }
} g_registered;

}  // namespace

// Argument 0: gray (0) or colour (1).
BENCHMARK(BM_JpegSave_Library)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// At least two seconds of timing for each argument, which steadies the figures of the runs that
// are compared with each other.
BENCHMARK(BM_JpegSave_Module)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_JpegSave_Direct)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_JpegRead_Library)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_JpegRead_Direct)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PngRead_Library)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PngRead_Direct)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PngSave)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// Argument 1: option word 1 (0 uncompressed, 85 JPEG).
BENCHMARK(BM_TiffSave)->Args({0, 0})->Args({1, 0})->Args({0, 85})->Args({1, 85})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
