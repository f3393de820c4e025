// Saving and reading back every writable colour type through every format,
// checked by our own reader and by independent ones.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>

#include "file_test_util.h"

namespace {

::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new RegisteredEnv);

// One row of the round-trip table. The option word is passed as opts[1], lossy selects a
// mean-difference check instead of an exact one, and read_type is for formats that hand back
// another colour type than they were given.
struct Case {
    int format;
    const char *ext;
    int type;
    uint32_t option;  // option word 1
    bool lossy;
    int read_type;    // type that comes back (-1: the same)
};

// Test names are built from extension, type and option, so no two rows may share all three. An
// option of 0xFFFFFFFF is named as 0, which means a JPEG row for the same type with option 0 would
// clash with it.
const Case kCases[] = {
    {IL_FORMAT_BMP, "bmp", IL_TYPE_BW, 0, false, -1},
    {IL_FORMAT_BMP, "bmp", IL_TYPE_GRAY4, 0, false, IL_TYPE_PAL4},  // 0,16..240 is no (i,i,i) ramp
    {IL_FORMAT_BMP, "bmp", IL_TYPE_PAL4, 0, false, -1},
    {IL_FORMAT_BMP, "bmp", IL_TYPE_GRAY8, 0, false, -1},
    {IL_FORMAT_BMP, "bmp", IL_TYPE_PAL8, 0, false, -1},
    {IL_FORMAT_BMP, "bmp", IL_TYPE_RGB24, 0, false, -1},
    {IL_FORMAT_PNG, "png", IL_TYPE_BW, 0, false, -1},
    {IL_FORMAT_PNG, "png", IL_TYPE_GRAY8, 0, false, -1},
    {IL_FORMAT_PNG, "png", IL_TYPE_PAL8, 0, false, -1},
    {IL_FORMAT_PNG, "png", IL_TYPE_RGB24, 0, false, -1},
    {IL_FORMAT_JPEG, "jpg", IL_TYPE_GRAY8, 90, true, -1},
    {IL_FORMAT_JPEG, "jpg", IL_TYPE_RGB24, 0xFFFFFFFFu, true, -1},
    {IL_FORMAT_TIFF, "tif", IL_TYPE_BW, 0, false, -1},
    {IL_FORMAT_TIFF, "tif", IL_TYPE_BW, 1, false, -1},  // CCITT G4
    {IL_FORMAT_TIFF, "tif", IL_TYPE_GRAY4, 0, false, -1},
    {IL_FORMAT_TIFF, "tif", IL_TYPE_PAL4, 0, false, -1},
    {IL_FORMAT_TIFF, "tif", IL_TYPE_GRAY8, 0, false, -1},
    {IL_FORMAT_TIFF, "tif", IL_TYPE_GRAY8, 90, true, -1},  // JPEG
    {IL_FORMAT_TIFF, "tif", IL_TYPE_PAL8, 1, false, -1},   // PackBits
    {IL_FORMAT_TIFF, "tif", IL_TYPE_RGB24, 0, false, -1},
    {IL_FORMAT_TIFF, "tif", IL_TYPE_RGB24, 90, true, -1},  // JPEG YCbCr
    {IL_FORMAT_TIFF, "tif", IL_TYPE_GRAY16, 0, false, -1},
    {IL_FORMAT_TIFF, "tif", IL_TYPE_RGB48, 0, false, -1},
    {IL_FORMAT_PNM, "pnm", IL_TYPE_BW, 0, false, -1},
    {IL_FORMAT_PNM, "pnm", IL_TYPE_GRAY8, 0, false, -1},
    {IL_FORMAT_PNM, "pnm", IL_TYPE_RGB24, 0, false, -1},
};

// googletest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of Case. Without it a failing parameter is shown as a dump of its bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.ext << " type " << c.type << " option " << c.option; }

// Storage orders of the source and of the image read back.
const uint32_t kFlags[] = {0, IL_FLAG_PAD4, IL_FLAG_BGR | IL_FLAG_BOTTOMUP, IL_FLAG_PAD4 | IL_FLAG_BGR | IL_FLAG_BOTTOMUP};

// The fixture has no state of its own. Each test makes its own temporary directory and images, so
// the cases can run in any order.
class RoundTrip : public ::testing::TestWithParam<Case> {};

// Saves the picture once for each of the four source orders and reads every file back in two
// orders, which makes eight reads per table row. Pixels are compared by position and channel, not
// by raw bytes, because the source and the result usually differ in row order and stride.
TEST_P(RoundTrip, EveryStorageOrderComesBackWithItsPixelsAndResolution) {
    const Case &c = GetParam();
    TempDir dir;
    // Width 35: partial bytes for 1- and 4-bit rows, unpadded odd strides for the rest.
    const uint32_t w = 35, h = 17;
    // Every pass saves to the same path, so from the second pass on the save replaces an existing
    // file rather than creating one.
    for (uint32_t sf : kFlags) {
        ImagePtr src = MakeImage(c.type, w, h, sf, 300, c.lossy);
        ASSERT_TRUE(src);
        // 35 pixels are 4 * 8 + 3, so the fifth byte of a row carries three pixels in its top
        // bits. The mask 0xE0 keeps those three and clears the other five.
        if (c.type == IL_TYPE_BW) {
            // Padding bits are not part of the picture.
            for (uint32_t y = 0; y < h; ++y) IL_Row(src.get(), y)[4] &= 0xE0;
        }
        // The copy is taken after the padding bits are cleared and covers stride * h bytes, row
        // padding included, so a stray write into the padding is noticed too. The cast makes the
        // multiplication run in size_t.
        const std::vector<uint8_t> before(src->block->rows, src->block->rows + (size_t)src->block->stride * h);
        std::string path = dir.file("page." + std::string(c.ext));
        // Word 0 goes in as 0 and is written by the save, so the array is set up afresh in each
        // pass. Otherwise the second save would start with the page number left by the first.
        uint32_t opts[2] = {0, c.option};
        ASSERT_EQ(IL_Save(path.c_str(), c.format, opts, src.get(), nullptr, nullptr), 0) << "flags " << sf;
        if (c.format != IL_FORMAT_PNM) {
            EXPECT_EQ(opts[0], 1u);  // the page written
        }
        // The source stays exactly as it was (in-place swaps and inversions are undone).
        EXPECT_EQ(0, std::memcmp(before.data(), src->block->rows, before.size()));
        // The two read orders are the plain one and the one with all three flags set, so each flag
        // is seen both off and on.
        for (uint32_t rf : {0u, (uint32_t)(IL_FLAG_BGR | IL_FLAG_BOTTOMUP | IL_FLAG_PAD4)}) {
            int code = 0;
            ImagePtr back = ReadImage(path, c.format, 1, rf, &code);
            ASSERT_TRUE(back) << "code " << code << " flags " << sf << "/" << rf;
            // A negative read_type stands for the saved type. Just the 4-bit gray BMP row names
            // another one, and it comes back as a 4-bit palette image.
            const int want_type = c.read_type < 0 ? c.type : c.read_type;
            // This has to stop the test on a mismatch, since the sample comparisons below assume
            // that both images have the expected layouts.
            ASSERT_EQ((int)back->block->type, want_type);
            EXPECT_EQ(back->block->width, w);
            EXPECT_EQ(back->block->height, h);
            // A PNM header has no place for a resolution, so the 300 of the source is lost and the
            // reader supplies 100.
            if (c.format == IL_FORMAT_PNM) {
                EXPECT_EQ(back->block->xres, 100u);
            } else {
                EXPECT_EQ(back->block->xres, 300u);
                EXPECT_EQ(back->block->yres, 300u);
            }
            // Three ways to compare: lossy files by their mean difference, files of the same type
            // sample by sample, and the gray BMP that became a palette image by its indices plus
            // its palette.
            if (c.lossy) {
                EXPECT_LT(MeanDiff(src.get(), back.get()), 3.0);
            } else if (want_type == c.type) {
                EXPECT_TRUE(SamePicture(src.get(), back.get())) << "flags " << sf << "/" << rf;
            } else {
                // Indices keep their colours through the palette.
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < w; ++x) ASSERT_EQ(Sample(src.get(), x, y, 0), Sample(back.get(), x, y, 0));
                // Equal indices prove nothing if the colours behind them moved, so the 16 palette
                // entries of 4 bytes each are compared as well.
                EXPECT_EQ(0, std::memcmp(back->block->palette, src->block->palette, 16 * 4));
            }
        }
    }
}

// A mistake made alike by our writer and our reader would cancel out in the test above. Here
// ImageMagick's identify reads the file instead, so header fields have to be right by an outside
// measure.
TEST_P(RoundTrip, IndependentReaderSeesSizeAndResolution) {
    const Case &c = GetParam();
    TempDir dir;
    ImagePtr src = MakeImage(c.type, 35, 17, 0, 300, c.lossy);
    std::string path = dir.file("page." + std::string(c.ext));
    uint32_t opts[2] = {0, c.option};
    ASSERT_EQ(IL_Save(path.c_str(), c.format, opts, src.get(), nullptr, nullptr), 0);
    CmdResult r = RunCmd("identify -format '%w %h\\n' " + Q(path));
    ASSERT_EQ(r.status, 0) << r.out;
    // The expected text is five characters long, and cutting the output there drops the line end
    // that the format string adds.
    EXPECT_EQ(r.out.substr(0, 5), "35 17");
    if (c.format != IL_FORMAT_PNM) {
        // atof stops at the first character that is not part of the number, so unit text after it
        // does no harm. Rounding is needed because some formats store pixels per metre: 300 dpi
        // becomes 11811, which reads back as 299.9994.
        r = RunCmd("identify -units PixelsPerInch -format '%x' " + Q(path));
        EXPECT_EQ(std::lround(std::atof(r.out.c_str())), 300) << r.out;
    }
}

// googletest takes just letters, digits and underscores in these names and wants them unique. The
// option is included because some types appear twice for TIFF, such as black-and-white with
// options 0 and 1.
INSTANTIATE_TEST_SUITE_P(Formats, RoundTrip, ::testing::ValuesIn(kCases), [](const auto &info) {
    return std::string(info.param.ext) + "_type" + std::to_string(info.param.type) + "_opt" +
           std::to_string(info.param.option == 0xFFFFFFFFu ? 0 : info.param.option);
});

// Every pair here is a colour type that the target format does not store. The save has to succeed
// by converting, and the type read back shows which conversion was chosen.
TEST(Save, ConvertsTypesTheFormatCannotStore) {
    TempDir dir;
    struct {
        int type, format;
        const char *ext;
        int stored;
    } cases[] = {
        {IL_TYPE_GRAY16, IL_FORMAT_JPEG, "jpg", IL_TYPE_GRAY8},
        {IL_TYPE_RGB48, IL_FORMAT_BMP, "bmp", IL_TYPE_RGB24},
        {IL_TYPE_GRAY4, IL_FORMAT_PNM, "pnm", IL_TYPE_GRAY8},
        {IL_TYPE_PAL4, IL_FORMAT_PNG, "png", IL_TYPE_RGB24},
        {IL_TYPE_BW, IL_FORMAT_JPEG, "jpg", IL_TYPE_GRAY8},
    };
    for (auto &c : cases) {
        ImagePtr src = MakeImage(c.type, 16, 8);
        std::string path = dir.file(std::string("c.") + c.ext);
        // The value 0xFFFFFFFF is accepted by formats without an option too, so one array serves
        // all five rows. A real value such as 80 is refused for BMP, as the next test shows.
        uint32_t opts[2] = {0, 0xFFFFFFFFu};
        ASSERT_EQ(IL_Save(path.c_str(), c.format, opts, src.get(), nullptr, nullptr), 0) << c.type;
        // The conversion must work on a separate image, because the caller still owns this one and
        // may go on using it in its original type.
        EXPECT_EQ(src->block->type, (uint32_t)c.type);  // the caller's image is not touched
        ImagePtr back = ReadImage(path, c.format);
        ASSERT_TRUE(back);
        EXPECT_EQ((int)back->block->type, c.stored) << c.type << " -> " << c.ext;
    }
    // A 4-bit gray page is written as "P5".
    EXPECT_EQ(ReadBytes(dir.file("c.pnm"))[1], '5');
}

// Each call has one thing wrong: an option for a format that has none, page 2 for a single-page
// format, an unknown format code, or no image. The target already holds text, so a save that
// opened or truncated it before checking its arguments would be caught.
TEST(Save, RefusesBadArgumentsWithoutTouchingTheTarget) {
    TempDir dir;
    std::string path = dir.file("t.bmp");
    WriteText(path, "keep");
    ImagePtr img = MakeImage(IL_TYPE_RGB24, 8, 8);
    uint32_t quality[2] = {0, 80};
    EXPECT_EQ(IL_Save(path.c_str(), IL_FORMAT_BMP, quality, img.get(), nullptr, nullptr), -32765);
    uint32_t page2[2] = {2, 0};
    EXPECT_EQ(IL_Save(path.c_str(), IL_FORMAT_PNG, page2, img.get(), nullptr, nullptr), -32765);
    EXPECT_EQ(IL_Save(path.c_str(), 7, nullptr, img.get(), nullptr, nullptr), -32765);
    EXPECT_EQ(IL_Save(path.c_str(), IL_FORMAT_BMP, nullptr, nullptr, nullptr, nullptr), -32765);
    EXPECT_EQ(ReadBytes(path), std::vector<uint8_t>({'k', 'e', 'e', 'p'}));
    // As JPEG, option word 1 = 80 is the quality.
    std::string jpg = dir.file("q.jpg");
    // The array that BMP refused above is valid for JPEG, so the refusal depends on the format and
    // not on the value.
    EXPECT_EQ(IL_Save(jpg.c_str(), IL_FORMAT_JPEG, quality, img.get(), nullptr, nullptr), 0);
    CmdResult r = RunCmd("identify -format '%Q' " + Q(jpg));
    EXPECT_EQ(r.out, "80");
}

// Progress callback: a nonzero result means go on. The limit travels inside the pointer itself, so
// nothing has to outlive the call. With a limit of 5 the reports 0 to 4 continue and the report 5
// stops the work.
int StopAt(int, int done, void *limit) { return done < (int)(intptr_t)limit; }

// A stop returns 1, a positive value, while errors are negative. The new picture is 40 x 40
// against the old 20 x 20, so even a partly replaced target could not compare equal.
TEST(Save, StoppedOrFailedSaveLeavesAnExistingTargetByteForByte) {
    TempDir dir;
    for (int format : {IL_FORMAT_BMP, IL_FORMAT_PNG, IL_FORMAT_JPEG, IL_FORMAT_TIFF}) {
        std::string path = dir.file("old." + std::to_string(format));
        ImagePtr old = MakeImage(IL_TYPE_GRAY8, 20, 20);
        ASSERT_EQ(IL_Save(path.c_str(), format, nullptr, old.get(), nullptr, nullptr), 0);
        const std::vector<uint8_t> before = ReadBytes(path);
        ImagePtr img = MakeImage(IL_TYPE_GRAY8, 40, 40);
        // The stop comes after five of the 40 rows, when output has already begun, which is the
        // moment at which writing straight into the target would have damaged it.
        EXPECT_EQ(IL_Save(path.c_str(), format, nullptr, img.get(), StopAt, (void *)(intptr_t)5), 1) << format;
        EXPECT_EQ(ReadBytes(path), before) << format;
        // A progress stop on a new target leaves no file at all.
        std::string fresh = dir.file("new." + std::to_string(format));
        EXPECT_EQ(IL_Save(fresh.c_str(), format, nullptr, img.get(), StopAt, (void *)(intptr_t)1), 1);
        EXPECT_FALSE(Exists(fresh));
    }
    // Only the targets remain: no temporary files are left behind.
    CmdResult r = RunCmd("ls " + Q(dir.path()) + " | wc -l");
    // One old.* file for each of the four formats; the new.* targets were never completed and must
    // not be counted.
    EXPECT_EQ(std::atoi(r.out.c_str()), 4);
}

// With the hand-over flag the save takes ownership whatever its result, so release() must give up
// the pointer before the call. Keeping it in the ImagePtr would free the image twice.
TEST(Save, HandOverImageIsConsumedOnSuccessAndFailure) {
    TempDir dir;
    // The sanitizer build reports a leak or a double free if either path goes wrong.
    ImagePtr ok = MakeImage(IL_TYPE_RGB24, 8, 8, IL_FLAG_HANDOVER);
    EXPECT_EQ(IL_Save(dir.file("a.png").c_str(), IL_FORMAT_PNG, nullptr, ok.release(), nullptr, nullptr), 0);
    // This one is converted from 48-bit to 24-bit on its way, so two images exist during the save
    // and both have to be freed.
    ImagePtr conv = MakeImage(IL_TYPE_RGB48, 8, 8, IL_FLAG_HANDOVER);
    EXPECT_EQ(IL_Save(dir.file("b.bmp").c_str(), IL_FORMAT_BMP, nullptr, conv.release(), nullptr, nullptr), 0);
    ImagePtr bad = MakeImage(IL_TYPE_RGB24, 8, 8, IL_FLAG_HANDOVER);
    uint32_t opts[2] = {0, 80};
    // The arguments are refused before anything is written, and the image is consumed even so. A
    // caller must not free or reuse it after an error.
    EXPECT_EQ(IL_Save(dir.file("c.bmp").c_str(), IL_FORMAT_BMP, opts, bad.release(), nullptr, nullptr), -32765);
    ImagePtr stop = MakeImage(IL_TYPE_RGB24, 8, 8, IL_FLAG_HANDOVER);
    // The PNM save takes its own route through the library, so its handling of the flag is checked
    // separately. No callback is passed and the save runs to its end.
    EXPECT_EQ(IL_Save(dir.file("d.pnm").c_str(), IL_FORMAT_PNM, nullptr, stop.release(), nullptr, nullptr), 0);
}

TEST(Save, KeepsThePermissionsOfAReplacedFile) {
    TempDir dir;
    std::string path = dir.file("p.png");
    ImagePtr img = MakeImage(IL_TYPE_GRAY8, 8, 8);
    ASSERT_EQ(IL_Save(path.c_str(), IL_FORMAT_PNG, nullptr, img.get(), nullptr, nullptr), 0);
    // 0640 differs from the 0644 that a new file commonly gets under umask 022, so a replacement
    // with default permissions would show.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(IL_Save(path.c_str(), IL_FORMAT_PNG, nullptr, img.get(), nullptr, nullptr), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // st_mode also holds the file type, and the mask leaves just the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// The names carry no extension, so nothing but the content can tell the format. A code of -1 on
// input asks for any format, and the call replaces it with the one it found.
TEST(Read, DetectsAndReadsByContent) {
    TempDir dir;
    ImagePtr img = MakeImage(IL_TYPE_RGB24, 8, 8);
    const struct {
        int format;
        const char *name;
    } files[] = {{IL_FORMAT_BMP, "x1"}, {IL_FORMAT_JPEG, "x2"}, {IL_FORMAT_TIFF, "x3"}, {IL_FORMAT_PNG, "x4"}};
    for (auto &f : files) {
        std::string path = dir.file(f.name);
        ASSERT_EQ(IL_Save(path.c_str(), f.format, nullptr, img.get(), nullptr, nullptr), 0);
        int code = -1;
        IL_IMAGE out = nullptr;
        ASSERT_EQ(IL_ReadImage(&out, path.c_str(), &code, 1, 0, 0, nullptr, nullptr), 0);
        // The image returned by the read belongs to the caller. Wrapping it at once frees it even
        // when a later assertion leaves the test.
        ImagePtr hold(out);
        EXPECT_EQ(code, f.format);
        int detect = -1;
        int32_t match = 0;
        EXPECT_EQ(IL_DetectFileFormat(path.c_str(), &detect, &match), 0);
        EXPECT_EQ(detect, f.format);
        EXPECT_NE(match, 0);
        IL_IMAGE_INFO info = {};
        int any = -1;
        EXPECT_EQ(IL_GetImageFileInfo(path.c_str(), &any, 1, &info), 0);
        EXPECT_EQ(any, f.format);
        EXPECT_EQ(info.width, 8);
        EXPECT_EQ(info.height, 8);
    }
    // A code passed in limits the search to that format. An unknown code is a bad argument
    // (-32765), while a valid code that does not fit the file gives -2.
    int seven = 7;
    int32_t match = 0;
    EXPECT_EQ(IL_DetectFileFormat(dir.file("x1").c_str(), &seven, &match), -32765);
    int png = IL_FORMAT_PNG;
    EXPECT_EQ(IL_DetectFileFormat(dir.file("x1").c_str(), &png, &match), -2);
    // Page 2 exists only for TIFF.
    int code = 0;
    EXPECT_FALSE(ReadImage(dir.file("x1"), IL_FORMAT_BMP, 2, 0, &code));
    EXPECT_EQ(code, -32765);
}

// The information call reports what the file says, here 0, while the full read replaces a value
// that is too small with 150. Code that needs the stored value has to use the information call.
TEST(Read, ResolutionBelowTwoBecomes150) {
    TempDir dir;
    ImagePtr img = MakeImage(IL_TYPE_GRAY8, 8, 8, 0, 0);
    std::string path = dir.file("z.png");
    ASSERT_EQ(IL_Save(path.c_str(), IL_FORMAT_PNG, nullptr, img.get(), nullptr, nullptr), 0);
    IL_IMAGE_INFO info = {};
    ASSERT_EQ(IL_PNG_GetInfo(path.c_str(), 1, &info), 0);
    EXPECT_EQ(info.xdpi, 0);
    ImagePtr back = ReadImage(path, IL_FORMAT_PNG);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->block->xres, 150u);
    EXPECT_EQ(back->block->yres, 150u);
}

// The last two calls run when the file is already gone and still give -32765 rather than -3, so
// the arguments are checked before the file is looked for.
TEST(Remove, RemovesAnExistingFileOnly) {
    TempDir dir;
    std::string path = dir.file("r.jpg");
    ImagePtr img = MakeImage(IL_TYPE_GRAY8, 8, 8);
    ASSERT_EQ(IL_Save(path.c_str(), IL_FORMAT_JPEG, nullptr, img.get(), nullptr, nullptr), 0);
    EXPECT_EQ(IL_RemoveImageFile(path.c_str(), IL_FORMAT_JPEG, 1), 0);
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ(IL_RemoveImageFile(path.c_str(), IL_FORMAT_JPEG, 1), -3);
    EXPECT_EQ(IL_RemoveImageFile(path.c_str(), IL_FORMAT_JPEG, 2), -32765);
    EXPECT_EQ(IL_RemoveImageFile(path.c_str(), 9, 1), -32765);
}

TEST(Formats, MaskAndCapabilitiesAfterRegistration) {
    const IL_FORMAT_CAPS *caps = nullptr;
    // The lower four bits must be set and the fifth clear. Higher bits are masked off and may have
    // any value.
    EXPECT_EQ(IL_GetSupportedFormats(&caps) & 0x1F, 0x0Fu);
    ASSERT_TRUE(caps);
    // The table is indexed by format code. Within an entry, words are indexed either by a
    // capability constant or by a colour type, where zero means that the type cannot be stored.
    EXPECT_EQ(caps[IL_FORMAT_TIFF].words[IL_CAPS_PAGES], 0xFFFFFFFFu);
    EXPECT_EQ(caps[IL_FORMAT_JPEG].words[IL_CAPS_OPTION], 1u);
    EXPECT_EQ(caps[IL_FORMAT_BMP].words[IL_CAPS_OPTION], 0u);
    EXPECT_NE(caps[IL_FORMAT_BMP].words[IL_TYPE_PAL4], 0u);
    EXPECT_EQ(caps[IL_FORMAT_BMP].words[IL_TYPE_GRAY16], 0u);
    // PNM is saved through its own writer although its bit is not in the mask.
    int ex = 1;
    IL_IMAGE_INFO info;
    EXPECT_EQ(IL_ReadImageEx(nullptr, &ex, 1), -32766);
    EXPECT_EQ(IL_GetImageFileInfo("/nonexistent", &ex, 1, &info), -3);
    EXPECT_EQ(IL_BMP_GetInterface(2, 0, nullptr), nullptr);
    EXPECT_EQ(IL_JPEG_GetInterface(1, 2, nullptr), nullptr);
    EXPECT_NE(IL_TIFF_GetInterface(0, 9, nullptr), nullptr);
    EXPECT_EQ(IL_PNM_GetInterface(1, 5, nullptr), -32767);
}

}  // namespace

namespace {

// A limit of 0 stops at the very first report, even one that says 0 rows. BMP answers a stop with
// -3 and the others with 1, so callers cannot test for a single value.
TEST(Read, ProgressStopGivesNoImage) {
    TempDir dir;
    ImagePtr img = MakeImage(IL_TYPE_RGB24, 32, 32);
    const struct {
        int format, stopped;
    } cases[] = {{IL_FORMAT_BMP, -3}, {IL_FORMAT_JPEG, 1}, {IL_FORMAT_TIFF, 1}, {IL_FORMAT_PNG, 1}};
    for (auto &c : cases) {
        const std::string path = dir.file("p" + std::to_string(c.format));
        ASSERT_EQ(IL_Save(path.c_str(), c.format, nullptr, img.get(), nullptr, nullptr), 0);
        IL_IMAGE out = nullptr;
        int f = c.format;
        // TIFF reports before each strip (the first at 0 rows), the others after each row.
        EXPECT_EQ(IL_ReadImage(&out, path.c_str(), &f, 1, 0, 0, StopAt, (void *)(intptr_t)0), c.stopped) << c.format;
        // The output pointer stays null after a stop, so the caller has nothing to free.
        EXPECT_EQ(out, nullptr);
    }
}

TEST(Save, JpegQualityWithoutAValueIs75) {
    TempDir dir;
    ImagePtr img = MakeImage(IL_TYPE_RGB24, 64, 64, 0, 300, true);
    std::vector<std::vector<uint8_t>> files;
    // The explicit 75 comes first and serves as the reference. The files are compared byte for
    // byte, which works because the encoder gives the same output for the same picture and
    // settings.
    for (uint32_t q : {75u, 0xFFFFFFFFu, 0u}) {
        const std::string path = dir.file("q" + std::to_string(q) + ".jpg");
        uint32_t opts[2] = {0, q};
        ASSERT_EQ(IL_Save(path.c_str(), IL_FORMAT_JPEG, opts, img.get(), nullptr, nullptr), 0);
        files.push_back(ReadBytes(path));
    }
    EXPECT_EQ(files[0], files[1]);
    EXPECT_EQ(files[0], files[2]);  // 0 means "no value" as well, not quality 1
}

}  // namespace

TEST(Read, PnmPixelsInEveryStorageOrderAndWidth) {
    // Colour and gray files of many widths (odd ones, and more rows than one
    // read takes) read as they were written, red first or blue first, top-down
    // or bottom-up; a smaller maximum value is stretched to 0..255.
    TempDir dir;
    for (uint32_t w : {1u, 4u, 5u, 6u, 16u, 17u, 32u, 333u}) {
        // The wide picture gets 70 rows, which makes 333 * 3 * 70 = 69930 bytes of colour samples,
        // while the narrow ones need just three rows.
        const uint32_t h = w == 333 ? 70 : 3;
        for (bool colour : {false, true}) {
            const int K = colour ? 3 : 1;
            // Colour uses the full range, where samples pass unchanged, and gray uses 100, where
            // they must be stretched, so both paths run at every width.
            const int maxval = colour ? 255 : 100;
            std::string text = std::string(colour ? "P6" : "P5") + "\n# c\n" + std::to_string(w) + " " +
                               std::to_string(h) + "\n" + std::to_string(maxval) + "\n";
            std::vector<uint8_t> file(text.begin(), text.end());
            // Used for writing the file and again for the expected values. The remainder keeps
            // each sample within 0..maxval, so no clamping takes place in this test.
            auto sample = [&](uint32_t x, uint32_t y, int k) { return uint8_t((x * 31 + y * 17 + k * 101) % (maxval + 1)); };
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x)
                    for (int k = 0; k < K; ++k) file.push_back(sample(x, y, k));
            const std::string path = dir.file("p.pnm");
            WriteBytes(path, file);
            for (uint32_t flags : {0u, uint32_t(IL_FLAG_BGR), uint32_t(IL_FLAG_PAD4 | IL_FLAG_BGR | IL_FLAG_BOTTOMUP)}) {
                IL_IMAGE raw = nullptr;
                int format = IL_FORMAT_PNM;
                ASSERT_EQ(IL_ReadImage(&raw, path.c_str(), &format, 0, flags, 0, nullptr, nullptr), 0) << w;
                ImagePtr img(raw);
                ASSERT_EQ(img->block->width, w);
                ASSERT_EQ(img->block->height, h);
                // Without padding the stride equals w * K and there is nothing to look at. Five
                // colour pixels take 15 bytes, so in a padded row of 16 the last byte is checked.
                for (uint32_t y = 0; y < h; ++y)  // row padding is zero
                    for (uint32_t i = w * K; i < img->block->stride; ++i) ASSERT_EQ(IL_Row(img.get(), y)[i], 0) << w;
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < w; ++x)
                        for (int k = 0; k < K; ++k) {
                            const int v = sample(x, y, k);
                            // Adding half the maximum before dividing rounds to the nearest level:
                            // for 50 of 100 this is (12750 + 50) / 100 = 128. With a maximum of
                            // 255 the result is v itself.
                            ASSERT_EQ(Sample(img.get(), x, y, k), uint32_t((v * 255 + maxval / 2) / maxval))
                                << "width " << w << " flags " << flags << " at " << x << "," << y << "," << k;
                        }
            }
        }
    }
}
