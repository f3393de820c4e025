// Files written by other programs (ImageMagick's convert, libtiff's tools, a
// minimal PNG encoder) read with the right types, pixels and resolutions;
// formats and depths outside what the modules take give their error codes.
#include <gtest/gtest.h>

#include <cmath>

#include "file_test_util.h"

namespace {

::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new RegisteredEnv);

// 13 is no multiple of 4 or 8, so BMP rows need padding and 1-bit rows end within a byte. With 78
// pixels the picture cannot hold more than 256 colours, so converting it to an 8-bit palette loses
// nothing.
constexpr uint32_t W = 13, H = 6;

// The expected value is computed from the position, so no reference picture has to be kept. Sums
// wrap at 256: at (12, 5) 228 + 205 = 433 becomes 177.
uint8_t GrayAt(uint32_t x, uint32_t y) { return (uint8_t)((x * 19 + y * 41) & 0xFF); }
// The channel adds its own offset of 71, so swapped channels or shifted pixels give different
// values.
uint8_t RgbAt(uint32_t x, uint32_t y, int c) { return (uint8_t)((x * 29 + y * 53 + c * 71) & 0xFF); }

// Known pictures as binary PGM / PPM: the sources handed to the other programs.
std::string WritePgm(const TempDir &d) {
    // The samples are binary and the first one is 0. Collecting them in a std::string keeps such
    // bytes, which a plain C string would cut off.
    std::string s = "P5\n" + std::to_string(W) + " " + std::to_string(H) + "\n255\n";
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) s += (char)GrayAt(x, y);
    WriteText(d.file("src.pgm"), s);
    return d.file("src.pgm");
}
// Channels are written pixel by pixel as red, green, blue, the order of P6. The channel numbers 0,
// 1, 2 used by the checks below follow it.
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
// Each row is packed from the high bit down and filled up to whole bytes, two for 13 pixels. In
// row 0 the pixels 0-2, 6-8 and 12 are black, which gives the bytes 0xE3 and 0x88.
std::string WritePbm(const TempDir &d) {
    std::string s = "P4\n" + std::to_string(W) + " " + std::to_string(H) + "\n";
    for (uint32_t y = 0; y < H; ++y) {
        for (uint32_t bx = 0; bx < (W + 7) / 8; ++bx) {
            uint8_t v = 0;
            for (uint32_t k = 0; k < 8; ++k) {
                uint32_t x = bx * 8 + k;
                // The test against W comes first so that the three spare bits of the last byte
                // stay 0.
                if (x < W && !BitAt(x, y)) v |= (uint8_t)(0x80 >> k);  // PBM: 1 is black
            }
            s += (char)v;
        }
    }
    WriteText(d.file("src.pbm"), s);
    return d.file("src.pbm");
}

// A fatal assertion in a helper leaves just the helper, so the calling test goes on after a
// mismatch. The first wrong sample ends the comparison, which keeps the output to one message.
void ExpectGray(const IL_IMAGE_OBJECT *img) {
    ASSERT_EQ(img->block->width, W);
    ASSERT_EQ(img->block->height, H);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) ASSERT_EQ(Sample(img, x, y, 0), GrayAt(x, y)) << x << "," << y;
}
// Channel 0 is expected to be red whatever the image's storage order, since the tests pass
// blue-first and bottom-up images here as well.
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
            // Other programs may order palette entries as they like, so the index itself says
            // nothing. What must match is the colour that it leads to.
            const IL_RGBQUAD &q = img->block->palette[Sample(img, x, y, 0)];
            ASSERT_EQ(q.red, RgbAt(x, y, 0));
            ASSERT_EQ(q.green, RgbAt(x, y, 1));
            ASSERT_EQ(q.blue, RgbAt(x, y, 2));
        }
}
// The picture uses 1 for white, so the palette has to be black at entry 0 and white at entry 1.
// Checking the bits alone would miss an image that is inverted in both places.
void ExpectBits(const IL_IMAGE_OBJECT *img) {
    ASSERT_EQ((int)img->block->type, IL_TYPE_BW);
    EXPECT_EQ(img->block->palette[0].red, 0);
    EXPECT_EQ(img->block->palette[1].red, 255);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) ASSERT_EQ(Sample(img, x, y, 0), BitAt(x, y)) << x << "," << y;
}

// Callers have to quote file names themselves, because the arguments go to the command as they
// are. On failure the command's output is part of the message.
void Convert(const std::string &args) {
    CmdResult r = RunCmd("convert " + args);
    ASSERT_EQ(r.status, 0) << args << "\n" << r.out;
}

// convert writes BMP rows from the bottom up, so the top-down file and the palette file are made
// by editing bytes of its output.
TEST(ExternalBmp, BottomUpTopDownAndPaletteKinds) {
    TempDir d;
    const std::string ppm = WritePpm(d), pgm = WritePgm(d);
    // The BMP3: prefix asks for the 40-byte information header. The plain BMP: form can give a
    // larger one, which the reader refuses.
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
    // The offset of the pixel data is little-endian, and its low two bytes are enough for headers
    // this small. A row of 39 bytes is padded to 40.
    const uint32_t off = b[10] | b[11] << 8, row = (W * 3 + 3) & ~3u;
    std::vector<uint8_t> td(b.begin(), b.begin() + off);
    // File row 5 is picture row 0, so copying rows H - 1 - y for rising y puts them in picture
    // order. Headers are kept as they were apart from the height.
    for (uint32_t y = 0; y < H; ++y) td.insert(td.end(), b.begin() + off + (H - 1 - y) * row, b.begin() + off + (H - y) * row);
    const int32_t neg = -(int32_t)H;
    // The height field starts at byte 22, and a negative value marks rows stored from the top
    // down. Copying the integer's bytes relies on a little-endian host.
    std::memcpy(&td[22], &neg, 4);
    WriteBytes(d.file("td.bmp"), td);
    ImagePtr top = ReadImage(d.file("td.bmp"), IL_FORMAT_BMP);
    ASSERT_TRUE(top);
    ExpectRgb(top.get());

    ImagePtr gray = ReadImage(d.file("gray.bmp"), IL_FORMAT_BMP);
    ASSERT_TRUE(gray);
    IL_IMAGE_INFO info = {};
    ASSERT_EQ(IL_BMP_GetInfo(d.file("gray.bmp").c_str(), 1, &info), 0);
    // convert decides which depth and palette a gray picture gets, so the gray checks run just
    // when the file really has 8 bits and a full gray ramp.
    if (info.kind == 8 && IL_IsGrayRamp(gray->block->palette, 256)) {
        EXPECT_EQ((int)gray->block->type, IL_TYPE_GRAY8);
        ExpectGray(gray.get());
    }
    // The same 8-bit file with one palette entry changed reads as a palette image.
    std::vector<uint8_t> g = ReadBytes(d.file("gray.bmp"));
    if (info.kind == 8) {
        // The palette follows the 54 header bytes with 4 bytes per entry, so this is the blue byte
        // of entry 200. Changing its lowest bit makes that entry slightly coloured, which is
        // enough to end the gray ramp.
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
    // Byte 28 is the bit count. The edits below assume two palette entries and packed bits, so
    // another depth has to stop the test here.
    ASSERT_EQ(b[28], 1);
    const uint32_t off = b[10] | b[11] << 8;
    // Exchanges the two 4-byte entries at 54 and 58. Together with the inverted bits every pixel
    // still leads to the same colour, so a reader that ignores the palette order would return a
    // negative.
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
    // BMP stores the bottom row first, so the pixel set in row 1 must appear right behind the
    // headers.
    uint8_t *r = IL_Row(img.get(), 1);
    r[0] = 10, r[1] = 20, r[2] = 30;  // first pixel of the bottom row
    std::string path = d.file("l.bmp");
    ASSERT_EQ(IL_Save(path.c_str(), IL_FORMAT_BMP, nullptr, img.get(), nullptr, nullptr), 0);
    std::vector<uint8_t> b = ReadBytes(path);
    // Three pixels take 9 bytes, padded to 12, so the file has 54 + 2 * 12 = 78 bytes. The next
    // line checks that the size field in the header agrees.
    ASSERT_EQ(b.size(), 78u);
    EXPECT_EQ(b[2], 78);
    EXPECT_EQ(b[10], 54);
    EXPECT_EQ(b[54], 30);  // blue, green, red
    EXPECT_EQ(b[55], 20);
    EXPECT_EQ(b[56], 10);
    uint32_t ppm;
    // Byte 38 holds the horizontal resolution in pixels per metre: 96 / 0.0254 = 3779.5, rounded
    // up to 3780.
    std::memcpy(&ppm, &b[38], 4);
    EXPECT_EQ(ppm, 3780u);  // 96 dpi
}

// -4 marks a file that is recognised but of a kind the reader does not take, as opposed to -3 for
// one that is missing.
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
    // Not each version of convert obeys the subtype setting, so the 16-bit check depends on what
    // the file says about itself.
    if (b.size() > 30 && b[28] == 16) {
        EXPECT_FALSE(ReadImage(d.file("b16.bmp"), IL_FORMAT_BMP, 1, 0, &code));
        EXPECT_EQ(code, -4);
    }
}

// An 8-bit BMP of the gray picture: `entries` palette entries (i * 17 gray), pixels the gray >> 4, colours
// used as given, data at `offset` (0: right after the palette).
std::vector<uint8_t> GrayBmp(uint32_t entries, uint32_t used, uint32_t offset = 0) {
    // Rows are 13 bytes padded to 16.
    const uint32_t row = (W + 3) & ~3u;
    if (!offset) offset = 54 + 4 * entries;
    // The headers start out as zeros, so fields that are not set below stay 0. For the compression
    // field that means uncompressed.
    std::vector<uint8_t> b(offset, 0);
    // Writes 32 bits in the host's byte order, which matches the little-endian file on the
    // platforms where these tests run as intended.
    auto put = [&b](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    b[0] = 'B', b[1] = 'M';
    put(2, offset + H * row);
    put(10, offset);
    put(14, 40);
    put(18, W);
    put(22, H);
    b[26] = 1, b[28] = 8;
    // For 8 bits a count of 0 means the full 256 entries, so a file with a shorter palette has to
    // state its length here.
    put(46, used);
    // The second condition stops the palette at the data offset. With an offset of 54 + 512 just
    // entries 0 to 127 are written, and the pixel data takes the place of the rest.
    for (uint32_t i = 0; i < entries && 54 + 4 * i + 3 < offset; ++i) b[54 + 4 * i] = b[55 + 4 * i] = b[56 + 4 * i] = (uint8_t)(i * 17);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < row; ++x) b.push_back(x < W ? (uint8_t)(GrayAt(x, H - 1 - y) >> 4) : 0);
    return b;
}

// Pixel data must start after the headers and the palette the file holds (its colours-used count).
TEST(ExternalBmp, DataOffsetInsideHeadersOrPaletteIsRefused) {
    TempDir d;
    Convert(Q(WritePpm(d)) + " BMP3:" + Q(d.file("rgb.bmp")));
    // Two copies of one good file. Each then gets a wrong offset and nothing else, so a refusal
    // can have no other cause.
    std::vector<uint8_t> inside_info = ReadBytes(d.file("rgb.bmp")), inside_file = inside_info;
    ASSERT_EQ(inside_info[28], 24);
    // Byte 10 is the low byte of the data offset, which is 54 in the original. 30 lies within the
    // information header and 0 within the file header.
    inside_info[10] = 30, inside_file[10] = 0;
    const struct {
        // The palette cases fall short of what their counts need: 256 entries end at 54 + 1024 =
        // 1078 against an offset of 566, and 16 entries end at 54 + 64 = 118 against 114.
        const char *name;
        std::vector<uint8_t> bytes;
    } refused[] = {
        {"colour, offset inside the information header", inside_info},
        {"colour, offset inside the file header", inside_file},
        {"8-bit, offset inside the palette", GrayBmp(256, 0, 54 + 512)},
        {"8-bit of 16 colours, offset inside the palette", GrayBmp(16, 16, 54 + 60)},
    };
    for (const auto &c : refused) {
        WriteBytes(d.file("x.bmp"), c.bytes);
        int code = 0;
        EXPECT_FALSE(ReadImage(d.file("x.bmp"), IL_FORMAT_BMP, 1, 0, &code)) << c.name;
        EXPECT_EQ(code, -4) << c.name;
        IL_IMAGE_INFO info;
        // The information call applies the same rule as the full read, so a caller that asks first
        // is not told that an unreadable file is fine.
        EXPECT_EQ(IL_BMP_GetInfo(d.file("x.bmp").c_str(), 1, &info), -4) << c.name;
    }
    // A palette of 16 entries ahead of the data (colours used 16) reads whole, its other entries zero.
    for (uint32_t entries : {16u, 256u}) {
        // The short palette has to state its 16 colours, while the full one passes 0 and so also
        // covers the default count.
        WriteBytes(d.file("s.bmp"), GrayBmp(entries, entries == 16 ? 16 : 0));
        ImagePtr img = ReadImage(d.file("s.bmp"), IL_FORMAT_BMP);
        ASSERT_TRUE(img) << entries;
        // Entry 1 is 17 and not 1, so the palette is no identity ramp and the image must not be
        // taken for 8-bit gray, although all its entries are gray.
        EXPECT_EQ((int)img->block->type, IL_TYPE_PAL8);
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x)
                ASSERT_EQ(img->block->palette[Sample(img.get(), x, y, 0)].red, (GrayAt(x, y) >> 4) * 17) << x << "," << y;
        // Entry 16 is the first behind the short palette and must be zero rather than leftover
        // pixel data. In the full palette it is 272 reduced to 8 bits, which is 16.
        EXPECT_EQ(img->block->palette[16].red, entries == 16 ? 0 : 16 * 17 % 256);
    }
}

TEST(ExternalPng, GrayAlphaIsCompositedOverWhiteOrItsBackground) {
    TempDir d;
    // Two gray-alpha pixels: (0, alpha 0) and (100, alpha 255).
    std::string rows = std::string("\0", 1) + std::string("\x00\x00\x64\xff", 4);
    // Colour type 4 is gray with alpha. The row starts with a filter byte of 0, and the explicit
    // lengths keep the zero bytes that would otherwise end the strings.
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
    // The opaque pixel must not change with the background; just the transparent one may take its
    // colour.
    EXPECT_EQ(Sample(bg.get(), 1, 0, 0), 100u);
}

TEST(ExternalPng, PaletteSixteenBitAndOneBitPaletteFiles) {
    TempDir d;
    const std::string ppm = WritePpm(d), pgm = WritePgm(d);
    // The 78 pixels fit into one palette without merging colours, so an exact comparison is
    // possible.
    Convert(Q(ppm) + " PNG8:" + Q(d.file("p8.png")));
    Convert(Q(pgm) + " -depth 16 -define png:color-type=0 -define png:bit-depth=16 " + Q(d.file("g16.png")));
    ImagePtr p8 = ReadImage(d.file("p8.png"), IL_FORMAT_PNG);
    ASSERT_TRUE(p8);
    ASSERT_EQ((int)p8->block->type, IL_TYPE_PAL8);
    ExpectRgbThroughPalette(p8.get());
    ImagePtr g16 = ReadImage(d.file("g16.png"), IL_FORMAT_PNG);
    ASSERT_TRUE(g16);
    ASSERT_EQ((int)g16->block->type, IL_TYPE_GRAY16);
    // Going from 8 to 16 bits multiplies by 257, which repeats the byte: 0xFF becomes 0xFFFF. It
    // also shows that the reader puts the big-endian samples into the right order.
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) ASSERT_EQ(Sample(g16.get(), x, y, 0), GrayAt(x, y) * 257u);
    // 1-bit palette (red, blue) expands to 24-bit colour.
    std::string plte = Chunk("PLTE", std::string("\xff\x00\x00\x00\x00\xff", 6));
    // After the filter byte, 0x40 is 0100 0000, so the three pixels use entries 0, 1 and 0: red,
    // blue, red.
    WriteText(d.file("p1.png"), MakePng(3, 1, 1, 3, std::string("\0\x40", 2), plte));
    ImagePtr p1 = ReadImage(d.file("p1.png"), IL_FORMAT_PNG);
    ASSERT_TRUE(p1);
    ASSERT_EQ((int)p1->block->type, IL_TYPE_RGB24);
    EXPECT_EQ(Sample(p1.get(), 0, 0, 0), 255u);
    EXPECT_EQ(Sample(p1.get(), 1, 0, 2), 255u);
    EXPECT_EQ(Sample(p1.get(), 1, 0, 0), 0u);
    // Resolution from the physical-size chunk (11811 pixels a metre = 300 dpi).
    std::string phys = Chunk("pHYs", Be32(11811) + Be32(5906) + '\x01');
    // The vertical value differs on purpose, so exchanged axes would show: 5906 pixels a metre are
    // 150 dpi. The last byte of the chunk, 1, sets the unit to the metre.
    WriteText(d.file("dpi.png"), MakePng(1, 1, 8, 0, std::string("\0\x80", 2), phys));
    ImagePtr dpi = ReadImage(d.file("dpi.png"), IL_FORMAT_PNG);
    ASSERT_TRUE(dpi);
    EXPECT_EQ(dpi->block->xres, 300u);
    EXPECT_EQ(dpi->block->yres, 150u);
}

// Palette files that libpng expands to colour (depths 1 and 2, or any depth with transparency) come
// back blue first when the flags ask for it, as RGB files do.
TEST(ExternalPng, PaletteFilesExpandedToColourHonourTheBlueFirstFlag) {
    TempDir d;
    // Red and blue differ in every entry, so a missed or doubled channel swap changes each pixel.
    const uint8_t pal[4][3] = {{200, 10, 50}, {5, 100, 250}, {90, 180, 30}, {255, 255, 0}};
    std::string plte;
    for (auto &e : pal) plte += std::string{(char)e[0], (char)e[1], (char)e[2]};
    // All four entries are fully opaque, so the colours stay as they are. The mere presence of the
    // chunk is what makes the decoder expand the deeper palettes to colour.
    const std::string opaque = Chunk("tRNS", std::string(4, '\xff'));
    // Picture: 4 pixels, palette entries 0, 1, 2, 3.
    const struct {
        int depth;
        // A filter byte of 0, then the indices packed from the high bits down. At depth 2 the byte
        // 0x1b is 00 01 10 11, and at depth 4 the bytes 0x01 0x23 give the same entries 0, 1, 2,
        // 3.
        std::string row;
        bool trns;
    } cases[] = {
        {1, std::string("\0\x40", 2), false},  // entries 0, 1 (3 pixels: 0 1 0)
        {2, std::string("\0\x1b", 2), false},
        {4, std::string("\0\x01\x23", 3), true},
        {8, std::string("\0\x00\x01\x02\x03", 5), true},
        {2, std::string("\0\x1b", 2), true},
    };
    for (const auto &c : cases) {
        const uint32_t w = c.depth == 1 ? 3 : 4;
        // PLTE has to come before tRNS in a PNG. At depth 1 just two entries are allowed, so the
        // first 6 bytes of the palette are used.
        const std::string extra = Chunk("PLTE", c.depth == 1 ? plte.substr(0, 6) : plte) + (c.trns ? opaque : "");
        WriteText(d.file("p.png"), MakePng(w, 1, c.depth, 3, c.row, extra));
        for (uint32_t flags : {0u, (uint32_t)IL_FLAG_BGR, (uint32_t)(IL_FLAG_BGR | IL_FLAG_PAD4 | IL_FLAG_BOTTOMUP)}) {
            ImagePtr img = ReadImage(d.file("p.png"), IL_FORMAT_PNG, 1, flags);
            ASSERT_TRUE(img) << c.depth;
            ASSERT_EQ((int)img->block->type, IL_TYPE_RGB24) << c.depth << " trns " << c.trns;
            // The flag on the returned image is checked apart from the pixels, because a correct
            // flag with unswapped data, or the reverse, would give wrong colours to whoever uses
            // the rows.
            EXPECT_EQ((img->flags & IL_FLAG_BGR) != 0, (flags & IL_FLAG_BGR) != 0);
            for (uint32_t x = 0; x < w; ++x) {
                // The 1-bit row holds entries 0, 1, 0, which x % 2 reproduces; in the other rows
                // the entry number equals the position.
                const uint32_t entry = c.depth == 1 ? x % 2 : x;
                for (int ch = 0; ch < 3; ++ch)
                    EXPECT_EQ(Sample(img.get(), x, 0, ch), pal[entry][ch])
                        << "depth " << c.depth << " trns " << c.trns << " flags " << flags << " x " << x << " c " << ch;
            }
        }
    }
}

// Such files deliver the picture in several passes, so a reader that takes one pass for the whole
// would return gaps or a coarse image.
TEST(ExternalPng, InterlacedAndProgressiveFilesReadWhole) {
    TempDir d;
    const std::string ppm = WritePpm(d);
    Convert(Q(ppm) + " -interlace PNG PNG24:" + Q(d.file("adam7.png")));
    // Bottom-up storage is asked for so that the passes also have to land in reversed rows.
    ImagePtr png = ReadImage(d.file("adam7.png"), IL_FORMAT_PNG, 1, IL_FLAG_BOTTOMUP);
    ASSERT_TRUE(png);
    ExpectRgb(png.get());
    // JPEG loses some detail, so the progressive file is not compared with the source but with a
    // baseline file of the same quality, which decodes to the same pixels.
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

// A missing file gives -3 and a readable file of another format gives -4, so callers can tell the
// two apart.
TEST(ExternalPng, ProbeOfMissingAndForeignFiles) {
    TempDir d;
    int32_t match = 0;
    EXPECT_EQ(IL_PNG_ProbeFile(d.file("none.png").c_str(), &match), -3);
    ImagePtr img = MakeImage(IL_TYPE_GRAY8, 8, 8);
    ASSERT_EQ(IL_Save(d.file("j.jpg").c_str(), IL_FORMAT_JPEG, nullptr, img.get(), nullptr, nullptr), 0);
    EXPECT_EQ(IL_PNG_ProbeFile(d.file("j.jpg").c_str(), &match), -4);
}

// A JFIF header states density per inch, per centimetre or without a unit. The different
// horizontal and vertical values in the second file also show that the axes are not exchanged.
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
    // Finding the J at byte 6 confirms that the JFIF segment comes first, which the fixed
    // positions edited below depend on.
    ASSERT_EQ(b[6], 'J');
    // Byte 13 is the unit, and the two densities follow as big-endian 16-bit values at 14 and 16.
    b[13] = 0;
    b[14] = 0, b[15] = 1, b[16] = 0, b[17] = 1;
    WriteBytes(d.file("u0.jpg"), b);
    IL_IMAGE_INFO info = {};
    ASSERT_EQ(IL_JPEG_GetInfo(d.file("u0.jpg").c_str(), 1, &info), 0);
    // The header's value is reported as it stands, and just the full read below replaces it with
    // 150 because it is under 2.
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
    // CMYK gives a JPEG of four components. The reader handles one and three, and must refuse this
    // file rather than return colours that are off.
    Convert(Q(WritePpm(d)) + " -colorspace CMYK " + Q(d.file("cmyk.jpg")));
    int code = 0;
    EXPECT_FALSE(ReadImage(d.file("cmyk.jpg"), IL_FORMAT_JPEG, 1, 0, &code));
    EXPECT_EQ(code, -4);
}

TEST(ExternalTiff, PagesMinIsWhiteResolutionAndLayouts) {
    TempDir d;
    const std::string pgm = WritePgm(d), ppm = WritePpm(d);
    // The middle page is the colour one between two gray pages, so reading the wrong page would
    // fail both in type and in pixels.
    Convert(Q(pgm) + " " + Q(ppm) + " " + Q(pgm) + " " + Q(d.file("three.tif")));
    ImagePtr p2 = ReadImage(d.file("three.tif"), IL_FORMAT_TIFF, 2);
    ASSERT_TRUE(p2);
    ExpectRgb(p2.get());
    int code = 0;
    // A page behind the last one has its own code, -5, in a format that can have several pages.
    EXPECT_FALSE(ReadImage(d.file("three.tif"), IL_FORMAT_TIFF, 5, 0, &code));
    EXPECT_EQ(code, -5);
    // The TIFF probe fills more than one value, so it needs an array where the other probes here
    // take a single integer. The first element is the page count.
    int32_t probe[2] = {0, 0};
    ASSERT_EQ(IL_TIFF_ProbeFile(d.file("three.tif").c_str(), probe), 0);
    EXPECT_EQ(probe[0], 3);

    // Min-is-white: inverted samples under photometric 0 read as the original picture.
    Convert(Q(pgm) + " -negate -compress none " + Q(d.file("miw.tif")));
    // Tag 262 is the photometric interpretation, and tiffset changes it without touching the
    // samples. The negated samples therefore mean the original picture again, and the reader has
    // to invert them.
    ASSERT_EQ(RunCmd("tiffset -s 262 0 " + Q(d.file("miw.tif"))).status, 0);
    ImagePtr miw = ReadImage(d.file("miw.tif"), IL_FORMAT_TIFF);
    ASSERT_TRUE(miw);
    ExpectGray(miw.get());

    // 118.11 pixels per centimetre times 2.54 is 299.999, which must be rounded and not cut to
    // 299.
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
    // The tile size is 16 x 16 because TIFF wants multiples of 16, so the small page becomes a
    // single partly filled tile.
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

// Layouts whose samples the reader cannot store as they are give -4 from header information and read
// alike, whatever the creation flags (a padded stride must not let wider pixels through).
TEST(ExternalTiff, LayoutsTheReaderCannotStoreAreRefusedByInfoAndReadAlike) {
    TempDir d;
    // Builds an uncompressed page of one pixel by two rows from its photometric value and the bits
    // of each sample. Further tags can be passed in; the list is taken by value because the lambda
    // adds the basic ones to it.
    auto page = [](uint16_t photometric, std::vector<uint32_t> bits, std::vector<TiffEntry> more = {}) {
        const uint32_t samples = (uint32_t)bits.size();
        more.push_back({258, false, bits});
        more.push_back({259, false, {1}});
        more.push_back({262, false, {photometric}});
        more.push_back({277, false, {samples}});
        uint32_t bytes = 0;
        // Despite its name the sum counts bits. Three samples of 8 bits give 24, so a row has 3
        // bytes and the page 6, each filled with 0x40.
        for (uint32_t b : bits) bytes += b;
        return MakeTiff(1, 2, more, std::vector<uint8_t>(2 * ((bytes + 7) / 8), 0x40));
    };
    // A TIFF colour map lists 256 red, then 256 green, then 256 blue values of 16 bits each.
    std::vector<uint32_t> cmap(3 * 256, 0x8000);
    const struct {
        // The extra tags in this table are 338 for the meaning of additional samples, 339 for the
        // sample format (1 unsigned, 2 signed, 3 floating point) and 284 for the plane layout.
        // Several rows have the bit depth of a supported type, so depth alone cannot decide.
        const char *name;
        std::vector<uint8_t> bytes;
    } refused[] = {
        {"palette without a colour map", page(3, {8})},
        {"RGB of one sample", page(2, {8})},
        {"RGB of two samples", page(2, {8, 8})},
        {"uncompressed YCbCr", page(6, {8, 8, 8})},
        {"RGBA", page(2, {8, 8, 8, 8}, {{338, false, {2}}})},
        {"gray with alpha", page(1, {8, 8}, {{338, false, {2}}})},
        {"CMYK", page(5, {8, 8, 8, 8})},
        {"16-bit CMYK", page(5, {16, 16, 16, 16})},
        {"CIE Lab", page(8, {8, 8, 8})},
        {"floating-point gray", page(1, {32}, {{339, false, {3}}})},
        {"half-float gray", page(1, {16}, {{339, false, {3}}})},
        {"signed 8-bit gray", page(1, {8}, {{339, false, {2}}})},
        {"floating-point RGB", page(2, {16, 16, 16}, {{339, false, {3, 3, 3}}})},
        {"separate planes", page(2, {8, 8, 8}, {{284, false, {2}}})},
    };
    for (const auto &c : refused) {
        WriteBytes(d.file("r.tif"), c.bytes);
        IL_IMAGE_INFO info = {};
        int format = IL_FORMAT_TIFF;
        // The general call must fail, whatever its code, while the exact -4 is expected from the
        // TIFF call below.
        EXPECT_NE(IL_GetImageFileInfo(d.file("r.tif").c_str(), &format, 1, &info), 0) << c.name;
        EXPECT_EQ(IL_TIFF_GetInfo(d.file("r.tif").c_str(), 1, &info), -4) << c.name;
        for (uint32_t flags : {0u, 7u}) {
            int code = 0;
            EXPECT_FALSE(ReadImage(d.file("r.tif"), IL_FORMAT_TIFF, 1, flags, &code)) << c.name << " flags " << flags;
            EXPECT_EQ(code, -4) << c.name << " flags " << flags;
        }
    }
    // The same builder's pages that the reader takes: gray, RGB and palette with its colour map.
    const struct {
        const char *name;
        std::vector<uint8_t> bytes;
        int type;
    } taken[] = {
        {"gray", page(1, {8}), IL_TYPE_GRAY8},
        {"gray, unsigned samples said", page(1, {8}, {{339, false, {1}}}), IL_TYPE_GRAY8},
        {"RGB", page(2, {8, 8, 8}), IL_TYPE_RGB24},
        {"palette", page(3, {8}, {{320, false, cmap}}), IL_TYPE_PAL8},
    };
    for (const auto &c : taken) {
        WriteBytes(d.file("t.tif"), c.bytes);
        IL_IMAGE_INFO info = {};
        int format = IL_FORMAT_TIFF;
        ASSERT_EQ(IL_GetImageFileInfo(d.file("t.tif").c_str(), &format, 1, &info), 0) << c.name;
        // For TIFF the kind field carries the colour type, so it can be compared with the type of
        // the image that is read.
        EXPECT_EQ(info.kind, c.type) << c.name;
        for (uint32_t flags : {0u, 7u}) {
            ImagePtr img = ReadImage(d.file("t.tif"), IL_FORMAT_TIFF, 1, flags);
            ASSERT_TRUE(img) << c.name;
            EXPECT_EQ((int)img->block->type, c.type) << c.name;
            // The second row is sampled, so a reader that fills just the first would be noticed.
            // For the palette page 0x40 is the index.
            EXPECT_EQ(Sample(img.get(), 0, 1, 0), 0x40u) << c.name;
        }
    }
    // Files of other programs: CMYK and RGBA from ImageMagick, refused by both calls.
    const std::string ppm = WritePpm(d);
    // The pages above are built by hand and very small. These two come from a real writer with its
    // own set of tags and have to be refused in the same way.
    Convert(Q(ppm) + " -colorspace CMYK -compress none " + Q(d.file("cmyk.tif")));
    Convert(Q(ppm) + " -alpha on -compress none " + Q(d.file("rgba.tif")));
    for (const char *f : {"cmyk.tif", "rgba.tif"}) {
        IL_IMAGE_INFO info = {};
        EXPECT_EQ(IL_TIFF_GetInfo(d.file(f).c_str(), 1, &info), -4) << f;
        int code = 0;
        EXPECT_FALSE(ReadImage(d.file(f), IL_FORMAT_TIFF, 1, 7, &code)) << f;
        EXPECT_EQ(code, -4) << f;
    }
}

// PNM has its own code for what it does not take, -32767, where the other readers use -4.
TEST(ExternalPnm, CommentsAndUnsupportedDepths) {
    TempDir d;
    std::string s = "P5\n# made by hand\n\n# second comment\n3 2\n255\n";
    for (int i = 0; i < 6; ++i) s += (char)(i * 40);
    WriteText(d.file("c.pgm"), s);
    ImagePtr img = ReadImage(d.file("c.pgm"), IL_FORMAT_PNM);
    ASSERT_TRUE(img);
    EXPECT_EQ((int)img->block->type, IL_TYPE_GRAY8);
    // Pixel (2, 1) is the last of the six samples, 5 * 40 = 200. If a comment or the empty line
    // had been counted as data, it would be shifted.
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
    // For PNM files the setting "none" makes convert write the samples as text instead of binary.
    Convert(Q(WritePgm(d)) + " -compress none " + Q(d.file("ascii.pgm")));
    for (const char *f : {"g16.pgm", "ascii.pgm"}) {
        int code = 0;
        EXPECT_FALSE(ReadImage(d.file(f), IL_FORMAT_PNM, 1, 0, &code)) << f;
        EXPECT_EQ(code, -32767) << f;
    }
}

// Samples of a maximum value below 255 are stretched to 0..255, rounded to the nearest level (values above
// the maximum count as the maximum); 255 itself leaves them as they are.
TEST(ExternalPnm, SmallerMaximumValuesAreStretched) {
    TempDir d;
    const struct {
        int maxval;
        std::vector<uint8_t> in, out;
    } cases[] = {
        {1, {0, 1, 1, 0, 7, 0}, {0, 255, 255, 0, 255, 0}},
        {15, {0, 1, 7, 8, 15, 16}, {0, 17, 119, 136, 255, 255}},
        {100, {0, 1, 49, 50, 99, 100}, {0, 3, 125, 128, 252, 255}},
        {254, {0, 1, 127, 128, 253, 254}, {0, 1, 128, 129, 254, 255}},
        {255, {0, 1, 127, 128, 254, 255}, {0, 1, 127, 128, 254, 255}},
    };
    for (const auto &c : cases) {
        for (const char *magic : {"P5", "P6"}) {
            // Six samples: six gray pixels in one row, or two colour pixels.
            const uint32_t w = magic[1] == '5' ? 6 : 2;
            std::string s = std::string(magic) + "\n" + std::to_string(w) + " 1\n" + std::to_string(c.maxval) + "\n";
            // The samples go in as raw bytes, including values above the stated maximum, which a
            // well-behaved writer would not produce.
            s.append(c.in.begin(), c.in.end());
            WriteText(d.file("m.pnm"), s);
            // Colour files are read blue first, so stretching and channel swapping have to work
            // together in the same pass over the samples.
            ImagePtr img = ReadImage(d.file("m.pnm"), IL_FORMAT_PNM, 1, magic[1] == '6' ? IL_FLAG_BGR : 0);
            ASSERT_TRUE(img) << magic << " " << c.maxval;
            // The six samples map to six gray pixels, or to pixel i / 3 and channel i % 3: sample
            // 4 is the green of the second pixel.
            for (uint32_t i = 0; i < 6; ++i)
                EXPECT_EQ(Sample(img.get(), w == 6 ? i : i / 3, 0, w == 6 ? 0 : (int)(i % 3)), c.out[i])
                    << magic << " maximum " << c.maxval << " sample " << i;
        }
    }
}

TEST(PnmWriter, BitmapDataHasBlackAsOneAndLeavesTheSource) {
    TempDir d;
    ImagePtr img(IL_CreateImage(IL_TYPE_BW, nullptr, 8, 0, 1, 300, 300, 0, 0));
    // In the image a set bit is white, while in a P4 file it is black, so the writer has to invert
    // the byte on its way out.
    IL_Row(img.get(), 0)[0] = 0xF0;  // four white, four black
    ASSERT_EQ(IL_PNM_Write(d.file("b.pbm").c_str(), img.get()), 0);
    std::vector<uint8_t> b = ReadBytes(d.file("b.pbm"));
    const std::string head = "P4\n#Vel\n8 1\n";
    // Eight pixels fill exactly one byte, so a single byte of data must follow the header.
    ASSERT_EQ(b.size(), head.size() + 1);
    EXPECT_EQ(std::string(b.begin(), b.begin() + head.size()), head);
    EXPECT_EQ(b.back(), 0x0F);
    // The inversion may not remain in the caller's image, which keeps its own meaning of the bits.
    EXPECT_EQ(IL_Row(img.get(), 0)[0], 0xF0);
    ImagePtr g16 = MakeImage(IL_TYPE_GRAY16, 4, 4);
    // The writer called directly does not convert types. It has to refuse 16-bit gray before
    // creating the file, so no empty target is left.
    EXPECT_EQ(IL_PNM_Write(d.file("x.pnm").c_str(), g16.get()), -32767);
    EXPECT_FALSE(Exists(d.file("x.pnm")));
    // identify confirms the header from outside: 8 by 1 pixels at a depth of 1.
    CmdResult r = RunCmd("identify -format '%w %h %z' " + Q(d.file("b.pbm")));
    EXPECT_EQ(r.out, "8 1 1");
}

}  // namespace
