// Inner helpers of the SDK: option text parsing against libsane's built-in
// test backend, the debug switch and log sink, SANE authorisation, the id
// file, text helpers, the sensor and paper tables and the shading steps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qss_calibrate.h"
#include "qss_internal.h"
#include "zuvedezo.h"
#include "sdk_test_util.h"

using sdktest::TempDir;
using sdktest::WriteFile;

namespace {

// Opens libsane's test backend as the SDK's open device.
class TestBackend : public ::testing::Test {
protected:
    // The configuration folder has to be in place before sane_init, because libsane's dll layer
    // reads dll.conf from SANE_CONFIG_DIR at that point. With "test" as its only entry, no real
    // scanner on the machine is loaded. fetch_options comes last since it needs both the open
    // handle and the device_open flag.
    void SetUp() override {
        WriteFile(dir_.file("dll.conf"), "test\n");
        setenv("SANE_CONFIG_DIR", dir_.path().c_str(), 1);
        SANE_Int version = 0;
        ASSERT_EQ(sane_init(&version, nullptr), SANE_STATUS_GOOD);
        ASSERT_EQ(sane_open("test:0", &g_qss.sane), SANE_STATUS_GOOD);
        g_qss.device_open = 1;
        ASSERT_EQ(fetch_options(), 0);
    }
    // This also runs when an ASSERT in SetUp fails, so the handle may still be null. The SANE
    // calls keep their required order: sane_close before sane_exit. g_qss is global, so the handle
    // and flag are put back for the tests that follow.
    void TearDown() override {
        clear_options();
        if (g_qss.sane) sane_close(g_qss.sane);
        g_qss.sane = nullptr;
        g_qss.device_open = 0;
        sane_exit();
    }
    // Option 0 is SANE's option count, so the search starts at 1 and 0 is free to mean "not
    // found". A null descriptor marks the end of the list. Group headings may have no name, hence
    // the check before strcmp.
    int Find(const char *name) {
        for (int i = 1;; ++i) {
            const SANE_Option_Descriptor *d = sane_get_option_descriptor(g_qss.sane, i);
            if (!d) return 0;
            if (d->name && strcmp(d->name, name) == 0) return i;
        }
    }
    // The descriptor gives the size in bytes, so it is divided down to words. The read's status is
    // not looked at; the filler -12345 would show up in a comparison if the backend wrote nothing.
    std::vector<SANE_Word> Words(int opt) {
        const SANE_Option_Descriptor *d = sane_get_option_descriptor(g_qss.sane, opt);
        std::vector<SANE_Word> w((size_t)d->size / sizeof(SANE_Word), -12345);
        sane_control_option(g_qss.sane, opt, SANE_ACTION_GET_VALUE, w.data(), nullptr);
        return w;
    }
    // The test backend keeps its int, fixed, bool and string sample options inactive until this
    // switch is on, and an inactive option cannot be set.
    void EnableTestOptions() {
        SANE_Word on = SANE_TRUE;
        sane_control_option(g_qss.sane, Find("enable-test-options"), SANE_ACTION_SET_VALUE, &on, nullptr);
    }
    TempDir dir_;
};

TEST_F(TestBackend, FetchRecordsKnownOptionsAndLargestArea) {
    EXPECT_EQ(op_index[OPTION_IDX_RESOLUTION], Find("resolution"));
    EXPECT_EQ(op_index[OPTION_IDX_MODE], Find("mode"));
    EXPECT_EQ(op_index[OPTION_IDX_SOURCE], Find("source"));
    EXPECT_EQ(op_index[OPTION_IDX_BR_X], Find("br-x"));
    // An option the backend does not offer is recorded as 0, the same value Find uses for a
    // missing name.
    EXPECT_EQ(op_index[OPTION_IDX_PSTATUS], 0);
    // Largest area: whole millimetres of the current br-x/br-y times 0.0393701.
    SANE_Word bx = Words(Find("br-x"))[0], by = Words(Find("br-y"))[0];
    // SANE_UNFIX turns the 16.16 fixed-point word into millimetres and the cast drops the fraction
    // before the conversion to inches. A br-x of 215.9 mm would count as 215 and give about 8.4646
    // inches.
    EXPECT_DOUBLE_EQ(g_max_area_x_inch, (int)SANE_UNFIX(bx) * 0.0393701);
    EXPECT_DOUBLE_EQ(g_max_area_y_inch, (int)SANE_UNFIX(by) * 0.0393701);
    // The test backend has no brightness or contrast: no offsets.
    EXPECT_EQ(g_brightness_offset, 0);
    EXPECT_EQ(g_contrast_offset, 0);
}

// Only the flag is cleared while the SANE handle stays open, so the error code follows from the
// flag and not from a failed libsane call.
TEST_F(TestBackend, FetchWithoutOpenDeviceGivesNoDeviceName) {
    g_qss.device_open = 0;
    EXPECT_EQ(fetch_options(), QVXSS_ERRCODE_NO_DEVICE_NAME);
    g_qss.device_open = 1;
}

// In the first text, 100 and 150 fill elements 0 and 1, and "-[4]200" runs a line from element 1
// to element 4. The steps are 50/3 each, so elements 2 and 3 become 166.67 and 183.33, stored as
// 166 and 183: interpolated values are cut. Typed values are rounded instead: 2in is 50.8 mm and
// is stored as 51.
TEST_F(TestBackend, VectorTextsWithIndexesInterpolationAndUnits) {
    EnableTestOptions();
    int mm_array = Find("int-constraint-array");  // 6 words, millimetres
    // A result of 0 would address the option count instead of the array.
    ASSERT_GT(mm_array, 0);
    struct Case {
        const char *text;
        std::vector<SANE_Word> want;
    } cases[] = {
        {"100,150-[4]200", {100, 150, 166, 183, 200, 0}},
        {"2in", {51, 0, 0, 0, 0, 0}},
        {"1cm,5mm,1\"", {10, 5, 25, 0, 0, 0}},
        {"[3]7,8", {0, 0, 0, 7, 8, 0}},
        {"-2.5,2.5", {-3, 3, 0, 0, 0, 0}},      // halves away from zero
        {"1,2;3", {1, 0, 0, 0, 0, 0}},          // ';' after a millimetre value: illegal unit
        {"4,5x", {4, 0, 0, 0, 0, 0}},           // illegal unit
        {"[2", {0, 0, 0, 0, 0, 0}},             // closing bracket missing
        {"[6]1", {0, 0, 0, 0, 0, 0}},           // index out of range
        {"9,abc", {9, 0, 0, 0, 0, 0}},          // bad value
    };
    // All texts go to the same option, so each result also shows what happens to the previous
    // contents. Elements a text does not name become 0. After an error, the elements parsed before
    // it are still written: "4,5x" leaves 4, and "[2" that follows clears even that.
    for (const auto &c : cases) {
        apply_option_text(g_qss.sane, mm_array, c.text);
        EXPECT_EQ(Words(mm_array), c.want) << c.text;
    }
    int table = Find("red-gamma-table");  // unit-less: ';' is an illegal separator
    // The same text gives a different result here than on the millimetre array. With no unit to
    // parse, 2 is complete and stored before ';' is rejected, so 1 and 2 survive; on the array the
    // 2 is lost with its bad unit.
    apply_option_text(g_qss.sane, table, "1,2;3");
    std::vector<SANE_Word> w = Words(table);
    EXPECT_EQ(std::vector<SANE_Word>(w.begin(), w.begin() + 4), (std::vector<SANE_Word>{1, 2, 0, 0}));
}

TEST_F(TestBackend, ScalarBooleanStringAndFixedTexts) {
    EnableTestOptions();
    int fixed = Find("fixed");
    // A fixed-point option keeps the fraction: 1.5 is stored as 1.5 * 65536 = 98304.
    apply_option_text(g_qss.sane, fixed, "1.5");
    EXPECT_EQ(Words(fixed)[0], SANE_FIX(1.5));

    int boolean = Find("bool-soft-select-soft-detect");
    // Empty text means true, and shortened words in either case are accepted. The expected values
    // alternate, so from the second text on a call that did nothing would be noticed. The last one
    // leaves false, which the refusal checks below rely on.
    struct Case {
        const char *text;
        SANE_Word want;
    } bools[] = {{"", SANE_TRUE}, {"N", SANE_FALSE}, {"YE", SANE_TRUE}, {"no", SANE_FALSE}};
    for (const auto &c : bools) {
        apply_option_text(g_qss.sane, boolean, c.text);
        EXPECT_EQ(Words(boolean)[0], c.want) << "'" << c.text << "'";
    }
    apply_option_text(g_qss.sane, boolean, "maybe");  // refused: value stays
    EXPECT_EQ(Words(boolean)[0], SANE_FALSE);
    apply_option_text(g_qss.sane, boolean, "auto");  // no automatic setting: a bad boolean
    EXPECT_EQ(Words(boolean)[0], SANE_FALSE);
    int with_auto = Find("bool-soft-select-soft-detect-auto");
    // The option is first forced to false, so the true seen afterwards can only come from the
    // automatic setting. Capitals and trailing letters do not stop "auto" from being recognised.
    apply_option_text(g_qss.sane, with_auto, "no");
    ASSERT_EQ(Words(with_auto)[0], SANE_FALSE);
    apply_option_text(g_qss.sane, with_auto, "AUTOmatic");  // the backend's own choice (true here)
    EXPECT_EQ(Words(with_auto)[0], SANE_TRUE);

    int str = Find("string");
    const SANE_Option_Descriptor *d = sane_get_option_descriptor(g_qss.sane, str);
    // A SANE string option's size includes the terminating NUL, so text that is too long is cut to
    // size - 1 characters and is not refused.
    std::string longtext(300, 'x');
    apply_option_text(g_qss.sane, str, longtext.c_str());
    std::string back;
    ASSERT_EQ(read_option_text(str, back), SANE_STATUS_GOOD);
    EXPECT_EQ(back, std::string((size_t)d->size - 1, 'x'));
}

TEST(DebugSwitch, LevelFromFileContents) {
    TempDir dir;
    std::string path = dir.file("qsdk_debug");
    EXPECT_EQ(read_debug_level_file(path.c_str()), 0);  // absent
    // At most two digits count, so "456" gives 45. Text without a leading number gives 0, the same
    // as an absent file.
    struct Case {
        const char *text;
        int level;
    } cases[] = {{"3", 3}, {"12", 12}, {"2\n", 2}, {"", 0}, {"ab", 0}, {"456", 45}};
    for (const auto &c : cases) {
        WriteFile(path, c.text);
        EXPECT_EQ(read_debug_level_file(path.c_str()), c.level) << c.text;
    }
    // A symbolic link is not followed.
    std::string link = dir.file("link");
    // The target still holds "456" from the last case, so following the link would give 45 and not
    // 0.
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    EXPECT_EQ(read_debug_level_file(link.c_str()), 0);
    // Present but unreadable, also for root: a folder and a pipe; for others
    // a file without read permission.
    unlink(path.c_str());
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    EXPECT_EQ(read_debug_level_file(path.c_str()), 1) << "folder";
    rmdir(path.c_str());
    // Nothing opens the writing end of this pipe, so an ordinary blocking open for reading would
    // hang the test here.
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    EXPECT_EQ(read_debug_level_file(path.c_str()), 1) << "pipe";
    unlink(path.c_str());
    WriteFile(path, "2");
    chmod(path.c_str(), 0);
    // Root can read the file despite mode 0 and would get its level 2, so the check is limited to
    // other users.
    if (geteuid() != 0) {
        EXPECT_EQ(read_debug_level_file(path.c_str()), 1) << "no read permission";
    }
}

// Levels of 0 and below print nothing, 1 goes to standard output and 2 to standard error. The
// 5000-character line comes out as its first 2047 characters, with no newline added.
TEST(DebugLog, LevelsChooseTheSinkAndLinesAreCut) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    sdk_debug_log(0, "zero\n");
    sdk_debug_log(-1, "negative\n");
    sdk_debug_log(1, "to %s\n", "stdout");
    sdk_debug_log(2, "%s", std::string(5000, 'y').c_str());
    // Both captures end before the first check, so that a failure message reaches the real output.
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "to stdout\n");
    EXPECT_EQ(err, std::string(2047, 'y'));
}

// Points HOME at a temporary folder, so that the lookup of .sane/pass finds the file each test
// writes and not the one of the user running the tests.
class Authorize : public ::testing::Test {
protected:
    void SetUp() override {
        // The value is copied into a string before setenv, because the pointer getenv returns may
        // no longer be valid after the variable changes.
        old_home_ = getenv("HOME") ? getenv("HOME") : "";
        setenv("HOME", home_.path().c_str(), 1);
        mkdir(home_.file(".sane").c_str(), 0700);
        pass_ = home_.file(".sane/pass");
    }
    void TearDown() override { setenv("HOME", old_home_.c_str(), 1); }
    // Both buffers are cleared before each request, so an empty string afterwards means that
    // nothing was supplied, and an earlier answer cannot be taken for a new one.
    void Ask(const char *resource) {
        memset(user_, 0, sizeof user_);
        memset(password_, 0, sizeof password_);
        sane_authorize(resource, user_, password_);
    }
    TempDir home_;
    std::string old_home_, pass_;
    char user_[SANE_MAX_USERNAME_LEN];
    char password_[SANE_MAX_PASSWORD_LEN];
};

TEST_F(Authorize, PrivatePassFileSuppliesCredentials) {
    WriteFile(pass_, "bob:other:scanner\r\nann:secret:scanner\nzed:x:scanner\n");
    chmod(pass_.c_str(), 0600);
    Ask("scanner");  // first matching line wins; carriage return stripped
    EXPECT_STREQ(user_, "bob");
    EXPECT_STREQ(password_, "other");
}

TEST_F(Authorize, SaltedResourceGetsDigestNeverThePassword) {
    WriteFile(pass_, "ann:secret:net$\n" "ann:secret:net\n");
    chmod(pass_.c_str(), 0600);
    // The resource to look up is the part before "$MD5$", here "net", and "salty" is the salt. The
    // answer is the "$MD5$" prefix followed by 32 hexadecimal digits in place of "secret".
    Ask("net$MD5$salty");
    EXPECT_STREQ(user_, "ann");
    EXPECT_STREQ(password_, "$MD5$428eb95fd308bc729d6f6621550e4625");
}

TEST_F(Authorize, ResourceMustMatchExactlyAndFileMustBePrivate) {
    WriteFile(pass_, "ann:secret:scanner2\nann:secret:scan\n");
    chmod(pass_.c_str(), 0600);
    Ask("scanner");  // neither longer nor shorter resource parts match
    EXPECT_STREQ(user_, "");
    EXPECT_STREQ(password_, "");

    WriteFile(pass_, "ann:secret:scanner\n");
    // The line now matches the resource exactly, so the group read bit in 0640 is the only reason
    // left for an empty answer.
    chmod(pass_.c_str(), 0640);
    Ask("scanner");  // readable by the group: not used
    EXPECT_STREQ(user_, "");
    EXPECT_STREQ(password_, "");
}

// A "#" line sets the backend for the entries after it. An entry is a hexadecimal id, a comma, one
// character that is dropped, and the model. Lines are taken in pieces of 14 characters, so
// "0B01,xLONGMODELCODE" yields the model "LONGMODE", and the rest "LCODE" forms no entry.
// "B2,x123456789A" fits in one piece, but its model is cut to 9 characters.
TEST(IdFile, LinesPiecesAndLimits) {
    TempDir dir;
    std::string path = dir.file("ids.db");
    WriteFile(path,
              "#alpha\n0A1B,xM1\n0A1C,xM2\n\n  skipped\n#beta\n0B00,xK9\nnot-hex\n"
              "B2,x123456789A\n0B01,xLONGMODELCODE\n");
    ASSERT_EQ(qvx_get_device_id_list_from(path.c_str()), 0);
    ASSERT_EQ(g_supported_ids.size(), 5u);  // the 15th character starts a piece of its own
    struct Want {
        const char *backend, *model;
        int pid;
    } want[] = {{"alpha", "M1", 0x0A1B}, {"alpha", "M2", 0x0A1C}, {"beta", "K9", 0x0B00}, {"beta", "123456789", 0xB2}, {"beta", "LONGMODE", 0x0B01}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_STREQ(g_supported_ids[i].backend, want[i].backend) << i;
        EXPECT_STREQ(g_supported_ids[i].model, want[i].model) << i;
        EXPECT_EQ(g_supported_ids[i].product_id, want[i].pid) << i;
    }
    std::string many;
    // Builds 300 well-formed entries with ids 1100 to 1399. The list stops at 256 and the call
    // still reports success, so the surplus is dropped without an error.
    for (int i = 0; i < 300; ++i) many += "1" + std::to_string(100 + i) + ",xM\n";
    WriteFile(path, many);
    ASSERT_EQ(qvx_get_device_id_list_from(path.c_str()), 0);
    // Each load replaces the list: the five earlier entries are gone, and the backend name "beta"
    // is not carried over either.
    EXPECT_EQ(g_supported_ids.size(), 256u);
    EXPECT_STREQ(g_supported_ids[0].backend, "");  // no backend line before
    EXPECT_EQ(qvx_get_device_id_list_from(dir.file("missing").c_str()), QVXSS_ERRCODE_FAIL);
}

TEST(TextHelpers, JsonEscape) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"a\t\x01\"", "a\\t\\u0001\\\""},
        {"\b\f\n\r\\/", "\\b\\f\\n\\r\\\\/"},
        {"\x7f\xc3\xa9", "\\u007f\xc3\xa9"},
    };
    for (const auto &c : cases) {
        std::string out = "[";
        json_escape_text(c.in, out);
        EXPECT_EQ(out, std::string("[") + c.out);
    }
}

// A double "<" separates the surname from the given names, a single one becomes a space, and
// trailing fillers are dropped. The start offset 5 steps over "P<UTO" in the second field. An
// empty range (2 to 2) gives two empty names and still returns 0.
TEST(TextHelpers, MrzNameSplit) {
    struct Case {
        const char *field;
        int start, end;
        const char *surname, *given;
    } cases[] = {
        {"SMITH<<JOHN<PAUL<<<<<", 0, 21, "SMITH", "JOHN PAUL"},
        {"P<UTOERIKSSON<<ANNA<MARIA<<<", 5, 29, "ERIKSSON", "ANNA MARIA"},
        {"VAN<DER<BERG<<PIETA<", 0, 20, "VAN DER BERG", "PIETA"},
        {"ABC", 2, 2, "", ""},
    };
    for (const auto &c : cases) {
        char surname[64] = {0}, given[64] = {0};
        EXPECT_EQ(split_mrz_name(c.field, c.start, c.end, surname, given), 0);
        EXPECT_STREQ(surname, c.surname) << c.field;
        EXPECT_STREQ(given, c.given) << c.field;
    }
}

TEST(BarcodeSelection, ClassesGiveTheirSets) {
    // The flag alone is enough here; no scanner handle is needed to build a selection.
    g_qss.device_open = 1;
    struct Case {
        int cls;
        std::vector<int> codes;
    } cases[] = {
        {0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17, 18}},
        {1, {19, 20, 21, 22}},
        {3, {20}},
        {4, {12}},
    };
    for (const auto &c : cases) {
        SetBarcodeType(c.cls);
        EXPECT_EQ(std::vector<int>(g_barcode_sel, g_barcode_sel + g_barcode_sel_count), c.codes) << c.cls;
    }
    // Classes 7 and -1 give the same result as class 2: codes 0 to 22 without 12, which makes 22
    // entries. The gap is why index 12 holds 13.
    for (int cls : {2, 7, -1}) {
        SetBarcodeType(cls);
        ASSERT_EQ(g_barcode_sel_count, 22) << cls;
        EXPECT_EQ(g_barcode_sel[11], 11);
        EXPECT_EQ(g_barcode_sel[12], 13);
    }
    // This set has one entry more than the one above, the count of the full run 0 to 22.
    SetBarcodeType(5);
    EXPECT_EQ(g_barcode_sel_count, 23);
    // With the device marked closed, even a valid class empties the selection and resets every
    // slot to -1. The flag also has to be cleared for the tests that follow.
    g_qss.device_open = 0;
    SetBarcodeType(0);
    EXPECT_EQ(g_barcode_sel_count, 0);
    for (int v : g_barcode_sel) EXPECT_EQ(v, -1);
}

TEST(SensorState, EveryRowOfTheDecoderTable) {
    // Bits: S1 = bit 8 set; S2, S4, S7, S3 = bits 7, 6, 5, 4 clear; S5 = bit 3 set.
    auto bits = [](int s1, int s2, int s3, int s4, int s7, int s5) {
        // S1 and S5 are set when on, the other four are clear when on. For the row with S1, S3 and
        // S5 on, this gives 0x100 + 0x80 + 0x40 + 0x20 + 0x08 = 0x1E8, which must decode to 7.
        // Note the argument order: S7 comes before S5.
        return (s1 << 8) | ((!s2) << 7) | ((!s4) << 6) | ((!s7) << 5) | ((!s3) << 4) | (s5 << 3);
    };
    // S5 makes no difference when the other five are all on (9) or all off (10). The last row is a
    // combination the table does not know, answered with -1.
    struct Case {
        int s1, s2, s3, s4, s7, s5, state;
    } cases[] = {
        {1, 0, 0, 0, 0, 0, 0},  {0, 1, 0, 0, 0, 0, 1},  {1, 0, 1, 1, 1, 0, 5},  {1, 1, 1, 1, 1, 1, 9},
        {1, 1, 1, 1, 1, 0, 9},  {0, 0, 0, 0, 0, 0, 10}, {0, 0, 0, 0, 0, 1, 10}, {1, 0, 1, 0, 0, 1, 7},
        {1, 0, 0, 0, 1, 0, 6},  {1, 1, 0, 0, 1, 0, 8},  {1, 1, 0, 0, 0, 0, 11}, {1, 0, 1, 0, 1, 0, 12},
        {1, 0, 0, 1, 1, 0, 13}, {1, 1, 1, 0, 1, 0, 14}, {1, 1, 0, 1, 1, 0, 15}, {0, 1, 1, 0, 0, 0, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decode_sensor_bits(bits(c.s1, c.s2, c.s3, c.s4, c.s7, c.s5)), c.state)
            << c.s1 << c.s2 << c.s3 << c.s4 << c.s7 << c.s5;
    // These words are written out by hand, so a mistake in the bits helper cannot hide the same
    // mistake in the decoder.
    EXPECT_EQ(decode_sensor_bits(0x1F0), 0);  // bits 4..8 set, bit 3 clear: S1 only
    EXPECT_EQ(decode_sensor_bits(0xF0), 10);
    EXPECT_EQ(decode_sensor_bits(0x100), 9);   // all five on, S5 off
    EXPECT_EQ(decode_sensor_bits(0xF8), 10);   // all five off, S5 on
}

TEST(PaperState, MappingTable) {
    // From 2 to 10 the code is the raw value minus 201, so 2 gives -199 and 10 gives -191. 0 and 1
    // do not follow that rule.
    const int want[] = {-200, 200, -199, -198, -197, -196, -195, -194, -193, -192, -191};
    for (int raw = 0; raw <= 10; ++raw) EXPECT_EQ(paper_status_code(raw), want[raw]) << raw;
    EXPECT_EQ(paper_status_code(-80), 9);
    // The values tried include the direct neighbours of -80 and of the range 0 to 10, where a
    // wrong bound would show.
    for (int raw : {-81, -79, -1, 11, 1000}) EXPECT_EQ(paper_status_code(raw), -85) << raw;
}

}  // namespace

TEST(FileNames, ExtensionsComeFromTheLastComponentOnly) {
    // ".tif" also matches wherever ".tiff" does. For "scan.tiff" the answer must be index 3, the
    // longer entry, which is also listed first; keep that order when adding extensions.
    static const char *const kExt[] = {".pnm", ".jpeg", ".jpg", ".tiff", ".tif"};
    struct Case {
        const char *path;
        long at;
        int which;
    } cases[] = {
        {"/home/u/x.pnm.d/pg-0001.jpg", 23, 2},
        {"/home/u/x.pnm.d/pg-0001", -1, -1},
        {"/a.tif/b.jpg.tif", 8, 2},          // the leftmost one of the name
        {"/s/x.png_BC.json", -1, -1},         // not one of these
        {"scan.tiff", 4, 3},
        {"", -1, -1},
    };
    for (const auto &c : cases) {
        // 7 is not a valid index into the list, so a -1 afterwards proves that the function writes
        // the index even when it finds nothing.
        int which = 7;
        EXPECT_EQ(find_name_extension(c.path, kExt, 5, &which), c.at) << c.path;
        EXPECT_EQ(which, c.which) << c.path;
    }
    static const char *const kPng[] = {".png"};
    // The extension need not end the name: ".png" is found at offset 10 with "_BC.json" after it,
    // while the one in the folder name is ignored. The index pointer may be null.
    EXPECT_EQ(find_name_extension("/x.png.d/x.png_BC.json", kPng, 1, nullptr), 10);
    EXPECT_EQ(find_name_extension(nullptr, kPng, 1, nullptr), -1);
}

TEST(FileNames, NewFilesTakeTheNextFreeName) {
    sdktest::TempDir dir;
    std::string stem = dir.file("pg-0001"), path;
    // The first name carries no number and later ones get "(2)" and "(3)". The files stay on disk
    // after close, and that is what makes each name taken for the next round.
    for (int k = 1; k <= 3; ++k) {
        int fd = create_new_file(stem, ".jpg", path);
        ASSERT_GE(fd, 0);
        close(fd);
        EXPECT_EQ(path, numbered_name(stem, k, ".jpg"));
    }
    EXPECT_EQ(numbered_name(stem, 2, ".jpg"), stem + "(2).jpg");
    // A check that follows links would find no file behind this one and call the name free.
    ASSERT_EQ(symlink("/nonexistent", (stem + "(4).jpg").c_str()), 0);
    int fd = create_new_file(stem, ".jpg", path);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(path, stem + "(5).jpg") << "a dangling link is a taken name";
    // A page that becomes a document of its name needs that name free too.
    std::string page = dir.file("pg-0002");
    sdktest::WriteFile(page + ".pdf", "earlier document");
    // "pg-0002.jpg" itself is free, but "pg-0002.pdf" exists, so the number moves on to 2, where
    // both names are free.
    fd = create_new_file(page, ".jpg", path, ".pdf");
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(path, page + "(2).jpg");
    // Putting a complete file in place never replaces another one.
    sdktest::WriteFile(stem + ".part", "new");
    // Without permission to replace, the call fails, the target keeps its empty contents and the
    // .part file is removed. That is why the .part file is written again before the second
    // attempt.
    EXPECT_EQ(publish_file(stem + ".part", stem + ".jpg", false), -1);
    EXPECT_EQ(sdktest::ReadFile(stem + ".jpg"), "");
    EXPECT_TRUE(name_is_free(stem + ".part"));
    sdktest::WriteFile(stem + ".part", "new");
    EXPECT_EQ(publish_file(stem + ".part", stem + ".jpg", true), 0);
    EXPECT_EQ(sdktest::ReadFile(stem + ".jpg"), "new");
}

namespace {

TEST(ShadingSteps, AFrameThatCannotBeReadGivesTheReadError) {
    TempDir dir;
    ShadingRequest req{0, dir.file("ShadingG.SHD")};
    const std::string missing = dir.file("frame.jpg");
    int create = secure_shading_data_create(missing.c_str(), req);
    int apply = secure_shading_data_apply(missing.c_str(), req);
    EXPECT_NE(create, 0);
    EXPECT_EQ(create, apply) << "both steps answer the same read error";
    EXPECT_NE(access(missing.c_str(), F_OK), 0) << "nothing was written for a missing frame";
    EXPECT_NE(access(req.file.c_str(), F_OK), 0);
}

TEST(ShadingSteps, ApplyWithoutUsableGainsKeepsTheFrame) {
    TempDir dir;
    const std::string frame = dir.file("frame.jpg");
    // A plain grey frame of 64 by 48 pixels, three bytes each, so a row is 192 bytes long.
    std::vector<uint8_t> rgb(64 * 48 * 3, 180);
    IL_IMAGE img = IL_CreateImageFromBuffer(rgb.data(), IL_TYPE_RGB24, nullptr, 64, 64 * 3, 48, 300, 300, 0, 0, 0, 0);
    ASSERT_NE(img, nullptr);
    uint32_t opts[2] = {1, 90};
    ASSERT_EQ(IL_Save(frame.c_str(), IL_FORMAT_JPEG, opts, img, nullptr, nullptr), 0);
    IL_FreeImage(img);
    ShadingRequest req{1, dir.file("no-such.SHD")};
    // The frame itself is readable this time, so the error can only come from the gains file that
    // does not exist.
    EXPECT_NE(secure_shading_data_apply(frame.c_str(), req), 0);
    IL_IMAGE back = nullptr;
    int fmt = IL_FORMAT_JPEG;
    ASSERT_EQ(IL_ReadImage(&back, frame.c_str(), &fmt, 1, 7, 0, nullptr, nullptr), 0) << "the frame is still a JPEG";
    // Format and size are checked, pixel values are not: JPEG is lossy, so 180 need not come back
    // exactly.
    EXPECT_EQ(back->block->width, 64u);
    EXPECT_EQ(back->block->height, 48u);
    IL_FreeImage(back);
}

}  // namespace
