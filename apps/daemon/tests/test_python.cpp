// Both protocols through Debian's python3-websockets, an independent client:
// a scan whose Base64 pages decode to the page files, the TLS ports, a listing
// and a file of the URL commands, and a foreign page refused.
#include <gtest/gtest.h>

#include "daemon_test_util.h"

using namespace dtest;

namespace {

Json RunClient(const std::string &args) {
    std::string out;
    RunCommand("timeout 90 /usr/bin/python3 '" + std::string(QVX_SOURCE_DIR) + "/apps/daemon/tests/ws_client.py' " +
                   args + " 2>&1",
               &out);
    // The result is the last line.
    size_t end = out.find_last_not_of('\n');
    size_t line = end == std::string::npos ? std::string::npos : out.rfind('\n', end);
    Json j = Json::parse(out.substr(line == std::string::npos ? 0 : line + 1), nullptr, false);
    EXPECT_TRUE(j.is_object()) << out;
    return j.is_object() ? j : Json::object();
}

bool HavePythonWebsockets() { return RunCommand("/usr/bin/python3 -c 'import websockets' 2>/dev/null") == 0; }

TEST(Python, JsonProtocolScanAndTls) {
    if (!HavePythonWebsockets()) GTEST_SKIP() << "python3-websockets is not installed";
    Daemon d;
    WriteFile(d.root() + "/s.scn", TwoSheetScenario());
    d.scenario = d.root() + "/s.scn";
    ASSERT_TRUE(d.Start());
    Json r = RunClient("json " + std::to_string(d.port) + " '" + d.savedir() + "'");
    EXPECT_EQ(r.value("init", -1), 0) << r.dump();
    EXPECT_EQ(r["list"], Json::parse(R"({"szDevicesList":["QA410"],"szSerialList":["QA410-1"]})")) << r.dump();
    EXPECT_EQ(r.value("set", -1), 0);
    EXPECT_EQ(r.value("scan", -1), 0);
    EXPECT_EQ(r.value("pages", 0), 2) << r.dump();
    EXPECT_EQ(r.value("pages_equal", 0), 2) << "Base64 decodes to the page files byte for byte";
    EXPECT_EQ(r.value("end", -1), 0);
    EXPECT_EQ(r.value("tls_init", -1), 0) << r.dump();
}

TEST(Python, UrlCommandsListSendAndRefuse) {
    if (!HavePythonWebsockets()) GTEST_SKIP() << "python3-websockets is not installed";
    TempDir files;
    Daemon d;
    d.ini = "\"port\"=\"" + std::to_string(d.port) + "\"\n\"allowed-folders\"=\"" + files.path() + "\"\n";
    std::string body(5000, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = (char)(i * 13);
    WriteFile(files.path() + "/a.jpg", body);
    WriteFile(files.path() + "/b.pdf", "%PDF");
    ASSERT_TRUE(d.Start());
    Json r = RunClient("cmd " + std::to_string(d.cmd_port()) + " '" + files.path() + "' a.jpg");
    EXPECT_EQ(r["listing"], Json::parse(R"(["data:1,a.jpg,","data:2,b.pdf,","finish"])")) << r.dump();
    EXPECT_EQ(r.value("close_code", 0), 1000);
    EXPECT_TRUE(r.value("file_equal", false)) << r.dump();
    // Refused at the handshake: no HTTP answer, or a refusing one.
    EXPECT_TRUE(r.contains("foreign") && r["foreign"] != "served") << r.dump();
}

}  // namespace

// Frames outside the protocol's rules end the connection with the code that
// says why: invalid UTF-8 1007, a binary message 1003, a second client 1008
// after its refusal.
TEST(Python, FramesOutsideTheRulesAreClosedWithTheirCode) {
    if (!HavePythonWebsockets()) GTEST_SKIP() << "python3-websockets is not installed";
    Daemon d;
    ASSERT_TRUE(d.Start());
    Json r = RunClient("frames " + std::to_string(d.port));
    EXPECT_EQ(r["bad_utf8"], 1007) << r.dump();
    EXPECT_EQ(r["binary"], 1003) << r.dump();
    EXPECT_EQ(r["first"], 0) << r.dump();
    EXPECT_EQ(r["second"], 18) << r.dump();
    EXPECT_EQ(r["second_then"], 1008) << r.dump();
}
