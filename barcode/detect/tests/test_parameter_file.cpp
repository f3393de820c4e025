// The detector parameter file: frame, main section and the linear and 2-D sections.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <fstream>

#include "detect_test_util.h"
#include "oned_detect.h"
#include "pdf417_detect.h"
#include "qr_detect.h"
#include "twod_detect.h"

using namespace BarcodeDetector;

namespace {

// The path is relative, so a test reads what its WorkDir wrote only while that folder is the
// current directory. The symlink and mkdir calls below lean on the same rule.
const char *kFile = "./BarcodeDetectParameter.xml";

// Wraps the body in one element and escapes nothing, so callers pass ready-made markup. Several
// results can be joined with + to give a file of sibling sections without a common root.
std::string Section(const char *name, const std::string &body) {
    return std::string("<") + name + ">" + body + "</" + name + ">\n";
}

// Shows the main section's effect from outside: no path is passed, so the detector has to pick up
// the parameter file by itself when it is created. The method is read before DestroyDetector,
// since d must not be used after it.
int MethodOfNewDetector() {
    IBarcodeDetector *d = nullptr;
    EXPECT_EQ(CManager::GetInstance()->CreateDetector(&d), 0);
    const int m = d->GetDetectMethod();
    // DestroyDetector takes the address of a void pointer, and an IBarcodeDetector ** does not
    // convert to that, hence the copy.
    void *p = d;
    CManager::GetInstance()->DestroyDetector(&p);
    return m;
}

}  // namespace

TEST(DetectParameterFile, MissingFileKeepsDefaults) {
    dtest::WorkDir wd;
    COneDBarcodeParameter one;
    CTwoDBarcodeParameter two;
    int32_t method = 0;
    // The codes tell the cases apart: -3 for a file that is not there, -32765 for a null path and
    // -32767 for an empty one.
    EXPECT_EQ(LoadMainSection(kFile, method), -3);
    EXPECT_EQ(one.Load(kFile), -3);
    EXPECT_EQ(two.Load(kFile), -3);
    EXPECT_EQ(one.Load(nullptr), -32765);
    EXPECT_EQ(two.Load(""), -32767);
    // A missing file must not stop a detector from being created; it then reports method 0.
    EXPECT_EQ(MethodOfNewDetector(), 0);
}

TEST(DetectParameterFile, MalformedFileKeepsDefaults) {
    dtest::WorkDir wd;
    // The text breaks off inside the closing tag, so although the value false is complete, it must
    // not take effect: the new detector below still reports 0.
    wd.Write("BarcodeDetectParameter.xml", "<DBARCODE_MAIN_DETECTOR><UseMLBarcodeDetector>false</Use");
    CTwoDBarcodeParameter two;
    EXPECT_EQ(two.Load(kFile), -32767);
    EXPECT_EQ(two.GetMinSide(), 150);
    EXPECT_EQ(MethodOfNewDetector(), 0);
    // Other names that begin with a digit are still refused.
    wd.Write("BarcodeDetectParameter.xml", "<3DBARCODE_DETECT></3DBARCODE_DETECT>");
    EXPECT_EQ(two.Load(kFile), -32767);
    // An endless file (a link to /dev/zero) is refused after a bounded read.
    std::remove("BarcodeDetectParameter.xml");
    // The old entry has to be removed first, because symlink fails when the name exists; the same
    // goes for mkdir below.
    ASSERT_EQ(symlink("/dev/zero", "BarcodeDetectParameter.xml"), 0);
    EXPECT_EQ(two.Load(kFile), -32767);
    // A folder of that name cannot be read.
    std::remove("BarcodeDetectParameter.xml");
    ASSERT_EQ(mkdir("BarcodeDetectParameter.xml", 0700), 0);
    EXPECT_EQ(two.Load(kFile), -3);
    rmdir("BarcodeDetectParameter.xml");
}

TEST(DetectParameterFile, MainSectionMethod) {
    // The word false in any letter case selects method 1. Other text, the empty string included,
    // leaves 0.
    struct Case {
        const char *text;
        int method;
    } cases[] = {{"false", 1}, {"FaLsE", 1}, {"true", 0}, {"yes", 0}, {"", 0}};
    for (const auto &c : cases) {
        dtest::WorkDir wd;
        wd.Write("BarcodeDetectParameter.xml",
                 Section("DBARCODE_MAIN_DETECTOR", std::string("<UseMLBarcodeDetector>") + c.text +
                                                       "</UseMLBarcodeDetector>"));
        EXPECT_EQ(MethodOfNewDetector(), c.method) << c.text;
    }
}

TEST(DetectParameterFile, TwoDimensionalKeys) {
    // Negative, zero and non-numeric text falls back to 150, digits before a unit are kept (120px
    // gives 120), and a huge number is capped at 1 << 20, which is 1048576.
    struct Case {
        const char *min_side;
        int expected;
    } cases[] = {{"-5", 150}, {"0", 150}, {"abc", 150}, {"120px", 120}, {"99999999999", 1 << 20}};
    for (const auto &c : cases) {
        dtest::WorkDir wd;
        wd.Write("BarcodeDetectParameter.xml",
                 Section("2DBARCODE_DETECT", std::string("<MinSide>") + c.min_side + "</MinSide><Extend>4</Extend>"));
        CTwoDBarcodeParameter two;
        EXPECT_EQ(two.Load(kFile), 0) << c.min_side;
        EXPECT_EQ(two.GetMinSide(), c.expected) << c.min_side;
        // Extend follows MinSide in the section, so reading 4 here shows that a rejected MinSide
        // does not end the parse.
        EXPECT_EQ(two.GetExtend(), 4);
        // The section has no key for this value, so it keeps its default.
        EXPECT_EQ(two.GetLimitMinSide(), 8);
    }
}

TEST(DetectParameterFile, LinearKeysAreBounded) {
    dtest::WorkDir wd;
    wd.Write("BarcodeDetectParameter.xml",
             Section("1DBARCODE_DETECT",
                     "<MergeDistance>-5</MergeDistance><Radius>0x20</Radius><Weight>300</Weight>"
                     "<Offset>-99999999999</Offset><JumpTimes>12.5x</JumpTimes>"));
    COneDBarcodeParameter one;
    ASSERT_EQ(one.Load(kFile), 0);
    // Out-of-range input is treated by key: a negative MergeDistance is dropped for the default
    // 30, while Weight 300 is clamped to 255 and Offset to INT32_MIN. Radius also accepts hex,
    // 0x20 being 32.
    EXPECT_EQ(one.GetMergeDistance(), 30);
    EXPECT_EQ(one.GetRadius(), 32u);
    EXPECT_EQ(one.GetWeight(), 255);
    EXPECT_EQ(one.GetOffset(), INT32_MIN);
    EXPECT_EQ(one.GetJumpTimes(), 12.5);
    EXPECT_EQ(one.GetLocalThresholdMethod(), 1);
    wd.Write("BarcodeDetectParameter.xml",
             Section("1DBARCODE_DETECT", "<Weight>-4</Weight><Radius>-3</Radius><LocalThresholdMethod>0</LocalThresholdMethod>"));
    // The same object is loaded again, so keys that are refused or absent show what a second load
    // leaves in place.
    ASSERT_EQ(one.Load(kFile), 0);
    EXPECT_EQ(one.GetWeight(), 0);
    // Radius -3 is refused and the 32 of the first load stays; the default would be 30. Weight -4,
    // in contrast, is clamped to 0.
    EXPECT_EQ(one.GetRadius(), 32u);
    EXPECT_EQ(one.GetLocalThresholdMethod(), 0);
    one.SetDefaults();
    EXPECT_EQ(one.GetWeight(), 30);
}

TEST(DetectParameterFile, DigitNamedSectionsLeaveTheOthersApplied) {
    dtest::WorkDir wd;
    // Two of the sections have names that begin with a digit, which XML does not allow, and they
    // stand before the main section. Each reader must still find its own section.
    wd.Write("BarcodeDetectParameter.xml",
             Section("1DBARCODE_DETECT", "<Radius>7</Radius>") +
                 Section("2DBARCODE_DETECT", "<MinSide>90</MinSide>") +
                 Section("DBARCODE_MAIN_DETECTOR", "<UseMLBarcodeDetector>FALSE</UseMLBarcodeDetector>"));
    EXPECT_EQ(MethodOfNewDetector(), 1);
    CTwoDBarcodeParameter two;
    EXPECT_EQ(two.Load(kFile), 0);
    EXPECT_EQ(two.GetMinSide(), 90);
    COneDBarcodeParameter one;
    EXPECT_EQ(one.Load(kFile), 0);
    EXPECT_EQ(one.GetRadius(), 7u);
}

TEST(DetectParameterFile, ReadOnlyFileIsRead) {
    dtest::WorkDir wd;
    wd.Write("BarcodeDetectParameter.xml",
             Section("DBARCODE_MAIN_DETECTOR", "<UseMLBarcodeDetector>false</UseMLBarcodeDetector>"));
    // With mode 0444 an open that also asks for write access fails for an ordinary user, so the
    // load has to open the file for reading alone.
    ASSERT_EQ(chmod((wd.path() + "/BarcodeDetectParameter.xml").c_str(), 0444), 0);
    EXPECT_EQ(MethodOfNewDetector(), 1);
}

TEST(DetectParameterFile, ShippedFileHoldsTheBuiltInValues) {
    dtest::WorkDir wd;
    std::ifstream in(std::string(QVX_STAGE_DIR) + "/bin/BarcodeDetectParameter.xml");
    ASSERT_TRUE(in.good());
    // The staged file is copied into the work folder because the detector code is given the
    // relative path.
    wd.Write("BarcodeDetectParameter.xml", std::string(std::istreambuf_iterator<char>(in), {}));
    // Starts at 1 so that the 0 expected below can only come from the file.
    int32_t method = 1;
    EXPECT_EQ(LoadMainSection(kFile, method), 0);
    EXPECT_EQ(method, 0);
    COneDBarcodeParameter one;
    ASSERT_EQ(one.Load(kFile), 0);
    EXPECT_EQ(one.GetMergeDistance(), 30);
    EXPECT_EQ(one.GetJumpTimes(), 20.0);
    EXPECT_EQ(one.GetRadius(), 30u);
    EXPECT_EQ(one.GetOffset(), -20);
    EXPECT_EQ(one.GetWeight(), 30);
    CTwoDBarcodeParameter two;
    ASSERT_EQ(two.Load(kFile), 0);
    EXPECT_EQ(two.GetMinSide(), 150);
    EXPECT_EQ(two.GetExtend(), 10);
    EXPECT_EQ(two.GetLimitMinSide(), 8);
    CQRBarcodeParameter qr;
    ASSERT_EQ(qr.Load(kFile), 0);
    EXPECT_EQ(qr.GetPatternMatchSensitive(), 1.0);
    // Exact comparison of doubles works here because correctly rounded parsing of the text 1.2
    // gives the same double as the literal.
    EXPECT_EQ(qr.GetPatternCenterMatchSensitive(), 1.2);
    EXPECT_EQ(qr.GetNoDownSamplingLimit(), 28);
    EXPECT_EQ(qr.GetQRDensityThreshold(), 0.35);
    CPDF417BarcodeParameter pdf;
    ASSERT_EQ(pdf.Load(kFile), 0);
    EXPECT_EQ(pdf.GetPatternMatchExpandRange(), 0.85);
    EXPECT_EQ(pdf.GetVerticalMergeLimitModuleHeight(), 3);
    EXPECT_EQ(pdf.GetDataDensityMaxThreshold(), 0.8);
    EXPECT_EQ(pdf.GetSaturation(), 40);
}
