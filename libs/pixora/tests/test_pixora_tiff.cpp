// TIFF files and multi-page TIFF output.
#include "file_test_util.h"

namespace {

using TiffTest = FileTest;

// Warnings on the error channel are dropped, so the tests search only the description of the
// directories.
std::string Info(const std::string &path) { return Shell("tiffinfo '" + path + "' 2>/dev/null"); }

bool Has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

TEST_F(TiffTest, WriterCompressionChoice) {
    Reports reports;
    Image colour = Pattern(40, 20, 3);
    Image mono = MakeFrom(4, 2, 1, {0, 255, 255, 0, 255, 0, 0, 255});
    // The same picture as mono except for one sample of 128, which alone makes it count as grey
    // and changes the compression chosen below.
    Image grey = MakeFrom(4, 2, 1, {0, 255, 128, 0, 255, 0, 0, 255});
    struct Case {
        const char *name;
        const PxoImage *img;
        // Compression and threshold as passed to pxo_SaveImage2. Compression 0 lets the picture
        // decide: JPEG for colour and grey, Group 4 for mono. A threshold of 100 turns the grey
        // picture into a 1-bit Group 4 page under 0, but has no such effect when JPEG is asked for
        // with 7. Asking for 7 on a mono picture still gives Group 4.
        int c, t;
        std::vector<std::string> expect;
    } cases[] = {
        {"c0.tif", colour.get(), 0, -1, {"Compression Scheme: JPEG", "Photometric Interpretation: YCbCr"}},
        {"c1.tif", colour.get(), 1, -1, {"Compression Scheme: None", "Photometric Interpretation: RGB"}},
        {"c5.tif", colour.get(), 5, -1, {"Compression Scheme: LZW", "Photometric Interpretation: RGB"}},
        {"c8.tif", colour.get(), 8, -1, {"Compression Scheme: PackBits"}},
        {"c9.tif", colour.get(), 9, -1, {"Compression Scheme: AdobeDeflate"}},
        {"m0.tif", mono.get(), 0, -1, {"CCITT Group 4", "Bits/Sample: 1", "min-is-white", "Rows/Strip: 2"}},
        {"g0.tif", grey.get(), 0, -1, {"Compression Scheme: JPEG", "Bits/Sample: 8", "min-is-black"}},
        {"g1.tif", grey.get(), 1, -1, {"Compression Scheme: None", "Bits/Sample: 8"}},
        {"g2.tif", grey.get(), 2, -1, {"Compression Scheme: CCITT RLE", "Bits/Sample: 1"}},
        {"g7.tif", grey.get(), 7, 100, {"Compression Scheme: JPEG", "Bits/Sample: 8"}},
        {"m7.tif", mono.get(), 7, -1, {"CCITT Group 4"}},
        {"g0t.tif", grey.get(), 0, 100, {"CCITT Group 4", "Bits/Sample: 1"}},
    };
    for (const auto &c : cases) {
        const std::string p = Path(c.name);
        ASSERT_EQ(pxo_SaveImage2(p.c_str(), c.img, c.c, c.t), 0) << c.name;
        const std::string info = Info(p);
        for (const auto &e : c.expect) EXPECT_TRUE(Has(info, e)) << c.name << ": " << e << "\n" << info;
    }
    // Schemes 2 and 4 hold 1-bit pages, so a colour picture is refused and not reduced. The call
    // returns -1, while the reported code is -2.
    EXPECT_EQ(pxo_SaveImage2(Path("c2.tif").c_str(), colour.get(), 2, -1), -1);
    EXPECT_EQ(reports.TakeLast(), -2);
    EXPECT_EQ(pxo_SaveImage2(Path("c4.tif").c_str(), colour.get(), 4, -1), -1);

    // Pixels as another reader sees them.
    EXPECT_EQ(ForeignPixels(Path("c1.tif"), false), Packed(colour.get()));
    // The lossless schemes must reproduce the source exactly.
    EXPECT_EQ(ForeignPixels(Path("c5.tif"), false), Packed(colour.get()));
    EXPECT_EQ(ForeignPixels(Path("m0.tif"), true), Packed(mono.get()));
    // No threshold was given, yet the 1-bit scheme needs two levels: the sample of 128 comes out
    // as 255, the others stay as they were.
    EXPECT_EQ(ForeignPixels(Path("g2.tif"), true), std::vector<unsigned char>({0, 255, 255, 0, 255, 0, 0, 255}));
    EXPECT_EQ(ForeignPixels(Path("g1.tif"), true), Packed(grey.get()));
    Image back(pxo_LoadImage(Path("c5.tif").c_str()));
    EXPECT_TRUE(SamePixels(back.get(), colour.get()));
    Image jpeg(pxo_LoadImage(Path("c0.tif").c_str()));
    ASSERT_NE(jpeg, nullptr);
    // JPEG changes the pixels, so the source is no reference. Two decoders of the same file are
    // compared, and they may differ slightly in rounding and colour conversion.
    const auto mine = Packed(jpeg.get()), theirs = ForeignPixels(Path("c0.tif"), false);
    ASSERT_EQ(mine.size(), theirs.size());
    for (size_t i = 0; i < mine.size(); ++i) ASSERT_NEAR(mine[i], theirs[i], 3) << i;
}

TEST_F(TiffTest, IccProfileTag) {
    const std::string icc = Path("p.icc"), p = Path("icc.tif"), g = Path("grey.tif");
    // The content need not be a real profile, since the test looks only for the tag and its length
    // of 300 bytes.
    WriteFile(icc, std::vector<unsigned char>(300, 7));
    Image colour = Pattern(8, 8, 3);
    ASSERT_EQ(pxo_SaveImageEx(p.c_str(), colour.get(), icc.c_str(), -1), 0);
    EXPECT_TRUE(Has(Shell("tiffdump '" + p + "'"), "ICC Profile (34675) UNDEFINED (7) 300<"));
    Image grey = Pattern(8, 8, 1);
    ASSERT_EQ(pxo_SaveImageEx(g.c_str(), grey.get(), icc.c_str(), -1), 0);
    // For a grey picture the save succeeds but leaves the profile out.
    EXPECT_FALSE(Has(Shell("tiffdump '" + g + "'"), "34675"));
}

TEST_F(TiffTest, ReaderKinds) {
    // The double quote opened here is closed by each use after its script, and the file arguments
    // follow.
    const std::string py = "/usr/bin/python3 -c \"from PIL import Image; import sys; ";
    // 16-bit grey with largest value 0x0FFF: shifted right by 4.
    const std::string g16 = Path("g16.tif");
    // The samples are little-endian: 0x0FFF, 0x0010, 0x0820 and 0. Shifted right by 4 they become
    // 255, 1, 130 and 0.
    Shell(py + "im = Image.frombytes('I;16', (4, 1), bytes([0xff, 0x0f, 0x10, 0, 0x20, 0x08, 0, 0])); "
               "im.save(sys.argv[1])\" '" + g16 + "'");
    Image s(pxo_LoadImage(g16.c_str()));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Packed(s.get()), std::vector<unsigned char>({255, 1, 130, 0}));

    // Palettes: all grey gives one channel, a coloured entry three.
    const std::string pg = Path("pg.tif"), pc = Path("pc.tif");
    // Both files share the same indices and differ only in the last palette entry, 200,200,200
    // against 200,10,30, so that entry alone decides the channel count.
    Shell(py + "im = Image.frombytes('P', (3, 1), bytes([0, 1, 2])); im.putpalette([0, 0, 0, 9, 9, 9, 200, 200, 200]); "
               "im.save(sys.argv[1]); im.putpalette([0, 0, 0, 9, 9, 9, 200, 10, 30]); im.save(sys.argv[2])\" '" +
          pg + "' '" + pc + "'");
    ASSERT_TRUE(Has(Info(pg), "palette color"));
    Image ig(pxo_LoadImage(pg.c_str())), ic(pxo_LoadImage(pc.c_str()));
    ASSERT_TRUE(ig && ic);
    // With the scaling described next, 9 comes back as 2304 / 257 = 8 and 200 as 51200 / 257 =
    // 199, both cut to whole numbers.
    EXPECT_EQ(ig->channels, 1);
    // This writer stores map values as v x 256; they are read back divided by 257.
    EXPECT_EQ(Packed(ig.get()), std::vector<unsigned char>({0, 9 * 256 / 257, 200 * 256 / 257}));
    EXPECT_EQ(ic->channels, 3);
    EXPECT_EQ(Packed(ic.get()), ForeignPixels(pc, false));

    const std::string src = Path("src.ppm");
    Shell("/usr/bin/convert -size 33x21 gradient:orange-navy '" + src + "'");
    // The photometric text proves that the converter really wrote the intended kind. Tolerances
    // are above 0 only where colours are converted or multiplied by alpha.
    struct Case {
        const char *name, *opts, *photometric;
        int channels, tolerance;
    } cases[] = {
        {"bw.tif", "-colorspace Gray -threshold 50% -type Bilevel -compress Group4", "min-is-white", 1, 0},
        {"two.tif", "-colorspace Gray -depth 2", "min-is-black", 1, 0},
        {"cmyk.tif", "-colorspace CMYK -depth 8", "separated", 3, 2},
        {"rgba.tif", "-alpha set -channel A -evaluate set 60% +channel -depth 8", "RGB", 4, 1},
        {"tiled.tif", "-colorspace Gray -depth 8 -define tiff:tile-geometry=16x16", "min-is-black", 1, 0},
        {"lab.tif", "-colorspace Lab -depth 8", "CIE L*a*b*", 3, 5},
    };
    for (const auto &c : cases) {
        const std::string p = Path(c.name);
        Shell("/usr/bin/convert '" + src + "' " + c.opts + " '" + p + "'");
        // Comes before the load on purpose: a file of another kind could load well and hide that
        // the wanted reader path was never taken.
        ASSERT_TRUE(Has(Info(p), c.photometric)) << c.name << "\n" << Info(p);
        Image img(pxo_LoadImage(p.c_str()));
        ASSERT_NE(img, nullptr) << c.name;
        EXPECT_EQ(img->channels, c.channels) << c.name;
        const auto mine = Packed(img.get());
        auto theirs = ForeignAs(p, c.channels == 1 ? "gray" : c.channels == 3 ? "bgr" : "bgra");
        // The other reader gives plain colour, so it is multiplied here before comparing. With
        // alpha 153 a colour of 200 becomes (200 x 153 + 127) / 255 = 120; the 127 rounds to
        // nearest.
        if (c.channels == 4)  // the RGBA conversion gives colour times alpha
            for (size_t i = 0; i < theirs.size(); i += 4)
                for (size_t k = 0; k < 3; ++k) theirs[i + k] = (unsigned char)((theirs[i + k] * theirs[i + 3] + 127) / 255);
        ASSERT_EQ(mine.size(), theirs.size()) << c.name;
        // Keeps the largest difference, so that a bad file gives one message with its size instead
        // of one for each pixel.
        int worst = 0;
        for (size_t i = 0; i < mine.size(); ++i) worst = std::max(worst, std::abs(mine[i] - theirs[i]));
        EXPECT_LE(worst, c.tolerance) << c.name;
    }
}

TEST_F(TiffTest, PagesAndDamage) {
    const std::string a = Path("a.png"), b = Path("b.png"), c = Path("c.png"), multi = Path("three.tif");
    Shell("/usr/bin/convert -size 8x4 xc:red '" + a + "'; /usr/bin/convert -size 8x4 xc:lime '" + b +
          "'; /usr/bin/convert -size 8x4 xc:blue '" + c + "'");
    Shell("/usr/bin/convert '" + a + "' '" + b + "' '" + c + "' -compress lzw '" + multi + "'");
    PxoImageInfo info{};
    ASSERT_EQ(pxo_GetImageInfo(multi.c_str(), &info), 0);
    EXPECT_EQ(info.pages, 3);
    // Pages count from 0, so index 2 is the blue one and index 3 is past the end. Pixels come in
    // blue, green, red order, which makes red 0,0,255.
    Image first(pxo_LoadImage(multi.c_str())), third(pxo_LoadImageEx(multi.c_str(), 2));
    ASSERT_TRUE(first && third);
    EXPECT_EQ(Px(first, 0, 0), std::vector<int>({0, 0, 255}));
    EXPECT_EQ(Px(third, 0, 0), std::vector<int>({255, 0, 0}));
    EXPECT_EQ(pxo_LoadImageEx(multi.c_str(), 3), nullptr);

    // A strip whose data lies past the end of the file: zero rows, still loaded.
    Image grey = Pattern(16, 64, 1);
    const std::string raw = Path("raw.tif");
    // Compression 1 stores the rows as they are, so the later damage hits only the position of the
    // data and no decoder is involved.
    ASSERT_EQ(pxo_SaveImage2(raw.c_str(), grey.get(), 1, -1), 0);
    const std::string dump = Shell("tiffdump '" + raw + "'");
    ASSERT_TRUE(Has(dump, "StripOffsets"));
    auto bytes = ReadFile(raw);
    // Strip offsets of a one-strip page sit in its entry; point them far away.
    bool patched = false;
    // Searches for the 12-byte directory entry with tag 0x0111, type 4 and count 1, all
    // little-endian. It starts behind the 8-byte file header and steps by 2, because directories
    // begin on even offsets.
    for (size_t i = 8; i + 12 <= bytes.size(); i += 2)
        if (bytes[i] == 0x11 && bytes[i + 1] == 0x01 && bytes[i + 2] == 4 && bytes[i + 4] == 1 && bytes[i + 5] == 0 &&
            bytes[i + 6] == 0 && bytes[i + 7] == 0) {
            // These are the upper two bytes of the 4-byte value, so the offset becomes at least
            // 0x70700000, about 1.9 GB, far beyond this small file.
            bytes[i + 10] = 0x70, bytes[i + 11] = 0x70;
            patched = true;
            break;
        }
    // Without this check, a writer that lays out the entry differently would leave the file intact
    // and the test would judge the wrong thing.
    ASSERT_TRUE(patched) << dump;
    WriteFile(raw, bytes);
    Image broken(pxo_LoadImage(raw.c_str()));
    ASSERT_NE(broken, nullptr);
    // Rows that could not be read must be 0 and not leftover memory.
    for (unsigned char v : Packed(broken.get())) ASSERT_EQ(v, 0);

    std::vector<unsigned char> good = ReadFile(Path("a.png"));
    const std::string small = Path("c1.tif");
    Image colour = Pattern(30, 30, 3);
    ASSERT_EQ(pxo_SaveImage2(small.c_str(), colour.get(), 5, -1), 0);
    good = ReadFile(small);
    // The first is cut off before the directory offset, the second points its directory to
    // 0x7FFFFFFF, far past the end, and the third is half of a good file.
    std::vector<std::vector<unsigned char>> bad = {
        {0x49, 0x49, 0x2A, 0}, {0x49, 0x49, 0x2A, 0, 0xFF, 0xFF, 0xFF, 0x7F},
        std::vector<unsigned char>(good.begin(), good.begin() + long(good.size() / 2))};
    auto huge = good;
    for (size_t i = 8; i + 12 <= huge.size(); i += 2)
        if (huge[i] == 0x00 && huge[i + 1] == 0x01 && (huge[i + 2] == 3 || huge[i + 2] == 4) && huge[i + 4] == 1) {
            // Tag 0x0100 is the width. The type is set to 4 first, because type 3 holds only 16
            // bits; the value then reads 0x0FFFFFFF = 268435455 pixels.
            huge[i + 2] = 4, huge[i + 8] = 0xFF, huge[i + 9] = 0xFF, huge[i + 10] = 0xFF, huge[i + 11] = 0x0F;
            break;
        }
    bad.push_back(huge);
    for (const auto &x : bad) EXPECT_EQ(pxo_LoadFromMem(x.data(), unsigned(x.size())), nullptr) << x.size();
}

TEST_F(TiffTest, MultiPage) {
    // The name decides already at creation: an output called .pdf gets no handle.
    EXPECT_EQ(pxo_MultiPageCreateHandle(Path("out.pdf").c_str()), nullptr);
    // Creating a handle does not show whether the output can be written. The impossible folder is
    // noticed only when the first file is added, which then returns -3.
    void *nowhere = pxo_MultiPageCreateHandle("/nonexistent-dir/out.tif");
    ASSERT_NE(nowhere, nullptr);
    const std::string three = Path("three.tif"), two = Path("two.tif"), png = Path("x.png"), out = Path("all.tif");
    for (int i = 0; i < 3; ++i) Shell("/usr/bin/convert -size 8x4 xc:gray" + std::to_string(20 * i) + " '" + Path("p" + std::to_string(i) + ".png") + "'");
    Shell("/usr/bin/convert '" + Path("p0.png") + "' '" + Path("p1.png") + "' '" + Path("p2.png") + "' '" + three + "'");
    Shell("/usr/bin/convert '" + Path("p0.png") + "' '" + Path("p1.png") + "' -compress lzw '" + two + "'");
    Shell("/usr/bin/convert -size 4x4 xc:red '" + png + "'");
    ASSERT_TRUE(Has(Info(three), "Page Number"));
    // Tag 274 is the orientation, and -d 1 picks the second page. Value 3 puts row 0 at the bottom
    // and column 0 at the right.
    Shell("tiffset -d 1 -s 274 3 '" + two + "'");
    ASSERT_TRUE(Has(Info(two), "row 0 bottom, col 0 rhs"));
    EXPECT_EQ(pxo_MultiPageAddFile(nowhere, three.c_str()), -3);
    // Releasing also clears the caller's pointer, which is why its address is passed.
    pxo_MultiPageReleaseHandle(&nowhere);
    EXPECT_EQ(nowhere, nullptr);

    void *h = pxo_MultiPageCreateHandle(out.c_str());
    ASSERT_NE(h, nullptr);
    // A source that is no TIFF and one that does not exist both give -2, a null handle gives -1.
    // Neither bad source spoils the handle: the two files added next succeed.
    EXPECT_EQ(pxo_MultiPageAddFile(h, png.c_str()), -2);
    EXPECT_EQ(pxo_MultiPageAddFile(h, Path("missing.tif").c_str()), -2);
    EXPECT_EQ(pxo_MultiPageAddFile(nullptr, three.c_str()), -1);
    EXPECT_EQ(pxo_MultiPageAddFile(h, three.c_str()), 0);
    EXPECT_EQ(pxo_MultiPageAddFile(h, two.c_str()), 0);
    // Release comes before the outside tools read the output, so that the file is finished by
    // then.
    pxo_MultiPageReleaseHandle(&h);
    const std::string info = Info(out);
    std::string numbers;
    // 13 is the length of the searched text, so each piece runs from behind it to the end of the
    // line.
    for (size_t p = info.find("Page Number: "); p != std::string::npos; p = info.find("Page Number: ", p + 1))
        numbers += info.substr(p + 13, info.find('\n', p) - p - 13) + " ";
    // Numbers continue across the sources: pages 0 to 2 come from the first file, 3 and 4 from the
    // second. The total behind the dash is 0 on every page.
    EXPECT_EQ(numbers, "0-0 1-0 2-0 3-0 4-0 ");
    // The page marked bottom right in its source is expected as bottom left in the output, so the
    // tag is not simply carried over.
    EXPECT_TRUE(Has(info, "row 0 bottom, col 0 lhs"));
    EXPECT_EQ(Shell("identify '" + out + "' | wc -l"), "5\n");
    // Index 3 is the first page of the second file, which was made from p0.png.
    Shell("/usr/bin/convert '" + out + "[3]' -depth 8 gray:'" + Path("page3.gray") + "'");
    EXPECT_EQ(ReadFile(Path("page3.gray")), ForeignPixels(Path("p0.png"), true));
}

// Tiled sources keep their tiles: contiguous colour, separate planes and 1-bit pages,
// with edge tiles that reach past the page; a broken tile stops the copy.
TEST_F(TiffTest, MultiPageTiled) {
    struct Case {
        const char *name, *options, *layout;
    } cases[] = {{"rgb", "-depth 8 -define tiff:tile-geometry=16x16", "rgb"},
                 {"planes", "-depth 8 -interlace plane -define tiff:tile-geometry=16x32", "rgb"},
                 {"bits", "-colorspace Gray -threshold 50% -depth 1 -define tiff:tile-geometry=32x16", "gray"}};
    const std::string out = Path("tiled.tif"), src = Path("src.png");
    // 45 x 37 is no multiple of any tile size used: tiles of 16 x 16 need three columns and three
    // rows, covering 48 x 48, so 3 columns and 11 rows lie past the page.
    Shell("/usr/bin/convert -size 45x37 gradient:red-blue -fill black -draw 'circle 20,18 30,18' '" + src + "'");
    void *h = pxo_MultiPageCreateHandle(out.c_str());
    ASSERT_NE(h, nullptr);
    for (const Case &c : cases) {
        const std::string f = Path(std::string(c.name) + ".tif");
        Shell("/usr/bin/convert '" + src + "' " + c.options + " '" + f + "'");
        ASSERT_TRUE(Has(Info(f), "Tile Width")) << c.name;
        EXPECT_EQ(pxo_MultiPageAddFile(h, f.c_str()), 0) << c.name;
    }
    pxo_MultiPageReleaseHandle(&h);
    EXPECT_EQ(Shell("identify '" + out + "' | wc -l"), "3\n");
    const std::string info = Info(out);
    EXPECT_TRUE(Has(info, "Tile Width: 16 Tile Length: 32"));
    EXPECT_TRUE(Has(info, "separate image planes"));
    // Page i must match source i. Both sides are decoded by outside tools, so an error in the
    // library's own reader cannot hide one in the copy.
    for (int i = 0; i < 3; ++i) {
        const Case &c = cases[i];
        const std::string page = Path("page" + std::to_string(i) + "." + c.layout);
        Shell("/usr/bin/convert '" + out + "[" + std::to_string(i) + "]' -depth 8 " + c.layout + ":'" + page + "'");
        EXPECT_EQ(ReadFile(page), ForeignAs(Path(std::string(c.name) + ".tif"), c.layout)) << c.name;
    }

    // Garbage in the first tile's data: the page cannot be copied.
    const std::string broken = Path("broken.tif");
    // The compression matters: in plain data 0xFF bytes would be ordinary white pixels, while here
    // they upset the decoder.
    Shell("/usr/bin/convert '" + src + "' -depth 8 -compress lzw -define tiff:tile-geometry=16x16 '" + broken + "'");
    std::vector<unsigned char> bytes = ReadFile(broken);
    const std::string offsets = Shell("tiffdump '" + broken + "' | grep TileOffsets");
    const size_t lt = offsets.find('<');
    ASSERT_NE(lt, std::string::npos);
    // The dump lists the offsets after a '<', and stoul stops at the first character that is no
    // digit, which leaves the offset of the first tile.
    const size_t first = std::stoul(offsets.substr(lt + 1));
    // Keeps the 64 overwritten bytes inside the file.
    ASSERT_LT(first + 64, bytes.size());
    for (size_t i = 0; i < 64; ++i) bytes[first + i] = 0xFF;
    WriteFile(broken, bytes);
    void *b = pxo_MultiPageCreateHandle(Path("broken-out.tif").c_str());
    // A page that cannot be copied gives the same -3 as an output that cannot be written, not the
    // -2 of a source that cannot be opened.
    EXPECT_EQ(pxo_MultiPageAddFile(b, broken.c_str()), -3);
    pxo_MultiPageReleaseHandle(&b);
}

}  // namespace
