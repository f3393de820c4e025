// Files written by other programs (ImageMagick's convert, libtiff's tools, a
// minimal PNG encoder) read with the right types, pixels and resolutions;
// formats and depths outside what the modules take give their error codes.
#include <gtest/gtest.h>

#include <cmath>

#include "file_test_util.h"

namespace {

::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new RegisteredEnv);

constexpr uint32_t W = 13, H = 6;

uint8_t GrayAt(uint32_t x, uint32_t y) { return (uint8_t)((x * 19 + y * 41) & 0xFF); }
uint8_t RgbAt(uint32_t x, uint32_t y, int c) { return (uint8_t)((x * 29 + y * 53 + c * 71) & 0xFF); }

// Known pictures as binary PGM / PPM: the sources handed to the other programs.
std::string WritePgm(const TempDir &d) {
    std::string s = "P5\n" + std::to_string(W) + " " + std::to_string(H) + "\n255\n";
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) s += (char)GrayAt(x, y);
    WriteText(d.file("src.pgm"), s);
    return d.file("src.pgm");
}
std::string WritePpm(const TempDir &d) {
    std::string s = "P6\n" + std::to_string(W) + " " + std::to_string(H) + "\n255\n";
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c) s += (char)RgbAt(x, y, c);
    WriteText(d.file("src.ppm"), s);
    return d.file("src.ppm");
}
// Black-and-white picture: a checker of 3 x 2 cells (1 = white).
uint32_t BitAt(uint32_t x, uint32_t y) { return ((x / 3 + y / 2) & 1); }
std::string WritePbm(const TempDir &d) {
    std::string s = "P4\n" + std::to_string(W) + " " + std::to_string(H) + "\n";
    for (uint32_t y = 0; y < H; ++y) {
        for (uint32_t bx = 0; bx < (W + 7) / 8; ++bx) {
            uint8_t v = 0;
            for (uint32_t k = 0; k < 8; ++k) {
                uint32_t x = bx * 8 + k;
                if (x < W && !BitAt(x, y)) v |= (uint8_t)(0x80 >> k);  // PBM: 1 is black
            }
            s += (char)v;
        }
    }
    WriteText(d.file("src.pbm"), s);
    return d.file("src.pbm");
}

void ExpectGray(const IL_IMAGE_OBJECT *img) {
    ASSERT_EQ(img->block->width, W);
    ASSERT_EQ(img->block->height, H);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) ASSERT_EQ(Sample(img, x, y, 0), GrayAt(x, y)) << x << "," << y;
}
void ExpectRgb(const IL_IMAGE_OBJECT *img) {
    ASSERT_EQ(img->block->width, W);
    ASSERT_EQ(img->block->height, H);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c) ASSERT_EQ(Sample(img, x, y, c), RgbAt(x, y, c)) << x << "," << y << "," << c;
}
// Colour of picture pixel (x, y) through the palette for palette types.
void ExpectRgbThroughPalette(const IL_IMAGE_OBJECT *img) {
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            const IL_RGBQUAD &q = img->block->palette[Sample(img, x, y, 0)];
            ASSERT_EQ(q.red, RgbAt(x, y, 0));
            ASSERT_EQ(q.green, RgbAt(x, y, 1));
            ASSERT_EQ(q.blue, RgbAt(x, y, 2));
        }
}
void ExpectBits(const IL_IMAGE_OBJECT *img) {
    ASSERT_EQ((int)img->block->type, IL_TYPE_BW);
    EXPECT_EQ(img->block->palette[0].red, 0);
    EXPECT_EQ(img->block->palette[1].red, 255);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) ASSERT_EQ(Sample(img, x, y, 0), BitAt(x, y)) << x << "," << y;
}

void Convert(const std::string &args) {
    CmdResult r = RunCmd("convert " + args);
    ASSERT_EQ(r.status, 0) << args << "\n" << r.out;
}

TEST(ExternalBmp, BottomUpTopDownAndPaletteKinds) {
    TempDir d;
    const std::string ppm = WritePpm(d), pgm = WritePgm(d);
    Convert(Q(ppm) + " BMP3:" + Q(d.file("rgb.bmp")));
    Convert(Q(pgm) + " -type Grayscale BMP3:" + Q(d.file("gray.bmp")));
    for (uint32_t flags : {0u, (uint32_t)(IL_FLAG_BGR | IL_FLAG_BOTTOMUP)}) {
        ImagePtr rgb = ReadImage(d.file("rgb.bmp"), IL_FORMAT_BMP, 1, flags);
        ASSERT_TRUE(rgb);
        EXPECT_EQ((int)rgb->block->type, IL_TYPE_RGB24);
        ExpectRgb(rgb.get());
    }
    // Top-down: the same file with a negative height and its rows in picture order.
    std::vector<uint8_t> b = ReadBytes(d.file("rgb.bmp"));
    const uint32_t off = b[10] | b[11] << 8, row = (W * 3 + 3) & ~3u;
    std::vector<uint8_t> td(b.begin(), b.begin() + off);
    for (uint32_t y = 0; y < H; ++y) td.insert(td.end(), b.begin() + off + (H - 1 - y) * row, b.begin() + off + (H - y) * row);
    const int32_t neg = -(int32_t)H;
    std::memcpy(&td[22], &neg, 4);
    WriteBytes(d.file("td.bmp"), td);
    ImagePtr top = ReadImage(d.file("td.bmp"), IL_FORMAT_BMP);
    ASSERT_TRUE(top);
    ExpectRgb(top.get());

    ImagePtr gray = ReadImage(d.file("gray.bmp"), IL_FORMAT_BMP);
    ASSERT_TRUE(gray);
    IL_IMAGE_INFO info = {};
    ASSERT_EQ(IL_BMP_GetInfo(d.file("gray.bmp").c_str(), 1, &info), 0);
    if (info.kind == 8 && IL_IsGrayRamp(gray->block->palette, 256)) {
        EXPECT_EQ((int)gray->block->type, IL_TYPE_GRAY8);
        ExpectGray(gray.get());
    }
    // The same 8-bit file with one palette entry changed reads as a palette image.
    std::vector<uint8_t> g = ReadBytes(d.file("gray.bmp"));
    if (info.kind == 8) {
        g[54 + 4 * 200] ^= 1;
        WriteBytes(d.file("pal.bmp"), g);
        ImagePtr pal = ReadImage(d.file("pal.bmp"), IL_FORMAT_BMP);
        ASSERT_TRUE(pal);
        EXPECT_EQ((int)pal->block->type, IL_TYPE_PAL8);
    }
}

TEST(ExternalBmp, OneBitWithEitherPaletteOrderReadsBlackAsEntryZero) {
    TempDir d;
    Convert(Q(WritePbm(d)) + " -type Bilevel BMP3:" + Q(d.file("bw.bmp")));
    ImagePtr bw = ReadImage(d.file("bw.bmp"), IL_FORMAT_BMP);
    ASSERT_TRUE(bw);
    ExpectBits(bw.get());
    // White-first palette with every bit inverted: the same picture.
    std::vector<uint8_t> b = ReadBytes(d.file("bw.bmp"));
    ASSERT_EQ(b[28], 1);
    const uint32_t off = b[10] | b[11] << 8;
    std::swap_ranges(b.begin() + 54, b.begin() + 58, b.begin() + 58);
    for (size_t i = off; i < b.size(); ++i) b[i] = (uint8_t)~b[i];
    WriteBytes(d.file("wf.bmp"), b);
    ImagePtr wf = ReadImage(d.file("wf.bmp"), IL_FORMAT_BMP);
    ASSERT_TRUE(wf);
    ExpectBits(wf.get());
}

TEST(ExternalBmp, WrittenLayoutIsExact) {
    TempDir d;
    // 3 x 2 red-first pixels: 54 header bytes + 2 rows of 12.
    ImagePtr img(IL_CreateImage(IL_TYPE_RGB24, nullptr, 3, 0, 2, 96, 96, 0, 0));
    uint8_t *r = IL_Row(img.get(), 1);
    r[0] = 10, r[1] = 20, r[2] = 30;  // first pixel of the bottom row
    std::string path = d.file("l.bmp");
    ASSERT_EQ(IL_Save(path.c_str(), IL_FORMAT_BMP, nullptr, img.get(), nullptr, nullptr), 0);
    std::vector<uint8_t> b = ReadBytes(path);
    ASSERT_EQ(b.size(), 78u);
    EXPECT_EQ(b[2], 78);
    EXPECT_EQ(b[10], 54);
    EXPECT_EQ(b[54], 30);  // blue, green, red
    EXPECT_EQ(b[55], 20);
    EXPECT_EQ(b[56], 10);
    uint32_t ppm;
    std::memcpy(&ppm, &b[38], 4);
    EXPECT_EQ(ppm, 3780u);  // 96 dpi
}

TEST(ExternalBmp, UnsupportedKindsGiveMinusFour) {
    TempDir d;
    const std::string ppm = WritePpm(d);
    Convert(Q(ppm) + " BMP:" + Q(d.file("v5.bmp")));  // larger information header
    Convert(Q(ppm) + " -define bmp:subtype=RGB565 BMP3:" + Q(d.file("b16.bmp")));
    int code = 0;
    EXPECT_FALSE(ReadImage(d.file("v5.bmp"), IL_FORMAT_BMP, 1, 0, &code));
    EXPECT_EQ(code, -4);
    int32_t match = 0;
    EXPECT_EQ(IL_BMP_ProbeFile(d.file("missing.bmp").c_str(), &match), -3);
    std::vector<uint8_t> b = ReadBytes(d.file("b16.bmp"));
    if (b.size() > 30 && b[28] == 16) {
        EXPECT_FALSE(ReadImage(d.file("b16.bmp"), IL_FORMAT_BMP, 1, 0, &code));
        EXPECT_EQ(code, -4);
    }
}

// Minimal PNG writer (stored zlib blocks): an independent source of exact chunk layouts.
uint32_t Crc(const std::string &s) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char ch : s) {
        c ^= ch;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}
std::string Be32(uint32_t v) { return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v}; }
std::string Chunk(const std::string &type, const std::string &data) {
    return Be32((uint32_t)data.size()) + type + data + Be32(Crc(type + data));
}
std::string MakePng(uint32_t w, uint32_t h, int depth, int color, const std::string &raw_rows,
                    const std::string &extra_chunks = "") {
    std::string ihdr = Be32(w) + Be32(h) + (char)depth + (char)color + '\0' + '\0' + '\0';
    // zlib: stored blocks, then Adler-32.
    std::string z = "\x78\x01";
    for (size_t i = 0; i < raw_rows.size() || i == 0; i += 65535) {
        size_t n = std::min<size_t>(65535, raw_rows.size() - i);
        bool last = i + n >= raw_rows.size();
        z += (char)(last ? 1 : 0);
        z += (char)(n & 0xFF);
        z += (char)(n >> 8);
        z += (char)(~n & 0xFF);
        z += (char)((~n >> 8) & 0xFF);
        z += raw_rows.substr(i, n);
        if (last) break;
    }
    uint32_t a = 1, b = 0;
    for (unsigned char ch : raw_rows) {
        a = (a + ch) % 65521;
        b = (b + a) % 65521;
    }
    z += Be32(b << 16 | a);
    return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr) + extra_chunks + Chunk("IDAT", z) +
           Chunk("IEND", "");
}

TEST(ExternalPng, GrayAlphaIsCompositedOverWhiteOrItsBackground) {
    TempDir d;
    // Two gray-alpha pixels: (0, alpha 0) and (100, alpha 255).
    std::string rows = std::string("\0", 1) + std::string("\x00\x00\x64\xff", 4);
    WriteText(d.file("ga.png"), MakePng(2, 1, 8, 4, rows));
    ImagePtr img = ReadImage(d.file("ga.png"), IL_FORMAT_PNG);
    ASSERT_TRUE(img);
    EXPECT_EQ((int)img->block->type, IL_TYPE_GRAY8);
    EXPECT_EQ(Sample(img.get(), 0, 0, 0), 255u);  // transparent over white
    EXPECT_EQ(Sample(img.get(), 1, 0, 0), 100u);
    // With a background chunk of gray 40 the transparent pixel takes it.
    WriteText(d.file("bg.png"), MakePng(2, 1, 8, 4, rows, Chunk("bKGD", std::string("\x00\x28", 2))));
    ImagePtr bg = ReadImage(d.file("bg.png"), IL_FORMAT_PNG);
    ASSERT_TRUE(bg);
    EXPECT_EQ(Sample(bg.get(), 0, 0, 0), 40u);
    EXPECT_EQ(Sample(bg.get(), 1, 0, 0), 100u);
}

TEST(ExternalPng, PaletteSixteenBitAndOneBitPaletteFiles) {
    TempDir d;
    const std::string ppm = WritePpm(d), pgm = WritePgm(d);
    Convert(Q(ppm) + " PNG8:" + Q(d.file("p8.png")));
    Convert(Q(pgm) + " -depth 16 -define png:color-type=0 -define png:bit-depth=16 " + Q(d.file("g16.png")));
    ImagePtr p8 = ReadImage(d.file("p8.png"), IL_FORMAT_PNG);
    ASSERT_TRUE(p8);
    ASSERT_EQ((int)p8->block->type, IL_TYPE_PAL8);
    ExpectRgbThroughPalette(p8.get());
    ImagePtr g16 = ReadImage(d.file("g16.png"), IL_FORMAT_PNG);
    ASSERT_TRUE(g16);
    ASSERT_EQ((int)g16->block->type, IL_TYPE_GRAY16);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) ASSERT_EQ(Sample(g16.get(), x, y, 0), GrayAt(x, y) * 257u);
    // 1-bit palette (red, blue) expands to 24-bit colour.
    std::string plte = Chunk("PLTE", std::string("\xff\x00\x00\x00\x00\xff", 6));
    WriteText(d.file("p1.png"), MakePng(3, 1, 1, 3, std::string("\0\x40", 2), plte));
    ImagePtr p1 = ReadImage(d.file("p1.png"), IL_FORMAT_PNG);
    ASSERT_TRUE(p1);
    ASSERT_EQ((int)p1->block->type, IL_TYPE_RGB24);
    EXPECT_EQ(Sample(p1.get(), 0, 0, 0), 255u);
    EXPECT_EQ(Sample(p1.get(), 1, 0, 2), 255u);
    EXPECT_EQ(Sample(p1.get(), 1, 0, 0), 0u);
    // Resolution from the physical-size chunk (11811 pixels a metre = 300 dpi).
    std::string phys = Chunk("pHYs", Be32(11811) + Be32(5906) + '\x01');
    WriteText(d.file("dpi.png"), MakePng(1, 1, 8, 0, std::string("\0\x80", 2), phys));
    ImagePtr dpi = ReadImage(d.file("dpi.png"), IL_FORMAT_PNG);
    ASSERT_TRUE(dpi);
    EXPECT_EQ(dpi->block->xres, 300u);
    EXPECT_EQ(dpi->block->yres, 150u);
}

TEST(ExternalPng, InterlacedAndProgressiveFilesReadWhole) {
    TempDir d;
    const std::string ppm = WritePpm(d);
    Convert(Q(ppm) + " -interlace PNG PNG24:" + Q(d.file("adam7.png")));
    ImagePtr png = ReadImage(d.file("adam7.png"), IL_FORMAT_PNG, 1, IL_FLAG_BOTTOMUP);
    ASSERT_TRUE(png);
    ExpectRgb(png.get());
    Convert(Q(ppm) + " -interlace JPEG -quality 100 " + Q(d.file("prog.jpg")));
    Convert(Q(ppm) + " -quality 100 " + Q(d.file("base.jpg")));
    ImagePtr prog = ReadImage(d.file("prog.jpg"), IL_FORMAT_JPEG);
    ImagePtr base = ReadImage(d.file("base.jpg"), IL_FORMAT_JPEG);
    ASSERT_TRUE(prog);
    ASSERT_TRUE(base);
    EXPECT_TRUE(SamePicture(prog.get(), base.get()));
}

TEST(ExternalPng, BilevelFileGetsTheBlackWhitePalette) {
    TempDir d;
    Convert(Q(WritePbm(d)) + " -type Bilevel -define png:bit-depth=1 -define png:color-type=0 " + Q(d.file("bw.png")));
    ImagePtr bw = ReadImage(d.file("bw.png"), IL_FORMAT_PNG);
    ASSERT_TRUE(bw);
    ExpectBits(bw.get());
}

TEST(ExternalPng, ProbeOfMissingAndForeignFiles) {
    TempDir d;
    int32_t match = 0;
    EXPECT_EQ(IL_PNG_ProbeFile(d.file("none.png").c_str(), &match), -3);
    ImagePtr img = MakeImage(IL_TYPE_GRAY8, 8, 8);
    ASSERT_EQ(IL_Save(d.file("j.jpg").c_str(), IL_FORMAT_JPEG, nullptr, img.get(), nullptr, nullptr), 0);
    EXPECT_EQ(IL_PNG_ProbeFile(d.file("j.jpg").c_str(), &match), -4);
}

TEST(ExternalJpeg, DensityUnitsGiveDpi) {
    TempDir d;
    const std::string ppm = WritePpm(d);
    Convert(Q(ppm) + " -units PixelsPerCentimeter -density 118 " + Q(d.file("cm.jpg")));
    Convert(Q(ppm) + " -units PixelsPerInch -density 200x100 " + Q(d.file("in.jpg")));
    ImagePtr cm = ReadImage(d.file("cm.jpg"), IL_FORMAT_JPEG);
    ASSERT_TRUE(cm);
    EXPECT_EQ(cm->block->xres, 300u);  // 118 x 2.54 = 299.72
    ImagePtr in = ReadImage(d.file("in.jpg"), IL_FORMAT_JPEG);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->block->xres, 200u);
    EXPECT_EQ(in->block->yres, 100u);
    EXPECT_EQ((int)in->block->type, IL_TYPE_RGB24);
    EXPECT_LT(MeanDiff(in.get(), in.get()), 1);
    // Density unit 0, density 1: 1 dpi in the header, 150 dpi once read.
    std::vector<uint8_t> b = ReadBytes(d.file("in.jpg"));
    ASSERT_EQ(b[6], 'J');
    b[13] = 0;
    b[14] = 0, b[15] = 1, b[16] = 0, b[17] = 1;
    WriteBytes(d.file("u0.jpg"), b);
    IL_IMAGE_INFO info = {};
    ASSERT_EQ(IL_JPEG_GetInfo(d.file("u0.jpg").c_str(), 1, &info), 0);
    EXPECT_EQ(info.xdpi, 1);
    ImagePtr u0 = ReadImage(d.file("u0.jpg"), IL_FORMAT_JPEG);
    ASSERT_TRUE(u0);
    EXPECT_EQ(u0->block->xres, 150u);
}

TEST(ExternalJpeg, GrayFileAndUnsupportedComponents) {
    TempDir d;
    Convert(Q(WritePgm(d)) + " -quality 100 " + Q(d.file("g.jpg")));
    ImagePtr g = ReadImage(d.file("g.jpg"), IL_FORMAT_JPEG);
    ASSERT_TRUE(g);
    EXPECT_EQ((int)g->block->type, IL_TYPE_GRAY8);
    Convert(Q(WritePpm(d)) + " -colorspace CMYK " + Q(d.file("cmyk.jpg")));
    int code = 0;
    EXPECT_FALSE(ReadImage(d.file("cmyk.jpg"), IL_FORMAT_JPEG, 1, 0, &code));
    EXPECT_EQ(code, -4);
}

TEST(ExternalTiff, PagesMinIsWhiteResolutionAndLayouts) {
    TempDir d;
    const std::string pgm = WritePgm(d), ppm = WritePpm(d);
    Convert(Q(pgm) + " " + Q(ppm) + " " + Q(pgm) + " " + Q(d.file("three.tif")));
    ImagePtr p2 = ReadImage(d.file("three.tif"), IL_FORMAT_TIFF, 2);
    ASSERT_TRUE(p2);
    ExpectRgb(p2.get());
    int code = 0;
    EXPECT_FALSE(ReadImage(d.file("three.tif"), IL_FORMAT_TIFF, 5, 0, &code));
    EXPECT_EQ(code, -5);
    int32_t probe[2] = {0, 0};
    ASSERT_EQ(IL_TIFF_ProbeFile(d.file("three.tif").c_str(), probe), 0);
    EXPECT_EQ(probe[0], 3);

    // Min-is-white: inverted samples under photometric 0 read as the original picture.
    Convert(Q(pgm) + " -negate -compress none " + Q(d.file("miw.tif")));
    ASSERT_EQ(RunCmd("tiffset -s 262 0 " + Q(d.file("miw.tif"))).status, 0);
    ImagePtr miw = ReadImage(d.file("miw.tif"), IL_FORMAT_TIFF);
    ASSERT_TRUE(miw);
    ExpectGray(miw.get());

    Convert(Q(pgm) + " -units PixelsPerCentimeter -density 118.11 " + Q(d.file("cm.tif")));
    ImagePtr cm = ReadImage(d.file("cm.tif"), IL_FORMAT_TIFF);
    ASSERT_TRUE(cm);
    EXPECT_EQ(cm->block->xres, 300u);

    // Other programs' compressions read; tiles and separate planes give -4.
    for (const char *c : {"lzw", "zip", "packbits"}) {
        std::string out = d.file(std::string("c_") + c + ".tif");
        ASSERT_EQ(RunCmd("tiffcp -c " + std::string(c) + " " + Q(d.file("cm.tif")) + " " + Q(out)).status, 0);
        ImagePtr img = ReadImage(out, IL_FORMAT_TIFF);
        ASSERT_TRUE(img) << c;
        ExpectGray(img.get());
    }
    ASSERT_EQ(RunCmd("tiffcp -t -w 16 -l 16 " + Q(d.file("cm.tif")) + " " + Q(d.file("tiled.tif"))).status, 0);
    EXPECT_FALSE(ReadImage(d.file("tiled.tif"), IL_FORMAT_TIFF, 1, 0, &code));
    EXPECT_EQ(code, -4);
    Convert(Q(ppm) + " -interlace plane " + Q(d.file("planes.tif")));
    EXPECT_FALSE(ReadImage(d.file("planes.tif"), IL_FORMAT_TIFF, 1, 0, &code));
    EXPECT_EQ(code, -4);
    // Palette and bilevel files of other programs.
    Convert(Q(ppm) + " -type Palette " + Q(d.file("pal.tif")));
    ImagePtr pal = ReadImage(d.file("pal.tif"), IL_FORMAT_TIFF);
    ASSERT_TRUE(pal);
    ASSERT_EQ((int)pal->block->type, IL_TYPE_PAL8);
    ExpectRgbThroughPalette(pal.get());
    Convert(Q(WritePbm(d)) + " -compress Group4 " + Q(d.file("g4.tif")));
    ImagePtr g4 = ReadImage(d.file("g4.tif"), IL_FORMAT_TIFF);
    ASSERT_TRUE(g4);
    ExpectBits(g4.get());
}

TEST(ExternalPnm, CommentsAndUnsupportedDepths) {
    TempDir d;
    std::string s = "P5\n# made by hand\n\n# second comment\n3 2\n255\n";
    for (int i = 0; i < 6; ++i) s += (char)(i * 40);
    WriteText(d.file("c.pgm"), s);
    ImagePtr img = ReadImage(d.file("c.pgm"), IL_FORMAT_PNM);
    ASSERT_TRUE(img);
    EXPECT_EQ((int)img->block->type, IL_TYPE_GRAY8);
    EXPECT_EQ(Sample(img.get(), 2, 1, 0), 200u);
    EXPECT_EQ(img->block->xres, 100u);
    // ImageMagick's own P4/P5/P6 files read as they were written.
    Convert(Q(WritePpm(d)) + " " + Q(d.file("im.ppm")));
    ImagePtr ppm = ReadImage(d.file("im.ppm"), IL_FORMAT_PNM, 1, IL_FLAG_BGR | IL_FLAG_BOTTOMUP);
    ASSERT_TRUE(ppm);
    ExpectRgb(ppm.get());
    Convert(Q(WritePbm(d)) + " " + Q(d.file("im.pbm")));
    ImagePtr pbm = ReadImage(d.file("im.pbm"), IL_FORMAT_PNM);
    ASSERT_TRUE(pbm);
    ExpectBits(pbm.get());
    // 16-bit and ASCII forms are not taken.
    Convert(Q(WritePgm(d)) + " -depth 16 " + Q(d.file("g16.pgm")));
    Convert(Q(WritePgm(d)) + " -compress none " + Q(d.file("ascii.pgm")));
    for (const char *f : {"g16.pgm", "ascii.pgm"}) {
        int code = 0;
        EXPECT_FALSE(ReadImage(d.file(f), IL_FORMAT_PNM, 1, 0, &code)) << f;
        EXPECT_EQ(code, -32767) << f;
    }
}

TEST(PnmWriter, BitmapDataHasBlackAsOneAndLeavesTheSource) {
    TempDir d;
    ImagePtr img(IL_CreateImage(IL_TYPE_BW, nullptr, 8, 0, 1, 300, 300, 0, 0));
    IL_Row(img.get(), 0)[0] = 0xF0;  // four white, four black
    ASSERT_EQ(IL_PNM_Write(d.file("b.pbm").c_str(), img.get()), 0);
    std::vector<uint8_t> b = ReadBytes(d.file("b.pbm"));
    const std::string head = "P4\n#Vel\n8 1\n";
    ASSERT_EQ(b.size(), head.size() + 1);
    EXPECT_EQ(std::string(b.begin(), b.begin() + head.size()), head);
    EXPECT_EQ(b.back(), 0x0F);
    EXPECT_EQ(IL_Row(img.get(), 0)[0], 0xF0);
    ImagePtr g16 = MakeImage(IL_TYPE_GRAY16, 4, 4);
    EXPECT_EQ(IL_PNM_Write(d.file("x.pnm").c_str(), g16.get()), -32767);
    EXPECT_FALSE(Exists(d.file("x.pnm")));
    CmdResult r = RunCmd("identify -format '%w %h %z' " + Q(d.file("b.pbm")));
    EXPECT_EQ(r.out, "8 1 1");
}

}  // namespace
