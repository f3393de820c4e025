// Camera frames: IL_ImageFromFrame on YUYV frames of both camera families
// beside libyuv's YUY2ToARGB; the frame callback's work (convert, JPEG at
// quality 100) beside libjpeg-turbo compressing the same RGB; the line-profile
// clean-up of a 600 x 100 field.
#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <stdio.h>
#include <unistd.h>

#include <jpeglib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "zuvedezo.h"

namespace {

// A frame as a camera gives it: a card-like picture with noise.
std::vector<uint8_t> Frame(int w, int h) {
    // YUYV packs two pixels into four bytes, Y U Y V, so a frame takes two bytes per pixel and
    // 2048 x 1536 needs 6,291,456 bytes.
    std::vector<uint8_t> f(size_t(w) * h * 2);
    // The fixed seed gives the same noise on each call, so rows of the same size work on identical
    // frames.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> noise(-6, 6);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 2) {
            // One step covers two pixels and writes four bytes, so w must be even: with an odd w
            // the last pair would run into the next row, and on the last row past the vector.
            uint8_t *p = &f[(size_t(y) * w + x) * 2];
            // Integer division makes the pattern: ink fills rows 0 to 39 of each 120 and columns 0
            // to 23 of each 48. At x = 30, y = 10 the column test gives 30 / 24 = 1, which is odd,
            // so the pixel is paper.
            const bool ink = (y / 40 % 3 == 0) && (x / 24 % 2 == 0);
            const int luma = ink ? 40 : 200;
            p[0] = uint8_t(std::clamp(luma + noise(rng), 16, 235));
            // The colour drifts slowly over the picture. At width 2048 this byte goes from 108 on
            // the left to 147 on the right, and the one for y goes from 113 at the top to 142 at
            // height 1536.
            p[1] = uint8_t(128 + (x * 40 / w) - 20);
            p[2] = uint8_t(std::clamp(luma + noise(rng), 16, 235));
            p[3] = uint8_t(128 + (y * 30 / h) - 15);
        }
    return f;
}

// Returns an image the caller must release with IL_FreeImage, or null when the conversion reports
// an error. The holder only points at the bytes of f, so f must stay alive during the call.
IL_IMAGE Convert(const std::vector<uint8_t> &f, int w, int h, int target) {
    IL_FRAME_HOLDER holder{0, f.data()};
    IL_FRAME_INFO info{};
    info.frame = &holder;
    info.targetType = target;
    info.width = w;
    info.height = h;
    info.xdpi = info.ydpi = 400;
    info.byteOrder = IL_YUV_YUYV;
    info.matrix = IL_YUV_BT709;
    IL_FRAME_RESULT res{};
    if (IL_ImageFromFrame(&info, &res) != 0) return nullptr;
    return res.image;
}

void ImageFromFrame(benchmark::State &st) {
    const int w = int(st.range(0)), h = int(st.range(1)), target = int(st.range(2));
    std::vector<uint8_t> f = Frame(w, h);
    for (auto _ : st) {
        IL_IMAGE img = Convert(f, w, h, target);
        // The loop has to be left here, because the next statement reads through img.
        if (!img) {
            st.SkipWithError("conversion failed");
            break;
        }
        benchmark::DoNotOptimize(img->block->rows[0]);
        IL_FreeImage(img);
    }
}

// The row conversion alone, without making the image.
void Yuv422ToBuffer(benchmark::State &st) {
    const int w = int(st.range(0)), h = int(st.range(1));
    std::vector<uint8_t> f = Frame(w, h);
    for (auto _ : st) {
        // The call hands back a buffer through this pointer, and each iteration releases it with
        // free, so the time includes getting and freeing the memory.
        uint8_t *buf = nullptr;
        IL_YUV422ToBuffer(f.data(), &buf, IL_YUV_YUYV, IL_YUV_BT709, 0, w, w * 3, h);
        benchmark::DoNotOptimize(buf);
        free(buf);
    }
}

void LibyuvYuy2ToArgb(benchmark::State &st) {
    const int w = int(st.range(0)), h = int(st.range(1));
    // The output has four bytes per pixel and is allocated once, before the loop. The libyuv time
    // therefore holds no allocation, unlike Yuv422ToBuffer.
    std::vector<uint8_t> f = Frame(w, h), argb(size_t(w) * h * 4);
    for (auto _ : st) {
        libyuv::YUY2ToARGB(f.data(), w * 2, argb.data(), w * 4, w, h);
        benchmark::DoNotOptimize(argb.data());
    }
}

// What the frame callback does with one frame: convert and save at quality 100.
void FrameWork(benchmark::State &st) {
    const int w = int(st.range(0)), h = int(st.range(1));
    std::vector<uint8_t> f = Frame(w, h);
    // The process id in the name keeps two runs at the same time from writing to one file.
    const std::string path = "/tmp/bench_camera_" + std::to_string(getpid()) + ".jpg";
    uint32_t opts[2] = {1, 100};
    for (auto _ : st) {
        // Converting, saving to the file and freeing are timed as one piece, so file system cost
        // is part of this row.
        IL_IMAGE img = Convert(f, w, h, IL_TYPE_RGB24);
        IL_Save(path.c_str(), IL_FORMAT_JPEG, opts, img, nullptr, nullptr);
        IL_FreeImage(img);
    }
    unlink(path.c_str());
}

// libjpeg-turbo compressing the same RGB rows at quality 100 into memory.
void TurboJpeg(benchmark::State &st) {
    const int w = int(st.range(0)), h = int(st.range(1));
    std::vector<uint8_t> f = Frame(w, h);
    // Converted once before the loop, so only the compression is timed.
    IL_IMAGE img = Convert(f, w, h, IL_TYPE_RGB24);
    for (auto _ : st) {
        jpeg_compress_struct c;
        jpeg_error_mgr err;
        c.err = jpeg_std_error(&err);
        jpeg_create_compress(&c);
        // A null pointer and a zero size make jpeg_mem_dest allocate and grow its own buffer,
        // which the caller must free after the compressor is done.
        unsigned char *mem = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&c, &mem, &size);
        c.image_width = JDIMENSION(w);
        c.image_height = JDIMENSION(h);
        c.input_components = 3;
        c.in_color_space = JCS_RGB;
        // Needs in_color_space to be set already, and must come before jpeg_set_quality, because
        // the defaults load their own quantisation tables and would undo the 100.
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, 100, TRUE);
        jpeg_start_compress(&c, TRUE);
        while (c.next_scanline < c.image_height) {
            // The address uses the stride, as a row in memory may be longer than its pixels.
            JSAMPROW row = img->block->rows + size_t(c.next_scanline) * img->block->stride;
            jpeg_write_scanlines(&c, &row, 1);
        }
        // Only finishing flushes the last bytes and stores the final pointer and length in mem and
        // size, so both are read after it.
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
        benchmark::DoNotOptimize(size);
        free(mem);
    }
    IL_FreeImage(img);
}

void ProfileAnalysis(benchmark::State &st) {
    IL_IMAGE field = IL_CreateImage(IL_TYPE_GRAY8, nullptr, 600, 0, 100, 300, 300, IL_FLAG_PAD4, 0);
    for (uint32_t y = 0; y < 100; ++y) {
        uint8_t *r = field->block->rows + y * field->block->stride;
        std::memset(r, 255, 600);
        if (y >= 60 && y < 63) std::memset(r, 0, 600);  // the rule line
        // Strokes start at 20, 57, 94 and so on up to 575, which makes 16 of them. They cross the
        // rule line, so the clean-up meets ink that belongs to both.
        for (int x = 20; x < 580; x += 37)
            if (y >= 15 && y < 85) std::memset(r + x, 0, 4);  // strokes
    }
    IL_PROFILE_PARAM param{0, 128};
    for (auto _ : st) {
        IL_IMAGE out = nullptr;
        IL_PROFILE_RESULT res{0, &out};
        IL_ProfileAnalysis(field, &param, &res);
        IL_FreeImage(out);
    }
    IL_FreeImage(field);
}

}  // namespace

// The arguments are width, height and the target type handed to Convert.
BENCHMARK(ImageFromFrame)->Args({2048, 1536, 6})->Args({2048, 1536, 3})->Args({2592, 1944, 6})->Args({2592, 1944, 3})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Yuv422ToBuffer)->Args({2048, 1536})->Args({2592, 1944})->Unit(benchmark::kMillisecond);
BENCHMARK(LibyuvYuy2ToArgb)->Args({2048, 1536})->Args({2592, 1944})->Unit(benchmark::kMillisecond);
BENCHMARK(FrameWork)->Args({2048, 1536})->Args({2592, 1944})->Unit(benchmark::kMillisecond);
BENCHMARK(TurboJpeg)->Args({2048, 1536})->Args({2592, 1944})->Unit(benchmark::kMillisecond);
BENCHMARK(ProfileAnalysis)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
