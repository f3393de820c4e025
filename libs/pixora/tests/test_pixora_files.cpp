// Loading and saving through the registry; BMP, DIB and PxM files.
#include "file_test_util.h"

namespace {

// Gives the low n bytes of v, lowest first: 11811 is 0x2E23 and becomes 0x23, 0x2E. Negative sizes
// arrive converted to unsigned, so a height of -2 is written as FE FF FF FF.
std::vector<unsigned char> Le(uint32_t v, int n) {
    std::vector<unsigned char> b;
    for (int i = 0; i < n; ++i) b.push_back((unsigned char)(v >> (8 * i)));
    return b;
}

// A bitmap of the given info-header fields, palette and pixel bytes.
std::vector<unsigned char> Bmp(int w, int h, int bits, int compression, const std::vector<unsigned char> &palette,
                               const std::vector<unsigned char> &pixels, uint32_t dataSize = 0) {
    std::vector<unsigned char> f = {'B', 'M'};
    auto add = [&](const std::vector<unsigned char> &b) { f.insert(f.end(), b.begin(), b.end()); };
    // 14 bytes of file header and 40 of info header precede the palette, whose entries take 4
    // bytes each. The tests below patch fields by position, so this layout must not shift.
    const uint32_t offset = 54 + uint32_t(palette.size());
    add(Le(offset + uint32_t(pixels.size()), 4)), add(Le(0, 4)), add(Le(offset, 4));
    add(Le(40, 4)), add(Le(uint32_t(w), 4)), add(Le(uint32_t(h), 4)), add(Le(1, 2)), add(Le(uint32_t(bits), 2));
    // dataSize is written as given, 0 by default, and is not derived from the pixel bytes.
    add(Le(uint32_t(compression), 4)), add(Le(dataSize, 4)), add(Le(11811, 4)), add(Le(11811, 4));
    add(Le(uint32_t(palette.size() / 4), 4)), add(Le(0, 4));
    add(palette), add(pixels);
    return f;
}

// Indexes 0 to 3 stand for the levels 0, 85, 170 and 255, which makes the expected pixels in the
// palette tests easy to derive.
const std::vector<unsigned char> kGreyPal4 = {0, 0, 0, 0, 85, 85, 85, 0, 170, 170, 170, 0, 255, 255, 255, 0};

// Yields a null handle when the bytes are refused, so callers must test it before reading pixels.
Image Load(const std::vector<unsigned char> &bytes) {
    return Image(pxo_LoadFromMem(bytes.data(), unsigned(bytes.size())));
}

using FilesTest = FileTest;

TEST_F(FilesTest, WriterChosenByExtension) {
    Reports reports;
    Image img = MakeFrom(2, 1, 1, {0, 255});
    // Upper case and a trailing tilde still select the bitmap writer.
    for (const char *name : {"a.BMP", "b.dib", "c.bmp~"}) {
        EXPECT_EQ(pxo_SaveImage(Path(name).c_str(), img.get()), 0) << name;
        EXPECT_EQ(ReadFile(Path(name))[0], 'B') << name;
    }
    // No extension, a leading dot, an unknown one: nothing is written, an old file stays as it was.
    WriteFile(Path("old.xyz"), std::string("keep me"));
    // In the third name the last extension counts, not the .bmp before it.
    for (const char *name : {"photo", "old.xyz", "scan.bmp.part"}) {
        const std::string p = Path(name);
        EXPECT_EQ(pxo_SaveImage(p.c_str(), img.get()), -1) << name;
        EXPECT_EQ(reports.TakeLast(), -2) << name;
    }
    EXPECT_EQ(ReadFile(Path("old.xyz")), std::vector<unsigned char>({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
    // The listing includes hidden names, so it also shows that the failed saves left no partial or
    // temporary file.
    EXPECT_EQ(Shell("ls -A '" + dir_ + "' | sort | tr '\\n' ' '"), "a.BMP b.dib c.bmp~ old.xyz ");
    // A bare name is its own extension.
    std::vector<unsigned char> buf(100);
    PxoStreamDesc mem{};
    // Kind 2 describes a memory block by pointer and length. The 2 x 1 two-level image needs 62 +
    // 4 = 66 bytes and fits.
    mem.kind = 2, mem.ptr = buf.data(), mem.length = 100;
    EXPECT_EQ(pxo_SaveToStream(&mem, "bmp", img.get(), nullptr, nullptr, 0), 0);
    EXPECT_EQ(buf[0], 'B');
    // With the dot in front the name counts as having no extension, although plain "bmp" is
    // accepted.
    EXPECT_EQ(pxo_SaveToStream(&mem, ".bmp", img.get(), nullptr, nullptr, 0), -1);
    EXPECT_EQ(reports.TakeLast(), -2);

    Image two = Make(2, 2, 2);
    EXPECT_EQ(pxo_SaveImage(Path("two.bmp").c_str(), two.get()), -1);
    EXPECT_EQ(reports.TakeLast(), -15);
    EXPECT_EQ(pxo_SaveImage("/nonexistent-dir/x.bmp", img.get()), PXO_StsBadFlag);
}

TEST_F(FilesTest, FailedSaveKeepsExistingFile) {
    Reports reports;
    const std::string p = Path("page.bmp");
    Image good = Pattern(4, 3, 3);
    ASSERT_EQ(pxo_SaveImage(p.c_str(), good.get()), 0);
    const auto before = ReadFile(p);
    Image bad = Make(4, 3, 3);
    bad->widthStep = 4;  // too short for its rows: the writer refuses it
    EXPECT_EQ(pxo_SaveImage(p.c_str(), bad.get()), -1);
    EXPECT_EQ(reports.TakeLast(), -2);
    // Put back to 4 * 3 = 12, the step the image was created with, before the handle is released.
    bad->widthStep = 12;
    EXPECT_EQ(ReadFile(p), before);
    // A single entry proves that the refused save left nothing beside the old file.
    EXPECT_EQ(Shell("ls -A '" + dir_ + "'"), "page.bmp\n");
}

TEST_F(FilesTest, ReaderChosenBySignature) {
    // Strings with zero bytes are built with an explicit length; otherwise they would end at the
    // first zero and test a shorter input.
    for (const std::string &bytes : {std::string("BM"), std::string("BM\x10\0\0\0\0\0\0\0\0\0\0\0broken", 20),
                                     std::string("\x89PNG\r\n\x1a", 7), std::string("P7 1 1 255\n\0", 12),
                                     std::string("hello")}) {
        EXPECT_EQ(Load(std::vector<unsigned char>(bytes.begin(), bytes.end())), nullptr) << bytes;
        PxoImageInfo info{};
        EXPECT_EQ(pxo_GetImageInfoFromStream(nullptr, &info, nullptr, 0), PXO_StsBadArg);
    }
    EXPECT_EQ(pxo_LoadFromStream(nullptr, nullptr, 0), nullptr);
    PxoStreamDesc k4{};
    k4.kind = 4;
    PxoImageInfo info{};
    EXPECT_EQ(pxo_GetImageInfoFromStream(&k4, &info, nullptr, 0), PXO_StsBadArg);
    EXPECT_EQ(pxo_DataIsTopdown(), 1);
}

TEST_F(FilesTest, StreamsAndInfo) {
    Reports reports;
    Image img = Pattern(9, 4, 3);
    img->xdpi = img->ydpi = 300;
    PxoStreamDesc none{};
    none.kind = 2;
    // A memory descriptor without a buffer gives BadArg, while a missing descriptor gives NullPtr.
    EXPECT_EQ(pxo_SaveToStream(&none, "x.bmp", img.get(), nullptr, nullptr, 0), PXO_StsBadArg);
    EXPECT_EQ(pxo_SaveToStream(nullptr, "x.bmp", img.get(), nullptr, nullptr, 0), PXO_StsNullPtr);
    PxoStreamDesc noName{};
    noName.kind = 2;
    // This buffer is null too, yet the result is NullPtr: the missing name is noticed before the
    // missing buffer.
    EXPECT_EQ(pxo_SaveToStream(&noName, nullptr, img.get(), nullptr, nullptr, 0), PXO_StsNullPtr);

    std::vector<unsigned char> buf(200, 0xAB);
    PxoStreamDesc mem{};
    mem.kind = 2, mem.ptr = buf.data(), mem.length = 150;
    // 9 * 3 = 27 bytes pad to 28, times 4 rows plus 54 bytes of headers is 166, over the declared
    // 150. The loop below checks that nothing was written past the declared length, though the
    // vector goes on to 200.
    EXPECT_EQ(pxo_SaveToStream(&mem, "x.bmp", img.get(), nullptr, nullptr, 0), -1);  // 166 bytes do not fit
    for (size_t i = 150; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xAB) << i;

    mem.length = 200;
    ASSERT_EQ(pxo_SaveToStream(&mem, "x.bmp", img.get(), nullptr, nullptr, 0), 0);
    PxoImageInfo info{};
    // The descriptor still says 200 bytes while the bitmap takes 166; the unused tail does not
    // disturb reading.
    ASSERT_EQ(pxo_GetImageInfoFromStream(&mem, &info, nullptr, 0), 0);
    EXPECT_EQ(info.width, 9); EXPECT_EQ(info.height, 4); EXPECT_EQ(info.channels, 3);
    EXPECT_EQ(info.xdpi, 300); EXPECT_EQ(info.bits, 24); EXPECT_EQ(info.pages, 1);
    // Reading the information alone fills the fields but supplies no pixels.
    EXPECT_EQ(info.data, nullptr);
    Image back(pxo_LoadFromStream(&mem, nullptr, 0));
    EXPECT_TRUE(SamePixels(back.get(), img.get()));

    const std::string p = Path("s.bmp");
    PxoStreamDesc file{};
    file.kind = 1, file.ptr = const_cast<char *>(p.c_str());
    // Kind 1 carries a path in ptr. The name may be null here because the path itself has an
    // extension, unlike the memory case above.
    ASSERT_EQ(pxo_SaveToStream(&file, nullptr, img.get(), nullptr, nullptr, 0), 0);
    EXPECT_EQ(pxo_GetImageInfo(p.c_str(), &info), 0);
    EXPECT_EQ(pxo_GetImageInfo(Path("missing.bmp").c_str(), &info), PXO_StsBadFlag);
    EXPECT_EQ(pxo_GetImageInfo(p.c_str(), nullptr), -1);
}

TEST_F(FilesTest, BmpWriterDepths) {
    struct Case {
        Image img;
        // param is the threshold handed to the writer, -1 for none; offset and bits are what the
        // file must contain. A palette of 2 entries gives 54 + 8 = 62, one of 256 gives 54 + 1024
        // = 1078.
        int param, offset, bits;
    };
    Case cases[] = {{MakeFrom(3, 2, 1, {0, 255, 0, 255, 255, 0}), -1, 62, 1},
                    {MakeFrom(3, 2, 1, {0, 128, 255, 0, 0, 0}), -1, 1078, 8},
                    {MakeFrom(3, 2, 1, {0, 128, 255, 129, 40, 200}), 128, 62, 1},
                    {Pattern(7, 5, 3), -1, 54, 24},
                    {Pattern(7, 5, 4), -1, 54, 32}};
    for (auto &c : cases) {
        c.img->xdpi = c.img->ydpi = 200;
        // The first and third case share the name w62_1.bmp, so each file has to be read back
        // before the next round overwrites it.
        const std::string p = Path("w" + std::to_string(c.offset) + "_" + std::to_string(c.bits) + ".bmp");
        ASSERT_EQ(pxo_SaveImageEx(p.c_str(), c.img.get(), nullptr, c.param), 0);
        const auto f = ReadFile(p);
        ASSERT_GT(f.size(), 54u);
        // Both bytes are needed, since 1078 does not fit in one.
        EXPECT_EQ(f[10] | f[11] << 8, c.offset) << p;
        EXPECT_EQ(f[28], c.bits) << p;
        EXPECT_EQ(f[38] | f[39] << 8, 7874) << p;  // 200 dpi in pixels per metre
        const bool grey = c.img->channels == 1;
        std::vector<unsigned char> expect = Packed(c.img.get());
        // Drops the fourth sample of each pixel. Every erase shortens the data by one, so the next
        // one to go lies 3 further on: positions 3, 6, 9. Subtracting 1 from i makes its net step
        // 3; at i = 0 it wraps, which is defined for size_t, and adding 4 brings it to 3.
        if (c.img->channels == 4)
            for (size_t i = 0, j = 0; i < expect.size(); i += 4) expect.erase(expect.begin() + long(j + 3)), j += 3, i -= 1;
        // A sample must be above the threshold to become white: with 128, the sample 128 turns to
        // 0 and 129 to 255. Without a threshold, 127 leaves the 0 and 255 samples unchanged.
        if (c.bits == 1)
            for (auto &v : expect) v = v > (c.param >= 0 ? c.param : 127) ? 255 : 0;
        EXPECT_EQ(ForeignPixels(p, grey), expect) << p;
    }
}

TEST_F(FilesTest, BmpFilesOfOtherWriters) {
    // Every depth and compression other writers produce, compared with ImageMagick's view of the same file.
    const std::string py = "/usr/bin/python3 -c \"from PIL import Image; import sys; "
                           "im = Image.linear_gradient('L').resize((37, 23)); g = Image.merge('RGB', "
                           "(im, im.rotate(90), im.transpose(0))); ";
    struct Case {
        // cmd completes the Python one-liner begun in py. The double quote opened there is closed
        // at the Shell call, which passes the target path as sys.argv[1].
        const char *name, *cmd;
        int channels;
    } cases[] = {
        {"p1.bmp", "im.convert('1').save(sys.argv[1])", 1},
        {"pl.bmp", "im.save(sys.argv[1])", 1},
        {"pp.bmp", "g.quantize(200).save(sys.argv[1])", 3},
        {"prgb.bmp", "g.save(sys.argv[1])", 3},
        {"prgba.bmp", "a = g.copy(); a.putalpha(im); a.save(sys.argv[1])", 4},
    };
    for (const auto &c : cases) {
        const std::string p = Path(c.name);
        Shell(py + c.cmd + "\" '" + p + "'");
        Image img(pxo_LoadImage(p.c_str()));
        ASSERT_NE(img, nullptr) << c.name;
        EXPECT_EQ(img->channels, c.channels) << c.name;
        std::vector<unsigned char> mine = Packed(img.get());
        // Same removal of fourth samples as in BmpWriterDepths, with i and j both starting at the
        // first one, so the result lines up with three-sample pixels.
        if (c.channels == 4)
            for (size_t i = 3, j = 3; i < mine.size(); i += 4, j += 3) mine.erase(mine.begin() + long(j)), i -= 1;
        EXPECT_EQ(mine, ForeignPixels(p, c.channels == 1)) << c.name;
    }
    const std::string src = Path("src.ppm");
    Shell("/usr/bin/convert -size 32x13 gradient:red-blue -depth 8 '" + src + "'");
    const struct {
        const char *name, *opts;
        int shift;  // 16-bit samples keep their top 5 bits unrepeated
    } magick[] = {{"rle8.bmp", "-colors 50 -type Palette -compress RLE BMP3:", 0},
                  {"g565.bmp", "-define bmp:subtype=RGB565 ", 3},
                  {"g555.bmp", "-define bmp:subtype=RGB555 ", 3},
                  {"im24.bmp", "-type TrueColor BMP3:", 0}};
    for (const auto &m : magick) {
        const std::string p = Path(m.name);
        Shell("/usr/bin/convert '" + src + "' " + m.opts + "'" + p + "'");
        Image img(pxo_LoadImage(p.c_str()));
        ASSERT_NE(img, nullptr) << m.name;
        std::vector<unsigned char> mine = Packed(img.get()), theirs = ForeignPixels(p, false);
        // Both sides are reduced before comparing: a full 5-bit sample may read as 248 or as 255,
        // and either gives 31 after the shift by 3.
        for (auto *v : {&mine, &theirs})
            for (auto &b : *v) b = (unsigned char)(b >> m.shift);
        EXPECT_EQ(mine, theirs) << m.name;
    }
}

TEST_F(FilesTest, BmpHandMadeCases) {
    // 24 bits, 2 x 2: height -2 keeps the first stored row on top.
    const std::vector<unsigned char> px24 = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    // A stored row is 6 bytes padded to 8, so the second starts at 7. With a positive height the
    // rows run bottom to top, and 7, 8, 9 becomes the top left pixel.
    Image down = Load(Bmp(2, -2, 24, 0, {}, px24));
    Image up = Load(Bmp(2, 2, 24, 0, {}, px24));
    ASSERT_TRUE(down && up);
    EXPECT_EQ(Px(down, 0, 0), std::vector<int>({1, 2, 3}));
    EXPECT_EQ(Px(up, 0, 0), std::vector<int>({7, 8, 9}));

    // RLE4, 5 x 2: a run, then a literal run, end of line, a run ending the row, end of line (no empty row).
    const std::vector<unsigned char> rle4 = {3, 0x12, 0, 0, 5, 0x33, 0, 0, 0, 1};
    // The byte 0x12 alternates its two halves, so a run of 3 gives indexes 1, 2, 1. Pixels the row
    // does not reach stay at index 0. This first stored row is the bottom one, hence 85, 170, 85,
    // 0, 0 comes last.
    Image r4 = Load(Bmp(5, 2, 4, 2, kGreyPal4, rle4));
    ASSERT_NE(r4, nullptr);
    EXPECT_EQ(Packed(r4.get()), std::vector<unsigned char>({255, 255, 255, 255, 255, 85, 170, 85, 0, 0}));
    const std::vector<unsigned char> lit4 = {0, 5, 0x12, 0x31, 0x20, 0, 0, 0, 0, 1};
    // Five literal indexes take three bytes, 0x12 0x31 0x20, the last half unused. A zero byte
    // pads them to an even count before the end-of-line pair; without skipping it, the markers
    // that follow would be misread.
    Image l4 = Load(Bmp(5, 1, 4, 2, kGreyPal4, lit4));
    ASSERT_NE(l4, nullptr);
    EXPECT_EQ(Packed(l4.get()), std::vector<unsigned char>({85, 170, 255, 85, 170}));

    // 32 bits: fourth bytes all 0 read as opaque; one non-zero keeps them.
    Image opaque = Load(Bmp(2, 1, 32, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0}));
    Image keep = Load(Bmp(2, 1, 32, 0, {}, {1, 2, 3, 0, 4, 5, 6, 9}));
    ASSERT_TRUE(opaque && keep);
    EXPECT_EQ(Packed(opaque.get()), std::vector<unsigned char>({1, 2, 3, 255, 4, 5, 6, 255}));
    EXPECT_EQ(Packed(keep.get()), std::vector<unsigned char>({1, 2, 3, 0, 4, 5, 6, 9}));

    // A grey palette gives one channel; one coloured entry three.
    std::vector<unsigned char> pal = kGreyPal4;
    Image grey = Load(Bmp(2, 1, 8, 0, pal, {1, 3, 0, 0}));
    // Changes the blue of entry 2, which neither pixel uses (they are 1 and 3). The whole palette
    // decides the channel count, not the entries in use.
    pal[8] = 1;
    Image colour = Load(Bmp(2, 1, 8, 0, pal, {1, 3, 0, 0}));
    ASSERT_TRUE(grey && colour);
    EXPECT_EQ(grey->channels, 1); EXPECT_EQ(colour->channels, 3);
    EXPECT_EQ(Packed(grey.get()), std::vector<unsigned char>({85, 255}));

    // A device-independent bitmap in memory.
    auto file = Bmp(2, 1, 8, 0, kGreyPal4, {2, 1, 0, 0});
    // Skips the 14-byte file header. The second pointer marks the pixels, behind 40 header and 16
    // palette bytes.
    Image dib(pxo_LoadFromDIB(file.data() + 14, file.data() + 14 + 40 + 16));
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(Packed(dib.get()), std::vector<unsigned char>({170, 85}));
    // The header's size field now says 108 instead of 40, and the loader refuses it.
    file[14] = 108;
    EXPECT_EQ(pxo_LoadFromDIB(file.data() + 14, file.data() + 70), nullptr);
    EXPECT_EQ(pxo_LoadFromDIB(nullptr, file.data()), nullptr);
}

TEST_F(FilesTest, BmpHostileFiles) {
    // A well-formed file, two rows of 6 bytes padded to 8; the truncated cases below are cut from
    // it.
    auto big = Bmp(2, 2, 24, 0, {}, std::vector<unsigned char>(16, 1));
    std::vector<std::pair<const char *, std::vector<unsigned char>>> cases = {
        {"truncated pixels", std::vector<unsigned char>(big.begin(), big.end() - 3)},
        {"truncated header", std::vector<unsigned char>(big.begin(), big.begin() + 30)},
        {"absurd size", Bmp(200000, 200000, 24, 0, {}, {1, 2, 3})},
        {"negative width", Bmp(-5, 2, 24, 0, {}, std::vector<unsigned char>(16, 1))},
        {"RLE8 cut short", Bmp(4, 4, 8, 1, kGreyPal4, {2, 1})},
        {"RLE8 delta past the row", Bmp(4, 4, 8, 1, kGreyPal4, {0, 2, 9, 0})},
        {"bit-field 32 bits", Bmp(1, 1, 32, 3, {}, std::vector<unsigned char>(16, 1))},
        {"24 bits RLE", Bmp(1, 1, 24, 1, {}, {1, 2, 3, 0})},
        {"bit count 7", Bmp(1, 1, 7, 0, {}, {1, 2, 3, 0})},
    };
    // Turns a 40-byte header into a 124-byte one by patching the size field at 14 and the pixel
    // offset at 10 (138, still one byte), then adding the 84 missing header bytes and one padded
    // row.
    auto header124 = Bmp(2, 1, 24, 0, {}, {});
    header124[14] = 124;
    header124[10] = 14 + 124;
    header124.insert(header124.end(), 84, 0);
    header124.insert(header124.end(), {1, 2, 3, 4, 5, 6, 0, 0});
    cases.push_back({"124-byte header with data size 0", header124});
    for (const auto &c : cases) EXPECT_EQ(Load(c.second), nullptr) << c.first;
    // Byte 34 is the low byte of the data size; 8 is the length of the single row. The list above
    // holds its own copy, still with 0, so just this field separates the refused file from the
    // accepted one.
    header124[34] = 8;
    // Runs and literals past the row end are clipped there.
    Image run = Load(Bmp(2, 2, 8, 1, kGreyPal4, {3, 1, 0, 0, 0, 3, 2, 3, 1, 0, 0, 1}));
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(Packed(run.get()), std::vector<unsigned char>({170, 255, 85, 85}));
    EXPECT_NE(Load(header124), nullptr) << "same file with its data size";
}

TEST_F(FilesTest, PxmFiles) {
    Image grey = MakeFrom(3, 2, 1, {0, 7, 255, 12, 100, 9});
    ASSERT_EQ(pxo_SaveImage(Path("g.pgm").c_str(), grey.get()), 0);
    const auto g = ReadFile(Path("g.pgm"));
    // Each number is right-aligned in 4 characters, and the row padding of the image does not
    // appear.
    EXPECT_EQ(std::string(g.begin(), g.end()), "P2\n3 2\n255\n   0   7 255\n  12 100   9\n");
    Image colour = MakeFrom(2, 1, 4, {1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_EQ(pxo_SaveImage(Path("c.ppm").c_str(), colour.get()), 0);
    const auto c = ReadFile(Path("c.ppm"));
    // Pixels are written red first, without their fourth sample, and each is followed by two extra
    // spaces.
    EXPECT_EQ(std::string(c.begin(), c.end()), "P3\n2 1\n255\n   3   2   1     7   6   5  \n");
    EXPECT_EQ(ForeignPixels(Path("c.ppm"), false), std::vector<unsigned char>({1, 2, 3, 5, 6, 7}));

    struct Case {
        // Must be a string with a length: the 16-bit case contains a zero byte, and its 13 header
        // bytes plus 4 sample bytes need the explicit 17.
        std::string bytes;
        int channels;
        // Text samples are scaled by the stated maximum: 50 of 100 gives 127.5, cut to 127. The
        // one-byte binary case keeps 100 and 50 as they are. A 16-bit sample is read high byte
        // first and scaled: 0x8000 gives 127, not its high byte 128.
        std::vector<unsigned char> pixels;
    } cases[] = {
        {"P5 2 1 100\n\x64\x32", 1, {100, 50}},
        {"P2\n# comment\n2 1\n100\n100 50\n", 1, {255, 127}},
        {"P2 2 1 255 300 7", 1, {255, 7}},
        {"P1\n3 1\n1 0 1", 1, {0, 255, 0}},
        {"P1\n3 1\n101", 1, {0, 255, 0}},
        {"P4 3 1\n\xa0", 1, {0, 255, 0}},
        {"P6 1 1 255\n\x01\x02\x03", 3, {3, 2, 1}},
        {"P3 1 1 255 1 2 3", 3, {3, 2, 1}},
        {std::string("P5 2 1 65535\n\xff\xff\x80\x00", 17), 1, {255, 127}},
    };
    for (const auto &k : cases) {
        Image img = Load(std::vector<unsigned char>(k.bytes.begin(), k.bytes.end()));
        ASSERT_NE(img, nullptr) << k.bytes;
        EXPECT_EQ(img->channels, k.channels) << k.bytes;
        // In the bit formats 1 is black, so 101 reads as 0, 255, 0, and 0xa0 holds the same three
        // bits at its top. Three-sample files store red first, so 1, 2, 3 comes out as 3, 2, 1.
        EXPECT_EQ(Packed(img.get()), k.pixels) << k.bytes;
    }
    // Covers too few samples in text and binary form, a zero width, a maximum of 0 or above 65535,
    // a huge size with one byte of data, and a header that stops early.
    for (const std::string bad : {"P2 3 1 255 1 2", "P5 2 2 255\n\x01", "P5 0 1 255\n\x01", "P5 1 1 0\n\x01",
                                  "P5 1 1 70000\n\x01", "P6 99999 99999 255\n\x01", "P2 2", "P1 2 1 1"})
        EXPECT_EQ(Load(std::vector<unsigned char>(bad.begin(), bad.end())), nullptr) << bad;
}

}  // namespace
