// Loopback load on the JSON server: many clients at once, many requests,
// hostile input and abrupt closes; the daemon keeps serving and a batch run
// meanwhile still delivers every page.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "daemon_test_util.h"

using namespace dtest;

// Puts one daemon under load while its simulated scanner delivers a batch. Twenty clients connect
// and the first one keeps the session; it starts the scan, and other connections then send broken
// or huge input beside it. That client next sends two rounds of requests, and the resident memory
// of the JSON server's process is compared between them. Page events that arrive among the replies
// are set aside in the client's event list, because the last check counts them. RssKb gives the
// kernel's figure in kB, or -1 if there is none.
static long RssKb(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
    return -1;
}

// The JSON server's process id: the one listening on the JSON port.
static pid_t JsonPid(int port) {
    std::string out;
    // The filter keeps only the listening socket on this port, and the first pid= in its process
    // column is taken. No match gives -1.
    RunCommand("ss -ltnpH 'sport = :" + std::to_string(port) + "'", &out);
    size_t p = out.find("pid=");
    return p == std::string::npos ? -1 : atoi(out.c_str() + p + 4);
}

TEST(Load, ManyClientsRequestsAndHostileInput) {
    Daemon d;
    TempDir sim;
    WriteFile(sim.path() + "/s.scn",
              "[device]\nmodel = QA410\nbackend = qvxadf\nbus = 1\naddress = 5\nvendor = quorvex\nproduct = 0x1001\n"
              "serial = QA410-1\nsources = ADF Front\nrefill = yes\n"
              "page = generated size=A6 margin=5 seed=1 start_delay=300\npage = generated size=A6 margin=5 seed=2 start_delay=300\n"
              "page = generated size=A6 margin=5 seed=3 start_delay=300\n");
    d.scenario = sim.path() + "/s.scn";
    ASSERT_TRUE(d.Start());

    std::vector<std::unique_ptr<WsClient>> clients;
    for (int i = 0; i < 20; ++i) {
        // Behind a pointer each client keeps its address while the vector grows.
        clients.push_back(std::make_unique<WsClient>());
        ASSERT_TRUE(clients.back()->Connect(d.port)) << i;
    }
    // All twenty requests go out before a reply is read, so the server has them pending together.
    // Client 0 both connected and sent first, so it must get 0 and the others 18, followed by a
    // close.
    for (auto &c : clients) c->Send(R"({"type":"call","func":"LibKTZ_Init"})");
    for (size_t i = 0; i < clients.size(); ++i) {
        Json j;
        ASSERT_TRUE(clients[i]->NextJson(j)) << i;
        EXPECT_EQ(j["data"]["err_code"], i == 0 ? 0 : 18) << i;
        if (i) {
            EXPECT_TRUE(clients[i]->WaitFor([&] { return clients[i]->closed; }, 10)) << i;
        }
    }
    WsClient &c = *clients[0];
    ASSERT_EQ(c.Call("LibKTZ_GetDeviesList")["data"]["err_code"], 0);
    Json p = {{"device-name", "QA410"}, {"source", "ADF-Front"}, {"resolution", 100}, {"mode", "gray"},
              {"imagefmt", "jpg"},      {"base64enc", true}};
    ASSERT_EQ(c.Call("LibKTZ_SetProperty", &p)["data"]["err_code"], 0);
    ASSERT_EQ(c.Call("LibKTZ_AsynchronizeScan")["data"]["err_code"], 0);

    // Hostile connections beside the registered client while the batch runs.
    for (int i = 0; i < 10; ++i) {
        WsClient h;
        ASSERT_TRUE(h.Connect(d.port));
        // Odd rounds send a truncated request in one piece, even rounds 16 MiB of x in fragments
        // of 1 MiB. The result of the wait is ignored, since a close, a reply and silence are all
        // acceptable here.
        h.Send(i % 2 ? "{\"type\":\"call\",\"func\":" : std::string(16 << 20, 'x'), i % 2 ? 0 : 1 << 20);
        h.WaitFor([&] { return h.closed || !h.messages.empty(); }, 20);
    }  // each closes abruptly here

    long rss0 = RssKb(JsonPid(d.port));
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 500; ++i) {
            c.Send(i % 3 == 0   ? R"({"type":"call","func":"LibKTZ_GetFileList"})"
                   : i % 3 == 1 ? R"({"type":"call","func":"LibKTZ_NoSuch","data":{"a":[1,2,{"b":"}"}]}})"
                                : R"({"type":"call","func":)");  // malformed: no reply
        }
        int replies = 0;
        ASSERT_TRUE(c.WaitFor(
            [&] {
                while (!c.messages.empty()) {
                    Json j = Json::parse(c.messages.front().text, nullptr, false);
                    c.messages.pop_front();
                    if (j.value("type", "") == "return") ++replies;
                    else c.events.push_back(j);
                }
                // Of 500 requests, 167 ask for the file list, 167 name an unknown function and 166
                // are malformed. The first two kinds are answered, which makes 334 replies.
                return replies == 334;
            },
            40))
            << replies;
        // The baseline is taken again after the first round, so memory that the server claims once
        // and keeps is not counted as growth. Only the second 500 requests are measured, against
        // an allowance of 20 MiB.
        if (round == 0) rss0 = RssKb(JsonPid(d.port));
    }
    long rss1 = RssKb(JsonPid(d.port));
    EXPECT_LT(rss1 - rss0, 20 * 1024) << "memory grows with requests: " << rss0 << " -> " << rss1;

    // The batch delivered every page, then its end.
    ASSERT_TRUE(c.WaitFor(
        [&] {
            while (!c.messages.empty()) {
                c.events.push_back(Json::parse(c.messages.front().text, nullptr, false));
                c.messages.pop_front();
            }
            // The end may already have been set aside during the request rounds, so the test looks
            // at the last collected event and not only at new messages.
            return !c.events.empty() && c.events.back().value("func", "") == "LIBKTZ_NOTIFY_END";
        },
        40));
    int pages = 0;
    for (const Json &e : c.events) pages += e.value("func", "") == "LIBKTZ_NOTIFY_IMAGE_DONE";
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(c.events.back()["data"]["notify_code"], 0);
}
