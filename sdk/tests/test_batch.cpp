// Scan batches through the exported functions on the simulated scanner:
// page order, worker limits, file formats, feeder faults, stop, broken pages,
// frame formats and the SIGUSR1 rule.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "batch_fixture.h"
#include "zuvedezo.h"

using namespace batchtest;

namespace {

// One sheet-fed device with the given page lines.
std::string Feeder(const std::string &pages, const std::string &extra = "") {
    // Lines in extra land between the device keys and the page lines, so they must be complete
    // lines ending in a newline. Callers append fault lines to pages instead, after the sheets.
    return "[device]\nmodel = QS100\nbackend = qvxsheet\nbus = 3\naddress = 1\nvendor = quorvex\nproduct = 0x3001\n"
           "serial = QS-T1\nsources = Sheetfed Front\n" +
           extra + pages;
}

// Seeds run from 1 to n, so Sheets(2) gives two lines, seed=1 and seed=2. With n = 0 the string is
// empty and the feeder starts without paper, as the NoDocuments case needs.
std::string Sheets(int n, const std::string &kind = "generated size=Card") {
    std::string s;
    for (int i = 1; i <= n; ++i) s += "page = " + kind + " seed=" + std::to_string(i) + "\n";
    return s;
}

// Follows the "pg-none-4" pattern set in Props: Page(out_, 1) is the save folder plus
// "/pg-0001.jpg". Passing "pnm" gives the name of the raw page instead.
std::string Page(const std::string &out, int n, const char *ext = "jpg") { return PageFile(out, n, ext); }

// Scan runs init, open, set and scan in that order, with the settings Props builds. It calls
// QSS_Init each time, so a test that uses it in a loop calls QSS_DeInit at the end of every round.
class BatchTest : public SaveFolderTest {
protected:
    // The extra members follow the defaults, so a key given again stands twice in the object and
    // the tests count on the later one winning: "imagefmt":"jpeg" followed by "imagefmt":"png"
    // must store PNG files. Pass extra without braces or a leading comma.
    std::string Props(const std::string &extra = "") const {
        std::string j = "{\"savepath\":\"" + out_ +
                        "\",\"source\":\"Sheetfed-Front\",\"resolution\":150,\"mode\":\"gray\",\"imagefmt\":\"jpeg\","
                        "\"thumbnail\":1,\"swdeskew\":0,\"filename-format\":\"pg-none-4\"";
        if (!extra.empty()) j += "," + extra;
        return j + "}";
    }
    // Opens the scenario's device with the settings; QSS_Scan's result.
    int Scan(const std::string &scenario, const std::string &extra = "") {
        // EXPECT is used here because gtest's ASSERT macros need a function returning void. A
        // failed step is recorded, but the steps after it still run and the caller gets whatever
        // QSS_Scan returns.
        UseScenario(scenario);
        EXPECT_EQ(QSS_Init(OnPage), 0);
        EXPECT_EQ(OpenFirst(), 0);
        EXPECT_EQ(QSS_SetProperty(Props(extra).c_str()), 0);
        return QSS_Scan();
    }
    // Opens the first device of the scenario by its listed name.
    int OpenFirst() {
        // The caller gets the list call's code if that fails, otherwise the open call's, so one
        // comparison with 0 covers both steps.
        SCAN_INFO devices[QSS_MAX_DEVICES] = {};
        int rc = QSS_GetDeviceList(devices);
        if (rc != 0) return rc;
        return QSS_OpenScanner(devices[0].scanner_name);
    }
    // Reports with other codes, such as a failed save or deskew, are left out. Comparing this
    // count with the size of the full snapshot therefore shows whether something besides delivered
    // pages was reported.
    std::vector<Report> Delivered() {
        std::vector<Report> d;
        for (auto &r : recorder().snapshot())
            if (r.status == 300 || r.status == 303) d.push_back(r);  // 303: a blank page kept
        return d;
    }
};

// A name pattern may hold an extension of its own: it stays part of the name.
TEST_F(BatchTest, PatternsHoldingAnExtensionNameThePages) {
    // Each prefix becomes the first part of the pattern: "scan.jpg-none-4" must store page 1 as
    // "scan.jpg-0001.jpg", with the format's own extension added after the number.
    for (std::string prefix : {"scan.jpg", "scan.pnm", "a.tif.png", "b.jpeg"}) {
        SCOPED_TRACE(prefix);
        // Files and reports of the round before are dropped, so the checks below see this round's
        // pages alone.
        for (auto &n : ListFolder(out_)) unlink((out_ + "/" + n).c_str());
        recorder().clear();
        ASSERT_EQ(Scan(Feeder(Sheets(2)), "\"filename-format\":\"" + prefix + "-none-4\""), 0);
        auto r = recorder().snapshot();
        ASSERT_EQ(r.size(), 2u);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(r[i].status, 300);
            EXPECT_EQ(r[i].file, out_ + "/" + prefix + "-000" + std::to_string(i + 1) + ".jpg");
            EXPECT_TRUE(Exists(r[i].file));
        }
        QSS_DeInit();
    }
}

TEST_F(BatchTest, PagesArriveInOrderWhenLaterPagesFinishFirst) {
    // Page 1 is a large colour page: the small pages after it finish first.
    std::string pages = "page = generated size=A4 color=yes seed=1\n" + Sheets(4);
    std::atomic<bool> later_done_first{false};
    recorder().hook = [&](const CB_INFO &info) {
        // When page 1 is reported, page 2's finished JPEG must already be on disk. That proves the
        // pages were processed in parallel and that the reports were held back to keep their
        // order.
        if (info.Counter == 1) later_done_first = Exists(Page(out_, 2));
    };
    ASSERT_EQ(Scan(Feeder(pages), "\"resolution\":300,\"mode\":\"color\",\"multi-thread\":4"), 0);
    auto reports = recorder().snapshot();
    ASSERT_EQ(reports.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(reports[i].counter, i + 1);
        EXPECT_EQ(reports[i].status, 300);
        EXPECT_EQ(reports[i].effective, i + 1);
        EXPECT_EQ(reports[i].file, Page(out_, i + 1));
        EXPECT_TRUE(Exists(Page(out_, i + 1)));
        // Page("", 1) starts with a slash; substr(1) drops it so that the "th" prefix can go in
        // front, giving "thpg-0001.jpg".
        EXPECT_TRUE(Exists(out_ + "/th" + Page("", i + 1).substr(1))) << i + 1;
        EXPECT_FALSE(Exists(Page(out_, i + 1, "pnm"))) << "raw page left behind";
    }
    EXPECT_TRUE(later_done_first) << "page 2 was not saved before page 1 was reported";
}

// This is the counterpart of the test above. While page N is being reported, the finished JPEG of
// page N+1 must not exist yet; its raw .pnm file may, because reading goes on while the worker is
// busy.
TEST_F(BatchTest, OneWorkerProcessesPagesOneAfterAnother) {
    std::atomic<int> overlaps{0};
    recorder().hook = [&](const CB_INFO &info) {
        if (Exists(Page(out_, info.Counter + 1))) ++overlaps;
    };
    ASSERT_EQ(Scan(Feeder(Sheets(4)), "\"multi-thread\":1"), 0);
    EXPECT_EQ(Delivered().size(), 4u);
    EXPECT_EQ(overlaps, 0) << "a later page was saved while an earlier one was still being delivered";
}

TEST_F(BatchTest, EveryImageFormatIsWrittenAndReadBack) {
    // For two sheets, files is the number of image files expected and pages_in_first the number of
    // pages inside page 1's file. "multi-tif" gives two files of one page each, while "tif" gives
    // a single file holding both pages.
    struct Case {
        const char *fmt, *ext;
        int files, pages_in_first, il_format;
    } cases[] = {{"jpeg", "jpg", 2, 1, IL_FORMAT_JPEG}, {"bmp", "bmp", 2, 1, IL_FORMAT_BMP},
                 {"png", "png", 2, 1, IL_FORMAT_PNG},   {"pnm", "pnm", 2, 1, IL_FORMAT_PNM},
                 {"multi-tif", "tif", 2, 1, IL_FORMAT_TIFF}, {"tif", "tif", 1, 2, IL_FORMAT_TIFF}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fmt);
        recorder().clear();
        for (auto &n : ListFolder(out_)) unlink((out_ + "/" + n).c_str());
        ASSERT_EQ(Scan(Feeder(Sheets(2)), std::string("\"imagefmt\":\"") + c.fmt + "\""), 0);
        EXPECT_EQ(Delivered().size(), 2u);
        // Only names starting with "pg-" count, which leaves out the "thpg-" thumbnails. Comparing
        // the last three characters is enough because each extension in the table has three
        // letters.
        int files = 0;
        for (auto &n : ListFolder(out_))
            if (n.rfind("pg-", 0) == 0 && n.size() > 4 && n.substr(n.size() - 3) == c.ext) ++files;
        EXPECT_EQ(files, c.files);
        for (int page = 1; page <= c.pages_in_first; ++page) {
            IL_IMAGE img = nullptr;
            // The format goes in by address, so it is set afresh for each page in case the call
            // writes to it.
            int fmt = c.il_format;
            EXPECT_EQ(IL_ReadImage(&img, Page(out_, 1, c.ext).c_str(), &fmt, page, 7, 0, nullptr, nullptr), 0)
                << "page " << page;
            if (img) {
                EXPECT_GT(img->block->width, 400u);
                IL_FreeImage(img);
            }
        }
        EXPECT_TRUE(Exists(out_ + "/thpg-0001.jpg"));
        QSS_DeInit();
    }
}

// Here sheets is the number of good pages put in front of the fault line, result the code QSS_Scan
// must return, and delivered the number of pages that must still be reported as good.
struct FaultCase {
    const char *name, *fault;
    int sheets, result, delivered;
};

// gtest finds this overload by the argument's type and prints the case name in messages instead of
// the bytes of the struct.
void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

class BatchFaultTest : public BatchTest, public ::testing::WithParamInterface<FaultCase> {};

// The sheet number and moment in the fault line decide how many pages survive. A jam at the start
// of sheet 3 leaves pages 1 and 2; a jam at the end of sheet 2 also leaves two, because that sheet
// was already read.
TEST_P(BatchFaultTest, FeederFaultEndsTheBatchAfterTheGoodPages) {
    const FaultCase &c = GetParam();
    int rc = Scan(Feeder(Sheets(c.sheets) + c.fault));
    EXPECT_EQ(rc, c.result);
    auto delivered = Delivered();
    ASSERT_EQ((int)delivered.size(), c.delivered);
    for (int i = 0; i < c.delivered; ++i) EXPECT_EQ(delivered[i].counter, i + 1);
    // Equal sizes mean that the fault shows up in the return code of QSS_Scan alone and never as a
    // report of its own.
    EXPECT_EQ(recorder().snapshot().size(), delivered.size()) << "a fault page was reported";
    for (auto &n : ListFolder(out_)) EXPECT_EQ(n.find(".pnm"), std::string::npos) << n;
    // A reset after a double feed or an I/O error keeps the settings and a
    // fresh handle (whose feeder and faults start over) scans again.
    EXPECT_NE(ReadBack().find(out_), std::string::npos);
    // These two codes belong to the cases with "refill = yes". The second scan runs without a new
    // open or QSS_SetProperty and must meet the same fault again, with the same code and page
    // count.
    if (c.result == -192 || c.result == 9) {
        recorder().clear();
        EXPECT_EQ(QSS_Scan(), c.result);
        EXPECT_EQ((int)Delivered().size(), c.delivered);
    }
}

// The last argument names each instance after its case, so a failure shows as ".../Jam" and not as
// an index. gtest accepts only letters, digits and underscores in such names.
INSTANTIATE_TEST_SUITE_P(
    Faults, BatchFaultTest,
    ::testing::Values(FaultCase{"Jam", "fault = 3 start jammed\n", 4, -196, 2},
                      // told once the page was read whole: the page is kept and reported
                      FaultCase{"JamAfterAWholePage", "fault = 2 end jammed\n", 4, -196, 2},
                      FaultCase{"NoDocuments", "", 0, -200, 0},
                      FaultCase{"CoverOpenWhileReading", "fault = 2 read cover_open\n", 3, -194, 1},
                      FaultCase{"DoubleFeed", "fault = 2 end double_feed\nrefill = yes\n", 3, -192, 1},
                      FaultCase{"DeviceLost", "fault = 2 start io_error\nrefill = yes\n", 3, 9, 1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(BatchTest, StopScanEndsTheBatchWithItsCode) {
    // The stop is requested from inside the page callback, so QSS_StopScan has to work while the
    // batch is still delivering a page.
    recorder().hook = [](const CB_INFO &info) {
        if (info.Counter == 1) {
            EXPECT_EQ(QSS_StopScan(), 0);
        }
    };
    // Sheet 3 takes seconds to read: the stop always comes before the end.
    std::string pages = Sheets(2) + "page = generated size=Card seed=3 read_delay=50 chunk=1000\n" + Sheets(9);
    ASSERT_EQ(Scan(Feeder(pages)), 2);
    auto delivered = Delivered();
    // Page 1 was reported, since its report caused the stop. Page 2 may or may not get through,
    // depending on timing, so both counts are accepted; what is fixed is that the counters run
    // from 1 without a gap.
    EXPECT_GE(delivered.size(), 1u);
    EXPECT_LE(delivered.size(), 2u);
    for (size_t i = 0; i < delivered.size(); ++i) EXPECT_EQ(delivered[i].counter, (int)i + 1);
    for (auto &n : ListFolder(out_)) EXPECT_EQ(n.find(".pnm"), std::string::npos) << n;
}

TEST_F(BatchTest, StopScanKeepsEveryPageTheScannerDelivered) {
    // Page 1's report holds its worker until pages 2 to 6 wait on disk and
    // page 7, slow to read, is under way; the stop cancels page 7.
    std::atomic<int> waiting{0};
    // The batch stores JPEG files, so a .pnm file in the save folder is a raw page that has not
    // been turned into its final image yet.
    auto raw_pages = [&] {
        int n = 0;
        for (auto &f : ListFolder(out_)) n += f.size() > 4 && f.substr(f.size() - 4) == ".pnm";
        return n;
    };
    recorder().hook = [&](const CB_INFO &info) {
        // With deskew on, page 1 causes two reports with Counter 1. Without the status test the
        // hook would already hold the worker and stop the batch at the first of them.
        if (info.Counter != 1 || info.Status != 300) return; /* the delivery, not the deskew's report */
        // The wait is capped at 4000 x 5 ms, about 20 seconds. If the raw pages never add up to
        // six, the hook still returns and the check of waiting fails, instead of the test hanging.
        for (int i = 0; i < 4000 && raw_pages() < 6; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        waiting = raw_pages();
        EXPECT_EQ(QSS_StopScan(), 0);
    };
    std::string pages = Sheets(6) + "page = generated size=Card seed=7 read_delay=50 chunk=1000\n" + Sheets(13);
    ASSERT_EQ(Scan(Feeder(pages), "\"multi-thread\":1,\"swdeskew\":1"), 2);
    ASSERT_EQ(waiting.load(), 6);
    auto delivered = Delivered();
    EXPECT_EQ(delivered.size(), 6u) << "pages waiting when the batch stopped were lost";
    // Card pages fill the scan area, so deskew reports -299 for each; nothing else is reported.
    for (auto &r : recorder().snapshot()) EXPECT_TRUE(r.status == 300 || r.status == 303 || r.status == -299) << r.status;
    for (size_t i = 0; i < delivered.size(); ++i) EXPECT_EQ(delivered[i].counter, (int)i + 1);
    // What is on disk is exactly what was reported, with its thumbnail.
    EXPECT_EQ(ListFolder(out_).size(), 2 * delivered.size());
    for (auto &r : delivered) EXPECT_TRUE(Exists(r.file)) << r.file;
}

// The calls are made from the callback of page 1, while the batch is certainly running. Each must
// return -193 and leave no effect on the two pages that follow.
TEST_F(BatchTest, CallsThatWouldChangeARunningBatchAreRefused) {
    std::string other = work_.file("other");
    mkdir(other.c_str(), 0755);
    recorder().hook = [&](const CB_INFO &info) {
        if (info.Counter != 1) return;
        // If this setting were taken, pages 2 and 3 would go to the other folder. The test checks
        // afterwards that this folder is empty and that the settings read back still name out_.
        std::string moved = "{\"savepath\":\"" + other + "\",\"source\":\"Sheetfed-Front\"}";
        EXPECT_EQ(QSS_SetProperty(moved.c_str()), -193);
        EXPECT_EQ(QSS_CloseScanner(), -193);
        EXPECT_EQ(QSS_ResetScanner(), -193);
        EXPECT_EQ(QSS_DeInit(), -193);
    };
    ASSERT_EQ(Scan(Feeder(Sheets(3))), 0);
    auto delivered = Delivered();
    ASSERT_EQ(delivered.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(delivered[i].file, Page(out_, i + 1));
    EXPECT_TRUE(ListFolder(other).empty());
    EXPECT_NE(ReadBack().find(out_), std::string::npos);
    recorder().clear();
    // The first batch used up the three sheets, so the result is the one for an empty feeder, as
    // in the NoDocuments case. A handle damaged by the refused calls would give another code.
    EXPECT_EQ(QSS_Scan(), -200) << "the device stays open and usable";
}

TEST_F(BatchTest, FeederRunningOutInsideAPageKeepsWhatWasRead) {
    // In both cases the paper runs out on sheet 2: at "read" about half of its lines have arrived,
    // at "end" all of them. Even the complete page is reported as a failure, while QSS_Scan itself
    // returns 0.
    struct Case {
        const char *at;
        bool half;
    } cases[] = {{"read", true}, {"end", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.at);
        recorder().clear();
        for (auto &n : ListFolder(out_)) unlink((out_ + "/" + n).c_str());
        ASSERT_EQ(Scan(Feeder(Sheets(3) + "fault = 2 " + c.at + " no_docs\n"), "\"imagefmt\":\"pnm\""), 0);
        auto reports = recorder().snapshot();
        // Only two reports come although three sheets were loaded: the batch ends at sheet 2 and
        // sheet 3 is not read.
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[0].status, 300);
        EXPECT_EQ(reports[1].counter, 2);
        EXPECT_EQ(reports[1].status, -195) << "the cut page is reported as a failure";
        ASSERT_EQ(reports[1].file, Page(out_, 2, "pnm"));
        Raster whole, cut;
        ASSERT_TRUE(ReadPnm(reports[0].file, whole));
        ASSERT_TRUE(ReadPnm(reports[1].file, cut)) << "what was read is kept as a readable page";
        EXPECT_EQ(cut.width, whole.width);
        if (c.half) {
            // The cut may fall a line or two beside the exact middle. The width is compared
            // exactly, since only lines at the bottom are missing.
            EXPECT_NEAR(cut.height, whole.height / 2, 2);
        } else {
            EXPECT_EQ(cut.height, whole.height);
        }
        QSS_DeInit();
    }
}

TEST_F(BatchTest, PageTableLimitIsReported) {
    // 4095 pages fill a batch's page table; the 4096th sheet waits.
    std::string pages;
    // This loads one sheet more than the table holds, so the batch ends at the limit and not
    // because the feeder is empty. Tiny pages at 75 dpi without processing or thumbnails keep the
    // run short.
    for (int i = 0; i < 4096; ++i) pages += "page = blank size=10x10\n";
    ASSERT_EQ(Scan(Feeder(pages), "\"resolution\":75,\"skip-ip\":1,\"thumbnail\":0"), -100);
    auto reports = recorder().snapshot();
    ASSERT_EQ(reports.size(), 4095u);
    EXPECT_EQ(reports.back().counter, 4095);
    EXPECT_EQ(reports.back().status, 300);
    EXPECT_EQ(QSS_SetProperty("{\"skip-ip\":0}"), 0);  // a kept setting: later tests of this process run the pipeline
}

TEST_F(BatchTest, PagesAreTaggedWithTheResolutionOfTheirPixels) {
    // Pages at a resolution the device offers are the reference; the device
    // takes 240 for 250 and 300 for 350, and scans at 300 with none set.
    auto scan_width = [&](const std::string &props, int &xres) {
        recorder().clear();
        UseScenario(Feeder(Sheets(1)));
        EXPECT_EQ(QSS_Init(OnPage), 0);
        EXPECT_EQ(OpenFirst(), 0);
        EXPECT_EQ(QSS_SetProperty(props.c_str()), 0);
        EXPECT_EQ(QSS_Scan(), 0);
        auto d = Delivered();
        QSS_DeInit();
        // Cleared before the early returns, so a failed scan can't hand back the resolution of an
        // earlier one.
        xres = 0;
        if (d.size() != 1u) return 0;
        IL_IMAGE img = nullptr;
        int fmt = IL_FORMAT_JPEG;
        if (IL_ReadImage(&img, d[0].file.c_str(), &fmt, 1, 7, 0, nullptr, nullptr) != 0 || !img) return 0;
        int w = (int)img->block->width;
        xres = (int)img->block->xres;
        IL_FreeImage(img);
        return w;
    };
    // The object is left open on purpose: the string added to it, such as ",\"resolution\":250}"
    // or just "}", brings the closing brace.
    std::string base = "{\"savepath\":\"" + out_ +
                       "\",\"source\":\"Sheetfed-Front\",\"mode\":\"gray\",\"imagefmt\":\"jpeg\",\"thumbnail\":0,"
                       "\"filename-format\":\"pg-none-4\"";
    int ref_res = 0;
    int ref = scan_width(base + ",\"resolution\":300}", ref_res);
    ASSERT_GT(ref, 300);
    ASSERT_EQ(ref_res, 300);
    // The tag must be the requested resolution, even where the device scans at another one, and
    // 300 when none was requested.
    struct Case {
        const char *props;
        int tag;
    } cases[] = {{",\"resolution\":250}", 250}, {",\"resolution\":350}", 350}, {"}", 300}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.props);
        int xres = 0;
        int w = scan_width(base + c.props, xres);
        EXPECT_EQ(xres, c.tag);
        // The width must scale with the tag. With a reference of 1000 pixels, a page tagged 250
        // should be about 833 wide, give or take 15. The 240 dpi pixels the device delivers would
        // be 800 wide and fail, so this catches a page that was tagged but not resampled.
        EXPECT_NEAR(w, ref * c.tag / 300.0, ref * 0.015) << "the pixels do not have the tagged resolution";
    }
}

TEST_F(BatchTest, DevicesWithoutPaperStatusAndFlatbedsScan) {
    // A model without "paper-status" scans its one sheet.
    UseScenarioFile(std::string(QVX_SCENARIO_DIR) + "/models.scn");
    ASSERT_EQ(QSS_Init(OnPage), 0);
    SCAN_INFO devices[QSS_MAX_DEVICES] = {};
    ASSERT_EQ(QSS_GetDeviceList(devices), 0);
    // The device is picked by a part of its listed name, so its position in the list doesn't
    // matter. Unused entries of the zeroed array hold empty names and can't match.
    std::string lk;
    for (auto &d : devices)
        if (strstr(d.scanner_name, "LK500")) lk = d.scanner_name;
    ASSERT_FALSE(lk.empty());
    ASSERT_EQ(QSS_OpenScanner(lk.c_str()), 0);
    std::string props = "{\"savepath\":\"" + out_ +
                        "\",\"source\":\"ADF-Front\",\"resolution\":75,\"mode\":\"gray\",\"imagefmt\":\"pnm\","
                        "\"thumbnail\":0,\"filename-format\":\"pg-none-4\"}";
    ASSERT_EQ(QSS_SetProperty(props.c_str()), 0);
    EXPECT_EQ(QSS_Scan(), 0);
    EXPECT_EQ(Delivered().size(), 1u);
    QSS_DeInit();

    // The flatbed gives exactly one page in every mode.
    for (const char *mode : {"gray", "color", "lineart"}) {
        SCOPED_TRACE(mode);
        recorder().clear();
        for (auto &n : ListFolder(out_)) unlink((out_ + "/" + n).c_str());
        UseScenarioFile(std::string(QVX_SCENARIO_DIR) + "/demo.scn");
        ASSERT_EQ(QSS_Init(OnPage), 0);
        // This device is opened by its full name without calling QSS_GetDeviceList first.
        ASSERT_EQ(QSS_OpenScanner("qvxflat:libusb:001:006"), 0);
        std::string flat = "{\"savepath\":\"" + out_ + "\",\"source\":\"Flatbed\",\"resolution\":75,\"mode\":\"" +
                           mode + "\",\"imagefmt\":\"pnm\",\"thumbnail\":0,\"swdeskew\":0,\"filename-format\":\"pg-none-4\"}";
        ASSERT_EQ(QSS_SetProperty(flat.c_str()), 0);
        EXPECT_EQ(QSS_Scan(), 0);
        auto delivered = Delivered();
        ASSERT_EQ(delivered.size(), 1u);
        EXPECT_EQ(recorder().snapshot().size(), 1u);
        Raster page;
        ASSERT_TRUE(ReadPnm(delivered[0].file, page));
        EXPECT_GT(page.width, 500);
        if (strcmp(mode, "lineart") == 0) {
            // Every sample must be pure black or white; a single gray value ends the check.
            for (uint8_t v : page.rgb) ASSERT_TRUE(v == 0 || v == 255) << "a line-art page holds gray";
        }
        // Thumbnails are off and the format is PNM, so one page means one file. A leftover work
        // file would show up here.
        EXPECT_EQ(ListFolder(out_).size(), 1u);
        QSS_DeInit();
    }
}

TEST_F(BatchTest, SecondScanWhileOneRunsIsRefused) {
    // It starts at 0, the code for success, so the check below fails both when the second scan is
    // accepted and when the hook never runs.
    std::atomic<int> second{0};
    recorder().hook = [&](const CB_INFO &info) {
        if (info.Counter == 1) second = QSS_Scan();
    };
    ASSERT_EQ(Scan(Feeder(Sheets(2))), 0);
    EXPECT_EQ(second, -193);
    // The refused call must not disturb the batch it interrupted: both sheets still arrive.
    EXPECT_EQ(Delivered().size(), 2u);
}

TEST_F(BatchTest, UnreadablePageIsReportedAndLaterPagesStillDelivered) {
    // With one worker, page 2 waits in the queue while page 1 is reported.
    recorder().hook = [&](const CB_INFO &info) {
        if (info.Counter != 1) return;
        std::string raw = Page(out_, 2, "pnm");
        // The raw file of page 3 is the sign that reading has moved past page 2, so the truncation
        // isn't overwritten by lines still coming in. The wait is capped at 1000 x 10 ms, about 10
        // seconds.
        for (int i = 0; i < 1000 && !Exists(Page(out_, 3, "pnm")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Ten bytes can hold the start of a PNM header but not the pixels, so the worker can't
        // load the page.
        ASSERT_EQ(truncate(raw.c_str(), 10), 0);
    };
    ASSERT_EQ(Scan(Feeder(Sheets(4)), "\"multi-thread\":1"), 0);
    auto reports = recorder().snapshot();
    ASSERT_EQ(reports.size(), 4u);
    // The report is looked up by its counter, not by position, because failures may come ahead of
    // earlier pages.
    auto failed = std::find_if(reports.begin(), reports.end(), [](const Report &r) { return r.counter == 2; });
    ASSERT_NE(failed, reports.end());
    EXPECT_EQ(failed->status, -300);
    EXPECT_EQ(failed->file, Page(out_, 2, "pnm"));
    auto delivered = Delivered();
    ASSERT_EQ(delivered.size(), 3u);
    EXPECT_EQ(delivered[1].counter, 3);
    // Counter is the sheet's place in the batch, effective its place among the delivered pages.
    // With page 2 lost, sheet 3 keeps counter 3 but becomes effective page 2.
    EXPECT_EQ(delivered[1].effective, 2);
    EXPECT_EQ(delivered[2].counter, 4);
}

TEST_F(BatchTest, FailedSaveKeepsTheRawPageAndGoesOn) {
    // Page 2 is too long for a JPEG file (more than 65500 lines): its save fails.
    std::string pages = Sheets(1) + "page = generated size=20x6000 text=no\n" + "page = generated size=Card seed=3\n";
    // At 300 dpi a sheet of 6000 mm has 6000 / 25.4 x 300, about 70866 lines, well over the JPEG
    // limit. The scan still returns 0: a failed save concerns its page and doesn't end the batch.
    ASSERT_EQ(Scan(Feeder(pages, "max_height = 6000\n"), "\"resolution\":300"), 0);
    auto reports = recorder().snapshot();
    ASSERT_EQ(reports.size(), 3u);
    // Failures are reported at once; delivered pages keep their order.
    auto failed = std::find_if(reports.begin(), reports.end(), [](const Report &r) { return r.counter == 2; });
    ASSERT_NE(failed, reports.end());
    EXPECT_EQ(failed->status, -286);
    EXPECT_EQ(failed->file, Page(out_, 2, "pnm"));
    EXPECT_TRUE(Exists(Page(out_, 2, "pnm"))) << "the raw page of a failed save must stay";
    auto delivered = Delivered();
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].counter, 1);
    EXPECT_EQ(delivered[1].counter, 3);
    EXPECT_EQ(delivered[1].effective, 2);
}

TEST_F(BatchTest, PageFileThatCannotBeCreatedEndsTheBatchWithAFailure) {
    // The save folder goes away once page 1 is in; with skip-ip the report
    // comes on the acquisition thread, before page 2 is started.
    recorder().hook = [&](const CB_INFO &info) {
        // Page 1's file moves along with the folder, so the test checks its report and not the
        // file.
        if (info.Counter == 1) rename(out_.c_str(), (out_ + ".gone").c_str());
    };
    // The code is the same as for a full page table, so the report count below matters too: page 1
    // alone, and nothing for the page that could not be started.
    EXPECT_EQ(Scan(Feeder(Sheets(3)), "\"skip-ip\":1"), -100);
    auto delivered = Delivered();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].counter, 1);
    EXPECT_EQ(recorder().snapshot().size(), 1u) << "no double-feed or other page report";
}

TEST_F(BatchTest, DeskewAndCropLeaveTheBackingOut) {
    // An A6 sheet (620 x 874 pixels at 150 dpi) turned by 2 degrees inside 5 mm of dark backing.
    ASSERT_EQ(Scan(Feeder("page = generated size=A6 margin=5 skew=2 seed=4\n"),
                   "\"swdeskew\":1,\"imagefmt\":\"pnm\""),
              0);
    // A failed deskew adds a report of its own, as the next test shows, so a single report means
    // it succeeded.
    auto reports = recorder().snapshot();
    ASSERT_EQ(reports.size(), 1u) << "deskew reported a failure";
    Raster got;
    ASSERT_TRUE(ReadPnm(reports[0].file, got));
    // A6 is 105 x 148 mm, which gives 620 x 874 pixels at 150 dpi. The 5 mm of backing is about 30
    // pixels on each side, so an uncropped scan falls outside the tolerance of 15.
    EXPECT_NEAR(got.width, 620, 15);
    EXPECT_NEAR(got.height, 874, 15);
}

TEST_F(BatchTest, PaperThatFillsTheScanIsReportedAndKeptWhole) {
    // No backing shows: the deskew finds no page, says so for that page, and
    // the page is saved as scanned (A6 at 150 dpi).
    ASSERT_EQ(Scan(Feeder("page = generated size=A6 seed=4\n"), "\"swdeskew\":1,\"imagefmt\":\"pnm\""), 0);
    auto reports = recorder().snapshot();
    // One sheet gives two reports with the same counter: first the failed deskew, then the
    // delivery.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].counter, 1);
    EXPECT_EQ(reports[0].status, QVXSS_ERRCODE_CB_STATUS_IL_AUTO_DESKEW_EX_FAIL);
    auto delivered = Delivered();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].counter, 1);
    Raster got;
    ASSERT_TRUE(ReadPnm(delivered[0].file, got));
    // The tolerance is tighter than in the deskew test, since nothing may be cut off here.
    EXPECT_NEAR(got.width, 620, 2);
    EXPECT_NEAR(got.height, 874, 2);
}

TEST_F(BatchTest, NamesThatLeaveTheSaveFolderAreRefused) {
    // The patterns try a parent folder, a subfolder and ".." as the middle part. Scan expects
    // QSS_SetProperty to return 0, so the settings are accepted and it is QSS_Scan that refuses
    // them.
    struct Case {
        const char *props;
    } cases[] = {{"\"filename-format\":\"../up-none-4\""}, {"\"filename-format\":\"sub/pg-none-4\""},
                 {"\"filename-format\":\"pg-..-4\""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.props);
        EXPECT_EQ(Scan(Feeder(Sheets(1)), c.props), -84);
        EXPECT_TRUE(recorder().snapshot().empty());
        QSS_DeInit();
    }
    UseScenario(Feeder(Sheets(1)));
    ASSERT_EQ(QSS_Init(OnPage), 0);
    ASSERT_EQ(OpenFirst(), 0);
    // Set directly, because Props would always fill in a save path.
    ASSERT_EQ(QSS_SetProperty("{\"source\":\"Sheetfed-Front\"}"), 0);
    EXPECT_EQ(QSS_Scan(), -84) << "empty savepath";
}

TEST_F(BatchTest, ReadImageByFileNameGuardsAndRunsThePipeline) {
    // The calls follow the life of a handle: -99 before QSS_Init, -98 once initialised but with no
    // device open, and -84 for an empty or null name when all is ready. Moving a line changes
    // which check answers.
    EXPECT_EQ(QSS_ReadImageByFileName("x.pnm"), -99);
    UseScenario(Feeder(Sheets(1)));
    ASSERT_EQ(QSS_Init(OnPage), 0);
    EXPECT_EQ(QSS_ReadImageByFileName("x.pnm"), -98);
    ASSERT_EQ(OpenFirst(), 0);
    ASSERT_EQ(QSS_SetProperty(Props("\"imagefmt\":\"png\"").c_str()), 0);
    EXPECT_EQ(QSS_ReadImageByFileName(""), -84);
    EXPECT_EQ(QSS_ReadImageByFileName(nullptr), -84);
    Raster r;
    r.width = 40;
    r.height = 30;
    r.rgb.assign(40 * 30 * 3, 200);
    WritePpm(out_ + "/one.pnm", r);
    EXPECT_EQ(QSS_ReadImageByFileName((out_ + "/one.pnm").c_str()), 0);
    auto reports = recorder().snapshot();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, 300);
    // The result takes the name of the input file with the extension of the chosen format. The
    // page pattern from filename-format plays no part here.
    EXPECT_EQ(reports[0].file, out_ + "/one.png");
}

// Frame formats: each device delivers a fixture page in one way; the stored
// page must hold the fixture's pixels.
struct FrameCase {
    // The device_keys go into the scenario's device section and mode into the settings; colour and
    // bilevel choose the test pattern. A tolerance of 0 demands identical pixels, any other value
    // limits the mean difference per sample.
    const char *name, *device_keys, *mode;
    bool colour, bilevel;
    int tolerance;
};

void PrintTo(const FrameCase &c, std::ostream *os) { *os << c.name; }

class BatchFrameTest : public BatchTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(BatchFrameTest, StoredPageHoldsTheScannedPixels) {
    const FrameCase &c = GetParam();
    Raster fix;
    // The width is not a multiple of 8: at one bit per pixel a line takes 18 full bytes and 6
    // bits, so wrong handling of the padding would show.
    fix.width = 150;
    fix.height = 97;
    fix.rgb.resize(size_t(fix.width) * fix.height * 3);
    for (int y = 0; y < fix.height; ++y)
        for (int x = 0; x < fix.width; ++x) {
            uint8_t *p = &fix.rgb[(size_t(y) * fix.width + x) * 3];
            if (c.bilevel) {
                // A checkerboard of 7 x 5 pixel blocks, whose edges mostly fall inside a byte of
                // packed bits. Pixel (0,0) is black and (7,0) white.
                memset(p, ((x / 7 + y / 5) % 2) ? 255 : 0, 3);
            } else if (c.colour) {
                // Each channel changes in its own way: red across, green down, blue along both
                // with a wrap at 256. Swapped channels or shifted lines can't go unnoticed.
                p[0] = uint8_t(x * 255 / 149), p[1] = uint8_t(y * 255 / 96), p[2] = uint8_t((x + 2 * y) & 0xff);
            } else {
                memset(p, uint8_t((x * 3 + y * 2) & 0xff), 3);
            }
        }
    std::string fixture = work_.file("fixture.ppm");
    WritePpm(fixture, fix);
    // The image's 150 dpi equals the resolution set in Props, so the page should come out pixel
    // for pixel, without scaling.
    std::string scenario = Feeder("page = image file=" + fixture + " dpi=150\n", c.device_keys);
    ASSERT_EQ(Scan(scenario, std::string("\"imagefmt\":\"pnm\",\"mode\":\"") + c.mode + "\""), 0);
    auto delivered = Delivered();
    ASSERT_EQ(delivered.size(), 1u);
    Raster got;
    ASSERT_TRUE(ReadPnm(delivered[0].file, got)) << delivered[0].file;
    ASSERT_EQ(got.width, fix.width);
    ASSERT_EQ(got.height, fix.height);
    long worst = 0, sum = 0;
    for (int y = 0; y < fix.height; ++y)
        for (int x = 0; x < fix.width; ++x)
            for (int k = 0; k < 3; ++k) {
                // The difference is taken in long, since subtracting unsigned bytes has to allow
                // negative results.
                long d = std::labs(long(got.at(x, y)[k]) - long(fix.at(x, y)[k]));
                worst = std::max(worst, d);
                sum += d;
            }
    if (c.tolerance == 0) {
        EXPECT_EQ(worst, 0);
    } else {
        // JPEG transfer is lossy and single samples may be far off, so the mean over 150 x 97 x 3
        // = 43650 samples is judged instead of the worst one.
        EXPECT_LE(double(sum) / (fix.width * fix.height * 3), c.tolerance);
    }
}

// Odd chunk sizes make reads end inside a sample or pixel: 777 bytes are 129 pixels of 6 bytes
// plus 3 bytes, half of the next one. The decoder must carry the rest over to the next read.
INSTANTIATE_TEST_SUITE_P(
    Frames, BatchFrameTest,
    ::testing::Values(FrameCase{"Gray8", "frame = gray\n", "gray", false, false, 0},
                      FrameCase{"Gray16OddReads", "frame = gray16\nchunk = 1001\n", "gray", false, false, 0},
                      FrameCase{"Rgb16OddReads", "frame = rgb16\nchunk = 777\n", "color", true, false, 0},
                      FrameCase{"ThreePass", "frame = threepass\nchunk = 999\n", "color", true, false, 0},
                      FrameCase{"ThreePassUnknownHeight", "frame = threepass\nheight = unknown\n", "color", true,
                                false, 0},
                      FrameCase{"BilevelUnknownHeight", "frame = lineart\nheight = unknown\nchunk = 333\n", "gray",
                                false, true, 0},
                      FrameCase{"RgbUnknownHeight", "frame = rgb\nheight = unknown\n", "color", true, false, 0},
                      FrameCase{"JpegTransfer", "frame = jpeg\n", "color", true, false, 4}),
    [](const auto &info) { return std::string(info.param.name); });

using BatchDeathTest = BatchTest;

// gtest runs suites whose names end in DeathTest before the others, which is why the fixture has a
// second name for this test.
TEST_F(BatchDeathTest, SigUsr1EndsAnIdleScanningProcess) {
    // In this style gtest starts the test program again for the child instead of only forking,
    // which matters because scanning uses threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit codes tell the outcomes apart: 1 if the scan fails, 0 if raise returns because the
    // handler didn't end the process, and 255 from the handler itself. Only the last one passes.
    EXPECT_EXIT(
        {
            if (Scan(Feeder(Sheets(1))) != 0) _exit(1);
            // The child ends inside the handler: its folders go first.
            std::error_code ec;
            std::filesystem::remove_all(work_.path(), ec);
            std::filesystem::remove_all(home_.path(), ec);
            raise(SIGUSR1);
            _exit(0);
        },
        ::testing::ExitedWithCode(255), "");
}

}  // namespace
