// The "webscan2" protocol through a real client: replies, the one-client
// rule, frames of 4096 bytes, whole requests gathered from fragments, the
// handshake check and escaping.
#include <gtest/gtest.h>

#include "daemon_test_util.h"

using namespace dtest;

// Gives each test its own running daemon and drives it with one or more WebSocket clients. Where
// the wire format itself matters, the raw text, frame sizes and close codes are compared;
// elsewhere the reply is parsed first. Since one client at a time holds the session, a test that
// reconnects first waits until the daemon has noticed the close. The configuration test stands
// outside the fixture because its settings must be written before the daemon starts.
class Protocol : public ::testing::Test {
protected:
    // After a fatal failure here gtest skips the test body, so the tests can count on a running
    // daemon.
    void SetUp() override { ASSERT_TRUE(d.Start()); }
    Daemon d;
};

TEST_F(Protocol, InitReplyIsExact) {
    WsClient c;
    ASSERT_TRUE(c.Connect(d.port));
    c.Send(R"({"type":"call","func":"LibKTZ_Init"})");
    Message m;
    ASSERT_TRUE(c.Next(m));
    // Comparing the raw text also pins the order of the keys and the absence of blanks.
    EXPECT_EQ(m.text, R"({"type":"return","func":"LibKTZ_Init","data":{"err_code":0,"message":""}})");
}

TEST_F(Protocol, SecondClientGets18AndIsClosed) {
    WsClient first, second;
    ASSERT_TRUE(first.Connect(d.port));
    // The handshake of the second client succeeds; the refusal comes as the reply to its request.
    // The first client has sent nothing yet, so connecting is enough to hold the place.
    ASSERT_TRUE(second.Connect(d.port));
    second.Send(R"({"type":"call","func":"LibKTZ_Init"})");
    Message m;
    ASSERT_TRUE(second.Next(m));
    EXPECT_EQ(m.text,
              R"({"type":"return","func":"LibKTZ_Init","data":{"err_code":18,"message":"There is already a client connected."}})");
    EXPECT_TRUE(second.WaitFor([&] { return second.closed; }, 10)) << "refused connection stays open";
    // Nothing ran for it: the SDK is still not initialised for the first client.
    Json r = first.Call("LibKTZ_GetPaperStatus");
    EXPECT_EQ(r["data"]["err_code"], 2) << r.dump();
}

TEST_F(Protocol, OnlyCallsAreAnswered) {
    WsClient c;
    ASSERT_TRUE(c.Connect(d.port));
    c.Send(R"({"type":"ping","func":"LibKTZ_Init"})");
    c.Send("{not json");
    c.Send(R"({"type":"call","func":"LibKTZ_NoSuch"})");
    c.Send(R"({"type":"call","func":"LibKTZ_IsWindowExist"})");
    c.Send(R"({"type":"call","func":"a\"b\\c"})");
    c.Send(R"({"type":"call"})");
    struct Want {
        const char *func;
        int err;
    } want[] = {{"LibKTZ_NoSuch", -1}, {"LibKTZ_IsWindowExist", -1}, {"a\"b\\c", -1}, {"", -1}};
    // Six messages went out but only four replies are expected, in the order sent. Had the ping or
    // the broken text been answered, the first comparison would meet the wrong function name. A
    // missing "func" is echoed as an empty string.
    for (const Want &w : want) {
        Json j;
        ASSERT_TRUE(c.NextJson(j)) << "reply for " << w.func << " missing or not JSON";
        EXPECT_EQ(j["type"], "return");
        EXPECT_EQ(j["func"], w.func);
        EXPECT_EQ(j["data"]["err_code"], w.err);
        EXPECT_EQ(j["data"]["message"], "");
    }
}

TEST_F(Protocol, LongTextGoesIn4096ByteFrames) {
    // A reply of exactly 10000 bytes: a file whose Base64 fills it.
    auto reply = [](const std::string &name, const std::string &b64) {
        return R"({"type":"return","func":"LibKTZ_GetFileData","data":{"err_code":0,"message":{"name":")" + name +
               R"(","base64":")" + b64 + R"(","recognizedata":""}}})";
    };
    std::string name = "f.bin";
    while ((10000 - reply(name, "").size()) % 4) name = "x" + name;
    size_t b64 = 10000 - reply(name, "").size();
    // Three bytes for every four characters: 9872 characters come from 7404 bytes, with no padding
    // sign at the end.
    std::string bytes(b64 / 4 * 3, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (char)(i * 7);
    WriteFile(d.savedir() + "/" + name, bytes);
    WsClient c;
    ASSERT_TRUE(c.Connect(d.port));
    c.Send(R"({"type":"call","func":"LibKTZ_GetFileData","data":{"filename":")" + name + R"("}})");
    Message m;
    ASSERT_TRUE(c.Next(m));
    ASSERT_EQ(m.text.size(), 10000u);
    ASSERT_EQ(m.frames.size(), 3u);
    // Two full frames and the rest: 4096 + 4096 + 1808 = 10000. Only the first frame opens the
    // message and only the last one ends it.
    size_t sizes[] = {4096, 4096, 1808};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m.frames[i].size, sizes[i]);
        EXPECT_EQ(m.frames[i].first, i == 0);
        EXPECT_EQ(m.frames[i].final, i == 2);
        EXPECT_FALSE(m.frames[i].binary);
    }
    Json j = Json::parse(m.text);
    EXPECT_EQ(Base64Decode(j["data"]["message"]["base64"]), bytes);
}

TEST_F(Protocol, RequestsAreReadWhole) {
    WriteFile(d.savedir() + "/a.jpg", "A");
    WriteFile(d.savedir() + "/b{.jpg", "B");
    WsClient c;
    ASSERT_TRUE(c.Connect(d.port));
    // Fragmented, data as an escaped string, blanks, a brace inside a string.
    c.Send(R"({"type":"call","func":"LibKTZ_DeleteFile","data":"{\"filename\":[\"a.jpg\"]}"})", 7);
    // Here "func" comes after "data", so the order of the keys must not matter.
    c.Send(R"({ "type" : "call", "data" : { "filename" : [ "b{.jpg" ] }, "func" : "LibKTZ_DeleteFile" })");
    for (int i = 0; i < 2; ++i) {
        Json j;
        ASSERT_TRUE(c.NextJson(j));
        EXPECT_EQ(j["data"]["err_code"], 0) << j.dump();
    }
    std::string left;
    // The replies only claim success; the empty listing shows that both files are really gone.
    RunCommand("ls '" + d.savedir() + "'", &left);
    EXPECT_EQ(left, "");
}

TEST_F(Protocol, OversizedRequestIsClosedWith1009) {
    WsClient c;
    ASSERT_TRUE(c.Connect(d.port));
    // 2 MiB of blanks in 32 fragments never form a complete request, so the close has to come from
    // the size alone.
    c.Send(std::string(2 << 20, ' '), 65536);
    ASSERT_TRUE(c.WaitFor([&] { return c.closed; }, 30));
    EXPECT_EQ(c.close_code, 1009);
    // Without this wait the new client could arrive while the old one still holds the place, and
    // get 18 instead of 0.
    ASSERT_TRUE(d.WaitFor([&] { return d.Status(0) == 0; }, 10)) << "the daemon saw the close";
    WsClient again;
    ASSERT_TRUE(again.Connect(d.port));
    EXPECT_EQ(again.Call("LibKTZ_Init")["data"]["err_code"], 0) << "daemon still serves";
}

TEST_F(Protocol, HandshakeChecksHostAndOrigin) {
    struct Case {
        const char *host, *origin;
        bool ok;
    } cases[] = {
        {"127.0.0.1", "", true},
        {"localhost:17778", "http://localhost:8080", true},
        {"127.0.0.1", "http://127.0.0.1:9000", true},
        {"[::1]:1", "https://[::1]", true},
        {"127.0.0.1", "http://evil.example", false},
        {"127.0.0.1", "http://127.0.0.1.evil.example", false},
        {"127.0.0.1", "null", false},
        {"evil.example", "", false},
    };
    // The port plays no part in the accepted loopback cases, and an absent origin passes. An
    // origin that merely begins with a loopback address is refused, as is the literal "null". A
    // foreign host is refused even without an origin.
    for (const Case &k : cases) {
        WsClient c;
        WsClient::Options o;
        o.host = k.host;
        o.origin = k.origin;
        EXPECT_EQ(c.Connect(d.port, o), k.ok) << k.host << " " << k.origin;
    }
    WsClient other;
    WsClient::Options o;
    o.protocol = "other";
    EXPECT_FALSE(other.Connect(d.port, o)) << "unknown subprotocol";
}

TEST(ProtocolConfig, AllowedOriginsAreConfigurable) {
    Daemon d;
    // The ini text has to repeat the port the test connects to, because it is given here in full.
    d.ini = "\"port\"=\"" + std::to_string(d.port) + "\"\n\"allowed-origins\"=\"https://app.example:8443,intranet\"\n";
    ASSERT_TRUE(d.Start());
    struct Case {
        const char *origin;
        bool ok;
    } cases[] = {{"https://app.example:8443", true}, {"https://app.example:8444", false},
                 {"http://intranet:81", true},       {"http://localhost", false}};
    // The configured list replaces the default one, so localhost is now refused. An entry with a
    // port matches that port only, while the bare name is accepted on port 81.
    for (const Case &k : cases) {
        WsClient c;
        WsClient::Options o;
        o.origin = k.origin;
        EXPECT_EQ(c.Connect(d.port, o), k.ok) << k.origin;
    }
}
