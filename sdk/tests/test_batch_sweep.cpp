// Every fault the simulated scanner offers, at every page of a 6-sheet front
// feeder and a 6-sheet duplex feeder, at the start, in the middle and at the
// end of the page's read: the pages before it are on disk, decodable and
// reported in order; QSS_Scan gives the code of the batch-end table; the
// scanner scans again on the same handle and after close and open. Each test
// prints its rows of the table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "batch_fixture.h"

using namespace batchtest;

namespace {

enum class At { Start, Read, End };
const char *AtName(At a) { return a == At::Start ? "start" : a == At::Read ? "read" : "end"; }

struct Fault {
    const char *name;   // simulator status name
    int start, during;  // QSS_Scan's code for a fault at the start / in or at the end of the read
};

// The batch-end table (with the start-failure reports before it for a start).
const Fault kFaults[] = {
    {"jammed", -196, -196},      {"cover_open", -194, -194},  {"double_feed", -192, -192},
    {"io_error", 9, 9},          {"no_docs", 0, 0},           {"device_busy", -195, -195},
    {"feed_error", -195, -195},  {"access_denied", -192, -192}, {"cancelled", -195, -195},
    {"no_mem", -195, -195},      {"unsupported", -195, -195}, {"inval", 4, 4},
};

struct SweepCase {
    Fault fault;
    bool duplex;
    At at;
};

void PrintTo(const SweepCase &c, std::ostream *os) {
    *os << c.fault.name << (c.duplex ? " duplex " : " front ") << AtName(c.at);
}

constexpr int kSheets = 6;

std::string PagePath(const std::string &dir, int n) {
    char name[32];
    snprintf(name, sizeof name, "/pg-%04d.pnm", n);
    return dir + name;
}

class FaultSweep : public SaveFolderTest, public ::testing::WithParamInterface<SweepCase> {
protected:
    // Small pages keep the sweep fast: 20 x 15 mm at 75 dpi.
    std::string Scenario(int page) const {
        const SweepCase &c = GetParam();
        std::string s = "[device]\nmodel = QA410\nbackend = qvxadf\nbus = 1\naddress = 5\nvendor = quorvex\n"
                        "product = 0x1001\nserial = none\nsources = ADF Front, ADF Duplex\n";
        for (int i = 1; i <= kSheets; ++i) s += "page = generated size=20x15 text=no seed=" + std::to_string(i) + "\n";
        int sheet = c.duplex ? (page + 1) / 2 : page;
        std::string side = c.duplex ? (page % 2 ? "f" : "b") : "";
        return s + "fault = " + std::to_string(sheet) + side + " " + AtName(c.at) + " " + c.fault.name + "\n";
    }
    int SetProps() {
        std::string j = "{\"savepath\":\"" + out_ + "\",\"source\":\"" +
                        (GetParam().duplex ? "ADF-Duplex" : "ADF-Front") +
                        "\",\"resolution\":75,\"mode\":\"gray\",\"imagefmt\":\"pnm\",\"thumbnail\":0,"
                        "\"swdeskew\":0,\"filename-format\":\"pg-none-4\",\"multi-thread\":2}";
        return QSS_SetProperty(j.c_str());
    }
    int Batch() {
        recorder().clear();
        for (auto &n : ListFolder(out_)) unlink((out_ + "/" + n).c_str());
        return QSS_Scan();
    }

    // What one batch left: its code, the delivered pages and the kept cut page.
    struct Outcome {
        int code = 0, delivered = 0;
        bool in_order = true, on_disk = true, decodable = true, cut_kept = false, stray = false;
    };
    Outcome Look(int code, int cut_page) {
        Outcome o;
        o.code = code;
        auto reports = recorder().snapshot();
        std::vector<std::string> expected_files;
        for (size_t i = 0; i < reports.size(); ++i) {
            const Report &r = reports[i];
            if (r.status == 300 || r.status == 303) {
                ++o.delivered;
                if (r.counter != o.delivered || (int)i + 1 != o.delivered) o.in_order = false;
                if (r.file != PagePath(out_, r.counter)) o.on_disk = false;
                Raster img;
                if (!Exists(r.file)) o.on_disk = false;
                else if (!ReadPnm(r.file, img) || img.width < 50 || img.height < 30) o.decodable = false;
                expected_files.push_back(r.file.substr(out_.size() + 1));
            } else if (r.status == -195 && r.counter == cut_page && i + 1 == reports.size() &&
                       r.file == PagePath(out_, cut_page) && Exists(r.file)) {
                // The page the feeder cut off: what was read is kept and decodes.
                Raster img;
                o.cut_kept = ReadPnm(r.file, img) && img.width > 0;
                expected_files.push_back(r.file.substr(out_.size() + 1));
            } else {
                o.in_order = false;
            }
        }
        o.stray = ListFolder(out_) != expected_files;
        return o;
    }
};

TEST_P(FaultSweep, PagesBeforeTheFaultSurviveAndTheScannerScansAgain) {
    const SweepCase &c = GetParam();
    const int pages = c.duplex ? 2 * kSheets : kSheets;
    std::string table;
    for (int k = 1; k <= pages; ++k) {
        SCOPED_TRACE("fault at page " + std::to_string(k));
        UseScenario(Scenario(k));
        ASSERT_EQ(QSS_Init(OnPage), 0);
        SCAN_INFO devices[QSS_MAX_DEVICES] = {};
        ASSERT_EQ(QSS_GetDeviceList(devices), 0);
        std::string name = devices[0].scanner_name;
        ASSERT_EQ(QSS_OpenScanner(name.c_str()), 0);
        ASSERT_EQ(SetProps(), 0);

        bool no_docs = std::string(c.fault.name) == "no_docs";
        bool cut = no_docs && c.at != At::Start;
        int want = c.at == At::Start ? c.fault.start : c.fault.during;
        if (no_docs && k == 1) want = c.at == At::Start ? -200 : -195;  // nothing, or only a cut page
        // A jam told after the page's last byte: that page is whole and kept.
        bool whole = std::string(c.fault.name) == "jammed" && c.at == At::End;
        int before = whole ? k : k - 1;
        Outcome first = Look(Batch(), cut ? k : 0);
        EXPECT_EQ(first.code, want);
        EXPECT_EQ(first.delivered, before);
        EXPECT_TRUE(first.in_order);
        EXPECT_TRUE(first.on_disk);
        EXPECT_TRUE(first.decodable);
        EXPECT_EQ(first.cut_kept, cut);
        EXPECT_FALSE(first.stray) << "a file of the faulty page or a raw page was left";

        // The same handle: a reset after a double feed or an I/O error gives a
        // fresh handle (faults re-armed), otherwise the rest of the feeder comes.
        bool reset = want == -192 || want == 9;
        Outcome again = Look(Batch(), cut ? k : 0);
        if (reset) {
            EXPECT_EQ(again.code, first.code);
            EXPECT_EQ(again.delivered, first.delivered);
        } else {
            EXPECT_TRUE(again.code == 0 || again.code == -200) << again.code;
            EXPECT_EQ(again.code == 0, again.delivered > 0);
        }
        EXPECT_TRUE(again.in_order && again.on_disk && again.decodable && !again.stray);

        // Close and open: a full feeder and the same fault again, the same outcome.
        ASSERT_EQ(QSS_CloseScanner(), 0);
        ASSERT_EQ(QSS_Init(OnPage), 0);  // a closed SDK opens again after a new init
        ASSERT_EQ(QSS_OpenScanner(name.c_str()), 0);
        ASSERT_EQ(SetProps(), 0);
        Outcome reopened = Look(Batch(), cut ? k : 0);
        EXPECT_EQ(reopened.code, first.code);
        EXPECT_EQ(reopened.delivered, first.delivered);
        EXPECT_EQ(reopened.cut_kept, first.cut_kept);
        EXPECT_TRUE(reopened.in_order && reopened.on_disk && reopened.decodable && !reopened.stray);
        QSS_DeInit();

        char row[160];
        snprintf(row, sizeof row, "%-13s %-6s %-5s page %2d | code %4d | pages 1..%-2d %s%s | again %4d (%d pages) | reopened %4d\n",
                 c.fault.name, c.duplex ? "duplex" : "front", AtName(c.at), k, first.code, before,
                 first.in_order && first.on_disk && first.decodable && !first.stray ? "kept, in order" : "WRONG",
                 first.cut_kept ? ", cut page kept" : "", again.code, again.delivered, reopened.code);
        table += row;
    }
    printf("%s", table.c_str());
}

std::vector<SweepCase> AllCases() {
    std::vector<SweepCase> v;
    for (const Fault &f : kFaults)
        for (bool duplex : {false, true})
            for (At at : {At::Start, At::Read, At::End}) v.push_back({f, duplex, at});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultSweep, ::testing::ValuesIn(AllCases()), [](const auto &info) {
    const SweepCase &c = info.param;
    std::string n;
    bool up = true;
    for (const char *p = c.fault.name; *p; ++p) {
        if (*p == '_') {
            up = true;
            continue;
        }
        n += up ? (char)toupper((unsigned char)*p) : *p;
        up = false;
    }
    return n + (c.duplex ? "Duplex" : "Front") + (c.at == At::Start ? "Start" : c.at == At::Read ? "Read" : "End");
});

}  // namespace
