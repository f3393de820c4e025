// Automatic scanning through the exported functions on the simulated scanner:
// paper on the tray starts a batch, and the device answers busy meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "batch_fixture.h"

using namespace batchtest;

namespace {

// Makes paper appear on a simulated sheet-fed scanner only after the settings are in, with
// automatic scanning switched on, and waits for three pages without ever calling for a scan. The
// page callback has two jobs: on page 1 it calls back into the API to collect the busy answers,
// and it counts saved pages under the mutex the test body waits on. Closing comes last and is
// repeated until the device stops answering busy.
class AutoScanTest : public SaveFolderTest {};

TEST_F(AutoScanTest, PaperOnTheTrayStartsABatchThatKeepsTheDeviceBusy) {
    UseScenario(
        "[device]\nmodel = QS100\nbackend = qvxsheet\nbus = 3\naddress = 1\nvendor = quorvex\nproduct = 0x3001\n"
        "serial = QS-A1\nsources = Sheetfed Front\npaper_at = 300\n"
        "page = generated size=Card seed=1\npage = generated size=Card seed=2\npage = generated size=Card seed=3\n");
    std::mutex m;
    std::condition_variable cv;
    int delivered = 0, property = 0, paper_rc = 0, paper = 0;
    // The busy answers are stored under the same lock as the page count, so a test body that has
    // seen three pages also sees them.
    recorder().hook = [&](const CB_INFO &info) {
        std::lock_guard<std::mutex> g(m);
        if (info.Counter == 1) {
            property = QSS_SetProperty("{}");
            paper_rc = QSS_GetPaperStatus(&paper);
        }
        if (info.Status == 300 || info.Status == 303) ++delivered;
        cv.notify_all();
    };
    ASSERT_EQ(QSS_Init(OnPage), 0);
    ASSERT_EQ(QSS_OpenScanner("Quorvex QS100 scanner"), 0);
    std::string props = "{\"savepath\":\"" + out_ +
                        "\",\"source\":\"Sheetfed-Front\",\"resolution\":150,\"mode\":\"gray\",\"imagefmt\":\"jpeg\","
                        "\"swdeskew\":0,\"filename-format\":\"pg-none-4\",\"autoscan\":1,\"paperdetectfreq\":50}";
    ASSERT_EQ(QSS_SetProperty(props.c_str()), 0) << "no paper yet: nothing runs";
    {
        // Bounded by progress: 30 s without a new page.
        std::unique_lock<std::mutex> g(m);
        // Starting seen at -1 lets the first pass run with delivered at 0. A wait that ends with
        // the count unchanged leaves delivered equal to seen, which ends the loop and lets the
        // assertion report the shortfall.
        for (int seen = -1; delivered != 3 && delivered != seen;) {
            seen = delivered;
            cv.wait_for(g, std::chrono::seconds(30), [&] { return delivered == 3 || delivered != seen; });
        }
        ASSERT_EQ(delivered, 3) << "the auto-scan batch delivered " << delivered << " pages";
    }
    EXPECT_EQ(property, -193) << "QSS_SetProperty during the auto-scan batch";
    EXPECT_EQ(paper_rc, -193) << "QSS_GetPaperStatus during the auto-scan batch";
    EXPECT_EQ(paper, 8);
    for (int i = 1; i <= 3; ++i) {
        char name[64];
        snprintf(name, sizeof name, "/pg-%04d.jpg", i);
        EXPECT_TRUE(Exists(out_ + name)) << name;
    }
    // The batch has ended once the close is allowed; the close joins the thread.
    int rc;
    // Only -193 is retried; another code ends the loop at once. With 10 ms waits, 3000 tries come
    // to about 30 seconds at most.
    for (int tries = 0; (rc = QSS_CloseScanner()) == -193 && tries < 3000; ++tries) {
        std::unique_lock<std::mutex> g(m);
        cv.wait_for(g, std::chrono::milliseconds(10));
    }
    EXPECT_EQ(rc, 0);
}

}  // namespace
