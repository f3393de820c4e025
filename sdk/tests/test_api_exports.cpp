// What libqvxscansdk.so.1 exports: its dynamic symbol table as staged, and the
// EXIF info operations called through it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "batch_test_util.h"
#include "zuvedezo.h"
#include "zuvedezo/exif_info.h"

namespace {

std::string StagedSdk() { return std::string(QVX_STAGE_DIR) + "/scansdk/lib/libqvxscansdk.so.1"; }

// Defined dynamic symbols of a library, demangled.
std::set<std::string> DynamicSymbols(const std::string &lib) {
    std::set<std::string> names;
    // Reads the dynamic table, demangled and without imported symbols. Error output is dropped, so
    // a library that nm cannot read gives an empty set, which the tests have to rule out first.
    FILE *p = popen(("nm -D -C --defined-only '" + lib + "' 2>/dev/null").c_str(), "r");
    if (!p) return names;
    char line[4096];
    while (fgets(line, sizeof line, p)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        // "<address> <kind> <name>"
        size_t a = s.find(' ');
        size_t b = a == std::string::npos ? a : s.find(' ', a + 1);
        // Everything after the second space is the name. It may contain spaces itself, as in
        // "EXIFInfo::setEXIFArtist(char const*)", so it must not be split further.
        if (b != std::string::npos) names.insert(s.substr(b + 1));
    }
    pclose(p);
    return names;
}

std::string Output(const std::string &cmd) {
    std::string out;
    batchtest::RunTool(cmd, &out);
    return out;
}

using Bytes = std::vector<uint8_t>;

// Copies the block and releases it with IL_Free, as the exported blocks belong to the caller. The
// pointer is dead afterwards.
Bytes Take(uint8_t *block, uint32_t length) {
    Bytes b(block, block + length);
    IL_Free(block);
    return b;
}

Bytes Segment(const EXIFInfo &e, bool little) {
    // The pointer has to start as null, because the export refuses one that is already set.
    uint8_t *out = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(e.exportEXIFSegment(&out, &len, little), 1);
    return out ? Take(out, len) : Bytes();
}

// Takes an explicit length so that the closing NUL can be included: Text("abcd", 5) gives five
// bytes.
Bytes Text(const char *s, size_t n) { return Bytes(s, s + n); }

}  // namespace

TEST(SdkExports, NoTestHookAndOnlyTheExifOperationsOfCxx) {
    std::set<std::string> syms = DynamicSymbols(StagedSdk());
    // Without this check an empty table would pass every test below that looks for names which
    // must be absent.
    ASSERT_FALSE(syms.empty()) << "nm gave nothing for " << StagedSdk();
    EXPECT_EQ(syms.count("IL_SetAllocFailure"), 0u);
    for (const std::string &s : syms) {
        // Searches for a part of the name, so variants with a prefix, suffix or C++ scope are
        // caught too.
        EXPECT_EQ(s.find("AllocFailure"), std::string::npos) << s;
        EXPECT_EQ(s.find("il_alloc_injected"), std::string::npos) << s;
    }
    const char *exif_ops[] = {
        "EXIFInfo::setEXIFArtist(char const*)",
        "EXIFInfo::setEXIFSoftware(char const*)",
        "EXIFInfo::setEXIFDateTimeOriginal(char const*)",
        "EXIFInfo::GetCountOfIFD0Entries() const",
        "EXIFInfo::GetCountOfExifSubIFD() const",
        "EXIFInfo::GetCountOfGPSSubIFD() const",
        "EXIFInfo::GetCountOfMakerNoteSubIFD() const",
        "EXIFInfo::exportEXIFSegment(unsigned char**, unsigned int*, bool) const",
        "EXIFInfo::exportIFD0(unsigned char**, unsigned int*, unsigned int, bool, bool) const",
        "EXIFInfo::exportIFDExif(unsigned char**, unsigned int*, unsigned int, bool) const",
        "EXIFInfo::exportIFDGPS(unsigned char**, unsigned int*, unsigned int, bool) const",
        "EXIFInfo::exportIFDMakerNote(unsigned char**, unsigned int*, unsigned int, bool) const",
        "EXIFInfo::exportTagFormat(unsigned char**, unsigned int*, unsigned short, unsigned short, unsigned int, "
        "unsigned char const*, bool)",
    };
    // The whole demangled signature has to match, so a changed parameter type or a lost const
    // counts as a lost export.
    for (const char *op : exif_ops) EXPECT_EQ(syms.count(op), 1u) << op;
    // Every other C++ name (the library's inner code, the standard library) stays hidden.
    for (const std::string &s : syms) {
        // A name with neither "::" nor a parenthesis is taken as a plain C export and is not
        // judged here.
        if (s.find("::") == std::string::npos && s.find('(') == std::string::npos) continue;
        // rfind with position 0 tests for a prefix: the name must begin with the class, not just
        // mention it in a parameter.
        EXPECT_EQ(s.rfind("EXIFInfo::", 0), 0u) << "exported: " << s;
    }
}

// Operations integrators reach by name as well as through the function table.
// Thread-local data of the staged libraries sits in the static block (no
// per-module lookup): dynamic blocks go stale when a library loaded by
// dlopen is closed, and threads still point at them.
TEST(SdkExports, ThreadLocalDataIsInTheStaticBlock) {
    namespace fs = std::filesystem;
    int checked = 0;
    for (const auto &e : fs::recursive_directory_iterator(QVX_STAGE_DIR)) {
        const std::string path = e.path().string();
        // Searching for ".so" anywhere in the path also finds versioned names such as
        // libqvxscansdk.so.1. Links to regular files are followed and counted as well.
        if (!e.is_regular_file() || path.find(".so") == std::string::npos) continue;
        // A library without a TLS segment has no thread-local data, so there is nothing to check
        // in it.
        if (Output("readelf -lW '" + path + "'").find(" TLS ") == std::string::npos) continue;
        ++checked;
        // On x86-64 a DTPMOD64 relocation asks the loader for a module number, the mark of the
        // per-module lookup.
        EXPECT_EQ(Output("readelf -rW '" + path + "'").find("DTPMOD64"), std::string::npos) << path;
    }
    // Keeps the test from passing when the folder is empty or readelf prints nothing.
    EXPECT_GE(checked, 3);
}

TEST(SdkExports, JoinPasteWatermarkAndLineSegments) {
    std::set<std::string> syms = DynamicSymbols(StagedSdk());
    ASSERT_FALSE(syms.empty());
    for (const char *name : {"IL_StitchImages", "IL_StitchImagesKeep", "IL_StitchPadRect", "IL_JoinImages",
                             "IL_PasteImage", "IL_AddWatermark", "IL_FormatFromExtension", "IL_FindLineSegments",
                             "IL_DenoiseByKind", "IL_NthLargestValue", "IL_EqualizeHistogram", "IL_MapLevels",
                             "IL_ApplyCurve", "IL_GradientEdgeMap", "IL_ReservedSlot124", "IL_AdjustColorTemperature",
                             "IL_AdjustHueSaturationEx", "IL_AdjustColorValueHSL", "IL_MorphologyFilter",
                             "IL_ApplyParamFilter", "IL_FillMarkedColumns", "IL_ColumnContrast",
                             "IL_LabColorCorrect", "IL_FindDarkBand", "IL_FreeColumnTables"})
        EXPECT_EQ(syms.count(name), 1u) << name;
}

// The same operations through the SDK's own function table.
TEST(SdkExports, TableSlotsOfTheImageOperations) {
    // The slots are untyped pointers. Each cast below has to repeat the exact signature of the
    // function in that slot, as the compiler cannot check it.
    void *const *t = IL_GetFunctionTable();
    ASSERT_TRUE(t);
    IL_IMAGE a = IL_CreateImage(IL_TYPE_GRAY8, nullptr, 3, 0, 2, 300, 300, 0, 0);
    IL_IMAGE b = IL_CreateImage(IL_TYPE_GRAY8, nullptr, 2, 0, 2, 300, 300, 0, 0);
    IL_STITCH_PARAM sp{};
    IL_IMAGE out = nullptr;
    ASSERT_EQ(reinterpret_cast<int (*)(IL_IMAGE, IL_IMAGE, const IL_STITCH_PARAM *, IL_IMAGE *)>(t[101])(a, b, &sp, &out), 0);
    // The images are 3 and 2 pixels wide and end up side by side: 3 + 2 = 5.
    EXPECT_EQ(out->block->width, 5u);
    IL_FreeImage(out);
    IL_JOIN_PARAM jp{};
    jp.spacing = 1;
    // This slot returns the new image itself, with null for failure, where the others return a
    // code and fill a pointer.
    out = reinterpret_cast<IL_IMAGE (*)(IL_IMAGE, IL_IMAGE, const IL_JOIN_PARAM *, uint32_t)>(t[63])(a, b, &jp, 0);
    ASSERT_TRUE(out);
    // The spacing of 1 comes on top: 3 + 1 + 2 = 6.
    EXPECT_EQ(out->block->width, 6u);
    IL_FreeImage(out);
    out = nullptr;
    // Both the rectangle and the position may be null; the paste still succeeds.
    EXPECT_EQ(reinterpret_cast<int (*)(IL_IMAGE, const IL_RECT *, IL_IMAGE, const IL_PASTE_POS *)>(t[66])(b, nullptr, a, nullptr), 0);
    EXPECT_EQ(reinterpret_cast<int (*)(IL_IMAGE, const char *, int32_t, uint32_t, IL_IMAGE *)>(t[135])(a, "w.pdf", 0, 50, &out),
              IL_ERR_PARAM);
    const IL_DENOISE_PARAM dp{};
    EXPECT_EQ(reinterpret_cast<int (*)(IL_IMAGE, IL_IMAGE *, int32_t, const IL_DENOISE_PARAM *, const int32_t *)>(t[231])(
                  a, &out, 4, &dp, nullptr),
              IL_ERR_MEMORY);
    // The refused calls left the pointer null, so it can be used again without freeing anything.
    EXPECT_EQ(out, nullptr);
    uint8_t red[3] = {255, 0, 0};
    // Works in place on the three bytes: a hue turn of 120 degrees makes pure red pure green.
    EXPECT_EQ(reinterpret_cast<int (*)(void *, int32_t, int32_t, int32_t, int32_t)>(t[38])(red, 120, 0, 0, IL_TYPE_RGB24), 0);
    EXPECT_EQ(red[1], 255);
    IL_IMAGE c = IL_CreateImage(IL_TYPE_RGB24, nullptr, 2, 0, 1, 300, 300, 0, 0);
    IL_Row(c, 0)[0] = 200, IL_Row(c, 0)[1] = 100, IL_Row(c, 0)[2] = 0;
    using Hue = int (*)(IL_IMAGE *, IL_IMAGE *, int32_t, int32_t, int32_t, uint32_t, IL_PROGRESS_CALLBACK, void *);
    ASSERT_EQ(reinterpret_cast<Hue>(t[58])(&c, &out, 120, 0, 0, 0, nullptr, nullptr), 0);
    // The same turn on an image moves the red value 200 to green. The expected 199 pins the
    // rounding of the library, so a more exact formula would fail here.
    EXPECT_EQ(IL_Row(out, 0)[1], 199);
    IL_FreeImage(out);
    out = nullptr;
    ASSERT_EQ(reinterpret_cast<int (*)(IL_IMAGE, IL_IMAGE *, int, uint32_t, const void *)>(t[92])(a, &out, 1, 0, nullptr), 0);
    EXPECT_EQ(out->block->width, 3u);
    IL_FreeImage(out);
    out = nullptr;
    IL_STREAK_PARAM st{};
    st.kind = 3;
    // Kind 3 is refused on the same image for which kind 0 succeeds below, and out stays free for
    // that next call.
    EXPECT_EQ(reinterpret_cast<int (*)(IL_IMAGE, IL_IMAGE *, const IL_STREAK_PARAM *)>(t[111])(a, &out, &st), IL_ERR_MEMORY);
    st.kind = 0;
    st.band = {2, 2, 50, 0};
    ASSERT_EQ(reinterpret_cast<int (*)(IL_IMAGE, IL_IMAGE *, const IL_STREAK_PARAM *)>(t[111])(a, &out, &st), 0);
    EXPECT_EQ(out->block->width, 3u);
    IL_FreeImage(out);
    out = nullptr;
    const IL_LABCORRECT_PARAM lp = {0, 0, 1, 0, 0, 1, 1, 50, 5, 0};
    // The parameter block is passed by value in this slot, unlike the pointers of the others, and
    // the cast has to say so.
    EXPECT_EQ(reinterpret_cast<int (*)(IL_IMAGE, IL_IMAGE *, int32_t, IL_LABCORRECT_PARAM)>(t[120])(c, &out, 0, lp),
              IL_ERR_PARAM);
    IL_FreeImage(c);
    IL_FreeImage(a);
    IL_FreeImage(b);
}

TEST(SdkExports, ExifSegmentWithShortAndLongTexts) {
    EXIFInfo e;
    ASSERT_EQ(e.setEXIFSoftware("abc"), 1);
    EXPECT_EQ(e.GetCountOfIFD0Entries(), 1u);
    EXPECT_EQ(e.GetCountOfExifSubIFD(), 0u);
    // One entry holding "abc" and NUL itself; no data area.
    const Bytes want = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                        0x31, 1, 2, 0, 4, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0, 0, 0};
    // The total is 32 bytes: 6 for the Exif mark, 8 for the header, 2 for the count, 12 for the
    // entry and 4 for the closing link. Count 4 just fits into the value field.
    EXPECT_EQ(Segment(e, true), want);

    ASSERT_EQ(e.setEXIFSoftware("abcd"), 1);  // count 5 goes to the data area at 26
    // Setting the text again replaces the entry. A second one would add 12 bytes to the size
    // checked next.
    Bytes big = Segment(e, false);
    // 6 bytes of mark, 26 up to the data area and 5 for the text with its NUL. Offsets inside the
    // segment count from the header, so offset 26 is index 32 here.
    ASSERT_EQ(big.size(), 37u);
    EXPECT_EQ(Bytes(big.begin() + 6, big.begin() + 14), Bytes({'M', 'M', 0, 42, 0, 0, 0, 8}));
    EXPECT_EQ(Bytes(big.begin() + 16, big.begin() + 28), Bytes({1, 0x31, 0, 2, 0, 0, 0, 5, 0, 0, 0, 26}));
    EXPECT_EQ(Bytes(big.begin() + 32, big.end()), Text("abcd", 5));
}

TEST(SdkExports, ExifDirectoriesAndEntries) {
    EXIFInfo e;
    // The null text is refused and adds no entry, as the count of 1 below confirms.
    EXPECT_EQ(e.setEXIFArtist(nullptr), 0);
    EXPECT_EQ(e.setEXIFDateTimeOriginal("2024:03:05 08:07:06"), 1);
    EXPECT_EQ(e.GetCountOfIFD0Entries(), 1u);  // the Exif pointer
    EXPECT_EQ(e.GetCountOfExifSubIFD(), 1u);
    EXPECT_EQ(e.GetCountOfGPSSubIFD(), 0u);
    EXPECT_EQ(e.GetCountOfMakerNoteSubIFD(), 0u);

    // IFD0 at 8: pointer entry to the Exif directory at 8 + 2 + 12 + 4 = 26.
    uint8_t *out = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(e.exportIFD0(&out, &len, 8, true, true), 1);
    Bytes ifd0 = Take(out, len);
    // 18 bytes for IFD0 (2 + 12 + 4), 18 for the Exif directory and 20 for the date text with its
    // NUL.
    ASSERT_EQ(ifd0.size(), 18u + 18u + 20u);
    // The closing link holds 64, the offset right behind this block: it starts at 8 and is 56
    // bytes long.
    EXPECT_EQ(Bytes(ifd0.begin(), ifd0.begin() + 18),
              Bytes({1, 0, 0x69, 0x87, 4, 0, 1, 0, 0, 0, 26, 0, 0, 0, 56 + 8, 0, 0, 0}));
    // The Exif directory inside it: DateTimeOriginal with its text at 26 + 18.
    EXPECT_EQ(Bytes(ifd0.begin() + 18, ifd0.begin() + 32),
              Bytes({1, 0, 0x03, 0x90, 2, 0, 20, 0, 0, 0, 44, 0, 0, 0}));
    // Index 36 is offset 44 less the 8 at which the block starts.
    EXPECT_EQ(Bytes(ifd0.begin() + 36, ifd0.end()), Text("2024:03:05 08:07:06", 20));

    out = nullptr;
    ASSERT_EQ(e.exportIFDExif(&out, &len, 26, true), 1);
    // Exported alone with start offset 26, the directory has the same bytes as inside IFD0,
    // because its text offset is worked out from that start.
    EXPECT_EQ(Take(out, len), Bytes(ifd0.begin() + 18, ifd0.end()));

    // GPS and maker-note directories write nothing.
    out = nullptr;
    len = 7;
    EXPECT_EQ(e.exportIFDGPS(&out, &len, 0, true), 1);
    EXPECT_EQ(e.exportIFDMakerNote(&out, &len, 0, true), 1);
    EXPECT_EQ(out, nullptr);

    const uint8_t value[4] = {'x', 'y', 0, 0};
    // Three bytes fit into the entry's value field. Big-endian order turns tag, type, count
    // around, while the text bytes keep their order.
    ASSERT_EQ(EXIFInfo::exportTagFormat(&out, &len, 0x013B, 2, 3, value, false), 1);
    EXPECT_EQ(Take(out, len), Bytes({1, 0x3B, 0, 2, 0, 0, 0, 3, 'x', 'y', 0, 0}));
    out = nullptr;
    EXPECT_EQ(EXIFInfo::exportTagFormat(&out, &len, 0x013B, 2, 3, nullptr, true), 0);
    // A pointer that already holds an address is refused, so that a block still in use is not
    // overwritten and lost. The local byte just serves as such an address.
    uint8_t taken = 0;
    uint8_t *busy = &taken;
    EXPECT_EQ(EXIFInfo::exportTagFormat(&busy, &len, 0x013B, 2, 3, value, true), 0);
    EXPECT_EQ(e.exportEXIFSegment(&busy, &len, true), 0);
    EXPECT_EQ(busy, &taken);
}

// Customer slot 6 in the staged library: exported by its name, the table
// holding the same function, which refuses kind 1.
TEST(SdkExports, CustomerFieldExtractionSlot) {
    std::set<std::string> syms = DynamicSymbols(StagedSdk());
    ASSERT_FALSE(syms.empty());
    EXPECT_EQ(syms.count("IL_CustDispatch"), 1u);
    IL_VERSION v = {1, 105, {0, 0, 0, 0}};
    ASSERT_EQ(IL_Register(&v), 0);
    void *const *t = IL_GetCustFunctionTable();
    // Compares addresses: the slot has to hold the very function that the linker finds by name,
    // not a second copy.
    EXPECT_EQ(t[6], reinterpret_cast<void *>(&IL_CustDispatch));
    IL_IMAGE page = IL_CreateImage(IL_TYPE_RGB24, nullptr, 30, 0, 40, 300, 300, 0, 0);
    IL_IMAGE out = nullptr;
    IL_CUST_DISPATCH_RESULT r{};
    // The result block points at out, so a page handed back despite the refusal would show in the
    // null check below.
    r.pageOut = &out;
    const IL_CUST_DISPATCH_PARAM p{20, 1, 3, 0, 0};
    EXPECT_EQ(reinterpret_cast<IL_CUST_DISPATCH_FN>(t[6])(page, &p, &r, nullptr), -32767);
    EXPECT_EQ(out, nullptr);
    IL_FreeImage(page);
    IL_Unregister();
}
