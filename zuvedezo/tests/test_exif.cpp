// The EXIF segment of the extended JPEG save: exact bytes of the writer, the
// default metadata document, and what an independent reader finds in the file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "file_test_util.h"

namespace {

::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new RegisteredEnv);

// Returns the segment as a vector and frees the library's buffer. The length counts only when the
// call returned 1; otherwise the vector is empty. Tests that expect failure read the raw return
// value through ok.
std::vector<uint8_t> Segment(const std::string &doc, int little = 1, int *ok = nullptr) {
    uint8_t *seg = nullptr;
    uint32_t len = 0;
    int r = IL_WriteMetadataSegment(doc.c_str(), &seg, &len, little);
    if (ok) *ok = r;
    std::vector<uint8_t> out(seg, seg + (r == 1 ? len : 0));
    IL_Free(seg);
    return out;
}

// Offsets in a segment count from the TIFF header, as the stored pointers do, so these readers
// skip the 6 bytes of the Exif identifier. They read little-endian only and check no bounds, so a
// test must first make sure that the segment is not empty.
uint16_t U16(const std::vector<uint8_t> &s, size_t tiff_off) { return s[6 + tiff_off] | s[7 + tiff_off] << 8; }
uint32_t U32(const std::vector<uint8_t> &s, size_t tiff_off) {
    // The top byte is cast before the shift, since a byte of 0x80 or more would otherwise be
    // shifted into the sign bit of an int.
    return s[6 + tiff_off] | s[7 + tiff_off] << 8 | s[8 + tiff_off] << 16 | (uint32_t)s[9 + tiff_off] << 24;
}
std::string Text(const std::vector<uint8_t> &s, size_t tiff_off, size_t n) {
    return std::string(s.begin() + 6 + tiff_off, s.begin() + 6 + tiff_off + n);
}

TEST(ExifSegment, ShortSoftwareTextStaysInItsEntry) {
    // A value of up to 4 bytes sits in the entry itself. The text abc with its NUL fills those 4
    // bytes exactly, so no data area follows and the segment takes 6 + 8 + 2 + 12 + 4 = 32 bytes.
    const std::vector<uint8_t> want = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,  // header
                                       1, 0,                                                   // one entry
                                       0x31, 0x01, 2, 0, 4, 0, 0, 0, 'a', 'b', 'c', 0,          // Software
                                       0, 0, 0, 0};                                            // no next IFD
    EXPECT_EQ(Segment(R"({"metadataType":"EXIF","metadataInfo":{"Software":"abc"}})"), want);
    // Big-endian: the numbers turn, the text does not.
    std::vector<uint8_t> be = Segment(R"({"metadataType":"EXIF","metadataInfo":{"Software":"abc"}})", 0);
    ASSERT_EQ(be.size(), 32u);
    EXPECT_EQ(std::string(be.begin() + 6, be.begin() + 8), "MM");
    EXPECT_EQ(be[8], 0);
    EXPECT_EQ(be[9], 42);
    EXPECT_EQ(be[16], 0x01);
    EXPECT_EQ(be[17], 0x31);
    // The value field starts at 6 + 8 + 2 + 8 = 24, and its text keeps its order in either byte
    // order.
    EXPECT_EQ(std::string(be.begin() + 24, be.begin() + 27), "abc");
}

TEST(ExifSegment, LongTextsMoveToTheDataAreaAndDatesToTheExifDirectory) {
    std::vector<uint8_t> s = Segment(R"({"metadataType":"EXIF","metadataInfo":{"Software":"abcd"}})");
    ASSERT_EQ(s.size(), 6u + 8 + 2 + 12 + 4 + 5);
    // The first entry starts at 10, after the 8-byte header and the 2-byte entry count. Within an
    // entry the count is at 4 and the value or offset at 8.
    EXPECT_EQ(U32(s, 10 + 4), 5u);   // count
    // With its NUL, abcd needs 5 bytes, one too many for the entry. The text goes behind the
    // directory, at 8 + 2 + 12 + 4 = 26.
    EXPECT_EQ(U32(s, 10 + 8), 26u);  // offset of the text
    // The explicit length keeps the final NUL in the comparison.
    EXPECT_EQ(Text(s, 26, 5), std::string("abcd\0", 5));

    s = Segment(R"({"metadataType":"EXIF","metadataInfo":{"Artist":5,"Software":"scan",
        "OriginalDateTime":{"Year":2024,"Month":3,"MonthDay":5,"Hour":8,"Minute":7,"Second":6,"SubSecond":120}}})");
    ASSERT_FALSE(s.empty());
    ASSERT_EQ(U16(s, 8), 2);  // Software and the Exif pointer; the numeric Artist is ignored
    EXPECT_EQ(U16(s, 10), 0x0131);
    // The second entry, at 10 + 12 = 22, is the pointer to the Exif directory: type 4, a 32-bit
    // number, with its value at 22 + 8 = 30.
    EXPECT_EQ(U16(s, 22), 0x8769);
    EXPECT_EQ(U16(s, 24), 4);
    const uint32_t e = U32(s, 30);
    // This comes to 43, so the Exif directory follows the text directly with no padding byte.
    EXPECT_EQ(e, 8u + 2 + 24 + 4 + 5);  // after IFD0's data area ("scan" and NUL)
    ASSERT_EQ(U16(s, e), 2);            // DateTimeOriginal, SubSecTimeOriginal
    EXPECT_EQ(U16(s, e + 2), 0x9003);
    // A date takes 19 characters and a NUL, so it goes to the data area, while the 4 bytes of 120
    // and its NUL stay in the entry at e + 22.
    EXPECT_EQ(U32(s, e + 6), 20u);
    EXPECT_EQ(Text(s, U32(s, e + 10), 20), std::string("2024:03:05 08:07:06\0", 20));
    EXPECT_EQ(U16(s, e + 14), 0x9291);
    EXPECT_EQ(U32(s, e + 18), 4u);
    EXPECT_EQ(Text(s, e + 22, 4), std::string("120\0", 4));
    EXPECT_EQ(U32(s, e + 26), 0u);
    EXPECT_EQ(s.size(), 6 + e + 2 + 24 + 4 + 20);
}

TEST(ExifSegment, DateTextBlanksWhatIsMissingOrOutOfRange) {
    // Each part is judged alone, and a bad one becomes blanks of its own width, so the text keeps
    // its 19 characters. Strings, fractions and negative numbers are blanked, but 1.0 counts as 1.
    // A second of 60 is allowed, year 12024 comes out as 2024 and year 7 as 0007.
    struct {
        const char *date;
        const char *text;
    } cases[] = {
        {R"({"Year":2024,"Month":13,"MonthDay":5,"Hour":8,"Minute":7,"Second":6})", "2024:  :05 08:07:06"},
        {R"({})", "    :  :     :  :  "},
        {R"({"Year":12024,"Month":1.0,"MonthDay":-3,"Hour":"8","Minute":59,"Second":60})", "2024:01:     :59:60"},
        {R"({"Year":7,"Second":1.5})", "0007:  :     :  :  "},
    };
    for (auto &c : cases) {
        std::vector<uint8_t> s =
            Segment(std::string(R"({"metadataType":"EXIF","metadataInfo":{"DigitizedDateTime":)") + c.date + "}}");
        ASSERT_FALSE(s.empty()) << c.date;
        // IFD0 has the Exif pointer as its one entry at 10, so the pointer's value is at 18.
        const uint32_t e = U32(s, 18);
        EXPECT_EQ(U16(s, e + 2), 0x9004);
        // Guards the table itself: the next check compares exactly 19 characters.
        ASSERT_EQ(std::strlen(c.text), 19u);
        EXPECT_EQ(Text(s, U32(s, e + 10), 19), c.text) << c.date;
    }
}

TEST(ExifSegment, DocumentsWithoutAnExifHandlerGiveNoSegment) {
    // Covers another metadata type, a missing or wrongly typed member, roots that are not a usable
    // object, and text that does not parse. None of them is a hard error; the writer just reports
    // 0.
    for (const char *doc : {R"({"metadataType":"XMP","metadataInfo":{}})", R"({"metadataType":"EXIF"})",
                            R"({"metadataInfo":{}})", R"({"metadataType":1,"metadataInfo":{}})", "{}", "[]",
                            "null", "{not json", ""}) {
        // Starts at -1 so that the 0 checked below must come from the call.
        int ok = -1;
        EXPECT_TRUE(Segment(doc, 1, &ok).empty()) << doc;
        EXPECT_EQ(ok, 0) << doc;
    }
    uint8_t *seg = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(IL_WriteMetadataSegment(nullptr, &seg, &len, 1), 0);
    // An empty info object gives only identifier and header.
    EXPECT_EQ(Segment(R"({"metadataType":"EXIF","metadataInfo":{}})").size(), 14u);
}

TEST(ExifDocument, DefaultDocumentOfASaveRecord) {
    // The order is second, minute, hour, day, month, year. The month counts from 1, so 3 is March,
    // and the year counts from 1900, so 124 gives 2024.
    IL_DATETIME dt = {6, 7, 8, 5, 3, 124};
    IL_SAVE_PARAM p = {};
    p.size = IL_SAVE_PARAM_SIZE;
    p.software = "Scan 1.0";
    p.artist = "Desk";
    p.datetime = &dt;
    char *text = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(IL_BuildMetadataJson(&p, "EXIF", &text, &len), 1);
    const std::string want =
        R"({"metadataInfo":{"Artist":"Desk","OriginalDateTime":{"Hour":8,"Minute":7,"Month":3,"MonthDay":5,)"
        R"("Second":6,"Year":2024},"Software":"Scan 1.0"},"metadataType":"EXIF"})";
    EXPECT_EQ(std::string(text), want);
    // The reported length includes the final NUL.
    EXPECT_EQ(len, want.size() + 1);
    EXPECT_EQ(IL_BuildMetadataJson(&p, "EXIF", &text, &len), 0);  // out-parameter not null
    IL_Free(text);
    // Out-of-range values are clamped.
    IL_DATETIME wild = {99, -5, 30, 0, 14, -3000};
    p.datetime = &wild;
    // Null texts leave their keys out of the document instead of writing empty ones.
    p.software = p.artist = nullptr;
    // Must be null again, or the next call would refuse it as the one above did.
    text = nullptr;
    ASSERT_EQ(IL_BuildMetadataJson(&p, "EXIF", &text, &len), 1);
    EXPECT_EQ(std::string(text),
              R"({"metadataInfo":{"OriginalDateTime":{"Hour":23,"Minute":0,"Month":12,"MonthDay":1,"Second":60,"Year":0}},"metadataType":"EXIF"})");
    IL_Free(text);
}

std::string Exif(const std::string &path, const std::string &tags) {
    // The three -s options print bare values, one a line, and -f prints a dash for a tag that is
    // absent, so a missing field shows up without shifting the lines after it.
    return RunCmd("exiftool -s -s -s -f " + tags + " " + Q(path)).out;
}

TEST(ExtendedSave, JpegCarriesTheFieldsAnIndependentReaderFinds) {
    TempDir d;
    ImagePtr img = MakeImage(IL_TYPE_RGB24, 40, 30, IL_FLAG_BGR, 300, true);
    IL_DATETIME dt = {6, 7, 8, 5, 3, 124};
    uint32_t opts[2] = {0, 85};
    IL_SAVE_PARAM p = {};
    p.size = IL_SAVE_PARAM_SIZE;
    const std::string path = d.file("page.jpg");
    p.path = path.c_str();
    p.options = opts;
    p.image = img.get();
    p.software = "Scanner Suite";
    p.artist = "Front desk";
    p.datetime = &dt;
    ASSERT_EQ(IL_SaveEx(&p, IL_FORMAT_JPEG), 0);
    EXPECT_EQ(Exif(path, "-Software -Artist -DateTimeOriginal -ImageWidth"),
              "Scanner Suite\nFront desk\n2024:03:05 08:07:06\n40\n");
    ImagePtr back = ReadImage(path, IL_FORMAT_JPEG);
    ASSERT_TRUE(back);
    // JPEG loses detail, so the pictures are compared by their mean difference and not pixel by
    // pixel.
    EXPECT_LT(MeanDiff(img.get(), back.get()), 3.0);

    // A caller's document sets the other date fields.
    const std::string doc =
        R"({"metadataType":"EXIF","metadataInfo":{"Software":"x","FileChangeDateTime":{"Year":2023,"Month":12,)"
        R"("MonthDay":31,"Hour":23,"Minute":59,"Second":58},"DigitizedDateTime":{"Year":2022,"Month":1,"MonthDay":2,)"
        R"("Hour":3,"Minute":4,"Second":5},"OriginalDateTime":{"Year":2021,"Month":6,"MonthDay":7,"Hour":8,)"
        R"("Minute":9,"Second":10,"SubSecond":250}}})";
    // The record still names its own software, artist and date, but a given document replaces them
    // entirely: the software becomes x and the artist is absent, shown as the dash in the last
    // line.
    p.metadata = doc.c_str();
    ASSERT_EQ(IL_SaveEx(&p, IL_FORMAT_JPEG), 0);
    EXPECT_EQ(Exif(path, "-Software -ModifyDate -DateTimeOriginal -CreateDate -SubSecTimeOriginal -Artist"),
              "x\n2023:12:31 23:59:58\n2021:06:07 08:09:10\n2022:01:02 03:04:05\n250\n-\n");
    // Only the fields this writer sets are present; the structure itself draws no warning.
    CmdResult v = RunCmd("exiftool -validate -warning -a " + Q(path) + " | grep Warning | grep -v 'Missing required\\|Validate'");
    EXPECT_EQ(v.out, "") << v.out;
}

TEST(ExtendedSave, RefusalsAndFailuresKeepTheTarget) {
    TempDir d;
    ImagePtr img = MakeImage(IL_TYPE_GRAY8, 16, 16);
    const std::string path = d.file("keep.jpg");
    // The calls below up to the byte comparison must fail without touching this file.
    WriteText(path, "old bytes");
    IL_SAVE_PARAM p = {};
    // A record whose size differs from IL_SAVE_PARAM_SIZE is refused, both through the dispatcher
    // and by the JPEG writer directly.
    p.size = 80;
    p.path = path.c_str();
    p.image = img.get();
    EXPECT_EQ(IL_SaveEx(&p, IL_FORMAT_JPEG), -32766);
    EXPECT_EQ(IL_JPEG_WriteEx(&p), -32766);
    EXPECT_EQ(IL_JPEG_WriteEx(nullptr), -32765);
    p.size = IL_SAVE_PARAM_SIZE;
    EXPECT_EQ(IL_SaveEx(nullptr, IL_FORMAT_JPEG), -32765);
    // The size is right by now, so the same code here comes from the format.
    EXPECT_EQ(IL_SaveEx(&p, IL_FORMAT_BMP), -32766);  // no extended write
    EXPECT_EQ(IL_SaveEx(&p, IL_FORMAT_PNG), -32766);
    p.metadata = R"({"metadataType":"XMP","metadataInfo":{}})";
    EXPECT_EQ(IL_SaveEx(&p, IL_FORMAT_JPEG), -32767);  // no segment for that document
    p.metadata = nullptr;
    // Returning 0 stops the save. The callback does so once done reaches 3, and the save then
    // reports 1, a code of its own for a stop.
    p.progress = [](int, int done, void *) -> int { return done < 3 ? 1 : 0; };
    EXPECT_EQ(IL_SaveEx(&p, IL_FORMAT_JPEG), 1);
    ImagePtr bad = MakeImage(IL_TYPE_RGB16, 16, 16);  // no conversion exists for this type
    p.image = bad.get();
    p.progress = nullptr;
    EXPECT_EQ(IL_SaveEx(&p, IL_FORMAT_JPEG), -1);
    EXPECT_EQ(ReadBytes(path), std::vector<uint8_t>({'o', 'l', 'd', ' ', 'b', 'y', 't', 'e', 's'}));
    // Counts the entries in the folder: one means that no partial or temporary file was left next
    // to the target.
    CmdResult r = RunCmd("ls " + Q(d.path()) + " | wc -l");
    EXPECT_EQ(std::atoi(r.out.c_str()), 1);
    // A target that cannot be written gives -3 and stays.
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    p.image = img.get();
    // A user with full rights, such as root, can write to a read-only file, so the check runs only
    // where the mode really blocks writing.
    if (access(path.c_str(), W_OK) != 0) {
        EXPECT_EQ(IL_SaveEx(&p, IL_FORMAT_JPEG), -3);
    }
    // The PNM writer serves the extended save too.
    const std::string pnm = d.file("p.pnm");
    p.path = pnm.c_str();
    EXPECT_EQ(IL_SaveEx(&p, IL_FORMAT_PNM), 0);
    // The second byte of P5, the mark of a binary graymap, which fits the gray image.
    EXPECT_EQ(ReadBytes(pnm)[1], '5');
}

TEST(MultiPageTiff, AppendedPagesCarryNumbersNamesAndStripLayout) {
    TempDir d;
    const std::string path = d.file("doc.tif");
    ImagePtr gray = MakeImage(IL_TYPE_GRAY8, 24, 20);
    ImagePtr rgb = MakeImage(IL_TYPE_RGB24, 24, 20, 0, 200, true);
    ImagePtr bw = MakeImage(IL_TYPE_BW, 24, 20);
    // The first option works both ways: going in, 0 starts a file and 1 appends; coming out, it
    // holds the number of the page just written. It therefore has to be set again before each
    // save.
    uint32_t opts[2] = {0, 0};
    ASSERT_EQ(IL_Save(path.c_str(), IL_FORMAT_TIFF, opts, gray.get(), nullptr, nullptr), 0);
    EXPECT_EQ(opts[0], 1u);
    opts[0] = 1;
    opts[1] = 80;  // JPEG for the colour page
    ASSERT_EQ(IL_Save(path.c_str(), IL_FORMAT_TIFF, opts, rgb.get(), nullptr, nullptr), 0);
    EXPECT_EQ(opts[0], 2u);
    // Third page through the extended save, with 4 rows a strip and G4.
    IL_STRIP_LAYOUT strips = {0, 2, 4};
    IL_SAVE_PARAM p = {};
    p.size = IL_SAVE_PARAM_SIZE;
    p.path = path.c_str();
    p.options = opts;
    p.image = bw.get();
    p.strip = &strips;
    opts[0] = 1;
    opts[1] = 1;
    ASSERT_EQ(IL_SaveEx(&p, IL_FORMAT_TIFF), 0);
    EXPECT_EQ(opts[0], 3u);

    CmdResult info = RunCmd("tiffinfo " + Q(path));
    ASSERT_EQ(info.status, 0) << info.out;
    // Page 2 still reads 2-2 after the third page has been added, so an append records the count
    // of its own moment and does not rewrite earlier pages.
    EXPECT_NE(info.out.find("Page Number: 2-2"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Page Number: 3-3"), std::string::npos);
    EXPECT_NE(info.out.find("PageName: Page 2"), std::string::npos);
    EXPECT_NE(info.out.find("PageName: Page 3"), std::string::npos);
    EXPECT_NE(info.out.find("Compression Scheme: JPEG"), std::string::npos);
    EXPECT_NE(info.out.find("Compression Scheme: CCITT Group 4"), std::string::npos);
    EXPECT_NE(info.out.find("Rows/Strip: 4"), std::string::npos);
    EXPECT_NE(info.out.find("multi-page document"), std::string::npos);
    EXPECT_EQ(RunCmd("identify " + Q(path) + " | wc -l").out, "3\n");
    ImagePtr p3 = ReadImage(path, IL_FORMAT_TIFF, 3);
    ASSERT_TRUE(p3);
    // Group 4 loses nothing, so the page must come back exactly, also across its strips of 4 rows.
    EXPECT_TRUE(SamePicture(p3.get(), bw.get()));
    ImagePtr p1 = ReadImage(path, IL_FORMAT_TIFF, 1);
    ASSERT_TRUE(p1);
    // The first page must still read the same after two appends.
    EXPECT_TRUE(SamePicture(p1.get(), gray.get()));

    // A stopped or refused append leaves the document byte for byte.
    const std::vector<uint8_t> before = ReadBytes(path);
    opts[0] = 1;
    opts[1] = 0;
    // The callback stops the append once its second argument reaches 5, after work has begun, so
    // this shows more than a refusal at the start would.
    EXPECT_EQ(IL_Save(path.c_str(), IL_FORMAT_TIFF, opts, gray.get(), [](int, int d2, void *) -> int { return d2 < 5; },
                      nullptr),
              1);
    // The record p points at this layout, so the change takes effect in the next extended save.
    // Zero rows a strip is refused as a bad parameter.
    strips.rows_per_strip = 0;
    opts[0] = 1;
    EXPECT_EQ(IL_SaveEx(&p, IL_FORMAT_TIFF), -32765);
    EXPECT_EQ(ReadBytes(path), before);
    // Appending to a file that does not exist yet starts it.
    opts[0] = 1;
    ASSERT_EQ(IL_Save(d.file("new.tif").c_str(), IL_FORMAT_TIFF, opts, gray.get(), nullptr, nullptr), 0);
    // Though append was asked for, the page is number 1, as in a newly started file.
    EXPECT_EQ(opts[0], 1u);
}

}  // namespace
