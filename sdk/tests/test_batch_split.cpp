// Split pages through the exported functions on the simulated scanner: the
// halves in "sp" and "sp_th", the booklet orders at the batch end, and renames
// that never replace a file or take one that is not of this batch.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "batch_fixture.h"

using namespace batchtest;

namespace {

// One simulated sheet-fed device followed by one generated card page per sheet. Each page gets its
// own seed, 1 to `sheets`.
std::string Feeder(int sheets) {
    std::string s = "[device]\nmodel = QS100\nbackend = qvxsheet\nbus = 3\naddress = 1\nvendor = quorvex\n"
                    "product = 0x3001\nserial = QS-S1\nsources = Sheetfed Front\n";
    for (int i = 1; i <= sheets; ++i) s += "page = generated size=Card seed=" + std::to_string(i) + "\n";
    return s;
}

// The path a half is expected at. `prefix` goes before the pattern's "pg" and `sep` after it, so
// prefix "th" with the default separator asks PageFile for names starting "thpg-", the thumbnails'
// names.
std::string Name(const std::string &folder, int n, const char *prefix = "", char sep = '-') {
    return PageFile(folder, n, "jpg", (std::string(prefix) + "pg" + sep).c_str());
}

// Permission bits only. A path that cannot be read gives -1, which equals no real mode, so a
// comparison with 0755 also proves that the folder exists.
int Mode(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (int)(st.st_mode & 0777) : -1;
}

class SplitTest : public SaveFolderTest {
protected:
    // Scans `sheets` card sheets split in two with `reorder`; QSS_Scan's result.
    int Scan(int sheets, int reorder, const std::string &format = "pg-none-4") {
        // The recorder outlives a batch, so it is emptied first; tests that scan in a loop would
        // otherwise count the reports of earlier cases.
        recorder().clear();
        UseScenario(Feeder(sheets));
        EXPECT_EQ(QSS_Init(OnPage), 0);
        EXPECT_EQ(QSS_OpenScanner("Quorvex QS100 scanner"), 0);
        std::string j = "{\"savepath\":\"" + out_ +
                        "\",\"source\":\"Sheetfed-Front\",\"resolution\":150,\"mode\":\"gray\",\"imagefmt\":\"jpeg\","
                        "\"thumbnail\":1,\"swdeskew\":0,\"filename-format\":\"" + format +
                        "\",\"split\":1,\"reorder-type\":" + std::to_string(reorder) + "}";
        EXPECT_EQ(QSS_SetProperty(j.c_str()), 0);
        int rc = QSS_Scan();
        // Shut down here so that the next call can load another scenario and initialise again. The
        // reports stay in the recorder and are read after this.
        QSS_DeInit();
        return rc;
    }
    // The page numbers in the order the reports came in, which is what the expected orders are
    // compared with.
    std::vector<int> Counters() {
        std::vector<int> c;
        for (auto &r : recorder().snapshot()) c.push_back(r.counter);
        return c;
    }
};

TEST_F(SplitTest, BookletOrdersOfFourSheets) {
    // Entry i of `order` is the number given to the i-th half scanned. Four sheets give eight
    // halves, and the two of one sheet add up to 9 under orders 1 and 2: order 1 gives 8,1 then
    // 2,7 then 6,3 then 4,5, and order 2 swaps each pair. Order 3 numbers them as scanned.
    struct Case {
        int reorder;
        std::vector<int> order;
    } cases[] = {{1, {8, 1, 2, 7, 6, 3, 4, 5}}, {2, {1, 8, 7, 2, 3, 6, 5, 4}}, {3, {1, 2, 3, 4, 5, 6, 7, 8}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reorder);
        // Pages of the previous case would occupy the names this one renames to. unlink does not
        // remove folders, so "sp" and "sp_th" stay for the next batch.
        for (auto &n : ListFolder(out_)) unlink((out_ + "/" + n).c_str());
        ASSERT_EQ(Scan(4, c.reorder), 0);
        EXPECT_EQ(Counters(), c.order);
        for (auto &r : recorder().snapshot()) {
            EXPECT_EQ(r.status, 300);
            EXPECT_EQ(r.effective, r.counter);
            EXPECT_EQ(r.file, Name(out_, r.counter));
            EXPECT_TRUE(Exists(r.file));
            EXPECT_TRUE(Exists(Name(out_, r.counter, "th"))) << r.counter;
        }
        // Both folders must be emptied by the renames yet still be there, which the mode checks
        // below confirm.
        EXPECT_TRUE(ListFolder(out_ + "/sp").empty());
        EXPECT_TRUE(ListFolder(out_ + "/sp_th").empty());
        EXPECT_EQ(Mode(out_ + "/sp"), 0755);
        EXPECT_EQ(Mode(out_ + "/sp_th"), 0755);
    }
}

TEST_F(SplitTest, OrderZeroLeavesTheHalvesWhereTheyAreAndReportsThem) {
    ASSERT_EQ(Scan(2, 0), 0);
    EXPECT_EQ(Counters(), (std::vector<int>{1, 2, 3, 4}));
    for (auto &r : recorder().snapshot()) {
        EXPECT_EQ(r.status, 300);
        EXPECT_EQ(r.effective, r.counter);
        EXPECT_EQ(r.file, Name(out_ + "/sp", r.counter));
    }
    for (int n = 1; n <= 4; ++n) {
        EXPECT_TRUE(Exists(Name(out_ + "/sp", n))) << n;
        EXPECT_TRUE(Exists(Name(out_ + "/sp_th", n, "th"))) << n;
    }
}

// "split" before "savepath" (or with none): the folders go into the save
// folder once the whole text is in, never at the filesystem root.
TEST_F(SplitTest, FoldersAreMadeInTheSaveFolderWhateverTheKeyOrder) {
    // Must hold before anything runs: a folder already there would make the later check fail for
    // the wrong reason, and the rmdir calls at the end could remove it.
    ASSERT_FALSE(Exists("/sp") || Exists("/sp_th")) << "left by something else";
    UseScenario(Feeder(1));
    ASSERT_EQ(QSS_Init(OnPage), 0);
    ASSERT_EQ(QSS_OpenScanner("Quorvex QS100 scanner"), 0);
    // No save folder is known yet, so this call has nowhere to make the split folders and must
    // still succeed.
    EXPECT_EQ(QSS_SetProperty(R"({"split":1,"source":"Sheetfed-Front"})"), 0);
    std::string j = R"({"split":1,"reorder-type":3,"source":"Sheetfed-Front","resolution":150,"mode":"gray","swdeskew":0,)"
                    R"("filename-format":"pg-none-4","savepath":")" + out_ + "\"}";
    EXPECT_EQ(QSS_SetProperty(j.c_str()), 0);
    EXPECT_FALSE(Exists("/sp") || Exists("/sp_th")) << "made at the root";
    EXPECT_TRUE(Exists(out_ + "/sp") && Exists(out_ + "/sp_th"));
    EXPECT_EQ(QSS_Scan(), 0);
    QSS_DeInit();
    EXPECT_EQ(Counters(), (std::vector<int>{1, 2}));
    // Clears up after a failed check above; rmdir takes only empty folders and does nothing when
    // there is none.
    rmdir("/sp");
    rmdir("/sp_th");
}

// A reorder type that is not a whole number 0..4 is refused, nothing applied.
TEST_F(SplitTest, ReorderTypeOutsideItsRangeIsRefused) {
    UseScenario(Feeder(1));
    ASSERT_EQ(QSS_Init(OnPage), 0);
    ASSERT_EQ(QSS_OpenScanner("Quorvex QS100 scanner"), 0);
    // Left without its closing brace: each call below appends one more key and the brace.
    std::string base = R"({"savepath":")" + out_ + R"(","filename-format":"pg-none-4","split":1)";
    ASSERT_EQ(QSS_SetProperty((base + R"(,"borderfill":7})").c_str()), 0);
    char before[QSS_PROPERTY_BUFFER_SIZE], after[QSS_PROPERTY_BUFFER_SIZE];
    ASSERT_EQ(QSS_GetProperty(before), 0);
    // Quoted digits are refused like any other string, and 2.5 is not rounded. `before` is read
    // once, so the settings must stay the same through all the refusals.
    for (const char *v : {"5", "-1", "\"x\"", "2.5", "\"2\"", "true", "null", "[1]"}) {
        EXPECT_EQ(QSS_SetProperty((base + ",\"reorder-type\":" + v + "}").c_str()), -84) << v;
        ASSERT_EQ(QSS_GetProperty(after), 0);
        EXPECT_STREQ(after, before) << v;
    }
    // Both ends of the range are accepted. This comes last because an accepted value may change
    // the settings compared above.
    for (const char *v : {"0", "4"}) EXPECT_EQ(QSS_SetProperty((base + ",\"reorder-type\":" + v + "}").c_str()), 0) << v;
    QSS_DeInit();
}

TEST_F(SplitTest, HalvesAreNumberedWithTheSeparatorOfThePattern) {
    ASSERT_EQ(Scan(2, 3, "pg_none_4"), 0);
    EXPECT_EQ(Counters(), (std::vector<int>{1, 2, 3, 4}));
    for (int n = 1; n <= 4; ++n) EXPECT_TRUE(Exists(Name(out_, n, "", '_'))) << n;
}

// Halves that are not whole booklet sheets: numbers run 1..halves in
// reading order, none repeated, none past the halves delivered.
TEST_F(SplitTest, BookletOfPartSheetsNumbersOnlyTheHalvesDelivered) {
    // With n halves the two of a sheet add up to n + 1. Three sheets under order 1 give 6,1 then
    // 2,5 then 4,3, each pair making 7; five sheets make 11. Padding to a whole booklet of eight
    // would have produced a 7 or 8 here.
    struct Case {
        int sheets, reorder;
        std::vector<int> order;
    } cases[] = {{3, 1, {6, 1, 2, 5, 4, 3}}, {3, 2, {1, 6, 5, 2, 3, 4}}, {5, 1, {10, 1, 2, 9, 8, 3, 4, 7, 6, 5}}};
    for (const auto &c : cases) {
        // Sheets and order in one number: 31 is three sheets under order 1.
        SCOPED_TRACE(c.sheets * 10 + c.reorder);
        for (auto &n : ListFolder(out_)) unlink((out_ + "/" + n).c_str());
        ASSERT_EQ(Scan(c.sheets, c.reorder), 0);
        EXPECT_EQ(Counters(), c.order);
        for (auto &r : recorder().snapshot()) {
            EXPECT_EQ(r.status, 300);
            EXPECT_EQ(r.effective, r.counter);
            EXPECT_TRUE(Exists(Name(out_, r.counter))) << r.counter;
        }
        EXPECT_TRUE(ListFolder(out_ + "/sp").empty()) << "every half was moved";
    }
}

TEST_F(SplitTest, RenamesNeverReplaceAndTakeOnlyThisBatchsHalves) {
    // Made ahead of the batch so that a foreign half can be planted in it; the scan has to cope
    // with a folder that already exists.
    mkdir((out_ + "/sp").c_str(), 0755);
    sdktest::WriteFile(Name(out_, 8), "kept");               // the target of half 1 under order 1
    sdktest::WriteFile(Name(out_ + "/sp", 3), "earlier");    // a half of an earlier batch
    ASSERT_EQ(Scan(4, 1), 0);
    auto reports = recorder().snapshot();
    ASSERT_EQ(reports.size(), 8u);
    // The failed half still reports the number it was meant to get, while its file names the place
    // where it remains.
    EXPECT_EQ(reports[0].counter, 8);
    EXPECT_EQ(reports[0].status, -286) << "a rename onto a taken name is a failure";
    EXPECT_TRUE(Exists(reports[0].file)) << "the half stays where it was";
    EXPECT_EQ(sdktest::ReadFile(Name(out_, 8)), "kept");
    for (size_t i = 1; i < reports.size(); ++i) EXPECT_EQ(reports[i].status, 300) << i;
    EXPECT_EQ(sdktest::ReadFile(Name(out_ + "/sp", 3)), "earlier") << "a file of another batch is left alone";
    // Number 3 goes to the sixth half under order 1, so the page saved as 3 must come from this
    // batch and not from the planted file of the same name.
    EXPECT_NE(sdktest::ReadFile(Name(out_, 3)), "earlier");
}

}  // namespace
