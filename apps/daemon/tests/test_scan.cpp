// Settings and scanning through the daemon on the simulated scanner: page
// events after the batch in page order with their Base64, keep-alives while a
// slow batch runs, a jam, a second scan refused, "autoscan" removals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "daemon_test_util.h"

using namespace dtest;

namespace {

// Writes a scenario text for the simulated scanner, starts the daemon on it and drives scans
// through one client, then compares the events with the files in the save folder. Feeder and Pages
// build the text; the fixture's Start brings the daemon, the connection and the SDK up, after
// which settings go in before a scan is started. ScanAll gathers the events of one batch, so most
// tests reduce to checking that list. Tests that need raw text or a lost connection read the
// client themselves.
std::string Pages(int n, const std::string &keys = "");
// Describes two scanners. The given pages and the extra text land in the first section, so a fault
// set there concerns QA410; QS100 has two pages of its own and no serial number.
std::string Feeder(const std::string &pages, const std::string &extra = "") {
    return "[device]\nmodel = QA410\nbackend = qvxadf\nbus = 1\naddress = 5\nvendor = quorvex\nproduct = 0x1001\n"
           "serial = QA410-1\nsources = ADF Front, ADF Back, ADF Duplex\nrefill = yes\n" + pages + extra +
           "\n[device]\nmodel = QS100\nbackend = qvxsheet\nbus = 1\naddress = 6\nvendor = quorvex\nproduct = 0x3001\n"
           "sources = Sheetfed Front\nrefill = yes\n" + Pages(2);
}
std::string Pages(int n, const std::string &keys) {
    std::string s;
    // Each page gets its own seed, counted from 1, and the same extra keys. Pages(2,
    // "start_delay=6000") gives two entries with seeds 1 and 2, both ending in that delay.
    for (int i = 0; i < n; ++i) s += "page = generated size=A6 margin=5 seed=" + std::to_string(i + 1) + " " + keys + "\n";
    return s;
}

class Scan : public ::testing::Test {
protected:
    // Called by the tests and not by SetUp, because each test brings its own scenario. It returns
    // void because the ASSERT macros require that.
    void Start(const std::string &scenario) {
        std::string path = d.root() + "/sim.scn";
        WriteFile(path, scenario);
        d.scenario = path;
        ASSERT_TRUE(d.Start());
        ASSERT_TRUE(c.Connect(d.port));
        ASSERT_EQ(c.Call("LibKTZ_Init")["data"]["err_code"], 0);
        ASSERT_EQ(c.Call("LibKTZ_GetDeviesList")["data"]["err_code"], 0);
    }
    int SetProperty(Json extra) {
        Json p = {{"device-name", "QA410"}, {"source", "ADF-Front"}, {"resolution", 100}, {"mode", "gray"},
                  {"imagefmt", "jpg"},      {"base64enc", true}};
        // Keys in extra replace the defaults or add to them. An empty pair of braces arrives as
        // JSON null, which has nothing to iterate, so the defaults stand.
        for (auto it = extra.begin(); it != extra.end(); ++it) p[it.key()] = it.value();
        return c.Call("LibKTZ_SetProperty", &p)["data"]["err_code"];
    }
    // Runs an asynchronous scan; collects its events until LIBKTZ_NOTIFY_END.
    std::vector<Json> ScanAll(int seconds = 40) {
        Json r = c.Call("LibKTZ_AsynchronizeScan");
        EXPECT_EQ(r["data"]["err_code"], 0) << r.dump();
        EXPECT_TRUE(c.events.empty()) << "the reply comes before every event";
        std::vector<Json> ev;
        Json j;
        // The limit applies to each message, not to the whole scan. If it runs out, the list comes
        // back without its end event, so callers check the size before they index.
        while (c.NextJson(j, seconds)) {
            ev.push_back(j);
            if (j["func"] == "LIBKTZ_NOTIFY_END") break;
        }
        return ev;
    }
    // In these tests the value is 2 after a good batch and 3 after a jam.
    int ScannerStatus() { return d.Status(1); }
    // The message of a page event is JSON text inside a string and needs a second parse. The end
    // event of a good batch has an empty message, which would make parse throw.
    static Json PageMessage(const Json &ev) { return Json::parse(ev["data"]["message"].get<std::string>()); }
    Daemon d;
    WsClient c;
};

TEST_F(Scan, PagesFollowTheBatchInOrderWithTheirBase64) {
    Start(Feeder(Pages(3)));
    ASSERT_EQ(SetProperty({}), 0);
    std::vector<Json> ev = ScanAll();
    ASSERT_EQ(ev.size(), 4u);
    std::string last;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(ev[i]["func"], "LIBKTZ_NOTIFY_IMAGE_DONE") << ev[i].dump().substr(0, 200);
        EXPECT_EQ(ev[i]["data"]["notify_code"], 0);
        Json m = PageMessage(ev[i]);
        std::string name = m["name"];
        // Names are compared as strings, so this holds only while they sort in page order. The
        // first one is compared with an empty string.
        EXPECT_GT(name, last) << "page order";
        last = name;
        EXPECT_EQ(m["recognizedata"], "");
        std::string file = ReadFile(d.savedir() + "/" + name);
        ASSERT_FALSE(file.empty()) << name;
        EXPECT_EQ(Base64Decode(m["base64"]), file) << name;
        // The piece is taken from inside the page and looked for in both output streams of the
        // daemon. substr throws if the text is shorter than 100 characters.
        std::string piece = m["base64"].get<std::string>().substr(100, 64);
        EXPECT_EQ((d.out() + d.err()).find(piece), std::string::npos) << "page content in a log line";
    }
    EXPECT_EQ(ev[3]["data"], Json::parse(R"({"notify_code":0,"message":""})"));
    EXPECT_EQ(ScannerStatus(), 2);
}

TEST_F(Scan, JamGivesThePagesBeforeItAndAFailedEnd) {
    Start(Feeder(Pages(4), "fault = 3 read jammed\n"));
    ASSERT_EQ(SetProperty({}), 0);
    std::vector<Json> ev = ScanAll();
    // The failure message of the next check reads the last event, which must not happen on an
    // empty list.
    ASSERT_FALSE(ev.empty());
    // The fault hits the third of four pages, so two page events and the end remain.
    ASSERT_EQ(ev.size(), 3u) << ev.back().dump();
    for (int i = 0; i < 2; ++i) EXPECT_EQ(ev[i]["func"], "LIBKTZ_NOTIFY_IMAGE_DONE");
    EXPECT_EQ(ev[2]["func"], "LIBKTZ_NOTIFY_END");
    EXPECT_NE(ev[2]["data"]["notify_code"], 0);
    EXPECT_EQ(ScannerStatus(), 3);
}

TEST_F(Scan, KeepAlivesWhileASlowBatchRunsAndASecondScanIsRefused) {
    Start(Feeder(Pages(2, "start_delay=6000")));
    ASSERT_EQ(SetProperty({}), 0);
    Json r = c.Call("LibKTZ_AsynchronizeScan");
    ASSERT_EQ(r["data"]["err_code"], 0);
    Json again = c.Call("LibKTZ_AsynchronizeScan");
    EXPECT_EQ(again["data"]["err_code"], -99999) << "refused at once while one runs";
    // Messages are kept raw here because the keep-alive is compared byte for byte.
    std::vector<Message> ev;
    Message m;
    while (c.Next(m, 30)) {
        ev.push_back(m);
        if (m.text.find("LIBKTZ_NOTIFY_END") != std::string::npos) break;
    }
    // The least possible is one keep-alive, two pages and the end.
    ASSERT_GE(ev.size(), 4u);
    EXPECT_EQ(ev[0].text, R"({"type":"callback","func":"LIBKTZ_NOTIFY_IMAGE_PROCESSING","data":""})");
    EXPECT_EQ(ev[0].text.size(), 69u);
    size_t keepalives = 0, pages = 0;
    bool page_seen = false;
    for (const Message &e : ev) {
        if (e.text.find("LIBKTZ_NOTIFY_IMAGE_PROCESSING") != std::string::npos) {
            // Page events go out only after the batch, so a keep-alive behind one would mean that
            // the two phases overlap.
            EXPECT_FALSE(page_seen) << "keep-alives only while the batch runs";
            ++keepalives;
        }
        if (e.text.find("LIBKTZ_NOTIFY_IMAGE_DONE") != std::string::npos) page_seen = true, ++pages;
    }
    EXPECT_GE(keepalives, 1u);
    EXPECT_EQ(pages, 2u);
    EXPECT_EQ(Json::parse(ev.back().text)["data"]["notify_code"], 0) << "the running scan's end is untouched";
}

// With "autoscan" the SDK's auto-scan thread starts the batch itself once
// paper is in; its pages reach the client as they are written. The feeder is
// not refilled, so that one batch takes every sheet.
class AutoscanCase : public Scan, public ::testing::WithParamInterface<std::pair<bool, bool>> {};

TEST_P(AutoscanCase, RemovesAPageOnlyOnceItsImageWasSent) {
    const bool base64 = GetParam().first, kept = GetParam().second;
    std::string once = Feeder(Pages(2));
    // find meets the QA410 section first, so only that feeder changes; 12 is the length of the
    // text replaced.
    once.replace(once.find("refill = yes"), 12, "refill = no");
    Start(once);
    ASSERT_EQ(SetProperty({{"autoscan", true}, {"paperdetectfreq", 50}, {"base64enc", base64}}), 0);
    std::vector<Json> ev;
    Json j;
    // Stops after two pages and does not wait for an end event; until then anything but a page
    // event fails the test.
    while (ev.size() < 2 && c.NextJson(j, 40)) {
        ASSERT_EQ(j["func"], "LIBKTZ_NOTIFY_IMAGE_DONE") << j.dump().substr(0, 200);
        ev.push_back(j);
    }
    ASSERT_EQ(ev.size(), 2u);
    for (const Json &e : ev) {
        Json m = PageMessage(e);
        std::string name = m["name"];
        EXPECT_EQ(m["base64"].get<std::string>().empty(), !base64);
        // The file may already be removed, so it can't be compared. The decoded text is checked
        // for the two bytes that open a JPEG.
        if (base64) {
            // Gone once its event went out: the text the client holds is the whole page.
            EXPECT_EQ(Base64Decode(m["base64"]).substr(0, 2), "\xff\xd8");
        }
        auto there = [&] { return access((d.savedir() + "/" + name).c_str(), F_OK) == 0; };
        if (kept)
            EXPECT_TRUE(there()) << name;
        else
            EXPECT_TRUE(d.WaitFor([&] { return !there(); }, 10)) << name;
    }
}

// The second value is the opposite of the first: a page sent as Base64 is removed from the folder,
// a page sent without it stays.
INSTANTIATE_TEST_SUITE_P(Scan, AutoscanCase, ::testing::Values(std::make_pair(true, false), std::make_pair(false, true)));

TEST_F(Scan, SettingsAndDeviceFunctions) {
    Start(Feeder(Pages(2)));
    Json list = c.Call("LibKTZ_GetDeviesList");
    EXPECT_EQ(list["data"]["message"], Json::parse(R"({"szDevicesList":["QA410","QS100"],"szSerialList":["QA410-1"]})"));
    ASSERT_EQ(SetProperty({}), 0);
    Json paper = c.Call("LibKTZ_GetPaperStatus");
    EXPECT_EQ(paper["data"], Json::parse(R"({"err_code":0,"message":"-1"})")) << "ready scanner";
    struct Eject {
        const char *back, *stop;
        int err;
    } ejects[] = {{"false", "TRUE", 1009}, {"yes", "false", 1009}, {"true", "true", 0}};
    // The flags are strings and only lowercase true or false counts: TRUE and yes are both
    // rejected, whichever field holds them.
    for (const Eject &e : ejects) {
        Json data = {{"backward-eject", e.back}, {"eject-stop", e.stop}};
        EXPECT_EQ(c.Call("LibKTZ_EjectPaperControl", &data)["data"]["err_code"], e.err) << e.back << e.stop;
    }
    Json which = {{"device-name", "QA410"}};
    Json cap = c.Call("LibKTZ_GetDeviceCapability", &which);
    EXPECT_EQ(cap["data"]["err_code"], 0);
    EXPECT_TRUE(cap["data"]["message"].is_object()) << cap.dump();
    // The capability query closed the scanner the settings had opened.
    std::vector<Json> ev = ScanAll();
    ASSERT_EQ(ev.size(), 1u);
    // The scan request itself is accepted; that no scanner is open shows only in the code of the
    // end event. The settings must therefore be sent again before the next scan.
    EXPECT_EQ(ev[0]["data"]["notify_code"], 3);
    // "AUTO" resolves from the capability: a sheet-fed scanner scans its sheets.
    ASSERT_EQ(SetProperty({{"device-name", "QS100"}, {"source", "AUTO"}}), 0);
    ev = ScanAll();
    // Two sheets of QS100 and the end.
    ASSERT_EQ(ev.size(), 3u) << ev.back().dump();
    EXPECT_EQ(ev[2]["data"]["notify_code"], 0);
}

}  // namespace

namespace {

TEST_F(Scan, AClosedClientsTextsGoWithItButItsPagesStay) {
    Start(Feeder(Pages(3, "start_delay=700")));
    ASSERT_EQ(SetProperty({{"base64enc", false}}), 0);
    ASSERT_EQ(c.Call("LibKTZ_AsynchronizeScan")["data"]["err_code"], 0);
    // Polls the folder, since the test needs a moment when a page exists but the delayed batch is
    // still running.
    auto written = [&] {
        for (auto &e : std::filesystem::directory_iterator(d.savedir()))
            if (e.path().extension() == ".jpg") return true;
        return false;
    };
    ASSERT_TRUE(d.WaitFor(written, 30)) << "a first page";
    c.~WsClient();  // abrupt close while the batch runs
    // The fixture destroys its client at the end, so a live object must stand here again;
    // otherwise the destructor would run twice on the same one.
    new (&c) WsClient;
    ASSERT_TRUE(d.WaitFor([&] { return d.Status(0) == 0; }, 10)) << "the daemon saw the close";
    WsClient next;
    ASSERT_TRUE(next.Connect(d.port));
    // Both 2 and 3 mean that the batch is over, whether well or not.
    ASSERT_TRUE(d.WaitFor([&] { return ScannerStatus() >= 2; }, 30)) << "the batch ends";
    Json r = next.Call("LibKTZ_GetFileList");
    // Call puts events it meets before the reply into this list, so a leftover would show here.
    // The front element is read only when the check fails, and then the list is not empty.
    EXPECT_TRUE(next.events.empty()) << "no event of the earlier client: " << next.events.front().dump();
    EXPECT_EQ(r["data"]["err_code"], 0);
    EXPECT_FALSE(r["data"]["message"].empty()) << "the pages written stay in the folder";
    EXPECT_EQ(next.Call("LibKTZ_Init")["data"]["err_code"], 0) << "the SDK serves the new client";
}

}  // namespace

namespace {

TEST_F(Scan, SynchronousScanReturnsThePagesOfThisBatchOnly) {
    Start(Feeder(Pages(2)));
    Json p = {{"device-name", "QA410"}, {"source", "ADF-Front"}, {"resolution", 100}, {"mode", "gray"},
              {"imagefmt", "jpg"}};
    // The rounds run one after another on the same folder and the feeder is refilled between them.
    // A later round must still return 2 pages, not the files of earlier rounds as well.
    for (bool b64 : {false, true, true}) {
        p["base64enc"] = b64;
        Json r = c.Call("LibKTZ_SynchronizeScan", &p, 60);
        ASSERT_EQ(r["data"]["err_code"], 0) << r.dump().substr(0, 300);
        Json m = r["data"]["message"];
        EXPECT_EQ(m["szScanImageList"].size(), b64 ? 2u : 0u);
        // With Base64 there is one empty recognition text for each page; without it both lists are
        // empty, although the scan succeeds.
        EXPECT_EQ(m["szOCRResultList"], b64 ? Json::parse(R"(["",""])") : Json::array());
        EXPECT_EQ(m["szExceptionRet"], "");
        EXPECT_TRUE(m["szEventRet"].is_null());
        for (const Json &page : m["szScanImageList"]) EXPECT_EQ(Base64Decode(page).substr(0, 2), "\xff\xd8");
        EXPECT_TRUE(c.events.empty()) << "a synchronous scan sends no page events";
    }
}

}  // namespace
