// JPEG files: quality, density, EXIF resolution, ICC markers, CMYK, damage.
#include "file_test_util.h"

namespace {

using JpegTest = FileTest;

// Restarts one character after each hit, so overlapping matches count too: "aa" is in "aaa" twice.
int Count(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

TEST_F(JpegTest, WriterQualityComponentsAndRoundTrip) {
    Image colour = Pattern(40, 30, 3);
    colour->xdpi = colour->ydpi = 300;
    const std::string a = Path("q0.jpg"), b = Path("q40.jpeg"), g = Path("g.jpe"), c4 = Path("alpha.JPG");
    ASSERT_EQ(pxo_SaveImage(a.c_str(), colour.get()), 0);
    // Quality travels with the image record, so the file already written keeps the default of 95.
    pxo_SetJpegQuality(colour.get(), 40);
    ASSERT_EQ(pxo_SaveImage(b.c_str(), colour.get()), 0);
    Image grey = Pattern(40, 30, 1);
    pxo_SetDpi(grey.get(), 300, 300);
    ASSERT_EQ(pxo_SaveImage(g.c_str(), grey.get()), 0);
    Image four = Pattern(40, 30, 4);
    ASSERT_EQ(pxo_SaveImage(c4.c_str(), four.get()), 0);
    // identify shows 72 for a density of 0.
    EXPECT_EQ(Shell("identify -format '%Q %x %[channels]\\n' '" + a + "' '" + b + "' '" + g + "' '" + c4 + "'"),
              "95 300 srgb\n40 300 srgb\n95 300 gray\n95 72 srgb\n");
    EXPECT_EQ(Shell("exiftool -s3 -ColorComponents '" + g + "'"), "1\n");

    Image back(pxo_LoadImage(a.c_str()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->xdpi, 300);
    // JPEG is lossy, so the reference is another decoder's output for the same file and not the
    // source pattern.
    EXPECT_EQ(Packed(back.get()), ForeignPixels(a, false));
    Image backGrey(pxo_LoadImage(g.c_str()));
    ASSERT_NE(backGrey, nullptr);
    EXPECT_EQ(backGrey->channels, 1);
    EXPECT_EQ(Packed(backGrey.get()), ForeignPixels(g, true));
}

TEST_F(JpegTest, IccProfileMarkers) {
    Image colour = Pattern(16, 8, 3);
    // A marker holds at most 65519 profile bytes after its 14 bytes of name and numbering, so
    // 200000 bytes need 4 markers. Profiles below 128 bytes, the size of an ICC header, are
    // dropped, and a grey image gets none.
    struct Case {
        size_t profile;
        int channels, markers;
    } cases[] = {{200000, 3, 4}, {127, 3, 0}, {128, 3, 1}, {200000, 1, 0}};
    for (const auto &c : cases) {
        const std::string icc = Path("p.icc"), out = Path("icc.jpg");
        std::vector<unsigned char> profile(c.profile);
        for (size_t i = 0; i < profile.size(); ++i) profile[i] = (unsigned char)(i * 7);
        WriteFile(icc, profile);
        Image img = Pattern(16, 8, c.channels);
        ASSERT_EQ(pxo_SaveImageEx(out.c_str(), img.get(), icc.c_str(), -1), 0);
        const std::string v = Shell("exiftool -v3 '" + out + "' 2>&1");
        EXPECT_EQ(Count(v, "JPEG APP2"), c.markers) << c.profile << " " << c.channels;
        if (c.markers == 4) {
            // Sequence numbers 1 .. 4 of 4 after "ICC_PROFILE\0".
            const auto f = ReadFile(out);
            std::string seq;
            // After the marker at i come 2 bytes of length and 12 bytes of name with its closing
            // zero, which puts the sequence number at i + 16 and the total at i + 17. Comparing 12
            // bytes takes in the literal's own terminator.
            for (size_t i = 0; i + 16 < f.size(); ++i)
                if (f[i] == 0xFF && f[i + 1] == 0xE2 && std::memcmp(&f[i + 4], "ICC_PROFILE", 12) == 0)
                    seq += std::to_string(f[i + 16]) + "/" + std::to_string(f[i + 17]) + " ";
            EXPECT_EQ(seq, "1/4 2/4 3/4 4/4 ");
        }
    }
}

TEST_F(JpegTest, Resolution) {
    const std::string src = Path("src.ppm");
    Shell("/usr/bin/convert -size 20x10 gradient:white-black '" + src + "'");
    // 118 dots per centimetre times 2.54 is 299.72, read as 300. A density of 72 is reported as 0,
    // as if none were set.
    struct Case {
        const char *name, *make;
        int dpi;
    } cases[] = {
        {"d300.jpg", "-units PixelsPerInch -density 300", 300},
        {"cm118.jpg", "-units PixelsPerCentimeter -density 118", 300},
        {"d72.jpg", "-units PixelsPerInch -density 72", 0},
    };
    for (const auto &c : cases) {
        const std::string p = Path(c.name);
        Shell("/usr/bin/convert '" + src + "' " + c.make + " '" + p + "'");
        Image img(pxo_LoadImage(p.c_str()));
        ASSERT_NE(img, nullptr) << c.name;
        EXPECT_EQ(img->xdpi, c.dpi) << c.name;
        EXPECT_EQ(img->ydpi, c.dpi) << c.name;
    }
    // 72 dpi in the JFIF header, 300 by 200 in the EXIF block (also with JFIF unit 0).
    for (const char *units : {"inches", "None"}) {
        const std::string p = Path("exif.jpg");
        Shell("/usr/bin/convert '" + src + "' -units PixelsPerInch -density 72 '" + p + "'");
        // The JFIF density stays at 72, so 300 and 200 can only come from the EXIF block; unequal
        // values also show swapped axes.
        Shell("exiftool -q -overwrite_original -JFIF:ResolutionUnit=" + std::string(units) +
              " -EXIF:XResolution=300 -EXIF:YResolution=200 -EXIF:ResolutionUnit=inches '" + p + "'");
        PxoImageInfo info{};
        ASSERT_EQ(pxo_GetImageInfo(p.c_str(), &info), 0);
        EXPECT_EQ(info.xdpi, 300) << units;
        EXPECT_EQ(info.ydpi, 200) << units;
    }
}

TEST_F(JpegTest, CmykLoadsAsColour) {
    const std::string p = Path("cmyk.jpg");
    Shell("/usr/bin/convert -size 24x16 gradient:orange-navy -colorspace CMYK -quality 100 '" + p + "'");
    // Makes sure the converter really wrote CMYK; with an RGB file the test could pass without
    // touching the conversion.
    ASSERT_NE(Shell("identify -format %[colorspace] '" + p + "'").find("CMYK"), std::string::npos);
    Image img(pxo_LoadImage(p.c_str()));
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->channels, 3);
    const auto theirs = ForeignPixels(p, false);
    const auto mine = Packed(img.get());
    ASSERT_EQ(mine.size(), theirs.size());
    // The two decoders may round the CMYK conversion differently, so 3 levels of difference are
    // allowed.
    for (size_t i = 0; i < mine.size(); ++i) ASSERT_NEAR(mine[i], theirs[i], 3) << i;
}

TEST_F(JpegTest, DamagedFiles) {
    Image colour = Pattern(64, 64, 3);
    const std::string p = Path("ok.jpg");
    ASSERT_EQ(pxo_SaveImage(p.c_str(), colour.get()), 0);
    const auto good = ReadFile(p);
    std::vector<std::vector<unsigned char>> bad = {
        {0xFF, 0xD8, 0xFF},
        std::vector<unsigned char>(good.begin(), good.begin() + 200),
    };
    // Claimed size 65000 x 65000 in a small file.
    auto huge = good;
    // Looks for the baseline frame header. After the marker come 2 bytes of length and 1 of
    // precision, so height is at i + 5 and width at i + 7, both big-endian: 0xFDE8 is 65000. The
    // search ends at the first hit, so later data stays as it was.
    for (size_t i = 0; i + 9 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = 0xFD, huge[i + 6] = 0xE8, huge[i + 7] = 0xFD, huge[i + 8] = 0xE8;
            break;
        }
    bad.push_back(huge);
    for (const auto &b : bad) EXPECT_EQ(pxo_LoadFromMem(b.data(), unsigned(b.size())), nullptr) << b.size();
    // Cut in the middle of the scan: loads with what was there.
    const std::vector<unsigned char> half(good.begin(), good.begin() + long(good.size() / 2));
    Image part(pxo_LoadFromMem(half.data(), unsigned(half.size())));
    // A scan that breaks off still yields an image of full width, unlike the 200-byte cut above.
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->width, 64);
}

}  // namespace
