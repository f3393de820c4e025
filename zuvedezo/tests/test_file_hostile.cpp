// Malformed and hostile files: truncated, wrong magic, absurd sizes, empty
// files and folders give error codes, never a crash or a huge allocation.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "file_test_util.h"

namespace {

::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new RegisteredEnv);

// Every reader entry over one file: all must give a non-zero code and no image.
void ExpectRefused(const std::string &path, const std::string &what) {
    for (int format : std::initializer_list<int>{IL_FORMAT_BMP, IL_FORMAT_JPEG, IL_FORMAT_TIFF, IL_FORMAT_PNG, IL_FORMAT_PNM, -1}) {
        int code = 0;
        ImagePtr img = ReadImage(path, format, 1, 0, &code);
        EXPECT_FALSE(img) << what << " format " << format;
        EXPECT_NE(code, 0) << what << " format " << format;
        IL_IMAGE_INFO info;
        int f = format == IL_FORMAT_PNM ? -1 : format;
        (void)IL_GetImageFileInfo(path.c_str(), &f, 1, &info);
    }
}

std::vector<uint8_t> Le32(uint32_t v) { return {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)}; }

std::vector<uint8_t> BmpHeader(int32_t w, int32_t h, uint16_t bits, uint32_t offset = 54) {
    std::vector<uint8_t> b = {'B', 'M'};
    auto put = [&](std::vector<uint8_t> v) { b.insert(b.end(), v.begin(), v.end()); };
    put(Le32(offset + 16));
    put(Le32(0));
    put(Le32(offset));
    put(Le32(40));
    put(Le32((uint32_t)w));
    put(Le32((uint32_t)h));
    b.push_back(1), b.push_back(0), b.push_back((uint8_t)bits), b.push_back(0);
    for (int i = 0; i < 6; ++i) put(Le32(0));
    b.resize(offset + 16, 0x55);
    return b;
}

TEST(Hostile, TruncatedFilesOfEveryFormat) {
    TempDir d;
    ImagePtr img = MakeImage(IL_TYPE_RGB24, 64, 48, 0, 300, true);
    const struct {
        int format;
        const char *ext;
    } fmts[] = {{IL_FORMAT_BMP, "bmp"}, {IL_FORMAT_JPEG, "jpg"}, {IL_FORMAT_TIFF, "tif"},
                {IL_FORMAT_PNG, "png"}, {IL_FORMAT_PNM, "ppm"}};
    for (auto &f : fmts) {
        const std::string whole = d.file(std::string("whole.") + f.ext);
        ASSERT_EQ(IL_Save(whole.c_str(), f.format, nullptr, img.get(), nullptr, nullptr), 0);
        const std::vector<uint8_t> bytes = ReadBytes(whole);
        for (size_t cut : {(size_t)0, (size_t)1, (size_t)2, (size_t)8, (size_t)20, (size_t)60, bytes.size() / 2,
                           bytes.size() - 1}) {
            if (cut >= bytes.size()) continue;
            const std::string path = d.file("cut");
            WriteBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut));
            int code = 0;
            ImagePtr back = ReadImage(path, f.format, 1, 0, &code);
            // A JPEG that lacks only the last byte of its end marker still decodes; everything else fails.
            if (!(f.format == IL_FORMAT_JPEG && cut == bytes.size() - 1 && back)) {
                EXPECT_FALSE(back) << f.ext << " cut at " << cut;
                EXPECT_NE(code, 0) << f.ext << " cut at " << cut;
            }
            ImagePtr any = ReadImage(path, -1, 1, 0, &code);
            if (cut < bytes.size() / 2) {
                EXPECT_FALSE(any) << f.ext << " cut at " << cut;
            }
        }
    }
}

TEST(Hostile, EmptyFileFolderMissingFileAndWrongMagic) {
    TempDir d;
    WriteBytes(d.file("empty"), {});
    ExpectRefused(d.file("empty"), "empty");
    ExpectRefused(d.path(), "folder");
    ExpectRefused(d.file("missing"), "missing");
    std::mt19937 rng(7);
    std::vector<uint8_t> noise(4096);
    for (auto &b : noise) b = (uint8_t)rng();
    noise[0] = 'X';
    WriteBytes(d.file("noise"), noise);
    ExpectRefused(d.file("noise"), "noise");
    int32_t match = 0;
    int code = -1;
    EXPECT_EQ(IL_DetectFileFormat(d.file("noise").c_str(), &code, &match), -2);
    EXPECT_EQ(IL_DetectFileFormat(d.path().c_str(), &code, &match), -2);
    // Saving onto a folder fails and leaves it a folder.
    ImagePtr img = MakeImage(IL_TYPE_GRAY8, 8, 8);
    const std::string sub = d.file("sub");
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    EXPECT_NE(IL_Save(sub.c_str(), IL_FORMAT_PNG, nullptr, img.get(), nullptr, nullptr), 0);
    struct stat st;
    ASSERT_EQ(stat(sub.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// Absurd headers are refused before any pixel block is allocated.
TEST(Hostile, AbsurdSizesAreRefusedWithoutAllocating) {
    TempDir d;
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        int format;
        int code;
    };
    std::vector<Case> cases;
    cases.push_back({"bmp huge", BmpHeader(100000, 100000, 24), IL_FORMAT_BMP, -32767});
    cases.push_back({"bmp int min height", BmpHeader(16, INT32_MIN, 8, 54 + 1024), IL_FORMAT_BMP, -32767});
    cases.push_back({"bmp negative width", BmpHeader(-16, 16, 24), IL_FORMAT_BMP, -4});
    cases.push_back({"bmp zero height", BmpHeader(16, 0, 24), IL_FORMAT_BMP, -4});
    // Claims 30000 x 20000 x 3 (1.8 GB) with a 70-byte file: short before any allocation.
    cases.push_back({"bmp short", BmpHeader(30000, 20000, 24), IL_FORMAT_BMP, -3});
    cases.push_back({"bmp 32-bit", BmpHeader(4, 4, 32), IL_FORMAT_BMP, -4});
    const std::string ppm = "P6\n100000 100000\n255\n";
    cases.push_back({"pnm huge", std::vector<uint8_t>(ppm.begin(), ppm.end()), IL_FORMAT_PNM, -32767});
    const std::string pnm0 = "P5\n0 10\n255\n";
    cases.push_back({"pnm zero", std::vector<uint8_t>(pnm0.begin(), pnm0.end()), IL_FORMAT_PNM, -32767});
    const std::string pnmo = "P5\n99999999999 2\n255\n";
    cases.push_back({"pnm overflow", std::vector<uint8_t>(pnmo.begin(), pnmo.end()), IL_FORMAT_PNM, -32767});
    const std::string pnmshort = "P5\n4 4\n255\nab";
    cases.push_back({"pnm short", std::vector<uint8_t>(pnmshort.begin(), pnmshort.end()), IL_FORMAT_PNM, -32767});
    // 119 bytes claiming 40000 x 40000 (1.6 GB, below the readers' cap): refused by its size, not by the allocation.
    std::string pgm = "P5\n40000 40000\n255\n";
    pgm.resize(119, 'x');
    cases.push_back({"pnm tiny for its size", Bytes(pgm), IL_FORMAT_PNM, -32767});

    // JPEG and PNG and TIFF headers of 60000 x 60000 colour pixels, made by patching small files.
    ImagePtr img = MakeImage(IL_TYPE_RGB24, 16, 16);
    ASSERT_EQ(IL_Save(d.file("s.jpg").c_str(), IL_FORMAT_JPEG, nullptr, img.get(), nullptr, nullptr), 0);
    std::vector<uint8_t> jpg = ReadBytes(d.file("s.jpg"));
    for (size_t i = 2; i + 9 < jpg.size(); ++i)
        if (jpg[i] == 0xFF && jpg[i + 1] == 0xC0) {
            jpg[i + 5] = 0xEA, jpg[i + 6] = 0x60, jpg[i + 7] = 0xEA, jpg[i + 8] = 0x60;
            break;
        }
    cases.push_back({"jpeg huge", jpg, IL_FORMAT_JPEG, -32767});
    ASSERT_EQ(IL_Save(d.file("s.png").c_str(), IL_FORMAT_PNG, nullptr, img.get(), nullptr, nullptr), 0);
    std::vector<uint8_t> png = ReadBytes(d.file("s.png"));
    png[16] = 0, png[17] = 0, png[18] = 0xEA, png[19] = 0x60, png[20] = 0, png[21] = 0, png[22] = 0xEA, png[23] = 0x60;
    {
        uint32_t c = 0xFFFFFFFFu;
        for (int i = 12; i < 29; ++i) {
            c ^= png[i];
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
        }
        c = ~c;
        png[29] = (uint8_t)(c >> 24), png[30] = (uint8_t)(c >> 16), png[31] = (uint8_t)(c >> 8), png[32] = (uint8_t)c;
    }
    cases.push_back({"png huge", png, IL_FORMAT_PNG, -32767});
    // A text chunk that claims 2 GB in a short file: skipped, then the file ends (libpng error).
    std::vector<uint8_t> text(png.begin(), png.begin() + 33);
    for (int b : std::initializer_list<int>{0x7F, 0xFF, 0xFF, 0xF0, 't', 'E', 'X', 't', 'a', 0, 'b'}) text.push_back((uint8_t)b);
    cases.push_back({"png text chunk", text, IL_FORMAT_PNG, -3});
    ASSERT_EQ(IL_Save(d.file("s.tif").c_str(), IL_FORMAT_TIFF, nullptr, img.get(), nullptr, nullptr), 0);
    ASSERT_EQ(RunCmd("tiffset -s 256 60000 " + Q(d.file("s.tif")) + " && tiffset -s 257 60000 " + Q(d.file("s.tif"))).status, 0);
    cases.push_back({"tiff huge", ReadBytes(d.file("s.tif")), IL_FORMAT_TIFF, -32767});

    // Any block of 64 MiB or more fails: a reader that tried one would not give the codes below.
    IL_SetAllocFailure(-1, 64u << 20);
    for (auto &c : cases) {
        const std::string path = d.file("h");
        WriteBytes(path, c.bytes);
        int code = 0;
        ImagePtr out = ReadImage(path, c.format, 1, 0, &code);
        EXPECT_FALSE(out) << c.name;
        EXPECT_EQ(code, c.code) << c.name;
        ImagePtr any = ReadImage(path, c.format == IL_FORMAT_PNM ? IL_FORMAT_PNM : -1, 1, 0, &code);
        EXPECT_FALSE(any) << c.name;
    }
    IL_SetAllocFailure(0, 0);
}

// Offset just past the first marker segment of that kind in a JPEG file (its length included), or 0.
size_t AfterSegment(const std::vector<uint8_t> &j, uint8_t marker) {
    for (size_t i = 2; i + 4 <= j.size();) {
        if (j[i] != 0xFF) return 0;
        const size_t end = i + 2 + (size_t)(j[i + 2] << 8 | j[i + 3]);
        if (j[i + 1] == marker) return end;
        i = end;
    }
    return 0;
}

using ModuleRead = int (*)(IL_IMAGE *, const IL_HOST *, const char *, uint32_t, uint32_t, uint32_t,
                           IL_PROGRESS_CALLBACK, void *);

// Headers claiming pictures below the readers' cap but far beyond what the file holds: the module fails
// without asking its host for an image (a reader that did would allocate the whole picture first).
TEST(Hostile, TinyFilesClaimingHugePicturesMakeNoImage) {
    TempDir d;
    ImagePtr gray = MakeImage(IL_TYPE_GRAY8, 16, 16);
    ASSERT_EQ(IL_Save(d.file("g.jpg").c_str(), IL_FORMAT_JPEG, nullptr, gray.get(), nullptr, nullptr), 0);
    std::vector<uint8_t> jpg = ReadBytes(d.file("g.jpg"));
    const size_t sof = AfterSegment(jpg, 0xC0), sos = AfterSegment(jpg, 0xDA);
    ASSERT_GT(sof, 0u);
    ASSERT_GT(sos, 0u);
    // Every marker up to the scan header and no scan data, claiming 16387 x 64002 (1 GB of gray).
    const size_t at = sof - 13 + 5;  // one-component frame segment of 13 bytes: height and width from byte 5
    jpg[at] = 0xFA, jpg[at + 1] = 0x02, jpg[at + 2] = 0x40, jpg[at + 3] = 0x03;
    jpg.resize(sos);
    // The same claim in arithmetic coding, whose data may stop short: held to a bounded ratio of the file.
    ASSERT_EQ(RunCmd("jpegtran -arithmetic -outfile " + Q(d.file("a.jpg")) + " " + Q(d.file("g.jpg"))).status, 0);
    std::vector<uint8_t> arith = ReadBytes(d.file("a.jpg"));
    const size_t asof = AfterSegment(arith, 0xC9), asos = AfterSegment(arith, 0xDA);
    ASSERT_GT(asof, 0u);
    ASSERT_GT(asos, 0u);
    arith[asof - 8] = 0xFA, arith[asof - 7] = 0x02, arith[asof - 6] = 0x40, arith[asof - 5] = 0x03;
    arith.insert(arith.begin() + (long)asos, 64, 0x00);

    std::string row(1 + 40000, '\0');
    std::string ihdr = Be32(40000) + Be32(40000) + std::string("\x08\x00\x00\x00\x00", 5);
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr) +
                            Chunk("IDAT", ZlibStored(row).substr(0, 20)) + Chunk("IEND", "");
    const std::vector<TiffEntry> gray8 = {{258, false, {8}}, {262, false, {1}}, {277, false, {1}}};
    std::vector<TiffEntry> deflate = gray8, plain = gray8;
    deflate.push_back({259, false, {8}});
    plain.push_back({259, false, {1}});
    const struct {
        const char *name;
        std::vector<uint8_t> bytes;
        ModuleRead read;
        int code;
    } cases[] = {
        {"jpeg without scan data", jpg, IL_JPEG_Read, -32767},
        {"arithmetic jpeg of 64 bytes of data", arith, IL_JPEG_Read, -32767},
        {"png of one row", Bytes(png), IL_PNG_Read, -3},
        {"deflate tiff of one row", MakeTiff(40000, 40000, deflate, Bytes(ZlibStored(row))), IL_TIFF_Read, -3},
        {"uncompressed tiff of one row", MakeTiff(40000, 40000, plain, Bytes(row), 1600000000u), IL_TIFF_Read, -3},
    };
    for (const auto &c : cases) {
        WriteBytes(d.file("h"), c.bytes);
        for (uint32_t flags : {0u, (uint32_t)(IL_FLAG_PAD4 | IL_FLAG_BGR | IL_FLAG_BOTTOMUP)}) {
            g_host_created = 0;
            IL_IMAGE out = nullptr;
            EXPECT_EQ(c.read(&out, &kCountingHost, d.file("h").c_str(), 1, flags, 0, nullptr, nullptr), c.code) << c.name;
            EXPECT_EQ(out, nullptr) << c.name;
            EXPECT_EQ(g_host_created, 0) << c.name << " (" << c.bytes.size() << " bytes)";
        }
    }
}

// Entropy data that end early are damage, whether an end marker follows or the file just stops, in
// sequential and progressive files (made by jpegtran from the same picture, so every whole file decodes
// to the same pixels). Arithmetic-coded data may legally stop at a marker and leave the rest to zero
// bits, so there only a file that just stops is refused.
TEST(Hostile, JpegWhoseEntropyDataEndEarlyGivesTheReadersCode) {
    TempDir d;
    ImagePtr img = MakeImage(IL_TYPE_RGB24, 64, 48, 0, 300, true);
    ASSERT_EQ(IL_Save(d.file("b.jpg").c_str(), IL_FORMAT_JPEG, nullptr, img.get(), nullptr, nullptr), 0);
    ImagePtr whole = ReadImage(d.file("b.jpg"), IL_FORMAT_JPEG);
    ASSERT_TRUE(whole);
    auto cut = [](const std::vector<uint8_t> &b, size_t n, bool end_marker) {
        std::vector<uint8_t> r(b.begin(), b.begin() + n);
        if (end_marker) r.insert(r.end(), {0xFF, 0xD9});
        return r;
    };
    for (const char *coding : {"", "-progressive", "-arithmetic", "-arithmetic -progressive"}) {
        ASSERT_EQ(RunCmd("jpegtran " + std::string(coding) + " -outfile " + Q(d.file("t.jpg")) + " " + Q(d.file("b.jpg"))).status, 0);
        const std::vector<uint8_t> file = ReadBytes(d.file("t.jpg"));
        ImagePtr same = ReadImage(d.file("t.jpg"), IL_FORMAT_JPEG);
        ASSERT_TRUE(same) << coding;
        EXPECT_TRUE(SamePicture(whole.get(), same.get())) << coding;
        const size_t sos = AfterSegment(file, 0xDA), half = sos + (file.size() - sos) / 2;
        ASSERT_GT(sos, 0u);
        const bool arithmetic = std::string(coding).find("arith") != std::string::npos;
        const struct {
            const char *name;
            std::vector<uint8_t> bytes;
            bool end_marker;
        } cases[] = {
            {"no scan data", cut(file, sos, false), false},
            {"no scan data, end marker", cut(file, sos, true), true},
            {"half the data", cut(file, half, false), false},
            {"half the data, end marker", cut(file, half, true), true},
            {"two thirds of the data", cut(file, file.size() * 2 / 3, false), false},
            {"two thirds of the data, end marker", cut(file, file.size() * 2 / 3, true), true},
        };
        for (const auto &c : cases) {
            if (arithmetic && c.end_marker) continue;
            WriteBytes(d.file("c.jpg"), c.bytes);
            for (uint32_t flags : {0u, (uint32_t)IL_FLAG_BGR}) {
                int code = 0;
                EXPECT_FALSE(ReadImage(d.file("c.jpg"), IL_FORMAT_JPEG, 1, flags, &code)) << coding << " " << c.name;
                EXPECT_EQ(code, -32767) << coding << " " << c.name;
            }
        }
    }
    // A sequential Huffman file that lacks nothing but its end marker reads whole.
    const std::vector<uint8_t> base = ReadBytes(d.file("b.jpg"));
    ASSERT_EQ(base[base.size() - 2], 0xFF);
    WriteBytes(d.file("e.jpg"), cut(base, base.size() - 2, false));
    int code = 0;
    ImagePtr no_end = ReadImage(d.file("e.jpg"), IL_FORMAT_JPEG, 1, 0, &code);
    ASSERT_TRUE(no_end) << code;
    EXPECT_TRUE(SamePicture(whole.get(), no_end.get()));
}

// libtiff's fax and JPEG decoders fill rows past the end of their data and only warn: such a page is
// refused as the other decoders' short strips are.
TEST(Hostile, CompressedTiffStripsThatEndEarlyAreRefused) {
    TempDir d;
    for (const char *kind : {"-monochrome -compress group4", "-compress jpeg", "-type Grayscale -compress lzw"}) {
        ASSERT_EQ(RunCmd("convert -size 200x120 pattern:checkerboard " + std::string(kind) +
                         " -define tiff:rows-per-strip=120 " + Q(d.file("c.tif")))
                      .status,
                  0);
        ASSERT_TRUE(ReadImage(d.file("c.tif"), IL_FORMAT_TIFF)) << kind;
        // Halve the strip's byte count: the one-entry value of tag 279 in the first directory.
        std::vector<uint8_t> b = ReadBytes(d.file("c.tif"));
        ASSERT_EQ(b[0], 'I');
        auto u32 = [&b](size_t at) { return (uint32_t)b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24; };
        const size_t ifd = u32(4);
        const uint32_t entries = b[ifd] | b[ifd + 1] << 8;
        size_t value = 0;
        for (uint32_t i = 0; i < entries; ++i) {
            const size_t e = ifd + 2 + 12 * i;
            if ((b[e] | b[e + 1] << 8) == 279 && u32(e + 4) == 1) value = e + 8;
        }
        ASSERT_GT(value, 0u) << kind;
        const uint32_t half = u32(value) / 2;
        ASSERT_GT(half, 8u);
        std::memcpy(&b[value], &half, 4);
        WriteBytes(d.file("c.tif"), b);
        int code = 0;
        EXPECT_FALSE(ReadImage(d.file("c.tif"), IL_FORMAT_TIFF, 1, 0, &code)) << kind;
        EXPECT_EQ(code, -3) << kind;
    }
}

// A corpus of mutated files: random byte flips of valid files of every format.
TEST(Hostile, MutatedCorpusNeverCrashes) {
    TempDir d;
    std::mt19937 rng(12345);
    ImagePtr rgb = MakeImage(IL_TYPE_RGB24, 24, 16, 0, 300, true);
    ImagePtr bw = MakeImage(IL_TYPE_BW, 24, 16);
    ImagePtr pal = MakeImage(IL_TYPE_PAL8, 24, 16);
    std::vector<std::vector<uint8_t>> seeds;
    const struct {
        int format;
        IL_IMAGE img;
        uint32_t option;
    } sources[] = {{IL_FORMAT_BMP, rgb.get(), 0}, {IL_FORMAT_BMP, pal.get(), 0}, {IL_FORMAT_JPEG, rgb.get(), 0},
                   {IL_FORMAT_TIFF, rgb.get(), 80}, {IL_FORMAT_TIFF, bw.get(), 1}, {IL_FORMAT_TIFF, pal.get(), 1},
                   {IL_FORMAT_PNG, pal.get(), 0}, {IL_FORMAT_PNM, bw.get(), 0}};
    for (auto &s : sources) {
        uint32_t opts[2] = {0, s.option};
        ASSERT_EQ(IL_Save(d.file("seed").c_str(), s.format, opts, s.img, nullptr, nullptr), 0);
        seeds.push_back(ReadBytes(d.file("seed")));
    }
    int decoded = 0, refused = 0;
    for (int round = 0; round < 60; ++round) {
        for (const auto &seed : seeds) {
            std::vector<uint8_t> m = seed;
            const int flips = 1 + (int)(rng() % 8);
            for (int k = 0; k < flips; ++k) {
                size_t at = rng() % std::min<size_t>(m.size(), round % 2 ? m.size() : 96);
                m[at] = (uint8_t)(rng() % 3 == 0 ? 0xFF : rng());
            }
            if (rng() % 4 == 0) m.resize(rng() % m.size());
            const std::string path = d.file("m");
            WriteBytes(path, m);
            for (int format : std::initializer_list<int>{-1, IL_FORMAT_PNM, IL_FORMAT_TIFF}) {
                int code = 0;
                ImagePtr out = ReadImage(path, format, 1 + (uint32_t)(rng() % 2) * (format == IL_FORMAT_TIFF), 0, &code);
                (out ? decoded : refused)++;
                if (out) {
                    EXPECT_GT(out->block->width, 0u);
                    EXPECT_GT(out->block->height, 0u);
                }
            }
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(decoded, 0);
}

}  // namespace
