// PNG and GIF files.
#include "file_test_util.h"

namespace {

using PngGifTest = FileTest;

// A null result from the loader carries through to the returned Image, so the damaged-file tests
// can compare it with nullptr directly.
Image Load(const std::vector<unsigned char> &bytes) {
    return Image(pxo_LoadFromMem(bytes.data(), unsigned(bytes.size())));
}

TEST_F(PngGifTest, PngWriterAndInfo) {
    // With a width of 13, the 1- and 3-channel rows hold 13 and 39 bytes. Neither is a multiple of
    // four, so row padding mistaken for pixels would show up in the comparison.
    for (int ch : {1, 3, 4}) {
        Image img = Pattern(13, 7, ch);
        pxo_SetDpi(img.get(), 300, 300);
        const std::string p = Path("w" + std::to_string(ch) + ".png");
        ASSERT_EQ(pxo_SaveImage(p.c_str(), img.get()), 0);
        // PNG stores density per metre: 300 / 0.0254 = 11811.02, written as the whole number
        // 11811.
        EXPECT_EQ(Shell("exiftool -s3 -PixelsPerUnitX -PixelsPerUnitY -PixelUnits '" + p + "'"),
                  "11811\n11811\nmeters\n");
        const char *layout = ch == 1 ? "gray" : ch == 3 ? "bgr" : "bgra";
        EXPECT_EQ(ForeignAs(p, layout), Packed(img.get())) << ch;
        PxoImageInfo info{};
        ASSERT_EQ(pxo_GetImageInfo(p.c_str(), &info), 0);
        EXPECT_EQ(info.width, 13);
        EXPECT_EQ(info.height, 7);
        EXPECT_EQ(info.channels, ch);
        // Converting back gives 11811 x 0.0254 = 299.9994, so this expects rounding; cutting off
        // the fraction would give 299.
        EXPECT_EQ(info.xdpi, 300);
        EXPECT_EQ(info.bits, 8 * ch);
        EXPECT_EQ(info.pages, 1);
        // The info call describes the file without handing out pixels, so there is nothing here
        // for the caller to free.
        EXPECT_EQ(info.data, nullptr);
    }
}

TEST_F(PngGifTest, PngFilesOfOtherWriters) {
    const std::string src = Path("src.png");
    // One 16-bit picture with varying alpha is the source of every case below; the options of each
    // case reduce it to the wanted PNG kind.
    Shell("/usr/bin/convert -size 23x17 gradient:orange-navy \\( -size 23x17 gradient:white-black \\) "
          "-alpha off -compose CopyOpacity -composite -depth 16 '" + src + "'");
    // The bits column counts what the file stores per pixel, not what the loaded image holds. Grey
    // with alpha is 8 + 8 = 16 bits but loads as one channel, and an 8-bit palette file loads as
    // three. Only the 16-bit case gets a tolerance, because two readers may differ by one when
    // reducing samples to 8 bits.
    struct Case {
        const char *name, *opts, *layout;
        int channels, bits, tolerance;
    } cases[] = {
        {"rgb16.png", "-alpha off -depth 16 PNG48:", "bgr", 3, 48, 1},
        {"rgba8.png", "-depth 8 PNG32:", "bgra", 4, 32, 0},
        {"ga.png", "-colorspace Gray -depth 8 -define png:color-type=4 PNG:", "gray", 1, 16, 0},
        {"pal.png", "-alpha off -colors 40 PNG8:", "bgr", 3, 8, 0},
        {"grey8.png", "-alpha off -colorspace Gray -depth 8 -define png:color-type=0 PNG:", "gray", 1, 8, 0},
        {"interlaced.png", "-alpha off -depth 8 -interlace PNG PNG24:", "bgr", 3, 24, 0},
    };
    for (const auto &c : cases) {
        const std::string p = Path(c.name);
        Shell("/usr/bin/convert '" + src + "' " + c.opts + "'" + p + "'");
        Image img(pxo_LoadImage(p.c_str()));
        ASSERT_NE(img, nullptr) << c.name;
        EXPECT_EQ(img->channels, c.channels) << c.name;
        EXPECT_EQ(img->bits, c.bits) << c.name;
        const auto mine = Packed(img.get());
        const auto theirs = ForeignAs(p, c.layout);
        ASSERT_EQ(mine.size(), theirs.size()) << c.name;
        for (size_t i = 0; i < mine.size(); ++i) ASSERT_NEAR(mine[i], theirs[i], c.tolerance) << c.name << " " << i;
    }
    // Grey of fewer than 8 bits.
    const std::string bw = Path("bw.png"), g4 = Path("g4.png");
    Shell("/usr/bin/python3 -c \"from PIL import Image; import sys; im = Image.open(sys.argv[1]).convert('L'); "
          "im.convert('1').save(sys.argv[2]); im.quantize(16).save(sys.argv[3], bits=4)\" '" + src + "' '" + bw +
          "' '" + g4 + "'");
    // Checks the test files themselves first: had the writer picked another depth or colour type,
    // the loads below would exercise the wrong path.
    EXPECT_EQ(Shell("exiftool -q -s3 -BitDepth -ColorType '" + bw + "'; exiftool -q -s3 -BitDepth -ColorType '" + g4 + "'"), "1\nGrayscale\n4\nPalette\n");
    Image one(pxo_LoadImage(bw.c_str()));
    ASSERT_NE(one, nullptr);
    // The depth of the file is still reported as 1, although the samples are widened to 0 or 255.
    EXPECT_EQ(one->bits, 1);
    EXPECT_EQ(Packed(one.get()), ForeignAs(bw, "gray"));
    for (unsigned char v : Packed(one.get())) ASSERT_TRUE(v == 0 || v == 255);
    Image four(pxo_LoadImage(g4.c_str()));
    ASSERT_NE(four, nullptr);
    // A palette PNG comes back with three channels even though its picture was made from a grey
    // one.
    EXPECT_EQ(four->channels, 3);
    EXPECT_EQ(Packed(four.get()), ForeignAs(g4, "bgr"));
}

TEST_F(PngGifTest, PngDamagedFiles) {
    Image img = Pattern(64, 32, 3);
    const std::string p = Path("ok.png");
    ASSERT_EQ(pxo_SaveImage(p.c_str(), img.get()), 0);
    const auto good = ReadFile(p);
    auto huge = good;  // IHDR claims 100000 x 100000 (its CRC then fails too)
    // The width starts at byte 16, after the 8-byte signature, the 4-byte chunk length and the
    // 4-byte chunk type; the height follows at byte 20. Both are big-endian: 0x000186A0 = 100000.
    huge[16] = 0, huge[17] = 1, huge[18] = 0x86, huge[19] = 0xA0, huge[20] = 0, huge[21] = 1, huge[22] = 0x86, huge[23] = 0xA0;
    auto badCrc = good;
    badCrc[good.size() / 2] ^= 0x55;
    // A text chunk after the image data that claims 1.7 GB.
    auto claim = std::vector<unsigned char>(good.begin(), good.end() - 12);
    // This takes the place of the closing 12-byte IEND chunk. The length field is big-endian,
    // 0x66000025, while only two bytes of text follow it.
    const unsigned char text[] = {0x66, 0, 0, 0x25, 't', 'E', 'X', 't', 'a', 0};
    claim.insert(claim.end(), text, text + sizeof text);
    // The cuts end at different stages: 8 bytes are the bare signature, 40 reach 7 bytes past the
    // header chunk (8 + 25 = 33), and dropping 30 removes IEND and the 18 bytes before it.
    const std::vector<std::vector<unsigned char>> bad = {
        std::vector<unsigned char>(good.begin(), good.begin() + 8),
        std::vector<unsigned char>(good.begin(), good.begin() + 40),
        std::vector<unsigned char>(good.begin(), good.end() - 30), huge, badCrc, claim};
    for (const auto &b : bad) EXPECT_EQ(Load(b), nullptr) << b.size();
}

// A 4 x 3 screen with a 4-colour map (black, red, green, blue) and 2 x 1 frames of indices 1, 2.
std::vector<unsigned char> Gif(std::vector<std::vector<unsigned char>> frames) {
    // The fixed part is 13 bytes and the map 4 x 3 = 12, so the first frame starts at byte 25. The
    // case without a map in GifReader relies on these offsets.
    std::vector<unsigned char> g = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 3, 0, 0x81, 0, 0,
                                    0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    for (const auto &f : frames) g.insert(g.end(), f.begin(), f.end());
    g.push_back(0x3B);
    return g;
}

// With transparent2 set, a control block in front of the frame makes index 2 transparent, so only
// the left pixel of the frame is painted. The offsets are stored in one byte each, so they must
// stay below 256.
std::vector<unsigned char> Frame(int left, int top, bool transparent2) {
    std::vector<unsigned char> f;
    if (transparent2) f = {0x21, 0xF9, 4, 1, 0, 0, 2, 0};
    const std::vector<unsigned char> d = {0x2C, (unsigned char)left, 0, (unsigned char)top, 0, 2, 0, 1, 0, 0,
                                          2, 2, 0x8C, 0x0A, 0};
    f.insert(f.end(), d.begin(), d.end());
    return f;
}

TEST_F(PngGifTest, GifReader) {
    const std::vector<int> white = {255, 255, 255}, red = {0, 0, 255}, green = {0, 255, 0};
    // The frame covers (1,1) and (2,1). Index 1 paints red, transparent index 2 leaves white, and
    // the uncovered screen is white too, although entry 0 of the map is black.
    Image part = Load(Gif({Frame(1, 1, true)}));
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->width, 4);
    EXPECT_EQ(part->height, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(Px(part, x, y), (x == 1 && y == 1) ? red : white) << x << "," << y;

    // Left 3 plus width 2 ends at column 5 of a 4-wide screen; the frame is refused, not clipped.
    EXPECT_EQ(Load(Gif({Frame(3, 0, false)})), nullptr) << "frame past the screen";
    EXPECT_EQ(Load(Gif({Frame(0, 3, false)})), nullptr) << "frame below the screen";
    // A file without frames is no failure: it loads as a blank white screen.
    Image none = Load(Gif({}));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(Px(none, 0, 0), white);

    const std::string p = Path("anim.gif");
    WriteFile(p, Gif({Frame(1, 1, true), Frame(0, 0, false)}));
    Image first(pxo_LoadImage(p.c_str()));
    Image second(pxo_LoadImageEx(p.c_str(), 1));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(Px(first, 0, 0), white);
    EXPECT_EQ(Px(second, 0, 0), red);
    EXPECT_EQ(Px(second, 1, 0), green);
    // The first frame painted (1,1) red. White here shows that a page is drawn on a fresh screen
    // and not on top of the frames before it.
    EXPECT_EQ(Px(second, 1, 1), white);
    EXPECT_EQ(pxo_LoadImageEx(p.c_str(), 2), nullptr);
    Image zero(pxo_LoadImageEx(p.c_str(), 0));
    EXPECT_TRUE(SamePixels(zero.get(), first.get()));

    auto cut = Gif({Frame(1, 1, false)});
    // Removes the trailer, the block terminator and both data bytes, so the frame announces data
    // that never comes.
    cut.resize(cut.size() > 4 ? cut.size() - 4 : 0);
    EXPECT_EQ(Load(cut), nullptr);
    auto noMap = Gif({Frame(1, 1, false)});
    // Clears the flag for the global map and then takes out its 12 bytes. The frame brings no map
    // of its own, so its indices have no colours.
    noMap[10] = 0;
    noMap.erase(noMap.begin() + 13, noMap.begin() + 25);
    EXPECT_EQ(Load(noMap), nullptr);
    EXPECT_EQ(Load({'G', 'I', 'F', '8', '9'}), nullptr);
}

TEST_F(PngGifTest, GifWriter) {
    Image colour = Pattern(31, 9, 3);
    Image grey = Pattern(31, 9, 1);
    const std::string c = Path("c.gif"), g = Path("g.gif");
    ASSERT_EQ(pxo_SaveImage(c.c_str(), colour.get()), 0);
    ASSERT_EQ(pxo_SaveImage(g.c_str(), grey.get()), 0);
    const std::string py = "/usr/bin/python3 -c \"from PIL import Image; import sys; im = Image.open(sys.argv[1]); "
                           "p = im.getpalette(); print(im.n_frames, len(p) // 3, p[:9], im.size)\" ";
    // Only the frame count and the palette size are compared; cut drops the colours, which the
    // writer is free to choose.
    EXPECT_EQ(Shell(py + "'" + c + "' | cut -d' ' -f1-2"), "1 256\n");
    const auto gb = ReadFile(g);
    ASSERT_GT(gb.size(), 13u + 768u);
    EXPECT_EQ(gb[10], 0xF7) << "global map of 256 entries, colour resolution 8";
    // Entry i of the map is the grey level i, so an index equals its sample and the grey picture
    // survives without loss.
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(gb[size_t(13 + 3 * i)] == i && gb[size_t(14 + 3 * i)] == i && gb[size_t(15 + 3 * i)] == i) << i;
    EXPECT_EQ(Shell("identify '" + g + "' | wc -l"), "1\n");
    EXPECT_EQ(ForeignAs(g, "gray"), Packed(grey.get()));
    Image back(pxo_LoadImage(c.c_str()));
    ASSERT_NE(back, nullptr);
    // The picture has 31 x 9 = 279 pixels and the map 256 entries, so colours may change on
    // saving. The check therefore compares two readers of the same file and not the result with
    // the source.
    EXPECT_EQ(Packed(back.get()), ForeignAs(c, "bgr"));
}

}  // namespace
